#pragma once
// CStringPattern: the name patterns that select the entries of folder walks.
//
// "*" and "*.*" match every text. Other patterns use the two wildcards
// "*" (any run of characters, also none) and "?" (exactly one character);
// every other character matches itself, without regard to case when
// `ignoreCase` is non-zero (the simple case folding of file names).
#include "OsLayer/Win32Values.h"

namespace Platform {

class CStringPattern {
public:
    // A null text matches every pattern; a null pattern matches only the
    // null text.
    static int Match(const char16_t* pattern, const char16_t* text, int ignoreCase);
};

}  // namespace Platform
