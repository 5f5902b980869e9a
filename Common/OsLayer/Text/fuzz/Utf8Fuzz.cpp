// Arbitrary bytes must decode to well-formed UTF-16 that survives a trip
// through UTF-8 unchanged; arbitrary units must encode to UTF-8 that decodes
// without loss when they were well-formed.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "OsLayer/Text/Utf.h"

namespace {

bool IsWellFormed(std::u16string_view s) {
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] >= 0xD800 && s[i] <= 0xDBFF) {
            if (i + 1 >= s.size() || s[i + 1] < 0xDC00 || s[i + 1] > 0xDFFF) return false;
            ++i;
        } else if (s[i] >= 0xDC00 && s[i] <= 0xDFFF) {
            return false;
        }
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const std::u16string text = Os::Utf8ToUtf16(bytes);
    if (!IsWellFormed(text) || text.size() > size) std::abort();
    if (Os::Utf8ToUtf16(Os::Utf16ToUtf8(text)) != text) std::abort();

    std::u16string units;
    for (size_t i = 0; i + 1 < size; i += 2) units.push_back(static_cast<char16_t>(data[i] | (data[i + 1] << 8)));
    const std::string utf8 = Os::Utf16ToUtf8(units);
    const std::u16string back = Os::Utf8ToUtf16(utf8);
    if (!IsWellFormed(back)) std::abort();
    if (IsWellFormed(units) && back != units) std::abort();
    return 0;
}
