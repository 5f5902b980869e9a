#include "Platform/TempDirectoryPool.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "EnvironmentTestSupport.h"
#include "FileSystemTestSupport.h"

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

TEST(TempDirectoryPoolGlobal, ExistsFromStaticInitialisation) {
    ASSERT_TRUE(Platform::g_TempDirectoryPool);
    EXPECT_EQ(1, Platform::g_TempDirectoryPool->RemoveAll());
}

}  // namespace
