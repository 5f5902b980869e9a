/*
 * Carries the behaviour shared by the wizard's pages, above all the check of a fresh link and the
 * answer to a lost one. A message from the main dialog reaches a page's handler, and
 * OnPeerConnected starts the check, which continues in ContinueConnectionCheck and ends on
 * "Tools", in a restart or in the end of the run. Each wait for the other computer goes through
 * WaitForPeer, during which a loss is only noted and handled afterwards. ConnectionChecked and the
 * loss claim live in CUiState and are shared by all pages, while ReportConnectionLoss silences a
 * single page.
 */
#include "HVSync/Shell/OrvellePage.h"

#include <QApplication>
#include <QCursor>
#include <QLabel>

#include "Base/Log.h"
#include "HVSync/Shell/AppMessages.h"
#include "HVSync/Shell/Resources.h"
#include "HVSync/Shell/UiState.h"
#include "OsLayer/Sync/Clock.h"
#include "Platform/Util.h"
#include "UILib/Kit/ApplicationBranding.h"
#include "UILib/Kit/StyledApp.h"
#include "UILib/Kit/UiUtil.h"

namespace HVShare {

using Base::SmartPtr;
using Base::String;
using namespace Win32;

namespace {
SmartPtr<CUiState> Ui() { return CUiState::get_Instance(); }

// Qt keeps override cursors on a stack, so each set needs one restore; tying the pair to a scope
// keeps them balanced on an early return or an exception too.
struct WaitCursor {
    WaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~WaitCursor() { QApplication::restoreOverrideCursor(); }
};

}  // namespace

// Result 7 gets no message; HandleVersionMismatch acts on it before it would call this.
void ShowUpdateCheckResult(int result) {
    if (result == 0 || result == 2) UILib::AfxMessageBox(IDS_UPDATE_SERVER_ERROR, MB_OK | MB_ICONEXCLAMATION);
    else if (result == 1) UILib::AfxMessageBox(IDS_UPDATE_START_ERROR, MB_OK | MB_ICONERROR);
    else if (result == 6) UILib::AfxMessageBox(IDS_NO_UPDATES, MB_OK | MB_ICONINFORMATION);
}

COrvellePage::COrvellePage(UINT templateId, UILib::CWizard* wizard)
    : CStyledPage(templateId, wizard),
      PageImage(Platform::CUtil::LoadTextResource(IDR_PAGE_IMAGE, u"RT_SVG", nullptr)) {
    TitleId = IDC_TITLE;
    FirstButtonId = IDC_NEXT;
    SecondButtonId = IDC_BACK;
    // Each page reacts to a remote cancel, whereas the update, peer and loss handlers exist only
    // on pages that call the matching ListenFor method.
    MessageWindow.SetHandler(WM_REMOTE_CANCEL, [this](Os::Message&) { return OnRemoteCancel(); });
    OnCommandId(IDC_NEXT, [this] { OnNext(); });
}

COrvellePage::~COrvellePage() = default;

void COrvellePage::ListenForUpdates() {
    MessageWindow.SetHandler(WM_UPDATE_AVAILABLE, [this](Os::Message&) { return OnUpdateAvailable(); });
}
// A 1325 or 1326 of a link refused since (RefuseNetworkPeer rearmed the
// status callback after it was posted): nothing to do with the link now.
static bool IsStaleLinkMessage(WPARAM arming) {
    // If the callback is of another type, the message counts as current. A message posted under
    // arming 3 is stale once the callback stands at 4.
    auto* callback = dynamic_cast<HVSyncLib::CCoreUiState::CUiChannelStatusCallback*>(Ui()->get_StatusCallback().Get());
    return callback && arming != callback->get_Arming();
}

void COrvellePage::ListenForPeer() {
    MessageWindow.SetHandler(WM_PEER_CONNECTED, [this](Os::Message& m) {
        if (IsStaleLinkMessage(m.wParam)) return LRESULT(0);
        return OnPeerConnected(m.wParam, m.lParam);
    });
}
void COrvellePage::ListenForConnectionLoss() {
    MessageWindow.SetHandler(WM_CONNECTION_LOST, [this](Os::Message& m) {
        if (IsStaleLinkMessage(m.wParam)) return LRESULT(0);
        return OnConnectionLost();
    });
}

BOOL COrvellePage::CanClose() {
    return UILib::AfxMessageBox(IDS_CONFIRM_CLOSE, MB_YESNO | MB_ICONQUESTION) == IDYES ? 1 : 0;
}

BOOL COrvellePage::OnSetActive() {
    CStyledPage::OnSetActive();
    if (SmartPtr<AdvancedPlatform::CMetricsReporter> reporter = Ui()->get_MetricsReporter())
        reporter->ReportEvent(2, String::Format(u"<Page Name=\"%s\" />", GetPageName()));
    return 1;
}

LRESULT COrvellePage::OnRemoteCancel() {
    OwnerWizard->Finish();
    return 0;
}

// The next page is simply the next index, so it depends on the order in which the main dialog
// added the pages.
void COrvellePage::OnNext() { OwnerWizard->SetActivePage(OwnerWizard->CurrentIndex.load() + 1); }

bool COrvellePage::IsWizardCurrentPage() const { return OwnerWizard->get_CurrentPage() == this; }

bool COrvellePage::CheckRemoteSideResponding() {
    SmartPtr<CUiState> ui = Ui();
    SmartPtr<HVSyncLib::CApplicationSettings> settings = ui->get_ApplicationSettings();
    const uint32_t connections = settings ? settings->NetworkConnections : 1;
    // One connection, or no settings, asks for a single answer; 2 connections ask for 4 in a row
    // and 8 for 10.
    int m = connections <= 1 ? 1 : static_cast<int>(connections) + 2;
    if (m == 0) m = 1;
    int n = m;
    int tries = 0;
    bool passed = false;
    while (n > 0) {
        if (ui->TestEcho()) {
            --n;
            Base::g_Log.Write(1, u"CCoreUiState::CheckRemoteSideResponding() - Remote side responded %d/%d times correctly",
                              m - n, m);
        } else {
            Base::g_Log.Write(1, u"CCoreUiState::CheckRemoteSideResponding() - Remote side is not responding");
            Os::Sleep(50);
            // One missed answer starts the run again from its full length, so only consecutive
            // answers count. If every try fails, the pauses alone take 200 × 50 ms = 10 seconds.
            n = m;
        }
        if (++tries >= 200) break;
        if (n == 0) passed = true;
    }
    if (passed) Base::g_Log.Write(1, u"CCoreUiState::CheckRemoteSideResponding() - Remote side responded %d times correctly", m);
    return passed;
}

// Messages are still handled while the call runs, so OnConnectionLost can arrive in the middle and
// sees m_Waiting. On false the loss has already been dealt with, and the caller must return at
// once without using what the call wrote to its captured variables.
bool COrvellePage::WaitForPeer(const std::function<void()>& call, bool unconfirmedNetworkLink) {
    m_Waiting = true;
    m_LostWhileWaiting = false;
    try {
        Ui()->RunWaitedCall(call);
    } catch (...) {
        // If the flag stayed set, later losses would be noted but never reported.
        m_Waiting = false;
        throw;
    }
    // Reset before the loss is handled, because a message box shown there runs its own loop, and a
    // further loss message must take the normal route.
    m_Waiting = false;
    if (!m_LostWhileWaiting) return true;
    m_LostWhileWaiting = false;
    OnLinkLostDuringCheck(unconfirmedNetworkLink);
    return false;
}

void COrvellePage::OnLinkLostDuringCheck(bool unconfirmedNetworkLink) {
    // The argument covers the wait in which the peer is still being checked, when
    // HasUnconfirmedLink may not yet say so.
    if (unconfirmedNetworkLink || HasUnconfirmedLink()) OnUnconfirmedLinkLost();
    else ReportLostLink();
}

void COrvellePage::OnUnconfirmedLinkLost() { ReportLostLink(); }

void COrvellePage::OnNetworkPeerProven() {
    // Nobody here compares the number: the link ends unconfirmed.
    Ui()->RefuseNetworkPeer();
}

LRESULT COrvellePage::OnPeerConnected(WPARAM, LPARAM lParam) {
    if (!IsWizardCurrentPage()) return 0;
    SmartPtr<CUiState> ui = Ui();
    // The flag is shared, so a second peer message, on this page or another, does not start the
    // check again.
    if (ui->ConnectionChecked) return 0;
    ui->ConnectionChecked = 1;
    UILib::CWizard* wizard = OwnerWizard;
    if (lParam > 0) {
        using Check = HVSyncLib::CCoreUiState::NetworkPeerCheck;
        // Starts as a failure value, so a result that was never set ends in the authentication
        // error.
        Check check = Check::NoChannel;
        if (!WaitForPeer([&] { check = ui->CheckNetworkPeer(); }, true)) return 0;
        switch (check) {
            case Check::Proven:
                // Nothing is registered before both users confirmed the number.
                OnNetworkPeerProven();
                return 0;
            case Check::NotResponding:
            case Check::LinkGone:
                // Must come before the box: a loss message arriving while it is open would
                // otherwise bring a second message and a restart.
                ReportConnectionLoss = 0;
                UILib::AfxMessageBox(IDS_NOT_RESPONDING);
                wizard->Finish();
                return 0;
            case Check::VersionMismatch:
                HandleVersionMismatch();
                return 0;
            case Check::NoChannel:
            case Check::Refused:
            default:
                ReportConnectionLoss = 0;
                UILib::AfxMessageBox(IDS_AUTHENTICATION_ERROR);
                ui->RestartElevated();
                return 0;
        }
    }
    if (!ui->RegisterServices(ui->get_CableChannel())) {
        wizard->Finish();
        return 0;
    }
    // Only the cable path gets here, and the network channel is stopped only after the cable's
    // services are registered.
    if (SmartPtr<Transports::CMultiChannel> network = ui->get_NetworkChannel()) network->Stop();
    ContinueConnectionCheck();
    return 0;
}

void COrvellePage::ContinueConnectionCheck() {
    SmartPtr<CUiState> ui = Ui();
    UILib::CWizard* wizard = OwnerWizard;
    bool responding = false;
    if (!WaitForPeer([&] { responding = CheckRemoteSideResponding(); })) return;
    if (!responding) {
        ReportConnectionLoss = 0;
        UILib::AfxMessageBox(IDS_NOT_RESPONDING);
        wizard->Finish();
        return;
    }
    bool versionMatches = false, connected = false;
    if (!WaitForPeer([&] {
            versionMatches = HVSyncLib::CCoreUiState::VersionCheck();
            connected = HVSyncLib::CCoreUiState::IsConnected();
        }))
        return;
    // A failed version check counts only while the link is up, since on a dropped link it says
    // nothing about the other computer's version.
    if (!versionMatches && connected) {
        HandleVersionMismatch();
        return;
    }
    bool identified = false;
    if (!WaitForPeer([&] { identified = ui->GetRemoteConnectionID(); })) return;
    if (!identified) {
        ReportConnectionLoss = 0;
        UILib::AfxMessageBox(IDS_VERSION_MISMATCH_EXIT);
        wizard->Finish();
        return;
    }
    if (SmartPtr<HVSyncLib::CStressTesterBurstTask> burst = ui->get_StressBurstTask()) burst->Start(nullptr);
    ui->ShowNotification(1);
    // Asked again because the link may have gone since the last wait; the page then stays where it
    // is.
    if (HVSyncLib::CCoreUiState::IsConnected()) wizard->GoToPage(u"Tools");
}

// Only result 7 leads to an update and the end of the run. A No, or any other result, shows its
// message, if it has one, and restarts.
void COrvellePage::HandleVersionMismatch() {
    ReportConnectionLoss = 0;
    SmartPtr<CUiState> ui = Ui();
    if (UILib::AfxMessageBox(IDS_VERSION_MISMATCH_UPDATE, MB_YESNO) == IDYES) {
        Platform::CUpdater updater(HVSyncLib::CCoreUiState::CreateUpdaterInfo());
        const int result = updater.CheckForUpdates();
        if (result == 7) {
            {
                // The inner block gives the normal cursor back before the wizard finishes.
                WaitCursor wait;
                // The service is stopped before the update in both places that run one.
                HVSyncLib::CCoreUiState::StopService();
                updater.Update();
            }
            OwnerWizard->Finish();
            return;
        }
        ShowUpdateCheckResult(result);
    } else {
        UILib::AfxMessageBox(IDS_VERSION_MISMATCH_RESTART);
    }
    ui->RestartElevated();
}

LRESULT COrvellePage::OnConnectionLost() {
    if (m_Waiting) {
        // The check that waits for the other computer ends there.
        m_LostWhileWaiting = true;
        return 0;
    }
    // Tested after m_Waiting, so during a check the choice between the two kinds of loss is left
    // to OnLinkLostDuringCheck.
    if (HasUnconfirmedLink()) {
        OnUnconfirmedLinkLost();
        return 0;
    }
    return ReportLostLink();
}

LRESULT COrvellePage::ReportLostLink() {
    // A page that has already told the user of a failure skips everything here, the disconnect
    // included.
    if (!ReportConnectionLoss) return 0;
    SmartPtr<CUiState> ui = Ui();
    // Disconnecting and closing dialogs come before the claim, so a page that loses the claim
    // still cleans up its own side.
    HVSyncLib::CCoreUiState::Disconnect();
    // What the page has open ends as its Cancel does, nothing applied.
    CancelOpenDialogs();
    // One lost link, one answer: only the first claimant tells and restarts.
    if (!ui->ClaimConnectionLoss()) return 0;
    ui->ShowNotification(2);
    UILib::AfxMessageBox(IDS_CONNECTION_LOST, MB_OK | MB_ICONWARNING);
    ui->RestartElevated();
    return 0;
}

LRESULT COrvellePage::OnUpdateAvailable() {
    // No CheckForUpdates here, unlike HandleVersionMismatch: the message itself announces the
    // update. Any answer but Yes leaves the run as it is.
    if (UILib::AfxMessageBox(IDS_UPDATE_AVAILABLE, MB_YESNO | MB_ICONINFORMATION) != IDYES) return 0;
    WaitCursor wait;
    HVSyncLib::CCoreUiState::StopService();
    Platform::CUpdater updater(HVSyncLib::CCoreUiState::CreateUpdaterInfo());
    updater.Update();
    // Quits as Finish does: the main dialog's loop ends and the run with it.
    OwnerWizard->Finish();
    return 0;
}

}  // namespace HVShare
