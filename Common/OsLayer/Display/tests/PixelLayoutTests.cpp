/*
 * Checks the arithmetic that turns pixels of different X server layouts into rows of blue, green,
 * red and a zero byte. A layout gives the bits per pixel, the byte order and a mask for each
 * channel, and is first judged convertible or not. The main conversion test packs known 8-bit
 * values with its own encoder and expects the same values back, while narrow channels are compared
 * with figures worked out by hand. No display server is needed.
 */
#include "OsLayer/Display/PixelLayout.h"

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include <gtest/gtest.h>

namespace {

TEST(PixelLayout, StrideIsFourBytesPerPixel) {
    EXPECT_EQ(Os::Bgrx32Stride(0), 0u);
    EXPECT_EQ(Os::Bgrx32Stride(1), 4u);
    EXPECT_EQ(Os::Bgrx32Stride(7), 28u);
    EXPECT_EQ(Os::Bgrx32Stride(1920), 7680u);
}

TEST(PixelLayout, WhichLayoutsCanBeConverted) {
    struct Case {
        const char* what;
        Os::PixelLayout layout;
        bool convertible;
    };
    // The last three masks are refused for different reasons: 0xF0F000 has bits 16 to 19 clear
    // between set ones, 0xFF0000 lies wholly inside 0xFFF000, and 0xFF000000 uses bits that a
    // 24-bit pixel does not have.
    const Case cases[] = {
        {"x8r8g8b8", {32, false, 0xFF0000, 0xFF00, 0xFF}, true},
        {"x8b8g8r8", {32, false, 0xFF, 0xFF00, 0xFF0000}, true},
        {"msb first", {32, true, 0xFF0000, 0xFF00, 0xFF}, true},
        {"packed 24", {24, false, 0xFF0000, 0xFF00, 0xFF}, true},
        {"10-bit channels", {32, false, 0x3FF00000, 0xFFC00, 0x3FF}, true},
        {"5-6-5 in 32", {32, false, 0xF800, 0x7E0, 0x1F}, true},
        {"16 bits per pixel", {16, false, 0xF800, 0x7E0, 0x1F}, false},
        {"8 bits per pixel", {8, false, 0xE0, 0x1C, 0x3}, false},
        {"empty mask", {32, false, 0, 0xFF00, 0xFF}, false},
        {"gap in a mask", {32, false, 0xF0F000, 0xF00, 0xF}, false},
        {"overlapping masks", {32, false, 0xFF0000, 0xFFF000, 0xFF}, false},
        {"mask beyond 24 bits", {24, false, 0xFF000000, 0xFF00, 0xFF}, false},
    };
    for (const Case& c : cases) {
        std::string why;
        EXPECT_EQ(Os::IsConvertibleLayout(c.layout, &why), c.convertible) << c.what;
        // A reason is given exactly when the layout is refused.
        EXPECT_EQ(why.empty(), c.convertible) << c.what << ": " << why;
    }
}

// Encodes a pixel of 8-bit channels in a layout, as the server stores it.
void Encode(const Os::PixelLayout& l, uint8_t r, uint8_t g, uint8_t b, uint8_t* out) {
    // Finds the lowest set bit of the mask and the length of the run above it, then scales 0..255
    // to the channel's range. For mask 0xFFC00 the shift is 10 and the maximum 1023, so 128
    // becomes 513.5, rounded to 514. The mask must not be zero, or the search for its lowest bit
    // has no end.
    auto put = [](uint32_t mask, uint8_t v) {
        int shift = 0, bits = 0;
        while (!((mask >> shift) & 1)) ++shift;
        while (shift + bits < 32 && ((mask >> (shift + bits)) & 1)) ++bits;
        const double max = std::ldexp(1.0, bits) - 1;
        return static_cast<uint32_t>(std::lround(v * max / 255.0)) << shift;
    };
    uint32_t p = put(l.redMask, r) | put(l.greenMask, g) | put(l.blueMask, b);
    const int n = static_cast<int>(l.bitsPerPixel / 8);
    for (int i = 0; i < n; ++i) {
        // For the 24-bit pixel 0x112233 this writes 33 22 11 normally and 11 22 33 when the most
        // significant byte comes first.
        int byte = l.msbFirst ? n - 1 - i : i;
        out[i] = static_cast<uint8_t>(p >> (8 * byte));
    }
}

// Exact equality holds for the 10-bit layout too: rounding to 10 bits is off by at most half a
// step, about an eighth of an 8-bit step, so rounding back lands on the original value.
TEST(PixelLayout, ConvertsEveryLayoutToBgrx) {
    const Os::PixelLayout layouts[] = {
        {32, false, 0xFF0000, 0xFF00, 0xFF},   {32, false, 0xFF, 0xFF00, 0xFF0000},
        {32, true, 0xFF0000, 0xFF00, 0xFF},    {32, true, 0xFF000000, 0xFF0000, 0xFF00},
        {24, false, 0xFF0000, 0xFF00, 0xFF},   {24, true, 0xFF0000, 0xFF00, 0xFF},
        {24, false, 0xFF, 0xFF00, 0xFF0000},   {32, false, 0x3FF00000, 0xFFC00, 0x3FF},
    };
    const uint32_t width = 13, height = 5;
    // A fixed seed makes a failure repeatable.
    std::mt19937 rng(5);
    for (const auto& layout : layouts) {
        SCOPED_TRACE(testing::Message() << layout.bitsPerPixel << " bpp msb " << layout.msbFirst << " masks "
                                        << std::hex << layout.redMask << "/" << layout.greenMask << "/"
                                        << layout.blueMask);
        const size_t bytes = layout.bitsPerPixel / 8;
        const size_t srcStride = width * bytes + 3;  // rows padded, not a multiple of 4
        std::vector<uint8_t> src(srcStride * height, 0xEE);
        // Each row has 8 bytes of padding. They hold 0xAB here and in dst before the conversion,
        // so the single comparison at the end also shows that the padding was not written.
        std::vector<uint8_t> expected(width * 4 * height + 8 * height, 0xAB);
        const size_t dstStride = width * 4 + 8;
        for (uint32_t y = 0; y < height; ++y)
            for (uint32_t x = 0; x < width; ++x) {
                // Edge values in the first row, random ones after.
                uint8_t r = y == 0 ? static_cast<uint8_t>(x * 20) : static_cast<uint8_t>(rng());
                // Across the first row red climbs from 0 to 240, green falls from 255 to 243, and
                // blue is 0 once and then 255.
                uint8_t g = y == 0 ? static_cast<uint8_t>(255 - x) : static_cast<uint8_t>(rng());
                uint8_t b = y == 0 ? static_cast<uint8_t>(x == 0 ? 0 : 255) : static_cast<uint8_t>(rng());
                Encode(layout, r, g, b, &src[y * srcStride + x * bytes]);
                uint8_t* e = &expected[y * dstStride + x * 4];
                e[0] = b;
                e[1] = g;
                e[2] = r;
                e[3] = 0;
            }
        // Garbage in bits outside the masks (the X byte) must not show.
        if (layout.bitsPerPixel == 32 && layout.redMask == 0xFF0000 && !layout.msbFirst)
            for (uint32_t y = 0; y < height; ++y)
                for (uint32_t x = 0; x < width; ++x) src[y * srcStride + x * 4 + 3] = 0x5A;
        std::vector<uint8_t> dst(expected.size(), 0xAB);
        ASSERT_TRUE(Os::IsConvertibleLayout(layout));
        Os::ConvertToBgrx(layout, src.data(), srcStride, width, height, dst.data(), dstStride);
        EXPECT_EQ(dst, expected);
    }
}

TEST(PixelLayout, NarrowChannelsAreScaledWithRounding) {
    // Five-bit blue, six-bit green, five-bit red in a 32-bit pixel.
    const Os::PixelLayout l{32, false, 0xF800, 0x7E0, 0x1F};
    struct Case {
        uint32_t pixel;
        uint8_t b, g, r;
    };
    // Red is the top field: 0x8000 shifted down by 11 is 16, and 16/31 * 255 = 131.6 gives 132,
    // the same as for blue.
    const Case cases[] = {
        {0x0000, 0, 0, 0},
        {0xFFFF, 255, 255, 255},
        {0x0001, 8, 0, 0},           // 1/31 * 255 = 8.2
        {0x0010, 132, 0, 0},         // 16/31 * 255 = 131.6
        {0x07E0, 0, 255, 0},
        {0x0020, 0, 4, 0},           // 1/63 * 255 = 4.05
        {0x8000, 0, 0, 132},
    };
    for (const Case& c : cases) {
        uint8_t src[4];
        // The copy keeps the host's byte order, which agrees with the layout's
        // least-significant-byte-first flag on a little-endian machine.
        std::memcpy(src, &c.pixel, 4);
        uint8_t dst[4] = {1, 1, 1, 1};
        Os::ConvertToBgrx(l, src, 4, 1, 1, dst, 4);
        EXPECT_EQ(dst[0], c.b) << std::hex << c.pixel;
        EXPECT_EQ(dst[1], c.g) << std::hex << c.pixel;
        EXPECT_EQ(dst[2], c.r) << std::hex << c.pixel;
        EXPECT_EQ(dst[3], 0);
    }
}

}  // namespace
