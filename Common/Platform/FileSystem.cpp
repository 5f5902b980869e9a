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

// Opens a folder below `dirFd` (or the native path when dirFd is AT_FDCWD)
// without following a symlink in its last component.
int OpenFolderAt(int dirFd, const char* name) {
    return ::openat(dirFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// The names of a folder's entries without "." and "..". False when the
// folder cannot be listed (errno set).
bool ReadNames(int dirFd, std::vector<std::string>& names) {
    int listFd = ::dup(dirFd);
    if (listFd < 0) return false;
    DIR* dir = ::fdopendir(listFd);
    if (!dir) {
        int err = errno;
        ::close(listFd);
        errno = err;
        return false;
    }
    errno = 0;
    bool ok = true;
    while (dirent* entry = ::readdir(dir)) {
        std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        names.push_back(std::move(name));
    }
    if (errno != 0) ok = false;
    int err = errno;
    ::closedir(dir);
    errno = err;
    return ok;
}

// The Windows form of a folder entry's full path (for the bookkeeping test).
std::u16string EntryPath(const std::u16string& folder, const std::string& nativeName) {
    Base::String joined = CFileSystem::CombinePath(folder.c_str(), Os::Fs::NativeNameToWindows(nativeName).c_str());
    return std::u16string(joined.View());
}

bool IsWalkedFile(const std::u16string& fullPath, const std::string& nativeName) {
    if (!CFileSystem::IsOrdinaryFile(fullPath.c_str())) return false;
    std::u16string name = Os::Fs::NativeNameToWindows(nativeName);
    return CStringPattern::Match(u"*.*", name.c_str(), 1) != 0;
}

// True when the symlink `name` in `dirFd` leads to a folder.
bool LinkLeadsToFolder(int dirFd, const char* name) {
    struct stat target {};
    return ::fstatat(dirFd, name, &target, 0) == 0 && S_ISDIR(target.st_mode);
}

void SizeWalk(int dirFd, const std::u16string& folder, dev_t device, uint64_t& files, uint64_t& bytes) {
    std::vector<std::string> names;
    if (!ReadNames(dirFd, names)) return;
    for (const std::string& name : names) {
        struct stat st {};
        if (::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;  // gone meanwhile
        std::u16string full = EntryPath(folder, name);
        if (S_ISDIR(st.st_mode)) {
            if (st.st_dev != device) continue;  // a mount point: not entered
            int sub = OpenFolderAt(dirFd, name.c_str());
            if (sub < 0) continue;
            uint64_t subFiles = 0, subBytes = 0;
            SizeWalk(sub, full, device, subFiles, subBytes);
            ::close(sub);
            files += subFiles;
            bytes += subBytes;
        } else if (S_ISLNK(st.st_mode)) {
            if (LinkLeadsToFolder(dirFd, name.c_str())) continue;  // a folder link: not followed
            if (IsWalkedFile(full, name)) ++files;                // a file link: its own size is 0
        } else if (S_ISREG(st.st_mode)) {
            if (IsWalkedFile(full, name)) {
                ++files;
                bytes += static_cast<uint64_t>(st.st_size);
            }
        }
        // FIFOs, devices and sockets are not files of a listing.
    }
}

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

// Opens a subfolder for the deletion walk; a folder the caller owns that
// cannot be opened for lack of permission is opened up first. -1 with errno.
int OpenSubfolderForDeletion(int dirFd, const char* name, const struct stat& st) {
    int sub = OpenFolderAt(dirFd, name);
    if (sub >= 0 || errno != EACCES || st.st_uid != ::geteuid()) return sub;
    if (::fchmodat(dirFd, name, (st.st_mode & 07777) | S_IRWXU, 0) != 0) {
        errno = EACCES;
        return -1;
    }
    return OpenFolderAt(dirFd, name);
}

// Deletes the contents of the open folder. `firstError` keeps the errno of
// the first failure.
bool DeleteWalk(int dirFd, const std::u16string& folder, dev_t device, int& firstError) {
    std::vector<std::string> names;
    if (!ReadNames(dirFd, names)) {
        if (!firstError) firstError = errno ? errno : EIO;
        return false;
    }
    bool result = true;
    auto fail = [&](int err) {
        if (!firstError) firstError = err;
        result = false;
    };
    for (const std::string& name : names) {
        struct stat st {};
        if (::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno != ENOENT) fail(errno);
            continue;
        }
        std::u16string full = EntryPath(folder, name);
        if (S_ISDIR(st.st_mode)) {
            bool emptied = true;
            if (st.st_dev == device) {
                int sub = OpenSubfolderForDeletion(dirFd, name.c_str(), st);
                if (sub >= 0) {
                    emptied = DeleteWalk(sub, full, device, firstError);
                    ::close(sub);
                } else if (errno == ENOENT) {
                    continue;  // gone meanwhile
                }
                // A folder that cannot be opened: its removal below decides.
            }
            // A mount point is never entered; removing it fails while mounted.
            int err = RemoveEntry(dirFd, name.c_str(), AT_REMOVEDIR);
            if (err) fail(err);
            if (!emptied) result = false;
        } else if (S_ISLNK(st.st_mode)) {
            // The link itself goes, never its target. A link to a file named
            // like a bookkeeping file is left as that file would be.
            if (!LinkLeadsToFolder(dirFd, name.c_str()) && !IsWalkedFile(full, name)) continue;
            int err = RemoveEntry(dirFd, name.c_str(), 0);
            if (err) fail(err);
        } else {
            if (!IsWalkedFile(full, name)) continue;
            int err = RemoveEntry(dirFd, name.c_str(), 0);
            if (err) fail(err);
        }
    }
    return result;
}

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

int DeleteContentsOfOpenFolder(int fd, const std::u16string& folder, const struct stat& st) {
    int firstError = 0;
    bool result = DeleteWalk(fd, folder, st.st_dev, firstError);
    ::close(fd);
    if (!result) {
        if (firstError) {
            Os::SetLastErrorFromErrno(firstError);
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
    std::u16string_view sep = ViewOf(separator);
    std::u16string trim = u" ";
    trim.append(sep);
    std::u16string_view l = ViewOf(left);
    std::u16string_view r = ViewOf(right);
    while (!l.empty() && InSet(l.back(), trim)) l.remove_suffix(1);
    while (!r.empty() && InSet(r.front(), trim)) r.remove_prefix(1);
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
    SizeWalk(fd, folder, st.st_dev, fileCount, totalBytes);
    ::close(fd);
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
    return DeleteContentsOfOpenFolder(fd, folder, st);
}

int CFileSystem::DeleteNativeDirectoryContents(const std::string& nativePath) {
    struct stat st {};
    int fd = OpenNativeFolder(nativePath, st);
    if (fd < 0) return FALSE_;
    return DeleteContentsOfOpenFolder(fd, std::u16string(), st);
}

}  // namespace Platform
