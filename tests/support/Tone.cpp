/*
 * Makes sine tones as 16-bit PCM and measures tones in recorded float samples. Playback builds one
 * 20 ms chunk at a time and paces it against the steady clock. Analysis cuts a recording into
 * whole windows, sorts them by RMS and finds the strongest frequency of the audible ones with a
 * Hann window and Goertzel filters. CarriesTone turns those counts into a test result.
 */
#include "Tone.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <sstream>
#include <thread>

namespace hvtest {

std::vector<uint8_t> SineChunkS16(double frequency, unsigned rate, unsigned channels, unsigned frames,
                                  double amplitude, uint64_t& position) {
    std::vector<uint8_t> bytes(static_cast<size_t>(frames) * channels * 2);
    // position advances with the frames, so the next chunk picks up the phase where this one ends
    // and the joint doesn't click.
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
    // 20 ms chunks: one fits a playback buffer kept short (low latency)
    // before the buffer runs dry.
    std::vector<uint8_t> chunk = SineChunkS16(frequency, rate, channels, rate / 50, 16000, position);
    const auto start = std::chrono::steady_clock::now();
    uint64_t handed = 0;  // frames taken
    while (!stop) {
        const auto elapsed = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
        // Frames that should have been handed over by now, with 100 ms of lead. At 48000 Hz with
        // no time elapsed that is 4800, so five chunks of 960 frames can go out at once before the
        // clock sets the pace.
        const uint64_t due = static_cast<uint64_t>(elapsed.count() + 100000) * rate / 1000000;
        if (handed < due && write(chunk)) {
            handed += rate / 50;
            // Only a chunk that was taken is replaced. A refused one is kept and offered again, so
            // the tone loses no frames.
            chunk = SineChunkS16(frequency, rate, channels, rate / 50, 16000, position);
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
}

std::vector<float> FirstChannelF32(const uint8_t* data, size_t bytes, unsigned channels) {
    std::vector<float> out;
    const size_t frame = static_cast<size_t>(channels) * 4;
    // Zero channels give an empty result, and a partial frame at the end is dropped.
    for (size_t at = 0; frame && at + frame <= bytes; at += frame) {
        float f;
        std::memcpy(&f, data + at, 4);
        out.push_back(f);
    }
    return out;
}

double Rms(const std::vector<float>& samples) {
    if (samples.empty()) return 0;
    double sum = 0;
    for (float s : samples) sum += static_cast<double>(s) * s;
    return std::sqrt(sum / static_cast<double>(samples.size()));
}

namespace {

// The magnitude at `frequency` of `x` (already windowed), by Goertzel.
double Magnitude(const std::vector<double>& x, double frequency, unsigned rate) {
    const double coeff = 2 * std::cos(2 * M_PI * frequency / rate);
    double s1 = 0, s2 = 0;
    for (double v : x) {
        const double s0 = v + coeff * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    // Rounding can push the power slightly below zero when the frequency is nearly absent, and the
    // square root would then be NaN.
    return std::sqrt(std::max(0.0, s1 * s1 + s2 * s2 - coeff * s1 * s2));
}

}  // namespace

double DominantFrequency(const float* samples, size_t count, unsigned rate) {
    if (count < 2 || rate == 0) return 0;
    std::vector<double> x(count);
    for (size_t i = 0; i < count; ++i)
        x[i] = samples[i] * (0.5 - 0.5 * std::cos(2 * M_PI * static_cast<double>(i) / static_cast<double>(count - 1)));
    // With 2048 samples at 48000 Hz a bin is 23.4375 Hz wide. A 440 Hz tone peaks in bin 19 (445.3
    // Hz), and the fine scan from 421.875 to 468.75 Hz then settles near 440.
    const double bin = static_cast<double>(rate) / static_cast<double>(count);
    size_t best = 1;
    double bestMagnitude = -1;
    // Starts at bin 1 because bin 0 holds the constant offset, not a tone.
    for (size_t k = 1; k < count / 2; ++k) {
        const double m = Magnitude(x, bin * static_cast<double>(k), rate);
        if (m > bestMagnitude) {
            bestMagnitude = m;
            best = k;
        }
    }
    double frequency = bin * static_cast<double>(best);
    const double from = std::max(1.0, bin * (static_cast<double>(best) - 1));
    const double to = bin * (static_cast<double>(best) + 1);
    for (double f = from; f <= to; f += 1.0) {
        const double m = Magnitude(x, f, rate);
        if (m > bestMagnitude) {
            bestMagnitude = m;
            frequency = f;
        }
    }
    return frequency;
}

ToneWindows ScanToneWindows(const std::vector<float>& samples, unsigned rate, double expected, double tolerance,
                            size_t window, double floor) {
    ToneWindows w;
    for (size_t at = 0; window && at + window <= samples.size(); at += window) {
        double sum = 0;
        for (size_t i = at; i < at + window; ++i) sum += static_cast<double>(samples[i]) * samples[i];
        // Quiet windows are skipped before the costly frequency search, which would name some
        // frequency even for silence.
        if (std::sqrt(sum / static_cast<double>(window)) < floor) continue;
        ++w.audible;
        const double peak = DominantFrequency(samples.data() + at, window, rate);
        w.peaks.push_back(peak);
        if (std::fabs(peak - expected) <= tolerance) ++w.onTone;
    }
    return w;
}

ToneSpan FindToneSpan(const std::vector<float>& samples, size_t window, double floor) {
    std::vector<bool> full;
    for (size_t at = 0; window && at + window <= samples.size(); at += window) {
        double sum = 0;
        for (size_t i = at; i < at + window; ++i) sum += static_cast<double>(samples[i]) * samples[i];
        full.push_back(std::sqrt(sum / static_cast<double>(window)) >= floor);
    }
    ToneSpan span;
    const auto first = std::find(full.begin(), full.end(), true);
    if (first == full.end()) return span;
    // base() of the reverse hit points one past the last full window, so first to last is a
    // half-open range. Flags 0 1 1 0 0 1 0 give firstWindow 1, windows 5, full 3, quiet 2 and
    // longestGap 2.
    const auto last = std::find(full.rbegin(), full.rend(), true).base();
    span.firstWindow = static_cast<size_t>(first - full.begin());
    span.windows = static_cast<size_t>(last - first);
    size_t run = 0;
    for (auto it = first; it != last; ++it) {
        if (*it) {
            ++span.full;
            run = 0;
        } else {
            ++span.quiet;
            span.longestGap = std::max(span.longestGap, ++run);
        }
    }
    return span;
}

testing::AssertionResult CarriesTone(const std::vector<float>& samples, unsigned rate, double expected,
                                     double tolerance, size_t minWindows) {
    const ToneWindows w = ScanToneWindows(samples, rate, expected, tolerance);
    // Two in three without a division: 4 of 6 holds (12 against 12), 3 of 5 does not (9 against
    // 10).
    const bool held = w.audible >= minWindows && w.onTone * 3 >= w.audible * 2;
    std::ostringstream text;
    text << w.onTone << " of " << w.audible << " audible windows (of " << samples.size() << " samples) on " << expected
         << " Hz +-" << tolerance << ", at least " << minWindows << " audible and 2 in 3 on it wanted; peaks:";
    for (double p : w.peaks) text << ' ' << p;
    return (held ? testing::AssertionSuccess() : testing::AssertionFailure()) << text.str();
}

}  // namespace hvtest
