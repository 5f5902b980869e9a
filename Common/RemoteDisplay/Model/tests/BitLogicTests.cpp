/*
 * Checks the XOR code in two layers: the raw byte engine in its plain and vector forms, and the
 * image helpers that XOR whole bitmaps or rectangles. Inputs come from seeded generators, so a
 * failure repeats with the same bytes. Output buffers and flags start at odd values such as 0xEE,
 * 5 or 7, which shows both writes that should not happen and writes that are missing. The image
 * tests then apply a difference to the first image and expect the second one back.
 */
#include "RemoteDisplay/Model/BitLogic.h"

#include <array>
#include <cstring>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "Base/Exception.h"
#include "RemoteDisplay/Model/BitmapImageUtil.h"

using namespace RemoteDisplay;
using Base::SmartPtr;

namespace {

std::vector<uint8_t> RandomBytes(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> v(n);
    for (auto& b : v) b = static_cast<uint8_t>(rng());
    return v;
}

// The whole buffer is filled, row padding included, so padding bytes differ between seeds as
// pixels do.
SmartPtr<CBitmapImage> RandomImage(uint32_t w, uint32_t h, uint32_t depth, uint32_t seed) {
    uint64_t size = CBitmapImage::ImageSize(w, h, depth);
    SmartPtr<Base::ByteArray> bits = CBitmapImage::NewZeroedBuffer(size);
    std::vector<uint8_t> r = RandomBytes(size, seed);
    std::memcpy(bits->get_Data(), r.data(), size);
    return new CBitmapImage(w, h, depth, bits);
}

}  // namespace

class XorForms : public ::testing::TestWithParam<XorForm> {};

// A form the processor lacks is skipped, not failed, because running its instructions there would
// crash the test program.
TEST_P(XorForms, ByteIdenticalToTheDefinitionForEveryLengthAndOffset) {
    if (!CBitLogic::IsFormSupported(GetParam())) GTEST_SKIP() << "this processor lacks the form";
    SmartPtr<CXOROperation> op = CBitLogic::MakeOperation(GetParam());
    // The largest offset plus the largest length is 31 + 257 = 288 of 321 bytes, so at least 33
    // guard bytes always follow the written range.
    std::vector<uint8_t> a = RandomBytes(257 + 64, 1), b = RandomBytes(257 + 64, 2);
    // Offsets 0 to 31 move the start through each position within a 32-byte vector, and lengths up
    // to 257 = 8 * 32 + 1 give every tail size after whole vectors.
    for (uint32_t offset = 0; offset < 32; ++offset) {
        for (uint32_t len = 0; len <= 257; ++len) {
            std::vector<uint8_t> out(257 + 64, 0xEE);
            op->XOR(a.data() + offset, b.data() + offset, out.data() + offset, len);
            for (uint32_t i = 0; i < out.size(); ++i) {
                // Bytes before the offset and after the length must still hold 0xEE, so a vector
                // store that runs over the end fails here.
                uint8_t want = (i >= offset && i < offset + len) ? static_cast<uint8_t>(a[i] ^ b[i]) : 0xEE;
                ASSERT_EQ(out[i], want) << "length " << len << " offset " << offset << " byte " << i;
            }
            // In place (destination = second source) gives the same bytes.
            std::vector<uint8_t> inPlace = b;
            op->XOR(a.data() + offset, inPlace.data() + offset, inPlace.data() + offset, len);
            ASSERT_EQ(0, std::memcmp(inPlace.data() + offset, out.data() + offset, len));
        }
    }
}

TEST_P(XorForms, EngineForcedToTheFormUsesIt) {
    if (!CBitLogic::IsFormSupported(GetParam())) GTEST_SKIP() << "this processor lacks the form";
    CBitLogic logic(GetParam());
    EXPECT_EQ(logic.get_Form(), GetParam());
    std::vector<uint8_t> a = RandomBytes(100, 3), b = RandomBytes(100, 4), out(100);
    logic.XOR(a.data(), b.data(), out.data(), 100);
    for (int i = 0; i < 100; ++i) ASSERT_EQ(out[i], a[i] ^ b[i]);
}

// The lambda supplies the readable test name suffix; GoogleTest requires these to be unique and
// free of spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(AllForms, XorForms, ::testing::Values(XorForm::Plain, XorForm::SSE2, XorForm::AVX2),
                         [](const auto& info) {
                             switch (info.param) {
                                 case XorForm::SSE2: return std::string("SSE2");
                                 case XorForm::AVX2: return std::string("AVX2");
                                 default: return std::string("Plain");
                             }
                         });

TEST(BitLogic, ChoiceFollowsTheFeatureBits) {
    struct Case {
        const char* name;
        CpuFeatures f;
        XorForm expected;
    };
    // These are the CPUID positions: OSXSAVE in leaf 1 ECX, SSE2 in leaf 1 EDX, AVX2 in leaf 7
    // EBX.
    const uint32_t osxsave = 1u << 27, sse2 = 1u << 26, avx2 = 1u << 5;
    // The initialisers give the highest leaf, the three register words and the XCR0 state mask.
    // AVX2 needs all of them: 0x7 and 0x6 have bits 1 and 2 set (xmm and ymm state), while 0x3
    // lacks bit 2 and falls back to SSE2.
    const Case cases[] = {
        {"nothing", {}, XorForm::Plain},
        {"sse2 only", {1, 0, sse2, 0, 0}, XorForm::SSE2},
        {"avx2 with ymm state", {7, osxsave, sse2, avx2, 0x7}, XorForm::AVX2},
        {"avx2 but os has no ymm state", {7, osxsave, sse2, avx2, 0x3}, XorForm::SSE2},
        {"avx2 without osxsave", {7, 0, sse2, avx2, 0x7}, XorForm::SSE2},
        {"leaf 7 bits but leaf 7 missing", {6, osxsave, sse2, avx2, 0x7}, XorForm::SSE2},
        {"avx2, no sse2 bit", {7, osxsave, 0, avx2, 0x6}, XorForm::AVX2},
    };
    for (const Case& c : cases) EXPECT_EQ(CBitLogic::ChooseForm(c.f), c.expected) << c.name;
    // The shared instance must make the same choice from this machine's real features as the pure
    // function does.
    EXPECT_EQ(CBitLogic::Instance()->get_Form(), CBitLogic::ChooseForm(CBitLogic::ReadCpuFeatures()));
    EXPECT_TRUE(CBitLogic::IsFormSupported(XorForm::Plain));
}

// The flag becomes 1 for equal buffers and 0 otherwise; length 0 counts as equal.
TEST(BitLogic, XorAndCompareFlagsAndDifference) {
    CBitLogic logic(XorForm::Plain);
    struct Case {
        uint32_t length;
        int diffAt;  // -1: equal buffers
    };
    // The differing byte sits at the very start, in the middle, at the end of 64 bytes and in the
    // odd byte after them. {65, 0} shows that equal bytes later on do not reset an early
    // difference.
    const Case cases[] = {{0, -1}, {7, -1}, {7, 6}, {64, 63}, {65, 64}, {65, 0}, {33, 17}};
    for (const Case& c : cases) {
        // The extra byte is a guard past the length, and it also keeps the vectors non-empty when
        // the length is 0.
        std::vector<uint8_t> a = RandomBytes(c.length + 1, 9), b = a, out(c.length + 1, 0xEE);
        if (c.diffAt >= 0) b[c.diffAt] ^= 0x40;
        int flag = 7;
        logic.XORAndCompare(a.data(), b.data(), out.data(), c.length, &flag);
        EXPECT_EQ(flag, c.diffAt < 0 ? 1 : 0) << c.length << " " << c.diffAt;
        for (uint32_t i = 0; i < c.length; ++i) ASSERT_EQ(out[i], static_cast<int>(i) == c.diffAt ? 0x40 : 0);
        EXPECT_EQ(out[c.length], 0xEE);  // nothing past the length
    }
}

// The flag overload compares entire buffers. A mismatch in depth gives no image and leaves the
// flag alone.
TEST(BitmapImageUtil, WholeImageXor) {
    // The clone must own its bits, since the test later changes b and expects a to stay as it was.
    SmartPtr<CBitmapImage> a = RandomImage(13, 7, 24, 1), b = a->Clone();
    int flag = 5;
    SmartPtr<CBitmapImage> same = CBitmapImageUtil::XORImages(a, b, flag);
    ASSERT_TRUE(same);
    EXPECT_EQ(flag, 1);
    b->get_Bits()->get_Data()[b->get_Bits()->get_Length() - 1] ^= 1;  // last padding byte counts too
    SmartPtr<CBitmapImage> diff = CBitmapImageUtil::XORImages(a, b, flag);
    EXPECT_EQ(flag, 0);
    // XORing the difference into a gives b.
    SmartPtr<CBitmapImage> work = a->Clone();
    for (uint64_t i = 0; i < work->get_Bits()->get_Length(); ++i)
        work->get_Bits()->get_Data()[i] ^= diff->get_Bits()->get_Data()[i];
    EXPECT_EQ(0, std::memcmp(work->get_Bits()->get_Data(), b->get_Bits()->get_Data(), b->get_Bits()->get_Length()));

    flag = 5;
    EXPECT_FALSE(CBitmapImageUtil::XORImages(a, RandomImage(13, 7, 32, 2), flag));  // other depth
    EXPECT_EQ(flag, 5);
    // Exceptions are thrown as pointers, so each handler has to delete what it catches.
    try {
        CBitmapImageUtil::XORImages(SmartPtr<CBitmapImage>(), a, flag);
        ADD_FAILURE();
    } catch (Base::ArgumentNullException* e) {
        EXPECT_EQ(e->get_Message(), u"Argument img1 is NULL");
        delete e;
    }
    try {
        CBitmapImageUtil::XORImages(a, SmartPtr<CBitmapImage>(), flag);
        ADD_FAILURE();
    } catch (Base::ArgumentNullException* e) {
        EXPECT_EQ(e->get_Message(), u"Argument img2 is NULL");
        delete e;
    }
}

TEST(BitmapImageUtil, RectangleXorReproducesTheSecondImage) {
    for (uint32_t depth : {8u, 15u, 16u, 24u, 32u}) {
        SmartPtr<CBitmapImage> a = RandomImage(21, 9, depth, 3), b = RandomImage(21, 9, depth, 4);
        // Corners are inclusive: 4 to 17 is 14 columns, and 0,0,20,8 covers the full 21 by 9
        // image.
        for (auto rc : {std::array<int, 4>{0, 0, 0, 0}, std::array<int, 4>{4, 2, 17, 8}, std::array<int, 4>{0, 0, 20, 8}}) {
            SmartPtr<CDisplayRect> r = new CDisplayRect(rc[0], rc[1], rc[2], rc[3]);
            SmartPtr<CBitmapImage> d = CBitmapImageUtil::XORImages(a, b, r);
            ASSERT_TRUE(d);
            EXPECT_EQ(d->get_Width(), static_cast<uint32_t>(r->Width()));
            SmartPtr<CBitmapImage> work = a->Clone();
            ASSERT_EQ(work->XORRect(d, r), 1);
            // Only the rectangle is compared, because outside it the work image still holds the
            // pixels of a.
            SmartPtr<CBitmapImage> want = b->CopyRect(r), got = work->CopyRect(r);
            EXPECT_EQ(0, std::memcmp(want->get_Bits()->get_Data(), got->get_Bits()->get_Data(),
                                     want->get_Bits()->get_Length()))
                << depth;
        }
        // Column 21 is one past the last column, 20, so no image comes back.
        EXPECT_FALSE(CBitmapImageUtil::XORImages(a, b, SmartPtr<CDisplayRect>(new CDisplayRect(0, 0, 21, 0))));
    }
    SmartPtr<CBitmapImage> a = RandomImage(4, 4, 32, 1);
    try {
        CBitmapImageUtil::XORImages(a, a, SmartPtr<CDisplayRect>());
        ADD_FAILURE();
    } catch (Base::ArgumentNullException* e) {
        EXPECT_EQ(e->get_Message(), u"Argument r is NULL");
        delete e;
    }
}
