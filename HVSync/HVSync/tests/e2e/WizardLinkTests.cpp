// Two HVShare on two hosts, each in its own network namespace, UTS name
// (HOSTA, HOSTB) and X server, driven only through the test control:
// - a reduced edition on "Connect Method" whose cable came up there goes on
//   with "Halvern Cable" and both reach "Tools";
// - the cable pulled and plugged three times: each side reports the lost
//   link once and restarts once per cycle, both reach "Tools" again;
// - network pairing: a wrong code never connects while the other computer
//   keeps announcing itself; the right codes both ways connect by the
//   network path.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <regex>
#include <thread>

#include <gtest/gtest.h>

#include "AppInstance.h"
#include "AppTestSupport.h"
#include "NetNamespace.h"
#include "XvfbServer.h"

namespace {

using apptest::Count;
using hvtest::AppInstance;
using Clock = std::chrono::steady_clock;

constexpr const char* kLostText = "Showing Message Box: The connection between the other computer was lost.";

// Two hosts: A (HOSTA) in the link's namespace a, B (HOSTB) in b, each on
// its own X server, agreement accepted, "ShowIntroPage" 0.
struct TwoHosts {
    explicit TwoHosts(const hvtest::CableLinkOptions& options = {}) : link(options) {}
    bool Prepare(std::string& error, bool aReduced, bool bReduced) {
        if (!link.ok()) {
            error = link.error();
            return false;
        }
        if (!xa.Start() || !xb.Start()) {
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
            if (!app->SeedEulaAccepted() ||
                !app->SeedUserDword(u"Software\\Halvern Share\\General Settings", u"ShowIntroPage", 0) ||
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
    hvtest::XvfbServer xa, xb;
    AppInstance a{HV_HVSHARE_PATH};
    AppInstance b{HV_HVSHARE_PATH};
};

#define HV_REQUIRE_TWO_HOSTS()   \
    HV_REQUIRE_NET_NAMESPACES(); \
    HV_REQUIRE_XVFB()

TEST(HVShareWizardOnTwoHosts, CableThatCameUpOnConnectMethodIsCheckedAfterHalvernCable) {
    HV_REQUIRE_TWO_HOSTS();
    TwoHosts hosts;
    std::string error;
    ASSERT_TRUE(hosts.Prepare(error, true, false)) << error;
    ASSERT_TRUE(hosts.StartAThenB());
    ASSERT_TRUE(hosts.ConnectOverTheCable());
    for (AppInstance* app : {&hosts.a, &hosts.b}) {
        const std::string log = app->Log();
        EXPECT_EQ(Count(log, "Entering Page: Tools"), 1) << app->HostName();
        EXPECT_NE(log.find("Remote side responded 1 times correctly"), std::string::npos) << app->HostName();
        EXPECT_EQ(Count(log, "Log Started at:"), 1) << app->HostName();
    }
    // Each runs under its own host name.
    for (AppInstance* app : {&hosts.a, &hosts.b}) {
        std::string name;
        EXPECT_EQ(hvtest::RunProgram({"nsenter", "-t", std::to_string(app->Pid()), "-u", "hostname"}, &name), 0);
        EXPECT_EQ(name, app->HostName() + "\n");
    }
    // A never showed "Connect Wifi"; it went from the choice to "Connect".
    EXPECT_EQ(hosts.a.Log().find("Entering Page: Connect Wifi"), std::string::npos);
    EXPECT_NE(hosts.a.Log().find("Entering Page: Connect Method"), std::string::npos);
}

TEST(HVShareWizardOnTwoHosts, CablePulledAndPluggedThreeTimes) {
    HV_REQUIRE_TWO_HOSTS();
    TwoHosts hosts;
    std::string error;
    ASSERT_TRUE(hosts.Prepare(error, true, false)) << error;
    ASSERT_TRUE(hosts.StartAThenB());
    ASSERT_TRUE(hosts.ConnectOverTheCable());
    const std::string bEnd = hosts.link.options().nameB;
    for (int cycle = 1; cycle <= 3; ++cycle) {
        SCOPED_TRACE(cycle);
        ASSERT_TRUE(hosts.link.b().SetUp(bEnd, false));  // pulled
        for (AppInstance* app : {&hosts.a, &hosts.b}) {
            SCOPED_TRACE(app->HostName());
            ASSERT_TRUE(app->WaitForLog(kLostText, 120000, cycle));
            ASSERT_EQ(app->Control("wait-modal CMessageBox 120000"), "ok CMessageBox");
            EXPECT_EQ(app->Control("answer 1"), "ok");
        }
        for (AppInstance* app : {&hosts.a, &hosts.b}) {
            SCOPED_TRACE(app->HostName());
            // The restarted copy has taken over the control socket.
            ASSERT_TRUE(app->WaitForLog("Log Started at:", 120000, cycle + 1));
            EXPECT_TRUE(app->WaitForControl(120000));
        }
        ASSERT_TRUE(hosts.link.b().SetUp(bEnd, true));  // plugged again
        ASSERT_TRUE(hosts.link.b().WaitRunning(bEnd, 120000));
        ASSERT_TRUE(hosts.ConnectOverTheCable());
        for (AppInstance* app : {&hosts.a, &hosts.b}) {
            const std::string log = app->Log();
            EXPECT_EQ(Count(log, kLostText), cycle) << app->HostName();
            EXPECT_EQ(Count(log, "Log Started at:"), cycle + 1) << app->HostName();
            EXPECT_EQ(Count(log, "Log Finished at:"), cycle) << app->HostName();
        }
    }
    // The first starts ended; closing the last copies leaves nothing behind.
    for (AppInstance* app : {&hosts.a, &hosts.b}) {
        EXPECT_EQ(app->Wait(120000), 0) << app->HostName();
        app->Kill();
    }
    for (hvtest::NetNamespace* ns : {&hosts.link.a(), &hosts.link.b()}) {
        std::string pids;
        const auto deadline = Clock::now() + std::chrono::seconds(120);
        while (!(pids = TwoHosts::PidsIn(*ns)).empty() && Clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_EQ(pids, "") << ns->name();
    }
}

// A datagram socket on the pairing port in B's namespace: counts what A sends.
class PortWatcher {
public:
    bool Open(hvtest::NetNamespace& ns) {
        return ns.Run([&] {
            m_fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
            int one = 1;
            ::setsockopt(m_fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_port = htons(6550);
            if (::bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
                ::close(m_fd);
                m_fd = -1;
            }
        }) && m_fd >= 0;
    }
    ~PortWatcher() {
        if (m_fd >= 0) ::close(m_fd);
    }
    // Waits until `count` datagrams from `from` arrived.
    bool WaitFor(const std::string& from, int count) {
        int seen = 0;
        const auto deadline = Clock::now() + std::chrono::seconds(120);
        while (seen < count && Clock::now() < deadline) {
            pollfd p{m_fd, POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0) continue;
            uint8_t buffer[2048];
            sockaddr_in sender{};
            socklen_t length = sizeof sender;
            if (::recvfrom(m_fd, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&sender), &length) < 0) continue;
            char text[INET_ADDRSTRLEN] = {};
            ::inet_ntop(AF_INET, &sender.sin_addr, text, sizeof text);
            if (from == text) ++seen;
        }
        return seen >= count;
    }

private:
    int m_fd = -1;
};

TEST(HVShareWizardOnTwoHosts, NetworkPairingConnectsOnlyWithTheRightCodes) {
    HV_REQUIRE_TWO_HOSTS();
    hvtest::CableLinkOptions lan;
    lan.nameA = "hvlan0";
    lan.nameB = "hvlan1";
    lan.alias = "";
    lan.addressA = "169.254.20.1/24";
    lan.addressB = "169.254.20.2/24";
    TwoHosts hosts(lan);
    std::string error;
    ASSERT_TRUE(hosts.Prepare(error, true, true)) << error;
    PortWatcher watcher;
    ASSERT_TRUE(watcher.Open(hosts.link.b()));
    ASSERT_TRUE(hosts.a.Start());
    ASSERT_TRUE(hosts.b.Start());
    std::string codeOf[2];
    AppInstance* apps[2] = {&hosts.a, &hosts.b};
    const std::regex eightDigits("[0-9]{8}");
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(apps[i]->Control("wait-page Connect Method 120000"), "ok Connect Method");
        ASSERT_EQ(apps[i]->Control("click Connect Method/1125"), "ok");
        ASSERT_EQ(apps[i]->Control("wait-page Connect Wifi 120000"), "ok Connect Wifi");
        const auto deadline = Clock::now() + std::chrono::seconds(120);
        while (!std::regex_match(codeOf[i], eightDigits) && Clock::now() < deadline) {
            const std::string answer = apps[i]->Control("text Connect Wifi/1126");
            codeOf[i] = answer.rfind("ok ", 0) == 0 ? answer.substr(3) : std::string();
            if (!std::regex_match(codeOf[i], eightDigits)) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        ASSERT_TRUE(std::regex_match(codeOf[i], eightDigits)) << codeOf[i];
    }
    // B gets A's code with its last digit changed.
    std::string wrong = codeOf[0];
    wrong.back() = wrong.back() == '9' ? '0' : static_cast<char>(wrong.back() + 1);
    ASSERT_EQ(hosts.b.Control("type Connect Wifi/1115 " + wrong), "ok");
    ASSERT_TRUE(watcher.WaitFor("169.254.20.1", 10));
    for (AppInstance* app : {&hosts.a, &hosts.b}) {
        EXPECT_EQ(app->Control("page"), "ok Connect Wifi") << app->HostName();
        EXPECT_EQ(app->Control("connected"), "ok 0") << app->HostName();
    }
    // The right codes both ways: both connect by the network path.
    ASSERT_EQ(hosts.b.Control("type Connect Wifi/1115 " + codeOf[0]), "ok");
    ASSERT_EQ(hosts.a.Control("type Connect Wifi/1115 " + codeOf[1]), "ok");
    for (AppInstance* app : {&hosts.a, &hosts.b})
        EXPECT_EQ(app->Control("wait-page Tools 120000"), "ok Tools") << app->HostName();
    for (AppInstance* app : {&hosts.a, &hosts.b}) {
        const std::string log = app->Log();
        // The network path: the other computer authenticated, then the echo run.
        EXPECT_NE(log.find("AuthenticateRemoteSide() succeeded"), std::string::npos) << app->HostName();
        EXPECT_NE(log.find("CCoreUiState::CheckRemoteSideResponding() - Remote side responded"), std::string::npos)
            << app->HostName();
        // The codes are never written to the log.
        EXPECT_EQ(log.find(codeOf[0]), std::string::npos) << app->HostName();
        EXPECT_EQ(log.find(codeOf[1]), std::string::npos) << app->HostName();
    }
}

}  // namespace
