// app_stub records what it was started with.
#include "AppStubRecords.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "TempDir.h"

namespace {

// Gives the exit code, or -1 if the program could not be started or did not exit normally. `argv`
// includes the program's name, and `env` is the whole environment, with nothing inherited from the
// test.
int RunStub(const std::string& program, const std::vector<std::string>& argv, const std::vector<std::string>& env) {
    // These point into the caller's strings, which outlive the call; posix_spawn expects both
    // arrays to end with a null pointer.
    std::vector<char*> a, e;
    for (const std::string& s : argv) a.push_back(const_cast<char*>(s.c_str()));
    a.push_back(nullptr);
    for (const std::string& s : env) e.push_back(const_cast<char*>(s.c_str()));
    e.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, a.data(), e.data()) != 0) return -1;
    int status = 0;
    // Waiting for the end means that the run's record can be read right after.
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(AppStub, RecordsArgumentsUserAndEnvironmentOfEveryRun) {
    hvtest::TempDir dir;
    // Works on a copy, because the records folder is set on the program file itself.
    std::string copy = (dir / "HVShare").string();
    std::filesystem::copy_file(HV_APP_STUB_PATH, copy);
    std::filesystem::permissions(copy, std::filesystem::perms(0755));
    std::filesystem::create_directory(dir / "records");

    // Without a records folder it writes nothing.
    EXPECT_EQ(RunStub(copy, {"HVShare"}, {}), 3);

    ASSERT_TRUE(hvtest::SetAppStubRecordsFolder(copy, (dir / "records").string()));
    // The space, newline, backslash and second equals sign check that a record gives back such
    // values unchanged.
    EXPECT_EQ(RunStub(copy, {"HVShare", "/cabledetect", "two words", "line\nend\\"}, {"A=1", "B=x=y"}), 0);
    EXPECT_EQ(RunStub(copy, {"second"}, {}), 0);

    std::vector<hvtest::AppStubRecord> records = hvtest::ReadAppStubRecords((dir / "records").string());
    // Two, not three: the run before the folder was set left no record.
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].exe, copy);
    EXPECT_EQ(records[0].argv, (std::vector<std::string>{"HVShare", "/cabledetect", "two words", "line\nend\\"}));
    EXPECT_EQ(records[0].uid, ::getuid());
    EXPECT_EQ(records[0].Env("B"), "x=y");
    EXPECT_TRUE(records[0].HasEnv("A"));
    EXPECT_FALSE(records[0].HasEnv("C"));
    EXPECT_EQ(records[1].argv, (std::vector<std::string>{"second"}));

    // The environment variable names the folder for a run that has it.
    std::filesystem::create_directory(dir / "other");
    // The copy still has its first folder set, so this shows that the variable takes precedence.
    EXPECT_EQ(RunStub(copy, {"x"}, {"HV_APP_STUB_RECORDS=" + (dir / "other").string()}), 0);
    EXPECT_EQ(hvtest::ReadAppStubRecords((dir / "other").string()).size(), 1u);
}

}  // namespace
