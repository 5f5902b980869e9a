#include "OsLayer/Files/Names.h"

#include "OsLayer/Text/CaseMap.h"
#include "OsLayer/Text/Utf.h"

#include <clocale>
#include <cstdint>
#include <cwctype>
#include <locale.h>
#include <wctype.h>

namespace Os::Fs {

namespace {

constexpr char16_t kCharBase = 0xF000;  // U+F000 + a character Windows names cannot hold
constexpr char16_t kByteBase = 0xDC80;  // U+DC80 + a byte that is not valid UTF-8

bool IsWindowsForbidden(uint32_t cp) {
    if (cp >= 1 && cp <= 31) return true;
    switch (cp) {
        case '\\': case ':': case '*': case '?': case '"': case '<': case '>': case '|':
            return true;
        default:
            return false;
    }
}

// The private-use characters produced for forbidden characters.
bool IsMappedCharCode(uint32_t cp) {
    return cp >= kCharBase && cp <= kCharBase + 0x7F && IsWindowsForbidden(cp - kCharBase);
}

bool IsEscapedByteCode(uint32_t cu) { return cu >= kByteBase + 0x80u && cu <= kByteBase + 0xFFu; }

// Decodes one valid UTF-8 sequence at s[i]; returns its length, 0 when the
// bytes there do not start a valid sequence (bad lead, bad continuation,
// overlong form, surrogate, beyond U+10FFFF, truncated).
size_t DecodeOne(std::string_view s, size_t i, uint32_t& cp) {
    auto b = [&](size_t k) { return static_cast<uint8_t>(s[k]); };
    uint8_t c = b(i);
    if (c < 0x80) { cp = c; return 1; }
    size_t len;
    uint32_t v;
    if (c >= 0xC2 && c <= 0xDF) { len = 2; v = c & 0x1F; }
    else if (c >= 0xE0 && c <= 0xEF) { len = 3; v = c & 0x0F; }
    else if (c >= 0xF0 && c <= 0xF4) { len = 4; v = c & 0x07; }
    else return 0;
    if (i + len > s.size()) return 0;
    for (size_t k = 1; k < len; ++k) {
        uint8_t cc = b(i + k);
        if ((cc & 0xC0) != 0x80) return 0;
        v = (v << 6) | (cc & 0x3F);
    }
    if ((len == 3 && v < 0x800) || (len == 4 && (v < 0x10000 || v > 0x10FFFF))) return 0;
    if (v >= 0xD800 && v <= 0xDFFF) return 0;
    cp = v;
    return len;
}

void AppendUtf16(std::u16string& out, uint32_t cp) { AppendUtf16CodePoint(out, cp); }

void AppendUtf8(std::string& out, uint32_t cp) { AppendUtf8CodePoint(out, cp); }

locale_t CompareLocale() {
    static locale_t loc = [] {
        locale_t l = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
        if (!l) l = newlocale(LC_CTYPE_MASK, "C.utf8", static_cast<locale_t>(0));
        return l;
    }();
    return loc;
}

// The C library's simple upper case in C.UTF-8 (see FoldForCompare in
// Names.h for why it is wider than the string class's table); ASCII, where
// the two agree, through the table.
uint32_t UpperForCompare(uint32_t cp) {
    if (cp < 0x80) return ToUpperChar(static_cast<char16_t>(cp));
    locale_t loc = CompareLocale();
    if (!loc) return cp;
    wint_t up = towupper_l(static_cast<wint_t>(cp), loc);
    return static_cast<uint32_t>(up);
}

}  // namespace

std::u16string NativeNameToWindows(std::string_view name) {
    std::u16string out;
    out.reserve(name.size());
    size_t i = 0;
    while (i < name.size()) {
        uint32_t cp = 0;
        size_t len = DecodeOne(name, i, cp);
        if (len == 0 || cp == 0) {
            out.push_back(static_cast<char16_t>(kByteBase + static_cast<uint8_t>(name[i])));
            ++i;
            continue;
        }
        if (IsWindowsForbidden(cp)) {
            out.push_back(static_cast<char16_t>(kCharBase + cp));
        } else if (IsMappedCharCode(cp)) {
            // A private-use character that the mapping itself produces: keep its
            // bytes as escaped bytes so that it cannot be read back as ASCII.
            for (size_t k = 0; k < len; ++k)
                out.push_back(static_cast<char16_t>(kByteBase + static_cast<uint8_t>(name[i + k])));
        } else {
            AppendUtf16(out, cp);
        }
        i += len;
    }
    return out;
}

Win32::DWORD WindowsNameToNative(std::u16string_view name, std::string& out) {
    out.clear();
    if (name.empty()) return Win32::ERROR_INVALID_NAME;
    std::string bytes;
    bytes.reserve(name.size());
    for (size_t i = 0; i < name.size(); ++i) {
        uint32_t cu = name[i];
        if (cu == 0 || cu == '/' || IsWindowsForbidden(cu)) return Win32::ERROR_INVALID_NAME;
        if (IsMappedCharCode(cu)) {
            bytes.push_back(static_cast<char>(cu - kCharBase));
        } else if (IsEscapedByteCode(cu)) {
            bytes.push_back(static_cast<char>(static_cast<uint8_t>(cu - kByteBase)));
        } else if (cu >= 0xD800 && cu <= 0xDBFF) {
            if (i + 1 >= name.size() || name[i + 1] < 0xDC00 || name[i + 1] > 0xDFFF)
                return Win32::ERROR_INVALID_NAME;
            uint32_t cp = 0x10000 + ((cu - 0xD800) << 10) + (name[i + 1] - 0xDC00);
            AppendUtf8(bytes, cp);
            ++i;
        } else if (cu >= 0xDC00 && cu <= 0xDFFF) {
            return Win32::ERROR_INVALID_NAME;
        } else {
            AppendUtf8(bytes, cu);
        }
    }
    // Escaped bytes that happen to form valid UTF-8 (or a name that would
    // otherwise read back differently) name no Linux file: refuse them so that
    // two Windows names never reach the same file.
    if (NativeNameToWindows(bytes) != name) return Win32::ERROR_INVALID_NAME;
    out = std::move(bytes);
    return Win32::ERROR_SUCCESS;
}

std::u16string FoldForCompare(std::u16string_view text) {
    std::u16string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        uint32_t cu = text[i];
        if (cu >= 0xD800 && cu <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] <= 0xDFFF) {
            uint32_t cp = 0x10000 + ((cu - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            AppendUtf16(out, UpperForCompare(cp));
            ++i;
        } else if (cu >= 0xD800 && cu <= 0xDFFF) {
            out.push_back(static_cast<char16_t>(cu));
        } else {
            uint32_t up = UpperForCompare(cu);
            // Keep the text the same length in UTF-16 units where possible.
            if (up >= 0x10000 || (up >= 0xD800 && up <= 0xDFFF)) up = cu;
            out.push_back(static_cast<char16_t>(up));
        }
    }
    return out;
}

bool EqualsNoCase(std::u16string_view a, std::u16string_view b) {
    if (a.size() != b.size()) return false;
    if (a == b) return true;
    return FoldForCompare(a) == FoldForCompare(b);
}

bool IsSafePeerName(std::u16string_view name) {
    if (name.empty() || name == u"." || name == u"..") return false;
    for (char16_t c : name)
        if (c == 0 || c == u'\\' || c == u'/') return false;
    return true;
}

bool IsSafePeerName(const char16_t* name) {
    if (!name) return false;
    return IsSafePeerName(std::u16string_view(name));
}

}  // namespace Os::Fs
