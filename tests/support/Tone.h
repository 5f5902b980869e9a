#pragma once
// Sine tones for audio tests: 16-bit PCM to play, and the frequency and level
// of what was recorded.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace hvtest {

// `frames` frames of interleaved signed 16-bit samples of a sine of
// `frequency` Hz at `amplitude` (of 32767), every channel alike; `position`
// is the tone's frame count, carried from one chunk to the next.
std::vector<uint8_t> SineChunkS16(double frequency, unsigned rate, unsigned channels, unsigned frames,
                                  double amplitude, uint64_t& position);

// Hands chunks of 20 ms of a sine (amplitude 16000) to `write` until `stop`,
// at the tone's own pace (at most 100 ms ahead of the clock), as a player
// does: a playback device may take whatever it is given. A chunk `write`
// refuses (false: no room yet) is offered again 5 ms later.
void PlaySineUntil(const std::atomic<bool>& stop, double frequency, unsigned rate, unsigned channels,
                   const std::function<bool(const std::vector<uint8_t>&)>& write);

// The first channel of interleaved 32-bit float samples.
std::vector<float> FirstChannelF32(const uint8_t* data, size_t bytes, unsigned channels);

// The RMS of `samples`, of full scale 1.0 (0 for none).
double Rms(const std::vector<float>& samples);

// The strongest frequency in `count` samples: the loudest bin of a
// Hann-windowed DFT, refined in 1 Hz steps over the bins either side.
double DominantFrequency(const float* samples, size_t count, unsigned rate);

// Live audio skips a late block and may repeat one, so a recording carries a
// tone in pieces. The recording in windows of `window` samples: those whose
// RMS reaches `floor` are audible, and of those, the ones whose strongest
// frequency lies within `tolerance` of `expected` are on the tone.
struct ToneWindows {
    size_t audible = 0;
    size_t onTone = 0;
    std::vector<double> peaks;  // the strongest frequency of each audible window
};
ToneWindows ScanToneWindows(const std::vector<float>& samples, unsigned rate, double expected, double tolerance,
                            size_t window = 2048, double floor = 0.05);

// A tone's span in a recording cut into windows of `window` samples: from the
// first window whose RMS reaches `floor` to the last one that does; how many
// windows in between reach it, and the longest run of those that do not (a
// gap in the tone).
struct ToneSpan {
    size_t firstWindow = 0;
    size_t windows = 0;     // in the span
    size_t full = 0;        // of them at the floor or above
    size_t quiet = 0;       // of them below it
    size_t longestGap = 0;  // windows in the longest run below it
};
ToneSpan FindToneSpan(const std::vector<float>& samples, size_t window, double floor);

// Holds when at least `minWindows` windows are audible and at least two in
// three of them are on `expected` within `tolerance` Hz.
testing::AssertionResult CarriesTone(const std::vector<float>& samples, unsigned rate, double expected,
                                     double tolerance, size_t minWindows);

}  // namespace hvtest
