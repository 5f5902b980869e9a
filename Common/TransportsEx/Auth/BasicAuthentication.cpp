/*
 * Lets two computers prove to each other, over an RPC channel, that they hold the same pair of
 * codes without sending the codes. The server half registers echo, version and signing procedures
 * on a channel; the client half calls those procedures on the other side. In a signing round the
 * client sends random bytes, the peer returns their HMAC-SHA256 under a secret, and the client
 * compares that with its own result. The halves share a record of issued challenges: the client
 * enters one while it waits, and the server refuses to sign any it finds there. Each half needs
 * UseChannel before it can work.
 */
#include "TransportsEx/Auth/BasicAuthentication.h"

#include "AdvancedPlatform/Cryptography.h"
#include "Base/Exception.h"
#include "Base/Log.h"
#include "Base/MemoryStream.h"
#include "Base/StreamUtil.h"
#include "OsLayer/Sync/Wait.h"

namespace Transports {

using Base::SmartPtr;
using Win32::DWORD;

namespace {

constexpr uint32_t LevelInfo = Base::CLog::LevelInformation;
constexpr uint32_t LevelError = Base::CLog::LevelError;

// Makes a new array on each call, because callers resize it or deserialize into it; a shared
// instance would mix up their contents.
SmartPtr<Base::ByteArray> EmptyArray() { return new Base::ByteArray(static_cast<uint64_t>(0)); }

// A null string and a zero-length one both count as no code set.
bool IsEmpty(const Base::String& s) { return s.IsNull() || s.get_Length() == 0; }

// The step tells the log where a round stopped: 1 no channel, 2 no random challenge, 3 empty
// secret, 4 and 5 the local HMAC, 7 unreadable signature, 8 wrong signature length, 9 a failed
// call, a refusal to sign or a mismatch.
void Fail(int step) {
    Base::g_Log.Write(LevelError, u"CBasicAuthenticationClient::AuthenticateRemoteSide() failed %d", step);
}

// Removes a challenge from the issued record when the round ends.
class IssuedGuard {
public:
    IssuedGuard(SmartPtr<CIssuedChallenges> record, SmartPtr<Base::ByteArray> challenge)
        : m_Record(record), m_Challenge(challenge) {
        m_Record->Add(m_Challenge);
    }
    // Runs on each way out of the scope, exceptions included, so a finished round leaves no entry
    // behind. The guard holds its own references, so it removes from the same record it added to
    // even if the client is given another one meanwhile.
    ~IssuedGuard() { m_Record->Remove(m_Challenge); }

private:
    SmartPtr<CIssuedChallenges> m_Record;
    SmartPtr<Base::ByteArray> m_Challenge;
};

}  // namespace

// Collects the differing bits of all bytes and decides at the end, so the time taken does not tell
// where the first mismatch is: 12 against 13 (hex) leaves 01 set whatever follows. volatile keeps
// the compiler from cutting the loop short. Both buffers must hold length bytes, and a length of 0
// compares equal.
bool ConstantTimeEquals(const uint8_t* a, const uint8_t* b, size_t length) {
    volatile uint8_t difference = 0;
    for (size_t i = 0; i < length; ++i) difference = difference | static_cast<uint8_t>(a[i] ^ b[i]);
    return difference == 0;
}

// ---- CIssuedChallenges -------------------------------------------------------------

SmartPtr<CIssuedChallenges> CIssuedChallenges::Process() {
    // The pointer is never deleted, so the record stays valid for code that still runs while
    // static objects are being destroyed. Initialization of the local static is thread-safe.
    static SmartPtr<CIssuedChallenges>* record = new SmartPtr<CIssuedChallenges>(new CIssuedChallenges());
    return *record;
}

// Stores a copy of the bytes, so matching goes by content and not by array object. A null
// challenge, or one without data, is ignored.
void CIssuedChallenges::Add(const SmartPtr<Base::ByteArray>& challenge) {
    if (!challenge || !challenge->get_Data()) return;
    std::lock_guard<std::mutex> guard(m_Lock);
    m_Challenges.insert(std::vector<uint8_t>(challenge->get_Data(), challenge->get_Data() + challenge->get_Length()));
}

void CIssuedChallenges::Remove(const SmartPtr<Base::ByteArray>& challenge) {
    if (!challenge || !challenge->get_Data()) return;
    std::lock_guard<std::mutex> guard(m_Lock);
    auto it = m_Challenges.find(
        std::vector<uint8_t>(challenge->get_Data(), challenge->get_Data() + challenge->get_Length()));
    // Erasing through the iterator removes a single entry, and a challenge that was not found is
    // no error.
    if (it != m_Challenges.end()) m_Challenges.erase(it);
}

// Null or zero-length input is looked up as an empty key. The key is built before the lock is
// taken, which keeps the locked part to the lookup.
bool CIssuedChallenges::Contains(const uint8_t* data, uint64_t length) {
    std::vector<uint8_t> key;
    if (data && length) key.assign(data, data + length);
    std::lock_guard<std::mutex> guard(m_Lock);
    return m_Challenges.count(key) != 0;
}

// ---- Server ----------------------------------------------------------------------------

CBasicAuthenticationServer::CServerCallback::CServerCallback(CBasicAuthenticationServer* server)
    : m_Server(server) {
    if (!server) HV_THROW(new Base::ArgumentNullException(u"Argument Server is NULL"));
}

// The lock is held for the whole of Serve, so the server cannot be detached halfway through a
// call. Once detached, a call leaves params untouched. Serve must not detach its own callback,
// since the mutex is not recursive.
void CBasicAuthenticationServer::CServerCallback::Invoke(CCallbackParams& params) {
    std::lock_guard<std::mutex> guard(m_Lock);
    if (m_Server) Serve(m_Server, params);
}

// Waits for a call in progress. When it returns, this callback no longer uses the server, which
// may then be destroyed.
void CBasicAuthenticationServer::CServerCallback::Detach() {
    std::lock_guard<std::mutex> guard(m_Lock);
    m_Server = nullptr;
}

void CBasicAuthenticationServer::CEchoCallback::Serve(CBasicAuthenticationServer* server, CCallbackParams& params) {
    (void)server;
    if (!params.m_Output) params.m_Output = EmptyArray();
    const uint64_t n = params.m_Input ? params.m_Input->get_Length() : 0;
    if (n == 0) {
        // An output array handed in by the caller may hold older bytes; resizing makes an empty
        // echo come back empty.
        params.m_Output->Resize(0);
        return;
    }
    params.m_Output->CopyFrom(params.m_Input->get_Data(), n);
}

void CBasicAuthenticationServer::CGetVersionCallback::Serve(CBasicAuthenticationServer* server,
                                                            CCallbackParams& params) {
    SmartPtr<Base::MemoryStream> out = new Base::MemoryStream();
    const uint32_t version = server->get_Version();
    Base::WritePrimitive(out.Get(), version);
    params.m_Output = out->ToArray();
}

void CBasicAuthenticationServer::CAuthenticateSecretCallback::Serve(CBasicAuthenticationServer* server,
                                                                    CCallbackParams& params) {
    params.m_Output = server->Sign(params.m_Input);
}

CBasicAuthenticationServer::CBasicAuthenticationServer() : m_Version(DefaultVersion) {
    // Starts with the process-wide record, the same default as the client, so the two halves
    // recognise each other's challenges without any setup.
    m_Issued = CIssuedChallenges::Process();
    m_Signed[0] = 0;
    m_Signed[1] = 0;
}

CBasicAuthenticationServer::~CBasicAuthenticationServer() {
    // The channel can keep the callbacks alive longer than this object. Detaching waits for
    // running calls and clears their raw pointer, so a later call does not reach a destroyed
    // server.
    if (m_EchoCallback) m_EchoCallback->Detach();
    if (m_GetVersionCallback) m_GetVersionCallback->Detach();
    if (m_AuthenticateSecretCallback) m_AuthenticateSecretCallback->Detach();
}

int CBasicAuthenticationServer::SetVersion(unsigned version) {
    m_Version = version;
    return 1;
}

void CBasicAuthenticationServer::set_IssuedChallenges(SmartPtr<CIssuedChallenges> challenges) {
    // Sign reads m_Issued under the same lock. Passing null goes back to the process-wide record
    // instead of switching the check off.
    std::lock_guard<std::mutex> guard(m_ChannelLock);
    m_Issued = challenges ? challenges : CIssuedChallenges::Process();
}

// Returns a counted reference taken under the lock, so the caller's channel stays alive if another
// thread replaces it.
SmartPtr<CCommunicationChannel> CBasicAuthenticationServer::Channel() {
    std::lock_guard<std::mutex> guard(m_ChannelLock);
    return m_Channel;
}

// Moves the three procedures to a new channel. A channel that is not an authenticated one returns
// 0 before anything changes, so the current channel goes on serving. Passing the current channel
// again skips the unregistering but still installs new callbacks.
int CBasicAuthenticationServer::UseChannel(SmartPtr<CCommunicationChannel> channel) {
    if (!channel) HV_THROW(new Base::ArgumentNullException(u"Argument channel is NULL"));
    if (!channel->IsAuthenticatedChannel()) return 0;
    SmartPtr<CAuthenticateSecretCallback> sign = new CAuthenticateSecretCallback(this);
    SmartPtr<CGetVersionCallback> version = new CGetVersionCallback(this);
    SmartPtr<CEchoCallback> echo = new CEchoCallback(this);
    SmartPtr<CCommunicationChannel> oldChannel;
    SmartPtr<CServerCallback> old[3];
    {
        // Only the swap happens under m_ChannelLock. Detach must stay outside: a signing call
        // holds its callback's lock and then takes m_ChannelLock in Sign, so detaching in here
        // would take the two locks in the opposite order and could deadlock.
        std::lock_guard<std::mutex> guard(m_ChannelLock);
        oldChannel = m_Channel;
        old[0] = m_AuthenticateSecretCallback.Get();
        old[1] = m_GetVersionCallback.Get();
        old[2] = m_EchoCallback.Get();
        m_Channel = channel;
        m_AuthenticateSecretCallback = sign;
        m_GetVersionCallback = version;
        m_EchoCallback = echo;
        // Each use of a channel allows one signature per selector, so both marks are cleared
        // together with the switch.
        m_Signed[0] = 0;
        m_Signed[1] = 0;
    }
    // A channel served before stops serving: its procedures would sign with
    // this channel's secret, and would outlive this server.
    if (oldChannel && oldChannel.Get() != channel.Get()) {
        oldChannel->UnregisterRPC(u"BasicAuth_AuthenticateSecret");
        oldChannel->UnregisterRPC(u"BasicAuth_GetVersion");
        oldChannel->UnregisterRPC(u"BasicAuth_Echo");
    }
    channel->RegisterRPC(u"BasicAuth_AuthenticateSecret", sign.Get());
    channel->RegisterRPC(u"BasicAuth_GetVersion", version.Get());
    channel->RegisterRPC(u"BasicAuth_Echo", echo.Get());
    // The replaced procedures answer nothing from now on (a call that was
    // already under way on one finishes first).
    for (auto& callback : old)
        if (callback) callback->Detach();
    return 1;
}

// The procedures stay registered, but Sign now finds no channel and answers with flag 0. The local
// reference makes sure that, if this was the last one, the channel is destroyed after the lock is
// released.
int CBasicAuthenticationServer::StopUsingChannel() {
    SmartPtr<CCommunicationChannel> old;
    {
        std::lock_guard<std::mutex> guard(m_ChannelLock);
        old = m_Channel;
        m_Channel = nullptr;
    }
    return 1;
}

// The request is a 32-bit selector followed by the serialized challenge. The reply is a 32-bit
// flag, followed by the signature when the flag is 1. Refusals send flag 0 alone, a challenge that
// does not deserialize gives an empty reply, and an empty request throws.
SmartPtr<Base::ByteArray> CBasicAuthenticationServer::Sign(const SmartPtr<Base::ByteArray>& request) {
    SmartPtr<Base::ByteArray> output = EmptyArray();
    if (!request || request->get_Length() == 0) {
        // Too short for the selector: the read failure empties the reply.
        HV_THROW(new Base::IOException(u"ReadPrimitive failed"));
    }
    SmartPtr<Base::MemoryStreamReadonly> in = new Base::MemoryStreamReadonly(request);
    uint32_t selector = 0;
    Base::ReadPrimitive(in.Get(), selector);
    SmartPtr<Base::ByteArray> challenge = EmptyArray();
    if (!challenge->Deserialize(in.Get())) return output;

    int32_t signedFlag = 0;
    SmartPtr<Base::ByteArray> signature;
    SmartPtr<CCommunicationChannel> channel;
    SmartPtr<CIssuedChallenges> issued;
    {
        // Takes references and lets go of the lock, so the hashing and logging below do not hold
        // up UseChannel. The rest works on this one channel even if it is replaced meanwhile.
        std::lock_guard<std::mutex> guard(m_ChannelLock);
        channel = m_Channel;
        issued = m_Issued;
    }
    // The cast gives null for a missing channel as well as for one without secrets; both end in
    // flag 0.
    IAuthenticatedChannel* auth = dynamic_cast<IAuthenticatedChannel*>(channel.Get());
    if (auth && (selector == 0 || selector == 1)) {
        // Selector 0 signs with this computer's own code, selector 1 with the code typed here for
        // the other one. Any other selector never gets this far and is answered with flag 0.
        const Base::String secret = selector == 0 ? auth->GetLocalSecret() : auth->GetExpectedRemoteSecret();
        if (IsEmpty(auth->GetExpectedRemoteSecret())) {
            // Nothing typed here: this side accepts nobody, so it proves
            // nothing to anybody either.
            Base::g_Log.Write(LevelError,
                              u"CBasicAuthenticationServer - refused to sign: no code has been typed here for the "
                              u"other computer");
        } else if (!IsEmpty(secret)) {
            // This check comes before the one-time mark is taken, so a challenge sent back to its
            // issuer does not use up the signature kept for the real peer.
            if (issued && issued->Contains(challenge->get_Data(), challenge->get_Length())) {
                Base::g_Log.Write(LevelError,
                                  u"CBasicAuthenticationServer - refused to sign a challenge issued by this side");
            } else if (m_Signed[selector].exchange(1) != 0) {
                // exchange reads and sets the mark in one atomic step, so of two simultaneous
                // requests with the same selector just one sees 0 and goes on to sign.
                Base::g_Log.Write(LevelError,
                                  u"CBasicAuthenticationServer - refused to sign a second time with selector %u",
                                  selector);
            } else {
                // The mark is already set here, so a failure to initialize or hash also uses up
                // this selector until the next UseChannel.
                SmartPtr<AdvancedPlatform::CSHA256HmacAlgorithm> mac = new AdvancedPlatform::CSHA256HmacAlgorithm(secret);
                if (mac->Initialize()) {
                    signature = mac->ComputeHash(challenge);
                    if (signature) signedFlag = 1;
                }
            }
        }
    }
    SmartPtr<Base::MemoryStream> out = new Base::MemoryStream();
    Base::WritePrimitive(out.Get(), signedFlag);
    // The flag becomes 1 only after a non-null signature, so the pointer can be used without
    // another check.
    if (signedFlag) signature->Serialize(out.Get());
    return out->ToArray();
}

// ---- Client ---------------------------------------------------------------------------

CBasicAuthenticationClient::CBasicAuthenticationClient(Os::IClock* clock)
    : m_EchoCounter(770), m_Clock(clock), m_Issued(CIssuedChallenges::Process()) {}

void CBasicAuthenticationClient::set_IssuedChallenges(SmartPtr<CIssuedChallenges> challenges) {
    // A server in the same process has to be given the same record, or it would not recognise this
    // client's challenges.
    m_Issued = challenges ? challenges : CIssuedChallenges::Process();
}

int CBasicAuthenticationClient::UseChannel(SmartPtr<CCommunicationChannel> channel) {
    if (!channel) HV_THROW(new Base::ArgumentNullException(u"Argument channel is NULL"));
    // The kind of channel is not checked here. Echo and version calls work on any channel, while
    // AuthenticateRemoteSide returns 0 when the channel carries no secrets.
    m_Channel = channel;
    return 1;
}

int CBasicAuthenticationClient::StopUsingChannel() {
    m_Channel = nullptr;
    return 1;
}

int CBasicAuthenticationClient::SendEcho() {
    if (!m_Channel) return 0;
    // A new number for each call means a late reply to an earlier echo does not match. The counter
    // starts at 770, so the first value sent is 771.
    ++m_EchoCounter;
    SmartPtr<Base::MemoryStream> out = new Base::MemoryStream();
    Base::WritePrimitive(out.Get(), m_EchoCounter);
    SmartPtr<Base::ByteArray> reply;
    if (!m_Channel->MakeRemoteCall(u"BasicAuth_Echo", out->ToArray(), reply, m_EchoTimeout.load(std::memory_order_relaxed))) return 0;
    if (!reply || reply->get_Length() < 8 || !reply->get_Data()) return 0;
    uint64_t value = 0;
    // Rebuilds the number from eight bytes, lowest first: 771 is 303 in hex, so 03 03 and six
    // zeros. Bytes after the eighth are ignored.
    for (int i = 0; i < 8; ++i) value |= static_cast<uint64_t>(reply->get_Data()[i]) << (8 * i);
    return value == m_EchoCounter ? 1 : 0;
}

// Asks for EchoesNeeded correct echoes in a row; a single failure starts the count again.
// Successes and failures both count towards MaxEchoAttempts, so a peer that answers now and then
// cannot keep the loop going forever.
int CBasicAuthenticationClient::CheckRemoteSideResponding(Os::Event* cancelEvent) {
    int needed = EchoesNeeded;
    int attempts = 0;
    while (needed > 0) {
        if (SendEcho()) {
            Base::g_Log.Write(LevelInfo,
                              u"CBasicAuthenticationClient::CheckRemoteSideResponding() - Remote side responded %d/%d "
                              u"times correctly",
                              static_cast<int32_t>(EchoesNeeded + 1 - needed), static_cast<int32_t>(EchoesNeeded));
            --needed;
        } else {
            Base::g_Log.Write(LevelInfo,
                              u"CBasicAuthenticationClient::CheckRemoteSideResponding() - Remote side is not responding");
            // Without an event a failed echo is followed by a pause, on the injected clock if
            // there is one. With an event there is no pause: it is polled with a zero timeout, and
            // the check gives up once it is signalled.
            if (!cancelEvent) {
                if (m_Clock) m_Clock->Sleep(RetryPauseMs);
                else Os::Sleep(RetryPauseMs);
            } else if (Os::WaitForSingle(cancelEvent, 0) == Win32::WAIT_OBJECT_0) {
                return 0;
            }
            needed = EchoesNeeded;
        }
        if (++attempts >= MaxEchoAttempts) return 0;
    }
    Base::g_Log.Write(LevelInfo,
                      u"CBasicAuthenticationClient::CheckRemoteSideResponding() - Remote side responded %d times "
                      u"correctly",
                      static_cast<int32_t>(EchoesNeeded));
    return 1;
}

// Versions must be equal; a newer peer is refused just like an older one. A failed call or a reply
// that cannot be read also counts as incompatible.
int CBasicAuthenticationClient::IsVersionCompatible(DWORD expectedVersion) {
    if (!m_Channel) return 0;
    int compatible = 0;
    SmartPtr<Base::ByteArray> reply;
    if (!m_Channel->MakeRemoteCall(u"BasicAuth_GetVersion", EmptyArray(), reply, CallTimeoutMs)) {
        Base::g_Log.Write(LevelError, u"CBasicAuthenticationClient::IsVersionCompatible() - RPC call failed");
    } else {
        try {
            SmartPtr<Base::MemoryStreamReadonly> in = new Base::MemoryStreamReadonly(reply);
            uint32_t version = 0;
            Base::ReadPrimitive(in.Get(), version);
            if (version == expectedVersion) {
                Base::g_Log.Write(LevelInfo,
                                  u"CBasicAuthenticationClient::IsVersionCompatible() - Version %d compat check "
                                  u"succeeded",
                                  static_cast<int32_t>(expectedVersion));
                compatible = 1;
            } else {
                Base::g_Log.Write(LevelError,
                                  u"CBasicAuthenticationClient::IsVersionCompatible() - Version %d received %s "
                                  u"compatible",
                                  static_cast<int32_t>(version), u"IS NOT");
            }
        } catch (Base::Exception* e) {
            Base::g_Log.Write(LevelError, u"CBasicAuthenticationClient::IsVersionCompatible() caught exception %s",
                              e->get_Message());
            // Exceptions are thrown here as heap pointers, so the handler that ends one has to
            // free it, after its message has been logged.
            delete e;
        }
    }
    Base::g_Log.Write(LevelError, u"CBasicAuthenticationClient::IsVersionCompatible() - Version %d %s compatible",
                      static_cast<int32_t>(expectedVersion), compatible ? u"IS" : u"IS NOT");
    return compatible;
}

// Runs one round: a new random challenge goes out and the peer must return its HMAC under the
// given secret. The selector tells the peer which of its two codes to sign with. Returns 1 only
// for a matching signature; every other outcome is 0.
int CBasicAuthenticationClient::AuthenticateWithSecret(int selector, Base::String secret) {
    if (!m_Channel) {
        Fail(1);
        return 0;
    }
    SmartPtr<Base::ByteArray> challenge = new Base::ByteArray(static_cast<uint64_t>(ChallengeBytes));
    SmartPtr<AdvancedPlatform::CRandomNumberGenerator> random = new AdvancedPlatform::CRandomNumberGenerator();
    // Without random bytes the round stops, because a predictable challenge could be answered with
    // a signature recorded earlier.
    if (!challenge->get_Data() || !random->GetRandomBytes(challenge)) {
        Fail(2);
        return 0;
    }
    if (IsEmpty(secret)) {
        Fail(3);
        return 0;
    }
    SmartPtr<AdvancedPlatform::CSHA256HmacAlgorithm> mac = new AdvancedPlatform::CSHA256HmacAlgorithm(secret);
    if (!mac->Initialize()) {
        Fail(4);
        return 0;
    }
    // Computed before anything is sent, so a local hashing failure costs no call and does not use
    // up the peer's one signature for this selector.
    SmartPtr<Base::ByteArray> expected = mac->ComputeHash(challenge);
    if (!expected) {
        Fail(5);
        return 0;
    }
    SmartPtr<Base::MemoryStream> out = new Base::MemoryStream();
    const uint32_t wireSelector = static_cast<uint32_t>(selector);
    Base::WritePrimitive(out.Get(), wireSelector);
    // The selector goes first and the serialized challenge second, the order in which Sign reads
    // them.
    challenge->Serialize(out.Get());

    SmartPtr<Base::ByteArray> reply;
    int answered = 0;
    {
        // While this round waits, the server of this process refuses to sign
        // the challenge (a peer reflecting it back).
        IssuedGuard guard(m_Issued, challenge);
        answered = m_Channel->MakeRemoteCall(u"BasicAuth_AuthenticateSecret", out->ToArray(), reply, CallTimeoutMs);
    }
    if (!answered) {
        Base::g_Log.Write(LevelError, u"CBasicAuthenticationClient::AuthenticateRemoteSide() - RPC call failed");
        Fail(9);
        return 0;
    }
    try {
        SmartPtr<Base::MemoryStreamReadonly> in = new Base::MemoryStreamReadonly(reply);
        int32_t signedFlag = 0;
        Base::ReadPrimitive(in.Get(), signedFlag);
        // The peer refused, and Sign writes nothing after a zero flag, so there is no signature to
        // read.
        if (signedFlag == 0) {
            Fail(9);
            return 0;
        }
        SmartPtr<Base::ByteArray> signature = EmptyArray();
        if (!signature->Deserialize(in.Get())) {
            Fail(7);
            return 0;
        }
        // An HMAC-SHA256 result has 32 bytes. The comparison below reads 32 bytes from both
        // arrays, so a shorter signature must be turned away first.
        if (signature->get_Length() != 32) {
            Fail(8);
            return 0;
        }
        if (expected->get_Length() == 32 && signature->get_Data() && expected->get_Data() &&
            ConstantTimeEquals(signature->get_Data(), expected->get_Data(), 32)) {
            Base::g_Log.Write(LevelInfo, u"CBasicAuthenticationClient::AuthenticateRemoteSide() succeeded");
            return 1;
        }
        Base::g_Log.Write(LevelError,
                          u"CBasicAuthenticationClient::AuthenticateRemoteSide() failed - signed buffer doesn't match");
        Fail(9);
        return 0;
    } catch (Base::Exception* e) {
        // A reply too short for its fields ends here and counts as a failed proof, so a malformed
        // answer does not escape as an exception.
        Base::g_Log.Write(LevelError, u"CBasicAuthenticationClient::AuthenticateRemoteSide() caught exception %s",
                          e->get_Message());
        delete e;
        return 0;
    }
}

// Suppose this computer's own code is 111 and 222 was typed here; the peer then has 222 of its own
// and 111 typed. Round one sends selector 0 and expects a signature under 222, the peer's own
// code. Round two sends selector 1 and expects one under 111, the code typed there.
int CBasicAuthenticationClient::AuthenticateRemoteSide() {
    // A null channel also gives a null cast, so calling this before UseChannel returns 0.
    IAuthenticatedChannel* auth = dynamic_cast<IAuthenticatedChannel*>(m_Channel.Get());
    if (!auth) return 0;
    const Base::String local = auth->GetLocalSecret();
    const Base::String expected = auth->GetExpectedRemoteSecret();
    // A peer counts only when it proves both codes: the one typed here (it
    // signs with its own code) and this computer's (it signs with the code
    // typed there). One code alone can be recovered from the discovery
    // datagrams, so it proves nothing.
    const char16_t* refusal = nullptr;
    // Missing codes are ruled out before any call is made, so the log names the real reason and no
    // round is wasted.
    if (IsEmpty(expected)) {
        refusal = u"no code has been typed here for the other computer";
    } else if (IsEmpty(local)) {
        refusal = u"this computer has no code of its own";
    } else if (!AuthenticateWithSecret(0, expected)) {
        refusal = u"the other computer does not hold the code typed here";
    } else {
        Base::g_Log.Write(LevelInfo, u"CBasicAuthenticationClient::AuthenticateRemoteSide() succeeded with local secret");
        // The second round runs only after the first has passed, so a peer that failed on its own
        // code is not asked to sign again.
        if (!AuthenticateWithSecret(1, local)) {
            refusal = u"the other computer was not given this computer's code";
        } else {
            Base::g_Log.Write(LevelInfo,
                              u"CBasicAuthenticationClient::AuthenticateRemoteSide() succeeded with remote secret");
            // The channel is told only after both rounds have succeeded; no failing path reaches
            // this call.
            auth->OnPeerProven();
            return 1;
        }
    }
    Base::g_Log.Write(LevelInfo, u"CBasicAuthenticationClient::AuthenticateRemoteSide() failed");
    // Success has returned above, and each branch that gets here has set refusal, so it is not
    // null.
    Base::g_Log.Write(LevelError, u"CBasicAuthenticationClient refused the other computer: %s", refusal);
    return 0;
}

}  // namespace Transports
