#pragma once
// CLocalFileSystem: the IFileSystem of this computer. Paths are Windows-form
// paths translated through the drive map (OsLayer/Files); every operation
// returns the Win32-shaped result and keeps the Win32 error code as the
// object's last error, shared by all threads that use the object:
//   clear      LastError = 0 when the operation starts
//   on failure LastError = the thread's Win32 code right after a failing call
//   always     LastError = the thread's Win32 code right after the call,
//              success or not (RenameFile, GetFileAttributes_,
//              SetFileAttributes_, FolderExists)
// Operating-system failures are never thrown; the only exceptions are the
// argument checks "Argument FileFullPath is NULL" (GetFileInfo) and
// "SourceStr is NULL" (ExpandEnvironmentVariables).
//
// Files created with CREATE_ALWAYS or CREATE_NEW are tracked until
// CloseFile; when the link is given up, DeleteIncompleteFiles closes and
// deletes the ones still open. Destroying the object neither closes nor
// deletes tracked files.
//
// What this instance made itself it may remove for good; everything else
// goes to the Trash first. It knows its own entries by identity (device and
// inode) together with the path it made them under, never by name alone:
// - a file it created (or truncated) stays its own while a handle of it is
//   open, and after that as long as it has a temporary copy name (".~hv" +
//   16 hex digits + ".part"), that is until it is renamed to a real name;
// - a folder it created under a temporary copy name, until it is renamed.
// A user's file that only looks like a temporary copy is not its own.
//
// Replacing a file: RenameFile of its own file onto a path that a handle of
// this instance holds open for writing (opened under exactly that path)
// replaces the held file when the path still names it (or names nothing
// any more), in one rename, and the file then has the held file's
// permission bits: an overwritten 0755 script stays 0755. Any other rename
// never replaces an existing entry (ERROR_ALREADY_EXISTS).
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "OrvelleLib/FileSystems/CreatedFileTracker.h"
#include "OrvelleLib/FileSystems/FileSystem.h"
#include "OsLayer/Files/DriveMap.h"
#include "OsLayer/Files/Files.h"
#include "Platform/Environment.h"

namespace OrvelleLib {

class CLocalFileSystem : public virtual IFileSystem {
public:
    // Works on the drive map in force at each call (Os::Fs::DriveMap::Current).
    CLocalFileSystem();
    // Works on the given map for its whole life (two "computers" in one
    // process); a null map means the one in force.
    explicit CLocalFileSystem(std::shared_ptr<const Os::Fs::DriveMap> drives);
    ~CLocalFileSystem() override;

    // The process-wide instance that serves the other computer (made on
    // first use, on the drive map in force).
    static Base::SmartPtr<CLocalFileSystem> GetProcessInstance();

    Base::SmartPtr<CFileSystemInfo> GetFileSystemInfo() override;
    Base::SmartPtr<Base::List<Base::String>> GetDriveRoots() override;
    Base::SmartPtr<Base::List<Base::SmartPtr<CDriveInfo>>> GetDrives() override;
    Base::SmartPtr<Platform::CVolumeInformation> GetVolumeInformation_(const char16_t* driveRoot) override;
    Base::String ExpandEnvironmentVariables(const char16_t* text) override;
    void* CreateFile_(const char16_t* path, Win32::DWORD desiredAccess, Win32::DWORD shareMode,
                      Win32::DWORD creationDisposition, Win32::DWORD flagsAndAttributes) override;
    int ReadFile_(void* handle, void* buffer, Win32::DWORD count, Win32::DWORD* bytesRead) override;
    int WriteFile_(void* handle, const void* buffer, Win32::DWORD count, Win32::DWORD* bytesWritten) override;
    int SetFilePointerEx_(void* handle, Win32::LARGE_INTEGER distance, Win32::LARGE_INTEGER* newPosition,
                          Win32::DWORD moveMethod) override;
    int SetFileTime_(void* handle, const Win32::FILETIME* creation, const Win32::FILETIME* lastAccess,
                     const Win32::FILETIME* lastWrite) override;
    int CloseFile(void* handle) override;
    // Null path: ArgumentNullException "Argument FileFullPath is NULL". The
    // record's name is the last component of the path as given.
    Base::SmartPtr<CFileInfo> GetFileInfo(const char16_t* path) override;
    // The Trash first, except for a file of this instance's own (see the
    // top): that is deleted for good.
    int DeleteFile_(const char16_t* path) override;
    // MoveFile, or the replacement of a held file (see the top).
    int RenameFile(const char16_t* existingPath, const char16_t* newPath) override;
    Win32::DWORD GetFileAttributes_(const char16_t* path) override;
    int SetFileAttributes_(const char16_t* path, Win32::DWORD attributes) override;
    int FolderExists(const char16_t* path) override;
    int CreateFolder(const char16_t* path) override;
    // The Trash first (not for a folder of this instance's own); else the
    // contents (never through a symlink) and then the folder itself (a
    // symlink is removed as a link).
    int DeleteFolder(const char16_t* path) override;
    // The files of the folder (FIFOs, devices and sockets among them, with
    // FILE_ATTRIBUTE_DEVICE and size 0: they cannot be opened, and a copy
    // reports them as left out).
    Base::SmartPtr<Base::List<Base::SmartPtr<CFileInfo>>> GetFiles(const char16_t* folderPath) override;
    Base::SmartPtr<Base::List<Base::SmartPtr<CFileInfo>>> GetSubFolders(const char16_t* folderPath) override;
    Win32::DWORD GetLastError() override;
    // Sets the last-error value (for a server that refuses a request before
    // it reaches the file system).
    void SetLastError(Win32::DWORD code) { SetError(code); }

    // Closes and deletes (for good, never into the Trash) every file this
    // instance created and never closed, and removes its own temporary
    // copies (files and folders) that were never renamed; returns 1. Only
    // what is still the entry it made is removed. Tracking is paused while
    // it runs.
    virtual int DeleteIncompleteFiles();
    // Deletes a file for good (no Trash).
    int RemoveFile(const char16_t* path);

    // Moves a file or folder (a symlink as a link) to the Trash of its
    // volume: 1 on success, 0 when it cannot (no usable Trash, missing, a
    // drive root, a path of more than 260 characters); the caller then
    // deletes for good. Shared with the file-system server.
    int DeleteToRecycleBin(const char16_t* path);
    static int DeleteToRecycleBin(const Os::Fs::DriveMap& drives, const char16_t* path);

    // The environments ExpandEnvironmentVariables uses instead of those of
    // the platform instance (machine first, then the user's; either may be
    // null). Without them: the platform's, or the process environment when
    // there is no platform instance.
    void SetEnvironments(Base::SmartPtr<Platform::CEnvironment> machine, Base::SmartPtr<Platform::CEnvironment> user);

    // The drive map this instance works on now (the given one, else the one in force).
    std::shared_ptr<const Os::Fs::DriveMap> get_DriveMap() const { return Drives(); }
    Base::SmartPtr<CCreatedFileTracker> get_Tracker() const { return m_Tracker; }
    int get_TrackingEnabled() const { return m_TrackingEnabled.load(); }

private:
    std::shared_ptr<const Os::Fs::DriveMap> Drives() const;
    void SetError(Win32::DWORD code) { m_LastError.store(code, std::memory_order_relaxed); }
    void SetErrorFromThread();
    Base::SmartPtr<Base::List<Base::SmartPtr<CFileInfo>>> ListEntries(const char16_t* folderPath, bool folders);

    // ---- Own entries (see the top) ----
    using IdentityKey = std::pair<uint64_t, uint64_t>;
    struct OwnEntry {
        std::u16string path;         // where it is now
        std::vector<void*> handles;  // open handles of it
        bool folder = false;
        Os::Fs::FileIdentity identity;
    };
    struct WriteHandle {
        std::u16string path;  // as opened
    };
    // After a successful CreateFile_.
    void NoteOpened(void* handle, const char16_t* path, Win32::DWORD desiredAccess, Win32::DWORD disposition,
                    Win32::DWORD createError);
    // After CloseFile.
    void NoteClosed(void* handle, bool ok);
    // The own entry at exactly this path (its identity and the path it was
    // made under both agree); erases it when `take`.
    bool IsOwn(const char16_t* path, bool folder, bool take);
    // A handle open for writing under exactly this path, or null.
    void* HeldForWriting(const char16_t* path);

    // The own entry of exactly this identity and path, under m_OwnLock.
    OwnEntry* FindOwnLocked(const Os::Fs::FileIdentity& id, std::u16string_view path, bool folder);
    // The own entry of this identity (the file as found under newPath after
    // a rename) follows it there, under m_OwnLock.
    void UpdateOwnAfterRename(const Os::Fs::FileIdentity& id, const char16_t* newPath);

    std::mutex m_OwnLock;
    std::map<IdentityKey, OwnEntry> m_Own;
    std::map<void*, WriteHandle> m_WriteHandles;
    // While DeleteIncompleteFiles runs: the files that a close made the
    // user's meanwhile (the walk's own closes among them).
    bool m_Walking = false;
    std::map<IdentityKey, OwnEntry> m_ClosedDuringWalk;

    std::shared_ptr<const Os::Fs::DriveMap> m_Drives;  // null: the map in force
    std::atomic<uint32_t> m_LastError{0};
    std::atomic<int> m_TrackingEnabled{1};
    std::mutex m_DeleteIncompleteMutex;  // one DeleteIncompleteFiles at a time
    Base::SmartPtr<CCreatedFileTracker> m_Tracker;
    Base::Lock m_EnvLock;
    Base::SmartPtr<Platform::CEnvironment> m_MachineEnv;
    Base::SmartPtr<Platform::CEnvironment> m_UserEnv;
    bool m_HasEnvironments = false;
};

}  // namespace OrvelleLib
