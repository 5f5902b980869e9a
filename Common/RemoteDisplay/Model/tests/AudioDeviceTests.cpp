/*
 * Checks the audio record's wire form, the loopback and output devices and the default-device
 * change detector, mostly over scripted fakes and at the end over a private PulseAudio daemon. The
 * fake clients hold a reference to one FakeEndpoint, a member of FakeSystem: a test sets packets,
 * formats and failures there, drives the device, then reads back what the device opened, stopped
 * or rendered. That member lives inside the system, so the system must outlive the clients it
 * makes. The daemon tests run on real time instead, so they poll up to a deadline and pace the
 * sound they play.
 */
#include "RemoteDisplay/Model/AudioDevice.h"

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "Base/Exception.h"
#include "Base/MemoryStream.h"
#include "OsLayer/Audio/AudioFormat.h"
#include "PulseTest.h"
#include "ScopedEnv.h"
#include "RemoteDisplay/Model/AudioBuffer.h"
#include "TempDir.h"
#include "Tone.h"

using namespace RemoteDisplay;
using Base::ByteArray;
using Base::MemoryStream;
using Base::MemoryStreamReadonly;
using Base::SmartPtr;

namespace {

// Exceptions here are thrown by pointer, so the handler that catches one must delete it, after its
// message has been copied out. The handler for E stands before the one for the base class, which
// would otherwise take every exception derived from it. A wrong type or no exception at all
// records a failure and gives an empty string; ADD_FAILURE is used because the fatal assertions
// cannot stand in a function that returns a value.
template <class E, class F>
std::string ThrownMessage(F&& f) {
    try {
        f();
    } catch (E* e) {
        std::string m = e->get_Message().ToUtf8String();
        delete e;
        return m;
    } catch (Base::Exception* e) {
        std::string m = e->get_Message().ToUtf8String();
        delete e;
        ADD_FAILURE() << "other exception type: " << m;
        return {};
    }
    ADD_FAILURE() << "nothing thrown";
    return {};
}

// A null array and an empty one both come out as an empty vector, so a test that must tell them
// apart has to check the pointer itself.
std::vector<uint8_t> Bytes(const SmartPtr<ByteArray>& a) {
    if (!a || a->get_Length() == 0) return {};
    return std::vector<uint8_t>(a->get_Data(), a->get_Data() + a->get_Length());
}

SmartPtr<ByteArray> Array(const std::vector<uint8_t>& v) { return new ByteArray(v.data(), v.size()); }

// Gives null or lets an exception through, depending on where the bytes end; ReaderFailures pins
// down which happens where.
SmartPtr<CAudioBuffer> ReadBuffer(const std::vector<uint8_t>& wire) {
    SmartPtr<MemoryStreamReadonly> s = new MemoryStreamReadonly(Array(wire));
    return CAudioBuffer::Deserialize(s.Get());
}

// Two channels of 16 bits make 4 bytes a frame and 176400 bytes a second; the byte counts in the
// output device tests rest on that 4.
Win32::WAVEFORMATEXTENSIBLE Pcm16Stereo() { return Os::MakeWaveFormat(Os::AudioSampleType::Pcm, 2, 44100, 16); }

// ---- Fakes of the endpoint layer ------------------------------------------------------------

struct FakePacket {
    std::vector<uint8_t> data;
    // Stated apart from the data and not checked against it: a packet built by hand must hold
    // frames times the block alignment of the current mix format.
    uint32_t frames;
    Win32::DWORD flags;
    uint64_t devicePosition, qpcPosition;
};

// What the fake system's clients do, shared so the test can script it.
struct FakeEndpoint {
    // Stereo float32, so 8 bytes a frame, which Packet() counts on. A test that changes the mix
    // must size its packets itself.
    Win32::WAVEFORMATEXTENSIBLE mix = Os::MakeWaveFormat(Os::AudioSampleType::Float, 2, 48000, 32);
    std::deque<FakePacket> packets;
    Win32::HRESULT failNext = Win32::S_OK;  // next GetNextPacketSize answers this once
    int loopbackOpened = 0;
    int renderOpened = 0;
    bool failStart = false;
    std::vector<uint8_t> rendered;
    // Reported to the device but not enforced: FakeRender::Write takes every frame it is given,
    // even more than this number.
    uint32_t writable = 1000;
    uint32_t padding = 0;  // frames queued and not yet played
    bool writeFails = false;  // the stream is gone
    std::vector<std::string> captureLog;  // "start 1", "stop 1", ... by capture
    // Empty until a render client is opened, then the format of the latest Open. FakeRender::Write
    // dereferences it, so Open has to come first.
    std::optional<Win32::WAVEFORMATEXTENSIBLE> renderFormat;
    // Notifications.
    CAudioNotificationClient* registered = nullptr;
    // Counts Register calls and is not lowered by Unregister, so a second registration shows even
    // after the first is gone.
    int registrations = 0;
    bool noNotifications = false;
};

class FakeCapture : public IAudioCaptureClient {
public:
    // The system raises loopbackOpened before it constructs the client, so the first capture has
    // the number 1, and the log lines of an old and a new capture can be told apart.
    explicit FakeCapture(FakeEndpoint& e) : m_e(e), m_id(e.loopbackOpened) {}
    Win32::HRESULT Start(Win32::REFERENCE_TIME d) override {
        // REFERENCE_TIME counts units of 100 ns, so 10000000 is a buffer of one second.
        EXPECT_EQ(d, 10000000);
        // Logged before the answer is chosen, so a start that fails still leaves its "start" line.
        m_e.captureLog.push_back("start " + std::to_string(m_id));
        return m_e.failStart ? Win32::E_NOTFOUND : Win32::S_OK;
    }
    Win32::HRESULT Stop() override {
        m_e.captureLog.push_back("stop " + std::to_string(m_id));
        return Win32::S_OK;
    }
    Win32::WAVEFORMATEXTENSIBLE GetFormat() override { return m_e.mix; }
    Win32::HRESULT GetNextPacketSize(uint32_t* frames) override {
        // The scripted failure is cleared as it is given, so the next call succeeds. The packets
        // stay queued and *frames is left untouched.
        if (m_e.failNext != Win32::S_OK) {
            Win32::HRESULT hr = m_e.failNext;
            m_e.failNext = Win32::S_OK;
            return hr;
        }
        *frames = m_e.packets.empty() ? 0 : m_e.packets.front().frames;
        return Win32::S_OK;
    }
    Win32::HRESULT GetBuffer(const uint8_t** data, uint32_t* frames, Win32::DWORD* flags, uint64_t* dp,
                             uint64_t* qp) override {
        if (m_e.packets.empty()) return Win32::AUDCLNT_S_BUFFER_EMPTY;
        // The packet is copied and the pointer handed out points into the copy, so the bytes stay
        // good after ReleaseBuffer pops the queue, until the next GetBuffer on this client. The
        // packet itself stays at the front until it is released; without a release the same one
        // would be given again.
        m_lent = m_e.packets.front();
        *data = m_lent.data.data();
        *frames = m_lent.frames;
        *flags = m_lent.flags;
        *dp = m_lent.devicePosition;
        *qp = m_lent.qpcPosition;
        return Win32::S_OK;
    }
    Win32::HRESULT ReleaseBuffer(uint32_t frames) override {
        // The whole packet must be given back, as a partial release is not modelled. The pop needs
        // a packet in the queue, so this may follow only a GetBuffer that succeeded.
        EXPECT_EQ(frames, m_lent.frames);
        m_e.packets.pop_front();
        return Win32::S_OK;
    }

private:
    FakeEndpoint& m_e;
    int m_id;
    FakePacket m_lent;
};

class FakeRender : public IAudioRenderClient {
public:
    explicit FakeRender(FakeEndpoint& e) : m_e(e) {}
    Win32::HRESULT Open(const Win32::WAVEFORMATEXTENSIBLE& f, Win32::REFERENCE_TIME) override {
        m_e.renderFormat = f;
        return Win32::S_OK;
    }
    Win32::HRESULT Stop() override { return Win32::S_OK; }
    Win32::HRESULT GetWritableFrames(uint32_t* frames) override {
        *frames = m_e.writable;
        return Win32::S_OK;
    }
    Win32::HRESULT Write(const uint8_t* data, uint32_t frames, uint32_t* written) override {
        *written = 0;
        if (m_e.writeFails) return Win32::AUDCLNT_E_DEVICE_INVALIDATED;
        // The length in bytes comes from the format given to Open, not from the caller: 10 frames
        // of 16-bit stereo append 40 bytes. A failed write returns before this and leaves the
        // record as it was.
        m_e.rendered.insert(m_e.rendered.end(), data, data + frames * m_e.renderFormat->Format.nBlockAlign);
        *written = frames;
        return Win32::S_OK;
    }
    Win32::HRESULT GetCurrentPadding(uint32_t* frames) override {
        *frames = m_e.padding;
        return Win32::S_OK;
    }

private:
    FakeEndpoint& m_e;
};

class FakeNotifications : public IAudioNotificationSource {
public:
    explicit FakeNotifications(FakeEndpoint& e) : m_e(e) {}
    Win32::HRESULT Register(CAudioNotificationClient* c) override {
        // The registration holds a reference of its own, which Unregister drops. That keeps the
        // client alive while a test calls it through e.registered.
        c->AddRef();
        m_e.registered = c;
        m_e.registrations++;
        return Win32::S_OK;
    }
    Win32::HRESULT Unregister(CAudioNotificationClient* c) override {
        EXPECT_EQ(c, m_e.registered);
        // The pointer is cleared before the release, since the release may delete the client and
        // would leave it dangling.
        m_e.registered = nullptr;
        c->Release();
        return Win32::S_OK;
    }

private:
    FakeEndpoint& m_e;
};

class FakeSystem : public virtual IAudioSystem {
public:
    FakeEndpoint e;
    std::unique_ptr<IAudioCaptureClient> CreateLoopbackClient() override {
        // Raised before the client is made, because the client takes its number from this count.
        e.loopbackOpened++;
        return std::make_unique<FakeCapture>(e);
    }
    std::unique_ptr<IAudioRenderClient> CreateRenderClient() override {
        e.renderOpened++;
        return std::make_unique<FakeRender>(e);
    }
    std::unique_ptr<IAudioNotificationSource> CreateNotificationSource() override {
        // Stands for a system that offers no notifications; the change detector must then answer 0
        // from Start.
        if (e.noNotifications) return nullptr;
        return std::make_unique<FakeNotifications>(e);
    }
    Win32::HRESULT GetMixFormat(Win32::WAVEFORMATEXTENSIBLE* f) override {
        *f = e.mix;
        return Win32::S_OK;
    }
};

// Fits the default mix only, at 8 bytes a frame: Packet(3, 0xA1, ...) holds 24 bytes of 0xA1. The
// distinct fill shows in the gathered buffer which packet a byte came from.
FakePacket Packet(uint32_t frames, uint8_t fill, Win32::DWORD flags, uint64_t dp, uint64_t qp) {
    return {std::vector<uint8_t>(static_cast<size_t>(frames) * 8, fill), frames, flags, dp, qp};
}

}  // namespace

// ---- CAudioBuffer ------------------------------------------------------------------------------

TEST(AudioBuffer, WireFormRoundTrip) {
    Win32::WAVEFORMATEXTENSIBLE format = Os::MakeWaveFormat(Os::AudioSampleType::Float, 6, 96000, 32);
    std::vector<uint8_t> data(6 * 4 * 3);
    // The step of 7 gives each of the 72 bytes its own value (6 channels, 4 bytes, 3 frames), so a
    // shifted or swapped byte cannot pass unseen.
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7);
    SmartPtr<CAudioBuffer> buffer = new CAudioBuffer(format, 2, Array(data), 0x1122334455667788ull, 99);
    SmartPtr<MemoryStream> s = new MemoryStream();
    EXPECT_EQ(buffer->Serialize(s.Get()), 1);
    std::vector<uint8_t> wire = Bytes(s->ToArray());
    // The head is 40 bytes of format, 4 of flags, 8 for each of the two positions and 4 for the
    // data length, 64 in all; with 72 data bytes the record has 136. This is an ASSERT because the
    // lines below index into the record.
    ASSERT_EQ(wire.size(), 64 + data.size());
    // The 40 format bytes are the structure's bytes; then the fields in order.
    EXPECT_EQ(std::memcmp(wire.data(), &format, 40), 0);
    // Numbers are stored low byte first: flags at 40, device position at 44 to 51 (0x88 first,
    // 0x11 last), QPC position at 52, data length at 60. Comparing one byte with the data size
    // works only while the test data stays below 256 bytes.
    EXPECT_EQ(wire[40], 2);
    EXPECT_EQ(wire[44], 0x88);
    EXPECT_EQ(wire[51], 0x11);
    EXPECT_EQ(wire[52], 99);
    EXPECT_EQ(wire[60], data.size());
    EXPECT_TRUE(std::equal(data.begin(), data.end(), wire.begin() + 64));

    SmartPtr<CAudioBuffer> back = ReadBuffer(wire);
    ASSERT_TRUE(back);
    EXPECT_TRUE(Os::SameWaveFormat(back->get_Format(), format));
    EXPECT_EQ(back->get_Flags(), 2u);
    EXPECT_EQ(back->get_DevicePosition(), 0x1122334455667788ull);
    EXPECT_EQ(back->get_QpcPosition(), 99u);
    EXPECT_EQ(Bytes(back->get_Data()), data);
}

TEST(AudioBuffer, PlainFormatKeepsItsHeadOnly) {
    Win32::WAVEFORMATEXTENSIBLE plain = Os::MakePlainWaveFormat(Os::AudioSampleType::Pcm, 2, 44100, 16);
    // The plain structure takes 18 of the 40 bytes. The other 22 are filled with a mark here, and
    // the buffer must hold zeros in their place, so that stray memory does not reach the wire.
    std::memset(reinterpret_cast<uint8_t*>(&plain) + 18, 0xAB, 22);  // whatever lay behind it
    CAudioBuffer buffer(plain, 0, Array({1, 2, 3, 4}), 0, 0);
    const uint8_t* f = reinterpret_cast<const uint8_t*>(&buffer.get_Format());
    EXPECT_EQ(std::memcmp(f, &plain, 18), 0);
    for (int i = 18; i < 40; ++i) EXPECT_EQ(f[i], 0) << i;
}

TEST(AudioBuffer, ReaderFailures) {
    std::vector<uint8_t> wire;
    {
        SmartPtr<MemoryStream> s = new MemoryStream();
        CAudioBuffer(Pcm16Stereo(), 0, Array({1, 2, 3, 4, 5, 6, 7, 8}), 1, 2).Serialize(s.Get());
        wire = Bytes(s->ToArray());
    }
    struct Case {
        const char* name;
        size_t keep;
        bool throws;
    };
    // The full record is 72 bytes. Ending inside the format (20) or the device position (50)
    // throws from the primitive read, while ending inside the length (62) or the data (71) gives
    // null. Callers have to handle both outcomes.
    const Case cases[] = {
        {"cut inside the format", 20, true},
        {"cut inside the positions", 50, true},
        {"cut inside the data", wire.size() - 1, false},
        {"cut inside the data length", 62, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> cut(wire.begin(), wire.begin() + c.keep);
        auto read = [&] { return ReadBuffer(cut); };
        if (c.throws) EXPECT_EQ(ThrownMessage<Base::IOException>(read), "ReadPrimitive failed");
        else EXPECT_FALSE(read());
    }
    // A length that announces more than is there: null, nothing large allocated.
    std::vector<uint8_t> forged = wire;
    // All four length bytes become 0xFF while 8 data bytes follow, so the reader must compare the
    // announced length with what is there before it relies on it.
    forged[60] = forged[61] = forged[62] = 0xFF;
    forged[63] = 0xFF;
    EXPECT_FALSE(ReadBuffer(forged));

    EXPECT_EQ(ThrownMessage<Base::ArgumentNullException>([] { CAudioBuffer::Deserialize(nullptr); }),
              "Argument s is NULL");
    EXPECT_EQ(ThrownMessage<Base::ArgumentNullException>([] { CAudioBuffer(Pcm16Stereo(), 0, nullptr, 0, 0); }),
              "Argument buffer is NULL");
}

// ---- Loopback device over the fake ------------------------------------------------------------------

TEST(LoopbackAudioDevice, GathersEveryWaitingPacket) {
    SmartPtr<FakeSystem> sys = new FakeSystem();
    SmartPtr<CLoopbackAudioDevice> dev = new CLoopbackAudioDevice(sys);
    EXPECT_EQ(dev->GetDeviceType(), AUDIO_DEVICE_TYPE_LOOPBACK);
    EXPECT_EQ(dev->GetAudioDeviceType(), AUDIO_DEVICE_TYPE_LOOPBACK);
    EXPECT_FALSE(dev->ReadAudioBuffer()) << "not started";
    ASSERT_EQ(dev->Start(), 1);
    // Starting a started device succeeds without opening a second client, which the count on the
    // next line proves.
    EXPECT_EQ(dev->Start(), 1);
    EXPECT_EQ(sys->e.loopbackOpened, 1);
    EXPECT_FALSE(dev->ReadAudioBuffer()) << "nothing waiting gives null, not an empty buffer";

    // The three packets run on without a gap: 480 plus 3 frames is 483, plus 2 is 485. The result
    // holds 24 + 16 + 8 = 48 bytes and carries the positions of the first packet.
    sys->e.packets = {Packet(3, 0xA1, 2, 480, 1000), Packet(2, 0xB2, 0, 483, 1100), Packet(1, 0xC3, 1, 485, 1200)};
    SmartPtr<CAudioBuffer> b = dev->ReadAudioBuffer();
    ASSERT_TRUE(b);
    std::vector<uint8_t> expect;
    expect.insert(expect.end(), 24, 0xA1);
    expect.insert(expect.end(), 16, 0xB2);
    expect.insert(expect.end(), 8, 0xC3);
    EXPECT_EQ(Bytes(b->get_Data()), expect);
    // Flag 2 is the silent bit and flag 1 marks a discontinuity. One audible packet is enough to
    // drop the silent bit of the first, and the 1 of the third packet is not merged in.
    EXPECT_EQ(b->get_Flags(), 0u) << "sound after a silent first packet: the buffer is not silent";
    EXPECT_EQ(b->get_DevicePosition(), 480u);
    EXPECT_EQ(b->get_QpcPosition(), 1000u);
    EXPECT_TRUE(Os::SameWaveFormat(b->get_Format(), sys->e.mix));
    EXPECT_TRUE(sys->e.packets.empty());
    EXPECT_FALSE(dev->ReadAudioBuffer());

    // Only silent packets: a silent buffer (with the first one's other flags).
    sys->e.packets = {Packet(2, 0, 3, 486, 1300), Packet(2, 0, 2, 488, 1400)};
    b = dev->ReadAudioBuffer();
    ASSERT_TRUE(b);
    EXPECT_EQ(b->get_Flags(), 3u);

    // More than the initial gathering capacity arrives in one chunk.
    for (int i = 0; i < 30; ++i) sys->e.packets.push_back(Packet(480, static_cast<uint8_t>(i), 0, i * 480, i));
    b = dev->ReadAudioBuffer();
    ASSERT_TRUE(b);
    EXPECT_EQ(b->get_Data()->get_Length(), 30u * 480 * 8);
    EXPECT_EQ(b->get_Data()->get_Data()[29 * 480 * 8], 29);
}

TEST(LoopbackAudioDevice, InvalidatedDeviceRestartsOnTheCurrentEndpoint) {
    SmartPtr<FakeSystem> sys = new FakeSystem();
    SmartPtr<CLoopbackAudioDevice> dev = new CLoopbackAudioDevice(sys);
    ASSERT_EQ(dev->Start(), 1);
    sys->e.packets = {Packet(1, 1, 0, 0, 0)};
    sys->e.failNext = Win32::AUDCLNT_E_DEVICE_INVALIDATED;
    // The endpoint changed: the new one mixes in mono at 44100.
    sys->e.mix = Os::MakeWaveFormat(Os::AudioSampleType::Float, 1, 44100, 32);
    // The read that meets the invalidated device restarts it but still answers null, though a
    // packet is waiting. Sound comes from the next read on, so a caller must not take this null
    // for a stopped device.
    EXPECT_FALSE(dev->ReadAudioBuffer());
    EXPECT_EQ(sys->e.loopbackOpened, 2);
    EXPECT_TRUE(dev->IsStarted());
    // Built by hand because Packet() would make 8 bytes a frame: in mono float32 these 8 bytes are
    // 2 frames.
    sys->e.packets = {{std::vector<uint8_t>(8, 5), 2, 0, 7, 8}};
    SmartPtr<CAudioBuffer> b = dev->ReadAudioBuffer();
    ASSERT_TRUE(b);
    EXPECT_EQ(b->get_Format().Format.nChannels, 1);
    EXPECT_EQ(b->get_Data()->get_Length(), 8u);

    // Another failure answers null without restarting.
    sys->e.failNext = Win32::E_FAIL;
    sys->e.packets = {Packet(1, 1, 0, 0, 0)};
    EXPECT_FALSE(dev->ReadAudioBuffer());
    EXPECT_EQ(sys->e.loopbackOpened, 2);

    EXPECT_EQ(dev->Stop(), 1);
    EXPECT_FALSE(dev->IsStarted());
    EXPECT_FALSE(dev->ReadAudioBuffer());
    sys->e.failStart = true;
    EXPECT_EQ(dev->Start(), 0);
    EXPECT_FALSE(dev->IsStarted());
}

// With no capture at all for a moment, a playback device goes back to
// playing far ahead, and a capture opened then is given nothing until it has
// played all that: the restart opens the new capture first.
TEST(LoopbackAudioDevice, RestartOpensTheNewCaptureBeforeClosingTheOld) {
    SmartPtr<FakeSystem> sys = new FakeSystem();
    SmartPtr<CLoopbackAudioDevice> dev = new CLoopbackAudioDevice(sys);
    ASSERT_EQ(dev->Start(), 1);
    EXPECT_EQ(dev->Restart(), 1);
    EXPECT_TRUE(dev->IsStarted());
    // The order of this log is the point of the test: "start 2" has to come before "stop 1", so
    // that some capture is open throughout.
    EXPECT_EQ(sys->e.captureLog, (std::vector<std::string>{"start 1", "start 2", "stop 1"}));
    sys->e.packets = {Packet(2, 9, 0, 0, 0)};
    SmartPtr<CAudioBuffer> b = dev->ReadAudioBuffer();
    ASSERT_TRUE(b);
    EXPECT_EQ(b->get_Data()->get_Length(), 16u);

    // The new one does not start: the old one stops all the same.
    sys->e.captureLog.clear();
    sys->e.failStart = true;
    EXPECT_EQ(dev->Restart(), 0);
    EXPECT_FALSE(dev->IsStarted());
    // The capture that failed to start gets no "stop 3", yet the old one is stopped, and the
    // device ends up not started rather than running on the old capture.
    EXPECT_EQ(sys->e.captureLog, (std::vector<std::string>{"start 3", "stop 2"}));
    EXPECT_FALSE(dev->ReadAudioBuffer());

    // Restarting a stopped device starts it.
    sys->e.captureLog.clear();
    sys->e.failStart = false;
    EXPECT_EQ(dev->Restart(), 1);
    EXPECT_TRUE(dev->IsStarted());
}

// ---- Output device over the fake -----------------------------------------------------------------

// Every buffer goes to the endpoint whole and without waiting, sound or
// silence, however much it holds already: the endpoint keeps its own level
// (a burst of sound held up on the way is never refused).
TEST(OutputAudioDevice, WriteAudioBufferTable) {
    struct Case {
        const char* name;
        bool start;
        Win32::WAVEFORMATEXTENSIBLE bufferFormat;
        size_t bytes;
        uint8_t fill;  // 0: silence
        uint32_t writable, padding;
        bool writeFails;
        int answer;
        // Bytes expected at the endpoint, always a prefix of the data: 6 bytes of 4-byte frames
        // leave 4, as the broken frame at the end is dropped.
        size_t written;
    };
    Win32::WAVEFORMATEXTENSIBLE zeroAlign = Pcm16Stereo();
    zeroAlign.Format.nBlockAlign = 0;
    Win32::WAVEFORMATEXTENSIBLE other = Os::MakeWaveFormat(Os::AudioSampleType::Pcm, 2, 48000, 16);
    const Case cases[] = {
        {"6 bytes of 4-byte frames: one frame", true, Pcm16Stereo(), 6, 7, 1000, 0, false, 1, 4},
        {"3 bytes: no whole frame, nothing written", true, Pcm16Stereo(), 3, 7, 1000, 0, false, 1, 0},
        {"block alignment 0", true, zeroAlign, 8, 7, 1000, 0, false, 0, 0},
        {"empty data", true, Pcm16Stereo(), 0, 7, 1000, 0, false, 0, 0},
        {"never started", false, Pcm16Stereo(), 8, 7, 1000, 0, false, 0, 0},
        {"another format than the device's", true, other, 8, 7, 1000, 0, false, 0, 0},
        {"more frames than the stream has room for now", true, Pcm16Stereo(), 40, 7, 9, 0, false, 1, 40},
        {"exactly the free frames", true, Pcm16Stereo(), 40, 7, 10, 0, false, 1, 40},
        {"silence, 200 ms queued", true, Pcm16Stereo(), 40, 0, 1000, 8820, false, 1, 40},
        {"the stream is gone", true, Pcm16Stereo(), 40, 7, 1000, 0, true, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SmartPtr<FakeSystem> sys = new FakeSystem();
        sys->e.writable = c.writable;
        // At 44100 Hz, 8820 queued frames are 200 ms; the buffer must still be written in full.
        sys->e.padding = c.padding;
        sys->e.writeFails = c.writeFails;
        SmartPtr<COutputAudioDevice> dev = new COutputAudioDevice(sys);
        if (c.start) {
            ASSERT_EQ(dev->Initialize(Pcm16Stereo()), 1);
        }
        std::vector<uint8_t> data(c.bytes, c.fill);
        // Any fill but 0 merely turns on a rising pattern 1, 2, 3, ..., which shows lost or
        // reordered bytes. With 0 the loop ends at once and the data stays silent.
        for (size_t i = 0; c.fill && i < data.size(); ++i) data[i] = static_cast<uint8_t>(i + 1);
        EXPECT_EQ(dev->WriteAudioBuffer(new CAudioBuffer(c.bufferFormat, 0, Array(data), 0, 0)), c.answer);
        EXPECT_EQ(sys->e.rendered, std::vector<uint8_t>(data.begin(), data.begin() + c.written));
    }
    // This device was never initialized, so the null argument has to be refused before the device
    // looks at its own state, which would give 0 instead.
    SmartPtr<COutputAudioDevice> dev = new COutputAudioDevice(new FakeSystem());
    EXPECT_EQ(ThrownMessage<Base::ArgumentNullException>([&] { dev->WriteAudioBuffer(nullptr); }),
              "Argument audioBuffer is NULL");
}

TEST(OutputAudioDevice, PeerFormatIsCheckedBeforeOpening) {
    // Starts from a good format and changes what the row names, so each row has its own reason to
    // be refused.
    auto bad = [](auto change) {
        Win32::WAVEFORMATEXTENSIBLE f = Pcm16Stereo();
        change(f);
        return f;
    };
    struct Case {
        const char* name;
        Win32::WAVEFORMATEXTENSIBLE format;
    };
    const Case cases[] = {
        {"no channels", bad([](auto& f) { f.Format.nChannels = 0; })},
        {"nine channels", bad([](auto& f) {
             // The derived fields are changed along with the channel count (9 channels of 2 bytes
             // are 18 bytes a frame), so the format agrees with itself and the number of channels
             // is the sole reason to refuse it.
             f.Format.nChannels = 9;
             f.Format.nBlockAlign = 18;
             f.Format.nAvgBytesPerSec = 44100 * 18;
         })},
        {"rate too low", bad([](auto& f) { f.Format.nSamplesPerSec = 7999; })},
        {"rate too high", Os::MakeWaveFormat(Os::AudioSampleType::Pcm, 2, 384001, 16)},
        {"12 bits", bad([](auto& f) { f.Format.wBitsPerSample = 12; })},
        {"block alignment wrong", bad([](auto& f) { f.Format.nBlockAlign = 3; })},
        {"byte rate wrong", bad([](auto& f) { f.Format.nAvgBytesPerSec += 1; })},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SmartPtr<FakeSystem> sys = new FakeSystem();
        SmartPtr<COutputAudioDevice> dev = new COutputAudioDevice(sys);
        EXPECT_EQ(dev->Initialize(c.format), 0);
        // Not even a render client is made for a bad format: the check comes before anything is
        // opened.
        EXPECT_EQ(sys->e.renderOpened, 0);
        EXPECT_FALSE(dev->IsStarted());
    }
    // A good one opens in that very format; Start plays in the mix format.
    SmartPtr<FakeSystem> sys = new FakeSystem();
    SmartPtr<COutputAudioDevice> dev = new COutputAudioDevice(sys);
    EXPECT_EQ(dev->GetDeviceType(), AUDIO_DEVICE_TYPE_OUTPUT);
    ASSERT_EQ(dev->Initialize(Pcm16Stereo()), 1);
    EXPECT_TRUE(Os::SameWaveFormat(*sys->e.renderFormat, Pcm16Stereo()));
    // Answers 1 but does not take the new format, so success here does not mean that the device
    // plays in the format just passed.
    EXPECT_EQ(dev->Initialize(Os::MakeWaveFormat(Os::AudioSampleType::Pcm, 1, 8000, 8)), 1) << "already started";
    EXPECT_EQ(sys->e.renderOpened, 1);
    // A restart does not return to the format given to Initialize but opens in the mix format.
    // Buffers in the earlier format would then no longer match the device.
    EXPECT_EQ(dev->Restart(), 1);
    EXPECT_TRUE(Os::SameWaveFormat(*sys->e.renderFormat, sys->e.mix));
}

// ---- Notifications -------------------------------------------------------------------------------------

TEST(AudioNotificationClient, OnlyTheConsoleRoleCounts) {
    // Held as a raw pointer so that the reference count can be followed by hand: it starts at 1
    // and belongs to this test.
    CAudioNotificationClient* client = new CAudioNotificationClient();
    struct Case {
        Win32::EDataFlow flow;
        Win32::ERole role;
        bool render, capture;
    };
    const Case cases[] = {
        {Win32::eRender, Win32::eConsole, true, false},      {Win32::eRender, Win32::eMultimedia, false, false},
        {Win32::eRender, Win32::eCommunications, false, false}, {Win32::eCapture, Win32::eConsole, false, true},
        {Win32::eAll, Win32::eConsole, false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(client->OnDefaultDeviceChanged(c.flow, c.role, u"dev"), Win32::S_OK);
        // Taking a change also clears it, so one client can serve all rows without a change
        // leaking into the next.
        EXPECT_EQ(client->TakeRenderChanged(), c.render);
        EXPECT_EQ(client->TakeCaptureChanged(), c.capture);
    }
    void* object = nullptr;
    EXPECT_EQ(client->QueryInterface(CAudioNotificationClient::IID_IMMNotificationClient, &object), Win32::S_OK);
    EXPECT_EQ(object, client);
    EXPECT_EQ(client->QueryInterface(CAudioNotificationClient::IID_IUnknown, &object), Win32::S_OK);
    Win32::GUID other = CAudioNotificationClient::IID_IUnknown;
    other.Data1 = 1;
    // An unknown interface must null the output, which still holds the pointer from the call
    // before, and must not add a reference.
    EXPECT_EQ(client->QueryInterface(other, &object), Win32::E_NOINTERFACE);
    EXPECT_EQ(object, nullptr);
    // One reference from construction and one from each of the two successful queries make 3, so
    // the releases answer 2, 1 and 0. The client must not be touched after the last.
    EXPECT_EQ(client->Release(), 2u);
    EXPECT_EQ(client->Release(), 1u);
    EXPECT_EQ(client->Release(), 0u);  // deleted (the sanitizer build checks for a leak)
}

TEST(AudioOutputDeviceChangeDetector, RenderChangeOfTheConsoleRoleOnce) {
    SmartPtr<FakeSystem> sys = new FakeSystem();
    SmartPtr<CAudioOutputDeviceChangeDetector> det = new CAudioOutputDeviceChangeDetector(sys);
    EXPECT_EQ(det->Stop(), 1) << "Stop without Start";
    EXPECT_FALSE(det->HasDefaultOutputDeviceChanged());
    ASSERT_EQ(det->Start(), 1);
    EXPECT_EQ(det->Start(), 1);
    EXPECT_EQ(sys->e.registrations, 1);
    ASSERT_TRUE(sys->e.registered);
    // Neither another role of the render flow nor the console role of the capture flow may count
    // as a change of the output device.
    sys->e.registered->OnDefaultDeviceChanged(Win32::eRender, Win32::eMultimedia, u"x");
    sys->e.registered->OnDefaultDeviceChanged(Win32::eCapture, Win32::eConsole, u"x");
    EXPECT_FALSE(det->HasDefaultOutputDeviceChanged());
    sys->e.registered->OnDefaultDeviceChanged(Win32::eRender, Win32::eConsole, u"x");
    EXPECT_TRUE(det->HasDefaultOutputDeviceChanged());
    // Asking consumes the change: one notification gives true once, and a caller that drops the
    // answer loses it.
    EXPECT_FALSE(det->HasDefaultOutputDeviceChanged());
    EXPECT_EQ(det->Stop(), 1);
    EXPECT_FALSE(sys->e.registered);
    EXPECT_FALSE(det->HasDefaultOutputDeviceChanged());

    sys->e.noNotifications = true;
    EXPECT_EQ(det->Start(), 0);
}

// ---- With a PulseAudio daemon ----------------------------------------------------------------------------

// A private daemon in its own runtime folder with a null sink as the default.
class PulseAudioDevices : public hvtest::PulseTest {
protected:
    void SetUp() override {
        // The base set-up has to run first, since the check and the connection below depend on it.
        // If it is not ready, m_system stays null.
        hvtest::PulseTest::SetUp();
        if (!Ready()) return;
        m_system = CreatePulseAudioSystem(ConnectOptions());
    }

    SmartPtr<IAudioSystem> m_system;
};

TEST_F(PulseAudioDevices, ToneIntoTheSinkIsCapturedByTheLoopbackDevice) {
    // The capture is started before the output plays anything, so the tone cannot be over before
    // the capture begins.
    SmartPtr<CLoopbackAudioDevice> loopback = new CLoopbackAudioDevice(m_system);
    ASSERT_EQ(loopback->Start(), 1);
    // The mix format of the null sink (48000 Hz, 2 channels) as float32.
    Win32::WAVEFORMATEXTENSIBLE mix = loopback->GetFormat();
    EXPECT_EQ(mix.Format.wFormatTag, Win32::WAVE_FORMAT_EXTENSIBLE);
    EXPECT_TRUE(Os::SameGuid(mix.SubFormat, Win32::KSDATAFORMAT_SUBTYPE_IEEE_FLOAT));
    EXPECT_EQ(mix.Format.nChannels, 2);
    EXPECT_EQ(mix.Format.nSamplesPerSec, 48000u);
    EXPECT_EQ(mix.Format.wBitsPerSample, 32);
    EXPECT_EQ(mix.Format.nBlockAlign, 8);

    // The peer's format: 16-bit stereo at 48000, a 440 Hz tone.
    Win32::WAVEFORMATEXTENSIBLE pcm = Os::MakeWaveFormat(Os::AudioSampleType::Pcm, 2, 48000, 16);
    SmartPtr<COutputAudioDevice> output = new COutputAudioDevice(m_system);
    ASSERT_EQ(output->Initialize(pcm), 1);
    const uint32_t chunkFrames = 4800;  // 100 ms
    // Runs on across chunks, so the sine keeps its phase; starting each chunk at 0 could put a
    // jump at every border and spoil the tone check. It also counts the chunk still pending, which
    // due() relies on.
    uint64_t toneFrame = 0;
    auto nextChunk = [&] {
        std::vector<uint8_t> bytes(chunkFrames * 4);
        for (uint32_t i = 0; i < chunkFrames; ++i, ++toneFrame) {
            int16_t v = static_cast<int16_t>(std::lround(16000 * std::sin(2 * M_PI * 440 * toneFrame / 48000.0)));
            for (int c = 0; c < 2; ++c) std::memcpy(&bytes[i * 4 + c * 2], &v, 2);
        }
        return bytes;
    };

    std::vector<float> left;
    Win32::WAVEFORMATEXTENSIBLE reported{};
    bool skippedFirst = false;
    std::vector<uint8_t> pending = nextChunk();
    const auto start = std::chrono::steady_clock::now();
    const auto bound = start + std::chrono::seconds(20);
    // Played at the tone's pace, at most a chunk ahead of the clock, as a
    // player does (the device takes whatever it is given).
    auto due = [&] {
        return toneFrame <= static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                      std::chrono::steady_clock::now() - start)
                                                      .count()) *
                                48 +
                            chunkFrames;
    };
    // Half a second of the left channel at 48000 Hz is enough for the checks; the deadline ends
    // the loop if no sound arrives.
    while (left.size() < 24000 && std::chrono::steady_clock::now() < bound) {
        // A new chunk is made only once the device has accepted the last one, so a refused chunk
        // is offered again and the tone keeps its continuity.
        if (due() && output->WriteAudioBuffer(new CAudioBuffer(pcm, 0, Array(pending), 0, 0)) == 1)
            pending = nextChunk();
        SmartPtr<CAudioBuffer> b = loopback->ReadAudioBuffer();
        if (!b) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            continue;
        }
        reported = b->get_Format();
        if (b->get_Flags() & Win32::AUDCLNT_BUFFERFLAGS_SILENT) continue;
        if (!skippedFirst) {  // it may begin part-way into the tone
            skippedFirst = true;
            continue;
        }
        const uint8_t* d = b->get_Data()->get_Data();
        // A frame is two floats, 8 bytes, and the first 4 are the left sample. The bound i + 8
        // leaves out an incomplete frame at the end, and memcpy reads the float without needing
        // alignment.
        for (uint64_t i = 0; i + 8 <= b->get_Data()->get_Length(); i += 8) {
            float f;
            std::memcpy(&f, d + i, 4);
            left.push_back(f);
        }
    }
    ASSERT_GE(left.size(), 24000u) << "no audible capture arrived; daemon log:\n" << m_server.Log();
    EXPECT_TRUE(Os::SameWaveFormat(reported, mix));
    EXPECT_GT(hvtest::Rms(left), 0.2);  // 16000 / 32768 / sqrt(2) = 0.35
    EXPECT_TRUE(hvtest::CarriesTone(left, 48000, 440.0, 20.0, 8));

    EXPECT_EQ(loopback->Stop(), 1);
    EXPECT_EQ(output->Stop(), 1);
}

TEST_F(PulseAudioDevices, DefaultSinkChangeIsDetected) {
    SmartPtr<CAudioOutputDeviceChangeDetector> detector = new CAudioOutputDeviceChangeDetector(m_system);
    ASSERT_EQ(detector->Start(), 1);
    EXPECT_FALSE(detector->HasDefaultOutputDeviceChanged());
    // The second sink has to exist before it can be named as the default, and the detector is
    // already started, so the change falls within its watch.
    ASSERT_GE(m_server.LoadNullSink("hvtest_second"), 0);
    ASSERT_TRUE(m_server.SetDefaultSink("hvtest_second"));
    bool changed = false;
    const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    // The daemon reports the change in its own time, so the detector is asked repeatedly. The loop
    // stops at the first true because that answer is given only once.
    while (!changed && std::chrono::steady_clock::now() < bound) {
        changed = detector->HasDefaultOutputDeviceChanged();
        if (!changed) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(changed);
    EXPECT_FALSE(detector->HasDefaultOutputDeviceChanged());
    EXPECT_EQ(detector->Stop(), 1);
}
