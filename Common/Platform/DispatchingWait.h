#pragma once
// Waiting for a task's thread on a thread that owns a window.
//
// A window's thread (the user-interface thread) that waits for a task with
// CAsyncTask::Wait deadlocks when the task, meanwhile, sends a message to
// that window (Os::SendMessage: a question, an error report) and waits for
// the answer: each thread then waits for the other. WaitDispatching waits for
// the task's thread and the window's message event together
// (Os::WaitForMultiple on CAsyncTask::GetThreadWaitable and
// Os::GetMessageEvent) and runs the window's queued messages, in queue order,
// on the calling thread whenever some arrive, so that sent messages are
// answered and the task can reach its end:
//
//   // Cancel pressed in a progress dialog whose CMessageWindow answers 1333:
//   m_Canceling = true;           // the handlers now answer without a box
//   int result = 0;
//   Platform::CancelAndWaitDispatching(task, MessageWindow.GetWindowId(), &result);
//   done(IDCANCEL);
//
// The handlers run inside the wait, that is inside the caller's own code
// (for example inside its Cancel handler): they must not show a modal box
// or wait for the task themselves, and the window's owner typically sets a
// flag before waiting so that they answer at once (a question with Cancel)
// and ignore progress. Only the given window's messages run; other windows
// and the caller's event loop (Qt events, painting) wait until the caller
// returns to its loop. Messages still queued when the thread has ended stay
// queued for that loop.
//
// Call on the window's own thread (the thread that registered it).
#include "OsLayer/Sync/Messages.h"

namespace Platform {

class CAsyncTask;

// *result = 0. Returns 0 when `task` is null, holds no run, or the call is
// made on the task's own thread (it cannot wait for itself). Otherwise waits
// without limit for the held run's thread to end, running the queued
// messages of `window` meanwhile as described above, then stores the run's
// result and returns 1. A `window` of 0, unknown, or unregistered during the
// wait (also by one of its own handlers) leaves a plain wait for the thread;
// a task that sends to a window that is gone gets 0 from its send at once.
// WAIT_FAILED from the system wait gives 0.
int WaitDispatching(CAsyncTask* task, Os::HWND window, int* result);

// CAsyncTask::Cancel (in every case, as CAsyncTask::Cancel allows), then
// WaitDispatching with its answer.
int CancelAndWaitDispatching(CAsyncTask* task, Os::HWND window, int* result);

}  // namespace Platform
