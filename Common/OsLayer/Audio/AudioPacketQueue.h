#pragma once
// The packets a capture stream has delivered and not yet handed out. Bytes
// arrive in deliveries of any size (a null pointer with a length is a hole in
// the stream); they are cut into whole-frame packets of at most packetFrames
// frames, each flagged AUDCLNT_BUFFERFLAGS_SILENT when it is a hole (given as
// zeros) or holds only zero bytes. A packet that would take the queue above
// its capacity is dropped, and the next packet kept carries
// AUDCLNT_BUFFERFLAGS_DATA_DISCONTINUITY; device positions count dropped
// frames too, so the gap shows. Not thread-safe: its owner guards it.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

#include "OsLayer/Win32Values.h"

namespace Os {

struct AudioCapturePacket {
    std::vector<uint8_t> data;    // whole frames
    uint32_t frames = 0;
    Win32::DWORD flags = 0;       // AUDCLNT_BUFFERFLAGS_*
    uint64_t devicePosition = 0;  // frames delivered before this packet
    // CLOCK_MONOTONIC in 100-ns units when its first frame was captured
    // (estimated from its arrival less the duration of what arrived with it).
    uint64_t qpcPosition = 0;
};

class AudioPacketQueue {
public:
    // Empties the queue and sets its geometry (capacity at least one packet).
    void Reset(uint32_t frameBytes, uint32_t rate, uint32_t packetFrames, uint64_t capacityFrames);
    // Takes one delivery that reached this process at `arrived` (100-ns units).
    void Push(const void* data, size_t bytes, uint64_t arrived);

    bool Empty() const { return m_packets.empty(); }
    const AudioCapturePacket& Front() const { return m_packets.front(); }
    AudioCapturePacket PopFront();
    uint64_t QueuedFrames() const { return m_queuedFrames; }
    uint64_t CapacityFrames() const { return m_capacityFrames; }
    // Frames delivered since Reset, dropped ones included.
    uint64_t Position() const { return m_position; }

private:
    uint32_t m_frameBytes = 0;
    uint32_t m_rate = 0;
    uint32_t m_packetFrames = 1;
    uint64_t m_capacityFrames = 0;
    uint64_t m_queuedFrames = 0;
    uint64_t m_position = 0;
    bool m_discontinuity = false;
    std::vector<uint8_t> m_partial;  // bytes of an incomplete frame
    std::deque<AudioCapturePacket> m_packets;
};

}  // namespace Os
