// CCommunicationChannelSettings: getters and setters, and Apply in table
// order on a channel that records every setter call.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "Base/Exception.h"
#include "TransportsEx/Engine/CommunicationChannelSettings.h"

using namespace Transports;

namespace {

// A channel that only records the setters called on it ("name=value").
class RecordingChannel : public CCommunicationChannel {
public:
    RecordingChannel() : CCommunicationChannel(new CChannelStatusCallback()) {}

    int Start() override { return 0; }
    int Stop() override { return 0; }
    ChannelStatus GetStatus() override { return ChannelStatusNoPeer; }
    ChannelStatistics GetStatistics() override { return ChannelStatistics{}; }
    int SendRPC(const char16_t*, CCallbackParams&, Win32::DWORD) override { return 0; }
    void RegisterRPC(const char16_t*, Base::SmartPtr<CChannelCallback>) override {}
    int UnregisterRPC(const char16_t*) override { return 0; }
    int GetQueuedRpcCount() override { return 0; }
    int SendResponse(Base::SmartPtr<CRpcRequest>) override { return 0; }

#define HV_RECORDED(Name, Type)                                                             \
    Type get_##Name() override { return m_##Name; }                                         \
    void set_##Name(Type value) override {                                                  \
        m_##Name = value;                                                                   \
        calls.push_back(std::string(#Name) + "=" + std::to_string(static_cast<int>(value))); \
    }                                                                                       \
    Type m_##Name{};
    HV_RECORDED(PingIntervalIdle, int)
    HV_RECORDED(PingIntervalConnected, int)
    HV_RECORDED(MaxRoundTripTime, int)
    HV_RECORDED(PeerTimeout, int)
    HV_RECORDED(Queue0ThreadCount, int)
    HV_RECORDED(Queue1ThreadCount, int)
    HV_RECORDED(CompressionEnabled, int)
    HV_RECORDED(CompressionType, CompressionType)
    HV_RECORDED(CompressionLevel, int)
    HV_RECORDED(Option10, int)
    HV_RECORDED(AutoReconnect, int)
#undef HV_RECORDED

    std::vector<std::string> calls;
};

using Strings = std::vector<std::string>;

}  // namespace

TEST(ChannelSettingsTest, NewRecordReadsZeroAndAppliesNothing) {
    Base::SmartPtr<CCommunicationChannelSettings> s = new CCommunicationChannelSettings();
    EXPECT_EQ(s->get_PingIntervalIdle(), 0);
    EXPECT_EQ(s->get_PeerTimeout(), 0);  // not the channel default 120000
    EXPECT_EQ(s->get_CompressionType(), CompressionType::None);
    EXPECT_EQ(s->get_AutoReconnect(), 0);
    Base::SmartPtr<RecordingChannel> ch = new RecordingChannel();
    s->Apply(ch.Get());
    EXPECT_TRUE(ch->calls.empty());
}

TEST(ChannelSettingsTest, OneSetValueIsAppliedAlone) {
    Base::SmartPtr<CCommunicationChannelSettings> s = new CCommunicationChannelSettings();
    s->set_PeerTimeout(45000);
    EXPECT_EQ(s->get_PeerTimeout(), 45000);
    Base::SmartPtr<RecordingChannel> ch = new RecordingChannel();
    s->Apply(ch.Get());
    EXPECT_EQ(ch->calls, Strings({"PeerTimeout=45000"}));
    EXPECT_EQ(ch->m_PeerTimeout, 45000);
}

TEST(ChannelSettingsTest, ZeroIsASetValueAndTheLastWriteWins) {
    Base::SmartPtr<CCommunicationChannelSettings> s = new CCommunicationChannelSettings();
    s->set_CompressionEnabled(0);
    s->set_AutoReconnect(1);
    s->set_AutoReconnect(0);
    Base::SmartPtr<RecordingChannel> ch = new RecordingChannel();
    ch->m_CompressionEnabled = 1;
    ch->m_AutoReconnect = 1;
    s->Apply(ch.Get());
    EXPECT_EQ(ch->calls, Strings({"CompressionEnabled=0", "AutoReconnect=0"}));
    EXPECT_EQ(ch->m_CompressionEnabled, 0);
}

TEST(ChannelSettingsTest, EverySettingIsAppliedInTableOrderWhateverTheOrderItWasSetIn) {
    Base::SmartPtr<CCommunicationChannelSettings> s = new CCommunicationChannelSettings();
    // Set in reverse order, with distinct values.
    s->set_AutoReconnect(11);
    s->set_Option10(10);
    s->set_CompressionLevel(9);
    s->set_CompressionType(static_cast<CompressionType>(200));
    s->set_CompressionEnabled(7);
    s->set_Queue1ThreadCount(6);
    s->set_Queue0ThreadCount(5);
    s->set_PeerTimeout(4);
    s->set_MaxRoundTripTime(3);
    s->set_PingIntervalConnected(2);
    s->set_PingIntervalIdle(1);
    EXPECT_EQ(s->get_PingIntervalIdle(), 1);
    EXPECT_EQ(s->get_PingIntervalConnected(), 2);
    EXPECT_EQ(s->get_MaxRoundTripTime(), 3);
    EXPECT_EQ(s->get_Queue0ThreadCount(), 5);
    EXPECT_EQ(s->get_Queue1ThreadCount(), 6);
    EXPECT_EQ(s->get_CompressionEnabled(), 7);
    EXPECT_EQ(s->get_CompressionType(), static_cast<CompressionType>(200));
    EXPECT_EQ(s->get_CompressionLevel(), 9);
    EXPECT_EQ(s->get_Option10(), 10);
    EXPECT_EQ(s->get_AutoReconnect(), 11);

    Base::SmartPtr<RecordingChannel> ch = new RecordingChannel();
    s->Apply(ch.Get());
    EXPECT_EQ(ch->calls, Strings({"PingIntervalIdle=1", "PingIntervalConnected=2", "MaxRoundTripTime=3",
                                  "PeerTimeout=4", "Queue0ThreadCount=5", "Queue1ThreadCount=6",
                                  "CompressionEnabled=7", "CompressionType=200", "CompressionLevel=9",
                                  "Option10=10", "AutoReconnect=11"}));
    // Applying again sets the same values again; the record keeps them.
    s->Apply(ch.Get());
    EXPECT_EQ(ch->calls.size(), 22u);
}

TEST(ChannelSettingsTest, ApplyReadsThroughTheRecordsOwnGetters) {
    class Doubling : public CCommunicationChannelSettings {
    public:
        int get_PeerTimeout() override { return 2 * CCommunicationChannelSettings::get_PeerTimeout(); }
    };
    Base::SmartPtr<Doubling> s = new Doubling();
    s->set_PeerTimeout(100);
    Base::SmartPtr<RecordingChannel> ch = new RecordingChannel();
    s->Apply(ch.Get());
    EXPECT_EQ(ch->calls, Strings({"PeerTimeout=200"}));
}

TEST(ChannelSettingsTest, NullChannelThrows) {
    Base::SmartPtr<CCommunicationChannelSettings> s = new CCommunicationChannelSettings();
    s->set_PeerTimeout(1);
    std::string message;
    try {
        s->Apply(nullptr);
    } catch (Base::ArgumentNullException* e) {
        message = e->get_Message().ToUtf8String();
        delete e;
    }
    EXPECT_EQ(message, "Argument channel is NULL");
}

TEST(ChannelSettingsTest, AnApplyThatSeesAFlagSeesItsValue) {
    // One thread sets values while another applies: whenever a setter call
    // reaches the channel, it carries the value written before the flag.
    for (int round = 0; round < 200; ++round) {
        Base::SmartPtr<CCommunicationChannelSettings> s = new CCommunicationChannelSettings();
        Base::SmartPtr<RecordingChannel> ch = new RecordingChannel();
        std::atomic<bool> go{false};
        std::thread setter([&] {
            while (!go.load()) {
            }
            s->set_PeerTimeout(777);
            s->set_AutoReconnect(5);
        });
        go.store(true);
        s->Apply(ch.Get());
        setter.join();
        for (const std::string& c : ch->calls) EXPECT_TRUE(c == "PeerTimeout=777" || c == "AutoReconnect=5") << c;
    }
}
