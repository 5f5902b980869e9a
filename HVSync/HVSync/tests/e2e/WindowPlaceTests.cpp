// Where HVShare's windows open on a desktop with a plain window manager
// (Openbox) and panels at the top and the bottom of a 1280 x 800 screen, as a
// person moves them: every action is the real pointer on A's X server
// (XTest) acting on the window manager's frames; the places are read from
// the X server, the test control only says which window is which.
// - The main dialog and the explorer open wholly inside the work area (the
//   screen less the panels), title bars included.
// - The explorer resized by its frame's corner and moved by its title bar,
//   closed and opened again, opens where it was left, at the size it had.
// - The remote-screen window, showing the other screen of the same size as
//   this one, lies inside the work area too.
#include <cmath>
#include <iostream>
#include <string>

#include <gtest/gtest.h>

#include "AppTestSupport.h"
#include "TwoHostsTestSupport.h"
// Last: they bring Xlib, which defines names such as None and Bool.
#include "PersonTestSupport.h"
#include "WindowManagerSupport.h"

namespace {

using apptest::Eventually;
using apptest::ParseRect;
using apptest::Rect;
using apptest::SaveScreen;
using apptest::Seat;
using apptest::Tail;
using apptest::TwoHosts;
using apptest::explorer::kFrame;
using hvtest::AppInstance;

std::string Text(const Rect& r) {
    return std::to_string(r.x) + "," + std::to_string(r.y) + " " + std::to_string(r.w) + "x" + std::to_string(r.h);
}

// The client window of A's process at the place the test control gives for
// `top` (0 until there is one).
Window ClientAt(Seat& seat, const std::string& top) {
    Rect place;
    if (!ParseRect(seat.app.Control("rect " + top), place)) return 0;
    for (Window window : seat.screen.WindowsOf(seat.app.Pid()))
        if (seat.screen.Geometry(window) == place) return window;
    return 0;
}

// A press at (x, y), a move to (x + dx, y + dy) in steps, the release: what
// a person's drag of a window manager's frame sends the X server.
bool DragBy(Seat& seat, int x, int y, int dx, int dy) {
    bool ok = seat.input.MoveMouse(x, y) && seat.input.Flush() && seat.input.Button(Os::MouseButton::Left, true) &&
              seat.input.Flush();
    for (int step = 1; ok && step <= 24; ++step)
        ok = seat.input.MoveMouse(x + dx * step / 24, y + dy * step / 24) && seat.input.Flush();
    return ok && seat.input.Button(Os::MouseButton::Left, false) && seat.input.Flush();
}

TEST(HVShareWindowPlaces, TheExplorerOpensInsideTheWorkAreaAndWhereItWasLeft) {
    HV_REQUIRE_TWO_HOSTS();
    HV_REQUIRE_OPENBOX();
    TwoHosts hosts;
    hosts.screens.width = 1280;
    hosts.screens.height = 800;
    std::string error;
    ASSERT_TRUE(hosts.Prepare(error, false, false)) << error;
    apptest::Openbox wm;
    ASSERT_TRUE(wm.Start(hosts.xa.DisplayName(), error)) << error;
    apptest::Panels panels;
    constexpr int kTop = 28, kBottom = 40;
    ASSERT_TRUE(panels.Show(hosts.xa.DisplayName(), kTop, kBottom, error)) << error;
    const Rect work{0, kTop, 1280, 800 - kTop - kBottom};

    ASSERT_TRUE(hosts.a.Start() && hosts.b.Start());
    for (AppInstance* app : {&hosts.a, &hosts.b})
        ASSERT_EQ(app->Control("wait-page Tools 120000"), "ok Tools") << app->HostName() << "\n" << Tail(app->Log());
    Seat a(hosts.a, hosts.xa.DisplayName());
    ASSERT_TRUE(a.ok()) << "no X connection or no XTEST";

    // The main dialog, framed by the window manager, inside the work area.
    Window main = 0;
    ASSERT_TRUE(Eventually([&] { return (main = ClientAt(a, "COrvelleDlg")) != 0; }));
    Rect mainFrame;
    EXPECT_TRUE(Eventually([&] {
        mainFrame = a.screen.Geometry(a.screen.FrameOf(main));
        return mainFrame.h > a.screen.Geometry(main).h;  // framed: the title bar is there
    })) << Text(mainFrame);
    EXPECT_TRUE(work.Contains(mainFrame)) << "the main dialog's frame " << Text(mainFrame) << " in " << Text(work);

    // "Explore Files", clicked: the explorer, framed, inside the work area.
    auto openExplorer = [&](Window& client, Rect& frame) {
        ASSERT_TRUE(a.Click("Tools", "1005"));
        ASSERT_TRUE(Eventually([&] { return hosts.a.Control(std::string("state ") + kFrame).rfind("ok visible=1", 0) == 0; }))
            << Tail(hosts.a.Log());
        ASSERT_TRUE(Eventually([&] { return (client = ClientAt(a, kFrame)) != 0; }));
        // Placed once the window manager has framed it and the test control
        // tells the same place as the X server.
        ASSERT_TRUE(Eventually([&] {
            const Window outer = a.screen.FrameOf(client);
            frame = a.screen.Geometry(outer);
            return outer != client && frame.h > a.screen.Geometry(client).h && ClientAt(a, kFrame) == client;
        })) << Text(frame);
    };
    Window explorer = 0;
    Rect frame;
    ASSERT_NO_FATAL_FAILURE(openExplorer(explorer, frame));
    std::cout << "A's screen with the explorer: "
              << SaveScreen(hosts.xa.DisplayName(), HV_BUILD_DIR "/person-window-place-explorer-a.png") << std::endl;
    EXPECT_TRUE(work.Contains(frame)) << "the explorer's frame " << Text(frame) << " in " << Text(work);

    // Made smaller by the frame's bottom right corner, then moved by the
    // title bar, away from the screen's edges.
    const Rect client = a.screen.Geometry(explorer);
    ASSERT_TRUE(DragBy(a, frame.x + frame.w - 3, frame.y + frame.h - 3, -260, -180));
    Rect resized;
    ASSERT_TRUE(Eventually([&] {
        resized = a.screen.Geometry(explorer);
        return resized.w < client.w - 200 && resized.h < client.h - 120;
    })) << Text(resized);
    frame = a.screen.Geometry(a.screen.FrameOf(explorer));
    const int titleY = frame.y + (resized.y - frame.y) / 2;
    ASSERT_TRUE(DragBy(a, frame.x + frame.w / 2, titleY, 120, 90));
    Rect moved;
    ASSERT_TRUE(Eventually([&] {
        moved = a.screen.Geometry(explorer);
        return moved.w == resized.w && moved.h == resized.h && moved.x > resized.x + 60 && moved.y > resized.y + 45 &&
               ClientAt(a, kFrame) == explorer;
    })) << Text(moved);
    const Rect left = a.screen.Geometry(a.screen.FrameOf(explorer));
    EXPECT_TRUE(work.Contains(left)) << Text(left);

    // Closed with the frame's close box (what the window manager sends), and
    // opened again: where it was left, at the size it had.
    a.screen.Close(explorer);
    ASSERT_TRUE(Eventually([&] { return hosts.a.Control(std::string("state ") + kFrame).rfind("err", 0) == 0; }));
    ASSERT_EQ(hosts.b.Control("wait-page Tools 120000"), "ok Tools");
    Window again = 0;
    Rect reopened;
    ASSERT_NO_FATAL_FAILURE(openExplorer(again, reopened));
    std::cout << "A's screen with the explorer opened again: "
              << SaveScreen(hosts.xa.DisplayName(), HV_BUILD_DIR "/person-window-place-reopened-a.png") << std::endl;
    EXPECT_EQ(Text(a.screen.Geometry(again)), Text(moved));
    EXPECT_EQ(Text(reopened), Text(left));
    a.screen.Close(again);
    ASSERT_TRUE(Eventually([&] { return hosts.a.Control(std::string("state ") + kFrame).rfind("err", 0) == 0; }));
    ASSERT_EQ(hosts.b.Control("wait-page Tools 120000"), "ok Tools");

    // "Remote Desktop", clicked: framed inside the work area once it shows
    // the other screen (fitted to it, in the other screen's proportions).
    ASSERT_TRUE(a.Click("Tools", "1011"));
    ASSERT_EQ(hosts.b.Control("wait-page Now Connected 120000"), "ok Now Connected");
    Window remote = 0;
    ASSERT_TRUE(Eventually([&] { return (remote = ClientAt(a, "CRemoteFrameWnd")) != 0; }));
    Rect remoteFrame, view;
    EXPECT_TRUE(Eventually([&] {
        const Window outer = a.screen.FrameOf(remote);
        remoteFrame = a.screen.Geometry(outer);
        return outer != remote && ParseRect(hosts.a.Control("rect CRemoteFrameWnd/59648"), view) &&
               std::abs(double(view.w) / view.h - 1280.0 / 800.0) < 0.03 && work.Contains(remoteFrame);
    })) << "the remote-screen window's frame " << Text(remoteFrame) << " in " << Text(work) << ", its view "
        << Text(view);
    std::cout << "A's screen with the remote screen: "
              << SaveScreen(hosts.xa.DisplayName(), HV_BUILD_DIR "/person-window-place-remote-a.png") << std::endl;
}

}  // namespace
