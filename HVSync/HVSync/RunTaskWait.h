#pragma once
// The wait of a run page's cancel: blocks the user-interface thread until
// the task's thread has ended, while still handling what is queued for the
// page's own window, so that a question the task's thread is sending to the
// page at that moment (WM_RESOLVE_CONFLICT) gets its answer and the thread
// can end. Shows the wait cursor meanwhile.
#include "OsLayer/Sync/Messages.h"
#include "Platform/AsyncTask.h"

namespace HVShare {

void WaitForRunTaskEnd(Platform::CAsyncTask* task, Os::HWND pageWindow);

}  // namespace HVShare
