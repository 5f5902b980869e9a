#include "Updater/CabFile.h"

#include <dirent.h>
#include <fcntl.h>
#include <libgcab.h>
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

// ---- Helpers ---------------------------------------------------------------------------------

class Fd {
public:
    explicit Fd(int fd = -1) : m_Fd(fd) {}
    ~Fd() { Reset(); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    Fd(Fd&& o) noexcept : m_Fd(o.m_Fd) { o.m_Fd = -1; }
    Fd& operator=(Fd&& o) noexcept {
        if (this != &o) {
            Reset();
            m_Fd = o.m_Fd;
            o.m_Fd = -1;
        }
        return *this;
    }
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

// The folders below the install folder, each opened once (without following
// a symlink) and kept open for the rest of the installation.
class FolderCache {
public:
    explicit FolderCache(int root) : m_Root(root) {}
    ~FolderCache() {
        for (auto& f : m_Fds) ::close(f.second);
    }
    FolderCache(const FolderCache&) = delete;
    FolderCache& operator=(const FolderCache&) = delete;
    // The folder components[0..count); -1 (errno set) when it cannot be opened
    // now. The descriptor stays the cache's.
    int Get(const std::vector<std::string>& components, size_t count) {
        if (count == 0) return m_Root;
        std::string key = Join(components, count);
        auto it = m_Fds.find(key);
        if (it != m_Fds.end()) return it->second;
        int parent = Get(components, count - 1);
        if (parent < 0) return -1;
        int fd = ::openat(parent, components[count - 1].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd >= 0) m_Fds.emplace(key, fd);
        return fd;
    }
    // The folder that holds the last component.
    int Parent(const std::vector<std::string>& components) { return Get(components, components.size() - 1); }

private:
    int m_Root;
    std::map<std::string, int> m_Fds;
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

// The journal: folders to create and each entry's target, staged name and backup.
std::string MakeJournal(const std::vector<std::string>& folders, const std::vector<Entry>& entries) {
    std::string text = std::string(kJournalHeader) + "\n";
    for (const std::string& f : folders) text += "folder\t" + f + "\n";
    for (const Entry& e : entries) text += "file\t" + e.target + "\t" + e.staged + "\t" + e.backup + "\n";
    return text + kJournalEnd + "\n";
}

struct JournalPlan {
    bool complete = false;
    std::vector<std::string> folders;
    std::vector<Entry> entries;
};

JournalPlan ReadJournal(const std::string& text) {
    JournalPlan plan;
    std::istringstream lines(text);
    std::string line;
    if (!std::getline(lines, line) || line != kJournalHeader) return plan;
    while (std::getline(lines, line)) {
        if (line == kJournalEnd) {
            plan.complete = true;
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
        if (fields.size() == 2 && fields[0] == "folder") {
            plan.folders.push_back(fields[1]);
        } else if (fields.size() == 4 && fields[0] == "file") {
            Entry e;
            e.target = fields[1];
            e.components = SplitRelative(e.target);
            e.staged = fields[2];
            e.backup = fields[3];
            plan.entries.push_back(e);
        } else {
            return JournalPlan();  // not ours
        }
    }
    return plan;
}

// Undoes an uncommitted plan as the file system shows it (after a run died).
void RollBackFromDisk(int installFd, int stagingFd, const JournalPlan& plan, IFileOps& ops) {
    FolderCache folders(installFd);
    for (auto it = plan.entries.rbegin(); it != plan.entries.rend(); ++it) {
        const Entry& e = *it;
        if (e.components.empty()) continue;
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
    for (auto it = plan.folders.rbegin(); it != plan.folders.rend(); ++it) {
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
// mode 0700, and holds regular files only).
bool FinishStagedFile(int stagingFd, const Entry& e) {
    struct timespec times[2];
    bool timeValid = false;
    TimesOf(e, times, timeValid);
    if (e.exists) {
        // A replaced file keeps its mode.
        mode_t mode = e.mode & 07777;
        if (e.attributes & 0x01) mode &= ~static_cast<mode_t>(0222);  // read-only
        if (::fchmodat(stagingFd, e.staged.c_str(), mode, 0) != 0) return false;
        if (timeValid) ::utimensat(stagingFd, e.staged.c_str(), times, AT_SYMLINK_NOFOLLOW);  // failure ignored
        return true;
    }
    int fd = ::openat(stagingFd, e.staged.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return false;
    }
    // A new file: a program by its first bytes, else a plain file.
    char head[4] = {};
    ssize_t n = ::pread(fd, head, sizeof head, 0);
    bool program = (n >= 4 && std::memcmp(head, "\x7f" "ELF", 4) == 0) || (n >= 2 && head[0] == '#' && head[1] == '!');
    mode_t mode = program ? 0755 : 0644;
    if (e.attributes & 0x01) mode &= ~static_cast<mode_t>(0222);  // read-only
    bool ok = ::fchmod(fd, mode) == 0;
    if (timeValid) ::futimens(fd, times);  // a failed time update is ignored
    ::close(fd);
    return ok;
}

}  // namespace

// ---- CCabFile -------------------------------------------------------------------------------

CCabFile::CCabFile(const char16_t* path) : m_Valid(false), m_Ops(&DefaultFileOps()) {
    if (path && *path) {
        m_Path = Platform::CUtil::ToNativePath(path);
        m_Valid = !m_Path.empty();
    }
}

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

    // 1. The cabinet.
    GFile* cabFile = g_file_new_for_path(m_Path.c_str());
    GFileInputStream* input = g_file_read(cabFile, nullptr, nullptr);
    g_object_unref(cabFile);
    if (!input) return false;
    GCabCabinet* cabinet = gcab_cabinet_new();
    bool loaded = gcab_cabinet_load(cabinet, G_INPUT_STREAM(input), nullptr, nullptr) != FALSE;
    struct Release {
        GCabCabinet* cabinet;
        GFileInputStream* input;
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

    // 3. Extraction into the staging folder.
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
    for (Entry& e : entries) {
        if (!e.exists) continue;
        const std::string& leaf = e.components.back();
        e.backup = leaf + ".old";
        int parent = dirs.Parent(e.components);
        if (parent < 0) {
            RemoveStaging(install.get(), stagingName);
            return false;
        }
        struct stat st;
        if (::fstatat(parent, e.backup.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;  // the usual case
        if (!S_ISDIR(st.st_mode) && m_Ops->UnlinkAt(parent, e.backup, 0) != 0) {
            // A stale backup that cannot be deleted is moved aside.
            for (int n = 0; n <= 99; ++n) {
                if (m_Ops->RenameAt(parent, e.backup, parent, e.backup + std::to_string(n)) == 0) break;
            }
        }
        // A backup name still taken would be mistaken for this run's backup.
        if (Exists(parent, e.backup)) {
            RemoveStaging(install.get(), stagingName);
            return false;
        }
    }
    {
        int fd = ::openat(staging.get(), kJournal, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        bool ok = fd >= 0 && WriteAll(fd, MakeJournal(newFolders, entries)) && ::fsync(fd) == 0;
        if (fd >= 0) ok = ::close(fd) == 0 && ok;
        if (!ok) {
            RemoveStaging(install.get(), stagingName);
            return false;
        }
    }

    // 5. The commit.
    std::vector<std::string> created;
    bool committed = true;
    for (const std::string& f : newFolders) {
        std::vector<std::string> parts = SplitRelative(f);
        int parent = dirs.Parent(parts);
        if (parent < 0 || ::mkdirat(parent, parts.back().c_str(), 0755) != 0) {
            committed = false;
            break;
        }
        created.push_back(f);
    }
    for (size_t i = 0; committed && i < entries.size(); ++i) {
        Entry& e = entries[i];
        int parent = dirs.Parent(e.components);
        const std::string& leaf = e.components.back();
        if (parent < 0) {
            committed = false;
            break;
        }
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

    if (committed) {
        // 6. Success.
        ::renameat(staging.get(), kJournal, staging.get(), kCommitted);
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
        std::string committed = ReadSmall(staging.get(), kCommitted);
        if (!committed.empty()) {
            JournalPlan plan = ReadJournal(committed);
            FolderCache folders(install.get());
            DeleteBackups(folders, plan.entries, use);
        } else {
            JournalPlan plan = ReadJournal(ReadSmall(staging.get(), kJournal));
            // An incomplete journal: the commit had not begun.
            if (plan.complete) RollBackFromDisk(install.get(), staging.get(), plan, use);
        }
        staging.Reset();
        RemoveStaging(install.get(), name);
    }
    return ok;
}

}  // namespace Updater
