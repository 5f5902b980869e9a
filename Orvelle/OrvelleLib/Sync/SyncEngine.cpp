/*
 * Runs the long jobs of the sync engine as background tasks (set-up, a synchronisation or
 * connection test, and file operations) and holds the link and the sync items they work on.
 * CInitAsyncTask must succeed first: UseTransport, AddSyncItem and a sync run do nothing useful
 * until it has stored 1 in Initialized. UseTransport then supplies the channel with the local and
 * remote systems, and a sync run turns the enabled items into folder pairs for a
 * CFolderSynchronizer. The engine's lock guards the swapping of the link's objects. Shutdown ends
 * the working tasks before it takes the link apart.
 */
#include "OrvelleLib/Sync/SyncEngine.h"

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

#include "AdvancedPlatform/SleepPreventer.h"
#include "Base/ByteArray.h"
#include "Base/Exception.h"
#include "Base/Log.h"
#include "OrvelleLib/FileSystems/TemporaryCopyRecord.h"
#include "OrvelleLib/Sync/SyncItemUiNode.h"
#include "Platform/Platform.h"
#include "Platform/Progress.h"
#include "Platform/Util.h"
#include "TransportsEx/Engine/CallbackParams.h"
#include "UIBase/ContainerUiNode.h"

namespace OrvelleLib {

using Base::SmartPtr;
using Base::String;

namespace {

// Lets a task constructor refuse a null engine within its initialiser list, so no task is ever
// built that would meet the null only later, on its own thread.
CSyncEngine* CheckedEngine(CSyncEngine* engine) {
    if (!engine) HV_THROW(new Base::ArgumentNullException(u"Argument pEngine is NULL"));
    return engine;
}

// A String can be null as well as empty, so null is ruled out before the length is asked for.
bool IsEmpty(const String& s) { return s.IsNull() || s.get_Length() == 0; }

constexpr uint32_t kTestBlockSize = 1048576;

}  // namespace

String SyncEngineString(uint16_t id) { return FileOperationString(id); }

// ---- CInitAsyncTask ----------------------------------------------------------------------

CSyncEngine::CInitAsyncTask::CInitAsyncTask(CSyncEngine* engine) : Engine(engine) {}
CSyncEngine::CInitAsyncTask::~CInitAsyncTask() = default;

// The order matters: BuildUiTree reads the list that CreateDefaultSyncItems makes. A step that
// returns 0 ends the set-up with Initialized not set.
int CSyncEngine::CInitAsyncTask::Run() {
    if (!Platform::CPlatform::Initialize()) return 0;
    // The temporary copies a killed run of the program left go first.
    CTemporaryCopyRecord::RemoveLeftOvers();
    if (!Engine->CreateDefaultSyncItems()) return 0;
    if (!Engine->BuildUiTree()) return 0;
    // Last: publishes the items and the tree to the thread that reads 1.
    Engine->Initialized.store(1, std::memory_order_release);
    return 1;
}

// ---- CSynchronizeAsyncTask ------------------------------------------------------------------

CSyncEngine::CSynchronizeAsyncTask::CSynchronizeAsyncTask(CSyncEngine* pEngine)
    : Engine(CheckedEngine(pEngine)), Message(u"") {}
CSyncEngine::CSynchronizeAsyncTask::~CSynchronizeAsyncTask() = default;

int CSyncEngine::CSynchronizeAsyncTask::Start(Platform::IProgress* progress) {
    // Refused before m_ProgressRef is touched, so a second Start cannot take the progress display
    // away from the run in progress.
    if (IsRunning()) return 0;
    m_ProgressRef = progress;
    return CAsyncTask::Start(progress);
}

// ConnectionTest goes back to 0 here, so a caller who wants the test must ask for it again after
// each reset.
void CSyncEngine::CSynchronizeAsyncTask::OnReset() {
    Report = nullptr;
    // 1 is not a named SyncResult; the enum's fixed int32_t base makes the cast well defined. Run
    // stores further unnamed values: 0 at its start or after an exception that is not an I/O one,
    // 2 when the engine is not initialised, 3 when there is no usable link. The named values start
    // at 4.
    Result = static_cast<SyncResult>(1);
    Message = String(u"");
    ConnectionTest = 0;
}

int CSyncEngine::CSynchronizeAsyncTask::Run() {
    AdvancedPlatform::CSleepPreventer awake;
    Result = static_cast<SyncResult>(0);
    if (!Engine->Initialized) {
        Result = static_cast<SyncResult>(2);
        return 0;
    }
    // The run keeps the link's objects for itself, so that a UseTransport or
    // Shutdown meanwhile cannot destroy them under it.
    SmartPtr<Transports::CCommunicationChannel> channel;
    SmartPtr<CLocalSystem> local;
    SmartPtr<CRemoteSystem> remote;
    {
        // One lock around the three reads makes them a matching set, since UseTransport replaces
        // all three under the engine's lock.
        Base::ScopeLock lock(Engine->get_Lock());
        channel = Engine->Channel;
        local = Engine->LocalSystem;
        remote = Engine->RemoteSystem;
    }
    if (!channel || channel->GetStatus() != 1 || !local || !remote) {
        Result = static_cast<SyncResult>(3);
        return 0;
    }
    Platform::IProgress* progress = m_ProgressRef.Get();
    try {
        // The test's own return value is dropped: Run gives 1 even after a cancelled or failed
        // test, and the outcome is in Result.
        if (ConnectionTest) {
            m_RunChannel = channel;
            PerformConnectionTest();
            m_RunChannel = nullptr;
            return 1;
        }
        return RunSynchronization(progress);
    } catch (Base::IOException* e) {
        // Exceptions are thrown as pointers to heap objects, so the handler that ends one has to
        // delete it. An I/O failure is reported as a lost connection (8), anything else as 0. Both
        // handlers clear m_RunChannel, because the throw may have skipped the line after the test
        // that does so.
        delete e;
        m_RunChannel = nullptr;
        Result = SyncResultConnectionFailed;
        return 0;
    } catch (Base::Exception* e) {
        delete e;
        m_RunChannel = nullptr;
        Result = static_cast<SyncResult>(0);
        return 0;
    }
}

int CSyncEngine::CSynchronizeAsyncTask::RunSynchronization(Platform::IProgress* progress) {
    SmartPtr<CLocalSystem> local = Engine->LocalSystem;
    SmartPtr<CRemoteSystem> remote = Engine->RemoteSystem;
    if (!local || !remote) {
        Result = static_cast<SyncResult>(3);
        return 0;
    }
    SmartPtr<CFolderSynchronizer> synchronizer = new CFolderSynchronizer();
    synchronizer->Direction = Engine->SyncDir;
    synchronizer->Resolution = Engine->ConflictRes;
    synchronizer->Resolver = Engine->ConflictResolver;
    SmartPtr<IFileSystem> left = local->get_FileSystem();
    SmartPtr<IFileSystem> right = remote->get_FileSystem();

    // Items whose folder expands to nothing on either side: recorded as
    // failed transfers once the run's log exists.
    struct Unexpanded {
        String local, remote;
    };
    std::vector<Unexpanded> unexpanded;
    for (int i = 0; Engine->SyncItems && i < Engine->SyncItems->get_Count(); ++i) {
        if (IsCanceled()) {
            Result = SyncResultCanceled;
            return 0;
        }
        SmartPtr<CSyncItem> item = Engine->SyncItems->get_Item(i);
        if (!item || !item->get_Enabled()) continue;
        const String localPath = left->ExpandEnvironmentVariables(item->get_LocalDir());
        const String remotePath = right->ExpandEnvironmentVariables(item->get_RemoteDir());
        if (IsEmpty(localPath) || IsEmpty(remotePath)) {
            // The log shows the most telling name at hand for each side: the expanded path, else
            // the folder as configured, else the item's name. If "%CSIDL_MYMUSIC%" expands to
            // nothing on the remote side only, the entry pairs the real local path with the text
            // "%CSIDL_MYMUSIC%".
            const String shownLocal = IsEmpty(localPath) ? item->get_LocalDir() : localPath;
            const String shownRemote = IsEmpty(remotePath) ? item->get_RemoteDir() : remotePath;
            unexpanded.push_back({IsEmpty(shownLocal) ? item->get_Name() : shownLocal,
                                  IsEmpty(shownRemote) ? item->get_Name() : shownRemote});
            continue;
        }
        SmartPtr<CFolder> leftFolder = new CFolder(localPath, left.Get());
        SmartPtr<CFolder> rightFolder = new CFolder(remotePath, right.Get());
        // Both sides get the same exclusions. A subfolder left out on one side only could look
        // one-sided, and one-sided entries are copied.
        leftFolder->ExcludedSubFolders = item->get_ExcludedSubfolders();
        rightFolder->ExcludedSubFolders = item->get_ExcludedSubfolders();
        synchronizer->AddFolderPair(new CFolderPair(leftFolder, rightFolder));
    }
    // The task itself is passed as the cancel interface, so cancelling the task stops the
    // synchronizer's walk.
    Result = synchronizer->SynchronizeFolders(progress, this, left.Get(), right.Get());
    Message = synchronizer->DiskSpaceMessage;
    if (synchronizer->SyncLog) {
        // Added before HasFailures is asked, so a single item without a folder turns a result of 9
        // into 10. Other results, such as 7 for a cancelled run, stay as they are.
        for (const Unexpanded& u : unexpanded)
            synchronizer->SyncLog->AddTransfer(0, 1, u.local, 0, u.remote, Win32::ERROR_PATH_NOT_FOUND, 0);
        if (Result == SyncResultCompleted && synchronizer->SyncLog->HasFailures())
            Result = SyncResultCompletedWithFailures;
        if (progress) progress->SetText(SyncEngineString(30006));
        const String path = Engine->LogFilePath;
        // Finish gets null, not an empty string, when no log path is set; the report is taken from
        // it in either case.
        Report = synchronizer->SyncLog->Finish(IsEmpty(path) ? nullptr : path.c_str());
    }
    // Only 9 and 10 count as success for the task, so a run with failed transfers still returns 1,
    // while 4, 5, 7 and 8 return 0.
    return Result >= SyncResultCompleted ? 1 : 0;
}

// Sends random blocks to the other side's echo call, round after round, until the user cancels or
// a reply is wrong. There is no successful end: cancelling gives 7, and any bad reply leaves the
// loop and gives 8.
int CSyncEngine::CSynchronizeAsyncTask::PerformConnectionTest() {
    SmartPtr<Transports::CCommunicationChannel> channel = m_RunChannel ? m_RunChannel : Engine->Channel;
    Platform::IProgress* progress = m_ProgressRef.Get();
    std::vector<unsigned char> block(kTestBlockSize);
    std::srand(static_cast<unsigned>(std::time(nullptr)));
    Base::g_Log.Write(Base::CLog::LevelInformation, u"PerformConnectionTest - starting");
    for (int n = 0;; ++n) {
        if (progress) progress->SetText(String::Format(u"Test %d", n));
        if (IsCanceled()) {
            Result = SyncResultCanceled;
            Base::g_Log.Write(Base::CLog::LevelInformation, u"PerformConnectionTest - canceled");
            return 0;
        }
        // New bytes each round, so that a late or repeated reply to an earlier block does not pass
        // for the current one.
        for (auto& b : block) b = static_cast<unsigned char>(std::rand() & 0xFF);
        Transports::CCallbackParams params(new Base::ByteArray(block.data(), block.size()), new Base::ByteArray(uint64_t{0}));
        const int sent = channel ? channel->SendRPC(u"TEST_Echo", params, 10000) : 0;
        // The log counts rounds from 1 while the progress text counts from 0: a failure during
        // "Test 0" is logged as (1).
        const int m = n + 1;
        if (!sent || !params.m_Output || params.m_Output->get_Length() == 0) {
            Base::g_Log.Write(Base::CLog::LevelInformation, u"PerformConnectionTest(%d) - test RPC failed", m);
            break;
        }
        // Must come before the comparison, which reads kTestBlockSize bytes from the reply and
        // would run past the end of a shorter one.
        if (params.m_Output->get_Length() != kTestBlockSize) {
            Base::g_Log.Write(Base::CLog::LevelInformation, u"PerformConnectionTest(%d) - bad bytes received (%d)", m,
                              static_cast<int>(params.m_Output->get_Length()));
            break;
        }
        if (std::memcmp(params.m_Output->get_Data(), block.data(), kTestBlockSize) != 0) {
            Base::g_Log.Write(Base::CLog::LevelInformation, u"PerformConnectionTest(%d) - bytes don't match", m);
            break;
        }
    }
    Base::g_Log.Write(Base::CLog::LevelInformation, u"PerformConnectionTest - finished");
    Result = SyncResultConnectionFailed;
    return 1;
}

// ---- CFileOperationTask ----------------------------------------------------------------------

CSyncEngine::CFileOperationTask::CFileOperationTask(CSyncEngine* pEngine)
    : Engine(CheckedEngine(pEngine)), Operations(new Base::List<SmartPtr<CFileOperation>>()) {}
CSyncEngine::CFileOperationTask::~CFileOperationTask() = default;

int CSyncEngine::CFileOperationTask::Start(Platform::IProgress* progress) {
    if (IsRunning()) return 0;
    m_ProgressRef = progress;
    return CAsyncTask::Start(progress);
}

int CSyncEngine::CFileOperationTask::Run() {
    AdvancedPlatform::CSleepPreventer awake;
    SmartPtr<CFileOperationsProcessor> processor = new CFileOperationsProcessor();
    SmartPtr<Base::List<SmartPtr<CFileOperation>>> operations = Operations;
    if (operations) {
        // The whole list is checked before anything is added or executed, so one null entry means
        // that none of the operations is carried out.
        for (int i = 0; i < operations->get_Count(); ++i)
            if (!operations->get_Item(i)) return 0;
        for (int i = 0; i < operations->get_Count(); ++i) processor->Add(operations->get_Item(i));
    }
    return processor->Execute(m_ProgressRef.Get(), this, ErrorHandler.Get());
}

// ---- CSyncEngine ---------------------------------------------------------------------------

CSyncEngine::CSyncEngine(std::shared_ptr<const Os::Fs::DriveMap> drives)
    : LogFilePath(u""), m_Drives(std::move(drives)) {
    InitTask = new CInitAsyncTask(this);
    SynchronizeTask = new CSynchronizeAsyncTask(this);
    // Two tasks of the same class, so that a clipboard operation and another file operation each
    // have their own list, progress and cancel state.
    FileOperationTask = new CFileOperationTask(this);
    ClipboardTask = new CFileOperationTask(this);
}

// Blocks until the tasks have ended. Stopping the channel and unregistering the server are left to
// Shutdown.
CSyncEngine::~CSyncEngine() {
    // The tasks point back at the engine: none may outlive it running.
    for (Platform::CAsyncTask* task : {static_cast<Platform::CAsyncTask*>(SynchronizeTask.Get()),
                                       static_cast<Platform::CAsyncTask*>(FileOperationTask.Get()),
                                       static_cast<Platform::CAsyncTask*>(ClipboardTask.Get()),
                                       static_cast<Platform::CAsyncTask*>(InitTask.Get())})
        if (task) task->CancelAndWait();
}

int CSyncEngine::Shutdown() {
    // Nothing may write while the incomplete files are deleted.
    SmartPtr<CSynchronizeAsyncTask> sync;
    SmartPtr<CFileOperationTask> explorer, clipboard;
    {
        // The tasks are only copied under the lock and waited for outside it. A sync run takes the
        // engine's lock itself, so waiting while holding it could block both threads for good.
        Base::ScopeLock lock(&m_Lock);
        sync = SynchronizeTask;
        explorer = FileOperationTask;
        clipboard = ClipboardTask;
    }
    if (sync) sync->CancelAndWait();
    if (explorer) explorer->CancelAndWait();
    if (clipboard) clipboard->CancelAndWait();
    SmartPtr<Transports::CCommunicationChannel> channel;
    {
        // The incomplete files are deleted through LocalSystem, so that comes before the pointer
        // is dropped. The server's callbacks are removed while the channel still runs; the channel
        // is stopped last, outside the lock.
        Base::ScopeLock lock(&m_Lock);
        if (LocalSystem) LocalSystem->get_LocalFileSystem()->DeleteIncompleteFiles();
        if (RemoteSystemServer) {
            if (RemoteSystemServer->get_Registered()) RemoteSystemServer->UnregisterCallbacks();
            RemoteSystemServer = nullptr;
        }
        RemoteSystem = nullptr;
        LocalSystem = nullptr;
        channel = Channel;
        Channel = nullptr;
    }
    if (channel) channel->Stop();
    int result = 0;
    // The later set-up steps return 1 in every case, so a result of 0 means the platform was not
    // initialised and there is nothing to uninitialise.
    InitTask->Wait(&result);
    if (!result) return 0;
    Platform::CPlatform::Uninitialize();
    Initialized = 0;
    return 1;
}

// Returns 0 before the set-up is done, even for a null transport, which is an exception only
// afterwards. With serve 0 the server member is left as it is.
int CSyncEngine::UseTransport(SmartPtr<Transports::CCommunicationChannel> transport, int serve) {
    Base::ScopeLock lock(&m_Lock);
    if (!Initialized) return 0;
    if (!transport) HV_THROW(new Base::ArgumentNullException(u"Argument transport is NULL"));
    Channel = transport;
    LocalSystem = m_Drives ? new CLocalSystem(m_Drives) : new CLocalSystem();
    RemoteSystem = new CRemoteSystem(transport);
    if (serve) {
        // Another owner (the migration engine) may keep the previous holder:
        // its later release must not remove what the new server registers.
        if (RemoteSystemServer && RemoteSystemServer->get_Registered()) RemoteSystemServer->UnregisterCallbacks();
        SmartPtr<CRemoteFileSystemServer::CServingState> state;
        // The server is given the same drive map as LocalSystem, so the other computer sees the
        // same drives as a local run.
        if (m_Drives) state = new CRemoteFileSystemServer::CServingState(new CLocalFileSystem(m_Drives));
        RemoteSystemServer = new CRemoteSystemServer(transport, state);
        if (!RemoteSystemServer->get_Registered()) RemoteSystemServer->RegisterCallbacks();
    }
    return 1;
}

int CSyncEngine::CreateDefaultSyncItems() {
    struct Row {
        int stringId;
        const char16_t* token;
        int iconId;
    };
    // The order of the rows, not of their ids, becomes the order of the list and so of the
    // selection tree.
    static const Row kRows[] = {
        {30007, u"%CSIDL_MYDOCUMENTS%", 22}, {30008, u"%CSIDL_MYPICTURES%", 23}, {30011, u"%CSIDL_MYMUSIC%", 24},
        {30009, u"%CSIDL_MYVIDEO%", 25},     {30016, u"%CSIDL_DESKTOP%", 28},    {30010, u"%CSIDL_FAVORITES%", 26},
    };
    // Compared with the rows above, the pictures, music and videos folders have items of their
    // own; leaving them out of the documents item keeps them from being handled twice.
    static const char16_t* const kDocumentsExcluded[] = {
        u"My Pictures",    u"My Music",         u"My Videos",         u"EA Games",
        u"Electronic Arts", u"StarCraft II",    u"My Saved Games",    u"My Games",
        u"Saved Games",    u"My Received Files", u"My Virtual Machines", u"My Shapes",
    };
    SyncEngineString(30007);  // registers the texts the items load
    SmartPtr<Base::List<SmartPtr<CSyncItem>>> items = new Base::List<SmartPtr<CSyncItem>>();
    SyncItems = items;
    SmartPtr<Platform::CPlatform> platform = Platform::CPlatform::GetInstance();
    SmartPtr<Platform::CIconCache> icons = platform ? platform->get_IconCache() : nullptr;
    for (const Row& row : kRows) {
        // The same token serves as local and remote folder. Each file system expands it for
        // itself, so one item can pair C:\Users\A\Documents here with D:\Docs there.
        SmartPtr<CSyncItem> item = new CSyncItem(row.stringId, row.token, row.token, 0);
        SmartPtr<Platform::CIcon> icon;
        if (icons && icons->ContainsKey(row.iconId)) icon = icons->get_Item(row.iconId);
        item->set_Icon(icon);
        if (row.stringId == 30007) {
            SmartPtr<Base::List<String>> excluded = new Base::List<String>();
            for (const char16_t* name : kDocumentsExcluded) excluded->Add(String(name));
            item->set_ExcludedSubfolders(excluded);
        }
        // The default items start disabled, and a run skips disabled items, so nothing is
        // synchronised until an item is enabled.
        item->set_Enabled(0);
        items->Add(item);
    }
    return 1;
}

// A null item throws even before the set-up; a valid one is then dropped silently. The tree is not
// touched, so an added item shows only after the next BuildUiTree.
void CSyncEngine::AddSyncItem(SmartPtr<CSyncItem> item) {
    if (!item) HV_THROW(new Base::ArgumentNullException(u"Argument item is NULL"));
    if (!Initialized || !SyncItems) return;
    ItemsChanged = 1;
    SyncItems->Add(item);
}

int CSyncEngine::BuildUiTree() {
    SmartPtr<UIBase::CContainerUiNode> root = new UIBase::CContainerUiNode();
    UiRoot = root;
    // The children in list order: the selection tree shows them as they are
    // linked, so an added item (appended to the list) shows last.
    for (int i = SyncItems ? SyncItems->get_Count() - 1 : -1; i >= 0; --i) {
        SmartPtr<CSyncItemUiNode> node = new CSyncItemUiNode(SyncItems->get_Item(i));
        node->SetParentLink(root.Get());
        // The old first child has to be read before the root's link is replaced; the other way
        // round the node would become its own sibling.
        node->SetNextSiblingLink(root->get_FirstChildNode());
        root->SetFirstChildLink(node);
    }
    return 1;
}

// The list is a copy but the items are shared: adding to or removing from it leaves the engine's
// list alone, while enabling an item in it affects the next run.
SmartPtr<Base::List<SmartPtr<CSyncItem>>> CSyncEngine::get_SyncItems() {
    SmartPtr<Base::List<SmartPtr<CSyncItem>>> copy = new Base::List<SmartPtr<CSyncItem>>();
    copy->AddRange(SyncItems.Get());
    return copy;
}

// A new task starts with an empty operation list. The swap is made under m_Lock because Shutdown
// reads the pointer under it.
void CSyncEngine::ResetFileOperationTask() {
    Base::ScopeLock lock(&m_Lock);
    FileOperationTask = new CFileOperationTask(this);
}

}  // namespace OrvelleLib
