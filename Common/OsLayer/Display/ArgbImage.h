#pragma once
// Conversions between arrays of 32-bit ARGB values (0xAARRGGBB, one per pixel,
// rows top-down, no padding: the form of X cursor and icon images) and the
// 32-bit image rows of this system (bytes B, G, R, A in memory, rows top-down,
// any stride of at least width * 4). They take the place of reading a bitmap
// handle into an image and of making a bitmap handle from one.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace Os {

enum class AlphaMode : int32_t {
    Keep = 0,    // the fourth byte carries alpha
    Opaque = 1,  // alpha is taken (or written) as 0xFF
};

// ARGB values to image rows. False (nothing written) when argb holds fewer
// than width * height values, dstStride is below width * 4 or dst is shorter
// than (height - 1) * dstStride + width * 4. Only pixel bytes are written.
bool ArgbToBgra(std::span<const uint32_t> argb, uint32_t width, uint32_t height, std::span<uint8_t> dst,
                size_t dstStride, AlphaMode alpha = AlphaMode::Keep);

// As above into a new buffer of stride width * 4; empty on failure.
std::vector<uint8_t> ArgbToBgra(std::span<const uint32_t> argb, uint32_t width, uint32_t height,
                                AlphaMode alpha = AlphaMode::Keep);

// Image rows to ARGB values. With AlphaMode::Opaque every value gets alpha
// 0xFF (for screen pixels, whose fourth byte is 0). False (nothing written)
// when src is too short for the rows or argb holds fewer than width * height
// values.
bool BgraToArgb(std::span<const uint8_t> src, size_t srcStride, uint32_t width, uint32_t height,
                std::span<uint32_t> argb, AlphaMode alpha = AlphaMode::Keep);

std::vector<uint32_t> BgraToArgb(std::span<const uint8_t> src, size_t srcStride, uint32_t width,
                                 uint32_t height, AlphaMode alpha = AlphaMode::Keep);

// Premultiplied alpha (what X cursor images hold) to straight alpha and back.
// Straight to premultiplied and back to straight loses precision for small
// alpha; premultiplied to straight and back gives the same value for every
// valid premultiplied value (no channel above alpha).
uint32_t UnpremultiplyArgb(uint32_t premultiplied);
uint32_t PremultiplyArgb(uint32_t straight);
void UnpremultiplyArgb(std::span<uint32_t> pixels);
void PremultiplyArgb(std::span<uint32_t> pixels);

}  // namespace Os
