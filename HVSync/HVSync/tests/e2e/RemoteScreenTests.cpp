// The remote screen between two hosts, driven only through the test control:
// A's Tools page opens the remote-screen frame; its view shows B's screen (a
// window of a known colour over all of B's X screen) while B shows "Now
// Connected"; the frame's "E&xit" brings both back to "Tools"; B killed
// afterwards, A reports the lost link once and restarts once.
#include <string>

#include <QColor>

#include <gtest/gtest.h>

#include "AppTestSupport.h"
#include "RemoteFrameTestSupport.h"
#include "TwoHostsTestSupport.h"
// Last: it brings Xlib, which defines names such as None and Bool.
#include "PersonTestSupport.h"

namespace {

using apptest::ColourCover;
using apptest::Count;
using apptest::kLostText;
using apptest::TwoHosts;
using hvtest::AppInstance;

TEST(HVShareRemoteScreenOnTwoHosts, FrameShowsTheOtherScreenExitGoesBackToToolsAndALostPeerRestartsOnce) {
    HV_REQUIRE_TWO_HOSTS();
    TwoHosts hosts;
    std::string error;
    ASSERT_TRUE(hosts.Prepare(error, false, false)) << error;
    // Both full editions wait on "Connect" for the cable, which is up: both reach "Tools".
    ASSERT_TRUE(hosts.a.Start());
    ASSERT_TRUE(hosts.b.Start());
    for (AppInstance* app : {&hosts.a, &hosts.b})
        ASSERT_EQ(app->Control("wait-page Tools 120000"), "ok Tools") << app->HostName() << "\n" << app->Log();

    // B's screen all magenta.
    const QColor colour(0xff, 0x00, 0xff);
    ColourCover cover;
    ASSERT_TRUE(cover.Show(hosts.xb.DisplayName(), 0xff00ffUL));

    // The frame is modeless: shown once the test control finds it.
    const std::string frame = apptest::OpenRemoteFrame(hosts.a);
    ASSERT_EQ(frame.rfind("ok visible=1", 0), 0u) << frame;
    ASSERT_EQ(hosts.b.Control("wait-page Now Connected 120000"), "ok Now Connected");
    QColor seen;
    EXPECT_TRUE(apptest::FrameShows(hosts.a, "CRemoteFrameWnd", colour, seen)) << "the frame shows " << seen.name().toStdString() << "\nA:\n"
                       << apptest::Tail(hosts.a.Log()) << "\nB:\n" << apptest::Tail(hosts.b.Log());
    EXPECT_EQ(hosts.b.Control("page"), "ok Now Connected");

    // "E&xit": the frame goes, both are on "Tools" again.
    ASSERT_EQ(hosts.a.Control("click CRemoteFrameWnd/32774"), "ok");
    for (AppInstance* app : {&hosts.a, &hosts.b})
        EXPECT_EQ(app->Control("wait-page Tools 120000"), "ok Tools") << app->HostName();
    EXPECT_EQ(hosts.a.Control("state CRemoteFrameWnd"), "err no CRemoteFrameWnd");

    // B dies: A says so once and starts its waiting copy once.
    hosts.b.Kill();
    ASSERT_TRUE(hosts.a.WaitForLog(kLostText, 120000));
    ASSERT_EQ(hosts.a.Control("wait-modal CMessageBox 120000"), "ok CMessageBox");
    EXPECT_NE(hosts.a.Control("modal").find("The connection between the other computer was lost."), std::string::npos);
    EXPECT_EQ(hosts.a.Control("answer 1"), "ok");
    EXPECT_EQ(hosts.a.Wait(120000), 0);
    ASSERT_TRUE(hosts.a.WaitForLog("Log Started at:", 120000, 2));
    // The restarted copy has taken over the control socket.
    ASSERT_TRUE(hosts.a.WaitForControl(120000));
    EXPECT_EQ(hosts.a.Control("page").rfind("ok ", 0), 0u);
    const std::string log = hosts.a.Log();
    EXPECT_EQ(Count(log, kLostText), 1);
    EXPECT_EQ(Count(log, "Log Started at:"), 2);
}

}  // namespace
