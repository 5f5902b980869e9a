#pragma once
// CFolderListing: one folder listing of the folder tree or the file list,
// run on a thread of its own so that the user-interface thread keeps
// answering while a large folder (or a folder of the other computer) is
// listed.
//
//   auto listing = CFolderListing::Start(this,
//       [result](const CFolderListing& self) { ...the file-system calls, into *result... },
//       [this](const std::shared_ptr<CFolderListing>& done) { Deliver(done); });
//   ...
//   listing->Cancel();   // a newer request, or the control going away
//
// - The work runs on a new thread that nobody joins: a call to the other
//   computer may take long, and neither a newer request nor the control's
//   destructor may wait for it. The work therefore holds counted references
//   to everything it uses (the file system, the filter, its result) and
//   never the control itself.
// - Once the work has returned, the delivery is queued to the receiver's
//   thread, unless the listing was cancelled before. After Cancel has
//   returned nothing of the listing touches the receiver again, so a control
//   cancels its listings in its destructor and may go at once; a delivery
//   queued just before is dropped (it finds the listing cancelled).
// - Wait blocks the calling thread until the work has returned: a caller
//   that needs the rows at once (a test, the test control) waits, and the
//   control then delivers on the spot; the queued delivery comes later and
//   finds nothing left to do (the control no longer holds the listing).
// - The work may ask IsCancelled between its calls and stop early. An
//   exception out of the work ends it (a Base::Exception is deleted): the
//   listing is then delivered as far as the work got, which the controls
//   take for a folder that could not be listed.
//
// The threads still running when the process ends are waited for, a few
// seconds at most, before the process's static objects go.
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

class QObject;

namespace HVShare {

class CFolderListing : public std::enable_shared_from_this<CFolderListing> {
public:
    using Work = std::function<void(const CFolderListing&)>;
    using Delivery = std::function<void(const std::shared_ptr<CFolderListing>&)>;

    // Runs work on a new thread; delivery then runs on the thread of
    // receiver (which must outlive the listing or cancel it first).
    static std::shared_ptr<CFolderListing> Start(QObject* receiver, Work work, Delivery delivery);

    // After it the delivery never runs; the work's thread ends on its own.
    void Cancel();
    bool IsCancelled() const;
    // Blocks until the work has returned.
    void Wait() const;
    bool IsFinished() const;

    // Blocks until every listing thread of the process has ended (its work
    // returned and the references it held dropped), or the time is up
    // (milliseconds; negative: no limit). True when none is left.
    static bool WaitForAllThreads(int milliseconds = -1);

    CFolderListing(const CFolderListing&) = delete;
    CFolderListing& operator=(const CFolderListing&) = delete;
    ~CFolderListing();

private:
    CFolderListing(QObject* receiver, Delivery delivery);
    // On the work's thread, after the work: finished, and the delivery queued
    // unless cancelled.
    void Finish();

    QObject* const m_Receiver;
    Delivery m_Delivery;
    mutable std::mutex m_Mutex;
    mutable std::condition_variable m_Finished;
    bool m_Done = false;
    bool m_Cancelled = false;
};

}  // namespace HVShare
