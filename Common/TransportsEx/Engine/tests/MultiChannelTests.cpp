// CMultiChannel: the race between candidates (real channel engines over
// socket pairs, and controllable channels whose reports the test makes), the
// held-back reports on the connection queue, settings and registrations
// carried to the winner, secrets handed to the candidates, and the behaviour
// before a choice.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Base/Exception.h"
#include "EngineTestSupport.h"
#include "TransportsEx/Engine/MultiChannel.h"

using namespace Transports;
using Base::SmartPtr;
using enginetest::ArrayOf;
using enginetest::BytesOf;
using enginetest::CEcho;
using enginetest::CStatusRecorder;
using enginetest::WaitUntil;
using CandidateList = Base::List<SmartPtr<CChannelInfo>>;

namespace {

template <class F>
std::string ThrownMessage(F f) {
    try {
        f();
    } catch (Base::Exception* e) {
        std::string m = e->get_Message().ToUtf8String();
        delete e;
        return m;
    }
    return "(no exception)";
}

// A channel whose status reports the test makes (Report), counting what is
// done to it. Settings start at the engine's defaults.
class CFakeChannel : public virtual CCommunicationChannel {
public:
    explicit CFakeChannel(std::string name) : m_Name(std::move(name)) {}

    // Reports `status` to the current status callback, as a channel's own
    // thread would.
    void Report(int status) { ReportStatusNow(static_cast<ChannelStatus>(status)); }

    int Start() override {
        ++m_Starts;
        m_Running = true;
        if (m_OnStart) m_OnStart(this);
        return m_StartResult;
    }
    int Stop() override {
        ++m_Stops;
        const bool was = m_Running.exchange(false);
        return was ? 1 : 0;
    }
    ChannelStatus GetStatus() override { return static_cast<ChannelStatus>(m_Status.load()); }
    ChannelStatistics GetStatistics() override {
        ChannelStatistics s;
        s.BytesSent = 7;
        return s;
    }
    int SendRPC(const char16_t* name, CCallbackParams& params, Win32::DWORD timeoutMs) override {
        (void)params;
        (void)timeoutMs;
        std::lock_guard<std::mutex> g(m_Lock);
        m_Sent.push_back(Base::String(name).ToUtf8String());
        return 1;
    }
    void RegisterRPC(const char16_t* name, SmartPtr<CChannelCallback> callback) override {
        std::lock_guard<std::mutex> g(m_Lock);
        m_Registered[Base::String(name).ToUtf8String()] = callback;
    }
    int UnregisterRPC(const char16_t* name) override {
        std::lock_guard<std::mutex> g(m_Lock);
        return m_Registered.erase(Base::String(name).ToUtf8String()) ? 1 : 0;
    }
    Base::String GetName() override { return Base::String(m_Name.c_str()); }
    int GetQueuedRpcCount() override { return 3; }
    int SendResponse(SmartPtr<CRpcRequest> request) override {
        (void)request;
        return 1;
    }
    bool Has(const std::string& name) {
        std::lock_guard<std::mutex> g(m_Lock);
        return m_Registered.count(name) != 0;
    }

#define FAKE_SETTING(Type, Name, Default)                 \
    Type m_##Name = Default;                              \
    Type get_##Name() override { return m_##Name; }       \
    void set_##Name(Type value) override { m_##Name = value; }
    FAKE_SETTING(int, PingIntervalIdle, 500)
    FAKE_SETTING(int, PingIntervalConnected, 3000)
    FAKE_SETTING(int, MaxRoundTripTime, 2000)
    FAKE_SETTING(int, PeerTimeout, 120000)
    FAKE_SETTING(int, Queue0ThreadCount, 16)
    FAKE_SETTING(int, Queue1ThreadCount, 1)
    FAKE_SETTING(int, CompressionEnabled, 1)
    FAKE_SETTING(CompressionType, CompressionType, static_cast<CompressionType>(3))
    FAKE_SETTING(int, CompressionLevel, 3)
    FAKE_SETTING(int, Option10, 1)
    FAKE_SETTING(int, AutoReconnect, 1)
#undef FAKE_SETTING

    std::string m_Name;
    std::atomic<int> m_Starts{0};
    std::atomic<int> m_Stops{0};
    std::atomic<bool> m_Running{false};
    std::atomic<int> m_Status{0};
    int m_StartResult = 1;
    std::function<void(CFakeChannel*)> m_OnStart;
    std::mutex m_Lock;
    std::map<std::string, SmartPtr<CChannelCallback>> m_Registered;
    std::vector<std::string> m_Sent;
};

// The same, also holding secrets.
class CFakeAuthChannel : public CFakeChannel, public virtual IAuthenticatedChannel {
public:
    explicit CFakeAuthChannel(std::string name, int accept = 1) : CFakeChannel(std::move(name)), m_Accept(accept) {}
    int SetExpectedRemoteSecret(Base::String s) override {
        m_Expected = s;
        return m_Accept;
    }
    Base::String GetExpectedRemoteSecret() override { return m_Expected; }
    int SetLocalSecret(Base::String s) override {
        m_Local = s;
        return m_Accept;
    }
    Base::String GetLocalSecret() override { return m_Local; }
    int m_Accept;
    Base::String m_Expected;
    Base::String m_Local;
};

struct Race {
    explicit Race(std::vector<SmartPtr<CFakeChannel>> channels, std::vector<Win32::DWORD> delays = {}) {
        owner = new CStatusRecorder();
        SmartPtr<CandidateList> list = new CandidateList();
        for (size_t i = 0; i < channels.size(); ++i)
            list->Add(new CChannelInfo(channels[i].Get(), i < delays.size() ? delays[i] : 0));
        fakes = channels;
        multi = new CMultiChannel(owner.Get(), list);
    }
    bool QueueDrained() {
        auto queue = multi->GetConnectionQueue();
        return WaitUntil([&] { return queue->IsBusy() == 0 && queue->GetQueuedCount() == 0; });
    }
    SmartPtr<CStatusRecorder> owner;
    std::vector<SmartPtr<CFakeChannel>> fakes;
    SmartPtr<CMultiChannel> multi;
};

std::vector<SmartPtr<CFakeChannel>> Fakes(int n) {
    std::vector<SmartPtr<CFakeChannel>> out;
    for (int i = 0; i < n; ++i) out.push_back(new CFakeChannel("candidate " + std::to_string(i)));
    return out;
}

// A channel engine over a socket-pair end, with a name of its own.
class CNamedPairChannel : public virtual CBaseChannel {
public:
    CNamedPairChannel(SmartPtr<CChannelStatusCallback> callback, SmartPtr<CBaseDevice> device, std::u16string name)
        : CBaseChannel(callback, nullptr, nullptr), m_Name(std::move(name)) {
        m_Device = device;
    }
    Base::String GetName() override { return Base::String(m_Name.c_str()); }
    std::u16string m_Name;
};

}  // namespace

TEST(MultiChannelTest, SecondOfThreeRealEnginesWinsAndCarriesCallsBothWays) {
    // Three candidate engines; only the peer of the second one is started.
    SmartPtr<CStatusRecorder> owner = new CStatusRecorder();
    SmartPtr<CandidateList> list = new CandidateList();
    std::vector<SmartPtr<CNamedPairChannel>> near, far;
    std::vector<SmartPtr<CStatusRecorder>> farStatus;
    std::vector<SmartPtr<CSocketPairDevice>> farDevices;
    for (int i = 0; i < 3; ++i) {
        SmartPtr<CSocketPairDevice> a, b;
        CSocketPairDevice::CreatePair(&a, &b);
        farDevices.push_back(b);
        const std::u16string name = u"Engine " + std::u16string(1, static_cast<char16_t>(u'1' + i));
        near.push_back(new CNamedPairChannel(DefaultStatusCallback, a.Get(), name));
        farStatus.push_back(new CStatusRecorder());
        far.push_back(new CNamedPairChannel(farStatus.back().Get(), b.Get(), u"far"));
        far.back()->set_CompressionEnabled(0);
        list->Add(new CChannelInfo(near.back().Get(), 0));
    }
    SmartPtr<CMultiChannel> multi = new CMultiChannel(owner.Get(), list);
    multi->set_CompressionEnabled(0);
    SmartPtr<CEcho> echo = new CEcho();
    multi->RegisterRPC(u"Echo", echo.Get());  // before the choice: every candidate
    ASSERT_EQ(multi->Start(), 1);
    far[1]->RegisterRPC(u"FarEcho", new CEcho());
    ASSERT_EQ(far[1]->Start(), 1);

    ASSERT_TRUE(WaitUntil([&] { return owner->CountOf(1) == 1 && far[1]->GetStatus() == 1; }, 30000));
    EXPECT_EQ(multi->GetActiveChannel().Get(), static_cast<CCommunicationChannel*>(near[1].Get()));
    EXPECT_EQ(multi->GetName().ToUtf8String(), "Engine 2");
    EXPECT_EQ(owner->Channels()[0], static_cast<CCommunicationChannel*>(multi.Get()));
    EXPECT_EQ(multi->GetCandidates()->get_Count(), 0);
    EXPECT_EQ(near[1]->get_CompressionEnabled(), 0);  // remembered setting applied at the choice

    // The registration made before the choice serves the winner's peer, and
    // calls through the multi-channel reach the peer's procedures.
    SmartPtr<Base::ByteArray> reply;
    ASSERT_EQ(far[1]->MakeRemoteCall(u"Echo", ArrayOf({1, 2, 3}), reply, 10000), 1);
    EXPECT_EQ(BytesOf(reply), (enginetest::Bytes{1, 2, 3}));
    ASSERT_EQ(multi->MakeRemoteCall(u"FarEcho", ArrayOf({9}), reply, 10000), 1);
    EXPECT_EQ(BytesOf(reply), (enginetest::Bytes{9}));

    // The losers were stopped: their peers, started now, never connect.
    ASSERT_EQ(far[0]->Start(), 1);
    ASSERT_EQ(far[2]->Start(), 1);
    EXPECT_FALSE(WaitUntil([&] { return far[0]->GetStatus() == 1 || far[2]->GetStatus() == 1; }, 1500));
    EXPECT_EQ(owner->Statuses(), std::vector<int>{1});

    // The winner's link breaks for good: the owner hears 0.
    farDevices[1]->set_ReconnectAllowed(0);
    farDevices[1]->Close();
    ASSERT_TRUE(WaitUntil([&] { return owner->CountOf(0) == 1; }, 30000));
    multi->Stop();
    for (auto& f : far) f->Stop();
}

TEST(MultiChannelTest, SecondOfThreeReportsFirstAndIsTheOnlyOneTheOwnerHears) {
    Race race(Fakes(3));
    ASSERT_EQ(race.multi->Start(), 1);
    for (auto& f : race.fakes) EXPECT_EQ(f->m_Starts.load(), 1);

    race.fakes[1]->Report(1);
    EXPECT_EQ(race.multi->GetActiveChannel().Get(), static_cast<CCommunicationChannel*>(race.fakes[1].Get()));
    EXPECT_EQ(race.owner->Statuses(), std::vector<int>{1});
    EXPECT_EQ(race.owner->Channels()[0], static_cast<CCommunicationChannel*>(race.multi.Get()));
    EXPECT_EQ(race.multi->GetName().ToUtf8String(), "candidate 1");
    EXPECT_EQ(race.fakes[0]->m_Stops.load(), 1);
    EXPECT_EQ(race.fakes[2]->m_Stops.load(), 1);
    EXPECT_EQ(race.fakes[1]->m_Stops.load(), 0);

    // Reports of losers are ignored; the winner's own are passed on.
    race.fakes[0]->Report(1);
    race.fakes[2]->Report(0);
    EXPECT_EQ(race.owner->Statuses(), std::vector<int>{1});
    race.fakes[1]->Report(0);
    race.fakes[1]->Report(1);
    EXPECT_EQ(race.owner->Statuses(), (std::vector<int>{1, 0, 1}));
    EXPECT_EQ(race.multi->GetActiveChannel().Get(), static_cast<CCommunicationChannel*>(race.fakes[1].Get()));
}

TEST(MultiChannelTest, HeldBackCandidateLosesToOneWithoutDelay) {
    Race race(Fakes(2), {200, 0});
    ASSERT_EQ(race.multi->Start(), 1);
    race.fakes[0]->Report(1);  // held back for 200 ms
    EXPECT_FALSE(race.multi->GetActiveChannel());
    race.fakes[1]->Report(1);  // acted on at once
    EXPECT_EQ(race.multi->GetActiveChannel().Get(), static_cast<CCommunicationChannel*>(race.fakes[1].Get()));
    ASSERT_TRUE(race.QueueDrained());
    // The held-back report found a channel chosen and did nothing.
    EXPECT_EQ(race.multi->GetActiveChannel().Get(), static_cast<CCommunicationChannel*>(race.fakes[1].Get()));
    EXPECT_EQ(race.owner->Statuses(), std::vector<int>{1});
    EXPECT_EQ(race.fakes[0]->m_Stops.load(), 1);
}

TEST(MultiChannelTest, HeldBackReportWinsWhenAloneAndStopReleasesItsWait) {
    {
        Race race(Fakes(2), {150, 150});
        ASSERT_EQ(race.multi->Start(), 1);
        race.fakes[1]->Report(1);
        ASSERT_TRUE(race.QueueDrained());
        EXPECT_EQ(race.multi->GetActiveChannel().Get(), static_cast<CCommunicationChannel*>(race.fakes[1].Get()));
        EXPECT_EQ(race.owner->Statuses(), std::vector<int>{1});
    }
    {
        // A delay far longer than the test: Stop's cancellation ends the wait,
        // and the report is still delivered before the queue stops.
        Race race(Fakes(1), {600000});
        ASSERT_EQ(race.multi->Start(), 1);
        race.fakes[0]->Report(1);
        ASSERT_TRUE(WaitUntil([&] { return race.multi->GetConnectionQueue()->GetQueuedCount() == 0; }));
        race.multi->Stop();
        EXPECT_EQ(race.multi->GetActiveChannel().Get(), static_cast<CCommunicationChannel*>(race.fakes[0].Get()));
        EXPECT_EQ(race.owner->Statuses(), std::vector<int>{1});
    }
    {
        // Reports still queued when Stop runs are dropped.
        Race race(Fakes(2), {600000, 600000});
        ASSERT_EQ(race.multi->Start(), 1);
        race.fakes[0]->Report(1);
        race.fakes[1]->Report(1);  // behind the first: dropped by Stop
        ASSERT_TRUE(WaitUntil([&] { return race.multi->GetConnectionQueue()->GetQueuedCount() == 1; }));
        race.multi->Stop();
        EXPECT_EQ(race.multi->GetActiveChannel().Get(), static_cast<CCommunicationChannel*>(race.fakes[0].Get()));
        EXPECT_EQ(race.owner->Statuses(), std::vector<int>{1});
    }
}

TEST(MultiChannelTest, SettingsBeforeTheChoiceAreRememberedAndReachTheWinner) {
    Race race(Fakes(2));
    race.multi->set_PeerTimeout(45000);
    EXPECT_EQ(race.multi->get_PeerTimeout(), 45000);
    EXPECT_EQ(race.multi->get_PingIntervalIdle(), 0);  // never written
    EXPECT_EQ(race.fakes[0]->m_PeerTimeout, 120000);   // nothing written to candidates yet
    race.multi->Start();
    race.fakes[0]->Report(1);
    EXPECT_EQ(race.fakes[0]->m_PeerTimeout, 45000);
    EXPECT_EQ(race.fakes[0]->m_PingIntervalIdle, 500);
    EXPECT_EQ(race.fakes[0]->m_MaxRoundTripTime, 2000);
    EXPECT_EQ(race.fakes[1]->m_PeerTimeout, 120000);  // the loser is left alone
    // After the choice: getters read the winner, setters write both.
    EXPECT_EQ(race.multi->get_PingIntervalIdle(), 500);
    race.multi->set_CompressionType(static_cast<CompressionType>(7));
    EXPECT_EQ(race.fakes[0]->m_CompressionType, static_cast<CompressionType>(7));
    EXPECT_EQ(race.multi->get_CompressionType(), static_cast<CompressionType>(7));
}

TEST(MultiChannelTest, RegistrationsBeforeTheChoiceReachEveryCandidateAfterItOnlyTheWinner) {
    Race race(Fakes(3));
    race.multi->RegisterRPC(u"Before", new CEcho());
    for (auto& f : race.fakes) EXPECT_TRUE(f->Has("Before"));
    EXPECT_EQ(race.multi->UnregisterRPC(u"Missing"), 0);
    race.multi->Start();
    race.fakes[2]->Report(1);
    race.multi->RegisterRPC(u"After", new CEcho());
    EXPECT_TRUE(race.fakes[2]->Has("After"));
    EXPECT_FALSE(race.fakes[0]->Has("After"));
    EXPECT_FALSE(race.fakes[1]->Has("After"));
    EXPECT_EQ(race.multi->UnregisterRPC(u"Before"), 1);
    EXPECT_FALSE(race.fakes[2]->Has("Before"));
    EXPECT_TRUE(race.fakes[0]->Has("Before"));

    struct Case {
        std::function<void()> call;
        const char* message;
    } cases[] = {
        {[&] { race.multi->UnregisterRPC(u""); }, "Argument CallbackName is NULL or empty"},
        {[&] { race.multi->UnregisterRPC(nullptr); }, "Argument CallbackName is NULL or empty"},
        {[&] { race.multi->RegisterRPC(u"", new CEcho()); }, "Argument CallbackName is NULL or empty"},
        {[&] { race.multi->RegisterRPC(u"X", nullptr); }, "Argument Callback is NULL"},
    };
    for (auto& c : cases) EXPECT_EQ(ThrownMessage(c.call), c.message);
}

TEST(MultiChannelTest, BeforeTheChoiceCallsFailSoftly) {
    Race race(Fakes(2));
    race.multi->Start();
    CCallbackParams params(ArrayOf({1}), new Base::ByteArray(static_cast<uint64_t>(0)));
    EXPECT_EQ(race.multi->SendRPC(u"X", params, 100), 0);
    EXPECT_TRUE(race.fakes[0]->m_Sent.empty());
    EXPECT_EQ(race.multi->GetStatus(), 0);
    EXPECT_EQ(race.multi->IsConnected(), 0);
    EXPECT_EQ(race.multi->GetStatistics().BytesSent, 0u);
    EXPECT_EQ(race.multi->GetQueuedRpcCount(), 0);
    EXPECT_EQ(race.multi->SendResponse(nullptr), 0);
    EXPECT_EQ(race.multi->GetName().ToUtf8String(), "Multi Channel");
    EXPECT_EQ(race.multi->IsAuthenticatedChannel(), 0);
    race.fakes[1]->Report(0);  // a disconnect before the choice is ignored
    EXPECT_TRUE(race.owner->Statuses().empty());

    race.fakes[0]->m_Status = 1;
    race.fakes[0]->Report(1);
    EXPECT_EQ(race.multi->SendRPC(u"X", params, 100), 1);
    EXPECT_EQ(race.fakes[0]->m_Sent, std::vector<std::string>{"X"});
    EXPECT_EQ(race.multi->GetStatus(), 1);
    EXPECT_EQ(race.multi->GetStatistics().BytesSent, 7u);
    EXPECT_EQ(race.multi->GetQueuedRpcCount(), 3);
    EXPECT_EQ(race.multi->SendResponse(nullptr), 1);
}

TEST(MultiChannelTest, SecretsGoToEveryAuthenticatedCandidateThenToTheWinner) {
    struct Case {
        std::vector<int> accept;  // -1: a candidate that is not authenticated
        int expected;
    } cases[] = {
        {{1, 1}, 1}, {{1, 0}, 0}, {{-1, -1}, 1}, {{-1, 1}, 1}, {{0, -1}, 0},
    };
    for (const Case& c : cases) {
        std::vector<SmartPtr<CFakeChannel>> channels;
        for (size_t i = 0; i < c.accept.size(); ++i) {
            if (c.accept[i] < 0) channels.push_back(new CFakeChannel("plain"));
            else channels.push_back(new CFakeAuthChannel("auth", c.accept[i]));
        }
        Race race(channels);
        EXPECT_EQ(race.multi->SetLocalSecret(u"00123456"), c.expected);
        EXPECT_EQ(race.multi->SetExpectedRemoteSecret(u"00654321"), c.expected);
        const bool anyAuth = c.accept[0] >= 0 || c.accept[1] >= 0;
        EXPECT_EQ(race.multi->IsAuthenticatedChannel(), anyAuth ? 1 : 0);
        EXPECT_EQ(race.multi->GetLocalSecret().ToUtf8String(), anyAuth ? "00123456" : "");
        EXPECT_EQ(race.multi->GetExpectedRemoteSecret().ToUtf8String(), anyAuth ? "00654321" : "");
        for (auto& ch : channels) {
            auto* auth = dynamic_cast<CFakeAuthChannel*>(ch.Get());
            if (auth) {
                EXPECT_EQ(auth->m_Local.ToUtf8String(), "00123456");
            }
        }
    }
    // After the choice: the winner alone; a plain winner takes none.
    auto plain = Fakes(1)[0];
    SmartPtr<CFakeAuthChannel> auth = new CFakeAuthChannel("auth");
    Race race({plain, auth.Get()});
    race.multi->Start();
    plain->Report(1);
    EXPECT_EQ(race.multi->IsAuthenticatedChannel(), 0);
    EXPECT_EQ(race.multi->SetLocalSecret(u"00123456"), 0);
    EXPECT_TRUE(race.multi->GetLocalSecret().ToUtf8String().empty());
    EXPECT_TRUE(auth->m_Local.ToUtf8String().empty());
}

TEST(MultiChannelTest, StopAndStartAfterTheChoiceStartsNothing) {
    Race race(Fakes(2));
    race.multi->Start();
    race.fakes[0]->Report(1);
    EXPECT_EQ(race.multi->Stop(), 1);  // the active channel was running
    EXPECT_EQ(race.fakes[0]->m_Stops.load(), 1);
    EXPECT_EQ(race.multi->Start(), 0);
    EXPECT_EQ(race.fakes[0]->m_Starts.load(), 1);
    EXPECT_EQ(race.fakes[1]->m_Starts.load(), 1);
    EXPECT_EQ(race.multi->GetActiveChannel().Get(), static_cast<CCommunicationChannel*>(race.fakes[0].Get()));
}

TEST(MultiChannelTest, StopWhileRacingKeepsTheCandidatesAndStartRunsThemAgain) {
    Race race(Fakes(2));
    race.fakes[1]->m_StartResult = 0;
    EXPECT_EQ(race.multi->Start(), 1);  // the OR of 1 and 0
    race.multi->Stop();
    EXPECT_EQ(race.multi->GetCandidates()->get_Count(), 2);
    race.fakes[0]->m_StartResult = 0;
    EXPECT_EQ(race.multi->Start(), 0);
    EXPECT_EQ(race.fakes[0]->m_Starts.load(), 2);
    // A candidate whose Start failed can still win.
    race.fakes[1]->Report(1);
    EXPECT_EQ(race.multi->GetActiveChannel().Get(), static_cast<CCommunicationChannel*>(race.fakes[1].Get()));
}

TEST(MultiChannelTest, EmptyCandidateListNeverConnects) {
    Race race({});
    EXPECT_EQ(race.multi->Start(), 0);
    EXPECT_EQ(race.multi->GetStatus(), 0);
    EXPECT_EQ(race.multi->GetName().ToUtf8String(), "Multi Channel");
    EXPECT_EQ(race.multi->SetLocalSecret(u"00123456"), 1);
    EXPECT_EQ(race.multi->Stop(), 0);
}

TEST(MultiChannelTest, ArgumentChecks) {
    SmartPtr<CandidateList> withNull = new CandidateList();
    withNull->Add(nullptr);
    SmartPtr<CMultiChannel> multi = new CMultiChannel(new CStatusRecorder(), new CandidateList());
    struct Case {
        std::function<void()> call;
        const char* message;
    } cases[] = {
        {[] { SmartPtr<CChannelInfo> i = new CChannelInfo(nullptr, 0); }, "Argument channel is NULL"},
        {[] { SmartPtr<CMultiChannel> m = new CMultiChannel(new CStatusRecorder(), nullptr); },
         "Argument channels is NULL"},
        {[&] { SmartPtr<CMultiChannel> m = new CMultiChannel(new CStatusRecorder(), withNull); },
         "Argument channel is NULL"},
        {[] { SmartPtr<CMultiChannel> m = new CMultiChannel(nullptr, new CandidateList()); },
         "Argument StatusCallback is NULL"},
        {[&] { multi->GetConnectionDelay(nullptr); }, "Argument callback is NULL"},
        {[&] { multi->ChannelConnected(nullptr); }, "Argument callback is NULL"},
        {[&] { multi->ChannelDisconnected(nullptr); }, "Argument callback is NULL"},
        {[&] {
             SmartPtr<CMultiChannel::CConnectionWorkItem> w =
                 new CMultiChannel::CConnectionWorkItem(nullptr, new CMultiChannel::CMultiChannelCallback(nullptr),
                                                        ChannelStatusPeerConnected, 0);
         },
         "Argument multiChannel is NULL"},
        {[&] {
             SmartPtr<CMultiChannel::CConnectionWorkItem> w =
                 new CMultiChannel::CConnectionWorkItem(multi.Get(), nullptr, ChannelStatusPeerConnected, 0);
         },
         "Argument callback is NULL"},
    };
    for (auto& c : cases) EXPECT_EQ(ThrownMessage(c.call), c.message);
}

TEST(MultiChannelTest, SimultaneousReportsChooseExactlyOneWinner) {
    for (int round = 0; round < 20; ++round) {
        Race race(Fakes(8));
        race.multi->Start();
        std::atomic<bool> go{false};
        std::vector<std::thread> threads;
        for (auto& f : race.fakes)
            threads.emplace_back([&go, f] {
                while (!go) std::this_thread::yield();
                f->Report(1);
            });
        go = true;
        for (auto& t : threads) t.join();
        SmartPtr<CCommunicationChannel> active = race.multi->GetActiveChannel();
        ASSERT_TRUE(active);
        EXPECT_EQ(race.owner->Statuses(), std::vector<int>{1});
        for (auto& f : race.fakes)
            EXPECT_EQ(f->m_Stops.load(), f.Get() == dynamic_cast<CFakeChannel*>(active.Get()) ? 0 : 1);
    }
}

TEST(MultiChannelTest, CandidateThatLosesWhileStartRunsIsStoppedAgain) {
    Race race(Fakes(3));
    // The first candidate connects inside its own Start.
    race.fakes[0]->m_OnStart = [](CFakeChannel* self) { self->Report(1); };
    race.multi->Start();
    EXPECT_EQ(race.multi->GetActiveChannel().Get(), static_cast<CCommunicationChannel*>(race.fakes[0].Get()));
    // The others were not started by the loop (the list was taken before the
    // choice) or were stopped right after their Start.
    for (int i = 1; i < 3; ++i) EXPECT_FALSE(race.fakes[i]->m_Running.load()) << i;
    EXPECT_TRUE(race.fakes[0]->m_Running.load());
}

TEST(MultiChannelTest, CandidateOutlivingTheMultiChannelReportsNowhere) {
    SmartPtr<CFakeChannel> survivor = new CFakeChannel("survivor");
    SmartPtr<CStatusRecorder> owner = new CStatusRecorder();
    {
        SmartPtr<CandidateList> list = new CandidateList();
        list->Add(new CChannelInfo(survivor.Get(), 0));
        SmartPtr<CMultiChannel> multi = new CMultiChannel(owner.Get(), list);
        multi->Start();
    }
    survivor->Report(1);
    survivor->Report(0);
    EXPECT_TRUE(owner->Statuses().empty());
}
