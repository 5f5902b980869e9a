#pragma once
// What the run pages' progress adapters do with a record, on the
// user-interface thread: nothing once the page's task is cancelled (or gone),
// else the bar's range and position (clamped to it) and the status text
// (middle-elided).
#include "Platform/AsyncTask.h"

class QLabel;
class QProgressBar;

namespace HVShare::PageProgress {

void SetRange(Platform::CAsyncTask* task, QProgressBar* bar, unsigned int max);
void SetPosition(Platform::CAsyncTask* task, QProgressBar* bar, unsigned int pos);
void SetText(Platform::CAsyncTask* task, QLabel* status, const char16_t* text);

}  // namespace HVShare::PageProgress
