// Feeds arbitrary bytes to the change-set reader, through a view-capable and
// a copying stream. A set that is accepted must write back into a form that
// reads again and writes the same bytes (presence flags read as "not 0" are
// written as 1 and texts are cut at their first NUL or given one, so the
// first form may differ from the input); applying it to a small display state must stay inside the
// state's images (the sanitizers watch).
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "Base/Exception.h"
#include "Base/MemoryStream.h"
#include "RemoteDisplay/Model/DisplayStateChanges.h"

using namespace RemoteDisplay;
using Base::SmartPtr;

namespace {
void Check(bool ok) {
    if (!ok) std::abort();
}

SmartPtr<CDisplayState> Target() {
    SmartPtr<MonitorStateList> list = new MonitorStateList();
    const uint32_t depths[] = {32, 16, 24, 8};
    for (uint32_t id = 1; id <= 4; ++id) {
        const uint32_t w = 24 + id, h = 16 + id, bpp = depths[id - 1];
        SmartPtr<Base::ByteArray> bits = CBitmapImage::NewZeroedBuffer(CBitmapImage::ImageSize(w, h, bpp));
        for (uint64_t i = 0; i < bits->get_Length(); ++i) bits->get_Data()[i] = static_cast<uint8_t>(i);
        list->Add(new CMonitorState(id, MONITOR_ROTATION_IDENTITY, {0, 0, static_cast<int32_t>(w), static_cast<int32_t>(h)},
                                    new CBitmapImage(w, h, bpp, bits)));
    }
    return new CDisplayState(list, new CCursorState(0, 0, 1, IDC_ARROW));
}

void ReadOne(Base::Stream* in, const uint8_t* data) {
    SmartPtr<CDisplayStateChanges> set;
    try {
        set = CDisplayStateChanges::Deserialize(in);
    } catch (Base::Exception* e) {
        delete e;
        return;
    }
    if (!set) return;
    SmartPtr<Base::MemoryStream> out = new Base::MemoryStream();
    // Records that were read always fit the wire form again.
    Check(set->Serialize(out.Get()) == 1);
    SmartPtr<Base::MemoryStreamReadonly> again = new Base::MemoryStreamReadonly(out->ToArray());
    SmartPtr<CDisplayStateChanges> second = CDisplayStateChanges::Deserialize(again.Get());
    Check(second && again->get_Position() == out->get_Length());
    SmartPtr<Base::MemoryStream> out2 = new Base::MemoryStream();
    Check(second->Serialize(out2.Get()) == 1);
    Check(out2->get_Length() == out->get_Length());
    Check(out->get_Length() == 0 || std::memcmp(out->GetBuffer(), out2->GetBuffer(), static_cast<size_t>(out->get_Length())) == 0);
    (void)data;
    set->IsEmpty();
    SmartPtr<CDisplayState> state = Target();
    try {
        set->Apply(state);
    } catch (Base::Exception* e) {
        delete e;
    }
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    SmartPtr<Base::ByteArray> arr = new Base::ByteArray(data, size);
    {
        SmartPtr<Base::MemoryStreamReadonly> in = new Base::MemoryStreamReadonly(arr);
        ReadOne(in.Get(), data);
    }
    {
        SmartPtr<Base::MemoryStream> in = new Base::MemoryStream();
        if (size) in->Write(data, size);
        in->Seek(0, Base::SeekOrigin::Begin);
        ReadOne(in.Get(), data);
    }
    return 0;
}
