#pragma once
// Peer authentication over a connected channel: is the peer alive, does it
// speak our protocol version, does it hold the expected pairing code.
//
//   server side (once per channel):
//     Base::SmartPtr<CBasicAuthenticationServer> server = new CBasicAuthenticationServer();
//     server->SetVersion(64);
//     server->UseChannel(channel);          // registers the three procedures
//   asking side (per connection):
//     Base::SmartPtr<CBasicAuthenticationClient> client = new CBasicAuthenticationClient();
//     client->UseChannel(channel);
//     ok = client->CheckRemoteSideResponding(nullptr) && client->IsVersionCompatible(64) &&
//          client->AuthenticateRemoteSide();
//
// Procedures (queue 0, always answered; numbers little-endian):
//   "BasicAuth_Echo"               request bytes echoed unchanged
//   "BasicAuth_GetVersion"         reply: u32 version (77777 until SetVersion)
//   "BasicAuth_AuthenticateSecret" request: u32 selector, byte array challenge;
//                                  reply: i32 signed, and when 1 the byte array
//                                  HMAC-SHA-256(challenge) under the selected
//                                  secret (0: the channel's local secret, 1:
//                                  the secret it expects from the peer)
// Secrets are read from the served channel (IAuthenticatedChannel) when used
// and never travel.
//
// Pairing needs both codes. AuthenticateRemoteSide succeeds only when the
// peer proves the code typed here (it signs with its local secret, selector
// 0) and then this computer's own code (it signs with the secret it expects,
// selector 1): a code can be recovered from the discovery datagrams, so one
// of them proves nothing. On success it tells the channel
// (IAuthenticatedChannel::OnPeerProven). A refusal is logged with its
// reason ("no code has been typed here ...", "the other computer does not
// hold the code typed here", "the other computer was not given this
// computer's code"), never with a code.
//
// Protection of the signing procedure (nothing a correct peer sees changes):
//   - it signs nothing while no code has been typed here (the expected
//     remote secret is empty): such a computer accepts nobody;
//   - it refuses (signed 0) a challenge that a client of this process issued
//     and is still waiting on: a peer that knows no code could otherwise send
//     our own challenge back to us and hand our signature back as its answer;
//   - it signs at most once per selector for each channel it serves (a
//     correct client asks each selector at most once per connection), so the
//     peer cannot use it as a signing oracle.
// Which challenges count as "this process's" is kept in a CIssuedChallenges
// record; clients and servers share the process-wide one unless given
// another (tests that run two computers in one process give each its own).
// Signatures are compared in constant time.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <set>
#include <vector>

#include "Base/ByteArray.h"
#include "Base/Object.h"
#include "Base/SmartPtr.h"
#include "Base/String.h"
#include "OsLayer/Sync/Clock.h"
#include "OsLayer/Sync/Event.h"
#include "TransportsEx/Engine/ChannelCallback.h"
#include "TransportsEx/Engine/CommunicationChannel.h"
#include "TransportsEx/Engine/KeyingMaterial.h"

namespace Transports {

// The challenges that clients of one process have sent and still wait on.
class CIssuedChallenges : public virtual Base::Object {
public:
    // The process-wide record.
    static Base::SmartPtr<CIssuedChallenges> Process();

    void Add(const Base::SmartPtr<Base::ByteArray>& challenge);
    void Remove(const Base::SmartPtr<Base::ByteArray>& challenge);
    bool Contains(const uint8_t* data, uint64_t length);

private:
    std::mutex m_Lock;
    std::multiset<std::vector<uint8_t>> m_Challenges;
};

class CBasicAuthenticationServer : public virtual Base::Object {
public:
    static constexpr uint32_t DefaultVersion = 77777;

    class CServerCallback : public CChannelCallback {
    public:
        // Null server: ArgumentNullException "Argument Server is NULL".
        explicit CServerCallback(CBasicAuthenticationServer* server);
        void Invoke(CCallbackParams& params) override;
        // Called by the server's destructor: later calls answer nothing.
        void Detach();

    protected:
        virtual void Serve(CBasicAuthenticationServer* server, CCallbackParams& params) = 0;

    private:
        std::mutex m_Lock;  // held while a call is served
        CBasicAuthenticationServer* m_Server;
    };
    class CEchoCallback : public CServerCallback {
    public:
        using CServerCallback::CServerCallback;

    protected:
        void Serve(CBasicAuthenticationServer* server, CCallbackParams& params) override;
    };
    class CGetVersionCallback : public CServerCallback {
    public:
        using CServerCallback::CServerCallback;

    protected:
        void Serve(CBasicAuthenticationServer* server, CCallbackParams& params) override;
    };
    class CAuthenticateSecretCallback : public CServerCallback {
    public:
        using CServerCallback::CServerCallback;

    protected:
        void Serve(CBasicAuthenticationServer* server, CCallbackParams& params) override;
    };

    CBasicAuthenticationServer();
    ~CBasicAuthenticationServer() override;  // detaches its procedures

    // Stores the version; 1.
    virtual int SetVersion(unsigned version);
    // Null channel: ArgumentNullException "Argument channel is NULL". A
    // channel that is not authenticated: 0, nothing kept or registered.
    // Otherwise keeps it, registers the three procedures (replacing earlier
    // ones) and starts a fresh signature count; 1. A channel used before is
    // given up: its three procedures are unregistered (when it is another
    // channel) and detached.
    virtual int UseChannel(Base::SmartPtr<CCommunicationChannel> channel);
    // Releases the channel (the procedures stay registered); 1.
    virtual int StopUsingChannel();

    void set_IssuedChallenges(Base::SmartPtr<CIssuedChallenges> challenges);
    uint32_t get_Version() const { return m_Version.load(); }

    // The reply of "BasicAuth_AuthenticateSecret" for a request (for the
    // procedure and tests): empty when the request cannot be read.
    Base::SmartPtr<Base::ByteArray> Sign(const Base::SmartPtr<Base::ByteArray>& request);

private:
    Base::SmartPtr<CCommunicationChannel> Channel();

    Base::SmartPtr<CEchoCallback> m_EchoCallback;
    Base::SmartPtr<CGetVersionCallback> m_GetVersionCallback;
    Base::SmartPtr<CAuthenticateSecretCallback> m_AuthenticateSecretCallback;
    std::atomic<uint32_t> m_Version;
    std::mutex m_ChannelLock;  // guards the smart pointers above and below
    Base::SmartPtr<CCommunicationChannel> m_Channel;
    Base::SmartPtr<CIssuedChallenges> m_Issued;
    std::atomic<int> m_Signed[2];
};

class CBasicAuthenticationClient : public virtual Base::Object {
public:
    static constexpr Win32::DWORD EchoTimeoutMs = 100;
    static constexpr Win32::DWORD CallTimeoutMs = 5000;
    static constexpr Win32::DWORD RetryPauseMs = 50;
    static constexpr int EchoesNeeded = 5;
    static constexpr int MaxEchoAttempts = 200;
    static constexpr size_t ChallengeBytes = 64;

    // `clock` (not owned; null for the system clock) serves the 50 ms pauses.
    explicit CBasicAuthenticationClient(Os::IClock* clock = nullptr);

    virtual int Initialize() { return 1; }
    virtual int StopUsingChannel();
    // Null channel: ArgumentNullException "Argument channel is NULL"; 1.
    virtual int UseChannel(Base::SmartPtr<CCommunicationChannel> channel);
    virtual int SendEcho();
    // 1 once five echoes in a row succeeded, within 200 attempts. With a
    // cancel event a failed echo is not followed by a pause, and a signalled
    // event ends the check with 0.
    virtual int CheckRemoteSideResponding(Os::Event* cancelEvent);
    virtual int IsVersionCompatible(Win32::DWORD expectedVersion);
    virtual int AuthenticateWithSecret(int selector, Base::String secret);
    virtual int AuthenticateRemoteSide();

    void set_IssuedChallenges(Base::SmartPtr<CIssuedChallenges> challenges);
    uint64_t get_EchoCounter() const { return m_EchoCounter; }
    // How long one echo may take (EchoTimeoutMs unless set; tests on a busy
    // machine give more, so that a slow answer is not counted as a bad one).
    void set_EchoTimeout(Win32::DWORD ms) { m_EchoTimeout.store(ms, std::memory_order_relaxed); }

private:
    Base::SmartPtr<CCommunicationChannel> m_Channel;
    uint64_t m_EchoCounter;
    std::atomic<Win32::DWORD> m_EchoTimeout{EchoTimeoutMs};
    Os::IClock* m_Clock;
    Base::SmartPtr<CIssuedChallenges> m_Issued;
};

// The link's confirmation number, which keeps out a relay that learnt both
// codes, is made by the exchange of LinkConfirmation.h.

// Equal lengths and bytes, in time that depends only on the length.
bool ConstantTimeEquals(const uint8_t* a, const uint8_t* b, size_t length);

}  // namespace Transports
