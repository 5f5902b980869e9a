// The toasts of two HVShare where logind knows no console session (a nested
// or remote X session, a container): each runs in its own graphical session,
// its X server and a session bus with a notification server, and the
// notifier the build put beside HVShare shows the file session's toasts there
// when "Explore Files" is clicked with the real pointer on A.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "AppTestSupport.h"
#include "DbusMock.h"
#include "TwoHostsTestSupport.h"
// Last: it brings Xlib, which defines names such as None and Bool.
#include "PersonTestSupport.h"

namespace {

namespace fs = std::filesystem;
using apptest::Eventually;
using apptest::Has;
using apptest::Seat;
using apptest::Tail;
using apptest::TwoHosts;

// "title: body" of every toast the notification server was given.
std::vector<std::string> ToastsOf(hvtest::DbusMock& mock) {
    std::vector<std::string> toasts;
    for (const hvtest::MockMethodCall& call : mock.GetMethodCalls("notification_daemon", "", "Notify"))
        if (call.args.size() >= 5) toasts.push_back(call.args[3].AsString() + ": " + call.args[4].AsString());
    return toasts;
}

TEST(HVShareToasts, WithoutLogindTheFileSessionsToastsShowInEachHostsOwnSession) {
    HV_REQUIRE_TWO_HOSTS();
    HV_REQUIRE_DBUSMOCK();
    // logind's own files would name a console session, whatever the system bus says.
    if (fs::exists("/run/systemd/seats/seat0")) GTEST_SKIP() << "logind has a seat0 here";
    // Each host's session bus (one for both: a unix socket reaches into
    // either namespace) has a notification server; neither host has logind,
    // as their system bus leads nowhere.
    hvtest::DbusMock mock;
    ASSERT_TRUE(mock.StartNotificationDaemon({"actions", "body"})) << mock.error();
    const std::string sessionBus = mock.Address(hvtest::DbusMock::Bus::Session);
    ASSERT_EQ(sessionBus.rfind("unix:path=", 0), 0u) << sessionBus;
    TwoHosts hosts;
    std::string error;
    ASSERT_TRUE(hosts.Prepare(error, false, false)) << error;
    for (hvtest::AppInstance* app : {&hosts.a, &hosts.b}) app->SetEnvironment("DBUS_SESSION_BUS_ADDRESS", sessionBus);
    ASSERT_TRUE(hosts.a.Start() && hosts.b.Start());
    for (hvtest::AppInstance* app : {&hosts.a, &hosts.b})
        ASSERT_EQ(app->Control("wait-page Tools 120000"), "ok Tools") << app->HostName() << "\n" << Tail(app->Log());
    Seat a(hosts.a, hosts.xa.DisplayName());
    ASSERT_TRUE(a.ok()) << "no X connection or no XTEST";

    // "Explore Files", clicked: A's file session has started, and B's files
    // are visible to A.
    ASSERT_TRUE(a.Click("Tools", "1005"));
    ASSERT_EQ(hosts.b.Control("wait-page Now Connected 120000"), "ok Now Connected");
    const std::string started = "File Sharing Started: A file session has started";
    const std::string visible =
        "Files Visible to Other PC: A file session is open on the other PC, this PC files are visible and available "
        "to transfer on the other PC";
    std::vector<std::string> toasts;
    EXPECT_TRUE(Eventually([&] {
        toasts = ToastsOf(mock);
        return Has(toasts, started) && Has(toasts, visible);
    })) << toasts.size() << " toasts\nA:\n"
        << Tail(hosts.a.Log()) << "\nB:\n"
        << Tail(hosts.b.Log());
    for (hvtest::AppInstance* app : {&hosts.a, &hosts.b})
        EXPECT_EQ(app->Log().find("No toast shown"), std::string::npos) << app->HostName();
}

}  // namespace
