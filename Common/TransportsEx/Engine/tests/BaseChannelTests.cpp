// The channel engine: two engines over a socket pair in one process, or one
// engine with the test playing the peer on the other end with raw bytes.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <barrier>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "EngineTestSupport.h"
#include "ScriptedCallback.h"
#include "TransportLog.h"
#include "TransportsEx/Engine/CallDispatcher.h"
#include "TransportsEx/Engine/Packet.h"
#include "WireBytes.h"

namespace {

using Base::SmartPtr;
using enginetest::ArrayOf;
using enginetest::BytesOf;
using enginetest::CPairChannel;
using enginetest::EnginePair;
using enginetest::ReadExact;
using enginetest::WaitUntil;
using enginetest::WriteAll;
using transporttest::Bytes;
using namespace Transports;

// One engine over `a`; the test speaks for the peer on `b`'s descriptor.
// Messages that begin with `prefix`.
size_t CountPrefix(const transporttest::TransportLog& log, const std::string& prefix) {
    size_t n = 0;
    for (const std::string& m : log.Messages()) n += m.rfind(prefix, 0) == 0 ? 1 : 0;
    return n;
}

struct RawPeer {
    RawPeer() {
        CSocketPairDevice::CreatePair(&a, &b);
        status = new enginetest::CStatusRecorder();
        channel = new CPairChannel(status.Get(), a.Get(), &clock);
        channel->set_CompressionEnabled(0);
    }
    ~RawPeer() { channel->Stop(); }
    int fd() { return b->GetDescriptor(); }
    // Reads one 18-byte ping or pong; its type and value.
    bool ReadPingFrame(uint8_t* type, uint32_t* value) {
        uint8_t f[18];
        if (!ReadExact(fd(), f, sizeof f)) return false;
        *type = f[2];
        *value = f[12] | (f[13] << 8) | (f[14] << 16) | (static_cast<uint32_t>(f[15]) << 24);
        return true;
    }
    bool Write(const Bytes& bytes) { return WriteAll(fd(), bytes.data(), bytes.size()); }

    enginetest::CCountingClock clock;
    SmartPtr<CSocketPairDevice> a, b;
    SmartPtr<enginetest::CStatusRecorder> status;
    SmartPtr<CPairChannel> channel;
};

TEST(BaseChannelTest, PeerConnectedAfterOnePingRoundTrip) {
    EnginePair pair;  // frozen clocks: each side pings exactly once
    ASSERT_TRUE(pair.StartAndConnect());
    for (CPairChannel* ch : {pair.a.Get(), pair.b.Get()}) {
        // Its ping and its pong for the peer's ping went out; the peer's ping
        // and the pong for its own came in.
        EXPECT_TRUE(WaitUntil([&] {
            const ChannelStatistics s = ch->GetStatistics();
            return s.PacketsSent == 2 && s.PacketsReceived == 2;
        }));
        const ChannelStatistics s = ch->GetStatistics();
        EXPECT_EQ(s.BytesSent, 36u);
        EXPECT_EQ(s.BytesReceived, 36u);
        EXPECT_EQ(ch->GetState(), ChannelState::PeerConnected);
        EXPECT_EQ(ch->IsConnected(), 1);
    }
    EXPECT_TRUE(WaitUntil([&] { return pair.statusA->Statuses().size() >= 1u; }));
    EXPECT_EQ(pair.statusA->Statuses(), std::vector<int>{1});
    ASSERT_EQ(pair.statusA->Channels().size(), 1u);
    EXPECT_EQ(pair.statusA->Channels()[0], static_cast<CCommunicationChannel*>(pair.a.Get()));
}

TEST(BaseChannelTest, CallsReturnTheSameBytes) {
    EnginePair pair;
    SmartPtr<enginetest::CEcho> echo = new enginetest::CEcho();
    pair.b->RegisterRPC(u"Echo", echo.Get());
    ASSERT_TRUE(pair.StartAndConnect());
    // Sizes around the engine's write and read boundaries.
    const size_t sizes[] = {1, 855, 65535, 65536, 262144 + 7, 1u << 20, (1u << 20) * 3 + 1};
    uint64_t sent = 0;
    for (size_t size : sizes) {
        SCOPED_TRACE(size);
        const Bytes input = transporttest::Pattern(size, static_cast<uint32_t>(size));
        SmartPtr<Base::ByteArray> output;
        ASSERT_EQ(pair.a->MakeRemoteCall(u"Echo", ArrayOf(input), output, 30000), 1);
        EXPECT_EQ(BytesOf(output), input);
        sent += size;
    }
    EXPECT_EQ(pair.a->GetStatistics().RpcBytesSent, sent);
    EXPECT_EQ(pair.a->GetStatistics().RpcBytesReceived, sent);
    EXPECT_EQ(pair.b->GetStatistics().RpcBytesReceived, sent);
    EXPECT_EQ(echo->m_Calls.load(), static_cast<int>(std::size(sizes)));
    // Both directions: the other side calls too.
    pair.a->RegisterRPC(u"Echo", new enginetest::CEcho());
    SmartPtr<Base::ByteArray> output;
    ASSERT_EQ(pair.b->MakeRemoteCall(u"Echo", ArrayOf({1, 2, 3}), output, 30000), 1);
    EXPECT_EQ(BytesOf(output), (Bytes{1, 2, 3}));
}

// A socket-pair end that forwards every operation to the end it wraps; the
// devices below change one of them.
class CForwardingDevice : public CBaseDevice {
public:
    explicit CForwardingDevice(SmartPtr<CSocketPairDevice> inner) : m_Inner(inner) {}
    int Initialize(Win32::DWORD timeoutMs) override { return m_Inner->Initialize(timeoutMs); }
    int CheckConnection() override { return m_Inner->CheckConnection(); }
    void Close() override { m_Inner->Close(); }
    DeviceResult Write(const uint8_t* buffer, uint32_t length, Win32::DWORD* transferred,
                       Os::IoOperation* overlapped) override {
        return m_Inner->Write(buffer, length, transferred, overlapped);
    }
    DeviceResult Read(uint8_t* buffer, uint32_t length, Win32::DWORD* transferred, Os::IoOperation* overlapped) override {
        return m_Inner->Read(buffer, length, transferred, overlapped);
    }
    DeviceResult GetAsyncResult(Os::IoOperation* overlapped, Win32::DWORD* transferred) override {
        return m_Inner->GetAsyncResult(overlapped, transferred);
    }
    void CancelPendingOperations() override { m_Inner->CancelPendingOperations(); }
    bool CancelOperation(Os::IoOperation* overlapped) override { return m_Inner->CancelOperation(overlapped); }
    int GetWaitDescriptor() override { return m_Inner->GetWaitDescriptor(); }
    int DuplicateWaitDescriptor() override { return m_Inner->DuplicateWaitDescriptor(); }
    DeviceResult ReadNow(uint8_t* buffer, uint32_t length, uint32_t* got) override {
        return m_Inner->ReadNow(buffer, length, got);
    }
    DeviceResult WriteNow(const Slice* slices, uint32_t count, uint32_t* written) override {
        return m_Inner->WriteNow(slices, count, written);
    }
    bool HoldsInput() override { return m_Inner->HoldsInput(); }
    bool HoldsOutput() override { return m_Inner->HoldsOutput(); }
    void SetCloseWake(Os::Event* wake) override { m_Inner->SetCloseWake(wake); }
    bool WritesBesideReads() override { return m_Inner->WritesBesideReads(); }

private:
    SmartPtr<CSocketPairDevice> m_Inner;
};

// A socket-pair end that, once armed with a byte count, holds the IO thread
// right after the write that took its bytes to that count (before the
// engine has taken note of the write) until the test opens its gate.
class CHoldingDevice : public CForwardingDevice {
public:
    explicit CHoldingDevice(SmartPtr<CSocketPairDevice> inner) : CForwardingDevice(inner) {}
    void Close() override {
        m_Gate.Set();  // a held IO thread goes on
        CForwardingDevice::Close();
    }
    DeviceResult WriteNow(const Slice* slices, uint32_t count, uint32_t* written) override {
        const DeviceResult r = CForwardingDevice::WriteNow(slices, count, written);
        if (r == DeviceResult::Done && written && m_HoldAt.load() != 0) {
            m_Written += *written;
            if (m_Written >= m_HoldAt.load()) {
                m_HoldAt = 0;
                m_Held.Set();
                Os::WaitForSingle(&m_Gate, 30000);
            }
        }
        return r;
    }

    // Set before the writes to be counted; 0: not armed.
    std::atomic<uint64_t> m_HoldAt{0};
    uint64_t m_Written = 0;  // by the writing thread, since arming
    Os::Event m_Held{Os::EventReset::Manual, false};
    Os::Event m_Gate{Os::EventReset::Manual, false};
};

TEST(BaseChannelTest, ACallsFrameIsCountedOnceWhenItsReplyIsBack) {
    // The caller reads its own reply while the IO thread, which wrote the
    // call's frame, has not yet taken note of the write: once SendRPC has
    // returned the reply, the frame is in BytesSent and PacketsSent all the
    // same, and the IO thread does not count it a second time.
    SmartPtr<CSocketPairDevice> deviceA, deviceB;
    CSocketPairDevice::CreatePair(&deviceA, &deviceB);
    SmartPtr<CHoldingDevice> holding = new CHoldingDevice(deviceA);
    enginetest::CCountingClock clockA, clockB;  // frozen: no pings after the first
    SmartPtr<enginetest::CStatusRecorder> statusA = new enginetest::CStatusRecorder();
    SmartPtr<enginetest::CStatusRecorder> statusB = new enginetest::CStatusRecorder();
    SmartPtr<CPairChannel> a = new CPairChannel(statusA.Get(), holding.Get(), &clockA);
    SmartPtr<CPairChannel> b = new CPairChannel(statusB.Get(), deviceB.Get(), &clockB);
    a->set_CompressionEnabled(0);
    b->set_CompressionEnabled(0);
    b->RegisterRPC(u"Sink", new hvtest::CScriptedCallback([](CCallbackParams& p) {
        p.m_Output = new Base::ByteArray(static_cast<uint64_t>(0));
    }));
    ASSERT_EQ(a->Start(), 1);
    ASSERT_EQ(b->Start(), 1);
    ASSERT_TRUE(WaitUntil([&] { return a->GetStatus() == 1 && b->GetStatus() == 1; }));
    // The first ping and the pong for the peer's ping are out.
    ASSERT_TRUE(WaitUntil([&] { return a->GetStatistics().PacketsSent == 2; }));
    const ChannelStatistics before = a->GetStatistics();

    const Bytes payload = transporttest::Pattern(1u << 20, 5);
    CPacket large;
    large.InitRpcCallPacket(0, u"Sink", ArrayOf(payload));
    CPacket small;
    small.InitRpcCallPacket(0, u"Sink", ArrayOf({1, 2, 3}));

    holding->m_HoldAt = large.GetFrameSize();
    CCallbackParams call(ArrayOf(payload), ArrayOf({}));
    ASSERT_EQ(a->SendRPC(u"Sink", call, 30000), 1);
    ASSERT_EQ(Os::WaitForSingle(&holding->m_Held, 0), Win32::WAIT_OBJECT_0);  // the IO thread wrote it
    ChannelStatistics s = a->GetStatistics();
    EXPECT_EQ(s.BytesSent - before.BytesSent, large.GetFrameSize());
    EXPECT_EQ(s.PacketsSent - before.PacketsSent, 1u);

    // The IO thread goes on; a second call's frame goes out behind its note
    // of the first.
    holding->m_Gate.Set();
    CCallbackParams second(ArrayOf({1, 2, 3}), ArrayOf({}));
    ASSERT_EQ(a->SendRPC(u"Sink", second, 30000), 1);
    s = a->GetStatistics();
    EXPECT_EQ(s.BytesSent - before.BytesSent, uint64_t{large.GetFrameSize()} + small.GetFrameSize());
    EXPECT_EQ(s.PacketsSent - before.PacketsSent, 2u);
    a->Stop();
    b->Stop();
}

TEST(BaseChannelTest, EmptyReplyArrivesButMakeRemoteCallCountsItAsFailure) {
    EnginePair pair;
    pair.b->RegisterRPC(u"Echo", new enginetest::CEcho());
    ASSERT_TRUE(pair.StartAndConnect());
    CCallbackParams params(ArrayOf({}), ArrayOf({7}));
    EXPECT_EQ(pair.a->SendRPC(u"Echo", params, 30000), 1);
    EXPECT_EQ(params.m_Output->get_Length(), 0u);
    SmartPtr<Base::ByteArray> output = ArrayOf({9});
    SmartPtr<Base::ByteArray> before = output;
    EXPECT_EQ(pair.a->MakeRemoteCall(u"Echo", ArrayOf({}), output, 30000), 0);
    EXPECT_EQ(output.Get(), before.Get());
}

TEST(BaseChannelTest, UnregisteredNameReturnsZeroAfterItsTimeout) {
    transporttest::TransportLog log;
    EnginePair pair;
    ASSERT_TRUE(pair.StartAndConnect());
    CCallbackParams params(ArrayOf({1}), ArrayOf({5, 5}));
    SmartPtr<Base::ByteArray> original = params.m_Output;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(pair.a->SendRPC(u"NoSuchProcedure", params, 200), 0);
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_GE(waited, std::chrono::milliseconds(200));
    EXPECT_EQ(params.m_Output.Get(), original.Get());
    EXPECT_EQ(BytesOf(params.m_Output), (Bytes{5, 5}));
    EXPECT_TRUE(WaitUntil([&] { return log.Count("Unregistered Callback called: 'NoSuchProcedure'") == 1; }));
}

TEST(BaseChannelTest, TimeoutZeroSendsWithoutWaiting) {
    EnginePair pair;
    SmartPtr<enginetest::CNoReply> oneWay = new enginetest::CNoReply();
    pair.b->RegisterRPC(u"Notify", oneWay.Get());
    ASSERT_TRUE(pair.StartAndConnect());
    SmartPtr<Base::ByteArray> output;
    EXPECT_EQ(pair.a->MakeRemoteCall(u"Notify", ArrayOf({1}), output, 0), 0);
    EXPECT_EQ(Os::WaitForSingle(&oneWay->m_Ran, 10000), Win32::WAIT_OBJECT_0);
    EXPECT_FALSE(output);
}

// Small calls may be written by their callers' own threads while nothing
// else waits to be written. Callers on several threads send more than the
// socket takes while the peer does not read: what a caller could not write
// whole is finished by the IO thread, the rest queues behind it, and the
// peer then reads every frame whole, each caller's in its order.
TEST(BaseChannelTest, CallsFromSeveralThreadsKeepTheirOrderWhenTheSocketFills) {
    RawPeer peer;
    ASSERT_EQ(peer.channel->Start(), 1);
    uint8_t type = 0;
    uint32_t value = 0;
    ASSERT_TRUE(peer.ReadPingFrame(&type, &value));
    ASSERT_TRUE(peer.Write(transporttest::PingFrame(2, value)));
    ASSERT_TRUE(WaitUntil([&] { return peer.channel->GetState() == ChannelState::PeerConnected; }));

    constexpr int kThreads = 3;
    constexpr int kCalls = 120;
    constexpr size_t kBlock = 60 * 1024;  // 21.6 MB in all: far more than the socket holds
    auto block = [](int thread, int index) {
        Bytes b = transporttest::Pattern(kBlock, static_cast<uint32_t>(thread * 1000 + index));
        b[0] = static_cast<uint8_t>(thread);
        b[1] = static_cast<uint8_t>(index);
        return b;
    };
    std::vector<std::thread> callers;
    std::atomic<int> sent{0};
    for (int t = 0; t < kThreads; ++t) {
        callers.emplace_back([&, t] {
            for (int i = 0; i < kCalls; ++i) {
                CCallbackParams params(ArrayOf(block(t, i)), ArrayOf({}));
                (void)peer.channel->SendRPC(u"Note", params, 0);  // one way: never waits
                ++sent;
            }
        });
    }
    for (std::thread& c : callers) c.join();
    ASSERT_EQ(sent.load(), kThreads * kCalls);

    int next[kThreads] = {};
    int calls = 0;
    while (calls < kThreads * kCalls) {
        uint8_t header[12];
        ASSERT_TRUE(ReadExact(peer.fd(), header, sizeof header)) << "after " << calls << " calls";
        const uint32_t length = header[8] | (header[9] << 8) | (header[10] << 16) |
                                (static_cast<uint32_t>(header[11]) << 24);
        ASSERT_LE(length, kBlock + 64);
        Bytes body(length);
        ASSERT_TRUE(ReadExact(peer.fd(), body.data(), body.size()));
        if (header[2] != 3) continue;  // a ping
        const Bytes params(body.end() - 2 - static_cast<ptrdiff_t>(kBlock), body.end() - 2);
        const int thread = params[0];
        ASSERT_LT(thread, kThreads);
        ASSERT_EQ(params[1], static_cast<uint8_t>(next[thread])) << "thread " << thread;
        ASSERT_EQ(params, block(thread, next[thread])) << "thread " << thread << " call " << next[thread];
        ASSERT_EQ(body, transporttest::CallBody(static_cast<uint16_t>(body[0] | (body[1] << 8)),
                                                std::string("Note\0", 5), params));
        ++next[thread];
        ++calls;
    }
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(next[t], kCalls);
    EXPECT_EQ(peer.channel->GetQueuedRpcCount(), 0);
    EXPECT_TRUE(WaitUntil([&] { return peer.channel->GetStatistics().PacketsSent == 1u + kThreads * kCalls; }));
}

// Quick calls from several threads both ways at once, with every wait that
// may spin spinning first (callers, workers and IO threads): each reply is
// its own call's.
// Every procedure of queue 0 counts as quick while this lives, so calls run
// on the thread that read them (CallDispatcher.h).
struct AlwaysQuick {
    AlwaysQuick() { CCallDispatcher::SetAlwaysQuick(true); }
    ~AlwaysQuick() { CCallDispatcher::SetAlwaysQuick(false); }
};

TEST(BaseChannelTest, QuickCallsBothWaysFromSeveralThreads) {
    // Callers on both sides read for their replies (and for each other's),
    // while each side's IO thread runs the calls it reads.
    AlwaysQuick quick;
    EnginePair pair;
    pair.a->RegisterRPC(u"Echo", new enginetest::CEcho());
    pair.b->RegisterRPC(u"Echo", new enginetest::CEcho());
    ASSERT_TRUE(pair.StartAndConnect());
    std::atomic<int> good{0};
    std::vector<std::thread> callers;
    for (int t = 0; t < 4; ++t) {
        callers.emplace_back([&, t] {
            CPairChannel* channel = (t % 2 == 0 ? pair.a : pair.b).Get();
            for (int i = 0; i < 200; ++i) {
                const Bytes input = transporttest::Pattern(static_cast<size_t>(1 + (i * 37) % 3000),
                                                           static_cast<uint32_t>(t * 1000 + i));
                SmartPtr<Base::ByteArray> out;
                if (channel->MakeRemoteCall(u"Echo", ArrayOf(input), out, 30000) == 1 && BytesOf(out) == input) ++good;
            }
        });
    }
    for (std::thread& c : callers) c.join();
    EXPECT_EQ(good.load(), 800);
}

TEST(BaseChannelTest, ProcedureThatThrowsGivesAnEmptyReply) {
    EnginePair pair;
    pair.b->RegisterRPC(u"Fails", new enginetest::CThrower());
    ASSERT_TRUE(pair.StartAndConnect());
    CCallbackParams params(ArrayOf({1}), ArrayOf({}));
    // The reply arrives (result 1, long before the timeout) and is empty.
    EXPECT_EQ(pair.a->SendRPC(u"Fails", params, 60000), 1);
    EXPECT_EQ(params.m_Output->get_Length(), 0u);
    SmartPtr<Base::ByteArray> output;
    EXPECT_EQ(pair.a->MakeRemoteCall(u"Fails", ArrayOf({1}), output, 60000), 0);
}

TEST(BaseChannelTest, ProcedureWithoutReplySendsNone) {
    EnginePair pair;
    SmartPtr<enginetest::CNoReply> oneWay = new enginetest::CNoReply();
    pair.b->RegisterRPC(u"Notify", oneWay.Get());
    pair.b->RegisterRPC(u"Echo", new enginetest::CEcho());
    ASSERT_TRUE(pair.StartAndConnect());
    CCallbackParams params(ArrayOf({1}), ArrayOf({}));
    EXPECT_EQ(pair.a->SendRPC(u"Notify", params, 150), 0);
    EXPECT_EQ(oneWay->m_Calls.load(), 1);
    // A later call's reply is the first and only response the peer sent.
    SmartPtr<Base::ByteArray> output;
    ASSERT_EQ(pair.a->MakeRemoteCall(u"Echo", ArrayOf({4}), output, 30000), 1);
    EXPECT_EQ(pair.b->GetStatistics().RpcBytesSent, 1u);
}

TEST(BaseChannelTest, SixteenBlockingCallsRunAtOnceAndTheSeventeenthWaits) {
    EnginePair pair;
    SmartPtr<enginetest::CGate> gate = new enginetest::CGate(0);
    pair.b->RegisterRPC(u"Block", gate.Get());
    ASSERT_TRUE(pair.StartAndConnect());
    std::vector<int> results(17, -1);
    std::vector<Bytes> replies(17);
    std::vector<std::thread> callers;
    for (int i = 0; i < 17; ++i) {
        callers.emplace_back([&, i] {
            SmartPtr<Base::ByteArray> out;
            results[i] = pair.a->MakeRemoteCall(u"Block", ArrayOf({static_cast<uint8_t>(i)}), out, 60000);
            replies[i] = BytesOf(out);
        });
    }
    SmartPtr<CCallDispatcher> dispatcher = pair.b->get_CallDispatcher();
    const bool sixteenRunning =
        WaitUntil([&] { return gate->m_Entered.load() == 16 && dispatcher->GetWaitingCount(0) == 1; });
    EXPECT_TRUE(sixteenRunning);
    EXPECT_EQ(gate->m_Running.load(), 16);
    gate->Open();
    for (auto& t : callers) t.join();
    for (int i = 0; i < 17; ++i) {
        EXPECT_EQ(results[i], 1);
        EXPECT_EQ(replies[i], (Bytes{'d', 'o', 'n', 'e'}));
    }
    EXPECT_EQ(gate->m_MaxRunning.load(), 16);
}

TEST(BaseChannelTest, ClosingOneSideReleasesTheWaitingCallAndReportsZeroOnce) {
    transporttest::TransportLog log;
    EnginePair pair;
    SmartPtr<enginetest::CGate> gate = new enginetest::CGate(0);
    pair.b->RegisterRPC(u"Block", gate.Get());
    ASSERT_TRUE(pair.StartAndConnect());
    pair.deviceA->set_ReconnectAllowed(0);  // the link stays down

    CCallbackParams params(ArrayOf({1}), ArrayOf({3, 3, 3}));
    int result = -1;
    std::thread caller([&] { result = pair.a->SendRPC(u"Block", params, 60000); });
    ASSERT_TRUE(WaitUntil([&] { return gate->m_Entered.load() == 1; }));
    pair.deviceB->Close();
    caller.join();
    EXPECT_EQ(result, 0);
    ASSERT_TRUE(params.m_Output);
    EXPECT_EQ(params.m_Output->get_Length(), 0u);
    EXPECT_TRUE(WaitUntil([&] {
        return pair.a->GetState() == ChannelState::NotInitialized && pair.b->GetState() == ChannelState::NotInitialized;
    }));
    // The procedure finishes after its side lost the peer: its reply is
    // discarded.
    gate->Open();
    EXPECT_TRUE(WaitUntil([&] {
        return CountPrefix(log, "CBaseChannel::SendResponse - not connected, discarding RPC call 'Block', call# ") == 1;
    }));
    pair.a->Stop();
    pair.b->Stop();
    EXPECT_EQ(pair.statusA->Statuses(), (std::vector<int>{1, 0}));
    EXPECT_EQ(pair.statusB->Statuses(), (std::vector<int>{1, 0}));
}

// A socket-pair end whose next CancelPendingOperations, once armed, holds the
// IO thread there until the test opens its gate. The engine cancels the
// device's operations first when it handles a failure of the stream, so the
// IO thread is held after the device has closed its socket and before the
// engine has let go of it.
class CFailureGateDevice : public CForwardingDevice {
public:
    explicit CFailureGateDevice(SmartPtr<CSocketPairDevice> inner) : CForwardingDevice(inner) {}
    void CancelPendingOperations() override {
        if (m_Armed.exchange(false)) {
            m_Held.Set();
            Os::WaitForSingle(&m_Gate, 30000);
        }
        CForwardingDevice::CancelPendingOperations();
    }

    std::atomic<bool> m_Armed{false};
    Os::Event m_Held{Os::EventReset::Manual, false};
    Os::Event m_Gate{Os::EventReset::Manual, false};
};

// Two engines over a socket pair, A's end wrapped in a gated device; B
// serves "Block", which waits for its gate.
template <class Gated>
struct GatedPair {
    GatedPair() {
        CSocketPairDevice::CreatePair(&a, &b);
        gated = new Gated(a);
        channelA = new CPairChannel(statusA.Get(), gated.Get(), &clockA);
        channelB = new CPairChannel(statusB.Get(), b.Get(), &clockB);
        channelA->set_CompressionEnabled(0);
        channelB->set_CompressionEnabled(0);
        channelB->RegisterRPC(u"Block", procedure.Get());
    }

    SmartPtr<CSocketPairDevice> a, b;
    SmartPtr<Gated> gated;
    SmartPtr<enginetest::CStatusRecorder> statusA = new enginetest::CStatusRecorder();
    SmartPtr<enginetest::CStatusRecorder> statusB = new enginetest::CStatusRecorder();
    enginetest::CCountingClock clockA, clockB;
    SmartPtr<CPairChannel> channelA, channelB;
    SmartPtr<enginetest::CGate> procedure = new enginetest::CGate(0);
};

// The inode of every file that some epoll of this process watches.
std::vector<unsigned long> WatchedInodes() {
    std::vector<unsigned long> inodes;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
        std::error_code linkError;
        const std::string target = std::filesystem::read_symlink(entry.path(), linkError).string();
        if (linkError || target != "anon_inode:[eventpoll]") continue;
        std::ifstream info("/proc/self/fdinfo/" + entry.path().filename().string());
        std::string line;
        while (std::getline(info, line)) {
            if (line.rfind("tfd:", 0) != 0) continue;
            const size_t at = line.find("ino:");
            if (at != std::string::npos) inodes.push_back(std::stoul(line.substr(at + 4), nullptr, 16));
        }
    }
    return inodes;
}

TEST(BaseChannelTest, LinkLostWhileACallerWaitsLeavesNoWatchOnTheDeadSocketWhoseNumberWasTakenAgain) {
    // The link ends while a call waits for its reply; the device closes its
    // socket on the failed read. Before the engine has let go of the stream
    // the socket's number is taken again by another part of the process
    // (here the test), while the socket itself lives on in another holder
    // (as in a child process between fork and exec). The engine must not
    // name the old number afterwards: it would reach the new descriptor,
    // and the dead socket would stay watched by the engine's epoll.
    GatedPair<CFailureGateDevice> pair;
    SmartPtr<CSocketPairDevice>& a = pair.a;
    SmartPtr<CSocketPairDevice>& b = pair.b;
    SmartPtr<CFailureGateDevice>& gated = pair.gated;
    SmartPtr<CPairChannel>& channelA = pair.channelA;
    SmartPtr<CPairChannel>& channelB = pair.channelB;
    SmartPtr<enginetest::CGate>& procedure = pair.procedure;
    SmartPtr<enginetest::CStatusRecorder>& statusA = pair.statusA;
    ASSERT_EQ(channelA->Start(), 1);
    ASSERT_EQ(channelB->Start(), 1);
    ASSERT_TRUE(WaitUntil([&] { return channelA->GetStatus() == 1 && channelB->GetStatus() == 1; }));
    a->set_ReconnectAllowed(0);  // the link stays down

    const int oldNumber = a->GetDescriptor();
    ASSERT_GE(oldNumber, 0);
    const int holder = ::fcntl(oldNumber, F_DUPFD_CLOEXEC, 0);
    ASSERT_GE(holder, 0);
    struct stat socketStat {};
    ASSERT_EQ(::fstat(holder, &socketStat), 0);

    // The descriptor that will take the number, made before it is free.
    const int other = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    ASSERT_GE(other, 0);

    gated->m_Armed.store(true);
    CCallbackParams params(ArrayOf({1}), ArrayOf({}));
    std::atomic<int> result{-1};
    std::thread caller([&] { result.store(channelA->SendRPC(u"Block", params, 60000)); });
    // The caller and the held IO thread go on whatever the checks below find.
    struct Release {
        ~Release() {
            gated->m_Gate.Set();
            procedure->Open();
            caller.join();
        }
        SmartPtr<CFailureGateDevice>& gated;
        SmartPtr<enginetest::CGate>& procedure;
        std::thread& caller;
    } release{gated, procedure, caller};
    ASSERT_TRUE(WaitUntil([&] { return procedure->m_Entered.load() == 1; }));
    b->Close();  // the link ends: A's read of its socket fails and A's device closes it
    ASSERT_EQ(Os::WaitForSingle(&gated->m_Held, 30000), Win32::WAIT_OBJECT_0);
    EXPECT_EQ(a->GetDescriptor(), -1);
    // The number is free now; another descriptor takes it.
    const int taken = ::fcntl(other, F_DUPFD_CLOEXEC, oldNumber);
    ::close(other);
    ASSERT_EQ(taken, oldNumber) << "the old number was not free";
    gated->m_Gate.Set();
    ASSERT_TRUE(WaitUntil([&] { return result.load() != -1; }));
    EXPECT_EQ(result.load(), 0);
    ASSERT_TRUE(WaitUntil([&] { return channelA->GetState() == ChannelState::NotInitialized; }));

    std::vector<unsigned long> watched = WatchedInodes();
    EXPECT_EQ(std::count(watched.begin(), watched.end(), static_cast<unsigned long>(socketStat.st_ino)), 0)
        << "the dead link's socket is still watched";
    // The descriptor that took the number is the test's, untouched.
    const uint64_t one = 1;
    EXPECT_EQ(::write(taken, &one, sizeof one), static_cast<ssize_t>(sizeof one));
    uint64_t back = 0;
    EXPECT_EQ(::read(taken, &back, sizeof back), static_cast<ssize_t>(sizeof back));
    EXPECT_EQ(back, 1u);

    procedure->Open();
    channelA->Stop();
    channelB->Stop();
    ::close(taken);
    ::close(holder);
    EXPECT_EQ(statusA->Statuses(), (std::vector<int>{1, 0}));
}

// A socket-pair end whose next ReadNow, once armed, holds the thread that
// makes it there (noting which thread it is) until the test opens its gate.
class CReadGateDevice : public CForwardingDevice {
public:
    explicit CReadGateDevice(SmartPtr<CSocketPairDevice> inner) : CForwardingDevice(inner) {}
    DeviceResult ReadNow(uint8_t* buffer, uint32_t length, uint32_t* got) override {
        if (m_Armed.exchange(false)) {
            {
                std::lock_guard<std::mutex> guard(m_Lock);
                m_HeldThread = std::this_thread::get_id();
            }
            m_Held.Set();
            Os::WaitForSingle(&m_Gate, 30000);
        }
        return CForwardingDevice::ReadNow(buffer, length, got);
    }
    std::thread::id HeldThread() {
        std::lock_guard<std::mutex> guard(m_Lock);
        return m_HeldThread;
    }

    std::atomic<bool> m_Armed{false};
    Os::Event m_Held{Os::EventReset::Manual, false};
    Os::Event m_Gate{Os::EventReset::Manual, false};

private:
    std::mutex m_Lock;
    std::thread::id m_HeldThread;
};

TEST(BaseChannelTest, TheLinkEndedWhileACallerReadsForItsReplyLeavesTheReaderToItUntilItStops) {
    // A caller waits for a slow reply and reads the stream meanwhile; it is
    // inside a read of the device (held there) when the owner ends the link
    // (EndConnection closes the device from another thread). The I/O thread
    // finds the device closed and starts the frame reader afresh, but only
    // once the reading caller has stopped and given the read role back:
    // under ThreadSanitizer, a reset beside the caller's read is reported as
    // a race on the reader's state (in most rounds: the tool sees the
    // accesses only as the threads happen to make them). The caller is
    // released with 0.
    constexpr int kRounds = 4;
    int callerWasHeld = 0;
    for (int round = 0; round < 3 * kRounds && callerWasHeld < kRounds; ++round) {
        SCOPED_TRACE(round);
        GatedPair<CReadGateDevice> pair;
        pair.a->set_ReconnectAllowed(0);
        SmartPtr<CReadGateDevice>& gated = pair.gated;
        SmartPtr<CPairChannel>& channelA = pair.channelA;
        SmartPtr<CPairChannel>& channelB = pair.channelB;
        SmartPtr<enginetest::CGate>& procedure = pair.procedure;
        SmartPtr<enginetest::CStatusRecorder>& statusA = pair.statusA;
        channelA->RegisterRPC(u"Notify", new enginetest::CNoReply());
        ASSERT_EQ(channelA->Start(), 1);
        ASSERT_EQ(channelB->Start(), 1);
        ASSERT_TRUE(WaitUntil([&] { return channelA->GetStatus() == 1 && channelB->GetStatus() == 1; }));

        CCallbackParams params(ArrayOf({1}), ArrayOf({}));
        std::atomic<int> result{-1};
        std::thread caller([&] { result.store(channelA->SendRPC(u"Block", params, 60000)); });
        const std::thread::id callerId = caller.get_id();
        // The caller and a held reader go on whatever the checks below find.
        struct Release {
            ~Release() {
                gated->m_Gate.Set();
                procedure->Open();
                caller.join();
                channelA->Stop();
                channelB->Stop();
            }
            SmartPtr<CReadGateDevice>& gated;
            SmartPtr<enginetest::CGate>& procedure;
            std::thread& caller;
            SmartPtr<CPairChannel>& channelA;
            SmartPtr<CPairChannel>& channelB;
        } release{gated, procedure, caller, channelA, channelB};
        ASSERT_TRUE(WaitUntil([&] { return procedure->m_Entered.load() == 1; }));
        // A frame from the peer: whoever reads this side's stream now is
        // held inside the read.
        gated->m_Armed.store(true);
        SmartPtr<Base::ByteArray> out;
        EXPECT_EQ(channelB->MakeRemoteCall(u"Notify", ArrayOf({7}), out, 0), 0);
        ASSERT_EQ(Os::WaitForSingle(&gated->m_Held, 30000), Win32::WAIT_OBJECT_0);
        if (gated->HeldThread() != callerId) continue;  // the I/O thread read it: not this case
        ++callerWasHeld;
        channelA->EndConnection();
        gated->m_Gate.Set();
        ASSERT_TRUE(WaitUntil([&] { return result.load() != -1; }));
        EXPECT_EQ(result.load(), 0);
        EXPECT_EQ(params.m_Output->get_Length(), 0u);
        ASSERT_TRUE(WaitUntil([&] { return channelA->GetState() == ChannelState::NotInitialized; }));
        EXPECT_TRUE(WaitUntil([&] { return statusA->Statuses().size() == 2u; }));
        EXPECT_EQ(statusA->Statuses(), (std::vector<int>{1, 0}));
    }
    EXPECT_EQ(callerWasHeld, kRounds) << "too few rounds had the waiting caller read the stream";
}

TEST(BaseChannelTest, LinkLostWhileCallersReadAndOtherThreadsOpenDescriptors) {
    // The link ends again and again while a caller reads for its reply and
    // another thread opens and closes descriptors, which take the numbers
    // the link's sockets free. Under ThreadSanitizer any use of a closed
    // socket's number by the engine is reported against that thread's opens.
    std::atomic<bool> churnStop{false};
    std::thread churn([&] {
        while (!churnStop.load()) {
            const int fd = ::eventfd(0, EFD_CLOEXEC);
            if (fd >= 0) ::close(fd);
        }
    });
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        EnginePair pair;
        SmartPtr<enginetest::CGate> gate = new enginetest::CGate(0);
        pair.b->RegisterRPC(u"Block", gate.Get());
        ASSERT_TRUE(pair.StartAndConnect());
        pair.deviceA->set_ReconnectAllowed(0);
        CCallbackParams params(ArrayOf({1}), ArrayOf({}));
        int result = -1;
        std::thread caller([&] { result = pair.a->SendRPC(u"Block", params, 60000); });
        ASSERT_TRUE(WaitUntil([&] { return gate->m_Entered.load() == 1; }));
        pair.deviceB->Close();
        caller.join();
        EXPECT_EQ(result, 0);
        EXPECT_TRUE(WaitUntil([&] {
            return pair.a->GetState() == ChannelState::NotInitialized && pair.b->GetState() == ChannelState::NotInitialized;
        }));
        gate->Open();
    }
    churnStop.store(true);
    churn.join();
}

// One frame as the peer reads it: its type, for a ping or pong its value,
// for a call or reply its name and parameters.
struct WireFrame {
    uint8_t type = 0;
    uint32_t value = 0;
    std::string name;
    Bytes params;
};

uint32_t LittleEndian32(const uint8_t* p) {
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

bool ReadWireFrame(int fd, WireFrame* frame) {
    uint8_t head[12];
    if (!ReadExact(fd, head, sizeof head, 30000)) return false;
    const uint32_t length = LittleEndian32(head + 8);
    Bytes body(length);
    if (!ReadExact(fd, body.data(), body.size(), 30000)) return false;
    frame->type = head[2];
    if (frame->type == 1 || frame->type == 2) {
        if (length < 4) return false;
        frame->value = LittleEndian32(body.data());
        return true;
    }
    if (length < 12) return false;
    const uint32_t n = LittleEndian32(body.data() + 2);
    if (6 + n + 4 > length) return false;
    frame->name.assign(reinterpret_cast<const char*>(body.data() + 6), n > 0 ? n - 1 : 0);
    const uint32_t m = LittleEndian32(body.data() + 6 + n);
    if (10 + n + m + 2 > length) return false;
    frame->params.assign(body.begin() + 10 + n, body.begin() + 10 + n + m);
    return true;
}

// A raw peer that has answered the channel's first ping: connected.
bool ConnectRawPeer(RawPeer& peer) {
    if (peer.channel->Start() != 1) return false;
    uint8_t type = 0;
    uint32_t value = 0;
    if (!peer.ReadPingFrame(&type, &value) || type != 1) return false;
    if (!peer.Write(transporttest::PingFrame(2, value))) return false;
    return WaitUntil([&] { return peer.channel->GetState() == ChannelState::PeerConnected; });
}

// Fills the stream towards the peer, so the channel's writes cannot go on
// until the peer reads: the bytes written.
size_t FillTowardsPeer(RawPeer& peer) {
    size_t filler = 0;
    std::vector<uint8_t> chunk(65536, 0xEE);
    const int fd = peer.a->GetDescriptor();
    for (size_t size = chunk.size(); size > 0; size /= 2) {
        for (;;) {
            const ssize_t r = ::send(fd, chunk.data(), size, MSG_DONTWAIT | MSG_NOSIGNAL);
            if (r <= 0) break;
            filler += static_cast<size_t>(r);
        }
    }
    return filler;
}

TEST(BaseChannelTest, APongAndAPingGoOutAheadOfQueuedCallsBetweenWholeFrames) {
    // A copy keeps calls queued all the time: the peer's ping must still be
    // answered, and this side's ping go out, with the next frame written,
    // not after everything queued before them.
    RawPeer peer;
    ASSERT_TRUE(ConnectRawPeer(peer));
    const size_t filler = FillTowardsPeer(peer);
    ASSERT_GT(filler, 0u);
    constexpr int kCalls = 6;
    for (int i = 0; i < kCalls; ++i) {
        CCallbackParams params(ArrayOf(transporttest::Pattern(100000, static_cast<uint32_t>(i))), ArrayOf({}));
        ASSERT_EQ(peer.channel->SendRPC(u"Bulk", params, 0), 0);
    }
    // The IO thread has begun the first (the device took none of it) and
    // given the others back to the queue.
    ASSERT_TRUE(WaitUntil([&] { return peer.channel->GetQueuedRpcCount() == kCalls - 1; }));
    // The peer pings; then this side's ping interval passes.
    ASSERT_TRUE(peer.Write(transporttest::PingFrame(1, 4242)));
    ASSERT_TRUE(WaitUntil([&] { return peer.channel->GetStatistics().PacketsReceived == 2; }));
    peer.clock.AdvanceMs(3001);
    peer.channel->WakeIOThread();
    ASSERT_TRUE(WaitUntil([&] { return peer.channel->GetQueuedPingCount() == 1; }));

    std::vector<uint8_t> drained(filler);
    ASSERT_TRUE(ReadExact(peer.fd(), drained.data(), filler));
    std::vector<WireFrame> frames;
    for (int i = 0; i < kCalls + 2; ++i) {
        WireFrame frame;
        ASSERT_TRUE(ReadWireFrame(peer.fd(), &frame)) << "frame " << i;
        frames.push_back(frame);
    }
    // At most the frame the IO thread had begun goes first; then the pong,
    // the ping, and the calls in their order, each whole.
    size_t at = 0;
    if (frames[0].type == 3) ++at;
    ASSERT_EQ(frames[at].type, 2) << "the pong waited behind " << at << " calls";
    EXPECT_EQ(frames[at].value, 4242u);
    ASSERT_EQ(frames[at + 1].type, 1);
    int call = 0;
    for (const WireFrame& frame : frames) {
        if (frame.type != 3) continue;
        EXPECT_EQ(frame.name, "Bulk");
        EXPECT_EQ(frame.params, transporttest::Pattern(100000, static_cast<uint32_t>(call))) << "call " << call;
        ++call;
    }
    EXPECT_EQ(call, kCalls);
}

TEST(BaseChannelTest, BulkSendersWaitWhileTheQueueHoldsWhatTheWireHasNotTaken) {
    // The peer reads nothing for a while: the send queue holds at most the
    // bound of bulk data (a sender of more waits for room), a small call
    // still goes into the queue at once, and once the peer reads, every call
    // arrives whole and in order. A sender waiting for room is released
    // when the peer is lost or the channel stops.
    constexpr size_t kBlock = 1024 * 1024;
    constexpr int kCalls = 40;
    const int kBound = static_cast<int>(CBaseChannel::kMaxQueuedBulkBytes / kBlock);
    static_assert(CBaseChannel::kMaxQueuedBulkBytes / (1024 * 1024) < 40, "the calls exceed the bound");
    enum class End { PeerReads, PeerLost, Stopped };
    for (End end : {End::PeerReads, End::PeerLost, End::Stopped}) {
        SCOPED_TRACE(static_cast<int>(end));
        RawPeer peer;
        ASSERT_TRUE(ConnectRawPeer(peer));
        const size_t filler = FillTowardsPeer(peer);
        ASSERT_GT(filler, 0u);
        std::atomic<int> sent{0};
        std::atomic<uint64_t> mostQueued{0};
        std::thread sender([&] {
            for (int i = 0; i < kCalls; ++i) {
                CCallbackParams params(ArrayOf(transporttest::Pattern(kBlock, static_cast<uint32_t>(i))), ArrayOf({}));
                peer.channel->SendRPC(u"Bulk", params, 0);
                mostQueued.store(std::max(mostQueued.load(), peer.channel->GetQueuedRpcBytes()));
                ++sent;
            }
        });
        struct Join {
            ~Join() {
                if (thread.joinable()) thread.join();
            }
            std::thread& thread;
        } join{sender};
        // The queue is full before the sender is through.
        ASSERT_TRUE(WaitUntil([&] { return peer.channel->GetQueuedRpcCount() >= kBound - 1; }));
        // A small call is not held back meanwhile.
        std::atomic<bool> smallSent{false};
        std::thread small([&] {
            CCallbackParams params(ArrayOf({7}), ArrayOf({}));
            peer.channel->SendRPC(u"Small", params, 0);
            smallSent.store(true);
        });
        const bool smallWent = WaitUntil([&] { return smallSent.load(); }, 30000);
        EXPECT_TRUE(smallWent);
        if (end == End::PeerReads) {
            std::vector<uint8_t> drained(filler);
            ASSERT_TRUE(ReadExact(peer.fd(), drained.data(), filler));
            int call = 0;
            bool smallSeen = false;
            while (call < kCalls) {
                WireFrame frame;
                ASSERT_TRUE(ReadWireFrame(peer.fd(), &frame)) << "after call " << call;
                if (frame.type != 3) continue;
                if (frame.name == "Small") {
                    smallSeen = true;
                    continue;
                }
                ASSERT_EQ(frame.params, transporttest::Pattern(kBlock, static_cast<uint32_t>(call))) << "call " << call;
                ++call;
            }
            if (!smallSeen) {
                WireFrame frame;
                ASSERT_TRUE(ReadWireFrame(peer.fd(), &frame));
                EXPECT_EQ(frame.name, "Small");
            }
        } else if (end == End::PeerLost) {
            peer.clock.AdvanceMs(120001);
            peer.channel->WakeIOThread();
            ASSERT_TRUE(WaitUntil([&] { return peer.channel->GetState() == ChannelState::DeviceReady; }));
        } else {
            peer.channel->Stop();
        }
        // The sender is through either way.
        EXPECT_TRUE(WaitUntil([&] { return sent.load() == kCalls; }, 30000));
        small.join();
        sender.join();
        // Room for one more block is found below the bound; the small call
        // may have come beside it.
        EXPECT_LT(mostQueued.load(), CBaseChannel::kMaxQueuedBulkBytes + kBlock + 1)
            << "bulk data queued beyond the bound";
    }
}

TEST(BaseChannelTest, EndConnectionEndsTheLinkAtOnceAndStartsNoDeviceUntilTheNextStart) {
    // The owner learnt that the link is gone (its network interface went
    // away): the waiting call is released, both sides report the lost peer
    // without waiting for a time-out, and the device stays closed until the
    // channel is started anew.
    transporttest::TransportLog log;
    EnginePair pair;
    SmartPtr<enginetest::CGate> gate = new enginetest::CGate(0);
    pair.b->RegisterRPC(u"Block", gate.Get());
    pair.b->RegisterRPC(u"Echo", new enginetest::CEcho());
    ASSERT_TRUE(pair.StartAndConnect());
    CCallbackParams params(ArrayOf({1}), ArrayOf({}));
    std::atomic<int> result{-1};
    std::thread caller([&] { result.store(pair.a->SendRPC(u"Block", params, 600000)); });
    ASSERT_TRUE(WaitUntil([&] { return gate->m_Entered.load() == 1; }));
    pair.a->EndConnection();
    EXPECT_TRUE(WaitUntil([&] { return result.load() != -1; }));
    caller.join();
    gate->Open();
    EXPECT_EQ(result.load(), 0);
    // (B's device makes a new pair at once and waits for A there.)
    EXPECT_TRUE(WaitUntil([&] { return pair.a->GetState() == ChannelState::NotInitialized; }));
    EXPECT_TRUE(WaitUntil([&] { return pair.statusA->Statuses().size() == 2u && pair.statusB->Statuses().size() == 2u; }));
    EXPECT_EQ(pair.statusA->Statuses(), (std::vector<int>{1, 0}));
    EXPECT_EQ(pair.statusB->Statuses(), (std::vector<int>{1, 0}));
    EXPECT_EQ(log.Count("CBaseChannel - the connection was ended: the link is gone"), 1u);
    EXPECT_EQ(CountPrefix(log, "CBaseChannel - Lost Peer"), 0u);
    EXPECT_EQ(pair.a->SendRPC(u"Echo", params, 1000), 0);
    // A's device takes the next pair only once started anew.
    EXPECT_EQ(pair.deviceA->GetDescriptor(), -1);
    ASSERT_EQ(pair.a->Stop(), 1);
    ASSERT_EQ(pair.a->Start(), 1);
    pair.clockA.AdvanceMs(1000);
    pair.clockB.AdvanceMs(1000);
    ASSERT_TRUE(WaitUntil([&] {
        pair.a->WakeIOThread();
        pair.b->WakeIOThread();
        return pair.a->GetStatus() == 1 && pair.b->GetStatus() == 1;
    }));
    SmartPtr<Base::ByteArray> out;
    EXPECT_EQ(pair.a->MakeRemoteCall(u"Echo", ArrayOf({9}), out, 30000), 1);
}

TEST(BaseChannelTest, AfterADeviceFailureAutoReconnectDecidesWhetherTheDeviceStartsAgain) {
    for (int autoReconnect : {1, 0}) {
        SCOPED_TRACE(autoReconnect);
        EnginePair pair;
        pair.a->set_AutoReconnect(autoReconnect);
        pair.b->RegisterRPC(u"Echo", new enginetest::CEcho());
        ASSERT_TRUE(pair.StartAndConnect());
        pair.deviceB->Close();  // the link breaks; the socket pair can be made anew
        ASSERT_TRUE(WaitUntil([&] { return pair.statusA->CountOf(0) == 1; }));
        if (autoReconnect) {
            // Both ends come up on a new pair and connect again.
            pair.clockA.AdvanceMs(1000);
            pair.clockB.AdvanceMs(1000);
            ASSERT_TRUE(WaitUntil([&] {
                pair.a->WakeIOThread();
                pair.b->WakeIOThread();
                return pair.a->GetStatus() == 1 && pair.b->GetStatus() == 1;
            }));
            SmartPtr<Base::ByteArray> out;
            EXPECT_EQ(pair.a->MakeRemoteCall(u"Echo", ArrayOf({5}), out, 30000), 1);
            // The report runs after the state lock is left.
            EXPECT_TRUE(WaitUntil([&] { return pair.statusA->Statuses().size() >= 3u; }));
            EXPECT_EQ(pair.statusA->Statuses(), (std::vector<int>{1, 0, 1}));
            EXPECT_EQ(pair.deviceA->GetPairCount(), 2u);
        } else {
            // This side never starts its device again.
            const uint64_t reads = pair.clockA.Reads();
            pair.a->WakeIOThread();
            EXPECT_TRUE(WaitUntil([&] { return pair.a->GetState() == ChannelState::NotInitialized; }));
            // What is checked is that nothing happens: no event marks the IO
            // thread's idle passes, so the check waits a while in real time
            // (long enough for ten reconnects, which would start at once).
            std::this_thread::sleep_for(std::chrono::milliseconds(250));
            EXPECT_EQ(pair.a->GetState(), ChannelState::NotInitialized);
            EXPECT_EQ(pair.deviceA->GetDescriptor(), -1);  // closed by its failure, never initialized again
            EXPECT_EQ(pair.clockA.Reads(), reads);
            EXPECT_EQ(pair.statusA->Statuses(), (std::vector<int>{1, 0}));
            // A channel stopped and started again connects again.
            ASSERT_EQ(pair.a->Stop(), 1);
            ASSERT_EQ(pair.a->Start(), 1);
            pair.clockA.AdvanceMs(1000);
            pair.clockB.AdvanceMs(1000);
            ASSERT_TRUE(WaitUntil([&] {
                pair.a->WakeIOThread();
                pair.b->WakeIOThread();
                return pair.a->GetStatus() == 1 && pair.b->GetStatus() == 1;
            }));
            SmartPtr<Base::ByteArray> out;
            EXPECT_EQ(pair.a->MakeRemoteCall(u"Echo", ArrayOf({6}), out, 30000), 1);
        }
    }
}

TEST(BaseChannelTest, LostPeerAfterPeerTimeoutAndConnectedAgainByAFreshPong) {
    transporttest::TransportLog log;
    EnginePair pair;
    pair.b->RegisterRPC(u"Echo", new enginetest::CEcho());
    ASSERT_TRUE(pair.StartAndConnect());
    pair.b->Stop();  // the peer falls silent; its device stays open

    CCallbackParams params(ArrayOf({1}), ArrayOf({2}));
    int result = -1;
    std::thread caller([&] { result = pair.a->SendRPC(u"Echo", params, 60000); });
    ASSERT_TRUE(WaitUntil([&] { return pair.a->GetStatistics().RpcBytesSent == 1; }));
    // Just at the limit nothing happens; one millisecond more loses the peer.
    pair.clockA.AdvanceMs(120000);
    const uint64_t reads = pair.clockA.Reads();
    pair.a->WakeIOThread();
    ASSERT_TRUE(WaitUntil([&] { return pair.clockA.Reads() >= reads + 2; }));
    EXPECT_EQ(pair.a->GetState(), ChannelState::PeerConnected);
    pair.clockA.AdvanceMs(1);
    pair.a->WakeIOThread();
    caller.join();
    EXPECT_EQ(result, 0);
    EXPECT_EQ(params.m_Output->get_Length(), 0u);
    EXPECT_EQ(pair.a->GetState(), ChannelState::DeviceReady);
    EXPECT_EQ(log.Count("CBaseChannel - Lost Peer (lastAck: 120001)!"), 1u);
    // The caller is released under the state lock, the report comes after it.
    EXPECT_TRUE(WaitUntil([&] { return pair.statusA->Statuses().size() >= 2u; }));
    EXPECT_EQ(pair.statusA->Statuses(), (std::vector<int>{1, 0}));
    // The peer answers again: the next fresh pong connects.
    ASSERT_EQ(pair.b->Start(), 1);
    pair.clockA.AdvanceMs(1000);
    pair.a->WakeIOThread();
    EXPECT_TRUE(WaitUntil([&] { return pair.a->GetStatus() == 1 && pair.b->GetStatus() == 1; }));
    EXPECT_TRUE(WaitUntil([&] { return pair.statusA->Statuses().size() >= 3u; }));
    EXPECT_EQ(pair.statusA->Statuses(), (std::vector<int>{1, 0, 1}));
    SmartPtr<Base::ByteArray> output;
    EXPECT_EQ(pair.a->MakeRemoteCall(u"Echo", ArrayOf({8}), output, 30000), 1);
}

TEST(BaseChannelTest, PongConnectsOnlyWhenItsRoundTripIsBelowTheLimit) {
    struct Case {
        uint32_t ageMs;
        bool connects;
    };
    const Case cases[] = {{0, true}, {1999, true}, {2000, false}, {2500, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ageMs);
        RawPeer peer;
        ASSERT_EQ(peer.channel->Start(), 1);
        uint8_t type = 0;
        uint32_t value = 0;
        ASSERT_TRUE(peer.ReadPingFrame(&type, &value));
        ASSERT_EQ(type, 1);
        EXPECT_EQ(value, 1000000u);  // the channel's clock when it queued the ping
        peer.clock.AdvanceMs(c.ageMs);
        ASSERT_TRUE(peer.Write(transporttest::PingFrame(2, value)));
        ASSERT_TRUE(WaitUntil([&] { return peer.channel->GetStatistics().PacketsReceived == 1; }));
        EXPECT_EQ(peer.channel->GetState(), c.connects ? ChannelState::PeerConnected : ChannelState::DeviceReady);
        if (!c.connects) {
            // A fresh pong still connects.
            ASSERT_TRUE(peer.Write(transporttest::PingFrame(2, peer.clock.GetTickCount())));
            EXPECT_TRUE(WaitUntil([&] { return peer.channel->GetState() == ChannelState::PeerConnected; }));
        }
        // The status callback runs after the channel has left its lock.
        EXPECT_TRUE(WaitUntil([&] { return !peer.status->Statuses().empty(); }));
        EXPECT_EQ(peer.status->Statuses(), std::vector<int>{1});
    }
}

TEST(BaseChannelTest, NoSixthPingIsQueued) {
    RawPeer peer;
    // Fill the stream towards the peer, so the channel's first write cannot
    // complete until the test reads.
    size_t filler = 0;
    {
        std::vector<uint8_t> chunk(4096, 0xEE);
        const int fd = peer.a->GetDescriptor();
        for (size_t size = chunk.size(); size > 0; size /= 2) {
            for (;;) {
                const ssize_t r = ::send(fd, chunk.data(), size, MSG_DONTWAIT | MSG_NOSIGNAL);
                if (r <= 0) break;
                filler += static_cast<size_t>(r);
            }
        }
    }
    ASSERT_GT(filler, 0u);
    ASSERT_EQ(peer.channel->Start(), 1);
    // The first ping has left the queue and is being written.
    ASSERT_TRUE(WaitUntil([&] { return peer.clock.Reads() >= 2 && peer.channel->GetQueuedPingCount() == 0; }));
    EXPECT_EQ(peer.channel->GetStatistics().PacketsSent, 0u);
    // Each later interval queues one more ping, up to five.
    for (int round = 1; round <= 8; ++round) {
        SCOPED_TRACE(round);
        peer.clock.AdvanceMs(600);
        const uint64_t reads = peer.clock.Reads();
        peer.channel->WakeIOThread();
        if (round <= 5)
            ASSERT_TRUE(WaitUntil([&] { return peer.channel->GetQueuedPingCount() == round; }))
                << peer.channel->GetQueuedPingCount() << " sent " << peer.channel->GetStatistics().PacketsSent
                << " state " << static_cast<int>(peer.channel->GetState());
        else
            ASSERT_TRUE(WaitUntil([&] { return peer.clock.Reads() >= reads + 2; }));
    }
    EXPECT_EQ(peer.channel->GetQueuedPingCount(), 5);
    // Reading the stream lets the six pings out, oldest first.
    std::vector<uint8_t> drained(filler);
    ASSERT_TRUE(ReadExact(peer.fd(), drained.data(), filler));
    uint32_t last = 0;
    for (int i = 0; i < 6; ++i) {
        uint8_t type = 0;
        uint32_t value = 0;
        ASSERT_TRUE(peer.ReadPingFrame(&type, &value));
        EXPECT_EQ(type, 1);
        EXPECT_EQ(value, 1000000u + 600u * static_cast<uint32_t>(i));
        EXPECT_GE(value, last);
        last = value;
    }
    // The timer was not reset while the queue was full: with room again, the
    // next pass queues a ping at once (the clock stands at the last round).
    uint8_t type = 0;
    uint32_t value = 0;
    ASSERT_TRUE(peer.ReadPingFrame(&type, &value));
    EXPECT_EQ(type, 1);
    EXPECT_EQ(value, 1000000u + 600u * 8u);
    EXPECT_TRUE(WaitUntil([&] { return peer.channel->GetStatistics().PacketsSent == 7; }))
        << peer.channel->GetStatistics().PacketsSent;
    EXPECT_EQ(peer.channel->GetQueuedPingCount(), 0);
}

TEST(BaseChannelTest, CallsArrivingBeforeThisSideIsConnectedWaitForItsPong) {
    transporttest::TransportLog log;
    RawPeer peer;
    peer.channel->RegisterRPC(u"Echo", new enginetest::CEcho());
    ASSERT_EQ(peer.channel->Start(), 1);
    uint8_t type = 0;
    uint32_t value = 0;
    ASSERT_TRUE(peer.ReadPingFrame(&type, &value));
    // A small call (kept), a large one (read in pieces and dropped) and a
    // response (dropped: this side has no call waiting).
    ASSERT_TRUE(peer.Write(transporttest::CallFrame(3, 9, "Echo", {1, 2, 3})));
    ASSERT_TRUE(peer.Write(transporttest::CallFrame(3, 10, "Echo", transporttest::Pattern(300000))));
    ASSERT_TRUE(peer.Write(transporttest::CallFrame(4, 11, "Reply", {4})));
    // A frame is counted before it is handled: wait for the last one's line.
    ASSERT_TRUE(WaitUntil([&] {
        return log.Count("CBaseChannel::ProcessRpcResponse - not connected, discarding RPC call 'Reply', call# 11") == 1;
    }));
    EXPECT_EQ(peer.channel->GetStatistics().PacketsReceived, 3u);
    EXPECT_EQ(log.Count("CBaseChannel::ProcessRpcCall - not connected, discarding RPC call 'Echo', call# 9"), 0u);
    EXPECT_EQ(log.Count("CBaseChannel::ProcessRpcCall - not connected, discarding RPC call 'Echo', call# 10"), 1u);
    EXPECT_EQ(log.Count("CBaseChannel::ProcessRpcResponse - not connected, discarding RPC call 'Reply', call# 11"),
              1u);
    EXPECT_EQ(peer.channel->GetStatistics().RpcBytesReceived, 0u);
    // Nor does this side call out while DeviceReady: nothing is queued.
    CCallbackParams params(ArrayOf({1}), ArrayOf({}));
    EXPECT_EQ(peer.channel->GetState(), ChannelState::DeviceReady);
    EXPECT_EQ(peer.channel->SendRPC(u"Echo", params, 60000), 0);
    EXPECT_EQ(peer.channel->GetQueuedRpcCount(), 0);
    EXPECT_EQ(peer.channel->GetStatistics().RpcBytesSent, 0u);
    // The pong to our ping connects: the kept call is served, then a new
    // one; nothing answers the dropped ones. (Calls run side by side, so the
    // new one goes only once the kept one's reply is in.)
    ASSERT_TRUE(peer.Write(transporttest::PingFrame(2, value)));
    ASSERT_TRUE(WaitUntil([&] { return peer.channel->GetState() == ChannelState::PeerConnected; }));
    const Bytes first = transporttest::CallFrame(4, 9, "Echo", {1, 2, 3});
    Bytes got(first.size());
    ASSERT_TRUE(ReadExact(peer.fd(), got.data(), got.size()));
    EXPECT_EQ(got, first);
    ASSERT_TRUE(peer.Write(transporttest::CallFrame(3, 12, "Echo", {7, 7})));
    const Bytes second = transporttest::CallFrame(4, 12, "Echo", {7, 7});
    got.assign(second.size(), 0);
    ASSERT_TRUE(ReadExact(peer.fd(), got.data(), got.size()));
    EXPECT_EQ(got, second);
}

TEST(BaseChannelTest, KeptEarlyCallsAreFewAndDiscardedWhenTheConnectionEndsFirst) {
    transporttest::TransportLog log;
    RawPeer peer;
    peer.a->set_ReconnectAllowed(0);
    peer.channel->RegisterRPC(u"Echo", new enginetest::CEcho());
    ASSERT_EQ(peer.channel->Start(), 1);
    uint8_t type = 0;
    uint32_t value = 0;
    ASSERT_TRUE(peer.ReadPingFrame(&type, &value));
    // Sixteen are kept; the seventeenth is dropped at once.
    for (uint16_t n = 1; n <= 17; ++n)
        ASSERT_TRUE(peer.Write(transporttest::CallFrame(3, n, "Echo", {static_cast<uint8_t>(n)})));
    // A frame is counted before it is handled: wait for the last one's line.
    ASSERT_TRUE(WaitUntil([&] {
        return log.Count("CBaseChannel::ProcessRpcCall - not connected, discarding RPC call 'Echo', call# 17") == 1;
    }));
    EXPECT_EQ(peer.channel->GetStatistics().PacketsReceived, 17u);
    EXPECT_EQ(CountPrefix(log, "CBaseChannel::ProcessRpcCall - not connected, discarding RPC call 'Echo', call# "),
              1u);
    EXPECT_EQ(log.Count("CBaseChannel::ProcessRpcCall - not connected, discarding RPC call 'Echo', call# 17"), 1u);
    // The peer goes before its pong came: the kept calls are dropped with
    // their lines and none is served.
    peer.b->Close();
    ASSERT_TRUE(WaitUntil([&] { return peer.channel->GetState() == ChannelState::NotInitialized; }));
    EXPECT_EQ(CountPrefix(log, "CBaseChannel::ProcessRpcCall - not connected, discarding RPC call 'Echo', call# "),
              17u);
    for (int n = 1; n <= 16; ++n)
        EXPECT_EQ(log.Count("CBaseChannel::ProcessRpcCall - not connected, discarding RPC call 'Echo', call# " +
                            std::to_string(n)),
                  1u)
            << n;
    EXPECT_EQ(peer.channel->GetStatistics().RpcBytesReceived, 0u);
}

TEST(BaseChannelTest, RefusedHeaderClosesTheDevice) {
    transporttest::TransportLog log;
    RawPeer peer;
    peer.a->set_ReconnectAllowed(0);
    ASSERT_EQ(peer.channel->Start(), 1);
    uint8_t type = 0;
    uint32_t value = 0;
    ASSERT_TRUE(peer.ReadPingFrame(&type, &value));
    ASSERT_TRUE(peer.Write(transporttest::PingFrame(2, value)));
    ASSERT_TRUE(WaitUntil([&] { return peer.channel->GetStatus() == 1; }));
    ASSERT_TRUE(peer.Write(transporttest::Header(3, 22, 0x1235)));  // wrong signature
    ASSERT_TRUE(WaitUntil([&] { return peer.channel->GetState() == ChannelState::NotInitialized; }));
    EXPECT_EQ(log.Count("CBaseChannel::ValidateHeader - Invalid header signature"), 1u);
    EXPECT_EQ(log.Count("CBaseChannel - Error Receiving Header."), 1u);
    EXPECT_EQ(peer.a->GetCloseCount(), 1u);
    EXPECT_TRUE(WaitUntil([&] { return peer.status->Statuses().size() >= 2u; }));
    EXPECT_EQ(peer.status->Statuses(), (std::vector<int>{1, 0}));
}

TEST(BaseChannelTest, StopAndStartWithAReadPendingKeepTheStreamInStep) {
    transporttest::TransportLog log;
    EnginePair pair;
    SmartPtr<enginetest::CNoReply> oneWay = new enginetest::CNoReply();
    pair.a->RegisterRPC(u"Notify", oneWay.Get());
    pair.a->RegisterRPC(u"Echo", new enginetest::CEcho());
    pair.b->RegisterRPC(u"Echo", new enginetest::CEcho());
    ASSERT_TRUE(pair.StartAndConnect());
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE(round);
        ASSERT_EQ(pair.a->Stop(), 1);  // its read of the device was pending
        // Frames reach the stopped side: they wait in its stream.
        SmartPtr<Base::ByteArray> out;
        EXPECT_EQ(pair.b->MakeRemoteCall(u"Notify", ArrayOf(transporttest::Pattern(200000)), out, 0), 0);
        EXPECT_EQ(pair.b->MakeRemoteCall(u"Notify", ArrayOf({1}), out, 0), 0);
        ASSERT_TRUE(WaitUntil([&] { return pair.b->GetQueuedRpcCount() == 0; }));
        ASSERT_EQ(pair.a->Start(), 1);
        pair.clockA.AdvanceMs(1000);  // a ping at once
        pair.a->WakeIOThread();
        ASSERT_TRUE(WaitUntil([&] { return pair.a->GetStatus() == 1; }));
        const Bytes input = transporttest::Pattern(70000, static_cast<uint32_t>(round));
        ASSERT_EQ(pair.a->MakeRemoteCall(u"Echo", ArrayOf(input), out, 30000), 1);
        EXPECT_EQ(BytesOf(out), input);
        ASSERT_EQ(pair.b->MakeRemoteCall(u"Echo", ArrayOf(input), out, 30000), 1);
        EXPECT_EQ(BytesOf(out), input);
    }
    // The calls that came while it was stopped were read in step: the large
    // ones dropped (it was not connected yet), the small one of each round
    // kept and served once it was (by a worker, perhaps after the calls
    // that followed it); nothing was refused or closed.
    EXPECT_TRUE(WaitUntil([&] { return oneWay->m_Calls.load() == 5; }));
    EXPECT_EQ(oneWay->m_Calls.load(), 5);
    EXPECT_EQ(CountPrefix(log, "CBaseChannel::ProcessRpcCall - not connected, discarding RPC call 'Notify', call# "),
              5u);
    EXPECT_EQ(log.Count("CBaseChannel - Error Receiving Header."), 0u);
    EXPECT_EQ(log.Count("CBaseChannel - Error Receiving Payload."), 0u);
    EXPECT_EQ(pair.deviceA->GetCloseCount(), 0u);
    EXPECT_EQ(pair.deviceB->GetCloseCount(), 0u);
}

TEST(BaseChannelTest, StopInTheMiddleOfWritingAFrameFinishesItAfterStart) {
    transporttest::TransportLog log;
    EnginePair pair;
    pair.a->RegisterRPC(u"Echo", new enginetest::CEcho());
    pair.b->RegisterRPC(u"Echo", new enginetest::CEcho());
    ASSERT_TRUE(pair.StartAndConnect());
    ASSERT_EQ(pair.b->Stop(), 1);  // nobody reads the far end
    SmartPtr<Base::ByteArray> out;
    EXPECT_EQ(pair.a->MakeRemoteCall(u"Echo", ArrayOf(transporttest::Pattern(8u << 20)), out, 0), 0);
    // The frame is taken off the queue and only partly written.
    ASSERT_TRUE(WaitUntil([&] { return pair.a->GetQueuedRpcCount() == 0; }));
    ASSERT_EQ(pair.a->Stop(), 1);
    EXPECT_EQ(pair.a->GetStatistics().PacketsSent, 2u);  // ping and pong only
    ASSERT_EQ(pair.a->Start(), 1);
    ASSERT_EQ(pair.b->Start(), 1);
    pair.clockA.AdvanceMs(1000);
    pair.clockB.AdvanceMs(1000);
    pair.a->WakeIOThread();
    pair.b->WakeIOThread();
    ASSERT_TRUE(WaitUntil([&] { return pair.a->GetStatus() == 1 && pair.b->GetStatus() == 1; }));
    const Bytes input = transporttest::Pattern(5000);
    ASSERT_EQ(pair.a->MakeRemoteCall(u"Echo", ArrayOf(input), out, 30000), 1);
    EXPECT_EQ(BytesOf(out), input);
    ASSERT_EQ(pair.b->MakeRemoteCall(u"Echo", ArrayOf(input), out, 30000), 1);
    EXPECT_EQ(BytesOf(out), input);
    // The big call reached the peer whole (and was discarded there, as it came
    // before the peer counted this side as connected).
    EXPECT_EQ(CountPrefix(log, "CBaseChannel::ProcessRpcCall - not connected, discarding RPC call 'Echo', call# "), 1u);
    EXPECT_GT(pair.b->GetStatistics().BytesReceived, uint64_t{8u << 20});
    EXPECT_EQ(log.Count("CBaseChannel - Error Receiving Header."), 0u);
    EXPECT_EQ(pair.deviceA->GetCloseCount(), 0u);
    EXPECT_EQ(pair.deviceB->GetCloseCount(), 0u);
}

TEST(BaseChannelTest, CompressionIsOfferedFrom856BytesButNeverForVersionCheck) {
    transporttest::TransportLog log;
    EnginePair pair;
    pair.a->set_CompressionEnabled(1);
    pair.b->RegisterRPC(u"Echo", new enginetest::CEcho());
    pair.b->RegisterRPC(u"UI_VersionCheck", new enginetest::CEcho());
    pair.b->RegisterRPC(u"ui_versioncheck", new enginetest::CEcho());
    ASSERT_TRUE(pair.StartAndConnect());
    struct Case {
        const char16_t* name;
        size_t size;
        bool offered;
    };
    const Case cases[] = {
        {u"Echo", 855, false},           {u"Echo", 856, true},
        {u"UI_VersionCheck", 5000, false}, {u"ui_versioncheck", 5000, true},
    };
    uint64_t offered = 0;
    size_t failures = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        const Bytes input = transporttest::Pattern(c.size);
        SmartPtr<Base::ByteArray> out;
        // No algorithm is shipped: the offer fails and the call goes out
        // uncompressed, and works.
        ASSERT_EQ(pair.a->MakeRemoteCall(c.name, ArrayOf(input), out, 30000), 1);
        EXPECT_EQ(BytesOf(out), input);
        if (c.offered) {
            offered += c.size;
            ++failures;
        }
        const ChannelStatistics s = pair.a->GetStatistics();
        EXPECT_EQ(s.CompressionInputBytes, offered);
        EXPECT_EQ(s.CompressionOutputBytes, offered);
        EXPECT_EQ(log.Count("CBaseChannel::SendRPC Compression Failed"), failures);
    }
    // The peer has compression off: its replies were never offered.
    EXPECT_EQ(pair.b->GetStatistics().CompressionInputBytes, 0u);
    EXPECT_EQ(log.Count("CBaseChannel::SendResponse Compression Failed"), 0u);
}

TEST(BaseChannelTest, StatusCallbackHearsNothingWhenStopped) {
    EnginePair pair;
    ASSERT_TRUE(pair.StartAndConnect());
    ASSERT_EQ(pair.a->Stop(), 1);
    ASSERT_EQ(pair.b->Stop(), 1);
    EXPECT_EQ(pair.a->GetStatus(), 0);
    EXPECT_EQ(pair.statusA->Statuses(), std::vector<int>{1});
    EXPECT_EQ(pair.statusB->Statuses(), std::vector<int>{1});
}

// Calls back into the channel from the status callback (allowed: the state
// lock is not held then).
class CCallingBack : public CChannelStatusCallback {
public:
    void Invoke(ChannelStatus status, CCommunicationChannel* channel) override {
        seenStatus.store(channel->GetStatus() == status ? 1 : 0);
        queued.store(channel->GetQueuedRpcCount());
        done.Set();
    }
    std::atomic<int> seenStatus{-1};
    std::atomic<int> queued{-1};
    Os::Event done{Os::EventReset::Manual, false};
};

TEST(BaseChannelTest, StatusCallbackMayCallTheChannel) {
    EnginePair pair;
    SmartPtr<CCallingBack> callback = new CCallingBack();
    pair.a->set_StatusCallback(callback.Get());
    ASSERT_TRUE(pair.StartAndConnect());
    ASSERT_EQ(Os::WaitForSingle(&callback->done, 10000), Win32::WAIT_OBJECT_0);
    EXPECT_EQ(callback->seenStatus.load(), 1);
    EXPECT_EQ(callback->queued.load(), 0);
}

TEST(BaseChannelTest, ReleasingTheChannelWhileAProcedureRunsIsSafe) {
    transporttest::TransportLog log;
    ASSERT_TRUE(log.Opened());
    SmartPtr<CSocketPairDevice> a, b;
    CSocketPairDevice::CreatePair(&a, &b);
    SmartPtr<CPairChannel> client = new CPairChannel(DefaultStatusCallback, a.Get());
    SmartPtr<CPairChannel> server = new CPairChannel(DefaultStatusCallback, b.Get());
    client->set_CompressionEnabled(0);
    server->set_CompressionEnabled(0);
    SmartPtr<enginetest::CGate> gate = new enginetest::CGate(0);
    server->RegisterRPC(u"Block", gate.Get());
    ASSERT_EQ(client->Start(), 1);
    ASSERT_EQ(server->Start(), 1);
    ASSERT_TRUE(WaitUntil([&] { return client->GetStatus() == 1 && server->GetStatus() == 1; }));
    SmartPtr<Base::ByteArray> out;
    EXPECT_EQ(client->MakeRemoteCall(u"Block", ArrayOf({1}), out, 0), 0);
    ASSERT_TRUE(WaitUntil([&] { return gate->m_Entered.load() == 1; }));
    // The server goes away while its procedure still runs; the procedure's
    // reply then has nowhere to go. The procedure ends once the release is
    // under way: the server's IO thread has ended (the client's runs on).
    std::thread opener([&] {
        EXPECT_TRUE(WaitUntil([&] { return log.Count("CBaseChannel - IOThread ending.") == 1; }));
        gate->Open();
    });
    server = nullptr;
    opener.join();
    EXPECT_EQ(gate->m_Running.load(), 0);
    client->Stop();
}

}  // namespace

namespace {

// Calls the peer's "Echo" over its own channel with its input and replies
// with what came back (empty when the call failed).
class CCallsBack : public CChannelCallback {
public:
    explicit CCallsBack(CBaseChannel* channel) : m_Channel(channel) {}
    void Invoke(CCallbackParams& params) override {
        SmartPtr<Base::ByteArray> out;
        if (m_Channel->MakeRemoteCall(u"Echo", params.m_Input, out, 30000) == 1) params.m_Output = out;
        else params.m_Output = ArrayOf({});
    }
    CBaseChannel* m_Channel;
};

TEST(BaseChannelTest, ACallerWaitingForItsReplyStillGetsTheOtherFramesServed) {
    // While a call waits for a slow reply, the peer's calls to this side and
    // the replies of this side's other callers still get through, and the
    // timers' pings are answered.
    EnginePair pair;
    SmartPtr<enginetest::CGate> gate = new enginetest::CGate(0);
    pair.b->RegisterRPC(u"Block", gate.Get());
    pair.b->RegisterRPC(u"Echo", new enginetest::CEcho());
    pair.a->RegisterRPC(u"Echo", new enginetest::CEcho());
    ASSERT_TRUE(pair.StartAndConnect());
    int blocked = -1;
    Bytes blockedReply;
    std::thread caller([&] {
        SmartPtr<Base::ByteArray> out;
        blocked = pair.a->MakeRemoteCall(u"Block", ArrayOf({1}), out, 60000);
        blockedReply = BytesOf(out);
    });
    ASSERT_TRUE(WaitUntil([&] { return gate->m_Entered.load() == 1; }));
    for (int i = 0; i < 20; ++i) {
        SCOPED_TRACE(i);
        const Bytes input = transporttest::Pattern(static_cast<size_t>(1 + i * 1000), static_cast<uint32_t>(i));
        SmartPtr<Base::ByteArray> out;
        ASSERT_EQ(pair.b->MakeRemoteCall(u"Echo", ArrayOf(input), out, 30000), 1);
        EXPECT_EQ(BytesOf(out), input);
        ASSERT_EQ(pair.a->MakeRemoteCall(u"Echo", ArrayOf(input), out, 30000), 1);
        EXPECT_EQ(BytesOf(out), input);
    }
    const uint64_t received = pair.a->GetStatistics().PacketsReceived;
    pair.clockA.AdvanceMs(pair.a->get_PingIntervalConnected() + 1);
    pair.a->WakeIOThread();
    EXPECT_TRUE(WaitUntil([&] { return pair.a->GetStatistics().PacketsReceived > received; }));  // the pong
    EXPECT_EQ(pair.a->GetStatus(), 1);
    gate->Open();
    caller.join();
    EXPECT_EQ(blocked, 1);
    EXPECT_EQ(blockedReply, (Bytes{'d', 'o', 'n', 'e'}));
}

TEST(BaseChannelTest, StopReleasesACallerWaitingForItsReply) {
    EnginePair pair;
    SmartPtr<enginetest::CGate> gate = new enginetest::CGate(0);
    pair.b->RegisterRPC(u"Block", gate.Get());
    ASSERT_TRUE(pair.StartAndConnect());
    CCallbackParams params(ArrayOf({1}), ArrayOf({}));
    int result = -1;
    std::thread caller([&] { result = pair.a->SendRPC(u"Block", params, Win32::INFINITE); });
    ASSERT_TRUE(WaitUntil([&] { return gate->m_Entered.load() == 1; }));
    EXPECT_EQ(pair.a->Stop(), 1);
    caller.join();
    EXPECT_EQ(result, 0);
    EXPECT_EQ(params.m_Output->get_Length(), 0u);
    gate->Open();
    // Started again, the channel carries calls as before.
    ASSERT_EQ(pair.a->Start(), 1);
    pair.clockA.AdvanceMs(1000);
    pair.a->WakeIOThread();
    ASSERT_TRUE(WaitUntil([&] { return pair.a->GetStatus() == 1; }));
    SmartPtr<Base::ByteArray> out;
    EXPECT_EQ(pair.a->MakeRemoteCall(u"Block", ArrayOf({2}), out, 30000), 1);
}

TEST(BaseChannelTest, RefusedHeaderWhileACallWaitsClosesTheDeviceAndReleasesTheCall) {
    transporttest::TransportLog log;
    RawPeer peer;
    peer.a->set_ReconnectAllowed(0);
    ASSERT_EQ(peer.channel->Start(), 1);
    uint8_t type = 0;
    uint32_t value = 0;
    ASSERT_TRUE(peer.ReadPingFrame(&type, &value));
    ASSERT_TRUE(peer.Write(transporttest::PingFrame(2, value)));
    ASSERT_TRUE(WaitUntil([&] { return peer.channel->GetStatus() == 1; }));
    CCallbackParams params(ArrayOf({1}), ArrayOf({}));
    int result = -1;
    std::thread caller([&] { result = peer.channel->SendRPC(u"Slow", params, 60000); });
    // The call went out (its header and its body); its caller waits for
    // the reply.
    uint8_t header[12];
    ASSERT_TRUE(ReadExact(peer.fd(), header, sizeof header));
    EXPECT_EQ(header[2], 3);  // a call
    const uint32_t length = header[8] | (header[9] << 8) | (header[10] << 16) | (static_cast<uint32_t>(header[11]) << 24);
    ASSERT_LT(length, 1000u);
    std::vector<uint8_t> body(length);
    ASSERT_TRUE(ReadExact(peer.fd(), body.data(), body.size()));
    ASSERT_TRUE(peer.Write(transporttest::Header(4, 22, 0x1235)));  // wrong signature
    caller.join();
    EXPECT_EQ(result, 0);
    EXPECT_TRUE(WaitUntil([&] { return peer.channel->GetState() == ChannelState::NotInitialized; }));
    EXPECT_EQ(log.Count("CBaseChannel::ValidateHeader - Invalid header signature"), 1u);
    EXPECT_EQ(log.Count("CBaseChannel - Error Receiving Header."), 1u);
    EXPECT_EQ(peer.a->GetCloseCount(), 1u);
    EXPECT_TRUE(WaitUntil([&] { return peer.status->Statuses().size() >= 2u; }));
    EXPECT_EQ(peer.status->Statuses(), (std::vector<int>{1, 0}));
}

TEST(BaseChannelTest, AQuickCallThatBlocksHoldsUpNeitherOtherCallsNorPings) {
    // A call run by the thread that read it (it was quick so far) that then
    // blocks: the channel's other calls and pings go on meanwhile.
    AlwaysQuick quick;
    EnginePair pair;
    SmartPtr<enginetest::CGate> gate = new enginetest::CGate(0);
    SmartPtr<enginetest::CEcho> echo = new enginetest::CEcho();
    pair.b->RegisterRPC(u"Block", gate.Get());
    pair.b->RegisterRPC(u"Echo", echo.Get());
    ASSERT_TRUE(pair.StartAndConnect());
    int blocked = -1;
    std::thread caller([&] {
        SmartPtr<Base::ByteArray> out;
        blocked = pair.a->MakeRemoteCall(u"Block", ArrayOf({1}), out, 60000);
    });
    ASSERT_TRUE(WaitUntil([&] { return gate->m_Entered.load() == 1; }));
    for (int i = 0; i < 20; ++i) {
        SCOPED_TRACE(i);
        const Bytes input = transporttest::Pattern(static_cast<size_t>(1 + i * 4000), static_cast<uint32_t>(i));
        SmartPtr<Base::ByteArray> out;
        ASSERT_EQ(pair.a->MakeRemoteCall(u"Echo", ArrayOf(input), out, 30000), 1);
        EXPECT_EQ(BytesOf(out), input);
    }
    EXPECT_EQ(echo->m_Calls.load(), 20);
    // The blocked side answers a ping.
    const uint64_t sent = pair.b->GetStatistics().PacketsSent;
    pair.clockA.AdvanceMs(pair.a->get_PingIntervalConnected() + 1);
    pair.a->WakeIOThread();
    EXPECT_TRUE(WaitUntil([&] { return pair.b->GetStatistics().PacketsSent > sent; }));
    gate->Open();
    caller.join();
    EXPECT_EQ(blocked, 1);
    EXPECT_EQ(gate->m_MaxRunning.load(), 1);
    // Stopping never waits for anything but the calls that run.
    EXPECT_EQ(pair.b->Stop(), 1);
    EXPECT_EQ(pair.a->Stop(), 1);
}

TEST(BaseChannelTest, AQuickCallMayCallThePeerOverItsOwnChannel) {
    AlwaysQuick quick;
    EnginePair pair;
    pair.b->RegisterRPC(u"CallsBack", new CCallsBack(pair.b.Get()));
    pair.a->RegisterRPC(u"Echo", new enginetest::CEcho());
    ASSERT_TRUE(pair.StartAndConnect());
    for (int i = 0; i < 10; ++i) {
        SCOPED_TRACE(i);
        const Bytes input = transporttest::Pattern(static_cast<size_t>(1 + i * 700), static_cast<uint32_t>(i));
        SmartPtr<Base::ByteArray> out;
        ASSERT_EQ(pair.a->MakeRemoteCall(u"CallsBack", ArrayOf(input), out, 30000), 1);
        EXPECT_EQ(BytesOf(out), input);
    }
}

TEST(BaseChannelTest, StartAndStopFromTwoThreadsAtOnceNeverHang) {
    EnginePair pair(false);
    pair.a->set_Queue0ThreadCount(1);
    constexpr int kRounds = 1000;
    std::atomic<bool> finished{false};
    std::barrier<> sync(2);
    std::thread stopper([&] {
        for (int round = 0; round < kRounds; ++round) {
            sync.arrive_and_wait();  // both threads start their call together
            pair.a->Stop();
            sync.arrive_and_wait();  // the round is over
        }
    });
    std::thread rounds([&] {
        for (int round = 0; round < kRounds; ++round) {
            sync.arrive_and_wait();
            pair.a->Start();
            // Whichever came first, the channel can be stopped afterwards.
            pair.a->Stop();
            sync.arrive_and_wait();
        }
        finished.store(true);
    });
    // A hang would keep the rounds from ending; give them a generous bound
    // and end the process rather than wait for ever.
    if (!WaitUntil([&] { return finished.load(); }, 240000)) {
        ADD_FAILURE() << "Start and Stop hung";
        std::abort();
    }
    rounds.join();
    stopper.join();
    EXPECT_EQ(pair.a->GetState(), ChannelState::NotInitialized);
    // Still a working channel afterwards.
    ASSERT_TRUE(pair.StartAndConnect());
    pair.b->RegisterRPC(u"Echo", new enginetest::CEcho());
    SmartPtr<Base::ByteArray> output;
    EXPECT_EQ(pair.a->MakeRemoteCall(u"Echo", ArrayOf({4, 2}), output, 30000), 1);
    EXPECT_EQ(BytesOf(output), (Bytes{4, 2}));
}

// A device that comes up (Initialize, CheckConnection) but names no
// descriptor to wait on; it counts what the engine asks of it.
class CNoDescriptorDevice : public CBaseDevice {
public:
    int Initialize(Win32::DWORD) override {
        m_Open.store(true);
        return 1;
    }
    int CheckConnection() override { return m_Open.load() ? 1 : 0; }
    void Close() override {
        if (m_Open.exchange(false)) ++m_Closes;
    }
    DeviceResult Write(const uint8_t*, uint32_t, Win32::DWORD*, Os::IoOperation*) override { return Transfer(); }
    DeviceResult Read(uint8_t*, uint32_t, Win32::DWORD*, Os::IoOperation*) override { return Transfer(); }
    DeviceResult GetAsyncResult(Os::IoOperation*, Win32::DWORD*) override { return Transfer(); }
    void CancelPendingOperations() override {}
    bool CancelOperation(Os::IoOperation*) override { return false; }
    DeviceResult ReadNow(uint8_t*, uint32_t, uint32_t*) override { return Transfer(); }
    DeviceResult WriteNow(const Slice*, uint32_t, uint32_t*) override { return Transfer(); }

    std::atomic<bool> m_Open{false};
    std::atomic<int> m_Closes{0};
    std::atomic<int> m_Transfers{0};

private:
    DeviceResult Transfer() {
        ++m_Transfers;
        Close();
        return DeviceResult::Failed;
    }
};

TEST(BaseChannelTest, ADeviceUpWithoutADescriptorToWaitOnIsClosedAndTriedAgainWithNothingMoved) {
    // The engine drives a stream by its readiness alone: a device that names
    // no descriptor cannot be driven, and is closed (with its own line)
    // rather than left up with nothing reading it.
    transporttest::TransportLog log;
    SmartPtr<CNoDescriptorDevice> device = new CNoDescriptorDevice();
    SmartPtr<enginetest::CStatusRecorder> status = new enginetest::CStatusRecorder();
    SmartPtr<CPairChannel> channel = new CPairChannel(status.Get(), device.Get());
    ASSERT_EQ(channel->Start(), 1);
    // Closed, brought up again and closed again.
    ASSERT_TRUE(WaitUntil([&] { return device->m_Closes.load() >= 2; }));
    EXPECT_EQ(channel->Stop(), 1);
    EXPECT_GE(log.Count("CBaseChannel - device is up without a descriptor to wait on, closed"), 2u);
    EXPECT_EQ(device->m_Transfers.load(), 0);
    EXPECT_EQ(status->CountOf(1), 0u);
    EXPECT_EQ(channel->GetState(), ChannelState::NotInitialized);
}

}  // namespace
