/*
 * Connects the application core to the windows. Loading the settings also reads the edition and
 * installs its branding. The window pointers and the current page decide what the other computer
 * is told: idle, or busy with flags for files and screen. In the other direction, the core's
 * callbacks become messages posted to the current page's window, so they touch no widget
 * themselves. Blocking calls run on a worker thread while the user-interface thread keeps a local
 * event loop going.
 */
#include "HVSync/Shell/UiState.h"

#include <atomic>
#include <exception>
#include <thread>

#include <QApplication>
#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>

#include "HVSync/Shell/AppMessages.h"
#include "HVSync/Shell/Dialogs.h"
#include "Platform/Registry.h"
#include "UILib/Kit/ApplicationBranding.h"
#include "UILib/Kit/Wizard.h"

namespace HVShare {

using Base::SmartPtr;

namespace {
// Built on first use, so a caller that runs before g_made is initialised still gets a complete
// object.
SmartPtr<CUiState>& Singleton() {
    static SmartPtr<CUiState> instance(new CUiState());
    return instance;
}
// Made at static initialisation, after the application object's statics.
const bool g_made = (Singleton(), true);
}  // namespace

CUiState::CUiState() = default;
CUiState::~CUiState() = default;

SmartPtr<CUiState> CUiState::get_Instance() {
    // A user-interface state installed as the process-wide core (a test's
    // own, for example) wins over the one made at start.
    if (auto* installed = dynamic_cast<CUiState*>(HVSyncLib::CCoreUiState::GetInstance().Get()))
        return SmartPtr<CUiState>(installed);
    return Singleton();
}

int CUiState::ReadEdition() {
    uint32_t value = 0;
    if (!Platform::CRegistry::GetDWORD(HVSyncLib::CApplicationSettings::KeyName, u"Edition", value)) return 0;
    return static_cast<int>(value);
}

int CUiState::LoadSettings() {
    // When the core fails to load, the branding installed before stays in place.
    if (!CCoreUiState::LoadSettings()) return 0;
    SmartPtr<HVSyncLib::CApplicationSettings> settings = get_ApplicationSettings();
    if (settings) settings->Edition = ReadEdition();
    InstallBranding(settings ? settings->Edition : 0);
    return 1;
}

void CUiState::InstallBranding(int edition) {
    SmartPtr<UILib::CApplicationBranding> branding;
    if (edition == 1) branding = SmartPtr<UILib::CApplicationBranding>(new CHalvernShareZephraBranding());
    else branding = SmartPtr<UILib::CApplicationBranding>(new CHalvernShareBranding());
    UILib::CApplicationBranding::set_Instance(branding);
}

int CUiState::Initialize(int startChannel) { return CCoreUiState::Initialize(startChannel); }

int CUiState::Shutdown() { return CCoreUiState::Shutdown(); }

bool CUiState::IsOnPage(const char16_t* name) const { return Wizard && Wizard->IsCurrentPage(name); }

// With `flags` 0, no explorer and the remote-screen window open, the result is 2 on the tools page
// and 3 on any other page.
unsigned CUiState::SessionFlags(unsigned flags) {
    unsigned b = flags | SessionFlagFiles;
    if (!ExplorerWindow && IsOnPage(u"Tools")) b = flags;
    if (RemoteViewWindow || IsObsViewerActive()) b |= SessionFlagScreen;
    return b;
}

int CUiState::IsSessionIdle() {
    return !ExplorerWindow && !RemoteViewWindow && !IsObsViewerActive() && IsOnPage(u"Tools") ? 1 : 0;
}

int CUiState::NotifyRemoteBusy(unsigned flags) {
    const unsigned b = SessionFlags(flags);
    return TransferInProgress(0, b);
}

int CUiState::NotifyRemoteIdle() {
    if (!ExplorerWindow && !RemoteViewWindow && !IsObsViewerActive() && !Wizard) return 0;
    if (IsSessionIdle()) return TransferInProgress(1, 0);
    // Something is still open or another page is current, so the busy state is told instead; its
    // result is dropped and 1 returned.
    NotifyRemoteBusy(0);
    return 1;
}

void CUiState::RunWaitedCall(const std::function<void()>& call) {
    QCoreApplication* app = QCoreApplication::instance();
    if (!app || QThread::currentThread() != app->thread()) {
        call();
        return;
    }
    QEventLoop loop;
    std::exception_ptr failure;
    std::atomic<bool> done{false};
    QApplication::setOverrideCursor(Qt::WaitCursor);
    std::thread worker([&] {
        try {
            call();
        } catch (...) {
            failure = std::current_exception();
        }
        // Set before the quit is queued: when that quit ends the loop, the test below must already
        // see true, or the loop would start again with nothing left to end it. A quit from
        // elsewhere merely restarts the loop.
        done.store(true);
        // Queued: it ends the loop once the loop runs (also when it starts later).
        QMetaObject::invokeMethod(&loop, [&loop] { loop.quit(); }, Qt::QueuedConnection);
    });
    while (!done.load()) loop.exec(QEventLoop::ExcludeUserInputEvents);
    // The worker refers to locals of this function, so it has to end before they go; joining also
    // makes `failure` visible to this thread.
    worker.join();
    QApplication::restoreOverrideCursor();
    // The quit may still be queued when the worker ended first: it goes with the loop.
    if (failure) std::rethrow_exception(failure);
}

int CUiState::HasExplorerWindow() { return ExplorerWindow ? 1 : 0; }
int CUiState::HasRemoteViewWindow() { return RemoteViewWindow ? 1 : 0; }

int CUiState::RestartElevated() {
    if (!Wizard) return 0;
    Wizard->Finish();
    // No elevation prompt: the new start's own administrators check decides.
    return CCoreUiState::RestartElevated();
}

int CUiState::ClaimConnectionLoss() {
    int expected = 0;
    return m_ConnectionLossClaimed.compare_exchange_strong(expected, 1) ? 1 : 0;
}

bool CUiState::ChangeClipboardSharing(QWidget* parent) {
    Base::SmartPtr<HVSyncLib::CGeneralSettingsStore> general = get_GeneralSettings();
    const bool before = general && general->ClipboardIntegration != 0;
    COptionsDialog options(parent);
    options.ClipboardSharing = before ? 1 : 0;
    if (options.DoModal() != Win32::IDOK) return false;
    const bool after = options.ClipboardSharing != 0;
    if (after == before) return false;
    if (general) {
        general->ClipboardIntegration = after ? 1 : 0;
        general->Save();
    }
    if (Base::SmartPtr<RemoteDisplay::CSimpleRemoteServer> server = get_RemoteServer()) {
        if (after) server->SetOptions(0x2);
        else server->ClearOptions(0x2);
    }
    // The cast gives null both without a window and for a window that lacks the interface.
    if (auto* window = dynamic_cast<IClipboardSharingSwitch*>(RemoteViewWindow)) window->SetClipboardIntegration(after);
    set_OwnClipboardSharing(after);
    if (RemoteViewWindow || (get_RemoteFlags() & 2u)) ExchangeClipboardSharingLater(false);
    return true;
}

void CUiState::OnRemoteCancel() {
    // Read once into a local, so the value tested is the value used even if the page changes
    // meanwhile.
    const Os::HWND page = CurrentPageWindow.load();
    if (page) Os::PostMessage(page, WM_REMOTE_CANCEL, 0, 0);
}

void CUiState::OnRemoteTransferStateChanged(int idle, unsigned oldFlags, unsigned newFlags) {
    const Os::HWND page = CurrentPageWindow.load();
    if (!page) return;
    if (idle) {
        Os::PostMessage(page, WM_SHOW_TOOLS, 0, 0);
        return;
    }
    Os::PostMessage(page, WM_REMOTE_STATE_CHANGED, 0, 0);
    // Only a bit that has just been set notifies: going from 1 to 3 shows 10 alone, and from 0 to
    // 3 shows both.
    if ((newFlags & 1u) && !(oldFlags & 1u)) ShowNotification(4);
    if ((newFlags & 2u) && !(oldFlags & 2u)) ShowNotification(10);
}

}  // namespace HVShare
