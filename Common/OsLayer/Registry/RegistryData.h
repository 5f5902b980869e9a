#pragma once
// Registry names and the byte forms of registry values.
//
// Names: key and value names compare without regard to case. Both sides are
// folded to upper case one UTF-16 code unit at a time (so folding never
// changes a name's length) and then compared code unit by code unit. The fold
// is the upper-case mapping of OsLayer/Text/CaseMap.h (ASCII, Latin-1, Latin
// Extended-A, Greek, Cyrillic) and the full-width Latin letters besides;
// other characters compare as they are. Sub-keys enumerate in this order, so "1", "10", "11", "2" is the
// order of numbered keys, as on Windows.
//
// Byte forms: text is UTF-16LE. REG_SZ and REG_EXPAND_SZ hold the text and
// one terminating NUL ("ab" is 61 00 62 00 00 00); REG_MULTI_SZ holds each
// item with its NUL and one more NUL at the end; REG_DWORD is 4 bytes and
// REG_QWORD 8 bytes, little-endian. The store itself keeps whatever bytes a
// caller stores, unchanged.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Os {

using RegistryBytes = std::vector<uint8_t>;

// ---- Names ----------------------------------------------------------------------
char16_t FoldRegistryChar(char16_t c);
std::u16string FoldRegistryName(std::u16string_view name);
// <0, 0, >0 like strcmp, on the folded forms.
int CompareRegistryNames(std::u16string_view a, std::u16string_view b);
bool RegistryNamesEqual(std::u16string_view a, std::u16string_view b);

// ---- Encoding -------------------------------------------------------------------
// UTF-16LE of the text followed by one NUL (2 × length + 2 bytes).
RegistryBytes RegistryStringBytes(std::u16string_view text);
// Each item with its NUL, then a final NUL; an empty list is a single NUL.
// Null when an item is empty or holds a NUL (it could not be read back).
std::optional<RegistryBytes> RegistryMultiStringBytes(const std::vector<std::u16string>& items);
RegistryBytes RegistryDwordBytes(uint32_t value);
RegistryBytes RegistryQwordBytes(uint64_t value);

// ---- Decoding (tolerant: stored bytes may come from anywhere) --------------------
// The text up to the first NUL or the end; a trailing odd byte is ignored.
std::u16string RegistryStringFromBytes(const uint8_t* data, size_t size);
// Items up to the first empty item or the end; a last item without its NUL
// still counts.
std::vector<std::u16string> RegistryMultiStringFromBytes(const uint8_t* data, size_t size);
// The first four (eight) bytes little-endian; shorter data is zero-extended.
uint32_t RegistryDwordFromBytes(const uint8_t* data, size_t size);
uint64_t RegistryQwordFromBytes(const uint8_t* data, size_t size);

}  // namespace Os
