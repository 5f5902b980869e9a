/*
 * Checks whether a pixel format described by bit masks can be converted, and rewrites rows of such
 * pixels as B, G, R, 0 bytes. ConvertToBgrx has a short path for sources already in that byte
 * order, and a general one that assembles each pixel into a 32-bit value and extracts its
 * channels. It repeats none of the checks of IsConvertibleLayout, so a layout has to pass those
 * first.
 */
#include "OsLayer/Display/PixelLayout.h"

#include <bit>
#include <cstring>

namespace Os {

namespace {

// Shifts the run down to bit 0, where adding 1 must carry past all of it: 0xFF00 becomes 0xFF, and
// 0xFF & 0x100 is 0. 0x0F0F leaves 0x0F0F & 0x0F10 = 0x0F00, so it has a gap. Zero is refused
// first, because its 32 trailing zeros would make the shift undefined.
bool IsContiguous(uint32_t mask) {
    if (mask == 0) return false;
    uint32_t shifted = mask >> std::countr_zero(mask);
    return (shifted & (shifted + 1)) == 0;
}

struct Channel {
    uint32_t mask;
    int shift;
    int bits;
    uint64_t max;
    uint8_t Extract(uint32_t pixel) const {
        uint64_t v = (pixel & mask) >> shift;
        if (bits == 8) return static_cast<uint8_t>(v);
        // Half the divisor is added to round to nearest. With 5 bits (max 31) the value 16 gives
        // (4080 + 15) / 31 = 132, and 31 gives 255. The product needs 64 bits for wide channels.
        return static_cast<uint8_t>((v * 255 + max / 2) / max);
    }
};

Channel MakeChannel(uint32_t mask) {
    Channel c{mask, std::countr_zero(mask), std::popcount(mask), 0};
    c.max = (uint64_t{1} << c.bits) - 1;
    return c;
}

inline uint32_t Load32(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

inline void StoreBgrx(uint8_t* d, uint8_t r, uint8_t g, uint8_t b) {
    d[0] = b;
    d[1] = g;
    d[2] = r;
    d[3] = 0;
}

// Builds the value byte by byte from the stated order, so the result does not depend on the byte
// order of this machine, nor on the alignment of p.
inline uint32_t ReadPixel(const uint8_t* p, uint32_t bpp, bool msb) {
    if (bpp == 32) {
        return msb ? (uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3])
                   : (uint32_t{p[3]} << 24 | uint32_t{p[2]} << 16 | uint32_t{p[1]} << 8 | p[0]);
    }
    return msb ? (uint32_t{p[0]} << 16 | uint32_t{p[1]} << 8 | p[2])
               : (uint32_t{p[2]} << 16 | uint32_t{p[1]} << 8 | p[0]);
}

}  // namespace

bool IsConvertibleLayout(const PixelLayout& layout, std::string* why) {
    auto fail = [why](std::string text) {
        if (why) *why = std::move(text);
        return false;
    };
    if (layout.bitsPerPixel != 24 && layout.bitsPerPixel != 32)
        return fail(std::to_string(layout.bitsPerPixel) + " bits per pixel (24 or 32 are supported)");
    const uint32_t masks[3] = {layout.redMask, layout.greenMask, layout.blueMask};
    // Pixels of 24 bits have no top byte, so a mask reaching into it could not be filled.
    const uint32_t limit = layout.bitsPerPixel == 32 ? 0xFFFFFFFFu : 0x00FFFFFFu;
    for (uint32_t m : masks) {
        if (!IsContiguous(m)) return fail("a colour mask is empty or not contiguous");
        if (m & ~limit) return fail("a colour mask does not fit the pixel size");
    }
    if ((masks[0] & masks[1]) || (masks[0] & masks[2]) || (masks[1] & masks[2]))
        return fail("colour masks overlap");
    return true;
}

void ConvertToBgrx(const PixelLayout& layout, const uint8_t* src, size_t srcStride, uint32_t width,
                   uint32_t height, uint8_t* dst, size_t dstStride) {
    const bool lsb32 = layout.bitsPerPixel == 32 && !layout.msbFirst;
    if (lsb32 && layout.redMask == 0x00FF0000u && layout.greenMask == 0x0000FF00u &&
        layout.blueMask == 0x000000FFu) {
        // The server's bytes are already B, G, R, X: clear X.
        for (uint32_t y = 0; y < height; ++y) {
            const uint8_t* s = src + y * srcStride;
            uint8_t* d = dst + y * dstStride;
            for (uint32_t x = 0; x < width; ++x) {
                // On a little-endian machine the top byte of the loaded word is the fourth in
                // memory, which is X.
                uint32_t v = Load32(s + x * 4) & 0x00FFFFFFu;
                std::memcpy(d + x * 4, &v, 4);
            }
        }
        return;
    }
    const Channel r = MakeChannel(layout.redMask);
    const Channel g = MakeChannel(layout.greenMask);
    const Channel b = MakeChannel(layout.blueMask);
    // Pixels of 24 bits are packed, starting at bytes 0, 3, 6 and so on; padding at the end of a
    // row is covered by srcStride.
    const uint32_t bytes = layout.bitsPerPixel / 8;
    for (uint32_t y = 0; y < height; ++y) {
        const uint8_t* s = src + y * srcStride;
        uint8_t* d = dst + y * dstStride;
        for (uint32_t x = 0; x < width; ++x) {
            uint32_t p = ReadPixel(s + x * bytes, layout.bitsPerPixel, layout.msbFirst);
            StoreBgrx(d + x * 4, r.Extract(p), g.Extract(p), b.Extract(p));
        }
    }
}

}  // namespace Os
