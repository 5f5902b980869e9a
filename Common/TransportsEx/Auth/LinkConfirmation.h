#pragma once
// The link's confirmation number in network mode: six digits that both
// computers show and that their users compare before either serves the
// other. Both ends of one TLS session show the same number; a relay in the
// middle holds two sessions and cannot make their numbers equal except by
// chance (one in a million per attempt), because each side fixes its random
// value before it learns the other's:
//
//   TLS client                                      TLS server
//   Nc: 32 fresh random bytes
//   "LinkConfirm_Commit"  request  01 | Hc   ---->  keeps Hc, draws Ns
//                         reply    01 | Ns   <----
//   "LinkConfirm_Reveal"  request  01 | Nc   ---->  checks Hc against Nc
//                         reply    01 01     <----
//   both: the number of (K, Nc, Ns, Fc, Fs)
//
// Every message is exactly as shown: a version byte (1), then 32 bytes (the
// reveal's reply: 1, then 1 for "accepted"). Hc = SHA-256 of the ASCII text
// "Halvern Share link commitment 1", the 32 bytes of the session's exported
// keying material for kLinkCommitmentLabel and Nc. K is 32 bytes of the
// exported keying material for kLinkNumberLabel; Fc and Fs are the SHA-256
// digests of the TLS client's and the TLS server's certificates (DER). The
// number: "%06u" of the u64 read little-endian from the first 8 bytes of
// SHA-256("Halvern Share link confirmation 1" | K | Nc | Ns | Fc | Fs),
// modulo 10^6.
//
// The two procedures run on queue 0 and are registered on the network
// channel of every computer; only a TLS server answers them. A refused
// message gets an empty reply and ends the link (the session's transport is
// closed, KeyingMaterial.h) with the line "CLinkConfirmation - the link is
// ended: <reason>" (level 16): a message that is not of this form, a
// commitment or a reveal that comes to the TLS client, a second commitment,
// a reveal before the commitment, a second reveal, a reveal that does not
// match its commitment, and no commitment or no reveal while the server's
// user interface waits for them (Confirm). The TLS client ends the link the
// same way when the server refuses a message or answers one in another form.
//
//   Base::SmartPtr<CLinkConfirmation> confirmation = new CLinkConfirmation();
//   confirmation->UseChannel(network);          // on every computer, before the link
//   ... both codes proven ...
//   Base::String number = confirmation->Confirm();   // null: the link has been ended
//
// State is kept for one session at a time (known by its commitment key): a
// message or a Confirm on a new session starts afresh.
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>

#include "Base/ByteArray.h"
#include "Base/Object.h"
#include "Base/SmartPtr.h"
#include "Base/String.h"
#include "OsLayer/Win32Values.h"
#include "TransportsEx/Engine/ChannelCallback.h"
#include "TransportsEx/Engine/CommunicationChannel.h"
#include "TransportsEx/Engine/KeyingMaterial.h"

namespace Transports {

constexpr const char* kLinkCommitmentLabel = "EXPORTER-Halvern-Share-link-commitment";
constexpr const char* kLinkNumberLabel = "EXPORTER-Halvern-Share-link-confirmation-number";

// Everything the number is made of.
struct LinkConfirmationInputs {
    static constexpr size_t kBytes = 32;
    uint8_t keyingMaterial[kBytes] = {};     // K
    uint8_t clientRandom[kBytes] = {};       // Nc
    uint8_t serverRandom[kBytes] = {};       // Ns
    uint8_t clientCertificate[kBytes] = {};  // Fc
    uint8_t serverCertificate[kBytes] = {};  // Fs
};

// Hc for a session's commitment key and the client's random value; false
// when no digest could be made.
bool MakeLinkCommitment(const uint8_t commitmentKey[32], const uint8_t clientRandom[32], uint8_t out[32]);
// The six digits; the null String when no digest could be made.
Base::String DeriveLinkConfirmationNumber(const LinkConfirmationInputs& inputs);

class CLinkConfirmation : public virtual Base::Object {
public:
    static constexpr uint8_t Version = 1;
    static constexpr size_t MessageBytes = 33;
    static constexpr Win32::DWORD CallTimeoutMs = 10000;
    // How long a TLS server waits for the client's commitment and reveal.
    static constexpr Win32::DWORD DefaultWaitMs = 30000;

    CLinkConfirmation();
    ~CLinkConfirmation() override;  // the procedures answer nothing afterwards

    // Null channel: ArgumentNullException "Argument channel is NULL". Keeps
    // the channel and registers the two procedures on it; 1.
    int UseChannel(Base::SmartPtr<CCommunicationChannel> channel);
    // This end's part for the channel's current session: as the TLS client
    // the commitment and the reveal, as the TLS server the wait (at most
    // waitMs) for them. The number, or the null String when there is no
    // session or the exchange failed (the link is then ended and the reason
    // logged).
    Base::String Confirm(Win32::DWORD waitMs = DefaultWaitMs);
    // The number of the channel's current session once the exchange
    // succeeded; the null String otherwise.
    Base::String GetNumber();

    // The procedures' replies (for the procedures and tests); empty when
    // refused (the link is then ended).
    Base::SmartPtr<Base::ByteArray> Commit(const Base::SmartPtr<Base::ByteArray>& request);
    Base::SmartPtr<Base::ByteArray> Reveal(const Base::SmartPtr<Base::ByteArray>& request);

private:
    enum class Stage { Idle, Committed, Confirmed, Failed };
    struct Session {
        uint8_t commitmentKey[32];
        uint8_t numberKey[32];
        SessionParties parties;
    };
    class CProcedure;

    Base::SmartPtr<CCommunicationChannel> Channel();
    // The channel's current session; false without one.
    bool ReadSession(Session& session);
    // Under m_Lock: starts afresh when `session` is not the one kept.
    void TrackLocked(const Session& session);
    // Records the failure of the kept session, logs it and ends the link.
    void Fail(const char16_t* reason);
    Base::String FinishLocked(const Session& session, const uint8_t clientRandom[32]);
    Base::String RunClient(const Session& session);
    Base::String WaitAsServer(const Session& session, Win32::DWORD waitMs);

    std::mutex m_Lock;
    std::condition_variable m_Changed;
    Base::SmartPtr<CCommunicationChannel> m_Channel;
    Base::SmartPtr<CProcedure> m_CommitProcedure;
    Base::SmartPtr<CProcedure> m_RevealProcedure;
    bool m_HaveSession = false;
    uint8_t m_SessionKey[32] = {};
    Stage m_Stage = Stage::Idle;
    uint8_t m_Commitment[32] = {};
    uint8_t m_ServerRandom[32] = {};
    Base::String m_Number;
};

}  // namespace Transports
