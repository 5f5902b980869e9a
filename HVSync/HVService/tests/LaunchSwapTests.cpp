// The application the service starts is the very file it checked: swapping
// the program after the check (the hook between check and start) changes
// nothing.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "AppStubRecords.h"
#include "DbusMock.h"
#include "HVService/HalvernSyncService.h"
#include "OsLayer/Registry/RegistryStore.h"
#include "TempDir.h"

namespace {

namespace fs = std::filesystem;

// Waits until either folder holds a record (the watchdog ends the wait).
void WaitForARecord(const std::string& one, const std::string& other) {
    // The steady clock keeps the limit of 120 seconds when the system time is changed. The return
    // does not tell whether a record came, so the caller has to look.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (hvtest::ReadAppStubRecords(one).empty() && hvtest::ReadAppStubRecords(other).empty() &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

TEST(ServiceLaunch, TheCheckedProgramIsTheOneThatStarts) {
    if (::geteuid() != 0) GTEST_SKIP() << "the service runs as root and starts programs as other users";
    HV_REQUIRE_DBUSMOCK();
    hvtest::DbusMock mock;
    ASSERT_TRUE(mock.StartLogind(65534, "nobody", "c2")) << mock.error();
    mock.ExportEnvironment();
    hvtest::TempDir dir;
    fs::create_directories(dir / "machine");
    Os::SetRegistryStoreOverride(Os::RegistryStoreLocations{dir / "user", dir / "machine"});
    ::chmod(dir.path().c_str(), 0755);
    // The started program runs as uid 65534, which needs 0755 to pass through these root-owned
    // folders. The moved folder must exist beforehand, as a rename creates no parent.
    for (const char* folder : {"bin", "bin/moved"}) {
        fs::create_directories(dir / folder);
        ::chmod((dir / folder).c_str(), 0755);
    }
    // Uid 65534 has to create its records here, hence the mode open to everyone.
    for (const char* folder : {"records", "other-records"}) {
        fs::create_directories(dir / folder);
        ::chmod((dir / folder).c_str(), 01777);
    }
    std::string program = (dir / "bin" / "HVShare").string();
    std::string other = (dir / "bin" / "other").string();
    for (const std::string& p : {program, other}) {
        fs::copy_file(HV_APP_STUB_PATH, p);
        ::chmod(p.c_str(), 0755);
    }
    // Both programs are copies of one stub, so the folder a record lands in tells which of them
    // ran.
    ASSERT_TRUE(hvtest::SetAppStubRecordsFolder(program, (dir / "records").string()));
    ASSERT_TRUE(hvtest::SetAppStubRecordsFolder(other, (dir / "other-records").string()));

    // Right after the check: the checked program moves away (it keeps its
    // records file) and another takes its name.
    int swaps = 0;
    CHalvernSyncService::CTestSeams seams;
    seams.programFolder = (dir / "bin").string();
    seams.afterCheck = [&](const std::string& path) {
        ++swaps;
        std::string moved = (dir / "bin" / "moved" / "HVShare").string();
        fs::rename(path, moved);
        fs::rename(path + ".records", moved + ".records");
        // This must follow the first rename: done earlier, it would replace the checked program
        // instead of taking a free name.
        fs::rename(other, path);
        fs::rename(other + ".records", path + ".records");
    };
    CHalvernSyncService::SetTestSeams(seams);
    CHalvernSyncService service;
    bool launched = service.LaunchApplication();
    // Both overrides go before the checks, because a failing ASSERT returns at once and would
    // leave them set for later tests.
    CHalvernSyncService::SetTestSeams({});
    Os::SetRegistryStoreOverride(std::nullopt);

    EXPECT_EQ(swaps, 1);
    ASSERT_TRUE(launched);
    // Watching both folders lets a start of the wrong program end the wait early too.
    WaitForARecord((dir / "records").string(), (dir / "other-records").string());
    std::vector<hvtest::AppStubRecord> records = hvtest::ReadAppStubRecords((dir / "records").string());
    ASSERT_EQ(records.size(), 1u);
    // The executable is found under bin/moved, while argv[0] still has the checked path
    // bin/HVShare. A start by name would have run the replacement and left its record in
    // other-records.
    EXPECT_EQ(records[0].exe, (dir / "bin" / "moved" / "HVShare").string());
    EXPECT_EQ(records[0].argv, (std::vector<std::string>{program, "/cabledetect"}));
    EXPECT_EQ(records[0].uid, 65534u);
    EXPECT_TRUE(hvtest::ReadAppStubRecords((dir / "other-records").string()).empty());
}

}  // namespace
