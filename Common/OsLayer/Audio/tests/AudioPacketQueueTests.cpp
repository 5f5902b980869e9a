// Cutting capture deliveries into packets: sizes, holes, silence, partial
// frames, a full queue.
#include <gtest/gtest.h>

#include <numeric>
#include <vector>

#include "OsLayer/Audio/AudioPacketQueue.h"

namespace {

using Os::AudioCapturePacket;
using Os::AudioPacketQueue;

std::vector<uint8_t> Counting(size_t bytes, uint8_t first = 1) {
    std::vector<uint8_t> v(bytes);
    std::iota(v.begin(), v.end(), first);
    return v;
}

std::vector<AudioCapturePacket> Drain(AudioPacketQueue& q) {
    std::vector<AudioCapturePacket> out;
    while (!q.Empty()) out.push_back(q.PopFront());
    return out;
}

TEST(AudioPacketQueue, CutsLargeDeliveriesIntoPacketsInOrder) {
    AudioPacketQueue q;
    q.Reset(8, 48000, 480, 48000);
    std::vector<uint8_t> data = Counting(1000 * 8);
    const uint64_t arrived = 10000000;  // 1 s
    q.Push(data.data(), data.size(), arrived);
    EXPECT_EQ(q.QueuedFrames(), 1000u);
    EXPECT_EQ(q.Position(), 1000u);
    std::vector<AudioCapturePacket> packets = Drain(q);
    ASSERT_EQ(packets.size(), 3u);
    const uint32_t frames[] = {480, 480, 40};
    const uint64_t first = arrived - 1000ull * 10000000 / 48000;  // the first frame's time
    std::vector<uint8_t> joined;
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(packets[i].frames, frames[i]);
        EXPECT_EQ(packets[i].data.size(), frames[i] * 8u);
        EXPECT_EQ(packets[i].devicePosition, 480u * i);
        EXPECT_EQ(packets[i].qpcPosition, first + 100000u * i);
        EXPECT_EQ(packets[i].flags, 0u);
        joined.insert(joined.end(), packets[i].data.begin(), packets[i].data.end());
    }
    EXPECT_EQ(joined, data);
    EXPECT_EQ(q.QueuedFrames(), 0u);
}

TEST(AudioPacketQueue, KeepsPartialFramesForTheNextDelivery) {
    AudioPacketQueue q;
    q.Reset(8, 48000, 480, 48000);
    std::vector<uint8_t> data = Counting(24);
    q.Push(data.data(), 5, 1000000);
    EXPECT_TRUE(q.Empty());
    q.Push(data.data() + 5, 14, 1000000);  // 19 bytes so far: 2 frames and 3 bytes
    ASSERT_FALSE(q.Empty());
    AudioCapturePacket p = q.PopFront();
    EXPECT_EQ(p.frames, 2u);
    EXPECT_EQ(p.data, std::vector<uint8_t>(data.begin(), data.begin() + 16));
    q.Push(data.data() + 19, 5, 1000000);
    p = q.PopFront();
    EXPECT_EQ(p.frames, 1u);
    EXPECT_EQ(p.devicePosition, 2u);
    EXPECT_EQ(p.data, std::vector<uint8_t>(data.begin() + 16, data.end()));
}

TEST(AudioPacketQueue, HolesAndZerosAreSilent) {
    struct Case {
        const char* name;
        bool hole;
        std::vector<uint8_t> bytes;
        bool silent;
    } cases[] = {
        {"hole", true, std::vector<uint8_t>(32, 0xAA), true},
        {"zeros", false, std::vector<uint8_t>(32, 0), true},
        {"audio", false, Counting(32), false},
        {"one byte of sound", false, [] { std::vector<uint8_t> v(32, 0); v[31] = 1; return v; }(), false},
    };
    for (const Case& c : cases) {
        AudioPacketQueue q;
        q.Reset(8, 48000, 480, 48000);
        q.Push(c.hole ? nullptr : c.bytes.data(), c.bytes.size(), 1000000);
        ASSERT_FALSE(q.Empty()) << c.name;
        AudioCapturePacket p = q.PopFront();
        EXPECT_EQ(p.frames, 4u) << c.name;
        EXPECT_EQ((p.flags & Win32::AUDCLNT_BUFFERFLAGS_SILENT) != 0, c.silent) << c.name;
        const std::vector<uint8_t> expected = c.hole ? std::vector<uint8_t>(32, 0) : c.bytes;
        EXPECT_EQ(p.data, expected) << c.name << " (a hole is delivered as zeros)";
    }
}

TEST(AudioPacketQueue, AFullQueueDropsAndMarksTheNextPacketKept) {
    AudioPacketQueue q;
    q.Reset(4, 48000, 480, 960);
    std::vector<uint8_t> data = Counting(480 * 4);
    for (int i = 0; i < 3; ++i) q.Push(data.data(), data.size(), 1000000);
    EXPECT_EQ(q.QueuedFrames(), 960u);  // the third did not fit
    EXPECT_EQ(q.Position(), 1440u);
    AudioCapturePacket p = q.PopFront();
    EXPECT_EQ(p.devicePosition, 0u);
    EXPECT_EQ(p.flags, 0u);
    q.Push(data.data(), data.size(), 1000000);
    std::vector<AudioCapturePacket> rest = Drain(q);
    ASSERT_EQ(rest.size(), 2u);
    EXPECT_EQ(rest[0].devicePosition, 480u);
    EXPECT_EQ(rest[0].flags, 0u);
    EXPECT_EQ(rest[1].devicePosition, 1440u);  // 480 frames are missing before it
    EXPECT_EQ(rest[1].flags, Win32::AUDCLNT_BUFFERFLAGS_DATA_DISCONTINUITY);
    // The mark is given once.
    q.Push(data.data(), data.size(), 1000000);
    EXPECT_EQ(q.PopFront().flags, 0u);
}

TEST(AudioPacketQueue, CapacityHoldsOnePacketAtLeastAndResetEmpties) {
    AudioPacketQueue q;
    q.Reset(4, 48000, 480, 10);
    EXPECT_EQ(q.CapacityFrames(), 480u);
    std::vector<uint8_t> data = Counting(480 * 4);
    q.Push(data.data(), data.size(), 1000000);
    EXPECT_EQ(q.QueuedFrames(), 480u);
    q.Reset(4, 48000, 480, 48000);
    EXPECT_TRUE(q.Empty());
    EXPECT_EQ(q.Position(), 0u);
    // Without a geometry nothing is taken.
    q.Reset(0, 0, 1, 0);
    q.Push(data.data(), data.size(), 1000000);
    EXPECT_TRUE(q.Empty());
}

}  // namespace
