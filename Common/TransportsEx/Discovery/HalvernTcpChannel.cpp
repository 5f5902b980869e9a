/*
 * Decides which discovered peers may use the channel over the cable, and on which interface to
 * listen for them. A peer's address leads through the routing table to an interface, then to its
 * adapter, and then to that adapter's first usable IPv4 address, which goes back as the host
 * address; the first step that fails refuses the peer. The same adapter test serves the admission
 * check and the choice of listening interface. The accepted prefixes can be replaced at run time,
 * so both work on a copy taken under the lock.
 */
#include "TransportsEx/Discovery/HalvernTcpChannel.h"

#include "Base/Log.h"
#include "OsLayer/Net/Adapters.h"
#include "OsLayer/Net/Ipv4.h"
#include "OsLayer/Net/Routes.h"

namespace Transports {

std::vector<Base::String> CHalvernTcpChannel::DefaultAdapterDescriptions() {
    return {Base::String(u"Halvern(TM) Networking"), Base::String(u"USB4(TM) P2P Network Adapter")};
}

CHalvernTcpChannel::CHalvernTcpChannel(Base::SmartPtr<CChannelStatusCallback> statusCallback,
                                       Base::String certificateName)
    : CBroadcastTcpChannel(statusCallback, Base::String(CableBroadcastAddress), certificateName),
      m_Prefixes(DefaultAdapterDescriptions()) {}

CHalvernTcpChannel::~CHalvernTcpChannel() { StopDiscovery(); }

std::vector<Base::String> CHalvernTcpChannel::get_AcceptedAdapterDescriptions() {
    std::lock_guard<std::mutex> lock(m_PrefixLock);
    // Returns a copy, so callers can compare descriptions without holding the lock while another
    // thread replaces the list.
    return m_Prefixes;
}

void CHalvernTcpChannel::set_AcceptedAdapterDescriptions(std::vector<Base::String> prefixes) {
    std::lock_guard<std::mutex> lock(m_PrefixLock);
    m_Prefixes = std::move(prefixes);
}

bool CHalvernTcpChannel::DescriptionMatches(const Base::String& description,
                                            const std::vector<Base::String>& prefixes) {
    if (description.IsNull()) return false;
    for (const Base::String& prefix : prefixes) {
        // An empty prefix is skipped because zero characters would match the start of every
        // description.
        if (prefix.IsNull() || prefix.get_Length() == 0) continue;
        // Checked before Substring so that the cut never asks for more characters than the
        // description has.
        if (description.get_Length() < prefix.get_Length()) continue;
        if (description.Substring(0, prefix.get_Length()).CompareNoCase(prefix.c_str()) == 0) return true;
    }
    return false;
}

bool CHalvernTcpChannel::IsCableAdapter(const Os::AdapterInfo& adapter, const std::vector<Base::String>& prefixes) {
    // The cable channel has no authentication: a wireless network (a Wi-Fi
    // Direct group is named "p2p-wlan0-0") must never pass for the cable, nor
    // an interface that is only named like it (a LAN card in PCI domain 2 is
    // "enP2p33s0"). A description that is only the name (no alias, no
    // driver) is not matched either: only root sets an alias, and only the
    // kernel names a driver.
    if (adapter.flags & Os::AdapterWireless) return false;
    // This comes before the test for an empty alias and driver, so an adapter that
    // Os::IsCableAdapter knows needs no matching prefix.
    if (Os::IsCableAdapter(adapter)) return true;
    if (adapter.alias.empty() && adapter.driver.empty()) return false;
    return DescriptionMatches(Base::String::FromUtf8(adapter.description.c_str()), prefixes);
}

int CHalvernTcpChannel::AllowConnection(Base::String peerAddress, Base::String& hostAddress) {
    // Cleared first so that each early return below leaves no address from an earlier call in the
    // caller's variable.
    hostAddress = Base::String();
    if (peerAddress.IsNull() || peerAddress.get_Length() == 0) return 0;
    if (!peerAddress.StartsWith(LinkLocalPrefix, 1)) {
        Base::g_Log.Write(Base::CLog::LevelError, u"CHalvernTcpChannel attempting to connect to '%s', denied",
                          peerAddress);
        return 0;
    }

    // Text that is not an address gives 0.0.0.0, for which there is no route.
    uint32_t peer = 0;
    if (!Os::Ipv4FromText(peerAddress.ToUtf8String(), peer)) peer = 0;
    Os::RouteInfo route;
    if (peer == 0 || !Os::LookupRoute(peer, route) || route.interfaceIndex == 0) {
        Base::g_Log.Write(Base::CLog::LevelError,
                          u"CHalvernTcpChannel could not find network interface to connect to '%s'", peerAddress);
        return 0;
    }

    Os::AdapterInfo adapter;
    if (!Os::GetAdapter(route.interfaceIndex, adapter)) {
        Base::g_Log.Write(Base::CLog::LevelError,
                          u"CHalvernTcpChannel could not get adapter information to connect to '%s'", peerAddress);
        return 0;
    }
    const Base::String description = Base::String::FromUtf8(adapter.description.c_str());
    if (!IsCableAdapter(adapter, get_AcceptedAdapterDescriptions())) {
        Base::g_Log.Write(Base::CLog::LevelError, u"CHalvernTcpChannel cannot connect to '%s'", description);
        return 0;
    }

    std::vector<Os::Ipv4AddressEntry> table;
    // A table that cannot be read is treated like one without an entry for the interface:
    // hostAddress stays empty and the peer is refused below.
    if (Os::GetIpv4AddressTable(table)) {
        for (const Os::Ipv4AddressEntry& entry : table) {
            if (entry.index != route.interfaceIndex) continue;
            const std::string text = Os::Ipv4ToText(entry.address);
            if (text == "127.0.0.1") continue;
            hostAddress = Base::String::FromUtf8(text.c_str());
            break;
        }
    }
    if (hostAddress.get_Length() == 0) {
        hostAddress = Base::String();
        Base::g_Log.Write(Base::CLog::LevelError, u"CHalvernTcpChannel cannot get host address for '%s'",
                          description);
        return 0;
    }
    Base::g_Log.Write(Base::CLog::LevelInformation,
                      u"CHalvernTcpChannel connection allowed on adapter: '%s' to destination address: '%s', "
                      u"host address: '%s'",
                      description, peerAddress, hostAddress);
    return 1;
}

std::string CHalvernTcpChannel::GetListenInterface() {
    std::vector<Os::AdapterInfo> adapters;
    if (!Os::GetAdapters(adapters)) return std::string();
    const std::vector<Base::String> prefixes = get_AcceptedAdapterDescriptions();
    std::string found;
    int count = 0;
    for (const Os::AdapterInfo& adapter : adapters) {
        if (!IsCableAdapter(adapter, prefixes)) continue;
        // With one match the count is 1 and its name is returned; a second match makes it 2, and
        // the empty name is returned instead of a guess between the two.
        if (++count == 1) found = adapter.name;
    }
    return count == 1 ? found : std::string();
}

}  // namespace Transports
