#include "Platform/FileSystem.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "Base/Exception.h"
#include "EnvironmentTestSupport.h"
#include "FileSystemTestSupport.h"
#include "OsLayer/Files/Files.h"
#include "OsLayer/Files/TreeWalk.h"
#include "OsLayer/LastError.h"
#include "Platform/StringPattern.h"

using Platform::CFileSystem;
using Platform::CStringPattern;
namespace fs = std::filesystem;

namespace {

std::string T(const Base::String& s) { return hvtest::Text(s); }

// ---- Path texts --------------------------------------------------------------------------

TEST(FileSystemPathText, CombinePathTable) {
    // All backslashes at the end of the left part and at the start of the right part are dropped,
    // then exactly one is put between them. So "C:\dir\\" and "\\file.txt" give "C:\dir\file.txt".
    // Null counts as empty.
    struct Case {
        const char16_t* left;
        const char16_t* right;
        const char* expected;
    } cases[] = {
        {u"C:\\", u"x", "C:\\x"},
        {u"a \\", u"\\ b", "a \\ b"},  // only separators are trimmed: blanks belong to the names
        {u"", u"x", "\\x"},
        {u"a", u"", "a\\"},
        {nullptr, u"x", "\\x"},
        {u"a", nullptr, "a\\"},
        {nullptr, nullptr, "\\"},
        {u"C:\\dir\\\\", u"\\\\file.txt", "C:\\dir\\file.txt"},
        {u"C:\\a b", u"c d ", "C:\\a b\\c d "},  // inner and outer blanks the other side keep
        {u"C:\\docs", u" a.txt", "C:\\docs\\ a.txt"},
        {u"C:\\docs\\", u" ..", "C:\\docs\\ .."},   // a name, not the parent
        {u"C:\\Data ", u" Trip", "C:\\Data \\ Trip"},
        {u"C:/a/", u"b", "C:/a/\\b"},             // only the backslash is a separator here
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        Base::String joined = CFileSystem::CombinePath(c.left, c.right);
        // Even two null parts give a real String, the lone separator, and never the null String.
        EXPECT_FALSE(joined.IsNull());
        EXPECT_EQ(c.expected, T(joined));
    }
}

TEST(FileSystemPathText, CombinePathWithSeparatorTable) {
    // Trimming works on the set of characters in the separator, not on the separator as a whole.
    // With "::", the single colon of "a:" and of ":b" is removed, and the full "::" then joins "a"
    // and "b".
    struct Case {
        const char16_t* separator;
        const char16_t* left;
        const char16_t* right;
        const char* expected;
    } cases[] = {
        {u"/", u"/home/ann/", u"/Docs", "/home/ann/Docs"},
        {u"/", u"a \\", u"b", "a \\/b"},      // the backslash is an ordinary character here
        {u"/", u"", u"x", "/x"},
        {u"\\", u"C:\\", u"x", "C:\\x"},
        {u"::", u"a:", u":b", "a::b"},         // every character of the separator is trimmed
        {u"/", nullptr, nullptr, "/"},
        {u"", u"a ", u" b", "a  b"},           // no separator: nothing trimmed
        {nullptr, u"a", u"b", "ab"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(c.expected, T(CFileSystem::CombinePath(c.separator, c.left, c.right)));
    }
}

TEST(FileSystemPathText, DrivePathsAndNames) {
    // A drive name is exactly a letter and a colon; a drive path needs the backslash as well. The
    // two exclude each other, and GetDriveName answers only for a drive path, so "C:" itself gives
    // null. The letter keeps its case.
    struct Case {
        const char16_t* text;
        int drivePath;
        int driveName;
        const char* driveOfPath;
    } cases[] = {
        {u"C:", 0, 1, "<null>"},
        {u"C:\\", 1, 0, "C:"},
        {u"D:\\data", 1, 0, "D:"},
        {u"z:\\x", 1, 0, "z:"},
        {u"1:\\x", 0, 0, "<null>"},
        {u"C:/x", 0, 0, "<null>"},
        {u"\\\\server\\share", 0, 0, "<null>"},
        {u"C", 0, 0, "<null>"},
        {u"", 0, 0, "<null>"},
        {nullptr, 0, 0, "<null>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text ? T(Base::String(c.text)) : "null");
        EXPECT_EQ(c.drivePath, CFileSystem::IsDrivePath(c.text));
        EXPECT_EQ(c.driveName, CFileSystem::IsDriveName(c.text));
        EXPECT_EQ(c.driveOfPath, T(CFileSystem::GetDriveName(c.text)));
    }
    // The length limit: 259 characters are a drive path, 260 are not.
    std::u16string longest = u"C:\\" + std::u16string(256, u'a');
    // The prefix "C:\" has 3 characters and 256 follow, which makes 259, the longest text
    // accepted.
    EXPECT_EQ(1, CFileSystem::IsDrivePath(longest.c_str()));
    longest.push_back(u'a');
    EXPECT_EQ(0, CFileSystem::IsDrivePath(longest.c_str()));
}

TEST(FileSystemPathText, OrdinaryFiles) {
    // The last path component is compared as a whole and without regard to case, so
    // "mydesktop.ini" and "desktop.ini.bak" stay ordinary. The bare "desktop.ini" does too: a name
    // with no folder before it is not recognised. Null is not an ordinary file.
    struct Case {
        const char16_t* path;
        int ordinary;
    } cases[] = {
        {u"C:\\x\\desktop.ini", 0}, {u"C:\\x\\DeskTop.INI", 0}, {u"C:\\x\\index.dat", 0},
        {u"C:\\x\\INFO2", 0},       {u"C:\\x\\mydesktop.ini", 1}, {u"C:\\x\\desktop.ini.bak", 1},
        {u"C:\\x\\file.txt", 1},    {u"desktop.ini", 1},          {nullptr, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path ? T(Base::String(c.path)) : "null");
        EXPECT_EQ(c.ordinary, CFileSystem::IsOrdinaryFile(c.path));
    }
}

TEST(StringPatternMatch, Table) {
    // A star matches any run of characters, also an empty one, and a question mark exactly one.
    // "*.*" matches names without a dot and even null text, as a match-all pattern. A null pattern
    // matches only null text.
    struct Case {
        const char16_t* pattern;
        const char16_t* text;
        int ignoreCase;
        int matches;
    } cases[] = {
        {u"*.*", u"file.txt", 0, 1}, {u"*.*", u"noextension", 0, 1}, {u"*", u"", 0, 1},
        {u"*.*", nullptr, 0, 1},     {nullptr, nullptr, 0, 1},         {nullptr, u"x", 0, 0},
        {u"*.txt", u"a.txt", 0, 1},  {u"*.txt", u"a.TXT", 0, 0},       {u"*.txt", u"a.TXT", 1, 1},
        {u"a?c", u"abc", 0, 1},      {u"a?c", u"ac", 0, 0},            {u"a*b*c", u"aXXbYYc", 0, 1},
        {u"a*b*c", u"aXXbYY", 0, 0}, {u"", u"", 0, 1},                 {u"", u"x", 0, 0},
        {u"**", u"x", 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << (c.pattern ? T(Base::String(c.pattern)) : "null") << " / "
                                          << (c.text ? T(Base::String(c.text)) : "null"));
        EXPECT_EQ(c.matches, CStringPattern::Match(c.pattern, c.text, c.ignoreCase));
    }
}

TEST(VolumeInformation, FieldsAndNullName) {
    // The constructor takes the free bytes before the total. Two different numbers are used so
    // that swapping them would show.
    Base::SmartPtr<Platform::CVolumeInformation> volume = new Platform::CVolumeInformation(u"Data", 100, 500);
    EXPECT_EQ("Data", T(volume->Name));
    EXPECT_EQ(500u, volume->TotalBytes);
    EXPECT_EQ(100u, volume->FreeBytes);
    // The constructor itself throws, so the pointer is never set and there is no object to
    // release.
    EXPECT_EQ("Argument name is NULL", hvtest::ThrownMessage<Base::ArgumentNullException>([] {
                  Base::SmartPtr<Platform::CVolumeInformation> v = new Platform::CVolumeInformation(nullptr, 1, 2);
              }));
}

// ---- On disk -------------------------------------------------------------------------------

class FileSystemOnDisk : public ::testing::Test {
protected:
    // Must be declared before c, which is initialised from it. The C: mapping lasts as long as
    // this member, so it is in place for the whole test body.
    hvtest::PrivateDriveC drive;
    fs::path c = drive.c();
};

// The rows run in order on one drive and build on each other: the second row finds the folders
// that the first one made.
TEST_F(FileSystemOnDisk, CreateDirectoriesTable) {
    fs::create_directories(c / "a");
    hvtest::WriteFile(c / "file", "x");
    struct Case {
        const char16_t* path;
        int result;
        const char* created;  // a folder that must exist afterwards (relative to C:), or null
    } cases[] = {
        {u"C:\\a\\b\\c", 1, "a/b/c"},        // only C:\a was there
        {u"C:\\a\\b\\c", 1, "a/b/c"},        // all there already
        {u"C:\\n1\\n2\\", 1, "n1/n2"},      // trailing backslash
        {u"C:\\", 1, nullptr},
        {u"C:", 1, nullptr},
        {u"C:\\file\\sub", 0, nullptr},     // a file in the chain
        {u"C:\\file", 0, nullptr},          // the path itself is a file
        {u"\\\\server\\share\\x", 0, nullptr},
        {u"a\\b", 0, nullptr},
        {u"\\a\\b", 0, nullptr},
        {u"C:/slash/x", 0, nullptr},
        {u"", 0, nullptr},
        {nullptr, 0, nullptr},
        {u"Q:\\unknown\\drive", 0, nullptr},
    };
    // A chain that already exists counts as success, and so does the bare drive. A file anywhere
    // in the chain, or as its last part, is a failure and must stay a file.
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.path ? T(Base::String(tc.path)) : "null");
        EXPECT_EQ(tc.result, CFileSystem::CreateDirectories(tc.path));
        if (tc.created) {
            EXPECT_TRUE(fs::is_directory(c / tc.created));
        }
    }
    // Nothing was made by the refused forms.
    EXPECT_FALSE(fs::exists(c / "server"));
    // A refused path taken as relative to C: would leave one of these names on the drive.
    EXPECT_FALSE(fs::exists(c / "share"));
    EXPECT_FALSE(fs::exists(c / "slash"));
    EXPECT_FALSE(fs::exists(c / "b"));
    EXPECT_TRUE(fs::is_regular_file(c / "file"));
}

TEST_F(FileSystemOnDisk, FileExistsAndSizes) {
    fs::create_directories(c / "dir");
    hvtest::WriteFile(c / "empty", "");
    hvtest::WriteFile(c / "five", "12345");
    fs::create_symlink(c / "five", c / "link-to-file");
    fs::create_directory_symlink(c / "dir", c / "link-to-dir");
    // Size -1 means that there is no file, so an empty file with size 0 remains distinct. Names
    // are found whatever their case. A link to a file exists but reports size 0 and not the 5
    // bytes of its target; a link to a folder is no file.
    struct Case {
        const char16_t* path;
        int exists;
        int64_t size;
    } cases[] = {
        {u"C:\\empty", 1, 0},         {u"C:\\five", 1, 5},        {u"C:\\FIVE", 1, 5},
        {u"C:\\dir", 0, -1},          {u"C:\\missing", 0, -1},     {u"C:\\link-to-file", 1, 0},
        {u"C:\\link-to-dir", 0, -1},  {u"C:\\", 0, -1},            {nullptr, 0, -1},
    };
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.path ? T(Base::String(tc.path)) : "null");
        EXPECT_EQ(tc.exists, CFileSystem::FileExists(tc.path));
        EXPECT_EQ(tc.size, CFileSystem::GetFileSize(tc.path));
    }
}

TEST_F(FileSystemOnDisk, FolderSizeLeavesOutBookkeepingFilesAndLinks) {
    fs::path outside = drive.dir() / "outside";
    // Lies outside C: and is reachable only through the links. Its 1000 bytes would stand out in
    // the total if a link were followed.
    hvtest::WriteFile(outside / "big", std::string(1000, 'x'));
    hvtest::WriteFile(c / "t/one", "1");
    hvtest::WriteFile(c / "t/sub/two", "22");
    hvtest::WriteFile(c / "t/sub/deeper/three", "333");
    hvtest::WriteFile(c / "t/desktop.ini", "[.ShellClassInfo]");
    hvtest::WriteFile(c / "t/sub/Index.dat", "bookkeeping");
    fs::create_directories(c / "t/empty");
    fs::create_directory_symlink(outside, c / "t/junction");
    fs::create_symlink(outside / "big", c / "t/filelink");

    // Preset to values that no case expects, so the checks show that the call writes both results,
    // also when it fails.
    uint64_t files = 99, bytes = 99;
    ASSERT_EQ(1, CFileSystem::GetFolderSize(u"C:\\t", files, bytes));
    EXPECT_EQ(4u, files);  // one, two, three and the file link (0 bytes)
    // 1 + 2 + 3 bytes from the plain files and 0 from the link. desktop.ini and Index.dat add
    // neither to the count nor to the bytes.
    EXPECT_EQ(6u, bytes);

    files = bytes = 99;
    EXPECT_EQ(0, CFileSystem::GetFolderSize(u"C:\\t\\one", files, bytes));
    EXPECT_EQ(0u, files);
    EXPECT_EQ(0u, bytes);
    files = bytes = 99;
    EXPECT_EQ(0, CFileSystem::GetFolderSize(u"C:\\t\\junction", files, bytes));  // a link is not a folder here
    EXPECT_EQ(0u, files);
    EXPECT_EQ(0, CFileSystem::GetFolderSize(u"C:\\missing", files, bytes));
    EXPECT_EQ(0, CFileSystem::GetFolderSize(nullptr, files, bytes));
    ASSERT_EQ(1, CFileSystem::GetFolderSize(u"C:\\t\\empty", files, bytes));
    EXPECT_EQ(0u, files);
}

TEST_F(FileSystemOnDisk, DeleteContentsRemovesReadOnlyFilesAndLinksWithoutFollowing) {
    fs::path outside = drive.dir() / "outside";
    hvtest::WriteFile(outside / "keep", "precious");
    hvtest::WriteFile(outside / "sub/keep2", "precious");
    hvtest::WriteFile(c / "t/plain", "1");
    hvtest::WriteFile(c / "t/readonly", "2");
    // Neither a read-only file nor a folder without write permission may stop the delete. The mode
    // of t/a/b is changed only after its contents exist, because an ordinary user could not create
    // them afterwards.
    fs::permissions(c / "t/readonly", fs::perms::owner_read | fs::perms::group_read);
    hvtest::WriteFile(c / "t/a/b/c/deep", "3");
    fs::permissions(c / "t/a/b", fs::perms::owner_read | fs::perms::owner_exec);  // no write
    fs::create_directory_symlink(outside, c / "t/to-outside");
    fs::create_directory_symlink(outside, c / "t/a/to-outside-too");
    fs::create_symlink(outside / "keep", c / "t/to-file");
    // The target does not exist, so a test that follows the link would call it missing. The link
    // itself must still be removed, or the folder would not end up empty.
    fs::create_symlink(c / "nowhere", c / "t/dangling");

    ASSERT_EQ(1, CFileSystem::DeleteDirectoryContents(u"C:\\t"));
    EXPECT_TRUE(fs::is_directory(c / "t"));
    EXPECT_TRUE(fs::is_empty(c / "t"));
    // The links to this tree were removed as links; following one would have deleted these files.
    EXPECT_EQ("precious", hvtest::ReadFile(outside / "keep"));
    EXPECT_EQ("precious", hvtest::ReadFile(outside / "sub/keep2"));
    EXPECT_TRUE(fs::is_directory(outside / "sub"));
}

TEST_F(FileSystemOnDisk, DeleteContentsKeepsBookkeepingFilesAndReportsIt) {
    hvtest::WriteFile(c / "t/plain", "1");
    hvtest::WriteFile(c / "t/shell/desktop.ini", "[.ShellClassInfo]");
    hvtest::WriteFile(c / "t/shell/other", "x");
    hvtest::WriteFile(c / "t/clean/x", "x");

    // desktop.ini is kept on purpose, so t/shell cannot be removed and the call reports failure.
    // The walk still goes on and deletes everything else, including the other file in the same
    // folder.
    EXPECT_EQ(0, CFileSystem::DeleteDirectoryContents(u"C:\\t"));
    EXPECT_NE(0u, Os::GetLastError());
    EXPECT_FALSE(fs::exists(c / "t/plain"));
    EXPECT_FALSE(fs::exists(c / "t/clean"));
    EXPECT_FALSE(fs::exists(c / "t/shell/other"));
    EXPECT_TRUE(fs::exists(c / "t/shell/desktop.ini"));
}

TEST_F(FileSystemOnDisk, DeleteContentsRefusesFilesLinksAndMissingPaths) {
    fs::path outside = drive.dir() / "outside";
    hvtest::WriteFile(outside / "keep", "precious");
    hvtest::WriteFile(c / "file", "data");
    // A link given as the starting folder is refused as well, so the contents of its target stay.
    fs::create_directory_symlink(outside, c / "link");

    EXPECT_EQ(0, CFileSystem::DeleteDirectoryContents(u"C:\\file"));
    EXPECT_EQ("data", hvtest::ReadFile(c / "file"));
    EXPECT_EQ(0, CFileSystem::DeleteDirectoryContents(u"C:\\link"));
    EXPECT_EQ("precious", hvtest::ReadFile(outside / "keep"));
    EXPECT_EQ(0, CFileSystem::DeleteDirectoryContents(u"C:\\missing"));
    EXPECT_EQ(0, CFileSystem::DeleteDirectoryContents(nullptr));
    EXPECT_EQ(0, CFileSystem::DeleteDirectoryContents(u"relative\\path"));
}

TEST_F(FileSystemOnDisk, DeleteContentsReportsAFileThatCannotBeDeleted) {
    hvtest::WriteFile(c / "t/before", "1");
    // The two names sort before and after "locked", so giving up at the first failure would be
    // likely to leave one of them behind.
    hvtest::WriteFile(c / "t/z-after", "2");
    // The object is local to the test, so its destructor clears the flag before the fixture and
    // its temporary drive are destroyed.
    hvtest::ImmutableFile locked(c / "t/locked/file");
    if (!locked.ok()) GTEST_SKIP() << "the immutable flag cannot be set here (needs CAP_LINUX_IMMUTABLE)";

    EXPECT_EQ(0, CFileSystem::DeleteDirectoryContents(u"C:\\t"));
    EXPECT_EQ(Win32::ERROR_ACCESS_DENIED, Os::GetLastError());
    // Everything else went.
    EXPECT_FALSE(fs::exists(c / "t/before"));
    EXPECT_FALSE(fs::exists(c / "t/z-after"));
    EXPECT_TRUE(fs::exists(c / "t/locked/file"));
}

TEST_F(FileSystemOnDisk, DeleteContentsAsAnOrdinaryUser) {
    // Root may delete anything; the permission paths need a user who may not.
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to set the tree up for another user";
    struct passwd* nobody = ::getpwnam("nobody");
    if (!nobody) GTEST_SKIP() << "no user nobody here";
    // The other user needs execute permission on both folders to reach t by path; without it the
    // delete would fail before it got to the cases below.
    fs::permissions(drive.dir(), fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    fs::permissions(c, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    hvtest::WriteFile(c / "t/plain", "1");
    hvtest::WriteFile(c / "t/closed/f", "2");             // the user's folder without write permission
    hvtest::WriteFile(c / "t/unreadable/g", "3");         // the user's folder without read permission
    hvtest::WriteFile(c / "t/roots/h", "4");              // root's folder: cannot be emptied
    // t/roots and its file are missing from this list and stay with root. The user may delete
    // entries of t itself but cannot write into t/roots.
    for (const char* p : {"t", "t/plain", "t/closed", "t/closed/f", "t/unreadable", "t/unreadable/g"})
        ASSERT_EQ(0, ::chown((c / p).c_str(), nobody->pw_uid, nobody->pw_gid));
    // The user owns these two folders and may change their modes, so the delete is expected to
    // open them up and empty them.
    fs::permissions(c / "t/closed", fs::perms::owner_read | fs::perms::owner_exec);
    fs::permissions(c / "t/unreadable", fs::perms::owner_write);

    // The switch of user cannot be taken back within a process, so it is done in a child. The
    // parent stays root for the checks.
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The group has to change first: after setuid the process no longer has the right to
        // change it.
        if (::setgid(nobody->pw_gid) != 0 || ::setuid(nobody->pw_uid) != 0) ::_exit(90);
        int result = CFileSystem::DeleteDirectoryContents(u"C:\\t");
        // Read directly after the delete, before another call can replace it. The child leaves
        // through _exit, which runs no destructors, so it does not take down the temporary drive
        // that the parent still uses. A wrong error code ends as 91 + 0, a reported success as 91
        // + 1.
        Win32::DWORD error = Os::GetLastError();
        ::_exit(result == 0 && error == Win32::ERROR_ACCESS_DENIED ? 0 : 91 + result);
    }
    int status = 0;
    ASSERT_EQ(child, ::waitpid(child, &status, 0));
    // The exit code has a meaning only if the child ended by itself and was not killed by a
    // signal.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(0, WEXITSTATUS(status)) << "90: no user switch, 91: other error code, 92: TRUE reported";
    EXPECT_FALSE(fs::exists(c / "t/plain"));
    EXPECT_FALSE(fs::exists(c / "t/closed"));
    EXPECT_FALSE(fs::exists(c / "t/unreadable"));
    EXPECT_TRUE(fs::exists(c / "t/roots/h"));
}

TEST_F(FileSystemOnDisk, DeleteNativeContents) {
    hvtest::WriteFile(c / "n/a/b", "1");
    // The link leads to the folder that holds the drive, so following it would reach the whole
    // test tree, including n itself. The check on c below shows that this did not happen.
    fs::create_directory_symlink(drive.dir(), c / "n/up");
    EXPECT_EQ(1, CFileSystem::DeleteNativeDirectoryContents((c / "n").string()));
    EXPECT_TRUE(fs::is_empty(c / "n"));
    EXPECT_TRUE(fs::is_directory(c));
    EXPECT_EQ(0, CFileSystem::DeleteNativeDirectoryContents((c / "missing").string()));
}

// A chain of `depth` folders named "d" below `root`, with a file at the
// bottom. Paths this deep are longer than PATH_MAX: built and removed
// through descriptors.
void MakeChain(const fs::path& root, int depth) {
    // Each step works relative to the open folder, so no path ever grows. Every level adds the two
    // characters "/d", so about 2000 levels would fill the 4096 bytes of PATH_MAX. The ASSERT
    // macros return from this function only; the calling test goes on.
    int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    for (int i = 0; i < depth; ++i) {
        ASSERT_EQ(::mkdirat(fd, "d", 0755), 0) << i;
        // The parent is closed as soon as the child is open, so the number of open descriptors
        // does not grow with the depth.
        int sub = ::openat(fd, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ::close(fd);
        ASSERT_GE(sub, 0) << i;
        fd = sub;
    }
    int file = ::openat(fd, "bottom.txt", O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(file, 0);
    ASSERT_EQ(::write(file, "12345", 5), 5);
    ::close(file);
    ::close(fd);
}

// Removes what is left of such a chain, a thousand levels at a time.
void RemoveChain(const fs::path& root) {
    for (;;) {
        std::vector<int> fds{::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
        // fds[0] is the root and fds[i] the folder i levels below it, so one round holds the root
        // and at most 999 levels open.
        while (fds.size() < 1000) {
            int sub = ::openat(fds.back(), "d", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (sub < 0) break;
            fds.push_back(sub);
        }
        // Fewer than 1000 descriptors means that no further "d" could be opened, so the last one
        // is the bottom folder, which holds the file.
        const bool bottom = fds.size() < 1000;
        if (bottom) {
            ::unlinkat(fds.back(), "bottom.txt", 0);
            // Goes from the deepest folder up, because a folder can be removed only when it is
            // empty.
            for (size_t i = fds.size() - 1; i > 0; --i) ::unlinkat(fds[i - 1], "d", AT_REMOVEDIR);
        } else {
            // Lift the rest of the chain up to the root, and go again.
            ::renameat(fds.back(), "d", fds[0], "rest");
            // The deepest open folder has just lost its "d" to the root, where it is called "rest"
            // because the root still has a "d" of its own. The 999 levels between can now go, and
            // "rest" then takes the free name. A chain of 2500 shrinks to 1501, then to 502, and
            // the third round reaches the bottom.
            for (size_t i = fds.size() - 1; i > 0; --i) ::unlinkat(fds[i - 1], "d", AT_REMOVEDIR);
            ::renameat(fds[0], "rest", fds[0], "d");
        }
        for (int fd : fds) ::close(fd);
        if (bottom) return;
    }
}

TEST_F(FileSystemOnDisk, DeepTreesAreWalkedWithoutRecursion) {
    // Deep, within the limit: sized and deleted whole.
    fs::create_directories(c / "deep");
    // One file of 5 bytes at the bottom: the size check below finds it only if the walk gets
    // through all 1000 levels.
    MakeChain(c / "deep", 1000);
    uint64_t files = 0, bytes = 0;
    EXPECT_EQ(1, CFileSystem::GetFolderSize(u"C:\\deep", files, bytes));
    EXPECT_EQ(files, 1u);
    EXPECT_EQ(bytes, 5u);
    EXPECT_EQ(1, CFileSystem::DeleteDirectoryContents(u"C:\\deep"));
    EXPECT_TRUE(fs::is_empty(c / "deep"));

    // Deeper than the limit (a peer may send such a tree): refused cleanly,
    // by both layers, without exhausting the stack.
    fs::create_directories(c / "deeper");
    // Built relative to the limit, so the chain stays too deep if the constant changes.
    MakeChain(c / "deeper", Os::Fs::kMaxTreeDepth + 1500);
    EXPECT_EQ(0, CFileSystem::GetFolderSize(u"C:\\deeper", files, bytes));
    EXPECT_EQ(Os::GetLastError(), Win32::ERROR_CANT_RESOLVE_FILENAME);
    // The count was 1 after the first chain, so 0 shows that a refused walk resets it and gives no
    // partial result.
    EXPECT_EQ(files, 0u);
    EXPECT_EQ(0, CFileSystem::DeleteDirectoryContents(u"C:\\deeper"));
    EXPECT_EQ(Os::GetLastError(), Win32::ERROR_CANT_RESOLVE_FILENAME);
    // Calls the lower layer directly with the native path; it has to refuse with the same error
    // code as CFileSystem.
    EXPECT_EQ(Os::Fs::DeleteNativeFolderContents((c / "deeper").string()), false);
    EXPECT_EQ(Os::GetLastError(), Win32::ERROR_CANT_RESOLVE_FILENAME);
    // Takes away what the refused deletes left. The folder "deeper" itself stays, so finding it
    // empty shows that the whole chain is gone.
    RemoveChain(c / "deeper");
    EXPECT_TRUE(fs::is_empty(c / "deeper"));
}

}  // namespace
