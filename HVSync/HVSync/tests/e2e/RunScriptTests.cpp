// scripts/run.sh as a user meets it: on a private X server, a fresh machine
// is set up once (the machine store and certificate), then HVShare shows the
// agreement and, after I Agree, its first page in a window titled with the
// product name.
#include <filesystem>

#include <gtest/gtest.h>

#include "AppInstance.h"
#include "NetNamespace.h"
#include "XvfbServer.h"

namespace {

namespace fs = std::filesystem;

TEST(HVShareRunScript, SetsUpTheMachineOnceThenRunsOnTheDisplay) {
    HV_REQUIRE_XVFB();
    HV_REQUIRE_NET_NAMESPACES();
    hvtest::XvfbServer x;
    ASSERT_TRUE(x.Start()) << x.error();
    hvtest::NetNamespace ns("hvrun");
    hvtest::AppInstance app(HV_SOURCE_DIR "/scripts/run.sh");
    app.set_Namespace(ns.name());
    app.set_Display(x.DisplayName());
    ASSERT_TRUE(app.Start({HV_BUILD_DIR}));
    EXPECT_EQ(app.Control("wait-modal CEulaDialog 120000"), "ok CEulaDialog");
    EXPECT_TRUE(fs::exists(app.Folder() / "registry/machine/machine-registry.db"));
    EXPECT_TRUE(fs::exists(app.Folder() / "certificates/hvnshare.cert.pem"));
    EXPECT_EQ(app.Control("click CEulaDialog/1113"), "ok");
    EXPECT_EQ(app.Control("wait-page Introduction 120000"), "ok Introduction");
    EXPECT_EQ(app.Control("text COrvelleDlg"), "ok Halvern\u2122 Share");
    EXPECT_EQ(app.Control("state COrvelleDlg"), "ok visible=1 enabled=1 checked=0 minimised=0");
    app.Kill();
}

}  // namespace
