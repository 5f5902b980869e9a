/*
 * Runs an overridable job on its own thread and hands its result back to the owner. Start
 * publishes the thread under m_StateLock, ThreadProc stores Run's result before that thread ends,
 * and the waiting methods read it once the thread has ended. Reset must succeed before another run
 * can begin.
 */
#include "Platform/AsyncTask.h"

#include "Base/SmartPtr.h"
#include "Platform/Progress.h"
#include "Platform/ThreadGuard.h"

namespace Platform {

using Win32::DWORD;

CAsyncTask::CAsyncTask()
    : m_Progress(nullptr), m_Result(0), m_Canceled(0), m_CancelEvent(Os::EventReset::Manual, false) {}

CAsyncTask::~CAsyncTask() = default;

// Hands out a counted copy, so callers can wait on the thread without holding m_StateLock and the
// object outlives a Reset meanwhile.
std::shared_ptr<Os::Thread> CAsyncTask::CurrentThread() {
    std::lock_guard<std::mutex> guard(m_StateLock);
    return m_Thread;
}

int CAsyncTask::Start(IProgress* progress) {
    if (CurrentThread()) {
        Reset();
        if (CurrentThread()) return 0;  // the previous run is still going
    }
    auto thread = std::make_shared<Os::Thread>();
    {
        std::lock_guard<std::mutex> guard(m_StateLock);
        m_Progress = progress;
        m_Thread = thread;  // visible to IsRunning before the thread's first step
    }
    // The thread's own reference is taken here, before the thread exists, so
    // the owner's last release can never race with it; the thread drops it
    // when its body has returned.
    Base::SmartPtr<Base::Object> reference(static_cast<Base::Object*>(this));
    auto body = [this, reference]() {
        (void)reference;  // held until the body has returned
        return ThreadProc();
    };
    // The lambda has its own counted copy, so the run's reference now lives in the body alone.
    reference = nullptr;
    if (thread->Start(std::move(body), "HvAsyncTask")) return 1;
    // No thread came up: withdrawing the pointer makes IsStarted report 0 again.
    std::lock_guard<std::mutex> guard(m_StateLock);
    m_Thread.reset();
    return 0;
}

DWORD CAsyncTask::ThreadProc() {
    int result = 0;
    // An exception skips the assignment, so result keeps its 0.
    CallGuarded(u"CAsyncTask::Run", [&] { result = Run(); });
    m_Result.store(result);
    IProgress* progress = nullptr;
    {
        // Only the pointer is copied under the lock; a sink that calls IsRunning from SetStatus
        // would otherwise deadlock on this non-recursive mutex.
        std::lock_guard<std::mutex> guard(m_StateLock);
        progress = m_Progress;
    }
    if (progress != nullptr) CallGuarded(u"CAsyncTask::SetStatus", [&] { progress->SetStatus(result); });
    // A Run that returns 2 gives exit code 0, while GetResult still reports 2.
    return result == 1 ? 1 : 0;
}

int CAsyncTask::Cancel() {
    // The flag goes first, so a thread woken by the event already finds IsCanceled nonzero.
    m_Canceled.store(1);
    m_CancelEvent.Set();
    return 1;
}

int CAsyncTask::IsStarted() { return CurrentThread() ? 1 : 0; }

int CAsyncTask::IsRunning() {
    std::shared_ptr<Os::Thread> thread = CurrentThread();
    return thread && Os::WaitForSingle(thread.get(), 0) == Win32::WAIT_TIMEOUT ? 1 : 0;
}

int CAsyncTask::WaitWithCancel(int* result, ICanceled* canceled) {
    *result = 0;
    if (!IsStarted()) return 0;
    if (canceled == nullptr) return Wait(result);
    std::shared_ptr<Os::Thread> thread = CurrentThread();
    if (!thread || thread->IsCurrentThread()) return 0;
    while (IsRunning()) {
        if (canceled->IsCanceled()) {
            Cancel();
            return Wait(result);
        }
        // The answer is ignored because the loop condition polls the thread again; a request
        // raised just after the check above is noticed about 250 ms later.
        Os::WaitForSingle(thread.get(), CancelPollIntervalMs);
    }
    *result = m_Result.load();
    return 1;
}

int CAsyncTask::Wait(int* result) {
    *result = 0;
    std::shared_ptr<Os::Thread> thread = CurrentThread();
    if (!thread || thread->IsCurrentThread()) return 0;
    if (Os::WaitForSingle(thread.get(), Win32::INFINITE) != Win32::WAIT_OBJECT_0) return 0;
    *result = m_Result.load();
    return 1;
}

int CAsyncTask::CancelAndWait() {
    // An idle or finished task skips Cancel, so its flag and event stay as they were.
    if (IsRunning()) {
        Cancel();
        int ignored = 0;
        Wait(&ignored);
    }
    return 1;
}

int CAsyncTask::GetResult(int* result) {
    *result = 0;
    if (!IsStarted() || IsRunning()) return 0;
    *result = m_Result.load();
    return 1;
}

int CAsyncTask::Reset() {
    std::shared_ptr<Os::Thread> finished;
    {
        std::lock_guard<std::mutex> guard(m_StateLock);
        if (m_Thread) {
            if (Os::WaitForSingle(m_Thread.get(), 0) != Win32::WAIT_OBJECT_0) return 0;
            finished = std::move(m_Thread);
        }
        m_Progress = nullptr;
    }
    finished.reset();  // joins the ended thread, outside the lock
    m_Result.store(0);
    m_Canceled.store(0);
    m_CancelEvent.Reset();
    // Runs without the lock and after the state is cleared, so an override may call IsStarted and
    // gets 0.
    OnReset();
    return 1;
}

int CAsyncTask::IsCanceled() { return m_Canceled.load(); }

Os::Event* CAsyncTask::GetCancelEvent() { return &m_CancelEvent; }

bool CAsyncTask::GetThreadExitCode(DWORD* code) {
    std::shared_ptr<Os::Thread> thread = CurrentThread();
    // With no run held, *code is left untouched.
    return thread && thread->GetExitCode(code);
}

std::shared_ptr<Os::Waitable> CAsyncTask::GetThreadWaitable() { return CurrentThread(); }

bool CAsyncTask::IsTaskThread() {
    std::shared_ptr<Os::Thread> thread = CurrentThread();
    return thread && thread->IsCurrentThread();
}

void CAsyncTask::OnReset() {}

int CAsyncTask::Run() { return 1; }

}  // namespace Platform
