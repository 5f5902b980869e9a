#pragma once
// Code-unit tests and case mappings behind String, independent of any locale
// (the process locale never changes what they do).
//
// Case mapping (ToLowerChar / ToUpperChar) is the simple, one-to-one mapping
// of OsLayer/Text/CaseMap.h: ASCII, Latin-1, Latin Extended-A, basic Greek
// and Cyrillic; everything else is left unchanged. String's ToLower, ToUpper
// and ignore-case prefix test use it, as do the clipboard's format names and
// the registry's names. Two comparisons without case differ from it on
// purpose: String::CompareNoCase folds A to Z alone (FoldAscii), and file
// names compare through Os::Fs::EqualsNoCase, whose fold maps each unit the
// table maps the same way and many the table leaves alone (Names.h).
//
// White space (IsWhiteSpace): U+0009-U+000D, U+0020, U+0085, U+00A0, U+1680,
// U+2000-U+200A, U+2028, U+2029, U+202F, U+205F, U+3000.
#include <cstdint>

#include "OsLayer/Text/CaseMap.h"

namespace Base {

inline char16_t ToLowerChar(char16_t c) { return Os::ToLowerChar(c); }
inline char16_t ToUpperChar(char16_t c) { return Os::ToUpperChar(c); }
// Folds only A-Z to a-z.
constexpr char16_t FoldAscii(char16_t c) {
    return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c + (u'a' - u'A')) : c;
}
bool IsWhiteSpace(char16_t c);
// ASCII letters and digits only.
constexpr bool IsAsciiAlphanumeric(char16_t c) {
    return (c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z');
}

}  // namespace Base
