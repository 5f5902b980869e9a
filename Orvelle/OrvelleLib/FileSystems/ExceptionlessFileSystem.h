#pragma once
// CExceptionlessFileSystem: an IFileSystem that forwards every operation to
// another one and turns each Base::Exception it throws into the operation's
// neutral failure value (null objects, 0, INVALID_HANDLE_VALUE, 0xFFFFFFFF
// for attributes, the empty string for ExpandEnvironmentVariables), so a
// lost link looks like a disk on which everything fails. The exception is
// deleted; nothing is logged beyond the line its throw wrote. Exceptions of
// other kinds pass through.
//
// The operations IFileSystem builds on the others (FileExists, CombinePath,
// GetPathSeparator, ...) run on the wrapper itself and so see the neutral
// values too; the wrapper keeps its own lock and information cache, filled
// only from a successful GetFileSystemInfo.
//
// The wrapper holds a counted reference to the file system it wraps.
#include "Base/SmartPtr.h"
#include "OrvelleLib/FileSystems/FileSystem.h"

namespace OrvelleLib {

class CExceptionlessFileSystem : public virtual IFileSystem {
public:
    // Null FileSystem: ArgumentNullException "Argument FileSystem is NULL".
    explicit CExceptionlessFileSystem(IFileSystem* FileSystem);
    ~CExceptionlessFileSystem() override;

    Base::SmartPtr<CFileSystemInfo> GetFileSystemInfo() override;
    Base::SmartPtr<Base::List<Base::String>> GetDriveRoots() override;
    Base::SmartPtr<Base::List<Base::SmartPtr<CDriveInfo>>> GetDrives() override;
    Base::SmartPtr<CVolumeInformation> GetVolumeInformation_(const char16_t* driveRoot) override;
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
    Base::SmartPtr<CFileInfo> GetFileInfo(const char16_t* path) override;
    int DeleteFile_(const char16_t* path) override;
    int RenameFile(const char16_t* existingPath, const char16_t* newPath) override;
    Win32::DWORD GetFileAttributes_(const char16_t* path) override;
    int SetFileAttributes_(const char16_t* path, Win32::DWORD attributes) override;
    int FolderExists(const char16_t* path) override;
    int CreateFolder(const char16_t* path) override;
    int DeleteFolder(const char16_t* path) override;
    Base::SmartPtr<Base::List<Base::SmartPtr<CFileInfo>>> GetFiles(const char16_t* folderPath) override;
    Base::SmartPtr<Base::List<Base::SmartPtr<CFileInfo>>> GetSubFolders(const char16_t* folderPath) override;
    Win32::DWORD GetLastError() override;

    // The wrapped file system.
    virtual IFileSystem* GetInnerFileSystem();

private:
    Base::SmartPtr<IFileSystem> m_FileSystem;
};

}  // namespace OrvelleLib
