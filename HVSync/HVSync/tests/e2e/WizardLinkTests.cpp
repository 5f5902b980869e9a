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
//   keeps announcing itself; with the right codes both ways both screens
//   show the same six-digit number, and the link goes on by the network
//   path only once both users confirmed it; a Cancel on one side ends the
//   link, both make new codes (no lost-link box), and the new codes pair;
// - linked by the network, the computer whose tools the other one uses
//   shows the network's picture on "Now Connected", not the cable's.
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

// Last: Xlib defines names such as None and Bool.
#include "PersonTestSupport.h"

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

// The eight digits "Connect Wifi" shows, once they differ from `before`.
std::string ShownCode(AppInstance& app, const std::string& before = std::string()) {
    static const std::regex eightDigits("[0-9]{8}");
    const auto deadline = Clock::now() + std::chrono::seconds(120);
    for (;;) {
        const std::string answer = app.Control("text Connect Wifi/1126");
        const std::string code = answer.rfind("ok ", 0) == 0 ? answer.substr(3) : std::string();
        if (std::regex_match(code, eightDigits) && code != before) return code;
        if (Clock::now() > deadline) return std::string();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

// The six digits of the link once "Connect Wifi" asks for its confirmation.
std::string ShownNumber(AppInstance& app) {
    static const std::regex sixDigits("[0-9]{6}");
    const auto deadline = Clock::now() + std::chrono::seconds(120);
    for (;;) {
        const std::string state = app.Control("state Connect Wifi/1143");
        const std::string answer = app.Control("text Connect Wifi/1141");
        const std::string number = answer.rfind("ok ", 0) == 0 ? answer.substr(3) : std::string();
        if (state.find("visible=1") != std::string::npos && std::regex_match(number, sixDigits)) return number;
        if (Clock::now() > deadline) return std::string();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

// Two computers joined by a plain network link (no cable alias) on 169.254.<subnet>.0/24.
hvtest::CableLinkOptions NetworkLink(int subnet) {
    hvtest::CableLinkOptions lan;
    lan.nameA = "hvlan0";
    lan.nameB = "hvlan1";
    lan.alias = "";
    lan.addressA = "169.254." + std::to_string(subnet) + ".1/24";
    lan.addressB = "169.254." + std::to_string(subnet) + ".2/24";
    return lan;
}

// Goes from "Connect Method" to "Connect Wifi" and returns the code shown there.
std::string OpenConnectWifi(AppInstance& app) {
    if (app.Control("wait-page Connect Method 120000") != "ok Connect Method") return std::string();
    if (app.Control("click Connect Method/1125") != "ok") return std::string();
    if (app.Control("wait-page Connect Wifi 120000") != "ok Connect Wifi") return std::string();
    return ShownCode(app);
}

TEST(HVShareWizardOnTwoHosts, NetworkPairingConnectsOnlyWithTheRightCodes) {
    HV_REQUIRE_TWO_HOSTS();
    TwoHosts hosts(NetworkLink(20));
    std::string error;
    ASSERT_TRUE(hosts.Prepare(error, true, true)) << error;
    PortWatcher watcher;
    ASSERT_TRUE(watcher.Open(hosts.link.b()));
    ASSERT_TRUE(hosts.a.Start());
    ASSERT_TRUE(hosts.b.Start());
    const std::string codeOf[2] = {OpenConnectWifi(hosts.a), OpenConnectWifi(hosts.b)};
    ASSERT_FALSE(codeOf[0].empty());
    ASSERT_FALSE(codeOf[1].empty());
    // B gets A's code with its last digit changed.
    std::string wrong = codeOf[0];
    wrong.back() = wrong.back() == '9' ? '0' : static_cast<char>(wrong.back() + 1);
    ASSERT_EQ(hosts.b.Control("type Connect Wifi/1115 " + wrong), "ok");
    ASSERT_TRUE(watcher.WaitFor("169.254.20.1", 10));
    for (AppInstance* app : {&hosts.a, &hosts.b}) {
        EXPECT_EQ(app->Control("page"), "ok Connect Wifi") << app->HostName();
        EXPECT_EQ(app->Control("connected"), "ok 0") << app->HostName();
    }
    // The right codes both ways: both show the same number, beside the other's address.
    ASSERT_EQ(hosts.b.Control("type Connect Wifi/1115 " + codeOf[0]), "ok");
    ASSERT_EQ(hosts.a.Control("type Connect Wifi/1115 " + codeOf[1]), "ok");
    const std::string numberA = ShownNumber(hosts.a), numberB = ShownNumber(hosts.b);
    ASSERT_FALSE(numberA.empty());
    EXPECT_EQ(numberA, numberB);
    EXPECT_NE(hosts.a.Control("text Connect Wifi/1142").find("169.254.20.2"), std::string::npos);
    EXPECT_NE(hosts.b.Control("text Connect Wifi/1142").find("169.254.20.1"), std::string::npos);
    // A confirms: it waits for B, and nothing goes on before B confirms too.
    ASSERT_EQ(hosts.a.Control("click Connect Wifi/1143"), "ok");
    ASSERT_TRUE(hosts.a.WaitForLog("the user confirmed the link", 120000));
    std::this_thread::sleep_for(std::chrono::seconds(2));
    for (AppInstance* app : {&hosts.a, &hosts.b}) EXPECT_EQ(app->Control("page"), "ok Connect Wifi") << app->HostName();
    EXPECT_EQ(hosts.a.Log().find("CCoreUiState::CheckRemoteSideResponding() - Remote side responded"),
              std::string::npos);
    ASSERT_EQ(hosts.b.Control("click Connect Wifi/1143"), "ok");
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

TEST(HVShareWizardOnTwoHosts, ACancelledNumberEndsTheLinkAndNewCodesPair) {
    HV_REQUIRE_TWO_HOSTS();
    TwoHosts hosts(NetworkLink(21));
    std::string error;
    ASSERT_TRUE(hosts.Prepare(error, true, true)) << error;
    ASSERT_TRUE(hosts.a.Start());
    ASSERT_TRUE(hosts.b.Start());
    AppInstance* apps[2] = {&hosts.a, &hosts.b};
    const std::string codeOf[2] = {OpenConnectWifi(hosts.a), OpenConnectWifi(hosts.b)};
    ASSERT_FALSE(codeOf[0].empty());
    ASSERT_FALSE(codeOf[1].empty());
    ASSERT_EQ(hosts.b.Control("type Connect Wifi/1115 " + codeOf[0]), "ok");
    ASSERT_EQ(hosts.a.Control("type Connect Wifi/1115 " + codeOf[1]), "ok");
    ASSERT_FALSE(ShownNumber(hosts.a).empty());
    ASSERT_FALSE(ShownNumber(hosts.b).empty());
    // A confirms, B cancels: the link ends, and both start again with new codes.
    ASSERT_EQ(hosts.a.Control("click Connect Wifi/1143"), "ok");
    ASSERT_EQ(hosts.b.Control("click Connect Wifi/1144"), "ok");
    std::string newCodeOf[2];
    for (int i = 0; i < 2; ++i) {
        newCodeOf[i] = ShownCode(*apps[i], codeOf[i]);
        ASSERT_FALSE(newCodeOf[i].empty()) << apps[i]->HostName();
        EXPECT_EQ(apps[i]->Control("page"), "ok Connect Wifi");
        EXPECT_EQ(apps[i]->Control("text Connect Wifi/1115"), "ok ");
    }
    EXPECT_TRUE(hosts.b.WaitForLog("was not confirmed by this computer's user", 120000));
    EXPECT_TRUE(hosts.a.WaitForLog("The link ended before both users confirmed it", 120000));
    // The new codes pair, both confirm, both reach "Tools" without a lost-link box.
    ASSERT_EQ(hosts.b.Control("type Connect Wifi/1115 " + newCodeOf[0]), "ok");
    ASSERT_EQ(hosts.a.Control("type Connect Wifi/1115 " + newCodeOf[1]), "ok");
    const std::string numberA = ShownNumber(hosts.a), numberB = ShownNumber(hosts.b);
    ASSERT_FALSE(numberA.empty());
    EXPECT_EQ(numberA, numberB);
    for (AppInstance* app : {&hosts.a, &hosts.b}) ASSERT_EQ(app->Control("click Connect Wifi/1143"), "ok");
    for (AppInstance* app : {&hosts.a, &hosts.b}) {
        EXPECT_EQ(app->Control("wait-page Tools 120000"), "ok Tools") << app->HostName();
        EXPECT_EQ(Count(app->Log(), "Showing Message Box: "), 0) << app->HostName();
        EXPECT_EQ(Count(app->Log(), "Log Started at:"), 1) << "no restart on " << app->HostName();
    }
}

TEST(HVShareWizardOnTwoHosts, OverTheNetworkNowConnectedShowsTheNetworkPicture) {
    HV_REQUIRE_TWO_HOSTS();
    TwoHosts hosts(NetworkLink(21));
    std::string error;
    ASSERT_TRUE(hosts.Prepare(error, true, true)) << error;
    ASSERT_TRUE(hosts.a.Start());
    ASSERT_TRUE(hosts.b.Start());
    const std::string codeOf[2] = {OpenConnectWifi(hosts.a), OpenConnectWifi(hosts.b)};
    ASSERT_FALSE(codeOf[0].empty());
    ASSERT_FALSE(codeOf[1].empty());
    ASSERT_EQ(hosts.b.Control("type Connect Wifi/1115 " + codeOf[0]), "ok");
    ASSERT_EQ(hosts.a.Control("type Connect Wifi/1115 " + codeOf[1]), "ok");
    ASSERT_FALSE(ShownNumber(hosts.a).empty());
    ASSERT_FALSE(ShownNumber(hosts.b).empty());
    for (AppInstance* app : {&hosts.a, &hosts.b}) ASSERT_EQ(app->Control("click Connect Wifi/1143"), "ok");
    for (AppInstance* app : {&hosts.a, &hosts.b})
        ASSERT_EQ(app->Control("wait-page Tools 120000"), "ok Tools") << app->HostName();

    // A migrates: B shows "Now Connected" with the picture of the way the
    // two are linked, the network's blue waves, and not the session
    // picture that the cable's link shows.
    ASSERT_EQ(hosts.a.Control("click Tools/1010"), "ok");
    ASSERT_EQ(hosts.b.Control("wait-page Now Connected 120000"), "ok Now Connected");
    apptest::XScreen screen(hosts.xb.DisplayName());
    ASSERT_TRUE(screen.ok());
    apptest::Rect picture;
    ASSERT_TRUE(apptest::ParseRect(hosts.b.Control("rect Now Connected/1036"), picture));
    const QColor network(0x1a, 0x73, 0xc8), session(0xe8, 0xa2, 0x00);
    int blue = 0, orange = 0;
    EXPECT_TRUE(apptest::Eventually([&] {
        const QImage shot = screen.Grab();
        blue = orange = 0;
        for (int y = picture.y; y < picture.y + picture.h && y < shot.height(); ++y)
            for (int x = picture.x; x < picture.x + picture.w && x < shot.width(); ++x) {
                if (apptest::Near(shot.pixelColor(x, y), network)) ++blue;
                if (apptest::Near(shot.pixelColor(x, y), session)) ++orange;
            }
        return blue >= 40 && orange == 0;
    })) << blue << " blue and " << orange << " orange pixels; B's screen: "
        << apptest::SaveScreen(hosts.xb.DisplayName(), HV_BUILD_DIR "/wizard-now-connected-network-b.png");
    std::cout << "B's screen on Now Connected: "
              << apptest::SaveScreen(hosts.xb.DisplayName(), HV_BUILD_DIR "/wizard-now-connected-network-b.png")
              << std::endl;
}

}  // namespace
