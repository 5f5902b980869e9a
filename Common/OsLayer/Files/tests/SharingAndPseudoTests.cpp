// Two refusals of the file layer: writing a file that this process holds
// open without write sharing, and anything on a pseudo file system.
#include <sys/stat.h>
#include <sys/statfs.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "FilesTestSupport.h"
#include "OsLayer/Files/Files.h"
#include "OsLayer/Files/PseudoFileSystems.h"

using namespace Win32;
namespace Fs = Os::Fs;
namespace stdfs = std::filesystem;

namespace {

class Sharing : public hvtest::DriveRootTest {
protected:
    HANDLE Open(const char16_t* path, DWORD access, DWORD share, DWORD disposition) {
        return Fs::CreateFile(Drives(), path, access, share, disposition, 0);
    }
};

bool IsProcfs(const char* path) {
    struct statfs s {};
    return ::statfs(path, &s) == 0 && static_cast<unsigned int>(s.f_type) == 0x9fa0u;
}

}  // namespace

TEST_F(Sharing, WritingAFileHeldOpenWithoutWriteSharingIsRefused) {
    hvtest::WriteFile(Native("held.txt"), "keep me");
    HANDLE reader = Open(u"C:\\held.txt", GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
    ASSERT_NE(reader, INVALID_HANDLE_VALUE);
    struct Case {
        const char16_t* path;
        DWORD access;
        DWORD disposition;
    } refused[] = {
        {u"C:\\held.txt", GENERIC_WRITE, CREATE_ALWAYS},
        {u"C:\\HELD.TXT", GENERIC_WRITE, CREATE_ALWAYS},  // the same file through the look-up without case
        {u"C:\\held.txt", GENERIC_WRITE, OPEN_EXISTING},
        {u"C:\\held.txt", GENERIC_READ | GENERIC_WRITE, OPEN_ALWAYS},
        {u"C:\\held.txt", GENERIC_WRITE, TRUNCATE_EXISTING},
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(std::to_string(c.disposition));
        EXPECT_EQ(Open(c.path, c.access, FILE_SHARE_READ | FILE_SHARE_WRITE, c.disposition), INVALID_HANDLE_VALUE);
        EXPECT_EQ(Os::GetLastError(), ERROR_SHARING_VIOLATION);
        EXPECT_EQ(hvtest::ReadFile(Native("held.txt")), "keep me");
    }
    // Reading it again is fine.
    HANDLE second = Open(u"C:\\held.txt", GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
    EXPECT_NE(second, INVALID_HANDLE_VALUE);
    EXPECT_EQ(Fs::CloseHandle(second), TRUE_);
    EXPECT_EQ(Fs::CloseHandle(reader), TRUE_);
    // Once closed, it may be written.
    HANDLE writer = Open(u"C:\\held.txt", GENERIC_WRITE, FILE_SHARE_READ, CREATE_ALWAYS);
    EXPECT_NE(writer, INVALID_HANDLE_VALUE);
    EXPECT_EQ(Fs::CloseHandle(writer), TRUE_);
}

TEST_F(Sharing, HandlesThatShareWritingAllowWriters) {
    hvtest::WriteFile(Native("shared.txt"), "x");
    HANDLE a = Open(u"C:\\shared.txt", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING);
    ASSERT_NE(a, INVALID_HANDLE_VALUE);
    HANDLE b = Open(u"C:\\shared.txt", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING);
    EXPECT_NE(b, INVALID_HANDLE_VALUE);
    // An attributes-only handle holds nothing back.
    HANDLE attributes = Open(u"C:\\other.txt", 0, 0, CREATE_ALWAYS);
    ASSERT_NE(attributes, INVALID_HANDLE_VALUE);
    HANDLE c = Open(u"C:\\other.txt", GENERIC_WRITE, 0, OPEN_EXISTING);
    EXPECT_NE(c, INVALID_HANDLE_VALUE);
    for (HANDLE h : {a, b, attributes, c})
        if (h != INVALID_HANDLE_VALUE) Fs::CloseHandle(h);
}

TEST_F(Sharing, CopyFileOntoItselfKeepsTheFile) {
    hvtest::WriteFile(Native("self.txt"), "self");
    EXPECT_EQ(Fs::CopyFile(Drives(), u"C:\\self.txt", u"C:\\SELF.TXT", FALSE_), FALSE_);
    EXPECT_EQ(Os::GetLastError(), ERROR_SHARING_VIOLATION);
    EXPECT_EQ(hvtest::ReadFile(Native("self.txt")), "self");
}

// ---- Pseudo file systems ----------------------------------------------------------------

class PseudoFileSystems : public hvtest::DriveRootTest {
protected:
    void SetUp() override {
        if (!IsProcfs("/proc")) GTEST_SKIP() << "no procfs at /proc here";
        // c: at "/", as the application maps it.
        m_whole = std::make_shared<const Fs::DriveMap>(std::vector<Fs::Drive>{{u'C', "/", DRIVE_FIXED}});
    }
    const Fs::DriveMap& Whole() const { return *m_whole; }
    std::shared_ptr<const Fs::DriveMap> m_whole;
};

TEST_F(PseudoFileSystems, RootListingLeavesThemOut) {
    std::vector<Fs::FindData> entries;
    ASSERT_EQ(Fs::ListFolder(Whole(), u"C:\\", entries), TRUE_);
    bool sawUsr = false;
    for (const Fs::FindData& d : entries) {
        EXPECT_NE(d.name, u"proc");
        if (d.name == u"sys") {
            struct statfs s {};
            ASSERT_EQ(::statfs("/sys", &s), 0);
            ADD_FAILURE() << "sys is listed (statfs type " << std::hex << s.f_type << ")";
        }
        if (d.name == u"usr") sawUsr = true;
    }
    EXPECT_TRUE(sawUsr);  // ordinary folders stay
    // The same for a search.
    Fs::FindData d;
    HANDLE search = Fs::FindFirstFile(Whole(), u"C:\\*", &d);
    ASSERT_NE(search, INVALID_HANDLE_VALUE);
    do {
        EXPECT_NE(d.name, u"proc");
    } while (Fs::FindNextFile(search, &d));
    Fs::FindClose(search);
}

TEST_F(PseudoFileSystems, EveryCallOnThemIsAccessDenied) {
    std::vector<Fs::FindData> entries;
    EXPECT_EQ(Fs::ListFolder(Whole(), u"C:\\proc", entries), FALSE_);
    EXPECT_EQ(Os::GetLastError(), ERROR_ACCESS_DENIED);
    EXPECT_EQ(Fs::ListFolder(Whole(), u"C:\\proc\\self", entries), FALSE_);
    EXPECT_EQ(Os::GetLastError(), ERROR_ACCESS_DENIED);
    EXPECT_EQ(Fs::GetFileAttributes(Whole(), u"C:\\proc"), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(Os::GetLastError(), ERROR_ACCESS_DENIED);
    EXPECT_EQ(Fs::GetFileAttributes(Whole(), u"C:\\proc\\self\\status"), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(Os::GetLastError(), ERROR_ACCESS_DENIED);
    for (DWORD access : {DWORD{GENERIC_READ}, DWORD{GENERIC_WRITE}}) {
        EXPECT_EQ(Fs::CreateFile(Whole(), u"C:\\proc\\self\\mem", access, FILE_SHARE_READ, OPEN_EXISTING, 0),
                  INVALID_HANDLE_VALUE);
        EXPECT_EQ(Os::GetLastError(), ERROR_ACCESS_DENIED);
    }
    EXPECT_EQ(Fs::CreateFile(Whole(), u"C:\\proc", GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING,
                             FILE_FLAG_BACKUP_SEMANTICS),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(Os::GetLastError(), ERROR_ACCESS_DENIED);
    EXPECT_EQ(Fs::CreateDirectories(Whole(), u"C:\\proc\\new\\folder"), ERROR_ACCESS_DENIED);
    EXPECT_EQ(Fs::DeleteFolderTree(Whole(), u"C:\\proc\\self"), FALSE_);
    EXPECT_EQ(Os::GetLastError(), ERROR_ACCESS_DENIED);
    EXPECT_EQ(Fs::SetFileAttributes(Whole(), u"C:\\proc\\self\\status", FILE_ATTRIBUTE_NORMAL), FALSE_);
    EXPECT_EQ(Os::GetLastError(), ERROR_ACCESS_DENIED);
    Fs::FindData d;
    EXPECT_EQ(Fs::FindFirstFile(Whole(), u"C:\\proc\\*", &d), INVALID_HANDLE_VALUE);
    EXPECT_EQ(Os::GetLastError(), ERROR_ACCESS_DENIED);
}

TEST_F(PseudoFileSystems, ASymlinkThereIsAListedLinkButLeadsNowhere) {
    stdfs::create_directory_symlink("/proc/self", Native("self-link"));
    stdfs::create_symlink("/proc/self/status", Native("status-link"));
    std::vector<Fs::FindData> entries;
    ASSERT_EQ(Fs::ListFolder(Drives(), u"C:\\", entries), TRUE_);
    EXPECT_EQ(entries.size(), 2u);  // the links themselves are entries of an ordinary folder
    for (const char16_t* path : {u"C:\\status-link", u"C:\\self-link\\status"}) {
        EXPECT_EQ(Fs::CreateFile(Drives(), path, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, 0),
                  INVALID_HANDLE_VALUE);
        EXPECT_EQ(Os::GetLastError(), ERROR_ACCESS_DENIED);
    }
    EXPECT_EQ(Fs::ListFolder(Drives(), u"C:\\self-link", entries), FALSE_);
    EXPECT_EQ(Os::GetLastError(), ERROR_ACCESS_DENIED);
    // The links can go.
    EXPECT_EQ(Fs::DeleteFile(Drives(), u"C:\\status-link"), TRUE_);
    EXPECT_EQ(Fs::RemoveDirectory(Drives(), u"C:\\self-link"), TRUE_);
}

TEST(PseudoFileSystemTypes, MagicTable) {
    struct stat st {};
    ASSERT_EQ(::stat("/", &st), 0);
    EXPECT_TRUE(Fs::IsPseudoFileSystemType(0x9fa0, st.st_dev));      // proc
    EXPECT_TRUE(Fs::IsPseudoFileSystemType(0x62656572, st.st_dev));  // sysfs
    EXPECT_TRUE(Fs::IsPseudoFileSystemType(0x1cd1, st.st_dev));      // devpts
    EXPECT_TRUE(Fs::IsPseudoFileSystemType(0x63677270, st.st_dev));  // cgroup2
    EXPECT_FALSE(Fs::IsPseudoFileSystemType(0xef53, st.st_dev));     // ext4
    EXPECT_FALSE(Fs::IsPseudoFileSystemType(0x58465342, st.st_dev)); // xfs
    // A tmpfs that is not devtmpfs is an ordinary file system.
    struct stat shm {};
    if (::stat("/dev/shm", &shm) == 0) {
        EXPECT_FALSE(Fs::IsPathOnPseudoFileSystem("/dev/shm"));
    }
    EXPECT_FALSE(Fs::IsPathOnPseudoFileSystem("/tmp/surely/not/there"));
    if (IsProcfs("/proc")) {
        EXPECT_TRUE(Fs::IsPathOnPseudoFileSystem("/proc/self/not-there"));
    }
}
