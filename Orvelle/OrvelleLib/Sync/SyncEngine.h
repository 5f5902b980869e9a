#pragma once
// CSyncEngine: the long-lived object behind folder synchronisation and the
// owner of both file-system sides of the link: the local system, the remote
// system and the file-system server on the link's channel; the sync items and
// their selection tree; the user's sync options; and four tasks (platform
// start-up, synchronisation, and two file-operation slots: the explorer's and
// the clipboard's).
//
// Two engines in one process are two computers when each is given its own
// drive map: the map goes to its local system and to the file system its
// server serves.
//
// The engine's lock guards the attachment (channel, systems, server) and the
// task slots; tasks read the options while they run, which the user interface
// changes only while no synchronisation runs.
//
// The init task hands what it made (the items and their tree) over through
// Initialized: it sets the flag last, and a thread that reads 1 there sees
// the items and the tree as the task left them. Until then no other thread
// may touch SyncItems or UiRoot.
#include <atomic>
#include <cstdint>
#include <memory>

#include "Base/List.h"
#include "Base/Lock.h"
#include "Base/Object.h"
#include "Base/SmartPtr.h"
#include "Base/String.h"
#include "OrvelleLib/FileOperations/FileOperation.h"
#include "OrvelleLib/Sync/FolderSynchronizer.h"
#include "OrvelleLib/Sync/SyncItem.h"
#include "OrvelleLib/Sync/SyncLog.h"
#include "OrvelleLib/FileSystems/System.h"
#include "OsLayer/Files/DriveMap.h"
#include "Platform/AsyncTask.h"
#include "TransportsEx/Engine/CommunicationChannel.h"
#include "UIBase/UiNode.h"

namespace OrvelleLib {

class CSyncEngine : public virtual Base::Object {
public:
    // Platform start-up, default items, tree.
    class CInitAsyncTask : public Platform::CAsyncTask {
    public:
        explicit CInitAsyncTask(CSyncEngine* engine);
        ~CInitAsyncTask() override;
        CSyncEngine* const Engine;

    protected:
        int Run() override;
    };

    // One synchronisation run over the enabled items, or the connection test.
    class CSynchronizeAsyncTask : public Platform::CAsyncTask {
    public:
        // Null: ArgumentNullException "Argument pEngine is NULL".
        explicit CSynchronizeAsyncTask(CSyncEngine* pEngine);
        ~CSynchronizeAsyncTask() override;

        // Keeps a counted reference to the sink for the run.
        int Start(Platform::IProgress* progress) override;

        CSyncEngine* const Engine;
        Base::SmartPtr<CSyncReport> Report;
        SyncResult Result = static_cast<SyncResult>(1);
        Base::String Message;
        int ConnectionTest = 0;

        // The 1 MiB "TEST_Echo" loop (called by Run).
        int PerformConnectionTest();

    protected:
        void OnReset() override;
        int Run() override;

    private:
        int RunSynchronization(Platform::IProgress* progress);
        Base::SmartPtr<Platform::IProgress> m_ProgressRef;
        Base::SmartPtr<Transports::CCommunicationChannel> m_RunChannel;
    };

    // One batch of file operations.
    class CFileOperationTask : public Platform::CAsyncTask {
    public:
        // Null: ArgumentNullException "Argument pEngine is NULL".
        explicit CFileOperationTask(CSyncEngine* pEngine);
        ~CFileOperationTask() override;

        // Keeps a counted reference to the sink for the run.
        int Start(Platform::IProgress* progress) override;

        CSyncEngine* const Engine;
        Base::SmartPtr<Base::List<Base::SmartPtr<CFileOperation>>> Operations;
        Base::SmartPtr<IErrorHandler> ErrorHandler;

    protected:
        // 1 when every operation completed or was skipped; a null entry ends
        // the batch with 0 before anything runs.
        int Run() override;

    private:
        Base::SmartPtr<Platform::IProgress> m_ProgressRef;
    };

    // drives: the drive map of this computer (null: the one in force).
    explicit CSyncEngine(std::shared_ptr<const Os::Fs::DriveMap> drives = nullptr);
    ~CSyncEngine() override;

    // Cancels and waits for the synchronize and file-operation tasks, then
    // detaches from the link and undoes the platform start-up. 1, or 0 when
    // the init task never succeeded.
    int Shutdown();
    // 0 when not initialised; null channel: ArgumentNullException "Argument
    // transport is NULL". The previous server unregisters before the new one
    // registers.
    int UseTransport(Base::SmartPtr<Transports::CCommunicationChannel> transport, int serve);
    int CreateDefaultSyncItems();
    // Null: ArgumentNullException "Argument item is NULL". Dropped when not
    // initialised.
    void AddSyncItem(Base::SmartPtr<CSyncItem> item);
    int BuildUiTree();
    // A new list of the same items. Before the items exist:
    // ArgumentNullException "collection cannot be NULL".
    Base::SmartPtr<Base::List<Base::SmartPtr<CSyncItem>>> get_SyncItems();
    void ResetFileOperationTask();

    // The engine lock (attachment and task slots).
    Base::Lock* get_Lock() { return &m_Lock; }
    std::shared_ptr<const Os::Fs::DriveMap> get_DriveMap() const { return m_Drives; }

    Base::SmartPtr<CInitAsyncTask> InitTask;
    // 1 once the init task has made the items and the tree (above); any
    // thread may read it.
    std::atomic<int> Initialized{0};
    Base::SmartPtr<Transports::CCommunicationChannel> Channel;
    Base::SmartPtr<CLocalSystem> LocalSystem;
    Base::SmartPtr<CRemoteSystem> RemoteSystem;
    Base::SmartPtr<CRemoteSystemServer> RemoteSystemServer;
    ConflictResolution ConflictRes = ConflictLeaveUnresolved;
    Base::SmartPtr<CConflictResolver> ConflictResolver;
    Base::String LogFilePath;
    SyncDirection SyncDir = SyncBothWays;
    Base::SmartPtr<UIBase::CUiNode> UiRoot;
    Base::SmartPtr<Base::List<Base::SmartPtr<CSyncItem>>> SyncItems;
    int ItemsChanged = 0;
    Base::SmartPtr<CSynchronizeAsyncTask> SynchronizeTask;
    Base::SmartPtr<CFileOperationTask> FileOperationTask;
    Base::SmartPtr<CFileOperationTask> ClipboardTask;

private:
    Base::Lock m_Lock;
    std::shared_ptr<const Os::Fs::DriveMap> m_Drives;
};

// The engine's texts 30006-30011 and 30016.
Base::String SyncEngineString(uint16_t id);

}  // namespace OrvelleLib
