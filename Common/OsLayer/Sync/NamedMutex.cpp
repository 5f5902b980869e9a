/*
 * Turns a mutex name into a lock file path and holds the mutex as an exclusive flock on that open
 * file. Create makes the runtime folder, opens and checks the file, locks it, confirms that the
 * path still leads to the same file and then writes the process id. Release removes the file while
 * the lock is still held and closes it last; Create's confirmation step depends on that order.
 * OwnerPid takes no ownership: it finds out whether the file is locked and only then believes the
 * number in it.
 */
#include "OsLayer/Sync/NamedMutex.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "OsLayer/LastError.h"
#include "OsLayer/Sync/RuntimeFolder.h"

namespace Os {

namespace {

// Folds ASCII letters only, so the result does not depend on the locale.
bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i) {
        char a = text[i], b = prefix[i];
        if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
        if (b >= 'A' && b <= 'Z') b = static_cast<char>(b - 'A' + 'a');
        if (a != b) return false;
    }
    return true;
}

// Splits the namespace prefix off; `global` tells which folder holds it.
std::string_view BareName(std::string_view name, bool& global) {
    global = false;
    if (StartsWithNoCase(name, "Global\\")) {
        global = true;
        // The prefix is 7 characters with its backslash, so "Global\App" gives "App".
        return name.substr(7);
    }
    if (StartsWithNoCase(name, "Local\\")) return name.substr(6);
    return name;
}

// A slash is escaped too, so a name cannot leave the folder: "a/b" becomes "a%2Fb.lock". The
// percent sign itself becomes %25, so two different names never give the same file.
std::string FileName(std::string_view bare) {
    std::string file;
    for (unsigned char c : bare) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
            c == '-') {
            file.push_back(static_cast<char>(c));
        } else {
            // Room for the percent sign, two digits and the terminator; the unsigned loop variable
            // keeps bytes from 0x80 up at two digits.
            char hex[4];
            std::snprintf(hex, sizeof hex, "%%%02X", c);
            file += hex;
        }
    }
    return file + ".lock";
}

// Whether /proc/locks shows an exclusive flock on the file; -1 when unknown.
int HasExclusiveFlock(const struct stat& st) {
    std::ifstream in("/proc/locks");
    if (!in) return -1;
    char wanted[64];
    // The table prints the device numbers in hex and the inode in decimal.
    std::snprintf(wanted, sizeof wanted, "%02x:%02x:%llu", major(st.st_dev), minor(st.st_dev),
                  static_cast<unsigned long long>(st.st_ino));
    std::string line;
    while (std::getline(in, line)) {
        // "1: FLOCK  ADVISORY  WRITE 1234 08:01:5678 0 EOF" (blocked waiters have "->")
        if (line.find("->") != std::string::npos) continue;
        if (line.find(" FLOCK ") == std::string::npos || line.find(" WRITE ") == std::string::npos) continue;
        size_t at = line.find(wanted);
        if (at == std::string::npos) continue;
        size_t end = at + std::strlen(wanted);
        // The match must be a whole field: inode 567 must not be found inside "08:01:5678".
        if (line[at - 1] == ' ' && (end == line.size() || line[end] == ' ')) return 1;
    }
    return 0;
}

}  // namespace

NamedMutex::~NamedMutex() { Release(); }

std::string NamedMutex::LockFilePath(std::string_view name) {
    bool global = false;
    std::string_view bare = BareName(name, global);
    if (bare.empty()) return std::string();
    std::string path = (global ? GlobalRuntimeFolderPath() : RuntimeFolderPath()) + "/" + FileName(bare);
    // Escaping triples a byte: 84 escaped bytes make 252 characters, and with ".lock" 257, over
    // the limit of 255 for a file name.
    if (path.size() >= PATH_MAX || FileName(bare).size() > NAME_MAX) return std::string();
    return path;
}

bool NamedMutex::Create(std::string_view name) {
    // The held mutex is given up even when the steps below fail.
    Release();
    std::string path = LockFilePath(name);
    if (path.empty()) {
        SetLastError(Win32::ERROR_INVALID_NAME);
        return false;
    }
    bool global = false;
    BareName(name, global);
    if ((global ? EnsureGlobalRuntimeFolder() : EnsureRuntimeFolder()).empty()) return false;

    // A releasing owner removes the file while holding the lock: a lock won
    // on a file that is no longer the one at the path is worth nothing, so
    // try again on the new one.
    for (int attempt = 0; attempt < 16; ++attempt) {
        // O_NONBLOCK keeps the open from hanging on a FIFO. O_CLOEXEC keeps a program started
        // later from inheriting the open file, and the lock with it.
        int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
        if (fd < 0) {
            if (errno == ELOOP) SetLastError(Win32::ERROR_CANT_RESOLVE_FILENAME);
            else SetLastErrorFromErrno(errno);
            return false;
        }
        struct stat st;
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
            ::close(fd);
            SetLastError(Win32::ERROR_ACCESS_DENIED);
            return false;
        }
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            // Saved because close may change errno.
            int err = errno;
            ::close(fd);
            if (err == EWOULDBLOCK) SetLastError(Win32::ERROR_ALREADY_EXISTS);
            else SetLastErrorFromErrno(err);
            return false;
        }
        struct stat now;
        if (::lstat(path.c_str(), &now) != 0 || now.st_ino != st.st_ino || now.st_dev != st.st_dev) {
            ::close(fd);
            continue;
        }
        char text[32];
        int n = std::snprintf(text, sizeof text, "%d\n", static_cast<int>(::getpid()));
        // Emptied first: a dead owner leaves its id behind, and writing "99" over "12345" would
        // leave stray digits.
        if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, text, static_cast<size_t>(n), 0) != n) {
            SetLastErrorFromErrno(errno);
            ::close(fd);
            return false;
        }
        m_fd = fd;
        m_path = path;
        return true;
    }
    // Every attempt won a lock on a file that had already been replaced or removed.
    SetLastError(Win32::ERROR_SHARING_VIOLATION);
    return false;
}

void NamedMutex::Release() {
    if (m_fd < 0) return;
    struct stat mine, there;
    // The file is removed only if the path still leads to the one held here; another holder's file
    // stays.
    if (::fstat(m_fd, &mine) == 0 && ::lstat(m_path.c_str(), &there) == 0 && mine.st_ino == there.st_ino &&
        mine.st_dev == there.st_dev) {
        (void)!::ftruncate(m_fd, 0);
        ::unlink(m_path.c_str());
    }
    ::close(m_fd);  // drops the lock
    m_fd = -1;
    m_path.clear();
}

pid_t NamedMutex::OwnerPid(std::string_view name) {
    std::string path = LockFilePath(name);
    if (path.empty()) return 0;
    int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return 0;
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return 0;
    }
    // The table is asked first because a probing lock could make a simultaneous Create fail.
    int held = HasExclusiveFlock(st);
    if (held < 0) {
        // No /proc/locks: ask the lock itself (briefly shared).
        if (::flock(fd, LOCK_SH | LOCK_NB) == 0) {
            ::flock(fd, LOCK_UN);
            held = 0;
        } else {
            held = errno == EWOULDBLOCK ? 1 : 0;
        }
    }
    pid_t pid = 0;
    // Without a holder the text is a leftover from an owner that died, so the answer stays 0.
    if (held == 1) {
        char text[32] = {};
        ssize_t n = ::pread(fd, text, sizeof text - 1, 0);
        if (n > 0) {
            char* end = nullptr;
            // The buffer is zero-filled and one byte is kept back, so the text is terminated;
            // "4321" and its line end give 4321.
            long value = std::strtol(text, &end, 10);
            if (end != text && value > 0 && value <= INT_MAX) pid = static_cast<pid_t>(value);
        }
    }
    ::close(fd);
    return pid;
}

}  // namespace Os
