#include "Platform/FileSystem.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "Base/Exception.h"
#include "OsLayer/Files/Files.h"
#include "OsLayer/Files/Names.h"
#include "OsLayer/Files/Paths.h"
#include "OsLayer/Files/TreeWalk.h"
#include "OsLayer/LastError.h"
#include "Platform/StringPattern.h"

namespace Platform {

using Win32::FALSE_;
using Win32::TRUE_;

// ---- CVolumeInformation --------------------------------------------------------------

CVolumeInformation::CVolumeInformation(const char16_t* name, uint64_t freeBytes, uint64_t totalBytes)
    : Name(nullptr), TotalBytes(totalBytes), FreeBytes(freeBytes) {
    if (!name) HV_THROW(new Base::ArgumentNullException(u"Argument name is NULL"));
    Name = Base::String(name);
}

CVolumeInformation::~CVolumeInformation() = default;

namespace {

bool IsAsciiLetter(char16_t c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); }

std::u16string_view ViewOf(const char16_t* text) {
    return text ? std::u16string_view(text) : std::u16string_view();
}

bool InSet(char16_t c, std::u16string_view set) { return set.find(c) != std::u16string_view::npos; }

// ---- The folder walks ------------------------------------------------------------------
// Both walks are Os::Fs::WalkTree (iterative and depth-limited, never
// following a symlink or entering a mount point) with a visitor of their own.

// Opens a folder below `dirFd` (or the native path when dirFd is AT_FDCWD)
// without following a symlink in its last component.
int OpenFolderAt(int dirFd, const char* name) {
    return ::openat(dirFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// A file the walks count and delete: not a bookkeeping file (desktop.ini,
// index.dat, info2) and matched by "*.*". Only the entry's own name decides.
bool IsWalkedFile(const std::string& nativeName) {
    std::u16string name = Os::Fs::NativeNameToWindows(nativeName);
    std::u16string path = u"\\" + name;
    if (!CFileSystem::IsOrdinaryFile(path.c_str())) return false;
    return CStringPattern::Match(u"*.*", name.c_str(), 1) != 0;
}

// True when the symlink `name` in `dirFd` leads to a folder.
bool LinkLeadsToFolder(int dirFd, const char* name) {
    struct stat target {};
    return ::fstatat(dirFd, name, &target, 0) == 0 && S_ISDIR(target.st_mode);
}

class SizeVisitor : public Os::Fs::TreeVisitor {
public:
    uint64_t files = 0;
    uint64_t bytes = 0;
    bool tooDeep = false;

    bool Visit(int dirFd, const std::string& name, const struct stat& st, bool mountPoint) override {
        if (mountPoint) return true;  // not entered
        if (S_ISLNK(st.st_mode)) {
            // A folder link is not followed; a file link counts with its own size 0.
            if (!LinkLeadsToFolder(dirFd, name.c_str()) && IsWalkedFile(name)) ++files;
        } else if (S_ISREG(st.st_mode) && IsWalkedFile(name)) {
            ++files;
            bytes += static_cast<uint64_t>(st.st_size);
        }
        // FIFOs, devices and sockets are not files of a listing.
        return true;
    }
    bool LeaveFolder(int, const std::string&, const struct stat&, bool, bool) override { return true; }
    void Failed(int err) override {
        if (err == ELOOP) tooDeep = true;  // other failures: what could be read counts
    }
};

// Adds write and search permission to a folder the caller owns, so that
// entries can be removed from it. False when that is not possible.
bool OpenUpFolder(int dirFd) {
    struct stat st {};
    if (::fstat(dirFd, &st) != 0) return false;
    if (st.st_uid != ::geteuid()) return false;
    mode_t wanted = (st.st_mode & 07777) | S_IRWXU;
    if (wanted == (st.st_mode & 07777)) return false;  // nothing to open up
    return ::fchmod(dirFd, wanted) == 0;
}

// unlinkat with one retry after the folder was opened up. 0 or the errno.
int RemoveEntry(int dirFd, const char* name, int flags) {
    if (::unlinkat(dirFd, name, flags) == 0) return 0;
    int err = errno;
    if (err == ENOENT) return 0;  // already gone
    if ((err == EACCES || err == EPERM) && OpenUpFolder(dirFd)) {
        if (::unlinkat(dirFd, name, flags) == 0) return 0;
        err = errno;
        if (err == ENOENT) return 0;
    }
    return err;
}

// Deletes the contents of a folder. `firstError` keeps the errno of the
// first failure. Bookkeeping files (and links named like them) stay.
class DeleteVisitor : public Os::Fs::TreeVisitor {
public:
    int firstError = 0;

    bool Visit(int dirFd, const std::string& name, const struct stat& st, bool mountPoint) override {
        if (mountPoint) return Check(RemoveEntry(dirFd, name.c_str(), AT_REMOVEDIR));  // fails while mounted
        if (S_ISLNK(st.st_mode)) {
            // The link itself goes, never its target.
            if (!LinkLeadsToFolder(dirFd, name.c_str()) && !IsWalkedFile(name)) return true;
        } else if (!IsWalkedFile(name)) {
            return true;
        }
        return Check(RemoveEntry(dirFd, name.c_str(), 0));
    }
    // A folder the caller owns that cannot be opened for lack of permission
    // is opened up first.
    int OpenFolder(int dirFd, const std::string& name, const struct stat& st) override {
        int sub = OpenFolderAt(dirFd, name.c_str());
        if (sub >= 0 || errno != EACCES || st.st_uid != ::geteuid()) return sub;
        if (::fchmodat(dirFd, name.c_str(), (st.st_mode & 07777) | S_IRWXU, 0) != 0) {
            errno = EACCES;
            return -1;
        }
        return OpenFolderAt(dirFd, name.c_str());
    }
    // A folder that could not be entered: its removal decides.
    bool LeaveFolder(int dirFd, const std::string& name, const struct stat&, bool, bool) override {
        return Check(RemoveEntry(dirFd, name.c_str(), AT_REMOVEDIR));
    }
    void Failed(int err) override {
        if (!firstError) firstError = err;
    }

private:
    bool Check(int err) {
        if (!err) return true;
        Failed(err);
        return false;
    }
};

// Opens a native path as a folder (never through a symlink in its last
// component). -1 with the last error set.
int OpenNativeFolder(const std::string& native, struct stat& st) {
    int fd = OpenFolderAt(AT_FDCWD, native.c_str());
    if (fd < 0 && errno == EACCES) {
        // A folder of the caller's without read or search permission.
        struct stat own {};
        if (::lstat(native.c_str(), &own) == 0 && S_ISDIR(own.st_mode) && own.st_uid == ::geteuid() &&
            ::chmod(native.c_str(), (own.st_mode & 07777) | S_IRWXU) == 0) {
            fd = OpenFolderAt(AT_FDCWD, native.c_str());
        } else {
            errno = EACCES;
        }
    }
    if (fd < 0) {
        int err = errno;
        // A symlink in the last component is not a folder here.
        Os::SetLastError(err == ELOOP || err == ENOTDIR ? Win32::ERROR_DIRECTORY
                                                        : Os::Win32FromErrnoAtPath(err, native.c_str()));
        return -1;
    }
    if (::fstat(fd, &st) != 0) {
        Os::SetLastErrorFromErrno(errno);
        ::close(fd);
        return -1;
    }
    return fd;
}

// The same for a Windows-form path, translated through the drive map.
int OpenWindowsFolder(const Os::Fs::DriveMap& drives, const char16_t* path, std::u16string& windowsForm,
                      struct stat& st) {
    Os::Fs::ResolvedPath resolved;
    Win32::DWORD code = Os::Fs::ResolveWindowsPath(drives, path, resolved);
    if (code != 0) {
        Os::SetLastError(code);
        return -1;
    }
    windowsForm = resolved.windows.ToString();
    return OpenNativeFolder(resolved.native, st);
}

int DeleteContentsOfOpenFolder(int fd) {
    DeleteVisitor visitor;
    bool result = Os::Fs::WalkTree(fd, visitor);
    ::close(fd);
    if (!result) {
        if (visitor.firstError) {
            Os::SetLastErrorFromErrno(visitor.firstError);
        } else {
            // Only a folder holding a bookkeeping file remained.
            Os::SetLastError(Win32::ERROR_DIR_NOT_EMPTY);
        }
        return FALSE_;
    }
    return TRUE_;
}

}  // namespace

// ---- Path texts ------------------------------------------------------------------------

Base::String CFileSystem::CombinePath(const char16_t* left, const char16_t* right) {
    return CombinePath(u"\\", left, right);
}

Base::String CFileSystem::CombinePath(const char16_t* separator, const char16_t* left, const char16_t* right) {
    // Only separators are trimmed: a blank at either end belongs to a name
    // (" a.txt" and "Data " are names of their own).
    std::u16string_view sep = ViewOf(separator);
    std::u16string_view l = ViewOf(left);
    std::u16string_view r = ViewOf(right);
    while (!l.empty() && InSet(l.back(), sep)) l.remove_suffix(1);
    while (!r.empty() && InSet(r.front(), sep)) r.remove_prefix(1);
    std::u16string joined;
    joined.reserve(l.size() + sep.size() + r.size());
    joined.append(l).append(sep).append(r);
    return Base::String(std::u16string_view(joined));
}

int CFileSystem::IsDrivePath(const char16_t* path) {
    if (!path) return FALSE_;
    size_t length = std::char_traits<char16_t>::length(path);
    if (length < 3 || length > 259) return FALSE_;
    return IsAsciiLetter(path[0]) && path[1] == u':' && path[2] == u'\\' ? TRUE_ : FALSE_;
}

int CFileSystem::IsDriveName(const char16_t* text) {
    if (!text) return FALSE_;
    return std::char_traits<char16_t>::length(text) == 2 && IsAsciiLetter(text[0]) && text[1] == u':' ? TRUE_
                                                                                                       : FALSE_;
}

Base::String CFileSystem::GetDriveName(const char16_t* path) {
    if (!IsDrivePath(path)) return Base::String(nullptr);
    return Base::String(std::u16string_view(path, 2));
}

int CFileSystem::IsOrdinaryFile(const char16_t* path) {
    if (!path) return FALSE_;
    Base::String lower = Base::String(path).ToLower();
    std::u16string_view text = lower.View();
    for (std::u16string_view name : {std::u16string_view(u"\\desktop.ini"), std::u16string_view(u"\\index.dat"),
                                     std::u16string_view(u"\\info2")}) {
        if (text.size() >= name.size() && text.substr(text.size() - name.size()) == name) return FALSE_;
    }
    return TRUE_;
}

// ---- Files and folders -----------------------------------------------------------------

int CFileSystem::CreateDirectories(const char16_t* path) {
    return CreateDirectories(*Os::Fs::DriveMap::Current(), path);
}

int CFileSystem::CreateDirectories(const Os::Fs::DriveMap& drives, const char16_t* path) {
    if (!path) return FALSE_;
    std::u16string copy(path);
    if (copy.empty() || copy.back() != u'\\') copy.push_back(u'\\');
    if (copy.size() < 3 || !IsAsciiLetter(copy[0]) || copy[1] != u':' || copy[2] != u'\\') {
        Os::SetLastError(Win32::ERROR_BAD_PATHNAME);
        return FALSE_;
    }
    for (size_t i = 3; i < copy.size(); ++i) {
        if (copy[i] != u'\\') continue;
        std::u16string prefix = copy.substr(0, i);
        Win32::DWORD attributes = Os::Fs::GetFileAttributes(drives, prefix.c_str());
        if (attributes != Win32::INVALID_FILE_ATTRIBUTES && (attributes & Win32::FILE_ATTRIBUTE_DIRECTORY)) continue;
        if (!Os::Fs::CreateDirectory(drives, prefix.c_str())) return FALSE_;
    }
    return TRUE_;
}

int CFileSystem::FileExists(const char16_t* path) {
    if (!path) return FALSE_;
    std::u16string full = u"\\\\?\\";
    full.append(path);
    Win32::DWORD attributes = Os::Fs::GetFileAttributes(*Os::Fs::DriveMap::Current(), full.c_str());
    return attributes != Win32::INVALID_FILE_ATTRIBUTES && !(attributes & Win32::FILE_ATTRIBUTE_DIRECTORY) ? TRUE_
                                                                                                           : FALSE_;
}

int64_t CFileSystem::GetFileSize(const char16_t* path) {
    if (!path) return -1;
    Os::Fs::FindData data;
    Win32::HANDLE search = Os::Fs::FindFirstFile(*Os::Fs::DriveMap::Current(), path, &data);
    if (search == Win32::INVALID_HANDLE_VALUE) return -1;
    Os::Fs::FindClose(search);
    if (data.attributes & Win32::FILE_ATTRIBUTE_DIRECTORY) return -1;
    return static_cast<int64_t>(data.size);
}

int CFileSystem::GetFolderSize(const char16_t* path, uint64_t& fileCount, uint64_t& totalBytes) {
    return GetFolderSize(*Os::Fs::DriveMap::Current(), path, fileCount, totalBytes);
}

int CFileSystem::GetFolderSize(const Os::Fs::DriveMap& drives, const char16_t* path, uint64_t& fileCount,
                               uint64_t& totalBytes) {
    fileCount = 0;
    totalBytes = 0;
    std::u16string folder;
    struct stat st {};
    int fd = OpenWindowsFolder(drives, path, folder, st);
    if (fd < 0) return FALSE_;
    SizeVisitor visitor;
    Os::Fs::WalkTree(fd, visitor);
    ::close(fd);
    if (visitor.tooDeep) {
        // A size that leaves out what lies deeper would be plainly wrong.
        Os::SetLastErrorFromErrno(ELOOP);
        return FALSE_;
    }
    fileCount = visitor.files;
    totalBytes = visitor.bytes;
    return TRUE_;
}

int CFileSystem::DeleteDirectoryContents(const char16_t* path) {
    return DeleteDirectoryContents(*Os::Fs::DriveMap::Current(), path);
}

int CFileSystem::DeleteDirectoryContents(const Os::Fs::DriveMap& drives, const char16_t* path) {
    std::u16string folder;
    struct stat st {};
    int fd = OpenWindowsFolder(drives, path, folder, st);
    if (fd < 0) return FALSE_;
    return DeleteContentsOfOpenFolder(fd);
}

int CFileSystem::DeleteNativeDirectoryContents(const std::string& nativePath) {
    struct stat st {};
    int fd = OpenNativeFolder(nativePath, st);
    if (fd < 0) return FALSE_;
    return DeleteContentsOfOpenFolder(fd);
}

}  // namespace Platform
