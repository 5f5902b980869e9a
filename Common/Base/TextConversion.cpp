#include "Base/TextConversion.h"

#include <string>

#include "Base/String.h"
#include "Base/StringBuilder.h"
#include "OsLayer/Text/Utf.h"

namespace Base {

bool IsWhiteSpace(char16_t c) {
    if (c <= 0x20) return c == 0x20 || (c >= 0x09 && c <= 0x0D);
    switch (c) {
        case 0x85:
        case 0xA0:
        case 0x1680:
        case 0x2028:
        case 0x2029:
        case 0x202F:
        case 0x205F:
        case 0x3000:
            return true;
        default:
            return c >= 0x2000 && c <= 0x200A;
    }
}

String String::FromUtf8(const char* value) {
    if (!value) return String(nullptr);
    std::u16string wide = Os::Utf8ToUtf16(value);
    return String(std::u16string_view(wide));
}

std::optional<std::string> String::ToUtf8Text(const char16_t* value) {
    if (!value) return std::nullopt;
    return Os::Utf16ToUtf8(std::u16string_view(value, Os::WideLength(value)));
}

String String::KeepAlphanumeric(String value) {
    if (value.get_Length() == 0) return String();
    StringBuilder builder;
    for (char16_t c : value.View())
        if (IsAsciiAlphanumeric(c)) builder.AppendChar(c);
    return builder.ToString();
}

}  // namespace Base
