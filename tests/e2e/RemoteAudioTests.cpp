// Remote audio end to end in one process: the sharing side's audio server and
// the viewer's audio client over a socket-pair link.
//
// - Ten minutes in simulated time: the sharing computer's playback device is
//   simulated as a sound server gives it to loopback captures, and the viewer's
//   waits advance the simulated clock. A short tone plays every few seconds;
//   each one must reach the viewer's playback.
// - With two private PulseAudio daemons: the sharing computer plays a tone
//   while the viewing computer plays one of its own; the viewer's sink carries
//   both.
// - What a person records of the viewer's sound with parec from its sink's
//   monitor: a tone played on the sharing computer arrives whole, and a stall
//   of the link costs no more than the stall and keeps the same stream.
#ifdef HV_E2E_REMOTE_DISPLAY
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "Base/ByteArray.h"
#include "OsLayer/Audio/AudioFormat.h"
#include "OsLayer/Audio/AudioOutput.h"
#include "OsLayer/Sync/Wait.h"
#include "PairChannel.h"
#include "ParecRecorder.h"
#include "PulseServer.h"
#include "RemoteDisplay/Model/AudioDevice.h"
#include "RemoteDisplay/Sharing/AudioServer.h"
#include "RemoteDisplay/Viewer/AudioClient.h"
#include "ScopedEnv.h"
#include "TempDir.h"
#include "Tone.h"

namespace {

using namespace RemoteDisplay;
using Base::SmartPtr;

constexpr uint32_t kRate = 48000;
constexpr uint64_t kPacketUs = 10000;  // 10 ms
constexpr uint32_t kPacketFrames = 480;

Win32::WAVEFORMATEXTENSIBLE MixFormat() { return Os::MakeWaveFormat(Os::AudioSampleType::Float, 2, kRate, 32); }

// ---- The sharing computer's playback device in simulated time -----------------------------------

// What a sound server gives loopback captures of a playback device (as a
// PulseAudio null sink does): while a capture is open, the device plays
// 10 ms at a time and each open capture gets every 10 ms packet from the one
// after its opening on. When the last capture closes, the device goes back to
// its longest latency and plays 2 s ahead at once; nothing of that reaches a
// capture opened afterwards, whose first packet is the one after it. Idle at
// the start, the device has played 2 s ahead.
//
// The sound: tone n (from 0) sounds from 3 s + n x 5 s for 300 ms; its
// samples hold (n + 1) / 1000, so that what arrives tells which tone it was.
class SimulatedDevice {
public:
    static constexpr uint64_t kAheadUs = 2000000;
    static constexpr uint64_t kFirstToneUs = 3000000, kToneEveryUs = 5000000, kToneUs = 300000;

    uint64_t Now() {
        std::lock_guard<std::mutex> l(m_m);
        return m_now;
    }
    void Advance(uint64_t us) {
        std::lock_guard<std::mutex> l(m_m);
        m_now += us;
    }
    // The start of the first packet an opening capture gets.
    uint64_t Open() {
        std::lock_guard<std::mutex> l(m_m);
        ++m_open;
        const uint64_t from = std::max(m_now, m_playedUntil);
        return (from + kPacketUs - 1) / kPacketUs * kPacketUs;
    }
    void Close() {
        std::lock_guard<std::mutex> l(m_m);
        if (--m_open == 0) m_playedUntil = std::max(m_playedUntil, m_now + kAheadUs);
    }
    // The tone sounding at `us` (-1: silence).
    static int ToneAt(uint64_t us) {
        if (us < kFirstToneUs) return -1;
        const uint64_t n = (us - kFirstToneUs) / kToneEveryUs;
        return us - kFirstToneUs - n * kToneEveryUs < kToneUs ? static_cast<int>(n) : -1;
    }

private:
    std::mutex m_m;
    uint64_t m_now = 0;
    uint64_t m_playedUntil = kAheadUs;
    int m_open = 0;
};

class SimulatedCapture : public IAudioCaptureClient {
public:
    explicit SimulatedCapture(SimulatedDevice& device) : m_device(device) {}
    ~SimulatedCapture() override { Stop(); }
    Win32::HRESULT Start(Win32::REFERENCE_TIME) override {
        if (!m_open) m_next = m_device.Open();
        m_open = true;
        return Win32::S_OK;
    }
    Win32::HRESULT Stop() override {
        if (m_open) m_device.Close();
        m_open = false;
        return Win32::S_OK;
    }
    Win32::WAVEFORMATEXTENSIBLE GetFormat() override { return MixFormat(); }
    Win32::HRESULT GetNextPacketSize(uint32_t* frames) override {
        *frames = 0;
        if (!m_open) return Win32::AUDCLNT_E_NOT_INITIALIZED;
        const uint64_t now = m_device.Now();
        // The capture buffer holds a second: older packets are gone.
        if (now > m_next + 1000000) m_next = (now - 1000000) / kPacketUs * kPacketUs;
        if (m_next + kPacketUs <= now) *frames = kPacketFrames;
        return Win32::S_OK;
    }
    Win32::HRESULT GetBuffer(const uint8_t** data, uint32_t* frames, Win32::DWORD* flags, uint64_t* devicePosition,
                             uint64_t* qpcPosition) override {
        uint32_t next = 0;
        GetNextPacketSize(&next);
        if (next == 0) {
            *frames = 0;
            return Win32::AUDCLNT_S_BUFFER_EMPTY;
        }
        const int tone = SimulatedDevice::ToneAt(m_next);
        m_packet.assign(kPacketFrames * 2, tone < 0 ? 0.0f : static_cast<float>(tone + 1) / 1000.0f);
        *data = reinterpret_cast<const uint8_t*>(m_packet.data());
        *frames = kPacketFrames;
        *flags = tone < 0 ? Win32::AUDCLNT_BUFFERFLAGS_SILENT : 0;
        if (devicePosition) *devicePosition = m_next / kPacketUs * kPacketFrames;
        if (qpcPosition) *qpcPosition = m_next * 10;
        return Win32::S_OK;
    }
    Win32::HRESULT ReleaseBuffer(uint32_t frames) override {
        if (frames) m_next += kPacketUs;
        return Win32::S_OK;
    }

private:
    SimulatedDevice& m_device;
    bool m_open = false;
    uint64_t m_next = 0;
    std::vector<float> m_packet;
};

// The viewer's playback: the frames of each tone that were played.
class TonesHeard : public IAudioRenderClient {
public:
    explicit TonesHeard(std::map<int, uint64_t>& frames, std::mutex& m) : m_frames(frames), m_m(m) {}
    Win32::HRESULT Open(const Win32::WAVEFORMATEXTENSIBLE&, Win32::REFERENCE_TIME) override { return Win32::S_OK; }
    Win32::HRESULT Stop() override { return Win32::S_OK; }
    Win32::HRESULT GetWritableFrames(uint32_t* frames) override {
        *frames = kRate;
        return Win32::S_OK;
    }
    Win32::HRESULT Write(const uint8_t* data, uint32_t frames, uint32_t* written) override {
        std::lock_guard<std::mutex> l(m_m);
        for (uint32_t f = 0; f < frames; ++f) {
            float v = 0;
            std::memcpy(&v, data + static_cast<size_t>(f) * 8, 4);
            const int tone = static_cast<int>(std::lround(v * 1000.0f)) - 1;
            if (tone >= 0) ++m_frames[tone];
        }
        *written = frames;
        return Win32::S_OK;
    }

private:
    std::map<int, uint64_t>& m_frames;
    std::mutex& m_m;
};

class NoDeviceChanges : public IAudioNotificationSource {
public:
    Win32::HRESULT Register(CAudioNotificationClient* client) override {
        client->AddRef();
        m_client = client;
        return Win32::S_OK;
    }
    Win32::HRESULT Unregister(CAudioNotificationClient* client) override {
        if (client != m_client) return Win32::E_UNEXPECTED;
        m_client = nullptr;
        client->Release();
        return Win32::S_OK;
    }

private:
    CAudioNotificationClient* m_client = nullptr;
};

// Both computers' sound systems: captures of the simulated device, playback
// into TonesHeard.
class SimulatedSystem : public virtual IAudioSystem {
public:
    SimulatedDevice device;
    std::mutex m;
    std::map<int, uint64_t> heard;

    std::unique_ptr<IAudioCaptureClient> CreateLoopbackClient() override {
        return std::make_unique<SimulatedCapture>(device);
    }
    std::unique_ptr<IAudioRenderClient> CreateRenderClient() override { return std::make_unique<TonesHeard>(heard, m); }
    std::unique_ptr<IAudioNotificationSource> CreateNotificationSource() override {
        return std::make_unique<NoDeviceChanges>();
    }
    Win32::HRESULT GetMixFormat(Win32::WAVEFORMATEXTENSIBLE* format) override {
        *format = MixFormat();
        return Win32::S_OK;
    }
};

TEST(RemoteAudio, EveryToneOfTenSimulatedMinutesIsHeard) {
    constexpr uint64_t kMinutesUs = 10ull * 60 * 1000000;
    SmartPtr<SimulatedSystem> system = new SimulatedSystem();
    hvtest::LinkedChannels link;
    SmartPtr<CAudioServer> server = new CAudioServer(system.Get());
    ASSERT_EQ(server->CreateLoopbackDevice(), 1);
    ASSERT_EQ(server->UseChannel(link.server.Get()), 1);
    ASSERT_TRUE(link.StartAndConnect());
    SmartPtr<CAudioClient> client = new CAudioClient(link.client.Get(), system.Get());
    // A pass of the viewer's loop takes 1 ms of simulated time (its request),
    // and each wait as long as it asks; ten simulated minutes end it.
    client->SetWaitFunction([&](Os::Waitable* cancel, Win32::DWORD ms) {
        system->device.Advance((static_cast<uint64_t>(ms) + 1) * 1000);
        if (system->device.Now() >= kMinutesUs) client->GetReceiveTask()->Cancel();
        return Os::WaitForSingle(cancel, 0);
    });
    ASSERT_EQ(client->StartReceiving(nullptr), 1);
    int result = 0;
    client->GetReceiveTask()->Wait(&result);
    EXPECT_EQ(result, 1);
    server->ReleaseLoopbackDevice();
    server->ReleaseChannel();

    const int tones = static_cast<int>((kMinutesUs - SimulatedDevice::kFirstToneUs) / SimulatedDevice::kToneEveryUs);
    const uint64_t toneFrames = SimulatedDevice::kToneUs * kRate / 1000000;
    std::lock_guard<std::mutex> l(system->m);
    int lost = 0;
    std::string which;
    for (int n = 0; n < tones; ++n) {
        // Each tone whole but for the packet a restart may cut.
        if (system->heard[n] + 2 * kPacketFrames < toneFrames) {
            ++lost;
            if (which.size() < 200) which += " " + std::to_string(n) + ":" + std::to_string(system->heard[n]);
        }
    }
    EXPECT_EQ(lost, 0) << "of " << tones << " tones of " << toneFrames << " frames, these (tone:frames heard) were not"
                       << " heard whole:" << which;
}

// ---- Both computers playing at once, on PulseAudio -------------------------------------------------

// The strength of `frequency` in `samples` (the Goertzel power, per sample).
double PowerAt(const std::vector<float>& samples, double frequency, unsigned rate) {
    const double w = 2 * M_PI * frequency / rate, c = 2 * std::cos(w);
    double s1 = 0, s2 = 0;
    for (float x : samples) {
        const double s0 = x + c * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    const double power = s1 * s1 + s2 * s2 - c * s1 * s2;
    return samples.empty() ? 0 : power / (static_cast<double>(samples.size()) * samples.size());
}

SmartPtr<Base::ByteArray> Body(const std::vector<uint8_t>& bytes) { return new Base::ByteArray(bytes.data(), bytes.size()); }

// Plays a tone of `frequency` into a sound server until stopped.
class TonePlayer {
public:
    TonePlayer(SmartPtr<IAudioSystem> system, double frequency) {
        m_thread = std::thread([this, system, frequency] {
            const Win32::WAVEFORMATEXTENSIBLE pcm = Os::MakeWaveFormat(Os::AudioSampleType::Pcm, 2, kRate, 16);
            SmartPtr<COutputAudioDevice> output = new COutputAudioDevice(system);
            if (output->Initialize(pcm) != 1) return;
            hvtest::PlaySineUntil(m_stop, frequency, kRate, 2, [&](const std::vector<uint8_t>& chunk) {
                return output->WriteAudioBuffer(new CAudioBuffer(pcm, 0, Body(chunk), 0, 0)) == 1;
            });
            output->Stop();
        });
    }
    ~TonePlayer() {
        m_stop = true;
        m_thread.join();
    }

private:
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

TEST(RemoteAudio, BothComputersPlayingAtOnceAreHeardOnTheViewingOne) {
    std::string why;
    if (!hvtest::PulseAvailable(&why)) GTEST_SKIP() << "no PulseAudio daemon can start here: " << why;
    hvtest::TempDir clientDir;
    hvtest::ScopedEnv cookie("PULSE_COOKIE", (clientDir.path() / "cookie").string());
    hvtest::PulseServer sharing, viewing;
    std::string error;
    ASSERT_TRUE(sharing.Start(&error)) << error;
    ASSERT_TRUE(viewing.Start(&error)) << error;
    Os::AudioConnectOptions a, b;
    a.server = sharing.ServerString();
    b.server = viewing.ServerString();
    a.timeout = b.timeout = std::chrono::seconds(10);
    SmartPtr<IAudioSystem> systemA = CreatePulseAudioSystem(a), systemB = CreatePulseAudioSystem(b);

    hvtest::LinkedChannels link;
    SmartPtr<CAudioServer> server = new CAudioServer(systemA);
    ASSERT_EQ(server->CreateLoopbackDevice(), 1);
    ASSERT_EQ(server->UseChannel(link.server.Get()), 1);
    ASSERT_TRUE(link.StartAndConnect());
    SmartPtr<CAudioClient> client = new CAudioClient(link.client.Get(), systemB);

    // What the viewing computer's speakers get.
    SmartPtr<CLoopbackAudioDevice> speakers = new CLoopbackAudioDevice(systemB);
    ASSERT_EQ(speakers->Start(), 1);
    std::vector<float> heard;
    {
        TonePlayer shared(systemA, 1000), local(systemB, 440);
        ASSERT_EQ(client->StartReceiving(nullptr), 1);
        // Two seconds of sound where both tones are loud, a watchdog's bound.
        const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        std::vector<float> window;
        while (heard.size() < 2 * kRate && std::chrono::steady_clock::now() < bound) {
            SmartPtr<CAudioBuffer> buffer = speakers->ReadAudioBuffer();
            if (!buffer || !buffer->get_Data() || buffer->get_Data()->get_Length() == 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
                continue;
            }
            const std::vector<float> left =
                hvtest::FirstChannelF32(buffer->get_Data()->get_Data(), buffer->get_Data()->get_Length(), 2);
            window.insert(window.end(), left.begin(), left.end());
            if (window.size() < 2048) continue;
            // 16000 / 32768 at each frequency: a power of (0.49 / 2)^2 = 0.06.
            if (PowerAt(window, 1000, kRate) > 0.02 && PowerAt(window, 440, kRate) > 0.02)
                heard.insert(heard.end(), window.begin(), window.end());
            window.clear();
        }
        client->StopReceiving();
    }
    speakers->Stop();
    server->ReleaseLoopbackDevice();
    server->ReleaseChannel();
    EXPECT_GE(heard.size(), 2u * kRate) << "the viewing computer's sink did not carry both tones; sharing daemon:\n"
                                        << sharing.Log() << "\nviewing daemon:\n" << viewing.Log();
}

// ---- What a person records of the viewer's sound ---------------------------------------------------

using namespace std::chrono_literals;

// ThreadSanitizer runs the whole path several times slower than real time,
// so no tone can play whole there: that build checks the path for races and
// that it keeps its stream, and the others check what is heard.
#if defined(__SANITIZE_THREAD__)
#define HV_AUDIO_BELOW_REAL_TIME 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define HV_AUDIO_BELOW_REAL_TIME 1
#endif
#endif
#ifdef HV_AUDIO_BELOW_REAL_TIME
constexpr bool kRealTime = false;
#else
constexpr bool kRealTime = true;
#endif

// The audio server's replies to "ReadAudioBuffer" on their way to the viewer:
// counted, and held once for a while when the test asks (a stall of the link).
class ReadGate {
public:
    // The next read is held for `hold` before the server answers it.
    void Arm(std::chrono::milliseconds hold) {
        std::lock_guard<std::mutex> l(m_m);
        m_hold = hold;
        m_held = false;
    }
    // Waits until an armed hold has ended.
    bool WaitHeld(std::chrono::milliseconds bound) {
        std::unique_lock<std::mutex> l(m_m);
        return m_cv.wait_for(l, bound, [&] { return m_held; });
    }
    // Waits until `count` replies carried a buffer.
    bool WaitForReplies(int count, std::chrono::milliseconds bound) {
        std::unique_lock<std::mutex> l(m_m);
        return m_cv.wait_for(l, bound, [&] { return m_withData >= count; });
    }

    void Before() {
        std::chrono::milliseconds hold{0};
        {
            std::lock_guard<std::mutex> l(m_m);
            hold = m_hold;
            m_hold = 0ms;
        }
        if (hold <= 0ms) return;
        // The stall itself: the reply (and the sound it gathers) waits.
        std::this_thread::sleep_for(hold);
        std::lock_guard<std::mutex> l(m_m);
        m_held = true;
        m_cv.notify_all();
    }
    void After(const SmartPtr<Base::ByteArray>& reply) {
        const bool present = reply && reply->get_Length() >= 4 && reply->get_Data()[0] == 1;
        std::lock_guard<std::mutex> l(m_m);
        if (present) ++m_withData;
        m_cv.notify_all();
    }

private:
    std::mutex m_m;
    std::condition_variable m_cv;
    std::chrono::milliseconds m_hold{0};
    bool m_held = false;
    int m_withData = 0;
};

class CGatedRead : public Transports::CChannelCallback {
public:
    CGatedRead(SmartPtr<Transports::CChannelCallback> inner, ReadGate& gate) : m_inner(inner), m_gate(gate) {}
    void Invoke(Transports::CCallbackParams& params) override {
        m_gate.Before();
        m_inner->Invoke(params);
        m_gate.After(params.m_Output);
    }
    int SendsReply() override { return m_inner->SendsReply(); }
    int GetQueueIndex() override { return m_inner->GetQueueIndex(); }

private:
    SmartPtr<Transports::CChannelCallback> m_inner;
    ReadGate& m_gate;
};

// The audio server's end of the link, its "ReadAudioBuffer" behind the gate.
class CGatedChannel : public hvtest::CPairChannel {
public:
    CGatedChannel(SmartPtr<Transports::CBaseDevice> device, ReadGate& gate)
        : CBaseChannel(Transports::DefaultStatusCallback, nullptr), CPairChannel(device), m_gate(gate) {}
    void RegisterRPC(const char16_t* name, SmartPtr<Transports::CChannelCallback> callback) override {
        if (std::u16string(name) == u"ReadAudioBuffer") callback = new CGatedRead(callback, m_gate);
        CPairChannel::RegisterRPC(name, callback);
    }

private:
    ReadGate& m_gate;
};

// Two computers' daemons, the audio server on the sharing one and the audio
// client on the viewing one over a gated link, and parec recording the
// viewer's sink from its monitor.
class ViewerRecording : public ::testing::Test {
protected:
    static constexpr double kAmplitude = 16000;
    static constexpr size_t kWindow = kRate / 100;  // 10 ms
    // Full level: within 3 dB of the tone's RMS (16000 / 32768 / sqrt 2).
    static constexpr double kFullLevel = 0.7 * kAmplitude / 32768.0 / 1.41421356;

    void SetUp() override {
        std::string why;
        if (!hvtest::PulseAvailable(&why)) GTEST_SKIP() << "no PulseAudio daemon can start here: " << why;
        // The threads and daemons made from here on take a larger share of a
        // busy machine where they may (as root), as sound does on a desktop:
        // what the test hears is then the viewer's output, not the backlog
        // of the other tests beside it.
        errno = 0;
        m_nice = getpriority(PRIO_PROCESS, 0);
        if (errno == 0 && setpriority(PRIO_PROCESS, 0, -10) == 0) m_niceChanged = true;
        m_cookie.emplace("PULSE_COOKIE", (m_clientDir.path() / "cookie").string());
        std::string error;
        ASSERT_TRUE(m_sharing.Start(&error)) << error;
        ASSERT_TRUE(m_viewing.Start(&error)) << error;
        m_a.server = m_sharing.ServerString();
        m_b.server = m_viewing.ServerString();
        m_a.timeout = m_b.timeout = 10s;

        Transports::CSocketPairDevice::CreatePair(&m_deviceA, &m_deviceB);
        m_clientChannel = new hvtest::CPairChannel(m_deviceA.Get());
        m_serverChannel = new CGatedChannel(m_deviceB.Get(), m_gate);
        m_server = new CAudioServer(CreatePulseAudioSystem(m_a));
        ASSERT_EQ(m_server->CreateLoopbackDevice(), 1);
        ASSERT_EQ(m_server->UseChannel(m_serverChannel.Get()), 1);
        ASSERT_TRUE(m_clientChannel->Start() && m_serverChannel->Start());
        ASSERT_TRUE(hvtest::WaitUntil(
            [&] { return m_clientChannel->GetStatus() == 1 && m_serverChannel->GetStatus() == 1; }));
        m_client = new CAudioClient(m_clientChannel.Get(), CreatePulseAudioSystem(m_b));

        ASSERT_TRUE(m_parec.Start(m_b.server, "hvtest_null.monitor", kRate, &error)) << error;
        ASSERT_EQ(m_client->StartReceiving(nullptr), 1);
        // The sharing computer's capture flows before the tone begins.
        ASSERT_TRUE(m_gate.WaitForReplies(50, 60s)) << "no audio reached the viewer";
    }
    void TearDown() override {
        if (m_tone.joinable()) m_tone.join();
        if (m_client) m_client->StopReceiving();
        m_parec.Stop();
        if (m_server) {
            m_server->ReleaseLoopbackDevice();
            m_server->ReleaseChannel();
        }
        if (m_clientChannel) m_clientChannel->Stop();
        if (m_serverChannel) m_serverChannel->Stop();
        if (m_niceChanged) setpriority(PRIO_PROCESS, 0, m_nice);
    }

    // Plays `seconds` of a 1 kHz tone on the sharing computer, on a thread.
    void PlayTone(double seconds) {
        m_tone = std::thread([this, seconds] {
            std::shared_ptr<Os::AudioConnection> connection;
            if (Win32::FAILED(Os::AudioConnection::Connect(m_a, &connection))) return;
            Os::AudioOutput output(connection);
            const Win32::WAVEFORMATEXTENSIBLE pcm = Os::MakeWaveFormat(Os::AudioSampleType::Pcm, 2, kRate, 16);
            if (Win32::FAILED(output.Open(pcm))) return;
            uint64_t position = 0;
            const auto total = static_cast<uint64_t>(seconds * kRate);
            while (position < total) {
                const auto frames = static_cast<unsigned>(std::min<uint64_t>(kRate / 50, total - position));
                const std::vector<uint8_t> chunk = hvtest::SineChunkS16(1000, kRate, 2, frames, kAmplitude, position);
                uint32_t written = 0;
                if (Win32::FAILED(output.Write(chunk.data(), frames, 5000ms, &written)) || written < frames) return;
            }
            output.Drain(std::chrono::milliseconds(static_cast<int64_t>(seconds * 1000) + 5000));
        });
    }

    // Waits until the recording holds `seconds` past the tone's first window.
    bool RecordedPastToneStart(double seconds) {
        return m_parec.WaitFor(
            [&](const std::vector<float>& s) {
                const hvtest::ToneSpan span = hvtest::FindToneSpan(s, kWindow, kFullLevel);
                return span.full > 0 && s.size() >= (span.firstWindow * kWindow) + static_cast<size_t>(seconds * kRate);
            },
            60s);
    }
    // Waits until the recording holds `seconds` of the tone at full level.
    bool RecordedToneFor(double seconds) {
        return m_parec.WaitFor(
            [&](const std::vector<float>& s) {
                return hvtest::FindToneSpan(s, kWindow, kFullLevel).full * kWindow >= static_cast<size_t>(seconds * kRate);
            },
            60s);
    }

    // The viewing computer's playback streams (sink input indexes).
    std::set<int> SinkInputs() {
        std::string reply;
        EXPECT_TRUE(m_viewing.Command("list-sink-inputs", &reply));
        std::set<int> indexes;
        const std::regex index(R"(index: (\d+))");
        for (auto it = std::sregex_iterator(reply.begin(), reply.end(), index); it != std::sregex_iterator(); ++it)
            indexes.insert(std::stoi((*it)[1].str()));
        return indexes;
    }

    std::string Describe(const hvtest::ToneSpan& span) {
        return "the tone's span: " + std::to_string(span.windows) + " windows of 10 ms, " + std::to_string(span.full) +
               " at full level, " + std::to_string(span.quiet) + " below, the longest gap " +
               std::to_string(span.longestGap) + " windows; parec: " + m_parec.Log() + "\nviewing daemon:\n" +
               m_viewing.Log();
    }

    static hvtest::PulseServer::Options DesktopDaemon() {
        hvtest::PulseServer::Options options;
        options.realtime = true;
        return options;
    }

    int m_nice = 0;
    bool m_niceChanged = false;
    hvtest::TempDir m_clientDir;
    std::optional<hvtest::ScopedEnv> m_cookie;
    hvtest::PulseServer m_sharing{DesktopDaemon()}, m_viewing{DesktopDaemon()};
    Os::AudioConnectOptions m_a, m_b;
    ReadGate m_gate;
    SmartPtr<Transports::CSocketPairDevice> m_deviceA, m_deviceB;
    SmartPtr<hvtest::CPairChannel> m_clientChannel;
    SmartPtr<CGatedChannel> m_serverChannel;
    SmartPtr<CAudioServer> m_server;
    SmartPtr<CAudioClient> m_client;
    hvtest::ParecRecorder m_parec;
    std::thread m_tone;
};

TEST_F(ViewerRecording, ATenSecondToneIsRecordedWholeFromTheViewersMonitor) {
    PlayTone(10);
    ASSERT_TRUE(RecordedPastToneStart(11.5)) << Describe(hvtest::FindToneSpan(m_parec.Samples(), kWindow, kFullLevel));
    m_client->StopReceiving();
    const hvtest::ToneSpan span = hvtest::FindToneSpan(m_parec.Samples(), kWindow, kFullLevel);
    // Ten seconds, at least 99 in 100 windows at full level and no gap: not
    // one dropout longer than 30 ms.
    EXPECT_GE(span.windows, 990u) << Describe(span);
    if (!kRealTime) return;
    EXPECT_GE(span.full * 100, span.windows * 99) << Describe(span);
    EXPECT_LE(span.longestGap, 3u) << Describe(span);
}

TEST_F(ViewerRecording, AStallOfTheLinkCostsNoMoreThanTheStallOnTheSameStream) {
    PlayTone(10);
    ASSERT_TRUE(RecordedToneFor(2)) << Describe(hvtest::FindToneSpan(m_parec.Samples(), kWindow, kFullLevel));
    const std::set<int> before = SinkInputs();
    ASSERT_EQ(before.size(), 1u);
    m_gate.Arm(300ms);
    ASSERT_TRUE(m_gate.WaitHeld(60s));
    ASSERT_TRUE(RecordedPastToneStart(11.5)) << Describe(hvtest::FindToneSpan(m_parec.Samples(), kWindow, kFullLevel));
    EXPECT_EQ(SinkInputs(), before) << "the viewer's playback stream was opened anew";
    m_client->StopReceiving();
    const hvtest::ToneSpan span = hvtest::FindToneSpan(m_parec.Samples(), kWindow, kFullLevel);
    // The stall (30 windows) costs at most 100 ms more, and the rest of the
    // tone is as whole as one without a stall.
    EXPECT_GE(span.windows, 990u) << Describe(span);
    if (!kRealTime) return;
    EXPECT_LE(span.longestGap, 40u) << Describe(span);
    EXPECT_LE(span.quiet, 40u + span.windows / 100) << Describe(span);
}

}  // namespace
#endif  // HV_E2E_REMOTE_DISPLAY
