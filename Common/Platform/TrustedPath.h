#pragma once
// Platform::CTrustedPath: files and folders that only root, or root and one
// user, can change, opened so that what was checked is what is used.
//
// A path is walked from "/" one component at a time with openat and
// O_NOFOLLOW: a symlink anywhere on the way is refused, and every folder
// must belong to root or to the allowed user and be writable by no one
// else. A sticky folder (such as /tmp) may be writable by others: in it no
// one but root, the folder's owner and an entry's owner can move or remove
// that entry, and the entry below it is itself checked. The caller keeps
// the descriptor of the last component and works through it, so a path that
// is swapped after the check changes nothing.
//
//   Win32::DWORD error = 0;
//   int fd = Platform::CTrustedPath::OpenFile("/opt/halvern-share/HVShare", 0, error);   // root's alone
//   ... fexecve(fd, ...) ...
//
// Refusals set `error`: ERROR_FILE_NOT_FOUND or ERROR_PATH_NOT_FOUND for a
// missing entry (or one of the wrong kind, a symlink included),
// ERROR_ACCESS_DENIED for a wrong owner or mode, ERROR_INVALID_NAME for a
// path that is not absolute or holds "." or "..".
#include <sys/stat.h>
#include <sys/types.h>

#include <string>

#include "OsLayer/Win32Values.h"

namespace Platform {

class CTrustedPath {
public:
    // Whether a folder's status passes: a folder of root or `owner`, not
    // writable by group or others unless sticky.
    static bool IsSafeFolder(const struct stat& st, uid_t owner);
    // Whether a file's status passes: a regular file of root or `owner`,
    // not writable by group or others.
    static bool IsSafeFile(const struct stat& st, uid_t owner);

    // The folder at `path` (absolute, native): an O_RDONLY | O_DIRECTORY
    // descriptor (close-on-exec), or -1 with `error`. With `create`, missing
    // folders are made on the way (mode 0700, so they are this process's).
    static int OpenFolder(const std::string& path, uid_t owner, Win32::DWORD& error, bool create = false);
    // The regular file at `path`: an O_PATH descriptor (close-on-exec) that
    // fexecve can start, or -1 with `error`.
    static int OpenFile(const std::string& path, uid_t owner, Win32::DWORD& error);

    // The private folder `name` inside the folder `parent`: made with mode
    // 0700 when missing; it must be a folder (not a symlink) of this
    // process's user, and is set to mode 0700 when others could reach it.
    // An O_RDONLY | O_DIRECTORY descriptor, or -1 with `error`.
    static int OpenPrivateFolderAt(int parent, const std::string& name, Win32::DWORD& error);
};

}  // namespace Platform
