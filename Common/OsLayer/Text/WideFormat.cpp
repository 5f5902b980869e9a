#include "OsLayer/Text/WideFormat.h"

#include <climits>
#include <cmath>
#include <cstdio>
#include <string>

#include "OsLayer/Text/Utf.h"

namespace Os {

namespace {

constexpr char16_t kNullText[] = u"(null)";
constexpr char16_t kInvalidArgument[] = u"(invalid argument)";
constexpr char16_t kMissingArgument[] = u"(missing argument)";

// Integer size given by the prefix before the conversion character.
enum class IntSize { Default, Char, Short, Long, Int32, Int64 };

struct FieldSpec {
    bool left = false;
    bool plus = false;
    bool space = false;
    bool alt = false;
    bool zero = false;
    int32_t width = 0;       // never negative
    int32_t precision = -1;  // -1: none given
    IntSize size = IntSize::Default;
    bool narrowPrefix = false;  // h or hh
    bool widePrefix = false;    // l or w
};

bool IsDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

// Reads a decimal number, saturating at INT32_MAX.
int32_t ReadNumber(const char16_t*& p) {
    int64_t n = 0;
    while (IsDigit(*p)) {
        n = n * 10 + (*p - u'0');
        if (n > INT32_MAX) n = INT32_MAX;
        ++p;
    }
    return static_cast<int32_t>(n);
}

bool IsIntegerKind(FormatArg::Kind k) {
    switch (k) {
        case FormatArg::Kind::Int32:
        case FormatArg::Kind::UInt32:
        case FormatArg::Kind::Int64:
        case FormatArg::Kind::UInt64:
        case FormatArg::Kind::WideChar:
            return true;
        default:
            return false;
    }
}

// The 64-bit pattern of an integer argument, as a cast to a 64-bit integer
// gives it (signed kinds sign-extended).
uint64_t RawBits(const FormatArg& a) {
    switch (a.kind) {
        case FormatArg::Kind::Int32:
        case FormatArg::Kind::Int64:
            return static_cast<uint64_t>(a.i);
        case FormatArg::Kind::Pointer:
            return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(a.p));
        case FormatArg::Kind::WideText:
            return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(a.ws));
        case FormatArg::Kind::NarrowText:
            return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(a.ns));
        default:
            return a.u;
    }
}

void AppendAscii(std::u16string& out, const char* text, size_t n) {
    for (size_t i = 0; i < n; ++i) out.push_back(static_cast<unsigned char>(text[i]));
}

// Lays out prefix (sign, "0x") and body within the field width. Zero padding,
// when allowed, goes between the prefix and the body.
void EmitField(std::u16string& out, const FieldSpec& field, std::u16string_view prefix, std::u16string_view body,
               bool zeroPadAllowed) {
    const size_t len = prefix.size() + body.size();
    const size_t width = static_cast<size_t>(field.width);
    const size_t pad = width > len ? width - len : 0;
    if (field.left) {
        out.append(prefix);
        out.append(body);
        out.append(pad, u' ');
    } else if (field.zero && zeroPadAllowed) {
        out.append(prefix);
        out.append(pad, u'0');
        out.append(body);
    } else {
        out.append(pad, u' ');
        out.append(prefix);
        out.append(body);
    }
}

void EmitText(std::u16string& out, const FieldSpec& field, std::u16string_view text) {
    if (field.precision >= 0 && static_cast<size_t>(field.precision) < text.size()) {
        size_t cut = static_cast<size_t>(field.precision);
        // Never split a surrogate pair: the result stays well-formed UTF-16.
        if (cut > 0 && text[cut - 1] >= 0xD800 && text[cut - 1] <= 0xDBFF && text[cut] >= 0xDC00 &&
            text[cut] <= 0xDFFF)
            --cut;
        text = text.substr(0, cut);
    }
    EmitField(out, field, {}, text, true);  // MSVC pads text with zeros too under "0"
}

void EmitString(std::u16string& out, const FieldSpec& field, const FormatArg& a) {
    if (a.kind == FormatArg::Kind::WideText) {
        if (a.ws == nullptr) {
            EmitText(out, field, kNullText);
        } else {
            EmitText(out, field, std::u16string_view(a.ws, WideLength(a.ws)));
        }
    } else if (a.kind == FormatArg::Kind::NarrowText) {
        if (a.ns == nullptr) {
            EmitText(out, field, kNullText);
        } else {
            EmitText(out, field, Utf8ToUtf16(a.ns));
        }
    } else {
        out.append(kInvalidArgument);
    }
}

void EmitChar(std::u16string& out, const FieldSpec& field, const FormatArg& a, bool narrow) {
    if (!IsIntegerKind(a.kind)) {
        out.append(kInvalidArgument);
        return;
    }
    char16_t unit;
    if (a.kind == FormatArg::Kind::WideChar) {
        unit = static_cast<char16_t>(a.u);  // a UTF-16 unit stays one, whatever the conversion
    } else if (narrow) {
        const uint8_t byte = static_cast<uint8_t>(RawBits(a));
        unit = byte < 0x80 ? byte : char16_t(0xFFFD);  // one byte alone is UTF-8 only in the ASCII range
    } else {
        unit = static_cast<char16_t>(RawBits(a));
    }
    FieldSpec s = field;
    s.precision = -1;
    EmitField(out, s, {}, std::u16string_view(&unit, 1), true);
}

void EmitInteger(std::u16string& out, const FieldSpec& field, char16_t conv, const FormatArg& a) {
    if (!IsIntegerKind(a.kind) && a.kind != FormatArg::Kind::Pointer) {
        out.append(kInvalidArgument);
        return;
    }
    const uint64_t raw = RawBits(a);
    const bool isSigned = conv == u'd' || conv == u'i';
    bool negative = false;
    uint64_t magnitude;
    if (isSigned) {
        int64_t v;
        switch (field.size) {
            case IntSize::Char: v = static_cast<int8_t>(raw); break;
            case IntSize::Short: v = static_cast<int16_t>(raw); break;
            case IntSize::Int64: v = static_cast<int64_t>(raw); break;
            default: v = static_cast<int32_t>(raw); break;
        }
        negative = v < 0;
        magnitude = negative ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
    } else {
        switch (field.size) {
            case IntSize::Char: magnitude = static_cast<uint8_t>(raw); break;
            case IntSize::Short: magnitude = static_cast<uint16_t>(raw); break;
            case IntSize::Int64: magnitude = raw; break;
            default: magnitude = static_cast<uint32_t>(raw); break;
        }
    }

    const unsigned base = conv == u'o' ? 8 : (conv == u'x' || conv == u'X') ? 16 : 10;
    const char* digitSet = conv == u'X' ? "0123456789ABCDEF" : "0123456789abcdef";
    char16_t buf[24];
    size_t n = 0;
    for (uint64_t m = magnitude; m != 0; m /= base) buf[n++] = static_cast<unsigned char>(digitSet[m % base]);

    std::u16string body;
    const size_t minDigits = field.precision >= 0 ? static_cast<size_t>(field.precision) : 1;
    if (n < minDigits) body.append(minDigits - n, u'0');
    for (size_t i = n; i > 0; --i) body.push_back(buf[i - 1]);
    if (conv == u'o' && field.alt && (body.empty() || body[0] != u'0')) body.insert(body.begin(), u'0');

    char16_t prefix[2];
    size_t prefixLen = 0;
    if (isSigned) {
        if (negative) prefix[prefixLen++] = u'-';
        else if (field.plus) prefix[prefixLen++] = u'+';
        else if (field.space) prefix[prefixLen++] = u' ';
    } else if (field.alt && base == 16 && magnitude != 0) {
        prefix[prefixLen++] = u'0';
        prefix[prefixLen++] = conv;
    }
    EmitField(out, field, std::u16string_view(prefix, prefixLen), body, field.precision < 0);
}

// MSVC on 64-bit: sixteen upper-case hex digits, no "0x".
void EmitPointer(std::u16string& out, const FieldSpec& field, const FormatArg& a) {
    if (a.kind == FormatArg::Kind::Double) {
        out.append(kInvalidArgument);
        return;
    }
    const uint64_t v = RawBits(a);
    char16_t body[16];
    for (int i = 0; i < 16; ++i) body[i] = static_cast<unsigned char>("0123456789ABCDEF"[(v >> (60 - 4 * i)) & 0xF]);
    EmitField(out, field, {}, std::u16string_view(body, 16), false);
}

void EmitDouble(std::u16string& out, const FieldSpec& field, char16_t conv, const FormatArg& a) {
    double v;
    switch (a.kind) {
        case FormatArg::Kind::Double: v = a.d; break;
        case FormatArg::Kind::Int32:
        case FormatArg::Kind::Int64: v = static_cast<double>(a.i); break;
        case FormatArg::Kind::UInt32:
        case FormatArg::Kind::UInt64:
        case FormatArg::Kind::WideChar: v = static_cast<double>(a.u); break;
        default: out.append(kInvalidArgument); return;
    }
    const bool upper = conv == u'F' || conv == u'E' || conv == u'G' || conv == u'A';
    const bool negative = std::signbit(v) && !std::isnan(v);
    char16_t sign[1];
    size_t signLen = 0;
    if (negative) sign[signLen++] = u'-';
    else if (field.plus) sign[signLen++] = u'+';
    else if (field.space) sign[signLen++] = u' ';

    if (!std::isfinite(v)) {
        const char16_t* text = std::isnan(v) ? (upper ? u"NAN" : u"nan") : (upper ? u"INF" : u"inf");
        EmitField(out, field, std::u16string_view(sign, signLen), text, false);
        return;
    }

    // The C library gives the digits of the magnitude; sign and field are ours.
    char fmt[32];
    if (field.precision >= 0)
        std::snprintf(fmt, sizeof fmt, "%%%s.%d%c", field.alt ? "#" : "", static_cast<int>(field.precision),
                      static_cast<char>(conv));
    else
        std::snprintf(fmt, sizeof fmt, "%%%s%c", field.alt ? "#" : "", static_cast<char>(conv));
    const double magnitude = std::fabs(v);
    char small[128];
    int n = std::snprintf(small, sizeof small, fmt, magnitude);
    if (n < 0) {
        out.append(kInvalidArgument);
        return;
    }
    std::u16string digits;
    if (static_cast<size_t>(n) < sizeof small) {
        AppendAscii(digits, small, static_cast<size_t>(n));
    } else {
        std::string big(static_cast<size_t>(n) + 1, '\0');
        n = std::snprintf(big.data(), big.size(), fmt, magnitude);
        if (n < 0) {
            out.append(kInvalidArgument);
            return;
        }
        AppendAscii(digits, big.data(), static_cast<size_t>(n));
    }

    std::u16string prefix(sign, signLen);
    std::u16string_view body = digits;
    if ((conv == u'a' || conv == u'A') && body.size() >= 2 && body[0] == u'0' && (body[1] == u'x' || body[1] == u'X')) {
        prefix.append(body.substr(0, 2));  // zero padding goes after "0x"
        body.remove_prefix(2);
    }
    EmitField(out, field, prefix, body, true);
}

}  // namespace

void AppendFormatWide(std::u16string& out, const char16_t* format, const FormatArg* args, size_t count) {
    if (format == nullptr) return;
    if (args == nullptr) count = 0;
    size_t next = 0;
    const char16_t* p = format;
    while (*p != 0) {
        if (*p != u'%') {
            const char16_t* start = p;
            while (*p != 0 && *p != u'%') ++p;
            out.append(start, static_cast<size_t>(p - start));
            continue;
        }
        ++p;
        FieldSpec field;
        bool missing = false;
        bool invalid = false;

        for (;; ++p) {
            if (*p == u'-') field.left = true;
            else if (*p == u'+') field.plus = true;
            else if (*p == u' ') field.space = true;
            else if (*p == u'#') field.alt = true;
            else if (*p == u'0') field.zero = true;
            else break;
        }

        // A "*" takes the next argument as an Int32.
        auto takeStar = [&](int32_t& value) {
            if (next >= count) {
                missing = true;
                return;
            }
            const FormatArg& a = args[next++];
            if (!IsIntegerKind(a.kind)) {
                invalid = true;
                return;
            }
            value = static_cast<int32_t>(RawBits(a));
        };

        if (*p == u'*') {
            ++p;
            int32_t w = 0;
            takeStar(w);
            if (w < 0) {
                field.left = true;
                field.width = w == INT32_MIN ? INT32_MAX : -w;
            } else {
                field.width = w;
            }
        } else {
            field.width = ReadNumber(p);
        }

        if (*p == u'.') {
            ++p;
            if (*p == u'*') {
                ++p;
                int32_t prec = -1;
                if (!missing) takeStar(prec);
                field.precision = prec < 0 ? -1 : prec;
            } else {
                field.precision = ReadNumber(p);
            }
        }

        // Size prefixes.
        if (*p == u'h') {
            ++p;
            field.narrowPrefix = true;
            field.size = IntSize::Short;
            if (*p == u'h') {
                ++p;
                field.size = IntSize::Char;
            }
        } else if (*p == u'l') {
            ++p;
            field.widePrefix = true;
            field.size = IntSize::Long;
            if (*p == u'l') {
                ++p;
                field.widePrefix = false;
                field.size = IntSize::Int64;
            }
        } else if (*p == u'w') {
            ++p;
            field.widePrefix = true;
        } else if (*p == u'L') {
            ++p;
        } else if (*p == u'I') {
            ++p;
            if (p[0] == u'6' && p[1] == u'4') {
                p += 2;
                field.size = IntSize::Int64;
            } else if (p[0] == u'3' && p[1] == u'2') {
                p += 2;
                field.size = IntSize::Int32;
            } else {
                field.size = IntSize::Int64;  // size_t on 64-bit
            }
        } else if (*p == u'z' || *p == u'j' || *p == u't') {
            ++p;
            field.size = IntSize::Int64;
        }

        const char16_t conv = *p;
        if (conv == 0) break;  // an unfinished conversion at the end prints nothing
        ++p;

        const bool takesArgument = conv == u's' || conv == u'S' || conv == u'c' || conv == u'C' || conv == u'd' ||
                                   conv == u'i' || conv == u'u' || conv == u'o' || conv == u'x' || conv == u'X' ||
                                   conv == u'p' || conv == u'f' || conv == u'F' || conv == u'e' || conv == u'E' ||
                                   conv == u'g' || conv == u'G' || conv == u'a' || conv == u'A' || conv == u'n';
        if (!takesArgument) {
            // An unknown conversion character (and "%%") is copied as it is.
            out.push_back(conv);
            continue;
        }
        if (conv == u'n') {  // not supported: prints nothing
            if (!missing && next < count) ++next;
            continue;
        }
        if (missing || next >= count) {
            out.append(kMissingArgument);
            missing = true;
            continue;
        }
        const FormatArg& arg = args[next++];
        if (invalid) {
            out.append(kInvalidArgument);
            continue;
        }

        switch (conv) {
            case u's':
            case u'S':
                EmitString(out, field, arg);
                break;
            case u'c':
                EmitChar(out, field, arg, field.narrowPrefix);
                break;
            case u'C':
                EmitChar(out, field, arg, !field.widePrefix);
                break;
            case u'd':
            case u'i':
            case u'u':
            case u'o':
            case u'x':
            case u'X':
                EmitInteger(out, field, conv, arg);
                break;
            case u'p':
                EmitPointer(out, field, arg);
                break;
            default:
                EmitDouble(out, field, conv, arg);
                break;
        }
    }
}

std::u16string FormatWide(const char16_t* format, const FormatArg* args, size_t count) {
    std::u16string out;
    AppendFormatWide(out, format, args, count);
    return out;
}

}  // namespace Os
