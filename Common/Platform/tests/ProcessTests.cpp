// CProcess: the /proc enumeration (a real child with an awkward name, its
// parent, early stop) and privileges as capabilities.
#include <gtest/gtest.h>

#include <linux/capability.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "Base/Exception.h"
#include "Base/tests/ThrowCheck.h"
#include "OsLayer/LastError.h"
#include "Platform/Process.h"

namespace {

using Platform::CProcess;
using Platform::CProcessEntry;

class Collect : public Platform::CEnumerateProcessCallback {
public:
    int OnProcess(const CProcessEntry& e) override {
        entries.push_back(e);
        return stopAfter == 0 || static_cast<int>(entries.size()) < stopAfter;
    }
    std::vector<CProcessEntry> entries;
    int stopAfter = 0;
};

const CProcessEntry* FindPid(const Collect& c, uint32_t pid) {
    for (const CProcessEntry& e : c.entries) {
        if (e.ProcessId == pid) return &e;
    }
    return nullptr;
}

TEST(ProcessStat, ParsesNamesWithBlanksAndParentheses) {
    struct Row {
        const char* text;
        bool ok;
        const char* name;
        uint32_t pid;
        uint32_t ppid;
    } rows[] = {
        {"1 (systemd) S 0 1 1 0", true, "systemd", 1, 0},
        {"4242 (a b) c) R 17 4242 0", true, "a b) c", 4242, 17},
        {"7 ((x)) S 3 1", true, "(x)", 7, 3},
        {"9 () S 2 1", true, "Idle", 9, 2},
        {"12 (tmux: server) S 1 12", true, "tmux: server", 12, 1},
        {"x (bad) S 1 1", false, "", 0, 0},
        {"5 (no close S 1", false, "", 0, 0},
        {"5 (short)", false, "", 0, 0},
        {"5 (n) S notanumber", false, "", 0, 0},
        {"", false, "", 0, 0},
    };
    for (const Row& r : rows) {
        CProcessEntry e;
        EXPECT_EQ(CProcess::ParseStatLine(r.text, e), r.ok) << r.text;
        if (r.ok) {
            EXPECT_EQ(e.Name.ToUtf8String(), r.name) << r.text;
            EXPECT_EQ(e.ProcessId, r.pid) << r.text;
            EXPECT_EQ(e.ParentProcessId, r.ppid) << r.text;
        }
    }
}

TEST(ProcessEnumerate, FindsThisProcessAndANamedChildWithTheirParents) {
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::prctl(PR_SET_NAME, "we) ird (x", 0, 0, 0);
        char c = 1;
        (void)!::write(ready[1], &c, 1);
        ::pause();
        ::_exit(0);
    }
    char c = 0;
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    ::close(ready[0]);
    ::close(ready[1]);

    Collect all;
    EXPECT_EQ(CProcess::EnumerateProcesses(&all), 1);
    const CProcessEntry* self = FindPid(all, static_cast<uint32_t>(::getpid()));
    ASSERT_NE(self, nullptr);
    EXPECT_EQ(self->ParentProcessId, static_cast<uint32_t>(::getppid()));
    const CProcessEntry* kid = FindPid(all, static_cast<uint32_t>(child));
    ASSERT_NE(kid, nullptr);
    EXPECT_EQ(kid->ParentProcessId, static_cast<uint32_t>(::getpid()));
    EXPECT_EQ(kid->Name.ToUtf8String(), "we) ird (x");

    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
}

TEST(ProcessEnumerate, StopsWhenTheCallbackSaysSoAndChecksItsArgument) {
    Collect one;
    one.stopAfter = 1;
    EXPECT_EQ(CProcess::EnumerateProcesses(&one), 1);
    EXPECT_EQ(one.entries.size(), 1u);
    EXPECT_TRUE(basetest::Throws<Base::ArgumentNullException>([] { CProcess::EnumerateProcesses(nullptr); },
                                                              u"Argument Callback is NULL"));
}

// The permitted capability set of this process, from /proc.
uint64_t PermittedCaps() {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("CapPrm:", 0) == 0) return std::stoull(line.substr(7), nullptr, 16);
    }
    return 0;
}

TEST(ProcessPrivilege, EnabledExactlyWhenPermitted) {
    uint64_t permitted = PermittedCaps();
    struct Row {
        const char16_t* name;
        std::vector<int> caps;
    } rows[] = {
        {u"SeBackupPrivilege", {CAP_DAC_READ_SEARCH}},
        {u"SeRestorePrivilege", {CAP_DAC_OVERRIDE, CAP_FOWNER, CAP_CHOWN}},
        {u"SeShutdownPrivilege", {CAP_SYS_BOOT}},
    };
    for (const Row& r : rows) {
        bool all = true;
        for (int cap : r.caps) all = all && (permitted >> cap & 1);
        EXPECT_EQ(CProcess::EnablePrivilege(r.name), all ? 1 : 0);
        if (!all) {
            EXPECT_EQ(Os::GetLastError(), Platform::ERROR_NOT_ALL_ASSIGNED);
        }
    }
    EXPECT_EQ(CProcess::EnablePrivilege(u"SeChangeNotifyPrivilege"), 1);
    EXPECT_EQ(CProcess::EnablePrivilege(u"SeNoSuchPrivilege"), 0);
    EXPECT_EQ(Os::GetLastError(), Platform::ERROR_NO_SUCH_PRIVILEGE);
    EXPECT_EQ(CProcess::EnablePrivilege(nullptr), 0);
}

TEST(ProcessPrivilege, AChildWithoutTheCapabilityIsRefused) {
    // A child drops CAP_DAC_READ_SEARCH from its permitted set, then asks.
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        __user_cap_header_struct h{_LINUX_CAPABILITY_VERSION_3, 0};
        __user_cap_data_struct d[2] = {};
        if (::syscall(SYS_capget, &h, d) != 0) ::_exit(10);
        d[0].permitted &= ~(1u << CAP_DAC_READ_SEARCH);
        d[0].effective &= ~(1u << CAP_DAC_READ_SEARCH);
        d[0].inheritable &= ~(1u << CAP_DAC_READ_SEARCH);
        if (::syscall(SYS_capset, &h, d) != 0) ::_exit(11);
        int r = CProcess::EnablePrivilege(u"SeBackupPrivilege");
        ::_exit(r == 0 && Os::GetLastError() == Platform::ERROR_NOT_ALL_ASSIGNED ? 0 : 12);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
