#include "Platform/TempDirectoryPool.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <string>

#include "EnvironmentTestSupport.h"
#include "FileSystemTestSupport.h"
#include "OsLayer/Files/DriveMap.h"

using Platform::CTempDirectoryPool;
namespace fs = std::filesystem;

namespace {

// The pool's base is the user's private temporary folder below
// $XDG_CACHE_HOME, pointed at a folder of C:.
class TempDirectoryPoolTest : public ::testing::Test {
protected:
    hvtest::PrivateDriveC drive;
    fs::path c = drive.c();
    fs::path base = c / "cache/halvern-share/Temp";
    hvtest::ScopedEnvVar cache{"XDG_CACHE_HOME", (c / "cache").c_str()};
    Base::SmartPtr<CTempDirectoryPool> pool = new CTempDirectoryPool();

    void TearDown() override { pool->RemoveAll(); }

    static unsigned Mode(const fs::path& p) {
        struct stat st {};
        return ::lstat(p.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0xFFFFu;
    }
};

TEST_F(TempDirectoryPoolTest, NamesCountCallsAndSkipTakenNames) {
    Base::String first = pool->CreateTempDirectory(nullptr, 0, 10);
    EXPECT_EQ("C:\\cache\\halvern-share\\Temp\\tmp10", hvtest::Text(first));
    EXPECT_TRUE(fs::is_directory(base / "tmp10"));
    // The base was made private, and so is every folder.
    EXPECT_EQ(0700u, Mode(base));
    EXPECT_EQ(0700u, Mode(base / "tmp10"));

    // Taken names of every kind are skipped, never reused.
    fs::create_directories(base / "clip20");
    hvtest::WriteFile(base / "clip21", "a file");
    fs::create_symlink("/nonexistent", base / "clip22");
    Base::String second = pool->CreateTempDirectory(u"clip", 0, 10);
    EXPECT_EQ("C:\\cache\\halvern-share\\Temp\\clip23", hvtest::Text(second));
    EXPECT_EQ(0700u, Mode(base / "clip23"));

    // Every attempt taken: null, nothing registered, the counter still moves.
    fs::create_directories(base / "x30");
    EXPECT_TRUE(pool->CreateTempDirectory(u"x", 0, 1).IsNull());
    EXPECT_EQ("C:\\cache\\halvern-share\\Temp\\x40", hvtest::Text(pool->CreateTempDirectory(u"x", 0, 1)));
    EXPECT_TRUE(pool->CreateTempDirectory(u"y", 0, 0).IsNull());

    auto folders = pool->GetDirectories();
    ASSERT_EQ(3, folders->get_Count());
    EXPECT_EQ(first, folders->get_Item(0));
    EXPECT_EQ(second, folders->get_Item(1));
}

TEST_F(TempDirectoryPoolTest, AnOpenBaseIsClosedAndAnUnsafeBaseRefused) {
    fs::create_directories(base);
    fs::permissions(base, fs::perms::all);
    EXPECT_FALSE(pool->CreateTempDirectory(u"p", 0, 5).IsNull());
    EXPECT_EQ(0700u, Mode(base));

    // A base that is a symlink is never followed.
    fs::path elsewhere = drive.dir() / "elsewhere";
    fs::create_directories(elsewhere);
    fs::create_directories(c / "other-cache/halvern-share");
    fs::create_directory_symlink(elsewhere, c / "other-cache/halvern-share/Temp");
    hvtest::ScopedEnvVar linked("XDG_CACHE_HOME", (c / "other-cache").c_str());
    EXPECT_TRUE(pool->CreateTempDirectory(u"p", 0, 5).IsNull());
    EXPECT_TRUE(pool->CreateTempDirectory(u"p", 1, 5).IsNull());
    EXPECT_TRUE(fs::is_empty(elsewhere));
    EXPECT_EQ(1, pool->GetDirectories()->get_Count());
}

// A folder named through a map other than the one in force (the file
// system that writes in it has a drive of its own for the base) is
// registered by where it was made: removing it needs no drive of the map in
// force.
TEST_F(TempDirectoryPoolTest, AFolderNamedThroughAnotherMapIsRemovedWhereItWasMade) {
    fs::create_directories(base);
    const Os::Fs::DriveMap own(std::vector<Os::Fs::Drive>{{u'Z', base.string(), Win32::DRIVE_FIXED}});
    const Base::String first = pool->CreateTempDirectory(u"own", 0, 5, own);
    EXPECT_EQ("Z:\\own10", hvtest::Text(first));
    const Base::String second = pool->CreateTempDirectory(u"own", 0, 5, own);
    EXPECT_EQ("Z:\\own20", hvtest::Text(second));
    hvtest::WriteFile(base / "own10/a.txt", "a");
    // A map without a drive for the base names nothing, and nothing is left made.
    const Os::Fs::DriveMap none(std::vector<Os::Fs::Drive>{{u'Y', (drive.dir() / "y").string(), Win32::DRIVE_FIXED}});
    EXPECT_TRUE(pool->CreateTempDirectory(u"none", 0, 5, none).IsNull());
    EXPECT_FALSE(fs::exists(base / "none30"));

    {
        // With the drive map in force naming none of it.
        Os::Fs::ScopedDriveMapOverride elsewhere(std::make_shared<const Os::Fs::DriveMap>(none));
        // Removed but kept registered: what is made there again goes later.
        EXPECT_EQ(1, pool->RemoveDirectory(first, false));
        EXPECT_FALSE(fs::exists(base / "own10"));
        fs::create_directories(base / "own10/again");
        EXPECT_EQ(2, pool->GetDirectories()->get_Count());
        EXPECT_EQ(1, pool->RemoveDirectory(first, true));
        EXPECT_FALSE(fs::exists(base / "own10"));
        EXPECT_EQ(1, pool->GetDirectories()->get_Count());
        // A path the pool did not make is left alone.
        fs::create_directories(base / "stranger");
        EXPECT_EQ(1, pool->RemoveDirectory(Base::String(u"Z:\\stranger"), true));
        EXPECT_TRUE(fs::exists(base / "stranger"));
        EXPECT_EQ(1, pool->RemoveAll());
    }
    EXPECT_FALSE(fs::exists(base / "own20"));
}

TEST_F(TempDirectoryPoolTest, NoBaseGivesNull) {
    hvtest::ScopedEnvVar noCache("XDG_CACHE_HOME", nullptr);
    hvtest::ScopedEnvVar noHome("HOME", nullptr);
    EXPECT_TRUE(pool->CreateTempDirectory(u"p", 0, 5).IsNull());
    EXPECT_TRUE(pool->CreateTempDirectory(u"p", 1, 5).IsNull());
    EXPECT_EQ(0, pool->GetDirectories()->get_Count());
}

TEST_F(TempDirectoryPoolTest, AddDirectoryRefusesNullAndEmpty) {
    EXPECT_EQ(0, pool->AddDirectory(Base::String(nullptr)));
    EXPECT_EQ(0, pool->AddDirectory(Base::String(u"")));
    EXPECT_EQ(0, pool->GetDirectories()->get_Count());
    EXPECT_EQ(1, pool->RemoveAll());  // an empty pool
}

TEST_F(TempDirectoryPoolTest, RemoveAllDeletesWithoutFollowingPlantedLinks) {
    fs::path outside = drive.dir() / "outside";
    hvtest::WriteFile(outside / "keep", "precious");

    Base::String a = pool->CreateTempDirectory(u"a", 0, 5);
    Base::String b = pool->CreateTempDirectory(u"b", 0, 5);
    Base::String gone = pool->CreateTempDirectory(u"g", 0, 5);
    ASSERT_FALSE(a.IsNull());
    ASSERT_FALSE(b.IsNull());
    hvtest::WriteFile(base / "a10/file", "x");
    hvtest::WriteFile(base / "a10/sub/readonly", "y");
    fs::permissions(base / "a10/sub/readonly", fs::perms::owner_read);
    fs::create_directory_symlink(outside, base / "a10/planted");
    fs::create_directory_symlink(outside, base / "b20/sub-link");
    fs::remove(base / "g30");  // deleted by someone else: counts as removed
    // A registered folder replaced by a symlink is not followed either.
    ASSERT_EQ(1, pool->AddDirectory(u"C:\\cache\\halvern-share\\Temp\\swapped"));
    fs::create_directory_symlink(outside, base / "swapped");

    EXPECT_EQ(1, pool->RemoveAll());
    EXPECT_FALSE(fs::exists(base / "a10"));
    EXPECT_FALSE(fs::exists(base / "b20"));
    EXPECT_EQ("precious", hvtest::ReadFile(outside / "keep"));
    EXPECT_EQ(0, pool->GetDirectories()->get_Count());
    EXPECT_EQ(1, pool->RemoveAll());
}

TEST_F(TempDirectoryPoolTest, AFolderThatCannotBeRemovedGivesZeroAndTheOthersGo) {
    Base::String a = pool->CreateTempDirectory(u"a", 0, 5);
    Base::String locked = pool->CreateTempDirectory(u"l", 0, 5);
    Base::String b = pool->CreateTempDirectory(u"b", 0, 5);
    hvtest::WriteFile(base / "a10/f", "1");
    hvtest::WriteFile(base / "b30/f", "1");
    hvtest::ImmutableFile file(base / "l20/locked");
    if (!file.ok()) GTEST_SKIP() << "the immutable flag cannot be set here (needs CAP_LINUX_IMMUTABLE)";

    EXPECT_EQ(0, pool->RemoveAll());
    EXPECT_FALSE(fs::exists(base / "a10"));
    EXPECT_FALSE(fs::exists(base / "b30"));
    EXPECT_TRUE(fs::exists(base / "l20/locked"));
    // The failed folder is forgotten.
    EXPECT_EQ(0, pool->GetDirectories()->get_Count());
}

// What a run that was killed left: folders of the prefix and a number that
// this pool did not make go with their contents; anything else stays, and a
// link or a file of such a name is not followed or removed.
TEST_F(TempDirectoryPoolTest, LeftoversOfEarlierRunsGoAndNothingElse) {
    fs::path outside = drive.dir() / "outside";
    hvtest::WriteFile(outside / "keep", "precious");
    Base::String own = pool->CreateTempDirectory(u"HVSC", 0, 5);  // HVSC10
    ASSERT_FALSE(own.IsNull());
    hvtest::WriteFile(base / "HVSC10/mine", "in use");
    hvtest::WriteFile(base / "HVSC11/big/part", "left");
    hvtest::WriteFile(base / "HVSC2345/x", "left");
    fs::create_directories(base / "HVSCnotes");
    fs::create_directories(base / "HVSC");
    fs::create_directories(base / "tmp10");
    fs::create_directory_symlink(outside, base / "HVSC77");
    hvtest::WriteFile(base / "HVSC88", "a file");

    EXPECT_EQ(2, pool->RemoveLeftovers(u"HVSC"));
    EXPECT_FALSE(fs::exists(base / "HVSC11"));
    EXPECT_FALSE(fs::exists(base / "HVSC2345"));
    EXPECT_EQ("in use", hvtest::ReadFile(base / "HVSC10/mine"));
    for (const char* kept : {"HVSCnotes", "HVSC", "tmp10", "HVSC77", "HVSC88"})
        EXPECT_TRUE(fs::exists(fs::symlink_status(base / kept))) << kept;
    EXPECT_EQ("precious", hvtest::ReadFile(outside / "keep"));
    EXPECT_EQ(0, pool->RemoveLeftovers(u"HVSC"));
    EXPECT_EQ(0, pool->RemoveLeftovers(nullptr));
}

// Ended by a signal (a logout's SIGTERM, Ctrl+C, a closed terminal), a
// program whose pool removes its folders on those signals leaves none, and
// still ends by that signal.
TEST_F(TempDirectoryPoolTest, ATerminationSignalRemovesTheFoldersFirst) {
    for (int signo : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(signo);
        int ready[2];
        ASSERT_EQ(0, ::pipe(ready));
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(ready[0]);
            Base::SmartPtr<CTempDirectoryPool> own = new CTempDirectoryPool();
            const Base::String folder = own->CreateTempDirectory(u"HVSC", 0, 10);
            if (folder.IsNull()) ::_exit(3);
            hvtest::WriteFile(base / "HVSC10/copy", "4 GB");
            own->RemoveAllOnTerminationSignals();
            const char ok = 1;
            if (::write(ready[1], &ok, 1) != 1) ::_exit(4);
            for (;;) ::pause();
        }
        ::close(ready[1]);
        char ok = 0;
        ASSERT_EQ(1, ::read(ready[0], &ok, 1));
        ::close(ready[0]);
        ASSERT_TRUE(fs::exists(base / "HVSC10/copy"));
        ASSERT_EQ(0, ::kill(child, signo));
        int status = 0;
        ASSERT_EQ(child, ::waitpid(child, &status, 0));
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signo) << status;
        EXPECT_FALSE(fs::exists(base / "HVSC10"));
    }
}

TEST(TempDirectoryPoolGlobal, ExistsFromStaticInitialisation) {
    ASSERT_TRUE(Platform::g_TempDirectoryPool);
    EXPECT_EQ(1, Platform::g_TempDirectoryPool->RemoveAll());
}

}  // namespace
