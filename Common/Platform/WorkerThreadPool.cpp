#include "Platform/WorkerThreadPool.h"

#include <cstdlib>

#include "Base/Exception.h"

namespace Platform {

CWorkerThreadPool::CWorkerThreadPool(int maxThreads) : m_MaxThreads(maxThreads), m_Started(false) {
    if (maxThreads < 1) HV_THROW(new Base::InvalidArgumentException(u"maxThreads must be 1 or greater"));
}

CWorkerThreadPool::~CWorkerThreadPool() { Stop(); }

int CWorkerThreadPool::Start() {
    Base::ScopeLock lock(&m_Lock);
    if (m_Started || m_Stopping > 0) return 0;
    m_Tasks.clear();
    m_Started = true;
    return 1;
}

int CWorkerThreadPool::IsStarted() {
    Base::ScopeLock lock(&m_Lock);
    return m_Started ? 1 : 0;
}

int CWorkerThreadPool::GetTaskCount() {
    Base::ScopeLock lock(&m_Lock);
    return static_cast<int>(m_Tasks.size());
}

Base::SmartPtr<CQueueTask> CWorkerThreadPool::GetTask(int index) {
    Base::ScopeLock lock(&m_Lock);
    if (index < 0 || index >= static_cast<int>(m_Tasks.size())) return nullptr;
    return m_Tasks[static_cast<size_t>(index)];
}

int CWorkerThreadPool::QueueWorkItem(Base::SmartPtr<CQueueWorkItem> workItem, WorkItemThreadPreference /*preference*/,
                                     int /*reserved*/) {
    if (!workItem) HV_THROW(new Base::ArgumentNullException(u"Argument workItem is NULL"));
    Base::ScopeLock lock(&m_Lock);
    // While Stop waits for the tasks, an item they run cannot queue more.
    if (m_Stopping > 0) return 0;
    if (!m_Started && !Start()) return 0;

    Base::SmartPtr<CQueueTask> task;
    for (const auto& candidate : m_Tasks) {
        if (!candidate->IsBusy()) {
            task = candidate;
            break;
        }
    }
    if (!task) {
        if (static_cast<int32_t>(m_Tasks.size()) < m_MaxThreads) {
            task = new CQueueTask();
            m_Tasks.push_back(task);
        } else {
            task = m_Tasks[static_cast<size_t>(std::rand() % m_MaxThreads)];
        }
    }
    // Start before queueing: starting a task that has run before resets it,
    // which would drop an item queued on it first.
    if (!task->IsRunning() && !task->Start(nullptr)) return 0;
    return task->QueueWorkItem(workItem);
}

int CWorkerThreadPool::Stop() {
    std::vector<Base::SmartPtr<CQueueTask>> tasks;
    {
        Base::ScopeLock lock(&m_Lock);
        if (!m_Started) return 0;
        tasks.swap(m_Tasks);
        m_Started = false;
        ++m_Stopping;
    }
    // Outside the lock: an item that is running may call into the pool (its
    // QueueWorkItem is refused meanwhile) without blocking this wait.
    for (const auto& task : tasks)
        if (task->IsRunning()) task->Cancel();
    for (const auto& task : tasks) {
        if (task->IsRunning()) {
            int ignored = 0;
            task->Wait(&ignored);
        }
    }
    {
        Base::ScopeLock lock(&m_Lock);
        --m_Stopping;
    }
    return 1;  // `tasks` releases the tasks outside the lock
}

}  // namespace Platform
