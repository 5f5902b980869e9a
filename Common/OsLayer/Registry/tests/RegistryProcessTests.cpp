// Several processes sharing one store. Child processes are this test program
// started again in a helper mode (HV_REGISTRY_TEST_HELPER), which runs before
// main and exits without running any test.
#include <grp.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "OsLayer/Text/Utf.h"
#include "RegistryTestSupport.h"

// A test starts children with SpawnHelper, which hands over the mode, the arguments and the two
// store folders through the environment. In the child, the initialiser of kHelperHook sees the
// mode, calls RunHelper and exits with its result; WaitHelper brings that code back to the test,
// where 0 means that the whole mode passed. Parent and child share nothing but the store files on
// disk, so what one reads of the other's work has gone through the database. The
// RegistryMachineFolder tests also need root, because their helpers switch to another user before
// they touch the store.
extern char** environ;

namespace {

using namespace regtest;
using Os::HKEY_LOCAL_MACHINE;

constexpr const char* kModeVariable = "HV_REGISTRY_TEST_HELPER";
constexpr const char* kArgsVariable = "HV_REGISTRY_TEST_ARGS";
// Used as user id and as primary group id in DropTo, so a helper keeps neither of root's ids.
constexpr uid_t kNobody = 65534;

// Splits the argument variable at the unit separator, so spaces and backslashes in key names need
// no quoting. Empty pieces are kept: "a", an empty text and "b" come back as three arguments. An
// unset or empty variable yields one empty string, not an empty list.
std::vector<std::string> HelperArgs() {
    std::vector<std::string> args;
    const char* all = std::getenv(kArgsVariable);
    std::string text = all ? all : "";
    size_t start = 0;
    // The comparison includes the end of the text so that an empty last argument survives. For "a"
    // plus a separator the size is 2: the first pass takes "a" and sets start to 2, the second
    // adds an empty string and sets start to 3, which ends the loop.
    while (start <= text.size()) {
        size_t end = text.find('\x1f', start);
        if (end == std::string::npos) end = text.size();
        args.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return args;
}

std::u16string W(const std::string& s) { return Os::Utf8ToUtf16(s); }

// Each step that fails ends the helper with its own exit code, so the test
// can say which one it was.
#define HELPER_CHECK(code, condition)                                            \
    do {                                                                         \
        if (!(condition)) {                                                      \
            std::fprintf(stderr, "helper step %d failed: %s\n", code, #condition); \
            return code;                                                         \
        }                                                                        \
    } while (0)

// Gives up root for good. The order matters: once setuid has left root, the process may no longer
// change its groups, so both group calls come first. The list replaces all supplementary groups,
// and an empty one leaves none. Codes 90 to 92 stay apart from the step codes of the modes.
int DropTo(uid_t uid, const std::vector<gid_t>& groups) {
    if (::setgroups(groups.size(), groups.data()) != 0) return 90;
    if (::setgid(kNobody) != 0) return 91;
    if (::setuid(uid) != 0) return 92;
    return 0;
}

// Each mode has its own range of ten exit codes, so a number names both the mode and the step: 31
// is the value write in "many". The argument count is part of each mode's condition, so a known
// mode with the wrong number of arguments falls through to 99, like an unknown one.
int RunHelper(const std::string& mode) {
    std::vector<std::string> a = HelperArgs();
    if (mode == "set" && a.size() == 3) {  // key, name, text
        Key key;
        HELPER_CHECK(10, Create(HKEY_LOCAL_MACHINE, W(a[0]).c_str(), key) == 0);
        HELPER_CHECK(11, SetString(key.get(), W(a[1]).c_str(), W(a[2])) == 0);
        return 0;
    }
    if (mode == "expect" && a.size() == 3) {  // key, name, text
        Key key;
        HELPER_CHECK(20, Open(HKEY_LOCAL_MACHINE, W(a[0]).c_str(), key) == 0);
        HELPER_CHECK(21, QueryString(key.get(), W(a[1]).c_str()) == W(a[2]));
        return 0;
    }
    if (mode == "many" && a.size() == 3) {  // key, prefix, count
        Key key;
        HELPER_CHECK(30, Create(HKEY_LOCAL_MACHINE, W(a[0]).c_str(), key) == 0);
        int count = std::atoi(a[2].c_str());
        for (int i = 0; i < count; ++i) {
            std::u16string name = W(a[1] + "-" + std::to_string(i));
            HELPER_CHECK(31, SetDword(key.get(), name.c_str(), static_cast<uint32_t>(i)) == 0);
            // Keys made by every writer at once: each one creates or opens.
            Key shared;
            // The remainder keeps all writers on the same seven subkeys, "0" to "6". With a count
            // of 150 each name comes up 21 or 22 times per writer, so most calls meet a key that
            // exists already, and some may race with another process to create it.
            HELPER_CHECK(32, Create(key.get(), W("Shared\\" + std::to_string(i % 7)).c_str(), shared) == 0);
        }
        return 0;
    }
    if (mode == "delete" && a.size() == 1) {
        HELPER_CHECK(40, Os::RegDeleteTreeW(HKEY_LOCAL_MACHINE, W(a[0]).c_str()) == 0);
        return 0;
    }
    if (mode == "reader" && a.size() == 3) {  // key, name, expected DWORD; as a user outside every group
        // Root is given up before the first store call of this mode, so the database is opened
        // with the other user's rights.
        int dropped = DropTo(kNobody, {});
        if (dropped) return dropped;
        Key key;
        HELPER_CHECK(50, Open(HKEY_LOCAL_MACHINE, W(a[0]).c_str(), key) == 0);
        HELPER_CHECK(51, QueryDword(key.get(), W(a[1]).c_str()) == static_cast<uint32_t>(std::atoi(a[2].c_str())));
        const LONG denied = static_cast<LONG>(Win32::ERROR_ACCESS_DENIED);
        Key writer;
        HELPER_CHECK(52, Open(HKEY_LOCAL_MACHINE, W(a[0]).c_str(), writer, Win32::KEY_ALL_ACCESS) == denied);
        HELPER_CHECK(53, Create(HKEY_LOCAL_MACHINE, W(a[0] + "\\New").c_str(), writer) == denied);
        // Writing is refused both through the handle that has just been opened successfully and
        // directly on the predefined root.
        HELPER_CHECK(54, SetDword(key.get(), u"Mine", 1) == denied);
        HELPER_CHECK(55, SetDword(HKEY_LOCAL_MACHINE, u"Mine", 1) == denied);
        HELPER_CHECK(56, Os::RegDeleteTreeW(HKEY_LOCAL_MACHINE, W(a[0]).c_str()) == denied);
        // An existing key opens for reading through the creating call too.
        HELPER_CHECK(57, Create(HKEY_LOCAL_MACHINE, W(a[0]).c_str(), writer, nullptr, Win32::KEY_READ) == 0);
        // A machine may have no GUID; the check is then left out instead of failing.
        if (Os::RegistryMachineGuid()) {
            Key crypto;
            HELPER_CHECK(58, Open(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Microsoft\\Cryptography", crypto) == 0);
            HELPER_CHECK(59, QueryString(crypto.get(), u"MachineGuid") == Os::RegistryMachineGuid());
        }
        return 0;
    }
    if (mode == "admin" && a.size() == 3) {  // key, name, DWORD; as a member of the administrators' group
        // The group is looked up while still root and becomes the only supplementary group. Since
        // user and primary group are kNobody, the writes below can succeed only through that
        // membership.
        std::optional<gid_t> admins = Os::RegistryAdministratorsGroup();
        HELPER_CHECK(60, admins.has_value());
        int dropped = DropTo(kNobody, {*admins});
        if (dropped) return dropped;
        Key key;
        HELPER_CHECK(61, Create(HKEY_LOCAL_MACHINE, W(a[0]).c_str(), key) == 0);
        HELPER_CHECK(62, SetDword(key.get(), W(a[1]).c_str(), static_cast<uint32_t>(std::atoi(a[2].c_str()))) == 0);
        return 0;
    }
    if (mode == "absent" && a.size() == 1) {  // key; as a user outside every group
        int dropped = DropTo(kNobody, {});
        if (dropped) return dropped;
        Key key;
        // The same missing key gives two different answers: reading finds nothing, while creating
        // is refused because this user cannot make the store folder.
        HELPER_CHECK(70, Open(HKEY_LOCAL_MACHINE, W(a[0]).c_str(), key) == static_cast<LONG>(Win32::ERROR_FILE_NOT_FOUND));
        HELPER_CHECK(71, Create(HKEY_LOCAL_MACHINE, W(a[0]).c_str(), key) == static_cast<LONG>(Win32::ERROR_ACCESS_DENIED));
        // SOFTWARE is listed although no store exists, because it is a fixed key and not a stored
        // one.
        HELPER_CHECK(72, SubKeys(HKEY_LOCAL_MACHINE) == std::vector<std::u16string>{u"SOFTWARE"});
        if (Os::RegistryMachineGuid()) {
            Key crypto;
            HELPER_CHECK(73, Open(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Microsoft\\Cryptography", crypto) == 0);
            HELPER_CHECK(74, QueryString(crypto.get(), u"MachineGuid") == Os::RegistryMachineGuid());
        }
        return 0;
    }
    if (mode == "unreadable" && a.empty() == false) {  // expected code; the user store cannot be read
        int dropped = DropTo(kNobody, {});
        if (dropped) return dropped;
        // The parent sends the code as decimal text, so the caller decides which error is
        // expected. Opening, creating and writing must all report that same one.
        const LONG expected = std::atoi(a[0].c_str());
        Key key;
        HELPER_CHECK(80, Open(Os::HKEY_CURRENT_USER, u"Software", key) == expected);
        HELPER_CHECK(81, Create(Os::HKEY_CURRENT_USER, u"Software", key) == expected);
        HELPER_CHECK(82, SetDword(Os::HKEY_CURRENT_USER, u"v", 1) == expected);
        return 0;
    }
    std::fprintf(stderr, "unknown helper mode %s\n", mode.c_str());
    return 99;
}

// Runs before main in a helper child, and never returns there.
[[maybe_unused]] const bool kHelperHook = [] {
    // The mode and argument names are constexpr, so they are ready while this initialiser runs. An
    // empty mode counts as no mode, and the program goes on to main as usual.
    const char* mode = std::getenv(kModeVariable);
    if (mode && *mode) {
        int code = RunHelper(mode);
        // _exit does not flush stdio buffers, so the messages of a failed step must be written out
        // first. It also skips static destructors and exit handlers, which belong to a full test
        // run.
        std::fflush(nullptr);
        ::_exit(code);
    }
    return true;
}();

// Starts this program as a helper with the machine store in `machineFolder`.
pid_t SpawnHelper(const std::string& mode, const std::vector<std::string>& args,
                  const std::filesystem::path& machineFolder, const std::filesystem::path& userFolder) {
    std::string joined;
    for (size_t i = 0; i < args.size(); ++i) joined += (i ? "\x1f" : "") + args[i];
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        // Inherited store and helper variables are dropped so that each name appears once in the
        // child's environment. With two entries of one name, getenv could return the older one and
        // send the child to the wrong folder.
        std::string entry = *e;
        if (entry.rfind("HALVERN_SHARE_", 0) == 0 || entry.rfind("HV_REGISTRY_TEST_", 0) == 0) continue;
        env.push_back(entry);
    }
    env.push_back(std::string(kModeVariable) + "=" + mode);
    env.push_back(std::string(kArgsVariable) + "=" + joined);
    // The child is a fresh program, so a store override set in this process's memory does not
    // reach it. The folders have to travel as variables.
    env.push_back(std::string(Os::kMachineStoreEnvironmentVariable) + "=" + machineFolder.string());
    env.push_back(std::string(Os::kUserStoreEnvironmentVariable) + "=" + userFolder.string());
    std::vector<char*> envp;
    // The pointers lead into the strings of env, so env must be complete by now: a later push_back
    // could move the strings and leave the pointers dangling.
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    // The link names the running program whatever its path or the current folder. Only the program
    // name is passed as an argument, so gtest options given to the parent are not repeated.
    std::string self = "/proc/self/exe";
    char* argv[] = {self.data(), nullptr};
    pid_t pid = -1;
    if (::posix_spawn(&pid, self.c_str(), nullptr, nullptr, argv, envp.data()) != 0) return -1;
    return pid;
}

// Negative results cannot be mistaken for exit codes, which lie between 0 and 255. -1 means that
// the child was not started or could not be waited for, -2 that it did not exit normally, for
// instance after a crash.
int WaitHelper(pid_t pid) {
    int status = 0;
    if (pid <= 0 || ::waitpid(pid, &status, 0) != pid) return -1;
    if (!WIFEXITED(status)) return -2;
    return WEXITSTATUS(status);
}

// Blocks until the child has ended, so parent and child take turns. A test that needs them to run
// at once calls SpawnHelper and WaitHelper itself.
int RunHelperProcess(const std::string& mode, const std::vector<std::string>& args,
                     const std::filesystem::path& machineFolder, const std::filesystem::path& userFolder) {
    return WaitHelper(SpawnHelper(mode, args, machineFolder, userFolder));
}

class RegistryProcesses : public StoreTest {
protected:
    // The child works on the fixture's machine folder but gets a user folder of its own, which
    // keeps the parent's user store out of the test.
    int Run(const std::string& mode, const std::vector<std::string>& args) {
        return RunHelperProcess(mode, args, MachineFolder(), m_dir / "child-user");
    }
};

TEST_F(RegistryProcesses, ValuesPassBetweenProcessesThatKeepTheStoreOpen) {
    Key key;
    ASSERT_EQ(Create(HKEY_LOCAL_MACHINE, u"Software\\Halvern Share", key), 0);
    ASSERT_EQ(SetString(key.get(), u"FromParent", u"hello child"), 0);

    EXPECT_EQ(Run("expect", {"Software\\Halvern Share", "FromParent", "hello child"}), 0);
    // The child spells the path in another case and must still reach the parent's key.
    EXPECT_EQ(Run("set", {"SOFTWARE\\halvern share", "FromChild", "hello parent"}), 0);
    // Read through the handle and the connection opened before the child ran.
    EXPECT_EQ(QueryString(key.get(), u"FromChild"), u"hello parent");
    ASSERT_EQ(SetString(key.get(), u"FromChild", u"changed"), 0);
    EXPECT_EQ(Run("expect", {"Software\\Halvern Share", "FromChild", "changed"}), 0);
}

TEST_F(RegistryProcesses, ConcurrentWritersLoseNoWrites) {
    constexpr int kPerWriter = 150;
    Key key;
    // Makes the common parent before any helper starts. This handle is kept to list the subkeys at
    // the end.
    ASSERT_EQ(Create(HKEY_LOCAL_MACHINE, u"Software\\Halvern Share\\Shared", key), 0);
    pid_t first = SpawnHelper("many", {"Software\\Halvern Share", "first", std::to_string(kPerWriter)},
                              MachineFolder(), m_dir / "child-user");
    pid_t second = SpawnHelper("many", {"Software\\Halvern Share", "second", std::to_string(kPerWriter)},
                               MachineFolder(), m_dir / "child-user");
    ASSERT_GT(first, 0);
    ASSERT_GT(second, 0);
    Key product;
    ASSERT_EQ(Open(HKEY_LOCAL_MACHINE, u"Software\\Halvern Share", product, Win32::KEY_ALL_ACCESS), 0);
    // The parent is the third writer and starts without waiting, so its writes can overlap those
    // of both helpers.
    for (int i = 0; i < kPerWriter; ++i)
        ASSERT_EQ(SetDword(product.get(), (u"parent-" + W(std::to_string(i))).c_str(), static_cast<uint32_t>(i)), 0);
    EXPECT_EQ(WaitHelper(first), 0);
    EXPECT_EQ(WaitHelper(second), 0);

    std::vector<std::u16string> names = ValueNames(product.get());
    // Three writers with 150 names each make 450. The count shows that there are no extra names,
    // and the loop that no name is lost or holds a wrong number.
    EXPECT_EQ(names.size(), static_cast<size_t>(3 * kPerWriter));
    for (const char* prefix : {"first", "second", "parent"}) {
        for (int i = 0; i < kPerWriter; ++i) {
            std::u16string name = W(std::string(prefix) + "-" + std::to_string(i));
            ASSERT_EQ(QueryDword(product.get(), name.c_str()), static_cast<uint32_t>(i)) << prefix << " " << i;
        }
    }
    EXPECT_EQ(SubKeys(key.get()), (std::vector<std::u16string>{u"0", u"1", u"2", u"3", u"4", u"5", u"6"}));
}

TEST_F(RegistryProcesses, KeyDeletedByAnotherProcessFailsThisProcesssHandle) {
    Key key;
    ASSERT_EQ(Create(HKEY_LOCAL_MACHINE, u"Software\\Halvern Share\\Doomed\\Child", key), 0);
    ASSERT_EQ(SetDword(key.get(), u"v", 1), 0);
    EXPECT_EQ(Run("delete", {"Software\\Halvern Share\\Doomed"}), 0);
    // The handle was opened below the deleted key. It must report the deletion and not bring the
    // key back by writing to it.
    EXPECT_EQ(SetDword(key.get(), u"v", 2), static_cast<LONG>(Win32::ERROR_KEY_DELETED));
    DWORD size = 0;
    EXPECT_EQ(Os::RegQueryValueExW(key.get(), u"v", nullptr, nullptr, nullptr, &size),
              static_cast<LONG>(Win32::ERROR_KEY_DELETED));
}

// Needs root: the store is made as root and read as another user.
class RegistryMachineFolder : public RegistryProcesses {
protected:
    // GTEST_SKIP returns at once, so the base set-up and the test body are left out, but gtest
    // still calls TearDown.
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as other users";
        // Let other users reach the folders below the private temporary folder.
        ASSERT_EQ(::chmod(m_dir.path().c_str(), 0755), 0);
        RegistryProcesses::SetUp();
    }
};

TEST_F(RegistryMachineFolder, FirstRunAsRootSetsUpTheFolderForAdministrators) {
    std::optional<gid_t> admins = Os::RegistryAdministratorsGroup();
    ASSERT_EQ(Os::PrepareMachineStoreFolder(MachineFolder()), 0u);
    struct stat st;
    ASSERT_EQ(::stat(MachineFolder().c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 0u);
    if (admins) {
        EXPECT_EQ(st.st_gid, *admins);
        // The set-group-ID bit makes files created in the folder take the folder's group. That is
        // how the database checked further down comes to belong to the administrators.
        EXPECT_EQ(st.st_mode & 07777, 02775u);
    } else {
        EXPECT_EQ(st.st_mode & 07777, 0755u);
    }
    EXPECT_EQ(Os::PrepareMachineStoreFolder(MachineFolder()), 0u);  // an existing folder is fine

    Key key;
    ASSERT_EQ(Create(HKEY_LOCAL_MACHINE, u"Software\\Halvern Share", key), 0);
    ASSERT_EQ(SetDword(key.get(), u"EulaAccepted", 1), 0);
    ASSERT_EQ(::stat((MachineFolder() / "machine-registry.db").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0664u);
    if (admins) {
        EXPECT_EQ(st.st_gid, *admins);
    }

    // Another user reads while this process keeps the store open...
    EXPECT_EQ(Run("reader", {"Software\\Halvern Share", "EulaAccepted", "1"}), 0);
    // ...and after every connection has closed.
    key.Reset();
    Os::ReleaseRegistryStores();
    // With the last connection closed, SQLite normally removes the log files of a write-ahead
    // database. This reader may not write to the folder and so cannot put them back, which makes
    // it a different case from the run above.
    EXPECT_EQ(Run("reader", {"Software\\Halvern Share", "EulaAccepted", "1"}), 0);

    if (!admins) GTEST_SKIP() << "no administrators' group on this machine";
    // An administrator who is not root stores machine settings.
    EXPECT_EQ(Run("admin", {"Software\\Halvern Share", "EulaAccepted", "7"}), 0);
    // Every connection of this process was released before, so the store is opened again and must
    // show the 7 that replaced the 1.
    ASSERT_EQ(Open(HKEY_LOCAL_MACHINE, u"Software\\Halvern Share", key), 0);
    EXPECT_EQ(QueryDword(key.get(), u"EulaAccepted"), 7u);
}

TEST_F(RegistryMachineFolder, MissingMachineFolderReadsEmptyForOtherUsers) {
    // No folder, and none that this user may make: nothing stored, nothing to
    // store, but the machine GUID is there.
    EXPECT_EQ(Run("absent", {"Software\\Halvern Share"}), 0);
    EXPECT_FALSE(std::filesystem::exists(MachineFolder()));
}

TEST_F(RegistryMachineFolder, StoreAnotherUserCannotReadGivesAccessDenied) {
    Os::SetRegistryStoreOverride(Os::RegistryStoreLocations{m_dir / "private", MachineFolder()});
    {
        Key key;
        ASSERT_EQ(Create(Os::HKEY_CURRENT_USER, u"Software", key), 0);
    }
    Os::ReleaseRegistryStores();
    const std::string denied = std::to_string(Win32::ERROR_ACCESS_DENIED);
    // The private folder (0700), then only the private file (0600).
    EXPECT_EQ(RunHelperProcess("unreadable", {denied}, MachineFolder(), m_dir / "private"), 0);
    // Other users can now enter the folder, which leaves the mode of the database file as the only
    // barrier.
    ASSERT_EQ(::chmod((m_dir / "private").c_str(), 0755), 0);
    EXPECT_EQ(RunHelperProcess("unreadable", {denied}, MachineFolder(), m_dir / "private"), 0);
}

}  // namespace
