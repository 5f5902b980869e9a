// HVShare on a Wayland desktop (a private headless GNOME compositor with its
// own bus and PipeWire), driven through its test control: its window runs
// on Qt's Wayland platform under the application's identity, a second start
// hands its activation token to the running copy, and, between two hosts,
// the other computer's remote-screen frame shows the Wayland screen and its
// keys reach the window there.
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include <QColor>

#include <gtest/gtest.h>

#include "AppInstance.h"
#include "AppTestSupport.h"
#include "NetNamespace.h"
#include "RemoteFrameTestSupport.h"
#include "TwoHostsTestSupport.h"
#include "WaylandSession.h"
#include "WaylandTestWindow.h"

namespace {

using apptest::Clock;
using apptest::Count;
using apptest::ReadFile;
using apptest::Tail;
using hvtest::AppInstance;

constexpr int kWatchdogMs = 120000;

// What the starts of `app` wrote (with WAYLAND_DEBUG, the protocol's requests).
std::string OutputOf(const AppInstance& app) { return ReadFile(app.Folder() / "output.txt"); }

// Waits (bounded) until the output holds `text`.
bool WaitForOutput(const AppInstance& app, const std::string& text) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(kWatchdogMs);
    while (OutputOf(app).find(text) == std::string::npos) {
        if (Clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

TEST(HVShareOnWayland, TheWindowCarriesTheIdentityAndASecondStartHandsOverItsActivationToken) {
    HV_REQUIRE_NET_NAMESPACES();
    HV_REQUIRE_WAYLAND();
    hvtest::WaylandSession session;
    ASSERT_TRUE(session.Start()) << session.error();
    hvtest::NetNamespace ns{"hvshare"};
    AppInstance app{HV_HVSHARE_PATH};
    app.set_Namespace(ns.name());
    app.set_Wayland(session.Environment());
    // The client's side of the protocol on its standard error.
    app.SetEnvironment("WAYLAND_DEBUG", "client");
    ASSERT_TRUE(app.SeedEulaAccepted());
    ASSERT_TRUE(app.Start());
    ASSERT_EQ(app.Control("wait-page Introduction 120000"), "ok Introduction") << Tail(OutputOf(app));
    const std::string output = OutputOf(app);
    EXPECT_NE(output.find("set_app_id(\"Corvane.HalvernShare\")"), std::string::npos) << Tail(output);
    EXPECT_EQ(output.find("xcb"), std::string::npos) << Tail(output);
    // A window's place on the screen is the compositor's alone.
    EXPECT_EQ(app.Control("rect COrvelleDlg"), "err no screen positions on Wayland");

    // The second start's token (a launcher's or a notification's) is the one
    // the running copy activates its window with.
    const pid_t second = app.StartAnother({}, {"XDG_ACTIVATION_TOKEN=hv-e2e-token-1"});
    ASSERT_GT(second, 0);
    EXPECT_EQ(app.Wait(kWatchdogMs, second), 0) << Tail(OutputOf(app));
    EXPECT_TRUE(WaitForOutput(app, ".activate(\"hv-e2e-token-1\", wl_surface@")) << Tail(OutputOf(app));
    // Once only: a later start without a token hands over none.
    const pid_t third = app.StartAnother();
    ASSERT_GT(third, 0);
    EXPECT_EQ(app.Wait(kWatchdogMs, third), 0) << Tail(OutputOf(app));
    EXPECT_EQ(Count(OutputOf(app), ".activate(\"hv-e2e-token-1\""), 1);
    EXPECT_EQ(Count(app.Log(), "Log Started at:"), 1);
    EXPECT_EQ(app.Control("page"), "ok Introduction");
}

TEST(HVShareOnWaylandAndX11, TheFrameShowsTheWaylandScreenAndItsKeysReachTheWindowThere) {
    HV_REQUIRE_TWO_HOSTS();
    HV_REQUIRE_WAYLAND();
    hvtest::WaylandSession session;
    ASSERT_TRUE(session.Start()) << session.error();
    apptest::TwoHosts hosts;
    std::string error;
    ASSERT_TRUE(hosts.Prepare(error, false, false)) << error;
    // B's desktop is the Wayland one (its X server stays unused).
    hosts.b.set_Wayland(session.Environment());
    ASSERT_TRUE(hosts.a.Start());
    ASSERT_TRUE(hosts.b.Start());
    for (AppInstance* app : {&hosts.a, &hosts.b})
        ASSERT_EQ(app->Control("wait-page Tools 120000"), "ok Tools") << app->HostName() << "\n" << app->Log();

    // B's screen all magenta: the tests' window, full screen over B's own.
    hvtest::WaylandTestWindow window(session);
    ASSERT_TRUE(window.Start()) << window.error();
    ASSERT_TRUE(window.Fill(0xff00ff)) << window.Transcript();
    const QColor colour(0xff, 0x00, 0xff);

    const std::string frame = apptest::OpenRemoteFrame(hosts.a);
    ASSERT_EQ(frame.rfind("ok visible=1", 0), 0u) << frame;
    ASSERT_EQ(hosts.b.Control("wait-page Now Connected 120000"), "ok Now Connected");
    QColor seen;
    ASSERT_TRUE(apptest::FrameShows(hosts.a, "CRemoteFrameWnd/59648", colour, seen)) << "the frame shows " << seen.name().toStdString() << "\nA:\n"
                       << Tail(hosts.a.Log()) << "\nB:\n" << Tail(hosts.b.Log()) << "\n" << session.Log();
    // B shared its Wayland desktop, not an X display.
    EXPECT_NE(hosts.b.Log().find("Wayland desktop: a session of "), std::string::npos) << Tail(hosts.b.Log());

    // Keys typed into A's frame arrive at B's window. A headless compositor
    // has no keyboard of its own: its seat gets one with the session's first
    // key, which no client hears (its release arrives), so keys are typed
    // until one does.
    std::string line;
    bool typed = false;
    for (int i = 0; i < 60 && !typed; ++i) {
        ASSERT_EQ(hosts.a.Control("key CRemoteFrameWnd/59648 K"), "ok");
        typed = window.WaitFor("key-press " + hvtest::WaylandTestWindow::Hex("k"), line, std::chrono::seconds(2));
    }
    ASSERT_TRUE(typed) << window.Transcript() << "\nB:\n" << Tail(hosts.b.Log());
    ASSERT_TRUE(window.Fill(0xff00ff));  // a round trip: the keys so far are all in
    window.TakeAll("key-");
    ASSERT_EQ(hosts.a.Control("key CRemoteFrameWnd/59648 W"), "ok");
    ASSERT_EQ(hosts.a.Control("key CRemoteFrameWnd/59648 L"), "ok");
    EXPECT_TRUE(window.WaitFor("key-press " + hvtest::WaylandTestWindow::Hex("w"), line)) << window.Transcript();
    EXPECT_TRUE(window.WaitFor("key-press " + hvtest::WaylandTestWindow::Hex("l"), line)) << window.Transcript();

    ASSERT_EQ(hosts.a.Control("click CRemoteFrameWnd/32774"), "ok");
    for (AppInstance* app : {&hosts.a, &hosts.b})
        EXPECT_EQ(app->Control("wait-page Tools 120000"), "ok Tools") << app->HostName();
}

}  // namespace
