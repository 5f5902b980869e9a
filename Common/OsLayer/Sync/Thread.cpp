/*
 * Runs a body on a std::thread and publishes its exit code through a manual-reset event that
 * waiters use. The Thread object and the running thread share one State, which lets either of them
 * end first. Start fills it once; the new thread stores its kernel id, runs the body, stores the
 * code and signals the event last. Join, GetExitCode and the waitable methods judge the end by
 * that event, while m_lock guards the std::thread handle.
 */
#include "OsLayer/Sync/Thread.h"

#include <atomic>
#include <cstdio>
#include <exception>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <system_error>
#include <unistd.h>

#include "OsLayer/LastError.h"
#include "OsLayer/Sync/Event.h"

namespace Os {

using Win32::DWORD;

struct Thread::State {
    // Manual reset keeps the end visible to every waiter, however many look and however late.
    Event exited{EventReset::Manual};
    std::atomic<DWORD> exitCode{Win32::STILL_ACTIVE};
    // 0 means the thread has not stored its id yet; KernelId waits on this value.
    std::atomic<DWORD> tid{0};
    std::string name;
    Body body;
};

namespace {

// The thresholds run from high to low, so a value between two levels takes the lower one: 5 is
// below time-critical (15) but above highest (2) and gives -10.
int NiceFor(int32_t priority) {
    if (priority >= Win32::THREAD_PRIORITY_TIME_CRITICAL) return -20;
    if (priority >= Win32::THREAD_PRIORITY_HIGHEST) return -10;
    if (priority >= Win32::THREAD_PRIORITY_ABOVE_NORMAL) return -5;
    if (priority >= Win32::THREAD_PRIORITY_NORMAL) return 0;
    if (priority >= Win32::THREAD_PRIORITY_BELOW_NORMAL) return 5;
    if (priority >= Win32::THREAD_PRIORITY_LOWEST) return 10;
    return 19;
}

bool ApplyPriority(pthread_t handle, DWORD tid, int32_t priority) {
    if (priority >= Win32::THREAD_PRIORITY_TIME_CRITICAL) {
        sched_param param{};
        param.sched_priority = sched_get_priority_min(SCHED_FIFO) + 1;
        // When the real-time policy is refused, control falls through to the nice value, here -20.
        if (pthread_setschedparam(handle, SCHED_FIFO, &param) == 0) return true;
    } else {
        // Leave a real-time policy set earlier.
        int policy = 0;
        sched_param param{};
        if (pthread_getschedparam(handle, &policy, &param) == 0 && policy != SCHED_OTHER) {
            param.sched_priority = 0;
            pthread_setschedparam(handle, SCHED_OTHER, &param);
        }
    }
    // On Linux, PRIO_PROCESS with a kernel thread id changes that one thread, not the whole
    // process.
    return ::setpriority(PRIO_PROCESS, static_cast<id_t>(tid), NiceFor(priority)) == 0;
}

}  // namespace

DWORD GetCurrentThreadId() { return static_cast<DWORD>(::gettid()); }

void SetCurrentThreadName(const std::string& name) {
    // Linux refuses a name longer than 15 bytes plus the terminator outright, so it is cut first.
    pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
}

bool SetCurrentThreadPriority(int32_t priority) {
    return ApplyPriority(pthread_self(), GetCurrentThreadId(), priority);
}

Thread::Thread() = default;

Thread::~Thread() {
    std::lock_guard<std::mutex> guard(m_lock);
    if (!m_thread.joinable()) return;
    // A joinable std::thread must be joined or detached before its destruction, or the process
    // terminates. Joining once the event is signalled waits only for the thread's last steps; a
    // thread destroying its own object cannot join itself.
    if (std::this_thread::get_id() != m_id && m_state->exited.IsSignalled())
        m_thread.join();
    else
        m_thread.detach();
}

bool Thread::Start(Body body, const std::string& name) {
    if (!body) {
        SetLastError(Win32::ERROR_INVALID_PARAMETER);
        return false;
    }
    std::lock_guard<std::mutex> guard(m_lock);
    // m_state stays set after the thread ends, so an object runs one thread in its life. A failed
    // start leaves it null, and Start may be called again.
    if (m_state) {
        SetLastError(Win32::ERROR_BUSY);
        return false;
    }
    auto state = std::make_shared<State>();
    if (!state->exited.IsValid()) return false;  // last error set by the event
    state->name = name;
    state->body = std::move(body);
    try {
        // The lambda holds the shared state and not `this`, because a detached thread may outlive
        // the Thread object.
        m_thread = std::thread([state] {
            state->tid.store(GetCurrentThreadId());
            state->tid.notify_all();
            if (!state->name.empty()) SetCurrentThreadName(state->name);
            // This code stands unless the body returns normally.
            DWORD code = Win32::ERROR_UNHANDLED_EXCEPTION;
            try {
                code = state->body();
            } catch (const std::exception& e) {
                std::fprintf(stderr, "Os::Thread '%s': unhandled exception: %s\n",
                             state->name.c_str(), e.what());
            } catch (...) {
                std::fprintf(stderr, "Os::Thread '%s': unhandled exception\n", state->name.c_str());
            }
            state->body = nullptr;  // release what the body holds before the end is seen
            // The code must be stored before the event is set: GetExitCode reads it only after
            // seeing the signal.
            state->exitCode.store(code);
            state->exited.Set();
        });
    } catch (const std::system_error& e) {
        SetLastErrorFromErrno(e.code().value());
        return false;
    }
    // Kept apart from m_thread, whose own id becomes empty after a join or detach.
    m_id = m_thread.get_id();
    m_state = state;
    // The kernel id comes with the thread's first step: what needs it waits
    // for it there (KernelId), so a start does not wait for the thread to run.
    return true;
}

DWORD Thread::KernelId(const State& state) {
    // Blocks only while the id is still 0. Callers hold m_lock here, which is fine because the new
    // thread stores its id without taking that lock.
    state.tid.wait(0);
    return state.tid.load();
}

bool Thread::IsStarted() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_state != nullptr;
}

bool Thread::IsRunning() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_state && !m_state->exited.IsSignalled();
}

bool Thread::IsCurrentThread() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_state && std::this_thread::get_id() == m_id;
}

DWORD Thread::GetThreadId() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_state ? KernelId(*m_state) : 0;
}

DWORD Thread::Join(DWORD timeoutMs) {
    std::shared_ptr<State> state;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        state = m_state;
        if (!state) {
            SetLastError(Win32::ERROR_INVALID_HANDLE);
            return Win32::WAIT_FAILED;
        }
        if (std::this_thread::get_id() == m_id) {
            // m_state remains, so other threads can still wait for the end and read the exit code.
            if (m_thread.joinable()) m_thread.detach();
            SetLastError(Win32::ERROR_POSSIBLE_DEADLOCK);
            return Win32::WAIT_FAILED;
        }
    }
    // Waits without m_lock, so other methods stay usable meanwhile; the local shared_ptr keeps the
    // event alive.
    DWORD r = WaitForSingle(&state->exited, timeoutMs);
    if (r != Win32::WAIT_OBJECT_0) return r;
    std::lock_guard<std::mutex> guard(m_lock);
    // Of several callers woken together, the first joins and the rest find nothing joinable.
    if (m_thread.joinable()) m_thread.join();
    return r;
}

bool Thread::GetExitCode(DWORD* code) const {
    std::shared_ptr<State> state;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        state = m_state;
    }
    if (!state || !code) {
        SetLastError(state ? Win32::ERROR_INVALID_PARAMETER : Win32::ERROR_INVALID_HANDLE);
        return false;
    }
    *code = state->exited.IsSignalled() ? state->exitCode.load() : Win32::STILL_ACTIVE;
    return true;
}

bool Thread::SetPriority(int32_t priority) {
    std::lock_guard<std::mutex> guard(m_lock);
    // After a join or detach there is no native handle left to pass on.
    if (!m_state || !m_thread.joinable() || m_state->exited.IsSignalled()) {
        SetLastError(Win32::ERROR_INVALID_HANDLE);
        return false;
    }
    return ApplyPriority(m_thread.native_handle(), KernelId(*m_state), priority);
}

int Thread::WaitFd() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_state ? m_state->exited.WaitFd() : -1;
}

bool Thread::IsSignalled() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_state && m_state->exited.IsSignalled();
}

}  // namespace Os
