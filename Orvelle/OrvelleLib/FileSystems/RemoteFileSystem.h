#pragma once
// CRemoteFileSystem: the IFileSystem of the other computer. Each of the 22
// operations below is one named remote call (RemoteFileSystemProtocol.h) on
// the channel, answered by the other computer's CRemoteFileSystemServer and
// waited for at most 60000 ms.
//
// A failed operation on the other computer is no exception: its failure
// value comes back and GetLastError (one more call) fetches the reason. A
// failed call (no peer, no reply in time, an empty reply) throws IOException
// "CRemoteFileSystem::<operation> RPC failed"; GetLastError then gives 0 and
// throws nothing. A reply shorter than its layout throws IOException
// "ReadPrimitive failed". Null text arguments throw ArgumentNullException
// ("Argument FileFullPath is NULL", ...) before anything is sent.
//
// ReadFile_ never copies more than the count it asked for: a reply with more
// data is refused with IOException "CRemoteFileSystem::ReadFile_ reply is
// longer than the request" and nothing is copied.
//
// No state besides the channel: any number of threads may use one object.
#include "Base/SmartPtr.h"
#include "OrvelleLib/FileSystems/FileSystem.h"
#include "TransportsEx/Engine/CommunicationChannel.h"

namespace OrvelleLib {

class CRemoteFileSystem : public virtual IFileSystem {
public:
    // Null channel: ArgumentNullException "Argument Channel is NULL".
    explicit CRemoteFileSystem(Base::SmartPtr<Transports::CCommunicationChannel> Channel);
    ~CRemoteFileSystem() override;

    Base::SmartPtr<CFileSystemInfo> GetFileSystemInfo() override;
    Base::SmartPtr<Base::List<Base::String>> GetDriveRoots() override;
    Base::SmartPtr<Base::List<Base::SmartPtr<CDriveInfo>>> GetDrives() override;
    Base::SmartPtr<CVolumeInformation> GetVolumeInformation_(const char16_t* driveRoot) override;
    Base::String ExpandEnvironmentVariables(const char16_t* text) override;
    void* CreateFile_(const char16_t* path, Win32::DWORD desiredAccess, Win32::DWORD shareMode,
                      Win32::DWORD creationDisposition, Win32::DWORD flagsAndAttributes) override;
    // A null buffer with a non-zero count: ArgumentNullException "Argument
    // buffer is NULL". The bytes read are stored when bytesRead is not null.
    int ReadFile_(void* handle, void* buffer, Win32::DWORD count, Win32::DWORD* bytesRead) override;
    // As ReadFile_ for the buffer; a request that cannot be allocated throws
    // IOException "CRemoteFileSystem::WriteFile_ request cannot be allocated".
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

    // ---- File data without copies on this side (the file copies) ----------------------
    // WriteFile_ of `count` bytes that are already in place in a request of
    // RemoteFs::NewWriteFileRequest (at RemoteFs::WriteFileRequestData): the
    // handle is put in front and the request is sent as it is, so that the
    // data are read straight into the call's parameters. The same call, results
    // and exceptions as WriteFile_; a count above the request's room (its
    // capacity less the handle, at least the room it was made with) throws
    // ArgumentException "Argument count is larger than the request".
    int WriteFileFrom(void* handle, Base::ByteArray* request, Win32::DWORD count, Win32::DWORD* bytesWritten);
    // ReadFile_ that hands over the reply instead of copying it out: the
    // bytes read are *data .. *data + *bytesRead inside `reply`, valid while
    // the caller holds it. The same call, results and exceptions as ReadFile_.
    int ReadFileInto(void* handle, Win32::DWORD count, Base::SmartPtr<Base::ByteArray>& reply,
                     const unsigned char** data, Win32::DWORD* bytesRead);

    Base::SmartPtr<Transports::CCommunicationChannel> get_Channel() const { return m_Channel; }

private:
    // MakeRemoteCall with the time-out of the wire form; 1 with a non-empty reply.
    int Call(const char16_t* procedure, Base::SmartPtr<Base::ByteArray> request, Base::SmartPtr<Base::ByteArray>& reply);

    Base::SmartPtr<Transports::CCommunicationChannel> m_Channel;
};

}  // namespace OrvelleLib
