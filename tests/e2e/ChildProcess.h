#pragma once
// A test program run as a child process with its standard input and output
// on pipes: lines are read from its output, commands written to its input,
// and it is killed and reaped when the object goes away if it has not ended.
#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <functional>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace e2etest {

inline bool WaitUntil(const std::function<bool()>& condition, int timeoutMs = 20000) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return condition();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

class ChildProcess {
public:
    // argv[0] is looked up in PATH.
    explicit ChildProcess(std::vector<std::string> argv) {
        int in[2], out[2];
        if (argv.empty() || ::pipe2(in, O_CLOEXEC) != 0) return;
        if (::pipe2(out, O_CLOEXEC) != 0) {
            ::close(in[0]);
            ::close(in[1]);
            return;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        std::vector<char*> args;
        for (std::string& a : argv) args.push_back(a.data());
        args.push_back(nullptr);
        if (::posix_spawnp(&m_pid, args[0], &actions, nullptr, args.data(), environ) != 0) m_pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        ::close(out[1]);
        m_stdin = in[1];
        m_stdout = out[0];
    }
    ~ChildProcess() {
        CloseInput();
        if (m_stdout >= 0) ::close(m_stdout);
        if (m_pid > 0 && !m_reaped) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
    }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool Started() const { return m_pid > 0; }
    // The next line of standard output ("" at its end or after timeoutMs).
    std::string ReadLine(int timeoutMs = 20000) {
        std::string line;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (std::chrono::steady_clock::now() < deadline) {
            pollfd p{m_stdout, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0) continue;
            char c;
            const ssize_t n = ::read(m_stdout, &c, 1);
            if (n <= 0) break;
            if (c == '\n') return line;
            line.push_back(c);
        }
        return line;
    }
    // Writes a command line (a newline is added); false when it could not.
    bool WriteLine(const std::string& text) {
        const std::string line = text + "\n";
        size_t at = 0;
        while (m_stdin >= 0 && at < line.size()) {
            const ssize_t n = ::write(m_stdin, line.data() + at, line.size() - at);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            at += static_cast<size_t>(n);
        }
        return m_stdin >= 0;
    }
    void CloseInput() {
        if (m_stdin >= 0) ::close(m_stdin);
        m_stdin = -1;
    }
    void Signal(int sig) { ::kill(m_pid, sig); }
    pid_t Pid() const { return m_pid; }
    // The exit code, or -1 when it did not end within timeoutMs (or died of a
    // signal).
    int WaitForExit(int timeoutMs = 20000) {
        if (m_reaped) return m_code;
        int status = 0;
        const bool ended = WaitUntil([&] { return ::waitpid(m_pid, &status, WNOHANG) == m_pid; }, timeoutMs);
        if (!ended) return -1;
        m_reaped = true;
        m_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return m_code;
    }

private:
    pid_t m_pid = -1;
    int m_stdin = -1;
    int m_stdout = -1;
    bool m_reaped = false;
    int m_code = -1;
};

}  // namespace e2etest
