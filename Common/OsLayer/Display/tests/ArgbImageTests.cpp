/*
 * Checks the conversions between packed ARGB values and rows of B, G, R, A bytes, and between
 * premultiplied and straight alpha. The early tests compare with written-out bytes and with random
 * pixels, through the overloads that return a vector and those that fill a caller's span. The
 * later ones pin down which sizes are refused, with the output left untouched, and which alpha
 * values survive a round trip.
 */
#include "OsLayer/Display/ArgbImage.h"

#include <algorithm>
#include <random>
#include <vector>

#include <gtest/gtest.h>

namespace {

TEST(ArgbImage, ValuesBecomeBgraBytesTopDown) {
    const std::vector<uint32_t> argb = {0x80112233u, 0xFF000000u, 0x00FFFFFFu,
                                        0x01020304u, 0xFEDCBA98u, 0x7F00FF00u};
    struct Case {
        Os::AlphaMode mode;
        std::vector<uint8_t> expected;  // 3 x 2, stride 12
    };
    const Case cases[] = {
        {Os::AlphaMode::Keep,
         {0x33, 0x22, 0x11, 0x80, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0x00,
          0x04, 0x03, 0x02, 0x01, 0x98, 0xBA, 0xDC, 0xFE, 0x00, 0xFF, 0x00, 0x7F}},
        {Os::AlphaMode::Opaque,
         {0x33, 0x22, 0x11, 0xFF, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
          0x04, 0x03, 0x02, 0xFF, 0x98, 0xBA, 0xDC, 0xFF, 0x00, 0xFF, 0x00, 0xFF}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Os::ArgbToBgra(argb, 3, 2, c.mode), c.expected);
        // Keep on the way back shows the alpha bytes as they are: after Opaque, 0x00FFFFFF must
        // return as 0xFFFFFFFF.
        std::vector<uint32_t> back = Os::BgraToArgb(c.expected, 12, 3, 2, Os::AlphaMode::Keep);
        std::vector<uint32_t> want = argb;
        if (c.mode == Os::AlphaMode::Opaque)
            for (auto& v : want) v |= 0xFF000000u;
        EXPECT_EQ(back, want);
    }
}

TEST(ArgbImage, RoundTripsWithWideStrideAndLeavesPaddingAlone) {
    std::mt19937 rng(17);
    const uint32_t w = 7, h = 5;
    std::vector<uint32_t> argb(w * h);
    for (auto& v : argb) v = rng();
    // 7 * 4 + 6 = 34 bytes: six bytes of padding per row, and since 34 is no multiple of 4, every
    // second row starts off a 4-byte boundary.
    const size_t stride = w * 4 + 6;
    std::vector<uint8_t> rows(stride * h, 0xCD);
    ASSERT_TRUE(Os::ArgbToBgra(argb, w, h, rows, stride));
    for (uint32_t y = 0; y < h; ++y)
        for (size_t i = w * 4; i < stride; ++i) EXPECT_EQ(rows[y * stride + i], 0xCD);
    std::vector<uint32_t> back(w * h, 0);
    ASSERT_TRUE(Os::BgraToArgb(rows, stride, w, h, back));
    EXPECT_EQ(back, argb);
    // Screen pixels carry X = 0: as opaque ARGB they get alpha 0xFF.
    std::vector<uint8_t> screen = {0x10, 0x20, 0x30, 0x00};
    EXPECT_EQ(Os::BgraToArgb(screen, 4, 1, 1, Os::AlphaMode::Opaque), std::vector<uint32_t>{0xFF302010u});
    // Without a mode the zero X byte stays as alpha 0.
    EXPECT_EQ(Os::BgraToArgb(screen, 4, 1, 1), std::vector<uint32_t>{0x00302010u});
}

TEST(ArgbImage, RefusesShortInputAndOutput) {
    std::vector<uint32_t> argb(12, 0x11223344u);
    std::vector<uint8_t> rows(4 * 4 * 3, 0xCD);
    // Each case breaks one condition of a 4 x 3 image, which needs 12 values and 48 bytes at
    // stride 16. `values` is the input size in one direction and the output size in the other.
    struct Case {
        const char* what;
        size_t values;
        uint32_t w, h;
        size_t stride;
        size_t bytes;
    };
    // In the overflow case stride * 2 + 16 wraps round to 14, which would seem to fit into 48
    // bytes.
    const Case cases[] = {
        {"too few values", 11, 4, 3, 16, 48},
        {"stride below width * 4", 12, 4, 3, 15, 48},
        {"rows one byte short", 12, 4, 3, 16, 47},
        {"stride that overflows", 12, 4, 3, SIZE_MAX / 2, 48},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::fill(rows.begin(), rows.end(), 0xCD);
        EXPECT_FALSE(Os::ArgbToBgra(std::span(argb.data(), c.values), c.w, c.h,
                                    std::span(rows.data(), c.bytes), c.stride));
        // A refusal has to come before the first write, not halfway through the rows.
        EXPECT_TRUE(std::all_of(rows.begin(), rows.end(), [](uint8_t b) { return b == 0xCD; }));
        std::vector<uint32_t> out(c.values, 7);
        EXPECT_FALSE(Os::BgraToArgb(std::span<const uint8_t>(rows.data(), c.bytes), c.stride, c.w, c.h, out));
        EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](uint32_t v) { return v == 7; }));
    }
    // The overloads that return a vector have no bool, so an empty result tells of the refusal.
    EXPECT_TRUE(Os::ArgbToBgra(std::span(argb.data(), 11), 4, 3).empty());
    EXPECT_TRUE(Os::BgraToArgb(std::span<const uint8_t>(rows.data(), 47), 16, 4, 3).empty());
    // An empty image is no error.
    EXPECT_TRUE(Os::ArgbToBgra({}, 0, 0, {}, 0));
    EXPECT_TRUE(Os::BgraToArgb(std::span<const uint8_t>(), 0, 0, 5, std::span<uint32_t>()));
}

TEST(ArgbImage, PremultipliedValuesSurviveTheWayToStraightAlphaAndBack) {
    for (uint32_t a = 0; a <= 255; ++a)
        for (uint32_t c = 0; c <= a; ++c) {
            // All three channels stay at or below alpha, as premultiplied values must: a = 128, c
            // = 100 gives 100, 28 and 50. The other direction could not be lossless, as alpha 1
            // leaves a channel only the values 0 and 1.
            const uint32_t p = a << 24 | c << 16 | (a - c) << 8 | c / 2;
            ASSERT_EQ(Os::PremultiplyArgb(Os::UnpremultiplyArgb(p)), a == 0 ? 0u : p) << std::hex << p;
        }
    struct Case {
        uint32_t premultiplied, straight;
    };
    // 0x40 under alpha 0x80 is 64 * 255 / 128 = 127.5, rounded up to 0x80.
    const Case cases[] = {
        {0x00000000u, 0x00000000u}, {0xFF123456u, 0xFF123456u}, {0x80800000u, 0x80FF0000u},
        {0x80404040u, 0x80808080u}, {0x00FFFFFFu, 0x00000000u},  // invalid: nothing under zero alpha
        {0x10FF0000u, 0x10FF0000u},                              // a channel above alpha saturates
    };
    for (const Case& c : cases) EXPECT_EQ(Os::UnpremultiplyArgb(c.premultiplied), c.straight) << std::hex << c.premultiplied;
    std::vector<uint32_t> span = {0x80FF0000u, 0xFF00FF00u, 0x00000000u};
    Os::PremultiplyArgb(span);
    EXPECT_EQ(span, (std::vector<uint32_t>{0x80800000u, 0xFF00FF00u, 0x00000000u}));
    Os::UnpremultiplyArgb(span);
    EXPECT_EQ(span, (std::vector<uint32_t>{0x80FF0000u, 0xFF00FF00u, 0x00000000u}));
}

}  // namespace
