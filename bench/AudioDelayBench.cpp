// audio_delay_bench: the delay of remote audio from the sharing computer's
// playback device to the viewer's. Two private PulseAudio daemons, each with a
// null sink (A: the sharing computer, B: the viewer) and at real-time
// priority where it may take it, as a desktop's; the audio server on A
// and the audio client on B (playing locally) over a socket-pair link. Short
// 1 kHz bursts are played into A. Each burst's onset is found where each sink
// plays it: a null sink plays its frames one after another and hands each to
// its monitor no later than it plays it (SinkLog). Both probes stamp on the
// same monotonic clock and keep their sink playing at
// most 10 ms ahead (a sink that plays further ahead, as a device may, adds
// that on both paths). The baseline carries the same bursts from A's monitor
// straight into the viewer's kind of playback stream on B, every frame as it
// comes (no link, no viewer, nothing left out): what the sound servers
// themselves add, with what that stream keeps waiting.
//
// Then a continuous 1 kHz tone, a minute long by default, played into A on
// both paths and recorded from B's monitor: the share of its 10 ms windows
// that B's sink plays at full level (within 3 dB), and its delay all along.
// The tone's phase turns over at a zero crossing every 1.2-1.6 s (its level
// stays whole), and each turn is found where each sink plays it.
//
//   audio_delay_bench [bursts] [tone seconds]      (defaults 30 and 60)
//
// Prints the median and the 95th percentile of the delays, the tone's share
// at full level, and the goals: remote audio under 150 ms at the 95th
// percentile of the bursts; of the tone at least 99 % of the windows at full
// level and the delay under 80 ms at the 95th percentile of its turns.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <pulse/stream.h>

#include "Base/ByteArray.h"
#include "OsLayer/Audio/AudioFormat.h"
#include "OsLayer/Audio/AudioLoopbackCapture.h"
#include "OsLayer/Audio/AudioOutput.h"
#include "PairChannel.h"
#include "PulseServer.h"
#include "RemoteDisplay/Model/AudioDevice.h"
#include "RemoteDisplay/Model/FrameCounter.h"
#include "RemoteDisplay/Sharing/AudioServer.h"
#include "RemoteDisplay/Viewer/AudioClient.h"
#include "ScopedEnv.h"
#include "TempDir.h"
#include "Tone.h"

namespace {

using Base::SmartPtr;
using Clock = std::chrono::steady_clock;

constexpr unsigned kRate = 48000;
constexpr unsigned kChannels = 2;
constexpr double kBurstSeconds = 0.06;
constexpr double kGoalMs = 150.0;
constexpr double kToneGoalMs = 80.0;
constexpr double kToneGoalShare = 0.99;
constexpr double kToneAmplitude = 16000;  // of 32767
constexpr unsigned kTonePeriod = kRate / 1000;  // frames of one period of 1 kHz
constexpr float kOnsetLevel = 0.1f;    // of full scale; the bursts are at 0.49
constexpr uint64_t kQuietFrames = 4800;  // 100 ms of quiet before an onset counts

uint64_t MonotonicNow() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 10000000u + static_cast<uint64_t>(ts.tv_nsec) / 100u;
}

// What a sink played, timed in 100-ns units of CLOCK_MONOTONIC: the onsets
// of sound, and on request the first channel's samples. The sink plays its
// frames one after another at its rate, and hands each to the monitor no
// later than it plays it: the frames of a run are heard from the run's start
// on, and that start is the earliest of (arrival - frames before) over the
// run's deliveries, the one delayed least on its way. A delivery later than
// 200 ms past that begins a new run (the monitor skipped frames).
class SinkLog {
public:
    void Feed(const uint8_t* data, uint32_t frames, const Win32::WAVEFORMATEXTENSIBLE& format, uint64_t arrived) {
        const unsigned channels = format.Format.nChannels;
        const unsigned rate = format.Format.nSamplesPerSec;
        const bool isFloat = format.Format.wBitsPerSample == 32;
        if (channels == 0 || rate == 0 || (!isFloat && format.Format.wBitsPerSample != 16)) return;
        std::lock_guard<std::mutex> guard(m_mutex);
        m_rate = rate;
        const uint64_t before = m_position * 10000000ull / rate;
        const uint64_t start = arrived > before ? arrived - before : 0;
        if (m_runs.empty() || start > m_runs.back() + 2000000) {
            m_runs.push_back(start);
            m_runFirst.push_back(m_position);
        }
        m_runs.back() = std::min(m_runs.back(), start);
        for (uint32_t f = 0; f < frames; ++f, ++m_position) {
            float v = 0;
            const size_t at = static_cast<size_t>(f) * channels;
            if (isFloat) {
                std::memcpy(&v, data + at * 4, 4);
            } else {
                int16_t i = 0;
                std::memcpy(&i, data + at * 2, 2);
                v = i / 32768.0f;
            }
            if (m_keep) m_samples.push_back(v);
            const bool loud = std::fabs(v) >= kOnsetLevel;
            if (loud && m_quiet >= kQuietFrames) m_onsets.push_back({m_runs.size() - 1, m_position});
            m_quiet = loud ? 0 : m_quiet + 1;
        }
    }
    std::vector<uint64_t> Onsets() {
        std::lock_guard<std::mutex> guard(m_mutex);
        std::vector<uint64_t> times;
        for (const Onset& o : m_onsets) times.push_back(m_runs[o.run] + o.position * 10000000ull / m_rate);
        return times;
    }
    // Frames seen so far.
    uint64_t Fed() {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_position;
    }
    void Clear() {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_onsets.clear();
    }
    // Keeps the samples from the next frame on; the position of the first.
    uint64_t Keep() {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_keep = true;
        m_samples.clear();
        return m_position;
    }
    std::vector<float> Kept() {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_keep = false;
        return m_samples;
    }
    // When the sink played the frame at `position`.
    uint64_t TimeOf(uint64_t position) {
        std::lock_guard<std::mutex> guard(m_mutex);
        const auto run = std::upper_bound(m_runFirst.begin(), m_runFirst.end(), position);
        if (run == m_runFirst.begin()) return 0;
        return m_runs[static_cast<size_t>(run - m_runFirst.begin()) - 1] + position * 10000000ull / m_rate;
    }

private:
    struct Onset {
        size_t run;
        uint64_t position;
    };
    std::mutex m_mutex;
    unsigned m_rate = 1;
    uint64_t m_position = 0;      // frames fed
    std::vector<uint64_t> m_runs;      // the start of each run
    std::vector<uint64_t> m_runFirst;  // the position of each run's first frame
    uint64_t m_quiet = 0;
    std::vector<Onset> m_onsets;
    bool m_keep = false;
    std::vector<float> m_samples;
};

// The onsets of sound where a sink plays them, from its monitor. The probe
// asks the sink to play at most 10 ms ahead, as the sharing side's own
// capture does: a monitor does not carry what a playback stream wrote after
// the sink had played past it.
class MonitorOnsets {
public:
    explicit MonitorOnsets(const Os::AudioConnectOptions& options) {
        std::string error;
        Os::AudioDeviceDescription sink;
        if (Win32::FAILED(Os::AudioConnection::Connect(options, &m_connection, &error)) ||
            Win32::FAILED(m_connection->DescribeDefaultSink(&sink, &error))) {
            std::fprintf(stderr, "audio_delay_bench: %s\n", error.c_str());
            return;
        }
        m_format = sink.format;
        pa_sample_spec sampleFormat{};
        sampleFormat.format = PA_SAMPLE_FLOAT32LE;
        sampleFormat.rate = m_format.Format.nSamplesPerSec;
        sampleFormat.channels = static_cast<uint8_t>(m_format.Format.nChannels);
        Os::AudioConnection::Lock lock(*m_connection);
        m_stream = pa_stream_new(m_connection->Context(), "Delay probe", &sampleFormat, nullptr);
        if (!m_stream) return;
        pa_stream_set_read_callback(m_stream, &MonitorOnsets::Read, this);
        pa_stream_set_state_callback(m_stream, &MonitorOnsets::State, this);
        pa_buffer_attr attr;
        attr.maxlength = attr.tlength = attr.prebuf = attr.minreq = static_cast<uint32_t>(-1);
        attr.fragsize = static_cast<uint32_t>(pa_usec_to_bytes(10000, &sampleFormat));
        if (pa_stream_connect_record(m_stream, sink.monitorSource.c_str(), &attr, PA_STREAM_ADJUST_LATENCY) < 0) return;
        m_ready = m_connection->WaitLocked(
            [&] {
                const pa_stream_state_t state = pa_stream_get_state(m_stream);
                return state == PA_STREAM_READY || !PA_STREAM_IS_GOOD(state);
            },
            m_connection->Deadline()) &&
                  pa_stream_get_state(m_stream) == PA_STREAM_READY;
    }
    ~MonitorOnsets() {
        if (!m_stream) return;
        Os::AudioConnection::Lock lock(*m_connection);
        pa_stream_set_read_callback(m_stream, nullptr, nullptr);
        pa_stream_set_state_callback(m_stream, nullptr, nullptr);
        if (PA_STREAM_IS_GOOD(pa_stream_get_state(m_stream))) pa_stream_disconnect(m_stream);
        pa_stream_unref(m_stream);
    }
    bool ok() const { return m_ready; }
    SinkLog log;

private:
    static void State(pa_stream*, void* self) { static_cast<MonitorOnsets*>(self)->m_connection->Signal(); }
    static void Read(pa_stream* stream, size_t, void* selfp) {
        auto* self = static_cast<MonitorOnsets*>(selfp);
        const uint64_t arrived = MonotonicNow();
        const void* data = nullptr;
        size_t bytes = 0;
        while (pa_stream_readable_size(stream) > 0 && pa_stream_peek(stream, &data, &bytes) == 0 && bytes > 0) {
            const uint32_t frames = static_cast<uint32_t>(bytes / self->m_format.Format.nBlockAlign);
            if (data) {
                self->log.Feed(static_cast<const uint8_t*>(data), frames, self->m_format, arrived);
            } else {
                const std::vector<uint8_t> zeros(bytes, 0);
                self->log.Feed(zeros.data(), frames, self->m_format, arrived);
            }
            pa_stream_drop(stream);
        }
    }

    std::shared_ptr<Os::AudioConnection> m_connection;
    Win32::WAVEFORMATEXTENSIBLE m_format{};
    pa_stream* m_stream = nullptr;
    bool m_ready = false;
};

// Plays a burst into a sink when asked; silence otherwise.
class BurstPlayer {
public:
    explicit BurstPlayer(const Os::AudioConnectOptions& options) {
        std::string error;
        if (Win32::FAILED(Os::AudioConnection::Connect(options, &m_connection, &error))) return;
        m_output = std::make_unique<Os::AudioOutput>(m_connection);
        const Win32::WAVEFORMATEXTENSIBLE pcm = Os::MakeWaveFormat(Os::AudioSampleType::Pcm, kChannels, kRate, 16);
        // A short buffer: the burst reaches the sink at once.
        if (Win32::FAILED(m_output->Open(pcm, 400000, &error))) {
            std::fprintf(stderr, "audio_delay_bench: %s\n", error.c_str());
            m_output.reset();
        }
    }
    bool ok() const { return m_output != nullptr; }
    void Burst() {
        uint64_t position = 0;
        const auto frames = static_cast<unsigned>(kBurstSeconds * kRate);
        const std::vector<uint8_t> chunk = hvtest::SineChunkS16(1000, kRate, kChannels, frames, 16000, position);
        uint32_t written = 0;
        m_output->Write(chunk.data(), frames, std::chrono::milliseconds(2000), &written);
    }

private:
    std::shared_ptr<Os::AudioConnection> m_connection;
    std::unique_ptr<Os::AudioOutput> m_output;
};

// Carries A's monitor into the viewer's kind of playback stream on B with
// nothing between.
class DirectRelay {
public:
    DirectRelay(const Os::AudioConnectOptions& from, const Os::AudioConnectOptions& to)
        : m_system(RemoteDisplay::CreatePulseAudioSystem(to)) {
        if (Win32::FAILED(Os::AudioConnection::Connect(from, &m_in))) return;
        m_capture = std::make_unique<Os::AudioLoopbackCapture>(m_in);
        m_output = m_system->CreateRenderClient();
        // The viewer's buffer: one second.
        if (!m_output || Win32::FAILED(m_capture->Start()) ||
            Win32::FAILED(m_output->Open(m_capture->Format(), 10000000))) {
            m_capture.reset();
            return;
        }
        m_thread = std::thread([this] {
            while (!m_stop) {
                if (!m_capture->WaitForPacket(std::chrono::milliseconds(50))) continue;
                Os::AudioCapturePacket packet;
                while (m_capture->ReadPacket(&packet) == Win32::S_OK) {
                    uint32_t written = 0;
                    m_output->Write(packet.data.data(), packet.frames, &written);
                }
            }
        });
    }
    ~DirectRelay() {
        m_stop = true;
        if (m_thread.joinable()) m_thread.join();
        if (m_capture) m_capture->Stop();
        if (m_output) m_output->Stop();
    }
    bool ok() const { return m_capture != nullptr; }

private:
    SmartPtr<RemoteDisplay::IAudioSystem> m_system;
    std::shared_ptr<Os::AudioConnection> m_in;
    std::unique_ptr<Os::AudioLoopbackCapture> m_capture;
    std::unique_ptr<RemoteDisplay::IAudioRenderClient> m_output;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
};

struct Delays {
    std::vector<double> ms;
    int missing = 0;
    double Quantile(double q) const {
        if (ms.empty()) return NAN;
        std::vector<double> sorted = ms;
        std::sort(sorted.begin(), sorted.end());
        const size_t at = std::min(sorted.size() - 1, static_cast<size_t>(std::ceil(q * sorted.size())) - 1);
        return sorted[at];
    }
};

// Waits until sound flows steadily at both ends: a capture opened on an idle
// device may be given a first piece and then nothing until the device has
// played what it held ahead (up to 2 s).
void WaitForFlow(SinkLog& atA, SinkLog& atB) {
    const uint64_t settled = atA.Fed() + 3 * kRate;
    const uint64_t settledB = atB.Fed() + 3 * kRate;
    const auto bound = Clock::now() + std::chrono::seconds(30);
    while ((atA.Fed() < settled || atB.Fed() < settledB) && Clock::now() < bound)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

// Plays `bursts` bursts into A and pairs each onset on A with the first one on
// B after it.
Delays Measure(int bursts, BurstPlayer& player, SinkLog& atA, SinkLog& atB) {
    WaitForFlow(atA, atB);
    // One burst through the whole path before counting (the first one may
    // still meet a stream settling), well clear of the first counted one.
    player.Burst();
    std::this_thread::sleep_for(std::chrono::milliseconds(2000));
    atA.Clear();
    atB.Clear();
    uint32_t seed = 7;
    for (int i = 0; i < bursts; ++i) {
        player.Burst();
        seed = seed * 1103515245u + 12345u;
        // 1.2-1.6 s apart, so that no rhythm of the path lines up with them
        // and a delay of up to a second still pairs with its own burst.
        std::this_thread::sleep_for(std::chrono::milliseconds(1200 + (seed >> 16) % 400));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    const std::vector<uint64_t> a = atA.Onsets(), b = atB.Onsets();
    Delays d;
    size_t j = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        const uint64_t next = i + 1 < a.size() ? a[i + 1] : UINT64_MAX;
        while (j < b.size() && b[j] < a[i]) ++j;
        if (j < b.size() && b[j] < next) {
            d.ms.push_back(static_cast<double>(b[j] - a[i]) / 10000.0);
            ++j;
        } else {
            ++d.missing;
        }
    }
    d.missing += std::max(0, bursts - static_cast<int>(a.size()));
    return d;
}

// ---- The continuous tone ------------------------------------------------------------------

// Plays `seconds` of a 1 kHz tone into a sink, its phase turned over at a
// zero crossing every 1.2-1.6 s; returns when all of it was written.
void PlayTone(const Os::AudioConnectOptions& options, double seconds) {
    std::shared_ptr<Os::AudioConnection> connection;
    std::string error;
    if (Win32::FAILED(Os::AudioConnection::Connect(options, &connection, &error))) {
        std::fprintf(stderr, "audio_delay_bench: %s\n", error.c_str());
        return;
    }
    Os::AudioOutput output(connection);
    const Win32::WAVEFORMATEXTENSIBLE pcm = Os::MakeWaveFormat(Os::AudioSampleType::Pcm, kChannels, kRate, 16);
    if (Win32::FAILED(output.Open(pcm, 10000000, &error))) {
        std::fprintf(stderr, "audio_delay_bench: %s\n", error.c_str());
        return;
    }
    const auto total = static_cast<uint64_t>(seconds * kRate);
    const unsigned half = kTonePeriod / 2;  // the sine is 0 at multiples of this
    uint32_t seed = 11;
    auto nextTurn = [&](uint64_t from) {
        seed = seed * 1103515245u + 12345u;
        const uint64_t gap = kRate * 12 / 10 + (seed >> 16) % (kRate * 4 / 10);
        return (from + gap) / half * half;
    };
    uint64_t position = 0, turn = nextTurn(0);
    double sign = 1;
    std::vector<int16_t> chunk;
    while (position < total) {
        const auto frames = static_cast<unsigned>(std::min<uint64_t>(kRate / 50, total - position));
        chunk.resize(static_cast<size_t>(frames) * kChannels);
        for (unsigned i = 0; i < frames; ++i, ++position) {
            if (position == turn) {
                sign = -sign;
                turn = nextTurn(turn);
            }
            const auto v = static_cast<int16_t>(
                std::lround(sign * kToneAmplitude * std::sin(2 * M_PI * static_cast<double>(position) / kTonePeriod)));
            for (unsigned c = 0; c < kChannels; ++c) chunk[static_cast<size_t>(i) * kChannels + c] = v;
        }
        uint32_t written = 0;
        if (Win32::FAILED(output.Write(chunk.data(), frames, std::chrono::milliseconds(5000), &written)) ||
            written < frames) {
            std::fprintf(stderr, "audio_delay_bench: the tone could not be played\n");
            return;
        }
    }
    output.Drain(std::chrono::milliseconds(5000));
}

// The turns of the tone's phase in a recording (positions from its first
// sample): where a period's product with the one before, which is as large
// as its energy while the tone holds, turns as negative, the tone at full
// level. The same detector on both sinks: its offset cancels.
std::vector<uint64_t> PhaseTurns(const std::vector<float>& x, double fullRms) {
    const size_t p = kTonePeriod;
    std::vector<uint64_t> turns;
    double c = 0, e = 0;
    bool armed = false;
    for (size_t n = 0; n < x.size(); ++n) {
        e += static_cast<double>(x[n]) * x[n] - (n >= p ? static_cast<double>(x[n - p]) * x[n - p] : 0.0);
        if (n >= p) c += static_cast<double>(x[n]) * x[n - p];
        if (n >= 2 * p) c -= static_cast<double>(x[n - p]) * x[n - 2 * p];
        if (n < 2 * p || e < fullRms * fullRms * static_cast<double>(p)) continue;
        if (c > 0.5 * e) {
            armed = true;
        } else if (armed && c < -0.5 * e) {
            turns.push_back(n - 3 * p / 4);
            armed = false;
        }
    }
    return turns;
}

struct ToneResult {
    Delays delays;
    hvtest::ToneSpan span;
    double Share() const { return span.windows ? static_cast<double>(span.full) / static_cast<double>(span.windows) : 0; }
};

// Plays the tone into A and finds it on B: its windows at full level, and
// each turn of its phase on A paired with the first one on B after it.
ToneResult MeasureTone(double seconds, const Os::AudioConnectOptions& a, SinkLog& atA, SinkLog& atB) {
    WaitForFlow(atA, atB);
    const uint64_t firstA = atA.Keep(), firstB = atB.Keep();
    PlayTone(a, seconds);
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));  // B plays what is still on its way
    const std::vector<float> xa = atA.Kept(), xb = atB.Kept();
    const double fullRms = 0.7 * kToneAmplitude / 32768.0 / std::sqrt(2.0);
    ToneResult r;
    r.span = hvtest::FindToneSpan(xb, kRate / 100, fullRms);
    const std::vector<uint64_t> turnsA = PhaseTurns(xa, fullRms), turnsB = PhaseTurns(xb, fullRms);
    std::vector<uint64_t> timesB;
    for (uint64_t t : turnsB) timesB.push_back(atB.TimeOf(firstB + t));
    size_t j = 0;
    for (size_t i = 0; i < turnsA.size(); ++i) {
        const uint64_t at = atA.TimeOf(firstA + turnsA[i]);
        const uint64_t next = i + 1 < turnsA.size() ? atA.TimeOf(firstA + turnsA[i + 1]) : UINT64_MAX;
        while (j < timesB.size() && timesB[j] < at) ++j;
        if (j < timesB.size() && timesB[j] < next) {
            r.delays.ms.push_back(static_cast<double>(timesB[j] - at) / 10000.0);
            ++j;
        } else {
            ++r.delays.missing;
        }
    }
    return r;
}

void PrintTone(const char* what, const ToneResult& t) {
    std::printf("  %-34s %5.1f %% of %zu windows at full level (longest gap %zu ms); %zu turns  median %7.1f ms"
                "  p95 %7.1f ms  max %7.1f ms  missing %d\n",
                what, 100 * t.Share(), t.span.windows, t.span.longestGap * 10, t.delays.ms.size(),
                t.delays.Quantile(0.5), t.delays.Quantile(0.95), t.delays.Quantile(1.0), t.delays.missing);
}

void Print(const char* what, const Delays& d) {
    std::printf("  %-34s %3zu bursts  median %7.1f ms  p95 %7.1f ms  missing %d\n", what, d.ms.size(),
                d.Quantile(0.5), d.Quantile(0.95), d.missing);
}

}  // namespace

int main(int argc, char** argv) {
    const int bursts = argc > 1 ? std::max(5, std::atoi(argv[1])) : 30;
    const double toneSeconds = argc > 2 ? std::max(10.0, std::atof(argv[2])) : 60.0;
    std::string why;
    if (!hvtest::PulseAvailable(&why)) {
        std::fprintf(stderr, "audio_delay_bench: %s\n", why.c_str());
        return 1;
    }
    hvtest::TempDir clientDir;
    hvtest::ScopedEnv cookie("PULSE_COOKIE", (clientDir.path() / "cookie").string());
    // Both daemons at real-time priority where they may take it, as a
    // desktop's daemon runs (through rtkit).
    hvtest::PulseServer::Options desktop;
    desktop.realtime = true;
    hvtest::PulseServer sharing(desktop), viewing(desktop);
    std::string error;
    if (!sharing.Start(&error) || !viewing.Start(&error)) {
        std::fprintf(stderr, "audio_delay_bench: %s\n", error.c_str());
        return 1;
    }
    Os::AudioConnectOptions a, b;
    a.server = sharing.ServerString();
    b.server = viewing.ServerString();

    std::printf("audio_delay_bench: %d bursts of %.0f ms at 1 kHz, then a 1 kHz tone of %.0f s, from the sharing"
                " computer's sink to the viewer's\n",
                bursts, kBurstSeconds * 1000, toneSeconds);
    BurstPlayer player(a);
    if (!player.ok()) return 1;

    Delays baseline;
    ToneResult baselineTone;
    {
        MonitorOnsets atA(a), atB(b);
        DirectRelay relay(a, b);
        if (!atA.ok() || !atB.ok() || !relay.ok()) return 1;
        baseline = Measure(bursts, player, atA.log, atB.log);
        baselineTone = MeasureTone(toneSeconds, a, atA.log, atB.log);
    }

    Delays remote;
    ToneResult remoteTone;
    {
        auto config = RemoteDisplay::CRemoteDisplayGlobalConfig::GetInstance();
        config->AudioQueueIndex = 2;  // as the application sets it
        hvtest::LinkedChannels link;
        SmartPtr<RemoteDisplay::CAudioServer> server = new RemoteDisplay::CAudioServer(RemoteDisplay::CreatePulseAudioSystem(a));
        server->CreateLoopbackDevice();
        server->UseChannel(link.server.Get());
        if (!link.StartAndConnect()) {
            std::fprintf(stderr, "audio_delay_bench: the link does not connect\n");
            return 1;
        }
        SmartPtr<RemoteDisplay::CAudioClient> client =
            new RemoteDisplay::CAudioClient(link.client.Get(), RemoteDisplay::CreatePulseAudioSystem(b));
        MonitorOnsets atA(a), atB(b);
        if (!atA.ok() || !atB.ok() || client->StartReceiving(nullptr) != 1) return 1;
        remote = Measure(bursts, player, atA.log, atB.log);
        remoteTone = MeasureTone(toneSeconds, a, atA.log, atB.log);
        client->StopReceiving();
        server->ReleaseLoopbackDevice();
        server->ReleaseChannel();
    }

    std::printf(" bursts\n");
    Print("baseline (monitor to playback)", baseline);
    Print("remote audio (server, link, client)", remote);
    const double p95 = remote.Quantile(0.95);
    std::printf("  ratio of the 95th percentiles: %.2f\n", p95 / baseline.Quantile(0.95));
    std::printf(" continuous tone of %.0f s, recorded from the viewer sink's monitor\n", toneSeconds);
    PrintTone("baseline (monitor to playback)", baselineTone);
    PrintTone("remote audio (server, link, client)", remoteTone);
    const double toneP95 = remoteTone.delays.Quantile(0.95);
    std::printf("  ratio of the 95th percentiles: %.2f\n", toneP95 / baselineTone.delays.Quantile(0.95));
    std::printf("  goal: remote audio under %.0f ms at the 95th percentile of the bursts: %s\n", kGoalMs,
                p95 < kGoalMs && remote.missing == 0 ? "met" : "NOT met");
    std::printf("  goal: the remote tone at full level in at least %.0f %% of its 10 ms windows (%.1f %%): %s\n",
                kToneGoalShare * 100, remoteTone.Share() * 100,
                remoteTone.Share() >= kToneGoalShare && remoteTone.span.windows >= toneSeconds * 99 ? "met" : "NOT met");
    std::printf("  goal: the remote tone delayed under %.0f ms at the 95th percentile of its turns (%.1f ms): %s\n",
                kToneGoalMs, toneP95,
                toneP95 < kToneGoalMs && remoteTone.delays.missing * 20 <= static_cast<int>(remoteTone.delays.ms.size())
                    ? "met"
                    : "NOT met");
    return 0;
}
