/*
 * Runs a private headless desktop for tests: D-Bus daemons, PipeWire, WirePlumber and, if the
 * options ask for it, the mutter compositor, with sockets, settings and logs in one temporary
 * folder. Start launches them in order of dependency and waits for the sockets and bus names that
 * show they are ready. A failure on the way goes through Fail, which keeps the logs as the error
 * text and stops what is running. A small locale service on its own thread tells the compositor
 * its keyboard layout. ExportEnvironment points the test process itself at the session until Stop.
 */
#include "WaylandSession.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <systemd/sd-bus.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <string_view>
#include <thread>

#include "SpawnLogged.h"

extern char** environ;

namespace hvtest {
namespace {

bool OnPath(const std::string& name) {
    const char* path = std::getenv("PATH");
    // An unset or empty PATH falls back to the usual system folders.
    std::stringstream in(path && *path ? path : "/usr/local/bin:/usr/bin:/bin");
    std::string dir;
    while (std::getline(in, dir, ':'))
        if (!dir.empty() && ::access((dir + "/" + name).c_str(), X_OK) == 0) return true;
    return false;
}

// Each program in a process group of its own: a stop ends what it started
// too. A test process that is killed takes them with it.
pid_t Spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env, const std::string& logFile) {
    SpawnOptions options;
    options.ownGroup = true;
    options.dieWithParent = true;
    return SpawnLogged(argv, env, logFile, options);
}

void End(pid_t& pid) {
    // A pid of 0 or -1 must not reach the kill calls below: negated, they would mean the test's
    // own process group and process 1.
    if (pid <= 0) return;
    ::kill(-pid, SIGTERM);
    // Up to 300 waits of 10 ms give the program about 3 seconds to end by itself before its group
    // is killed.
    for (int i = 0; i < 300; ++i) {
        if (::waitpid(pid, nullptr, WNOHANG) == pid) {
            ::kill(-pid, SIGKILL);  // what it left behind in its group
            pid = -1;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(-pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    // Clearing the caller's pid makes a second End on it do nothing.
    pid = -1;
}

// WNOHANG keeps this from blocking: waitpid gives 0 while the child still runs. A pid of zero or
// less counts as ended.
bool Exited(pid_t pid) { return pid <= 0 || ::waitpid(pid, nullptr, WNOHANG) == pid; }

// Opens a connection of its own for each question and asks the bus daemon. Every failure reads as
// "not owned", so a caller that polls simply tries again.
bool NameHasOwner(const std::string& address, const char* name) {
    sd_bus* bus = nullptr;
    if (sd_bus_new(&bus) < 0) return false;
    bool owned = false;
    // The address and the bus-client flag have to be set before the start. The flag makes sd-bus
    // send the Hello call a bus daemon expects first.
    if (sd_bus_set_address(bus, address.c_str()) >= 0 && sd_bus_set_bus_client(bus, 1) >= 0 && sd_bus_start(bus) >= 0) {
        sd_bus_message* reply = nullptr;
        if (sd_bus_call_method(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                               "NameHasOwner", nullptr, &reply, "s", name) >= 0) {
            int has = 0;
            if (sd_bus_message_read(reply, "b", &has) >= 0) owned = has != 0;
            sd_bus_message_unref(reply);
        }
    }
    sd_bus_flush_close_unref(bus);
    return owned;
}

// Keeps the end of a long log, where the reason for a failure usually stands. A text of 5000 bytes
// becomes "..." and its last 3000.
std::string Tail(const std::string& text, size_t bytes = 3000) {
    return text.size() <= bytes ? text : "..." + text.substr(text.size() - bytes);
}

}  // namespace

// org.freedesktop.locale1 with the settings of one keyboard layout, served
// on a thread of its own until the object ends.
class WaylandSession::LocaleService {
public:
    LocaleService(std::string layout, std::string variant)
        : m_layout(std::move(layout)), m_variant(std::move(variant)) {}
    // The thread uses both the bus and the eventfd, so it is woken and joined before either is
    // released. After a failed Start there is no thread, and only what was opened gets closed.
    ~LocaleService() {
        if (m_thread.joinable()) {
            const uint64_t one = 1;
            (void)!::write(m_stop, &one, sizeof one);
            m_thread.join();
        }
        if (m_stop >= 0) ::close(m_stop);
        if (m_bus) sd_bus_flush_close_unref(m_bus);
    }
    // The bus holds this object's address as the user data of its properties, and the thread
    // captures it too, so the object has to stay where it is.
    LocaleService(const LocaleService&) = delete;
    LocaleService& operator=(const LocaleService&) = delete;

    // Connects to the bus, takes the name and starts serving. False with `why`.
    bool Start(const std::string& address, std::string& why) {
        // Static because sd-bus keeps a pointer to the table and reads it as long as the object is
        // registered.
        static const sd_bus_vtable vtable[] = {
            SD_BUS_VTABLE_START(0),
            SD_BUS_PROPERTY("Locale", "as", &LocaleService::Get, 0, SD_BUS_VTABLE_PROPERTY_CONST),
            SD_BUS_PROPERTY("VConsoleKeymap", "s", &LocaleService::Get, 0, SD_BUS_VTABLE_PROPERTY_CONST),
            SD_BUS_PROPERTY("VConsoleKeymapToggle", "s", &LocaleService::Get, 0, SD_BUS_VTABLE_PROPERTY_CONST),
            SD_BUS_PROPERTY("X11Layout", "s", &LocaleService::Get, 0, SD_BUS_VTABLE_PROPERTY_CONST),
            SD_BUS_PROPERTY("X11Model", "s", &LocaleService::Get, 0, SD_BUS_VTABLE_PROPERTY_CONST),
            SD_BUS_PROPERTY("X11Variant", "s", &LocaleService::Get, 0, SD_BUS_VTABLE_PROPERTY_CONST),
            SD_BUS_PROPERTY("X11Options", "s", &LocaleService::Get, 0, SD_BUS_VTABLE_PROPERTY_CONST),
            SD_BUS_VTABLE_END,
        };
        // The eventfd is the destructor's way to wake the serving thread out of poll. From here on
        // r carries the first negative error code past the remaining steps to the single check at
        // the end.
        m_stop = ::eventfd(0, EFD_CLOEXEC);
        int r = m_stop < 0 ? -errno : sd_bus_new(&m_bus);
        if (r >= 0) r = sd_bus_set_address(m_bus, address.c_str());
        if (r >= 0) r = sd_bus_set_bus_client(m_bus, 1);
        if (r >= 0) r = sd_bus_start(m_bus);
        if (r >= 0)
            r = sd_bus_add_object_vtable(m_bus, nullptr, "/org/freedesktop/locale1", "org.freedesktop.locale1", vtable,
                                         this);
        // The name is requested after the properties are in place, so a client that sees the name
        // also finds the object behind it.
        if (r >= 0) r = sd_bus_request_name(m_bus, "org.freedesktop.locale1", 0);
        if (r < 0) {
            why = std::string("the locale settings cannot be served: ") + std::strerror(-r);
            return false;
        }
        // Started last: an sd-bus connection must not be used from two threads at once, and after
        // this line only the thread works with it until it is joined.
        m_thread = std::thread([this] { Serve(); });
        return true;
    }

private:
    // One getter answers for the whole table and tells the properties apart by name. It runs on
    // the serving thread and takes no lock, as the layout and variant don't change after
    // construction.
    static int Get(sd_bus*, const char*, const char*, const char* property, sd_bus_message* reply, void* self,
                   sd_bus_error*) {
        const auto* s = static_cast<const LocaleService*>(self);
        const std::string_view name = property;
        // The one array among the properties, so its value is preceded by an element count. The
        // others are plain strings, empty unless named below.
        if (name == "Locale") return sd_bus_message_append(reply, "as", 1, "LANG=C.UTF-8");
        const char* value = name == "X11Layout"    ? s->m_layout.c_str()
                            : name == "X11Model"   ? "pc105"
                            : name == "X11Variant" ? s->m_variant.c_str()
                                                   : "";
        return sd_bus_message_append(reply, "s", value);
    }
    void Serve() {
        for (;;) {
            const int r = sd_bus_process(m_bus, nullptr);
            if (r < 0) return;
            // A positive result means work was done and more may be queued inside the connection,
            // where poll can't see it. Only a result of 0 allows the thread to sleep.
            if (r > 0) continue;
            // The events are asked for anew on each round, since they also depend on whether
            // output is waiting to be sent.
            pollfd fds[2] = {{sd_bus_get_fd(m_bus), static_cast<short>(sd_bus_get_events(m_bus)), 0},
                             {m_stop, POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0 && errno != EINTR) return;
            // Anything on the eventfd means the destructor wants the thread to end.
            if (fds[1].revents) return;
        }
    }

    std::string m_layout, m_variant;
    sd_bus* m_bus = nullptr;
    int m_stop = -1;
    std::thread m_thread;
};

// Decides once per process, by looking for the programs and then starting a whole trial session,
// and gives later callers the stored answer. call_once makes threads that ask meanwhile wait for
// it. The reason is empty when the session is available.
bool WaylandAvailable(std::string* why) {
    static std::once_flag once;
    static bool available = false;
    static std::string reason;
    std::call_once(once, [] {
        for (const char* program : {"mutter", "pipewire", "wireplumber", "dbus-daemon"})
            if (!OnPath(program)) {
                reason = std::string(program) + " is not installed";
                return;
            }
        WaylandSession probe;
        available = probe.Start();
        if (!available) reason = probe.error();
    });
    if (why) *why = reason;
    return available;
}

WaylandSession::WaylandSession() : WaylandSession(Options{}) {}
WaylandSession::WaylandSession(Options options) : m_options(std::move(options)) {}
WaylandSession::~WaylandSession() { Stop(); }

// This and the paths below follow from the temporary folder alone, so they can be asked for before
// Start.
std::string WaylandSession::BusAddress() const { return "unix:path=" + (m_dir.path() / "bus").string(); }
std::string WaylandSession::SystemBusAddress() const {
    return "unix:path=" + (m_dir.path() / "system-bus").string();
}
std::string WaylandSession::RuntimeDir() const { return (m_dir.path() / "runtime").string(); }
// A full path, which Wayland clients accept in WAYLAND_DISPLAY in place of a name under
// XDG_RUNTIME_DIR. The runtime folder is new, so the compositor's first choice of name, wayland-0,
// is free.
std::string WaylandSession::WaylandDisplay() const { return RuntimeDir() + "/wayland-0"; }

// What a client needs to reach this session. Without a compositor the display, desktop and system
// bus entries are left out, because nothing would answer there.
std::vector<std::string> WaylandSession::Environment() const {
    std::vector<std::string> env = {"DBUS_SESSION_BUS_ADDRESS=" + BusAddress(), "XDG_RUNTIME_DIR=" + RuntimeDir(),
                                    "PIPEWIRE_RUNTIME_DIR=" + RuntimeDir(), "XDG_SESSION_TYPE=wayland"};
    if (m_options.compositor) {
        env.push_back("WAYLAND_DISPLAY=" + WaylandDisplay());
        env.push_back("XDG_CURRENT_DESKTOP=GNOME");
        env.push_back("DBUS_SYSTEM_BUS_ADDRESS=" + SystemBusAddress());
    }
    return env;
}

void WaylandSession::ExportEnvironment() {
    for (const std::string& e : Environment()) {
        // Split at the first equals sign only, as bus addresses hold another:
        // "DBUS_SESSION_BUS_ADDRESS=unix:path=..." keeps "unix:path=..." as its value.
        const size_t eq = e.find('=');
        m_exported.push_back(std::make_unique<ScopedEnv>(e.substr(0, eq).c_str(), e.substr(eq + 1)));
    }
    // With DISPLAY gone, a toolkit in the test can't fall back to the X server of the surrounding
    // desktop. Stop puts the saved value back.
    if (const char* d = std::getenv("DISPLAY")) {
        m_hadDisplay = true;
        m_savedDisplay = d;
        ::unsetenv("DISPLAY");
    }
}

bool WaylandSession::Fail(const std::string& text) {
    // Callers may pass m_error itself as the text. The sum is a new string built before the
    // assignment, so that works. The logs are read before Stop, so they don't end in shutdown
    // messages.
    m_error = text + "\n" + Log();
    Stop();
    return false;
}

// Polls every 20 ms until ready gives true, a started program ends or the start timeout passes. It
// only sets m_error; the callers hand that to Fail, which adds the logs and cleans up.
bool WaylandSession::WaitUntil(const std::function<bool()>& ready, const std::string& what) {
    const auto deadline = std::chrono::steady_clock::now() + m_options.startTimeout;
    while (!ready()) {
        for (pid_t p : {m_bus, m_systemBus, m_pipewire, m_wireplumber, m_mutter})
            if (p > 0 && Exited(p)) {
                m_error = what + ": a program ended early";
                return false;
            }
        if (std::chrono::steady_clock::now() >= deadline) {
            m_error = what + ": not within " + std::to_string(m_options.startTimeout.count()) + " ms";
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// Writes a complete configuration, so the daemon doesn't depend on the machine's own policy files.
// Any client may own any name, which lets the locale service take its system name on the bus of
// type "system".
bool WaylandSession::WriteBusConfig(const std::string& file, const char* type, const std::string& socket) {
    std::ofstream out(file);
    out << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
           " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
           "<busconfig>\n  <type>"
        << type << "</type>\n  <listen>unix:path=" << socket
        << "</listen>\n  <auth>EXTERNAL</auth>\n  <policy context=\"default\">\n"
           "    <allow user=\"*\"/>\n    <allow own=\"*\"/>\n    <allow send_destination=\"*\"/>\n"
           "    <allow send_type=\"method_call\"/>\n    <allow send_type=\"signal\"/>\n"
           "    <allow send_requested_reply=\"true\" send_type=\"method_return\"/>\n"
           "    <allow send_requested_reply=\"true\" send_type=\"error\"/>\n"
           "    <allow receive_type=\"method_call\"/>\n    <allow receive_type=\"method_return\"/>\n"
           "    <allow receive_type=\"error\"/>\n    <allow receive_type=\"signal\"/>\n"
           "  </policy>\n</busconfig>\n";
    // Closing flushes the text, so a failed write shows in the stream state tested next.
    out.close();
    return out ? true : Fail("cannot write " + file);
}

// Returns true with the session running. On false, Fail has already stopped what was started and
// left the reason in m_error.
bool WaylandSession::Start() {
    namespace fs = std::filesystem;
    const fs::path base = m_dir.path();
    std::error_code ec;
    for (const char* sub : {"runtime", "home", "home/.config", "home/.local/share", "home/.local/state", "home/.cache"}) {
        fs::create_directories(base / sub, ec);
        // Mode 0700, which the XDG base directory rules demand of the runtime folder.
        fs::permissions(base / sub, fs::perms::owner_all, fs::perm_options::replace, ec);
    }
    const std::string config = (base / "bus.conf").string();
    const std::string systemConfig = (base / "system-bus.conf").string();
    if (!WriteBusConfig(config, "session", (base / "bus").string()) ||
        !WriteBusConfig(systemConfig, "system", (base / "system-bus").string()))
        return false;
    const std::string home = (base / "home").string();
    // The compositor's settings: no key repeat. A loaded machine may hold a
    // key's release back past the repeat delay, and the client would repeat
    // the key on its own.
    {
        // The place where GLib's keyfile backend looks under XDG_CONFIG_HOME.
        // GSETTINGS_BACKEND=keyfile in the environment below selects that backend.
        const fs::path settings = fs::path(home) / ".config" / "glib-2.0" / "settings";
        std::error_code ec;
        fs::create_directories(settings, ec);
        std::ofstream out(settings / "keyfile");
        out << "[org/gnome/desktop/peripherals/keyboard]\nrepeat=false\n";
        if (!out) return Fail("cannot write the compositor's settings");
    }
    // Written out in full rather than taken from the test process, so the settings and sockets of
    // the user's own desktop don't leak in.
    std::vector<std::string> env = {"PATH=/usr/local/bin:/usr/bin:/bin",
                                    "LANG=C.UTF-8",
                                    "HOME=" + home,
                                    "XDG_CONFIG_HOME=" + home + "/.config",
                                    "XDG_DATA_HOME=" + home + "/.local/share",
                                    "XDG_STATE_HOME=" + home + "/.local/state",
                                    "XDG_CACHE_HOME=" + home + "/.cache",
                                    "XDG_RUNTIME_DIR=" + RuntimeDir(),
                                    "PIPEWIRE_RUNTIME_DIR=" + RuntimeDir(),
                                    "DBUS_SESSION_BUS_ADDRESS=" + BusAddress(),
                                    "GSETTINGS_BACKEND=keyfile",
                                    "NO_AT_BRIDGE=1"};
    // With --nofork the daemon stays the direct child, so the pid kept here is the one to watch
    // and to end.
    m_bus = Spawn({"dbus-daemon", "--config-file=" + config, "--nofork", "--nopidfile"}, env,
                  (base / "bus.log").string());
    if (m_bus < 0) return Fail("dbus-daemon could not be started");
    if (!WaitUntil([&] { return fs::exists(base / "bus"); }, "the session bus")) return Fail(m_error);
    m_pipewire = Spawn({"pipewire"}, env, (base / "pipewire.log").string());
    if (m_pipewire < 0) return Fail("pipewire could not be started");
    // WirePlumber connects to this socket, so it must exist before that program starts.
    if (!WaitUntil([&] { return fs::exists(fs::path(RuntimeDir()) / "pipewire-0"); }, "PipeWire")) return Fail(m_error);
    m_wireplumber = Spawn({"wireplumber"}, env, (base / "wireplumber.log").string());
    if (m_wireplumber < 0) return Fail("wireplumber could not be started");
    // A session for sound alone is complete here, with no system bus, locale service or
    // compositor.
    if (!m_options.compositor) return true;
    // The compositor's system bus, with the locale settings it reads its
    // keyboard layout from.
    m_systemBus = Spawn({"dbus-daemon", "--config-file=" + systemConfig, "--nofork", "--nopidfile"}, env,
                        (base / "system-bus.log").string());
    if (m_systemBus < 0) return Fail("the compositor's system bus could not be started");
    if (!WaitUntil([&] { return fs::exists(base / "system-bus"); }, "the compositor's system bus")) return Fail(m_error);
    // Has to be serving before mutter starts, or the compositor would not find the requested
    // layout when it reads its settings.
    m_locale = std::make_unique<LocaleService>(m_options.keyboardLayout, m_options.keyboardVariant);
    {
        std::string why;
        if (!m_locale->Start(SystemBusAddress(), why)) return Fail(why);
    }
    std::vector<std::string> args = {"mutter", "--headless", "--wayland", "--no-x11"};
    for (const std::string& m : m_options.monitors) {
        args.push_back("--virtual-monitor");
        args.push_back(m);
    }
    // A copy, so that only the compositor gets the private system bus and the extra entries from
    // the options.
    std::vector<std::string> compositorEnv = env;
    compositorEnv.push_back("DBUS_SYSTEM_BUS_ADDRESS=" + SystemBusAddress());
    for (const std::string& e : m_options.compositorEnvironment) compositorEnv.push_back(e);
    m_mutter = Spawn(args, compositorEnv, (base / "mutter.log").string());
    if (m_mutter < 0) return Fail("mutter could not be started");
    if (!WaitUntil(
            [&] {
                // The socket alone isn't enough, as tests also call these services over the bus.
                // It is tested first, so no bus connection is opened before it exists.
                return fs::exists(WaylandDisplay()) && NameHasOwner(BusAddress(), "org.gnome.Mutter.ScreenCast") &&
                       NameHasOwner(BusAddress(), "org.gnome.Mutter.RemoteDesktop") &&
                       NameHasOwner(BusAddress(), "org.gnome.Mutter.DisplayConfig");
            },
            "the compositor"))
        return Fail(m_error);
    return true;
}

// Safe to repeat, since each step clears what it has dealt with. The order matters: the compositor
// uses all the others and goes first, the locale service leaves before its bus, and the session
// bus goes last.
void WaylandSession::Stop() {
    m_exported.clear();
    if (m_hadDisplay) {
        ::setenv("DISPLAY", m_savedDisplay.c_str(), 1);
        // Reset so that a later Stop doesn't overwrite a DISPLAY set in the meantime.
        m_hadDisplay = false;
    }
    End(m_mutter);
    m_locale.reset();
    End(m_systemBus);
    End(m_wireplumber);
    End(m_pipewire);
    End(m_bus);
}

// Ends the compositor while the buses and PipeWire stay up, so a test can watch a client lose it.
// True means it is gone or wasn't running. On false it keeps its pid, and Stop can still end it by
// force.
bool WaylandSession::TerminateCompositor(std::chrono::milliseconds bound) {
    if (m_mutter <= 0) return true;
    // The compositor alone, not its group: what it started meanwhile is left to it.
    ::kill(m_mutter, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (std::chrono::steady_clock::now() < deadline) {
        if (::waitpid(m_mutter, nullptr, WNOHANG) == m_mutter) {
            ::kill(-m_mutter, SIGKILL);  // what it left behind in its group
            // Marks the compositor as gone, so Stop doesn't signal a pid that may belong to
            // another process by then.
            m_mutter = -1;
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

std::string WaylandSession::CompositorLog() const { return ReadFile(m_dir.path() / "mutter.log"); }

// Joins the ends of the logs under a heading each, the compositor's first. Empty or absent logs
// are left out.
std::string WaylandSession::Log() const {
    std::string text;
    for (const char* name : {"mutter.log", "pipewire.log", "wireplumber.log", "bus.log", "system-bus.log"}) {
        const std::string log = ReadFile(m_dir.path() / name);
        if (!log.empty()) text += std::string("--- ") + name + "\n" + Tail(log) + "\n";
    }
    return text;
}

}  // namespace hvtest
