#pragma once
// Keying material of the security session a channel runs on (RFC 5705, and
// RFC 8446 section 7.5 for TLS 1.3): both ends of one TLS session derive the
// same bytes for the same label and length, and the two sessions that a
// relay in the middle holds derive different ones. The link's confirmation
// number (LinkConfirmation.h) is made from them, from this end's role in the
// session and from both ends' certificates.
//
// The TLS channels implement the interface; a channel that carries another
// (the broadcast channels, the multi-channel) forwards to the one it
// carries. A plain channel has no session and implements nothing.
#include <cstddef>
#include <cstdint>

#include "TransportsEx/Engine/CommunicationChannel.h"

namespace Transports {

// Who the two ends of an established session are: whether this end is the
// session's client, and the SHA-256 digests of the client's and the server's
// certificates (their DER bytes), in that order on both ends.
struct SessionParties {
    static constexpr size_t kFingerprintBytes = 32;
    bool thisEndIsClient = false;
    uint8_t clientCertificate[kFingerprintBytes] = {};
    uint8_t serverCertificate[kFingerprintBytes] = {};
};

class IKeyingMaterialSource {
public:
    virtual ~IKeyingMaterialSource() = default;
    // `length` bytes for `label` (no context) into `out`; false while there
    // is no established session.
    virtual bool ExportKeyingMaterial(const char* label, uint8_t* out, size_t length) = 0;
    // The parties of the established session; false while there is none, or
    // when one of the ends showed no certificate.
    virtual bool DescribeSession(SessionParties& out) {
        (void)out;
        return false;
    }
    // Ends the established session at once, from any thread: its transport
    // is closed, so the peer sees the link end. Nothing without a session.
    virtual void EndSession() {}
};

// `channel`'s keying material when it has a session; false otherwise (also
// for a null channel).
inline bool ExportChannelKeyingMaterial(CCommunicationChannel* channel, const char* label, uint8_t* out,
                                        size_t length) {
    auto* source = dynamic_cast<IKeyingMaterialSource*>(channel);
    return source && source->ExportKeyingMaterial(label, out, length);
}

// `channel`'s session parties; false without a session (or a channel).
inline bool DescribeChannelSession(CCommunicationChannel* channel, SessionParties& out) {
    auto* source = dynamic_cast<IKeyingMaterialSource*>(channel);
    return source && source->DescribeSession(out);
}

// Ends `channel`'s session (nothing for a channel without one).
inline void EndChannelSession(CCommunicationChannel* channel) {
    if (auto* source = dynamic_cast<IKeyingMaterialSource*>(channel)) source->EndSession();
}

}  // namespace Transports
