/*
 * Builds the paths of the per-user and machine-wide folders from the environment and, on request,
 * makes and checks them. The path functions only join strings; the Ensure functions pass those
 * paths to EnsureFolder, which makes the folder and then inspects what is there with a predicate
 * from the caller. A failure comes back as an empty string with the last error set.
 */
#include "OsLayer/Sync/RuntimeFolder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "OsLayer/LastError.h"

namespace Os {

namespace {

constexpr const char* kFolderName = "halvern-share";

// A folder that exists (made with `mode` when missing) and passes `accept`.
template <class Accept>
bool EnsureFolder(const std::string& path, mode_t mode, Accept accept) {
    // An existing entry is no failure here; the checks below decide whether it is acceptable.
    // mkdir makes only the last component, so the parent must already exist.
    if (::mkdir(path.c_str(), mode) != 0 && errno != EEXIST) {
        SetLastErrorFromErrno(errno, false, ExistsAs::AlreadyExists);
        return false;
    }
    struct stat st;
    // lstat does not follow a final symlink, so a link to a folder fails S_ISDIR below.
    if (::lstat(path.c_str(), &st) != 0) {
        SetLastErrorFromErrno(errno);
        return false;
    }
    if (!S_ISDIR(st.st_mode) || !accept(st)) {
        SetLastError(Win32::ERROR_ACCESS_DENIED);
        return false;
    }
    return true;
}

// This user's alone: owned by the effective user, mode 0700 (set when it differs).
bool EnsurePrivateFolder(const std::string& path) {
    bool ok = EnsureFolder(path, 0700, [](const struct stat& st) { return st.st_uid == ::geteuid(); });
    if (!ok) return false;
    struct stat st;
    // The mask includes the setuid, setgid and sticky bits, so 02700 is reset to 0700 just as 0755
    // is.
    if (::lstat(path.c_str(), &st) == 0 && (st.st_mode & 07777) != 0700 && ::chmod(path.c_str(), 0700) != 0) {
        SetLastErrorFromErrno(errno);
        return false;
    }
    return true;
}

std::string PrivateBase() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime && runtime[0] == '/') return runtime;
    return "/tmp/halvern-share-" + std::to_string(::geteuid());
}

}  // namespace

std::string RuntimeFolderPath() { return PrivateBase() + "/" + kFolderName; }

std::string EnsureRuntimeFolder() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    // A relative value counts as unset. For uid 1000 the base /tmp/halvern-share-1000 is then made
    // first, since the folder inside it needs its parent.
    if (!(runtime && runtime[0] == '/')) {
        // The base in /tmp is ours too and must be private.
        if (!EnsurePrivateFolder(PrivateBase())) return std::string();
    }
    std::string folder = RuntimeFolderPath();
    if (!EnsurePrivateFolder(folder)) return std::string();
    return folder;
}

std::string GlobalRuntimeFolderPath() {
    const char* dir = std::getenv(kGlobalRunDirEnvironmentVariable);
    if (dir && dir[0] == '/') return dir;
    return kGlobalRunDirDefault;
}

std::string EnsureGlobalRuntimeFolder() {
    std::string folder = GlobalRuntimeFolderPath();
    // An existing folder's mode is tested, not repaired: 0755 passes, 0775 is refused for its
    // group write bit.
    bool ok = EnsureFolder(folder, 0755, [](const struct stat& st) {
        return (st.st_uid == 0 || st.st_uid == ::geteuid()) && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
    });
    return ok ? folder : std::string();
}

}  // namespace Os
