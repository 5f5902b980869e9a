#pragma once
// CHalvernTcpChannel: the channel over the cable. The cable's host-to-host
// driver shows the link as a network adapter with a link-local IPv4 address;
// this is a CBroadcastTcpChannel (BroadcastTcpChannel.h) that broadcasts to
// "169.254.255.255" and admits a discovered peer only when
//   - its address begins with "169.254.",
//   - the route to it leaves through an adapter that is the cable adapter
//     (Os::IsCableAdapter: its driver is "thunderbolt-net", or its alias is
//     the cable adapter's "USB4(TM) P2P Network Adapter"), or whose
//     description from its alias or driver begins, ignoring case, with one
//     of the accepted prefixes ("Halvern(TM) Networking", "USB4(TM) P2P
//     Network Adapter" unless changed); never by its interface name alone
//     (systemd names a LAN card in PCI domain 2 "enP2p33s0"); and that is
//     not a wireless device (Wi-Fi Direct names its groups "p2p-wlan0-0"), and
//   - that adapter has an IPv4 address other than 127.0.0.1, which becomes
//     the server's host address (the first one in the kernel's table).
// Routes, adapters and addresses come from rtnetlink, asked afresh on every
// datagram, so an adapter that appears later is admitted later.
//
//   Base::SmartPtr<CHalvernTcpChannel> cable = new CHalvernTcpChannel(status, u"");
//   cable->set_ConnectionCount(1);
//   cable->set_PeerTimeout(45000);
//   cable->Start();
//
// Log lines: level 16 "CHalvernTcpChannel attempting to connect to '%s',
// denied" (peer), "... could not find network interface to connect to '%s'"
// (peer), "... could not get adapter information to connect to '%s'" (peer),
// "CHalvernTcpChannel cannot connect to '%s'" (adapter description),
// "CHalvernTcpChannel cannot get host address for '%s'" (description); level 1
// "CHalvernTcpChannel connection allowed on adapter: '%s' to destination
// address: '%s', host address: '%s'".
//
// The discovery listener is bound to the cable's interface (SO_BINDTODEVICE)
// when exactly one up adapter is the cable's (as above); with none (or
// several) it listens on every interface and the admission check alone keeps
// other networks out. The choice is made again whenever the listening socket
// is renewed.
#include <mutex>
#include <string>
#include <vector>

#include "Base/SmartPtr.h"
#include "Base/String.h"
#include "OsLayer/Net/Adapters.h"
#include "TransportsEx/Discovery/BroadcastTcpChannel.h"

namespace Transports {

class CHalvernTcpChannel : public virtual CBroadcastTcpChannel {
public:
    static constexpr const char16_t* CableBroadcastAddress = u"169.254.255.255";
    static constexpr const char16_t* LinkLocalPrefix = u"169.254.";
    static constexpr const char16_t* LoopbackAddress = u"127.0.0.1";

    // The defaults of the accepted adapter-description prefixes, in order.
    static std::vector<Base::String> DefaultAdapterDescriptions();

    CHalvernTcpChannel(Base::SmartPtr<CChannelStatusCallback> statusCallback, Base::String certificateName);
    // Stops discovery before this part of the object goes away.
    ~CHalvernTcpChannel() override;

    // The admission check above. hostAddress is the empty String after a
    // refusal. Never throws.
    int AllowConnection(Base::String peerAddress, Base::String& hostAddress) override;

    // The accepted description prefixes, tried in order.
    std::vector<Base::String> get_AcceptedAdapterDescriptions();
    void set_AcceptedAdapterDescriptions(std::vector<Base::String> prefixes);

    // Whether `description` begins with one of `prefixes`, ignoring case (a
    // description shorter than the prefix does not).
    static bool DescriptionMatches(const Base::String& description, const std::vector<Base::String>& prefixes);
    // Whether the adapter is the cable's: it is the cable adapter
    // (Os::IsCableAdapter: the driver "thunderbolt-net", or the cable
    // adapter's alias), or its description from its alias or driver begins
    // with one of `prefixes`. Its name never counts, nor a description that
    // is only the name. A wireless adapter never does.
    static bool IsCableAdapter(const Os::AdapterInfo& adapter, const std::vector<Base::String>& prefixes);

protected:
    // The one up adapter with an accepted description, else empty.
    std::string GetListenInterface() override;

private:
    std::mutex m_PrefixLock;  // guards m_Prefixes only
    std::vector<Base::String> m_Prefixes;
};

}  // namespace Transports
