/*
 * Copies rectangles of an X window into a caller's buffer as B, G, R, 0 pixels, and can keep a
 * shared pixmap that mirrors an area of it. Initialize has to succeed first: it settles the
 * window, its pixel layout and whether shared memory is used. Grab then validates the request and
 * reads through GrabShared or GrabPlain, moving to the plain way for good when Automatic was asked
 * for and shared memory cannot be set up. The mirror has a segment of its own: StartMirror creates
 * it, QueueMirrorCopy has the server draw into it, and ReadMirror converts from it. Release undoes
 * both while the connection is still held.
 */
#include "OsLayer/Display/ScreenCapture.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <sys/ipc.h>
#include <sys/shm.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xfixes.h>

#include "OsLayer/LastError.h"

namespace Os {

// The segment and the header have separate lives: a change of size makes a new header, while the
// segment is replaced when it is too small. The capacity is the size it was created with, and the
// count of created segments survives FreeSegment.
struct ScreenCapture::Shm {
    XShmSegmentInfo info{};
    bool attached = false;  // info describes a live, attached segment
    size_t capacity = 0;
    uint32_t created = 0;
    XImage* image = nullptr;  // header over the segment, for the last size
};

// The pixmap's storage is the shared segment itself, so what the server draws appears in this
// process without a transfer. A non-zero pixmap is the sign of a live mirror; StopMirror releases
// the parts together and resets the whole structure.
struct ScreenCapture::Mirror {
    XShmSegmentInfo info{};
    bool attached = false;
    Pixmap pixmap = 0;
    GC gc = nullptr;
    Win32::RECT area{};
    size_t stride = 0;
};

namespace {

std::string Hex(unsigned long v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "0x%lx", v);
    return buf;
}

bool LostConnection(const DisplayConnection& c) {
    return SetDisplayError(Win32::ERROR_NOT_READY,
                           "the connection to X display \"" + c.Name() + "\" was lost");
}

}  // namespace

// Both structures are made here and stay for the object's life, so the methods use them without a
// null check.
ScreenCapture::ScreenCapture() : m_shm(std::make_unique<Shm>()), m_mirror(std::make_unique<Mirror>()) {}

ScreenCapture::~ScreenCapture() { Release(); }

// The previous capture is released before the new display is opened, so a failed open leaves the
// object uninitialised rather than on the old display.
bool ScreenCapture::Initialize(const std::string& displayName, CaptureMethod method,
                               unsigned long window) {
    Release();
    auto connection = DisplayConnection::Open(displayName);
    if (!connection) return false;
    return Initialize(std::move(connection), method, window);
}

// The members are set after the last check has passed, so a failure leaves the object released. A
// window of 0 stands for the root window.
bool ScreenCapture::Initialize(std::shared_ptr<DisplayConnection> connection, CaptureMethod method,
                               unsigned long window) {
    Release();
    if (!connection) return SetDisplayError(Win32::ERROR_INVALID_PARAMETER, "no display connection");
    if (connection->IsBroken()) return LostConnection(*connection);
    Display* dpy = connection->Native();
    if (window == 0) window = connection->RootWindowId();

    XWindowAttributes attrs{};
    PixelLayout layout;
    bool shmUsable = false;
    std::string shmReason;
    {
        XErrorTrap trap(*connection);
        Status ok = XGetWindowAttributes(dpy, window, &attrs);
        if (!ok || trap.HasError()) {
            if (connection->IsBroken()) return LostConnection(*connection);
            return SetDisplayError(Win32::ERROR_INVALID_HANDLE,
                                   "cannot read the attributes of window " + Hex(window) + ": " +
                                       trap.Describe());
        }
        Visual* visual = attrs.visual;
        // In a TrueColor visual the pixel value holds the channels directly, at fixed masks. Other
        // classes go through a colormap or, as DirectColor does, through changeable ramps, so
        // masks alone would not give the colour.
        if (!visual || visual->c_class != TrueColor) {
            return SetDisplayError(Win32::ERROR_NOT_SUPPORTED,
                                   "the window's visual is not TrueColor (class " +
                                       std::to_string(visual ? visual->c_class : -1) +
                                       ", depth " + std::to_string(attrs.depth) +
                                       "): only TrueColor at 24 or 32 bits per pixel is captured");
        }
        int count = 0;
        // Depth is the number of meaningful bits, bits per pixel the storage: depth 24 is commonly
        // stored in 32 bits. When no format has this depth the value stays 0, which
        // IsConvertibleLayout refuses.
        int bpp = 0;
        if (XPixmapFormatValues* formats = XListPixmapFormats(dpy, &count)) {
            for (int i = 0; i < count; ++i)
                if (formats[i].depth == attrs.depth) bpp = formats[i].bits_per_pixel;
            XFree(formats);
        }
        layout.bitsPerPixel = static_cast<uint32_t>(bpp);
        layout.msbFirst = ImageByteOrder(dpy) == MSBFirst;
        layout.redMask = static_cast<uint32_t>(visual->red_mask);
        layout.greenMask = static_cast<uint32_t>(visual->green_mask);
        layout.blueMask = static_cast<uint32_t>(visual->blue_mask);
        std::string why;
        if (!IsConvertibleLayout(layout, &why)) {
            return SetDisplayError(Win32::ERROR_NOT_SUPPORTED,
                                   "the window's pixel format cannot be captured (depth " +
                                       std::to_string(attrs.depth) + "): " + why);
        }
        // The server attaches the segment by its id, which has a meaning on this machine alone; a
        // remote server could offer the extension and still be of no use.
        if (method != CaptureMethod::Plain) {
            if (!connection->IsLocal())
                shmReason = "the display is not on this machine";
            else if (!XShmQueryExtension(dpy))
                shmReason = "the X server has no MIT-SHM extension";
            else
                shmUsable = true;
        }
    }
    // An explicit wish for shared memory fails here with the reason; Automatic goes on with plain
    // reads.
    if (method == CaptureMethod::SharedMemory && !shmUsable) {
        return SetDisplayError(Win32::ERROR_NOT_SUPPORTED,
                               "shared memory capture is not available on \"" + connection->Name() +
                                   "\": " + shmReason);
    }

    m_connection = std::move(connection);
    m_window = window;
    m_visual = attrs.visual;
    m_depth = attrs.depth;
    m_width = static_cast<uint32_t>(attrs.width);
    m_height = static_cast<uint32_t>(attrs.height);
    m_layout = layout;
    // The caller's choice is kept beside the active method, because Grab may fall back later only
    // when the choice was Automatic.
    m_requested = method;
    m_active = shmUsable ? CaptureMethod::SharedMemory : CaptureMethod::Plain;
    return true;
}

// The mirror and the segment go first, since detaching them from the server needs the connection.
// Calling it again does no harm: the helpers then find nothing to free.
bool ScreenCapture::Release() {
    StopMirror();
    FreeSegment();
    m_connection.reset();
    m_window = 0;
    m_visual = nullptr;
    m_depth = 0;
    m_width = m_height = 0;
    m_active = CaptureMethod::Plain;
    return true;
}

// 0 is a valid segment id, hence -1 for none.
int ScreenCapture::SharedSegmentId() const { return m_shm->attached ? m_shm->info.shmid : -1; }
size_t ScreenCapture::SharedSegmentBytes() const { return m_shm->attached ? m_shm->capacity : 0; }
uint32_t ScreenCapture::SharedSegmentsCreated() const { return m_shm->created; }

// Refreshes the stored size from the server. On failure the old size stays, and the callers go on
// with it.
bool ScreenCapture::ReadGeometry() {
    Display* dpy = m_connection->Native();
    XErrorTrap trap(*m_connection);
    ::Window root = 0;
    int x = 0, y = 0;
    unsigned int w = 0, h = 0, border = 0, depth = 0;
    if (!XGetGeometry(dpy, m_window, &root, &x, &y, &w, &h, &border, &depth) || trap.HasError())
        return false;
    m_width = w;
    m_height = h;
    return true;
}

// Frees the header and then the segment, each if present. EnsureSegment relies on this and takes
// the header out beforehand when it wants to keep it.
void ScreenCapture::FreeSegment() {
    Shm& s = *m_shm;
    if (s.image) {
        s.image->data = nullptr;  // the segment is not the header's to free
        XDestroyImage(s.image);
        s.image = nullptr;
    }
    if (s.attached) {
        // With a lost connection there is no one to tell: the server drops a client's attachments
        // when the client goes.
        if (m_connection && !m_connection->IsBroken()) {
            XErrorTrap trap(*m_connection);
            XShmDetach(m_connection->Native(), &s.info);
            trap.Sync();
        }
        // The mapping in this process exists whatever became of the connection, so it is undone in
        // either case. The info is cleared last, as both detach calls need it.
        shmdt(s.info.shmaddr);
        s.attached = false;
        s.info = XShmSegmentInfo{};
        s.capacity = 0;
    }
}

// Makes sure that a header of exactly this size and a segment large enough for it exist. At 32
// bits per pixel 1920 x 1080 needs 8294400 bytes; a following 800 x 600 needs 1920000, so it gets
// a new header over the same segment. setupFailed is set on the failures here, which lets Grab
// tell them from a bad area.
bool ScreenCapture::EnsureSegment(uint32_t width, uint32_t height, bool& setupFailed) {
    Shm& s = *m_shm;
    Display* dpy = m_connection->Native();
    if (!s.image || static_cast<uint32_t>(s.image->width) != width ||
        static_cast<uint32_t>(s.image->height) != height) {
        if (s.image) {
            s.image->data = nullptr;
            XDestroyImage(s.image);
            s.image = nullptr;
        }
        // The header refers to s.info, which stays at this address and is
        // updated in place when the segment is made anew.
        s.image = XShmCreateImage(dpy, static_cast<Visual*>(m_visual), static_cast<unsigned>(m_depth),
                                  ZPixmap, nullptr, &s.info, width, height);
        if (!s.image) {
            setupFailed = true;
            return SetDisplayError(Win32::ERROR_NOT_ENOUGH_MEMORY, "XShmCreateImage failed");
        }
    }
    // The row length comes from the header, as Xlib pads rows to the server's scanline unit.
    const size_t needed = static_cast<size_t>(s.image->bytes_per_line) * height;
    if (!s.attached || needed > s.capacity) {
        // Drop the old segment but keep the header.
        XImage* keep = s.image;
        // FreeSegment destroys the header it finds, so the pointer is hidden from it during the
        // call.
        s.image = nullptr;
        FreeSegment();
        s.image = keep;

        // IPC_PRIVATE always makes a new segment, and 0600 limits it to this user.
        int id = shmget(IPC_PRIVATE, needed, IPC_CREAT | 0600);
        if (id < 0) {
            // errno is saved at once, since building the message may change it.
            int err = errno;
            setupFailed = true;
            return SetDisplayError(Win32FromErrno(err), std::string("shmget of ") + std::to_string(needed) +
                                                        " bytes failed: " + std::strerror(err));
        }
        void* addr = shmat(id, nullptr, 0);
        if (addr == reinterpret_cast<void*>(-1)) {
            int err = errno;
            // A System V segment outlives the process unless it is removed, so this exit has to
            // mark it too.
            shmctl(id, IPC_RMID, nullptr);
            setupFailed = true;
            return SetDisplayError(Win32FromErrno(err), std::string("shmat failed: ") + std::strerror(err));
        }
        s.info.shmid = id;
        s.info.shmaddr = static_cast<char*>(addr);
        s.info.readOnly = False;
        bool attached = false;
        std::string why;
        {
            XErrorTrap trap(*m_connection);
            // XShmAttach just queues the request; a refusal comes back later as an X error. The
            // Sync is what shows whether the server really has the segment.
            attached = XShmAttach(dpy, &s.info) && trap.Sync();
            why = trap.Describe();
        }
        // Both sides hold the segment now (or the server never will): let the
        // system remove it once the last one detaches.
        shmctl(id, IPC_RMID, nullptr);
        if (!attached) {
            // The removal mark is already set, so giving up this last mapping makes the segment
            // disappear.
            shmdt(addr);
            s.info = XShmSegmentInfo{};
            setupFailed = true;
            if (m_connection->IsBroken()) return LostConnection(*m_connection);
            return SetDisplayError(Win32::ERROR_NOT_SUPPORTED,
                                   "the X server cannot attach the shared segment: " + why);
        }
        s.attached = true;
        s.capacity = needed;
        ++s.created;
    }
    // Set on each call: a new header has no data pointer yet, and a new segment may be mapped at
    // another address.
    s.image->data = s.info.shmaddr;
    return true;
}

// The server writes the area into the segment and the pixels are converted from there into dst.
// The header has exactly the size of the rectangle, because XShmGetImage takes width and height
// from it.
bool ScreenCapture::GrabShared(const Win32::RECT& rect, uint8_t* dst, size_t dstStride,
                               bool& setupFailed) {
    const uint32_t w = static_cast<uint32_t>(rect.right - rect.left);
    const uint32_t h = static_cast<uint32_t>(rect.bottom - rect.top);
    if (!EnsureSegment(w, h, setupFailed)) return false;
    XImage* image = m_shm->image;
    int error = 0;
    std::string why;
    {
        XErrorTrap trap(*m_connection);
        Bool ok = XShmGetImage(m_connection->Native(), m_window, image, rect.left, rect.top, AllPlanes);
        error = trap.ErrorCode();
        why = trap.Describe();
        // A failure without an X error gets the code -1, so that the check below sees it. As -1 is
        // none of the codes excluded there, it counts as a failed setup and lets Automatic fall
        // back.
        if (!ok && error == 0 && !m_connection->IsBroken()) error = -1;
    }
    if (m_connection->IsBroken()) return LostConnection(*m_connection);
    if (error != 0) {
        // A server that refuses the segment itself (rather than the area)
        // counts as a failed setup.
        if (error != BadMatch && error != BadDrawable && error != BadWindow && error != BadValue)
            setupFailed = true;
        // The window may have shrunk since its size was read; with the new size the next Grab can
        // refuse such a rectangle before asking the server.
        ReadGeometry();
        return SetDisplayError(Win32::ERROR_GEN_FAILURE,
                               "XShmGetImage failed: " + (why.empty() ? std::string("no reply") : why));
    }
    // The masks come from the window's visual, while storage size and byte order are taken from
    // the image, which describes the bytes that really arrived.
    PixelLayout layout = m_layout;
    layout.bitsPerPixel = static_cast<uint32_t>(image->bits_per_pixel);
    layout.msbFirst = image->byte_order == MSBFirst;
    if (!IsConvertibleLayout(layout))
        return SetDisplayError(Win32::ERROR_NOT_SUPPORTED, "unexpected image format from the server");
    ConvertToBgrx(layout, reinterpret_cast<const uint8_t*>(image->data),
                  static_cast<size_t>(image->bytes_per_line), w, h, dst, dstStride);
    return true;
}

// The pixels travel through the X connection into an image that Xlib allocates for each call. It
// works without shared memory, at the price of that transfer and allocation.
bool ScreenCapture::GrabPlain(const Win32::RECT& rect, uint8_t* dst, size_t dstStride) {
    const uint32_t w = static_cast<uint32_t>(rect.right - rect.left);
    const uint32_t h = static_cast<uint32_t>(rect.bottom - rect.top);
    XImage* image = nullptr;
    std::string why;
    {
        XErrorTrap trap(*m_connection);
        image = XGetImage(m_connection->Native(), m_window, rect.left, rect.top, w, h, AllPlanes,
                          ZPixmap);
        why = trap.Describe();
        // An image that came together with an error is not used; dropping it leads to the common
        // error path below.
        if (image && trap.HasError()) {
            XDestroyImage(image);
            image = nullptr;
        }
    }
    if (m_connection->IsBroken()) {
        if (image) XDestroyImage(image);
        return LostConnection(*m_connection);
    }
    if (!image) {
        ReadGeometry();
        return SetDisplayError(Win32::ERROR_GEN_FAILURE,
                               "XGetImage failed: " + (why.empty() ? std::string("no image") : why));
    }
    PixelLayout layout = m_layout;
    layout.bitsPerPixel = static_cast<uint32_t>(image->bits_per_pixel);
    layout.msbFirst = image->byte_order == MSBFirst;
    // The conversion reads w x h pixels, so an image of another size could make it read past the
    // image's data.
    bool convertible = IsConvertibleLayout(layout) && static_cast<uint32_t>(image->width) == w &&
                       static_cast<uint32_t>(image->height) == h;
    if (convertible)
        ConvertToBgrx(layout, reinterpret_cast<const uint8_t*>(image->data),
                      static_cast<size_t>(image->bytes_per_line), w, h, dst, dstStride);
    // Frees the pixels along with the header, so it has to follow the conversion; it stands before
    // the check so that both outcomes pass through it.
    XDestroyImage(image);
    if (!convertible)
        return SetDisplayError(Win32::ERROR_NOT_SUPPORTED, "unexpected image format from the server");
    return true;
}

// Releases what exists of the mirror, complete or half built, which is why StartMirror can call it
// after a failure. On a live connection the GC and the pixmap go before the segment they draw into
// is detached.
void ScreenCapture::StopMirror() {
    Mirror& m = *m_mirror;
    if (m_connection && !m_connection->IsBroken() && (m.gc || m.pixmap || m.attached)) {
        XErrorTrap trap(*m_connection);
        Display* dpy = m_connection->Native();
        if (m.gc) XFreeGC(dpy, m.gc);
        if (m.pixmap) XFreePixmap(dpy, m.pixmap);
        if (m.attached) XShmDetach(dpy, &m.info);
        trap.Sync();
    } else if (m.gc) {
        // No request reaches a lost server: only the client's record of the GC goes.
        XFree(m.gc);
    }
    // Unmapped after the server was told, and also when the connection is lost, since the mapping
    // belongs to this process.
    if (m.attached) shmdt(m.info.shmaddr);
    *m_mirror = Mirror{};
}

bool ScreenCapture::HasMirror() const { return m_mirror->pixmap != 0; }
const Win32::RECT& ScreenCapture::MirrorArea() const { return m_mirror->area; }
// Points at the top left pixel of the mirrored area, in the server's own pixel layout. The pointer
// is good until the mirror is stopped, which Release and a StartMirror for another area do as
// well.
const uint8_t* ScreenCapture::MirrorPixels() const {
    return m_mirror->pixmap ? reinterpret_cast<const uint8_t*>(m_mirror->info.shmaddr) : nullptr;
}
size_t ScreenCapture::MirrorStride() const { return m_mirror->stride; }

// True when the mirror's bytes already lie in B, G, R order, the case ConvertToBgrx has its short
// path for. The fourth byte is whatever the server stored; ReadMirror clears it, MirrorPixels does
// not.
bool ScreenCapture::MirrorIsBgrx() const {
    return m_layout.bitsPerPixel == 32 && !m_layout.msbFirst && m_layout.redMask == 0x00FF0000u &&
           m_layout.greenMask == 0x0000FF00u && m_layout.blueMask == 0x000000FFu;
}

// Creates a segment, has the server attach it, and lays a pixmap of the area's size over it.
// Nothing is copied here: the pixels become meaningful once a QueueMirrorCopy has been carried
// out.
bool ScreenCapture::StartMirror(const Win32::RECT& area) {
    if (!m_connection) return SetDisplayError(Win32::ERROR_NOT_READY, "the capture is not initialised");
    if (m_connection->IsBroken()) return LostConnection(*m_connection);
    Mirror& m = *m_mirror;
    // Asking for the same area again keeps the mirror and what it holds.
    if (m.pixmap && m.area.left == area.left && m.area.top == area.top && m.area.right == area.right &&
        m.area.bottom == area.bottom)
        return true;
    // From here on the old mirror is gone, even when the new one cannot be made.
    StopMirror();
    if (m_active != CaptureMethod::SharedMemory)
        return SetDisplayError(Win32::ERROR_NOT_SUPPORTED, "no shared memory capture: no mirror");
    if (area.left < 0 || area.top < 0 || area.right <= area.left || area.bottom <= area.top ||
        static_cast<int64_t>(area.right) > m_width || static_cast<int64_t>(area.bottom) > m_height)
        return SetDisplayError(Win32::ERROR_INVALID_PARAMETER, "the mirrored area is not inside the window");
    Display* dpy = m_connection->Native();
    const uint32_t w = static_cast<uint32_t>(area.right - area.left);
    const uint32_t h = static_cast<uint32_t>(area.bottom - area.top);
    XErrorTrap trap(*m_connection);
    int major = 0, minor = 0;
    Bool pixmaps = False;
    // A server may offer shared images without shared pixmaps, so this is asked separately. The
    // format must be ZPixmap with 32-bit pixels, as the stride and the offsets in ReadMirror count
    // four bytes per pixel.
    if (!XShmQueryVersion(dpy, &major, &minor, &pixmaps) || !pixmaps || XShmPixmapFormat(dpy) != ZPixmap ||
        m_layout.bitsPerPixel != 32)
        return SetDisplayError(Win32::ERROR_NOT_SUPPORTED, "the X server has no shared pixmaps of 32 bits");
    const size_t stride = static_cast<size_t>(w) * 4;  // ZPixmap rows of 32-bit pixels, padded to 32 bits
    const int id = shmget(IPC_PRIVATE, stride * h, IPC_CREAT | 0600);
    if (id < 0) {
        const int err = errno;
        return SetDisplayError(Win32FromErrno(err), std::string("shmget failed: ") + std::strerror(err));
    }
    void* addr = shmat(id, nullptr, 0);
    if (addr == reinterpret_cast<void*>(-1)) {
        const int err = errno;
        shmctl(id, IPC_RMID, nullptr);
        return SetDisplayError(Win32FromErrno(err), std::string("shmat failed: ") + std::strerror(err));
    }
    m.info.shmid = id;
    m.info.shmaddr = static_cast<char*>(addr);
    m.info.readOnly = False;
    // As in EnsureSegment, a refusal shows up at the Sync, not in the return value.
    const bool attached = XShmAttach(dpy, &m.info) && trap.Sync();
    // Marked for removal as soon as both sides have had their chance to attach, so that the
    // segment cannot stay behind if the process dies.
    shmctl(id, IPC_RMID, nullptr);
    if (!attached) {
        shmdt(addr);
        m.info = XShmSegmentInfo{};
        if (m_connection->IsBroken()) return LostConnection(*m_connection);
        return SetDisplayError(Win32::ERROR_NOT_SUPPORTED, "the X server cannot attach the shared segment");
    }
    // Recorded before the pixmap is made, so that StopMirror detaches the segment if one of the
    // next steps fails.
    m.attached = true;
    m.pixmap = XShmCreatePixmap(dpy, m_window, m.info.shmaddr, &m.info, w, h, static_cast<unsigned>(m_depth));
    XGCValues values{};
    values.subwindow_mode = IncludeInferiors;  // the screen as shown, children included
    values.graphics_exposures = False;         // no NoExpose notices on the queue
    m.gc = XCreateGC(dpy, m.pixmap, GCSubwindowMode | GCGraphicsExposures, &values);
    // Xlib picks the pixmap's id itself and returns it before the server has answered, so a
    // non-zero id proves nothing; the Sync brings the errors.
    if (!m.pixmap || !m.gc || !trap.Sync()) {
        const std::string why = trap.Describe();
        trap.Sync();
        StopMirror();
        if (m_connection->IsBroken()) return LostConnection(*m_connection);
        return SetDisplayError(Win32::ERROR_NOT_SUPPORTED, "cannot make the shared pixmap: " + why);
    }
    // The area is stored last. StopMirror had reset it, so a failed start does not leave a stale
    // area behind.
    m.area = area;
    m.stride = stride;
    return true;
}

// Sends the server a copy of the mirrored area, clipped to an XFixes region; None as region lifts
// the clip and copies the whole area. With the area starting at x = 100, a region at x = 150 in
// the window clips at x = 50 in the pixmap. Both requests are merely queued: the pixels are there
// after the requests have been flushed and the server has handled them, and nothing here waits for
// that.
void ScreenCapture::QueueMirrorCopy(unsigned long region) {
    Mirror& m = *m_mirror;
    if (!m.pixmap || !m_connection || m_connection->IsBroken()) return;
    Display* dpy = m_connection->Native();
    // The clip origin is in the pixmap's coordinates, the region in the window's.
    XFixesSetGCClipRegion(dpy, m.gc, -m.area.left, -m.area.top, region);
    XCopyArea(dpy, m_window, m.pixmap, m.gc, m.area.left, m.area.top, static_cast<unsigned>(m.area.right - m.area.left),
              static_cast<unsigned>(m.area.bottom - m.area.top), 0, 0);
}

// Converts part of the mirror out of shared memory without asking the server, so it sees what the
// copies completed so far have drawn. The rectangle is in window coordinates, like the area.
bool ScreenCapture::ReadMirror(const Win32::RECT& rect, std::span<uint8_t> dst, size_t dstStride) {
    const Mirror& m = *m_mirror;
    if (!m.pixmap) return SetDisplayError(Win32::ERROR_NOT_READY, "no mirror");
    if (rect.left < m.area.left || rect.top < m.area.top || rect.right > m.area.right || rect.bottom > m.area.bottom ||
        rect.right <= rect.left || rect.bottom <= rect.top)
        return SetDisplayError(Win32::ERROR_INVALID_PARAMETER, "the rectangle is not inside the mirrored area");
    const uint32_t w = static_cast<uint32_t>(rect.right - rect.left);
    const uint32_t h = static_cast<uint32_t>(rect.bottom - rect.top);
    // The last row needs its pixel bytes but no full stride: 10 x 3 pixels at stride 64 take 2 *
    // 64 + 40 = 168 bytes.
    if (dstStride < Bgrx32Stride(w) || dst.size() < (h - 1) * dstStride + Bgrx32Stride(w))
        return SetDisplayError(Win32::ERROR_INSUFFICIENT_BUFFER, "the buffer is too small");
    // The mirror's memory begins at the area's corner, so the rectangle is moved by it: with the
    // area at (100, 50), the window pixel (110, 52) is at 2 * stride + 40.
    const uint8_t* src = MirrorPixels() + static_cast<size_t>(rect.top - m.area.top) * m.stride +
                         static_cast<size_t>(rect.left - m.area.left) * 4;
    ConvertToBgrx(m_layout, src, m.stride, w, h, dst.data(), dstStride);
    return true;
}

// The checks run from cheap to costly: connection, shape of the rectangle, window bounds, then the
// buffer. dst is written after they have passed.
bool ScreenCapture::Grab(const Win32::RECT& rect, std::span<uint8_t> dst, size_t dstStride) {
    if (!m_connection) return SetDisplayError(Win32::ERROR_NOT_READY, "the capture is not initialised");
    if (m_connection->IsBroken()) return LostConnection(*m_connection);
    // The stored size is unsigned and the coordinates are signed; widening to 64 bits compares
    // them without a conversion that changes values.
    auto inside = [this](const Win32::RECT& r) {
        return static_cast<int64_t>(r.right) <= m_width && static_cast<int64_t>(r.bottom) <= m_height;
    };
    const bool wellFormed = rect.left >= 0 && rect.top >= 0 && rect.right > rect.left && rect.bottom > rect.top;
    // The window (the screen) may have grown since its size was read: look
    // again before refusing.
    if (wellFormed && !inside(rect)) ReadGeometry();
    if (!wellFormed || !inside(rect)) {
        return SetDisplayError(Win32::ERROR_INVALID_PARAMETER,
                               "the rectangle (" + std::to_string(rect.left) + ", " +
                                   std::to_string(rect.top) + ", " + std::to_string(rect.right) + ", " +
                                   std::to_string(rect.bottom) + ") is empty or not inside the " +
                                   std::to_string(m_width) + " x " + std::to_string(m_height) +
                                   " window");
    }
    const uint32_t w = static_cast<uint32_t>(rect.right - rect.left);
    const uint32_t h = static_cast<uint32_t>(rect.bottom - rect.top);
    const size_t rowBytes = Bgrx32Stride(w);
    size_t needed = 0;
    // The size needed is (h - 1) * stride + one row of pixels, and h is at least 1 here, so h - 1
    // cannot wrap. The caller picks the stride freely, hence the overflow checks: a wrapped
    // product could make a small buffer look large enough.
    if (dstStride < rowBytes || __builtin_mul_overflow(static_cast<size_t>(h - 1), dstStride, &needed) ||
        __builtin_add_overflow(needed, rowBytes, &needed) || dst.size() < needed || !dst.data()) {
        return SetDisplayError(Win32::ERROR_INSUFFICIENT_BUFFER,
                               "the buffer is too small for " + std::to_string(w) + " x " +
                                   std::to_string(h) + " pixels at stride " + std::to_string(dstStride));
    }
    if (m_active == CaptureMethod::SharedMemory) {
        bool setupFailed = false;
        if (GrabShared(rect, dst.data(), dstStride, setupFailed)) return true;
        // Falls back when the setup failed, the choice was left open and the connection lives. A
        // refused area is returned as an error, since a plain read of the same area would be
        // refused too.
        if (!(setupFailed && m_requested == CaptureMethod::Automatic) || m_connection->IsBroken())
            return false;
        // Shared memory does not work with this server: read plainly from now on.
        FreeSegment();
        // Stays in force until the next Initialize, so later grabs skip the failed attempt;
        // StartMirror refuses a new area from now on as well.
        m_active = CaptureMethod::Plain;
    }
    return GrabPlain(rect, dst.data(), dstStride);
}

}  // namespace Os
