#pragma once
// The formatting engine of the whole system: the Windows wide printf dialect
// over char16_t, with type-safe arguments. Every argument is captured as a
// FormatArg, so a conversion that does not match its argument prints defined
// text instead of reading past the argument list.
//
// Supported: %s (UTF-16; null prints "(null)"), %S and %hs (narrow, UTF-8),
// %ls and %ws (UTF-16), %c (UTF-16 unit), %C and %hc (narrow char),
// %d %i %u %x %X %o (32-bit; l and h prefixes accepted), %I64d %I64u %I64x %I64X,
// %lld %llu %llx, %I32d, %Iu / %zu (64-bit), %p, %f %F %e %E %g %G,
// flags "-+ #0", width and precision (also "*"), %%.
//
// Details of this engine:
// - Sizes: h is 16-bit, hh 8-bit, l and I32 32-bit; ll, I64, I, z, j, t 64-bit.
//   An integer argument of any kind (and a pointer) is converted to the
//   conversion's size as a C cast would.
// - Texts: the argument's own kind decides the decoding, so a narrow text
//   given to %s or a UTF-16 text given to %S still prints correctly. Narrow
//   text is UTF-8; ill-formed bytes become U+FFFD. Precision counts UTF-16
//   units and never splits a surrogate pair.
// - %c prints a UTF-16 unit; %C and %hc print one narrow byte (bytes above
//   0x7F alone are not UTF-8 and print U+FFFD). A char16_t argument prints as
//   itself under either. %c of 0 puts a NUL unit into the result.
// - %p prints 16 upper-case hex digits; its precision is always 16, so "0"
//   pads with blanks; "#" is ignored.
// - Doubles: infinity prints "inf", NaN "nan" ("INF", "NAN" for %F %E %G %A),
//   never with a minus sign for NaN; "0" pads them with blanks. Exponents have
//   the C library's two digits at least. An integer argument is converted.
// - "0" pads %s and %c with zeros too, as MSVC does.
// - "*" takes an integer argument as an Int32; a negative width left-justifies,
//   a negative precision counts as none.
// - A conversion whose argument does not fit prints "(invalid argument)"; one
//   with no argument left prints "(missing argument)" (both without padding).
//   Extra arguments are ignored.
// - %n prints nothing and uses up its argument. An unknown conversion
//   character is copied alone (flags and width before it are dropped), so
//   "%%" gives "%"; an unfinished conversion at the end prints nothing.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>

namespace Os {

struct FormatArg {
    enum class Kind : uint8_t { Int32, UInt32, Int64, UInt64, Double, WideText, NarrowText, Pointer, WideChar };
    Kind kind;
    union {
        int64_t i;
        uint64_t u;
        double d;
        const char16_t* ws;
        const char* ns;
        const void* p;
    };
};

// The engine itself. `format` may be null (gives an empty result).
std::u16string FormatWide(const char16_t* format, const FormatArg* args, size_t count);
// Appends to `out` instead of returning a new string.
void AppendFormatWide(std::u16string& out, const char16_t* format, const FormatArg* args, size_t count);

// ---- Argument capture ------------------------------------------------------------
// Further types (Base::String) add an overload of MakeFormatArg in their own
// namespace; it is found by argument-dependent lookup.
template <class T>
    requires(std::is_integral_v<T> || std::is_enum_v<T>)
inline FormatArg MakeFormatArg(T v) {
    FormatArg a;
    if constexpr (std::is_enum_v<T>) {
        return MakeFormatArg(static_cast<std::underlying_type_t<T>>(v));
    } else if constexpr (std::is_same_v<T, char16_t>) {
        a.kind = FormatArg::Kind::WideChar;
        a.u = v;
    } else if constexpr (std::is_same_v<T, bool>) {
        a.kind = FormatArg::Kind::Int32;
        a.i = v ? 1 : 0;
    } else if constexpr (std::is_signed_v<T>) {
        a.kind = sizeof(T) <= 4 ? FormatArg::Kind::Int32 : FormatArg::Kind::Int64;
        a.i = static_cast<int64_t>(v);
    } else {
        a.kind = sizeof(T) <= 4 ? FormatArg::Kind::UInt32 : FormatArg::Kind::UInt64;
        a.u = static_cast<uint64_t>(v);
    }
    return a;
}
inline FormatArg MakeFormatArg(double v) { FormatArg a; a.kind = FormatArg::Kind::Double; a.d = v; return a; }
inline FormatArg MakeFormatArg(float v) { return MakeFormatArg(static_cast<double>(v)); }
inline FormatArg MakeFormatArg(const char16_t* v) { FormatArg a; a.kind = FormatArg::Kind::WideText; a.ws = v; return a; }
inline FormatArg MakeFormatArg(const char* v) { FormatArg a; a.kind = FormatArg::Kind::NarrowText; a.ns = v; return a; }
inline FormatArg MakeFormatArg(const std::u16string& v) { return MakeFormatArg(v.c_str()); }
inline FormatArg MakeFormatArg(const std::string& v) { return MakeFormatArg(v.c_str()); }
inline FormatArg MakeFormatArg(std::nullptr_t) { FormatArg a; a.kind = FormatArg::Kind::Pointer; a.p = nullptr; return a; }
template <class T>
    requires(!std::is_same_v<std::remove_cv_t<T>, char16_t> && !std::is_same_v<std::remove_cv_t<T>, char>)
inline FormatArg MakeFormatArg(T* v) {
    FormatArg a;
    a.kind = FormatArg::Kind::Pointer;
    a.p = static_cast<const void*>(v);
    return a;
}
inline FormatArg MakeFormatArg(char16_t* v) { return MakeFormatArg(static_cast<const char16_t*>(v)); }
inline FormatArg MakeFormatArg(char* v) { return MakeFormatArg(static_cast<const char*>(v)); }

template <class... A>
std::u16string Format(const char16_t* format, const A&... args) {
    if constexpr (sizeof...(A) == 0) {
        return FormatWide(format, nullptr, 0);
    } else {
        const FormatArg list[] = {MakeFormatArg(args)...};
        return FormatWide(format, list, sizeof...(A));
    }
}

}  // namespace Os
