/*
 * Forwards a run's progress to the page's widgets, dropping an update when its task is null or
 * cancelled or the widget is missing.
 */
#include "HVSync/Sync/PageProgress.h"

#include <QLabel>
#include <QProgressBar>
#include <algorithm>
#include <cstdint>

#include "HVSync/Shell/ElidedText.h"
#include "UILib/Kit/UiUtil.h"

namespace HVShare::PageProgress {

namespace {
bool Running(Platform::CAsyncTask* task) { return task && !task->IsCanceled(); }
}  // namespace

void SetRange(Platform::CAsyncTask* task, QProgressBar* bar, unsigned int max) {
    if (!Running(task) || !bar) return;
    // Larger values would turn negative as an int: 3000000000 becomes 2147483647.
    bar->setRange(0, static_cast<int>(std::min<unsigned>(max, INT32_MAX)));
}

void SetPosition(Platform::CAsyncTask* task, QProgressBar* bar, unsigned int pos) {
    if (!Running(task) || !bar || bar->maximum() <= 0) return;
    // A position past the end fills the bar: with maximum 10, 12 becomes 10.
    bar->setValue(static_cast<int>(std::min<unsigned>(pos, static_cast<unsigned>(bar->maximum()))));
}

void SetText(Platform::CAsyncTask* task, QLabel* status, const char16_t* text) {
    if (!Running(task) || !status) return;
    SetElidedText(status, UILib::ToQString(text ? text : u""));
    status->repaint();
}

}  // namespace HVShare::PageProgress
