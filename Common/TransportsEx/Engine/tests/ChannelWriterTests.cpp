// The channel writer over one end of a socket pair, the test playing the
// I/O thread and reading the peer's end raw: queued frames go out whole, in
// the queue's order, in gathered writes whose bytes are the frames' own, and
// are counted; a sender writes its small frame itself on an idle stream and
// queues it otherwise; a write the socket does not take whole keeps its
// frame and gives the others back to the queue, behind a keep-alive queued
// meanwhile; the frame being written is lost with a failed stream and kept
// for a restart.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "EngineTestSupport.h"
#include "OsLayer/Sync/Wait.h"
#include "TransportsEx/Engine/ChannelWriter.h"
#include "TransportsEx/Engine/SocketPairDevice.h"
#include "WireBytes.h"

namespace {

using Base::SmartPtr;
using enginetest::ArrayOf;
using transporttest::Bytes;
using namespace Transports;

SmartPtr<CPacket> Call(uint16_t callNumber, size_t paramBytes) {
    SmartPtr<CPacket> packet = new CPacket();
    packet->InitRpcCallPacket(callNumber, u"Put", ArrayOf(transporttest::Pattern(paramBytes, callNumber)));
    return packet;
}

SmartPtr<CPacket> KeepAlive(PacketType type, uint32_t value) {
    SmartPtr<CPacket> packet = new CPacket();
    packet->m_Type = type;
    packet->m_Value = value;
    return packet;
}

// The frame as the packet serialises itself in one piece.
Bytes FrameOf(const SmartPtr<CPacket>& packet) {
    Bytes bytes(packet->GetFrameSize());
    EXPECT_EQ(packet->Serialize(bytes.data(), static_cast<uint32_t>(bytes.size())), 1);
    return bytes;
}

Bytes FramesOf(const std::vector<SmartPtr<CPacket>>& packets) {
    Bytes bytes;
    for (const SmartPtr<CPacket>& p : packets) transporttest::Append(bytes, FrameOf(p));
    return bytes;
}

struct WriterRig : CChannelWriter::Delegate {
    explicit WriterRig(bool direct = true) {
        CSocketPairDevice::CreatePair(&near, &far);
        io.Take();  // this thread plays the I/O thread
        writer.BeginStream(near.Get(), direct);
    }
    ~WriterRig() override {
        writer.EndStream();
        io.Give();
    }
    bool IsStreamUp() override { return up.load(); }

    // A small send buffer, so a frame of some size does not go out at once.
    void NarrowTheSocket() {
        const int size = 16 * 1024;
        ASSERT_EQ(::setsockopt(near->GetDescriptor(), SOL_SOCKET, SO_SNDBUF, &size, sizeof size), 0);
    }
    // As the I/O thread: writes until nothing is left, waiting while the
    // socket is full; the last result.
    CChannelWriter::WriteResult Flush() {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        for (;;) {
            const CChannelWriter::WriteResult r = writer.WriteReady();
            if (r == CChannelWriter::WriteResult::Idle || r == CChannelWriter::WriteResult::Failed) return r;
            if (r == CChannelWriter::WriteResult::Blocked &&
                !enginetest::WaitForFd(near->GetDescriptor(), POLLOUT, deadline))
                return r;
        }
    }
    // The next `n` bytes at the peer's end.
    Bytes Receive(size_t n) {
        Bytes bytes(n);
        if (!enginetest::ReadExact(far->GetDescriptor(), bytes.data(), n, 60000)) bytes.clear();
        return bytes;
    }
    // Flushes while the peer's end takes `n` bytes; those bytes.
    Bytes FlushAndReceive(size_t n) {
        Bytes got;
        std::thread peer([&] { got = Receive(n); });
        EXPECT_EQ(Flush(), CChannelWriter::WriteResult::Idle);
        peer.join();
        return got;
    }
    // Whether the peer's end has bytes to read now.
    bool PeerHasBytes() {
        pollfd p{far->GetDescriptor(), POLLIN, 0};
        return ::poll(&p, 1, 0) == 1;
    }

    SmartPtr<CSocketPairDevice> near, far;
    std::atomic<bool> up{true};
    CCheckedRole io;
    CPacketQueue queue;
    ChannelStatistics statistics;
    CChannelWriter writer{*this, queue, statistics, io};
};

TEST(ChannelWriterTest, QueuedFramesGoOutWholeInTheQueuesOrderAndAreCounted) {
    WriterRig rig;
    // Calls below and above the size whose block is written from the
    // packet's own array, then a ping and a pong: the pong goes first, then
    // the ping, then the calls in their order.
    const std::vector<SmartPtr<CPacket>> calls = {
        Call(1, 10), Call(2, CChannelWriter::kGatherThreshold), Call(3, 0), Call(4, 1024 * 1024 + 3), Call(5, 7)};
    for (const SmartPtr<CPacket>& c : calls) rig.queue.QueuePacket(c);
    const SmartPtr<CPacket> ping = KeepAlive(PacketType::Ping, 11);
    const SmartPtr<CPacket> pong = KeepAlive(PacketType::Pong, 12);
    rig.queue.QueuePacket(ping);
    rig.queue.QueuePacket(pong);
    std::vector<SmartPtr<CPacket>> order = {pong, ping};
    order.insert(order.end(), calls.begin(), calls.end());
    const Bytes expected = FramesOf(order);
    EXPECT_EQ(rig.FlushAndReceive(expected.size()), expected);
    EXPECT_FALSE(rig.queue.HasPackets());
    EXPECT_FALSE(rig.PeerHasBytes());
    EXPECT_EQ(rig.statistics.PacketsSent, order.size());
    EXPECT_EQ(rig.statistics.BytesSent, expected.size());
}

TEST(ChannelWriterTest, ASenderWritesItsSmallFrameItselfOnlyOnAnIdleStreamThatLetsIt) {
    struct Case {
        const char* name;
        bool direct;        // the device's writes may run beside the reads
        size_t paramBytes;  // the frame sent
        bool queuedBefore;  // a frame waits in the queue already
        bool writtenBySender;
    };
    const Case cases[] = {
        {"idle stream, small frame", true, 100, false, true},
        {"idle stream, largest small frame", true, CChannelWriter::kDirectWriteMaxBytes, false, true},
        {"idle stream, larger frame", true, CChannelWriter::kDirectWriteMaxBytes + 1, false, false},
        {"a frame waits", true, 100, true, false},
        {"stream without writes beside the reads", false, 100, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriterRig rig(c.direct);
        std::vector<SmartPtr<CPacket>> order;
        if (c.queuedBefore) {
            order.push_back(Call(1, 5));
            rig.queue.QueuePacket(order.back());
        }
        order.push_back(Call(2, c.paramBytes));
        std::thread sender([&] { rig.writer.Send(order.back()); });
        sender.join();
        const Bytes expected = FramesOf(order);
        if (c.writtenBySender) {
            EXPECT_FALSE(rig.queue.HasPackets());
            EXPECT_EQ(rig.Receive(expected.size()), expected);
            EXPECT_EQ(rig.statistics.PacketsSent, 1u);
            EXPECT_EQ(rig.writer.WriteReady(), CChannelWriter::WriteResult::Idle);
        } else {
            EXPECT_EQ(rig.queue.GetRpcCount(), static_cast<int>(order.size()));
            EXPECT_FALSE(rig.PeerHasBytes());
            EXPECT_EQ(rig.FlushAndReceive(expected.size()), expected);
        }
        EXPECT_FALSE(rig.PeerHasBytes());
        EXPECT_EQ(rig.statistics.BytesSent, expected.size());
    }
}

TEST(ChannelWriterTest, WhatASendersWriteLeavesGoesOutFromTheIoThreadAheadOfLaterFrames) {
    WriterRig rig;
    rig.NarrowTheSocket();
    const SmartPtr<CPacket> first = Call(1, CChannelWriter::kDirectWriteMaxBytes);
    std::thread sender([&] { rig.writer.Send(first); });
    sender.join();
    // Part of it went out; the rest waits for the I/O thread, which is woken.
    EXPECT_TRUE(rig.PeerHasBytes());
    EXPECT_EQ(Os::WaitForSingle(rig.queue.GetEvent(), 0), Win32::WAIT_OBJECT_0);
    EXPECT_EQ(rig.statistics.PacketsSent, 0u);
    // A frame sent now is queued behind it, the keep-alive too.
    const SmartPtr<CPacket> second = Call(2, 3);
    rig.writer.Send(second);
    EXPECT_EQ(rig.queue.GetRpcCount(), 1);
    const SmartPtr<CPacket> ping = KeepAlive(PacketType::Ping, 5);
    rig.queue.QueuePacket(ping);
    const Bytes expected = FramesOf({first, ping, second});
    EXPECT_EQ(rig.FlushAndReceive(expected.size()), expected);
    EXPECT_EQ(rig.statistics.PacketsSent, 3u);
    EXPECT_EQ(rig.statistics.BytesSent, expected.size());
}

TEST(ChannelWriterTest, AFullSocketKeepsTheFrameBeingWrittenAndTheOthersGoBackBehindAKeepAlive) {
    WriterRig rig;
    rig.NarrowTheSocket();
    const std::vector<SmartPtr<CPacket>> calls = {Call(1, 200 * 1024), Call(2, 200 * 1024), Call(3, 10)};
    for (const SmartPtr<CPacket>& c : calls) rig.queue.QueuePacket(c);
    ASSERT_EQ(rig.writer.WriteReady(), CChannelWriter::WriteResult::Blocked);
    // The first has left the queue (part of it is out); the others are back.
    EXPECT_EQ(rig.queue.GetRpcCount(), 2);
    EXPECT_EQ(rig.statistics.PacketsSent, 0u);
    // A ping and a pong queued now go right after the frame being written.
    const SmartPtr<CPacket> ping = KeepAlive(PacketType::Ping, 21);
    const SmartPtr<CPacket> pong = KeepAlive(PacketType::Pong, 22);
    rig.queue.QueuePacket(ping);
    rig.queue.QueuePacket(pong);
    const Bytes expected = FramesOf({calls[0], pong, ping, calls[1], calls[2]});
    EXPECT_EQ(rig.FlushAndReceive(expected.size()), expected);
    EXPECT_EQ(rig.statistics.PacketsSent, 5u);
}

TEST(ChannelWriterTest, TheFrameBeingWrittenIsLostWithAFailedStreamAndKeptForARestart) {
    for (const bool restart : {false, true}) {
        SCOPED_TRACE(restart ? "restart" : "failed stream");
        WriterRig rig;
        rig.NarrowTheSocket();
        const std::vector<SmartPtr<CPacket>> calls = {Call(1, 200 * 1024), Call(2, 50), Call(3, 60)};
        for (const SmartPtr<CPacket>& c : calls) rig.queue.QueuePacket(c);
        ASSERT_EQ(rig.writer.WriteReady(), CChannelWriter::WriteResult::Blocked);
        if (restart) {
            rig.writer.KeepForRestart();
            rig.writer.EndStream();
            EXPECT_EQ(rig.queue.GetRpcCount(), 2);
            // Up again on the same stream: the rest of the first frame
            // goes first, then the others.
            rig.writer.BeginStream(rig.near.Get(), true);
            const Bytes expected = FramesOf(calls);
            EXPECT_EQ(rig.FlushAndReceive(expected.size()), expected);
            EXPECT_EQ(rig.statistics.PacketsSent, 3u);
        } else {
            rig.writer.DropStream();
            rig.writer.EndStream();
            EXPECT_EQ(rig.queue.GetRpcCount(), 2);
            // A new stream gets the frames never begun, whole.
            SmartPtr<CSocketPairDevice> near, far;
            CSocketPairDevice::CreatePair(&near, &far);
            rig.near = near;
            rig.far = far;
            rig.writer.BeginStream(near.Get(), true);
            const Bytes expected = FramesOf({calls[1], calls[2]});
            EXPECT_EQ(rig.FlushAndReceive(expected.size()), expected);
            EXPECT_EQ(rig.statistics.PacketsSent, 2u);
        }
        EXPECT_FALSE(rig.PeerHasBytes());
    }
}

TEST(ChannelWriterTest, NothingIsWrittenWhileTheStreamIsDownAndAClosedPeerFailsTheWrite) {
    {
        WriterRig rig;
        rig.up.store(false);
        rig.queue.QueuePacket(Call(1, 5));
        EXPECT_EQ(rig.writer.WriteReady(), CChannelWriter::WriteResult::Idle);
        EXPECT_FALSE(rig.PeerHasBytes());
        EXPECT_EQ(rig.queue.GetRpcCount(), 1);
    }
    {
        WriterRig rig;
        rig.far->Close();
        rig.queue.QueuePacket(Call(1, 5));
        EXPECT_EQ(rig.Flush(), CChannelWriter::WriteResult::Failed);
        EXPECT_EQ(rig.statistics.PacketsSent, 0u);
    }
}

#ifndef NDEBUG
TEST(ChannelWriterDeathTest, TheIoThreadsFunctionsStopAnyOtherThreadInDebugBuilds) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            WriterRig rig;
            std::thread other([&] { rig.writer.WriteReady(); });
            other.join();
        },
        "not the thread that holds the role");
}
#endif

}  // namespace
