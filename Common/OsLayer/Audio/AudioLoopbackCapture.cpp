/*
 * Records what the default playback device plays by opening a PulseAudio stream on its monitor
 * source, and offers it as packets in the style of the WASAPI capture client. The loop thread's
 * read callback feeds m_queue through Accept; readers take packets with GetBuffer and
 * ReleaseBuffer, or with ReadPacket, after WaitForPacket if they wish to block. Locks are taken in
 * the order m_control, loop lock, m_mutex, and the loop lock must not be requested while m_mutex
 * is held. A stream that ends by itself leaves the object invalidated until Stop or another Start.
 */
#include "OsLayer/Audio/AudioLoopbackCapture.h"

#include <pulse/context.h>
#include <pulse/error.h>
#include <pulse/stream.h>
#include <pulse/thread-mainloop.h>

#include <algorithm>
#include <cstring>
#include <ctime>

#include "OsLayer/Audio/PulseDevices.h"
#include "OsLayer/Audio/PulseFormat.h"

namespace Os {
namespace {

// Monotonic time in units of 100 ns, so changes of the wall clock do not disturb it: 2 s and 500
// ns give 20000005.
uint64_t MonotonicHundredNs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 10000000u + static_cast<uint64_t>(ts.tv_nsec) / 100u;
}

constexpr Win32::REFERENCE_TIME kDefaultBuffer = 10000000;  // 1 second
constexpr pa_usec_t kPacketMicroseconds = 10000;           // 10 ms

}  // namespace

// PulseAudio calls plain functions with a user pointer, here the capture object itself. They run
// with the loop lock held, so they may take m_mutex but must not block.
struct LoopbackCallbacks {
    static void State(pa_stream* stream, void* selfp) {
        auto* self = static_cast<AudioLoopbackCapture*>(selfp);
        pa_stream_state_t state = pa_stream_get_state(stream);
        if (state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED) self->MarkInvalidated();
        // Signalled for every state, since Start waits on the connection for the stream to become
        // ready or fail.
        self->m_connection->Signal();
    }
    static void Read(pa_stream* stream, size_t, void* selfp) {
        auto* self = static_cast<AudioLoopbackCapture*>(selfp);
        // Runs on the loop thread: copy what is there and return.
        while (pa_stream_readable_size(stream) > 0) {
            const void* data = nullptr;
            size_t bytes = 0;
            if (pa_stream_peek(stream, &data, &bytes) < 0) break;
            if (bytes == 0) break;  // nothing (a null pointer with a length is a hole)
            // A hole is passed on as a null pointer with its length, so the lost time is not
            // silently skipped here.
            self->Accept(data, bytes);
            // The peeked memory is valid only until the drop, so Accept comes first. Without the
            // drop the next peek would return the same fragment.
            pa_stream_drop(stream);
        }
    }
};

AudioLoopbackCapture::AudioLoopbackCapture(std::shared_ptr<AudioConnection> connection)
    : m_connection(std::move(connection)) {}

// The callbacks hold a raw pointer to this object, so the stream has to be gone before the members
// are.
AudioLoopbackCapture::~AudioLoopbackCapture() { Stop(); }

bool AudioLoopbackCapture::IsStarted() const {
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_started;
}

Win32::WAVEFORMATEXTENSIBLE AudioLoopbackCapture::Format() const {
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_format;
}

std::string AudioLoopbackCapture::DeviceName() const {
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_device;
}

std::string AudioLoopbackCapture::SourceName() const {
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_source;
}

Win32::HRESULT AudioLoopbackCapture::Start(Win32::REFERENCE_TIME bufferDuration, std::string* error) {
    if (Win32::HRESULT hr = AudioConnection::CheckCaller(m_connection.get(), error); hr != Win32::S_OK) return hr;
    // Held for the whole of Start so that a Stop from another thread cannot come between the
    // steps. Stop below is given the same mutex, hence the recursive type.
    std::lock_guard<std::recursive_mutex> control(m_control);
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        // A running stream is kept as it is and the new bufferDuration is ignored. An invalidated
        // one does not count as running and is reopened.
        if (m_started && !m_invalidated) return Win32::S_FALSE;
    }
    Stop();  // a failed stream is released before a new one is opened

    Pulse::SinkDetails sink;
    Win32::HRESULT hr = Pulse::QueryDefaultSink(*m_connection, &sink, error);
    if (Win32::FAILED(hr)) return hr;
    if (sink.description.monitorSource.empty()) {
        if (error) *error = "the default playback device " + sink.description.name + " has no monitor";
        return Win32::E_NOTFOUND;
    }
    const Win32::WAVEFORMATEXTENSIBLE format = sink.description.format;
    // The stream is float32 whatever the device uses, while the queue's frame size comes from
    // format.nBlockAlign. The two must describe the same frame: 8 bytes for stereo.
    pa_sample_spec sampleSpec{};
    sampleSpec.format = PA_SAMPLE_FLOAT32LE;
    sampleSpec.rate = format.Format.nSamplesPerSec;
    sampleSpec.channels = static_cast<uint8_t>(format.Format.nChannels);
    // The channel map must have as many entries as the sample spec has channels, or the stream
    // cannot be made from the pair.
    if (!pa_sample_spec_valid(&sampleSpec) || !pa_channel_map_valid(&sink.waveOrderMap) ||
        sink.waveOrderMap.channels != sampleSpec.channels) {
        if (error) *error = "the default playback device reports an unusable format " + sink.description.sampleSpec;
        return Win32::AUDCLNT_E_UNSUPPORTED_FORMAT;
    }
    if (bufferDuration <= 0) bufferDuration = kDefaultBuffer;

    AudioConnection::Lock lock(*m_connection);
    // The device query ran before this lock was taken, so the connection may have been lost in
    // between.
    if (!m_connection->IsConnectedLocked())
        return m_connection->FailureLocked("the sound server is gone", error);
    {
        // Filled in before the stream exists, so the first read callback already finds the queue
        // with its geometry.
        std::lock_guard<std::mutex> guard(m_mutex);
        m_format = format;
        m_device = sink.description.name;
        m_source = sink.description.monitorSource;
        // At 48000 Hz a packet is 10000 * 48000 / 1000000 = 480 frames, and the default duration
        // gives a capacity of 48000 frames.
        m_queue.Reset(format.Format.nBlockAlign, sampleSpec.rate,
                      static_cast<uint32_t>(kPacketMicroseconds * sampleSpec.rate / 1000000u),
                      static_cast<uint64_t>(bufferDuration) * sampleSpec.rate / 10000000u);
        m_invalidated = false;
        m_lent = false;
    }
    m_stream = pa_stream_new(m_connection->Context(), "Loopback capture", &sampleSpec, &sink.waveOrderMap);
    if (!m_stream) {
        hr = m_connection->FailureLocked("cannot make the capture stream", error);
        CloseLocked();
        return hr;
    }
    // Set before connecting so that no state change goes unnoticed.
    pa_stream_set_state_callback(m_stream, &LoopbackCallbacks::State, this);
    pa_stream_set_read_callback(m_stream, &LoopbackCallbacks::Read, this);
    pa_buffer_attr attr;
    // The value -1 leaves a field to the server; tlength, prebuf and minreq matter only for
    // playback. fragsize asks for 10 ms at a time, 3840 bytes for stereo at 48000 Hz.
    attr.maxlength = static_cast<uint32_t>(-1);
    attr.tlength = static_cast<uint32_t>(-1);
    attr.prebuf = static_cast<uint32_t>(-1);
    attr.minreq = static_cast<uint32_t>(-1);
    attr.fragsize = static_cast<uint32_t>(pa_usec_to_bytes(kPacketMicroseconds, &sampleSpec));
    // A monitor that does not follow a change of default device (the device
    // going away ends the stream), and that lets an idle device suspend.
    auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE |
                                                PA_STREAM_DONT_INHIBIT_AUTO_SUSPEND);
    if (pa_stream_connect_record(m_stream, sink.description.monitorSource.c_str(), &attr, flags) < 0) {
        hr = m_connection->FailureLocked(("cannot record from " + sink.description.monitorSource).c_str(), error);
        CloseLocked();
        return hr;
    }
    bool settled = m_connection->WaitLocked(
        [&] {
            pa_stream_state_t s = pa_stream_get_state(m_stream);
            // Failed and terminated also end the wait, so a refusal is reported at once and not
            // only at the deadline.
            return s == PA_STREAM_READY || !PA_STREAM_IS_GOOD(s);
        },
        m_connection->Deadline());
    if (!settled) {
        if (error) *error = "the sound server did not open " + sink.description.monitorSource + " in time";
        CloseLocked();
        return Win32::HRESULT_FROM_WIN32(Win32::ERROR_TIMEOUT);
    }
    if (pa_stream_get_state(m_stream) != PA_STREAM_READY) {
        hr = m_connection->FailureLocked(("cannot record from " + sink.description.monitorSource).c_str(), error);
        // The device was there when it was queried, so not finding it now means it went away
        // meanwhile; callers see that as an invalidated device.
        if (hr == Win32::E_NOTFOUND || hr == Win32::AUDCLNT_E_DEVICE_INVALIDATED)
            hr = Win32::AUDCLNT_E_DEVICE_INVALIDATED;
        CloseLocked();
        return hr;
    }
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        // Set last, with the loop lock still held. Packets may already be queued, but readers get
        // AUDCLNT_E_NOT_INITIALIZED until this point.
        m_started = true;
    }
    if (error) error->clear();
    return Win32::S_OK;
}

Win32::HRESULT AudioLoopbackCapture::Stop() {
    return AudioConnection::StopDevice(m_connection, m_control, [this] { CloseLocked(); });
}

// The caller holds the loop lock. Also serves as the cleanup for a Start that failed halfway, so
// it must cope with a partly set up object.
void AudioLoopbackCapture::CloseLocked() {
    // Released before m_mutex is taken: a state callback during the release would need that mutex.
    // Clearing m_invalidated afterwards also removes any mark such a callback left.
    AudioConnection::ReleaseStreamLocked(m_stream);
    std::lock_guard<std::mutex> guard(m_mutex);
    m_started = false;
    m_invalidated = false;
    m_lent = false;
    m_format = Win32::WAVEFORMATEXTENSIBLE{};
    m_device.clear();
    m_source.clear();
    m_queue.Reset(0, 0, 1, 0);
    // Wakes threads in WaitForPacket, which then see m_started false and return false.
    m_changed.notify_all();
}

// Packets already queued stay there but can no longer be read, because PacketStateLocked now
// answers with an error.
void AudioLoopbackCapture::MarkInvalidated() {
    std::lock_guard<std::mutex> guard(m_mutex);
    m_invalidated = true;
    m_changed.notify_all();
}

void AudioLoopbackCapture::Accept(const void* data, size_t bytes) {
    // Taken before waiting for m_mutex, so a reader holding the lock does not shift the arrival
    // time.
    const uint64_t arrived = MonotonicHundredNs();
    std::lock_guard<std::mutex> guard(m_mutex);
    m_queue.Push(data, bytes, arrived);
    if (!m_queue.Empty()) m_changed.notify_all();
}

// The caller holds m_mutex. Not started is tested first, so a failure while Start is still waiting
// shows as not initialized.
Win32::HRESULT AudioLoopbackCapture::PacketStateLocked() const {
    if (!m_started) return Win32::AUDCLNT_E_NOT_INITIALIZED;
    if (m_invalidated) return Win32::AUDCLNT_E_DEVICE_INVALIDATED;
    return Win32::S_OK;
}

Win32::HRESULT AudioLoopbackCapture::GetNextPacketSize(uint32_t* frames) {
    if (!frames) return Win32::E_POINTER;
    std::lock_guard<std::mutex> guard(m_mutex);
    *frames = 0;
    if (Win32::HRESULT hr = PacketStateLocked(); Win32::FAILED(hr)) return hr;
    // A lent packet is still at the front, so its size is reported again until it is released.
    // With nothing queued the answer is S_OK and 0 frames.
    if (!m_queue.Empty()) *frames = m_queue.Front().frames;
    return Win32::S_OK;
}

Win32::HRESULT AudioLoopbackCapture::GetBuffer(const uint8_t** data, uint32_t* frames,
                                               Win32::DWORD* flags, uint64_t* devicePosition,
                                               uint64_t* qpcPosition) {
    if (!data || !frames || !flags) return Win32::E_POINTER;
    std::lock_guard<std::mutex> guard(m_mutex);
    *data = nullptr;
    *frames = 0;
    *flags = 0;
    if (Win32::HRESULT hr = PacketStateLocked(); Win32::FAILED(hr)) return hr;
    // Only one packet can be lent at a time; a second call before ReleaseBuffer is refused and the
    // first loan stands.
    if (m_lent) return Win32::AUDCLNT_E_OUT_OF_ORDER;
    // A success code, so FAILED does not catch it. Nothing was lent, and ReleaseBuffer must not
    // follow.
    if (m_queue.Empty()) return Win32::AUDCLNT_S_BUFFER_EMPTY;
    // The front packet stays put while lent: new packets only go to the back.
    const AudioCapturePacket& packet = m_queue.Front();
    *data = packet.data.data();
    *frames = packet.frames;
    *flags = packet.flags;
    if (devicePosition) *devicePosition = packet.devicePosition;
    if (qpcPosition) *qpcPosition = packet.qpcPosition;
    m_lent = true;
    return Win32::S_OK;
}

Win32::HRESULT AudioLoopbackCapture::ReleaseBuffer(uint32_t frames) {
    std::lock_guard<std::mutex> guard(m_mutex);
    if (Win32::HRESULT hr = PacketStateLocked(); Win32::FAILED(hr)) return hr;
    if (!m_lent || m_queue.Empty()) return Win32::AUDCLNT_E_OUT_OF_ORDER;
    // Giving back 0 frames ends the loan but keeps the packet, and the next GetBuffer returns it
    // again.
    if (frames == 0) {
        m_lent = false;
        return Win32::S_OK;
    }
    // A packet is consumed whole or not at all. Releasing 240 frames of a 480-frame packet fails
    // and leaves it lent.
    if (frames != m_queue.Front().frames) return Win32::AUDCLNT_E_INVALID_SIZE;
    m_queue.PopFront();
    m_lent = false;
    return Win32::S_OK;
}

Win32::HRESULT AudioLoopbackCapture::ReadPacket(AudioCapturePacket* packet) {
    if (!packet) return Win32::E_POINTER;
    std::lock_guard<std::mutex> guard(m_mutex);
    if (Win32::HRESULT hr = PacketStateLocked(); Win32::FAILED(hr)) return hr;
    // Popping now would remove the very packet whose data pointer the caller of GetBuffer still
    // holds.
    if (m_lent) return Win32::AUDCLNT_E_OUT_OF_ORDER;
    if (m_queue.Empty()) return Win32::AUDCLNT_S_BUFFER_EMPTY;
    *packet = m_queue.PopFront();
    return Win32::S_OK;
}

bool AudioLoopbackCapture::WaitForPacket(std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> guard(m_mutex);
    // The condition is also met by a stop or a failure, so readers do not sleep through the
    // timeout when no more sound can come.
    m_changed.wait_for(guard, timeout, [&] { return !m_started || m_invalidated || !m_queue.Empty(); });
    // Checked again because the wait may have ended for any of those reasons or by timeout. With
    // several readers, another may take the packet before the caller does.
    return m_started && !m_invalidated && !m_queue.Empty();
}

}  // namespace Os
