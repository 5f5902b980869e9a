#include "Platform/DispatchingWait.h"

#include <memory>

#include "OsLayer/Sync/Event.h"
#include "OsLayer/Sync/Wait.h"
#include "Platform/AsyncTask.h"

namespace Platform {

int WaitDispatching(CAsyncTask* task, Os::HWND window, int* result) {
    *result = 0;
    if (task == nullptr) return 0;
    std::shared_ptr<Os::Waitable> thread = task->GetThreadWaitable();
    if (!thread || task->IsTaskThread()) return 0;
    // Shared by the registry: valid for the whole wait even when the window
    // goes away; it is then reset and never signalled again.
    std::shared_ptr<Os::Event> messages = window != 0 ? Os::GetMessageEvent(window) : nullptr;
    if (messages) {
        Os::Waitable* const handles[2] = {thread.get(), messages.get()};
        for (;;) {
            const Win32::DWORD woke = Os::WaitForMultiple(handles, 2, false, Win32::INFINITE);
            if (woke == Win32::WAIT_OBJECT_0) break;
            if (woke != Win32::WAIT_OBJECT_0 + 1) return 0;
            if (Os::DispatchMessages(window) == 0 && !Os::IsWindow(window)) break;
        }
    }
    // The thread has ended (or only it is left to wait for).
    return task->Wait(result);
}

int CancelAndWaitDispatching(CAsyncTask* task, Os::HWND window, int* result) {
    *result = 0;
    if (task == nullptr) return 0;
    task->Cancel();
    return WaitDispatching(task, window, result);
}

}  // namespace Platform
