/*
 * Runs one network pairing as a small state machine: codes shown, number compared, waiting for the
 * other user. Activation, a cancelled confirmation and a lost link lead into StartPairing, which
 * makes a code, resets the page and starts the channel. A proven peer moves the page on to the
 * comparison, and Confirm then starts a poll that repeats until the peer answers or the link ends.
 * PairingStage says which controls are shown and whether a link is still unconfirmed. PairingRound
 * lets a delayed poll notice that its pairing is over.
 */
#include "HVSync/Connection/ConnectWifiPage.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdio>

#include <QLabel>
#include <QLineEdit>
#include <QSignalBlocker>
#include <QTimer>

#include "Base/Log.h"
#include "HVSync/Connection/ConnectionResources.h"
#include "HVSync/Shell/Resources.h"
#include "HVSync/Shell/UiState.h"
#include "UILib/Kit/ApplicationBranding.h"
#include "UILib/Kit/UiUtil.h"

namespace HVShare {

using Base::String;

namespace {
// Fills the word or fails. A signal that interrupts the call only causes another try, and a count
// other than four bytes is a failure, so a partly filled word is not used.
bool KernelRandomWord(uint32_t& word) {
    for (;;) {
        const ssize_t n = ::getrandom(&word, sizeof(word), 0);
        if (n == static_cast<ssize_t>(sizeof(word))) return true;
        if (n < 0 && errno == EINTR) continue;
        return false;
    }
}
}  // namespace

// The reference leads to a function-local static, so an assignment through it changes the source
// for later MakePairingCode calls.
CConnectWifiPage::RandomSource& CConnectWifiPage::PairingRandomSource() {
    static RandomSource source = &KernelRandomWord;
    return source;
}

bool CConnectWifiPage::MakePairingCode(String& code) {
    // 42 x 10^8 is the largest multiple of 10^8 below 2^32: words at or above
    // it are drawn again, so each of the 10^8 codes is equally likely.
    constexpr uint32_t kCodes = 100000000u;
    constexpr uint32_t kLimit = 4200000000u;
    // About 2.2% of words are drawn again (94,967,296 of 2^32), so 64 refusals in a row point to a
    // faulty source. The bound keeps such a source from looping forever.
    for (int attempt = 0; attempt < 64; ++attempt) {
        uint32_t word = 0;
        if (!PairingRandomSource() || !PairingRandomSource()(word)) return false;
        // Without this, 4,200,000,007 would give 00000007 a 43rd time, while codes from 94,967,296
        // up have only 42 words each.
        if (word >= kLimit) continue;
        char digits[16];
        // The zero padding matters: 4,100,000,042 leaves 42 and becomes "00000042". The other page
        // hands over a code only once it has eight characters.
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
    ConfirmNumberText.TextStyle = LocalCodeText.TextStyle;
    ListenForUpdates();
    ListenForPeer();
    ListenForConnectionLoss();
    OnCommandId(IDC_BACK, [this] { OnBack(); });
    OnCommandId(IDC_CONFIRM, [this] { OnConfirm(); });
    OnCommandId(IDC_CONFIRM_CANCEL, [this] { OnCancelConfirmation(); });
}

CConnectWifiPage::~CConnectWifiPage() = default;

void CConnectWifiPage::DoDataExchange(UILib::CDataExchange* pDX) {
    COrvellePage::DoDataExchange(pDX);
    UILib::DDX_Control(pDX, IDC_LOCAL_CODE, LocalCodeText);
    UILib::DDX_Control(pDX, IDC_CONFIRM_NUMBER, ConfirmNumberText);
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
    // The template puts the codes and the confirmation in the same place, so one set has to be
    // hidden before the page is seen.
    ShowStage(Pairing::Codes);
    return 1;
}

// Sets the stage and the controls together, so that HasUnconfirmedLink agrees with the screen. It
// does not touch the link itself; callers refuse or confirm it.
void CConnectWifiPage::ShowStage(Pairing stage) {
    PairingStage = stage;
    const bool codes = stage == Pairing::Codes;
    for (int id : {1117, IDC_REMOTE_CODE, 1118, IDC_LOCAL_CODE})
        if (QWidget* w = GetDlgItem(id)) w->setVisible(codes);
    for (int id : {IDC_CONFIRM_TEXT, IDC_CONFIRM_NUMBER, IDC_CONFIRM_PEER, IDC_CONFIRM, IDC_CONFIRM_CANCEL})
        if (QWidget* w = GetDlgItem(id)) w->setVisible(!codes);
    // Confirm works only while comparing. Cancel stays enabled during the wait, so this user can
    // still withdraw.
    if (QWidget* confirm = GetDlgItem(IDC_CONFIRM)) confirm->setEnabled(stage == Pairing::Comparing);
    if (auto* text = qobject_cast<QLabel*>(GetDlgItem(IDC_CONFIRM_TEXT))) {
        Base::SmartPtr<UILib::CApplicationBranding> branding = UILib::CApplicationBranding::get_Instance();
        text->setText(UILib::ToQString(
            branding->LoadString(stage == Pairing::Waiting ? IDS_CONFIRM_WAITING : IDS_CONFIRM_NUMBER_PROMPT)));
    }
}

void CConnectWifiPage::OnActivatePage() {
    setFocus();
    StartPairing();
}

void CConnectWifiPage::StartPairing() {
    // Polls already scheduled carry the old number and return without asking.
    ++PairingRound;
    ShowStage(Pairing::Codes);
    if (RemoteCodeEdit) {
        // The other computer makes a new code as well: the one typed is of no use now.
        const QSignalBlocker quiet(RemoteCodeEdit);
        RemoteCodeEdit->clear();
    }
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
    // Comes last, so whatever the channel reports finds the page already back at the codes, with
    // the new one on screen.
    CUiState::get_Instance()->ConnectSecureNetworkChannel(code);
}

void CConnectWifiPage::OnCodeChanged() {
    if (!RemoteCodeEdit) return;
    const QString text = RemoteCodeEdit->text();
    // The edit takes at most 8 characters, so this means exactly 8: "1234567" sends nothing,
    // "12345678" is handed over.
    if (text.size() > 7) CUiState::get_Instance()->SetExpectedRemoteSecret(UILib::FromQString(text));
}

void CConnectWifiPage::OnBack() {
    // True while comparing and while waiting. The stage is reset before the refusal, and no new
    // pairing starts because the page is being left; its next activation makes the code.
    if (HasUnconfirmedLink()) {
        // Leaving the question unanswered refuses the link.
        ++PairingRound;
        ShowStage(Pairing::Codes);
        CUiState::get_Instance()->RefuseNetworkPeer();
    }
    OwnerWizard->SetActivePage(OwnerWizard->CurrentIndex.load() - 1);
    CUiState::get_Instance()->NotifyRemoteIdle();
}

void CConnectWifiPage::OnNetworkPeerProven() {
    Base::SmartPtr<CUiState> ui = CUiState::get_Instance();
    const String number = ui->GetLinkConfirmationCode();
    // With no number the two users have nothing to compare, so the link is refused and a fresh
    // pairing begins.
    if (number.IsNull() || number.get_Length() == 0) {
        Base::g_Log.Write(Base::CLog::LevelError,
                          u"CConnectWifiPage::OnNetworkPeerProven() - The link has no confirmation number; it is closed");
        ui->RefuseNetworkPeer();
        StartPairing();
        return;
    }
    ConfirmNumberText.setText(UILib::ToQString(number));
    ConfirmNumberText.update();
    if (auto* peer = qobject_cast<QLabel*>(GetDlgItem(IDC_CONFIRM_PEER))) {
        const String format = UILib::CApplicationBranding::get_Instance()->LoadString(IDS_CONFIRM_PEER);
        peer->setText(UILib::ToQString(String::Format(format.c_str(), ui->GetNetworkPeerAddress())));
    }
    ShowStage(Pairing::Comparing);
    // Follows ShowStage, which enables the button; a disabled widget does not take the focus.
    if (QWidget* confirm = GetDlgItem(IDC_CONFIRM)) confirm->setFocus();
}

void CConnectWifiPage::OnConfirm() {
    if (PairingStage != Pairing::Comparing) return;
    Base::SmartPtr<CUiState> ui = CUiState::get_Instance();
    // On success the stage must become Waiting before the first poll, which returns at once in any
    // other stage.
    if (!ui->ConfirmNetworkPeer()) {
        // The link went before the answer.
        OnUnconfirmedLinkLost();
        return;
    }
    ShowStage(Pairing::Waiting);
    PollPeerConfirmation(PairingRound);
}

// Each run asks once and books the next run itself, so two polls of one pairing do not overlap.
void CConnectWifiPage::PollPeerConfirmation(int round) {
    if (round != PairingRound || PairingStage != Pairing::Waiting) return;
    Base::SmartPtr<CUiState> ui = CUiState::get_Instance();
    bool answered = false, connected = true;
    // A loss meanwhile has been handled (OnUnconfirmedLinkLost) when this gives false.
    if (!WaitForPeer(
            [&] {
                answered = ui->TestEcho();
                connected = ui->get_NetworkChannel() &&
                            ui->get_NetworkChannel()->GetStatus() == Transports::ChannelStatusPeerConnected;
            },
            true))
        return;
    // Checked again because the stage or the round may have changed while WaitForPeer ran.
    if (round != PairingRound || PairingStage != Pairing::Waiting) return;
    // Tested before the connection, so an answer counts even if the link is seen down just after.
    // Returning to Codes makes HasUnconfirmedLink false, so Back no longer refuses the link that
    // was just confirmed.
    if (answered) {
        // Both users confirmed: the codes come back for the next time, the check goes on.
        ShowStage(Pairing::Codes);
        ContinueConnectionCheck();
        return;
    }
    if (!connected) {
        OnUnconfirmedLinkLost();
        return;
    }
    // The round is captured by value, to be compared with the current one later. With the page as
    // context, Qt drops the call if the page is destroyed first.
    QTimer::singleShot(PeerConfirmPollMs, this, [this, round] { PollPeerConfirmation(round); });
}

void CConnectWifiPage::OnCancelConfirmation() {
    // Without an unconfirmed link there is nothing to refuse, and a restart would throw away the
    // code on screen.
    if (!HasUnconfirmedLink()) return;
    CUiState::get_Instance()->RefuseNetworkPeer();
    StartPairing();
}

void CConnectWifiPage::OnUnconfirmedLinkLost() {
    Base::g_Log.Write(Base::CLog::LevelInformation,
                      u"CConnectWifiPage::OnUnconfirmedLinkLost() - The link ended before both users confirmed it; "
                      u"a new pairing starts");
    // Closed here as well (the other computer may have gone first), and the
    // next link is reported and checked afresh.
    CUiState::get_Instance()->RefuseNetworkPeer();
    StartPairing();
}

}  // namespace HVShare
