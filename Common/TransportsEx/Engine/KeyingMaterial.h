#pragma once
// Keying material of the security session a channel runs on (RFC 5705, and
// RFC 8446 section 7.5 for TLS 1.3): both ends of one TLS session derive the
// same bytes for the same label and length, and the two sessions that a
// relay in the middle holds derive different ones. The link's confirmation
// number (BasicAuthentication.h) is made from them.
//
// The TLS channels implement the interface; a channel that carries another
// (the broadcast channels, the multi-channel) forwards to the one it
// carries. A plain channel has no session and implements nothing.
#include <cstddef>
#include <cstdint>

#include "TransportsEx/Engine/CommunicationChannel.h"

namespace Transports {

class IKeyingMaterialSource {
public:
    virtual ~IKeyingMaterialSource() = default;
    // `length` bytes for `label` (no context) into `out`; false while there
    // is no established session.
    virtual bool ExportKeyingMaterial(const char* label, uint8_t* out, size_t length) = 0;
};

// `channel`'s keying material when it has a session; false otherwise (also
// for a null channel).
inline bool ExportChannelKeyingMaterial(CCommunicationChannel* channel, const char* label, uint8_t* out,
                                        size_t length) {
    auto* source = dynamic_cast<IKeyingMaterialSource*>(channel);
    return source && source->ExportKeyingMaterial(label, out, length);
}

}  // namespace Transports
