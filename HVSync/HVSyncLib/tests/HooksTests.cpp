// What the core starts and asks outside the process: the background service
// (a mock systemd), toasts through a recording notifier in the console
// session (a mock logind) or, without logind, in the process's own session
// (or the log line that says why none was shown), the toast of a clipboard
// copy that left entries
// out, the restart with "/wait", the update address and
// the sync and transfer log paths.
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "AdvancedPlatform/SystemUtil.h"
#include "AppStubRecords.h"
#include "ClipboardEngines.h"
#include "CoreTestSupport.h"
#include "DbusMock.h"
#include "HVSyncLib/CoreUiState.h"
#include "HVSyncLib/OrvelleMetrics.h"
#include "Platform/Platform.h"
#include "Platform/TempDirectoryPool.h"
#include "RemoteDisplay/Model/ClipboardState.h"
#include "ScopedEnv.h"
#include "TransportLog.h"

namespace {

using namespace coretest;
using Base::SmartPtr;
using Base::String;
using HVSyncLib::CCoreUiState;
using hvtest::BusValue;
using hvtest::DbusMock;

constexpr const char* kManager = "org.freedesktop.systemd1.Manager";

// Adds up the recorded calls of the four methods that could change a unit's state, counted since
// the last ClearCalls. Zero therefore means the code under test only asked about the service and
// touched nothing.
size_t ControlCalls(DbusMock& mock) {
    size_t n = 0;
    for (const char* m : {"StartUnit", "StopUnit", "RestartUnit", "ReloadOrRestartUnit"})
        n += mock.GetMethodCalls("systemd", "", m).size();
    return n;
}

// Takes one unit through three states in order: unknown, running, stopped. Each step builds on the
// state the step before left in the mock, so the blocks cannot be reordered. The mock's
// environment is exported after PrivateComputer is made, because that one's system bus address
// leads nowhere and the mock's must be the one in force.
TEST(ServiceHooks, EnsureServiceRunningStartsOnlyAStoppedService) {
    HV_REQUIRE_DBUSMOCK();
    PrivateComputer computer;
    DbusMock mock;
    ASSERT_TRUE(mock.StartSystemd()) << mock.error();
    mock.ExportEnvironment();

    // Not installed: 0, nothing started.
    EXPECT_EQ(0, CCoreUiState::EnsureServiceRunning());
    EXPECT_EQ(0u, ControlCalls(mock));

    // Installed and running: 1 without any control.
    ASSERT_TRUE(mock.MockCall("systemd", "", "AddMockUnit", {BusValue::Str("HVService.service")}));
    // The test starts the unit itself, over the same bus the mock records. That StartUnit would
    // count as a control call, so the record is cleared before the code under test runs.
    ASSERT_TRUE(mock.Call(DbusMock::Bus::System, "org.freedesktop.systemd1", "/org/freedesktop/systemd1", kManager,
                          "StartUnit", {BusValue::Str("HVService.service"), BusValue::Str("replace")}));
    ASSERT_TRUE(mock.ClearCalls("systemd", ""));
    EXPECT_EQ(1, CCoreUiState::EnsureServiceRunning());
    EXPECT_EQ(0u, ControlCalls(mock));

    // Installed and stopped: one StartUnit.
    ASSERT_TRUE(mock.Call(DbusMock::Bus::System, "org.freedesktop.systemd1", "/org/freedesktop/systemd1", kManager,
                          "StopUnit", {BusValue::Str("HVService.service"), BusValue::Str("replace")}));
    ASSERT_TRUE(mock.ClearCalls("systemd", ""));
    // The result is 1 both for a service that was running already and for one just started, so the
    // return value cannot tell the two apart. Only the recorded calls can.
    EXPECT_EQ(1, CCoreUiState::EnsureServiceRunning());
    std::vector<hvtest::MockMethodCall> starts = mock.GetMethodCalls("systemd", "", "StartUnit");
    ASSERT_EQ(1u, starts.size());
    EXPECT_EQ("HVService.service", starts[0].args[0].AsString());
    // The sum over all four methods is also 1, so the one StartUnit was not joined by a stop or a
    // restart.
    EXPECT_EQ(1u, ControlCalls(mock));
}

// With no bus to ask, both calls report 0 instead of throwing, the same answer
// EnsureServiceRunning gives for a service that is not installed.
TEST(ServiceHooks, WithoutAServiceManagerEverythingIsZero) {
    PrivateComputer computer;  // the system bus address leads nowhere
    EXPECT_EQ(0, CCoreUiState::EnsureServiceRunning());
    EXPECT_EQ(0, CCoreUiState::StopService());
}

// A core whose notifier is the recorder; it counts the toasts asked for.
class RecordingNotifierCore : public CCoreUiState {
public:
    explicit RecordingNotifierCore(std::string notifier) : m_Notifier(std::move(notifier)) {}
    // Replaces the lookup beside the program, so that the base class starts the recorder as if it
    // were the installed notifier.
    String GetNotifyHelperPath() override { return String::FromUtf8(m_Notifier.c_str()); }
    // Counts the request and then lets the base class carry it out, so the notifier really is
    // started. The Capture classes further down stop at this point instead.
    int ShowToast(String text, String title, int image) override {
        ++toasts;
        return CCoreUiState::ShowToast(text, title, image);
    }
    int toasts = 0;

private:
    std::string m_Notifier;
};

// Falls back to "root" when the user database has no entry for the uid, as can happen in a
// container. The name is copied into the returned string, since getpwuid hands out storage that a
// later call may overwrite.
std::string UserName() {
    struct passwd* pw = ::getpwuid(::getuid());
    return pw ? pw->pw_name : "root";
}

// Records pile up in the recorder: WaitForRuns takes the total number of runs expected so far, not
// the number of new ones. The waits are therefore for 1, 2 and 3, and the newest run is at index
// 0, 1 and 2.
TEST(ToastHooks, TheNotifierGetsFiveArgumentsWholeInTheConsoleSession) {
    HV_REQUIRE_DBUSMOCK();
    PrivateComputer computer;
    DbusMock mock;
    // The mock console session belongs to the user who runs the test, so the uid recorded for the
    // notifier can be compared with getuid().
    ASSERT_TRUE(mock.StartLogind(static_cast<uint32_t>(::getuid()), UserName())) << mock.error();
    mock.ExportEnvironment();
    Recorder notifier("HVNotify");
    SmartPtr<RecordingNotifierCore> core = new RecordingNotifierCore(notifier.program());

    ASSERT_EQ(1, core->ShowNotification(1));
    std::vector<hvtest::AppStubRecord> runs = notifier.WaitForRuns(1);
    ASSERT_EQ(1u, runs.size());
    // The recorded argv starts with the program itself, followed by the switch, the text, the
    // title and the image file. Type 1 passes image 1, which arrives as "hero.png"; image 2 below
    // becomes "herosm.png" and image 0 an empty string.
    EXPECT_EQ((std::vector<std::string>{notifier.program(), "-ToastNotify",
                                        "Your computer is connected to another PC using Halvern\u2122 Share",
                                        "Connected via Halvern\u2122 Share", "hero.png"}),
              runs[0].argv);
    EXPECT_EQ(::getuid(), runs[0].uid);

    // Quotes, backslashes and a length far beyond 260 characters arrive whole.
    std::u16string text = u"say \"hi\" \\\" to \"everyone\" ";
    while (text.size() < 400) text += u"abcdefghij\"";
    // The text begins with 26 characters and gains 11 in each round, so 34 rounds bring it to
    // exactly 400. Every round adds another quote, which would split or shorten the argument if
    // the command line were joined and parsed again without proper quoting.
    ASSERT_EQ(1, core->ShowToast(String(std::u16string_view(text)), u"T\"itle", 2));
    runs = notifier.WaitForRuns(2);
    ASSERT_EQ(2u, runs.size());
    EXPECT_EQ((std::vector<std::string>{notifier.program(), "-ToastNotify", String(std::u16string_view(text)).ToUtf8String(),
                                        "T\"itle", "herosm.png"}),
              runs[1].argv);

    // Another type: an empty image argument.
    ASSERT_EQ(1, core->ShowNotification(2));
    runs = notifier.WaitForRuns(3);
    ASSERT_EQ(3u, runs.size());
    EXPECT_EQ((std::vector<std::string>{notifier.program(), "-ToastNotify",
                                        "The connection between the other computer was interrupted",
                                        "Connection Lost", ""}),
              runs[2].argv);

    // Types outside 1..10 start nothing.
    const int before = core->toasts;
    // The counter stands at 3 here, one for each toast above. 0 and 11 are the nearest values
    // outside the range, and the unchanged counter shows that they are turned down before
    // ShowToast is reached, not by a start that failed.
    EXPECT_EQ(0, core->ShowNotification(0));
    EXPECT_EQ(0, core->ShowNotification(11));
    EXPECT_EQ(before, core->toasts);
}

// Where logind knows no console session (a nested or remote X session, a
// container): the notifier starts in this process's own graphical session,
// with this process's environment, when it has a display and a session bus;
// without them nothing starts and the log says why no toast was shown.
TEST(ToastHooks, WithoutAConsoleSessionTheToastGoesToThisProcesssSessionOrTheLogSaysWhy) {
    PrivateComputer computer;  // no logind: the system bus leads nowhere
    AdvancedPlatform::CDesktopSession console;
    // The private bus address does not hide the files logind keeps on the machine. Where these
    // name a console session, the fallback tested here is never taken, so the test skips instead
    // of failing.
    if (AdvancedPlatform::CSystemUtil::FindConsoleSession(console))
        GTEST_SKIP() << "logind's own files name a console session here";
    transporttest::TransportLog log;
    ASSERT_TRUE(log.Opened());
    Recorder notifier("HVNotify");
    SmartPtr<RecordingNotifierCore> core = new RecordingNotifierCore(notifier.program());
    const std::string bus = "unix:path=" + (computer.dir() / "session-bus").string();
    // Cleared for the whole test, because either variable counts as a display. On a Wayland
    // desktop the "no display" case would otherwise find one.
    hvtest::ScopedEnv wayland("WAYLAND_DISPLAY", std::nullopt);
    const std::string file = "A file session has started", title = "File Sharing Started";
    {
        SCOPED_TRACE("a display and a session bus");
        // These settings last only to the end of the block. The cases further down make their own
        // and must not inherit a session bus from here.
        hvtest::ScopedEnv display("DISPLAY", ":96");
        hvtest::ScopedEnv sessionBus("DBUS_SESSION_BUS_ADDRESS", bus);
        ASSERT_EQ(1, core->ShowNotification(3));
        std::vector<hvtest::AppStubRecord> runs = notifier.WaitForRuns(1);
        ASSERT_EQ(1u, runs.size());
        EXPECT_EQ((std::vector<std::string>{notifier.program(), "-ToastNotify", file, title, ""}), runs[0].argv);
        // There is no console user to start the notifier for, so it runs as the effective user of
        // this process.
        EXPECT_EQ(::geteuid(), runs[0].uid);
        EXPECT_EQ(":96", runs[0].Env("DISPLAY"));
        EXPECT_EQ(bus, runs[0].Env("DBUS_SESSION_BUS_ADDRESS"));
        // HOME and XDG_RUNTIME_DIR come from the PrivateComputer and are not set in this block, so
        // their arrival shows that the notifier gets more of the environment than the two display
        // and bus variables.
        EXPECT_EQ((computer.dir() / "home").string(), runs[0].Env("HOME"));
        EXPECT_EQ((computer.dir() / "runtime").string(), runs[0].Env("XDG_RUNTIME_DIR"));
        EXPECT_EQ(0u, log.CountContaining("No toast shown"));
    }
    // Both reasons share this beginning. The display is reported first: the "no display" case
    // lacks a session bus as well, yet its line names only the display.
    const std::string noSession = "No toast shown: logind has no console session of a user, and this process has ";
    struct Case {
        const char* name;
        bool display;
        std::string line;
    } cases[] = {
        {"no display", false, noSession + "no display (DISPLAY and WAYLAND_DISPLAY are not set)"},
        {"a display without a session bus", true,
         noSession + "no session bus (DBUS_SESSION_BUS_ADDRESS is not set and " +
             (computer.dir() / "runtime" / "bus").string() + " is no socket)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // An optional, because the variable is set in one branch and unset in the other, while the
        // ScopedEnv has to live until the end of the iteration to cover the call below.
        std::optional<hvtest::ScopedEnv> display;
        if (c.display)
            display.emplace("DISPLAY", ":96");
        else
            display.emplace("DISPLAY", std::nullopt);
        // An unset address is not enough to be without a bus: a socket named "bus" in
        // XDG_RUNTIME_DIR would serve too. That is why the expected line names that path as well.
        hvtest::ScopedEnv sessionBus("DBUS_SESSION_BUS_ADDRESS", std::nullopt);
        EXPECT_EQ(0, core->ShowNotification(3));
        EXPECT_EQ(1u, log.Count(c.line));
    }
    // Still the one record from the first block, so neither of the two refused cases started the
    // notifier.
    EXPECT_EQ(1u, hvtest::ReadAppStubRecords(notifier.Records()).size());
}

// Types 3, 5 and 7 share one text, and so do 4, 6 and 8; only the title tells them apart. A mix-up
// between such types shows in the title check alone. Type 1 is the only one with an image.
TEST(ToastHooks, TheTenNotificationTypesAndTheirTexts) {
    struct Case {
        int type;
        const char* text;
        const char* title;
        int image;
    };
    const Case cases[] = {
        {1, "Your computer is connected to another PC using Halvern\u2122 Share", "Connected via Halvern\u2122 Share", 1},
        {2, "The connection between the other computer was interrupted", "Connection Lost", 0},
        {3, "A file session has started", "File Sharing Started", 0},
        {4, "A file session is open on the other PC, this PC files are visible and available to transfer on the other PC",
         "Files Visible to Other PC", 0},
        {5, "A file session has started", "Migration Started", 0},
        {6, "A file session is open on the other PC, this PC files are visible and available to transfer on the other PC",
         "Migration Files Visible", 0},
        {7, "A file session has started", "Sync Started", 0},
        {8, "A file session is open on the other PC, this PC files are visible and available to transfer on the other PC",
         "Sync Files Visible to Other PC", 0},
        {9, "A screen sharing session has started", "Screen Sharing Started", 0},
        {10, "A screen sharing session is open on the other PC, this PCs screen is visible to the other PC",
         "Your Screen is Visible", 0},
    };
    // Records what reaches ShowToast without starting anything.
    class Capture : public CCoreUiState {
    public:
        int ShowToast(String text, String title, int image) override {
            last = {text.ToUtf8String(), title.ToUtf8String()};
            lastImage = image;
            // A value that is neither the usual 0 nor 1, so that finding it in ShowNotification's
            // result proves the result of ShowToast is handed back unchanged.
            return 7;
        }
        std::pair<std::string, std::string> last;
        // No type uses -1, so an override that was never called cannot pass for one called with
        // image 0.
        int lastImage = -1;
    };
    SmartPtr<Capture> core = new Capture();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        EXPECT_EQ(7, core->ShowNotification(c.type));
        EXPECT_EQ(c.text, core->last.first);
        EXPECT_EQ(c.title, core->last.second);
        EXPECT_EQ(c.image, core->lastImage);
    }
    // Text number 0 gives an empty text, and the toast is still asked for; the title is looked up
    // by its own number.
    EXPECT_EQ(7, core->ShowToastFromResources(0, 31009, 5));
    EXPECT_EQ("", core->last.first);
    EXPECT_EQ("Connection Lost", core->last.second);
}

// The other computer's folder copied through the shared clipboard, with a
// symbolic link in it: the file arrives, the link is left out, and a toast
// of the core in force names the link in the explorer's words.
TEST(ToastHooks, AClipboardCopyThatLeavesOutALinkOrCannotStartSaysSoInAToast) {
    // The copy runs as a task that the test waits for, so ShowToast may be called from another
    // thread than the one that reads the list. The mutex guards the list for both.
    class Capture : public CCoreUiState {
    public:
        int ShowToast(String text, String title, int image) override {
            std::lock_guard<std::mutex> guard(lock);
            toasts.push_back({text.ToUtf8String(), title.ToUtf8String(), image});
            return 1;
        }
        struct Toast {
            std::string text, title;
            int image;
        };
        std::mutex lock;
        std::vector<Toast> toasts;
    };
    hvtest::ClipboardEngines engines;
    ASSERT_TRUE(engines.Start()) << engines.error;
    engines.WritePeerFile("docs/dir/a.txt", "a");
    // The target is relative and exists beside the link, so the link is a working one. It is left
    // out for being a link, not because it leads nowhere.
    std::filesystem::create_symlink("a.txt", engines.PeerPath("docs/dir/link"));
    SmartPtr<Capture> core = new Capture();
    // Holds a reference to the core that was in force, which keeps it alive while the recording
    // one takes its place.
    const SmartPtr<CCoreUiState> previous = CCoreUiState::GetInstance();
    // MakeClipboardFileTransfer is static and is given no core, so the toast goes to whichever
    // instance is set here.
    CCoreUiState::SetInstance(core.Get());
    // Puts the old core back even when an ASSERT leaves the test early. It is declared after the
    // recording core and so destroyed before it, which means the global instance is already
    // switched back when the test drops its own reference.
    struct Restore {
        SmartPtr<CCoreUiState> core;
        ~Restore() { CCoreUiState::SetInstance(core); }
    } restore{previous};

    SmartPtr<RemoteDisplay::CMemoryClipboard> clipboard = new RemoteDisplay::CMemoryClipboard();
    SmartPtr<RemoteDisplay::IClipboardFileTransfer> transfer =
        CCoreUiState::MakeClipboardFileTransfer(clipboard.Get(), engines.receiver);
    ASSERT_TRUE(transfer);
    SmartPtr<RemoteDisplay::ClipboardFileInfoList> files = new RemoteDisplay::ClipboardFileInfoList();
    files->Add(new RemoteDisplay::CClipboardFileInfo(String(u"C:\\docs\\dir"), 1, 0));
    // The 1 only says that the copy was started. How it ended comes from Wait: the second copy
    // below also returns 1 here and then ends with 0.
    ASSERT_EQ(1, transfer->CopyFilesFromRemote(files, 0));
    int copied = -1;
    engines.receiver->ClipboardTask->Wait(&copied);
    EXPECT_EQ(1, copied);

    std::vector<std::string> offered;
    ASSERT_EQ(1, clipboard->Open(0));
    clipboard->GetDroppedFiles(offered);
    clipboard->Close();
    // The folder itself is offered as one entry, not its contents one by one, so the file is
    // looked for below offered[0].
    ASSERT_EQ(1u, offered.size());
    EXPECT_EQ("a", hvtest::ReadFile(std::filesystem::path(offered[0]) / "a.txt"));
    // symlink_status looks at the entry itself. A plain exists() follows links and would report a
    // copied link with a missing target as absent.
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(std::filesystem::path(offered[0]) / "link")));
    {
        // The lock is held only in this block. The second copy needs the same mutex in ShowToast,
        // so holding it while waiting for that copy would block both for good.
        std::lock_guard<std::mutex> guard(core->lock);
        ASSERT_EQ(1u, core->toasts.size());
        const Capture::Toast& toast = core->toasts[0];
        EXPECT_EQ("Clipboard Sharing", toast.title);
        EXPECT_EQ(0, toast.image);
        // rfind with position 0 matches only at the very start, so this is a "starts with" check.
        // It ends at "(on " because the computer's name follows.
        EXPECT_EQ(0u, toast.text.rfind("These items in 'C:\\docs\\dir (on ", 0)) << toast.text;
        EXPECT_NE(std::string::npos, toast.text.find("C:\\docs\\dir\\link (on ")) << toast.text;
        EXPECT_NE(std::string::npos, toast.text.find("): a link")) << toast.text;
    }

    // A copy that cannot start (a link stands where the folder for
    // temporary files belongs) says why in the same toast.
    std::filesystem::remove_all(engines.PoolBase());
    // The target of the link is a real folder, so files could be written through it. The copy has
    // to fail because a link stands there, not because the path is unusable.
    std::filesystem::create_directories(engines.PoolBase().parent_path() / "elsewhere");
    std::filesystem::create_directory_symlink(engines.PoolBase().parent_path() / "elsewhere", engines.PoolBase());
    ASSERT_EQ(1, transfer->CopyFilesFromRemote(files, 0));
    // copied still holds the 1 of the first copy; Wait overwrites it, so the 0 below is the result
    // of this one.
    engines.receiver->ClipboardTask->Wait(&copied);
    EXPECT_EQ(0, copied);
    {
        std::lock_guard<std::mutex> guard(core->lock);
        // The list was not cleared, so the toast of the failed copy is the second entry.
        ASSERT_EQ(2u, core->toasts.size());
        EXPECT_EQ("Clipboard Sharing", core->toasts[1].title);
        EXPECT_EQ(0u, core->toasts[1].text.rfind("The files copied on the other computer cannot be received: ", 0))
            << core->toasts[1].text;
    }
    // The engines stop before the pool's folders are removed, so no copy can still be using them.
    // The pool is a global and outlives the test.
    engines.Stop();
    Platform::g_TempDirectoryPool->RemoveAll();
}

// Uses the plain core without an override, so the real lookup runs against the folder of the test
// program. It relies on no notifier lying there.
TEST(ToastHooks, NoNotifierBesideTheProgram) {
    PrivateComputer computer;
    transporttest::TransportLog log;
    ASSERT_TRUE(log.Opened());
    SmartPtr<CCoreUiState> core = new CCoreUiState();
    EXPECT_EQ(String(u""), core->GetNotifyHelperPath());
    EXPECT_EQ(0, core->ShowNotification(1));
    const std::string path = HVSyncLib::ProgramFolder() + "/HVNotify";
    // Count compares whole lines: were it a search for a part, the shorter text below would be
    // found in these lines too and not give 1. The two lines come from the direct call above and
    // from the lookup that ShowNotification makes itself.
    EXPECT_EQ(2u, log.Count("HVNotify.exe not found at " + path));
    EXPECT_EQ(1u, log.Count("HVNotify.exe not found"));
}

// The notifier is found where the install puts it (beside the program) and
// where the build puts it (HVSync/HVNotify beside the program's HVSync/HVSync).
TEST(ToastHooks, TheNotifierIsFoundBesideTheProgramOrInTheBuildTree) {
    hvtest::TempDir dir;
    const fs::path root = dir.path();
    struct Case {
        const char* what;
        std::vector<std::string> files;    // made, relative to the root
        std::vector<std::string> folders;  // made, relative to the root
        std::string program;               // the program's folder
        std::string found;                 // "" for none
    };
    // Each case has a top folder of its own, so the cases can share one root without finding each
    // other's files. The build location counts only when the program's folder and its parent are
    // both named HVSync: case "e" fails on the parent "other", case "f" on the last name
    // "HVSyncLib". In case "c" the name beside the program is taken by a folder, so the search
    // goes on to the build tree.
    const Case cases[] = {
        {"installed", {"opt/HVNotify"}, {}, "opt", "opt/HVNotify"},
        {"built", {"build/HVSync/HVNotify/HVNotify"}, {"build/HVSync/HVSync"}, "build/HVSync/HVSync",
         "build/HVSync/HVNotify/HVNotify"},
        {"beside first", {"b/HVSync/HVSync/HVNotify", "b/HVSync/HVNotify/HVNotify"}, {}, "b/HVSync/HVSync",
         "b/HVSync/HVSync/HVNotify"},
        {"a folder of that name beside", {"c/HVSync/HVNotify/HVNotify"}, {"c/HVSync/HVSync/HVNotify"},
         "c/HVSync/HVSync", "c/HVSync/HVNotify/HVNotify"},
        {"a build tree without it", {}, {"d/HVSync/HVSync", "d/HVSync/HVNotify"}, "d/HVSync/HVSync", ""},
        {"not a build tree's folder", {"e/other/HVNotify/HVNotify"}, {"e/other/HVSync"}, "e/other/HVSync", ""},
        {"another program folder", {"f/HVSync/HVNotify/HVNotify"}, {"f/HVSync/HVSyncLib"}, "f/HVSync/HVSyncLib", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const std::string& folder : c.folders) fs::create_directories(root / folder);
        for (const std::string& file : c.files) {
            fs::create_directories((root / file).parent_path());
            // The temporary stream closes the file at the end of this statement. The file gets no
            // execute permission and is found all the same, so the lookup goes by the kind of
            // entry and not by whether it can be run.
            std::ofstream(root / file) << "#!/bin/sh\n";
        }
        // An empty result has to stay empty: joining the root with "" would give the root with a
        // slash at its end.
        const std::string expected = c.found.empty() ? std::string() : (root / c.found).string();
        EXPECT_EQ(CCoreUiState::FindNotifyHelper((root / c.program).string()), expected);
        // For std::filesystem the parent of "a/b/" is "a/b" and not "a", so a trailing slash could
        // make the lookup miss the build tree. Both spellings must give the same answer.
        EXPECT_EQ(CCoreUiState::FindNotifyHelper((root / c.program).string() + "/"), expected);
    }
    EXPECT_EQ(CCoreUiState::FindNotifyHelper(""), "");
}

TEST(RestartHook, StartsTheProgramAgainWithWait) {
    PrivateComputer computer;
    Recorder program("HVShare");
    // The setting is static and outlives the core, which is why the test clears it again at the
    // end.
    CCoreUiState::SetRestartProgram(program.program());
    SmartPtr<CCoreUiState> core = new CCoreUiState();
    EXPECT_EQ(1, core->RestartElevated());
    std::vector<hvtest::AppStubRecord> runs = program.WaitForRuns(1);
    ASSERT_EQ(1u, runs.size());
    EXPECT_EQ((std::vector<std::string>{program.program(), "/wait"}), runs[0].argv);
    // A program that cannot be started is reported as 0, not by an exception.
    CCoreUiState::SetRestartProgram("/nonexistent/HVShare");
    EXPECT_EQ(0, core->RestartElevated());
    CCoreUiState::SetRestartProgram("");
}

// Only letters and digits of the branch count, in lower case: " Beta-2 " becomes "beta2" and
// "../x/Y" becomes "xy", so a branch cannot lead out of the v1 folder. When nothing remains, as
// with "---", the address has no branch part. 49 letters are the longest accepted; 50 are not cut
// short but treated as no branch.
TEST(UpdateHook, TheBranchPicksTheVersionFile) {
    struct Case {
        const char* what;
        const char16_t* branch;  // null: no value
        std::string address;
    };
    const std::string fortyNine(49, 'b');
    // The table below stores plain pointers into this string and the next, so both must outlive
    // it.
    const std::u16string fifty16(50, u'a');
    const std::u16string fortyNine16(49, u'b');
    const Case cases[] = {
        {"no branch", nullptr, "https://updates.test/hv/v1/version.txt"},
        {"empty branch", u"", "https://updates.test/hv/v1/version.txt"},
        {"letters and digits, lower-cased", u" Beta-2 ", "https://updates.test/hv/v1/beta2/version.txt"},
        {"no letter or digit", u"---", "https://updates.test/hv/v1/version.txt"},
        {"50 letters", fifty16.c_str(), "https://updates.test/hv/v1/version.txt"},
        {"49 letters", fortyNine16.c_str(), "https://updates.test/hv/v1/" + fortyNine + "/version.txt"},
        {"path characters are dropped", u"../x/Y", "https://updates.test/hv/v1/xy/version.txt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new computer for each case, so that the UpdateBranch value of the case before is gone.
        // The "no branch" case depends on finding no value at all.
        PrivateComputer computer;
        HVSyncLib::SetUpdateBaseUrl(u"https://updates.test/hv");
        if (c.branch) {
            ASSERT_TRUE(SetRawValue(HVSyncLib::CApplicationSettings::KeyName, u"UpdateBranch", Win32::REG_SZ,
                                    TextBytes(c.branch)));
        }
        SmartPtr<Platform::CUpdaterInfo> info = CCoreUiState::CreateUpdaterInfo();
        ASSERT_TRUE(info);
        EXPECT_EQ(c.address, info->get_UpdateInfoUrl().ToUtf8String());
        EXPECT_EQ(String(u"HKLM\\Software\\Halvern Share"), info->get_RegistryKey());
        EXPECT_EQ(String(u"64"), info->get_CurrentVersion());
        EXPECT_EQ(String(u"/postupdate"), info->get_PostUpdateArgs());
        EXPECT_FALSE(info->get_AppExe().IsNull());
    }
}

TEST(LogFileHook, SyncAndTransferLogsLiveInTheUsersDataFolder) {
    PrivateComputer computer;
    hvtest::TempDir fixtures;
    // Ann's home is the private computer's folder, so the log folder is made there and not in the
    // home of whoever runs the test. With the limits in login.defs, uid 1000 is an ordinary user
    // and uid 0 is not.
    hvtest::WriteFile(fixtures / "passwd", "root:x:0:0:root:/root:/bin/bash\nann:x:1000:1000:Ann:" +
                                               computer.home().string() + ":/bin/bash\n");
    hvtest::WriteFile(fixtures / "login.defs", "UID_MIN 1000\nUID_MAX 60000\n");
    Platform::CPlatformSources sources;
    sources.passwdFile = (fixtures / "passwd").string();
    sources.loginDefsFile = (fixtures / "login.defs").string();
    sources.currentUid = 1000;
    // The sources are set before Initialize each time, and the platform is shut down before they
    // change for the second round.
    Platform::CPlatform::SetSources(sources);
    ASSERT_EQ(1, Platform::CPlatform::Initialize());
    const std::string folder = (computer.home() / ".local/share/HVNSHARE/Halvern Share").string();
    EXPECT_EQ(folder + "/Sync.log", CCoreUiState::GetLogFilePath(u"").ToUtf8String());
    // A null name and an empty one both mean the sync log.
    EXPECT_EQ(folder + "/Sync.log", CCoreUiState::GetLogFilePath(nullptr).ToUtf8String());
    EXPECT_EQ(folder + "/Transfer.log", CCoreUiState::GetLogFilePath(u"Transfer").ToUtf8String());
    struct stat st {};
    // Nothing but the path was asked for, yet the folder must exist by now, open to its owner
    // alone.
    ASSERT_EQ(0, ::stat(folder.c_str(), &st));
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(0700u, st.st_mode & 0777);
    Platform::CPlatform::Uninitialize();

    // Without a user profile (root is no ordinary user): null.
    sources.currentUid = 0;
    Platform::CPlatform::SetSources(sources);
    ASSERT_EQ(1, Platform::CPlatform::Initialize());
    EXPECT_TRUE(CCoreUiState::GetLogFilePath(u"Sync").IsNull());
    Platform::CPlatform::Uninitialize();
    // Without the platform: null too.
    EXPECT_TRUE(CCoreUiState::GetLogFilePath(u"Sync").IsNull());
    // Gives later tests the default sources back, since the ones set above name files in a
    // temporary folder that is about to go.
    Platform::CPlatform::SetSources(Platform::CPlatformSources());
}

}  // namespace
