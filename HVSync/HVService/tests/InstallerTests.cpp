// Installing, starting, stopping and removing the service's systemd unit,
// against a fake systemd on a private bus.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "DbusMock.h"
#include "NetNamespace.h"  // RunProgram
#include "Platform/ServiceControlManager.h"
#include "ScopedEnv.h"
#include "ServiceTestSupport.h"
#include "TempDir.h"

namespace {

namespace fs = std::filesystem;
using hvtest::BusValue;
using hvtest::DbusMock;
using Platform::CServiceControlManager;

// The full unit file, in which only the ExecStart value varies. The caller passes that value
// already quoted and escaped. Type=notify is what makes systemd wait for the service's READY=1.
std::string UnitText(const std::string& execStart) {
    return "# A service that detects if a PC to PC Halvern cable is connected\n"
           "[Unit]\n"
           "Description=Halvern Share Service\n"
           "\n"
           "[Service]\n"
           "Type=notify\n"
           "ExecStart=" + execStart + "\n"
           "KillMode=process\n"
           "Environment=XDG_DATA_HOME=/var/lib/halvern-share\n"
           "\n"
           "[Install]\n"
           "WantedBy=multi-user.target\n";
}

// Restarts the service a minute after a failure; a clean exit, such as after /stop, does not
// trigger it. The interval of 0 turns off systemd's start limit, so repeated failures do not end
// the restarts.
const char kRecovery[] =
    "[Unit]\n"
    "StartLimitIntervalSec=0\n"
    "\n"
    "[Service]\n"
    "Restart=on-failure\n"
    "RestartSec=60\n";

TEST(ServiceInstaller, UnitTexts) {
    // A path with a space is put in double quotes, and each % is doubled because systemd expands %
    // specifiers; a $ stays as it is. So "/opt/a $b %c/HVService" becomes "/opt/a $b
    // %%c/HVService" in quotes. Control characters, backslashes and either kind of quote are
    // refused rather than escaped: a line break, for one, would end the ExecStart line and turn
    // the rest of the path into a setting of its own.
    struct Case {
        const char* path;
        const char* execStart;  // null: refused
    } cases[] = {
        {"/opt/halvern-share/HVService", "/opt/halvern-share/HVService /runservice"},
        {"/opt/Halvern Share/HVService", "\"/opt/Halvern Share/HVService\" /runservice"},
        {"/opt/100%/HVService", "/opt/100%%/HVService /runservice"},
        {"/opt/a$b/HVService", "/opt/a$b/HVService /runservice"},
        {"/opt/a $b %c/HVService", "\"/opt/a $b %%c/HVService\" /runservice"},
        {"/opt/x\nExecStartPre=/bin/evil", nullptr},
        {"/opt/tab\there", nullptr},
        {"/opt/back\\slash", nullptr},
        {"/opt/quote\"d", nullptr},
        {"/opt/it's", nullptr},
        {"relative/HVService", nullptr},
        {"", nullptr},
    };
    for (const Case& c : cases) {
        // A marker that shows whether a refused path leaves the caller's string alone.
        std::string text = "unchanged";
        bool made = CServiceControlManager::MakeServiceUnit(c.path, text);
        EXPECT_EQ(made, c.execStart != nullptr) << c.path;
        if (c.execStart) {
            EXPECT_EQ(text, UnitText(c.execStart)) << c.path;
        } else {
            EXPECT_EQ(text, "unchanged") << c.path;
        }
    }
    EXPECT_EQ(CServiceControlManager::MakeRecoveryDropIn(), kRecovery);
}

// A fake systemd whose unit files are in a temporary folder.
class FakeSystemd : public ::testing::Test {
protected:
    // The order matters: the mock has to run before methods can be added to it, and its
    // environment is taken once it is up. Everything HVService is told about the bus and the unit
    // folder then comes from m_Env.
    void SetUp() override {
        HV_REQUIRE_DBUSMOCK();
        ASSERT_TRUE(m_Mock.StartSystemd()) << m_Mock.error();
        ASSERT_TRUE(m_Mock.SetSystemdUnitFolder(m_Units.path().string()));
        const std::string manager = "org.freedesktop.systemd1.Manager";
        ASSERT_TRUE(m_Mock.AddMethod("systemd", "", manager, "Reload", "", "", ""));
        ASSERT_TRUE(m_Mock.AddMethod("systemd", "", manager, "EnableUnitFiles", "asbb", "ba(sss)", "ret = (False, [])"));
        ASSERT_TRUE(m_Mock.AddMethod("systemd", "", manager, "DisableUnitFiles", "asb", "a(sss)", "ret = []"));
        // Start and stop logged too, changing the unit's state as systemd would.
        const std::string setState =
            "objects[self.units[args[0]]].UpdateProperties('org.freedesktop.systemd1.Unit', {'ActiveState': '%s'})\n"
            "ret = '/org/freedesktop/systemd1/job/1'\n";
        // The state changes inside the call itself, so by the time the caller gets the job's path
        // the unit is already active. AddMethod takes Python code here, in which args[0] is the
        // unit's name.
        ASSERT_TRUE(m_Mock.AddMethod("systemd", "", manager, "StartUnit", "ss", "o", Replace(setState, "active")));
        ASSERT_TRUE(m_Mock.AddMethod("systemd", "", manager, "StopUnit", "ss", "o", Replace(setState, "inactive")));
        m_Env = m_Mock.Environment();
        // Sends the unit files to the temporary folder instead of the machine's own systemd
        // folder.
        m_Env.push_back("HALVERN_SHARE_UNIT_DIR=" + m_Units.path().string());
    }

    // The text is taken by value, so one template serves for several states. It must contain "%s":
    // otherwise find returns npos and replace throws std::out_of_range.
    static std::string Replace(std::string text, const std::string& value) {
        return text.replace(text.find("%s"), 2, value);
    }
    // Starts the real program as a separate process, so a test sees what a user would: the text,
    // the exit code and the effects on the folder and the bus.
    servicetest::ProgramRun Run(const char* option) {
        return servicetest::RunProgramAs({HV_SERVICE_PATH, option}, m_Env);
    }
    std::string UnitFile() const { return (m_Units.path() / "HVService.service").string(); }
    std::string DropIn() const { return (m_Units.path() / "HVService.service.d" / "recovery.conf").string(); }
    // The names are in the order of the calls and include the LoadUnit lookups, which tests that
    // compare the whole list have to take out first.
    std::vector<std::string> ManagerCalls() {
        std::vector<std::string> names;
        for (const hvtest::MockMethodCall& c : m_Mock.GetCalls("systemd", "")) names.push_back(c.method);
        return names;
    }
    // The unit's ActiveState as the fake systemd holds it.
    bool SetActive(const std::string& state) {
        // The fake manager knows the unit once it has loaded it.
        if (!m_Mock.Call(DbusMock::Bus::System, "org.freedesktop.systemd1", "/org/freedesktop/systemd1",
                         "org.freedesktop.systemd1.Manager", "LoadUnit", {BusValue::Str("HVService.service")}))
            return false;
        // Sets the property from outside, with no StartUnit or StopUnit in the call log.
        return m_Mock.MockCall("systemd", "/org/freedesktop/systemd1/unit/HVService_service", "UpdateProperties",
                               {BusValue::Str("org.freedesktop.systemd1.Unit"),
                                BusValue::VariantDict({{"ActiveState", BusValue::Str(state)}})});
    }
    // Asks over the bus, so it does not depend on what HVService printed. A failed call leaves the
    // reply empty and gives an empty string, which equals none of the states the tests expect.
    std::string ActiveState() {
        std::vector<BusValue> reply;
        m_Mock.Call(DbusMock::Bus::System, "org.freedesktop.systemd1", "/org/freedesktop/systemd1/unit/HVService_service",
                    "org.freedesktop.DBus.Properties", "Get",
                    {BusValue::Str("org.freedesktop.systemd1.Unit"), BusValue::Str("ActiveState")}, &reply);
        return reply.empty() ? std::string() : reply[0].Unwrapped().AsString();
    }

    DbusMock m_Mock;
    // Empty at the start of each test, since gtest makes a new fixture object for every one.
    hvtest::TempDir m_Units;
    // The environment of the commands set in this process too (for the scripts).
    std::vector<std::unique_ptr<hvtest::ScopedEnv>> ExportEnvironment() const {
        // The settings belong to the returned vector, so the caller has to keep it for as long as
        // the scripts run.
        std::vector<std::unique_ptr<hvtest::ScopedEnv>> env;
        for (const std::string& e : m_Env) {
            // Split at the first '=' only, because a value may hold more of them:
            // "DBUS_SYSTEM_BUS_ADDRESS=unix:path=/x" has the value "unix:path=/x".
            size_t eq = e.find('=');
            env.push_back(std::make_unique<hvtest::ScopedEnv>(e.substr(0, eq).c_str(), e.substr(eq + 1)));
        }
        return env;
    }
    // Entries of the form NAME=value, filled by SetUp and handed to each program the fixture
    // starts.
    std::vector<std::string> m_Env;
};

// Covers the files with their contents and mode, the calls to the manager and their order,
// systemd's own opinion of the unit, and a second install on top of the first.
TEST_F(FakeSystemd, InstallWritesTheUnitReloadsAndEnablesIt) {
    servicetest::ProgramRun install = Run("/installservice");
    EXPECT_EQ(install.output, "Installing Service 'HVService'...Completed\n");
    EXPECT_EQ(install.exitCode, 0);
    std::string expected;
    // The unit must name the program by its resolved absolute path, so the expected text is built
    // from the canonical path and not from the one the test started.
    ASSERT_TRUE(CServiceControlManager::MakeServiceUnit(fs::canonical(HV_SERVICE_PATH).string(), expected));
    EXPECT_EQ(hvtest::ReadFile(UnitFile()), expected);
    EXPECT_EQ(hvtest::ReadFile(DropIn()), kRecovery);
    struct stat st;
    ASSERT_EQ(::stat(UnitFile().c_str(), &st), 0);
    // The mask drops the file type and keeps the permission bits with setuid, setgid and sticky,
    // so none of those may be set either.
    EXPECT_EQ(st.st_mode & 07777, 0644u);

    auto enable = m_Mock.GetMethodCalls("systemd", "", "EnableUnitFiles");
    ASSERT_EQ(enable.size(), 1u);
    // The unit is enabled by its name, not by the path of its file.
    EXPECT_EQ(enable[0].args[0].StringItems(), std::vector<std::string>{"HVService.service"});
    EXPECT_FALSE(enable[0].args[1].AsBool());  // not a runtime link: the folder is not below /run
    EXPECT_EQ(m_Mock.GetMethodCalls("systemd", "", "Reload").size(), 1u);
    std::vector<std::string> calls = ManagerCalls();
    // Guards the two lookups below: with fewer than two calls, size() - 2 would wrap round to a
    // huge index.
    ASSERT_GE(calls.size(), 2u);
    EXPECT_EQ(calls[calls.size() - 2], "Reload");  // the manager reads the files before enabling
    EXPECT_EQ(calls.back(), "EnableUnitFiles");

    // systemd itself accepts the unit.
    std::string out;
    int verify = hvtest::RunProgram({"systemd-analyze", "verify", UnitFile()}, &out);
    // -1 means that the tool could not be run at all, which is noted but is no failure. Any other
    // code than 0 is systemd rejecting the unit.
    if (verify == -1) {
        std::cout << "systemd-analyze cannot run here; the unit is not verified\n";
    } else {
        EXPECT_EQ(verify, 0) << out;
    }

    // A second install fails, and the drop-in is there still.
    fs::remove(DropIn());
    // The drop-in was deleted just before, so finding it afterwards shows that the install wrote
    // it again although it reported Failed. The existing unit file is left as it was and is not
    // enabled a second time.
    servicetest::ProgramRun again = Run("/installservice");
    EXPECT_EQ(again.output, "Installing Service 'HVService'...Failed\n");
    EXPECT_EQ(again.exitCode, 1);
    EXPECT_EQ(hvtest::ReadFile(DropIn()), kRecovery);
    EXPECT_EQ(hvtest::ReadFile(UnitFile()), expected);
    // Counts both installs together, as the call log was not cleared in between.
    EXPECT_EQ(m_Mock.GetMethodCalls("systemd", "", "EnableUnitFiles").size(), 1u);
}

// The program installs the place it runs from, so a copy in a folder with a line break in its name
// is needed to reach the refusal. It has to come before anything is written: the unit folder stays
// empty, without even the drop-in's folder.
TEST_F(FakeSystemd, APathSystemdCannotRunInstallsNothing) {
    hvtest::TempDir dir;
    fs::create_directory(dir / "bad\nname");
    std::string copy = (dir / "bad\nname" / "HVService").string();
    fs::copy_file(HV_SERVICE_PATH, copy);
    fs::permissions(copy, fs::perms(0755));
    servicetest::ProgramRun install = servicetest::RunProgramAs({copy, "/installservice"}, m_Env);
    EXPECT_EQ(install.output, "Installing Service 'HVService'...Failed\n");
    EXPECT_EQ(install.exitCode, 1);
    EXPECT_TRUE(fs::is_empty(m_Units.path()));
    EXPECT_TRUE(m_Mock.GetMethodCalls("systemd", "", "EnableUnitFiles").empty());
}

// One run through the states, each step building on the one before: not installed, running,
// stopped, and a start that fails.
TEST_F(FakeSystemd, StartInstallsWhenMissingAndRestartsARunningService) {
    // Not installed: /start installs, then starts.
    servicetest::ProgramRun start = Run("/start");
    EXPECT_EQ(start.output, "Starting Service 'HVService'...Completed\n");
    EXPECT_EQ(start.exitCode, 0);
    EXPECT_TRUE(fs::exists(UnitFile()));
    EXPECT_EQ(ActiveState(), "active");
    std::vector<std::string> calls = ManagerCalls();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "EnableUnitFiles"), 1);
    // Nothing was running yet, so the start must not ask for a stop.
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "StopUnit"), 0);
    EXPECT_EQ(calls.back(), "StartUnit");

    // Running: stopped first, then started again.
    ASSERT_TRUE(m_Mock.ClearCalls("systemd", ""));
    start = Run("/start");
    EXPECT_EQ(start.output, "Starting Service 'HVService'...Completed\n");
    calls = ManagerCalls();
    // LoadUnit only looks the unit up. Without these entries the list holds just the calls that
    // change something, and their order can be compared exactly.
    calls.erase(std::remove(calls.begin(), calls.end(), "LoadUnit"), calls.end());
    EXPECT_EQ(calls, (std::vector<std::string>{"StopUnit", "StartUnit"}));
    EXPECT_EQ(ActiveState(), "active");

    // /stop of the running service, then of a stopped one.
    servicetest::ProgramRun stop = Run("/stop");
    EXPECT_EQ(stop.output, "Stopping Service 'HVService'...Completed\n");
    EXPECT_EQ(stop.exitCode, 0);
    EXPECT_EQ(ActiveState(), "inactive");
    // Stopping a service that is not running counts as a failure, with exit code 1.
    stop = Run("/stop");
    EXPECT_EQ(stop.output, "Stopping Service 'HVService'...Failed\n");
    EXPECT_EQ(stop.exitCode, 1);

    // A start that never reaches RUNNING: the unit fails at once.
    ASSERT_TRUE(m_Mock.AddMethod(
        "systemd", "", "org.freedesktop.systemd1.Manager", "StartUnit", "ss", "o",
        "objects[self.units[args[0]]].UpdateProperties('org.freedesktop.systemd1.Unit', {'ActiveState': 'failed'})\n"
        "ret = '/org/freedesktop/systemd1/job/2'\n"));
    // The replaced StartUnit still answers with a job as if all went well, so the failure has to
    // be noticed from the unit's state and not from the reply to the call.
    start = Run("/start");
    EXPECT_EQ(start.output, "Starting Service 'HVService'...Failed\n");
    EXPECT_EQ(start.exitCode, 1);
}

// The running service is stopped before its unit is disabled, and the reload comes last so that
// the manager drops what it knew of the unit.
TEST_F(FakeSystemd, UninstallStopsDisablesAndRemovesBothFiles) {
    ASSERT_EQ(Run("/installservice").exitCode, 0);
    // Installing does not start the service, so the state is set by hand to give the uninstall
    // something to stop.
    ASSERT_TRUE(SetActive("active"));
    // Cleared after SetActive, so the calls of the install and of this setup are not counted as
    // the uninstall's.
    ASSERT_TRUE(m_Mock.ClearCalls("systemd", ""));

    servicetest::ProgramRun uninstall = Run("/uninstallservice");
    EXPECT_EQ(uninstall.output, "Uninstalling Service 'HVService'...Completed\n");
    EXPECT_EQ(uninstall.exitCode, 0);
    EXPECT_FALSE(fs::exists(UnitFile()));
    // The whole drop-in folder has to go, not just recovery.conf in it.
    EXPECT_FALSE(fs::exists(m_Units.path() / "HVService.service.d"));
    std::vector<std::string> calls = ManagerCalls();
    calls.erase(std::remove(calls.begin(), calls.end(), "LoadUnit"), calls.end());
    EXPECT_EQ(calls, (std::vector<std::string>{"StopUnit", "DisableUnitFiles", "Reload"}));
    auto disable = m_Mock.GetMethodCalls("systemd", "", "DisableUnitFiles");
    ASSERT_EQ(disable.size(), 1u);
    EXPECT_EQ(disable[0].args[0].StringItems(), std::vector<std::string>{"HVService.service"});

    // With the unit gone there is nothing to remove, and the command says so with Failed and exit
    // code 1.
    uninstall = Run("/uninstallservice");
    EXPECT_EQ(uninstall.output, "Uninstalling Service 'HVService'...Failed\n");
    EXPECT_EQ(uninstall.exitCode, 1);
}

// The script is run three ways on one prefix: a first install, a repeat, and the removal. The unit
// goes to the fake's folder and the polkit action to a temporary one.
TEST_F(FakeSystemd, TheInstallScriptInstallsStartsAndRemovesTheService) {
    if (::geteuid() != 0) GTEST_SKIP() << "the install script needs root";
    hvtest::TempDir prefix;
    std::string target = (prefix / "opt").string();
    std::string script = std::string(HV_SOURCE_DIR) + "/scripts/install-service.sh";
    struct stat st_policy;
    // RunProgram is given no environment of its own, so the script gets the fake bus and the unit
    // folder from this process. The variable has to stay alive until the last run of the script.
    auto env = ExportEnvironment();
    hvtest::TempDir actions;
    hvtest::ScopedEnv polkit("HALVERN_SHARE_POLKIT_DIR", actions.path().string());
    std::string policy = (actions / "com.corvane.halvernshare.update.policy").string();
    std::string out;
    ASSERT_EQ(hvtest::RunProgram({script, "--build", HV_BUILD_DIR, target}, &out), 0) << out;
    EXPECT_NE(out.find("Installing Service 'HVService'...Completed"), std::string::npos) << out;
    // The polkit action through which the application starts the Updater as root.
    std::string action = hvtest::ReadFile(policy);
    EXPECT_NE(action.find("<action id=\"com.corvane.halvernshare.update\">"), std::string::npos) << action;
    // polkit matches the action to a program by this path, so it has to follow the chosen prefix;
    // with another path pkexec would not use this action for the Updater.
    EXPECT_NE(action.find("<annotate key=\"org.freedesktop.policykit.exec.path\">" + target + "/Updater</annotate>"),
              std::string::npos)
        << action;
    // Asks for an administrator's password and keeps the authorisation for a short while.
    EXPECT_NE(action.find("<allow_active>auth_admin_keep</allow_active>"), std::string::npos) << action;
    EXPECT_NE(action.find("<annotate key=\"org.freedesktop.policykit.exec.allow_gui\">true</annotate>"),
              std::string::npos)
        << action;
    ASSERT_EQ(::stat(policy.c_str(), &st_policy), 0);
    EXPECT_EQ(st_policy.st_mode & 07777, 0644u);
    EXPECT_NE(out.find("Starting Service 'HVService'...Completed"), std::string::npos) << out;
    struct stat st;
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    // Others may enter and read the prefix, but only its owner, root, may write to it.
    EXPECT_EQ(st.st_mode & 07777, 0755u);
    EXPECT_EQ(st.st_uid, 0u);
    std::string expected;
    // The unit must point to the copy in the prefix and not to the program in the build folder.
    ASSERT_TRUE(CServiceControlManager::MakeServiceUnit(target + "/HVService", expected));
    EXPECT_EQ(hvtest::ReadFile(UnitFile()), expected);
    EXPECT_EQ(ActiveState(), "active");

    // Again: the unit is there, so it is only started.
    ASSERT_EQ(hvtest::RunProgram({script, "--build", HV_BUILD_DIR, target}, &out), 0) << out;
    EXPECT_NE(out.find("exists already; starting it"), std::string::npos) << out;

    ASSERT_EQ(hvtest::RunProgram({script, "--uninstall", "--build", HV_BUILD_DIR, target}, &out), 0) << out;
    EXPECT_NE(out.find("Uninstalling Service 'HVService'...Completed"), std::string::npos) << out;
    EXPECT_FALSE(fs::exists(UnitFile()));
    EXPECT_FALSE(fs::exists(target + "/HVService"));
    EXPECT_FALSE(fs::exists(policy));
    // Removing what is no longer there has to end with an error code.
    EXPECT_NE(hvtest::RunProgram({script, "--uninstall", "--build", HV_BUILD_DIR, target}, &out), 0);
}

// The service starts programs of the prefix in users' sessions as root
// starts them: a prefix with a folder on the way that is not root's alone is
// refused before anything is installed.
TEST_F(FakeSystemd, TheInstallScriptRefusesAPrefixNotRootsAlone) {
    if (::geteuid() != 0) GTEST_SKIP() << "the install script needs root";
    std::string script = std::string(HV_SOURCE_DIR) + "/scripts/install-service.sh";
    // Should the script go on in spite of the bad prefix, its files would land in the temporary
    // folders, where the checks after the loop look for them.
    auto env = ExportEnvironment();
    hvtest::TempDir actions;
    hvtest::ScopedEnv polkit("HALVERN_SHARE_POLKIT_DIR", actions.path().string());
    hvtest::TempDir prefix;
    // `arrange` builds a case's folders right before its run, all below the same temporary prefix
    // but under different names, so the cases do not touch each other.
    struct Case {
        const char* what;
        std::function<void()> arrange;
        std::string target;
    } cases[] = {
        {"a folder above owned by a user", [&] {
             fs::create_directories(prefix / "home");
             // The target "opt" itself does not exist yet, so the script has to judge the folders
             // above it.
             ASSERT_EQ(::chown((prefix / "home").c_str(), 65534, 65534), 0);
         }, (prefix / "home" / "opt").string()},
        {"a folder above others can write", [&] {
             fs::create_directories(prefix / "open");
             ::chmod((prefix / "open").c_str(), 0777);
         }, (prefix / "open" / "opt").string()},
        {"the prefix itself owned by a user", [&] {
             fs::create_directories(prefix / "mine");
             // Here the target exists and is itself what belongs to user 65534.
             ASSERT_EQ(::chown((prefix / "mine").c_str(), 65534, 65534), 0);
         }, (prefix / "mine").string()},
        {"a symlink on the way", [&] {
             fs::create_directories(prefix / "real");
             // The folder behind the link is root's own, so it is the link on the way that has to
             // be refused.
             fs::create_directory_symlink(prefix / "real", prefix / "link");
         }, (prefix / "link" / "opt").string()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.arrange();
        std::string out;
        EXPECT_NE(hvtest::RunProgram({script, "--build", HV_BUILD_DIR, c.target}, &out), 0) << out;
        // The message is checked besides the exit code, so that a script failing for some other
        // reason does not pass.
        EXPECT_NE(out.find("is not root's alone"), std::string::npos) << out;
        EXPECT_FALSE(fs::exists(c.target + "/HVService"));
    }
    // Checked once for all the cases: none may have left a unit or a polkit action.
    EXPECT_FALSE(fs::exists(UnitFile()));
    EXPECT_TRUE(fs::is_empty(actions.path()));
}

// The bus address names a socket that does not exist, so each command has to report Failed by
// itself and not hang or crash.
TEST(ServiceInstaller, WithoutAServiceManagerEveryCommandFails) {
    hvtest::TempDir dir;
    std::vector<std::string> env = {"DBUS_SYSTEM_BUS_ADDRESS=unix:path=" + (dir / "none").string(),
                                    "HALVERN_SHARE_UNIT_DIR=" + dir.path().string()};
    if (::geteuid() != 0) GTEST_SKIP() << "the commands need an administrator";
    struct Case {
        const char* option;
        const char* output;
    } cases[] = {
        {"/installservice", "Installing Service 'HVService'...Failed\n"},
        {"/uninstallservice", "Uninstalling Service 'HVService'...Failed\n"},
        {"/start", "Starting Service 'HVService'...Failed\n"},
        {"/stop", "Stopping Service 'HVService'...Failed\n"},
    };
    for (const Case& c : cases) {
        servicetest::ProgramRun run = servicetest::RunProgramAs({HV_SERVICE_PATH, c.option}, env);
        EXPECT_EQ(run.output, c.output);
        EXPECT_EQ(run.exitCode, 1);
    }
    // The failed installs, including the one /start would make, must leave no unit file or drop-in
    // behind.
    EXPECT_TRUE(fs::is_empty(dir.path()));
}

}  // namespace

namespace {

// The install script and the unit under a real systemd (root, a running
// systemd); the unit lives in /run/systemd/system, so nothing outlasts a boot.
TEST(RealSystemd, TheInstallScriptStartsAndRemovesTheService) {
    // Three conditions skip the test: no root, no running systemd, and a unit of the same name
    // already there, which the run would otherwise stop and remove.
    if (::geteuid() != 0) GTEST_SKIP() << "installing a system service needs root";
    if (!fs::is_directory("/run/systemd/system"))
        GTEST_SKIP() << "systemd is not running here (no /run/systemd/system)";
    if (fs::exists("/etc/systemd/system/HVService.service") || fs::exists("/run/systemd/system/HVService.service"))
        GTEST_SKIP() << "an HVService unit is installed on this machine already";
    hvtest::TempDir prefix;
    std::string script = std::string(HV_SOURCE_DIR) + "/scripts/install-service.sh";
    // Inherited by the script and by the HVService it starts, so both use the folder that is
    // emptied at boot.
    hvtest::ScopedEnv unitDir("HALVERN_SHARE_UNIT_DIR", "/run/systemd/system");
    std::string out;
    int rc = hvtest::RunProgram({script, "--build", HV_BUILD_DIR, (prefix / "opt").string()}, &out);
    ASSERT_EQ(rc, 0) << out;
    EXPECT_NE(out.find("Starting Service 'HVService'...Completed"), std::string::npos) << out;
    EXPECT_TRUE(fs::exists("/run/systemd/system/HVService.service"));

    // Active means it said READY=1 (Type=notify).
    std::string state;
    hvtest::RunProgram({"systemctl", "is-active", "HVService.service"}, &state);
    // The exact word matters: a unit still starting would read "activating".
    EXPECT_EQ(state, "active\n");

    // Uses the installed copy against the real manager. The state is asked for directly
    // afterwards, so /stop may not return while the unit is still "deactivating".
    servicetest::ProgramRun stop = servicetest::RunProgramAs({(prefix / "opt" / "HVService").string(), "/stop"});
    EXPECT_EQ(stop.output, "Stopping Service 'HVService'...Completed\n");
    // The return code is not looked at, since is-active ends with an error code for an inactive
    // unit; the printed word is what counts.
    hvtest::RunProgram({"systemctl", "is-active", "HVService.service"}, &state);
    EXPECT_EQ(state, "inactive\n");

    // An uninstall after /stop has to succeed as well: an already stopped service is no error
    // here.
    rc = hvtest::RunProgram({script, "--uninstall", "--build", HV_BUILD_DIR, (prefix / "opt").string()}, &out);
    EXPECT_EQ(rc, 0) << out;
    EXPECT_FALSE(fs::exists("/run/systemd/system/HVService.service"));
    EXPECT_FALSE(fs::exists(prefix / "opt" / "HVService"));
}

}  // namespace
