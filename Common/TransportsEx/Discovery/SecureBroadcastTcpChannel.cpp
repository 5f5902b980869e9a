/*
 * Finds a peer by broadcast datagrams that carry hashes of two codes, then opens a TLS connection
 * to it or serves one. Each datagram holds a priority and two hashes salted with it; the side with
 * the lower priority becomes the client. The sender of an accepted datagram becomes a candidate,
 * and other addresses that send the same bytes join it. A watch task moves on from a candidate
 * that does not prove itself in time, until OnPeerProven ends it. Codes and hashes are guarded by
 * m_SecretLock, candidates and role by m_CandidateLock.
 */
#include "TransportsEx/Discovery/SecureBroadcastTcpChannel.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/random.h>
#include <sys/socket.h>

#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "AdvancedPlatform/Cryptography.h"
#include "Base/Exception.h"
#include "Base/Log.h"
#include "OsLayer/Net/Ipv4.h"
#include "OsLayer/Sync/Wait.h"
#include "TransportsEx/Tcp/TcpDevice.h"
#include "TransportsEx/Tcp/TcpUtil.h"
#include "TransportsEx/Tls/SslChannel.h"

namespace Transports {

using Base::SmartPtr;

namespace {

constexpr uint8_t kMagic[8] = {'e', 'r', 'a', 'h', 's', 'n', 'v', 'h'};

// Takes the lowest byte first whatever the machine's byte order: 01 02 followed by six zeros gives
// 0x0201, which is 513. WriteU64 is the exact reverse.
uint64_t ReadU64(const uint8_t* p) {
    uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v |= static_cast<uint64_t>(p[i]) << (8 * i);
    return v;
}

void WriteU64(uint8_t* p, uint64_t v) {
    for (int i = 0; i < 8; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// Random upper half, the 32 mask bits zero (so the hashes depend on the whole
// code).
uint64_t DrawPriority64() {
    uint64_t value = 0;
    SmartPtr<Base::ByteArray> bytes = new Base::ByteArray(static_cast<uint64_t>(8));
    SmartPtr<AdvancedPlatform::CRandomNumberGenerator> random = new AdvancedPlatform::CRandomNumberGenerator();
    if (bytes->get_Data() && random->GetRandomBytes(bytes)) value = ReadU64(bytes->get_Data());
    value &= ~static_cast<uint64_t>(CSecureBroadcastTcpChannel::SecretHashMask);
    if (value == 0) value = static_cast<uint64_t>(1) << 32;
    return value;
}

bool IsEmpty(const Base::String& s) { return s.IsNull() || s.get_Length() == 0; }

int64_t NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

Base::String AddressText(uint32_t address) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = address;
    return CTcpUtil::AddressToString(a);
}

uint32_t AddressOf(const Base::String& text) {
    uint32_t address = 0;
    if (text.IsNull() || !Os::Ipv4FromText(text.ToUtf8String(), address)) return 0;
    return address;
}

}  // namespace

// The expected code starts as null, so CheckSecrets answers NothingTyped until one is set. The
// local hash stays 0 until BeginBroadcastRun computes it. The watch task calls back into this
// object, so it has to end before the object does.
CSecureBroadcastTcpChannel::CSecureBroadcastTcpChannel(SmartPtr<CChannelStatusCallback> statusCallback,
                                                       Base::String broadcastAddress, Base::String localAddress,
                                                       Base::String subnetMask, Base::String localSecret,
                                                       Base::String certificateName)
    : CBroadcastTcpChannel(statusCallback, broadcastAddress, certificateName, SecurePort, SecurePort, false),
      m_LocalAddress(localAddress),
      m_SubnetMask(subnetMask),
      m_LocalSecret(localSecret),
      m_LocalSecretHash(0),
      m_ExpectedRemoteSecret(static_cast<const char16_t*>(nullptr)),
      m_ExpectedRemoteSecretHash(0),
      m_Priority64(DrawPriority64()),
      m_LastRefusedPriority(0),
      m_LastRefusal(SecretCheck::Proven),
      m_WatchTask(new CWatchTask(this)) {
    Base::g_Log.Write(Base::CLog::LevelTransport,
                      u"CSecureBroadcastTcpChannel created.  Priority: %I64u, Server Port: %u, Broadcast Port: %u, "
                      u"Broadcast Address: %s",
                      m_Priority64, get_ServerPort(), get_BroadcastPort(), broadcastAddress);
}

CSecureBroadcastTcpChannel::~CSecureBroadcastTcpChannel() {
    // No task thread may call a hook of this class once it is going away.
    StopDiscovery();
    StopWatch();
}

// ---- Hash and datagram -------------------------------------------------------------

uint64_t CSecureBroadcastTcpChannel::ComputeSecretHash(uint64_t priority, Base::String secret) {
    // Hashes the code, merges part of that hash into the priority and hashes the result, so the
    // same code gives a different value for another priority. 0 means failure, including a null or
    // too short code, and callers must not take it for a match.
    if (secret.IsNull() || static_cast<size_t>(secret.get_Length()) < MinimumSecretLength) return 0;
    SmartPtr<AdvancedPlatform::CSHA256HashAlgorithm> sha = new AdvancedPlatform::CSHA256HashAlgorithm();
    if (!sha->Initialize()) return 0;
    SmartPtr<Base::ByteArray> h1 = sha->ComputeHash(secret);
    if (!h1 || h1->get_Length() < 8 || !h1->get_Data()) return 0;
    const uint8_t* d = h1->get_Data();
    const uint32_t low = static_cast<uint32_t>(d[0]) | (static_cast<uint32_t>(d[1]) << 8) |
                         (static_cast<uint32_t>(d[2]) << 16) | (static_cast<uint32_t>(d[3]) << 24);
    // If the first hash begins 12 34 56 78, low is 0x78563412, and with priority 0x500000000 x
    // becomes 0x578563412. A mask bit already set in the priority would be 1 here for any code,
    // which is why IsUsablePriority counts the clear ones.
    const uint64_t x = priority | static_cast<uint64_t>(low & SecretHashMask);
    uint8_t xBytes[8];
    WriteU64(xBytes, x);
    SmartPtr<Base::ByteArray> h2 = sha->ComputeHash(xBytes, 8);
    if (!h2 || h2->get_Length() < 8 || !h2->get_Data()) return 0;
    return ReadU64(h2->get_Data());
}

// Counts the mask bits that are 0 in the priority, the only places where the code can change the
// final hash. A lower half of 0xFFFF0000 leaves 16 of them, while a priority from DrawPriority64
// leaves all 32.
bool CSecureBroadcastTcpChannel::IsUsablePriority(uint64_t priority) {
    const uint32_t masked = static_cast<uint32_t>(priority) & SecretHashMask;
    const int zeros = std::popcount(static_cast<uint32_t>(~masked & SecretHashMask));
    return zeros >= MinimumZeroMaskBits;
}

// The layout is magic at offset 0, priority at 8, the hash of the sender's own code at 16 and that
// of the code it expects at 24. ParseSecureDatagram reads the same offsets, so the two must change
// together.
std::vector<uint8_t> CSecureBroadcastTcpChannel::MakeSecureDatagram(const SecureBroadcastMessage& msg) {
    std::vector<uint8_t> bytes(SecureDatagramSize);
    std::memcpy(bytes.data(), msg.Magic, 8);
    WriteU64(bytes.data() + 8, msg.Priority);
    WriteU64(bytes.data() + 16, msg.LocalSecretHash);
    WriteU64(bytes.data() + 24, msg.ExpectedRemoteSecretHash);
    return bytes;
}

bool CSecureBroadcastTcpChannel::ParseSecureDatagram(const uint8_t* data, size_t size, SecureBroadcastMessage& msg) {
    if (!data || size != SecureDatagramSize || std::memcmp(data, kMagic, 8) != 0) return false;
    std::memcpy(msg.Magic, data, 8);
    msg.Priority = ReadU64(data + 8);
    msg.LocalSecretHash = ReadU64(data + 16);
    msg.ExpectedRemoteSecretHash = ReadU64(data + 24);
    return true;
}

// ---- Secrets -------------------------------------------------------------------------

int CSecureBroadcastTcpChannel::SetExpectedRemoteSecret(Base::String remoteSecret) {
    if (remoteSecret.IsNull()) HV_THROW(new Base::ArgumentNullException(u"Argument remoteSecret is NULL"));
    uint64_t priority;
    {
        std::lock_guard<std::mutex> guard(m_SecretLock);
        priority = m_Priority64;
    }
    const uint64_t hash = ComputeSecretHash(priority, remoteSecret);
    std::lock_guard<std::mutex> guard(m_SecretLock);
    m_ExpectedRemoteSecret = remoteSecret;
    // A code shorter than MinimumSecretLength is stored all the same, with hash 0. Datagrams then
    // carry 0 as the expected hash, and the other computer's CheckSecrets does not accept that for
    // its own code.
    m_ExpectedRemoteSecretHash = hash;
    return 1;
}

Base::String CSecureBroadcastTcpChannel::GetExpectedRemoteSecret() {
    std::lock_guard<std::mutex> guard(m_SecretLock);
    return m_ExpectedRemoteSecret;
}

// Changes only the code, not m_LocalSecretHash. CheckSecrets uses the new code at once, but
// datagrams announce it only after the next BeginBroadcastRun.
int CSecureBroadcastTcpChannel::SetLocalSecret(Base::String localSecret) {
    if (IsEmpty(localSecret) || localSecret.c_str()[0] == 0)
        HV_THROW(new Base::ArgumentNullException(u"Argument localSecret is NULL or empty"));
    std::lock_guard<std::mutex> guard(m_SecretLock);
    m_LocalSecret = localSecret;
    return 1;
}

Base::String CSecureBroadcastTcpChannel::GetLocalSecret() {
    std::lock_guard<std::mutex> guard(m_SecretLock);
    return m_LocalSecret;
}

uint64_t CSecureBroadcastTcpChannel::get_Priority64() {
    std::lock_guard<std::mutex> guard(m_SecretLock);
    return m_Priority64;
}

// The expected hash is salted with the priority, so the two are replaced together under one lock.
// GetExpectedRemoteSecret takes that lock itself and the mutex is not recursive, so it is called
// before the guard.
void CSecureBroadcastTcpChannel::set_Priority64(uint64_t priority) {
    Base::String expected = GetExpectedRemoteSecret();
    const uint64_t hash = ComputeSecretHash(priority, expected);
    std::lock_guard<std::mutex> guard(m_SecretLock);
    m_Priority64 = priority;
    m_ExpectedRemoteSecretHash = hash;
}

uint64_t CSecureBroadcastTcpChannel::get_LocalSecretHash() {
    std::lock_guard<std::mutex> guard(m_SecretLock);
    return m_LocalSecretHash;
}

uint64_t CSecureBroadcastTcpChannel::get_ExpectedRemoteSecretHash() {
    std::lock_guard<std::mutex> guard(m_SecretLock);
    return m_ExpectedRemoteSecretHash;
}

// Recomputes both hashes with the sender's priority, since that was the sender's salt. The
// sender's own hash must fit the code typed here, and the hash it expects must fit this computer's
// code, so each side has to hold the other's code. The order of the tests decides which reason
// LogRefusal reports.
CSecureBroadcastTcpChannel::SecretCheck CSecureBroadcastTcpChannel::CheckSecrets(const SecureBroadcastMessage& msg) {
    const Base::String expected = GetExpectedRemoteSecret();
    if (IsEmpty(expected)) return SecretCheck::NothingTyped;
    const uint64_t typed = ComputeSecretHash(msg.Priority, expected);
    // 0 means that no hash could be made, so it is ruled out before the comparison; a datagram
    // that carries 0 must not match a code that is too short.
    if (typed == 0 || typed != msg.LocalSecretHash) return SecretCheck::WrongCode;
    const uint64_t own = ComputeSecretHash(msg.Priority, GetLocalSecret());
    if (own == 0 || msg.ExpectedRemoteSecretHash != own) return SecretCheck::OwnCodeNotTyped;
    return SecretCheck::Proven;
}

int CSecureBroadcastTcpChannel::ValidateSecrets(const SecureBroadcastMessage* msg) {
    if (!msg) HV_THROW(new Base::ArgumentNullException(u"Argument msg is NULL"));
    return CheckSecrets(*msg) == SecretCheck::Proven ? 1 : 0;
}

void CSecureBroadcastTcpChannel::LogRefusal(uint64_t priority, SecretCheck check, const Base::String& peerAddress) {
    {
        // Once for each sender and reason: datagrams come five times a second.
        std::lock_guard<std::mutex> guard(m_SecretLock);
        if (m_LastRefusedPriority == priority && m_LastRefusal == check) return;
        m_LastRefusedPriority = priority;
        m_LastRefusal = check;
    }
    const char16_t* why = check == SecretCheck::NothingTyped ? u"no code has been typed here for the other computer"
                          : check == SecretCheck::WrongCode  ? u"its code is not the one typed here"
                                                             : u"it has not been given this computer's code";
    Base::g_Log.Write(Base::CLog::LevelInformation, u"CSecureBroadcastTcpChannel refused the computer at %s: %s",
                      peerAddress, why);
}

// ---- Hooks ---------------------------------------------------------------------------

int CSecureBroadcastTcpChannel::AllowConnection(Base::String peerAddress, Base::String& hostAddress) {
    (void)peerAddress;
    // The peer's address decides nothing here: subnet and codes are tested in AcceptPeer, and this
    // hook only supplies the channel's own address.
    hostAddress = m_LocalAddress;
    return 1;
}

Base::String CSecureBroadcastTcpChannel::GetListenAddress() { return Base::String(); }

int CSecureBroadcastTcpChannel::IsAuthenticatedChannel() { return 1; }

// Fixes the hash that BuildDatagram sends from now on. The answer is false when the code is null,
// too short or could not be hashed, as there is then nothing to announce.
bool CSecureBroadcastTcpChannel::BeginBroadcastRun() {
    uint64_t priority;
    Base::String secret;
    {
        std::lock_guard<std::mutex> guard(m_SecretLock);
        priority = m_Priority64;
        secret = m_LocalSecret;
    }
    const uint64_t hash = ComputeSecretHash(priority, secret);
    std::lock_guard<std::mutex> guard(m_SecretLock);
    m_LocalSecretHash = hash;
    return hash != 0;
}

std::vector<uint8_t> CSecureBroadcastTcpChannel::BuildDatagram() {
    SecureBroadcastMessage msg{};
    std::memcpy(msg.Magic, kMagic, 8);
    // Held over all three reads, so set_Priority64 cannot put a new priority beside an old
    // expected hash in one datagram.
    std::lock_guard<std::mutex> guard(m_SecretLock);
    msg.Priority = m_Priority64;
    msg.LocalSecretHash = m_LocalSecretHash;
    msg.ExpectedRemoteSecretHash = m_ExpectedRemoteSecretHash;
    return MakeSecureDatagram(msg);
}

bool CSecureBroadcastTcpChannel::CheckDatagram(const uint8_t* data, size_t size, bool& becomeClient) {
    SecureBroadcastMessage msg{};
    if (!ParseSecureDatagram(data, size, msg)) return false;
    const uint64_t own = get_Priority64();
    if (msg.Priority == own) return false;  // our own datagram
    if (!IsUsablePriority(msg.Priority)) return false;
    // With 5 here and 9 there this side becomes the client, while the other finds 9 < 5 false and
    // becomes the server. Equal priorities were dropped above, so the two sides never choose the
    // same role.
    becomeClient = own < msg.Priority;
    return true;
}

bool CSecureBroadcastTcpChannel::AcceptPeer(const uint8_t* data, size_t size, const Base::String& peerAddress) {
    SecureBroadcastMessage msg{};
    if (!ParseSecureDatagram(data, size, msg)) return false;
    // Only a sender in this adapter address's subnet.
    uint32_t local = 0, mask = 0, peer = 0;
    if (Os::Ipv4FromText(m_LocalAddress.ToUtf8String(), local) && Os::Ipv4FromText(m_SubnetMask.ToUtf8String(), mask)) {
        if (!Os::Ipv4FromText(peerAddress.ToUtf8String(), peer)) return false;
        if ((peer & mask) != (local & mask)) return false;
    }
    const SecretCheck check = CheckSecrets(msg);
    if (check != SecretCheck::Proven) {
        LogRefusal(msg.Priority, check, peerAddress);
        return false;
    }
    // Reached only after the codes were proven. WatchDatagram relies on this when it compares
    // bytes with m_Accepted instead of checking the codes again.
    NoteCandidate(data, size, peerAddress);
    return true;
}

// ---- Candidates ------------------------------------------------------------------------

bool CSecureBroadcastTcpChannel::NoteCandidate(const uint8_t* data, size_t size, const Base::String& peerAddress) {
    const uint32_t address = AddressOf(peerAddress);
    if (address == 0) return false;
    std::vector<uint8_t> datagram(data, data + size);
    std::lock_guard<std::mutex> guard(m_CandidateLock);
    // The candidates belong to one datagram. Different bytes, such as a new priority, start an
    // empty list, and the old addresses' rests go with it.
    if (m_Accepted != datagram) {
        m_Accepted = datagram;
        m_Candidates.clear();
    }
    for (const Candidate& c : m_Candidates)
        if (c.address == address) return false;
    // A rest that ended at 0 is long over, so a new candidate can be used at once.
    m_Candidates.push_back({address, 0});
    return true;
}

std::vector<uint32_t> CSecureBroadcastTcpChannel::ServedCandidates(int64_t now) {
    std::lock_guard<std::mutex> guard(m_CandidateLock);
    std::vector<uint32_t> out;
    for (const Candidate& c : m_Candidates)
        if (c.restsUntil <= now) out.push_back(c.address);
    return out;
}

// Picks in the order in which the addresses were heard. 0 means that no other one is free, and the
// watch then keeps the present candidate however long it takes.
uint32_t CSecureBroadcastTcpChannel::OtherCandidate(uint32_t address, int64_t now) {
    std::lock_guard<std::mutex> guard(m_CandidateLock);
    for (const Candidate& c : m_Candidates)
        if (c.address != address && c.restsUntil <= now) return c.address;
    return 0;
}

void CSecureBroadcastTcpChannel::Rest(uint32_t address, int64_t now) {
    {
        std::lock_guard<std::mutex> guard(m_CandidateLock);
        // A rest is a pause, not a removal: the address counts again after CandidateRestMs, so two
        // candidates can take turns.
        for (Candidate& c : m_Candidates)
            if (c.address == address) c.restsUntil = now + CandidateRestMs;
    }
    Base::g_Log.Write(Base::CLog::LevelInformation,
                      u"CSecureBroadcastTcpChannel dropped the computer at %s: it did not prove the codes in time",
                      AddressText(address));
}

std::vector<std::string> CSecureBroadcastTcpChannel::GetCandidates() {
    std::lock_guard<std::mutex> guard(m_CandidateLock);
    std::vector<std::string> out;
    for (const Candidate& c : m_Candidates) out.push_back(AddressText(c.address).ToUtf8String());
    return out;
}

void CSecureBroadcastTcpChannel::RestrictServer(CTcpServerDevice* server) {
    // This list is a snapshot; Watch hands the server a new one when another candidate is heard or
    // a rest ends. With no candidate to serve, the base class's rule applies.
    std::vector<uint32_t> served = ServedCandidates(NowMs());
    if (served.empty()) {
        CBroadcastTcpChannel::RestrictServer(server);
        return;
    }
    server->set_AllowedPeers(served);
}

void CSecureBroadcastTcpChannel::OnPeerProven() {
    // The watch loop ends when it next reads this, so it does not go on to another candidate. In
    // the client role the cast below gives null and the discovered peer stays as it is.
    m_Proven.store(true);
    // A server may have been given its peer by another address's copy of
    // the datagram: the peer is the one whose connection proved itself.
    SmartPtr<CCommunicationChannel> inner = GetInnerChannel();
    if (auto* ssl = dynamic_cast<CSslServerChannel*>(inner.Get())) {
        const sockaddr_in peer = ssl->GetTcpDevice()->GetPeerAddress();
        if (peer.sin_family == AF_INET) SetDiscoveredPeer(AddressText(peer.sin_addr.s_addr));
    }
}

// ---- The watch ----------------------------------------------------------------------------

int CSecureBroadcastTcpChannel::CWatchTask::Run() {
    m_Channel->Watch(this);
    return 1;
}

// Records the role, then starts the task only if it is not running. Watch itself calls
// ConnectToHost and StartServer and so gets here on the task's own thread; the recorded role is
// enough then, since each pass reads it again.
void CSecureBroadcastTcpChannel::StartWatch(bool server, const Base::String& address) {
    {
        std::lock_guard<std::mutex> guard(m_CandidateLock);
        m_ServerRole = server;
        m_RoleAddress = address;
    }
    // The watch itself takes new roles: it is running then.
    if (!m_WatchTask || m_WatchTask->IsTaskThread() || m_WatchTask->IsRunning()) return;
    m_WatchTask->Reset();
    m_WatchTask->Start(nullptr);
}

void CSecureBroadcastTcpChannel::StopWatch() {
    if (!m_WatchTask || m_WatchTask->IsTaskThread()) return;
    if (m_WatchTask->IsRunning()) m_WatchTask->CancelAndWait();
    m_WatchTask->Reset();
}

// Adds a further address from which the accepted datagram is heard, as when one computer sends it
// through several adapters. The bytes must be identical to those AcceptPeer approved, so the codes
// need no second check. becomeClient is ignored because the role is already settled.
void CSecureBroadcastTcpChannel::WatchDatagram(const uint8_t* data, size_t size, const sockaddr_in& from) {
    bool becomeClient = false;
    if (!CheckDatagram(data, size, becomeClient)) return;
    sockaddr_in peer = from;
    peer.sin_port = 0;
    const Base::String text = CTcpUtil::AddressToString(peer);
    uint32_t local = 0, mask = 0;
    if (Os::Ipv4FromText(m_LocalAddress.ToUtf8String(), local) && Os::Ipv4FromText(m_SubnetMask.ToUtf8String(), mask) &&
        (from.sin_addr.s_addr & mask) != (local & mask))
        return;
    {
        std::lock_guard<std::mutex> guard(m_CandidateLock);
        if (m_Accepted.size() != size || std::memcmp(m_Accepted.data(), data, size) != 0) return;
        for (const Candidate& c : m_Candidates)
            if (c.address == from.sin_addr.s_addr) return;
        m_Candidates.push_back({from.sin_addr.s_addr, 0});
    }
    Base::g_Log.Write(Base::CLog::LevelInformation, u"CSecureBroadcastTcpChannel heard the same datagram from %s",
                      text);
}

// Each pass takes at most one datagram, then looks at the role and the running connection. A
// server whose peer takes too long is replaced by a new one without that peer, and a client goes
// on to the next address, but only while another candidate is free. The loop ends when the task is
// canceled or m_Proven is set.
void CSecureBroadcastTcpChannel::Watch(Platform::CAsyncTask* task) {
    int fd = MakeListeningSocket();
    std::vector<uint8_t> buffer(ReceiveBufferBytes);
    int64_t turnStart = NowMs();
    uint32_t seenAddress = 0;
    int seenSocket = -1;
    int64_t seenSince = 0;
    std::vector<uint32_t> served;
    while (!task->IsCanceled() && !m_Proven.load()) {
        // The datagrams that come meanwhile: more senders of the accepted one.
        if (fd >= 0) {
            sockaddr_in from{};
            socklen_t fromLength = sizeof from;
            const ssize_t n =
                ::recvfrom(fd, buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr*>(&from), &fromLength);
            if (n > 0 && fromLength >= sizeof(sockaddr_in) && from.sin_family == AF_INET) {
                WatchDatagram(buffer.data(), static_cast<size_t>(n), from);
            } else if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
                ::close(fd);
                // An error other than a timeout or a signal gets a new socket. If none can be
                // made, later passes wait on the cancel event instead, and the candidates still
                // take their turns.
                fd = MakeListeningSocket();
            }
        } else if (Os::WaitForSingle(task->GetCancelEvent(), SocketTimeoutMs) == Win32::WAIT_OBJECT_0) {
            break;
        }
        if (task->IsCanceled() || m_Proven.load()) break;
        const int64_t now = NowMs();
        bool server = false;
        Base::String roleAddress;
        {
            // The lock is dropped before the calls below. ConnectToHost and StartServer hold the
            // channel lock when StartWatch takes this one, so taking them here in the opposite
            // order could deadlock.
            std::lock_guard<std::mutex> guard(m_CandidateLock);
            server = m_ServerRole;
            roleAddress = m_RoleAddress;
        }
        SmartPtr<CCommunicationChannel> inner = GetInnerChannel();
        const bool connected = inner && inner->GetStatus() == ChannelStatusPeerConnected;
        const int64_t proofLimit = CandidateProofMs;
        if (server) {
            auto* ssl = dynamic_cast<CSslServerChannel*>(inner.Get());
            SmartPtr<CTcpServerDevice> tcp = ssl ? ssl->GetTcpDevice() : nullptr;
            if (!tcp) continue;
            const std::vector<uint32_t> nowServed = ServedCandidates(now);
            // An empty list is not handed over, so the server keeps its last one while all
            // candidates rest, and an unchanged list is not set again.
            if (!nowServed.empty() && nowServed != served) {
                tcp->set_AllowedPeers(nowServed);
                served = nowServed;
            }
            const sockaddr_in peer = tcp->GetPeerAddress();
            const int socket = tcp->GetSocket();
            if (peer.sin_family != AF_INET || socket < 0) {
                seenAddress = 0;
                seenSocket = -1;
                continue;
            }
            // Another address or another socket means a new connection, which gets its full time.
            // Reaching the connected state only changes the limit below; the clock still runs from
            // when the socket was first seen.
            if (peer.sin_addr.s_addr != seenAddress || socket != seenSocket) {
                seenAddress = peer.sin_addr.s_addr;
                seenSocket = socket;
                seenSince = now;
            }
            const int64_t limit = connected ? proofLimit : static_cast<int64_t>(CandidateConnectMs);
            if (now - seenSince <= limit || OtherCandidate(seenAddress, now) == 0) continue;
            // Rest comes before the restart, so that ServedCandidates already leaves this address
            // out when the new server gets its list.
            Rest(seenAddress, now);
            // A new server for the others; the connection goes with the old one.
            RetireInner();
            StartServer(roleAddress);
            // Forgotten because the list was set on the old server's device; the next pass then
            // sets it on the new one.
            served.clear();
            seenAddress = 0;
            seenSocket = -1;
        } else {
            const int64_t limit = connected ? proofLimit : static_cast<int64_t>(CandidateTurnMs);
            if (now - turnStart <= limit) continue;
            const uint32_t current = AddressOf(GetDiscoveredPeer());
            const uint32_t next = OtherCandidate(current, now);
            if (next == 0) continue;
            Rest(current, now);
            const Base::String nextText = AddressText(next);
            SetDiscoveredPeer(nextText);
            RetireInner();
            ConnectToHost(nextText);
            turnStart = now;
        }
    }
    if (fd >= 0) ::close(fd);
}

int CSecureBroadcastTcpChannel::Start() {
    {
        // Cleared before the base class starts, as clearing later could lose a candidate heard
        // meanwhile. A leftover m_Proven would end the new watch at its first test.
        std::lock_guard<std::mutex> guard(m_CandidateLock);
        m_Accepted.clear();
        m_Candidates.clear();
    }
    m_Proven.store(false);
    return CBroadcastTcpChannel::Start();
}

int CSecureBroadcastTcpChannel::Stop() {
    // No new role (the listening task) can start the watch again meanwhile.
    StopDiscovery();
    StopWatch();
    return CBroadcastTcpChannel::Stop();
}

// Finds the interface that carries m_LocalAddress. The name is empty if that text is not an
// address, the list cannot be read or no interface has it.
std::string CSecureBroadcastTcpChannel::GetListenInterface() {
    uint32_t local = 0;
    if (!Os::Ipv4FromText(m_LocalAddress.ToUtf8String(), local)) return std::string();
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return std::string();
    std::string name;
    for (ifaddrs* it = list; it; it = it->ifa_next) {
        if (!it->ifa_addr || it->ifa_addr->sa_family != AF_INET || !it->ifa_name) continue;
        const auto* in = reinterpret_cast<const sockaddr_in*>(it->ifa_addr);
        if (in->sin_addr.s_addr == local) {
            name = it->ifa_name;
            break;
        }
    }
    ::freeifaddrs(list);
    return name;
}

bool CSecureBroadcastTcpChannel::ConfigureListeningSocket(int fd) {
    int one = 1;
    // Linux lets UDP sockets that all set SO_REUSEADDR bind the same port, so the watch can have a
    // listening socket of its own beside another one.
    if (::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0) return false;
    if (::setsockopt(fd, SOL_SOCKET, SO_DONTROUTE, &one, sizeof one) != 0) return false;
    return true;
}

bool CSecureBroadcastTcpChannel::ConfigureBroadcastSocket(int fd) {
    uint32_t local = 0;
    if (!Os::Ipv4FromText(m_LocalAddress.ToUtf8String(), local)) return true;  // the system chooses
    sockaddr_in from{};
    from.sin_family = AF_INET;
    from.sin_addr.s_addr = local;
    // The port is left 0 for the system to pick, but the source address is fixed: the receiver
    // tests it against its subnet and notes it as the candidate.
    return ::bind(fd, reinterpret_cast<const sockaddr*>(&from), sizeof from) == 0;
}

const char16_t* CSecureBroadcastTcpChannel::GetListeningFailureMessage() {
    return u"CSecureBroadcastTcpChannel::CListeningTask failed to create listening socket";
}

// ---- Roles -----------------------------------------------------------------------------

int CSecureBroadcastTcpChannel::ConnectToHost(Base::String peerAddress) {
    Base::ScopeLock lock(GetChannelLock());
    Base::g_Log.Write(Base::CLog::LevelTransport,
                      u"CSecureBroadcastTcpChannel::ConnectToHost() called.  Single Channel, IP Address: %s, Port: %u",
                      peerAddress, get_ServerPort());
    SmartPtr<CSslClientChannel> client = new CSslClientChannel(get_StatusCallback(), peerAddress, get_ServerPort());
    // From this channel's address: the peer's server admits only the address it heard.
    client->GetTcpDevice()->set_LocalAddress(m_LocalAddress);
    // TLS 1.3 only, showing this computer's certificate.
    client->GetSslDevice()->UseNetworkProfile(get_CertificateName());
    InstallInnerChannel(client.Get());
    // Comes after the new channel is installed, so that the watch does not measure the old one by
    // the new role.
    StartWatch(false, peerAddress);
    return 1;
}

int CSecureBroadcastTcpChannel::StartServer(Base::String hostAddress) {
    Base::ScopeLock lock(GetChannelLock());
    Base::g_Log.Write(Base::CLog::LevelTransport,
                      u"CSecureBroadcastTcpChannel::StartServer() called.  Single Channel, Port: %u, Address: %s",
                      get_ServerPort(), hostAddress);
    SmartPtr<CSslServerChannel> server =
        new CSslServerChannel(get_StatusCallback(), get_ServerPort(), hostAddress, get_CertificateName());
    // TLS 1.3 only, and the client shows its certificate.
    server->GetSslDevice()->UseNetworkProfile();
    InstallInnerChannel(server.Get());
    // The address is passed on so that the watch can start a replacement server on it when a peer
    // does not prove itself in time.
    StartWatch(true, hostAddress);
    return 1;
}

}  // namespace Transports
