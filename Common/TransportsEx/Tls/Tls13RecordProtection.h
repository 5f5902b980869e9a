#pragma once
// TLS 1.3 protection of application-data records (RFC 8446, 5.2-5.3 and
// 7.1-7.3), used by the TLS devices once OpenSSL has finished a TLS 1.3
// handshake with one of the three AEAD suites below: the devices then seal
// and open the records of the established connection themselves, straight
// from and into their callers' buffers and on more than one thread
// (RecordWorkers.h), while OpenSSL keeps the handshake and every connection
// that is not of this kind. The records are the standard ones, read and
// written by any TLS 1.3 peer.
//
// A record is the header 0x17 0x03 0x03 with the 16-bit length of the body;
// the body is the AEAD sealing of the plaintext followed by its content type
// (no padding is added; a peer's padding is accepted), with the header as
// the additional data and the nonce iv XOR the 64-bit sequence number of the
// record (big-endian, right-aligned in the 12 bytes); its last 16 bytes are
// the tag. Key and iv come from a direction's traffic secret by
// HKDF-Expand-Label(secret, "key" / "iv", "", length); a KeyUpdate moves a
// direction to HKDF-Expand-Label(secret, "traffic upd", "", hash length)
// with the sequence number back at 0.
//
// The secrets and keys live only in these objects (wiped when they are
// cleared or destroyed); nothing here logs or writes them.
#include <cstddef>
#include <cstdint>

#include "TransportsEx/Tls/AesGcmWide.h"

typedef struct evp_cipher_ctx_st EVP_CIPHER_CTX;

namespace Transports {

enum class Tls13Suite : uint8_t { None = 0, Aes128Gcm, Aes256Gcm, Chacha20Poly1305 };

// The suite of a TLS 1.3 cipher-suite number: 0x1301 AES-128-GCM-SHA256,
// 0x1302 AES-256-GCM-SHA384, 0x1303 ChaCha20-Poly1305-SHA256; None for any
// other.
Tls13Suite Tls13SuiteFromId(uint16_t cipherSuite);

struct Tls13Record {
    static constexpr uint32_t kHeader = 5;
    static constexpr uint32_t kTag = 16;
    // The most plaintext one record carries, and the largest body taken
    // from a peer: the inner plaintext (the plaintext, its type and any
    // padding) of at most 2^14 + 1 bytes and the tag (RFC 8446 5.4; the
    // record header may announce up to 2^14 + 256, which no inner plaintext
    // within that limit needs).
    static constexpr uint32_t kMaxPlain = 16384;
    static constexpr uint32_t kMaxBody = kMaxPlain + 1 + kTag;
    // What a record of ours adds to its plaintext: header, type and tag.
    static constexpr uint32_t kOverhead = kHeader + 1 + kTag;
    // The smallest body: the type byte and the tag.
    static constexpr uint32_t kMinBody = 1 + kTag;
    static constexpr uint8_t kAlert = 21;
    static constexpr uint8_t kHandshake = 22;
    static constexpr uint8_t kApplicationData = 23;
};

// One direction's traffic secret with the key and iv derived from it, and
// the sequence number of the direction's next record.
class CTls13TrafficKeys {
public:
    static constexpr size_t kMaxSecret = 48;
    static constexpr size_t kIvLength = 12;

    CTls13TrafficKeys() = default;
    ~CTls13TrafficKeys() { Clear(); }
    CTls13TrafficKeys(const CTls13TrafficKeys&) = delete;
    CTls13TrafficKeys& operator=(const CTls13TrafficKeys&) = delete;

    // Takes the secret (as long as the suite's hash) and derives key and iv;
    // sequence 0. False (and cleared) for a wrong length or a failure.
    bool Set(Tls13Suite suite, const uint8_t* secret, size_t length);
    // The next generation of the secret (KeyUpdate); sequence 0.
    bool Update();
    void Clear();

    bool IsSet() const { return m_Suite != Tls13Suite::None; }
    Tls13Suite GetSuite() const { return m_Suite; }
    const uint8_t* GetKey() const { return m_Key; }
    // The nonce of the record with `sequence`.
    void MakeNonce(uint64_t sequence, uint8_t nonce[kIvLength]) const;

    uint64_t m_Sequence = 0;

private:
    bool Derive();

    Tls13Suite m_Suite = Tls13Suite::None;
    uint8_t m_Secret[kMaxSecret] = {};
    size_t m_SecretLength = 0;
    uint8_t m_Key[32] = {};
    uint8_t m_Iv[kIvLength] = {};
};

// One AEAD context keyed for sealing or for opening records of one
// direction: the AES-GCM suites on CAesGcmWide where the processor has its
// instructions, everything else on OpenSSL's EVP cipher (keyed once per
// key, only the nonce is set per record). Used by one thread at a time.
class CTls13Lane {
public:
    CTls13Lane() = default;
    ~CTls13Lane();
    CTls13Lane(const CTls13Lane&) = delete;
    CTls13Lane& operator=(const CTls13Lane&) = delete;

    // Keys the context with the keys' current key; false on failure.
    bool Prepare(const CTls13TrafficKeys& keys, bool seal);
    void Release();

    // One record of `length` (at most kMaxPlain) plaintext bytes of content
    // type `type`, with `sequence`, at `out` (room for length + kOverhead
    // bytes).
    bool Seal(const CTls13TrafficKeys& keys, uint64_t sequence, const uint8_t* plain, uint32_t length, uint8_t type,
              uint8_t* out);
    // Opens the whole record at `record` (header and a body of `body` bytes,
    // kMinBody..kMaxBody): the first body - kMinBody bytes of its inner
    // plaintext to `out`, the last one to `*last`. False when the record is
    // not authentic (those bytes at `out` and *last are then zero).
    bool Open(const CTls13TrafficKeys& keys, uint64_t sequence, const uint8_t* record, uint32_t body, uint8_t* out,
              uint8_t* last);

private:
    EVP_CIPHER_CTX* m_Context = nullptr;
    CAesGcmWide m_Wide;
};

}  // namespace Transports
