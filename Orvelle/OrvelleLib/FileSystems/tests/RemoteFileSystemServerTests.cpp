// The file-system server: each procedure over a local c: drive in a
// temporary folder, the open-handle table, the stored last error, in-place
// reads, and what unregistering closes, deletes and removes.
#include <filesystem>
#include <mutex>
#include <string>

#include <gtest/gtest.h>

#include "Base/Exception.h"
#include "OrvelleLib/FileSystems/RemoteFileSystemProtocol.h"
#include "OrvelleLib/FileSystems/RemoteFileSystemServer.h"
#include "OsLayer/Files/Files.h"
#include "RemoteFsTestSupport.h"
#include "TransportsEx/Engine/CallbackParams.h"

namespace {

using Base::ByteArray;
using Base::SmartPtr;
using namespace OrvelleLib;
using namespace OrvelleLib::RemoteFs;
using rfstest::Bytes;
using rfstest::BytesOf;

class RemoteFileSystemServerTest : public orvtest::LocalDriveTest {
protected:
    RemoteFileSystemServerTest() { m_state = new CRemoteFileSystemServer::CServingState(m_fs); }

    // Serves one request directly (as the dispatcher would) and returns the
    // output array.
    SmartPtr<ByteArray> Serve(Procedure p, SmartPtr<ByteArray> request) {
        SmartPtr<Transports::CChannelCallback> cb = CRemoteFileSystemServer::MakeCallback(p, m_state);
        Transports::CCallbackParams params(request, new ByteArray(static_cast<uint64_t>(0)));
        cb->Invoke(params);
        return params.m_Output;
    }
    uint64_t Create(const char16_t* path, Win32::DWORD disposition, Win32::DWORD access = Win32::GENERIC_WRITE) {
        CreateFileRequest q;
        q.path = path;
        q.desiredAccess = access;
        q.creationDisposition = disposition;
        return DecodeHandleReply(Serve(Procedure::CreateFile, q.Encode()));
    }
    int32_t Close(uint64_t h) { return DecodeResultReply(Serve(Procedure::CloseFile, EncodeHandleRequest(h))); }
    uint32_t LastError() { return DecodeU32Reply(Serve(Procedure::GetLastError, EncodeEmptyRequest())); }
    void WriteNative(const std::string& rel, const std::string& content) {
        std::ofstream f(Native(rel), std::ios::binary);
        f << content;
    }

    SmartPtr<CRemoteFileSystemServer::CServingState> m_state;
};

TEST_F(RemoteFileSystemServerTest, ReadFileFillsTheReplyInPlace) {
    std::string content(2 * 1024 * 1024, 'x');
    for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 7);
    WriteNative("big.bin", content);
    uint64_t h = Create(u"C:\\big.bin", Win32::OPEN_EXISTING, Win32::GENERIC_READ);
    ASSERT_NE(h, HandleValue(Win32::INVALID_HANDLE_VALUE));

    struct Case {
        int64_t position;
        uint32_t count;
        size_t expectedLength;
    };
    const Case cases[] = {
        {static_cast<int64_t>(content.size()) - 100, 1024 * 1024, 104},  // short last block
        {0, 0, 4},                                                       // nothing asked
        {static_cast<int64_t>(content.size()), 4096, 4},                 // at the end
        {10, 1000, 1004},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.position);
        SetFilePointerReply moved =
            SetFilePointerReply::Decode(Serve(Procedure::SetFilePointer, SetFilePointerRequest{h, c.position, 0}.Encode()));
        ASSERT_EQ(moved.result, 1);
        EXPECT_EQ(moved.newPosition, c.position);
        SmartPtr<ByteArray> reply = Serve(Procedure::ReadFile, ReadFileRequest{h, c.count}.Encode());
        ASSERT_EQ(reply->get_Length(), c.expectedLength);
        EXPECT_NE(DecodeResultReply(reply), 0);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(reply->get_Data()) + 4, c.expectedLength - 4),
                  content.substr(static_cast<size_t>(c.position), c.expectedLength - 4));
    }
    EXPECT_EQ(Close(h), 1);
}

TEST_F(RemoteFileSystemServerTest, ReadFileRefusesOversizeCounts) {
    WriteNative("f.txt", "abc");
    uint64_t h = Create(u"C:\\f.txt", Win32::OPEN_EXISTING, Win32::GENERIC_READ);
    for (uint32_t count : {kMaxServedReadCount + 1, kMaxReadCount, 0xFFFFFFFFu}) {
        SCOPED_TRACE(count);
        SmartPtr<ByteArray> reply = Serve(Procedure::ReadFile, ReadFileRequest{h, count}.Encode());
        EXPECT_EQ(BytesOf(reply), Bytes({0, 0, 0, 0}));
        EXPECT_EQ(LastError(), Win32::ERROR_INVALID_PARAMETER);
    }
    // The limit itself is served (the file is short, so the reply is too).
    SmartPtr<ByteArray> reply = Serve(Procedure::ReadFile, ReadFileRequest{h, kMaxServedReadCount}.Encode());
    EXPECT_EQ(reply->get_Length(), 7u);
    EXPECT_EQ(LastError(), 0u);
    Close(h);
}

TEST_F(RemoteFileSystemServerTest, UnknownHandlesGetTheFailureAnswerAndError6) {
    // A real handle of this process that was never handed to the peer.
    WriteNative("own.txt", "mine");
    void* own = Os::Fs::CreateFile(*m_drives, u"C:\\own.txt", Win32::GENERIC_READ, 0, Win32::OPEN_EXISTING, 0);
    ASSERT_NE(own, Win32::INVALID_HANDLE_VALUE);
    const uint64_t ownValue = HandleValue(own);

    uint64_t h = Create(u"C:\\peer.txt", Win32::CREATE_ALWAYS);
    ASSERT_EQ(Close(h), 1);

    struct Case {
        const char* what;
        std::function<SmartPtr<ByteArray>(uint64_t)> request;
        Procedure procedure;
        Bytes failure;
    };
    const std::vector<Case> cases = {
        {"ReadFile", [](uint64_t v) { return ReadFileRequest{v, 4}.Encode(); }, Procedure::ReadFile, {0, 0, 0, 0}},
        {"WriteFile", [](uint64_t v) { return EncodeWriteFileRequest(v, "zz", 2); }, Procedure::WriteFile,
         {0, 0, 0, 0, 0, 0, 0, 0}},
        {"SetFileTime",
         [](uint64_t v) {
             Win32::FILETIME t{1, 1};
             return SetFileTimeRequest::From(v, nullptr, nullptr, &t).Encode();
         },
         Procedure::SetFileTime, {0, 0, 0, 0}},
        {"SetFilePointer", [](uint64_t v) { return SetFilePointerRequest{v, 1, 0}.Encode(); }, Procedure::SetFilePointer,
         Bytes(12, 0)},
        {"CloseFile", [](uint64_t v) { return EncodeHandleRequest(v); }, Procedure::CloseFile, {0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        for (uint64_t value : {ownValue, h, uint64_t{12345}}) {
            SCOPED_TRACE(std::string(c.what) + " " + std::to_string(value));
            EXPECT_EQ(BytesOf(Serve(c.procedure, c.request(value))), c.failure);
            EXPECT_EQ(LastError(), Win32::ERROR_INVALID_HANDLE);
        }
    }
    // The process's own handle was not touched: still open and at 0.
    char buffer[8] = {};
    Win32::DWORD read = 0;
    ASSERT_TRUE(Os::Fs::ReadFile(own, buffer, sizeof buffer, &read));
    EXPECT_EQ(std::string(buffer, read), "mine");
    EXPECT_TRUE(Os::Fs::CloseHandle(own));
}

TEST_F(RemoteFileSystemServerTest, WriteFileWritesTheRequestData) {
    uint64_t h = Create(u"C:\\w.bin", Win32::CREATE_ALWAYS);
    WriteFileReply a = WriteFileReply::Decode(Serve(Procedure::WriteFile, EncodeWriteFileRequest(h, "hello", 5)));
    EXPECT_EQ(a.result, 1);
    EXPECT_EQ(a.bytesWritten, 5u);
    // No data: an 8-byte request, success and 0 bytes.
    a = WriteFileReply::Decode(Serve(Procedure::WriteFile, EncodeWriteFileRequest(h, nullptr, 0)));
    EXPECT_EQ(a.result, 1);
    EXPECT_EQ(a.bytesWritten, 0u);
    // Shorter than the handle: an empty reply.
    EXPECT_EQ(Serve(Procedure::WriteFile, rfstest::ArrayOf({1, 2, 3, 4, 5}))->get_Length(), 0u);
    EXPECT_EQ(Close(h), 1);
    std::ifstream f(Native("w.bin"), std::ios::binary);
    std::string content((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    EXPECT_EQ(content, "hello");
}

TEST_F(RemoteFileSystemServerTest, PathProceduresAndTheirStoredErrors) {
    // CreateFolder of a new nested folder, then of the existing one.
    EXPECT_EQ(DecodeResultReply(Serve(Procedure::CreateFolder, EncodePathRequest(u"C:\\d\\e"))), 1);
    EXPECT_TRUE(std::filesystem::is_directory(Native("d/e")));
    EXPECT_EQ(DecodeResultReply(Serve(Procedure::CreateFolder, EncodePathRequest(u"C:\\d\\e"))), 0);
    EXPECT_EQ(LastError(), Win32::ERROR_ALREADY_EXISTS);

    WriteNative("d/f.txt", "12345");
    EXPECT_EQ(DecodeResultReply(Serve(Procedure::FolderExists, EncodePathRequest(u"C:\\d"))), 1);
    EXPECT_EQ(DecodeResultReply(Serve(Procedure::FolderExists, EncodePathRequest(u"C:\\d\\f.txt"))), 0);
    EXPECT_EQ(DecodeU32Reply(Serve(Procedure::GetFileAttributes, EncodePathRequest(u"C:\\nope"))),
              Win32::INVALID_FILE_ATTRIBUTES);
    uint32_t code = LastError();
    EXPECT_TRUE(code == Win32::ERROR_FILE_NOT_FOUND || code == Win32::ERROR_PATH_NOT_FOUND) << code;

    SmartPtr<FileInfoList> files = DecodeFileInfoListReply(Serve(Procedure::GetFiles, EncodePathRequest(u"C:\\d")));
    ASSERT_TRUE(files);
    ASSERT_EQ(files->get_Count(), 1);
    EXPECT_EQ(files->get_Item(0)->Name, Base::String(u"f.txt"));
    EXPECT_EQ(files->get_Item(0)->Size, 5u);
    SmartPtr<FileInfoList> folders =
        DecodeFileInfoListReply(Serve(Procedure::GetSubFolders, EncodePathRequest(u"C:\\d")));
    ASSERT_TRUE(folders);
    ASSERT_EQ(folders->get_Count(), 1);
    EXPECT_EQ(folders->get_Item(0)->Name, Base::String(u"e"));
    EXPECT_FALSE(DecodeFileInfoListReply(Serve(Procedure::GetFiles, EncodePathRequest(u"C:\\missing"))));

    EXPECT_EQ(DecodeResultReply(Serve(Procedure::RenameFile, RenameFileRequest{u"C:\\d\\f.txt", u"C:\\d\\g.txt"}.Encode())), 1);
    SmartPtr<CFileInfo> info = DecodeFileInfoReply(Serve(Procedure::GetFileInfo, EncodePathRequest(u"C:\\d\\g.txt")));
    ASSERT_TRUE(info);
    EXPECT_EQ(info->Name, Base::String(u"g.txt"));

    // DeleteFile through the Trash: 1 and a stored error of 0.
    EXPECT_EQ(DecodeResultReply(Serve(Procedure::DeleteFile, EncodePathRequest(u"C:\\d\\g.txt"))), 1);
    EXPECT_EQ(LastError(), 0u);
    EXPECT_FALSE(std::filesystem::exists(Native("d/g.txt")));
    EXPECT_EQ(Trashed(), std::vector<std::string>{"g.txt"});

    EXPECT_EQ(DecodeResultReply(Serve(Procedure::DeleteFolder, EncodePathRequest(u"C:\\d"))), 1);
    EXPECT_FALSE(std::filesystem::exists(Native("d")));

    SmartPtr<CFileSystemInfo> fsInfo = DecodeFileSystemInfoReply(Serve(Procedure::GetFileSystemInfo, EncodeEmptyRequest()));
    ASSERT_TRUE(fsInfo);
    EXPECT_EQ(fsInfo->pathSeparator, Base::String(u"\\"));
    SmartPtr<StringList> roots = DecodeDriveRootsReply(Serve(Procedure::GetDriveRoots, EncodeEmptyRequest()));
    ASSERT_TRUE(roots);
    ASSERT_EQ(roots->get_Count(), 1);
    EXPECT_EQ(roots->get_Item(0), Base::String(u"c:"));
    EXPECT_TRUE(DecodeVolumeReply(Serve(Procedure::GetVolumeInformation, EncodePathRequest(u"c:"))));
}

TEST_F(RemoteFileSystemServerTest, SetFileTimeLeavesZeroTimesUnchanged) {
    WriteNative("t.txt", "t");
    uint64_t h = Create(u"C:\\t.txt", Win32::OPEN_EXISTING, Win32::GENERIC_WRITE);
    SmartPtr<CFileInfo> before = m_fs->GetFileInfo(u"C:\\t.txt");
    EXPECT_EQ(DecodeResultReply(Serve(Procedure::SetFileTime, SetFileTimeRequest::From(h, nullptr, nullptr, nullptr).Encode())), 1);
    SmartPtr<CFileInfo> same = m_fs->GetFileInfo(u"C:\\t.txt");
    EXPECT_EQ(same->LastWriteTime.dwLowDateTime, before->LastWriteTime.dwLowDateTime);
    EXPECT_EQ(same->LastAccessTime.dwLowDateTime, before->LastAccessTime.dwLowDateTime);
    // Only the last-write time: the access time stays.
    Win32::FILETIME write{0, 0x01D00000};
    EXPECT_EQ(DecodeResultReply(Serve(Procedure::SetFileTime, SetFileTimeRequest::From(h, nullptr, nullptr, &write).Encode())), 1);
    SmartPtr<CFileInfo> after = m_fs->GetFileInfo(u"C:\\t.txt");
    EXPECT_EQ(after->LastWriteTime.dwHighDateTime, write.dwHighDateTime);
    EXPECT_EQ(after->LastAccessTime.dwLowDateTime, before->LastAccessTime.dwLowDateTime);
    EXPECT_EQ(after->LastAccessTime.dwHighDateTime, before->LastAccessTime.dwHighDateTime);
    Close(h);
}

TEST_F(RemoteFileSystemServerTest, PeerPathsStayInsideTheDriveMap) {
    // ".." never climbs above the drive root; relative, UNC, device and
    // wildcard forms are refused; an unmapped drive is refused.
    uint64_t h = Create(u"C:\\..\\..\\escape.txt", Win32::CREATE_ALWAYS);
    if (h != HandleValue(Win32::INVALID_HANDLE_VALUE)) Close(h);
    EXPECT_FALSE(std::filesystem::exists(m_temp.path() / "escape.txt"));
    EXPECT_FALSE(std::filesystem::exists(m_temp.path().parent_path() / "escape.txt"));

    for (const char16_t* path : {u"escape.txt", u"..\\escape.txt", u"\\\\server\\share\\x", u"\\\\.\\pipe\\x",
                                 u"C:\\*.txt", u"Z:\\x.txt", u"C:x.txt"}) {
        SCOPED_TRACE(Base::String(path).ToUtf8String());
        EXPECT_EQ(Create(path, Win32::CREATE_ALWAYS), HandleValue(Win32::INVALID_HANDLE_VALUE));
        EXPECT_NE(LastError(), 0u);
        EXPECT_EQ(DecodeResultReply(Serve(Procedure::CreateFolder, EncodePathRequest(path))), 0);
    }
    // A null String in a request is a missing path, not a crash.
    EXPECT_EQ(Create(nullptr, Win32::CREATE_ALWAYS), HandleValue(Win32::INVALID_HANDLE_VALUE));
    EXPECT_EQ(DecodeU32Reply(Serve(Procedure::GetFileAttributes, EncodePathRequest(nullptr))),
              Win32::INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(m_state->get_OpenHandleCount(), 0u);
}

TEST_F(RemoteFileSystemServerTest, ShortRequestsGetEmptyRepliesOverTheChannel) {
    rfstest::LinkedChannels link;
    SmartPtr<CRemoteFileSystemServer> server = new CRemoteFileSystemServer(link.server.Get(), m_state);
    server->RegisterCallbacks();
    ASSERT_TRUE(link.StartAndConnect());
    struct Case {
        Procedure procedure;
        Bytes request;
    };
    const Case cases[] = {
        {Procedure::CreateFile, {2, 0, 0, 0}},
        {Procedure::ReadFile, {1, 2, 3, 4, 5, 6, 7, 8, 9}},
        {Procedure::WriteFile, {1, 2, 3, 4, 5}},
        {Procedure::SetFileTime, Bytes(16, 0)},
        {Procedure::SetFilePointer, Bytes(12, 0)},
        {Procedure::CloseFile, {1}},
        {Procedure::GetFileInfo, {}},
        {Procedure::RenameFile, {4, 0, 0, 0, 0x41, 0, 0, 0}},
        {Procedure::SetFileAttributes, {2, 0, 0, 0, 0, 0}},
        {Procedure::GetFiles, {0x10, 0, 0, 0, 1, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Base::String(ProcedureName(c.procedure)).ToUtf8String());
        Transports::CCallbackParams params(rfstest::ArrayOf(c.request), new ByteArray(static_cast<uint64_t>(0)));
        EXPECT_NE(link.client->SendRPC(ProcedureName(c.procedure), params, 10000), 0);
        EXPECT_EQ(params.m_Output->get_Length(), 0u);
    }
    // A well-formed request on the same link is answered.
    SmartPtr<ByteArray> reply;
    ASSERT_EQ(link.client->MakeRemoteCall(u"GetLastError", EncodeEmptyRequest(), reply, 10000), 1);
    EXPECT_EQ(reply->get_Length(), 4u);
    server->UnregisterCallbacks();
}

TEST_F(RemoteFileSystemServerTest, UnregisteringClosesWhatThePeerLeftOpen) {
    rfstest::LinkedChannels link;
    SmartPtr<CRemoteFileSystemServer> server = new CRemoteFileSystemServer(link.server.Get(), m_state);
    ASSERT_EQ(server->RegisterCallbacks(), 1);
    std::vector<std::u16string> order = link.server->RegisterOrder();
    ASSERT_EQ(order.size(), static_cast<size_t>(kProcedureCount));
    for (int i = 0; i < kProcedureCount; ++i) EXPECT_EQ(order[i], std::u16string(kProcedureNames[i]));

    // Written and closed: stays. Written and left open: to the Trash. Opened
    // without CREATE_ALWAYS and left open: stays, but its handle is closed.
    uint64_t done = Create(u"C:\\done.bin", Win32::CREATE_ALWAYS);
    Serve(Procedure::WriteFile, EncodeWriteFileRequest(done, "done", 4));
    ASSERT_EQ(Close(done), 1);
    uint64_t partial = Create(u"C:\\partial.bin", Win32::CREATE_ALWAYS);
    Serve(Procedure::WriteFile, EncodeWriteFileRequest(partial, "half", 4));
    WriteNative("existing.txt", "keep");
    uint64_t existing = Create(u"C:\\existing.txt", Win32::OPEN_EXISTING, Win32::GENERIC_READ);
    ASSERT_NE(existing, HandleValue(Win32::INVALID_HANDLE_VALUE));
    EXPECT_EQ(m_state->get_OpenHandleCount(), 2u);
    const size_t openBefore = Os::Fs::OpenFileHandleCount();

    EXPECT_EQ(server->UnregisterCallbacks(), 1);
    EXPECT_TRUE(std::filesystem::exists(Native("done.bin")));
    EXPECT_FALSE(std::filesystem::exists(Native("partial.bin")));
    EXPECT_TRUE(Trashed().empty());  // deleted for good, not trashed
    EXPECT_TRUE(std::filesystem::exists(Native("existing.txt")));
    EXPECT_EQ(m_state->get_OpenHandleCount(), 0u);
    EXPECT_EQ(Os::Fs::OpenFileHandleCount(), openBefore - 2);
    EXPECT_EQ(m_fs->get_Tracker()->get_Count(), 0);
    EXPECT_EQ(m_fs->get_TrackingEnabled(), 1);
    EXPECT_TRUE(link.server->Registered().empty());
    EXPECT_EQ(link.server->UnregisterCalls(), kProcedureCount);
    EXPECT_FALSE(server->get_Channel());

    // A second call returns 1 and unregisters nothing.
    EXPECT_EQ(server->UnregisterCallbacks(), 1);
    EXPECT_EQ(link.server->UnregisterCalls(), kProcedureCount);
}

// Records the statuses its channel reports.
class CStatusLog : public Transports::CChannelStatusCallback {
public:
    void Invoke(Transports::ChannelStatus status, Transports::CCommunicationChannel*) override {
        std::lock_guard<std::mutex> lock(m_Lock);
        m_Statuses.push_back(static_cast<int>(status));
    }
    std::vector<int> Statuses() {
        std::lock_guard<std::mutex> lock(m_Lock);
        return m_Statuses;
    }

private:
    std::mutex m_Lock;
    std::vector<int> m_Statuses;
};

TEST_F(RemoteFileSystemServerTest, ALostPeerLeavesNoHandleOpenAndNoPartialFile) {
    rfstest::LinkedChannels link;
    SmartPtr<CStatusLog> owner = new CStatusLog();
    link.server->set_StatusCallback(owner.Get());
    SmartPtr<CRemoteFileSystemServer> server = new CRemoteFileSystemServer(link.server.Get(), m_state);
    ASSERT_EQ(server->RegisterCallbacks(), 1);
    ASSERT_TRUE(link.StartAndConnect());

    uint64_t done = Create(u"C:\\done.bin", Win32::CREATE_ALWAYS);
    Serve(Procedure::WriteFile, EncodeWriteFileRequest(done, "done", 4));
    ASSERT_EQ(Close(done), 1);
    uint64_t partial = Create(u"C:\\partial.bin", Win32::CREATE_ALWAYS);
    Serve(Procedure::WriteFile, EncodeWriteFileRequest(partial, "half", 4));
    WriteNative("existing.txt", "keep");
    uint64_t existing = Create(u"C:\\existing.txt", Win32::OPEN_EXISTING, Win32::GENERIC_READ);
    ASSERT_NE(existing, HandleValue(Win32::INVALID_HANDLE_VALUE));
    ASSERT_EQ(m_state->get_OpenHandleCount(), 2u);
    const size_t openBefore = Os::Fs::OpenFileHandleCount();

    // The peer goes (its end of the link closes); the owner is told once
    // what it left is released.
    link.client->Stop();
    link.deviceA->Close();
    ASSERT_TRUE(rfstest::WaitUntil([&] { return owner->Statuses() == std::vector<int>{1, 0}; }));
    EXPECT_EQ(m_state->get_OpenHandleCount(), 0u);
    EXPECT_EQ(Os::Fs::OpenFileHandleCount(), openBefore - 2);
    EXPECT_TRUE(std::filesystem::exists(Native("done.bin")));
    EXPECT_FALSE(std::filesystem::exists(Native("partial.bin")));
    EXPECT_TRUE(Trashed().empty());  // deleted for good, not trashed
    EXPECT_TRUE(std::filesystem::exists(Native("existing.txt")));
    EXPECT_EQ(m_fs->get_TrackingEnabled(), 1);
    // The procedures stay for the next peer, and unregistering gives the
    // channel its own callback back.
    EXPECT_EQ(link.server->Registered().size(), static_cast<size_t>(kProcedureCount));
    EXPECT_EQ(server->UnregisterCallbacks(), 1);
    EXPECT_EQ(link.server->get_StatusCallback().Get(), static_cast<Transports::CChannelStatusCallback*>(owner.Get()));
}

TEST_F(RemoteFileSystemServerTest, ConstructorChecks) {
    orvtest::ExpectThrows<Base::ArgumentNullException>([] { CRemoteFileSystemServer s(nullptr); },
                                                       u"Argument Channel is NULL");
    orvtest::ExpectThrows<Base::ArgumentNullException>(
        [] { CRemoteFileSystemServer::CServingState s(nullptr); }, u"Argument fs is NULL");
    // Every callback keeps the base attributes: replies, queue 0.
    for (int i = 0; i < kProcedureCount; ++i) {
        SmartPtr<Transports::CChannelCallback> cb = CRemoteFileSystemServer::MakeCallback(static_cast<Procedure>(i), m_state);
        ASSERT_TRUE(cb);
        EXPECT_EQ(cb->SendsReply(), 1);
        EXPECT_EQ(cb->GetQueueIndex(), 0);
    }
}

}  // namespace
