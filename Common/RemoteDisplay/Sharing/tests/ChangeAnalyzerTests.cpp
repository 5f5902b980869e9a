/*
 * Changes single bytes in otherwise zeroed bitmaps and checks which blocks of at most 16 x 16
 * pixels the change analyzer lists for them. The rectangles it returns are turned into
 * "left,top,right,bottom" strings with inclusive corners, so that whole lists can be compared and
 * printed. The order of a list is part of the expectation, and an image without changes or without
 * pixels must give an empty one.
 */
#include "RemoteDisplay/Sharing/GDIDisplayWindow.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Base/Exception.h"
#include "DisplayTestUtil.h"

using namespace RemoteDisplay;
using Base::SmartPtr;

namespace {

SmartPtr<CBitmapImage> Zero(uint32_t w, uint32_t h, uint32_t bpp) {
    return new CBitmapImage(w, h, bpp, CBitmapImage::NewZeroedBuffer(CBitmapImage::ImageSize(w, h, bpp)));
}

// byteInPixel counts from the pixel's first byte: at 24 bits, byte 2 of pixel (5, 1079) lies at
// 1079 * stride + 5 * 3 + 2.
void SetByte(CBitmapImage* img, uint32_t x, uint32_t y, uint32_t byteInPixel, uint8_t v) {
    img->get_Bits()->get_Data()[y * img->get_Stride() + x * CBitmapImage::BytesPerPixel(img->get_BitsPerPixel()) +
                                byteInPixel] = v;
}

std::vector<std::string> Rects(SmartPtr<DisplayRectList> list) {
    std::vector<std::string> out;
    for (int i = 0; i < list->get_Count(); ++i) {
        auto r = list->get_Item(i);
        out.push_back(std::to_string(r->get_Left()) + "," + std::to_string(r->get_Top()) + "," +
                      std::to_string(r->get_Right()) + "," + std::to_string(r->get_Bottom()));
    }
    return out;
}

TEST(ChangeAnalyzer, ListsTheNonZeroBlocksColumnByColumn) {
    struct Case {
        const char* what;
        SmartPtr<CBitmapImage> image;
        std::vector<std::string> expected;
    };
    SmartPtr<CBitmapImage> all17 = Zero(17, 17, 32);
    std::memset(all17->get_Bits()->get_Data(), 0xFF, all17->get_Bits()->get_Length());
    SmartPtr<CBitmapImage> onePixel = Zero(1920, 1080, 32);
    // Block column 100 / 16 = 6 and block row 50 / 16 = 3, hence the expected rectangle from (96,
    // 48) to (111, 63).
    SetByte(onePixel.Get(), 100, 50, 0, 1);
    SmartPtr<CBitmapImage> bottomRow = Zero(1920, 1080, 24);
    // Block row 1079 / 16 = 67 starts at 1072 and is cut to the 8 rows left in the image.
    SetByte(bottomRow.Get(), 5, 1079, 2, 0x80);
    SmartPtr<CBitmapImage> second16 = Zero(40, 40, 16);
    SetByte(second16.Get(), 33, 2, 1, 0x01);
    SmartPtr<CBitmapImage> second15 = Zero(40, 40, 15);
    SetByte(second15.Get(), 39, 39, 1, 0x40);
    SmartPtr<CBitmapImage> twoColumns = Zero(64, 32, 8);
    // The later column is written first, so the expected order must come from the scan and not
    // from the order of the writes.
    SetByte(twoColumns.Get(), 40, 20, 0, 3);
    SetByte(twoColumns.Get(), 0, 0, 0, 3);
    SetByte(twoColumns.Get(), 50, 0, 0, 3);
    const Case cases[] = {
        {"all zero", Zero(64, 64, 32), {}},
        {"17 x 17 all changed", all17, {"0,0,15,15", "0,16,15,16", "16,0,16,15", "16,16,16,16"}},
        {"one pixel of full HD", onePixel, {"96,48,111,63"}},
        {"the bottom row", bottomRow, {"0,1072,15,1079"}},
        {"second byte of a 16-bit pixel", second16, {"32,0,39,15"}},
        {"second byte of a 15-bit pixel", second15, {"32,32,39,39"}},
        {"columns left to right, each top to bottom", twoColumns, {"0,0,15,15", "32,16,47,31", "48,0,63,15"}},
        {"the empty image", new CBitmapImage(), {}},
    };
    CChangeAnalyzer analyzer;
    for (const Case& c : cases) EXPECT_EQ(Rects(analyzer.GetChangedRects(c.image)), c.expected) << c.what;
}

TEST(ChangeAnalyzer, NullImageIsRefused) {
    CChangeAnalyzer analyzer;
    EXPECT_EQ(disptest::ThrownMessage<Base::ArgumentNullException>([&] { analyzer.GetChangedRects(nullptr); }),
              "Argument xorImage is NULL");
}

}  // namespace
