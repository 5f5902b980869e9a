#pragma once
// A private Wayland desktop for one test: a session bus of its own
// (dbus-daemon), PipeWire and WirePlumber, and a headless GNOME compositor
// (mutter --headless --wayland --no-x11 with virtual monitors), all in a
// temporary folder that serves as their runtime folder and home. Nothing
// outside the folder is touched and everything ends with the object.
//
//   hvtest::WaylandSession session;
//   if (!session.Start()) GTEST_SKIP() << session.error();
//   session.ExportEnvironment();   // this process talks to that desktop
//   ... a client window: session.Environment() for the child ...
//
// Without a compositor (Options::compositor false) only the bus, PipeWire
// and WirePlumber run: enough for the stream of a fake portal.
//
// The compositor's keyboard layout: mutter without GNOME's shell takes it as
// it starts from the system's locale settings (X11Layout, X11Variant and
// X11Options of org.freedesktop.locale1 on the system bus), and keeps it.
// The session gives the compositor a system bus of its own on which it
// serves those settings with Options::keyboardLayout, so that the layout is
// the test's and never the machine's.
//
// The programs are killed when the thread that started them ends (so a
// test process killed by a timeout leaves none behind): start the session
// on a thread that outlives it, such as the test's own.
#include <sys/types.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ScopedEnv.h"
#include "TempDir.h"

namespace hvtest {

// Whether mutter, pipewire, wireplumber and dbus-daemon are installed and a
// headless compositor starts here (tried once per process); `why` says what
// is missing, for GTEST_SKIP.
bool WaylandAvailable(std::string* why = nullptr);

#define HV_REQUIRE_WAYLAND()                                                                       \
    do {                                                                                           \
        std::string hv_wayland_reason_;                                                            \
        if (!::hvtest::WaylandAvailable(&hv_wayland_reason_))                                      \
            GTEST_SKIP() << "a headless Wayland compositor cannot start here: " << hv_wayland_reason_; \
    } while (0)

class WaylandSession {
public:
    struct Options {
        bool compositor = true;
        // The virtual monitors, "WIDTHxHEIGHT" each.
        std::vector<std::string> monitors = {"1280x720"};
        std::chrono::milliseconds startTimeout{60000};
        // Variables the compositor alone gets besides the session's
        // ("NAME=value"; a benchmark's CLUTTER_SHOW_FPS=1, say).
        std::vector<std::string> compositorEnvironment;
        // The compositor's keyboard layout and its variant (XKB names).
        std::string keyboardLayout = "us";
        std::string keyboardVariant;
    };

    WaylandSession();
    explicit WaylandSession(Options options);
    ~WaylandSession();  // Stop
    WaylandSession(const WaylandSession&) = delete;
    WaylandSession& operator=(const WaylandSession&) = delete;

    // Starts everything and waits (bounded) until the compositor's services
    // are on the bus and its socket is there. False with error().
    bool Start();
    void Stop();
    const std::string& error() const { return m_error; }

    // "unix:path=..." of the session bus.
    std::string BusAddress() const;
    // "unix:path=..." of the compositor's system bus.
    std::string SystemBusAddress() const;
    // The runtime folder (the compositor's and PipeWire's sockets).
    std::string RuntimeDir() const;
    // The compositor's socket, as an absolute path (WAYLAND_DISPLAY takes it).
    std::string WaylandDisplay() const;
    // The variables that point a client at this desktop (bus, runtime
    // folder, Wayland socket, PipeWire, session type; with a compositor also
    // its system bus), for a child.
    std::vector<std::string> Environment() const;
    // The same set in this process for the life of the object (DISPLAY is
    // removed meanwhile).
    void ExportEnvironment();
    // What the programs have written so far (the ends of their logs).
    std::string Log() const;
    // The compositor's whole log so far.
    std::string CompositorLog() const;
    // The compositor's process (-1 when not running).
    pid_t CompositorPid() const { return m_mutter; }
    // Sends the compositor SIGTERM (as a log-out or a session stop does) and
    // waits up to `bound` for it to end. True when it ended in time; else it
    // is still running (Stop kills it).
    bool TerminateCompositor(std::chrono::milliseconds bound);

private:
    class LocaleService;
    bool Fail(const std::string& text);
    bool WriteBusConfig(const std::string& file, const char* type, const std::string& socket);
    bool WaitUntil(const std::function<bool()>& ready, const std::string& what);

    Options m_options;
    TempDir m_dir;
    std::string m_error;
    pid_t m_bus = -1, m_systemBus = -1, m_pipewire = -1, m_wireplumber = -1, m_mutter = -1;
    std::unique_ptr<LocaleService> m_locale;
    std::vector<std::unique_ptr<ScopedEnv>> m_exported;
    std::string m_savedDisplay;
    bool m_hadDisplay = false;
};

}  // namespace hvtest
