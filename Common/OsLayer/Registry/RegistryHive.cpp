/*
 * Stores one hive's keys and values in an SQLite file and turns SQLite results into Win32 error
 * codes. Hive::Open finds or builds the file, then Connect opens it and PrepareSchema checks or
 * creates the tables and finds the root key. Work on rows belongs inside a HiveTransaction, which
 * takes the hive's mutex and begins the SQLite transaction; leaving it without Commit rolls back.
 * Row methods share prepared statements cached per connection. A hive can also have no database at
 * all, and then reads as empty and refuses writes.
 */
#include "OsLayer/Registry/RegistryHive.h"

#include <sqlite3.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include "OsLayer/LastError.h"
#include "OsLayer/Registry/RegistryStore.h"

namespace Os::RegistryInternal {

using Win32::DWORD;

namespace {

// "HVRG": marks a database as a registry hive of this system.
constexpr int kApplicationId = 0x48565247;
// Must agree with the user_version set in the schema text; PrepareSchema refuses a database with
// another number.
constexpr int kFormatVersion = 1;

// The form of the name columns. Unlike RegistryStringBytes it adds no NUL, because the blob's
// length already marks the end.
RegistryBytes LittleEndian(std::u16string_view text) {
    RegistryBytes out;
    out.reserve(text.size() * 2);
    for (char16_t c : text) {
        out.push_back(static_cast<uint8_t>(c & 0xFF));
        out.push_back(static_cast<uint8_t>(c >> 8));
    }
    return out;
}

// The folded name in UTF-16BE, so that byte order is code-unit order.
RegistryBytes FoldKey(std::u16string_view text) {
    // SQLite compares blobs byte by byte. "Z" is 00 5A and U+0100 is 01 00, so they sort by code
    // unit; in little-endian form, 5A 00 and 00 01, the order would be reversed.
    RegistryBytes out;
    out.reserve(text.size() * 2);
    for (char16_t c : text) {
        char16_t f = FoldRegistryChar(c);
        out.push_back(static_cast<uint8_t>(f >> 8));
        out.push_back(static_cast<uint8_t>(f & 0xFF));
    }
    return out;
}

// The column's memory belongs to SQLite and lasts only until the statement is stepped or reset, so
// the text is copied out. An empty blob comes back as a null pointer and gives an empty string.
std::u16string TextFromColumn(sqlite3_stmt* st, int column) {
    const auto* p = static_cast<const uint8_t*>(sqlite3_column_blob(st, column));
    int n = sqlite3_column_bytes(st, column);
    std::u16string out;
    if (!p || n <= 0) return out;
    out.reserve(static_cast<size_t>(n) / 2);
    for (int i = 0; i + 1 < n; i += 2) out.push_back(static_cast<char16_t>(p[i] | (p[i + 1] << 8)));
    return out;
}

RegistryBytes BytesFromColumn(sqlite3_stmt* st, int column) {
    const auto* p = static_cast<const uint8_t*>(sqlite3_column_blob(st, column));
    int n = sqlite3_column_bytes(st, column);
    if (!p || n <= 0) return {};
    return RegistryBytes(p, p + n);
}

// The name and data columns are NOT NULL, and NULL never matches with "=", so the default value's
// empty name must be bound as an empty blob to be stored and found.
int BindBytes(sqlite3_stmt* st, int index, const uint8_t* data, size_t size) {
    // A null pointer would bind SQL NULL; an empty value is an empty blob.
    if (size == 0) return sqlite3_bind_zeroblob(st, index, 0);
    // SQLITE_TRANSIENT makes SQLite take its own copy. Callers pass temporaries such as
    // FoldKey(name), which are gone before the statement is stepped.
    return sqlite3_bind_blob64(st, index, data, size, SQLITE_TRANSIENT);
}

int BindBytes(sqlite3_stmt* st, int index, const RegistryBytes& bytes) {
    return BindBytes(st, index, bytes.data(), bytes.size());
}

// Resets a cached statement when the operation that uses it ends.
class Use {
public:
    explicit Use(sqlite3_stmt* st) : m_st(st) {}
    // Reset ends the statement's run, so that it no longer holds a read open, and clearing the
    // bindings frees the copied names and data. The statement itself belongs to the hive's cache
    // and is not finalized here.
    ~Use() {
        if (m_st) {
            sqlite3_reset(m_st);
            sqlite3_clear_bindings(m_st);
        }
    }
    Use(const Use&) = delete;
    Use& operator=(const Use&) = delete;

private:
    sqlite3_stmt* m_st;
};

// Parents get the default mode and only the last folder is made private with 0700. An error in
// making the parents is not checked separately, because mkdir then fails and reports it. A name
// that exists already counts as success.
DWORD MakeUserFolder(const std::filesystem::path& folder) {
    std::error_code ec;
    std::filesystem::create_directories(folder.parent_path(), ec);
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        return Win32FromErrnoAtPath(errno, folder.c_str(), ExistsAs::AlreadyExists);
    return Win32::ERROR_SUCCESS;
}

bool IsDirectory(const std::filesystem::path& p) {
    struct stat st;
    return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

DWORD Win32FromSqlite(int rc) {
    // The low byte is the primary code. Connect turns extended codes on, so a duplicate key
    // arrives as SQLITE_CONSTRAINT_UNIQUE (2067, 0x813), and 0x13 is SQLITE_CONSTRAINT.
    switch (rc & 0xFF) {
    case SQLITE_OK:
    case SQLITE_ROW:
    case SQLITE_DONE:
        return Win32::ERROR_SUCCESS;
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
    case SQLITE_FORMAT:
    case SQLITE_SCHEMA:
    case SQLITE_MISMATCH:
    case SQLITE_ERROR:  // a missing table or column: not our database
        return Win32::ERROR_BADDB;
    case SQLITE_PERM:
    case SQLITE_READONLY:
    case SQLITE_AUTH:
        return Win32::ERROR_ACCESS_DENIED;
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
        return Win32::ERROR_LOCK_VIOLATION;
    case SQLITE_NOMEM:
        return Win32::ERROR_NOT_ENOUGH_MEMORY;
    case SQLITE_FULL:
        return Win32::ERROR_DISK_FULL;
    case SQLITE_CANTOPEN:
        return Win32::ERROR_CANTOPEN;
    case SQLITE_TOOBIG:
        return Win32::ERROR_INVALID_PARAMETER;
    case SQLITE_CONSTRAINT:
        return Win32::ERROR_ALREADY_EXISTS;
    default:
        return Win32::ERROR_REGISTRY_IO_FAILED;
    }
}

int64_t FileTimeNow() {
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    // Counts 100-nanosecond units from 1601, as FILETIME does; the constant is the number of
    // seconds from 1601 to 1970. One second and 250 ns after the Unix epoch gives
    // 116444736010000002.
    return (static_cast<int64_t>(ts.tv_sec) + 11644473600LL) * 10000000LL + ts.tv_nsec / 100;
}

// Makes the shared folder for machine hives. Owner, group and final mode are set only when running
// as root and only on a folder made by this call; an existing folder is left as it is.
DWORD MakeMachineFolder(const std::filesystem::path& folder) {
    if (IsDirectory(folder)) return Win32::ERROR_SUCCESS;
    std::error_code ec;
    std::filesystem::create_directories(folder.parent_path(), ec);
    bool root = ::geteuid() == 0;
    if (::mkdir(folder.c_str(), root ? 0775 : 0755) != 0) {
        // Another process may have made the folder since the check above, which is as good as
        // making it here.
        if (errno == EEXIST && IsDirectory(folder)) return Win32::ERROR_SUCCESS;
        return Win32FromErrnoAtPath(errno, folder.c_str(), ExistsAs::AlreadyExists);
    }
    if (root) {
        if (std::optional<gid_t> group = RegistryAdministratorsGroup()) {
            // The set-group-ID bit gives files created in the folder its group, so the database
            // and the files SQLite puts beside it stay shared with the administrators. The chmod
            // is needed because mkdir's mode is cut by the umask.
            if (::chown(folder.c_str(), 0, *group) != 0 || ::chmod(folder.c_str(), 02775) != 0)
                return Win32FromErrno(errno);
        } else if (::chmod(folder.c_str(), 0755) != 0) {
            return Win32FromErrno(errno);
        }
    }
    return Win32::ERROR_SUCCESS;
}

Hive::~Hive() { CloseDatabase(); }

// Statements are finalized first, because sqlite3_close_v2 keeps a connection alive while any
// remain. A root id of 0 stands for "no stored root", which EachRow treats as having no rows.
// Calling this again on a closed hive does nothing.
void Hive::CloseDatabase() {
    for (auto& [sql, st] : m_statements) sqlite3_finalize(st);
    m_statements.clear();
    if (m_db) sqlite3_close_v2(m_db);
    m_db = nullptr;
    m_rootId = 0;
}

// Taking the mutex waits for a transaction running on another thread. The object stays usable for
// those who still hold it, but m_unloaded makes their later transactions fail with
// ERROR_KEY_DELETED instead of showing an empty hive.
void Hive::MarkUnloaded() {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    m_unloaded = true;
    CloseDatabase();
}

// On success the result may be a hive without a database, when the file is missing and cannot be
// made here. `result` is set only on success. A path that exists but is not a regular file gives
// ERROR_BADDB.
DWORD Hive::Open(const std::filesystem::path& file, const OpenOptions& options,
                 std::shared_ptr<Hive>& result) {
    std::shared_ptr<Hive> hive(new Hive());
    hive->m_kind = options.kind;
    hive->m_file = file;
    hive->m_fixed = options.fixed;
    std::filesystem::path folder = file.parent_path();
    if (folder.empty()) folder = ".";

    struct stat st;
    if (::stat(file.c_str(), &st) == 0) {
        if (!S_ISREG(st.st_mode)) return Win32::ERROR_BADDB;
        // SQLite creates its -wal and -shm files next to the database, so write access to the file
        // alone is not enough; the folder must be writable too.
        hive->m_writable = ::access(file.c_str(), W_OK) == 0 && ::access(folder.c_str(), W_OK) == 0;
        DWORD error = hive->Connect(false);
        if (error != Win32::ERROR_SUCCESS) return error;
        result = std::move(hive);
        return Win32::ERROR_SUCCESS;
    }
    // ENOTDIR, where a part of the path is not a folder, counts as a missing file like ENOENT.
    // Other failures, such as no permission to search the folder, are reported.
    if (errno != ENOENT && errno != ENOTDIR) return Win32FromErrno(errno);
    if (!options.createFile) return Win32::ERROR_FILE_NOT_FOUND;

    if (!IsDirectory(folder)) {
        DWORD made = Win32::ERROR_PATH_NOT_FOUND;
        if (options.createFolder)
            made = options.kind == HiveKind::Machine ? MakeMachineFolder(folder) : MakeUserFolder(folder);
        if (made != Win32::ERROR_SUCCESS) {
            result = std::move(hive);  // empty and read-only
            return Win32::ERROR_SUCCESS;
        }
    }
    if (::access(folder.c_str(), W_OK) != 0) {
        result = std::move(hive);  // nothing stored yet, and this process cannot store
        return Win32::ERROR_SUCCESS;
    }
    hive->m_writable = true;
    // A new store is built whole under a temporary name and then linked in:
    // one sync instead of a journal's and a log's several, and no half-made
    // file after a crash. Should that fail, it is made in place as before.
    hive->BuildNewFile();
    DWORD error = hive->Connect(true);
    if (error != Win32::ERROR_SUCCESS) return error;
    result = std::move(hive);
    return Win32::ERROR_SUCCESS;
}

DWORD Hive::Connect(bool create) {
    // NOMUTEX leaves out SQLite's own lock on the connection, so threads must be kept apart by the
    // hive's mutex, which HiveTransaction holds.
    int flags = SQLITE_OPEN_NOMUTEX;
    flags |= m_writable ? SQLITE_OPEN_READWRITE : SQLITE_OPEN_READONLY;
    if (create) flags |= SQLITE_OPEN_CREATE;
    int rc = sqlite3_open_v2(m_file.c_str(), &m_db, flags, nullptr);
    if (rc != SQLITE_OK) {
        // sqlite3_open_v2 usually hands back a connection even when it fails, and that has to be
        // closed as well.
        CloseDatabase();
        if (::access(m_file.c_str(), R_OK) != 0 && errno == EACCES) return Win32::ERROR_ACCESS_DENIED;
        return Win32FromSqlite(rc);
    }
    sqlite3_extended_result_codes(m_db, 1);
    // Makes SQLite retry for this long when another process holds a lock, before the call fails
    // and becomes ERROR_LOCK_VIOLATION.
    sqlite3_busy_timeout(m_db, kRegistryBusyTimeoutMs);
    if (create) {
        // Machine settings are shared with the administrators' group; a
        // user's settings are private.
        ::chmod(m_file.c_str(), m_kind == HiveKind::Machine ? 0664 : 0600);
    }
    DWORD error = PrepareSchema();
    if (error != Win32::ERROR_SUCCESS) CloseDatabase();
    return error;
}

// Writes the complete schema to a temporary file, syncs it and gives it the final name. The
// temporary name is removed on every return once the file exists; after a successful link the data
// lives on under m_file.
DWORD Hive::BuildNewFile() {
    // The temporary file sits in the same folder because a hard link cannot cross file systems.
    std::string temporary = m_file.string() + ".new-XXXXXX";
    const int fd = ::mkstemp(temporary.data());
    if (fd < 0) return Win32FromErrno(errno);
    ::fchmod(fd, m_kind == HiveKind::Machine ? 0664 : 0600);
    struct Remove {
        const std::string& path;
        int fd;
        ~Remove() {
            ::close(fd);
            ::unlink(path.c_str());
            ::unlink((path + "-wal").c_str());
            ::unlink((path + "-shm").c_str());
            ::unlink((path + "-journal").c_str());
        }
    } remove{temporary, fd};

    // Nothing in the temporary file needs to survive a crash: no syncs, and
    // the log is folded into the file when the connection closes.
    Hive builder;
    // The builder is a separate Hive, so PrepareSchema can be reused while this hive's own
    // connection stays unopened. Its kind, file and write flag are the fields set here.
    builder.m_kind = m_kind;
    builder.m_file = temporary;
    builder.m_writable = true;
    if (sqlite3_open_v2(temporary.c_str(), &builder.m_db, SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_READWRITE, nullptr) !=
        SQLITE_OK) {
        builder.CloseDatabase();
        return Win32::ERROR_BADDB;
    }
    sqlite3_exec(builder.m_db, "PRAGMA synchronous=OFF", nullptr, nullptr, nullptr);
    DWORD error = builder.PrepareSchema();
    if (builder.m_db) {
        // The schema's settings for later runs are in the file; this
        // connection folds its log in without a sync and leaves no log.
        sqlite3_exec(builder.m_db, "PRAGMA synchronous=OFF", nullptr, nullptr, nullptr);
        // PrepareSchema has turned on keeping the log. Turning it off lets SQLite delete the -wal
        // file on close, which matters because only the main file is linked to the final name.
        int persist = 0;
        sqlite3_file_control(builder.m_db, "main", SQLITE_FCNTL_PERSIST_WAL, &persist);
    }
    builder.CloseDatabase();
    if (error != Win32::ERROR_SUCCESS) return error;

    // The contents must reach the disk before the name appears, or a crash could leave the final
    // name on an incomplete file.
    if (::fdatasync(fd) != 0) return Win32FromErrno(errno);
    // link fails when the name exists, whereas rename would replace a store that another process
    // may already be using.
    if (::link(temporary.c_str(), m_file.c_str()) != 0) return Win32FromErrno(errno);  // EEXIST: another was first
    std::filesystem::path folder = m_file.parent_path();
    if (folder.empty()) folder = ".";
    // Syncing the folder makes the new name itself durable. It is done as far as possible: a
    // failure here is not reported, since the store is already in place.
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return Win32::ERROR_SUCCESS;
}

// Accepts a database of this format, fills an empty one, and refuses anything else. Expects an
// open connection; on success m_rootId is set, except for an empty file that may only be read,
// where the connection is closed.
DWORD Hive::PrepareSchema() {
    // Reads the three facts that tell a new database from an existing one. The inner scopes reset
    // one statement before the next is run.
    auto readHeader = [this](int& appId, int& version, int& tables) -> DWORD {
        DWORD error = Win32::ERROR_SUCCESS;
        sqlite3_stmt* st = Statement("PRAGMA application_id", error);
        if (!st) return error;
        {
            Use use(st);
            int rc = sqlite3_step(st);
            if (rc != SQLITE_ROW) return Win32FromSqlite(rc);
            appId = sqlite3_column_int(st, 0);
        }
        st = Statement("PRAGMA user_version", error);
        if (!st) return error;
        {
            Use use(st);
            int rc = sqlite3_step(st);
            if (rc != SQLITE_ROW) return Win32FromSqlite(rc);
            version = sqlite3_column_int(st, 0);
        }
        st = Statement("SELECT count(*) FROM sqlite_master", error);
        if (!st) return error;
        Use use(st);
        int rc = sqlite3_step(st);
        if (rc != SQLITE_ROW) return Win32FromSqlite(rc);
        tables = sqlite3_column_int(st, 0);
        return Win32::ERROR_SUCCESS;
    };

    int appId = 0, version = 0, tables = 0;
    DWORD error = readHeader(appId, version, tables);
    if (error != Win32::ERROR_SUCCESS) return error;

    // SQLite reports 0 for both numbers in a fresh file, and no tables means nobody has put
    // anything in it.
    if (appId == 0 && version == 0 && tables == 0) {
        if (!m_writable) {
            // With m_db null the hive reads as empty, and Connect still reports success.
            CloseDatabase();  // an empty file: nothing stored yet
            return Win32::ERROR_SUCCESS;
        }
        // Has to come before BEGIN, because SQLite cannot switch to or from WAL inside a
        // transaction.
        sqlite3_exec(m_db, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr);
        // IMMEDIATE takes the write lock at once. If two processes both saw an empty file, the
        // second waits here, then reads the finished header below, skips the creation and commits
        // nothing.
        int rc = sqlite3_exec(m_db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
        if (rc != SQLITE_OK) return Win32FromSqlite(rc);
        error = readHeader(appId, version, tables);  // another process may have been first
        if (error == Win32::ERROR_SUCCESS && appId == 0 && version == 0 && tables == 0) {
            static const char* const kSchema =
                "CREATE TABLE keys("
                "  id INTEGER PRIMARY KEY AUTOINCREMENT,"
                "  parent INTEGER NOT NULL,"
                "  name BLOB NOT NULL,"
                "  fold BLOB NOT NULL,"
                "  written INTEGER NOT NULL,"
                "  UNIQUE(parent, fold));"
                "CREATE TABLE vals("
                "  id INTEGER PRIMARY KEY AUTOINCREMENT,"
                "  key INTEGER NOT NULL,"
                "  name BLOB NOT NULL,"
                "  fold BLOB NOT NULL,"
                "  type INTEGER NOT NULL,"
                "  data BLOB NOT NULL,"
                "  UNIQUE(key, fold));"
                "CREATE INDEX vals_in_order ON vals(key, id);"
                "PRAGMA application_id = 1213616711;"  // kApplicationId
                "PRAGMA user_version = 1;";
            static_assert(kApplicationId == 1213616711 && kFormatVersion == 1);
            rc = sqlite3_exec(m_db, kSchema, nullptr, nullptr, nullptr);
            if (rc == SQLITE_OK) {
                // The root key has parent 0 and an empty name. It can be prepared only now,
                // because the keys table has to exist first.
                sqlite3_stmt* st = Statement(
                    "INSERT INTO keys(parent, name, fold, written) VALUES(0, ?1, ?1, ?2)", error);
                if (st) {
                    Use use(st);
                    sqlite3_bind_zeroblob(st, 1, 0);
                    sqlite3_bind_int64(st, 2, FileTimeNow());
                    rc = sqlite3_step(st);
                    error = rc == SQLITE_DONE ? Win32::ERROR_SUCCESS : Win32FromSqlite(rc);
                }
            } else {
                error = Win32FromSqlite(rc);
            }
            // Matches what the schema text has just written, so the check after the commit passes
            // without reading the header again.
            appId = kApplicationId;
            version = kFormatVersion;
        }
        if (error == Win32::ERROR_SUCCESS) {
            rc = sqlite3_exec(m_db, "COMMIT", nullptr, nullptr, nullptr);
            if (rc != SQLITE_OK) error = Win32FromSqlite(rc);
        }
        if (error != Win32::ERROR_SUCCESS) {
            sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
            return error;
        }
    }
    if (appId != kApplicationId || version != kFormatVersion) return Win32::ERROR_BADDB;

    if (m_writable) {
        sqlite3_exec(m_db, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr);
        sqlite3_exec(m_db, "PRAGMA synchronous=NORMAL", nullptr, nullptr, nullptr);
        // The kept -wal file is cut back to this size after checkpoints.
        sqlite3_exec(m_db, "PRAGMA journal_size_limit=1048576", nullptr, nullptr, nullptr);
        // Keep the -wal and -shm files when the last writer closes, so that
        // processes that may only read can still open the database.
        int persist = 1;
        sqlite3_file_control(m_db, "main", SQLITE_FCNTL_PERSIST_WAL, &persist);
    }

    sqlite3_stmt* st = Statement("SELECT id FROM keys WHERE parent = 0 ORDER BY id LIMIT 1", error);
    if (!st) return error;
    Use use(st);
    int rc = sqlite3_step(st);
    // A matching header without a root key cannot be used, so it counts as a damaged database.
    if (rc == SQLITE_DONE) return Win32::ERROR_BADDB;
    if (rc != SQLITE_ROW) return Win32FromSqlite(rc);
    m_rootId = sqlite3_column_int64(st, 0);
    return Win32::ERROR_SUCCESS;
}

// Gives the cached statement for this text or prepares it once. `error` is written only when the
// result is null, so callers start it at ERROR_SUCCESS. Users of the same text share one
// statement, so it must not be run again while an earlier use is still stepping through it.
sqlite3_stmt* Hive::Statement(const char* sql, DWORD& error) {
    if (!m_db) {
        error = m_unloaded ? Win32::ERROR_KEY_DELETED : Win32::ERROR_BADDB;
        return nullptr;
    }
    auto it = m_statements.find(sql);
    if (it != m_statements.end()) return it->second;
    sqlite3_stmt* st = nullptr;
    int rc = sqlite3_prepare_v3(m_db, sql, -1, SQLITE_PREPARE_PERSISTENT, &st, nullptr);
    if (rc != SQLITE_OK) {
        sqlite3_finalize(st);
        error = Win32FromSqlite(rc);
        return nullptr;
    }
    m_statements.emplace(sql, st);
    return st;
}

// Groups several queries so that they see one state of the database. Without a database it
// succeeds, which lets an empty hive be read like any other.
DWORD Hive::BeginRead() {
    if (m_unloaded) return Win32::ERROR_KEY_DELETED;
    if (!m_db) return Win32::ERROR_SUCCESS;
    return Win32FromSqlite(sqlite3_exec(m_db, "BEGIN", nullptr, nullptr, nullptr));
}

// Takes the write lock at the start, so a check followed by a change cannot fail halfway because
// another process wrote in between.
DWORD Hive::BeginWrite() {
    if (m_unloaded) return Win32::ERROR_KEY_DELETED;
    if (!m_writable || !m_db) return Win32::ERROR_ACCESS_DENIED;
    return Win32FromSqlite(sqlite3_exec(m_db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr));
}

DWORD Hive::Commit() {
    if (!m_db) return m_unloaded ? Win32::ERROR_KEY_DELETED : Win32::ERROR_SUCCESS;
    return Win32FromSqlite(sqlite3_exec(m_db, "COMMIT", nullptr, nullptr, nullptr));
}

void Hive::Rollback() {
    // SQLite ends the transaction by itself after some errors, such as a full disk; autocommit is
    // then on again and a ROLLBACK would only fail.
    if (m_db && !sqlite3_get_autocommit(m_db)) sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
}

namespace {

// Expects the columns id, name, written in that order, as the key queries below select them.
KeyRecord KeyFromRow(sqlite3_stmt* st) {
    return KeyRecord{sqlite3_column_int64(st, 0), TextFromColumn(st, 1), sqlite3_column_int64(st, 2)};
}

// Expects name, type, data. The type is read as 64 bits, so that values above 0x7FFFFFFF survive:
// 0xFFFFFFFF is stored as 4294967295.
ValueRecord ValueFromRow(sqlite3_stmt* st) {
    return ValueRecord{TextFromColumn(st, 0), static_cast<DWORD>(sqlite3_column_int64(st, 1)),
                       BytesFromColumn(st, 2)};
}

void BindNothing(sqlite3_stmt*) {}

}  // namespace

// Runs a query whose ?1 is `owner`; `bind` fills the parameters from ?2 on, and `row` returns
// false to stop early. Finding no row is a success, so callers preset their output. Owner 0, the
// root id of a hive without a database, has no rows. `row` must not run the same SQL text, since
// it would share the statement being stepped.
template <class Bind, class Row>
DWORD Hive::EachRow(const char* sql, int64_t owner, Bind bind, Row row) {
    if (!m_db || owner == 0) return m_unloaded ? Win32::ERROR_KEY_DELETED : Win32::ERROR_SUCCESS;
    DWORD error = Win32::ERROR_SUCCESS;
    sqlite3_stmt* st = Statement(sql, error);
    if (!st) return error;
    Use use(st);
    sqlite3_bind_int64(st, 1, owner);
    bind(st);
    int rc;
    while ((rc = sqlite3_step(st)) == SQLITE_ROW)
        if (!row(st)) return Win32::ERROR_SUCCESS;
    return rc == SQLITE_DONE ? Win32::ERROR_SUCCESS : Win32FromSqlite(rc);
}

// Tells whether an id a caller has kept still refers to a stored key. Needed because any process
// sharing the file may have deleted it.
DWORD Hive::KeyExists(int64_t id, bool& exists) {
    exists = false;
    return EachRow("SELECT 1 FROM keys WHERE id = ?1", id, BindNothing, [&](sqlite3_stmt*) {
        exists = true;
        return false;
    });
}

// Folds the name just as CreateChild does, so "software" finds a key created as "SOFTWARE", and
// the record carries the created spelling. A missing child leaves `out` empty and returns success.
DWORD Hive::FindChild(int64_t parent, std::u16string_view name, std::optional<KeyRecord>& out) {
    out.reset();
    return EachRow(
        "SELECT id, name, written FROM keys WHERE parent = ?1 AND fold = ?2", parent,
        [&](sqlite3_stmt* st) { BindBytes(st, 2, FoldKey(name)); },
        [&](sqlite3_stmt* st) {
            out = KeyFromRow(st);
            return false;
        });
}

// Needs a write transaction, so that the new row and the parent's new time are kept or dropped
// together. A sibling with the same folded name breaks the UNIQUE rule and gives
// ERROR_ALREADY_EXISTS. The schema does not check that the parent exists.
DWORD Hive::CreateChild(int64_t parent, std::u16string_view name, int64_t& id) {
    DWORD error = Win32::ERROR_SUCCESS;
    sqlite3_stmt* st =
        Statement("INSERT INTO keys(parent, name, fold, written) VALUES(?1, ?2, ?3, ?4)", error);
    if (!st) return error;
    Use use(st);
    sqlite3_bind_int64(st, 1, parent);
    BindBytes(st, 2, LittleEndian(name));
    BindBytes(st, 3, FoldKey(name));
    int64_t now = FileTimeNow();
    sqlite3_bind_int64(st, 4, now);
    int rc = sqlite3_step(st);
    if (rc != SQLITE_DONE) return Win32FromSqlite(rc);
    id = sqlite3_last_insert_rowid(m_db);
    return Touch(parent);
}

// Counts from 0 in folded order; an index past the end leaves `out` empty. The position is worked
// out anew on each call, so adding or deleting siblings between calls shifts the later ones.
DWORD Hive::ChildAt(int64_t parent, uint32_t index, std::optional<KeyRecord>& out) {
    out.reset();
    return EachRow(
        "SELECT id, name, written FROM keys WHERE parent = ?1 ORDER BY fold LIMIT 1 OFFSET ?2", parent,
        [&](sqlite3_stmt* st) { sqlite3_bind_int64(st, 2, index); },
        [&](sqlite3_stmt* st) {
            out = KeyFromRow(st);
            return false;
        });
}

DWORD Hive::ListChildren(int64_t parent, std::vector<KeyRecord>& out) {
    out.clear();
    return EachRow("SELECT id, name, written FROM keys WHERE parent = ?1 ORDER BY fold", parent, BindNothing,
                   [&](sqlite3_stmt* st) {
                       out.push_back(KeyFromRow(st));
                       return true;
                   });
}

DWORD Hive::HasChildren(int64_t parent, bool& has) {
    has = false;
    return EachRow("SELECT 1 FROM keys WHERE parent = ?1 LIMIT 1", parent, BindNothing, [&](sqlite3_stmt*) {
        has = true;
        return false;
    });
}

// The empty name finds the default value, which is stored as an ordinary row with empty name
// blobs.
DWORD Hive::FindValue(int64_t key, std::u16string_view name, std::optional<ValueRecord>& out) {
    out.reset();
    return EachRow(
        "SELECT name, type, data FROM vals WHERE key = ?1 AND fold = ?2", key,
        [&](sqlite3_stmt* st) { BindBytes(st, 2, FoldKey(name)); },
        [&](sqlite3_stmt* st) {
            out = ValueFromRow(st);
            return false;
        });
}

// Ordering by id gives storing order, because an overwritten value keeps its row.
DWORD Hive::ValueAt(int64_t key, uint32_t index, std::optional<ValueRecord>& out) {
    out.reset();
    return EachRow(
        "SELECT name, type, data FROM vals WHERE key = ?1 ORDER BY id LIMIT 1 OFFSET ?2", key,
        [&](sqlite3_stmt* st) { sqlite3_bind_int64(st, 2, index); },
        [&](sqlite3_stmt* st) {
            out = ValueFromRow(st);
            return false;
        });
}

DWORD Hive::ListValues(int64_t key, std::vector<ValueRecord>& out) {
    out.clear();
    return EachRow("SELECT name, type, data FROM vals WHERE key = ?1 ORDER BY id", key, BindNothing,
                   [&](sqlite3_stmt* st) {
                       out.push_back(ValueFromRow(st));
                       return true;
                   });
}

// Needs a write transaction, like CreateChild. The UPDATE form matters: INSERT OR REPLACE would
// delete the old row and add one with a new id, moving the value to the end of the enumeration.
DWORD Hive::SetValue(int64_t key, std::u16string_view name, DWORD type, const uint8_t* data,
                     size_t size) {
    DWORD error = Win32::ERROR_SUCCESS;
    // Overwriting keeps the value's place in the enumeration and its name.
    sqlite3_stmt* st = Statement(
        "INSERT INTO vals(key, name, fold, type, data) VALUES(?1, ?2, ?3, ?4, ?5) "
        "ON CONFLICT(key, fold) DO UPDATE SET type = excluded.type, data = excluded.data",
        error);
    if (!st) return error;
    Use use(st);
    sqlite3_bind_int64(st, 1, key);
    BindBytes(st, 2, LittleEndian(name));
    BindBytes(st, 3, FoldKey(name));
    sqlite3_bind_int64(st, 4, type);
    BindBytes(st, 5, data, size);
    int rc = sqlite3_step(st);
    if (rc != SQLITE_DONE) return Win32FromSqlite(rc);
    return Touch(key);
}

// A missing value is not an error here: `found` stays false, the key's time is unchanged, and the
// caller decides what to report.
DWORD Hive::DeleteValue(int64_t key, std::u16string_view name, bool& found) {
    found = false;
    DWORD error = Win32::ERROR_SUCCESS;
    sqlite3_stmt* st = Statement("DELETE FROM vals WHERE key = ?1 AND fold = ?2", error);
    if (!st) return error;
    Use use(st);
    sqlite3_bind_int64(st, 1, key);
    BindBytes(st, 2, FoldKey(name));
    int rc = sqlite3_step(st);
    if (rc != SQLITE_DONE) return Win32FromSqlite(rc);
    // Must be read before Touch, whose UPDATE sets the change count anew.
    found = sqlite3_changes(m_db) > 0;
    return found ? Touch(key) : Win32::ERROR_SUCCESS;
}

// Removes this key and its values only. Sub-keys would keep pointing to a parent that is gone, so
// the caller must know there are none or use DeleteSubtree.
DWORD Hive::DeleteKey(int64_t id) {
    DWORD error = Win32::ERROR_SUCCESS;
    int64_t parent = 0;
    {
        // The parent's id is read first, because it is needed for Touch after the row has been
        // deleted.
        sqlite3_stmt* st = Statement("SELECT parent FROM keys WHERE id = ?1", error);
        if (!st) return error;
        Use use(st);
        sqlite3_bind_int64(st, 1, id);
        int rc = sqlite3_step(st);
        if (rc == SQLITE_DONE) return Win32::ERROR_KEY_DELETED;
        if (rc != SQLITE_ROW) return Win32FromSqlite(rc);
        parent = sqlite3_column_int64(st, 0);
    }
    for (const char* sql : {"DELETE FROM vals WHERE key = ?1", "DELETE FROM keys WHERE id = ?1"}) {
        sqlite3_stmt* st = Statement(sql, error);
        if (!st) return error;
        Use use(st);
        sqlite3_bind_int64(st, 1, id);
        int rc = sqlite3_step(st);
        if (rc != SQLITE_DONE) return Win32FromSqlite(rc);
    }
    // The root's parent is 0, which is not a stored key, so there is nothing to update.
    return parent != 0 ? Touch(parent) : Win32::ERROR_SUCCESS;
}

// With key 5 holding 7 and 7 holding 9, `below` is {7, 9}: the values of 5, 7 and 9 go, then keys
// 7 and 9. Key 5 is then deleted or only gets a new time. The steps are separate statements, so a
// write transaction must surround them.
DWORD Hive::DeleteSubtree(int64_t id, bool includeSelf) {
    DWORD error = Win32::ERROR_SUCCESS;
    static const char* const kValuesBelow =
        "WITH RECURSIVE below(id) AS ("
        "  SELECT id FROM keys WHERE parent = ?1"
        "  UNION ALL SELECT keys.id FROM keys JOIN below ON keys.parent = below.id) "
        "DELETE FROM vals WHERE key = ?1 OR key IN (SELECT id FROM below)";
    static const char* const kKeysBelow =
        "WITH RECURSIVE below(id) AS ("
        "  SELECT id FROM keys WHERE parent = ?1"
        "  UNION ALL SELECT keys.id FROM keys JOIN below ON keys.parent = below.id) "
        "DELETE FROM keys WHERE id IN (SELECT id FROM below)";
    // Values go first: the second statement removes the key rows that both queries walk to find
    // what lies below.
    for (const char* sql : {kValuesBelow, kKeysBelow}) {
        sqlite3_stmt* st = Statement(sql, error);
        if (!st) return error;
        Use use(st);
        sqlite3_bind_int64(st, 1, id);
        int rc = sqlite3_step(st);
        if (rc != SQLITE_DONE) return Win32FromSqlite(rc);
    }
    return includeSelf ? DeleteKey(id) : Touch(id);
}

// An id that is no longer stored gives 0 with success.
DWORD Hive::LastWrite(int64_t id, int64_t& written) {
    written = 0;
    return EachRow("SELECT written FROM keys WHERE id = ?1", id, BindNothing, [&](sqlite3_stmt* st) {
        written = sqlite3_column_int64(st, 0);
        return false;
    });
}

// Sets the time of this one key and not of the keys above it. An id without a row changes nothing
// and is still a success.
DWORD Hive::Touch(int64_t id) {
    DWORD error = Win32::ERROR_SUCCESS;
    sqlite3_stmt* st = Statement("UPDATE keys SET written = ?2 WHERE id = ?1", error);
    if (!st) return error;
    Use use(st);
    sqlite3_bind_int64(st, 1, id);
    sqlite3_bind_int64(st, 2, FileTimeNow());
    int rc = sqlite3_step(st);
    return rc == SQLITE_DONE ? Win32::ERROR_SUCCESS : Win32FromSqlite(rc);
}

// The mutex is taken before BEGIN, because the connection can hold only one transaction at a time.
// If beginning fails, m_error keeps the reason for Commit to return.
HiveTransaction::HiveTransaction(Hive& hive, bool write) : m_hive(hive), m_lock(hive.mutex()) {
    m_error = write ? hive.BeginWrite() : hive.BeginRead();
    m_open = m_error == Win32::ERROR_SUCCESS;
}

// This body runs before the members are destroyed, so the rollback is done while m_lock still
// exists.
HiveTransaction::~HiveTransaction() {
    if (m_open) m_hive.Rollback();
}

DWORD HiveTransaction::Commit() {
    if (!m_open) return m_error;
    // Cleared before the attempt, so the destructor does not roll back a second time. A failed
    // COMMIT can leave the transaction open, so it is rolled back here at once.
    m_open = false;
    DWORD error = m_hive.Commit();
    if (error != Win32::ERROR_SUCCESS) m_hive.Rollback();
    return error;
}

}  // namespace Os::RegistryInternal
