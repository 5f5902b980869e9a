#pragma once
// IFileSystem: the one abstract file system that everything touching a disk
// goes through, on this computer or on the other one.
//
// Conventions every implementation keeps:
// - Paths are absolute Windows-form UTF-16 texts ("C:\dir\file.txt"), split
//   and joined only with GetParentPath, GetFileName and CombinePath.
// - Handles are opaque 8-byte values that only the file system that made them
//   can use; INVALID_HANDLE_VALUE means no handle.
// - Results: int 0 is failure, any other value success; attributes use
//   0xFFFFFFFF (INVALID_FILE_ATTRIBUTES) for failure; objects are a null
//   SmartPtr on failure. Operating-system failures are never thrown.
// - Last error: one Win32 code per object, shared by every thread that uses
//   it, read with GetLastError right after a failing call.
//
// The operations below marked "built on the others" are implemented here on
// top of the pure ones (so a wrapper gets them on top of its own behaviour)
// and are not overridden by the implementations.
#include <cstdint>

#include "Base/List.h"
#include "Base/Lock.h"
#include "Base/Object.h"
#include "Base/SmartPtr.h"
#include "Base/String.h"
#include "OrvelleLib/FileSystems/DriveInfo.h"
#include "OrvelleLib/FileSystems/FileInfo.h"
#include "OrvelleLib/FileSystems/FileSystemInfo.h"
#include "OrvelleLib/FileSystems/VolumeInformation.h"
#include "OsLayer/Win32Values.h"

namespace OrvelleLib {

class IFileSystem : public virtual Base::Object {
public:
    IFileSystem();
    ~IFileSystem() override;
    IFileSystem(const IFileSystem&) = delete;
    IFileSystem& operator=(const IFileSystem&) = delete;

    // 0: a new information record; null when it cannot be had.
    virtual Base::SmartPtr<CFileSystemInfo> GetFileSystemInfo() = 0;
    // 1: the removable and fixed drives as drive names ("c:"), a to z.
    virtual Base::SmartPtr<Base::List<Base::String>> GetDriveRoots() = 0;
    // 2: the drives of types 2 to 6, a to z.
    virtual Base::SmartPtr<Base::List<Base::SmartPtr<CDriveInfo>>> GetDrives() = 0;
    // 3: label and sizes of the volume of a drive root ("c:" or "c:\"); null
    // on failure or for a null root. A deeper path gets the drive's label and
    // the sizes of the file system that holds its nearest existing folder.
    virtual Base::SmartPtr<Platform::CVolumeInformation> GetVolumeInformation_(const char16_t* driveRoot) = 0;
    // 4: text with %NAME% references expanded on that computer; unknown
    // names stay as written.
    virtual Base::String ExpandEnvironmentVariables(const char16_t* text) = 0;
    // 5: CreateFileW without security attributes or template;
    // INVALID_HANDLE_VALUE on failure.
    virtual void* CreateFile_(const char16_t* path, Win32::DWORD desiredAccess, Win32::DWORD shareMode,
                              Win32::DWORD creationDisposition, Win32::DWORD flagsAndAttributes) = 0;
    // 6, 7: synchronous ReadFile / WriteFile.
    virtual int ReadFile_(void* handle, void* buffer, Win32::DWORD count, Win32::DWORD* bytesRead) = 0;
    virtual int WriteFile_(void* handle, const void* buffer, Win32::DWORD count, Win32::DWORD* bytesWritten) = 0;
    // 8: SetFilePointerEx (FILE_BEGIN, FILE_CURRENT, FILE_END).
    virtual int SetFilePointerEx_(void* handle, Win32::LARGE_INTEGER distance, Win32::LARGE_INTEGER* newPosition,
                                  Win32::DWORD moveMethod) = 0;
    // 9: SetFileTime; a null pointer leaves that time unchanged.
    virtual int SetFileTime_(void* handle, const Win32::FILETIME* creation, const Win32::FILETIME* lastAccess,
                             const Win32::FILETIME* lastWrite) = 0;
    // 10: CloseHandle.
    virtual int CloseFile(void* handle) = 0;
    // 11: the record of the file or folder at path; null when it does not exist.
    virtual Base::SmartPtr<CFileInfo> GetFileInfo(const char16_t* path) = 0;
    // 12: deletes a file, into the recycle bin where possible.
    virtual int DeleteFile_(const char16_t* path) = 0;
    // 13: MoveFileW.
    virtual int RenameFile(const char16_t* existingPath, const char16_t* newPath) = 0;
    // 14: GetFileAttributesW; 0xFFFFFFFF on failure.
    virtual Win32::DWORD GetFileAttributes_(const char16_t* path) = 0;
    // 15: SetFileAttributesW.
    virtual int SetFileAttributes_(const char16_t* path, Win32::DWORD attributes) = 0;
    // 16 (built on the others): 1 when path is an existing file, not a folder.
    virtual int FileExists(const char16_t* path);
    // 17: 1 when path is an existing folder.
    virtual int FolderExists(const char16_t* path) = 0;
    // 18: creates the folder and every missing parent; an existing folder is
    // a failure (183).
    virtual int CreateFolder(const char16_t* path) = 0;
    // 19: deletes a folder with its contents, into the recycle bin where possible.
    virtual int DeleteFolder(const char16_t* path) = 0;
    // 20, 21: the files (the folders) directly in a folder, in the order the
    // system enumerates them, without "." and ".."; null when path is not a
    // folder or cannot be listed. The list belongs to the caller.
    virtual Base::SmartPtr<Base::List<Base::SmartPtr<CFileInfo>>> GetFiles(const char16_t* folderPath) = 0;
    virtual Base::SmartPtr<Base::List<Base::SmartPtr<CFileInfo>>> GetSubFolders(const char16_t* folderPath) = 0;
    // 22: the file system's last-error value.
    virtual Win32::DWORD GetLastError() = 0;

    // ---- Built on the others ------------------------------------------------------
    // 23: GetEnvironmentVariable("COMPUTERNAME").
    virtual Base::String GetComputerName();
    // 24: the variable's value on that computer; the empty string for a null
    // or empty name, an unknown name or an empty value.
    virtual Base::String GetEnvironmentVariable(const char16_t* name);
    // 25: path without trailing separators, the separator, name without
    // leading separators (null counts as empty; the separator is always
    // inserted). Blanks are kept: a listed name is joined exactly as listed.
    virtual Base::String CombinePath(const char16_t* path, const char16_t* name);
    // 26, 27: from the cached information, else the Windows defaults.
    virtual Base::String GetInvalidFileNameChars();
    virtual Base::String GetPathSeparator();
    // 28, 29: the text before (after) the last separator; the whole path when
    // it has none. Null path: ArgumentNullException "Argument s is NULL".
    virtual Base::String GetParentPath(Base::String path);
    virtual Base::String GetFileName(Base::String path);
    // 30: from the cached information, else 1 (Windows).
    virtual OperatingSystemType GetOperatingSystemType();
    // 31: the caller holds the lock (get_Lock). Fills the cache when it is
    // null (asking again on every call while GetFileSystemInfo gives null);
    // 1 when it is set.
    virtual int EnsureFileSystemInfo();

    // The lock that guards the cached information.
    Base::Lock* get_Lock() { return &m_Lock; }

private:
    Base::Lock m_Lock;
    Base::SmartPtr<CFileSystemInfo> m_FileSystemInfo;
};

}  // namespace OrvelleLib
