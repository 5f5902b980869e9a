#include "OsLayer/Text/Utf.h"

#include <cstdint>

namespace Os {

namespace {

constexpr char16_t kReplacement = 0xFFFD;

void AppendCodePointImpl(std::u16string& out, uint32_t cp) {
    if (cp < 0x10000) {
        out.push_back(static_cast<char16_t>(cp));
    } else {
        cp -= 0x10000;
        out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
        out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    }
}

void AppendUtf8Impl(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

}  // namespace

// A decoder that replaces each maximal subpart of an ill-formed sequence with
// one U+FFFD: a lead byte fixes how many continuation bytes follow and the
// range the first of them must lie in (which excludes overlong forms,
// surrogates and values past U+10FFFF). A byte outside that range ends the
// bad sequence and is looked at again as the start of a new one.
std::u16string Utf8ToUtf16(std::string_view utf8) {
    std::u16string out;
    out.reserve(utf8.size());
    uint32_t cp = 0;
    int needed = 0;
    uint8_t lower = 0x80;
    uint8_t upper = 0xBF;
    size_t i = 0;
    while (i < utf8.size()) {
        const uint8_t b = static_cast<uint8_t>(utf8[i]);
        if (needed == 0) {
            ++i;
            if (b < 0x80) {
                out.push_back(b);
            } else if (b >= 0xC2 && b <= 0xDF) {
                needed = 1;
                cp = b & 0x1F;
            } else if (b >= 0xE0 && b <= 0xEF) {
                if (b == 0xE0) lower = 0xA0;
                if (b == 0xED) upper = 0x9F;
                needed = 2;
                cp = b & 0x0F;
            } else if (b >= 0xF0 && b <= 0xF4) {
                if (b == 0xF0) lower = 0x90;
                if (b == 0xF4) upper = 0x8F;
                needed = 3;
                cp = b & 0x07;
            } else {
                out.push_back(kReplacement);
            }
            continue;
        }
        if (b < lower || b > upper) {
            // The bad sequence ends before this byte; it starts the next one.
            out.push_back(kReplacement);
            needed = 0;
            lower = 0x80;
            upper = 0xBF;
            continue;
        }
        ++i;
        lower = 0x80;
        upper = 0xBF;
        cp = (cp << 6) | (b & 0x3F);
        if (--needed == 0) AppendCodePointImpl(out, cp);
    }
    if (needed != 0) out.push_back(kReplacement);  // truncated at the end
    return out;
}

std::string Utf16ToUtf8(std::u16string_view utf16) {
    std::string out;
    out.reserve(utf16.size());
    for (size_t i = 0; i < utf16.size(); ++i) {
        const char16_t u = utf16[i];
        if (u >= 0xD800 && u <= 0xDBFF) {
            if (i + 1 < utf16.size() && utf16[i + 1] >= 0xDC00 && utf16[i + 1] <= 0xDFFF) {
                const uint32_t cp = 0x10000 + ((static_cast<uint32_t>(u) - 0xD800) << 10) +
                                    (static_cast<uint32_t>(utf16[i + 1]) - 0xDC00);
                AppendUtf8Impl(out, cp);
                ++i;
            } else {
                AppendUtf8Impl(out, kReplacement);
            }
        } else if (u >= 0xDC00 && u <= 0xDFFF) {
            AppendUtf8Impl(out, kReplacement);
        } else {
            AppendUtf8Impl(out, u);
        }
    }
    return out;
}

size_t WideLength(const char16_t* text) {
    if (text == nullptr) return 0;
    size_t n = 0;
    while (text[n] != 0) ++n;
    return n;
}

}  // namespace Os

namespace Os {
void AppendUtf16CodePoint(std::u16string& out, uint32_t cp) { AppendCodePointImpl(out, cp); }
void AppendUtf8CodePoint(std::string& out, uint32_t cp) { AppendUtf8Impl(out, cp); }
}  // namespace Os
