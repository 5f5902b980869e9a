#pragma once
// Helpers of the display-model tests: exception messages, byte images of
// streams, and small images with known pixels.
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Base/Exception.h"
#include "Base/MemoryStream.h"
#include "RemoteDisplay/Model/BitmapImage.h"

namespace disptest {

// The message of the Base exception of type E that `f` throws (a failure
// when it throws nothing or something else).
template <class E, class F>
std::string ThrownMessage(F&& f) {
    try {
        f();
    } catch (E* e) {
        std::string m = e->get_Message().ToUtf8String();
        delete e;
        return m;
    } catch (Base::Exception* e) {
        std::string m = e->get_Message().ToUtf8String();
        delete e;
        ADD_FAILURE() << "other exception type: " << m;
        return {};
    }
    ADD_FAILURE() << "nothing thrown";
    return {};
}

inline std::vector<uint8_t> Bytes(Base::MemoryStream* s) {
    const auto n = static_cast<size_t>(s->get_Length());
    std::vector<uint8_t> out(n);
    if (n) std::memcpy(out.data(), s->GetBuffer(), n);
    return out;
}

inline Base::SmartPtr<Base::MemoryStreamReadonly> Reader(const std::vector<uint8_t>& bytes) {
    Base::SmartPtr<Base::ByteArray> arr = new Base::ByteArray(bytes.data(), bytes.size());
    return new Base::MemoryStreamReadonly(arr);
}

// Little-endian byte builder for expected wire forms.
struct ByteWriter {
    std::vector<uint8_t> b;
    ByteWriter& u32(uint32_t v) {
        for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
        return *this;
    }
    ByteWriter& i32(int32_t v) { return u32(static_cast<uint32_t>(v)); }
    ByteWriter& u16(uint16_t v) {
        b.push_back(static_cast<uint8_t>(v));
        b.push_back(static_cast<uint8_t>(v >> 8));
        return *this;
    }
    ByteWriter& i16(int16_t v) { return u16(static_cast<uint16_t>(v)); }
    ByteWriter& u64(uint64_t v) {
        for (int i = 0; i < 8; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
        return *this;
    }
    ByteWriter& raw(const std::vector<uint8_t>& v) {
        b.insert(b.end(), v.begin(), v.end());
        return *this;
    }
};

// An image of the given size and depth whose bytes are (seeded) random.
inline Base::SmartPtr<RemoteDisplay::CBitmapImage> RandomImage(uint32_t w, uint32_t h, uint32_t bpp,
                                                               std::mt19937& rng) {
    using RemoteDisplay::CBitmapImage;
    Base::SmartPtr<Base::ByteArray> bits = CBitmapImage::NewZeroedBuffer(CBitmapImage::ImageSize(w, h, bpp));
    for (uint64_t i = 0; i < bits->get_Length(); ++i) bits->get_Data()[i] = static_cast<uint8_t>(rng());
    return new CBitmapImage(w, h, bpp, bits);
}

// An image whose byte i holds (i * 7 + seed) mod 256.
inline Base::SmartPtr<RemoteDisplay::CBitmapImage> PatternImage(uint32_t w, uint32_t h, uint32_t bpp,
                                                                uint8_t seed = 1) {
    using RemoteDisplay::CBitmapImage;
    Base::SmartPtr<Base::ByteArray> bits = CBitmapImage::NewZeroedBuffer(CBitmapImage::ImageSize(w, h, bpp));
    for (uint64_t i = 0; i < bits->get_Length(); ++i) bits->get_Data()[i] = static_cast<uint8_t>(i * 7 + seed);
    return new CBitmapImage(w, h, bpp, bits);
}

inline std::vector<uint8_t> ImageBytes(RemoteDisplay::CBitmapImage* img) {
    auto bits = img->get_Bits();
    return std::vector<uint8_t>(bits->get_Data(), bits->get_Data() + bits->get_Length());
}

// Pixel (x, y) of a 32-bit image as stored (bytes B, G, R, A).
inline uint32_t Pixel32(RemoteDisplay::CBitmapImage* img, uint32_t x, uint32_t y) {
    uint32_t v;
    std::memcpy(&v, img->get_Bits()->get_Data() + y * img->get_Stride() + x * 4, 4);
    return v;
}

}  // namespace disptest
