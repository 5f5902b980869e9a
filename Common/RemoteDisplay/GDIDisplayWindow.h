#pragma once
// The polling capture's change finder: CChangeAnalyzer cuts the XOR of two
// captures of a monitor into a grid of 16 x 16 blocks and lists those that
// hold a non-zero byte.
#include <cstdint>

#include "Base/List.h"
#include "Base/Object.h"
#include "Base/SmartPtr.h"
#include "RemoteDisplay/BitmapImage.h"
#include "RemoteDisplay/DisplayRect.h"

namespace RemoteDisplay {

using DisplayRectList = Base::List<Base::SmartPtr<CDisplayRect>>;

class CChangeAnalyzer : public virtual Base::Object {
public:
    static constexpr int32_t kBlockSize = 16;

    // The non-zero blocks, column by column (each column of blocks from top
    // to bottom, the columns from left to right), inclusive corners; the
    // last column and row are narrower where the image ends. Empty when
    // every byte is 0 or the image has no pixels. Null xorImage:
    // ArgumentNullException "Argument xorImage is NULL".
    Base::SmartPtr<DisplayRectList> GetChangedRects(Base::SmartPtr<CBitmapImage> xorImage);
};

}  // namespace RemoteDisplay
