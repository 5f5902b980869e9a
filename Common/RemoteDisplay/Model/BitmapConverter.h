#pragma once
// CBitmapConverter: pixel conversion between 32 bits (B, G, R, X) and every
// other depth of CBitmapImage, and the 32-bit copy.
//
// Pairs: 2, 4, 8, 15, 16, 24 -> 32; 32 -> 2, 4, 8, 15, 16, 24; 32 -> 32.
// Everything else answers 0 (null). Only the pixel bytes of destination rows
// are written. The conversions between 32 and 16 or 24 bits are cut into row
// bands on g_ImageWorkerPool when height > 100 and width * height > 262144:
// bands = min(threads, height / 5), at least 1, the last band taking the
// remainder rows; the pool starts on first use with (processors / 4) + 2
// threads. When the pool cannot run the batch the rows are converted on the
// calling thread.
#include <cstdint>
#include <vector>

#include "Base/SmartPtr.h"
#include "Platform/QueueWorkItem.h"
#include "Platform/WorkerParallelPool.h"
#include "RemoteDisplay/Model/BitmapImage.h"

namespace RemoteDisplay {

class CBitmapConverter {
public:
    // Converts rows [rowBegin, rowEnd): source row r at src + r * srcStride,
    // destination row r at dst + r * dstStride.
    using RowConverter = int (*)(uint32_t width, uint32_t rowBegin, uint32_t rowEnd, uint64_t srcStride,
                                 const uint8_t* src, uint8_t* dst, uint64_t dstStride);

    class CConvertSegmentWorkItem : public Platform::CQueueWorkItem {
    public:
        CConvertSegmentWorkItem(RowConverter converter, uint32_t width, uint32_t height, uint32_t rowBegin,
                                uint32_t rowEnd, uint64_t srcStride, const uint8_t* src,
                                Base::SmartPtr<CBitmapImage> destination);
        // Runs the converter over the band; ignores the cancel event.
        int Execute(Os::Event* cancelEvent) override;
        int get_Result() const { return m_result; }

    private:
        RowConverter m_converter;
        uint32_t m_width;
        uint32_t m_height;
        uint32_t m_rowBegin;
        uint32_t m_rowEnd;
        uint64_t m_srcStride;
        const uint8_t* m_src;
        Base::SmartPtr<CBitmapImage> m_destination;
        int m_result;
    };

    // One row band, end exclusive.
    struct Band {
        uint32_t begin;
        uint32_t end;
        bool operator==(const Band&) const = default;
    };

    // How a conversion is run; the defaults are the process-wide pool and
    // this machine's processor count.
    struct Options {
        Platform::CWorkerParallelPool* pool = nullptr;  // null: g_ImageWorkerPool
        unsigned processors = 0;                        // 0: Platform::GetProcessorCount()
        bool allowBands = true;                         // false: always on the calling thread
        uint32_t* bandsUsed = nullptr;                  // out: bands run on the pool (0 when none)
    };

    // Form 1: a new image of the target depth; null when the conversion
    // answers 0. Null src: ArgumentNullException "Argument src is NULL";
    // a target depth of 0: the image constructor's exception.
    static Base::SmartPtr<CBitmapImage> ConvertImageDepth(Base::SmartPtr<CBitmapImage> src, uint32_t targetDepth);
    // Form 2. Null src: "Argument src is NULL"; null dest: "Argument dest is NULL".
    static int ConvertImageDepth(Base::SmartPtr<CBitmapImage> src, Base::SmartPtr<CBitmapImage> dest);
    // Form 3: raw source rows (srcStride bytes apart, at least width pixels
    // each). Null dest: ArgumentNullException "Argument dest is NULL". 0 for
    // an unsupported pair, a size mismatch, or a stride too small for the row.
    static int ConvertImageDepth(uint32_t width, uint32_t height, uint32_t srcDepth, uint64_t srcStride,
                                 const uint8_t* src, Base::SmartPtr<CBitmapImage> dest);
    // Form 3 with explicit options.
    static int ConvertImageDepth(uint32_t width, uint32_t height, uint32_t srcDepth, uint64_t srcStride,
                                 const uint8_t* src, Base::SmartPtr<CBitmapImage> dest, const Options& options);

    // The converter of a pair; null when the pair is not converted.
    static RowConverter FindConverter(uint32_t srcDepth, uint32_t dstDepth, bool* runsInBands = nullptr);
    // Whether an image of this size is cut into bands.
    static bool ShouldSplit(uint32_t width, uint32_t height);
    // (processors, 0 taken as 1) / 4 + 2.
    static unsigned ThreadCountFor(unsigned processors);
    // The bands of `height` rows for `threads` threads.
    static std::vector<Band> PlanBands(uint32_t height, unsigned threads);

    // Single-pixel formulas.
    static uint32_t From24(const uint8_t* bgr);
    static uint32_t From16(uint16_t e);
    static uint32_t From15(uint16_t e);
    static uint32_t From8(uint8_t c);
    static uint32_t From4(uint8_t v);
    static uint32_t From2(uint8_t v);
    static uint16_t To16(uint32_t p);
    static uint16_t To15(uint32_t p);
    static uint8_t To8(uint32_t p);
    static uint8_t To4(uint32_t p);
    static uint8_t To2(uint32_t p);
};

}  // namespace RemoteDisplay
