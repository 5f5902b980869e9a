// HVShare started for real, each copy in a network namespace and folders of
// its own, driven through its test control: the single-instance lock and the
// activation of a running copy, the waiting start, the agreement, the
// administrator's switch, the editions, the About box, closing the main
// window and a start in a locked session.
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "AppInstance.h"
#include "AppTestSupport.h"
#include "DbusMock.h"
#include "NetNamespace.h"
#include "TempDir.h"
#include "XvfbServer.h"

// Last: Xlib defines names such as None and Bool (which BusValue::Bool needs back).
#include <X11/Xlib.h>
#undef Bool

namespace {

namespace fs = std::filesystem;
using hvtest::AppInstance;

constexpr int kWatchdogMs = 120000;
const char16_t* const kAppKey = u"Software\\Halvern Share";

// One HVShare in a namespace of its own.
struct App {
    hvtest::NetNamespace ns{"hvshare"};
    AppInstance app{HV_HVSHARE_PATH};
    App() { app.set_Namespace(ns.name()); }
};

using apptest::Count;

// What the starts of `app` wrote to their standard output and error.
std::string OutputOf(AppInstance& app) {
    std::ifstream in(app.Folder() / "output.txt");
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Closes the main window through its close box, answering 103 with Yes.
void CloseAndConfirm(AppInstance& app) {
    ASSERT_EQ(app.Control("close"), "ok");
    ASSERT_EQ(app.Control("wait-modal CMessageBox 120000"), "ok CMessageBox");
    EXPECT_EQ(app.Control("answer 6"), "ok");
    EXPECT_EQ(app.Wait(kWatchdogMs), 0);
    EXPECT_NE(app.Log().rfind("Log Finished at:"), std::string::npos);
}

TEST(HVShareStartup, AgreementAcceptedStoresItAndTheWizardOpensWithoutOldLayout) {
    HV_REQUIRE_NET_NAMESPACES();
    App a;
    ASSERT_TRUE(a.app.SeedUserDword(u"Software\\Halvern Share\\UI Settings", u"Layout", 7));
    ASSERT_TRUE(a.app.Start());
    ASSERT_EQ(a.app.Control("wait-modal CEulaDialog 120000"), "ok CEulaDialog");
    const std::string modal = a.app.Control("modal");
    EXPECT_EQ(modal.rfind("ok CEulaDialog\tHalvern\u2122 Share License Agreement", 0), 0u) << modal;
    EXPECT_NE(a.app.Control("text CEulaDialog/1112").find("LICENSE AGREEMENT"), std::string::npos);
    EXPECT_EQ(a.app.Control("click CEulaDialog/1113"), "ok");
    EXPECT_EQ(a.app.Control("wait-page Introduction 120000"), "ok Introduction");
    EXPECT_EQ(a.app.MachineDword(kAppKey, u"EulaAccepted"), std::optional<uint32_t>(1));
    EXPECT_FALSE(a.app.UserKeyExists(u"Software\\Halvern Share\\UI Settings"));
    EXPECT_EQ(a.app.Control("text COrvelleDlg"), "ok Halvern\u2122 Share");

    // Closing asks first; No keeps the window.
    ASSERT_EQ(a.app.Control("close"), "ok");
    ASSERT_EQ(a.app.Control("wait-modal CMessageBox 120000"), "ok CMessageBox");
    EXPECT_EQ(a.app.Control("modal").rfind("ok CMessageBox\tHalvern\u2122 Share\tAre you sure", 0), 0u);
    EXPECT_EQ(a.app.Control("answer 7"), "ok");
    EXPECT_EQ(a.app.Control("wait-page Introduction 120000"), "ok Introduction");
    EXPECT_EQ(a.app.Wait(0), -2);
    CloseAndConfirm(a.app);
}

TEST(HVShareStartup, AgreementDeclinedEndsTheRunAndKeepsItUnaccepted) {
    HV_REQUIRE_NET_NAMESPACES();
    App a;
    ASSERT_TRUE(a.app.Start());
    ASSERT_EQ(a.app.Control("wait-modal CEulaDialog 120000"), "ok CEulaDialog");
    EXPECT_EQ(a.app.Control("click CEulaDialog/2"), "ok");
    EXPECT_EQ(a.app.Wait(kWatchdogMs), 0);
    EXPECT_NE(a.app.MachineDword(kAppKey, u"EulaAccepted"), std::optional<uint32_t>(1));
    EXPECT_EQ(a.app.Log().find("Entering Page:"), std::string::npos);
    EXPECT_NE(a.app.Log().find("Log Finished at:"), std::string::npos);
}

TEST(HVShareStartup, DisabledByTheAdministratorStillAsksForTheAgreementThenEnds) {
    HV_REQUIRE_NET_NAMESPACES();
    App a;
    ASSERT_TRUE(a.app.SeedMachineDword(u"Software\\Policies\\Halvern Share", u"DisableApp", 1));
    ASSERT_TRUE(a.app.Start());
    ASSERT_EQ(a.app.Control("wait-modal CMessageBox 120000"), "ok CMessageBox");
    // Before the branding's name becomes the application's, the box carries the program's name.
    EXPECT_EQ(a.app.Control("modal"), "ok CMessageBox\tHVShare\tThis application has been disabled by your administrator.");
    EXPECT_EQ(a.app.Control("answer 1"), "ok");
    // The agreement follows; an acceptance given there is stored.
    ASSERT_EQ(a.app.Control("wait-modal CEulaDialog 120000"), "ok CEulaDialog");
    EXPECT_EQ(a.app.Control("click CEulaDialog/1113"), "ok");
    EXPECT_EQ(a.app.Wait(kWatchdogMs), 0);
    EXPECT_EQ(a.app.MachineDword(kAppKey, u"EulaAccepted"), std::optional<uint32_t>(1));
    EXPECT_EQ(a.app.Log().find("Entering Page:"), std::string::npos);
}

TEST(HVShareStartup, ASecondStartRestoresTheFirstsMinimisedWindowAndEndsSilently) {
    HV_REQUIRE_NET_NAMESPACES();
    App a;
    ASSERT_TRUE(a.app.SeedEulaAccepted());
    ASSERT_TRUE(a.app.Start());
    ASSERT_EQ(a.app.Control("wait-page Introduction 120000"), "ok Introduction");
    ASSERT_EQ(a.app.Control("minimise COrvelleDlg"), "ok");
    EXPECT_NE(a.app.Control("state COrvelleDlg").find("minimised=1"), std::string::npos);
    const pid_t second = a.app.StartAnother();
    ASSERT_GT(second, 0);
    // It ends once the first has answered with its title, its window restored.
    EXPECT_EQ(a.app.Wait(kWatchdogMs, second), 0);
    EXPECT_NE(a.app.Control("state COrvelleDlg").find("minimised=0"), std::string::npos);
    EXPECT_EQ(Count(a.app.Log(), "Log Started at:"), 1);
    // The first copy runs on, still owning the lock.
    EXPECT_EQ(a.app.Control("page"), "ok Introduction");
    std::ifstream lock(a.app.LockFile());
    pid_t owner = 0;
    lock >> owner;
    EXPECT_EQ(owner, a.app.Pid());
    CloseAndConfirm(a.app);
}

TEST(HVShareStartup, AWaitingStartTakesOverWhenTheFirstEnds) {
    HV_REQUIRE_NET_NAMESPACES();
    App a;
    ASSERT_TRUE(a.app.SeedEulaAccepted());
    ASSERT_TRUE(a.app.Start());
    ASSERT_EQ(a.app.Control("wait-page Introduction 120000"), "ok Introduction");
    const pid_t waiting = a.app.StartAnother({"/wait"});
    ASSERT_GT(waiting, 0);
    CloseAndConfirm(a.app);
    // The waiting copy is the owner now and shows its wizard.
    EXPECT_EQ(a.app.Control("wait-page Introduction 120000"), "ok Introduction");
    std::ifstream lock(a.app.LockFile());
    pid_t owner = 0;
    lock >> owner;
    EXPECT_EQ(owner, waiting);
    EXPECT_EQ(Count(a.app.Log(), "Log Started at:"), 2);
}

TEST(HVShareStartup, AKilledOwnersLockIsFree) {
    HV_REQUIRE_NET_NAMESPACES();
    App a;
    ASSERT_TRUE(a.app.SeedEulaAccepted());
    ASSERT_TRUE(a.app.Start());
    ASSERT_EQ(a.app.Control("wait-page Introduction 120000"), "ok Introduction");
    a.app.Kill();
    ASSERT_TRUE(a.app.Start());
    ASSERT_EQ(a.app.Control("wait-page Introduction 120000"), "ok Introduction")
        << "exit " << a.app.Wait(0) << "\n" << OutputOf(a.app) << "\n" << apptest::Tail(a.app.Log());
    CloseAndConfirm(a.app);
}

// A run that was killed left its temporary copies of clipboard files: the
// next start removes them (and nothing else there). A termination signal is
// caught, so that the copies of the run go before it ends the program, which
// still ends by that signal.
TEST(HVShareStartup, AStartRemovesTheClipboardCopiesAKilledRunLeftAndSigtermTakesItsOwn) {
    HV_REQUIRE_NET_NAMESPACES();
    App a;
    ASSERT_TRUE(a.app.SeedEulaAccepted());
    const fs::path temp = a.app.Home() / ".cache/halvern-share/Temp";
    fs::create_directories(temp / "HVSC11/big");
    std::ofstream(temp / "HVSC11/big/part") << "left by a killed run";
    fs::create_directories(temp / "notes");
    fs::permissions(a.app.Home() / ".cache/halvern-share", fs::perms::owner_all);
    fs::permissions(temp, fs::perms::owner_all);
    ASSERT_TRUE(a.app.Start());
    ASSERT_EQ(a.app.Control("wait-page Introduction 120000"), "ok Introduction");
    const auto bound = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWatchdogMs);
    while (fs::exists(temp / "HVSC11") && std::chrono::steady_clock::now() < bound)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(fs::exists(temp / "HVSC11"));
    EXPECT_TRUE(fs::exists(temp / "notes"));

    std::ifstream status("/proc/" + std::to_string(a.app.Pid()) + "/status");
    std::string line, caught;
    while (std::getline(status, line))
        if (line.rfind("SigCgt:", 0) == 0) caught = line.substr(7);
    ASSERT_FALSE(caught.empty());
    const unsigned long long mask = std::stoull(caught, nullptr, 16);
    for (int signo : {SIGTERM, SIGINT, SIGHUP}) EXPECT_TRUE(mask & (1ull << (signo - 1))) << signo;
    ASSERT_EQ(0, ::kill(a.app.Pid(), SIGTERM));
    EXPECT_EQ(a.app.Wait(kWatchdogMs), -1) << "ended by the signal";
}

TEST(HVShareStartup, ALockFileReplacedByASymlinkIsNotFollowed) {
    HV_REQUIRE_NET_NAMESPACES();
    App a;
    ASSERT_TRUE(a.app.SeedEulaAccepted());
    fs::create_directories(a.app.LockFile().parent_path());
    fs::permissions(a.app.LockFile().parent_path(), fs::perms::owner_all);
    const fs::path target = a.app.Folder() / "victim.txt";
    std::ofstream(target) << "keep";
    fs::create_symlink(target, a.app.LockFile());
    ASSERT_TRUE(a.app.Start());
    EXPECT_EQ(a.app.Wait(kWatchdogMs), 1);
    std::ifstream in(target);
    std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(content, "keep");
    std::ifstream out(a.app.Folder() / "output.txt");
    std::string said((std::istreambuf_iterator<char>(out)), std::istreambuf_iterator<char>());
    EXPECT_NE(said.find("single-instance lock"), std::string::npos) << said;
    EXPECT_FALSE(fs::exists(a.app.LogFile()));
}

TEST(HVShareStartup, AMachineStoreOfGarbageStillAsksAndTheRunGoesOnWithTheFileUnchanged) {
    HV_REQUIRE_NET_NAMESPACES();
    App a;
    const fs::path store = a.app.Folder() / "registry/machine/machine-registry.db";
    std::string garbage(8192, '\0');
    for (size_t i = 0; i < garbage.size(); ++i) garbage[i] = static_cast<char>((i * 131 + 7) & 0xFF);
    std::ofstream(store, std::ios::binary) << garbage;
    ASSERT_TRUE(a.app.Start());
    ASSERT_EQ(a.app.Control("wait-modal CEulaDialog 120000"), "ok CEulaDialog");
    EXPECT_EQ(a.app.Control("click CEulaDialog/1113"), "ok");
    EXPECT_EQ(a.app.Control("wait-page Introduction 120000"), "ok Introduction");
    std::ifstream in(store, std::ios::binary);
    const std::string now((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(now, garbage);
    CloseAndConfirm(a.app);
}

TEST(HVShareStartup, ControlAndActivationClientsOfAnotherUserAreRefused) {
    HV_REQUIRE_NET_NAMESPACES();
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a client as another user";
    App a;
    ASSERT_TRUE(a.app.SeedEulaAccepted());
    ASSERT_TRUE(a.app.Start());
    ASSERT_EQ(a.app.Control("wait-page Introduction 120000"), "ok Introduction");
    // Open the folders to everyone, so that only the sockets' peer checks stand.
    for (const fs::path& folder : {a.app.Folder(), a.app.RuntimeFolder(), a.app.RuntimeFolder() / "halvern-share"})
        fs::permissions(folder, fs::perms::all);
    const std::string activation = (a.app.RuntimeFolder() / "halvern-share/Corvane.HalvernShare.sock").string();
    for (const std::string& socket : {a.app.ControlSocket().string(), activation}) {
        SCOPED_TRACE(socket);
        ASSERT_TRUE(fs::exists(socket));
        EXPECT_EQ(fs::status(socket).permissions() & (fs::perms::group_all | fs::perms::others_all), fs::perms::none);
        // As nobody, with the mode bits out of the way: the peer check refuses.
        fs::permissions(socket, fs::perms::all);
        std::string output;
        const int status = hvtest::RunProgram(
            {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "/usr/bin/python3", "-c",
             "import socket,sys\ns=socket.socket(socket.AF_UNIX)\ntry:\n s.connect(sys.argv[1]); s.sendall(b'page\\nactivate\\n'); s.settimeout(20); d=s.recv(100)\nexcept Exception as e:\n d=b''\nsys.stdout.write('got:'+d.decode(errors='replace'))",
             socket},
            &output);
        EXPECT_EQ(status, 0) << output;
        EXPECT_EQ(output, "got:");
    }
    for (const fs::path& folder : {a.app.Folder(), a.app.RuntimeFolder(), a.app.RuntimeFolder() / "halvern-share"})
        fs::permissions(folder, fs::perms::owner_all);
    EXPECT_EQ(a.app.Control("page"), "ok Introduction");
    CloseAndConfirm(a.app);
}

TEST(HVShareStartup, UpdateBesideARunningCopySays147AndAloneWithoutAnUpdater144) {
    HV_REQUIRE_NET_NAMESPACES();
    App a;
    ASSERT_TRUE(a.app.SeedEulaAccepted());
    // Alone: the check cannot start the Updater (there is none beside the build's HVShare).
    ASSERT_TRUE(a.app.Start({"/update"}));
    ASSERT_EQ(a.app.Control("wait-modal CMessageBox 120000"), "ok CMessageBox");
    EXPECT_EQ(a.app.Control("modal"),
              "ok CMessageBox\tHalvern\u2122 Share\tThere was an error starting the update program.  Please reinstall this "
              "application to correct this problem.");
    EXPECT_EQ(a.app.Control("answer 1"), "ok");
    EXPECT_EQ(a.app.Wait(kWatchdogMs), 0);

    // Beside a running copy: 147, and the copy runs on.
    ASSERT_TRUE(a.app.Start());
    ASSERT_EQ(a.app.Control("wait-page Introduction 120000"), "ok Introduction");
    const fs::path other = a.app.Folder() / "update-control.sock";
    const pid_t update = a.app.StartAnother({"/update"}, {"HALVERN_SHARE_TEST_CONTROL=" + other.string()});
    ASSERT_GT(update, 0);
    ASSERT_EQ(a.app.ControlAt(other, "wait-modal CMessageBox 120000"), "ok CMessageBox");
    EXPECT_EQ(a.app.ControlAt(other, "modal"),
              "ok CMessageBox\tHalvern\u2122 Share\tYou need to close Halvern\u2122 Share before checking for updates.");
    EXPECT_EQ(a.app.ControlAt(other, "answer 1"), "ok");
    EXPECT_EQ(a.app.Wait(kWatchdogMs, update), 0);
    EXPECT_EQ(a.app.Control("page"), "ok Introduction");
    CloseAndConfirm(a.app);
}

TEST(HVShareStartup, EditionsAndSwitchesChooseThePages) {
    HV_REQUIRE_NET_NAMESPACES();
    struct Case {
        const char* name;
        uint32_t edition;
        bool hideIntro;
        std::vector<std::string> args;
        const char* firstPage;
        const char* title;
    };
    const Case cases[] = {
        {"full", 0, false, {}, "Introduction", "Halvern\u2122 Share"},
        {"cable detection", 0, false, {"/cabledetect"}, "Connect", "Halvern\u2122 Share"},
        {"no introduction", 0, true, {}, "Connect", "Halvern\u2122 Share"},
        {"switches are exact", 0, false, {"/WAIT"}, "Introduction", "Halvern\u2122 Share"},
        {"reduced", 1, false, {}, "Introduction", "Halvern\u2122 Share Zephra"},
        {"reduced by cable", 1, false, {"/cabledetect"}, "Connect Method", "Halvern\u2122 Share Zephra"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        App a;
        ASSERT_TRUE(a.app.SeedEulaAccepted());
        if (c.edition) ASSERT_TRUE(a.app.SeedMachineDword(kAppKey, u"Edition", c.edition));
        if (c.hideIntro)
            ASSERT_TRUE(a.app.SeedUserDword(u"Software\\Halvern Share\\General Settings", u"ShowIntroPage", 0));
        ASSERT_TRUE(a.app.Start(c.args));
        EXPECT_EQ(a.app.Control(std::string("wait-page ") + c.firstPage + " 120000"), std::string("ok ") + c.firstPage);
        EXPECT_EQ(a.app.Control("text COrvelleDlg"), std::string("ok ") + c.title);
        // The reduced edition's pairing pages are there, the full edition's not.
        EXPECT_EQ(a.app.Control("text Connect Wifi").rfind("ok", 0) == 0, c.edition == 1);
        a.app.Kill();
    }
}

TEST(HVShareStartup, AboutShowsTheVersionsAndShowLogsWithoutItsFolderSays126) {
    HV_REQUIRE_NET_NAMESPACES();
    App a;
    ASSERT_TRUE(a.app.SeedEulaAccepted());
    ASSERT_TRUE(a.app.Start());
    ASSERT_EQ(a.app.Control("wait-page Introduction 120000"), "ok Introduction");
    EXPECT_EQ(a.app.Control("click COrvelleDlg/16"), "ok");
    ASSERT_EQ(a.app.Control("wait-modal CAboutDlg 120000"), "ok CAboutDlg");
    const std::string about = a.app.Control("modal");
    EXPECT_EQ(about.rfind("ok CAboutDlg\tAbout Halvern\u2122 Share", 0), 0u) << about;
    EXPECT_EQ(a.app.Control("text CAboutDlg/1097"), "ok Halvern\u2122 Share Version 1.1.64.87\\nProtocol Version 64");
    // The log's folder removed: "Show Logs..." says 126.
    fs::remove_all(a.app.LogFile().parent_path());
    EXPECT_EQ(a.app.Control("click CAboutDlg/1110"), "ok");
    ASSERT_EQ(a.app.Control("wait-modal CMessageBox 120000"), "ok CMessageBox");
    EXPECT_EQ(a.app.Control("modal"), "ok CMessageBox\tHalvern\u2122 Share\tThere was an error opening the log.");
    a.app.Kill();
}

// One command of the test control sent by a process of `uid` (the control
// serves its own user only); the answer line, "" when none came.
std::string ControlAs(uid_t uid, const fs::path& socketPath, const std::string& command) {
    int out[2];
    if (::pipe(out) != 0) return "";
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(out[0]);
        if (::setresgid(uid, uid, uid) != 0 || ::setresuid(uid, uid, uid) != 0) ::_exit(1);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, socketPath.c_str(), sizeof(address.sun_path) - 1);
        std::string answer;
        // The copy may not have made its socket yet: try for up to 120 s.
        for (int i = 0; i < 1200 && answer.empty(); ++i) {
            const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0) {
                const std::string line = command + "\n";
                if (::send(fd, line.data(), line.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(line.size())) {
                    char c;
                    while (::read(fd, &c, 1) == 1 && c != '\n') answer += c;
                }
            } else {
                ::usleep(100000);
            }
            ::close(fd);
            if (!answer.empty()) break;
        }
        (void)!::write(out[1], answer.data(), answer.size());
        ::_exit(0);
    }
    ::close(out[1]);
    std::string answer;
    char buffer[512];
    for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;) answer.append(buffer, static_cast<size_t>(n));
    ::close(out[0]);
    if (child > 0) ::waitpid(child, nullptr, 0);
    return answer;
}

// A user who is not an administrator (nobody, no groups) gets 134 and the run
// ends before the log or the wizard.
TEST(HVShareStartup, AUserWhoIsNoAdministratorIsToldSoAndTheRunEnds) {
    HV_REQUIRE_NET_NAMESPACES();
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to start a copy as another user";
    constexpr uid_t kNobody = 65534;
    hvtest::TempDir wrapperFolder;
    const fs::path wrapper = wrapperFolder.path() / "as-nobody";
    {
        std::ofstream script(wrapper);
        script << "#!/bin/sh\nexec /usr/bin/setpriv --reuid=" << kNobody << " --regid=" << kNobody
               << " --clear-groups " << HV_HVSHARE_PATH << " \"$@\"\n";
    }
    fs::permissions(wrapper, fs::perms::owner_all);
    hvtest::NetNamespace ns{"hvshare"};
    AppInstance app(wrapper.string());
    app.set_Namespace(ns.name());
    ASSERT_TRUE(app.SeedEulaAccepted());
    // Everything of the instance belongs to that user.
    ASSERT_EQ(::chown(app.Folder().c_str(), kNobody, kNobody), 0);
    for (const auto& entry : fs::recursive_directory_iterator(app.Folder()))
        ASSERT_EQ(::lchown(entry.path().c_str(), kNobody, kNobody), 0) << entry.path();
    ASSERT_TRUE(app.Start());

    ASSERT_EQ(ControlAs(kNobody, app.ControlSocket(), "wait-modal CMessageBox 120000"), "ok CMessageBox");
    const std::string modal = ControlAs(kNobody, app.ControlSocket(), "modal");
    EXPECT_NE(modal.find("You must be an Administrator to run this program."), std::string::npos) << modal;
    EXPECT_EQ(ControlAs(kNobody, app.ControlSocket(), "answer 1"), "ok");
    EXPECT_EQ(app.Wait(kWatchdogMs), 0);
    EXPECT_FALSE(fs::exists(app.LogFile())) << "the log opens only after the rights check";
}

// Counts the windows mapped on an X server's screen from its creation on
// (the root window's MapNotify events).
class MapWatch {
public:
    explicit MapWatch(const std::string& display) : m_display(XOpenDisplay(display.c_str())) {
        if (!m_display) return;
        XSelectInput(m_display, DefaultRootWindow(m_display), SubstructureNotifyMask);
        XSync(m_display, False);
    }
    ~MapWatch() {
        if (m_display) XCloseDisplay(m_display);
    }
    MapWatch(const MapWatch&) = delete;
    MapWatch& operator=(const MapWatch&) = delete;
    bool ok() const { return m_display != nullptr; }
    // The windows mapped so far (after a round trip to the server).
    int Count() {
        XSync(m_display, False);
        while (XPending(m_display)) {
            XEvent event;
            XNextEvent(m_display, &event);
            if (event.type == MapNotify) ++m_maps;
        }
        return m_maps;
    }
    // Waits until a window has been mapped; false after the watchdog.
    bool WaitForMap() {
        for (auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
             std::chrono::steady_clock::now() < deadline;) {
            if (Count() > 0) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }

private:
    Display* m_display;
    int m_maps = 0;
};

// The system bus's logind has seat0's active session of this user, locked or
// not. Locked, a start ends right after taking the single-instance lock:
// without a window, before the program log; unlocked, the wizard shows.
TEST(HVShareStartup, ALockedSeatSessionEndsTheStartWithoutAWindow) {
    HV_REQUIRE_NET_NAMESPACES();
    HV_REQUIRE_XVFB();
    HV_REQUIRE_DBUSMOCK();
    for (const bool locked : {true, false}) {
        SCOPED_TRACE(locked ? "locked" : "unlocked");
        hvtest::DbusMock logind;
        ASSERT_TRUE(logind.StartLogind(static_cast<uint32_t>(::geteuid()), "root", "c1")) << logind.error();
        if (locked)
            ASSERT_TRUE(logind.Call(hvtest::DbusMock::Bus::System, "org.freedesktop.login1",
                                    "/org/freedesktop/login1/session/c1", "org.freedesktop.login1.Session",
                                    "SetLockedHint", {hvtest::BusValue::Bool(true)}))
                << logind.error();
        hvtest::XvfbServer screen;
        ASSERT_TRUE(screen.Start()) << screen.error();
        MapWatch maps(screen.DisplayName());
        ASSERT_TRUE(maps.ok());
        App a;
        ASSERT_TRUE(a.app.SeedEulaAccepted());
        a.app.set_Display(screen.DisplayName());
        a.app.set_SystemBus(logind.Address(hvtest::DbusMock::Bus::System));
        ASSERT_TRUE(a.app.Start());
        if (locked) {
            EXPECT_EQ(a.app.Wait(kWatchdogMs), 0);
            EXPECT_EQ(maps.Count(), 0);
            EXPECT_FALSE(fs::exists(a.app.LogFile())) << a.app.Log();
        } else {
            EXPECT_EQ(a.app.Control("wait-page Introduction 120000"), "ok Introduction");
            EXPECT_TRUE(maps.WaitForMap());
            CloseAndConfirm(a.app);
        }
        // The state came from logind: the program asked it for the seat's session.
        const std::vector<hvtest::MockMethodCall> calls = logind.GetMethodCalls("logind", "", "GetSession");
        ASSERT_FALSE(calls.empty());
        EXPECT_EQ(calls.back().args.at(0).AsString(), "c1");
    }
}

// The sound client, the HTTP client, GIO, OpenSSL, the X extension and cursor
// libraries and Qt's network module are not loaded by a start that has not
// used them (they come in on first use).
TEST(HVShareStartup, AStartLoadsNeitherTheSoundNorTheHttpClient) {
    HV_REQUIRE_NET_NAMESPACES();
    App a;
    ASSERT_TRUE(a.app.SeedEulaAccepted());
    ASSERT_TRUE(a.app.Start());
    ASSERT_EQ(a.app.Control("wait-page Introduction 120000"), "ok Introduction");
    std::ifstream maps("/proc/" + std::to_string(a.app.Pid()) + "/maps");
    const std::string text((std::istreambuf_iterator<char>(maps)), std::istreambuf_iterator<char>());
    ASSERT_NE(text.find("libQt6Widgets"), std::string::npos) << "not HVShare's map";
    for (const char* library : {"libpulse", "libcurl", "libgio-2.0", "libssl", "libcrypto", "libXtst", "libXdamage",
                                "libXrandr", "libXfixes", "libXext", "libXcursor", "libQt6Network"})
        EXPECT_EQ(text.find(library), std::string::npos) << library;
    CloseAndConfirm(a.app);
}

}  // namespace
