/*
 * Drives a pool that queues items on tasks, adding tasks as items arrive up to a fixed maximum and
 * going back to idle ones. The tests queue lambdas that open gates and then wait on those gates,
 * so the task count and the running state are checked at known points rather than after a sleep.
 * Stop signals the event handed to a running item, which is how the blocking items come to an end.
 * The lambdas capture test locals by reference, so a test must see its items finish before those
 * locals go away.
 */
#include "Platform/WorkerThreadPool.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <memory>
#include <mutex>
#include <vector>

#include <gtest/gtest.h>

#include "Base/Exception.h"
#include "TaskTestSupport.h"

using namespace Win32;
using Base::SmartPtr;
using Platform::CWorkerThreadPool;
using platformtest::Gate;
using platformtest::LambdaItem;

TEST(WorkerThreadPool, MaxThreadsBelowOneIsRefused) {
    for (int bad : {0, -1, -1000}) {
        try {
            SmartPtr<CWorkerThreadPool> pool = new CWorkerThreadPool(bad);
            ADD_FAILURE() << "no exception for " << bad;
        } catch (Base::InvalidArgumentException* e) {
            EXPECT_EQ(Base::String(u"maxThreads must be 1 or greater"), e->get_Message());
            // The exception is thrown as a pointer, so the handler owns it and has to delete it.
            delete e;
        }
    }
    SmartPtr<CWorkerThreadPool> pool = new CWorkerThreadPool(1);
    EXPECT_EQ(1, pool->GetMaxThreads());
}

TEST(WorkerThreadPool, NullItemIsRefused) {
    SmartPtr<CWorkerThreadPool> pool = new CWorkerThreadPool(2);
    try {
        pool->QueueWorkItem(nullptr);
        ADD_FAILURE() << "no exception";
    } catch (Base::ArgumentNullException* e) {
        EXPECT_EQ(Base::String(u"Argument workItem is NULL"), e->get_Message());
        delete e;
    }
    // A refused item must not start the pool, although queueing a valid one does.
    EXPECT_EQ(0, pool->IsStarted());
}

TEST(WorkerThreadPool, StartStopAndImplicitStart) {
    SmartPtr<CWorkerThreadPool> pool = new CWorkerThreadPool(2);
    EXPECT_EQ(0, pool->IsStarted());
    // The result tells whether the call changed anything: Stop gives 0 on a pool that is not
    // started, and a second Start gives 0 as well.
    EXPECT_EQ(0, pool->Stop());
    EXPECT_EQ(1, pool->Start());
    EXPECT_EQ(0, pool->Start());
    EXPECT_EQ(1, pool->IsStarted());
    // Start alone makes no task; the first one appears when an item is queued.
    EXPECT_EQ(0, pool->GetTaskCount());
    EXPECT_EQ(1, pool->Stop());
    EXPECT_EQ(0, pool->IsStarted());

    Gate ran;
    EXPECT_EQ(1, pool->QueueWorkItem(new LambdaItem([&](Os::Event*) { ran.Open(); })));
    EXPECT_EQ(1, pool->IsStarted());
    EXPECT_TRUE(ran.Wait());
    // The task stays in the list after its item has run; only Stop empties the list.
    EXPECT_EQ(1, pool->GetTaskCount());
    EXPECT_EQ(1, pool->Stop());
    EXPECT_EQ(0, pool->GetTaskCount());
}

TEST(WorkerThreadPool, OneThreadRunsEveryItemInOrder) {
    SmartPtr<CWorkerThreadPool> pool = new CWorkerThreadPool(1);
    std::mutex lock;
    std::vector<int> order;
    Gate last;
    constexpr int kItems = 30;
    for (int i = 0; i < kItems; ++i) {
        ASSERT_EQ(1, pool->QueueWorkItem(new LambdaItem([&, i](Os::Event*) {
            std::lock_guard<std::mutex> guard(lock);
            order.push_back(i);
            if (i == kItems - 1) last.Open();
        })));
    }
    ASSERT_TRUE(last.Wait());
    EXPECT_EQ(1, pool->GetTaskCount());
    // Stopping first means no worker can still touch the vector, which is read below without the
    // lock.
    pool->Stop();
    ASSERT_EQ(static_cast<size_t>(kItems), order.size());
    for (int i = 0; i < kItems; ++i) EXPECT_EQ(i, order[static_cast<size_t>(i)]);
}

TEST(WorkerThreadPool, GrowsToMaxThreadsThenSharesTheBusyTasks) {
    constexpr int kMax = 3;
    SmartPtr<CWorkerThreadPool> pool = new CWorkerThreadPool(kMax);
    Gate entered[kMax], release;
    for (int i = 0; i < kMax; ++i) {
        ASSERT_EQ(1, pool->QueueWorkItem(new LambdaItem([&, i](Os::Event*) {
            entered[i].Open();
            release.Wait();
        })));
        // Without this wait the next item could be queued before task i has begun its own, and the
        // count would no longer be sure to go 1, 2, 3.
        ASSERT_TRUE(entered[i].Wait());  // task i is busy now
        EXPECT_EQ(i + 1, pool->GetTaskCount());
    }
    Gate extra;
    ASSERT_EQ(1, pool->QueueWorkItem(new LambdaItem([&](Os::Event*) { extra.Open(); })));
    EXPECT_EQ(kMax, pool->GetTaskCount());  // no fourth task
    EXPECT_FALSE(extra.IsOpen());            // waits behind a busy item
    release.Open();
    EXPECT_TRUE(extra.Wait());
    pool->Stop();
}

TEST(WorkerThreadPool, IdleTaskIsReused) {
    SmartPtr<CWorkerThreadPool> pool = new CWorkerThreadPool(4);
    for (int i = 0; i < 5; ++i) {
        Gate done;
        ASSERT_EQ(1, pool->QueueWorkItem(new LambdaItem([&](Os::Event*) { done.Open(); })));
        ASSERT_TRUE(done.Wait());
        // The item has run; once its task reports idle, the next item goes to
        // that task and no other is made.
        SmartPtr<Platform::CQueueTask> task = pool->GetTask(0);
        ASSERT_NE(nullptr, task.Get());
        // The gate opens from inside the item, so the task can still be busy for a moment after
        // the wait. An item queued in that moment could get a second task and break the count of
        // 1.
        ASSERT_TRUE(platformtest::WaitUntil([&] { return task->IsBusy() == 0; }));
        EXPECT_EQ(pool->GetTaskCount(), 1);
    }
    pool->Stop();
}

TEST(WorkerThreadPool, StopWhileARunningItemQueuesAnotherReturns) {
    SmartPtr<CWorkerThreadPool> pool = new CWorkerThreadPool(2);
    Gate entered, stopped;
    // Starts at -1, which differs from both answers seen here, so a call that never took place is
    // not mistaken for a refusal (0).
    std::atomic<int> queuedDuringStop{-1};
    std::atomic<bool> lateItemRan{false};
    ASSERT_EQ(1, pool->QueueWorkItem(new LambdaItem([&](Os::Event* cancel) {
        entered.Open();
        // Holds the item until Stop is under way, so the nested call comes while Stop still has
        // this item to wait for. If Stop kept a lock that QueueWorkItem needs, both would block
        // forever.
        platformtest::WaitSignalled(cancel);  // Stop has begun
        queuedDuringStop = pool->QueueWorkItem(new LambdaItem([&](Os::Event*) { lateItemRan = true; }));
    })));
    ASSERT_TRUE(entered.Wait());
    // Stop runs on its own thread so that a hang shows up as a failed gate wait instead of
    // blocking the test.
    std::thread stopper([&] {
        pool->Stop();
        stopped.Open();
    });
    if (!stopped.Wait()) {
        ADD_FAILURE() << "Stop hangs while its running item calls QueueWorkItem";
        std::fflush(nullptr);
        // A hung stopper cannot be joined, and destroying a joinable std::thread calls
        // std::terminate. _Exit skips destructors but need not flush streams, hence the fflush
        // before it.
        std::_Exit(1);
    }
    stopper.join();
    EXPECT_EQ(queuedDuringStop.load(), 0);  // refused while the pool stops
    EXPECT_EQ(pool->IsStarted(), 0);
    EXPECT_EQ(pool->GetTaskCount(), 0);
    EXPECT_FALSE(lateItemRan.load());
    // The pool starts again afterwards.
    Gate again;
    ASSERT_EQ(1, pool->QueueWorkItem(new LambdaItem([&](Os::Event*) { again.Open(); })));
    EXPECT_TRUE(again.Wait());
    pool->Stop();
}

TEST(WorkerThreadPool, TaskThatEndedIsStartedBeforeTheItemIsQueued) {
    // A task in the list whose thread has ended (here: cancelled from outside)
    // is chosen as idle. Starting it resets it, which empties its queue, so
    // it is started first: the new item must run.
    SmartPtr<CWorkerThreadPool> pool = new CWorkerThreadPool(1);
    Gate first;
    ASSERT_EQ(1, pool->QueueWorkItem(new LambdaItem([&](Os::Event*) { first.Open(); })));
    ASSERT_TRUE(first.Wait());
    SmartPtr<Platform::CQueueTask> task = pool->GetTask(0);
    ASSERT_NE(nullptr, task.Get());
    // Ends the thread without going through the pool, which still counts as started and still
    // lists the task.
    task->CancelAndWait();
    ASSERT_EQ(0, task->IsRunning());

    Gate second;
    ASSERT_EQ(1, pool->QueueWorkItem(new LambdaItem([&](Os::Event*) { second.Open(); })));
    EXPECT_TRUE(second.Wait()) << "the item was dropped";
    EXPECT_EQ(1, pool->GetTaskCount());
    pool->Stop();
}

TEST(WorkerThreadPool, StopCancelsEveryTaskAndWaitsForTheirItems) {
    constexpr int kMax = 4;
    SmartPtr<CWorkerThreadPool> pool = new CWorkerThreadPool(kMax);
    std::atomic<int> finished{0};
    Gate entered[kMax];
    for (int i = 0; i < kMax; ++i) {
        ASSERT_EQ(1, pool->QueueWorkItem(new LambdaItem([&, i](Os::Event* cancel) {
            entered[i].Open();
            // An item that ends only when its task is cancelled.
            if (platformtest::WaitSignalled(cancel)) ++finished;
        })));
        ASSERT_TRUE(entered[i].Wait());
    }
    std::vector<SmartPtr<Platform::CQueueTask>> tasks;
    // Taken before Stop, which empties the pool's list; these references keep the tasks alive for
    // the check of IsRunning at the end.
    for (int i = 0; i < kMax; ++i) tasks.push_back(pool->GetTask(i));
    EXPECT_EQ(1, pool->Stop());
    // Read right after Stop with no further wait, so 4 is reached only if Stop waited for all four
    // items.
    EXPECT_EQ(kMax, finished.load());
    EXPECT_EQ(0, pool->IsStarted());
    for (auto& task : tasks) EXPECT_EQ(0, task->IsRunning());
}

TEST(WorkerThreadPool, DestructorStopsTasksLeftRunning) {
    // Declared outside the inner block, as the item increments it while the pool is being
    // destroyed.
    std::atomic<int> finished{0};
    std::vector<SmartPtr<Platform::CQueueTask>> tasks;
    {
        SmartPtr<CWorkerThreadPool> pool = new CWorkerThreadPool(2);
        Gate entered;
        ASSERT_EQ(1, pool->QueueWorkItem(new LambdaItem([&](Os::Event* cancel) {
            entered.Open();
            if (platformtest::WaitSignalled(cancel)) ++finished;
        })));
        ASSERT_TRUE(entered.Wait());
        tasks.push_back(pool->GetTask(0));
    }
    // Leaving the block dropped the pool without a call to Stop, so the destructor must have
    // cancelled the item and waited for it.
    EXPECT_EQ(1, finished.load());
    EXPECT_EQ(0, tasks[0]->IsRunning());
}
