#include "Base/Lock.h"

#include "Base/Exception.h"

namespace Base {

Lock::Lock() = default;
Lock::~Lock() = default;

void Lock::Enter() { m_Section.lock(); }
bool Lock::TryEnter() { return m_Section.try_lock(); }
void Lock::Leave() { m_Section.unlock(); }

ScopeLock::ScopeLock(Lock* lock) : m_Lock(nullptr) {
    if (!lock) HV_THROW(new ArgumentNullException(u"Argument lock is NULL"));
    lock->Enter();
    m_Lock = lock;
}

ScopeLock::~ScopeLock() {
    if (m_Lock) m_Lock->Leave();
    m_Lock = nullptr;
}

TryScopeLock::TryScopeLock(Lock* lock) : m_Lock(nullptr), m_IsAcquired(0) {
    if (!lock) HV_THROW(new ArgumentNullException(u"Argument lock is NULL"));
    m_Lock = lock;
    m_IsAcquired = lock->TryEnter() ? 1 : 0;
}

TryScopeLock::~TryScopeLock() {
    if (m_Lock && m_IsAcquired) m_Lock->Leave();
    m_Lock = nullptr;
    m_IsAcquired = 0;
}

}  // namespace Base
