#pragma once
// A private X server for tests: Xvfb on a free display number, started by the
// test and stopped (killed if need be) when the object goes away. It listens
// on its local socket only (-nolisten tcp).
#include <cstdint>
#include <string>
#include <sys/types.h>
#include <vector>

namespace hvtest {

// True when an Xvfb program can be found on PATH.
bool XvfbAvailable();

// Skips the calling test with a clear message when Xvfb is missing.
#define HV_REQUIRE_XVFB()                                                                  \
    do {                                                                                   \
        if (!::hvtest::XvfbAvailable())                                                    \
            GTEST_SKIP() << "Xvfb is not installed (package xvfb): X11 tests skipped";     \
    } while (0)

class XvfbServer {
public:
    struct Options {
        uint32_t width = 640;
        uint32_t height = 480;
        uint32_t depth = 24;
        // Further arguments for Xvfb, e.g. {"-extension", "MIT-SHM"} to switch
        // an extension off.
        std::vector<std::string> extraArgs;
    };

    XvfbServer() = default;
    ~XvfbServer();
    XvfbServer(const XvfbServer&) = delete;
    XvfbServer& operator=(const XvfbServer&) = delete;

    // Starts the server and waits (at most about ten seconds) until it accepts
    // connections. Tries several display numbers. False with a reason in
    // error() when no server could be started.
    bool Start(const Options& options);
    bool Start() { return Start(Options{}); }

    // Stops the server: SIGTERM, then SIGKILL when it does not go within a
    // few seconds. Safe to call twice.
    void Stop();

    // Gives the server's keyboard the XKB layout (such as "de" or "fr") with
    // setxkbmap, with these XKB options (such as "lv3:caps_switch") in place
    // of any set before; false with a reason in error() when that fails or
    // setxkbmap is missing.
    bool SetKeyboardLayout(const std::string& layout, const std::vector<std::string>& options = {});

    bool IsRunning() const { return m_pid > 0; }
    // ":N", usable as a display name for XOpenDisplay.
    const std::string& DisplayName() const { return m_displayName; }
    int DisplayNumber() const { return m_displayNumber; }
    pid_t Pid() const { return m_pid; }
    const std::string& error() const { return m_error; }

private:
    bool TryStart(const std::string& xvfb, int number, const Options& options);

    pid_t m_pid = -1;
    int m_displayNumber = -1;
    std::string m_displayName;
    std::string m_logPath;
    std::string m_error;
};

}  // namespace hvtest
