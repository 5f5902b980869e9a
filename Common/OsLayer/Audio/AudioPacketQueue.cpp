/*
 * Cuts captured bytes into packets of whole frames, each with its position and estimated capture
 * time. Reset must set the geometry first, as Push ignores data until then; Push adds at the back
 * while capacity lasts, and PopFront makes room again.
 */
#include "OsLayer/Audio/AudioPacketQueue.h"

#include <algorithm>

namespace Os {
namespace {

bool AllZero(const uint8_t* data, size_t size) {
    for (size_t i = 0; i < size; ++i)
        if (data[i] != 0) return false;
    return true;
}

}  // namespace

void AudioPacketQueue::Reset(uint32_t frameBytes, uint32_t rate, uint32_t packetFrames,
                             uint64_t capacityFrames) {
    m_frameBytes = frameBytes;
    m_rate = rate;
    // At least one frame per packet, or the loop in Push would never advance.
    m_packetFrames = std::max<uint32_t>(1, packetFrames);
    m_capacityFrames = std::max<uint64_t>(m_packetFrames, capacityFrames);
    m_queuedFrames = 0;
    m_position = 0;
    m_discontinuity = false;
    m_partial.clear();
    m_packets.clear();
}

void AudioPacketQueue::Push(const void* data, size_t bytes, uint64_t arrived) {
    if (m_frameBytes == 0 || m_rate == 0 || bytes == 0) return;
    const bool hole = data == nullptr;
    // Bytes left over from the last delivery go first, so a frame split between two deliveries is
    // joined again.
    std::vector<uint8_t> buffer;
    buffer.reserve(m_partial.size() + bytes);
    buffer.insert(buffer.end(), m_partial.begin(), m_partial.end());
    if (hole)
        buffer.resize(buffer.size() + bytes, 0);
    else
        buffer.insert(buffer.end(), static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + bytes);
    // With 8-byte frames, 20 bytes give 16 to cut now and 4 to keep for the next delivery.
    const size_t whole = buffer.size() / m_frameBytes * m_frameBytes;
    m_partial.assign(buffer.begin() + static_cast<std::ptrdiff_t>(whole), buffer.end());
    if (whole == 0) return;

    const uint64_t totalFrames = whole / m_frameBytes;
    // The last frame is taken to be captured on arrival: 960 frames at 48000 Hz began 200000 units
    // (20 ms) earlier. The minimum stops the time from going below 0.
    const uint64_t firstFrameTime = arrived - std::min<uint64_t>(arrived, totalFrames * 10000000ull / m_rate);
    for (uint64_t offset = 0; offset < totalFrames;) {
        const uint32_t frames = static_cast<uint32_t>(std::min<uint64_t>(totalFrames - offset, m_packetFrames));
        AudioCapturePacket packet;
        packet.frames = frames;
        packet.devicePosition = m_position;
        packet.qpcPosition = firstFrameTime + offset * 10000000ull / m_rate;
        const auto begin = buffer.begin() + static_cast<std::ptrdiff_t>(offset * m_frameBytes);
        const auto end = begin + static_cast<std::ptrdiff_t>(static_cast<uint64_t>(frames) * m_frameBytes);
        m_position += frames;
        offset += frames;
        if (m_queuedFrames + frames > m_capacityFrames) {
            // Full: this packet is lost, and the next one kept says so.
            m_discontinuity = true;
            continue;
        }
        packet.data.assign(begin, end);
        if (hole || AllZero(packet.data.data(), packet.data.size()))
            packet.flags |= Win32::AUDCLNT_BUFFERFLAGS_SILENT;
        if (m_discontinuity) {
            packet.flags |= Win32::AUDCLNT_BUFFERFLAGS_DATA_DISCONTINUITY;
            m_discontinuity = false;
        }
        m_queuedFrames += frames;
        m_packets.push_back(std::move(packet));
    }
}

// The queue must not be empty; callers test Empty first.
AudioCapturePacket AudioPacketQueue::PopFront() {
    AudioCapturePacket packet = std::move(m_packets.front());
    m_packets.pop_front();
    m_queuedFrames -= packet.frames;
    return packet;
}

}  // namespace Os
