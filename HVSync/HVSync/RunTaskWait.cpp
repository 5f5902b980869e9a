#include "HVSync/RunTaskWait.h"

#include <QApplication>

#include "OsLayer/Sync/Event.h"
#include "OsLayer/Sync/Wait.h"

namespace HVShare {

void WaitForRunTaskEnd(Platform::CAsyncTask* task, Os::HWND pageWindow) {
    if (!task) return;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    std::shared_ptr<Os::Event> queued = pageWindow ? Os::GetMessageEvent(pageWindow) : nullptr;
    if (!queued) queued = std::make_shared<Os::Event>(Os::EventReset::Manual, false);
    // The thread's end has no event of its own: look again after every
    // message of the page and at least every 20 ms.
    while (task->IsRunning()) {
        Os::WaitForSingle(queued.get(), 20);
        if (pageWindow) Os::DispatchMessages(pageWindow);
    }
    int result = 0;
    task->Wait(&result);
    QApplication::restoreOverrideCursor();
}

}  // namespace HVShare
