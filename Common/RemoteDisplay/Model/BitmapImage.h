#pragma once
// CBitmapImage: every picture of the remote display model (monitor images,
// changed rectangles and their XOR differences, cursor shapes).
//
// Depths 2, 4, 8, 15, 16, 24 and 32 bits per pixel (0 only in the empty
// image). Rows are top-down. Storage bits per pixel: 8 below depth 8 (one
// byte per pixel, the value in its low bits), 16 for depth 15, else the
// depth. Stride = ((width * storage bits + 31) / 32) * 4. The buffer of a
// constructed image is exactly stride * height bytes; buffers made here are
// zero-filled, so row padding is 0.
//
// Wire form: width, height, depth (u32 each), then for depth 8 and above the
// byte-array form of the whole buffer (u32 count = stride * height, the
// bytes, padding included); for depth 4 each row packed two pixels a byte
// (first pixel in the low nibble, an odd last pixel as a whole byte); for
// depth 2 each row packed four pixels a byte (first pixel in bits 0-1), the
// width mod 4 last pixels as whole bytes. Packed rows carry no padding.
//
// Rectangle operations take CDisplayRect (inclusive corners) and change
// nothing and answer 0 (or null) when the rectangle is not inside the image,
// or the second image has another depth or is narrower or lower than the
// rectangle.
//
// No lock: an image that several threads see must not be changed in place.
#include <cstdint>
#include <span>
#include <vector>

#include "Base/ByteArray.h"
#include "Base/Object.h"
#include "Base/SmartPtr.h"
#include "Base/Stream.h"
#include "RemoteDisplay/Model/DisplayRect.h"

namespace RemoteDisplay {

class CGDICaptureContext;

class CBitmapImage : public virtual Base::Object {
public:
    // Largest width and height Deserialize accepts.
    static constexpr uint32_t kMaxWireDimension = 32767;

    // The empty image: 0 x 0 x 0 with an empty buffer.
    CBitmapImage();
    // Takes a reference to `buffer` (no copy). In this order: a zero width,
    // height or depth: ArgumentOutOfRangeException "width, height, and
    // bitsPerPixel cannot be 0"; null buffer: ArgumentNullException "Argument
    // buffer is NULL"; length != stride * height: InvalidArgumentException
    // "buffer length is wrong for the given width, height, and bitsPerPixel".
    CBitmapImage(uint32_t width, uint32_t height, uint32_t bitsPerPixel, Base::SmartPtr<Base::ByteArray> buffer);

    uint32_t get_Width() const { return m_width; }
    uint32_t get_Height() const { return m_height; }
    uint32_t get_BitsPerPixel() const { return m_bitsPerPixel; }
    Base::SmartPtr<Base::ByteArray> get_Bits() const { return m_bits; }
    uint64_t get_Stride() const { return Stride(m_width, m_bitsPerPixel); }

    // Whether the depth is one of the seven.
    static bool IsSupportedDepth(uint32_t bitsPerPixel);
    static uint32_t StorageBits(uint32_t bitsPerPixel);
    static uint32_t BytesPerPixel(uint32_t bitsPerPixel) { return StorageBits(bitsPerPixel) / 8; }
    // In 64 bits; never overflows for 32-bit arguments.
    static uint64_t Stride(uint32_t width, uint32_t bitsPerPixel);
    // stride * height, or UINT64_MAX when that does not fit 64 bits.
    static uint64_t ImageSize(uint32_t width, uint32_t height, uint32_t bitsPerPixel);
    // A zero-filled buffer of `size` bytes; null when it cannot be allocated.
    static Base::SmartPtr<Base::ByteArray> NewZeroedBuffer(uint64_t size);

    // Null s: ArgumentNullException "Argument s is NULL". 0 for a depth
    // below 8 other than 2 and 4 (after the 12-byte header), and for an
    // image whose buffer does not hold stride * height bytes.
    int Serialize(Base::Stream* s);
    // Fills this empty image from the wire form; 0 (image unchanged) for a
    // depth outside the seven, a width or height of 0 or above 32767, a byte
    // count other than stride * height, or fewer bytes left in the stream
    // than the pixels need (checked before anything is allocated). Short
    // header: IOException "ReadPrimitive failed". Takes a zero-copy view
    // when the stream can hand one out.
    int Deserialize(Base::Stream* s);
    // The same, refusing (0, after the header, before anything is
    // allocated) an image of more than `pixelBudget` pixels; a read image's
    // pixels are taken off the budget. So a record of several images
    // (a display state, a change set) bounds all of them together.
    int Deserialize(Base::Stream* s, uint64_t& pixelBudget);
    // Writes rectangle r of this image in the wire form of an image of the
    // rectangle's size (the bytes Serialize(CopyRect(r)) writes). 0 when the
    // rectangle is not contained. Null s: "Argument s is NULL"; for depth 8
    // and above a stream that is not a Base::MemoryStream:
    // InvalidArgumentException "Not a memory stream".
    int SerializeRectAsBitmap(Base::Stream* s, Base::SmartPtr<CDisplayRect> r);

    Base::SmartPtr<CBitmapImage> Clone();
    // Null img: ArgumentNullException "Argument img is NULL".
    int IsSameSize(Base::SmartPtr<CBitmapImage> img);
    // Null r: ArgumentNullException "Argument r is NULL".
    int IsRectContained(Base::SmartPtr<CDisplayRect> r);
    int IsRectContained(const CDisplayRect* r);
    // 1 when every pixel byte of r is 0; 0 when one is not or r is not
    // contained. Null r: "Argument r is NULL".
    int IsRectZero(const CDisplayRect* r);
    Base::SmartPtr<CBitmapImage> CopyRect(Base::SmartPtr<CDisplayRect> r);
    // XORs `xorImage` (its top-left w x h pixels) into rectangle r, in place.
    int XORRect(Base::SmartPtr<CBitmapImage> xorImage, Base::SmartPtr<CDisplayRect> r);
    // Copies `source` (its top-left w x h pixels) into rectangle r, in place.
    int PasteRect(Base::SmartPtr<CDisplayRect> r, Base::SmartPtr<CBitmapImage> source);

    // Grabs the context's area into this image as 32 bits per pixel; 0 (image
    // unchanged) when the context is null or not initialised, or the grab fails.
    int CopyFromCaptureContext(Base::SmartPtr<CGDICaptureContext> context);
    // Fills this image from width x height 32-bit ARGB values (0xAARRGGBB,
    // rows top-down, the form of X cursor images): depth 32, the bytes B, G,
    // R, A. 0 (unchanged) for a zero size, too few values, or no memory.
    int CopyFromArgb(std::span<const uint32_t> argb, uint32_t width, uint32_t height);
    // This 32-bit image as ARGB values (the fourth byte as alpha); empty for
    // another depth or an inconsistent image.
    std::vector<uint32_t> ToArgb() const;

private:
    // Buffer holds stride * height bytes.
    bool IsConsistent() const;
    // The checks shared by the rectangle operations with a second image.
    bool CanUseSecond(const CDisplayRect* r, CBitmapImage* second);
    void Assign(uint32_t width, uint32_t height, uint32_t bitsPerPixel, Base::SmartPtr<Base::ByteArray> bits);
    // The pixels after a checked header; 0 (image unchanged) as Deserialize.
    int ReadPixels(Base::Stream* s, uint32_t width, uint32_t height, uint32_t depth);

    uint32_t m_width;
    uint32_t m_height;
    uint32_t m_bitsPerPixel;
    Base::SmartPtr<Base::ByteArray> m_bits;
};

}  // namespace RemoteDisplay
