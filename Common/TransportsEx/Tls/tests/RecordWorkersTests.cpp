// The helper threads that share a job of records with the thread that
// posted it.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <sched.h>
#include <string>
#include <thread>
#include <vector>

#include "TransportsEx/Tls/RecordWorkers.h"

using Transports::CRecordWorkers;

namespace {

// Counts each record's runs and keeps the lane and a value written by the
// record's work, to be read after Finish.
struct Tally {
    explicit Tally(uint32_t count) : runs(count), lanes(count, 99), values(count, 0) {}
    static void Work(void* self, uint32_t index, uint32_t lane) {
        auto* t = static_cast<Tally*>(self);
        t->runs[index].fetch_add(1, std::memory_order_relaxed);
        t->lanes[index] = lane;
        t->values[index] = index * 3 + 1;
    }
    std::vector<std::atomic<int>> runs;
    std::vector<uint32_t> lanes;
    std::vector<uint32_t> values;
};

}  // namespace

TEST(RecordWorkers, EveryRecordOfAJobRunsOnceOnALaneOfItsOwnAndIsSeenAfterFinish) {
    for (uint32_t helpers : {0u, 1u, 2u}) {
        CRecordWorkers workers(helpers);
        ASSERT_EQ(workers.Helpers(), helpers);
        for (uint32_t count : {1u, 7u, 1000u, CRecordWorkers::kMaxRecords}) {
            SCOPED_TRACE(std::to_string(helpers) + " helpers, " + std::to_string(count) + " records");
            Tally tally(count);
            workers.Post(&Tally::Work, &tally, count);
            workers.Finish();
            for (uint32_t i = 0; i < count; ++i) {
                ASSERT_EQ(tally.runs[i].load(), 1) << i;
                ASSERT_LE(tally.lanes[i], helpers) << i;
                ASSERT_EQ(tally.values[i], i * 3 + 1) << i;
            }
        }
    }
}

TEST(RecordWorkers, ManyJobsInARowLoseNoRecordAndNoWake) {
    CRecordWorkers workers(2);
    for (uint32_t job = 0; job < 3000; ++job) {
        const uint32_t count = 1 + job % 37;
        Tally tally(count);
        workers.Post(&Tally::Work, &tally, count);
        if (job % 3 == 0) {
            while (workers.RunOne()) {}
        }
        workers.Finish();
        for (uint32_t i = 0; i < count; ++i) ASSERT_EQ(tally.runs[i].load(), 1) << job << " " << i;
    }
}

TEST(RecordWorkers, RunOneTakesTheRecordsInOrderOnTheCallersLane) {
    CRecordWorkers workers(0);
    Tally tally(5);
    workers.Post(&Tally::Work, &tally, 5);
    for (uint32_t i = 0; i < 5; ++i) {
        ASSERT_TRUE(workers.RunOne());
        EXPECT_EQ(tally.runs[i].load(), 1);
        EXPECT_EQ(tally.lanes[i], 0u);
        if (i + 1 < 5) EXPECT_EQ(tally.runs[i + 1].load(), 0);
    }
    EXPECT_FALSE(workers.RunOne());
    workers.Finish();
}

TEST(RecordWorkers, StopKeepsTheRecordsBegunAndBeginsNoOther) {
    // The one helper runs records 0..5 and waits inside 5 until the test
    // has stopped the job.
    struct Gated {
        std::vector<std::atomic<int>> runs = std::vector<std::atomic<int>>(100);
        std::promise<void> reached;
        std::shared_future<void> release;
        static void Work(void* self, uint32_t index, uint32_t) {
            auto* g = static_cast<Gated*>(self);
            g->runs[index].fetch_add(1);
            if (index == 5) {
                g->reached.set_value();
                g->release.wait();
            }
        }
    } gated;
    std::promise<void> release;
    gated.release = release.get_future().share();
    CRecordWorkers workers(1);
    ASSERT_EQ(workers.Helpers(), 1u);
    workers.Post(&Gated::Work, &gated, 100);
    gated.reached.get_future().wait();
    EXPECT_EQ(workers.Stop(), 6u);
    EXPECT_FALSE(workers.RunOne());
    release.set_value();
    workers.Finish();
    for (uint32_t i = 0; i < 100; ++i) EXPECT_EQ(gated.runs[i].load(), i < 6 ? 1 : 0) << i;
    // The next job runs whole.
    Tally tally(50);
    workers.Post(&Tally::Work, &tally, 50);
    workers.Finish();
    for (uint32_t i = 0; i < 50; ++i) EXPECT_EQ(tally.runs[i].load(), 1) << i;
}

TEST(RecordWorkers, TheDefaultHelpersFollowTheProcessorsTheThreadMayRunOn) {
    cpu_set_t all;
    CPU_ZERO(&all);
    ASSERT_EQ(::sched_getaffinity(0, sizeof all, &all), 0);
    std::vector<int> allowed;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
        if (CPU_ISSET(cpu, &all)) allowed.push_back(cpu);
    // processors the thread is bound to -> helpers
    const struct {
        size_t processors;
        uint32_t helpers;
    } cases[] = {{1, 0}, {2, 1}, {3, 1}, {7, 1}, {8, 2}, {12, 2}};
    for (const auto& c : cases) {
        if (c.processors > allowed.size()) continue;  // this machine lets the test have fewer
        SCOPED_TRACE(std::to_string(c.processors) + " processors");
        // On a thread of its own, whose binding goes with it.
        uint32_t helpers = 99;
        std::thread([&] {
            cpu_set_t some;
            CPU_ZERO(&some);
            for (size_t i = 0; i < c.processors; ++i) CPU_SET(allowed[i], &some);
            if (::sched_setaffinity(0, sizeof some, &some) == 0) helpers = CRecordWorkers::DefaultHelpers();
        }).join();
        EXPECT_EQ(helpers, c.helpers);
    }
}
