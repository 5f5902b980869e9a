/*
 * Seals and opens records with AES-GCM under 128-bit or 256-bit keys, handling sixteen blocks at a
 * time with 256-bit AES and carry-less multiply instructions. Set expands the key and stores
 * sixteen powers of the hash key; Seal and Open only read these tables, while the running hash and
 * counter live in a CGcmRun local to the call. Run serves both directions: 256-byte chunks first,
 * then the remaining whole blocks, then a last block that ends with the type byte. The tag is the
 * final hash XORed with the key stream of counter 1. A successful Set has to come before Seal or
 * Open.
 */
#include "TransportsEx/Tls/AesGcmWide.h"

#include <cpuid.h>
#include <cstring>
#include <immintrin.h>
#include <openssl/crypto.h>

// The hash: GHASH is computed as POLYVAL over byte-reversed blocks, with the
// hash key multiplied by x once (GHASH(H, X...) = rev(POLYVAL(x * rev(H),
// rev(X)...)), RFC 8452 appendix A), so that one multiplication is four
// carry-less products and a reduction by two more, without bit shifts.

#define HV_WIDE_TARGET __attribute__((target("aes,pclmul,sse4.1,avx2,vaes,vpclmulqdq")))

namespace Transports {

namespace {

HV_WIDE_TARGET inline __m128i Reverse(__m128i v) {
    return _mm_shuffle_epi8(v, _mm_setr_epi8(15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0));
}

// The byte shuffle works within each 128-bit half, so both blocks are reversed in place and keep
// their order in the pair.
HV_WIDE_TARGET inline __m256i Reverse2(__m256i v) {
    const __m256i mask = _mm256_setr_epi8(15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 15, 14, 13, 12, 11,
                                          10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0);
    return _mm256_shuffle_epi8(v, mask);
}

// lo ^ hi * x^128, reduced, times x^-128: the POLYVAL product of the
// unreduced 256-bit value (lo, hi).
HV_WIDE_TARGET inline __m128i Reduce(__m128i lo, __m128i hi) {
    // The upper 64 bits hold the polynomial's terms x^127, x^126 and x^121, the lowest bit its
    // constant term.
    const __m128i poly = _mm_setr_epi32(1, 0, 0, static_cast<int>(0xc2000000u));
    // Each of the two rounds multiplies the low half of lo by the polynomial's upper word and
    // swaps the halves (78), which folds away 64 bits. After both rounds, what is left of lo lines
    // up with hi.
    __m128i t = _mm_clmulepi64_si128(lo, poly, 0x10);
    lo = _mm_xor_si128(t, _mm_shuffle_epi32(lo, 78));
    t = _mm_clmulepi64_si128(lo, poly, 0x10);
    lo = _mm_xor_si128(t, _mm_shuffle_epi32(lo, 78));
    return _mm_xor_si128(lo, hi);
}

// The unreduced product of a and b onto (lo, mid, hi).
HV_WIDE_TARGET inline void MulAdd(__m128i a, __m128i b, __m128i& lo, __m128i& mid, __m128i& hi) {
    lo = _mm_xor_si128(lo, _mm_clmulepi64_si128(a, b, 0x00));
    hi = _mm_xor_si128(hi, _mm_clmulepi64_si128(a, b, 0x11));
    mid = _mm_xor_si128(mid, _mm_clmulepi64_si128(a, b, 0x01));
    mid = _mm_xor_si128(mid, _mm_clmulepi64_si128(a, b, 0x10));
}

HV_WIDE_TARGET inline __m128i Finish(__m128i lo, __m128i mid, __m128i hi) {
    // mid straddles the two halves: its low 64 bits belong to the top of lo, its high 64 bits to
    // the bottom of hi.
    lo = _mm_xor_si128(lo, _mm_slli_si128(mid, 8));
    hi = _mm_xor_si128(hi, _mm_srli_si128(mid, 8));
    return Reduce(lo, hi);
}

HV_WIDE_TARGET inline __m128i Mul(__m128i a, __m128i b) {
    __m128i lo = _mm_setzero_si128(), mid = lo, hi = lo;
    MulAdd(a, b, lo, mid, hi);
    return Finish(lo, mid, hi);
}

HV_WIDE_TARGET inline __m128i Assist128(__m128i key, __m128i generated) {
    // Word 3 of the assist result is the rotated, substituted last word of the previous key with
    // the round constant already XORed in; it is copied to all four words.
    generated = _mm_shuffle_epi32(generated, 0xff);
    // Three shift-and-XOR steps turn words (a, b, c, d) into (a, a^b, a^b^c, a^b^c^d), the chained
    // XOR of the AES key schedule.
    key = _mm_xor_si128(key, _mm_slli_si128(key, 4));
    key = _mm_xor_si128(key, _mm_slli_si128(key, 4));
    key = _mm_xor_si128(key, _mm_slli_si128(key, 4));
    return _mm_xor_si128(key, generated);
}

HV_WIDE_TARGET inline __m128i Assist256Second(__m128i first, __m128i second) {
    // The odd round keys of AES-256 use the substituted last word without rotation or round
    // constant, hence word 2 of the assist result (0xaa) and a constant of 0.
    const __m128i generated = _mm_shuffle_epi32(_mm_aeskeygenassist_si128(first, 0), 0xaa);
    second = _mm_xor_si128(second, _mm_slli_si128(second, 4));
    second = _mm_xor_si128(second, _mm_slli_si128(second, 4));
    second = _mm_xor_si128(second, _mm_slli_si128(second, 4));
    return _mm_xor_si128(second, generated);
}

HV_WIDE_TARGET void Expand128(const uint8_t* key, __m128i* k) {
    k[0] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(key));
// A macro and not a loop, because the round constant has to be a compile-time immediate of the
// instruction.
#define HV_EXPAND128(i, rcon) k[i] = Assist128(k[i - 1], _mm_aeskeygenassist_si128(k[i - 1], rcon))
    HV_EXPAND128(1, 0x01);
    HV_EXPAND128(2, 0x02);
    HV_EXPAND128(3, 0x04);
    HV_EXPAND128(4, 0x08);
    HV_EXPAND128(5, 0x10);
    HV_EXPAND128(6, 0x20);
    HV_EXPAND128(7, 0x40);
    HV_EXPAND128(8, 0x80);
    HV_EXPAND128(9, 0x1b);
    HV_EXPAND128(10, 0x36);
#undef HV_EXPAND128
}

HV_WIDE_TARGET void Expand256(const uint8_t* key, __m128i* k) {
    k[0] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(key));
    k[1] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(key + 16));
// Each use makes two round keys from the previous two. The last one, i = 14, makes only k[14]: the
// array has 15 entries and k[15] would lie outside it.
#define HV_EXPAND256(i, rcon)                                                    \
    k[i] = Assist128(k[i - 2], _mm_aeskeygenassist_si128(k[i - 1], rcon)); \
    if (i + 1 < 15) k[i + 1] = Assist256Second(k[i], k[i - 1])
    HV_EXPAND256(2, 0x01);
    HV_EXPAND256(4, 0x02);
    HV_EXPAND256(6, 0x04);
    HV_EXPAND256(8, 0x08);
    HV_EXPAND256(10, 0x10);
    HV_EXPAND256(12, 0x20);
    HV_EXPAND256(14, 0x40);
#undef HV_EXPAND256
}

// Reads k[0] to k[rounds], that is 11 keys for 10 rounds and 15 for 14.
HV_WIDE_TARGET inline __m128i Encrypt1(const __m128i* k, int rounds, __m128i block) {
    block = _mm_xor_si128(block, k[0]);
    for (int r = 1; r < rounds; ++r) block = _mm_aesenc_si128(block, k[r]);
    return _mm_aesenclast_si128(block, k[rounds]);
}

// The work of one record: the key's tables, the running hash and the
// counter (last 32 bits little-endian, as _mm_add_epi32 counts).
struct CGcmRun {
    const __m128i* keys;
    // Stored in descending order: powers[0] is H^16 and powers[15] is H^1, so consecutive blocks
    // meet consecutive entries. Hash16 loads pairs with aligned 256-bit loads, so the table must
    // be aligned to 32 bytes.
    const uint8_t (*powers)[16];
    int rounds;
    // Kept in the byte-reversed form that the multiplication works on; Run reverses it back at the
    // end.
    __m128i hash;
    __m128i counter;  // the next data block's counter, last word byte-swapped

    // Turns the last word between the big-endian order that AES-GCM encrypts and the native order
    // used for adding. The swap is its own inverse, so one mask serves both ways.
    HV_WIDE_TARGET static __m128i SwapLast() {
        return _mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 15, 14, 13, 12);
    }
    HV_WIDE_TARGET static __m256i SwapLast2() {
        return _mm256_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 15, 14, 13, 12, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9,
                                10, 11, 15, 14, 13, 12);
    }
    HV_WIDE_TARGET __m128i Power(int k) const {  // H^k, k = 1..16
        return _mm_load_si128(reinterpret_cast<const __m128i*>(powers[16 - k]));
    }

    // Hashes `n` (1..16) byte-reversed blocks, the first one first.
    HV_WIDE_TARGET void HashBlocks(const __m128i* reversed, int n) {
        __m128i lo = _mm_setzero_si128(), mid = lo, hi = lo;
        // The running hash goes into the first block only, which takes the highest power. For n =
        // 3 the sum is (X0 ^ hash)*H^3 ^ X1*H^2 ^ X2*H, equal to three chained steps but with one
        // reduction. n = 0 is not allowed: it would still read reversed[0] and index past the
        // table.
        MulAdd(_mm_xor_si128(reversed[0], hash), Power(n), lo, mid, hi);
        for (int i = 1; i < n; ++i) MulAdd(reversed[i], Power(n - i), lo, mid, hi);
        hash = Finish(lo, mid, hi);
    }

    // Hashes 16 cipher blocks held as 8 pairs (byte order as on the wire).
    HV_WIDE_TARGET void Hash16(const __m256i* c) {
        __m256i lo = _mm256_setzero_si256(), mid = lo, hi = lo;
        _Pragma("GCC unroll 8") for (int j = 0; j < 8; ++j) {
            __m256i x = Reverse2(c[j]);
            // Zero extension leaves the second block of the pair untouched; the old hash belongs
            // to the first block alone.
            if (j == 0) x = _mm256_xor_si256(x, _mm256_zextsi128_si256(hash));
            // Pair j takes H^(16-2j) and H^(15-2j): H^16 and H^15 for j = 0, H^2 and H^1 for j =
            // 7.
            const __m256i p = _mm256_load_si256(reinterpret_cast<const __m256i*>(powers[2 * j]));
            lo = _mm256_xor_si256(lo, _mm256_clmulepi64_epi128(x, p, 0x00));
            hi = _mm256_xor_si256(hi, _mm256_clmulepi64_epi128(x, p, 0x11));
            mid = _mm256_xor_si256(mid, _mm256_clmulepi64_epi128(x, p, 0x01));
            mid = _mm256_xor_si256(mid, _mm256_clmulepi64_epi128(x, p, 0x10));
        }
        // The two halves are sums of products of equal weight, so they can be XORed together
        // before the single reduction.
        const __m128i l = _mm_xor_si128(_mm256_castsi256_si128(lo), _mm256_extracti128_si256(lo, 1));
        const __m128i m = _mm_xor_si128(_mm256_castsi256_si128(mid), _mm256_extracti128_si256(mid, 1));
        const __m128i h = _mm_xor_si128(_mm256_castsi256_si128(hi), _mm256_extracti128_si256(hi, 1));
        hash = Finish(l, m, h);
    }

    // The key stream of the next 16 blocks XORed onto in[0..7] (pairs).
    HV_WIDE_TARGET void Crypt16(__m256i* x) {
        const __m256i swap = SwapLast2();
        // The lower half holds the current counter and the upper half the next one; adding 2 to
        // both then steps through the pairs. Only the last 32-bit word is added to, so a wrap
        // never carries into the nonce.
        const __m256i base = _mm256_add_epi32(_mm256_broadcastsi128_si256(counter), _mm256_setr_epi32(0, 0, 0, 0, 0, 0, 0, 1));
        const __m256i two = _mm256_setr_epi32(0, 0, 0, 2, 0, 0, 0, 2);
        __m256i s[8];
        __m256i c = base;
        const __m256i k0 = _mm256_broadcastsi128_si256(keys[0]);
        _Pragma("GCC unroll 8") for (int j = 0; j < 8; ++j) {
            // The first round key is XORed in here, so the round loop starts at 1.
            s[j] = _mm256_xor_si256(_mm256_shuffle_epi8(c, swap), k0);
            c = _mm256_add_epi32(c, two);
        }
        for (int r = 1; r < rounds; ++r) {
            const __m256i k = _mm256_broadcastsi128_si256(keys[r]);
            _Pragma("GCC unroll 8") for (int j = 0; j < 8; ++j) s[j] = _mm256_aesenc_epi128(s[j], k);
        }
        const __m256i kl = _mm256_broadcastsi128_si256(keys[rounds]);
        _Pragma("GCC unroll 8") for (int j = 0; j < 8; ++j) x[j] = _mm256_xor_si256(x[j], _mm256_aesenclast_epi128(s[j], kl));
        counter = _mm_add_epi32(counter, _mm_setr_epi32(0, 0, 0, 16));
    }

    HV_WIDE_TARGET __m128i NextKeyBlock() {
        const __m128i block = _mm_shuffle_epi8(counter, SwapLast());
        counter = _mm_add_epi32(counter, _mm_setr_epi32(0, 0, 0, 1));
        return Encrypt1(keys, rounds, block);
    }
};

// Seals (seal true) or opens the record's data; the tag (before it is
// XORed with the first counter block's key stream) is returned.
HV_WIDE_TARGET __m128i Run(const __m128i* keys, const uint8_t (*powers)[16], int rounds, const uint8_t* nonce,
                           const uint8_t* aad, const uint8_t* in, size_t length, uint8_t last, uint8_t* out,
                           uint8_t* lastOut, const uint8_t* tailIn, bool seal) {
    CGcmRun run{keys, powers, rounds, _mm_setzero_si128(), _mm_setzero_si128()};
    uint8_t block[16] = {};
    std::memcpy(block, nonce, 12);
    // Data starts at counter 2, because counter 1 is kept for the tag (see FirstBlockStream).
    block[15] = 2;
    run.counter = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(block)), CGcmRun::SwapLast());
    std::memset(block, 0, sizeof block);
    // The additional data fills one zero-padded block, which requires kAad to be at most 16.
    std::memcpy(block, aad, CAesGcmWide::kAad);
    __m128i a = Reverse(_mm_loadu_si128(reinterpret_cast<const __m128i*>(block)));
    run.HashBlocks(&a, 1);

    size_t at = 0;
    // at never exceeds length, so the unsigned subtraction cannot wrap. With length 300 this runs
    // once and leaves 44 bytes: two whole blocks, then a rest of 12 and a tail of 13.
    for (; length - at >= 256; at += 256) {
        __m256i x[8];
        _Pragma("GCC unroll 8") for (int j = 0; j < 8; ++j) x[j] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + at + 32 * j));
        // The hash covers the cipher text, so opening hashes before Crypt16 overwrites x, and
        // sealing hashes after it. All 256 bytes are loaded before any are stored, which lets in
        // and out be the same buffer.
        if (!seal) run.Hash16(x);
        run.Crypt16(x);
        _Pragma("GCC unroll 8") for (int j = 0; j < 8; ++j) _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + at + 32 * j), x[j]);
        if (seal) run.Hash16(x);
    }
    // The whole blocks left (fewer than 16), then the last block with the
    // type byte (1..16 bytes).
    const int whole = static_cast<int>((length - at) / 16);
    // HashBlocks needs at least one block. At most 15 are left here, so the array and the powers
    // table suffice.
    if (whole > 0) {
        __m128i reversed[16];
        for (int i = 0; i < whole; ++i) {
            __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + at + 16 * i));
            if (!seal) reversed[i] = Reverse(x);
            x = _mm_xor_si128(x, run.NextKeyBlock());
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + at + 16 * i), x);
            if (seal) reversed[i] = Reverse(x);
        }
        run.HashBlocks(reversed, whole);
        at += 16 * static_cast<size_t>(whole);
    }
    const size_t rest = length - at;  // 0..15
    // The type byte counts as one more byte of data. A length that is a multiple of 16, including
    // 0, therefore still has a last block, holding just that byte.
    const size_t tail = rest + 1;
    std::memset(block, 0, sizeof block);
    if (seal) {
        // The check keeps memcpy from being called with a possibly null pointer when there is no
        // data.
        if (rest > 0) std::memcpy(block, in + at, rest);
        block[rest] = last;
    } else {
        // The caller passes the last rest + 1 cipher bytes separately; the zeros from the memset
        // above pad them for the hash.
        std::memcpy(block, tailIn, tail);
    }
    __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block));
    const __m128i stream = run.NextKeyBlock();
    __m128i cipherBlock = seal ? _mm_xor_si128(x, stream) : x;
    __m128i plainBlock = seal ? x : _mm_xor_si128(x, stream);
    uint8_t bytes[16];
    _mm_storeu_si128(reinterpret_cast<__m128i*>(bytes), seal ? cipherBlock : plainBlock);
    if (seal) {
        std::memcpy(out + at, bytes, tail);
        // The XOR also put key stream into the bytes after the tail. The hash is defined over zero
        // padding, so they are cleared before the block is hashed.
        std::memset(bytes + tail, 0, sizeof bytes - tail);
        cipherBlock = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes));
    } else {
        // The decrypted type byte goes to lastOut and not to out, so out receives exactly length
        // bytes.
        if (rest > 0) std::memcpy(out + at, bytes, rest);
        *lastOut = bytes[rest];
    }
    __m128i c = Reverse(cipherBlock);
    run.HashBlocks(&c, 1);
    // The lengths in bits: 64 bits of additional data, 64 of cipher text.
    __m128i lengths = _mm_set_epi64x(static_cast<long long>(CAesGcmWide::kAad * 8),
                                     static_cast<long long>((length + 1) * 8));
    run.HashBlocks(&lengths, 1);
    // Depending on the direction, one of these two buffers holds the plaintext of the last block.
    OPENSSL_cleanse(block, sizeof block);
    OPENSSL_cleanse(bytes, sizeof bytes);
    return Reverse(run.hash);
}

HV_WIDE_TARGET __m128i FirstBlockStream(const __m128i* keys, int rounds, const uint8_t* nonce) {
    uint8_t block[16] = {};
    std::memcpy(block, nonce, 12);
    // Counter value 1 encrypts only the tag; using it for data as well would expose the tag's
    // mask.
    block[15] = 1;
    return Encrypt1(keys, rounds, _mm_loadu_si128(reinterpret_cast<const __m128i*>(block)));
}

// Any length other than 16 is treated as 32 bytes, so the caller must have checked it. The powers
// are written with aligned stores.
HV_WIDE_TARGET bool SetKeys(const uint8_t* key, size_t keyLength, uint8_t (*roundKeys)[16], uint8_t (*powers)[16],
                            int* rounds) {
    __m128i k[15];
    if (keyLength == 16) {
        Expand128(key, k);
        *rounds = 10;
    } else {
        Expand256(key, k);
        *rounds = 14;
    }
    for (int i = 0; i <= *rounds; ++i) _mm_storeu_si128(reinterpret_cast<__m128i*>(roundKeys[i]), k[i]);
    // H = E(K, 0), byte-reversed and multiplied by x.
    const __m128i h = Reverse(Encrypt1(k, *rounds, _mm_setzero_si128()));
    uint64_t lo = static_cast<uint64_t>(_mm_cvtsi128_si64(h));
    uint64_t hi = static_cast<uint64_t>(_mm_extract_epi64(h, 1));
    const bool carry = (hi >> 63) != 0;
    // A shift left by one over 128 bits, carrying the top bit of lo into hi. If a bit falls out at
    // x^128, it is replaced by x^127 + x^126 + x^121 + 1, the same polynomial as in Reduce.
    hi = hi << 1 | lo >> 63;
    lo <<= 1;
    if (carry) {
        hi ^= 0xc200000000000000ull;
        lo ^= 1;
    }
    const __m128i h1 = _mm_set_epi64x(static_cast<long long>(hi), static_cast<long long>(lo));
    __m128i p = h1;
    for (int n = 1; n <= 16; ++n) {
        // n = 1 fills powers[15] and n = 16 fills powers[0]. The product computed in the last pass
        // is not stored.
        _mm_store_si128(reinterpret_cast<__m128i*>(powers[16 - n]), p);
        p = Mul(p, h1);
    }
    OPENSSL_cleanse(k, sizeof k);
    return true;
}

HV_WIDE_TARGET void SealWide(const uint8_t (*roundKeys)[16], const uint8_t (*powers)[16], int rounds,
                             const uint8_t* nonce, const uint8_t* aad, const uint8_t* plain, size_t length,
                             uint8_t last, uint8_t* out) {
    // The keys are then read as __m128i objects, which requires roundKeys to be aligned to 16
    // bytes.
    const __m128i* keys = reinterpret_cast<const __m128i*>(roundKeys);
    const __m128i hash = Run(keys, powers, rounds, nonce, aad, plain, length, last, out, nullptr, nullptr, true);
    const __m128i tag = _mm_xor_si128(hash, FirstBlockStream(keys, rounds, nonce));
    // out must have room for length + 17 bytes. For length 300 the cipher text with the type byte
    // takes bytes 0 to 300 and the tag bytes 301 to 316.
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + length + 1), tag);
}

// length counts neither the type byte nor the tag, so cipher must hold length + 17 bytes.
// Plaintext is written to out before the tag has been checked, so out and last may be used only
// after a true result.
HV_WIDE_TARGET bool OpenWide(const uint8_t (*roundKeys)[16], const uint8_t (*powers)[16], int rounds,
                             const uint8_t* nonce, const uint8_t* aad, const uint8_t* cipher, size_t length,
                             uint8_t* out, uint8_t* last) {
    const __m128i* keys = reinterpret_cast<const __m128i*>(roundKeys);
    // The tail and the tag are read before anything is written (in place).
    uint8_t tail[16];
    // Matches the rest that Run computes, since Run advances in multiples of 16. At most 15 + 1
    // bytes are copied, which fits tail.
    const size_t rest = length % 16;
    std::memcpy(tail, cipher + length - rest, rest + 1);
    const __m128i expected = _mm_loadu_si128(reinterpret_cast<const __m128i*>(cipher + length + 1));
    const __m128i hash = Run(keys, powers, rounds, nonce, aad, cipher, length, 0, out, last, tail, false);
    const __m128i tag = _mm_xor_si128(hash, FirstBlockStream(keys, rounds, nonce));
    // All 16 bytes are compared, whatever differs first.
    const __m128i differ = _mm_xor_si128(tag, expected);
    // testz gives 1 only when every bit of differ is zero, that is when the tags are equal.
    if (_mm_testz_si128(differ, differ) != 0) return true;
    // A record that is not authentic leaves none of its plaintext behind.
    OPENSSL_cleanse(out, length);
    *last = 0;
    return false;
}

}  // namespace

bool CAesGcmWide::Available() {
    // AES-NI and PCLMULQDQ (leaf 1), AVX2 and their 256-bit forms VAES and
    // VPCLMULQDQ (leaf 7), on a system that saves the YMM registers across
    // task switches (OSXSAVE, and the SSE and AVX bits of XCR0).
    static const bool available = [] {
        unsigned int a = 0, b = 0, c = 0, d = 0;
        if (!__get_cpuid(1, &a, &b, &c, &d)) return false;
        if (!(c & bit_AES) || !(c & bit_PCLMUL) || !(c & bit_OSXSAVE)) return false;
        unsigned int xcr0 = 0, xcr0High = 0;
        // xgetbv is an invalid instruction unless OSXSAVE is set, so it has to come after the
        // check above.
        __asm__("xgetbv" : "=a"(xcr0), "=d"(xcr0High) : "c"(0));
        if ((xcr0 & 0x6) != 0x6) return false;
        if (!__get_cpuid_count(7, 0, &a, &b, &c, &d)) return false;
        return (b & bit_AVX2) != 0 && (c & bit_VAES) != 0 && (c & bit_VPCLMULQDQ) != 0;
    }();
    return available;
}

bool CAesGcmWide::Set(const uint8_t* key, size_t keyLength) {
    // Clearing first means that a rejected key leaves no earlier key in use: the tables are zero
    // and m_Rounds is 0.
    Clear();
    if (!key || (keyLength != 16 && keyLength != 32) || !Available()) return false;
    return SetKeys(key, keyLength, m_RoundKeys, m_Powers, &m_Rounds);
}

void CAesGcmWide::Clear() {
    // OPENSSL_cleanse is used because a plain memset of memory that is not read again may be
    // optimized away.
    OPENSSL_cleanse(m_RoundKeys, sizeof m_RoundKeys);
    OPENSSL_cleanse(m_Powers, sizeof m_Powers);
    m_Rounds = 0;
}

// The caller must never repeat a nonce under the same key: two records would share their key
// stream, and the hash key could be recovered.
void CAesGcmWide::Seal(const uint8_t nonce[kNonce], const uint8_t aad[kAad], const uint8_t* plain, size_t length,
                       uint8_t last, uint8_t* out) const {
    SealWide(m_RoundKeys, m_Powers, m_Rounds, nonce, aad, plain, length, last, out);
}

// Returns false if the tag does not match; out is then wiped and last is 0, so a zero type byte
// alone does not tell failure from success.
bool CAesGcmWide::Open(const uint8_t nonce[kNonce], const uint8_t aad[kAad], const uint8_t* cipher, size_t length,
                       uint8_t* out, uint8_t* last) const {
    return OpenWide(m_RoundKeys, m_Powers, m_Rounds, nonce, aad, cipher, length, out, last);
}

}  // namespace Transports
