// The channel interface and the parts of the engine that need no peer:
// argument rules, names, settings, lifecycle without a connection.
#include <gtest/gtest.h>

#include "Base/tests/ThrowCheck.h"
#include "EngineTestSupport.h"
#include "TransportsEx/Engine/CommunicationChannel.h"

namespace {

using Base::ArgumentNullException;
using Base::SmartPtr;
using basetest::Throws;
using enginetest::ArrayOf;
using enginetest::CPairChannel;
using transporttest::Bytes;
using namespace Transports;

// A channel class that does not name itself.
class CUnnamedChannel : public virtual CBaseChannel {
public:
    explicit CUnnamedChannel(SmartPtr<CBaseDevice> device) : CBaseChannel(DefaultStatusCallback, nullptr) {
        m_Device = device;
    }
};

// A channel that also takes part in secret-based discovery.
class CAuthenticatedChannel : public virtual CBaseChannel, public virtual IAuthenticatedChannel {
public:
    CAuthenticatedChannel() : CBaseChannel(DefaultStatusCallback, nullptr) {}
    int SetExpectedRemoteSecret(Base::String) override { return 1; }
    Base::String GetExpectedRemoteSecret() override { return Base::String(); }
    int SetLocalSecret(Base::String) override { return 1; }
    Base::String GetLocalSecret() override { return Base::String(); }
};

struct Lone {
    Lone() {
        CSocketPairDevice::CreatePair(&a, &b);
        channel = new CPairChannel(DefaultStatusCallback, a.Get());
    }
    SmartPtr<CSocketPairDevice> a, b;
    SmartPtr<CPairChannel> channel;
};

TEST(ChannelInterfaceTest, ArgumentErrors) {
    Lone lone;
    CBaseChannel* ch = lone.channel.Get();
    SmartPtr<Base::ByteArray> out;
    EXPECT_TRUE(Throws<ArgumentNullException>([&] { ch->MakeRemoteCall(nullptr, ArrayOf({1}), out, 0); },
                                              u"Argument FunctionName is NULL"));
    EXPECT_TRUE(Throws<ArgumentNullException>([&] { ch->MakeRemoteCall(u"X", nullptr, out, 0); },
                                              u"Argument InputBuffer is NULL"));
    CCallbackParams params(ArrayOf({1}), ArrayOf({}));
    EXPECT_TRUE(Throws<ArgumentNullException>([&] { ch->SendRPC(nullptr, params, 0); },
                                              u"Argument CallbackName is NULL"));
    EXPECT_TRUE(Throws<ArgumentNullException>([&] { ch->RegisterRPC(nullptr, new enginetest::CEcho()); },
                                              u"Argument CallbackName is NULL or empty"));
    EXPECT_TRUE(Throws<ArgumentNullException>([&] { ch->RegisterRPC(u"", new enginetest::CEcho()); },
                                              u"Argument CallbackName is NULL or empty"));
    EXPECT_TRUE(Throws<ArgumentNullException>([&] { ch->RegisterRPC(u"X", nullptr); }, u"Argument Callback is NULL"));
    EXPECT_TRUE(Throws<ArgumentNullException>([&] { ch->UnregisterRPC(u""); },
                                              u"Argument CallbackName is NULL or empty"));
    EXPECT_TRUE(Throws<ArgumentNullException>([&] { ch->SendResponse(nullptr); }, u"Argument Request is NULL"));
    EXPECT_TRUE(Throws<ArgumentNullException>([&] { ch->set_CallDispatcher(nullptr); }, u"Argument val is NULL"));
    EXPECT_TRUE(Throws<ArgumentNullException>([&] { ch->set_StatusCallback(nullptr); },
                                              u"Argument StatusCallback is NULL"));
    EXPECT_TRUE(Throws<ArgumentNullException>(
        [&] { SmartPtr<CPairChannel> c = new CPairChannel(nullptr, lone.a.Get()); },
        u"Argument StatusCallback is NULL"));
    EXPECT_TRUE(Throws<ArgumentNullException>([&] { CCallbackParams p(nullptr, ArrayOf({})); },
                                              u"Argument inputBuffer is NULL"));
    EXPECT_TRUE(Throws<ArgumentNullException>([&] { CCallbackParams p(ArrayOf({}), nullptr); },
                                              u"Argument outputBuffer is NULL"));
}

TEST(ChannelInterfaceTest, InputLengthLimit) {
    Lone lone;
    // Exactly the largest block is accepted (the channel has no peer: 0).
    CCallbackParams largest(new Base::ByteArray(static_cast<uint64_t>(MAX_PAYLOAD_SIZE)), ArrayOf({}));
    EXPECT_EQ(lone.channel->SendRPC(u"Big", largest, 1000), 0);
    largest.m_Input = nullptr;
    CCallbackParams tooLong(new Base::ByteArray(static_cast<uint64_t>(MAX_PAYLOAD_SIZE) + 1), ArrayOf({}));
    EXPECT_TRUE(Throws<Base::InvalidArgumentException>([&] { lone.channel->SendRPC(u"Big", tooLong, 1000); },
                                                       u"Input Buffer is too long (> MAX_PAYLOAD_SIZE)"));
}

TEST(ChannelInterfaceTest, NamesAndKinds) {
    Lone lone;
    SmartPtr<CUnnamedChannel> unnamed = new CUnnamedChannel(lone.a.Get());
    EXPECT_EQ(unnamed->GetName(), u"Unknown Channel");
    EXPECT_EQ(lone.channel->GetName(), u"Pair Channel");
    EXPECT_EQ(unnamed->IsAuthenticatedChannel(), 0);
    SmartPtr<CAuthenticatedChannel> authenticated = new CAuthenticatedChannel();
    EXPECT_EQ(authenticated->IsAuthenticatedChannel(), 1);
    EXPECT_EQ(lone.channel->GetStatus(), ChannelStatusNoPeer);
    EXPECT_EQ(lone.channel->IsConnected(), 0);
    ASSERT_TRUE(DefaultStatusCallback);
    DefaultStatusCallback->Invoke(ChannelStatusPeerConnected, lone.channel.Get());  // does nothing
}

TEST(ChannelInterfaceTest, SettingsDefaultsAndPlainStorage) {
    Lone lone;
    CBaseChannel* ch = lone.channel.Get();
    struct Setting {
        const char* name;
        int (CBaseChannel::*get)();
        void (CBaseChannel::*set)(int);
        int defaultValue;
    };
    const Setting settings[] = {
        {"PingIntervalIdle", &CBaseChannel::get_PingIntervalIdle, &CBaseChannel::set_PingIntervalIdle, 500},
        {"PingIntervalConnected", &CBaseChannel::get_PingIntervalConnected, &CBaseChannel::set_PingIntervalConnected,
         3000},
        {"MaxRoundTripTime", &CBaseChannel::get_MaxRoundTripTime, &CBaseChannel::set_MaxRoundTripTime, 2000},
        {"PeerTimeout", &CBaseChannel::get_PeerTimeout, &CBaseChannel::set_PeerTimeout, 120000},
        {"Queue0ThreadCount", &CBaseChannel::get_Queue0ThreadCount, &CBaseChannel::set_Queue0ThreadCount, 16},
        {"Queue1ThreadCount", &CBaseChannel::get_Queue1ThreadCount, &CBaseChannel::set_Queue1ThreadCount, 1},
        {"CompressionEnabled", &CBaseChannel::get_CompressionEnabled, &CBaseChannel::set_CompressionEnabled, 1},
        {"CompressionLevel", &CBaseChannel::get_CompressionLevel, &CBaseChannel::set_CompressionLevel, 3},
        {"Option10", &CBaseChannel::get_Option10, &CBaseChannel::set_Option10, 1},
        {"AutoReconnect", &CBaseChannel::get_AutoReconnect, &CBaseChannel::set_AutoReconnect, 1},
    };
    for (const Setting& s : settings) {
        SCOPED_TRACE(s.name);
        EXPECT_EQ((ch->*s.get)(), s.defaultValue);
        (ch->*s.set)(-7);  // nothing is checked
        EXPECT_EQ((ch->*s.get)(), -7);
    }
    EXPECT_EQ(static_cast<int>(ch->get_CompressionType()), 3);
    ch->set_CompressionType(static_cast<CompressionType>(200));
    EXPECT_EQ(static_cast<int>(ch->get_CompressionType()), 200);
    const ChannelStatistics zero = ch->GetStatistics();
    EXPECT_EQ(zero.BytesSent + zero.BytesReceived + zero.PacketsSent + zero.PacketsReceived + zero.RpcBytesSent +
                  zero.RpcBytesReceived + zero.CompressionInputBytes + zero.CompressionOutputBytes +
                  zero.DecompressionOutputBytes + zero.DecompressionInputBytes,
              0u);
}

TEST(ChannelInterfaceTest, WithoutPeerCallsReturnAtOnceAndQueueNothing) {
    Lone lone;
    CBaseChannel* ch = lone.channel.Get();
    SmartPtr<Base::ByteArray> out = ArrayOf({42});
    SmartPtr<Base::ByteArray> before = out;
    for (Win32::DWORD timeout : {0u, 1u, 60000u, Win32::INFINITE}) {
        EXPECT_EQ(ch->MakeRemoteCall(u"Echo", ArrayOf({1, 2}), out, timeout), 0);
        EXPECT_EQ(out.Get(), before.Get());
    }
    EXPECT_EQ(ch->GetQueuedRpcCount(), 0);
    EXPECT_EQ(ch->GetStatistics().RpcBytesSent, 0u);
}

TEST(ChannelInterfaceTest, StartAndStopResults) {
    Lone lone;
    CBaseChannel* ch = lone.channel.Get();
    EXPECT_EQ(ch->Stop(), 0);  // never started
    EXPECT_EQ(ch->Start(), 1);
    EXPECT_EQ(ch->Start(), 0);  // runs already
    EXPECT_EQ(ch->get_CallDispatcher()->IsInitialized(), 1);
    EXPECT_EQ(ch->Stop(), 1);
    EXPECT_EQ(ch->get_CallDispatcher()->IsInitialized(), 0);
    EXPECT_EQ(ch->Stop(), 0);
    EXPECT_EQ(ch->GetState(), ChannelState::NotInitialized);
    EXPECT_EQ(ch->Start(), 1);  // a new IO thread on the same device
    EXPECT_TRUE(enginetest::WaitUntil([&] { return ch->GetState() == ChannelState::DeviceReady; }));
    EXPECT_EQ(ch->Stop(), 1);
}

TEST(ChannelInterfaceTest, SharedDispatcherIsCountedPerChannel) {
    SmartPtr<CSocketPairDevice> a, b;
    CSocketPairDevice::CreatePair(&a, &b);
    SmartPtr<CCallDispatcher> shared = new CCallDispatcher();
    SmartPtr<CPairChannel> first = new CPairChannel(DefaultStatusCallback, a.Get(), nullptr, shared);
    SmartPtr<CPairChannel> second = new CPairChannel(DefaultStatusCallback, b.Get());
    second->set_CallDispatcher(shared);
    EXPECT_EQ(second->get_CallDispatcher().Get(), shared.Get());
    first->RegisterRPC(u"Echo", new enginetest::CEcho());
    EXPECT_EQ(second->UnregisterRPC(u"Echo"), 1);  // one table for both
    ASSERT_EQ(first->Start(), 1);
    ASSERT_EQ(second->Start(), 1);
    first->Stop();
    EXPECT_EQ(shared->IsInitialized(), 1);
    second->Stop();
    EXPECT_EQ(shared->IsInitialized(), 0);
}

}  // namespace
