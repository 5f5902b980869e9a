/*
 * Derives the keys of one traffic direction from its TLS 1.3 secret and seals or opens single
 * records with them. CTls13TrafficKeys holds the secret, key and iv; a CTls13Lane is keyed from it
 * by Prepare and then takes the same keys object on every Seal or Open to build the nonce. The
 * lanes neither read nor advance m_Sequence: the caller gives every record its number. After Set
 * or Update has changed the key, a lane must be prepared again, since it keeps the key it was last
 * given.
 */
#include "TransportsEx/Tls/Tls13RecordProtection.h"

#include <cstring>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

namespace Transports {

namespace {

const EVP_MD* HashOf(Tls13Suite suite) {
    return suite == Tls13Suite::Aes256Gcm ? EVP_sha384() : EVP_sha256();
}

// Also the exact length of a traffic secret: Set refuses any other.
size_t HashLength(Tls13Suite suite) { return suite == Tls13Suite::Aes256Gcm ? 48 : 32; }

size_t KeyLength(Tls13Suite suite) { return suite == Tls13Suite::Aes128Gcm ? 16 : 32; }

const EVP_CIPHER* CipherOf(Tls13Suite suite) {
    switch (suite) {
        case Tls13Suite::Aes128Gcm: return EVP_aes_128_gcm();
        case Tls13Suite::Aes256Gcm: return EVP_aes_256_gcm();
        case Tls13Suite::Chacha20Poly1305: return EVP_chacha20_poly1305();
        case Tls13Suite::None: break;
    }
    return nullptr;
}

// HKDF-Expand-Label(secret, label, "", length) for a length of at most one
// hash output: HMAC(secret, HkdfLabel || 0x01), cut to the length.
bool ExpandLabel(Tls13Suite suite, const uint8_t* secret, size_t secretLength, const char* label, uint8_t* out,
                 size_t length) {
    const size_t labelLength = std::strlen(label);
    // Length (2), label size (1), "tls13 " (6), label (up to 16), context size (1) and block
    // counter (1). For "key" with AES-128 the bytes are 00 10 09, "tls13 key", 00 01: 14 in all. A
    // longer label needs a larger array and a new limit in the check below.
    uint8_t info[2 + 1 + 6 + 16 + 1 + 1];
    if (labelLength > 16 || length > HashLength(suite)) return false;
    size_t at = 0;
    info[at++] = static_cast<uint8_t>(length >> 8);
    info[at++] = static_cast<uint8_t>(length);
    info[at++] = static_cast<uint8_t>(6 + labelLength);
    std::memcpy(info + at, "tls13 ", 6);
    at += 6;
    std::memcpy(info + at, label, labelLength);
    at += labelLength;
    info[at++] = 0;  // no context
    info[at++] = 1;  // the first (and only) block of the expansion
    uint8_t block[EVP_MAX_MD_SIZE];
    unsigned int blockLength = 0;
    const bool ok = HMAC(HashOf(suite), secret, static_cast<int>(secretLength), info, at, block, &blockLength) &&
                    blockLength >= length;
    if (ok) std::memcpy(out, block, length);
    // The block can hold more key material than was copied out, so all of it is wiped.
    OPENSSL_cleanse(block, sizeof block);
    return ok;
}

// The length is big-endian: 100 bytes of plaintext give a body of 117 and the header 17 03 03 00
// 75.
void WriteHeader(uint8_t* out, uint32_t body) {
    out[0] = Tls13Record::kApplicationData;
    out[1] = 0x03;
    out[2] = 0x03;
    out[3] = static_cast<uint8_t>(body >> 8);
    out[4] = static_cast<uint8_t>(body);
}

}  // namespace

Tls13Suite Tls13SuiteFromId(uint16_t cipherSuite) {
    switch (cipherSuite) {
        case 0x1301: return Tls13Suite::Aes128Gcm;
        case 0x1302: return Tls13Suite::Aes256Gcm;
        case 0x1303: return Tls13Suite::Chacha20Poly1305;
        default: return Tls13Suite::None;
    }
}

// ---- Traffic keys ---------------------------------------------------------------------

bool CTls13TrafficKeys::Set(Tls13Suite suite, const uint8_t* secret, size_t length) {
    // Clearing first means that a refused secret leaves no earlier key in use.
    Clear();
    if (suite == Tls13Suite::None || !secret || length != HashLength(suite)) return false;
    m_Suite = suite;
    std::memcpy(m_Secret, secret, length);
    m_SecretLength = length;
    if (Derive()) return true;
    Clear();
    return false;
}

// The new secret overwrites the old one, so this object cannot go back a generation. Any failure
// clears everything, and IsSet then reports false.
bool CTls13TrafficKeys::Update() {
    if (!IsSet()) return false;
    uint8_t next[kMaxSecret];
    const bool ok = ExpandLabel(m_Suite, m_Secret, m_SecretLength, "traffic upd", next, m_SecretLength);
    if (ok) std::memcpy(m_Secret, next, m_SecretLength);
    OPENSSL_cleanse(next, sizeof next);
    if (ok && Derive()) return true;
    Clear();
    return false;
}

bool CTls13TrafficKeys::Derive() {
    // The count restarts only because the key is new; going back to 0 under an unchanged key would
    // repeat nonces.
    m_Sequence = 0;
    return ExpandLabel(m_Suite, m_Secret, m_SecretLength, "key", m_Key, KeyLength(m_Suite)) &&
           ExpandLabel(m_Suite, m_Secret, m_SecretLength, "iv", m_Iv, kIvLength);
}

void CTls13TrafficKeys::Clear() {
    OPENSSL_cleanse(m_Secret, sizeof m_Secret);
    OPENSSL_cleanse(m_Key, sizeof m_Key);
    OPENSSL_cleanse(m_Iv, sizeof m_Iv);
    m_SecretLength = 0;
    m_Suite = Tls13Suite::None;
    m_Sequence = 0;
}

void CTls13TrafficKeys::MakeNonce(uint64_t sequence, uint8_t nonce[kIvLength]) const {
    std::memcpy(nonce, m_Iv, kIvLength);
    // The lowest sequence byte goes into nonce[11], the highest into nonce[4]; nonce[0] to
    // nonce[3] stay as in the iv. Sequence 0x0102 changes nonce[11] by 0x02 and nonce[10] by 0x01.
    for (int i = 0; i < 8; ++i) nonce[kIvLength - 1 - i] ^= static_cast<uint8_t>(sequence >> (8 * i));
}

// ---- Lanes ----------------------------------------------------------------------------

CTls13Lane::~CTls13Lane() { Release(); }

void CTls13Lane::Release() {
    m_Wide.Clear();
    if (m_Context) EVP_CIPHER_CTX_free(m_Context);  // wipes the key schedule
    m_Context = nullptr;
}

// Leaves one engine keyed on success: the wide code if it takes the key, otherwise the EVP
// context, which is kept and rekeyed on later calls.
bool CTls13Lane::Prepare(const CTls13TrafficKeys& keys, bool seal) {
    const EVP_CIPHER* cipher = CipherOf(keys.GetSuite());
    if (!cipher) return false;
    if (keys.GetSuite() != Tls13Suite::Chacha20Poly1305 && m_Wide.Set(keys.GetKey(), KeyLength(keys.GetSuite()))) {
        if (m_Context) EVP_CIPHER_CTX_free(m_Context);
        m_Context = nullptr;
        return true;
    }
    // Seal and Open look at m_Wide first, so a key left there from an earlier suite would be used
    // instead of the EVP context.
    m_Wide.Clear();
    if (!m_Context) m_Context = EVP_CIPHER_CTX_new();
    if (!m_Context) return false;
    const int ok = seal ? EVP_EncryptInit_ex(m_Context, cipher, nullptr, keys.GetKey(), nullptr)
                        : EVP_DecryptInit_ex(m_Context, cipher, nullptr, keys.GetKey(), nullptr);
    if (ok == 1) return true;
    ERR_clear_error();
    Release();
    return false;
}

bool CTls13Lane::Seal(const CTls13TrafficKeys& keys, uint64_t sequence, const uint8_t* plain, uint32_t length,
                      uint8_t type, uint8_t* out) {
    if ((!m_Context && !m_Wide.IsSet()) || length > Tls13Record::kMaxPlain) return false;
    const uint32_t body = length + Tls13Record::kMinBody;
    // Written before sealing because the header is authenticated as additional data.
    WriteHeader(out, body);
    uint8_t nonce[CTls13TrafficKeys::kIvLength];
    keys.MakeNonce(sequence, nonce);
    if (m_Wide.IsSet()) {
        m_Wide.Seal(nonce, out, plain, length, type, out + Tls13Record::kHeader);
        return true;
    }
    uint8_t* cipherText = out + Tls13Record::kHeader;
    int n = 0;
    // With cipher and key null, only the nonce changes and the key schedule stays. A null output
    // marks the header as additional data.
    bool ok = EVP_EncryptInit_ex(m_Context, nullptr, nullptr, nullptr, nonce) == 1 &&
              EVP_EncryptUpdate(m_Context, nullptr, &n, out, Tls13Record::kHeader) == 1;
    if (ok && length > 0) ok = EVP_EncryptUpdate(m_Context, cipherText, &n, plain, static_cast<int>(length)) == 1;
    // The type byte is encrypted as a separate piece, so the caller's buffer needs no spare byte
    // for it. With 100 bytes of plaintext it lands at out[105] and the tag fills out[106] to
    // out[121], 122 bytes in all.
    ok = ok && EVP_EncryptUpdate(m_Context, cipherText + length, &n, &type, 1) == 1 &&
         EVP_EncryptFinal_ex(m_Context, cipherText + length + 1, &n) == 1 &&
         EVP_CIPHER_CTX_ctrl(m_Context, EVP_CTRL_AEAD_GET_TAG, Tls13Record::kTag, cipherText + length + 1) == 1;
    if (!ok) ERR_clear_error();
    return ok;
}

// If the peer padded the record, *last is 0 and the real content type is the last non-zero byte in
// `out`; finding it is left to the caller.
bool CTls13Lane::Open(const CTls13TrafficKeys& keys, uint64_t sequence, const uint8_t* record, uint32_t body,
                      uint8_t* out, uint8_t* last) {
    // These refusals return before `out` or *last is written. The lower bound also keeps the
    // subtraction below from wrapping.
    if ((!m_Context && !m_Wide.IsSet()) || body < Tls13Record::kMinBody || body > Tls13Record::kMaxBody) return false;
    const uint32_t length = body - Tls13Record::kMinBody;
    const uint8_t* cipherText = record + Tls13Record::kHeader;
    uint8_t nonce[CTls13TrafficKeys::kIvLength];
    keys.MakeNonce(sequence, nonce);
    if (m_Wide.IsSet()) return m_Wide.Open(nonce, record, cipherText, length, out, last);
    uint8_t tag[Tls13Record::kTag];
    // Copied because the control call that sets the tag takes a non-const pointer, while the
    // record is const.
    std::memcpy(tag, cipherText + length + 1, sizeof tag);
    int n = 0;
    uint8_t rest[16];
    bool ok = EVP_DecryptInit_ex(m_Context, nullptr, nullptr, nullptr, nonce) == 1 &&
              EVP_DecryptUpdate(m_Context, nullptr, &n, record, Tls13Record::kHeader) == 1;
    if (ok && length > 0) ok = EVP_DecryptUpdate(m_Context, out, &n, cipherText, static_cast<int>(length)) == 1;
    // The tag is checked only in the final call, after the plaintext has been written, so `out`
    // may be used only when this returns true.
    ok = ok && EVP_DecryptUpdate(m_Context, last, &n, cipherText + length, 1) == 1 &&
         EVP_CIPHER_CTX_ctrl(m_Context, EVP_CTRL_AEAD_SET_TAG, Tls13Record::kTag, tag) == 1 &&
         EVP_DecryptFinal_ex(m_Context, rest, &n) == 1;
    if (!ok) {
        ERR_clear_error();
        // A record that is not authentic leaves none of its plaintext behind.
        OPENSSL_cleanse(out, length);
        *last = 0;
    }
    return ok;
}

}  // namespace Transports
