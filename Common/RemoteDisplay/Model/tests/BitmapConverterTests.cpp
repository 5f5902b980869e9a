/*
 * Checks conversion between 32-bit pixels and the lower depths, from single-pixel formulas up to
 * large frames split into row bands on a worker pool. The formula tables hold literal expected
 * values; later tests compare whole images against the per-pixel functions or against a run with
 * bands turned off. Sources are seeded random images, and destinations are often prefilled so that
 * bytes which must stay untouched can be seen. Images whose rows lie further apart than their
 * pixels need go through the overload that takes a raw pointer and a stride.
 */
#include "RemoteDisplay/Model/BitmapConverter.h"

#include <cstring>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "Base/Exception.h"

using namespace RemoteDisplay;
using Base::ByteArray;
using Base::SmartPtr;
using Band = CBitmapConverter::Band;

namespace {

// Blue is the lowest byte and the X byte stays 0, so on a little-endian machine the bytes in
// memory are B, G, R, X.
uint32_t Rgb(uint32_t r, uint32_t g, uint32_t b) { return r << 16 | g << 8 | b; }

// The fill covers row padding as well as pixels, which lets tests use it as a marker for bytes
// that were not written.
SmartPtr<CBitmapImage> Blank(uint32_t w, uint32_t h, uint32_t depth, uint8_t fill = 0) {
    SmartPtr<ByteArray> bits = CBitmapImage::NewZeroedBuffer(CBitmapImage::ImageSize(w, h, depth));
    if (fill) std::memset(bits->get_Data(), fill, bits->get_Length());
    return new CBitmapImage(w, h, depth, bits);
}

// Only pixel bytes are random; the padding stays 0 from Blank.
SmartPtr<CBitmapImage> Random(uint32_t w, uint32_t h, uint32_t depth, uint32_t seed) {
    SmartPtr<CBitmapImage> img = Blank(w, h, depth);
    std::mt19937 rng(seed);
    uint64_t stride = img->get_Stride(), rowBytes = uint64_t{w} * CBitmapImage::BytesPerPixel(depth);
    // Depths 2 and 4 store one pixel per byte, so the mask keeps values within 0 to 3 or 0 to 15.
    uint8_t mask = depth == 2 ? 3 : depth == 4 ? 15 : 0xFF;
    for (uint32_t y = 0; y < h; ++y)
        for (uint64_t i = 0; i < rowBytes; ++i)
            img->get_Bits()->get_Data()[y * stride + i] = static_cast<uint8_t>(rng() & mask);
    return img;
}

SmartPtr<CBitmapImage> OnePixel32(uint32_t p) {
    SmartPtr<CBitmapImage> img = Blank(1, 1, 32);
    std::memcpy(img->get_Bits()->get_Data(), &p, 4);
    return img;
}

// Copying with memcpy avoids reading a byte buffer through a wider pointer type.
uint32_t Pixel32(CBitmapImage* img) {
    uint32_t p;
    std::memcpy(&p, img->get_Bits()->get_Data(), 4);
    return p;
}

}  // namespace

TEST(BitmapConverter, To32FormulaTable) {
    struct Case {
        uint32_t depth;
        uint32_t value;
        uint32_t expected;  // the 32-bit pixel, X in the top byte
    };
    // An 8-bit value holds 3 bits of red, 3 of green and 2 of blue, each widened to the middle of
    // its step: 0x01 has blue 1, giving 0x40 + 0x10 = 0x50, and red and green 0, giving 0x10. The
    // values 0x00 and 0xFF are exceptions that give exact black and white. For 16 bits, 0x11AA
    // splits into 2, 13 and 10, which shift up to 0x10, 0x34 and 0x50. White from 2, 4 or 8 bits
    // also sets the X byte; white from 15 or 16 bits does not.
    const Case cases[] = {
        {8, 0x00, 0x00000000},  {8, 0xFF, 0xFFFFFFFF},         {8, 0x01, Rgb(0x10, 0x10, 0x50)},
        {8, 0xE0, Rgb(0xF0, 0x10, 0x10)}, {8, 0x1C, Rgb(0x10, 0xF0, 0x10)}, {8, 0xFE, Rgb(0xF0, 0xF0, 0x90)},
        {4, 7, Rgb(0x70, 0x70, 0x70)},    {4, 15, 0xFFFFFFFF}, {4, 0, 0},
        {2, 2, Rgb(0x80, 0x80, 0x80)},    {2, 3, 0xFFFFFFFF},  {2, 1, Rgb(0x40, 0x40, 0x40)},
        {16, 0xFFFF, Rgb(0xF8, 0xFC, 0xF8)}, {16, 0x11AA, Rgb(0x10, 0x34, 0x50)},
        {15, 0x7FFF, Rgb(0xF8, 0xF8, 0xF8)}, {15, 0xFFFF, Rgb(0xF8, 0xF8, 0xF8)},  // bit 15 ignored
        {24, 0x563412, Rgb(0x56, 0x34, 0x12)},
    };
    for (const Case& c : cases) {
        SmartPtr<CBitmapImage> src = Blank(1, 1, c.depth);
        // Copies just the low bytes of the value, as many as one pixel of that depth takes.
        std::memcpy(src->get_Bits()->get_Data(), &c.value, CBitmapImage::BytesPerPixel(c.depth));
        SmartPtr<CBitmapImage> out = CBitmapConverter::ConvertImageDepth(src, 32);
        ASSERT_TRUE(out) << c.depth;
        EXPECT_EQ(Pixel32(out), c.expected) << "depth " << c.depth << " value 0x" << std::hex << c.value;
    }
}

TEST(BitmapConverter, From32FormulaTable) {
    struct Case {
        uint32_t pixel;
        uint32_t depth;
        uint32_t expected;
    };
    const uint32_t white = Rgb(0xFF, 0xFF, 0xFF), red = Rgb(0xFF, 0, 0), green = Rgb(0, 0xFF, 0),
                   blue = Rgb(0, 0, 0xFF), mixed = Rgb(0x12, 0x34, 0x56), grey = Rgb(0x80, 0x80, 0x80);
    // For 8 bits, 0x123456 keeps the top 3, 3 and 2 bits: 0, 1 and 1, packed as 1 << 2 | 1 = 0x05.
    // Depths 4 and 2 are grey levels in which green weighs most and blue least: full green gives 9
    // of 15, red 4 and blue 1.
    const Case cases[] = {
        {mixed, 8, 0x05},  {red, 8, 0xE0},   {green, 8, 0x1C},  {blue, 8, 0x03},
        {white, 4, 15},    {white, 2, 3},    {red, 4, 4},       {red, 2, 1},     {green, 4, 9}, {green, 2, 2},
        {blue, 4, 1},      {blue, 2, 0},     {grey, 4, 8},      {grey, 2, 2},
        {white, 16, 0xFFFF}, {mixed, 16, 0x11AA}, {white, 15, 0x7FFF},
        {mixed | 0xAB000000u, 24, 0x123456},  // bytes B, G, R; X dropped
    };
    for (const Case& c : cases) {
        SmartPtr<CBitmapImage> out = CBitmapConverter::ConvertImageDepth(OnePixel32(c.pixel), c.depth);
        ASSERT_TRUE(out);
        // Starts at 0 because the copy below fills only one to three of its bytes.
        uint32_t v = 0;
        std::memcpy(&v, out->get_Bits()->get_Data(), CBitmapImage::BytesPerPixel(c.depth));
        EXPECT_EQ(v, c.expected) << "pixel 0x" << std::hex << c.pixel << " to " << std::dec << c.depth;
    }
}

TEST(BitmapConverter, PairsAndSizes) {
    // Equal depths below 32 are not converted; other pairs without 32 neither.
    for (auto [from, to] : std::vector<std::pair<uint32_t, uint32_t>>{{24, 24}, {8, 8}, {16, 16}, {16, 24}, {8, 4}, {32, 12}}) {
        // An unsupported pair gives an empty pointer rather than an exception, and so does the
        // unknown target depth 12.
        EXPECT_FALSE(CBitmapConverter::ConvertImageDepth(Random(3, 3, from == 32 ? 32 : from, 1), to))
            << from << "->" << to;
    }
    // A destination of another size answers 0 and stays untouched.
    SmartPtr<CBitmapImage> dest = Blank(4, 3, 24, 0xCC);
    // The source has 4 rows and the destination 3, so the size check must refuse before anything
    // is written.
    EXPECT_EQ(CBitmapConverter::ConvertImageDepth(Random(4, 4, 32, 2), dest), 0);
    for (uint64_t i = 0; i < dest->get_Bits()->get_Length(); ++i) ASSERT_EQ(dest->get_Bits()->get_Data()[i], 0xCC);
    // Padding of destination rows keeps what it held.
    SmartPtr<CBitmapImage> padded = Blank(1, 2, 24, 0xCC);
    ASSERT_EQ(CBitmapConverter::ConvertImageDepth(Random(1, 2, 32, 3), padded), 1);
    // One 24-bit pixel takes 3 bytes of a 4-byte row, so bytes 3 and 7 are the padding of the two
    // rows.
    EXPECT_EQ(padded->get_Bits()->get_Data()[3], 0xCC);
    EXPECT_EQ(padded->get_Bits()->get_Data()[7], 0xCC);

    try {
        CBitmapConverter::ConvertImageDepth(SmartPtr<CBitmapImage>(), 32);
        ADD_FAILURE();
    } catch (Base::ArgumentNullException* e) {
        EXPECT_EQ(e->get_Message(), u"Argument src is NULL");
        delete e;
    }
    try {
        CBitmapConverter::ConvertImageDepth(Random(2, 2, 32, 1), SmartPtr<CBitmapImage>());
        ADD_FAILURE();
    } catch (Base::ArgumentNullException* e) {
        EXPECT_EQ(e->get_Message(), u"Argument dest is NULL");
        delete e;
    }
    try {
        // Depth 0 is treated more strictly than depth 12 above: it throws instead of giving an
        // empty result.
        CBitmapConverter::ConvertImageDepth(Random(2, 2, 32, 1), 0);
        ADD_FAILURE();
    } catch (Base::ArgumentOutOfRangeException* e) {
        delete e;
    }
}

// 32 to 24 bits goes four pixels at a time with the rest one by one: every
// width up to three blocks and a tail, from a source with a wider stride,
// gives each pixel's B, G, R whatever its X byte holds, and leaves the row
// padding alone.
TEST(BitmapConverter, ThirtyTwoToTwentyFourAtEveryWidth) {
    // Width 13 is three blocks of four plus one pixel, and the smaller widths cover each tail
    // length from 0 to 3.
    for (uint32_t width = 1; width <= 13; ++width) {
        const uint32_t height = 3;
        // Each source row has 8 spare bytes at its end. Code that stepped by width * 4 would read
        // the wrong place from the second row on.
        const uint64_t srcStride = uint64_t{width} * 4 + 8;
        std::vector<uint8_t> src(srcStride * height);
        std::mt19937 rng(width);
        // The X bytes and the spare bytes are random too, so any that leaked into the output would
        // show.
        for (uint8_t& b : src) b = static_cast<uint8_t>(rng());
        SmartPtr<CBitmapImage> out = Blank(width, height, 24, 0xEE);
        ASSERT_EQ(CBitmapConverter::ConvertImageDepth(width, height, 32, srcStride, src.data(), out), 1);
        const uint8_t* bits = out->get_Bits()->get_Data();
        for (uint32_t y = 0; y < height; ++y) {
            for (uint32_t x = 0; x < width; ++x)
                for (int c = 0; c < 3; ++c)
                    ASSERT_EQ(bits[y * out->get_Stride() + x * 3 + c], src[y * srcStride + x * 4 + c])
                        << "width " << width << " pixel " << x << "," << y << " byte " << c;
            // Looks for a block store that writes beyond the last pixel of a row.
            for (uint64_t pad = uint64_t{width} * 3; pad < out->get_Stride(); ++pad)
                EXPECT_EQ(bits[y * out->get_Stride() + pad], 0xEE) << "width " << width << " padding";
        }
    }
}

TEST(BitmapConverter, Copy32WithEqualAndLargerSourceStride) {
    SmartPtr<CBitmapImage> src = Random(5, 4, 32, 9);
    // 32 to 32 is the equal pair that does yield an image, as a plain copy.
    SmartPtr<CBitmapImage> same = CBitmapConverter::ConvertImageDepth(src, 32);
    ASSERT_TRUE(same);
    // 5 pixels * 4 bytes * 4 rows = 80 bytes, with no padding at this depth.
    EXPECT_EQ(0, std::memcmp(same->get_Bits()->get_Data(), src->get_Bits()->get_Data(), 80));
    // Raw rows 32 bytes apart (a mapped texture's pitch) into a 20-byte stride.
    std::vector<uint8_t> raw(32 * 4);
    // Multiplying by 7 gives 128 distinct byte values, so a row copied from a wrong position
    // cannot match by chance.
    for (size_t i = 0; i < raw.size(); ++i) raw[i] = static_cast<uint8_t>(i * 7);
    SmartPtr<CBitmapImage> dest = Blank(5, 4, 32);
    ASSERT_EQ(CBitmapConverter::ConvertImageDepth(5, 4, 32, 32, raw.data(), dest), 1);
    // Row r starts at r * 20 in the destination but at r * 32 in the source; the last 12 bytes of
    // each source row are skipped.
    for (int r = 0; r < 4; ++r) EXPECT_EQ(0, std::memcmp(dest->get_Bits()->get_Data() + r * 20, raw.data() + r * 32, 20));
    // A stride too small for the row is refused.
    EXPECT_EQ(CBitmapConverter::ConvertImageDepth(5, 4, 32, 16, raw.data(), dest), 0);
}

// The expected pixel comes from the converter's own per-pixel functions, so this checks that
// whole-image loops agree with them, while the literal tables above pin the formulas. The width of
// 37 is odd, which leaves a tail after any block of 2, 4, 8 or 16 pixels.
TEST(BitmapConverter, RoundTripsThroughEveryDepthFollowTheFormulas) {
    SmartPtr<CBitmapImage> src = Random(37, 11, 32, 4);
    for (uint32_t depth : {2u, 4u, 8u, 15u, 16u, 24u}) {
        SmartPtr<CBitmapImage> low = CBitmapConverter::ConvertImageDepth(src, depth);
        ASSERT_TRUE(low);
        SmartPtr<CBitmapImage> back = CBitmapConverter::ConvertImageDepth(low, 32);
        ASSERT_TRUE(back);
        for (uint32_t y = 0; y < 11; ++y)
            for (uint32_t x = 0; x < 37; ++x) {
                uint32_t p, q;
                std::memcpy(&p, src->get_Bits()->get_Data() + y * src->get_Stride() + x * 4, 4);
                std::memcpy(&q, back->get_Bits()->get_Data() + y * back->get_Stride() + x * 4, 4);
                uint32_t want = 0;
                switch (depth) {
                    // The X byte is lost on the way down and comes back as 0.
                    case 24: want = p & 0xFFFFFF; break;
                    case 16: want = CBitmapConverter::From16(CBitmapConverter::To16(p)); break;
                    case 15: want = CBitmapConverter::From15(CBitmapConverter::To15(p)); break;
                    case 8: want = CBitmapConverter::From8(CBitmapConverter::To8(p)); break;
                    case 4: want = CBitmapConverter::From4(CBitmapConverter::To4(p)); break;
                    case 2: want = CBitmapConverter::From2(CBitmapConverter::To2(p)); break;
                }
                ASSERT_EQ(q, want) << depth << " at " << x << "," << y;
            }
    }
}

TEST(BitmapConverter, SplitThresholdsAndBandPlans) {
    // 2600 * 101 = 262,600 pixels are split, while 260,000 and 262,000 are not.
    EXPECT_TRUE(CBitmapConverter::ShouldSplit(2600, 101));
    EXPECT_FALSE(CBitmapConverter::ShouldSplit(2600, 100));
    EXPECT_FALSE(CBitmapConverter::ShouldSplit(2000, 131));
    // Eight processors give four threads, but sixteen give only six, and zero or one still gives
    // two.
    EXPECT_EQ(CBitmapConverter::ThreadCountFor(8), 4u);
    EXPECT_EQ(CBitmapConverter::ThreadCountFor(16), 6u);
    EXPECT_EQ(CBitmapConverter::ThreadCountFor(1), 2u);
    EXPECT_EQ(CBitmapConverter::ThreadCountFor(0), 2u);

    struct Case {
        unsigned processors;
        uint32_t height;
        std::vector<Band> bands;
    };
    // Bands are half-open row ranges that join without gaps. Each gets height / count rows and the
    // last one also takes the remainder: 101 / 4 = 25, so the last has 26 rows, and 104 / 6 = 17
    // leaves 19 for the last.
    const std::vector<Case> cases = {
        {8, 101, {{0, 25}, {25, 50}, {50, 75}, {75, 101}}},
        {16, 104, {{0, 17}, {17, 34}, {34, 51}, {51, 68}, {68, 85}, {85, 104}}},
        {1, 4, {{0, 4}}},  // height / 5 = 0: one band
        {64, 12, {{0, 6}, {6, 12}}},  // at most height / 5 bands
    };
    for (const Case& c : cases)
        EXPECT_EQ(CBitmapConverter::PlanBands(c.height, CBitmapConverter::ThreadCountFor(c.processors)), c.bands)
            << c.processors << " processors, " << c.height << " rows";
}

// Splitting must not change a single byte of the result, and the reported band count must show
// whether the pool was really used.
TEST(BitmapConverter, BandedOutputEqualsSingleThreadOutput) {
    struct Case {
        uint32_t from, to, width, height;
        unsigned processors;
        uint32_t bands;  // expected bands on the pool
    };
    // The two cases with 0 bands stay off the pool for different reasons: 2600 * 100 is below the
    // size limit, while 2600 * 200 is large enough but 32 to 8 is not a pair that is split.
    const Case cases[] = {
        {24, 32, 2600, 101, 8, 4}, {32, 24, 2600, 104, 16, 6}, {16, 32, 2600, 101, 1, 2},
        {32, 16, 1920, 1080, 8, 4}, {24, 32, 2600, 100, 8, 0}, {32, 8, 2600, 200, 8, 0},
    };
    for (const Case& c : cases) {
        SmartPtr<CBitmapImage> src = Random(c.width, c.height, c.from, c.width + c.height);
        SmartPtr<Platform::CWorkerParallelPool> pool = new Platform::CWorkerParallelPool();
        SmartPtr<CBitmapImage> banded = Blank(c.width, c.height, c.to);
        SmartPtr<CBitmapImage> single = Blank(c.width, c.height, c.to);
        CBitmapConverter::Options withPool;
        // The options hold a plain pointer, so the smart pointer above must keep the pool alive
        // during the conversion.
        withPool.pool = pool.Get();
        withPool.processors = c.processors;
        // 99 is no valid answer here, so the converter has to write the count even when it is 0.
        uint32_t used = 99;
        withPool.bandsUsed = &used;
        ASSERT_EQ(CBitmapConverter::ConvertImageDepth(c.width, c.height, c.from, src->get_Stride(),
                                                      src->get_Bits()->get_Data(), banded, withPool),
                  1);
        EXPECT_EQ(used, c.bands) << c.from << "->" << c.to << " " << c.width << "x" << c.height;
        if (c.bands) {
            // The pool is sized from the processor count given in the options, not from the
            // machine running the test.
            EXPECT_EQ(pool->GetThreadCount(), static_cast<int>(CBitmapConverter::ThreadCountFor(c.processors)));
        }
        CBitmapConverter::Options alone;
        alone.allowBands = false;
        ASSERT_EQ(CBitmapConverter::ConvertImageDepth(c.width, c.height, c.from, src->get_Stride(),
                                                      src->get_Bits()->get_Data(), single, alone),
                  1);
        // Both destinations start zeroed, so comparing whole buffers is valid even where rows have
        // padding.
        ASSERT_EQ(0, std::memcmp(banded->get_Bits()->get_Data(), single->get_Bits()->get_Data(),
                                 single->get_Bits()->get_Length()));
        // Each case has its own pool, whose threads are stopped before the next case creates
        // another.
        pool->Stop();
    }
}

// Without options, a frame of 1920 * 1080 = 2,073,600 pixels goes to the shared pool, which must
// be running afterwards.
TEST(BitmapConverter, ProcessWidePoolConvertsLargeFrames) {
    SmartPtr<CBitmapImage> src = Random(1920, 1080, 32, 77);
    SmartPtr<CBitmapImage> viaPool = CBitmapConverter::ConvertImageDepth(src, 24);
    ASSERT_TRUE(viaPool);
    EXPECT_TRUE(Platform::g_ImageWorkerPool->IsRunning());
    SmartPtr<CBitmapImage> single = Blank(1920, 1080, 24);
    CBitmapConverter::Options alone;
    // Turning bands off gives the reference result for the comparison below.
    alone.allowBands = false;
    ASSERT_EQ(CBitmapConverter::ConvertImageDepth(1920, 1080, 32, src->get_Stride(), src->get_Bits()->get_Data(),
                                                  single, alone),
              1);
    EXPECT_EQ(0, std::memcmp(viaPool->get_Bits()->get_Data(), single->get_Bits()->get_Data(),
                             single->get_Bits()->get_Length()));
}
