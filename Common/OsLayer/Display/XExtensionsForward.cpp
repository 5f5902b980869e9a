// The X extension functions this library calls (XTest, DAMAGE, RandR, XFixes,
// MIT-SHM), forwarded to their client libraries, each opened on the first of
// its functions (see OsLayer/LazyLibrary.h): a run that neither captures,
// injects nor lists monitors loads none of them. The prototypes are the
// libraries' own (their headers declare each of these functions).
#include <X11/Xlib.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xdamage.h>
#include <X11/extensions/Xfixes.h>
#include <X11/extensions/Xrandr.h>

#include "OsLayer/LazyLibrary.h"

namespace {
Os::LazyLibrary g_Xtst("libXtst.so.6");
Os::LazyLibrary g_Xdamage("libXdamage.so.1");
Os::LazyLibrary g_Xrandr("libXrandr.so.2");
Os::LazyLibrary g_Xfixes("libXfixes.so.3");
Os::LazyLibrary g_Xext("libXext.so.6");
}  // namespace

#define HV_XTST(name) HV_LAZY_CALL(g_Xtst, name)
#define HV_XDAMAGE(name) HV_LAZY_CALL(g_Xdamage, name)
#define HV_XRANDR(name) HV_LAZY_CALL(g_Xrandr, name)
#define HV_XFIXES(name) HV_LAZY_CALL(g_Xfixes, name)
#define HV_XEXT(name) HV_LAZY_CALL(g_Xext, name)

extern "C" {

// libXtst
int XTestFakeButtonEvent(Display* a0, unsigned int a1, int a2, unsigned long a3) {
    return HV_XTST(XTestFakeButtonEvent)(a0, a1, a2, a3);
}
int XTestFakeKeyEvent(Display* a0, unsigned int a1, int a2, unsigned long a3) {
    return HV_XTST(XTestFakeKeyEvent)(a0, a1, a2, a3);
}
int XTestFakeMotionEvent(Display* a0, int a1, int a2, int a3, unsigned long a4) {
    return HV_XTST(XTestFakeMotionEvent)(a0, a1, a2, a3, a4);
}
int XTestGrabControl(Display* a0, int a1) { return HV_XTST(XTestGrabControl)(a0, a1); }
int XTestQueryExtension(Display* a0, int* a1, int* a2, int* a3, int* a4) {
    return HV_XTST(XTestQueryExtension)(a0, a1, a2, a3, a4);
}
// libXdamage
Damage XDamageCreate(Display* a0, Drawable a1, int a2) { return HV_XDAMAGE(XDamageCreate)(a0, a1, a2); }
void XDamageDestroy(Display* a0, Damage a1) { HV_XDAMAGE(XDamageDestroy)(a0, a1); }
int XDamageQueryExtension(Display* a0, int* a1, int* a2) { return HV_XDAMAGE(XDamageQueryExtension)(a0, a1, a2); }
int XDamageQueryVersion(Display* a0, int* a1, int* a2) { return HV_XDAMAGE(XDamageQueryVersion)(a0, a1, a2); }
void XDamageSubtract(Display* a0, Damage a1, XserverRegion a2, XserverRegion a3) {
    HV_XDAMAGE(XDamageSubtract)(a0, a1, a2, a3);
}
// libXrandr
void XRRFreeCrtcInfo(XRRCrtcInfo* a0) { HV_XRANDR(XRRFreeCrtcInfo)(a0); }
void XRRFreeMonitors(XRRMonitorInfo* a0) { HV_XRANDR(XRRFreeMonitors)(a0); }
void XRRFreeOutputInfo(XRROutputInfo* a0) { HV_XRANDR(XRRFreeOutputInfo)(a0); }
void XRRFreeProviderInfo(XRRProviderInfo* a0) { HV_XRANDR(XRRFreeProviderInfo)(a0); }
void XRRFreeProviderResources(XRRProviderResources* a0) { HV_XRANDR(XRRFreeProviderResources)(a0); }
void XRRFreeScreenResources(XRRScreenResources* a0) { HV_XRANDR(XRRFreeScreenResources)(a0); }
XRRCrtcInfo* XRRGetCrtcInfo(Display* a0, XRRScreenResources* a1, RRCrtc a2) {
    return HV_XRANDR(XRRGetCrtcInfo)(a0, a1, a2);
}
XRRMonitorInfo* XRRGetMonitors(Display* a0, Window a1, int a2, int* a3) {
    return HV_XRANDR(XRRGetMonitors)(a0, a1, a2, a3);
}
XRROutputInfo* XRRGetOutputInfo(Display* a0, XRRScreenResources* a1, RROutput a2) {
    return HV_XRANDR(XRRGetOutputInfo)(a0, a1, a2);
}
RROutput XRRGetOutputPrimary(Display* a0, Window a1) { return HV_XRANDR(XRRGetOutputPrimary)(a0, a1); }
int XRRGetOutputProperty(Display* a0, RROutput a1, Atom a2, long a3, long a4, int a5, int a6, Atom a7, Atom* a8, int* a9, unsigned long* a10, unsigned long* a11, unsigned char** a12) {
    return HV_XRANDR(XRRGetOutputProperty)(a0, a1, a2, a3, a4, a5, a6, a7, a8, a9, a10, a11, a12);
}
XRRProviderInfo* XRRGetProviderInfo(Display* a0, XRRScreenResources* a1, RRProvider a2) {
    return HV_XRANDR(XRRGetProviderInfo)(a0, a1, a2);
}
XRRProviderResources* XRRGetProviderResources(Display* a0, Window a1) {
    return HV_XRANDR(XRRGetProviderResources)(a0, a1);
}
XRRScreenResources* XRRGetScreenResources(Display* a0, Window a1) { return HV_XRANDR(XRRGetScreenResources)(a0, a1); }
XRRScreenResources* XRRGetScreenResourcesCurrent(Display* a0, Window a1) {
    return HV_XRANDR(XRRGetScreenResourcesCurrent)(a0, a1);
}
int XRRQueryExtension(Display* a0, int* a1, int* a2) { return HV_XRANDR(XRRQueryExtension)(a0, a1, a2); }
int XRRQueryVersion(Display* a0, int* a1, int* a2) { return HV_XRANDR(XRRQueryVersion)(a0, a1, a2); }
// libXfixes
XserverRegion XFixesCreateRegion(Display* a0, XRectangle* a1, int a2) {
    return HV_XFIXES(XFixesCreateRegion)(a0, a1, a2);
}
void XFixesDestroyRegion(Display* a0, XserverRegion a1) { HV_XFIXES(XFixesDestroyRegion)(a0, a1); }
XRectangle* XFixesFetchRegionAndBounds(Display* a0, XserverRegion a1, int* a2, XRectangle* a3) {
    return HV_XFIXES(XFixesFetchRegionAndBounds)(a0, a1, a2, a3);
}
XFixesCursorImage* XFixesGetCursorImage(Display* a0) { return HV_XFIXES(XFixesGetCursorImage)(a0); }
int XFixesQueryExtension(Display* a0, int* a1, int* a2) { return HV_XFIXES(XFixesQueryExtension)(a0, a1, a2); }
int XFixesQueryVersion(Display* a0, int* a1, int* a2) { return HV_XFIXES(XFixesQueryVersion)(a0, a1, a2); }
void XFixesSetGCClipRegion(Display* a0, GC a1, int a2, int a3, XserverRegion a4) {
    HV_XFIXES(XFixesSetGCClipRegion)(a0, a1, a2, a3, a4);
}
// libXext
int XShmAttach(Display* a0, XShmSegmentInfo* a1) { return HV_XEXT(XShmAttach)(a0, a1); }
XImage* XShmCreateImage(Display* a0, Visual* a1, unsigned int a2, int a3, char* a4, XShmSegmentInfo* a5, unsigned int a6, unsigned int a7) {
    return HV_XEXT(XShmCreateImage)(a0, a1, a2, a3, a4, a5, a6, a7);
}
Pixmap XShmCreatePixmap(Display* a0, Drawable a1, char* a2, XShmSegmentInfo* a3, unsigned int a4, unsigned int a5, unsigned int a6) {
    return HV_XEXT(XShmCreatePixmap)(a0, a1, a2, a3, a4, a5, a6);
}
int XShmDetach(Display* a0, XShmSegmentInfo* a1) { return HV_XEXT(XShmDetach)(a0, a1); }
int XShmGetImage(Display* a0, Drawable a1, XImage* a2, int a3, int a4, unsigned long a5) {
    return HV_XEXT(XShmGetImage)(a0, a1, a2, a3, a4, a5);
}
int XShmPixmapFormat(Display* a0) { return HV_XEXT(XShmPixmapFormat)(a0); }
int XShmQueryExtension(Display* a0) { return HV_XEXT(XShmQueryExtension)(a0); }
int XShmQueryVersion(Display* a0, int* a1, int* a2, int* a3) { return HV_XEXT(XShmQueryVersion)(a0, a1, a2, a3); }

}  // extern "C"
