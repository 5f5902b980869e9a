// The channel reader over one end of a socket pair, the test playing the
// peer on the other end with raw bytes and playing the I/O thread itself:
// frames in pieces of any size reach the delegate whole and in order and are
// counted; large bodies are dropped while not connected; failures of the
// stream wait for the I/O thread; and the read role: a caller that waits
// for its reply reads for it (and for everyone) while nobody else does,
// leaves what only the I/O thread handles to it, and gives the role back
// when the I/O thread asks.
#include <gtest/gtest.h>

#include <sys/epoll.h>
#include <sys/socket.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "EngineTestSupport.h"
#include "OsLayer/Sync/Event.h"
#include "OsLayer/Sync/Wait.h"
#include "TransportLog.h"
#include "TransportsEx/Engine/CallTracker.h"
#include "TransportsEx/Engine/ChannelReader.h"
#include "TransportsEx/Engine/SocketPairDevice.h"
#include "WireBytes.h"

namespace {

using Base::SmartPtr;
using enginetest::ArrayOf;
using enginetest::BytesOf;
using enginetest::WaitUntil;
using transporttest::Bytes;
using namespace Transports;

// One frame as the delegate got it.
struct Seen {
    PacketType type = PacketType::Ping;
    uint16_t callNumber = 0;
    uint32_t value = 0;
    Bytes params;
    std::thread::id thread;
    uint32_t interest = 0;  // what the epoll asked of the stream meanwhile
};

struct ReaderRig : CChannelReader::Delegate {
    explicit ReaderRig(bool callerReads = true) {
        CSocketPairDevice::CreatePair(&near, &far);
        EXPECT_TRUE(poller.Open(wake.WaitFd()));
        const int fd = near->DuplicateWaitDescriptor();
        EXPECT_TRUE(poller.Watch(fd));
        io.Take();  // this thread plays the I/O thread
        reader.BeginStream(near.Get(), fd, callerReads);
    }
    ~ReaderRig() override {
        reader.TakeRole();
        reader.EndStream();
        reader.GiveRole();
        poller.Close();
        io.Give();
    }

    void OnFrame(SmartPtr<CPacket> packet) override {
        Seen seen;
        seen.type = packet->m_Type;
        seen.callNumber = packet->m_CallNumber;
        seen.value = packet->m_Value;
        seen.params = BytesOf(packet->m_Parameters);
        seen.thread = std::this_thread::get_id();
        seen.interest = poller.Interest();
        {
            std::lock_guard<std::mutex> guard(lock);
            frames.push_back(seen);
        }
        if (packet->m_Type == PacketType::RpcResponse)
            tracker.CompleteCall(packet->m_CallNumber, packet->m_Name, packet->m_Parameters);
    }
    bool IsConnected() override { return connected.load(); }
    bool IsStreamUp() override { return true; }
    bool CallerMayRead() override { return connected.load(); }

    std::vector<Seen> Frames() {
        std::lock_guard<std::mutex> guard(lock);
        return frames;
    }
    bool Write(const Bytes& bytes) { return enginetest::WriteAll(far->GetDescriptor(), bytes.data(), bytes.size()); }
    // As the I/O thread: reads what has arrived until `count` frames came or
    // the stream failed; the last result.
    CChannelReader::ReadResult ReadFrames(size_t count) {
        CChannelReader::ReadResult result = CChannelReader::ReadResult::Drained;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (Frames().size() < count) {
            if (!enginetest::WaitForFd(poller.WatchedFd(), POLLIN, deadline)) break;
            reader.TakeRole();
            result = reader.ReadAvailable(32);
            reader.GiveRole();
            if (result == CChannelReader::ReadResult::Failed) break;
        }
        return result;
    }
    // A call this side waits for, tracked.
    SmartPtr<CTrackedRpcRequest> Track() {
        SmartPtr<CTrackedRpcRequest> record =
            new CTrackedRpcRequest(0, Base::String(u"Echo"), ArrayOf({1}), new Base::ByteArray(static_cast<uint64_t>(0)));
        uint16_t next = 40;
        EXPECT_EQ(tracker.TrackWithFreeNumber(record, [&] { return next++; }), 1);
        return record;
    }
    // The read wish the poller has now.
    bool ReadsAsked() { return (poller.Interest() & EPOLLIN) != 0; }

    SmartPtr<CSocketPairDevice> near, far;
    Os::Event wake{Os::EventReset::Auto};
    CCheckedRole io;
    CChannelPoller poller;
    ChannelStatistics statistics;
    CCallTracker tracker;
    std::atomic<bool> connected{true};
    std::mutex lock;
    std::vector<Seen> frames;
    CChannelReader reader{*this, poller, statistics, wake, io};
};

TEST(ChannelReaderTest, FramesInPiecesOfAnySizeReachTheDelegateWholeInOrderAndCounted) {
    ReaderRig rig;
    const Bytes large = transporttest::Pattern(3u * 1024 * 1024 + 1, 7);  // read straight into its block
    const std::vector<Bytes> frames = {
        transporttest::PingFrame(1, 4242),
        transporttest::CallFrame(3, 9, "Small", {1, 2, 3}),
        transporttest::CallFrame(3, 10, "Large", large),
        transporttest::CallFrame(4, 11, "Reply", {}),
    };
    Bytes stream;
    for (const Bytes& f : frames) transporttest::Append(stream, f);
    // Pieces of 1, 2, 3, ... bytes, then the rest, read as they come.
    size_t at = 0;
    for (size_t piece = 1; at < stream.size() && piece < 200; ++piece) {
        const size_t n = std::min(piece, stream.size() - at);
        ASSERT_TRUE(rig.Write(Bytes(stream.begin() + static_cast<ptrdiff_t>(at), stream.begin() + static_cast<ptrdiff_t>(at + n))));
        at += n;
        rig.reader.TakeRole();  // whatever has arrived

        EXPECT_NE(rig.reader.ReadAvailable(32), CChannelReader::ReadResult::Failed);
        rig.reader.GiveRole();
    }
    ASSERT_TRUE(rig.Write(Bytes(stream.begin() + static_cast<ptrdiff_t>(at), stream.end())));
    EXPECT_NE(rig.ReadFrames(frames.size()), CChannelReader::ReadResult::Failed);
    const std::vector<Seen> seen = rig.Frames();
    ASSERT_EQ(seen.size(), frames.size());
    EXPECT_EQ(seen[0].type, PacketType::Ping);
    EXPECT_EQ(seen[0].value, 4242u);
    EXPECT_EQ(seen[1].callNumber, 9);
    EXPECT_EQ(seen[1].params, (Bytes{1, 2, 3}));
    EXPECT_EQ(seen[2].callNumber, 10);
    EXPECT_EQ(seen[2].params, large);
    EXPECT_EQ(seen[3].type, PacketType::RpcResponse);
    EXPECT_EQ(seen[3].callNumber, 11);
    for (const Seen& s : seen) EXPECT_EQ(s.thread, std::this_thread::get_id());
    const ChannelStatistics& stats = rig.statistics;
    EXPECT_EQ(stats.PacketsReceived, frames.size());
    EXPECT_EQ(stats.BytesReceived, stream.size());
}

TEST(ChannelReaderTest, WhileNotConnectedLargeBodiesAreDroppedWithTheirLineAndSmallOnesKept) {
    transporttest::TransportLog log;
    ReaderRig rig;
    rig.connected.store(false);
    const Bytes big = transporttest::CallFrame(3, 5, "Big", transporttest::Pattern(300000));
    const Bytes small = transporttest::CallFrame(3, 6, "Small", {4});
    Bytes stream = big;
    transporttest::Append(stream, small);
    ASSERT_TRUE(rig.Write(stream));
    rig.ReadFrames(1);
    const std::vector<Seen> seen = rig.Frames();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].callNumber, 6);
    EXPECT_EQ(log.Count("CBaseChannel::ProcessRpcCall - not connected, discarding RPC call 'Big', call# 5"), 1u);
    EXPECT_EQ(rig.statistics.PacketsReceived, 2u);
    EXPECT_EQ(rig.statistics.BytesReceived, stream.size());
}

TEST(ChannelReaderTest, AFailureOfTheStreamStopsTheReadsAndWaitsForTheIoThread) {
    struct Case {
        const char* name;
        bool refusedHeader;  // else the peer closes its end
        int failure;         // what TakeFailure gives
        const char* line;
    };
    const Case cases[] = {
        {"refused header", true, 2, "CBaseChannel::ValidateHeader - Invalid header signature"},
        {"peer closed", false, 1, "CBaseChannel - Error Receiving Header."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        transporttest::TransportLog log;
        ReaderRig rig;
        // A frame before the failure still arrives.
        ASSERT_TRUE(rig.Write(transporttest::PingFrame(1, 7)));
        if (c.refusedHeader) ASSERT_TRUE(rig.Write(transporttest::Header(3, 22, 0x1235)));
        else rig.far->Close();
        CChannelReader::ReadResult result = CChannelReader::ReadResult::Drained;
        ASSERT_TRUE(WaitUntil([&] {
            result = rig.ReadFrames(2);
            return result == CChannelReader::ReadResult::Failed;
        }));
        ASSERT_EQ(rig.Frames().size(), 1u);
        EXPECT_EQ(rig.Frames()[0].value, 7u);
        rig.reader.TakeRole();
        EXPECT_EQ(rig.reader.TakeFailure(), c.failure);
        EXPECT_EQ(rig.reader.TakeFailure(), 0);
        rig.reader.GiveRole();
        EXPECT_EQ(log.Count(c.line), 1u);
    }
}

TEST(ChannelReaderTest, ACallerReadsForItsReplyAndHandsOnEveryFrameOnTheWay) {
    ReaderRig rig;
    SmartPtr<CTrackedRpcRequest> record = rig.Track();
    // The peer's ping and call, then the reply: all read by the caller.
    Bytes stream = transporttest::PingFrame(1, 99);
    transporttest::Append(stream, transporttest::CallFrame(3, 7, "Peer", {5}));
    transporttest::Append(stream, transporttest::CallFrame(4, record->get_CallNumber(), "Echo", {8, 9}));
    std::atomic<uint32_t> left{0};
    std::thread::id callerId;
    std::thread caller([&] {
        callerId = std::this_thread::get_id();
        left.store(rig.reader.ReadForReply(*record, 30000));
    });
    ASSERT_TRUE(rig.Write(stream));
    caller.join();
    EXPECT_TRUE(record->IsSignalled());
    EXPECT_EQ(record->get_Result(), 1u);
    EXPECT_GT(left.load(), 0u);
    const std::vector<Seen> seen = rig.Frames();
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].type, PacketType::Ping);
    EXPECT_EQ(seen[1].type, PacketType::RpcCall);
    EXPECT_EQ(seen[2].type, PacketType::RpcResponse);
    for (const Seen& s : seen) {
        EXPECT_EQ(s.thread, callerId);
        EXPECT_EQ(s.interest & EPOLLIN, 0u) << "the I/O thread's epoll asked for reads while a caller read";
    }
    EXPECT_TRUE(rig.ReadsAsked());
    EXPECT_FALSE(rig.reader.TakeCallerLeftWork());
}

TEST(ChannelReaderTest, ACallerLeavesAPongAndWhatFollowsToTheIoThreadInStreamOrder) {
    ReaderRig rig;
    SmartPtr<CTrackedRpcRequest> record = rig.Track();
    Bytes stream = transporttest::CallFrame(3, 7, "First", {1});
    transporttest::Append(stream, transporttest::PingFrame(2, 55));  // a pong
    transporttest::Append(stream, transporttest::CallFrame(3, 8, "Second", {2}));
    ASSERT_TRUE(rig.Write(stream));
    std::thread::id callerId;
    std::thread caller([&] {
        callerId = std::this_thread::get_id();
        // It stops at the pong, long before its time is up.
        rig.reader.ReadForReply(*record, Win32::INFINITE);
    });
    caller.join();
    EXPECT_FALSE(record->IsSignalled());
    ASSERT_EQ(rig.Frames().size(), 1u);
    EXPECT_EQ(rig.Frames()[0].thread, callerId);
    // The I/O thread is woken and takes the rest, in order.
    EXPECT_EQ(Os::WaitForSingle(&rig.wake, 0), Win32::WAIT_OBJECT_0);
    EXPECT_TRUE(rig.reader.TakeCallerLeftWork());
    rig.reader.TakeRole();
    EXPECT_EQ(rig.reader.TakeCallerWork(), 0);
    rig.reader.GiveRole();
    const std::vector<Seen> seen = rig.Frames();
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[1].type, PacketType::Pong);
    EXPECT_EQ(seen[1].value, 55u);
    EXPECT_EQ(seen[2].callNumber, 8);
    EXPECT_EQ(seen[1].thread, std::this_thread::get_id());
    EXPECT_EQ(seen[2].thread, std::this_thread::get_id());
}

TEST(ChannelReaderTest, AFailedReadOfACallerIsLeftToTheIoThread) {
    transporttest::TransportLog log;
    ReaderRig rig;
    SmartPtr<CTrackedRpcRequest> record = rig.Track();
    std::thread caller([&] { rig.reader.ReadForReply(*record, Win32::INFINITE); });
    ASSERT_TRUE(WaitUntil([&] { return !rig.ReadsAsked(); }));  // the caller reads
    rig.far->Close();
    caller.join();
    EXPECT_FALSE(record->IsSignalled());
    EXPECT_TRUE(rig.reader.TakeCallerLeftWork());
    rig.reader.TakeRole();
    EXPECT_EQ(rig.reader.TakeCallerWork(), 1);
    rig.reader.GiveRole();
    EXPECT_EQ(log.Count("CBaseChannel - Error Receiving Header."), 1u);
}

TEST(ChannelReaderTest, TheIoThreadTakesTheRoleBackFromAReadingCaller) {
    ReaderRig rig;
    SmartPtr<CTrackedRpcRequest> record = rig.Track();
    std::atomic<uint32_t> left{0};
    std::atomic<bool> returned{false};
    std::thread caller([&] {
        left.store(rig.reader.ReadForReply(*record, Win32::INFINITE));
        returned.store(true);
    });
    ASSERT_TRUE(WaitUntil([&] { return !rig.ReadsAsked(); }));  // the caller holds the role
    rig.reader.TakeRole();  // waits for the caller to give it up
    EXPECT_TRUE(rig.ReadsAsked());
    // While the I/O thread holds it, a caller does not read.
    SmartPtr<CTrackedRpcRequest> other = rig.Track();
    EXPECT_EQ(rig.reader.ReadForReply(*other, 1234), 1234u);
    rig.reader.GiveRole();
    caller.join();
    EXPECT_TRUE(returned.load());
    EXPECT_EQ(left.load(), Win32::INFINITE);
    EXPECT_FALSE(record->IsSignalled());
    EXPECT_FALSE(rig.reader.TakeCallerLeftWork());
}

TEST(ChannelReaderTest, CallersDoNotReadWhereTheStreamDoesNotLetThem) {
    enum class Why { NotBesideTheIoThread, StreamEnded };
    for (Why why : {Why::NotBesideTheIoThread, Why::StreamEnded}) {
        SCOPED_TRACE(static_cast<int>(why));
        ReaderRig rig(why != Why::NotBesideTheIoThread);
        if (why == Why::StreamEnded) {
            rig.reader.TakeRole();
            rig.reader.EndStream();
            rig.reader.GiveRole();
        }
        SmartPtr<CTrackedRpcRequest> record = rig.Track();
        ASSERT_TRUE(rig.Write(transporttest::CallFrame(4, record->get_CallNumber(), "Echo", {1})));
        EXPECT_EQ(rig.reader.ReadForReply(*record, 1234), 1234u);
        EXPECT_FALSE(record->IsSignalled());
        EXPECT_TRUE(rig.Frames().empty());
        EXPECT_TRUE(rig.ReadsAsked());
    }
}

}  // namespace
