#include "Platform/QueueTask.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "Base/Exception.h"
#include "Base/tests/LogCapture.h"
#include "TaskTestSupport.h"

using namespace Win32;
using Base::SmartPtr;
using Platform::CQueueTask;
using platformtest::Gate;
using platformtest::LambdaItem;

namespace {

// Keeps the order in which items ran.
class RunOrder {
public:
    void Add(int id) {
        std::lock_guard<std::mutex> guard(m_Lock);
        m_Ids.push_back(id);
    }
    std::vector<int> Ids() {
        std::lock_guard<std::mutex> guard(m_Lock);
        return m_Ids;
    }

private:
    std::mutex m_Lock;
    std::vector<int> m_Ids;
};

// An item that counts its destruction, to see that dropped items are freed.
class CountedItem : public Platform::CQueueWorkItem {
public:
    CountedItem(std::atomic<int>* ran, std::atomic<int>* destroyed) : m_Ran(ran), m_Destroyed(destroyed) {}
    ~CountedItem() override { ++*m_Destroyed; }
    int Execute(Os::Event*) override {
        ++*m_Ran;
        return 1;
    }

private:
    std::atomic<int>* m_Ran;
    std::atomic<int>* m_Destroyed;
};

}  // namespace

TEST(QueueTask, ItemsQueuedBeforeStartRunInOrderAfterStart) {
    SmartPtr<CQueueTask> queue = new CQueueTask();
    RunOrder order;
    Gate last;
    constexpr int kItems = 20;
    for (int i = 0; i < kItems; ++i) {
        EXPECT_EQ(1, queue->QueueWorkItem(new LambdaItem([&, i](Os::Event*) {
            order.Add(i);
            if (i == kItems - 1) last.Open();
        })));
    }
    EXPECT_EQ(0, queue->IsBusy());  // not running yet
    EXPECT_EQ(kItems, queue->GetQueuedCount());
    ASSERT_EQ(1, queue->Start(nullptr));
    ASSERT_TRUE(last.Wait());
    std::vector<int> expected;
    for (int i = 0; i < kItems; ++i) expected.push_back(i);
    EXPECT_EQ(expected, order.Ids());
    EXPECT_EQ(1, queue->CancelAndWait());
    int result = 0;
    EXPECT_EQ(1, queue->GetResult(&result));
    EXPECT_EQ(1, result);  // a cancelled queue reports 1
}

TEST(QueueTask, NullItemIsRefused) {
    SmartPtr<CQueueTask> queue = new CQueueTask();
    EXPECT_EQ(0, queue->QueueWorkItem(nullptr));
    EXPECT_EQ(0, queue->GetQueuedCount());
}

TEST(QueueTask, CancelStopsAfterTheCurrentItemAndResetDropsTheRest) {
    SmartPtr<CQueueTask> queue = new CQueueTask();
    Gate entered;
    std::atomic<int> sawCancel{0};
    std::atomic<int> ran{0}, destroyed{0};
    queue->QueueWorkItem(new LambdaItem([&](Os::Event* cancel) {
        entered.Open();
        sawCancel = platformtest::WaitSignalled(cancel) ? 1 : 0;
    }));
    for (int i = 0; i < 3; ++i) queue->QueueWorkItem(new CountedItem(&ran, &destroyed));
    ASSERT_EQ(1, queue->Start(nullptr));
    ASSERT_TRUE(entered.Wait());
    EXPECT_EQ(1, queue->IsBusy());

    EXPECT_EQ(1, queue->CancelAndWait());
    EXPECT_EQ(1, sawCancel.load());
    EXPECT_EQ(0, ran.load());
    EXPECT_EQ(3, queue->GetQueuedCount());
    EXPECT_EQ(0, queue->IsBusy());  // the thread has ended
    EXPECT_EQ(0, destroyed.load());

    ASSERT_EQ(1, queue->Reset());
    EXPECT_EQ(0, queue->GetQueuedCount());
    EXPECT_EQ(3, destroyed.load());  // dropped unexecuted, and freed
    EXPECT_EQ(0, ran.load());

    // A new run serves new items uncancelled.
    Gate done;
    queue->QueueWorkItem(new LambdaItem([&](Os::Event* cancel) {
        EXPECT_FALSE(cancel->IsSignalled());
        done.Open();
    }));
    ASSERT_EQ(1, queue->Start(nullptr));
    EXPECT_TRUE(done.Wait());
    queue->CancelAndWait();
}

TEST(QueueTask, StartOnAFinishedQueueDropsItsOldItems) {
    SmartPtr<CQueueTask> queue = new CQueueTask();
    ASSERT_EQ(1, queue->Start(nullptr));
    queue->CancelAndWait();
    std::atomic<int> ran{0}, destroyed{0};
    queue->QueueWorkItem(new CountedItem(&ran, &destroyed));
    ASSERT_EQ(1, queue->Start(nullptr));  // resets first
    EXPECT_EQ(1, destroyed.load());
    queue->CancelAndWait();
    EXPECT_EQ(0, ran.load());
}

TEST(QueueTask, ThrowingItemIsLoggedAndTheNextItemsRun) {
    basetest::LogCapture log;
    ASSERT_TRUE(log.Opened());
    SmartPtr<CQueueTask> queue = new CQueueTask();
    RunOrder order;
    Gate done;
    queue->QueueWorkItem(new LambdaItem([&](Os::Event*) {
        order.Add(1);
        HV_THROW(new Base::IOException(u"share vanished"));
    }));
    queue->QueueWorkItem(new LambdaItem([&](Os::Event*) {
        order.Add(2);
        throw std::logic_error("bad state");
    }));
    queue->QueueWorkItem(new LambdaItem([&](Os::Event*) {
        order.Add(3);
        done.Open();
    }));
    ASSERT_EQ(1, queue->Start(nullptr));
    ASSERT_TRUE(done.Wait());
    EXPECT_EQ((std::vector<int>{1, 2, 3}), order.Ids());
    EXPECT_EQ(1, queue->IsRunning());
    queue->CancelAndWait();
    EXPECT_FALSE(log.LineContaining("CQueueTask::ExecuteNextItem caught exception: share vanished").empty());
    EXPECT_FALSE(log.LineContaining("CQueueTask::ExecuteNextItem caught exception: bad state").empty());
}

TEST(QueueTask, IsBusyFollowsTheQueue) {
    SmartPtr<CQueueTask> queue = new CQueueTask();
    ASSERT_EQ(1, queue->Start(nullptr));
    EXPECT_EQ(0, queue->IsBusy());  // running and idle

    Gate entered, release;
    queue->QueueWorkItem(new LambdaItem([&](Os::Event*) {
        entered.Open();
        release.Wait();
    }));
    ASSERT_TRUE(entered.Wait());
    EXPECT_EQ(1, queue->IsBusy());
    release.Open();
    queue->CancelAndWait();
    EXPECT_EQ(0, queue->IsBusy());
}

TEST(QueueTask, ItemsFromManyThreadsEachRunOnce) {
    SmartPtr<CQueueTask> queue = new CQueueTask();
    ASSERT_EQ(1, queue->Start(nullptr));
    constexpr int kThreads = 4;
    constexpr int kPerThread = 50;
    std::vector<std::atomic<int>> runs(kThreads * kPerThread);
    std::atomic<int> total{0};
    Gate all;
    std::vector<std::thread> producers;
    for (int t = 0; t < kThreads; ++t) {
        producers.emplace_back([&, t] {
            for (int i = 0; i < kPerThread; ++i) {
                int id = t * kPerThread + i;
                EXPECT_EQ(1, queue->QueueWorkItem(new LambdaItem([&, id](Os::Event*) {
                    ++runs[id];
                    if (++total == kThreads * kPerThread) all.Open();
                })));
            }
        });
    }
    for (auto& p : producers) p.join();
    ASSERT_TRUE(all.Wait());
    queue->CancelAndWait();
    for (auto& r : runs) EXPECT_EQ(1, r.load());
}
