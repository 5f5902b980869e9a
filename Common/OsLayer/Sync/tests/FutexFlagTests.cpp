#include "OsLayer/Sync/Futex.h"

#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {

TEST(FutexFlag, WaitReportsWhetherTheFlagWasSet) {
    struct Case {
        bool setFirst;
        int64_t timeoutMs;
        bool expected;
    };
    const Case cases[] = {
        {true, 0, true}, {true, -1, true}, {true, 1000, true},  // set: every wait returns at once
        {false, 0, false}, {false, 20, false},                  // never set: the limit passes
    };
    for (const Case& c : cases) {
        Os::FutexFlag flag;
        if (c.setFirst) flag.Set();
        EXPECT_EQ(flag.Wait(c.timeoutMs), c.expected) << "set " << c.setFirst << ", limit " << c.timeoutMs;
        EXPECT_EQ(flag.IsSet(), c.setFirst);
    }
}

TEST(FutexFlag, SetWakesEverySleeper) {
    Os::FutexFlag flag;
    constexpr int kSleepers = 6;
    std::atomic<int> started{0};
    std::atomic<int> woken{0};
    std::vector<std::thread> sleepers;
    for (int i = 0; i < kSleepers; ++i)
        sleepers.emplace_back([&, i] {
            started.fetch_add(1);
            // Half without a limit, half with one far beyond the test's.
            if (flag.Wait(i % 2 == 0 ? -1 : 600000)) woken.fetch_add(1);
        });
    while (started.load() < kSleepers) std::this_thread::yield();
    flag.Set();
    for (std::thread& t : sleepers) t.join();
    EXPECT_EQ(woken.load(), kSleepers);
}

// A setter racing a sleeper that is just going to sleep: the wake-up is never
// lost (a lost one would leave the unlimited wait hanging).
TEST(FutexFlag, SetRacingTheStartOfAWaitIsNeverLost) {
    for (int round = 0; round < 2000; ++round) {
        Os::FutexFlag flag;
        std::atomic<bool> go{false};
        std::thread sleeper([&] {
            while (!go.load(std::memory_order_acquire)) {
            }
            EXPECT_TRUE(flag.Wait(-1));
        });
        go.store(true, std::memory_order_release);
        flag.Set();
        sleeper.join();
    }
}

}  // namespace
