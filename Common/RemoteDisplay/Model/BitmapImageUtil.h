#pragma once
// XOR differences of whole images and of one rectangle of two images.
// XORing a difference into the first image (CBitmapImage::XORRect) gives the
// second, and the other way round.
#include "Base/SmartPtr.h"
#include "RemoteDisplay/Model/BitmapImage.h"
#include "RemoteDisplay/Model/DisplayRect.h"

namespace RemoteDisplay {

class CBitmapImageUtil {
public:
    // The XOR of the two whole buffers (row padding included) as an image of
    // the first's size, with `identical` set to 1 exactly when the buffers
    // are equal. Null when the images differ in size, depth or buffer length
    // (the flag is then left as it was). Null images: ArgumentNullException
    // "Argument img1 is NULL" / "Argument img2 is NULL".
    static Base::SmartPtr<CBitmapImage> XORImages(Base::SmartPtr<CBitmapImage> img1,
                                                  Base::SmartPtr<CBitmapImage> img2, int& identical);
    // The XOR of rectangle r of both images, as an image of the rectangle's
    // size. Null when the images are not the same size or r is not inside
    // them. Null r: ArgumentNullException "Argument r is NULL".
    static Base::SmartPtr<CBitmapImage> XORImages(Base::SmartPtr<CBitmapImage> img1,
                                                  Base::SmartPtr<CBitmapImage> img2, Base::SmartPtr<CDisplayRect> r);
};

}  // namespace RemoteDisplay
