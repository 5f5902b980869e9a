#pragma once
// What the run pages' progress adapters do with a record, on the
// user-interface thread: nothing once the page's task is cancelled (or gone),
// else the bar's range and position (clamped to it) and the status text
// (middle-elided).
#include "Platform/AsyncTask.h"
#include "Platform/Progress.h"

class QLabel;
class QProgressBar;

namespace HVShare::PageProgress {

void SetRange(Platform::CAsyncTask* task, QProgressBar* bar, unsigned int max);
void SetPosition(Platform::CAsyncTask* task, QProgressBar* bar, unsigned int pos);
void SetText(Platform::CAsyncTask* task, QLabel* status, const char16_t* text);

}  // namespace HVShare::PageProgress

namespace HVShare {

// A run page's progress adapter over the page's GetTask, Bar and StatusText:
// ranges, positions and texts go to the page as above, sub-texts nowhere;
// the page's own adapter adds SetStatus.
template <class Page>
class CPageProgress : public Platform::IProgress {
public:
    explicit CPageProgress(Page* page) : m_Page(page) {}
    void SetRange(unsigned int max) override { PageProgress::SetRange(m_Page->GetTask().Get(), m_Page->Bar(), max); }
    void SetPosition(unsigned int pos) override {
        PageProgress::SetPosition(m_Page->GetTask().Get(), m_Page->Bar(), pos);
    }
    void SetText(const char16_t* text) override {
        PageProgress::SetText(m_Page->GetTask().Get(), m_Page->StatusText(), text);
    }
    void SetSubText(const char16_t*) override {}

protected:
    Page* m_Page;  // not owned: the page owns its adapter
};

}  // namespace HVShare
