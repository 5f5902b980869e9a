#include "AdvancedPlatform/SleepPreventer.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "Base/SmartPtr.h"

using AdvancedPlatform::CLogindSleepInhibitor;
using AdvancedPlatform::CSleepPreventer;
using AdvancedPlatform::CSleepPreventerTask;
using AdvancedPlatform::ISleepInhibitor;

namespace {

// Counts the requests; a waiter can wait for a number of them.
class CountingInhibitor final : public ISleepInhibitor {
public:
    // Counts every call, also when already held, because the task renews by calling Hold again.
    bool Hold() override {
        std::lock_guard<std::mutex> lock(m_Lock);
        ++m_Holds;
        m_Held = true;
        m_Changed.notify_all();
        return true;
    }
    void Release() override {
        std::lock_guard<std::mutex> lock(m_Lock);
        ++m_Releases;
        m_Held = false;
    }
    bool IsHeld() const override {
        // The task may call Hold while a test reads, so the getters lock too; that is why the
        // mutex is mutable.
        std::lock_guard<std::mutex> lock(m_Lock);
        return m_Held;
    }
    int Holds() const {
        std::lock_guard<std::mutex> lock(m_Lock);
        return m_Holds;
    }
    int Releases() const {
        std::lock_guard<std::mutex> lock(m_Lock);
        return m_Releases;
    }
    // Guards against a hang only; the value is not a speed requirement.
    bool WaitForHolds(int count) {
        std::unique_lock<std::mutex> lock(m_Lock);
        // The condition is checked before the first wait, so calls that came earlier count and no
        // notification can be missed.
        return m_Changed.wait_for(lock, std::chrono::seconds(60), [&] { return m_Holds >= count; });
    }

private:
    mutable std::mutex m_Lock;
    std::condition_variable m_Changed;
    int m_Holds = 0;
    int m_Releases = 0;
    bool m_Held = false;
};

// Shows only that the socket's path exists, not that logind answers on it.
bool SystemBusPresent() { return ::access("/run/dbus/system_bus_socket", F_OK) == 0; }

TEST(SleepPreventer, HoldsForItsScope) {
    CountingInhibitor inhibitor;
    {
        // The guard works on the caller's object through a pointer, so the inhibitor is declared
        // outside the guard's scope.
        CSleepPreventer guard(&inhibitor);
        EXPECT_TRUE(guard.IsHeld());
        EXPECT_EQ(1, inhibitor.Holds());
        EXPECT_EQ(0, inhibitor.Releases());
    }
    EXPECT_FALSE(inhibitor.IsHeld());
    EXPECT_EQ(1, inhibitor.Releases());
}

TEST(SleepPreventerTask, CancelledBeforeItsFirstPassTouchesNothing) {
    auto inhibitor = std::make_shared<CountingInhibitor>();
    Base::SmartPtr<CSleepPreventerTask> task = new CSleepPreventerTask(inhibitor, 0xFFFFFFFEu);
    // Cancelled before the start, the task still starts and ends with result 1, but makes no Hold
    // and therefore no Release.
    task->Cancel();
    ASSERT_EQ(1, task->Start(nullptr));
    int result = 0;
    ASSERT_EQ(1, task->Wait(&result));
    EXPECT_EQ(1, result);
    EXPECT_EQ(0, inhibitor->Holds());
    EXPECT_EQ(0, inhibitor->Releases());
}

TEST(SleepPreventerTask, RenewsUntilCancelledThenReleasesOnce) {
    auto inhibitor = std::make_shared<CountingInhibitor>();
    Base::SmartPtr<CSleepPreventerTask> task = new CSleepPreventerTask(inhibitor, 1);
    ASSERT_EQ(1, task->Start(nullptr));
    ASSERT_TRUE(inhibitor->WaitForHolds(4));
    // Renewing must not release in between, since each gap would let the machine sleep.
    EXPECT_EQ(0, inhibitor->Releases());
    task->CancelAndWait();
    int result = 0;
    ASSERT_EQ(1, task->GetResult(&result));
    EXPECT_EQ(1, result);
    EXPECT_EQ(1, inhibitor->Releases());
    EXPECT_FALSE(inhibitor->IsHeld());
    // At least 4, not exactly: more renewals may happen between the wait and the cancellation.
    EXPECT_GE(inhibitor->Holds(), 4);
}

TEST(SleepPreventerTask, CancelWakesTheWaitBetweenRenewals) {
    // A renewal interval of about 49 days: the task can only end because the
    // cancellation wakes its wait.
    auto inhibitor = std::make_shared<CountingInhibitor>();
    Base::SmartPtr<CSleepPreventerTask> task = new CSleepPreventerTask(inhibitor, 0xFFFFFFFEu);
    ASSERT_EQ(1, task->Start(nullptr));
    ASSERT_TRUE(inhibitor->WaitForHolds(1));
    EXPECT_EQ(1, task->CancelAndWait());
    // Being woken must end the task, not cause one more renewal.
    EXPECT_EQ(1, inhibitor->Holds());
    EXPECT_EQ(1, inhibitor->Releases());
    EXPECT_EQ(0, task->IsRunning());
}

TEST(LogindSleepInhibitor, WithoutASystemBusNothingIsHeld) {
    if (SystemBusPresent()) GTEST_SKIP() << "a system bus runs here; see the logind test";
    CLogindSleepInhibitor inhibitor;
    EXPECT_FALSE(inhibitor.Hold());
    EXPECT_FALSE(inhibitor.IsHeld());
    EXPECT_EQ(-1, inhibitor.Descriptor());
    // Release after a failed Hold must be harmless.
    inhibitor.Release();
    CSleepPreventer guard;  // the neutral result: constructs and ends quietly
    EXPECT_FALSE(guard.IsHeld());
}

TEST(LogindSleepInhibitor, TakesAndReleasesTheLock) {
    if (!SystemBusPresent()) GTEST_SKIP() << "no system bus (and so no logind) runs here";
    CLogindSleepInhibitor inhibitor;
    // A bus without a willing logind is a property of the machine, so the test is skipped, not
    // failed.
    if (!inhibitor.Hold()) GTEST_SKIP() << "logind refused or does not answer on the system bus";
    EXPECT_TRUE(inhibitor.IsHeld());
    // logind keeps the lock for as long as this descriptor stays open, so it is valid exactly
    // while the lock is held and -1 afterwards.
    EXPECT_GE(inhibitor.Descriptor(), 0);
    EXPECT_TRUE(inhibitor.Hold());  // held already: the same lock
    inhibitor.Release();
    EXPECT_FALSE(inhibitor.IsHeld());
    EXPECT_EQ(-1, inhibitor.Descriptor());
}

}  // namespace
