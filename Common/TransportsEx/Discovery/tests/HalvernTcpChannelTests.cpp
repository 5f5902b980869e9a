// The cable channel: the admission check (addresses given as text, adapters
// made in a network namespace), and two hosts in two namespaces joined by a
// veth pair named like the cable adapter, which find each other, connect on
// port 6547 (6547-6550 with four connections), refuse a link without the
// cable's description, and close a third host that connects to the server.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <thread>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include <climits>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <sys/wait.h>

#include "EngineTestSupport.h"
#include "TempDir.h"
#include "NetNamespace.h"
#include "TransportLog.h"
#include "TransportsEx/Discovery/HalvernTcpChannel.h"
#include "TransportsEx/Tcp/TcpChannel.h"
#include "TransportsEx/Tcp/TcpDevice.h"
#include "TransportsEx/Tcp/TcpMultiChannel.h"

using namespace Transports;
using Base::SmartPtr;
using Base::String;
using enginetest::ArrayOf;
using enginetest::BytesOf;
using enginetest::CEcho;
using enginetest::CStatusRecorder;
using enginetest::WaitUntil;
using transporttest::Bytes;

namespace {

std::string Utf8(const String& s) { return s.IsNull() ? std::string("(null)") : s.ToUtf8String(); }

bool HasLine(const transporttest::TransportLog& log, const std::string& line) { return log.Count(line) > 0; }

// ---- admission: texts and prefixes ---------------------------------------------

TEST(HalvernAdmissionTest, EmptyPeerIsRefusedWithoutALine) {
    transporttest::TransportLog log;
    ASSERT_TRUE(log.Opened());
    SmartPtr<CHalvernTcpChannel> channel = new CHalvernTcpChannel(new CStatusRecorder(), u"");
    const size_t before = log.Messages().size();
    for (String peer : {String(nullptr), String(u"")}) {
        String host = u"stale";
        EXPECT_EQ(channel->AllowConnection(peer, host), 0);
        EXPECT_FALSE(host.IsNull());
        EXPECT_EQ(host.get_Length(), 0);
    }
    EXPECT_EQ(log.Messages().size(), before);
}

TEST(HalvernAdmissionTest, PeerOutsideLinkLocalIsDenied) {
    transporttest::TransportLog log;
    ASSERT_TRUE(log.Opened());
    SmartPtr<CHalvernTcpChannel> channel = new CHalvernTcpChannel(new CStatusRecorder(), u"");
    for (const char16_t* peer : {u"127.0.0.7", u"169.25.4.1", u"not an address"}) {
        String host = u"stale";
        EXPECT_EQ(channel->AllowConnection(peer, host), 0);
        EXPECT_FALSE(host.IsNull());
        EXPECT_EQ(host.get_Length(), 0);
        const std::string line = "CHalvernTcpChannel attempting to connect to '" + Utf8(peer) + "', denied";
        EXPECT_EQ(log.Count(line), 1u) << line;
    }
}

TEST(HalvernAdmissionTest, DescriptionPrefixesIgnoreCaseAndNeedTheWholePrefix) {
    const std::vector<String> prefixes = CHalvernTcpChannel::DefaultAdapterDescriptions();
    ASSERT_EQ(prefixes.size(), 2u);
    EXPECT_EQ(Utf8(prefixes[0]), "Halvern(TM) Networking");
    EXPECT_EQ(Utf8(prefixes[1]), "USB4(TM) P2P Network Adapter");
    struct Case {
        const char16_t* description;
        bool accepted;
    };
    const Case cases[] = {
        {u"Halvern(TM) Networking", true},
        {u"halvern(tm) networking", true},
        {u"USB4(TM) P2P Network Adapter #2", true},
        {u"usb4(tm) p2p network adapter", true},
        {u"USB4(TM) P2P Network Adapte", false},
        {u"Halvern", false},
        {u"veth", false},
        {u"", false},
        {u" Halvern(TM) Networking", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CHalvernTcpChannel::DescriptionMatches(c.description, prefixes), c.accepted) << Utf8(c.description);
    EXPECT_FALSE(CHalvernTcpChannel::DescriptionMatches(String(nullptr), prefixes));

    SmartPtr<CHalvernTcpChannel> channel = new CHalvernTcpChannel(new CStatusRecorder(), u"");
    EXPECT_EQ(Utf8(channel->GetName()), "Broadcast Tcp Channel");
    EXPECT_EQ(channel->IsAuthenticatedChannel(), 0);
    EXPECT_EQ(Utf8(channel->get_BroadcastAddress()), "169.254.255.255");
    channel->set_AcceptedAdapterDescriptions({String(u"Other Cable")});
    EXPECT_EQ(channel->get_AcceptedAdapterDescriptions().size(), 1u);
}

// ---- admission: adapters in a namespace -----------------------------------------

class CListenInterfaceProbe : public CHalvernTcpChannel {
public:
    CListenInterfaceProbe()
        : CBroadcastTcpChannel(new CStatusRecorder(), CableBroadcastAddress, u""),
          CHalvernTcpChannel(new CStatusRecorder(), u"") {}
    std::string ListenInterface() { return GetListenInterface(); }
};


struct AdapterCase {
    const char* what;
    std::string alias;                   // empty: none (the description is "veth")
    std::vector<std::string> addresses;  // of hvc0, in order
    bool routeWithoutAddress;            // 169.254.0.0/16 on hvc0 with no address
    bool allowed;
    std::string host;
    std::string line;  // the one line expected
};

TEST(HalvernAdmissionTest, AdapterOfTheRouteDecides) {
    HV_REQUIRE_NET_NAMESPACES();
    const std::string peer = "169.254.30.2";
    const std::vector<AdapterCase> cases = {
        {"cable adapter", "USB4(TM) P2P Network Adapter", {"169.254.30.1/16"}, false, true, "169.254.30.1",
         "CHalvernTcpChannel connection allowed on adapter: 'USB4(TM) P2P Network Adapter' to destination "
         "address: '169.254.30.2', host address: '169.254.30.1'"},
        {"other case, numbered", "halvern(tm) networking #2", {"169.254.30.1/16"}, false, true, "169.254.30.1",
         "CHalvernTcpChannel connection allowed on adapter: 'halvern(tm) networking #2' to destination "
         "address: '169.254.30.2', host address: '169.254.30.1'"},
        {"two addresses", "Halvern(TM) Networking", {"169.254.30.7/16", "169.254.30.1/16"}, false, true,
         "169.254.30.7",
         "CHalvernTcpChannel connection allowed on adapter: 'Halvern(TM) Networking' to destination "
         "address: '169.254.30.2', host address: '169.254.30.7'"},
        {"ordinary adapter", "", {"169.254.30.1/16"}, false, false, "", "CHalvernTcpChannel cannot connect to 'veth'"},
        {"description shorter than the prefix", "USB4(TM) P2P", {"169.254.30.1/16"}, false, false, "",
         "CHalvernTcpChannel cannot connect to 'USB4(TM) P2P'"},
        {"no address yet", "Halvern(TM) Networking", {}, true, false, "",
         "CHalvernTcpChannel cannot get host address for 'Halvern(TM) Networking'"},
        {"no route", "Halvern(TM) Networking", {}, false, false, "",
         "CHalvernTcpChannel could not find network interface to connect to '169.254.30.2'"},
    };
    for (const AdapterCase& c : cases) {
        SCOPED_TRACE(c.what);
        hvtest::NetNamespace ns("hvadm");
        ASSERT_TRUE(ns.ok()) << ns.error();
        std::string out;
        ASSERT_TRUE(ns.AddVethPair("hvc0", "hvc1", &out)) << out;
        if (!c.alias.empty()) {
            ASSERT_EQ(ns.Ip({"link", "set", "dev", "hvc0", "alias", c.alias}, &out), 0) << out;
        }
        for (const std::string& a : c.addresses) ASSERT_TRUE(ns.AddAddress("hvc0", a, &out)) << out;
        ASSERT_TRUE(ns.SetUp("hvc0", true, &out)) << out;
        ASSERT_TRUE(ns.SetUp("hvc1", true, &out)) << out;
        ASSERT_TRUE(ns.WaitRunning("hvc0"));
        if (c.routeWithoutAddress) {
            ASSERT_EQ(ns.Ip({"route", "add", "169.254.0.0/16", "dev", "hvc0"}, &out), 0) << out;
        }

        SmartPtr<CHalvernTcpChannel> channel = new CHalvernTcpChannel(new CStatusRecorder(), u"");
        transporttest::TransportLog log;
        ASSERT_TRUE(log.Opened());
        int result = -1;
        String host = u"stale";
        ASSERT_TRUE(ns.Run([&] { result = channel->AllowConnection(String(peer.c_str()), host); }));
        EXPECT_EQ(result, c.allowed ? 1 : 0);
        EXPECT_FALSE(host.IsNull());
        EXPECT_EQ(Utf8(host), c.host);
        EXPECT_EQ(log.TransportMessages(), (std::vector<std::string>{c.line}));
    }
}

// The cable is what the adapter is (its driver, its root-set alias, or a
// description from those), never what it is called: a LAN card in PCI domain
// 2 is "enP2p33s0".
TEST(HalvernAdmissionTest, TheCableIsTheDriverOrTheAliasNeverTheName) {
    const std::vector<String> prefixes = CHalvernTcpChannel::DefaultAdapterDescriptions();
    struct Case {
        std::string name, driver, alias;
        bool wireless;
        bool cable;
    } const cases[] = {
        {"thunderbolt0", "thunderbolt-net", "", false, true},
        {"eth0", "r8169", "USB4(TM) P2P Network Adapter", false, true},
        {"eth0", "r8169", "Halvern(TM) Networking #2", false, true},
        {"p2p0", "veth", "", false, false},
        {"enP2p33s0", "igb", "", false, false},
        {"enP2P3", "", "", false, false},
        {"prot_usb4net0", "", "", false, false},
        {"eth0", "r8169", "", false, false},
        {"usb0", "thunderbolt", "", false, false},
        {"hvp2", "veth", "", false, false},
        // Wi-Fi Direct's group and device interfaces, and any wireless
        // device whatever it is called or aliased: never the cable.
        {"p2p-wlan0-0", "iwlwifi", "", true, false},
        {"p2p-dev-wlan0", "", "", true, false},
        {"wlan0", "iwlwifi", "USB4(TM) P2P Network Adapter", true, false},
        {"thunderbolt0", "thunderbolt-net", "", true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name + " " + c.driver + " " + c.alias);
        Os::AdapterInfo adapter;
        adapter.name = c.name;
        adapter.driver = c.driver;
        adapter.alias = c.alias;
        adapter.description = Os::MakeAdapterDescription(c.alias, c.driver, c.name);
        if (c.wireless) adapter.flags |= Os::AdapterWireless;
        EXPECT_EQ(CHalvernTcpChannel::IsCableAdapter(adapter, prefixes), c.cable);
    }
    // A description that is only the interface name never matches, whatever
    // the prefixes.
    Os::AdapterInfo named;
    named.name = "enP2p33s0";
    named.description = Os::MakeAdapterDescription("", "", named.name);
    EXPECT_FALSE(CHalvernTcpChannel::IsCableAdapter(named, {String(u"enP2p")}));
}

// The admission of a peer behind real interfaces: one only named like the
// cable is refused, one with the cable adapter's alias admitted, whatever its
// name.
TEST(HalvernAdmissionTest, AnInterfaceOnlyNamedLikeTheCableIsRefused) {
    HV_REQUIRE_NET_NAMESPACES();
    struct Case {
        const char* name;
        const char* alias;  // "" none
        int allowed;
        std::string line;
    } const cases[] = {
        {"enP2p33s0", "", 0, "CHalvernTcpChannel cannot connect to 'veth'"},
        {"p2p0", "", 0, "CHalvernTcpChannel cannot connect to 'veth'"},
        {"p2p-wlan0-0", "", 0, "CHalvernTcpChannel cannot connect to 'veth'"},
        {"prot_usb4net0", "", 0, "CHalvernTcpChannel cannot connect to 'veth'"},
        {"hvcable0", "USB4(TM) P2P Network Adapter", 1,
         "CHalvernTcpChannel connection allowed on adapter: 'USB4(TM) P2P Network Adapter' to destination "
         "address: '169.254.31.2', host address: '169.254.31.1'"},
        {"enP2p34s0", "USB4(TM) P2P Network Adapter", 1,
         "CHalvernTcpChannel connection allowed on adapter: 'USB4(TM) P2P Network Adapter' to destination "
         "address: '169.254.31.2', host address: '169.254.31.1'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        hvtest::NetNamespace ns("hvadn");
        ASSERT_TRUE(ns.ok()) << ns.error();
        std::string out;
        ASSERT_TRUE(ns.AddVethPair(c.name, "hvn1", &out)) << out;
        if (*c.alias) {
            ASSERT_EQ(ns.Ip({"link", "set", "dev", c.name, "alias", c.alias}, &out), 0) << out;
        }
        ASSERT_TRUE(ns.AddAddress(c.name, "169.254.31.1/16", &out)) << out;
        ASSERT_TRUE(ns.SetUp(c.name, true, &out)) << out;
        ASSERT_TRUE(ns.SetUp("hvn1", true, &out)) << out;
        ASSERT_TRUE(ns.WaitRunning(c.name));

        SmartPtr<CHalvernTcpChannel> channel = new CHalvernTcpChannel(new CStatusRecorder(), u"");
        transporttest::TransportLog log;
        ASSERT_TRUE(log.Opened());
        int result = -1;
        String host = u"stale";
        ASSERT_TRUE(ns.Run([&] { result = channel->AllowConnection(String(u"169.254.31.2"), host); }));
        EXPECT_EQ(result, c.allowed);
        EXPECT_EQ(Utf8(host), c.allowed ? "169.254.31.1" : "");
        EXPECT_EQ(log.TransportMessages(), (std::vector<std::string>{c.line}));
        // Nor is the discovery listener bound to it unless it is the cable.
        SmartPtr<CListenInterfaceProbe> probe = new CListenInterfaceProbe();
        std::string listen = "(not run)";
        ASSERT_TRUE(ns.Run([&] { listen = probe->ListenInterface(); }));
        EXPECT_EQ(listen, c.allowed ? std::string(c.name) : std::string());
    }
}

// A veth named as Wi-Fi Direct names its groups, which the kernel shows as a
// wireless device (here a stand-in for its sysfs folder): refused; the test
// cable beside it is still admitted.
TEST(HalvernAdmissionTest, AWirelessInterfaceNamedLikeTheCableIsRefused) {
    HV_REQUIRE_NET_NAMESPACES();
    hvtest::NetNamespace ns("hvadw");
    ASSERT_TRUE(ns.ok()) << ns.error();
    std::string out;
    ASSERT_TRUE(ns.AddVethPair("p2p-wlan0-0", "hvw1", &out)) << out;
    ASSERT_TRUE(ns.AddVethPair("p2p0", "hvw3", &out)) << out;
    // Both carry the cable adapter's alias: only being wireless tells them apart.
    for (const char* name : {"p2p-wlan0-0", "p2p0"})
        ASSERT_EQ(ns.Ip({"link", "set", "dev", name, "alias", "USB4(TM) P2P Network Adapter"}, &out), 0) << out;
    ASSERT_TRUE(ns.AddAddress("p2p-wlan0-0", "169.254.32.1/24", &out)) << out;
    ASSERT_TRUE(ns.AddAddress("p2p0", "169.254.33.1/24", &out)) << out;
    for (const char* name : {"p2p-wlan0-0", "hvw1", "p2p0", "hvw3"}) ASSERT_TRUE(ns.SetUp(name, true, &out)) << out;
    ASSERT_TRUE(ns.WaitRunning("p2p-wlan0-0"));
    ASSERT_TRUE(ns.WaitRunning("p2p0"));

    // What /sys/class/net shows of a wireless interface: its index, its
    // address and a "wireless" folder (a "phy80211" link would do as well).
    hvtest::TempDir sysfs;
    Os::AdapterInfo wifi;
    ASSERT_TRUE(ns.Run([&] {
        std::vector<Os::AdapterInfo> all;
        ASSERT_TRUE(Os::GetAdapters(all));
        for (const Os::AdapterInfo& a : all)
            if (a.name == "p2p-wlan0-0") wifi = a;
    }));
    ASSERT_NE(wifi.index, 0u);
    EXPECT_EQ(wifi.flags & Os::AdapterWireless, 0u);  // a veth as the system shows it
    const std::filesystem::path folder = sysfs / "p2p-wlan0-0";
    std::filesystem::create_directories(folder / "wireless");
    hvtest::WriteFile(folder / "ifindex", std::to_string(wifi.index) + "\n");
    std::string mac;
    for (uint8_t b : wifi.hardwareAddress) {
        char part[4];
        std::snprintf(part, sizeof part, "%s%02x", mac.empty() ? "" : ":", b);
        mac += part;
    }
    hvtest::WriteFile(folder / "address", mac + "\n");
    Os::SetNetSysfsRoot(sysfs.path().string());

    struct Case {
        const char* peer;
        int allowed;
        std::string line;
    } const cases[] = {
        {"169.254.32.2", 0, "CHalvernTcpChannel cannot connect to 'USB4(TM) P2P Network Adapter'"},
        {"169.254.33.2", 1,
         "CHalvernTcpChannel connection allowed on adapter: 'USB4(TM) P2P Network Adapter' to destination address: "
         "'169.254.33.2', host address: '169.254.33.1'"},
    };
    SmartPtr<CHalvernTcpChannel> channel = new CHalvernTcpChannel(new CStatusRecorder(), u"");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.peer);
        transporttest::TransportLog log;
        int result = -1;
        String host;
        ASSERT_TRUE(ns.Run([&] { result = channel->AllowConnection(String::FromUtf8(c.peer), host); }));
        EXPECT_EQ(result, c.allowed);
        EXPECT_EQ(log.TransportMessages(), (std::vector<std::string>{c.line}));
    }
    // The listener goes to the one cable interface, not to the Wi-Fi group.
    std::string listen;
    ASSERT_TRUE(ns.Run([&] {
        std::vector<Os::AdapterInfo> all;
        ASSERT_TRUE(Os::GetAdapters(all));
        for (const Os::AdapterInfo& a : all)
            if (CHalvernTcpChannel::IsCableAdapter(a, CHalvernTcpChannel::DefaultAdapterDescriptions()))
                listen += a.name + " ";
    }));
    EXPECT_EQ(listen, "p2p0 ");
    Os::SetNetSysfsRoot(std::string());
}

// ---- the discovery listener's interface -------------------------------------------


TEST(HalvernListenerTest, ListenerIsBoundToTheOneCableInterface) {
    HV_REQUIRE_NET_NAMESPACES();
    struct Case {
        const char* what;
        std::vector<std::string> aliases;  // of hvl0 and hvm0 ("" none)
        std::string expected;
    };
    const Case cases[] = {
        {"one cable adapter", {"USB4(TM) P2P Network Adapter", ""}, "hvl0"},
        {"no cable adapter", {"", "Ethernet"}, ""},
        {"two cable adapters", {"Halvern(TM) Networking", "Halvern(TM) Networking #2"}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        hvtest::NetNamespace ns("hvlis");
        ASSERT_TRUE(ns.ok()) << ns.error();
        std::string out;
        ASSERT_TRUE(ns.AddVethPair("hvl0", "hvl1", &out)) << out;
        ASSERT_TRUE(ns.AddVethPair("hvm0", "hvm1", &out)) << out;
        const char* names[] = {"hvl0", "hvm0"};
        for (int i = 0; i < 2; ++i) {
            if (!c.aliases[static_cast<size_t>(i)].empty()) {
                ASSERT_EQ(ns.Ip({"link", "set", "dev", names[i], "alias", c.aliases[static_cast<size_t>(i)]}, &out),
                          0)
                    << out;
            }
        }
        for (const char* name : {"hvl0", "hvl1", "hvm0", "hvm1"}) ASSERT_TRUE(ns.SetUp(name, true, &out)) << out;
        ASSERT_TRUE(ns.WaitRunning("hvl0"));
        ASSERT_TRUE(ns.WaitRunning("hvm0"));
        SmartPtr<CListenInterfaceProbe> probe = new CListenInterfaceProbe();
        std::string found = "(not run)";
        ASSERT_TRUE(ns.Run([&] { found = probe->ListenInterface(); }));
        EXPECT_EQ(found, c.expected);
    }
}

// ---- two hosts over a cable-like link --------------------------------------------

// One cable channel per namespace, started on a thread of that namespace (its
// tasks and inner channels live there too).
struct CableSide {
    SmartPtr<CStatusRecorder> status = new CStatusRecorder();
    SmartPtr<CHalvernTcpChannel> channel;
};

void StartSide(hvtest::NetNamespace& ns, CableSide& side, uint32_t connections, uint32_t priority) {
    side.channel = new CHalvernTcpChannel(side.status.Get(), u"");
    side.channel->set_ConnectionCount(connections);
    side.channel->set_PeerTimeout(45000);
    if (priority != 0) side.channel->set_Priority(priority);
    side.channel->RegisterRPC(u"Echo", new CEcho());
    ASSERT_TRUE(ns.Run([&] { side.channel->Start(); }));
}

void StopSide(CableSide& side) {
    if (side.channel) side.channel->Stop();
    side.channel = nullptr;
}

std::string PortOf(CCommunicationChannel* member) {
    auto* tcp = dynamic_cast<CTcpChannel*>(member);
    if (!tcp) return "?";
    CTcpBaseDevice* device = tcp->GetTcpDevice().Get();
    if (auto* client = dynamic_cast<CTcpClientDevice*>(device)) return std::to_string(client->get_Port());
    if (auto* server = dynamic_cast<CTcpServerDevice*>(device)) return std::to_string(server->get_Port());
    return "?";
}

class CableLinkTest : public ::testing::TestWithParam<uint32_t> {};

TEST_P(CableLinkTest, BothSidesConnectAndTheLowerPriorityIsTheClient) {
    HV_REQUIRE_NET_NAMESPACES();
    const uint32_t connections = GetParam();
    hvtest::CableNamespaces cable;
    ASSERT_TRUE(cable.ok()) << cable.error();
    transporttest::TransportLog log;
    ASSERT_TRUE(log.Opened());
    CableSide a;
    CableSide b;
    StartSide(cable.a(), a, connections, 0);
    // Equal priorities would never take a role.
    uint32_t other = a.channel->get_Priority() ^ 0x5A5A5A5Au;
    if (other == 0) other = 1;
    StartSide(cable.b(), b, connections, other);
    ASSERT_TRUE(WaitUntil([&] { return a.channel->IsConnected() && b.channel->IsConnected(); }, 10000));

    CableSide& client = a.channel->get_Priority() < b.channel->get_Priority() ? a : b;
    CableSide& server = &client == &a ? b : a;
    const std::string serverAddress = &server == &a ? "169.254.10.1" : "169.254.10.2";
    const std::string clientAddress = &server == &a ? "169.254.10.2" : "169.254.10.1";
    EXPECT_EQ(Utf8(client.channel->GetDiscoveredPeer()), serverAddress);
    EXPECT_EQ(Utf8(server.channel->GetDiscoveredPeer()), clientAddress);
    EXPECT_TRUE(HasLine(log, "CHalvernTcpChannel connection allowed on adapter: 'USB4(TM) P2P Network Adapter' to "
                             "destination address: '" + serverAddress + "', host address: '" + clientAddress + "'"));

    if (connections <= 1) {
        EXPECT_EQ(Utf8(client.channel->GetInnerChannel()->GetName()), "Tcp Client (" + serverAddress + ":6547)");
        EXPECT_EQ(Utf8(server.channel->GetInnerChannel()->GetName()), "Tcp Server (6547)");
        EXPECT_TRUE(HasLine(log, "CBroadcastTcpChannel::ConnectToHost() called.  Single Channel, IP Address: " +
                                     serverAddress + ", Port: 6547"));
        EXPECT_TRUE(HasLine(log, "CBroadcastTcpChannel::StartServer() called.  Single Channel, Port: 6547, Address: " +
                                     serverAddress));
    } else {
        for (CableSide* side : {&client, &server}) {
            auto* bundle = dynamic_cast<CTcpMultiChannel*>(side->channel->GetInnerChannel().Get());
            ASSERT_NE(bundle, nullptr);
            auto members = bundle->GetMembers();
            ASSERT_EQ(members->get_Count(), static_cast<int>(connections));
            for (int i = 0; i < members->get_Count(); ++i) {
                EXPECT_EQ(members->get_Item(i)->GetStatus(), ChannelStatusPeerConnected) << i;
                EXPECT_EQ(PortOf(members->get_Item(i).Get()), std::to_string(6547 + i));
            }
        }
        for (uint32_t i = 0; i < connections; ++i)
            EXPECT_TRUE(HasLine(log, "CBroadcastTcpChannel::ConnectToHost() called.  Channel " + std::to_string(i) +
                                         ", IP Address: " + serverAddress + ", Port: " + std::to_string(6547 + i)));
    }
    // The procedure registered before Start answers across, both ways.
    SmartPtr<Base::ByteArray> reply;
    ASSERT_EQ(client.channel->MakeRemoteCall(u"Echo", ArrayOf({7, 8, 9}), reply, 10000), 1);
    EXPECT_EQ(BytesOf(reply), (Bytes{7, 8, 9}));
    ASSERT_EQ(server.channel->MakeRemoteCall(u"Echo", ArrayOf({4}), reply, 10000), 1);
    EXPECT_EQ(BytesOf(reply), (Bytes{4}));
    EXPECT_EQ(server.channel->get_PeerTimeout(), 45000);
    StopSide(a);
    StopSide(b);
}

INSTANTIATE_TEST_SUITE_P(Connections, CableLinkTest, ::testing::Values(1u, 4u),
                         [](const ::testing::TestParamInfo<uint32_t>& info) {
                             return "Count" + std::to_string(info.param);
                         });

TEST(CableLinkRefusalTest, WithoutTheCableDescriptionNothingConnects) {
    HV_REQUIRE_NET_NAMESPACES();
    hvtest::CableLinkOptions options;
    options.alias = "";
    // Names that are not the cable's either.
    options.nameA = "hvr0";
    options.nameB = "hvr1";
    hvtest::CableNamespaces cable(options);
    ASSERT_TRUE(cable.ok()) << cable.error();
    transporttest::TransportLog log;
    ASSERT_TRUE(log.Opened());
    CableSide a;
    CableSide b;
    StartSide(cable.a(), a, 1, 0);
    StartSide(cable.b(), b, 1, a.channel->get_Priority() + 1);
    // Each side hears the other and refuses it: two lines at least.
    ASSERT_TRUE(WaitUntil([&] { return log.Count("CHalvernTcpChannel cannot connect to 'veth'") >= 2; }, 10000));
    EXPECT_FALSE(a.channel->GetInnerChannel());
    EXPECT_FALSE(b.channel->GetInnerChannel());
    EXPECT_FALSE(a.channel->IsConnected());
    EXPECT_EQ(a.status->Statuses().size(), 0u);
    EXPECT_EQ(b.status->Statuses().size(), 0u);
    StopSide(a);
    StopSide(b);
}

// A raw socket in a namespace: a datagram, or a TCP connection from a given
// local address.
int BoundSocket(int type, const char* local) {
    const int fd = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    inet_pton(AF_INET, local, &a.sin_addr);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

TEST(CableLinkRefusalTest, AThirdHostThatConnectsFirstToTheServerIsClosed) {
    HV_REQUIRE_NET_NAMESPACES();
    hvtest::CableNamespaces cable;
    ASSERT_TRUE(cable.ok()) << cable.error();
    std::string out;
    // The third host shares the link: a second address in namespace b.
    ASSERT_TRUE(cable.b().AddAddress("p2p1", "169.254.10.3/16", &out)) << out;

    CableSide a;
    StartSide(cable.a(), a, 1, 0x80000000u);
    // The peer's discovery datagram (priority below a's), sent by hand from
    // 169.254.10.2: a becomes the server for that address only.
    ASSERT_TRUE(cable.b().Run([&] {
        const int fd = BoundSocket(SOCK_DGRAM, "169.254.10.2");
        ASSERT_GE(fd, 0);
        int one = 1;
        ASSERT_EQ(::setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &one, sizeof one), 0);
        const std::vector<uint8_t> datagram = CBroadcastTcpChannel::MakeDatagram(0x10u);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(6548);
        inet_pton(AF_INET, "169.254.255.255", &to.sin_addr);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!a.channel->GetInnerChannel() && std::chrono::steady_clock::now() < deadline) {
            ::sendto(fd, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        ::close(fd);
    }));
    ASSERT_TRUE(a.channel->GetInnerChannel());
    EXPECT_EQ(Utf8(a.channel->GetDiscoveredPeer()), "169.254.10.2");
    auto* tcp = dynamic_cast<CTcpChannel*>(a.channel->GetInnerChannel().Get());
    ASSERT_NE(tcp, nullptr);
    auto* device = dynamic_cast<CTcpServerDevice*>(tcp->GetTcpDevice().Get());
    ASSERT_NE(device, nullptr);
    ASSERT_TRUE(WaitUntil([&] { return device->IsInitialized() == 1; }));
    EXPECT_EQ(device->get_HostAddress(), String(u"169.254.10.1"));

    // The third host connects first and is closed.
    ASSERT_TRUE(cable.b().Run([&] {
        const int fd = BoundSocket(SOCK_STREAM, "169.254.10.3");
        ASSERT_GE(fd, 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(6547);
        inet_pton(AF_INET, "169.254.10.1", &to.sin_addr);
        ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
        pollfd p{fd, POLLIN, 0};
        ASSERT_EQ(::poll(&p, 1, 10000), 1);
        char byte = 0;
        EXPECT_LE(::recv(fd, &byte, 1, 0), 0);  // closed or reset, nothing served
        ::close(fd);
    }));
    EXPECT_FALSE(a.channel->IsConnected());

    // The discovered peer itself is served.
    CableSide b;
    StartSide(cable.b(), b, 1, 0x10u);
    ASSERT_TRUE(WaitUntil([&] { return a.channel->IsConnected() && b.channel->IsConnected(); }, 10000));
    SmartPtr<Base::ByteArray> reply;
    ASSERT_EQ(b.channel->MakeRemoteCall(u"Echo", ArrayOf({5}), reply, 10000), 1);
    EXPECT_EQ(BytesOf(reply), (Bytes{5}));
    StopSide(b);
    StopSide(a);
}

// ---- two processes, one per namespace ------------------------------------------

constexpr const char* kCableChildDirVar = "HV_CABLE_CHILD_DIR";

// The peer process of the two-process test, started by it inside namespace
// b: runs one cable channel with "Echo", reports once connected and serves
// until told to stop.
TEST(CableChildProcess, DISABLED_Peer) {
    const char* dirText = std::getenv(kCableChildDirVar);
    if (!dirText) GTEST_SKIP() << "started only by the two-process cable test";
    const std::filesystem::path dir(dirText);
    SmartPtr<CHalvernTcpChannel> channel = new CHalvernTcpChannel(new CStatusRecorder(), u"");
    channel->RegisterRPC(u"Echo", new CEcho());
    channel->Start();
    const bool connected = WaitUntil([&] { return channel->IsConnected() == 1; }, 30000);
    SmartPtr<CCommunicationChannel> inner = channel->GetInnerChannel();
    hvtest::WriteFile(dir / "report.tmp", "connected=" + std::to_string(connected ? 1 : 0) + " priority=" +
                                              std::to_string(channel->get_Priority()) +
                                              " inner=" + (inner ? Utf8(inner->GetName()) : "") + "\n");
    std::filesystem::rename(dir / "report.tmp", dir / "report");
    WaitUntil([&] { return std::filesystem::exists(dir / "stop"); }, 60000);
    channel->Stop();
}

TEST(CableProcessTest, TwoProcessesOnePerNamespaceConnectAndCallAcross) {
    HV_REQUIRE_NET_NAMESPACES();
    hvtest::CableNamespaces cable;
    ASSERT_TRUE(cable.ok()) << cable.error();
    hvtest::TempDir dir;
    char exe[PATH_MAX] = {};
    const ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
    ASSERT_GT(n, 0);
    ::setenv(kCableChildDirVar, dir.path().c_str(), 1);
    const pid_t child = cable.b().Spawn({std::string(exe, static_cast<size_t>(n)),
                                         "--gtest_filter=CableChildProcess.DISABLED_Peer",
                                         "--gtest_also_run_disabled_tests", "--gtest_brief=1"});
    ::unsetenv(kCableChildDirVar);
    ASSERT_GT(child, 0);
    struct Reaper {
        pid_t pid;
        std::filesystem::path stop;
        ~Reaper() {
            hvtest::WriteFile(stop, "stop");
            int st = 0;
            if (!WaitUntil([&] { return ::waitpid(pid, &st, WNOHANG) == pid; }, 10000)) {
                ::kill(pid, SIGKILL);
                ::waitpid(pid, &st, 0);
            }
        }
    } reaper{child, dir.path() / "stop"};

    CableSide a;
    StartSide(cable.a(), a, 1, 0);
    ASSERT_TRUE(WaitUntil([&] { return a.channel->IsConnected() == 1; }, 20000));
    SmartPtr<Base::ByteArray> reply;
    ASSERT_EQ(a.channel->MakeRemoteCall(u"Echo", ArrayOf({1, 2, 3, 4}), reply, 10000), 1);
    EXPECT_EQ(BytesOf(reply), (Bytes{1, 2, 3, 4}));

    ASSERT_TRUE(WaitUntil([&] { return std::filesystem::exists(dir.path() / "report"); }, 20000));
    const std::string report = hvtest::ReadFile(dir.path() / "report");
    const size_t at = report.find("priority=");
    ASSERT_NE(at, std::string::npos) << report;
    const unsigned long peerPriority = std::strtoul(report.c_str() + at + 9, nullptr, 10);
    const bool aIsClient = a.channel->get_Priority() < peerPriority;
    if (aIsClient) {
        EXPECT_EQ(Utf8(a.channel->GetInnerChannel()->GetName()), "Tcp Client (169.254.10.2:6547)");
        EXPECT_NE(report.find("inner=Tcp Server (6547)"), std::string::npos) << report;
    } else {
        EXPECT_EQ(Utf8(a.channel->GetInnerChannel()->GetName()), "Tcp Server (6547)");
        EXPECT_NE(report.find("inner=Tcp Client (169.254.10.1:6547)"), std::string::npos) << report;
    }
    EXPECT_EQ(report.rfind("connected=1", 0), 0u) << report;
    StopSide(a);
}

}  // namespace
