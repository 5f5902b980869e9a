#pragma once
// Threads with a 32-bit exit code, waitable like a Windows thread handle.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "OsLayer/Sync/Wait.h"

namespace Os {

// The kernel id of the calling thread (gettid).
Win32::DWORD GetCurrentThreadId();
// Names the calling thread (at most 15 bytes are kept, as Linux allows).
void SetCurrentThreadName(const std::string& name);
// Applies a THREAD_PRIORITY_* value to the calling thread as well as the
// system allows: time-critical tries SCHED_FIFO and then a strongly negative
// nice value; the others map to nice values. Refusals (no privilege) are
// ignored; the result tells whether anything was applied.
bool SetCurrentThreadPriority(int32_t priority);

// One thread running a body that returns its exit code. The object is a
// waitable handle: signalled once the body has returned.
//
// Destroying the object never waits, as closing a thread handle does not: a
// thread that has ended is joined, one still running is detached and goes on
// (its body must keep alive whatever it uses). An exception that escapes the
// body ends the thread with exit code ERROR_UNHANDLED_EXCEPTION (574) and a
// line on standard error, never the process.
class Thread final : public Waitable {
public:
    using Body = std::function<Win32::DWORD()>;

    Thread();
    ~Thread() override;
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;

    // Starts the thread once. False when it was started before (last error
    // ERROR_BUSY), when `body` is empty (ERROR_INVALID_PARAMETER) or when the
    // system refuses a new thread (its error). `name` names the thread.
    bool Start(Body body, const std::string& name = {});

    bool IsStarted() const;
    bool IsRunning() const;
    bool IsCurrentThread() const;
    // Kernel id of the thread; 0 before Start.
    Win32::DWORD GetThreadId() const;

    // Waits up to timeoutMs for the thread to end: WAIT_OBJECT_0, WAIT_TIMEOUT,
    // or WAIT_FAILED with the last error: ERROR_INVALID_HANDLE when never
    // started, ERROR_POSSIBLE_DEADLOCK when called on the thread itself (the
    // thread is then detached instead of waiting for itself).
    Win32::DWORD Join(Win32::DWORD timeoutMs = Win32::INFINITE);

    // The exit code: STILL_ACTIVE (259) while running. False (last error
    // ERROR_INVALID_HANDLE) when never started.
    bool GetExitCode(Win32::DWORD* code) const;

    // THREAD_PRIORITY_* value for this thread; see SetCurrentThreadPriority.
    bool SetPriority(int32_t priority);

    int WaitFd() const override;
    bool TryAcquire() override { return IsSignalled(); }
    bool IsSignalled() const override;

private:
    struct State;
    // The thread's kernel id, once its first step has set it.
    static Win32::DWORD KernelId(const State& state);
    std::shared_ptr<State> m_state;
    mutable std::mutex m_lock;  // guards m_thread
    std::thread m_thread;
    std::thread::id m_id;
};

}  // namespace Os
