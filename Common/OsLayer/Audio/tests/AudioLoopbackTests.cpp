// Loopback capture from the null sink's monitor, with tones played through
// the playback stream.
#include <gtest/gtest.h>

#include <numeric>

#include "AudioTestSupport.h"
#include "OsLayer/Audio/AudioLoopbackCapture.h"
#include "OsLayer/Audio/AudioOutput.h"

namespace {

using namespace audiotest;
using Os::AudioSampleType;

// Fixture for the tests that run against the default sink, `hvtest_null`, with two float channels
// at 48000 Hz. PulseTest supplies the connection and the server that the tests use.
class LoopbackTest : public PulseTest {};

TEST_F(LoopbackTest, CallsBeforeStartAnswerNotInitialized) {
    Os::AudioLoopbackCapture capture(m_connection);
    EXPECT_FALSE(capture.IsStarted());
    // A non-zero start value shows that the call writes 0 even when it fails, so a caller ignoring
    // the result sees no packet.
    uint32_t frames = 7;
    EXPECT_EQ(capture.GetNextPacketSize(&frames), Win32::AUDCLNT_E_NOT_INITIALIZED);
    EXPECT_EQ(frames, 0u);
    const uint8_t* data = nullptr;
    Win32::DWORD flags = 0;
    EXPECT_EQ(capture.GetBuffer(&data, &frames, &flags, nullptr, nullptr), Win32::AUDCLNT_E_NOT_INITIALIZED);
    EXPECT_EQ(capture.ReleaseBuffer(0), Win32::AUDCLNT_E_NOT_INITIALIZED);
    Os::AudioCapturePacket packet;
    EXPECT_EQ(capture.ReadPacket(&packet), Win32::AUDCLNT_E_NOT_INITIALIZED);
    // With nothing started there is nothing to wait for, and a wait of 0 ms must answer false at
    // once.
    EXPECT_FALSE(capture.WaitForPacket(0ms));
    // Stop without a Start is no error, so clean-up code may call it unconditionally.
    EXPECT_EQ(capture.Stop(), Win32::S_OK);
    EXPECT_TRUE(Os::SameWaveFormat(capture.Format(), Win32::WAVEFORMATEXTENSIBLE{}));
}

TEST_F(LoopbackTest, ReportsTheSinkFormatAndDeliversSilenceWhenIdle) {
    Os::AudioLoopbackCapture capture(m_connection);
    std::string error;
    // The buffer length is given in units of 100 ns, so 10000000 is one second.
    ASSERT_EQ(capture.Start(10000000, &error), Win32::S_OK) << error;
    EXPECT_TRUE(capture.IsStarted());
    // A second Start while running reports S_FALSE and leaves the capture as it was, which the
    // checks after it rely on.
    EXPECT_EQ(capture.Start(), Win32::S_FALSE);
    EXPECT_EQ(capture.DeviceName(), "hvtest_null");
    EXPECT_EQ(capture.SourceName(), "hvtest_null.monitor");
    // The sink is asked for its format separately, so the capture's answer is compared with the
    // device and not just with the constants below.
    Os::AudioDeviceDescription sink;
    ASSERT_EQ(m_connection->DescribeDefaultSink(&sink), Win32::S_OK);
    const Win32::WAVEFORMATEXTENSIBLE format = capture.Format();
    EXPECT_TRUE(Os::SameWaveFormat(format, sink.format)) << Os::DescribeWaveFormat(format);
    EXPECT_EQ(format.Format.nChannels, 2);
    EXPECT_EQ(format.Format.nSamplesPerSec, 48000u);
    EXPECT_EQ(format.Format.wBitsPerSample, 32);
    EXPECT_EQ(format.dwChannelMask, 0x3u);
    EXPECT_TRUE(Os::SameGuid(format.SubFormat, Win32::KSDATAFORMAT_SUBTYPE_IEEE_FLOAT));

    // Nothing plays: the packets are zeros flagged silent.
    ASSERT_TRUE(capture.WaitForPacket(kWait));
    Os::AudioCapturePacket packet;
    ASSERT_EQ(capture.ReadPacket(&packet), Win32::S_OK);
    EXPECT_GT(packet.frames, 0u);
    EXPECT_LE(packet.frames, 480u);  // at most 10 ms
    // A frame is 2 channels * 4 bytes = 8 bytes, so a 10 ms packet of 480 frames holds 3840.
    EXPECT_EQ(packet.data.size(), packet.frames * 8u);
    EXPECT_TRUE(packet.flags & Win32::AUDCLNT_BUFFERFLAGS_SILENT);
    EXPECT_TRUE(std::all_of(packet.data.begin(), packet.data.end(), [](uint8_t b) { return b == 0; }));
    // Positions count frames from the start of this capture, so the first packet sits at 0.
    EXPECT_EQ(packet.devicePosition, 0u);
    EXPECT_GT(packet.qpcPosition, 0u);

    EXPECT_EQ(capture.Stop(), Win32::S_OK);
    EXPECT_FALSE(capture.IsStarted());
    uint32_t frames = 0;
    // After Stop the capture answers as it did before its first Start.
    EXPECT_EQ(capture.GetNextPacketSize(&frames), Win32::AUDCLNT_E_NOT_INITIALIZED);
}

TEST_F(LoopbackTest, PacketsAreLentAndGivenBackInOrder) {
    Os::AudioLoopbackCapture capture(m_connection);
    ASSERT_EQ(capture.Start(), Win32::S_OK);
    ASSERT_TRUE(capture.WaitForPacket(kWait));
    // Asking for the size must not use up the packet: GetBuffer below has to lend one of exactly
    // this many frames.
    uint32_t next = 0;
    ASSERT_EQ(capture.GetNextPacketSize(&next), Win32::S_OK);
    ASSERT_GT(next, 0u);

    const uint8_t* data = nullptr;
    uint32_t frames = 0;
    Win32::DWORD flags = 0;
    // `position` starts at 99 so that the 0 expected for the first packet must really have been
    // written; `again` below does the same.
    uint64_t position = 99, qpc = 0;
    ASSERT_EQ(capture.GetBuffer(&data, &frames, &flags, &position, &qpc), Win32::S_OK);
    EXPECT_EQ(frames, next);
    EXPECT_NE(data, nullptr);
    EXPECT_EQ(position, 0u);
    // Only one packet is lent at a time, and it must come back whole.
    const uint8_t* other = nullptr;
    uint32_t otherFrames = 0;
    // A separate pointer and count are used here, so the refused call cannot disturb `data` and
    // `frames` of the packet still on loan.
    EXPECT_EQ(capture.GetBuffer(&other, &otherFrames, &flags, nullptr, nullptr), Win32::AUDCLNT_E_OUT_OF_ORDER);
    Os::AudioCapturePacket packet;
    EXPECT_EQ(capture.ReadPacket(&packet), Win32::AUDCLNT_E_OUT_OF_ORDER);
    // A refused size leaves the packet lent, which is why the release of 0 frames right after it
    // can still succeed.
    EXPECT_EQ(capture.ReleaseBuffer(frames + 1), Win32::AUDCLNT_E_INVALID_SIZE);
    // Giving back 0 frames keeps the packet for the next GetBuffer.
    EXPECT_EQ(capture.ReleaseBuffer(0), Win32::S_OK);
    uint64_t again = 99;
    ASSERT_EQ(capture.GetBuffer(&data, &frames, &flags, &again, nullptr), Win32::S_OK);
    EXPECT_EQ(again, position);
    EXPECT_EQ(capture.ReleaseBuffer(frames), Win32::S_OK);
    // The packet has already gone back, so a second release has nothing to act on.
    EXPECT_EQ(capture.ReleaseBuffer(frames), Win32::AUDCLNT_E_OUT_OF_ORDER);

    // Packets follow one another without gaps in the device position.
    ASSERT_TRUE(capture.WaitForPacket(kWait));
    uint64_t following = 0;
    ASSERT_EQ(capture.GetBuffer(&data, &otherFrames, &flags, &following, nullptr), Win32::S_OK);
    // `frames` still holds the first packet's count, because the second one was read into
    // `otherFrames`. If the first had 480 frames, this one must start at 480.
    EXPECT_EQ(following, position + frames);
    EXPECT_EQ(capture.ReleaseBuffer(otherFrames), Win32::S_OK);
}

// `name` is used unchanged as the test's name, so it may hold only letters, digits and underscores
// and must be unique in the table.
struct ToneCase {
    const char* name;
    Win32::WAVEFORMATEXTENSIBLE format;
};

void PrintTo(const ToneCase& c, std::ostream* out) { *out << c.name; }

// PulseTest already is a GoogleTest fixture, so the parameter comes in through WithParamInterface;
// TestWithParam would bring a second Test base.
class LoopbackToneTest : public PulseTest, public ::testing::WithParamInterface<ToneCase> {};

// A 1 kHz tone played in the case's format comes back through the monitor as
// a 1 kHz tone in the sink's mix format.
TEST_P(LoopbackToneTest, CapturesWhatIsPlayed) {
    const Win32::WAVEFORMATEXTENSIBLE format = GetParam().format;
    // The capture starts before the output is opened, so the beginning of the tone cannot be
    // missed.
    Os::AudioLoopbackCapture capture(m_connection);
    std::string error;
    ASSERT_EQ(capture.Start(10000000, &error), Win32::S_OK) << error;

    Os::AudioOutput output(m_connection);
    ASSERT_EQ(output.Open(format, 20000000, &error), Win32::S_OK) << error;
    // 1.5 s is five times the 0.3 s of sound looked for, which leaves room for start-up delay. At
    // 44100 Hz it comes to 66150 frames.
    const uint32_t frames = format.Format.nSamplesPerSec * 3 / 2;  // 1.5 s
    std::vector<uint8_t> tone = MakeTone(format, 1000.0, 0.5, frames);
    uint32_t written = 0;
    ASSERT_EQ(output.Write(tone.data(), frames, kWait, &written), Win32::S_OK);
    EXPECT_EQ(written, frames);

    // The rate for the analysis is the capture's, not the played format's. A tone played at 96000
    // Hz comes back at 48000; analysed with the played rate, 1000 Hz would read as 2000.
    const uint32_t rate = capture.Format().Format.nSamplesPerSec;
    std::vector<std::vector<float>> got = CollectAudible(capture, rate * 3 / 10);  // 0.3 s
    // Two channels are expected for the mono cases too, since the capture delivers the sink's
    // layout and not that of the stream played into it.
    ASSERT_EQ(got.size(), 2u);
    ASSERT_GE(got[0].size(), rate * 3 / 10) << "too little audible capture";
    for (size_t channel = 0; channel < got.size(); ++channel) {
        // The limits are wide because the signal may have been resampled and converted on its way;
        // they tell a tone from silence or noise, not exact levels.
        ToneStats stats = Analyse(got[channel], rate);
        // A 0.5 amplitude sine has an RMS of about 0.354.
        EXPECT_GT(stats.rms, 0.2) << "channel " << channel;
        EXPECT_LT(stats.rms, 0.5) << "channel " << channel;
        EXPECT_NEAR(stats.frequency, 1000.0, 30.0) << "channel " << channel;
    }
    EXPECT_EQ(output.Stop(), Win32::S_OK);
}

// The first row matches the sink's own format; the others differ from it in sample type, channel
// count or rate, so the sound has to be converted before it reaches the monitor.
const ToneCase kToneCases[] = {
    {"float_stereo_48k", Os::MakeWaveFormat(AudioSampleType::Float, 2, 48000, 32)},
    {"pcm16_stereo_48k", Os::MakeWaveFormat(AudioSampleType::Pcm, 2, 48000, 16)},
    {"plain_pcm16_mono_44k", Os::MakePlainWaveFormat(AudioSampleType::Pcm, 1, 44100, 16)},
    {"pcm24_stereo_96k", Os::MakeWaveFormat(AudioSampleType::Pcm, 2, 96000, 24)},
    {"pcm32_stereo_32k", Os::MakeWaveFormat(AudioSampleType::Pcm, 2, 32000, 32)},
    {"pcm8_mono_16k", Os::MakeWaveFormat(AudioSampleType::Pcm, 1, 16000, 8)},
};

INSTANTIATE_TEST_SUITE_P(Formats, LoopbackToneTest, ::testing::ValuesIn(kToneCases),
                         [](const auto& info) { return std::string(info.param.name); });

hvtest::PulseServer::Options SurroundSink() {
    hvtest::PulseServer::Options options;
    options.channels = 6;
    options.rate = 48000;
    options.sampleFormat = "float32le";
    // The device's own order differs from the wave-format order.
    options.sinkArguments = "channel_map=front-left,front-right,rear-left,rear-right,front-center,lfe";
    return options;
}

class SurroundLoopbackTest : public PulseTest {
protected:
    // Hands the surround options to PulseTest, so tests of this fixture run against a six-channel
    // sink instead of the stereo one.
    SurroundLoopbackTest() : PulseTest(SurroundSink()) {}
};

// Frames go in and come out in mask order whatever the device's order is:
// a tone on the front centre channel (index 2 in 5.1) is captured there only.
TEST_F(SurroundLoopbackTest, ChannelsKeepTheirPositions) {
    Os::AudioLoopbackCapture capture(m_connection);
    std::string error;
    ASSERT_EQ(capture.Start(10000000, &error), Win32::S_OK) << error;
    // The mask has the same six bits whatever the device's order; only the order of the samples in
    // a frame depends on the reordering.
    EXPECT_EQ(capture.Format().dwChannelMask, 0x3Fu);
    EXPECT_EQ(capture.Format().Format.nChannels, 6);

    const Win32::WAVEFORMATEXTENSIBLE format = Os::MakeWaveFormat(AudioSampleType::Float, 6, 48000, 32, 0x3F);
    Os::AudioOutput output(m_connection);
    ASSERT_EQ(output.Open(format, 20000000, &error), Win32::S_OK) << error;
    const uint32_t frames = 48000 * 3 / 2;
    // The last argument selects channels by index, here only index 2, the front centre in mask
    // order. The device keeps front centre at index 4, so a capture that passed on the device's
    // order would show the tone there.
    std::vector<uint8_t> tone = MakeTone(format, 1000.0, 0.5, frames, 1u << 2);
    uint32_t written = 0;
    ASSERT_EQ(output.Write(tone.data(), frames, kWait, &written), Win32::S_OK);

    std::vector<std::vector<float>> got = CollectAudible(capture, 48000 * 3 / 10);
    ASSERT_EQ(got.size(), 6u);
    ASSERT_GE(got[0].size(), 48000u * 3 / 10);
    for (size_t channel = 0; channel < 6; ++channel) {
        ToneStats stats = Analyse(got[channel], 48000);
        // The tone must be on this channel and nearly absent from the rest: under 0.01, against an
        // RMS of about 0.354 for the tone.
        if (channel == 2) {
            EXPECT_GT(stats.rms, 0.2);
            EXPECT_NEAR(stats.frequency, 1000.0, 30.0);
        } else {
            EXPECT_LT(stats.rms, 0.01) << "channel " << channel;
        }
    }
}

TEST_F(LoopbackTest, AFullBufferDropsPacketsAndMarksTheGap) {
    // `clock` has room for everything; `small` holds 30 ms and is not read
    // until `clock` has seen 300 ms, so `small` must have overflowed by then.
    Os::AudioLoopbackCapture clock(m_connection), small(m_connection);
    // `small` starts first, so it has been running at least as long as `clock` when `clock`
    // reaches its 300 ms.
    ASSERT_EQ(small.Start(300000), Win32::S_OK);
    ASSERT_EQ(clock.Start(), Win32::S_OK);
    uint64_t seen = 0;
    // One deadline covers both loops, so a stalled server ends the test with a failed check
    // instead of hanging it.
    const auto deadline = std::chrono::steady_clock::now() + kWait;
    // 48000 * 3 / 10 is 14400 frames, ten times what `small` can hold.
    while (seen < 48000 * 3 / 10 && std::chrono::steady_clock::now() < deadline) {
        if (!clock.WaitForPacket(kWait)) break;
        Os::AudioCapturePacket packet;
        while (clock.ReadPacket(&packet) == Win32::S_OK) seen += packet.frames;
    }
    ASSERT_GE(seen, 48000u * 3 / 10);

    // The packets kept before the loss run on from 0; the first one after it
    // is marked and its position shows the gap.
    uint64_t queued = 0, expectedPosition = 0;
    bool marked = false;
    while (!marked && std::chrono::steady_clock::now() < deadline) {
        Os::AudioCapturePacket packet;
        Win32::HRESULT hr = small.ReadPacket(&packet);
        // The kept packets may run out before the marked one has arrived, so an empty buffer means
        // waiting, not the end.
        if (hr == Win32::AUDCLNT_S_BUFFER_EMPTY) {
            small.WaitForPacket(kWait);
            continue;
        }
        ASSERT_EQ(hr, Win32::S_OK);
        if (packet.flags & Win32::AUDCLNT_BUFFERFLAGS_DATA_DISCONTINUITY) {
            marked = true;
            // Lost frames still count in the position. If 1440 frames were kept and the next
            // packet kept begins at frame 14400, it reports 14400 where 1440 was expected.
            EXPECT_GT(packet.devicePosition, expectedPosition);
            break;
        }
        EXPECT_EQ(packet.devicePosition, expectedPosition);
        expectedPosition += packet.frames;
        queued += packet.frames;
    }
    EXPECT_TRUE(marked);
    // Packets from position 0 on must have survived, so a full buffer turns away new packets and
    // keeps the oldest.
    EXPECT_GT(queued, 0u);
    // 30 ms at 48000 Hz is 1440 frames.
    EXPECT_LE(queued, 48000u * 3 / 100);  // never more than the buffer holds
}

TEST_F(LoopbackTest, LosingTheDeviceInvalidatesAndStartOpensTheNewDefault) {
    int module = m_server.LoadNullSink("hvtest_second", "rate=44100 channels=1");
    ASSERT_GE(module, 0) << m_server.Log();
    // Must come before Start, which opens whatever sink is the default at that moment.
    ASSERT_TRUE(m_server.SetDefaultSink("hvtest_second"));
    Os::AudioLoopbackCapture capture(m_connection);
    std::string error;
    ASSERT_EQ(capture.Start(10000000, &error), Win32::S_OK) << error;
    EXPECT_EQ(capture.DeviceName(), "hvtest_second");
    EXPECT_EQ(capture.Format().Format.nChannels, 1);
    // A single channel is given the front centre speaker, the same default as for mono wave
    // formats.
    EXPECT_EQ(capture.Format().dwChannelMask, Win32::SPEAKER_FRONT_CENTER);
    ASSERT_TRUE(capture.WaitForPacket(kWait));

    // Unloading the module removes the sink together with the monitor the capture reads from.
    ASSERT_TRUE(m_server.UnloadModule(module));
    // Packets may still be waiting; the loss shows within the bounded wait.
    Win32::HRESULT hr = Win32::S_OK;
    const auto deadline = std::chrono::steady_clock::now() + kWait;
    while (std::chrono::steady_clock::now() < deadline) {
        Os::AudioCapturePacket packet;
        // A packet that was read sends the loop straight on to the next one; only an empty buffer
        // leads to a wait, of at most a second.
        hr = capture.ReadPacket(&packet);
        if (hr == Win32::AUDCLNT_E_DEVICE_INVALIDATED) break;
        if (hr == Win32::AUDCLNT_S_BUFFER_EMPTY) capture.WaitForPacket(1s);
    }
    ASSERT_EQ(hr, Win32::AUDCLNT_E_DEVICE_INVALIDATED);
    uint32_t frames = 0;
    // The loss is lasting: later calls keep reporting it until Start is called again, and waiting
    // gives false at once.
    EXPECT_EQ(capture.GetNextPacketSize(&frames), Win32::AUDCLNT_E_DEVICE_INVALIDATED);
    EXPECT_FALSE(capture.WaitForPacket(0ms));

    // Start again: the default has fallen back to the first sink.
    ASSERT_EQ(capture.Start(10000000, &error), Win32::S_OK) << error;
    // Start was called without a Stop before it and gave S_OK, not S_FALSE, so a capture that lost
    // its device no longer counts as running. Device name and format are taken anew from the
    // present default.
    EXPECT_EQ(capture.DeviceName(), "hvtest_null");
    EXPECT_EQ(capture.Format().Format.nChannels, 2);
    ASSERT_TRUE(capture.WaitForPacket(kWait));
    Os::AudioCapturePacket packet;
    ASSERT_EQ(capture.ReadPacket(&packet), Win32::S_OK);
    // The new run counts from 0 again and does not continue the lost one's positions.
    EXPECT_EQ(packet.devicePosition, 0u);
}

TEST_F(LoopbackTest, TheServerEndingInvalidatesWithoutAHang) {
    Os::AudioLoopbackCapture capture(m_connection);
    ASSERT_EQ(capture.Start(), Win32::S_OK);
    // A playback stream is open on the same connection as well, so the server's end is checked for
    // both directions.
    Os::AudioOutput output(m_connection);
    ASSERT_EQ(output.Open(Os::MakeWaveFormat(AudioSampleType::Pcm, 2, 48000, 16)), Win32::S_OK);
    m_server.Stop();
    Win32::HRESULT hr = Win32::S_OK;
    const auto deadline = std::chrono::steady_clock::now() + kWait;
    while (std::chrono::steady_clock::now() < deadline) {
        uint32_t frames = 0;
        hr = capture.GetNextPacketSize(&frames);
        if (hr == Win32::AUDCLNT_E_DEVICE_INVALIDATED) break;
        Os::AudioCapturePacket packet;
        // Takes out packets that were still waiting, so that they cannot keep hiding the loss from
        // GetNextPacketSize in the next round.
        while (capture.ReadPacket(&packet) == Win32::S_OK) {
        }
        capture.WaitForPacket(1s);
    }
    EXPECT_EQ(hr, Win32::AUDCLNT_E_DEVICE_INVALIDATED);
    EXPECT_FALSE(m_connection->IsConnected());
    // 10 ms of 16-bit stereo: 480 frames * 4 bytes.
    std::vector<uint8_t> silence(4 * 480);
    uint32_t written = 0;
    EXPECT_EQ(output.Write(silence.data(), 480, 1s, &written), Win32::AUDCLNT_E_DEVICE_INVALIDATED);
    std::string error;
    // With the server gone, Start cannot even look for a device, so the result names the missing
    // service instead of a lost device, and the error text must be filled in.
    EXPECT_EQ(capture.Start(10000000, &error), Win32::AUDCLNT_E_SERVICE_NOT_RUNNING);
    EXPECT_FALSE(error.empty());
}

}  // namespace
