/*
 * XORs two byte buffers into a third with one of three interchangeable loops: 8-byte words,
 * 16-byte SSE2 blocks or 32-byte AVX2 blocks. Each loop covers the whole blocks and leaves the
 * remaining bytes to one shared tail. CBitLogic reads the processor's feature words, turns them
 * into a form, and builds the matching operation object, to which its XOR then forwards. The
 * compare variant stays on its own word loop whatever form was chosen. On other processor families
 * the vector classes run the plain loop, so they can still be constructed and called there.
 */
#include "RemoteDisplay/Model/BitLogic.h"

#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#include <immintrin.h>
#define HV_X86 1
#endif

namespace RemoteDisplay {

namespace {

// `from` is the first byte the block loop did not cover; when length is a multiple of the block
// size it equals length and nothing is done here.
inline void XorTail(const uint8_t* a, const uint8_t* b, uint8_t* d, uint32_t from, uint32_t length) {
    for (uint32_t i = from; i < length; ++i) d[i] = static_cast<uint8_t>(a[i] ^ b[i]);
}

// The memcpy loads and stores allow buffers at any alignment. Both words are read before the
// result is written, which is what lets d be the same buffer as a or b. With length 21, two words
// cover bytes 0 to 15 and the tail does 16 to 20.
void XorPlain(const uint8_t* a, const uint8_t* b, uint8_t* d, uint32_t length) {
    uint32_t words = length / 8;
    for (uint32_t i = 0; i < words; ++i) {
        uint64_t x, y;
        std::memcpy(&x, a + i * 8u, 8);
        std::memcpy(&y, b + i * 8u, 8);
        x ^= y;
        std::memcpy(d + i * 8u, &x, 8);
    }
    XorTail(a, b, d, words * 8u, length);
}

#ifdef HV_X86
// The target attribute lets this one function use SSE2 whatever the build's baseline is, so it may
// be called only after the processor check. The unaligned load and store forms are needed because
// callers pass arbitrary byte pointers.
__attribute__((target("sse2"))) void XorSse2(const uint8_t* a, const uint8_t* b, uint8_t* d, uint32_t length) {
    uint32_t blocks = length / 16;
    for (uint32_t i = 0; i < blocks; ++i) {
        __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + i * 16u));
        __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i * 16u));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i * 16u), _mm_xor_si128(x, y));
    }
    XorTail(a, b, d, blocks * 16u, length);
}

__attribute__((target("avx2"))) void XorAvx2(const uint8_t* a, const uint8_t* b, uint8_t* d, uint32_t length) {
    uint32_t blocks = length / 32;
    for (uint32_t i = 0; i < blocks; ++i) {
        __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a + i * 32u));
        __m256i y = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + i * 32u));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + i * 32u), _mm256_xor_si256(x, y));
    }
    // Clears the upper register halves so that SSE code running afterwards does not pay a
    // transition penalty on some processors.
    _mm256_zeroupper();
    XorTail(a, b, d, blocks * 32u, length);
}

// XGETBV is an invalid instruction unless the operating system has enabled XSAVE, so the OSXSAVE
// bit must be tested before calling this.
__attribute__((target("xsave"))) uint64_t ReadXcr0() { return _xgetbv(0); }
#endif

}  // namespace

void CXOROperation::XOR(const uint8_t* first, const uint8_t* second, uint8_t* destination, uint32_t length) {
    XorPlain(first, second, destination, length);
}

void CXOROperationSSE2::XOR(const uint8_t* first, const uint8_t* second, uint8_t* destination, uint32_t length) {
#ifdef HV_X86
    XorSse2(first, second, destination, length);
#else
    XorPlain(first, second, destination, length);
#endif
}

void CXOROperationAVX2::XOR(const uint8_t* first, const uint8_t* second, uint8_t* destination, uint32_t length) {
#ifdef HV_X86
    XorAvx2(first, second, destination, length);
#else
    XorPlain(first, second, destination, length);
#endif
}

CpuFeatures CBitLogic::ReadCpuFeatures() {
    CpuFeatures f;
#ifdef HV_X86
    unsigned a = 0, b = 0, c = 0, d = 0;
    // Without CPUID all words stay 0, and ChooseForm turns that into Plain.
    if (!__get_cpuid(0, &a, &b, &c, &d)) return f;
    f.maxStandardLeaf = a;
    if (a >= 1) {
        __cpuid_count(1, 0, a, b, c, d);
        f.leaf1Ecx = c;
        f.leaf1Edx = d;
    }
    // Some processors answer a leaf above their maximum with data of another leaf, so EBX may be
    // taken for leaf 7 only after this test.
    if (f.maxStandardLeaf >= 7) {
        __cpuid_count(7, 0, a, b, c, d);
        f.leaf7Ebx = b;
    }
    if (f.leaf1Ecx & (1u << 27)) f.xcr0 = ReadXcr0();
#endif
    return f;
}

XorForm CBitLogic::ChooseForm(const CpuFeatures& f) {
    bool avx2 = f.maxStandardLeaf >= 7 && (f.leaf7Ebx & (1u << 5));
    bool osxsave = (f.leaf1Ecx & (1u << 27)) != 0;
    // Both the XMM and the YMM state bits must be on, or the system would not preserve the wide
    // registers across task switches. An xcr0 of 0x3 gives 0x2 here, so such a machine falls to
    // the SSE2 test even if its processor has AVX2.
    bool ymmState = (f.xcr0 & 0x6u) == 0x6u;
    if (avx2 && osxsave && ymmState) return XorForm::AVX2;
    if (f.leaf1Edx & (1u << 26)) return XorForm::SSE2;
    return XorForm::Plain;
}

// Depends on the XorForm values rising with vector width: when the best form is SSE2 (1), Plain
// and SSE2 pass and AVX2 (2) does not. The lower bound rejects negative values cast to the enum.
bool CBitLogic::IsFormSupported(XorForm form) {
    XorForm best = ChooseForm(ReadCpuFeatures());
    return static_cast<int32_t>(form) <= static_cast<int32_t>(best) && static_cast<int32_t>(form) >= 0;
}

// Does not look at the processor; a value outside the enum gets the plain operation.
Base::SmartPtr<CXOROperation> CBitLogic::MakeOperation(XorForm form) {
    switch (form) {
        case XorForm::AVX2:
            return new CXOROperationAVX2();
        case XorForm::SSE2:
            return new CXOROperationSSE2();
        default:
            return new CXOROperation();
    }
}

CBitLogic::CBitLogic() : CBitLogic(ChooseForm(ReadCpuFeatures())) {}

CBitLogic::CBitLogic(XorForm form) : m_form(form), m_operation(MakeOperation(form)) {}

// The differences of all words and tail bytes are gathered in `any`, so one unequal bit anywhere
// leaves it non-zero. A length of 0 writes nothing and reports equal.
void CBitLogic::XORAndCompare(const uint8_t* first, const uint8_t* second, uint8_t* destination, uint32_t length,
                              int* equal) {
    uint64_t any = 0;
    uint32_t words = length / 8;
    for (uint32_t i = 0; i < words; ++i) {
        uint64_t x, y;
        std::memcpy(&x, first + i * 8u, 8);
        std::memcpy(&y, second + i * 8u, 8);
        x ^= y;
        any |= x;
        std::memcpy(destination + i * 8u, &x, 8);
    }
    for (uint32_t i = words * 8u; i < length; ++i) {
        uint8_t x = static_cast<uint8_t>(first[i] ^ second[i]);
        any |= x;
        destination[i] = x;
    }
    if (equal) *equal = any == 0 ? 1 : 0;
}

void CBitLogic::XOR(const uint8_t* first, const uint8_t* second, uint8_t* destination, uint32_t length) {
    m_operation->XOR(first, second, destination, length);
}

// Uses nothing of other static objects; built after the platform's pools so
// that users of those may rely on it too.
Base::SmartPtr<CBitLogic> g_BitLogic __attribute__((init_priority(240))) = new CBitLogic();

CBitLogic* CBitLogic::Instance() {
    if (!g_BitLogic) {
        // Only reachable from another static object's initialiser or
        // destructor; such callers get a private plain engine.
        static CBitLogic* fallback = [] {
            auto* p = new CBitLogic(XorForm::Plain);
            // The raw pointer owns nothing; `keep` holds the reference to the engine. Both statics
            // are set once, on the first call that gets here, even when several threads arrive
            // together.
            static Base::SmartPtr<CBitLogic> keep(p);
            return p;
        }();
        return fallback;
    }
    return g_BitLogic.Get();
}

}  // namespace RemoteDisplay
