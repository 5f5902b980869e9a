/*
 * Plays sound through one PulseAudio stream in one of two ways. On a plain stream Write hands
 * frames to the server itself and waits for room; on a paced one Write only fills a jitter buffer,
 * and the stream's write callback empties it as the server asks. OpenStream builds both kinds, and
 * CloseLocked puts the stream's fields back after a failure, a stop or a dead stream. Calls that
 * use the stream take m_control first and the connection's loop lock second, while callbacks run
 * on the loop thread with the loop lock already held.
 */
#include "OsLayer/Audio/AudioOutput.h"

#include <pulse/context.h>
#include <pulse/error.h>
#include <pulse/stream.h>
#include <pulse/thread-mainloop.h>

#include <algorithm>

#include "OsLayer/Audio/AudioFormat.h"
#include "OsLayer/Audio/PulseFormat.h"
#include "OsLayer/Sync/Thread.h"

namespace Os {
namespace {

// Counted in 100-ns units. A tenth of it, 100 ms, is also the least maxlength of a paced stream.
constexpr Win32::REFERENCE_TIME kDefaultBuffer = 10000000;  // 1 second
// Bounds what callers may ask for, so that adding a huge wait such as milliseconds::max() to the
// current time cannot overflow the deadline.
constexpr std::chrono::hours kLongestWait{24};

}  // namespace

// PulseAudio calls these on the loop thread with the loop lock held, so they must neither take
// that lock nor wait.
struct OutputCallbacks {
    // Serves state changes and underflows alike: the signal makes a thread in WaitLocked test its
    // condition again.
    static void Wake(pa_stream*, void* self) { static_cast<AudioOutput*>(self)->m_connection->Signal(); }
    // The size the server passes is ignored, because FeedLocked asks for the writable size itself.
    // A plain stream is only signalled, which wakes a Write that waits for room.
    static void WakeWrite(pa_stream*, size_t, void* self) {
        auto* output = static_cast<AudioOutput*>(self);
        if (output->m_paced) output->FeedLocked();
        output->m_connection->Signal();
    }
    // The flag is an int on the waiting caller's stack: 0 until the server answers, then 1 for
    // success or -1 for refusal.
    static void Success(pa_stream*, int success, void* flag) { *static_cast<int*>(flag) = success ? 1 : -1; }
};

AudioOutput::AudioOutput(std::shared_ptr<AudioConnection> connection)
    : m_connection(std::move(connection)) {}

AudioOutput::~AudioOutput() { Stop(); }

// Tells that a stream is held, not that it still plays: one the server ended counts as open until
// it is released by Stop or the next open.
bool AudioOutput::IsOpen() const {
    std::lock_guard<std::recursive_mutex> control(m_control);
    return m_stream != nullptr;
}

bool AudioOutput::IsPaced() const {
    std::lock_guard<std::recursive_mutex> control(m_control);
    return m_stream != nullptr && m_paced;
}

Win32::WAVEFORMATEXTENSIBLE AudioOutput::Format() const {
    std::lock_guard<std::recursive_mutex> control(m_control);
    return m_format;
}

std::string AudioOutput::SinkName() const {
    std::lock_guard<std::recursive_mutex> control(m_control);
    return m_sinkName;
}

Win32::HRESULT AudioOutput::StateLocked(std::string* error) const {
    if (!m_stream) {
        if (error) *error = "the playback stream is not open";
        return Win32::AUDCLNT_E_NOT_INITIALIZED;
    }
    // A stream still being created counts as good too; only unconnected, failed and terminated
    // ones are refused.
    if (!PA_STREAM_IS_GOOD(pa_stream_get_state(m_stream))) {
        if (error) *error = "the sound server ended the playback stream";
        return Win32::AUDCLNT_E_DEVICE_INVALIDATED;
    }
    return Win32::S_OK;
}

// A latency of 0 leaves the target length at the whole buffer.
Win32::HRESULT AudioOutput::Open(const Win32::WAVEFORMATEXTENSIBLE& format,
                                 Win32::REFERENCE_TIME bufferDuration, std::string* error) {
    return Open(format, bufferDuration, 0, error);
}

Win32::HRESULT AudioOutput::Open(const Win32::WAVEFORMATEXTENSIBLE& format, Win32::REFERENCE_TIME bufferDuration,
                                 Win32::REFERENCE_TIME latency, std::string* error) {
    return OpenStream(format, bufferDuration, latency, nullptr, error);
}

// The zero duration and latency have no effect here: the paced branch of OpenStream sets the
// buffer sizes from `timing`.
Win32::HRESULT AudioOutput::OpenPaced(const Win32::WAVEFORMATEXTENSIBLE& format, const AudioPlayoutTiming& timing,
                                      std::string* error) {
    return OpenStream(format, 0, 0, &timing, error);
}

// A null `paced` selects a plain stream. Once the fields below are set, every failure goes through
// CloseLocked, so a failed open leaves no half-made stream behind.
Win32::HRESULT AudioOutput::OpenStream(const Win32::WAVEFORMATEXTENSIBLE& format, Win32::REFERENCE_TIME bufferDuration,
                                       Win32::REFERENCE_TIME latency, const AudioPlayoutTiming* paced,
                                       std::string* error) {
    if (Win32::HRESULT hr = AudioConnection::CheckCaller(m_connection.get(), error); hr != Win32::S_OK) return hr;
    std::lock_guard<std::recursive_mutex> control(m_control);
    // A paced stream goes to the default sink by name, not wherever the
    // server's rules would route a new stream. Asked before the loop lock is
    // taken: a wait under it lets go of one level only.
    std::string sinkName;
    if (paced) {
        if (Win32::HRESULT hr = m_connection->GetDefaultDeviceNames(&sinkName, nullptr, error); Win32::FAILED(hr))
            return hr;
    }
    AudioConnection::Lock lock(*m_connection);
    // Looked at before the format, so a live stream answers S_FALSE even when the new format is a
    // bad one. A dead stream is released here, which lets the same object be opened again without
    // Stop.
    if (m_stream) {
        if (Win32::SUCCEEDED(StateLocked())) return Win32::S_FALSE;
        CloseLocked();
    }
    std::string reason;
    if (Win32::HRESULT hr = ValidateWaveFormat(format, &reason); Win32::FAILED(hr)) {
        if (error) *error = "playback format refused: " + reason;
        return hr;
    }
    pa_sample_spec sampleSpec{};
    pa_channel_map map{};
    // A format can pass validation and still have no PulseAudio sample format or channel map.
    if (!Pulse::SampleSpecOf(format, &sampleSpec) || !Pulse::ChannelMapOf(format, &map)) {
        if (error) *error = "playback format refused: " + DescribeWaveFormat(format);
        return Win32::AUDCLNT_E_UNSUPPORTED_FORMAT;
    }
    if (!m_connection->IsConnectedLocked())
        return m_connection->FailureLocked("the sound server is gone", error);
    // Must come before the latency is compared with the duration below.
    if (bufferDuration <= 0) bufferDuration = kDefaultBuffer;

    // These fields and the jitter buffer are set before the stream connects, because the wait for
    // it lets the loop run and the write callback may then call FeedLocked.
    m_frameBytes = format.Format.nBlockAlign;
    m_format = format;
    m_sinkName = sinkName;
    m_paced = paced != nullptr;
    m_stream = pa_stream_new(m_connection->Context(), "Playback", &sampleSpec, &map);
    if (!m_stream) {
        Win32::HRESULT hr = m_connection->FailureLocked("cannot make the playback stream", error);
        CloseLocked();
        return hr;
    }
    pa_stream_set_state_callback(m_stream, &OutputCallbacks::Wake, this);
    pa_stream_set_write_callback(m_stream, &OutputCallbacks::WakeWrite, this);
    pa_stream_set_underflow_callback(m_stream, &OutputCallbacks::Wake, this);

    // Turns a duration in 100-ns units into bytes of whole frames: 400000 (40 ms) at 48000 Hz with
    // 8-byte frames is 40000 microseconds, 1920 frames, 15360 bytes. The result is at least one
    // frame, and its upper bound keeps it clear of (uint32_t)-1, which PulseAudio reads as
    // "server's choice".
    auto wholeFrames = [&](Win32::REFERENCE_TIME duration) {
        uint64_t bytes = pa_usec_to_bytes(static_cast<pa_usec_t>(duration / 10), &sampleSpec);
        bytes = std::max<uint64_t>(m_frameBytes, bytes / m_frameBytes * m_frameBytes);
        return static_cast<uint32_t>(std::min<uint64_t>(bytes, 0x7FFFFFFFu / m_frameBytes * m_frameBytes));
    };
    pa_buffer_attr attr;
    attr.maxlength = wholeFrames(bufferDuration);
    // The server aims to keep tlength bytes queued, so by default it asks for the whole buffer.
    attr.tlength = attr.maxlength;
    attr.prebuf = m_frameBytes;  // start with the first frame, as a shared-mode client does
    attr.minreq = static_cast<uint32_t>(-1);
    // Matters only to recording streams.
    attr.fragsize = static_cast<uint32_t>(-1);
    // With these flags the library keeps its timing up to date and estimates between updates, so
    // GetLatency seldom needs to ask the server.
    auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_INTERPOLATE_TIMING | PA_STREAM_AUTO_TIMING_UPDATE);
    // The server asks for `latency` ahead and has the device play less than
    // that ahead of it (its latency follows from the stream's), so a frame
    // written now is heard at most about twice that later.
    if (latency > 0 && latency < bufferDuration) attr.tlength = wholeFrames(latency);
    if (paced) {
        // One millisecond is 10000 units of 100 ns.
        auto ticks = [](std::chrono::milliseconds ms) { return static_cast<Win32::REFERENCE_TIME>(ms.count()) * 10000; };
        auto frames = [&](std::chrono::milliseconds ms) { return wholeFrames(ticks(ms)) / m_frameBytes; };
        // The stream's whole latency is `stream` (the server splits it
        // between the device and its queue); it asks for `request` at a
        // time and starts once its queue is full, which the first answer
        // makes it. Nothing is written but what it asks for.
        attr.tlength = wholeFrames(ticks(paced->stream));
        // A request is held to half the queue, so that the next one comes before the queue is
        // empty. With 8-byte frames at 48000 Hz, a 10 ms stream has a tlength of 3840 bytes, so a
        // 10 ms request is cut from 3840 to 1920.
        attr.minreq = std::min(wholeFrames(ticks(paced->request)), attr.tlength / 2 / m_frameBytes * m_frameBytes);
        // Half of a one-frame queue rounds down to 0, hence the floor of one frame.
        attr.minreq = std::max(attr.minreq, m_frameBytes);
        attr.prebuf = static_cast<uint32_t>(-1);
        // Four times the queue or 100 ms, whichever is longer: 160 ms for the default 40 ms
        // stream.
        attr.maxlength = std::max<uint32_t>(attr.tlength * 4, wholeFrames(kDefaultBuffer / 10));
        flags = static_cast<pa_stream_flags_t>(flags | PA_STREAM_ADJUST_LATENCY);
        const uint8_t silence = format.Format.wBitsPerSample == 8 ? 0x80 : 0;  // 8-bit samples are unsigned
        // Playing from the target, the level falls as low as the target less
        // one request between arrivals.
        const uint32_t target = frames(paced->target), request = attr.minreq / m_frameBytes;
        // With the default timing at 48000 Hz the target is 1440 frames and the request 480, so
        // the low mark is 960. A target no larger than the request gives 0 instead of wrapping
        // around.
        m_jitter.Reset(m_frameBytes, silence, target, frames(paced->limit),
                       paced->window.count() > 0 ? frames(paced->window) : 0, target > request ? target - request : 0);
    }
    // A null name leaves the choice of sink to the server; this is the case for plain streams,
    // whose sinkName stays empty.
    if (pa_stream_connect_playback(m_stream, sinkName.empty() ? nullptr : sinkName.c_str(), &attr, flags, nullptr,
                                   nullptr) < 0) {
        Win32::HRESULT hr = m_connection->FailureLocked("cannot start playback", error);
        CloseLocked();
        return hr;
    }
    // The condition also ends on a failed stream, so a refusal is reported at once and not as a
    // timeout.
    bool settled = m_connection->WaitLocked(
        [&] {
            pa_stream_state_t s = pa_stream_get_state(m_stream);
            return s == PA_STREAM_READY || !PA_STREAM_IS_GOOD(s);
        },
        m_connection->Deadline());
    if (!settled) {
        if (error) *error = "the sound server did not open the playback stream in time";
        CloseLocked();
        return Win32::HRESULT_FROM_WIN32(Win32::ERROR_TIMEOUT);
    }
    if (pa_stream_get_state(m_stream) != PA_STREAM_READY) {
        Win32::HRESULT hr = m_connection->FailureLocked("cannot start playback", error);
        CloseLocked();
        return hr;
    }
    if (error) error->clear();
    return Win32::S_OK;
}

Win32::HRESULT AudioOutput::Stop() {
    return AudioConnection::StopDevice(m_connection, m_control, [this] { CloseLocked(); });
}

// Needs the loop lock, since callbacks use the same fields. m_priorityTried stays as it is,
// because it concerns the loop thread and not the stream.
void AudioOutput::CloseLocked() {
    AudioConnection::ReleaseStreamLocked(m_stream);
    m_format = Win32::WAVEFORMATEXTENSIBLE{};
    m_frameBytes = 0;
    m_sinkName.clear();
    m_paced = false;
    m_jitter.Reset(0, 0, 0, 0, 0);
    m_request.clear();
    m_request.shrink_to_fit();
}

void AudioOutput::FeedLocked() {
    // A frame size of 0 would make the division below fail.
    if (!m_stream || m_frameBytes == 0 || !PA_STREAM_IS_GOOD(pa_stream_get_state(m_stream))) return;
    if (!m_priorityTried) {
        // This thread now writes the playback: the highest priority it may
        // take (refused without the right; it then feeds at its own).
        m_priorityTried = true;
        SetCurrentThreadPriority(Win32::THREAD_PRIORITY_TIME_CRITICAL);
    }
    const size_t writable = pa_stream_writable_size(m_stream);
    if (writable == static_cast<size_t>(-1)) return;
    // Only whole frames are answered; a remainder smaller than a frame stays writable for the next
    // request.
    const uint32_t frames = static_cast<uint32_t>(std::min<size_t>(writable / m_frameBytes, UINT32_MAX));
    if (frames == 0) return;
    // The vector is kept between requests, so once it has grown to the largest one the loop thread
    // no longer allocates here.
    m_request.resize(static_cast<size_t>(frames) * m_frameBytes);
    m_jitter.Pull(m_request.data(), frames);
    // Without a free callback PulseAudio copies the bytes, so m_request can be reused for the next
    // request.
    pa_stream_write(m_stream, m_request.data(), m_request.size(), nullptr, 0, PA_SEEK_RELATIVE);
}

// Either pointer may be null. The size is the tlength the server granted, which may differ from
// the one requested; maxlength is not used, as the writable size is measured against tlength.
Win32::HRESULT AudioOutput::FramesLocked(uint32_t* bufferFrames, uint32_t* writableFrames) const {
    if (Win32::HRESULT hr = StateLocked(); Win32::FAILED(hr)) return hr;
    const pa_buffer_attr* attr = pa_stream_get_buffer_attr(m_stream);
    size_t writable = pa_stream_writable_size(m_stream);
    if (!attr || writable == static_cast<size_t>(-1))
        return m_connection->FailureLocked("cannot read the playback buffer", nullptr);
    if (bufferFrames) *bufferFrames = attr->tlength / m_frameBytes;
    if (writableFrames) *writableFrames = static_cast<uint32_t>(std::min<size_t>(writable / m_frameBytes, UINT32_MAX));
    return Win32::S_OK;
}

Win32::HRESULT AudioOutput::GetBufferSize(uint32_t* frames) {
    if (!frames) return Win32::E_POINTER;
    *frames = 0;
    if (!m_connection) return Win32::E_POINTER;
    // Tested before any lock is taken: the thread holding m_control may be waiting for the loop,
    // which could not run on if it blocked here, and PulseAudio forbids locking the loop from its
    // own thread.
    if (m_connection->OnLoopThread()) return Win32::E_UNEXPECTED;
    std::lock_guard<std::recursive_mutex> control(m_control);
    AudioConnection::Lock lock(*m_connection);
    return FramesLocked(frames, nullptr);
}

Win32::HRESULT AudioOutput::GetWritableFrames(uint32_t* frames) {
    if (!frames) return Win32::E_POINTER;
    *frames = 0;
    if (!m_connection) return Win32::E_POINTER;
    if (m_connection->OnLoopThread()) return Win32::E_UNEXPECTED;
    std::lock_guard<std::recursive_mutex> control(m_control);
    AudioConnection::Lock lock(*m_connection);
    return FramesLocked(nullptr, frames);
}

Win32::HRESULT AudioOutput::GetCurrentPadding(uint32_t* frames) {
    if (!frames) return Win32::E_POINTER;
    *frames = 0;
    if (!m_connection) return Win32::E_POINTER;
    if (m_connection->OnLoopThread()) return Win32::E_UNEXPECTED;
    std::lock_guard<std::recursive_mutex> control(m_control);
    AudioConnection::Lock lock(*m_connection);
    uint32_t size = 0, writable = 0;
    // Both numbers come from one hold of the loop lock, so they belong to the same moment. A size
    // of 1920 with 480 writable gives a padding of 1440.
    if (Win32::HRESULT hr = FramesLocked(&size, &writable); Win32::FAILED(hr)) return hr;
    *frames = size > writable ? size - writable : 0;
    // With 960 frames in the jitter buffer, that 1440 becomes 2400, so a paced stream's padding
    // can exceed what GetBufferSize reports.
    if (m_paced) *frames += m_jitter.QueuedFrames();
    return Win32::S_OK;
}

// Holds m_control for the whole call, waits included, so other operations on this object wait
// until it returns.
Win32::HRESULT AudioOutput::Write(const void* data, uint32_t frames, std::chrono::milliseconds maxWait,
                                  uint32_t* written) {
    if (written) *written = 0;
    // Answered before the other checks, so zero frames succeed even with null data or no open
    // stream.
    if (frames == 0) return Win32::S_OK;
    if (!data || !m_connection) return Win32::E_POINTER;
    if (m_connection->OnLoopThread()) return Win32::E_UNEXPECTED;
    std::lock_guard<std::recursive_mutex> control(m_control);
    AudioConnection::Lock lock(*m_connection);
    // Also guards the divisions below, as m_frameBytes is 0 while no stream is open.
    if (Win32::HRESULT hr = StateLocked(); Win32::FAILED(hr)) return hr;
    // Playing happens later in FeedLocked, so maxWait plays no part here.
    if (m_paced) {
        m_jitter.Push(data, frames);
        if (written) *written = frames;
        return Win32::S_OK;
    }
    // One deadline covers all rounds of the loop; a negative wait counts as 0.
    const auto deadline = AudioConnection::Clock::now() +
                          std::clamp<std::chrono::milliseconds>(maxWait, std::chrono::milliseconds(0), kLongestWait);
    const auto* bytes = static_cast<const uint8_t*>(data);
    uint32_t done = 0;
    while (done < frames) {
        // Asked again in each round, because waiting lets go of the loop lock and the stream may
        // end meanwhile. `written` then still tells how much was handed over before the failure.
        if (Win32::HRESULT hr = StateLocked(); Win32::FAILED(hr)) {
            if (written) *written = done;
            return hr;
        }
        size_t writable = pa_stream_writable_size(m_stream);
        if (writable == static_cast<size_t>(-1)) {
            if (written) *written = done;
            return m_connection->FailureLocked("cannot write to the playback stream", nullptr);
        }
        // Writes what fits and comes back for the rest: of 1000 frames with room for 600, the
        // first round writes 600, and the other 400 follow once there is room.
        uint32_t now = static_cast<uint32_t>(std::min<uint64_t>(frames - done, writable / m_frameBytes));
        if (now > 0) {
            if (pa_stream_write(m_stream, bytes + static_cast<size_t>(done) * m_frameBytes,
                                static_cast<size_t>(now) * m_frameBytes, nullptr, 0, PA_SEEK_RELATIVE) < 0) {
                if (written) *written = done;
                return m_connection->FailureLocked("cannot write to the playback stream", nullptr);
            }
            done += now;
            continue;
        }
        // An ended stream or a read error also ends the wait, so that the next round reports the
        // real failure instead of a timeout.
        bool room = m_connection->WaitLocked(
            [&] {
                if (!PA_STREAM_IS_GOOD(pa_stream_get_state(m_stream))) return true;
                size_t w = pa_stream_writable_size(m_stream);
                return w == static_cast<size_t>(-1) || w >= m_frameBytes;
            },
            deadline);
        // Running out of time is no error: the frames already written stay queued and the answer
        // is S_FALSE.
        if (!room) break;
    }
    if (written) *written = done;
    return done == frames ? Win32::S_OK : Win32::S_FALSE;
}

Win32::HRESULT AudioOutput::GetLatency(uint64_t* microseconds) {
    if (!microseconds) return Win32::E_POINTER;
    *microseconds = 0;
    if (!m_connection) return Win32::E_POINTER;
    if (m_connection->OnLoopThread()) return Win32::E_UNEXPECTED;
    std::lock_guard<std::recursive_mutex> control(m_control);
    AudioConnection::Lock lock(*m_connection);
    if (Win32::HRESULT hr = StateLocked(); Win32::FAILED(hr)) return hr;
    pa_usec_t usec = 0;
    int negative = 0;
    // Fails with PA_ERR_NODATA until the first timing information has arrived, which is usual just
    // after opening.
    if (pa_stream_get_latency(m_stream, &usec, &negative) < 0) {
        if (pa_context_errno(m_connection->Context()) != PA_ERR_NODATA)
            return m_connection->FailureLocked("cannot read the playback latency", nullptr);
        // No timing information yet: ask for it once.
        int success = 0;
        pa_operation* op = pa_stream_update_timing_info(m_stream, &OutputCallbacks::Success, &success);
        Win32::HRESULT hr = m_connection->FinishLocked(op, m_connection->Deadline(),
                                                       "cannot read the playback latency", nullptr);
        if (Win32::FAILED(hr)) return hr;
        // This second reading decides the outcome, so the `success` flag is not looked at.
        if (pa_stream_get_latency(m_stream, &usec, &negative) < 0)
            return m_connection->FailureLocked("cannot read the playback latency", nullptr);
    }
    *microseconds = negative ? 0 : usec;
    // Adds the time the jitter buffer holds: 960 frames at 48000 Hz are 20000 microseconds. The
    // product is 64-bit because 32 bits would overflow from 4295 frames on.
    if (m_paced && m_format.Format.nSamplesPerSec > 0)
        *microseconds += static_cast<uint64_t>(m_jitter.QueuedFrames()) * 1000000 / m_format.Format.nSamplesPerSec;
    return Win32::S_OK;
}

Win32::HRESULT AudioOutput::Drain(std::chrono::milliseconds timeout) {
    if (!m_connection) return Win32::E_POINTER;
    if (m_connection->OnLoopThread()) return Win32::E_UNEXPECTED;
    std::lock_guard<std::recursive_mutex> control(m_control);
    AudioConnection::Lock lock(*m_connection);
    if (Win32::HRESULT hr = StateLocked(); Win32::FAILED(hr)) return hr;
    // Placed after the state check, so a stream that is closed or ended gives its own error first.
    if (m_paced) return Win32::E_UNEXPECTED;
    int success = 0;
    pa_operation* op = pa_stream_drain(m_stream, &OutputCallbacks::Success, &success);
    const auto deadline = AudioConnection::Clock::now() +
                          std::clamp<std::chrono::milliseconds>(timeout, std::chrono::milliseconds(0), kLongestWait);
    Win32::HRESULT hr = m_connection->FinishLocked(op, deadline, "cannot drain the playback stream", nullptr);
    if (Win32::FAILED(hr)) return hr;
    // The operation can be over without having succeeded. An ended stream is told apart here, so
    // the caller learns that it has to be opened again.
    if (success != 1) {
        if (Win32::FAILED(StateLocked())) return Win32::AUDCLNT_E_DEVICE_INVALIDATED;
        return m_connection->FailureLocked("cannot drain the playback stream", nullptr);
    }
    return Win32::S_OK;
}

// Both outputs are cleared before any check that can fail after them, and are read under one hold
// of the loop lock, so the counts and the queue length match.
Win32::HRESULT AudioOutput::GetPlayoutCounts(AudioJitterBuffer::Counts* counts, uint32_t* queued) {
    if (!counts) return Win32::E_POINTER;
    *counts = AudioJitterBuffer::Counts{};
    if (queued) *queued = 0;
    if (!m_connection) return Win32::E_POINTER;
    if (m_connection->OnLoopThread()) return Win32::E_UNEXPECTED;
    std::lock_guard<std::recursive_mutex> control(m_control);
    AudioConnection::Lock lock(*m_connection);
    if (Win32::HRESULT hr = StateLocked(); Win32::FAILED(hr)) return hr;
    if (!m_paced) return Win32::E_UNEXPECTED;
    *counts = m_jitter.GetCounts();
    if (queued) *queued = m_jitter.QueuedFrames();
    return Win32::S_OK;
}

}  // namespace Os
