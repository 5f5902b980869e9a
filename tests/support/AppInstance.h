#pragma once
// One HVShare for an end-to-end test: its own home, XDG folders (runtime
// 0700), both registry stores, drive C:, machine certificates and run folder
// below a temporary folder; Qt's offscreen platform unless a display is
// given; no system bus unless one is given; inside a network namespace when
// one is named, in a process group of its own; and a client of its test
// control socket (a build with HV_TEST_CONTROL). With a host name it runs
// in a UTS namespace of its own under that name (root), as a second
// computer would; with a display it uses Qt's xcb platform on that X server,
// with a Wayland session (a WaylandSession's Environment()) Qt's Wayland
// platform on that compositor, its session bus and PipeWire.
//
//   hvtest::AppInstance app(HV_HVSHARE_PATH);
//   app.SeedEulaAccepted();                       // before Start
//   ASSERT_TRUE(app.Start());
//   EXPECT_EQ(app.Control("wait-page Introduction 120000"), "ok Introduction");
//   app.Control("close");
//   ...
//   EXPECT_EQ(app.Wait(120000), 0);
//
// Teardown kills the process group of the start and any copy that took over
// the single-instance lock since (its pid from the lock file), and returns
// once the group's processes have ended: a child that had not yet called
// exec holds the killed process's lock and sockets until then.
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "TempDir.h"

namespace hvtest {

class AppInstance {
public:
    explicit AppInstance(std::string program);
    ~AppInstance();
    AppInstance(const AppInstance&) = delete;
    AppInstance& operator=(const AppInstance&) = delete;

    // Before Start: the network namespace to run in ("" none), the X display
    // (":N"; "" for the offscreen platform), the system bus address, more
    // environment.
    void set_Namespace(std::string name) { m_netns = std::move(name); }
    void set_Display(std::string display) { m_display = std::move(display); }
    // The variables of a Wayland desktop ("NAME=value": the bus, the
    // compositor's socket by its absolute path, PIPEWIRE_RUNTIME_DIR, the
    // session type); the instance keeps its own runtime folder.
    void set_Wayland(std::vector<std::string> sessionEnvironment) { m_wayland = std::move(sessionEnvironment); }
    // The host name of the instance's own UTS namespace ("" keeps the
    // machine's; a name needs root).
    void set_HostName(std::string name) { m_hostName = std::move(name); }
    const std::string& HostName() const { return m_hostName; }
    void set_SystemBus(std::string address) { m_systemBus = std::move(address); }
    void SetEnvironment(const std::string& name, const std::string& value) { m_env[name] = value; }

    // REG_DWORD values in the instance's machine (HKLM) or user (HKCU)
    // store; `key` is below the root ("Software\\Halvern Share").
    bool SeedMachineDword(const std::u16string& key, const std::u16string& name, uint32_t value);
    bool SeedEulaAccepted() { return SeedMachineDword(u"Software\\Halvern Share", u"EulaAccepted", 1); }
    bool SeedUserDword(const std::u16string& key, const std::u16string& name, uint32_t value);
    // Reads a machine store DWORD; nullopt when missing.
    std::optional<uint32_t> MachineDword(const std::u16string& key, const std::u16string& name);
    std::optional<uint32_t> UserDword(const std::u16string& key, const std::u16string& name);
    bool UserKeyExists(const std::u16string& key);

    // Starts a copy with these arguments (another copy of the same instance:
    // StartAnother). False when it could not be spawned.
    bool Start(const std::vector<std::string>& args = {});
    // A further process of the same environment (with `extraEnv`, "NAME=value",
    // on top); its pid, or -1.
    pid_t StartAnother(const std::vector<std::string>& args = {}, const std::vector<std::string>& extraEnv = {});
    // Waits for the first start (or `pid`) to end: its exit status, -1 when
    // it was killed by a signal, -2 after `timeoutMs`.
    int Wait(int timeoutMs, pid_t pid = 0);
    pid_t Pid() const { return m_pid; }

    // One command of the test control; the answer line ("ok ...",
    // "err ..."), "" when the socket cannot be reached within 120 s.
    std::string Control(const std::string& command);
    // A rectangle in screen pixels from a command answering "ok x y w h"
    // ("rect P", "item-rect P TEXT"); nullopt for any other answer.
    struct ScreenRect {
        int x = 0, y = 0, width = 0, height = 0;
    };
    std::optional<ScreenRect> ControlRect(const std::string& command);
    // The same over another control socket (a copy started with its own).
    std::string ControlAt(const std::filesystem::path& socket, const std::string& command);
    // Waits until the control socket accepts (the copy got past its lock).
    bool WaitForControl(int timeoutMs);
    // Waits until the program log holds `text` (at least `count` times).
    bool WaitForLog(const std::string& text, int timeoutMs, int count = 1);
    std::string Log() const;

    const std::filesystem::path& Folder() const { return m_dir.path(); }
    std::filesystem::path Home() const { return m_dir.path() / "home"; }
    std::filesystem::path RuntimeFolder() const { return m_dir.path() / "runtime"; }
    std::filesystem::path LockFile() const { return RuntimeFolder() / "halvern-share/Corvane.HalvernShare.lock"; }
    std::filesystem::path ControlSocket() const { return m_dir.path() / "control.sock"; }
    std::filesystem::path LogFile() const { return Home() / ".local/share/Halvern Share/Logs/HVShare.log"; }
    // The environment a start gets ("NAME=value").
    std::vector<std::string> Environment() const;
    // Ends everything this instance started, and waits until the processes
    // of its starts' process groups have ended.
    void Kill();

private:
    bool WithStores(const std::function<bool()>& action);
    pid_t Spawn(const std::vector<std::string>& args, const std::vector<std::string>& extraEnv = {});

    std::string m_program;
    TempDir m_dir;
    std::string m_netns;
    std::string m_display;
    std::vector<std::string> m_wayland;
    std::string m_hostName;
    std::string m_systemBus;
    std::map<std::string, std::string> m_env;
    pid_t m_pid = -1;
    std::vector<pid_t> m_started;
    std::map<pid_t, int> m_reaped;
};

}  // namespace hvtest
