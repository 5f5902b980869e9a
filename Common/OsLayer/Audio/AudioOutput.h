#pragma once
// A playback stream on the default playback device, in a format of the
// caller's choosing (the server converts it to the device's). The format is
// checked (ValidateWaveFormat) before anything is opened.
//
// Opened with Open, the buffer holds up to the duration given; playback
// begins as soon as frames arrive, and an underrun pauses it until more
// arrive (nothing is skipped).
//
// Opened with OpenPaced, the server's clock sets the pace: the stream asks
// for frames as the device plays, and every request is answered at once, on
// the connection's loop thread, from a jitter buffer (AudioJitterBuffer.h)
// that Write fills without waiting: sound once the buffer's target waits,
// silence until then and whenever it ran dry. The stream so never runs dry
// at the server, which would otherwise play late frames by rewinding the
// device (what a recorder of the device's monitor already took is not taken
// again, and a device crackles). It plays on the loop thread's highest
// allowed priority. The stream is opened on the default sink by name (not
// wherever the server's rules would route a new stream), and from then on
// goes where any stream goes: along with a change of the default, to a sink
// a person moves it to, to what is left when its sink goes away; it is
// never opened anew for what it plays.
//
// A stream that the server ends answers AUDCLNT_E_DEVICE_INVALIDATED.
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "OsLayer/Audio/AudioConnection.h"
#include "OsLayer/Audio/AudioJitterBuffer.h"
#include "OsLayer/Win32Values.h"

struct pa_stream;

namespace Os {

// The timing of a paced stream.
struct AudioPlayoutTiming {
    // What the server keeps queued, the device's own share included.
    std::chrono::milliseconds stream{40};
    // The size of each request: the server asks again once this much has
    // been played.
    std::chrono::milliseconds request{10};
    // The jitter buffer's target, limit and window (AudioJitterBuffer.h); its
    // low mark is the target less one request.
    std::chrono::milliseconds target{30};
    std::chrono::milliseconds limit{90};
    std::chrono::milliseconds window{1000};
};

class AudioOutput {
public:
    explicit AudioOutput(std::shared_ptr<AudioConnection> connection);
    ~AudioOutput();
    AudioOutput(const AudioOutput&) = delete;
    AudioOutput& operator=(const AudioOutput&) = delete;

    // Opens and starts the stream. Already open: S_FALSE (the stream keeps its
    // format). A refused format: AUDCLNT_E_UNSUPPORTED_FORMAT, with the reason
    // in `error`, and nothing is opened. A bufferDuration of 0 or less means
    // 1 second.
    Win32::HRESULT Open(const Win32::WAVEFORMATEXTENSIBLE& format,
                        Win32::REFERENCE_TIME bufferDuration = 10000000, std::string* error = nullptr);
    // The same with a latency to keep: the buffer size and the frames
    // writable follow from `latency`, and the device plays less than that
    // ahead, so that what is written now is heard at most about twice that
    // later; bufferDuration bounds what the server would hold. A latency of
    // 0, or one not below the buffer, makes the whole buffer the latency, as
    // above.
    Win32::HRESULT Open(const Win32::WAVEFORMATEXTENSIBLE& format, Win32::REFERENCE_TIME bufferDuration,
                        Win32::REFERENCE_TIME latency, std::string* error = nullptr);
    // Opens and starts a paced stream (the top of this file); answers as
    // Open. The server asks for the stream's frames at once, and is given
    // silence until the target waits.
    Win32::HRESULT OpenPaced(const Win32::WAVEFORMATEXTENSIBLE& format, const AudioPlayoutTiming& timing = {},
                             std::string* error = nullptr);
    // Stops and releases the stream; frames not yet played are dropped.
    Win32::HRESULT Stop();
    bool IsOpen() const;
    bool IsPaced() const;
    Win32::WAVEFORMATEXTENSIBLE Format() const;
    // The sink the stream was opened on by name (empty: the server's choice).
    std::string SinkName() const;

    // The buffer size, the frames waiting in it, and the frames that can be
    // written now (buffer size less padding). A paced stream's padding counts
    // its jitter buffer too.
    Win32::HRESULT GetBufferSize(uint32_t* frames);
    Win32::HRESULT GetCurrentPadding(uint32_t* frames);
    Win32::HRESULT GetWritableFrames(uint32_t* frames);

    // Writes `frames` whole frames of the stream's format, waiting up to
    // maxWait in all for room (0: only what fits now). S_OK when all were
    // written, S_FALSE when the time ran out first; `written` tells how many.
    // A paced stream takes all of them into its jitter buffer at once.
    Win32::HRESULT Write(const void* data, uint32_t frames, std::chrono::milliseconds maxWait,
                         uint32_t* written);
    // Time from now until a frame written now is heard, in microseconds (a
    // paced stream's jitter buffer included).
    Win32::HRESULT GetLatency(uint64_t* microseconds);
    // Waits until everything written has been played (bounded by `timeout`).
    // Not for a paced stream (E_UNEXPECTED): the server's requests never end.
    Win32::HRESULT Drain(std::chrono::milliseconds timeout);
    // A paced stream's jitter buffer: its counts and the frames waiting in it.
    Win32::HRESULT GetPlayoutCounts(AudioJitterBuffer::Counts* counts, uint32_t* queued = nullptr);

private:
    friend struct OutputCallbacks;
    Win32::HRESULT OpenStream(const Win32::WAVEFORMATEXTENSIBLE& format, Win32::REFERENCE_TIME bufferDuration,
                              Win32::REFERENCE_TIME latency, const AudioPlayoutTiming* paced, std::string* error);
    // Answers the server's request from the jitter buffer (the loop thread).
    void FeedLocked();
    void CloseLocked();
    Win32::HRESULT StateLocked(std::string* error = nullptr) const;
    Win32::HRESULT FramesLocked(uint32_t* bufferFrames, uint32_t* writableFrames) const;

    std::shared_ptr<AudioConnection> m_connection;
    mutable std::recursive_mutex m_control;  // every operation
    pa_stream* m_stream = nullptr;           // under the loop lock
    Win32::WAVEFORMATEXTENSIBLE m_format{};
    uint32_t m_frameBytes = 0;
    std::string m_sinkName;
    // Paced: the jitter buffer and the bytes of a request, under the loop lock.
    bool m_paced = false;
    bool m_priorityTried = false;
    AudioJitterBuffer m_jitter;
    std::vector<uint8_t> m_request;
};

}  // namespace Os
