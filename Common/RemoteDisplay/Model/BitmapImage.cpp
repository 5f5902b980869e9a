/*
 * Holds a picture as width, height, depth and one shared byte buffer, and moves it between
 * streams, other images, screen captures and ARGB arrays. The size rules in Stride and ImageSize
 * underlie everything: the constructor and IsConsistent compare the buffer length with them, and
 * the row loops step by them. Reading checks the header first, then builds the pixels in a
 * separate buffer, and Assign stores all four fields at the end, so a failed read leaves the image
 * as it was. Rectangle operations first test containment and consistency, then work row by row on
 * pixel bytes only, leaving row padding out.
 */
#include "RemoteDisplay/Model/BitmapImage.h"

#include <cstring>
#include <limits>

#include "Base/Exception.h"
#include "Base/MemoryStream.h"
#include "Base/StreamUtil.h"
#include "OsLayer/Display/ArgbImage.h"
#include "RemoteDisplay/Model/BitLogic.h"
#include "RemoteDisplay/Model/CaptureContext.h"

namespace RemoteDisplay {

using Base::ByteArray;
using Base::SmartPtr;

namespace {

// Bytes of one packed row on the wire (depths 4 and 2).
uint64_t PackedRowBytes(uint32_t width, uint32_t bitsPerPixel) {
    if (bitsPerPixel == 4) return width / 2 + width % 2;
    // Leftover pixels take a whole byte each instead of sharing one: width 7 at depth 2 gives 7 /
    // 4 + 7 % 4 = 1 + 3 = 4 bytes. PackRow and UnpackRow must keep to the same count, since it
    // sizes their packed buffer.
    return width / 4 + width % 4;
}

// Turns one byte-per-pixel row into its wire form; out must hold PackedRowBytes bytes. Any depth
// other than 4 is packed as depth 2, so callers have to filter depths first.
void PackRow(const uint8_t* row, uint32_t width, uint32_t bitsPerPixel, uint8_t* out) {
    uint64_t o = 0;
    if (bitsPerPixel == 4) {
        uint32_t pairs = width / 2;
        for (uint32_t i = 0; i < pairs; ++i)
            out[o++] = static_cast<uint8_t>((row[2 * i] & 0x0F) | ((row[2 * i + 1] & 0x0F) << 4));
        // Depth 4 pixels 1, 2, 3 become the bytes 0x21 and 0x03: the odd last pixel has no partner
        // and fills the low nibble alone.
        if (width % 2) out[o++] = static_cast<uint8_t>(row[width - 1] & 0x0F);
    } else {
        uint32_t groups = width / 4;
        for (uint32_t i = 0; i < groups; ++i) {
            const uint8_t* p = row + 4 * i;
            // Pixels 1, 2, 3, 0 give 1 + 8 + 48 + 0 = 0x39, the first pixel in the lowest bits.
            out[o++] = static_cast<uint8_t>((p[0] & 3) | ((p[1] & 3) << 2) | ((p[2] & 3) << 4) | ((p[3] & 3) << 6));
        }
        for (uint32_t i = groups * 4; i < width; ++i) out[o++] = static_cast<uint8_t>(row[i] & 3);
    }
}

// Exact reverse of PackRow: it consumes PackedRowBytes bytes and writes width bytes. Padding after
// the last pixel is not touched, so the target buffer must already be zeroed.
void UnpackRow(const uint8_t* in, uint32_t width, uint32_t bitsPerPixel, uint8_t* row) {
    uint64_t k = 0;
    if (bitsPerPixel == 4) {
        uint32_t pairs = width / 2;
        for (uint32_t i = 0; i < pairs; ++i) {
            uint8_t b = in[k++];
            row[2 * i] = b & 0x0F;
            row[2 * i + 1] = static_cast<uint8_t>(b >> 4);
        }
        if (width % 2) row[width - 1] = in[k++] & 0x0F;
    } else {
        uint32_t groups = width / 4;
        for (uint32_t i = 0; i < groups; ++i) {
            uint8_t b = in[k++];
            // Shifts of 0, 2, 4 and 6 bring out the four pixels in order: 0x39 gives 1, 2, 3, 0.
            for (int j = 0; j < 4; ++j) row[4 * i + j] = static_cast<uint8_t>((b >> (2 * j)) & 3);
        }
        for (uint32_t i = groups * 4; i < width; ++i) row[i] = in[k++] & 3;
    }
}

// Reads exactly n bytes into a new zero-filled array, growing it as bytes
// arrive (used when the stream cannot tell how many bytes are left).
SmartPtr<ByteArray> ReadGrowing(Base::Stream* s, uint64_t n) {
    constexpr uint64_t kChunk = 1u << 20;
    SmartPtr<ByteArray> out = new ByteArray(uint64_t{0});
    uint64_t have = 0;
    while (have < n) {
        // Each step asks for at most 1 MiB, so a length of 2.5 MiB is read as 1, 1 and 0.5 MiB,
        // and a stream that ends early has cost at most one step beyond what it delivered.
        uint64_t step = n - have < kChunk ? n - have : kChunk;
        if (!out->Resize(have + step)) return nullptr;
        // The data pointer is fetched again in each round because Resize may have moved the bytes.
        int64_t got = s->Read(out->get_Data() + have, step);
        // A read shorter than asked counts as failure, with no retry for the rest.
        if (got <= 0 || static_cast<uint64_t>(got) != step) return nullptr;
        have += step;
    }
    return out;
}

}  // namespace

// An empty array instead of a null one makes the empty image consistent: its length 0 equals
// ImageSize(0, 0, 0).
CBitmapImage::CBitmapImage() : m_width(0), m_height(0), m_bitsPerPixel(0), m_bits(new ByteArray(uint64_t{0})) {}

CBitmapImage::CBitmapImage(uint32_t width, uint32_t height, uint32_t bitsPerPixel, SmartPtr<ByteArray> buffer)
    : m_width(0), m_height(0), m_bitsPerPixel(0) {
    if (width == 0 || height == 0 || bitsPerPixel == 0)
        HV_THROW(new Base::ArgumentOutOfRangeException(u"width, height, and bitsPerPixel cannot be 0"));
    if (!buffer) HV_THROW(new Base::ArgumentNullException(u"Argument buffer is NULL"));
    if (buffer->get_Length() != ImageSize(width, height, bitsPerPixel))
        HV_THROW(new Base::InvalidArgumentException(
            u"buffer length is wrong for the given width, height, and bitsPerPixel"));
    m_width = width;
    m_height = height;
    m_bitsPerPixel = bitsPerPixel;
    // The buffer stays shared with the caller, so an in-place XORRect or PasteRect on this image
    // shows through every other holder of it.
    m_bits = buffer;
}

// Deserialize uses this as its gate. Accepting a further depth also means extending StorageBits
// and, below 8, the packing code, which knows only 4 and 2.
bool CBitmapImage::IsSupportedDepth(uint32_t d) {
    return d == 2 || d == 4 || d == 8 || d == 15 || d == 16 || d == 24 || d == 32;
}

uint32_t CBitmapImage::StorageBits(uint32_t d) {
    // Shallow pixels are kept one per byte in memory, which lets rectangle code address them by
    // whole bytes; they are packed only on the wire.
    if (d < 8) return 8;
    if (d == 15) return 16;
    return d;
}

uint64_t CBitmapImage::Stride(uint32_t width, uint32_t bitsPerPixel) {
    // (2^32 - 1)^2 + 31 still fits 64 bits.
    return ((static_cast<uint64_t>(width) * StorageBits(bitsPerPixel) + 31) / 32) * 4;
}

uint64_t CBitmapImage::ImageSize(uint32_t width, uint32_t height, uint32_t bitsPerPixel) {
    uint64_t stride = Stride(width, bitsPerPixel);
    // Dividing first detects the overflow without causing it. The maximum value then stands for a
    // size that a buffer length cannot match, so the constructor and IsConsistent reject such
    // dimensions instead of comparing with a wrapped product.
    if (height != 0 && stride > std::numeric_limits<uint64_t>::max() / height)
        return std::numeric_limits<uint64_t>::max();
    return stride * height;
}

SmartPtr<ByteArray> CBitmapImage::NewZeroedBuffer(uint64_t size) {
    SmartPtr<ByteArray> b = new ByteArray(size);
    // Size 0 yields a valid empty array, not null; only a nonzero size without memory behind it is
    // a failure.
    if (size && !b->get_Data()) return nullptr;
    if (size) std::memset(b->get_Data(), 0, size);
    return b;
}

// Guards the raw pointer arithmetic of the other methods: once this holds, every row up to
// m_height lies inside the buffer. A missing data pointer is accepted only for length 0.
bool CBitmapImage::IsConsistent() const {
    return m_bits && m_bits->get_Length() == ImageSize(m_width, m_height, m_bitsPerPixel) &&
           (m_bits->get_Length() == 0 || m_bits->get_Data());
}

// Does no checks of its own, so callers must pass a buffer that fits the dimensions. They call it
// as their last step, which keeps the image unchanged on earlier failures.
void CBitmapImage::Assign(uint32_t width, uint32_t height, uint32_t bitsPerPixel, SmartPtr<ByteArray> bits) {
    m_width = width;
    m_height = height;
    m_bitsPerPixel = bitsPerPixel;
    m_bits = bits;
}

int CBitmapImage::Serialize(Base::Stream* s) {
    if (!s) HV_THROW(new Base::ArgumentNullException(u"Argument s is NULL"));
    Base::WritePrimitive(s, m_width);
    Base::WritePrimitive(s, m_height);
    Base::WritePrimitive(s, m_bitsPerPixel);
    // The header is already in the stream at this point, so a caller that gets 0 has 12 bytes
    // written without pixels after them.
    if (!IsConsistent()) return 0;
    if (m_bitsPerPixel >= 8) return m_bits->Serialize(s);
    // The empty image ends here too: its depth 0 is below 8 and is neither 4 nor 2.
    if (m_bitsPerPixel != 4 && m_bitsPerPixel != 2) return 0;
    uint64_t stride = get_Stride();
    // One scratch row serves the whole image, since PackRow overwrites all of it each time.
    std::vector<uint8_t> packed(PackedRowBytes(m_width, m_bitsPerPixel));
    for (uint32_t y = 0; y < m_height; ++y) {
        PackRow(m_bits->get_Data() + y * stride, m_width, m_bitsPerPixel, packed.data());
        Base::WriteRawBytes(s, packed.data(), packed.size());
    }
    return 1;
}

int CBitmapImage::Deserialize(Base::Stream* s) {
    // With the largest possible budget the pixel test in the other overload cannot fail, so only
    // the dimension limits apply.
    uint64_t unbounded = std::numeric_limits<uint64_t>::max();
    return Deserialize(s, unbounded);
}

int CBitmapImage::Deserialize(Base::Stream* s, uint64_t& pixelBudget) {
    if (!s) HV_THROW(new Base::ArgumentNullException(u"Argument s is NULL"));
    uint32_t width = 0, height = 0, depth = 0;
    Base::ReadPrimitive(s, width);
    Base::ReadPrimitive(s, height);
    Base::ReadPrimitive(s, depth);
    if (!IsSupportedDepth(depth)) return 0;
    // These limits also keep later sizes within 32 bits: at 32 bits per pixel, 32767 * 4 * 32767 =
    // 4294705156, just under 2^32.
    if (width == 0 || height == 0 || width > kMaxWireDimension || height > kMaxWireDimension) return 0;
    const uint64_t pixels = static_cast<uint64_t>(width) * height;
    if (pixels > pixelBudget) return 0;
    if (!ReadPixels(s, width, height, depth)) return 0;
    // The budget is charged only after the pixels were read, so a failed image costs nothing. With
    // a budget of 1000000, an 800 x 600 image leaves 520000 and a second leaves 40000, so a third
    // is refused.
    pixelBudget -= pixels;
    return 1;
}

int CBitmapImage::ReadPixels(Base::Stream* s, uint32_t width, uint32_t height, uint32_t depth) {
    const uint64_t stride = Stride(width, depth);
    const uint64_t size = stride * height;  // below 2^32 for these bounds
    // Taken before the count field is read, so for depth 8 and above it still includes those 4
    // bytes. A negative value means that the stream cannot tell.
    const int64_t remaining = Base::RemainingBytes(s);

    if (depth >= 8) {
        uint32_t count = 0;
        Base::ReadPrimitive(s, count);
        // The count has to include row padding: a 3 x 2 image of 24 bits needs 12 * 2 = 24, and a
        // count of 18 for the bare pixels is refused.
        if (count != size) return 0;
        if (remaining >= 0 && static_cast<uint64_t>(remaining) < 4 + size) return 0;
        SmartPtr<ByteArray> bits;
        // Three ways to get the bytes: a view when the stream offers one, a single allocation when
        // the length check above has confirmed the bytes, and otherwise growth in steps, so that
        // the header alone cannot cause a large allocation.
        if (s->get_CanReadByteArrayRef()) {
            SmartPtr<Base::ByteArrayRef> view;
            int64_t got = s->ReadByteArrayRef(view, size);
            if (got < 0 || static_cast<uint64_t>(got) != size || !view) return 0;
            // The image keeps the view as its buffer, which is why CopyFromCaptureContext tests
            // for ByteArrayRef before it refills one.
            bits = view;
        } else if (remaining >= 0) {
            bits = new ByteArray(size);
            if (!bits->get_Data()) return 0;
            int64_t got = s->Read(bits->get_Data(), size);
            if (got < 0 || static_cast<uint64_t>(got) != size) return 0;
        } else {
            bits = ReadGrowing(s, size);
            if (!bits) return 0;
        }
        Assign(width, height, depth, bits);
        return 1;
    }

    // Depth 4 or 2: the packed rows must all be present before the buffer is made.
    const uint64_t rowBytes = PackedRowBytes(width, depth);
    // Packed rows have no count field, so the expected length follows from the header alone.
    if (remaining >= 0 && static_cast<uint64_t>(remaining) < rowBytes * height) return 0;
    SmartPtr<ByteArray> bits = NewZeroedBuffer(size);
    if (!bits) return 0;
    std::vector<uint8_t> packed(rowBytes);
    for (uint32_t y = 0; y < height; ++y) {
        int64_t got = s->Read(packed.data(), rowBytes);
        if (got < 0 || static_cast<uint64_t>(got) != rowBytes) return 0;
        // The source advances by packed rows, the target by stride. At depth 2 and width 7 that is
        // 4 bytes read for every 8 bytes of buffer.
        UnpackRow(packed.data(), width, depth, bits->get_Data() + y * stride);
    }
    Assign(width, height, depth, bits);
    return 1;
}

int CBitmapImage::SerializeRectAsBitmap(Base::Stream* s, SmartPtr<CDisplayRect> r) {
    if (!s) HV_THROW(new Base::ArgumentNullException(u"Argument s is NULL"));
    if (!IsRectContained(r) || !IsConsistent()) return 0;
    // Shallow pixels need packing, so they take the detour through a copy, and this path accepts
    // any kind of stream. Deeper ones are written straight into the memory stream without an
    // intermediate image.
    if (m_bitsPerPixel < 8) {
        SmartPtr<CBitmapImage> copy = CopyRect(r);
        if (!copy) return 0;
        return copy->Serialize(s);
    }
    auto* ms = dynamic_cast<Base::MemoryStream*>(s);
    if (!ms) HV_THROW(new Base::InvalidArgumentException(u"Not a memory stream"));
    const uint32_t w = static_cast<uint32_t>(r->Width());
    const uint32_t h = static_cast<uint32_t>(r->Height());
    const uint64_t bpp = BytesPerPixel(m_bitsPerPixel);
    const uint64_t outStride = Stride(w, m_bitsPerPixel);
    const uint64_t count = outStride * h;
    // The count field has 32 bits. Testing before the first write means that an oversized
    // rectangle leaves the stream untouched.
    if (count > std::numeric_limits<uint32_t>::max()) return 0;
    Base::WritePrimitive(s, w);
    Base::WritePrimitive(s, h);
    Base::WritePrimitive(s, m_bitsPerPixel);
    Base::WritePrimitive(s, static_cast<uint32_t>(count));
    uint8_t* out = ms->Reserve(count);
    const uint64_t stride = get_Stride();
    const uint8_t* src = m_bits->get_Data() + static_cast<uint64_t>(r->get_Top()) * stride +
                         static_cast<uint64_t>(r->get_Left()) * bpp;
    const uint64_t rowBytes = w * bpp;
    for (uint32_t y = 0; y < h; ++y) {
        uint8_t* slot = out + y * outStride;
        std::memcpy(slot, src + y * stride, rowBytes);
        // Clears the padding, because the reserved bytes go out as they are and must equal what
        // the zero-filled buffer of CopyRect would give.
        std::memset(slot + rowBytes, 0, outStride - rowBytes);
    }
    return 1;
}

SmartPtr<CBitmapImage> CBitmapImage::Clone() {
    // Built with the default constructor and Assign because the public constructor throws on zero
    // dimensions, which a clone of the empty image has.
    SmartPtr<CBitmapImage> c = new CBitmapImage();
    SmartPtr<ByteArray> bits = new ByteArray(uint64_t{0});
    if (m_bits && m_bits->get_Length() > 0) {
        if (!m_bits->get_Data()) return nullptr;
        // A screen-sized copy is made for every frame a viewer shows: a kept
        // block of the pool costs no fresh pages.
        bits = ByteArray::FromPool(m_bits->get_Length());
        if (!bits->get_Data()) return nullptr;
        // The pixels are copied, so later in-place changes to either image do not reach the other.
        Base::CopyMemory(bits->get_Data(), m_bits->get_Data(), m_bits->get_Length());
    }
    c->Assign(m_width, m_height, m_bitsPerPixel, bits);
    return c;
}

int CBitmapImage::IsSameSize(SmartPtr<CBitmapImage> img) {
    if (!img) HV_THROW(new Base::ArgumentNullException(u"Argument img is NULL"));
    // A missing buffer counts as length 0. Equal lengths matter to callers that walk both buffers
    // with one length, as XORImages does.
    uint64_t a = m_bits ? m_bits->get_Length() : 0;
    uint64_t b = img->m_bits ? img->m_bits->get_Length() : 0;
    return m_width == img->m_width && m_height == img->m_height && m_bitsPerPixel == img->m_bitsPerPixel && a == b;
}

int CBitmapImage::IsRectContained(SmartPtr<CDisplayRect> r) { return IsRectContained(r.Get()); }

int CBitmapImage::IsRectContained(const CDisplayRect* r) {
    if (!r) HV_THROW(new Base::ArgumentNullException(u"Argument r is NULL"));
    // The corners are inclusive, so in an image 10 wide a right edge of 9 fits and 10 does not. No
    // rectangle fits the empty image.
    int64_t w = m_width, h = m_height;
    return r->get_Left() <= r->get_Right() && r->get_Top() <= r->get_Bottom() && r->get_Left() >= 0 &&
           r->get_Top() >= 0 && r->get_Right() < w && r->get_Bottom() < h;
}

int CBitmapImage::IsRectZero(const CDisplayRect* r) {
    if (!IsRectContained(r) || !IsConsistent()) return 0;
    const uint64_t stride = get_Stride();
    const uint64_t bpp = BytesPerPixel(m_bitsPerPixel);
    // Only pixel bytes are tested; nonzero bytes in the padding or outside the rectangle do not
    // affect the answer.
    const uint64_t rowBytes = static_cast<uint64_t>(r->Width()) * bpp;
    const uint8_t* first = m_bits->get_Data() + static_cast<uint64_t>(r->get_Top()) * stride +
                           static_cast<uint64_t>(r->get_Left()) * bpp;
    for (int64_t y = 0; y < r->Height(); ++y) {
        const uint8_t* row = first + static_cast<uint64_t>(y) * stride;
        uint64_t words = rowBytes / 8;
        for (uint64_t i = 0; i < words; ++i) {
            uint64_t v;
            // Copying into a local word avoids an unaligned read, since a row may start at any
            // byte address. A 9-byte row is tested as one word plus one single byte.
            std::memcpy(&v, row + i * 8, 8);
            if (v) return 0;
        }
        for (uint64_t i = words * 8; i < rowBytes; ++i)
            if (row[i]) return 0;
    }
    return 1;
}

SmartPtr<CBitmapImage> CBitmapImage::CopyRect(SmartPtr<CDisplayRect> r) {
    if (!IsRectContained(r) || !IsConsistent()) return nullptr;
    const uint32_t w = static_cast<uint32_t>(r->Width());
    const uint32_t h = static_cast<uint32_t>(r->Height());
    const uint64_t bpp = BytesPerPixel(m_bitsPerPixel);
    const uint64_t outStride = Stride(w, m_bitsPerPixel);
    // Zero filling matters because the loop copies only w * bpp bytes of each row and leaves the
    // padding alone.
    SmartPtr<ByteArray> bits = NewZeroedBuffer(outStride * h);
    if (!bits) return nullptr;
    const uint64_t stride = get_Stride();
    const uint8_t* src = m_bits->get_Data() + static_cast<uint64_t>(r->get_Top()) * stride +
                         static_cast<uint64_t>(r->get_Left()) * bpp;
    for (uint32_t y = 0; y < h; ++y) std::memcpy(bits->get_Data() + y * outStride, src + y * stride, w * bpp);
    return new CBitmapImage(w, h, m_bitsPerPixel, bits);
}

// A null rectangle still throws through IsRectContained, while a null second image just gives
// false.
bool CBitmapImage::CanUseSecond(const CDisplayRect* r, CBitmapImage* second) {
    if (!IsRectContained(r) || !IsConsistent()) return false;
    if (!second || !second->IsConsistent()) return false;
    if (second->m_bitsPerPixel != m_bitsPerPixel) return false;
    // The second image must cover the rectangle's size in both directions;
    // "as many pixels" alone would let rows run past the second buffer.
    return second->m_width >= r->Width() && second->m_height >= r->Height();
}

int CBitmapImage::XORRect(SmartPtr<CBitmapImage> xorImage, SmartPtr<CDisplayRect> r) {
    if (!CanUseSecond(r.Get(), xorImage.Get())) return 0;
    const uint64_t bpp = BytesPerPixel(m_bitsPerPixel);
    const uint32_t rowBytes = static_cast<uint32_t>(static_cast<uint64_t>(r->Width()) * bpp);
    const uint64_t stride = get_Stride();
    const uint64_t xStride = xorImage->get_Stride();
    uint8_t* dst = m_bits->get_Data() + static_cast<uint64_t>(r->get_Top()) * stride +
                   static_cast<uint64_t>(r->get_Left()) * bpp;
    const uint8_t* x = xorImage->m_bits->get_Data();
    // The second image is read from its own top-left corner, each side stepping by its own stride,
    // so the two may differ in width.
    CBitLogic* logic = CBitLogic::Instance();
    for (int64_t y = 0; y < r->Height(); ++y) {
        uint8_t* row = dst + static_cast<uint64_t>(y) * stride;
        // The row is both second input and output, so applying the same image to the same
        // rectangle twice restores the old pixels.
        logic->XOR(x + static_cast<uint64_t>(y) * xStride, row, row, rowBytes);
    }
    return 1;
}

int CBitmapImage::PasteRect(SmartPtr<CDisplayRect> r, SmartPtr<CBitmapImage> source) {
    if (!CanUseSecond(r.Get(), source.Get())) return 0;
    const uint64_t bpp = BytesPerPixel(m_bitsPerPixel);
    // The length covers the rectangle's pixels only, so target pixels to its right and the row
    // padding keep their values.
    const uint64_t rowBytes = static_cast<uint64_t>(r->Width()) * bpp;
    const uint64_t stride = get_Stride();
    const uint64_t sStride = source->get_Stride();
    uint8_t* dst = m_bits->get_Data() + static_cast<uint64_t>(r->get_Top()) * stride +
                   static_cast<uint64_t>(r->get_Left()) * bpp;
    const uint8_t* src = source->m_bits->get_Data();
    if (src == m_bits->get_Data()) {
        // Pasting an image into itself: rows may overlap.
        for (int64_t y = 0; y < r->Height(); ++y)
            std::memmove(dst + static_cast<uint64_t>(y) * stride, src + static_cast<uint64_t>(y) * sStride, rowBytes);
        return 1;
    }
    for (int64_t y = 0; y < r->Height(); ++y)
        std::memcpy(dst + static_cast<uint64_t>(y) * stride, src + static_cast<uint64_t>(y) * sStride, rowBytes);
    return 1;
}

int CBitmapImage::CopyFromCaptureContext(SmartPtr<CGDICaptureContext> context) {
    if (!context || !context->IsInitialized()) return 0;
    if (!context->GrabFrame()) return 0;
    const uint32_t w = context->get_Width();
    const uint32_t h = context->get_Height();
    const uint64_t size = ImageSize(w, h, 32);
    // At 32 bits a row needs no padding, so the expected size is simply w * h * 4: 8294400 bytes
    // for 1920 x 1080.
    if (!context->FrameBits() || context->FrameBytes() != size) return 0;
    // A buffer shared with other images, or a view, is not refilled in place.
    const bool reuse = m_bits && m_bits->get_ReferenceCount() == 1 && !dynamic_cast<Base::ByteArrayRef*>(m_bits.Get());
    // The reference count was read before this line, which itself adds a reference when it reuses
    // the buffer.
    SmartPtr<ByteArray> bits = reuse ? m_bits : SmartPtr<ByteArray>(new ByteArray(uint64_t{0}));
    if (!bits->CopyFrom(context->FrameBits(), size)) return 0;
    Assign(w, h, 32, bits);
    return 1;
}

int CBitmapImage::CopyFromArgb(std::span<const uint32_t> argb, uint32_t width, uint32_t height) {
    if (width == 0 || height == 0) return 0;
    // Division avoids overflow in width * height. Seven values for a 4 x 2 image give 7 / 4 = 1,
    // less than 2, and are refused.
    if (argb.size() / width < height) return 0;
    const uint64_t size = ImageSize(width, height, 32);
    SmartPtr<ByteArray> bits = NewZeroedBuffer(size);
    if (!bits) return 0;
    // Converts into a fresh buffer, so a failed conversion leaves the present picture alone.
    if (!Os::ArgbToBgra(argb, width, height, std::span<uint8_t>(bits->get_Data(), size), width * size_t{4},
                        Os::AlphaMode::Keep))
        return 0;
    Assign(width, height, 32, bits);
    return 1;
}

std::vector<uint32_t> CBitmapImage::ToArgb() const {
    // The consistency test comes before the buffer is wrapped in a span, since the conversion
    // walks it by this image's stride and height.
    if (m_bitsPerPixel != 32 || !IsConsistent() || m_width == 0) return {};
    return Os::BgraToArgb(std::span<const uint8_t>(m_bits->get_Data(), m_bits->get_Length()), get_Stride(), m_width,
                          m_height, Os::AlphaMode::Keep);
}

}  // namespace RemoteDisplay
