#pragma once
// Shared pieces of the audio tests: a private daemon per test, a connection to
// it, tone generation and rough tone analysis.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "OsLayer/Audio/AudioConnection.h"
#include "OsLayer/Audio/AudioFormat.h"
#include "OsLayer/Audio/AudioLoopbackCapture.h"
#include "PulseTest.h"
#include "ScopedEnv.h"

namespace audiotest {

using namespace std::chrono_literals;

using hvtest::ScopedEnv;

// Bounds for waits on the daemon; generous, since they only end a broken test.
constexpr auto kWait = 15s;

class PulseTest : public hvtest::PulseTest {
protected:
    using hvtest::PulseTest::PulseTest;

    void SetUp() override {
        hvtest::PulseTest::SetUp();
        if (!Ready()) return;
        std::string error;
        ASSERT_EQ(Os::AudioConnection::Connect(ConnectOptions(), &m_connection, &error), Win32::S_OK) << error;
    }

    std::shared_ptr<Os::AudioConnection> m_connection;
};

// Interleaved frames of a sine tone in `format`, in the channels whose bit in
// `toneChannels` is set (bit n = channel n); the other channels are silent.
inline std::vector<uint8_t> MakeTone(const Win32::WAVEFORMATEXTENSIBLE& format, double frequency,
                                     double amplitude, uint32_t frames, uint32_t toneChannels = 0xFF) {
    const unsigned channels = format.Format.nChannels;
    const unsigned bytes = format.Format.wBitsPerSample / 8;
    const bool isFloat = Os::SampleTypeOf(format) == Os::AudioSampleType::Float;
    std::vector<uint8_t> out(static_cast<size_t>(frames) * format.Format.nBlockAlign);
    uint8_t* p = out.data();
    for (uint32_t i = 0; i < frames; ++i) {
        double v = amplitude * std::sin(2.0 * M_PI * frequency * i / format.Format.nSamplesPerSec);
        for (unsigned c = 0; c < channels; ++c, p += bytes) {
            double s = (toneChannels >> c) & 1 ? v : 0.0;
            if (isFloat) {
                float f = static_cast<float>(s);
                std::memcpy(p, &f, 4);
            } else if (bytes == 1) {
                p[0] = static_cast<uint8_t>(std::lround(128 + s * 127));
            } else {
                // Signed little-endian, valid bits at the top of the container.
                int64_t full = std::llround(s * (std::pow(2.0, bytes * 8 - 1) - 1));
                for (unsigned b = 0; b < bytes; ++b) p[b] = static_cast<uint8_t>((full >> (8 * b)) & 0xFF);
            }
        }
    }
    return out;
}

struct ToneStats {
    double rms = 0;
    double frequency = 0;  // from zero crossings
};

inline ToneStats Analyse(const std::vector<float>& samples, uint32_t rate) {
    ToneStats stats;
    if (samples.size() < 2) return stats;
    double sum = 0;
    size_t crossings = 0;
    for (size_t i = 0; i < samples.size(); ++i) {
        sum += static_cast<double>(samples[i]) * samples[i];
        if (i > 0 && (samples[i - 1] < 0) != (samples[i] < 0)) ++crossings;
    }
    stats.rms = std::sqrt(sum / samples.size());
    stats.frequency = crossings / 2.0 / (static_cast<double>(samples.size()) / rate);
    return stats;
}

// Gathers `frames` frames of audible capture (packets not flagged silent),
// skipping the first audible packet (it may start part-way into the tone).
// Answers the samples of each channel; fewer frames when the wait ran out.
inline std::vector<std::vector<float>> CollectAudible(Os::AudioLoopbackCapture& capture, uint32_t frames,
                                                      std::chrono::milliseconds bound = kWait) {
    const Win32::WAVEFORMATEXTENSIBLE format = capture.Format();
    const unsigned channels = format.Format.nChannels;
    std::vector<std::vector<float>> out(channels);
    const auto deadline = std::chrono::steady_clock::now() + bound;
    bool skipped = false;
    while (out[0].size() < frames && std::chrono::steady_clock::now() < deadline) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (!capture.WaitForPacket(left)) break;
        Os::AudioCapturePacket packet;
        while (capture.ReadPacket(&packet) == Win32::S_OK) {
            if (packet.flags & Win32::AUDCLNT_BUFFERFLAGS_SILENT) continue;
            if (!skipped) {
                skipped = true;
                continue;
            }
            for (uint32_t i = 0; i < packet.frames; ++i)
                for (unsigned c = 0; c < channels; ++c) {
                    float f;
                    std::memcpy(&f, packet.data.data() + (static_cast<size_t>(i) * channels + c) * 4, 4);
                    out[c].push_back(f);
                }
        }
    }
    return out;
}

}  // namespace audiotest
