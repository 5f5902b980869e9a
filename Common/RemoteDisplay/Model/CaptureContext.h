#pragma once
// CGDICaptureContext: the screen area that the sharing side captures into
// CBitmapImage frames, over the X11 capture of the display layer (MIT-SHM
// XShmGetImage into a reused segment, plain XGetImage where shared memory
// cannot be used). Frames are 32-bit BGRX, rows top-down, stride width * 4:
// the CBitmapImage layout of depth 32.
//
//   SmartPtr<CGDICaptureContext> ctx = new CGDICaptureContext();
//   Win32::RECT area{0, 0, 1920, 1080};          // right and bottom exclusive
//   if (ctx->Initialize(std::string(), &area)) {
//       SmartPtr<CBitmapImage> frame = new CBitmapImage();
//       frame->CopyFromCaptureContext(ctx);
//   }
//
// Used by one capturing thread at a time.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Base/Object.h"
#include "OsLayer/Display/DisplayConnection.h"
#include "OsLayer/Display/ScreenCapture.h"
#include "OsLayer/Win32Values.h"

namespace RemoteDisplay {

class CGDICaptureContext : public virtual Base::Object {
public:
    CGDICaptureContext();
    ~CGDICaptureContext() override;

    // Opens the display (empty: $DISPLAY) and prepares the capture of `rect`
    // (desktop coordinates, right and bottom exclusive). 1 on success; 0 for
    // a null or empty rectangle or when the display cannot be captured
    // (what was set up is released). Re-initialising releases first.
    int Initialize(const std::string& displayName, const Win32::RECT* rect,
                   Os::CaptureMethod method = Os::CaptureMethod::Automatic);
    // The same over a connection shared with other users.
    int Initialize(std::shared_ptr<Os::DisplayConnection> connection, const Win32::RECT* rect,
                   Os::CaptureMethod method = Os::CaptureMethod::Automatic);
    // Releases the capture, empties the rectangle and the frame; always 1.
    int Release();

    int IsInitialized() const { return m_initialised; }
    const Win32::RECT& get_Rect() const { return m_rect; }
    uint32_t get_Width() const;
    uint32_t get_Height() const;
    // Shared memory or plain, once initialised.
    Os::CaptureMethod ActiveMethod() const { return m_capture.ActiveMethod(); }

    // Grabs the area into the context's frame memory (the stand-in for the
    // DIB section); false when not initialised or the grab fails (the last
    // error tells why; the frame then keeps the previous pixels).
    bool GrabFrame();
    // The frame memory: get_Height() rows of get_Width() * 4 bytes.
    const uint8_t* FrameBits() const { return m_frame.empty() ? nullptr : m_frame.data(); }
    uint64_t FrameBytes() const { return m_frame.size(); }

private:
    int Prepare(const Win32::RECT* rect);

    int m_initialised;
    Win32::RECT m_rect;
    Os::ScreenCapture m_capture;
    std::vector<uint8_t> m_frame;
};

}  // namespace RemoteDisplay
