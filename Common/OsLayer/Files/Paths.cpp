#include "OsLayer/Files/Paths.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <dirent.h>
#include <linux/magic.h>
#include <mutex>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/utsname.h>
#include <time.h>
#include <unordered_map>

#include "OsLayer/Files/Names.h"
#include "OsLayer/Files/PseudoFileSystems.h"

namespace Os::Fs {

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
    if (stamped && NoMatches().Contains(nativeFolder, want, stamp)) return false;
    DIR* dir = ::opendir(nativeFolder.c_str());
    if (!dir) return false;
    int matches = 0;
    std::string found;
    bool listed = false;  // the whole folder was read
    for (;;) {
        errno = 0;
        struct dirent* e = ::readdir(dir);
        if (!e) {
            listed = errno == 0;
            break;
        }
        std::string_view n(e->d_name);
        if (n == "." || n == "..") continue;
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
    // prefixes[i]: the native path of the first i + 1 components under
    // their exact names.
    std::vector<std::string> exact(count), prefixes(count);
    for (size_t i = 0; i < count; ++i) {
        if (Win32::DWORD e = WindowsNameToNative(out.windows.components[i], exact[i])) return e;
        prefixes[i] = JoinNative(i ? prefixes[i - 1] : drive->root, exact[i]);
    }

    // Each component is looked up in turn. Mostly every folder on the way
    // exists under its exact name, and one lstat of the whole path, or of
    // its folder, stands for the lstat of every component before it.
    struct LookUp {
        int error = -1;  // of the lstat of the path so far: 0, an errno, -1 not made
        struct stat st {};
    };
    LookUp whole, folder;
    size_t start = 0;  // components before this one exist under their exact names
    if (count > 0) {
        whole.error = ::lstat(prefixes[count - 1].c_str(), &whole.st) == 0 ? 0 : errno;
        if (whole.error == 0) {
            start = count;
        } else if (count == 1) {
            start = 0;
        } else {
            folder.error = ::lstat(prefixes[count - 2].c_str(), &folder.st) == 0 ? 0 : errno;
            if (folder.error == 0) start = count - 1;
        }
    }
    std::string current = start ? prefixes[start - 1] : drive->root;
    std::string parent = start >= 2 ? prefixes[start - 2] : drive->root;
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
    if (atCurrent.error < 0) atCurrent.error = ::lstat(current.c_str(), &atCurrent.st) == 0 ? 0 : errno;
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
