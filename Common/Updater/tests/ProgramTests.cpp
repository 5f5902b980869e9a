// updater_test as a program: its command lines and exit codes, the lock,
// check mode, an update with the dialog on Qt's offscreen platform, the
// application started afterwards, and a run killed in the middle of the
// installation.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "AppStubRecords.h"
#include "DbusMock.h"
#include "OsLayer/Registry/RegistryStore.h"
#include "OsLayer/Sync/NamedMutex.h"
#include "Platform/Registry.h"
#include "ScopedEnv.h"
#include "UpdateServer.h"

namespace {

using namespace updatertest;

// Runs the updater as a child process against a local server and judges it from outside: by its
// exit code, the files in the install folder, the requests the server saw and the records left by
// a stub application. UpdaterProgram prepares a temporary folder with an old installation; a test
// then publishes a package and its information, runs the updater and compares snapshots.
// ElevatedUpdater builds on it with an installation of root's and the environment of a pkexec run.
// This limit bounds both the wait for a child and the wait for the stub's records.
constexpr int kWatchdogMs = 120000;

// Each test gets its own folder, server and stub copy, so no files or records carry over from one
// test to the next. Run as root, the fixture also needs a fake logind, and the stub then runs as
// nobody.
class UpdaterProgram : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_Server.ok());
        FreshInstall(Install());
        fs::create_directories(m_Dir / "runtime");
        // The XDG rules ask for a runtime folder that only its owner can access.
        fs::permissions(m_Dir / "runtime", fs::perms(0700));
        fs::create_directories(Records());
        // The stub is copied into the test's folder because, as root, the place of its records is
        // stored beside it.
        fs::copy_file(HV_APP_STUB_PATH, Stub());
        fs::permissions(Stub(), fs::perms(0755));
        if (::geteuid() == 0) {
            // As root the application starts in the console session as its
            // user: a fake logind whose seat0 session is nobody's, who finds
            // the records folder beside the stub.
            if (!hvtest::DbusMockAvailable()) GTEST_SKIP() << "the runs as root need a fake logind (python3-dbusmock)";
            ASSERT_TRUE(m_Logind.StartLogind(kNobody, "nobody")) << m_Logind.error();
            // The stub runs as nobody, who must be able to pass through this folder to reach it.
            fs::permissions(m_Dir.path(), fs::perms(0755));
            // World-writable with the sticky bit: nobody can add records here but can't remove
            // those of other users.
            fs::permissions(Records(), fs::perms(01777));
            ASSERT_TRUE(hvtest::SetAppStubRecordsFolder(Stub(), Records()));
            // From here on the tests expect the application's records to carry this uid instead of
            // the test's own.
            m_AppUid = kNobody;
        }
    }
    fs::path Install() const { return m_Dir / "app"; }
    std::string Records() const { return (m_Dir / "records").string(); }
    std::string Stub() const { return (m_Dir / "HVShare").string(); }
    std::string InfoUrl() const { return m_Server.Url("/version.txt"); }

    // Runs updater_test with the arguments; its exit code (-1: ended by a
    // signal, -2: the watchdog ended it).
    int Run(const std::vector<std::string>& args, const std::vector<std::string>& extraEnv = {}, int uid = -1) {
        return RunProgram(HV_UPDATER_TEST_PATH, args, extraEnv, uid);
    }
    // Forks, prepares environment, stderr and user in the child, then executes the program and
    // polls for its end. With `errors` given, stderr goes to a file that is read after the exit,
    // so a long output can't block the child as a full pipe would. A `uid` of -1 keeps the current
    // user.
    int RunProgram(const std::string& program, const std::vector<std::string>& args,
                   const std::vector<std::string>& extraEnv = {}, int uid = -1, std::string* errors = nullptr) {
        const std::string errorFile = (m_Dir / "stderr.txt").string();
        std::vector<std::string> env = {"XDG_RUNTIME_DIR=" + (m_Dir / "runtime").string(),
                                        "XDG_CACHE_HOME=" + (m_Dir / "cache").string(),
                                        "HV_APP_STUB_RECORDS=" + Records(), "QT_QPA_PLATFORM=offscreen",
                                        "HV_UPDATER_TEST_DISMISS_MESSAGES=1"};
        for (const std::string& e : m_Logind.Environment()) env.push_back(e);
        // The entries are applied in order, so one in extraEnv replaces a default of the same
        // name, such as another XDG_RUNTIME_DIR.
        env.insert(env.end(), extraEnv.begin(), extraEnv.end());
        pid_t pid = ::fork();
        if (pid == 0) {
            // A proxy from the developer's environment would otherwise be asked for the local
            // server's address.
            for (const char* name : {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
                ::unsetenv(name);
            // putenv stores the pointer and makes no copy; the strings in env stay alive until
            // execv replaces the process.
            for (const std::string& e : env) ::putenv(const_cast<char*>(e.c_str()));
            if (errors) {
                int fd = ::open(errorFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
                // The duplicate on descriptor 2 doesn't inherit O_CLOEXEC, so it stays open across
                // execv. The codes 125, 126 and 127 mark a failed preparation and differ from the
                // results the tests expect.
                if (fd < 0 || ::dup2(fd, 2) < 0) ::_exit(125);
            }
            // The group is changed first: after setuid to an ordinary user the process may no
            // longer change it. The error file is already open by then, so that user needs no
            // right to create it.
            if (uid >= 0 && (::setgid(static_cast<gid_t>(uid)) != 0 || ::setuid(static_cast<uid_t>(uid)) != 0))
                ::_exit(126);
            std::vector<std::string> argv = {program};
            argv.insert(argv.end(), args.begin(), args.end());
            std::vector<char*> a;
            // The pointers lead into argv's strings, so argv must be complete before they are
            // collected. execv also needs the closing null.
            for (std::string& s : argv) a.push_back(s.data());
            a.push_back(nullptr);
            ::execv(a[0], a.data());
            ::_exit(127);
        }
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWatchdogMs);
        int status = 0;
        // With WNOHANG, waitpid gives 0 while the child is still running, so the loop can watch
        // the deadline between short sleeps.
        while (::waitpid(pid, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > deadline) {
                ::kill(pid, SIGKILL);
                ::waitpid(pid, nullptr, 0);
                // The killed child was reaped just before, so no zombie stays behind.
                return -2;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (errors) *errors = hvtest::ReadFile(errorFile);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    // The stub's runs; waits for `count` (the application is not waited for).
    std::vector<hvtest::AppStubRecord> StubRuns(size_t count) {
        // The updater can exit before the application has written its record, hence the polling.
        // At the deadline whatever exists is returned, so callers check the size before using an
        // element. Records add up within a test: after a second start the count to wait for is 2.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWatchdogMs);
        std::vector<hvtest::AppStubRecord> records;
        while ((records = hvtest::ReadAppStubRecords(Records())).size() < count &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return records;
    }
    // In order: mode, current version, information address, install folder, application, and the
    // argument the application is started with.
    std::vector<std::string> UpdateArgs(const std::string& version = "64") {
        return {"/u", version, InfoUrl(), Install().string(), Stub(), "/postupdate"};
    }

    static constexpr uid_t kNobody = 65534;
    // Must be declared before m_Server, which is built from its path; it is also destroyed after
    // the server.
    hvtest::TempDir m_Dir;
    UpdateServer m_Server{m_Dir.path()};
    hvtest::DbusMock m_Logind;
    uid_t m_AppUid = ::getuid();  // who the application runs as
};

// Against the old files a and b, this package replaces two files and adds a third, c. An undone
// update must therefore also remove c.
const std::vector<CabEntry> kPackage = {{"a", "new a"}, {"b", "new b"}, {"c", "new c"}};
const std::map<std::string, std::string> kOriginal = {{"a", "old a"}, {"b", "old b"}};
const std::map<std::string, std::string> kInstalled = {{"a", "new a"}, {"b", "new b"}, {"c", "new c"}};

// The second argument is the current version, here 64. Information naming 65 gives 7, naming 64
// gives 6, and information that is missing or unusable gives 2. The mode letter is accepted in
// both cases, "/C" here and "/c" further down.
TEST_F(UpdaterProgram, CheckMode) {
    struct Case {
        const char* what;
        std::string info;  // empty: no file (404)
        int result;
    } cases[] = {
        {"newer", "LatestVersion:65\nUpdatePath:https://h/x.cab\n", 7},
        {"the same", "LatestVersion:64\nUpdatePath:https://h/x.cab\n", 6},
        {"no address", "LatestVersion:65\n", 2},
        {"a blank before the key", " LatestVersion:65\nUpdatePath:https://h/x.cab\n", 2},
        {"missing", "", 2},
    };
    for (const Case& c : cases) {
        if (c.info.empty()) m_Server.Unserve("/version.txt");
        else m_Server.Info(c.info);
        EXPECT_EQ(Run({"/C", "64", InfoUrl()}), c.result) << c.what;
    }
    // A file of 4096 bytes is read as its first 4095: "LatestVersion:645" becomes 64.
    std::string head = "UpdatePath:https://h/x.cab\n";
    std::string tail = "\nLatestVersion:645";
    // The head has 27 bytes and the tail 18, so 4051 fill characters make 4096, and the last digit
    // of 645 is byte 4096. Cut to 4095 bytes, the version reads 64, the same as the current one:
    // result 6.
    std::string file = head + std::string(4096 - head.size() - tail.size(), '#') + tail;
    ASSERT_EQ(file.size(), 4096u);
    m_Server.Info(file);
    EXPECT_EQ(Run({"/c", "64", InfoUrl()}), 6);
    // One fill character less moves the last digit to byte 4095. Now 645 is read, which is newer
    // than 64: result 7.
    file.erase(head.size(), 1);  // 4095 bytes: read whole
    ASSERT_EQ(file.size(), 4095u);
    m_Server.Info(file);
    EXPECT_EQ(Run({"/c", "64", InfoUrl()}), 7);

    // http:// is never used, not even after a redirect.
    advtest::HttpTestServer plain([](const advtest::HttpRequest&) {
        // A valid answer with a newer version: if it were ever used, the result would be 7 instead
        // of 2.
        return advtest::HttpAnswer(200, "LatestVersion:65\nUpdatePath:https://h/x.cab\n");
    });
    EXPECT_EQ(Run({"/c", "64", plain.Url("/version.txt")}), 2);
    m_Server.Serve("/version.txt", "", [&](advtest::HttpAnswer& a) {
        a.status = 302;
        a.location = plain.Url("/version.txt");
    });
    EXPECT_EQ(Run({"/c", "64", InfoUrl()}), 2);
    // Result 2 could also follow from a request that was made and then rejected; the count shows
    // that neither run even connected.
    EXPECT_EQ(plain.Connections(), 0);
    // Check mode starts nothing.
    EXPECT_TRUE(hvtest::ReadAppStubRecords(Records()).empty());
}

// The names "fifth" and "eighth" count the program itself as the first argument. Exit code 0 is
// also what a run stopped by the lock returns, so the untouched server, records and folder are
// what show that nothing happened.
TEST_F(UpdaterProgram, RefusedCommandLinesStartNothing) {
    const std::vector<std::vector<std::string>> refused = {
        {"/c", "64", InfoUrl(), "fifth"},
        {"/u", "64", InfoUrl()},
        {"/u", "64", InfoUrl(), Install().string(), Stub(), "/postupdate", "eighth"},
        {"/x", "64", InfoUrl()},
        {},
    };
    for (const auto& args : refused) EXPECT_EQ(Run(args), 0) << args.size();
    EXPECT_TRUE(m_Server.Targets().empty());
    EXPECT_TRUE(hvtest::ReadAppStubRecords(Records()).empty());
    EXPECT_EQ(Snapshot(Install()), kOriginal);
}

// The server offers 65, which is newer than 0, yet no request may reach it: the version 0 itself
// rules out the update. The application is started all the same.
TEST_F(UpdaterProgram, VersionZeroRunsNoUpdateButStartsTheApplication) {
    m_Server.Info("LatestVersion:65\nUpdatePath:" + m_Server.Url("/v.cab") + "\n");
    EXPECT_EQ(Run(UpdateArgs("0")), 0);
    std::vector<hvtest::AppStubRecord> runs = StubRuns(1);
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].argv, (std::vector<std::string>{Stub(), "/postupdate"}));
    // Session id equal to process id means the application leads a session of its own, apart from
    // the updater's.
    EXPECT_EQ(runs[0].sid, runs[0].pid);
    EXPECT_EQ(runs[0].uid, m_AppUid);
    EXPECT_TRUE(m_Server.Targets().empty());
}

TEST_F(UpdaterProgram, AnUpdateInstallsThenStartsTheApplication) {
    ASSERT_TRUE(m_Server.Publish("v65.cab", kPackage));
    m_Server.Info("LatestVersion:65\nUpdatePath:" + m_Server.Url("/v65.cab") + "\n");
    // Result 8 stands for an installed update. The order of the checks matters little for the
    // folder, which is complete once the updater has exited, but the stub's record may come later
    // and is waited for.
    EXPECT_EQ(Run(UpdateArgs()), 8);
    EXPECT_EQ(Snapshot(Install()), kInstalled);
    std::vector<hvtest::AppStubRecord> runs = StubRuns(1);
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].argv, (std::vector<std::string>{Stub(), "/postupdate"}));
    EXPECT_EQ(runs[0].uid, m_AppUid);  // never root
}

TEST_F(UpdaterProgram, ASecondUpdaterEndsAtOnce) {
    m_Server.Info("LatestVersion:65\nUpdatePath:" + m_Server.Url("/v.cab") + "\n");
    Os::NamedMutex held;
    {
        // The children get this runtime folder in their environment. The test process needs the
        // same one while it creates the mutex, so that both mean the same lock.
        hvtest::ScopedEnv runtime("XDG_RUNTIME_DIR", (m_Dir / "runtime").string());
        ASSERT_TRUE(held.Create("Auto.Updater"));
    }
    EXPECT_EQ(Run(UpdateArgs()), 0);
    EXPECT_EQ(Run({"/c", "64", InfoUrl()}), 0);
    EXPECT_TRUE(m_Server.Targets().empty());
    held.Release();
    // The same command that gave 0 under the lock now gives 7, so it was the lock that stopped it.
    EXPECT_EQ(Run({"/c", "64", InfoUrl()}), 7);
    EXPECT_TRUE(hvtest::ReadAppStubRecords(Records()).empty());
}

TEST_F(UpdaterProgram, AKilledRunIsRolledBackByTheNextOne) {
    ASSERT_TRUE(m_Server.Publish("v65.cab", kPackage));
    m_Server.Info("LatestVersion:65\nUpdatePath:" + m_Server.Url("/v65.cab") + "\n");
    // Killed right after b was moved to its backup (a is new by then).
    EXPECT_EQ(Run(UpdateArgs(), {"HV_UPDATER_TEST_KILL_AFTER_RENAME=b.old"}), -1);
    auto killed = Snapshot(Install());
    // The snapshot must show a half-done update, or the rollback below would have nothing to undo:
    // a is already new, b lies in its backup, and the staging folder is still there.
    EXPECT_EQ(killed.count("b.old"), 1u);
    EXPECT_EQ(killed["a"], "new a");
    bool staging = false;
    // rfind with position 0 compares only at the start of the name, so this is a prefix test.
    for (const auto& e : killed) staging = staging || e.first.rfind(".hvupdate-", 0) == 0;
    EXPECT_TRUE(staging);

    // The next run (here one that finds no newer version) puts the folder back first.
    m_Server.Info("LatestVersion:64\nUpdatePath:" + m_Server.Url("/v65.cab") + "\n");
    // Result 6 means this run installed nothing, so the old files can only come from the rollback.
    EXPECT_EQ(Run(UpdateArgs()), 6);
    EXPECT_EQ(Snapshot(Install()), kOriginal);
    // And then an update goes through.
    m_Server.Info("LatestVersion:65\nUpdatePath:" + m_Server.Url("/v65.cab") + "\n");
    EXPECT_EQ(Run(UpdateArgs()), 8);
    EXPECT_EQ(Snapshot(Install()), kInstalled);
}

// Every start finishes or rolls back a run that died, also a check ("/c",
// which the application runs at its start): the folder it looks at is its
// own, where the application lies.
TEST_F(UpdaterProgram, ACheckRecoversAKilledRunFirst) {
    ASSERT_TRUE(m_Server.Publish("v65.cab", kPackage));
    m_Server.Info("LatestVersion:65\nUpdatePath:" + m_Server.Url("/v65.cab") + "\n");
    std::string own = (Install() / "Updater").string();
    // "/c" has no folder argument; the updater looks at the folder it lies in. It therefore has to
    // run from a copy inside the installation.
    fs::copy_file(HV_UPDATER_TEST_PATH, own);
    fs::permissions(own, fs::perms(0755));
    auto program = [&] {
        auto files = Snapshot(Install());
        // The copied program is not part of kOriginal and would spoil the comparison.
        files.erase("Updater");
        return files;
    };
    EXPECT_EQ(Run(UpdateArgs(), {"HV_UPDATER_TEST_KILL_AFTER_RENAME=b.old"}), -1);
    EXPECT_EQ(program().count("b.old"), 1u);

    // The check still reports the newer version, 7, besides putting the folder back.
    EXPECT_EQ(RunProgram(own, {"/c", "64", InfoUrl()}), 7);
    EXPECT_EQ(program(), kOriginal);
}

TEST_F(UpdaterProgram, AFolderTheUpdaterCannotWriteFailsAndStaysAsItWas) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run the updater as another user";
    // The updater runs as nobody; the folder belongs to root.
    fs::create_directories(m_Dir / "cache");
    fs::permissions(m_Dir / "cache", fs::perms(0755));
    // Open for passing through, so that nobody reaches the subfolders made for it below. Without
    // usable folders of its own the run could fail for a reason other than the install folder.
    fs::permissions(m_Dir / "runtime", fs::perms(0755));
    ASSERT_TRUE(m_Server.Publish("v65.cab", kPackage));
    m_Server.Info("LatestVersion:65\nUpdatePath:" + m_Server.Url("/v65.cab") + "\n");
    std::string runtime = (m_Dir / "runtime" / "nobody").string();
    fs::create_directories(runtime);
    ::chown(runtime.c_str(), 65534, 65534);
    ::chmod(runtime.c_str(), 0700);
    std::string cache = (m_Dir / "cache" / "nobody").string();
    fs::create_directories(cache);
    ::chown(cache.c_str(), 65534, 65534);
    // Without the application arguments, so nothing is started afterwards. The extra entries
    // replace the fixture's folders, which belong to root.
    EXPECT_EQ(Run({"/u", "64", InfoUrl(), Install().string()},
                  {"XDG_RUNTIME_DIR=" + runtime, "XDG_CACHE_HOME=" + cache, "HOME=" + cache}, 65534),
              4);
    EXPECT_EQ(Snapshot(Install()), kOriginal);
}

// ---- Run as root for another user ----------------------------------------------------

// The Updater as pkexec runs it for the application of a user who is not
// root: PKEXEC_UID set, running as root. The caller plays a local user
// without rights who may call this elevated entry point with any arguments
// (and owns its own folders and files); whatever it passes, the run takes
// the installation, the address, the version and the program to start from
// what is root's alone. The installation: root's folders, updater_test as
// its "Updater", app_stub (with the application's build note) as its
// "HVShare".
class ElevatedUpdater : public UpdaterProgram {
protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "the Updater runs as root here";
        UpdaterProgram::SetUp();
        // GTEST_SKIP and ASSERT leave only the function they stand in, so the base SetUp returns
        // normally even after a skip or failure. Without this check the rest would go on with a
        // half-built fixture.
        if (IsSkipped() || HasFatalFailure()) return;
        // The outer folder comes first. Both get fixed permissions independent of the umask,
        // because a folder above the installation that others may write gets it refused.
        for (const fs::path& p : {m_Dir / "opt", Own()}) {
            fs::create_directories(p);
            fs::permissions(p, fs::perms(0755));
        }
        MakeInstallation(Own());
        fs::create_directories(m_Dir / "machine");
        // Redirects this process's registry to the test's folders. The updater gets the same
        // machine folder through its environment, so it finds the branch that SetBranch writes.
        m_Stores.emplace(Os::RegistryStoreLocations{m_Dir / "user", m_Dir / "machine"});
        Os::SetRegistryStoreOverride(*m_Stores);
    }
    void TearDown() override {
        // The override applies to the whole process and would otherwise still name this test's
        // folders in the next one. TearDown also runs after a skipped SetUp, when m_Stores is
        // empty.
        if (m_Stores) Os::SetRegistryStoreOverride(std::nullopt);
    }

    fs::path Own() const { return m_Dir / "opt" / "halvern-share"; }
    // The old version's files, the Updater and the application.
    void MakeInstallation(const fs::path& folder) {
        // Also puts an updated folder back to the old version. fs::copy_file throws when its
        // target exists, so the copies below rely on FreshInstall having cleared the folder.
        FreshInstall(folder);
        fs::permissions(folder, fs::perms(0755));
        fs::copy_file(HV_UPDATER_TEST_PATH, folder / "Updater");
        fs::copy_file(HV_APP_STUB_PATH, folder / "HVShare");
        for (const char* program : {"Updater", "HVShare"}) fs::permissions(folder / program, fs::perms(0755));
        ASSERT_TRUE(hvtest::SetAppStubRecordsFolder((folder / "HVShare").string(), Records()));
    }
    // The installation's files but its programs.
    static std::map<std::string, std::string> Files(const fs::path& folder) {
        // Leaves out the programs and the file with the stub's records folder, so that the rest
        // compares directly with kOriginal or kInstalled.
        std::map<std::string, std::string> files = Snapshot(folder);
        for (const char* program : {"Updater", "HVShare", "HVShare.records"}) files.erase(program);
        return files;
    }
    std::string Base() const { return m_Server.Url(""); }
    std::string OwnInfo(const std::string& branch = "") const {
        // Without a branch this ends in /v1/version.txt, with "beta1" in /v1/beta1/version.txt.
        return Base() + "/v1/" + (branch.empty() ? "" : branch + "/") + "version.txt";
    }
    // The values an elevated run accepts for this installation. Tests replace single elements by
    // index: 2 is the address, 3 the folder, 4 the application.
    std::vector<std::string> OwnArgs() const {
        return {"/u", "64", OwnInfo(), Own().string(), (Own() / "HVShare").string(), "/postupdate"};
    }
    std::vector<std::string> Elevation() const {
        // PKEXEC_UID names the calling user, and any user but root makes the updater check its
        // command line. The process itself still runs as root.
        return {"PKEXEC_UID=1000", "HALVERN_SHARE_MACHINE_STORE=" + (m_Dir / "machine").string(),
                "HV_UPDATER_TEST_UPDATE_BASE_URL=" + Base()};
    }
    int RunElevated(const std::vector<std::string>& args, std::string* errors = nullptr,
                    const fs::path& folder = fs::path()) {
        // Starts the Updater inside the folder, since the elevated run takes its installation from
        // where its own program lies.
        return RunProgram(((folder.empty() ? Own() : folder) / "Updater").string(), args, Elevation(), -1, errors);
    }
    void Publish(const std::string& infoPath) {
        ASSERT_TRUE(m_Server.Publish("v65.cab", kPackage));
        m_Server.Serve(infoPath, "LatestVersion:65\nUpdatePath:" + m_Server.Url("/v65.cab") + "\n");
    }
    void SetBranch(const char16_t* branch) {
        Base::SmartPtr<Platform::CRegistryKey> key =
            Platform::CRegistry::CreateKey(u"HKLM\\Software\\Halvern Share", Win32::KEY_ALL_ACCESS);
        ASSERT_TRUE(key);
        key->SetValue(u"UpdateBranch", Base::String(branch));
    }

    std::optional<Os::RegistryStoreLocations> m_Stores;
};

TEST_F(ElevatedUpdater, TheInstallationsOwnValuesInstallAndStartItsApplication) {
    Publish("/v1/version.txt");
    std::string errors;
    EXPECT_EQ(RunElevated(OwnArgs(), &errors), 8) << errors;
    EXPECT_EQ(Files(Own()), kInstalled);
    std::vector<hvtest::AppStubRecord> runs = StubRuns(1);
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].exe, (Own() / "HVShare").string());
    EXPECT_EQ(runs[0].argv, (std::vector<std::string>{(Own() / "HVShare").string(), "/postupdate"}));
    EXPECT_EQ(runs[0].uid, kNobody);  // the console user, never root
    // The same folder and program in Windows form, as the application may give them.
    auto windows = [](const fs::path& p) {
        // Turns /x/opt into C:\\x\\opt, for example.
        std::string text = "C:" + p.string();
        for (char& c : text)
            if (c == '/') c = '\\';
        return text;
    };
    std::vector<std::string> args = OwnArgs();
    args[3] = windows(Own());
    args[4] = windows(Own() / "HVShare");
    // Brings the old version back; otherwise kInstalled would already hold from the first run and
    // the second comparison would prove nothing.
    MakeInstallation(Own());
    EXPECT_EQ(RunElevated(args, &errors), 8) << errors;
    EXPECT_EQ(Files(Own()), kInstalled);
    EXPECT_EQ(StubRuns(2).size(), 2u);
    // A check with the installation's values.
    m_Server.Info("LatestVersion:66\nUpdatePath:https://h/x.cab\n");
    m_Server.Serve("/v1/version.txt", "LatestVersion:66\nUpdatePath:https://h/x.cab\n");
    EXPECT_EQ(RunElevated({"/c", "64", OwnInfo()}), 7);
}

TEST_F(ElevatedUpdater, EveryValueOfTheCallersOwnIsRefused) {
    Publish("/v1/version.txt");
    // The caller's address serves a valid update, so a run that accepted it would install
    // something instead of failing by chance.
    Publish("/version.txt");  // the caller's own information
    fs::create_directories(m_Dir / "other");
    fs::permissions(m_Dir / "other", fs::perms(0755));
    FreshInstall(m_Dir / "other");
    const std::string own = Own().string();
    const std::string app = (Own() / "HVShare").string();
    struct Case {
        const char* what;
        std::vector<std::string> args;
        // Searched for as a part of stderr, so some cases give only the beginning of the message.
        std::string line;
    } const cases[] = {
        {"another install folder", {"/u", "64", OwnInfo(), (m_Dir / "other").string(), app, "/postupdate"},
         "the install folder '" + (m_Dir / "other").string() + "' is not this installation's '" + own + "'"},
        {"the root folder", {"/u", "64", OwnInfo(), "/", app, "/postupdate"}, "the install folder '/'"},
        {"the caller's information", {"/u", "64", InfoUrl(), own, app, "/postupdate"},
         "the information address '" + InfoUrl() + "' is not this installation's '" + OwnInfo() + "'"},
        {"an older version", {"/u", "63", OwnInfo(), own, app, "/postupdate"},
         "the version '63' is not this installation's '64'"},
        {"a newer version", {"/u", "65", OwnInfo(), own, app, "/postupdate"}, "the version '65'"},
        {"another program to start", {"/u", "64", OwnInfo(), own, Stub(), "/postupdate"},
         "the application '" + Stub() + "' is not this installation's '" + app + "'"},
        {"a shell to start", {"/u", "64", OwnInfo(), own, "/bin/sh", "-c true"}, "the application '/bin/sh'"},
        {"a check of the caller's information", {"/c", "64", InfoUrl()}, "the information address '" + InfoUrl()},
        {"a check with another version", {"/c", "1", OwnInfo()}, "the version '1'"},
    };
    // Each case departs from the accepted command line in the value it names. The exit code 0
    // doesn't tell why a run ended, so the message must name the refused value.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string errors;
        EXPECT_EQ(RunElevated(c.args, &errors), 0);
        EXPECT_NE(errors.find("Updater: as root for another user, the command line is refused: " + c.line),
                  std::string::npos)
            << errors;
    }
    // The refusal has to come before any request: not even the information is fetched.
    EXPECT_TRUE(m_Server.Targets().empty());
    EXPECT_EQ(Files(Own()), kOriginal);
    EXPECT_EQ(Snapshot(m_Dir / "other"), kOriginal);
    EXPECT_TRUE(hvtest::ReadAppStubRecords(Records()).empty());

    // Run by root itself (no pkexec), the command line is taken as it is.
    EXPECT_EQ(RunProgram((Own() / "Updater").string(),
                         {"/u", "64", InfoUrl(), (m_Dir / "other").string(), Stub(), "/postupdate"}),
              8);
    // The same foreign folder, address and program are accepted without PKEXEC_UID, so the
    // refusals above depend on the calling user and not on the values alone.
    EXPECT_EQ(Snapshot(m_Dir / "other"), kInstalled);
    EXPECT_EQ(StubRuns(1).size(), 1u);
}

TEST_F(ElevatedUpdater, TheAddressFollowsTheMachinesBranch) {
    Publish("/v1/beta1/version.txt");
    Publish("/v1/version.txt");
    // The branch appears in the address in lower case and without the hyphen: "Beta-1" becomes
    // "beta1".
    SetBranch(u"Beta-1");
    std::string errors;
    // Both addresses serve a valid update, so the address without the branch is refused for not
    // matching and not because its file is missing.
    EXPECT_EQ(RunElevated(OwnArgs(), &errors), 0);
    EXPECT_NE(errors.find("the information address '" + OwnInfo() + "' is not this installation's '" +
                          OwnInfo("beta1") + "'"),
              std::string::npos)
        << errors;
    EXPECT_TRUE(m_Server.Targets().empty());
    std::vector<std::string> args = OwnArgs();
    args[2] = OwnInfo("beta1");
    EXPECT_EQ(RunElevated(args, &errors), 8) << errors;
    EXPECT_EQ(Files(Own()), kInstalled);
}

// An installation that is not root's alone, or whose application carries no
// build note, runs nothing as root whatever the command line.
TEST_F(ElevatedUpdater, AnInstallationNotRootsAloneOrWithoutItsVersionRunsNothing) {
    Publish("/v1/version.txt");
    struct Case {
        const char* what;
        // Applied to a finished installation, so that each case breaks just one thing.
        std::function<void(const fs::path&)> spoil;
        std::string line;
    } const cases[] = {
        {"a folder others may write", [](const fs::path& f) { fs::permissions(f, fs::perms(0777)); },
         "or a folder above it is not root's alone"},
        {"a folder of the user's", [](const fs::path& f) { ASSERT_EQ(::chown(f.c_str(), kNobody, kNobody), 0); },
         "or a folder above it is not root's alone"},
        {"an application of the user's",
         [](const fs::path& f) { ASSERT_EQ(::chown((f / "HVShare").c_str(), kNobody, kNobody), 0); },
         "is missing or not root's alone"},
        {"no application", [](const fs::path& f) { fs::remove(f / "HVShare"); }, "is missing or not root's alone"},
        {"an application without a build note",
         [](const fs::path& f) {
             fs::remove(f / "HVShare");
             // The copy is made by root and so passes the ownership check; it is the missing build
             // note that has to stop the run. The old file is removed first because copy_file
             // doesn't overwrite.
             fs::copy_file("/bin/true", f / "HVShare");
         },
         "cannot be read"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A folder for each case, so that changed owners and permissions don't reach the next one.
        const fs::path folder = m_Dir / "opt" / ("copy" + std::to_string(n++));
        fs::create_directories(folder);
        MakeInstallation(folder);
        c.spoil(folder);
        std::string errors;
        // The folder and application passed are those of the spoiled installation itself, so the
        // refusal comes from its state and not from a mismatch in the arguments.
        EXPECT_EQ(RunElevated({"/u", "64", OwnInfo(), folder.string(), (folder / "HVShare").string(), "/postupdate"},
                              &errors, folder),
                  0);
        EXPECT_NE(errors.find(c.line), std::string::npos) << errors;
        EXPECT_EQ(Files(folder), kOriginal);
    }
    EXPECT_TRUE(m_Server.Targets().empty());
    EXPECT_TRUE(hvtest::ReadAppStubRecords(Records()).empty());
}

}  // namespace
