/*
 * Stores pushed frames in one byte vector and hands them out from a moving head, holding the level
 * near the target. Reset must set a frame size first; until then Push and Pull return without
 * doing anything. Push trims a queue that has grown too long, while Pull decides between sound and
 * silence and trims delay that lingers.
 */
#include "OsLayer/Audio/AudioJitterBuffer.h"

#include <algorithm>
#include <cstring>

namespace Os {

void AudioJitterBuffer::Reset(uint32_t frameBytes, uint8_t silence, uint32_t targetFrames, uint32_t limitFrames,
                              uint32_t windowFrames, uint32_t lowFrames) {
    m_frameBytes = frameBytes;
    m_silence = silence;
    m_target = targetFrames;
    // Keeping low <= target <= limit means neither trim can aim above the level that triggered it.
    m_limit = std::max(targetFrames, limitFrames);
    m_window = windowFrames;
    m_low = std::min(lowFrames, targetFrames);
    m_bytes.clear();
    m_head = 0;
    m_playing = false;
    m_windowPulled = 0;
    m_windowLow = UINT64_MAX;
    m_counts = Counts{};
}

uint32_t AudioJitterBuffer::QueuedFrames() const {
    return m_frameBytes ? static_cast<uint32_t>((m_bytes.size() - m_head) / m_frameBytes) : 0;
}

// Moves only the head and asks for no more than is queued; Push later reclaims the space.
void AudioJitterBuffer::DropOldest(uint64_t frames) {
    const size_t bytes = static_cast<size_t>(std::min<uint64_t>(frames, QueuedFrames())) * m_frameBytes;
    m_head += bytes;
    m_counts.dropped += bytes / m_frameBytes;
}

void AudioJitterBuffer::Push(const void* data, uint32_t frames) {
    if (m_frameBytes == 0 || frames == 0 || !data) return;
    m_counts.received += frames;
    const auto* bytes = static_cast<const uint8_t*>(data);
    const size_t length = static_cast<size_t>(frames) * m_frameBytes;
    // The level is tested first, so the byte scan is skipped while the buffer is still filling.
    if (QueuedFrames() >= m_target &&
        std::all_of(bytes, bytes + length, [this](uint8_t b) { return b == m_silence; })) {
        m_counts.leftOut += frames;
        return;
    }
    // The space of frames already handed out goes before it is needed again.
    if (m_head > 0 && m_head >= m_bytes.size() / 2) {
        m_bytes.erase(m_bytes.begin(), m_bytes.begin() + static_cast<std::ptrdiff_t>(m_head));
        m_head = 0;
    }
    m_bytes.insert(m_bytes.end(), bytes, bytes + length);
    const uint32_t queued = QueuedFrames();
    // With target 480 and limit 960, a push that brings the level to 1100 drops 620 frames.
    if (queued > m_limit) DropOldest(queued - m_target);
}

void AudioJitterBuffer::Pull(void* out, uint32_t frames) {
    if (m_frameBytes == 0 || frames == 0 || !out) return;
    auto* to = static_cast<uint8_t*>(out);
    const size_t length = static_cast<size_t>(frames) * m_frameBytes;
    // The test for more than 0 frames matters with a target of 0: an empty buffer would otherwise
    // start playing and count an underrun on each pull.
    if (!m_playing && QueuedFrames() >= m_target && QueuedFrames() > 0) m_playing = true;
    if (!m_playing) {
        std::memset(to, m_silence, length);
        m_counts.padded += frames;
        return;
    }
    const uint32_t taken = std::min(frames, QueuedFrames());
    const size_t takenBytes = static_cast<size_t>(taken) * m_frameBytes;
    std::memcpy(to, m_bytes.data() + m_head, takenBytes);
    m_head += takenBytes;
    m_counts.played += taken;
    // A pull of 480 with 300 waiting plays 300, pads 180 and counts one underrun. Playing then
    // pauses until the target is reached again, and the window starts afresh.
    if (taken < frames) {
        std::memset(to + takenBytes, m_silence, length - takenBytes);
        m_counts.padded += frames - taken;
        ++m_counts.underruns;
        m_playing = false;
        m_windowPulled = 0;
        m_windowLow = UINT64_MAX;
        return;
    }
    if (m_window == 0) return;
    // Measured after the frames are taken, when the level is at its lowest for this pull.
    m_windowLow = std::min<uint64_t>(m_windowLow, QueuedFrames());
    m_windowPulled += frames;
    if (m_windowPulled < m_window) return;
    // Frames that waited beyond the low mark through a whole window were
    // never needed to bridge a late arrival: only delay.
    if (m_windowLow > m_low) DropOldest(m_windowLow - m_low);
    m_windowPulled = 0;
    m_windowLow = UINT64_MAX;
}

}  // namespace Os
