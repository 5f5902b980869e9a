#pragma once
// CQueueTask: a task whose thread serves a first-in first-out queue of work
// items, one at a time, until it is cancelled.
//
//   Base::SmartPtr<CQueueTask> queue = new CQueueTask();
//   queue->QueueWorkItem(new CUploadItem(...));   // accepted before Start too
//   queue->Start(nullptr);
//   ...
//   queue->CancelAndWait();   // ends after the item being executed
//
// Items receive the task's cancel event. Items still queued when the loop
// ends wait until the next Reset (or Start, which resets a finished task)
// drops them unexecuted. An exception that leaves an item's Execute is caught
// and logged at level 16, and the loop goes on with the next item.
#include <atomic>
#include <cstdint>
#include <deque>

#include "Base/Lock.h"
#include "Base/SmartPtr.h"
#include "OsLayer/Sync/Event.h"
#include "Platform/AsyncTask.h"
#include "Platform/QueueWorkItem.h"

namespace Platform {

class CQueueTask : public CAsyncTask {
public:
    CQueueTask();
    ~CQueueTask() override;

    // Null item: 0. Otherwise appends it, wakes the loop and returns 1. Any
    // thread; also before Start (the item waits).
    int QueueWorkItem(Base::SmartPtr<CQueueWorkItem> item);
    // 0 when the thread is not running; 1 while an item executes or items
    // are waiting.
    int IsBusy();
    // The task's Reset; when it succeeds, also drops the waiting items
    // unexecuted and clears the busy flag.
    int Reset() override;

    // Number of items waiting (not counting one being executed).
    int GetQueuedCount();

protected:
    // The serving loop; returns 1 when cancelled (or when a wait fails).
    int Run() override;

private:
    void ExecuteNextItem();

    std::atomic<int32_t> m_Busy;
    Base::Lock m_Lock;  // guards m_Queue
    std::deque<Base::SmartPtr<CQueueWorkItem>> m_Queue;
    Os::Event m_WorkEvent;  // auto-reset: one signal per wake-up
};

}  // namespace Platform
