#include "OsLayer/Files/Files.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <optional>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include "OsLayer/Files/FileTime.h"
#include "OsLayer/Files/HandleTable.h"
#include "OsLayer/Files/Names.h"
#include "OsLayer/Files/Paths.h"
#include "OsLayer/Files/PseudoFileSystems.h"
#include "OsLayer/Files/TreeWalk.h"
#include "OsLayer/LastError.h"
#include "OsLayer/Text/Utf.h"

namespace Os::Fs {

using namespace Win32;

// ---- Handle ids -----------------------------------------------------------------------

uint64_t NextHandleId() {
    // Start well above small numbers so that a descriptor number passed by
    // mistake is never a valid handle.
    static std::atomic<uint64_t> next{0x10000};
    uint64_t id = next.fetch_add(1, std::memory_order_relaxed);
    if (id == 0 || id == ~uint64_t{0} || id < 0x10000) {
        next.store(~uint64_t{0}, std::memory_order_relaxed);
        return 0;
    }
    return id;
}

namespace {

uint64_t IdOf(HANDLE h) { return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(h)); }
HANDLE HandleOf(uint64_t id) { return reinterpret_cast<HANDLE>(static_cast<uintptr_t>(id)); }

struct OpenFile {
    int fd = -1;
    bool canRead = false;
    bool canWrite = false;
    bool isDirectory = false;
    bool pathOnly = false;
    DWORD shareMode = 0;
    dev_t device = 0;
    ino_t inode = 0;
    // The identity CreateFile read from the descriptor (it never changes
    // while the descriptor is open).
    bool identityKnown = false;
    FileIdentity identity;
    std::string deleteOnClose;

    int Close() {
        int rc = 0;
        if (fd >= 0) {
            rc = ::close(fd);
            if (rc != 0 && errno == EINTR) rc = 0;  // the descriptor is gone either way on Linux
            fd = -1;
        }
        if (!deleteOnClose.empty()) {
            int saved = errno;
            ::unlink(deleteOnClose.c_str());
            deleteOnClose.clear();
            errno = saved;
        }
        return rc;
    }
    ~OpenFile();
};

// The outcome of the last close that ran on this thread (an errno, 0 for
// success, -1 when none ran). The last reference to an open file closes its
// descriptor, so CloseHandle learns through this whether its own release was
// the last one and, if so, whether the close failed.
thread_local int t_closeOutcome = -1;

OpenFile::~OpenFile() { t_closeOutcome = Close() != 0 ? errno : 0; }

HandleTable<OpenFile>& FileTable() {
    static auto* table = new HandleTable<OpenFile>();
    return *table;
}

// True when a handle of this process has the file open for its data and
// does not share writing, so that it may not be opened for writing (or
// truncated) again: ERROR_SHARING_VIOLATION, as share modes decide on
// Windows. Linux enforces no sharing itself; without this, copying a file
// onto itself would truncate it through the destination's open.
bool WriteConflictsWithOpenHandle(const struct stat& st) {
    return FileTable().Any([&](const OpenFile& f) {
        return f.fd >= 0 && !f.pathOnly && !f.isDirectory && (f.canRead || f.canWrite) && f.device == st.st_dev &&
               f.inode == st.st_ino && !(f.shareMode & FILE_SHARE_WRITE);
    });
}

std::shared_ptr<OpenFile> FindFile(HANDLE h) {
    if (h == INVALID_HANDLE_VALUE || h == nullptr) return nullptr;
    return FileTable().Find(IdOf(h));
}

BOOL Fail(DWORD code) {
    Os::SetLastError(code);
    return FALSE_;
}
BOOL FailErrno(int err) {
    Os::SetLastErrorFromErrno(err);
    return FALSE_;
}
BOOL FailErrnoAt(int err, const std::string& path, ExistsAs exists = ExistsAs::FileExists) {
    Os::SetLastErrorFromErrnoAtPath(err, path.c_str(), exists);
    return FALSE_;
}

// The native path without the trailing "/" that a trailing separator adds.
std::string NoSlash(const ResolvedPath& rp) {
    if (rp.IsRoot()) return rp.drive.root;
    std::string p = rp.native;
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    return p;
}

FileIdentity IdentityOf(const struct statx& sx) {
    FileIdentity identity;
    identity.device = makedev(sx.stx_dev_major, sx.stx_dev_minor);
    identity.inode = sx.stx_ino;
    identity.isFolder = S_ISDIR(sx.stx_mode);
    if (sx.stx_mask & STATX_BTIME) {
        identity.hasBirth = true;
        identity.birthSeconds = sx.stx_btime.tv_sec;
        identity.birthNanoseconds = sx.stx_btime.tv_nsec;
    }
    return identity;
}

// The identity of a resolved path from the resolution's own look at it.
FileIdentity IdentityOf(const ResolvedPath& rp) {
    FileIdentity identity;
    identity.device = rp.nativeStat.st_dev;
    identity.inode = rp.nativeStat.st_ino;
    identity.isFolder = S_ISDIR(rp.nativeStat.st_mode);
    if (rp.nativeHasBirth) {
        identity.hasBirth = true;
        identity.birthSeconds = rp.nativeBirthSeconds;
        identity.birthNanoseconds = rp.nativeBirthNanoseconds;
    }
    return identity;
}

std::string PathOf(const ResolvedPath& rp) { return rp.IsRoot() ? rp.drive.root : rp.native; }

bool IsSystemFolderName(std::string_view name, bool onDriveC) {
    if (name == "lost+found") return true;
    if (!onDriveC) return false;
    static const char* const kNames[] = {"bin", "boot", "dev", "etc", "proc", "run", "sbin",
                                         "srv", "sys", "usr", "var", "snap"};
    for (auto n : kNames)
        if (name == n) return true;
    return name.rfind("lib", 0) == 0;
}

Win32::FILETIME ToFt(const struct statx_timestamp& t) { return FileTimeFromUnix(t.tv_sec, t.tv_nsec); }

Win32::FILETIME CreationOf(const struct statx& sx) {
    if (sx.stx_mask & STATX_BTIME) return ToFt(sx.stx_btime);
    const auto& c = sx.stx_ctime;
    const auto& m = sx.stx_mtime;
    bool cEarlier = c.tv_sec < m.tv_sec || (c.tv_sec == m.tv_sec && c.tv_nsec < m.tv_nsec);
    return ToFt(cEarlier ? c : m);
}

enum class Entry { Ok, Special, Error };

// Fills `d` from the entry `name` in `dirfd` (never following a symlink).
Entry FillEntry(int dirfd, const char* name, std::string_view nameForFlags, bool inDriveRoot, bool onDriveC,
                FindData& d, int& err) {
    struct statx sx {};
    if (::statx(dirfd, name, AT_SYMLINK_NOFOLLOW | AT_STATX_SYNC_AS_STAT, STATX_BASIC_STATS | STATX_BTIME, &sx) !=
        0) {
        err = errno;
        return Entry::Error;
    }
    d = FindData{};
    mode_t mode = sx.stx_mode;
    bool isDir = false;
    bool special = false;
    if (S_ISLNK(mode)) {
        struct stat target {};
        bool targetIsDir = ::fstatat(dirfd, name, &target, 0) == 0 && S_ISDIR(target.st_mode);
        d.attributes = FILE_ATTRIBUTE_REPARSE_POINT | (targetIsDir ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_ARCHIVE);
        isDir = targetIsDir;
    } else if (S_ISDIR(mode)) {
        d.attributes = FILE_ATTRIBUTE_DIRECTORY;
        isDir = true;
        if (!(mode & S_IWUSR)) d.attributes |= FILE_ATTRIBUTE_READONLY;
    } else if (S_ISREG(mode)) {
        d.attributes = FILE_ATTRIBUTE_ARCHIVE;
        d.size = sx.stx_size;
        if (!(mode & S_IWUSR)) d.attributes |= FILE_ATTRIBUTE_READONLY;
    } else {
        // A FIFO, device or socket: described for a listing that wants it.
        d.attributes = FILE_ATTRIBUTE_DEVICE;
        special = true;
    }
    if (!nameForFlags.empty() && nameForFlags[0] == '.' && nameForFlags != "." && nameForFlags != "..")
        d.attributes |= FILE_ATTRIBUTE_HIDDEN;
    if (inDriveRoot && isDir && IsSystemFolderName(nameForFlags, onDriveC)) d.attributes |= FILE_ATTRIBUTE_SYSTEM;
    d.lastWriteTime = ToFt(sx.stx_mtime);
    d.lastAccessTime = ToFt(sx.stx_atime);
    d.creationTime = CreationOf(sx);
    return special ? Entry::Special : Entry::Ok;
}

}  // namespace

// ---- Files by handle -------------------------------------------------------------------

namespace {

// What one CreateFile asks for, once its path has been resolved.
struct OpenRequest {
    const ResolvedPath& rp;
    std::string native;  // the path to open (the drive root for a root)
    DWORD disposition;
    DWORD flags;
    DWORD shareMode;
    mode_t newFileMode;
    bool wantRead;
    bool wantWrite;
    bool truncates;  // CREATE_ALWAYS or TRUNCATE_EXISTING
};

// What CreateFile finds at the path before it opens anything.
enum class Found { Nothing, Folder, File };

// What is there now decides folders, special files and read-only files,
// because Linux would open a FIFO (and block), write a file without write
// permission as root, or truncate a file another handle of ours does not
// share for writing. Returns false with the last error set when what is
// there refuses the request; a folder is judged by OpenFolder.
bool ClassifyExisting(const OpenRequest& req, Found& found) {
    const ResolvedPath& rp = req.rp;
    // The resolution's lstat of the path (and its pseudo-file-system check)
    // stands for a stat here, unless the last name is a symlink, which may
    // lead elsewhere, or the path ended with a separator.
    const bool resolvedItself = !rp.IsRoot() && !rp.windows.trailingSeparator &&
                                (rp.nativeStatError == ENOENT ||
                                 (rp.nativeStatError == 0 && !S_ISLNK(rp.nativeStat.st_mode)));
    // A symlink may lead onto a pseudo file system: never opened there.
    if (!resolvedItself && IsPathOnPseudoFileSystem(req.native)) return Fail(ERROR_ACCESS_DENIED);
    struct stat pre {};
    bool present;
    if (resolvedItself) {
        present = rp.nativeStatError == 0;
        if (present) pre = rp.nativeStat;
    } else {
        present = ::stat(req.native.c_str(), &pre) == 0;
    }
    found = Found::Nothing;
    if (!present) return true;
    if (S_ISDIR(pre.st_mode)) {
        found = Found::Folder;
        return true;
    }
    if (!S_ISREG(pre.st_mode)) return Fail(req.disposition == CREATE_NEW ? ERROR_FILE_EXISTS : ERROR_ACCESS_DENIED);
    found = Found::File;
    // CREATE_NEW fails on the file anyway, with ERROR_FILE_EXISTS.
    if (req.disposition == CREATE_NEW || !(req.wantWrite || req.truncates)) return true;
    if (!(pre.st_mode & S_IWUSR)) return Fail(ERROR_ACCESS_DENIED);
    if (WriteConflictsWithOpenHandle(pre)) return Fail(ERROR_SHARING_VIOLATION);
    return true;
}

// The open file gets its handle id. The table may be full (or the ids used
// up): then the file is closed again and kept, even when it was to be
// deleted on close.
HANDLE RegisterHandle(std::shared_ptr<OpenFile> file, DWORD lastErrorOnSuccess) {
    uint64_t id = FileTable().Insert(file);
    if (!id) {
        file->deleteOnClose.clear();
        Os::SetLastError(ERROR_TOO_MANY_OPEN_FILES);
        return INVALID_HANDLE_VALUE;
    }
    Os::SetLastError(lastErrorOnSuccess);
    return HandleOf(id);
}

// A folder opens only with backup semantics, as on Windows, and only for its
// attributes and times: nothing is created or truncated, and the descriptor
// is read-only.
HANDLE OpenFolder(const OpenRequest& req) {
    if (!(req.flags & FILE_FLAG_BACKUP_SEMANTICS) || req.truncates) {
        Os::SetLastError(ERROR_ACCESS_DENIED);
        return INVALID_HANDLE_VALUE;
    }
    if (req.disposition == CREATE_NEW) {
        Os::SetLastError(ERROR_FILE_EXISTS);
        return INVALID_HANDLE_VALUE;
    }
    int fd = ::open(req.native.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        FailErrnoAt(errno, req.native);
        return INVALID_HANDLE_VALUE;
    }
    // The path may have changed since the look: the descriptor decides.
    if (IsOnPseudoFileSystem(fd)) {
        ::close(fd);
        Os::SetLastError(ERROR_ACCESS_DENIED);
        return INVALID_HANDLE_VALUE;
    }
    auto file = std::make_shared<OpenFile>();
    file->fd = fd;
    file->isDirectory = true;
    return RegisterHandle(std::move(file), req.disposition == OPEN_ALWAYS ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
}

// A descriptor an open by disposition gave, and how it came.
struct Opened {
    int fd = -1;
    bool created = false;   // this open made the file
    bool existed = false;   // an *_ALWAYS open found it there
    bool pathOnly = false;  // O_PATH: for the attributes alone
    struct statx sx {};
    struct stat st {};
};

// The open(2) calls of a disposition. Another process may delete or make
// the file between them, so CREATE_ALWAYS and OPEN_ALWAYS try again when
// the file vanished after their exclusive create found it. Returns the errno
// of the last failed call, 0 when `out.fd` is open.
int OpenDescriptor(const OpenRequest& req, Opened& out) {
    const int accmode = req.wantRead && req.wantWrite ? O_RDWR : req.wantWrite ? O_WRONLY : O_RDONLY;
    // O_NONBLOCK: a FIFO put there since the look must not block the open.
    const int base = accmode | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
    // A file this open creates is a new regular file, which no open blocks
    // on: made without O_NONBLOCK, it needs no F_SETFL afterwards.
    const int creating = (base & ~O_NONBLOCK) | O_CREAT | O_EXCL;
    const char* native = req.native.c_str();
    const DWORD disposition = req.disposition;
    int err = 0;
    for (int attempt = 0; attempt < 4 && out.fd < 0; ++attempt) {
        switch (disposition) {
            case CREATE_NEW:
                out.fd = ::open(native, creating, req.newFileMode);
                out.created = out.fd >= 0;
                break;
            case CREATE_ALWAYS:
            case OPEN_ALWAYS:
                out.fd = ::open(native, creating, req.newFileMode);
                if (out.fd >= 0) {
                    out.created = true;
                } else if (errno == EEXIST) {
                    out.fd = ::open(native, base | (disposition == CREATE_ALWAYS ? O_TRUNC : 0));
                    out.existed = out.fd >= 0;
                }
                break;
            case OPEN_EXISTING:
                out.fd = ::open(native, base);
                break;
            case TRUNCATE_EXISTING:
                out.fd = ::open(native, base | O_TRUNC);
                break;
        }
        if (out.fd >= 0) return 0;
        err = errno;
        if (!req.wantRead && !req.wantWrite && !req.truncates && err == EACCES &&
            (disposition == OPEN_EXISTING || disposition == OPEN_ALWAYS)) {
            // A handle for the attributes only.
            out.fd = ::open(native, O_PATH | O_CLOEXEC);
            if (out.fd >= 0) {
                out.pathOnly = true;
                out.existed = disposition == OPEN_ALWAYS;
                return 0;
            }
            err = errno;
        }
        // CREATE_ALWAYS / OPEN_ALWAYS raced with a delete: try again.
        if (!((disposition == CREATE_ALWAYS || disposition == OPEN_ALWAYS) && err == ENOENT)) break;
    }
    return err;
}

// Opens (or makes) the file as the disposition says, then looks at
// what the descriptor is: the path may have changed since the first look,
// and only a regular file (or, with backup semantics, a folder) off the
// pseudo file systems is ever handed out. Returns false with the last error
// set.
bool OpenByDisposition(const OpenRequest& req, Found found, Opened& out) {
    const ResolvedPath& rp = req.rp;
    // A file created here is noted in its folder's kept listing.
    std::optional<OwnChangeInFolder> change;
    if (found == Found::Nothing && !rp.IsRoot() && req.disposition != OPEN_EXISTING &&
        req.disposition != TRUNCATE_EXISTING)
        change.emplace(rp.nativeParent, rp.ParentStat());
    const int err = OpenDescriptor(req, out);
    if (change) {
        if (out.created) change->Added(rp.nativeName);
        change.reset();
    }
    if (out.fd < 0) {
        Os::SetLastErrorFromErrnoAtPath(err, req.native.c_str(), ExistsAs::FileExists);
        return false;
    }
    // One look at the descriptor gives its kind and its identity (for
    // GetHandleIdentity).
    const bool looked = ::statx(out.fd, "", AT_EMPTY_PATH, STATX_BASIC_STATS | STATX_BTIME, &out.sx) == 0;
    out.st = looked ? StatOfStatx(out.sx) : (struct stat){};
    if (!looked ||
        !(S_ISREG(out.st.st_mode) || (S_ISDIR(out.st.st_mode) && (req.flags & FILE_FLAG_BACKUP_SEMANTICS))) ||
        IsOnPseudoFileSystem(out.fd, out.st)) {
        ::close(out.fd);
        out.fd = -1;
        return Fail(ERROR_ACCESS_DENIED);
    }
    // Of the flags F_SETFL can change, the open set only O_NONBLOCK (not
    // when it created the file).
    if (!out.pathOnly && !out.created) ::fcntl(out.fd, F_SETFL, 0);
    if (out.created && (req.flags & FILE_ATTRIBUTE_READONLY)) ::fchmod(out.fd, out.st.st_mode & 07555);
    return true;
}

// The open file of a descriptor OpenByDisposition gave, with what the sharing check,
// the handle's reads and writes and GetHandleIdentity need.
std::shared_ptr<OpenFile> OpenFileOf(const OpenRequest& req, const Opened& opened) {
    auto file = std::make_shared<OpenFile>();
    file->fd = opened.fd;
    file->canRead = !opened.pathOnly && req.wantRead;
    file->canWrite = !opened.pathOnly && req.wantWrite;
    file->pathOnly = opened.pathOnly;
    file->isDirectory = S_ISDIR(opened.st.st_mode);
    file->shareMode = req.shareMode;
    file->device = opened.st.st_dev;
    file->inode = opened.st.st_ino;
    file->identity = IdentityOf(opened.sx);
    file->identityKnown = true;
    if (req.flags & FILE_FLAG_DELETE_ON_CLOSE) file->deleteOnClose = req.native;
    return file;
}

}  // namespace

// Four steps once the request is valid: classify what is at the path, then
// open it as a folder or by the disposition, then register the handle.
HANDLE CreateFile(const DriveMap& drives, const char16_t* path, DWORD desiredAccess, DWORD shareMode,
                  DWORD disposition, DWORD flags, mode_t newFileMode) {
    ResolvedPath rp;
    if (DWORD e = ResolveWindowsPath(drives, path, rp)) {
        Os::SetLastError(e);
        return INVALID_HANDLE_VALUE;
    }
    const bool wantRead = desiredAccess & (GENERIC_READ | GENERIC_ALL | FILE_READ_DATA);
    const bool wantWrite = desiredAccess & (GENERIC_WRITE | GENERIC_ALL | FILE_WRITE_DATA | FILE_APPEND_DATA);
    if (disposition < CREATE_NEW || disposition > TRUNCATE_EXISTING ||
        (disposition == TRUNCATE_EXISTING && !wantWrite)) {
        Os::SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    const OpenRequest req{rp,        PathOf(rp), disposition, flags,
                          shareMode, newFileMode, wantRead,   wantWrite,
                          disposition == CREATE_ALWAYS || disposition == TRUNCATE_EXISTING};
    Found found = Found::Nothing;
    if (!ClassifyExisting(req, found)) return INVALID_HANDLE_VALUE;
    if (found == Found::Folder) return OpenFolder(req);
    Opened opened;
    if (!OpenByDisposition(req, found, opened)) return INVALID_HANDLE_VALUE;
    return RegisterHandle(OpenFileOf(req, opened), opened.existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
}

BOOL ReadFile(HANDLE h, void* buffer, DWORD count, DWORD* bytesRead) {
    if (bytesRead) *bytesRead = 0;
    auto f = FindFile(h);
    if (!f) return Fail(ERROR_INVALID_HANDLE);
    if (!f->canRead) return Fail(ERROR_ACCESS_DENIED);
    if (count && !buffer) return Fail(ERROR_INVALID_PARAMETER);
    size_t done = 0;
    while (done < count) {
        ssize_t n = ::read(f->fd, static_cast<char*>(buffer) + done, count - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            int err = errno;
            if (bytesRead) *bytesRead = static_cast<DWORD>(done);
            return FailErrno(err);
        }
        if (n == 0) break;
        done += static_cast<size_t>(n);
    }
    if (bytesRead) *bytesRead = static_cast<DWORD>(done);
    return TRUE_;
}

BOOL WriteFile(HANDLE h, const void* buffer, DWORD count, DWORD* bytesWritten) {
    if (bytesWritten) *bytesWritten = 0;
    auto f = FindFile(h);
    if (!f) return Fail(ERROR_INVALID_HANDLE);
    if (!f->canWrite) return Fail(ERROR_ACCESS_DENIED);
    if (count && !buffer) return Fail(ERROR_INVALID_PARAMETER);
    size_t done = 0;
    while (done < count) {
        ssize_t n = ::write(f->fd, static_cast<const char*>(buffer) + done, count - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            int err = errno;
            if (bytesWritten) *bytesWritten = static_cast<DWORD>(done);
            return FailErrno(err);
        }
        if (n == 0) {
            if (bytesWritten) *bytesWritten = static_cast<DWORD>(done);
            return Fail(ERROR_DISK_FULL);
        }
        done += static_cast<size_t>(n);
    }
    if (bytesWritten) *bytesWritten = static_cast<DWORD>(done);
    return TRUE_;
}

BOOL SetFilePointerEx(HANDLE h, int64_t distance, int64_t* newPosition, DWORD moveMethod) {
    auto f = FindFile(h);
    if (!f) return Fail(ERROR_INVALID_HANDLE);
    int whence = moveMethod == FILE_BEGIN ? SEEK_SET : moveMethod == FILE_CURRENT ? SEEK_CUR
               : moveMethod == FILE_END ? SEEK_END : -1;
    if (whence < 0) return Fail(ERROR_INVALID_PARAMETER);
    if (f->pathOnly) return Fail(ERROR_ACCESS_DENIED);
    off_t pos = ::lseek(f->fd, static_cast<off_t>(distance), whence);
    if (pos < 0) return errno == EINVAL ? Fail(ERROR_NEGATIVE_SEEK) : FailErrno(errno);
    if (newPosition) *newPosition = static_cast<int64_t>(pos);
    return TRUE_;
}

BOOL SetEndOfFile(HANDLE h) {
    auto f = FindFile(h);
    if (!f) return Fail(ERROR_INVALID_HANDLE);
    if (!f->canWrite) return Fail(ERROR_ACCESS_DENIED);
    off_t pos = ::lseek(f->fd, 0, SEEK_CUR);
    if (pos < 0) return FailErrno(errno);
    if (::ftruncate(f->fd, pos) != 0) return FailErrno(errno);
    return TRUE_;
}

BOOL GetFileSizeEx(HANDLE h, int64_t* size) {
    auto f = FindFile(h);
    if (!f) return Fail(ERROR_INVALID_HANDLE);
    if (!size) return Fail(ERROR_INVALID_PARAMETER);
    struct stat st {};
    if (::fstat(f->fd, &st) != 0) return FailErrno(errno);
    *size = S_ISREG(st.st_mode) ? static_cast<int64_t>(st.st_size) : 0;
    return TRUE_;
}

BOOL FlushFileBuffers(HANDLE h) {
    auto f = FindFile(h);
    if (!f) return Fail(ERROR_INVALID_HANDLE);
    if (!f->canWrite) return Fail(ERROR_ACCESS_DENIED);
    if (::fsync(f->fd) != 0 && errno != EINVAL && errno != EROFS) return FailErrno(errno);
    return TRUE_;
}

namespace {
bool FillTimes(const Win32::FILETIME* lastAccess, const Win32::FILETIME* lastWrite, struct timespec ts[2]) {
    ts[0].tv_sec = ts[1].tv_sec = 0;
    ts[0].tv_nsec = ts[1].tv_nsec = UTIME_OMIT;
    bool any = false;
    if (lastAccess && !IsFileTimeUnchanged(*lastAccess)) {
        ts[0] = TimespecFromFileTime(*lastAccess);
        any = true;
    }
    if (lastWrite && !IsFileTimeUnchanged(*lastWrite)) {
        ts[1] = TimespecFromFileTime(*lastWrite);
        any = true;
    }
    return any;
}
}  // namespace

BOOL SetFileTime(HANDLE h, const Win32::FILETIME* /*creation*/, const Win32::FILETIME* lastAccess,
                 const Win32::FILETIME* lastWrite) {
    auto f = FindFile(h);
    if (!f) return Fail(ERROR_INVALID_HANDLE);
    struct timespec ts[2];
    if (!FillTimes(lastAccess, lastWrite, ts)) return TRUE_;
    if (::futimens(f->fd, ts) == 0) return TRUE_;
    if (errno == EBADF) {
        // A handle for attributes only (O_PATH) is reached through /proc.
        std::string proc = "/proc/self/fd/" + std::to_string(f->fd);
        if (::utimensat(AT_FDCWD, proc.c_str(), ts, 0) == 0) return TRUE_;
    }
    return FailErrno(errno);
}

BOOL GetFileTime(HANDLE h, Win32::FILETIME* creation, Win32::FILETIME* lastAccess, Win32::FILETIME* lastWrite) {
    auto f = FindFile(h);
    if (!f) return Fail(ERROR_INVALID_HANDLE);
    struct statx sx {};
    if (::statx(f->fd, "", AT_EMPTY_PATH | AT_STATX_SYNC_AS_STAT, STATX_BASIC_STATS | STATX_BTIME, &sx) != 0)
        return FailErrno(errno);
    if (creation) *creation = CreationOf(sx);
    if (lastAccess) *lastAccess = ToFt(sx.stx_atime);
    if (lastWrite) *lastWrite = ToFt(sx.stx_mtime);
    return TRUE_;
}

BOOL CloseHandle(HANDLE h) {
    if (h == INVALID_HANDLE_VALUE || h == nullptr) return Fail(ERROR_INVALID_HANDLE);
    auto f = FileTable().Take(IdOf(h));
    if (!f) return Fail(ERROR_INVALID_HANDLE);
    // The descriptor is closed by the last reference, so no thread still in
    // a call on this handle sees it closed (or reused) under it. When this
    // release is the last, a failing close is reported here.
    t_closeOutcome = -1;
    f.reset();
    int outcome = t_closeOutcome;
    t_closeOutcome = -1;
    if (outcome > 0) return FailErrno(outcome);
    return TRUE_;
}

int NativeDescriptor(HANDLE h) {
    auto f = FindFile(h);
    return f ? f->fd : -1;
}

size_t OpenFileHandleCount() { return FileTable().Size(); }

// ---- Searches ---------------------------------------------------------------------------

namespace {

struct Search {
    std::mutex mutex;
    DIR* dir = nullptr;
    std::vector<FindData> pending;  // returned before the directory's own entries ("." and "..")
    size_t pendingNext = 0;
    bool inDriveRoot = false;
    bool onDriveC = false;
    ListOnly only = ListOnly::All;
    SpecialEntries specials = SpecialEntries::LeftOut;
    dev_t device = 0;  // of the listed folder
    ~Search() {
        if (dir) ::closedir(dir);
    }
    // A folder that is the mount point of a pseudo file system (procfs at
    // /proc, sysfs at /sys, ...): left out of the listing.
    bool IsPseudoMountPoint(const FindData& entry, const char* name) {
        if (!(entry.attributes & FILE_ATTRIBUTE_DIRECTORY) || (entry.attributes & FILE_ATTRIBUTE_REPARSE_POINT))
            return false;
        struct stat st {};
        if (::fstatat(::dirfd(dir), name, &st, AT_SYMLINK_NOFOLLOW) != 0 || st.st_dev == device) return false;
        int fd = ::openat(::dirfd(dir), name, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) return false;
        bool pseudo = IsOnPseudoFileSystem(fd);
        ::close(fd);
        return pseudo;
    }
    // Whether an entry of this type from the folder may be wanted: a
    // symlink may lead to a folder, and an unknown type is looked at.
    bool Wanted(unsigned char type) const {
        if (only == ListOnly::Files) return type != DT_DIR;
        if (only == ListOnly::Folders) return type == DT_DIR || type == DT_LNK || type == DT_UNKNOWN;
        return true;
    }
    // The next entry; false at the end (err 0) or on a failure (err set).
    bool Next(FindData& out, int& err) {
        err = 0;
        if (pendingNext < pending.size()) {
            out = pending[pendingNext++];
            return true;
        }
        if (!dir) return false;
        for (;;) {
            errno = 0;
            struct dirent* e = ::readdir(dir);
            if (!e) {
                err = errno;
                return false;
            }
            std::string_view name(e->d_name);
            if (name == "." || name == "..") continue;
            if (!Wanted(e->d_type)) continue;
            int entryErr = 0;
            Entry r = FillEntry(::dirfd(dir), e->d_name, name, inDriveRoot, onDriveC, out, entryErr);
            // Vanished entries are passed over; special files are listed
            // only when asked for.
            if (r == Entry::Error || (r == Entry::Special && specials != SpecialEntries::Listed)) continue;
            if (only != ListOnly::All &&
                ((out.attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) != (only == ListOnly::Folders))
                continue;
            if (IsPseudoMountPoint(out, e->d_name)) continue;
            out.nativeName = std::string(name);
            out.name = NativeNameToWindows(name);
            return true;
        }
    }
};

HandleTable<Search>& SearchTable() {
    static auto* table = new HandleTable<Search>();
    return *table;
}

bool IsAllPattern(std::u16string_view tail) { return tail == u"*" || tail == u"*.*"; }

// Opens a folder listing. Returns 0 or the error code.
DWORD OpenListing(const DriveMap& drives, std::u16string_view folder, bool withDots, std::shared_ptr<Search>& out) {
    ResolvedPath rp;
    if (DWORD e = ResolveWindowsPath(drives, folder, rp)) return e;
    std::string native = NoSlash(rp);
    DIR* dir = ::opendir(native.c_str());
    if (!dir) {
        int err = errno;
        if (err == ENOENT) return ERROR_PATH_NOT_FOUND;
        if (err == ENOTDIR) {
            struct stat st {};
            // A file where a folder is wanted; a missing folder further up is "path not found".
            return ::stat(native.c_str(), &st) == 0 ? ERROR_DIRECTORY : ERROR_PATH_NOT_FOUND;
        }
        return Win32FromErrno(err);
    }
    if (IsOnPseudoFileSystem(::dirfd(dir))) {
        ::closedir(dir);
        return ERROR_ACCESS_DENIED;
    }
    auto s = std::make_shared<Search>();
    s->dir = dir;
    struct stat folderSt {};
    if (::fstat(::dirfd(dir), &folderSt) == 0) s->device = folderSt.st_dev;
    s->inDriveRoot = rp.IsRoot();
    s->onDriveC = rp.drive.letter == u'C';
    if (withDots) {
        int err = 0;
        FindData dot;
        if (FillEntry(::dirfd(dir), ".", ".", false, false, dot, err) == Entry::Ok) {
            dot.attributes &= ~(FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_ARCHIVE);
            dot.attributes |= FILE_ATTRIBUTE_DIRECTORY;
            dot.name = u".";
            dot.nativeName = ".";
            s->pending.push_back(dot);
            FindData dotdot;
            if (rp.IsRoot() || FillEntry(::dirfd(dir), "..", "..", false, false, dotdot, err) != Entry::Ok)
                dotdot = dot;
            dotdot.name = u"..";
            dotdot.nativeName = "..";
            s->pending.push_back(dotdot);
        }
    }
    out = std::move(s);
    return ERROR_SUCCESS;
}

// The entry of one path. Returns 0 or the error code.
DWORD StatPath(const DriveMap& drives, std::u16string_view path, FindData& data) {
    ResolvedPath rp;
    if (DWORD e = ResolveWindowsPath(drives, path, rp)) return e;
    if (rp.IsRoot() || rp.windows.trailingSeparator) return ERROR_FILE_NOT_FOUND;
    int err = 0;
    Entry r = FillEntry(AT_FDCWD, rp.native.c_str(), rp.nativeName, rp.InDriveRoot(), rp.drive.letter == u'C', data,
                        err);
    if (r == Entry::Special) return ERROR_FILE_NOT_FOUND;
    if (r == Entry::Error) return Win32FromErrnoAtPath(err, rp.native.c_str());
    data.nativeName = rp.nativeName;
    data.name = NativeNameToWindows(rp.nativeName);
    return ERROR_SUCCESS;
}

}  // namespace

HANDLE FindFirstFile(const DriveMap& drives, const char16_t* pattern, FindData* data) {
    if (!pattern) {
        Os::SetLastError(ERROR_PATH_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    std::u16string_view p(pattern);
    size_t sep = p.find_last_of(u"\\/");
    auto s = std::make_shared<Search>();
    if (sep != std::u16string_view::npos && IsAllPattern(p.substr(sep + 1))) {
        std::u16string_view folder = p.substr(0, sep);
        // "C:\*" lists the root: keep the separator after the drive.
        std::u16string folderText(folder);
        if (folderText.size() == 2 && folderText[1] == u':') folderText.push_back(u'\\');
        if (DWORD e = OpenListing(drives, folderText, true, s)) {
            Os::SetLastError(e);
            return INVALID_HANDLE_VALUE;
        }
    } else {
        FindData one;
        if (DWORD e = StatPath(drives, p, one)) {
            Os::SetLastError(e);
            return INVALID_HANDLE_VALUE;
        }
        s->pending.push_back(std::move(one));
    }
    FindData first;
    int err = 0;
    if (!s->Next(first, err)) {
        Os::SetLastError(err ? Win32FromErrno(err) : ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    uint64_t id = SearchTable().Insert(s);
    if (!id) {
        Os::SetLastError(ERROR_TOO_MANY_OPEN_FILES);
        return INVALID_HANDLE_VALUE;
    }
    if (data) *data = std::move(first);
    Os::SetLastError(ERROR_SUCCESS);
    return HandleOf(id);
}

BOOL FindNextFile(HANDLE search, FindData* data) {
    if (search == INVALID_HANDLE_VALUE || !search) return Fail(ERROR_INVALID_HANDLE);
    auto s = SearchTable().Find(IdOf(search));
    if (!s) return Fail(ERROR_INVALID_HANDLE);
    std::lock_guard<std::mutex> lock(s->mutex);
    FindData next;
    int err = 0;
    if (!s->Next(next, err)) return err ? FailErrno(err) : Fail(ERROR_NO_MORE_FILES);
    if (data) *data = std::move(next);
    return TRUE_;
}

BOOL FindClose(HANDLE search) {
    if (search == INVALID_HANDLE_VALUE || !search) return Fail(ERROR_INVALID_HANDLE);
    if (!SearchTable().Take(IdOf(search))) return Fail(ERROR_INVALID_HANDLE);
    return TRUE_;
}

BOOL ListFolder(const DriveMap& drives, const char16_t* folder, std::vector<FindData>& entries, ListOnly only,
                SpecialEntries specials) {
    entries.clear();
    if (!folder) return Fail(ERROR_PATH_NOT_FOUND);
    std::shared_ptr<Search> s;
    if (DWORD e = OpenListing(drives, folder, false, s)) return Fail(e);
    s->only = only;
    s->specials = specials;
    FindData d;
    int err = 0;
    while (s->Next(d, err)) entries.push_back(std::move(d));
    if (err) {
        entries.clear();
        return FailErrno(err);
    }
    return TRUE_;
}

BOOL GetFindData(const DriveMap& drives, const char16_t* path, FindData& data) {
    if (!path) return Fail(ERROR_PATH_NOT_FOUND);
    if (DWORD e = StatPath(drives, path, data)) return Fail(e);
    return TRUE_;
}

// ---- Attributes and times by path -----------------------------------------------------

DWORD GetFileAttributes(const DriveMap& drives, const char16_t* path) {
    ResolvedPath rp;
    if (DWORD e = ResolveWindowsPath(drives, path, rp)) {
        Os::SetLastError(e);
        return INVALID_FILE_ATTRIBUTES;
    }
    FindData d;
    int err = 0;
    Entry r = FillEntry(AT_FDCWD, PathOf(rp).c_str(), rp.nativeName, rp.InDriveRoot(), rp.drive.letter == u'C', d,
                        err);
    if (r == Entry::Special) {
        Os::SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_FILE_ATTRIBUTES;
    }
    if (r == Entry::Error) {
        Os::SetLastErrorFromErrnoAtPath(err, PathOf(rp).c_str());
        return INVALID_FILE_ATTRIBUTES;
    }
    return d.attributes;
}

BOOL SetFileAttributes(const DriveMap& drives, const char16_t* path, DWORD attributes) {
    ResolvedPath rp;
    if (DWORD e = ResolveWindowsPath(drives, path, rp)) return Fail(e);
    if (attributes == INVALID_FILE_ATTRIBUTES) return Fail(ERROR_INVALID_PARAMETER);
    const std::string native = NoSlash(rp);
    struct stat st {};
    if (::lstat(native.c_str(), &st) != 0) return FailErrnoAt(errno, native);
    if (S_ISLNK(st.st_mode)) return TRUE_;
    if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) return Fail(ERROR_FILE_NOT_FOUND);
    mode_t mode = st.st_mode & 07777;
    mode_t wanted = mode;
    if (attributes & FILE_ATTRIBUTE_READONLY) {
        if (S_ISREG(st.st_mode)) wanted = mode & ~static_cast<mode_t>(0222);
    } else if (!(mode & S_IWUSR)) {
        wanted = mode | S_IWUSR;
    }
    if (wanted != mode && ::fchmodat(AT_FDCWD, native.c_str(), wanted, 0) != 0) return FailErrnoAt(errno, native);
    return TRUE_;
}

BOOL SetFileTimes(const DriveMap& drives, const char16_t* path, const Win32::FILETIME* /*creation*/,
                  const Win32::FILETIME* lastAccess, const Win32::FILETIME* lastWrite) {
    ResolvedPath rp;
    if (DWORD e = ResolveWindowsPath(drives, path, rp)) return Fail(e);
    const std::string native = NoSlash(rp);
    struct timespec ts[2];
    if (!FillTimes(lastAccess, lastWrite, ts)) {
        struct stat st {};
        if (::lstat(native.c_str(), &st) != 0) return FailErrnoAt(errno, native);
        return TRUE_;
    }
    if (::utimensat(AT_FDCWD, native.c_str(), ts, AT_SYMLINK_NOFOLLOW) != 0) return FailErrnoAt(errno, native);
    return TRUE_;
}

// ---- Files and folders by path -------------------------------------------------------

namespace {

// A path to create something under: when the look-up found its last name
// only as another entry's case twin ("A.txt" for "a.txt"), the path names
// the exact name instead, which does not exist yet. Returns 0 or the error
// code of the name's translation.
DWORD UseExactLastName(ResolvedPath& rp) {
    if (rp.IsRoot() || rp.windows.components.empty()) return ERROR_SUCCESS;
    std::string exact;
    if (DWORD e = WindowsNameToNative(rp.windows.components.back(), exact)) return e;
    if (exact == rp.nativeName) return ERROR_SUCCESS;
    rp.native = (rp.nativeParent == "/" ? std::string() : rp.nativeParent) + "/" + exact;
    if (rp.windows.trailingSeparator) rp.native.push_back('/');
    rp.nativeName = exact;
    rp.nativeStatError = ENOENT;
    return ERROR_SUCCESS;
}

}  // namespace

BOOL DeleteFile(const DriveMap& drives, const char16_t* path) {
    ResolvedPath rp;
    if (DWORD e = ResolveWindowsPath(drives, path, rp)) return Fail(e);
    if (rp.IsRoot()) return Fail(ERROR_ACCESS_DENIED);
    struct stat st {};
    if (::lstat(rp.native.c_str(), &st) != 0) return FailErrnoAt(errno, rp.native);
    if (S_ISDIR(st.st_mode)) return Fail(ERROR_ACCESS_DENIED);
    if (S_ISREG(st.st_mode) && !(st.st_mode & S_IWUSR)) return Fail(ERROR_ACCESS_DENIED);
    const std::string native = NoSlash(rp);
    if (::unlink(native.c_str()) != 0) return FailErrnoAt(errno, native);
    return TRUE_;
}

BOOL CreateDirectory(const DriveMap& drives, const char16_t* path) {
    ResolvedPath rp;
    if (DWORD e = ResolveWindowsPath(drives, path, rp)) return Fail(e);
    if (rp.IsRoot()) return Fail(ERROR_ALREADY_EXISTS);
    if (DWORD e = UseExactLastName(rp)) return Fail(e);
    const std::string native = NoSlash(rp);
    if (::mkdir(native.c_str(), 0777) != 0) return FailErrnoAt(errno, native, ExistsAs::AlreadyExists);
    return TRUE_;
}

DWORD CreateDirectories(const DriveMap& drives, const char16_t* path, mode_t newFolderMode) {
    auto done = [](DWORD code) {
        Os::SetLastError(code);
        return code;
    };
    WindowsPath wp;
    if (DWORD e = ParseWindowsPath(path, wp)) return done(e == ERROR_PATH_NOT_FOUND ? ERROR_BAD_PATHNAME : e);
    ResolvedPath rp;
    if (DWORD e = ResolveWindowsPath(drives, path, rp)) return done(e);
    if (rp.IsRoot()) return done(ERROR_ALREADY_EXISTS);
    if (DWORD e = UseExactLastName(rp)) return done(e);
    const std::string native = NoSlash(rp);
    // A folder whose path Linux could not take is not begun.
    if (native.size() >= kMaxNativePath) return done(ERROR_FILENAME_EXCED_RANGE);
    // Mostly the folder's own folder is there: one mkdir does (a walk from
    // the root would cost one per component, and a deep tree many).
    if (::mkdir(native.c_str(), newFolderMode) == 0) return done(ERROR_SUCCESS);
    if (const int err = errno; err == EEXIST)
        return done(ERROR_ALREADY_EXISTS);  // a folder or a file: either way the name is taken
    else if (err != ENOENT)
        return done(Win32FromErrnoAtPath(err, native.c_str(), ExistsAs::AlreadyExists));
    // The native components below the drive root (native names never hold "/").
    std::string current = rp.drive.root == "/" ? std::string() : rp.drive.root;
    std::string_view rest = std::string_view(native).substr(current.size());
    bool createdLast = false;
    size_t i = 0;
    while (i < rest.size()) {
        while (i < rest.size() && rest[i] == '/') ++i;
        size_t j = i;
        while (j < rest.size() && rest[j] != '/') ++j;
        if (j == i) break;
        current += "/";
        current.append(rest.substr(i, j - i));
        const bool last = j >= rest.size();
        i = j;
        if (::mkdir(current.c_str(), newFolderMode) == 0) {
            createdLast = last;
            continue;
        }
        int err = errno;
        if (err == EEXIST) {
            struct stat st {};
            if (::stat(current.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
                createdLast = false;
                continue;
            }
            return done(last ? ERROR_ALREADY_EXISTS : ERROR_PATH_NOT_FOUND);
        }
        return done(Win32FromErrnoAtPath(err, current.c_str(), ExistsAs::AlreadyExists));
    }
    return done(createdLast ? ERROR_SUCCESS : ERROR_ALREADY_EXISTS);
}

BOOL RemoveDirectory(const DriveMap& drives, const char16_t* path) {
    ResolvedPath rp;
    if (DWORD e = ResolveWindowsPath(drives, path, rp)) return Fail(e);
    if (rp.IsRoot()) return Fail(ERROR_ACCESS_DENIED);
    const std::string native = NoSlash(rp);
    struct stat st {};
    if (::lstat(native.c_str(), &st) != 0) return FailErrnoAt(errno, native);
    if (S_ISLNK(st.st_mode)) {
        struct stat target {};
        if (::stat(native.c_str(), &target) != 0 || !S_ISDIR(target.st_mode)) return Fail(ERROR_DIRECTORY);
        if (::unlink(native.c_str()) != 0) return FailErrnoAt(errno, native);
        return TRUE_;
    }
    if (!S_ISDIR(st.st_mode)) return Fail(ERROR_DIRECTORY);
    if (::rmdir(native.c_str()) != 0) {
        int err = errno;
        return Fail(err == ENOTEMPTY || err == EEXIST ? ERROR_DIR_NOT_EMPTY : Win32FromErrno(err));
    }
    return TRUE_;
}

namespace {

bool CopyData(int in, int out, int& err) {
    bool useCopyRange = true;
    for (;;) {
        if (useCopyRange) {
            ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, 1 << 30, 0);
            if (n > 0) continue;
            if (n == 0) return true;
            if (errno == EINTR) continue;
            if (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP || errno == EBADF ||
                errno == EPERM) {
                useCopyRange = false;
                continue;
            }
            err = errno;
            return false;
        }
        char buf[1 << 16];
        ssize_t n = ::read(in, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            err = errno;
            return false;
        }
        if (n == 0) return true;
        ssize_t off = 0;
        while (off < n) {
            ssize_t w = ::write(out, buf + off, static_cast<size_t>(n - off));
            if (w < 0) {
                if (errno == EINTR) continue;
                err = errno;
                return false;
            }
            off += w;
        }
    }
}

// Copies the regular file `in` (already open) to `target` with the mode and
// times of `st`. `exclusive` refuses an existing target. On failure nothing
// is left at `target` that this call made. Returns 0 or errno.
int CopyOpenFileTo(int in, const struct stat& st, const std::string& target, bool exclusive) {
    int out = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | (exclusive ? O_EXCL : 0), 0600);
    if (out < 0) return errno;
    int err = 0;
    bool ok = CopyData(in, out, err);
    if (ok && ::fchmod(out, st.st_mode & 07777) != 0) {
        // Keep going: the data is there; a mode that cannot be set is not fatal.
    }
    if (ok) {
        struct timespec ts[2] = {st.st_atim, st.st_mtim};
        ::futimens(out, ts);
    }
    if (::close(out) != 0 && ok) {
        ok = false;
        err = errno;
    }
    if (!ok) {
        ::unlink(target.c_str());
        return err ? err : EIO;
    }
    return 0;
}

std::string TempNameBeside(const std::string& target) {
    static std::atomic<uint32_t> counter{0};
    auto slash = target.find_last_of('/');
    std::string dir = slash == std::string::npos ? std::string(".") : target.substr(0, slash + 1);
    std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
    return dir + "." + name + ".hvmove-" + std::to_string(::getpid()) + "-" +
           std::to_string(counter.fetch_add(1, std::memory_order_relaxed));
}

int RenameNoReplace(const std::string& from, const std::string& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
    int err = errno;
    if (err != EINVAL && err != ENOSYS && err != ENOTSUP) return err;
    // The file system cannot refuse atomically: check first.
    struct stat st {};
    if (::lstat(to.c_str(), &st) == 0) return EEXIST;
    return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

// Whether two looks at a file see it unchanged: the same file, size, data
// and status change times.
bool SameLook(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
           a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec &&
           a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

// Moves a file or symlink to another device: copy beside the target, put it
// in place, remove the source. Returns 0 or errno; the source stays on failure.
// A file that is written to, or replaced under its name, while it is copied
// stays where it is and its copy goes (EBUSY): the source is removed only
// while it is still the file that was read.
int MoveAcrossDevices(const std::string& from, const struct stat& st, const std::string& to, bool replace) {
    std::string temp = TempNameBeside(to);
    if (S_ISLNK(st.st_mode)) {
        std::vector<char> buf(static_cast<size_t>(st.st_size > 0 ? st.st_size : 255) + 2);
        ssize_t n = ::readlink(from.c_str(), buf.data(), buf.size() - 1);
        if (n < 0) return errno;
        buf[static_cast<size_t>(n)] = 0;
        if (::symlink(buf.data(), temp.c_str()) != 0) return errno;
    } else {
        int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        if (in < 0) return errno;
        struct stat opened {};
        if (::fstat(in, &opened) != 0) {
            const int err = errno;
            ::close(in);
            return err;
        }
        int err = CopyOpenFileTo(in, opened, temp, true);
        struct stat read {}, named {};
        if (!err && (::fstat(in, &read) != 0 || !SameLook(opened, read) || ::lstat(from.c_str(), &named) != 0 ||
                     !SameLook(opened, named))) {
            ::unlink(temp.c_str());
            err = EBUSY;
        }
        ::close(in);
        if (err) return err;
    }
    int err = replace ? (::rename(temp.c_str(), to.c_str()) == 0 ? 0 : errno) : RenameNoReplace(temp, to);
    if (err) {
        ::unlink(temp.c_str());
        return err;
    }
    if (::unlink(from.c_str()) != 0) {
        err = errno;
        ::unlink(to.c_str());  // no second copy: the source is still there
        return err;
    }
    return 0;
}

}  // namespace

BOOL MoveFileEx(const DriveMap& drives, const char16_t* existing, const char16_t* target, DWORD flags) {
    return MoveFileEx(drives, existing, target, flags, nullptr);
}

BOOL MoveFileEx(const DriveMap& drives, const char16_t* existing, const char16_t* target, DWORD flags,
                MoveOutcome* outcome) {
    ResolvedPath src, dst;
    if (DWORD e = ResolveWindowsPath(drives, existing, src)) return Fail(e);
    if (DWORD e = ResolveWindowsPath(drives, target, dst)) return Fail(e);
    if (src.IsRoot() || dst.IsRoot()) return Fail(ERROR_ACCESS_DENIED);
    const std::string from = NoSlash(src);
    std::string to = NoSlash(dst);
    // The resolution's lstat of each path stands for one here.
    struct stat sst {};
    if (src.nativeStatError == 0)
        sst = src.nativeStat;
    else if (src.nativeStatError > 0)
        return FailErrnoAt(src.nativeStatError, from);
    else if (::lstat(from.c_str(), &sst) != 0)
        return FailErrnoAt(errno, from);
    FileIdentity sourceIdentity;
    bool sourceKnown = false;
    if (src.nativeStatError == 0) {
        sourceIdentity = IdentityOf(src);
        sourceKnown = true;
    }
    // Success: what moved, for the caller.
    auto report = [&](bool renamed) {
        if (!outcome) return;
        outcome->sourceKnown = sourceKnown;
        outcome->source = sourceIdentity;
        outcome->renamed = renamed;
    };
    const bool replace = flags & MOVEFILE_REPLACE_EXISTING;
    // The target's folder gains the name (and loses the source's when it is
    // the same folder): noted in its kept listing.
    OwnChangeInFolder change(dst.nativeParent, dst.ParentStat());
    auto moved = [&](const std::string& name, bool renamed) {
        change.Added(name);
        if (src.nativeParent == dst.nativeParent) change.Removed(src.nativeName);
        report(renamed);
        return TRUE_;
    };

    if (from == to) {
        // The target named the source itself, possibly in another case.
        std::string exact;
        if (DWORD e = WindowsNameToNative(dst.windows.components.back(), exact)) return Fail(e);
        if (exact == src.nativeName) {
            report(true);
            return TRUE_;
        }
        to = (dst.nativeParent == "/" ? std::string() : dst.nativeParent) + "/" + exact;
        int err = RenameNoReplace(from, to);
        return err ? FailErrnoAt(err, to, ExistsAs::AlreadyExists) : moved(exact, true);
    }
    // A target found only as another entry's case twin is a new name.
    if (DWORD e = UseExactLastName(dst)) return Fail(e);
    to = NoSlash(dst);
    if (from == to) {
        report(true);
        return TRUE_;
    }

    struct stat dstSt {};
    int err = 0;
    int dstError = dst.nativeStatError;
    if (dstError == 0)
        dstSt = dst.nativeStat;
    else if (dstError < 0)
        dstError = ::lstat(to.c_str(), &dstSt) == 0 ? 0 : errno;
    if (dstError == 0) {
        if (!replace) return Fail(ERROR_ALREADY_EXISTS);
        if (S_ISDIR(dstSt.st_mode) || S_ISDIR(sst.st_mode)) return Fail(ERROR_ACCESS_DENIED);
        if (S_ISREG(dstSt.st_mode) && !(dstSt.st_mode & S_IWUSR)) return Fail(ERROR_ACCESS_DENIED);
        err = ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
    } else {
        err = RenameNoReplace(from, to);
    }
    bool renamed = true;
    if (err == EXDEV) {
        if (!(flags & MOVEFILE_COPY_ALLOWED) || S_ISDIR(sst.st_mode)) return Fail(ERROR_NOT_SAME_DEVICE);
        err = MoveAcrossDevices(from, sst, to, replace);
        renamed = false;
    }
    if (err) return FailErrnoAt(err, to, ExistsAs::AlreadyExists);
    return moved(dst.nativeName, renamed);
}

BOOL MoveFile(const DriveMap& drives, const char16_t* existing, const char16_t* target) {
    return MoveFileEx(drives, existing, target, MOVEFILE_COPY_ALLOWED);
}

BOOL MoveFileOverHeld(const DriveMap& drives, const char16_t* existing, const char16_t* target, HANDLE held) {
    std::shared_ptr<OpenFile> file = FindFile(held);
    if (!file || file->fd < 0) return Fail(ERROR_INVALID_HANDLE);
    struct stat heldSt {};
    if (::fstat(file->fd, &heldSt) != 0) return FailErrno(errno);
    ResolvedPath src, dst;
    if (DWORD e = ResolveWindowsPath(drives, existing, src)) return Fail(e);
    if (DWORD e = ResolveWindowsPath(drives, target, dst)) return Fail(e);
    if (src.IsRoot() || dst.IsRoot()) return Fail(ERROR_ACCESS_DENIED);
    if (DWORD e = UseExactLastName(dst)) return Fail(e);
    const std::string from = NoSlash(src);
    const std::string to = NoSlash(dst);
    struct stat sst {};
    if (::lstat(from.c_str(), &sst) != 0) return FailErrnoAt(errno, from);
    if (!S_ISREG(sst.st_mode)) return Fail(ERROR_ACCESS_DENIED);
    OwnChangeInFolder change(dst.nativeParent);
    struct stat dstSt {};
    const bool present = ::lstat(to.c_str(), &dstSt) == 0;
    if (present && (dstSt.st_dev != heldSt.st_dev || dstSt.st_ino != heldSt.st_ino)) return Fail(ERROR_ALREADY_EXISTS);
    if (sst.st_dev != (present ? dstSt.st_dev : sst.st_dev)) return Fail(ERROR_NOT_SAME_DEVICE);
    // The mode first: the file under the old name is never seen with another.
    ::chmod(from.c_str(), heldSt.st_mode & 07777);
    const int err = present ? (::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno) : RenameNoReplace(from, to);
    if (err) return FailErrnoAt(err == EXDEV ? EXDEV : err, to, ExistsAs::AlreadyExists);
    change.Added(dst.nativeName);
    if (src.nativeParent == dst.nativeParent) change.Removed(src.nativeName);
    return TRUE_;
}

BOOL GetFileIdentity(const DriveMap& drives, const char16_t* path, FileIdentity& identity) {
    ResolvedPath rp;
    if (DWORD e = ResolveWindowsPath(drives, path, rp)) return Fail(e);
    const std::string native = NoSlash(rp);
    // The resolution looked at the path (without a trailing separator) already.
    if (rp.nativeStatError == 0) {
        identity = IdentityOf(rp);
        return TRUE_;
    }
    if (rp.nativeStatError > 0) return FailErrnoAt(rp.nativeStatError, native);
    struct statx sx {};
    if (::statx(AT_FDCWD, native.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS | STATX_BTIME, &sx) != 0)
        return FailErrnoAt(errno, native);
    identity = IdentityOf(sx);
    return TRUE_;
}

BOOL GetHandleIdentity(HANDLE h, FileIdentity& identity) {
    std::shared_ptr<OpenFile> file = FindFile(h);
    if (!file || file->fd < 0) return Fail(ERROR_INVALID_HANDLE);
    if (file->identityKnown) {
        identity = file->identity;
        return TRUE_;
    }
    struct statx sx {};
    if (::statx(file->fd, "", AT_EMPTY_PATH, STATX_BASIC_STATS | STATX_BTIME, &sx) != 0) return FailErrno(errno);
    identity = IdentityOf(sx);
    return TRUE_;
}

BOOL CopyFile(const DriveMap& drives, const char16_t* existing, const char16_t* target, BOOL failIfExists) {
    ResolvedPath src, dst;
    if (DWORD e = ResolveWindowsPath(drives, existing, src)) return Fail(e);
    if (DWORD e = ResolveWindowsPath(drives, target, dst)) return Fail(e);
    if (src.IsRoot() || dst.IsRoot()) return Fail(ERROR_ACCESS_DENIED);
    const std::string from = NoSlash(src);
    const std::string to = NoSlash(dst);
    int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (in < 0) return FailErrnoAt(errno, from);
    struct stat sst {};
    if (::fstat(in, &sst) != 0 || !S_ISREG(sst.st_mode)) {
        ::close(in);
        return Fail(ERROR_ACCESS_DENIED);
    }
    int fl = ::fcntl(in, F_GETFL);
    if (fl >= 0) ::fcntl(in, F_SETFL, fl & ~O_NONBLOCK);
    struct stat dst_st {};
    if (::stat(to.c_str(), &dst_st) == 0) {
        DWORD code = 0;
        if (failIfExists) code = ERROR_FILE_EXISTS;
        else if (dst_st.st_dev == sst.st_dev && dst_st.st_ino == sst.st_ino) code = ERROR_SHARING_VIOLATION;
        else if (!S_ISREG(dst_st.st_mode)) code = ERROR_ACCESS_DENIED;
        else if (!(dst_st.st_mode & S_IWUSR)) code = ERROR_ACCESS_DENIED;
        if (code) {
            ::close(in);
            return Fail(code);
        }
    }
    int err = CopyOpenFileTo(in, sst, to, failIfExists != 0);
    ::close(in);
    if (err) return FailErrnoAt(err, to);
    return TRUE_;
}

// ---- Folder deletion --------------------------------------------------------------------

namespace {

// Gives the caller's own folder `name` in `dirfd` read, write and search
// permission, without following a symlink.
void OpenUpFolder(int dirfd, const char* name) {
    int p = ::openat(dirfd, name, O_PATH | O_NOFOLLOW | O_DIRECTORY | O_CLOEXEC);
    if (p < 0) return;
    struct stat st {};
    if (::fstat(p, &st) == 0 && S_ISDIR(st.st_mode) && (st.st_uid == ::geteuid() || ::geteuid() == 0)) {
        std::string proc = "/proc/self/fd/" + std::to_string(p);
        ::chmod(proc.c_str(), (st.st_mode & 07777) | S_IRWXU);
    }
    ::close(p);
}

bool RemoveEntryAt(int dirfd, const char* name, int flags, int& firstErr) {
    if (::unlinkat(dirfd, name, flags) == 0 || errno == ENOENT) return true;
    int err = errno;
    if (err == EACCES || err == EPERM) {
        // The folder we are emptying may lack write permission: open it up.
        struct stat st {};
        if (::fstat(dirfd, &st) == 0 && (st.st_uid == ::geteuid() || ::geteuid() == 0) &&
            ::fchmod(dirfd, (st.st_mode & 07777) | S_IRWXU) == 0) {
            if (::unlinkat(dirfd, name, flags) == 0 || errno == ENOENT) return true;
            err = errno;
        }
    }
    if (!firstErr) firstErr = err;
    return false;
}

// Deletes everything below a folder (see DeleteFolderContents).
class DeleteContentsVisitor : public TreeVisitor {
public:
    int firstErr = 0;

    bool Visit(int dirFd, const std::string& name, const struct stat&, bool mountPoint) override {
        if (mountPoint) {
            // Its contents belong to another file system.
            Failed(EBUSY);
            return false;
        }
        return RemoveEntryAt(dirFd, name.c_str(), 0, firstErr);
    }
    int OpenFolder(int dirFd, const std::string& name, const struct stat&) override {
        int sub = ::openat(dirFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (sub < 0 && (errno == EACCES || errno == EPERM)) {
            OpenUpFolder(dirFd, name.c_str());
            sub = ::openat(dirFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        }
        if (sub < 0) return -1;
        struct stat subSt {};
        if (::fstat(sub, &subSt) == 0 && (subSt.st_mode & S_IRWXU) != S_IRWXU &&
            (subSt.st_uid == ::geteuid() || ::geteuid() == 0))
            ::fchmod(sub, (subSt.st_mode & 07777) | S_IRWXU);
        return sub;
    }
    bool LeaveFolder(int dirFd, const std::string& name, const struct stat&, bool entered, bool) override {
        if (!entered) return false;  // left as it is
        return RemoveEntryAt(dirFd, name.c_str(), AT_REMOVEDIR, firstErr);
    }
    void Failed(int err) override {
        if (!firstErr) firstErr = err;
    }
};

}  // namespace

bool DeleteNativeFolderContents(const std::string& nativeFolder) {
    int fd = ::open(nativeFolder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        int err = errno;
        if (err == ELOOP || err == ENOTDIR) {
            struct stat st {};
            if (::lstat(nativeFolder.c_str(), &st) == 0) {
                Os::SetLastError(ERROR_DIRECTORY);
                return false;
            }
        }
        Os::SetLastErrorFromErrnoAtPath(err, nativeFolder.c_str());
        return false;
    }
    DeleteContentsVisitor visitor;
    bool ok = WalkTree(fd, visitor);
    ::close(fd);
    if (!ok) Os::SetLastErrorFromErrno(visitor.firstErr ? visitor.firstErr : EIO);
    return ok;
}

bool DeleteNativeFolderTree(const std::string& nativeFolder) {
    std::string path = nativeFolder;
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
        Os::SetLastErrorFromErrnoAtPath(errno, path.c_str());
        return false;
    }
    if (S_ISLNK(st.st_mode)) {
        if (::unlink(path.c_str()) != 0) {
            Os::SetLastErrorFromErrnoAtPath(errno, path.c_str());
            return false;
        }
        return true;
    }
    if (!S_ISDIR(st.st_mode)) {
        Os::SetLastError(ERROR_DIRECTORY);
        return false;
    }
    bool ok = DeleteNativeFolderContents(path);
    DWORD contentsError = ok ? 0 : Os::GetLastError();
    if (::rmdir(path.c_str()) != 0) {
        int err = errno;
        Os::SetLastError(contentsError ? contentsError
                         : (err == ENOTEMPTY || err == EEXIST) ? ERROR_DIR_NOT_EMPTY : Win32FromErrno(err));
        return false;
    }
    return true;
}

BOOL DeleteFolderContents(const DriveMap& drives, const char16_t* path) {
    ResolvedPath rp;
    if (DWORD e = ResolveWindowsPath(drives, path, rp)) return Fail(e);
    return DeleteNativeFolderContents(NoSlash(rp)) ? TRUE_ : FALSE_;
}

BOOL DeleteFolderTree(const DriveMap& drives, const char16_t* path) {
    ResolvedPath rp;
    if (DWORD e = ResolveWindowsPath(drives, path, rp)) return Fail(e);
    if (rp.IsRoot()) return Fail(ERROR_ACCESS_DENIED);
    return DeleteNativeFolderTree(NoSlash(rp)) ? TRUE_ : FALSE_;
}

// ---- Drives and volumes -------------------------------------------------------------

Win32::UINT GetDriveType(const DriveMap& drives, const char16_t* root) {
    WindowsPath wp;
    if (!root || ParseWindowsPath(root, wp) != 0 || !wp.IsRoot()) return DRIVE_NO_ROOT_DIR;
    const Drive* d = drives.Find(wp.drive);
    return d ? d->type : DRIVE_NO_ROOT_DIR;
}

namespace {

std::string DecodeUdevName(std::string_view s) {
    std::string out;
    auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\\' && i + 3 < s.size() && s[i + 1] == 'x' && hex(s[i + 2]) >= 0 && hex(s[i + 3]) >= 0) {
            out.push_back(static_cast<char>(hex(s[i + 2]) * 16 + hex(s[i + 3])));
            i += 3;
        } else {
            out.push_back(s[i]);
        }
    }
    return out;
}

std::string LabelOfDevice(const std::string& source) {
    if (source.empty() || source[0] != '/') return {};
    char* real = ::realpath(source.c_str(), nullptr);
    if (!real) return {};
    std::string device = real;
    std::free(real);
    DIR* dir = ::opendir("/dev/disk/by-label");
    if (!dir) return {};
    std::string label;
    while (struct dirent* e = ::readdir(dir)) {
        std::string_view n(e->d_name);
        if (n == "." || n == "..") continue;
        std::string link = "/dev/disk/by-label/" + std::string(n);
        char* target = ::realpath(link.c_str(), nullptr);
        if (!target) continue;
        bool same = device == target;
        std::free(target);
        if (same) {
            label = DecodeUdevName(n);
            break;
        }
    }
    ::closedir(dir);
    return label;
}

}  // namespace

BOOL GetVolumeInformation(const DriveMap& drives, const char16_t* root, VolumeInfo& info) {
    info = VolumeInfo{};
    WindowsPath wp;
    if (DWORD e = ParseWindowsPath(root, wp)) return Fail(e);
    if (!wp.IsRoot()) return Fail(ERROR_DIR_NOT_ROOT);
    const Drive* d = drives.Find(wp.drive);
    if (!d) return Fail(ERROR_PATH_NOT_FOUND);
    struct statvfs vfs {};
    if (::statvfs(d->root.c_str(), &vfs) != 0) {
        int err = errno;
        return Fail(err == ENOENT || err == ENOTDIR ? ERROR_NOT_READY : Win32FromErrno(err));
    }
    char* real = ::realpath(d->root.c_str(), nullptr);
    std::string rootReal = real ? real : d->root;
    std::free(real);
    MountEntry mount;
    if (FindMountOf(ParseMountInfo(ReadMountInfo()), rootReal, mount)) {
        info.fileSystemName = Os::Utf8ToUtf16(mount.fsType);
        info.label = Os::Utf8ToUtf16(LabelOfDevice(mount.source));
    }
    info.serialNumber = static_cast<DWORD>(vfs.f_fsid & 0xFFFFFFFFu);
    info.maxComponentLength = static_cast<DWORD>(vfs.f_namemax);
    info.flags = FILE_CASE_SENSITIVE_SEARCH | FILE_CASE_PRESERVED_NAMES | FILE_UNICODE_ON_DISK;
    if (vfs.f_flag & ST_RDONLY) info.flags |= FILE_READ_ONLY_VOLUME;
    return TRUE_;
}

BOOL GetDiskFreeSpaceEx(const DriveMap& drives, const char16_t* path, uint64_t* freeBytesAvailableToCaller,
                        uint64_t* totalBytes, uint64_t* totalFreeBytes) {
    ResolvedPath rp;
    if (DWORD e = ResolveWindowsPath(drives, path, rp)) return Fail(e);
    const std::string native = NoSlash(rp);
    struct statvfs vfs {};
    if (::statvfs(native.c_str(), &vfs) != 0) {
        int err = errno;
        return Fail(err == ENOENT ? ERROR_PATH_NOT_FOUND : Win32FromErrno(err));
    }
    const uint64_t unit = vfs.f_frsize ? vfs.f_frsize : vfs.f_bsize;
    if (freeBytesAvailableToCaller) *freeBytesAvailableToCaller = static_cast<uint64_t>(vfs.f_bavail) * unit;
    if (totalBytes) *totalBytes = static_cast<uint64_t>(vfs.f_blocks) * unit;
    if (totalFreeBytes) *totalFreeBytes = static_cast<uint64_t>(vfs.f_bfree) * unit;
    return TRUE_;
}

}  // namespace Os::Fs
