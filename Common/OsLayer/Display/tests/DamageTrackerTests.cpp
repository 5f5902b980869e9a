#include "OsLayer/Display/DamageTracker.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "DisplayTestSupport.h"
#include "OsLayer/LastError.h"
#include "Watchdog.h"

using namespace Win32;

namespace {

// Marks the pixels of the rectangles in a width x height mask.
std::vector<bool> Cover(const std::vector<RECT>& rects, int width, int height) {
    std::vector<bool> mask(static_cast<size_t>(width) * height, false);
    for (const RECT& r : rects)
        for (int y = std::max(0, r.top); y < std::min(height, r.bottom); ++y)
            for (int x = std::max(0, r.left); x < std::min(width, r.right); ++x)
                mask[static_cast<size_t>(y) * width + x] = true;
    return mask;
}

class DamageTrackerTest : public ::testing::Test {
protected:
    static constexpr int kW = 200, kH = 150;
    void SetUp() override {
        HV_REQUIRE_XVFB();
        m_server = hvtest::StartXvfb(kW, kH, 24);
        ASSERT_TRUE(m_server);
        m_painter = std::make_unique<hvtest::Painter>(m_server->DisplayName());
        ASSERT_TRUE(m_painter->ok());
        ASSERT_TRUE(m_tracker.Initialize(m_server->DisplayName())) << Os::GetLastDisplayErrorText();
        // Start from a clean slate, whatever the server counts as drawn so far.
        std::vector<RECT> ignored;
        ASSERT_TRUE(m_tracker.TakeChanges(ignored));
    }
    std::unique_ptr<hvtest::XvfbServer> m_server;
    std::unique_ptr<hvtest::Painter> m_painter;
    Os::DamageTracker m_tracker;
};

TEST_F(DamageTrackerTest, ReportsExactlyTheAreasDrawn) {
    std::vector<RECT> rects;
    ASSERT_TRUE(m_tracker.TakeChanges(rects));
    EXPECT_TRUE(rects.empty());
    EXPECT_FALSE(m_tracker.WaitForChanges(0));

    struct Case {
        std::vector<RECT> drawn;
    };
    const Case cases[] = {
        {{{10, 20, 40, 60}}},
        {{{0, 0, 1, 1}, {199, 149, 200, 150}}},
        {{{5, 5, 50, 50}, {30, 30, 90, 70}}},  // overlapping
        {{{150, 100, 260, 200}}},               // partly outside the screen: clipped
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.drawn.size() << " rectangles from " << c.drawn[0].left);
        for (const RECT& r : c.drawn)
            m_painter->Fill(r.left, r.top, static_cast<uint32_t>(r.right - r.left),
                            static_cast<uint32_t>(r.bottom - r.top), 0x40, 0x80, 0xC0);
        m_painter->Sync();
        EXPECT_TRUE(m_tracker.WaitForChanges(5000));
        ASSERT_TRUE(m_tracker.TakeChanges(rects)) << Os::GetLastDisplayErrorText();
        EXPECT_FALSE(rects.empty());
        // The server may report more than was drawn (the bounding box of one
        // request's shapes), never less, and nothing outside the bounding box
        // of all that was drawn.
        const std::vector<bool> reported = Cover(rects, kW, kH);
        const std::vector<bool> drawn = Cover(c.drawn, kW, kH);
        RECT box = c.drawn[0];
        for (const RECT& r : c.drawn) {
            box.left = std::min(box.left, r.left);
            box.top = std::min(box.top, r.top);
            box.right = std::max(box.right, r.right);
            box.bottom = std::max(box.bottom, r.bottom);
        }
        const std::vector<bool> bounds = Cover({box}, kW, kH);
        for (size_t i = 0; i < drawn.size(); ++i) {
            ASSERT_TRUE(!drawn[i] || reported[i]) << "drawn pixel not reported: " << i % kW << ", " << i / kW;
            ASSERT_TRUE(!reported[i] || bounds[i]) << "reported beyond the drawing: " << i % kW << ", " << i / kW;
        }
        if (c.drawn.size() == 1) {
            EXPECT_EQ(reported, drawn);
        }
        for (const RECT& r : rects) {
            EXPECT_GE(r.left, 0);
            EXPECT_GE(r.top, 0);
            EXPECT_LE(r.right, kW);
            EXPECT_LE(r.bottom, kH);
        }
        // Taken: nothing more until something is drawn again.
        ASSERT_TRUE(m_tracker.TakeChanges(rects));
        EXPECT_TRUE(rects.empty());
        EXPECT_FALSE(m_tracker.WaitForChanges(0));
    }
}

TEST_F(DamageTrackerTest, ManyAreasBecomeTheirBoundingRectangle) {
    // Ten separate requests: ten separate areas.
    auto draw = [&] {
        for (int i = 0; i < 10; ++i) {
            m_painter->Fill(10 + i * 15, 20 + i * 5, 5, 5, 0xFF, 0, static_cast<uint8_t>(i));
            m_painter->Sync();
        }
    };
    draw();
    std::vector<RECT> rects;
    ASSERT_TRUE(m_tracker.TakeChanges(rects));
    EXPECT_EQ(rects.size(), 10u);
    draw();
    ASSERT_TRUE(m_tracker.TakeChanges(rects, 4));
    ASSERT_EQ(rects.size(), 1u);
    EXPECT_EQ(rects[0].left, 10);
    EXPECT_EQ(rects[0].top, 20);
    EXPECT_EQ(rects[0].right, 10 + 9 * 15 + 5);
    EXPECT_EQ(rects[0].bottom, 20 + 9 * 5 + 5);
}

using Clock = std::chrono::steady_clock;

// Waits until the connection's waits have looked `count` times in all.
void AwaitLooks(Os::DisplayConnection& connection, uint64_t count) {
    while (connection.EventLookCount() < count) std::this_thread::yield();
}

// A wait on a still screen lasts its whole time and does not spin: it looks
// at the connection when it starts and when something arrives, however long
// it waits.
TEST_F(DamageTrackerTest, AWaitOnAStillScreenLastsItsTimeAndLooksOnlyAtArrivals) {
    const std::shared_ptr<Os::DisplayConnection>& connection = m_tracker.Connection();
    for (uint32_t timeout : {1u, 2u, 3u, 20u, 150u}) {
        SCOPED_TRACE(testing::Message() << timeout << " ms");
        const uint64_t looks = connection->EventLookCount();
        const Clock::time_point from = Clock::now();
        EXPECT_FALSE(m_tracker.WaitForChanges(timeout));
        EXPECT_GE(Clock::now() - from, std::chrono::milliseconds(timeout));
        EXPECT_LE(connection->EventLookCount() - looks, 2u);
    }
}

// Several trackers on one connection, each waited on by a thread of its own:
// one of them reads the connection, the others sleep until it has read
// something. On a still screen every wait lasts its time and none spins; a
// drawing wakes every waiter, also when another user of the connection read
// the notices first or when the waiter that read had left.
TEST(DamageTrackerWaiters, WaitersOnOneConnectionShareItsReadingAndAllSeeADrawing) {
    HV_REQUIRE_XVFB();
    hvtest::Watchdog watchdog;
    auto server = hvtest::StartXvfb(120, 90, 24);
    ASSERT_TRUE(server);
    hvtest::Painter painter(server->DisplayName());
    ASSERT_TRUE(painter.ok());
    std::shared_ptr<Os::DisplayConnection> connection = Os::DisplayConnection::Open(server->DisplayName());
    ASSERT_TRUE(connection) << Os::GetLastDisplayErrorText();
    constexpr int kWaiters = 4;
    std::vector<std::unique_ptr<Os::DamageTracker>> trackers;
    for (int i = 0; i < kWaiters; ++i) {
        trackers.push_back(std::make_unique<Os::DamageTracker>());
        ASSERT_TRUE(trackers.back()->Initialize(connection)) << Os::GetLastDisplayErrorText();
        std::vector<RECT> ignored;
        ASSERT_TRUE(trackers.back()->TakeChanges(ignored));
    }
    auto takeAll = [&] {
        for (auto& t : trackers) {
            std::vector<RECT> rects;
            ASSERT_TRUE(t->TakeChanges(rects)) << Os::GetLastDisplayErrorText();
        }
    };

    // A still screen: every wait lasts its time, with a look or two each.
    {
        constexpr uint32_t kTimeoutMs = 300;
        const uint64_t looks = connection->EventLookCount();
        std::atomic<int> early{0}, woken{0};
        std::vector<std::thread> threads;
        for (int i = 0; i < kWaiters; ++i)
            threads.emplace_back([&, i] {
                const Clock::time_point from = Clock::now();
                if (trackers[i]->WaitForChanges(kTimeoutMs)) ++woken;
                if (Clock::now() - from < std::chrono::milliseconds(kTimeoutMs)) ++early;
            });
        for (auto& t : threads) t.join();
        EXPECT_EQ(woken.load(), 0);
        EXPECT_EQ(early.load(), 0);
        EXPECT_LE(connection->EventLookCount() - looks, 2u * kWaiters);
    }

    // Waiters that wait long (far beyond the test's time): a drawing wakes
    // each of them. `interfere` runs once every waiter has looked.
    auto drawingWakesEveryWaiter = [&](const char* what, const std::function<void()>& interfere) {
        SCOPED_TRACE(what);
        const uint64_t looks = connection->EventLookCount();
        std::atomic<int> woken{0};
        std::vector<std::thread> threads;
        for (int i = 0; i < kWaiters; ++i)
            threads.emplace_back([&, i] {
                if (trackers[i]->WaitForChanges(600000)) ++woken;
            });
        AwaitLooks(*connection, looks + kWaiters);
        interfere();
        for (auto& t : threads) t.join();
        EXPECT_EQ(woken.load(), kWaiters);
        takeAll();
    };
    drawingWakesEveryWaiter("drawn", [&] {
        painter.Fill(10, 10, 20, 20, 0xFF, 0, 0);
        painter.Sync();
    });
    drawingWakesEveryWaiter("the notices read by a request of another user", [&] {
        // The connection is held while the drawing's notices arrive; a round
        // trip of another user of the connection then reads them off the
        // socket, before or after the waiter that reads has looked at it.
        auto lock = connection->Lock();
        painter.Fill(40, 10, 20, 20, 0, 0xFF, 0);
        painter.Sync();
        Os::XErrorTrap trap(*connection);
        EXPECT_TRUE(trap.Sync());
    });

    // The waiter that reads leaves at its time; another takes the reading
    // over and sees the next drawing.
    {
        const uint64_t looks = connection->EventLookCount();
        std::atomic<bool> shortWoken{false}, longWoken{false};
        std::thread shortWaiter([&] { shortWoken = trackers[0]->WaitForChanges(100); });
        AwaitLooks(*connection, looks + 1);
        std::thread longWaiter([&] { longWoken = trackers[1]->WaitForChanges(600000); });
        AwaitLooks(*connection, looks + 2);
        shortWaiter.join();
        EXPECT_FALSE(shortWoken.load());
        painter.Fill(70, 10, 20, 20, 0, 0, 0xFF);
        painter.Sync();
        longWaiter.join();
        EXPECT_TRUE(longWoken.load());
        takeAll();
    }
}

TEST(DamageTrackerFailures, MissingExtensionBadWindowLostServer) {
    HV_REQUIRE_XVFB();
    Os::DamageTracker tracker;
    std::vector<RECT> rects;
    EXPECT_FALSE(tracker.TakeChanges(rects));
    EXPECT_EQ(Os::GetLastError(), ERROR_NOT_READY);
    {
        auto server = hvtest::StartXvfb(64, 48, 24, {"-extension", "DAMAGE"});
        ASSERT_TRUE(server);
        EXPECT_FALSE(tracker.Initialize(server->DisplayName()));
        EXPECT_EQ(Os::GetLastError(), ERROR_NOT_SUPPORTED);
    }
    auto server = hvtest::StartXvfb(64, 48, 24);
    ASSERT_TRUE(server);
    EXPECT_FALSE(tracker.Initialize(server->DisplayName(), 0x3FFFFFF));
    EXPECT_EQ(Os::GetLastError(), ERROR_INVALID_HANDLE);
    ASSERT_TRUE(tracker.Initialize(server->DisplayName()));
    server->Stop();
    EXPECT_FALSE(tracker.TakeChanges(rects));
    EXPECT_EQ(Os::GetLastError(), ERROR_NOT_READY);
    EXPECT_FALSE(tracker.WaitForChanges(10));
    EXPECT_EQ(Os::GetLastError(), ERROR_NOT_READY);
    EXPECT_TRUE(tracker.Release());
}

}  // namespace
