#pragma once
// Helpers shared by the task, queue and pool tests: work items made of
// lambdas, a gate to sequence threads, and waits with a generous guard (a
// guard against a hang, never a speed check).
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "Base/SmartPtr.h"
#include "OsLayer/Sync/Event.h"
#include "OsLayer/Sync/Wait.h"
#include "Platform/QueueWorkItem.h"

namespace platformtest {

// How long a test waits for something that must happen before it calls the
// code broken (it normally happens at once).
constexpr Win32::DWORD kHangGuardMs = 20000;

inline bool WaitSignalled(Os::Waitable* object, Win32::DWORD ms = kHangGuardMs) {
    return Os::WaitForSingle(object, ms) == Win32::WAIT_OBJECT_0;
}

// Waits until `condition` holds (checked again after every yield), at most
// the hang guard; false when it never did. For states that no event
// announces, such as a task's busy flag after its item returned.
template <class Condition>
bool WaitUntil(Condition condition, Win32::DWORD ms = kHangGuardMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::yield();
    }
    return true;
}

// A one-way gate to sequence threads. It is built on a mutex rather than an
// event so that a test may destroy it as soon as Wait has returned, while
// the opening thread is still leaving Open.
class Gate {
public:
    void Open() {
        std::lock_guard<std::mutex> guard(m_Lock);
        m_Open = true;
        m_Changed.notify_all();
    }
    bool IsOpen() {
        std::lock_guard<std::mutex> guard(m_Lock);
        return m_Open;
    }
    bool Wait(Win32::DWORD ms = kHangGuardMs) {
        std::unique_lock<std::mutex> guard(m_Lock);
        return m_Changed.wait_for(guard, std::chrono::milliseconds(ms), [this] { return m_Open; });
    }

private:
    std::mutex m_Lock;
    std::condition_variable m_Changed;
    bool m_Open = false;
};

// A work item whose Execute is a lambda.
class LambdaItem : public Platform::CQueueWorkItem {
public:
    explicit LambdaItem(std::function<void(Os::Event*)> body) : m_Body(std::move(body)) {}
    int Execute(Os::Event* cancelEvent) override {
        m_Body(cancelEvent);
        return 1;
    }

private:
    std::function<void(Os::Event*)> m_Body;
};

}  // namespace platformtest
