// The wire form of the 22 file-system procedures: golden request and reply
// bytes, decoding back to the same bytes, and refusal of short or lying
// blocks.
#include <cstring>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "Base/BufferPool.h"
#include "Base/Exception.h"
#include "OrvelleLib/FileSystems/RemoteFileSystemProtocol.h"
#include "OrvelleTestSupport.h"
#include "RemoteFsTestSupport.h"

namespace {

using Base::ByteArray;
using Base::SmartPtr;
using namespace OrvelleLib;
using namespace OrvelleLib::RemoteFs;
using rfstest::Bytes;
using rfstest::BytesOf;

// Hex digits with blanks between groups.
Bytes H(const std::string& hex) {
    Bytes out;
    std::string digits;
    for (char c : hex)
        if (c != ' ') digits.push_back(c);
    for (size_t i = 0; i + 1 < digits.size(); i += 2) out.push_back(static_cast<unsigned char>(std::stoi(digits.substr(i, 2), nullptr, 16)));
    return out;
}

SmartPtr<ByteArray> A(const Bytes& b) { return rfstest::ArrayOf(b); }

// Strings of the table.
const std::string kPathA = "0a000000 43003a005c006100 0000";  // "C:\a"
const std::string kPathB = "0a000000 43003a005c006200 0000";  // "C:\b"
// CFileInfo "a", 3 bytes, times (1,2) (3,4) (5,6), attributes 0x20.
const std::string kRecordA =
    "04000000 6100 0000 0300000000000000 0100000002000000 0300000004000000 0500000006000000 20000000";

SmartPtr<CFileInfo> RecordA() {
    return new CFileInfo(u"a", 3, Win32::FILETIME{1, 2}, Win32::FILETIME{3, 4}, Win32::FILETIME{5, 6}, 0x20);
}

struct ProcedureCase {
    Procedure procedure;
    const char16_t* name;
    std::function<SmartPtr<ByteArray>()> request;
    std::string requestHex;
    // Decodes the request bytes and encodes them again.
    std::function<SmartPtr<ByteArray>(ByteArray*)> requestAgain;
    std::function<SmartPtr<ByteArray>()> reply;
    std::string replyHex;
    std::function<SmartPtr<ByteArray>(ByteArray*)> replyAgain;
};

SmartPtr<ByteArray> Empty(ByteArray*) { return EncodeEmptyRequest(); }
SmartPtr<ByteArray> PathAgain(ByteArray* b) { return EncodePathRequest(DecodePathRequest(b).c_str()); }
SmartPtr<ByteArray> ResultAgain(ByteArray* b) { return EncodeResultReply(DecodeResultReply(b)); }
SmartPtr<ByteArray> U32Again(ByteArray* b) { return EncodeU32Reply(DecodeU32Reply(b)); }

std::vector<ProcedureCase> Cases() {
    return {
        {Procedure::GetFileSystemInfo, u"GetFileSystemInfo", EncodeEmptyRequest, "", Empty,
         [] { return EncodeFileSystemInfoReply(new CFileSystemInfo(OperatingSystemType::Windows, u"/", u"ab", 7)); },
         "01000000 01000000 04000000 2f000000 06000000 610062000000 07000000",
         [](ByteArray* b) { return EncodeFileSystemInfoReply(DecodeFileSystemInfoReply(b)); }},
        {Procedure::GetDriveRoots, u"GetDriveRoots", EncodeEmptyRequest, "", Empty,
         [] {
             SmartPtr<StringList> l = new StringList();
             l->Add(u"c:");
             l->Add(u"d:");
             return EncodeDriveRootsReply(l);
         },
         "01000000 02000000 06000000 63003a000000 06000000 64003a000000",
         [](ByteArray* b) { return EncodeDriveRootsReply(DecodeDriveRootsReply(b)); }},
        {Procedure::GetDrives, u"GetDrives", EncodeEmptyRequest, "", Empty,
         [] {
             SmartPtr<DriveList> l = new DriveList();
             l->Add(new CDriveInfo(u"c:", 3));
             return EncodeDrivesReply(l);
         },
         "01000000 01000000 06000000 63003a000000 03000000",
         [](ByteArray* b) { return EncodeDrivesReply(DecodeDrivesReply(b)); }},
        {Procedure::GetVolumeInformation, u"GetVolumeInformation", [] { return EncodePathRequest(u"c:"); },
         "06000000 63003a000000", PathAgain,
         [] { return EncodeVolumeReply(new CVolumeInformation(u"v", 0x10, 0x100000000ull)); },
         "01000000 04000000 76000000 0000000001000000 1000000000000000",
         [](ByteArray* b) { return EncodeVolumeReply(DecodeVolumeReply(b)); }},
        {Procedure::ExpandEnvironmentVariables, u"ExpandEnvironmentVariables",
         [] { return EncodePathRequest(u"%A%"); }, "08000000 250041002500 0000", PathAgain,
         [] { return EncodeStringReply(Base::String(u"x")); }, "04000000 7800 0000",
         [](ByteArray* b) { return EncodeStringReply(DecodeStringReply(b)); }},
        {Procedure::CreateFile, u"CreateFile",
         [] {
             CreateFileRequest q;
             q.path = u"C:\\a";
             q.desiredAccess = Win32::GENERIC_WRITE;
             q.shareMode = 1;
             q.creationDisposition = Win32::CREATE_ALWAYS;
             q.flagsAndAttributes = 0x80;
             return q.Encode();
         },
         kPathA + "00000040 01000000 02000000 80000000",
         [](ByteArray* b) { return CreateFileRequest::Decode(b).Encode(); },
         [] { return EncodeHandleReply(0x1122334455667788ull); }, "8877665544332211",
         [](ByteArray* b) { return EncodeHandleReply(DecodeHandleReply(b)); }},
        {Procedure::ReadFile, u"ReadFile", [] { return ReadFileRequest{5, 3}.Encode(); },
         "0500000000000000 03000000", [](ByteArray* b) { return ReadFileRequest::Decode(b).Encode(); },
         [] {
             SmartPtr<ByteArray> out = new ByteArray(static_cast<uint64_t>(0));
             unsigned char* data = PrepareReadFileReply(out, 16);
             std::memcpy(data, "abc", 3);
             FinishReadFileReply(out, 1, 3);
             return out;
         },
         "01000000 616263",
         [](ByteArray* b) {
             int32_t result = 0;
             const unsigned char* data = nullptr;
             uint64_t n = 0;
             EXPECT_TRUE(DecodeReadFileReply(b, &result, &data, &n));
             SmartPtr<ByteArray> out = new ByteArray(static_cast<uint64_t>(0));
             std::memcpy(PrepareReadFileReply(out, static_cast<uint32_t>(n)), data, n);
             FinishReadFileReply(out, result, static_cast<uint32_t>(n));
             return out;
         }},
        {Procedure::WriteFile, u"WriteFile", [] { return EncodeWriteFileRequest(5, "hi", 2); },
         "0500000000000000 6869",
         [](ByteArray* b) {
             uint64_t h = 0;
             const unsigned char* data = nullptr;
             uint32_t n = 0;
             EXPECT_TRUE(DecodeWriteFileRequest(b, &h, &data, &n));
             return EncodeWriteFileRequest(h, data, n);
         },
         [] { return WriteFileReply{1, 2}.Encode(); }, "01000000 02000000",
         [](ByteArray* b) { return WriteFileReply::Decode(b).Encode(); }},
        {Procedure::SetFileTime, u"SetFileTime",
         [] {
             Win32::FILETIME access{1, 2};
             return SetFileTimeRequest::From(5, nullptr, &access, nullptr).Encode();
         },
         "0500000000000000 0000000000000000 0100000002000000 0000000000000000",
         [](ByteArray* b) { return SetFileTimeRequest::Decode(b).Encode(); }, [] { return EncodeResultReply(1); },
         "01000000", ResultAgain},
        {Procedure::SetFilePointer, u"SetFilePointer", [] { return SetFilePointerRequest{5, -2, 2}.Encode(); },
         "0500000000000000 feffffffffffffff 02000000",
         [](ByteArray* b) { return SetFilePointerRequest::Decode(b).Encode(); },
         [] { return SetFilePointerReply{1, 10}.Encode(); }, "01000000 0a00000000000000",
         [](ByteArray* b) { return SetFilePointerReply::Decode(b).Encode(); }},
        {Procedure::CloseFile, u"CloseFile", [] { return EncodeHandleRequest(5); }, "0500000000000000",
         [](ByteArray* b) { return EncodeHandleRequest(DecodeHandleRequest(b)); }, [] { return EncodeResultReply(0); },
         "00000000", ResultAgain},
        {Procedure::GetFileInfo, u"GetFileInfo", [] { return EncodePathRequest(u"C:\\a"); }, kPathA, PathAgain,
         [] { return EncodeFileInfoReply(RecordA()); }, "01000000 " + kRecordA,
         [](ByteArray* b) { return EncodeFileInfoReply(DecodeFileInfoReply(b)); }},
        {Procedure::DeleteFile, u"DeleteFile", [] { return EncodePathRequest(u"C:\\a"); }, kPathA, PathAgain,
         [] { return EncodeResultReply(1); }, "01000000", ResultAgain},
        {Procedure::RenameFile, u"RenameFile", [] { return RenameFileRequest{u"C:\\a", u"C:\\b"}.Encode(); },
         kPathA + kPathB, [](ByteArray* b) { return RenameFileRequest::Decode(b).Encode(); },
         [] { return EncodeResultReply(1); }, "01000000", ResultAgain},
        {Procedure::GetFileAttributes, u"GetFileAttributes", [] { return EncodePathRequest(u"C:\\a"); }, kPathA,
         PathAgain, [] { return EncodeU32Reply(Win32::INVALID_FILE_ATTRIBUTES); }, "ffffffff", U32Again},
        {Procedure::SetFileAttributes, u"SetFileAttributes",
         [] { return SetFileAttributesRequest{u"C:\\a", 1}.Encode(); }, kPathA + "01000000",
         [](ByteArray* b) { return SetFileAttributesRequest::Decode(b).Encode(); },
         [] { return EncodeResultReply(0); }, "00000000", ResultAgain},
        {Procedure::FolderExists, u"FolderExists", [] { return EncodePathRequest(u"C:\\a"); }, kPathA, PathAgain,
         [] { return EncodeResultReply(1); }, "01000000", ResultAgain},
        {Procedure::CreateFolder, u"CreateFolder", [] { return EncodePathRequest(u"C:\\a"); }, kPathA, PathAgain,
         [] { return EncodeResultReply(0); }, "00000000", ResultAgain},
        {Procedure::DeleteFolder, u"DeleteFolder", [] { return EncodePathRequest(u"C:\\a"); }, kPathA, PathAgain,
         [] { return EncodeResultReply(1); }, "01000000", ResultAgain},
        {Procedure::GetFiles, u"GetFiles", [] { return EncodePathRequest(u"C:\\a"); }, kPathA, PathAgain,
         [] {
             SmartPtr<FileInfoList> l = new FileInfoList();
             l->Add(RecordA());
             return EncodeFileInfoListReply(l);
         },
         "01000000 01000000 " + kRecordA,
         [](ByteArray* b) { return EncodeFileInfoListReply(DecodeFileInfoListReply(b)); }},
        {Procedure::GetSubFolders, u"GetSubFolders", [] { return EncodePathRequest(u"C:\\a"); }, kPathA, PathAgain,
         [] { return EncodeFileInfoListReply(nullptr); }, "00000000",
         [](ByteArray* b) { return EncodeFileInfoListReply(DecodeFileInfoListReply(b)); }},
        {Procedure::GetLastError, u"GetLastError", EncodeEmptyRequest, "", Empty,
         [] { return EncodeU32Reply(Win32::ERROR_ALREADY_EXISTS); }, "b7000000", U32Again},
    };
}

TEST(RemoteFileSystemProtocol, GoldenBytesOfEveryProcedure) {
    std::vector<ProcedureCase> cases = Cases();
    ASSERT_EQ(cases.size(), static_cast<size_t>(kProcedureCount));
    for (size_t i = 0; i < cases.size(); ++i) {
        const ProcedureCase& c = cases[i];
        SCOPED_TRACE(std::string("procedure ") + Base::String(c.name).ToUtf8String());
        // The table runs in registration order, and the names are exact.
        EXPECT_EQ(static_cast<size_t>(c.procedure), i);
        EXPECT_EQ(std::u16string(ProcedureName(c.procedure)), std::u16string(c.name));

        SmartPtr<ByteArray> request = c.request();
        EXPECT_EQ(BytesOf(request), H(c.requestHex));
        EXPECT_EQ(BytesOf(c.requestAgain(A(H(c.requestHex)))), H(c.requestHex));

        SmartPtr<ByteArray> reply = c.reply();
        EXPECT_EQ(BytesOf(reply), H(c.replyHex));
        EXPECT_EQ(BytesOf(c.replyAgain(A(H(c.replyHex)))), H(c.replyHex));
    }
}

TEST(RemoteFileSystemProtocol, DecodedValuesOfTheRecords) {
    SmartPtr<CFileSystemInfo> info =
        DecodeFileSystemInfoReply(A(H("01000000 01000000 04000000 5c000000 06000000 610062000000 07000000")));
    ASSERT_TRUE(info);
    EXPECT_EQ(info->OperatingSystemType, OperatingSystemType::Windows);
    EXPECT_EQ(info->pathSeparator, Base::String(u"\\"));
    EXPECT_EQ(info->InvalidFileNameChars, Base::String(u"ab"));
    EXPECT_EQ(info->Flags, 7u);

    SmartPtr<CVolumeInformation> volume =
        DecodeVolumeReply(A(H("01000000 04000000 76000000 0000000001000000 1000000000000000")));
    ASSERT_TRUE(volume);
    EXPECT_EQ(volume->Name, Base::String(u"v"));
    EXPECT_EQ(volume->TotalBytes, 0x100000000ull);
    EXPECT_EQ(volume->FreeBytes, 0x10ull);

    SmartPtr<CFileInfo> record = DecodeFileInfoReply(A(H("01000000 " + kRecordA)));
    ASSERT_TRUE(record);
    EXPECT_EQ(record->Name, Base::String(u"a"));
    EXPECT_EQ(record->Size, 3u);
    EXPECT_EQ(record->LastWriteTime.dwHighDateTime, 2u);
    EXPECT_EQ(record->CreationTime.dwLowDateTime, 5u);
    EXPECT_EQ(record->Attributes, 0x20u);

    CreateFileRequest q = CreateFileRequest::Decode(A(H(kPathA + "00000040 01000000 02000000 80000000")));
    EXPECT_EQ(q.path, Base::String(u"C:\\a"));
    EXPECT_EQ(q.desiredAccess, Win32::GENERIC_WRITE);
    EXPECT_EQ(q.creationDisposition, Win32::CREATE_ALWAYS);
    EXPECT_EQ(q.flagsAndAttributes, 0x80u);
}

TEST(RemoteFileSystemProtocol, AbsentValuesAndEmptyLists) {
    EXPECT_FALSE(DecodeFileSystemInfoReply(A(H("00000000"))));
    EXPECT_FALSE(DecodeDriveRootsReply(A(H("00000000"))));
    EXPECT_FALSE(DecodeDrivesReply(A(H("00000000"))));
    EXPECT_FALSE(DecodeVolumeReply(A(H("00000000"))));
    EXPECT_FALSE(DecodeFileInfoReply(A(H("00000000"))));
    EXPECT_FALSE(DecodeFileInfoListReply(A(H("00000000"))));
    // Present with count 0: an empty list, not a null one.
    SmartPtr<FileInfoList> files = DecodeFileInfoListReply(A(H("01000000 00000000")));
    ASSERT_TRUE(files);
    EXPECT_EQ(files->get_Count(), 0);
    SmartPtr<StringList> roots = DecodeDriveRootsReply(A(H("01000000 00000000")));
    ASSERT_TRUE(roots);
    EXPECT_EQ(roots->get_Count(), 0);
    // Any non-zero flag reads as present; bytes after the layout are ignored.
    EXPECT_EQ(DecodeU32Reply(A(H("07000000 ffff"))), 7u);
    SmartPtr<DriveList> drives = DecodeDrivesReply(A(H("02000000 00000000")));
    ASSERT_TRUE(drives);
}

TEST(RemoteFileSystemProtocol, ShortAndLyingBlocksAreRefused) {
    struct Case {
        const char* what;
        std::function<void()> decode;
    };
    const std::vector<Case> cases = {
        {"result", [] { DecodeResultReply(A(H("010000"))); }},
        {"empty u32", [] { DecodeU32Reply(A(H(""))); }},
        {"handle", [] { DecodeHandleRequest(A(H("05000000"))); }},
        {"read request", [] { ReadFileRequest::Decode(A(H("0500000000000000 0300"))); }},
        {"create request", [] { CreateFileRequest::Decode(A(H(kPathA + "00000040"))); }},
        {"string cut", [] { DecodePathRequest(A(H("0a000000 4300"))); }},
        {"file time", [] { SetFileTimeRequest::Decode(A(H("0500000000000000 00000000"))); }},
        {"pointer reply", [] { SetFilePointerReply::Decode(A(H("01000000 0a000000"))); }},
        {"write reply", [] { WriteFileReply::Decode(A(H("01000000"))); }},
        {"record cut", [] { DecodeFileInfoReply(A(H("01000000 04000000 6100 0000 03000000"))); }},
        // A count the bytes left cannot hold fails before anything is made.
        {"huge list", [] { DecodeFileInfoListReply(A(H("01000000 ffffffff " + kRecordA))); }},
        {"huge roots", [] { DecodeDriveRootsReply(A(H("01000000 00000010"))); }},
        {"huge drives", [] { DecodeDrivesReply(A(H("01000000 02000000 06000000 63003a000000 03000000"))); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        orvtest::ExpectThrows<Base::IOException>(c.decode, u"ReadPrimitive failed");
    }
}

TEST(RemoteFileSystemProtocol, DataProcedureHeaders) {
    // WriteFile: exactly 8 + count bytes; a shorter request has no handle.
    SmartPtr<ByteArray> w = EncodeWriteFileRequest(9, nullptr, 0);
    ASSERT_TRUE(w);
    EXPECT_EQ(BytesOf(w), H("0900000000000000"));
    uint64_t h = 0;
    const unsigned char* data = nullptr;
    uint32_t n = 99;
    EXPECT_FALSE(DecodeWriteFileRequest(A(H("0900000000")), &h, &data, &n));
    EXPECT_EQ(n, 99u);
    ASSERT_TRUE(DecodeWriteFileRequest(w, &h, &data, &n));
    EXPECT_EQ(h, 9u);
    EXPECT_EQ(n, 0u);

    // ReadFile: a reply below 4 bytes is no reply; exactly 4 has no data.
    int32_t result = 5;
    uint64_t count = 7;
    EXPECT_FALSE(DecodeReadFileReply(A(H("010000")), &result, &data, &count));
    ASSERT_TRUE(DecodeReadFileReply(A(H("00000000")), &result, &data, &count));
    EXPECT_EQ(result, 0);
    EXPECT_EQ(count, 0u);

    // The reply array keeps its storage when it is big enough and gets
    // exactly 4 + count bytes when it is not.
    SmartPtr<ByteArray> out = new ByteArray(static_cast<uint64_t>(100));
    unsigned char* before = out->get_Data();
    ASSERT_EQ(PrepareReadFileReply(out, 10), before + 4);
    EXPECT_EQ(out->get_Length(), 14u);
    FinishReadFileReply(out, 1, 2);
    EXPECT_EQ(out->get_Length(), 6u);
    EXPECT_EQ(out->get_Data(), before);
    ASSERT_NE(PrepareReadFileReply(out, 1000), nullptr);
    EXPECT_EQ(out->get_Length(), 1004u);
    EXPECT_EQ(out->get_Capacity(), 1004u);
}

TEST(RemoteFileSystemProtocol, LargeDataBlocksReuseThePoolsStorage) {
    // A file copy sends chunk after chunk of 8 MiB: each request (and each
    // read reply) takes the storage the previous one gave back, so its pages
    // are not new.
    Base::BufferPool& pool = Base::BufferPool::Process();
    pool.Clear();
    const uint32_t chunk = 8u << 20;
    std::string data(chunk, 'q');
    data[chunk - 1] = 'z';
    SmartPtr<ByteArray> w = EncodeWriteFileRequest(3, data.data(), chunk);
    ASSERT_TRUE(w);
    EXPECT_TRUE(w->IsPooled());
    EXPECT_EQ(w->get_Length(), 8u + chunk);
    unsigned char* storage = w->get_Data();
    w = nullptr;
    w = EncodeWriteFileRequest(4, data.data(), chunk);
    ASSERT_TRUE(w);
    EXPECT_EQ(w->get_Data(), storage);
    uint64_t h = 0;
    const unsigned char* got = nullptr;
    uint32_t n = 0;
    ASSERT_TRUE(DecodeWriteFileRequest(w, &h, &got, &n));
    EXPECT_EQ(h, 4u);
    ASSERT_EQ(n, chunk);
    EXPECT_EQ(std::memcmp(got, data.data(), chunk), 0);
    w = nullptr;

    SmartPtr<ByteArray> out = new ByteArray(static_cast<uint64_t>(0));
    unsigned char* at = PrepareReadFileReply(out, chunk);
    ASSERT_EQ(at, storage + 4);  // the same kept block
    std::memcpy(at, data.data(), 1000);
    FinishReadFileReply(out, 1, 1000);
    int32_t result = 0;
    uint64_t count = 0;
    ASSERT_TRUE(DecodeReadFileReply(out, &result, &got, &count));
    EXPECT_EQ(result, 1);
    EXPECT_EQ(count, 1000u);
    EXPECT_EQ(std::memcmp(got, data.data(), 1000), 0);
    out = nullptr;
    EXPECT_EQ(pool.GetKeptBlocks(Base::BufferPool::ClassCapacity(chunk)), 1u);
    pool.Clear();
}

}  // namespace
