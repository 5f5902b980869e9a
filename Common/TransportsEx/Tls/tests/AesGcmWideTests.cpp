// CAesGcmWide against OpenSSL's EVP AES-GCM: the same cipher text and tag
// for every record length around the 16- and 256-byte steps the wide code
// takes (and the longest record), both key sizes, in place and apart;
// opening gives back the plaintext and the type byte, and any changed byte
// of the cipher text, the tag, the header or the nonce fails it and leaves
// no plaintext behind.
#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <random>
#include <vector>

#include "TransportsEx/Tls/AesGcmWide.h"

using Transports::CAesGcmWide;

namespace {

// EVP AES-GCM of `plain` and the byte `last` with the 5 bytes of `aad`:
// cipher text then tag.
std::vector<uint8_t> EvpSeal(const std::vector<uint8_t>& key, const uint8_t* nonce, const uint8_t* aad,
                             const std::vector<uint8_t>& plain, uint8_t last) {
    std::vector<uint8_t> out(plain.size() + 1 + CAesGcmWide::kTag);
    EVP_CIPHER_CTX* c = EVP_CIPHER_CTX_new();
    int n = 0;
    bool ok = c && EVP_EncryptInit_ex(c, key.size() == 16 ? EVP_aes_128_gcm() : EVP_aes_256_gcm(), nullptr,
                                      key.data(), nonce) == 1 &&
              EVP_EncryptUpdate(c, nullptr, &n, aad, CAesGcmWide::kAad) == 1;
    if (ok && !plain.empty())
        ok = EVP_EncryptUpdate(c, out.data(), &n, plain.data(), static_cast<int>(plain.size())) == 1;
    ok = ok && EVP_EncryptUpdate(c, out.data() + plain.size(), &n, &last, 1) == 1 &&
         EVP_EncryptFinal_ex(c, out.data() + plain.size() + 1, &n) == 1 &&
         EVP_CIPHER_CTX_ctrl(c, EVP_CTRL_AEAD_GET_TAG, CAesGcmWide::kTag, out.data() + plain.size() + 1) == 1;
    EVP_CIPHER_CTX_free(c);
    if (!ok) out.clear();
    return out;
}

class AesGcmWideTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!CAesGcmWide::Available()) GTEST_SKIP() << "no VAES and VPCLMULQDQ on this processor";
    }
    std::vector<uint8_t> Random(size_t n) {
        std::vector<uint8_t> v(n);
        for (uint8_t& b : v) b = static_cast<uint8_t>(m_Random());
        return v;
    }
    std::mt19937 m_Random{20261217};
};

#if defined(__GNUC__) && !defined(__clang__)
// The wide path's own reading of the processor's features gives what GCC's
// run-time feature test gives for the same features (clang's does not know
// all of them, hence the reading of its own).
TEST(AesGcmWideAvailable, AgreesWithTheCompilersFeatureTest) {
    __builtin_cpu_init();
    const bool expected = __builtin_cpu_supports("aes") && __builtin_cpu_supports("pclmul") &&
                          __builtin_cpu_supports("avx2") && __builtin_cpu_supports("vaes") &&
                          __builtin_cpu_supports("vpclmulqdq");
    EXPECT_EQ(CAesGcmWide::Available(), expected);
}
#endif

TEST_F(AesGcmWideTest, SealsAsOpenSslDoesAndOpensWhatItSealed) {
    std::vector<size_t> lengths;
    // Every length through four of the wide code's 256-byte steps, each tail
    // length after each of them, then the steps up to the longest record.
    for (size_t n = 0; n <= 1040; ++n) lengths.push_back(n);
    for (size_t n : {4095, 4096, 8191, 8192, 8193, 16367,
                     16368, 16383, 16384})
        lengths.push_back(n);
    for (size_t keyLength : {16, 32}) {
        for (size_t length : lengths) {
            SCOPED_TRACE(testing::Message() << "key " << keyLength << " bytes, " << length << " bytes of data");
            const std::vector<uint8_t> key = Random(keyLength);
            const std::vector<uint8_t> nonce = Random(CAesGcmWide::kNonce);
            const std::vector<uint8_t> aad = Random(CAesGcmWide::kAad);
            const std::vector<uint8_t> plain = Random(length);
            const uint8_t last = static_cast<uint8_t>(m_Random());
            const std::vector<uint8_t> expected = EvpSeal(key, nonce.data(), aad.data(), plain, last);
            ASSERT_EQ(expected.size(), length + 1 + CAesGcmWide::kTag);

            CAesGcmWide wide;
            ASSERT_TRUE(wide.Set(key.data(), key.size()));
            std::vector<uint8_t> sealed(expected.size(), 0xEE);
            wide.Seal(nonce.data(), aad.data(), plain.data(), length, last, sealed.data());
            EXPECT_EQ(sealed, expected);
            // In place: the plaintext's own buffer becomes the record.
            std::vector<uint8_t> inPlace(plain);
            inPlace.resize(expected.size());
            wide.Seal(nonce.data(), aad.data(), inPlace.data(), length, last, inPlace.data());
            EXPECT_EQ(inPlace, expected);

            std::vector<uint8_t> opened(length + 1, 0xEE);
            uint8_t type = 0;
            ASSERT_TRUE(wide.Open(nonce.data(), aad.data(), expected.data(), length, opened.data(), &type));
            EXPECT_EQ(std::vector<uint8_t>(opened.begin(), opened.begin() + static_cast<ptrdiff_t>(length)), plain);
            EXPECT_EQ(opened[length], 0xEE) << "nothing is written behind the data";
            EXPECT_EQ(type, last);
            std::vector<uint8_t> openInPlace(expected);
            type = 0;
            ASSERT_TRUE(wide.Open(nonce.data(), aad.data(), openInPlace.data(), length, openInPlace.data(), &type));
            EXPECT_EQ(std::vector<uint8_t>(openInPlace.begin(), openInPlace.begin() + static_cast<ptrdiff_t>(length)),
                      plain);
            EXPECT_EQ(type, last);
        }
    }
}

TEST_F(AesGcmWideTest, AnyChangedByteFailsTheOpening) {
    for (size_t keyLength : {16, 32}) {
        const std::vector<uint8_t> key = Random(keyLength);
        const std::vector<uint8_t> nonce = Random(CAesGcmWide::kNonce);
        const std::vector<uint8_t> aad = Random(CAesGcmWide::kAad);
        const std::vector<uint8_t> plain = Random(1000);
        CAesGcmWide wide;
        ASSERT_TRUE(wide.Set(key.data(), key.size()));
        std::vector<uint8_t> record(plain.size() + 1 + CAesGcmWide::kTag);
        wide.Seal(nonce.data(), aad.data(), plain.data(), plain.size(), 23, record.data());
        std::vector<uint8_t> out(plain.size());
        uint8_t type = 0;
        ASSERT_TRUE(wide.Open(nonce.data(), aad.data(), record.data(), plain.size(), out.data(), &type));
        // The first and a middle byte of the data, the type byte, the first
        // and last of the tag.
        // A failed opening leaves none of the record's plaintext behind: what
        // it wrote is wiped, apart or in place.
        const std::vector<uint8_t> wiped(plain.size(), 0);
        for (size_t at : {size_t{0}, size_t{500}, plain.size(), plain.size() + 1, record.size() - 1}) {
            std::vector<uint8_t> changed(record);
            changed[at] ^= 0x01;
            out.assign(plain.size(), 0xEE);
            type = 0xEE;
            EXPECT_FALSE(wide.Open(nonce.data(), aad.data(), changed.data(), plain.size(), out.data(), &type)) << at;
            EXPECT_TRUE(out == wiped) << "plaintext left after a change at " << at;
            EXPECT_EQ(type, 0) << at;
            EXPECT_FALSE(wide.Open(nonce.data(), aad.data(), changed.data(), plain.size(), changed.data(), &type))
                << at;
            EXPECT_TRUE(std::equal(wiped.begin(), wiped.end(), changed.begin()))
                << "plaintext left in place after a change at " << at;
        }
        std::vector<uint8_t> otherAad(aad), otherNonce(nonce);
        otherAad[4] ^= 0x80;
        otherNonce[11] ^= 0x01;
        out.assign(plain.size(), 0xEE);
        EXPECT_FALSE(wide.Open(nonce.data(), otherAad.data(), record.data(), plain.size(), out.data(), &type));
        EXPECT_TRUE(out == wiped);
        out.assign(plain.size(), 0xEE);
        EXPECT_FALSE(wide.Open(otherNonce.data(), aad.data(), record.data(), plain.size(), out.data(), &type));
        EXPECT_TRUE(out == wiped);
    }
}

TEST_F(AesGcmWideTest, OnlyAesKeyLengthsAreTakenAndClearForgetsTheKey) {
    const std::vector<uint8_t> key = Random(32);
    CAesGcmWide wide;
    EXPECT_FALSE(wide.Set(key.data(), 24));
    EXPECT_FALSE(wide.IsSet());
    EXPECT_FALSE(wide.Set(nullptr, 16));
    ASSERT_TRUE(wide.Set(key.data(), 16));
    EXPECT_TRUE(wide.IsSet());
    wide.Clear();
    EXPECT_FALSE(wide.IsSet());
}

}  // namespace
