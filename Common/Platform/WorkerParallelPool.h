#pragma once
// CWorkerParallelPool: a fixed set of worker threads that executes one batch
// of work items at a time; the caller of ExecuteAll blocks until every item
// of its batch has finished.
//
//   Base::SmartPtr<CWorkerParallelPool> pool = new CWorkerParallelPool();
//   pool->Start(4);
//   Platform::WorkItemList items = {new CSlice(0), new CSlice(1), ...};
//   if (!pool->ExecuteAll(items)) { /* do the work here instead */ }
//
// Items start in list order, one wake-up at a time, and run concurrently on
// up to the thread count; their completion order is free. Each Execute
// receives the pool's stop event. An item that throws is logged and counts as
// finished; the batch goes on.
//
// Guarantees the callers rely on (the items usually point into the caller's
// memory):
// - ExecuteAll never returns while a worker still executes an item of its
//   batch, also when Stop cuts the batch short. Items not yet taken when Stop
//   begins are dropped and never run.
// - Stop returns only when every worker has ended and no ExecuteAll caller is
//   inside any more; only then are the events let go.
// - Batches from several threads run one after another (the batch lock).
//
// Items must not call ExecuteAll, Start or Stop on their own pool. Start and
// Stop may be called from any thread but a worker of the pool; a stopped pool
// may be started again.
//
// Waking: each idle worker sleeps on a word of its own (a futex), and the
// idle workers form a stack, so a queued item wakes exactly one of them, the
// one that went idle last (its caches are the warmest). At most one wake-up
// is on its way at a time: the woken worker, once it has taken its item,
// wakes the next idle one when items are left, so each waiting item gets a
// worker while one is idle. A worker that finishes an item takes the next
// one (or goes idle) under the same lock, without a wake-up.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "Base/Lock.h"
#include "Base/SmartPtr.h"
#include "OsLayer/Sync/Event.h"
#include "OsLayer/Sync/Thread.h"
#include "Platform/QueueWorkItem.h"

namespace Platform {

using WorkItemList = std::vector<Base::SmartPtr<CQueueWorkItem>>;

class CWorkerParallelPool : public virtual Base::Object {
public:
    CWorkerParallelPool();
    // Stops the pool.
    ~CWorkerParallelPool() override;
    CWorkerParallelPool(const CWorkerParallelPool&) = delete;
    CWorkerParallelPool& operator=(const CWorkerParallelPool&) = delete;

    // Already running: 1, nothing created. Otherwise creates the events and
    // max(threadCount, 1) workers. 0 when the events cannot be created (the
    // pool stays stopped) or when a thread cannot be created: with none
    // created the pool stays stopped, otherwise it keeps running with the
    // threads it has.
    int Start(unsigned threadCount);
    // Not running: 0. Otherwise drops the items not yet taken, signals the
    // stop event, waits for every worker (each finishes the item it is
    // executing) and for every ExecuteAll caller to leave, then lets the
    // events go; 1.
    int Stop();
    // Runs the batch (null entries are skipped). 1 when every item ran and
    // the pool was still running at the end; 0 when the pool is not running,
    // has no worker left, the batch holds no item, or Stop cut it short.
    int ExecuteAll(const WorkItemList& items);

    int IsRunning() const { return m_Running.load(); }
    // Worker threads created by the last Start (0 while stopped).
    int GetThreadCount();

private:
    using EventPtr = std::shared_ptr<Os::Event>;
    // The word an idle worker sleeps on: 0 while it sleeps, 1 once woken.
    struct Sleeper {
        std::atomic<uint32_t> word{0};
    };
    using SleeperPtr = std::shared_ptr<Sleeper>;

    Win32::DWORD WorkerThread(const EventPtr& stopEvent, const SleeperPtr& sleeper);
    // Runs one item taken from the queue.
    void ExecuteQueuedRequest(Base::SmartPtr<CQueueWorkItem>& item, Os::Event* stopEvent);
    // Under m_QueueLock: the idle worker to wake for the items in the queue
    // (null when none has to be woken); it is taken off the idle stack and
    // counted as on its way. Wake it with Wake after the lock is left.
    SleeperPtr TakeWakeLocked();
    static void Wake(const SleeperPtr& sleeper);
    // Sleeps until the worker is woken: 0, or the error of a failed wait.
    static int SleepUntilWoken(Sleeper& sleeper);
    // Under m_QueueLock: drops the untaken items of the batch into `dropped`
    // and marks the batch cut; sets the all-done event when nothing runs.
    void CutBatchLocked(std::deque<Base::SmartPtr<CQueueWorkItem>>& dropped);

    Base::Lock m_StateLock;  // serialises Start and Stop
    std::vector<std::unique_ptr<Os::Thread>> m_Threads;
    std::atomic<int32_t> m_Running;

    Base::Lock m_BatchLock;  // held by ExecuteAll for a whole batch

    Base::Lock m_QueueLock;  // guards everything below up to m_ActiveCalls
    EventPtr m_AllDoneEvent;  // manual-reset: set when the batch's last item has finished
    EventPtr m_StopEvent;     // manual-reset: set by Stop
    std::deque<Base::SmartPtr<CQueueWorkItem>> m_Queue;  // items of the batch not yet taken
    int32_t m_Pending;      // items of the batch not yet finished (taken or not)
    int32_t m_BatchCut;     // 1 when Stop dropped items of the batch
    int32_t m_LiveWorkers;  // workers that have not left their loop
    std::vector<SleeperPtr> m_Idle;  // idle workers, the last to go idle on top
    int32_t m_Waking;       // workers woken that have not yet taken the lock again

    std::mutex m_CallsMutex;  // guards m_ActiveCalls
    std::condition_variable m_CallsLeft;
    int32_t m_ActiveCalls;  // ExecuteAll calls between queuing and the end of their wait
};

// Processors available to this process (at least 1).
unsigned GetProcessorCount();

// The process-wide pools, built stopped at start-up (see StaticOrder.h) and
// stopped when they are destroyed at exit. Their users start them:
//   g_FileCopyWorkerPool->Start(FileCopyWorkerPoolThreadCount);
//   g_ImageWorkerPool->Start(ImageWorkerPoolThreadCount());
extern Base::SmartPtr<CWorkerParallelPool> g_FileCopyWorkerPool;
extern Base::SmartPtr<CWorkerParallelPool> g_ImageWorkerPool;

constexpr unsigned FileCopyWorkerPoolThreadCount = 12;
// (processors, at least 1) / 4 + 2.
constexpr unsigned ImageWorkerPoolThreadCountFor(unsigned processors) {
    return (processors < 1 ? 1 : processors) / 4 + 2;
}
unsigned ImageWorkerPoolThreadCount();

}  // namespace Platform
