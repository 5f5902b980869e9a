#include "Base/StringTable.h"

#include <mutex>
#include <shared_mutex>
#include <unordered_map>

namespace Base {

namespace {

struct Table {
    std::shared_mutex mutex;
    std::unordered_map<uint32_t, std::u16string> texts;
};

// Built on first use, so registrations from static objects of any source file
// find it ready.
Table& TheTable() {
    static Table table;
    return table;
}

}  // namespace

size_t StringTable::Register(const StringTableEntry* entries, size_t count) {
    if (!entries) return 0;
    Table& table = TheTable();
    std::unique_lock lock(table.mutex);
    size_t stored = 0;
    for (size_t i = 0; i < count; ++i) {
        const StringTableEntry& e = entries[i];
        if (e.id == 0 || e.id > 0xFFFF || !e.text) continue;
        table.texts[e.id] = std::u16string(e.text);
        ++stored;
    }
    return stored;
}

std::optional<std::u16string> StringTable::Lookup(uint32_t id) {
    Table& table = TheTable();
    std::shared_lock lock(table.mutex);
    auto it = table.texts.find(id);
    if (it == table.texts.end()) return std::nullopt;
    return it->second;
}

void StringTable::Remove(uint32_t id) {
    Table& table = TheTable();
    std::unique_lock lock(table.mutex);
    table.texts.erase(id);
}

}  // namespace Base
