#pragma once
// The pixel layout of an X image and its conversion into the 32-bit screen
// image of this system: rows top-down, each pixel the bytes B, G, R, X in
// memory with X always 0 (the layout of a 32-bit top-down DIB section).
#include <cstddef>
#include <cstdint>
#include <string>

namespace Os {

// Bytes per row of a 32-bit image: ((width * 32 + 31) / 32) * 4, which is
// width * 4.
constexpr size_t Bgrx32Stride(uint32_t width) { return static_cast<size_t>(width) * 4; }

struct PixelLayout {
    uint32_t bitsPerPixel = 32;  // storage bits of one pixel: 24 or 32
    bool msbFirst = false;       // byte order of a pixel in memory
    uint32_t redMask = 0x00FF0000u;
    uint32_t greenMask = 0x0000FF00u;
    uint32_t blueMask = 0x000000FFu;
};

// Whether a layout can be converted: 24 or 32 bits per pixel, three
// non-empty runs of contiguous bits that do not overlap and fit the pixel.
// Why not, in `why`, when it cannot.
bool IsConvertibleLayout(const PixelLayout& layout, std::string* why = nullptr);

// Converts width x height pixels. Source rows are srcStride bytes apart,
// destination rows dstStride bytes apart (at least width * 4). Channels of
// other widths than 8 bits are scaled to 0..255 with rounding. Only the
// width * 4 pixel bytes of each destination row are written. The layout must
// be convertible.
void ConvertToBgrx(const PixelLayout& layout, const uint8_t* src, size_t srcStride, uint32_t width,
                   uint32_t height, uint8_t* dst, size_t dstStride);

}  // namespace Os
