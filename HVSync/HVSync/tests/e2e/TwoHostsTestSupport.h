#pragma once
// Two HVShare on two hosts: A (HOSTA) and B (HOSTB), each in its own network
// namespace of a cable link, with its own host name and X server, driven only
// through the test control.
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include <gtest/gtest.h>

#include "AppInstance.h"
#include "AppTestSupport.h"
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
        if (!xa.Start(screens) || !xb.Start(screensB ? *screensB : screens)) {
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
    bool StartAThenB() { return StartInTurn(a, b); }
    // The same with the roles given: `first` on its "Connect Method", then `second`.
    static bool StartInTurn(AppInstance& first, AppInstance& second) {
        return first.Start() && first.Control("wait-page Connect Method 120000") == "ok Connect Method" &&
               second.Start();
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
    ::testing::AssertionResult ConnectOverTheCable() { return ConnectOverTheCable(a, b); }
    // The same with the roles given: `chooser` on "Connect Method" picks the
    // cable, `waiter` waits on "Connect". The waiter is asked nothing before
    // the click: once its cable is up, its "Connect" runs the connection
    // check, which holds its window (and so its test control) until the
    // chooser's side answers, which it does only after the click.
    ::testing::AssertionResult ConnectOverTheCable(AppInstance& chooser, AppInstance& waiter) {
        const std::string method = chooser.Control("wait-page Connect Method 120000");
        if (method != "ok Connect Method") return ::testing::AssertionFailure() << chooser.HostName() << ": " << method;
        if (!WaitConnected(chooser)) return ::testing::AssertionFailure() << chooser.HostName() << "'s cable never came up";
        if (chooser.Control("click Connect Method/1124") != "ok") return ::testing::AssertionFailure() << "click";
        for (AppInstance* app : {&chooser, &waiter}) {
            const std::string tools = app->Control("wait-page Tools 120000");
            if (tools != "ok Tools") {
                AppInstance& other = app == &chooser ? waiter : chooser;
                return ::testing::AssertionFailure() << app->HostName() << ": " << tools << " (" << app->Control("modal")
                                                     << ")\n" << Tail(app->Log()) << "\n" << other.HostName() << ":\n"
                                                     << Tail(other.Log());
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
    // The size of both X screens (before Prepare); B's own, when set.
    hvtest::XvfbServer::Options screens;
    std::optional<hvtest::XvfbServer::Options> screensB;
    hvtest::XvfbServer xa, xb;
    AppInstance a{HV_HVSHARE_PATH};
    AppInstance b{HV_HVSHARE_PATH};
};

#define HV_REQUIRE_TWO_HOSTS()   \
    HV_REQUIRE_NET_NAMESPACES(); \
    HV_REQUIRE_XVFB()

}  // namespace apptest
