#include "OsLayer/Net/Adapters.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <system_error>

#include <fcntl.h>
#include <linux/ethtool.h>
#include <linux/sockios.h>
#include <net/if.h>
#include <net/if_arp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "OsLayer/LastError.h"
#include "OsLayer/Net/Ipv4.h"
#include "OsLayer/Net/Netlink.h"

namespace Os {

namespace {

// SIOCGIWNAME of the wireless extensions: answered only by wireless devices.
constexpr unsigned long kSiocGiwName = 0x8B01;

class Fd {
public:
    explicit Fd(int fd) : m_fd(fd) {}
    ~Fd() {
        if (m_fd >= 0) ::close(m_fd);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return m_fd; }

private:
    int m_fd;
};

int OpenIoctlSocket() {
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    return fd;
}

bool FillIfreq(ifreq& ifr, std::string_view name) {
    if (name.empty() || name.size() >= IFNAMSIZ || name.find('/') != std::string_view::npos ||
        name.find('\0') != std::string_view::npos || name == "." || name == "..")
        return false;
    std::memset(&ifr, 0, sizeof(ifr));
    std::memcpy(ifr.ifr_name, name.data(), name.size());
    return true;
}

// Whether `name` still names the interface `index` in the caller's namespace.
bool NameHasIndex(int fd, std::string_view name, uint32_t index) {
    ifreq ifr;
    if (!FillIfreq(ifr, name)) return false;
    if (::ioctl(fd, SIOCGIFINDEX, &ifr) != 0) return false;
    return static_cast<uint32_t>(ifr.ifr_ifindex) == index;
}

std::string EthtoolDriver(std::string_view name, uint32_t index) {
    Fd fd(OpenIoctlSocket());
    if (fd.get() < 0) return {};
    ifreq ifr;
    if (!FillIfreq(ifr, name)) return {};
    ethtool_drvinfo info{};
    info.cmd = ETHTOOL_GDRVINFO;
    ifr.ifr_data = reinterpret_cast<char*>(&info);
    if (::ioctl(fd.get(), SIOCETHTOOL, &ifr) != 0) return {};
    if (!NameHasIndex(fd.get(), name, index)) return {};
    return std::string(info.driver, ::strnlen(info.driver, sizeof(info.driver)));
}

std::mutex g_SysfsRootLock;
std::string g_SysfsRoot;  // empty: /sys/class/net

std::string ReadSmallFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return {};
    std::string text;
    char buf[256];
    in.read(buf, sizeof(buf));
    text.assign(buf, static_cast<size_t>(in.gcount()));
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
        text.pop_back();
    return text;
}

std::string HardwareText(const std::vector<uint8_t>& bytes) {
    std::string text;
    char part[4];
    for (size_t i = 0; i < bytes.size(); ++i) {
        std::snprintf(part, sizeof(part), i ? ":%02x" : "%02x", bytes[i]);
        text += part;
    }
    return text;
}

// sysfs shows the interfaces of the namespace that mounted it, which need not
// be the caller's; it is used only when it shows this very interface (same
// index and, when there is one, the same hardware address).
bool SysfsShows(std::string_view name, uint32_t index, const std::vector<uint8_t>& hardwareAddress) {
    ifreq probe;
    if (!FillIfreq(probe, name)) return false;
    std::string base = NetSysfsRoot() + "/" + std::string(name) + "/";
    std::string idx = ReadSmallFile(base + "ifindex");
    if (idx.empty() || idx != std::to_string(index)) return false;
    if (!hardwareAddress.empty() && ReadSmallFile(base + "address") != HardwareText(hardwareAddress))
        return false;
    return true;
}

std::string SysfsDriver(std::string_view name) {
    std::string link = NetSysfsRoot() + "/" + std::string(name) + "/device/driver";
    char target[4096];
    ssize_t n = ::readlink(link.c_str(), target, sizeof(target) - 1);
    if (n <= 0) return {};
    std::string path(target, static_cast<size_t>(n));
    auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool IsWireless(std::string_view name, uint32_t index, const std::vector<uint8_t>& hardwareAddress) {
    {
        Fd fd(OpenIoctlSocket());
        ifreq ifr;
        if (fd.get() >= 0 && FillIfreq(ifr, name) && ::ioctl(fd.get(), kSiocGiwName, &ifr) == 0 &&
            NameHasIndex(fd.get(), name, index))
            return true;
    }
    if (!SysfsShows(name, index, hardwareAddress)) return false;
    std::string base = NetSysfsRoot() + "/" + std::string(name) + "/";
    struct stat st {};
    return ::stat((base + "wireless").c_str(), &st) == 0 || ::stat((base + "phy80211").c_str(), &st) == 0;
}

std::string DriverOf(std::string_view name, uint32_t index, const std::vector<uint8_t>& hardwareAddress) {
    std::string driver = EthtoolDriver(name, index);
    if (!driver.empty()) return driver;
    if (SysfsShows(name, index, hardwareAddress)) return SysfsDriver(name);
    return {};
}

AdapterInfo FromLink(const Netlink::LinkRecord& link) {
    AdapterInfo a;
    a.index = link.index;
    a.name = link.name;
    a.alias = link.alias;
    a.kind = link.kind;
    a.hardwareAddress = link.hardwareAddress;
    a.kernelFlags = link.flags;
    a.flags = AdapterFlagsFromKernel(link.flags);
    if (link.type == ARPHRD_LOOPBACK) a.flags |= AdapterLoopback;
    a.linkType = link.type;
    a.mtu = link.mtu;
    a.driver = DriverOf(link.name, link.index, link.hardwareAddress);
    if (IsWireless(link.name, link.index, link.hardwareAddress)) a.flags |= AdapterWireless;
    a.description = MakeAdapterDescription(a.alias, a.driver, a.name);
    return a;
}

void AddAddresses(AdapterInfo& adapter, const std::vector<Netlink::AddressRecord>& addresses) {
    for (const auto& r : addresses) {
        if (r.index != adapter.index || r.family != AF_INET || !r.HasAddress()) continue;
        AdapterAddress a;
        a.address = r.Address();
        a.prefixLength = r.prefixLength;
        a.netmask = PrefixToMaskOrAllOnes(r.prefixLength);
        a.broadcast = BroadcastAddress(a.address, a.netmask);
        a.configuredBroadcast = r.hasBroadcast ? r.broadcast : 0;
        a.label = r.label;
        adapter.ipv4.push_back(std::move(a));
    }
}

}  // namespace

uint32_t AdapterFlagsFromKernel(uint32_t iff) {
    uint32_t f = 0;
    if (iff & IFF_UP) f |= AdapterUp;
    if (iff & IFF_RUNNING) f |= AdapterRunning;
    if (iff & IFF_BROADCAST) f |= AdapterBroadcast;
    if (iff & IFF_POINTOPOINT) f |= AdapterPointToPoint;
    if (iff & IFF_LOOPBACK) f |= AdapterLoopback;
    if (iff & IFF_MULTICAST) f |= AdapterMulticast;
    if (iff & IFF_NOARP) f |= AdapterNoArp;
    return f;
}

std::string AdapterInfo::HardwareAddressText() const { return HardwareText(hardwareAddress); }

std::string MakeAdapterDescription(std::string_view alias, std::string_view driver, std::string_view name) {
    if (!alias.empty()) return std::string(alias);
    if (!driver.empty()) return std::string(driver);
    return std::string(name);
}

std::string GetDriverName(uint32_t index, std::string_view name) {
    Netlink::LinkRecord link;
    std::vector<uint8_t> hw;
    if (Netlink::GetLink(index, link) && link.name == name) hw = link.hardwareAddress;
    return DriverOf(name, index, hw);
}

bool GetAdapters(std::vector<AdapterInfo>& adapters, const AdapterQuery& query) {
    adapters.clear();
    std::vector<Netlink::LinkRecord> links;
    std::vector<Netlink::AddressRecord> addresses;
    if (!Netlink::DumpLinks(links)) return false;
    if (!Netlink::DumpAddresses(AF_INET, addresses)) return false;
    std::vector<AdapterInfo> out;
    for (const auto& link : links) {
        bool loopback = (link.flags & IFF_LOOPBACK) || link.type == ARPHRD_LOOPBACK;
        if (loopback && !query.includeLoopback) continue;
        bool running = (link.flags & IFF_UP) && (link.flags & IFF_RUNNING);
        if (!running && !query.includeNotRunning) continue;
        AdapterInfo a = FromLink(link);
        AddAddresses(a, addresses);
        out.push_back(std::move(a));
    }
    adapters = std::move(out);
    SetLastError(Win32::ERROR_SUCCESS);
    return true;
}

bool GetAdapter(uint32_t index, AdapterInfo& adapter) {
    Netlink::LinkRecord link;
    if (!Netlink::GetLink(index, link)) return false;
    std::vector<Netlink::AddressRecord> addresses;
    if (!Netlink::DumpAddresses(AF_INET, addresses)) return false;
    AdapterInfo a = FromLink(link);
    AddAddresses(a, addresses);
    adapter = std::move(a);
    return true;
}

bool GetAdapterByName(std::string_view name, AdapterInfo& adapter) {
    std::vector<Netlink::LinkRecord> links;
    if (!Netlink::DumpLinks(links)) return false;
    for (const auto& link : links) {
        if (link.name != name) continue;
        std::vector<Netlink::AddressRecord> addresses;
        if (!Netlink::DumpAddresses(AF_INET, addresses)) return false;
        AdapterInfo a = FromLink(link);
        AddAddresses(a, addresses);
        adapter = std::move(a);
        return true;
    }
    SetLastError(Win32::ERROR_NOT_FOUND);
    return false;
}

bool GetIpv4AddressTable(std::vector<Ipv4AddressEntry>& table) {
    table.clear();
    std::vector<Netlink::AddressRecord> addresses;
    if (!Netlink::DumpAddresses(AF_INET, addresses)) return false;
    for (const auto& r : addresses) {
        if (!r.HasAddress()) continue;
        table.push_back({r.index, r.Address(), r.prefixLength});
    }
    return true;
}

namespace {
bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
    if (prefix.size() > text.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i) {
        char a = text[i], b = prefix[i];
        if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
        if (b >= 'A' && b <= 'Z') b = static_cast<char>(b - 'A' + 'a');
        if (a != b) return false;
    }
    return true;
}
}  // namespace

void SetNetSysfsRoot(const std::string& root) {
    std::lock_guard<std::mutex> guard(g_SysfsRootLock);
    g_SysfsRoot = root;
}

std::string NetSysfsRoot() {
    std::lock_guard<std::mutex> guard(g_SysfsRootLock);
    return g_SysfsRoot.empty() ? std::string("/sys/class/net") : g_SysfsRoot;
}

bool IsCableAdapter(const AdapterInfo& adapter) {
    if (adapter.flags & AdapterWireless) return false;
    return IsCableDriver(adapter.driver) || StartsWithNoCase(adapter.alias, kCableAdapterAlias);
}

namespace {

bool EthtoolValue(std::string_view name, uint32_t command, uint32_t& data) {
    ifreq ifr;
    if (!FillIfreq(ifr, name)) {
        SetLastError(Win32::ERROR_INVALID_PARAMETER);
        return false;
    }
    Fd fd(OpenIoctlSocket());
    if (fd.get() < 0) {
        SetLastErrorFromErrno(errno);
        return false;
    }
    ethtool_value value{};
    value.cmd = command;
    value.data = data;
    ifr.ifr_data = reinterpret_cast<char*>(&value);
    if (::ioctl(fd.get(), SIOCETHTOOL, &ifr) != 0) {
        SetLastErrorFromErrno(errno);
        return false;
    }
    data = value.data;
    return true;
}

}  // namespace

bool GetSegmentationOffload(std::string_view name, bool& on) {
    uint32_t data = 0;
    if (!EthtoolValue(name, ETHTOOL_GTSO, data)) return false;
    on = data != 0;
    return true;
}

bool SetSegmentationOffload(std::string_view name, bool on) {
    uint32_t data = on ? 1 : 0;
    return EthtoolValue(name, ETHTOOL_STSO, data);
}

bool IsCableDriver(std::string_view driver) { return driver == kCableDriverName; }

}  // namespace Os
