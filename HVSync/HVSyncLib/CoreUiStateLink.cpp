// The link to the other computer: the channel status callback, the cable
// channel and the firewall rule of the cable network.
#include <vector>

#include "AdvancedPlatform/WindowsFirewall.h"
#include "Base/Exception.h"
#include "Base/Log.h"
#include "HVSyncLib/CoreUiState.h"
#include "OsLayer/Net/Adapters.h"
#include "Platform/Util.h"
#include "TransportsEx/Discovery/HalvernTcpChannel.h"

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

String TextOrEmpty(const String& s) { return s.IsNull() ? String(u"") : s; }

}  // namespace

// ---- Status callback ---------------------------------------------------------------------------

CCoreUiState::CUiChannelStatusCallback::CUiChannelStatusCallback() : m_ConnectedPosted(0), m_LostPosted(0) {}

void CCoreUiState::CUiChannelStatusCallback::Invoke(Transports::ChannelStatus status,
                                                     Transports::CCommunicationChannel* channel) {
    OnStatusChanged(status, channel);
}

void CCoreUiState::CUiChannelStatusCallback::OnStatusChanged(Transports::ChannelStatus status,
                                                              Transports::CCommunicationChannel* channel) {
    Base::ScopeLock lock(&m_Lock);
    if (!channel) return;
    SmartPtr<CCoreUiState> core = CCoreUiState::GetInstance();
    if (!core) return;
    const Os::HWND window = core->get_MainWindow();
    if (!window || !Os::IsWindow(window)) return;
    if (status == Transports::ChannelStatusPeerConnected && !m_ConnectedPosted) {
        if (SmartPtr<AdvancedPlatform::CMetricsReporter> reporter = core->get_MetricsReporter())
            reporter->ReportEvent(10, String(u""));
        const Win32::LPARAM authenticated = channel->IsAuthenticatedChannel();
        m_ConnectedPosted = 1;
        Os::PostMessage(window, WM_PEER_CONNECTED, 0, authenticated);
    } else if (status == Transports::ChannelStatusNoPeer && !m_LostPosted) {
        if (SmartPtr<AdvancedPlatform::CMetricsReporter> reporter = core->get_MetricsReporter())
            reporter->ReportEvent(11, String(u""));
        m_LostPosted = 1;
        Os::PostMessage(window, WM_CONNECTION_LOST, 0, 0);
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

SmartPtr<Transports::CChannelStatusCallback> CCoreUiState::CreateChannelStatusCallback() {
    return new CUiChannelStatusCallback();
}

// ---- Cable channel -----------------------------------------------------------------------------

SmartPtr<Transports::CCommunicationChannel> CCoreUiState::CreateCableChannel() {
    Base::ScopeLock lock(&m_LinkLock);
    SmartPtr<Transports::CChannelStatusCallback> callback = Get(m_StatusCallback);
    if (!callback) return nullptr;
    SmartPtr<Platform::COSVersion> os = new Platform::COSVersion();
    if (os->get_IsValid() && os->IsOneOf(Platform::OSVersionMask::VistaAndLater)) AddCableFirewallRule();
    SmartPtr<CApplicationSettings> settings = Get(m_ApplicationSettings);
    String certificate = settings ? TextOrEmpty(settings->HalvernCertificateName) : String(u"");
    SmartPtr<Transports::CHalvernTcpChannel> channel =
        new Transports::CHalvernTcpChannel(callback, String(certificate.View()));
    const uint32_t mode = settings ? settings->NetworkMode : 0;
    if (mode == 0) channel->set_ConnectionCount(1);
    else if (mode == 1) channel->set_ConnectionCount(settings->NetworkConnections);
    channel->set_PeerTimeout(45000);
    return channel.Get();
}

bool CCoreUiState::AddCableFirewallRule() {
    try {
        SmartPtr<AdvancedPlatform::CWindowsFirewall> firewall = new AdvancedPlatform::CWindowsFirewall();
        if (!firewall->Initialize()) return false;
        SmartPtr<AdvancedPlatform::CFirewallRule> rule = firewall->FindRule(kCableRuleName);
        const bool made = !rule;
        if (made) rule = AdvancedPlatform::CFirewallRule::CreateNewRule(kCableRuleName);
        if (!rule) return false;
        rule->set_Description(kCableRuleDescription);
        rule->set_Group(u"");
        rule->set_ApplicationName(TextOrEmpty(Platform::CUtil::GetModulePath()));
        rule->set_LocalAddresses(kLinkLocalNetwork);
        rule->set_RemoteAddresses(kLinkLocalNetwork);
        rule->set_Enabled(1);
        rule->set_InterfaceTypes(u"Lan");
        // What nftables needs besides: every protocol, the channel's ports,
        // and the cable's interface when it is there.
        rule->set_Protocol(AdvancedPlatform::NET_FW_IP_PROTOCOL_ANY);
        rule->set_LocalPorts(kCablePorts);
        rule->set_InterfaceName(String::FromUtf8(CableInterface().c_str()));
        return (made ? firewall->AddRule(rule) : firewall->UpdateRule(rule)) != 0;
    } catch (Base::Exception* e) {
        Base::g_Log.Write(Base::CLog::LevelError, u"Firewall rule '%s' not set: %s", kCableRuleName, e->get_Message());
        delete e;
        return false;
    }
}

}  // namespace HVSyncLib
