#pragma once
// The wire form of the remote file system: the 22 procedures that let one
// computer use the other computer's IFileSystem, with the request and reply
// bytes of each. The server (RemoteFileSystemServer.h) and the client
// (RemoteFileSystem.h) both build and read their blocks only here.
//
// Every block is a plain concatenation of little-endian values (StreamUtil.h):
//   i32/u32 4 bytes, u64/i64 8 bytes, FILETIME 8 bytes (low half first),
//   handle  u64 (INVALID_HANDLE_VALUE = all ones: the open failed),
//   String  u32 byte count (0 null, else 2 x length + 2), UTF-16LE and a NUL,
//   present i32 flag: 1 a value follows, 0 no value (a null result),
//   list    i32 count, then the items,
//   result  i32 Win32-style result (0 failure).
//
//  #  procedure                   request                                 reply
//  1  "GetFileSystemInfo"         empty                                   present; u32 type, String separator,
//                                                                         String invalid chars, u32 flags
//  2  "GetDriveRoots"             empty                                   present; list of String
//  3  "GetDrives"                 empty                                   present; list of (String name, u32 type)
//  4  "GetVolumeInformation"      String root                             present; String name, u64 total, u64 free
//  5  "ExpandEnvironmentVariables" String text                            String
//  6  "CreateFile"                String path; u32 access, share,         handle
//                                 disposition, flags and attributes
//  7  "ReadFile"                  handle; u32 count                       result; the bytes read (no count field)
//  8  "WriteFile"                 handle; the bytes (no count field)      result; u32 bytes written
//  9  "SetFileTime"               handle; FILETIME creation, access,      result
//                                 write (both halves 0: unchanged)
// 10  "SetFilePointer"            handle; i64 distance; u32 method        result; i64 new position
// 11  "CloseFile"                 handle                                  result
// 12  "GetFileInfo"               String path                             present; CFileInfo record
// 13  "DeleteFile"                String path                             result
// 14  "RenameFile"                String existing; String new             result
// 15  "GetFileAttributes"         String path                             u32 attributes
// 16  "SetFileAttributes"         String path; u32 attributes             result
// 17  "FolderExists"              String path                             i32 1 or 0
// 18  "CreateFolder"              String path                             i32 1 or 0
// 19  "DeleteFolder"              String path                             result
// 20  "GetFiles"                  String folder                           present; list of CFileInfo records
// 21  "GetSubFolders"             String folder                           present; list of CFileInfo records
// 22  "GetLastError"              empty                                   u32 the serving side's last error
//
// Every procedure replies, runs on dispatcher queue 0 and is waited for at
// most kCallTimeoutMs. A block shorter than its layout throws IOException
// "ReadPrimitive failed" from the reading primitive; bytes after a layout
// are ignored. A list count read from a peer is checked against the bytes
// left before anything is made for it.
#include <cstdint>

#include "Base/ByteArray.h"
#include "Base/List.h"
#include "Base/SmartPtr.h"
#include "Base/Stream.h"
#include "Base/String.h"
#include "OrvelleLib/FileSystems/DriveInfo.h"
#include "OrvelleLib/FileSystems/FileInfo.h"
#include "OrvelleLib/FileSystems/FileSystemInfo.h"
#include "OrvelleLib/FileSystems/VolumeInformation.h"
#include "OsLayer/Win32Values.h"

namespace OrvelleLib::RemoteFs {

// The procedures in the order in which they are registered.
enum class Procedure : int {
    GetFileSystemInfo = 0,
    GetDriveRoots,
    GetDrives,
    GetVolumeInformation,
    ExpandEnvironmentVariables,
    CreateFile,
    ReadFile,
    WriteFile,
    SetFileTime,
    SetFilePointer,
    CloseFile,
    GetFileInfo,
    DeleteFile,
    RenameFile,
    GetFileAttributes,
    SetFileAttributes,
    FolderExists,
    CreateFolder,
    DeleteFolder,
    GetFiles,
    GetSubFolders,
    GetLastError,
};

inline constexpr int kProcedureCount = 22;
// The procedure names, indexed by Procedure.
extern const char16_t* const kProcedureNames[kProcedureCount];
inline const char16_t* ProcedureName(Procedure p) { return kProcedureNames[static_cast<int>(p)]; }

// How long the calling side waits for each reply.
inline constexpr Win32::DWORD kCallTimeoutMs = 60000;
// The largest read the wire allows (a full reply stays within the channel's
// largest parameter block of 0x1F300000 bytes).
inline constexpr uint32_t kMaxReadCount = 0x1F300000u - 4u;
// The largest read the server serves in one call; larger ones are refused
// with ERROR_INVALID_PARAMETER (the file copies ask for 1 MiB or 8 MiB).
inline constexpr uint32_t kMaxServedReadCount = 64u * 1024u * 1024u;
// Header sizes of the two data procedures.
inline constexpr uint32_t kReadReplyHeader = 4;
inline constexpr uint32_t kWriteRequestHeader = 8;

using FileInfoList = Base::List<Base::SmartPtr<CFileInfo>>;
using DriveList = Base::List<Base::SmartPtr<CDriveInfo>>;
using StringList = Base::List<Base::String>;

uint64_t HandleValue(void* handle);
void* HandleOf(uint64_t value);

// ---- Requests ---------------------------------------------------------------------------

// A request of 0 bytes ("GetFileSystemInfo", "GetDriveRoots", "GetDrives",
// "GetLastError").
Base::SmartPtr<Base::ByteArray> EncodeEmptyRequest();

// One String: the path, text or root of procedures 4, 5, 12, 13, 15, 17 to 21.
Base::SmartPtr<Base::ByteArray> EncodePathRequest(const char16_t* path);
Base::String DecodePathRequest(Base::ByteArray* request);

struct CreateFileRequest {
    Base::String path;
    Win32::DWORD desiredAccess = 0;
    Win32::DWORD shareMode = 0;
    Win32::DWORD creationDisposition = 0;
    Win32::DWORD flagsAndAttributes = 0;
    Base::SmartPtr<Base::ByteArray> Encode() const;
    static CreateFileRequest Decode(Base::ByteArray* request);
};

struct ReadFileRequest {
    uint64_t handle = 0;
    uint32_t count = 0;
    Base::SmartPtr<Base::ByteArray> Encode() const;
    static ReadFileRequest Decode(Base::ByteArray* request);
};

// "WriteFile": exactly 8 + count bytes, the handle and a copy of the data (no
// stream). A large request's storage comes from the block pool (see
// ByteArray::FromPool), so a file's chunks reuse the same pages. Null when the
// array cannot be allocated.
Base::SmartPtr<Base::ByteArray> EncodeWriteFileRequest(uint64_t handle, const void* data, uint32_t count);
// A "WriteFile" request to be filled in place: room for `capacity` data bytes
// after the handle (storage as EncodeWriteFileRequest gets it); null when it
// cannot be allocated. The data goes to WriteFileRequestData(request).
Base::SmartPtr<Base::ByteArray> NewWriteFileRequest(uint32_t capacity);
inline unsigned char* WriteFileRequestData(Base::ByteArray* request) {
    return request->get_Data() + kWriteRequestHeader;
}
// Makes such a request the one for `count` data bytes (already in place) to
// `handle`: its length becomes 8 + count (its storage stays) and the handle
// goes in front. False when count exceeds its room.
bool CompleteWriteFileRequest(Base::ByteArray* request, uint64_t handle, uint32_t count);
// False (nothing set) for a request shorter than 8 bytes; else the handle and
// a view of the data inside the request.
bool DecodeWriteFileRequest(Base::ByteArray* request, uint64_t* handle, const unsigned char** data, uint32_t* count);

struct SetFileTimeRequest {
    uint64_t handle = 0;
    Win32::FILETIME creation{};
    Win32::FILETIME lastAccess{};
    Win32::FILETIME lastWrite{};
    // Null times are sent as zero FILETIMEs.
    static SetFileTimeRequest From(uint64_t handle, const Win32::FILETIME* creation, const Win32::FILETIME* lastAccess,
                                   const Win32::FILETIME* lastWrite);
    Base::SmartPtr<Base::ByteArray> Encode() const;
    static SetFileTimeRequest Decode(Base::ByteArray* request);
};
// True when both halves are 0 (the time stays unchanged).
inline bool IsUnsetTime(const Win32::FILETIME& t) { return t.dwLowDateTime == 0 && t.dwHighDateTime == 0; }

struct SetFilePointerRequest {
    uint64_t handle = 0;
    int64_t distance = 0;
    uint32_t moveMethod = 0;
    Base::SmartPtr<Base::ByteArray> Encode() const;
    static SetFilePointerRequest Decode(Base::ByteArray* request);
};

// "CloseFile": the handle alone.
Base::SmartPtr<Base::ByteArray> EncodeHandleRequest(uint64_t handle);
uint64_t DecodeHandleRequest(Base::ByteArray* request);

struct RenameFileRequest {
    Base::String existingPath;
    Base::String newPath;
    Base::SmartPtr<Base::ByteArray> Encode() const;
    static RenameFileRequest Decode(Base::ByteArray* request);
};

struct SetFileAttributesRequest {
    Base::String path;
    uint32_t attributes = 0;
    Base::SmartPtr<Base::ByteArray> Encode() const;
    static SetFileAttributesRequest Decode(Base::ByteArray* request);
};

// ---- Replies --------------------------------------------------------------------------------

// Present flag and record; null info writes the flag 0.
Base::SmartPtr<Base::ByteArray> EncodeFileSystemInfoReply(Base::SmartPtr<CFileSystemInfo> info);
Base::SmartPtr<CFileSystemInfo> DecodeFileSystemInfoReply(Base::ByteArray* reply);

Base::SmartPtr<Base::ByteArray> EncodeDriveRootsReply(Base::SmartPtr<StringList> roots);
Base::SmartPtr<StringList> DecodeDriveRootsReply(Base::ByteArray* reply);

Base::SmartPtr<Base::ByteArray> EncodeDrivesReply(Base::SmartPtr<DriveList> drives);
Base::SmartPtr<DriveList> DecodeDrivesReply(Base::ByteArray* reply);

Base::SmartPtr<Base::ByteArray> EncodeVolumeReply(Base::SmartPtr<CVolumeInformation> volume);
Base::SmartPtr<CVolumeInformation> DecodeVolumeReply(Base::ByteArray* reply);

// "ExpandEnvironmentVariables": the String alone.
Base::SmartPtr<Base::ByteArray> EncodeStringReply(const Base::String& text);
Base::String DecodeStringReply(Base::ByteArray* reply);

// "CreateFile": the handle.
Base::SmartPtr<Base::ByteArray> EncodeHandleReply(uint64_t handle);
uint64_t DecodeHandleReply(Base::ByteArray* reply);

// "ReadFile", built in place in the call's output array:
// PrepareReadFileReply sizes it for 4 + count bytes (replacing its storage,
// when its capacity is smaller, by exactly that many bytes, or for a large
// reply by a block of the pool, see ByteArray::ResizePooled; old contents are
// not kept) and returns where the data goes, or null when the storage cannot be
// allocated (the array is then unchanged). FinishReadFileReply shortens it to
// 4 + bytesRead and writes the result in front.
unsigned char* PrepareReadFileReply(Base::ByteArray* reply, uint32_t count);
void FinishReadFileReply(Base::ByteArray* reply, int32_t result, uint32_t bytesRead);
// A 4-byte reply with the result and no data (a read that was not made).
Base::SmartPtr<Base::ByteArray> EncodeReadFileFailure();
// False for a reply shorter than 4 bytes; else the result and a view of the
// data bytes (reply length - 4) inside the reply.
bool DecodeReadFileReply(Base::ByteArray* reply, int32_t* result, const unsigned char** data, uint64_t* count);

struct WriteFileReply {
    int32_t result = 0;
    uint32_t bytesWritten = 0;
    Base::SmartPtr<Base::ByteArray> Encode() const;
    static WriteFileReply Decode(Base::ByteArray* reply);
};

struct SetFilePointerReply {
    int32_t result = 0;
    int64_t newPosition = 0;
    Base::SmartPtr<Base::ByteArray> Encode() const;
    static SetFilePointerReply Decode(Base::ByteArray* reply);
};

// The i32 of "SetFileTime", "CloseFile", "DeleteFile", "RenameFile",
// "SetFileAttributes", "FolderExists", "CreateFolder", "DeleteFolder".
Base::SmartPtr<Base::ByteArray> EncodeResultReply(int32_t result);
int32_t DecodeResultReply(Base::ByteArray* reply);

// The u32 of "GetFileAttributes" and "GetLastError".
Base::SmartPtr<Base::ByteArray> EncodeU32Reply(uint32_t value);
uint32_t DecodeU32Reply(Base::ByteArray* reply);

// "GetFileInfo": present flag and record.
Base::SmartPtr<Base::ByteArray> EncodeFileInfoReply(Base::SmartPtr<CFileInfo> info);
Base::SmartPtr<CFileInfo> DecodeFileInfoReply(Base::ByteArray* reply);

// "GetFiles" and "GetSubFolders": present flag, count, records.
Base::SmartPtr<Base::ByteArray> EncodeFileInfoListReply(Base::SmartPtr<FileInfoList> list);
Base::SmartPtr<FileInfoList> DecodeFileInfoListReply(Base::ByteArray* reply);

}  // namespace OrvelleLib::RemoteFs
