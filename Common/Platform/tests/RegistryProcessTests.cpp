// Two processes sharing one store. The second process is this test program
// started again with a filter that runs only the same test, in the role the
// environment names; the two talk over a pair of pipes so that each step
// happens while both hold the store open.
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "RegistryTestSupport.h"

extern char** environ;

namespace {

using Base::SmartPtr;
using Base::String;
using Platform::CMappedRegistryKey;
using Platform::CRegistry;
using Platform::CRegistryKey;
using regtest2::RegistryStore;
using regtest2::S;
using regtest2::W;

constexpr const char* kRoleVariable = "HV_PLATFORM_REGISTRY_ROLE";
constexpr const char* kArgVariable = "HV_PLATFORM_REGISTRY_ARG";
// The child's ends of the two pipes.
constexpr int kChildReadFd = 60;
constexpr int kChildWriteFd = 61;
// A bound on every wait for the other process, so a broken peer fails the
// test instead of hanging it; never reached when things work.
constexpr int kPeerWaitMs = 120000;

std::string Role() {
    const char* role = std::getenv(kRoleVariable);
    return role ? role : "";
}

std::string Arg() {
    const char* arg = std::getenv(kArgVariable);
    return arg ? arg : "";
}

// One byte from `fd`, or 0 when the peer went away or took too long.
char ReadByte(int fd) {
    pollfd p{fd, POLLIN, 0};
    int ready;
    do {
        ready = ::poll(&p, 1, kPeerWaitMs);
    } while (ready < 0 && errno == EINTR);
    if (ready <= 0) return 0;
    char c = 0;
    ssize_t n;
    do {
        n = ::read(fd, &c, 1);
    } while (n < 0 && errno == EINTR);
    return n == 1 ? c : 0;
}

bool WriteByte(int fd, char c) {
    ssize_t n;
    do {
        n = ::write(fd, &c, 1);
    } while (n < 0 && errno == EINTR);
    return n == 1;
}

// The other process: this program, running only the current test.
class Peer {
public:
    Peer(const std::string& role, const std::string& arg, const std::filesystem::path& userFolder,
         const std::filesystem::path& machineFolder) {
        const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string filter = std::string("--gtest_filter=") + info->test_suite_name() + "." + info->name();
        int toChild[2], fromChild[2];
        if (::pipe2(toChild, O_CLOEXEC) != 0) return;
        if (::pipe2(fromChild, O_CLOEXEC) != 0) {
            ::close(toChild[0]);
            ::close(toChild[1]);
            return;
        }
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e) {
            std::string entry = *e;
            if (entry.rfind("HALVERN_SHARE_", 0) == 0 || entry.rfind("HV_PLATFORM_REGISTRY_", 0) == 0) continue;
            env.push_back(entry);
        }
        env.push_back(std::string(kRoleVariable) + "=" + role);
        env.push_back(std::string(kArgVariable) + "=" + arg);
        env.push_back(std::string(Os::kUserStoreEnvironmentVariable) + "=" + userFolder.string());
        env.push_back(std::string(Os::kMachineStoreEnvironmentVariable) + "=" + machineFolder.string());
        std::vector<char*> envp;
        for (auto& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        std::string self = "/proc/self/exe";
        std::string brief = "--gtest_brief=1";
        char* argv[] = {self.data(), filter.data(), brief.data(), nullptr};

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, toChild[0], kChildReadFd);
        posix_spawn_file_actions_adddup2(&actions, fromChild[1], kChildWriteFd);
        pid_t pid = -1;
        if (::posix_spawn(&pid, self.c_str(), &actions, nullptr, argv, envp.data()) == 0) m_Pid = pid;
        posix_spawn_file_actions_destroy(&actions);
        ::close(toChild[0]);
        ::close(fromChild[1]);
        m_Write = toChild[1];
        m_Read = fromChild[0];
    }
    ~Peer() {
        if (m_Pid > 0) {
            ::kill(m_Pid, SIGKILL);  // only when the test ended without waiting for it
            Wait();
        }
        if (m_Read >= 0) ::close(m_Read);
        if (m_Write >= 0) ::close(m_Write);
    }
    bool Started() const { return m_Pid > 0; }
    char Receive() { return ReadByte(m_Read); }
    bool Send(char c) { return WriteByte(m_Write, c); }
    // The exit code (0: every check of the other process passed), or -1.
    int Wait() {
        if (m_Pid <= 0) return -1;
        int status = 0;
        pid_t got;
        do {
            got = ::waitpid(m_Pid, &status, 0);
        } while (got < 0 && errno == EINTR);
        m_Pid = -1;
        return got > 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    pid_t m_Pid = -1;
    int m_Read = -1;
    int m_Write = -1;
};

// In the child the fixture uses the folders the parent handed over.
class RegistryProcesses : public RegistryStore {
protected:
    void SetUp() override {
        if (Role().empty()) {
            RegistryStore::SetUp();
            return;
        }
        m_HandlesBefore = Os::RegistryOpenHandleCount();
        Os::SetRegistryStoreOverride(std::nullopt);  // the environment names the stores
    }
};

const char16_t* kShared = u"HKLM\\SOFTWARE\\Halvern Share\\Shared";

TEST_F(RegistryProcesses, ValueWrittenByOneProcessIsReadByAnotherWhileBothHoldTheStore) {
    if (Role() == "peer") {
        SmartPtr<CRegistryKey> key = CRegistry::OpenKey(u"hklm\\software\\HALVERN SHARE\\shared", Win32::KEY_ALL_ACCESS);
        ASSERT_TRUE(key);
        EXPECT_EQ(CRegistry::GetString(kShared, u"FromParent"), S(u"hello child"));
        ASSERT_TRUE(key->SetValue(u"FromChild", String(u"hello parent")));
        ASSERT_TRUE(WriteByte(kChildWriteFd, 'R'));
        ASSERT_EQ(ReadByte(kChildReadFd), 'G');
        // Changed by the parent through the handle it kept open.
        SmartPtr<Platform::CRegistryValue> v = key->GetValue(u"FromParent");
        ASSERT_TRUE(v);
        EXPECT_EQ(v->get_StringData(), S(u"changed by parent"));
        uint32_t count = 0;
        EXPECT_TRUE(CRegistry::GetDWORD(kShared, u"Count", count));
        EXPECT_EQ(count, 2u);
        return;
    }
    SmartPtr<CRegistryKey> key = CRegistry::CreateKey(kShared, Win32::KEY_ALL_ACCESS);
    ASSERT_TRUE(key);
    ASSERT_TRUE(key->SetValue(u"FromParent", String(u"hello child")));
    Peer peer("peer", "", UserFolder(), MachineFolder());
    ASSERT_TRUE(peer.Started());
    ASSERT_EQ(peer.Receive(), 'R');
    SmartPtr<Platform::CRegistryValue> v = key->GetValue(u"fromchild");
    ASSERT_TRUE(v);
    EXPECT_EQ(v->get_StringData(), S(u"hello parent"));
    ASSERT_TRUE(key->SetValue(u"FromParent", String(u"changed by parent")));
    ASSERT_TRUE(key->SetValue(u"Count", 2u));
    ASSERT_TRUE(peer.Send('G'));
    EXPECT_EQ(peer.Wait(), 0);
}

TEST_F(RegistryProcesses, TreeDeletedByAnotherProcessFailsThisProcesssKeys) {
    if (Role() == "peer") {
        SmartPtr<CRegistryKey> product = CRegistry::OpenKey(u"HKLM\\SOFTWARE\\Halvern Share", Win32::KEY_ALL_ACCESS);
        ASSERT_TRUE(product);
        EXPECT_TRUE(product->DeleteSubKey(u"Peers"));
        return;
    }
    SmartPtr<CRegistryKey> deep = CRegistry::CreateKey(u"HKLM\\SOFTWARE\\Halvern Share\\Peers\\A\\B", Win32::KEY_ALL_ACCESS);
    ASSERT_TRUE(deep);
    ASSERT_TRUE(deep->SetValue(u"v", 1u));
    Peer peer("peer", "", UserFolder(), MachineFolder());
    ASSERT_TRUE(peer.Started());
    EXPECT_EQ(peer.Wait(), 0);
    EXPECT_FALSE(deep->GetValue(u"v"));
    EXPECT_FALSE(deep->SetValue(u"v", 2u));
    EXPECT_FALSE(CRegistry::OpenKey(u"HKLM\\SOFTWARE\\Halvern Share\\Peers"));
}

// A hive whose file this process may read but not write loads, but cannot
// be opened with full access: the load is undone, so the name is free again.
// Needs root to act as another user.
TEST_F(RegistryProcesses, HiveThatCannotBeOpenedIsNotLeftLoaded) {
    if (Role() == "readonly-hive") {
        if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) FAIL() << "cannot drop to nobody";
        const std::u16string file = W(Arg());
        EXPECT_FALSE(CRegistry::LoadKey(u"HKLM\\Offline", file.c_str()));
        EXPECT_EQ(Os::RegLoadKeyW(Os::HKEY_LOCAL_MACHINE, u"Offline", file.c_str()), 0);
        uint32_t value = 0;
        EXPECT_TRUE(CRegistry::GetDWORD(u"HKLM\\Offline\\Software\\Test", u"Marker", value));
        EXPECT_EQ(value, 9u);
        EXPECT_TRUE(CRegistry::UnloadKey(u"HKLM\\Offline"));
        return;
    }
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    ASSERT_EQ(::chmod(Dir().c_str(), 0755), 0);
    std::filesystem::path file = MakeHiveFile("hive", 9);
    ASSERT_EQ(::chmod(file.parent_path().c_str(), 0755), 0);
    // The database and its companion files (write-ahead log, shared memory).
    for (const auto& entry : std::filesystem::directory_iterator(file.parent_path()))
        ASSERT_EQ(::chmod(entry.path().c_str(), 0644), 0) << entry.path();
    Peer peer("readonly-hive", file.string(), Dir() / "nobody-user", Dir() / "nobody-machine");
    ASSERT_TRUE(peer.Started());
    EXPECT_EQ(peer.Wait(), 0);
}

}  // namespace
