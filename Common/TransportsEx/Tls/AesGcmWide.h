#pragma once
// CAesGcmWide: AES-GCM (128- and 256-bit keys, 96-bit nonces, 16-byte tags)
// for the TLS 1.3 records of Tls13RecordProtection.h on processors with the
// 256-bit AES and carry-less multiply instructions (VAES, VPCLMULQDQ, AVX2):
// sixteen counter blocks are encrypted at once, two per instruction, and
// the hash of sixteen blocks is gathered before one reduction. It makes the
// same bytes as OpenSSL's EVP AES-GCM, about twice as fast where OpenSSL
// (3.0) has only its 128-bit code for these processors.
//
// The record form is fixed: `length` bytes of data followed by one more
// byte (the record's content type) are sealed or opened in one call, with
// 5 bytes of additional data (the record header). The key schedule and the
// hash key's powers are made once per key (Set) and wiped by Clear and the
// destructor. One object is used by one thread at a time.
#include <cstddef>
#include <cstdint>

namespace Transports {

class CAesGcmWide {
public:
    static constexpr size_t kTag = 16;
    static constexpr size_t kNonce = 12;
    static constexpr size_t kAad = 5;

    CAesGcmWide() = default;
    ~CAesGcmWide() { Clear(); }
    CAesGcmWide(const CAesGcmWide&) = delete;
    CAesGcmWide& operator=(const CAesGcmWide&) = delete;

    // True when this processor has the instructions (asked once).
    static bool Available();

    // A 16- or 32-byte key; false for another length or without the
    // instructions (nothing is set then).
    bool Set(const uint8_t* key, size_t keyLength);
    void Clear();
    bool IsSet() const { return m_Rounds != 0; }

    // Seals `length` bytes at `plain` and the byte `last` behind them:
    // length + 1 bytes of cipher text at `out`, then the tag at
    // out + length + 1. `out` may be `plain`.
    void Seal(const uint8_t nonce[kNonce], const uint8_t aad[kAad], const uint8_t* plain, size_t length, uint8_t last,
              uint8_t* out) const;
    // Opens length + 1 bytes of cipher text at `cipher` whose tag follows
    // them: the first `length` bytes of plaintext to `out`, the last one to
    // *last. False when the tag does not match: the `length` bytes at `out`
    // and *last are then zero (no plaintext of a forged record stays).
    // `out` may be `cipher`.
    bool Open(const uint8_t nonce[kNonce], const uint8_t aad[kAad], const uint8_t* cipher, size_t length,
              uint8_t* out, uint8_t* last) const;

private:
    static constexpr int kPowers = 16;
    // The round keys (11 or 15 used), then the hash key's powers H^1..H^16
    // in the byte-reversed form the multiplication takes.
    alignas(32) uint8_t m_RoundKeys[15][16] = {};
    alignas(32) uint8_t m_Powers[kPowers][16] = {};
    int m_Rounds = 0;  // 10 or 14; 0 when not set
};

}  // namespace Transports
