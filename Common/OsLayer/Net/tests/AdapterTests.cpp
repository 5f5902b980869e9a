// Adapter enumeration inside network namespaces made by the test, where the
// set of interfaces is known exactly.
#include "OsLayer/Net/Adapters.h"

#include <algorithm>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <net/if.h>
#include <net/if_arp.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "NetNamespace.h"
#include "TempDir.h"
#include "OsLayer/LastError.h"
#include "OsLayer/Net/Ipv4.h"

namespace {

// The result points into `list`, so it is valid only while that vector lives and is not changed. A
// missing name gives nullptr, which callers assert against before they dereference.
const Os::AdapterInfo* Find(const std::vector<Os::AdapterInfo>& list, const std::string& name) {
    auto it = std::find_if(list.begin(), list.end(), [&](const Os::AdapterInfo& a) { return a.name == name; });
    return it == list.end() ? nullptr : &*it;
}

// The set drops order and duplicates, so a test that cares about either has to check the indexes
// or the size as well.
std::set<std::string> Names(const std::vector<Os::AdapterInfo>& list) {
    std::set<std::string> names;
    for (const auto& a : list) names.insert(a.name);
    return names;
}

// Uses EXPECT because ASSERT cannot return from a function with a result; a text that does not
// parse marks the test failed but lets it run on.
uint32_t Addr(const char* text) {
    uint32_t a = 0;
    EXPECT_TRUE(Os::Ipv4FromText(text, a)) << text;
    return a;
}

// The MAC address `ip` shows for a device.
std::string MacOf(const hvtest::NetNamespace& ns, const std::string& device) {
    std::string out;
    if (ns.Ip({"-o", "link", "show", "dev", device}, &out) != 0) return {};
    // "link/ether " is 11 characters long, and a MAC address is 17: six pairs of digits and five
    // colons. A device of another link type gives an empty string.
    auto at = out.find("link/ether ");
    return at == std::string::npos ? std::string() : out.substr(at + 11, 17);
}

// Builds a fresh pair of namespaces for each test, with p2p0 in a() cabled to p2p1 in b(). SetUp
// adds six more interfaces to a() only, so that each state is present: running (hvbare0, hvbare1),
// down (hvdown0, hvdown1, hvnocar1) and up without carrier (hvnocar0). The tests compare against
// exactly this set, so a device added here changes their expected lists.
class NamespaceAdapters : public ::testing::Test {
protected:
    void SetUp() override {
        HV_REQUIRE_NET_NAMESPACES();
        m_cable = std::make_unique<hvtest::CableNamespaces>();
        ASSERT_TRUE(m_cable->ok()) << m_cable->error();
        auto& a = m_cable->a();
        std::string out;
        // Up and running, without IPv4 and without alias.
        ASSERT_TRUE(a.AddVethPair("hvbare0", "hvbare1", &out)) << out;
        // The address is a locally administered one (first byte 02), and the MTU differs from the
        // usual 1500, so AdapterWithoutAliasOrAddress can tell that both values were really read
        // from the device.
        ASSERT_EQ(a.Ip({"link", "set", "hvbare0", "address", "02:00:00:00:0b:01", "mtu", "1400"}, &out), 0) << out;
        // A veth has carrier only while both of its ends are up, so both are raised before either
        // is waited for. The wait is needed because the kernel updates the running state some time
        // after the command returns.
        ASSERT_TRUE(a.SetUp("hvbare0", true, &out)) << out;
        ASSERT_TRUE(a.SetUp("hvbare1", true, &out)) << out;
        ASSERT_TRUE(a.WaitRunning("hvbare0"));
        ASSERT_TRUE(a.WaitRunning("hvbare1"));
        // Down.
        ASSERT_TRUE(a.AddVethPair("hvdown0", "hvdown1", &out)) << out;
        // Administratively up, but no carrier (its peer is down).
        ASSERT_TRUE(a.AddVethPair("hvnocar0", "hvnocar1", &out)) << out;
        ASSERT_TRUE(a.SetUp("hvnocar0", true, &out)) << out;
        // A second address on the cable adapter, a host address.
        ASSERT_TRUE(a.AddAddress("p2p0", "169.254.77.7/32", &out)) << out;
    }

    // A pointer, so that the namespaces are created in SetUp after the requirement check and not
    // when the fixture is constructed.
    std::unique_ptr<hvtest::CableNamespaces> m_cable;
};

// GetAdapters runs inside Run because a netlink socket belongs to the namespace of the thread that
// opens it. An ASSERT that fails in the lambda returns from the lambda only, which is why the
// result of Run is asserted too.
TEST_F(NamespaceAdapters, ListsUpAdaptersOnlyNeverLoopback) {
    std::vector<Os::AdapterInfo> list;
    ASSERT_TRUE(m_cable->a().Run([&] { ASSERT_TRUE(Os::GetAdapters(list)) << Os::GetLastError(); }));
    // Exactly the interfaces that are up and running; never lo, never a down
    // interface, never one without carrier; also those without IPv4.
    EXPECT_EQ(Names(list), (std::set<std::string>{"p2p0", "hvbare0", "hvbare1"}));
    // Strictly rising indexes also rule out an adapter listed twice, which the set of names would
    // hide.
    for (size_t i = 1; i < list.size(); ++i) EXPECT_LT(list[i - 1].index, list[i].index) << "index order";
}

TEST_F(NamespaceAdapters, CableAdapterRecord) {
    std::vector<Os::AdapterInfo> list;
    ASSERT_TRUE(m_cable->a().Run([&] { ASSERT_TRUE(Os::GetAdapters(list)); }));
    const Os::AdapterInfo* p2p = Find(list, "p2p0");
    ASSERT_NE(p2p, nullptr);
    // Index 1 is the loopback device of the namespace.
    EXPECT_GT(p2p->index, 1u);
    EXPECT_EQ(p2p->alias, "USB4(TM) P2P Network Adapter");
    EXPECT_EQ(p2p->description, "USB4(TM) P2P Network Adapter");
    EXPECT_EQ(p2p->driver, "veth");
    EXPECT_EQ(p2p->kind, "veth");
    EXPECT_EQ(p2p->mtu, 1500u);
    EXPECT_EQ(p2p->linkType, ARPHRD_ETHER);
    EXPECT_EQ(p2p->HardwareAddressText(), MacOf(m_cable->a(), "p2p0"));
    EXPECT_EQ(p2p->hardwareAddress.size(), 6u);
    EXPECT_TRUE(p2p->IsUp());
    EXPECT_TRUE(p2p->IsRunning());
    EXPECT_TRUE(p2p->flags & Os::AdapterBroadcast);
    EXPECT_TRUE(p2p->flags & Os::AdapterMulticast);
    EXPECT_FALSE(p2p->flags & Os::AdapterPointToPoint);
    EXPECT_FALSE(p2p->flags & Os::AdapterLoopback);
    EXPECT_FALSE(p2p->flags & Os::AdapterWireless);
    // The stored flags must be the translation of the kernel's own bits. Wireless is masked out of
    // that translation, as it is a property found through sysfs and not an IFF_* bit.
    EXPECT_EQ(Os::AdapterFlagsFromKernel(p2p->kernelFlags) & ~Os::AdapterWireless, p2p->flags);

    ASSERT_EQ(p2p->ipv4.size(), 2u);
    // Searches by address so that the test does not depend on the order in which the two addresses
    // are listed.
    auto byAddress = [&](const char* text) -> const Os::AdapterAddress* {
        for (const auto& a : p2p->ipv4)
            if (a.address == Addr(text)) return &a;
        return nullptr;
    };
    const Os::AdapterAddress* main = byAddress("169.254.10.1");
    ASSERT_NE(main, nullptr);
    EXPECT_EQ(main->prefixLength, 16u);
    EXPECT_EQ(Os::Ipv4ToText(main->netmask), "255.255.0.0");
    EXPECT_EQ(Os::Ipv4ToText(main->broadcast), "169.254.255.255");
    EXPECT_EQ(Os::Ipv4ToText(main->configuredBroadcast), "169.254.255.255");
    EXPECT_EQ(main->label, "p2p0");
    const Os::AdapterAddress* host = byAddress("169.254.77.7");
    ASSERT_NE(host, nullptr);
    EXPECT_EQ(host->prefixLength, 32u);
    EXPECT_EQ(Os::Ipv4ToText(host->netmask), "255.255.255.255");
    // A /32 mask leaves no host bits to set, so the broadcast address is the address itself.
    EXPECT_EQ(host->broadcast, host->address);

    // The other end, in the other namespace, is the cable adapter there.
    std::vector<Os::AdapterInfo> other;
    ASSERT_TRUE(m_cable->b().Run([&] { ASSERT_TRUE(Os::GetAdapters(other)); }));
    // Only a() received the extra interfaces, so the far side lists its cable end and nothing
    // else.
    EXPECT_EQ(Names(other), (std::set<std::string>{"p2p1"}));
    ASSERT_EQ(other.size(), 1u);
    ASSERT_EQ(other[0].ipv4.size(), 1u);
    EXPECT_EQ(Os::Ipv4ToText(other[0].ipv4[0].address), "169.254.10.2");
    // "veth" is not a cable driver (see DescriptionFlagsAndCableNames), so it is the alias that
    // makes this adapter the cable.
    EXPECT_TRUE(Os::IsCableAdapter(other[0]));
}

TEST_F(NamespaceAdapters, AdapterWithoutAliasOrAddress) {
    std::vector<Os::AdapterInfo> list;
    ASSERT_TRUE(m_cable->a().Run([&] { ASSERT_TRUE(Os::GetAdapters(list)); }));
    const Os::AdapterInfo* bare = Find(list, "hvbare0");
    ASSERT_NE(bare, nullptr);
    EXPECT_TRUE(bare->alias.empty());
    EXPECT_EQ(bare->driver, "veth");
    EXPECT_EQ(bare->description, "veth");  // no alias: the driver's name
    EXPECT_TRUE(bare->ipv4.empty());
    EXPECT_EQ(bare->mtu, 1400u);
    EXPECT_EQ(bare->HardwareAddressText(), "02:00:00:00:0b:01");
}

// The same query object serves both calls: includeNotRunning stays set when includeLoopback is
// added, so the second list must be the first one plus lo.
TEST_F(NamespaceAdapters, QueryWidensTheList) {
    std::vector<Os::AdapterInfo> all, withLoopback;
    ASSERT_TRUE(m_cable->a().Run([&] {
        Os::AdapterQuery q;
        q.includeNotRunning = true;
        ASSERT_TRUE(Os::GetAdapters(all, q));
        q.includeLoopback = true;
        ASSERT_TRUE(Os::GetAdapters(withLoopback, q));
    }));
    EXPECT_EQ(Names(all), (std::set<std::string>{"p2p0", "hvbare0", "hvbare1", "hvdown0", "hvdown1", "hvnocar0",
                                                 "hvnocar1"}));
    const auto* down = Find(all, "hvdown0");
    ASSERT_NE(down, nullptr);
    EXPECT_FALSE(down->IsUp());
    EXPECT_FALSE(down->IsRunning());
    const auto* nocarrier = Find(all, "hvnocar0");
    ASSERT_NE(nocarrier, nullptr);
    // Up and running are separate states: this end was raised by the administrator, but its peer
    // is down, so it has no carrier.
    EXPECT_TRUE(nocarrier->IsUp());
    EXPECT_FALSE(nocarrier->IsRunning());

    const auto* lo = Find(withLoopback, "lo");
    ASSERT_NE(lo, nullptr);
    EXPECT_TRUE(lo->IsLoopback());
    ASSERT_EQ(lo->ipv4.size(), 1u);
    EXPECT_EQ(Os::Ipv4ToText(lo->ipv4[0].address), "127.0.0.1");
    EXPECT_EQ(lo->ipv4[0].prefixLength, 8u);
    // Seven adapters without lo, eight with it; a larger difference would mean that the loopback
    // option lets in something else.
    EXPECT_EQ(withLoopback.size(), all.size() + 1);
}

// The whole body runs inside the namespace, because the lookups by name, by index and of the
// address table must all see the same interfaces.
TEST_F(NamespaceAdapters, SingleAdapterAndAddressTable) {
    ASSERT_TRUE(m_cable->a().Run([&] {
        Os::AdapterInfo byName;
        ASSERT_TRUE(Os::GetAdapterByName("p2p0", byName));
        EXPECT_EQ(byName.description, "USB4(TM) P2P Network Adapter");
        Os::AdapterInfo byIndex;
        ASSERT_TRUE(Os::GetAdapter(byName.index, byIndex));
        EXPECT_EQ(byIndex.name, "p2p0");
        // A lookup of one adapter has to bring its addresses along as the full list does: the /16
        // and the /32 of p2p0.
        EXPECT_EQ(byIndex.ipv4.size(), 2u);

        // Whatever its state.
        Os::AdapterInfo down;
        ASSERT_TRUE(Os::GetAdapterByName("hvdown1", down));
        EXPECT_FALSE(down.IsUp());
        EXPECT_EQ(Os::GetDriverName(down.index, "hvdown1"), "veth");

        Os::AdapterInfo none;
        // A marker value: the three failing lookups below share this record, and the name must
        // still be there after the last of them.
        none.name = "untouched";
        // Cleared first, so that the error checked next can only come from the failing call.
        Os::SetLastError(0);
        EXPECT_FALSE(Os::GetAdapter(9999, none));
        EXPECT_EQ(Os::GetLastError(), Win32::ERROR_NOT_FOUND);
        EXPECT_FALSE(Os::GetAdapterByName("nothere0", none));
        EXPECT_EQ(Os::GetLastError(), Win32::ERROR_NOT_FOUND);
        // Interface indexes start at 1, so 0 is a bad argument and not merely an adapter that was
        // not found.
        EXPECT_FALSE(Os::GetAdapter(0, none));
        EXPECT_EQ(Os::GetLastError(), Win32::ERROR_INVALID_PARAMETER);
        EXPECT_EQ(none.name, "untouched");

        std::vector<Os::Ipv4AddressEntry> table;
        ASSERT_TRUE(Os::GetIpv4AddressTable(table));
        // Index, address and prefix must match in one entry, so an address attached to the wrong
        // interface does not count.
        auto has = [&](uint32_t index, const char* address, uint32_t prefix) {
            return std::any_of(table.begin(), table.end(), [&](const Os::Ipv4AddressEntry& e) {
                return e.index == index && e.address == Addr(address) && e.prefixLength == prefix;
            });
        };
        EXPECT_TRUE(has(1, "127.0.0.1", 8));
        EXPECT_TRUE(has(byName.index, "169.254.10.1", 16));
        EXPECT_TRUE(has(byName.index, "169.254.77.7", 32));
        // Together with the three matches above this leaves no room for another row: interfaces
        // without IPv4 add none.
        EXPECT_EQ(table.size(), 3u);
    }));
}

// Runs in the machine's own namespace, where the adapters are not known, so it checks only rules
// that hold for whatever is listed. An empty list passes.
TEST(HostAdapters, NeverListsLoopbackOrStoppedAdapters) {
    std::vector<Os::AdapterInfo> list;
    ASSERT_TRUE(Os::GetAdapters(list)) << Os::GetLastError();
    for (const auto& a : list) {
        EXPECT_FALSE(a.IsLoopback()) << a.name;
        EXPECT_TRUE(a.IsUp() && a.IsRunning()) << a.name;
        EXPECT_FALSE(a.description.empty()) << a.name;
        EXPECT_EQ(a.description, Os::MakeAdapterDescription(a.alias, a.driver, a.name));
        for (const auto& addr : a.ipv4) {
            EXPECT_LE(addr.prefixLength, 32u);
            // The broadcast address is the one computed from address and mask; the one set on the
            // interface is kept apart in configuredBroadcast.
            EXPECT_EQ(addr.broadcast, Os::BroadcastAddress(addr.address, addr.netmask));
        }
    }
}

TEST(AdapterRules, DescriptionFlagsAndCableNames) {
    struct DescriptionCase {
        const char* alias;
        const char* driver;
        const char* name;
        const char* expected;
    };
    // One row for each step of the fallback: the alias wins, then the driver, and the interface
    // name is used when both are empty.
    for (const auto& c : {DescriptionCase{"USB4(TM) P2P Network Adapter", "thunderbolt-net", "thunderbolt0",
                                          "USB4(TM) P2P Network Adapter"},
                          DescriptionCase{"", "thunderbolt-net", "thunderbolt0", "thunderbolt-net"},
                          DescriptionCase{"", "", "p2p0", "p2p0"}})
        EXPECT_EQ(Os::MakeAdapterDescription(c.alias, c.driver, c.name), c.expected);

    struct FlagCase {
        uint32_t iff;
        uint32_t expected;
    };
    // Each kernel bit is tried alone to show that it maps to its own flag. IFF_PROMISC has no
    // counterpart and gives 0, and the last row shows that bits combine.
    for (const auto& c : {FlagCase{IFF_UP, Os::AdapterUp}, FlagCase{IFF_RUNNING, Os::AdapterRunning},
                          FlagCase{IFF_BROADCAST, Os::AdapterBroadcast},
                          FlagCase{IFF_POINTOPOINT, Os::AdapterPointToPoint},
                          FlagCase{IFF_LOOPBACK, Os::AdapterLoopback}, FlagCase{IFF_MULTICAST, Os::AdapterMulticast},
                          FlagCase{IFF_NOARP, Os::AdapterNoArp}, FlagCase{IFF_PROMISC, 0},
                          FlagCase{IFF_UP | IFF_POINTOPOINT, Os::AdapterUp | Os::AdapterPointToPoint}})
        EXPECT_EQ(Os::AdapterFlagsFromKernel(c.iff), c.expected) << std::hex << c.iff;

    EXPECT_TRUE(Os::IsCableDriver("thunderbolt-net"));
    EXPECT_FALSE(Os::IsCableDriver("veth"));
    // The driver name has to match as a whole: neither another spelling nor a trailing digit is
    // accepted.
    EXPECT_FALSE(Os::IsCableDriver("Thunderbolt-net0"));
}

// The cable is what an interface is (its driver, or the alias only root can
// give it), never what it is called: a LAN card in PCI domain 2 that systemd
// names "enP2p33s0", a "p2p0" without the alias and a Wi-Fi Direct group
// "p2p-wlan0-0" are not the cable.
TEST(CableAdapterRule, TheDriverOrTheAliasNeverTheName) {
    // The driver: the adapter record as the layer makes it.
    struct RecordCase {
        const char* name;
        const char* driver;
        const char* alias;
        bool wireless;
        bool cable;
    };
    // The rows pair inputs that differ in little. A wireless adapter is refused even with the
    // right driver or alias. "thunderbolt" without "-net" is not the driver. The alias matches in
    // lower case and with " #2" after it, but not when cut short to "USB4(TM) P2P".
    for (const auto& c : {RecordCase{"thunderbolt0", "thunderbolt-net", "", false, true},
                          RecordCase{"enP2p33s0", "thunderbolt-net", "", false, true},
                          RecordCase{"thunderbolt0", "thunderbolt-net", "", true, false},
                          RecordCase{"thunderbolt0", "thunderbolt", "", false, false},
                          RecordCase{"enP2p33s0", "igb", "", false, false},
                          RecordCase{"p2p0", "", "", false, false},
                          RecordCase{"prot_usb4net0", "", "", false, false},
                          RecordCase{"eth0", "r8169", "usb4(tm) p2p network adapter #2", false, true},
                          RecordCase{"wlan0", "iwlwifi", "USB4(TM) P2P Network Adapter", true, false},
                          RecordCase{"eth0", "r8169", "USB4(TM) P2P", false, false}}) {
        Os::AdapterInfo a;
        a.name = c.name;
        a.driver = c.driver;
        a.alias = c.alias;
        a.description = Os::MakeAdapterDescription(a.alias, a.driver, a.name);
        if (c.wireless) a.flags |= Os::AdapterWireless;
        EXPECT_EQ(Os::IsCableAdapter(a), c.cable) << c.name << " " << c.driver << " " << c.wireless;
    }

    // The alias and the names: real veths in a namespace, read back by the layer.
    HV_REQUIRE_NET_NAMESPACES();
    struct LinkCase {
        const char* name;
        const char* alias;  // "" none
        bool wireless;      // shown as a wireless device by the sysfs stand-in
        bool cable;
    };
    // Every device here is a veth, so the driver never qualifies and only the alias and the
    // wireless mark decide. The names that look like a cable stay false without the alias, while
    // "enP2p34s0" is true with it.
    const LinkCase cases[] = {
        {"enP2p33s0", "", false, false},
        {"p2p0", "", false, false},
        {"p2p-wlan0-0", "", true, false},
        {"p2p-wlan0-1", "USB4(TM) P2P Network Adapter", true, false},
        {"prot_usb4net0", "", false, false},
        {"hvcable0", "USB4(TM) P2P Network Adapter", false, true},
        {"enP2p34s0", "USB4(TM) P2P Network Adapter", false, true},
    };
    hvtest::NetNamespace ns("cablerule");
    ASSERT_TRUE(ns.ok()) << ns.error();
    hvtest::TempDir sysfs;
    int peer = 0;
    for (const LinkCase& c : cases) {
        std::string out;
        // The counter gives each peer its own name, hvpeer0 to hvpeer6, as names must be unique
        // within a namespace.
        ASSERT_TRUE(ns.AddVethPair(c.name, "hvpeer" + std::to_string(peer++), &out)) << out;
        if (*c.alias) {
            ASSERT_EQ(ns.Ip({"link", "set", c.name, "alias", c.alias}, &out), 0) << out;
        }
    }
    // What /sys/class/net shows of a wireless interface: its index, its
    // address and a "wireless" folder.
    for (const LinkCase& c : cases) {
        if (!c.wireless) continue;
        // The folder needs the index and MAC address the kernel gave this veth, so it can be
        // written only once the links exist.
        Os::AdapterInfo veth;
        ASSERT_TRUE(ns.Run([&] { ASSERT_TRUE(Os::GetAdapterByName(c.name, veth)); }));
        const std::filesystem::path folder = sysfs / c.name;
        std::filesystem::create_directories(folder / "wireless");
        hvtest::WriteFile(folder / "ifindex", std::to_string(veth.index) + "\n");
        hvtest::WriteFile(folder / "address", veth.HardwareAddressText() + "\n");
    }
    // Redirects sysfs reads to the temporary folder from here on, after the loop above has done
    // its lookups. The destructor ends the redirection also when an ASSERT returns early, so that
    // it does not reach later tests. `root` is declared after `sysfs` and therefore goes first,
    // before the folder is removed.
    struct SysfsRoot {
        explicit SysfsRoot(const std::string& root) { Os::SetNetSysfsRoot(root); }
        ~SysfsRoot() { Os::SetNetSysfsRoot(std::string()); }
    } root(sysfs.path().string());
    for (const LinkCase& c : cases) {
        SCOPED_TRACE(c.name);
        Os::AdapterInfo a;
        ASSERT_TRUE(ns.Run([&] { ASSERT_TRUE(Os::GetAdapterByName(c.name, a)); }));
        // Checks the two inputs of the rule before its result, so a failure shows whether the
        // record or the decision is wrong.
        EXPECT_EQ(a.alias, c.alias);
        EXPECT_EQ((a.flags & Os::AdapterWireless) != 0, c.wireless);
        EXPECT_EQ(Os::IsCableAdapter(a), c.cable);
    }
}

TEST(NetNamespaceHelper, RefusesAddressesThatAreNotLinkLocal) {
    struct Case {
        const char* text;
        bool allowed;
    };
    for (const auto& c : {Case{"169.254.10.1/16", true}, Case{"169.254.10.1", true}, Case{"169.254.0.1/32", true},
                          Case{"127.0.0.1/8", true}, Case{"169.254.10.1/8", false}, Case{"10.0.0.7/8", false},
                          Case{"192.168.1.1/24", false}, Case{"172.16.0.1/12", false}, Case{"8.8.8.8", false},
                          Case{"169.255.0.1/16", false}, Case{"169.254.300.1", false}, Case{"p2p0", false}})
        EXPECT_EQ(hvtest::IsAllowedTestAddress(c.text), c.allowed) << c.text;

    HV_REQUIRE_NET_NAMESPACES();
    hvtest::NetNamespace ns("guard");
    ASSERT_TRUE(ns.ok()) << ns.error();
    std::string out;
    ASSERT_TRUE(ns.AddVethPair("hvg0", "hvg1", &out)) << out;
    EXPECT_FALSE(ns.AddAddress("hvg0", "10.1.2.3/8", &out));
    // The guard covers the general command as well as AddAddress. The helper answers -1 with
    // "refused" in the output.
    EXPECT_EQ(ns.Ip({"address", "add", "192.168.5.5/24", "dev", "hvg0"}, &out), -1);
    EXPECT_NE(out.find("refused"), std::string::npos) << out;
    std::vector<Os::Ipv4AddressEntry> table;
    ASSERT_TRUE(ns.Run([&] { ASSERT_TRUE(Os::GetIpv4AddressTable(table)); }));
    // Reads the table back to show that neither refused address reached the interface. An empty
    // table passes too.
    for (const auto& e : table)
        EXPECT_TRUE(Os::IsLoopback(e.address) || Os::IsLinkLocal(e.address)) << Os::Ipv4ToText(e.address);
}

TEST(NetNamespaceHelper, NamespacesAreRemovedAfterwards) {
    HV_REQUIRE_NET_NAMESPACES();
    // Declared outside the block so that the name outlives the namespaces it belongs to.
    std::string name;
    {
        hvtest::CableNamespaces cable;
        ASSERT_TRUE(cable.ok()) << cable.error();
        name = cable.a().name();
        // The process id in the name keeps test runs that overlap on one machine apart.
        EXPECT_NE(name.find(std::to_string(::getpid())), std::string::npos);
        std::string out;
        EXPECT_EQ(hvtest::RunProgram({"ip", "netns", "list"}, &out), 0);
        // Finding the name while the namespaces exist gives the last check its meaning: its
        // absence there is then due to the removal and not to a listing that never shows it.
        EXPECT_NE(out.find(name), std::string::npos);
        // A program run inside sees the cable adapter.
        EXPECT_EQ(cable.a().Exec({"ip", "-o", "link", "show", "dev", "p2p0"}, &out), 0) << out;
    }
    std::string out;
    EXPECT_EQ(hvtest::RunProgram({"ip", "netns", "list"}, &out), 0);
    EXPECT_EQ(out.find(name), std::string::npos) << out;
}

}  // namespace
