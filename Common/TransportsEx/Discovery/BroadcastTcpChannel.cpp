#include "TransportsEx/Discovery/BroadcastTcpChannel.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <random>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include "Base/Exception.h"
#include "Base/List.h"
#include "Base/Log.h"
#include "OsLayer/Net/Ipv4.h"
#include "OsLayer/Sync/Wait.h"
#include "TransportsEx/Tls/SslChannel.h"
#include "TransportsEx/Tcp/TcpChannel.h"
#include "TransportsEx/Tcp/TcpDevice.h"
#include "TransportsEx/Tcp/TcpMultiChannel.h"
#include "TransportsEx/Tcp/TcpUtil.h"

namespace Transports {

using Win32::DWORD;

namespace {

uint32_t DrawPriority() {
    uint32_t value = 0;
    if (::getrandom(&value, sizeof value, 0) == static_cast<ssize_t>(sizeof value)) return value;
    std::random_device device;
    return static_cast<uint32_t>(device());
}

void SetTimeouts(int fd, DWORD timeoutMs) {
    timeval tv{};
    tv.tv_sec = static_cast<time_t>(timeoutMs / 1000);
    tv.tv_usec = static_cast<suseconds_t>((timeoutMs % 1000) * 1000);
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

void CloseSocket(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

// Whether the cancel event was raised within timeoutMs.
bool WaitCanceled(Platform::CAsyncTask* task, DWORD timeoutMs) {
    return Os::WaitForSingle(task->GetCancelEvent(), timeoutMs) == Win32::WAIT_OBJECT_0 || task->IsCanceled();
}

// The server devices of an inner channel (a TCP or TLS server, or every
// server member of a bundle).
void CollectServerDevices(CCommunicationChannel* channel, std::vector<CTcpServerDevice*>& out) {
    if (auto* tcp = dynamic_cast<CTcpChannel*>(channel)) {
        Base::SmartPtr<CTcpBaseDevice> device = tcp->GetTcpDevice();
        if (auto* server = dynamic_cast<CTcpServerDevice*>(device.Get())) out.push_back(server);
        return;
    }
    if (auto* ssl = dynamic_cast<CSslServerChannel*>(channel)) {
        if (ssl->GetTcpDevice()) out.push_back(ssl->GetTcpDevice().Get());
        return;
    }
    if (auto* bundle = dynamic_cast<CTcpMultiChannel*>(channel)) {
        Base::SmartPtr<Base::List<Base::SmartPtr<CTcpChannel>>> members = bundle->GetMembers();
        for (int i = 0; i < members->get_Count(); ++i) CollectServerDevices(members->get_Item(i).Get(), out);
    }
}

// Every TCP device of an inner channel (client or server, of a single
// channel or of each bundle member).
void CollectTcpDevices(CCommunicationChannel* channel, std::vector<CTcpBaseDevice*>& out) {
    if (auto* tcp = dynamic_cast<CTcpChannel*>(channel)) {
        if (tcp->GetTcpDevice()) out.push_back(tcp->GetTcpDevice().Get());
        return;
    }
    if (auto* ssl = dynamic_cast<CSslServerChannel*>(channel)) {
        if (ssl->GetTcpDevice()) out.push_back(ssl->GetTcpDevice().Get());
        return;
    }
    if (auto* ssl = dynamic_cast<CSslClientChannel*>(channel)) {
        if (ssl->GetTcpDevice()) out.push_back(ssl->GetTcpDevice().Get());
        return;
    }
    if (auto* bundle = dynamic_cast<CTcpMultiChannel*>(channel)) {
        Base::SmartPtr<Base::List<Base::SmartPtr<CTcpChannel>>> members = bundle->GetMembers();
        for (int i = 0; i < members->get_Count(); ++i) CollectTcpDevices(members->get_Item(i).Get(), out);
    }
}

// Stops a replaced inner channel and closes its sockets, so that its port is
// free for the channel that replaces it and its peer sees the end.
void RetireInnerChannel(CCommunicationChannel* channel) {
    if (!channel) return;
    channel->Stop();
    std::vector<CTcpBaseDevice*> devices;
    CollectTcpDevices(channel, devices);
    for (CTcpBaseDevice* device : devices) device->Close();
}

void CheckCallbackName(const char16_t* name) {
    if (!name || !*name) HV_THROW(new Base::ArgumentNullException(u"Argument CallbackName is NULL or empty"));
}

}  // namespace

// ---- Construction ------------------------------------------------------------

CBroadcastTcpChannel::CBroadcastTcpChannel(Base::SmartPtr<CChannelStatusCallback> statusCallback,
                                           Base::String broadcastAddress, Base::String certificateName) {
    set_StatusCallback(statusCallback);
    Construct(broadcastAddress, certificateName, DefaultServerPort, DefaultBroadcastPort, true);
}

CBroadcastTcpChannel::CBroadcastTcpChannel(Base::SmartPtr<CChannelStatusCallback> statusCallback,
                                           Base::String broadcastAddress, Base::String certificateName,
                                           uint32_t serverPort, uint32_t broadcastPort, bool logCreation) {
    set_StatusCallback(statusCallback);
    Construct(broadcastAddress, certificateName, serverPort, broadcastPort, logCreation);
}

void CBroadcastTcpChannel::Construct(Base::String broadcastAddress, Base::String certificateName,
                                     uint32_t serverPort, uint32_t broadcastPort, bool logCreation) {
    m_ServerPort = serverPort;
    m_BroadcastAddress = broadcastAddress;
    m_BroadcastPort = broadcastPort;
    m_ListenPort = 0;
    m_CertificateName = certificateName;
    m_Priority = DrawPriority();
    m_ConnectionCount = 1;
    m_Pending = new Base::Dictionary<Base::String, Base::SmartPtr<CChannelCallback>>();
    m_BroadcastTask = new CBroadcastTask(this);
    m_ListeningTask = new CListeningTask(this);
    if (logCreation)
        Base::g_Log.Write(Base::CLog::LevelTransport,
                          u"CBroadcastTcpChannel created.  Priority: %u, Server Port: %u, Broadcast Port: %u, "
                          u"Broadcast Address: %s",
                          m_Priority, m_ServerPort, m_BroadcastPort, m_BroadcastAddress);
}

CBroadcastTcpChannel::~CBroadcastTcpChannel() {
    Stop();
    m_ListeningTask = nullptr;
    m_BroadcastTask = nullptr;
    Base::ScopeLock lock(&m_Lock);
    m_Inner = nullptr;
    m_Pending = nullptr;
}

// ---- Hooks ---------------------------------------------------------------------

int CBroadcastTcpChannel::AllowConnection(Base::String peerAddress, Base::String& hostAddress) {
    (void)peerAddress;
    hostAddress = Base::String();
    return 1;
}

Base::String CBroadcastTcpChannel::GetListenAddress() { return Base::String(); }

bool CBroadcastTcpChannel::BeginBroadcastRun() { return true; }

std::vector<uint8_t> CBroadcastTcpChannel::BuildDatagram() { return MakeDatagram(m_Priority); }

bool CBroadcastTcpChannel::CheckDatagram(const uint8_t* data, size_t size, bool& becomeClient) {
    uint32_t peerPriority = 0;
    if (!ParseDatagram(data, size, peerPriority)) return false;
    if (peerPriority == m_Priority) return false;  // our own datagram, or a peer with our priority
    becomeClient = m_Priority < peerPriority;
    return true;
}

bool CBroadcastTcpChannel::AcceptPeer(const uint8_t* data, size_t size, const Base::String& peerAddress) {
    (void)data;
    (void)size;
    (void)peerAddress;
    return true;
}

std::string CBroadcastTcpChannel::GetListenInterface() { return std::string(); }

bool CBroadcastTcpChannel::ConfigureListeningSocket(int fd) {
    (void)fd;
    return true;
}

bool CBroadcastTcpChannel::ConfigureBroadcastSocket(int fd) {
    (void)fd;
    return true;
}

const char16_t* CBroadcastTcpChannel::GetListeningFailureMessage() {
    return u"CBroadcastTcpChannel::CListeningTask failed to create listening socket";
}

// ---- Datagram ----------------------------------------------------------------

std::vector<uint8_t> CBroadcastTcpChannel::MakeDatagram(uint32_t priority) {
    std::vector<uint8_t> bytes(DatagramSize);
    for (int i = 0; i < 4; ++i) {
        bytes[static_cast<size_t>(i)] = static_cast<uint8_t>(DatagramMagic >> (8 * i));
        bytes[static_cast<size_t>(4 + i)] = static_cast<uint8_t>(priority >> (8 * i));
    }
    return bytes;
}

bool CBroadcastTcpChannel::ParseDatagram(const uint8_t* data, size_t size, uint32_t& priority) {
    if (!data || size != DatagramSize) return false;
    uint32_t magic = 0;
    uint32_t value = 0;
    for (int i = 0; i < 4; ++i) {
        magic |= static_cast<uint32_t>(data[i]) << (8 * i);
        value |= static_cast<uint32_t>(data[4 + i]) << (8 * i);
    }
    if (magic != DatagramMagic) return false;
    priority = value;
    return true;
}

// ---- Tasks -----------------------------------------------------------------------

int CBroadcastTcpChannel::CBroadcastTask::Run() {
    if (IsCanceled()) return 1;
    if (!m_Channel->BeginBroadcastRun()) return 0;
    for (;;) {
        int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
        if (fd < 0) return 0;
        int one = 1;
        if (::setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &one, sizeof one) != 0) {
            CloseSocket(fd);
            return 0;
        }
        SetTimeouts(fd, SocketTimeoutMs);
        if (!m_Channel->ConfigureBroadcastSocket(fd)) {
            CloseSocket(fd);
            return 0;
        }
        // An address that is not IPv4 text gives no destination: nothing is sent.
        uint32_t address = 0;
        const std::string text = m_Channel->m_BroadcastAddress.ToUtf8String();
        if (Os::Ipv4FromText(text, address)) {
            sockaddr_in to{};
            to.sin_family = AF_INET;
            to.sin_addr.s_addr = address;
            to.sin_port = htons(static_cast<uint16_t>(m_Channel->m_BroadcastPort));
            const std::vector<uint8_t> datagram = m_Channel->BuildDatagram();
            // The result is ignored: the next datagram follows soon.
            (void)::sendto(fd, datagram.data(), datagram.size(), MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&to),
                           sizeof to);
        }
        CloseSocket(fd);
        if (WaitCanceled(this, BroadcastIntervalMs)) return 1;
        if (m_Channel->GetStatus() == ChannelStatusPeerConnected) return 1;
        if (IsCanceled()) return 1;
    }
}

int CBroadcastTcpChannel::MakeListeningSocket() {
    const char16_t* failure = GetListeningFailureMessage();
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
    if (fd < 0) {
        Base::g_Log.Write(Base::CLog::LevelTransport, u"%s", failure);
        return -1;
    }
    int size = ListeningReceiveBufferBytes;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    SetTimeouts(fd, SocketTimeoutMs);
    const std::string device = GetListenInterface();
    if (!device.empty()) {
        // Not fatal: the admission check still keeps other networks out.
        (void)::setsockopt(fd, SOL_SOCKET, SO_BINDTODEVICE, device.c_str(),
                           static_cast<socklen_t>(device.size() + 1));
    }
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(static_cast<uint16_t>(get_ListenPort()));
    local.sin_addr.s_addr = htonl(INADDR_ANY);
    const Base::String listenAddress = GetListenAddress();
    bool ok = ConfigureListeningSocket(fd);
    if (ok && !listenAddress.IsNull() && listenAddress.get_Length() > 0) {
        uint32_t address = 0;
        // Text that is no IPv4 address gives the all-zero address, as any.
        if (Os::Ipv4FromText(listenAddress.ToUtf8String(), address)) local.sin_addr.s_addr = address;
    }
    if (!ok || ::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
        CloseSocket(fd);
        Base::g_Log.Write(Base::CLog::LevelTransport, u"%s", failure);
        return -1;
    }
    return fd;
}

int CBroadcastTcpChannel::CListeningTask::Run() {
    int fd = m_Channel->MakeListeningSocket();
    if (fd < 0) return 0;
    if (IsCanceled()) {
        CloseSocket(fd);
        return 1;
    }
    int renewal = 0;
    std::vector<uint8_t> buffer(ReceiveBufferBytes);
    for (;;) {
        sockaddr_in from{};
        socklen_t fromLength = sizeof from;
        const ssize_t n = ::recvfrom(fd, buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr*>(&from),
                                     &fromLength);
        if (n < 0) {
            const int error = errno;
            if (error != EAGAIN && error != EWOULDBLOCK && error != EINTR) {
                CloseSocket(fd);
                fd = m_Channel->MakeListeningSocket();
                if (fd < 0) return 0;
            }
        } else {
            bool becomeClient = false;
            const size_t size = static_cast<size_t>(n);
            if (fromLength >= sizeof(sockaddr_in) && from.sin_family == AF_INET &&
                m_Channel->CheckDatagram(buffer.data(), size, becomeClient)) {
                from.sin_port = 0;
                const Base::String peer = CTcpUtil::AddressToString(from);
                Base::String host = Base::String();
                if (!peer.IsNull() && peer.get_Length() > 0 && m_Channel->AllowConnection(peer, host) &&
                    m_Channel->AcceptPeer(buffer.data(), size, peer)) {
                    m_Channel->SetDiscoveredPeer(peer);
                    // The role replaces an earlier inner channel (a Start after
                    // Stop): stop it here, outside the channel lock, since its
                    // threads may call the owner, who may call this channel.
                    Base::SmartPtr<CCommunicationChannel> previous = m_Channel->Inner();
                    RetireInnerChannel(previous.Get());
                    previous = nullptr;
                    if (becomeClient) {
                        // A channel stopped while waiting does not connect any more.
                        if (!WaitCanceled(this, ClientDelayMs)) m_Channel->ConnectToHost(peer);
                    } else {
                        m_Channel->StartServer(host.IsNull() ? Base::String() : host);
                    }
                    CloseSocket(fd);
                    return 1;
                }
            }
        }
        if (++renewal >= ListeningRenewalCount) {
            CloseSocket(fd);
            fd = m_Channel->MakeListeningSocket();
            if (fd < 0) return 0;
            renewal = 0;
        }
        if (m_Channel->GetStatus() == ChannelStatusPeerConnected || IsCanceled()) {
            CloseSocket(fd);
            return 1;
        }
    }
}

// ---- Roles -------------------------------------------------------------------------

int CBroadcastTcpChannel::ConnectToHost(Base::String peerAddress) {
    Base::ScopeLock lock(&m_Lock);
    InstallInnerChannel(MakeInnerChannel(Role::Client, peerAddress));
    return 1;
}

int CBroadcastTcpChannel::StartServer(Base::String hostAddress) {
    Base::ScopeLock lock(&m_Lock);
    InstallInnerChannel(MakeInnerChannel(Role::Server, hostAddress));
    return 1;
}

Base::SmartPtr<CCommunicationChannel> CBroadcastTcpChannel::MakeInnerChannel(Role role, const Base::String& address) {
    Base::SmartPtr<CChannelStatusCallback> status = get_StatusCallback();
    const bool client = role == Role::Client;
    if (m_ConnectionCount > 1) {
        Base::SmartPtr<Base::List<Base::SmartPtr<CTcpChannel>>> members = new Base::List<Base::SmartPtr<CTcpChannel>>();
        for (uint32_t i = 0; i < m_ConnectionCount; ++i) {
            const uint32_t port = m_ServerPort + i;
            if (client) {
                Base::g_Log.Write(Base::CLog::LevelTransport,
                                  u"CBroadcastTcpChannel::ConnectToHost() called.  Channel %d, IP Address: %s, Port: %u",
                                  static_cast<int32_t>(i), address, port);
                members->Add(new CTcpChannel(status, address, static_cast<int>(port)));
            } else {
                Base::g_Log.Write(Base::CLog::LevelTransport,
                                  u"CBroadcastTcpChannel::StartServer() called.  Channel %d, Port: %u, Address: %s",
                                  static_cast<int32_t>(i), port, address);
                members->Add(new CTcpChannel(status, static_cast<int>(port), address));
            }
        }
        return new CTcpMultiChannel(status, members);
    }
    const bool plain = m_CertificateName.IsNull() || m_CertificateName.get_Length() == 0;
    if (client) {
        Base::g_Log.Write(Base::CLog::LevelTransport,
                          u"CBroadcastTcpChannel::ConnectToHost() called.  Single Channel, IP Address: %s, Port: %u",
                          address, m_ServerPort);
        if (plain) return new CTcpChannel(status, address, static_cast<int>(m_ServerPort));
        return new CSslClientChannel(status, address, m_ServerPort);
    }
    Base::g_Log.Write(Base::CLog::LevelTransport,
                      u"CBroadcastTcpChannel::StartServer() called.  Single Channel, Port: %u, Address: %s",
                      m_ServerPort, address);
    if (plain) return new CTcpChannel(status, static_cast<int>(m_ServerPort), address);
    return new CSslServerChannel(status, m_ServerPort, address, m_CertificateName);
}

void CBroadcastTcpChannel::InstallInnerChannel(Base::SmartPtr<CCommunicationChannel> inner) {
    if (!inner) HV_THROW(new Base::ArgumentNullException(u"Argument inner is NULL"));
    Base::ScopeLock lock(&m_Lock);
    // A replaced channel must not keep its port or its peer (the listening
    // task has stopped it already, outside the lock).
    Base::SmartPtr<CCommunicationChannel> previous = m_Inner;
    m_Inner = nullptr;
    RetireInnerChannel(previous.Get());
    previous = nullptr;

    inner->set_CompressionEnabled(0);
    m_Settings->Apply(inner);
    Base::SmartPtr<Base::List<Base::SmartPtr<Base::KeyValuePair<Base::String, Base::SmartPtr<CChannelCallback>>>>>
        pairs = m_Pending->GetPairs();
    for (int i = 0; i < pairs->get_Count(); ++i) {
        auto pair = pairs->get_Item(i);
        inner->RegisterRPC(pair->Key.c_str(), pair->Value);
    }

    // Serve only the peer that discovery found.
    std::vector<CTcpServerDevice*> servers;
    CollectServerDevices(inner.Get(), servers);
    for (CTcpServerDevice* server : servers) RestrictServer(server);
    m_Inner = inner;
    inner->Start();
}

void CBroadcastTcpChannel::RestrictServer(CTcpServerDevice* server) {
    uint32_t peer = 0;
    if (!m_DiscoveredPeer.IsNull() && m_DiscoveredPeer.get_Length() > 0 &&
        Os::Ipv4FromText(m_DiscoveredPeer.ToUtf8String(), peer))
        server->set_AllowedPeer(peer);
}

void CBroadcastTcpChannel::RetireInner() {
    Base::SmartPtr<CCommunicationChannel> previous = Inner();
    RetireInnerChannel(previous.Get());
}

void CBroadcastTcpChannel::StopDiscovery() {
    Base::SmartPtr<CBroadcastTask> broadcast = m_BroadcastTask;
    Base::SmartPtr<CListeningTask> listening = m_ListeningTask;
    if (broadcast) {
        if (broadcast->IsRunning()) broadcast->CancelAndWait();
        broadcast->Reset();
    }
    if (listening) {
        if (listening->IsRunning()) listening->CancelAndWait();
        listening->Reset();
    }
}

// ---- Accessors -------------------------------------------------------------------

uint32_t CBroadcastTcpChannel::get_ConnectionCount() {
    Base::ScopeLock lock(&m_Lock);
    return m_ConnectionCount;
}

void CBroadcastTcpChannel::set_ConnectionCount(uint32_t count) {
    Base::ScopeLock lock(&m_Lock);
    m_ConnectionCount = count;
}

uint32_t CBroadcastTcpChannel::get_Priority() { return m_Priority; }
void CBroadcastTcpChannel::set_Priority(uint32_t priority) { m_Priority = priority; }
uint32_t CBroadcastTcpChannel::get_ServerPort() { return m_ServerPort; }
void CBroadcastTcpChannel::set_ServerPort(uint32_t port) { m_ServerPort = port; }
uint32_t CBroadcastTcpChannel::get_BroadcastPort() { return m_BroadcastPort; }
void CBroadcastTcpChannel::set_BroadcastPort(uint32_t port) { m_BroadcastPort = port; }
uint32_t CBroadcastTcpChannel::get_ListenPort() { return m_ListenPort != 0 ? m_ListenPort : m_BroadcastPort; }
void CBroadcastTcpChannel::set_ListenPort(uint32_t port) { m_ListenPort = port; }
Base::String CBroadcastTcpChannel::get_BroadcastAddress() { return m_BroadcastAddress; }
Base::String CBroadcastTcpChannel::get_CertificateName() { return m_CertificateName; }

Base::SmartPtr<CCommunicationChannel> CBroadcastTcpChannel::GetInnerChannel() { return Inner(); }

Base::String CBroadcastTcpChannel::GetDiscoveredPeer() {
    Base::ScopeLock lock(&m_Lock);
    return m_DiscoveredPeer;
}

void CBroadcastTcpChannel::SetDiscoveredPeer(Base::String peer) {
    Base::ScopeLock lock(&m_Lock);
    m_DiscoveredPeer = peer;
}

Base::SmartPtr<CCommunicationChannel> CBroadcastTcpChannel::Inner() {
    Base::ScopeLock lock(&m_Lock);
    return m_Inner;
}

// ---- Channel operations -----------------------------------------------------

int CBroadcastTcpChannel::Start() {
    m_ListeningTask->Start(nullptr);
    m_BroadcastTask->Start(nullptr);
    return 1;
}

int CBroadcastTcpChannel::Stop() {
    StopDiscovery();
    Base::SmartPtr<CCommunicationChannel> inner = Inner();
    return inner ? inner->Stop() : 0;
}

ChannelStatus CBroadcastTcpChannel::GetStatus() {
    Base::SmartPtr<CCommunicationChannel> inner = Inner();
    return inner ? inner->GetStatus() : ChannelStatusNoPeer;
}

ChannelStatistics CBroadcastTcpChannel::GetStatistics() {
    Base::SmartPtr<CCommunicationChannel> inner = Inner();
    return inner ? inner->GetStatistics() : ChannelStatistics{};
}

int CBroadcastTcpChannel::SendRPC(const char16_t* name, CCallbackParams& params, DWORD timeoutMs) {
    if (!name) HV_THROW(new Base::ArgumentNullException(u"Argument CallbackName is NULL"));
    Base::SmartPtr<CCommunicationChannel> inner = Inner();
    return inner ? inner->SendRPC(name, params, timeoutMs) : 0;
}

void CBroadcastTcpChannel::RegisterRPC(const char16_t* name, Base::SmartPtr<CChannelCallback> callback) {
    CheckCallbackName(name);
    if (!callback) HV_THROW(new Base::ArgumentNullException(u"Argument Callback is NULL"));
    Base::ScopeLock lock(&m_Lock);
    // Kept in the table also with an inner channel, so that an inner channel
    // that replaces it after Stop and Start serves the same procedures.
    m_Pending->set_Item(Base::String(name), callback);
    if (m_Inner) m_Inner->RegisterRPC(name, callback);
}

int CBroadcastTcpChannel::UnregisterRPC(const char16_t* name) {
    CheckCallbackName(name);
    Base::ScopeLock lock(&m_Lock);
    const int known = m_Pending->Remove(Base::String(name)) ? 1 : 0;
    if (m_Inner) return m_Inner->UnregisterRPC(name);
    return known;
}

Base::String CBroadcastTcpChannel::GetName() { return Base::String(u"Broadcast Tcp Channel"); }

int CBroadcastTcpChannel::IsAuthenticatedChannel() { return 0; }

}  // namespace Transports
