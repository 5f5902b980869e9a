#pragma once

#include <QApplication>

#include "Platform/DispatchingWait.h"

namespace HVShare {

// Cancels `task` and waits for its thread under the wait cursor, answering
// `window`'s messages meanwhile (the task's thread may be sending it a
// question). Returns the wait's result.
inline int CancelAndWaitWithCursor(Platform::CAsyncTask* task, Os::HWND window) {
    QApplication::setOverrideCursor(Qt::WaitCursor);
    int result = 0;
    Platform::CancelAndWaitDispatching(task, window, &result);
    QApplication::restoreOverrideCursor();
    return result;
}

}  // namespace HVShare
