// Reads random bytes as a message with the primitive readers: every value
// kind, byte arrays (copied and as views), DeserializeFromBuffer and seeks.
// Nothing may crash, hang or allocate more than the input holds; every value
// that is read must write back to a form that reads back as the same value.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "Base/ByteArray.h"
#include "Base/Exception.h"
#include "Base/MemoryStream.h"
#include "Base/SmartPtr.h"
#include "Base/StreamUtil.h"
#include "Base/String.h"
#include "OsLayer/Win32Values.h"

namespace {

using Base::ByteArray;
using Base::ByteArrayRef;
using Base::MemoryStream;
using Base::MemoryStreamReadonly;
using Base::SmartPtr;

void Check(bool condition) {
    if (!condition) std::abort();
}

// A string that was read must write back to a form that reads as itself.
void RoundTrip(const Base::String& value) {
    SmartPtr<MemoryStream> w = new MemoryStream(8);
    Base::WritePrimitive(w.Get(), value);
    SmartPtr<MemoryStreamReadonly> r = new MemoryStreamReadonly(w->ToArray());
    Base::String back = Base::String(u"sentinel");
    Base::ReadPrimitive(r.Get(), back);
    Check(back == value && back.IsNull() == value.IsNull());
    Check(r->get_Position() == r->get_Length());
}

template <class T>
void ReadFixed(MemoryStreamReadonly* s) {
    T value{};
    int64_t before = s->get_Position();
    Base::ReadPrimitive(s, value);
    Check(s->get_Position() == before + static_cast<int64_t>(sizeof(T)));
}

void Step(MemoryStreamReadonly* s, unsigned char op, const uint8_t* data, size_t size) {
    int64_t before = s->get_Position();
    switch (op % 12) {
        case 0:
            ReadFixed<uint32_t>(s);
            break;
        case 1:
            ReadFixed<uint16_t>(s);
            break;
        case 2:
            ReadFixed<uint64_t>(s);
            break;
        case 3:
            ReadFixed<Win32::GUID>(s);
            break;
        case 4:
            ReadFixed<Win32::RECT>(s);
            break;
        case 5:
            ReadFixed<Win32::WAVEFORMATEXTENSIBLE>(s);
            break;
        case 6: {
            Base::String value(u"previous");
            Base::ReadPrimitive(s, value);
            Check(value.IsNull() || value.get_Length() * 2 <= s->get_Position() - before);
            RoundTrip(value);
            break;
        }
        case 7: {
            SmartPtr<ByteArray> array = new ByteArray(uint64_t{3});
            int ok = array->Deserialize(s);
            if (ok) {
                Check(array->get_Length() + 4 == static_cast<uint64_t>(s->get_Position() - before));
                if (array->get_Length() > 0) {
                    Check(array->get_Data() != nullptr);
                    Check(std::memcmp(array->get_Data(), data + before + 4, array->get_Length()) == 0);
                }
            }
            break;
        }
        case 8: {
            SmartPtr<ByteArrayRef> view = ByteArrayRef::DeserializeAsReference(s);
            if (view) {
                Check(view->get_Length() + 4 == static_cast<uint64_t>(s->get_Position() - before));
                if (view->get_Length() > 0)
                    Check(std::memcmp(view->get_Data(), data + before + 4, view->get_Length()) == 0);
            }
            break;
        }
        case 9: {
            // The rest of the input as one block.
            uint64_t at = static_cast<uint64_t>(before);
            SmartPtr<ByteArray> array = new ByteArray(uint64_t{0});
            int ok = array->DeserializeFromBuffer(data + at, size - at);
            if (ok) {
                Check(array->get_Length() + 4 < size - at);
                if (array->get_Length() > 0)
                    Check(std::memcmp(array->get_Data(), data + at + 4, array->get_Length()) == 0);
            }
            s->Seek(1, Base::SeekOrigin::Current);  // move on (throws at the end)
            break;
        }
        case 10: {
            SmartPtr<ByteArrayRef> view;
            uint64_t count = op / 12;
            int64_t n = s->ReadByteArrayRef(view, count);
            Check(n >= 0 && static_cast<uint64_t>(n) <= count);
            if (n > 0) Check(view && view->get_Length() == static_cast<uint64_t>(n));
            break;
        }
        default: {
            int64_t offset = static_cast<int8_t>(op) / 2;
            s->Seek(offset, static_cast<Base::SeekOrigin>(op % 4));  // origin 3 is refused
            break;
        }
    }
    Check(s->get_Position() >= 0 && s->get_Position() <= s->get_Length());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The first bytes choose the operations; the rest is the message.
    size_t ops = size < 8 ? size : 8;
    const uint8_t* message = data + ops;
    size_t length = size - ops;
    SmartPtr<ByteArray> array = new ByteArray(message, length);
    SmartPtr<MemoryStreamReadonly> s = new MemoryStreamReadonly(array);
    for (int round = 0; round < 64 && s->get_Position() < s->get_Length(); ++round) {
        unsigned char op = data[round % (ops ? ops : 1)];
        if (ops == 0) op = 0;
        op = static_cast<unsigned char>(op + round * 7);
        try {
            Step(s.Get(), op, message, length);
        } catch (Base::Exception* e) {
            delete e;  // a malformed message: the reader gives up on this value
        }
    }
    return 0;
}
