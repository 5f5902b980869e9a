#pragma once
// The machine's network adapters and their IPv4 addresses, read from
// rtnetlink (link and address dumps), the ethtool ioctl and sysfs.
//
// An adapter's description is its interface alias (IFLA_IFALIAS) when it has
// one, else its driver's name (ethtool ETHTOOL_GDRVINFO, else the sysfs
// device/driver link), else its interface name.
//
// Everything is read in the network namespace of the calling thread. Texts are
// UTF-8 (the kernel's bytes; an alias may hold any bytes). IPv4 addresses are
// 32-bit values in network byte order (see Ipv4.h).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Os {

// Bits of AdapterInfo::flags.
enum AdapterFlag : uint32_t {
    AdapterUp = 0x1,            // administratively up (IFF_UP)
    AdapterRunning = 0x2,       // operationally up: carrier present (IFF_RUNNING)
    AdapterBroadcast = 0x4,     // IFF_BROADCAST
    AdapterPointToPoint = 0x8,  // IFF_POINTOPOINT
    AdapterLoopback = 0x10,     // IFF_LOOPBACK
    AdapterMulticast = 0x20,    // IFF_MULTICAST
    AdapterWireless = 0x40,     // a wireless (802.11) device
    AdapterNoArp = 0x80,        // IFF_NOARP
};

// AdapterFlag bits from the kernel's IFF_* bits (wireless is not among them).
uint32_t AdapterFlagsFromKernel(uint32_t iffFlags);

struct AdapterAddress {
    uint32_t address = 0;            // this host's address
    uint32_t prefixLength = 0;       // on-link prefix length, 0..32
    uint32_t netmask = 0;            // from the prefix length
    uint32_t broadcast = 0;          // (address AND mask) OR (NOT mask)
    uint32_t configuredBroadcast = 0;  // the kernel's IFA_BROADCAST; 0 when none was set
    std::string label;               // the address label ("p2p0", "eth0:1")
};

struct AdapterInfo {
    uint32_t index = 0;        // interface index
    std::string name;          // interface name ("p2p0", "enp3s0")
    std::string alias;         // interface alias; empty when none
    std::string driver;        // driver name; empty when unknown
    std::string description;   // alias, else driver, else name
    std::string kind;          // link kind of a software link ("veth", "bridge"); often empty
    std::vector<uint8_t> hardwareAddress;  // MAC address; empty when the link has none
    uint32_t flags = 0;        // AdapterFlag bits
    uint32_t kernelFlags = 0;  // the IFF_* bits as the kernel gave them
    uint16_t linkType = 0;     // ARPHRD_* value (1 Ethernet, 772 loopback, ...)
    uint32_t mtu = 0;
    std::vector<AdapterAddress> ipv4;  // in the kernel's order

    bool IsUp() const { return (flags & AdapterUp) != 0; }
    bool IsRunning() const { return (flags & AdapterRunning) != 0; }
    bool IsLoopback() const { return (flags & AdapterLoopback) != 0; }
    // "aa:bb:cc:dd:ee:ff"; empty when there is no hardware address.
    std::string HardwareAddressText() const;
};

struct AdapterQuery {
    // By default only adapters that are up and running (carrier present) are
    // listed; with this set, down adapters and those without carrier too.
    bool includeNotRunning = false;
    // By default loopback interfaces are never listed.
    bool includeLoopback = false;
};

// Lists the adapters in interface-index order: by default every adapter that
// is up and running and is not loopback, including those without IPv4
// addresses. False with the last error set when the kernel cannot be asked;
// `adapters` is then left empty.
bool GetAdapters(std::vector<AdapterInfo>& adapters, const AdapterQuery& query = {});

// The adapter with this interface index, whatever its state. False with the
// last error ERROR_NOT_FOUND when there is no such interface.
bool GetAdapter(uint32_t index, AdapterInfo& adapter);
// The same by interface name.
bool GetAdapterByName(std::string_view name, AdapterInfo& adapter);

// One row of the IPv4 address table.
struct Ipv4AddressEntry {
    uint32_t index = 0;    // interface index
    uint32_t address = 0;  // this host's address
    uint32_t prefixLength = 0;
};
// Every IPv4 address of every interface (loopback included) in the kernel's
// order. False with the last error set on failure.
bool GetIpv4AddressTable(std::vector<Ipv4AddressEntry>& table);

// The driver of an interface: ethtool's driver name, else the sysfs
// device/driver link's last component (only when sysfs shows this very
// interface). Empty when unknown.
std::string GetDriverName(uint32_t index, std::string_view name);

// The description rule: alias, else driver, else name.
std::string MakeAdapterDescription(std::string_view alias, std::string_view driver,
                                   std::string_view name);

// TCP segmentation offload (large send offload) of an interface, through
// ethtool (ETHTOOL_GTSO, ETHTOOL_STSO). False with the last error when the
// interface is unknown or its driver cannot tell or change it.
bool GetSegmentationOffload(std::string_view name, bool& on);
bool SetSegmentationOffload(std::string_view name, bool on);

// The cable's adapter: an interface that is the cable adapter, never one
// that is only named like it (systemd names a LAN card in PCI domain 2
// "enP2p33s0", Wi-Fi Direct its groups "p2p-wlan0-0"): its driver is
// "thunderbolt-net", or its alias (which only root can set) begins with the
// cable adapter's "USB4(TM) P2P Network Adapter" in any letter case. A
// wireless interface (AdapterWireless) is never the cable, whatever its
// alias. The interface name plays no part. The cable channel's admission,
// its listener and the service's arrival and logon rules all use this test.
bool IsCableAdapter(const AdapterInfo& adapter);
bool IsCableDriver(std::string_view driver);
inline constexpr std::string_view kCableDriverName = "thunderbolt-net";
inline constexpr std::string_view kCableAdapterAlias = "USB4(TM) P2P Network Adapter";

// The folder read as /sys/class/net for wireless devices and drivers (an
// interface's "ifindex", "address", "wireless", "phy80211", "device/driver");
// tests point it at a folder of their own. Empty: /sys/class/net. Any thread.
void SetNetSysfsRoot(const std::string& root);
std::string NetSysfsRoot();

}  // namespace Os
