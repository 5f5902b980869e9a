#include "RemoteDisplay/Model/BitmapImage.h"

#include <array>
#include <cstring>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "Base/Exception.h"
#include "Base/MemoryStream.h"
#include "Base/StreamUtil.h"
#include "RemoteDisplay/Model/DisplayRect.h"

using namespace RemoteDisplay;
using Base::ByteArray;
using Base::MemoryStream;
using Base::MemoryStreamReadonly;
using Base::SmartPtr;

namespace {

// Runs `f` and returns the message of the Base exception of type E it throws
// (fails the test when it throws nothing or something else).
template <class E, class F>
std::string ThrownMessage(F&& f) {
    try {
        f();
    } catch (E* e) {
        std::string m = e->get_Message().ToUtf8String();
        delete e;
        return m;
    } catch (Base::Exception* e) {
        std::string m = e->get_Message().ToUtf8String();
        delete e;
        ADD_FAILURE() << "other exception type: " << m;
        return {};
    }
    ADD_FAILURE() << "nothing thrown";
    return {};
}

SmartPtr<CBitmapImage> MakeImage(uint32_t w, uint32_t h, uint32_t depth, uint32_t seed = 1) {
    uint64_t size = CBitmapImage::ImageSize(w, h, depth);
    SmartPtr<ByteArray> bits = CBitmapImage::NewZeroedBuffer(size);
    std::mt19937 rng(seed);
    uint64_t stride = CBitmapImage::Stride(w, depth);
    uint64_t rowBytes = uint64_t{w} * CBitmapImage::BytesPerPixel(depth);
    uint8_t mask = depth == 2 ? 3 : depth == 4 ? 15 : 0xFF;
    for (uint32_t y = 0; y < h; ++y)
        for (uint64_t i = 0; i < rowBytes; ++i) bits->get_Data()[y * stride + i] = static_cast<uint8_t>(rng() & mask);
    return new CBitmapImage(w, h, depth, bits);
}

std::vector<uint8_t> Bytes(SmartPtr<ByteArray> a) {
    return std::vector<uint8_t>(a->get_Data(), a->get_Data() + a->get_Length());
}

std::vector<uint8_t> Written(MemoryStream* s) {
    SmartPtr<ByteArray> a = s->ToArray();
    return Bytes(a);
}

SmartPtr<ByteArray> ArrayOf(const std::vector<uint8_t>& v) { return new ByteArray(v.data(), v.size()); }

void Put32(std::vector<uint8_t>& v, uint32_t x) {
    for (int i = 0; i < 4; ++i) v.push_back(static_cast<uint8_t>(x >> (8 * i)));
}

bool SameImage(CBitmapImage* a, CBitmapImage* b) {
    return a->get_Width() == b->get_Width() && a->get_Height() == b->get_Height() &&
           a->get_BitsPerPixel() == b->get_BitsPerPixel() && Bytes(a->get_Bits()) == Bytes(b->get_Bits());
}

}  // namespace

// ---- Rectangles --------------------------------------------------------------------------

TEST(DisplayRect, WireFormKeepsSignedValuesAndRefusesOutOfRange) {
    struct Case {
        int32_t l, t, r, b;
        bool writable;
    };
    const Case cases[] = {
        {0, 0, 0, 0, true},          {-5, -32768, 32767, 12, true}, {-1, 2, 3, -4, true},
        {40000, 0, 0, 0, false},     {0, -32769, 0, 0, false},      {0, 0, 32768, 0, false},
    };
    for (const Case& c : cases) {
        SmartPtr<MemoryStream> s = new MemoryStream();
        CDisplayRect rect(c.l, c.t, c.r, c.b);
        EXPECT_EQ(rect.Serialize(s.Get()), c.writable ? 1 : 0) << c.l << "," << c.t;
        if (!c.writable) {
            EXPECT_EQ(s->get_Length(), 0);
            continue;
        }
        std::vector<uint8_t> bytes = Written(s.Get());
        ASSERT_EQ(bytes.size(), 8u);
        EXPECT_EQ(static_cast<int16_t>(bytes[0] | bytes[1] << 8), c.l);
        SmartPtr<MemoryStreamReadonly> in = new MemoryStreamReadonly(ArrayOf(bytes));
        SmartPtr<CDisplayRect> back = CDisplayRect::Deserialize(in.Get());
        EXPECT_EQ(back->get_Left(), c.l);
        EXPECT_EQ(back->get_Top(), c.t);
        EXPECT_EQ(back->get_Right(), c.r);
        EXPECT_EQ(back->get_Bottom(), c.b);
    }
}

TEST(DisplayRect, ReaderSignExtendsAndNeedsEightBytes) {
    // 40000 on the wire (as another writer would store its low bits) reads as -25536.
    std::vector<uint8_t> bytes = {0x40, 0x9C, 0, 0, 0xFF, 0xFF, 1, 0};
    SmartPtr<MemoryStreamReadonly> in = new MemoryStreamReadonly(ArrayOf(bytes));
    SmartPtr<CDisplayRect> r = CDisplayRect::Deserialize(in.Get());
    EXPECT_EQ(r->get_Left(), -25536);
    EXPECT_EQ(r->get_Right(), -1);
    EXPECT_EQ(r->get_Bottom(), 1);

    SmartPtr<MemoryStreamReadonly> shortIn = new MemoryStreamReadonly(ArrayOf({1, 2, 3}));
    EXPECT_EQ(ThrownMessage<Base::IOException>([&] { CDisplayRect::Deserialize(shortIn.Get()); }),
              "ReadPrimitive failed");
    EXPECT_EQ(ThrownMessage<Base::ArgumentNullException>([&] { CDisplayRect::Deserialize(nullptr); }),
              "Argument s is NULL");
}

// ---- Layout and construction ----------------------------------------------------------------

TEST(BitmapImage, StrideTable) {
    struct Case {
        uint32_t width, depth;
        uint64_t stride;
    };
    const Case cases[] = {
        {1, 24, 4},  {3, 8, 4},    {5, 2, 8},    {7, 15, 16},  {7, 16, 16},  {1, 32, 4},   {3, 24, 12},
        {4, 4, 4},   {5, 4, 8},    {1920, 32, 7680}, {1921, 24, 5764}, {2, 15, 4}, {0, 32, 0},
        {0xFFFFFFFFu, 32, 0x3FFFFFFFCull},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CBitmapImage::Stride(c.width, c.depth), c.stride) << c.width << " at " << c.depth;
    EXPECT_EQ(CBitmapImage::ImageSize(0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu), UINT64_MAX);
}

TEST(BitmapImage, ConstructorChecksInOrder) {
    EXPECT_EQ(ThrownMessage<Base::ArgumentOutOfRangeException>([] { CBitmapImage(0, 1, 32, nullptr); }),
              "width, height, and bitsPerPixel cannot be 0");
    EXPECT_EQ(ThrownMessage<Base::ArgumentOutOfRangeException>([] { CBitmapImage(1, 1, 0, nullptr); }),
              "width, height, and bitsPerPixel cannot be 0");
    EXPECT_EQ(ThrownMessage<Base::ArgumentNullException>([] { CBitmapImage(1, 1, 32, nullptr); }),
              "Argument buffer is NULL");
    EXPECT_EQ(ThrownMessage<Base::InvalidArgumentException>(
                  [] { CBitmapImage(3, 2, 24, new ByteArray(uint64_t{18})); }),
              "buffer length is wrong for the given width, height, and bitsPerPixel");
    SmartPtr<ByteArray> b = new ByteArray(uint64_t{24});
    SmartPtr<CBitmapImage> img = new CBitmapImage(3, 2, 24, b);
    EXPECT_EQ(img->get_Bits().Get(), b.Get());  // shared, not copied
}

TEST(BitmapImage, IsSameSizeAndIsRectContained) {
    SmartPtr<CBitmapImage> a = MakeImage(10, 4, 32), b = MakeImage(10, 4, 32, 2);
    EXPECT_EQ(a->IsSameSize(b), 1);
    EXPECT_EQ(a->IsSameSize(MakeImage(10, 4, 24)), 0);
    SmartPtr<CBitmapImage> empty = new CBitmapImage();
    EXPECT_EQ(empty->IsSameSize(new CBitmapImage()), 1);
    EXPECT_EQ(ThrownMessage<Base::ArgumentNullException>([&] { a->IsSameSize(nullptr); }), "Argument img is NULL");

    struct Case {
        int32_t l, t, r, b;
        int expected;
    };
    const Case cases[] = {{0, 0, 9, 3, 1}, {0, 0, 10, 3, 0}, {5, 0, 4, 3, 0}, {-1, 0, 2, 2, 0},
                          {0, 0, 9, 4, 0}, {9, 3, 9, 3, 1},  {0, 2, 0, 1, 0}};
    for (const Case& c : cases)
        EXPECT_EQ(a->IsRectContained(SmartPtr<CDisplayRect>(new CDisplayRect(c.l, c.t, c.r, c.b))), c.expected) << c.l << c.t << c.r << c.b;
    EXPECT_EQ(ThrownMessage<Base::ArgumentNullException>([&] { a->IsRectContained(SmartPtr<CDisplayRect>()); }),
              "Argument r is NULL");
}

TEST(BitmapImage, CloneCopiesTheBytes) {
    SmartPtr<CBitmapImage> a = MakeImage(7, 3, 16);
    SmartPtr<CBitmapImage> c = a->Clone();
    EXPECT_TRUE(SameImage(a, c));
    EXPECT_NE(a->get_Bits()->get_Data(), c->get_Bits()->get_Data());
}

// ---- Wire form ---------------------------------------------------------------------

TEST(BitmapImage, GoldenPackedRows) {
    // 3-pixel 4-bit row: (p1 << 4 | p0), then p2 whole. Values above 15 are masked.
    SmartPtr<ByteArray> b4 = CBitmapImage::NewZeroedBuffer(4);
    b4->get_Data()[0] = 0x3;
    b4->get_Data()[1] = 0xA;
    b4->get_Data()[2] = 0xF7;  // stray high bits
    SmartPtr<CBitmapImage> img4 = new CBitmapImage(3, 1, 4, b4);
    SmartPtr<MemoryStream> s4 = new MemoryStream();
    ASSERT_EQ(img4->Serialize(s4.Get()), 1);
    std::vector<uint8_t> want4 = {3, 0, 0, 0, 1, 0, 0, 0, 4, 0, 0, 0, 0xA3, 0x07};
    EXPECT_EQ(Written(s4.Get()), want4);

    // 6-pixel 2-bit row: one packed byte, then p4 and p5 whole.
    SmartPtr<ByteArray> b2 = CBitmapImage::NewZeroedBuffer(8);
    const uint8_t px[6] = {1, 2, 3, 0, 2, 0xFD};
    std::memcpy(b2->get_Data(), px, 6);
    SmartPtr<CBitmapImage> img2 = new CBitmapImage(6, 1, 2, b2);
    SmartPtr<MemoryStream> s2 = new MemoryStream();
    ASSERT_EQ(img2->Serialize(s2.Get()), 1);
    std::vector<uint8_t> want2 = {6, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0,
                                  static_cast<uint8_t>(1 | 2 << 2 | 3 << 4 | 0 << 6), 2, 1};
    EXPECT_EQ(Written(s2.Get()), want2);

    // Reading restores one byte per pixel (masked values).
    SmartPtr<CBitmapImage> back = new CBitmapImage();
    SmartPtr<MemoryStreamReadonly> in = new MemoryStreamReadonly(ArrayOf(want2));
    ASSERT_EQ(back->Deserialize(in.Get()), 1);
    std::vector<uint8_t> row = Bytes(back->get_Bits());
    EXPECT_EQ(row, (std::vector<uint8_t>{1, 2, 3, 0, 2, 1, 0, 0}));
    SmartPtr<CBitmapImage> back4 = new CBitmapImage();
    SmartPtr<MemoryStreamReadonly> in4 = new MemoryStreamReadonly(ArrayOf(want4));
    ASSERT_EQ(back4->Deserialize(in4.Get()), 1);
    EXPECT_EQ(Bytes(back4->get_Bits()), (std::vector<uint8_t>{3, 0xA, 7, 0}));
}

TEST(BitmapImage, RoundTripEveryDepthAndOddWidths) {
    for (uint32_t depth : {2u, 4u, 8u, 15u, 16u, 24u, 32u}) {
        for (uint32_t w : {1u, 2u, 3u, 5u, 7u, 33u}) {
            SmartPtr<CBitmapImage> a = MakeImage(w, 3, depth, w * depth);
            SmartPtr<MemoryStream> s = new MemoryStream();
            ASSERT_EQ(a->Serialize(s.Get()), 1);
            SmartPtr<ByteArray> wire = s->ToArray();
            SmartPtr<CBitmapImage> b = new CBitmapImage();
            SmartPtr<MemoryStreamReadonly> in = new MemoryStreamReadonly(wire);
            ASSERT_EQ(b->Deserialize(in.Get()), 1) << depth << " " << w;
            EXPECT_TRUE(SameImage(a, b)) << depth << " " << w;
            EXPECT_EQ(in->get_Position(), in->get_Length());
        }
    }
}

TEST(BitmapImage, UnsupportedLowDepthWritesHeaderAndFails) {
    SmartPtr<CBitmapImage> a = new CBitmapImage(4, 1, 1, CBitmapImage::NewZeroedBuffer(4));
    SmartPtr<MemoryStream> s = new MemoryStream();
    EXPECT_EQ(a->Serialize(s.Get()), 0);
    EXPECT_EQ(s->get_Length(), 12);
    EXPECT_EQ(ThrownMessage<Base::ArgumentNullException>([&] { a->Serialize(nullptr); }), "Argument s is NULL");
}

TEST(BitmapImage, HostileHeadersAreRefusedBeforeAllocating) {
    struct Case {
        const char* name;
        uint32_t w, h, depth;
        bool withCount;
        uint32_t count;
        size_t pixelBytes;  // bytes that actually follow
    };
    const Case cases[] = {
        {"65535 x 65535 at depth 2", 65535, 65535, 2, false, 0, 16},
        {"32767 x 32767 at depth 2, few bytes", 32767, 32767, 2, false, 0, 16},
        {"32767 x 32767 at depth 32, few bytes", 32767, 32767, 32, true, 32767u * 32767u * 4u, 16},
        {"depth 64", 4, 4, 64, true, 64 * 4 / 8 * 4, 128},
        {"depth 1", 4, 4, 1, false, 0, 16},
        {"depth 0", 4, 4, 0, false, 0, 16},
        {"wrong count", 4, 4, 32, true, 60, 60},
        {"count larger than the data", 4, 4, 32, true, 64, 10},
        {"width 0", 0, 4, 32, true, 0, 0},
        {"short depth-4 rows", 5, 3, 4, false, 0, 8},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> wire;
        Put32(wire, c.w);
        Put32(wire, c.h);
        Put32(wire, c.depth);
        if (c.withCount) Put32(wire, c.count);
        wire.resize(wire.size() + c.pixelBytes, 0x11);
        for (bool views : {true, false}) {
            SmartPtr<CBitmapImage> img = new CBitmapImage();
            SmartPtr<ByteArray> arr = ArrayOf(wire);
            int result;
            if (views) {
                SmartPtr<MemoryStreamReadonly> in = new MemoryStreamReadonly(arr);
                result = img->Deserialize(in.Get());
            } else {
                SmartPtr<MemoryStream> in = new MemoryStream();
                in->Write(arr->get_Data(), arr->get_Length());
                in->Seek(0, Base::SeekOrigin::Begin);
                result = img->Deserialize(in.Get());
            }
            EXPECT_EQ(result, 0) << c.name;
            EXPECT_EQ(img->get_Width(), 0u) << c.name;
            EXPECT_EQ(img->get_Bits()->get_Length(), 0u) << c.name;
        }
    }
}

TEST(BitmapImage, DeserializeTakesAViewFromAReadOnlyStream) {
    SmartPtr<CBitmapImage> a = MakeImage(4, 2, 32);
    SmartPtr<MemoryStream> s = new MemoryStream();
    a->Serialize(s.Get());
    SmartPtr<ByteArray> wire = s->ToArray();
    SmartPtr<MemoryStreamReadonly> in = new MemoryStreamReadonly(wire);
    SmartPtr<CBitmapImage> b = new CBitmapImage();
    ASSERT_EQ(b->Deserialize(in.Get()), 1);
    EXPECT_EQ(b->get_Bits()->get_Data(), wire->get_Data() + 16);
    EXPECT_TRUE(SameImage(a, b));
}

TEST(BitmapImage, SerializeRectAsBitmapEqualsSerializeOfCopyRect) {
    struct Case {
        uint32_t depth;
        int32_t l, t, r, b;
    };
    const Case cases[] = {{32, 10, 5, 19, 6}, {24, 0, 0, 0, 0}, {16, 3, 1, 9, 7}, {15, 1, 1, 2, 2},
                          {8, 5, 0, 29, 7},   {4, 2, 3, 8, 3},  {2, 1, 1, 6, 5},  {32, 0, 0, 29, 7}};
    for (const Case& c : cases) {
        SmartPtr<CBitmapImage> img = MakeImage(30, 8, c.depth, c.depth);
        SmartPtr<CDisplayRect> r = new CDisplayRect(c.l, c.t, c.r, c.b);
        SmartPtr<MemoryStream> direct = new MemoryStream();
        ASSERT_EQ(img->SerializeRectAsBitmap(direct.Get(), r), 1);
        SmartPtr<MemoryStream> viaCopy = new MemoryStream();
        ASSERT_EQ(img->CopyRect(r)->Serialize(viaCopy.Get()), 1);
        EXPECT_EQ(Written(direct.Get()), Written(viaCopy.Get())) << c.depth;
    }
    // Columns 10..19, rows 5..6 of a 32-bit image: header 10, 2, 32, 80.
    SmartPtr<CBitmapImage> img = MakeImage(30, 8, 32);
    SmartPtr<MemoryStream> s = new MemoryStream();
    img->SerializeRectAsBitmap(s.Get(), new CDisplayRect(10, 5, 19, 6));
    std::vector<uint8_t> w = Written(s.Get());
    ASSERT_EQ(w.size(), 16u + 80u);
    std::vector<uint8_t> head(w.begin(), w.begin() + 16);
    std::vector<uint8_t> want;
    for (uint32_t v : {10u, 2u, 32u, 80u}) Put32(want, v);
    EXPECT_EQ(head, want);

    SmartPtr<MemoryStream> outside = new MemoryStream();
    EXPECT_EQ(img->SerializeRectAsBitmap(outside.Get(), new CDisplayRect(0, 0, 30, 1)), 0);
    EXPECT_EQ(outside->get_Length(), 0);
    SmartPtr<MemoryStreamReadonly> ro = new MemoryStreamReadonly(new ByteArray(uint64_t{4}));
    EXPECT_EQ(ThrownMessage<Base::InvalidArgumentException>(
                  [&] { img->SerializeRectAsBitmap(ro.Get(), new CDisplayRect(0, 0, 1, 1)); }),
              "Not a memory stream");
}

// ---- Rectangle operations -----------------------------------------------------------

TEST(BitmapImage, CopyPasteAndXorRectanglesAtEveryDepth) {
    for (uint32_t depth : {2u, 4u, 8u, 15u, 16u, 24u, 32u}) {
        SmartPtr<CBitmapImage> a = MakeImage(13, 9, depth, 1), b = MakeImage(13, 9, depth, 2);
        uint32_t bpp = CBitmapImage::BytesPerPixel(depth);
        for (auto rc : {std::array<int, 4>{0, 0, 0, 0}, std::array<int, 4>{3, 2, 11, 8},
                        std::array<int, 4>{12, 8, 12, 8}, std::array<int, 4>{0, 0, 12, 8}}) {
            SmartPtr<CDisplayRect> r = new CDisplayRect(rc[0], rc[1], rc[2], rc[3]);
            SmartPtr<CBitmapImage> pa = a->CopyRect(r), pb = b->CopyRect(r);
            ASSERT_TRUE(pa);
            EXPECT_EQ(pa->get_Width(), static_cast<uint32_t>(r->Width()));
            // Each copied pixel equals the source pixel.
            for (int y = 0; y < r->Height(); ++y)
                EXPECT_EQ(0, std::memcmp(pa->get_Bits()->get_Data() + y * pa->get_Stride(),
                                         a->get_Bits()->get_Data() + (rc[1] + y) * a->get_Stride() + rc[0] * bpp,
                                         r->Width() * bpp));
            // XOR of the two copies, XORed into a's rectangle, gives b's rectangle.
            SmartPtr<CBitmapImage> diff = pa->Clone();
            ASSERT_EQ(diff->XORRect(pb, new CDisplayRect(0, 0, pa->get_Width() - 1, pa->get_Height() - 1)), 1);
            SmartPtr<CBitmapImage> work = a->Clone();
            ASSERT_EQ(work->XORRect(diff, r), 1);
            EXPECT_TRUE(SameImage(work->CopyRect(r), pb)) << depth;
            // Pasting b's copy into a gives the same.
            SmartPtr<CBitmapImage> pasted = a->Clone();
            ASSERT_EQ(pasted->PasteRect(r, pb), 1);
            EXPECT_TRUE(SameImage(pasted, work)) << depth;
        }
    }
}

TEST(BitmapImage, SecondImageMustCoverTheRectangleInBothDirections) {
    SmartPtr<CBitmapImage> a = MakeImage(16, 16, 32);
    SmartPtr<CDisplayRect> r = new CDisplayRect(0, 0, 3, 3);  // 4 x 4
    struct Case {
        uint32_t w, h, depth;
        int expected;
    };
    // 16 x 1 has as many pixels as 4 x 4 but is too low; 1 x 16 too narrow.
    const Case cases[] = {{4, 4, 32, 1}, {5, 7, 32, 1}, {16, 1, 32, 0}, {1, 16, 32, 0}, {4, 4, 24, 0}, {3, 4, 32, 0}};
    for (const Case& c : cases) {
        SmartPtr<CBitmapImage> second = MakeImage(c.w, c.h, c.depth, 5);
        SmartPtr<CBitmapImage> before = a->Clone();
        EXPECT_EQ(a->XORRect(second, r), c.expected) << c.w << "x" << c.h;
        if (c.expected) {
            a->XORRect(second, r);  // undo
        }
        EXPECT_TRUE(SameImage(a, before));
        EXPECT_EQ(a->PasteRect(r, second), c.expected) << c.w << "x" << c.h;
        if (!c.expected) {
            EXPECT_TRUE(SameImage(a, before));
        }
        a = before;
    }
    EXPECT_EQ(a->XORRect(nullptr, r), 0);
    EXPECT_EQ(a->PasteRect(new CDisplayRect(14, 14, 17, 17), MakeImage(4, 4, 32)), 0);
    EXPECT_FALSE(a->CopyRect(new CDisplayRect(0, 0, 16, 0)));
}

TEST(BitmapImage, IsRectZeroFindsAnyNonZeroByte) {
    SmartPtr<CBitmapImage> img = new CBitmapImage(40, 20, 24, CBitmapImage::NewZeroedBuffer(CBitmapImage::ImageSize(40, 20, 24)));
    SmartPtr<CDisplayRect> r = new CDisplayRect(5, 3, 21, 18);  // 17 px * 3 = 51 bytes a row: words and a tail
    EXPECT_EQ(img->IsRectZero(r.Get()), 1);
    // A byte just outside the rectangle does not count; inside ones do.
    img->get_Bits()->get_Data()[3 * img->get_Stride() + 4 * 3 + 2] = 1;
    EXPECT_EQ(img->IsRectZero(r.Get()), 1);
    for (uint64_t offset : {uint64_t{0}, uint64_t{8}, uint64_t{48}, uint64_t{50}}) {
        uint8_t* p = img->get_Bits()->get_Data() + 18 * img->get_Stride() + 5 * 3 + offset;
        *p = 0x80;
        EXPECT_EQ(img->IsRectZero(r.Get()), 0) << offset;
        *p = 0;
    }
    SmartPtr<CDisplayRect> outside = new CDisplayRect(0, 0, 40, 0);
    EXPECT_EQ(img->IsRectZero(outside.Get()), 0);
}

TEST(BitmapImage, ArgbConversions) {
    std::vector<uint32_t> argb = {0xFF102030, 0x80FFFFFF, 0x00000000, 0x01020304, 0xFFABCDEF, 0x7F000001};
    SmartPtr<CBitmapImage> img = new CBitmapImage();
    ASSERT_EQ(img->CopyFromArgb(argb, 3, 2), 1);
    EXPECT_EQ(img->get_BitsPerPixel(), 32u);
    const uint8_t* p = img->get_Bits()->get_Data();
    EXPECT_EQ(p[0], 0x30);
    EXPECT_EQ(p[1], 0x20);
    EXPECT_EQ(p[2], 0x10);
    EXPECT_EQ(p[3], 0xFF);
    EXPECT_EQ(img->ToArgb(), argb);
    EXPECT_EQ(img->CopyFromArgb(argb, 4, 2), 0);  // too few values
    EXPECT_EQ(img->get_Width(), 3u);
    EXPECT_TRUE(MakeImage(2, 2, 24)->ToArgb().empty());
}
