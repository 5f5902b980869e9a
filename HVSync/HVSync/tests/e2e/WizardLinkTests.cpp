// Two HVShare on two hosts, each in its own network namespace, UTS name
// (HOSTA, HOSTB) and X server, driven only through the test control:
// - the full edition (welcome page unticked) and the reduced edition (as the
//   cable-detection service starts it) over the cable: the reduced edition
//   offers only the migration; the diagnostics move bytes; the full
//   edition's "Sync Files" puts the other on "Now Connected";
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
#include "TwoHostsTestSupport.h"
#include "NetNamespace.h"
#include "XvfbServer.h"

namespace {

using apptest::Count;
using apptest::kLostText;
using apptest::TwoHosts;
using hvtest::AppInstance;
using Clock = std::chrono::steady_clock;

// The text after "Bytes Sent: " in a diagnostics status answer, up to its line's end.
std::string BytesSent(const std::string& answer) {
    const size_t at = answer.find("Bytes Sent: ");
    if (at == std::string::npos) return std::string();
    const size_t from = at + 12;
    return answer.substr(from, answer.find("\\n", from) - from);
}

TEST(HVShareWizardOnTwoHosts, FullAndReducedEditionsOverTheCableRunTheirTools) {
    HV_REQUIRE_TWO_HOSTS();
    TwoHosts hosts;
    std::string error;
    ASSERT_TRUE(hosts.Prepare(error, true, false, true)) << error;
    // B, the full edition, first: the welcome page unticked, Next, "Connect".
    ASSERT_TRUE(hosts.b.Start());
    ASSERT_EQ(hosts.b.Control("wait-page Introduction 120000"), "ok Introduction");
    ASSERT_EQ(hosts.b.Control("click Introduction/1098"), "ok");
    ASSERT_EQ(hosts.b.Control("click Introduction/1002"), "ok");
    ASSERT_EQ(hosts.b.Control("wait-page Connect 120000"), "ok Connect");
    EXPECT_EQ(hosts.b.UserDword(u"Software\\Halvern Share\\General Settings", u"ShowIntroPage"), 0u);
    // A, the reduced edition, as the cable-detection service starts it.
    ASSERT_TRUE(hosts.a.Start({"/cabledetect"}));
    ASSERT_TRUE(hosts.ConnectOverTheCable());
    // A offers only the migration, with the reduced edition's subtitle.
    EXPECT_EQ(hosts.a.Control("state Tools/1010").rfind("ok visible=1", 0), 0u);
    for (const char* hidden : {"Tools/1011", "Tools/1005", "Tools/1007"})
        EXPECT_EQ(hosts.a.Control(std::string("state ") + hidden).rfind("ok visible=0", 0), 0u) << hidden;
    EXPECT_EQ(hosts.a.Control("text Tools/1119"), "ok You can start this process from either computer.");

    // B: the diagnostics (Ctrl+T), "File Transfer", Start: bytes go out; Cancel closes it.
    ASSERT_EQ(hosts.b.Control("key Tools Ctrl+T"), "ok");
    ASSERT_EQ(hosts.b.Control("wait-modal CDiagnosticsDlg 120000"), "ok CDiagnosticsDlg");
    ASSERT_EQ(hosts.b.Control("combo CDiagnosticsDlg/1108 File Transfer"), "ok");
    ASSERT_EQ(hosts.b.Control("click CDiagnosticsDlg/3"), "ok");
    std::string sent;
    const auto deadline = Clock::now() + std::chrono::seconds(120);
    while (Clock::now() < deadline) {
        sent = BytesSent(hosts.b.Control("text CDiagnosticsDlg/1056"));
        if (!sent.empty() && sent.rfind("0 ", 0) != 0) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_FALSE(sent.empty());
    EXPECT_NE(sent.rfind("0 ", 0), 0u) << sent;
    ASSERT_EQ(hosts.b.Control("click CDiagnosticsDlg/2"), "ok");
    // The main window's own loop is the active modal one again.
    EXPECT_EQ(hosts.b.Control("wait-modal COrvelleDlg 120000"), "ok COrvelleDlg");

    // B's "Sync Files": A shows "Now Connected" with the file session's text.
    ASSERT_EQ(hosts.b.Control("click Tools/1007"), "ok");
    ASSERT_EQ(hosts.a.Control("wait-page Now Connected 120000"), "ok Now Connected");
    const std::string closeHint =
        "Closing this screen or disconnecting the Halvern\u2122 cable will end the Halvern\u2122 Share Zephra session.";
    const std::string files =
        "A file session is open on the other PC, this PC files are visible and available to transfer on the other PC.";
    std::string status;
    const auto shown = Clock::now() + std::chrono::seconds(120);
    while (status != "ok " + closeHint + " " + files && Clock::now() < shown) {
        status = hosts.a.Control("text Now Connected/1116");
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_EQ(status, "ok " + closeHint + " " + files);
}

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
