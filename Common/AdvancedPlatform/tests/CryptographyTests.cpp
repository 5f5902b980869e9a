/*
 * Checks the hash, HMAC and random number classes through GoogleTest. Inputs are built as byte
 * arrays or texts, and digests are compared as lower-case hex, either with fixed values or with a
 * second route to the same bytes. Texts are hashed as UTF-16 code units plus a zero character, so
 * a text and a byte array of the same letters give different digests. Refused input shows as a
 * null result or a 0 return; the exceptions tested come from constructing with a null or empty
 * identifier. Each test makes its own objects, so the tests can run in any order.
 */
#include "AdvancedPlatform/Cryptography.h"

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "Base/Exception.h"
#include "Base/tests/ThrowCheck.h"

using AdvancedPlatform::CCryptHashAlgorithm;
using AdvancedPlatform::CCryptHMACHashAlgorithm;
using AdvancedPlatform::CRandomNumberGenerator;
using AdvancedPlatform::CSHA256HashAlgorithm;
using AdvancedPlatform::CSHA256HmacAlgorithm;
using Base::ByteArray;
using Base::SmartPtr;
using Base::String;

namespace {

// Writes two digits per byte, high half first, and keeps leading zeros, so a 32-byte digest gives
// 64 characters. The pointer is dereferenced unchecked, so a result that may be null needs an
// ASSERT_TRUE first.
std::string Hex(const SmartPtr<ByteArray>& bytes) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (uint64_t i = 0; i < bytes->get_Length(); ++i) {
        // Unsigned keeps both indexes within 0-15: 0xe3 gives 14 and 3, written "e3".
        unsigned char b = bytes->get_Data()[i];
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

// Takes exactly text.size() bytes, with no terminating zero: "abc" makes 3 bytes, where the text
// form would hash 8.
SmartPtr<ByteArray> Bytes(const std::string& text) { return new ByteArray(text.data(), text.size()); }

SmartPtr<ByteArray> Repeated(unsigned char value, size_t count) {
    std::string s(count, static_cast<char>(value));
    return Bytes(s);
}

// The digest of zero bytes of input. An empty text does not give it, because its zero character is
// still hashed.
const char* kEmptySha256 = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

}  // namespace

TEST(Sha256Hash, TextIsHashedAsUtf16WithItsZeroCharacter) {
    SmartPtr<CSHA256HashAlgorithm> sha = new CSHA256HashAlgorithm();
    SmartPtr<ByteArray> fromText = sha->ComputeHash(String(u"abc"));
    ASSERT_TRUE(fromText);
    ASSERT_EQ(32u, fromText->get_Length());
    // Four code units, low byte first; sizeof counts the terminator too, so 8 bytes are hashed.
    const unsigned char units[] = {0x61, 0, 0x62, 0, 0x63, 0, 0, 0};
    SmartPtr<ByteArray> fromBytes = sha->ComputeHash(units, sizeof units);
    ASSERT_TRUE(fromBytes);
    // The fixed digest is needed beside the comparison below, which would still pass if both forms
    // went wrong in the same way.
    EXPECT_EQ("54f0a6ab7fb3d5cec5075b63ab8756fdb01634129601bf5103b3f3e424509cdc", Hex(fromText));
    EXPECT_EQ(Hex(fromBytes), Hex(fromText));
    // Not the digest of the three ASCII letters.
    EXPECT_NE("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad", Hex(fromText));
}

TEST(Sha256Hash, TextBytesAreLittleEndianCodeUnits) {
    SmartPtr<ByteArray> bytes = AdvancedPlatform::TextToHashBytes(String(u"\u20ACz"));
    ASSERT_EQ(6u, bytes->get_Length());
    // U+20AC is stored as AC 20, 'z' as 7A 00, and the terminator adds 00 00: three units, six
    // bytes.
    const unsigned char expected[] = {0xAC, 0x20, 0x7A, 0x00, 0x00, 0x00};
    EXPECT_EQ(0, std::memcmp(expected, bytes->get_Data(), 6));
    // A null text converts to the terminator alone, yet ComputeHash answers a null text with null,
    // so null has to be told apart before the conversion.
    EXPECT_EQ(2u, AdvancedPlatform::TextToHashBytes(String(nullptr))->get_Length());
}

TEST(Sha256Hash, KnownDigestsOfBytes) {
    struct Case {
        std::string input;
        const char* digest;
    };
    // The lengths exercise the padding. 56 bytes plus the 9 that SHA-256 needs at least make 65,
    // which spills into a second 64-byte block; 1000000 bytes are exactly 15625 blocks, so the
    // padding takes a block of its own.
    const Case cases[] = {
        {"", kEmptySha256},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    // One object serves all the cases, so state left over from one digest would spoil the next.
    SmartPtr<CSHA256HashAlgorithm> sha = new CSHA256HashAlgorithm();
    for (const Case& c : cases) {
        SmartPtr<ByteArray> d = sha->ComputeHash(Bytes(c.input));
        ASSERT_TRUE(d) << c.input.size();
        EXPECT_EQ(c.digest, Hex(d)) << c.input.size();
    }
}

TEST(Sha256Hash, EmptyInputsAndNulls) {
    SmartPtr<CSHA256HashAlgorithm> sha = new CSHA256HashAlgorithm();
    // A null pointer is valid input when the length is 0; with length 5, at the end of this test,
    // it is refused.
    SmartPtr<ByteArray> none = sha->ComputeHash(static_cast<const unsigned char*>(nullptr), 0);
    ASSERT_TRUE(none);
    EXPECT_EQ(kEmptySha256, Hex(none));
    SmartPtr<ByteArray> emptyArray = sha->ComputeHash(SmartPtr<ByteArray>(new ByteArray(uint64_t{0})));
    ASSERT_TRUE(emptyArray);
    EXPECT_EQ(kEmptySha256, Hex(emptyArray));
    // The empty text is its zero character: two zero bytes.
    SmartPtr<ByteArray> emptyText = sha->ComputeHash(String(u""));
    ASSERT_TRUE(emptyText);
    const unsigned char zeros[2] = {0, 0};
    EXPECT_EQ(Hex(sha->ComputeHash(zeros, 2)), Hex(emptyText));

    EXPECT_FALSE(sha->ComputeHash(String(nullptr)));
    EXPECT_FALSE(sha->ComputeHash(SmartPtr<ByteArray>()));
    EXPECT_FALSE(sha->ComputeHash(static_cast<const unsigned char*>(nullptr), 5));
}

TEST(Sha256Hash, UnkeyedHashHasNoKey) {
    SmartPtr<CSHA256HashAlgorithm> sha = new CSHA256HashAlgorithm();
    // Both outputs start with junk, so the checks show that the call clears them. It returns 1
    // although there is no key: having none is not a failure.
    const unsigned char* key = reinterpret_cast<const unsigned char*>("x");
    int length = 7;
    EXPECT_EQ(1, sha->GetHmacKey(key, length));
    EXPECT_EQ(nullptr, key);
    EXPECT_EQ(0, length);
}

TEST(CryptHashAlgorithm, ConstructionChecksTheIdentifier) {
    EXPECT_TRUE(basetest::Throws<Base::ArgumentNullException>(
        [] { SmartPtr<CCryptHashAlgorithm> a = new CCryptHashAlgorithm(String(nullptr), 0); },
        u"Argument algorithmID is NULL or empty"));
    EXPECT_TRUE(basetest::Throws<Base::ArgumentNullException>(
        [] { SmartPtr<CCryptHashAlgorithm> a = new CCryptHashAlgorithm(String(u""), 0); },
        u"Argument algorithmID is NULL or empty"));
}

// Names must match exactly, including case. An unknown name passes the constructor and only shows
// in Initialize and ComputeHash; the second ComputeHash checks that an earlier failure is not
// later taken for a ready algorithm.
TEST(CryptHashAlgorithm, UnknownAlgorithmGivesNullEveryTime) {
    for (const char16_t* id : {u"NOPE", u"sha256", u"SHA2-256"}) {
        SmartPtr<CCryptHashAlgorithm> a = new CCryptHashAlgorithm(id, 0);
        EXPECT_EQ(0, a->Initialize());
        EXPECT_FALSE(a->ComputeHash(String(u"abc")));
        EXPECT_FALSE(a->ComputeHash(String(u"abc")));
    }
}

TEST(CryptHashAlgorithm, OtherDigestNames) {
    struct Case {
        const char16_t* id;
        uint32_t length;
        const char* digestOfAbc;
    };
    const Case cases[] = {
        {u"SHA1", 20, "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {u"MD5", 16, "900150983cd24fb0d6963f7d28e17f72"},
        {u"SHA512", 64,
         "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3feebbd"
         "454d4423643ce80e2a9ac94fa54ca49f"},
    };
    for (const Case& c : cases) {
        SmartPtr<CCryptHashAlgorithm> a = new CCryptHashAlgorithm(c.id, 0);
        // Initialize is not called here, so ComputeHash has to set up the algorithm itself. The
        // digest length is read only afterwards.
        SmartPtr<ByteArray> d = a->ComputeHash(Bytes("abc"));
        ASSERT_TRUE(d);
        EXPECT_EQ(c.length, a->get_DigestLength());
        EXPECT_EQ(c.digestOfAbc, Hex(d));
    }
}

// A subclass that overrides the byte form changes all three forms.
class CountingHash : public CSHA256HashAlgorithm {
public:
    int calls = 0;
    using CSHA256HashAlgorithm::ComputeHash;
    // Declaring this overload hides the inherited array and text forms for calls on a
    // CountingHash; the using-declaration above brings them back.
    SmartPtr<ByteArray> ComputeHash(const unsigned char* data, uint64_t length) override {
        ++calls;
        // The qualified name matters: an unqualified call would dispatch back to this override and
        // never end.
        return CSHA256HashAlgorithm::ComputeHash(data, length);
    }
};

TEST(CryptHashAlgorithm, ArrayAndTextFormsGoThroughTheByteForm) {
    SmartPtr<CountingHash> h = new CountingHash();
    // Calls go through the base type, so only virtual dispatch can reach the counter. Two calls
    // must count 2, meaning each form enters the byte form exactly once.
    SmartPtr<CSHA256HashAlgorithm> base = h.Get();
    EXPECT_TRUE(base->ComputeHash(String(u"abc")));
    EXPECT_TRUE(base->ComputeHash(Bytes("abc")));
    EXPECT_EQ(2, h->calls);
}

TEST(Sha256Hash, OneObjectServesManyThreads) {
    SmartPtr<CSHA256HashAlgorithm> sha = new CSHA256HashAlgorithm();
    std::vector<std::thread> threads;
    // Sized before the threads start, so no element moves while they write. Each thread writes
    // only its own element, which is why no lock is needed.
    std::vector<std::string> results(8);
    for (int i = 0; i < 8; ++i) {
        // i is captured by value because the loop goes on changing it while the threads run.
        threads.emplace_back([&, i] {
            for (int k = 0; k < 50; ++k) {
                SmartPtr<ByteArray> d = sha->ComputeHash(Bytes("abc"));
                // A slot that never receives a digest stays empty and fails the comparison after
                // the join.
                if (d) results[i] = Hex(d);
            }
        });
    }
    for (auto& t : threads) t.join();
    for (const std::string& r : results)
        EXPECT_EQ("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad", r);
}

TEST(Sha256Hmac, Rfc4231VectorsOverRawKeys) {
    struct Case {
        SmartPtr<ByteArray> key;
        SmartPtr<ByteArray> data;
        const char* mac;
    };
    std::string key4;
    // The bytes 0x01 to 0x19, 25 in all.
    for (int i = 1; i <= 25; ++i) key4 += static_cast<char>(i);
    // The 131-byte keys exceed SHA-256's 64-byte block, so HMAC hashes them down to 32 bytes
    // first; the shorter keys are used as they are, padded with zeros.
    const Case cases[] = {
        {Repeated(0x0b, 20), Bytes("Hi There"), "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
        {Bytes("Jefe"), Bytes("what do ya want for nothing?"),
         "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
        {Repeated(0xaa, 20), Repeated(0xdd, 50), "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe"},
        {Bytes(key4), Repeated(0xcd, 50), "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b"},
        {Repeated(0xaa, 131), Bytes("Test Using Larger Than Block-Size Key - Hash Key First"),
         "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
        {Repeated(0xaa, 131),
         Bytes("This is a test using a larger than block-size key and a larger than block-size data. The key "
               "needs to be hashed before being used by the HMAC algorithm."),
         "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SmartPtr<CSHA256HmacAlgorithm> mac = new CSHA256HmacAlgorithm(c.key);
        SmartPtr<ByteArray> tag = mac->ComputeHash(c.data);
        ASSERT_TRUE(tag) << n;
        EXPECT_EQ(c.mac, Hex(tag)) << "case " << n;
        ++n;
    }
}

TEST(Sha256Hmac, KeyTextsAreUtf16WithTheirZeroCharacter) {
    struct Case {
        String key;
        const char* macOfAbc;  // over 61 00 62 00 63 00 00 00
    };
    const Case cases[] = {
        // The empty key text and the null key are both the two zero bytes.
        {String(u""), "52af5b3e1698fa19e89fc6c431bc714ebc9c54533412735c07cdc9a5a7059460"},
        {String(nullptr), "52af5b3e1698fa19e89fc6c431bc714ebc9c54533412735c07cdc9a5a7059460"},
    };
    for (const Case& c : cases) {
        SmartPtr<CSHA256HmacAlgorithm> mac = new CSHA256HmacAlgorithm(c.key);
        const unsigned char* key = nullptr;
        int length = -1;
        ASSERT_EQ(1, mac->GetHmacKey(key, length));
        // Must stop the test on failure, since key[0] and key[1] are read next.
        ASSERT_EQ(2, length);
        EXPECT_EQ(0, key[0]);
        EXPECT_EQ(0, key[1]);
        SmartPtr<ByteArray> tag = mac->ComputeHash(String(u"abc"));
        ASSERT_TRUE(tag);
        EXPECT_EQ(c.macOfAbc, Hex(tag));
    }
    // A key text with letters equals the raw form of its UTF-16LE bytes and zero.
    SmartPtr<CSHA256HmacAlgorithm> text = new CSHA256HmacAlgorithm(String(u"key"));
    const unsigned char raw[] = {'k', 0, 'e', 0, 'y', 0, 0, 0};
    SmartPtr<CSHA256HmacAlgorithm> bytes = new CSHA256HmacAlgorithm(SmartPtr<ByteArray>(new ByteArray(raw, 8)));
    SmartPtr<ByteArray> a = text->ComputeHash(String(u"msg"));
    ASSERT_TRUE(a);
    EXPECT_EQ("a84eb37d170ff0d25f6eaa7cb37041a1f3b16374ebea593c4a9cb2e387ba5f7b", Hex(a));
    EXPECT_EQ(Hex(a), Hex(bytes->ComputeHash(String(u"msg"))));
}

TEST(Sha256Hmac, EmptyRawKeyAndEmptyData) {
    // An empty raw key stays empty, unlike an empty key text, which becomes two bytes.
    SmartPtr<CSHA256HmacAlgorithm> mac = new CSHA256HmacAlgorithm(SmartPtr<ByteArray>(new ByteArray(uint64_t{0})));
    SmartPtr<ByteArray> tag = mac->ComputeHash(static_cast<const unsigned char*>(nullptr), 0);
    ASSERT_TRUE(tag);
    // HMAC-SHA-256 with an empty key over empty data.
    EXPECT_EQ("b613679a0814d9ec772f95d778c35fc5ff1697c493715653c6c712144292c5ad", Hex(tag));
}

TEST(Sha256Hmac, UnknownAlgorithmGivesNull) {
    SmartPtr<CCryptHMACHashAlgorithm> mac = new CCryptHMACHashAlgorithm(u"NOPE", String(u"k"));
    EXPECT_FALSE(mac->ComputeHash(String(u"abc")));
}

TEST(RandomNumberGenerator, ReplacesEveryByte) {
    SmartPtr<CRandomNumberGenerator> rng = new CRandomNumberGenerator();
    // Each byte position must change from a known fill at least once over a
    // few draws (a position left alone would keep the fill forever).
    SmartPtr<ByteArray> buffer = new ByteArray(uint64_t{64});
    std::vector<bool> changed(64, false);
    for (int round = 0; round < 16; ++round) {
        // Refilled for each draw, so every round tests each position afresh. A random byte equals
        // 0x5A once in 256 draws; all 16 rounds agreeing by chance is 1 in 2^128.
        std::memset(buffer->get_Data(), 0x5A, 64);
        ASSERT_EQ(1, rng->GetRandomBytes(buffer));
        for (int i = 0; i < 64; ++i)
            if (buffer->get_Data()[i] != 0x5A) changed[i] = true;
    }
    for (int i = 0; i < 64; ++i) EXPECT_TRUE(changed[i]) << "byte " << i;

    SmartPtr<ByteArray> a = new ByteArray(uint64_t{32});
    SmartPtr<ByteArray> b = new ByteArray(uint64_t{32});
    ASSERT_EQ(1, rng->GetRandomBytes(a));
    ASSERT_EQ(1, rng->GetRandomBytes(b));
    EXPECT_NE(Hex(a), Hex(b));
}

TEST(RandomNumberGenerator, EdgeCases) {
    SmartPtr<CRandomNumberGenerator> rng = new CRandomNumberGenerator();
    // A null buffer is refused with 0, while an empty one succeeds with nothing to fill.
    EXPECT_EQ(0, rng->GetRandomBytes(SmartPtr<ByteArray>()));
    EXPECT_EQ(1, rng->GetRandomBytes(SmartPtr<ByteArray>(new ByteArray(uint64_t{0}))));
    SmartPtr<ByteArray> large = new ByteArray(uint64_t{1} << 20);
    std::memset(large->get_Data(), 0, large->get_Length());
    ASSERT_EQ(1, rng->GetRandomBytes(large));
    // The last kilobyte was filled too, not left as zeros.
    int nonZero = 0;
    for (uint64_t i = large->get_Length() - 1024; i < large->get_Length(); ++i) nonZero += large->get_Data()[i] != 0;
    // About 1 random byte in 256 is zero, so some 1020 of the 1024 should be non-zero; 900 leaves
    // ample room for chance.
    EXPECT_GT(nonZero, 900);
}
