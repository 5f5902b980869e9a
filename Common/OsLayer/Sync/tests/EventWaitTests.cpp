#include "OsLayer/Sync/Event.h"
#include "OsLayer/Sync/Wait.h"

#include <atomic>
#include <chrono>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "OsLayer/LastError.h"

using namespace Win32;
using Os::Event;
using Os::EventReset;
using Os::Waitable;

namespace {

struct SocketPair {
    int fd[2] = {-1, -1};
    SocketPair() { EXPECT_EQ(0, ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fd)); }
    ~SocketPair() {
        for (int f : fd)
            if (f >= 0) ::close(f);
    }
};

}  // namespace

TEST(Event, SetResetAndInitialState) {
    struct Case { EventReset reset; bool initial; };
    for (Case c : {Case{EventReset::Manual, false}, Case{EventReset::Manual, true},
                   Case{EventReset::Auto, false}, Case{EventReset::Auto, true}}) {
        Event e(c.reset, c.initial);
        ASSERT_TRUE(e.IsValid());
        EXPECT_EQ(c.initial, e.IsSignalled());
        EXPECT_TRUE(e.Set());
        EXPECT_TRUE(e.Set());  // a second Set keeps one signal
        EXPECT_TRUE(e.IsSignalled());
        EXPECT_TRUE(e.Reset());
        EXPECT_FALSE(e.IsSignalled());
        EXPECT_EQ(WAIT_TIMEOUT, Os::WaitForSingle(&e, 0));
    }
}

TEST(Event, InitialStateAsEveryLookSeesIt) {
    // Each way of looking at a fresh event, on an event of its own.
    struct Case { EventReset reset; bool initial; };
    for (Case c : {Case{EventReset::Manual, false}, Case{EventReset::Manual, true},
                   Case{EventReset::Auto, false}, Case{EventReset::Auto, true}}) {
        Event tried(c.reset, c.initial), waited(c.reset, c.initial), waitedAny(c.reset, c.initial);
        EXPECT_EQ(c.initial, tried.TryAcquire()) << static_cast<int>(c.reset) << c.initial;
        EXPECT_EQ(c.initial ? WAIT_OBJECT_0 : WAIT_TIMEOUT, Os::WaitForSingle(&waited, 0));
        Event other(EventReset::Manual);
        Waitable* both[2] = {&other, &waitedAny};
        EXPECT_EQ(c.initial ? WAIT_OBJECT_0 + 1 : WAIT_TIMEOUT, Os::WaitForMultiple(both, 2, false, 0));
        // Consumed by the look (auto-reset) or still signalled (manual).
        const bool left = c.initial && c.reset == EventReset::Manual;
        EXPECT_EQ(left, tried.IsSignalled());
        EXPECT_EQ(left, waited.IsSignalled());
        // A signal given back by wait-all counts as set again.
        if (c.initial) {
            tried.UndoAcquire();
            EXPECT_TRUE(tried.IsSignalled());
        }
    }
}

TEST(Event, SetOnAnotherThreadIsSeenByALookWithoutWaiting) {
    // The first Set of an event comes from another thread; once that thread
    // has ended, a zero-length look must see it.
    for (EventReset reset : {EventReset::Manual, EventReset::Auto}) {
        Event e(reset);
        EXPECT_FALSE(e.IsSignalled());
        std::thread setter([&] { e.Set(); });
        setter.join();
        EXPECT_TRUE(e.IsSignalled());
        EXPECT_EQ(WAIT_OBJECT_0, Os::WaitForSingle(&e, 0));
    }
}

TEST(Event, AutoResetIsConsumedOnceManualStays) {
    Event autoEvent(EventReset::Auto);
    Event manual(EventReset::Manual);
    autoEvent.Set();
    autoEvent.Set();
    manual.Set();
    EXPECT_EQ(WAIT_OBJECT_0, Os::WaitForSingle(&autoEvent, 0));
    EXPECT_EQ(WAIT_TIMEOUT, Os::WaitForSingle(&autoEvent, 0));  // two Sets, one signal
    for (int i = 0; i < 3; ++i) EXPECT_EQ(WAIT_OBJECT_0, Os::WaitForSingle(&manual, 0));
}

TEST(Wait, AnyReturnsLowestSignalledAndConsumesOnlyIt) {
    Event a(EventReset::Auto), b(EventReset::Auto), c(EventReset::Auto);
    Waitable* handles[] = {&a, &b, &c};
    b.Set();
    c.Set();
    EXPECT_EQ(WAIT_OBJECT_0 + 1, Os::WaitForMultiple(handles, 3, false, 0));
    EXPECT_FALSE(b.IsSignalled());
    EXPECT_TRUE(c.IsSignalled());  // untouched
    a.Set();
    EXPECT_EQ(WAIT_OBJECT_0 + 0, Os::WaitForMultiple(handles, 3, false, 0));
    EXPECT_EQ(WAIT_OBJECT_0 + 2, Os::WaitForMultiple(handles, 3, false, 0));
    EXPECT_EQ(WAIT_TIMEOUT, Os::WaitForMultiple(handles, 3, false, 0));
}

TEST(Wait, ManualResetReleasesEveryWaiter) {
    Event gate(EventReset::Manual);
    constexpr int kWaiters = 6;
    std::atomic<int> released{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < kWaiters; ++i)
        threads.emplace_back([&] {
            if (Os::WaitForSingle(&gate, 10000) == WAIT_OBJECT_0) released.fetch_add(1);
        });
    gate.Set();
    for (auto& t : threads) t.join();
    EXPECT_EQ(kWaiters, released.load());
    EXPECT_TRUE(gate.IsSignalled());
}

TEST(Wait, AutoResetWakesExactlyOneWaiterPerSet) {
    Event e(EventReset::Auto);
    Event done(EventReset::Manual);
    std::atomic<int> woken{0};
    constexpr int kWaiters = 4;
    std::vector<std::thread> threads;
    for (int i = 0; i < kWaiters; ++i)
        threads.emplace_back([&] {
            Waitable* hs[] = {&done, &e};
            for (;;) {
                DWORD r = Os::WaitForMultiple(hs, 2, false, INFINITE);
                if (r == WAIT_OBJECT_0) return;
                if (r == WAIT_OBJECT_0 + 1) woken.fetch_add(1);
            }
        });
    constexpr int kSets = 50;
    for (int i = 0; i < kSets; ++i) {
        e.Set();
        // Wait until the signal has been taken before giving the next one.
        while (woken.load() < i + 1) std::this_thread::yield();
    }
    done.Set();
    for (auto& t : threads) t.join();
    EXPECT_EQ(kSets, woken.load());
}

TEST(Wait, TimeoutsAreShortAndBounded) {
    Event e(EventReset::Auto);
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(WAIT_TIMEOUT, Os::WaitForSingle(&e, 30));
    auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_GE(elapsed, std::chrono::milliseconds(30));
}

TEST(Wait, WakesWhenSignalledFromAnotherThread) {
    Event e(EventReset::Auto);
    std::thread setter([&] { e.Set(); });
    EXPECT_EQ(WAIT_OBJECT_0, Os::WaitForSingle(&e, INFINITE));
    setter.join();
}

TEST(Wait, BadArgumentsFailWithLastError) {
    Event e(EventReset::Manual, true);
    Waitable* withNull[] = {&e, nullptr};
    Waitable* dup[] = {&e, &e};
    std::vector<Waitable*> tooMany(MAXIMUM_WAIT_OBJECTS + 1, &e);
    Os::FdWaitable closedFd(-1);
    Waitable* withBadFd[] = {&closedFd};
    struct Case { Waitable* const* handles; DWORD count; bool all; DWORD error; };
    const Case cases[] = {
        {nullptr, 1, false, ERROR_INVALID_PARAMETER},
        {withNull, 0, false, ERROR_INVALID_PARAMETER},
        {tooMany.data(), MAXIMUM_WAIT_OBJECTS + 1, false, ERROR_INVALID_PARAMETER},
        {withNull, 2, false, ERROR_INVALID_HANDLE},
        {withBadFd, 1, false, ERROR_INVALID_HANDLE},
        {dup, 2, true, ERROR_INVALID_PARAMETER},
    };
    for (const auto& c : cases) {
        Os::SetLastError(0);
        EXPECT_EQ(WAIT_FAILED, Os::WaitForMultiple(c.handles, c.count, c.all, 0));
        EXPECT_EQ(c.error, Os::GetLastError());
    }
    EXPECT_EQ(WAIT_FAILED, Os::WaitForSingle(nullptr, 0));
    EXPECT_EQ(ERROR_INVALID_HANDLE, Os::GetLastError());
    // 64 handles are allowed.
    EXPECT_EQ(WAIT_OBJECT_0, Os::WaitForMultiple(tooMany.data(), MAXIMUM_WAIT_OBJECTS, false, 0));
}

TEST(Wait, ClosedDescriptorFails) {
    int fds[2];
    ASSERT_EQ(0, ::pipe(fds));
    ::close(fds[0]);
    ::close(fds[1]);
    Os::FdWaitable stale(fds[0]);
    EXPECT_EQ(WAIT_FAILED, Os::WaitForSingle(&stale, 0));
    EXPECT_EQ(ERROR_INVALID_HANDLE, Os::GetLastError());
}

TEST(Wait, AllNeedsEverySignalAndConsumesAutoResetOnes) {
    Event a(EventReset::Auto), m(EventReset::Manual), b(EventReset::Auto);
    Waitable* hs[] = {&a, &m, &b};
    a.Set();
    m.Set();
    EXPECT_EQ(WAIT_TIMEOUT, Os::WaitForMultiple(hs, 3, true, 0));
    EXPECT_TRUE(a.IsSignalled());  // a failed wait-all takes nothing
    b.Set();
    EXPECT_EQ(WAIT_OBJECT_0, Os::WaitForMultiple(hs, 3, true, 0));
    EXPECT_FALSE(a.IsSignalled());
    EXPECT_FALSE(b.IsSignalled());
    EXPECT_TRUE(m.IsSignalled());
}

TEST(Wait, AllCompletesWhenTheLastArrivesLater) {
    Event a(EventReset::Auto), b(EventReset::Manual);
    Waitable* hs[] = {&a, &b};
    a.Set();
    std::thread late([&] { b.Set(); });
    EXPECT_EQ(WAIT_OBJECT_0, Os::WaitForMultiple(hs, 2, true, 10000));
    late.join();
    EXPECT_FALSE(a.IsSignalled());
}

TEST(Wait, AllCompetingWithAnyLosesNoSignal) {
    // One thread waits for {a, b} together while another takes single
    // signals of a; every signal of a is taken by exactly one of them.
    Event a(EventReset::Auto), b(EventReset::Auto);
    std::atomic<int> takenBySingle{0}, takenByAll{0};
    std::atomic<bool> stop{false};
    Event stopEvent(EventReset::Manual);
    std::thread single([&] {
        Waitable* hs[] = {&stopEvent, &a};
        while (Os::WaitForMultiple(hs, 2, false, INFINITE) == WAIT_OBJECT_0 + 1) takenBySingle++;
    });
    std::thread all([&] {
        Waitable* hs[] = {&a, &b};
        while (!stop.load())
            if (Os::WaitForMultiple(hs, 2, true, 5) == WAIT_OBJECT_0) takenByAll++;
    });
    constexpr int kRounds = 200;
    for (int i = 0; i < kRounds; ++i) {
        b.Set();
        a.Set();
        while (takenBySingle.load() + takenByAll.load() < i + 1) std::this_thread::yield();
        b.Reset();
    }
    stop = true;
    stopEvent.Set();
    single.join();
    all.join();
    EXPECT_EQ(kRounds, takenBySingle.load() + takenByAll.load());
    EXPECT_FALSE(a.IsSignalled());
}

TEST(Wait, EventsAndSocketTogether) {
    SocketPair sp;
    Event stop(EventReset::Manual);
    Os::FdWaitable readable(sp.fd[0], Os::kPollIn);
    Waitable* hs[] = {&stop, &readable};
    EXPECT_EQ(WAIT_TIMEOUT, Os::WaitForMultiple(hs, 2, false, 0));
    std::thread writer([&] { ASSERT_EQ(1, ::write(sp.fd[1], "x", 1)); });
    EXPECT_EQ(WAIT_OBJECT_0 + 1, Os::WaitForMultiple(hs, 2, false, 10000));
    writer.join();
    // The socket stays readable (a wait does not consume data) until read.
    EXPECT_EQ(WAIT_OBJECT_0 + 1, Os::WaitForMultiple(hs, 2, false, 0));
    char c;
    ASSERT_EQ(1, ::read(sp.fd[0], &c, 1));
    EXPECT_EQ(WAIT_TIMEOUT, Os::WaitForMultiple(hs, 2, false, 0));
    // An event ahead of the socket wins when both are ready.
    ASSERT_EQ(1, ::write(sp.fd[1], "y", 1));
    stop.Set();
    EXPECT_EQ(WAIT_OBJECT_0, Os::WaitForMultiple(hs, 2, false, 0));
    // Writable and hang-up are seen too.
    Os::FdWaitable writable(sp.fd[0], Os::kPollOut);
    EXPECT_EQ(WAIT_OBJECT_0, Os::WaitForSingle(&writable, 0));
    ::close(sp.fd[1]);
    sp.fd[1] = -1;
    ASSERT_EQ(1, ::read(sp.fd[0], &c, 1));
    EXPECT_EQ(WAIT_OBJECT_0, Os::WaitForSingle(&readable, 0));  // EOF is readable
}
