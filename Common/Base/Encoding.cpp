#include "Base/Encoding.h"

#include <cstdint>
#include <cstring>
#include <string>

#include "Base/Exception.h"
#include "OsLayer/Text/Utf.h"

namespace Base {

namespace {

void RequireText(const char16_t* text) {
    if (!text) HV_THROW(new ArgumentNullException(u"Argument Str is NULL"));
}

}  // namespace

SmartPtr<ByteArray> Encoding::GetPreamble() { return SmartPtr<ByteArray>(new ByteArray(uint64_t{0})); }

// ---- AsciiEncoding ----------------------------------------------------------------------

SmartPtr<ByteArray> AsciiEncoding::GetBytes(const char16_t* text) {
    RequireText(text);
    uint64_t count = Os::WideLength(text);
    SmartPtr<ByteArray> bytes = new ByteArray(count);
    unsigned char* data = bytes->get_Data();
    if (count > 0 && !data) return SmartPtr<ByteArray>();  // the storage could not be allocated
    for (uint64_t i = 0; i < count; ++i) data[i] = text[i] < 128 ? static_cast<unsigned char>(text[i]) : '?';
    return bytes;
}

uint64_t AsciiEncoding::GetByteCount(const char16_t* text) {
    RequireText(text);
    return Os::WideLength(text);
}

String AsciiEncoding::GetString(ByteArray* bytes) {
    if (!bytes) HV_THROW(new ArgumentNullException(u"Argument Bytes is NULL"));
    uint64_t length = bytes->get_Length();
    const unsigned char* data = bytes->get_Data();
    if (length == 0 || !data) {
        if (length > 0) bytes->get_Bytes(0);  // throws: the array has no storage
        return String();
    }
    const void* zero = std::memchr(data, 0, static_cast<size_t>(length));
    uint64_t end = zero ? static_cast<uint64_t>(static_cast<const unsigned char*>(zero) - data) : length;
    if (end > static_cast<uint64_t>(INT32_MAX))
        HV_THROW(new ArgumentOutOfRangeException(u"Bytes are too many for one string"));
    std::u16string units(static_cast<size_t>(end), u'\0');
    for (uint64_t i = 0; i < end; ++i) units[i] = data[i];
    return String(std::u16string_view(units));
}

// ---- UTF8Encoding -----------------------------------------------------------------------

SmartPtr<ByteArray> UTF8Encoding::GetBytes(const char16_t* text) {
    RequireText(text);
    SmartPtr<ByteArray> bytes = String::ToUtf8(text);
    if (!bytes || bytes->get_Length() == 0) {
        SmartPtr<AsciiEncoding> ascii = new AsciiEncoding();
        return ascii->GetBytes(text);
    }
    bytes->Resize(bytes->get_Length() - 1);  // drops the terminating zero; never allocates
    return bytes;
}

uint64_t UTF8Encoding::GetByteCount(const char16_t* text) {
    RequireText(text);
    SmartPtr<ByteArray> bytes = GetBytes(text);
    if (!bytes) HV_THROW(new InvalidArgumentException(u"Str"));
    return bytes->get_Length();
}

String UTF8Encoding::GetString(ByteArray*) { HV_THROW(new NotImplementedException()); }

}  // namespace Base
