#pragma once
// A plain desktop on one host's X server, as a person without a desktop
// environment has it: Openbox (Debian's package `openbox`) with its own
// default configuration, and panels (dock windows that keep a strip of the
// screen for themselves, as a task bar does), so that the work area the
// window manager announces (_NET_WORKAREA) is smaller than the screen.
//
//   apptest::Openbox wm;
//   ASSERT_TRUE(wm.Start(display, error)) << error;    // managing the screen
//   apptest::Panels panels;
//   ASSERT_TRUE(panels.Show(display, 28, 40, error)) << error;  // top, bottom
//
// Both go when their objects do. WindowManagerCaughtUp(display) returns once
// the window manager has handled the input sent so far (a drag's release).
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "SpawnLogged.h"
#include "TempDir.h"

// Last: Xlib defines names such as None and Bool.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace apptest {

// Whether a program is on PATH.
inline bool OnPath(const std::string& program) {
    const char* path = std::getenv("PATH");
    std::string rest = path ? path : "/usr/local/bin:/usr/bin:/bin";
    for (size_t from = 0; from <= rest.size();) {
        const size_t colon = rest.find(':', from);
        const std::string dir = rest.substr(from, colon == std::string::npos ? std::string::npos : colon - from);
        if (!dir.empty() && ::access((dir + "/" + program).c_str(), X_OK) == 0) return true;
        if (colon == std::string::npos) break;
        from = colon + 1;
    }
    return false;
}

#define HV_REQUIRE_OPENBOX()                                                                   \
    do {                                                                                       \
        if (!::apptest::OnPath("openbox"))                                                     \
            GTEST_SKIP() << "openbox is not installed (package openbox): window manager tests skipped"; \
    } while (0)

// The root window's 32-bit property `name` (empty when unset).
inline std::vector<long> RootProperty(Display* display, const char* name, Atom type) {
    Atom actual = 0;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    std::vector<long> out;
    if (XGetWindowProperty(display, DefaultRootWindow(display), XInternAtom(display, name, False), 0, 64, False, type,
                           &actual, &format, &items, &after, &data) == Success &&
        data && actual == type && format == 32) {
        const long* values = reinterpret_cast<const long*>(data);
        out.assign(values, values + items);
    }
    if (data) XFree(data);
    return out;
}

// Polls `condition` every 20 ms, for two minutes at most (a watchdog).
template <class F>
bool WaitFor(F condition) {
    for (auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
         std::chrono::steady_clock::now() < deadline; std::this_thread::sleep_for(std::chrono::milliseconds(20)))
        if (condition()) return true;
    return condition();
}

// Waits until the window manager of `display` has handled everything the X
// server queued for it so far (the input of a drag included): a window of
// the test's own asks for its frame extents (_NET_REQUEST_FRAME_EXTENTS),
// which the window manager answers in turn by setting _NET_FRAME_EXTENTS.
inline bool WindowManagerCaughtUp(const std::string& display) {
    Display* x = XOpenDisplay(display.c_str());
    if (!x) return false;
    const Window probe = XCreateSimpleWindow(x, DefaultRootWindow(x), 0, 0, 10, 10, 0, 0, 0);
    const auto ask = [&] {
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = probe;
        event.xclient.message_type = XInternAtom(x, "_NET_REQUEST_FRAME_EXTENTS", False);
        event.xclient.format = 32;
        XSendEvent(x, DefaultRootWindow(x), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
        XSync(x, False);
    };
    ask();
    const Atom extents = XInternAtom(x, "_NET_FRAME_EXTENTS", False);
    // A window manager still starting up may let a request go unanswered:
    // asked again now and then (every request comes after the input to wait
    // for, so any answer will do).
    int polls = 0;
    const bool answered = WaitFor([&] {
        if (++polls % 25 == 0) ask();
        Atom actual = 0;
        int format = 0;
        unsigned long items = 0, after = 0;
        unsigned char* data = nullptr;
        const bool set = XGetWindowProperty(x, probe, extents, 0, 4, False, XA_CARDINAL, &actual, &format, &items,
                                            &after, &data) == Success &&
                         actual == XA_CARDINAL && items == 4;
        if (data) XFree(data);
        return set;
    });
    XDestroyWindow(x, probe);
    XCloseDisplay(x);
    return answered;
}

class Openbox {
public:
    ~Openbox() { Stop(); }
    // Starts Openbox on `display` with a home of its own (so only the
    // package's configuration counts), and waits until it manages the
    // screen (the root window names it through _NET_SUPPORTING_WM_CHECK).
    bool Start(const std::string& display, std::string& error) {
        const std::filesystem::path home = m_dir.path() / "home";
        std::filesystem::create_directories(home);
        const std::vector<std::string> env = {"DISPLAY=" + display, "HOME=" + home.string(),
                                              "XDG_CONFIG_HOME=" + (home / ".config").string(),
                                              "XDG_CACHE_HOME=" + (home / ".cache").string(),
                                              "PATH=/usr/local/bin:/usr/bin:/bin"};
        m_log = (m_dir.path() / "openbox.log").string();
        hvtest::SpawnOptions options;
        options.dieWithParent = true;
        m_pid = hvtest::SpawnLogged({"openbox", "--sm-disable"}, env, m_log, options);
        if (m_pid <= 0) {
            error = "openbox could not be started";
            return false;
        }
        Display* x = XOpenDisplay(display.c_str());
        if (!x) {
            error = "no X connection to " + display;
            return false;
        }
        const bool managing = WaitFor([&] {
            int status = 0;
            if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
                m_pid = -1;
                return true;  // ended: reported below
            }
            return !RootProperty(x, "_NET_SUPPORTING_WM_CHECK", XA_WINDOW).empty() &&
                   !RootProperty(x, "_NET_WORKAREA", XA_CARDINAL).empty();
        });
        XCloseDisplay(x);
        if (!managing || m_pid <= 0 || !WindowManagerCaughtUp(display)) {
            std::ifstream log(m_log);
            error = std::string("openbox never managed the screen (") + (m_pid <= 0 ? "it ended" : "it runs") +
                    "): " + std::string(std::istreambuf_iterator<char>(log), std::istreambuf_iterator<char>());
            return false;
        }
        return true;
    }
    void Stop() {
        if (m_pid <= 0) return;
        ::kill(m_pid, SIGTERM);
        int status = 0;
        for (int i = 0; i < 250 && ::waitpid(m_pid, &status, WNOHANG) == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (::waitpid(m_pid, &status, WNOHANG) == 0) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, &status, 0);
        }
        m_pid = -1;
    }

private:
    hvtest::TempDir m_dir;
    std::string m_log;
    pid_t m_pid = -1;
};

// A panel at the top and one at the bottom of the screen, each a dock
// window that keeps its strip (_NET_WM_STRUT_PARTIAL), on the test's own X
// connection.
class Panels {
public:
    ~Panels() {
        if (m_display) XCloseDisplay(m_display);
    }
    // Shows them (`top` and `bottom` pixels high, 0 for none) and waits
    // until the window manager's work area leaves both strips out.
    bool Show(const std::string& display, int top, int bottom, std::string& error) {
        m_display = XOpenDisplay(display.c_str());
        if (!m_display) {
            error = "no X connection to " + display;
            return false;
        }
        const int screen = DefaultScreen(m_display);
        const int width = DisplayWidth(m_display, screen), height = DisplayHeight(m_display, screen);
        if (top > 0) Dock(0, 0, width, top, {0, 0, top, 0, 0, 0, 0, 0, 0, width - 1, 0, 0});
        if (bottom > 0)
            Dock(0, height - bottom, width, bottom, {0, 0, 0, bottom, 0, 0, 0, 0, 0, 0, 0, width - 1});
        XSync(m_display, False);
        const std::vector<long> want = {0, top, width, height - top - bottom};
        std::vector<long> area;
        if (!WaitFor([&] {
                area = RootProperty(m_display, "_NET_WORKAREA", XA_CARDINAL);
                return area.size() >= 4 && std::vector<long>(area.begin(), area.begin() + 4) == want;
            })) {
            error = "the work area never left the panels out:";
            for (long v : area) error += " " + std::to_string(v);
            return false;
        }
        return true;
    }

private:
    void Dock(int x, int y, int w, int h, std::vector<long> strut) {
        XSetWindowAttributes attributes{};
        attributes.background_pixel = 0x303030;
        const Window window = XCreateWindow(m_display, DefaultRootWindow(m_display), x, y, static_cast<unsigned>(w),
                                            static_cast<unsigned>(h), 0, CopyFromParent, InputOutput,
                                            CopyFromParent, CWBackPixel, &attributes);
        const Atom dock = XInternAtom(m_display, "_NET_WM_WINDOW_TYPE_DOCK", False);
        XChangeProperty(m_display, window, XInternAtom(m_display, "_NET_WM_WINDOW_TYPE", False), XA_ATOM, 32,
                        PropModeReplace, reinterpret_cast<const unsigned char*>(&dock), 1);
        XChangeProperty(m_display, window, XInternAtom(m_display, "_NET_WM_STRUT_PARTIAL", False), XA_CARDINAL, 32,
                        PropModeReplace, reinterpret_cast<const unsigned char*>(strut.data()),
                        static_cast<int>(strut.size()));
        XChangeProperty(m_display, window, XInternAtom(m_display, "_NET_WM_STRUT", False), XA_CARDINAL, 32,
                        PropModeReplace, reinterpret_cast<const unsigned char*>(strut.data()), 4);
        XSizeHints hints{};
        hints.flags = PPosition | PSize | USPosition;
        hints.x = x;
        hints.y = y;
        hints.width = w;
        hints.height = h;
        XSetWMNormalHints(m_display, window, &hints);
        XMapWindow(m_display, window);
    }

    Display* m_display = nullptr;
};

}  // namespace apptest
