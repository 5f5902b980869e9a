/*
 * Runs a program in an environment rooted in one temporary folder, and watches it through its
 * control socket, log, lock file and registry stores. Spawn combines the settings, Environment()
 * and the arguments into a process and records its pid in m_started. Wait polls a pid and keeps
 * its result in m_reaped, since the kernel hands out an exit status once. WaitForControl and Kill
 * go through the same two members to tell what still runs, and read the lock file to find a
 * restarted copy that is not a child. Settings have to be made before a start, because the
 * environment is built at that moment.
 */
#include "AppInstance.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include "OsLayer/Registry/Registry.h"
#include "OsLayer/Registry/RegistryStore.h"

extern char** environ;

namespace hvtest {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// m_dir already exists when this body runs, so the folders are in place before a test seeds a
// registry value or starts the program.
AppInstance::AppInstance(std::string program) : m_program(std::move(program)) {
    for (const char* d : {"c", "home/.config", "home/.cache", "home/.local/share", "home/.local/state", "runtime",
                          "registry/user", "registry/machine", "certificates", "run"})
        fs::create_directories(m_dir.path() / d);
    // Replaces the mode that the umask left, so group and others have no access; a runtime folder
    // is expected to be 0700.
    fs::permissions(RuntimeFolder(), fs::perms::owner_all);
}

// The body runs before the members are destroyed, so the processes are ended while m_dir still
// exists.
AppInstance::~AppInstance() { Kill(); }

// Built from scratch: apart from the sanitizer options, nothing is inherited from the test
// process. Later steps overwrite earlier ones, in the order defaults, platform, sanitizers,
// SetEnvironment.
std::vector<std::string> AppInstance::Environment() const {
    const std::string home = Home().string();
    const fs::path& f = m_dir.path();
    // A map keeps one entry per name, so an override replaces the default rather than adding a
    // second, ambiguous entry. The bus addresses ending in no-bus and no-session-bus name paths
    // that the constructor does not create, which keeps the program off the desktop's own buses.
    std::map<std::string, std::string> env = {
        {"HOME", home},
        {"XDG_CONFIG_HOME", home + "/.config"},
        {"XDG_CACHE_HOME", home + "/.cache"},
        {"XDG_DATA_HOME", home + "/.local/share"},
        {"XDG_STATE_HOME", home + "/.local/state"},
        {"XDG_RUNTIME_DIR", RuntimeFolder().string()},
        {"HALVERN_SHARE_USER_STORE", (f / "registry/user").string()},
        {"HALVERN_SHARE_MACHINE_STORE", (f / "registry/machine").string()},
        {"HALVERN_SHARE_DRIVES", "C=" + (f / "c").string()},
        {"HALVERN_SHARE_RUN_DIR", (f / "run").string()},
        {"HV_MACHINE_CERTIFICATES", (f / "certificates").string()},
        {"HALVERN_SHARE_TEST_CONTROL", ControlSocket().string()},
        {"DBUS_SYSTEM_BUS_ADDRESS", m_systemBus.empty() ? "unix:path=" + (f / "no-bus").string() : m_systemBus},
        {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (f / "no-session-bus").string()},
        {"PATH", "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin"},
        {"LANG", "C.UTF-8"},
    };
    // A Wayland session wins when a display is set as well; DISPLAY is then not added here.
    if (!m_wayland.empty()) {
        for (const std::string& e : m_wayland) {
            const size_t eq = e.find('=');
            // Splits at the first '=', so a value may contain more of them: "A=b=c" sets A to
            // "b=c". Entries without '=' are skipped. The session's XDG_RUNTIME_DIR is dropped
            // because LockFile() looks in the instance's own runtime folder.
            if (eq != std::string::npos && e.compare(0, eq, "XDG_RUNTIME_DIR") != 0) env[e.substr(0, eq)] = e.substr(eq + 1);
        }
        env["QT_QPA_PLATFORM"] = "wayland";
    } else if (m_display.empty()) {
        env["QT_QPA_PLATFORM"] = "offscreen";
    } else {
        env["DISPLAY"] = m_display;
        env["QT_QPA_PLATFORM"] = "xcb";
    }
    for (const char* passed : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS", "LSAN_OPTIONS"})
        if (const char* v = std::getenv(passed)) env[passed] = v;
#ifdef HV_LSAN_SUPPRESSIONS
    // What Qt's Wayland platform leaves at the end (see the file).
    if (!m_wayland.empty()) {
        const std::string lsan = env["LSAN_OPTIONS"];
        // Sanitizer options are separated by colons: a passed "a=1" becomes
        // "a=1:suppressions=...", and an empty value gets no leading colon.
        env["LSAN_OPTIONS"] = (lsan.empty() ? lsan : lsan + ":") + "suppressions=" HV_LSAN_SUPPRESSIONS;
    }
#endif
    // Applied last, so a value from SetEnvironment beats everything above, including a complete
    // LSAN_OPTIONS.
    for (const auto& [k, v] : m_env) env[k] = v;
    std::vector<std::string> out;
    for (const auto& [k, v] : env) out.push_back(k + "=" + v);
    return out;
}

// Points this process's registry calls at the same two folders that Environment() gives the
// program, runs the action and returns its result. Calls must not be nested: the inner one resets
// the override to nullopt, and the rest of the outer action would run without it.
bool AppInstance::WithStores(const std::function<bool()>& action) {
    Os::SetRegistryStoreOverride(
        Os::RegistryStoreLocations{m_dir.path() / "registry/user", m_dir.path() / "registry/machine"});
    const bool ok = action();
    Os::SetRegistryStoreOverride(std::nullopt);
    return ok;
}

namespace {
// Creates the key when it is missing and opens it otherwise. The handle is closed whether or not
// the value could be written.
bool SetDword(Os::HKEY root, const std::u16string& key, const std::u16string& name, uint32_t value) {
    Os::HKEY handle = nullptr;
    if (Os::RegCreateKeyExW(root, key.c_str(), 0, nullptr, 0, Win32::KEY_WRITE, nullptr, &handle, nullptr) != 0)
        return false;
    const bool ok = Os::RegSetValueExW(handle, name.c_str(), 0, Win32::REG_DWORD,
                                       reinterpret_cast<const uint8_t*>(&value), sizeof(value)) == 0;
    Os::RegCloseKey(handle);
    return ok;
}
// A missing key, a missing value and a value of another type or size all give nullopt.
std::optional<uint32_t> GetDword(Os::HKEY root, const std::u16string& key, const std::u16string& name) {
    Os::HKEY handle = nullptr;
    if (Os::RegOpenKeyExW(root, key.c_str(), 0, Win32::KEY_READ, &handle) != 0) return std::nullopt;
    uint32_t value = 0;
    // size goes in as the room in the buffer and comes back as the bytes stored, so it must be 4
    // on both sides of the call.
    Win32::DWORD type = 0, size = sizeof(value);
    const bool ok = Os::RegQueryValueExW(handle, name.c_str(), nullptr, &type, reinterpret_cast<uint8_t*>(&value),
                                         &size) == 0 &&
                    type == Win32::REG_DWORD && size == sizeof(value);
    Os::RegCloseKey(handle);
    return ok ? std::optional<uint32_t>(value) : std::nullopt;
}
}  // namespace

bool AppInstance::SeedMachineDword(const std::u16string& key, const std::u16string& name, uint32_t value) {
    return WithStores([&] { return SetDword(Os::HKEY_LOCAL_MACHINE, key, name, value); });
}
bool AppInstance::SeedUserDword(const std::u16string& key, const std::u16string& name, uint32_t value) {
    return WithStores([&] { return SetDword(Os::HKEY_CURRENT_USER, key, name, value); });
}
std::optional<uint32_t> AppInstance::MachineDword(const std::u16string& key, const std::u16string& name) {
    std::optional<uint32_t> out;
    // WithStores passes on just a bool, so the value leaves through the captured variable and the
    // returned true carries no meaning.
    WithStores([&] {
        out = GetDword(Os::HKEY_LOCAL_MACHINE, key, name);
        return true;
    });
    return out;
}
std::optional<uint32_t> AppInstance::UserDword(const std::u16string& key, const std::u16string& name) {
    std::optional<uint32_t> out;
    WithStores([&] {
        out = GetDword(Os::HKEY_CURRENT_USER, key, name);
        return true;
    });
    return out;
}
// False covers every failure to open the key, not just a missing one.
bool AppInstance::UserKeyExists(const std::u16string& key) {
    return WithStores([&] {
        Os::HKEY handle = nullptr;
        if (Os::RegOpenKeyExW(Os::HKEY_CURRENT_USER, key.c_str(), 0, Win32::KEY_READ, &handle) != 0) return false;
        Os::RegCloseKey(handle);
        return true;
    });
}

pid_t AppInstance::Spawn(const std::vector<std::string>& args, const std::vector<std::string>& extraEnv) {
    std::vector<std::string> argv;
    // The path is absolute because neither posix_spawn nor execve searches PATH.
    if (!m_netns.empty()) argv = {"/usr/sbin/ip", "netns", "exec", m_netns};
    argv.push_back(m_program);
    argv.insert(argv.end(), args.begin(), args.end());
    // These pointers refer to the strings inside argv, so argv must not change from here until the
    // process is started; the same holds for cenv and env.
    std::vector<char*> cargv;
    for (std::string& a : argv) cargv.push_back(a.data());
    cargv.push_back(nullptr);
    std::vector<std::string> env = Environment();
    for (const std::string& e : extraEnv) {
        // The name keeps its '=', so "PATH=/x" removes "PATH=..." but leaves "PATHS=1" alone.
        // Entries in extraEnv therefore need an '='.
        const std::string name = e.substr(0, e.find('=') + 1);
        std::erase_if(env, [&](const std::string& have) { return have.rfind(name, 0) == 0; });
        env.push_back(e);
    }
    std::vector<char*> cenv;
    for (std::string& e : env) cenv.push_back(e.data());
    cenv.push_back(nullptr);
    const std::string output = (m_dir.path() / "output.txt").string();
    pid_t pid = -1;
    if (m_hostName.empty()) {
        posix_spawnattr_t attr;
        posix_spawnattr_init(&attr);
        // Group 0 means a new group whose id is the child's own pid, which is what lets Kill
        // signal -pid.
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
        posix_spawnattr_setpgroup(&attr, 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        // Appending lets several starts share one output file without cutting off what an earlier
        // one wrote.
        posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        // Has to follow the open of descriptor 1, as the actions run in the order they were added.
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        // posix_spawn returns an error number and leaves pid unspecified on failure, hence the
        // explicit -1.
        if (posix_spawn(&pid, cargv[0], &actions, &attr, cargv.data(), cenv.data()) != 0) pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attr);
    } else {
        // A UTS namespace of its own with the host name, then the program
        // (through `ip netns exec` when a namespace is named): only system
        // calls between fork and exec.
        const int in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        // A failed open is noticed in the child, which exits with 127. On this path such a failure
        // shows up in Wait and not in the returned pid.
        const int out = ::open(output.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        const std::string host = m_hostName;
        pid = ::fork();
        if (pid == 0) {
            ::setpgid(0, 0);
            // unshare must come before sethostname, or the machine itself would be renamed. The
            // dup2 calls below yield descriptors without the close-on-exec flag, so 0, 1 and 2
            // survive execve while in and out close.
            if (in < 0 || out < 0 || ::unshare(CLONE_NEWUTS) != 0 || ::sethostname(host.data(), host.size()) != 0)
                ::_exit(127);
            ::dup2(in, 0);
            ::dup2(out, 1);
            ::dup2(out, 2);
            ::execve(cargv[0], cargv.data(), cenv.data());
            ::_exit(127);
        }
        if (in >= 0) ::close(in);
        if (out >= 0) ::close(out);
    }
    // Kill and WaitForControl know a process by this list alone, unless it holds the lock file.
    if (pid > 0) m_started.push_back(pid);
    return pid;
}

bool AppInstance::Start(const std::vector<std::string>& args) {
    // A second Start moves m_pid to the new process; the earlier pid stays in m_started and is
    // still ended by Kill.
    m_pid = Spawn(args);
    return m_pid > 0;
}

pid_t AppInstance::StartAnother(const std::vector<std::string>& args, const std::vector<std::string>& extraEnv) {
    return Spawn(args, extraEnv);
}

int AppInstance::Wait(int timeoutMs, pid_t pid) {
    if (pid == 0) pid = m_pid;
    if (pid <= 0) return -1;
    // A pid that was reaped cannot be waited for again, so repeated calls are answered from here.
    if (auto it = m_reaped.find(pid); it != m_reaped.end()) return it->second;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        int status = 0;
        const pid_t r = ::waitpid(pid, &status, WNOHANG);
        if (r == pid) {
            const int result = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            m_reaped[pid] = result;
            return result;
        }
        if (r < 0) return -1;
        // Checked after waitpid, so a timeout of 0 still polls the process; WaitForControl uses
        // that as an "is it running" test, with -2 for yes.
        if (Clock::now() > deadline) return -2;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

namespace {
// Returns a connected descriptor that the caller must close, or -1.
int ConnectTo(const std::string& path) {
    sockaddr_un address{};
    // Leaves room for the terminating zero: with Linux's 108-byte sun_path, 107 characters fit and
    // 108 are refused.
    if (path.size() >= sizeof(address.sun_path)) return -1;
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, path.c_str());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}
}  // namespace

bool AppInstance::WaitForControl(int timeoutMs) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (Clock::now() < deadline) {
        // This connection is just a probe and is closed without sending a command, so the program
        // has to accept clients that say nothing.
        const int fd = ConnectTo(ControlSocket().string());
        if (fd >= 0) {
            ::close(fd);
            return true;
        }
        bool running = false;  // some start of this instance, or a copy it restarted, still runs
        // Polling may reap a process that has ended, but its status goes into m_reaped, so a later
        // Wait still reports it.
        for (pid_t pid : m_started) running = running || Wait(0, pid) == -2;
        std::ifstream lock(LockFile());
        pid_t owner = 0;
        // A restarted copy is not a child of the test, so waitpid cannot see it; signal 0 only
        // asks whether the pid exists. The test owner > 1 rules out 0 and negative numbers, which
        // kill would take as process groups, and init.
        if (!running && lock >> owner && owner > 1) running = ::kill(owner, 0) == 0;
        // With nothing started there is no process whose end could cut the wait short, so it lasts
        // until the deadline.
        if (!running && m_started.empty()) running = true;
        if (!running) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

std::string AppInstance::Control(const std::string& command) {
    // Gives up early when the program has ended, where ControlAt alone would keep trying to
    // connect for its full 120 seconds.
    if (!WaitForControl(120000)) return std::string();
    return ControlAt(ControlSocket(), command);
}

std::optional<AppInstance::ScreenRect> AppInstance::ControlRect(const std::string& command) {
    std::istringstream answer(Control(command));
    std::string ok;
    ScreenRect r;
    std::string rest;
    // "ok 10 20 300 40" is accepted; "ok 10 20 300" fails on the missing number and "ok 10 20 300
    // 40 5" on the extra word.
    if (!(answer >> ok >> r.x >> r.y >> r.width >> r.height) || ok != "ok" || (answer >> rest)) return std::nullopt;
    return r;
}

std::string AppInstance::ControlAt(const fs::path& socket, const std::string& command) {
    int fd = -1;
    for (auto deadline = Clock::now() + std::chrono::seconds(120); fd < 0 && Clock::now() < deadline;) {
        fd = ConnectTo(socket.string());
        if (fd < 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (fd < 0) return std::string();
    // Limits each read, not the whole answer. A timeout ends the loop below just as the end of the
    // stream does, and what has arrived by then is returned.
    timeval tv{120, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
    const std::string line = command + "\n";
    // MSG_NOSIGNAL turns a connection closed by the program into an error here, where SIGPIPE
    // would end the test process.
    if (::send(fd, line.data(), line.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(line.size())) {
        ::close(fd);
        return std::string();
    }
    std::string answer;
    char c;
    while (::read(fd, &c, 1) == 1 && c != '\n') answer += c;
    ::close(fd);
    return answer;
}

std::string AppInstance::Log() const {
    std::ifstream in(LogFile());
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

bool AppInstance::WaitForLog(const std::string& text, int timeoutMs, int count) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (Clock::now() < deadline) {
        const std::string log = Log();
        int found = 0;
        // Rereads the log from its start on each poll, so text written before the call counts too.
        // The search resumes one character on, so overlapping matches count: "aa" is found twice
        // in "aaa".
        for (size_t at = log.find(text); at != std::string::npos && found < count; at = log.find(text, at + 1)) ++found;
        if (found >= count) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

namespace {
// Whether a process that has not ended (a zombie has) is in the process group `group`.
bool GroupHasLiveProcess(pid_t group) {
    std::error_code error;
    // With the error code, an unreadable /proc gives an empty loop and so false, not an exception.
    for (const fs::directory_entry& entry : fs::directory_iterator("/proc", error)) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream in(entry.path() / "stat");
        std::string stat;
        std::getline(in, stat);
        // "pid (command) state ppid pgrp ...": the command may hold blanks and parentheses.
        const size_t close = stat.rfind(')');
        // A process can vanish between the listing and the read; its line is then empty and it is
        // skipped.
        if (close == std::string::npos) continue;
        // For "42 (a) b) S 7 42 ..." the text after the last parenthesis gives state S, parent 7
        // and group 42.
        std::istringstream rest(stat.substr(close + 1));
        char state = 0;
        long parent = 0, processGroup = 0;
        if (rest >> state >> parent >> processGroup && processGroup == group && state != 'Z') return true;
    }
    return false;
}
}  // namespace

void AppInstance::Kill() {
    // A copy that took over the lock (a restart) ends too.
    std::ifstream lock(LockFile());
    pid_t owner = 0;
    if (lock >> owner && owner > 1) {
        // Pids in m_started are left to the loop below, which also reaps them.
        bool ours = false;
        for (pid_t p : m_started) ours = ours || p == owner;
        std::ifstream environ("/proc/" + std::to_string(owner) + "/environ");
        std::string env((std::istreambuf_iterator<char>(environ)), std::istreambuf_iterator<char>());
        // The lock file may be stale and its pid reused by an unrelated process, so the owner is
        // killed only if its environment names this instance's control socket.
        if (!ours && env.find("HALVERN_SHARE_TEST_CONTROL=" + ControlSocket().string()) != std::string::npos)
            ::kill(owner, SIGKILL);
    }
    // The group is signalled first, then the pid itself, since a forked child may not have reached
    // setpgid yet.
    for (pid_t pid : m_started) {
        // A reaped pid may already belong to another process and must not be signalled.
        if (m_reaped.count(pid)) continue;
        ::kill(-pid, SIGKILL);
        ::kill(pid, SIGKILL);
        int status = 0;
        ::waitpid(pid, &status, 0);
        // The same result Wait gives for a death by signal. It also makes a second Kill, such as
        // the destructor's, pass over this pid.
        m_reaped[pid] = -1;
        // Its children of the same group end too: one between fork and exec
        // still holds the killed process's descriptors (its lock, its
        // listening control socket, on which a next start's client would
        // connect and then be reset) until it has ended.
        for (auto deadline = Clock::now() + std::chrono::seconds(120);
             GroupHasLiveProcess(pid) && Clock::now() < deadline;)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

}  // namespace hvtest
