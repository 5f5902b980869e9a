#pragma once
// Simple one-to-one case mapping of UTF-16 code units, independent of any
// locale. Covered, both ways:
//   - ASCII A-Z / a-z;
//   - Latin-1 U+00C0-U+00DE / U+00E0-U+00FE (not U+00D7, U+00F7), and
//     U+0178 / U+00FF;
//   - the upper/lower pairs of Latin Extended-A (U+0100-U+017F);
//   - Greek U+0391-U+03A9 / U+03B1-U+03C9 (not U+03A2) and the letters with
//     tonos or dialytika (U+0386, U+0388-U+038A, U+038C, U+038E, U+038F);
//     final sigma U+03C2 upper-cases to U+03A3;
//   - Cyrillic U+0400-U+042F / U+0430-U+045F and the upper/lower pairs of
//     U+0460-U+04FF.
// A mapping that is not one-to-one (the dotted and dotless i U+0130/U+0131,
// long s U+017F, micro sign U+00B5, sharp s U+00DF) leaves the unit unchanged,
// as does everything else, surrogates included.
#include <cstdint>

namespace Os {

char16_t ToUpperChar(char16_t c);
char16_t ToLowerChar(char16_t c);

// Ordinal comparison after folding A-Z to a-z only: negative, zero or
// positive. A null text equals a null text and orders before any other.
// Base::String::CompareNoCase is this comparison.
int32_t CompareNoCaseAscii(const char16_t* a, const char16_t* b);

}  // namespace Os
