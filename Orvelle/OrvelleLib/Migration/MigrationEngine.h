#pragma once
// CMigrationEngine: moves a user's data from an old computer to a new one
// over the link. One engine lives for the whole run of the application; the
// application core hands it the channel and the two system objects, and the
// migration pages drive it through its public members and its two tasks:
//
// - the scan task detects the tasks the source computer offers and builds
//   the selection tree;
// - the migration task initialises the chosen tasks, estimates the space
//   they need, checks the destination disks, runs the tasks one after the
//   other into the transfer log, writes the log and keeps a result code and
//   a report for the finished page.
//
// Direction 1 makes this computer the source (the old one), 2 the other
// computer; any other value is "not defined", so a stray value never decides
// whose files are overwritten.
//
// The engine implements IMigrationErrorHandler for its folder tasks: the
// conflict policy, the resolver and the one transfer log of its life.
#include <cstdint>
#include <memory>

#include "AdvancedPlatform/SleepPreventer.h"
#include "Base/List.h"
#include "Base/Object.h"
#include "Base/SmartPtr.h"
#include "Base/String.h"
#include "OrvelleLib/Sync/FolderSynchronizer.h"
#include "OrvelleLib/Migration/MigrationLog.h"
#include "OrvelleLib/Migration/MigrationTask.h"
#include "OrvelleLib/Sync/SyncLog.h"
#include "OrvelleLib/FileSystems/System.h"
#include "Platform/AsyncTask.h"
#include "Platform/Progress.h"
#include "TransportsEx/Engine/CommunicationChannel.h"
#include "UIBase/UiNodeTree.h"

namespace OrvelleLib {

class CMigrationEngine : public virtual Base::Object, public virtual IMigrationErrorHandler {
public:
    class CScanAsyncTask : public Platform::CAsyncTask {
    public:
        // Not owned: the engine owns the task.
        explicit CScanAsyncTask(CMigrationEngine* engine);
        // The final pause: PauseCount steps of PauseStepMs, each testing
        // cancellation first.
        int PauseCount = 20;
        unsigned PauseStepMs = 100;

    protected:
        // DetectTasks, BuildTaskTree, the pause; 1 when all of it was done.
        int Run() override;
        void OnReset() override {}

    private:
        CMigrationEngine* m_Engine;
    };

    class CMigrationAsyncTask : public Platform::CAsyncTask {
    public:
        // Null: ArgumentNullException "Argument pEngine is NULL".
        explicit CMigrationAsyncTask(CMigrationEngine* pEngine);
        ~CMigrationAsyncTask() override;

        // Keeps the sink for the run's progress texts and positions.
        int Start(Platform::IProgress* progress) override;

        // The SyncResult of the last run (1: none since construction or
        // reset); the disk-space text for 4; the report of a finished run.
        int Result = 1;
        Base::String Message;
        Base::SmartPtr<CSyncReport> Report;
        // What keeps the computer awake during a run (not owned; by default
        // the task's own logind inhibitor).
        AdvancedPlatform::ISleepInhibitor* Inhibitor;

    protected:
        int Run() override;
        // Report released, result 1, empty message, the engine's log reset.
        void OnReset() override;

    private:
        int Migrate(Platform::IProgress* sink);
        // Result = result, the log finished into Report (result 9 becomes 10
        // when the log holds failures); 1.
        // Tasks whose destinations are the same folder or lie one in another:
        // destinations whose names differ only in case are two folders when
        // the difference is in the last name ("C:\Data" and "C:\data": each
        // task copies into its own); with a difference higher up they may be
        // one folder, and are recorded as 183 and neither copied; of two
        // tasks into one folder the later one, of two nested ones the inner
        // one is refused with a line in the log.
        void LeaveOutOverlappingDestinations(Base::SmartPtr<Base::List<Base::SmartPtr<CMigrationTask>>> tasks);
        int Finish(Platform::IProgress* sink, int result);

        CMigrationEngine* m_Engine;
        Platform::IProgress* m_Sink = nullptr;
        std::unique_ptr<AdvancedPlatform::ISleepInhibitor> m_OwnInhibitor;
    };

    CMigrationEngine();
    ~CMigrationEngine() override;

    // 0 (nothing kept) when not initialised. Null transport:
    // ArgumentNullException "Argument transport is NULL". The three systems
    // come all together or not at all (ArgumentException "all of
    // localSystem, remoteSystem, and remoteSystemServer parameters must be
    // specified", nothing stored); with none the engine makes its own over
    // the channel and registers its file-system server once. 1.
    int UseTransport(Base::SmartPtr<Transports::CCommunicationChannel> transport,
                     Base::SmartPtr<CLocalSystem> localSystem, Base::SmartPtr<CRemoteSystem> remoteSystem,
                     Base::SmartPtr<CRemoteSystemServer> remoteSystemServer);
    // By Direction (see the top); InvalidOperationException "Migration
    // direction not defined" for a value other than 1 and 2.
    Base::SmartPtr<ISystem> get_SourceSystem();
    Base::SmartPtr<ISystem> get_DestSystem();
    // A new detection. The previous list goes first: a detection that fails
    // (no direction, a detector that cannot initialise) leaves no list, and
    // the tree is rebuilt from the new list. Non-zero when a list was stored.
    int DetectTasks();
    // The tree from the task list; 0 when not initialised or without a list.
    int BuildTaskTree();
    // The tree's root (rebuilt first when TaskTreeStale is set; null when
    // that fails, the flag staying set); null when not initialised.
    UIBase::IUiNode* get_TaskTree();
    // A new list of the tasks in their order; empty before any detection.
    Base::SmartPtr<Base::List<Base::SmartPtr<CMigrationTask>>> get_Tasks();
    // Null: ArgumentNullException "Argument task is NULL". When initialised:
    // appended (the list made when there is none) and the tree marked stale.
    void AddMigrationTask(Base::SmartPtr<CMigrationTask> task);

    int get_ConflictResolution() override { return ConflictRes; }
    Base::SmartPtr<CConflictResolver> get_ConflictResolver() override { return ConflictResolver; }
    Base::SmartPtr<CMigrationLog> get_Log() override { return Log; }

    int Initialized = 0;
    Base::SmartPtr<Transports::CCommunicationChannel> Channel;
    Base::SmartPtr<CLocalSystem> LocalSystem;
    Base::SmartPtr<CRemoteSystem> RemoteSystem;
    Base::SmartPtr<CRemoteSystemServer> RemoteSystemServer;
    int Direction = 0;
    Base::SmartPtr<CScanAsyncTask> ScanTask;
    int ConflictRes = 0;
    Base::SmartPtr<CConflictResolver> ConflictResolver;
    Base::SmartPtr<CMigrationLog> Log;
    Base::String LogFilePath;
    Base::SmartPtr<UIBase::CUiNodeTree> TaskTree;
    Base::SmartPtr<Base::List<Base::SmartPtr<CMigrationTask>>> Tasks;
    int TaskTreeStale = 0;
    Base::SmartPtr<CMigrationAsyncTask> MigrationTask;
};

}  // namespace OrvelleLib
