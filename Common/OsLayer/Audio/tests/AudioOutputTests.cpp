// The playback stream: formats it opens in, writing with and without waiting,
// buffer figures, draining.
#include <gtest/gtest.h>

#include "AudioTestSupport.h"
#include "OsLayer/Audio/AudioOutput.h"

#include <map>
#include <regex>
#include <thread>

namespace {

using namespace audiotest;
using Os::AudioSampleType;

class AudioOutputTest : public PulseTest {};

TEST_F(AudioOutputTest, OpensInEveryValidFormat) {
    const Win32::WAVEFORMATEXTENSIBLE formats[] = {
        Os::MakeWaveFormat(AudioSampleType::Pcm, 1, 8000, 8),
        Os::MakeWaveFormat(AudioSampleType::Pcm, 2, 44100, 16),
        Os::MakeWaveFormat(AudioSampleType::Pcm, 6, 96000, 24),
        Os::MakeWaveFormat(AudioSampleType::Pcm, 8, 384000, 32),
        Os::MakeWaveFormat(AudioSampleType::Float, 8, 48000, 32),
        Os::MakeWaveFormat(AudioSampleType::Pcm, 4, 22050, 16, 0x3),  // two unassigned channels
        Os::MakePlainWaveFormat(AudioSampleType::Pcm, 2, 48000, 16),
        Os::MakePlainWaveFormat(AudioSampleType::Float, 1, 11025, 32),
    };
    for (const Win32::WAVEFORMATEXTENSIBLE& format : formats) {
        SCOPED_TRACE(Os::DescribeWaveFormat(format));
        Os::AudioOutput output(m_connection);
        std::string error;
        ASSERT_EQ(output.Open(format, 2000000, &error), Win32::S_OK) << error;  // 200 ms
        EXPECT_TRUE(output.IsOpen());
        EXPECT_TRUE(Os::SameWaveFormat(output.Format(), format));
        uint32_t size = 0;
        ASSERT_EQ(output.GetBufferSize(&size), Win32::S_OK);
        EXPECT_GT(size, 0u);
        EXPECT_LE(size, format.Format.nSamplesPerSec / 5 + 1);
        std::vector<uint8_t> tone = MakeTone(format, 440.0, 0.25, size / 2);
        uint32_t written = 0;
        EXPECT_EQ(output.Write(tone.data(), size / 2, kWait, &written), Win32::S_OK);
        EXPECT_EQ(written, size / 2);
        EXPECT_EQ(output.Stop(), Win32::S_OK);
        EXPECT_FALSE(output.IsOpen());
    }
}

TEST_F(AudioOutputTest, RefusesInvalidFormatsBeforeOpening) {
    Win32::WAVEFORMATEXTENSIBLE bad[] = {
        Os::MakeWaveFormat(AudioSampleType::Pcm, 0, 48000, 16),
        Os::MakeWaveFormat(AudioSampleType::Pcm, 9, 48000, 16),
        Os::MakeWaveFormat(AudioSampleType::Pcm, 2, 7999, 16),
        Os::MakeWaveFormat(AudioSampleType::Pcm, 2, 48000, 12),
        Os::MakeWaveFormat(AudioSampleType::Pcm, 2, 48000, 16),
    };
    bad[4].Format.nBlockAlign = 2;  // inconsistent with 2 x 16 bits
    for (const Win32::WAVEFORMATEXTENSIBLE& format : bad) {
        Os::AudioOutput output(m_connection);
        std::string error;
        EXPECT_EQ(output.Open(format, 0, &error), Win32::AUDCLNT_E_UNSUPPORTED_FORMAT);
        EXPECT_NE(error.find("playback format refused"), std::string::npos) << error;
        EXPECT_FALSE(output.IsOpen());
        uint32_t frames = 1;
        EXPECT_EQ(output.GetBufferSize(&frames), Win32::AUDCLNT_E_NOT_INITIALIZED);
    }
}

TEST_F(AudioOutputTest, CallsOnAClosedStreamAnswerNotInitialized) {
    Os::AudioOutput output(m_connection);
    uint32_t frames = 5;
    uint8_t data[4] = {};
    EXPECT_EQ(output.GetBufferSize(&frames), Win32::AUDCLNT_E_NOT_INITIALIZED);
    EXPECT_EQ(output.GetCurrentPadding(&frames), Win32::AUDCLNT_E_NOT_INITIALIZED);
    EXPECT_EQ(output.GetWritableFrames(&frames), Win32::AUDCLNT_E_NOT_INITIALIZED);
    EXPECT_EQ(frames, 0u);
    EXPECT_EQ(output.Write(data, 1, 0ms, &frames), Win32::AUDCLNT_E_NOT_INITIALIZED);
    uint64_t latency = 0;
    EXPECT_EQ(output.GetLatency(&latency), Win32::AUDCLNT_E_NOT_INITIALIZED);
    EXPECT_EQ(output.Drain(1s), Win32::AUDCLNT_E_NOT_INITIALIZED);
    EXPECT_EQ(output.Stop(), Win32::S_OK);
}

TEST_F(AudioOutputTest, WritesWhatFitsOrWaitsForRoom) {
    const Win32::WAVEFORMATEXTENSIBLE format = Os::MakeWaveFormat(AudioSampleType::Pcm, 2, 48000, 16);
    Os::AudioOutput output(m_connection);
    ASSERT_EQ(output.Open(format, 1000000), Win32::S_OK);  // 100 ms
    EXPECT_EQ(output.Open(Os::MakeWaveFormat(AudioSampleType::Float, 1, 8000, 32)), Win32::S_FALSE);
    EXPECT_TRUE(Os::SameWaveFormat(output.Format(), format));
    uint32_t size = 0, writable = 0, padding = 99;
    ASSERT_EQ(output.GetBufferSize(&size), Win32::S_OK);
    EXPECT_EQ(size, 4800u);

    const uint32_t frames = 48000 * 4 / 10;  // 400 ms, four buffers' worth
    std::vector<uint8_t> tone = MakeTone(format, 1000.0, 0.3, frames);
    uint32_t written = 0;
    EXPECT_EQ(output.Write(nullptr, 10, 0ms, &written), Win32::E_POINTER);
    EXPECT_EQ(output.Write(tone.data(), 0, 0ms, &written), Win32::S_OK);
    EXPECT_EQ(written, 0u);
    // Without waiting only what fits goes in.
    ASSERT_EQ(output.Write(tone.data(), frames, 0ms, &written), Win32::S_FALSE);
    EXPECT_GT(written, 0u);
    EXPECT_LE(written, size);
    ASSERT_EQ(output.GetCurrentPadding(&padding), Win32::S_OK);
    ASSERT_EQ(output.GetWritableFrames(&writable), Win32::S_OK);
    EXPECT_GT(padding, 0u);
    EXPECT_LE(padding, size);
    // Padding is the buffer less the free room; the room only grows while nothing is written.
    EXPECT_GE(padding + writable, size);
    EXPECT_LE(writable, size);
    // With a wait, the rest goes in as the sink plays.
    uint32_t rest = 0;
    ASSERT_EQ(output.Write(tone.data() + static_cast<size_t>(written) * 4, frames - written, kWait, &rest),
              Win32::S_OK);
    EXPECT_EQ(written + rest, frames);
    uint64_t latency = 0;
    ASSERT_EQ(output.GetLatency(&latency), Win32::S_OK);
    EXPECT_LT(latency, 10000000u);
    EXPECT_EQ(output.Drain(kWait), Win32::S_OK);
}

// A latency below the buffer is what the stream keeps queued: the buffer
// size and what a write takes without waiting follow from it.
TEST_F(AudioOutputTest, LatencyBoundsWhatWaitsToBePlayed) {
    const Win32::WAVEFORMATEXTENSIBLE format = Os::MakeWaveFormat(AudioSampleType::Pcm, 2, 48000, 16);
    struct Case {
        const char* name;
        Win32::REFERENCE_TIME buffer, latency;
        uint32_t size;
    };
    const Case cases[] = {
        {"1 s buffer, 100 ms latency", 10000000, 1000000, 4800},
        {"1 s buffer, no latency given", 10000000, 0, 48000},
        {"100 ms buffer, a latency not below it", 1000000, 5000000, 4800},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Os::AudioOutput output(m_connection);
        std::string error;
        ASSERT_EQ(output.Open(format, c.buffer, c.latency, &error), Win32::S_OK) << error;
        uint32_t size = 0;
        ASSERT_EQ(output.GetBufferSize(&size), Win32::S_OK);
        EXPECT_EQ(size, c.size);
        const std::vector<uint8_t> tone = MakeTone(format, 1000.0, 0.3, 48000);
        uint32_t written = 0;
        EXPECT_EQ(output.Write(tone.data(), 48000, 0ms, &written), c.size < 48000 ? Win32::S_FALSE : Win32::S_OK);
        EXPECT_GT(written, 0u);
        EXPECT_LE(written, c.size);
        uint32_t padding = 0;
        ASSERT_EQ(output.GetCurrentPadding(&padding), Win32::S_OK);
        EXPECT_LE(padding, c.size);
    }
}

TEST_F(AudioOutputTest, PlaybackFollowsTheDefaultSink) {
    const Win32::WAVEFORMATEXTENSIBLE format = Os::MakeWaveFormat(AudioSampleType::Float, 2, 48000, 32);
    int module = m_server.LoadNullSink("hvtest_other");
    ASSERT_GE(module, 0);
    ASSERT_TRUE(m_server.SetDefaultSink("hvtest_other"));
    Os::AudioOutput output(m_connection);
    ASSERT_EQ(output.Open(format, 1000000), Win32::S_OK);
    std::string inputs;
    ASSERT_TRUE(m_server.Command("list-sink-inputs", &inputs));
    EXPECT_NE(inputs.find("<hvtest_other>"), std::string::npos) << inputs;
    // The device going away moves the stream to the remaining sink; it keeps playing.
    ASSERT_TRUE(m_server.UnloadModule(module));
    std::vector<uint8_t> tone = MakeTone(format, 1000.0, 0.3, 2400);
    uint32_t written = 0;
    EXPECT_EQ(output.Write(tone.data(), 2400, kWait, &written), Win32::S_OK);
    EXPECT_EQ(output.Drain(kWait), Win32::S_OK);
}

// The sink input lines of the daemon, by index: the sink each is on.
std::map<int, std::string> SinkInputs(hvtest::PulseServer& server) {
    std::string reply;
    EXPECT_TRUE(server.Command("list-sink-inputs", &reply));
    std::map<int, std::string> inputs;
    const std::regex entry(R"(index: (\d+)[\s\S]*?sink: \d+ <([^>]*)>)");
    for (auto it = std::sregex_iterator(reply.begin(), reply.end(), entry); it != std::sregex_iterator(); ++it)
        inputs[std::stoi((*it)[1].str())] = (*it)[2].str();
    return inputs;
}

// A paced stream is fed by the server's requests: silence until its target
// waits; whatever is written goes in at once, the oldest dropped above the
// limit.
TEST_F(AudioOutputTest, PacedStreamAnswersTheServerFromItsJitterBuffer) {
    const Win32::WAVEFORMATEXTENSIBLE format = Os::MakeWaveFormat(AudioSampleType::Float, 2, 48000, 32);
    Os::AudioOutput output(m_connection);
    Os::AudioPlayoutTiming timing;
    std::string error;
    ASSERT_EQ(output.OpenPaced(format, timing, &error), Win32::S_OK) << error;
    EXPECT_TRUE(output.IsPaced());
    EXPECT_EQ(output.SinkName(), "hvtest_null");
    EXPECT_EQ(output.OpenPaced(format), Win32::S_FALSE);
    Os::AudioJitterBuffer::Counts counts;
    uint32_t queued = 1;
    // The server asks at once, and is given silence.
    const auto bound = std::chrono::steady_clock::now() + kWait;
    while (std::chrono::steady_clock::now() < bound) {
        ASSERT_EQ(output.GetPlayoutCounts(&counts, &queued), Win32::S_OK);
        if (counts.padded > 0) break;
        std::this_thread::sleep_for(5ms);
    }
    EXPECT_GT(counts.padded, 0u);
    EXPECT_EQ(counts.played, 0u);
    // A second of sound at once: all of it taken, its newest 30 ms kept.
    const std::vector<uint8_t> tone = MakeTone(format, 1000.0, 0.3, 48000);
    uint32_t written = 0;
    EXPECT_EQ(output.Write(tone.data(), 48000, 0ms, &written), Win32::S_OK);
    EXPECT_EQ(written, 48000u);
    ASSERT_EQ(output.GetPlayoutCounts(&counts, &queued), Win32::S_OK);
    EXPECT_EQ(counts.received, 48000u);
    EXPECT_EQ(counts.dropped + queued + counts.played, 48000u);
    EXPECT_LE(queued, 48000u * 90 / 1000);
    uint32_t padding = 0;
    ASSERT_EQ(output.GetCurrentPadding(&padding), Win32::S_OK);
    EXPECT_GE(padding, queued);
    EXPECT_EQ(output.Drain(kWait), Win32::E_UNEXPECTED);
    EXPECT_EQ(output.Stop(), Win32::S_OK);
    EXPECT_FALSE(output.IsPaced());
    EXPECT_EQ(output.SinkName(), "");
    // A plain stream has no jitter buffer.
    ASSERT_EQ(output.Open(format, 1000000), Win32::S_OK);
    EXPECT_FALSE(output.IsPaced());
    EXPECT_EQ(output.GetPlayoutCounts(&counts), Win32::E_UNEXPECTED);
}

// A paced stream opens on the default sink by name and, like any stream, goes
// where a person sends it: along with a change of the default, to the sink a
// person moves it to (pactl move-sink-input), and to what is left when its
// sink goes away. It keeps playing throughout: the server never ends it.
TEST_F(AudioOutputTest, PacedStreamGoesWhereAPersonSendsIt) {
    const Win32::WAVEFORMATEXTENSIBLE format = Os::MakeWaveFormat(AudioSampleType::Float, 2, 48000, 32);
    const int module = m_server.LoadNullSink("hvtest_other");
    ASSERT_GE(module, 0);
    Os::AudioOutput paced(m_connection);
    ASSERT_EQ(paced.OpenPaced(format), Win32::S_OK);
    EXPECT_EQ(paced.SinkName(), "hvtest_null");
    const std::map<int, std::string> opened = SinkInputs(m_server);
    ASSERT_EQ(opened.size(), 1u);
    const int index = opened.begin()->first;
    EXPECT_EQ(opened.begin()->second, "hvtest_null");
    const std::vector<uint8_t> tone = MakeTone(format, 1000.0, 0.3, 2400);
    auto stillPlaying = [&] {
        uint32_t written = 0;
        return paced.Write(tone.data(), 2400, 0ms, &written) == Win32::S_OK && written == 2400 && paced.IsOpen();
    };
    // The server moves what it moves as it takes each command.
    ASSERT_TRUE(m_server.SetDefaultSink("hvtest_other"));
    EXPECT_EQ(SinkInputs(m_server), (std::map<int, std::string>{{index, "hvtest_other"}}));
    EXPECT_TRUE(stillPlaying());
    ASSERT_TRUE(m_server.SetDefaultSink("hvtest_null"));
    ASSERT_EQ(std::system(("pactl --server=" + m_server.ServerString() + " move-sink-input " + std::to_string(index) +
                           " hvtest_other")
                              .c_str()),
              0);
    EXPECT_EQ(SinkInputs(m_server), (std::map<int, std::string>{{index, "hvtest_other"}}));
    EXPECT_TRUE(stillPlaying());
    ASSERT_TRUE(m_server.UnloadModule(module));
    EXPECT_EQ(SinkInputs(m_server), (std::map<int, std::string>{{index, "hvtest_null"}}));
    EXPECT_TRUE(stillPlaying());
}

}  // namespace
