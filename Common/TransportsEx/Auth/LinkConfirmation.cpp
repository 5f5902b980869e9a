/*
 * Two ends of a TLS link run a commit-then-reveal exchange and derive the same six-digit number
 * from it. The client sends a digest of its random value, receives the server's random value and
 * then reveals its own, which the server checks against the digest. Client control runs through
 * two remote calls; the server's steps run inside registered procedures while its Confirm waits on
 * a condition variable. Stage, randoms and number are shared under one mutex and belong to one TLS
 * session, so a new session starts over. A failed step clears the number and ends the channel's
 * session.
 */
#include "TransportsEx/Auth/LinkConfirmation.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

#include "AdvancedPlatform/Cryptography.h"
#include "Base/Exception.h"
#include "Base/Log.h"

namespace Transports {

using Base::SmartPtr;

namespace {

// Distinct texts keep the two digests apart: a commitment is never computed over the same input as
// a number. Both ends must use identical texts, or reveals stop matching and numbers differ.
constexpr const char kCommitmentText[] = "Halvern Share link commitment 1";
constexpr const char kNumberText[] = "Halvern Share link confirmation 1";
constexpr size_t kBytes = LinkConfirmationInputs::kBytes;

// SHA-256 of the text (without its terminating zero) and the parts, in order.
bool Digest(const char* text, std::initializer_list<const uint8_t*> parts, uint8_t out[32]) {
    // No length prefixes are needed because each part has a fixed size. A commitment hashes 31
    // text bytes plus two parts of 32, 95 bytes in all.
    std::vector<uint8_t> input(text, text + std::strlen(text));
    for (const uint8_t* part : parts) input.insert(input.end(), part, part + kBytes);
    SmartPtr<AdvancedPlatform::CSHA256HashAlgorithm> sha = new AdvancedPlatform::CSHA256HashAlgorithm();
    SmartPtr<Base::ByteArray> digest = sha->ComputeHash(input.data(), input.size());
    if (!digest || digest->get_Length() != kBytes || !digest->get_Data()) return false;
    std::memcpy(out, digest->get_Data(), kBytes);
    return true;
}

bool RandomBytes(uint8_t out[32]) {
    SmartPtr<Base::ByteArray> bytes = new Base::ByteArray(static_cast<uint64_t>(kBytes));
    SmartPtr<AdvancedPlatform::CRandomNumberGenerator> random = new AdvancedPlatform::CRandomNumberGenerator();
    if (!bytes->get_Data() || !random->GetRandomBytes(bytes)) return false;
    std::memcpy(out, bytes->get_Data(), kBytes);
    return true;
}

// Builds the wire form, one leading byte and then the body. A random value gives 33 bytes, the
// acceptance of a reveal gives 2.
SmartPtr<Base::ByteArray> Message(uint8_t first, const uint8_t* rest, size_t restLength) {
    SmartPtr<Base::ByteArray> out = new Base::ByteArray(static_cast<uint64_t>(1 + restLength));
    out->get_Data()[0] = first;
    if (restLength) std::memcpy(out->get_Data() + 1, rest, restLength);
    return out;
}

// An empty array can't be mistaken for an answer: Body rejects its length, and the client expects
// exactly 2 bytes after a reveal.
SmartPtr<Base::ByteArray> Refusal() { return new Base::ByteArray(static_cast<uint64_t>(0)); }

// The 32 bytes of a message of this exchange; null when it is not one.
const uint8_t* Body(const SmartPtr<Base::ByteArray>& message) {
    // The returned pointer aims into the message's own buffer, so the caller must keep the message
    // alive while using it.
    if (!message || message->get_Length() != CLinkConfirmation::MessageBytes || !message->get_Data()) return nullptr;
    if (message->get_Data()[0] != CLinkConfirmation::Version) return nullptr;
    return message->get_Data() + 1;
}

// Reads every byte even after a difference, so the time taken doesn't show where the values part.
// The volatile accumulator keeps the compiler from adding an early exit.
bool Equal(const uint8_t* a, const uint8_t* b) {
    volatile uint8_t difference = 0;
    for (size_t i = 0; i < kBytes; ++i) difference = difference | static_cast<uint8_t>(a[i] ^ b[i]);
    return difference == 0;
}

// Writing through a volatile pointer keeps the compiler from dropping the zeroing of memory that
// isn't read again.
void Wipe(uint8_t* p, size_t n) {
    volatile uint8_t* v = p;
    for (size_t i = 0; i < n; ++i) v[i] = 0;
}

}  // namespace

// Hashing the session's key along with the random value ties the commitment to one session; the
// same random value under another key gives another digest.
bool MakeLinkCommitment(const uint8_t commitmentKey[32], const uint8_t clientRandom[32], uint8_t out[32]) {
    return Digest(kCommitmentText, {commitmentKey, clientRandom}, out);
}

// Inputs are ordered by TLS role, not by local and remote, so both ends hash the same bytes.
// Returns a null string when no digest could be made.
Base::String DeriveLinkConfirmationNumber(const LinkConfirmationInputs& in) {
    uint8_t digest[kBytes];
    if (!Digest(kNumberText,
                {in.keyingMaterial, in.clientRandom, in.serverRandom, in.clientCertificate, in.serverCertificate},
                digest))
        return Base::String(static_cast<const char16_t*>(nullptr));
    uint64_t value = 0;
    // Takes the first eight digest bytes as a little-endian number, whatever the machine's byte
    // order. Bytes 01 02 followed by six zeros give 1 + 2 * 256 = 513, shown as "000513".
    for (int i = 0; i < 8; ++i) value |= static_cast<uint64_t>(digest[i]) << (8 * i);
    char digits[8];
    // The remainder is at most 999999, so six digits and the terminating zero fit into the eight
    // bytes. Zero padding keeps the length constant.
    std::snprintf(digits, sizeof digits, "%06u", static_cast<unsigned>(value % 1000000u));
    return Base::String::FromUtf8(digits);
}

// ---- Procedures ---------------------------------------------------------------------------

class CLinkConfirmation::CProcedure : public CChannelCallback {
public:
    CProcedure(CLinkConfirmation* owner, bool commit) : m_Owner(owner), m_Commit(commit) {}
    void Invoke(CCallbackParams& params) override {
        // Holding the lock for the whole call makes Detach wait for a running one, so the owner
        // can't disappear under it. Locks are taken in the order procedure, then owner.
        std::lock_guard<std::mutex> guard(m_Lock);
        if (!m_Owner) {
            params.m_Output = Refusal();
            return;
        }
        params.m_Output = m_Commit ? m_Owner->Commit(params.m_Input) : m_Owner->Reveal(params.m_Input);
    }
    void Detach() {
        std::lock_guard<std::mutex> guard(m_Lock);
        m_Owner = nullptr;
    }

private:
    std::mutex m_Lock;  // held while a call is served
    CLinkConfirmation* m_Owner;
    bool m_Commit;
};

// ---- The exchange -------------------------------------------------------------------------

CLinkConfirmation::CLinkConfirmation() : m_Number(static_cast<const char16_t*>(nullptr)) {}

CLinkConfirmation::~CLinkConfirmation() {
    // Detaching first means that no served call can still reach the members once they are
    // destroyed. A procedure that stays registered then answers with a refusal.
    if (m_CommitProcedure) m_CommitProcedure->Detach();
    if (m_RevealProcedure) m_RevealProcedure->Detach();
    Wipe(m_ServerRandom, sizeof m_ServerRandom);
}

int CLinkConfirmation::UseChannel(SmartPtr<CCommunicationChannel> channel) {
    if (!channel) HV_THROW(new Base::ArgumentNullException(u"Argument channel is NULL"));
    // Fresh procedures are made for each channel, so the earlier pair can be detached without
    // silencing the new one.
    SmartPtr<CProcedure> commit = new CProcedure(this, true), reveal = new CProcedure(this, false);
    SmartPtr<CProcedure> oldCommit, oldReveal;
    {
        std::lock_guard<std::mutex> guard(m_Lock);
        m_Channel = channel;
        oldCommit = m_CommitProcedure;
        oldReveal = m_RevealProcedure;
        m_CommitProcedure = commit;
        m_RevealProcedure = reveal;
    }
    // Registration follows the assignment of m_Channel because a call may arrive at once and reads
    // the session through that member.
    channel->RegisterRPC(u"LinkConfirm_Commit", commit.Get());
    channel->RegisterRPC(u"LinkConfirm_Reveal", reveal.Get());
    // Must run outside m_Lock: Detach waits for a call being served, and that call may itself be
    // waiting for m_Lock.
    if (oldCommit) oldCommit->Detach();
    if (oldReveal) oldReveal->Detach();
    return 1;
}

SmartPtr<CCommunicationChannel> CLinkConfirmation::Channel() {
    // Returns a counted copy, so the caller can go on using the channel after UseChannel has
    // replaced the member.
    std::lock_guard<std::mutex> guard(m_Lock);
    return m_Channel;
}

bool CLinkConfirmation::ReadSession(Session& session) {
    // Takes m_Lock through Channel(), so callers must not hold it. On false the session may be
    // partly filled and has to be discarded. The two labels yield separate keys, one for
    // commitments and one for the number.
    SmartPtr<CCommunicationChannel> channel = Channel();
    return channel && DescribeChannelSession(channel.Get(), session.parties) &&
           ExportChannelKeyingMaterial(channel.Get(), kLinkCommitmentLabel, session.commitmentKey, kBytes) &&
           ExportChannelKeyingMaterial(channel.Get(), kLinkNumberLabel, session.numberKey, kBytes);
}

void CLinkConfirmation::TrackLocked(const Session& session) {
    // The commitment key doubles as the session's identity. While it is unchanged the stage
    // stands, so a failed session remains failed; a different key resets everything to Idle. The
    // caller holds m_Lock.
    if (m_HaveSession && std::memcmp(m_SessionKey, session.commitmentKey, kBytes) == 0) return;
    m_HaveSession = true;
    std::memcpy(m_SessionKey, session.commitmentKey, kBytes);
    m_Stage = Stage::Idle;
    Wipe(m_Commitment, kBytes);
    Wipe(m_ServerRandom, kBytes);
    m_Number = Base::String(static_cast<const char16_t*>(nullptr));
}

// Call without m_Lock, which is taken here twice. The stage becomes Failed before waiters are
// woken and before the session is ended, so WaitAsServer sees the failure and doesn't sit out its
// deadline.
void CLinkConfirmation::Fail(const char16_t* reason) {
    {
        std::lock_guard<std::mutex> guard(m_Lock);
        m_Stage = Stage::Failed;
        m_Number = Base::String(static_cast<const char16_t*>(nullptr));
        Wipe(m_ServerRandom, kBytes);
    }
    m_Changed.notify_all();
    Base::g_Log.Write(Base::CLog::LevelError, u"CLinkConfirmation - the link is ended: %s", reason);
    SmartPtr<CCommunicationChannel> channel = Channel();
    EndChannelSession(channel.Get());
}

// The caller holds m_Lock, and m_ServerRandom must already be set: drawn in Commit on the server,
// copied from the reply on the client.
Base::String CLinkConfirmation::FinishLocked(const Session& session, const uint8_t clientRandom[32]) {
    LinkConfirmationInputs inputs;
    std::memcpy(inputs.keyingMaterial, session.numberKey, kBytes);
    std::memcpy(inputs.clientRandom, clientRandom, kBytes);
    std::memcpy(inputs.serverRandom, m_ServerRandom, kBytes);
    std::memcpy(inputs.clientCertificate, session.parties.clientCertificate, kBytes);
    std::memcpy(inputs.serverCertificate, session.parties.serverCertificate, kBytes);
    Base::String number = DeriveLinkConfirmationNumber(inputs);
    Wipe(inputs.keyingMaterial, kBytes);
    // Stage and number change only after the derivation succeeded; on null the stage is left for
    // the caller to turn into a failure.
    if (number.IsNull()) return number;
    m_Stage = Stage::Confirmed;
    m_Number = number;
    return number;
}

SmartPtr<Base::ByteArray> CLinkConfirmation::Commit(const SmartPtr<Base::ByteArray>& request) {
    Session session;
    if (!ReadSession(session)) return Refusal();  // no session: nothing to end
    const uint8_t* commitment = Body(request);
    // Reasons are collected under the lock and acted on after it is released, because Fail locks
    // the same mutex.
    const char16_t* refusal = nullptr;
    SmartPtr<Base::ByteArray> reply;
    {
        std::lock_guard<std::mutex> guard(m_Lock);
        TrackLocked(session);
        // The order matters: a session that has already failed is refused quietly, without ending
        // it again, and the random value is drawn only for a well-formed first commitment.
        if (session.parties.thisEndIsClient) refusal = u"a commitment came to the TLS client";
        else if (m_Stage == Stage::Failed) return Refusal();
        else if (!commitment) refusal = u"a commitment not of the form of this exchange";
        else if (m_Stage != Stage::Idle) refusal = u"a second commitment";
        else if (!RandomBytes(m_ServerRandom)) refusal = u"no random value could be drawn";
        else {
            std::memcpy(m_Commitment, commitment, kBytes);
            m_Stage = Stage::Committed;
            // The server's value leaves here only after the client's commitment is stored, so the
            // client can't pick its own value to suit it.
            reply = Message(Version, m_ServerRandom, kBytes);
        }
    }
    if (refusal) {
        Fail(refusal);
        return Refusal();
    }
    m_Changed.notify_all();
    return reply;
}

SmartPtr<Base::ByteArray> CLinkConfirmation::Reveal(const SmartPtr<Base::ByteArray>& request) {
    Session session;
    if (!ReadSession(session)) return Refusal();
    const uint8_t* clientRandom = Body(request);
    const char16_t* refusal = nullptr;
    {
        std::lock_guard<std::mutex> guard(m_Lock);
        TrackLocked(session);
        uint8_t expected[kBytes];
        // Just the Committed stage gets as far as the digest check, which recomputes the
        // commitment from the revealed value. FinishLocked runs as the last condition, so the
        // number exists only after a match. A second reveal ends even a confirmed link and clears
        // its number.
        if (session.parties.thisEndIsClient) refusal = u"a reveal came to the TLS client";
        else if (m_Stage == Stage::Failed) return Refusal();
        else if (!clientRandom) refusal = u"a reveal not of the form of this exchange";
        else if (m_Stage == Stage::Idle) refusal = u"a reveal before the commitment";
        else if (m_Stage == Stage::Confirmed) refusal = u"a second reveal";
        else if (!MakeLinkCommitment(session.commitmentKey, clientRandom, expected) || !Equal(expected, m_Commitment))
            refusal = u"the reveal does not match its commitment";
        else if (FinishLocked(session, clientRandom).IsNull())
            refusal = u"no digest could be made";
    }
    if (refusal) {
        Fail(refusal);
        return Refusal();
    }
    // Wakes WaitAsServer, which returns the number that FinishLocked stored.
    m_Changed.notify_all();
    Base::g_Log.Write(Base::CLog::LevelInformation, u"CLinkConfirmation - the link's confirmation number is ready");
    const uint8_t accepted = 1;
    return Message(Version, &accepted, 1);
}

Base::String CLinkConfirmation::RunClient(const Session& session) {
    SmartPtr<CCommunicationChannel> channel = Channel();
    uint8_t clientRandom[kBytes], commitment[kBytes];
    if (!RandomBytes(clientRandom) || !MakeLinkCommitment(session.commitmentKey, clientRandom, commitment)) {
        Fail(u"no random value could be drawn");
        return Base::String(static_cast<const char16_t*>(nullptr));
    }
    {
        std::lock_guard<std::mutex> guard(m_Lock);
        // The lock is released again before the remote calls, so other methods aren't blocked for
        // up to CallTimeoutMs per call.
        m_Stage = Stage::Committed;
    }
    SmartPtr<Base::ByteArray> reply;
    const uint8_t* serverRandom = nullptr;
    // The client's random value stays private until the server has answered with its own; up to
    // then the server holds just the digest.
    if (!channel->MakeRemoteCall(u"LinkConfirm_Commit", Message(Version, commitment, kBytes), reply, CallTimeoutMs)) {
        Fail(u"the TLS server did not take the commitment");
    } else if (!(serverRandom = Body(reply))) {
        Fail(u"the TLS server answered the commitment in another form");
    } else {
        {
            std::lock_guard<std::mutex> guard(m_Lock);
            std::memcpy(m_ServerRandom, serverRandom, kBytes);
        }
        SmartPtr<Base::ByteArray> accepted;
        if (!channel->MakeRemoteCall(u"LinkConfirm_Reveal", Message(Version, clientRandom, kBytes), accepted,
                                     CallTimeoutMs)) {
            Fail(u"the TLS server did not take the reveal");
        } else if (accepted->get_Length() != 2 || accepted->get_Data()[0] != Version || accepted->get_Data()[1] != 1) {
            Fail(u"the TLS server answered the reveal in another form");
        } else {
            Base::String number;
            {
                std::lock_guard<std::mutex> guard(m_Lock);
                // The stage may have changed during the remote calls, by a failure or a new
                // session. Finishing only from Committed avoids confirming over such a change.
                number = m_Stage == Stage::Committed ? FinishLocked(session, clientRandom) : Base::String();
            }
            // Success and a missing number both return from this block, before the wipe at the end
            // of the method.
            Wipe(clientRandom, kBytes);
            if (number.IsNull() || number.get_Length() == 0) {
                Fail(u"no digest could be made");
                return Base::String(static_cast<const char16_t*>(nullptr));
            }
            Base::g_Log.Write(Base::CLog::LevelInformation,
                              u"CLinkConfirmation - the link's confirmation number is ready");
            return number;
        }
    }
    Wipe(clientRandom, kBytes);
    return Base::String(static_cast<const char16_t*>(nullptr));
}

Base::String CLinkConfirmation::WaitAsServer(const Session& session, Win32::DWORD waitMs) {
    Stage stage;
    {
        std::unique_lock<std::mutex> lock(m_Lock);
        // One deadline covers both steps: with waitMs 30000, a commitment arriving after 20000 ms
        // leaves 10000 ms for the reveal. Early wakeups don't extend it.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
        const bool settled = m_Changed.wait_until(lock, deadline, [&] {
            return !m_HaveSession || std::memcmp(m_SessionKey, session.commitmentKey, kBytes) != 0 ||
                   m_Stage == Stage::Confirmed || m_Stage == Stage::Failed;
        });
        // The wait also ends when the session was replaced, so a Confirmed stage counts only if
        // the key is still the one this call began with.
        const bool same = m_HaveSession && std::memcmp(m_SessionKey, session.commitmentKey, kBytes) == 0;
        if (settled && same && m_Stage == Stage::Confirmed) return m_Number;
        if (settled) return Base::String(static_cast<const char16_t*>(nullptr));  // failed, or another session
        // Copied while locked, since Fail needs the mutex free; it decides which missing step is
        // logged.
        stage = m_Stage;
    }
    Fail(stage == Stage::Idle ? u"no commitment came in time" : u"no reveal came in time");
    return Base::String(static_cast<const char16_t*>(nullptr));
}

// Repeated calls for one session return the stored number, or null after a failure, without a new
// exchange. waitMs matters only on the server; the client's calls use CallTimeoutMs.
Base::String CLinkConfirmation::Confirm(Win32::DWORD waitMs) {
    Session session;
    if (!ReadSession(session)) {
        Base::g_Log.Write(Base::CLog::LevelError, u"CLinkConfirmation - the link has no established session");
        return Base::String(static_cast<const char16_t*>(nullptr));
    }
    {
        std::lock_guard<std::mutex> guard(m_Lock);
        TrackLocked(session);
        if (m_Stage == Stage::Confirmed) return m_Number;
        if (m_Stage == Stage::Failed) return Base::String(static_cast<const char16_t*>(nullptr));
        if (session.parties.thisEndIsClient && m_Stage != Stage::Idle)
            return Base::String(static_cast<const char16_t*>(nullptr));  // an exchange is under way
    }
    return session.parties.thisEndIsClient ? RunClient(session) : WaitAsServer(session, waitMs);
}

Base::String CLinkConfirmation::GetNumber() {
    Session session;
    // Must precede the lock, as ReadSession takes the same non-recursive mutex.
    if (!ReadSession(session)) return Base::String(static_cast<const char16_t*>(nullptr));
    std::lock_guard<std::mutex> guard(m_Lock);
    // Comparing keys hides a number left from an earlier session even before TrackLocked has reset
    // it. Nothing is started, reset or waited for here.
    if (!m_HaveSession || std::memcmp(m_SessionKey, session.commitmentKey, kBytes) != 0 || m_Stage != Stage::Confirmed)
        return Base::String(static_cast<const char16_t*>(nullptr));
    return m_Number;
}

}  // namespace Transports
