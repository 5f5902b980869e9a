#pragma once
// Support for the tests of the devices' own TLS 1.3 records.
//
//   - Pair, WaitFor, ReadNowAll, WriteNowAll: a device straight over one end
//     of a socket pair, driven through the readiness path as the channel
//     engine drives it, with a raw peer on the other end's socket.
//   - CPeerRecords: a TLS 1.3 sender of the test's own beside an OpenSSL
//     peer. It takes that peer's write secret from its key log once the peer
//     has made the handshake, and from then on seals whatever records the
//     test asks for under it: any content and content type inside, any
//     header outside, padding, any sequence number, the key of the
//     generation before a KeyUpdate. It uses nothing but OpenSSL's HKDF and
//     AEAD ciphers (RFC 8446 5.2, 5.3, 7.1-7.3), not the record code the
//     tests check.
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/ssl.h>
#include <poll.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "Base/SmartPtr.h"
#include "TransportsEx/Engine/SocketPairDevice.h"
#include "TransportsEx/Tls/SslBaseDevice.h"

namespace recordtest {

// One end of a socket pair under the device, the other end's socket for the
// raw peer.
struct Pair {
    Pair() { Transports::CSocketPairDevice::CreatePair(&near, &far); }
    int RawFd() { return far->GetDescriptor(); }
    Base::SmartPtr<Transports::CSocketPairDevice> near, far;
};

// Waits until `fd` is readable (or writable); false after 10 s.
inline bool WaitFor(int fd, short events) {
    pollfd p{fd, events, 0};
    return ::poll(&p, 1, 10000) == 1;
}

// Reads `count` plaintext bytes through the readiness path, `room` bytes at
// a time, waiting on the device's descriptor as the engine does; stops at
// a failure.
inline std::vector<uint8_t> ReadNowAll(Transports::CSslBaseDevice* device, size_t count, uint32_t room,
                                       Transports::DeviceResult* last = nullptr) {
    std::vector<uint8_t> out;
    std::vector<uint8_t> buffer(room);
    Transports::DeviceResult r = Transports::DeviceResult::Done;
    while (out.size() < count) {
        uint32_t got = 0;
        r = device->ReadNow(buffer.data(), room, &got);
        if (r == Transports::DeviceResult::Pending) {
            if (!WaitFor(device->GetWaitDescriptor(), POLLIN)) break;
            continue;
        }
        if (r != Transports::DeviceResult::Done) break;
        out.insert(out.end(), buffer.begin(), buffer.begin() + got);
    }
    if (last) *last = r;
    return out;
}

// Writes the slices through the readiness path as the engine does: offers
// what is not taken yet, waits for the socket while bytes are owed.
inline bool WriteNowAll(Transports::CSslBaseDevice* device, const std::vector<std::vector<uint8_t>>& pieces) {
    using Transports::DeviceResult;
    size_t piece = 0, at = 0;
    std::vector<Transports::CBaseDevice::Slice> slices;
    while (piece < pieces.size()) {
        slices.clear();
        for (size_t i = piece; i < pieces.size(); ++i) {
            const size_t from = i == piece ? at : 0;
            slices.push_back({pieces[i].data() + from, static_cast<uint32_t>(pieces[i].size() - from)});
        }
        uint32_t written = 0;
        const DeviceResult r = device->WriteNow(slices.data(), static_cast<uint32_t>(slices.size()), &written);
        if (r == DeviceResult::Failed) return false;
        for (uint64_t left = written; left > 0 && piece < pieces.size();) {
            const size_t n = std::min<uint64_t>(left, pieces[piece].size() - at);
            at += n;
            left -= n;
            if (at == pieces[piece].size()) {
                ++piece;
                at = 0;
            }
        }
        // Empty pieces at the front are taken with nothing.
        while (piece < pieces.size() && pieces[piece].empty()) ++piece;
        if (r == DeviceResult::Pending || device->HoldsOutput()) {
            if (!WaitFor(device->GetWaitDescriptor(), POLLOUT)) return false;
            uint32_t none = 0;
            if (device->WriteNow(nullptr, 0, &none) == DeviceResult::Failed) return false;
        }
    }
    while (device->HoldsOutput()) {
        if (!WaitFor(device->GetWaitDescriptor(), POLLOUT)) return false;
        uint32_t none = 0;
        if (device->WriteNow(nullptr, 0, &none) == DeviceResult::Failed) return false;
    }
    return true;
}

// TLS 1.3 content types and post-handshake messages.
constexpr uint8_t kAlertType = 21;
constexpr uint8_t kHandshakeType = 22;
constexpr uint8_t kApplicationDataType = 23;
constexpr uint8_t kNewSessionTicketType = 4;
constexpr uint8_t kKeyUpdateType = 24;
constexpr uint8_t kUserCanceledAlert = 90;

// A handshake message: type, 24-bit length, body.
inline std::vector<uint8_t> HandshakeMessage(uint8_t type, const std::vector<uint8_t>& body) {
    std::vector<uint8_t> m = {type, static_cast<uint8_t>(body.size() >> 16), static_cast<uint8_t>(body.size() >> 8),
                              static_cast<uint8_t>(body.size())};
    m.insert(m.end(), body.begin(), body.end());
    return m;
}

// How a record departs from the one a TLS 1.3 peer sends (the header is
// authenticated as the record carries it).
struct RecordShape {
    uint8_t outerType = kApplicationDataType;
    uint16_t version = 0x0303;
    int64_t sequenceShift = 0;  // sealed at the next sequence number plus this
    bool previousKey = false;   // sealed under the key before the last Update
};

class CPeerRecords {
public:
    using Shape = RecordShape;

    // Watches the key log of `ssl` (before its handshake); `server`: the
    // peer is the server, so its write secret is the server's.
    CPeerRecords(SSL* ssl, bool server) : m_Ssl(ssl), m_Server(server) {
        SSL_set_ex_data(ssl, Index(), this);
        SSL_CTX_set_keylog_callback(SSL_get_SSL_CTX(ssl), &CPeerRecords::KeyLog);
    }
    ~CPeerRecords() {
        SSL_set_ex_data(m_Ssl, Index(), nullptr);
        OPENSSL_cleanse(m_Secret, sizeof m_Secret);
        OPENSSL_cleanse(m_Key, sizeof m_Key);
        OPENSSL_cleanse(m_PreviousKey, sizeof m_PreviousKey);
    }
    CPeerRecords(const CPeerRecords&) = delete;
    CPeerRecords& operator=(const CPeerRecords&) = delete;

    // Takes over the peer's writing after its handshake, at the sequence
    // number `sequence` (the records the peer itself wrote under the
    // secret); false without a TLS 1.3 secret of one of the three suites.
    bool Start(uint64_t sequence = 0) {
        const SSL_CIPHER* cipher = SSL_get_current_cipher(m_Ssl);
        if (!cipher || m_SecretLength == 0) return false;
        switch (SSL_CIPHER_get_protocol_id(cipher)) {
            case 0x1301: m_Md = EVP_sha256(), m_Cipher = EVP_aes_128_gcm(), m_KeyLength = 16; break;
            case 0x1302: m_Md = EVP_sha384(), m_Cipher = EVP_aes_256_gcm(), m_KeyLength = 32; break;
            case 0x1303: m_Md = EVP_sha256(), m_Cipher = EVP_chacha20_poly1305(), m_KeyLength = 32; break;
            default: return false;
        }
        if (static_cast<size_t>(EVP_MD_get_size(m_Md)) != m_SecretLength || !Derive()) return false;
        m_Sequence = sequence;
        return true;
    }

    // The next generation of the secret (sealing a KeyUpdate is the
    // caller's); the sequence number starts again at 0.
    bool Update() {
        uint8_t next[48];
        if (!ExpandLabel(m_Secret, "traffic upd", next, m_SecretLength)) return false;
        std::memcpy(m_PreviousKey, m_Key, sizeof m_Key);
        std::memcpy(m_PreviousIv, m_Iv, sizeof m_Iv);
        m_PreviousSequence = m_Sequence;
        std::memcpy(m_Secret, next, m_SecretLength);
        OPENSSL_cleanse(next, sizeof next);
        m_Sequence = 0;
        return Derive();
    }

    // One record of the inner plaintext `inner` (content, type, padding as
    // the test made them), at the next sequence number.
    std::vector<uint8_t> SealInner(const std::vector<uint8_t>& inner, const Shape& shape = Shape()) {
        const size_t body = inner.size() + 16;
        std::vector<uint8_t> record = {shape.outerType, static_cast<uint8_t>(shape.version >> 8),
                                       static_cast<uint8_t>(shape.version), static_cast<uint8_t>(body >> 8),
                                       static_cast<uint8_t>(body)};
        record.resize(5 + body);
        const uint64_t sequence = (shape.previousKey ? m_PreviousSequence : m_Sequence) + shape.sequenceShift;
        const uint8_t* key = shape.previousKey ? m_PreviousKey : m_Key;
        const uint8_t* iv = shape.previousKey ? m_PreviousIv : m_Iv;
        uint8_t nonce[12];
        std::memcpy(nonce, iv, 12);
        for (int i = 0; i < 8; ++i) nonce[11 - i] ^= static_cast<uint8_t>(sequence >> (8 * i));
        EVP_CIPHER_CTX* c = EVP_CIPHER_CTX_new();
        int n = 0;
        bool ok = c && EVP_EncryptInit_ex(c, m_Cipher, nullptr, key, nonce) == 1 &&
                  EVP_EncryptUpdate(c, nullptr, &n, record.data(), 5) == 1;
        if (ok && !inner.empty())
            ok = EVP_EncryptUpdate(c, record.data() + 5, &n, inner.data(), static_cast<int>(inner.size())) == 1;
        ok = ok && EVP_EncryptFinal_ex(c, record.data() + 5 + inner.size(), &n) == 1 &&
             EVP_CIPHER_CTX_ctrl(c, EVP_CTRL_AEAD_GET_TAG, 16, record.data() + 5 + inner.size()) == 1;
        EVP_CIPHER_CTX_free(c);
        if (!ok) record.clear();
        if (shape.previousKey) ++m_PreviousSequence;
        else ++m_Sequence;
        return record;
    }
    // One record of `content` with its type and `padding` zero bytes.
    std::vector<uint8_t> Seal(const std::vector<uint8_t>& content, uint8_t type, size_t padding = 0,
                              const Shape& shape = Shape()) {
        std::vector<uint8_t> inner(content);
        inner.push_back(type);
        inner.resize(inner.size() + padding, 0);
        return SealInner(inner, shape);
    }

    uint64_t Sequence() const { return m_Sequence; }

private:
    static int Index() {
        static const int index = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
        return index;
    }
    static void KeyLog(const SSL* ssl, const char* line) {
        auto* self = static_cast<CPeerRecords*>(SSL_get_ex_data(ssl, Index()));
        if (!self || !line) return;
        const std::string wanted = self->m_Server ? "SERVER_TRAFFIC_SECRET_0 " : "CLIENT_TRAFFIC_SECRET_0 ";
        if (std::strncmp(line, wanted.c_str(), wanted.size()) != 0) return;
        const char* hex = std::strchr(line + wanted.size(), ' ');
        if (!hex) return;
        ++hex;
        size_t n = 0;
        auto digit = [](char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; };
        while (n < sizeof self->m_Secret && std::isxdigit(static_cast<unsigned char>(hex[0])) &&
               std::isxdigit(static_cast<unsigned char>(hex[1]))) {
            self->m_Secret[n++] = static_cast<uint8_t>(digit(hex[0]) << 4 | digit(hex[1]));
            hex += 2;
        }
        self->m_SecretLength = n;
    }
    // HKDF-Expand-Label(secret, label, "", length).
    bool ExpandLabel(const uint8_t* secret, const char* label, uint8_t* out, size_t length) const {
        const std::string full = std::string("tls13 ") + label;
        std::vector<uint8_t> info = {static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length),
                                     static_cast<uint8_t>(full.size())};
        info.insert(info.end(), full.begin(), full.end());
        info.push_back(0);
        EVP_PKEY_CTX* c = EVP_PKEY_CTX_new_id(EVP_PKEY_HKDF, nullptr);
        size_t got = length;
        const bool ok = c && EVP_PKEY_derive_init(c) == 1 && EVP_PKEY_CTX_set_hkdf_md(c, m_Md) == 1 &&
                        EVP_PKEY_CTX_set_hkdf_mode(c, EVP_PKEY_HKDEF_MODE_EXPAND_ONLY) == 1 &&
                        EVP_PKEY_CTX_set1_hkdf_key(c, secret, static_cast<int>(m_SecretLength)) == 1 &&
                        EVP_PKEY_CTX_add1_hkdf_info(c, info.data(), static_cast<int>(info.size())) == 1 &&
                        EVP_PKEY_derive(c, out, &got) == 1 && got == length;
        EVP_PKEY_CTX_free(c);
        return ok;
    }
    bool Derive() {
        return ExpandLabel(m_Secret, "key", m_Key, m_KeyLength) && ExpandLabel(m_Secret, "iv", m_Iv, sizeof m_Iv);
    }

    SSL* m_Ssl;
    bool m_Server;
    const EVP_MD* m_Md = nullptr;
    const EVP_CIPHER* m_Cipher = nullptr;
    size_t m_KeyLength = 0;
    uint8_t m_Secret[48] = {};
    size_t m_SecretLength = 0;
    uint8_t m_Key[32] = {};
    uint8_t m_Iv[12] = {};
    uint64_t m_Sequence = 0;
    uint8_t m_PreviousKey[32] = {};
    uint8_t m_PreviousIv[12] = {};
    uint64_t m_PreviousSequence = 0;
};

}  // namespace recordtest
