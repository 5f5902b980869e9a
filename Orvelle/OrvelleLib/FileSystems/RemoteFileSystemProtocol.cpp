#include "OrvelleLib/FileSystems/RemoteFileSystemProtocol.h"

#include <cstring>

#include "Base/AlignedMalloc.h"
#include "Base/Exception.h"
#include "Base/MemoryStream.h"
#include "Base/StreamUtil.h"

namespace OrvelleLib::RemoteFs {

using Base::ByteArray;
using Base::MemoryStream;
using Base::MemoryStreamReadonly;
using Base::ReadPrimitive;
using Base::SmartPtr;
using Base::String;
using Base::WritePrimitive;

const char16_t* const kProcedureNames[kProcedureCount] = {
    u"GetFileSystemInfo", u"GetDriveRoots",     u"GetDrives",         u"GetVolumeInformation",
    u"ExpandEnvironmentVariables", u"CreateFile", u"ReadFile",       u"WriteFile",
    u"SetFileTime",       u"SetFilePointer",    u"CloseFile",         u"GetFileInfo",
    u"DeleteFile",        u"RenameFile",        u"GetFileAttributes", u"SetFileAttributes",
    u"FolderExists",      u"CreateFolder",      u"DeleteFolder",      u"GetFiles",
    u"GetSubFolders",     u"GetLastError",
};

uint64_t HandleValue(void* handle) { return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(handle)); }
void* HandleOf(uint64_t value) { return reinterpret_cast<void*>(static_cast<uintptr_t>(value)); }

namespace {

// The smallest wire size of a String (its count field).
constexpr int64_t kMinStringBytes = 4;

String Text(const char16_t* s) { return s ? String(s) : String(nullptr); }

// A stream over a peer's block.
class Reader {
public:
    explicit Reader(ByteArray* block) : m_Stream(new MemoryStreamReadonly(SmartPtr<ByteArray>(block))) {}
    template <class T>
    T Read() {
        T value{};
        ReadPrimitive(static_cast<Base::Stream*>(m_Stream), value);
        return value;
    }
    Base::Stream* get() { return m_Stream; }
    // The count of a list whose items take at least minItemBytes each; a
    // count that the bytes left cannot hold is refused before anything is made.
    uint32_t ReadCount(int64_t minItemBytes) {
        uint32_t count = Read<uint32_t>();
        int64_t left = Base::RemainingBytes(m_Stream);
        if (left >= 0 && static_cast<int64_t>(count) > left / minItemBytes)
            HV_THROW(new Base::IOException(u"ReadPrimitive failed"));
        return count;
    }
    // The present flag: any value but 0 reads as present.
    bool ReadPresent() { return Read<int32_t>() != 0; }

private:
    SmartPtr<MemoryStreamReadonly> m_Stream;
};

// A stream for a new block; Done hands over its own array, trimmed.
class Writer {
public:
    Writer() : m_Stream(new MemoryStream()) {}
    template <class T>
    Writer& Put(const T& value) {
        WritePrimitive(static_cast<Base::Stream*>(m_Stream), value);
        return *this;
    }
    Base::Stream* get() { return m_Stream; }
    SmartPtr<ByteArray> Done() { return m_Stream->ToArray(); }

private:
    SmartPtr<MemoryStream> m_Stream;
};

}  // namespace

// ---- Requests ---------------------------------------------------------------------------

SmartPtr<ByteArray> EncodeEmptyRequest() { return new ByteArray(static_cast<uint64_t>(0)); }

SmartPtr<ByteArray> EncodePathRequest(const char16_t* path) { return Writer().Put(Text(path)).Done(); }

String DecodePathRequest(ByteArray* request) { return Reader(request).Read<String>(); }

SmartPtr<ByteArray> CreateFileRequest::Encode() const {
    return Writer()
        .Put(path)
        .Put(desiredAccess)
        .Put(shareMode)
        .Put(creationDisposition)
        .Put(flagsAndAttributes)
        .Done();
}

CreateFileRequest CreateFileRequest::Decode(ByteArray* request) {
    Reader r(request);
    CreateFileRequest q;
    q.path = r.Read<String>();
    q.desiredAccess = r.Read<uint32_t>();
    q.shareMode = r.Read<uint32_t>();
    q.creationDisposition = r.Read<uint32_t>();
    q.flagsAndAttributes = r.Read<uint32_t>();
    return q;
}

SmartPtr<ByteArray> ReadFileRequest::Encode() const { return Writer().Put(handle).Put(count).Done(); }

ReadFileRequest ReadFileRequest::Decode(ByteArray* request) {
    Reader r(request);
    ReadFileRequest q;
    q.handle = r.Read<uint64_t>();
    q.count = r.Read<uint32_t>();
    return q;
}

SmartPtr<ByteArray> NewWriteFileRequest(uint32_t capacity) {
    SmartPtr<ByteArray> block = ByteArray::FromPool(static_cast<uint64_t>(kWriteRequestHeader) + capacity);
    if (!block->get_Data()) return nullptr;
    return block;
}

bool CompleteWriteFileRequest(ByteArray* request, uint64_t handle, uint32_t count) {
    const uint64_t size = static_cast<uint64_t>(kWriteRequestHeader) + count;
    if (!request->get_Data() || request->get_Capacity() < size || !request->Resize(size)) return false;
    std::memcpy(request->get_Data(), &handle, sizeof handle);
    return true;
}

SmartPtr<ByteArray> EncodeWriteFileRequest(uint64_t handle, const void* data, uint32_t count) {
    SmartPtr<ByteArray> block = NewWriteFileRequest(count);
    if (!block) return nullptr;
    if (count > 0) Base::CopyMemory(WriteFileRequestData(block), data, count);
    CompleteWriteFileRequest(block, handle, count);
    return block;
}

bool DecodeWriteFileRequest(ByteArray* request, uint64_t* handle, const unsigned char** data, uint32_t* count) {
    if (!request || request->get_Length() < kWriteRequestHeader || !request->get_Data()) return false;
    std::memcpy(handle, request->get_Data(), sizeof *handle);
    *data = request->get_Data() + kWriteRequestHeader;
    *count = static_cast<uint32_t>(request->get_Length() - kWriteRequestHeader);
    return true;
}

SetFileTimeRequest SetFileTimeRequest::From(uint64_t handle, const Win32::FILETIME* creation,
                                            const Win32::FILETIME* lastAccess, const Win32::FILETIME* lastWrite) {
    SetFileTimeRequest q;
    q.handle = handle;
    if (creation) q.creation = *creation;
    if (lastAccess) q.lastAccess = *lastAccess;
    if (lastWrite) q.lastWrite = *lastWrite;
    return q;
}

SmartPtr<ByteArray> SetFileTimeRequest::Encode() const {
    return Writer().Put(handle).Put(creation).Put(lastAccess).Put(lastWrite).Done();
}

SetFileTimeRequest SetFileTimeRequest::Decode(ByteArray* request) {
    Reader r(request);
    SetFileTimeRequest q;
    q.handle = r.Read<uint64_t>();
    q.creation = r.Read<Win32::FILETIME>();
    q.lastAccess = r.Read<Win32::FILETIME>();
    q.lastWrite = r.Read<Win32::FILETIME>();
    return q;
}

SmartPtr<ByteArray> SetFilePointerRequest::Encode() const {
    return Writer().Put(handle).Put(distance).Put(moveMethod).Done();
}

SetFilePointerRequest SetFilePointerRequest::Decode(ByteArray* request) {
    Reader r(request);
    SetFilePointerRequest q;
    q.handle = r.Read<uint64_t>();
    q.distance = r.Read<int64_t>();
    q.moveMethod = r.Read<uint32_t>();
    return q;
}

SmartPtr<ByteArray> EncodeHandleRequest(uint64_t handle) { return Writer().Put(handle).Done(); }

uint64_t DecodeHandleRequest(ByteArray* request) { return Reader(request).Read<uint64_t>(); }

SmartPtr<ByteArray> RenameFileRequest::Encode() const { return Writer().Put(existingPath).Put(newPath).Done(); }

RenameFileRequest RenameFileRequest::Decode(ByteArray* request) {
    Reader r(request);
    RenameFileRequest q;
    q.existingPath = r.Read<String>();
    q.newPath = r.Read<String>();
    return q;
}

SmartPtr<ByteArray> SetFileAttributesRequest::Encode() const { return Writer().Put(path).Put(attributes).Done(); }

SetFileAttributesRequest SetFileAttributesRequest::Decode(ByteArray* request) {
    Reader r(request);
    SetFileAttributesRequest q;
    q.path = r.Read<String>();
    q.attributes = r.Read<uint32_t>();
    return q;
}

// ---- Replies --------------------------------------------------------------------------------

SmartPtr<ByteArray> EncodeFileSystemInfoReply(SmartPtr<CFileSystemInfo> info) {
    Writer w;
    if (!info) return w.Put(int32_t{0}).Done();
    return w.Put(int32_t{1})
        .Put(static_cast<uint32_t>(info->OperatingSystemType))
        .Put(info->pathSeparator)
        .Put(info->InvalidFileNameChars)
        .Put(info->Flags)
        .Done();
}

SmartPtr<CFileSystemInfo> DecodeFileSystemInfoReply(ByteArray* reply) {
    Reader r(reply);
    if (!r.ReadPresent()) return nullptr;
    uint32_t type = r.Read<uint32_t>();
    String separator = r.Read<String>();
    String invalid = r.Read<String>();
    uint32_t flags = r.Read<uint32_t>();
    return new CFileSystemInfo(static_cast<OperatingSystemType>(type), separator, invalid, flags);
}

SmartPtr<ByteArray> EncodeDriveRootsReply(SmartPtr<StringList> roots) {
    Writer w;
    if (!roots) return w.Put(int32_t{0}).Done();
    w.Put(int32_t{1}).Put(static_cast<int32_t>(roots->get_Count()));
    for (int i = 0; i < roots->get_Count(); ++i) w.Put(roots->get_Item(i));
    return w.Done();
}

SmartPtr<StringList> DecodeDriveRootsReply(ByteArray* reply) {
    Reader r(reply);
    if (!r.ReadPresent()) return nullptr;
    uint32_t count = r.ReadCount(kMinStringBytes);
    SmartPtr<StringList> list = new StringList();
    for (uint32_t i = 0; i < count; ++i) list->Add(r.Read<String>());
    return list;
}

SmartPtr<ByteArray> EncodeDrivesReply(SmartPtr<DriveList> drives) {
    Writer w;
    if (!drives) return w.Put(int32_t{0}).Done();
    w.Put(int32_t{1}).Put(static_cast<int32_t>(drives->get_Count()));
    for (int i = 0; i < drives->get_Count(); ++i) {
        const SmartPtr<CDriveInfo>& d = drives->get_Item(i);
        w.Put(d->Name).Put(d->DriveType);
    }
    return w.Done();
}

SmartPtr<DriveList> DecodeDrivesReply(ByteArray* reply) {
    Reader r(reply);
    if (!r.ReadPresent()) return nullptr;
    uint32_t count = r.ReadCount(kMinStringBytes + 4);
    SmartPtr<DriveList> list = new DriveList();
    for (uint32_t i = 0; i < count; ++i) {
        String name = r.Read<String>();
        uint32_t type = r.Read<uint32_t>();
        list->Add(new CDriveInfo(name, static_cast<int>(type)));
    }
    return list;
}

SmartPtr<ByteArray> EncodeVolumeReply(SmartPtr<CVolumeInformation> volume) {
    Writer w;
    if (!volume) return w.Put(int32_t{0}).Done();
    return w.Put(int32_t{1})
        .Put(volume->Name)
        .Put(volume->TotalBytes)
        .Put(volume->FreeBytes)
        .Done();
}

SmartPtr<CVolumeInformation> DecodeVolumeReply(ByteArray* reply) {
    Reader r(reply);
    if (!r.ReadPresent()) return nullptr;
    String name = r.Read<String>();
    uint64_t total = r.Read<uint64_t>();
    uint64_t free = r.Read<uint64_t>();
    return new CVolumeInformation(name.c_str(), free, total);
}

SmartPtr<ByteArray> EncodeStringReply(const String& text) { return Writer().Put(text).Done(); }

String DecodeStringReply(ByteArray* reply) { return Reader(reply).Read<String>(); }

SmartPtr<ByteArray> EncodeHandleReply(uint64_t handle) { return Writer().Put(handle).Done(); }

uint64_t DecodeHandleReply(ByteArray* reply) { return Reader(reply).Read<uint64_t>(); }

unsigned char* PrepareReadFileReply(ByteArray* reply, uint32_t count) {
    const uint64_t size = static_cast<uint64_t>(kReadReplyHeader) + count;
    if (reply->get_Capacity() < size) {
        // Drop the old contents first so that Resize copies nothing.
        if (!reply->Resize(0)) return nullptr;
    }
    if (!reply->ResizePooled(size) || !reply->get_Data()) return nullptr;
    return reply->get_Data() + kReadReplyHeader;
}

void FinishReadFileReply(ByteArray* reply, int32_t result, uint32_t bytesRead) {
    reply->Resize(static_cast<uint64_t>(kReadReplyHeader) + bytesRead);  // shrinking keeps the storage
    std::memcpy(reply->get_Data(), &result, sizeof result);
}

SmartPtr<ByteArray> EncodeReadFileFailure() { return EncodeResultReply(0); }

bool DecodeReadFileReply(ByteArray* reply, int32_t* result, const unsigned char** data, uint64_t* count) {
    if (!reply || reply->get_Length() < kReadReplyHeader || !reply->get_Data()) return false;
    std::memcpy(result, reply->get_Data(), sizeof *result);
    *data = reply->get_Data() + kReadReplyHeader;
    *count = reply->get_Length() - kReadReplyHeader;
    return true;
}

SmartPtr<ByteArray> WriteFileReply::Encode() const { return Writer().Put(result).Put(bytesWritten).Done(); }

WriteFileReply WriteFileReply::Decode(ByteArray* reply) {
    Reader r(reply);
    WriteFileReply a;
    a.result = r.Read<int32_t>();
    a.bytesWritten = r.Read<uint32_t>();
    return a;
}

SmartPtr<ByteArray> SetFilePointerReply::Encode() const { return Writer().Put(result).Put(newPosition).Done(); }

SetFilePointerReply SetFilePointerReply::Decode(ByteArray* reply) {
    Reader r(reply);
    SetFilePointerReply a;
    a.result = r.Read<int32_t>();
    a.newPosition = r.Read<int64_t>();
    return a;
}

SmartPtr<ByteArray> EncodeResultReply(int32_t result) { return Writer().Put(result).Done(); }

int32_t DecodeResultReply(ByteArray* reply) { return Reader(reply).Read<int32_t>(); }

SmartPtr<ByteArray> EncodeU32Reply(uint32_t value) { return Writer().Put(value).Done(); }

uint32_t DecodeU32Reply(ByteArray* reply) { return Reader(reply).Read<uint32_t>(); }

SmartPtr<ByteArray> EncodeFileInfoReply(SmartPtr<CFileInfo> info) {
    Writer w;
    if (!info) return w.Put(int32_t{0}).Done();
    w.Put(int32_t{1});
    WriteFileInfo(w.get(), info);
    return w.Done();
}

SmartPtr<CFileInfo> DecodeFileInfoReply(ByteArray* reply) {
    Reader r(reply);
    if (!r.ReadPresent()) return nullptr;
    return ReadFileInfo(r.get());
}

SmartPtr<ByteArray> EncodeFileInfoListReply(SmartPtr<FileInfoList> list) {
    Writer w;
    if (!list) return w.Put(int32_t{0}).Done();
    w.Put(int32_t{1}).Put(static_cast<int32_t>(list->get_Count()));
    for (int i = 0; i < list->get_Count(); ++i) WriteFileInfo(w.get(), list->get_Item(i));
    return w.Done();
}

SmartPtr<FileInfoList> DecodeFileInfoListReply(ByteArray* reply) {
    Reader r(reply);
    if (!r.ReadPresent()) return nullptr;
    // A record is at least 40 bytes (its name count and fixed fields).
    uint32_t count = r.ReadCount(40);
    SmartPtr<FileInfoList> list = new FileInfoList();
    for (uint32_t i = 0; i < count; ++i) list->Add(ReadFileInfo(r.get()));
    return list;
}

}  // namespace OrvelleLib::RemoteFs
