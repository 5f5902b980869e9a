#pragma once
// The two editions' branding and the three small dialogs: About (product and
// protocol version, "Show Logs..."), the end-user agreement and the options.
//
//   CAboutDlg about(mainDialog);
//   about.DoModal();
//   CEulaDialog eula;
//   bool agreed = eula.DoModal() == IDC_AGREE;
//   COptionsDialog options;
//   options.ClipboardSharing = settings->ClipboardIntegration;
//   if (options.DoModal() == IDOK) settings->ClipboardIntegration = options.ClipboardSharing;
#include <QIcon>
#include <QImage>
#include <vector>

#include "Base/String.h"
#include "UILib/Kit/ApplicationBranding.h"
#include "UILib/Kit/BasicStatic.h"
#include "UILib/Kit/FlatButton.h"
#include "UILib/Kit/StyledDialog.h"

namespace HVShare {

using Win32::BOOL;
using Win32::UINT;

// The full edition: product name string 263.
class CHalvernShareBranding : public UILib::CApplicationBranding {
public:
    CHalvernShareBranding();
};

// The reduced edition: product name string 264; texts 242 and 266 become 265
// and 267.
class CHalvernShareZephraBranding : public UILib::CApplicationBranding {
public:
    CHalvernShareZephraBranding();
    Base::String LoadString(unsigned id) override;
};

// The application icon (resource 169) in the usual sizes.
QIcon ApplicationIcon();
// Its pictures, rendered from the SVG; any thread may render them (the start
// does so beside its other steps). None when the resource is not valid.
std::vector<QImage> RenderApplicationIcon();
// The icon made of such pictures (user-interface thread).
QIcon IconFromImages(const std::vector<QImage>& images);

class CAboutDlg : public UILib::CStyledDialog {
public:
    explicit CAboutDlg(QWidget* parent);
    ~CAboutDlg() override;
    BOOL OnInitDialog() override;
    void DoDataExchange(UILib::CDataExchange* pDX) override;
    // String 211 with the product and protocol versions, through the branding.
    void UpdateText();
    void OnShowLogs();
    void OnDestroy() override;
    // The text of 211 for the running branding (what UpdateText shows).
    static Base::String AboutTextFor();

    UILib::CFlatButton ShowLogsButton;
    Base::String AboutText;
};

class CEulaDialog : public UILib::CStyledDialog {
public:
    explicit CEulaDialog(QWidget* parent = nullptr);
    ~CEulaDialog() override;
    BOOL OnInitDialog() override;
    void DoDataExchange(UILib::CDataExchange* pDX) override;
    void OnAgree();

    UILib::CBasicStatic PromptText;
};

class COptionsDialog : public UILib::CStyledDialog {
public:
    explicit COptionsDialog(QWidget* parent = nullptr);
    ~COptionsDialog() override;
    void DoDataExchange(UILib::CDataExchange* pDX) override;

    int ClipboardSharing = 0;
};

}  // namespace HVShare
