/*
 * Runs a body on a task's thread and carries what it throws back to the owner as an exception_ptr.
 * The held task is the only state: Start sets it, Wait leaves it, Join and Abandon wait and then
 * clear it.
 */
#include "OrvelleLib/Sync/WorkerCall.h"

#include <utility>

#include "Base/Exception.h"
#include "Platform/AsyncTask.h"

namespace OrvelleLib {

class WorkerCall::Task : public Platform::CAsyncTask {
public:
    explicit Task(Body body) : m_Body(std::move(body)) {}

    // Waits for the thread's end; what the call threw, taken once.
    std::exception_ptr TakeThrown() {
        int ignored = 0;
        Platform::CAsyncTask::Wait(&ignored);
        return std::exchange(m_Thrown, nullptr);
    }

protected:
    int Run() override {
        try {
            m_Body();
        } catch (...) {
            // Kept here so that nothing the body throws leaves Run.
            m_Thrown = std::current_exception();
        }
        return 1;
    }

private:
    Body m_Body;
    // Written by the call's thread, read by the owner once it has waited for
    // that thread's end (which orders the two).
    std::exception_ptr m_Thrown;
};

WorkerCall::WorkerCall() = default;

WorkerCall::~WorkerCall() { Abandon(); }

WorkerCall::WorkerCall(WorkerCall&& other) noexcept : m_Task(std::move(other.m_Task)) {}

WorkerCall& WorkerCall::operator=(WorkerCall&& other) noexcept {
    if (this != &other) {
        // The call held so far has to end before its task is replaced.
        Abandon();
        m_Task = std::move(other.m_Task);
    }
    return *this;
}

bool WorkerCall::Start(Body body) {
    // A call that was only waited for is still held, so Start refuses until Join or Abandon.
    if (m_Task || !body) return false;
    Base::SmartPtr<Task> task = new Task(std::move(body));
    if (!task->Platform::CAsyncTask::Start(nullptr)) return false;
    m_Task = task;
    return true;
}

bool WorkerCall::Started() const { return static_cast<bool>(m_Task); }

void WorkerCall::Wait() {
    if (!m_Task) return;
    int ignored = 0;
    m_Task->Platform::CAsyncTask::Wait(&ignored);
}

void WorkerCall::Join() {
    if (!m_Task) return;
    std::exception_ptr thrown = m_Task->TakeThrown();
    // Cleared before the rethrow, so another call can be started even after Join throws.
    m_Task = nullptr;
    if (thrown) std::rethrow_exception(thrown);
}

void WorkerCall::Abandon() {
    if (!m_Task) return;
    Forget(m_Task->TakeThrown());
    m_Task = nullptr;
}

void Forget(std::exception_ptr failure) {
    if (!failure) return;
    // Rethrowing is how the type is found: a Base::Exception is thrown as a pointer, so catching
    // it does not free the object.
    try {
        std::rethrow_exception(failure);
    } catch (Base::Exception* e) {
        delete e;
    } catch (...) {
    }
}

}  // namespace OrvelleLib
