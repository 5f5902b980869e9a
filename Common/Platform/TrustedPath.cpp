#include "Platform/TrustedPath.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace Platform {

namespace {

// The components of an absolute path; false for a relative one or one that
// holds "." or "..".
bool Components(const std::string& path, std::vector<std::string>& parts, Win32::DWORD& error) {
    parts.clear();
    if (path.empty() || path[0] != '/') {
        error = Win32::ERROR_INVALID_NAME;
        return false;
    }
    size_t at = 1;
    while (at <= path.size()) {
        size_t end = path.find('/', at);
        if (end == std::string::npos) end = path.size();
        std::string part = path.substr(at, end - at);
        if (part == "." || part == "..") {
            error = Win32::ERROR_INVALID_NAME;
            return false;
        }
        if (!part.empty()) parts.push_back(part);
        at = end + 1;
    }
    return true;
}

bool IsOwnedBy(const struct stat& st, uid_t owner) { return st.st_uid == 0 || st.st_uid == owner; }

// Walks the folders of `parts[0..count)` from "/": an O_PATH descriptor of
// the last one, or -1 with `error`.
int WalkFolders(const std::vector<std::string>& parts, size_t count, uid_t owner, bool create, Win32::DWORD& error) {
    int fd = ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        error = Win32::ERROR_PATH_NOT_FOUND;
        return -1;
    }
    struct stat st;
    if (::fstat(fd, &st) != 0 || !CTrustedPath::IsSafeFolder(st, owner)) {
        ::close(fd);
        error = Win32::ERROR_ACCESS_DENIED;
        return -1;
    }
    for (size_t i = 0; i < count; ++i) {
        int next = ::openat(fd, parts[i].c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0 && errno == ENOENT && create) {
            if (::mkdirat(fd, parts[i].c_str(), 0700) != 0 && errno != EEXIST) {
                ::close(fd);
                error = Win32::ERROR_ACCESS_DENIED;
                return -1;
            }
            next = ::openat(fd, parts[i].c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
        }
        ::close(fd);
        if (next < 0) {
            error = Win32::ERROR_PATH_NOT_FOUND;
            return -1;
        }
        fd = next;
        if (::fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode)) {  // a symlink or a file on the way
            ::close(fd);
            error = Win32::ERROR_PATH_NOT_FOUND;
            return -1;
        }
        if (!CTrustedPath::IsSafeFolder(st, owner)) {
            ::close(fd);
            error = Win32::ERROR_ACCESS_DENIED;
            return -1;
        }
    }
    return fd;
}

}  // namespace

bool CTrustedPath::IsSafeFolder(const struct stat& st, uid_t owner) {
    if (!S_ISDIR(st.st_mode) || !IsOwnedBy(st, owner)) return false;
    return (st.st_mode & (S_IWGRP | S_IWOTH)) == 0 || (st.st_mode & S_ISVTX) != 0;
}

bool CTrustedPath::IsSafeFile(const struct stat& st, uid_t owner) {
    return S_ISREG(st.st_mode) && IsOwnedBy(st, owner) && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

int CTrustedPath::OpenFolder(const std::string& path, uid_t owner, Win32::DWORD& error, bool create) {
    error = 0;
    std::vector<std::string> parts;
    if (!Components(path, parts, error)) return -1;
    int walked = WalkFolders(parts, parts.size(), owner, create, error);
    if (walked < 0) return -1;
    int fd = ::openat(walked, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ::close(walked);
    if (fd < 0) error = Win32::ERROR_ACCESS_DENIED;
    return fd;
}

int CTrustedPath::OpenFile(const std::string& path, uid_t owner, Win32::DWORD& error) {
    error = 0;
    std::vector<std::string> parts;
    if (!Components(path, parts, error)) return -1;
    if (parts.empty()) {
        error = Win32::ERROR_FILE_NOT_FOUND;
        return -1;
    }
    int folder = WalkFolders(parts, parts.size() - 1, owner, false, error);
    if (folder < 0) {
        if (error == Win32::ERROR_PATH_NOT_FOUND) error = Win32::ERROR_FILE_NOT_FOUND;
        return -1;
    }
    int fd = ::openat(folder, parts.back().c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    ::close(folder);
    struct stat st;
    if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        if (fd >= 0) ::close(fd);
        error = Win32::ERROR_FILE_NOT_FOUND;
        return -1;
    }
    if (!IsSafeFile(st, owner)) {
        ::close(fd);
        error = Win32::ERROR_ACCESS_DENIED;
        return -1;
    }
    return fd;
}

int CTrustedPath::OpenPrivateFolderAt(int parent, const std::string& name, Win32::DWORD& error) {
    error = 0;
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) {
        error = Win32::ERROR_INVALID_NAME;
        return -1;
    }
    if (::mkdirat(parent, name.c_str(), 0700) != 0 && errno != EEXIST) {
        error = Win32::ERROR_ACCESS_DENIED;
        return -1;
    }
    int fd = ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat st;
    if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) {
        if (fd >= 0) ::close(fd);
        error = Win32::ERROR_ACCESS_DENIED;
        return -1;
    }
    if ((st.st_mode & 077) != 0 && ::fchmod(fd, 0700) != 0) {
        ::close(fd);
        error = Win32::ERROR_ACCESS_DENIED;
        return -1;
    }
    return fd;
}

}  // namespace Platform
