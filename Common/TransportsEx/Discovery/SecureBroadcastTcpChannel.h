#pragma once
// CSecureBroadcastTcpChannel: the discovery channel of network mode. Built
// like the plain broadcast channel (BroadcastTcpChannel.h, whose task,
// forwarding, registration and settings rules it shares), with three
// differences: its datagrams carry hashes of the two computers' pairing
// codes, a peer is accepted only when those hashes show that each user typed
// the other computer's code, and the inner channel is always one TLS
// connection on TCP port 6550: TLS 1.3 only, both computers showing their
// machine certificate (the certificate name; the server takes the client's
// without verifying it, see SslServerDevice.h).
//
//   Base::SmartPtr<CSecureBroadcastTcpChannel> c = new CSecureBroadcastTcpChannel(
//       status, u"169.254.77.255", u"169.254.77.1", u"255.255.255.0", u"00123456", u"hvnshare");
//   c->SetExpectedRemoteSecret(u"00654321");   // the code shown on the other computer
//   c->Start();
//
// Datagram (UDP 6550, exactly 32 bytes, little-endian): "erahsnvh", u64
// priority, u64 ComputeSecretHash(priority, local secret), u64
// ComputeSecretHash(priority, expected remote secret) (0 while none).
//
// ComputeSecretHash(priority, secret): 0 for a secret of fewer than 6
// characters; else h1 = SHA-256 of the secret's UTF-16LE units and a 16-bit
// zero, x = priority | (u32 LE of h1[0..3] & 0xFFFFFFFF), h2 = SHA-256 of
// the 8 LE bytes of x, result = u64 LE of h2[0..7].
//
// Pairing: a datagram is accepted only when a code has been typed here, the
// sender's local-secret hash matches it, and the sender's expected-remote-
// secret hash matches this computer's own code. Both are needed: one
// datagram lets anyone who hears it recover the sender's code offline (the
// hash depends on 32 bits of it), so a peer that shows only this computer's
// code proves nothing, and a computer with nothing typed accepts nobody.
// The hashes only decide whether to connect; the authentication over TLS
// (BasicAuthentication.h) proves both whole codes, and the users' check of
// the link's confirmation number keeps out a relay that learnt them. A
// refused sender is logged once for each reason ("CSecureBroadcastTcpChannel
// refused the computer at %s: ..."), never with a code.
//
// Protection (nothing a correct peer sees changes):
//   - a datagram whose priority has fewer than 8 zero bits among the 32 mask
//     bits is refused (its hashes would hardly depend on the code), and this
//     side's own priority has those 32 bits all zero;
//   - the listening socket (0.0.0.0:6550, SO_REUSEADDR, so every member of a
//     multi-channel has its own) is bound to the adapter that holds the
//     channel's local address, and a datagram counts only when its sender is
//     in the channel's subnet;
//   - the TLS server serves only the discovered peer (plain channel rule).
//
// Candidates. The secret hashes depend on the priority and the codes, not on
// the sender, so anyone who hears a datagram can send a copy of it from
// another address; nor does an address prove anything before the code
// proofs (BasicAuthentication.h) have run. So a datagram's senders are all
// candidates, and none holds this side for long without proving itself:
//   - the accepted datagram's senders are remembered (a copy from another
//     address, heard before or after the role was taken, adds one, and the
//     line "CSecureBroadcastTcpChannel heard the same datagram from %s" is
//     logged); a server serves every candidate that is not resting;
//   - until the authentication client reports the peer proven
//     (OnPeerProven), a watch runs beside the role: on a server, a
//     connection that is not connected (pong) within CandidateConnectMs of
//     its accept, or not proven within CandidateProofMs, is dropped; on a
//     client, the address it connects to gets CandidateTurnMs to connect
//     and CandidateProofMs to be proven. The address then rests for
//     CandidateRestMs (a server refuses its connections, a client tries the
//     next candidate), "CSecureBroadcastTcpChannel dropped the computer at
//     %s: it did not prove the codes in time" is logged, and discovery goes
//     on with the others. With one candidate nothing is dropped.
// The datagram is unchanged.
//
// One computer runs one such channel per local address, and an adapter may
// hold several addresses of one subnet; every channel of them hears the
// other computer. So that the peer's choice of role and address is made
// with the channel it heard: the datagrams go out from the channel's own
// local address (the broadcast socket is bound to it), and the TLS client
// connects from it. The other computer then connects to, or serves, exactly
// the channel whose datagram it took.
#include <netinet/in.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "Base/SmartPtr.h"
#include "Base/String.h"
#include "Platform/AsyncTask.h"
#include "TransportsEx/Discovery/BroadcastTcpChannel.h"

namespace Transports {

struct SecureBroadcastMessage {
    uint8_t Magic[8];
    uint64_t Priority;
    uint64_t LocalSecretHash;
    uint64_t ExpectedRemoteSecretHash;
};
static_assert(sizeof(SecureBroadcastMessage) == 32, "the secure datagram is 32 bytes");

class CSecureBroadcastTcpChannel : public CBroadcastTcpChannel, public virtual IAuthenticatedChannel {
public:
    static constexpr Win32::DWORD CandidateConnectMs = 8000;
    static constexpr Win32::DWORD CandidateTurnMs = 20000;
    static constexpr Win32::DWORD CandidateProofMs = 10000;
    static constexpr Win32::DWORD CandidateRestMs = 30000;
    static constexpr uint32_t SecurePort = 6550;
    static constexpr size_t SecureDatagramSize = 32;
    static constexpr uint32_t SecretHashMask = 0xFFFFFFFFu;
    static constexpr int MinimumZeroMaskBits = 8;
    static constexpr size_t MinimumSecretLength = 6;

    // Null statusCallback: ArgumentNullException "Argument StatusCallback is
    // NULL". Logs "CSecureBroadcastTcpChannel created.  Priority: %I64u,
    // Server Port: %u, Broadcast Port: %u, Broadcast Address: %s".
    CSecureBroadcastTcpChannel(Base::SmartPtr<CChannelStatusCallback> statusCallback, Base::String broadcastAddress,
                               Base::String localAddress, Base::String subnetMask, Base::String localSecret,
                               Base::String certificateName);
    ~CSecureBroadcastTcpChannel() override;

    // Sets hostAddress to the local address; 1.
    int AllowConnection(Base::String peerAddress, Base::String& hostAddress) override;
    // The empty String: the socket listens on every address (a socket bound
    // to a unicast address receives no broadcasts here); the adapter binding
    // and the subnet check keep other networks out.
    Base::String GetListenAddress() override;

    int ConnectToHost(Base::String peerAddress) override;
    int StartServer(Base::String hostAddress) override;
    int IsAuthenticatedChannel() override;  // 1
    // Discovery afresh (no candidates), then the plain channel's Start.
    int Start() override;
    // The watch ends first, then the plain channel's Stop.
    int Stop() override;
    // The peer connected now has proven both codes: the watch ends, and a
    // server's discovered peer becomes that connection's address.
    void OnPeerProven() override;
    // The addresses that sent the accepted datagram, in the order heard.
    std::vector<std::string> GetCandidates();

    // ---- IAuthenticatedChannel ------------------------------------------------
    // Null: ArgumentNullException "Argument remoteSecret is NULL" (empty is
    // accepted). Recomputes the expected-remote-secret hash; 1.
    int SetExpectedRemoteSecret(Base::String remoteSecret) override;
    Base::String GetExpectedRemoteSecret() override;
    // Null or empty: ArgumentNullException "Argument localSecret is NULL or
    // empty"; 1. Datagrams carry the new hash from the next broadcast run.
    int SetLocalSecret(Base::String localSecret) override;
    Base::String GetLocalSecret() override;

    static uint64_t ComputeSecretHash(uint64_t priority, Base::String secret);
    // Null msg: ArgumentNullException "Argument msg is NULL". 1 when the
    // datagram shows both codes (see Pairing above).
    int ValidateSecrets(const SecureBroadcastMessage* msg);

    // The datagram's bytes, and its reading (exactly 32 bytes, the magic).
    static std::vector<uint8_t> MakeSecureDatagram(const SecureBroadcastMessage& msg);
    static bool ParseSecureDatagram(const uint8_t* data, size_t size, SecureBroadcastMessage& msg);
    // Whether a priority leaves at least 8 of the 32 mask bits zero.
    static bool IsUsablePriority(uint64_t priority);

    uint64_t get_Priority64();
    // Replaces the drawn priority (tests); before Start.
    void set_Priority64(uint64_t priority);
    uint64_t get_LocalSecretHash();
    uint64_t get_ExpectedRemoteSecretHash();
    Base::String get_LocalAddress() { return m_LocalAddress; }
    Base::String get_SubnetMask() { return m_SubnetMask; }

protected:
    bool BeginBroadcastRun() override;
    std::vector<uint8_t> BuildDatagram() override;
    bool CheckDatagram(const uint8_t* data, size_t size, bool& becomeClient) override;
    bool AcceptPeer(const uint8_t* data, size_t size, const Base::String& peerAddress) override;
    std::string GetListenInterface() override;
    bool ConfigureListeningSocket(int fd) override;
    bool ConfigureBroadcastSocket(int fd) override;
    const char16_t* GetListeningFailureMessage() override;
    // Every candidate that is not resting.
    void RestrictServer(CTcpServerDevice* server) override;

private:
    class CWatchTask : public Platform::CAsyncTask {
    public:
        explicit CWatchTask(CSecureBroadcastTcpChannel* channel) : m_Channel(channel) {}

    protected:
        int Run() override;

    private:
        CSecureBroadcastTcpChannel* m_Channel;  // not owned
    };
    struct Candidate {
        uint32_t address;    // network order
        int64_t restsUntil;  // ms of the steady clock; 0: not resting
    };
    enum class SecretCheck { Proven, NothingTyped, WrongCode, OwnCodeNotTyped };
    // Remembers a sender of the accepted datagram (a new datagram starts a
    // new list); true when it is a new candidate.
    bool NoteCandidate(const uint8_t* data, size_t size, const Base::String& peerAddress);
    std::vector<uint32_t> ServedCandidates(int64_t now);
    // Another candidate than `address` that is not resting; 0 when none.
    uint32_t OtherCandidate(uint32_t address, int64_t now);
    void Rest(uint32_t address, int64_t now);
    void StartWatch(bool server, const Base::String& address);
    void StopWatch();
    void Watch(Platform::CAsyncTask* task);
    // A received datagram for the watch: the accepted one from a new sender.
    void WatchDatagram(const uint8_t* data, size_t size, const sockaddr_in& from);
    SecretCheck CheckSecrets(const SecureBroadcastMessage& msg);
    void LogRefusal(uint64_t priority, SecretCheck check, const Base::String& peerAddress);

    Base::String m_LocalAddress;
    Base::String m_SubnetMask;
    std::mutex m_SecretLock;  // guards the secrets, their hashes and the priority
    Base::String m_LocalSecret;
    uint64_t m_LocalSecretHash;
    Base::String m_ExpectedRemoteSecret;
    uint64_t m_ExpectedRemoteSecretHash;
    uint64_t m_Priority64;
    uint64_t m_LastRefusedPriority;  // the last refusal logged, under m_SecretLock
    SecretCheck m_LastRefusal;

    std::mutex m_CandidateLock;  // guards the four below
    std::vector<uint8_t> m_Accepted;  // the accepted datagram
    std::vector<Candidate> m_Candidates;
    bool m_ServerRole = false;
    Base::String m_RoleAddress;  // the server's host address, or the client's peer
    std::atomic<bool> m_Proven{false};
    Base::SmartPtr<CWatchTask> m_WatchTask;
};

}  // namespace Transports
