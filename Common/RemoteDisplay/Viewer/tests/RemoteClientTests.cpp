// The remote client and its polling threads against a scripted far side over
// two channel engines on a socket pair.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "RemoteDisplay/Model/FrameCounter.h"
#include "RemoteDisplay/Viewer/RemoteClient.h"
#include "ViewerTestSupport.h"
#include "Watchdog.h"

using namespace RemoteDisplay;
using namespace viewertest;

namespace {

const std::u16string kState = u"GetDisplayState";
const std::u16string kChanges = u"GetDisplayStateChanges";

// Counts the reports and lets a test wait for a number of them.
class CCountingCallback : public CDisplayUpdateCallback {
public:
    int OnDisplayUpdate() override {
        std::lock_guard<std::mutex> l(m_m);
        ++m_count;
        m_cv.notify_all();
        return 1;
    }
    int Count() {
        std::lock_guard<std::mutex> l(m_m);
        return m_count;
    }
    bool WaitFor(int n, int timeoutMs = 20000) {
        std::unique_lock<std::mutex> l(m_m);
        return m_cv.wait_for(l, std::chrono::milliseconds(timeoutMs), [&] { return m_count >= n; });
    }

private:
    std::mutex m_m;
    std::condition_variable m_cv;
    int m_count = 0;
};

class RemoteClientTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The far side answers every full-state request with state 7 at the
        // current sequence and every change request with the next empty set.
        m_peer.Serve(kState, [this](const Bytes&) { return PresentReply(MakeState(7, m_sequence.load()).Get()); });
        m_peer.Serve(kChanges, [this](const Bytes&) {
            if (m_still && !m_changeNext.exchange(false)) {
                // The set the state holds already: nothing new.
                return PresentReply(MakeSet(7, m_sequence.load(), -1).Get());
            }
            const uint64_t seq = ++m_sequence;
            return PresentReply(MakeSet(7, seq, m_still ? 0x22 : -1).Get());
        });
        ASSERT_TRUE(m_link.StartAndConnect());
    }

    SmartPtr<CSimpleRemoteClient> Initialised(int count) {
        SmartPtr<CSimpleRemoteClient> r = new CSimpleRemoteClient(count);
        EXPECT_EQ(r->Initialize(m_link.client.Get()), 1);
        return r;
    }

    hvtest::LinkedChannels m_link;
    ScriptedPeer m_peer{m_link.server.Get()};
    std::atomic<uint64_t> m_sequence{0};
    // Whether every change request is answered with the set the state holds
    // already (the picture stands still), but for the next one after
    // m_changeNext is set, which carries a change.
    std::atomic<bool> m_still{false};
    std::atomic<bool> m_changeNext{false};
};

TEST(RemoteClient, TaskCounts) {
    struct Case {
        int asked, made;
    } cases[] = {{0, 1}, {-1, 1}, {1, 1}, {12, 12}};
    for (const Case& k : cases) {
        SmartPtr<CSimpleRemoteClient> r = new CSimpleRemoteClient(k.asked);
        EXPECT_EQ(r->pollingTasks->get_Count(), k.made) << k.asked;
        EXPECT_EQ(r->IsPolling(), 0);
    }
}

TEST(RemoteClient, BeforeInitialize) {
    SmartPtr<CSimpleRemoteClient> r = new CSimpleRemoteClient(3);
    EXPECT_EQ(r->IsConnected(), 0);
    EXPECT_EQ(r->GetChannelName(), Base::String(u"Unknown Channel"));
    EXPECT_EQ(r->GetChannelStatistics().BytesSent, 0u);
    EXPECT_EQ(r->GetStatistics().FramesDropped, 0u);
    EXPECT_FALSE(r->GetDisplayState());
    EXPECT_FALSE(r->GetWindowClient());
    EXPECT_FALSE(r->GetAudioClient());
    // Nothing polls: stopping answers 1 at once, and so does Close.
    EXPECT_EQ(r->StopPollingForChanges(), 1);
    EXPECT_EQ(r->Close(), 1);
    EXPECT_EQ(disptest::ThrownMessage<Base::ArgumentNullException>([&] { r->Initialize(nullptr); }), "Argument channel is NULL");
    EXPECT_EQ(disptest::ThrownMessage<Base::ArgumentNullException>([&] { r->StartPollingForChanges(nullptr); }),
              "Argument callback is NULL");
}

TEST_F(RemoteClientTest, InitializeMakesTheClients) {
    SmartPtr<CSimpleRemoteClient> r = Initialised(3);
    EXPECT_EQ(r->IsConnected(), 1);
    EXPECT_EQ(r->GetChannelName(), Base::String(u"Pair Channel"));
    SmartPtr<CWindowClient> w = r->GetWindowClient();
    ASSERT_TRUE(w);
    EXPECT_EQ(w->GetColorDepth(), 24u);
    auto* parallel = dynamic_cast<CWindowClientParallel*>(w.Get());
    ASSERT_NE(parallel, nullptr);
    EXPECT_EQ(parallel->GetMaxStoredChangeSets(), CRemoteDisplayGlobalConfig::GetInstance()->MaxStoredChangeSets.load());
    ASSERT_TRUE(r->GetAudioClient());
    EXPECT_EQ(r->GetAudioClient()->GetReceiveTask()->IsRunning(), 0);
    // Connected: a refresh fetches the state and hands out a copy.
    SmartPtr<CDisplayState> s = r->RefreshAndGetDisplayState();
    ASSERT_TRUE(s);
    EXPECT_EQ(s->get_StateId(), 7u);
    EXPECT_TRUE(r->GetDisplayState());
}

TEST_F(RemoteClientTest, PollingReportsChangesUntilStopped) {
    SmartPtr<CSimpleRemoteClient> r = Initialised(4);
    SmartPtr<CCountingCallback> first = new CCountingCallback();
    ASSERT_EQ(r->StartPollingForChanges(first), 1);
    EXPECT_EQ(r->IsPolling(), 1);
    ASSERT_TRUE(first->WaitFor(1));  // the full state counts as a change
    ASSERT_TRUE(m_peer.WaitForCount(kChanges, 20));
    // A second start changes nothing.
    SmartPtr<CCountingCallback> other = new CCountingCallback();
    EXPECT_EQ(r->StartPollingForChanges(other), 0);
    for (int i = 0; i < r->pollingTasks->get_Count(); ++i)
        EXPECT_EQ(r->pollingTasks->get_Item(i)->callback.Get(), first.Get());
    EXPECT_EQ(r->StopPollingForChanges(), 1);
    EXPECT_EQ(r->IsPolling(), 0);
    // Stop then start: every task reports to the new callback.
    SmartPtr<CCountingCallback> second = new CCountingCallback();
    ASSERT_EQ(r->StartPollingForChanges(second), 1);
    for (int i = 0; i < r->pollingTasks->get_Count(); ++i)
        EXPECT_EQ(r->pollingTasks->get_Item(i)->callback.Get(), second.Get());
    ASSERT_TRUE(m_peer.WaitForCount(kChanges, m_peer.Count(kChanges) + 10));
    const int firstCount = first->Count();
    EXPECT_EQ(r->Close(), 1);
    EXPECT_EQ(r->IsPolling(), 0);
    EXPECT_EQ(first->Count(), firstCount);
    EXPECT_EQ(r->IsConnected(), 0);
}

// The far side answers at once that nothing changed (as the sharing side does
// after its frame wait, only sooner): once the picture has stood still a
// while, the application's twelve threads take turns, so that the requests
// come no faster than one a turn; a change still reaches the callback.
TEST_F(RemoteClientTest, AStillPictureIsAskedForInTurnsAndAChangeStillArrives) {
    hvtest::Watchdog watchdog;
    m_still = true;
    SmartPtr<CSimpleRemoteClient> r = Initialised(12);
    SmartPtr<CCountingCallback> cb = new CCountingCallback();
    ASSERT_EQ(r->StartPollingForChanges(cb), 1);
    ASSERT_TRUE(cb->WaitFor(1));  // the full state
    while (!r->IsQuiet()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const int from = m_peer.Count(kChanges);
    const auto start = std::chrono::steady_clock::now();
    constexpr int kAsked = 40;
    ASSERT_TRUE(m_peer.WaitForCount(kChanges, from + kAsked));
    // Up to one request of each thread was under way already; the others
    // waited for their turns.
    const int turns = kAsked - r->pollingTasks->get_Count() - 1;
    EXPECT_GE(std::chrono::steady_clock::now() - start,
              std::chrono::milliseconds(CRemoteClientBase::QuietTurnMs) * turns);
    const int reported = cb->Count();
    m_changeNext = true;
    ASSERT_TRUE(cb->WaitFor(reported + 1));
    EXPECT_EQ(r->Close(), 1);
}

TEST_F(RemoteClientTest, TruncatedReplyIsReportedAndPollingGoesOn) {
    SmartPtr<CSimpleRemoteClient> r = Initialised(1);
    // present 1, then half a state header.
    m_peer.ScriptBytes(kState, Bytes{1, 0, 0, 0, 7, 0, 0, 0});
    SmartPtr<CCountingCallback> cb = new CCountingCallback();
    ASSERT_EQ(r->StartPollingForChanges(cb), 1);
    ASSERT_TRUE(cb->WaitFor(2));  // the failure, then the full state
    ASSERT_TRUE(m_peer.WaitForCount(kChanges, 3));
    EXPECT_EQ(m_peer.Count(kState), 2);
    EXPECT_EQ(r->IsPolling(), 1);
    EXPECT_EQ(r->StopPollingForChanges(), 1);
}

TEST_F(RemoteClientTest, FailedPollsAreReportedAndRetried) {
    SmartPtr<CSimpleRemoteClient> r = Initialised(1);
    for (int i = 0; i < 3; ++i) m_peer.ScriptBytes(kState, AbsentReply());
    SmartPtr<CCountingCallback> cb = new CCountingCallback();
    ASSERT_EQ(r->StartPollingForChanges(cb), 1);
    ASSERT_TRUE(cb->WaitFor(4));  // three failures, then the state
    EXPECT_GE(m_peer.Count(kState), 4);
    EXPECT_EQ(r->Close(), 1);
}

TEST_F(RemoteClientTest, ReleasedClientStopsItsThreads) {
    SmartPtr<CSimpleRemoteClient> r = Initialised(3);
    SmartPtr<CCountingCallback> cb = new CCountingCallback();
    ASSERT_EQ(r->StartPollingForChanges(cb), 1);
    ASSERT_TRUE(cb->WaitFor(1));
    SmartPtr<PollingTaskList> tasks = r->pollingTasks;
    r = nullptr;  // no Close
    for (int i = 0; i < tasks->get_Count(); ++i) EXPECT_EQ(tasks->get_Item(i)->IsRunning(), 0);
}

TEST_F(RemoteClientTest, NotConnectedGivesNoState) {
    SmartPtr<CSimpleRemoteClient> r = Initialised(1);
    ASSERT_TRUE(r->RefreshAndGetDisplayState());
    m_link.client->Stop();
    EXPECT_EQ(r->IsConnected(), 0);
    EXPECT_FALSE(r->GetDisplayState());
    EXPECT_FALSE(r->RefreshAndGetDisplayState());
    EXPECT_EQ(m_peer.Count(kState), 1);
}

}  // namespace
