#pragma once
// Screen capture of an X display: the stand-in for the GDI capture context and
// the pixel copy of desktop duplication.
//
// A grab copies a rectangle of the root window (or of another window given at
// initialisation) into a caller's buffer as 32-bit pixels, rows top-down,
// each pixel the bytes B, G, R, X in memory with X always 0: the layout of a
// 32-bit top-down DIB section (stride width * 4 for a whole image; the caller
// may pass any larger stride).
//
// Two ways to read the pixels give the same bytes:
// - shared memory (MIT-SHM XShmGetImage) into one segment that is reused
//   between grabs and made anew when a grab needs more room;
// - a plain XGetImage, for remote displays, servers without the extension, or
//   when the segment cannot be made or attached.
// Automatic uses shared memory where it works and falls back to the plain
// way for good after the first failure to set it up.
//
// A mirror (shared memory only) is a pixmap in a shared segment that holds
// one area of the window: the server copies pixels into it on request,
// limited to a region, and the caller reads them straight from the segment.
// A copy is a request without a reply, so copies ride along with whatever
// round trip comes next: once the reply to any later request has arrived,
// the copied pixels are in the segment. Where the server has no shared
// pixmaps (or the display is remote) no mirror can be made and grabs are
// the way.
//
// A capture object is used by one thread at a time; separate objects may be
// used on separate threads, also over one shared connection.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "OsLayer/Display/DisplayConnection.h"
#include "OsLayer/Display/PixelLayout.h"
#include "OsLayer/Win32Values.h"

namespace Os {

enum class CaptureMethod : int32_t {
    Automatic = 0,
    SharedMemory = 1,  // fail rather than fall back
    Plain = 2,
};

class ScreenCapture {
public:
    ScreenCapture();
    ~ScreenCapture();
    ScreenCapture(const ScreenCapture&) = delete;
    ScreenCapture& operator=(const ScreenCapture&) = delete;

    // Opens the display (empty name: $DISPLAY) and reads the visual of the
    // window to capture (0: the root window). Fails with ERROR_NOT_SUPPORTED
    // for a visual that is not TrueColor at 24 or 32 bits per pixel, and for
    // SharedMemory where MIT-SHM cannot be used. Re-initialising releases first.
    bool Initialize(const std::string& displayName = {},
                    CaptureMethod method = CaptureMethod::Automatic, unsigned long window = 0);
    bool Initialize(std::shared_ptr<DisplayConnection> connection,
                    CaptureMethod method = CaptureMethod::Automatic, unsigned long window = 0);
    // Detaches and removes the segment and drops the connection. Always true.
    bool Release();
    bool IsInitialized() const { return m_connection != nullptr; }

    // Copies `rect` (window coordinates, right and bottom exclusive) into
    // `dst`, row r at dst + r * dstStride; only the width * 4 pixel bytes of
    // each row are written. A failed grab writes nothing into dst and sets
    // the last error: ERROR_INVALID_PARAMETER for an empty rectangle
    // or one not inside the window, ERROR_INSUFFICIENT_BUFFER when dstStride
    // is below width * 4 or dst is shorter than (height - 1) * dstStride +
    // width * 4, ERROR_NOT_READY when not initialised or the connection is
    // lost, ERROR_GEN_FAILURE when the server refuses the request,
    // ERROR_NOT_SUPPORTED (SharedMemory only) when the server cannot attach
    // the segment, an errno translation when the segment cannot be made.
    bool Grab(const Win32::RECT& rect, std::span<uint8_t> dst, size_t dstStride);

    // Makes the mirror of `area` (window coordinates, right and bottom
    // exclusive; anew when one of another area exists). False, with the last
    // error set, when it cannot be made: ERROR_NOT_SUPPORTED without shared
    // pixmaps, ERROR_INVALID_PARAMETER for an area not inside the window.
    bool StartMirror(const Win32::RECT& area);
    void StopMirror();
    bool HasMirror() const;
    const Win32::RECT& MirrorArea() const;
    // Queues the copy of the window's pixels inside `region` (an XFixes
    // region in window coordinates; 0: the whole area) into the mirror.
    // Sends the requests without waiting; the caller holds the connection's
    // lock (an XErrorTrap) and makes a round trip before reading.
    void QueueMirrorCopy(unsigned long region);
    // The mirror's rows as the server lays them out (Layout(), MirrorStride()
    // bytes apart), the area's top-left pixel first; null without a mirror.
    const uint8_t* MirrorPixels() const;
    size_t MirrorStride() const;
    // Whether the mirror's pixels are B, G, R, X bytes already (the X byte
    // may hold anything), so that they can be used without ConvertToBgrx.
    bool MirrorIsBgrx() const;
    // Converts `rect` (window coordinates, inside the mirror's area) from
    // the mirror into dst as Grab does, without asking the server.
    bool ReadMirror(const Win32::RECT& rect, std::span<uint8_t> dst, size_t dstStride);

    // The way pixels are read now (SharedMemory or Plain once initialised).
    CaptureMethod ActiveMethod() const { return m_active; }
    // The captured window's size, as read at initialisation (and again when
    // a grab asks beyond it or the server refuses a grab).
    uint32_t Width() const { return m_width; }
    uint32_t Height() const { return m_height; }
    const PixelLayout& Layout() const { return m_layout; }
    const std::shared_ptr<DisplayConnection>& Connection() const { return m_connection; }

    // The shared segment, for diagnostics: its id (-1 when none), its size in
    // bytes, and how many segments this object has made so far.
    int SharedSegmentId() const;
    size_t SharedSegmentBytes() const;
    uint32_t SharedSegmentsCreated() const;

    struct Shm;
    struct Mirror;

private:
    bool ReadGeometry();
    bool GrabShared(const Win32::RECT& rect, uint8_t* dst, size_t dstStride, bool& setupFailed);
    bool GrabPlain(const Win32::RECT& rect, uint8_t* dst, size_t dstStride);
    bool EnsureSegment(uint32_t width, uint32_t height, bool& setupFailed);
    void FreeSegment();

    std::shared_ptr<DisplayConnection> m_connection;
    unsigned long m_window = 0;
    void* m_visual = nullptr;  // Xlib Visual*
    int m_depth = 0;
    uint32_t m_width = 0;
    uint32_t m_height = 0;
    PixelLayout m_layout;
    CaptureMethod m_requested = CaptureMethod::Automatic;
    CaptureMethod m_active = CaptureMethod::Plain;
    std::unique_ptr<Shm> m_shm;
    std::unique_ptr<Mirror> m_mirror;
};

}  // namespace Os
