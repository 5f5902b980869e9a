#pragma once
// capture_bench's floor of a screen cast: the least a consumer of a
// compositor's PipeWire stream can do. It takes each buffer on PipeWire's
// realtime thread, reads one pixel (the drawer's marker block) and gives the
// buffer back at once: no mirror, no comparing, no copy. What it measures is
// the compositor's own rate and its time from a client's commit to a
// buffer, beside which the display window's figures show what the sharing
// side adds.
//
// Linked to libpipewire-0.3 itself (the sharing side opens it on first use).
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace capturebench {

class TrivialCastReader {
public:
    struct Options {
        // The buffer count offered (a range 2 .. 16 around it).
        int buffers = 8;
        // The highest frame rate the format offered asks for (0: none asked
        // for, as the sharing side's stream offers).
        int maxFramerate = 0;
    };
    // Each buffer's marker (B, G, R of the pixel at x, y as 0xRRGGBB) and the
    // buffer header's presentation time (0 when it has none), called on
    // PipeWire's thread.
    using OnBuffer = std::function<void(uint32_t marker, int64_t ptsNs)>;

    TrivialCastReader(uint32_t x, uint32_t y, OnBuffer onBuffer);
    ~TrivialCastReader();
    TrivialCastReader(const TrivialCastReader&) = delete;
    TrivialCastReader& operator=(const TrivialCastReader&) = delete;

    // Connects to the node over this process's PipeWire daemon and waits
    // (bounded) until it streams. False with error().
    bool Start(uint32_t nodeId, Options options);
    const std::string& error() const { return m_error; }
    // The buffer count the stream got.
    uint32_t Buffers() const;

    struct Internals;

private:
    std::unique_ptr<Internals> m_in;
    std::string m_error;
};

}  // namespace capturebench
