#pragma once
// HVSyncLib::CCoreUiState: the application core, the one object of the
// desktop application that owns, for the whole run, the link to the other
// computer, the engines of the four tools, the settings and policy stores,
// the metrics reporter and the small helpers the user interface needs.
//
//   Base::SmartPtr<CCoreUiState> core = CCoreUiState::GetInstance();
//   core->LoadSettings();
//   if (!core->Initialize(1)) return;        // engines, caches, cable channel
//   core->set_MainWindow(mainWindow);        // receives 1325 / 1326
//   ...                                      // the wizard
//   core->Shutdown();
//
// The application's own user-interface state derives from the core and
// overrides its virtual operations; everyone (the core's static operations,
// the status callback and the remote-call handlers included) reaches the
// core through the process-wide core pointer (GetInstance), so the
// overrides take effect everywhere. A static initialiser puts a plain core
// there before main runs; the reference is released at exit.
//
// The main window is a window of the message registry (OsLayer/Sync/
// Messages.h); 0 means none. Worker threads only post to it.
//
// Threads: LoadSettings, Initialize and Shutdown run on the user-interface
// thread. The member pointers are read and replaced under a small lock of
// their own (only for the copy, never across a call), so a channel or pool
// thread that asks for the sync engine or the reporter always gets a whole
// reference. The link lock (re-entrant) guards the secrets, the channels and
// the registration of the remote procedures.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <condition_variable>
#include <mutex>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "AdvancedPlatform/MetricsReporter.h"
#include "Base/List.h"
#include "Base/Lock.h"
#include "Base/Object.h"
#include "Base/SmartPtr.h"
#include "Base/String.h"
#include "HVSyncLib/SettingsStores.h"
#include "HVSyncLib/StressTester.h"
#include "OrvelleLib/FileSystems/FileTypeNameCache.h"
#include "OrvelleLib/Migration/MigrationEngine.h"
#include "OrvelleLib/Sync/SyncEngine.h"
#include "OsLayer/Net/LinkWatcher.h"
#include "OsLayer/Sync/Event.h"
#include "OsLayer/Sync/Messages.h"
#include "OsLayer/Win32Values.h"
#include "Platform/Icon.h"
#include "Platform/OSVersion.h"
#include "Platform/Progress.h"
#include "Platform/Updater.h"
#include "RemoteDisplay/Model/Clipboard.h"
#include "RemoteDisplay/Sharing/RemoteServer.h"
#include "RemoteDisplay/Sharing/SystemSettingsAdjuster.h"
#include "RemoteDisplay/Viewer/RemoteClient.h"
#include "TransportsEx/Auth/BasicAuthentication.h"
#include "TransportsEx/Auth/LinkConfirmation.h"
#include "TransportsEx/Engine/ChannelCallback.h"
#include "TransportsEx/Engine/CommunicationChannel.h"
#include "TransportsEx/Engine/MultiChannel.h"

namespace HVSyncLib {

class CObsPluginServer;

// Window messages the core posts.
constexpr Win32::UINT WM_PEER_CONNECTED = Win32::WM_USER + 301;   // 1325
constexpr Win32::UINT WM_CONNECTION_LOST = Win32::WM_USER + 302;  // 1326
// Work of a worker thread for the user-interface thread (RunOnUiThread);
// this process's own message, never sent to the other computer. The main
// window hands it to CCoreUiState::HandleCoreMessage.
constexpr Win32::UINT WM_CORE_RUN = Win32::WM_USER + 350;  // 1374

class CCoreUiState : public virtual Base::Object {
public:
    // Turns the channels' connected and lost states into window messages: at
    // most one 1325 and one 1326 per arming (the object's life, unless
    // Rearm), whichever channel reports (see OnStatusChanged).
    class CUiChannelStatusCallback : public Transports::CChannelStatusCallback {
    public:
        CUiChannelStatusCallback();
        void Invoke(Transports::ChannelStatus status, Transports::CCommunicationChannel* channel) override;
        // Under the callback's own lock: nothing for a null channel or while
        // the process-wide core has no main window (or one that is gone).
        // Status 1, first time: metrics event 10, then 1325 with wParam the
        // arming (get_Arming) and lParam the channel's
        // IsAuthenticatedChannel. Status 0, first time: event 11, then 1326
        // (the arming, 0).
        virtual void OnStatusChanged(Transports::ChannelStatus status, Transports::CCommunicationChannel* channel);
        int get_ConnectedPosted();
        int get_LostPosted();
        // Both flags back to 0 and the next arming, so that the next link's
        // connection and loss are posted (after a network link that was not
        // confirmed); the messages of the link before still queued carry
        // the arming before, by which a window knows them stale.
        void Rearm();
        // 0 at first, one more at every Rearm.
        Win32::WPARAM get_Arming();

    private:
        Base::Lock m_Lock;
        int m_ConnectedPosted;
        int m_LostPosted;
        Win32::WPARAM m_Arming = 0;
    };

    // ---- The application's procedures (each replies, on dispatcher queue 0) -----------
    // "UI_VersionCheck": u32 ProtocolVersion.
    class CVersionCheckCallback : public Transports::CChannelCallback {
    public:
        void Invoke(Transports::CCallbackParams& params) override;
    };
    // "UI_IsSessionLocked": i32 1 when this computer's console session is
    // known to be locked, else 0.
    class CSessionLockedCallback : public Transports::CChannelCallback {
    public:
        void Invoke(Transports::CCallbackParams& params) override;
    };
    // "UI_RemoteCancel": the registering core's OnRemoteCancel; empty reply.
    class CRemoteCancelCallback : public Transports::CChannelCallback {
    public:
        explicit CRemoteCancelCallback(CCoreUiState* core);
        void Invoke(Transports::CCallbackParams& params) override;

    private:
        CCoreUiState* m_Core;  // not owned
    };
    // "UI_TransferInProgress" (i32 idle, u32 flags): the remote busy state
    // and OnRemoteTransferStateChanged; i32 1.
    class CTransferInProgressCallback : public Transports::CChannelCallback {
    public:
        explicit CTransferInProgressCallback(CCoreUiState* core);
        void Invoke(Transports::CCallbackParams& params) override;

    private:
        CCoreUiState* m_Core;  // not owned
    };
    // "UI_AdjustSystemSettings" (i32 adjust): AdjustForRemoteControl; i32 result.
    class CAdjustSystemSettingsCallback : public Transports::CChannelCallback {
    public:
        void Invoke(Transports::CCallbackParams& params) override;
    };
    // "UI_GetConnectionID": the 16 bytes of the core's connection id.
    class CGetConnectionIDCallback : public Transports::CChannelCallback {
    public:
        void Invoke(Transports::CCallbackParams& params) override;
    };
    // "UI_ClipboardSharing" (i32 the caller's clipboard sharing, 1 on or 0
    // off): the registering core learns it (ClipboardSharingOfPeer); i32
    // this computer's.
    class CClipboardSharingCallback : public Transports::CChannelCallback {
    public:
        explicit CClipboardSharingCallback(CCoreUiState* core);
        void Invoke(Transports::CCallbackParams& params) override;

    private:
        CCoreUiState* m_Core;  // not owned
    };
    // "TEST_Receive": takes any bytes; empty reply.
    class CTestReceiveCallback : public Transports::CChannelCallback {
    public:
        void Invoke(Transports::CCallbackParams& params) override;
    };
    // "TEST_Echo": the request bytes unchanged.
    class CEchoCallback : public Transports::CChannelCallback {
    public:
        void Invoke(Transports::CCallbackParams& params) override;
    };

    // The application's protocol version ("UI_VersionCheck").
    static constexpr uint32_t ProtocolVersion = 64;

    // Nothing is made: no engine exists before Initialize.
    CCoreUiState();
    ~CCoreUiState() override;
    CCoreUiState(const CCoreUiState&) = delete;
    CCoreUiState& operator=(const CCoreUiState&) = delete;

    // ---- The process-wide core ------------------------------------------------------
    static Base::SmartPtr<CCoreUiState> GetInstance();
    // Null clears it.
    static void SetInstance(Base::SmartPtr<CCoreUiState> core);

    // ---- Virtual interface (the application overrides some) -------------------------
    // New policy and machine-settings records, loaded; 1 when both loads
    // reported success.
    virtual int LoadSettings();
    // Already initialised: 1. Else builds the run (OS version, connection
    // id, metrics, service, settings, engines, update task, caches,
    // remote-display configuration, screen server, settings adjuster, status
    // callback, cable channel) and starts the cable channel when
    // startChannel is not 0. 0 when the OS version cannot be read or there
    // is no cable channel. The cable firewall rule is set on a thread of its
    // own meanwhile (WaitForCableFirewallRule; Shutdown waits for it).
    virtual int Initialize(int startChannel);
    // Not initialised: 1. Else ends the run (event 3, the tasks it holds
    // ended and their threads joined, engines, viewer, screen server,
    // channels, general settings saved, reporter off): the sync engine's
    // shutdown result.
    virtual int Shutdown();
    virtual int IsInitialized();
    virtual Base::SmartPtr<OrvelleLib::CSyncEngine> GetSyncEngine();
    virtual Base::SmartPtr<Platform::CFileTypeIconCache> GetFileTypeIconCache();
    virtual Base::SmartPtr<OrvelleLib::CFileTypeNameCache> GetFileTypeNameCache();
    // "UI_TransferInProgress" with what this side shows of the other
    // computer, read on the user-interface thread (RunOnUiThread): busy with
    // SessionFlags(flags); idle when IsSessionIdle, else busy with
    // SessionFlags(0). 0 when the state cannot be read or the call fails.
    virtual int NotifyRemoteIdle();
    virtual int NotifyRemoteBusy(unsigned flags);
    // The same for a worker that has a cancel event (the OBS task, which the
    // user-interface thread cancels and waits for at shutdown): 0 at once,
    // nothing told, once `cancel` is signalled while the state is asked for.
    int TellRemoteIdle(Os::Event* cancel);
    int TellRemoteBusy(unsigned flags, Os::Event* cancel);
    // The session flags that go with `flags` (0x1 files, 0x2 screen): the
    // base adds 0x2 while the OBS plug-in's viewer runs; the application
    // adds what its windows show. Called on the user-interface thread.
    virtual unsigned SessionFlags(unsigned flags);
    // Whether nothing of the other computer is open here (the base: no OBS
    // viewer runs). Called on the user-interface thread.
    virtual int IsSessionIdle();
    static constexpr unsigned SessionFlagFiles = 0x1;
    static constexpr unsigned SessionFlagScreen = 0x2;
    virtual int IsRemoteSessionLocked();
    virtual int HasExplorerWindow();
    virtual int HasRemoteViewWindow();
    // Starts this program again with "/wait" (not waited for); 1 when it
    // was started. The running instance goes on.
    virtual int RestartElevated();
    // Types 1..10 (see CoreUiStateHooks.cpp): ShowToastFromResources' result;
    // any other type 0.
    virtual int ShowNotification(int type);
    virtual int ShowToastFromResources(unsigned textId, unsigned titleId, int image);
    // Starts the notifier in the console session with the arguments
    // "-ToastNotify", text, title and image name ("hero.png" for 1,
    // "herosm.png" for 2, else empty), each as one argument; 1 when it was
    // started (not waited for). No notifier: "HVNotify.exe not found", 0.
    virtual int ShowToast(Base::String text, Base::String title, int image);
    // The notifier (native path) where the install or the build puts it
    // (FindNotifyHelper of the running program's folder); empty, with
    // "HVNotify.exe not found at %s" naming the place beside the program,
    // when it is in neither.
    virtual Base::String GetNotifyHelperPath();
    // The notifier for a program in `programFolder`: beside it (an install
    // puts every program in one folder), else, for a program in a build
    // tree's HVSync/HVSync folder, the build's HVSync/HVNotify/HVNotify.
    // Empty when neither is a file.
    static std::string FindNotifyHelper(const std::string& programFolder);
    virtual Base::SmartPtr<Transports::CChannelStatusCallback> CreateChannelStatusCallback();
    virtual void OnRemoteCancel();
    virtual void OnRemoteTransferStateChanged(int idle, unsigned oldFlags, unsigned newFlags);
    // This computer shares its clipboard and the other one does not: a
    // toast says so ("Both computers must turn on this feature to use
    // it."). At most once per remote-screen session.
    virtual void OnPeerClipboardSharingOff();
    // A copy of the other computer's clipboard files has something to tell
    // (the entries a folder copy left out, in the words the explorer shows
    // them): a toast with the text, titled "Clipboard Sharing". Called on
    // the copy's thread.
    virtual void OnClipboardCopyError(Base::String text);
    // The handler RegisterServices registers for the procedure `name`:
    // `standard` (a stand-in for the other computer may answer otherwise).
    virtual Base::SmartPtr<Transports::CChannelCallback> ServiceCallback(
        const char16_t* name, Base::SmartPtr<Transports::CChannelCallback> standard);

    // ---- The user-interface thread -----------------------------------------------------
    // Runs `work` on the main window's thread and waits for it: directly when
    // called there or when there is no main window (no user interface to
    // race with); else through WM_CORE_RUN. False, with the work never run,
    // when the window does not handle that message, or when timeoutMs pass
    // or `cancel` is signalled first (a copy still queued then does nothing).
    bool RunOnUiThread(const std::function<void()>& work, Win32::DWORD timeoutMs, Os::Event* cancel = nullptr);
    // The main window's handler of WM_CORE_RUN: runs the message's work
    // (once, unless its sender gave up); 1. Any other message: 0.
    static Win32::LRESULT HandleCoreMessage(Os::Message& message);
    // How long a worker waits for the user-interface thread to read its
    // state (as the version check waits for the other computer).
    static constexpr Win32::DWORD UiStateWaitMs = 10000;
    // Whether the OBS plug-in's viewer holds the viewer client now.
    int IsObsViewerActive();
    // Cancels the task, waits for its thread and resets it, so that the
    // thread is joined (Shutdown does this for every task the core holds:
    // the stress burst, the update check, the OBS server's). Null: nothing.
    static void EndTask(Platform::CAsyncTask* task);

    // ---- Link set-up ------------------------------------------------------------------
    // Under the link lock: null without a status callback; else (after the
    // cable firewall rule) a new cable channel, not started, with the
    // connection count of the machine settings and a peer time-out of 45 s.
    Base::SmartPtr<Transports::CCommunicationChannel> CreateCableChannel();
    // Waits until the cable firewall rule that Initialize set up on a thread
    // of its own is in the rule set (or has failed); at once when none is
    // being set up.
    void WaitForCableFirewallRule();
    // The rule "Halvern Share" for the cable network, made or updated in
    // place: true when the rule set holds it.
    static bool AddCableFirewallRule();

    // Network mode. Null or empty secret: ArgumentNullException "Argument
    // localSecret is NULL or empty". Under the link lock: null without a
    // status callback; else (after the network firewall rule) one secure
    // channel per IPv4 address of every adapter except Hyper-V and the
    // cable's own, in one multi-channel with an authentication server
    // (version 64) and the confirmation number's exchange
    // (LinkConfirmation.h) on it; not started.
    Base::SmartPtr<Transports::CMultiChannel> CreateSecureNetworkChannel(Base::String localSecret);
    // Releases the network channel (stopped outside the link lock), the
    // authentication server and the confirmation exchange; both secrets
    // become empty. 1.
    int CloseSecureNetworkChannel();
    // A fresh network channel for the code, started: its start result (0
    // when none was made). The expected remote code is empty afterwards.
    int ConnectSecureNetworkChannel(Base::String localSecret);
    // Null: ArgumentNullException "Argument remoteSecret is NULL". Kept, and
    // handed to the network channel: its result, 0 without one.
    int SetExpectedRemoteSecret(Base::String remoteSecret);
    // The rule "Halvern Share Wifi/Lan" (port 6550 from the subnets of the
    // adapters that get channels), made or updated in place; false when
    // there is no such subnet or the rule set refuses it.
    static bool AddNetworkFirewallRule();
    // The call channel of the process-wide core's sync engine (every remote
    // call of the application goes over it); null before RegisterServices.
    static Base::SmartPtr<Transports::CCommunicationChannel> GetCallChannel();
    // Whether that channel has its peer (no core lock).
    static bool IsConnected();
    // Stops that channel: its Stop result, 0 without one.
    static int Disconnect();
    // The machine's one-time set-up (run as root by "/oninstall"): the
    // machine settings key, and the TLS certificates "hvnshare" and, when
    // set, "HalvernCertificateName" in the machine certificate store. 1 when
    // all of them exist afterwards.
    static int SetUpMachine();

    // ---- Network pairing -------------------------------------------------------------------
    // The network path of the connection check, after WM_PEER_CONNECTED
    // with lParam 1 (user-interface thread). A computer registers its
    // services only once its own user confirmed the link: the users compare
    // the six digits both screens show (GetLinkConfirmationCode), which a
    // relay in the middle cannot make equal.
    enum class NetworkPeerCheck : int32_t {
        Proven = 0,           // both codes proven; the number is to be confirmed
        NoChannel = 1,        // no network channel to check
        NotResponding = 2,    // no run of five echoes
        VersionMismatch = 3,  // another protocol version, the link still up
        LinkGone = 4,         // the version check failed with the link
        Refused = 5,          // the other computer did not prove both codes
    };
    // An authentication client on the network channel: the other computer
    // answers, speaks version 64 and proves both codes (the reasons of a
    // refusal are logged, never a code); then the confirmation number's
    // exchange (as the TLS server it waits up to 30 s for the other
    // computer's part), whose failure ends the link and counts as Refused.
    // Registers nothing.
    NetworkPeerCheck CheckNetworkPeer();
    // The six digits of the network channel's session once its exchange
    // succeeded; null otherwise.
    Base::String GetLinkConfirmationCode();
    // The other computer's address on the network channel; empty when none.
    Base::String GetNetworkPeerAddress();
    // This computer's user saw the same number on the other computer:
    // RegisterServices with the network channel, and the cable channel
    // stops. 1 on success; 0 when the network channel is not connected (or
    // the registration fails).
    int ConfirmNetworkPeer();
    // The user did not confirm (Cancel, another number): logged, the
    // network channel closed (the other computer sees the link end), the
    // status callback rearmed and ConnectionChecked 0 again, so that a new
    // pairing is reported and checked. 1.
    int RefuseNetworkPeer();

    // ---- Remote calls ---------------------------------------------------------------------
    // Null channel: ArgumentNullException "Argument channel is NULL". 0 before
    // Initialize (nothing registered). Under the link lock: the channel goes
    // to the sync engine (after its start-up task, serving this computer's
    // files) and the migration engine, the screen server is initialised and
    // started on it, and the eight procedures are registered; 1.
    int RegisterServices(Base::SmartPtr<Transports::CCommunicationChannel> channel);
    // One call over the process-wide core's sync-engine channel. Null name:
    // ArgumentNullException "Argument FunctionName is NULL"; null input:
    // "Argument InputBuffer is NULL". 0 without a connected channel, when the
    // call failed or timed out, or (waiting) when the reply is empty; 1 at
    // once without waiting; 1 with output = the reply.
    static int MakeRemoteCall(const char16_t* functionName, Base::SmartPtr<Base::ByteArray> input,
                              Base::SmartPtr<Base::ByteArray>& output, int wait, Win32::DWORD timeout);
    // How a call that waits for the other computer runs (every waited
    // MakeRemoteCall of the process-wide core, and what the application
    // hands in, such as CheckNetworkPeer): the base runs it at once on the
    // calling thread. The application runs those of its user-interface
    // thread on a worker while its windows keep answering. Exceptions of
    // `call` reach the caller.
    virtual void RunWaitedCall(const std::function<void()>& call);
    // "TEST_Echo" with the next echo number (100 ms): true when it comes back.
    bool TestEcho();
    // How long every waited call below waits for the other computer's
    // answer: a peer that takes a call and never answers it (the link's
    // pings keep it up) fails the call then, as a refusal does.
    static constexpr Win32::DWORD RemoteCallWaitMs = 10000;
    // "UI_VersionCheck" (10 s): true when the other computer answers 64.
    static bool VersionCheck();
    // "UI_GetConnectionID" (10 s): the GUID with the larger Data1
    // (compared unsigned) becomes both computers' connection id, which
    // every later metrics event carries. False when the call fails, times
    // out or the reply is short (the id is kept).
    bool GetRemoteConnectionID();
    // "UI_RemoteCancel", not waited for; failures are ignored.
    static void RemoteCancel();
    // "UI_TransferInProgress" (10 s): the reply, 0 on any failure or time-out.
    static int TransferInProgress(int idle, unsigned flags);
    // "UI_AdjustSystemSettings" (10 s): the reply, 0 on any failure or time-out.
    static int AdjustRemoteSystemSettings(int adjust);
    // What "UI_AdjustSystemSettings" does here: adjust: WM_SYSCOMMAND
    // SC_MINIMIZE to the main window, then the settings adjuster's Adjust;
    // else its Restore, then SC_RESTORE. The result of Adjust or Restore.
    // One call at a time.
    int AdjustForRemoteControl(bool adjust);

    // ---- Hooks ---------------------------------------------------------------------------
    // 1 when "HVService" runs or starts; 0 when the service manager or the
    // service cannot be reached (never installs it).
    static int EnsureServiceRunning();
    // 1 only when "HVService" reported stopped.
    static int StopService();
    // The update settings: the version file under the update address
    // ("/v1/version.txt", or "/v1/<branch>/version.txt" for an
    // "UpdateBranch" of 1 to 49 letters and digits, lower-cased).
    static Base::SmartPtr<Platform::CUpdaterInfo> CreateUpdaterInfo();
    // "$XDG_DATA_HOME/HVNSHARE/Halvern Share/<name>.log" (native; the folder
    // made with mode 0700; "Sync" for a null or empty name); null without a
    // user profile or a data folder.
    static Base::String GetLogFilePath(const char16_t* name);
    // How long Shutdown lets queued metrics events go out before the
    // reporter stops.
    static constexpr Win32::DWORD ReporterFlushLimitMs = 5000;
    // The program RestartElevated starts (native path; empty: this program).
    static void SetRestartProgram(const std::string& nativePath);

    // True exactly when the command line is the program and "/cabledetect"
    // (any case).
    static bool IsCableDetectLaunch();
    static bool IsCableDetectArguments(Base::SmartPtr<Base::List<Base::String>> args);

    // ---- Members --------------------------------------------------------------------------
    Os::HWND get_MainWindow() const { return m_MainWindow.load(); }
    void set_MainWindow(Os::HWND window) { m_MainWindow.store(window); }

    Base::SmartPtr<Platform::COSVersion> get_OSVersion();
    Base::SmartPtr<AdvancedPlatform::CMetricsReporter> get_MetricsReporter();
    Base::SmartPtr<CApplicationSettings> get_ApplicationSettings();
    Base::SmartPtr<CGeneralSettingsStore> get_GeneralSettings();
    Base::SmartPtr<CGroupPolicySettings> get_GroupPolicy();
    Base::SmartPtr<CRemoteConnectSettings> get_RemoteConnectSettings();
    Base::SmartPtr<Platform::CCheckForUpdatesTask> get_UpdateTask();
    Base::SmartPtr<Transports::CChannelStatusCallback> get_StatusCallback();
    Base::SmartPtr<Transports::CCommunicationChannel> get_CableChannel();
    Base::SmartPtr<Transports::CMultiChannel> get_NetworkChannel();
    Base::SmartPtr<Transports::CBasicAuthenticationServer> get_AuthenticationServer();
    Base::SmartPtr<OrvelleLib::CMigrationEngine> get_MigrationEngine();
    Base::SmartPtr<RemoteDisplay::CSimpleRemoteServer> get_RemoteServer();
    Base::SmartPtr<RemoteDisplay::CSimpleRemoteClient> get_RemoteClient();
    // The viewer client of remote control (set by the tools page; closed by
    // Shutdown).
    void set_RemoteClient(Base::SmartPtr<RemoteDisplay::CSimpleRemoteClient> client);
    // The OBS plug-in server (set by the tools page when it first starts
    // one; Shutdown stops its task and keeps the object).
    Base::SmartPtr<CObsPluginServer> get_ObsServer();
    void set_ObsServer(Base::SmartPtr<CObsPluginServer> server);
    Base::SmartPtr<RemoteDisplay::CSystemSettingsAdjuster> get_SettingsAdjuster();
    int get_RemoteBusy() const { return m_RemoteBusy.load(); }
    uint32_t get_RemoteFlags() const { return m_RemoteFlags.load(); }
    // The connection id, read and replaced whole under the link lock.
    Win32::GUID get_ConnectionID();
    void set_ConnectionID(const Win32::GUID& id);
    // The clipboard the screen server exchanges with the viewer (the
    // application's own; null: no clipboard exchange). Set before
    // RegisterServices.
    Base::SmartPtr<RemoteDisplay::IClipboard> get_Clipboard();
    void set_Clipboard(Base::SmartPtr<RemoteDisplay::IClipboard> clipboard);
    Base::SmartPtr<CStressTesterBurstTask> get_StressBurstTask();

    // ---- Clipboard sharing of both computers ----------------------------------------
    // Clipboard sharing works only when both computers have it on. Each
    // tells the other its setting ("UI_ClipboardSharing"): when the remote
    // screen opens and when the setting changes during a session. The one
    // that has it on while the other has not says so
    // (OnPeerClipboardSharingOff), once per remote-screen session (from the
    // viewer's ExchangeClipboardSharing(true), or from the other computer's
    // announcement that it shows this screen).
    // This computer's setting as the exchange tells it (the general setting
    // "ClipboardIntegration" when RegisterServices ran; the options dialog
    // sets it on a change).
    void set_OwnClipboardSharing(bool on);
    // The other computer's setting as last heard: 1 on, 0 off, -1 unknown.
    int get_PeerClipboardSharing() const { return m_PeerClipboardSharing.load(); }
    // Tells the other computer this computer's setting and learns its one;
    // waits up to 10 s (an older peer does not know the procedure and never
    // answers). newSession: a remote-screen session begins here. 1 when the
    // other computer answered.
    int ExchangeClipboardSharing(bool newSession);
    // The same on a thread of its own, so that the user interface does not
    // wait; Shutdown waits for those threads. The exchanges go out one after
    // the other in the order they were asked for, each with the setting of
    // its moment, so that the other computer's last word is the last setting.
    void ExchangeClipboardSharingLater(bool newSession);
    // The clipboard file transfer of the screen server (copies of the viewing
    // computer's files; made by RegisterServices): cancelled when the other
    // computer stops showing this screen.
    Base::SmartPtr<RemoteDisplay::IClipboardFileTransfer> get_ScreenClipboardTransfer();
    // A clipboard file transfer over the sync engine (the screen server's
    // and the remote-screen window's): what its copies have to tell reaches
    // the user through the core in force (OnClipboardCopyError of
    // GetInstance). Null without a clipboard or an engine.
    static Base::SmartPtr<RemoteDisplay::IClipboardFileTransfer> MakeClipboardFileTransfer(
        Base::SmartPtr<RemoteDisplay::IClipboard> clipboard, Base::SmartPtr<OrvelleLib::CSyncEngine> engine);
    void set_ScreenClipboardTransfer(Base::SmartPtr<RemoteDisplay::IClipboardFileTransfer> transfer);
    // The progress of the screen server's copies of the viewing computer's
    // clipboard files (reset as each starts; completed when none runs): the
    // page this computer shows during the session draws it.
    Base::SmartPtr<Platform::CProgressReceiver> get_ScreenClipboardProgress() const { return m_ScreenClipboardProgress; }
    // The pairing codes held now (under the link lock; never logged).
    Base::String get_LocalSecret();
    Base::String get_ExpectedRemoteSecret();

    // Set to 1 by the wizard page base the first time it checks the other
    // computer after a connection; reset only by RefuseNetworkPeer.
    int ConnectionChecked;

protected:
    Base::SmartPtr<OrvelleLib::CSyncEngine> SyncEngineRef();

private:
    template <class T>
    Base::SmartPtr<T> Get(const Base::SmartPtr<T>& member) {
        std::lock_guard<std::mutex> guard(m_MembersLock);
        return member;
    }
    template <class T, class U>
    void Put(Base::SmartPtr<T>& member, U value) {
        Base::SmartPtr<T> old;
        {
            std::lock_guard<std::mutex> guard(m_MembersLock);
            old = member;
            member = value;
        }
        // `old` is released here, outside the lock.
    }

    // In the order of the run's description (the members go in reverse).
    std::atomic<int> m_Initialized;
    std::atomic<int32_t> m_EchoCounter;
    Base::SmartPtr<Platform::COSVersion> m_OSVersion;
    Base::SmartPtr<AdvancedPlatform::CMetricsReporter> m_MetricsReporter;
    Base::SmartPtr<CApplicationSettings> m_ApplicationSettings;
    Base::SmartPtr<CGeneralSettingsStore> m_GeneralSettings;
    Base::SmartPtr<CGroupPolicySettings> m_GroupPolicy;
    Base::SmartPtr<CRemoteConnectSettings> m_RemoteConnectSettings;
    Base::SmartPtr<Platform::CCheckForUpdatesTask> m_UpdateTask;
    Base::Lock m_LinkLock;
    Base::String m_LocalSecret;
    Base::String m_ExpectedRemoteSecret;
    Base::SmartPtr<Transports::CChannelStatusCallback> m_StatusCallback;
    Base::SmartPtr<Transports::CCommunicationChannel> m_CableChannel;
    Base::SmartPtr<Transports::CMultiChannel> m_NetworkChannel;
    Base::SmartPtr<Transports::CBasicAuthenticationServer> m_AuthenticationServer;
    Base::SmartPtr<Transports::CLinkConfirmation> m_LinkConfirmation;
    Base::SmartPtr<OrvelleLib::CSyncEngine> m_SyncEngine;
    Base::SmartPtr<OrvelleLib::CMigrationEngine> m_MigrationEngine;
    Base::SmartPtr<RemoteDisplay::CSimpleRemoteServer> m_RemoteServer;
    Base::SmartPtr<RemoteDisplay::CSimpleRemoteClient> m_RemoteClient;
    Base::SmartPtr<CObsPluginServer> m_ObsServer;
    Base::SmartPtr<RemoteDisplay::CSystemSettingsAdjuster> m_SettingsAdjuster;
    Base::SmartPtr<Platform::CFileTypeIconCache> m_IconCache;
    Base::SmartPtr<OrvelleLib::CFileTypeNameCache> m_NameCache;
    Base::SmartPtr<CStressTesterBurstTask> m_StressBurstTask;
    std::atomic<int> m_RemoteBusy;
    std::atomic<uint32_t> m_RemoteFlags;
    Win32::GUID m_ConnectionID;  // under the link lock
    std::atomic<Os::HWND> m_MainWindow;
    Base::SmartPtr<RemoteDisplay::IClipboard> m_Clipboard;
    std::mutex m_AdjustLock;              // one Adjust or Restore at a time
    std::atomic<int> m_SavedCompression;  // the call channel's switch before the first adjust
    std::mutex m_MembersLock;  // guards the copy and replacement of the pointers above
    // Initialize's cable firewall rule: nft runs several programs, which
    // would hold back the first window; only Initialize and Shutdown (the
    // user-interface thread) start and join it.
    std::thread m_FirewallThread;
    // The cable adapter's carrier (rtnetlink link events), watched from
    // Initialize to Shutdown: when an adapter of the cable goes down or away
    // while the cable channel has its peer, the link ends as a lost peer (the
    // status callback's 1326) at once instead of after the peer time-out.
    // The callback runs on the watcher's thread; the indexes of the cable's
    // adapters are kept under their own lock (an adapter that went away can
    // no longer be asked what it was).
    // The same events end the network link (network mode) at once when the
    // adapter that holds the link's own address goes away, or loses that
    // address (a carrier lost for a moment leaves both, and the link): the link's channel ends its connection, which reports
    // the lost peer, and calls made meanwhile fail at once instead of
    // waiting for the peer time-out. The IPv4 addresses of every adapter are
    // kept beside the cable's indexes, for the same reason.
    std::unique_ptr<Os::LinkEventThread> m_CableWatch;
    std::mutex m_CableAdaptersLock;
    std::set<uint32_t> m_CableAdapters;
    std::map<uint32_t, std::set<uint32_t>> m_AdapterAddresses;  // index -> addresses (network order)
    void StartCableWatch();
    void StopCableWatch();
    void OnLinkEvent(const Os::LinkEvent& event);
    // OnLinkEvent for the network link; `addresses` are those the event's
    // adapter held before it.
    void EndNetworkLinkOnLinkEvent(const Os::LinkEvent& event, const std::set<uint32_t>& addresses);

    Base::SmartPtr<Transports::CCommunicationChannel> CreateCableChannel(bool ruleOnThread);
    // What the other computer's setting means here (see Clipboard sharing).
    void ClipboardSharingOfPeer(int32_t theirs);
    void JoinClipboardSharingExchanges();

    Base::SmartPtr<RemoteDisplay::IClipboardFileTransfer> m_ScreenClipboardTransfer;
    const Base::SmartPtr<Platform::CProgressReceiver> m_ScreenClipboardProgress{new Platform::CProgressReceiver()};
    std::atomic<int> m_OwnClipboardSharing{0};
    std::atomic<int> m_PeerClipboardSharing{-1};
    std::atomic<bool> m_ClipboardOffSaid{false};
    int ExchangeClipboardSharingAs(bool newSession, bool own);
    std::mutex m_ExchangesLock;
    std::vector<std::thread> m_Exchanges;  // ExchangeClipboardSharingLater's
    uint64_t m_ExchangesAsked = 0;         // under m_ExchangesLock
    std::mutex m_ExchangeTurnLock;
    std::condition_variable m_ExchangeTurnChanged;
    uint64_t m_ExchangeTurn = 0;  // the next exchange to go out
};

}  // namespace HVSyncLib
