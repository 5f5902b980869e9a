#include "PulseServer.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <vector>

namespace hvtest {
namespace {

constexpr const char* kReadyLine = "Daemon startup complete.";
constexpr uid_t kNobody = 65534;
constexpr size_t kMaxLog = 1 << 20;
constexpr int kCommandTimeoutMs = 5000;

std::string FindDaemon() {
    const char* path = std::getenv("PATH");
    std::string dirs = path && *path ? path : "/usr/local/bin:/usr/bin:/bin";
    std::stringstream in(dirs);
    std::string dir;
    while (std::getline(in, dir, ':')) {
        if (dir.empty()) continue;
        std::string candidate = dir + "/pulseaudio";
        if (access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return {};
}

std::string Tail(const std::string& text, size_t bytes = 4000) {
    return text.size() <= bytes ? text : "..." + text.substr(text.size() - bytes);
}

// Reads from a connected socket until the text ends with the prompt.
bool ReadUntilPrompt(int fd, std::string* out, std::string* error) {
    static const std::string prompt = ">>> ";
    std::string text;
    char buf[4096];
    while (text.size() < prompt.size() || text.compare(text.size() - prompt.size(), prompt.size(), prompt) != 0) {
        pollfd p{fd, POLLIN, 0};
        int r = poll(&p, 1, kCommandTimeoutMs);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) {
            if (error) *error = "the daemon's command interface did not answer";
            return false;
        }
        ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (error) *error = "the daemon closed its command interface";
            return false;
        }
        text.append(buf, static_cast<size_t>(n));
    }
    text.resize(text.size() - prompt.size());
    if (out) *out = text;
    return true;
}

bool WriteAll(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = send(fd, text.data() + done, text.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

bool PulseAvailable(std::string* why) {
    static std::once_flag once;
    static bool available = false;
    static std::string reason;
    std::call_once(once, [] {
        if (FindDaemon().empty()) {
            reason = "pulseaudio is not installed (no pulseaudio on PATH)";
            return;
        }
        PulseServer probe;
        std::string error;
        available = probe.Start(&error);
        if (!available) reason = "a private pulseaudio daemon cannot be started here: " + error;
    });
    if (why) *why = reason;
    return available;
}

PulseServer::PulseServer() : PulseServer(Options{}) {}

PulseServer::PulseServer(Options options) : m_options(std::move(options)) {}

PulseServer::~PulseServer() { Stop(); }

bool PulseServer::Running() const {
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_pid > 0 && m_ready && !m_ended;
}

std::string PulseServer::Log() const {
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_log;
}

bool PulseServer::Start(std::string* error) {
    if (m_pid > 0) return true;
    std::string first;
    if (Launch(m_options.unprivileged && geteuid() == 0, &first)) return true;
    if (geteuid() == 0 && !m_options.unprivileged) {
        std::string second;
        if (Launch(true, &second)) return true;
        if (error) *error = first + "\nstarted as uid 65534 instead: " + second;
        return false;
    }
    if (error) *error = first;
    return false;
}

bool PulseServer::Launch(bool unprivileged, std::string* error) {
    const std::string daemon = FindDaemon();
    if (daemon.empty()) {
        if (error) *error = "pulseaudio is not installed";
        return false;
    }
    namespace fs = std::filesystem;
    const fs::path base = m_dir.path();
    const fs::path runtime = RuntimePath(), home = base / "home", state = base / "state",
                   xdg = base / "xdg", config = home / ".config", script = base / "daemon.pa",
                   cli = base / "cli";
    std::error_code ec;
    for (const fs::path& dir : {runtime, home, state, xdg, config}) {
        fs::create_directories(dir, ec);
        fs::permissions(dir, fs::perms::owner_all, fs::perm_options::replace, ec);
    }
    fs::remove(SocketPath(), ec);
    fs::remove(cli, ec);
    std::ostringstream pa;
    pa << "load-module module-null-sink sink_name=" << m_options.sinkName << " rate=" << m_options.rate
       << " channels=" << m_options.channels << " format=" << m_options.sampleFormat
       << " sink_properties=device.description=" << m_options.sinkDescription
       << (m_options.sinkArguments.empty() ? "" : " " + m_options.sinkArguments) << "\n"
       << "load-module module-native-protocol-unix socket=" << SocketPath().string() << " auth-anonymous=1\n"
       << "load-module module-cli-protocol-unix socket=" << cli.string() << "\n"
       << "set-default-sink " << m_options.sinkName << "\n";
    WriteFile(script, pa.str());
    if (unprivileged) {
        // The daemon's user owns its folders; root (the test) reaches them anyway.
        if (chown(base.c_str(), kNobody, kNobody) != 0) {
            if (error) *error = std::string("cannot hand the folder to uid 65534: ") + std::strerror(errno);
            return false;
        }
        for (auto it = fs::recursive_directory_iterator(base, ec); !ec && it != fs::recursive_directory_iterator();
             it.increment(ec))
            if (lchown(it->path().c_str(), kNobody, kNobody) != 0) {
                if (error) *error = std::string("cannot hand the folder to uid 65534: ") + std::strerror(errno);
                return false;
            }
    }

    std::vector<std::string> args = {daemon,
                                     "--daemonize=no",
                                     "--system=no",
                                     "--exit-idle-time=-1",
                                     "--disable-shm=yes",
                                     "--use-pid-file=no",
                                     m_options.realtime ? "--realtime=yes" : "--realtime=no",
                                     m_options.realtime ? "--high-priority=yes" : "--high-priority=no",
                                     "--no-cpu-limit=yes",
                                     "--log-target=stderr",
                                     "--log-level=info",
                                     "-n",
                                     "--file=" + script.string()};
    std::vector<std::string> env = {"PATH=/usr/local/bin:/usr/bin:/bin",
                                    "LC_ALL=C",
                                    "LANG=C",
                                    "HOME=" + home.string(),
                                    "XDG_CONFIG_HOME=" + config.string(),
                                    "XDG_RUNTIME_DIR=" + xdg.string(),
                                    "PULSE_RUNTIME_PATH=" + runtime.string(),
                                    "PULSE_STATE_PATH=" + state.string()};
    std::vector<char*> argv, envp;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);

    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(m_stopPipe, O_CLOEXEC) != 0) {
        if (error) *error = std::string("pipe: ") + std::strerror(errno);
        return false;
    }
    const pid_t parent = getpid();
    pid_t pid = fork();
    if (pid < 0) {
        if (error) *error = std::string("fork: ") + std::strerror(errno);
        close(out[0]);
        close(out[1]);
        close(m_stopPipe[0]);
        close(m_stopPipe[1]);
        m_stopPipe[0] = m_stopPipe[1] = -1;
        return false;
    }
    if (pid == 0) {
        // Only async-signal-safe calls from here on.
        prctl(PR_SET_PDEATHSIG, SIGKILL);  // never outlive the test
        if (getppid() != parent) _exit(127);
        int devnull = open("/dev/null", O_RDONLY);
        if (devnull >= 0) dup2(devnull, 0);
        dup2(out[1], 1);
        dup2(out[1], 2);
        if (unprivileged) {
            if (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0) _exit(126);
        }
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    close(out[1]);
    m_pid = pid;
    m_pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    m_ranUnprivileged = unprivileged;
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_log.clear();
        m_ready = false;
        m_ended = false;
    }
    m_reader = std::thread([this, fd = out[0], stopFd = m_stopPipe[0]] { ReadLog(fd, stopFd); });

    std::unique_lock<std::mutex> guard(m_mutex);
    m_cv.wait_for(guard, m_options.startTimeout, [&] { return m_ready || m_ended; });
    if (m_ready && !m_ended) return true;
    std::string log = m_log;
    bool ended = m_ended;
    guard.unlock();
    if (error)
        *error = std::string(ended ? "pulseaudio exited during start-up" : "pulseaudio did not become ready in time") +
                 "; its output:\n" + Tail(log);
    Stop();
    return false;
}

void PulseServer::ReadLog(int fd, int stopFd) {
    std::string line;
    char buf[4096];
    for (;;) {
        pollfd p[2] = {{fd, POLLIN, 0}, {stopFd, POLLIN, 0}};
        int r = poll(p, 2, -1);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0 || (p[1].revents & (POLLIN | POLLHUP))) break;
        ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        std::lock_guard<std::mutex> guard(m_mutex);
        if (m_log.size() < kMaxLog) m_log.append(buf, static_cast<size_t>(n));
        if (!m_ready && m_log.find(kReadyLine) != std::string::npos) {
            m_ready = true;
            m_cv.notify_all();
        }
    }
    close(fd);
    std::lock_guard<std::mutex> guard(m_mutex);
    m_ended = true;
    m_cv.notify_all();
}

void PulseServer::Reap() {
    if (m_pid <= 0) return;
    // SIGTERM, then up to 5 s for the daemon to leave, then SIGKILL.
    kill(m_pid, SIGTERM);
    bool gone = false;
    if (m_pidfd >= 0) {
        pollfd p{m_pidfd, POLLIN, 0};
        for (;;) {
            int r = poll(&p, 1, 5000);
            if (r < 0 && errno == EINTR) continue;
            gone = r > 0;
            break;
        }
    }
    if (!gone) kill(m_pid, SIGKILL);
    int status = 0;
    while (waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (m_pidfd >= 0) close(m_pidfd);
    m_pidfd = -1;
    m_pid = -1;
}

void PulseServer::Stop() {
    Reap();
    if (m_reader.joinable()) {
        if (m_stopPipe[1] >= 0) {
            char c = 1;
            (void)!write(m_stopPipe[1], &c, 1);
        }
        m_reader.join();
    }
    for (int& fd : m_stopPipe) {
        if (fd >= 0) close(fd);
        fd = -1;
    }
    std::lock_guard<std::mutex> guard(m_mutex);
    m_ready = false;
}

bool PulseServer::Command(const std::string& line, std::string* reply, std::string* error) {
    const std::string path = (m_dir.path() / "cli").string();
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (path.size() >= sizeof addr.sun_path) {
        if (error) *error = "command socket path too long";
        return false;
    }
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        if (error) *error = std::string("socket: ") + std::strerror(errno);
        return false;
    }
    bool ok = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    if (!ok && error) *error = "cannot reach the daemon's command interface: " + std::string(std::strerror(errno));
    // "hello" makes the interface interactive: it then ends every answer with a prompt.
    ok = ok && WriteAll(fd, "hello\n") && ReadUntilPrompt(fd, nullptr, error);
    std::string answer;
    ok = ok && WriteAll(fd, line + "\n") && ReadUntilPrompt(fd, &answer, error);
    close(fd);
    if (ok && reply) *reply = answer;
    return ok;
}

int PulseServer::LoadNullSink(const std::string& name, const std::string& extraArguments) {
    std::string arguments = "sink_name=" + name;
    if (!extraArguments.empty()) arguments += " " + extraArguments;
    if (!Command("load-module module-null-sink " + arguments)) return -1;
    // The interface says nothing on success: find the module by its arguments.
    std::string list;
    if (!Command("list-modules", &list)) return -1;
    const std::string wanted = "argument: <" + arguments + ">";
    size_t at = list.find(wanted);
    if (at == std::string::npos) return -1;
    size_t index = list.rfind("index: ", at);
    if (index == std::string::npos) return -1;
    return std::atoi(list.c_str() + index + 7);
}

bool PulseServer::UnloadModule(int index) {
    std::string reply;
    return Command("unload-module " + std::to_string(index), &reply) && reply.empty();
}

bool PulseServer::SetDefaultSink(const std::string& name) {
    std::string reply;
    return Command("set-default-sink " + name, &reply) && reply.empty();
}

bool PulseServer::SetDefaultSource(const std::string& name) {
    std::string reply;
    return Command("set-default-source " + name, &reply) && reply.empty();
}

}  // namespace hvtest
