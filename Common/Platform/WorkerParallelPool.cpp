#include "Platform/WorkerParallelPool.h"

#include <sched.h>

#include <algorithm>
#include <cerrno>
#include <thread>

#include "Base/Log.h"
#include "OsLayer/LastError.h"
#include "OsLayer/Sync/Futex.h"
#include "OsLayer/Sync/Wait.h"
#include "Platform/StaticOrder.h"
#include "Platform/ThreadGuard.h"

namespace Platform {

using Win32::DWORD;

CWorkerParallelPool::CWorkerParallelPool()
    : m_Running(0), m_Pending(0), m_BatchCut(0), m_LiveWorkers(0), m_Waking(0), m_ActiveCalls(0) {}

CWorkerParallelPool::~CWorkerParallelPool() { Stop(); }

int CWorkerParallelPool::Start(unsigned threadCount) {
    Base::ScopeLock state(&m_StateLock);
    if (m_Running.load()) return 1;
    auto allDoneEvent = std::make_shared<Os::Event>(Os::EventReset::Manual, true);
    auto stopEvent = std::make_shared<Os::Event>(Os::EventReset::Manual, false);
    if (!allDoneEvent->IsValid() || !stopEvent->IsValid()) return 0;
    {
        Base::ScopeLock queue(&m_QueueLock);
        m_AllDoneEvent = allDoneEvent;
        m_StopEvent = stopEvent;
        m_Pending = 0;
        m_BatchCut = 0;
        m_LiveWorkers = 0;
        m_Idle.clear();
        m_Waking = 0;
        m_Running.store(1);
    }
    {
        std::lock_guard<std::mutex> calls(m_CallsMutex);
        m_ActiveCalls = 0;
    }
    const unsigned count = threadCount < 1 ? 1 : threadCount;
    for (unsigned i = 0; i < count; ++i) {
        auto thread = std::make_unique<Os::Thread>();
        auto sleeper = std::make_shared<Sleeper>();
        {
            Base::ScopeLock queue(&m_QueueLock);
            ++m_LiveWorkers;
        }
        bool started = thread->Start(
            [this, stopEvent, sleeper]() { return WorkerThread(stopEvent, sleeper); }, "HvPoolWorker");
        if (!started) {
            Base::ScopeLock queue(&m_QueueLock);
            --m_LiveWorkers;
            if (m_Threads.empty()) {
                // No worker at all: a running pool would take batches that
                // nobody executes. Go back to stopped.
                m_Running.store(0);
                m_AllDoneEvent.reset();
                m_StopEvent.reset();
            }
            return 0;
        }
        m_Threads.push_back(std::move(thread));
    }
    return 1;
}

void CWorkerParallelPool::CutBatchLocked(std::deque<Base::SmartPtr<CQueueWorkItem>>& dropped) {
    if (!m_Queue.empty()) {
        m_Pending -= static_cast<int32_t>(m_Queue.size());
        if (m_Pending < 0) m_Pending = 0;
        m_BatchCut = 1;
        dropped.swap(m_Queue);
    }
    if (m_Pending == 0 && m_AllDoneEvent) m_AllDoneEvent->Set();
}

CWorkerParallelPool::SleeperPtr CWorkerParallelPool::TakeWakeLocked() {
    if (m_Queue.empty() || m_Idle.empty() || m_Waking > 0) return nullptr;
    SleeperPtr sleeper = std::move(m_Idle.back());
    m_Idle.pop_back();
    ++m_Waking;
    sleeper->word.store(1, std::memory_order_release);
    return sleeper;
}

void CWorkerParallelPool::Wake(const SleeperPtr& sleeper) { (void)Os::FutexWake(sleeper->word, 1); }

int CWorkerParallelPool::SleepUntilWoken(Sleeper& sleeper) {
    // The word turns 1 (under the queue lock) when the worker is taken off
    // the idle stack; a wake-up that comes before the wait makes it return
    // at once.
    while (sleeper.word.load(std::memory_order_acquire) == 0) {
        if (Os::FutexWait(sleeper.word, 0) != 0 && errno != EAGAIN && errno != EINTR) return errno;
    }
    return 0;
}

int CWorkerParallelPool::Stop() {
    Base::ScopeLock state(&m_StateLock);
    if (!m_Running.load()) return 0;
    std::deque<Base::SmartPtr<CQueueWorkItem>> dropped;
    std::vector<SleeperPtr> idle;
    EventPtr stopEvent;
    {
        Base::ScopeLock queue(&m_QueueLock);
        m_Running.store(0);
        // Untaken items never run; the batch now waits only for the items
        // that workers are executing.
        CutBatchLocked(dropped);
        stopEvent = m_StopEvent;
        // Every idle worker is woken to see that the pool stops; a worker
        // that is not idle sees it before it would go idle.
        idle.swap(m_Idle);
        m_Waking += static_cast<int32_t>(idle.size());
        for (const SleeperPtr& sleeper : idle) sleeper->word.store(1, std::memory_order_release);
    }
    dropped.clear();
    stopEvent->Set();
    for (const SleeperPtr& sleeper : idle) Wake(sleeper);

    for (auto& thread : m_Threads) thread->Join(Win32::INFINITE);
    m_Threads.clear();

    {
        // Every worker has ended, so every batch has its all-done signal;
        // its caller leaves at once.
        std::unique_lock<std::mutex> calls(m_CallsMutex);
        m_CallsLeft.wait(calls, [this] { return m_ActiveCalls == 0; });
    }

    Base::ScopeLock queue(&m_QueueLock);
    m_Queue.clear();
    m_Pending = 0;
    m_Idle.clear();
    m_Waking = 0;
    m_AllDoneEvent.reset();
    m_StopEvent.reset();
    return 1;
}

int CWorkerParallelPool::ExecuteAll(const WorkItemList& items) {
    if (!m_Running.load()) return 0;
    int32_t count = 0;
    for (const auto& item : items)
        if (item) ++count;
    if (count == 0) return 0;

    Base::ScopeLock batch(&m_BatchLock);
    EventPtr allDoneEvent;
    SleeperPtr wake;
    {
        Base::ScopeLock queue(&m_QueueLock);
        if (!m_Running.load() || m_LiveWorkers == 0) return 0;
        {
            std::lock_guard<std::mutex> calls(m_CallsMutex);
            ++m_ActiveCalls;
        }
        for (const auto& item : items)
            if (item) m_Queue.push_back(item);
        m_Pending = count;
        m_BatchCut = 0;
        allDoneEvent = m_AllDoneEvent;
        allDoneEvent->Reset();
        wake = TakeWakeLocked();
    }
    if (wake) Wake(wake);

    // Stop drops the untaken items and so lets this wait end as soon as the
    // taken ones have finished: the caller's memory is never used after the
    // return.
    DWORD wait = Os::WaitForSingle(allDoneEvent.get(), Win32::INFINITE);

    int complete = 0;
    {
        Base::ScopeLock queue(&m_QueueLock);
        complete = wait == Win32::WAIT_OBJECT_0 && !m_BatchCut && m_Pending == 0 && m_Running.load() ? 1 : 0;
    }
    {
        std::lock_guard<std::mutex> calls(m_CallsMutex);
        --m_ActiveCalls;
    }
    m_CallsLeft.notify_all();
    return complete;
}

int CWorkerParallelPool::GetThreadCount() {
    Base::ScopeLock state(&m_StateLock);
    return static_cast<int>(m_Threads.size());
}

DWORD CWorkerParallelPool::WorkerThread(const EventPtr& stopEvent, const SleeperPtr& sleeper) {
    DWORD exitCode = 1;
    bool woken = false;     // back from a wake-up: no longer counted as on its way
    bool finished = false;  // the item just executed is still counted as pending
    for (;;) {
        Base::SmartPtr<CQueueWorkItem> item;
        SleeperPtr next;
        bool sleep = false;
        {
            Base::ScopeLock queue(&m_QueueLock);
            if (woken) {
                --m_Waking;
                woken = false;
            }
            if (finished) {
                if (m_Pending > 0 && --m_Pending == 0 && m_AllDoneEvent) m_AllDoneEvent->Set();
                finished = false;
            }
            if (!m_Running.load()) break;
            if (!m_Queue.empty()) {
                item = std::move(m_Queue.front());
                m_Queue.pop_front();
                next = TakeWakeLocked();
            } else {
                sleeper->word.store(0, std::memory_order_relaxed);
                m_Idle.push_back(sleeper);
                sleep = true;
            }
        }
        if (next) Wake(next);
        if (sleep) {
            const int error = SleepUntilWoken(*sleeper);
            if (error == 0) {
                woken = true;
                continue;
            }
            Base::g_Log.Write(Base::CLog::LevelTransport, u"CWorkerParallelPool::WorkerThread wait failed: %d %d", -1,
                              static_cast<int32_t>(error));
            exitCode = 0;
            {
                Base::ScopeLock queue(&m_QueueLock);
                auto self = std::find(m_Idle.begin(), m_Idle.end(), sleeper);
                if (self != m_Idle.end())
                    m_Idle.erase(self);
                else
                    --m_Waking;  // woken meanwhile: the wake-up it was given ends here
                next = TakeWakeLocked();  // and is passed on
            }
            if (next) Wake(next);
            break;
        }
        ExecuteQueuedRequest(item, stopEvent.get());
        finished = true;
    }
    std::deque<Base::SmartPtr<CQueueWorkItem>> dropped;
    {
        Base::ScopeLock queue(&m_QueueLock);
        // The last worker leaving a running pool (its waits failed): nobody
        // would take the rest of the batch, so its caller is let go.
        if (--m_LiveWorkers == 0 && m_Running.load()) CutBatchLocked(dropped);
    }
    return exitCode;
}

void CWorkerParallelPool::ExecuteQueuedRequest(Base::SmartPtr<CQueueWorkItem>& item, Os::Event* stopEvent) {
    bool returned = CallGuarded(u"CWorkerParallelPool::ExecuteQueuedRequest", [&] { item->Execute(stopEvent); });
    if (!returned)
        Base::g_Log.Write(Base::CLog::LevelTransport, u"CWorkerParallelPool::ExecuteQueuedRequest threw exception! %d",
                          static_cast<int32_t>(Os::GetLastError()));
    item = nullptr;  // released before the batch counts it finished
}

unsigned GetProcessorCount() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof(set), &set) == 0) {
        int count = CPU_COUNT(&set);
        if (count > 0) return static_cast<unsigned>(count);
    }
    unsigned hardware = std::thread::hardware_concurrency();
    return hardware > 0 ? hardware : 1;
}

unsigned ImageWorkerPoolThreadCount() { return ImageWorkerPoolThreadCountFor(GetProcessorCount()); }

Base::SmartPtr<CWorkerParallelPool> g_FileCopyWorkerPool HV_STATIC_ORDER(HV_STATIC_ORDER_WORKER_POOLS) =
    new CWorkerParallelPool();
Base::SmartPtr<CWorkerParallelPool> g_ImageWorkerPool HV_STATIC_ORDER(HV_STATIC_ORDER_WORKER_POOLS) =
    new CWorkerParallelPool();

}  // namespace Platform
