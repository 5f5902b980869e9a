#pragma once
// COrvelleDlg: the one main window of a run, a modal dialog (template 102)
// filled by the wizard. It builds the pages in their fixed order (each made
// by the page factory: the application's makes every concern's pages, a
// test's those it tests), offers the
// About command in its context menu (X11 windows have no system menu),
// starts the automatic update check, relays what worker threads post to the
// main window (1325, 1326, 1226) to the current page, minimises and restores
// itself for the other computer's remote control (WM_SYSCOMMAND), and asks
// the current page before it closes.
#include <QIcon>
#include <functional>
#include <vector>

#include "Base/String.h"

#include "UILib/Kit/MessageWindow.h"
#include "UILib/Kit/StyledDialog.h"
#include "UILib/Kit/Wizard.h"

class QAction;

namespace HVShare {

using Win32::BOOL;
using Win32::UINT;

class COrvelleDlg : public UILib::CStyledDialog {
public:
    COrvelleDlg();
    ~COrvelleDlg() override;

    void DoDataExchange(UILib::CDataExchange* pDX) override;
    BOOL OnInitDialog() override;
    // Enter and Escape never end the main dialog.
    void OnOK() override {}
    void OnCancel() override {}
    void OnClose();
    void OnDestroy() override;
    void OnSysCommand(Win32::WPARAM command);
    // Which pages this run shows, in order (the table of the main dialog).
    static std::vector<Base::String> PageNames(bool cableDetectLaunch, bool showIntro, int edition);
    // Makes the page of a name for a wizard; null for a name it does not
    // make (the dialog then fails as with an unknown name).
    using PageFactoryFn = std::function<UILib::CWizardPage*(const Base::String& name, UILib::CWizard* wizard)>;
    // The process-wide slot the dialog's pages come from (empty at first:
    // the application object fills it). User-interface thread only.
    static PageFactoryFn& PageFactory();
    // Makes the window's controls from template 102 ahead of DoModal, which
    // then starts from them; false without the template.
    bool MakeControls() { return EnsureCreated(parentWidget()); }

    QIcon Icon;
    UILib::CWizard Wizard;
    UILib::CMessageWindow MessageWindow;
    QAction* AboutAction = nullptr;

protected:
    void closeEvent(QCloseEvent* e) override;
    void contextMenuEvent(QContextMenuEvent* e) override;

private:
    // The page of that name for this dialog's wizard.
    UILib::CWizardPage* CreatePage(const Base::String& name);
    void RelayToCurrentPage(Win32::UINT message, Win32::WPARAM wParam, Win32::LPARAM lParam);
    void PageChanged();
};

}  // namespace HVShare
