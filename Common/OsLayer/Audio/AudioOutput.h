#pragma once
// A playback stream on the default playback device, in a format of the
// caller's choosing (the server converts it to the device's). The format is
// checked (ValidateWaveFormat) before anything is opened.
//
// The buffer holds up to the duration given to Open; playback begins as soon
// as frames arrive, and an underrun pauses it until more arrive (nothing is
// skipped). A stream that the server ends answers AUDCLNT_E_DEVICE_INVALIDATED.
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "OsLayer/Audio/AudioConnection.h"
#include "OsLayer/Win32Values.h"

struct pa_stream;

namespace Os {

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
    // Stops and releases the stream; frames not yet played are dropped.
    Win32::HRESULT Stop();
    bool IsOpen() const;
    Win32::WAVEFORMATEXTENSIBLE Format() const;

    // The buffer size, the frames waiting in it, and the frames that can be
    // written now (buffer size less padding).
    Win32::HRESULT GetBufferSize(uint32_t* frames);
    Win32::HRESULT GetCurrentPadding(uint32_t* frames);
    Win32::HRESULT GetWritableFrames(uint32_t* frames);

    // Writes `frames` whole frames of the stream's format, waiting up to
    // maxWait in all for room (0: only what fits now). S_OK when all were
    // written, S_FALSE when the time ran out first; `written` tells how many.
    Win32::HRESULT Write(const void* data, uint32_t frames, std::chrono::milliseconds maxWait,
                         uint32_t* written);
    // Time from now until a frame written now is heard, in microseconds.
    Win32::HRESULT GetLatency(uint64_t* microseconds);
    // Waits until everything written has been played (bounded by `timeout`).
    Win32::HRESULT Drain(std::chrono::milliseconds timeout);

private:
    friend struct OutputCallbacks;
    void CloseLocked();
    Win32::HRESULT StateLocked(std::string* error = nullptr) const;
    Win32::HRESULT FramesLocked(uint32_t* bufferFrames, uint32_t* writableFrames) const;

    std::shared_ptr<AudioConnection> m_connection;
    mutable std::recursive_mutex m_control;  // every operation
    pa_stream* m_stream = nullptr;           // under the loop lock
    Win32::WAVEFORMATEXTENSIBLE m_format{};
    uint32_t m_frameBytes = 0;
};

}  // namespace Os
