// The quick-call runner: held calls run on the thread that holds the
// passes, one after the other, their replies queued; calls go to the
// dispatcher's workers instead when they may not run here, beyond the bound
// of held calls, or without a standby; a call that runs long leaves the
// passes to the standby, which gives the calls held behind it to the
// workers; exactly one thread runs the last pass. Real dispatchers and
// threads; gates, not sleeps.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "EngineTestSupport.h"
#include "OsLayer/Sync/Event.h"
#include "OsLayer/Sync/Wait.h"
#include "ScriptedCallback.h"
#include "TransportsEx/Engine/CallDispatcher.h"
#include "TransportsEx/Engine/QuickCallRunner.h"

namespace {

using Base::SmartPtr;
using enginetest::ArrayOf;
using enginetest::WaitUntil;
using namespace Transports;

// Every procedure of queue 0 counts as quick while this lives.
struct AlwaysQuick {
    AlwaysQuick() { CCallDispatcher::SetAlwaysQuick(true); }
    ~AlwaysQuick() { CCallDispatcher::SetAlwaysQuick(false); }
};

// One reply as the agent got it: the call's first input byte, the thread it
// came from, and whether that thread ran it as a held call of the runner.
struct Reply {
    int call = -1;
    std::thread::id thread;
    bool heldHere = false;
};

class CRecordingAgent : public ICallResponseAgent {
public:
    explicit CRecordingAgent(CQuickCallRunner& runner) : m_Runner(runner) {}
    int SendResponse(SmartPtr<CRpcRequest> request) override {
        std::lock_guard<std::mutex> guard(m_Lock);
        Reply reply;
        reply.call = request->get_Input()->get_Length() ? request->get_Input()->get_Data()[0] : -1;
        reply.thread = std::this_thread::get_id();
        reply.heldHere = m_Runner.RunsCallHere();
        m_Replies.push_back(reply);
        return 1;
    }
    std::vector<Reply> Replies() {
        std::lock_guard<std::mutex> guard(m_Lock);
        return m_Replies;
    }

private:
    CQuickCallRunner& m_Runner;
    std::mutex m_Lock;
    std::vector<Reply> m_Replies;
};

struct Runner : CQuickCallRunner::Delegate {
    Runner() {
        dispatcher->Initialize(4, 1);
        dispatcher->RegisterProcedure(u"Call", new hvtest::CScriptedCallback([this](CCallbackParams& p) {
            const int call = p.m_Input->get_Data()[0];
            if (call == blockingCall.load()) {
                entered.Set();
                Os::WaitForSingle(&release, 30000);
            }
            p.m_Output = p.m_Input;
        }));
        runner.Reset();
    }
    ~Runner() override { dispatcher->Shutdown(); }
    bool IsRunning() override { return running.load(); }
    bool MayRunHeldCall() override { return mayRun.load(); }

    // A call of queue 0 given back by the dispatcher, held.
    void Hold(int call) {
        SmartPtr<CDispatchedRequest> here;
        ASSERT_EQ(dispatcher->DispatchRequest(new CRpcRequest(static_cast<uint16_t>(call), u"Call",
                                                              ArrayOf({static_cast<uint8_t>(call)})),
                                              SmartPtr<ICallResponseAgent>(agent.Get()), &here),
                  1);
        ASSERT_TRUE(here);
        runner.IoRole().AssertHeld();
        runner.Hold(here, dispatcher);
    }

    std::atomic<bool> running{true};
    std::atomic<bool> mayRun{true};
    std::atomic<int> blockingCall{-1};
    Os::Event entered{Os::EventReset::Manual, false};
    Os::Event release{Os::EventReset::Manual, false};
    CQuickCallRunner runner{*this};
    SmartPtr<CCallDispatcher> dispatcher = new CCallDispatcher();
    SmartPtr<CRecordingAgent> agent = new CRecordingAgent(runner);
};

TEST(QuickCallRunnerTest, HeldCallsRunOnThePassThreadInOrderWithTheirRepliesQueued) {
    AlwaysQuick quick;
    Runner r;
    r.runner.SetStandbyReady(true);
    r.runner.BeginPasses();
    for (int call = 0; call < 3; ++call) r.Hold(call);
    EXPECT_TRUE(r.runner.HoldsCalls());
    r.runner.RunHeld();
    EXPECT_TRUE(CQuickCallRunner::OwnsPasses());
    EXPECT_FALSE(r.runner.HoldsCalls());
    const std::vector<Reply> replies = r.agent->Replies();
    ASSERT_EQ(replies.size(), 3u);
    for (int call = 0; call < 3; ++call) {
        EXPECT_EQ(replies[call].call, call);
        EXPECT_EQ(replies[call].thread, std::this_thread::get_id());
        EXPECT_TRUE(replies[call].heldHere);
    }
    EXPECT_FALSE(r.runner.RunsCallHere());  // only while a held call runs
    ASSERT_TRUE(r.runner.BeginLastPass());
    r.runner.EndPasses();
    EXPECT_FALSE(CQuickCallRunner::OwnsPasses());
}

TEST(QuickCallRunnerTest, CallsGoToTheWorkersWhenTheyMayNotRunHere) {
    AlwaysQuick quick;
    enum class Why { MayNotRun, NoStandby };
    for (Why why : {Why::MayNotRun, Why::NoStandby}) {
        SCOPED_TRACE(static_cast<int>(why));
        Runner r;
        r.runner.SetStandbyReady(why != Why::NoStandby);
        r.mayRun.store(why != Why::MayNotRun);
        r.runner.BeginPasses();
        for (int call = 0; call < 3; ++call) r.Hold(call);
        r.runner.RunHeld();
        EXPECT_TRUE(CQuickCallRunner::OwnsPasses());
        EXPECT_FALSE(r.runner.HoldsCalls());
        ASSERT_TRUE(WaitUntil([&] { return r.agent->Replies().size() == 3u; }));
        for (const Reply& reply : r.agent->Replies()) {
            EXPECT_NE(reply.thread, std::this_thread::get_id()) << reply.call;
            EXPECT_FALSE(reply.heldHere) << reply.call;
        }
        ASSERT_TRUE(r.runner.BeginLastPass());
        r.runner.EndPasses();
    }
}

TEST(QuickCallRunnerTest, BeyondTheBoundTheOldestHeldCallGoesToTheWorkers) {
    AlwaysQuick quick;
    Runner r;
    r.runner.SetStandbyReady(true);
    r.runner.BeginPasses();
    const int held = static_cast<int>(CQuickCallRunner::kMaxHeldCalls);
    for (int call = 0; call <= held; ++call) r.Hold(call);
    // The first call went to a worker as the one beyond the bound came.
    ASSERT_TRUE(WaitUntil([&] { return r.agent->Replies().size() == 1u; }));
    EXPECT_EQ(r.agent->Replies()[0].call, 0);
    EXPECT_NE(r.agent->Replies()[0].thread, std::this_thread::get_id());
    r.runner.RunHeld();
    const std::vector<Reply> replies = r.agent->Replies();
    ASSERT_EQ(replies.size(), static_cast<size_t>(held + 1));
    for (int call = 1; call <= held; ++call) {
        EXPECT_EQ(replies[call].call, call);
        EXPECT_TRUE(replies[call].heldHere) << call;
    }
    ASSERT_TRUE(r.runner.BeginLastPass());
    r.runner.EndPasses();
}

TEST(QuickCallRunnerTest, ACallThatRunsLongLeavesThePassesToTheStandby) {
    // Call 0 blocks until the standby has taken the passes over; call 1,
    // held behind it, goes to the workers then. The thread that ran call 0
    // comes back without the passes; the standby, which holds them, runs the
    // last pass.
    AlwaysQuick quick;
    Runner r;
    r.runner.SetStandbyReady(true);
    r.blockingCall.store(0);
    Os::Event tookOver(Os::EventReset::Manual, false);
    Os::Event finish(Os::EventReset::Manual, false);
    std::atomic<int> standbyLastPass{-1};
    std::thread standby([&] {
        const bool took = r.runner.StandBy();
        if (!took) return;
        tookOver.Set();
        Os::WaitForSingle(&finish, 30000);
        const bool last = r.runner.BeginLastPass();
        if (last) r.runner.EndPasses();
        standbyLastPass.store(last ? 1 : 0);
    });
    // The standby ends whatever the checks below find.
    struct Join {
        ~Join() {
            runner.running.store(false);
            runner.runner.WakeStandby();
            runner.release.Set();
            finish.Set();
            thread.join();
        }
        Runner& runner;
        Os::Event& finish;
        std::thread& thread;
    } join{r, finish, standby};

    r.runner.BeginPasses();
    r.Hold(0);
    r.Hold(1);
    std::thread opener([&] {
        // Call 0 goes on once the standby holds the passes.
        if (Os::WaitForSingle(&tookOver, 30000) == Win32::WAIT_OBJECT_0) r.release.Set();
    });
    r.runner.RunHeld();
    opener.join();
    ASSERT_EQ(Os::WaitForSingle(&tookOver, 0), Win32::WAIT_OBJECT_0) << "the standby did not take over";
    EXPECT_FALSE(CQuickCallRunner::OwnsPasses());
    ASSERT_TRUE(WaitUntil([&] { return r.agent->Replies().size() == 2u; }));
    for (const Reply& reply : r.agent->Replies()) {
        if (reply.call == 0) {
            EXPECT_EQ(reply.thread, std::this_thread::get_id());
            EXPECT_TRUE(reply.heldHere);
        } else {
            EXPECT_EQ(reply.call, 1);
            EXPECT_NE(reply.thread, std::this_thread::get_id());
            EXPECT_FALSE(reply.heldHere);
        }
    }
    // Both threads end their passes; the standby holds them and runs the
    // last one, this thread finds them over.
    finish.Set();
    EXPECT_FALSE(r.runner.BeginLastPass());
    ASSERT_TRUE(WaitUntil([&] { return standbyLastPass.load() != -1; }));
    EXPECT_EQ(standbyLastPass.load(), 1);
}

TEST(QuickCallRunnerTest, TheStandbyStopsWatchingWhenTheChannelStops) {
    Runner r;
    r.runner.SetStandbyReady(true);
    std::atomic<int> result{-1};
    std::thread standby([&] { result.store(r.runner.StandBy() ? 1 : 0); });
    r.running.store(false);
    r.runner.WakeStandby();
    standby.join();
    EXPECT_EQ(result.load(), 0);
    EXPECT_FALSE(CQuickCallRunner::OwnsPasses());
}

}  // namespace
