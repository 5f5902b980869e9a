#include "OsLayer/LastError.h"

#include <cerrno>
#include <cstring>
#include <string>
#include <sys/stat.h>

namespace Os {

namespace {
thread_local Win32::DWORD t_lastError = 0;
}

Win32::DWORD GetLastError() { return t_lastError; }
void SetLastError(Win32::DWORD code) { t_lastError = code; }

Win32::DWORD Win32FromErrno(int err, bool parentMissing, ExistsAs exists) {
    using namespace Win32;
    switch (err) {
        case 0: return ERROR_SUCCESS;
        case ENOENT: return parentMissing ? ERROR_PATH_NOT_FOUND : ERROR_FILE_NOT_FOUND;
        case ENOTDIR: return ERROR_PATH_NOT_FOUND;
        case EACCES:
        case EPERM:
        case EISDIR: return ERROR_ACCESS_DENIED;
        case EEXIST: return exists == ExistsAs::AlreadyExists ? ERROR_ALREADY_EXISTS : ERROR_FILE_EXISTS;
        case ENOTEMPTY: return ERROR_DIR_NOT_EMPTY;
        case EXDEV: return ERROR_NOT_SAME_DEVICE;
        case ENOSPC:
        case EDQUOT: return ERROR_DISK_FULL;
        case ENAMETOOLONG: return ERROR_FILENAME_EXCED_RANGE;
        case EROFS: return ERROR_WRITE_PROTECT;
        case EBUSY: return ERROR_SHARING_VIOLATION;
        case EBADF: return ERROR_INVALID_HANDLE;
        case EINVAL: return ERROR_INVALID_PARAMETER;
        case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
        case EMFILE: return ERROR_TOO_MANY_OPEN_FILES;
        case EIO: return ERROR_IO_DEVICE;
        case ELOOP: return ERROR_CANT_RESOLVE_FILENAME;
        default: return ERROR_GEN_FAILURE;
    }
}

Win32::DWORD Win32FromErrnoAtPath(int err, const char* path, ExistsAs exists) {
    bool parentMissing = false;
    if (err == ENOENT && path && *path) {
        std::string p(path);
        while (p.size() > 1 && p.back() == '/') p.pop_back();
        auto slash = p.find_last_of('/');
        std::string parent = slash == std::string::npos ? std::string(".")
                             : slash == 0              ? std::string("/")
                                                       : p.substr(0, slash);
        struct stat st {};
        parentMissing = ::stat(parent.c_str(), &st) != 0 || !S_ISDIR(st.st_mode);
    }
    return Win32FromErrno(err, parentMissing, exists);
}

Win32::DWORD SetLastErrorFromErrno(int err, bool parentMissing, ExistsAs exists) {
    auto code = Win32FromErrno(err, parentMissing, exists);
    SetLastError(code);
    return code;
}

Win32::DWORD SetLastErrorFromErrnoAtPath(int err, const char* path, ExistsAs exists) {
    int saved = err;
    auto code = Win32FromErrnoAtPath(saved, path, exists);
    SetLastError(code);
    return code;
}

}  // namespace Os
