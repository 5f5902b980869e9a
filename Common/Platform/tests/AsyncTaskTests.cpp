#include "Platform/AsyncTask.h"

#include <atomic>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "Base/Exception.h"
#include "Base/tests/LogCapture.h"
#include "Platform/Canceled.h"
#include "Platform/Progress.h"
#include "TaskTestSupport.h"

using namespace Win32;
using Base::SmartPtr;
using platformtest::Gate;

namespace {

// A task whose Run (and optionally OnReset) is a lambda.
class LambdaTask : public Platform::CAsyncTask {
public:
    using RunBody = std::function<int(LambdaTask&)>;
    explicit LambdaTask(RunBody run, std::function<void()> onReset = nullptr, Gate* destroyed = nullptr)
        : m_Run(std::move(run)), m_OnReset(std::move(onReset)), m_Destroyed(destroyed) {}
    ~LambdaTask() override {
        if (m_Destroyed) m_Destroyed->Open();
    }

protected:
    int Run() override { return m_Run ? m_Run(*this) : 1; }
    void OnReset() override {
        if (m_OnReset) m_OnReset();
    }

private:
    RunBody m_Run;
    std::function<void()> m_OnReset;
    Gate* m_Destroyed;
};

// Records every SetStatus; the other calls are counted.
class RecordingProgress : public Platform::IProgress {
public:
    void SetRange(unsigned int) override { Count(); }
    void SetPosition(unsigned int) override { Count(); }
    void SetText(const char16_t*) override { Count(); }
    void SetSubText(const char16_t*) override { Count(); }
    void SetStatus(int result) override {
        std::lock_guard<std::mutex> guard(m_Lock);
        m_Statuses.push_back(result);
    }
    std::vector<int> Statuses() {
        std::lock_guard<std::mutex> guard(m_Lock);
        return m_Statuses;
    }
    int OtherCalls() {
        std::lock_guard<std::mutex> guard(m_Lock);
        return m_Other;
    }

private:
    void Count() {
        std::lock_guard<std::mutex> guard(m_Lock);
        ++m_Other;
    }
    std::mutex m_Lock;
    std::vector<int> m_Statuses;
    int m_Other = 0;
};

// An outside cancellation source that answers "cancelled" from its Nth poll on.
class CountingSource : public Platform::ICanceled {
public:
    explicit CountingSource(int cancelAtPoll) : m_CancelAt(cancelAtPoll) {}
    int IsCanceled() override { return ++m_Polls >= m_CancelAt ? 1 : 0; }
    int Polls() const { return m_Polls.load(); }

private:
    const int m_CancelAt;
    std::atomic<int> m_Polls{0};
};

}  // namespace

TEST(AsyncTask, CancelBeforeFirstStartReachesFirstRunOnly) {
    std::atomic<int> sawFlag{-1};
    std::atomic<int> sawEvent{-1};
    SmartPtr<LambdaTask> task = new LambdaTask([&](LambdaTask& self) {
        sawFlag = self.IsCanceled();
        sawEvent = self.GetCancelEvent()->IsSignalled() ? 1 : 0;
        return 1;
    });
    EXPECT_EQ(1, task->Cancel());
    EXPECT_EQ(0, task->IsStarted());

    int result = 0;
    ASSERT_EQ(1, task->Start(nullptr));
    ASSERT_EQ(1, task->Wait(&result));
    EXPECT_EQ(1, result);
    EXPECT_EQ(1, sawFlag.load());
    EXPECT_EQ(1, sawEvent.load());

    // The second run begins with a Reset: uncancelled.
    ASSERT_EQ(1, task->Start(nullptr));
    ASSERT_EQ(1, task->Wait(&result));
    EXPECT_EQ(0, sawFlag.load());
    EXPECT_EQ(0, sawEvent.load());
    EXPECT_EQ(0, task->IsCanceled());
}

TEST(AsyncTask, StartWhileRunningChangesNothing) {
    Gate entered, release;
    SmartPtr<LambdaTask> task = new LambdaTask([&](LambdaTask&) {
        entered.Open();
        release.Wait();
        return 5;
    });
    RecordingProgress first, second;
    ASSERT_EQ(1, task->Start(&first));
    ASSERT_TRUE(entered.Wait());

    EXPECT_EQ(0, task->Start(&second));
    EXPECT_EQ(0, task->Reset());
    EXPECT_EQ(1, task->IsStarted());
    EXPECT_EQ(1, task->IsRunning());
    int result = -1;
    EXPECT_EQ(0, task->GetResult(&result));
    EXPECT_EQ(0, result);

    release.Open();
    ASSERT_EQ(1, task->Wait(&result));
    EXPECT_EQ(5, result);
    EXPECT_EQ(std::vector<int>{5}, first.Statuses());
    EXPECT_TRUE(second.Statuses().empty());
    EXPECT_EQ(0, first.OtherCalls());
}

TEST(AsyncTask, StartOnFinishedTaskResetsBeforeTheNewRun) {
    std::atomic<int> resets{0};
    std::atomic<int> resetsSeenByRun{-1};
    SmartPtr<LambdaTask> task = new LambdaTask(
        [&](LambdaTask&) {
            resetsSeenByRun = resets.load();
            return 2;
        },
        [&] { ++resets; });
    int result = 0;
    ASSERT_EQ(1, task->Start(nullptr));
    ASSERT_EQ(1, task->Wait(&result));
    EXPECT_EQ(0, resetsSeenByRun.load());
    EXPECT_EQ(1, task->IsStarted());
    EXPECT_EQ(0, task->IsRunning());

    ASSERT_EQ(1, task->Start(nullptr));
    ASSERT_EQ(1, task->Wait(&result));
    EXPECT_EQ(1, resetsSeenByRun.load());

    EXPECT_EQ(1, task->Reset());
    EXPECT_EQ(2, resets.load());
    EXPECT_EQ(0, task->IsStarted());
    EXPECT_EQ(0, task->GetResult(&result));
}

TEST(AsyncTask, NeverStartedTaskReportsZero) {
    SmartPtr<LambdaTask> task = new LambdaTask([](LambdaTask&) { return 1; });
    CountingSource source(1);
    struct Case {
        const char* name;
        std::function<int(int*)> call;
    };
    const Case cases[] = {
        {"Wait", [&](int* r) { return task->Wait(r); }},
        {"GetResult", [&](int* r) { return task->GetResult(r); }},
        {"WaitWithCancel", [&](int* r) { return task->WaitWithCancel(r, &source); }},
        {"WaitWithCancel(null)", [&](int* r) { return task->WaitWithCancel(r, nullptr); }},
    };
    for (const Case& c : cases) {
        int result = 99;
        EXPECT_EQ(0, c.call(&result)) << c.name;
        EXPECT_EQ(0, result) << c.name;
    }
    EXPECT_EQ(0, source.Polls());
    EXPECT_EQ(0, task->IsRunning());
    EXPECT_EQ(1, task->CancelAndWait());
    EXPECT_EQ(0, task->IsCanceled());  // nothing was running, so nothing was cancelled
    EXPECT_EQ(1, task->Reset());
}

TEST(AsyncTask, GetResultWhileRunningAndAfterTheEnd) {
    Gate release;
    SmartPtr<LambdaTask> task = new LambdaTask([&](LambdaTask&) {
        release.Wait();
        return 42;
    });
    ASSERT_EQ(1, task->Start(nullptr));
    int result = -1;
    EXPECT_EQ(0, task->GetResult(&result));
    EXPECT_EQ(0, result);
    release.Open();
    ASSERT_EQ(1, task->Wait(&result));
    EXPECT_EQ(1, task->GetResult(&result));
    EXPECT_EQ(42, result);
}

TEST(AsyncTask, ExitCodeIsOneOnlyForResultOne) {
    struct Case {
        int result;
        DWORD exitCode;
    };
    for (Case c : {Case{1, 1}, Case{0, 0}, Case{2, 0}, Case{-1, 0}, Case{0x101, 0}}) {
        SmartPtr<LambdaTask> task = new LambdaTask([&](LambdaTask&) { return c.result; });
        DWORD code = 12345;
        EXPECT_FALSE(task->GetThreadExitCode(&code));
        ASSERT_EQ(1, task->Start(nullptr));
        int result = 0;
        ASSERT_EQ(1, task->Wait(&result));
        EXPECT_EQ(c.result, result);
        ASSERT_TRUE(task->GetThreadExitCode(&code));
        EXPECT_EQ(c.exitCode, code) << "result " << c.result;
    }
}

TEST(AsyncTask, WaitWithCancelCancelsInTheSliceItSeesTheRequest) {
    // The outside source reports cancellation on its second poll, i.e. after
    // one slice of waiting. The task is cancelled right then (no further
    // poll), the call returns only after Run has ended, with Run's own result.
    struct Case {
        int cancelAtPoll;
    };
    for (Case c : {Case{1}, Case{2}}) {
        std::atomic<int> pollsWhenCancelled{-1};
        CountingSource source(c.cancelAtPoll);
        std::atomic<bool> ended{false};
        SmartPtr<LambdaTask> task = new LambdaTask([&](LambdaTask& self) {
            EXPECT_TRUE(platformtest::WaitSignalled(self.GetCancelEvent()));
            pollsWhenCancelled = source.Polls();
            ended = true;
            return 7;
        });
        ASSERT_EQ(1, task->Start(nullptr));
        int result = 0;
        EXPECT_EQ(1, task->WaitWithCancel(&result, &source));
        EXPECT_TRUE(ended.load());
        EXPECT_EQ(7, result);
        EXPECT_EQ(1, task->IsCanceled());
        EXPECT_EQ(c.cancelAtPoll, source.Polls());
        EXPECT_EQ(c.cancelAtPoll, pollsWhenCancelled.load());
    }
}

TEST(AsyncTask, WaitWithCancelReturnsWhenTheTaskEndsByItself) {
    // The source never cancels; the wait ends with the thread, not with a slice.
    CountingSource never(1 << 30);
    Gate release;
    SmartPtr<LambdaTask> task = new LambdaTask([&](LambdaTask&) {
        release.Wait();
        return 3;
    });
    ASSERT_EQ(1, task->Start(nullptr));
    std::thread opener([&] { release.Open(); });
    int result = 0;
    EXPECT_EQ(1, task->WaitWithCancel(&result, &never));
    opener.join();
    EXPECT_EQ(3, result);
    EXPECT_EQ(0, task->IsCanceled());
}

TEST(AsyncTask, WaitWithCancelWithoutSourceIsWait) {
    SmartPtr<LambdaTask> task = new LambdaTask([](LambdaTask&) { return 9; });
    ASSERT_EQ(1, task->Start(nullptr));
    int result = 0;
    EXPECT_EQ(1, task->WaitWithCancel(&result, nullptr));
    EXPECT_EQ(9, result);
    EXPECT_EQ(0, task->IsCanceled());
}

TEST(AsyncTask, CancelAndWaitEndsARunThatWaitsOnItsEvent) {
    SmartPtr<LambdaTask> task = new LambdaTask([](LambdaTask& self) {
        return platformtest::WaitSignalled(self.GetCancelEvent()) ? 4 : 0;
    });
    ASSERT_EQ(1, task->Start(nullptr));
    EXPECT_EQ(1, task->CancelAndWait());
    EXPECT_EQ(0, task->IsRunning());
    int result = 0;
    EXPECT_EQ(1, task->GetResult(&result));
    EXPECT_EQ(4, result);
}

TEST(AsyncTask, InsideRunTheTaskSeesItselfRunningAndCannotWaitForItself) {
    std::atomic<int> started{-1}, running{-1}, waited{-1}, waitResult{-1}, reset{-1};
    SmartPtr<LambdaTask> task = new LambdaTask([&](LambdaTask& self) {
        started = self.IsStarted();
        running = self.IsRunning();
        int r = 77;
        waited = self.Wait(&r);
        waitResult = r;
        reset = self.Reset();
        return 1;
    });
    ASSERT_EQ(1, task->Start(nullptr));
    int result = 0;
    ASSERT_EQ(1, task->Wait(&result));
    EXPECT_EQ(1, started.load());
    EXPECT_EQ(1, running.load());
    EXPECT_EQ(0, waited.load());
    EXPECT_EQ(0, waitResult.load());
    EXPECT_EQ(0, reset.load());
}

TEST(AsyncTask, ExceptionLeavingRunIsLoggedAndGivesZero) {
    basetest::LogCapture log;
    ASSERT_TRUE(log.Opened());
    struct Case {
        const char* name;
        std::function<int()> body;
        std::string logged;
    };
    const Case cases[] = {
        {"Base::Exception*",
         [] () -> int { HV_THROW(new Base::InvalidOperationException(u"the disk went away")); },
         "CAsyncTask::Run caught exception: the disk went away"},
        {"std::exception", [] () -> int { throw std::runtime_error("out of range thing"); },
         "CAsyncTask::Run caught exception: out of range thing"},
        {"other", [] () -> int { throw 17; }, "CAsyncTask::Run caught exception: unknown exception"},
    };
    for (const Case& c : cases) {
        SmartPtr<LambdaTask> task = new LambdaTask([&](LambdaTask&) { return c.body(); });
        RecordingProgress progress;
        ASSERT_EQ(1, task->Start(&progress));
        int result = -1;
        ASSERT_EQ(1, task->Wait(&result)) << c.name;
        EXPECT_EQ(0, result) << c.name;
        EXPECT_EQ(std::vector<int>{0}, progress.Statuses()) << c.name;
        DWORD code = 9;
        ASSERT_TRUE(task->GetThreadExitCode(&code));
        EXPECT_EQ(0u, code) << c.name;
        EXPECT_FALSE(log.LineContaining(c.logged).empty()) << c.name << "\n" << log.Contents();
    }
}

TEST(AsyncTask, OwnerMayDropTheLastReferenceWhileTheTaskRuns) {
    // The thread's own reference keeps the task alive; the task is then
    // destroyed on its own thread, which must not try to join itself.
    Gate entered, release, destroyed;
    std::atomic<int> ranToTheEnd{0};
    {
        SmartPtr<LambdaTask> task = new LambdaTask(
            [&](LambdaTask& self) {
                entered.Open();
                release.Wait();
                ranToTheEnd = self.IsRunning();  // touches the task after the owner let go
                return 1;
            },
            nullptr, &destroyed);
        ASSERT_EQ(1, task->Start(nullptr));
        ASSERT_TRUE(entered.Wait());
    }
    EXPECT_FALSE(destroyed.IsOpen());
    release.Open();
    EXPECT_TRUE(destroyed.Wait());
    EXPECT_EQ(1, ranToTheEnd.load());
}

TEST(AsyncTask, ReleaseRightAfterStartNeverLosesTheTask) {
    // Many short runs whose owners let go at once: every task is destroyed
    // exactly once, after its run.
    constexpr int kTasks = 64;
    std::atomic<int> ran{0};
    std::vector<std::unique_ptr<Gate>> destroyed;
    for (int i = 0; i < kTasks; ++i) destroyed.push_back(std::make_unique<Gate>());
    for (int i = 0; i < kTasks; ++i) {
        SmartPtr<LambdaTask> task = new LambdaTask([&](LambdaTask&) {
            ++ran;
            return 1;
        }, nullptr, destroyed[i].get());
        ASSERT_EQ(1, task->Start(nullptr));
    }
    for (auto& gate : destroyed) EXPECT_TRUE(gate->Wait());
    EXPECT_EQ(kTasks, ran.load());
}

TEST(AsyncTask, CancelFromAnotherThreadIsSeenByRun) {
    Gate entered;
    SmartPtr<LambdaTask> task = new LambdaTask([&](LambdaTask& self) {
        entered.Open();
        while (!self.IsCanceled()) {
            if (!platformtest::WaitSignalled(self.GetCancelEvent())) return 0;
        }
        return 1;
    });
    ASSERT_EQ(1, task->Start(nullptr));
    ASSERT_TRUE(entered.Wait());
    std::thread canceller([&] { EXPECT_EQ(1, task->Cancel()); });
    int result = 0;
    EXPECT_EQ(1, task->Wait(&result));
    canceller.join();
    EXPECT_EQ(1, result);
}

TEST(CanceledEventClient, AnswersFromTheEventState) {
    EXPECT_EQ(0, Platform::CCanceledEventClient(nullptr).IsCanceled());

    struct Case {
        Os::EventReset reset;
        bool set;
        int expected;
    };
    for (Case c : {Case{Os::EventReset::Manual, false, 0}, Case{Os::EventReset::Manual, true, 1},
                   Case{Os::EventReset::Auto, false, 0}, Case{Os::EventReset::Auto, true, 1}}) {
        Os::Event event(c.reset, c.set);
        SmartPtr<Platform::CCanceledEventClient> client = new Platform::CCanceledEventClient(&event);
        EXPECT_EQ(c.expected, client->IsCanceled());
        EXPECT_EQ(c.expected, client->IsCanceled());  // asking does not consume the signal
        EXPECT_EQ(c.set, event.IsSignalled());
    }
}

TEST(CanceledEventClient, FollowsATasksCancelEvent) {
    SmartPtr<LambdaTask> task = new LambdaTask([](LambdaTask&) { return 1; });
    SmartPtr<Platform::ICanceled> client = new Platform::CCanceledEventClient(task->GetCancelEvent());
    EXPECT_EQ(0, client->IsCanceled());
    task->Cancel();
    EXPECT_EQ(1, client->IsCanceled());
    task->Reset();
    EXPECT_EQ(0, client->IsCanceled());
}
