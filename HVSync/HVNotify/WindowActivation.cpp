#include "HVNotify/WindowActivation.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <vector>

namespace {

int IgnoreErrors(Display*, XErrorEvent*) { return 0; }

std::string TextProperty(Display* d, Window w, Atom property, Atom type) {
    Atom actualType = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::string text;
    if (XGetWindowProperty(d, w, property, 0, 4096, False, type, &actualType, &format, &count, &after, &data) ==
            Success &&
        data && format == 8 && actualType == type)
        text.assign(reinterpret_cast<char*>(data), count);
    if (data) XFree(data);
    return text;
}

std::vector<Window> WindowListProperty(Display* d, Window w, Atom property) {
    Atom actualType = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::vector<Window> list;
    if (XGetWindowProperty(d, w, property, 0, 65536, False, XA_WINDOW, &actualType, &format, &count, &after, &data) ==
            Success &&
        data && format == 32 && actualType == XA_WINDOW) {
        auto* items = reinterpret_cast<unsigned long*>(data);
        for (unsigned long i = 0; i < count; ++i) list.push_back(static_cast<Window>(items[i]));
    }
    if (data) XFree(data);
    return list;
}

bool HasTitle(Display* d, Window w, const std::string& title) {
    Atom netName = XInternAtom(d, "_NET_WM_NAME", False);
    Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
    std::string name = TextProperty(d, w, netName, utf8);
    if (name.empty()) name = TextProperty(d, w, XA_WM_NAME, XA_STRING);
    return name == title;
}

Window FindInTree(Display* d, Window w, const std::string& title, int depth) {
    if (depth > 0 && HasTitle(d, w, title)) return w;
    if (depth > 8) return None;
    Window root = None, parent = None;
    Window* children = nullptr;
    unsigned int count = 0;
    Window found = None;
    if (XQueryTree(d, w, &root, &parent, &children, &count)) {
        for (unsigned int i = 0; i < count && found == None; ++i) found = FindInTree(d, children[i], title, depth + 1);
        if (children) XFree(children);
    }
    return found;
}

bool IsIconic(Display* d, Window w) {
    Atom wmState = XInternAtom(d, "WM_STATE", False);
    Atom actualType = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    bool iconic = false;
    if (XGetWindowProperty(d, w, wmState, 0, 2, False, wmState, &actualType, &format, &count, &after, &data) ==
            Success &&
        data && format == 32 && count >= 1)
        iconic = reinterpret_cast<unsigned long*>(data)[0] == IconicState;
    if (data) XFree(data);
    return iconic;
}

}  // namespace

bool FindAndActivateWindow(const std::string& title, bool activate) {
    Display* d = XOpenDisplay(nullptr);
    if (!d) return false;
    XErrorHandler previous = XSetErrorHandler(&IgnoreErrors);
    Window root = DefaultRootWindow(d);
    Window found = None;
    for (Window w : WindowListProperty(d, root, XInternAtom(d, "_NET_CLIENT_LIST", False))) {
        if (HasTitle(d, w, title)) {
            found = w;
            break;
        }
    }
    if (found == None) found = FindInTree(d, root, title, 0);
    if (found != None && activate) {
        XWindowAttributes attributes{};
        bool mapped = XGetWindowAttributes(d, found, &attributes) && attributes.map_state != IsUnmapped;
        if (!mapped || IsIconic(d, found)) XMapWindow(d, found);
        XEvent e{};
        e.xclient.type = ClientMessage;
        e.xclient.window = found;
        e.xclient.message_type = XInternAtom(d, "_NET_ACTIVE_WINDOW", False);
        e.xclient.format = 32;
        e.xclient.data.l[0] = 1;  // a normal application asks
        e.xclient.data.l[1] = CurrentTime;
        XSendEvent(d, root, False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
        XRaiseWindow(d, found);
        bool windowManager = !WindowListProperty(d, root, XInternAtom(d, "_NET_SUPPORTING_WM_CHECK", False)).empty();
        if (!windowManager) {
            XSync(d, False);  // the map has taken effect: the window is viewable
            XSetInputFocus(d, found, RevertToParent, CurrentTime);
        }
        XSync(d, False);
    }
    XSetErrorHandler(previous);
    XCloseDisplay(d);
    return found != None;
}
