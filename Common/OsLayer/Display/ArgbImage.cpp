#include "OsLayer/Display/ArgbImage.h"

namespace Os {

namespace {

// Whether rows of width * 4 bytes, stride apart, fit in size bytes.
bool RowsFit(size_t size, size_t stride, uint32_t width, uint32_t height) {
    const size_t row = static_cast<size_t>(width) * 4;
    if (stride < row) return false;
    if (height == 0 || width == 0) return true;
    size_t needed = 0;
    if (__builtin_mul_overflow(static_cast<size_t>(height - 1), stride, &needed)) return false;
    if (__builtin_add_overflow(needed, row, &needed)) return false;
    return size >= needed;
}

bool CountFits(size_t count, uint32_t width, uint32_t height) {
    return static_cast<uint64_t>(width) * height <= count;
}

}  // namespace

bool ArgbToBgra(std::span<const uint32_t> argb, uint32_t width, uint32_t height, std::span<uint8_t> dst,
                size_t dstStride, AlphaMode alpha) {
    if (!CountFits(argb.size(), width, height) || !RowsFit(dst.size(), dstStride, width, height))
        return false;
    if (width == 0 || height == 0) return true;
    for (uint32_t y = 0; y < height; ++y) {
        const uint32_t* s = argb.data() + static_cast<size_t>(y) * width;
        uint8_t* d = dst.data() + y * dstStride;
        for (uint32_t x = 0; x < width; ++x) {
            const uint32_t v = s[x];
            d[x * 4 + 0] = static_cast<uint8_t>(v);
            d[x * 4 + 1] = static_cast<uint8_t>(v >> 8);
            d[x * 4 + 2] = static_cast<uint8_t>(v >> 16);
            d[x * 4 + 3] = alpha == AlphaMode::Opaque ? 0xFF : static_cast<uint8_t>(v >> 24);
        }
    }
    return true;
}

std::vector<uint8_t> ArgbToBgra(std::span<const uint32_t> argb, uint32_t width, uint32_t height,
                                AlphaMode alpha) {
    if (!CountFits(argb.size(), width, height)) return {};
    std::vector<uint8_t> out(static_cast<size_t>(width) * height * 4);
    if (!ArgbToBgra(argb, width, height, out, static_cast<size_t>(width) * 4, alpha)) return {};
    return out;
}

bool BgraToArgb(std::span<const uint8_t> src, size_t srcStride, uint32_t width, uint32_t height,
                std::span<uint32_t> argb, AlphaMode alpha) {
    if (!CountFits(argb.size(), width, height) || !RowsFit(src.size(), srcStride, width, height))
        return false;
    if (width == 0 || height == 0) return true;
    for (uint32_t y = 0; y < height; ++y) {
        const uint8_t* s = src.data() + y * srcStride;
        uint32_t* d = argb.data() + static_cast<size_t>(y) * width;
        for (uint32_t x = 0; x < width; ++x) {
            const uint8_t* p = s + x * 4;
            const uint32_t a = alpha == AlphaMode::Opaque ? 0xFFu : p[3];
            d[x] = a << 24 | uint32_t{p[2]} << 16 | uint32_t{p[1]} << 8 | p[0];
        }
    }
    return true;
}

std::vector<uint32_t> BgraToArgb(std::span<const uint8_t> src, size_t srcStride, uint32_t width,
                                 uint32_t height, AlphaMode alpha) {
    if (!RowsFit(src.size(), srcStride, width, height)) return {};
    std::vector<uint32_t> out(static_cast<size_t>(width) * height);
    if (!BgraToArgb(src, srcStride, width, height, out, alpha)) return {};
    return out;
}

uint32_t UnpremultiplyArgb(uint32_t v) {
    const uint32_t a = v >> 24;
    if (a == 0) return 0;
    if (a == 0xFF) return v;
    auto channel = [a](uint32_t c) {
        if (c > a) c = a;  // not a valid premultiplied value: saturate
        return (c * 255 + a / 2) / a;
    };
    return a << 24 | channel((v >> 16) & 0xFF) << 16 | channel((v >> 8) & 0xFF) << 8 | channel(v & 0xFF);
}

uint32_t PremultiplyArgb(uint32_t v) {
    const uint32_t a = v >> 24;
    if (a == 0xFF) return v;
    auto channel = [a](uint32_t c) { return (c * a + 127) / 255; };
    return a << 24 | channel((v >> 16) & 0xFF) << 16 | channel((v >> 8) & 0xFF) << 8 | channel(v & 0xFF);
}

void UnpremultiplyArgb(std::span<uint32_t> pixels) {
    for (auto& p : pixels) p = UnpremultiplyArgb(p);
}

void PremultiplyArgb(std::span<uint32_t> pixels) {
    for (auto& p : pixels) p = PremultiplyArgb(p);
}

}  // namespace Os
