#pragma once
// Conversions between UTF-8 (the Linux edge) and UTF-16 (the system's text).
#include <cstdint>
#include <string>
#include <string_view>

namespace Os {

// Invalid UTF-8 sequences (bad bytes, overlong forms, surrogates, values past
// U+10FFFF, truncated sequences) become U+FFFD, one per maximal bad subpart.
std::u16string Utf8ToUtf16(std::string_view utf8);
// Surrogate pairs become one 4-byte sequence; a lone surrogate becomes U+FFFD.
std::string Utf16ToUtf8(std::u16string_view utf16);

// Append one code point (at most U+10FFFF, not a surrogate) in either form.
void AppendUtf16CodePoint(std::u16string& out, uint32_t cp);
void AppendUtf8CodePoint(std::string& out, uint32_t cp);

// Length of a NUL-terminated UTF-16 text (0 for null).
size_t WideLength(const char16_t* text);

}  // namespace Os
