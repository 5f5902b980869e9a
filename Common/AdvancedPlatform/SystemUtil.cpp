#include "AdvancedPlatform/SystemUtil.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <systemd/sd-bus.h>
#include <systemd/sd-login.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>

#include "Base/List.h"
#include "Base/Log.h"
#include "Base/String.h"
#include "OsLayer/LastError.h"
#include "Platform/Util.h"

namespace AdvancedPlatform {

// ---- CProcessHandle ---------------------------------------------------------------------------

CProcessHandle::CProcessHandle(pid_t pid, int pidFd)
    : m_Pid(pid), m_PidFd(pidFd), m_Reaped(false), m_ExitCode(Win32::STILL_ACTIVE) {}

CProcessHandle::~CProcessHandle() {
    // Collects an ended child so that it leaves no zombie; a running one goes on.
    Reap(false);
    if (m_PidFd >= 0) ::close(m_PidFd);
}

bool CProcessHandle::IsSignalled() const {
    if (m_Reaped) return true;
    if (m_PidFd < 0) return false;
    struct pollfd p {m_PidFd, POLLIN, 0};
    return ::poll(&p, 1, 0) > 0;
}

bool CProcessHandle::Reap(bool block) {
    if (m_Reaped) return true;
    siginfo_t info {};
    int r = ::waitid(P_PID, static_cast<id_t>(m_Pid), &info, WEXITED | (block ? 0 : WNOHANG));
    if (r != 0 || info.si_pid == 0) return false;
    m_Reaped = true;
    m_ExitCode = info.si_code == CLD_EXITED ? static_cast<Win32::DWORD>(info.si_status)
                                            : static_cast<Win32::DWORD>(128 + info.si_status);
    return true;
}

Win32::DWORD CProcessHandle::Wait(Win32::DWORD timeoutMs) {
    if (m_Reaped) return Win32::WAIT_OBJECT_0;
    Win32::DWORD r = Os::WaitForSingle(this, timeoutMs);
    if (r == Win32::WAIT_OBJECT_0) Reap(true);
    return r;
}

bool CProcessHandle::GetExitCode(Win32::DWORD& code) {
    if (!m_Reaped && IsSignalled()) Reap(true);
    code = m_ExitCode;
    return m_Reaped || m_PidFd >= 0;
}

namespace {

std::string EnvValue(const std::vector<std::string>& env, const std::string& name) {
    for (const std::string& entry : env)
        if (entry.size() > name.size() && entry.compare(0, name.size(), name) == 0 && entry[name.size()] == '=')
            return entry.substr(name.size() + 1);
    return std::string();
}

bool HasName(const std::vector<std::string>& env, const char* name) {
    size_t n = std::strlen(name);
    for (const std::string& entry : env)
        if (entry.size() > n && entry.compare(0, n, name) == 0 && entry[n] == '=') return true;
    return false;
}

// The environment block of a process (empty when it cannot be read).
std::vector<std::string> ReadEnviron(pid_t pid) {
    std::vector<std::string> env;
    std::ifstream in("/proc/" + std::to_string(pid) + "/environ", std::ios::binary);
    if (!in) return env;
    std::string block;
    char buf[4096];
    while (in.read(buf, sizeof buf) || in.gcount() > 0) {
        block.append(buf, static_cast<size_t>(in.gcount()));
        if (block.size() > (1u << 20)) return std::vector<std::string>();  // not a sane environment
    }
    size_t start = 0;
    while (start < block.size()) {
        size_t end = block.find('\0', start);
        if (end == std::string::npos) end = block.size();
        if (end > start) env.push_back(block.substr(start, end - start));
        start = end + 1;
    }
    return env;
}

// The environment of a process of the session, owned by its user, that has
// a display; empty when there is none.
std::vector<std::string> SessionProcessEnvironment(const std::string& sessionId, uid_t uid) {
    DIR* proc = ::opendir("/proc");
    if (!proc) return {};
    std::vector<std::string> found;
    while (dirent* e = ::readdir(proc)) {
        char* end = nullptr;
        long pid = std::strtol(e->d_name, &end, 10);
        if (!end || *end != '\0' || pid <= 0) continue;
        struct stat st {};
        std::string dir = std::string("/proc/") + e->d_name;
        if (::stat(dir.c_str(), &st) != 0 || st.st_uid != uid) continue;
        char* session = nullptr;
        if (sd_pid_get_session(static_cast<pid_t>(pid), &session) < 0) continue;
        bool same = sessionId == session;
        std::free(session);
        if (!same) continue;
        std::vector<std::string> env = ReadEnviron(static_cast<pid_t>(pid));
        if (HasName(env, "DISPLAY") || HasName(env, "WAYLAND_DISPLAY")) {
            found = std::move(env);
            break;
        }
    }
    ::closedir(proc);
    return found;
}

std::string TakeString(char* text) {
    std::string s = text ? text : "";
    std::free(text);
    return s;
}

std::string JoinArgs(const std::vector<std::string>& argv) {
    std::string text;
    for (const std::string& a : argv) {
        if (!text.empty()) text += ' ';
        text += a;
    }
    return text;
}

void LogFailure(Win32::DWORD code) {
    Base::g_Log.Write(Base::CLog::LevelInformation, u"Launching process failed: %d", static_cast<int>(code));
    Os::SetLastError(code);
}

}  // namespace

// ---- Sessions ------------------------------------------------------------------------------------

std::vector<std::string> CSystemUtil::MergeEnvironment(const std::vector<std::string>& base,
                                                       const std::vector<std::string>& overlay) {
    std::vector<std::string> out;
    std::map<std::string, size_t> index;
    for (const std::vector<std::string>* list : {&base, &overlay}) {
        for (const std::string& entry : *list) {
            size_t eq = entry.find('=');
            if (eq == std::string::npos || eq == 0) continue;
            std::string name = entry.substr(0, eq);
            auto it = index.find(name);
            if (it != index.end()) {
                out[it->second] = entry;
            } else {
                index.emplace(name, out.size());
                out.push_back(entry);
            }
        }
    }
    return out;
}

namespace {

constexpr const char* kLogin = "org.freedesktop.login1";

std::string GetStringProperty(sd_bus* bus, const char* path, const char* interface, const char* name) {
    sd_bus_error error = SD_BUS_ERROR_NULL;
    char* value = nullptr;
    int r = sd_bus_get_property_string(bus, kLogin, path, interface, name, &error, &value);
    sd_bus_error_free(&error);
    return r >= 0 ? TakeString(value) : std::string();
}

// What logind tells of the active session of seat0.
struct SessionFacts {
    std::string id;
    uid_t uid = 0;
    std::string type, sessionClass, desktop, display;
};

// From systemd-logind over the system bus: the seat's ActiveSession and the
// session's properties.
bool FactsFromBus(SessionFacts& facts) {
    sd_bus* bus = nullptr;
    if (sd_bus_open_system(&bus) < 0) return false;
    bool ok = false;
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    const char* seatPath = nullptr;
    if (sd_bus_call_method(bus, kLogin, "/org/freedesktop/login1", "org.freedesktop.login1.Manager", "GetSeat",
                           &error, &reply, "s", "seat0") >= 0 &&
        sd_bus_message_read(reply, "o", &seatPath) >= 0 && seatPath) {
        std::string seat = seatPath;
        sd_bus_message_unref(reply);
        reply = nullptr;
        sd_bus_error_free(&error);
        const char* id = nullptr;
        const char* sessionPath = nullptr;
        if (sd_bus_get_property(bus, kLogin, seat.c_str(), "org.freedesktop.login1.Seat", "ActiveSession", &error,
                                &reply, "(so)") >= 0 &&
            sd_bus_message_read(reply, "(so)", &id, &sessionPath) >= 0 && id && *id && sessionPath) {
            facts.id = id;
            std::string path = sessionPath;
            sd_bus_message_unref(reply);
            reply = nullptr;
            sd_bus_error_free(&error);
            uint32_t uid = 0;
            const char* userPath = nullptr;
            if (sd_bus_get_property(bus, kLogin, path.c_str(), "org.freedesktop.login1.Session", "User", &error,
                                    &reply, "(uo)") >= 0 &&
                sd_bus_message_read(reply, "(uo)", &uid, &userPath) >= 0) {
                facts.uid = static_cast<uid_t>(uid);
                const char* session = "org.freedesktop.login1.Session";
                facts.type = GetStringProperty(bus, path.c_str(), session, "Type");
                facts.sessionClass = GetStringProperty(bus, path.c_str(), session, "Class");
                facts.desktop = GetStringProperty(bus, path.c_str(), session, "Desktop");
                facts.display = GetStringProperty(bus, path.c_str(), session, "Display");
                ok = true;
            }
        }
    }
    sd_bus_message_unref(reply);
    sd_bus_error_free(&error);
    sd_bus_flush_close_unref(bus);
    return ok;
}

// The same through sd-login (logind's state files).
bool FactsFromSdLogin(SessionFacts& facts) {
    char* active = nullptr;
    uid_t uid = 0;
    if (sd_seat_get_active("seat0", &active, &uid) < 0 || !active) return false;
    facts.id = TakeString(active);
    facts.uid = uid;
    char* text = nullptr;
    if (sd_session_get_type(facts.id.c_str(), &text) >= 0) facts.type = TakeString(text);
    text = nullptr;
    if (sd_session_get_class(facts.id.c_str(), &text) >= 0) facts.sessionClass = TakeString(text);
    text = nullptr;
    if (sd_session_get_desktop(facts.id.c_str(), &text) >= 0) facts.desktop = TakeString(text);
    text = nullptr;
    if (sd_session_get_display(facts.id.c_str(), &text) >= 0) facts.display = TakeString(text);
    return true;
}

// The folder of the users' runtime folders: /run/user unless
// HALVERN_SHARE_USER_RUNTIME_ROOT names another (tests).
std::string UserRuntimeRoot() {
    const char* root = std::getenv("HALVERN_SHARE_USER_RUNTIME_ROOT");
    return root && root[0] == '/' ? std::string(root) : std::string("/run/user");
}

bool IsSocket(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

// The address of the user's own service manager: its private socket in the
// user's runtime folder, else the user's session bus there; empty when the
// user has none.
std::string UserManagerAddress(const std::vector<std::string>& environment, bool& direct) {
    direct = false;
    std::string runtime = EnvValue(environment, "XDG_RUNTIME_DIR");
    if (runtime.empty() || runtime[0] != '/') return std::string();
    if (IsSocket(runtime + "/systemd/private")) {
        direct = true;
        return "unix:path=" + runtime + "/systemd/private";
    }
    if (IsSocket(runtime + "/bus")) return "unix:path=" + runtime + "/bus";
    return std::string();
}

// A name as a part of a unit name: every byte but letters, digits, ":" and
// "_" (and "." not first) as "\xNN", as systemd escapes names.
std::string EscapeUnitNamePart(const std::string& name) {
    static const char kHex[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < name.size() && out.size() < 200; ++i) {
        unsigned char c = static_cast<unsigned char>(name[i]);
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ':' || c == '_' ||
            (c == '.' && i > 0)) {
            out.push_back(static_cast<char>(c));
        } else {
            out += "\\x";
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 15]);
        }
    }
    return out;
}

// Asks the user's service manager at `address` for the transient scope
// "app-<program>-<pid>.scope" holding `pid` (in the user's app.slice) and
// waits until its job is done; 0, or a negative errno.
int PlaceInUserScope(const std::string& address, bool direct, const std::string& program, pid_t pid) {
    constexpr const char* kPath = "/org/freedesktop/systemd1";
    constexpr const char* kManager = "org.freedesktop.systemd1.Manager";
    constexpr uint64_t kWaitUsec = 60ull * 1000000ull;
    sd_bus* bus = nullptr;
    int r = sd_bus_new(&bus);
    if (r < 0) return r;
    struct JobState {
        std::string job;
        std::string result;
        bool removed = false;
    } state;
    sd_bus_message* message = nullptr;
    sd_bus_message* reply = nullptr;
    sd_bus_error error = SD_BUS_ERROR_NULL;
    std::string base = program.substr(program.rfind('/') + 1);
    std::string unit = "app-" + EscapeUnitNamePart(base) + "-" + std::to_string(pid) + ".scope";
    const char* destination = direct ? nullptr : "org.freedesktop.systemd1";
    auto onJobRemoved = [](sd_bus_message* m, void* data, sd_bus_error*) -> int {
        auto* st = static_cast<JobState*>(data);
        uint32_t id = 0;
        const char *path = nullptr, *name = nullptr, *result = nullptr;
        if (sd_bus_message_read(m, "uoss", &id, &path, &name, &result) >= 0 && path && st->job == path) {
            st->removed = true;
            st->result = result ? result : "";
        }
        return 0;
    };
    if ((r = sd_bus_set_address(bus, address.c_str())) >= 0 && (r = sd_bus_set_bus_client(bus, !direct)) >= 0 &&
        (r = sd_bus_start(bus)) >= 0 &&
        (r = sd_bus_match_signal(bus, nullptr, nullptr, kPath, kManager, "JobRemoved", onJobRemoved, &state)) >= 0) {
        // Signals reach a bus client only once it has subscribed (a manager
        // that has no such method sends them anyway).
        sd_bus_call_method(bus, destination, kPath, kManager, "Subscribe", &error, nullptr, "");
        sd_bus_error_free(&error);
        if ((r = sd_bus_message_new_method_call(bus, &message, destination, kPath, kManager, "StartTransientUnit")) >=
                0 &&
            (r = sd_bus_message_append(message, "ss", unit.c_str(), "fail")) >= 0 &&
            (r = sd_bus_message_append(message, "a(sv)", 3, "PIDs", "au", 1, static_cast<uint32_t>(pid), "Slice", "s",
                                       "app.slice", "CollectMode", "s", "inactive-or-failed")) >= 0 &&
            (r = sd_bus_message_append(message, "a(sa(sv))", 0)) >= 0 &&
            (r = sd_bus_call(bus, message, kWaitUsec, &error, &reply)) >= 0) {
            const char* job = nullptr;
            if ((r = sd_bus_message_read(reply, "o", &job)) >= 0 && job) {
                state.job = job;
                auto deadline = std::chrono::steady_clock::now() + std::chrono::microseconds(kWaitUsec);
                while (!state.removed && r >= 0) {
                    r = sd_bus_process(bus, nullptr);
                    if (r > 0 || state.removed) continue;
                    if (r < 0) break;
                    auto left = std::chrono::duration_cast<std::chrono::microseconds>(
                        deadline - std::chrono::steady_clock::now());
                    if (left.count() <= 0) {
                        r = -ETIMEDOUT;
                        break;
                    }
                    r = sd_bus_wait(bus, static_cast<uint64_t>(left.count()));
                }
                if (r >= 0) r = state.result == "done" ? 0 : -EIO;
            }
        }
    }
    if (r > 0) r = 0;
    sd_bus_error_free(&error);
    sd_bus_message_unref(reply);
    sd_bus_message_unref(message);
    sd_bus_flush_close_unref(bus);
    return r;
}

}  // namespace

bool CSystemUtil::FindConsoleSession(CDesktopSession& session) {
    SessionFacts facts;
    if (!FactsFromBus(facts)) {
        facts = SessionFacts();
        if (!FactsFromSdLogin(facts)) return false;
    }
    // The login screen, a lock screen or a background session is no one's desktop.
    if (facts.sessionClass != "user") return false;
    session = CDesktopSession();
    session.sessionId = facts.id;
    session.uid = facts.uid;

    struct passwd pw {};
    struct passwd* result = nullptr;
    std::vector<char> buf(16384);
    if (::getpwuid_r(facts.uid, &pw, buf.data(), buf.size(), &result) != 0 || !result) return false;
    session.gid = pw.pw_gid;
    session.userName = pw.pw_name;
    session.home = pw.pw_dir;

    std::vector<std::string> base = {
        "HOME=" + session.home, "USER=" + session.userName, "LOGNAME=" + session.userName,
        std::string("SHELL=") + (pw.pw_shell && *pw.pw_shell ? pw.pw_shell : "/bin/sh"),
        "PATH=/usr/local/bin:/usr/bin:/bin", "XDG_SESSION_ID=" + session.sessionId, "XDG_SEAT=seat0"};
    if (!facts.type.empty()) base.push_back("XDG_SESSION_TYPE=" + facts.type);
    if (!facts.sessionClass.empty()) base.push_back("XDG_SESSION_CLASS=" + facts.sessionClass);
    if (!facts.desktop.empty()) base.push_back("XDG_CURRENT_DESKTOP=" + facts.desktop);
    if (!facts.display.empty()) base.push_back("DISPLAY=" + facts.display);
    std::string runtime = UserRuntimeRoot() + "/" + std::to_string(facts.uid);
    struct stat st {};
    if (::stat(runtime.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        base.push_back("XDG_RUNTIME_DIR=" + runtime);
        if (::stat((runtime + "/bus").c_str(), &st) == 0 && S_ISSOCK(st.st_mode))
            base.push_back("DBUS_SESSION_BUS_ADDRESS=unix:path=" + runtime + "/bus");
    }
    session.environment = MergeEnvironment(base, SessionProcessEnvironment(session.sessionId, facts.uid));
    return true;
}

std::string CSystemUtil::FindProgram(const std::string& name, const std::vector<std::string>& environment) {
    if (name.empty()) return std::string();
    if (name.find('/') != std::string::npos) return name;
    std::string path = EnvValue(environment, "PATH");
    if (path.empty()) path = "/usr/local/bin:/usr/bin:/bin";
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find(':', start);
        if (end == std::string::npos) end = path.size();
        std::string dir = path.substr(start, end - start);
        if (!dir.empty() && dir[0] == '/') {
            std::string candidate = dir + "/" + name;
            struct stat st {};
            if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 0111)) return candidate;
        }
        start = end + 1;
    }
    return std::string();
}

std::unique_ptr<CProcessHandle> CSystemUtil::LaunchInSession(const CDesktopSession& session,
                                                             const std::vector<std::string>& argv,
                                                             const std::string& logText, const char16_t* logFormat,
                                                             int programFd) {
    Base::g_Log.Write(Base::CLog::LevelInformation, logFormat ? logFormat : kLaunchUnelevatedFormat,
                      Base::String(logText.c_str()));
    if (argv.empty() || argv[0].empty()) {
        LogFailure(Win32::ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    uid_t self = ::geteuid();
    bool switchUser = session.uid != self;
    if (switchUser && self != 0) {
        LogFailure(Win32::ERROR_ACCESS_DENIED);  // only root can start as another user
        return nullptr;
    }
    std::string program = programFd >= 0 ? argv[0] : FindProgram(argv[0], session.environment);
    if (program.empty()) {
        LogFailure(Win32::ERROR_FILE_NOT_FOUND);
        return nullptr;
    }

    // Everything the child needs is made before the fork.
    std::vector<char*> args, envp;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    for (const std::string& e : session.environment) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    std::vector<gid_t> groups;
    if (switchUser) {
        int count = 64;
        groups.resize(static_cast<size_t>(count));
        if (::getgrouplist(session.userName.c_str(), session.gid, groups.data(), &count) < 0) {
            groups.resize(static_cast<size_t>(count));
            if (::getgrouplist(session.userName.c_str(), session.gid, groups.data(), &count) < 0) count = 0;
        }
        groups.resize(static_cast<size_t>(count));
        if (groups.empty()) groups.push_back(session.gid);
    }
    const char* home = session.home.empty() ? "/" : session.home.c_str();
    // Root starting a user's program places it in the user's own service
    // manager first (when the user has one): the child takes the user's
    // identity, says so on `gate`, and runs only once the scope is made.
    bool direct = false;
    std::string manager = switchUser ? UserManagerAddress(session.environment, direct) : std::string();
    int devNull = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    int errPipe[2] = {-1, -1};
    int gate[2] = {-1, -1};
    if (devNull < 0 || ::pipe2(errPipe, O_CLOEXEC) != 0 ||
        (!manager.empty() && ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, gate) != 0)) {
        Win32::DWORD code = Os::Win32FromErrno(errno);
        for (int fd : {devNull, errPipe[0], errPipe[1]})
            if (fd >= 0) ::close(fd);
        LogFailure(code);
        return nullptr;
    }

    pid_t pid = ::fork();
    if (pid == 0) {
        // The child: async-signal-safe calls only.
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        ::setsid();
        ::dup2(devNull, 0);
        ::dup2(devNull, 1);
        ::dup2(devNull, 2);
        int err = 0;
        if (switchUser) {
            if (::setgroups(groups.size(), groups.data()) != 0 || ::setgid(session.gid) != 0 ||
                ::setuid(session.uid) != 0)
                err = errno ? errno : EPERM;
        }
        if (!err) {
            if (::chdir(home) != 0 && ::chdir("/") != 0) err = errno;
        }
        if (!err && gate[1] >= 0) {
            char go = 0;
            ssize_t g;
            do {
                g = ::write(gate[1], "r", 1);
            } while (g < 0 && errno == EINTR);
            do {
                g = ::read(gate[1], &go, 1);
            } while (g < 0 && errno == EINTR);
            if (g != 1 || go != 'g') ::_exit(127);  // not placed: never runs
        }
        if (!err) {
            ::syscall(SYS_close_range, 3u, ~0u, 4u /* CLOSE_RANGE_CLOEXEC */);
            if (programFd >= 0)
                ::fexecve(programFd, args.data(), envp.data());
            else
                ::execve(program.c_str(), args.data(), envp.data());
            err = errno;
        }
        ssize_t w = ::write(errPipe[1], &err, sizeof err);
        (void)w;
        ::_exit(127);
    }
    int forkErr = errno;
    ::close(errPipe[1]);
    ::close(devNull);
    if (gate[1] >= 0) ::close(gate[1]);
    if (pid < 0) {
        ::close(errPipe[0]);
        if (gate[0] >= 0) ::close(gate[0]);
        LogFailure(Os::Win32FromErrno(forkErr));
        return nullptr;
    }
    if (gate[0] >= 0) {
        char ready = 0;
        ssize_t g;
        do {
            g = ::read(gate[0], &ready, 1);
        } while (g < 0 && errno == EINTR);
        if (g == 1 && ready == 'r') {  // else the child failed before: its error follows
            int placed = PlaceInUserScope(manager, direct, program, pid);
            if (placed < 0) {
                ::close(gate[0]);
                ::close(errPipe[0]);
                ::kill(pid, SIGKILL);
                int status = 0;
                ::waitpid(pid, &status, 0);
                LogFailure(Os::Win32FromErrno(-placed));
                return nullptr;
            }
            do {
                g = ::write(gate[0], "g", 1);
            } while (g < 0 && errno == EINTR);
        }
        ::close(gate[0]);
    }
    int childErr = 0;
    ssize_t n;
    do {
        n = ::read(errPipe[0], &childErr, sizeof childErr);
    } while (n < 0 && errno == EINTR);
    ::close(errPipe[0]);
    if (n > 0) {
        int status = 0;
        ::waitpid(pid, &status, 0);
        LogFailure(Os::Win32FromErrno(childErr));
        return nullptr;
    }
    int pidFd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    return std::make_unique<CProcessHandle>(pid, pidFd);
}

bool CSystemUtil::CommandLineToArgv(const char16_t* commandLine, std::vector<std::string>& argv) {
    argv.clear();
    if (!commandLine) return false;
    Base::SmartPtr<Base::List<Base::String>> parts = Platform::CUtil::SplitCommandLine(commandLine);
    if (!parts || parts->get_Count() == 0 || parts->get_Item(0).get_Length() == 0) return false;
    for (int i = 0; i < parts->get_Count(); ++i) argv.push_back(parts->get_Item(i).ToUtf8String());
    // A Windows-form program path is translated; a bare name stays for the PATH search.
    std::string native = Platform::CUtil::ToNativePath(parts->get_Item(0));
    if (!native.empty()) argv[0] = native;
    return true;
}

std::unique_ptr<CProcessHandle> CSystemUtil::LaunchUnelevated(const char16_t* commandLine) {
    if (!commandLine) return nullptr;
    size_t length = std::char_traits<char16_t>::length(commandLine);
    if (length >= MaxCommandLine) return nullptr;
    std::vector<std::string> argv;
    if (!CommandLineToArgv(commandLine, argv)) return nullptr;
    CDesktopSession session;
    if (!FindConsoleSession(session)) return nullptr;
    return LaunchInSession(session, argv, Base::String(commandLine).ToUtf8String());
}

std::unique_ptr<CProcessHandle> CSystemUtil::LaunchUnelevated(const std::vector<std::string>& argv) {
    if (argv.empty() || argv[0].empty()) return nullptr;
    CDesktopSession session;
    if (!FindConsoleSession(session)) return nullptr;
    return LaunchInSession(session, argv, JoinArgs(argv));
}

// ---- Lock state --------------------------------------------------------------------------------

int CSystemUtil::IsConsoleSessionLocked(int& locked) {
    locked = 0;
    SessionFacts facts;
    if (!FactsFromBus(facts)) {
        facts = SessionFacts();
        if (!FactsFromSdLogin(facts)) return Win32::FALSE_;
    }
    std::string sessionId = facts.id;

    sd_bus* bus = nullptr;
    if (sd_bus_open_system(&bus) < 0) return Win32::FALSE_;
    int result = Win32::FALSE_;
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    const char* path = nullptr;
    if (sd_bus_call_method(bus, "org.freedesktop.login1", "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
                           "GetSession", &error, &reply, "s", sessionId.c_str()) >= 0 &&
        sd_bus_message_read(reply, "o", &path) >= 0 && path) {
        std::string objectPath = path;
        sd_bus_error_free(&error);
        int value = 0;
        if (sd_bus_get_property_trivial(bus, "org.freedesktop.login1", objectPath.c_str(),
                                        "org.freedesktop.login1.Session", "LockedHint", &error, 'b', &value) >= 0) {
            locked = value ? 1 : 0;
            result = Win32::TRUE_;
        }
    }
    sd_bus_message_unref(reply);
    sd_bus_error_free(&error);
    sd_bus_flush_close_unref(bus);
    return result;
}

}  // namespace AdvancedPlatform
