#pragma once
// Shared pieces of the HVService tests: running a program and capturing what
// it prints, the systemd notification socket, and the service's log.
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace servicetest {

inline constexpr int kWatchdogMs = 120000;

struct ProgramRun {
    int exitCode = -1;  // -1: not started or ended by a signal
    std::string output;
};

// Runs argv[0] (a path) with this process's environment plus `extraEnv`, as
// `uid` when it is not -1; waits and returns its exit code and standard output.
inline ProgramRun RunProgramAs(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnv = {},
                               int uid = -1) {
    ProgramRun run;
    int out[2];
    if (argv.empty() || ::pipe2(out, O_CLOEXEC) != 0) return run;
    pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(out[1], 1);
        int devNull = ::open("/dev/null", O_RDWR);
        ::dup2(devNull, 0);
        for (const std::string& e : extraEnv) ::putenv(const_cast<char*>(e.c_str()));
        if (uid >= 0) {
            if (::setgroups(0, nullptr) != 0 || ::setgid(static_cast<gid_t>(uid)) != 0 ||
                ::setuid(static_cast<uid_t>(uid)) != 0)
                ::_exit(126);
        }
        std::vector<char*> args;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        ::execv(args[0], args.data());
        ::_exit(127);
    }
    ::close(out[1]);
    if (pid < 0) {
        ::close(out[0]);
        return run;
    }
    char buf[4096];
    ssize_t n;
    while ((n = ::read(out[0], buf, sizeof buf)) > 0) run.output.append(buf, static_cast<size_t>(n));
    ::close(out[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

// The datagram socket systemd would give the service as NOTIFY_SOCKET.
class NotifySocket {
public:
    explicit NotifySocket(const std::string& path) : m_Path(path) {
        m_Fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        std::snprintf(a.sun_path, sizeof a.sun_path, "%s", path.c_str());
        ::unlink(path.c_str());
        m_Ok = ::bind(m_Fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        ::chmod(path.c_str(), 0666);
    }
    ~NotifySocket() {
        ::close(m_Fd);
        ::unlink(m_Path.c_str());
    }
    bool ok() const { return m_Ok; }
    const std::string& path() const { return m_Path; }
    // Every notification line received so far (each datagram may hold several).
    const std::vector<std::string>& Lines() {
        Drain(0);
        return m_Lines;
    }
    // Waits until `line` has arrived `count` times; false after the watchdog.
    bool WaitFor(const std::string& line, size_t count = 1) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWatchdogMs);
        for (;;) {
            size_t seen = 0;
            for (const std::string& l : m_Lines)
                if (l == line) ++seen;
            if (seen >= count) return true;
            if (std::chrono::steady_clock::now() > deadline) return false;
            Drain(100);
        }
    }

private:
    void Drain(int timeoutMs) {
        pollfd p{m_Fd, POLLIN, 0};
        while (::poll(&p, 1, timeoutMs) > 0) {
            char buf[4096];
            ssize_t n = ::recv(m_Fd, buf, sizeof buf, 0);
            if (n <= 0) break;
            std::istringstream lines(std::string(buf, static_cast<size_t>(n)));
            std::string l;
            while (std::getline(lines, l))
                if (!l.empty()) m_Lines.push_back(l);
            timeoutMs = 0;
        }
    }

    std::string m_Path;
    int m_Fd = -1;
    bool m_Ok = false;
    std::vector<std::string> m_Lines;
};

// The service's program log, read as it grows.
class LogFile {
public:
    explicit LogFile(std::string path) : m_Path(std::move(path)) {}
    std::string Text() const {
        std::ifstream in(m_Path, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    size_t Count(const std::string& text) const {
        std::string all = Text();
        size_t n = 0;
        for (size_t at = all.find(text); at != std::string::npos; at = all.find(text, at + text.size())) ++n;
        return n;
    }
    // Waits until `text` appears at least `count` times; false after the watchdog.
    bool WaitFor(const std::string& text, size_t count = 1) const {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWatchdogMs);
        while (Count(text) < count) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return true;
    }
    const std::string& path() const { return m_Path; }

private:
    std::string m_Path;
};

}  // namespace servicetest
