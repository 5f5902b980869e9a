// The call dispatcher on its own: real worker threads, a recording response
// agent in place of a channel.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Base/tests/ThrowCheck.h"
#include "EngineTestSupport.h"
#include "TransportLog.h"
#include "TransportsEx/Engine/CallDispatcher.h"

namespace {

using Base::SmartPtr;
using enginetest::ArrayOf;
using enginetest::BytesOf;
using enginetest::WaitUntil;
using transporttest::Bytes;
using Transports::CCallDispatcher;
using Transports::CRpcRequest;

struct Reply {
    uint16_t number;
    std::string name;
    Bytes output;
};

// Records every reply it is asked to send.
class CRecordingAgent : public Transports::ICallResponseAgent {
public:
    int SendResponse(SmartPtr<CRpcRequest> request) override {
        std::lock_guard<std::mutex> guard(m_Lock);
        m_Replies.push_back({request->get_CallNumber(), request->get_Name().ToUtf8String(), BytesOf(request->get_Output())});
        m_Changed.notify_all();
        return 1;
    }
    bool WaitForReplies(size_t n, int timeoutMs = 10000) {
        std::unique_lock<std::mutex> lock(m_Lock);
        return m_Changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return m_Replies.size() >= n; });
    }
    size_t Count() {
        std::lock_guard<std::mutex> guard(m_Lock);
        return m_Replies.size();
    }
    std::vector<Reply> Replies() {
        std::lock_guard<std::mutex> guard(m_Lock);
        return m_Replies;
    }

private:
    std::mutex m_Lock;
    std::condition_variable m_Changed;
    std::vector<Reply> m_Replies;
};

// Appends its call's first input byte to a shared list.
class COrderRecorder : public Transports::CChannelCallback {
public:
    void Invoke(Transports::CCallbackParams& params) override {
        std::lock_guard<std::mutex> guard(m_Lock);
        m_Order.push_back(params.m_Input->get_Data()[0]);
        params.m_Output->CopyFrom("k", 1);
    }
    int GetQueueIndex() override { return 2; }
    std::vector<int> Order() {
        std::lock_guard<std::mutex> guard(m_Lock);
        return m_Order;
    }

private:
    std::mutex m_Lock;
    std::vector<int> m_Order;
};

SmartPtr<CRpcRequest> Request(uint16_t number, const char16_t* name, const Bytes& input = {1}) {
    return new CRpcRequest(number, Base::String(name), ArrayOf(input));
}

class CallDispatcherTest : public ::testing::Test {
protected:
    void TearDown() override {
        for (auto& g : m_Gates) g->Open();
        m_Dispatcher->Shutdown();
    }
    SmartPtr<enginetest::CGate> Gate(int queue = 0) {
        SmartPtr<enginetest::CGate> g = new enginetest::CGate(queue);
        m_Gates.push_back(g);
        return g;
    }

    // Quick calls one after another, then blocking calls that must run side
    // by side.
    void QuickCallsThenBlockingOnes();

    SmartPtr<CCallDispatcher> m_Dispatcher = new CCallDispatcher();
    SmartPtr<CRecordingAgent> m_Agent = new CRecordingAgent();
    std::vector<SmartPtr<enginetest::CGate>> m_Gates;
};

TEST_F(CallDispatcherTest, RegisteredProcedureRunsAndItsReplyGoesToTheAgent) {
    SmartPtr<enginetest::CEcho> echo = new enginetest::CEcho();
    EXPECT_EQ(m_Dispatcher->RegisterProcedure(u"Echo", echo.Get()), 1);
    ASSERT_EQ(m_Dispatcher->Initialize(4, 1), 1);
    EXPECT_EQ(m_Dispatcher->DispatchRequest(Request(42, u"Echo", {5, 6, 7}), m_Agent.Get()), 1);
    ASSERT_TRUE(m_Agent->WaitForReplies(1));
    const std::vector<Reply> replies = m_Agent->Replies();
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0].number, 42);
    EXPECT_EQ(replies[0].name, "Echo");
    EXPECT_EQ(replies[0].output, (Bytes{5, 6, 7}));
}

TEST_F(CallDispatcherTest, UnregisteredNameIsLoggedAndGetsNoReply) {
    transporttest::TransportLog log;
    ASSERT_EQ(m_Dispatcher->Initialize(2, 1), 1);
    EXPECT_EQ(m_Dispatcher->DispatchRequest(Request(1, u"NoSuchProcedure"), m_Agent.Get()), 0);
    EXPECT_EQ(log.Count("Unregistered Callback called: 'NoSuchProcedure'"), 1u);
    // Procedure names match exactly.
    m_Dispatcher->RegisterProcedure(u"Exact", new enginetest::CEcho());
    EXPECT_EQ(m_Dispatcher->DispatchRequest(Request(2, u"exact"), m_Agent.Get()), 0);
    EXPECT_TRUE(m_Agent->Replies().empty());
}

TEST_F(CallDispatcherTest, NotInitializedRefusesWithoutALogLine) {
    transporttest::TransportLog log;
    m_Dispatcher->RegisterProcedure(u"Echo", new enginetest::CEcho());
    EXPECT_EQ(m_Dispatcher->DispatchRequest(Request(1, u"Echo"), m_Agent.Get()), 0);
    ASSERT_EQ(m_Dispatcher->Initialize(1, 1), 1);
    m_Dispatcher->Shutdown();
    EXPECT_EQ(m_Dispatcher->DispatchRequest(Request(2, u"Echo"), m_Agent.Get()), 0);
    EXPECT_EQ(m_Dispatcher->DispatchRequest(Request(3, u"Unknown"), m_Agent.Get()), 0);
    EXPECT_TRUE(log.TransportMessages().empty());
}

TEST_F(CallDispatcherTest, InitializeAndShutdownAreCounted) {
    m_Dispatcher->RegisterProcedure(u"Echo", new enginetest::CEcho());
    ASSERT_EQ(m_Dispatcher->Initialize(2, 1), 1);
    ASSERT_EQ(m_Dispatcher->Initialize(8, 8), 1);  // shares the running threads
    EXPECT_EQ(m_Dispatcher->GetThreadCount(0), 2);
    m_Dispatcher->Shutdown();
    EXPECT_EQ(m_Dispatcher->IsInitialized(), 1);
    EXPECT_EQ(m_Dispatcher->DispatchRequest(Request(1, u"Echo"), m_Agent.Get()), 1);
    ASSERT_TRUE(m_Agent->WaitForReplies(1));
    m_Dispatcher->Shutdown();
    EXPECT_EQ(m_Dispatcher->IsInitialized(), 0);
    EXPECT_EQ(m_Dispatcher->DispatchRequest(Request(2, u"Echo"), m_Agent.Get()), 0);
    m_Dispatcher->Shutdown();  // nothing more to match: harmless
    // The table survives: a new run serves the same procedure.
    ASSERT_EQ(m_Dispatcher->Initialize(1, 1), 1);
    EXPECT_EQ(m_Dispatcher->DispatchRequest(Request(3, u"Echo"), m_Agent.Get()), 1);
    ASSERT_TRUE(m_Agent->WaitForReplies(2));
}

TEST_F(CallDispatcherTest, ThreadCountsOfTheThreeQueues) {
    struct Case {
        int q0, q1;
        int want0, want1;
    };
    const Case cases[] = {{16, 1, 16, 1}, {0, 0, 1, 1}, {-3, 4, 1, 4}, {3, 2, 3, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.q0 << "," << c.q1);
        SmartPtr<CCallDispatcher> d = new CCallDispatcher();
        ASSERT_EQ(d->Initialize(c.q0, c.q1), 1);
        EXPECT_EQ(d->GetQueueCount(), 3);
        EXPECT_EQ(d->GetThreadCount(0), c.want0);
        EXPECT_EQ(d->GetThreadCount(1), c.want1);
        EXPECT_EQ(d->GetThreadCount(2), 1);
        d->Shutdown();
    }
}

TEST_F(CallDispatcherTest, SixteenBlockingCallsRunAtOnceAndTheSeventeenthWaits) {
    SmartPtr<enginetest::CGate> gate = Gate(0);
    m_Dispatcher->RegisterProcedure(u"Block", gate.Get());
    ASSERT_EQ(m_Dispatcher->Initialize(16, 1), 1);
    for (int i = 0; i < 17; ++i)
        ASSERT_EQ(m_Dispatcher->DispatchRequest(Request(static_cast<uint16_t>(i), u"Block"), m_Agent.Get()), 1);
    ASSERT_TRUE(WaitUntil([&] { return gate->m_Entered.load() == 16 && m_Dispatcher->GetWaitingCount(0) == 1; }));
    EXPECT_EQ(gate->m_Running.load(), 16);
    gate->Open();
    ASSERT_TRUE(m_Agent->WaitForReplies(17));
    EXPECT_EQ(gate->m_Entered.load(), 17);
    EXPECT_EQ(gate->m_MaxRunning.load(), 16);
    for (const Reply& r : m_Agent->Replies()) EXPECT_EQ(r.output, (Bytes{'d', 'o', 'n', 'e'}));
}

// Calls that follow each other quickly, each as soon as the one before has
// its reply; then calls that come together must still run side by side, and
// none may be left waiting for a worker.
TEST_F(CallDispatcherTest, CallsAfterARunOfQuickCallsStillRunSideBySide) { QuickCallsThenBlockingOnes(); }

void CallDispatcherTest::QuickCallsThenBlockingOnes() {
    SmartPtr<enginetest::CEcho> echo = new enginetest::CEcho();
    SmartPtr<enginetest::CGate> gate = Gate(0);
    m_Dispatcher->RegisterProcedure(u"Echo", echo.Get());
    m_Dispatcher->RegisterProcedure(u"Block", gate.Get());
    ASSERT_EQ(m_Dispatcher->Initialize(4, 1), 1);
    // Each quick call goes as soon as the one before has its reply (watched,
    // not waited for), so the workers' idle times are as short as this
    // machine allows.
    constexpr size_t kQuick = 200;
    for (size_t i = 0; i < kQuick; ++i) {
        ASSERT_EQ(m_Dispatcher->DispatchRequest(Request(static_cast<uint16_t>(i), u"Echo", {static_cast<uint8_t>(i)}),
                                                m_Agent.Get()),
                  1);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (m_Agent->Count() < i + 1 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
        ASSERT_EQ(m_Agent->Count(), i + 1);
    }
    for (int round = 0; round < 2; ++round) {
        // Four blocking calls at once on four workers, then a quick one
        // behind them that waits for a free worker.
        for (int i = 0; i < 4; ++i)
            ASSERT_EQ(m_Dispatcher->DispatchRequest(Request(static_cast<uint16_t>(100 + i), u"Block"), m_Agent.Get()),
                      1);
        ASSERT_TRUE(WaitUntil([&] { return gate->m_Entered.load() == 4 * (round + 1); }));
        EXPECT_EQ(gate->m_Running.load(), 4);
        ASSERT_EQ(m_Dispatcher->DispatchRequest(Request(200, u"Echo", {9}), m_Agent.Get()), 1);
        gate->Open();
        ASSERT_TRUE(m_Agent->WaitForReplies(kQuick + 5 * (round + 1)));
        gate->m_Gate.Reset();
    }
    const std::vector<Reply> replies = m_Agent->Replies();
    ASSERT_EQ(replies.size(), kQuick + 10);
    for (size_t i = 0; i < kQuick; ++i) EXPECT_EQ(replies[i].output, (Bytes{static_cast<uint8_t>(i)}));
    EXPECT_EQ(echo->m_Calls.load(), static_cast<int>(kQuick + 2));
}

TEST_F(CallDispatcherTest, QueueIndexOutsideTheQueuesMeansQueueZero) {
    SmartPtr<enginetest::CGate> blocker = Gate(0);
    SmartPtr<enginetest::CGate> far = Gate(5);
    SmartPtr<enginetest::CGate> negative = Gate(-1);
    m_Dispatcher->RegisterProcedure(u"Blocker", blocker.Get());
    m_Dispatcher->RegisterProcedure(u"Far", far.Get());
    m_Dispatcher->RegisterProcedure(u"Negative", negative.Get());
    ASSERT_EQ(m_Dispatcher->Initialize(1, 1), 1);
    ASSERT_EQ(m_Dispatcher->DispatchRequest(Request(1, u"Blocker"), m_Agent.Get()), 1);
    ASSERT_TRUE(WaitUntil([&] { return blocker->m_Entered.load() == 1; }));
    ASSERT_EQ(m_Dispatcher->DispatchRequest(Request(2, u"Far"), m_Agent.Get()), 1);
    ASSERT_EQ(m_Dispatcher->DispatchRequest(Request(3, u"Negative"), m_Agent.Get()), 1);
    // Both wait behind the blocker on queue 0's only thread.
    EXPECT_EQ(m_Dispatcher->GetWaitingCount(0), 2);
    EXPECT_EQ(far->m_Entered.load(), 0);
    blocker->Open();
    far->Open();
    negative->Open();
    ASSERT_TRUE(m_Agent->WaitForReplies(3));
}

TEST_F(CallDispatcherTest, OneThreadQueueRunsCallsInArrivalOrder) {
    SmartPtr<COrderRecorder> recorder = new COrderRecorder();
    m_Dispatcher->RegisterProcedure(u"Ordered", recorder.Get());
    ASSERT_EQ(m_Dispatcher->Initialize(16, 1), 1);
    std::vector<int> expected;
    for (int i = 0; i < 50; ++i) {
        ASSERT_EQ(m_Dispatcher->DispatchRequest(Request(static_cast<uint16_t>(i), u"Ordered", {static_cast<uint8_t>(i)}),
                                                m_Agent.Get()),
                  1);
        expected.push_back(i);
    }
    ASSERT_TRUE(m_Agent->WaitForReplies(50));
    EXPECT_EQ(recorder->Order(), expected);
}

TEST_F(CallDispatcherTest, ThrowingProcedureSendsAnEmptyReplyAndOneWaySendsNone) {
    SmartPtr<enginetest::CThrower> thrower = new enginetest::CThrower();
    SmartPtr<enginetest::CNoReply> oneWay = new enginetest::CNoReply();
    SmartPtr<COrderRecorder> marker = new COrderRecorder();  // queue 2
    // Everything on the one-thread queue, so replies come in order.
    class COnQueue2 : public Transports::CChannelCallback {
    public:
        explicit COnQueue2(SmartPtr<Transports::CChannelCallback> inner) : m_Inner(inner) {}
        void Invoke(Transports::CCallbackParams& p) override { m_Inner->Invoke(p); }
        int SendsReply() override { return m_Inner->SendsReply(); }
        int GetQueueIndex() override { return 2; }
        SmartPtr<Transports::CChannelCallback> m_Inner;
    };
    m_Dispatcher->RegisterProcedure(u"Throws", new COnQueue2(thrower.Get()));
    m_Dispatcher->RegisterProcedure(u"OneWay", new COnQueue2(oneWay.Get()));
    m_Dispatcher->RegisterProcedure(u"Marker", marker.Get());
    ASSERT_EQ(m_Dispatcher->Initialize(4, 1), 1);
    ASSERT_EQ(m_Dispatcher->DispatchRequest(Request(1, u"Throws"), m_Agent.Get()), 1);
    ASSERT_EQ(m_Dispatcher->DispatchRequest(Request(2, u"OneWay"), m_Agent.Get()), 1);
    ASSERT_EQ(m_Dispatcher->DispatchRequest(Request(3, u"Marker"), m_Agent.Get()), 1);
    ASSERT_TRUE(m_Agent->WaitForReplies(2));
    // The marker's reply is the last one: the one-way call, which ran before
    // it, sent nothing.
    ASSERT_TRUE(WaitUntil([&] { return marker->Order().size() == 1; }));
    const std::vector<Reply> replies = m_Agent->Replies();
    ASSERT_EQ(replies.size(), 2u);
    EXPECT_EQ(replies[0].number, 1);
    EXPECT_TRUE(replies[0].output.empty());
    EXPECT_EQ(replies[1].number, 3);
    EXPECT_EQ(thrower->m_Calls.load(), 1);
    EXPECT_EQ(oneWay->m_Calls.load(), 1);
    // The worker that caught the exception goes on serving.
    ASSERT_EQ(m_Dispatcher->DispatchRequest(Request(4, u"Throws"), m_Agent.Get()), 1);
    ASSERT_TRUE(m_Agent->WaitForReplies(3));
}

TEST_F(CallDispatcherTest, RegisterAgainReplacesAndUnregisterReports) {
    SmartPtr<enginetest::CThrower> first = new enginetest::CThrower();
    SmartPtr<enginetest::CEcho> second = new enginetest::CEcho();
    m_Dispatcher->RegisterProcedure(u"P", first.Get());
    m_Dispatcher->RegisterProcedure(u"P", second.Get());
    ASSERT_EQ(m_Dispatcher->Initialize(1, 1), 1);
    ASSERT_EQ(m_Dispatcher->DispatchRequest(Request(1, u"P", {3}), m_Agent.Get()), 1);
    ASSERT_TRUE(m_Agent->WaitForReplies(1));
    EXPECT_EQ(first->m_Calls.load(), 0);
    EXPECT_EQ(second->m_Calls.load(), 1);
    EXPECT_EQ(m_Dispatcher->UnregisterProcedure(u"NeverRegistered"), 0);
    EXPECT_EQ(m_Dispatcher->UnregisterProcedure(u"P"), 1);
    EXPECT_EQ(m_Dispatcher->UnregisterProcedure(u"P"), 0);
    EXPECT_EQ(m_Dispatcher->DispatchRequest(Request(2, u"P"), m_Agent.Get()), 0);
}

TEST_F(CallDispatcherTest, ShutdownFinishesTheRunningCallAndDropsTheWaitingOnes) {
    SmartPtr<enginetest::CGate> gate = Gate(2);
    m_Dispatcher->RegisterProcedure(u"Block", gate.Get());
    ASSERT_EQ(m_Dispatcher->Initialize(1, 1), 1);
    ASSERT_EQ(m_Dispatcher->DispatchRequest(Request(1, u"Block"), m_Agent.Get()), 1);
    ASSERT_TRUE(WaitUntil([&] { return gate->m_Entered.load() == 1; }));
    ASSERT_EQ(m_Dispatcher->DispatchRequest(Request(2, u"Block"), m_Agent.Get()), 1);
    std::thread stopper([&] { m_Dispatcher->Shutdown(); });
    ASSERT_TRUE(WaitUntil([&] { return m_Dispatcher->GetQueueCount() == 0; }));
    gate->Open();
    stopper.join();
    EXPECT_EQ(m_Dispatcher->IsInitialized(), 0);
    const std::vector<Reply> replies = m_Agent->Replies();
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0].number, 1);
    EXPECT_EQ(gate->m_Entered.load(), 1);
}

// An agent that holds the last reference to the dispatcher and drops it while
// sending: the dispatcher then goes away on its own worker thread.
class CDroppingAgent : public Transports::ICallResponseAgent {
public:
    int SendResponse(SmartPtr<CRpcRequest>) override {
        m_Dispatcher = nullptr;
        m_Done.Set();
        return 1;
    }
    SmartPtr<CCallDispatcher> m_Dispatcher;
    Os::Event m_Done{Os::EventReset::Manual, false};
};

TEST_F(CallDispatcherTest, LastReferenceDroppedOnAWorkerThread) {
    SmartPtr<CDroppingAgent> agent = new CDroppingAgent();
    {
        SmartPtr<CCallDispatcher> d = new CCallDispatcher();
        d->RegisterProcedure(u"Echo", new enginetest::CEcho());
        ASSERT_EQ(d->Initialize(4, 1), 1);
        agent->m_Dispatcher = d;
        ASSERT_EQ(d->DispatchRequest(Request(1, u"Echo"), agent.Get()), 1);
    }
    EXPECT_EQ(Os::WaitForSingle(&agent->m_Done, 10000), Win32::WAIT_OBJECT_0);
    // The worker that destroyed its dispatcher ends by itself; give it the
    // moment it needs to leave its loop before the test ends.
    EXPECT_TRUE(WaitUntil([&] { return agent->get_ReferenceCount() == 1; }));
}

// Replies with its input; with m_Slow set, each run first takes a
// millisecond of this thread's time (far longer than a quick run may take).
class CSometimesSlow : public Transports::CChannelCallback {
public:
    void Invoke(Transports::CCallbackParams& params) override {
        if (m_Slow.load()) {
            const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(1);
            while (std::chrono::steady_clock::now() < until) {}
        }
        params.m_Output = params.m_Input;
    }
    std::atomic<bool> m_Slow{false};
};

TEST_F(CallDispatcherTest, QuickCallsOfQueueZeroAreGivenBackToTheThreadThatReadThem) {
    SmartPtr<CSometimesSlow> proc = new CSometimesSlow();
    m_Dispatcher->RegisterProcedure(u"Proc", proc.Get());
    ASSERT_EQ(m_Dispatcher->Initialize(4, 1), 1);
    // A procedure that has not run yet is not quick: its call is queued and
    // a worker replies.
    SmartPtr<Transports::CDispatchedRequest> here;
    ASSERT_EQ(m_Dispatcher->DispatchRequest(Request(1, u"Proc"), m_Agent.Get(), &here), 1);
    EXPECT_FALSE(here);
    ASSERT_TRUE(m_Agent->WaitForReplies(1));
    // Once its runs were quick a few times in a row, the next call is given
    // back (on a busy machine a run may take longer now and then: calls go
    // on until one is).
    uint16_t number = 2;
    size_t replies = 1;
    while (!here && number < 2000) {
        ASSERT_EQ(m_Dispatcher->DispatchRequest(Request(number++, u"Proc"), m_Agent.Get(), &here), 1);
        if (!here) {
            ASSERT_TRUE(m_Agent->WaitForReplies(++replies));
        }
    }
    ASSERT_TRUE(here);
    EXPECT_EQ(m_Agent->Count(), replies);  // given back, not run
    // The thread runs it as a worker would: the reply goes to the agent.
    proc->m_Slow.store(true);
    CCallDispatcher::RunDispatched(here);
    ASSERT_EQ(m_Agent->Count(), replies + 1);
    EXPECT_EQ(m_Agent->Replies().back().number, number - 1);
    // That run was slow: the next call goes to a worker again.
    ASSERT_EQ(m_Dispatcher->DispatchRequest(Request(number, u"Proc"), m_Agent.Get(), &here), 1);
    EXPECT_FALSE(here);
    ASSERT_TRUE(m_Agent->WaitForReplies(replies + 2));
    // A call given back and then queued after all is run by a worker.
    CCallDispatcher::SetAlwaysQuick(true);
    ASSERT_EQ(m_Dispatcher->DispatchRequest(Request(7000, u"Proc"), m_Agent.Get(), &here), 1);
    ASSERT_TRUE(here);
    EXPECT_EQ(m_Dispatcher->QueueDispatched(here), 1);
    CCallDispatcher::SetAlwaysQuick(false);
    ASSERT_TRUE(m_Agent->WaitForReplies(replies + 3));
    EXPECT_EQ(m_Agent->Replies().back().number, 7000);
}

TEST_F(CallDispatcherTest, OnlyCallsOfQueueZeroAreGivenBack) {
    struct AlwaysQuick {
        AlwaysQuick() { CCallDispatcher::SetAlwaysQuick(true); }
        ~AlwaysQuick() { CCallDispatcher::SetAlwaysQuick(false); }
    } quick;
    SmartPtr<COrderRecorder> ordered = new COrderRecorder();  // queue 2
    m_Dispatcher->RegisterProcedure(u"Ordered", ordered.Get());
    m_Dispatcher->RegisterProcedure(u"Second", Gate(1).Get());
    m_Dispatcher->RegisterProcedure(u"Echo", new enginetest::CEcho());
    SmartPtr<Transports::CDispatchedRequest> here;
    // Not initialized: refused as before.
    EXPECT_EQ(m_Dispatcher->DispatchRequest(Request(1, u"Echo"), m_Agent.Get(), &here), 0);
    EXPECT_FALSE(here);
    ASSERT_EQ(m_Dispatcher->Initialize(2, 1), 1);
    EXPECT_EQ(m_Dispatcher->DispatchRequest(Request(2, u"Ordered"), m_Agent.Get(), &here), 1);
    EXPECT_FALSE(here);
    EXPECT_EQ(m_Dispatcher->DispatchRequest(Request(3, u"Second"), m_Agent.Get(), &here), 1);
    EXPECT_FALSE(here);
    EXPECT_EQ(m_Dispatcher->DispatchRequest(Request(4, u"Echo"), m_Agent.Get(), &here), 1);
    ASSERT_TRUE(here);
    CCallDispatcher::RunDispatched(here);
    ASSERT_TRUE(m_Agent->WaitForReplies(2));  // Ordered's and Echo's; Second waits for its gate
    for (auto& g : m_Gates) g->Open();
    ASSERT_TRUE(m_Agent->WaitForReplies(3));
    // Shut down: a call given back before can no longer be queued.
    EXPECT_EQ(m_Dispatcher->DispatchRequest(Request(5, u"Echo"), m_Agent.Get(), &here), 1);
    ASSERT_TRUE(here);
    m_Dispatcher->Shutdown();
    EXPECT_EQ(m_Dispatcher->QueueDispatched(here), 0);
}

TEST(CallDispatcherArgumentsTest, NullArgumentsThrow) {
    SmartPtr<CCallDispatcher> d = new CCallDispatcher();
    SmartPtr<CRecordingAgent> agent = new CRecordingAgent();
    using basetest::Throws;
    using Base::ArgumentNullException;
    EXPECT_TRUE(Throws<ArgumentNullException>([&] { d->RegisterProcedure(nullptr, new enginetest::CEcho()); },
                                              u"Argument CallbackName is NULL"));
    EXPECT_TRUE(Throws<ArgumentNullException>([&] { d->RegisterProcedure(u"X", nullptr); },
                                              u"Argument Callback is NULL"));
    EXPECT_TRUE(Throws<ArgumentNullException>([&] { d->UnregisterProcedure(nullptr); },
                                              u"Argument CallbackName is NULL"));
    EXPECT_TRUE(Throws<ArgumentNullException>([&] { d->DispatchRequest(nullptr, agent.Get()); },
                                              u"Argument Request is NULL"));
    EXPECT_TRUE(Throws<ArgumentNullException>([&] { d->Initialize(nullptr); },
                                              u"Argument queueDescriptions is NULL"));
    EXPECT_TRUE(Throws<ArgumentNullException>([&] { CCallDispatcher::WorkerThread(nullptr); },
                                              u"Argument pWorkQueue is NULL"));
    EXPECT_TRUE(Throws<ArgumentNullException>([&] { CCallDispatcher::ExecuteQueuedRequest(nullptr); },
                                              u"Argument pWorkQueue is NULL"));
    EXPECT_TRUE(Throws<ArgumentNullException>([&] { CCallDispatcher::RunDispatched(nullptr); },
                                              u"Argument item is NULL"));
    EXPECT_TRUE(Throws<ArgumentNullException>([&] { d->QueueDispatched(nullptr); }, u"Argument item is NULL"));
    EXPECT_TRUE(Throws<ArgumentNullException>(
        [&] { SmartPtr<CCallDispatcher::CWorkQueue> q = new CCallDispatcher::CWorkQueue(nullptr); },
        u"Argument pCallDispatcher is NULL"));
    SmartPtr<CRpcRequest> r = Request(1, u"X");
    SmartPtr<Transports::CChannelCallback> cb = new enginetest::CEcho();
    EXPECT_TRUE(Throws<ArgumentNullException>(
        [&] { SmartPtr<Transports::CDispatchedRequest> x = new Transports::CDispatchedRequest(nullptr, cb, agent.Get()); },
        u"Argument request is NULL"));
    EXPECT_TRUE(Throws<ArgumentNullException>(
        [&] { SmartPtr<Transports::CDispatchedRequest> x = new Transports::CDispatchedRequest(r, nullptr, agent.Get()); },
        u"Argument callback is NULL"));
    EXPECT_TRUE(Throws<ArgumentNullException>(
        [&] { SmartPtr<Transports::CDispatchedRequest> x = new Transports::CDispatchedRequest(r, cb, nullptr); },
        u"Argument agent is NULL"));
}

}  // namespace
