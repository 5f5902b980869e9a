// The jitter buffer of a paced playback stream: the prebuffer, an underrun,
// a burst above the limit, a level that stays above its low mark, silence
// left out.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "OsLayer/Audio/AudioJitterBuffer.h"

namespace {

using Os::AudioJitterBuffer;

// Frames of one 16-bit sample, each holding its number (from 1, so that no
// frame of sound is silence).
std::vector<uint8_t> Frames(uint16_t first, uint32_t count) {
    std::vector<uint8_t> bytes(static_cast<size_t>(count) * 2);
    for (uint32_t i = 0; i < count; ++i) {
        const auto v = static_cast<uint16_t>(first + i);
        std::memcpy(&bytes[static_cast<size_t>(i) * 2], &v, 2);
    }
    return bytes;
}

// What a pull of `count` frames gives, as frame numbers (0: silence).
std::vector<uint16_t> Pull(AudioJitterBuffer& b, uint32_t count) {
    std::vector<uint8_t> bytes(static_cast<size_t>(count) * 2, 0xEE);
    b.Pull(bytes.data(), count);
    std::vector<uint16_t> numbers(count);
    std::memcpy(numbers.data(), bytes.data(), bytes.size());
    return numbers;
}

std::vector<uint16_t> Numbers(uint16_t first, uint32_t count) {
    std::vector<uint16_t> v(count);
    for (uint32_t i = 0; i < count; ++i) v[i] = static_cast<uint16_t>(first + i);
    return v;
}

std::vector<uint16_t> Silence(uint32_t count) { return std::vector<uint16_t>(count, 0); }

void Push(AudioJitterBuffer& b, uint16_t first, uint32_t count) {
    const std::vector<uint8_t> bytes = Frames(first, count);
    b.Push(bytes.data(), count);
}

TEST(AudioJitterBuffer, PlaysOnlyOnceTheTargetWaitsAndThenInOrder) {
    AudioJitterBuffer b;
    b.Reset(2, 0, 30, 90, 0);
    EXPECT_EQ(Pull(b, 10), Silence(10));  // nothing yet
    Push(b, 1, 20);
    EXPECT_EQ(Pull(b, 10), Silence(10)) << "20 of the target's 30 frames wait";
    EXPECT_FALSE(b.Playing());
    Push(b, 21, 10);
    EXPECT_EQ(Pull(b, 10), Numbers(1, 10));
    EXPECT_TRUE(b.Playing());
    Push(b, 31, 10);
    EXPECT_EQ(Pull(b, 25), Numbers(11, 25));
    EXPECT_EQ(b.QueuedFrames(), 5u);
    const AudioJitterBuffer::Counts& c = b.GetCounts();
    EXPECT_EQ(c.received, 40u);
    EXPECT_EQ(c.played, 35u);
    EXPECT_EQ(c.padded, 20u);
    EXPECT_EQ(c.underruns, 0u);
    EXPECT_EQ(c.dropped, 0u);
}

TEST(AudioJitterBuffer, RunningDryPlaysWhatIsThereThenSilenceUntilTheTargetWaitsAgain) {
    AudioJitterBuffer b;
    b.Reset(2, 0, 30, 90, 0);
    Push(b, 1, 30);
    EXPECT_EQ(Pull(b, 20), Numbers(1, 20));
    // 10 frames left, 20 asked for: those 10, then silence.
    std::vector<uint16_t> want = Numbers(21, 10);
    want.resize(20, 0);
    EXPECT_EQ(Pull(b, 20), want);
    EXPECT_FALSE(b.Playing());
    EXPECT_EQ(b.GetCounts().underruns, 1u);
    EXPECT_EQ(b.GetCounts().padded, 10u);
    // Frames arriving again wait for the target before they play.
    Push(b, 31, 20);
    EXPECT_EQ(Pull(b, 10), Silence(10));
    Push(b, 51, 10);
    EXPECT_EQ(Pull(b, 10), Numbers(31, 10));
    EXPECT_EQ(b.GetCounts().underruns, 1u);
}

TEST(AudioJitterBuffer, ABurstAboveTheLimitPlaysFromItsNewestFramesAtTheTarget) {
    struct Case {
        const char* name;
        uint32_t waiting, burst;  // frames waiting before, frames of the burst
        uint32_t dropped;
    };
    const Case cases[] = {
        {"up to the limit: kept", 30, 60, 0},
        {"one frame above the limit", 30, 61, 61},
        {"a stall's worth at once", 30, 300, 300},
        {"a burst larger than the limit alone", 0, 200, 170},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AudioJitterBuffer b;
        b.Reset(2, 0, 30, 90, 0);
        Push(b, 1, c.waiting);
        Push(b, static_cast<uint16_t>(1 + c.waiting), c.burst);
        const uint32_t total = c.waiting + c.burst;
        EXPECT_EQ(b.GetCounts().dropped, c.dropped);
        EXPECT_EQ(b.QueuedFrames(), total - c.dropped);
        // What is left is the newest, in order.
        EXPECT_EQ(Pull(b, total - c.dropped), Numbers(static_cast<uint16_t>(1 + c.dropped), total - c.dropped));
    }
}

TEST(AudioJitterBuffer, ALevelAboveItsLowMarkThroughAWindowComesBackToIt) {
    struct Case {
        const char* name;
        uint32_t start;  // frames waiting when playback begins
        bool dipsBelow;  // the level falls to 20 during the window
        uint32_t dropped;
    };
    const Case cases[] = {
        {"50 frames waiting all along", 50, false, 20},
        {"at the target", 30, false, 0},
        {"above it, but once below it", 50, true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AudioJitterBuffer b;
        b.Reset(2, 0, 30, 90, 100, 20);  // pulls of 10 from a target of 30 go as low as 20
        uint16_t next = 1, heard = 1;
        Push(b, next, c.start);
        next = static_cast<uint16_t>(next + c.start);
        // Ten pulls of 10 frames, each followed by 10 new ones: one window.
        for (int i = 0; i < 10; ++i) {
            const uint32_t pull = c.dipsBelow && i == 4 ? 30 : 10;
            EXPECT_EQ(Pull(b, pull), Numbers(heard, pull));
            heard = static_cast<uint16_t>(heard + pull);
            if (i < 9) {
                Push(b, next, pull);
                next = static_cast<uint16_t>(next + pull);
            }
        }
        EXPECT_EQ(b.GetCounts().dropped, c.dropped);
        EXPECT_EQ(b.GetCounts().underruns, 0u);
        // The oldest went: the next frame heard is the one after them.
        Push(b, next, 10);
        EXPECT_EQ(Pull(b, 1), Numbers(static_cast<uint16_t>(heard + c.dropped), 1));
    }
}

TEST(AudioJitterBuffer, SilenceIsLeftOutWhileTheTargetWaits) {
    struct Case {
        const char* name;
        uint8_t silence;
        uint32_t waiting;
        uint8_t fill;
        bool leftOut;
    };
    const Case cases[] = {
        {"zeros, 29 of 30 waiting", 0, 29, 0x00, false},
        {"zeros, 30 of 30 waiting", 0, 30, 0x00, true},
        {"sound, 80 waiting", 0, 80, 0x07, false},
        {"8-bit silence, 30 waiting", 0x80, 30, 0x80, true},
        {"zeros in 8 bits are sound", 0x80, 30, 0x00, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AudioJitterBuffer b;
        b.Reset(2, c.silence, 30, 90, 0);
        Push(b, 1, c.waiting);
        const std::vector<uint8_t> chunk(20, c.fill);
        b.Push(chunk.data(), 10);
        EXPECT_EQ(b.QueuedFrames(), c.waiting + (c.leftOut ? 0 : 10));
        EXPECT_EQ(b.GetCounts().leftOut, c.leftOut ? 10u : 0u);
        EXPECT_EQ(b.GetCounts().received, c.waiting + 10);
    }
    // Silence is given in the format's own silence.
    AudioJitterBuffer b;
    b.Reset(1, 0x80, 4, 8, 0);
    uint8_t out[3] = {1, 2, 3};
    b.Pull(out, 3);
    EXPECT_EQ(out[0], 0x80);
    EXPECT_EQ(out[2], 0x80);
}

}  // namespace
