#pragma once
// Named mutexes between processes: a lock file held with flock.
//
// The mutex "<name>" is the file "<name>.lock" in this user's runtime folder
// (RuntimeFolder.h); a name beginning with "Global\" lives in the
// machine-wide folder instead ("Local\" is dropped, as on Windows). In the
// file name, characters other than letters, digits, '.', '_' and '-' are
// written as %XX of their UTF-8 bytes, so "Global\Corvane.HVService" is
// "/run/halvern-share/Corvane.HVService.lock".
//
// Taking the mutex opens (creating, mode 0600) the file without following a
// symlink, requires a regular file of this user, takes flock(LOCK_EX |
// LOCK_NB) and writes the owner's process id and a line end into it. The
// lock belongs to the open file, so a second NamedMutex of the same name in
// the same process is refused just as one in another process is, and a dead
// owner's lock is free at once (the kernel drops it with the process).
// Releasing clears the file and removes it.
//
//   Os::NamedMutex instance;
//   if (!instance.Create("Corvane.HalvernShare")) {
//       if (Os::GetLastError() == Win32::ERROR_ALREADY_EXISTS) ...  // another copy runs
//   }
//
// An object is used by one thread at a time.
#include <sys/types.h>

#include <string>
#include <string_view>

namespace Os {

class NamedMutex {
public:
    NamedMutex() = default;
    ~NamedMutex();  // Release
    NamedMutex(const NamedMutex&) = delete;
    NamedMutex& operator=(const NamedMutex&) = delete;

    // Takes the mutex (a held one is released first). False with the last
    // error: ERROR_ALREADY_EXISTS when another holder has it,
    // ERROR_INVALID_NAME for an empty name or one too long for a path,
    // ERROR_CANT_RESOLVE_FILENAME when the lock file is a symlink,
    // ERROR_ACCESS_DENIED when it is not a regular file of this user or the
    // folder fails its checks, or the failing call's error.
    bool Create(std::string_view name);
    bool IsOwned() const { return m_fd >= 0; }
    // Gives the mutex up: the file is emptied and removed, then unlocked.
    void Release();
    // The lock file of the held mutex ("" when none is held).
    const std::string& Path() const { return m_path; }

    // Where the lock file of `name` lives (nothing is made); "" for a name
    // that gives no file.
    static std::string LockFilePath(std::string_view name);
    // The process id written by the mutex's live owner; 0 when the mutex is
    // free, its file is missing, or no id can be read.
    static pid_t OwnerPid(std::string_view name);

private:
    int m_fd = -1;
    std::string m_path;
};

}  // namespace Os
