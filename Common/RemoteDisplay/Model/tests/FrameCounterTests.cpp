#include "RemoteDisplay/Model/FrameCounter.h"

#include <atomic>
#include <set>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

using namespace RemoteDisplay;
using Base::SmartPtr;

TEST(FrameCounterTest, StateIdsAndSequences) {
    SmartPtr<CFrameCounter> c = new CFrameCounter();
    EXPECT_EQ(c->GetStateId(), 0u);
    EXPECT_EQ(c->NextStateId(), 1u);
    EXPECT_EQ(c->GetStateId(), 1u);
    EXPECT_EQ(c->GetSequence(), 0u);
    EXPECT_EQ(c->NextSequence(), 1u);
    EXPECT_EQ(c->NextSequence(), 2u);
    EXPECT_EQ(c->NextSequence(), 3u);
    c->ResetSequence();
    EXPECT_EQ(c->GetSequence(), 0u);
    EXPECT_EQ(c->NextSequence(), 1u);
    EXPECT_EQ(c->NextStateId(), 2u);
}

TEST(FrameCounterTest, ClockFormula) {
    struct Case {
        uint64_t ticks, frequency, ns;
    } cases[] = {
        {35000000, 10000000, 3500000000ull},
        {0, 10000000, 0},
        {1, 3, 333333333},
        {10, 3, 3333333333ull},
        // A year of uptime at 10 MHz stays exact (the product alone would not fit).
        {315360000000000ull, 10000000, 31536000000000000ull},
        {18446744073ull * 1000000000ull + 5, 1000000000, 18446744073000000005ull},
    };
    for (auto& c : cases) EXPECT_EQ(CFrameCounter::TicksToNs(c.ticks, c.frequency), c.ns) << c.ticks;
    std::atomic<uint64_t> ticks{35000000};
    SmartPtr<CFrameCounter> c = new CFrameCounter([&] { return ticks.load(); }, 10000000);
    EXPECT_EQ(c->GetTimestampNs(), 3500000000ull);
    ticks = 35000001;
    EXPECT_EQ(c->GetTimestampNs(), 3500000100ull);
}

TEST(FrameCounterTest, RealClockMovesForward) {
    SmartPtr<CFrameCounter> c = CFrameCounter::GetGlobal();
    ASSERT_TRUE(c);
    EXPECT_EQ(c.Get(), CFrameCounter::GetGlobal().Get());
    const uint64_t a = c->GetTimestampNs();
    const uint64_t b = c->GetTimestampNs();
    EXPECT_GT(a, 0u);
    EXPECT_GE(b, a);
}

TEST(FrameCounterTest, ConcurrentSequencesAreDistinctAndConsecutive) {
    SmartPtr<CFrameCounter> c = new CFrameCounter();
    constexpr int kThreads = 8, kEach = 2000;
    std::vector<std::vector<uint64_t>> got(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) got[t].push_back(c->NextSequence());
        });
    for (auto& t : threads) t.join();
    std::set<uint64_t> all;
    for (auto& v : got) all.insert(v.begin(), v.end());
    EXPECT_EQ(all.size(), static_cast<size_t>(kThreads * kEach));
    EXPECT_EQ(*all.begin(), 1u);
    EXPECT_EQ(*all.rbegin(), static_cast<uint64_t>(kThreads * kEach));
}

TEST(GlobalConfigTest, OneInstanceWithTheDefaults) {
    std::vector<SmartPtr<CRemoteDisplayGlobalConfig>> seen(8);
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) threads.emplace_back([&, i] { seen[i] = CRemoteDisplayGlobalConfig::GetInstance(); });
    for (auto& t : threads) t.join();
    for (auto& s : seen) EXPECT_EQ(s.Get(), seen[0].Get());
    SmartPtr<CRemoteDisplayGlobalConfig> cfg = seen[0];
    EXPECT_EQ(cfg->MouseMoveIntervalMs, 25u);
    EXPECT_EQ(cfg->FrameWaitTimeoutMs, 1u);
    EXPECT_EQ(cfg->PollingThreadCount, 3u);
    EXPECT_EQ(cfg->MaxStoredChangeSets, 10u);
    EXPECT_EQ(cfg->InputQueueIndex, 0u);
    EXPECT_EQ(cfg->AudioQueueIndex, 0u);
    EXPECT_EQ(cfg->DiffEnabled, 1u);
}

TEST(GlobalConfigTest, MouseMoveSpacing) {
    SmartPtr<CRemoteDisplayGlobalConfig> cfg = new CRemoteDisplayGlobalConfig();
    cfg->MouseMoveIntervalMs = 3;
    EXPECT_FALSE(cfg->ShouldSendMouseMove(3));
    EXPECT_TRUE(cfg->ShouldSendMouseMove(4));
    EXPECT_FALSE(cfg->ShouldSendMouseMove(0));
}
