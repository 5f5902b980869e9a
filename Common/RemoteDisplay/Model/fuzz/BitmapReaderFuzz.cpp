// Feeds arbitrary bytes to the image and rectangle readers, through a
// view-capable and a copying stream; whatever is accepted must be a
// consistent image that writes back to the bytes it was read from.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "Base/Exception.h"
#include "Base/MemoryStream.h"
#include "RemoteDisplay/Model/BitmapImage.h"
#include "RemoteDisplay/Model/DisplayRect.h"

using namespace RemoteDisplay;
using Base::SmartPtr;

namespace {
// Aborts instead of using assert, so that the checks also work in builds with NDEBUG, and the
// fuzzer records the abort as a crash.
void Check(bool ok) {
    if (!ok) std::abort();
}

// Refused input, whether by 0 or by an exception, is a normal end; only an accepted image has to
// pass the checks.
void ReadOne(Base::Stream* in, const uint8_t* data, size_t size) {
    SmartPtr<CBitmapImage> img = new CBitmapImage();
    int64_t start = in->get_Position();
    try {
        if (!img->Deserialize(in)) return;
    } catch (Base::Exception* e) {
        delete e;
        return;
    }
    Check(img->get_Bits()->get_Length() ==
          CBitmapImage::ImageSize(img->get_Width(), img->get_Height(), img->get_BitsPerPixel()));
    SmartPtr<Base::MemoryStream> out = new Base::MemoryStream();
    Check(img->Serialize(out.Get()) == 1);
    int64_t used = in->get_Position() - start;
    // Below 8 bits per pixel the rewritten bytes are not compared, only the success of writing.
    if (img->get_BitsPerPixel() >= 8) {
        // Whole buffers travel unchanged.
        Check(out->get_Length() == used);
        Check(std::memcmp(out->GetBuffer(), data + start, static_cast<size_t>(used)) == 0);
    }
    // The right edge is inclusive, so a width of 5 gives columns 0 to 4 of the first row. The
    // result of IsRectZero is ignored: the call is there to exercise its pixel reads.
    SmartPtr<CDisplayRect> r = new CDisplayRect(0, 0, static_cast<int32_t>(img->get_Width()) - 1, 0);
    img->IsRectZero(r.Get());
    SmartPtr<Base::MemoryStream> rect = new Base::MemoryStream();
    Check(img->SerializeRectAsBitmap(rect.Get(), r) == 1);
    (void)size;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    SmartPtr<Base::ByteArray> arr = new Base::ByteArray(data, size);
    {
        SmartPtr<Base::MemoryStreamReadonly> in = new Base::MemoryStreamReadonly(arr);
        ReadOne(in.Get(), data, size);
    }
    {
        SmartPtr<Base::MemoryStream> in = new Base::MemoryStream();
        if (size) in->Write(data, size);
        // Writing leaves the position at the end, so without the rewind the reader would find no
        // input.
        in->Seek(0, Base::SeekOrigin::Begin);
        ReadOne(in.Get(), data, size);
    }
    {
        SmartPtr<Base::MemoryStreamReadonly> in = new Base::MemoryStreamReadonly(arr);
        try {
            SmartPtr<CDisplayRect> r = CDisplayRect::Deserialize(in.Get());
            SmartPtr<Base::MemoryStream> out = new Base::MemoryStream();
            // An accepted rectangle must write back the same 8 bytes it was read from, which are
            // the first of data.
            Check(r->Serialize(out.Get()) == 1 && std::memcmp(out->GetBuffer(), data, 8) == 0);
        } catch (Base::Exception* e) {
            delete e;
        }
    }
    return 0;
}
