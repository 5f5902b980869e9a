/*
 * Carries out file-system operations on the far end of a communication channel. A typical method
 * checks its text arguments, encodes a request, sends it through Call, and decodes the reply into
 * the return value and output parameters. Two kinds of failure stay apart: a call that does not
 * get through throws an IOException, while a failed file operation comes back as the result in the
 * reply, with its code available from GetLastError. File handles are values issued by the far end
 * and have a meaning only there.
 */
#include "OrvelleLib/FileSystems/RemoteFileSystem.h"

#include "Base/AlignedMalloc.h"
#include "Base/Exception.h"
#include "OrvelleLib/FileSystems/RemoteFileSystemProtocol.h"

namespace OrvelleLib {

using Base::ByteArray;
using Base::SmartPtr;
using Base::String;
using Win32::DWORD;
namespace Rfs = RemoteFs;
using P = Rfs::Procedure;

namespace {

// Rejects only null; an empty string passes and is left for the far end to judge. It has to run
// before the pointer goes into a String or an encoder.
void RequireText(const char16_t* text, const char16_t* message) {
    if (!text) HV_THROW(new Base::ArgumentNullException(message));
}

// Being noreturn, it lets callers go straight on to decoding after a failed-call test, without an
// else branch.
[[noreturn]] void CallFailed(const char16_t* message) { HV_THROW(new Base::IOException(message)); }

}  // namespace

// A null channel is refused here, so the methods can use m_Channel without testing it.
CRemoteFileSystem::CRemoteFileSystem(SmartPtr<Transports::CCommunicationChannel> Channel) : m_Channel(Channel) {
    if (!Channel) HV_THROW(new Base::ArgumentNullException(u"Argument Channel is NULL"));
}

// Sends nothing for handles that are still open; callers must pass them to CloseFile while the
// object exists.
CRemoteFileSystem::~CRemoteFileSystem() = default;

// Returns 0 when the call failed; reply is to be decoded only after a nonzero return. The calls in
// this class share the one time limit kCallTimeoutMs.
int CRemoteFileSystem::Call(const char16_t* procedure, SmartPtr<ByteArray> request, SmartPtr<ByteArray>& reply) {
    return m_Channel->MakeRemoteCall(procedure, request, reply, Rfs::kCallTimeoutMs);
}

SmartPtr<CFileSystemInfo> CRemoteFileSystem::GetFileSystemInfo() {
    SmartPtr<ByteArray> reply;
    if (!Call(Rfs::ProcedureName(P::GetFileSystemInfo), Rfs::EncodeEmptyRequest(), reply))
        CallFailed(u"CRemoteFileSystem::GetFileSystemInfo RPC failed");
    return Rfs::DecodeFileSystemInfoReply(reply);
}

SmartPtr<Base::List<String>> CRemoteFileSystem::GetDriveRoots() {
    SmartPtr<ByteArray> reply;
    if (!Call(Rfs::ProcedureName(P::GetDriveRoots), Rfs::EncodeEmptyRequest(), reply))
        CallFailed(u"CRemoteFileSystem::GetDriveRoots RPC failed");
    return Rfs::DecodeDriveRootsReply(reply);
}

SmartPtr<Base::List<SmartPtr<CDriveInfo>>> CRemoteFileSystem::GetDrives() {
    SmartPtr<ByteArray> reply;
    if (!Call(Rfs::ProcedureName(P::GetDrives), Rfs::EncodeEmptyRequest(), reply))
        CallFailed(u"CRemoteFileSystem::GetDrives RPC failed");
    return Rfs::DecodeDrivesReply(reply);
}

SmartPtr<CVolumeInformation> CRemoteFileSystem::GetVolumeInformation_(const char16_t* driveRoot) {
    RequireText(driveRoot, u"Argument DriveRoot is NULL");
    SmartPtr<ByteArray> reply;
    if (!Call(Rfs::ProcedureName(P::GetVolumeInformation), Rfs::EncodePathRequest(driveRoot), reply))
        CallFailed(u"CRemoteFileSystem::GetVolumeInformation RPC failed");
    return Rfs::DecodeVolumeReply(reply);
}

// The text is not a path, but the path request carries a single string and serves here as well.
// The variables are expanded at the far end, with the values known there.
String CRemoteFileSystem::ExpandEnvironmentVariables(const char16_t* text) {
    RequireText(text, u"Argument Text is NULL");
    SmartPtr<ByteArray> reply;
    if (!Call(Rfs::ProcedureName(P::ExpandEnvironmentVariables), Rfs::EncodePathRequest(text), reply))
        CallFailed(u"CRemoteFileSystem::ExpandEnvironmentVariables RPC failed");
    return Rfs::DecodeStringReply(reply);
}

void* CRemoteFileSystem::CreateFile_(const char16_t* path, DWORD desiredAccess, DWORD shareMode,
                                     DWORD creationDisposition, DWORD flagsAndAttributes) {
    RequireText(path, u"Argument FileFullPath is NULL");
    Rfs::CreateFileRequest q;
    q.path = String(path);
    q.desiredAccess = desiredAccess;
    q.shareMode = shareMode;
    q.creationDisposition = creationDisposition;
    q.flagsAndAttributes = flagsAndAttributes;
    SmartPtr<ByteArray> reply;
    if (!Call(Rfs::ProcedureName(P::CreateFile), q.Encode(), reply))
        CallFailed(u"CRemoteFileSystem::CreateFile_ RPC failed");
    // The handle is a number from the reply put into a pointer type; HandleValue turns it back for
    // later requests. It must not be dereferenced or given to local file functions. The value is
    // not checked here, so the caller has to test for a failed open.
    return Rfs::HandleOf(Rfs::DecodeHandleReply(reply));
}

// Reads without copying: *data is set to the bytes as decoded from the reply, and reply is handed
// back with it. The caller must hold on to reply for as long as it uses *data. Both data and
// bytesRead may be null.
int CRemoteFileSystem::ReadFileInto(void* handle, DWORD count, SmartPtr<ByteArray>& reply, const unsigned char** data,
                                    DWORD* bytesRead) {
    Rfs::ReadFileRequest q;
    q.handle = Rfs::HandleValue(handle);
    q.count = count;
    // Drops whatever the caller's variable held from an earlier read, so an old reply cannot be
    // taken for the new one.
    reply = nullptr;
    int32_t result = 0;
    const unsigned char* bytes = nullptr;
    uint64_t n = 0;
    if (!Call(Rfs::ProcedureName(P::ReadFile), q.Encode(), reply) ||
        !Rfs::DecodeReadFileReply(reply, &result, &bytes, &n))
        CallFailed(u"CRemoteFileSystem::ReadFile_ RPC failed");
    // Never more than the caller asked for.
    if (n > count) CallFailed(u"CRemoteFileSystem::ReadFile_ reply is longer than the request");
    // The outputs are written only once the reply has passed its checks; when an exception is
    // thrown they keep their old values. As n is at most count here, the cast loses nothing: a
    // length of 4294967297 would have turned into 1, but has already been refused.
    if (data) *data = bytes;
    if (bytesRead) *bytesRead = static_cast<DWORD>(n);
    return result;
}

// Copying counterpart of ReadFileInto. A null buffer is allowed when count is 0: the length check
// there then forces n to 0 and the copy is skipped.
int CRemoteFileSystem::ReadFile_(void* handle, void* buffer, DWORD count, DWORD* bytesRead) {
    if (!buffer && count > 0) HV_THROW(new Base::ArgumentNullException(u"Argument buffer is NULL"));
    SmartPtr<ByteArray> reply;
    const unsigned char* data = nullptr;
    DWORD n = 0;
    // n is a local because the copy needs the length even when the caller passes no bytesRead. The
    // reply variable keeps the data alive until the copy is done.
    const int result = ReadFileInto(handle, count, reply, &data, &n);
    if (n > 0) Base::CopyMemory(buffer, data, n);
    if (bytesRead) *bytesRead = n;
    return result;
}

// Sends a request buffer that already has room for the data, so a caller can fill it directly and
// spare a copy. The handle and count are put into that buffer here, which means the caller's
// request is modified.
int CRemoteFileSystem::WriteFileFrom(void* handle, ByteArray* request, DWORD count, DWORD* bytesWritten) {
    if (!request) HV_THROW(new Base::ArgumentNullException(u"Argument request is NULL"));
    // Refused before anything is sent when the buffer cannot hold count bytes.
    if (!Rfs::CompleteWriteFileRequest(request, Rfs::HandleValue(handle), count))
        HV_THROW(new Base::ArgumentException(u"Argument count is larger than the request"));
    SmartPtr<ByteArray> reply;
    if (!Call(Rfs::ProcedureName(P::WriteFile), request, reply))
        CallFailed(u"CRemoteFileSystem::WriteFile_ RPC failed");
    Rfs::WriteFileReply a = Rfs::WriteFileReply::Decode(reply);
    // Set whatever the result is, so a write that failed part of the way can still report its
    // count.
    if (bytesWritten) *bytesWritten = a.bytesWritten;
    return a.result;
}

// Builds the request from the caller's buffer and leaves the sending and the reply to
// WriteFileFrom. Null is accepted for an empty write.
int CRemoteFileSystem::WriteFile_(void* handle, const void* buffer, DWORD count, DWORD* bytesWritten) {
    if (!buffer && count > 0) HV_THROW(new Base::ArgumentNullException(u"Argument buffer is NULL"));
    SmartPtr<ByteArray> request = Rfs::EncodeWriteFileRequest(Rfs::HandleValue(handle), buffer, count);
    if (!request) CallFailed(u"CRemoteFileSystem::WriteFile_ request cannot be allocated");
    return WriteFileFrom(handle, request, count, bytesWritten);
}

// Distance and position travel as signed 64-bit values, so backward moves and files over 4 GiB
// work. The file position belongs to the handle at the far end; no copy of it is kept here.
int CRemoteFileSystem::SetFilePointerEx_(void* handle, Win32::LARGE_INTEGER distance,
                                         Win32::LARGE_INTEGER* newPosition, DWORD moveMethod) {
    Rfs::SetFilePointerRequest q;
    q.handle = Rfs::HandleValue(handle);
    q.distance = distance.QuadPart;
    q.moveMethod = moveMethod;
    SmartPtr<ByteArray> reply;
    if (!Call(Rfs::ProcedureName(P::SetFilePointer), q.Encode(), reply))
        CallFailed(u"CRemoteFileSystem::SetFilePointerEx_ RPC failed");
    Rfs::SetFilePointerReply a = Rfs::SetFilePointerReply::Decode(reply);
    // Stored without looking at the result; it is a valid position only when the return value says
    // the move succeeded.
    if (newPosition) newPosition->QuadPart = a.newPosition;
    return a.result;
}

int CRemoteFileSystem::SetFileTime_(void* handle, const Win32::FILETIME* creation, const Win32::FILETIME* lastAccess,
                                    const Win32::FILETIME* lastWrite) {
    // The three times are passed on as they come, null pointers included, with no check in this
    // method.
    Rfs::SetFileTimeRequest q = Rfs::SetFileTimeRequest::From(Rfs::HandleValue(handle), creation, lastAccess, lastWrite);
    SmartPtr<ByteArray> reply;
    if (!Call(Rfs::ProcedureName(P::SetFileTime), q.Encode(), reply))
        CallFailed(u"CRemoteFileSystem::SetFileTime_ RPC failed");
    return Rfs::DecodeResultReply(reply);
}

// The result is that of the close at the far end. If the call itself fails this throws, so cleanup
// code that must not throw has to catch it.
int CRemoteFileSystem::CloseFile(void* handle) {
    SmartPtr<ByteArray> reply;
    if (!Call(Rfs::ProcedureName(P::CloseFile), Rfs::EncodeHandleRequest(Rfs::HandleValue(handle)), reply))
        CallFailed(u"CRemoteFileSystem::CloseFile RPC failed");
    return Rfs::DecodeResultReply(reply);
}

SmartPtr<CFileInfo> CRemoteFileSystem::GetFileInfo(const char16_t* path) {
    RequireText(path, u"Argument FileFullPath is NULL");
    SmartPtr<ByteArray> reply;
    if (!Call(Rfs::ProcedureName(P::GetFileInfo), Rfs::EncodePathRequest(path), reply))
        CallFailed(u"CRemoteFileSystem::GetFileInfo RPC failed");
    return Rfs::DecodeFileInfoReply(reply);
}

// Nothing about how the file is removed is decided here: whether it goes to a Trash or is deleted
// for good is up to the far end.
int CRemoteFileSystem::DeleteFile_(const char16_t* path) {
    RequireText(path, u"Argument FileFullPath is NULL");
    SmartPtr<ByteArray> reply;
    if (!Call(Rfs::ProcedureName(P::DeleteFile), Rfs::EncodePathRequest(path), reply))
        CallFailed(u"CRemoteFileSystem::DeleteFile_ RPC failed");
    return Rfs::DecodeResultReply(reply);
}

// Both paths name places at the far end, so no file data crosses the channel. The existing path is
// checked first, and its message is the one seen when both are null.
int CRemoteFileSystem::RenameFile(const char16_t* existingPath, const char16_t* newPath) {
    RequireText(existingPath, u"Argument FileFullPathExisting is NULL");
    RequireText(newPath, u"Argument FileFullPathNew is NULL");
    Rfs::RenameFileRequest q;
    q.existingPath = String(existingPath);
    q.newPath = String(newPath);
    SmartPtr<ByteArray> reply;
    if (!Call(Rfs::ProcedureName(P::RenameFile), q.Encode(), reply))
        CallFailed(u"CRemoteFileSystem::RenameFile RPC failed");
    return Rfs::DecodeResultReply(reply);
}

// Returns an attribute mask, not a success flag, which is why the reply is read as an unsigned
// 32-bit value.
DWORD CRemoteFileSystem::GetFileAttributes_(const char16_t* path) {
    RequireText(path, u"Argument FileOrDirName is NULL");
    SmartPtr<ByteArray> reply;
    if (!Call(Rfs::ProcedureName(P::GetFileAttributes), Rfs::EncodePathRequest(path), reply))
        CallFailed(u"CRemoteFileSystem::GetFileAttributes_ RPC failed");
    return Rfs::DecodeU32Reply(reply);
}

int CRemoteFileSystem::SetFileAttributes_(const char16_t* path, DWORD attributes) {
    RequireText(path, u"Argument FileFullPath is NULL");
    Rfs::SetFileAttributesRequest q;
    q.path = String(path);
    q.attributes = attributes;
    SmartPtr<ByteArray> reply;
    if (!Call(Rfs::ProcedureName(P::SetFileAttributes), q.Encode(), reply))
        CallFailed(u"CRemoteFileSystem::SetFileAttributes_ RPC failed");
    return Rfs::DecodeResultReply(reply);
}

// A broken connection throws instead of returning 0, so it is not mistaken for a missing folder.
int CRemoteFileSystem::FolderExists(const char16_t* path) {
    RequireText(path, u"Argument DirFullPath is NULL");
    SmartPtr<ByteArray> reply;
    if (!Call(Rfs::ProcedureName(P::FolderExists), Rfs::EncodePathRequest(path), reply))
        CallFailed(u"CRemoteFileSystem::FolderExists RPC failed");
    return Rfs::DecodeResultReply(reply);
}

int CRemoteFileSystem::CreateFolder(const char16_t* path) {
    RequireText(path, u"Argument DirFullPath is NULL");
    SmartPtr<ByteArray> reply;
    if (!Call(Rfs::ProcedureName(P::CreateFolder), Rfs::EncodePathRequest(path), reply))
        CallFailed(u"CRemoteFileSystem::CreateFolder RPC failed");
    return Rfs::DecodeResultReply(reply);
}

int CRemoteFileSystem::DeleteFolder(const char16_t* path) {
    RequireText(path, u"Argument DirFullPath is NULL");
    SmartPtr<ByteArray> reply;
    if (!Call(Rfs::ProcedureName(P::DeleteFolder), Rfs::EncodePathRequest(path), reply))
        CallFailed(u"CRemoteFileSystem::DeleteFolder RPC failed");
    return Rfs::DecodeResultReply(reply);
}

// The whole listing arrives in one reply and is decoded at once, so a very large folder has to fit
// within the time limit of a single call.
SmartPtr<Base::List<SmartPtr<CFileInfo>>> CRemoteFileSystem::GetFiles(const char16_t* folderPath) {
    RequireText(folderPath, u"Argument DirFullPath is NULL");
    SmartPtr<ByteArray> reply;
    if (!Call(Rfs::ProcedureName(P::GetFiles), Rfs::EncodePathRequest(folderPath), reply))
        CallFailed(u"CRemoteFileSystem::GetFiles RPC failed");
    return Rfs::DecodeFileInfoListReply(reply);
}

// Uses the same reply layout as GetFiles; only the procedure name differs.
SmartPtr<Base::List<SmartPtr<CFileInfo>>> CRemoteFileSystem::GetSubFolders(const char16_t* folderPath) {
    RequireText(folderPath, u"Argument DirFullPath is NULL");
    SmartPtr<ByteArray> reply;
    if (!Call(Rfs::ProcedureName(P::GetSubFolders), Rfs::EncodePathRequest(folderPath), reply))
        CallFailed(u"CRemoteFileSystem::GetSubFolders RPC failed");
    return Rfs::DecodeFileInfoListReply(reply);
}

// A separate round trip, to be made directly after the failed operation. Where a CLocalFileSystem
// serves the far end, the next operation resets the code, and other threads using that object can
// change it too.
DWORD CRemoteFileSystem::GetLastError() {
    SmartPtr<ByteArray> reply;
    // Does not throw, unlike the other operations, so asking for the reason of a failure does not
    // raise a second one. The price is that 0 can mean either no error or no answer.
    if (!Call(Rfs::ProcedureName(P::GetLastError), Rfs::EncodeEmptyRequest(), reply)) return 0;
    return Rfs::DecodeU32Reply(reply);
}

}  // namespace OrvelleLib
