// The cable half of the link: the status callback's window messages and
// metrics events, the cable channel's settings, and the firewall rule of the
// cable network (recorded, and as an nftables rule inside a namespace).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "AdvancedPlatform/WindowsFirewall.h"
#include "CoreTestSupport.h"
#include "HttpTestServer.h"
#include "HVSyncLib/CoreUiState.h"
#include "NetNamespace.h"
#include "PairChannel.h"
#include "TransportLog.h"
#include "Platform/Util.h"
#include "TransportsEx/Engine/SocketPairDevice.h"
#include "TransportsEx/Discovery/HalvernTcpChannel.h"

namespace {

using namespace coretest;
using Base::SmartPtr;
using Base::String;
using HVSyncLib::CCoreUiState;

// A channel that says it is (or is not) an authenticated one.
class CTestChannel : public hvtest::CPairChannel {
public:
    // CBaseChannel is a virtual base, so this most derived class has to construct it itself; the
    // arguments CPairChannel would give it are not used.
    CTestChannel(SmartPtr<Transports::CBaseDevice> device, int authenticated)
        : CBaseChannel(Transports::DefaultStatusCallback, nullptr), CPairChannel(device), m_Authenticated(authenticated) {}
    // The status callback passes this answer on as the lParam of WM_PEER_CONNECTED, which the
    // first test checks for both values.
    int IsAuthenticatedChannel() override { return m_Authenticated; }

private:
    int m_Authenticated;
};

// Two ends of a socket pair (the channels over them are never started).
struct Devices {
    // Both members are already constructed when this body runs, although they are declared below
    // it, so their addresses can be filled here.
    Devices() { Transports::CSocketPairDevice::CreatePair(&a, &b); }
    SmartPtr<Transports::CSocketPairDevice> a, b;
};

// The event codes of the metrics documents a server received, in order.
std::vector<int> EventCodes(advtest::HttpTestServer& server) {
    std::vector<int> codes;
    for (const advtest::HttpRequest& r : server.Requests()) {
        size_t at = r.body.find("EventCode=\"");
        // The searched text is 11 characters long, so the number starts at `at + 11`, and atoi
        // stops at the closing quote: EventCode="10" gives 10. A body without the text adds -1,
        // which keeps one entry per request.
        codes.push_back(at == std::string::npos ? -1 : std::atoi(r.body.c_str() + at + 11));
    }
    return codes;
}

// The port is known only once the server is running, so the address is put together at run time.
String BaseUrlOf(const advtest::HttpTestServer& server) {
    return String::FromUtf8(("http://127.0.0.1:" + std::to_string(server.Port())).c_str());
}

TEST(UiChannelStatusCallback, ManyReportsPostOneConnectedAndOneLostMessage) {
    for (int authenticated : {0, 1}) {
        SCOPED_TRACE(authenticated);
        PrivateComputer computer;
        advtest::HttpTestServer server;
        ASSERT_TRUE(server.Ok());
        // Must come before Initialize, which already reports event 1; that event is expected at
        // this server.
        HVSyncLib::SetMetricsBaseUrl(BaseUrlOf(server));
        InstalledCore core(new CCoreUiState());
        ASSERT_EQ(1, core->Initialize(0));
        // Waiting here fixes event 1 as the first request, before the threads below cause any
        // others.
        ASSERT_TRUE(server.WaitForRequests(1));  // event 1
        RecordingWindow window;
        core->set_MainWindow(window.hwnd());
        SmartPtr<Transports::CChannelStatusCallback> callback = core->CreateChannelStatusCallback();
        auto* ui = dynamic_cast<CCoreUiState::CUiChannelStatusCallback*>(callback.Get());
        ASSERT_TRUE(ui);

        Devices devices;
        SmartPtr<CTestChannel> first = new CTestChannel(devices.a.Get(), authenticated);
        SmartPtr<CTestChannel> second = new CTestChannel(devices.b.Get(), authenticated);
        std::vector<std::thread> threads;
        for (int t = 0; t < 8; ++t) {
            // The counter `t` is captured by value because the loop goes on changing it;
            // everything else is shared by reference. Odd threads report on the first channel and
            // even ones on the second, four threads each.
            threads.emplace_back([&, t] {
                Transports::CCommunicationChannel* channel = (t % 2) ? first.Get() : second.Get();
                for (int i = 0; i < 50; ++i) {
                    callback->Invoke(Transports::ChannelStatusPeerConnected, channel);
                    callback->Invoke(Transports::ChannelStatusNoPeer, channel);
                }
            });
        }
        for (std::thread& t : threads) t.join();
        // The threads made 8 * 50 * 2 = 800 reports, half of them connections and half losses, on
        // two channels. One message of each kind must remain.
        EXPECT_EQ(1u, window.Count(HVSyncLib::WM_PEER_CONNECTED));
        EXPECT_EQ(1u, window.Count(HVSyncLib::WM_CONNECTION_LOST));
        for (const RecordingWindow::Posted& p : window.Messages()) {
            EXPECT_EQ(0u, p.wParam);
            // Only the connection message carries the authenticated flag; the loss message has 0
            // in both runs.
            EXPECT_EQ(p.msg == HVSyncLib::WM_PEER_CONNECTED ? authenticated : 0, p.lParam);
        }
        EXPECT_EQ(1, ui->get_ConnectedPosted());
        EXPECT_EQ(1, ui->get_LostPosted());
        // A later connection posts nothing.
        callback->Invoke(Transports::ChannelStatusPeerConnected, first.Get());
        EXPECT_EQ(2u, window.Messages().size());
        // Events 10 and 11, once each: everything queued before the marker
        // event has gone out once the marker has.
        core->get_MetricsReporter()->ReportEvent(99, u"");
        // The four are events 1, 10, 11 and the marker 99. A repeated 10 or 11 would have been
        // queued ahead of the marker and would upset the count or the last position.
        ASSERT_TRUE(server.WaitForRequests(4));
        std::vector<int> codes = EventCodes(server);
        ASSERT_EQ(4u, codes.size());
        EXPECT_EQ(1, codes[0]);
        // Takes codes[1] and codes[2]. They are sorted because the two events come from racing
        // threads and may arrive in either order.
        std::vector<int> middle(codes.begin() + 1, codes.begin() + 3);
        std::sort(middle.begin(), middle.end());
        EXPECT_EQ((std::vector<int>{10, 11}), middle);
        EXPECT_EQ(99, codes[3]);
        // The window is declared after the core and is destroyed before it, so the core must let
        // go of the handle first.
        core->set_MainWindow(0);
    }
}

TEST(UiChannelStatusCallback, WithoutAMainWindowNothingIsPosted) {
    PrivateComputer computer;
    InstalledCore core(new CCoreUiState());
    SmartPtr<Transports::CChannelStatusCallback> callback = core->CreateChannelStatusCallback();
    auto* ui = dynamic_cast<CCoreUiState::CUiChannelStatusCallback*>(callback.Get());
    Devices devices;
    SmartPtr<CTestChannel> channel = new CTestChannel(devices.a.Get(), 0);
    Os::HWND gone = 0;
    {
        // The inner scope destroys this window at once, which leaves `gone` as a handle that no
        // longer belongs to a window.
        RecordingWindow window;
        gone = window.hwnd();
    }
    // Covers both ways of having no window: none set, and one that is gone by the time of the
    // post.
    for (Os::HWND window : {Os::HWND(0), gone}) {
        core->set_MainWindow(window);
        callback->Invoke(Transports::ChannelStatusPeerConnected, channel.Get());
        callback->Invoke(Transports::ChannelStatusNoPeer, channel.Get());
    }
    EXPECT_EQ(0, ui->get_ConnectedPosted());
    EXPECT_EQ(0, ui->get_LostPosted());
    // A null channel changes nothing either, with a window.
    RecordingWindow window;
    core->set_MainWindow(window.hwnd());
    callback->Invoke(Transports::ChannelStatusPeerConnected, nullptr);
    EXPECT_EQ(0u, window.Messages().size());
    EXPECT_EQ(0, ui->get_ConnectedPosted());
    // The connections reported above without a usable window or without a channel must not have
    // used up the single connection message; it is still posted now.
    callback->Invoke(Transports::ChannelStatusPeerConnected, channel.Get());
    EXPECT_EQ(1u, window.Count(HVSyncLib::WM_PEER_CONNECTED));
    core->set_MainWindow(0);
}

TEST(UiChannelStatusCallback, EachArmingPostsOneConnectionAndOneLossThatCarryIt) {
    PrivateComputer computer;
    InstalledCore core(new CCoreUiState());
    SmartPtr<Transports::CChannelStatusCallback> callback = core->CreateChannelStatusCallback();
    auto* ui = dynamic_cast<CCoreUiState::CUiChannelStatusCallback*>(callback.Get());
    ASSERT_TRUE(ui);
    Devices devices;
    SmartPtr<CTestChannel> channel = new CTestChannel(devices.a.Get(), 0);
    RecordingWindow window;
    core->set_MainWindow(window.hwnd());
    for (Win32::WPARAM arming = 0; arming < 3; ++arming) {
        SCOPED_TRACE(arming);
        EXPECT_EQ(arming, ui->get_Arming());
        // The second round repeats both reports within the same arming and must add nothing, which
        // the size check below would show.
        for (int twice = 0; twice < 2; ++twice) {
            callback->Invoke(Transports::ChannelStatusPeerConnected, channel.Get());
            callback->Invoke(Transports::ChannelStatusNoPeer, channel.Get());
        }
        std::vector<RecordingWindow::Posted> posted = window.Messages();
        // Messages pile up over the rounds, two for each arming. In the last round (arming 2)
        // there are 6, and the new ones are at indices 4 and 5.
        ASSERT_EQ(2 * (arming + 1), posted.size());
        EXPECT_EQ(HVSyncLib::WM_PEER_CONNECTED, posted[2 * arming].msg);
        EXPECT_EQ(arming, posted[2 * arming].wParam);
        EXPECT_EQ(HVSyncLib::WM_CONNECTION_LOST, posted[2 * arming + 1].msg);
        EXPECT_EQ(arming, posted[2 * arming + 1].wParam);
        // Allows one more message of each kind and raises the arming number by one, as the check
        // at the top of the next round expects. With the number in wParam, a late message from an
        // earlier arming can be told from a current one.
        ui->Rearm();
    }
    core->set_MainWindow(0);
}

TEST(CableChannel, ConnectionCountFollowsTheMachineSettings) {
    struct Case {
        int mode;         // -1: not stored
        int connections;  // -1: not stored
        uint32_t expected;
    };
    // The stored count matters only in mode 1: 2, 4 and 16 are taken as they are, while a missing
    // count or 20 gives 4. Modes 0 and 2 and a missing mode give 1 whatever count is stored.
    const Case cases[] = {
        {-1, -1, 1}, {0, 4, 1}, {0, 16, 1}, {1, -1, 4}, {1, 4, 4}, {1, 2, 2}, {1, 16, 16}, {1, 20, 4}, {2, 8, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << c.mode << " connections " << c.connections);
        // Made anew for each case, because the cases rely on a clean start: {1, -1} follows {0,
        // 16} and expects 4, which fails if the 16 is still stored.
        PrivateComputer computer;
        const char16_t* key = HVSyncLib::CApplicationSettings::KeyName;
        if (c.mode >= 0) {
            ASSERT_TRUE(SetDword(key, u"NetworkMode", static_cast<uint32_t>(c.mode)));
        }
        if (c.connections >= 0) {
            ASSERT_TRUE(SetDword(key, u"NetworkConnections", static_cast<uint32_t>(c.connections)));
        }
        InstalledCore core(new CCoreUiState());
        // The settings must be stored before this call, since the cable channel is created during
        // it.
        ASSERT_EQ(1, core->Initialize(0));
        SmartPtr<Transports::CCommunicationChannel> channel = core->get_CableChannel();
        auto* cable = dynamic_cast<Transports::CHalvernTcpChannel*>(channel.Get());
        ASSERT_TRUE(cable);
        EXPECT_EQ(c.expected, cable->get_ConnectionCount());
        // Does not depend on the mode or the count: 45 seconds in every case.
        EXPECT_EQ(45000, cable->get_PeerTimeout());
        EXPECT_EQ(String(u""), cable->get_CertificateName());
    }
}

TEST(CableChannel, CertificateNameAndNoChannelWithoutStatusCallback) {
    PrivateComputer computer;
    ASSERT_TRUE(SetRawValue(HVSyncLib::CApplicationSettings::KeyName, u"HalvernCertificateName", Win32::REG_SZ,
                            TextBytes(u"hvcable")));
    InstalledCore core(new CCoreUiState());
    // Without a status callback there is no channel.
    core->LoadSettings();
    // LoadSettings has run, so missing settings are not what prevents the channel. Once Initialize
    // has succeeded below, the channel exists.
    EXPECT_FALSE(core->CreateCableChannel());
    ASSERT_EQ(1, core->Initialize(0));
    // The SmartPtr returned here is a temporary; the raw pointer stays usable because the core
    // holds the channel too.
    auto* cable = dynamic_cast<Transports::CHalvernTcpChannel*>(core->get_CableChannel().Get());
    ASSERT_TRUE(cable);
    EXPECT_EQ(String(u"hvcable"), cable->get_CertificateName());
}

TEST(CableFirewallRule, MadeOnceThenUpdatedInPlace) {
    PrivateComputer computer;
    ASSERT_TRUE(CCoreUiState::AddCableFirewallRule());
    // The second call must succeed as well, and the rule count below shows that it added no second
    // rule.
    ASSERT_TRUE(CCoreUiState::AddCableFirewallRule());
    std::vector<SmartPtr<AdvancedPlatform::CFirewallRuleObject>> rules;
    ASSERT_TRUE(computer.firewall()->GetRules(rules));
    ASSERT_EQ(1u, rules.size());
    const AdvancedPlatform::CFirewallRuleObject& r = *rules[0];
    EXPECT_EQ(String(u"Halvern Share"), r.Name);
    EXPECT_EQ(String(u"For allowing access to a disconnected, private network on 169.254.x.x"), r.Description);
    EXPECT_EQ(String(u""), r.Grouping);
    // The rule applies to the running program only, here the test executable.
    EXPECT_EQ(Platform::CUtil::GetModulePath(), r.ApplicationName);
    EXPECT_EQ(String(u"169.254.0.0/16"), r.LocalAddresses);
    EXPECT_EQ(String(u"169.254.0.0/16"), r.RemoteAddresses);
    EXPECT_EQ(String(u"Lan"), r.InterfaceTypes);
    // The range has both ends included: 6547 to 6562 is 16 ports.
    EXPECT_EQ(String(u"6547-6562"), r.LocalPorts);
    EXPECT_EQ(AdvancedPlatform::NET_FW_IP_PROTOCOL_ANY, r.Protocol);
    EXPECT_EQ(1, r.Enabled);
    // Initialize makes the rule too, and still only one.
    InstalledCore core(new CCoreUiState());
    ASSERT_EQ(1, core->Initialize(0));
    // The vector still holds the rule from the first call, so a size of 1 also depends on GetRules
    // replacing the contents. The reference `r` must not be used from here on.
    ASSERT_TRUE(computer.firewall()->GetRules(rules));
    EXPECT_EQ(1u, rules.size());
    // A rule set that cannot be had: false, and the channel is made anyway.
    computer.firewall()->set_Unavailable(1);
    EXPECT_FALSE(CCoreUiState::AddCableFirewallRule());
    // Shut down first, so that the next Initialize has to create the channel anew while the
    // firewall is unavailable.
    core->Shutdown();
    ASSERT_EQ(1, core->Initialize(0));
    EXPECT_TRUE(core->get_CableChannel());
}

// The cable adapter going down (its carrier lost) ends the link as a lost
// peer at once: 1326 comes although neither side's peer time-out (an hour
// here) can pass. Another adapter going down first changes nothing.
TEST(CableChannel, TheCableAdapterGoingDownEndsTheLinkAsALostPeer) {
    HV_REQUIRE_NET_NAMESPACES();
    hvtest::CableNamespaces cable;
    ASSERT_TRUE(cable.ok()) << cable.error();
    // Another adapter: a pair of its own, both ends in a.
    ASSERT_TRUE(cable.a().AddVethPair("hvother0", "hvother1"));
    for (const char* end : {"hvother0", "hvother1"}) ASSERT_TRUE(cable.a().SetUp(end));
    PrivateComputer computer;
    transporttest::TransportLog log;
    ASSERT_TRUE(log.Opened());
    constexpr int kHour = 3600000;
    SmartPtr<Transports::CHalvernTcpChannel> peer;
    // The peer is made and started inside Run, so that its sockets belong to the network namespace
    // of b, at the far end of the cable.
    ASSERT_TRUE(cable.b().Run([&] {
        peer = new Transports::CHalvernTcpChannel(Transports::DefaultStatusCallback, u"");
        peer->set_ConnectionCount(1);
        peer->set_PeerTimeout(kHour);
        ASSERT_EQ(1, peer->Start());
    }));
    RecordingWindow window;
    InstalledCore core(new CCoreUiState());
    SmartPtr<Transports::CCommunicationChannel> channel;
    ASSERT_TRUE(cable.a().Run([&] {
        ASSERT_EQ(1, core->Initialize(0));
        // Set before the channel starts; a connection made earlier would find no window to post
        // to.
        core->set_MainWindow(window.hwnd());
        channel = core->get_CableChannel();
        ASSERT_TRUE(channel);
        // Replaces the 45 seconds the core sets. The wait below gives up after 120 seconds, so a
        // loss seen there cannot come from this time-out.
        channel->set_PeerTimeout(kHour);
        ASSERT_EQ(1, channel->Start());
    }));
    // Looks every 10 ms and returns as soon as a message is there; the 120 seconds are spent only
    // when the test is about to fail.
    auto waitFor = [&](Win32::UINT message) {
        for (auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
             std::chrono::steady_clock::now() < deadline; std::this_thread::sleep_for(std::chrono::milliseconds(10)))
            if (window.Count(message) != 0) return true;
        return false;
    };
    ASSERT_TRUE(waitFor(HVSyncLib::WM_PEER_CONNECTED));
    // The unrelated adapter goes down while the link is up. Any reaction to it would show in the
    // loss count or in the log lines checked at the end.
    ASSERT_TRUE(cable.a().SetUp("hvother0", false));
    ASSERT_TRUE(cable.a().SetUp(cable.options().nameA, false));
    ASSERT_TRUE(waitFor(HVSyncLib::WM_CONNECTION_LOST));
    EXPECT_EQ(1u, window.Count(HVSyncLib::WM_CONNECTION_LOST));
    auto linesWith = [&](const std::string& part) {
        size_t n = 0;
        for (const std::string& m : log.Messages()) n += m.find(part) != std::string::npos ? 1 : 0;
        return n;
    };
    // The log must name the adapter that carried the link, and only once.
    EXPECT_EQ(1u, log.Count("The cable adapter '" + cable.options().nameA + "' went down: the other computer is lost"));
    EXPECT_EQ(0u, linesWith("The cable adapter 'hvother0'"));
    EXPECT_EQ(0u, linesWith("Lost Peer"));
    peer->Stop();
    core->Shutdown();
    core->set_MainWindow(0);
}

// The lines of the chain that carry the given rule name.
std::vector<std::string> RuleLines(const std::string& listing, const std::string& name) {
    std::vector<std::string> lines;
    size_t at = 0;
    while (at < listing.size()) {
        size_t end = listing.find('\n', at);
        std::string line = listing.substr(at, end == std::string::npos ? std::string::npos : end - at);
        // Without a final newline the rest of the text is the last line, and `at` is set to the
        // end to finish the loop. For "a\nb" it goes from 0 to 2 to 3.
        at = end == std::string::npos ? listing.size() : end + 1;
        // The closing quote is part of the search, so a rule whose name merely begins with this
        // one is not counted.
        if (line.find("comment \"" + name + "\"") != std::string::npos) lines.push_back(line);
    }
    return lines;
}

TEST(CableFirewallRule, OneNftRuleInANamespaceAfterTwoCalls) {
    HV_REQUIRE_NET_NAMESPACES();
    hvtest::CableNamespaces cable;
    ASSERT_TRUE(cable.ok()) << cable.error();
    PrivateComputer computer;
    std::string listing;
    ASSERT_TRUE(cable.a().Run([&] {
        SmartPtr<AdvancedPlatform::CNftFirewallBackend> nft = new AdvancedPlatform::CNftFirewallBackend();
        // A failed assertion leaves only the lambda. It comes before the backend is switched, so
        // nothing has to be put back in that case.
        ASSERT_TRUE(nft->IsAvailable()) << "nft cannot be run in the namespace";
        AdvancedPlatform::CWindowsFirewall::SetDefaultBackend(nft.Get());
        // These calls use EXPECT, not ASSERT, so that a failure still reaches the line that
        // restores the backend.
        EXPECT_TRUE(CCoreUiState::AddCableFirewallRule());
        EXPECT_TRUE(CCoreUiState::AddCableFirewallRule());
        // The default backend is shared by the whole process; the recording one of this test's
        // computer goes back in before the lambda ends.
        AdvancedPlatform::CWindowsFirewall::SetDefaultBackend(computer.firewall().Get());
    }));
    ASSERT_EQ(0, cable.a().Exec({"nft", "list", "chain", "inet", "halvern_share", "input"}, &listing)) << listing;
    std::vector<std::string> lines = RuleLines(listing, "Halvern Share");
    // As with the recorded rule, the second call must leave a single rule, this time in nft's own
    // listing.
    ASSERT_EQ(1u, lines.size()) << listing;
    const std::string& line = lines[0];
    // In nft the rule is tied to the cable's adapter by name, where the recorded rule has only the
    // interface type "Lan".
    EXPECT_NE(std::string::npos, line.find("iifname \"" + cable.options().nameA + "\"")) << line;
    EXPECT_NE(std::string::npos, line.find("ip saddr 169.254.0.0/16")) << line;
    EXPECT_NE(std::string::npos, line.find("ip daddr 169.254.0.0/16")) << line;
    EXPECT_NE(std::string::npos, line.find("dport 6547-6562")) << line;
    EXPECT_NE(std::string::npos, line.find("accept")) << line;
}

}  // namespace
