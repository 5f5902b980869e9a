#include "Updater/CabFile.h"

#include <dirent.h>
#include <fcntl.h>
#include <libgcab.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <set>
#include <sstream>

#include "Platform/Util.h"
#include "Updater/DescriptorStream.h"

namespace Updater {

// ---- File operations ------------------------------------------------------------------------

int IFileOps::RenameAt(int fromDir, const std::string& from, int toDir, const std::string& to) {
    return ::renameat(fromDir, from.c_str(), toDir, to.c_str());
}

int IFileOps::UnlinkAt(int dir, const std::string& name, int flags) { return ::unlinkat(dir, name.c_str(), flags); }

int IFileOps::Sync(int fd, const std::string&) { return ::fsync(fd); }

IFileOps& DefaultFileOps() {
    static IFileOps ops;
    return ops;
}

namespace {

constexpr const char* kJournal = "journal";
constexpr const char* kCommitted = "committed";
constexpr const char* kJournalHeader = "HVUPDATE-JOURNAL 1";
constexpr const char* kJournalEnd = "end";
constexpr int kMaxBackupNumber = 99;

// ---- Helpers ---------------------------------------------------------------------------------

class Fd {
public:
    explicit Fd(int fd = -1) : m_Fd(fd) {}
    ~Fd() { Reset(); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return m_Fd; }
    void Reset() {
        if (m_Fd >= 0) ::close(m_Fd);
        m_Fd = -1;
    }

private:
    int m_Fd;
};

std::string Join(const std::vector<std::string>& parts, size_t count) {
    std::string s;
    for (size_t i = 0; i < count; ++i) {
        if (i) s += '/';
        s += parts[i];
    }
    return s;
}

// The folders below the install folder, opened without following a symlink.
// At most CCabFile::MaxOpenFolders stay open (the least recently used one is
// closed to make room), so a descriptor from Get is good until the next Get.
class FolderCache {
public:
    explicit FolderCache(int root) : m_Root(root) {}
    ~FolderCache() {
        for (auto& f : m_Open) ::close(f.second.fd);
    }
    FolderCache(const FolderCache&) = delete;
    FolderCache& operator=(const FolderCache&) = delete;
    // The folder components[0..count); -1 (errno set) when it cannot be opened now.
    int Get(const std::vector<std::string>& components, size_t count) {
        if (count == 0) return m_Root;
        std::string key = Join(components, count);
        auto it = m_Open.find(key);
        if (it != m_Open.end()) {
            it->second.used = ++m_Clock;
            return it->second.fd;
        }
        int parent = Get(components, count - 1);
        if (parent < 0) return -1;
        int fd = ::openat(parent, components[count - 1].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) return -1;
        if (m_Open.size() >= CCabFile::MaxOpenFolders) {
            auto oldest = m_Open.begin();
            for (auto o = m_Open.begin(); o != m_Open.end(); ++o)
                if (o->second.used < oldest->second.used) oldest = o;
            ::close(oldest->second.fd);
            m_Open.erase(oldest);
        }
        m_Open.emplace(key, Open{fd, ++m_Clock});
        return fd;
    }
    // The folder that holds the last component.
    int Parent(const std::vector<std::string>& components) { return Get(components, components.size() - 1); }

private:
    struct Open {
        int fd;
        uint64_t used;
    };
    int m_Root;
    uint64_t m_Clock = 0;
    std::map<std::string, Open> m_Open;
};

std::vector<std::string> SplitRelative(const std::string& path) {
    std::vector<std::string> parts;
    size_t at = 0;
    while (at <= path.size()) {
        size_t end = path.find('/', at);
        if (end == std::string::npos) end = path.size();
        parts.push_back(path.substr(at, end - at));
        at = end + 1;
    }
    return parts;
}

// Removes the staging folder: every entry in it (no sub-folders are made
// there), then the folder.
void RemoveStaging(int installFd, const std::string& name) {
    int fd = ::openat(installFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) {
        DIR* dir = ::fdopendir(fd);
        if (dir) {
            std::vector<std::string> entries;
            while (dirent* e = ::readdir(dir)) {
                if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) entries.push_back(e->d_name);
            }
            for (const std::string& e : entries) ::unlinkat(::dirfd(dir), e.c_str(), 0);
            ::closedir(dir);
        } else {
            ::close(fd);
        }
    }
    ::unlinkat(installFd, name.c_str(), AT_REMOVEDIR);
}

bool WriteAll(int fd, const std::string& text) {
    for (size_t at = 0; at < text.size();) {
        ssize_t n = ::write(fd, text.data() + at, text.size() - at);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        at += static_cast<size_t>(n);
    }
    return true;
}

std::string ReadSmall(int dir, const char* name) {
    int fd = ::openat(dir, name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return std::string();
    std::string text;
    char buf[8192];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0) {
        text.append(buf, static_cast<size_t>(n));
        if (text.size() > (64u << 20)) break;
    }
    ::close(fd);
    return text;
}

bool Exists(int dir, const std::string& name) {
    struct stat st;
    return ::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

// Syncs the entry `name` of the folder `dir` ("." for the folder itself).
bool SyncEntry(IFileOps& ops, int dir, const char* name, const std::string& what) {
    int fd = ::openat(dir, name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    bool ok = ops.Sync(fd, what) == 0;
    ::close(fd);
    return ok;
}

bool AllDigits(const std::string& s, size_t from) {
    if (from >= s.size()) return false;
    for (size_t i = from; i < s.size(); ++i)
        if (s[i] < '0' || s[i] > '9') return false;
    return true;
}

// A staged name of this program: "f" and six or more digits.
bool IsStagedName(const std::string& name) { return name.size() >= 7 && name[0] == 'f' && AllDigits(name, 1); }

// A backup name of the file `leaf`: "<leaf>.old" or "<leaf>.old0" .. ".old99".
bool IsBackupOf(const std::string& backup, const std::string& leaf) {
    std::string stem = leaf + ".old";
    if (backup.compare(0, stem.size(), stem) != 0) return false;
    if (backup.size() == stem.size()) return true;
    if (backup.size() > stem.size() + 2 || !AllDigits(backup, stem.size())) return false;
    return backup.size() == stem.size() + 1 || backup[stem.size()] != '0';  // no leading zero
}

// One file of the installation.
struct Entry {
    std::string name;                     // as in the cabinet
    std::vector<std::string> components;  // of the target below the install folder
    std::string target;                   // components joined with "/"
    std::string staged;                   // flat name in the staging folder
    uint32_t attributes = 0;
    struct tm when {};                    // the cabinet's date and time (local wall clock)
    bool exists = false;                  // the target exists (a regular file)
    mode_t mode = 0;                      // the existing target's mode
    std::string backup;                   // its backup's name in the target's folder
    GCabFile* file = nullptr;
    bool backedUp = false;                // the commit moved the target to its backup
    bool placed = false;                  // the commit renamed the new file into place
};

CJournal JournalOf(const std::vector<std::string>& folders, const std::vector<Entry>& entries) {
    CJournal journal;
    journal.folders = folders;
    for (const Entry& e : entries) journal.files.push_back({e.target, e.staged, e.backup});
    return journal;
}

std::vector<Entry> EntriesOf(const CJournal& journal) {
    std::vector<Entry> entries;
    for (const CJournal::File& f : journal.files) {
        Entry e;
        e.target = f.target;
        e.components = SplitRelative(f.target);
        e.staged = f.staged;
        e.backup = f.backup;
        entries.push_back(e);
    }
    return entries;
}

// Undoes an uncommitted plan as the file system shows it (after a run died).
void RollBackFromDisk(int installFd, int stagingFd, const CJournal& journal, IFileOps& ops) {
    FolderCache folders(installFd);
    std::vector<Entry> entries = EntriesOf(journal);
    for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
        const Entry& e = *it;
        int parent = folders.Parent(e.components);
        if (parent < 0) continue;
        const std::string& leaf = e.components.back();
        if (!e.backup.empty()) {
            // The backup is there once the target was moved: put it back
            // (over the new file when that was placed).
            if (Exists(parent, e.backup)) ops.RenameAt(parent, e.backup, parent, leaf);
        } else if (!Exists(stagingFd, e.staged) && Exists(parent, leaf)) {
            // An added file that was renamed into place.
            ops.UnlinkAt(parent, leaf, 0);
        }
    }
    for (auto it = journal.folders.rbegin(); it != journal.folders.rend(); ++it) {
        std::vector<std::string> parts = SplitRelative(*it);
        int parent = folders.Parent(parts);
        if (parent >= 0) ops.UnlinkAt(parent, parts.back(), AT_REMOVEDIR);  // only when empty
    }
}

void DeleteBackups(FolderCache& folders, const std::vector<Entry>& entries, IFileOps& ops) {
    for (const Entry& e : entries) {
        if (e.backup.empty()) continue;
        int parent = folders.Parent(e.components);
        if (parent >= 0) ops.UnlinkAt(parent, e.backup, 0);  // a failure is ignored
    }
}

// The name of the file's extraction, asked by libgcab before each file.
struct ExtractState {
    std::map<GCabFile*, size_t> index;
    std::vector<Entry>* entries = nullptr;
    CExtractionProgress* progress = nullptr;
};

gboolean OnFile(GCabFile* file, gpointer data) {
    auto* state = static_cast<ExtractState*>(data);
    auto it = state->index.find(file);
    if (it == state->index.end()) return FALSE;
    Entry& e = (*state->entries)[it->second];
    gcab_file_set_extract_name(file, e.staged.c_str());
    state->progress->FilesDone += 1;
    if (state->progress->Sink && state->progress->FileCount > 0)
        state->progress->Sink->SetProgress(static_cast<double>(state->progress->FilesDone) /
                                           static_cast<double>(state->progress->FileCount));
    return TRUE;
}

// The modification time of the cabinet's date fields (local wall clock);
// the access time stays.
void TimesOf(const Entry& e, struct timespec times[2], bool& valid) {
    struct tm when = e.when;
    when.tm_isdst = -1;
    time_t t = ::mktime(&when);
    valid = t != static_cast<time_t>(-1);
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = t;
    times[1].tv_nsec = 0;
}

// Mode and time of a staged file (the staging folder is this run's own,
// mode 0700, and holds regular files only); its writing to disk is started
// (SyncStagedFile waits for it).
bool FinishStagedFile(int stagingFd, const Entry& e) {
    struct timespec times[2];
    bool timeValid = false;
    TimesOf(e, times, timeValid);
    int fd = ::openat(stagingFd, e.staged.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return false;
    }
    mode_t mode;
    if (e.exists) {
        mode = e.mode & 07777;  // a replaced file keeps its mode
    } else {
        // A new file: a program by its first bytes, else a plain file.
        char head[4] = {};
        ssize_t n = ::pread(fd, head, sizeof head, 0);
        bool program =
            (n >= 4 && std::memcmp(head, "\x7f" "ELF", 4) == 0) || (n >= 2 && head[0] == '#' && head[1] == '!');
        mode = program ? 0755 : 0644;
    }
    if (e.attributes & 0x01) mode &= ~static_cast<mode_t>(0222);  // read-only
    bool ok = ::fchmod(fd, mode) == 0;
    if (timeValid) ::futimens(fd, times);  // a failed time update is ignored
    if (ok) ::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);  // only a start: failures show in the sync
    ::close(fd);
    return ok;
}

// The staged file on disk (fsync), once every file's writing has started.
bool SyncStagedFile(int stagingFd, const Entry& e, IFileOps& ops) {
    int fd = ::openat(stagingFd, e.staged.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    bool ok = ops.Sync(fd, e.staged) == 0;
    ::close(fd);
    return ok;
}

// Backup names of one installation (see the header, step 4): `cabinet`
// holds the cabinet's files and folders, `chosen` the backups taken so far,
// both as paths below the install folder.
class BackupNames {
public:
    BackupNames(const std::set<std::string>& cabinet, IFileOps& ops) : m_Cabinet(cabinet), m_Ops(ops) {}

    // The backup of `e` in its folder `parent`; false when none is to be had.
    bool Choose(int parent, Entry& e) {
        std::string folder = Join(e.components, e.components.size() - 1);
        const std::string& leaf = e.components.back();
        std::string old = leaf + ".old";
        if (IsOurs(folder, old)) {
            struct stat st;
            bool present = ::fstatat(parent, old.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
            // A stale backup of an earlier run: deleted, or else moved aside.
            if (present && !S_ISDIR(st.st_mode) && m_Ops.UnlinkAt(parent, old, 0) != 0) {
                std::string aside;
                if (FirstFree(parent, folder, leaf, aside)) m_Ops.RenameAt(parent, old, parent, aside);
            }
            if (!Exists(parent, old)) return Take(folder, old, e);
        }
        std::string numbered;
        return FirstFree(parent, folder, leaf, numbered) && Take(folder, numbered, e);
    }

private:
    std::string Key(const std::string& folder, const std::string& name) const {
        return folder.empty() ? name : folder + "/" + name;
    }
    // Neither the cabinet's nor taken.
    bool IsOurs(const std::string& folder, const std::string& name) const {
        std::string key = Key(folder, name);
        return !m_Cabinet.count(key) && !m_Chosen.count(key);
    }
    bool FirstFree(int parent, const std::string& folder, const std::string& leaf, std::string& name) const {
        for (int n = 0; n <= kMaxBackupNumber; ++n) {
            name = leaf + ".old" + std::to_string(n);
            if (IsOurs(folder, name) && !Exists(parent, name)) return true;
        }
        return false;
    }
    bool Take(const std::string& folder, const std::string& name, Entry& e) {
        m_Chosen.insert(Key(folder, name));
        e.backup = name;
        return true;
    }

    const std::set<std::string>& m_Cabinet;
    std::set<std::string> m_Chosen;
    IFileOps& m_Ops;
};

// Holds the install folder's lock (flock) while it lives; ok() false when
// another run holds it.
class FolderLock {
public:
    explicit FolderLock(int fd) : m_Fd(fd), m_Ok(::flock(fd, LOCK_EX | LOCK_NB) == 0) {}
    ~FolderLock() {
        if (m_Ok) ::flock(m_Fd, LOCK_UN);
    }
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;
    bool ok() const { return m_Ok; }

private:
    int m_Fd;
    bool m_Ok;
};

}  // namespace

// ---- The journal ----------------------------------------------------------------------------

std::string CCabFile::WriteJournal(const CJournal& journal) {
    std::string text = std::string(kJournalHeader) + "\n";
    for (const std::string& f : journal.folders) text += "folder\t" + f + "\n";
    for (const CJournal::File& f : journal.files) text += "file\t" + f.target + "\t" + f.staged + "\t" + f.backup + "\n";
    return text + kJournalEnd + "\n";
}

bool CCabFile::ReadJournal(const std::string& text, CJournal& journal) {
    // A journal that is refused leaves no part of its plan behind.
    bool read = ReadJournalLines(text, journal);
    if (!read) journal = CJournal();
    return read;
}

bool CCabFile::ReadJournalLines(const std::string& text, CJournal& journal) {
    journal = CJournal();
    std::istringstream lines(text);
    std::string line;
    if (!std::getline(lines, line) || line != kJournalHeader) return false;
    bool complete = false;
    while (std::getline(lines, line)) {
        if (line == kJournalEnd) {
            complete = true;
            break;
        }
        std::vector<std::string> fields;
        size_t at = 0;
        for (;;) {
            size_t tab = line.find('\t', at);
            fields.push_back(line.substr(at, tab == std::string::npos ? std::string::npos : tab - at));
            if (tab == std::string::npos) break;
            at = tab + 1;
        }
        std::vector<std::string> parts;
        if (fields.size() == 2 && fields[0] == "folder") {
            // A folder name passes the cabinet's name rules, written with "/".
            if (!SplitName(fields[1], parts) || Join(parts, parts.size()) != fields[1]) return false;
            journal.folders.push_back(fields[1]);
        } else if (fields.size() == 4 && fields[0] == "file") {
            if (!SplitName(fields[1], parts) || Join(parts, parts.size()) != fields[1]) return false;
            if (!IsStagedName(fields[2])) return false;
            if (!fields[3].empty() && !IsBackupOf(fields[3], parts.back())) return false;
            journal.files.push_back({fields[1], fields[2], fields[3]});
        } else {
            return false;  // not ours
        }
    }
    // Nothing may follow the end.
    while (complete && std::getline(lines, line))
        if (!line.empty()) return false;
    return complete;
}

// ---- CCabFile -------------------------------------------------------------------------------

CCabFile::CCabFile(const char16_t* path) : m_Valid(false), m_Descriptor(-1), m_Ops(&DefaultFileOps()) {
    if (path && *path) {
        m_Path = Platform::CUtil::ToNativePath(path);
        m_Valid = !m_Path.empty();
    }
}

CCabFile::CCabFile(int descriptor) : m_Valid(descriptor >= 0), m_Descriptor(descriptor), m_Ops(&DefaultFileOps()) {}

bool CCabFile::SplitName(const std::string& name, std::vector<std::string>& components) {
    components.clear();
    if (name.empty() || name[0] == '\\' || name[0] == '/') return false;
    if (name.size() >= 2 && name[1] == ':' && ((name[0] >= 'a' && name[0] <= 'z') || (name[0] >= 'A' && name[0] <= 'Z')))
        return false;
    std::string part;
    for (size_t i = 0; i <= name.size(); ++i) {
        char c = i < name.size() ? name[i] : '\0';
        if (i == name.size() || c == '\\' || c == '/') {
            if (part.empty() || part == "." || part == "..") return false;
            components.push_back(part);
            part.clear();
            continue;
        }
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return false;
        part += c;
    }
    return !components.empty();
}

bool CCabFile::Extract(const char16_t* destinationFolder, ISimpleProgress* progress) {
    if (!m_Valid || !destinationFolder) return false;
    std::string folder = Platform::CUtil::ToNativePath(destinationFolder);
    if (folder.empty()) return false;
    m_Progress = CExtractionProgress();

    // 1. The cabinet, from one descriptor.
    Fd own(m_Descriptor >= 0 ? -1 : ::open(m_Path.c_str(), O_RDONLY | O_CLOEXEC));
    int cabFd = m_Descriptor >= 0 ? m_Descriptor : own.get();
    if (cabFd < 0) return false;
    GInputStream* input = NewDescriptorInputStream(cabFd);
    GCabCabinet* cabinet = gcab_cabinet_new();
    bool loaded = gcab_cabinet_load(cabinet, input, nullptr, nullptr) != FALSE;
    struct Release {
        GCabCabinet* cabinet;
        GInputStream* input;
        ~Release() {
            g_object_unref(cabinet);
            g_object_unref(input);
        }
    } release{cabinet, input};
    if (!loaded) return false;

    std::vector<Entry> entries;
    GPtrArray* folders = gcab_cabinet_get_folders(cabinet);
    for (guint i = 0; folders && i < folders->len; ++i) {
        GSList* files = gcab_folder_get_files(static_cast<GCabFolder*>(g_ptr_array_index(folders, i)));
        for (GSList* l = files; l; l = l->next) {
            GCabFile* f = static_cast<GCabFile*>(l->data);
            Entry e;
            e.file = f;
            e.name = gcab_file_get_name(f) ? gcab_file_get_name(f) : "";
            e.attributes = gcab_file_get_attributes(f);
            if (GDateTime* dt = gcab_file_get_date_time(f)) {
                e.when.tm_year = g_date_time_get_year(dt) - 1900;
                e.when.tm_mon = g_date_time_get_month(dt) - 1;
                e.when.tm_mday = g_date_time_get_day_of_month(dt);
                e.when.tm_hour = g_date_time_get_hour(dt);
                e.when.tm_min = g_date_time_get_minute(dt);
                e.when.tm_sec = g_date_time_get_second(dt);
                g_date_time_unref(dt);
            }
            entries.push_back(e);
        }
        g_slist_free(files);
    }
    if (entries.empty()) return false;
    m_Progress.FileCount = static_cast<int>(entries.size());
    m_Progress.Sink = progress;

    Fd install(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (install.get() < 0) return false;
    FolderLock lock(install.get());
    if (!lock.ok()) return false;  // another run installs into this folder

    // 2. Every name before anything is written.
    FolderCache dirs(install.get());
    std::set<std::string> files, parents;
    for (size_t i = 0; i < entries.size(); ++i) {
        Entry& e = entries[i];
        if (!SplitName(e.name, e.components)) return false;
        e.target = Join(e.components, e.components.size());
        if (!files.insert(e.target).second) return false;
        for (size_t n = 1; n < e.components.size(); ++n) parents.insert(Join(e.components, n));
        // The existing part of the path: folders, and a regular file at the end.
        for (size_t c = 0; c < e.components.size(); ++c) {
            int at = dirs.Get(e.components, c);
            if (at < 0) return false;  // checked above to be a folder: only a change meanwhile gets here
            struct stat st;
            if (::fstatat(at, e.components[c].c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
                if (errno != ENOENT) return false;
                break;  // the rest is to be made
            }
            bool last = c + 1 == e.components.size();
            if (last ? !S_ISREG(st.st_mode) : !S_ISDIR(st.st_mode)) return false;
            if (last) {
                e.exists = true;
                e.mode = st.st_mode;
            }
        }
        char staged[32];
        std::snprintf(staged, sizeof staged, "f%06zu", i);
        e.staged = staged;
    }
    for (const std::string& p : parents)
        if (files.count(p)) return false;  // one path as a file and as a folder

    // 3. Extraction into the staging folder; each staged file synced.
    std::string stagingPath = folder + "/" + StagingPrefix + "XXXXXX";
    if (!::mkdtemp(stagingPath.data())) return false;
    std::string stagingName = stagingPath.substr(folder.size() + 1);
    Fd staging(::openat(install.get(), stagingName.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (staging.get() < 0) {
        RemoveStaging(install.get(), stagingName);
        return false;
    }
    ExtractState state;
    state.entries = &entries;
    state.progress = &m_Progress;
    for (size_t i = 0; i < entries.size(); ++i) state.index[entries[i].file] = i;
    GFile* stagingFile = g_file_new_for_path(stagingPath.c_str());
    bool extracted =
        gcab_cabinet_extract(cabinet, stagingFile, &OnFile, nullptr, &state, nullptr, nullptr) != FALSE;
    g_object_unref(stagingFile);
    for (size_t i = 0; extracted && i < entries.size(); ++i) extracted = FinishStagedFile(staging.get(), entries[i]);
    for (size_t i = 0; extracted && i < entries.size(); ++i)
        extracted = SyncStagedFile(staging.get(), entries[i], *m_Ops);
    if (!extracted) {
        RemoveStaging(install.get(), stagingName);
        return false;
    }

    // 4. The plan: folders to create (parents first), backups, the journal.
    std::vector<std::string> newFolders;
    std::set<std::string> planned;
    for (const Entry& e : entries) {
        for (size_t n = 1; n < e.components.size(); ++n) {
            std::string f = Join(e.components, n);
            if (planned.count(f) || dirs.Get(e.components, n) >= 0) continue;
            planned.insert(f);
            newFolders.push_back(f);
        }
    }
    std::set<std::string> cabinetNames = files;
    cabinetNames.insert(parents.begin(), parents.end());
    BackupNames backups(cabinetNames, *m_Ops);
    for (Entry& e : entries) {
        if (!e.exists) continue;
        int parent = dirs.Parent(e.components);
        if (parent < 0 || !backups.Choose(parent, e)) {
            RemoveStaging(install.get(), stagingName);
            return false;
        }
    }
    {
        int fd = ::openat(staging.get(), kJournal, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        bool ok = fd >= 0 && WriteAll(fd, WriteJournal(JournalOf(newFolders, entries))) && m_Ops->Sync(fd, kJournal) == 0;
        if (fd >= 0) ok = ::close(fd) == 0 && ok;
        // The staged files' and the journal's names are on disk before anything moves.
        ok = ok && m_Ops->Sync(staging.get(), "staging") == 0;
        if (!ok) {
            RemoveStaging(install.get(), stagingName);
            return false;
        }
    }

    // 5. The commit.
    std::vector<std::string> created;
    std::set<std::string> changed;  // the folders whose entries change
    bool committed = true;
    for (const std::string& f : newFolders) {
        std::vector<std::string> parts = SplitRelative(f);
        int parent = dirs.Parent(parts);
        if (parent < 0 || ::mkdirat(parent, parts.back().c_str(), 0755) != 0) {
            committed = false;
            break;
        }
        created.push_back(f);
        changed.insert(Join(parts, parts.size() - 1));
        // 0755 whatever the umask, as the files get their modes.
        int made = dirs.Get(parts, parts.size());
        if (made < 0 || ::fchmod(made, 0755) != 0) {
            committed = false;
            break;
        }
    }
    for (size_t i = 0; committed && i < entries.size(); ++i) {
        Entry& e = entries[i];
        int parent = dirs.Parent(e.components);
        const std::string& leaf = e.components.back();
        if (parent < 0) {
            committed = false;
            break;
        }
        changed.insert(Join(e.components, e.components.size() - 1));
        if (e.exists) {
            if (m_Ops->RenameAt(parent, leaf, parent, e.backup) != 0) {
                committed = false;
                break;
            }
            e.backedUp = true;
        }
        if (m_Ops->RenameAt(staging.get(), e.staged, parent, leaf) != 0) {
            committed = false;
            break;
        }
        e.placed = true;
    }
    // Every changed folder is on disk before the backups may go.
    for (auto it = changed.begin(); committed && it != changed.end(); ++it) {
        std::vector<std::string> parts = it->empty() ? std::vector<std::string>() : SplitRelative(*it);
        int fd = dirs.Get(parts, parts.size());
        committed = fd >= 0 && m_Ops->Sync(fd, "folder " + (it->empty() ? std::string(".") : *it)) == 0;
    }

    if (committed) {
        // 6. Success: committed once the marker is on disk, then the backups go.
        if (::renameat(staging.get(), kJournal, staging.get(), kCommitted) == 0)
            m_Ops->Sync(staging.get(), "staging");
        DeleteBackups(dirs, entries, *m_Ops);
        RemoveStaging(install.get(), stagingName);
        return true;
    }
    // Undo in reverse order.
    for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
        Entry& e = *it;
        if (!e.backedUp && !e.placed) continue;
        int parent = dirs.Parent(e.components);
        if (parent < 0) continue;
        const std::string& leaf = e.components.back();
        if (e.backedUp) {
            m_Ops->RenameAt(parent, e.backup, parent, leaf);  // over the new file, when placed
        } else if (e.placed) {
            m_Ops->UnlinkAt(parent, leaf, 0);
        }
    }
    for (auto it = created.rbegin(); it != created.rend(); ++it) {
        std::vector<std::string> parts = SplitRelative(*it);
        int parent = dirs.Parent(parts);
        if (parent >= 0) m_Ops->UnlinkAt(parent, parts.back(), AT_REMOVEDIR);
    }
    RemoveStaging(install.get(), stagingName);
    return false;
}

bool CCabFile::RecoverInterrupted(const std::string& installFolder, IFileOps* ops) {
    IFileOps& use = ops ? *ops : DefaultFileOps();
    Fd install(::open(installFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (install.get() < 0) return errno == ENOENT;
    FolderLock lock(install.get());
    if (!lock.ok()) return false;  // a run is at work there
    std::vector<std::string> stagings;
    {
        int fd = ::fcntl(install.get(), F_DUPFD_CLOEXEC, 0);
        DIR* dir = fd >= 0 ? ::fdopendir(fd) : nullptr;
        if (!dir) {
            if (fd >= 0) ::close(fd);
            return false;
        }
        size_t prefix = std::strlen(StagingPrefix);
        while (dirent* e = ::readdir(dir)) {
            if (std::strncmp(e->d_name, StagingPrefix, prefix) == 0) stagings.push_back(e->d_name);
        }
        ::closedir(dir);
    }
    bool ok = true;
    for (const std::string& name : stagings) {
        Fd staging(::openat(install.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (staging.get() < 0) {
            ok = false;  // not a folder of ours: left alone
            continue;
        }
        CJournal journal;
        std::string committed = ReadSmall(staging.get(), kCommitted);
        if (!committed.empty()) {
            if (ReadJournal(committed, journal)) {
                FolderCache folders(install.get());
                DeleteBackups(folders, EntriesOf(journal), use);
            }
        } else if (ReadJournal(ReadSmall(staging.get(), kJournal), journal)) {
            RollBackFromDisk(install.get(), staging.get(), journal, use);
        }
        // (An incomplete journal: the commit had not begun. One that is not
        // ours is not followed.)
        staging.Reset();
        RemoveStaging(install.get(), name);
    }
    return ok;
}

}  // namespace Updater
