#pragma once
// The program's string table: numeric ids (1..0xFFFF) to texts. Every program
// or library registers its texts from one place, at start-up or from one
// static registration object per table:
//
//   static const Base::StringTableEntry kStrings[] = {
//       {133, u"This program needs a supported version of the system."},
//       {134, u"This program must be run by an administrator."},
//   };
//   Base::RegisterStrings(kStrings, std::size(kStrings));
//
// String(const char16_t*) consults the table for pointer values up to 0xFFFF:
// String(Base::MakeStringId(133)) is the text of 133, or the empty non-null
// string when the id has no text. The table copies the texts it is given and
// may be used from any thread, also during static initialisation.
//
// A registration object must live in a source file that the program links in
// for other reasons (the linker drops unreferenced objects of a static
// library); an explicit call from the start-up code is always safe.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace Base {

struct StringTableEntry {
    uint32_t id;           // 1..0xFFFF
    const char16_t* text;  // NUL-terminated; null entries are skipped
};

// The text pointer that stands for a string-table id.
inline const char16_t* MakeStringId(uint16_t id) {
    return reinterpret_cast<const char16_t*>(static_cast<uintptr_t>(id));
}
// Whether a text pointer stands for a string-table id (1..0xFFFF).
inline bool IsStringId(const char16_t* value) {
    uintptr_t v = reinterpret_cast<uintptr_t>(value);
    return v != 0 && v <= 0xFFFF;
}

class StringTable {
public:
    // Adds the entries; an id registered again gets the later text. Entries
    // with an id of 0 or above 0xFFFF, or with a null text, are skipped.
    // Returns the number of entries stored.
    static size_t Register(const StringTableEntry* entries, size_t count);
    // The text of `id`, or no value when it has none.
    static std::optional<std::u16string> Lookup(uint32_t id);
    // Removes one id (used by tests and by code that unloads a table).
    static void Remove(uint32_t id);
};

inline size_t RegisterStrings(const StringTableEntry* entries, size_t count) {
    return StringTable::Register(entries, count);
}

// Registers a table when constructed (a static object beside the table).
struct StringTableRegistration {
    StringTableRegistration(const StringTableEntry* entries, size_t count) {
        StringTable::Register(entries, count);
    }
};

}  // namespace Base
