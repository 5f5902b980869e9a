#pragma once
// Thread-ownership rules written where the compiler can check them: clang's
// thread-safety analysis (-Wthread-safety) reads these attributes; every
// other compiler sees nothing. The test run checks the annotated libraries
// with clang (scripts/clang-check.sh --syntax-only --flag -Wthread-safety).
//
//   Os::Mutex m_Lock;
//   int m_Count HV_GUARDED_BY(m_Lock);
//   void BumpLocked() HV_REQUIRES(m_Lock);      // the caller holds it
//   void Bump() HV_EXCLUDES(m_Lock) { Os::MutexLock hold(m_Lock); BumpLocked(); }
//
// A capability need not be a lock: a role one thread holds at a time (the
// I/O thread, the holder of a channel's read role) is an Os::ThreadRole,
// assumed where the role is known to be held and required (HV_REQUIRES) by
// the functions only its holder may run.
#include <condition_variable>
#include <mutex>

#if defined(__clang__) && defined(__has_attribute)
#if __has_attribute(capability)
#define HV_THREAD_ATTRIBUTE(x) __attribute__((x))
#endif
#endif
#ifndef HV_THREAD_ATTRIBUTE
#define HV_THREAD_ATTRIBUTE(x)
#endif

#define HV_CAPABILITY(name) HV_THREAD_ATTRIBUTE(capability(name))
#define HV_SCOPED_CAPABILITY HV_THREAD_ATTRIBUTE(scoped_lockable)
#define HV_GUARDED_BY(x) HV_THREAD_ATTRIBUTE(guarded_by(x))
#define HV_PT_GUARDED_BY(x) HV_THREAD_ATTRIBUTE(pt_guarded_by(x))
#define HV_ACQUIRED_BEFORE(...) HV_THREAD_ATTRIBUTE(acquired_before(__VA_ARGS__))
#define HV_ACQUIRED_AFTER(...) HV_THREAD_ATTRIBUTE(acquired_after(__VA_ARGS__))
#define HV_REQUIRES(...) HV_THREAD_ATTRIBUTE(requires_capability(__VA_ARGS__))
#define HV_REQUIRES_SHARED(...) HV_THREAD_ATTRIBUTE(requires_shared_capability(__VA_ARGS__))
#define HV_ACQUIRE(...) HV_THREAD_ATTRIBUTE(acquire_capability(__VA_ARGS__))
#define HV_RELEASE(...) HV_THREAD_ATTRIBUTE(release_capability(__VA_ARGS__))
#define HV_TRY_ACQUIRE(...) HV_THREAD_ATTRIBUTE(try_acquire_capability(__VA_ARGS__))
#define HV_EXCLUDES(...) HV_THREAD_ATTRIBUTE(locks_excluded(__VA_ARGS__))
#define HV_ASSERT_CAPABILITY(x) HV_THREAD_ATTRIBUTE(assert_capability(x))
#define HV_RETURN_CAPABILITY(x) HV_THREAD_ATTRIBUTE(lock_returned(x))
#define HV_NO_THREAD_SAFETY_ANALYSIS HV_THREAD_ATTRIBUTE(no_thread_safety_analysis)

namespace Os {

// std::mutex with the attributes the analysis needs (the standard library's
// own carries none here). It is BasicLockable, so std::condition_variable_any
// waits on it; UniqueMutexLock gives std::condition_variable its lock.
class HV_CAPABILITY("mutex") Mutex {
public:
    Mutex() = default;
    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;

    void lock() HV_ACQUIRE() { m_Mutex.lock(); }
    void unlock() HV_RELEASE() { m_Mutex.unlock(); }
    bool try_lock() HV_TRY_ACQUIRE(true) { return m_Mutex.try_lock(); }

private:
    friend class UniqueMutexLock;
    std::mutex m_Mutex;
};

// Holds a Mutex for one scope (std::lock_guard's part).
class HV_SCOPED_CAPABILITY MutexLock {
public:
    explicit MutexLock(Mutex& mutex) HV_ACQUIRE(mutex) : m_Mutex(mutex) { m_Mutex.lock(); }
    ~MutexLock() HV_RELEASE() { m_Mutex.unlock(); }
    MutexLock(const MutexLock&) = delete;
    MutexLock& operator=(const MutexLock&) = delete;

private:
    Mutex& m_Mutex;
};

// Holds a Mutex for one scope and may leave and take it again in between
// (std::unique_lock's part); Native() is what std::condition_variable waits
// with. A wait leaves and retakes the mutex inside the standard library,
// which the analysis does not see: to it, the mutex stays held throughout.
// The analysis does not follow a lambda into the wait, so a wait on guarded
// state is written as a loop: while (!ready) cv.wait(hold.Native());
class HV_SCOPED_CAPABILITY UniqueMutexLock {
public:
    explicit UniqueMutexLock(Mutex& mutex) HV_ACQUIRE(mutex) : m_Lock(mutex.m_Mutex) {}
    ~UniqueMutexLock() HV_RELEASE() {}
    UniqueMutexLock(const UniqueMutexLock&) = delete;
    UniqueMutexLock& operator=(const UniqueMutexLock&) = delete;

    void lock() HV_ACQUIRE() { m_Lock.lock(); }
    void unlock() HV_RELEASE() { m_Lock.unlock(); }
    std::unique_lock<std::mutex>& Native() { return m_Lock; }

private:
    std::unique_lock<std::mutex> m_Lock;
};

// A role only one thread holds at a time (the thread that drives a device,
// the caller that reads for the others). It has no state: the analysis
// tracks who holds it, HV_ASSERT_ROLE states where it is known to be held
// (the role's own entry points, which check it in debug builds).
class HV_CAPABILITY("role") ThreadRole {
public:
    // Marks the role held by the calling thread from here to the end of the
    // function (what the analysis needs to accept the role's own work).
    void Assume() const HV_ASSERT_CAPABILITY(this) {}
};

}  // namespace Os
