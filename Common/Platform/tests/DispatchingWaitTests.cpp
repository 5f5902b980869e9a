#include "Platform/DispatchingWait.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "Base/SmartPtr.h"
#include "OsLayer/Sync/Event.h"
#include "OsLayer/Sync/Wait.h"
#include "Platform/AsyncTask.h"
#include "TaskTestSupport.h"

using Base::SmartPtr;
using platformtest::Gate;

namespace {

class BodyTask : public Platform::CAsyncTask {
public:
    explicit BodyTask(std::function<int(BodyTask&)> body) : m_Body(std::move(body)) {}

protected:
    int Run() override { return m_Body(*this); }

private:
    std::function<int(BodyTask&)> m_Body;
};

// A queued window that records each message (number, wParam, thread) and
// answers a message with twice its wParam; `onMessage` runs in the handler.
class RecordingWindow : public Os::MessageTarget {
public:
    struct Seen {
        Win32::UINT msg;
        Win32::WPARAM wParam;
        std::thread::id thread;
    };
    Win32::LRESULT HandleMessage(Os::Message& message) override {
        {
            std::lock_guard<std::mutex> guard(m_Lock);
            m_Seen.push_back({message.msg, message.wParam, std::this_thread::get_id()});
        }
        if (onMessage) onMessage(message);
        return static_cast<Win32::LRESULT>(message.wParam * 2);
    }
    std::vector<Seen> SeenMessages() {
        std::lock_guard<std::mutex> guard(m_Lock);
        return m_Seen;
    }
    std::function<void(Os::Message&)> onMessage;

private:
    std::mutex m_Lock;
    std::vector<Seen> m_Seen;
};

class DispatchingWait : public ::testing::Test {
protected:
    DispatchingWait() : m_Target(std::make_shared<RecordingWindow>()), m_Window(Os::RegisterWindow(m_Target)) {}
    ~DispatchingWait() override {
        if (Os::IsWindow(m_Window)) Os::UnregisterWindow(m_Window);
    }
    std::shared_ptr<RecordingWindow> m_Target;
    Os::HWND m_Window;
};

}  // namespace

// The task waits for the cancel request and then sends, as a file operation
// asks its error handler right after Cancel: without dispatching, both
// threads would wait for each other.
TEST_F(DispatchingWait, AnswersSendsAndRunsPostsInOrderOnTheCallingThread) {
    const Os::HWND window = m_Window;
    SmartPtr<BodyTask> task = new BodyTask([window](BodyTask& self) {
        if (Os::WaitForSingle(self.GetCancelEvent(), platformtest::kHangGuardMs) != Win32::WAIT_OBJECT_0) return -1;
        Os::PostMessage(window, 1225, 1);
        int sum = 0;
        for (Win32::WPARAM i = 10; i <= 12; ++i) sum += static_cast<int>(Os::SendMessage(window, 1333, i));
        Os::PostMessage(window, 1225, 2);
        return sum;
    });
    ASSERT_EQ(1, task->Start(nullptr));

    int result = 0;
    ASSERT_EQ(1, Platform::CancelAndWaitDispatching(task.Get(), m_Window, &result));
    EXPECT_EQ(2 * (10 + 11 + 12), result);

    // The last post may still be queued when the thread has ended.
    Os::DispatchMessages(m_Window);
    const std::vector<RecordingWindow::Seen> seen = m_Target->SeenMessages();
    ASSERT_EQ(5u, seen.size());
    const std::vector<std::pair<Win32::UINT, Win32::WPARAM>> expected = {
        {1225, 1}, {1333, 10}, {1333, 11}, {1333, 12}, {1225, 2}};
    for (size_t i = 0; i < seen.size(); ++i) {
        EXPECT_EQ(expected[i].first, seen[i].msg) << i;
        EXPECT_EQ(expected[i].second, seen[i].wParam) << i;
        EXPECT_EQ(std::this_thread::get_id(), seen[i].thread) << i;
    }
}

// A handler that removes its window (its owner closing) leaves a plain wait:
// the task's next send fails at once and the wait still ends with the run.
TEST_F(DispatchingWait, WindowRemovedByItsHandlerLeavesAPlainWait) {
    const Os::HWND window = m_Window;
    m_Target->onMessage = [window](Os::Message&) { Os::UnregisterWindow(window); };
    std::atomic<Win32::LRESULT> second{-1};
    SmartPtr<BodyTask> task = new BodyTask([window, &second](BodyTask&) {
        const auto first = Os::SendMessage(window, 1333, 4);
        second = Os::SendMessage(window, 1333, 5);
        return static_cast<int>(first);
    });
    ASSERT_EQ(1, task->Start(nullptr));
    int result = 0;
    ASSERT_EQ(1, Platform::WaitDispatching(task.Get(), m_Window, &result));
    EXPECT_EQ(8, result);
    EXPECT_EQ(0, second.load());
    EXPECT_FALSE(Os::IsWindow(m_Window));
}

// No window to dispatch (0, or one that is gone): the wait is a plain one and
// a send from the task returns 0 (the caller's "no dialog to answer").
TEST_F(DispatchingWait, NoWindowWaitsForTheThreadOnly) {
    Os::UnregisterWindow(m_Window);
    for (Os::HWND window : {Os::HWND{0}, m_Window}) {
        Gate sent;
        SmartPtr<BodyTask> task = new BodyTask([window, &sent](BodyTask&) {
            const auto answer = Os::SendMessage(window, 1333, 7);
            sent.Open();
            return answer == 0 ? 3 : 99;
        });
        ASSERT_EQ(1, task->Start(nullptr));
        int result = 0;
        ASSERT_EQ(1, Platform::CancelAndWaitDispatching(task.Get(), window, &result)) << window;
        EXPECT_TRUE(sent.IsOpen());
        EXPECT_EQ(3, result) << window;
    }
    EXPECT_TRUE(m_Target->SeenMessages().empty());
}

TEST_F(DispatchingWait, RefusesWithoutARunOrOnTheTasksOwnThread) {
    int result = 5;
    EXPECT_EQ(0, Platform::WaitDispatching(nullptr, m_Window, &result));
    EXPECT_EQ(0, result);

    std::atomic<int> inner{-1}, innerResult{-1};
    SmartPtr<BodyTask> task = new BodyTask([&](BodyTask& self) {
        int r = 9;
        inner = Platform::WaitDispatching(&self, m_Window, &r);
        innerResult = r;
        return 6;
    });
    result = 5;
    EXPECT_EQ(0, Platform::WaitDispatching(task.Get(), m_Window, &result));  // never started
    EXPECT_EQ(0, result);
    ASSERT_EQ(1, task->Start(nullptr));
    ASSERT_EQ(1, Platform::WaitDispatching(task.Get(), m_Window, &result));
    EXPECT_EQ(6, result);
    EXPECT_EQ(0, inner.load());
    EXPECT_EQ(0, innerResult.load());
}

TEST(AsyncTaskThreadWaitable, NullUntilStartedSignalledAtTheEndValidAfterReset) {
    Gate release;
    std::atomic<bool> onTaskThread{false};
    SmartPtr<BodyTask> task = new BodyTask([&](BodyTask& self) {
        onTaskThread = self.IsTaskThread();
        release.Wait();
        return 1;
    });
    EXPECT_EQ(nullptr, task->GetThreadWaitable());
    EXPECT_FALSE(task->IsTaskThread());
    ASSERT_EQ(1, task->Start(nullptr));
    std::shared_ptr<Os::Waitable> thread = task->GetThreadWaitable();
    ASSERT_NE(nullptr, thread);
    EXPECT_FALSE(task->IsTaskThread());
    EXPECT_EQ(static_cast<Win32::DWORD>(Win32::WAIT_TIMEOUT), Os::WaitForSingle(thread.get(), 0));
    release.Open();
    ASSERT_TRUE(platformtest::WaitSignalled(thread.get()));
    EXPECT_TRUE(onTaskThread.load());
    ASSERT_EQ(1, task->Reset());
    EXPECT_EQ(nullptr, task->GetThreadWaitable());
    EXPECT_EQ(static_cast<Win32::DWORD>(Win32::WAIT_OBJECT_0), Os::WaitForSingle(thread.get(), 0));
}
