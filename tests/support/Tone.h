#pragma once
// Sine tones for audio tests: 16-bit PCM to play, and the frequency and level
// of what was recorded.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace hvtest {

// `frames` frames of interleaved signed 16-bit samples of a sine of
// `frequency` Hz at `amplitude` (of 32767), every channel alike; `position`
// is the tone's frame count, carried from one chunk to the next.
std::vector<uint8_t> SineChunkS16(double frequency, unsigned rate, unsigned channels, unsigned frames,
                                  double amplitude, uint64_t& position);

// Hands chunks of 100 ms of a sine (amplitude 16000) to `write` until `stop`;
// a chunk `write` refuses (false: no room yet) is offered again 10 ms later.
void PlaySineUntil(const std::atomic<bool>& stop, double frequency, unsigned rate, unsigned channels,
                   const std::function<bool(const std::vector<uint8_t>&)>& write);

// The first channel of interleaved 32-bit float samples.
std::vector<float> FirstChannelF32(const uint8_t* data, size_t bytes, unsigned channels);

struct ToneFigures {
    double frequency = 0;  // from the zero crossings
    double rms = 0;        // of full scale 1.0
};
ToneFigures AnalyseTone(const std::vector<float>& samples, unsigned rate);

}  // namespace hvtest
