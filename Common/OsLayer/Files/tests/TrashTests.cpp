#include "OsLayer/Files/Trash.h"

#include <cstdlib>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "FilesTestSupport.h"
#include "OsLayer/Files/Files.h"

using namespace Win32;
namespace Fs = Os::Fs;
namespace stdfs = std::filesystem;

namespace {

// Points XDG_DATA_HOME at a folder of the test for its lifetime.
class ScopedXdgDataHome {
public:
    explicit ScopedXdgDataHome(const std::string& path) {
        const char* old = std::getenv("XDG_DATA_HOME");
        m_had = old != nullptr;
        if (old) m_old = old;
        ::setenv("XDG_DATA_HOME", path.c_str(), 1);
    }
    ~ScopedXdgDataHome() {
        if (m_had)
            ::setenv("XDG_DATA_HOME", m_old.c_str(), 1);
        else
            ::unsetenv("XDG_DATA_HOME");
    }

private:
    bool m_had = false;
    std::string m_old;
};

// "DeletionDate=YYYY-MM-DDThh:mm:ss" on a line of its own.
bool LooksLikeDeletionDate(const std::string& info) {
    const std::string key = "\nDeletionDate=";
    auto at = info.find(key);
    if (at == std::string::npos) return false;
    const std::string value = info.substr(at + key.size());
    const std::string shape = "dddd-dd-ddTdd:dd:dd\n";
    if (value.size() < shape.size()) return false;
    for (size_t i = 0; i < shape.size(); ++i) {
        bool ok = shape[i] == 'd' ? (value[i] >= '0' && value[i] <= '9') : value[i] == shape[i];
        if (!ok) return false;
    }
    return true;
}

class Trash : public hvtest::DriveRootTest {
protected:
    Trash() : m_xdg((Temp().path() / "xdg").string()) {}
    std::string TrashDir() const { return (Temp().path() / "xdg/Trash").string(); }
    ScopedXdgDataHome m_xdg;
};

}  // namespace

TEST_F(Trash, HomeTrashTakesFilesWithInfo) {
    EXPECT_EQ(Fs::HomeTrashFolder(), TrashDir());
    hvtest::WriteFile(Native("docs/report 1%.txt"), "first");
    Fs::TrashResult r;
    ASSERT_EQ(Fs::MoveToTrash(Drives(), u"C:\\docs\\report 1%.txt", &r), TRUE_) << Os::GetLastError();
    EXPECT_EQ(r.trashFolder, TrashDir());
    EXPECT_EQ(r.trashedName, "report 1%.txt");
    EXPECT_FALSE(stdfs::exists(Native("docs/report 1%.txt")));
    EXPECT_EQ(hvtest::ReadFile(TrashDir() + "/files/report 1%.txt"), "first");
    std::string info = hvtest::ReadFile(TrashDir() + "/info/report 1%.txt.trashinfo");
    char* real = ::realpath(Native("docs").c_str(), nullptr);
    ASSERT_NE(real, nullptr);
    std::string escapedFolder = real;
    std::free(real);
    std::string expectedPath = "Path=" + escapedFolder + "/report%201%25.txt\n";
    EXPECT_EQ(info.rfind("[Trash Info]\n", 0), 0u) << info;
    EXPECT_NE(info.find(expectedPath), std::string::npos) << info;
    EXPECT_TRUE(LooksLikeDeletionDate(info)) << info;
    struct stat st {};
    ASSERT_EQ(::stat(TrashDir().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    // The same name again gets a unique name; so does a third time.
    hvtest::WriteFile(Native("docs/report 1%.txt"), "second");
    ASSERT_EQ(Fs::MoveToTrash(Drives(), u"C:\\docs\\report 1%.txt", &r), TRUE_);
    EXPECT_EQ(r.trashedName, "report 1%.2.txt");
    hvtest::WriteFile(Native("docs/report 1%.txt"), "third");
    ASSERT_EQ(Fs::MoveToTrash(Drives(), u"C:\\docs\\report 1%.txt", &r), TRUE_);
    EXPECT_EQ(r.trashedName, "report 1%.3.txt");
    EXPECT_EQ(hvtest::ReadFile(TrashDir() + "/files/report 1%.2.txt"), "second");
    EXPECT_TRUE(stdfs::exists(TrashDir() + "/info/report 1%.3.txt.trashinfo"));
}

TEST_F(Trash, FoldersSymlinksAndOddNames) {
    stdfs::create_directories(Native("folder/inner"));
    hvtest::WriteFile(Native("folder/inner/x"), "x");
    hvtest::TempDir outside;
    hvtest::WriteFile(outside / "target.txt", "t");
    stdfs::create_symlink(outside / "target.txt", Native("link"));
    hvtest::WriteFile(Native("bad\xFFname"), "b");

    Fs::TrashResult r;
    ASSERT_EQ(Fs::MoveToTrash(Drives(), u"C:\\folder", &r), TRUE_);
    EXPECT_TRUE(stdfs::exists(TrashDir() + "/files/folder/inner/x"));
    ASSERT_EQ(Fs::MoveToTrash(Drives(), u"C:\\link", &r), TRUE_);
    EXPECT_TRUE(stdfs::is_symlink(TrashDir() + "/files/link"));
    EXPECT_EQ(hvtest::ReadFile(outside / "target.txt"), "t");
    ASSERT_EQ(Fs::MoveToTrash(Drives(), (std::u16string(u"C:\\bad") + char16_t(0xDD7F) + u"name").c_str(), &r), TRUE_);
    EXPECT_EQ(r.trashedName, "bad\xFFname");
    EXPECT_NE(hvtest::ReadFile(TrashDir() + "/info/bad\xFFname.trashinfo").find("bad%FFname"), std::string::npos);
    // Hidden names get the number at the end.
    hvtest::WriteFile(Native(".rc"), "1");
    ASSERT_EQ(Fs::MoveToTrash(Drives(), u"C:\\.rc", &r), TRUE_);
    hvtest::WriteFile(Native(".rc"), "2");
    ASSERT_EQ(Fs::MoveToTrash(Drives(), u"C:\\.rc", &r), TRUE_);
    EXPECT_EQ(r.trashedName, ".rc.2");

    EXPECT_EQ(Fs::MoveToTrash(Drives(), u"C:\\missing", &r), FALSE_);
    EXPECT_EQ(Os::GetLastError(), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(Fs::MoveToTrash(Drives(), u"C:\\", &r), FALSE_);
    EXPECT_EQ(Os::GetLastError(), ERROR_ACCESS_DENIED);
    EXPECT_EQ(Fs::MoveToTrash(Drives(), u"C:\\a*b", &r), FALSE_);
    EXPECT_EQ(Os::GetLastError(), ERROR_INVALID_NAME);
    // The Trash does not go into itself.
    EXPECT_FALSE(Fs::MoveNativeToTrash(TrashDir(), &r));
    EXPECT_TRUE(stdfs::is_directory(TrashDir() + "/files"));
}

TEST_F(Trash, OtherVolumeUsesItsTopFolder) {
    struct stat shm {}, tmp {};
    if (::stat("/dev/shm", &shm) != 0 || ::stat(Root().c_str(), &tmp) != 0 || shm.st_dev == tmp.st_dev ||
        ::access("/dev/shm", W_OK) != 0)
        GTEST_SKIP() << "no second writable file system (/dev/shm) here";
    std::string pattern = "/dev/shm/hvtest-t-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    const std::string folder = pattern;
    const std::string trash = "/dev/shm/.Trash-" + std::to_string(::geteuid());
    const bool trashExisted = stdfs::exists(trash);
    hvtest::WriteFile(folder + "/f.txt", "on shm");

    Fs::TrashResult r;
    ASSERT_TRUE(Fs::MoveNativeToTrash(folder + "/f.txt", &r)) << Os::GetLastError();
    EXPECT_EQ(r.trashFolder, trash);
    const std::string name = r.trashedName;
    EXPECT_EQ(hvtest::ReadFile(trash + "/files/" + name), "on shm");
    std::string info = hvtest::ReadFile(trash + "/info/" + name + ".trashinfo");
    // Relative to the top folder of that volume.
    EXPECT_NE(info.find("Path=" + folder.substr(std::string("/dev/shm/").size()) + "/f.txt\n"), std::string::npos)
        << info;

    stdfs::remove(trash + "/files/" + name);
    stdfs::remove(trash + "/info/" + name + ".trashinfo");
    if (!trashExisted) stdfs::remove_all(trash);
    stdfs::remove_all(folder);
}
