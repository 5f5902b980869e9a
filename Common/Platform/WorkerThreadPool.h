#pragma once
// CWorkerThreadPool: a growing set of queue tasks (at most maxThreads) to
// which single work items are handed without waiting.
//
//   Base::SmartPtr<CWorkerThreadPool> pool = new CWorkerThreadPool(4);
//   pool->QueueWorkItem(new CBurstItem(...));   // starts the pool if needed
//   ...
//   pool->Stop();   // cancels every task, then waits for each
//
// An item goes to the first task that is not busy; when all are busy and the
// pool has fewer than maxThreads tasks, to a new task; otherwise to a task
// chosen by rand() % maxThreads. Each task runs its items one after another
// and passes its cancel event to each Execute.
#include <cstdint>
#include <vector>

#include "Base/Lock.h"
#include "Base/SmartPtr.h"
#include "Platform/QueueTask.h"
#include "Platform/QueueWorkItem.h"

namespace Platform {

// Accepted for the callers' sake; every preference gets the choice described
// above.
enum class WorkItemThreadPreference : int32_t {
    Any = 0,
};

class CWorkerThreadPool : public virtual Base::Object {
public:
    // maxThreads below 1: Base::InvalidArgumentException
    // "maxThreads must be 1 or greater".
    explicit CWorkerThreadPool(int maxThreads);
    // Stops the pool when its owner did not, so no task is left serving.
    ~CWorkerThreadPool() override;
    CWorkerThreadPool(const CWorkerThreadPool&) = delete;
    CWorkerThreadPool& operator=(const CWorkerThreadPool&) = delete;

    // Already started: 0. Otherwise creates the empty task list: 1.
    int Start();
    // 1 while the task list exists.
    int IsStarted();
    // Null item: Base::ArgumentNullException "Argument workItem is NULL".
    // Starts the pool when needed, chooses a task (see the top), makes sure
    // its thread runs (a task that is not running is started first, so the
    // item is never dropped by a later start) and queues the item: 1. 0 when
    // the pool or the task cannot be started.
    int QueueWorkItem(Base::SmartPtr<CQueueWorkItem> workItem,
                      WorkItemThreadPreference preference = WorkItemThreadPreference::Any, int reserved = 0);
    // Not started: 0. Takes the tasks out of the pool, cancels every running
    // one, then waits for each (the item it executes returns first) without
    // holding the pool's lock, then drops them: 1. While it waits, the pool
    // counts as stopped and QueueWorkItem and Start return 0, so an item that
    // queues another one from its task cannot block the stop.
    int Stop();

    int GetMaxThreads() const { return m_MaxThreads; }
    // Queue tasks created so far (0 when not started), and one of them by
    // creation order (null outside the list), for diagnostics and tests.
    int GetTaskCount();
    Base::SmartPtr<CQueueTask> GetTask(int index);

private:
    int32_t m_MaxThreads;
    bool m_Started;
    int32_t m_Stopping = 0;  // Stop calls waiting for their tasks
    std::vector<Base::SmartPtr<CQueueTask>> m_Tasks;
    Base::Lock m_Lock;  // guards m_Started, m_Stopping and m_Tasks
};

}  // namespace Platform
