/*
 * Captures and plays sound through IAudioSystem, whose PulseAudio form wraps the Os audio classes
 * and reuses one connection while it lives. For capture, Start opens a client and records its
 * format, then each ReadAudioBuffer drains the waiting packets into one CAudioBuffer. For
 * playback, Start or Initialize opens a client, and WriteAudioBuffer hands it buffers of exactly
 * that format. Apart from them, the change detector registers a notification client whose atomic
 * flag is set by the watcher's callback and cleared by the next poll. Each device's operations
 * share its client, format and started flag under m_lock.
 */
#include "RemoteDisplay/Model/AudioDevice.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "Base/Exception.h"
#include "Base/MemoryStream.h"
#include "OsLayer/Audio/AudioDefaultDeviceWatcher.h"
#include "OsLayer/Audio/AudioFormat.h"
#include "OsLayer/Audio/AudioLoopbackCapture.h"
#include "OsLayer/Audio/AudioOutput.h"

namespace RemoteDisplay {

using Base::ByteArray;
using Base::ScopeLock;
using Base::SmartPtr;
using Win32::HRESULT;

namespace {

// REFERENCE_TIME counts in units of 100 ns: 10000000 x 100 ns = 1 s.
constexpr Win32::REFERENCE_TIME kBufferDuration = 10000000;  // 1 second
// In bytes. At 8 bytes a frame (stereo float32) this is 12800 frames, about 267 ms at 48000 Hz.
constexpr uint64_t kGatherCapacity = 102400;

// Failure codes are the negative ones; a positive code such as S_FALSE counts as success here.
bool Failed(HRESULT hr) { return hr < 0; }

Win32::WAVEFORMATEXTENSIBLE ZeroFormat() {
    Win32::WAVEFORMATEXTENSIBLE f;
    std::memset(&f, 0, sizeof(f));
    return f;
}

// ---- PulseAudio endpoint layer ---------------------------------------------------------

class PulseLoopbackClient : public IAudioCaptureClient {
public:
    explicit PulseLoopbackClient(std::shared_ptr<Os::AudioConnection> c) : m_capture(std::move(c)) {}
    HRESULT Start(Win32::REFERENCE_TIME duration) override { return m_capture.Start(duration); }
    HRESULT Stop() override { return m_capture.Stop(); }
    Win32::WAVEFORMATEXTENSIBLE GetFormat() override { return m_capture.Format(); }
    HRESULT GetNextPacketSize(uint32_t* frames) override { return m_capture.GetNextPacketSize(frames); }
    HRESULT GetBuffer(const uint8_t** data, uint32_t* frames, Win32::DWORD* flags, uint64_t* devicePosition,
                      uint64_t* qpcPosition) override {
        return m_capture.GetBuffer(data, frames, flags, devicePosition, qpcPosition);
    }
    HRESULT ReleaseBuffer(uint32_t frames) override { return m_capture.ReleaseBuffer(frames); }

private:
    Os::AudioLoopbackCapture m_capture;
};

class PulseRenderClient : public IAudioRenderClient {
public:
    explicit PulseRenderClient(std::shared_ptr<Os::AudioConnection> c) : m_output(std::move(c)) {}
    // Paced by the device (Os::AudioOutput): the sound waits in a jitter
    // buffer and is handed to the server as the device plays, so uneven
    // arrivals play evenly and a burst never overfills the stream.
    HRESULT Open(const Win32::WAVEFORMATEXTENSIBLE& format, Win32::REFERENCE_TIME) override {
        return m_output.OpenPaced(format);
    }
    HRESULT Stop() override { return m_output.Stop(); }
    HRESULT GetWritableFrames(uint32_t* frames) override { return m_output.GetWritableFrames(frames); }
    HRESULT Write(const uint8_t* data, uint32_t frames, uint32_t* written) override {
        // A wait of 0 ms, because COutputAudioDevice makes this call while it holds its lock.
        return m_output.Write(data, frames, std::chrono::milliseconds(0), written);
    }
    HRESULT GetCurrentPadding(uint32_t* frames) override { return m_output.GetCurrentPadding(frames); }
    HRESULT GetLatency(uint64_t* microseconds) override { return m_output.GetLatency(microseconds); }

private:
    Os::AudioOutput m_output;
};

// Links the watcher to one notification client at a time. The callback captures the client as a
// raw pointer, so this object holds a reference from before the watcher starts until after it has
// stopped.
class PulseNotificationSource : public IAudioNotificationSource {
public:
    explicit PulseNotificationSource(std::shared_ptr<Os::AudioConnection> c) : m_watcher(std::move(c)) {}
    ~PulseNotificationSource() override {
        // The watcher stops before the reference is given up; the other way round, a late callback
        // could reach a deleted client.
        m_watcher.Stop();
        if (m_client) m_client->Release();
    }
    HRESULT Register(CAudioNotificationClient* client) override {
        // A second Register is refused until the first client is unregistered, since m_client can
        // track only one reference.
        if (!client || m_client) return Win32::E_UNEXPECTED;
        // Taken before the watcher starts, because a callback may come before Start has returned.
        client->AddRef();
        // PulseAudio has one default per direction: it is the console default.
        HRESULT hr = m_watcher.Start([client](Win32::EDataFlow flow, const std::string& device) {
            std::u16string id(device.begin(), device.end());
            client->OnDefaultDeviceChanged(flow, Win32::eConsole, id.c_str());
        });
        if (Failed(hr)) {
            client->Release();
            return hr;
        }
        // Set only once the watcher runs, so a failed Register leaves the source free for another
        // try.
        m_client = client;
        return Win32::S_OK;
    }
    HRESULT Unregister(CAudioNotificationClient* client) override {
        if (!client || client != m_client) return Win32::E_UNEXPECTED;
        m_watcher.Stop();  // no callback runs after this
        m_client = nullptr;
        client->Release();
        return Win32::S_OK;
    }

private:
    Os::AudioDefaultDeviceWatcher m_watcher;
    CAudioNotificationClient* m_client = nullptr;
};

class CPulseAudioSystem : public virtual IAudioSystem {
public:
    explicit CPulseAudioSystem(Os::AudioConnectOptions options) : m_options(std::move(options)) {}

    std::unique_ptr<IAudioCaptureClient> CreateLoopbackClient() override {
        auto c = Connection();
        if (!c) return nullptr;
        return std::make_unique<PulseLoopbackClient>(c);
    }
    std::unique_ptr<IAudioRenderClient> CreateRenderClient() override {
        auto c = Connection();
        if (!c) return nullptr;
        return std::make_unique<PulseRenderClient>(c);
    }
    std::unique_ptr<IAudioNotificationSource> CreateNotificationSource() override {
        auto c = Connection();
        if (!c) return nullptr;
        return std::make_unique<PulseNotificationSource>(c);
    }
    HRESULT GetMixFormat(Win32::WAVEFORMATEXTENSIBLE* format) override {
        if (!format) return Win32::E_POINTER;
        auto c = Connection();
        if (!c) return Win32::AUDCLNT_E_SERVICE_NOT_RUNNING;
        Os::AudioDeviceDescription d;
        HRESULT hr = c->DescribeDefaultSink(&d);
        // The caller's format is written only after success, so a failure leaves it as it was.
        if (Failed(hr)) return hr;
        *format = d.format;
        return Win32::S_OK;
    }

private:
    // Answers the live connection or makes a new one. A failed attempt stores nothing, so the next
    // call tries again. The mutex stays held during Connect: callers that arrive together wait and
    // then share one connection instead of opening several.
    std::shared_ptr<Os::AudioConnection> Connection() {
        std::lock_guard<std::mutex> guard(m_mutex);
        if (m_connection && m_connection->IsConnected()) return m_connection;
        m_connection.reset();
        std::shared_ptr<Os::AudioConnection> c;
        if (Failed(Os::AudioConnection::Connect(m_options, &c))) return nullptr;
        m_connection = c;
        return c;
    }

    Os::AudioConnectOptions m_options;
    std::mutex m_mutex;
    std::shared_ptr<Os::AudioConnection> m_connection;
};

// Each device that is given no system gets a PulseAudio system of its own, and with it a separate
// connection.
SmartPtr<IAudioSystem> SystemOrDefault(SmartPtr<IAudioSystem> system) {
    return system ? system : CreatePulseAudioSystem();
}

}  // namespace

SmartPtr<IAudioSystem> CreatePulseAudioSystem(const Os::AudioConnectOptions& options) {
    return new CPulseAudioSystem(options);
}

// ---- CBaseAudioDevice ---------------------------------------------------------------------

CBaseAudioDevice::CBaseAudioDevice() : m_started(0) {}
CBaseAudioDevice::~CBaseAudioDevice() = default;

int CBaseAudioDevice::Start() {
    ScopeLock lock(&m_lock);
    m_started = 1;
    return 1;
}

int CBaseAudioDevice::Stop() {
    ScopeLock lock(&m_lock);
    m_started = 0;
    return 1;
}

// Holds the lock across both calls, which take it again, so no other thread finds the device
// stopped in between. Both calls are virtual: for COutputAudioDevice, which inherits this method,
// the Start here opens the mix format even if Initialize had opened the peer's.
int CBaseAudioDevice::Restart() {
    ScopeLock lock(&m_lock);
    Stop();
    return Start();
}

SmartPtr<CAudioBuffer> CBaseAudioDevice::ReadAudioBuffer() { return nullptr; }

int CBaseAudioDevice::WriteAudioBuffer(SmartPtr<CAudioBuffer>) { return 0; }

bool CBaseAudioDevice::IsStarted() {
    ScopeLock lock(&m_lock);
    return m_started != 0;
}

// ---- CLoopbackAudioDevice ---------------------------------------------------------------------

CLoopbackAudioDevice::CLoopbackAudioDevice(SmartPtr<IAudioSystem> system)
    : m_system(SystemOrDefault(system)), m_format(ZeroFormat()) {}

CLoopbackAudioDevice::~CLoopbackAudioDevice() {
    // Released without stopping first: the stream ends with the client.
    m_captureClient.reset();
    m_started = 0;
}

int CLoopbackAudioDevice::Start() {
    ScopeLock lock(&m_lock);
    if (m_started) return 1;
    // A failed earlier Start leaves a client behind; a new one is opened on
    // the current default endpoint.
    m_captureClient = m_system->CreateLoopbackClient();
    if (!m_captureClient) return 0;
    if (Failed(m_captureClient->Start(kBufferDuration))) return 0;
    m_format = CAudioBuffer::NormalizeFormat(m_captureClient->GetFormat());
    // A read sizes its packets as frames x nBlockAlign. With 0 every packet would come to 0 bytes,
    // so such a stream does not count as started.
    if (m_format.Format.nBlockAlign == 0) return 0;
    m_started = 1;
    return 1;
}

int CLoopbackAudioDevice::Restart() {
    ScopeLock lock(&m_lock);
    // The new stream opens before the old one closes. With no capture at all
    // for a moment, the playback device goes back to its longest latency and
    // plays that far ahead (up to 2 s), and a capture opened then is given
    // nothing until the device has played all of it: a viewer that restarts
    // an idle capture sooner than that would never hear anything again.
    std::unique_ptr<IAudioCaptureClient> previous = std::move(m_captureClient);
    // Start returns 1 at once while this flag is set, so without clearing it no new stream would
    // be opened.
    m_started = 0;
    m_format = ZeroFormat();
    const int started = Start();
    if (previous) previous->Stop();
    return started;
}

int CLoopbackAudioDevice::Stop() {
    ScopeLock lock(&m_lock);
    if (m_captureClient) m_captureClient->Stop();
    m_captureClient.reset();
    m_format = ZeroFormat();
    m_started = 0;
    return 1;
}

Win32::WAVEFORMATEXTENSIBLE CLoopbackAudioDevice::GetFormat() {
    ScopeLock lock(&m_lock);
    return m_format;
}

SmartPtr<CAudioBuffer> CLoopbackAudioDevice::ReadAudioBuffer() {
    ScopeLock lock(&m_lock);
    return ReadAudioBufferUnlocked();
}

// The caller holds m_lock. Each round takes one packet, copies it and releases it, until the
// client reports a next packet of 0 frames. A failed call on the client or a failed copy ends the
// read with null and drops what this read had gathered before it.
SmartPtr<CAudioBuffer> CLoopbackAudioDevice::ReadAudioBufferUnlocked() {
    if (!m_started || !m_captureClient) return nullptr;
    SmartPtr<Base::MemoryStream> gathered = new Base::MemoryStream(kGatherCapacity);
    bool first = true;
    Win32::DWORD gatheredFlags = 0;
    uint64_t firstDevicePosition = 0, firstQpcPosition = 0;
    // Restart replaces m_captureClient and m_format, so the loop cannot go on after it: each use
    // of this lambda returns straight away. Restart takes m_lock again, which works because the
    // lock is re-entrant.
    auto failed = [&](HRESULT hr) -> SmartPtr<CAudioBuffer> {
        if (hr == Win32::AUDCLNT_E_DEVICE_INVALIDATED) Restart();
        return nullptr;
    };

    uint32_t packetFrames = 0;
    HRESULT hr = m_captureClient->GetNextPacketSize(&packetFrames);
    while (true) {
        if (Failed(hr)) return failed(hr);
        if (packetFrames == 0) break;
        const uint8_t* data = nullptr;
        uint32_t frames = 0;
        Win32::DWORD flags = 0;
        uint64_t devicePosition = 0, qpcPosition = 0;
        hr = m_captureClient->GetBuffer(&data, &frames, &flags, &devicePosition, &qpcPosition);
        if (Failed(hr)) return failed(hr);
        // Widened first, so the product of a 32-bit and a 16-bit number cannot overflow: 480
        // frames x 8 bytes = 3840.
        uint64_t bytes = static_cast<uint64_t>(frames) * m_format.Format.nBlockAlign;
        // A packet without usable bytes ends the gathering but is no failure: what came before it
        // is still returned.
        if (bytes == 0 || !data) {
            if (frames) m_captureClient->ReleaseBuffer(frames);
            break;
        }
        // Later packets can only clear the silent bit taken here; their other flags and their
        // positions are not passed on.
        if (first) {
            first = false;
            gatheredFlags = flags;
            firstDevicePosition = devicePosition;
            firstQpcPosition = qpcPosition;
        }
        // Silent only when every packet is: one with sound makes the whole
        // buffer sound (a player may play a silent buffer as zeros).
        if (!(flags & Win32::AUDCLNT_BUFFERFLAGS_SILENT)) gatheredFlags &= ~Win32::DWORD(Win32::AUDCLNT_BUFFERFLAGS_SILENT);
        try {
            gathered->Write(data, bytes);
        } catch (Base::Exception* e) {
            delete e;
            // The packet is given back on this path too, since a packet obtained with GetBuffer
            // must be released before the next one is asked for.
            m_captureClient->ReleaseBuffer(frames);
            return nullptr;
        }
        // The data pointer is valid only until this call, which is why the copy comes first.
        if (Failed(m_captureClient->ReleaseBuffer(frames))) return nullptr;
        hr = m_captureClient->GetNextPacketSize(&packetFrames);
    }
    SmartPtr<ByteArray> contents = gathered->ToArray();
    // Null and not an empty buffer, so a caller has one test for "nothing captured".
    if (!contents || contents->get_Length() == 0) return nullptr;
    return new CAudioBuffer(m_format, gatheredFlags, contents, firstDevicePosition, firstQpcPosition);
}

// ---- COutputAudioDevice ----------------------------------------------------------------------

COutputAudioDevice::COutputAudioDevice(SmartPtr<IAudioSystem> system)
    : m_system(SystemOrDefault(system)), m_format(ZeroFormat()) {}

COutputAudioDevice::~COutputAudioDevice() {
    m_renderClient.reset();
    m_started = 0;
}

// The caller holds m_lock and has seen that m_started is 0. If Open fails, the client and format
// stay set but m_started remains 0, so writes are refused until a later open succeeds; that open,
// or Stop, replaces what was left.
int COutputAudioDevice::OpenLocked(const Win32::WAVEFORMATEXTENSIBLE& format) {
    m_renderClient = m_system->CreateRenderClient();
    if (!m_renderClient) return 0;
    // Buffers carry normalized formats, so the device's own has to be normalized as well for the
    // comparison in WriteAudioBuffer.
    m_format = CAudioBuffer::NormalizeFormat(format);
    if (Failed(m_renderClient->Open(m_format, kBufferDuration))) return 0;
    m_started = 1;
    return 1;
}

int COutputAudioDevice::Start() {
    ScopeLock lock(&m_lock);
    if (m_started) return 1;
    Win32::WAVEFORMATEXTENSIBLE mix;
    // Asked before a client is created, so a failure here leaves the device untouched.
    if (Failed(m_system->GetMixFormat(&mix))) return 0;
    return OpenLocked(mix);
}

int COutputAudioDevice::Initialize(const Win32::WAVEFORMATEXTENSIBLE& format) {
    ScopeLock lock(&m_lock);
    // An open device keeps its format: the new one is neither checked nor applied, and the answer
    // is still 1. To change the format, call Stop first.
    if (m_started) return 1;
    // The format comes from the peer: checked before anything is opened.
    if (Failed(Os::ValidateWaveFormat(format))) return 0;
    return OpenLocked(format);
}

int COutputAudioDevice::Stop() {
    ScopeLock lock(&m_lock);
    if (m_renderClient) m_renderClient->Stop();
    m_renderClient.reset();
    m_format = ZeroFormat();
    m_started = 0;
    return 1;
}

Win32::WAVEFORMATEXTENSIBLE COutputAudioDevice::GetFormat() {
    ScopeLock lock(&m_lock);
    return m_format;
}

int COutputAudioDevice::WriteAudioBuffer(SmartPtr<CAudioBuffer> audioBuffer) {
    if (!audioBuffer) HV_THROW(new Base::ArgumentNullException(u"Argument audioBuffer is NULL"));
    ScopeLock lock(&m_lock);
    if (!m_started || !m_renderClient) return 0;
    SmartPtr<ByteArray> data = audioBuffer->get_Data();
    const Win32::WAVEFORMATEXTENSIBLE& format = audioBuffer->get_Format();
    uint32_t blockAlign = format.Format.nBlockAlign;
    // The block alignment has to be ruled out as 0 before the division below.
    if (!data || data->get_Length() == 0 || !data->get_Data() || blockAlign == 0) return 0;
    // Frames in another format would be played as noise: refused, and the
    // player re-creates the device in the new format.
    if (!Os::SameWaveFormat(format, m_format)) return 0;
    // Bytes that do not fill a last frame are left out: 1003 bytes at 8 a frame give 125 frames,
    // and 3 bytes are not played.
    uint64_t frames64 = data->get_Length() / blockAlign;
    if (frames64 == 0) return 1;
    // The endpoint takes a 32-bit count; a larger one is refused, as the cast below would cut it
    // to a wrong number.
    if (frames64 > UINT32_MAX) return 0;
    uint32_t frames = static_cast<uint32_t>(frames64);
    // The endpoint takes every frame without waiting (it keeps its own level:
    // a burst plays from its newest part rather than being refused).
    uint32_t written = 0;
    HRESULT hr = m_renderClient->Write(data->get_Data(), frames, &written);
    // Stricter than Failed: a success code other than S_OK, or a write of only some of the frames,
    // also answers 0.
    return (hr == Win32::S_OK && written == frames) ? 1 : 0;
}

// ---- CAudioNotificationClient -----------------------------------------------------------------

// {00000000-0000-0000-C000-000000000046}
const Win32::GUID CAudioNotificationClient::IID_IUnknown = {
    0x00000000u, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
// {7991EEC9-7E89-4D85-8390-6C703CEC60C0}
const Win32::GUID CAudioNotificationClient::IID_IMMNotificationClient = {
    0x7991EEC9u, 0x7E89, 0x4D85, {0x83, 0x90, 0x6C, 0x70, 0x3C, 0xEC, 0x60, 0xC0}};

CAudioNotificationClient::CAudioNotificationClient() : m_renderChanged(0), m_captureChanged(0), m_referenceCount(1) {}
CAudioNotificationClient::~CAudioNotificationClient() = default;

Win32::HRESULT CAudioNotificationClient::QueryInterface(const Win32::GUID& iid, void** object) {
    if (!object) return Win32::E_POINTER;
    if (Os::SameGuid(iid, IID_IUnknown) || Os::SameGuid(iid, IID_IMMNotificationClient)) {
        AddRef();
        *object = this;
        return Win32::S_OK;
    }
    *object = nullptr;
    return Win32::E_NOINTERFACE;
}

uint32_t CAudioNotificationClient::AddRef() { return ++m_referenceCount; }

// Works with the result of the decrement itself. Only one thread can get 0 from it, and reading
// m_referenceCount again could touch an object that another thread has already deleted.
uint32_t CAudioNotificationClient::Release() {
    uint32_t left = --m_referenceCount;
    if (left == 0) delete this;
    return left;
}

// Takes no lock and only stores to an atomic flag. The detector's Stop holds its own lock while
// the watcher is being stopped, so a callback that waited for that lock could deadlock with it.
// Several changes before a poll leave the flag at 1 and are seen as one.
Win32::HRESULT CAudioNotificationClient::OnDefaultDeviceChanged(Win32::EDataFlow flow, Win32::ERole role,
                                                                const char16_t*) {
    if (role == Win32::eConsole) {
        if (flow == Win32::eRender) m_renderChanged.store(1);
        else if (flow == Win32::eCapture) m_captureChanged.store(1);
    }
    return Win32::S_OK;
}

// This and the next three notifications set no flag: a device that comes or goes matters here only
// when the default changes, which OnDefaultDeviceChanged reports.
Win32::HRESULT CAudioNotificationClient::OnDeviceStateChanged(const char16_t*, Win32::DWORD) { return Win32::S_OK; }
Win32::HRESULT CAudioNotificationClient::OnDeviceAdded(const char16_t*) { return Win32::S_OK; }
Win32::HRESULT CAudioNotificationClient::OnDeviceRemoved(const char16_t*) { return Win32::S_OK; }
Win32::HRESULT CAudioNotificationClient::OnPropertyValueChanged(const char16_t*, const void*) { return Win32::S_OK; }

// ---- CAudioOutputDeviceChangeDetector -----------------------------------------------------------

CAudioOutputDeviceChangeDetector::CAudioOutputDeviceChangeDetector(SmartPtr<IAudioSystem> system)
    : m_system(SystemOrDefault(system)), m_registered(0), m_client(nullptr) {}

CAudioOutputDeviceChangeDetector::~CAudioOutputDeviceChangeDetector() {
    Stop();
    m_source.reset();
    if (m_client) m_client->Release();
    m_client = nullptr;
}

int CAudioOutputDeviceChangeDetector::Start() {
    ScopeLock lock(&m_lock);
    if (m_registered) return 1;
    m_source = m_system->CreateNotificationSource();
    if (!m_source) return 0;
    if (m_client) m_client->Release();
    // The creation reference is the detector's own; Register adds the source's. The new client
    // also starts with clear flags, so a change seen in an earlier registration is not reported.
    m_client = new CAudioNotificationClient();
    if (Failed(m_source->Register(m_client))) {
        // The PulseAudio source has already dropped its reference when Register fails, so this
        // release deletes the client.
        m_client->Release();
        m_client = nullptr;
        m_source.reset();
        return 0;
    }
    m_registered = 1;
    return 1;
}

int CAudioOutputDeviceChangeDetector::Stop() {
    ScopeLock lock(&m_lock);
    if (m_registered) {
        // Unregister comes first, as it ends the callbacks and gives up the source's reference;
        // the release after it gives up the detector's. The source is destroyed only once it no
        // longer knows the client.
        m_source->Unregister(m_client);
        m_client->Release();
        m_client = nullptr;
        m_source.reset();
        m_registered = 0;
    }
    return 1;
}

bool CAudioOutputDeviceChangeDetector::HasDefaultOutputDeviceChanged() {
    ScopeLock lock(&m_lock);
    // The flag lives in the client, so a change that was not polled before Stop is lost with it.
    return m_registered && m_client && m_client->TakeRenderChanged();
}

}  // namespace RemoteDisplay
