#pragma once
// CSystemUtil: starting a program as the desktop user, and the lock state of
// the console session.
//
// "The console session" is the active session of systemd-logind's seat0,
// when it is of class "user": the login screen's session ("greeter"), a
// lock screen's or a background session is none, and nothing is started
// then. LaunchUnelevated starts a program as that session's user, with that
// session's environment: the user's passwd entries (HOME, USER, LOGNAME,
// SHELL), the session's own values from logind (XDG_SESSION_ID, XDG_SEAT,
// XDG_SESSION_TYPE, XDG_SESSION_CLASS, XDG_CURRENT_DESKTOP, DISPLAY), the
// user's runtime folder and session bus when present, and over those the
// environment of a process of that session that has a display (DISPLAY or
// WAYLAND_DISPLAY), such as the desktop shell. Running as root the child
// takes the user's uid, gid and groups; running as that user it starts as it
// is; as anyone else nothing is started. The child runs in a new session
// (setsid), in the user's home folder, with /dev/null as its standard
// streams and no descriptor of ours inherited; no shell is involved.
//
// Started by root, the program belongs to the user, not to the starting
// service's control group: the child first takes the user's identity, then,
// as that user, asks the user's service manager (its private socket
// "systemd/private" in the user's runtime folder, else the user's session
// bus "bus" there) for the transient scope "app-<program name>-<pid>.scope"
// (mode "fail"; PIDs the child, Slice "app.slice", CollectMode
// "inactive-or-failed", CUserScopeRequest) and waits until that job is
// "done", CUserScopeRequest::DefaultTimeoutMs at most in all; then the
// program runs, in the scope or, when the manager did not make it in time
// (or there is none), as for a user without a manager. Those sockets are
// the user's: root never connects to them, never reads what they send and
// never waits for that child, so a socket that accepts and never answers
// delays only that user's program, and the caller goes on at once. The
// child holds none of the starter's descriptors while it asks. The runtime
// folders are /run/user/<uid> unless HALVERN_SHARE_USER_RUNTIME_ROOT names
// another folder of them.
//
// The session is found by asking systemd-logind over the system bus (the
// seat's ActiveSession and the session's properties), and through sd-login
// (logind's state files) where the bus gives no answer.
//
// LaunchOnDesktop starts a program where this process's user sees it: in
// the console session when there is one this process may start in (it runs
// as root, or as that session's user), else in this process's own graphical
// session (a nested or remote X session, a container, a session logind does
// not know): its own user and environment, when that has a display and a
// session bus (FindOwnSession). Where neither is there it starts nothing and
// says why.
//
// IsConsoleSessionLocked reads the session's "LockedHint" over the system
// bus; FALSE_ (unknown) where there is no seat0 session or no logind.
#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

#include "OsLayer/Sync/Wait.h"
#include "OsLayer/Win32Values.h"

namespace AdvancedPlatform {

// A started process (the Windows process handle the caller owns). Waitable:
// signalled once the process has ended. Closing it (destroying the object)
// neither stops nor waits for the process.
class CProcessHandle final : public Os::Waitable {
public:
    CProcessHandle(pid_t pid, int pidFd);
    ~CProcessHandle() override;
    CProcessHandle(const CProcessHandle&) = delete;
    CProcessHandle& operator=(const CProcessHandle&) = delete;

    pid_t ProcessId() const { return m_Pid; }
    // WAIT_OBJECT_0 when the process has ended, WAIT_TIMEOUT, WAIT_FAILED.
    Win32::DWORD Wait(Win32::DWORD timeoutMs);
    // The exit code once the process has ended (128 + the signal number for
    // one ended by a signal); STILL_ACTIVE while it runs. False when the
    // state cannot be read.
    bool GetExitCode(Win32::DWORD& code);

    int WaitFd() const override { return m_PidFd; }
    bool TryAcquire() override { return IsSignalled(); }
    bool IsSignalled() const override;

private:
    bool Reap(bool block);

    pid_t m_Pid;
    int m_PidFd;
    bool m_Reaped;
    Win32::DWORD m_ExitCode;
};

// The user and environment a program is started with.
struct CDesktopSession {
    std::string sessionId;
    uid_t uid = 0;
    gid_t gid = 0;
    std::string userName;
    std::string home;
    std::vector<std::string> environment;  // "NAME=value"
};

// The log line of a launch unless the caller gives another.
inline constexpr const char16_t* kLaunchUnelevatedFormat = u"Launching process unelevated: %s";

class CSystemUtil {
public:
    // Command lines of this many characters or more are refused.
    static constexpr size_t MaxCommandLine = 260;

    // Splits the command line by the Windows rules (a Windows-form program
    // path is translated to Linux; a bare name is looked up in the session's
    // PATH) and starts it in the console session. Null (nothing started) for
    // a null command line, one of MaxCommandLine characters or more, an empty
    // one, or when there is no console session (no log line then). Logs
    // "Launching process unelevated: %s" and, when starting fails,
    // "Launching process failed: %d" with the Windows error code.
    static std::unique_ptr<CProcessHandle> LaunchUnelevated(const char16_t* commandLine);
    // The same with the program and its arguments given apart (native texts).
    static std::unique_ptr<CProcessHandle> LaunchUnelevated(const std::vector<std::string>& argv);

    // The program and its arguments (native texts) started in the console
    // session when this process may start there (root, or the session's own
    // user), else in this process's own graphical session (FindOwnSession of
    // its environment). Null when nothing was started: `why` then says so in
    // a sentence for the log (why there is no session to start in, or that
    // the start failed, with the Windows error code); LaunchInSession's log
    // lines as there.
    static std::unique_ptr<CProcessHandle> LaunchOnDesktop(const std::vector<std::string>& argv, std::string& why);

    // TRUE_ with locked 1 or 0 when the state could be read; FALSE_ (locked 0)
    // when it is unknown.
    static int IsConsoleSessionLocked(int& locked);

    // ---- The parts, for callers and tests ---------------------------------------
    // The active session of seat0 with its user and environment; false when
    // there is none (or logind does not run).
    static bool FindConsoleSession(CDesktopSession& session);
    // The graphical session this process runs in, from its `environment`
    // ("NAME=value"): its effective user (name and home from the user
    // database, HOME of the environment first) and that environment, when it
    // has a display (DISPLAY or WAYLAND_DISPLAY, not empty) and a session
    // bus (DBUS_SESSION_BUS_ADDRESS, not empty, else the socket "bus" of its
    // runtime folder, XDG_RUNTIME_DIR or the user's runtime folder, which is
    // then named in DBUS_SESSION_BUS_ADDRESS). False, with `why` naming what
    // is missing, otherwise.
    static bool FindOwnSession(const std::vector<std::string>& environment, CDesktopSession& session,
                               std::string& why);
    // Starts argv (argv[0] a native path or a name looked up in the
    // session's PATH) as the session's user; the log line is `logFormat`
    // (one %s, null: kLaunchUnelevatedFormat) with `logText`. Null, with the
    // log line and the last error, when it fails. Root starting another
    // user's program returns once the child is made: a failure after that
    // (the exec) ends the child with exit code 127. With `programFd` (an open
    // descriptor of the program file, O_PATH will do; it stays the
    // caller's), that very file is started (fexecve) and argv[0] is only the
    // name the program sees; a script cannot be started so.
    static std::unique_ptr<CProcessHandle> LaunchInSession(const CDesktopSession& session,
                                                           const std::vector<std::string>& argv,
                                                           const std::string& logText,
                                                           const char16_t* logFormat = nullptr, int programFd = -1);
    // The command line split by the Windows rules (Platform::CUtil::
    // SplitCommandLine) into native texts, a Windows-form program path
    // translated through the drive map in force (a bare name stays as it
    // is). False for a null or empty command line.
    static bool CommandLineToArgv(const char16_t* commandLine, std::vector<std::string>& argv);
    // `base` with every entry of `overlay` put in (an entry replaces the one
    // of the same name); entries without "=" are dropped.
    static std::vector<std::string> MergeEnvironment(const std::vector<std::string>& base,
                                                     const std::vector<std::string>& overlay);
    // The program file for argv[0]: itself when it holds a "/", else the
    // first executable file of that name in the PATH of `environment`; empty
    // when there is none.
    static std::string FindProgram(const std::string& name, const std::vector<std::string>& environment);
};

}  // namespace AdvancedPlatform
