// The audio client and its receive loop against a scripted far side over two
// channel engines on a socket pair, playing on a fake audio system. The loop's
// waits go through a recorder that answers at once, so the pacing is checked
// by the waits asked for, not by the clock.
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Base/tests/LogCapture.h"
#include "OsLayer/Audio/AudioFormat.h"
#include "OsLayer/Sync/Wait.h"
#include "RemoteDisplay/Viewer/AudioClient.h"
#include "ViewerTestSupport.h"

using namespace RemoteDisplay;
using namespace viewertest;

namespace {

const std::u16string kControl = u"ControlAudioSession";
const std::u16string kRate = u"GetLoopbackSampleRate";
const std::u16string kRead = u"ReadAudioBuffer";

// ---- A fake output side ----------------------------------------------------------------------

struct FakeOutput {
    std::mutex m;
    int renderOpened = 0;
    std::vector<Win32::WAVEFORMATEXTENSIBLE> openedFormats;
    size_t renderedBytes = 0;
    CAudioNotificationClient* registered = nullptr;
};

class FakeRender : public IAudioRenderClient {
public:
    explicit FakeRender(FakeOutput& o) : m_o(o) {}
    Win32::HRESULT Open(const Win32::WAVEFORMATEXTENSIBLE& f, Win32::REFERENCE_TIME) override {
        std::lock_guard<std::mutex> l(m_o.m);
        m_o.openedFormats.push_back(f);
        m_blockAlign = f.Format.nBlockAlign;
        return Win32::S_OK;
    }
    Win32::HRESULT Stop() override { return Win32::S_OK; }
    Win32::HRESULT GetWritableFrames(uint32_t* frames) override {
        *frames = 1u << 20;
        return Win32::S_OK;
    }
    Win32::HRESULT Write(const uint8_t*, uint32_t frames, uint32_t* written) override {
        std::lock_guard<std::mutex> l(m_o.m);
        m_o.renderedBytes += static_cast<size_t>(frames) * m_blockAlign;
        *written = frames;
        return Win32::S_OK;
    }

private:
    FakeOutput& m_o;
    uint32_t m_blockAlign = 0;
};

class FakeNotifications : public IAudioNotificationSource {
public:
    explicit FakeNotifications(FakeOutput& o) : m_o(o) {}
    Win32::HRESULT Register(CAudioNotificationClient* c) override {
        c->AddRef();
        std::lock_guard<std::mutex> l(m_o.m);
        m_o.registered = c;
        return Win32::S_OK;
    }
    Win32::HRESULT Unregister(CAudioNotificationClient* c) override {
        {
            std::lock_guard<std::mutex> l(m_o.m);
            m_o.registered = nullptr;
        }
        c->Release();
        return Win32::S_OK;
    }

private:
    FakeOutput& m_o;
};

class FakeSystem : public virtual IAudioSystem {
public:
    FakeOutput out;
    std::unique_ptr<IAudioCaptureClient> CreateLoopbackClient() override { return nullptr; }
    std::unique_ptr<IAudioRenderClient> CreateRenderClient() override {
        std::lock_guard<std::mutex> l(out.m);
        out.renderOpened++;
        return std::make_unique<FakeRender>(out);
    }
    std::unique_ptr<IAudioNotificationSource> CreateNotificationSource() override {
        return std::make_unique<FakeNotifications>(out);
    }
    Win32::HRESULT GetMixFormat(Win32::WAVEFORMATEXTENSIBLE* f) override {
        *f = Os::MakeWaveFormat(Os::AudioSampleType::Float, 2, 48000, 32);
        return Win32::S_OK;
    }
};

// ---- Wire forms ----------------------------------------------------------------------------

Win32::WAVEFORMATEXTENSIBLE FormatA() { return Os::MakeWaveFormat(Os::AudioSampleType::Float, 2, 48000, 32); }
Win32::WAVEFORMATEXTENSIBLE FormatB() { return Os::MakeWaveFormat(Os::AudioSampleType::Float, 2, 44100, 32); }

Bytes RateReply(const Win32::WAVEFORMATEXTENSIBLE& f) {
    SmartPtr<Base::MemoryStream> s = new Base::MemoryStream();
    Base::WritePrimitive(s.Get(), static_cast<int32_t>(1));
    CAudioBuffer::WriteFormat(s.Get(), f);
    return BytesOf(s->ToArray().Get());
}

Bytes BufferReply(const Win32::WAVEFORMATEXTENSIBLE& f, uint32_t flags, size_t frames = 64) {
    SmartPtr<Base::ByteArray> data = new Base::ByteArray(frames * f.Format.nBlockAlign);
    std::memset(data->get_Data(), flags ? 0 : 0x3C, data->get_Length());
    SmartPtr<CAudioBuffer> b = new CAudioBuffer(f, flags, data, 0, 0);
    return PresentReply(b.Get());
}

Bytes ResultReply(int32_t r) {
    SmartPtr<Base::MemoryStream> s = new Base::MemoryStream();
    Base::WritePrimitive(s.Get(), r);
    return BytesOf(s->ToArray().Get());
}

uint32_t OperationOf(const Bytes& body) { return body.size() >= 8 ? body[4] | (body[5] << 8) : 0; }

// ---- The fixture -----------------------------------------------------------------------------

class AudioClientTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_peer.Serve(kControl, [this](const Bytes& body) {
            Note("C" + std::to_string(OperationOf(body)));
            return ResultReply(1);
        });
        m_peer.Serve(kRate, [](const Bytes&) { return RateReply(FormatA()); });
        m_peer.Serve(kRead, [this](const Bytes&) {
            Note("R");
            return AbsentReply();
        });
        ASSERT_TRUE(m_link.StartAndConnect());
        m_system = new FakeSystem();
        m_client = new CAudioClient(m_link.client.Get(), m_system.Get());
        m_client->SetWaitFunction([this](Os::Waitable* ev, Win32::DWORD ms) { return OnWait(ev, ms); });
    }
    void TearDown() override {
        if (m_client) m_client->StopReceiving();
        m_client = nullptr;
    }

    void Note(const std::string& e) {
        std::lock_guard<std::mutex> l(m_m);
        m_events.push_back(e);
        if (e == "R") ++m_reads;
    }
    std::vector<std::string> Events() {
        std::lock_guard<std::mutex> l(m_m);
        return m_events;
    }
    int Reads() {
        std::lock_guard<std::mutex> l(m_m);
        return m_reads;
    }
    int CountOf(const std::string& e) {
        int n = 0;
        for (auto& x : Events())
            if (x == e) ++n;
        return n;
    }

    // Records the wait; the loop is cancelled once `m_stopAfterReads` reads
    // were made or when `m_cancelOnWait` is the wait asked for.
    Win32::DWORD OnWait(Os::Waitable* ev, Win32::DWORD ms) {
        Note("W" + std::to_string(ms));
        if (m_onWait) m_onWait(ms);
        if ((m_stopAfterReads > 0 && Reads() >= m_stopAfterReads) || ms == m_cancelOnWait)
            m_client->GetReceiveTask()->Cancel();
        return Os::WaitForSingle(ev, 0);
    }

    // Starts, waits for the loop to end by itself (cancelled from OnWait).
    void RunUntilCancelled(SmartPtr<CAudioUpdateCallback> callback = nullptr) {
        ASSERT_EQ(m_client->StartReceiving(callback), 1);
        int result = 0;
        m_client->GetReceiveTask()->Wait(&result);
        EXPECT_EQ(result, 1);
    }

    basetest::LogCapture m_log;
    hvtest::LinkedChannels m_link;
    ScriptedPeer m_peer{m_link.server.Get()};
    SmartPtr<FakeSystem> m_system;
    SmartPtr<CAudioClient> m_client;
    std::mutex m_m;
    std::vector<std::string> m_events;
    int m_reads = 0;
    int m_stopAfterReads = 0;
    Win32::DWORD m_cancelOnWait = 0xFFFFFFFFu;
    std::function<void(Win32::DWORD)> m_onWait;
};

TEST_F(AudioClientTest, IdleReadsSlowDownThenAskForARestart) {
    m_stopAfterReads = 400;
    RunUntilCancelled();
    // After each empty read k of a run: no wait up to 100, 10 ms up to 250,
    // at 251 a restart request and the count starts again.
    const std::vector<std::string> events = Events();
    int k = 0, reads = 0, restarts = 0;
    for (size_t i = 0; i < events.size(); ++i) {
        if (events[i] != "R") continue;
        ++reads;
        ++k;
        ASSERT_LT(i + 1, events.size());
        if (k == 251) {
            EXPECT_EQ(events[i + 1], "C3") << "read " << reads;
            ASSERT_LT(i + 2, events.size());
            EXPECT_EQ(events[i + 2], "W0") << "read " << reads;
            ++restarts;
            k = 0;
            continue;
        }
        EXPECT_EQ(events[i + 1], k > 100 ? "W10" : "W0") << "read " << reads;
    }
    EXPECT_EQ(reads, 400);
    EXPECT_EQ(restarts, 1);
    EXPECT_EQ(CountOf("C3"), 1);
    EXPECT_EQ(CountOf("C2"), 1);
    EXPECT_EQ(events.back(), "C2");
    EXPECT_EQ(m_system->out.renderOpened, 1);  // opened in format A, nothing to play
}

TEST_F(AudioClientTest, NewFormatReopensTheOutput) {
    m_peer.ScriptBytes(kRead, BufferReply(FormatA(), 0));
    m_peer.ScriptBytes(kRead, BufferReply(FormatB(), 0));
    m_peer.ScriptBytes(kRead, BufferReply(FormatB(), 0));
    m_peer.ScriptBytes(kRate, RateReply(FormatA()));
    m_peer.ScriptBytes(kRate, RateReply(FormatB()));
    m_stopAfterReads = 4;
    RunUntilCancelled();
    EXPECT_NE(m_log.Contents().find("CReceiveAudioTask - Wave output format changed"), std::string::npos);
    ASSERT_EQ(m_system->out.openedFormats.size(), 2u);
    EXPECT_EQ(m_system->out.openedFormats[1].Format.nSamplesPerSec, 44100u);
    EXPECT_EQ(m_system->out.renderedBytes, 2u * 64 * 8);  // the A buffer, then the second B buffer
    EXPECT_EQ(CountOf("W400"), 1);
    EXPECT_EQ(CountOf("C3"), 1);
    EXPECT_EQ(CountOf("C2"), 1);
}

TEST_F(AudioClientTest, DefaultDeviceChangePausesAndReopens) {
    m_peer.Serve(kRead, [this](const Bytes&) {
        Note("R");
        return BufferReply(FormatA(), 0);
    });
    bool told = false;
    m_onWait = [&](Win32::DWORD) {
        if (told) return;
        told = true;
        std::lock_guard<std::mutex> l(m_system->out.m);
        ASSERT_NE(m_system->out.registered, nullptr);
        m_system->out.registered->OnDefaultDeviceChanged(Win32::eRender, Win32::eConsole, u"other");
    };
    m_stopAfterReads = 4;
    RunUntilCancelled();
    EXPECT_NE(m_log.Contents().find("CReceiveAudioTask - Default output audio device changed"), std::string::npos);
    EXPECT_EQ(m_system->out.renderOpened, 2);
    EXPECT_EQ(CountOf("W400"), 1);
    EXPECT_EQ(CountOf("C3"), 1);
    EXPECT_EQ(CountOf("C2"), 1);
}

TEST_F(AudioClientTest, CancelDuringTheReopenWaitReopensNothing) {
    m_peer.ScriptBytes(kRead, BufferReply(FormatB(), 0));
    m_cancelOnWait = 400;
    RunUntilCancelled();
    EXPECT_EQ(m_system->out.renderOpened, 1);
    EXPECT_EQ(m_peer.Count(kRate), 1);
    EXPECT_EQ(CountOf("C3"), 0);
    EXPECT_EQ(CountOf("C2"), 1);
}

TEST_F(AudioClientTest, FailedReopeningEndsPlayback) {
    m_peer.ScriptBytes(kRead, BufferReply(FormatB(), 0));
    m_peer.ScriptBytes(kRate, RateReply(FormatA()));
    m_peer.ScriptBytes(kRate, Bytes{});  // the call fails
    ASSERT_EQ(m_client->StartReceiving(nullptr), 1);
    int result = 0;
    m_client->GetReceiveTask()->Wait(&result);  // ends by itself
    EXPECT_EQ(result, 1);
    EXPECT_NE(m_log.Contents().find("CReceiveAudioTask - Failed to initialize output device"), std::string::npos);
    EXPECT_EQ(CountOf("C2"), 1);
}

// A callback that keeps what it gets.
class CKeepingCallback : public CAudioUpdateCallback {
public:
    void OnAudioBuffer(SmartPtr<CAudioBuffer> b) override {
        std::lock_guard<std::mutex> l(m);
        flags.push_back(b->get_Flags());
    }
    std::mutex m;
    std::vector<uint32_t> flags;
};

TEST_F(AudioClientTest, CallbackGetsSilentBuffersTooAndNothingPlays) {
    m_peer.ScriptBytes(kRead, BufferReply(FormatA(), 2));
    m_peer.ScriptBytes(kRead, BufferReply(FormatA(), 0));
    m_peer.ScriptBytes(kRead, BufferReply(FormatB(), 2));
    m_stopAfterReads = 5;
    SmartPtr<CKeepingCallback> cb = new CKeepingCallback();
    RunUntilCancelled(cb);
    EXPECT_EQ(cb->flags, (std::vector<uint32_t>{2, 0, 2}));
    EXPECT_EQ(m_system->out.renderOpened, 0);
    EXPECT_EQ(m_peer.Count(kRate), 0);
    EXPECT_EQ(CountOf("C2"), 1);
}

TEST_F(AudioClientTest, SecondStartRunsNoSecondThread) {
    // The loop runs with real waits until stopped.
    m_client->SetWaitFunction(nullptr);
    ASSERT_EQ(m_client->StartReceiving(nullptr), 1);
    ASSERT_TRUE(m_peer.WaitForCount(kRead, 3));
    EXPECT_EQ(m_client->StartReceiving(nullptr), 1);
    EXPECT_EQ(m_client->StopReceiving(), 1);
    EXPECT_EQ(m_client->GetReceiveTask()->IsRunning(), 0);
    EXPECT_EQ(m_peer.Count(kRate), 1);
    EXPECT_EQ(CountOf("C2"), 1);
    // Started again: a new run, and again one closing request.
    ASSERT_EQ(m_client->StartReceiving(nullptr), 1);
    ASSERT_TRUE(m_peer.WaitForCount(kRate, 2));
    m_client = nullptr;  // destruction stops it
    EXPECT_EQ(CountOf("C2"), 2);
}

TEST_F(AudioClientTest, ShortRepliesCountAsFailedCalls) {
    m_peer.ScriptBytes(kControl, Bytes{1, 0});
    EXPECT_EQ(m_client->ControlAudioSession(AUDIO_SESSION_OPERATION_START), 0);
    m_peer.ScriptBytes(kRate, Bytes{1, 0, 0, 0, 0xFE, 0xFF, 2, 0});
    Win32::WAVEFORMATEXTENSIBLE f;
    std::memset(&f, 0x5A, sizeof(f));
    EXPECT_EQ(m_client->GetLoopbackSampleRate(&f), 0);
    EXPECT_EQ(reinterpret_cast<uint8_t*>(&f)[0], 0x5A);
    m_peer.ScriptBytes(kRead, Bytes{1, 0, 0, 0, 1, 2, 3});
    EXPECT_FALSE(m_client->ReadAudioBuffer());
    // Whole replies.
    EXPECT_EQ(m_client->ControlAudioSession(AUDIO_SESSION_OPERATION_STOP), 1);
    EXPECT_EQ(m_client->GetLoopbackSampleRate(&f), 1);
    EXPECT_EQ(f.Format.nSamplesPerSec, 48000u);
    m_peer.ScriptBytes(kRead, BufferReply(FormatA(), 0, 10));
    SmartPtr<CAudioBuffer> b = m_client->ReadAudioBuffer();
    ASSERT_TRUE(b);
    EXPECT_EQ(b->get_Data()->get_Length(), 80u);
    // Request bodies: device type 1, and the operation.
    auto requests = m_peer.Requests();
    ASSERT_GE(requests.size(), 4u);
    EXPECT_EQ(requests[0].body, (Bytes{1, 0, 0, 0, 1, 0, 0, 0}));
    EXPECT_TRUE(requests[1].body.empty());
    EXPECT_EQ(requests[2].body, (Bytes{1, 0, 0, 0}));
    // A loop fed short replies goes on reading.
    for (int i = 0; i < 5; ++i) m_peer.ScriptBytes(kRead, Bytes{1, 0});
    m_stopAfterReads = 8;
    RunUntilCancelled();
    EXPECT_GE(Reads(), 8);
}

TEST(AudioClient, NullChannelIsRefused) {
    EXPECT_EQ(disptest::ThrownMessage<Base::ArgumentNullException>([&] { SmartPtr<CAudioClient> x = new CAudioClient(nullptr); }),
              "Argument channel is NULL");
}

}  // namespace
