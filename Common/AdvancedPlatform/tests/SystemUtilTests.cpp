/*
 * Runs the launch, parsing and session functions of CSystemUtil against real child processes, real
 * sockets and a mock logind. Most launches are judged by what the child leaves in a temporary
 * folder: its output file, or the absence of a marker file. The session handed to a launch is
 * either built by hand in OwnSession or filled in by a lookup, and a lookup sees the mock only
 * once its bus addresses are in the environment. A started process is waited for before its exit
 * code or output is read. Tests that need root, the user nobody, the D-Bus mock or a machine
 * without a seat0 session skip themselves otherwise.
 */
#include "AdvancedPlatform/SystemUtil.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <systemd/sd-login.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "Base/String.h"
#include "OsLayer/Files/DriveMap.h"
#include "OsLayer/LastError.h"
#include "TempDir.h"

using AdvancedPlatform::CDesktopSession;
using AdvancedPlatform::CProcessHandle;
using AdvancedPlatform::CSystemUtil;
namespace fs = std::filesystem;

namespace {

// sd_seat_get_active reads logind's state files and not the bus, so the answer is about the real
// machine even while a mock logind runs. A negative result covers both a seat without an active
// session and a machine without logind.
bool ConsoleSessionPresent() {
    char* session = nullptr;
    int r = sd_seat_get_active("seat0", &session, nullptr);
    // On failure the pointer is still null, which free accepts, so both outcomes share this line.
    std::free(session);
    return r >= 0;
}

// A session of the running user with a small, known environment.
CDesktopSession OwnSession(const fs::path& home) {
    // PATH is there because the launches below name programs such as sh and sleep without a
    // folder. The space in HV_TEST shows that a value reaches the child in one piece.
    CDesktopSession s;
    s.sessionId = "test";
    s.uid = ::geteuid();
    s.gid = ::getegid();
    s.userName = "self";
    s.home = home.string();
    s.environment = {"PATH=/usr/bin:/bin", "HV_TEST=session value"};
    return s;
}

// The shell's echo ends its output with a newline; only the end is trimmed, so an unexpected
// leading space still fails a comparison.
std::string Trimmed(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
    return s;
}

TEST(SystemUtilLaunch, RefusesNullAndLongCommandLines) {
    // The cast picks the command line overload; there is another that takes a vector of arguments.
    EXPECT_EQ(nullptr, CSystemUtil::LaunchUnelevated(static_cast<const char16_t*>(nullptr)));
    std::u16string tooLong = u"/bin/true " + std::u16string(250, u'a');
    // The prefix "/bin/true " has 10 characters, and 10 + 250 = 260, so a length of exactly 260
    // must already be refused.
    ASSERT_EQ(260u, tooLong.size());
    EXPECT_EQ(nullptr, CSystemUtil::LaunchUnelevated(tooLong.c_str()));
    EXPECT_EQ(nullptr, CSystemUtil::LaunchUnelevated(u""));
    EXPECT_EQ(nullptr, CSystemUtil::LaunchUnelevated(std::vector<std::string>{}));
}

TEST(SystemUtilLaunch, WithoutAConsoleSessionNothingStarts) {
    // With an active session the commands below could really start on somebody's desktop, and the
    // expected null results would not hold.
    if (ConsoleSessionPresent()) GTEST_SKIP() << "a seat0 session is active here";
    hvtest::TempDir dir;
    fs::path marker = dir / "started";
    // The inner quotes keep "touch" and the path together as the one argument that sh expects
    // after -c.
    std::string command = "/bin/sh -c \"touch " + marker.string() + "\"";
    // Each byte becomes one UTF-16 unit, which is correct for an ASCII path only.
    std::u16string wide(command.begin(), command.end());
    EXPECT_EQ(nullptr, CSystemUtil::LaunchUnelevated(wide.c_str()));
    EXPECT_EQ(nullptr, CSystemUtil::LaunchUnelevated({"/bin/sh", "-c", "touch " + marker.string()}));
    CDesktopSession session;
    EXPECT_FALSE(CSystemUtil::FindConsoleSession(session));
    // A null handle alone does not prove that nothing ran, so the missing marker is checked for
    // both overloads at once.
    EXPECT_FALSE(fs::exists(marker));
}

TEST(SystemUtilLaunch, StartsWithTheSessionEnvironmentInItsHomeWithoutOurDescriptors) {
    hvtest::TempDir dir;
    // A descriptor of ours that a child would inherit without the closing.
    int leaked = ::open("/dev/null", O_RDONLY);
    // Descriptors 0 to 2 are the standard streams, which a child may rightly have, so only a
    // number from 3 up says something about the closing.
    ASSERT_GE(leaked, 3);
    // The script writes four fields parted by "|": the session's variable, the working folder, the
    // user id and a variable that only the test process has. The files "out" and "fd" have
    // relative names, so they land in the session's home only if the child was started there. Exit
    // code 7 cannot be mistaken for a normal success or a common shell failure.
    std::string script = "echo \"$HV_TEST|$(pwd)|$(id -u)|$HOME_UNSET\" > out; "
                         "if [ -e /proc/self/fd/" + std::to_string(leaked) + " ]; then echo leaked > fd; fi; exit 7";
    ::setenv("HOME_UNSET", "from the test process", 1);
    // The extra variable and the open descriptor must both exist at the moment of the launch;
    // otherwise the empty last field and the missing "fd" file would prove nothing.
    auto process = CSystemUtil::LaunchInSession(OwnSession(dir.path()), {"sh", "-c", script}, "sh -c ...");
    ::unsetenv("HOME_UNSET");
    ::close(leaked);
    ASSERT_NE(nullptr, process);
    EXPECT_GT(process->ProcessId(), 0);
    // Without this wait the exit code could still be STILL_ACTIVE and "out" could be missing or
    // half written.
    ASSERT_EQ(Win32::WAIT_OBJECT_0, process->Wait(Win32::INFINITE));
    Win32::DWORD code = 0;
    ASSERT_TRUE(process->GetExitCode(code));
    EXPECT_EQ(7u, code);
    // For the home /tmp/x and user 1000 the line is "session value|/tmp/x|1000|". Nothing follows
    // the last bar because the session's environment replaces that of the test process and is not
    // merged with it.
    EXPECT_EQ("session value|" + dir.path().string() + "|" + std::to_string(::geteuid()) + "|",
              Trimmed(hvtest::ReadFile(dir / "out")));
    EXPECT_FALSE(fs::exists(dir / "fd"));
}

TEST(SystemUtilLaunch, ARunningProcessAndOneEndedByASignal) {
    hvtest::TempDir dir;
    // Ten minutes is far longer than the checks need, so the process is surely still running until
    // the signal ends it.
    auto process = CSystemUtil::LaunchInSession(OwnSession(dir.path()), {"sleep", "600"}, "sleep 600");
    ASSERT_NE(nullptr, process);
    Win32::DWORD code = 0;
    // Asking for the exit code of a running process succeeds and yields STILL_ACTIVE; a caller
    // therefore can't read success as "it has ended".
    ASSERT_TRUE(process->GetExitCode(code));
    EXPECT_EQ(Win32::STILL_ACTIVE, code);
    // A timeout of 0 only polls, so the call returns at once while the process runs.
    EXPECT_EQ(Win32::WAIT_TIMEOUT, process->Wait(0));
    ASSERT_EQ(0, ::kill(process->ProcessId(), SIGTERM));
    ASSERT_EQ(Win32::WAIT_OBJECT_0, process->Wait(Win32::INFINITE));
    ASSERT_TRUE(process->GetExitCode(code));
    // An end by signal is reported the way a shell does it, as 128 plus the signal number: SIGTERM
    // is 15, so the code is 143.
    EXPECT_EQ(128u + SIGTERM, code);
}

TEST(SystemUtilLaunch, AMissingProgramStartsNothing) {
    hvtest::TempDir dir;
    EXPECT_EQ(nullptr, CSystemUtil::LaunchInSession(OwnSession(dir.path()), {"no-such-program-here"}, "x"));
    // The reason for a null handle is kept in the last error, so it is read directly after the
    // launch, before another call can replace it.
    EXPECT_EQ(Win32::ERROR_FILE_NOT_FOUND, Os::GetLastError());
    // Present but not executable: exec itself fails and is reported.
    hvtest::WriteFile(dir / "plain", "not a program");
    // The absolute path leaves the PATH search out of it. The file has no execute bit, which makes
    // exec fail with EACCES even for root, and the parent must learn of this failure although it
    // happens in the child.
    EXPECT_EQ(nullptr, CSystemUtil::LaunchInSession(OwnSession(dir.path()), {(dir / "plain").string()}, "x"));
    EXPECT_EQ(Win32::ERROR_ACCESS_DENIED, Os::GetLastError());
}

TEST(SystemUtilLaunch, RootStartsAsTheSessionUser) {
    if (::geteuid() != 0) GTEST_SKIP() << "only root can start a program as another user";
    struct passwd* nobody = ::getpwnam("nobody");
    if (!nobody) GTEST_SKIP() << "no user nobody here";
    hvtest::TempDir dir;
    // The child creates "out" as nobody, in a folder that root made, so the folder has to be
    // writable for others.
    fs::permissions(dir.path(), fs::perms::all);
    // Only the identity is replaced; the home and the small environment stay those of OwnSession.
    CDesktopSession session = OwnSession(dir.path());
    session.uid = nobody->pw_uid;
    session.gid = nobody->pw_gid;
    session.userName = nobody->pw_name;
    // Both ids are printed because changing the user but keeping root's group would otherwise go
    // unnoticed.
    auto process = CSystemUtil::LaunchInSession(session, {"sh", "-c", "echo \"$(id -u) $(id -g)\" > out"}, "id");
    ASSERT_NE(nullptr, process);
    ASSERT_EQ(Win32::WAIT_OBJECT_0, process->Wait(Win32::INFINITE));
    // Starting from 1 means that a call which leaves the variable alone can't pass for the
    // expected exit code 0.
    Win32::DWORD code = 1;
    ASSERT_TRUE(process->GetExitCode(code));
    EXPECT_EQ(0u, code);
    EXPECT_EQ(std::to_string(nobody->pw_uid) + " " + std::to_string(nobody->pw_gid),
              Trimmed(hvtest::ReadFile(dir / "out")));
}

TEST(SystemUtilParts, CommandLineToArgv) {
    hvtest::TempDir dir;
    // For the life of this object drive C: is the temporary folder, so "C:\bin\tool" turns into
    // "<dir>/bin/tool" whatever the machine's own drive map says.
    Os::Fs::ScopedDriveMapOverride drives(std::make_shared<Os::Fs::DriveMap>(
        std::vector<Os::Fs::Drive>{{u'C', dir.path().string(), Win32::DRIVE_FIXED}}));
    // The first row shows the quoting rules together: quotes group "a b" into one argument and are
    // dropped, while \" outside them stands for a literal quote, so c\"d becomes c"d. Its program
    // path is translated through the drive map. In the third row the run of spaces is a single
    // separator and the slashes of the URL stay as they are. An empty line, a line with only an
    // empty quoted name and a null pointer all count as having no program.
    struct Case {
        const char16_t* commandLine;
        bool ok;
        std::vector<std::string> argv;
    } cases[] = {
        {u"\"C:\\Program Files\\app\" /open \"a b\" c\\\"d", true,
         {(dir.path() / "Program Files/app").string(), "/open", "a b", "c\"d"}},
        {u"C:\\bin\\tool x", true, {(dir.path() / "bin/tool").string(), "x"}},
        {u"xdg-open   https://example.org/a?b=c", true, {"xdg-open", "https://example.org/a?b=c"}},
        {u"/usr/bin/env A=1", true, {"/usr/bin/env", "A=1"}},
        {u"", false, {}},
        {u"\"\"", false, {}},
        {nullptr, false, {}},
    };
    for (const Case& c : cases) {
        // The null row needs a label of its own, because the others are labelled by converting
        // their text to UTF-8.
        SCOPED_TRACE(c.commandLine ? Base::String(c.commandLine).ToUtf8String() : "null");
        // The leftover entry shows that a successful parse replaces the vector's content and does
        // not append to it. What a failed parse leaves there is not checked, so no caller should
        // count on it.
        std::vector<std::string> argv = {"stale"};
        EXPECT_EQ(c.ok, CSystemUtil::CommandLineToArgv(c.commandLine, argv));
        if (c.ok) {
            EXPECT_EQ(c.argv, argv);
        }
    }
}

TEST(SystemUtilParts, MergeEnvironment) {
    // The second list wins by name: B=2 gives way to B=3, and "A=" sets A to an empty value
    // without removing it. C is new and is added. "broken" and "bad" have no equals sign and "=x"
    // has no name, so these three are dropped.
    auto merged = CSystemUtil::MergeEnvironment({"A=1", "B=2", "broken", "=x"}, {"B=3", "C=4", "A=", "bad"});
    EXPECT_EQ((std::vector<std::string>{"A=", "B=3", "C=4"}), merged);
}

TEST(SystemUtilParts, FindProgram) {
    // The search has to pass over a PATH folder that does not exist and go on with the next one.
    std::vector<std::string> env = {"PATH=/nonexistent:/bin:/usr/bin"};
    std::string sh = CSystemUtil::FindProgram("sh", env);
    EXPECT_FALSE(sh.empty());
    EXPECT_EQ(0, ::access(sh.c_str(), X_OK));
    // A path comes back as given, without a search, so a result that is not empty is no proof that
    // the file exists.
    EXPECT_EQ("/given/path", CSystemUtil::FindProgram("/given/path", env));
    EXPECT_EQ("", CSystemUtil::FindProgram("no-such-program-here", env));
    // An empty name must not turn into a PATH folder itself, as joining "/bin/" with nothing would
    // do.
    EXPECT_EQ("", CSystemUtil::FindProgram("", env));
}

TEST(SystemUtilLock, UnknownWithoutAConsoleSession) {
    // 5 is neither of the two valid states, so the final check shows that the output is written
    // even when the state is unknown.
    int locked = 5;
    // The return value says whether the state is known (1) or not (0); the state itself comes
    // through the parameter. A caller has to look at both, since an unknown state also reads as 0.
    int known = CSystemUtil::IsConsoleSessionLocked(locked);
    if (ConsoleSessionPresent()) {
        // With logind the answer is either known (0 or 1) or unknown with 0.
        EXPECT_TRUE(locked == 0 || (known == 1 && locked == 1));
        GTEST_SKIP() << "a seat0 session is active here; its lock state is whatever it is";
    }
    EXPECT_EQ(0, known);
    EXPECT_EQ(0, locked);
}

}  // namespace

// ---- The console session from logind over the bus ---------------------------------------

#include "Base/tests/LogCapture.h"
#include "DbusMock.h"

namespace {

TEST(SystemUtilSession, FoundThroughLogindOnTheBus) {
    HV_REQUIRE_DBUSMOCK();
    hvtest::DbusMock mock;
    ASSERT_TRUE(mock.StartLogind(65534, "nobody", "c4")) << mock.error();
    // The lookups find the mock only through the environment, so this has to come before the first
    // CSystemUtil call.
    mock.ExportEnvironment();
    CDesktopSession session;
    ASSERT_TRUE(CSystemUtil::FindConsoleSession(session));
    EXPECT_EQ(session.sessionId, "c4");
    EXPECT_EQ(session.uid, 65534u);
    EXPECT_EQ(session.userName, "nobody");
    // Whole entries are compared, so name and value must both match, while their order in the
    // environment does not matter.
    auto has = [&](const std::string& entry) {
        return std::find(session.environment.begin(), session.environment.end(), entry) != session.environment.end();
    };
    EXPECT_TRUE(has("USER=nobody"));
    EXPECT_TRUE(has("XDG_SESSION_ID=c4"));
    EXPECT_TRUE(has("XDG_SEAT=seat0"));
    EXPECT_TRUE(has("XDG_SESSION_TYPE=test"));
    EXPECT_TRUE(has("XDG_SESSION_CLASS=user"));

    // -1 is no valid state, so the 0 expected below must have been written by the call: the mock's
    // session starts out unlocked.
    int locked = -1;
    EXPECT_EQ(CSystemUtil::IsConsoleSessionLocked(locked), 1);
    EXPECT_EQ(locked, 0);
    // After the hint changes, the next query has to report 1. This holds only if each query asks
    // logind again, so a state remembered from the first call would fail here.
    ASSERT_TRUE(mock.Call(hvtest::DbusMock::Bus::System, "org.freedesktop.login1", "/org/freedesktop/login1/session/c4",
                          "org.freedesktop.login1.Session", "SetLockedHint", {hvtest::BusValue::Bool(true)}));
    EXPECT_EQ(CSystemUtil::IsConsoleSessionLocked(locked), 1);
    EXPECT_EQ(locked, 1);
}

TEST(SystemUtilSession, TheLaunchLineTakesTheCallersFormat) {
    hvtest::TempDir dir;
    // The capture has to exist before the launches, because their log lines are written while they
    // run.
    basetest::LogCapture log;
    auto first = CSystemUtil::LaunchInSession(OwnSession(dir.path()), {"/bin/true"}, "/bin/true");
    // The third argument is the text for the log and the fourth the format it is put into. They
    // are independent of what is executed: the program gets no "/x", yet the log line has it.
    // Without a fourth argument the line reads "Launching process unelevated: ", as the first
    // launch shows.
    auto second = CSystemUtil::LaunchInSession(OwnSession(dir.path()), {"/bin/true"}, "\"/bin/true\" /x",
                                               u"Launching process as user: %s");
    ASSERT_TRUE(first && second);
    // Both children have the temporary folder as their home, so they should be gone before it is
    // removed.
    first->Wait(Win32::INFINITE);
    second->Wait(Win32::INFINITE);
    EXPECT_NE(log.Contents().find("Launching process unelevated: /bin/true"), std::string::npos);
    EXPECT_NE(log.Contents().find("Launching process as user: \"/bin/true\" /x"), std::string::npos);
}

}  // namespace

// ---- Only a user's session, and the program in that user's own scope ------------------------

#include "ScopedEnv.h"
#include "SilentSocket.h"

namespace {

using hvtest::BusValue;
using hvtest::DbusMock;

// The login screen's session (class "greeter"), and any other class but
// "user", is nobody's desktop: nothing is started there.
TEST(SystemUtilSession, OnlyASessionOfClassUserCounts) {
    HV_REQUIRE_DBUSMOCK();
    DbusMock mock;
    ASSERT_TRUE(mock.StartLogind(65534, "nobody", "c5")) << mock.error();
    mock.ExportEnvironment();
    hvtest::TempDir dir;
    // The class of one and the same session is changed for each turn. "user" comes last as the
    // counter-check: it shows that the refusals before it were due to the class and not to a mock
    // that cannot be reached.
    for (const char* sessionClass : {"greeter", "lock-screen", "background", "user"}) {
        SCOPED_TRACE(sessionClass);
        // Properties.Set takes the interface, the property's name and the new value wrapped in a
        // variant.
        ASSERT_TRUE(mock.Call(DbusMock::Bus::System, "org.freedesktop.login1", "/org/freedesktop/login1/session/c5",
                              "org.freedesktop.DBus.Properties", "Set",
                              {BusValue::Str("org.freedesktop.login1.Session"), BusValue::Str("Class"),
                               BusValue::Variant(BusValue::Str(sessionClass))}))
            << mock.error();
        CDesktopSession session;
        bool user = std::string(sessionClass) == "user";
        EXPECT_EQ(CSystemUtil::FindConsoleSession(session), user);
        if (!user) {
            // The launch is tried only for the refused classes; for "user" it would go on to start
            // a program as user 65534.
            EXPECT_EQ(nullptr, CSystemUtil::LaunchUnelevated({"/bin/sh", "-c", "touch " + (dir / "started").string()}));
        }
    }
    EXPECT_FALSE(fs::exists(dir / "started"));
}

// Root starting a program as the session's user puts it in a transient scope
// of that user's own service manager before it runs, so it belongs to the
// user and not to the starting service's control group.
TEST(SystemUtilSession, RootPlacesTheProgramInTheUsersOwnScope) {
    if (::geteuid() != 0) GTEST_SKIP() << "only root starts a program as another user";
    HV_REQUIRE_DBUSMOCK();
    struct passwd* nobody = ::getpwnam("nobody");
    // The number is fixed because the mock session, the folder name and the owner set below all
    // use 65534.
    if (!nobody || nobody->pw_uid != 65534) GTEST_SKIP() << "no user nobody (65534) here";
    DbusMock system;
    ASSERT_TRUE(system.StartLogind(65534, "nobody", "c6")) << system.error();
    system.ExportEnvironment();
    // The user's service manager: a fake systemd on a bus of its own, reached
    // through the user's runtime folder.
    DbusMock user;
    ASSERT_TRUE(user.Start(DbusMock::Bus::Session, "systemd")) << user.error();
    hvtest::TempDir runtime;
    // The launched process has to pass through this folder as the user to reach the folder below
    // it, so others need the right to enter.
    fs::permissions(runtime.path(), fs::perms(0755));
    fs::create_directory(runtime / "65534");
    // A runtime folder belongs to its user, and here root has created it.
    ASSERT_EQ(::chown((runtime / "65534").c_str(), 65534, 65534), 0);
    std::string address = user.Address(DbusMock::Bus::Session);
    // The prefix "unix:path=" is 10 characters long, so substr(10) leaves the bare socket path
    // that the symlink needs; any other kind of address could not be linked to.
    ASSERT_EQ(address.rfind("unix:path=", 0), 0u) << address;
    fs::create_symlink(address.substr(10), runtime / "65534" / "bus");
    // Moves the parent of all runtime folders into the temporary one, so that user 65534 gets
    // "<runtime>/65534". It has to be set before FindConsoleSession, which derives XDG_RUNTIME_DIR
    // from it.
    hvtest::ScopedEnv runtimeRoot("HALVERN_SHARE_USER_RUNTIME_ROOT", runtime.path().string());

    hvtest::TempDir dir;
    fs::permissions(dir.path(), fs::perms::all);
    CDesktopSession session;
    ASSERT_TRUE(CSystemUtil::FindConsoleSession(session));
    EXPECT_NE(std::find(session.environment.begin(), session.environment.end(),
                        "XDG_RUNTIME_DIR=" + (runtime / "65534").string()),
              session.environment.end());
    // The home is replaced so that the relative name "out" lands where the user may write and the
    // test can read.
    session.home = dir.path().string();
    // $$ is the pid of the shell itself. Comparing it with ProcessId() shows that the handle
    // stands for the program and not for a helper that started it.
    auto process = CSystemUtil::LaunchInSession(session, {"sh", "-c", "echo $$ > out"}, "sh");
    ASSERT_NE(nullptr, process);
    ASSERT_EQ(Win32::WAIT_OBJECT_0, process->Wait(Win32::INFINITE));
    EXPECT_EQ(Trimmed(hvtest::ReadFile(dir / "out")), std::to_string(process->ProcessId()));

    // The request is made before the program runs, so after the wait it is sure to be among the
    // recorded calls.
    std::vector<hvtest::MockMethodCall> calls = user.GetMethodCalls("systemd", "", "StartTransientUnit");
    ASSERT_EQ(calls.size(), 1u);
    const std::vector<BusValue>& a = calls[0].args;
    ASSERT_EQ(a.size(), 4u);
    // For pid 4321 the unit is "app-sh-4321.scope"; the pid keeps the names of two running
    // programs apart.
    EXPECT_EQ(a[0].AsString(), "app-sh-" + std::to_string(process->ProcessId()) + ".scope");
    EXPECT_EQ(a[1].AsString(), "fail");
    // The properties arrive as pairs of a name and a variant. They are put into a map because
    // their order does not matter.
    std::map<std::string, BusValue> properties;
    for (const BusValue& p : a[2].Items())
        if (p.Items().size() == 2) properties[p.Items()[0].AsString()] = p.Items()[1].Unwrapped();
    // The count comes first because operator[] would quietly create an empty entry for a missing
    // name.
    ASSERT_EQ(properties.count("PIDs"), 1u);
    ASSERT_EQ(properties["PIDs"].Items().size(), 1u);
    EXPECT_EQ(properties["PIDs"].Items()[0].AsUInt(), static_cast<uint64_t>(process->ProcessId()));
    EXPECT_EQ(properties["Slice"].AsString(), "app.slice");
    EXPECT_EQ(properties["CollectMode"].AsString(), "inactive-or-failed");

    // A user bus on which no manager makes the scope: the program runs as
    // for a user without a manager (the scope is that user's own affair).
    DbusMock bare;
    // StartBus brings up the bus alone, without the systemd mock on it, so a connection succeeds
    // but the request finds nobody to answer it.
    ASSERT_TRUE(bare.StartBus(DbusMock::Bus::Session)) << bare.error();
    // create_symlink fails on a name that exists, so the old link has to go first.
    fs::remove(runtime / "65534" / "bus");
    fs::create_symlink(bare.Address(DbusMock::Bus::Session).substr(10), runtime / "65534" / "bus");
    // Without this the pid written by the first program could be read as the second one's output.
    fs::remove(dir / "out");
    auto unplaced = CSystemUtil::LaunchInSession(session, {"sh", "-c", "echo $$ > out"}, "sh");
    ASSERT_NE(nullptr, unplaced);
    ASSERT_EQ(Win32::WAIT_OBJECT_0, unplaced->Wait(Win32::INFINITE));
    EXPECT_EQ(Trimmed(hvtest::ReadFile(dir / "out")), std::to_string(unplaced->ProcessId()));
}

// A local user without rights owns its runtime folder and every socket in
// it: it plants one that accepts and never answers, stops its own processes
// for as long as it likes, and puts a symlink to a socket only root may open
// where the manager's socket belongs. Root's launch never connects to any of
// them and never waits for what happens there: the call returns while the
// user's process that asks is stopped, and the program runs in the end.
TEST(SystemUtilSession, RootNeverTalksToAUsersSocketsNorWaitsForThem) {
    if (::geteuid() != 0) GTEST_SKIP() << "only root starts a program as another user";
    struct passwd* nobody = ::getpwnam("nobody");
    if (!nobody || nobody->pw_uid != 65534) GTEST_SKIP() << "no user nobody (65534) here";
    hvtest::TempDir runtime;
    fs::permissions(runtime.path(), fs::perms(0755));
    const fs::path user = runtime / "65534";
    fs::create_directories(user / "systemd");
    // Both folders were created by root; they have to belong to the user to be like the ones a
    // real user controls.
    for (const fs::path& p : {user, user / "systemd"}) ASSERT_EQ(::chown(p.c_str(), 65534, 65534), 0);
    hvtest::ScopedEnv runtimeRoot("HALVERN_SHARE_USER_RUNTIME_ROOT", runtime.path().string());
    // Only root may open this one.
    hvtest::TempDir rootOnly;
    fs::permissions(rootOnly.path(), fs::perms(0700));
    // Only root can get through the folder around this socket, so a recorded peer would prove that
    // the connection was made with root's rights.
    hvtest::SilentSocket rootsOwn((rootOnly / "private").string());
    ASSERT_TRUE(rootsOwn.ok());

    hvtest::TempDir dir;
    fs::permissions(dir.path(), fs::perms::all);
    // The session is built by hand, so this test needs neither logind nor the D-Bus mock.
    CDesktopSession session = OwnSession(dir.path());
    session.uid = 65534;
    session.gid = nobody->pw_gid;
    session.userName = nobody->pw_name;
    // OwnSession has no runtime folder, so without this entry the session would not say where the
    // user's sockets are.
    session.environment.push_back("XDG_RUNTIME_DIR=" + user.string());

    {
        SCOPED_TRACE("a silent manager socket and a silent bus");
        // This socket belongs to the user, accepts without answering, and stops the process that
        // connects until ContinuePeers is called.
        hvtest::SilentSocket manager((user / "systemd" / "private").string(), 65534, true);
        // The bus is there only to show that it is left alone when the manager's socket gives no
        // answer.
        hvtest::SilentSocket bus((user / "bus").string(), 65534, true);
        ASSERT_TRUE(manager.ok() && bus.ok());
        auto process = CSystemUtil::LaunchInSession(session, {"sh", "-c", "echo $$ > out"}, "sh");
        ASSERT_NE(nullptr, process);
        // The one that asks is the program's own process, as the user, and
        // it is stopped now; the launch has returned all the same.
        ASSERT_TRUE(manager.WaitForPeers(1));
        std::vector<hvtest::SilentSocket::Peer> peers = manager.Peers();
        ASSERT_EQ(peers.size(), 1u);
        EXPECT_EQ(peers[0].uid, 65534u);
        // The same pid as the handle's means that the child asks for its scope itself, before it
        // turns into the program.
        EXPECT_EQ(peers[0].pid, process->ProcessId());
        EXPECT_TRUE(peers[0].stopped);
        // The child is stopped before the program starts, so the poll must time out here.
        EXPECT_EQ(Win32::WAIT_TIMEOUT, process->Wait(0));
        // This has to come before the endless wait, since a stopped child would never end.
        manager.ContinuePeers();
        // Unanswered, it runs as for a user without a manager.
        ASSERT_EQ(Win32::WAIT_OBJECT_0, process->Wait(Win32::INFINITE));
        EXPECT_EQ(Trimmed(hvtest::ReadFile(dir / "out")), std::to_string(process->ProcessId()));
        // Still one peer and none on the bus: a request without an answer is neither repeated nor
        // passed on to the next socket.
        EXPECT_EQ(manager.Peers().size(), 1u);
        EXPECT_TRUE(bus.Peers().empty());
    }
    {
        SCOPED_TRACE("a symlink to a socket only root may open");
        fs::remove(dir / "out");
        // The name has to be free before the symlink can take the place of the first block's
        // socket.
        fs::remove(user / "systemd" / "private");
        fs::create_symlink(rootOnly / "private", user / "systemd" / "private");
        auto process = CSystemUtil::LaunchInSession(session, {"sh", "-c", "echo $$ > out"}, "sh");
        ASSERT_NE(nullptr, process);
        ASSERT_EQ(Win32::WAIT_OBJECT_0, process->Wait(Win32::INFINITE));
        EXPECT_EQ(Trimmed(hvtest::ReadFile(dir / "out")), std::to_string(process->ProcessId()));
        // The child runs as user 65534 and cannot pass through the 0700 folder, so its attempt
        // fails and the program runs without a scope. A connection made by root would have
        // succeeded and would show up here.
        EXPECT_TRUE(rootsOwn.Peers().empty());
    }
}

}  // namespace

// ---- Where a program for this process's user goes: the console session, else its own ------

#include <sys/socket.h>
#include <sys/un.h>

namespace {

// A listening unix socket at `path` for the life of the object: a bus socket
// as a runtime folder holds one.
class ListeningSocket {
public:
    // Nothing ever accepts: the lookup under test only needs the socket to be there. A failure is
    // kept in m_Ok, because a constructor has no result to return.
    explicit ListeningSocket(const std::string& path) {
        m_Fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        // snprintf cuts a path that is too long and always ends it with a zero, so the address
        // buffer can't overflow.
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
        // The conditions stop at the first failure, so bind and listen are not tried on a
        // descriptor that was never opened.
        m_Ok = m_Fd >= 0 && ::bind(m_Fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
               ::listen(m_Fd, 4) == 0;
    }
    ~ListeningSocket() {
        if (m_Fd >= 0) ::close(m_Fd);
    }
    bool ok() const { return m_Ok; }

private:
    int m_Fd = -1;
    bool m_Ok = false;
};

// The equals sign is part of the prefix, so looking for DISPLAY does not match an entry of
// DISPLAY_X. The first match wins. An entry "DISPLAY=" gives an empty string, while a missing one
// gives "(unset)", which keeps the two apart.
std::string ValueIn(const std::vector<std::string>& env, const std::string& name) {
    for (const std::string& e : env)
        if (e.rfind(name + "=", 0) == 0) return e.substr(name.size() + 1);
    return "(unset)";
}

// A graphical session is a display and a session bus in the environment, or
// the bus socket of the runtime folder; without either there is none, and
// the reason names what is missing.
TEST(SystemUtilOwnSession, ADisplayAndASessionBusMakeOne) {
    hvtest::TempDir dir;
    fs::create_directories(dir / "with-bus");
    fs::create_directories(dir / "without-bus");
    fs::create_directories(dir / "users" / std::to_string(::geteuid()));
    ListeningSocket bus((dir / "with-bus" / "bus").string());
    // This is the last resort: the bus in the folder named after the user's id, for an environment
    // without XDG_RUNTIME_DIR.
    ListeningSocket usersBus((dir / "users" / std::to_string(::geteuid()) / "bus").string());
    ASSERT_TRUE(bus.ok() && usersBus.ok());
    hvtest::ScopedEnv runtimeRoot("HALVERN_SHARE_USER_RUNTIME_ROOT", (dir / "users").string());
    const std::string withBus = (dir / "with-bus").string(), withoutBus = (dir / "without-bus").string();
    // The rows set the order in which a bus is looked for: a bus address that is not empty, then
    // XDG_RUNTIME_DIR, then the user's folder under the runtime root. A given address is taken
    // without a check, as nothing listens at /given. Empty variables count as not set. A runtime
    // folder that is named but has no socket ends the search, although the user's folder under the
    // root does have one.
    struct Case {
        const char* name;
        std::vector<std::string> environment;
        bool found;
        std::string busAddress;  // DBUS_SESSION_BUS_ADDRESS of the session found
        std::string why;
    } cases[] = {
        {"X display and session bus", {"DISPLAY=:5", "DBUS_SESSION_BUS_ADDRESS=unix:path=/given", "HOME=/home/given"},
         true, "unix:path=/given", ""},
        {"Wayland and the runtime folder's bus", {"WAYLAND_DISPLAY=wayland-1", "XDG_RUNTIME_DIR=" + withBus}, true,
         "unix:path=" + withBus + "/bus", ""},
        {"the user's runtime folder's bus", {"DISPLAY=:5"}, true,
         "unix:path=" + (dir / "users" / std::to_string(::geteuid()) / "bus").string(), ""},
        {"a display without a bus", {"DISPLAY=:5", "XDG_RUNTIME_DIR=" + withoutBus}, false, "",
         "this process has no session bus (DBUS_SESSION_BUS_ADDRESS is not set and " + withoutBus +
             "/bus is no socket)"},
        {"an empty bus address", {"DISPLAY=:5", "DBUS_SESSION_BUS_ADDRESS=", "XDG_RUNTIME_DIR=" + withoutBus}, false,
         "", "this process has no session bus (DBUS_SESSION_BUS_ADDRESS is not set and " + withoutBus +
                 "/bus is no socket)"},
        {"a bus without a display", {"DBUS_SESSION_BUS_ADDRESS=unix:path=/given"}, false, "",
         "this process has no display (DISPLAY and WAYLAND_DISPLAY are not set)"},
        {"empty displays", {"DISPLAY=", "WAYLAND_DISPLAY=", "DBUS_SESSION_BUS_ADDRESS=unix:path=/given"}, false, "",
         "this process has no display (DISPLAY and WAYLAND_DISPLAY are not set)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CDesktopSession session;
        // A wrong id is put in first, so the check below shows that the lookup overwrites it.
        session.uid = 4242;
        // On success the reason has to be emptied, so leftover text would fail the comparison.
        std::string why = "stale";
        ASSERT_EQ(c.found, CSystemUtil::FindOwnSession(c.environment, session, why));
        EXPECT_EQ(c.why, why);
        if (!c.found) continue;
        EXPECT_EQ(session.uid, ::geteuid());
        EXPECT_EQ(session.gid, ::getegid());
        EXPECT_EQ(ValueIn(session.environment, "DBUS_SESSION_BUS_ADDRESS"), c.busAddress);
        // The process's own environment goes whole to what it starts.
        for (const std::string& entry : c.environment) {
            // The bus address has its own check above, so it is left out here.
            if (entry.rfind("DBUS_SESSION_BUS_ADDRESS=", 0) == 0) continue;
            EXPECT_NE(std::find(session.environment.begin(), session.environment.end(), entry),
                      session.environment.end())
                << entry;
        }
        if (ValueIn(c.environment, "HOME") == "/home/given") {
            EXPECT_EQ(session.home, "/home/given");
        }
    }
}

// The console session when logind has one of this user (root may start in
// any); else this process's own graphical session; else nothing, and why.
TEST(SystemUtilDesktop, TheConsoleSessionFirstThenTheProcesssOwnElseWhy) {
    HV_REQUIRE_DBUSMOCK();
    hvtest::TempDir dir;
    const std::string out = (dir / "out").string();
    // The output tells where the program ran. The console session gives "c7||1000", because
    // HV_WHERE is not in its environment; this process's own session gives "|own|1000", because
    // XDG_SESSION_ID is unset below.
    const std::vector<std::string> argv = {"/bin/sh", "-c",
                                           "echo \"${XDG_SESSION_ID:-}|${HV_WHERE:-}|$(id -u)\" > " + out};
    hvtest::ScopedEnv where("HV_WHERE", "own");
    hvtest::ScopedEnv session("XDG_SESSION_ID", std::nullopt);
    // A Wayland display of whoever runs the tests would count as a display and spoil the rows that
    // expect none.
    hvtest::ScopedEnv wayland("WAYLAND_DISPLAY", std::nullopt);
    // No socket exists at this path. It serves the lookup only, which takes a given address as it
    // is.
    hvtest::ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (dir / "session-bus").string());
    const std::string self = std::to_string(::geteuid());
    enum class Logind { None, UsersSession, LoginScreen };
    struct Case {
        const char* name;
        Logind logind;
        bool ownDisplay;
        std::string ran;  // "" for nothing started
        std::string why;
    } cases[] = {
        {"no logind, a display", Logind::None, true, "|own|" + self, ""},
        {"no logind, no display", Logind::None, false, "",
         "logind has no console session of a user, and this process has no display (DISPLAY and WAYLAND_DISPLAY "
         "are not set)"},
        {"this user's console session, a display", Logind::UsersSession, true, "c7||" + self, ""},
        {"this user's console session, no display", Logind::UsersSession, false, "c7||" + self, ""},
        {"only the login screen, a display", Logind::LoginScreen, true, "|own|" + self, ""},
        {"only the login screen, no display", Logind::LoginScreen, false, "",
         "logind has no console session of a user, and this process has no display (DISPLAY and WAYLAND_DISPLAY "
         "are not set)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both are created anew in each turn and end with it, so a case does not inherit the bus
        // settings of the one before.
        std::optional<DbusMock> mock;
        std::optional<hvtest::ScopedEnv> systemBus;
        if (c.logind == Logind::None) {
            if (ConsoleSessionPresent()) continue;  // logind's own files name a session here
            // A path without a socket makes logind unreachable, even on a machine that has a real
            // system bus.
            systemBus.emplace("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + (dir / "no-system-bus").string());
        } else {
            mock.emplace();
            // The mock's session belongs to the running user, so the launch needs no change of
            // user and works without root.
            ASSERT_TRUE(mock->StartLogind(static_cast<uint32_t>(::geteuid()), "self", "c7")) << mock->error();
            mock->ExportEnvironment();
            if (c.logind == Logind::LoginScreen) {
                ASSERT_TRUE(mock->Call(DbusMock::Bus::System, "org.freedesktop.login1",
                                       "/org/freedesktop/login1/session/c7", "org.freedesktop.DBus.Properties", "Set",
                                       {BusValue::Str("org.freedesktop.login1.Session"), BusValue::Str("Class"),
                                        BusValue::Variant(BusValue::Str("greeter"))}))
                    << mock->error();
            }
        }
        std::optional<hvtest::ScopedEnv> display;
        if (c.ownDisplay)
            display.emplace("DISPLAY", ":97");
        else
            display.emplace("DISPLAY", std::nullopt);
        // The file of an earlier case would be taken for this one's output; remove does not mind
        // when there is none.
        fs::remove(out);
        std::string why = "stale";
        auto process = CSystemUtil::LaunchOnDesktop(argv, why);
        // An empty expected output stands for a refused launch, so a handle must come back exactly
        // when there is output to compare.
        EXPECT_EQ(process != nullptr, !c.ran.empty());
        EXPECT_EQ(why, c.why);
        if (!process) {
            EXPECT_FALSE(fs::exists(out));
            continue;
        }
        ASSERT_EQ(Win32::WAIT_OBJECT_0, process->Wait(Win32::INFINITE));
        EXPECT_EQ(Trimmed(hvtest::ReadFile(out)), c.ran);
    }
    // A program that cannot start: the reason has the Windows error code.
    if (!ConsoleSessionPresent()) {
        hvtest::ScopedEnv systemBus("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + (dir / "no-system-bus").string());
        hvtest::ScopedEnv display("DISPLAY", ":97");
        std::string why;
        EXPECT_EQ(nullptr, CSystemUtil::LaunchOnDesktop({(dir / "no-such-program").string()}, why));
        // 2 is ERROR_FILE_NOT_FOUND, the same code that a direct launch of a missing program
        // leaves as the last error.
        EXPECT_EQ(why, "starting it in this process's own session failed (error 2)");
        // An empty argument list is refused with a reason of its own, which replaces the text left
        // by the call before.
        EXPECT_EQ(nullptr, CSystemUtil::LaunchOnDesktop({}, why));
        EXPECT_EQ(why, "there is no program to start");
    }
}

}  // namespace
