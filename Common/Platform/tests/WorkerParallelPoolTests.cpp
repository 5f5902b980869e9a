#include "Platform/WorkerParallelPool.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "Base/Exception.h"
#include "Base/tests/LogCapture.h"
#include "Platform/StaticOrder.h"
#include "TaskTestSupport.h"

using namespace Win32;
using Base::SmartPtr;
using Platform::CWorkerParallelPool;
using Platform::WorkItemList;
using platformtest::Gate;
using platformtest::LambdaItem;

namespace {

// Counts items that are executing at the same time.
class Concurrency {
public:
    void Enter() {
        int now = ++m_Now;
        int seen = m_Max.load();
        while (now > seen && !m_Max.compare_exchange_weak(seen, now)) {
        }
    }
    void Leave() { --m_Now; }
    int Now() const { return m_Now.load(); }
    int Max() const { return m_Max.load(); }

private:
    std::atomic<int> m_Now{0};
    std::atomic<int> m_Max{0};
};

// Built after the process-wide pools (a higher static order): sees them.
struct PoolsSeenAtStartUp {
    bool fileCopy;
    bool image;
    bool stopped;
    PoolsSeenAtStartUp()
        : fileCopy(Platform::g_FileCopyWorkerPool != nullptr),
          image(Platform::g_ImageWorkerPool != nullptr),
          stopped(fileCopy && image && !Platform::g_FileCopyWorkerPool->IsRunning() &&
                  !Platform::g_ImageWorkerPool->IsRunning()) {}
};
PoolsSeenAtStartUp g_SeenAtStartUp HV_STATIC_ORDER(HV_STATIC_ORDER_WORKER_POOLS + 1);

}  // namespace

TEST(WorkerParallelPool, StartCreatesAtLeastOneThreadAndOnlyOnce) {
    SmartPtr<CWorkerParallelPool> pool = new CWorkerParallelPool();
    EXPECT_EQ(0, pool->IsRunning());
    EXPECT_EQ(0, pool->Stop());
    ASSERT_EQ(1, pool->Start(0));
    EXPECT_EQ(1, pool->IsRunning());
    EXPECT_EQ(1, pool->GetThreadCount());
    EXPECT_EQ(1, pool->Start(8));  // running: nothing created
    EXPECT_EQ(1, pool->GetThreadCount());
    EXPECT_EQ(1, pool->Stop());
    EXPECT_EQ(0, pool->IsRunning());
    EXPECT_EQ(0, pool->GetThreadCount());
    EXPECT_EQ(0, pool->Stop());

    // Started again: new threads that serve batches.
    ASSERT_EQ(1, pool->Start(3));
    EXPECT_EQ(3, pool->GetThreadCount());
    std::atomic<int> ran{0};
    WorkItemList items;
    for (int i = 0; i < 5; ++i) items.push_back(new LambdaItem([&](Os::Event*) { ++ran; }));
    EXPECT_EQ(1, pool->ExecuteAll(items));
    EXPECT_EQ(5, ran.load());
}

TEST(WorkerParallelPool, NothingToRunGivesZero) {
    std::atomic<int> ran{0};
    WorkItemList one{new LambdaItem([&](Os::Event*) { ++ran; })};

    SmartPtr<CWorkerParallelPool> stopped = new CWorkerParallelPool();
    EXPECT_EQ(0, stopped->ExecuteAll(one));

    SmartPtr<CWorkerParallelPool> pool = new CWorkerParallelPool();
    ASSERT_EQ(1, pool->Start(2));
    EXPECT_EQ(0, pool->ExecuteAll(WorkItemList{}));
    EXPECT_EQ(0, pool->ExecuteAll(WorkItemList{nullptr, nullptr}));
    EXPECT_EQ(0, ran.load());

    // Null entries among real items are skipped.
    WorkItemList mixed{nullptr, new LambdaItem([&](Os::Event*) { ++ran; }), nullptr};
    EXPECT_EQ(1, pool->ExecuteAll(mixed));
    EXPECT_EQ(1, ran.load());
}

TEST(WorkerParallelPool, BatchLargerThanThePoolRunsEveryItemOnce) {
    struct Case {
        unsigned threads;
        int items;
    };
    for (Case c : {Case{1, 7}, Case{3, 50}, Case{4, 4}, Case{8, 3}}) {
        SmartPtr<CWorkerParallelPool> pool = new CWorkerParallelPool();
        ASSERT_EQ(1, pool->Start(c.threads));
        std::vector<std::atomic<int>> runs(static_cast<size_t>(c.items));
        Concurrency concurrency;
        WorkItemList items;
        for (int i = 0; i < c.items; ++i) {
            items.push_back(new LambdaItem([&, i](Os::Event* stop) {
                concurrency.Enter();
                EXPECT_NE(nullptr, stop);
                if (stop) {
                    EXPECT_FALSE(stop->IsSignalled());
                }
                ++runs[static_cast<size_t>(i)];
                concurrency.Leave();
            }));
        }
        EXPECT_EQ(1, pool->ExecuteAll(items)) << c.threads << " threads";
        EXPECT_EQ(0, concurrency.Now());  // nothing still running after the return
        EXPECT_LE(concurrency.Max(), static_cast<int>(c.threads));
        for (auto& r : runs) EXPECT_EQ(1, r.load());
    }
}

TEST(WorkerParallelPool, ItemsRunConcurrentlyOnAllThreads) {
    // Every item of a batch as large as the pool waits until all have begun:
    // a batch finishes only when each idle worker took an item. The later
    // batches find every worker idle again, woken one by one.
    for (unsigned threads : {1u, 2u, 5u, 12u}) {
        SmartPtr<CWorkerParallelPool> pool = new CWorkerParallelPool();
        ASSERT_EQ(1, pool->Start(threads));
        for (int batch = 0; batch < 3; ++batch) {
            std::atomic<int> entered{0};
            std::atomic<int> timedOut{0};
            Gate allIn;
            WorkItemList items;
            for (unsigned i = 0; i < threads; ++i) {
                items.push_back(new LambdaItem([&](Os::Event*) {
                    if (++entered == static_cast<int>(threads)) allIn.Open();
                    if (!allIn.Wait()) ++timedOut;
                }));
            }
            EXPECT_EQ(1, pool->ExecuteAll(items)) << threads << " threads, batch " << batch;
            EXPECT_EQ(0, timedOut.load()) << threads << " threads, batch " << batch;
        }
    }
}

TEST(WorkerParallelPool, ItemQueuedWhileEveryWorkerIsBusyRunsWhenOneIsFree) {
    // Two workers hold items 0 and 1; item 2 waits in the queue. Once item 0
    // ends, its worker must take item 2 while item 1 still runs.
    SmartPtr<CWorkerParallelPool> pool = new CWorkerParallelPool();
    ASSERT_EQ(1, pool->Start(2));
    Gate entered[2], release[2], lastRan;
    std::atomic<bool> lastRanBeforeRelease{false};
    WorkItemList items;
    for (int i = 0; i < 2; ++i) {
        items.push_back(new LambdaItem([&, i](Os::Event*) {
            entered[i].Open();
            release[i].Wait();
            if (i == 1) lastRanBeforeRelease = lastRan.IsOpen();
        }));
    }
    items.push_back(new LambdaItem([&](Os::Event*) { lastRan.Open(); }));
    std::atomic<int> result{-1};
    std::thread caller([&] { result = pool->ExecuteAll(items); });
    ASSERT_TRUE(entered[0].Wait());
    ASSERT_TRUE(entered[1].Wait());
    EXPECT_FALSE(lastRan.IsOpen());
    release[0].Open();
    EXPECT_TRUE(lastRan.Wait());
    release[1].Open();
    caller.join();
    EXPECT_EQ(1, result.load());
    EXPECT_TRUE(lastRanBeforeRelease.load());
}

TEST(WorkerParallelPool, StopEndsIdleWorkers) {
    // Workers that never had an item, and workers that went idle again after
    // one, all end at Stop; the pool starts again afterwards.
    struct Case {
        unsigned threads;
        int items;  // of the one batch before Stop (0: none)
    };
    for (Case c : {Case{1, 0}, Case{8, 0}, Case{8, 1}, Case{8, 3}, Case{4, 9}}) {
        SmartPtr<CWorkerParallelPool> pool = new CWorkerParallelPool();
        ASSERT_EQ(1, pool->Start(c.threads));
        std::atomic<int> ran{0};
        WorkItemList items;
        for (int i = 0; i < c.items; ++i) items.push_back(new LambdaItem([&](Os::Event*) { ++ran; }));
        if (c.items > 0) {
            EXPECT_EQ(1, pool->ExecuteAll(items));
        }
        EXPECT_EQ(c.items, ran.load());
        EXPECT_EQ(1, pool->Stop()) << c.threads << " threads, " << c.items << " items";
        EXPECT_EQ(0, pool->GetThreadCount());
        ASSERT_EQ(1, pool->Start(c.threads));
        EXPECT_EQ(1, pool->ExecuteAll(WorkItemList{new LambdaItem([&](Os::Event*) { ++ran; })}));
        EXPECT_EQ(c.items + 1, ran.load());
    }
}

TEST(WorkerParallelPool, ConcurrentBatchesRunOneAfterTheOther) {
    SmartPtr<CWorkerParallelPool> pool = new CWorkerParallelPool();
    ASSERT_EQ(1, pool->Start(4));
    std::mutex lock;
    std::vector<char> events;  // 'a' / 'A': an item of batch A begins / ends; 'b' / 'B' for B
    auto note = [&](char c) {
        std::lock_guard<std::mutex> guard(lock);
        events.push_back(c);
    };
    Gate aEntered, release;
    WorkItemList batchA, batchB;
    for (int i = 0; i < 3; ++i) {
        batchA.push_back(new LambdaItem([&](Os::Event*) {
            note('a');
            aEntered.Open();
            release.Wait();
            note('A');
        }));
        batchB.push_back(new LambdaItem([&](Os::Event*) {
            note('b');
            note('B');
        }));
    }
    std::atomic<int> resultA{-1}, resultB{-1};
    Gate bCalling;
    std::thread first([&] { resultA = pool->ExecuteAll(batchA); });
    ASSERT_TRUE(aEntered.Wait());
    std::thread second([&] {
        bCalling.Open();
        resultB = pool->ExecuteAll(batchB);
    });
    ASSERT_TRUE(bCalling.Wait());
    release.Open();
    first.join();
    second.join();
    EXPECT_EQ(1, resultA.load());
    EXPECT_EQ(1, resultB.load());
    ASSERT_EQ(12u, events.size());
    const std::string order(events.begin(), events.end());
    EXPECT_LT(order.rfind('A'), order.find('b')) << "the second batch began inside the first: " << order;
}

TEST(WorkerParallelPool, StopDuringABatchWaitsForTakenItemsAndDropsTheRest) {
    // Two workers take items 0 and 1, which see the stop event and then go on
    // working until the test lets them finish. ExecuteAll must not return
    // before that (the items use the caller's memory), Stop must not either,
    // and items 2.. must never run.
    constexpr int kItems = 10;
    SmartPtr<CWorkerParallelPool> pool = new CWorkerParallelPool();
    ASSERT_EQ(1, pool->Start(2));
    std::atomic<int> running{0};
    std::vector<std::atomic<int>> ran(kItems);
    Gate entered[2], sawStop[2], finish;
    WorkItemList items;
    for (int i = 0; i < kItems; ++i) {
        items.push_back(new LambdaItem([&, i](Os::Event* stop) {
            ++running;
            ++ran[static_cast<size_t>(i)];
            if (i < 2) {
                entered[i].Open();
                if (platformtest::WaitSignalled(stop)) sawStop[i].Open();
                finish.Wait();
            }
            --running;
        }));
    }
    std::atomic<int> result{-1};
    std::atomic<int> runningAtReturn{-1};
    std::thread caller([&] {
        result = pool->ExecuteAll(items);
        runningAtReturn = running.load();
    });
    ASSERT_TRUE(entered[0].Wait());
    ASSERT_TRUE(entered[1].Wait());

    std::atomic<int> stopResult{-1};
    std::atomic<int> runningAtStopReturn{-1};
    std::thread stopper([&] {
        stopResult = pool->Stop();
        runningAtStopReturn = running.load();
    });
    ASSERT_TRUE(sawStop[0].Wait());
    ASSERT_TRUE(sawStop[1].Wait());
    EXPECT_EQ(-1, result.load());  // still waiting for the two items
    finish.Open();
    caller.join();
    stopper.join();

    EXPECT_EQ(0, result.load());
    EXPECT_EQ(0, runningAtReturn.load());
    EXPECT_EQ(1, stopResult.load());
    EXPECT_EQ(0, runningAtStopReturn.load());
    EXPECT_EQ(0, pool->IsRunning());
    for (int i = 0; i < kItems; ++i) EXPECT_EQ(i < 2 ? 1 : 0, ran[static_cast<size_t>(i)].load()) << "item " << i;

    // A batch after the stop runs nothing; after a new Start it runs again.
    EXPECT_EQ(0, pool->ExecuteAll(items));
    for (int i = 2; i < kItems; ++i) EXPECT_EQ(0, ran[static_cast<size_t>(i)].load()) << "item " << i;
    ASSERT_EQ(1, pool->Start(2));
    WorkItemList again{items.begin() + 2, items.end()};
    finish.Open();
    EXPECT_EQ(1, pool->ExecuteAll(again));
    for (int i = 2; i < kItems; ++i) EXPECT_EQ(1, ran[static_cast<size_t>(i)].load()) << "item " << i;
}

TEST(WorkerParallelPool, ThrowingItemIsLoggedAndTheBatchCompletes) {
    basetest::LogCapture log;
    ASSERT_TRUE(log.Opened());
    SmartPtr<CWorkerParallelPool> pool = new CWorkerParallelPool();
    ASSERT_EQ(1, pool->Start(2));
    std::atomic<int> ran{0};
    WorkItemList items;
    items.push_back(new LambdaItem([](Os::Event*) { HV_THROW(new Base::IOException(u"slice failed")); }));
    items.push_back(new LambdaItem([](Os::Event*) { throw std::runtime_error("no memory for slice"); }));
    for (int i = 0; i < 6; ++i) items.push_back(new LambdaItem([&](Os::Event*) { ++ran; }));
    EXPECT_EQ(1, pool->ExecuteAll(items));
    EXPECT_EQ(6, ran.load());
    EXPECT_FALSE(log.LineContaining("CWorkerParallelPool::ExecuteQueuedRequest threw exception! ").empty());
    EXPECT_FALSE(log.LineContaining("caught exception: slice failed").empty());
    EXPECT_FALSE(log.LineContaining("caught exception: no memory for slice").empty());

    // The pool goes on serving.
    EXPECT_EQ(1, pool->ExecuteAll(WorkItemList{new LambdaItem([&](Os::Event*) { ++ran; })}));
    EXPECT_EQ(7, ran.load());
}

TEST(WorkerParallelPool, StopAndStartWhileBatchesRunNeverLeaveItemsBehind) {
    // Batches write into the caller's own buffer; Stop and Start race with
    // them. Every ExecuteAll that returns must find its buffer untouched by
    // any worker afterwards (the sanitizers see a late write), and a batch
    // that answered 1 must be complete.
    SmartPtr<CWorkerParallelPool> pool = new CWorkerParallelPool();
    ASSERT_EQ(1, pool->Start(3));
    std::atomic<bool> done{false};
    std::vector<std::thread> callers;
    for (int t = 0; t < 3; ++t) {
        callers.emplace_back([&] {
            for (int round = 0; round < 60; ++round) {
                auto buffer = std::make_unique<std::vector<int>>(16, 0);
                WorkItemList items;
                for (int i = 0; i < 16; ++i) {
                    int* slot = &(*buffer)[static_cast<size_t>(i)];
                    items.push_back(new LambdaItem([slot](Os::Event*) { *slot = 1; }));
                }
                if (pool->ExecuteAll(items) == 1) {
                    EXPECT_EQ(16, std::count(buffer->begin(), buffer->end(), 1));
                }
                buffer.reset();  // a late worker would write into freed memory
            }
        });
    }
    std::thread cycler([&] {
        while (!done.load()) {
            pool->Stop();
            pool->Start(3);
            std::this_thread::yield();
        }
    });
    for (auto& c : callers) c.join();
    done = true;
    cycler.join();
    pool->Start(3);
    WorkItemList last{new LambdaItem([](Os::Event*) {})};
    EXPECT_EQ(1, pool->ExecuteAll(last));
}

TEST(WorkerParallelPool, ProcessWidePools) {
    EXPECT_TRUE(g_SeenAtStartUp.fileCopy);
    EXPECT_TRUE(g_SeenAtStartUp.image);
    EXPECT_TRUE(g_SeenAtStartUp.stopped);
    EXPECT_EQ(12u, Platform::FileCopyWorkerPoolThreadCount);

    struct Case {
        unsigned processors;
        unsigned threads;
    };
    for (Case c : {Case{0, 2}, Case{1, 2}, Case{3, 2}, Case{4, 3}, Case{7, 3}, Case{8, 4}, Case{16, 6}, Case{64, 18}})
        EXPECT_EQ(c.threads, Platform::ImageWorkerPoolThreadCountFor(c.processors)) << c.processors;
    EXPECT_GE(Platform::GetProcessorCount(), 1u);
    EXPECT_EQ(Platform::ImageWorkerPoolThreadCountFor(Platform::GetProcessorCount()),
              Platform::ImageWorkerPoolThreadCount());

    // Started by its user, and left running for the process's end, which
    // stops it.
    ASSERT_EQ(1, Platform::g_ImageWorkerPool->Start(Platform::ImageWorkerPoolThreadCount()));
    EXPECT_EQ(static_cast<int>(Platform::ImageWorkerPoolThreadCount()), Platform::g_ImageWorkerPool->GetThreadCount());
    std::atomic<int> ran{0};
    EXPECT_EQ(1, Platform::g_ImageWorkerPool->ExecuteAll(WorkItemList{new LambdaItem([&](Os::Event*) { ++ran; })}));
    EXPECT_EQ(1, ran.load());
}
