#pragma once
// File and folder operations on Windows-form paths with Win32 results and
// last-error codes (Os::GetLastError), over Linux calls.
//
// Every path argument is a Windows-form path translated through a DriveMap
// (Paths.h); a null or untranslatable path fails with the code that
// translation gives (3 or 123) and nothing on disk is touched. Results keep
// the Win32 shape: BOOL 1/0, INVALID_HANDLE_VALUE, INVALID_FILE_ATTRIBUTES;
// the reason of a failure is the thread's last error, always a Win32 code.
//
// What Linux adds or lacks, decided once here:
// - Attributes: 0x10 folder, 0x20 regular file, 0x2 hidden for names that
//   begin with ".", 0x1 read-only when the owner's write bit is clear, 0x400
//   for a symlink (0x410 when it leads to a folder, else 0x420; never
//   followed), 0x4 system for the top-level OS folders of the c: drive (bin,
//   boot, dev, etc, lib*, proc, run, sbin, srv, sys, usr, var, snap) and for
//   lost+found in any drive root. A drive root reports 0x10 (plus 0x1).
// - FIFOs, devices and sockets are left out of listings (unless a listing
//   asks for them: then they come with FILE_ATTRIBUTE_DEVICE, 0x40, and
//   size 0, so that a copy can say what it leaves out), are not found by
//   GetFileAttributes and FindFirstFile (ERROR_FILE_NOT_FOUND), and are
//   refused by CreateFile (ERROR_ACCESS_DENIED); DeleteFile removes them.
// - Creation time is the statx birth time where the file system has one,
//   else the earlier of the change and modify times. It cannot be set:
//   SetFileTime accepts it and leaves it.
// - The read-only attribute behaves as on Windows for everyone, root
//   included: opening a read-only file for writing or truncation, deleting it
//   and replacing it fail with ERROR_ACCESS_DENIED. On folders the attribute
//   is reported but SetFileAttributes does not remove write access (Windows
//   does not stop writes into a read-only folder either).
// - Share modes are enforced in one direction only: opening a file for
//   writing or truncation while a handle of this process has it open (same
//   device and inode) without FILE_SHARE_WRITE fails with
//   ERROR_SHARING_VIOLATION (32) and leaves the file untouched, so that a
//   copy onto itself cannot truncate its source. Other processes are not
//   seen (Linux has no mandatory sharing).
// - Pseudo file systems (procfs, sysfs, devtmpfs, ...) are never entered:
//   every call on a path there, or on a handle or listing that a symlink led
//   there, fails with ERROR_ACCESS_DENIED, and listings leave their mount
//   points out (PseudoFileSystems.h).
// - Names are compared without case only for look-up (Paths.h): an exact
//   name wins, then a unique case-insensitive match. What a call creates
//   under a new name (the target of MoveFileEx, the folders of
//   CreateDirectory and CreateDirectories) takes the exact name: a folder
//   holding "A.txt" gets a new "a.txt" beside it, never "A.txt" replaced or
//   merged into (on a file system that itself ignores case the exact name
//   is found, and the call fails as for any existing name).
#include <cstdint>
#include <string>
#include <vector>

#include <sys/types.h>

#include "OsLayer/Files/DriveMap.h"
#include "OsLayer/Win32Values.h"

namespace Os::Fs {

using Win32::BOOL;
using Win32::DWORD;
using Win32::HANDLE;

// One entry as a folder search reports it.
struct FindData {
    DWORD attributes = 0;
    Win32::FILETIME creationTime{};
    Win32::FILETIME lastAccessTime{};
    Win32::FILETIME lastWriteTime{};
    uint64_t size = 0;          // 0 for folders and symlinks
    std::u16string name;        // the Windows form of the entry's own name
    std::string nativeName;     // the entry's Linux name
};

// ---- Files by handle ---------------------------------------------------------------
// CreateFile: access (GENERIC_READ/WRITE/ALL, FILE_READ_DATA, FILE_WRITE_DATA,
// FILE_APPEND_DATA; none of them opens for attributes only), share mode
// (ignored), disposition (CREATE_NEW, CREATE_ALWAYS, OPEN_EXISTING,
// OPEN_ALWAYS, TRUNCATE_EXISTING) and flags (FILE_ATTRIBUTE_READONLY for a new
// file, FILE_FLAG_BACKUP_SEMANTICS to open a folder, FILE_FLAG_DELETE_ON_CLOSE).
// On success the last error is 0, or ERROR_ALREADY_EXISTS (183) when
// CREATE_ALWAYS or OPEN_ALWAYS found the file there. Failures: 2/3 missing,
// 80 CREATE_NEW over an existing file, 5 denied (also read-only files opened
// for writing, folders without FILE_FLAG_BACKUP_SEMANTICS, special files),
// 87 bad disposition or TRUNCATE_EXISTING without write access. A file it
// creates gets newFileMode (less the umask); an existing one keeps its mode.
HANDLE CreateFile(const DriveMap& drives, const char16_t* path, DWORD desiredAccess, DWORD shareMode,
                  DWORD creationDisposition, DWORD flagsAndAttributes, mode_t newFileMode = 0666);
// Reads until `count` bytes or the end of the file (TRUE with fewer bytes, 0 at
// the end). ERROR_INVALID_HANDLE for unknown handles, ERROR_ACCESS_DENIED
// when the handle was not opened for reading.
BOOL ReadFile(HANDLE file, void* buffer, DWORD count, DWORD* bytesRead);
BOOL WriteFile(HANDLE file, const void* buffer, DWORD count, DWORD* bytesWritten);
// moveMethod FILE_BEGIN/FILE_CURRENT/FILE_END; ERROR_NEGATIVE_SEEK before 0.
BOOL SetFilePointerEx(HANDLE file, int64_t distance, int64_t* newPosition, DWORD moveMethod);
// Cuts or extends the file at the current position.
BOOL SetEndOfFile(HANDLE file);
BOOL GetFileSizeEx(HANDLE file, int64_t* size);
BOOL FlushFileBuffers(HANDLE file);
// Null pointers, and times whose halves are both 0 or both all ones, leave a
// time unchanged; the creation time is accepted and left (see above).
BOOL SetFileTime(HANDLE file, const Win32::FILETIME* creation, const Win32::FILETIME* lastAccess,
                 const Win32::FILETIME* lastWrite);
BOOL GetFileTime(HANDLE file, Win32::FILETIME* creation, Win32::FILETIME* lastAccess, Win32::FILETIME* lastWrite);
// Closes a handle of CreateFile. ERROR_INVALID_HANDLE for one that is unknown
// or closed already (ids are never reused). A read or write still running on
// another thread finishes on the open file; the descriptor closes after it.
BOOL CloseHandle(HANDLE file);
// The native descriptor behind a handle (-1 when unknown); for code that
// needs a Linux call this layer does not offer. Valid while the handle is open.
int NativeDescriptor(HANDLE file);
// How many CreateFile handles are open in the process.
size_t OpenFileHandleCount();

// ---- Searches ---------------------------------------------------------------------------
// `pattern` is a folder followed by "*" or "*.*" (every entry of the folder,
// starting with "." and ".." as on Windows, also in a drive root, so a search
// of an empty folder starts too), or one path (that entry alone, named as it
// is stored). Other wildcards fail with ERROR_INVALID_NAME. A path with a
// trailing separator or a drive root as the single entry fails with
// ERROR_FILE_NOT_FOUND. Listing a file fails with ERROR_DIRECTORY (267), a
// missing folder with ERROR_PATH_NOT_FOUND.
HANDLE FindFirstFile(const DriveMap& drives, const char16_t* pattern, FindData* data);
// ERROR_NO_MORE_FILES (18) at the end.
BOOL FindNextFile(HANDLE search, FindData* data);
BOOL FindClose(HANDLE search);
// A whole folder at once, without "." and "..", in the order Linux
// enumerates it (an empty folder, also an empty drive root, gives an empty
// list). Fails as a "*" search does. With Files or Folders only the entries
// with FILE_ATTRIBUTE_DIRECTORY clear, or set, are kept; an entry that the
// folder itself names as not wanted is not looked at on disk.
// With specials Listed, FIFOs, devices and sockets are entries too (as
// files, FILE_ATTRIBUTE_DEVICE set).
enum class ListOnly { All, Files, Folders };
enum class SpecialEntries { LeftOut, Listed };
BOOL ListFolder(const DriveMap& drives, const char16_t* folder, std::vector<FindData>& entries,
                ListOnly only = ListOnly::All, SpecialEntries specials = SpecialEntries::LeftOut);
// The entry of one path (FindFirstFile of a single path).
BOOL GetFindData(const DriveMap& drives, const char16_t* path, FindData& data);

// ---- Attributes and times by path -----------------------------------------------------
DWORD GetFileAttributes(const DriveMap& drives, const char16_t* path);
// Only FILE_ATTRIBUTE_READONLY has an effect (see above); the other bits are
// accepted. A symlink is left as it is.
BOOL SetFileAttributes(const DriveMap& drives, const char16_t* path, DWORD attributes);
// Sets the times of a file or folder without opening it (a symlink's own
// times; its target is not touched).
BOOL SetFileTimes(const DriveMap& drives, const char16_t* path, const Win32::FILETIME* creation,
                  const Win32::FILETIME* lastAccess, const Win32::FILETIME* lastWrite);

// ---- Files and folders by path -------------------------------------------------------
// Deletes a file or a symlink (never its target). ERROR_ACCESS_DENIED for a
// folder, a drive root or a read-only file.
BOOL DeleteFile(const DriveMap& drives, const char16_t* path);
// Creates one folder: 183 when the name exists, 3 when the parent is missing.
BOOL CreateDirectory(const DriveMap& drives, const char16_t* path);
// The longest native path Linux takes, in bytes with its final NUL
// (PATH_MAX): the local path limit.
constexpr size_t kMaxNativePath = 4096;
// Creates a folder with every missing parent and returns the error code (0 on
// success): 183 when the folder (or a file of that name) exists already,
// 3 when a parent is a file, 161 (ERROR_BAD_PATHNAME) for a null, empty or
// relative path, 206 (ERROR_FILENAME_EXCED_RANGE) when the native path would
// not fit in kMaxNativePath, else the translation or disk code. Folders it
// creates get newFolderMode (less the umask).
DWORD CreateDirectories(const DriveMap& drives, const char16_t* path, mode_t newFolderMode = 0777);
// Removes an empty folder, or a symlink that leads to a folder (the link
// only). 145 when not empty, 267 for a file.
BOOL RemoveDirectory(const DriveMap& drives, const char16_t* path);
// MoveFileEx: renames files and folders. Without MOVEFILE_REPLACE_EXISTING an
// existing target fails with 183. A rename that changes only the case of the
// name is done. Across devices, with MOVEFILE_COPY_ALLOWED, a file (or a
// symlink, as a link) is copied with its times and mode and the source
// removed; a folder fails with ERROR_NOT_SAME_DEVICE (17), as MoveFile does
// on Windows.
BOOL MoveFileEx(const DriveMap& drives, const char16_t* existing, const char16_t* target, DWORD flags);
// MoveFile = MoveFileEx with MOVEFILE_COPY_ALLOWED.
BOOL MoveFile(const DriveMap& drives, const char16_t* existing, const char16_t* target);
// Puts the file `existing` in the place of the file that `held` (a handle of
// CreateFile) has open, when `target` is that file (the same device and
// inode) or names nothing: one rename on the same device, replacing the held
// file. The file at `target` afterwards has the permission bits of the held
// file. ERROR_ALREADY_EXISTS when `target` is another file (or a folder),
// ERROR_INVALID_HANDLE for an unknown handle, ERROR_NOT_SAME_DEVICE across
// devices; nothing is changed then.
BOOL MoveFileOverHeld(const DriveMap& drives, const char16_t* existing, const char16_t* target, HANDLE held);

// What tells one file from another: its device and inode (a symlink's own)
// and, where the file system keeps one, its birth time, so that a file made
// later under a freed inode number is another file.
struct FileIdentity {
    uint64_t device = 0;
    uint64_t inode = 0;
    bool hasBirth = false;
    int64_t birthSeconds = 0;
    uint32_t birthNanoseconds = 0;
    bool isFolder = false;
    bool SameFile(const FileIdentity& o) const {
        return device == o.device && inode == o.inode &&
               (!hasBirth || !o.hasBirth || (birthSeconds == o.birthSeconds && birthNanoseconds == o.birthNanoseconds));
    }
};
// The identity of the entry at a path (not following a final symlink).
BOOL GetFileIdentity(const DriveMap& drives, const char16_t* path, FileIdentity& identity);
// What MoveFileEx moved, for callers that track files by identity without
// asking the disk again: the source's identity as the move found it
// (sourceKnown), and whether the target is now that very file (renamed: a
// rename, or a target that named the source itself) rather than a copy of
// it made across devices.
struct MoveOutcome {
    bool sourceKnown = false;
    FileIdentity source;
    bool renamed = false;
};
// MoveFileEx that fills `outcome` (when not null) as it succeeds; the same
// results and error codes.
BOOL MoveFileEx(const DriveMap& drives, const char16_t* existing, const char16_t* target, DWORD flags,
                MoveOutcome* outcome);
// The identity of the file a handle of CreateFile has open.
BOOL GetHandleIdentity(HANDLE file, FileIdentity& identity);
// Copies a file's data, last write time and read-only mark (symlinks are
// followed, as CopyFile does). A partial copy is removed. Copying a file onto
// itself fails with ERROR_SHARING_VIOLATION and leaves it intact.
BOOL CopyFile(const DriveMap& drives, const char16_t* existing, const char16_t* target, BOOL failIfExists);

// Deletes everything below a folder, walking with openat/unlinkat and never
// following symlinks (a symlink is removed, its target untouched). Read-only
// files go too; folders without write or search permission that the caller
// owns are opened up first. Mount points inside the tree are not entered.
// FALSE (last error of the first failure) when something is left.
BOOL DeleteFolderContents(const DriveMap& drives, const char16_t* path);
// The contents as above and then the folder itself. A symlink given as the
// path is removed as a link.
BOOL DeleteFolderTree(const DriveMap& drives, const char16_t* path);
// The same two on native paths (for the application's own folders).
bool DeleteNativeFolderContents(const std::string& nativeFolder);
bool DeleteNativeFolderTree(const std::string& nativeFolder);

// ---- Drives and volumes -------------------------------------------------------------
// The drive type of a drive root ("C:", "C:\" or "\\?\C:\"):
// DRIVE_NO_ROOT_DIR (1) for anything else or an unknown letter.
Win32::UINT GetDriveType(const DriveMap& drives, const char16_t* root);

struct VolumeInfo {
    std::u16string label;             // the file system's label, empty when it has none
    std::u16string fileSystemName;    // as Linux names it ("ext4", "vfat", ...)
    DWORD serialNumber = 0;
    DWORD maxComponentLength = 0;
    DWORD flags = 0;                  // FILE_CASE_SENSITIVE_SEARCH | FILE_CASE_PRESERVED_NAMES | FILE_UNICODE_ON_DISK [| FILE_READ_ONLY_VOLUME]
};
// For a drive root ("C:" or "C:\"): 3 for an unknown drive, 144
// (ERROR_DIR_NOT_ROOT) for a deeper path, 21 (ERROR_NOT_READY) when the
// drive's folder cannot be reached.
BOOL GetVolumeInformation(const DriveMap& drives, const char16_t* root, VolumeInfo& info);
// Any path on a drive. Each output may be null.
BOOL GetDiskFreeSpaceEx(const DriveMap& drives, const char16_t* path, uint64_t* freeBytesAvailableToCaller,
                        uint64_t* totalBytes, uint64_t* totalFreeBytes);

}  // namespace Os::Fs
