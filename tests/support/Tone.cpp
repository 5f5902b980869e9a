#include "Tone.h"

#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>

namespace hvtest {

std::vector<uint8_t> SineChunkS16(double frequency, unsigned rate, unsigned channels, unsigned frames,
                                  double amplitude, uint64_t& position) {
    std::vector<uint8_t> bytes(static_cast<size_t>(frames) * channels * 2);
    for (unsigned i = 0; i < frames; ++i, ++position) {
        const auto v = static_cast<int16_t>(
            std::lround(amplitude * std::sin(2 * M_PI * frequency * static_cast<double>(position) / rate)));
        for (unsigned c = 0; c < channels; ++c) std::memcpy(&bytes[(static_cast<size_t>(i) * channels + c) * 2], &v, 2);
    }
    return bytes;
}

void PlaySineUntil(const std::atomic<bool>& stop, double frequency, unsigned rate, unsigned channels,
                   const std::function<bool(const std::vector<uint8_t>&)>& write) {
    uint64_t position = 0;
    std::vector<uint8_t> chunk = SineChunkS16(frequency, rate, channels, rate / 10, 16000, position);
    while (!stop) {
        if (write(chunk))
            chunk = SineChunkS16(frequency, rate, channels, rate / 10, 16000, position);
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

std::vector<float> FirstChannelF32(const uint8_t* data, size_t bytes, unsigned channels) {
    std::vector<float> out;
    const size_t frame = static_cast<size_t>(channels) * 4;
    for (size_t at = 0; frame && at + frame <= bytes; at += frame) {
        float f;
        std::memcpy(&f, data + at, 4);
        out.push_back(f);
    }
    return out;
}

ToneFigures AnalyseTone(const std::vector<float>& samples, unsigned rate) {
    ToneFigures t;
    if (samples.empty()) return t;
    double sum = 0;
    size_t crossings = 0;
    for (size_t i = 0; i < samples.size(); ++i) {
        sum += static_cast<double>(samples[i]) * samples[i];
        if (i > 0 && (samples[i - 1] < 0) != (samples[i] < 0)) ++crossings;
    }
    t.rms = std::sqrt(sum / static_cast<double>(samples.size()));
    t.frequency = crossings / 2.0 / (static_cast<double>(samples.size()) / rate);
    return t;
}

}  // namespace hvtest
