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

#include "AdvancedPlatform/UserScope.h"
#include "Base/List.h"
#include "Base/Log.h"
#include "Base/String.h"
#include "OsLayer/LastError.h"
#include "Platform/Util.h"

extern char** environ;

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

// Closes every descriptor from 3 on but `keep` (-1: none).
void CloseDescriptorsBut(int keep) {
    if (keep >= 3) {
        if (keep > 3) ::syscall(SYS_close_range, 3u, static_cast<unsigned>(keep - 1), 0u);
        ::syscall(SYS_close_range, static_cast<unsigned>(keep + 1), ~0u, 0u);
    } else {
        ::syscall(SYS_close_range, 3u, ~0u, 0u);
    }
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

bool CSystemUtil::FindOwnSession(const std::vector<std::string>& environment, CDesktopSession& session,
                                 std::string& why) {
    why.clear();
    if (EnvValue(environment, "DISPLAY").empty() && EnvValue(environment, "WAYLAND_DISPLAY").empty()) {
        why = "this process has no display (DISPLAY and WAYLAND_DISPLAY are not set)";
        return false;
    }
    const uid_t uid = ::geteuid();
    std::vector<std::string> env = MergeEnvironment({}, environment);
    if (EnvValue(env, "DBUS_SESSION_BUS_ADDRESS").empty()) {
        std::string runtime = EnvValue(env, "XDG_RUNTIME_DIR");
        if (runtime.empty() || runtime[0] != '/') runtime = UserRuntimeRoot() + "/" + std::to_string(uid);
        const std::string bus = runtime + "/bus";
        struct stat st {};
        if (::stat(bus.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode)) {
            why = "this process has no session bus (DBUS_SESSION_BUS_ADDRESS is not set and " + bus +
                  " is no socket)";
            return false;
        }
        env = MergeEnvironment(env, {"DBUS_SESSION_BUS_ADDRESS=unix:path=" + bus});
    }
    session = CDesktopSession();
    session.sessionId = EnvValue(env, "XDG_SESSION_ID");
    session.uid = uid;
    session.gid = ::getegid();
    struct passwd pw {};
    struct passwd* result = nullptr;
    std::vector<char> buf(16384);
    if (::getpwuid_r(uid, &pw, buf.data(), buf.size(), &result) == 0 && result) {
        session.userName = pw.pw_name;
        session.home = pw.pw_dir ? pw.pw_dir : "";
    }
    const std::string home = EnvValue(env, "HOME");
    if (!home.empty() && home[0] == '/') session.home = home;
    session.environment = std::move(env);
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
    // Root starting a user's program: the child, once it is that user, asks
    // the user's own service manager for its scope (bounded in time) and then
    // runs the program whatever the answer; this process never talks to the
    // user's sockets and never waits for the child.
    std::unique_ptr<CUserScopeRequest> scope;
    if (switchUser) {
        std::string runtime = EnvValue(session.environment, "XDG_RUNTIME_DIR");
        if (!runtime.empty() && runtime[0] == '/') {
            scope = std::make_unique<CUserScopeRequest>(runtime, program);
            if (!scope->IsUsable()) scope.reset();
        }
    }
    int devNull = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    int errPipe[2] = {-1, -1};
    if (devNull < 0 || (!switchUser && ::pipe2(errPipe, O_CLOEXEC) != 0)) {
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
        if (!err && scope) {
            // Nothing of the starter's is held while the user's manager is
            // asked (the user may stop this process for as long as it likes).
            CloseDescriptorsBut(programFd);
            (void)scope->Run(CUserScopeRequest::DefaultTimeoutMs);  // unplaced, it runs as without a manager
        }
        if (!err) {
            ::syscall(SYS_close_range, 3u, ~0u, 4u /* CLOSE_RANGE_CLOEXEC */);
            if (programFd >= 0)
                ::fexecve(programFd, args.data(), envp.data());
            else
                ::execve(program.c_str(), args.data(), envp.data());
            err = errno;
        }
        if (errPipe[1] >= 0) {
            ssize_t w = ::write(errPipe[1], &err, sizeof err);
            (void)w;
        }
        ::_exit(127);
    }
    int forkErr = errno;
    ::close(devNull);
    if (errPipe[1] >= 0) ::close(errPipe[1]);
    if (pid < 0) {
        if (errPipe[0] >= 0) ::close(errPipe[0]);
        LogFailure(Os::Win32FromErrno(forkErr));
        return nullptr;
    }
    if (errPipe[0] >= 0) {
        // The caller's own user: the program's start (or why it failed) is
        // known at once.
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

namespace {

// The environment this process runs with.
std::vector<std::string> OwnEnvironment() {
    std::vector<std::string> env;
    for (char** e = environ; e && *e; ++e) env.emplace_back(*e);
    return env;
}

std::unique_ptr<CProcessHandle> Started(std::unique_ptr<CProcessHandle> process, const char* where,
                                        std::string& why) {
    if (!process)
        why = std::string("starting it in ") + where + " failed (error " +
              std::to_string(static_cast<unsigned long>(Os::GetLastError())) + ")";
    return process;
}

}  // namespace

std::unique_ptr<CProcessHandle> CSystemUtil::LaunchOnDesktop(const std::vector<std::string>& argv,
                                                             std::string& why) {
    why.clear();
    if (argv.empty() || argv[0].empty()) {
        why = "there is no program to start";
        return nullptr;
    }
    const uid_t self = ::geteuid();
    CDesktopSession session;
    std::string console;
    if (FindConsoleSession(session)) {
        if (self == 0 || session.uid == self)
            return Started(LaunchInSession(session, argv, JoinArgs(argv)), "the console session", why);
        console = "the console session is another user's (uid " + std::to_string(session.uid) + ")";
    } else {
        console = "logind has no console session of a user";
    }
    std::string own;
    if (FindOwnSession(OwnEnvironment(), session, own))
        return Started(LaunchInSession(session, argv, JoinArgs(argv)), "this process's own session", why);
    why = console + ", and " + own;
    return nullptr;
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
