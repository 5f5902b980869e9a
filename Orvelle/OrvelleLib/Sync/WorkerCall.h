#pragma once
// WorkerCall: one call run on a thread of its own, the one way the folder
// synchronizer makes threads (the copy pipeline's workers, the sections of a
// large copy, the listings asked for beside the walk).
//
//   WorkerCall other;
//   if (!other.Start([&] { right = Fetch(rightFolder); })) right = Fetch(rightFolder);
//   left = Fetch(leftFolder);
//   other.Join();   // waits; rethrows what the call threw
//
// The thread is a Platform::CAsyncTask's: Start reports a thread the system
// refuses, so each user can do the work on its own thread instead, and
// nothing the call throws ends the process. What it throws is kept for the
// owner (the task would only log it). The owner's object waits for the call
// when it goes, as a std::async future does, and drops what was not taken:
// a call never outlives what it was given.
#include <exception>
#include <functional>

#include "Base/SmartPtr.h"

namespace OrvelleLib {

class WorkerCall {
public:
    using Body = std::function<void()>;

    WorkerCall();
    // Waits for the call (if one was started) and drops what it threw.
    ~WorkerCall();
    WorkerCall(WorkerCall&& other) noexcept;
    WorkerCall& operator=(WorkerCall&& other) noexcept;
    WorkerCall(const WorkerCall&) = delete;
    WorkerCall& operator=(const WorkerCall&) = delete;

    // Starts body on a new thread: false when the system gives none (or a
    // call is held), and nothing runs.
    bool Start(Body body);
    // Whether a call is held: started, and not yet joined or abandoned.
    bool Started() const;
    // Waits for the call to return; what it threw stays for Join.
    void Wait();
    // Waits, then rethrows what the call threw; the call is no longer held.
    void Join();
    // Waits, then drops what the call threw; the call is no longer held.
    void Abandon();

private:
    class Task;
    Base::SmartPtr<Task> m_Task;
};

// Drops a failure nobody will report (the run ends for another reason): a
// Base::Exception is deleted.
void Forget(std::exception_ptr failure);

}  // namespace OrvelleLib
