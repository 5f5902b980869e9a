#pragma once
// A window of a test X server that takes the keyboard focus and the pointer
// over its area, and reads the input events it gets (plain Xlib, header
// only: its users link libX11).
//
//   hvtest::XInputTarget target(server.DisplayName(), 640, 480);
//   ... inject ...
//   XEvent ev;
//   ASSERT_TRUE(target.Next(ev));
//   EXPECT_EQ(target.TypedKeysym(ev), XK_ssharp);
//
// Include it before project headers whose names clash with Xlib's macros
// (None, Status, Bool), or after them with care.
#include <chrono>
#include <string>
#include <vector>

#include <poll.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace hvtest {

class XInputTarget {
public:
    XInputTarget(const std::string& display, unsigned width, unsigned height) {
        m_dpy = XOpenDisplay(display.c_str());
        if (!m_dpy) return;
        XSetWindowAttributes swa{};
        swa.override_redirect = True;
        swa.event_mask = KeyPressMask | KeyReleaseMask | ButtonPressMask | ButtonReleaseMask | PointerMotionMask;
        m_window = XCreateWindow(m_dpy, DefaultRootWindow(m_dpy), 0, 0, width, height, 0, CopyFromParent, InputOutput,
                                 CopyFromParent, CWOverrideRedirect | CWEventMask, &swa);
        XMapWindow(m_dpy, m_window);
        XSync(m_dpy, False);
        XSetInputFocus(m_dpy, m_window, RevertToParent, CurrentTime);
        XSync(m_dpy, False);
    }
    ~XInputTarget() {
        if (m_dpy) XCloseDisplay(m_dpy);
    }
    XInputTarget(const XInputTarget&) = delete;
    XInputTarget& operator=(const XInputTarget&) = delete;

    bool ok() const { return m_dpy != nullptr; }
    Display* dpy() const { return m_dpy; }

    // The next input event; false when none comes within the bound (a
    // watchdog against hanging, not a timing check). Keyboard mapping
    // changes are followed on the way.
    bool Next(XEvent& ev, std::chrono::seconds bound = std::chrono::seconds(120)) {
        const auto deadline = std::chrono::steady_clock::now() + bound;
        for (;;) {
            while (XPending(m_dpy)) {
                XNextEvent(m_dpy, &ev);
                if (ev.type == MappingNotify) {
                    XRefreshKeyboardMapping(&ev.xmapping);
                    continue;
                }
                if (ev.type == KeyPress || ev.type == KeyRelease || ev.type == ButtonPress ||
                    ev.type == ButtonRelease || ev.type == MotionNotify)
                    return true;
            }
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return false;
            pollfd p{ConnectionNumber(m_dpy), POLLIN, 0};
            ::poll(&p, 1, static_cast<int>(left.count()));
        }
    }
    // The next key press (releases and other events skipped); false as Next.
    bool NextPress(XEvent& ev) {
        while (Next(ev))
            if (ev.type == KeyPress) return true;
        return false;
    }

    // The keysym (level 0, no modifier) of a key event's key code, read from
    // the server's current keyboard mapping (not Xlib's cached table).
    static KeySym Sym(XEvent& ev) {
        int per = 0;
        KeySym* map = XGetKeyboardMapping(ev.xkey.display, static_cast<KeyCode>(ev.xkey.keycode), 1, &per);
        KeySym sym = map && per > 0 ? map[0] : NoSymbol;
        if (map) XFree(map);
        return sym;
    }
    // What a key press types with the modifiers and the layout group of the
    // event (Shift, AltGr, dead keys as their keysyms), as an application
    // reads it.
    static KeySym TypedKeysym(XEvent& ev) {
        KeySym sym = NoSymbol;
        char text[16];
        XLookupString(&ev.xkey, text, sizeof text, &sym, nullptr);
        return sym;
    }

private:
    Display* m_dpy = nullptr;
    Window m_window = 0;
};

}  // namespace hvtest
