// CSimpleTimer and CAveragedTimer over a manual clock.
#include <gtest/gtest.h>

#include "OsLayer/Sync/Clock.h"
#include "Platform/Timer.h"

namespace {

using Platform::CAveragedTimer;
using Platform::CSimpleTimer;

TEST(SimpleTimerTest, TickCountModeSurvivesTheWrap) {
    // The wrap is at 4294967296, and 4294967296 - 4294967040 = 256.
    Os::ManualClock clock(4294967040ull);  // 256 ms before the 32-bit tick wraps
    CSimpleTimer timer(clock, CSimpleTimer::Mode::TickCount);
    EXPECT_EQ(timer.GetMode(), CSimpleTimer::Mode::TickCount);
    clock.AdvanceMs(512);
    // Asserted, because without a wrapped tick the checks below would prove nothing. Modulo 2^32,
    // 256 - 4294967040 is 512, the time that really passed.
    ASSERT_EQ(clock.GetTickCount(), 256u);
    EXPECT_EQ(timer.GetElapsedMilliseconds(), 512u);
    EXPECT_DOUBLE_EQ(timer.GetElapsedMillisecondsExact(), 512.0);
}

TEST(SimpleTimerTest, PerformanceModeTruncatesOnlyTheWholeMilliseconds) {
    Os::ManualClock clock(1000);
    CSimpleTimer timer(clock);
    EXPECT_EQ(timer.GetMode(), CSimpleTimer::Mode::PerformanceCounter);
    EXPECT_EQ(timer.GetElapsedMilliseconds(), 0u);
    clock.AdvanceNs(2900000);  // 2.9 ms
    EXPECT_EQ(timer.GetElapsedMilliseconds(), 2u);
    EXPECT_DOUBLE_EQ(timer.GetElapsedMillisecondsExact(), 2.9);
    clock.AdvanceMs(10000);
    // The total is now 10002.9 ms. The fraction is dropped from the whole span since the start,
    // and reading the timer earlier did not restart it.
    EXPECT_EQ(timer.GetElapsedMilliseconds(), 10002u);
}

TEST(SimpleTimerTest, RestartCountsFromNowInBothModes) {
    for (auto mode : {CSimpleTimer::Mode::PerformanceCounter, CSimpleTimer::Mode::TickCount}) {
        Os::ManualClock clock(5000);
        CSimpleTimer timer(clock, mode);
        clock.AdvanceMs(300);
        EXPECT_EQ(timer.GetElapsedMilliseconds(), 300u);
        timer.Restart();
        // Restart moves the starting point to the present, so the 300 ms are gone and the next 7
        // ms read as 7, not 307. The mode chosen at construction stays.
        EXPECT_EQ(timer.GetElapsedMilliseconds(), 0u);
        clock.AdvanceMs(7);
        EXPECT_EQ(timer.GetElapsedMilliseconds(), 7u);
        EXPECT_EQ(timer.GetMode(), mode);
    }
}

TEST(SimpleTimerTest, SystemClockNeverRunsBackwards) {
    CSimpleTimer timer;
    EXPECT_EQ(timer.GetMode(), CSimpleTimer::Mode::PerformanceCounter);
    double previous = timer.GetElapsedMillisecondsExact();
    for (int i = 0; i < 1000; ++i) {
        double now = timer.GetElapsedMillisecondsExact();
        // Two readings in a row may be equal on a real clock, so only a decrease is an error.
        EXPECT_GE(now, previous);
        previous = now;
    }
}

TEST(AveragedTimerTest, AveragesOnlyTheIntervalsRecorded) {
    Os::ManualClock clock(0);
    CAveragedTimer timer(10, clock);
    clock.AdvanceMs(10);
    EXPECT_DOUBLE_EQ(timer.Lap(), 10.0);  // the first lap measures from construction
    clock.AdvanceMs(20);
    // Each lap is measured from the one before: (10 + 20) / 2 = 15, then (10 + 20 + 30) / 3 = 20.
    EXPECT_DOUBLE_EQ(timer.Lap(), 15.0);
    clock.AdvanceMs(30);
    EXPECT_DOUBLE_EQ(timer.Lap(), 20.0);  // three intervals, not ten
}

TEST(AveragedTimerTest, OldestIntervalIsOverwrittenWhenTheRingIsFull) {
    Os::ManualClock clock(0);
    CAveragedTimer timer(10, clock);
    double average = 0;
    // One lap more than the ring holds, so the eleventh overwrites the interval of 1 ms: (2 + ...
    // + 11) / 10 = 65 / 10.
    for (int i = 1; i <= 11; ++i) {  // intervals 1, 2, ..., 11 ms
        clock.AdvanceMs(static_cast<Win32::ULONGLONG>(i));
        average = timer.Lap();
    }
    EXPECT_DOUBLE_EQ(average, 6.5);  // mean of 2 .. 11
    clock.AdvanceMs(12);
    EXPECT_DOUBLE_EQ(timer.Lap(), 7.5);  // 12 replaces 2: mean of 3 .. 12
}

TEST(AveragedTimerTest, ZeroIntervalsCountAndAnEmptyRingAveragesNothing) {
    Os::ManualClock clock(0);
    CAveragedTimer one(1, clock);
    EXPECT_DOUBLE_EQ(one.Lap(), 0.0);  // an interval of 0 is a sample
    clock.AdvanceNs(1500000);
    // With room for one interval, 1.5 replaces the 0; if both were kept the mean would be 0.75.
    EXPECT_DOUBLE_EQ(one.Lap(), 1.5);

    // A capacity of 0 is accepted: nothing can be recorded, and Lap gives 0 instead of dividing by
    // a count of zero.
    CAveragedTimer none(0, clock);
    clock.AdvanceMs(5);
    EXPECT_DOUBLE_EQ(none.Lap(), 0.0);
    EXPECT_EQ(none.GetCapacity(), 0u);
}

}  // namespace
