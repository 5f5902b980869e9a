#include "OsLayer/Sync/Clock.h"
#include "OsLayer/Sync/Event.h"
#include "OsLayer/Sync/Thread.h"

#include <atomic>
#include <memory>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "OsLayer/LastError.h"

using namespace Win32;
using Os::Event;
using Os::EventReset;
using Os::Thread;

TEST(Thread, ExitCodesAndStillActive) {
    for (DWORD code : {0u, 1u, 42u, 0xFFFFFFFFu}) {
        Event release(EventReset::Manual);
        Thread t;
        DWORD seen = 0;
        EXPECT_FALSE(t.GetExitCode(&seen));
        EXPECT_EQ(ERROR_INVALID_HANDLE, Os::GetLastError());
        ASSERT_TRUE(t.Start([&] {
            Os::WaitForSingle(&release, INFINITE);
            return code;
        }));
        EXPECT_TRUE(t.IsStarted());
        EXPECT_TRUE(t.IsRunning());
        ASSERT_TRUE(t.GetExitCode(&seen));
        EXPECT_EQ(STILL_ACTIVE, seen);
        EXPECT_EQ(WAIT_TIMEOUT, t.Join(0));
        EXPECT_EQ(WAIT_TIMEOUT, Os::WaitForSingle(&t, 0));
        release.Set();
        EXPECT_EQ(WAIT_OBJECT_0, t.Join(INFINITE));
        EXPECT_FALSE(t.IsRunning());
        EXPECT_EQ(WAIT_OBJECT_0, Os::WaitForSingle(&t, 0));  // a thread handle stays signalled
        ASSERT_TRUE(t.GetExitCode(&seen));
        EXPECT_EQ(code, seen);
    }
}

TEST(Thread, StartRefusals) {
    Thread t;
    EXPECT_FALSE(t.Start(nullptr));
    EXPECT_EQ(ERROR_INVALID_PARAMETER, Os::GetLastError());
    EXPECT_EQ(WAIT_FAILED, t.Join(0));
    EXPECT_EQ(ERROR_INVALID_HANDLE, Os::GetLastError());
    EXPECT_EQ(WAIT_FAILED, Os::WaitForSingle(&t, 0));  // not started: not a handle
    ASSERT_TRUE(t.Start([] { return 0u; }));
    EXPECT_FALSE(t.Start([] { return 0u; }));
    EXPECT_EQ(ERROR_BUSY, Os::GetLastError());
    EXPECT_EQ(WAIT_OBJECT_0, t.Join());
}

TEST(Thread, IdentityNameAndCurrentThread) {
    Thread t;
    std::atomic<DWORD> insideId{0};
    std::atomic<bool> insideIsCurrent{false};
    char name[32] = {};
    Event started(EventReset::Manual), release(EventReset::Manual);
    ASSERT_TRUE(t.Start(
        [&] {
            insideId = Os::GetCurrentThreadId();
            insideIsCurrent = t.IsCurrentThread();
            pthread_getname_np(pthread_self(), name, sizeof name);
            started.Set();
            Os::WaitForSingle(&release, INFINITE);
            return 0u;
        },
        "hv-sync-worker-with-a-long-name"));
    // Asked at once, before the thread may have taken its first step.
    const DWORD early = t.GetThreadId();
    ASSERT_EQ(WAIT_OBJECT_0, Os::WaitForSingle(&started, 10000));
    EXPECT_EQ(insideId.load(), early);
    EXPECT_EQ(insideId.load(), t.GetThreadId());
    EXPECT_NE(Os::GetCurrentThreadId(), t.GetThreadId());
    EXPECT_TRUE(insideIsCurrent.load());
    EXPECT_FALSE(t.IsCurrentThread());
    EXPECT_STREQ("hv-sync-worker-", name);  // 15 bytes kept
    // Priorities are hints: applying must not fail the thread either way.
    t.SetPriority(THREAD_PRIORITY_BELOW_NORMAL);
    release.Set();
    EXPECT_EQ(WAIT_OBJECT_0, t.Join());
    EXPECT_FALSE(t.SetPriority(THREAD_PRIORITY_NORMAL));  // ended
}

TEST(Thread, PriorityHints) {
    // Lowering a priority is always allowed; raising it needs privilege and
    // may be refused, but whatever is reported as applied must be in effect.
    struct Seen { bool ok; int policy; int nice; };
    auto apply = [](int32_t priority) {
        Seen s{Os::SetCurrentThreadPriority(priority), -1, 0};
        sched_param param{};
        pthread_getschedparam(pthread_self(), &s.policy, &param);
        s.nice = ::getpriority(PRIO_PROCESS, static_cast<id_t>(Os::GetCurrentThreadId()));
        return s;
    };
    Thread t;
    Seen critical{}, below{}, lowest{}, idle{};
    ASSERT_TRUE(t.Start([&] {
        critical = apply(THREAD_PRIORITY_TIME_CRITICAL);
        below = apply(THREAD_PRIORITY_BELOW_NORMAL);
        lowest = apply(THREAD_PRIORITY_LOWEST);
        idle = apply(THREAD_PRIORITY_IDLE);
        return 0u;
    }));
    ASSERT_EQ(WAIT_OBJECT_0, t.Join());
    if (critical.ok) {
        EXPECT_TRUE(critical.policy == SCHED_FIFO || critical.nice < 0);
    }
    // Leaving time-critical returns to the normal policy.
    EXPECT_EQ(SCHED_OTHER, below.policy);
    EXPECT_TRUE(below.ok);
    EXPECT_EQ(5, below.nice);
    EXPECT_TRUE(lowest.ok);
    EXPECT_EQ(10, lowest.nice);
    EXPECT_TRUE(idle.ok);
    EXPECT_EQ(19, idle.nice);
}

TEST(Thread, JoinFromItselfDetachesInsteadOfDeadlocking) {
    auto t = std::make_shared<Thread>();
    std::atomic<DWORD> joinResult{0}, joinError{0};
    Event done(EventReset::Manual);
    ASSERT_TRUE(t->Start([&, t] {
        joinResult = t->Join(INFINITE);
        joinError = Os::GetLastError();
        done.Set();
        return 7u;
    }));
    ASSERT_EQ(WAIT_OBJECT_0, Os::WaitForSingle(&done, 10000));
    EXPECT_EQ(WAIT_FAILED, joinResult.load());
    EXPECT_EQ(ERROR_POSSIBLE_DEADLOCK, joinError.load());
    // The owner can still wait on the (detached) thread and read its code.
    EXPECT_EQ(WAIT_OBJECT_0, t->Join(10000));
    DWORD code = 0;
    EXPECT_TRUE(t->GetExitCode(&code));
    EXPECT_EQ(7u, code);
}

TEST(Thread, LastReferenceDroppedOnItsOwnThread) {
    // The object is destroyed by its own thread: it must detach, not join itself.
    Event done(EventReset::Manual);
    {
        auto t = std::make_shared<Thread>();
        auto* raw = t.get();
        auto holder = std::make_shared<std::shared_ptr<Thread>>(t);
        ASSERT_TRUE(raw->Start([holder, &done] {
            holder->reset();  // may be the last owner
            done.Set();
            return 0u;
        }));
        t.reset();
    }
    EXPECT_EQ(WAIT_OBJECT_0, Os::WaitForSingle(&done, 10000));
}

TEST(Thread, DestroyingARunningThreadDoesNotWait) {
    auto release = std::make_shared<Event>(EventReset::Manual);
    auto finished = std::make_shared<Event>(EventReset::Manual);
    {
        Thread t;
        ASSERT_TRUE(t.Start([release, finished] {
            Os::WaitForSingle(release.get(), INFINITE);
            finished->Set();
            return 0u;
        }));
    }  // returns at once although the body still waits
    EXPECT_FALSE(finished->IsSignalled());
    release->Set();
    EXPECT_EQ(WAIT_OBJECT_0, Os::WaitForSingle(finished.get(), 10000));
}

TEST(Thread, EscapingExceptionEndsOnlyTheThread) {
    Thread t;
    ASSERT_TRUE(t.Start([]() -> DWORD { throw std::runtime_error("boom"); }, "thrower"));
    EXPECT_EQ(WAIT_OBJECT_0, t.Join());
    DWORD code = 0;
    ASSERT_TRUE(t.GetExitCode(&code));
    EXPECT_EQ(ERROR_UNHANDLED_EXCEPTION, code);
}

TEST(Thread, WaitAnyOverThreads) {
    Thread a, b;
    Event releaseA(EventReset::Manual);
    ASSERT_TRUE(a.Start([&] {
        Os::WaitForSingle(&releaseA, INFINITE);
        return 0u;
    }));
    ASSERT_TRUE(b.Start([] { return 0u; }));
    Os::Waitable* hs[] = {&a, &b};
    EXPECT_EQ(WAIT_OBJECT_0 + 1, Os::WaitForMultiple(hs, 2, false, 10000));
    releaseA.Set();
    EXPECT_EQ(WAIT_OBJECT_0, Os::WaitForMultiple(hs, 2, true, 10000));
}

TEST(Clock, TickArithmeticAcrossTheWrap) {
    struct Case { DWORD start, now, elapsed, distance; };
    const Case cases[] = {
        {4294967040u, 256u, 512u, 512u},
        {100u, 100u, 0u, 0u},
        {100u, 350u, 250u, 250u},
        {350u, 100u, 0u - 250u, 250u},  // now before start: distance still 250
        {0u, 0x80000000u, 0x80000000u, 0x80000000u},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.elapsed, Os::TickElapsed(c.start, c.now)) << c.start << " " << c.now;
        EXPECT_EQ(c.distance, Os::TickDistance(c.now, c.start)) << c.start << " " << c.now;
        EXPECT_EQ(c.distance, Os::TickDistance(c.start, c.now)) << c.start << " " << c.now;
    }
}

TEST(Clock, SystemClockIsMonotonicAndConsistent) {
    Os::IClock& clock = Os::SystemClock();
    ULONGLONG t64a = Os::GetTickCount64();
    LONGLONG pa = Os::QueryPerformanceCounter();
    DWORD t32 = Os::GetTickCount();
    Os::Sleep(2);
    ULONGLONG t64b = clock.GetTickCount64();
    LONGLONG pb = clock.QueryPerformanceCounter();
    EXPECT_GE(t64b, t64a + 2);
    EXPECT_GE(pb - pa, 2000000);
    // The 32-bit count is the low half of the 64-bit one: read between the
    // two 64-bit reads, it lies between them (however long the thread waited).
    EXPECT_LE(Os::TickElapsed(static_cast<DWORD>(t64a), t32), t64b - t64a);
    EXPECT_EQ(1000000000, Os::QueryPerformanceFrequency());
    // Wall time: after 2020-01-01 (132223104000000000 in FILETIME units).
    EXPECT_GT(clock.Now(), 132223104000000000ull);
    Os::Sleep(0);  // yields only
}

TEST(Clock, ManualClockMovesOnlyWhenTold) {
    Os::ManualClock clock(4294967040ull);
    const ULONGLONG wall = clock.Now();
    EXPECT_EQ(4294967040u, clock.GetTickCount());
    clock.Sleep(512);  // does not block
    EXPECT_EQ(256u, clock.GetTickCount());  // wrapped
    EXPECT_EQ(4294967040ull + 512, clock.GetTickCount64());
    EXPECT_EQ(512u, Os::TickElapsed(4294967040u, clock.GetTickCount()));
    EXPECT_EQ(512ull, clock.SleptMs());
    EXPECT_EQ(wall + 512ull * 10000, clock.Now());
    clock.AdvanceNs(2900000);
    EXPECT_EQ((4294967040ll + 512) * 1000000 + 2900000, clock.QueryPerformanceCounter());
    clock.SetTickCount64(10);
    EXPECT_EQ(10u, clock.GetTickCount());
    EXPECT_LT(clock.Now(), wall);  // moved back with the tick
}
