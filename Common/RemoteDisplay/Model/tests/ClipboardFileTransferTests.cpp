// Clipboard files from the other computer: copied over loopback TCP into a
// temporary folder of this computer (the drive map in force), then offered
// on an in-memory clipboard.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <fstream>
#include <future>
#include <latch>
#include <mutex>
#include <thread>

#include <sys/mount.h>

#include <gtest/gtest.h>

#include "Base/Callback.h"
#include "ClipboardEngines.h"
#include "OsLayer/Files/DriveMap.h"
#include "RemoteDisplay/Model/ClipboardFileTransfer.h"
#include "RemoteDisplay/Model/ClipboardState.h"
#include "TempDir.h"
#include "TmpfsMount.h"
#include "TransportLog.h"

using namespace RemoteDisplay;
using Base::SmartPtr;
using Base::String;
namespace fs = std::filesystem;

namespace {

class CountingCallback : public Base::CCallback {
public:
    std::atomic<int> calls{0};
    std::atomic<bool> onOtherThread{false};
    std::thread::id caller = std::this_thread::get_id();
    void Invoke() override {
        ++calls;
        onOtherThread = std::this_thread::get_id() != caller;
    }
};

// Holds a copy at its first report until the test lets it go (a cancel does
// not), as a copy stuck in a call to a peer that does not answer would.
class HoldingSink : public Platform::IProgress {
public:
    std::promise<void> held, release;
    void SetRange(unsigned) override { Hold(); }
    void SetPosition(unsigned) override { Hold(); }
    void SetText(const char16_t*) override { Hold(); }
    void SetSubText(const char16_t*) override {}
    void SetStatus(int) override {}

private:
    void Hold() {
        if (m_once.exchange(true)) return;
        held.set_value();
        release.get_future().wait();
    }
    std::atomic<bool> m_once{false};
};

class ClipboardTransferTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_engines.Start()) << m_engines.error;
        m_receiver = m_engines.receiver;
        m_pool = new Platform::CTempDirectoryPool();
        m_clipboard = new CMemoryClipboard();
        m_transfer = new CSyncClipboardFileTransfer(m_clipboard.Get(), m_receiver, m_pool);
    }
    void TearDown() override {
        m_engines.Stop();
        m_pool->RemoveAll();
    }
    fs::path Peer(const std::string& rel) { return m_engines.PeerPath(rel); }
    void Write(const fs::path& p, const std::string& text) {
        fs::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << text;
    }
    SmartPtr<ClipboardFileInfoList> List(std::initializer_list<std::pair<const char16_t*, int>> entries) {
        SmartPtr<ClipboardFileInfoList> list = new ClipboardFileInfoList();
        for (auto& e : entries) list->Add(new CClipboardFileInfo(String(e.first), e.second, 0));
        return list;
    }
    int WaitForTask() {
        int r = -1;
        m_receiver->ClipboardTask->Wait(&r);
        return r;
    }
    std::vector<std::string> Offered() {
        std::vector<std::string> files;
        if (m_clipboard->Open(0)) {
            m_clipboard->GetDroppedFiles(files);
            m_clipboard->Close();
        }
        return files;
    }
    fs::path PoolBase() { return m_engines.PoolBase(); }

    hvtest::ClipboardEngines m_engines;
    SmartPtr<OrvelleLib::CSyncEngine> m_receiver;
    SmartPtr<Platform::CTempDirectoryPool> m_pool;
    SmartPtr<CMemoryClipboard> m_clipboard;
    SmartPtr<CSyncClipboardFileTransfer> m_transfer;
};

TEST_F(ClipboardTransferTest, FolderAndFileArriveInStateOrderInANewFolderEachTime) {
    Write(Peer("docs/dir/inner.txt"), "inner");
    Write(Peer("docs/a.txt"), "a");
    SmartPtr<CountingCallback> done = new CountingCallback();
    auto list = List({{u"C:\\docs\\dir", 1}, {u"C:\\docs\\missing.txt", 0}, {u"C:\\docs\\a.txt", 0}});
    ASSERT_EQ(m_transfer->CopyFilesFromRemote(list, 0, done), 1);
    EXPECT_EQ(WaitForTask(), 1);
    const fs::path first = PoolBase() / "HVSC10";
    EXPECT_EQ(Offered(), (std::vector<std::string>{(first / "dir").string(), (first / "a.txt").string()}));
    EXPECT_TRUE(fs::exists(first / "dir/inner.txt"));
    EXPECT_EQ(done->calls.load(), 1);
    EXPECT_TRUE(done->onOtherThread.load());

    ASSERT_EQ(m_transfer->CopyFilesFromRemote(List({{u"C:\\docs\\a.txt", 0}}), 0), 1);
    EXPECT_EQ(WaitForTask(), 1);
    EXPECT_FALSE(fs::exists(first));
    EXPECT_EQ(Offered(), (std::vector<std::string>{(PoolBase() / "HVSC20" / "a.txt").string()}));
}

TEST_F(ClipboardTransferTest, TakenFolderNamesAndUnsafeEntries) {
    fs::create_directories(PoolBase() / "HVSC10");
    Write(Peer("x/a.txt"), "a");
    // Entries whose last part is not a plain name never name the base.
    EXPECT_EQ(m_transfer->CopyFilesFromRemote(List({{u"C:\\x\\..", 1}, {u"C:\\x\\a/..", 1}}), 0), 0);
    ASSERT_EQ(m_transfer->CopyFilesFromRemote(List({{u"C:\\x\\..", 1}, {u"C:\\x\\a.txt", 0}}), 0), 1);
    EXPECT_EQ(WaitForTask(), 1);
    const std::vector<std::string> offered = Offered();
    ASSERT_EQ(offered.size(), 1u);
    EXPECT_EQ(fs::path(offered[0]).parent_path().filename().string().rfind("HVSC", 0), 0u);
    EXPECT_NE(fs::path(offered[0]).parent_path(), PoolBase() / "HVSC10");
    // The same last name twice: the second copy is refused and nothing is offered.
    m_clipboard->Open(0);
    m_clipboard->Empty();
    m_clipboard->Close();
    Write(Peer("y/a.txt"), "other");
    ASSERT_EQ(m_transfer->CopyFilesFromRemote(List({{u"C:\\x\\a.txt", 0}, {u"C:\\y\\a.txt", 0}}), 0), 1);
    EXPECT_EQ(WaitForTask(), 0);
    EXPECT_TRUE(Offered().empty());
}

// Names are joined exactly as the other computer lists them: blanks at
// either end belong to the name (" .." is a name, never the parent), and an
// entry that cannot be joined is left out with a line in the log.
TEST_F(ClipboardTransferTest, NamesWithBlanksArriveUnderTheirOwnNames) {
    Write(Peer("docs/ a.txt"), "leading blank");
    Write(Peer("docs/ ../inside.txt"), "a folder named blank dot dot");
    Write(Peer("docs/Data /b.txt"), "trailing blank");
    transporttest::TransportLog log;
    ASSERT_TRUE(log.Opened());
    auto list = List({{u"C:\\docs\\ a.txt", 0}, {u"C:\\docs\\ ..", 1}, {u"C:\\docs\\Data ", 1}, {u"C:\\docs\\..", 1}});
    ASSERT_EQ(m_transfer->CopyFilesFromRemote(list, 0), 1);
    EXPECT_EQ(WaitForTask(), 1);
    const fs::path folder = PoolBase() / "HVSC10";
    EXPECT_EQ(Offered(), (std::vector<std::string>{(folder / " a.txt").string(), (folder / " ..").string(),
                                                   (folder / "Data ").string()}));
    EXPECT_EQ(hvtest::ReadFile(folder / " a.txt"), "leading blank");
    EXPECT_EQ(hvtest::ReadFile(folder / " ../inside.txt"), "a folder named blank dot dot");
    EXPECT_EQ(hvtest::ReadFile(folder / "Data /b.txt"), "trailing blank");
    EXPECT_EQ(log.Count("Clipboard: 'C:\\docs\\..' is left out: its name cannot be joined into a path"), 1u);
}

// A folder copy leaves out symbolic links (and FIFOs, sockets, devices) as
// the explorer's copies do, and says which in the explorer's words: in the
// log and through the transfer's report, for the application to show.
TEST_F(ClipboardTransferTest, AFolderCopyThatLeavesOutALinkReportsItAndOffersTheRest) {
    Write(Peer("docs/dir/a.txt"), "a");
    fs::create_symlink("a.txt", Peer("docs/dir/link"));
    Write(Peer("docs/plain/b.txt"), "b");
    std::mutex lock;
    std::vector<std::string> reports;
    SmartPtr<CSyncClipboardFileTransfer> transfer =
        new CSyncClipboardFileTransfer(m_clipboard.Get(), m_receiver, m_pool, [&](const String& text) {
            std::lock_guard<std::mutex> guard(lock);
            reports.push_back(text.ToUtf8String());
        });
    transporttest::TransportLog log;
    ASSERT_TRUE(log.Opened());

    ASSERT_EQ(transfer->CopyFilesFromRemote(List({{u"C:\\docs\\dir", 1}}), 0), 1);
    EXPECT_EQ(WaitForTask(), 1);
    const fs::path copy = PoolBase() / "HVSC10" / "dir";
    EXPECT_EQ(Offered(), (std::vector<std::string>{copy.string()}));
    EXPECT_EQ(hvtest::ReadFile(copy / "a.txt"), "a");
    EXPECT_FALSE(fs::exists(fs::symlink_status(copy / "link")));
    std::vector<std::string> said;
    {
        std::lock_guard<std::mutex> guard(lock);
        said = reports;
    }
    ASSERT_EQ(said.size(), 1u);
    const std::string& text = said[0];
    EXPECT_EQ(text.rfind("These items in 'C:\\docs\\dir (on ", 0), 0u) << text;
    EXPECT_NE(text.find("were left out of the copy:\nC:\\docs\\dir\\link (on "), std::string::npos) << text;
    EXPECT_NE(text.find("): a link"), std::string::npos) << text;
    EXPECT_EQ(text.find("a.txt"), std::string::npos) << "only what was left out is named: " << text;
    // The log writes each line of the text as a line of its own.
    const size_t lineEnd = text.find('\n');
    ASSERT_NE(lineEnd, std::string::npos);
    const std::vector<std::string> logged = log.Messages();
    const auto first = std::find(logged.begin(), logged.end(), "Clipboard: " + text.substr(0, lineEnd));
    ASSERT_NE(first, logged.end()) << "no log line";
    ASSERT_NE(first + 1, logged.end());
    EXPECT_EQ(first[1], text.substr(lineEnd + 1));

    // A folder without such entries: nothing to say.
    ASSERT_EQ(transfer->CopyFilesFromRemote(List({{u"C:\\docs\\plain", 1}}), 0), 1);
    EXPECT_EQ(WaitForTask(), 1);
    EXPECT_EQ(hvtest::ReadFile(PoolBase() / "HVSC20" / "plain" / "b.txt"), "b");
    std::lock_guard<std::mutex> guard(lock);
    EXPECT_EQ(reports.size(), 1u);
}

TEST_F(ClipboardTransferTest, ASecondStateReturnsAtOnceAndItsTaskWaitsForTheFirstCopy) {
    Write(Peer("x/old.txt"), "old");
    Write(Peer("x/new.txt"), "new");
    SmartPtr<HoldingSink> sink = new HoldingSink();
    SmartPtr<CountingCallback> firstDone = new CountingCallback();
    ASSERT_EQ(m_transfer->CopyFilesFromRemote(List({{u"C:\\x\\old.txt", 0}}), 0, firstDone, sink), 1);
    SmartPtr<OrvelleLib::CSyncEngine::CFileOperationTask> first = m_receiver->ClipboardTask;
    sink->held.get_future().wait();  // the first copy is under way and does not stop

    // The caller (the sharing side's input thread, the viewer's window
    // thread) does not wait for the first copy.
    std::future<int> second = std::async(std::launch::async, [&] {
        return m_transfer->CopyFilesFromRemote(List({{u"C:\\x\\new.txt", 0}}), 0);
    });
    const bool returned = second.wait_for(std::chrono::seconds(120)) == std::future_status::ready;
    EXPECT_TRUE(returned) << "CopyFilesFromRemote waited for the copy it replaces";
    EXPECT_TRUE(first->IsCanceled());
    sink->release.set_value();
    EXPECT_EQ(second.get(), 1);

    EXPECT_EQ(WaitForTask(), 1);
    EXPECT_FALSE(first->IsRunning()) << "waited for before its folder went";
    int r = -1;
    first->Wait(&r);
    EXPECT_EQ(r, 0);
    EXPECT_EQ(firstDone->calls.load(), 0);
    const std::vector<std::string> offered = Offered();
    ASSERT_EQ(offered.size(), 1u);
    EXPECT_EQ(fs::path(offered[0]).filename(), "new.txt");
    for (auto& e : fs::recursive_directory_iterator(PoolBase())) EXPECT_NE(e.path().filename(), "old.txt");
}

// A paste may still read the copies offered before: their folder stays while
// the next files are copied and goes once those are offered in their place.
TEST_F(ClipboardTransferTest, ThePreviousCopiesStayUntilTheNextCopyIsOffered) {
    Write(Peer("x/old.txt"), "old");
    Write(Peer("x/new.txt"), "new");
    ASSERT_EQ(m_transfer->CopyFilesFromRemote(List({{u"C:\\x\\old.txt", 0}}), 0), 1);
    EXPECT_EQ(WaitForTask(), 1);
    const fs::path old = PoolBase() / "HVSC10" / "old.txt";
    ASSERT_EQ(Offered(), (std::vector<std::string>{old.string()}));

    SmartPtr<HoldingSink> sink = new HoldingSink();
    ASSERT_EQ(m_transfer->CopyFilesFromRemote(List({{u"C:\\x\\new.txt", 0}}), 0, nullptr, sink), 1);
    sink->held.get_future().wait();  // the next copy is under way
    EXPECT_EQ(hvtest::ReadFile(old.string()), "old") << "the offered copy went before the next one was ready";
    sink->release.set_value();
    EXPECT_EQ(WaitForTask(), 1);
    EXPECT_FALSE(fs::exists(old.parent_path()));
    EXPECT_EQ(Offered(), (std::vector<std::string>{(PoolBase() / "HVSC20" / "new.txt").string()}));

    // A copy that ends without offering anything leaves the clipboard as it
    // was, and so the copies it names; its own folder goes.
    ASSERT_EQ(m_transfer->CopyFilesFromRemote(List({{u"C:\\x\\gone.txt", 0}}), 0), 1);
    EXPECT_EQ(WaitForTask(), 0);
    EXPECT_EQ(Offered(), (std::vector<std::string>{(PoolBase() / "HVSC20" / "new.txt").string()}));
    EXPECT_EQ(hvtest::ReadFile(PoolBase() / "HVSC20" / "new.txt"), "new");
    EXPECT_FALSE(fs::exists(PoolBase() / "HVSC30"));
}

// Closing the remote-screen window or the end of the session cancels the
// transfer this side started: nothing lands on the clipboard afterwards. A
// transfer another user of the engine started goes on.
TEST_F(ClipboardTransferTest, CancelEndsThisTransferAndNoOther) {
    Write(Peer("x/big.txt"), "big");
    SmartPtr<HoldingSink> sink = new HoldingSink();
    SmartPtr<CountingCallback> done = new CountingCallback();
    ASSERT_EQ(m_transfer->CopyFilesFromRemote(List({{u"C:\\x\\big.txt", 0}}), 0, done, sink), 1);
    sink->held.get_future().wait();
    SmartPtr<CSyncClipboardFileTransfer> other = new CSyncClipboardFileTransfer(m_clipboard.Get(), m_receiver, m_pool);
    other->Cancel();
    EXPECT_FALSE(m_receiver->ClipboardTask->IsCanceled()) << "another transfer's cancel";
    ASSERT_TRUE(fs::is_directory(PoolBase() / "HVSC10"));
    m_transfer->Cancel();
    EXPECT_TRUE(m_receiver->ClipboardTask->IsCanceled());
    // Its folder goes before Cancel returns, while the copy is still held.
    EXPECT_FALSE(fs::exists(PoolBase() / "HVSC10"));
    sink->release.set_value();
    EXPECT_EQ(WaitForTask(), 0);
    EXPECT_TRUE(Offered().empty());
    EXPECT_EQ(done->calls.load(), 0);
    EXPECT_FALSE(fs::exists(PoolBase() / "HVSC10"));
    m_transfer->Cancel();  // nothing running: nothing happens

    // The next one runs as usual; once its copies are offered, a cancel
    // leaves them for a paste.
    ASSERT_EQ(m_transfer->CopyFilesFromRemote(List({{u"C:\\x\\big.txt", 0}}), 0, done), 1);
    EXPECT_EQ(WaitForTask(), 1);
    const std::vector<std::string> offered = Offered();
    ASSERT_EQ(offered.size(), 1u);
    m_transfer->Cancel();
    EXPECT_EQ(hvtest::ReadFile(offered[0]), "big");
}

// A drive map that does not hold the user's cache folder (as the demo's
// "C=<folder>"): the copies still land in the private temporary folder and
// are offered under their native paths.
TEST_F(ClipboardTransferTest, FilesArriveWhenNoDriveHoldsTheTemporaryFolder) {
    hvtest::TempDir elsewhere;
    fs::create_directories(elsewhere / "c");
    Os::Fs::ScopedDriveMapOverride demo(std::make_shared<const Os::Fs::DriveMap>(
        std::vector<Os::Fs::Drive>{{u'C', (elsewhere / "c").string(), Win32::DRIVE_FIXED}}));
    Write(Peer("docs/dir/inner.txt"), "inner");
    Write(Peer("docs/a.txt"), std::string(3 * 1024 * 1024 + 17, 'x'));
    SmartPtr<CountingCallback> done = new CountingCallback();
    ASSERT_EQ(m_transfer->CopyFilesFromRemote(List({{u"C:\\docs\\dir", 1}, {u"C:\\docs\\a.txt", 0}}), 0, done), 1);
    EXPECT_EQ(WaitForTask(), 1);
    const fs::path folder = PoolBase() / "HVSC10";
    EXPECT_EQ(Offered(), (std::vector<std::string>{(folder / "dir").string(), (folder / "a.txt").string()}));
    EXPECT_EQ(hvtest::ReadFile(folder / "dir/inner.txt"), "inner");
    const std::string sent = hvtest::ReadFile(Peer("docs/a.txt")), arrived = hvtest::ReadFile(folder / "a.txt");
    EXPECT_TRUE(arrived == sent) << arrived.size() << " of " << sent.size() << " bytes";
    EXPECT_EQ(done->calls.load(), 1);
    EXPECT_TRUE(fs::is_empty(elsewhere / "c")) << "nothing is written into the drive";

    // The next copy takes the place of this one, as always.
    ASSERT_EQ(m_transfer->CopyFilesFromRemote(List({{u"C:\\docs\\dir", 1}}), 0), 1);
    EXPECT_EQ(WaitForTask(), 1);
    EXPECT_FALSE(fs::exists(folder));
    EXPECT_EQ(Offered(), (std::vector<std::string>{(PoolBase() / "HVSC20" / "dir").string()}));
}

// A copy that cannot start says why, in the log and through the report
// (the application's toast), and the clipboard keeps what it held: a files
// state empties nothing before its copies are there.
TEST_F(ClipboardTransferTest, ACopyThatCannotStartSaysWhyAndLeavesTheClipboardAsItWas) {
    Write(Peer("docs/a.txt"), "a");
    struct Case {
        const char* name;
        std::function<bool(const fs::path& base, std::string& skip)> prepare;
        std::string said;
    };
    const fs::path base = PoolBase();
    std::unique_ptr<hvtest::TmpfsMount> mount;
    const Case cases[] = {
        {"a link stands where the folder for temporary files belongs",
         [&](const fs::path& b, std::string&) {
             fs::remove_all(b);
             fs::create_directories(b.parent_path() / "elsewhere");
             fs::create_directory_symlink(b.parent_path() / "elsewhere", b);
             return true;
         },
         "The files copied on the other computer cannot be received: the folder for temporary files "
         "(halvern-share/Temp in your cache folder) cannot be made, or it is not yours alone."},
        {"the folder for temporary files is on a read-only file system",
         [&](const fs::path& b, std::string& skip) {
             fs::remove_all(b);
             mount = std::make_unique<hvtest::TmpfsMount>(b, 1 << 20);
             if (!mount->Ok() || ::mount(nullptr, b.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) != 0) {
                 skip = "a read-only tmpfs cannot be mounted here (needs CAP_SYS_ADMIN)";
                 return false;
             }
             return true;
         },
         "The files copied on the other computer cannot be received: no temporary folder can be made in '" +
             base.string() + "' (The media is write protected.)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string skip;
        if (!c.prepare(base, skip)) {
            std::cout << "[ SKIPPED  ] " << c.name << ": " << skip << std::endl;
            continue;
        }
        std::mutex lock;
        std::vector<std::string> reports;
        SmartPtr<CSyncClipboardFileTransfer> transfer =
            new CSyncClipboardFileTransfer(m_clipboard.Get(), m_receiver, m_pool, [&](const String& text) {
                std::lock_guard<std::mutex> guard(lock);
                reports.push_back(text.ToUtf8String());
            });
        SmartPtr<CClipboardState> text = new CClipboardState(String(u"before"));
        ASSERT_EQ(text->SetSystemClipboard(m_clipboard.Get(), 0), 1);
        transporttest::TransportLog log;
        ASSERT_TRUE(log.Opened());

        SmartPtr<CClipboardState> files = new CClipboardState(List({{u"C:\\docs\\a.txt", 0}}));
        ASSERT_EQ(files->SetSystemClipboard(m_clipboard.Get(), 0, transfer.Get()), 1);
        EXPECT_EQ(WaitForTask(), 0);
        {
            std::lock_guard<std::mutex> guard(lock);
            EXPECT_EQ(reports, std::vector<std::string>{c.said});
        }
        EXPECT_EQ(log.Count("Clipboard: " + c.said), 1u);
        SmartPtr<CClipboardState> now = CClipboardState::FromSystemClipboard(m_clipboard.Get());
        ASSERT_TRUE(now);
        EXPECT_EQ(now->HasText(), 1);
        EXPECT_EQ(now->GetText().ToUtf8String(), "before");
        mount.reset();
        fs::remove_all(base);
    }
}

TEST_F(ClipboardTransferTest, TwoThreadsPastingAtOnceLeaveTheLaterTransferOffered) {
    Write(Peer("p/one.txt"), "one");
    Write(Peer("q/two.txt"), "two");
    for (int round = 0; round < 8; ++round) {
        SCOPED_TRACE(round);
        SmartPtr<ClipboardFileInfoList> lists[2] = {List({{u"C:\\p\\one.txt", 0}}), List({{u"C:\\q\\two.txt", 0}})};
        const std::string names[2] = {"one.txt", "two.txt"};
        SmartPtr<CountingCallback> done[2] = {new CountingCallback(), new CountingCallback()};
        int started[2] = {-1, -1};
        std::latch together(2);
        std::thread pasters[2];
        for (int i = 0; i < 2; ++i)
            pasters[i] = std::thread([&, i] {
                together.arrive_and_wait();
                started[i] = m_transfer->CopyFilesFromRemote(lists[i], 0, done[i]);
            });
        for (std::thread& t : pasters) t.join();
        EXPECT_EQ(started[0], 1);
        EXPECT_EQ(started[1], 1);
        EXPECT_EQ(WaitForTask(), 1);

        // The task left in the slot is the later one: its files are offered,
        // the earlier one's folder is gone with its copies.
        SmartPtr<OrvelleLib::CSyncEngine::CFileOperationTask> task = m_receiver->ClipboardTask;
        ASSERT_TRUE(task);
        ASSERT_GT(task->Operations->get_Count(), 0);
        auto* last = dynamic_cast<CSyncClipboardFileOperation*>(
            task->Operations->get_Item(task->Operations->get_Count() - 1).Get());
        ASSERT_NE(last, nullptr);
        const int later = last->fileInfoList.Get() == lists[0].Get() ? 0 : 1;
        ASSERT_EQ(last->fileInfoList.Get(), lists[later].Get());
        const std::vector<std::string> offered = Offered();
        ASSERT_EQ(offered.size(), 1u);
        EXPECT_EQ(fs::path(offered[0]).filename(), names[later]);
        EXPECT_EQ(hvtest::ReadFile(offered[0]), later == 0 ? "one" : "two");
        EXPECT_EQ(done[later]->calls.load(), 1);
        EXPECT_TRUE(done[later]->onOtherThread.load());
        EXPECT_LE(done[1 - later]->calls.load(), 1);  // finished before the later one came, or cancelled
        for (auto& e : fs::recursive_directory_iterator(PoolBase())) EXPECT_NE(e.path().filename(), names[1 - later]);
    }
}

}  // namespace
