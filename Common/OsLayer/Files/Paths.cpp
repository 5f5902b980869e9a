#include "OsLayer/Files/Paths.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <mutex>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/statfs.h>
#include <sys/utsname.h>
#include <time.h>
#include <unordered_map>

#include "OsLayer/Files/Names.h"
#include "OsLayer/Files/PseudoFileSystems.h"

namespace Os::Fs {

struct stat StatOfStatx(const struct statx& sx) {
    struct stat st {};
    st.st_dev = makedev(sx.stx_dev_major, sx.stx_dev_minor);
    st.st_ino = sx.stx_ino;
    st.st_mode = sx.stx_mode;
    st.st_nlink = sx.stx_nlink;
    st.st_uid = sx.stx_uid;
    st.st_gid = sx.stx_gid;
    st.st_rdev = makedev(sx.stx_rdev_major, sx.stx_rdev_minor);
    st.st_size = static_cast<off_t>(sx.stx_size);
    st.st_blksize = static_cast<blksize_t>(sx.stx_blksize);
    st.st_blocks = static_cast<blkcnt_t>(sx.stx_blocks);
    st.st_atim = {sx.stx_atime.tv_sec, static_cast<long>(sx.stx_atime.tv_nsec)};
    st.st_mtim = {sx.stx_mtime.tv_sec, static_cast<long>(sx.stx_mtime.tv_nsec)};
    st.st_ctim = {sx.stx_ctime.tv_sec, static_cast<long>(sx.stx_ctime.tv_nsec)};
    return st;
}

namespace {

bool IsSep(char16_t c) { return c == u'\\' || c == u'/'; }
bool IsLetter(char16_t c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); }

Win32::DWORD CheckComponent(std::u16string_view name) {
    for (char16_t c : name) {
        if (c == u'*' || c == u'?' || c == u':' || c == u'"' || c == u'<' || c == u'>' || c == u'|' ||
            (c >= 1 && c <= 31) || c == 0)
            return Win32::ERROR_INVALID_NAME;
    }
    return Win32::ERROR_SUCCESS;
}

// The lstat of a path through statx, with its birth time where the file
// system keeps one: 0 or the errno.
int LstatWithBirth(const char* path, struct stat& st, bool& hasBirth, struct statx_timestamp& birth) {
    struct statx sx {};
    if (::statx(AT_FDCWD, path, AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS | STATX_BTIME, &sx) != 0) return errno;
    st = StatOfStatx(sx);
    hasBirth = (sx.stx_mask & STATX_BTIME) != 0;
    birth = sx.stx_btime;
    return 0;
}

std::string JoinNative(const std::string& folder, const std::string& name) {
    if (folder == "/") return "/" + name;
    return folder + "/" + name;
}

}  // namespace

std::u16string WindowsPath::ToString() const {
    std::u16string out;
    out.push_back(drive);
    out += u":\\";
    for (size_t i = 0; i < components.size(); ++i) {
        if (i) out.push_back(u'\\');
        out += components[i];
    }
    return out;
}

Win32::DWORD ParseWindowsPath(const char16_t* path, WindowsPath& out) {
    if (!path) {
        out = WindowsPath{};
        return Win32::ERROR_PATH_NOT_FOUND;
    }
    return ParseWindowsPath(std::u16string_view(path), out);
}

Win32::DWORD ParseWindowsPath(std::u16string_view p, WindowsPath& out) {
    out = WindowsPath{};
    if (p.empty()) return Win32::ERROR_PATH_NOT_FOUND;
    for (char16_t c : p)
        if (c == 0) return Win32::ERROR_INVALID_NAME;
    size_t pos = 0;
    if (p.size() >= 2 && IsSep(p[0]) && IsSep(p[1])) {
        // "\\?\x:\..." is a drive path; "\\.\..." is a device; anything else is UNC.
        if (p.size() >= 4 && p[2] == u'?' && IsSep(p[3])) {
            std::u16string_view rest = p.substr(4);
            if (rest.size() >= 2 && IsLetter(rest[0]) && rest[1] == u':') {
                pos = 4;
            } else if (rest.size() >= 3 && (rest[0] == u'U' || rest[0] == u'u') &&
                       (rest[1] == u'N' || rest[1] == u'n') && (rest[2] == u'C' || rest[2] == u'c') &&
                       (rest.size() == 3 || IsSep(rest[3]))) {
                return Win32::ERROR_PATH_NOT_FOUND;
            } else {
                return Win32::ERROR_INVALID_NAME;
            }
        } else if (p.size() >= 3 && (p[2] == u'.' || p[2] == u'?') && (p.size() == 3 || IsSep(p[3]))) {
            return Win32::ERROR_INVALID_NAME;
        } else {
            return Win32::ERROR_PATH_NOT_FOUND;
        }
    }
    std::u16string_view rest = p.substr(pos);
    if (rest.size() < 2 || !IsLetter(rest[0]) || rest[1] != u':') return Win32::ERROR_PATH_NOT_FOUND;
    char16_t drive = rest[0];
    if (drive >= u'a' && drive <= u'z') drive = static_cast<char16_t>(drive - 32);
    rest = rest.substr(2);
    if (!rest.empty() && !IsSep(rest[0])) {
        // "C:a" is relative to the drive's current folder, "C::" is not a path.
        return CheckComponent(rest) ? Win32::ERROR_INVALID_NAME : Win32::ERROR_PATH_NOT_FOUND;
    }
    std::vector<std::u16string> parts;
    size_t i = 0;
    bool endedWithSep = !rest.empty() && IsSep(rest.back());
    while (i < rest.size()) {
        while (i < rest.size() && IsSep(rest[i])) ++i;
        size_t j = i;
        while (j < rest.size() && !IsSep(rest[j])) ++j;
        std::u16string_view part = rest.substr(i, j - i);
        i = j;
        if (part.empty() || part == u".") continue;
        if (part == u"..") {
            if (!parts.empty()) parts.pop_back();
            continue;
        }
        if (Win32::DWORD e = CheckComponent(part)) return e;
        parts.emplace_back(part);
    }
    out.drive = drive;
    out.components = std::move(parts);
    out.trailingSeparator = endedWithSep && !out.components.empty();
    return Win32::ERROR_SUCCESS;
}

namespace {

// What a folder looked like when it was read: any change of its entries
// changes its change and modification times.
struct FolderStamp {
    dev_t device = 0;
    ino_t inode = 0;
    struct timespec changed {};
    struct timespec modified {};

    bool Read(const std::string& folder) {
        struct stat st {};
        if (::stat(folder.c_str(), &st) != 0) return false;
        return From(st);
    }
    bool From(const struct stat& st) {
        if (!S_ISDIR(st.st_mode)) return false;
        device = st.st_dev;
        inode = st.st_ino;
        changed = st.st_ctim;
        modified = st.st_mtim;
        return true;
    }
    bool operator==(const FolderStamp& o) const {
        return device == o.device && inode == o.inode && changed.tv_sec == o.changed.tv_sec &&
               changed.tv_nsec == o.changed.tv_nsec && modified.tv_sec == o.modified.tv_sec &&
               modified.tv_nsec == o.modified.tv_nsec;
    }
};

// True when the kernel gives a file system fine-grained change times once
// they have been read (Linux 6.13 and later on ext4, XFS, Btrfs and tmpfs):
// then every change after a stamp was read gives another stamp.
bool StampsAreFineGrained(dev_t device, const std::string& folder) {
    static const bool kernel = [] {
        struct utsname u {};
        if (::uname(&u) != 0) return false;
        int major = 0, minor = 0;
        if (std::sscanf(u.release, "%d.%d", &major, &minor) != 2) return false;
        return major > 6 || (major == 6 && minor >= 13);
    }();
    if (!kernel) return false;
    static std::mutex lock;
    static std::unordered_map<dev_t, bool> known;
    std::lock_guard<std::mutex> guard(lock);
    auto it = known.find(device);
    if (it != known.end()) return it->second;
    struct statfs fs {};
    if (::statfs(folder.c_str(), &fs) != 0) return false;
    const auto type = static_cast<unsigned long>(fs.f_type);
    const bool fine = type == EXT4_SUPER_MAGIC || type == XFS_SUPER_MAGIC || type == BTRFS_SUPER_MAGIC ||
                      type == TMPFS_MAGIC;
    known.emplace(device, fine);
    return fine;
}

// True when every later change of the folder is sure to change its stamp:
// with fine-grained stamps always; otherwise when the stamp was read after
// the clock tick of the folder's last change had passed (a change within
// that tick would leave the coarse times as they are).
bool LaterChangesShow(const std::string& folder, const FolderStamp& stamp, const struct timespec& readAt) {
    if (StampsAreFineGrained(stamp.device, folder)) return true;
    return stamp.changed.tv_sec < readAt.tv_sec ||
           (stamp.changed.tv_sec == readAt.tv_sec && stamp.changed.tv_nsec < readAt.tv_nsec);
}

// Names known to have no match without case in a folder as it was at a
// stamp: a new file is looked up (does it exist?) and then created, and the
// second look-up needs no second scan of the folder as long as the folder is
// unchanged.
class NoMatchCache {
public:
    bool Contains(const std::string& folder, const std::u16string& folded, const FolderStamp& now) {
        std::lock_guard<std::mutex> guard(m_Lock);
        for (const Entry& e : m_Entries)
            if (e.stamp == now && e.folded == folded && e.folder == folder) return true;
        return false;
    }
    void Add(const std::string& folder, const std::u16string& folded, const FolderStamp& stamp) {
        std::lock_guard<std::mutex> guard(m_Lock);
        if (m_Entries.size() >= kCapacity) m_Entries.pop_front();
        m_Entries.push_back({folder, folded, stamp});
    }

private:
    static constexpr size_t kCapacity = 64;
    struct Entry {
        std::string folder;
        std::u16string folded;
        FolderStamp stamp;
    };
    std::mutex m_Lock;
    std::deque<Entry> m_Entries;
};

NoMatchCache& NoMatches() {
    static auto* cache = new NoMatchCache();
    return *cache;
}

// The last full listing of a few folders, as folded names, with the stamp
// the folder had when it was read. Trusted while the folder's stamp is that
// one, and while this process's own changes through OwnChangeInFolder are
// under way in it: those changes move the listing along with them, so
// filling a folder reads it once. Kept only where stamps are fine-grained:
// every change of the folder by anyone else gives another stamp.
//
// Own changes of one folder may run at once. They make runs: a run begins
// when the first change begins with no other under way, and ends when the
// last one under way ends. The folder's stamp is read as a run begins: the
// listing follows the run's changes only when it was the folder's listing
// then; the stamp read as the run ends is the listing's next stamp. A change
// by anyone else while a run is under way cannot be told from the run's
// own, as it could not from a scan made just before.
class FolderListings {
public:
    struct Names {
        int count = 0;
        std::string native;  // the native name when count is 1
    };
    using Map = std::unordered_map<std::u16string, Names>;
    using NameList = std::vector<std::pair<std::u16string, std::string>>;

    // 0 no match, 1 one match (nativeName), 2 several; -1 when the folder's
    // listing is kept but not at that stamp, -2 when it is not kept. `ends`
    // gets what Store needs to tell whether own changes ended meanwhile.
    int Find(const std::string& folder, const FolderStamp& now, const std::u16string& folded,
             std::string& nativeName, uint64_t& ends) {
        std::lock_guard<std::mutex> guard(m_Lock);
        Entry* e = Lookup(folder);
        if (!e) {
            ends = 0;
            return -2;
        }
        ends = e->ends;
        if (!(e->stamp == now || (e->changing > 0 && e->following))) return -1;
        auto it = e->names.find(folded);
        if (it == e->names.end() || it->second.count == 0) return 0;
        if (it->second.count > 1) return 2;
        nativeName = it->second.native;
        return 1;
    }
    // A scan's listing, read after `stamp`; `ends` as Find gave it before.
    void Store(const std::string& folder, const FolderStamp& stamp, Map names, uint64_t ends) {
        std::lock_guard<std::mutex> guard(m_Lock);
        if (Entry* e = Lookup(folder)) {
            e->stamp = stamp;
            e->names = std::move(names);
            // Under a run the scan may or may not hold the changes still
            // under way, which add their names once more when they end;
            // what a change that ended during the scan did may be missing.
            e->following = e->changing > 0 && e->ends == ends;
            return;
        }
        if (m_Entries.size() >= kCapacity) {
            // Entries with changes under way stay.
            auto idle = std::find_if(m_Entries.begin(), m_Entries.end(), [](const Entry& x) { return x.changing == 0; });
            if (idle == m_Entries.end()) return;
            m_Entries.erase(idle);
        }
        m_Entries.push_back({folder, stamp, std::move(names)});
    }
    // An own change of the folder begins: false when the folder's listing
    // is not kept.
    // `looked` (when not null) is the folder's stat read just before, by
    // the look-up that led to this change: when it shows the listing's
    // stamp, it stands for reading the stamp again.
    bool Begin(const std::string& folder, const struct stat* looked) {
        std::lock_guard<std::mutex> guard(m_Lock);
        Entry* e = Lookup(folder);
        if (!e) return false;
        if (e->changing++ == 0) {
            // No own change under way: the folder is as the listing has it
            // when its stamp is the listing's.
            FolderStamp seen;
            if (looked && seen.From(*looked) && seen == e->stamp) {
                e->following = true;
            } else {
                FolderStamp now;
                e->following = now.Read(folder) && now == e->stamp;
            }
        }
        return true;
    }
    // The change begun has ended, adding and removing these names.
    void End(const std::string& folder, const NameList& added, const NameList& removed) {
        std::lock_guard<std::mutex> guard(m_Lock);
        Entry* e = Lookup(folder);
        if (!e) return;  // not kept (Begin said so)
        ++e->ends;
        if (e->following) Apply(*e, added, removed);
        if (--e->changing > 0) return;
        // The run is over: its listing holds from the stamp the folder has now.
        FolderStamp now;
        if (e->following && now.Read(folder)) e->stamp = now;
        else Forget(*e);
        e->following = false;
    }

    static constexpr size_t kMostNames = 65536;  // names of one kept listing at most

private:
    static constexpr size_t kCapacity = 8;
    struct Entry {
        std::string folder;
        FolderStamp stamp;
        Map names;
        int changing = 0;        // own changes under way
        bool following = false;  // the names follow the run under way
        uint64_t ends = 0;       // own changes ended so far
    };
    Entry* Lookup(const std::string& folder) {
        for (Entry& e : m_Entries)
            if (e.folder == folder) return &e;
        return nullptr;
    }
    static void Apply(Entry& e, const NameList& added, const NameList& removed) {
        for (const auto& [folded, native] : removed) {
            auto it = e.names.find(folded);
            if (it == e.names.end()) continue;
            // With several names under one fold the one left is not known.
            if (it->second.count != 1 || it->second.native != native) {
                e.following = false;
                return;
            }
            e.names.erase(it);
        }
        if (e.names.size() + added.size() > kMostNames) {
            e.following = false;
            return;
        }
        for (const auto& [folded, native] : added) {
            Names& n = e.names[folded];
            // A listing read while the name was being added may hold it already.
            if (n.count == 1 && n.native == native) continue;
            if (n.count == 0) n.native = native;
            ++n.count;
        }
    }
    // Makes the entry never match (its stamp no folder has).
    static void Forget(Entry& e) { e.stamp = FolderStamp{}; }
    std::mutex m_Lock;
    std::deque<Entry> m_Entries;
};

FolderListings& Listings() {
    static auto* listings = new FolderListings();
    return *listings;
}

// A name of printable ASCII without the characters the name mapping
// replaces has itself as its Windows form and the ASCII capitals as its
// folded form, so it is compared in place: 1 equal to `folded`, 0 not equal;
// -1 for any other name (compared through the mapping).
int PlainAsciiEqualsFolded(std::string_view name, const std::u16string& folded) {
    for (char ch : name) {
        const auto b = static_cast<unsigned char>(ch);
        if (b < 0x20 || b > 0x7E || b == '\\' || b == ':' || b == '*' || b == '?' || b == '"' || b == '<' ||
            b == '>' || b == '|')
            return -1;
    }
    if (name.size() != folded.size()) return 0;
    for (size_t i = 0; i < name.size(); ++i) {
        auto b = static_cast<unsigned char>(name[i]);
        if (b >= 'a' && b <= 'z') b = static_cast<unsigned char>(b - 32);
        if (static_cast<char16_t>(b) != folded[i]) return 0;
    }
    return 1;
}

}  // namespace

namespace {

// FindNameNoCase with the folder's stat (symlinks followed) at hand when
// `folderStat` is not null.
bool FindNameNoCaseIn(const std::string& nativeFolder, std::u16string_view name, std::string& nativeName,
                      const struct stat* folderStat) {
    std::u16string want = FoldForCompare(name);
    // The stamp is read before the scan (here, or by the caller's stat), so
    // the scan saw the folder as it was then or later; a change after
    // `readAt`, which precedes the scan too, gives another stamp.
    struct timespec readAt {};
    ::clock_gettime(CLOCK_REALTIME_COARSE, &readAt);
    FolderStamp stamp;
    const bool stamped = folderStat ? stamp.From(*folderStat) : stamp.Read(nativeFolder);
    // Where stamps are fine-grained the folder's last listing answers while
    // the folder is as it was then (or changed only by our own creations).
    const bool listable = stamped && StampsAreFineGrained(stamp.device, nativeFolder);
    uint64_t ends = 0;
    if (listable) {
        std::string known;
        int answer = Listings().Find(nativeFolder, stamp, want, known, ends);
        // The stamp may have been read while own changes were under way that
        // have ended since: the listing holds if the folder is as they left it.
        FolderStamp again;
        if (answer == -1 && again.Read(nativeFolder) && !(again == stamp)) {
            answer = Listings().Find(nativeFolder, again, want, known, ends);
            if (answer < 0) stamp = again;
        }
        if (answer == 0 || answer == 2) return false;
        struct stat st {};
        if (answer == 1 && ::lstat(JoinNative(nativeFolder, known).c_str(), &st) == 0) {
            nativeName = std::move(known);
            return true;
        }
    }
    if (stamped && NoMatches().Contains(nativeFolder, want, stamp)) return false;
    DIR* dir = ::opendir(nativeFolder.c_str());
    if (!dir) return false;
    int matches = 0;
    std::string found;
    bool listed = false;  // the whole folder was read
    FolderListings::Map names;
    bool keep = listable;  // the listing is kept for the next look-ups
    for (;;) {
        errno = 0;
        struct dirent* e = ::readdir(dir);
        if (!e) {
            listed = errno == 0;
            break;
        }
        std::string_view n(e->d_name);
        if (n == "." || n == "..") continue;
        if (keep) {
            // Every name under its folded form (a fold that changes the
            // length matches no name).
            std::u16string folded;
            if (PlainAsciiEqualsFolded(n, want) >= 0) {
                folded.resize(n.size());
                for (size_t i = 0; i < n.size(); ++i) {
                    auto b = static_cast<unsigned char>(n[i]);
                    if (b >= 'a' && b <= 'z') b = static_cast<unsigned char>(b - 32);
                    folded[i] = static_cast<char16_t>(b);
                }
            } else {
                const std::u16string w = NativeNameToWindows(n);
                folded = FoldForCompare(w);
                if (folded.size() != w.size()) continue;
            }
            if (folded == want && ++matches == 1) found = std::string(n);
            FolderListings::Names& entry = names[folded];
            if (entry.count++ == 0) entry.native = std::string(n);
            if (names.size() > FolderListings::kMostNames) {
                keep = false;
                names.clear();
                if (matches > 1) break;
            }
            continue;
        }
        const int plain = PlainAsciiEqualsFolded(n, want);
        if (plain == 0) continue;
        if (plain < 0) {
            std::u16string w = NativeNameToWindows(n);
            if (w.size() != want.size() || FoldForCompare(w) != want) continue;
        }
        {
            if (++matches > 1) break;
            found = std::string(n);
        }
    }
    ::closedir(dir);
    if (keep && listed) Listings().Store(nativeFolder, stamp, std::move(names), ends);
    if (matches == 0 && listed && stamped && LaterChangesShow(nativeFolder, stamp, readAt))
        NoMatches().Add(nativeFolder, want, stamp);
    if (matches != 1) return false;
    nativeName = std::move(found);
    return true;
}

}  // namespace

bool FindNameNoCase(const std::string& nativeFolder, std::u16string_view name, std::string& nativeName) {
    return FindNameNoCaseIn(nativeFolder, name, nativeName, nullptr);
}

namespace {

// The folded form under which a listing holds a native name (empty when
// the fold changes its length: such a name matches nothing).
std::u16string FoldedName(std::string_view native) {
    const std::u16string w = NativeNameToWindows(native);
    std::u16string folded = FoldForCompare(w);
    if (folded.size() != w.size()) folded.clear();
    return folded;
}

}  // namespace

OwnChangeInFolder::OwnChangeInFolder(const std::string& nativeFolder, const struct stat* folderStat)
    : m_Folder(nativeFolder) {
    m_Kept = Listings().Begin(m_Folder, folderStat);
}

OwnChangeInFolder::~OwnChangeInFolder() {
    if (!m_Kept) return;
    FolderListings::NameList added, removed;
    for (const std::string& n : m_Added)
        if (std::u16string f = FoldedName(n); !f.empty()) added.emplace_back(std::move(f), n);
    for (const std::string& n : m_Removed)
        if (std::u16string f = FoldedName(n); !f.empty()) removed.emplace_back(std::move(f), n);
    Listings().End(m_Folder, added, removed);
}

void OwnChangeInFolder::Added(const std::string& nativeName) {
    if (m_Kept) m_Added.push_back(nativeName);
}

void OwnChangeInFolder::Removed(const std::string& nativeName) {
    if (m_Kept) m_Removed.push_back(nativeName);
}

Win32::DWORD ResolveWindowsPath(const DriveMap& drives, const char16_t* path, ResolvedPath& out) {
    if (!path) {
        out = ResolvedPath{};
        return Win32::ERROR_PATH_NOT_FOUND;
    }
    return ResolveWindowsPath(drives, std::u16string_view(path), out);
}

Win32::DWORD ResolveWindowsPath(const DriveMap& drives, std::u16string_view path, ResolvedPath& out) {
    out = ResolvedPath{};
    if (Win32::DWORD e = ParseWindowsPath(path, out.windows)) return e;
    const Drive* drive = drives.Find(out.windows.drive);
    if (!drive) return Win32::ERROR_PATH_NOT_FOUND;
    out.drive = *drive;
    const size_t count = out.windows.components.size();
    // The native path of all components under their exact names, and where
    // the path of the first i + 1 of them ends in it (one string: a deep
    // path would otherwise be copied once per component).
    std::vector<std::string> exact(count);
    std::vector<size_t> ends(count);
    std::string exactPath = drive->root == "/" ? std::string() : drive->root;
    for (size_t i = 0; i < count; ++i) {
        if (Win32::DWORD e = WindowsNameToNative(out.windows.components[i], exact[i])) return e;
        exactPath.push_back('/');
        exactPath += exact[i];
        ends[i] = exactPath.size();
    }
    auto prefix = [&](size_t i) { return exactPath.substr(0, ends[i]); };

    // Each component is looked up in turn. Mostly every folder on the way
    // exists under its exact name, and one lstat of the whole path, or of
    // its folder, stands for the lstat of every component before it.
    struct LookUp {
        int error = -1;  // of the lstat of the path so far: 0, an errno, -1 not made
        struct stat st {};
        bool hasBirth = false;  // made through statx, with the birth time
        struct statx_timestamp birth {};
    };
    LookUp whole, folder;
    size_t start = 0;  // components before this one exist under their exact names
    if (count > 0) {
        // The whole path's look also answers for its identity (birth time).
        whole.error = LstatWithBirth(exactPath.c_str(), whole.st, whole.hasBirth, whole.birth);
        if (whole.error == 0) {
            start = count;
        } else if (count == 1) {
            start = 0;
        } else {
            folder.error = ::lstat(prefix(count - 2).c_str(), &folder.st) == 0 ? 0 : errno;
            if (folder.error == 0) start = count - 1;
        }
    }
    std::string current = start ? prefix(start - 1) : drive->root;
    std::string parent = start >= 2 ? prefix(start - 2) : drive->root;
    std::string lastName = start ? exact[start - 1] : std::string();
    LookUp atCurrent = start == count ? whole : start + 1 == count && start > 0 ? folder : LookUp{};
    LookUp atParent;
    bool exactSoFar = true;  // every component so far under its exact name
    bool lookUp = true;      // false once a component does not exist
    for (size_t i = start; i < count; ++i) {
        std::string chosen = exact[i];
        LookUp here;
        if (lookUp) {
            if (i + 1 == count && exactSoFar)
                here = whole;  // made above
            else if (i + 1 == count)
                here.error = LstatWithBirth(JoinNative(current, exact[i]).c_str(), here.st, here.hasBirth, here.birth);
            else
                here.error = ::lstat(JoinNative(current, exact[i]).c_str(), &here.st) == 0 ? 0 : errno;
            if (here.error != 0) {
                std::string other;
                const struct stat* folderStat =
                    atCurrent.error == 0 && !S_ISLNK(atCurrent.st.st_mode) ? &atCurrent.st : nullptr;
                if (here.error == ENOENT && FindNameNoCaseIn(current, out.windows.components[i], other, folderStat)) {
                    chosen = other;
                    exactSoFar = false;
                    here = LookUp{};  // not looked at under the name found
                } else {
                    lookUp = false;
                }
            }
        } else {
            here = LookUp{};
        }
        parent = current;
        atParent = atCurrent;
        current = JoinNative(current, chosen);
        lastName = chosen;
        atCurrent = here;
    }
    out.native = current;
    out.nativeParent = parent;
    out.nativeName = lastName;
    if (out.windows.trailingSeparator) out.native.push_back('/');
    // Pseudo file systems are never entered. A symlink as the last component
    // lives where its folder is (the link itself may be listed and removed);
    // what opens through it checks the descriptor it gets.
    if (out.IsRoot()) {
        if (IsPathOnPseudoFileSystem(current)) {
            out = ResolvedPath{};
            return Win32::ERROR_ACCESS_DENIED;
        }
        return Win32::ERROR_SUCCESS;
    }
    if (atCurrent.error < 0)
        atCurrent.error = LstatWithBirth(current.c_str(), atCurrent.st, atCurrent.hasBirth, atCurrent.birth);
    const bool lastIsLink = atCurrent.error == 0 && S_ISLNK(atCurrent.st.st_mode);
    bool pseudo;
    if (atCurrent.error == 0 && !lastIsLink) {
        pseudo = IsPathOnPseudoFileSystem(current, atCurrent.st);
    } else if ((lastIsLink || atCurrent.error == ENOENT || atCurrent.error == ENOTDIR) && atParent.error == 0 &&
               !S_ISLNK(atParent.st.st_mode)) {
        // What is not there (or a link) is judged by its folder.
        pseudo = IsPathOnPseudoFileSystem(parent, atParent.st);
    } else {
        pseudo = IsPathOnPseudoFileSystem(lastIsLink ? parent : current);
    }
    if (pseudo) {
        out = ResolvedPath{};
        return Win32::ERROR_ACCESS_DENIED;
    }
    out.nativeStatError = atCurrent.error;
    out.nativeStat = atCurrent.st;
    if (atParent.error == 0 && S_ISDIR(atParent.st.st_mode)) {
        out.nativeParentStatError = 0;
        out.nativeParentStat = atParent.st;
    }
    if (atCurrent.error == 0 && atCurrent.hasBirth) {
        out.nativeHasBirth = true;
        out.nativeBirthSeconds = atCurrent.birth.tv_sec;
        out.nativeBirthNanoseconds = atCurrent.birth.tv_nsec;
    }
    return Win32::ERROR_SUCCESS;
}

Win32::DWORD NativeToWindowsPath(const DriveMap& drives, std::string_view native, std::u16string& out) {
    out.clear();
    if (native.empty() || native[0] != '/') return Win32::ERROR_PATH_NOT_FOUND;
    // Lexical normalisation first.
    std::vector<std::string_view> parts;
    size_t i = 0;
    while (i < native.size()) {
        while (i < native.size() && native[i] == '/') ++i;
        size_t j = i;
        while (j < native.size() && native[j] != '/') ++j;
        std::string_view part = native.substr(i, j - i);
        i = j;
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            if (!parts.empty()) parts.pop_back();
            continue;
        }
        parts.push_back(part);
    }
    std::string norm;
    for (auto p : parts) {
        norm.push_back('/');
        norm.append(p);
    }
    if (norm.empty()) norm.push_back('/');
    const Drive* drive = drives.DriveOfNativePath(norm);
    if (!drive) return Win32::ERROR_PATH_NOT_FOUND;
    std::string_view rest = std::string_view(norm).substr(drive->root == "/" ? 0 : drive->root.size());
    out.push_back(drive->letter);
    out += u":\\";
    bool first = true;
    size_t k = 0;
    while (k < rest.size()) {
        while (k < rest.size() && rest[k] == '/') ++k;
        size_t j = k;
        while (j < rest.size() && rest[j] != '/') ++j;
        if (j > k) {
            if (!first) out.push_back(u'\\');
            out += NativeNameToWindows(rest.substr(k, j - k));
            first = false;
        }
        k = j;
    }
    return Win32::ERROR_SUCCESS;
}

}  // namespace Os::Fs
