/*
 * Walks the difference image in steps of kBlockSize, columns outside and rows inside, and gives
 * each block that IsRectZero does not report as zero a rectangle of its own; neighbouring blocks
 * are not merged.
 */
#include "RemoteDisplay/GDIDisplayWindow.h"

#include <algorithm>

#include "Base/Exception.h"

namespace RemoteDisplay {

using Base::SmartPtr;

SmartPtr<DisplayRectList> CChangeAnalyzer::GetChangedRects(SmartPtr<CBitmapImage> xorImage) {
    if (!xorImage) HV_THROW(new Base::ArgumentNullException(u"Argument xorImage is NULL"));
    SmartPtr<DisplayRectList> rects = new DisplayRectList();
    const int64_t width = xorImage->get_Width(), height = xorImage->get_Height();
    for (int64_t x = 0; x < width; x += kBlockSize) {
        // Corners are inclusive, hence the - 1: a width of 20 gives blocks 0-15 and 16-19.
        const int64_t right = std::min(x + kBlockSize - 1, width - 1);
        for (int64_t y = 0; y < height; y += kBlockSize) {
            const int64_t bottom = std::min(y + kBlockSize - 1, height - 1);
            const CDisplayRect block(static_cast<int32_t>(x), static_cast<int32_t>(y), static_cast<int32_t>(right),
                                     static_cast<int32_t>(bottom));
            if (!xorImage->IsRectZero(&block))
                rects->Add(new CDisplayRect(block.get_Left(), block.get_Top(), block.get_Right(), block.get_Bottom()));
        }
    }
    return rects;
}

}  // namespace RemoteDisplay
