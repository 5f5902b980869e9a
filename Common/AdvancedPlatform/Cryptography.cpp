/*
 * Computes digests, HMACs and random bytes through libcrypto and getrandom, and hands digests back
 * as byte arrays. A text is first turned into bytes, passes through the array overload of
 * ComputeHash and ends in the pointer overload, which does the work: it opens the algorithm on
 * first use and asks the virtual GetHmacKey for a key. Plain and keyed objects share that path and
 * differ in the HMAC flag and in what GetHmacKey answers. The fetched libcrypto methods and their
 * sizes stay in the object, under its lock, until the destructor frees them.
 */
#include "AdvancedPlatform/Cryptography.h"

#include <sys/random.h>

#include <cerrno>
#include <cstring>
#include <string>

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include "Base/Exception.h"

using Base::ByteArray;
using Base::SmartPtr;
using Base::String;

namespace AdvancedPlatform {

namespace {

// The digest names this layer accepts, and the name libcrypto knows each by.
struct DigestName {
    const char16_t* id;
    const char* name;
};
constexpr DigestName kDigests[] = {
    {u"SHA1", "SHA1"},     {u"SHA256", "SHA256"}, {u"SHA384", "SHA384"},
    {u"SHA512", "SHA512"}, {u"MD5", "MD5"},
};

// Null for a name outside the table. Initialize turns that into FALSE, so an unlisted name never
// reaches EVP_MD_fetch, even one that libcrypto would know.
const char* LookUpDigest(const String& id) {
    for (const DigestName& d : kDigests) {
        if (id == d.id) return d.name;
    }
    return nullptr;
}

// Input is handed to the digest in slices no larger than this, so that no
// length is ever cut by a narrower count.
constexpr uint64_t kSlice = uint64_t{1} << 30;

}  // namespace

SmartPtr<ByteArray> TextToHashBytes(const String& text) {
    std::u16string_view units = text.View();
    // Two bytes for each UTF-16 unit and two for the terminator: "abc" has 3 units, so (3 + 1) * 2
    // = 8 bytes.
    SmartPtr<ByteArray> bytes = new ByteArray((static_cast<uint64_t>(units.size()) + 1) * 2);
    unsigned char* out = bytes->get_Data();
    size_t at = 0;
    for (char16_t c : units) {
        // The shifts fix the byte order whatever the machine's own is: U+20AC is stored as AC 20.
        out[at++] = static_cast<unsigned char>(c & 0xFF);
        out[at++] = static_cast<unsigned char>((c >> 8) & 0xFF);
    }
    out[at++] = 0;
    out[at++] = 0;
    return bytes;
}

// ---- CCryptHashAlgorithm ----------------------------------------------------------

CCryptHashAlgorithm::CCryptHashAlgorithm(String algorithmID, uint32_t flags)
    : m_Initialized(0),
      m_AlgorithmID(algorithmID),
      m_ProviderFlags(flags),
      m_Provider(nullptr),
      m_Mac(nullptr),
      m_ObjectLength(0),
      m_DigestLength(0) {
    // The destructor does not run when a constructor throws. Nothing is lost by that here, because
    // both libcrypto pointers are still null.
    if (algorithmID.IsNull() || algorithmID.get_Length() == 0) {
        HV_THROW(new Base::ArgumentNullException(u"Argument algorithmID is NULL or empty"));
    }
}

CCryptHashAlgorithm::~CCryptHashAlgorithm() {
    if (m_Mac) EVP_MAC_free(m_Mac);
    if (m_Provider) EVP_MD_free(m_Provider);
}

// ComputeHash calls this while it holds m_Lock, so the lock has to let its owner enter again.
// m_Initialized is set last: a failure part way keeps what was already fetched, and the null tests
// make the next try reuse it instead of fetching a second copy and leaking the first.
int CCryptHashAlgorithm::Initialize() {
    Base::ScopeLock lock(&m_Lock);
    if (m_Initialized) return 1;
    const char* name = LookUpDigest(m_AlgorithmID);
    if (!name) return 0;
    if (!m_Provider) m_Provider = EVP_MD_fetch(nullptr, name, nullptr);
    if (!m_Provider) return 0;
    if ((m_ProviderFlags & BCRYPT_ALG_HANDLE_HMAC_FLAG) && !m_Mac) {
        m_Mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
        if (!m_Mac) return 0;
    }
    int block = EVP_MD_get_block_size(m_Provider);
    int size = EVP_MD_get_size(m_Provider);
    if (block <= 0 || size <= 0) return 0;
    m_ObjectLength = static_cast<uint32_t>(block);
    m_DigestLength = static_cast<uint32_t>(size);
    m_Initialized = 1;
    return 1;
}

SmartPtr<ByteArray> CCryptHashAlgorithm::ComputeHash(const unsigned char* data, uint64_t length) {
    Base::ScopeLock lock(&m_Lock);
    if (!m_Initialized && !Initialize()) return nullptr;
    if (m_ObjectLength == 0 || m_DigestLength == 0) return nullptr;
    if (!data && length != 0) return nullptr;
    static const unsigned char kNothing[1] = {0};
    if (!data) data = kNothing;

    SmartPtr<ByteArray> digest = new ByteArray(m_DigestLength);
    if (!digest->get_Data()) return nullptr;
    const unsigned char* key = nullptr;
    int keyLength = 0;
    // The key pointer is borrowed from the object that answers, not copied, so that object must
    // hold its bytes until the HMAC is done.
    if (!GetHmacKey(key, keyLength)) return nullptr;
    if (keyLength < 0 || (!key && keyLength != 0)) return nullptr;

    if (m_ProviderFlags & BCRYPT_ALG_HANDLE_HMAC_FLAG) {
        EVP_MAC_CTX* ctx = EVP_MAC_CTX_new(m_Mac);
        if (!ctx) return nullptr;
        bool ok = true;
        // HMAC is told its digest by name. Taking the name from the fetched method keeps it in
        // step with m_DigestLength, which came from the same method.
        const char* mdName = EVP_MD_get0_name(m_Provider);
        OSSL_PARAM params[] = {
            OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, const_cast<char*>(mdName), 0),
            OSSL_PARAM_construct_end(),
        };
        // An empty key is still a key: hand over a valid pointer with length 0.
        ok = EVP_MAC_init(ctx, key ? key : kNothing, static_cast<size_t>(keyLength), params) == 1;
        for (uint64_t done = 0; ok && done < length;) {
            // 2.5 GiB of input goes in as slices of 1, 1 and 0.5 GiB. A length of 0 skips the
            // loop, and the result is then the HMAC of empty input.
            uint64_t n = length - done < kSlice ? length - done : kSlice;
            ok = EVP_MAC_update(ctx, data + done, static_cast<size_t>(n)) == 1;
            done += n;
        }
        size_t outLength = 0;
        if (ok) ok = EVP_MAC_final(ctx, digest->get_Data(), &outLength, m_DigestLength) == 1;
        EVP_MAC_CTX_free(ctx);
        // The context is already freed at this point, so this return leaks nothing. A length other
        // than the one the array was made for counts as a failure.
        if (!ok || outLength != m_DigestLength) return nullptr;
        return digest;
    }

    if (key && keyLength != 0) return nullptr;  // a plain digest takes no key
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    if (!ctx) return nullptr;
    bool ok = EVP_DigestInit_ex(ctx, m_Provider, nullptr) == 1;
    for (uint64_t done = 0; ok && done < length;) {
        uint64_t n = length - done < kSlice ? length - done : kSlice;
        ok = EVP_DigestUpdate(ctx, data + done, static_cast<size_t>(n)) == 1;
        done += n;
    }
    unsigned int outLength = 0;
    if (ok) ok = EVP_DigestFinal_ex(ctx, digest->get_Data(), &outLength) == 1;
    EVP_MD_CTX_free(ctx);
    if (!ok || outLength != m_DigestLength) return nullptr;
    return digest;
}

SmartPtr<ByteArray> CCryptHashAlgorithm::ComputeHash(SmartPtr<ByteArray> data) {
    if (!data) return nullptr;
    // An array that reports bytes but has no storage is refused here; an empty one may pass on a
    // null pointer, which the pointer overload accepts for length 0.
    if (data->get_Length() != 0 && !data->get_Data()) return nullptr;
    return ComputeHash(static_cast<const unsigned char*>(data->get_Data()), data->get_Length());
}

SmartPtr<ByteArray> CCryptHashAlgorithm::ComputeHash(String text) {
    if (text.IsNull()) return nullptr;
    SmartPtr<ByteArray> bytes = TextToHashBytes(text);
    return ComputeHash(bytes);
}

int CCryptHashAlgorithm::GetHmacKey(const unsigned char*& key, int& keyLength) {
    key = nullptr;
    keyLength = 0;
    return 1;
}

CSHA256HashAlgorithm::CSHA256HashAlgorithm() : CCryptHashAlgorithm(u"SHA256", 0) {}

// ---- CCryptHMACHashAlgorithm ------------------------------------------------------

CCryptHMACHashAlgorithm::CCryptHMACHashAlgorithm(String algorithmID, String key)
    : CCryptHashAlgorithm(algorithmID, BCRYPT_ALG_HANDLE_HMAC_FLAG), m_Key(TextToHashBytes(key)) {}

// GetHmacKey reads a null m_Key as a failure, so a null array is replaced by an empty one and
// still gives an HMAC.
CCryptHMACHashAlgorithm::CCryptHMACHashAlgorithm(String algorithmID, SmartPtr<ByteArray> key)
    : CCryptHashAlgorithm(algorithmID, BCRYPT_ALG_HANDLE_HMAC_FLAG),
      m_Key(key ? key : SmartPtr<ByteArray>(new ByteArray(uint64_t{0}))) {}

int CCryptHMACHashAlgorithm::GetHmacKey(const unsigned char*& key, int& keyLength) {
    key = nullptr;
    keyLength = 0;
    if (!m_Key) return 0;
    uint64_t length = m_Key->get_Length();
    // keyLength is an int, so a key above 2147483647 bytes cannot be expressed. Returning 0 makes
    // ComputeHash give null instead of using a shortened key.
    if (length > 0x7FFFFFFFu) return 0;
    if (length != 0 && !m_Key->get_Data()) return 0;
    key = m_Key->get_Data();
    keyLength = static_cast<int>(length);
    return 1;
}

// CCryptHashAlgorithm is a virtual base, so the most derived class constructs it. The arguments
// given here are the ones that count, and those CCryptHMACHashAlgorithm passes to it are ignored;
// dropping the HMAC flag from this line would make the object a plain digest.
CSHA256HmacAlgorithm::CSHA256HmacAlgorithm(String key)
    : CCryptHashAlgorithm(u"SHA256", BCRYPT_ALG_HANDLE_HMAC_FLAG), CCryptHMACHashAlgorithm(u"SHA256", key) {}

CSHA256HmacAlgorithm::CSHA256HmacAlgorithm(SmartPtr<ByteArray> key)
    : CCryptHashAlgorithm(u"SHA256", BCRYPT_ALG_HANDLE_HMAC_FLAG), CCryptHMACHashAlgorithm(u"SHA256", key) {}

// ---- CRandomNumberGenerator -------------------------------------------------------

CRandomNumberGenerator::CRandomNumberGenerator() : m_Opened(0) {}

CRandomNumberGenerator::~CRandomNumberGenerator() = default;

int CRandomNumberGenerator::GetRandomBytes(SmartPtr<ByteArray> buffer) {
    if (!buffer) return 0;
    uint64_t length = buffer->get_Length();
    if (length >= 0xFFFFFFFFu) return 0;
    unsigned char* out = buffer->get_Data();
    if (length != 0 && !out) return 0;
    m_Opened = 1;
    uint64_t done = 0;
    while (done < length) {
        // getrandom may give fewer bytes than asked for, and a signal may interrupt it, so the
        // loop goes on from done until the buffer is full. After another error the buffer may be
        // partly filled, and only the return value tells.
        ssize_t n = getrandom(out + done, static_cast<size_t>(length - done), 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            return 0;
        }
        if (n == 0) return 0;
        done += static_cast<uint64_t>(n);
    }
    return 1;
}

}  // namespace AdvancedPlatform
