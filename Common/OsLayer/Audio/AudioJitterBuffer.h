#pragma once
// The frames a paced playback stream was given and has not yet handed to the
// sound server, kept at a target level so that sound arriving unevenly plays
// evenly:
//
// - Pull gives the server exactly what it asks for: sound while playing,
//   silence otherwise. Playing begins once the target is waiting (the
//   prebuffer), and again after the buffer ran dry while playing (an
//   underrun: what was there is played, silence fills the rest).
// - A push that takes the buffer above its limit drops the oldest frames down
//   to the target at once (sound held up on the way and then arriving at
//   once plays from its newest part, at the target's delay).
// - A buffer whose lowest level over a window of playback stayed above the
//   low mark (the lowest level that playing from the target reaches as it
//   goes: the target less one pull) drops that excess from its oldest frames
//   (the delay an underrun or a late burst added goes again).
// - A push of silence only (every byte the format's silence) while the
//   target is waiting is left out.
//
// Not thread-safe: its owner guards it.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace Os {

class AudioJitterBuffer {
public:
    struct Counts {
        uint64_t received = 0;   // frames pushed
        uint64_t played = 0;     // frames pulled as sound
        uint64_t dropped = 0;    // frames of sound dropped to come back to the target
        uint64_t leftOut = 0;    // frames of silence pushed and left out
        uint64_t padded = 0;     // frames of silence pulled in place of sound
        uint64_t underruns = 0;  // times it ran dry while playing
    };

    // Empties the buffer and sets its geometry: the frame size, the byte of
    // silence (0x80 for 8-bit samples, else 0), the target level, the limit
    // (at least the target), the window of playback over which the lowest
    // level is watched (0: not watched) and the low mark (at most the
    // target). Counts start again from zero.
    void Reset(uint32_t frameBytes, uint8_t silence, uint32_t targetFrames, uint32_t limitFrames,
               uint32_t windowFrames = 0, uint32_t lowFrames = 0);
    void Push(const void* data, uint32_t frames);
    // Writes `frames` frames to `out`.
    void Pull(void* out, uint32_t frames);

    uint32_t QueuedFrames() const;
    bool Playing() const { return m_playing; }
    const Counts& GetCounts() const { return m_counts; }

private:
    void DropOldest(uint64_t frames);

    uint32_t m_frameBytes = 0;
    uint8_t m_silence = 0;
    uint32_t m_target = 0;
    uint32_t m_limit = 0;
    uint32_t m_window = 0;
    uint32_t m_low = 0;
    std::vector<uint8_t> m_bytes;  // the waiting frames are m_bytes[m_head...]
    size_t m_head = 0;
    bool m_playing = false;
    uint64_t m_windowPulled = 0;
    uint64_t m_windowLow = UINT64_MAX;
    Counts m_counts;
};

}  // namespace Os
