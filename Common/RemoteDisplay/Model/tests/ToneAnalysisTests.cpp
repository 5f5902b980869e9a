// The tone analysis the audio tests judge recordings with: it finds a tone
// carried in pieces, and refuses silence, another tone and noise.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "Tone.h"

namespace {

constexpr unsigned kRate = 48000;

std::vector<float> Sine(double frequency, size_t count, double amplitude = 0.5) {
    std::vector<float> out(count);
    for (size_t i = 0; i < count; ++i)
        out[i] = static_cast<float>(amplitude * std::sin(2 * M_PI * frequency * static_cast<double>(i) / kRate));
    return out;
}

std::vector<float> Noise(size_t count) {
    std::mt19937 random(7);
    std::uniform_real_distribution<float> level(-0.5f, 0.5f);
    std::vector<float> out(count);
    for (float& v : out) v = level(random);
    return out;
}

// 1 kHz as live audio delivers it under load: of every three 10 ms blocks
// the second is skipped (silence in its place) and the third repeats the first.
std::vector<float> SineWithGaps(size_t count) {
    std::vector<float> out = Sine(1000, count);
    const size_t block = kRate / 100;
    for (size_t at = 0; at + 3 * block <= count; at += 3 * block)
        for (size_t i = 0; i < block; ++i) {
            out[at + block + i] = 0;
            out[at + 2 * block + i] = out[at + i];
        }
    return out;
}

TEST(ToneAnalysis, DominantFrequencyFindsTheToneWithinAHertzOrTwo) {
    for (double f : {200.0, 440.0, 800.0, 1000.0, 3000.0, 12345.0}) {
        const std::vector<float> s = Sine(f, 2048);
        EXPECT_NEAR(hvtest::DominantFrequency(s.data(), s.size(), kRate), f, 2.0) << f;
    }
}

TEST(ToneAnalysis, CarriesToneJudgesRecordings) {
    struct Case {
        const char* name;
        std::vector<float> samples;
        bool holds;
    } cases[] = {
        {"whole 1 kHz", Sine(1000, 24000), true},
        {"1 kHz with skipped and repeated blocks", SineWithGaps(24000), true},
        {"1 kHz, faint but above the floor", Sine(1000, 24000, 0.1), true},
        {"800 Hz", Sine(800, 24000), false},
        {"1030 Hz, just outside the tolerance", Sine(1030, 24000), false},
        {"silence", std::vector<float>(24000, 0.0f), false},
        {"below the floor", Sine(1000, 24000, 0.03), false},
        {"noise", Noise(24000), false},
        {"too short", Sine(1000, 8000), false},
        {"nothing", {}, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(static_cast<bool>(hvtest::CarriesTone(c.samples, kRate, 1000.0, 20.0, 8)), c.holds) << c.name;
}

TEST(ToneAnalysis, HalfTheWindowsOnTheToneIsNotEnough) {
    std::vector<float> s = Sine(1000, 12 * 2048);
    const std::vector<float> noise = Noise(s.size());
    for (size_t w = 0; w < 12; w += 2)
        for (size_t i = w * 2048; i < (w + 1) * 2048; ++i) s[i] = noise[i];
    const hvtest::ToneWindows scan = hvtest::ScanToneWindows(s, kRate, 1000.0, 20.0);
    EXPECT_EQ(scan.audible, 12u);
    EXPECT_EQ(scan.onTone, 6u);
    EXPECT_FALSE(hvtest::CarriesTone(s, kRate, 1000.0, 20.0, 8));
}

}  // namespace
