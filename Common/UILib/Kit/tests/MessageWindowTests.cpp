// Window messages on Qt: posts from many threads, a worker's SendMessage
// answered inside a modal loop, and messages to a window that is gone.
#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include <QDialog>
#include <QTimer>
#include <QWidget>

#include <gtest/gtest.h>

#include "UILib/Kit/MessageWindow.h"
#include "KitTestSupport.h"

namespace {

using namespace UILib;
using Win32::LRESULT;
using Win32::WM_USER;

// Counts its own destruction.
class CountedPayload : public Os::MessagePayload {
public:
    explicit CountedPayload(std::atomic<int>* freed) : m_freed(freed) {}
    ~CountedPayload() override { m_freed->fetch_add(1); }

private:
    std::atomic<int>* m_freed;
};

TEST(MessageWindowTest, PostsFromEightThreadsArriveInOrderPerThread) {
    QWidget owner;
    CMessageWindow window(&owner);
    ASSERT_NE(window.GetWindowId(), 0u);
    constexpr int kThreads = 8, kEach = 125;
    std::vector<std::vector<int>> seen(kThreads);
    int received = 0;
    const std::thread::id uiThread = std::this_thread::get_id();
    bool onUiThread = true;
    window.SetHandler(WM_USER + 7, [&](Os::Message& m) -> LRESULT {
        onUiThread = onUiThread && std::this_thread::get_id() == uiThread;
        seen[static_cast<size_t>(m.wParam)].push_back(static_cast<int>(m.lParam));
        ++received;
        return 0;
    });
    const Os::HWND id = window.GetWindowId();
    std::vector<std::thread> posters;
    std::atomic<int> refused{0};
    for (int t = 0; t < kThreads; ++t) {
        posters.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i)
                if (!Os::PostMessage(id, WM_USER + 7, static_cast<Win32::WPARAM>(t), i)) refused.fetch_add(1);
        });
    }
    for (std::thread& poster : posters) poster.join();
    EXPECT_EQ(refused.load(), 0);
    ASSERT_TRUE(uitest::WaitFor([&] { return received == kThreads * kEach; }));
    EXPECT_TRUE(onUiThread);
    for (int t = 0; t < kThreads; ++t) {
        ASSERT_EQ(seen[static_cast<size_t>(t)].size(), static_cast<size_t>(kEach)) << t;
        for (int i = 0; i < kEach; ++i) EXPECT_EQ(seen[static_cast<size_t>(t)][static_cast<size_t>(i)], i);
    }
}

TEST(MessageWindowTest, AWorkersSendIsAnsweredInsideAModalLoop) {
    QWidget owner;
    CMessageWindow window(&owner);
    QDialog dialog;
    bool inLoop = false;
    window.SetHandler(WM_USER + 8, [&](Os::Message& m) -> LRESULT {
        inLoop = dialog.isVisible();
        dialog.done(QDialog::Accepted);
        return static_cast<LRESULT>(m.wParam) * 2;
    });
    const Os::HWND id = window.GetWindowId();
    LRESULT answer = 0;
    std::thread worker;
    QTimer::singleShot(0, &dialog, [&] {
        worker = std::thread([&] { answer = Os::SendMessage(id, WM_USER + 8, 21, 0); });
    });
    EXPECT_EQ(dialog.exec(), QDialog::Accepted);
    worker.join();
    EXPECT_TRUE(inLoop);
    EXPECT_EQ(answer, 42);
}

TEST(MessageWindowTest, AWindowThatIsGoneRefusesPostsAndFreesTheirPayloads) {
    std::atomic<int> freed{0};
    auto* owner = new QWidget();
    auto* window = new CMessageWindow(owner);
    int handled = 0;
    window->SetHandler(WM_USER + 9, [&](Os::Message&) -> LRESULT { return ++handled; });
    const Os::HWND id = window->GetWindowId();
    EXPECT_EQ(CMessageWindow::Of(owner), window);
    EXPECT_EQ(CMessageWindow::WindowIdOf(owner), id);
    // Queued, then the widget goes before the loop runs: freed undelivered.
    ASSERT_TRUE(Os::PostMessage(id, WM_USER + 9, 0, 0, std::make_unique<CountedPayload>(&freed)));
    delete owner;
    EXPECT_EQ(freed.load(), 1);
    EXPECT_FALSE(Os::IsWindow(id));
    // Posted afterwards: refused and freed at once.
    EXPECT_FALSE(Os::PostMessage(id, WM_USER + 9, 0, 0, std::make_unique<CountedPayload>(&freed)));
    EXPECT_EQ(freed.load(), 2);
    EXPECT_EQ(Os::SendMessage(id, WM_USER + 9), 0);
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    EXPECT_EQ(handled, 0);
}

TEST(MessageWindowTest, HandlersTakePayloadsAndUnknownMessagesGiveZero) {
    QWidget owner;
    auto* child = new QWidget(&owner);
    CMessageWindow window(&owner);
    std::atomic<int> freed{0};
    Os::PayloadPtr kept;
    window.SetHandler(WM_USER + 10, [&](Os::Message& m) -> LRESULT {
        kept = std::move(m.payload);
        return 5;
    });
    EXPECT_TRUE(window.HasHandler(WM_USER + 10));
    // The nearest parent with a message window answers for a child.
    EXPECT_EQ(CMessageWindow::WindowIdOf(child), window.GetWindowId());
    EXPECT_EQ(CMessageWindow::Of(child), nullptr);
    // Sent on the window's own thread: handled at once.
    EXPECT_EQ(Os::SendMessage(window.GetWindowId(), WM_USER + 10, 0, 0, std::make_unique<CountedPayload>(&freed)), 5);
    EXPECT_EQ(freed.load(), 0);
    kept.reset();
    EXPECT_EQ(freed.load(), 1);
    EXPECT_EQ(Os::SendMessage(window.GetWindowId(), WM_USER + 11, 0, 0, std::make_unique<CountedPayload>(&freed)), 0);
    EXPECT_EQ(freed.load(), 2);
    window.SetHandler(WM_USER + 10, nullptr);
    EXPECT_FALSE(window.HasHandler(WM_USER + 10));
    window.Unregister();
    EXPECT_EQ(window.GetWindowId(), 0u);
    EXPECT_FALSE(window.PostMessage(WM_USER + 10));
}

}  // namespace
