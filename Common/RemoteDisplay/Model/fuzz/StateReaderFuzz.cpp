// Feeds arbitrary bytes to the remote display's other readers (the first
// byte picks one): audio buffers, input events, display, monitor, cursor and
// hardware-detail states, and the clipboard forms (DIB, PNG, "HTML Format",
// the Unicode text block). None may crash, hang, read out of bounds or
// allocate more than the input announces and holds; what a reader accepts
// must write back to a form that reads back and writes the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

#include "Base/Exception.h"
#include "Base/MemoryStream.h"
#include "RemoteDisplay/Model/AudioBuffer.h"
#include "RemoteDisplay/Model/ClipboardFormats.h"
#include "RemoteDisplay/Model/CursorState.h"
#include "RemoteDisplay/Model/DisplayState.h"
#include "RemoteDisplay/Model/HardwareDetails.h"
#include "RemoteDisplay/Model/InputEvents.h"

using namespace RemoteDisplay;
using Base::SmartPtr;

namespace {

void Check(bool ok) {
    if (!ok) std::abort();
}

SmartPtr<Base::ByteArray> Written(const std::function<int(Base::Stream*)>& write) {
    SmartPtr<Base::MemoryStream> out = new Base::MemoryStream();
    Check(write(out.Get()) == 1);
    return out->ToArray();
}

bool Same(const Base::ByteArray* a, const Base::ByteArray* b) {
    return a->get_Length() == b->get_Length() &&
           (a->get_Length() == 0 || std::memcmp(a->get_Data(), b->get_Data(), a->get_Length()) == 0);
}

// Reads one object with `read`, writes it, reads the writing again and
// writes that: the two writings must be equal.
template <class T>
void RoundTrip(const uint8_t* data, size_t size, const std::function<SmartPtr<T>(Base::Stream*)>& read) {
    SmartPtr<T> first;
    try {
        SmartPtr<Base::MemoryStreamReadonly> in = new Base::MemoryStreamReadonly(new Base::ByteArray(data, size));
        first = read(in.Get());
    } catch (Base::Exception* e) {
        delete e;
        return;
    }
    if (!first) return;
    SmartPtr<Base::ByteArray> once = Written([&](Base::Stream* s) { return first->Serialize(s); });
    SmartPtr<Base::MemoryStreamReadonly> again = new Base::MemoryStreamReadonly(once);
    SmartPtr<T> second = read(again.Get());
    Check(second != nullptr);
    Check(again->get_Position() == again->get_Length());
    SmartPtr<Base::ByteArray> twice = Written([&](Base::Stream* s) { return second->Serialize(s); });
    Check(Same(once, twice));
}

void InputEvent(const uint8_t* data, size_t size) {
    SmartPtr<CInputEvent> event;
    try {
        SmartPtr<Base::MemoryStreamReadonly> in = new Base::MemoryStreamReadonly(new Base::ByteArray(data, size));
        event = ReadInputEvent(in.Get());
    } catch (Base::Exception* e) {
        delete e;
        return;
    }
    if (!event) return;
    SmartPtr<Base::ByteArray> once = Written([&](Base::Stream* s) { return WriteInputEvent(s, event.Get()); });
    SmartPtr<Base::MemoryStreamReadonly> again = new Base::MemoryStreamReadonly(once);
    SmartPtr<CInputEvent> second = ReadInputEvent(again.Get());
    Check(second != nullptr && second->GetType() == event->GetType());
    SmartPtr<Base::ByteArray> twice = Written([&](Base::Stream* s) { return WriteInputEvent(s, second.Get()); });
    Check(Same(once, twice));
}

void CheckImage(const ClipboardImage& image) {
    Check(image.width > 0 && image.height > 0);
    Check(static_cast<uint64_t>(image.width) * image.height <= kMaxClipboardImagePixels);
    Check(image.rgba.size() == static_cast<size_t>(image.width) * image.height * 4);
}

// A decoded image encodes to a block that decodes to the same pixels.
void Image(const uint8_t* data, size_t size, bool png) {
    ClipboardImage image;
    if (!(png ? DecodePng(data, size, image) : DecodeDib(data, size, image))) return;
    CheckImage(image);
    SmartPtr<Base::ByteArray> block = png ? EncodePng(image) : EncodeDib(image);
    Check(block != nullptr);
    ClipboardImage back;
    Check(png ? DecodePng(block->get_Data(), block->get_Length(), back)
              : DecodeDib(block->get_Data(), block->get_Length(), back));
    Check(back.width == image.width && back.height == image.height);
    if (png) Check(back.rgba == image.rgba);
    // The conversion the clipboard makes between the two.
    SmartPtr<Base::ByteArray> input = new Base::ByteArray(data, size);
    if (png) (void)DibFromPng(input);
    else (void)PngFromDib(input);
}

void Html(const uint8_t* data, size_t size) {
    HtmlClipboardParts parts;
    if (!ParseHtmlFormat(data, size, parts)) return;
    Check(parts.html.size() <= size && parts.fragment.size() <= size);
    SmartPtr<Base::ByteArray> block = MakeHtmlFormat(parts.fragment, parts.sourceUrl);
    Check(block != nullptr);
    HtmlClipboardParts back;
    Check(ParseHtmlFormat(block->get_Data(), block->get_Length(), back));
    Check(back.fragment == parts.fragment);
}

void UnicodeText(const uint8_t* data, size_t size) {
    SmartPtr<Base::ByteArray> block = new Base::ByteArray(data, size);
    const Base::String text = ReadUnicodeTextBlock(block);
    Check(!text.IsNull());
    Check(static_cast<size_t>(text.get_Length()) * 2 <= size);
    SmartPtr<Base::ByteArray> again = MakeUnicodeTextBlock(text);
    Check(ReadUnicodeTextBlock(again) == text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const uint8_t which = data[0];
    ++data;
    --size;
    switch (which % 11) {
        case 0: RoundTrip<CAudioBuffer>(data, size, CAudioBuffer::Deserialize); break;
        case 1: InputEvent(data, size); break;
        case 2: RoundTrip<CDisplayState>(data, size, [](Base::Stream* s) { return CDisplayState::Deserialize(s); }); break;
        case 3: RoundTrip<CMonitorState>(data, size, [](Base::Stream* s) { return CMonitorState::Deserialize(s); }); break;
        case 4: RoundTrip<CCursorState>(data, size, CCursorState::Deserialize); break;
        case 5: RoundTrip<CHardwareDetails>(data, size, CHardwareDetails::Deserialize); break;
        case 6: RoundTrip<CMonitorDetails>(data, size, CMonitorDetails::Deserialize); break;
        case 7: Image(data, size, false); break;
        case 8: Image(data, size, true); break;
        case 9: Html(data, size); break;
        default: UnicodeText(data, size); break;
    }
    return 0;
}
