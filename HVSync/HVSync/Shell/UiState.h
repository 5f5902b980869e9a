#pragma once
// CUiState: the application's user-interface state, the process-wide
// application core with windows. It overrides the core's notification slots
// and turns the core's callbacks, which arrive on channel dispatcher
// threads, into window messages posted to the wizard's current page
// (AppMessages.h).
//
//   Base::SmartPtr<CUiState> ui = CUiState::get_Instance();
//   HVSyncLib::CCoreUiState::SetInstance(ui.Get());
//   ui->LoadSettings();            // policy, machine settings, the edition's branding
//   ui->Initialize(1);             // the core's run
//   ...
//   ui->Shutdown();
//
// Threads: `Wizard`, `ExplorerWindow` and `RemoteViewWindow` are written and
// read on the user-interface thread only. Dispatcher threads read only
// CurrentPageWindow, the window id of the wizard's current page, which the
// main dialog writes at every page change and clears to 0 before the dialog
// goes away.
#include "OsLayer/Win32Values.h"
#include <atomic>

#include "Base/SmartPtr.h"
#include "HVSyncLib/CoreUiState.h"
#include "OsLayer/Sync/Messages.h"

namespace UILib {
class CWizard;
}
class QWidget;

namespace HVShare {

using Win32::BOOL;
using Win32::UINT;

// A window that follows the clipboard-sharing switch (the remote-screen
// window).
class IClipboardSharingSwitch {
public:
    virtual ~IClipboardSharingSwitch() = default;
    virtual void SetClipboardIntegration(bool enabled) { (void)enabled; }
};

class CUiState : public HVSyncLib::CCoreUiState {
public:
    CUiState();
    ~CUiState() override;

    // The one object (made at static initialisation).
    static Base::SmartPtr<CUiState> get_Instance();
    // The edition value the branding follows: "Edition" of the machine key
    // (1: the reduced edition), 0 when it is missing.
    static int ReadEdition();
    // Makes the edition's branding (1: the reduced edition) the process-wide one.
    static void InstallBranding(int edition);

    int LoadSettings() override;
    int Initialize(int startChannel) override;
    int Shutdown() override;
    // On the user-interface thread: what SessionFlags and IsSessionIdle
    // give, told through RunWaitedCall. Idle without a wizard and with
    // nothing open: 0, nothing told.
    int NotifyRemoteIdle() override;
    int NotifyRemoteBusy(unsigned flags) override;
    // The flags told with a busy announcement: `flags`, with 0x1 as well
    // unless the tools page is current with no explorer open, and 0x2 while
    // the remote-screen window or the OBS plug-in's viewer shows the other
    // screen.
    unsigned SessionFlags(unsigned flags) override;
    // Idle: the tools page current and nothing of the other computer open
    // (explorer, remote-screen window, OBS viewer).
    int IsSessionIdle() override;
    // On the user-interface thread: `call` on a worker thread, this thread
    // meanwhile in a local event loop that paints, answers the windows'
    // messages and the test control, and holds back the user's input (the
    // wait cursor shows). Elsewhere: at once.
    void RunWaitedCall(const std::function<void()>& call) override;
    int HasExplorerWindow() override;
    int HasRemoteViewWindow() override;
    // Finish, then a new start with "/wait"; FALSE without a wizard.
    int RestartElevated() override;
    void OnRemoteCancel() override;
    void OnRemoteTransferStateChanged(int idle, unsigned oldFlags, unsigned newFlags) override;

    // TRUE for the first caller in the run only: that one reports a lost
    // link and restarts; every later caller just stops what it runs.
    int ClaimConnectionLoss();
    // Whether the current page is `name` (user-interface thread).
    bool IsOnPage(const char16_t* name) const;
    // The options dialog over `parent` (the Settings button of "Tools" and
    // of "Now Connected"), ticked as the general setting
    // "ClipboardIntegration" is. OK with a change: the setting is stored and
    // saved, the screen server's clipboard exchange switched, the open
    // remote-screen window follows, and during a remote-screen session (this
    // computer's window open, or the other computer showing this screen)
    // the other computer is told. True when the setting changed.
    bool ChangeClipboardSharing(QWidget* parent);

    UILib::CWizard* Wizard = nullptr;
    QWidget* ExplorerWindow = nullptr;
    QWidget* RemoteViewWindow = nullptr;
    std::atomic<Os::HWND> CurrentPageWindow{0};

private:
    std::atomic<int> m_ConnectionLossClaimed{0};
};

}  // namespace HVShare
