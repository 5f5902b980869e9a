// Throughput of the XOR forms, of the 32-to-16/24 conversions and of 24 to 32 for one
// 1920 x 1080 frame, beside memcpy of the same bytes.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

#include "RemoteDisplay/Model/BitLogic.h"
#include "RemoteDisplay/Model/BitmapConverter.h"

using namespace RemoteDisplay;
using Base::SmartPtr;

namespace {
constexpr uint32_t W = 1920, H = 1080;

// The untimed first call keeps one-time costs out of the figure. The loop then tests the time
// after each call, so even an f slower than half a second is timed once.
template <class F>
double GBps(uint64_t bytes, F&& f) {
    f();  // warm up
    int reps = 0;
    auto start = std::chrono::steady_clock::now();
    double secs = 0;
    do {
        f();
        ++reps;
        secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    } while (secs < 0.5);
    // Decimal gigabytes: 600 calls of 8,294,400 bytes in 0.5 s give 9.95 GB/s.
    return static_cast<double>(bytes) * reps / secs / 1e9;
}

// Fills the buffer with a byte pattern (7, 138, 13, ...) that runs through all 256 values before
// it repeats, because 131 is odd. Writing each byte also touches the memory before any timing.
SmartPtr<CBitmapImage> Frame(uint32_t depth) {
    SmartPtr<Base::ByteArray> b = CBitmapImage::NewZeroedBuffer(CBitmapImage::ImageSize(W, H, depth));
    for (uint64_t i = 0; i < b->get_Length(); ++i) b->get_Data()[i] = static_cast<uint8_t>(i * 131 + 7);
    return new CBitmapImage(W, H, depth, b);
}
}  // namespace

int main() {
    const uint32_t n = W * H * 4;
    std::vector<uint8_t> a(n, 1), b(n, 2), d(n);
    // The yardstick: each later ratio divides by this figure, so it has to be measured first.
    double mem = GBps(n, [&] { std::memcpy(d.data(), a.data(), n); });
    std::printf("memcpy %u bytes: %.2f GB/s\n", n, mem);
    for (XorForm f : {XorForm::Plain, XorForm::SSE2, XorForm::AVX2}) {
        // A form that this machine cannot run gets no output line instead of being called.
        if (!CBitLogic::IsFormSupported(f)) continue;
        CBitLogic logic(f);
        const char* name = f == XorForm::Plain ? "plain" : f == XorForm::SSE2 ? "SSE2" : "AVX2";
        double g = GBps(n, [&] { logic.XOR(a.data(), b.data(), d.data(), n); });
        std::printf("XOR %-5s: %.2f GB/s (%.2f x memcpy)\n", name, g, g / mem);
    }
    {
        CBitLogic logic(XorForm::Plain);
        int eq = 0;
        double g = GBps(n, [&] { logic.XORAndCompare(a.data(), b.data(), d.data(), n, &eq); });
        std::printf("XORAndCompare: %.2f GB/s (%.2f x memcpy)\n", g, g / mem);
    }
    SmartPtr<CBitmapImage> src = Frame(32);
    for (uint32_t depth : {16u, 24u}) {
        // The target depth reaches the converter only through this image; the call itself passes
        // just the source's depth and stride.
        SmartPtr<CBitmapImage> dst = Frame(depth);
        for (bool bands : {false, true}) {
            CBitmapConverter::Options o;
            o.allowBands = bands;
            // The rate counts source bytes, 4 per pixel, for both targets, although a 16-bit
            // result holds only 2 per pixel.
            double g = GBps(n, [&] {
                CBitmapConverter::ConvertImageDepth(W, H, 32, src->get_Stride(), src->get_Bits()->get_Data(), dst, o);
            });
            std::printf("32 -> %u %-13s: %.2f GB/s of source (%.2f x memcpy)\n", depth,
                        bands ? "banded" : "single thread", g, g / mem);
        }
    }
    {
        // The other way, as the OBS pipe sends a 24-bit screen: bytes of the 32-bit result.
        SmartPtr<CBitmapImage> src24 = Frame(24);
        SmartPtr<CBitmapImage> dst = Frame(32);
        for (bool bands : {false, true}) {
            CBitmapConverter::Options o;
            o.allowBands = bands;
            // Here n is the size of the result; the 24-bit source has only 3 bytes per pixel.
            double g = GBps(n, [&] {
                CBitmapConverter::ConvertImageDepth(W, H, 24, src24->get_Stride(), src24->get_Bits()->get_Data(), dst, o);
            });
            std::printf("24 -> 32 %-13s: %.2f GB/s of result (%.2f x memcpy)\n", bands ? "banded" : "single thread", g,
                        g / mem);
        }
    }
    return 0;
}
