#include "Platform/WorkerParallelPool.h"

#include <sched.h>
#include <thread>

#include "Base/Log.h"
#include "OsLayer/LastError.h"
#include "OsLayer/Sync/Wait.h"
#include "Platform/StaticOrder.h"
#include "Platform/ThreadGuard.h"

namespace Platform {

using Win32::DWORD;

CWorkerParallelPool::CWorkerParallelPool()
    : m_Running(0), m_Pending(0), m_BatchCut(0), m_LiveWorkers(0), m_ActiveCalls(0) {}

CWorkerParallelPool::~CWorkerParallelPool() { Stop(); }

int CWorkerParallelPool::Start(unsigned threadCount) {
    Base::ScopeLock state(&m_StateLock);
    if (m_Running.load()) return 1;
    auto workEvent = std::make_shared<Os::Event>(Os::EventReset::Auto, false);
    auto allDoneEvent = std::make_shared<Os::Event>(Os::EventReset::Manual, true);
    auto stopEvent = std::make_shared<Os::Event>(Os::EventReset::Manual, false);
    if (!workEvent->IsValid() || !allDoneEvent->IsValid() || !stopEvent->IsValid()) return 0;
    {
        Base::ScopeLock queue(&m_QueueLock);
        m_WorkEvent = workEvent;
        m_AllDoneEvent = allDoneEvent;
        m_StopEvent = stopEvent;
        m_Pending = 0;
        m_BatchCut = 0;
        m_LiveWorkers = 0;
        m_Running.store(1);
    }
    {
        std::lock_guard<std::mutex> calls(m_CallsMutex);
        m_ActiveCalls = 0;
    }
    const unsigned count = threadCount < 1 ? 1 : threadCount;
    for (unsigned i = 0; i < count; ++i) {
        auto thread = std::make_unique<Os::Thread>();
        {
            Base::ScopeLock queue(&m_QueueLock);
            ++m_LiveWorkers;
        }
        bool started = thread->Start(
            [this, stopEvent, workEvent]() { return WorkerThread(stopEvent, workEvent); }, "HvPoolWorker");
        if (!started) {
            Base::ScopeLock queue(&m_QueueLock);
            --m_LiveWorkers;
            if (m_Threads.empty()) {
                // No worker at all: a running pool would take batches that
                // nobody executes. Go back to stopped.
                m_Running.store(0);
                m_WorkEvent.reset();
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

int CWorkerParallelPool::Stop() {
    Base::ScopeLock state(&m_StateLock);
    if (!m_Running.load()) return 0;
    std::deque<Base::SmartPtr<CQueueWorkItem>> dropped;
    EventPtr stopEvent;
    {
        Base::ScopeLock queue(&m_QueueLock);
        m_Running.store(0);
        // Untaken items never run; the batch now waits only for the items
        // that workers are executing.
        CutBatchLocked(dropped);
        stopEvent = m_StopEvent;
    }
    dropped.clear();
    stopEvent->Set();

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
    m_WorkEvent.reset();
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
        m_WorkEvent->Set();
    }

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

DWORD CWorkerParallelPool::WorkerThread(const EventPtr& stopEvent, const EventPtr& workEvent) {
    Os::Waitable* handles[2] = {stopEvent.get(), workEvent.get()};
    DWORD exitCode = 1;
    while (m_Running.load()) {
        DWORD wait = Os::WaitForMultiple(handles, 2, false, Win32::INFINITE);
        if (wait == Win32::WAIT_OBJECT_0) break;
        if (wait != Win32::WAIT_OBJECT_0 + 1) {
            Base::g_Log.Write(Base::CLog::LevelTransport, u"CWorkerParallelPool::WorkerThread wait failed: %d %d",
                              static_cast<int32_t>(wait), static_cast<int32_t>(Os::GetLastError()));
            exitCode = 0;
            break;
        }
        ExecuteQueuedRequest(stopEvent.get(), workEvent.get());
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

void CWorkerParallelPool::ExecuteQueuedRequest(Os::Event* stopEvent, Os::Event* workEvent) {
    Base::SmartPtr<CQueueWorkItem> item;
    {
        Base::ScopeLock queue(&m_QueueLock);
        if (m_Queue.empty()) return;  // a wake-up without work finishes nothing
        item = std::move(m_Queue.front());
        m_Queue.pop_front();
        if (!m_Queue.empty()) workEvent->Set();
    }
    bool returned = CallGuarded(u"CWorkerParallelPool::ExecuteQueuedRequest", [&] { item->Execute(stopEvent); });
    if (!returned)
        Base::g_Log.Write(Base::CLog::LevelTransport, u"CWorkerParallelPool::ExecuteQueuedRequest threw exception! %d",
                          static_cast<int32_t>(Os::GetLastError()));
    item = nullptr;  // released before the batch counts it finished

    Base::ScopeLock queue(&m_QueueLock);
    if (m_Pending > 0 && --m_Pending == 0 && m_AllDoneEvent) m_AllDoneEvent->Set();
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
