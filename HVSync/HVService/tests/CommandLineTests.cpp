// HVService's command line: the parse, the texts and the exit codes.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "HVService/ServiceProgram.h"
#include "ServiceTestSupport.h"
#include "TempDir.h"

namespace {

using servicetest::RunProgramAs;

// The program's output is compared with this text byte for byte, including the blank line at the
// end. The parser also takes /runservice and /version, which the text leaves out on purpose of
// this comparison: listing them in the program means changing it here too.
const char kSyntax[] =
    "Syntax:\n"
    "\n"
    "HVService.exe <options>\n"
    "\n"
    "/installservice\n"
    "    Installs the system service using this application's current location\n"
    "\n"
    "/uninstallservice\n"
    "    Uninstalls the system service for this application\n"
    "\n"
    "/start\n"
    "    Starts the system service for this application\n"
    "\n"
    "/stop\n"
    "    Stops the system service for this application\n"
    "\n";

// argv[0] is the program's name, so a valid line has two entries. An option needs its slash and
// its whole name: "start", "/starts" and "/install" all give None, as do two valid options
// together.
TEST(HVServiceCommandLine, ParseTakesExactlyOneOptionInAnyLetterCase) {
    struct Case {
        std::vector<const char*> argv;
        HVServiceCommand command;
    } cases[] = {
        {{"HVService"}, HVServiceCommand::None},
        {{"HVService", "/installservice"}, HVServiceCommand::InstallService},
        {{"HVService", "/UninstallService"}, HVServiceCommand::UninstallService},
        {{"HVService", "/START"}, HVServiceCommand::Start},
        {{"HVService", "/stop"}, HVServiceCommand::Stop},
        {{"HVService", "/RunService"}, HVServiceCommand::RunService},
        {{"HVService", "/Version"}, HVServiceCommand::Version},
        {{"HVService", "/start", "/stop"}, HVServiceCommand::None},
        {{"HVService", "start"}, HVServiceCommand::None},
        {{"HVService", "/starts"}, HVServiceCommand::None},
        {{"HVService", "/install"}, HVServiceCommand::None},
        {{"HVService", ""}, HVServiceCommand::None},
    };
    for (const Case& c : cases) {
        CProgramArgs args;
        // The vector has no null pointer after its last entry, unlike the argv of main, so Parse
        // may read no further than argc.
        bool parsed = args.Parse(static_cast<int>(c.argv.size()), c.argv.data());
        EXPECT_EQ(args.get_Command(), c.command) << (c.argv.size() > 1 ? c.argv[1] : "(none)");
        // The return value and the command have to agree: false goes with None and true with
        // anything else.
        EXPECT_EQ(parsed, c.command != HVServiceCommand::None);
    }
}

// A wrong command line is answered with the syntax and exit code 0, so a caller cannot tell it
// from a success by the code. The version is printed without a line break.
TEST(HVServiceCommandLine, SyntaxAndVersion) {
    const std::vector<std::vector<std::string>> syntaxRuns = {
        {HV_SERVICE_PATH}, {HV_SERVICE_PATH, "/start", "/stop"}, {HV_SERVICE_PATH, "/help"}};
    for (const auto& argv : syntaxRuns) {
        servicetest::ProgramRun run = RunProgramAs(argv);
        EXPECT_EQ(run.exitCode, 0);
        EXPECT_EQ(run.output, kSyntax);
    }
    servicetest::ProgramRun version = RunProgramAs({HV_SERVICE_PATH, "/VERSION"});
    EXPECT_EQ(version.exitCode, 0);
    EXPECT_EQ(version.output, "1.1.64.87");
}

// Root is needed here to give up root: the program is run with user id 65534. Even /version is
// refused for that user, with exit code 1 and a message that has no line break. /runservice is not
// part of the list.
TEST(HVServiceCommandLine, EveryCommandButTheServiceNeedsAnAdministrator) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run the program as nobody";
    for (const char* option : {"/installservice", "/uninstallservice", "/start", "/stop", "/version"}) {
        servicetest::ProgramRun run = RunProgramAs({HV_SERVICE_PATH, option}, {}, 65534);
        EXPECT_EQ(run.exitCode, 1) << option;
        EXPECT_EQ(run.output, "This program must be run as an administrator.") << option;
    }
}

TEST(HVServiceCommandLine, ASecondServiceIsRefused) {
    if (::geteuid() != 0) GTEST_SKIP() << "the service needs root";
    hvtest::TempDir dir;
    servicetest::NotifySocket notify((dir / "notify").string());
    ASSERT_TRUE(notify.ok());
    // Both processes get these same settings, with the run, data and store folders in the
    // temporary folder and a bus address where no socket exists.
    std::vector<std::string> env = {
        "HALVERN_SHARE_RUN_DIR=" + (dir / "run").string(), "XDG_DATA_HOME=" + (dir / "data").string(),
        "HALVERN_SHARE_MACHINE_STORE=" + (dir / "machine").string(), "NOTIFY_SOCKET=" + notify.path(),
        "DBUS_SYSTEM_BUS_ADDRESS=unix:path=" + (dir / "no-bus").string()};

    pid_t first = ::fork();
    if (first == 0) {
        // putenv keeps the pointer instead of copying the text, which works because `env` lives
        // until execl replaces the process. If execl fails, _exit ends the child without running
        // the test program's own exit handlers.
        for (const std::string& e : env) ::putenv(const_cast<char*>(e.c_str()));
        ::execl(HV_SERVICE_PATH, HV_SERVICE_PATH, "/runservice", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ASSERT_GT(first, 0);
    // Without this wait the second process could start first, and then the wrong one of the two
    // would be refused.
    ASSERT_TRUE(notify.WaitFor("READY=1"));

    // The checks on the second run are EXPECTs, so a failure there still lets the first process be
    // stopped and reaped below.
    servicetest::ProgramRun second = RunProgramAs({HV_SERVICE_PATH, "/runservice"}, env);
    EXPECT_EQ(second.exitCode, 1);
    EXPECT_EQ(second.output, "Only one instance of this program can execute at a time.\n");

    ::kill(first, SIGTERM);
    int status = 0;
    ASSERT_EQ(::waitpid(first, &status, 0), first);
    // SIGTERM has to lead to an orderly exit with code 0. A process killed by the signal itself
    // would fail WIFEXITED.
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_TRUE(notify.WaitFor("STOPPING=1"));
}

}  // namespace
