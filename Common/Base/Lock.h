#pragma once
// Lock: the one mutual-exclusion primitive of the system, a critical section
// that is re-entrant for the thread that holds it (free again after as many
// leaves as enters). It is entered and left only through the scope guards:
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

namespace Base {

class Lock : public virtual Object {
public:
    Lock();
    ~Lock() override;  // the lock must not be held
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

private:
    friend class ScopeLock;
    friend class TryScopeLock;

    void Enter();
    bool TryEnter();
    void Leave();

    std::recursive_mutex m_Section;
};

class ScopeLock : public virtual Object {
public:
    explicit ScopeLock(Lock* lock);
    ~ScopeLock() override;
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
