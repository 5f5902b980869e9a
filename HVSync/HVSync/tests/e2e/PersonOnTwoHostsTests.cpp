// Two HVShare on two hosts used as a person uses them: every action is the
// real pointer or keyboard on A's X server (XTest); the test control only
// says where things are and reads what they show.
// - The explorer: a click on a folder of either tree shows its files in the
//   list; a file dragged onto the other computer's list arrives there; a
//   folder renamed while a refresh brings a new row before it gets its new
//   name on the other computer's disk, in the list and in the tree; the
//   toast of the file session is shown by the notifier the build put beside
//   HVShare's folder. The transfer dialog's bar follows the bytes written on
//   the other computer, and its Cancel ends the copy without a partial file.
// - The sync folder picker names the folders clicked in its trees and its OK
//   adds them; Sync Options' OK takes the direction chosen in its combo box.
// - The sync's Cancel question belongs to the run: with the copy held (the
//   other computer stopped), a run that ends while it is open closes it and
//   shows its own end; Yes while the run is held stops it, and the finished
//   page says that it was cancelled.
// - The remote-screen window opens at the other screen's size; full screen
//   and Esc bring it back to the same place and size.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <QColor>
#include <QImage>

#include <gtest/gtest.h>

#include "AppTestSupport.h"
#include "DbusMock.h"
#include "OsLayer/Display/Cursor.h"
#include "OsLayer/Display/DisplayConnection.h"
#include "TwoHostsTestSupport.h"
// Last: it brings Xlib, which defines names such as None and Bool.
#include "PersonTestSupport.h"

namespace {

namespace fs = std::filesystem;
using apptest::Clock;
using apptest::explorer::DragRowOnto;
using apptest::explorer::kCompleted;
using apptest::explorer::kDrive;
using apptest::explorer::kFrame;
using apptest::explorer::kLocalList;
using apptest::explorer::kLocalTree;
using apptest::explorer::kRemoteList;
using apptest::explorer::kRemoteTree;
using apptest::Eventually;
using apptest::Has;
using apptest::ParseRect;
using apptest::Rect;
using apptest::Rows;
using apptest::SaveScreen;
using apptest::Seat;
using apptest::Tail;
using apptest::TwoHosts;
using hvtest::AppInstance;

constexpr const char* kTransfer = "CTransferProgressDlg";
// Above the size from which one file is copied in sections at once.
constexpr uint64_t kLargeSize = 300ull << 20;
// What the sections of a large file may have written before the copy hears
// of it: one buffer of each of its 12 sections.
constexpr uint64_t kInFlight = 12ull * 8 * 1048576;

void WriteText(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

std::set<std::string> AsSet(const std::vector<std::string>& texts) { return {texts.begin(), texts.end()}; }

// The bytes of a file that are on the disk (a file written in sections at
// once has holes until each section reaches the next), and its size.
struct OnDisk {
    uint64_t stored = 0, size = 0;
};
OnDisk Written(const fs::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return {};
    const uint64_t size = static_cast<uint64_t>(st.st_size);
    return {std::min<uint64_t>(static_cast<uint64_t>(st.st_blocks) * 512, size), size};
}

// What a copy to `path` has on the disk: the file under its own name once it
// is there, else the temporary copies (".~hv...part") of its folder, where the
// bytes go until the copy is complete.
OnDisk WrittenCopy(const fs::path& path) {
    if (fs::exists(path)) return Written(path);
    OnDisk all;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(path.parent_path(), ec)) {
        const std::string name = entry.path().filename().string();
        if (!apptest::IsTemporaryCopyName(name)) continue;
        const OnDisk one = Written(entry.path());
        all.stored += one.stored;
        all.size += one.size;
    }
    return all;
}

// The progress bar's fraction ("ok VALUE MIN MAX"; 0 while it has no
// range yet); negative when it cannot be read.
double BarFraction(const std::string& answer) {
    long value = 0, low = 0, high = 0;
    if (std::sscanf(answer.c_str(), "ok %ld %ld %ld", &value, &low, &high) != 3) return -1;
    return high > low ? double(value - low) / double(high - low) : 0.0;
}

// Both full editions on "Tools" over the cable.
::testing::AssertionResult BothOnTools(TwoHosts& hosts) {
    if (!hosts.a.Start() || !hosts.b.Start()) return ::testing::AssertionFailure() << "not started";
    for (AppInstance* app : {&hosts.a, &hosts.b}) {
        const std::string page = app->Control("wait-page Tools 120000");
        if (page != "ok Tools") return ::testing::AssertionFailure() << app->HostName() << ": " << page << "\n" << Tail(app->Log());
    }
    return ::testing::AssertionSuccess();
}

TEST(HVSharePersonOnTwoHosts, ExplorerClickedDraggedRenamedAndTheTransferDialogWatchedAndCancelled) {
    HV_REQUIRE_TWO_HOSTS();
    HV_REQUIRE_DBUSMOCK();
    TwoHosts hosts;
    hosts.screens.width = 1280;
    hosts.screens.height = 1024;
    std::string error;
    ASSERT_TRUE(hosts.Prepare(error, false, false)) << error;
    // A's desktop session (logind's), whose bus has a toast server.
    hvtest::DbusMock mock;
    ASSERT_TRUE(mock.StartLogind(static_cast<uint32_t>(::geteuid()), "root", "c1")) << mock.error();
    ASSERT_TRUE(mock.StartNotificationDaemon({"actions", "body"})) << mock.error();
    const fs::path runtime = hosts.a.Folder() / "user-runtime";
    const std::string sessionBus = mock.Address(hvtest::DbusMock::Bus::Session);
    ASSERT_EQ(sessionBus.rfind("unix:path=", 0), 0u) << sessionBus;
    fs::create_directories(runtime / std::to_string(::geteuid()));
    fs::create_symlink(sessionBus.substr(10, sessionBus.find(',') == std::string::npos ? std::string::npos
                                                                                          : sessionBus.find(',') - 10),
                       runtime / std::to_string(::geteuid()) / "bus");
    hosts.a.set_SystemBus(mock.Address(hvtest::DbusMock::Bus::System));
    hosts.a.SetEnvironment("HALVERN_SHARE_USER_RUNTIME_ROOT", runtime.string());
    const fs::path outbox = hosts.a.Folder() / "c" / "outbox";
    const fs::path projects = hosts.b.Folder() / "c" / "Projects";
    const std::string report = "the quarterly report, as A has it\n";
    WriteText(outbox / "report.txt", report);
    {
        std::ofstream large(outbox / "large.bin", std::ios::binary);
        std::string block(1 << 20, '\0');
        for (uint64_t i = 0; i < kLargeSize >> 20; ++i) {
            block[0] = static_cast<char>(i);
            large.write(block.data(), static_cast<std::streamsize>(block.size()));
        }
        ASSERT_TRUE(large.good());
    }
    WriteText(projects / "budget.xls", "numbers");
    WriteText(projects / "notes.txt", "notes");
    WriteText(projects / "plan.doc", "a plan");
    WriteText(projects / "Drafts" / "draft 1.txt", "first draft");
    ASSERT_TRUE(BothOnTools(hosts));
    Seat a(hosts.a, hosts.xa.DisplayName());
    ASSERT_TRUE(a.ok()) << "no X connection or no XTEST";

    // "Explore Files", clicked: the explorer, B on "Now Connected".
    ASSERT_TRUE(a.Click("Tools", "1005"));
    ASSERT_TRUE(Eventually([&] { return hosts.a.Control(std::string("state ") + kFrame).rfind("ok visible=1", 0) == 0; }))
        << Tail(hosts.a.Log());
    ASSERT_EQ(hosts.b.Control("wait-page Now Connected 120000"), "ok Now Connected");
    // The file session's toast, shown by the notifier of the build.
    std::vector<std::string> toasts;
    EXPECT_TRUE(Eventually([&] {
        toasts.clear();
        for (const hvtest::MockMethodCall& call : mock.GetMethodCalls("notification_daemon", "", "Notify"))
            if (call.args.size() >= 5) toasts.push_back(call.args[3].AsString() + ": " + call.args[4].AsString());
        return Has(toasts, "File Sharing Started: A file session has started");
    })) << toasts.size() << " toasts\n" << Tail(hosts.a.Log());
    EXPECT_EQ(hosts.a.Log().find("HVNotify.exe not found"), std::string::npos);

    // A click on a folder of either tree shows its files in the list.
    ASSERT_TRUE(a.OpenInTree(kRemoteTree, std::string(kDrive) + "/Projects"));
    const std::set<std::string> projectRows = {"Drafts", "budget.xls", "notes.txt", "plan.doc"};
    EXPECT_TRUE(Eventually([&] { return AsSet(a.RowsOf(kRemoteList).shown) == projectRows; }))
        << hosts.a.Control(std::string("rows ") + kRemoteList);
    ASSERT_TRUE(a.OpenInTree(kLocalTree, std::string(kDrive) + "/outbox"));
    EXPECT_TRUE(Eventually([&] {
        return AsSet(a.RowsOf(kLocalList).shown) == std::set<std::string>{"large.bin", "report.txt"};
    })) << hosts.a.Control(std::string("rows ") + kLocalList);
    std::cout << "A's screen after the clicks: " << SaveScreen(hosts.xa.DisplayName(), HV_BUILD_DIR "/person-explorer-a.png")
              << std::endl;

    // A file dragged onto the other computer's list arrives there and is shown.
    ASSERT_TRUE(DragRowOnto(a, kLocalList, "report.txt", kRemoteList));
    ASSERT_TRUE(hosts.a.WaitForLog(kCompleted, 600000)) << Tail(hosts.a.Log());
    EXPECT_EQ(apptest::ReadFile(projects / "report.txt"), report);
    EXPECT_TRUE(Eventually([&] { return Has(a.RowsOf(kRemoteList).shown, "report.txt"); }))
        << hosts.a.Control(std::string("rows ") + kRemoteList);

    // Rename, with a refresh while the name is edited that brings a folder
    // in before the one edited: the folder edited gets the name.
    ASSERT_TRUE(a.OpenInTree(kRemoteTree, std::string(kDrive) + "/Projects"));
    ASSERT_TRUE(a.Press(XK_Right));  // the tree shows the folders of Projects
    ASSERT_TRUE(Eventually([&] { return Has(a.RowsOf(kRemoteTree).shown, "Drafts"); }));
    ASSERT_TRUE(a.ClickItem(kRemoteList, "Drafts"));
    ASSERT_TRUE(Eventually([&] { return a.RowsOf(kRemoteList).selected == std::vector<std::string>{"Drafts"}; }));
    ASSERT_TRUE(a.Press(XK_r, {XK_Control_L}));
    ASSERT_TRUE(Eventually([&] { return hosts.a.Control("focus") == "ok QLineEdit\tDrafts"; })) << hosts.a.Control("focus");
    fs::create_directories(projects / "Archive");
    ASSERT_TRUE(a.Press(XK_F5));
    ASSERT_TRUE(Eventually([&] { return Has(a.RowsOf(kRemoteList).shown, "Archive"); }))
        << hosts.a.Control(std::string("rows ") + kRemoteList);
    // The edit goes on over the same folder.
    EXPECT_EQ(hosts.a.Control("focus"), "ok QLineEdit\tDrafts");
    ASSERT_TRUE(a.Press(XK_a, {XK_Control_L}));
    ASSERT_TRUE(a.Type(U"Final"));
    ASSERT_TRUE(a.Press(XK_Return));
    ASSERT_TRUE(Eventually([&] { return fs::exists(projects / "Final" / "draft 1.txt"); })) << Tail(hosts.a.Log());
    EXPECT_FALSE(fs::exists(projects / "Drafts"));
    EXPECT_TRUE(fs::is_directory(projects / "Archive"));
    EXPECT_TRUE(fs::is_empty(projects / "Archive"));
    EXPECT_TRUE(Eventually([&] {
        const std::set<std::string> rows = AsSet(a.RowsOf(kRemoteList).shown);
        return rows.count("Final") && !rows.count("Drafts") && rows.count("Archive");
    })) << hosts.a.Control(std::string("rows ") + kRemoteList);
    EXPECT_TRUE(Eventually([&] {
        const std::vector<std::string> tree = a.RowsOf(kRemoteTree).shown;
        return Has(tree, "Final") && !Has(tree, "Drafts");
    })) << hosts.a.Control(std::string("rows ") + kRemoteTree);

    // The transfer dialog: its bar, read while the large file is copied,
    // stands where the bytes on B's disk stand; Cancel ends the copy and
    // leaves no part of the file.
    ASSERT_TRUE(DragRowOnto(a, kLocalList, "large.bin", kRemoteList));
    ASSERT_EQ(hosts.a.Control(std::string("wait-modal ") + kTransfer + " 120000"), std::string("ok ") + kTransfer);
    const fs::path large = projects / "large.bin";
    const std::string bar = std::string("value ") + kTransfer + "/1055";
    double shownLast = 0, sizeAhead = 0;
    int samples = 0;
    const auto deadline = Clock::now() + std::chrono::seconds(600);
    while (shownLast < 0.6 && Clock::now() < deadline) {
        const OnDisk before = WrittenCopy(large);
        const double shown = BarFraction(hosts.a.Control(bar));
        const OnDisk after = WrittenCopy(large);
        if (shown < 0) break;  // the dialog has gone
        ++samples;
        // Not ahead of the bytes on the disk, and not behind them by more
        // than the sections have in flight.
        EXPECT_LE(shown, double(after.stored) / kLargeSize + 0.002) << "bar " << shown << ", stored " << after.stored;
        EXPECT_GE(shown + 0.002, (double(before.stored) - double(kInFlight)) / kLargeSize)
            << "bar " << shown << ", stored " << before.stored;
        sizeAhead = std::max(sizeAhead, double(before.size) / kLargeSize - shown);
        shownLast = shown;
    }
    std::cout << samples << " readings of the bar; the file's size was ahead of the bar by up to " << sizeAhead * 100
              << "% of the file" << std::endl;
    EXPECT_GT(samples, 0);
    ASSERT_GE(shownLast, 0.6) << "the copy ended or stalled: " << Tail(hosts.a.Log());
    ASSERT_TRUE(a.Click(kTransfer, "2"));
    ASSERT_EQ(hosts.a.Control("wait-modal COrvelleDlg 120000"), "ok COrvelleDlg") << hosts.a.Control("modal");
    EXPECT_TRUE(Eventually([&] { return !fs::exists(large) && WrittenCopy(large).size == 0; }))
        << ::testing::PrintToString(fs::exists(large));
    EXPECT_EQ(apptest::ReadFile(projects / "report.txt"), report);
}

TEST(HVSharePersonOnTwoHosts, SyncFolderPickerNamesTheClickedFoldersAndSyncOptionsOkTakesTheDirection) {
    HV_REQUIRE_TWO_HOSTS();
    TwoHosts hosts;
    hosts.screens.width = 1280;
    hosts.screens.height = 1024;
    std::string error;
    ASSERT_TRUE(hosts.Prepare(error, false, false)) << error;
    WriteText(hosts.a.Folder() / "c" / "data" / "a.txt", "made on A");
    WriteText(hosts.b.Folder() / "c" / "shared" / "b.txt", "made on B");
    ASSERT_TRUE(BothOnTools(hosts));
    Seat a(hosts.a, hosts.xa.DisplayName());
    ASSERT_TRUE(a.ok()) << "no X connection or no XTEST";

    // "Sync Files", then "Add Folder": the picker.
    ASSERT_TRUE(a.Click("Tools", "1007"));
    ASSERT_EQ(hosts.a.Control("wait-page Sync Selection 120000"), "ok Sync Selection") << Tail(hosts.a.Log());
    ASSERT_TRUE(a.Click("Sync Selection", "1008"));
    ASSERT_EQ(hosts.a.Control("wait-modal CSelectFoldersDialog 120000"), "ok CSelectFoldersDialog");
    // A click in each tree names the folder under it.
    ASSERT_TRUE(a.OpenInTree("CSelectFoldersDialog/1032", std::string(kDrive) + "/data"));
    EXPECT_TRUE(Eventually([&] { return hosts.a.Control("text CSelectFoldersDialog/1035") == "ok C:\\data"; }))
        << hosts.a.Control("text CSelectFoldersDialog/1035");
    ASSERT_TRUE(a.OpenInTree("CSelectFoldersDialog/1031", std::string(kDrive) + "/shared"));
    EXPECT_TRUE(Eventually([&] { return hosts.a.Control("text CSelectFoldersDialog/1034") == "ok C:\\shared"; }))
        << hosts.a.Control("text CSelectFoldersDialog/1034");
    // OK closes it and the pair is on the page.
    const std::vector<std::string> before = a.RowsOf("Sync Selection/1006").shown;
    ASSERT_TRUE(a.Click("CSelectFoldersDialog", "1"));
    ASSERT_EQ(hosts.a.Control("wait-modal COrvelleDlg 120000"), "ok COrvelleDlg") << hosts.a.Control("modal");
    EXPECT_TRUE(Eventually([&] {
        const std::vector<std::string> rows = a.RowsOf("Sync Selection/1006").shown;
        return rows.size() > before.size() &&
               std::any_of(rows.begin(), rows.end(), [](const std::string& r) { return r.find("data") != std::string::npos; });
    })) << hosts.a.Control("rows Sync Selection/1006");

    // Sync Options: another direction picked with the keys in the list its
    // combo box opens when clicked, and the OK that is drawn closes it;
    // opened again, it shows that direction.
    ASSERT_TRUE(a.Click("Sync Selection", "1014"));
    ASSERT_EQ(hosts.a.Control("wait-modal CSyncOptionsDlg 120000"), "ok CSyncOptionsDlg");
    const std::string first = hosts.a.Control("text CSyncOptionsDlg/1015");
    ASSERT_EQ(first.rfind("ok ", 0), 0u) << first;
    ASSERT_TRUE(a.Click("CSyncOptionsDlg", "1015"));
    constexpr const char* kPopup = "QComboBoxPrivateContainer";
    ASSERT_TRUE(Eventually([&] { return a.RowsOf(kPopup).shown.size() > 1; }))
        << hosts.a.Control(std::string("rows ") + kPopup);
    ASSERT_TRUE(a.Press(XK_Down));
    std::string other;
    ASSERT_TRUE(Eventually([&] {
        const Rows rows = a.RowsOf(kPopup);
        other = rows.selected.size() == 1 ? rows.selected[0] : std::string();
        return !other.empty() && "ok " + other != first;
    })) << hosts.a.Control(std::string("rows ") + kPopup);
    ASSERT_TRUE(a.Press(XK_Return));
    ASSERT_TRUE(Eventually([&] { return hosts.a.Control(std::string("state ") + kPopup) == std::string("err no ") + kPopup; }));
    const std::string chosen = hosts.a.Control("text CSyncOptionsDlg/1015");
    EXPECT_EQ(chosen, "ok " + other);
    ASSERT_TRUE(a.Click("CSyncOptionsDlg", "1"));
    ASSERT_EQ(hosts.a.Control("wait-modal COrvelleDlg 120000"), "ok COrvelleDlg")
        << hosts.a.Control("modal") << "\nA's screen: " << SaveScreen(hosts.xa.DisplayName(), HV_BUILD_DIR "/person-sync-options-a.png");
    ASSERT_TRUE(a.Click("Sync Selection", "1014"));
    ASSERT_EQ(hosts.a.Control("wait-modal CSyncOptionsDlg 120000"), "ok CSyncOptionsDlg");
    EXPECT_EQ(hosts.a.Control("text CSyncOptionsDlg/1015"), chosen);
    ASSERT_TRUE(a.Click("CSyncOptionsDlg", "2"));
    ASSERT_EQ(hosts.a.Control("wait-modal COrvelleDlg 120000"), "ok COrvelleDlg");
}

// A file of `mib` MiB whose blocks differ.
bool WriteBlocks(const fs::path& path, uint64_t mib, char seed) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    std::string block(1 << 20, seed);
    for (uint64_t i = 0; i < mib; ++i) {
        block[0] = static_cast<char>(i);
        block[block.size() / 2] = static_cast<char>(i >> 8);
        out.write(block.data(), static_cast<std::streamsize>(block.size()));
    }
    return out.good();
}

// Whether two files hold the same bytes.
bool SameBytes(const fs::path& x, const fs::path& y) {
    std::ifstream a(x, std::ios::binary), b(y, std::ios::binary);
    if (!a || !b) return false;
    std::vector<char> p(1 << 20), q(1 << 20);
    for (;;) {
        a.read(p.data(), static_cast<std::streamsize>(p.size()));
        b.read(q.data(), static_cast<std::streamsize>(q.size()));
        if (a.gcount() != b.gcount() || !std::equal(p.begin(), p.begin() + a.gcount(), q.begin())) return false;
        if (a.gcount() == 0) return true;
    }
}

// Stops a process (SIGSTOP) for the life of the object unless resumed.
struct Stopped {
    pid_t pid;
    bool stopped = false;
    explicit Stopped(pid_t p) : pid(p) { stopped = ::kill(pid, SIGSTOP) == 0; }
    bool Resume() {
        if (!stopped) return true;
        stopped = false;
        return ::kill(pid, SIGCONT) == 0;
    }
    ~Stopped() { Resume(); }
};

// A sync of A's C:\data with B's C:\shared, started and cancelled with the
// pointer. Each run copies one large file to B, and B is stopped (SIGSTOP)
// once the file's first bytes are on its disk, so the run is held inside the
// file whatever the machine's speed:
// 1. Cancel: the question opens over the held run; B goes on; the run ends
//    while the question is open: the question closes by itself and the
//    page shows the run's own end, with the whole file on B.
// 2. Cancel, then Yes while the run is still held (A's cursor shows the wait
//    of the cancel before B goes on): the run stops, no part of the file is
//    left on B, and the finished page says that the run was cancelled.
TEST(HVSharePersonOnTwoHosts, SyncCancelQuestionEndsWithTheRunAndYesStopsTheHeldRun) {
    HV_REQUIRE_TWO_HOSTS();
    TwoHosts hosts;
    hosts.screens.width = 1280;
    hosts.screens.height = 1024;
    std::string error;
    ASSERT_TRUE(hosts.Prepare(error, false, false)) << error;
    constexpr uint64_t kMiB = 160;
    const fs::path data = hosts.a.Folder() / "c" / "data";
    const fs::path shared = hosts.b.Folder() / "c" / "shared";
    ASSERT_TRUE(WriteBlocks(data / "first.bin", kMiB, 'f'));
    fs::create_directories(shared);
    ASSERT_TRUE(BothOnTools(hosts));
    Seat a(hosts.a, hosts.xa.DisplayName());
    ASSERT_TRUE(a.ok()) << "no X connection or no XTEST";
    std::shared_ptr<Os::DisplayConnection> screen = Os::DisplayConnection::Open(hosts.xa.DisplayName());
    ASSERT_TRUE(screen);

    // "Sync Files", "Add Folder": A's C:\data with B's C:\shared.
    ASSERT_TRUE(a.Click("Tools", "1007"));
    ASSERT_EQ(hosts.a.Control("wait-page Sync Selection 120000"), "ok Sync Selection") << Tail(hosts.a.Log());
    ASSERT_TRUE(a.Click("Sync Selection", "1008"));
    ASSERT_EQ(hosts.a.Control("wait-modal CSelectFoldersDialog 120000"), "ok CSelectFoldersDialog");
    ASSERT_TRUE(a.OpenInTree("CSelectFoldersDialog/1032", std::string(kDrive) + "/data"));
    ASSERT_TRUE(Eventually([&] { return hosts.a.Control("text CSelectFoldersDialog/1035") == "ok C:\\data"; }));
    ASSERT_TRUE(a.OpenInTree("CSelectFoldersDialog/1031", std::string(kDrive) + "/shared"));
    ASSERT_TRUE(Eventually([&] { return hosts.a.Control("text CSelectFoldersDialog/1034") == "ok C:\\shared"; }));
    ASSERT_TRUE(a.Click("CSelectFoldersDialog", "1"));
    ASSERT_EQ(hosts.a.Control("wait-modal COrvelleDlg 120000"), "ok COrvelleDlg") << hosts.a.Control("modal");

    const std::string question = "Are you sure you want to cancel the synchronization?";
    // Start clicked; B stopped once the first bytes of `name` are on its disk.
    // Null, with the failure told, when the run could not be held.
    auto startAndHold = [&](const std::string& name) -> std::unique_ptr<Stopped> {
        if (!a.Click("Sync Selection", "1002")) return nullptr;
        const std::string page = hosts.a.Control("wait-page Sync Progress 120000");
        if (page != "ok Sync Progress") {
            ADD_FAILURE() << page;
            return nullptr;
        }
        const auto deadline = Clock::now() + std::chrono::seconds(120);
        while (WrittenCopy(shared / name).stored < (1u << 20) && Clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        auto held = std::make_unique<Stopped>(hosts.b.Pid());
        const OnDisk there = WrittenCopy(shared / name);
        if (!held->stopped || there.stored < (1u << 20) || there.stored >= (kMiB << 20)) {
            ADD_FAILURE() << "the copy was not held inside the file: " << there.stored << " bytes on B\n"
                          << Tail(hosts.a.Log());
            return nullptr;
        }
        return held;
    };
    auto finishedMessage = [&] { return hosts.a.Control("text Finished/1018"); };

    // 1. The question is left open; the run ends under it.
    {
        std::unique_ptr<Stopped> held = startAndHold("first.bin");
        ASSERT_TRUE(held);
        ASSERT_TRUE(a.Click("Sync Progress", "1111"));
        ASSERT_EQ(hosts.a.Control("wait-modal CMessageBox 120000"), "ok CMessageBox");
        EXPECT_NE(hosts.a.Control("modal").find(question), std::string::npos) << hosts.a.Control("modal");
        EXPECT_EQ(hosts.a.Control("page"), "ok Sync Progress");
        ASSERT_TRUE(held->Resume());
        ASSERT_EQ(hosts.a.Control("wait-page Finished 120000"), "ok Finished") << Tail(hosts.a.Log());
        EXPECT_EQ(hosts.a.Control("wait-modal COrvelleDlg 120000"), "ok COrvelleDlg")
            << "the question outlived the run: " << hosts.a.Control("modal") << "\nA's screen: "
            << SaveScreen(hosts.xa.DisplayName(), HV_BUILD_DIR "/person-sync-question-a.png");
        EXPECT_EQ(finishedMessage(), "ok All files were successfully synchronized.");
        EXPECT_TRUE(SameBytes(shared / "first.bin", data / "first.bin"));
        // A stray box is answered No so that the rest can go on.
        if (hosts.a.Control("modal").rfind("ok CMessageBox", 0) == 0) ASSERT_TRUE(a.Click("CMessageBox", "7"));
        ASSERT_TRUE(a.Click("Finished", "1002"));
        for (AppInstance* app : {&hosts.a, &hosts.b})
            ASSERT_EQ(app->Control("wait-page Tools 120000"), "ok Tools") << app->HostName() << "\n" << Tail(app->Log());
    }

    // 2. Yes while the run is held.
    ASSERT_TRUE(WriteBlocks(data / "second.bin", kMiB, 's'));
    ASSERT_TRUE(a.Click("Tools", "1007"));
    ASSERT_EQ(hosts.a.Control("wait-page Sync Selection 120000"), "ok Sync Selection") << Tail(hosts.a.Log());
    {
        std::unique_ptr<Stopped> held = startAndHold("second.bin");
        ASSERT_TRUE(held);
        ASSERT_TRUE(a.Click("Sync Progress", "1111"));
        ASSERT_EQ(hosts.a.Control("wait-modal CMessageBox 120000"), "ok CMessageBox");
        EXPECT_NE(hosts.a.Control("modal").find(question), std::string::npos) << hosts.a.Control("modal");
        ASSERT_TRUE(a.Click("CMessageBox", "6"));
        // The wait of the cancel: A's cursor, while its run waits for B.
        Os::CursorImage now;
        bool waiting = false;
        for (auto deadline = Clock::now() + std::chrono::seconds(120); !waiting && Clock::now() < deadline;) {
            ASSERT_TRUE(Os::GetCursorImage(*screen, now));
            waiting = now.name == "wait" || now.name == "watch";
            if (!waiting) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ASSERT_TRUE(waiting) << "A's cursor is still '" << now.name << "': " << Tail(hosts.a.Log());
        ASSERT_TRUE(held->Resume());
    }
    ASSERT_EQ(hosts.a.Control("wait-page Finished 120000"), "ok Finished")
        << hosts.a.Control("page") << "\n" << Tail(hosts.a.Log());
    EXPECT_EQ(hosts.a.Control("text Finished/1013"), "ok Finished");
    EXPECT_EQ(finishedMessage(), "ok The operation was canceled by the user.");
    EXPECT_TRUE(Eventually([&] { return !fs::exists(shared / "second.bin") && WrittenCopy(shared / "second.bin").size == 0; }))
        << ::testing::PrintToString(fs::exists(shared / "second.bin"));
    std::cout << "A's screen with the cancelled run: "
              << SaveScreen(hosts.xa.DisplayName(), HV_BUILD_DIR "/person-sync-cancelled-a.png") << std::endl;
    ASSERT_TRUE(a.Click("Finished", "1002"));
    for (AppInstance* app : {&hosts.a, &hosts.b})
        EXPECT_EQ(app->Control("wait-page Tools 120000"), "ok Tools") << app->HostName();
}

// The bounding box of the pixels of `colour` in `image`.
Rect BoxOf(const QImage& image, QColor colour) {
    int left = image.width(), top = image.height(), right = -1, bottom = -1;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (apptest::Near(image.pixelColor(x, y), colour)) {
                left = std::min(left, x);
                right = std::max(right, x);
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
    return right < 0 ? Rect{} : Rect{left, top, right - left + 1, bottom - top + 1};
}

TEST(HVSharePersonOnTwoHosts, RemoteScreenOpensAtTheOtherScreensSizeAndFullScreenGivesItBack) {
    HV_REQUIRE_TWO_HOSTS();
    TwoHosts hosts;
    hosts.screens.width = 1280;
    hosts.screens.height = 1024;
    hosts.screensB = hvtest::XvfbServer::Options{};
    hosts.screensB->width = 800;
    hosts.screensB->height = 600;
    std::string error;
    ASSERT_TRUE(hosts.Prepare(error, false, false)) << error;
    ASSERT_TRUE(BothOnTools(hosts));
    // B's screen all magenta: the part of A's screen that shows it.
    const QColor magenta(0xff, 0x00, 0xff);
    apptest::ColourCover cover;
    ASSERT_TRUE(cover.Show(hosts.xb.DisplayName(), 0xff00ffUL));
    Seat a(hosts.a, hosts.xa.DisplayName());
    ASSERT_TRUE(a.ok()) << "no X connection or no XTEST";

    // "Remote Desktop", clicked: B's screen, pixel for pixel.
    ASSERT_TRUE(a.Click("Tools", "1011"));
    ASSERT_EQ(hosts.b.Control("wait-page Now Connected 120000"), "ok Now Connected");
    Rect shown;
    EXPECT_TRUE(Eventually([&] {
        shown = BoxOf(a.screen.Grab(), magenta);
        return shown.w == 800 && shown.h == 600;
    })) << "B's screen shown at " << shown.x << "," << shown.y << " " << shown.w << "x" << shown.h;
    Rect frame;
    ASSERT_TRUE(ParseRect(hosts.a.Control("rect CRemoteFrameWnd"), frame));
    EXPECT_TRUE(frame.Contains(shown)) << frame.x << "," << frame.y << " " << frame.w << "x" << frame.h;
    EXPECT_TRUE(a.screen.ScreenRect().Contains(frame));
    std::cout << "A's screen with the remote screen: "
              << SaveScreen(hosts.xa.DisplayName(), HV_BUILD_DIR "/person-remote-screen-a.png") << std::endl;

    // View > Full Screen: all of A's screen; Esc: the same place and size as before.
    ASSERT_TRUE(a.ClickWhere("item-rect CRemoteFrameWnd/1933 &View", 1, nullptr));
    ASSERT_TRUE(a.ClickWhere("item-rect QMenu &Full Screen", 1, nullptr));
    Rect now;
    EXPECT_TRUE(Eventually([&] { return ParseRect(hosts.a.Control("rect CRemoteFrameWnd"), now) && now == a.screen.ScreenRect(); }))
        << now.x << "," << now.y << " " << now.w << "x" << now.h;
    ASSERT_TRUE(a.Press(XK_Escape));
    EXPECT_TRUE(Eventually([&] { return ParseRect(hosts.a.Control("rect CRemoteFrameWnd"), now) && now == frame; }))
        << now.x << "," << now.y << " " << now.w << "x" << now.h;

    // View > Show Diagnostics: the statistics over the picture.
    ASSERT_TRUE(a.ClickWhere("item-rect CRemoteFrameWnd/1933 &View", 1, nullptr));
    ASSERT_TRUE(a.ClickWhere("item-rect QMenu Show &Diagnostics", 1, nullptr));
    ASSERT_TRUE(Eventually([&] { return hosts.a.Control("state QMenu") == "err no QMenu"; }));
    std::cout << "A's screen with the diagnostics: "
              << SaveScreen(hosts.xa.DisplayName(), HV_BUILD_DIR "/person-remote-diagnostics-a.png") << std::endl;

    // File > Exit: both back on "Tools".
    ASSERT_TRUE(a.ClickWhere("item-rect CRemoteFrameWnd/1933 &File", 1, nullptr));
    ASSERT_TRUE(a.ClickWhere("item-rect QMenu E&xit", 1, nullptr));
    for (AppInstance* app : {&hosts.a, &hosts.b})
        EXPECT_EQ(app->Control("wait-page Tools 120000"), "ok Tools") << app->HostName();
}

}  // namespace
