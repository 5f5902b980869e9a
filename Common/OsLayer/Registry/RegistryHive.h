#pragma once
// Internal to the registry store: one hive, kept in one SQLite database.
//
// Tables: `keys` (id, parent, name, fold, written) and `vals` (id, key, name,
// fold, type, data). Names are stored as UTF-16LE bytes exactly as given;
// `fold` is the upper-case form in UTF-16BE, so that byte order is code-unit
// order and the unique index on (parent, fold) both forbids two names that
// differ only in case and gives the enumeration order. Ids are never reused
// (AUTOINCREMENT), so a handle that remembers a deleted key's id can tell it
// was deleted even when a key of the same name was made again. Every
// statement binds its data; no SQL text is built from names or values.
//
// All operations except Open expect the caller to hold `mutex()` and to run
// inside a transaction begun with BeginRead or BeginWrite.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "OsLayer/Registry/RegistryFixed.h"
#include "OsLayer/Win32Values.h"

struct sqlite3;
struct sqlite3_stmt;

namespace Os::RegistryInternal {

enum class HiveKind : int32_t { User = 0, Machine = 1, Loaded = 2 };

struct KeyRecord {
    int64_t id = 0;
    std::u16string name;
    int64_t written = 0;  // FILETIME as a 64-bit number
};

// SQLite result code → Win32 error code.
Win32::DWORD Win32FromSqlite(int rc);
// Current time as a FILETIME number.
int64_t FileTimeNow();

class Hive {
public:
    struct OpenOptions {
        HiveKind kind = HiveKind::User;
        // When the file is missing: create it (and its folder, see below), or
        // fail with ERROR_FILE_NOT_FOUND.
        bool createFile = true;
        // When the folder is missing: make it (private for users, a machine
        // store folder for the machine), or treat the hive as empty and
        // read-only.
        bool createFolder = true;
        const FixedValues* fixed = nullptr;
    };

    // An empty read-only hive with no database (its folder cannot be made or
    // written, or the file is missing and cannot be created).
    static Win32::DWORD Open(const std::filesystem::path& file, const OpenOptions& options,
                             std::shared_ptr<Hive>& result);
    ~Hive();
    Hive(const Hive&) = delete;
    Hive& operator=(const Hive&) = delete;

    HiveKind kind() const { return m_kind; }
    const std::filesystem::path& file() const { return m_file; }
    bool writable() const { return m_writable; }
    bool hasDatabase() const { return m_db != nullptr; }
    const FixedValues* fixed() const { return m_fixed; }
    std::recursive_mutex& mutex() { return m_mutex; }
    int64_t rootId() const { return m_rootId; }  // 0 without a database

    bool unloaded() const { return m_unloaded.load(); }
    // Closes the database; every later operation reports ERROR_KEY_DELETED.
    void MarkUnloaded();

    Win32::DWORD BeginRead();
    Win32::DWORD BeginWrite();
    Win32::DWORD Commit();
    void Rollback();

    Win32::DWORD KeyExists(int64_t id, bool& exists);
    Win32::DWORD FindChild(int64_t parent, std::u16string_view name, std::optional<KeyRecord>& out);
    Win32::DWORD CreateChild(int64_t parent, std::u16string_view name, int64_t& id);
    Win32::DWORD ChildAt(int64_t parent, uint32_t index, std::optional<KeyRecord>& out);
    Win32::DWORD ListChildren(int64_t parent, std::vector<KeyRecord>& out);
    Win32::DWORD HasChildren(int64_t parent, bool& has);
    Win32::DWORD FindValue(int64_t key, std::u16string_view name, std::optional<ValueRecord>& out);
    Win32::DWORD ValueAt(int64_t key, uint32_t index, std::optional<ValueRecord>& out);
    Win32::DWORD ListValues(int64_t key, std::vector<ValueRecord>& out);
    Win32::DWORD SetValue(int64_t key, std::u16string_view name, Win32::DWORD type,
                          const uint8_t* data, size_t size);
    Win32::DWORD DeleteValue(int64_t key, std::u16string_view name, bool& found);
    // The key itself and its values (the caller checked it has no sub-keys).
    Win32::DWORD DeleteKey(int64_t id);
    // Every key below `id` with its values, the values of `id`, and with
    // `includeSelf` the key `id` itself.
    Win32::DWORD DeleteSubtree(int64_t id, bool includeSelf);
    Win32::DWORD LastWrite(int64_t id, int64_t& written);
    Win32::DWORD Touch(int64_t id);

private:
    Hive() = default;
    Win32::DWORD Connect(bool create);
    Win32::DWORD PrepareSchema();
    // Builds a complete new store under a temporary name beside `m_file` and
    // links it into place (a store another process made first wins); the
    // caller goes on to open `m_file` either way.
    Win32::DWORD BuildNewFile();
    sqlite3_stmt* Statement(const char* sql, Win32::DWORD& error);
    // Runs the query `sql`, its ?1 bound to `owner` and the rest by `bind`,
    // and hands each row to `row` until it answers false. Nothing runs for
    // owner 0 or a closed store: ERROR_SUCCESS (ERROR_KEY_DELETED once
    // unloaded).
    template <class Bind, class Row>
    Win32::DWORD EachRow(const char* sql, int64_t owner, Bind bind, Row row);
    void CloseDatabase();

    HiveKind m_kind = HiveKind::User;
    std::filesystem::path m_file;
    const FixedValues* m_fixed = nullptr;
    bool m_writable = false;
    sqlite3* m_db = nullptr;
    int64_t m_rootId = 0;
    std::atomic<bool> m_unloaded{false};
    std::recursive_mutex m_mutex;
    std::unordered_map<const char*, sqlite3_stmt*> m_statements;
};

// Locks a hive and runs one transaction; rolls back unless committed.
class HiveTransaction {
public:
    HiveTransaction(Hive& hive, bool write);
    ~HiveTransaction();
    HiveTransaction(const HiveTransaction&) = delete;
    HiveTransaction& operator=(const HiveTransaction&) = delete;
    Win32::DWORD error() const { return m_error; }
    Win32::DWORD Commit();

private:
    Hive& m_hive;
    std::unique_lock<std::recursive_mutex> m_lock;
    Win32::DWORD m_error = Win32::ERROR_SUCCESS;
    bool m_open = false;
};

// Makes a machine store folder (see PrepareMachineStoreFolder).
Win32::DWORD MakeMachineFolder(const std::filesystem::path& folder);

}  // namespace Os::RegistryInternal
