#include "RemoteDisplay/Model/MonitorStateChange.h"

#include <gtest/gtest.h>

#include "Base/Exception.h"
#include "Base/MemoryStream.h"
#include "DisplayTestUtil.h"
#include "RemoteDisplay/Model/DisplayStateChange.h"

using namespace RemoteDisplay;
using namespace disptest;
using Base::MemoryStream;
using Base::SmartPtr;

namespace {

SmartPtr<CMonitorState> MonitorOf(SmartPtr<CBitmapImage> img) {
    return new CMonitorState(1, MONITOR_ROTATION_IDENTITY, {0, 0, static_cast<int32_t>(img->get_Width()),
                                                            static_cast<int32_t>(img->get_Height())},
                             img);
}

SmartPtr<CDisplayRect> R(int l, int t, int r, int b) { return new CDisplayRect(l, t, r, b); }

// The reference move: copy the source area out, then paste it.
void ReferenceMove(CBitmapImage* img, Win32::POINT src, const CDisplayRect& dst) {
    const uint32_t bpp = CBitmapImage::BytesPerPixel(img->get_BitsPerPixel());
    const int64_t w = dst.Width(), h = dst.Height();
    std::vector<uint8_t> tmp(static_cast<size_t>(w * h * bpp));
    uint8_t* d = img->get_Bits()->get_Data();
    const uint64_t stride = img->get_Stride();
    for (int64_t y = 0; y < h; ++y)
        std::memcpy(&tmp[static_cast<size_t>(y * w * bpp)], d + (src.y + y) * stride + src.x * bpp,
                    static_cast<size_t>(w * bpp));
    for (int64_t y = 0; y < h; ++y)
        std::memcpy(d + (dst.get_Top() + y) * stride + dst.get_Left() * bpp, &tmp[static_cast<size_t>(y * w * bpp)],
                    static_cast<size_t>(w * bpp));
}

template <class T>
std::vector<uint8_t> Body(T* record) {
    SmartPtr<MemoryStream> s = new MemoryStream();
    EXPECT_EQ(record->Serialize(s.Get()), 1);
    return Bytes(s.Get());
}

}  // namespace

TEST(ChangeRecordTest, TypesOfTheRecords) {
    auto img = PatternImage(2, 2, 32);
    EXPECT_EQ(SmartPtr<CMoveRectChange>(new CMoveRectChange({0, 0}, R(0, 0, 1, 1)))->GetType(), 1u);
    EXPECT_EQ(SmartPtr<CDiffRectChange>(new CDiffRectChange(R(0, 0, 1, 1), img))->GetType(), 2u);
    EXPECT_EQ(SmartPtr<CSolidRectChange>(new CSolidRectChange(R(0, 0, 1, 1), 0))->GetType(), 3u);
    EXPECT_EQ(SmartPtr<CBitmapRectChange>(new CBitmapRectChange(R(0, 0, 1, 1), img))->GetType(), 4u);
    EXPECT_EQ(SmartPtr<CBitmapRectChangeFullsize>(new CBitmapRectChangeFullsize(R(0, 0, 1, 1), img))->GetType(), 4u);
    EXPECT_EQ(SmartPtr<CCursorChange>(new CCursorChange(new CCursorState(0, 0, 0, IDC_ARROW)))->GetType(), 1u);
}

TEST(ChangeRecordTest, ConstructorsRefuseNullArguments) {
    auto img = PatternImage(2, 2, 32);
    using E = Base::ArgumentNullException;
    EXPECT_EQ(ThrownMessage<E>([] { CMoveRectChange({0, 0}, nullptr); }), "Argument destRect is NULL");
    EXPECT_EQ(ThrownMessage<E>([] { CDiffRectChange(nullptr, nullptr); }), "Argument rect is NULL");
    EXPECT_EQ(ThrownMessage<E>([] { CDiffRectChange(R(0, 0, 0, 0), nullptr); }), "Argument rectPixelDiff is NULL");
    EXPECT_EQ(ThrownMessage<E>([] { CSolidRectChange(nullptr, 1); }), "Argument rect is NULL");
    EXPECT_EQ(ThrownMessage<E>([&] { CBitmapRectChange(nullptr, img); }), "Argument rect is NULL");
    EXPECT_EQ(ThrownMessage<E>([] { CBitmapRectChange(R(0, 0, 0, 0), nullptr); }), "Argument rectPixels is NULL");
    EXPECT_EQ(ThrownMessage<E>([] { CBitmapRectChangeFullsize(R(0, 0, 0, 0), nullptr); }),
              "Argument rectPixels is NULL");
}

TEST(ChangeRecordTest, WireFormsOfTheBodies) {
    SmartPtr<CMoveRectChange> move = new CMoveRectChange({-3, 70000}, R(10, 20, 109, 69));
    EXPECT_EQ(Body(move.Get()), ByteWriter().i32(-3).i32(70000).i16(10).i16(20).i16(109).i16(69).b);
    SmartPtr<CSolidRectChange> solid = new CSolidRectChange(R(-1, 2, 3, 4), 0xAABBCCDD);
    EXPECT_EQ(Body(solid.Get()), ByteWriter().i16(-1).i16(2).i16(3).i16(4).u32(0xAABBCCDD).b);
    auto img = PatternImage(1, 1, 32, 5);
    SmartPtr<CDiffRectChange> diff = new CDiffRectChange(R(0, 0, 0, 0), img);
    const auto imgBytes = ByteWriter().u32(1).u32(1).u32(32).u32(4).raw(ImageBytes(img.Get())).b;
    EXPECT_EQ(Body(diff.Get()), ByteWriter().i16(0).i16(0).i16(0).i16(0).raw(imgBytes).b);
    SmartPtr<CBitmapRectChange> bmp = new CBitmapRectChange(R(0, 0, 0, 0), img);
    EXPECT_EQ(Body(bmp.Get()), Body(diff.Get()));
}

TEST(ChangeRecordTest, RecordsThatDoNotFitTheWireFormAreNotWritten) {
    auto img = PatternImage(1, 1, 32);
    SmartPtr<CMonitorStateChange> records[] = {
        new CMoveRectChange({0, 0}, R(0, 0, 40000, 1)),
        new CSolidRectChange(R(-40000, 0, 1, 1), 0),
        new CDiffRectChange(R(0, 0, 0, 32768), img),
        new CBitmapRectChange(R(0, 0, 0, 32768), img),
    };
    for (auto& r : records) {
        SmartPtr<MemoryStream> s = new MemoryStream();
        EXPECT_EQ(r->Serialize(s.Get()), 0) << r->GetType();
        EXPECT_EQ(s->get_Length(), 0) << r->GetType();
    }
}

TEST(ChangeRecordTest, MoveCopiesTheSourceAreaToTheDestination) {
    auto img = PatternImage(200, 100, 32);
    auto expected = img->Clone();
    SmartPtr<CMoveRectChange> move = new CMoveRectChange({0, 0}, R(10, 20, 109, 69));
    ASSERT_EQ(move->Apply(MonitorOf(img)), 1);
    ReferenceMove(expected.Get(), {0, 0}, CDisplayRect(10, 20, 109, 69));
    EXPECT_EQ(ImageBytes(img.Get()), ImageBytes(expected.Get()));
    // The area 0, 0, 99, 49 of the original is now at 10, 20.
    auto orig = PatternImage(200, 100, 32);
    EXPECT_EQ(Pixel32(img.Get(), 10, 20), Pixel32(orig.Get(), 0, 0));
    EXPECT_EQ(Pixel32(img.Get(), 109, 69), Pixel32(orig.Get(), 99, 49));
}

TEST(ChangeRecordTest, OverlappingScrollEqualsACopyThroughATemporaryImage) {
    struct Case {
        const char* what;
        uint32_t bpp;
        Win32::POINT src;
        int l, t, r, b;
    } cases[] = {
        {"scroll up by 3 lines", 32, {0, 3}, 0, 0, 63, 44},
        {"scroll down by 5 lines", 32, {0, 0}, 0, 5, 63, 47},
        {"shift right by 1 pixel, 16 bits", 16, {0, 0}, 1, 0, 62, 47},
        {"shift left and up, 24 bits", 24, {7, 9}, 2, 1, 40, 30},
        {"same place", 32, {4, 4}, 4, 4, 20, 20},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto img = PatternImage(64, 48, c.bpp, 3);
        auto expected = img->Clone();
        SmartPtr<CMoveRectChange> move = new CMoveRectChange(c.src, R(c.l, c.t, c.r, c.b));
        ASSERT_EQ(move->Apply(MonitorOf(img)), 1);
        ReferenceMove(expected.Get(), c.src, CDisplayRect(c.l, c.t, c.r, c.b));
        EXPECT_EQ(ImageBytes(img.Get()), ImageBytes(expected.Get()));
    }
}

TEST(ChangeRecordTest, RecordsOutsideTheImageAreRefusedAndChangeNothing) {
    auto xor10 = PatternImage(10, 10, 32);
    struct Case {
        const char* what;
        SmartPtr<CMonitorStateChange> record;
    } cases[] = {
        {"move: destination past the right edge", new CMoveRectChange({0, 0}, R(60, 0, 64, 4))},
        {"move: destination past the bottom", new CMoveRectChange({0, 0}, R(0, 45, 4, 48))},
        {"move: source past the right edge", new CMoveRectChange({60, 0}, R(0, 0, 4, 4))},
        {"move: source past the bottom", new CMoveRectChange({0, 44}, R(0, 0, 4, 4))},
        {"move: negative source", new CMoveRectChange({-1, 0}, R(0, 0, 4, 4))},
        {"move: source that wraps in 32 bits", new CMoveRectChange({INT32_MAX - 1, 0}, R(0, 0, 10, 4))},
        {"move: inverted destination", new CMoveRectChange({0, 0}, R(5, 5, 4, 4))},
        {"xor: past the right edge", new CDiffRectChange(R(60, 0, 69, 9), xor10)},
        {"xor: image smaller than the rect", new CDiffRectChange(R(0, 0, 10, 9), xor10)},
        {"xor: other depth", new CDiffRectChange(R(0, 0, 9, 9), PatternImage(10, 10, 16))},
        {"solid: past the bottom", new CSolidRectChange(R(0, 40, 10, 48), 0x12345678)},
        {"solid: negative left", new CSolidRectChange(R(-1, 0, 10, 10), 0x12345678)},
        {"bitmap: past the right edge", new CBitmapRectChange(R(55, 0, 64, 9), xor10)},
        {"bitmap: 16 bits into 32", new CBitmapRectChange(R(0, 0, 9, 9), PatternImage(10, 10, 16))},
        {"bitmap: image lower than the rect", new CBitmapRectChange(R(0, 0, 9, 10), xor10)},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto img = PatternImage(64, 48, 32);
        const auto before = ImageBytes(img.Get());
        EXPECT_EQ(c.record->Apply(MonitorOf(img)), 0);
        EXPECT_EQ(ImageBytes(img.Get()), before);
        EXPECT_EQ(c.record->Apply(nullptr), 0);
    }
}

TEST(ChangeRecordTest, XorAndBitmapApply) {
    std::mt19937 rng(5);
    auto img = RandomImage(32, 16, 32, rng);
    auto orig = img->Clone();
    auto patch = RandomImage(8, 4, 32, rng);
    SmartPtr<CDiffRectChange> diff = new CDiffRectChange(R(3, 2, 10, 5), patch);
    ASSERT_EQ(diff->Apply(MonitorOf(img)), 1);
    for (uint32_t y = 0; y < 4; ++y)
        for (uint32_t x = 0; x < 8; ++x)
            EXPECT_EQ(Pixel32(img.Get(), 3 + x, 2 + y), Pixel32(orig.Get(), 3 + x, 2 + y) ^ Pixel32(patch.Get(), x, y));
    ASSERT_EQ(diff->Apply(MonitorOf(img)), 1);  // XOR twice gives the original back
    EXPECT_EQ(ImageBytes(img.Get()), ImageBytes(orig.Get()));
    SmartPtr<CBitmapRectChange> bmp = new CBitmapRectChange(R(20, 10, 27, 13), patch);
    ASSERT_EQ(bmp->Apply(MonitorOf(img)), 1);
    EXPECT_EQ(Pixel32(img.Get(), 20, 10), Pixel32(patch.Get(), 0, 0));
    EXPECT_EQ(Pixel32(img.Get(), 27, 13), Pixel32(patch.Get(), 7, 3));
    EXPECT_EQ(Pixel32(img.Get(), 19, 10), Pixel32(orig.Get(), 19, 10));
}

TEST(ChangeRecordTest, SolidFillWritesEveryPixelAtTheImageDepth) {
    struct Case {
        uint32_t bpp;
        int width;
        std::vector<uint8_t> pixel;  // the bytes every pixel of the area gets
    } cases[] = {
        {32, 3, {0xDD, 0xCC, 0xBB, 0xAA}}, {32, 4, {0xDD, 0xCC, 0xBB, 0xAA}}, {24, 3, {0xDD, 0xCC, 0xBB}},
        {16, 3, {0xDD, 0xCC}},             {16, 4, {0xDD, 0xCC}},             {15, 3, {0xDD, 0x4C}},
        {8, 5, {0xDD}},                    {4, 3, {0x0D}},                    {2, 3, {0x01}},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.bpp << " bits, width " << c.width);
        auto img = PatternImage(10, 6, c.bpp, 9);
        auto orig = img->Clone();
        SmartPtr<CSolidRectChange> fill = new CSolidRectChange(R(2, 1, 2 + c.width - 1, 4), 0xAABBCCDD);
        ASSERT_EQ(fill->Apply(MonitorOf(img)), 1);
        const uint32_t bpp = CBitmapImage::BytesPerPixel(c.bpp);
        ASSERT_EQ(bpp, c.pixel.size());
        const uint8_t* d = img->get_Bits()->get_Data();
        const uint8_t* o = orig->get_Bits()->get_Data();
        for (uint32_t y = 0; y < 6; ++y) {
            for (uint32_t x = 0; x < 10; ++x) {
                const bool inside = y >= 1 && y <= 4 && x >= 2 && x < static_cast<uint32_t>(2 + c.width);
                const uint8_t* p = d + y * img->get_Stride() + x * bpp;
                const uint8_t* q = o + y * img->get_Stride() + x * bpp;
                if (inside)
                    EXPECT_EQ(std::vector<uint8_t>(p, p + bpp), c.pixel) << x << "," << y;
                else
                    EXPECT_EQ(std::vector<uint8_t>(p, p + bpp), std::vector<uint8_t>(q, q + bpp)) << x << "," << y;
            }
        }
    }
}

TEST(ChangeRecordTest, RecordsReadBackAsWritten) {
    std::mt19937 rng(11);
    auto img = RandomImage(5, 3, 24, rng);
    SmartPtr<CMonitorStateChange> records[] = {
        new CMoveRectChange({-7, 9}, R(1, 2, 3, 4)),
        new CDiffRectChange(R(0, 0, 4, 2), img),
        new CSolidRectChange(R(-5, -6, 7, 8), 0x01020304),
        new CBitmapRectChange(R(10, 10, 14, 12), img),
    };
    for (auto& r : records) {
        SCOPED_TRACE(r->GetType());
        const auto bytes = Body(r.Get());
        SmartPtr<Base::MemoryStreamReadonly> in = Reader(bytes);
        SmartPtr<CMonitorStateChange> back;
        switch (r->GetType()) {
            case MonitorChangeType_MoveRect: back = CMoveRectChange::Deserialize(in.Get()); break;
            case MonitorChangeType_DiffRect: back = CDiffRectChange::Deserialize(in.Get()); break;
            case MonitorChangeType_SolidRect: back = CSolidRectChange::Deserialize(in.Get()); break;
            case MonitorChangeType_BitmapRect: back = CBitmapRectChange::Deserialize(in.Get()); break;
        }
        ASSERT_TRUE(back);
        EXPECT_EQ(back->GetType(), r->GetType());
        EXPECT_EQ(in->get_Position(), static_cast<int64_t>(bytes.size()));
        EXPECT_EQ(Body(back.Get()), bytes);
    }
}

TEST(ChangeRecordTest, ReadersRefuseImagesSmallerThanTheirRectangle) {
    const auto img = ByteWriter().u32(2).u32(2).u32(32).u32(16).raw(std::vector<uint8_t>(16)).b;
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        bool accepted;
    } cases[] = {
        {"exact", ByteWriter().i16(0).i16(0).i16(1).i16(1).raw(img).b, true},
        {"larger image", ByteWriter().i16(0).i16(0).i16(0).i16(0).raw(img).b, true},
        {"too narrow", ByteWriter().i16(0).i16(0).i16(2).i16(1).raw(img).b, false},
        {"too low", ByteWriter().i16(5).i16(5).i16(6).i16(7).raw(img).b, false},
        {"image cut short", ByteWriter().i16(0).i16(0).i16(1).i16(1).raw({img.begin(), img.end() - 1}).b, false},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(static_cast<bool>(CDiffRectChange::Deserialize(Reader(c.bytes).Get())), c.accepted);
        EXPECT_EQ(static_cast<bool>(CBitmapRectChange::Deserialize(Reader(c.bytes).Get())), c.accepted);
    }
}

TEST(ChangeRecordTest, FullSizeRecordWritesOnlyItsArea) {
    std::mt19937 rng(3);
    auto frame = RandomImage(1920, 1080, 32, rng);
    SmartPtr<CBitmapRectChangeFullsize> full = new CBitmapRectChangeFullsize(R(100, 100, 199, 149), frame);
    SmartPtr<MemoryStream> s = new MemoryStream();
    ASSERT_EQ(full->Serialize(s.Get()), 1);
    EXPECT_EQ(s->get_Length(), 8 + 16 + 100 * 50 * 4);
    SmartPtr<CBitmapRectChange> back = CBitmapRectChange::Deserialize(Reader(Bytes(s.Get())).Get());
    ASSERT_TRUE(back);
    EXPECT_EQ(back->get_Image()->get_Width(), 100u);
    EXPECT_EQ(back->get_Image()->get_Height(), 50u);
    EXPECT_EQ(Pixel32(back->get_Image().Get(), 0, 0), Pixel32(frame.Get(), 100, 100));
    EXPECT_EQ(Pixel32(back->get_Image().Get(), 99, 49), Pixel32(frame.Get(), 199, 149));
    // Applied (never on the viewer, but sound): the frame's area in place.
    auto target = PatternImage(1920, 1080, 32);
    ASSERT_EQ(full->Apply(MonitorOf(target)), 1);
    EXPECT_EQ(Pixel32(target.Get(), 150, 120), Pixel32(frame.Get(), 150, 120));
    // A rectangle outside the frame writes nothing.
    SmartPtr<CBitmapRectChangeFullsize> outside = new CBitmapRectChangeFullsize(R(1900, 0, 1920, 10), frame);
    SmartPtr<MemoryStream> s2 = new MemoryStream();
    EXPECT_EQ(outside->Serialize(s2.Get()), 0);
    EXPECT_EQ(s2->get_Length(), 0);
}

TEST(ChangeRecordTest, CursorRecord) {
    SmartPtr<CCursorState> cursor = new CCursorState(3, 4, 1, IDC_WAIT);
    SmartPtr<CCursorChange> change = new CCursorChange(cursor);
    SmartPtr<MonitorStateList> list = new MonitorStateList();
    SmartPtr<CDisplayState> state = new CDisplayState(list, new CCursorState(0, 0, 0, IDC_ARROW));
    ASSERT_EQ(change->Apply(state), 1);
    EXPECT_EQ(state->get_CursorState().Get(), cursor.Get());
    EXPECT_EQ(change->Apply(nullptr), 0);
    SmartPtr<CCursorChange> nullCursor = new CCursorChange(nullptr);
    EXPECT_EQ(ThrownMessage<Base::ArgumentNullException>([&] { nullCursor->Apply(state); }), "Argument val is NULL");
    const auto bytes = Body(change.Get());
    EXPECT_EQ(bytes.size(), 20u);
    SmartPtr<CCursorChange> back = CCursorChange::Deserialize(Reader(bytes).Get());
    ASSERT_TRUE(back);
    EXPECT_EQ(back->get_Cursor()->Equals(cursor.Get()), 1);
}

TEST(ChangeRecordTest, ClipboardRecord) {
    SmartPtr<CClipboardState> first = new CClipboardState(Base::String(u"first"));
    SmartPtr<CClipboardState> clip = new CClipboardState(Base::String(u"hi"));
    SmartPtr<CClipboardChange> change = new CClipboardChange(clip);
    EXPECT_EQ(change->GetType(), 2u);
    SmartPtr<CDisplayState> state = new CDisplayState(new MonitorStateList(), new CCursorState(0, 0, 0, IDC_ARROW));
    state->set_Clipboard(first);
    ASSERT_EQ(change->Apply(state), 1);
    EXPECT_EQ(state->get_Clipboard().Get(), clip.Get());
    EXPECT_EQ(change->Apply(nullptr), 0);
    EXPECT_EQ(ThrownMessage<Base::ArgumentNullException>([] { CClipboardChange(nullptr); }),
              "Argument clipboardState is NULL");
    // The body is the clipboard state's own wire form.
    const auto bytes = Body(change.Get());
    SmartPtr<MemoryStream> own = new MemoryStream();
    ASSERT_EQ(clip->Serialize(own.Get()), 1);
    EXPECT_EQ(bytes, Bytes(own.Get()));
    SmartPtr<CClipboardChange> back = CClipboardChange::Deserialize(Reader(bytes).Get());
    ASSERT_TRUE(back);
    EXPECT_EQ(back->get_Clipboard()->get_Text(), Base::String(u"hi"));
    // A clipboard type the reader does not know gives no record.
    EXPECT_FALSE(CClipboardChange::Deserialize(Reader(ByteWriter().u32(9).b).Get()));
}
