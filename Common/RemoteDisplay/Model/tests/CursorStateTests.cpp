#include "RemoteDisplay/Model/CursorState.h"

#include <gtest/gtest.h>

#include "Base/Exception.h"
#include "Base/MemoryStream.h"
#include "DisplayTestUtil.h"

using namespace RemoteDisplay;
using namespace disptest;
using Base::MemoryStream;
using Base::SmartPtr;

namespace {

SmartPtr<CBitmapImage> ArgbImage(uint32_t w, uint32_t h, const std::vector<uint32_t>& argb) {
    SmartPtr<CBitmapImage> img = new CBitmapImage();
    EXPECT_EQ(img->CopyFromArgb(argb, w, h), 1);
    return img;
}

std::vector<uint8_t> Write(CCursorState* c) {
    SmartPtr<MemoryStream> s = new MemoryStream();
    EXPECT_EQ(c->Serialize(s.Get()), 1);
    return Bytes(s.Get());
}

}  // namespace

TEST(CursorStateTest, StandardCursorIsTwentyBytes) {
    SmartPtr<CCursorState> c = new CCursorState(-5, 300, CURSOR_SHOWING, IDC_IBEAM);
    const auto bytes = Write(c.Get());
    EXPECT_EQ(bytes, ByteWriter().i32(-5).i32(300).u32(1).u32(32513).i32(0).b);
    SmartPtr<CCursorState> back = CCursorState::Deserialize(Reader(bytes).Get());
    ASSERT_TRUE(back);
    EXPECT_EQ(back->get_X(), -5);
    EXPECT_EQ(back->get_Y(), 300);
    EXPECT_EQ(back->get_Flags(), 1u);
    EXPECT_EQ(back->get_CursorId(), 32513u);
    EXPECT_FALSE(back->get_CustomCursorState());
    EXPECT_EQ(back->Equals(c.Get()), 1);
}

TEST(CursorStateTest, CustomShapeWithoutImagesIsThirtySixBytes) {
    SmartPtr<CCursorState> c = new CCursorState(1, 2, 0, new CCustomCursorState(0xABCD, 3, 4, nullptr, nullptr));
    const auto bytes = Write(c.Get());
    EXPECT_EQ(bytes, ByteWriter().i32(1).i32(2).u32(0).u32(0).i32(1).u32(0xABCD).u32(3).u32(4).i32(0).i32(0).b);
    SmartPtr<CCursorState> back = CCursorState::Deserialize(Reader(bytes).Get());
    ASSERT_TRUE(back && back->get_CustomCursorState());
    EXPECT_EQ(back->get_CustomCursorState()->get_Id(), 0xABCDu);
    EXPECT_EQ(back->get_CustomCursorState()->get_HotspotX(), 3u);
    EXPECT_EQ(back->get_CustomCursorState()->get_HotspotY(), 4u);
    EXPECT_FALSE(back->get_CustomCursorState()->get_MaskImage());
    EXPECT_FALSE(back->get_CustomCursorState()->get_ColorImage());
    EXPECT_EQ(back->get_CustomCursorState()->CreateIcon(), nullptr);
}

TEST(CursorStateTest, CustomStateReadsBackWithCursorIdZeroWhateverTheWireSays) {
    // hasCustom 7 also counts as present.
    auto bytes = ByteWriter().i32(0).i32(0).u32(1).u32(32512).i32(7).u32(9).u32(0).u32(0).i32(0).i32(0).b;
    SmartPtr<CCursorState> back = CCursorState::Deserialize(Reader(bytes).Get());
    ASSERT_TRUE(back && back->get_CustomCursorState());
    EXPECT_EQ(back->get_CursorId(), 0u);
}

TEST(CursorStateTest, CustomShapeWithImagesRoundTripsAndClonesOwnPixels) {
    std::vector<uint32_t> color = {0xFF112233, 0x80445566, 0x00000000, 0xFFFFFFFF, 0x01020304, 0xFF000000};
    std::vector<uint32_t> mask = {0, 0, 0x00FFFFFF, 0, 0, 0};
    SmartPtr<CCustomCursorState> shape =
        new CCustomCursorState(42, 1, 2, ArgbImage(3, 2, mask), ArgbImage(3, 2, color));
    SmartPtr<CCursorState> c = new CCursorState(10, 20, 1, shape);
    const auto bytes = Write(c.Get());
    SmartPtr<CCursorState> back = CCursorState::Deserialize(Reader(bytes).Get());
    ASSERT_TRUE(back && back->get_CustomCursorState());
    EXPECT_EQ(back->get_CustomCursorState()->get_ColorImage()->ToArgb(), color);
    EXPECT_EQ(back->get_CustomCursorState()->get_MaskImage()->ToArgb(), mask);
    EXPECT_EQ(Write(back.Get()), bytes);

    SmartPtr<CCursorState> clone = c->Clone();
    ASSERT_TRUE(clone->get_CustomCursorState());
    EXPECT_NE(clone->get_CustomCursorState().Get(), shape.Get());
    EXPECT_NE(clone->get_CustomCursorState()->get_ColorImage().Get(), shape->get_ColorImage().Get());
    EXPECT_NE(clone->get_CustomCursorState()->get_ColorImage()->get_Bits().Get(),
              shape->get_ColorImage()->get_Bits().Get());
    EXPECT_EQ(Write(clone.Get()), bytes);
    EXPECT_EQ(clone->Equals(c.Get()), 1);
}

TEST(CursorStateTest, CloneOfAShapeWithOneImageKeepsTheOtherNull) {
    SmartPtr<CCursorState> c =
        new CCursorState(0, 0, 0, new CCustomCursorState(1, 0, 0, ArgbImage(1, 2, {0, 0}), nullptr));
    SmartPtr<CCursorState> clone = c->Clone();
    EXPECT_TRUE(clone->get_CustomCursorState()->get_MaskImage());
    EXPECT_FALSE(clone->get_CustomCursorState()->get_ColorImage());
}

TEST(CursorStateTest, ShapeAndEqualityComparisons) {
    SmartPtr<CCustomCursorState> shapeA = new CCustomCursorState(32512, 0, 0, nullptr, nullptr);
    SmartPtr<CCustomCursorState> shapeA2 = new CCustomCursorState(32512, 5, 5, nullptr, nullptr);
    SmartPtr<CCustomCursorState> shapeB = new CCustomCursorState(7, 0, 0, nullptr, nullptr);
    struct Case {
        const char* what;
        SmartPtr<CCursorState> a, b;
        int sameShape;
        int equal;
    } cases[] = {
        {"same standard, same place", new CCursorState(1, 2, 1, IDC_ARROW), new CCursorState(1, 2, 1, IDC_ARROW), 1,
         1},
        {"same standard, other place", new CCursorState(1, 2, 1, IDC_ARROW), new CCursorState(9, 2, 1, IDC_ARROW), 1,
         0},
        {"same standard, other flags", new CCursorState(1, 2, 1, IDC_ARROW), new CCursorState(1, 2, 0, IDC_ARROW), 1,
         0},
        {"other standard", new CCursorState(1, 2, 1, IDC_ARROW), new CCursorState(1, 2, 1, IDC_HAND), 0, 0},
        {"custom with equal id", new CCursorState(1, 2, 1, shapeA), new CCursorState(1, 2, 1, shapeA2), 1, 1},
        {"custom at other place", new CCursorState(1, 2, 1, shapeA), new CCursorState(3, 2, 1, shapeA), 1, 0},
        {"custom with other id", new CCursorState(1, 2, 1, shapeA), new CCursorState(1, 2, 1, shapeB), 0, 0},
        {"standard vs custom whose id is its number", new CCursorState(1, 2, 1, IDC_ARROW),
         new CCursorState(1, 2, 1, shapeA), 0, 0},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.a->IsSameShape(c.b), c.sameShape);
        EXPECT_EQ(c.b->IsSameShape(c.a), c.sameShape);
        EXPECT_EQ(c.a->Equals(c.b.Get()), c.equal);
        EXPECT_EQ(c.b->Equals(c.a.Get()), c.equal);
    }
    SmartPtr<CCursorState> s = new CCursorState(0, 0, 0, IDC_ARROW);
    EXPECT_EQ(s->IsSameShape(nullptr), 0);
    EXPECT_EQ(s->Equals(nullptr), 0);
    EXPECT_EQ(s->Equals(shapeA.Get()), 0);
}

TEST(CursorStateTest, RefusedInputs) {
    EXPECT_EQ(ThrownMessage<Base::ArgumentNullException>([] { CCursorState(0, 0, 0, SmartPtr<CCustomCursorState>()); }),
              "Argument customCursorState is NULL");
    SmartPtr<CCursorState> s = new CCursorState(0, 0, 0, IDC_ARROW);
    EXPECT_EQ(ThrownMessage<Base::ArgumentNullException>([&] { s->Serialize(nullptr); }), "Argument s is NULL");
    EXPECT_EQ(ThrownMessage<Base::ArgumentNullException>([] { CCursorState::Deserialize(nullptr); }),
              "Argument s is NULL");
    // Ends inside the fixed part, and inside the custom header.
    for (size_t cut : {0u, 7u, 19u, 20u, 31u, 35u}) {
        auto bytes = ByteWriter().i32(0).i32(0).u32(0).u32(0).i32(1).u32(1).u32(0).u32(0).i32(0).i32(0).b;
        bytes.resize(cut);
        EXPECT_EQ(ThrownMessage<Base::IOException>([&] { CCursorState::Deserialize(Reader(bytes).Get()); }),
                  "ReadPrimitive failed")
            << cut;
    }
}

TEST(CursorStateTest, ImagesThatCannotBeReadOrAreTooLargeRefuseTheState) {
    auto header = [] { return ByteWriter().i32(0).i32(0).u32(0).u32(0).i32(1).u32(1).u32(0).u32(0); };
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
    } cases[] = {
        // A mask of 257 x 1 at 32 bits per pixel, bytes all there.
        {"mask too wide", header().i32(1).u32(257).u32(1).u32(32).u32(257 * 4).raw(std::vector<uint8_t>(257 * 4)).b},
        {"colour too tall",
         header().i32(0).i32(1).u32(1).u32(513).u32(32).u32(513 * 4).raw(std::vector<uint8_t>(513 * 4)).b},
        {"depth 7", header().i32(1).u32(1).u32(1).u32(7).u32(4).raw(std::vector<uint8_t>(4)).b},
        {"pixels missing", header().i32(1).u32(2).u32(2).u32(32).u32(16).raw(std::vector<uint8_t>(8)).b},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(CCursorState::Deserialize(Reader(c.bytes).Get()));
    }
    // The largest accepted size reads.
    auto ok = header().i32(0).i32(1).u32(256).u32(512).u32(32).u32(256 * 512 * 4).raw(std::vector<uint8_t>(256 * 512 * 4)).b;
    EXPECT_TRUE(CCursorState::Deserialize(Reader(ok).Get()));
}

TEST(CursorStateTest, CreateIconFromAnAlphaColourImage) {
    std::vector<uint32_t> color = {0xFF112233, 0x80445566, 0x00000000, 0x40FFFFFF};
    SmartPtr<CCustomCursorState> shape =
        new CCustomCursorState(1, 1, 0, ArgbImage(2, 2, {0, 0, 0x00FFFFFF, 0}), ArgbImage(2, 2, color));
    auto icon = shape->CreateIcon();
    ASSERT_TRUE(icon);
    EXPECT_EQ(icon->width, 2u);
    EXPECT_EQ(icon->height, 2u);
    EXPECT_EQ(icon->hotspotX, 1u);
    EXPECT_EQ(icon->hotspotY, 0u);
    EXPECT_EQ(icon->argb, color);
}

TEST(CursorStateTest, CreateIconFromAColourImageWithoutAlphaUsesTheMask) {
    std::vector<uint32_t> color = {0x00112233, 0x00445566, 0x00000000, 0x00FFFFFF};
    std::vector<uint32_t> mask = {0x00000000, 0x00FFFFFF, 0x00FFFFFF, 0x00000000};
    SmartPtr<CCustomCursorState> shape = new CCustomCursorState(1, 0, 0, ArgbImage(2, 2, mask), ArgbImage(2, 2, color));
    auto icon = shape->CreateIcon();
    ASSERT_TRUE(icon);
    EXPECT_EQ(icon->argb, (std::vector<uint32_t>{0xFF112233, 0, 0, 0xFFFFFFFF}));
}

TEST(CursorStateTest, CreateIconFromAMonochromeMask) {
    // Upper half AND, lower half XOR: transparent, black, white, inverted.
    std::vector<uint32_t> mask = {0x00FFFFFF, 0, 0, 0x00FFFFFF,  // AND
                                  0, 0, 0x00FFFFFF, 0x00FFFFFF};  // XOR
    SmartPtr<CCustomCursorState> shape = new CCustomCursorState(1, 0, 0, ArgbImage(4, 2, mask), nullptr);
    auto icon = shape->CreateIcon();
    ASSERT_TRUE(icon);
    EXPECT_EQ(icon->width, 4u);
    EXPECT_EQ(icon->height, 1u);
    EXPECT_EQ(icon->argb, (std::vector<uint32_t>{0, 0xFF000000, 0xFFFFFFFF, 0xFF000000}));
}

TEST(CursorStateTest, CreateIconRefusesShapesWindowsWouldRefuse) {
    SmartPtr<Base::ByteArray> bits16 = CBitmapImage::NewZeroedBuffer(CBitmapImage::ImageSize(2, 2, 16));
    struct Case {
        const char* what;
        SmartPtr<CCustomCursorState> shape;
    } cases[] = {
        {"odd monochrome mask", new CCustomCursorState(1, 0, 0, ArgbImage(1, 3, {0, 0, 0}), nullptr)},
        {"16-bit colour", new CCustomCursorState(1, 0, 0, nullptr, new CBitmapImage(2, 2, 16, bits16))},
        {"mask narrower than colour",
         new CCustomCursorState(1, 0, 0, ArgbImage(1, 2, {0, 0}), ArgbImage(2, 2, {0, 0, 0, 0}))},
        {"mask lower than colour",
         new CCustomCursorState(1, 0, 0, ArgbImage(2, 1, {0, 0}), ArgbImage(2, 2, {0, 0, 0, 0}))},
        {"empty image", new CCustomCursorState(1, 0, 0, new CBitmapImage(), nullptr)},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.shape->CreateIcon(), nullptr);
    }
}
