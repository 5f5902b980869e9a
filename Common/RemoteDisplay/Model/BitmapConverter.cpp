/*
 * Converts pixel rows between 32 bits and the smaller depths through row functions picked by depth
 * pair. The image overloads check their arguments and funnel into the raw-row overload with
 * options, which validates sizes and then runs the chosen function. Large 16 and 24 bit
 * conversions are split into work items for a thread pool, the rest run over the full row range on
 * the calling thread. Bands cover separate destination rows, so the items share one image without
 * locking.
 */
#include "RemoteDisplay/Model/BitmapConverter.h"

#include <algorithm>
#include <cstring>

#include "Base/AlignedMalloc.h"
#include "Base/Exception.h"

namespace RemoteDisplay {

using Base::SmartPtr;

namespace {

// Goes through memcpy because pixel addresses need not be aligned: 24-bit pixels start at
// multiples of 3. The packing code below relies on little-endian order, with blue in the lowest
// byte.
inline uint32_t Load32(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}
inline uint16_t Load16(const uint8_t* p) {
    uint16_t v;
    std::memcpy(&v, p, 2);
    return v;
}
inline void Store32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }
inline void Store16(uint8_t* p, uint16_t v) { std::memcpy(p, &v, 2); }

// The pixel formula is a template argument, so each depth gets its own loop with the formula open
// to inlining, while all instances keep the RowConverter signature. The 64-bit stride makes the
// row offset a 64-bit product.
template <uint32_t SrcBytes, uint32_t (*F)(const uint8_t*)>
int ToBgrx(uint32_t width, uint32_t rowBegin, uint32_t rowEnd, uint64_t srcStride, const uint8_t* src, uint8_t* dst,
           uint64_t dstStride) {
    for (uint32_t r = rowBegin; r < rowEnd; ++r) {
        const uint8_t* s = src + r * srcStride;
        uint8_t* d = dst + r * dstStride;
        for (uint32_t x = 0; x < width; ++x) Store32(d + x * 4u, F(s + x * SrcBytes));
    }
    return 1;
}

// The mirror of ToBgrx: F receives the loaded pixel and writes DstBytes bytes itself.
template <uint32_t DstBytes, void (*F)(uint32_t, uint8_t*)>
int FromBgrx(uint32_t width, uint32_t rowBegin, uint32_t rowEnd, uint64_t srcStride, const uint8_t* src, uint8_t* dst,
             uint64_t dstStride) {
    for (uint32_t r = rowBegin; r < rowEnd; ++r) {
        const uint8_t* s = src + r * srcStride;
        uint8_t* d = dst + r * dstStride;
        for (uint32_t x = 0; x < width; ++x) F(Load32(s + x * 4u), d + x * DstBytes);
    }
    return 1;
}

uint32_t P16(const uint8_t* s) { return CBitmapConverter::From16(Load16(s)); }
uint32_t P15(const uint8_t* s) { return CBitmapConverter::From15(Load16(s)); }
// Depths 8, 4 and 2 all use one whole byte per pixel; the small depths are not packed several to a
// byte.
uint32_t P8(const uint8_t* s) { return CBitmapConverter::From8(s[0]); }
uint32_t P4(const uint8_t* s) { return CBitmapConverter::From4(s[0]); }
uint32_t P2(const uint8_t* s) { return CBitmapConverter::From2(s[0]); }

// Drops the fourth byte. It writes exactly three bytes, so the last pixel of a row cannot spill
// past it.
void W24(uint32_t p, uint8_t* d) {
    d[0] = static_cast<uint8_t>(p);
    d[1] = static_cast<uint8_t>(p >> 8);
    d[2] = static_cast<uint8_t>(p >> 16);
}
void W16(uint32_t p, uint8_t* d) { Store16(d, CBitmapConverter::To16(p)); }
void W15(uint32_t p, uint8_t* d) { Store16(d, CBitmapConverter::To15(p)); }
void W8(uint32_t p, uint8_t* d) { d[0] = CBitmapConverter::To8(p); }
void W4(uint32_t p, uint8_t* d) { d[0] = CBitmapConverter::To4(p); }
void W2(uint32_t p, uint8_t* d) { d[0] = CBitmapConverter::To2(p); }

// 32 to 24 bits, four pixels (16 bytes in, 12 out) at a time.
int Bgrx32To24(uint32_t width, uint32_t rowBegin, uint32_t rowEnd, uint64_t srcStride, const uint8_t* src,
               uint8_t* dst, uint64_t dstStride) {
    for (uint32_t r = rowBegin; r < rowEnd; ++r) {
        const uint8_t* s = src + r * srcStride;
        uint8_t* d = dst + r * dstStride;
        uint32_t x = 0;
        // A width of 10 takes two rounds here and leaves two pixels to the single-pixel loop.
        // Comparing x + 4 with width keeps the 16-byte read and 12-byte write inside the row.
        for (; x + 4 <= width; x += 4, s += 16, d += 12) {
            const uint32_t a = Load32(s), b = Load32(s + 4), c = Load32(s + 8), e = Load32(s + 12);
            // Each output word is filled up from the next pixel. With a = 0x00332211 and b =
            // 0x00665544 the first word is 0x44332211, and the low half of the second is 0x6655,
            // followed by the blue and green of c.
            Store32(d, (a & 0xFFFFFFu) | (b << 24));
            Store32(d + 4, ((b >> 8) & 0xFFFFu) | (c << 16));
            Store32(d + 8, ((c >> 16) & 0xFFu) | (e << 8));
        }
        for (; x < width; ++x, s += 4, d += 3) W24(Load32(s), d);
    }
    return 1;
}

// 24 to 32 bits, four pixels (12 bytes in, 16 out) at a time; the fourth
// byte is 0, as From24 gives it.
int Bgr24To32(uint32_t width, uint32_t rowBegin, uint32_t rowEnd, uint64_t srcStride, const uint8_t* src,
              uint8_t* dst, uint64_t dstStride) {
    for (uint32_t r = rowBegin; r < rowEnd; ++r) {
        const uint8_t* s = src + r * srcStride;
        uint8_t* d = dst + r * dstStride;
        uint32_t x = 0;
        // Reads exactly the 12 bytes of four pixels, never a fourth source word that could lie
        // beyond the last row.
        for (; x + 4 <= width; x += 4, s += 12, d += 16) {
            const uint32_t a = Load32(s), b = Load32(s + 4), c = Load32(s + 8);
            Store32(d, a & 0xFFFFFFu);
            // The second pixel straddles two words: its blue is the top byte of a, its green and
            // red the low half of b. With a = 0x44332211 and b ending in 0x6655 it becomes
            // 0x00665544.
            Store32(d + 4, (a >> 24) | ((b & 0xFFFFu) << 8));
            Store32(d + 8, (b >> 16) | ((c & 0xFFu) << 16));
            Store32(d + 12, c >> 8);
        }
        for (; x < width; ++x, s += 3, d += 4) Store32(d, CBitmapConverter::From24(s));
    }
    return 1;
}

int Copy32(uint32_t width, uint32_t rowBegin, uint32_t rowEnd, uint64_t srcStride, const uint8_t* src, uint8_t* dst,
           uint64_t dstStride) {
    // With equal strides the band is one contiguous run and a single copy does it. Otherwise rows
    // are copied one by one, width * 4 bytes each, and the gap between destination rows is left
    // alone. The fourth byte of each pixel is carried over unchanged.
    if (srcStride == dstStride) {
        Base::CopyMemory(dst + rowBegin * dstStride, src + rowBegin * srcStride, (rowEnd - rowBegin) * srcStride);
        return 1;
    }
    for (uint32_t r = rowBegin; r < rowEnd; ++r)
        std::memcpy(dst + r * dstStride, src + r * srcStride, uint64_t{width} * 4);
    return 1;
}

// The thread count the process-wide pool was started with here.
unsigned g_RememberedThreads = 0;

}  // namespace

uint32_t CBitmapConverter::From24(const uint8_t* s) {
    return uint32_t{s[0]} | uint32_t{s[1]} << 8 | uint32_t{s[2]} << 16;
}
// Moves the 5-6-5 fields to the top of their bytes and leaves the low bits 0, so 0xFFFF becomes
// 0x00F8FCF8 rather than full white.
uint32_t CBitmapConverter::From16(uint16_t e) {
    return ((e & 0xF800u) << 8) | ((e & 0x07E0u) << 5) | ((e & 0x001Fu) << 3);
}
// The 5-5-5 layout; bit 15 is ignored, and 0x7FFF gives 0x00F8F8F8.
uint32_t CBitmapConverter::From15(uint16_t e) {
    return ((e & 0x7C00u) << 9) | ((e & 0x03E0u) << 6) | ((e & 0x001Fu) << 3);
}
// Three bits of red, three of green, two of blue. Black and white are kept exact; all other values
// get 0x10 set in each channel, below the field bits, so 0xE0 becomes 0x00F01010. To8 masks that
// bit away again, which makes every byte survive the round trip.
uint32_t CBitmapConverter::From8(uint8_t c) {
    if (c == 0) return 0;
    if (c == 0xFF) return 0xFFFFFFFFu;
    return ((c & 0xE0u) << 16) | ((c & 0x1Cu) << 11) | ((c & 0x03u) << 6) | 0x00101010u;
}
// Sixteen greys in steps of 0x10: 7 gives 0x00707070. 15 is special so that white is full, and it
// sets the fourth byte too.
uint32_t CBitmapConverter::From4(uint8_t v) { return v == 15 ? 0xFFFFFFFFu : (v & 0x0Fu) * 0x00101010u; }
// Four greys in steps of 0x40, so 2 gives 0x00808080; 3 is full white for the same reason as 15 in
// From4.
uint32_t CBitmapConverter::From2(uint8_t v) { return v == 3 ? 0xFFFFFFFFu : (v & 0x03u) * 0x00404040u; }
// Truncates each channel without rounding. It picks the bits From16 filled, so a 16-bit value
// converted to 32 bits and back is unchanged.
uint16_t CBitmapConverter::To16(uint32_t p) {
    return static_cast<uint16_t>(((p >> 8) & 0xF800u) | ((p >> 5) & 0x07E0u) | ((p >> 3) & 0x001Fu));
}
uint16_t CBitmapConverter::To15(uint32_t p) {
    return static_cast<uint16_t>(((p >> 9) & 0x7C00u) | ((p >> 6) & 0x03E0u) | ((p >> 3) & 0x001Fu));
}
uint8_t CBitmapConverter::To8(uint32_t p) {
    return static_cast<uint8_t>(((p >> 16) & 0xE0u) | ((p >> 11) & 0x1Cu) | ((p >> 6) & 0x03u));
}
namespace {
// The weights add up to 256, so the result is brightness times 256 and at most 255 * 256 = 0xFF00.
// That bound keeps To4 within 0 to 15 and To2 within 0 to 3. Grey 0x00707070 gives 0x7000, which
// To4 turns back into 7.
inline uint32_t Luma(uint32_t p) { return 77u * ((p >> 16) & 0xFF) + 150u * ((p >> 8) & 0xFF) + 29u * (p & 0xFF); }
}  // namespace
uint8_t CBitmapConverter::To4(uint32_t p) { return static_cast<uint8_t>(Luma(p) >> 12); }
uint8_t CBitmapConverter::To2(uint32_t p) { return static_cast<uint8_t>(Luma(p) >> 14); }

CBitmapConverter::RowConverter CBitmapConverter::FindConverter(uint32_t srcDepth, uint32_t dstDepth,
                                                               bool* runsInBands) {
    bool bands = false;
    RowConverter c = nullptr;
    // Testing the destination first sends 32 to 32 to Copy32. Only the 16 and 24 bit pairs set
    // `bands`; the copy and the small depths stay on one thread at any size.
    if (dstDepth == 32) {
        switch (srcDepth) {
            case 2: c = &ToBgrx<1, P2>; break;
            case 4: c = &ToBgrx<1, P4>; break;
            case 8: c = &ToBgrx<1, P8>; break;
            case 15: c = &ToBgrx<2, P15>; break;
            case 16: c = &ToBgrx<2, P16>; bands = true; break;
            case 24: c = &Bgr24To32; bands = true; break;
            case 32: c = &Copy32; break;
            default: break;
        }
    } else if (srcDepth == 32) {
        switch (dstDepth) {
            case 2: c = &FromBgrx<1, W2>; break;
            case 4: c = &FromBgrx<1, W4>; break;
            case 8: c = &FromBgrx<1, W8>; break;
            case 15: c = &FromBgrx<2, W15>; break;
            case 16: c = &FromBgrx<2, W16>; bands = true; break;
            case 24: c = &Bgrx32To24; bands = true; break;
            default: break;
        }
    }
    if (runsInBands) *runsInBands = c != nullptr && bands;
    return c;
}

bool CBitmapConverter::ShouldSplit(uint32_t width, uint32_t height) {
    // Both limits are strict: 512 by 512 is exactly 0x40000 and stays whole, 513 by 512 is split.
    // A wide image of 100 rows is never split.
    return height > 100 && static_cast<uint32_t>(width * height) > 0x40000u;
}

unsigned CBitmapConverter::ThreadCountFor(unsigned processors) {
    return Platform::ImageWorkerPoolThreadCountFor(processors);
}

// The height / 5 limit gives every band at least 5 rows when there are several. For 103 rows and 6
// threads each band has 17 rows and the last runs from 85 to 103, taking 18. Zero threads or fewer
// than 5 rows yield a single band over everything.
std::vector<CBitmapConverter::Band> CBitmapConverter::PlanBands(uint32_t height, unsigned threads) {
    uint32_t bands = std::min<uint32_t>(threads, height / 5);
    if (bands < 1) bands = 1;
    uint32_t rows = height / bands;
    std::vector<Band> out;
    for (uint32_t i = 0; i < bands; ++i) out.push_back(Band{i * rows, i + 1 == bands ? height : (i + 1) * rows});
    return out;
}

// The item holds a reference to the destination but only a bare pointer to the source, so the
// source rows must stay valid until Execute has run. The result stays 0 until then.
CBitmapConverter::CConvertSegmentWorkItem::CConvertSegmentWorkItem(RowConverter converter, uint32_t width,
                                                                   uint32_t height, uint32_t rowBegin,
                                                                   uint32_t rowEnd, uint64_t srcStride,
                                                                   const uint8_t* src,
                                                                   SmartPtr<CBitmapImage> destination)
    : m_converter(converter), m_width(width), m_height(height), m_rowBegin(rowBegin), m_rowEnd(rowEnd),
      m_srcStride(srcStride), m_src(src), m_destination(destination), m_result(0) {}

int CBitmapConverter::CConvertSegmentWorkItem::Execute(Os::Event*) {
    // A band reaching past the image height is refused before anything is written.
    if (!m_converter || !m_destination || m_rowEnd > m_height) return m_result = 0;
    m_result = m_converter(m_width, m_rowBegin, m_rowEnd, m_srcStride, m_src, m_destination->get_Bits()->get_Data(),
                           m_destination->get_Stride());
    return m_result;
}

SmartPtr<CBitmapImage> CBitmapConverter::ConvertImageDepth(SmartPtr<CBitmapImage> src, uint32_t targetDepth) {
    if (!src) HV_THROW(new Base::ArgumentNullException(u"Argument src is NULL"));
    // An unconvertible pair allocates nothing; depth 0 still reaches the
    // constructor and its exception.
    if (targetDepth != 0 && !FindConverter(src->get_BitsPerPixel(), targetDepth)) return nullptr;
    // An empty image has no rows to convert, so null is returned before any buffer is allocated.
    if (src->get_Width() == 0 || src->get_Height() == 0) return nullptr;
    uint64_t size = CBitmapImage::ImageSize(src->get_Width(), src->get_Height(), targetDepth);
    SmartPtr<Base::ByteArray> bits = CBitmapImage::NewZeroedBuffer(targetDepth ? size : 0);
    if (!bits) return nullptr;
    SmartPtr<CBitmapImage> dest = new CBitmapImage(src->get_Width(), src->get_Height(), targetDepth, bits);
    // If the conversion is refused, the new image is dropped with its last reference and the
    // caller sees only null.
    if (!ConvertImageDepth(src, dest)) return nullptr;
    return dest;
}

int CBitmapConverter::ConvertImageDepth(SmartPtr<CBitmapImage> src, SmartPtr<CBitmapImage> dest) {
    if (!src) HV_THROW(new Base::ArgumentNullException(u"Argument src is NULL"));
    if (!dest) HV_THROW(new Base::ArgumentNullException(u"Argument dest is NULL"));
    SmartPtr<Base::ByteArray> bits = src->get_Bits();
    // The source buffer must have exactly the size its dimensions and depth imply, because the
    // raw-row overload receives a pointer without a length and cannot check it.
    if (!bits || bits->get_Length() != CBitmapImage::ImageSize(src->get_Width(), src->get_Height(),
                                                               src->get_BitsPerPixel()))
        return 0;
    if (src == dest) return 0;  // converting an image into itself would read rows it already wrote
    return ConvertImageDepth(src->get_Width(), src->get_Height(), src->get_BitsPerPixel(), src->get_Stride(),
                             bits->get_Data(), dest);
}

int CBitmapConverter::ConvertImageDepth(uint32_t width, uint32_t height, uint32_t srcDepth, uint64_t srcStride,
                                        const uint8_t* src, SmartPtr<CBitmapImage> dest) {
    return ConvertImageDepth(width, height, srcDepth, srcStride, src, dest, Options{});
}

int CBitmapConverter::ConvertImageDepth(uint32_t width, uint32_t height, uint32_t srcDepth, uint64_t srcStride,
                                        const uint8_t* src, SmartPtr<CBitmapImage> dest, const Options& options) {
    if (!dest) HV_THROW(new Base::ArgumentNullException(u"Argument dest is NULL"));
    // Cleared ahead of the checks, so a caller reads 0 after a refusal and after a conversion on
    // its own thread.
    if (options.bandsUsed) *options.bandsUsed = 0;
    const uint32_t dstDepth = dest->get_BitsPerPixel();
    // Equal depths are accepted only for the 32-bit copy.
    if (!(srcDepth != dstDepth || srcDepth == 32)) return 0;
    if (width != dest->get_Width() || height != dest->get_Height()) return 0;
    bool bands = false;
    RowConverter converter = FindConverter(srcDepth, dstDepth, &bands);
    if (!converter) return 0;
    // Memory safety: the destination must hold its rows, the source rows must
    // be wide enough for the pixels read from them.
    SmartPtr<Base::ByteArray> dbits = dest->get_Bits();
    if (!dbits || dbits->get_Length() != CBitmapImage::ImageSize(width, height, dstDepth) || !dbits->get_Data())
        return 0;
    // The product is taken in 64 bits so a huge width cannot wrap and pass the test. A stride
    // larger than needed is fine, since rows are addressed by stride.
    if (!src || srcStride < uint64_t{width} * CBitmapImage::BytesPerPixel(srcDepth)) return 0;
    const uint64_t dstStride = dest->get_Stride();

    if (bands && options.allowBands && ShouldSplit(width, height)) {
        Platform::CWorkerParallelPool* pool = options.pool ? options.pool : Platform::g_ImageWorkerPool.Get();
        unsigned threads = 0;
        if (pool) {
            // The pool is started by the first conversion large enough to need it. If the start
            // fails, threads becomes 0 and the call drops through to the single-threaded path.
            if (!pool->IsRunning()) {
                unsigned processors = options.processors ? options.processors : Platform::GetProcessorCount();
                threads = ThreadCountFor(processors);
                if (pool == Platform::g_ImageWorkerPool.Get()) g_RememberedThreads = threads;
                if (!pool->Start(threads)) threads = 0;
            } else {
                // For a running pool this only decides how many bands to cut, not how many threads
                // exist. An explicit processor count wins, then the count remembered for the
                // shared pool, then what the pool itself reports. With processors = 8 the count is
                // 8 / 4 + 2 = 4.
                threads = options.processors ? ThreadCountFor(options.processors)
                          : (pool == Platform::g_ImageWorkerPool.Get() && g_RememberedThreads)
                              ? g_RememberedThreads
                              : static_cast<unsigned>(pool->GetThreadCount());
            }
        }
        if (threads > 0) {
            std::vector<Band> plan = PlanBands(height, threads);
            Platform::WorkItemList items;
            for (const Band& b : plan)
                items.push_back(new CConvertSegmentWorkItem(converter, width, height, b.begin, b.end, srcStride, src,
                                                            dest));
            // When the batch is refused, control falls to the full conversion below, which covers
            // all rows from 0 and so does not depend on what any item did.
            if (pool->ExecuteAll(items)) {
                if (options.bandsUsed) *options.bandsUsed = static_cast<uint32_t>(plan.size());
                return 1;
            }
        }
    }
    // One call over the whole height; its return value becomes the caller's result.
    return converter(width, 0, height, srcStride, src, dbits->get_Data(), dstStride);
}

}  // namespace RemoteDisplay
