#pragma once
// CNowConnectedPage ("Now Connected"): what this computer shows while the
// other computer uses one of its tools; its only input is the Settings
// button, which opens the options (clipboard sharing can be switched on
// during a session that needs it). The status text
// follows the session flags the other computer last sent (bit 0: files,
// bit 1: screen), and while this computer copies the viewing computer's
// clipboard files it adds their progress; the other computer's idle message
// (1331) returns the wizard to "Tools", and so does an activation (once the
// page change is done) while the core says the other computer is idle: an
// idle that came on the heels of its busy, while "Tools" was still current,
// leaves no page behind.
#include <QTimer>

#include "HVSync/Shell/OrvellePage.h"
#include "UILib/Kit/BasicStatic.h"
#include "UILib/Kit/RichIconButton.h"
#include "UILib/Kit/SvgStaticImage.h"

namespace HVShare {

class CNowConnectedPage : public COrvellePage {
public:
    explicit CNowConnectedPage(UILib::CWizard* wizard);
    ~CNowConnectedPage() override;

    Base::String GetPageName() override { return Base::String(u"Now Connected"); }
    BOOL OnInitDialog() override;
    void DoDataExchange(UILib::CDataExchange* pDX) override;
    void OnActivatePage() override;
    void RefreshText();
    // The status text for these session flags: 104, then " " 116 for bit 0
    // and " " 135 for bit 1 (other bits count for nothing).
    static Base::String StatusTextFor(uint32_t flags);
    // "Buffering clipboard files: " and the percentage of position in range
    // (as the remote-screen view draws it) while a copy runs (range not 0,
    // not completed); otherwise the empty text.
    static Base::String ClipboardProgressTextFor(unsigned range, unsigned position, bool completed);

    UILib::CBasicStatic StatusText;
    UILib::CSvgStaticImage SessionImage;
    UILib::CRichIconButton SettingsButton;

private:
    QTimer m_ProgressTimer;  // reads the copies' progress while the page is up
};

}  // namespace HVShare
