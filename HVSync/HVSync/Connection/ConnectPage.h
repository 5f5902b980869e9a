#pragma once
// CConnectPage ("Connect"): waits for the link. From its activation it polls
// every 500 ms (timer 78) and runs the connection check once the link is up
// (the sync engine's call channel, or the core's cable channel with its
// peer); after 15 s of a service start's "Cable detected, please wait..."
// it shows the ordinary waiting texts. The download link shows message 219
// and opens the product's download page (hidden when the build has none).
#include <QTimer>

#include "HVSync/Shell/OrvellePage.h"
#include "UILib/Kit/RichStatic.h"
#include "UILib/Kit/SvgStaticImage.h"

namespace HVShare {

class CConnectPage : public COrvellePage {
public:
    explicit CConnectPage(UILib::CWizard* wizard);
    ~CConnectPage() override;

    Base::String GetPageName() override { return Base::String(u"Connect"); }
    BOOL OnInitDialog() override;
    void DoDataExchange(UILib::CDataExchange* pDX) override;
    void OnActivatePage() override;
    void UpdateTexts(BOOL cableDetected);
    // The instructions of string `id` (through the branding); without a
    // download address their last sentence, "You can download it from:",
    // is left out.
    static Base::String InstructionsText(Win32::UINT id);
    void OnTimer(Win32::UINT id);
    void OnLink();
    // Whether the link is up: the call channel has its peer, or the core's
    // cable channel reports status 1 (a cable link that came up while
    // another page was current).
    static bool IsLinkUp();
    // How the download page is opened (xdg-open by default); tests replace it.
    static std::function<void(const Base::String&)>& UrlOpener();

    // The number of ticks of timer 78 seen.
    int Ticks = 0;
    QTimer Timer;
    UILib::CRichStatic StatusText;
    UILib::CSvgStaticImage ConnectImage;
    UILib::CSvgStaticImage CableHintImage;
};

}  // namespace HVShare
