#pragma once
// Reading what app_stub (AppStub.cpp) recorded about its runs.
#include <sys/types.h>

#include <string>
#include <vector>

namespace hvtest {

struct AppStubRecord {
    std::string exe;
    std::vector<std::string> argv;
    uid_t uid = 0;
    uid_t euid = 0;
    gid_t gid = 0;
    pid_t pid = 0;
    pid_t sid = 0;
    std::string cwd;
    std::vector<std::string> environment;

    // The value of an environment variable; "" when missing.
    std::string Env(const std::string& name) const;
    bool HasEnv(const std::string& name) const;
};

// Every record in the folder, oldest first (in the order the runs wrote them).
std::vector<AppStubRecord> ReadAppStubRecords(const std::string& folder);

// Makes `folder` the records folder of the program copy at `exePath` (writes
// "<exePath>.records", mode 0644). False when it cannot be written.
bool SetAppStubRecordsFolder(const std::string& exePath, const std::string& folder);

}  // namespace hvtest
