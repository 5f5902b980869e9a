// The remote file system over a real link: every operation against a c:
// drive served in a temporary folder, argument checks, failed calls, and a
// fake peer whose replies lie.
#include <atomic>
#include <cstring>
#include <thread>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "Base/Exception.h"
#include "OrvelleLib/FileSystems/RemoteFileSystem.h"
#include "OrvelleLib/FileSystems/RemoteFileSystemProtocol.h"
#include "RemoteFsTestSupport.h"

namespace {

using Base::ByteArray;
using Base::SmartPtr;
using namespace OrvelleLib;
using rfstest::Bytes;

class RemoteFileSystemTest : public rfstest::RemoteDriveTest {};

TEST_F(RemoteFileSystemTest, FilesWrittenAndReadBackThroughHandles) {
    void* h = m_remote->CreateFile_(u"C:\\out.bin", Win32::GENERIC_WRITE | Win32::GENERIC_READ, 0,
                                    Win32::CREATE_ALWAYS, 0x80);
    ASSERT_NE(h, Win32::INVALID_HANDLE_VALUE);
    Win32::DWORD written = 0;
    EXPECT_EQ(m_remote->WriteFile_(h, "0123456789", 10, &written), 1);
    EXPECT_EQ(written, 10u);
    // A null bytes-written pointer: the write happens, nothing is stored.
    EXPECT_EQ(m_remote->WriteFile_(h, "ab", 2, nullptr), 1);

    Win32::LARGE_INTEGER distance{};
    distance.QuadPart = -4;
    Win32::LARGE_INTEGER position{};
    EXPECT_EQ(m_remote->SetFilePointerEx_(h, distance, &position, 2), 1);
    EXPECT_EQ(position.QuadPart, 8);
    char buffer[16];
    std::memset(buffer, '#', sizeof buffer);
    Win32::DWORD read = 99;
    EXPECT_EQ(m_remote->ReadFile_(h, buffer, 10, &read), 1);
    EXPECT_EQ(read, 4u);
    EXPECT_EQ(std::string(buffer, 5), "89ab#");
    // At the end: success, 0 bytes, nothing copied.
    read = 99;
    EXPECT_NE(m_remote->ReadFile_(h, buffer, 10, &read), 0);
    EXPECT_EQ(read, 0u);
    EXPECT_EQ(buffer[0], '8');

    // Only the last-write time: the access time stays as it was.
    SmartPtr<CFileInfo> before = m_remote->GetFileInfo(u"C:\\out.bin");
    ASSERT_TRUE(before);
    Win32::FILETIME write{0, 0x01D00000};
    EXPECT_EQ(m_remote->SetFileTime_(h, nullptr, nullptr, &write), 1);
    EXPECT_EQ(m_remote->CloseFile(h), 1);
    SmartPtr<CFileInfo> after = m_remote->GetFileInfo(u"C:\\out.bin");
    ASSERT_TRUE(after);
    EXPECT_EQ(after->Size, 12u);
    EXPECT_EQ(after->LastWriteTime.dwHighDateTime, write.dwHighDateTime);
    EXPECT_EQ(after->LastAccessTime.dwLowDateTime, before->LastAccessTime.dwLowDateTime);
    EXPECT_EQ(ReadNative("out.bin"), "0123456789ab");

    // A closed handle: failure, and the reason is fetched with GetLastError.
    EXPECT_EQ(m_remote->CloseFile(h), 0);
    EXPECT_EQ(m_remote->GetLastError(), Win32::ERROR_INVALID_HANDLE);
    read = 99;
    EXPECT_EQ(m_remote->ReadFile_(h, buffer, 4, &read), 0);
    EXPECT_EQ(read, 0u);
    EXPECT_EQ(m_remote->GetLastError(), Win32::ERROR_INVALID_HANDLE);
}

TEST_F(RemoteFileSystemTest, TenMebibytesArriveByteIdentical) {
    std::string data(10 * 1024 * 1024, '\0');
    uint32_t x = 12345;
    for (char& c : data) {
        x = x * 1103515245u + 12345u;
        c = static_cast<char>(x >> 24);
    }
    void* h = m_remote->CreateFile_(u"C:\\big.bin", Win32::GENERIC_WRITE, 0, Win32::CREATE_ALWAYS, 0);
    ASSERT_NE(h, Win32::INVALID_HANDLE_VALUE);
    const size_t block = 1024 * 1024;
    for (size_t off = 0; off < data.size(); off += block) {
        Win32::DWORD written = 0;
        ASSERT_EQ(m_remote->WriteFile_(h, data.data() + off, block, &written), 1);
        ASSERT_EQ(written, block);
    }
    ASSERT_EQ(m_remote->CloseFile(h), 1);
    EXPECT_TRUE(ReadNative("big.bin") == data);

    // Read back in 8 MiB requests.
    h = m_remote->CreateFile_(u"C:\\big.bin", Win32::GENERIC_READ, 0, Win32::OPEN_EXISTING, 0);
    std::string back;
    std::vector<char> buffer(8 * 1024 * 1024);
    for (;;) {
        Win32::DWORD read = 0;
        ASSERT_EQ(m_remote->ReadFile_(h, buffer.data(), buffer.size(), &read), 1);
        if (read == 0) break;
        back.append(buffer.data(), read);
    }
    EXPECT_EQ(m_remote->CloseFile(h), 1);
    EXPECT_TRUE(back == data);
}

TEST_F(RemoteFileSystemTest, DataInPlaceInRequestsAndReplies) {
    // One request filled in place and sent three times with other contents
    // and lengths; the bytes that arrive are those of each round.
    SmartPtr<ByteArray> request = RemoteFs::NewWriteFileRequest(1 << 20);
    ASSERT_TRUE(request);
    void* h = m_remote->CreateFile_(u"C:\\inplace.bin", Win32::GENERIC_WRITE, 0, Win32::CREATE_ALWAYS, 0);
    ASSERT_NE(h, Win32::INVALID_HANDLE_VALUE);
    std::string expected;
    const struct {
        char fill;
        Win32::DWORD count;
    } rounds[] = {{'a', 1 << 20}, {'b', 3}, {'c', 0}, {'d', 70000}};
    for (const auto& r : rounds) {
        std::memset(RemoteFs::WriteFileRequestData(request), r.fill, r.count);
        Win32::DWORD written = 99;
        EXPECT_EQ(m_remote->WriteFileFrom(h, request, r.count, &written), 1);
        EXPECT_EQ(written, r.count);
        expected.append(r.count, r.fill);
    }
    // More than the request holds: refused, nothing sent.
    bool refused = false;
    try {
        m_remote->WriteFileFrom(h, request, static_cast<Win32::DWORD>(request->get_Capacity() - 8 + 1), nullptr);
    } catch (Base::ArgumentException* e) {
        refused = true;
        delete e;
    }
    EXPECT_TRUE(refused);
    ASSERT_EQ(m_remote->CloseFile(h), 1);
    EXPECT_TRUE(ReadNative("inplace.bin") == expected);

    // Replies kept whole: the data lie inside the reply, up to the end of the file.
    h = m_remote->CreateFile_(u"C:\\inplace.bin", Win32::GENERIC_READ, 0, Win32::OPEN_EXISTING, 0);
    ASSERT_NE(h, Win32::INVALID_HANDLE_VALUE);
    std::string back;
    for (;;) {
        SmartPtr<ByteArray> reply;
        const unsigned char* data = nullptr;
        Win32::DWORD read = 99;
        ASSERT_EQ(m_remote->ReadFileInto(h, 400000, reply, &data, &read), 1);
        ASSERT_TRUE(reply);
        ASSERT_LE(read, 400000u);
        if (read == 0) break;
        ASSERT_GE(data, reply->get_Data());
        ASSERT_LE(data + read, reply->get_Data() + reply->get_Length());
        back.append(reinterpret_cast<const char*>(data), read);
    }
    EXPECT_TRUE(back == expected);
    // A failed read: result 0, no data, the reason from GetLastError.
    ASSERT_EQ(m_remote->CloseFile(h), 1);
    SmartPtr<ByteArray> reply;
    Win32::DWORD read = 99;
    EXPECT_EQ(m_remote->ReadFileInto(h, 10, reply, nullptr, &read), 0);
    EXPECT_EQ(read, 0u);
    EXPECT_EQ(m_remote->GetLastError(), Win32::ERROR_INVALID_HANDLE);
}

TEST_F(RemoteFileSystemTest, ManyThreadsShareOneObject) {
    // The parallel copy drives one object from many threads at once.
    constexpr int kThreads = 8;
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            const std::u16string name = u"C:\\t" + std::u16string(1, static_cast<char16_t>(u'0' + t)) + u".bin";
            const std::string block(64 * 1024, static_cast<char>('a' + t));
            void* h = m_remote->CreateFile_(name.c_str(), Win32::GENERIC_WRITE | Win32::GENERIC_READ, 0,
                                            Win32::CREATE_ALWAYS, 0);
            if (h == Win32::INVALID_HANDLE_VALUE) {
                ++failures;
                return;
            }
            for (int i = 0; i < 16; ++i) {
                Win32::DWORD written = 0;
                if (!m_remote->WriteFile_(h, block.data(), block.size(), &written) || written != block.size())
                    ++failures;
            }
            Win32::LARGE_INTEGER zero{};
            m_remote->SetFilePointerEx_(h, zero, nullptr, 0);
            std::string back(block.size(), '\0');
            Win32::DWORD read = 0;
            if (!m_remote->ReadFile_(h, back.data(), back.size(), &read) || back != block) ++failures;
            if (!m_remote->CloseFile(h)) ++failures;
        });
    }
    for (std::thread& th : threads) th.join();
    EXPECT_EQ(failures.load(), 0);
    for (int t = 0; t < kThreads; ++t) {
        const std::string content = ReadNative("t" + std::to_string(t) + ".bin");
        EXPECT_EQ(content, std::string(16 * 64 * 1024, static_cast<char>('a' + t)));
    }
    EXPECT_EQ(m_state->get_OpenHandleCount(), 0u);
}

TEST_F(RemoteFileSystemTest, PathOperations) {
    EXPECT_EQ(m_remote->CreateFolder(u"C:\\a\\b"), 1);
    EXPECT_EQ(m_remote->CreateFolder(u"C:\\a\\b"), 0);
    EXPECT_EQ(m_remote->GetLastError(), Win32::ERROR_ALREADY_EXISTS);
    EXPECT_EQ(m_remote->FolderExists(u"C:\\a\\b"), 1);
    WriteNative("a/f.txt", "abc");
    EXPECT_EQ(m_remote->FolderExists(u"C:\\a\\f.txt"), 0);
    EXPECT_EQ(m_remote->FileExists(u"C:\\a\\f.txt"), 1);
    EXPECT_EQ(m_remote->GetFileAttributes_(u"C:\\a\\b") & Win32::FILE_ATTRIBUTE_DIRECTORY,
              Win32::FILE_ATTRIBUTE_DIRECTORY);
    EXPECT_EQ(m_remote->GetFileAttributes_(u"C:\\none"), Win32::INVALID_FILE_ATTRIBUTES);

    SmartPtr<Base::List<SmartPtr<CFileInfo>>> files = m_remote->GetFiles(u"C:\\a");
    ASSERT_TRUE(files);
    ASSERT_EQ(files->get_Count(), 1);
    EXPECT_EQ(files->get_Item(0)->Name, Base::String(u"f.txt"));
    SmartPtr<Base::List<SmartPtr<CFileInfo>>> folders = m_remote->GetSubFolders(u"C:\\a\\b");
    ASSERT_TRUE(folders);  // present, count 0
    EXPECT_EQ(folders->get_Count(), 0);
    EXPECT_FALSE(m_remote->GetFiles(u"C:\\none"));
    EXPECT_FALSE(m_remote->GetFileInfo(u"C:\\none"));

    EXPECT_EQ(m_remote->SetFileAttributes_(u"C:\\a\\f.txt", Win32::FILE_ATTRIBUTE_READONLY), 1);
    EXPECT_NE(m_remote->GetFileAttributes_(u"C:\\a\\f.txt") & Win32::FILE_ATTRIBUTE_READONLY, 0u);
    EXPECT_EQ(m_remote->SetFileAttributes_(u"C:\\a\\f.txt", Win32::FILE_ATTRIBUTE_NORMAL), 1);
    EXPECT_EQ(m_remote->RenameFile(u"C:\\a\\f.txt", u"C:\\a\\g.txt"), 1);
    EXPECT_EQ(ReadNative("a/g.txt"), "abc");
    EXPECT_EQ(m_remote->DeleteFile_(u"C:\\a\\g.txt"), 1);
    EXPECT_FALSE(std::filesystem::exists(Native("a/g.txt")));
    EXPECT_EQ(m_remote->DeleteFolder(u"C:\\a"), 1);
    EXPECT_FALSE(std::filesystem::exists(Native("a")));

    SmartPtr<CFileSystemInfo> info = m_remote->GetFileSystemInfo();
    ASSERT_TRUE(info);
    EXPECT_EQ(info->OperatingSystemType, OperatingSystemType::Windows);
    EXPECT_EQ(m_remote->GetPathSeparator(), Base::String(u"\\"));
    SmartPtr<Base::List<Base::String>> roots = m_remote->GetDriveRoots();
    ASSERT_TRUE(roots);
    ASSERT_EQ(roots->get_Count(), 1);
    EXPECT_EQ(roots->get_Item(0), Base::String(u"c:"));
    SmartPtr<Base::List<SmartPtr<CDriveInfo>>> drives = m_remote->GetDrives();
    ASSERT_TRUE(drives);
    ASSERT_EQ(drives->get_Count(), 1);
    EXPECT_EQ(drives->get_Item(0)->DriveType, Win32::DRIVE_FIXED);
    SmartPtr<CVolumeInformation> volume = m_remote->GetVolumeInformation_(u"c:");
    ASSERT_TRUE(volume);
    EXPECT_GT(volume->TotalBytes, 0u);
    EXPECT_FALSE(m_remote->GetVolumeInformation_(u"q:"));

    m_fs->SetEnvironments(nullptr, nullptr);
    orvtest::ScopedEnvVar var("HV_RFS_TEST_VAR", "served");
    Base::SmartPtr<Platform::CEnvironment> env = new Platform::CEnvironment();
    env->LoadFromProcess();
    m_fs->SetEnvironments(env, nullptr);
    EXPECT_EQ(m_remote->ExpandEnvironmentVariables(u"<%HV_RFS_TEST_VAR%>"), Base::String(u"<served>"));
    EXPECT_EQ(m_remote->GetEnvironmentVariable(u"HV_RFS_TEST_VAR"), Base::String(u"served"));
}

TEST_F(RemoteFileSystemTest, NullArgumentsAreRefusedBeforeAnythingIsSent) {
    IFileSystem* fs = m_remote;
    struct Case {
        std::function<void()> call;
        const char16_t* message;
    };
    const std::vector<Case> cases = {
        {[&] { fs->GetVolumeInformation_(nullptr); }, u"Argument DriveRoot is NULL"},
        {[&] { fs->ExpandEnvironmentVariables(nullptr); }, u"Argument Text is NULL"},
        {[&] { fs->CreateFile_(nullptr, 0, 0, 3, 0); }, u"Argument FileFullPath is NULL"},
        {[&] { fs->GetFileInfo(nullptr); }, u"Argument FileFullPath is NULL"},
        {[&] { fs->DeleteFile_(nullptr); }, u"Argument FileFullPath is NULL"},
        {[&] { fs->RenameFile(nullptr, nullptr); }, u"Argument FileFullPathExisting is NULL"},
        {[&] { fs->RenameFile(u"C:\\a", nullptr); }, u"Argument FileFullPathNew is NULL"},
        {[&] { fs->GetFileAttributes_(nullptr); }, u"Argument FileOrDirName is NULL"},
        {[&] { fs->SetFileAttributes_(nullptr, 0); }, u"Argument FileFullPath is NULL"},
        {[&] { fs->FolderExists(nullptr); }, u"Argument DirFullPath is NULL"},
        {[&] { fs->CreateFolder(nullptr); }, u"Argument DirFullPath is NULL"},
        {[&] { fs->DeleteFolder(nullptr); }, u"Argument DirFullPath is NULL"},
        {[&] { fs->GetFiles(nullptr); }, u"Argument DirFullPath is NULL"},
        {[&] { fs->GetSubFolders(nullptr); }, u"Argument DirFullPath is NULL"},
        {[&] { fs->ReadFile_(nullptr, nullptr, 4, nullptr); }, u"Argument buffer is NULL"},
        {[&] { fs->WriteFile_(nullptr, nullptr, 4, nullptr); }, u"Argument buffer is NULL"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Base::String(c.message).ToUtf8String());
        orvtest::ExpectThrows<Base::ArgumentNullException>(c.call, c.message);
    }
    orvtest::ExpectThrows<Base::ArgumentNullException>([] { CRemoteFileSystem r(nullptr); },
                                                       u"Argument Channel is NULL");
}

// Every operation while no peer is connected.
TEST(RemoteFileSystemLinkDown, EveryCallFailsWithItsOwnMessage) {
    rfstest::LinkedChannels link;  // never started
    SmartPtr<CRemoteFileSystem> remote = new CRemoteFileSystem(link.client.Get());
    IFileSystem* fs = remote;
    char buffer[4];
    Win32::DWORD n = 0;
    Win32::LARGE_INTEGER d{};
    struct Case {
        std::function<void()> call;
        const char16_t* message;
    };
    const std::vector<Case> cases = {
        {[&] { fs->GetFileSystemInfo(); }, u"CRemoteFileSystem::GetFileSystemInfo RPC failed"},
        {[&] { fs->GetDriveRoots(); }, u"CRemoteFileSystem::GetDriveRoots RPC failed"},
        {[&] { fs->GetDrives(); }, u"CRemoteFileSystem::GetDrives RPC failed"},
        {[&] { fs->GetVolumeInformation_(u"c:"); }, u"CRemoteFileSystem::GetVolumeInformation RPC failed"},
        {[&] { fs->ExpandEnvironmentVariables(u"x"); }, u"CRemoteFileSystem::ExpandEnvironmentVariables RPC failed"},
        {[&] { fs->CreateFile_(u"C:\\x", 0, 0, 3, 0); }, u"CRemoteFileSystem::CreateFile_ RPC failed"},
        {[&] { fs->ReadFile_(nullptr, buffer, 4, &n); }, u"CRemoteFileSystem::ReadFile_ RPC failed"},
        {[&] { fs->WriteFile_(nullptr, buffer, 4, &n); }, u"CRemoteFileSystem::WriteFile_ RPC failed"},
        {[&] { fs->SetFilePointerEx_(nullptr, d, nullptr, 0); }, u"CRemoteFileSystem::SetFilePointerEx_ RPC failed"},
        {[&] { fs->SetFileTime_(nullptr, nullptr, nullptr, nullptr); }, u"CRemoteFileSystem::SetFileTime_ RPC failed"},
        {[&] { fs->CloseFile(nullptr); }, u"CRemoteFileSystem::CloseFile RPC failed"},
        {[&] { fs->GetFileInfo(u"C:\\x"); }, u"CRemoteFileSystem::GetFileInfo RPC failed"},
        {[&] { fs->DeleteFile_(u"C:\\x"); }, u"CRemoteFileSystem::DeleteFile_ RPC failed"},
        {[&] { fs->RenameFile(u"C:\\x", u"C:\\y"); }, u"CRemoteFileSystem::RenameFile RPC failed"},
        {[&] { fs->GetFileAttributes_(u"C:\\x"); }, u"CRemoteFileSystem::GetFileAttributes_ RPC failed"},
        {[&] { fs->SetFileAttributes_(u"C:\\x", 0); }, u"CRemoteFileSystem::SetFileAttributes_ RPC failed"},
        {[&] { fs->FolderExists(u"C:\\x"); }, u"CRemoteFileSystem::FolderExists RPC failed"},
        {[&] { fs->CreateFolder(u"C:\\x"); }, u"CRemoteFileSystem::CreateFolder RPC failed"},
        {[&] { fs->DeleteFolder(u"C:\\x"); }, u"CRemoteFileSystem::DeleteFolder RPC failed"},
        {[&] { fs->GetFiles(u"C:\\x"); }, u"CRemoteFileSystem::GetFiles RPC failed"},
        {[&] { fs->GetSubFolders(u"C:\\x"); }, u"CRemoteFileSystem::GetSubFolders RPC failed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Base::String(c.message).ToUtf8String());
        orvtest::ExpectThrows<Base::IOException>(c.call, c.message);
    }
    EXPECT_EQ(fs->GetLastError(), 0u);
}

// A peer that answers "ReadFile" with whatever the test sets.
class CFakeReadFile : public Transports::CChannelCallback {
public:
    explicit CFakeReadFile(Bytes reply) : m_Reply(std::move(reply)) {}
    void Invoke(Transports::CCallbackParams& params) override { params.m_Output = rfstest::ArrayOf(m_Reply); }

private:
    Bytes m_Reply;
};

TEST(RemoteFileSystemFakePeer, ReadRepliesLongerThanAskedAreRefused) {
    struct Case {
        const char* what;
        Bytes reply;
        uint32_t count;
        bool throws;
        const char16_t* message;
        Win32::DWORD expectedRead;
        int expectedResult;
    };
    Bytes oversize(4 + 64 * 1024, 0x5A);
    oversize[0] = 1;
    oversize[1] = oversize[2] = oversize[3] = 0;
    const Case cases[] = {
        {"64 KiB for 16 bytes", oversize, 16, true, u"CRemoteFileSystem::ReadFile_ reply is longer than the request", 0, 0},
        {"one byte too many", {1, 0, 0, 0, 'a', 'b', 'c', 'd', 'e'}, 4, true,
         u"CRemoteFileSystem::ReadFile_ reply is longer than the request", 0, 0},
        {"shorter than the result", {1, 0, 0}, 4, true, u"CRemoteFileSystem::ReadFile_ RPC failed", 0, 0},
        {"exactly the count", {1, 0, 0, 0, 'a', 'b', 'c', 'd'}, 4, false, nullptr, 4, 1},
        {"failure with no data", {0, 0, 0, 0}, 4, false, nullptr, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        rfstest::LinkedChannels link;
        link.server->RegisterRPC(u"ReadFile", new CFakeReadFile(c.reply));
        ASSERT_TRUE(link.StartAndConnect());
        SmartPtr<CRemoteFileSystem> remote = new CRemoteFileSystem(link.client.Get());
        // The caller's buffer with guard bytes behind the count.
        std::vector<unsigned char> buffer(c.count + 16, 0xEE);
        Win32::DWORD read = 77;
        if (c.throws) {
            orvtest::ExpectThrows<Base::IOException>(
                [&] { remote->ReadFile_(reinterpret_cast<void*>(1), buffer.data(), c.count, &read); }, c.message);
            EXPECT_EQ(read, 77u);
            for (unsigned char b : buffer) ASSERT_EQ(b, 0xEE);
        } else {
            EXPECT_EQ(remote->ReadFile_(reinterpret_cast<void*>(1), buffer.data(), c.count, &read), c.expectedResult);
            EXPECT_EQ(read, c.expectedRead);
            for (size_t i = c.count; i < buffer.size(); ++i) ASSERT_EQ(buffer[i], 0xEE);
        }
    }
}

}  // namespace
