#include "XvfbServer.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sstream>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace hvtest {

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kStartTimeout = std::chrono::seconds(10);
constexpr auto kStopTimeout = std::chrono::seconds(5);
constexpr int kAttempts = 30;

std::string FindProgram(const char* name) {
    const char* path = std::getenv("PATH");
    std::string dirs = path && *path ? path : "/usr/local/bin:/usr/bin:/bin";
    std::stringstream ss(dirs);
    std::string dir;
    while (std::getline(ss, dir, ':')) {
        if (dir.empty()) continue;
        std::string candidate = dir + "/" + name;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return {};
}

const std::string& XvfbPath() {
    static const std::string path = FindProgram("Xvfb");
    return path;
}

// Runs argv with stdout and stderr into one string; waits for it to end, at
// most `timeout` (then it is killed). *status: its wait status, -1 when it
// did not start or was killed.
std::string RunAndCapture(const std::vector<std::string>& args,
                          std::chrono::seconds timeout = std::chrono::seconds(5), int* status = nullptr) {
    if (status) *status = -1;
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return {};
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
    posix_spawn_file_actions_adddup2(&fa, fds[1], 2);
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    int rc = ::posix_spawn(&pid, args[0].c_str(), &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    ::close(fds[1]);
    std::string out;
    if (rc == 0) {
        const auto deadline = Clock::now() + timeout;
        char buf[4096];
        while (Clock::now() < deadline) {
            pollfd p{fds[0], POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0) continue;
            ssize_t n = ::read(fds[0], buf, sizeof buf);
            if (n <= 0) break;
            out.append(buf, static_cast<size_t>(n));
        }
        // The output has ended (or the time is up): the exit follows.
        int waited = 0;
        pid_t ended = 0;
        while ((ended = ::waitpid(pid, &waited, WNOHANG)) == 0 && Clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        if (ended == 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        } else if (ended == pid && status) {
            *status = waited;
        }
    }
    ::close(fds[0]);
    return out;
}

bool SupportsDisplayFd() {
    static const bool supported = [] {
        if (XvfbPath().empty()) return false;
        return RunAndCapture({XvfbPath(), "-help"}).find("-displayfd") != std::string::npos;
    }();
    return supported;
}

bool DisplayNumberLooksFree(int number) {
    std::error_code ec;
    const std::string n = std::to_string(number);
    return !std::filesystem::exists("/tmp/.X" + n + "-lock", ec) &&
           !std::filesystem::exists("/tmp/.X11-unix/X" + n, ec);
}

// Whether the server's local socket accepts a connection (abstract name first,
// then the file in /tmp/.X11-unix).
bool AcceptsConnections(int number) {
    const std::string path = "/tmp/.X11-unix/X" + std::to_string(number);
    for (int abstract = 1; abstract >= 0; --abstract) {
        int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return false;
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        size_t offset = abstract ? 1 : 0;
        std::memcpy(addr.sun_path + offset, path.c_str(), path.size());
        socklen_t len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + offset + path.size() +
                                               (abstract ? 0 : 1));
        bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), len) == 0;
        ::close(fd);
        if (ok) return true;
    }
    return false;
}

std::string Tail(const std::string& path, size_t maxBytes = 600) {
    std::ifstream in(path, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (text.size() > maxBytes) text = text.substr(text.size() - maxBytes);
    return text;
}

void KillAndReap(pid_t pid) {
    ::kill(pid, SIGTERM);
    const auto deadline = Clock::now() + kStopTimeout;
    while (Clock::now() < deadline) {
        pid_t r = ::waitpid(pid, nullptr, WNOHANG);
        if (r == pid || (r < 0 && errno == ECHILD)) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
}

}  // namespace

bool XvfbAvailable() { return !XvfbPath().empty(); }

XvfbServer::~XvfbServer() { Stop(); }

bool XvfbServer::Start(const Options& options) {
    Stop();
    m_error.clear();
    const std::string& xvfb = XvfbPath();
    if (xvfb.empty()) {
        m_error = "Xvfb not found on PATH";
        return false;
    }
    // Spread the first candidate by process id so that test programs running
    // side by side rarely try the same numbers.
    const int base = 100 + static_cast<int>((::getpid() * 37) % 800);
    std::string reasons;
    for (int i = 0; i < kAttempts; ++i) {
        int number = base + i;
        if (!DisplayNumberLooksFree(number)) continue;
        if (TryStart(xvfb, number, options)) return true;
        reasons += "\n:" + std::to_string(number) + ": " + m_error;
    }
    m_error = "could not start Xvfb on any of " + std::to_string(kAttempts) + " display numbers" + reasons;
    return false;
}

bool XvfbServer::TryStart(const std::string& xvfb, int number, const Options& options) {
    const bool useDisplayFd = SupportsDisplayFd();
    std::string logPattern = (std::filesystem::temp_directory_path() / "hvtest-xvfb-XXXXXX").string();
    std::vector<char> logName(logPattern.begin(), logPattern.end());
    logName.push_back('\0');
    int logFd = ::mkostemp(logName.data(), O_CLOEXEC);
    if (logFd < 0) {
        m_error = std::string("cannot create the server log: ") + std::strerror(errno);
        return false;
    }
    m_logPath = logName.data();

    int fds[2] = {-1, -1};
    if (useDisplayFd) {
        if (::pipe2(fds, O_CLOEXEC) != 0) {
            m_error = std::string("pipe: ") + std::strerror(errno);
            ::close(logFd);
            return false;
        }
        // The child gets the write end as descriptor 3; keep the original
        // away from 3 so that dup2 really makes an inheritable copy.
        if (fds[1] == 3) {
            int moved = ::fcntl(fds[1], F_DUPFD_CLOEXEC, 10);
            ::close(fds[1]);
            fds[1] = moved;
        }
    }

    std::vector<std::string> args = {
        xvfb,
        ":" + std::to_string(number),
        "-screen", "0",
        std::to_string(options.width) + "x" + std::to_string(options.height) + "x" +
            std::to_string(options.depth),
        "-nolisten", "tcp",
        // Keep the screen's contents when the last client disconnects.
        "-noreset",
    };
    if (useDisplayFd) {
        args.push_back("-displayfd");
        args.push_back("3");
    }
    args.insert(args.end(), options.extraArgs.begin(), options.extraArgs.end());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&fa, logFd, 1);
    posix_spawn_file_actions_adddup2(&fa, logFd, 2);
    if (useDisplayFd) posix_spawn_file_actions_adddup2(&fa, fds[1], 3);
    pid_t pid = -1;
    int rc = ::posix_spawn(&pid, xvfb.c_str(), &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    ::close(logFd);
    if (useDisplayFd) ::close(fds[1]);
    if (rc != 0) {
        m_error = std::string("posix_spawn: ") + std::strerror(rc);
        if (useDisplayFd) ::close(fds[0]);
        std::filesystem::remove(m_logPath);
        return false;
    }

    const auto deadline = Clock::now() + kStartTimeout;
    bool ready = false;
    bool exited = false;
    std::string announced;
    while (!ready && !exited && Clock::now() < deadline) {
        if (useDisplayFd) {
            pollfd p{fds[0], POLLIN, 0};
            if (::poll(&p, 1, 50) > 0) {
                char buf[64];
                ssize_t n = ::read(fds[0], buf, sizeof buf);
                if (n > 0) {
                    announced.append(buf, static_cast<size_t>(n));
                } else if (n == 0) {
                    exited = true;  // the server closed its end: it has gone
                }
            }
            if (announced.find('\n') != std::string::npos) {
                ready = std::atoi(announced.c_str()) == number;
                if (!ready) exited = true;
            }
        } else {
            ready = AcceptsConnections(number);
            if (!ready) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        if (!ready && ::waitpid(pid, nullptr, WNOHANG) == pid) {
            exited = true;
            pid = -1;
        }
    }
    if (useDisplayFd) ::close(fds[0]);

    // With -displayfd the announcement itself says that the server accepts
    // connections. (No extra probe: a connection closed before its setup
    // has been seen to bring down servers with some extensions disabled.)
    if (!ready) {
        if (pid > 0) KillAndReap(pid);
        std::string log = Tail(m_logPath);
        m_error = exited ? "Xvfb exited: " + log : "Xvfb did not become ready in time: " + log;
        std::filesystem::remove(m_logPath);
        m_logPath.clear();
        return false;
    }
    m_pid = pid;
    m_displayNumber = number;
    m_displayName = ":" + std::to_string(number);
    return true;
}

bool XvfbServer::SetKeyboardLayout(const std::string& layout, const std::vector<std::string>& options) {
    static const std::string setxkbmap = FindProgram("setxkbmap");
    if (setxkbmap.empty()) {
        m_error = "setxkbmap is not installed (package x11-xkb-utils)";
        return false;
    }
    if (m_pid <= 0) {
        m_error = "the server does not run";
        return false;
    }
    // An empty option first clears those set before.
    std::vector<std::string> args = {setxkbmap, "-display", m_displayName, "-option", ""};
    for (const std::string& option : options) {
        args.push_back("-option");
        args.push_back(option);
    }
    args.push_back(layout);
    int status = -1;
    const std::string out = RunAndCapture(args, std::chrono::seconds(120), &status);
    if (status != 0) {
        m_error = "setxkbmap " + layout + " failed: " + out;
        return false;
    }
    return true;
}

void XvfbServer::Stop() {
    if (m_pid > 0) {
        KillAndReap(m_pid);
        m_pid = -1;
    }
    if (!m_logPath.empty()) {
        std::error_code ec;
        std::filesystem::remove(m_logPath, ec);
        m_logPath.clear();
    }
    m_displayNumber = -1;
    m_displayName.clear();
}

}  // namespace hvtest
