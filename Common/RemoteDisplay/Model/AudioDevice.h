#pragma once
// The audio devices of remote control: the sharing computer captures what its
// default playback device plays (CLoopbackAudioDevice), the viewer plays the
// chunks on its own default playback device (COutputAudioDevice) and re-creates
// that device when the user switches the default
// (CAudioOutputDeviceChangeDetector).
//
// The devices work through IAudioSystem, the endpoint layer: the PulseAudio
// one (CreatePulseAudioSystem, over OsLayer/Audio: loopback from the default
// sink's monitor source as float32, a hole in the stream delivered as zeros
// flagged AUDCLNT_BUFFERFLAGS_SILENT) or a fake in tests.
//
// Every device operation runs under the device's re-entrant lock. System
// failures never throw: they answer 0 or null.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "Base/Lock.h"
#include "Base/Object.h"
#include "Base/SmartPtr.h"
#include "OsLayer/Audio/AudioConnection.h"
#include "OsLayer/Win32Values.h"
#include "RemoteDisplay/Model/AudioBuffer.h"

namespace RemoteDisplay {

enum AUDIO_DEVICE_TYPE : uint32_t {
    AUDIO_DEVICE_TYPE_LOOPBACK = 1,
    AUDIO_DEVICE_TYPE_OUTPUT = 2,
};

// What "ControlAudioSession" asks of the sharing side's capture.
enum AUDIO_SESSION_OPERATION : uint32_t {
    AUDIO_SESSION_OPERATION_START = 1,
    AUDIO_SESSION_OPERATION_STOP = 2,
    AUDIO_SESSION_OPERATION_RESTART = 3,
};

// ---- The endpoint layer ----------------------------------------------------------------

// A loopback capture stream on the default playback endpoint.
class IAudioCaptureClient {
public:
    virtual ~IAudioCaptureClient() = default;
    virtual Win32::HRESULT Start(Win32::REFERENCE_TIME bufferDuration) = 0;
    virtual Win32::HRESULT Stop() = 0;
    // The mix format the packets come in (valid after a successful Start).
    virtual Win32::WAVEFORMATEXTENSIBLE GetFormat() = 0;
    virtual Win32::HRESULT GetNextPacketSize(uint32_t* frames) = 0;
    virtual Win32::HRESULT GetBuffer(const uint8_t** data, uint32_t* frames, Win32::DWORD* flags,
                                     uint64_t* devicePosition, uint64_t* qpcPosition) = 0;
    virtual Win32::HRESULT ReleaseBuffer(uint32_t frames) = 0;
};

// A playback stream on the default playback endpoint. The PulseAudio one is
// paced by the device (Os::AudioOutput::OpenPaced): what is written waits in
// a jitter buffer of about 30 ms on top of the stream's own 40 ms, a burst
// that leaves more than 90 ms waiting plays from its newest part, and
// bufferDuration does not bound it.
class IAudioRenderClient {
public:
    virtual ~IAudioRenderClient() = default;
    virtual Win32::HRESULT Open(const Win32::WAVEFORMATEXTENSIBLE& format, Win32::REFERENCE_TIME bufferDuration) = 0;
    virtual Win32::HRESULT Stop() = 0;
    // Frames that can be written now without waiting.
    virtual Win32::HRESULT GetWritableFrames(uint32_t* frames) = 0;
    // Writes whole frames without waiting; `written` tells how many went (a
    // paced endpoint takes them all).
    virtual Win32::HRESULT Write(const uint8_t* data, uint32_t frames, uint32_t* written) = 0;
    // Frames written and not yet played (E_NOTIMPL where the endpoint cannot
    // tell).
    virtual Win32::HRESULT GetCurrentPadding(uint32_t* frames) {
        if (frames) *frames = 0;
        return Win32::E_NOTIMPL;
    }
    // Time from now until a frame written now is heard, in microseconds
    // (E_NOTIMPL where the endpoint cannot tell).
    virtual Win32::HRESULT GetLatency(uint64_t* microseconds) {
        if (microseconds) *microseconds = 0;
        return Win32::E_NOTIMPL;
    }
};

class CAudioNotificationClient;

// Default-device notifications, as the endpoint enumerator registers them.
class IAudioNotificationSource {
public:
    virtual ~IAudioNotificationSource() = default;
    // Holds a reference on the client until Unregister.
    virtual Win32::HRESULT Register(CAudioNotificationClient* client) = 0;
    virtual Win32::HRESULT Unregister(CAudioNotificationClient* client) = 0;
};

class IAudioSystem : public virtual Base::Object {
public:
    // Null when the sound system cannot be reached.
    virtual std::unique_ptr<IAudioCaptureClient> CreateLoopbackClient() = 0;
    virtual std::unique_ptr<IAudioRenderClient> CreateRenderClient() = 0;
    virtual std::unique_ptr<IAudioNotificationSource> CreateNotificationSource() = 0;
    // The default playback endpoint's mix format.
    virtual Win32::HRESULT GetMixFormat(Win32::WAVEFORMATEXTENSIBLE* format) = 0;
};

// The PulseAudio endpoint layer. Connects on first use (and again after the
// server went away) with `options`; the default options find the user's server.
Base::SmartPtr<IAudioSystem> CreatePulseAudioSystem(const Os::AudioConnectOptions& options = {});

// ---- Devices ---------------------------------------------------------------------------

// Receives buffers instead of the loudspeakers.
class CAudioUpdateCallback : public virtual Base::Object {
public:
    virtual void OnAudioBuffer(Base::SmartPtr<CAudioBuffer> buffer) = 0;
};

class CBaseAudioDevice : public virtual Base::Object {
public:
    CBaseAudioDevice();
    ~CBaseAudioDevice() override;

    // Sets started; 1.
    virtual int Start();
    // Clears started; 1.
    virtual int Stop();
    // Stop, then Start; Start's answer.
    virtual int Restart();
    virtual AUDIO_DEVICE_TYPE GetDeviceType() = 0;
    virtual AUDIO_DEVICE_TYPE GetAudioDeviceType() = 0;
    // Null here.
    virtual Base::SmartPtr<CAudioBuffer> ReadAudioBuffer();
    // 0 here.
    virtual int WriteAudioBuffer(Base::SmartPtr<CAudioBuffer> audioBuffer);

    bool IsStarted();

protected:
    Base::Lock m_lock;
    uint32_t m_started;
};

class CLoopbackAudioDevice : public virtual CBaseAudioDevice {
public:
    // Null system: the PulseAudio one with the default options.
    explicit CLoopbackAudioDevice(Base::SmartPtr<IAudioSystem> system = nullptr);
    ~CLoopbackAudioDevice() override;

    // Opens loopback capture on the default playback endpoint with a 1-second
    // buffer; 1 also when started already, 0 on failure (started stays clear).
    int Start() override;
    // Stops and releases the stream, zeroes the format; 1.
    int Stop() override;
    // A new capture in place of the current one, with Start's answer (0 also
    // stops the old one). The new stream is open before the old one closes,
    // so that what plays meanwhile is captured without a gap.
    int Restart() override;
    AUDIO_DEVICE_TYPE GetDeviceType() override { return AUDIO_DEVICE_TYPE_LOOPBACK; }
    AUDIO_DEVICE_TYPE GetAudioDeviceType() override { return AUDIO_DEVICE_TYPE_LOOPBACK; }
    // Everything captured since the previous read as one buffer (flags and
    // positions of its first packet, silent only when every packet was); null when nothing was captured, when not
    // started, or after a failure. AUDCLNT_E_DEVICE_INVALIDATED restarts the
    // device on the current default endpoint (this read answers null).
    Base::SmartPtr<CAudioBuffer> ReadAudioBuffer() override;

    // The format of the captured data (zero when stopped).
    Win32::WAVEFORMATEXTENSIBLE GetFormat();

protected:
    // The gathering read without the lock.
    virtual Base::SmartPtr<CAudioBuffer> ReadAudioBufferUnlocked();

private:
    Base::SmartPtr<IAudioSystem> m_system;
    std::unique_ptr<IAudioCaptureClient> m_captureClient;
    Win32::WAVEFORMATEXTENSIBLE m_format;
};

class COutputAudioDevice : public virtual CBaseAudioDevice {
public:
    explicit COutputAudioDevice(Base::SmartPtr<IAudioSystem> system = nullptr);
    ~COutputAudioDevice() override;

    // Opens playback in the endpoint's mix format; 1 also when started already.
    int Start() override;
    int Stop() override;
    AUDIO_DEVICE_TYPE GetDeviceType() override { return AUDIO_DEVICE_TYPE_OUTPUT; }
    AUDIO_DEVICE_TYPE GetAudioDeviceType() override { return AUDIO_DEVICE_TYPE_OUTPUT; }
    // Null buffer: ArgumentNullException "Argument audioBuffer is NULL". 0 when
    // not started, for empty data, a block alignment of 0, a format other than
    // the device's (the player then re-creates the device), or when the
    // endpoint does not take the frames (its stream is gone); 1 after writing
    // data length / block alignment whole frames (also when that is 0 frames:
    // nothing is written). The frames go to the endpoint without waiting,
    // however many: the PulseAudio endpoint keeps its own level (see
    // IAudioRenderClient), so sound held up on the way and arriving at once
    // is never refused.
    int WriteAudioBuffer(Base::SmartPtr<CAudioBuffer> audioBuffer) override;

    // Opens playback in the peer's format, which the system converts for the
    // endpoint. The format is checked first (1-8 channels, 8000-384000 Hz,
    // 8/16/24/32 bits, consistent block alignment and byte rate): 0 and
    // nothing opened when it is refused. 1 also when started already.
    virtual int Initialize(const Win32::WAVEFORMATEXTENSIBLE& format);

    Win32::WAVEFORMATEXTENSIBLE GetFormat();

private:
    int OpenLocked(const Win32::WAVEFORMATEXTENSIBLE& format);

    Base::SmartPtr<IAudioSystem> m_system;
    std::unique_ptr<IAudioRenderClient> m_renderClient;
    Win32::WAVEFORMATEXTENSIBLE m_format;
};

// ---- Default-device changes ------------------------------------------------------------------

// The notification client (reference count 1 at creation). Only a change of
// the console role's default counts: render sets renderChanged, capture sets
// captureChanged. Every notification answers S_OK.
class CAudioNotificationClient {
public:
    CAudioNotificationClient();
    CAudioNotificationClient(const CAudioNotificationClient&) = delete;
    CAudioNotificationClient& operator=(const CAudioNotificationClient&) = delete;

    // The object for IID_IUnknown and IID_IMMNotificationClient (adding a
    // reference); E_NOINTERFACE (and a null *object) for anything else.
    Win32::HRESULT QueryInterface(const Win32::GUID& iid, void** object);
    uint32_t AddRef();
    // Deletes the object when the count reaches 0.
    uint32_t Release();

    Win32::HRESULT OnDefaultDeviceChanged(Win32::EDataFlow flow, Win32::ERole role, const char16_t* deviceId);
    Win32::HRESULT OnDeviceStateChanged(const char16_t* deviceId, Win32::DWORD newState);
    Win32::HRESULT OnDeviceAdded(const char16_t* deviceId);
    Win32::HRESULT OnDeviceRemoved(const char16_t* deviceId);
    Win32::HRESULT OnPropertyValueChanged(const char16_t* deviceId, const void* key);

    // Clears the flag and answers whether it was set.
    bool TakeRenderChanged() { return m_renderChanged.exchange(0) != 0; }
    bool TakeCaptureChanged() { return m_captureChanged.exchange(0) != 0; }

    static const Win32::GUID IID_IUnknown;
    static const Win32::GUID IID_IMMNotificationClient;

private:
    ~CAudioNotificationClient();

    std::atomic<uint32_t> m_renderChanged;
    std::atomic<uint32_t> m_captureChanged;
    std::atomic<uint32_t> m_referenceCount;
};

class CAudioOutputDeviceChangeDetector : public virtual Base::Object {
public:
    explicit CAudioOutputDeviceChangeDetector(Base::SmartPtr<IAudioSystem> system = nullptr);
    // Stop, then releases whatever is still held.
    ~CAudioOutputDeviceChangeDetector() override;

    // Registers a new notification client; 1 also when registered already, 0
    // when the notifications cannot be had.
    int Start();
    // Unregisters; 1 (also without Start).
    int Stop();
    // True once after each change of the default playback device (console role).
    bool HasDefaultOutputDeviceChanged();

private:
    Base::SmartPtr<IAudioSystem> m_system;
    Base::Lock m_lock;
    uint32_t m_registered;
    std::unique_ptr<IAudioNotificationSource> m_source;
    CAudioNotificationClient* m_client;
};

}  // namespace RemoteDisplay
