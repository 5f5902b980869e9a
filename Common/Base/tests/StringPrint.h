#pragma once
// Lets GoogleTest print Base::String values in failure messages.
#include <ostream>

#include "Base/String.h"

namespace Base {

inline void PrintTo(const String& s, std::ostream* os) {
    if (s.IsNull()) {
        *os << "(null String)";
    } else {
        *os << '"' << s.ToUtf8String() << '"';
    }
}

}  // namespace Base

namespace basetest {

// The expected value of a test: a String built from a literal (never a
// string-table id), or the null String for nullptr.
inline Base::String S(const char16_t* text) {
    return text ? Base::String(std::u16string_view(text)) : Base::String(nullptr);
}

}  // namespace basetest
