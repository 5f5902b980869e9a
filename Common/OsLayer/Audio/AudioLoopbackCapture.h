#pragma once
// Loopback capture: records what the default playback device plays, from the
// device's monitor source, as 32-bit float frames at the device's rate and
// channel count (the mix format). Captured audio waits in packets of at most
// 10 ms, in a buffer of the duration given to Start; when the buffer is full,
// newer packets are dropped and the next packet kept carries
// AUDCLNT_BUFFERFLAGS_DATA_DISCONTINUITY.
//
// A packet is flagged AUDCLNT_BUFFERFLAGS_SILENT (2) when it is a hole in the
// stream (delivered as zeros) or holds only zero samples. When the device goes
// away or the server ends, the packet calls answer AUDCLNT_E_DEVICE_INVALIDATED
// until Stop or Start; Start releases the dead stream and opens the current
// default device.
//
// The packet calls (GetNextPacketSize, GetBuffer, ReleaseBuffer, ReadPacket)
// never wait for the sound server. Do not call Stop while a buffer from
// GetBuffer is in use on another thread.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "OsLayer/Audio/AudioConnection.h"
#include "OsLayer/Audio/AudioPacketQueue.h"
#include "OsLayer/Win32Values.h"

struct pa_stream;

namespace Os {

class AudioLoopbackCapture {
public:
    explicit AudioLoopbackCapture(std::shared_ptr<AudioConnection> connection);
    ~AudioLoopbackCapture();
    AudioLoopbackCapture(const AudioLoopbackCapture&) = delete;
    AudioLoopbackCapture& operator=(const AudioLoopbackCapture&) = delete;

    // Opens the default playback device's monitor and starts capturing.
    // Already started: S_FALSE. No default device: E_NOTFOUND. A bufferDuration
    // of 0 or less means 1 second (10000000).
    Win32::HRESULT Start(Win32::REFERENCE_TIME bufferDuration = 10000000, std::string* error = nullptr);
    // Stops and releases the stream, dropping what was not read. S_OK also
    // when not started.
    Win32::HRESULT Stop();
    bool IsStarted() const;

    // Valid while started: the mix format, and the device and source names.
    Win32::WAVEFORMATEXTENSIBLE Format() const;
    std::string DeviceName() const;
    std::string SourceName() const;

    // Frames in the next packet (0 when none is waiting).
    Win32::HRESULT GetNextPacketSize(uint32_t* frames);
    // Lends the next packet until ReleaseBuffer; AUDCLNT_S_BUFFER_EMPTY with 0
    // frames when none is waiting; AUDCLNT_E_OUT_OF_ORDER while one is lent.
    Win32::HRESULT GetBuffer(const uint8_t** data, uint32_t* frames, Win32::DWORD* flags,
                             uint64_t* devicePosition, uint64_t* qpcPosition);
    // Gives back the lent packet: `frames` as lent consumes it, 0 keeps it for
    // the next GetBuffer, anything else is AUDCLNT_E_INVALID_SIZE.
    Win32::HRESULT ReleaseBuffer(uint32_t frames);
    // Takes the next packet whole; AUDCLNT_S_BUFFER_EMPTY when none is waiting.
    Win32::HRESULT ReadPacket(AudioCapturePacket* packet);
    // Waits until a packet is waiting (true), or the capture stops or fails,
    // or the time runs out (false).
    bool WaitForPacket(std::chrono::milliseconds timeout);

private:
    friend struct LoopbackCallbacks;
    void CloseLocked();
    void Accept(const void* data, size_t bytes);
    void MarkInvalidated();
    Win32::HRESULT PacketStateLocked() const;

    std::shared_ptr<AudioConnection> m_connection;
    std::recursive_mutex m_control;  // Start and Stop

    pa_stream* m_stream = nullptr;   // under the loop lock

    mutable std::mutex m_mutex;      // everything below
    std::condition_variable m_changed;
    bool m_started = false;
    bool m_invalidated = false;
    bool m_lent = false;
    Win32::WAVEFORMATEXTENSIBLE m_format{};
    std::string m_device, m_source;
    AudioPacketQueue m_queue;
};

}  // namespace Os
