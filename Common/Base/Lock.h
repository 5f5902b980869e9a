#pragma once
// Lock: the system's re-entrant critical section, for state whose holder may
// enter it again (free again after as many leaves as enters); code that never
// re-enters a lock may use std::mutex or Os::Mutex instead (README, Layout).
// It is entered and left only through the scope guards:
//
//   ScopeLock lock(&m_Lock);            // waits as long as it takes
//   TryScopeLock tryLock(&m_Lock);      // never waits
//   if (!tryLock.IsAcquired()) return;  // somebody else is at it
//
// Both guards throw ArgumentNullException "Argument lock is NULL" for a null
// lock. A TryScopeLock leaves the lock only when it entered it, so it never
// releases another holder's claim.
#include <mutex>

#include "Base/Object.h"
#include "OsLayer/Sync/ThreadAnnotations.h"

namespace Base {

class HV_CAPABILITY("mutex") Lock : public virtual Object {
public:
    Lock();
    ~Lock() override;  // the lock must not be held
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

private:
    friend class ScopeLock;
    friend class TryScopeLock;

    void Enter() HV_ACQUIRE();
    bool TryEnter() HV_TRY_ACQUIRE(true);
    void Leave() HV_RELEASE();

    std::recursive_mutex m_Section;
};

class HV_SCOPED_CAPABILITY ScopeLock : public virtual Object {
public:
    explicit ScopeLock(Lock* lock) HV_ACQUIRE(lock);
    ~ScopeLock() override HV_RELEASE();
    ScopeLock(const ScopeLock&) = delete;
    ScopeLock& operator=(const ScopeLock&) = delete;

private:
    Lock* m_Lock;
};

class TryScopeLock : public virtual Object {
public:
    explicit TryScopeLock(Lock* lock);
    ~TryScopeLock() override;
    TryScopeLock(const TryScopeLock&) = delete;
    TryScopeLock& operator=(const TryScopeLock&) = delete;

    // Whether the constructor entered the lock.
    bool IsAcquired() const { return m_IsAcquired != 0; }

private:
    Lock* m_Lock;
    int32_t m_IsAcquired;
};

}  // namespace Base
