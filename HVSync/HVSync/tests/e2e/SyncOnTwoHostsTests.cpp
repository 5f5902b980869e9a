// The folder sync between two hosts over the cable, driven only through the
// test control: A's "Sync Files" puts B on "Now Connected"; A pairs its
// C:\data with B's C:\shared, each holding files of its own and one file
// that differs, answered "Make copies"; after "Finished" both folders are
// equal with their write times and hold both versions of that file; Next
// takes both to "Tools"; A keeps the pairing under B's name.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "AppInstance.h"
#include "AppTestSupport.h"
#include "TwoHostsTestSupport.h"

namespace {

namespace fs = std::filesystem;
using apptest::ReadFile;
using apptest::TwoHosts;
using hvtest::AppInstance;

void WriteFile(const fs::path& path, const std::string& bytes, int secondsAgo) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
    // Whole seconds, so every clock resolution keeps the time as it is.
    const auto now = std::chrono::floor<std::chrono::seconds>(fs::file_time_type::clock::now());
    fs::last_write_time(path, now - std::chrono::seconds(secondsAgo));
}

struct Entry {
    std::string bytes;
    fs::file_time_type written;
    bool operator==(const Entry&) const = default;
};

// Every file below `root` by its relative path.
std::map<std::string, Entry> Tree(const fs::path& root) {
    std::map<std::string, Entry> files;
    for (const auto& item : fs::recursive_directory_iterator(root))
        if (item.is_regular_file())
            files[fs::relative(item.path(), root).string()] = {ReadFile(item.path()), item.last_write_time()};
    return files;
}

std::set<std::string> Contents(const std::map<std::string, Entry>& tree) {
    std::set<std::string> all;
    for (const auto& [name, entry] : tree) all.insert(entry.bytes);
    return all;
}

TEST(HVShareSyncOnTwoHosts, FoldersSyncedWithCopiesOfTheDifferingFile) {
    HV_REQUIRE_TWO_HOSTS();
    TwoHosts hosts;
    std::string error;
    // A the full edition (it offers "Sync Files"), B the reduced one.
    ASSERT_TRUE(hosts.Prepare(error, false, true)) << error;
    const fs::path aData = hosts.a.Folder() / "c" / "data";
    const fs::path bShared = hosts.b.Folder() / "c" / "shared";
    WriteFile(aData / "only-a.txt", "made on A", 3600);
    WriteFile(aData / "sub" / "nested-a.bin", std::string(70000, 'a'), 7200);
    WriteFile(bShared / "only-b.txt", "made on B", 5400);
    WriteFile(bShared / "deeper" / "nested-b.bin", std::string(50000, 'b'), 9000);
    const std::string versionA = "the differing file as A has it";
    const std::string versionB = "the differing file as B has it, longer";
    WriteFile(aData / "report.txt", versionA, 600);
    WriteFile(bShared / "report.txt", versionB, 1200);

    // B first, on its "Connect Method"; A waits on "Connect"; B picks the cable.
    ASSERT_TRUE(TwoHosts::StartInTurn(hosts.b, hosts.a));
    ASSERT_TRUE(hosts.ConnectOverTheCable(hosts.b, hosts.a));

    // A's "Sync Files": A on "Sync Selection", B on "Now Connected".
    ASSERT_EQ(hosts.a.Control("click Tools/1007"), "ok");
    ASSERT_EQ(hosts.a.Control("wait-page Sync Selection 120000"), "ok Sync Selection") << apptest::Tail(hosts.a.Log());
    ASSERT_EQ(hosts.b.Control("wait-page Now Connected 120000"), "ok Now Connected") << apptest::Tail(hosts.b.Log());

    // Add Folder: A's C:\data with B's C:\shared.
    ASSERT_EQ(hosts.a.Control("click Sync Selection/1008"), "ok");
    ASSERT_EQ(hosts.a.Control("wait-modal CSelectFoldersDialog 120000"), "ok CSelectFoldersDialog");
    ASSERT_EQ(hosts.a.Control("tree-select CSelectFoldersDialog/1032 Local Disk (C:)/data"), "ok");
    ASSERT_EQ(hosts.a.Control("tree-select CSelectFoldersDialog/1031 Local Disk (C:)/shared"), "ok");
    EXPECT_EQ(hosts.a.Control("text CSelectFoldersDialog/1035"), "ok C:\\data");
    EXPECT_EQ(hosts.a.Control("text CSelectFoldersDialog/1034"), "ok C:\\shared");
    ASSERT_EQ(hosts.a.Control("answer 1"), "ok");
    ASSERT_EQ(hosts.a.Control("wait-modal COrvelleDlg 120000"), "ok COrvelleDlg") << hosts.a.Control("modal");

    // Start: the differing file is asked about once; "Make copies".
    ASSERT_EQ(hosts.a.Control("click Sync Selection/1002"), "ok");
    ASSERT_EQ(hosts.a.Control("wait-modal CConflictDialog 120000"), "ok CConflictDialog")
        << hosts.a.Control("modal") << "\n" << apptest::Tail(hosts.a.Log());
    EXPECT_NE(hosts.a.Control("text CConflictDialog/1021").find("report.txt"), std::string::npos);
    ASSERT_EQ(hosts.a.Control("click CConflictDialog/1025"), "ok");
    ASSERT_EQ(hosts.a.Control("answer 1"), "ok");
    ASSERT_EQ(hosts.a.Control("wait-page Finished 120000"), "ok Finished")
        << hosts.a.Control("modal") << "\n" << apptest::Tail(hosts.a.Log());

    const auto left = Tree(aData);
    const auto right = Tree(bShared);
    EXPECT_EQ(left, right);
    for (const char* name : {"only-a.txt", "only-b.txt", "sub/nested-a.bin", "deeper/nested-b.bin"}) {
        EXPECT_TRUE(left.count(name)) << name;
        EXPECT_TRUE(right.count(name)) << name;
    }
    for (const auto* side : {&left, &right}) {
        const std::set<std::string> contents = Contents(*side);
        EXPECT_TRUE(contents.count(versionA));
        EXPECT_TRUE(contents.count(versionB));
    }
    EXPECT_EQ(apptest::Count(hosts.a.Log(), "Entering Page: Finished"), 1);

    // Next: both on "Tools"; A keeps the pairing under B's name.
    ASSERT_EQ(hosts.a.Control("click Finished/1002"), "ok");
    for (AppInstance* app : {&hosts.a, &hosts.b})
        EXPECT_EQ(app->Control("wait-page Tools 120000"), "ok Tools") << app->HostName() << "\n" << apptest::Tail(app->Log());
    EXPECT_TRUE(hosts.a.UserKeyExists(u"Software\\Halvern Share\\Sync Settings\\HOSTB"));
    EXPECT_FALSE(hosts.a.UserKeyExists(u"Software\\Halvern Share\\Sync Settings\\HOSTA"));
}

}  // namespace
