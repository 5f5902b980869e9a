#include "OsLayer/Display/Cursor.h"

#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>

namespace Os {

namespace {

bool LostConnection(const DisplayConnection& c) {
    return SetDisplayError(Win32::ERROR_NOT_READY,
                           "the connection to X display \"" + c.Name() + "\" was lost");
}

}  // namespace

bool GetCursorImage(DisplayConnection& connection, CursorImage& cursor) {
    cursor = CursorImage{};
    if (connection.IsBroken()) return LostConnection(connection);
    Display* dpy = connection.Native();
    XErrorTrap trap(connection);
    int eventBase = 0, errorBase = 0, major = 0, minor = 0;
    if (!XFixesQueryExtension(dpy, &eventBase, &errorBase) || !XFixesQueryVersion(dpy, &major, &minor)) {
        if (connection.IsBroken()) return LostConnection(connection);
        return SetDisplayError(Win32::ERROR_NOT_SUPPORTED,
                               "the X server has no XFIXES extension: no cursor image");
    }
    XFixesCursorImage* image = XFixesGetCursorImage(dpy);
    if (!image || trap.HasError()) {
        if (image) XFree(image);
        if (connection.IsBroken()) return LostConnection(connection);
        return SetDisplayError(Win32::ERROR_GEN_FAILURE,
                               "XFixesGetCursorImage failed: " + trap.Describe());
    }
    cursor.x = image->x;
    cursor.y = image->y;
    cursor.width = image->width;
    cursor.height = image->height;
    cursor.xhot = image->xhot;
    cursor.yhot = image->yhot;
    cursor.serial = static_cast<uint32_t>(image->cursor_serial);
    if (major >= 2 && image->name) cursor.name = image->name;
    const size_t count = static_cast<size_t>(image->width) * image->height;
    cursor.argb.resize(count);
    // The values come as unsigned long; only the low 32 bits carry the pixel.
    for (size_t i = 0; i < count && image->pixels; ++i)
        cursor.argb[i] = static_cast<uint32_t>(image->pixels[i]);
    XFree(image);
    return true;
}

bool GetPointerPosition(DisplayConnection& connection, int32_t& x, int32_t& y) {
    if (connection.IsBroken()) return LostConnection(connection);
    XErrorTrap trap(connection);
    ::Window root = 0, child = 0;
    int rootX = 0, rootY = 0, winX = 0, winY = 0;
    unsigned int mask = 0;
    if (!XQueryPointer(connection.Native(), connection.RootWindowId(), &root, &child, &rootX, &rootY, &winX,
                       &winY, &mask) ||
        trap.HasError()) {
        if (connection.IsBroken()) return LostConnection(connection);
        return SetDisplayError(Win32::ERROR_GEN_FAILURE, "XQueryPointer failed: " + trap.Describe());
    }
    x = rootX;
    y = rootY;
    return true;
}

}  // namespace Os
