#pragma once
// A video source of the test's own on a PipeWire daemon (a WaylandSession
// without a compositor runs one): it stands where a compositor's screen-cast
// stream would, with a picture the test draws, the damage of each change as
// metadata (or none), and a cursor as metadata. Each change goes out as one
// buffer holding the whole picture. PipeWire hands a consumer that has not
// taken a buffer by the next cycle the newer one instead, so a consumer sees
// the newest picture, not necessarily every buffer; DrawLost makes such a
// buffer that never arrives on purpose.
//
//   hvtest::PipeWireProducer source({.width = 320, .height = 240});
//   ASSERT_TRUE(source.Start()) << source.error();   // NodeId() is then known
//   ... a consumer connects to source.NodeId() ...
//   ASSERT_TRUE(source.WaitForConsumer());
//   ASSERT_TRUE(source.Draw({10, 20, 30, 40}, 0xFF0000));   // queued when true
//
// Its own library (hv_pipewire_producer), linked to libpipewire-0.3, so that
// the test support of everyone else does not need PipeWire.
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace hvtest {

class PipeWireProducer {
public:
    // The byte order of the pixels in the buffers (the names of PipeWire's
    // video formats: memory order).
    enum class Format { BGRx, RGBx, BGRA, xRGB };
    // The byte order of the cursor's bitmap.
    enum class CursorFormat { BGRA, RGBA, ARGB, ABGR };

    struct Options {
        uint32_t width = 320;
        uint32_t height = 240;
        Format format = Format::BGRx;
        // Damage metadata is offered, and each buffer names what changed
        // since the previous one.
        bool damage = true;
        CursorFormat cursorFormat = CursorFormat::BGRA;
        // The buffers' headers carry sequence numbers 1, 2, 3, ... (one per
        // buffer, a lost one's included); otherwise 0, as GNOME's Mutter
        // sends them.
        bool numbered = false;
        // A consumer that comes is sent the whole picture at once; otherwise
        // with the first change (a compositor slow to render its first).
        bool pictureAtOnce = true;
        // The picture sent when the first consumer comes goes in a buffer
        // that never arrives (as DrawLost); the next time the source
        // streams, it is sent again.
        bool firstPictureLost = false;
    };
    struct Rect {
        int32_t x, y, w, h;
    };

    PipeWireProducer();
    explicit PipeWireProducer(Options options);
    ~PipeWireProducer();
    PipeWireProducer(const PipeWireProducer&) = delete;
    PipeWireProducer& operator=(const PipeWireProducer&) = delete;

    // Connects to this process's PipeWire daemon (PIPEWIRE_RUNTIME_DIR /
    // XDG_RUNTIME_DIR, PIPEWIRE_REMOTE) and waits (bounded) until the source
    // has a node. False with error().
    bool Start();
    const std::string& error() const { return m_error; }
    uint32_t NodeId() const;

    // Waits until a consumer streams from the source (a watchdog bound).
    bool WaitForConsumer(std::chrono::milliseconds bound = std::chrono::seconds(30));
    // Waits until the source stops streaming (its consumer paused).
    bool WaitForPause(std::chrono::milliseconds bound = std::chrono::seconds(30));
    // The consumers linked to the source now (the daemon's links from its
    // node), and a wait until there are `count` (a watchdog bound).
    size_t Consumers() const;
    bool WaitForConsumers(size_t count, std::chrono::milliseconds bound = std::chrono::seconds(30));

    // The source stops painting (as a compositor that hangs): from now on it
    // sends nothing, not even the picture a consumer asks for by pausing and
    // going on.
    void Freeze();

    // Changes of the picture (0x00RRGGBB). Each waits until the buffer that
    // holds it is queued to the consumer; the buffer's damage is what was
    // drawn (more than 16 rectangles: the whole picture).
    bool Fill(uint32_t rgb);
    bool Draw(Rect r, uint32_t rgb);
    bool DrawMany(const std::vector<Rect>& rects, uint32_t rgb);
    // A buffer whose damage names `reported` instead (none: an empty list).
    bool DrawReporting(const std::vector<Rect>& drawn, uint32_t rgb, const std::vector<Rect>& reported);
    // A change of the picture alone, sent with the next buffer (such as the
    // whole picture sent when the source streams again, as GNOME's Mutter
    // sends it).
    void Paint(Rect r, uint32_t rgb);
    // A change that went out in a buffer the consumer never got: the picture
    // changes and that buffer's damage and sequence number are used up, but
    // nothing is sent; the next buffer reports its own change only.
    void DrawLost(Rect r, uint32_t rgb);
    // The cursor: a new position only, a position with a shape (0xAARRGGBB
    // pixels, row by row), or a shape of none (the cursor is hidden).
    bool MoveCursor(int32_t x, int32_t y);
    bool SetCursor(int32_t x, int32_t y, uint32_t width, uint32_t height, int32_t hotX, int32_t hotY,
                   std::vector<uint32_t> argb);
    bool HideCursor();

    // The buffers queued to the consumer so far.
    uint64_t BuffersSent() const;
    // The times the source stopped streaming (its consumer paused) so far.
    uint64_t Pauses() const;

    struct Internals;

private:
    bool Send();

    std::unique_ptr<Internals> m_in;
    std::string m_error;
};

}  // namespace hvtest
