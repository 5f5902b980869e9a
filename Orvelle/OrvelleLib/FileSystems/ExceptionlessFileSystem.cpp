#include "OrvelleLib/FileSystems/ExceptionlessFileSystem.h"

#include <utility>

#include "Base/Exception.h"

namespace OrvelleLib {

using Base::SmartPtr;
using Base::String;
using Win32::DWORD;

namespace {

// Runs call and gives its result, or `neutral` when it throws a Base exception
// (which is deleted).
template <class Call, class Result>
auto Guard(Call&& call, Result neutral) -> decltype(call()) {
    try {
        return call();
    } catch (Base::Exception* e) {
        delete e;
        return neutral;
    }
}

template <class T>
SmartPtr<T> NullOf() {
    return SmartPtr<T>();
}

}  // namespace

CExceptionlessFileSystem::CExceptionlessFileSystem(IFileSystem* FileSystem) : m_FileSystem(FileSystem) {
    if (!FileSystem) HV_THROW(new Base::ArgumentNullException(u"Argument FileSystem is NULL"));
}

CExceptionlessFileSystem::~CExceptionlessFileSystem() = default;

IFileSystem* CExceptionlessFileSystem::GetInnerFileSystem() { return m_FileSystem; }

SmartPtr<CFileSystemInfo> CExceptionlessFileSystem::GetFileSystemInfo() {
    return Guard([&] { return m_FileSystem->GetFileSystemInfo(); }, NullOf<CFileSystemInfo>());
}

SmartPtr<Base::List<String>> CExceptionlessFileSystem::GetDriveRoots() {
    return Guard([&] { return m_FileSystem->GetDriveRoots(); }, NullOf<Base::List<String>>());
}

SmartPtr<Base::List<SmartPtr<CDriveInfo>>> CExceptionlessFileSystem::GetDrives() {
    return Guard([&] { return m_FileSystem->GetDrives(); }, NullOf<Base::List<SmartPtr<CDriveInfo>>>());
}

SmartPtr<CVolumeInformation> CExceptionlessFileSystem::GetVolumeInformation_(const char16_t* driveRoot) {
    return Guard([&] { return m_FileSystem->GetVolumeInformation_(driveRoot); }, NullOf<CVolumeInformation>());
}

String CExceptionlessFileSystem::ExpandEnvironmentVariables(const char16_t* text) {
    return Guard([&] { return m_FileSystem->ExpandEnvironmentVariables(text); }, String(u""));
}

void* CExceptionlessFileSystem::CreateFile_(const char16_t* path, DWORD desiredAccess, DWORD shareMode,
                                            DWORD creationDisposition, DWORD flagsAndAttributes) {
    return Guard(
        [&] { return m_FileSystem->CreateFile_(path, desiredAccess, shareMode, creationDisposition, flagsAndAttributes); },
        static_cast<void*>(Win32::INVALID_HANDLE_VALUE));
}

int CExceptionlessFileSystem::ReadFile_(void* handle, void* buffer, DWORD count, DWORD* bytesRead) {
    return Guard([&] { return m_FileSystem->ReadFile_(handle, buffer, count, bytesRead); }, 0);
}

int CExceptionlessFileSystem::WriteFile_(void* handle, const void* buffer, DWORD count, DWORD* bytesWritten) {
    return Guard([&] { return m_FileSystem->WriteFile_(handle, buffer, count, bytesWritten); }, 0);
}

int CExceptionlessFileSystem::SetFilePointerEx_(void* handle, Win32::LARGE_INTEGER distance,
                                                Win32::LARGE_INTEGER* newPosition, DWORD moveMethod) {
    return Guard([&] { return m_FileSystem->SetFilePointerEx_(handle, distance, newPosition, moveMethod); }, 0);
}

int CExceptionlessFileSystem::SetFileTime_(void* handle, const Win32::FILETIME* creation,
                                           const Win32::FILETIME* lastAccess, const Win32::FILETIME* lastWrite) {
    return Guard([&] { return m_FileSystem->SetFileTime_(handle, creation, lastAccess, lastWrite); }, 0);
}

int CExceptionlessFileSystem::CloseFile(void* handle) {
    return Guard([&] { return m_FileSystem->CloseFile(handle); }, 0);
}

SmartPtr<CFileInfo> CExceptionlessFileSystem::GetFileInfo(const char16_t* path) {
    return Guard([&] { return m_FileSystem->GetFileInfo(path); }, NullOf<CFileInfo>());
}

int CExceptionlessFileSystem::DeleteFile_(const char16_t* path) {
    return Guard([&] { return m_FileSystem->DeleteFile_(path); }, 0);
}

int CExceptionlessFileSystem::RenameFile(const char16_t* existingPath, const char16_t* newPath) {
    return Guard([&] { return m_FileSystem->RenameFile(existingPath, newPath); }, 0);
}

DWORD CExceptionlessFileSystem::GetFileAttributes_(const char16_t* path) {
    return Guard([&] { return m_FileSystem->GetFileAttributes_(path); }, Win32::INVALID_FILE_ATTRIBUTES);
}

int CExceptionlessFileSystem::SetFileAttributes_(const char16_t* path, DWORD attributes) {
    return Guard([&] { return m_FileSystem->SetFileAttributes_(path, attributes); }, 0);
}

int CExceptionlessFileSystem::FolderExists(const char16_t* path) {
    return Guard([&] { return m_FileSystem->FolderExists(path); }, 0);
}

int CExceptionlessFileSystem::CreateFolder(const char16_t* path) {
    return Guard([&] { return m_FileSystem->CreateFolder(path); }, 0);
}

int CExceptionlessFileSystem::DeleteFolder(const char16_t* path) {
    return Guard([&] { return m_FileSystem->DeleteFolder(path); }, 0);
}

SmartPtr<Base::List<SmartPtr<CFileInfo>>> CExceptionlessFileSystem::GetFiles(const char16_t* folderPath) {
    return Guard([&] { return m_FileSystem->GetFiles(folderPath); }, NullOf<Base::List<SmartPtr<CFileInfo>>>());
}

SmartPtr<Base::List<SmartPtr<CFileInfo>>> CExceptionlessFileSystem::GetSubFolders(const char16_t* folderPath) {
    return Guard([&] { return m_FileSystem->GetSubFolders(folderPath); }, NullOf<Base::List<SmartPtr<CFileInfo>>>());
}

DWORD CExceptionlessFileSystem::GetLastError() {
    return Guard([&] { return m_FileSystem->GetLastError(); }, DWORD{0});
}

}  // namespace OrvelleLib
