#pragma once
// Digests, keyed digests and random bytes over OpenSSL's libcrypto and the
// kernel's getrandom.
//
//   SmartPtr<CSHA256HashAlgorithm> sha = new CSHA256HashAlgorithm();
//   SmartPtr<ByteArray> digest = sha->ComputeHash(String(u"abc"));   // 32 bytes
//   SmartPtr<CSHA256HmacAlgorithm> mac = new CSHA256HmacAlgorithm(secret);
//   SmartPtr<ByteArray> tag = mac->ComputeHash(challenge);           // 32 bytes
//
// Texts (hashed texts and HMAC key texts) are taken as their UTF-16
// little-endian code units followed by the 16-bit zero character: "abc" is
// hashed as 61 00 62 00 63 00 00 00. Every failure gives a null digest or
// FALSE; nothing throws after construction. Inputs of any size are hashed
// whole (lengths are 64-bit; nothing is cut to 32 bits).
#include <cstdint>

#include "Base/ByteArray.h"
#include "Base/Lock.h"
#include "Base/Object.h"
#include "Base/SmartPtr.h"
#include "Base/String.h"

typedef struct evp_md_st EVP_MD;
typedef struct evp_mac_st EVP_MAC;

namespace AdvancedPlatform {

// The provider flag that turns an algorithm object into its keyed (HMAC) form.
constexpr uint32_t BCRYPT_ALG_HANDLE_HMAC_FLAG = 0x00000008;

// The UTF-16LE bytes of text including the terminating 16-bit zero
// ((length + 1) * 2 bytes); a null text counts as the empty text.
Base::SmartPtr<Base::ByteArray> TextToHashBytes(const Base::String& text);

class CCryptHashAlgorithm : public virtual Base::Object {
public:
    // algorithmID: a digest name ("SHA1", "SHA256", "SHA384", "SHA512",
    // "MD5"); null or empty: ArgumentNullException "Argument algorithmID is
    // NULL or empty". flags: 0, or BCRYPT_ALG_HANDLE_HMAC_FLAG for the keyed
    // form. Nothing is opened yet; an unknown name makes every ComputeHash
    // give null.
    CCryptHashAlgorithm(Base::String algorithmID, uint32_t flags);
    ~CCryptHashAlgorithm() override;
    CCryptHashAlgorithm(const CCryptHashAlgorithm&) = delete;
    CCryptHashAlgorithm& operator=(const CCryptHashAlgorithm&) = delete;

    // Opens the algorithm and reads its sizes, under the lock; TRUE when all
    // succeeded. After FALSE the next ComputeHash tries again.
    virtual int Initialize();
    // The digest of `length` bytes at data (data may be null only for 0
    // bytes); null on any failure.
    virtual Base::SmartPtr<Base::ByteArray> ComputeHash(const unsigned char* data, uint64_t length);
    // The digest of the array's bytes; a null array gives null.
    virtual Base::SmartPtr<Base::ByteArray> ComputeHash(Base::SmartPtr<Base::ByteArray> data);
    // The digest of the text's UTF-16LE code units with the terminating zero;
    // a null text gives null.
    virtual Base::SmartPtr<Base::ByteArray> ComputeHash(Base::String text);
    // The key of the keyed form. The plain class: NULL, 0 and TRUE.
    virtual int GetHmacKey(const unsigned char*& key, int& keyLength);

    Base::String get_AlgorithmID() const { return m_AlgorithmID; }
    uint32_t get_DigestLength() const { return m_DigestLength; }

protected:
    Base::Lock m_Lock;
    int m_Initialized;
    Base::String m_AlgorithmID;
    uint32_t m_ProviderFlags;
    EVP_MD* m_Provider;  // the digest; null until opened
    EVP_MAC* m_Mac;      // the HMAC method, for the keyed form only
    uint32_t m_ObjectLength;  // the digest's block size (the state it works on)
    uint32_t m_DigestLength;
};

class CSHA256HashAlgorithm : public CCryptHashAlgorithm {
public:
    CSHA256HashAlgorithm();
};

class CCryptHMACHashAlgorithm : public virtual CCryptHashAlgorithm {
public:
    // key: the key text, taken as its UTF-16LE bytes with the terminating
    // zero; a null key counts as the empty text (two zero bytes).
    CCryptHMACHashAlgorithm(Base::String algorithmID, Base::String key);
    // key: the raw key bytes (a null array counts as an empty key).
    CCryptHMACHashAlgorithm(Base::String algorithmID, Base::SmartPtr<Base::ByteArray> key);

    int GetHmacKey(const unsigned char*& key, int& keyLength) override;

protected:
    Base::SmartPtr<Base::ByteArray> m_Key;
};

class CSHA256HmacAlgorithm : public CCryptHMACHashAlgorithm {
public:
    explicit CSHA256HmacAlgorithm(Base::String key);
    explicit CSHA256HmacAlgorithm(Base::SmartPtr<Base::ByteArray> key);
};

class CRandomNumberGenerator : public virtual Base::Object {
public:
    CRandomNumberGenerator();
    ~CRandomNumberGenerator() override;

    // Fills all Length bytes of buffer with random bytes from the kernel's
    // generator; TRUE on success. A null buffer, an array without storage or
    // one of 0xFFFFFFFF bytes or more gives FALSE. One object serves one
    // thread at a time.
    int GetRandomBytes(Base::SmartPtr<Base::ByteArray> buffer);

private:
    int m_Opened;
};

}  // namespace AdvancedPlatform
