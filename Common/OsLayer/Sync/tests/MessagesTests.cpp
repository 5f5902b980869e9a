#include "OsLayer/Sync/Messages.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "OsLayer/LastError.h"
#include "OsLayer/Sync/Event.h"
#include "OsLayer/Sync/Thread.h"

using namespace Win32;
using Os::HWND;
using Os::Message;

namespace {

constexpr UINT WM_PROGRESS_INFO = WM_USER + 201;  // 1225

// A payload that counts its destruction.
struct CountedPayload : Os::MessagePayload {
    explicit CountedPayload(std::atomic<int>* destroyed, int value = 0)
        : destroyed(destroyed), value(value) {}
    ~CountedPayload() override { destroyed->fetch_add(1); }
    std::atomic<int>* destroyed;
    int value;
};

struct Recorded {
    UINT msg;
    WPARAM wParam;
    LPARAM lParam;
    int payloadValue;  // -1 without payload
    std::thread::id thread;
};

class RecordingTarget : public Os::MessageTarget {
public:
    LRESULT HandleMessage(Message& m) override {
        auto* p = dynamic_cast<CountedPayload*>(m.payload.get());
        std::lock_guard<std::mutex> guard(lock);
        seen.push_back({m.msg, m.wParam, m.lParam, p ? p->value : -1, std::this_thread::get_id()});
        if (keepPayloads && m.payload) kept.push_back(std::move(m.payload));
        return static_cast<LRESULT>(m.wParam) * 2;
    }
    void OnMessageQueued(HWND) override { queued.fetch_add(1); }

    std::vector<Recorded> Seen() {
        std::lock_guard<std::mutex> guard(lock);
        return seen;
    }

    std::mutex lock;
    std::vector<Recorded> seen;
    bool keepPayloads = false;
    std::vector<Os::PayloadPtr> kept;
    std::atomic<int> queued{0};
};

}  // namespace

TEST(Messages, WindowIdsAreNeverReused) {
    auto target = std::make_shared<RecordingTarget>();
    HWND a = Os::RegisterWindow(target);
    ASSERT_NE(0u, a);
    EXPECT_TRUE(Os::IsWindow(a));
    EXPECT_TRUE(Os::UnregisterWindow(a));
    EXPECT_FALSE(Os::IsWindow(a));
    EXPECT_FALSE(Os::UnregisterWindow(a));
    EXPECT_EQ(ERROR_INVALID_WINDOW_HANDLE, Os::GetLastError());
    HWND b = Os::RegisterWindow(target);
    EXPECT_NE(a, b);
    EXPECT_FALSE(Os::IsWindow(0));
    EXPECT_EQ(0u, Os::RegisterWindow(nullptr));
    EXPECT_EQ(ERROR_INVALID_PARAMETER, Os::GetLastError());
    Os::UnregisterWindow(b);
}

TEST(Messages, PostQueuesInOrderAndDispatchRunsThem) {
    auto target = std::make_shared<RecordingTarget>();
    HWND w = Os::RegisterWindow(target);
    auto event = Os::GetMessageEvent(w);
    ASSERT_TRUE(event);
    EXPECT_FALSE(event->IsSignalled());
    std::atomic<int> destroyed{0};
    std::thread poster([&] {
        for (int i = 0; i < 5; ++i)
            EXPECT_TRUE(Os::PostMessage(w, WM_PROGRESS_INFO, static_cast<WPARAM>(i), -i,
                                        std::make_unique<CountedPayload>(&destroyed, i)));
    });
    poster.join();
    EXPECT_EQ(5, target->queued.load());
    EXPECT_TRUE(event->IsSignalled());
    EXPECT_EQ(5u, Os::PendingMessageCount(w));
    EXPECT_TRUE(target->Seen().empty());  // nothing runs on the posting thread

    EXPECT_EQ(2u, Os::DispatchMessages(w, 2));
    EXPECT_TRUE(event->IsSignalled());
    EXPECT_EQ(3u, Os::DispatchMessages(w));
    EXPECT_FALSE(event->IsSignalled());
    EXPECT_EQ(0u, Os::DispatchMessages(w));

    auto seen = target->Seen();
    ASSERT_EQ(5u, seen.size());
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(1225u, seen[i].msg);
        EXPECT_EQ(static_cast<WPARAM>(i), seen[i].wParam);
        EXPECT_EQ(-i, seen[i].lParam);
        EXPECT_EQ(i, seen[i].payloadValue);
        EXPECT_EQ(std::this_thread::get_id(), seen[i].thread);
    }
    EXPECT_EQ(5, destroyed.load());  // payloads the handler left are freed
    Os::UnregisterWindow(w);
}

TEST(Messages, HandlerMayKeepThePayload) {
    auto target = std::make_shared<RecordingTarget>();
    target->keepPayloads = true;
    HWND w = Os::RegisterWindow(target);
    std::atomic<int> destroyed{0};
    Os::PostMessage(w, 1226, 0, 0, std::make_unique<CountedPayload>(&destroyed));
    Os::DispatchMessages(w);
    EXPECT_EQ(0, destroyed.load());
    target->kept.clear();
    EXPECT_EQ(1, destroyed.load());
    Os::UnregisterWindow(w);
}

TEST(Messages, PayloadsAreFreedWhenUndeliverable) {
    std::atomic<int> destroyed{0};
    auto target = std::make_shared<RecordingTarget>();
    HWND gone = Os::RegisterWindow(target);
    Os::UnregisterWindow(gone);

    // Post to a window that is gone: fails, frees the payload.
    Os::SetLastError(0);
    EXPECT_FALSE(Os::PostMessage(gone, WM_PROGRESS_INFO, 0, 0,
                                 std::make_unique<CountedPayload>(&destroyed)));
    EXPECT_EQ(ERROR_INVALID_WINDOW_HANDLE, Os::GetLastError());
    EXPECT_EQ(1, destroyed.load());
    EXPECT_FALSE(Os::PostMessage(0, 1325, 0, 0, std::make_unique<CountedPayload>(&destroyed)));
    EXPECT_EQ(2, destroyed.load());

    // Queued but never dispatched: freed when the window goes away.
    HWND w = Os::RegisterWindow(target);
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(Os::PostMessage(w, 1326, 0, 0, std::make_unique<CountedPayload>(&destroyed)));
    EXPECT_EQ(2, destroyed.load());
    EXPECT_TRUE(Os::UnregisterWindow(w));
    EXPECT_EQ(5, destroyed.load());
    EXPECT_TRUE(target->Seen().empty());
    EXPECT_EQ(0u, Os::DispatchMessages(w));
}

TEST(Messages, SendFromWorkerReturnsTheHandlersResult) {
    auto target = std::make_shared<RecordingTarget>();
    HWND w = Os::RegisterWindow(target);  // this thread is the window's thread
    auto event = Os::GetMessageEvent(w);
    std::atomic<LRESULT> answer{-1};
    Os::Thread worker;
    ASSERT_TRUE(worker.Start([&] {
        answer = Os::SendMessage(w, WM_USER + 5, 21, 0);
        return 0u;
    }));
    // The window's thread dispatches when its queue event fires.
    ASSERT_EQ(WAIT_OBJECT_0, Os::WaitForSingle(event.get(), 10000));
    EXPECT_EQ(1u, Os::DispatchMessages(w));
    ASSERT_EQ(WAIT_OBJECT_0, worker.Join(10000));
    EXPECT_EQ(42, answer.load());
    auto seen = target->Seen();
    ASSERT_EQ(1u, seen.size());
    EXPECT_EQ(std::this_thread::get_id(), seen[0].thread);  // handled on the window's thread

    // From the window's own thread the handler runs directly.
    EXPECT_EQ(10, Os::SendMessage(w, WM_USER + 6, 5, 0));
    Os::UnregisterWindow(w);
}

TEST(Messages, SendFailsWhenTheWindowGoesAway) {
    auto target = std::make_shared<RecordingTarget>();
    HWND w = Os::RegisterWindow(target);
    std::atomic<int> destroyed{0};
    std::atomic<LRESULT> answer{-1};
    std::atomic<DWORD> error{0};
    Os::Thread worker;
    ASSERT_TRUE(worker.Start([&] {
        answer = Os::SendMessage(w, WM_USER, 1, 0, std::make_unique<CountedPayload>(&destroyed));
        error = Os::GetLastError();
        return 0u;
    }));
    auto event = Os::GetMessageEvent(w);
    ASSERT_EQ(WAIT_OBJECT_0, Os::WaitForSingle(event.get(), 10000));
    EXPECT_TRUE(Os::UnregisterWindow(w));
    ASSERT_EQ(WAIT_OBJECT_0, worker.Join(10000));
    EXPECT_EQ(0, answer.load());
    EXPECT_EQ(ERROR_INVALID_WINDOW_HANDLE, error.load());
    EXPECT_EQ(1, destroyed.load());
    EXPECT_EQ(0, Os::SendMessage(w, WM_USER, 1, 0));  // already gone
    EXPECT_EQ(ERROR_INVALID_WINDOW_HANDLE, Os::GetLastError());
}

TEST(Messages, SendTimeoutLeavesTheMessageForLater) {
    auto target = std::make_shared<RecordingTarget>();
    HWND w = Os::RegisterWindow(target);
    LRESULT result = -1;
    std::atomic<bool> ok{true};
    std::atomic<DWORD> error{0};
    Os::Thread worker;
    ASSERT_TRUE(worker.Start([&] {
        ok = Os::SendMessageTimeout(w, WM_USER, 3, 0, nullptr, 20, &result);
        error = Os::GetLastError();
        return 0u;
    }));
    ASSERT_EQ(WAIT_OBJECT_0, worker.Join(10000));
    EXPECT_FALSE(ok.load());
    EXPECT_EQ(ERROR_TIMEOUT, error.load());
    EXPECT_EQ(-1, result);
    EXPECT_EQ(1u, Os::DispatchMessages(w));  // handled later, nobody waits
    EXPECT_EQ(1u, target->Seen().size());
    Os::UnregisterWindow(w);
}

TEST(Messages, ImmediateModeRunsOnTheCaller) {
    auto target = std::make_shared<RecordingTarget>();
    HWND w = Os::RegisterWindow(target, Os::DispatchMode::Immediate);
    std::atomic<int> destroyed{0};
    std::thread other([&] {
        EXPECT_TRUE(Os::PostMessage(w, 1225, 1, 0, std::make_unique<CountedPayload>(&destroyed, 9)));
        EXPECT_EQ(8, Os::SendMessage(w, 1226, 4, 0));
    });
    other.join();
    auto seen = target->Seen();
    ASSERT_EQ(2u, seen.size());
    EXPECT_EQ(9, seen[0].payloadValue);
    EXPECT_NE(std::this_thread::get_id(), seen[0].thread);
    EXPECT_EQ(1, destroyed.load());
    EXPECT_EQ(0u, Os::PendingMessageCount(w));
    Os::UnregisterWindow(w);
}

namespace {
// A target that blocks inside its handler until released.
class BlockingTarget : public Os::MessageTarget {
public:
    LRESULT HandleMessage(Message&) override {
        entered.Set();
        Os::WaitForSingle(&release, INFINITE);
        calls.fetch_add(1);
        return 0;
    }
    Os::Event entered{Os::EventReset::Manual};
    Os::Event release{Os::EventReset::Manual};
    std::atomic<int> calls{0};
};
}  // namespace

TEST(Messages, UnregisterWaitsForHandlersOnOtherThreads) {
    auto target = std::make_shared<BlockingTarget>();
    HWND w = Os::RegisterWindow(target);
    Os::PostMessage(w, WM_USER);
    Os::PostMessage(w, WM_USER);
    Os::Thread dispatcher;
    ASSERT_TRUE(dispatcher.Start([&] { return static_cast<DWORD>(Os::DispatchMessages(w)); }));
    ASSERT_EQ(WAIT_OBJECT_0, Os::WaitForSingle(&target->entered, 10000));
    std::atomic<bool> unregistered{false};
    std::thread remover([&] {
        Os::UnregisterWindow(w);
        unregistered = true;
    });
    // The window is gone from the registry as soon as the remover is inside
    // UnregisterWindow; it cannot finish while the handler runs.
    while (Os::IsWindow(w)) std::this_thread::yield();
    EXPECT_EQ(WAIT_TIMEOUT, Os::WaitForSingle(&dispatcher, 20));
    EXPECT_FALSE(unregistered.load());
    target->release.Set();
    remover.join();
    EXPECT_TRUE(unregistered.load());
    ASSERT_EQ(WAIT_OBJECT_0, dispatcher.Join(10000));
    DWORD ran = 0;
    dispatcher.GetExitCode(&ran);
    EXPECT_EQ(1u, ran);  // the second message was dropped with the window
    EXPECT_EQ(1, target->calls.load());
}

TEST(Messages, ManyPostersOneDispatcher) {
    auto target = std::make_shared<RecordingTarget>();
    HWND w = Os::RegisterWindow(target);
    auto event = Os::GetMessageEvent(w);
    constexpr int kPosters = 4, kEach = 200;
    std::atomic<int> destroyed{0};
    std::vector<std::thread> posters;
    for (int p = 0; p < kPosters; ++p)
        posters.emplace_back([&, p] {
            for (int i = 0; i < kEach; ++i)
                Os::PostMessage(w, WM_USER, static_cast<WPARAM>(p), i,
                                std::make_unique<CountedPayload>(&destroyed, i));
        });
    size_t handled = 0;
    while (handled < kPosters * kEach) {
        ASSERT_EQ(WAIT_OBJECT_0, Os::WaitForSingle(event.get(), 10000));
        handled += Os::DispatchMessages(w);
    }
    for (auto& t : posters) t.join();
    EXPECT_EQ(kPosters * kEach, destroyed.load());
    // Each poster's messages arrive in its own order.
    std::vector<LPARAM> last(kPosters, -1);
    for (const auto& r : target->Seen()) {
        EXPECT_GT(r.lParam, last[r.wParam]);
        last[r.wParam] = r.lParam;
    }
    Os::UnregisterWindow(w);
}
