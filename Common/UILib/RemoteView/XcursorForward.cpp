// The Xcursor functions the cursor cache calls, forwarded to libXcursor.so.1,
// which is opened on the first of them (see OsLayer/LazyLibrary.h): a run
// that shows no remote cursor never loads it. The prototypes are the
// library's own.
#include <X11/Xcursor/Xcursor.h>

#include "OsLayer/LazyLibrary.h"

namespace {
Os::LazyLibrary g_Xcursor("libXcursor.so.1");
}  // namespace

#define HV_XCURSOR(name) HV_LAZY_CALL(g_Xcursor, name)

extern "C" {

void XcursorImageDestroy(XcursorImage* a0) { HV_XCURSOR(XcursorImageDestroy)(a0); }
XcursorImage* XcursorLibraryLoadImage(const char* a0, const char* a1, int a2) {
    return HV_XCURSOR(XcursorLibraryLoadImage)(a0, a1, a2);
}

}  // extern "C"
