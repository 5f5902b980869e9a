// The update client against a fake Updater script: check and install
// command lines, exit codes, the trust test, and the once-a-day task with
// its registry values, message 1226, time limit and cancellation.
#include <gtest/gtest.h>

#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Base/Exception.h"
#include "Base/tests/ThrowCheck.h"
#include "OsLayer/Sync/Messages.h"
#include "Platform/Registry.h"
#include "Platform/Updater.h"
#include "Platform/Util.h"
#include "ProcessTestSupport.h"
#include "RegistryTestSupport.h"
#include "ScopedEnv.h"
#include "TempDir.h"

namespace {

using Base::SmartPtr;
using Base::String;
using Platform::CCheckForUpdatesTask;
using Platform::CUpdater;
using Platform::CUpdaterInfo;
namespace fs = std::filesystem;

constexpr const char16_t* kKey = u"HKLM\\Software\\Halvern Share";
// The space, the quotes and the question mark are deliberate: they would split or change the
// argument if a command line were put together without proper quoting.
constexpr const char16_t* kUrl = u"https://updates.example/hv version.xml?a=\"1\"";

// Collects the message numbers posted to the test's window. Both methods take the lock, and
// Messages returns a copy, so a test can look at the list while another thread delivers.
class Recorder : public Os::MessageTarget {
public:
    Win32::LRESULT HandleMessage(Os::Message& m) override {
        std::lock_guard<std::mutex> g(lock);
        messages.push_back(m.msg);
        return 0;
    }
    std::vector<Win32::UINT> Messages() {
        std::lock_guard<std::mutex> g(lock);
        return messages;
    }
    std::mutex lock;
    std::vector<Win32::UINT> messages;
};

// Splits at newlines without inventing a last empty line: "a\nb\n" gives a and b, "a\n\nb" keeps
// the empty middle line, and an empty text gives no lines. A last line without a newline still
// counts.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> out;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        out.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

// Gives each test a program folder of its own with a fake Updater, a registry store and, on
// request, a window that records messages. A test writes the script and the registry values first,
// then runs a CUpdater or a task and checks the files, values and messages it left.
class UpdaterTest : public regtest2::RegistryStore {
protected:
    void SetUp() override {
        RegistryStore::SetUp();
        m_Folder = m_Prog.path() / "app";
        // The mode is then set explicitly, because under a loose umask the folder could be
        // writable by the group, and the trust test would refuse every Updater in it.
        fs::create_directories(m_Folder);
        ::chmod(m_Folder.c_str(), 0755);
        m_Info = new CUpdaterInfo(kKey, u"64", kUrl, u"HVShare", u"/postupdate");
    }

    // The fake Updater: one line per run into "runs", its arguments into
    // "args", then the exit code given.
    void WriteUpdater(int exitCode, const std::string& extra = "") {
        // "runs" is appended to and "args" is overwritten, so the first counts all runs of a test
        // while the second holds the latest run's arguments. One argument per line shows whether a
        // value with spaces arrived whole. The extra commands run after both files are written and
        // before the exit.
        proctest::WriteScript(m_Folder / "Updater",
                              "echo run >> '" + (m_Prog / "runs").string() + "'\n"
                              "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + (m_Prog / "args").string() +
                                  "'\n" + extra + "exit " + std::to_string(exitCode) + "\n");
    }
    // The count is never reset within a test, so expectations after several runs are cumulative.
    int Runs() { return static_cast<int>(Lines(hvtest::ReadFile(m_Prog / "runs")).size()); }
    String Folder() { return proctest::Win(m_Folder); }

    // Takes m_Window as it is now: a test that wants messages must call MakeWindow before this,
    // else the owner window is 0.
    SmartPtr<CCheckForUpdatesTask> MakeTask() {
        SmartPtr<CCheckForUpdatesTask> task = new CCheckForUpdatesTask(m_Info);
        task->set_ProgramFolder(Folder());
        task->set_OwnerWindow(m_Window);
        return task;
    }
    // Makes a new task each time, so what one run knows of an earlier one can only come from the
    // registry. The result starts at -1, which shows up if Wait gives no result.
    int RunTask() {
        SmartPtr<CCheckForUpdatesTask> task = MakeTask();
        EXPECT_EQ(task->Start(nullptr), 1);
        int result = -1;
        EXPECT_EQ(task->Wait(&result), 1);
        return result;
    }
    // The ASSERT macros leave only this helper, not the calling test, which goes on with the
    // failure recorded.
    void Enable(uint32_t value) {
        SmartPtr<Platform::CRegistryKey> key = Platform::CRegistry::CreateKey(kKey, Win32::KEY_ALL_ACCESS);
        ASSERT_TRUE(key);
        ASSERT_TRUE(key->SetValue(u"CheckForUpdates", value));
    }
    // Takes the type and the size separately from the bytes, so that a test can also store values
    // of the wrong kind or length.
    void StoreLast(uint32_t type, const void* bytes, uint32_t size) {
        SmartPtr<Platform::CRegistryKey> key = Platform::CRegistry::CreateKey(kKey, Win32::KEY_ALL_ACCESS);
        ASSERT_TRUE(key);
        SmartPtr<Platform::CRegistryValue> v =
            new Platform::CRegistryValue(u"LastUpdateCheck", type, static_cast<const uint8_t*>(bytes), size);
        ASSERT_TRUE(key->SetValue(v.Get()));
    }
    void StoreLastTime(int64_t unixTime) {
        uint64_t ft = CCheckForUpdatesTask::LocalFileTimeFromUnix(unixTime);
        StoreLast(Win32::REG_BINARY, &ft, 8);
    }
    // The stored check time, or -1 when none is stored.
    int64_t StoredTime() {
        SmartPtr<Platform::CRegistryKey> key = Platform::CRegistry::OpenKey(kKey);
        if (!key) return -1;
        SmartPtr<Platform::CRegistryValue> v = key->GetValue(u"LastUpdateCheck");
        // The type and the size are checked before eight bytes are copied out. A malformed value
        // therefore reads as -1 just like a missing one, and so does a time that cannot be
        // converted.
        if (!v || v->get_Type() != Win32::REG_BINARY || v->get_Size() != 8) return -1;
        uint64_t ft = 0;
        std::memcpy(&ft, v->get_Data(), 8);
        int64_t t = 0;
        if (!CCheckForUpdatesTask::UnixFromLocalFileTime(ft, t)) return -1;
        return t;
    }

    void TearDown() override {
        // Only tests that called MakeWindow have something to unregister.
        if (m_Window) Os::UnregisterWindow(m_Window);
        RegistryStore::TearDown();
    }
    // Call it before MakeTask or RunTask, which hand the window to the task.
    void MakeWindow() { m_Window = Os::RegisterWindow(m_Recorder, Os::DispatchMode::Immediate); }

    hvtest::TempDir m_Prog;
    fs::path m_Folder;
    // Holds the key, version, address, application name and post-update argument that the expected
    // command lines below are made of.
    SmartPtr<CUpdaterInfo> m_Info;
    std::shared_ptr<Recorder> m_Recorder = std::make_shared<Recorder>();
    Os::HWND m_Window = 0;
};

TEST_F(UpdaterTest, ConstructorsRefuseNulls) {
    using basetest::Throws;
    // The text is compared too, so the exception must name the argument that was null.
    EXPECT_TRUE(Throws<Base::ArgumentNullException>(
        [] { SmartPtr<CUpdaterInfo> i = new CUpdaterInfo(kKey, u"64", nullptr, u"a", u"b"); },
        u"Argument updateInfoUrl is NULL"));
    EXPECT_TRUE(Throws<Base::ArgumentNullException>([] { SmartPtr<CUpdater> u = new CUpdater(nullptr); },
                                                    u"Argument UpdaterInfo is NULL"));
    EXPECT_TRUE(Throws<Base::ArgumentNullException>(
        [] { SmartPtr<CCheckForUpdatesTask> t = new CCheckForUpdatesTask(nullptr); },
        u"Argument UpdaterInfo is NULL"));
}

TEST_F(UpdaterTest, CheckPassesVersionAndAddressAsSingleArgumentsAndReturnsTheExitCode) {
    WriteUpdater(7);
    SmartPtr<CUpdater> updater = new CUpdater(m_Info, Folder());
    EXPECT_EQ(updater->CheckForUpdates(), 7);
    // Three lines exactly: an address split at its space would give four.
    EXPECT_EQ(Lines(hvtest::ReadFile(m_Prog / "args")),
              (std::vector<std::string>{"/c", "64", String(kUrl).ToUtf8String()}));
    // The same CUpdater is used again, so the new exit code shows that each check really starts
    // the script.
    WriteUpdater(6);
    EXPECT_EQ(updater->CheckForUpdates(), 6);
    SmartPtr<CUpdater> native = new CUpdater(m_Info, String(m_Folder.string().c_str()));
    EXPECT_EQ(native->CheckForUpdates(), 6) << "a native program folder";
    EXPECT_EQ(Runs(), 3);
}

TEST_F(UpdaterTest, MissingOrUntrustedUpdaterIsNeverRun) {
    SmartPtr<CUpdater> updater = new CUpdater(m_Info, Folder());
    // When nothing could be run, a check gives 1 and Update gives 0. The scripts here exit with 6
    // or 7, so 1 cannot be mistaken for their answer.
    EXPECT_EQ(updater->CheckForUpdates(), 1) << "missing";
    EXPECT_EQ(updater->Update(), 0);
    fs::create_directories(m_Folder / "Updater");
    EXPECT_EQ(updater->CheckForUpdates(), 1) << "a folder in its place";
    fs::remove(m_Folder / "Updater");

    // Exit code 6 makes a run visible: had the script been started, the check would give 6 instead
    // of 1.
    WriteUpdater(6);
    // Each row loosens one path while the others keep their modes. The rows cover the file, its
    // folder and a folder further up, since whoever can write in any of these could replace the
    // Updater.
    struct Case {
        const char* what;
        fs::path path;
        mode_t mode;
    } cases[] = {
        {"updater writable by others", m_Folder / "Updater", 0757},
        {"updater writable by the group", m_Folder / "Updater", 0775},
        {"folder writable by others", m_Folder, 0777},
        {"a folder above writable by others", m_Prog.path(), 0777},
        {"a folder above writable by its group", m_Prog.path(), 0770},
    };
    for (const Case& c : cases) {
        // The mode is remembered and put back after each row, so a refusal is due to that row
        // alone. The mask 07777 drops the file type bits, which chmod does not take.
        struct stat st;
        ASSERT_EQ(::stat(c.path.c_str(), &st), 0);
        ::chmod(c.path.c_str(), c.mode);
        EXPECT_EQ(updater->CheckForUpdates(), 1) << c.what;
        EXPECT_EQ(updater->Update(), 0) << c.what;
        ::chmod(c.path.c_str(), st.st_mode & 07777);
    }
    EXPECT_EQ(Runs(), 0);

    // A symlink in the Updater's place, to a script that would run.
    fs::rename(m_Folder / "Updater", m_Prog / "real");
    // The link has the right name and leads to a script that exits with 6, so a result of 1 shows
    // that it was refused and not followed.
    fs::create_symlink(m_Prog / "real", m_Folder / "Updater");
    EXPECT_EQ(updater->CheckForUpdates(), 1);
    EXPECT_EQ(Runs(), 0);
}

TEST_F(UpdaterTest, UpdateStartsTheInstallWithEachPartAsOneArgument) {
    if (::geteuid() != 0) GTEST_SKIP() << "only root starts the install directly (else UpdaterElevation)";
    WriteUpdater(0);
    SmartPtr<CUpdater> updater = new CUpdater(m_Info, Folder());
    // Update gives 1 once the install is started and does not report its exit code, so the test
    // has to wait for the files the script writes.
    ASSERT_EQ(updater->Update(), 1);
    ASSERT_TRUE(proctest::WaitForFile(m_Prog / "runs"));
    // The arguments file is complete once the script has ended: wait for the
    // last line.
    std::vector<std::string> args;
    // At most 500 waits of 20 ms, about 10 seconds; six lines are the full set of arguments.
    for (int i = 0; i < 500; ++i) {
        args = Lines(hvtest::ReadFile(m_Prog / "args"));
        if (args.size() >= 6) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::string folder = Folder().ToUtf8String();
    // The folder is passed twice, alone and joined with the application name by a backslash, both
    // in the Windows form.
    EXPECT_EQ(args, (std::vector<std::string>{"/u", "64", String(kUrl).ToUtf8String(), folder,
                                              folder + "\\HVShare", "/postupdate"}));
}

// The install runs as root: an application that is not root starts the
// Updater through pkexec, with the polkit action of our own that names this
// Updater (installed by scripts/install-service.sh). A fake pkexec records
// how it was started.
class UpdaterElevation : public UpdaterTest {
protected:
    void SetUp() override {
        // Must come first: it creates m_Folder, where WriteUpdater puts its script.
        UpdaterTest::SetUp();
        // Everything the unprivileged run needs is reachable by nobody.
        ::chmod(m_Prog.path().c_str(), 0755);
        // Only "out" is open to all, because the fake pkexec writes there as an unprivileged user.
        // "bin" has to stay closed: a pkexec in a folder others can write to is refused, as a case
        // below checks.
        for (const char* folder : {"out", "bin", "actions"}) {
            fs::create_directories(m_Prog / folder);
            ::chmod((m_Prog / folder).c_str(), strcmp(folder, "out") == 0 ? 0777 : 0755);
        }
        WriteUpdater(0);
        // The arguments are written to another name and then renamed, so a test that sees "args"
        // sees all of it, and "uid" is already there. The script never starts the Updater it is
        // given, so the count of runs stays 0.
        proctest::WriteScript(m_Prog / "bin" / "pkexec",
                              "id -u > '" + (m_Prog / "out" / "uid").string() + "'\n"
                              "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" +
                                  (m_Prog / "out" / "args.tmp").string() + "'\n"
                              "mv '" + (m_Prog / "out" / "args.tmp").string() + "' '" +
                                  (m_Prog / "out" / "args").string() + "'\n");
    }
    std::string UpdaterPath() const { return (m_Folder / "Updater").string(); }
    // Always writes the same file, so a new action replaces the previous one. The path and the id
    // can be varied to get an action that does not fit this Updater.
    void WriteAction(const std::string& execPath, const std::string& id = "com.corvane.halvernshare.update") {
        hvtest::WriteFile(m_Prog / "actions" / "com.corvane.halvernshare.update.policy",
                          "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<policyconfig>\n  <action id=\"" + id +
                              "\">\n    <defaults><allow_active>auth_admin_keep</allow_active></defaults>\n"
                              "    <annotate key=\"org.freedesktop.policykit.exec.path\">" + execPath +
                              "</annotate>\n  </action>\n</policyconfig>\n");
    }
    // Update() as a user that is not root (nobody when the test runs as root).
    int UpdateUnprivileged(const std::string& pkexec) {
        SmartPtr<CUpdater> updater = new CUpdater(m_Info, Folder());
        updater->set_PkexecPath(pkexec);
        // Without root there are no rights to give up, so the call is made in this process.
        if (::geteuid() != 0) return updater->Update();
        // A child gives up root, because the test process could not get it back afterwards. It
        // leaves by _exit, so it neither runs the fixture's clean-up nor goes on with the tests.
        pid_t pid = ::fork();
        if (pid == 0) {
            // The order matters: the groups must change while the process is still root, since
            // after setuid it may no longer do so. 99 marks a failure here, apart from the 0 or 1
            // of Update.
            if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(99);
            ::_exit(updater->Update());
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        // -1 stands for a child that did not exit normally, such as one ended by a signal.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    // The base class is built before this member, so m_Prog already has its path here; SetUp
    // creates the folder itself later.
    hvtest::ScopedEnv m_Actions{"HALVERN_SHARE_POLKIT_DIR", (m_Prog / "actions").string()};
};

TEST_F(UpdaterElevation, ThroughPkexecWithTheActionOfOurOwn) {
    WriteAction(UpdaterPath());
    ASSERT_EQ(UpdateUnprivileged((m_Prog / "bin" / "pkexec").string()), 1);
    ASSERT_TRUE(proctest::WaitForFile(m_Prog / "out" / "args"));
    std::string folder = Folder().ToUtf8String();
    // The path of the Updater comes first, as the program pkexec is to run, followed by the same
    // six arguments as in a direct start.
    EXPECT_EQ(Lines(hvtest::ReadFile(m_Prog / "out" / "args")),
              (std::vector<std::string>{UpdaterPath(), "/u", "64", String(kUrl).ToUtf8String(), folder,
                                        folder + "\\HVShare", "/postupdate"}));
    // The recorded user is the caller's, not root: the fake only notes who started it. When the
    // tests run as root, that is 65534, taken on in the child.
    EXPECT_EQ(Lines(hvtest::ReadFile(m_Prog / "out" / "uid")),
              std::vector<std::string>{std::to_string(::geteuid() == 0 ? 65534 : ::geteuid())});
    EXPECT_EQ(Runs(), 0);  // the Updater itself only through pkexec
}

TEST_F(UpdaterElevation, WithoutPkexecOrOurActionNothingStarts) {
    // The order of the rows matters, because their changes add up. "no action" must come first, as
    // nothing removes the policy file again, and the row that opens "bin" must be last, as its
    // mode is not restored. Each row otherwise has what a start needs, so one cause is tested at a
    // time.
    struct Case {
        const char* what;
        std::function<void()> arrange;
        std::string pkexec;
    } cases[] = {
        {"no action", [] {}, (m_Prog / "bin" / "pkexec").string()},
        {"an action for another Updater", [&] { WriteAction("/opt/elsewhere/Updater"); },
         (m_Prog / "bin" / "pkexec").string()},
        {"an action of another id", [&] { WriteAction(UpdaterPath(), "org.example.other"); },
         (m_Prog / "bin" / "pkexec").string()},
        {"no pkexec", [&] { WriteAction(UpdaterPath()); }, (m_Prog / "bin" / "missing").string()},
        {"a pkexec others can change", [&] {
             WriteAction(UpdaterPath());
             ::chmod((m_Prog / "bin").c_str(), 0777);
         }, (m_Prog / "bin" / "pkexec").string()},
    };
    for (const Case& c : cases) {
        c.arrange();
        EXPECT_EQ(UpdateUnprivileged(c.pkexec), 0) << c.what;
    }
    // Writing "uid" is the first thing the fake pkexec does, so its absence shows that it was
    // never started in any row.
    EXPECT_FALSE(fs::exists(m_Prog / "out" / "uid"));
    EXPECT_EQ(Runs(), 0);
}

TEST_F(UpdaterTest, TaskDoesNothingWhileChecksAreOff) {
    WriteUpdater(6);
    // Run first without the test storing a CheckForUpdates value, then with 0: both mean off, and
    // the task still ends with 1.
    EXPECT_EQ(RunTask(), 1);
    Enable(0);
    EXPECT_EQ(RunTask(), 1);
    EXPECT_EQ(Runs(), 0);
    EXPECT_EQ(StoredTime(), -1);
}

TEST_F(UpdaterTest, UpToDateStoresTheTimeAndASecondStartTheSameDayDoesNotRun) {
    WriteUpdater(6);
    Enable(1);
    MakeWindow();
    // Taken before the run, so the stored time must lie between the two readings, with a second of
    // slack on either side.
    int64_t before = static_cast<int64_t>(::time(nullptr));
    EXPECT_EQ(RunTask(), 1);
    EXPECT_EQ(Runs(), 1);
    int64_t stored = StoredTime();
    EXPECT_GE(stored, before - 1);
    EXPECT_LE(stored, static_cast<int64_t>(::time(nullptr)) + 1);
    EXPECT_EQ(RunTask(), 1);
    EXPECT_EQ(Runs(), 1) << "the second start within a day ran the Updater";
    // The window exists, so an empty list means that exit code 6 posts nothing, not that there was
    // nowhere to post to.
    EXPECT_TRUE(m_Recorder->Messages().empty());
}

TEST_F(UpdaterTest, NewerVersionPostsTheMessageAndStoresTheTime) {
    WriteUpdater(7);
    Enable(1);
    MakeWindow();
    EXPECT_EQ(RunTask(), 1);
    // Comparing the whole list also rules out a second message or one of another number.
    EXPECT_EQ(m_Recorder->Messages(), std::vector<Win32::UINT>{1226u});
    EXPECT_NE(StoredTime(), -1);
}

TEST_F(UpdaterTest, OtherExitCodesRecordNothing) {
    // 2 is neither 6 nor 7, so it says nothing about versions. No time is stored, and the next
    // start therefore checks again rather than waiting a day.
    WriteUpdater(2);
    Enable(1);
    MakeWindow();
    EXPECT_EQ(RunTask(), 1);
    EXPECT_EQ(RunTask(), 1);
    EXPECT_EQ(Runs(), 2) << "every start checks again";
    EXPECT_EQ(StoredTime(), -1);
    EXPECT_TRUE(m_Recorder->Messages().empty());
    fs::remove(m_Folder / "Updater");
    EXPECT_EQ(RunTask(), 1) << "a missing Updater is an ordinary outcome";
}

TEST_F(UpdaterTest, StoredValuesThatAreNoValidRecentCheckAreChecked) {
    // Exit code 2 stores no time, so a run cannot replace the value it was given to judge.
    WriteUpdater(2);
    Enable(1);
    int64_t now = static_cast<int64_t>(::time(nullptr));
    uint32_t dword = 5;
    uint64_t garbage = 0xFFFFFFFFFFFFFFFFULL;
    struct Case {
        const char* what;
        uint32_t type;
        const void* bytes;
        uint32_t size;
    } cases[] = {
        {"4 bytes", Win32::REG_BINARY, &garbage, 4},
        {"REG_DWORD", Win32::REG_DWORD, &dword, 4},
        {"not a valid time", Win32::REG_BINARY, &garbage, 8},
    };
    int expected = 0;
    for (const Case& c : cases) {
        StoreLast(c.type, c.bytes, c.size);
        EXPECT_EQ(RunTask(), 1) << c.what;
        // The expected count goes up before the comparison: each row must add exactly one run.
        EXPECT_EQ(Runs(), ++expected) << c.what;
    }
    // Without a case for future times, a clock once set wrong could hold back checks until that
    // time came.
    StoreLastTime(now + 3600);
    EXPECT_EQ(RunTask(), 1);
    EXPECT_EQ(Runs(), ++expected) << "a time in the future";
    StoreLastTime(now - 2 * 86400);
    EXPECT_EQ(RunTask(), 1);
    EXPECT_EQ(Runs(), ++expected) << "two days old";
    // 3600 seconds is within the day of 86400, so this start is skipped and the expected count is
    // not raised.
    StoreLastTime(now - 3600);
    EXPECT_EQ(RunTask(), 1);
    EXPECT_EQ(Runs(), expected) << "an hour old";
}

TEST_F(UpdaterTest, CancelAndTimeLimitEndTheUpdatersGroup) {
    // The script starts a child of its own, notes the child's process id and waits for it. Ending
    // the script alone would leave the sleep running, so looking for that id shows whether the
    // whole group was ended.
    WriteUpdater(6, "sleep 60 &\necho $! > '" + (m_Prog / "pid").string() + "'\nwait\n");
    Enable(1);
    SmartPtr<CCheckForUpdatesTask> task = MakeTask();
    ASSERT_EQ(task->Start(nullptr), 1);
    // Cancelling before this file exists could hit the script before it had started its child.
    ASSERT_TRUE(proctest::WaitForFile(m_Prog / "pid"));
    int result = -1;
    EXPECT_EQ(task->CancelAndWait(), 1);
    EXPECT_EQ(task->GetResult(&result), 1);
    EXPECT_EQ(result, 1);
    // The script would have exited with 6, which stores the time; a cancelled check must not count
    // as the check of that day.
    EXPECT_EQ(StoredTime(), -1);
    pid_t child = static_cast<pid_t>(std::stol(hvtest::ReadFile(m_Prog / "pid")));
    // The process may take a moment to disappear after the signal, so it is looked for up to 500
    // times, 20 ms apart.
    for (int i = 0; i < 500 && proctest::ProcessExists(child); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(proctest::ProcessExists(child));

    // Removed so that the wait below finds the id written by the second run, not the old one.
    fs::remove(m_Prog / "pid");
    SmartPtr<CUpdater> updater = new CUpdater(m_Info, Folder());
    updater->set_CheckTimeout(300);
    // Nobody cancels here: the time limit ends the run, and the check gives 1 like one that could
    // not run, not the script's 6.
    EXPECT_EQ(updater->CheckForUpdates(), 1);
    ASSERT_TRUE(proctest::WaitForFile(m_Prog / "pid"));
    child = static_cast<pid_t>(std::stol(hvtest::ReadFile(m_Prog / "pid")));
    for (int i = 0; i < 500 && proctest::ProcessExists(child); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(proctest::ProcessExists(child));
}

TEST(UpdaterTime, LocalFileTimesRoundTrip) {
    // Covers the Unix epoch itself, one day after it, a fixed later time and the present. The
    // result starts at -1, so the epoch's 0 has to be written by the conversion.
    for (int64_t t : {int64_t{0}, int64_t{86400}, int64_t{1714568645}, static_cast<int64_t>(::time(nullptr))}) {
        int64_t back = -1;
        ASSERT_TRUE(CCheckForUpdatesTask::UnixFromLocalFileTime(CCheckForUpdatesTask::LocalFileTimeFromUnix(t), back));
        EXPECT_EQ(back, t);
    }
    int64_t t = 0;
    EXPECT_FALSE(CCheckForUpdatesTask::UnixFromLocalFileTime(0xFFFFFFFFFFFFFFFFULL, t));
    // A file time of 0 lies in 1601. It counts as valid, unlike the value above, but comes out as
    // 0 and not as a negative Unix time.
    EXPECT_TRUE(CCheckForUpdatesTask::UnixFromLocalFileTime(0, t));
    EXPECT_EQ(t, 0) << "a year before 1900 gives 0";
}

}  // namespace
