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
//   this one, lies inside the work area too; in full screen that screen
//   fills this one to its edges (no scroll bars, no frame), and Esc brings
//   the window back to its place.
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
// A drag at a person's pace: each step once the window manager has handled
// the one before.
bool DragBy(Seat& seat, const std::string& display, int x, int y, int dx, int dy) {
    bool ok = seat.input.MoveMouse(x, y) && seat.input.Flush() && seat.input.Button(Os::MouseButton::Left, true) &&
              seat.input.Flush() && apptest::WindowManagerCaughtUp(display);
    for (int step = 1; ok && step <= 24; ++step)
        ok = seat.input.MoveMouse(x + dx * step / 24, y + dy * step / 24) && seat.input.Flush() &&
             apptest::WindowManagerCaughtUp(display);
    return ok && seat.input.Button(Os::MouseButton::Left, false) && seat.input.Flush() &&
           apptest::WindowManagerCaughtUp(display);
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
    EXPECT_TRUE(work.Contains(frame)) << "the explorer's frame " << Text(frame) << " in " << Text(work) << "\n"
                                      << Tail(hosts.a.Log());

    // Made smaller by the frame's bottom right corner, then moved by the
    // title bar, away from the screen's edges.
    const Rect client = a.screen.Geometry(explorer);
    const std::string display = hosts.xa.DisplayName();
    ASSERT_TRUE(DragBy(a, display, frame.x + frame.w - 3, frame.y + frame.h - 3, -260, -180));
    Rect resized;
    ASSERT_TRUE(Eventually([&] {
        resized = a.screen.Geometry(explorer);
        return resized.w < client.w - 200 && resized.h < client.h - 120;
    })) << Text(resized) << " from " << Text(client);
    frame = a.screen.Geometry(a.screen.FrameOf(explorer));
    const int titleY = frame.y + (resized.y - frame.y) / 2;
    ASSERT_TRUE(DragBy(a, display, frame.x + frame.w / 2, titleY, 120, 90));
    Rect moved;
    ASSERT_TRUE(Eventually([&] {
        moved = a.screen.Geometry(explorer);
        return moved.w == resized.w && moved.h == resized.h && moved.x > resized.x + 60 && moved.y > resized.y + 45;
    })) << Text(moved) << " after " << Text(resized);
    // The application has heard of the place too.
    ASSERT_TRUE(Eventually([&] { return ClientAt(a, kFrame) == explorer; }));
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
    // B's screen all magenta.
    apptest::ColourCover cover;
    ASSERT_TRUE(cover.Show(hosts.xb.DisplayName(), 0xff00ffUL));
    ASSERT_TRUE(a.Click("Tools", "1011"));
    ASSERT_EQ(hosts.b.Control("wait-page Now Connected 120000"), "ok Now Connected");
    Window remote = 0;
    ASSERT_TRUE(Eventually([&] { return (remote = ClientAt(a, "CRemoteFrameWnd")) != 0; }));
    Rect remoteFrame, view;
    EXPECT_TRUE(Eventually([&] {
        const Window outer = a.screen.FrameOf(remote);
        remoteFrame = a.screen.Geometry(outer);
        // The X server's window as the application has it: the view at its
        // right and bottom edges.
        const Rect inner = a.screen.Geometry(remote);
        return outer != remote && ParseRect(hosts.a.Control("rect CRemoteFrameWnd/59648"), view) &&
               std::abs(double(view.w) / view.h - 1280.0 / 800.0) < 0.03 && inner.Contains(view) &&
               inner.x + inner.w - (view.x + view.w) <= 4 && inner.y + inner.h - (view.y + view.h) <= 4 &&
               work.Contains(remoteFrame);
    })) << "the remote-screen window's frame " << Text(remoteFrame) << " in " << Text(work) << ", its view "
        << Text(view);
    std::cout << "A's screen with the remote screen: "
              << SaveScreen(hosts.xa.DisplayName(), HV_BUILD_DIR "/person-window-place-remote-a.png") << std::endl;

    // View > Full Screen: B's screen on all of A's, to every edge.
    ASSERT_TRUE(a.ClickWhere("item-rect CRemoteFrameWnd/1933 &View", 1, nullptr));
    ASSERT_TRUE(a.ClickWhere("item-rect QMenu &Full Screen", 1, nullptr));
    const QColor magenta(0xff, 0x00, 0xff);
    auto edgesShowB = [&](const QImage& shot) {
        if (shot.width() != 1280 || shot.height() != 800) return false;
        for (int x = 0; x < shot.width(); x += 7)
            for (int y : {0, shot.height() - 1, shot.height() - 5})
                if (!apptest::Near(shot.pixelColor(x, y), magenta)) return false;
        for (int y = 0; y < shot.height(); y += 7)
            for (int x : {0, shot.width() - 1, shot.width() - 5})
                if (!apptest::Near(shot.pixelColor(x, y), magenta)) return false;
        return true;
    };
    QImage shot;
    EXPECT_TRUE(Eventually([&] { return edgesShowB(shot = a.screen.Grab()); }))
        << "A's screen: " << SaveScreen(hosts.xa.DisplayName(), HV_BUILD_DIR "/person-full-screen-a.png");
    std::cout << "A's screen in full screen: "
              << SaveScreen(hosts.xa.DisplayName(), HV_BUILD_DIR "/person-full-screen-a.png") << std::endl;
    ASSERT_TRUE(a.Press(XK_Escape));
    Rect back;
    EXPECT_TRUE(Eventually([&] {
        back = a.screen.Geometry(a.screen.FrameOf(remote));
        return back == remoteFrame;
    })) << Text(back) << " after full screen, " << Text(remoteFrame) << " before";
}

}  // namespace
