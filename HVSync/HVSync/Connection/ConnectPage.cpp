/*
 * Polls for a link to the other computer and calls OnPeerConnected once there is one.
 * OnActivatePage either does so at once or starts Timer, whose ticks arrive in OnTimer. That
 * handler also counts them in Ticks, to fall back from the cable texts to the waiting ones through
 * UpdateTexts. An empty download address hides the link, shortens the instructions and keeps
 * OnLink from opening a page.
 */
#include "HVSync/Connection/ConnectPage.h"

#include <QLabel>
#include <QProcess>

#include "Base/StringTable.h"
#include "HVSync/Shell/AppMessages.h"
#include "HVSync/Connection/ConnectionResources.h"
#include "HVSync/Shell/Resources.h"
#include "HVSync/Shell/UiState.h"
#include "Platform/Util.h"
#include "UILib/Kit/ApplicationBranding.h"
#include "UILib/Kit/StyledApp.h"
#include "UILib/Kit/UiUtil.h"

namespace HVShare {

using Base::SmartPtr;
using Base::String;

namespace {
String Branded(unsigned id) { return UILib::CApplicationBranding::get_Instance()->LoadString(id); }
// String 244, the download page's address; empty when the build has none.
String DownloadUrl() {
    // Read straight from the string table, not through the branding. A missing entry becomes an
    // empty string, so callers need to test only the length.
    const std::optional<std::u16string> url = Base::StringTable::Lookup(IDS_DOWNLOAD_URL);
    return url ? String(url->c_str()) : String(u"");
}
}  // namespace

CConnectPage::CConnectPage(UILib::CWizard* wizard)
    : COrvellePage(IDD_CONNECT, wizard),
      ConnectImage(Platform::CUtil::LoadTextResource(IDR_CONNECT_IMAGE, u"RT_SVG", nullptr)),
      CableHintImage(Platform::CUtil::LoadTextResource(IDR_CABLE_HINT_IMAGE, u"RT_SVG", nullptr)) {
    IconButtonId = IDC_HELP;
    SecondButtonId = 0;  // no Back on this page
    LinkButtonId = IDC_DOWNLOAD_LINK;
    StatusText.TextStyle = UILib::CApplicationResources::get_Instance()->CenteredTextStyle.Get();
    Timer.setInterval(500);
    QObject::connect(&Timer, &QTimer::timeout, this, [this] { OnTimer(kConnectPageTimer); });
    ListenForUpdates();
    ListenForPeer();
    ListenForConnectionLoss();
    OnCommandId(IDC_DOWNLOAD_LINK, [this] { OnLink(); });
}

// Members are destroyed in reverse order, so the controls a tick writes to go before Timer does;
// stopping it first keeps ticks away from them.
CConnectPage::~CConnectPage() { Timer.stop(); }

std::function<void(const String&)>& CConnectPage::UrlOpener() {
    static std::function<void(const String&)> opener = [](const String& url) {
        // argv, no shell; a start that fails is not reported.
        QProcess::startDetached(QStringLiteral("xdg-open"), {UILib::ToQString(url)});
    };
    // A reference to the one static function: assigning to it changes the opener for the whole
    // process until it is assigned again.
    return opener;
}

void CConnectPage::DoDataExchange(UILib::CDataExchange* pDX) {
    COrvellePage::DoDataExchange(pDX);
    UILib::DDX_Control(pDX, IDC_CONNECT_STATUS, StatusText);
    UILib::DDX_Control(pDX, IDC_CONNECT_IMAGE, ConnectImage);
    UILib::DDX_Control(pDX, IDC_CABLE_HINT_IMAGE, CableHintImage);
}

BOOL CConnectPage::OnInitDialog() {
    COrvellePage::OnInitDialog();
    const String url = DownloadUrl();
    LinkButton.setText(UILib::ToQString(url));
    if (url.get_Length() == 0) LinkButton.hide();
    return 1;
}

bool CConnectPage::IsLinkUp() {
    if (HVSyncLib::CCoreUiState::IsConnected()) return true;
    SmartPtr<CUiState> ui = CUiState::get_Instance();
    SmartPtr<Transports::CCommunicationChannel> cable = ui->get_CableChannel();
    // The channel pointer may be null, which counts as no link.
    return cable && cable->GetStatus() == Transports::ChannelStatusPeerConnected;
}

void CConnectPage::OnActivatePage() {
    setFocus();
    // With the link already up no polling starts; the texts are set either way.
    if (IsLinkUp()) OnPeerConnected(0, 0);
    else Timer.start();
    UpdateTexts(HVSyncLib::CCoreUiState::IsCableDetectLaunch() ? 1 : 0);
}

String CConnectPage::InstructionsText(Win32::UINT id) {
    const String text = Branded(id);
    if (DownloadUrl().get_Length() > 0) return text;
    // No address follows: the sentence that announces it is left out.
    QString shown = UILib::ToQString(text);
    const QString announce = QStringLiteral("You can download it from:");
    // Only an exact match at the very end is cut: "Install it. You can download it from:" becomes
    // "Install it.", while other wording stays whole.
    if (shown.endsWith(announce)) shown = shown.left(shown.size() - announce.size()).trimmed();
    return UILib::FromQString(shown);
}

void CConnectPage::UpdateTexts(BOOL cableDetected) {
    auto* text = qobject_cast<QLabel*>(GetDlgItem(IDC_PAGE_TEXT));
    StatusText.setText(UILib::ToQString(Branded(cableDetected ? IDS_CABLE_DETECTED : IDS_WAITING_FOR_CONNECTION)));
    StatusText.update();
    if (text) text->setText(UILib::ToQString(InstructionsText(cableDetected ? IDS_CONNECT_INSTRUCTIONS_CABLE
                                                                          : IDS_CONNECT_INSTRUCTIONS)));
    CableHintImage.setVisible(!cableDetected);
}

void CConnectPage::OnTimer(Win32::UINT id) {
    if (id != kConnectPageTimer) return;
    // The old value is compared, so the 30th tick matches: 30 x 500 ms = 15 s. Testing for
    // equality makes the switch happen once, not on every later tick.
    if (Ticks++ == 29) UpdateTexts(0);
    if (IsLinkUp()) {
        // Stopped before the call, so that no further tick can report the same link again.
        Timer.stop();
        OnPeerConnected(0, 0);
    }
}

void CConnectPage::OnLink() {
    UILib::AfxMessageBox(IDS_DOWNLOAD_NOTE, Win32::MB_OK);
    const String url = DownloadUrl();
    // Without an address the click ends with the note above.
    if (url.get_Length() > 0) UrlOpener()(url);
}

}  // namespace HVShare
