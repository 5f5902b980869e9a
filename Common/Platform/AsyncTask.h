#pragma once
// CAsyncTask: a long-running job on a thread of its own, with a result code,
// a cancellation flag paired with a manual-reset event, and an optional
// progress sink that receives the result when the run ends.
//
//   class CScan : public Platform::CAsyncTask {
//       int Run() override { while (!IsCanceled()) { ... } return 1; }
//   };
//   Base::SmartPtr<CScan> scan = new CScan();
//   scan->Start(nullptr);
//   ...
//   int result = 0;
//   scan->WaitWithCancel(&result, outerCancel);
//
// A task is always a heap object held by SmartPtr: while a run is going, its
// thread holds a reference of its own, taken by Start before the thread
// begins, so the owner may drop its last reference at any moment; the task is
// then destroyed by its own thread when the run has ended.
//
// States: idle (never started, or reset) -> running (Start) -> finished (Run
// returned) -> idle again (Reset, or the Reset at the beginning of the next
// Start). Cancel only raises the flag and the event; Run polls IsCanceled or
// waits on GetCancelEvent. Both stay raised until the next Reset, so a task
// cancelled before its very first Start sees the request in that first run,
// while a task that has run before starts every new run uncancelled.
//
// Threads: Start, Reset, Wait, WaitWithCancel, CancelAndWait and GetResult
// belong to the owner's thread. Cancel, IsCanceled, GetCancelEvent, IsStarted
// and IsRunning may be called from any thread, Run included. Run and the
// final SetStatus on the sink run on the task's thread.
//
// An exception that leaves Run (Base::Exception*, std::exception, anything)
// is caught on the task's thread and logged at level 16; the run's result is
// then 0. The thread's exit code is 1 when the result is exactly 1, else 0.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "Platform/Canceled.h"
#include "OsLayer/Sync/Event.h"
#include "OsLayer/Sync/Thread.h"
#include "OsLayer/Win32Values.h"

namespace Platform {

class IProgress;

class CAsyncTask : public virtual ICanceledEvent, public virtual ICanceled, public virtual Base::Object {
public:
    // How often WaitWithCancel looks at the outside cancellation source.
    static constexpr Win32::DWORD CancelPollIntervalMs = 250;

    CAsyncTask();
    // Does not wait for a thread (one that still runs holds a reference, so
    // the destructor runs only after it, or on it).
    ~CAsyncTask() override;
    CAsyncTask(const CAsyncTask&) = delete;
    CAsyncTask& operator=(const CAsyncTask&) = delete;

    // Starts a run on a new thread. A task holding a previous run is Reset
    // first; when that run is still going, returns 0 and changes nothing.
    // `progress` (not counted: the caller keeps it alive until the run has
    // ended) receives SetStatus(result) on the task's thread at the end.
    // 1 when the thread was started; 0 when the system refused a thread (the
    // task stays idle, the sink stored).
    virtual int Start(IProgress* progress);
    // Raises the flag, then signals the event. Any state, any thread. 1.
    virtual int Cancel();
    // 1 while a run is held (running, or finished and not reset).
    virtual int IsStarted();
    // 1 while the thread of the held run has not ended.
    virtual int IsRunning();
    // *result = 0. Not started: 0. Null `canceled`: as Wait. Otherwise waits
    // for the thread in slices of CancelPollIntervalMs, looking at `canceled`
    // before each slice; once it reports cancellation, cancels this task and
    // returns Wait's answer. When the thread has ended: *result = the
    // result, 1. The wait ends as soon as the thread does.
    virtual int WaitWithCancel(int* result, ICanceled* canceled);
    // *result = 0. Not started: 0. Otherwise waits without limit for the
    // thread, stores the result and returns 1. Called on the task's own
    // thread (from Run) it cannot wait for itself: it returns 0.
    virtual int Wait(int* result);
    // When running: Cancel, then Wait (the result is discarded). 1.
    virtual int CancelAndWait();
    // Not started or still running: *result = 0, 0. Else *result = the
    // result, 1.
    virtual int GetResult(int* result);
    // Back to idle: refuses (0, nothing changed) while the thread runs;
    // otherwise forgets the run, clears the sink, result and flag, resets the
    // event, calls OnReset and returns 1.
    virtual int Reset();

    // The cancellation interfaces: the flag (not the event state) and the
    // event, which belongs to the task.
    int IsCanceled() override;
    Os::Event* GetCancelEvent() override;
    // The exit code of the held run's thread (STILL_ACTIVE while it runs).
    // False when no run is held.
    bool GetThreadExitCode(Win32::DWORD* code);
    // The held run's thread as a waitable handle, signalled once the thread
    // has ended, to wait for it together with other objects
    // (Os::WaitForMultiple; see Platform/DispatchingWait.h). Null when no run
    // is held. The handle stays valid (and signalled) after a Reset or a
    // later Start, which hold threads of their own. Any thread.
    std::shared_ptr<Os::Waitable> GetThreadWaitable();
    // True when called on the thread of the held run (from Run).
    bool IsTaskThread();

protected:
    // Called at the end of every successful Reset; the base does nothing.
    virtual void OnReset();
    // The body of the task, on the task's own thread; the base returns 1.
    virtual int Run();

private:
    Win32::DWORD ThreadProc();
    std::shared_ptr<Os::Thread> CurrentThread();

    std::mutex m_StateLock;  // guards m_Thread and m_Progress
    std::shared_ptr<Os::Thread> m_Thread;
    IProgress* m_Progress;
    std::atomic<int32_t> m_Result;
    std::atomic<int32_t> m_Canceled;
    Os::Event m_CancelEvent;
};

}  // namespace Platform
