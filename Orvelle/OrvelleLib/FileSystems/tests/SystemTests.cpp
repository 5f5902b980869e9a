// The exception-free wrapper and the system objects: neutral values while
// the link is down, the wrapper's own information cache, independent local
// sides, and what registering and destroying the server object does.
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "Base/Exception.h"
#include "OrvelleLib/FileSystems/ExceptionlessFileSystem.h"
#include "OrvelleLib/FileSystems/System.h"
#include "RemoteFsTestSupport.h"

namespace {

using Base::SmartPtr;
using namespace OrvelleLib;

// A file system whose every operation throws the exception the test chooses.
class CThrowingFileSystem : public orvtest::FakeFileSystem {
public:
    bool throwBase = true;
    int calls = 0;
    [[noreturn]] void Fail() {
        ++calls;
        if (throwBase) HV_THROW(new Base::IOException(u"link down"));
        throw std::runtime_error("not a Base exception");
    }
    Base::SmartPtr<CFileSystemInfo> GetFileSystemInfo() override { Fail(); }
    Base::String ExpandEnvironmentVariables(const char16_t*) override { Fail(); }
    Win32::DWORD GetFileAttributes_(const char16_t*) override { Fail(); }
};

TEST(ExceptionlessFileSystem, EveryOperationGivesItsNeutralValueWhileTheLinkIsDown) {
    rfstest::LinkedChannels link;  // never started: no peer
    SmartPtr<CRemoteSystem> remote = new CRemoteSystem(link.client.Get());
    SmartPtr<IFileSystem> fs = remote->get_ExceptionlessFileSystem();
    char buffer[8] = {};
    Win32::DWORD n = 55;
    Win32::LARGE_INTEGER distance{};
    Win32::LARGE_INTEGER position{};
    position.QuadPart = 66;

    EXPECT_FALSE(fs->GetFileSystemInfo());
    EXPECT_FALSE(fs->GetDriveRoots());
    EXPECT_FALSE(fs->GetDrives());
    EXPECT_FALSE(fs->GetVolumeInformation_(u"c:"));
    Base::String expanded = fs->ExpandEnvironmentVariables(u"%X%");
    EXPECT_FALSE(expanded.IsNull());
    EXPECT_EQ(expanded, Base::String(u""));
    EXPECT_EQ(fs->CreateFile_(u"C:\\x", Win32::GENERIC_READ, 0, Win32::OPEN_EXISTING, 0), Win32::INVALID_HANDLE_VALUE);
    EXPECT_EQ(fs->ReadFile_(reinterpret_cast<void*>(1), buffer, 8, &n), 0);
    EXPECT_EQ(fs->WriteFile_(reinterpret_cast<void*>(1), buffer, 8, &n), 0);
    EXPECT_EQ(n, 55u);  // out-parameters stay as the wrapped call left them
    EXPECT_EQ(fs->SetFilePointerEx_(reinterpret_cast<void*>(1), distance, &position, 0), 0);
    EXPECT_EQ(position.QuadPart, 66);
    EXPECT_EQ(fs->SetFileTime_(reinterpret_cast<void*>(1), nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(fs->CloseFile(reinterpret_cast<void*>(1)), 0);
    EXPECT_FALSE(fs->GetFileInfo(u"C:\\x"));
    EXPECT_EQ(fs->DeleteFile_(u"C:\\x"), 0);
    EXPECT_EQ(fs->RenameFile(u"C:\\x", u"C:\\y"), 0);
    EXPECT_EQ(fs->GetFileAttributes_(u"C:\\x"), Win32::INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(fs->SetFileAttributes_(u"C:\\x", 0), 0);
    EXPECT_EQ(fs->FileExists(u"C:\\x"), 0);
    EXPECT_EQ(fs->FolderExists(u"C:\\x"), 0);
    EXPECT_EQ(fs->CreateFolder(u"C:\\x"), 0);
    EXPECT_EQ(fs->DeleteFolder(u"C:\\x"), 0);
    EXPECT_FALSE(fs->GetFiles(u"C:\\x"));
    EXPECT_FALSE(fs->GetSubFolders(u"C:\\x"));
    EXPECT_EQ(fs->GetLastError(), 0u);
    // Built on the others: defaults instead of exceptions.
    EXPECT_EQ(fs->GetPathSeparator(), Base::String(u"\\"));
    EXPECT_EQ(fs->GetEnvironmentVariable(u"X"), Base::String(u""));
    EXPECT_EQ(fs->GetOperatingSystemType(), OperatingSystemType::Windows);
    // The argument check of the path helpers still throws.
    orvtest::ExpectThrows<Base::ArgumentNullException>([&] { fs->GetParentPath(nullptr); }, u"Argument s is NULL");

    // The plain file system of the same side throws.
    orvtest::ExpectThrows<Base::IOException>([&] { remote->get_FileSystem()->FolderExists(u"C:\\x"); },
                                             u"CRemoteFileSystem::FolderExists RPC failed");
}

TEST(ExceptionlessFileSystem, OnlyBaseExceptionsAreSwallowedAndTheInnerOneIsHeld) {
    SmartPtr<CThrowingFileSystem> inner = new CThrowingFileSystem();
    SmartPtr<CExceptionlessFileSystem> wrapper = new CExceptionlessFileSystem(inner);
    EXPECT_EQ(wrapper->GetInnerFileSystem(), static_cast<IFileSystem*>(inner.Get()));
    // The wrapper keeps the wrapped file system alive.
    CThrowingFileSystem* raw = inner;
    inner = nullptr;
    EXPECT_EQ(wrapper->GetFileAttributes_(u"C:\\x"), Win32::INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(raw->calls, 1);
    EXPECT_EQ(wrapper->GetEnvironmentVariable(u"PATH"), Base::String(u""));
    raw->throwBase = false;
    EXPECT_THROW(wrapper->GetFileAttributes_(u"C:\\x"), std::runtime_error);

    orvtest::ExpectThrows<Base::ArgumentNullException>([] { CExceptionlessFileSystem w(nullptr); },
                                                       u"Argument FileSystem is NULL");
}

TEST(ExceptionlessFileSystem, TheCacheIsFilledOnlyFromASuccessfulAnswer) {
    SmartPtr<CThrowingFileSystem> inner = new CThrowingFileSystem();
    SmartPtr<CExceptionlessFileSystem> wrapper = new CExceptionlessFileSystem(inner);
    EXPECT_EQ(wrapper->GetPathSeparator(), Base::String(u"\\"));
    EXPECT_EQ(wrapper->GetPathSeparator(), Base::String(u"\\"));
    EXPECT_EQ(inner->calls, 2);  // asked again on each use while it fails
}

TEST(ExceptionlessFileSystem, ForwardsResultsOfAWorkingFileSystem) {
    SmartPtr<orvtest::FakeFileSystem> inner = new orvtest::FakeFileSystem();
    inner->info = new CFileSystemInfo(OperatingSystemType::Windows, u"/", u"", 0);
    inner->attributes[u"C:\\d"] = Win32::FILE_ATTRIBUTE_DIRECTORY;
    SmartPtr<CExceptionlessFileSystem> wrapper = new CExceptionlessFileSystem(inner);
    EXPECT_EQ(wrapper->FolderExists(u"C:\\d"), 1);
    EXPECT_EQ(wrapper->GetFileAttributes_(u"C:\\d"), Win32::FILE_ATTRIBUTE_DIRECTORY);
    // Its own cache: filled once from its own GetFileSystemInfo.
    EXPECT_EQ(wrapper->GetPathSeparator(), Base::String(u"/"));
    EXPECT_EQ(wrapper->GetPathSeparator(), Base::String(u"/"));
    EXPECT_EQ(inner->infoCalls, 1);
}

class SystemObjectsTest : public orvtest::LocalDriveTest {};

TEST_F(SystemObjectsTest, LocalSidesAreIndependent) {
    SmartPtr<CLocalSystem> one = new CLocalSystem(m_drives);
    SmartPtr<CLocalSystem> two = new CLocalSystem(m_drives);
    EXPECT_NE(one->get_LocalFileSystem().Get(), two->get_LocalFileSystem().Get());
    EXPECT_NE(one->get_LocalFileSystem().Get(), CLocalFileSystem::GetProcessInstance().Get());
    EXPECT_EQ(one->get_FileSystem().Get(), one->get_FileSystem().Get());
    SmartPtr<IFileSystem> wrapper = one->get_ExceptionlessFileSystem();
    EXPECT_EQ(dynamic_cast<CExceptionlessFileSystem*>(wrapper.Get())->GetInnerFileSystem(), one->get_FileSystem().Get());

    void* h = one->get_FileSystem()->CreateFile_(u"C:\\a.bin", Win32::GENERIC_WRITE, 0, Win32::CREATE_ALWAYS, 0);
    ASSERT_NE(h, Win32::INVALID_HANDLE_VALUE);
    EXPECT_EQ(one->get_LocalFileSystem()->get_Tracker()->get_Count(), 1);
    EXPECT_EQ(two->get_LocalFileSystem()->get_Tracker()->get_Count(), 0);
    EXPECT_EQ(two->get_FileSystem()->CreateFolder(u"C:\\"), 0);
    EXPECT_NE(two->get_FileSystem()->GetLastError(), 0u);
    EXPECT_EQ(one->get_FileSystem()->GetLastError(), 0u);
    EXPECT_EQ(one->get_FileSystem()->CloseFile(h), 1);
}

TEST_F(SystemObjectsTest, NullChannelsAreRefused) {
    orvtest::ExpectThrows<Base::ArgumentNullException>([] { CRemoteSystem r(nullptr); }, u"Argument channel is NULL");
    orvtest::ExpectThrows<Base::ArgumentNullException>([] { CRemoteSystemServer s(nullptr); },
                                                       u"Argument channel is NULL");
}

TEST_F(SystemObjectsTest, DestroyingARegisteredServerUnregistersAndDeletesUnfinishedFiles) {
    rfstest::LinkedChannels link;
    SmartPtr<CRemoteFileSystemServer::CServingState> state = new CRemoteFileSystemServer::CServingState(m_fs);
    SmartPtr<CRemoteSystemServer> server = new CRemoteSystemServer(link.server.Get(), state);
    EXPECT_EQ(server->get_Registered(), 0);
    EXPECT_TRUE(link.server->Registered().empty());
    EXPECT_EQ(server->RegisterCallbacks(), 1);
    EXPECT_EQ(server->RegisterCallbacks(), 1);  // once only
    EXPECT_EQ(link.server->RegisterOrder().size(), static_cast<size_t>(RemoteFs::kProcedureCount));
    ASSERT_TRUE(link.StartAndConnect());

    SmartPtr<CRemoteSystem> remote = new CRemoteSystem(link.client.Get());
    SmartPtr<IFileSystem> fs = remote->get_ExceptionlessFileSystem();
    void* open = fs->CreateFile_(u"C:\\open.bin", Win32::GENERIC_WRITE, 0, Win32::CREATE_ALWAYS, 0);
    ASSERT_NE(open, Win32::INVALID_HANDLE_VALUE);
    void* done = fs->CreateFile_(u"C:\\done.bin", Win32::GENERIC_WRITE, 0, Win32::CREATE_ALWAYS, 0);
    ASSERT_EQ(fs->CloseFile(done), 1);

    server = nullptr;  // still registered: unregisters
    EXPECT_TRUE(link.server->Registered().empty());
    EXPECT_FALSE(std::filesystem::exists(Native("open.bin")));
    EXPECT_TRUE(Trashed().empty());  // deleted for good, not trashed
    EXPECT_TRUE(std::filesystem::exists(Native("done.bin")));
}

TEST_F(SystemObjectsTest, AnUnregisteredServerTouchesNothing) {
    rfstest::LinkedChannels link;
    SmartPtr<CRemoteFileSystemServer::CServingState> state = new CRemoteFileSystemServer::CServingState(m_fs);
    {
        SmartPtr<CRemoteSystemServer> server = new CRemoteSystemServer(link.server.Get(), state);
        EXPECT_EQ(server->UnregisterCallbacks(), 1);
    }
    EXPECT_EQ(link.server->UnregisterCalls(), 0);
    EXPECT_TRUE(link.server->RegisterOrder().empty());

    SmartPtr<CRemoteSystemServer> server = new CRemoteSystemServer(link.server.Get(), state);
    server->RegisterCallbacks();
    EXPECT_EQ(server->UnregisterCallbacks(), 1);
    EXPECT_EQ(server->get_Registered(), 0);
    EXPECT_EQ(link.server->UnregisterCalls(), RemoteFs::kProcedureCount);
    EXPECT_EQ(server->UnregisterCallbacks(), 1);
    EXPECT_EQ(link.server->UnregisterCalls(), RemoteFs::kProcedureCount);
}

}  // namespace
