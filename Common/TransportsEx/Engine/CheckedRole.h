#pragma once
// CCheckedRole: a role one thread holds at a time (the thread that runs a
// channel's I/O passes, the thread that reads the channel's device), as
// clang's thread-safety analysis sees it (Os::ThreadRole) and, in debug
// builds, checked while the program runs: Take records the holder, Give
// forgets it, and AssertHeld, called on entry by the functions only the
// holder may run, aborts on any other thread. Release builds record and
// check nothing.
//
//   CCheckedRole m_Io;
//   int m_Ticks HV_GUARDED_BY(m_Io);
//   void Pass() { m_Io.AssertHeld(); ++m_Ticks; }   // an entry point of the role
//   void Step() HV_REQUIRES(m_Io) { ++m_Ticks; }    // called from inside it
//
// The role itself excludes nobody: whoever takes it makes sure that no other
// thread holds it (a lock held beside it, or a hand-over under a lock).
#include <atomic>
#include <cassert>
#include <cstdint>

#include "OsLayer/Sync/ThreadAnnotations.h"

namespace Transports {

class HV_CAPABILITY("role") CCheckedRole : public Os::ThreadRole {
public:
    CCheckedRole() = default;
    CCheckedRole(const CCheckedRole&) = delete;
    CCheckedRole& operator=(const CCheckedRole&) = delete;

    // The calling thread takes the role, or gives it up.
    void Take() HV_ACQUIRE() {
#ifndef NDEBUG
        assert(m_Holder.load(std::memory_order_relaxed) == 0 && "the role is held by another thread");
        m_Holder.store(ThisThread(), std::memory_order_relaxed);
#endif
    }
    void Give() HV_RELEASE() {
#ifndef NDEBUG
        assert(HeldHere() && "the role is given up by a thread that does not hold it");
        m_Holder.store(0, std::memory_order_relaxed);
#endif
    }
    // The calling thread holds the role: checked in debug builds; to the
    // analysis, held from here to the end of the function.
    void AssertHeld() const HV_ASSERT_CAPABILITY(this) { assert(HeldHere() && "not the thread that holds the role"); }
    // Whether the calling thread holds the role (always true in release
    // builds, which do not record the holder).
    bool HeldHere() const {
#ifndef NDEBUG
        return m_Holder.load(std::memory_order_relaxed) == ThisThread();
#else
        return true;
#endif
    }

private:
    // A number of the calling thread's own (the address of a thread-local),
    // never 0; no system call.
    static uintptr_t ThisThread() {
        static thread_local const char t_Mark = 0;
        return reinterpret_cast<uintptr_t>(&t_Mark);
    }

    std::atomic<uintptr_t> m_Holder{0};
};

}  // namespace Transports
