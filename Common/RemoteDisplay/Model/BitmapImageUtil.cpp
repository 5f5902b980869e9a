/*
 * Computes XOR differences between two images of the same size, either over the whole buffers or
 * inside one rectangle. Both overloads reject null images by exception and unsuitable ones by a
 * null result, then let CBitLogic do the byte work into a new buffer. The whole-image form also
 * reports equality, while the rectangle form goes row by row and returns an image with its own,
 * usually smaller, stride.
 */
#include "RemoteDisplay/Model/BitmapImageUtil.h"

#include <limits>

#include "Base/Exception.h"
#include "RemoteDisplay/Model/BitLogic.h"

namespace RemoteDisplay {

using Base::ByteArray;
using Base::SmartPtr;

namespace {
void CheckImages(CBitmapImage* img1, CBitmapImage* img2) {
    if (!img1) HV_THROW(new Base::ArgumentNullException(u"Argument img1 is NULL"));
    if (!img2) HV_THROW(new Base::ArgumentNullException(u"Argument img2 is NULL"));
}
}  // namespace

SmartPtr<CBitmapImage> CBitmapImageUtil::XORImages(SmartPtr<CBitmapImage> img1, SmartPtr<CBitmapImage> img2,
                                                   int& identical) {
    CheckImages(img1, img2);
    // This also compares the buffer lengths, so the checks on the first buffer's length below hold
    // for the second as well.
    if (!img1->IsSameSize(img2)) return nullptr;
    SmartPtr<ByteArray> a = img1->get_Bits(), b = img2->get_Bits();
    const uint64_t length = a->get_Length();
    // The upper limit exists because the length is passed on as 32 bits. Two empty images have
    // length 0 and also end here with null.
    if (length != CBitmapImage::ImageSize(img1->get_Width(), img1->get_Height(), img1->get_BitsPerPixel()) ||
        length > std::numeric_limits<uint32_t>::max() || length == 0 || !a->get_Data() || !b->get_Data())
        return nullptr;
    SmartPtr<ByteArray> out = new ByteArray(length);
    if (!out->get_Data()) return nullptr;
    int flag = 1;
    CBitLogic::Instance()->XORAndCompare(a->get_Data(), b->get_Data(), out->get_Data(),
                                         static_cast<uint32_t>(length), &flag);
    // Written only on success, so callers must test the result for null before they trust the
    // flag.
    identical = flag;
    return new CBitmapImage(img1->get_Width(), img1->get_Height(), img1->get_BitsPerPixel(), out);
}

SmartPtr<CBitmapImage> CBitmapImageUtil::XORImages(SmartPtr<CBitmapImage> img1, SmartPtr<CBitmapImage> img2,
                                                   SmartPtr<CDisplayRect> r) {
    CheckImages(img1, img2);
    if (!r) HV_THROW(new Base::ArgumentNullException(u"Argument r is NULL"));
    if (!img1->IsSameSize(img2) || !img1->IsRectContained(r)) return nullptr;
    const uint32_t depth = img1->get_BitsPerPixel();
    const uint64_t full = CBitmapImage::ImageSize(img1->get_Width(), img1->get_Height(), depth);
    SmartPtr<ByteArray> a = img1->get_Bits(), b = img2->get_Bits();
    if (a->get_Length() != full || !a->get_Data() || !b->get_Data()) return nullptr;
    const uint32_t w = static_cast<uint32_t>(r->Width());
    const uint32_t h = static_cast<uint32_t>(r->Height());
    const uint64_t bpp = CBitmapImage::BytesPerPixel(depth);
    const uint64_t outStride = CBitmapImage::Stride(w, depth);
    // The padding of the result stays 0 because the loop writes pixel bytes only: three pixels of
    // 24 bits fill 9 bytes of a 12-byte row.
    SmartPtr<ByteArray> out = CBitmapImage::NewZeroedBuffer(outStride * h);
    if (!out) return nullptr;
    SmartPtr<CBitmapImage> result = new CBitmapImage(w, h, depth, out);
    const uint64_t stride = img1->get_Stride();
    // One offset serves both inputs, as equal width and depth mean equal stride. With 32 bits,
    // width 10, top 3 and left 2 it is 3 * 40 + 2 * 4 = 128.
    const uint64_t offset = static_cast<uint64_t>(r->get_Top()) * stride + static_cast<uint64_t>(r->get_Left()) * bpp;
    const uint32_t rowBytes = static_cast<uint32_t>(w * bpp);
    CBitLogic* logic = CBitLogic::Instance();
    for (uint32_t y = 0; y < h; ++y)
        logic->XOR(a->get_Data() + offset + y * stride, b->get_Data() + offset + y * stride,
                   out->get_Data() + y * outStride, rowBytes);
    return result;
}

}  // namespace RemoteDisplay
