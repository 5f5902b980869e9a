// Two HVShare over the cable: each in one of two namespaces joined by a veth
// pair named like the cable adapter. Both wizards run the connection check
// and reach "Tools"; a peer that dies afterwards is reported once (102) and
// the survivor restarts itself with "/wait"; closing one side with Yes ends
// the other by the remote cancel.
#include <fstream>

#include <gtest/gtest.h>

#include "AppInstance.h"
#include "AppTestSupport.h"
#include "NetNamespace.h"

namespace {

using hvtest::AppInstance;

constexpr const char* kLostText =
    "Showing Message Box: The connection between the other computer was lost.";

pid_t LockOwner(AppInstance& app) {
    std::ifstream lock(app.LockFile());
    pid_t owner = 0;
    lock >> owner;
    return owner;
}

using apptest::Count;

struct TwoComputers {
    hvtest::CableNamespaces cable;
    AppInstance a{HV_HVSHARE_PATH};
    AppInstance b{HV_HVSHARE_PATH};
    bool Start() {
        if (!cable.ok()) return false;
        a.set_Namespace(cable.a().name());
        b.set_Namespace(cable.b().name());
        return a.SeedEulaAccepted() && b.SeedEulaAccepted() && a.Start() && b.Start({"/cabledetect"});
    }
    // Both started, checked each other and show "Tools".
    bool StartAndReachTools() {
        return Start() && a.Control("wait-page Tools 120000") == "ok Tools" &&
               b.Control("wait-page Tools 120000") == "ok Tools";
    }
};

TEST(HVShareOverTheCable, BothReachToolsAndAKilledPeerIsReportedOnceWithOneRestart) {
    HV_REQUIRE_NET_NAMESPACES();
    TwoComputers pcs;
    ASSERT_TRUE(pcs.StartAndReachTools()) << pcs.cable.error();
    for (AppInstance* app : {&pcs.a, &pcs.b}) {
        const std::string log = app->Log();
        EXPECT_NE(log.find("Remote side responded 1 times correctly"), std::string::npos);
        EXPECT_NE(log.find("Entering Page: Tools"), std::string::npos);
    }
    EXPECT_EQ(pcs.b.Log().find("Entering Page: Introduction"), std::string::npos);

    // B dies: A says so once and starts a waiting copy of itself.
    pcs.b.Kill();
    ASSERT_TRUE(pcs.a.WaitForLog(kLostText, 120000));
    EXPECT_EQ(pcs.a.Control("wait-modal CMessageBox 120000"), "ok CMessageBox");
    EXPECT_EQ(pcs.a.Control("answer 1"), "ok");
    EXPECT_EQ(pcs.a.Wait(120000), 0);
    ASSERT_TRUE(pcs.a.WaitForLog("Log Finished at:", 120000));
    // The restarted copy owns the lock and shows its wizard again.
    ASSERT_TRUE(pcs.a.WaitForLog("Log Started at:", 120000, 2));
    EXPECT_EQ(pcs.a.Control("wait-page Introduction 120000"), "ok Introduction");
    EXPECT_NE(LockOwner(pcs.a), pcs.a.Pid());
    EXPECT_GT(LockOwner(pcs.a), 0);
    EXPECT_EQ(Count(pcs.a.Log(), kLostText), 1);
    EXPECT_EQ(Count(pcs.a.Log(), "Log Started at:"), 2);
}

TEST(HVShareOverTheCable, ClosingOneSideEndsTheOtherByTheRemoteCancel) {
    HV_REQUIRE_NET_NAMESPACES();
    TwoComputers pcs;
    ASSERT_TRUE(pcs.StartAndReachTools()) << pcs.cable.error();
    ASSERT_EQ(pcs.a.Control("close"), "ok");
    ASSERT_EQ(pcs.a.Control("wait-modal CMessageBox 120000"), "ok CMessageBox");
    EXPECT_EQ(pcs.a.Control("answer 7"), "ok");  // No keeps it
    EXPECT_EQ(pcs.a.Control("page"), "ok Tools");
    ASSERT_EQ(pcs.a.Control("close"), "ok");
    ASSERT_EQ(pcs.a.Control("wait-modal CMessageBox 120000"), "ok CMessageBox");
    EXPECT_EQ(pcs.a.Control("answer 6"), "ok");
    EXPECT_EQ(pcs.a.Wait(120000), 0);
    // B: the remote cancel ends its run (a lost-link box that came first is answered).
    if (pcs.b.Wait(0) == -2 && pcs.b.Control("modal").rfind("ok CMessageBox", 0) == 0) pcs.b.Control("answer 1");
    EXPECT_EQ(pcs.b.Wait(120000), 0);
    for (AppInstance* app : {&pcs.a, &pcs.b}) EXPECT_NE(app->Log().rfind("Log Finished at:"), std::string::npos);
    EXPECT_EQ(Count(pcs.a.Log(), "Log Started at:"), 1);
}

}  // namespace
