/*
 * Moves a file, folder or symlink into a Trash folder by a single rename, after writing a small
 * info file that records where it came from and when. The Windows-form entry point resolves its
 * path and passes the native one on. The native one picks a Trash on the same device as the item's
 * parent folder, makes its subfolders, claims a free name through the info file and then renames.
 * Failures come back as false with the last error set.
 */
#include "OsLayer/Files/Trash.h"

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "OsLayer/Files/Paths.h"
#include "OsLayer/LastError.h"

namespace Os::Fs {

namespace {

std::string Parent(const std::string& p) {
    auto slash = p.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return p.substr(0, slash);
}

// The root is a special case so that "/" and "a" give "/a", not "//a".
std::string Join(const std::string& a, const std::string& b) { return a == "/" ? "/" + b : a + "/" + b; }

// The folder may not exist yet, so the device is taken from the closest ancestor that does, which
// is where new folders would be made.
bool NearestExistingDev(std::string path, dev_t& dev) {
    for (;;) {
        struct stat st {};
        if (::stat(path.c_str(), &st) == 0) {
            dev = st.st_dev;
            return true;
        }
        if (path == "/" || path.empty() || path == ".") return false;
        path = Parent(path);
    }
}

// Creates the folder and its parents (mode 0700 for the ones made here).
bool MakeFolders(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
    if (path == "/" || path.empty()) return false;
    if (!MakeFolders(Parent(path))) return false;
    // EEXIST counts as success because another process may have made the folder since the first
    // stat. The second stat then makes sure it is a folder.
    if (::mkdir(path.c_str(), 0700) == 0 || errno == EEXIST) return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    return false;
}

// A Trash folder of our own: an existing folder (not a symlink) owned by us,
// or a new one with mode 0700.
bool OwnTrashFolder(const std::string& path) {
    // Only the last folder of the path is made here, so its parent must already exist.
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return false;
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid();
}

std::string UrlEscape(std::string_view s) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    // The bytes must be unsigned: as a negative char, 0xC3 would index outside the hex digits. A
    // space becomes "%20" and a line break "%0A", so a name cannot start a new line in the info
    // file.
    for (unsigned char c : s) {
        bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                     c == '_' || c == '.' || c == '~' || c == '/';
        if (plain) {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 15]);
        }
    }
    return out;
}

std::string Candidate(const std::string& name, int n) {
    if (n == 1) return name;
    auto dot = name.find_last_of('.');
    // The number goes before the last extension: "a.tar.gz" with 2 gives "a.tar.2.gz". A leading
    // dot starts no extension, so ".profile" gives ".profile.2".
    if (dot == std::string::npos || dot == 0) return name + "." + std::to_string(n);
    return name.substr(0, dot) + "." + std::to_string(n) + name.substr(dot);
}

bool WriteAll(int fd, const std::string& text) {
    size_t off = 0;
    while (off < text.size()) {
        // A write may take only part of the text, so the loop goes on from the offset reached.
        ssize_t n = ::write(fd, text.data() + off, text.size() - off);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        off += static_cast<size_t>(n);
    }
    return true;
}

bool Refuse(Win32::DWORD code) {
    Os::SetLastError(code);
    return false;
}

}  // namespace

std::string HomeTrashFolder() {
    const char* xdg = std::getenv("XDG_DATA_HOME");
    // A relative value is ignored and HOME is tried, then the password entry. The result is empty
    // when none of them gives a folder.
    if (xdg && xdg[0] == '/') return Join(xdg, "Trash");
    std::string home;
    if (const char* h = std::getenv("HOME"); h && h[0] == '/') {
        home = h;
    } else if (struct passwd* pw = ::getpwuid(::geteuid()); pw && pw->pw_dir) {
        home = pw->pw_dir;
    }
    if (home.empty()) return {};
    return Join(home, ".local/share/Trash");
}

bool MoveNativeToTrash(const std::string& nativePath, TrashResult* result) {
    // Trailing slashes must go first: lstat on "link/" would follow the link instead of looking at
    // the link itself.
    std::string path = nativePath;
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    if (path.empty() || path[0] != '/') return Refuse(Win32::ERROR_PATH_NOT_FOUND);
    if (path == "/") return Refuse(Win32::ERROR_ACCESS_DENIED);
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
        Os::SetLastErrorFromErrnoAtPath(errno, path.c_str());
        return false;
    }
    const std::string name = path.substr(path.find_last_of('/') + 1);
    // Only the parent is resolved, since resolving the whole path would replace a symlink by its
    // target. The buffer comes from malloc and is freed below.
    char* realParentC = ::realpath(Parent(path).c_str(), nullptr);
    if (!realParentC) {
        Os::SetLastErrorFromErrno(errno);
        return false;
    }
    const std::string realParent = realParentC;
    std::free(realParentC);
    struct stat parentSt {};
    if (::stat(realParent.c_str(), &parentSt) != 0) {
        Os::SetLastErrorFromErrno(errno);
        return false;
    }
    // The parent's device counts, not the item's own, because a rename works on the folder entry.
    const dev_t dev = parentSt.st_dev;

    std::string trash;
    std::string infoPath;  // the Path= value before escaping
    const std::string home = HomeTrashFolder();
    dev_t homeDev = 0;
    if (!home.empty() && NearestExistingDev(home, homeDev) && homeDev == dev) {
        trash = home;
        if (!MakeFolders(trash)) return Refuse(Win32::ERROR_ACCESS_DENIED);
        infoPath = Join(realParent, name);
    } else {
        // The top folder of the volume: go up while the device stays the same.
        std::string topdir = realParent;
        // With a volume mounted at /mnt/usb, "/mnt/usb/a/b" climbs to "/mnt/usb" and stops, as
        // /mnt is on another device.
        while (topdir != "/") {
            std::string up = Parent(topdir);
            struct stat upSt {};
            if (::stat(up.c_str(), &upSt) != 0 || upSt.st_dev != dev) break;
            topdir = up;
        }
        const std::string uid = std::to_string(::geteuid());
        std::string admin = Join(topdir, ".Trash");
        struct stat adminSt {};
        if (::lstat(admin.c_str(), &adminSt) == 0 && S_ISDIR(adminSt.st_mode) && (adminSt.st_mode & S_ISVTX) &&
            OwnTrashFolder(Join(admin, uid))) {
            trash = Join(admin, uid);
        } else if (OwnTrashFolder(Join(topdir, ".Trash-" + uid))) {
            trash = Join(topdir, ".Trash-" + uid);
        } else {
            return Refuse(Win32::ERROR_ACCESS_DENIED);
        }
        std::string full = Join(realParent, name);
        // Under "/mnt/usb", "/mnt/usb/a/b" is recorded as "a/b". The root already ends in its
        // slash, so only one character is cut there.
        infoPath = topdir == "/" ? full.substr(1) : full.substr(topdir.size() + 1);
    }
    const std::string filesDir = Join(trash, "files");
    const std::string infoDir = Join(trash, "info");
    if (!OwnTrashFolder(filesDir) || !OwnTrashFolder(infoDir)) return Refuse(Win32::ERROR_ACCESS_DENIED);
    struct stat filesSt {};
    // An existing files folder can itself be on another device, where the rename would fail. This
    // is found before an info file is written.
    if (::stat(filesDir.c_str(), &filesSt) != 0 || filesSt.st_dev != dev) return Refuse(Win32::ERROR_NOT_SAME_DEVICE);
    // Do not put the Trash into itself.
    if (Join(realParent, name) == trash || Join(realParent, name).rfind(trash + "/", 0) == 0)
        return Refuse(Win32::ERROR_ACCESS_DENIED);

    char date[32] = {};
    time_t now = ::time(nullptr);
    struct tm tmNow {};
    ::localtime_r(&now, &tmNow);
    ::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", &tmNow);
    const std::string info = "[Trash Info]\nPath=" + UrlEscape(infoPath) + "\nDeletionDate=" + date + "\n";

    for (int n = 1; n <= 10000; ++n) {
        const std::string candidate = Candidate(name, n);
        const std::string infoFile = Join(infoDir, candidate + ".trashinfo");
        // O_EXCL makes creating the info file the claim on the name: of two processes trying the
        // same one, only one succeeds and the other moves on to the next number.
        int fd = ::open(infoFile.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            Os::SetLastErrorFromErrno(errno);
            return false;
        }
        const std::string target = Join(filesDir, candidate);
        struct stat existing {};
        // An entry can be left in files/ with no info file. The rename could silently replace it,
        // so the claim is dropped and the next name tried.
        if (::lstat(target.c_str(), &existing) == 0) {
            ::close(fd);
            ::unlink(infoFile.c_str());
            continue;
        }
        bool written = WriteAll(fd, info);
        int closeRc = ::close(fd);
        if (!written || closeRc != 0) {
            int err = errno;
            ::unlink(infoFile.c_str());
            Os::SetLastErrorFromErrno(err ? err : EIO);
            return false;
        }
        if (::rename(path.c_str(), target.c_str()) != 0) {
            // errno is saved before unlink can change it. Removing the info file leaves no record
            // of an item that was not moved.
            int err = errno;
            ::unlink(infoFile.c_str());
            Os::SetLastErrorFromErrno(err);
            return false;
        }
        if (result) {
            result->trashFolder = trash;
            result->trashedName = candidate;
        }
        return true;
    }
    return Refuse(Win32::ERROR_FILE_EXISTS);
}

Win32::BOOL MoveToTrash(const DriveMap& drives, const char16_t* path, TrashResult* result) {
    ResolvedPath rp;
    if (Win32::DWORD e = ResolveWindowsPath(drives, path, rp)) {
        Os::SetLastError(e);
        return Win32::FALSE_;
    }
    if (rp.IsRoot()) {
        Os::SetLastError(Win32::ERROR_ACCESS_DENIED);
        return Win32::FALSE_;
    }
    std::string native = rp.native;
    while (native.size() > 1 && native.back() == '/') native.pop_back();
    return MoveNativeToTrash(native, result) ? Win32::TRUE_ : Win32::FALSE_;
}

}  // namespace Os::Fs
