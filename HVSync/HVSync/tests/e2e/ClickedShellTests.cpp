// Two HVShare on two hosts, each on its own X server, used as a person would:
// the buttons are clicked with the pointer (XTest through Os::InputInjector)
// at the places the test control gives for them, the main window is closed
// as a window manager closes it (WM_DELETE_WINDOW), and the window titles are
// read from the X server. A agrees to the licence and goes on from the
// welcome page; B, started by the cable detection, finds it; both reach
// "Tools". Closing A asks first: No keeps it, Yes ends it and the remote
// cancel ends B. Both logs end, no process is left in either namespace.
#include <sys/types.h>

#include <algorithm>
#include <chrono>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "AppTestSupport.h"
#include "TwoHostsTestSupport.h"
// Last: it brings Xlib, which defines names such as None and Bool.
#include "PersonTestSupport.h"

namespace {

using apptest::Clock;
using apptest::Seat;
using apptest::TwoHosts;
using hvtest::AppInstance;

constexpr const char* kConfirmClose =
    "Are you sure you want to close Halvern\u2122 Share?\\n\\nAll Halvern\u2122 Share applications that are currently "
    "open will close.";
constexpr const char* kTitle = "Halvern\u2122 Share";

// The last line of a log.
std::string LastLine(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text.substr(text.rfind('\n') + 1);
}

TEST(HVShareClickedOnTwoHosts, AgreementAndWelcomeClickedBothReachToolsAndClosingAsksFirst) {
    HV_REQUIRE_TWO_HOSTS();
    TwoHosts hosts;
    hosts.screens.width = 1024;
    hosts.screens.height = 768;
    std::string error;
    ASSERT_TRUE(hosts.Prepare(error, false, false)) << error;
    // A is a first run: the licence not yet accepted, the welcome page shown.
    ASSERT_TRUE(hosts.a.SeedMachineDword(u"Software\\Halvern Share", u"EulaAccepted", 0));
    ASSERT_TRUE(hosts.a.SeedUserDword(u"Software\\Halvern Share\\General Settings", u"ShowIntroPage", 1));
    Seat a(hosts.a, hosts.xa.DisplayName());
    Seat b(hosts.b, hosts.xb.DisplayName());
    ASSERT_TRUE(a.ok() && b.ok()) << "no X connection or no XTEST";

    // A: "I Agree", then "Next >" on the welcome page.
    ASSERT_TRUE(hosts.a.Start());
    ASSERT_EQ(hosts.a.Control("wait-modal CEulaDialog 120000"), "ok CEulaDialog");
    ASSERT_TRUE(a.Click("CEulaDialog", "1113"));
    ASSERT_EQ(hosts.a.Control("wait-page Introduction 120000"), "ok Introduction") << hosts.a.Control("modal");
    EXPECT_EQ(hosts.a.MachineDword(u"Software\\Halvern Share", u"EulaAccepted"), std::optional<uint32_t>(1));
    ASSERT_TRUE(a.Click("COrvelleDlg", "1002"));
    ASSERT_EQ(hosts.a.Control("wait-page Connect 120000"), "ok Connect");

    // B, as the cable detection starts it: both check the link and reach "Tools".
    ASSERT_TRUE(hosts.b.Start({"/cabledetect"}));
    for (AppInstance* app : {&hosts.a, &hosts.b}) {
        const std::string page = app->Control("wait-page Tools 120000");
        ASSERT_EQ(page, "ok Tools") << app->HostName() << " (" << app->Control("modal") << ")\n"
                                    << apptest::Tail(app->Log());
    }
    EXPECT_EQ(hosts.b.Log().find("Entering Page: Introduction"), std::string::npos);

    // Each main window, as its X server has it: one top-level window of the process, with the title.
    for (Seat* seat : {&a, &b}) {
        SCOPED_TRACE(seat->app.HostName());
        const Window window = seat->MainWindow();
        ASSERT_NE(window, 0u);
        EXPECT_EQ(seat->screen.NetTitle(window), kTitle);
        EXPECT_EQ(seat->screen.IcccmTitle(window), kTitle);
        // The application icon, in each size it is drawn in.
        const std::vector<std::pair<long, long>> sizes = {{16, 16}, {24, 24}, {32, 32}, {48, 48}, {64, 64}, {128, 128}};
        std::vector<std::pair<long, long>> icon = seat->screen.IconSizes(window);
        std::sort(icon.begin(), icon.end());
        EXPECT_EQ(icon, sizes);
    }

    // Closing A asks first; No keeps it.
    const Window aWindow = a.MainWindow();
    a.screen.Close(aWindow);
    ASSERT_EQ(hosts.a.Control("wait-modal CMessageBox 120000"), "ok CMessageBox");
    EXPECT_EQ(hosts.a.Control("modal"), std::string("ok CMessageBox\t") + kTitle + "\t" + kConfirmClose);
    ASSERT_TRUE(a.Click("CMessageBox", "7"));
    // The box has gone: the main window's own loop is the active modal one again.
    ASSERT_EQ(hosts.a.Control("wait-modal COrvelleDlg 120000"), "ok COrvelleDlg");
    EXPECT_EQ(hosts.a.Control("page"), "ok Tools");
    EXPECT_EQ(hosts.a.Wait(0), -2);
    EXPECT_EQ(hosts.b.Control("page"), "ok Tools");
    // Yes ends it.
    a.screen.Close(aWindow);
    ASSERT_EQ(hosts.a.Control("wait-modal CMessageBox 120000"), "ok CMessageBox");
    ASSERT_TRUE(a.Click("CMessageBox", "6"));
    EXPECT_EQ(hosts.a.Wait(120000), 0);

    // B ends by the remote cancel. Should it notice the lost link first, it
    // says so (102, answered with its button) and starts its waiting copy,
    // which is closed in turn.
    bool reportedLoss = false;
    for (auto deadline = Clock::now() + std::chrono::seconds(120); hosts.b.Wait(0) == -2 && Clock::now() < deadline;) {
        if (!reportedLoss && hosts.b.Log().find(apptest::kLostText) != std::string::npos &&
            hosts.b.Control("modal").rfind("ok CMessageBox", 0) == 0) {
            ASSERT_TRUE(b.Click("CMessageBox", "1"));
            reportedLoss = true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_EQ(hosts.b.Wait(120000), 0);
    if (reportedLoss) {
        ASSERT_TRUE(hosts.b.WaitForLog("Log Started at:", 120000, 2));
        ASSERT_EQ(hosts.b.Control("wait-page Connect 120000"), "ok Connect");
        ASSERT_EQ(hosts.b.Control("close"), "ok");
        ASSERT_EQ(hosts.b.Control("wait-modal CMessageBox 120000"), "ok CMessageBox");
        ASSERT_EQ(hosts.b.Control("answer 6"), "ok");
    }

    // Nothing is left running in either namespace (a restarted copy is no child of the test).
    for (hvtest::NetNamespace* ns : {&hosts.link.a(), &hosts.link.b()}) {
        std::string left = TwoHosts::PidsIn(*ns);
        for (auto deadline = Clock::now() + std::chrono::seconds(120); !left.empty() && Clock::now() < deadline;) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            left = TwoHosts::PidsIn(*ns);
        }
        EXPECT_EQ(left, "") << ns->name();
    }
    for (AppInstance* app : {&hosts.a, &hosts.b}) {
        SCOPED_TRACE(app->HostName());
        const std::string log = app->Log();
        EXPECT_NE(LastLine(log).find("Log Finished at:"), std::string::npos) << apptest::Tail(log);
        EXPECT_EQ(apptest::Count(log, "Log Started at:"), app == &hosts.b && reportedLoss ? 2 : 1);
    }
}

}  // namespace
