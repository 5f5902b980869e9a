#include "Platform/QueueTask.h"

#include "OsLayer/Sync/Wait.h"
#include "Platform/ThreadGuard.h"

namespace Platform {

CQueueTask::CQueueTask() : m_Busy(0), m_WorkEvent(Os::EventReset::Auto, false) {}

CQueueTask::~CQueueTask() = default;

int CQueueTask::QueueWorkItem(Base::SmartPtr<CQueueWorkItem> item) {
    if (!item) return 0;
    {
        Base::ScopeLock lock(&m_Lock);
        m_Queue.push_back(std::move(item));
    }
    m_WorkEvent.Set();
    return 1;
}

int CQueueTask::IsBusy() {
    if (!IsRunning()) return 0;
    Base::ScopeLock lock(&m_Lock);
    return m_Busy.load() || !m_Queue.empty() ? 1 : 0;
}

int CQueueTask::GetQueuedCount() {
    Base::ScopeLock lock(&m_Lock);
    return static_cast<int>(m_Queue.size());
}

int CQueueTask::Reset() {
    if (!CAsyncTask::Reset()) return 0;
    std::deque<Base::SmartPtr<CQueueWorkItem>> dropped;
    {
        Base::ScopeLock lock(&m_Lock);
        m_WorkEvent.Reset();
        dropped.swap(m_Queue);
    }
    m_Busy.store(0);
    return 1;  // `dropped` releases the items outside the lock
}

int CQueueTask::Run() {
    Os::Waitable* handles[2] = {GetCancelEvent(), &m_WorkEvent};
    for (;;) {
        Win32::DWORD wait = Os::WaitForMultiple(handles, 2, false, Win32::INFINITE);
        if (wait != Win32::WAIT_OBJECT_0 + 1) return 1;  // cancelled, or the wait failed
        ExecuteNextItem();
    }
}

void CQueueTask::ExecuteNextItem() {
    Base::SmartPtr<CQueueWorkItem> item;
    {
        Base::ScopeLock lock(&m_Lock);
        if (m_Queue.empty()) return;
        item = std::move(m_Queue.front());
        m_Queue.pop_front();
        m_Busy.store(1);  // under the lock, so IsBusy never sees a gap
        if (!m_Queue.empty()) m_WorkEvent.Set();
    }
    Os::Event* cancel = GetCancelEvent();
    CallGuarded(u"CQueueTask::ExecuteNextItem", [&] { item->Execute(cancel); });
    item = nullptr;
    m_Busy.store(0);
}

}  // namespace Platform
