#include "HVSync/Connection/ConnectWifiPage.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdio>

#include <QLineEdit>

#include "Base/Log.h"
#include "HVSync/Connection/ConnectionResources.h"
#include "HVSync/Shell/Resources.h"
#include "HVSync/Shell/UiState.h"
#include "UILib/Kit/UiUtil.h"

namespace HVShare {

using Base::String;

namespace {
bool KernelRandomWord(uint32_t& word) {
    for (;;) {
        const ssize_t n = ::getrandom(&word, sizeof(word), 0);
        if (n == static_cast<ssize_t>(sizeof(word))) return true;
        if (n < 0 && errno == EINTR) continue;
        return false;
    }
}
}  // namespace

CConnectWifiPage::RandomSource& CConnectWifiPage::PairingRandomSource() {
    static RandomSource source = &KernelRandomWord;
    return source;
}

bool CConnectWifiPage::MakePairingCode(String& code) {
    // 42 x 10^8 is the largest multiple of 10^8 below 2^32: words at or above
    // it are drawn again, so each of the 10^8 codes is equally likely.
    constexpr uint32_t kCodes = 100000000u;
    constexpr uint32_t kLimit = 4200000000u;
    for (int attempt = 0; attempt < 64; ++attempt) {
        uint32_t word = 0;
        if (!PairingRandomSource() || !PairingRandomSource()(word)) return false;
        if (word >= kLimit) continue;
        char digits[16];
        std::snprintf(digits, sizeof(digits), "%08u", static_cast<unsigned>(word % kCodes));
        code = String::FromUtf8(digits);
        return true;
    }
    return false;
}

CConnectWifiPage::CConnectWifiPage(UILib::CWizard* wizard) : COrvellePage(IDD_CONNECT_WIFI, wizard) {
    IconButtonId = IDC_HELP;
    FirstButtonId = 0;  // no Next on this page
    LocalCodeText.TextStyle = UILib::CApplicationResources::get_Instance()->HeadingTextStyle.Get();
    ListenForUpdates();
    ListenForPeer();
    ListenForConnectionLoss();
    OnCommandId(IDC_BACK, [this] { OnBack(); });
}

CConnectWifiPage::~CConnectWifiPage() = default;

void CConnectWifiPage::DoDataExchange(UILib::CDataExchange* pDX) {
    COrvellePage::DoDataExchange(pDX);
    UILib::DDX_Control(pDX, IDC_LOCAL_CODE, LocalCodeText);
}

BOOL CConnectWifiPage::OnInitDialog() {
    COrvellePage::OnInitDialog();
    RemoteCodeEdit = qobject_cast<QLineEdit*>(GetDlgItem(IDC_REMOTE_CODE));
    if (RemoteCodeEdit) {
        if (const QFont* font = UILib::CApplicationResources::get_Instance()->HeadingTextStyle->get_Font())
            RemoteCodeEdit->setFont(*font);
        RemoteCodeEdit->setMaxLength(8);
        // Every change: typing, paste, deletion.
        QObject::connect(RemoteCodeEdit, &QLineEdit::textChanged, this, [this] { OnCodeChanged(); });
    }
    return 1;
}

void CConnectWifiPage::OnActivatePage() {
    setFocus();
    String code;
    if (!MakePairingCode(code)) {
        // Without a code there is nothing to show and no channel to start.
        LocalCodeText.setText(QString());
        Base::g_Log.Write(Base::CLog::LevelError,
                          u"CConnectWifiPage::OnActivatePage() - No pairing code could be made; the network "
                          u"channel is not started");
        if (RemoteCodeEdit) RemoteCodeEdit->setFocus();
        return;
    }
    LocalCodeText.setText(UILib::ToQString(code));
    LocalCodeText.update();
    if (RemoteCodeEdit) RemoteCodeEdit->setFocus();
    CUiState::get_Instance()->ConnectSecureNetworkChannel(code);
}

void CConnectWifiPage::OnCodeChanged() {
    if (!RemoteCodeEdit) return;
    const QString text = RemoteCodeEdit->text();
    if (text.size() > 7) CUiState::get_Instance()->SetExpectedRemoteSecret(UILib::FromQString(text));
}

void CConnectWifiPage::OnBack() {
    OwnerWizard->SetActivePage(OwnerWizard->CurrentIndex.load() - 1);
    CUiState::get_Instance()->NotifyRemoteIdle();
}

}  // namespace HVShare
