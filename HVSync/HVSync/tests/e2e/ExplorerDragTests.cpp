// The file-transfer explorer between two hosts, driven with the pointer of
// A's X server (the test control only says where things are): A's Tools page
// opens the explorer, a folder of this computer (small, empty and nested
// files and folders, one large file) is dragged from its row onto the other
// computer's list; the transfer dialog ends by itself and B holds
// the same bytes and write times. B shows "Now Connected" while the explorer
// is open and "Tools" after. A second transfer loses the cable half way:
// each side reports it once and restarts once. An overwrite of a large file
// on B, answered and cancelled with the pointer inside the copy, leaves B's
// file as it was.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <thread>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "AppTestSupport.h"
#include "OsLayer/Display/Cursor.h"
#include "OsLayer/Display/DisplayConnection.h"
#include "TwoHostsTestSupport.h"
// Last: it brings Xlib, which defines names such as None and Bool.
#include "PersonTestSupport.h"

namespace {

namespace fs = std::filesystem;
using apptest::Clock;
using apptest::Count;
using apptest::explorer::kCompleted;
using apptest::explorer::kDrive;
using apptest::explorer::kLocalList;
using apptest::explorer::kLocalTree;
using apptest::explorer::kRemoteList;
using apptest::explorer::kRemoteTree;
using apptest::explorer::kStarted;
using apptest::SaveScreen;
using apptest::kLostText;
using apptest::Tail;
using apptest::TwoHosts;
using hvtest::AppInstance;

constexpr uint64_t kLargeSize = 300ull << 20;

// Bytes that differ from file to file and from block to block.
void FillPattern(std::vector<char>& block, uint64_t seed) {
    uint64_t x = seed * 0x9E3779B97F4A7C15ull + 1;
    for (size_t i = 0; i < block.size(); i += 8) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        std::memcpy(block.data() + i, &x, std::min<size_t>(8, block.size() - i));
    }
}

bool WriteFile(const fs::path& path, uint64_t size, uint64_t seed, time_t writeTime) {
    std::ofstream out(path, std::ios::binary);
    std::vector<char> block(1 << 20);
    for (uint64_t done = 0; done < size && out;) {
        const size_t n = static_cast<size_t>(std::min<uint64_t>(block.size(), size - done));
        FillPattern(block, seed + done);
        out.write(block.data(), static_cast<std::streamsize>(n));
        done += n;
    }
    out.close();
    const timespec times[2] = {{writeTime, 0}, {writeTime, 0}};
    return out && ::utimensat(AT_FDCWD, path.c_str(), times, 0) == 0;
}

// The source folder: 200 files in three levels (every tenth empty), two
// empty folders, one large file; each file with its own write time.
bool MakeSource(const fs::path& root) {
    const fs::path nested = root / "Nested", deeper = nested / "Deeper";
    for (const fs::path& dir : {deeper, root / "Empty", nested / "Empty Too"}) fs::create_directories(dir);
    for (int i = 0; i < 200; ++i) {
        const fs::path& dir = i < 100 ? root : i < 160 ? nested : deeper;
        const uint64_t size = i % 10 == 0 ? 0 : (i * 7919ull) % 90000 + 1;
        if (!WriteFile(dir / ("file " + std::to_string(i) + ".dat"), size, i, 1600000000 + i * 3601)) return false;
    }
    return WriteFile(root / "large.bin", kLargeSize, 4242, 1500000000);
}

bool SameBytes(const fs::path& a, const fs::path& b) {
    std::ifstream x(a, std::ios::binary), y(b, std::ios::binary);
    std::vector<char> bx(1 << 20), by(1 << 20);
    while (x && y) {
        x.read(bx.data(), static_cast<std::streamsize>(bx.size()));
        y.read(by.data(), static_cast<std::streamsize>(by.size()));
        if (x.gcount() != y.gcount() || !std::equal(bx.begin(), bx.begin() + x.gcount(), by.begin())) return false;
    }
    return x.eof() && y.eof();
}

// Every entry of `from` in `to` and nothing more; files with the same bytes
// and write time.
::testing::AssertionResult SameTree(const fs::path& from, const fs::path& to) {
    std::map<fs::path, fs::file_type> want, have;
    if (!fs::is_directory(to)) return ::testing::AssertionFailure() << to << " is missing";
    for (const auto& e : fs::recursive_directory_iterator(from)) want[fs::relative(e.path(), from)] = e.status().type();
    for (const auto& e : fs::recursive_directory_iterator(to)) have[fs::relative(e.path(), to)] = e.status().type();
    for (const auto& [name, type] : want) {
        auto it = have.find(name);
        if (it == have.end()) return ::testing::AssertionFailure() << name << " is missing";
        if (it->second != type) return ::testing::AssertionFailure() << name << " is of another type";
        if (type != fs::file_type::regular) continue;
        if (fs::file_size(from / name) != fs::file_size(to / name))
            return ::testing::AssertionFailure() << name << ": " << fs::file_size(to / name) << " bytes, not "
                                                 << fs::file_size(from / name);
        if (fs::last_write_time(from / name) != fs::last_write_time(to / name))
            return ::testing::AssertionFailure() << name << " has another write time";
        if (!SameBytes(from / name, to / name)) return ::testing::AssertionFailure() << name << " differs";
    }
    if (have.size() != want.size())
        return ::testing::AssertionFailure() << have.size() << " entries, not " << want.size();
    return ::testing::AssertionSuccess();
}

// Whatever is in `dir` (recursively); 0 when it is not there.
size_t EntriesIn(const fs::path& dir) {
    std::error_code ec;
    if (!fs::is_directory(dir, ec)) return 0;
    size_t n = 0;
    for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) ++n;
    return n;
}

// The names in `dir`.
std::vector<std::string> NamesIn(const fs::path& dir) {
    std::vector<std::string> names;
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
        names.push_back(it->path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// What an instance wrote to its standard output and error.
std::string Output(const AppInstance& app) {
    std::ifstream in(app.Folder() / "output.txt");
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class ExplorerOnTwoHosts {
public:
    TwoHosts& hosts;
    apptest::Seat& seat;
    // A's Tools page opens the explorer (clicked); B goes to "Now Connected".
    ::testing::AssertionResult Open() {
        ::testing::AssertionResult clicked = seat.Click("Tools", "1005");
        if (!clicked) return clicked;
        if (!apptest::Eventually([&] { return hosts.a.Control("state CDragDropFrame").rfind("ok visible=1", 0) == 0; }))
            return ::testing::AssertionFailure() << "no explorer: " << hosts.a.Control("state CDragDropFrame") << "\n"
                                                 << Tail(hosts.a.Log());
        const std::string page = hosts.b.Control("wait-page Now Connected 120000");
        if (page != "ok Now Connected") return ::testing::AssertionFailure() << "B: " << page;
        return ::testing::AssertionSuccess();
    }
    // This computer's drive clicked in the local tree, `target` of B's drive
    // in the remote tree; the row "src" dragged onto the remote list's empty
    // part (the target folder is empty: all of the list is empty space).
    ::testing::AssertionResult DragSourceTo(const std::string& target) {
        for (const auto& [tree, item] : {std::pair{kLocalTree, std::string(kDrive)},
                                         std::pair{kRemoteTree, std::string(kDrive) + "/" + target}}) {
            ::testing::AssertionResult opened = seat.OpenInTree(tree, item);
            if (!opened)
                return opened << "\nA's log:\n" << Tail(hosts.a.Log()) << "\nA's screen: "
                              << SaveScreen(hosts.xa.DisplayName(), HV_BUILD_DIR "/explorer-tree-a.png");
        }
        if (!apptest::Eventually([&] { return apptest::Has(seat.RowsOf(kLocalList).shown, "src"); }))
            return ::testing::AssertionFailure() << "no row src: " << hosts.a.Control(std::string("rows ") + kLocalList);
        return apptest::explorer::DragRowOnto(seat, kLocalList, "src", kRemoteList);
    }
};

TEST(HVShareExplorerOnTwoHosts, DraggedFolderArrivesWholeAndAPulledCableRestartsEachSideOnce) {
    HV_REQUIRE_TWO_HOSTS();
    TwoHosts hosts;
    hosts.screens.width = 1280;
    hosts.screens.height = 1024;
    std::string error;
    ASSERT_TRUE(hosts.Prepare(error, false, false)) << error;
    const fs::path source = hosts.a.Folder() / "c" / "src";
    ASSERT_TRUE(MakeSource(source));
    for (const char* target : {"target", "target2"}) fs::create_directories(hosts.b.Folder() / "c" / target);
    ASSERT_TRUE(hosts.a.Start());
    ASSERT_TRUE(hosts.b.Start());
    for (AppInstance* app : {&hosts.a, &hosts.b})
        ASSERT_EQ(app->Control("wait-page Tools 120000"), "ok Tools") << app->HostName() << "\n" << app->Log();
    apptest::Seat seat(hosts.a, hosts.xa.DisplayName());
    ASSERT_TRUE(seat.ok()) << "no X connection or no XTEST";
    ExplorerOnTwoHosts explorer{hosts, seat};

    // The whole folder arrives; the dialog ends by itself.
    ASSERT_TRUE(explorer.Open());
    ASSERT_TRUE(explorer.DragSourceTo("target"));
    ASSERT_TRUE(hosts.a.WaitForLog(kStarted, 120000))
        << "A's screen: " << SaveScreen(hosts.xa.DisplayName(), HV_BUILD_DIR "/explorer-drag-a.png") << "\n"
        << Tail(hosts.a.Log()) << "\nA's output:\n" << Tail(Output(hosts.a));
    ASSERT_TRUE(hosts.a.WaitForLog(kCompleted, 600000)) << Tail(hosts.a.Log());
    EXPECT_EQ(Count(hosts.a.Log(), kStarted), 1);
    EXPECT_TRUE(SameTree(source, hosts.b.Folder() / "c" / "target" / "src"));
    // Only the main window is left modal: the transfer dialog has gone.
    EXPECT_EQ(hosts.a.Control("modal").rfind("ok COrvelleDlg", 0), 0u);
    EXPECT_EQ(hosts.b.Control("page"), "ok Now Connected");

    // Closed: B is back on "Tools".
    ASSERT_TRUE(seat.CloseWindow("CDragDropFrame"));
    ASSERT_EQ(hosts.b.Control("wait-page Tools 120000"), "ok Tools");
    const std::string bLog = hosts.b.Log();
    EXPECT_EQ(Count(bLog, "Entering Page: Now Connected"), 1);
    EXPECT_GT(bLog.rfind("Entering Page: Tools"), bLog.find("Entering Page: Now Connected"));

    // Again, and the cable pulled once the first entries have arrived.
    ASSERT_TRUE(explorer.Open());
    ASSERT_TRUE(explorer.DragSourceTo("target2"));
    ASSERT_TRUE(hosts.a.WaitForLog(kStarted, 120000, 2));
    const fs::path second = hosts.b.Folder() / "c" / "target2" / "src";
    const auto deadline = Clock::now() + std::chrono::seconds(600);
    while (EntriesIn(second) == 0 && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_GT(EntriesIn(second), 0u);
    ASSERT_TRUE(hosts.link.a().SetUp(hosts.link.options().nameA, false));
    apptest::Seat seatB(hosts.b, hosts.xb.DisplayName());
    ASSERT_TRUE(seatB.ok()) << "no X connection or no XTEST";
    for (apptest::Seat* each : {&seat, &seatB}) {
        AppInstance* app = &each->app;
        SCOPED_TRACE(app->HostName());
        ASSERT_TRUE(app->WaitForLog(kLostText, 120000)) << Tail(app->Log());
        ASSERT_EQ(app->Control("wait-modal CMessageBox 120000"), "ok CMessageBox");
        EXPECT_NE(app->Control("modal").find("The connection between the other computer was lost."),
                  std::string::npos);
        EXPECT_TRUE(each->Click("CMessageBox", "1"));
    }
    for (AppInstance* app : {&hosts.a, &hosts.b}) {
        SCOPED_TRACE(app->HostName());
        EXPECT_EQ(app->Wait(120000), 0);
        ASSERT_TRUE(app->WaitForLog("Log Started at:", 120000, 2));
        ASSERT_TRUE(app->WaitForControl(120000));
        EXPECT_EQ(app->Control("page").rfind("ok ", 0), 0u);
        const std::string log = app->Log();
        EXPECT_EQ(Count(log, kLostText), 1);
        EXPECT_EQ(Count(log, "Log Started at:"), 2);
    }
    // The cable went half way through.
    EXPECT_FALSE(SameTree(source, second));
}

// B holds c/target/src/large.bin (its own bytes, mode 0640); A drags its
// c/src (a larger large.bin) onto c/target, answers "Yes" to the merge and to
// the overwrite with the pointer, and clicks the transfer dialog's Cancel once
// B writes the new bytes under a temporary name. B then holds its old file as
// it was, no partial file under any name, and nothing in its Trash.
// B is stopped (SIGSTOP) from the moment its temporary file is there until
// A's cursor shows the wait of the cancel, so the copy cannot end first.
TEST(HVShareExplorerOnTwoHosts, ACancelledOverwriteLeavesTheOtherComputersFileAsItWas) {
    HV_REQUIRE_TWO_HOSTS();
    TwoHosts hosts;
    hosts.screens.width = 1280;
    hosts.screens.height = 1024;
    std::string error;
    ASSERT_TRUE(hosts.Prepare(error, false, false)) << error;
    const fs::path source = hosts.a.Folder() / "c" / "src";
    const fs::path target = hosts.b.Folder() / "c" / "target" / "src";
    fs::create_directories(source);
    fs::create_directories(target);
    ASSERT_TRUE(WriteFile(source / "large.bin", kLargeSize, 4242, 1500000000));
    ASSERT_TRUE(WriteFile(target / "large.bin", 3u << 20, 77, 1400000000));
    ASSERT_EQ(::chmod((target / "large.bin").c_str(), 0640), 0);
    // The same bytes outside B's drive, to compare with.
    const fs::path old = hosts.b.Folder() / "old-large.bin";
    ASSERT_TRUE(WriteFile(old, 3u << 20, 77, 1400000000));
    const fs::path trash = hosts.b.Home() / ".local/share/Trash";
    ASSERT_TRUE(hosts.a.Start());
    ASSERT_TRUE(hosts.b.Start());
    for (AppInstance* app : {&hosts.a, &hosts.b})
        ASSERT_EQ(app->Control("wait-page Tools 120000"), "ok Tools") << app->HostName() << "\n" << app->Log();
    apptest::Seat seat(hosts.a, hosts.xa.DisplayName());
    ASSERT_TRUE(seat.ok()) << "no X connection or no XTEST";
    ExplorerOnTwoHosts explorer{hosts, seat};
    ASSERT_TRUE(explorer.Open());
    ASSERT_TRUE(explorer.DragSourceTo("target"));

    for (const char* question : {"Do you want to merge with this folder?", "Do you want to overwrite it?"}) {
        SCOPED_TRACE(question);
        ASSERT_TRUE(apptest::Eventually([&] { return hosts.a.Control("modal").find(question) != std::string::npos; }))
            << hosts.a.Control("modal") << "\nA's screen: "
            << SaveScreen(hosts.xa.DisplayName(), HV_BUILD_DIR "/explorer-overwrite-a.png");
        ASSERT_TRUE(seat.Click("CMessageBox", "6"));
    }
    ASSERT_EQ(hosts.a.Control("wait-modal CTransferProgressDlg 120000"), "ok CTransferProgressDlg");

    // B writes the new bytes under a temporary name.
    auto temporary = [&] {
        for (const std::string& name : NamesIn(target))
            if (apptest::IsTemporaryCopyName(name)) return true;
        return false;
    };
    const auto deadline = Clock::now() + std::chrono::seconds(120);
    while (!temporary() && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(temporary()) << ::testing::PrintToString(NamesIn(target)) << "\n" << Tail(hosts.a.Log());
    ASSERT_EQ(::kill(hosts.b.Pid(), SIGSTOP), 0);
    struct Resume {
        pid_t pid;
        ~Resume() { ::kill(pid, SIGCONT); }
    } resume{hosts.b.Pid()};

    // The pointer rests on Cancel; the click; A's cursor turns to the wait
    // cursor, which the dialog shows once it has asked its task to stop.
    std::shared_ptr<Os::DisplayConnection> screen = Os::DisplayConnection::Open(hosts.xa.DisplayName());
    ASSERT_TRUE(screen);
    ASSERT_TRUE(seat.Click("CTransferProgressDlg", "2"));
    auto waitCursor = [](const Os::CursorImage& image) { return image.name == "wait" || image.name == "watch"; };
    const auto waitDeadline = Clock::now() + std::chrono::seconds(120);
    Os::CursorImage now;
    bool waiting = false;
    // What A shows some seconds after the click, should the wait cursor be
    // late (the peer is stopped: A gives it up after its time-out).
    std::string early;
    const auto earlyAt = Clock::now() + std::chrono::seconds(5);
    while (!waiting && Clock::now() < waitDeadline) {
        ASSERT_TRUE(Os::GetCursorImage(*screen, now));
        waiting = waitCursor(now);
        if (!waiting && early.empty() && Clock::now() >= earlyAt) {
            const Window under = seat.screen.UnderPointer();
            const apptest::Rect place = seat.screen.Geometry(under);
            early = "modal: " + hosts.a.Control("modal") + "\ndialog: " + hosts.a.Control("rect CTransferProgressDlg") +
                    "\nCancel: " + hosts.a.Control("state CTransferProgressDlg/2") + "\nwindow under the pointer: " +
                    std::to_string(place.x) + "," + std::to_string(place.y) + " " + std::to_string(place.w) + "x" +
                    std::to_string(place.h) + " of pid " + std::to_string(seat.screen.PidOf(under)) + "\nscreen: " +
                    SaveScreen(hosts.xa.DisplayName(), HV_BUILD_DIR "/explorer-cancel-early-a.png");
        }
        if (!waiting) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(waiting) << "A's cursor is still '" << now.name << "'\nFive seconds after the click, A's " << early
                         << "\nA's modal: " << hosts.a.Control("modal") << "\nA's log:\n" << Tail(hosts.a.Log())
                         << "\nA's screen: " << SaveScreen(hosts.xa.DisplayName(), HV_BUILD_DIR "/explorer-cancel-a.png");
    ASSERT_EQ(::kill(hosts.b.Pid(), SIGCONT), 0);

    // The dialog ends; B holds its old file and nothing more.
    ASSERT_EQ(hosts.a.Control("wait-modal COrvelleDlg 120000"), "ok COrvelleDlg") << Tail(hosts.a.Log());
    EXPECT_EQ(NamesIn(target), std::vector<std::string>{"large.bin"});
    EXPECT_TRUE(SameBytes(old, target / "large.bin"));
    struct stat st {};
    ASSERT_EQ(::stat((target / "large.bin").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(st.st_mtime, 1400000000);
    EXPECT_EQ(EntriesIn(trash / "files"), 0u) << ::testing::PrintToString(NamesIn(trash / "files"));
}

}  // namespace
