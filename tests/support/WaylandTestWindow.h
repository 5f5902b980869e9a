#pragma once
// The test's own client window on a WaylandSession (hv_wayland_window, a
// separate program): full screen on the first monitor, showing pictures the
// test draws, and reporting the input it gets line by line (see
// wayland_window/WaylandWindowMain.cpp for the lines).
//
//   hvtest::WaylandTestWindow window(session);
//   ASSERT_TRUE(window.Start()) << window.error();
//   window.Fill(0x336699);               // waits until drawn
//   ... inject a click ...
//   std::string line;
//   ASSERT_TRUE(window.WaitFor("press ", line));
//
// Waits are bounded (a watchdog against hanging, not a timing check).
#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "WaylandSession.h"

namespace hvtest {

// The program's path (the build puts it beside the tests).
#ifndef HV_WAYLAND_WINDOW_PATH
#define HV_WAYLAND_WINDOW_PATH "hv_wayland_window"
#endif

class WaylandTestWindow {
public:
    explicit WaylandTestWindow(const WaylandSession& session, std::string program = HV_WAYLAND_WINDOW_PATH);
    ~WaylandTestWindow();  // ends the program
    WaylandTestWindow(const WaylandTestWindow&) = delete;
    WaylandTestWindow& operator=(const WaylandTestWindow&) = delete;

    // Starts it and waits until it is shown full screen; false with error().
    bool Start(std::chrono::seconds bound = std::chrono::seconds(60));
    const std::string& error() const { return m_error; }
    uint32_t Width() const { return m_width; }
    uint32_t Height() const { return m_height; }

    // Drawing; each waits until the window drew it.
    bool Fill(uint32_t rgb);
    bool Rect(int x, int y, int w, int h, uint32_t rgb);
    // A marker frame (no wait).
    void Marker(uint32_t k);
    // The clipboard of the window's side; SetClipboard waits until set.
    bool SetClipboard(const std::string& text);
    bool GetClipboard(std::string& text);

    void Send(const std::string& command);
    // The next line that starts with `prefix`, taken off (lines before it
    // stay); false when none comes within the bound.
    bool WaitFor(const std::string& prefix, std::string& line,
                 std::chrono::milliseconds bound = std::chrono::milliseconds(60000));
    // Every line so far that starts with `prefix`, taken off.
    std::vector<std::string> TakeAll(const std::string& prefix);
    // Every line the window wrote, for failure messages.
    std::string Transcript() const;

    static std::string Hex(const std::string& text);
    static std::string FromHex(const std::string& hex);

private:
    void Read();

    const WaylandSession& m_session;
    std::string m_program;
    std::string m_error;
    pid_t m_pid = -1;
    int m_in = -1, m_out = -1;
    std::thread m_reader;
    mutable std::mutex m_mutex;
    std::condition_variable m_arrived;
    std::deque<std::string> m_lines;
    std::string m_transcript;
    bool m_ended = false;
    uint32_t m_width = 0, m_height = 0;
    int m_drawn = 0;
};

}  // namespace hvtest
