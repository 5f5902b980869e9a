#pragma once
// Two HVShare on two hosts: A (HOSTA) and B (HOSTB), each in its own network
// namespace of a cable link, with its own host name and X server, driven only
// through the test control.
#include <chrono>
#include <string>
#include <thread>
#include <utility>

#include <gtest/gtest.h>

#include "AppInstance.h"
#include "NetNamespace.h"
#include "XvfbServer.h"

namespace apptest {

using hvtest::AppInstance;
using Clock = std::chrono::steady_clock;

inline constexpr const char* kLostText = "Showing Message Box: The connection between the other computer was lost.";

// Two hosts: A (HOSTA) in the link's namespace a, B (HOSTB) in b, each on
// its own X server, agreement accepted, "ShowIntroPage" 0.
struct TwoHosts {
    explicit TwoHosts(const hvtest::CableLinkOptions& options = {}) : link(options) {}
    bool Prepare(std::string& error, bool aReduced, bool bReduced, bool bShowsIntro = false) {
        if (!link.ok()) {
            error = link.error();
            return false;
        }
        if (!xa.Start(screen) || !xb.Start(screen)) {
            error = "Xvfb: " + xa.error() + " " + xb.error();
            return false;
        }
        a.set_Namespace(link.a().name());
        b.set_Namespace(link.b().name());
        a.set_HostName("HOSTA");
        b.set_HostName("HOSTB");
        a.set_Display(xa.DisplayName());
        b.set_Display(xb.DisplayName());
        for (auto [app, reduced] : {std::pair{&a, aReduced}, std::pair{&b, bReduced}}) {
            // The machine's one-time set-up (its TLS certificate for the network channel).
            const pid_t setup = app->StartAnother({"/oninstall"});
            if (setup <= 0 || app->Wait(120000, setup) != 0) {
                error = "/oninstall failed on " + app->HostName();
                return false;
            }
            const bool intro = app == &b && bShowsIntro;
            if (!app->SeedEulaAccepted() ||
                (!intro && !app->SeedUserDword(u"Software\\Halvern Share\\General Settings", u"ShowIntroPage", 0)) ||
                (reduced && !app->SeedMachineDword(u"Software\\Halvern Share", u"Edition", 1))) {
                error = "the stores could not be seeded";
                return false;
            }
        }
        return true;
    }
    // A first, on its "Connect Method", then B: B's connection check, which
    // begins when the link comes up, then finds A ready to be chosen.
    bool StartAThenB() {
        return a.Start() && a.Control("wait-page Connect Method 120000") == "ok Connect Method" && b.Start();
    }
    // Polls A's test control until the core's cable or network channel has its peer.
    static bool WaitConnected(AppInstance& app) {
        const auto deadline = Clock::now() + std::chrono::seconds(120);
        while (Clock::now() < deadline) {
            if (app.Control("connected") == "ok 1") return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
    // B waits on "Connect", A on "Connect Method"; once A's cable is up,
    // A's "Halvern Cable": both reach "Tools".
    ::testing::AssertionResult ConnectOverTheCable() {
        const std::string bPage = b.Control("wait-page Connect 120000");
        if (bPage != "ok Connect") return ::testing::AssertionFailure() << "B: " << bPage;
        const std::string aMethod = a.Control("wait-page Connect Method 120000");
        if (aMethod != "ok Connect Method") return ::testing::AssertionFailure() << "A: " << aMethod;
        if (!WaitConnected(a)) return ::testing::AssertionFailure() << "A's cable never came up";
        if (a.Control("click Connect Method/1124") != "ok") return ::testing::AssertionFailure() << "click";
        for (AppInstance* app : {&a, &b}) {
            const std::string tools = app->Control("wait-page Tools 120000");
            if (tools != "ok Tools") {
                const std::string log = app->Log();
                return ::testing::AssertionFailure() << app->HostName() << ": " << tools << " (" << app->Control("modal")
                                                     << ")\n" << log.substr(log.size() > 6000 ? log.size() - 6000 : 0);
            }
        }
        return ::testing::AssertionSuccess();
    }
    // The processes still in a namespace (`ip netns pids`).
    static std::string PidsIn(const hvtest::NetNamespace& ns) {
        std::string out;
        hvtest::RunProgram({"ip", "netns", "pids", ns.name()}, &out);
        return out;
    }

    hvtest::CableNamespaces link;
    // The size of both X screens (set before Prepare).
    hvtest::XvfbServer::Options screen;
    hvtest::XvfbServer xa, xb;
    AppInstance a{HV_HVSHARE_PATH};
    AppInstance b{HV_HVSHARE_PATH};
};

#define HV_REQUIRE_TWO_HOSTS()   \
    HV_REQUIRE_NET_NAMESPACES(); \
    HV_REQUIRE_XVFB()

}  // namespace apptest
