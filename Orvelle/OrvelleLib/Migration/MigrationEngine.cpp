#include "OrvelleLib/Migration/MigrationEngine.h"

#include "Base/Exception.h"
#include "Base/Log.h"
#include <vector>

#include "OrvelleLib/FileOperations/DiskSpaceEstimator.h"
#include "OrvelleLib/FileOperations/FolderFilters.h"
#include "OrvelleLib/Migration/FolderMigrationTask.h"
#include "OrvelleLib/Migration/MigrationStrings.h"
#include "OrvelleLib/Migration/MigrationTaskDetector.h"
#include "OsLayer/Sync/Clock.h"
#include "Platform/ProgressTicker.h"

namespace OrvelleLib {

namespace {
using TaskList = Base::List<Base::SmartPtr<CMigrationTask>>;

void Discard(Base::Exception* e, const char16_t* where) {
    Base::g_Log.Write(Base::CLog::LevelException, u"%s: %s", where, e->get_Message());
    delete e;
}
}  // namespace

// ---- CMigrationEngine -------------------------------------------------------------------

CMigrationEngine::CMigrationEngine() {
    EnsureMigrationStrings();
    ScanTask = new CScanAsyncTask(this);
    Log = new CMigrationLog();
    TaskTree = new UIBase::CUiNodeTree();
    MigrationTask = new CMigrationAsyncTask(this);
}

CMigrationEngine::~CMigrationEngine() {
    // The tasks reach the engine through a raw pointer.
    if (MigrationTask) MigrationTask->CancelAndWait();
    if (ScanTask) ScanTask->CancelAndWait();
}

int CMigrationEngine::UseTransport(Base::SmartPtr<Transports::CCommunicationChannel> transport,
                                   Base::SmartPtr<CLocalSystem> localSystem,
                                   Base::SmartPtr<CRemoteSystem> remoteSystem,
                                   Base::SmartPtr<CRemoteSystemServer> remoteSystemServer) {
    if (!Initialized) return 0;
    if (!transport) HV_THROW(new Base::ArgumentNullException(u"Argument transport is NULL"));
    const bool all = localSystem && remoteSystem && remoteSystemServer;
    const bool none = !localSystem && !remoteSystem && !remoteSystemServer;
    if (!all && !none)
        HV_THROW(new Base::ArgumentException(
            u"all of localSystem, remoteSystem, and remoteSystemServer parameters must be specified"));
    Channel = transport;
    if (all) {
        LocalSystem = localSystem;
        RemoteSystem = remoteSystem;
        RemoteSystemServer = remoteSystemServer;
    } else {
        LocalSystem = new CLocalSystem();
        RemoteSystem = new CRemoteSystem(transport);
        RemoteSystemServer = new CRemoteSystemServer(transport);
        if (!RemoteSystemServer->get_Registered()) RemoteSystemServer->RegisterCallbacks();
    }
    return 1;
}

Base::SmartPtr<ISystem> CMigrationEngine::get_SourceSystem() {
    if (Direction == 1) return LocalSystem.Get();
    if (Direction == 2) return RemoteSystem.Get();
    HV_THROW(new Base::InvalidOperationException(u"Migration direction not defined"));
}

Base::SmartPtr<ISystem> CMigrationEngine::get_DestSystem() {
    if (Direction == 1) return RemoteSystem.Get();
    if (Direction == 2) return LocalSystem.Get();
    HV_THROW(new Base::InvalidOperationException(u"Migration direction not defined"));
}

int CMigrationEngine::DetectTasks() {
    // The previous direction's tasks go first: a failed detection (no
    // direction, a detector that cannot initialise) leaves none.
    Tasks = nullptr;
    TaskTreeStale = 1;
    Base::SmartPtr<CMigrationTaskDetector> detector = new CMigrationTaskDetector();
    Base::SmartPtr<ISystem> dest = get_DestSystem();
    Base::SmartPtr<ISystem> source = get_SourceSystem();
    if (!detector->Initialize(source, dest)) return 0;
    Tasks = detector->DetectTasks();
    return Tasks ? 1 : 0;
}

int CMigrationEngine::BuildTaskTree() {
    if (!Initialized || !Tasks) return 0;
    Base::SmartPtr<Base::List<Base::SmartPtr<UIBase::IBaseTask>>> list =
        new Base::List<Base::SmartPtr<UIBase::IBaseTask>>();
    for (int i = 0; i < Tasks->get_Count(); ++i) list->Add(Tasks->get_Item(i).Get());
    return TaskTree->GenerateTree(list);
}

UIBase::IUiNode* CMigrationEngine::get_TaskTree() {
    if (!Initialized) return nullptr;
    if (TaskTreeStale) {
        if (!BuildTaskTree()) return nullptr;
        TaskTreeStale = 0;
    }
    return TaskTree->get_Root().Get();
}

Base::SmartPtr<TaskList> CMigrationEngine::get_Tasks() {
    Base::SmartPtr<TaskList> copy = new TaskList();
    if (Tasks) copy->AddRange(Tasks.Get());
    return copy;
}

void CMigrationEngine::AddMigrationTask(Base::SmartPtr<CMigrationTask> task) {
    if (!task) HV_THROW(new Base::ArgumentNullException(u"Argument task is NULL"));
    if (!Initialized) return;
    TaskTreeStale = 1;
    if (!Tasks) Tasks = new TaskList();
    Tasks->Add(task);
}

// ---- CScanAsyncTask ---------------------------------------------------------------------

CMigrationEngine::CScanAsyncTask::CScanAsyncTask(CMigrationEngine* engine) : m_Engine(engine) {}

int CMigrationEngine::CScanAsyncTask::Run() {
    try {
        if (!m_Engine->DetectTasks()) return 0;
        if (!m_Engine->BuildTaskTree()) return 0;
    } catch (Base::Exception* e) {
        Discard(e, u"CScanAsyncTask::Run");
        return 0;
    }
    for (int i = 0; i < PauseCount; ++i) {
        if (IsCanceled()) return 0;
        Os::Sleep(PauseStepMs);
    }
    return 1;
}

// ---- CMigrationAsyncTask ----------------------------------------------------------------

CMigrationEngine::CMigrationAsyncTask::CMigrationAsyncTask(CMigrationEngine* pEngine) : m_Engine(pEngine) {
    if (!pEngine) HV_THROW(new Base::ArgumentNullException(u"Argument pEngine is NULL"));
    Message = u"";
    m_OwnInhibitor = std::make_unique<AdvancedPlatform::CLogindSleepInhibitor>();
    Inhibitor = m_OwnInhibitor.get();
}

CMigrationEngine::CMigrationAsyncTask::~CMigrationAsyncTask() = default;

int CMigrationEngine::CMigrationAsyncTask::Start(Platform::IProgress* progress) {
    if (IsRunning()) return 0;
    Platform::IProgress* previous = m_Sink;
    m_Sink = progress;
    int started = CAsyncTask::Start(progress);
    if (!started && IsRunning()) m_Sink = previous;
    return started;
}

void CMigrationEngine::CMigrationAsyncTask::OnReset() {
    Report = nullptr;
    Result = 1;
    Message = u"";
    if (m_Engine->Log) m_Engine->Log->Reset();
}

int CMigrationEngine::CMigrationAsyncTask::Run() {
    AdvancedPlatform::CSleepPreventer awake(Inhibitor);
    Result = 0;
    CMigrationEngine* engine = m_Engine;
    if (!engine->Initialized) {
        Result = 2;
        return 0;
    }
    if (engine->Direction != 1 && engine->Direction != 2) {
        Base::g_Log.Write(Base::CLog::LevelWarning, u"%s", u"Migration direction not defined");
        return 0;
    }
    if (!engine->Channel || engine->Channel->GetStatus() != 1 || !engine->get_SourceSystem() ||
        !engine->get_DestSystem()) {
        Result = 3;
        return 0;
    }
    try {
        return Migrate(m_Sink);
    } catch (Base::IOException* e) {
        Discard(e, u"CMigrationAsyncTask::Run");
        Result = 8;
    } catch (Base::Exception* e) {
        Discard(e, u"CMigrationAsyncTask::Run");
        Result = 0;
    }
    return 0;
}

int CMigrationEngine::CMigrationAsyncTask::Migrate(Platform::IProgress* sink) {
    CMigrationEngine* engine = m_Engine;
    if (engine->Log) engine->Log->Start();

    Base::SmartPtr<TaskList> tasks = engine->get_Tasks();
    tasks->Sort();
    Base::SmartPtr<TaskList> left = new TaskList();
    for (int i = 0; i < tasks->get_Count(); ++i) {
        Base::SmartPtr<CMigrationTask> task = tasks->get_Item(i);
        if (!task->get_State() || !task->get_Enabled()) {
            left->Add(task);
            continue;
        }
        Base::SmartPtr<ISystem> dest = engine->get_DestSystem();
        Base::SmartPtr<ISystem> source = engine->get_SourceSystem();
        if (!task->Initialize(source.Get(), dest.Get(), engine)) {
            Base::g_Log.Write(Base::CLog::LevelWarning, u"Failed to initialize migration task '%s'", task->get_ID());
            left->Add(task);
        }
    }
    for (int i = 0; i < left->get_Count(); ++i) tasks->Remove(left->get_Item(i));
    LeaveOutOverlappingDestinations(tasks);

    Base::SmartPtr<Platform::CProgressTicker> ticker = new Platform::CProgressTicker(sink);
    Base::SmartPtr<CDiskSpaceEstimator> estimator = new CDiskSpaceEstimator();
    ticker->SetText(MigrationString(30032));
    for (int i = 0; i < tasks->get_Count(); ++i) {
        Base::SmartPtr<CMigrationTask> task = tasks->get_Item(i);
        uint64_t bytes = 0;
        if (!task->PerformEstimation(bytes, estimator, this)) {
            // A cancel ends like a cancel during the copy; anything else is a
            // failed estimation.
            if (IsCanceled()) return Finish(sink, 7);
            Result = 5;
            return 0;
        }
        ticker->AddStage(task->get_ID(), bytes);
    }
    if (IsCanceled()) return Finish(sink, 7);
    if (!estimator->CheckDiskSpace(Message)) {
        Result = 4;
        return 0;
    }

    ticker->SetText(MigrationString(30033));
    ticker->Begin();
    int failures = 0;
    for (int i = 0; i < tasks->get_Count(); ++i) {
        if (IsCanceled()) break;
        Base::SmartPtr<CMigrationTask> task = tasks->get_Item(i);
        Platform::ISimpleProgress* stage = ticker->GetStage(task->get_ID());
        if (!stage) {
            Result = 0;
            return 0;
        }
        if (!task->Run(stage, this)) ++failures;
        ticker->CompleteStage(task->get_ID());
    }
    ticker->Complete();
    return Finish(sink, IsCanceled() ? 7 : (failures == 0 ? 9 : 10));
}

void CMigrationEngine::CMigrationAsyncTask::LeaveOutOverlappingDestinations(Base::SmartPtr<TaskList> tasks) {
    // Each folder pair's destination, canonical, with its task.
    struct Destination {
        CMigrationTask* task;
        Base::String source, folder;
    };
    std::vector<Destination> destinations;
    for (int i = 0; i < tasks->get_Count(); ++i) {
        CFolderMigrationTask* task = dynamic_cast<CFolderMigrationTask*>(tasks->get_Item(i).Get());
        if (!task || !task->FolderPairs) continue;
        for (int j = 0; j < task->FolderPairs->get_Count(); ++j) {
            const Base::SmartPtr<CMigrationFolderPair>& pair = task->FolderPairs->get_Item(j);
            if (pair && pair->SourceFolder && pair->DestFolder)
                destinations.push_back(
                    {task, pair->SourceFolder->Folder, FolderText::Canonical(pair->DestFolder->Folder).TrimEnd(u"\\")});
        }
    }
    auto parentOf = [](const Base::String& folder) {
        const int cut = folder.LastIndexOf(u"\\");
        return cut < 0 ? folder : folder.Substring(0, cut);
    };
    auto sameParent = [&](const Base::String& a, const Base::String& b) { return parentOf(a) == parentOf(b); };
    auto inside = [](const Base::String& inner, const Base::String& outer) {
        return FolderText::StartsWithNoCase(inner, Base::String::Concat(2, outer, u"\\"));
    };
    std::vector<CMigrationTask*> leftOut;
    auto leave = [&](CMigrationTask* task) {
        for (CMigrationTask* t : leftOut)
            if (t == task) return false;
        leftOut.push_back(task);
        return true;
    };
    CMigrationLog* log = m_Engine->Log.Get();
    for (size_t a = 0; a < destinations.size(); ++a) {
        for (size_t b = a + 1; b < destinations.size(); ++b) {
            const Destination& first = destinations[a];
            const Destination& second = destinations[b];
            if (first.task == second.task) continue;
            if (FolderText::EqualsNoCase(first.folder, second.folder) && first.folder != second.folder) {
                // Names that differ in case only in the last folder name are
                // two folders: each task makes and fills its own.
                if (sameParent(first.folder, second.folder)) continue;
                // Case twins higher up may be one folder, found through the
                // other's name: neither is copied, each recorded as the
                // synchronizer records its twins.
                for (const Destination* d : {&first, &second})
                    if (leave(d->task) && log)
                        log->AddTransfer(0, 1, Base::String::Concat(2, d->source, u"\\"), 0,
                                         Base::String::Concat(2, d->folder, u"\\"), Win32::ERROR_ALREADY_EXISTS, 0);
                continue;
            }
            // The same folder: the later task is refused; one inside the
            // other: the one inside is.
            const Destination* refused = nullptr;
            const Destination* other = nullptr;
            if (FolderText::EqualsNoCase(first.folder, second.folder) || inside(second.folder, first.folder)) {
                refused = &second;
                other = &first;
            } else if (inside(first.folder, second.folder)) {
                refused = &first;
                other = &second;
            }
            if (refused && leave(refused->task) && log)
                log->AddOtherFailure(Base::String::Format(
                    u"'%s' was not migrated: its destination '%s' is the destination of '%s' or lies inside it.",
                    refused->source, refused->folder, other->source));
        }
    }
    for (CMigrationTask* task : leftOut) {
        Base::g_Log.Write(Base::CLog::LevelWarning, u"Migration task '%s' left out: its destination overlaps another",
                          task->get_ID());
        tasks->Remove(task);
    }
}

int CMigrationEngine::CMigrationAsyncTask::Finish(Platform::IProgress* sink, int result) {
    Result = result;
    CMigrationEngine* engine = m_Engine;
    if (engine->Log) {
        if (sink) sink->SetText(MigrationString(30006));
        Report = engine->Log->Finish(engine->LogFilePath);
        if (Result == 9 && engine->Log->HasFailures()) Result = 10;
    }
    return 1;
}

}  // namespace OrvelleLib
