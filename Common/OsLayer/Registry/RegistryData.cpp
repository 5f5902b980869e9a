/*
 * Folds and compares registry names, and converts between typed values and the raw bytes a hive
 * stores. The comparison functions go through FoldRegistryChar, so equality and order rest on one
 * folding rule. The encoders write little-endian bytes whatever the host's byte order, and the
 * decoders accept null, short or odd-sized data without failing.
 */
#include "OsLayer/Registry/RegistryData.h"

#include "OsLayer/Text/CaseMap.h"

namespace Os {

// One unit in, one unit out: U+FF41 becomes U+FF21, and 'a' goes through the table.
char16_t FoldRegistryChar(char16_t c) {
    // Registry names fold the full-width Latin letters too, which the string
    // class's table leaves alone; the table does the rest.
    if (c >= 0xFF41 && c <= 0xFF5A) return static_cast<char16_t>(c - 0x20);
    return ToUpperChar(c);
}

std::u16string FoldRegistryName(std::u16string_view name) {
    std::u16string out(name);
    for (char16_t& c : out) c = FoldRegistryChar(c);
    return out;
}

// When one name is a prefix of the other, the shorter sorts first: "ab" against "ABC" matches for
// two units and gives -1.
int CompareRegistryNames(std::u16string_view a, std::u16string_view b) {
    size_t n = a.size() < b.size() ? a.size() : b.size();
    for (size_t i = 0; i < n; ++i) {
        char16_t x = FoldRegistryChar(a[i]);
        char16_t y = FoldRegistryChar(b[i]);
        if (x != y) return x < y ? -1 : 1;
    }
    if (a.size() == b.size()) return 0;
    return a.size() < b.size() ? -1 : 1;
}

bool RegistryNamesEqual(std::u16string_view a, std::u16string_view b) {
    return a.size() == b.size() && CompareRegistryNames(a, b) == 0;
}

namespace {

void AppendUnit(RegistryBytes& out, char16_t c) {
    out.push_back(static_cast<uint8_t>(c & 0xFF));
    out.push_back(static_cast<uint8_t>(c >> 8));
}

}  // namespace

RegistryBytes RegistryStringBytes(std::u16string_view text) {
    RegistryBytes out;
    out.reserve(text.size() * 2 + 2);
    for (char16_t c : text) AppendUnit(out, c);
    AppendUnit(out, 0);
    return out;
}

// {"a", "b"} becomes 61 00 00 00 62 00 00 00 00 00. An empty item would write a lone NUL, which
// the decoder takes for the end of the list.
std::optional<RegistryBytes> RegistryMultiStringBytes(const std::vector<std::u16string>& items) {
    RegistryBytes out;
    for (const auto& item : items) {
        if (item.empty() || item.find(u'\0') != std::u16string::npos) return std::nullopt;
        for (char16_t c : item) AppendUnit(out, c);
        AppendUnit(out, 0);
    }
    AppendUnit(out, 0);
    return out;
}

RegistryBytes RegistryDwordBytes(uint32_t value) {
    RegistryBytes out(4);
    for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(value >> (8 * i));
    return out;
}

RegistryBytes RegistryQwordBytes(uint64_t value) {
    RegistryBytes out(8);
    for (int i = 0; i < 8; ++i) out[i] = static_cast<uint8_t>(value >> (8 * i));
    return out;
}

std::u16string RegistryStringFromBytes(const uint8_t* data, size_t size) {
    std::u16string out;
    if (!data) return out;
    // The bound needs a whole pair, so 5 bytes yield at most two units.
    for (size_t i = 0; i + 1 < size; i += 2) {
        char16_t c = static_cast<char16_t>(data[i] | (data[i + 1] << 8));
        if (c == 0) break;
        out.push_back(c);
    }
    return out;
}

std::vector<std::u16string> RegistryMultiStringFromBytes(const uint8_t* data, size_t size) {
    std::vector<std::u16string> items;
    if (!data) return items;
    std::u16string current;
    for (size_t i = 0; i + 1 < size; i += 2) {
        char16_t c = static_cast<char16_t>(data[i] | (data[i + 1] << 8));
        if (c != 0) {
            current.push_back(c);
            continue;
        }
        if (current.empty()) return items;
        items.push_back(std::move(current));
        // A moved-from string has no guaranteed contents, so it is cleared before the next item is
        // collected.
        current.clear();
    }
    if (!current.empty()) items.push_back(std::move(current));
    return items;
}

uint32_t RegistryDwordFromBytes(const uint8_t* data, size_t size) {
    uint32_t v = 0;
    if (!data) return 0;
    // The cast comes before the shift, since a byte of 0x80 or more shifted by 24 does not fit a
    // signed int. The two bytes 34 12 give 0x1234.
    for (size_t i = 0; i < 4 && i < size; ++i) v |= static_cast<uint32_t>(data[i]) << (8 * i);
    return v;
}

uint64_t RegistryQwordFromBytes(const uint8_t* data, size_t size) {
    uint64_t v = 0;
    if (!data) return 0;
    for (size_t i = 0; i < 8 && i < size; ++i) v |= static_cast<uint64_t>(data[i]) << (8 * i);
    return v;
}

}  // namespace Os
