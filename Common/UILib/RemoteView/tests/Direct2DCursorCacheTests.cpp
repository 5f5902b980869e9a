/*
 * Exercises the cursor cache from a cursor state to a drawable image, both for custom shapes found
 * by their id and for standard cursors read from an Xcursor theme on disk. Shape and At build the
 * states handed to GetCursorData, while WriteThemeCursor puts real cursor files on the search path
 * before the cache that reads them is made. Each cache test makes its own cache, so only the theme
 * files outlast a test. The theme name hvempty stands for a theme without cursors: nothing here
 * writes files for it.
 */
#include "UILib/RemoteView/Direct2DCursorCache.h"

#include <filesystem>

#include <gtest/gtest.h>

#include <X11/Xcursor/Xcursor.h>

#include "Base/Exception.h"
#include "UILibTestSupport.h"

using namespace RemoteDisplay;
using Base::SmartPtr;

namespace {

// A custom shape of w x h pixels, all of one straight ARGB colour.
SmartPtr<CCustomCursorState> Shape(uint32_t id, uint32_t w, uint32_t h, uint32_t argb, uint32_t hx = 0,
                                   uint32_t hy = 0) {
    // The size is widened to 64 bits before multiplying, so large dimensions cannot wrap in 32-bit
    // arithmetic.
    SmartPtr<CBitmapImage> color = new CBitmapImage(w, h, 32, CBitmapImage::NewZeroedBuffer(uint64_t{w} * h * 4));
    std::vector<uint32_t> pixels(size_t{w} * h, argb);
    // EXPECT and not ASSERT: a fatal assertion returns without a value, which does not compile in
    // a function that returns one.
    EXPECT_EQ(color->CopyFromArgb(pixels, w, h), 1);
    // Mask: 1 bit per pixel stored as one byte per pixel below depth 8; all
    // zero (opaque where the colour has no alpha).
    SmartPtr<CBitmapImage> mask = new CBitmapImage(w, h, 32, CBitmapImage::NewZeroedBuffer(uint64_t{w} * h * 4));
    return new CCustomCursorState(id, hx, hy, mask, color);
}

// Position (5, 6) and the showing flag are the same for every shape, so states built here differ
// only in the shape they carry.
SmartPtr<CCursorState> At(SmartPtr<CCustomCursorState> shape) { return new CCursorState(5, 6, 1, shape); }

// Writes a one-image cursor file `name` into theme `theme` on the test path.
void WriteThemeCursor(const std::string& theme, const std::string& name, int w, int h, int hx, int hy,
                      uint32_t pixel) {
    const auto dir = std::filesystem::path(uitest::CursorThemePath()) / theme / "cursors";
    std::filesystem::create_directories(dir);
    XcursorImage* image = XcursorImageCreate(w, h);
    ASSERT_NE(image, nullptr);
    // The nominal size is what a requested cursor size is matched against, and it is independent
    // of w x h. The theme test asks for 24 as well.
    image->size = 24;
    image->xhot = hx;
    image->yhot = hy;
    // Xcursor pixels are premultiplied ARGB. The callers pass opaque colours, for which straight
    // and premultiplied values are the same.
    for (int i = 0; i < w * h; ++i) image->pixels[i] = pixel;
    XcursorImages* images = XcursorImagesCreate(1);
    images->images[0] = image;
    // XcursorImagesCreate only reserves room and leaves the count at zero; without this line the
    // image would be neither saved nor freed by XcursorImagesDestroy.
    images->nimage = 1;
    ASSERT_TRUE(XcursorFilenameSaveImages((dir / name).c_str(), images));
    XcursorImagesDestroy(images);
}

TEST(CursorDataTest, NullImageThrows) {
    try {
        // Exceptions are thrown as pointers here, so the handler has to delete what it catches.
        // The message carries the parameter's name, bitmap.
        SmartPtr<CDirect2DCursorData> d = new CDirect2DCursorData(QImage(), 0, 0);
        FAIL();
    } catch (Base::ArgumentNullException* e) {
        EXPECT_EQ(e->get_Message().ToUtf8String(), "Argument bitmap is NULL");
        delete e;
    }
}

TEST(CursorCacheTest, KnownCustomIdKeepsTheFirstImage) {
    SmartPtr<CDirect2DCursorCache> cache = new CDirect2DCursorCache("hvempty");
    cache->Initialize();
    SmartPtr<CDirect2DCursorData> first = cache->GetCursorData(At(Shape(77, 4, 4, 0xFFFF0000u, 1, 2)));
    ASSERT_TRUE(first);
    EXPECT_EQ(first->get_HotspotX(), 1u);
    EXPECT_EQ(first->get_HotspotY(), 2u);
    EXPECT_EQ(first->get_Bitmap().format(), QImage::Format_ARGB32_Premultiplied);
    EXPECT_EQ(first->get_Bitmap().pixel(0, 0), 0xFFFF0000u);
    // Same id 77 but another size, colour and hotspot: the id alone decides, so the new pixels are
    // ignored and the very same object comes back.
    SmartPtr<CDirect2DCursorData> again = cache->GetCursorData(At(Shape(77, 8, 8, 0xFF00FF00u)));
    EXPECT_EQ(again.Get(), first.Get());
    EXPECT_EQ(again->get_Bitmap().pixel(0, 0), 0xFFFF0000u);
}

TEST(CursorCacheTest, PixelsArePremultiplied) {
    SmartPtr<CDirect2DCursorCache> cache = new CDirect2DCursorCache("hvempty");
    // Initialize has not been called on this cache: a custom shape is converted without it.
    SmartPtr<CDirect2DCursorData> d = cache->GetCursorData(At(Shape(1, 2, 2, 0x80FF0000u)));
    ASSERT_TRUE(d);
    // Reads the stored word directly, because QImage::pixel() would undo the premultiplication and
    // return red as 0xFF again.
    const uint32_t raw = reinterpret_cast<const uint32_t*>(d->get_Bitmap().constBits())[0];
    EXPECT_EQ(raw >> 24, 0x80u);
    EXPECT_EQ((raw >> 16) & 0xFF, 0x80u);  // 0xFF scaled by alpha 0x80
}

TEST(CursorCacheTest, FailingIconGivesNullAndIsTriedAgain) {
    SmartPtr<CDirect2DCursorCache> cache = new CDirect2DCursorCache("hvempty");
    cache->Initialize();
    // No images at all: CreateIcon fails.
    SmartPtr<CCustomCursorState> broken = new CCustomCursorState(9, 0, 0, nullptr, nullptr);
    EXPECT_FALSE(cache->GetCursorData(At(broken)));
    // A failure leaves no entry behind. If a null were stored under id 9, the good shape with that
    // id below would never be converted.
    EXPECT_EQ(cache->get_CustomCursors()->get_Count(), 0);
    EXPECT_TRUE(cache->GetCursorData(At(Shape(9, 3, 3, 0xFF0000FFu))));
    EXPECT_EQ(cache->get_CustomCursors()->get_Count(), 1);
}

// Worked through: ids 1 to 256 fill the cache, then each new id pushes out one. Id 257 removes 2,
// because 1 was just used, and id 300 removes 45. That leaves 1 and 46 to 300, which is 1 + 255 =
// 256 entries.
TEST(CursorCacheTest, AtMost256ShapesLeastRecentlyUsedFirstOut) {
    SmartPtr<CDirect2DCursorCache> cache = new CDirect2DCursorCache("hvempty");
    cache->Initialize();
    SmartPtr<CDirect2DCursorData> keep;
    for (uint32_t id = 1; id <= 300; ++id) {
        ASSERT_TRUE(cache->GetCursorData(At(Shape(id, 2, 2, 0xFF000000u | id))));
        // The colour 0 passed for shape 1 never shows, since the id is already known. Holding the
        // object in keep also means its address cannot be reused, so equal pointers prove that
        // shape 1 was not dropped and converted anew.
        if (id == 1) keep = cache->GetCursorData(At(Shape(1, 2, 2, 0)));
        // Shape 1 stays in use throughout.
        EXPECT_EQ(cache->GetCursorData(At(Shape(1, 2, 2, 0))).Get(), keep.Get());
        EXPECT_LE(cache->get_CustomCursors()->get_Count(), CDirect2DCursorCache::kMaxCustomCursors);
    }
    EXPECT_EQ(cache->get_CustomCursors()->get_Count(), 256);
    EXPECT_TRUE(cache->get_CustomCursors()->ContainsKey(1));
    EXPECT_TRUE(cache->get_CustomCursors()->ContainsKey(300));
    EXPECT_FALSE(cache->get_CustomCursors()->ContainsKey(2));   // the oldest others went
    EXPECT_FALSE(cache->get_CustomCursors()->ContainsKey(45));
    EXPECT_TRUE(cache->get_CustomCursors()->ContainsKey(46));
}

TEST(CursorCacheTest, ThemeOnTheSearchPathSuppliesTheArrowWithItsHotspot) {
    WriteThemeCursor("hvtest", "left_ptr", 8, 10, 3, 4, 0xFF00FF00u);
    WriteThemeCursor("hvtest", "xterm", 5, 16, 2, 8, 0xFFFFFFFFu);
    SmartPtr<CDirect2DCursorCache> cache = new CDirect2DCursorCache("hvtest", 24);
    EXPECT_EQ(cache->Initialize(), 1);
    // A state made with a standard cursor id instead of a shape: the arrow comes from the theme's
    // left_ptr file and the I-beam from xterm.
    SmartPtr<CDirect2DCursorData> arrow = cache->GetCursorData(new CCursorState(0, 0, 1, IDC_ARROW));
    ASSERT_TRUE(arrow);
    EXPECT_EQ(arrow->get_Bitmap().size(), QSize(8, 10));
    EXPECT_EQ(arrow->get_HotspotX(), 3u);
    EXPECT_EQ(arrow->get_HotspotY(), 4u);
    // (7, 9) is the last pixel of the 8 x 10 image, so the copy reaches the far corner.
    EXPECT_EQ(arrow->get_Bitmap().pixel(7, 9), 0xFF00FF00u);
    SmartPtr<CDirect2DCursorData> beam = cache->GetCursorData(new CCursorState(0, 0, 1, IDC_IBEAM));
    ASSERT_TRUE(beam);
    EXPECT_EQ(beam->get_HotspotY(), 8u);
    // Not in the theme: nothing to draw.
    EXPECT_FALSE(cache->GetCursorData(new CCursorState(0, 0, 1, IDC_WAIT)));
    EXPECT_FALSE(cache->GetCursorData(new CCursorState(0, 0, 1, 12345)));
}

TEST(CursorCacheTest, ArrowIsDrawnWhereTheThemeHasNone) {
    SmartPtr<CDirect2DCursorCache> cache = new CDirect2DCursorCache("hvempty");
    cache->Initialize();
    // The one entry is the built-in arrow; other standard cursors have no drawn substitute.
    EXPECT_EQ(cache->get_StandardCursors()->get_Count(), 1);
    SmartPtr<CDirect2DCursorData> arrow = cache->GetCursorData(new CCursorState(0, 0, 1, IDC_ARROW));
    ASSERT_TRUE(arrow);
    EXPECT_EQ(arrow->get_HotspotX(), 0u);
    EXPECT_EQ(arrow->get_HotspotY(), 0u);
    EXPECT_EQ(qAlpha(arrow->get_Bitmap().pixel(0, 0)), 255);       // the tip
    EXPECT_EQ(qAlpha(arrow->get_Bitmap().pixel(11, 0)), 0);        // beside it
}

TEST(CursorCacheTest, InitializeEmptiesTheCustomShapes) {
    SmartPtr<CDirect2DCursorCache> cache = new CDirect2DCursorCache("hvempty");
    cache->Initialize();
    ASSERT_TRUE(cache->GetCursorData(At(Shape(3, 2, 2, 0xFF000000u))));
    // A second Initialize starts over, so a shape id seen before it has to be converted again.
    cache->Initialize();
    EXPECT_EQ(cache->get_CustomCursors()->get_Count(), 0);
    EXPECT_FALSE(cache->GetCursorData(nullptr));
}

}  // namespace
