// The test server helper itself.
#include "XvfbServer.h"

#include <filesystem>
#include <signal.h>

#include <gtest/gtest.h>

#include <X11/Xlib.h>

namespace {

TEST(XvfbServer, StartsServersSideBySideAndStopsThem) {
    HV_REQUIRE_XVFB();
    hvtest::XvfbServer a, b;
    ASSERT_TRUE(a.Start()) << a.error();
    hvtest::XvfbServer::Options options;
    options.width = 320;
    options.height = 200;
    ASSERT_TRUE(b.Start(options)) << b.error();
    EXPECT_NE(a.DisplayNumber(), b.DisplayNumber());
    EXPECT_EQ(b.DisplayName(), ":" + std::to_string(b.DisplayNumber()));

    Display* dpy = XOpenDisplay(b.DisplayName().c_str());
    ASSERT_TRUE(dpy);
    EXPECT_EQ(DisplayWidth(dpy, DefaultScreen(dpy)), 320);
    EXPECT_EQ(DisplayHeight(dpy, DefaultScreen(dpy)), 200);
    EXPECT_EQ(DefaultDepth(dpy, DefaultScreen(dpy)), 24);
    XCloseDisplay(dpy);

    // Pid and number are saved now because Stop clears the display name, and the checks below
    // still need both to look for leftovers.
    const pid_t pid = a.Pid();
    const int number = a.DisplayNumber();
    a.Stop();
    EXPECT_FALSE(a.IsRunning());
    EXPECT_TRUE(a.DisplayName().empty());
    // Signal 0 sends nothing and only asks whether the pid exists. An exited child that nobody has
    // waited for still counts as existing, so this also proves that Stop collected it.
    EXPECT_NE(::kill(pid, 0), 0);  // reaped: no such process
    EXPECT_FALSE(std::filesystem::exists("/tmp/.X" + std::to_string(number) + "-lock"));
    EXPECT_EQ(XOpenDisplay((":" + std::to_string(number)).c_str()), nullptr);
    a.Stop();  // twice is fine
    // Stopping one server, even twice, must leave the other one alone.
    EXPECT_TRUE(b.IsRunning());
}

TEST(XvfbServer, ReportsAServerThatCannotStart) {
    HV_REQUIRE_XVFB();
    hvtest::XvfbServer server;
    hvtest::XvfbServer::Options options;
    options.extraArgs = {"-no-such-option"};
    EXPECT_FALSE(server.Start(options));
    EXPECT_FALSE(server.IsRunning());
    // The bad option makes the server process exit during startup, and Start has to notice that
    // and name it as the reason.
    EXPECT_NE(server.error().find("Xvfb exited"), std::string::npos) << server.error();
}

}  // namespace
