#include "WaylandTestWindow.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

extern char** environ;

namespace hvtest {

WaylandTestWindow::WaylandTestWindow(const WaylandSession& session, std::string program)
    : m_session(session), m_program(std::move(program)) {}

WaylandTestWindow::~WaylandTestWindow() {
    if (m_in >= 0) {
        Send("quit");
        ::close(m_in);
        m_in = -1;
    }
    if (m_pid > 0) {
        for (int i = 0; i < 300 && ::waitpid(m_pid, nullptr, WNOHANG) != m_pid; ++i) {
            if (i == 200) ::kill(m_pid, SIGKILL);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, nullptr, WNOHANG);
    }
    if (m_reader.joinable()) m_reader.join();
    if (m_out >= 0) ::close(m_out);
}

std::string WaylandTestWindow::Hex(const std::string& text) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (unsigned char c : text) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

std::string WaylandTestWindow::FromHex(const std::string& hex) {
    std::string out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return out;
}

bool WaylandTestWindow::Start(std::chrono::seconds bound) {
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) {
        m_error = "pipe failed";
        return false;
    }
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        const std::string name = entry.substr(0, entry.find('='));
        if (name == "DISPLAY" || name == "WAYLAND_DISPLAY" || name == "XDG_RUNTIME_DIR" ||
            name == "DBUS_SESSION_BUS_ADDRESS" || name == "QT_QPA_PLATFORM" || name == "PIPEWIRE_RUNTIME_DIR" ||
            name == "ASAN_OPTIONS")
            continue;
        env.push_back(entry);
    }
    // Qt's Wayland client leaves allocations behind at its end: not this test's to report.
    const char* asan = std::getenv("ASAN_OPTIONS");
    env.push_back(std::string("ASAN_OPTIONS=") + (asan && *asan ? std::string(asan) + ":" : "") + "detect_leaks=0");
    for (const std::string& e : m_session.Environment()) env.push_back(e);
    env.push_back("QT_QPA_PLATFORM=wayland");
    env.push_back("QT_WAYLAND_DISABLE_WINDOWDECORATION=1");
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> args = {m_program};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    const int rc = ::posix_spawnp(&m_pid, m_program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    m_in = in[1];
    m_out = out[0];
    if (rc != 0) {
        m_pid = -1;
        m_error = "cannot start " + m_program + ": " + std::strerror(rc);
        return false;
    }
    ::signal(SIGPIPE, SIG_IGN);  // a window that ended must not end the test
    m_reader = std::thread([this] { Read(); });
    std::string line;
    if (!WaitFor("ready ", line, bound)) {
        m_error = "the window did not show itself; it wrote:\n" + Transcript();
        return false;
    }
    unsigned w = 0, h = 0;
    std::sscanf(line.c_str(), "ready %u %u", &w, &h);
    m_width = w;
    m_height = h;
    return true;
}

void WaylandTestWindow::Read() {
    std::string pending;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(m_out, buffer, sizeof buffer);
        if (n <= 0) break;
        pending.append(buffer, static_cast<size_t>(n));
        std::lock_guard<std::mutex> guard(m_mutex);
        for (size_t eol; (eol = pending.find('\n')) != std::string::npos;) {
            m_lines.push_back(pending.substr(0, eol));
            m_transcript += pending.substr(0, eol + 1);
            pending.erase(0, eol + 1);
        }
        m_arrived.notify_all();
    }
    std::lock_guard<std::mutex> guard(m_mutex);
    m_ended = true;
    m_arrived.notify_all();
}

void WaylandTestWindow::Send(const std::string& command) {
    if (m_in < 0) return;
    const std::string line = command + "\n";
    size_t done = 0;
    while (done < line.size()) {
        const ssize_t n = ::write(m_in, line.data() + done, line.size() - done);
        if (n <= 0) return;
        done += static_cast<size_t>(n);
    }
}

bool WaylandTestWindow::WaitFor(const std::string& prefix, std::string& line, std::chrono::milliseconds bound) {
    std::unique_lock<std::mutex> lock(m_mutex);
    const auto deadline = std::chrono::steady_clock::now() + bound;
    for (;;) {
        for (auto it = m_lines.begin(); it != m_lines.end(); ++it)
            if (it->compare(0, prefix.size(), prefix) == 0) {
                line = *it;
                m_lines.erase(it);
                return true;
            }
        if (m_ended || m_arrived.wait_until(lock, deadline) == std::cv_status::timeout) {
            for (auto it = m_lines.begin(); it != m_lines.end(); ++it)
                if (it->compare(0, prefix.size(), prefix) == 0) {
                    line = *it;
                    m_lines.erase(it);
                    return true;
                }
            return false;
        }
    }
}

std::vector<std::string> WaylandTestWindow::TakeAll(const std::string& prefix) {
    std::lock_guard<std::mutex> guard(m_mutex);
    std::vector<std::string> out;
    for (auto it = m_lines.begin(); it != m_lines.end();) {
        if (it->compare(0, prefix.size(), prefix) == 0) {
            out.push_back(*it);
            it = m_lines.erase(it);
        } else {
            ++it;
        }
    }
    return out;
}

std::string WaylandTestWindow::Transcript() const {
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_transcript;
}

bool WaylandTestWindow::Fill(uint32_t rgb) {
    char command[64];
    std::snprintf(command, sizeof command, "fill %06x", rgb & 0xFFFFFF);
    Send(command);
    std::string line;
    return WaitFor("drawn " + std::to_string(++m_drawn), line);
}

bool WaylandTestWindow::Rect(int x, int y, int w, int h, uint32_t rgb) {
    char command[96];
    std::snprintf(command, sizeof command, "rect %d %d %d %d %06x", x, y, w, h, rgb & 0xFFFFFF);
    Send(command);
    std::string line;
    return WaitFor("drawn " + std::to_string(++m_drawn), line);
}

void WaylandTestWindow::Marker(uint32_t k) {
    char command[32];
    std::snprintf(command, sizeof command, "marker %x", k & 0xFFFFFF);
    Send(command);
}

bool WaylandTestWindow::SetClipboard(const std::string& text) {
    Send("clipboard-set " + Hex(text));
    std::string line;
    return WaitFor("clipboard-set " + Hex(text), line);
}

bool WaylandTestWindow::GetClipboard(std::string& text) {
    Send("clipboard-get");
    std::string line;
    if (!WaitFor("clipboard ", line)) return false;
    text = FromHex(line.substr(10));
    return true;
}

}  // namespace hvtest
