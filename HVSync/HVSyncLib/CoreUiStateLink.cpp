// The link to the other computer: the channel status callback, the cable
// channel, network mode's secure channels, the firewall rules of both
// networks, the connection state and the machine's set-up.
#include <sys/resource.h>
#include <unistd.h>

#include <set>
#include <system_error>
#include <thread>
#include <vector>

#include "AdvancedPlatform/WindowsFirewall.h"
#include "Base/Exception.h"
#include "Base/Log.h"
#include "HVSyncLib/CoreUiState.h"
#include "OsLayer/Net/Adapters.h"
#include "OsLayer/Net/Ipv4.h"
#include "Platform/Registry.h"
#include "Platform/Util.h"
#include "TransportsEx/Engine/BaseChannel.h"
#include "TransportsEx/Discovery/HalvernTcpChannel.h"
#include "TransportsEx/Discovery/SecureBroadcastTcpChannel.h"
#include "TransportsEx/Tcp/TcpUtil.h"
#include "TransportsEx/Tls/MachineCertificateStore.h"

using Base::SmartPtr;
using Base::String;

namespace HVSyncLib {

namespace {

constexpr const char16_t* kCableRuleName = u"Halvern Share";
constexpr const char16_t* kCableRuleDescription = u"For allowing access to a disconnected, private network on 169.254.x.x";
constexpr const char16_t* kLinkLocalNetwork = u"169.254.0.0/16";
// The cable channel's ports: the server (6547) with the members of a bundle
// above it (one per connection, up to 16) and discovery (6548) among them.
constexpr const char16_t* kCablePorts = u"6547-6562";

// The interface of the one up adapter that is the cable's; empty when there
// is none or more than one.
std::string CableInterface() {
    // Counts matches instead of stopping at the first, because a second match makes the choice
    // ambiguous. With one match named "usb0", count ends at 1 and "usb0" is returned; with two,
    // count ends at 2 and the result is empty, though found still holds the first name.
    std::vector<Os::AdapterInfo> adapters;
    if (!Os::GetAdapters(adapters)) return std::string();
    const std::vector<String> prefixes = Transports::CHalvernTcpChannel::DefaultAdapterDescriptions();
    std::string found;
    int count = 0;
    for (const Os::AdapterInfo& adapter : adapters) {
        if (!Transports::CHalvernTcpChannel::IsCableAdapter(adapter, prefixes)) continue;
        if (++count == 1) found = adapter.name;
    }
    return count == 1 ? found : std::string();
}

// Turns a null string into an empty one, so that firewall fields, certificate names and member
// addresses have one form of "nothing" to deal with.
String TextOrEmpty(const String& s) { return s.IsNull() ? String(u"") : s; }

constexpr const char16_t* kNetworkRuleName = u"Halvern Share Wifi/Lan";
constexpr const char16_t* kNetworkRuleDescription = u"For allowing access to the local network";
// Goes into the firewall rule alone. The member channels are built without being told a port, so
// changing this value does not move them and would leave the rule open for the wrong one.
constexpr const char16_t* kNetworkPort = u"6550";
// Subject of the certificate the network channels use. SetUpMachine makes a certificate for this
// same name, so both must go on using one constant.
constexpr const char16_t* kNetworkCertificate = u"hvnshare";

// One address that gets a secure member channel.
struct NetworkMember {
    // All four are text as the adapter list gives it, with null already made empty. MemberSubnets
    // parses address and mask later and passes over those it cannot read.
    String address, mask, broadcast, description;
};

// The addresses of every adapter that is not a Hyper-V adapter or the
// cable's own, in adapter and address order; with `log`, the lines of the
// choice.
std::vector<NetworkMember> NetworkMembers(const SmartPtr<Base::List<SmartPtr<Transports::CTcpAdapterInfo>>>& adapters,
                                          bool log) {
    std::vector<NetworkMember> members;
    if (!adapters) return members;
    // Null adapters, null addresses and adapters without an address list are passed over, so one
    // bad entry does not cost the others their channels. An adapter with two addresses yields two
    // members, and so two channels.
    for (int i = 0; i < adapters->get_Count(); ++i) {
        SmartPtr<Transports::CTcpAdapterInfo> adapter = adapters->get_Item(i);
        if (!adapter) continue;
        const String description = TextOrEmpty(adapter->description);
        // The firewall rule and the channels both walk this list during one connect. The rule
        // passes false and the channels pass true, so the choice is logged once.
        if (log)
            Base::g_Log.Write(Base::CLog::LevelInformation,
                              u"Found Network Adapter.  Name: %s, Friendly Name: %s, Description: %s",
                              adapter->adapterName, adapter->friendlyName, description);
        const String lower = description.ToLower();
        // "hyper-v" may stand anywhere in the description and in any letter case; the two cable
        // names count only at its start. Skipping the cable's adapters here keeps network mode
        // from serving the link that the cable channel serves.
        if (lower.Contains(u"hyper-v") || description.StartsWith(u"Halvern(TM) Networking", 1) ||
            description.StartsWith(u"USB4(TM) P2P Network Adapter", 1)) {
            if (log)
                Base::g_Log.Write(Base::CLog::LevelInformation, u"Skipping well known network adapter '%s'",
                                  description);
            continue;
        }
        if (!adapter->addresses) continue;
        for (int j = 0; j < adapter->addresses->get_Count(); ++j) {
            SmartPtr<Transports::CTcpAddressInfo> a = adapter->addresses->get_Item(j);
            if (!a) continue;
            NetworkMember m{TextOrEmpty(a->ipAddress), TextOrEmpty(a->networkMask), TextOrEmpty(a->broadcastAddress),
                            description};
            if (log)
                Base::g_Log.Write(Base::CLog::LevelInformation,
                                  u"Adding network channel.  IP Address: %s, Mask: %s, Brocast: %s, Description: %s",
                                  m.address, m.mask, m.broadcast, m.description);
            members.push_back(m);
        }
    }
    return members;
}

// "a.b.c.d/len" of each member's network, once each, in member order.
String MemberSubnets(const std::vector<NetworkMember>& members) {
    std::set<std::string> seen;
    std::string text;
    for (const NetworkMember& m : members) {
        uint32_t address = 0, mask = 0, prefix = 0;
        if (!Os::Ipv4FromText(m.address.ToUtf8String(), address) || !Os::Ipv4FromText(m.mask.ToUtf8String(), mask) ||
            !Os::MaskToPrefix(mask, prefix))
            continue;
        const std::string subnet = Os::Ipv4ToText(address & mask) + "/" + std::to_string(prefix);
        if (!seen.insert(subnet).second) continue;
        text += (text.empty() ? "" : ",") + subnet;
    }
    return String::FromUtf8(text.c_str());
}

// Makes the named rule or takes the one there, lets `set` fill it and puts
// it into the rule set; false on any failure.
template <class F>
bool PutFirewallRule(const char16_t* name, F set) {
    // Exceptions here are thrown as pointers, so the handler below owns the object and deletes it
    // after logging its message. Other exception types pass through to the caller.
    try {
        SmartPtr<AdvancedPlatform::CWindowsFirewall> firewall = new AdvancedPlatform::CWindowsFirewall();
        if (!firewall->Initialize()) return false;
        SmartPtr<AdvancedPlatform::CFirewallRule> rule = firewall->FindRule(name);
        // Remembered before rule is replaced by a new one, because it later decides between adding
        // and updating. Reusing the rule found under the name keeps repeated starts from piling up
        // copies of it.
        const bool made = !rule;
        if (made) rule = AdvancedPlatform::CFirewallRule::CreateNewRule(name);
        if (!rule) return false;
        set(*rule);
        return (made ? firewall->AddRule(rule) : firewall->UpdateRule(rule)) != 0;
    } catch (Base::Exception* e) {
        Base::g_Log.Write(Base::CLog::LevelError, u"Firewall rule '%s' not set: %s", name, e->get_Message());
        delete e;
        return false;
    }
}

}  // namespace

// ---- Status callback ---------------------------------------------------------------------------

CCoreUiState::CUiChannelStatusCallback::CUiChannelStatusCallback() : m_ConnectedPosted(0), m_LostPosted(0) {}

void CCoreUiState::CUiChannelStatusCallback::Invoke(Transports::ChannelStatus status,
                                                     Transports::CCommunicationChannel* channel) {
    OnStatusChanged(status, channel);
}

// Turns channel status into window messages, at most one "connected" and one "lost" until Rearm.
// If the peer connects, drops and connects again, the second connect posts nothing. Statuses other
// than these two are ignored.
void CCoreUiState::CUiChannelStatusCallback::OnStatusChanged(Transports::ChannelStatus status,
                                                              Transports::CCommunicationChannel* channel) {
    // Held from the test of the flags to the post, so two channel threads reporting the same
    // status at once cannot both get past the test.
    Base::ScopeLock lock(&m_Lock);
    if (!channel) return;
    SmartPtr<CCoreUiState> core = CCoreUiState::GetInstance();
    if (!core) return;
    const Os::HWND window = core->get_MainWindow();
    // Without a live window the method leaves before it sets a flag, so the event is not used up
    // and a later report of the same status can still be posted.
    if (!window || !Os::IsWindow(window)) return;
    if (status == Transports::ChannelStatusPeerConnected && !m_ConnectedPosted) {
        if (SmartPtr<AdvancedPlatform::CMetricsReporter> reporter = core->get_MetricsReporter())
            reporter->ReportEvent(10, String(u""));
        const Win32::LPARAM authenticated = channel->IsAuthenticatedChannel();
        m_ConnectedPosted = 1;
        // The arming number travels with the message, so the receiver can compare it with
        // get_Arming and tell a message posted before the last Rearm from a current one. "Lost"
        // carries it in the same place.
        Os::PostMessage(window, WM_PEER_CONNECTED, m_Arming, authenticated);
    } else if (status == Transports::ChannelStatusNoPeer && !m_LostPosted) {
        if (SmartPtr<AdvancedPlatform::CMetricsReporter> reporter = core->get_MetricsReporter())
            reporter->ReportEvent(11, String(u""));
        m_LostPosted = 1;
        Os::PostMessage(window, WM_CONNECTION_LOST, m_Arming, 0);
    }
}

int CCoreUiState::CUiChannelStatusCallback::get_ConnectedPosted() {
    Base::ScopeLock lock(&m_Lock);
    return m_ConnectedPosted;
}

int CCoreUiState::CUiChannelStatusCallback::get_LostPosted() {
    Base::ScopeLock lock(&m_Lock);
    return m_LostPosted;
}

// Allows one more message of each kind and starts a new arming number. All three change under one
// lock, so a status report sees either the old round or the new one, never cleared flags with the
// old number.
void CCoreUiState::CUiChannelStatusCallback::Rearm() {
    Base::ScopeLock lock(&m_Lock);
    m_ConnectedPosted = 0;
    m_LostPosted = 0;
    ++m_Arming;
}

Win32::WPARAM CCoreUiState::CUiChannelStatusCallback::get_Arming() {
    Base::ScopeLock lock(&m_Lock);
    return m_Arming;
}

SmartPtr<Transports::CChannelStatusCallback> CCoreUiState::CreateChannelStatusCallback() {
    return new CUiChannelStatusCallback();
}

// ---- Cable channel -----------------------------------------------------------------------------

SmartPtr<Transports::CCommunicationChannel> CCoreUiState::CreateCableChannel() { return CreateCableChannel(false); }

// Can be called at any time and more than once: a thread that was never started or has been joined
// is not joinable, and the call returns at once.
void CCoreUiState::WaitForCableFirewallRule() {
    if (m_FirewallThread.joinable()) m_FirewallThread.join();
}

// Builds the channel but neither starts it nor stores it in m_CableChannel; both are left to the
// caller. Returns null when there is no status callback yet, so that has to be set first.
SmartPtr<Transports::CCommunicationChannel> CCoreUiState::CreateCableChannel(bool ruleOnThread) {
    Base::ScopeLock lock(&m_LinkLock);
    SmartPtr<Transports::CChannelStatusCallback> callback = Get(m_StatusCallback);
    if (!callback) return nullptr;
    SmartPtr<Platform::COSVersion> os = new Platform::COSVersion();
    if (os->get_IsValid() && os->IsOneOf(Platform::OSVersionMask::VistaAndLater)) {
        if (!ruleOnThread) {
            AddCableFirewallRule();
        } else {
            // The rule only lets a peer in; nothing here waits for it, so it
            // is set while the window comes up. Shutdown joins it.
            WaitForCableFirewallRule();
            try {
                // The lambda captures nothing, so the thread does not touch this object and works
                // only through the static AddCableFirewallRule.
                m_FirewallThread = std::thread([] {
                    // Below the user-interface thread (nice is per thread on
                    // Linux, and the nft programs inherit it).
                    ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), 10);
                    try {
                        AddCableFirewallRule();
                    } catch (...) {
                        // A rule that cannot be set stops nothing; nothing escapes the thread.
                    }
                });
            } catch (const std::system_error&) {
                AddCableFirewallRule();  // no thread to be had: as before
            }
        }
    }
    SmartPtr<CApplicationSettings> settings = Get(m_ApplicationSettings);
    String certificate = settings ? TextOrEmpty(settings->HalvernCertificateName) : String(u"");
    SmartPtr<Transports::CHalvernTcpChannel> channel =
        new Transports::CHalvernTcpChannel(callback, String(certificate.View()));
    // Missing settings count as mode 0, which gives one connection and also means that the mode 1
    // branch has settings to read from. For other modes the count is not set and the channel keeps
    // its own.
    const uint32_t mode = settings ? settings->NetworkMode : 0;
    if (mode == 0) channel->set_ConnectionCount(1);
    else if (mode == 1) channel->set_ConnectionCount(settings->NetworkConnections);
    channel->set_PeerTimeout(45000);
    return channel.Get();
}

// Fills in every field on each call, also for a rule that already exists, so a moved program file
// or a changed cable interface is corrected the next time a cable channel is made.
bool CCoreUiState::AddCableFirewallRule() {
    return PutFirewallRule(kCableRuleName, [](AdvancedPlatform::CFirewallRule& rule) {
        rule.set_Description(kCableRuleDescription);
        rule.set_Group(u"");
        rule.set_ApplicationName(TextOrEmpty(Platform::CUtil::GetModulePath()));
        rule.set_LocalAddresses(kLinkLocalNetwork);
        rule.set_RemoteAddresses(kLinkLocalNetwork);
        rule.set_Enabled(1);
        rule.set_InterfaceTypes(u"Lan");
        // What nftables needs besides: every protocol, the channel's ports,
        // and the cable's interface when it is there.
        rule.set_Protocol(AdvancedPlatform::NET_FW_IP_PROTOCOL_ANY);
        rule.set_LocalPorts(kCablePorts);
        // Empty when no cable adapter is up or when several are. The rule is then not tied to an
        // interface, and the link-local addresses and the ports are what limit it.
        rule.set_InterfaceName(String::FromUtf8(CableInterface().c_str()));
    });
}

// ---- The cable's carrier -------------------------------------------------------------------------

namespace {
// The accepted adapter descriptions of the cable channel (the defaults for
// another channel).
std::vector<String> CablePrefixes(const SmartPtr<Transports::CCommunicationChannel>& channel) {
    // The cast gives null both for a missing channel and for one of another type, so both end up
    // with the defaults.
    if (auto* cable = dynamic_cast<Transports::CHalvernTcpChannel*>(channel.Get()))
        return cable->get_AcceptedAdapterDescriptions();
    return Transports::CHalvernTcpChannel::DefaultAdapterDescriptions();
}
}  // namespace

// Takes a snapshot of the cable adapters and of the addresses each adapter holds, then listens for
// changes. An event names just what changed, so OnLinkEvent needs this earlier state to know what
// was lost.
void CCoreUiState::StartCableWatch() {
    // Ends an earlier watch before the sets are cleared and refilled, and leaves m_CableWatch
    // empty should the new one fail to start.
    StopCableWatch();
    const std::vector<String> prefixes = CablePrefixes(Get(m_CableChannel));
    std::vector<Os::AdapterInfo> adapters;
    Os::AdapterQuery query;
    // Takes in adapters that are down as well, so a cable that is unplugged now is already known
    // by its index.
    query.includeNotRunning = true;
    {
        std::lock_guard<std::mutex> guard(m_CableAdaptersLock);
        m_CableAdapters.clear();
        m_AdapterAddresses.clear();
        if (Os::GetAdapters(adapters, query)) {
            for (const Os::AdapterInfo& adapter : adapters) {
                if (Transports::CHalvernTcpChannel::IsCableAdapter(adapter, prefixes)) m_CableAdapters.insert(adapter.index);
                for (const Os::AdapterAddress& address : adapter.ipv4) m_AdapterAddresses[adapter.index].insert(address.address);
            }
        }
    }
    auto watch = std::make_unique<Os::LinkEventThread>();
    // The handler captures this, so StopCableWatch has to run before the object goes away.
    if (!watch->Start([this](const Os::LinkEvent& event) { OnLinkEvent(event); })) {
        Base::g_Log.Write(Base::CLog::LevelError, u"The cable adapter's link events cannot be read");
        return;
    }
    m_CableWatch = std::move(watch);
}

void CCoreUiState::StopCableWatch() {
    if (m_CableWatch) m_CableWatch->Stop();
    m_CableWatch.reset();
}

// Handles a link event in two steps: it updates the remembered adapters and addresses under their
// lock, then acts on the loss after releasing it. The channel and callback calls of the second
// step therefore never run with m_CableAdaptersLock held.
void CCoreUiState::OnLinkEvent(const Os::LinkEvent& event) {
    bool cable = false;
    std::set<uint32_t> addresses;  // what the adapter held before the event
    {
        std::lock_guard<std::mutex> guard(m_CableAdaptersLock);
        auto held = m_AdapterAddresses.find(event.index);
        // Copied before the changes below. For a removed adapter the entry is about to be erased,
        // and EndNetworkLinkOnLinkEvent still has to look for the link's address in it.
        if (held != m_AdapterAddresses.end()) addresses = held->second;
        if (event.kind == Os::LinkEventKind::AddressAdded) m_AdapterAddresses[event.index].insert(event.address);
        if (event.kind == Os::LinkEventKind::AddressRemoved && held != m_AdapterAddresses.end())
            held->second.erase(event.address);
        if (event.kind == Os::LinkEventKind::Removed) m_AdapterAddresses.erase(event.index);
        if (event.kind == Os::LinkEventKind::Added || event.kind == Os::LinkEventKind::Up ||
            event.kind == Os::LinkEventKind::Renamed) {
            // What the adapter is now (a renamed or new one may have become the cable's).
            Os::AdapterInfo adapter;
            // An adapter that was read and is not the cable's loses its place in the set. If the
            // name is empty there is nothing to judge by, and the index stays as it was.
            if (Os::GetAdapter(event.index, adapter) &&
                Transports::CHalvernTcpChannel::IsCableAdapter(adapter, CablePrefixes(Get(m_CableChannel))))
                m_CableAdapters.insert(event.index);
            else if (!adapter.name.empty())
                m_CableAdapters.erase(event.index);
            // A new, raised or renamed adapter cannot cost a connection, so there is nothing to do
            // after the update.
            return;
        }
        // Looked up before the index is erased below; the other way round, a removed cable adapter
        // would no longer be recognised as the cable's.
        if (event.kind == Os::LinkEventKind::Down || event.kind == Os::LinkEventKind::Removed)
            cable = m_CableAdapters.count(event.index) != 0;
        if (event.kind == Os::LinkEventKind::Removed) m_CableAdapters.erase(event.index);
    }
    EndNetworkLinkOnLinkEvent(event, addresses);
    if (!cable) return;
    SmartPtr<Transports::CCommunicationChannel> channel = Get(m_CableChannel);
    SmartPtr<Transports::CChannelStatusCallback> callback = Get(m_StatusCallback);
    // Reports a loss only while the channel still counts its peer as connected. A cable adapter
    // that goes down before a connection, or after its end, posts nothing.
    if (!channel || !callback || channel->GetStatus() != Transports::ChannelStatusPeerConnected) return;
    Base::g_Log.Write(Base::CLog::LevelInformation, u"The cable adapter '%s' went down: the other computer is lost",
                      String::FromUtf8(event.name.c_str()));
    callback->Invoke(Transports::ChannelStatusNoPeer, channel.Get());
}

void CCoreUiState::EndNetworkLinkOnLinkEvent(const Os::LinkEvent& event, const std::set<uint32_t>& addresses) {
    // A carrier that drops for a moment (a wireless adapter roaming) leaves
    // the address and the connection: only an adapter that went away, or an
    // address that went, ends the link.
    if (event.kind != Os::LinkEventKind::Removed && event.kind != Os::LinkEventKind::AddressRemoved) return;
    SmartPtr<Transports::CMultiChannel> network = Get(m_NetworkChannel);
    if (!network || network->GetStatus() != Transports::ChannelStatusPeerConnected) return;
    // Works on the active member alone, since its local address is the one the connection uses.
    // Another kind of channel, or none, leaves nothing to compare.
    auto* link = dynamic_cast<Transports::CSecureBroadcastTcpChannel*>(network->GetActiveChannel().Get());
    if (!link) return;
    uint32_t own = 0;
    if (!Os::Ipv4FromText(link->get_LocalAddress().ToUtf8String(), own)) return;
    const bool gone = event.kind == Os::LinkEventKind::AddressRemoved ? event.address == own : addresses.count(own) != 0;
    if (!gone) return;
    Base::g_Log.Write(Base::CLog::LevelInformation,
                      event.kind == Os::LinkEventKind::AddressRemoved
                          ? u"The network adapter '%s' lost the link's address %s: the other computer is lost"
                          : u"The network adapter '%s' of the link's address %s went away: the other computer is lost",
                      String::FromUtf8(event.name.c_str()), link->get_LocalAddress());
    // The link's own channel ends its connection: it reports the lost peer,
    // and calls waiting on it, or made from now on, fail at once.
    if (auto* inner = dynamic_cast<Transports::CBaseChannel*>(link->GetInnerChannel().Get())) {
        inner->EndConnection();
        return;
    }
    // Reached when the inner channel is not a CBaseChannel and so offers no EndConnection. The
    // loss is then reported straight to the callback.
    if (SmartPtr<Transports::CChannelStatusCallback> callback = Get(m_StatusCallback))
        callback->Invoke(Transports::ChannelStatusNoPeer, network.Get());
}

// ---- Network mode ------------------------------------------------------------------------------

bool CCoreUiState::AddNetworkFirewallRule() {
    // nftables needs the rule limited: to the subnets the channels serve.
    const String subnets = MemberSubnets(NetworkMembers(Transports::CTcpUtil::GetAdapters(), false));
    // Gives up instead of setting a rule with an empty remote address list, which would no longer
    // be limited to the local subnets.
    if (subnets.get_Length() == 0) return false;
    return PutFirewallRule(kNetworkRuleName, [&](AdvancedPlatform::CFirewallRule& rule) {
        rule.set_Description(kNetworkRuleDescription);
        rule.set_Group(u"");
        rule.set_ApplicationName(TextOrEmpty(Platform::CUtil::GetModulePath()));
        rule.set_LocalAddresses(u"");
        rule.set_RemoteAddresses(subnets);
        rule.set_Enabled(1);
        rule.set_Protocol(AdvancedPlatform::NET_FW_IP_PROTOCOL_ANY);
        rule.set_LocalPorts(kNetworkPort);
        // Left empty because one rule serves all members, which may sit on several adapters; the
        // remote subnets do the limiting.
        rule.set_InterfaceName(u"");
    });
}

// Builds one member channel for each usable address and joins them in a multi channel, which it
// returns without starting or storing. It does replace the stored authentication server and link
// confirmation, so those belong to the newest channel.
SmartPtr<Transports::CMultiChannel> CCoreUiState::CreateSecureNetworkChannel(String localSecret) {
    if (localSecret.IsNull() || localSecret.get_Length() == 0)
        HV_THROW(new Base::ArgumentNullException(u"Argument localSecret is NULL or empty"));
    Base::ScopeLock lock(&m_LinkLock);
    SmartPtr<Transports::CChannelStatusCallback> callback = Get(m_StatusCallback);
    if (!callback) return nullptr;
    SmartPtr<Platform::COSVersion> os = new Platform::COSVersion();
    // The result is not looked at: a rule that could not be set does not keep the channel from
    // being made.
    if (os->get_IsValid() && os->IsOneOf(Platform::OSVersionMask::VistaAndLater)) AddNetworkFirewallRule();
    SmartPtr<Base::List<SmartPtr<Transports::CTcpAdapterInfo>>> adapters = Transports::CTcpUtil::GetAdapters();
    if (!adapters) return nullptr;
    SmartPtr<Base::List<SmartPtr<Transports::CChannelInfo>>> members = new Base::List<SmartPtr<Transports::CChannelInfo>>();
    for (const NetworkMember& m : NetworkMembers(adapters, true)) {
        // Members get the default status callback, while the user interface's callback goes to the
        // multi channel. The window thus follows the joined link and not each address by itself.
        SmartPtr<Transports::CSecureBroadcastTcpChannel> channel = new Transports::CSecureBroadcastTcpChannel(
            Transports::DefaultStatusCallback, m.broadcast, m.address, m.mask, localSecret, kNetworkCertificate);
        members->Add(new Transports::CChannelInfo(channel.Get(), 0));
    }
    SmartPtr<Transports::CMultiChannel> multi = new Transports::CMultiChannel(callback, members);
    SmartPtr<Transports::CBasicAuthenticationServer> server = new Transports::CBasicAuthenticationServer();
    // Stored in the object, as is the confirmation below, so that both outlive this method. They
    // are attached before the caller starts the channel, so they are in place when the first peer
    // arrives.
    Put(m_AuthenticationServer, server);
    server->SetVersion(ProtocolVersion);
    server->UseChannel(multi.Get());
    SmartPtr<Transports::CLinkConfirmation> confirmation = new Transports::CLinkConfirmation();
    confirmation->UseChannel(multi.Get());
    Put(m_LinkConfirmation, confirmation);
    return multi;
}

// Forgets the network link and both secrets, then stops the channel. Returns 1 in every case, also
// when there was nothing to close.
int CCoreUiState::CloseSecureNetworkChannel() {
    // These local references take over from the fields, so clearing the fields under the lock does
    // not release the last reference there; that can happen only once the lock is free.
    SmartPtr<Transports::CMultiChannel> network;
    SmartPtr<Transports::CBasicAuthenticationServer> server;
    SmartPtr<Transports::CLinkConfirmation> confirmation;
    {
        Base::ScopeLock lock(&m_LinkLock);
        network = Get(m_NetworkChannel);
        server = Get(m_AuthenticationServer);
        confirmation = Get(m_LinkConfirmation);
        Put(m_NetworkChannel, nullptr);
        Put(m_AuthenticationServer, nullptr);
        Put(m_LinkConfirmation, nullptr);
        m_LocalSecret = u"";
        m_ExpectedRemoteSecret = u"";
    }
    // Stopped outside the link lock: the stop waits for the channel's
    // dispatcher threads, and a handler there may be waiting for that lock.
    if (network) network->Stop();
    return 1;
}

// Replaces the current network link with a new one for this secret. The result is that of Start,
// or 0 when no channel could be made.
int CCoreUiState::ConnectSecureNetworkChannel(String localSecret) {
    if (localSecret.IsNull() || localSecret.get_Length() == 0)
        HV_THROW(new Base::ArgumentNullException(u"Argument localSecret is NULL or empty"));
    SmartPtr<Transports::CMultiChannel> previous;
    int result = 0;
    {
        Base::ScopeLock lock(&m_LinkLock);
        previous = Get(m_NetworkChannel);
        Put(m_NetworkChannel, nullptr);
        // Cleared before CreateSecureNetworkChannel runs, because that method fills both fields
        // again; clearing them afterwards would drop the new objects.
        Put(m_AuthenticationServer, nullptr);
        Put(m_LinkConfirmation, nullptr);
        m_LocalSecret = String(localSecret.View());
        // A new link starts without an expected remote secret, so SetExpectedRemoteSecret has to
        // be called after this method; a value given earlier is lost here.
        m_ExpectedRemoteSecret = u"";
        // Takes the link lock again on the same thread, so that lock has to stay one that its
        // owner can enter twice.
        SmartPtr<Transports::CMultiChannel> network = CreateSecureNetworkChannel(localSecret);
        Put(m_NetworkChannel, network);
        if (network) result = network->Start();
    }
    if (previous) previous->Stop();  // outside the link lock, as in CloseSecureNetworkChannel
    return result;
}

// An empty secret is accepted and only null is refused. The value is remembered even without a
// network channel, in which case the result is 0.
int CCoreUiState::SetExpectedRemoteSecret(String remoteSecret) {
    if (remoteSecret.IsNull()) HV_THROW(new Base::ArgumentNullException(u"Argument remoteSecret is NULL"));
    Base::ScopeLock lock(&m_LinkLock);
    m_ExpectedRemoteSecret = String(remoteSecret.View());
    SmartPtr<Transports::CMultiChannel> network = Get(m_NetworkChannel);
    return network ? network->SetExpectedRemoteSecret(remoteSecret) : 0;
}

// ---- Connection state --------------------------------------------------------------------------

SmartPtr<Transports::CCommunicationChannel> CCoreUiState::GetCallChannel() {
    SmartPtr<CCoreUiState> core = GetInstance();
    SmartPtr<OrvelleLib::CSyncEngine> engine = core ? core->GetSyncEngine() : nullptr;
    if (!engine) return nullptr;
    // The engine's Channel is read under the engine's own lock, not the link lock. The returned
    // pointer is built before the lock is released, so the caller holds its own reference even if
    // the engine's channel is replaced right after.
    Base::ScopeLock lock(engine->get_Lock());
    return engine->Channel;
}

bool CCoreUiState::IsConnected() {
    SmartPtr<Transports::CCommunicationChannel> channel = GetCallChannel();
    // No instance, engine or channel counts as not connected. The answer can be out of date as
    // soon as it is given, so callers still have to handle a call that fails.
    return channel && channel->GetStatus() == Transports::ChannelStatusPeerConnected;
}

int CCoreUiState::Disconnect() {
    SmartPtr<Transports::CCommunicationChannel> channel = GetCallChannel();
    return channel ? channel->Stop() : 0;
}

// ---- Machine set-up ----------------------------------------------------------------------------

int CCoreUiState::SetUpMachine() {
    // Starts the overall result. A later failure sets it to 0 and nothing sets it back to 1, yet
    // the remaining steps still run, so one call does as much of the set-up as it can and logs
    // each failure.
    int ok = Platform::CRegistry::CreateKey(CApplicationSettings::KeyName, Win32::KEY_ALL_ACCESS) ? 1 : 0;
    if (!ok) Base::g_Log.Write(Base::CLog::LevelError, u"The machine settings key cannot be made");
    Transports::CMachineCertificateStore store;
    SmartPtr<CApplicationSettings> settings = new CApplicationSettings();
    settings->Load();
    std::vector<String> subjects = {String(kNetworkCertificate)};
    // Adds the name that CreateCableChannel hands to the cable channel, when the settings have
    // one. Without it just the network certificate is ensured; with it, two are.
    if (settings->HalvernCertificateName.get_Length() > 0) subjects.push_back(settings->HalvernCertificateName);
    for (const String& subject : subjects) {
        std::string why;
        if (!store.EnsureCertificate(subject, &why)) {
            Base::g_Log.Write(Base::CLog::LevelError, u"No machine certificate for '%s': %s", subject,
                              String::FromUtf8(why.c_str()));
            ok = 0;
        }
    }
    return ok;
}

}  // namespace HVSyncLib
