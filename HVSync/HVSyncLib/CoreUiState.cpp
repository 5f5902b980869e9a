/*
 * Holds the process-wide core that owns the settings, engines, remote display parts and channels
 * of a run. A plain core is stored before main and handed out through a locked slot; Initialize
 * fills it and Shutdown takes it apart in an order that ends tasks and threads before what they
 * use. Members are mostly published with Put and read with Get, so a caller holds its own
 * reference and can outlast a replacement. The connection ID and the two secrets are read under
 * m_LinkLock instead.
 */
#include "HVSyncLib/CoreUiState.h"

#include <sys/random.h>

#include <cerrno>
#include <cstring>

#include "Base/Exception.h"
#include "Base/Log.h"
#include "HVSyncLib/ObsPluginServer.h"
#include "HVSyncLib/OrvelleMetrics.h"
#include "OrvelleLib/FileSystems/FileTypeIconCacheEx.h"
#include "OrvelleLib/Sync/FolderSynchronizer.h"
#include "Platform/Util.h"
#include "RemoteDisplay/Model/FrameCounter.h"

using Base::SmartPtr;
using Base::String;

namespace HVSyncLib {

namespace {

// The process-wide core: a lock and the reference (the slot itself lives to
// process exit, so that late readers always find a valid lock).
struct CoreSlot {
    // Guards only the reference below, not the core's own state; it is held just long enough to
    // copy or swap the pointer.
    std::mutex lock;
    SmartPtr<CCoreUiState> core;
};

// Built on first use, so static initialisers in other sources can call it whatever order they run
// in; the language makes that first construction thread-safe.
CoreSlot& Slot() {
    static CoreSlot* slot = new CoreSlot();
    return *slot;
}

// Stores a plain core before main runs and releases it at exit.
struct ProcessCore {
    // This core is only constructed: its engines and channels stay empty until somebody calls
    // Initialize.
    ProcessCore() { CCoreUiState::SetInstance(new CCoreUiState()); }
    // Drops the slot's reference only. The core is destroyed here if nobody else still holds one,
    // and GetInstance returns null from then on.
    ~ProcessCore() { CCoreUiState::SetInstance(nullptr); }
} g_ProcessCore;

// A random (version 4) GUID; false when no random bytes could be drawn.
bool NewGuid(Win32::GUID& guid) {
    uint8_t bytes[16];
    size_t got = 0;
    // getrandom may deliver fewer bytes than asked for or be interrupted by a signal, so the loop
    // continues from what it already has; any other failure gives up with guid untouched.
    while (got < sizeof bytes) {
        ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        got += static_cast<size_t>(n);
    }
    // Keeps the low four bits and forces the high ones to 4: 0xAB becomes 0x4B. Byte 7 is the high
    // byte of Data3 because the GUID is laid out little-endian in memory.
    bytes[7] = static_cast<uint8_t>((bytes[7] & 0x0F) | 0x40);  // version 4 (Data3's high nibble)
    // The top two bits become binary 10, so 0xFF turns into 0xBF and 0x00 into 0x80.
    bytes[8] = static_cast<uint8_t>((bytes[8] & 0x3F) | 0x80);  // variant
    std::memcpy(&guid, bytes, sizeof guid);
    return true;
}

}  // namespace

// ---- The process-wide core ---------------------------------------------------------------------

SmartPtr<CCoreUiState> CCoreUiState::GetInstance() {
    std::lock_guard<std::mutex> guard(Slot().lock);
    return Slot().core;
}

void CCoreUiState::SetInstance(SmartPtr<CCoreUiState> core) {
    // Declared outside the locked block so that it is released after the guard. If this was the
    // last reference, the core's destructor joins threads, and one of them calling GetInstance
    // would otherwise wait for a lock held by the thread joining it.
    SmartPtr<CCoreUiState> old;
    {
        std::lock_guard<std::mutex> guard(Slot().lock);
        old = Slot().core;
        Slot().core = core;
    }
    // The previous core goes outside the lock.
}

// ---- Construction ------------------------------------------------------------------------------

CCoreUiState::CCoreUiState()
    : ConnectionChecked(0),
      m_Initialized(0),
      m_EchoCounter(0),
      m_LocalSecret(u""),
      m_ExpectedRemoteSecret(u""),
      m_RemoteBusy(0),
      m_RemoteFlags(0),
      m_ConnectionID{},
      m_MainWindow(0),
      m_SavedCompression(1) {}

// Repeats the thread-ending steps of Shutdown for a core that never got that far: destroying a
// std::thread that is still joinable would terminate the process.
CCoreUiState::~CCoreUiState() {
    WaitForCableFirewallRule();
    StopCableWatch();
    JoinClipboardSharingExchanges();
}

void CCoreUiState::JoinClipboardSharingExchanges() {
    // Each ends within its time-out, at once when the link is down.
    std::vector<std::thread> exchanges;
    {
        std::lock_guard<std::mutex> guard(m_ExchangesLock);
        // The list is emptied under the lock and joined without it, so an exchange that needs the
        // lock can still finish. A second call finds nothing to join, which lets Shutdown and the
        // destructor both come here.
        exchanges.swap(m_Exchanges);
    }
    for (std::thread& t : exchanges) t.join();
}

// ---- Life cycle --------------------------------------------------------------------------------

int CCoreUiState::LoadSettings() {
    // Both objects are replaced by new ones and published before they are loaded, so a getter on
    // another thread can briefly see them unloaded.
    SmartPtr<CGroupPolicySettings> policy = new CGroupPolicySettings();
    Put(m_GroupPolicy, policy);
    SmartPtr<CApplicationSettings> settings = new CApplicationSettings();
    Put(m_ApplicationSettings, settings);
    int policyLoaded = policy->Load();
    int settingsLoaded = settings->Load();
    // Both loads have run by now, so a failed policy load does not keep the application settings
    // from loading; the answer is 1 only if both succeeded.
    return policyLoaded && settingsLoaded ? 1 : 0;
}

int CCoreUiState::Initialize(int startChannel) {
    // A second call while initialized changes nothing and counts as success. The flag is set at
    // the very end, so after a return of 0 a new call starts over from the top.
    if (m_Initialized.load()) return 1;
    SmartPtr<Platform::COSVersion> os = new Platform::COSVersion();
    Put(m_OSVersion, os);
    if (!os->get_IsValid()) return 0;
    Win32::GUID id;
    // Without random bytes the start goes on and the ID keeps its former value, all zero in a new
    // core.
    if (NewGuid(id)) {
        Base::ScopeLock lock(&m_LinkLock);
        m_ConnectionID = id;
    }
    SmartPtr<AdvancedPlatform::CMetricsReporter> reporter = new AdvancedPlatform::CMetricsReporter();
    Put(m_MetricsReporter, reporter);
    COrvelleMetrics::InitializeMetricsReporter(reporter);
    EnsureServiceRunning();
    reporter->ReportEvent(1, String(u""));

    SmartPtr<CGeneralSettingsStore> general = new CGeneralSettingsStore();
    Put(m_GeneralSettings, general);
    general->Load();
    // The result is not used: settings that fail to load do not stop the start.
    LoadSettings();
    SmartPtr<CRemoteConnectSettings> remote = new CRemoteConnectSettings();
    Put(m_RemoteConnectSettings, remote);
    remote->Load();

    SmartPtr<OrvelleLib::CSyncEngine> engine = new OrvelleLib::CSyncEngine();
    // The resolver is set and the init task started before Put, so whoever fetches the engine
    // finds it prepared.
    engine->ConflictRes = OrvelleLib::ConflictAskResolver;
    if (!engine->InitTask->IsStarted()) engine->InitTask->Start(nullptr);
    Put(m_SyncEngine, engine);
    SmartPtr<OrvelleLib::CMigrationEngine> migration = new OrvelleLib::CMigrationEngine();
    migration->ConflictRes = OrvelleLib::ConflictAskResolver;
    migration->Initialized = 1;
    Put(m_MigrationEngine, migration);

    Put(m_UpdateTask, SmartPtr<Platform::CCheckForUpdatesTask>(new Platform::CCheckForUpdatesTask(CreateUpdaterInfo())));
    Put(m_IconCache, SmartPtr<Platform::CFileTypeIconCache>(new OrvelleLib::CFileTypeIconCacheEx()));
    Put(m_NameCache, SmartPtr<OrvelleLib::CFileTypeNameCache>(new OrvelleLib::CFileTypeNameCache()));
    Put(m_StressBurstTask, SmartPtr<CStressTesterBurstTask>(new CStressTesterBurstTask()));

    SmartPtr<RemoteDisplay::CRemoteDisplayGlobalConfig> config = RemoteDisplay::CRemoteDisplayGlobalConfig::GetInstance();
    config->MouseMoveIntervalMs = 3;
    config->FrameWaitTimeoutMs = 1;
    config->PollingThreadCount = 12;
    config->MaxStoredChangeSets = 10;
    config->InputQueueIndex = 1;
    config->AudioQueueIndex = 2;
    config->DiffEnabled = 0;

    Put(m_RemoteServer, SmartPtr<RemoteDisplay::CSimpleRemoteServer>(new RemoteDisplay::CSimpleRemoteServer()));
    // Of the visual settings, only showing window contents while dragging.
    Put(m_SettingsAdjuster, SmartPtr<RemoteDisplay::CSystemSettingsAdjuster>(new RemoteDisplay::CSystemSettingsAdjuster(
                                RemoteDisplay::CSystemSettingsAdjuster::AdjustFullWindowDrag)));
    Put(m_StatusCallback, CreateChannelStatusCallback());
    SmartPtr<Transports::CCommunicationChannel> cable = CreateCableChannel(true);
    Put(m_CableChannel, cable);
    if (!cable) return 0;
    StartCableWatch();
    // With startChannel 0 the channel exists and is watched but not started, and Initialize still
    // succeeds.
    if (startChannel) cable->Start();
    m_Initialized.store(1);
    return 1;
}

// Accepts null, so members that were never created need no check. The order matters: cancel first,
// or the wait lasts as long as the task's normal run; reset last, once the run is over.
void CCoreUiState::EndTask(Platform::CAsyncTask* task) {
    if (!task) return;
    task->Cancel();
    int ignored = 0;
    task->Wait(&ignored);
    // The run forgotten: its thread, ended, is joined here.
    task->Reset();
}

int CCoreUiState::Shutdown() {
    WaitForCableFirewallRule();  // also after an Initialize that failed later
    if (!m_Initialized.load()) return 1;
    // This local reference serves to the end of the function, because the reporter is flushed and
    // stopped last.
    SmartPtr<AdvancedPlatform::CMetricsReporter> reporter = Get(m_MetricsReporter);
    if (reporter) reporter->ReportEvent(3, String(u""));
    // A burst still going ends before the link it loads goes; the update
    // check's thread is joined as well, so no thread of the run outlives it.
    EndTask(Get(m_StressBurstTask).Get());
    // The temporary reference from Get lives until the call returns, so the raw pointer stays
    // valid throughout EndTask.
    EndTask(Get(m_UpdateTask).Get());
    // Only the sync engine's shutdown can change this; the other steps do not affect the returned
    // value.
    int result = 1;
    if (SmartPtr<OrvelleLib::CSyncEngine> engine = Get(m_SyncEngine)) {
        result = engine->Shutdown();
        Put(m_SyncEngine, nullptr);
    }
    if (SmartPtr<OrvelleLib::CMigrationEngine> migration = Get(m_MigrationEngine)) {
        migration->Initialized = 0;
        Put(m_MigrationEngine, nullptr);
    }
    // The plug-in server's task ends before the viewer it feeds from goes;
    // the server object stays.
    if (SmartPtr<CObsPluginServer> obs = Get(m_ObsServer)) {
        EndTask(obs->get_Task().Get());
        obs->set_PollingStarted(0);
    }
    // The client is closed but stays in its member, unlike the server below, which is also
    // released.
    if (SmartPtr<RemoteDisplay::CSimpleRemoteClient> client = Get(m_RemoteClient)) client->Close();
    if (SmartPtr<RemoteDisplay::CSimpleRemoteServer> server = Get(m_RemoteServer)) {
        server->Shutdown();
        Put(m_RemoteServer, nullptr);
    }
    // No carrier event reports a loss from here on.
    StopCableWatch();
    // Released outside the link lock: a channel's end waits for its
    // dispatcher threads, and a handler there may be waiting for that lock.
    Put(m_StatusCallback, nullptr);
    Put(m_CableChannel, nullptr);
    if (Get(m_NetworkChannel)) CloseSecureNetworkChannel();
    // Comes after both channels have been let go, so that exchanges still waiting on the link can
    // end early instead of running to their time-out.
    JoinClipboardSharingExchanges();
    Put(m_ScreenClipboardTransfer, nullptr);
    if (SmartPtr<CGeneralSettingsStore> general = Get(m_GeneralSettings)) general->Save();
    if (reporter) {
        // Event 3 and what came before it are sent before the reporter stops
        // (a server that does not answer delays the end by the limit only).
        reporter->Flush(ReporterFlushLimitMs);
        reporter->Uninitialize();
    }
    // Cleared last: IsInitialized still answers 1 during the steps above. Afterwards another
    // Shutdown returns 1 early, and Initialize may build everything anew.
    m_Initialized.store(0);
    return result;
}

// ---- Getters -----------------------------------------------------------------------------------

int CCoreUiState::IsInitialized() { return m_Initialized.load(); }
// Null after Shutdown, as for the other members it clears, so callers must check the reference
// they get.
SmartPtr<OrvelleLib::CSyncEngine> CCoreUiState::GetSyncEngine() { return Get(m_SyncEngine); }
SmartPtr<OrvelleLib::CSyncEngine> CCoreUiState::SyncEngineRef() { return Get(m_SyncEngine); }
SmartPtr<Platform::CFileTypeIconCache> CCoreUiState::GetFileTypeIconCache() { return Get(m_IconCache); }
SmartPtr<OrvelleLib::CFileTypeNameCache> CCoreUiState::GetFileTypeNameCache() { return Get(m_NameCache); }
// Fixed answers: this core reports no windows, and the two remote notifications below are ignored.
int CCoreUiState::HasExplorerWindow() { return 0; }
int CCoreUiState::HasRemoteViewWindow() { return 0; }
void CCoreUiState::OnRemoteCancel() {}
void CCoreUiState::OnRemoteTransferStateChanged(int, unsigned, unsigned) {}

SmartPtr<Platform::COSVersion> CCoreUiState::get_OSVersion() { return Get(m_OSVersion); }
SmartPtr<AdvancedPlatform::CMetricsReporter> CCoreUiState::get_MetricsReporter() { return Get(m_MetricsReporter); }
SmartPtr<CApplicationSettings> CCoreUiState::get_ApplicationSettings() { return Get(m_ApplicationSettings); }
SmartPtr<CGeneralSettingsStore> CCoreUiState::get_GeneralSettings() { return Get(m_GeneralSettings); }
SmartPtr<CGroupPolicySettings> CCoreUiState::get_GroupPolicy() { return Get(m_GroupPolicy); }
SmartPtr<CRemoteConnectSettings> CCoreUiState::get_RemoteConnectSettings() { return Get(m_RemoteConnectSettings); }
SmartPtr<Platform::CCheckForUpdatesTask> CCoreUiState::get_UpdateTask() { return Get(m_UpdateTask); }
SmartPtr<Transports::CChannelStatusCallback> CCoreUiState::get_StatusCallback() { return Get(m_StatusCallback); }
SmartPtr<Transports::CCommunicationChannel> CCoreUiState::get_CableChannel() { return Get(m_CableChannel); }
SmartPtr<Transports::CMultiChannel> CCoreUiState::get_NetworkChannel() { return Get(m_NetworkChannel); }
SmartPtr<Transports::CBasicAuthenticationServer> CCoreUiState::get_AuthenticationServer() {
    return Get(m_AuthenticationServer);
}
SmartPtr<OrvelleLib::CMigrationEngine> CCoreUiState::get_MigrationEngine() { return Get(m_MigrationEngine); }
SmartPtr<RemoteDisplay::CSimpleRemoteServer> CCoreUiState::get_RemoteServer() { return Get(m_RemoteServer); }
SmartPtr<RemoteDisplay::CSimpleRemoteClient> CCoreUiState::get_RemoteClient() { return Get(m_RemoteClient); }
// The client, the plug-in server and the clipboard come from outside through setters; Initialize
// creates none of them. Shutdown acts on whichever client and plug-in server are stored at that
// moment.
void CCoreUiState::set_RemoteClient(SmartPtr<RemoteDisplay::CSimpleRemoteClient> client) { Put(m_RemoteClient, client); }
SmartPtr<CObsPluginServer> CCoreUiState::get_ObsServer() { return Get(m_ObsServer); }
void CCoreUiState::set_ObsServer(SmartPtr<CObsPluginServer> server) { Put(m_ObsServer, server); }
SmartPtr<RemoteDisplay::CSystemSettingsAdjuster> CCoreUiState::get_SettingsAdjuster() { return Get(m_SettingsAdjuster); }

Win32::GUID CCoreUiState::get_ConnectionID() {
    // A GUID is 16 bytes, so without the lock a reader could see half of an old ID and half of a
    // new one.
    Base::ScopeLock lock(&m_LinkLock);
    return m_ConnectionID;
}

void CCoreUiState::set_ConnectionID(const Win32::GUID& id) {
    Base::ScopeLock lock(&m_LinkLock);
    m_ConnectionID = id;
}

SmartPtr<RemoteDisplay::IClipboard> CCoreUiState::get_Clipboard() { return Get(m_Clipboard); }
void CCoreUiState::set_Clipboard(SmartPtr<RemoteDisplay::IClipboard> clipboard) { Put(m_Clipboard, clipboard); }
SmartPtr<CStressTesterBurstTask> CCoreUiState::get_StressBurstTask() { return Get(m_StressBurstTask); }

String CCoreUiState::get_LocalSecret() {
    Base::ScopeLock lock(&m_LinkLock);
    // The returned String is built while the lock is still held, since another thread may replace
    // the secret once it is released.
    return String(m_LocalSecret.View());
}

String CCoreUiState::get_ExpectedRemoteSecret() {
    Base::ScopeLock lock(&m_LinkLock);
    return String(m_ExpectedRemoteSecret.View());
}

// ---- Command line ------------------------------------------------------------------------------

bool CCoreUiState::IsCableDetectArguments(SmartPtr<Base::List<String>> args) {
    // Exactly two entries are needed, the program and the switch: a program name alone fails, and
    // so does "/cabledetect" followed by a third argument.
    if (!args || args->get_Count() != 2) return false;
    String second = args->get_Item(1);
    if (second.IsNull()) return false;
    // Case is ignored, so "/CableDetect" matches too, but the whole argument must be equal.
    return second.CompareNoCase(u"/cabledetect") == 0;
}

bool CCoreUiState::IsCableDetectLaunch() { return IsCableDetectArguments(Platform::CUtil::GetCommandLineArgs()); }

}  // namespace HVSyncLib
