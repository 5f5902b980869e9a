#include "Base/Operations.h"

namespace Base {

uint32_t HashString(const char16_t* text) noexcept {
    if (!text) return 0;
    uint32_t h = 0;
    uint32_t n = 0;
    for (const char16_t* p = text; *p; ++p) {
        h = (h << 1) ^ static_cast<uint32_t>(*p);
        ++n;
    }
    return ((h ^ (h >> 16)) & 0xFFFFu) | (n << 17);
}

// Both comparisons run over the units up to the first NUL, so they agree
// with HashString for every string, including one built with NUL units
// inside it.
int Operations<String>::Equals(const String& a, const String& b) noexcept {
    const char16_t* x = a.c_str();
    const char16_t* y = b.c_str();
    if (!x || !y) return (!x && !y) ? 1 : 0;
    if (x == y) return 1;
    for (;; ++x, ++y) {
        if (*x != *y) return 0;
        if (*x == 0) return 1;
    }
}

int Operations<String>::Compare(const String& a, const String& b) noexcept {
    const char16_t* x = a.c_str();
    const char16_t* y = b.c_str();
    if (!x || !y) return !x ? (!y ? 0 : -1) : 1;
    for (;; ++x, ++y) {
        // char16_t is unsigned, so the units compare as unsigned 16-bit
        // numbers; the NUL of a shorter text sorts it first.
        if (*x != *y) return *x < *y ? -1 : 1;
        if (*x == 0) return 0;
    }
}

}  // namespace Base
