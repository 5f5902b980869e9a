// Folder synchronisation between this computer's drive map and the other
// computer's, reached through the remote file system over loopback TCP.
#include <sys/stat.h>


#include <filesystem>
#include <fstream>
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "FileOperationTestSupport.h"
#include "OrvelleLib/FileOperations/FileOperation.h"
#include "OrvelleLib/Sync/FolderSynchronizer.h"
#include "OrvelleTestSupport.h"
#include "OsLayer/Files/Files.h"
#include "Platform/Util.h"

using namespace OrvelleLib;
using Base::SmartPtr;
using Base::String;
using fotest::CountingFs;
using fotest::FileList;
namespace fs = std::filesystem;

namespace {

// Progress sink that keeps each text and each range in call order but only the latest position, so
// a test can tell how often a run started a range and where it ended. Sub-texts and status values
// are dropped. Nothing here is locked: the vectors rely on the run calling the sink from one
// thread at a time.
class RecordingSink : public Platform::IProgress {
public:
    std::vector<std::u16string> texts;
    std::vector<unsigned> ranges;
    unsigned position = 0;
    void SetRange(unsigned r) override { ranges.push_back(r); }
    void SetPosition(unsigned p) override { position = p; }
    // A null text is stored as an empty string, since building a u16string from a null pointer is
    // undefined. The call still appears as an entry, so the number of texts stays right.
    void SetText(const char16_t* t) override { texts.emplace_back(t ? t : u""); }
    void SetSubText(const char16_t*) override {}
    void SetStatus(int) override {}
};

// Gives one fixed answer whatever the two items are. The count of questions lets a test see that
// an answer which settles nothing does not make the run ask again.
class FixedResolver : public CConflictResolver {
public:
    explicit FixedResolver(ConflictResolution answer) : m_answer(answer) {}
    int asked = 0;
    ConflictResolution Resolve(CFolderItem*, CFolderItem*, CFolder*, CFolder*) override {
        ++asked;
        return m_answer;
    }

private:
    ConflictResolution m_answer;
};

// Reports little free space on every volume.
class SmallVolumeFs : public CountingFs {
public:
    using CountingFs::CountingFs;
    // The answer is the same for every path: 1 MiB and 4 MiB. The short volume test sends 3 MiB,
    // which would fit the larger number, so the refusal it expects has to come from the smaller
    // one.
    SmartPtr<Platform::CVolumeInformation> GetVolumeInformation_(const char16_t*) override {
        return new Platform::CVolumeInformation(u"small", 1048576, 1048576 * 4);
    }
};

// Stores write times the way coarse volumes do: cut to 2 s, or rounded up.
class CoarseTimeFs : public CountingFs {
public:
    CoarseTimeFs(SmartPtr<IFileSystem> inner, bool roundUp) : CountingFs(inner), m_roundUp(roundUp) {}
    // Only the write time is made coarse; creation and access times pass through as given. Without
    // a write time there is nothing to round, and the call goes on unchanged instead of reading
    // through a null pointer.
    int SetFileTime_(void* h, const Win32::FILETIME* c, const Win32::FILETIME* a, const Win32::FILETIME* w) override {
        if (!w) return CountingFs::SetFileTime_(h, c, a, w);
        uint64_t t = FileTimeValue(*w);
        // File times count units of 100 ns, so 2 seconds are 20,000,000 of them.
        const uint64_t g = 20000000;
        // A time of 50,000,000 (5 s) becomes 40,000,000 when cut and 60,000,000 when rounded up.
        // The remainder is tested first because an exact multiple such as 40,000,000 has to stay
        // as it is in both modes; without the test, rounding up would push it to 60,000,000.
        t = m_roundUp && t % g ? (t / g + 1) * g : t / g * g;
        // The 64-bit value goes back into its two halves: the cast keeps the low 32 bits, the
        // shift brings down the high ones.
        Win32::FILETIME coarse{static_cast<uint32_t>(t), static_cast<uint32_t>(t >> 32)};
        return CountingFs::SetFileTime_(h, c, a, &coarse);
    }

private:
    bool m_roundUp;
};

// Creates the parent folders, replaces the file's content and dates it the given hours back. The
// clock is read at each call, so two files written with the same text and the same hours still
// differ slightly in time; a test that needs equal times has to set them itself.
void WriteText(const fs::path& p, const std::string& text, int hoursAgo = 48) {
    fs::create_directories(p.parent_path());
    // The stream is a temporary, so it is flushed and closed at the end of this statement. The
    // date has to be set after that, because the write itself sets the time to now.
    std::ofstream(p, std::ios::binary) << text;
    fs::last_write_time(p, fs::file_time_type::clock::now() - std::chrono::hours(hoursAgo));
}

// A file that cannot be opened reads as an empty string, the same as an empty file. An expectation
// of "" therefore also covers a file that never arrived, while any other text proves that the file
// exists.
std::string ReadText(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Write time in the 100 ns units that file times use. The part of a nanosecond count below 100 is
// dropped, so a time that travelled as a file time compares equal to its source: 123,456,789 ns
// count as 1,234,567. A path that cannot be read gives 0, since the structure starts zeroed.
int64_t Time100ns(const fs::path& p) {
    struct stat st {};
    ::stat(p.c_str(), &st);
    return static_cast<int64_t>(st.st_mtim.tv_sec) * 10000000 + st.st_mtim.tv_nsec / 100;
}

// Relative paths of every entry below root ("a/", "a/b.txt").
std::set<std::string> Entries(const fs::path& root) {
    std::set<std::string> out;
    // A root that does not exist gives the same empty set as an empty folder; the iterator below
    // would throw on it.
    if (!fs::exists(root)) return out;
    // The iterator does not enter links to folders, yet is_directory follows them. A link to a
    // folder is thus listed once with a trailing slash and nothing below it, which
    // FolderLinkToItsParentIsNotWalked relies on.
    for (auto& e : fs::recursive_directory_iterator(root))
        out.insert(e.path().lexically_relative(root).string() + (e.is_directory() ? "/" : ""));
    return out;
}

// Both trees hold the same entries, files with the same bytes and times.
void ExpectSameTrees(const fs::path& a, const fs::path& b) {
    EXPECT_EQ(Entries(a), Entries(b));
    // Walking the first tree is enough, because the comparison of the entry sets above already
    // reports a name that only the second tree has.
    for (auto& e : fs::recursive_directory_iterator(a)) {
        // Folders are compared by name only; their times are left out, and only regular files have
        // content to check.
        if (!e.is_regular_file()) continue;
        const fs::path other = b / fs::relative(e.path(), a);
        EXPECT_TRUE(fotest::SameBytes(e.path(), other)) << other;
        EXPECT_EQ(Time100ns(e.path()), Time100ns(other)) << other;
    }
}

// Looks for the mark of a temporary copy anywhere in the relative path, so a file with a plain
// name inside a folder that bears the mark counts as well. Tests run it on the whole temporary
// directory and the data home, not just on the pair folders, to find leftovers that ended up
// elsewhere.
bool HasTemporaryName(const fs::path& root) {
    for (const std::string& e : Entries(root))
        if (e.find(".~hv") != std::string::npos) return true;
    return false;
}

// Puts all log entries into one string, for tests that search for an entry without relying on its
// position in the list.
std::u16string Joined(const SmartPtr<Base::List<String>>& list) {
    std::u16string out;
    for (int i = 0; i < list->get_Count(); ++i) out += list->get_Item(i).View();
    return out;
}

// Fixture with a folder pair whose two sides are both called C:\s, each in its own drive map. The
// left side is the local file system, the right one the remote file system; each sits inside a
// CountingFs, whose hooks let a test count, fail or react to calls on one side only. Left() and
// Right() give the native paths, so a test can prepare and inspect both trees without going
// through the code under test.
class FolderSyncTest : public fotest::TwoComputersTest {
protected:
    void SetUp() override {
        // The connection comes first, because the right wrapper below is built around the remote
        // file system it provides.
        ASSERT_TRUE(ConnectRemote());
        m_left = new CountingFs(m_leftLocal.Get());
        m_right = new CountingFs(m_remote.Get());
        // Both pair folders have to exist before a run: one that cannot be listed is a failure of
        // the whole pair, as MissingFolderIsOneFailureAndNothingIsBooked shows.
        fs::create_directories(Left("s"));
        fs::create_directories(Right("s"));
    }
    // A synchronizer with the pair C:\s (left) and C:\s (right).
    SmartPtr<CFolderSynchronizer> Make(int direction = 3, int resolution = 2, IFileSystem* right = nullptr) {
        // The numbers are the enum values. In the direction, 1 allows copies to the left, 2 copies
        // to the right and 3 both. As the resolution, 0 leaves a conflict alone, 1 asks the
        // resolver, 2 keeps both versions, 3 lets the left side win, 4 the right side and 5 the
        // newer file. The conflict tests below pin each of these down.
        SmartPtr<CFolderSynchronizer> s = new CFolderSynchronizer();
        s->Direction = static_cast<SyncDirection>(direction);
        s->Resolution = static_cast<ConflictResolution>(resolution);
        s->AddFolderPair(new CFolderPair(new CFolder(u"C:\\s", m_left.Get()),
                                         new CFolder(u"C:\\s", right ? right : m_right.Get())));
        // Run passes this same file system on, so that the pair and the run agree on the right
        // side. It follows the latest Make: after two calls with different right sides, running
        // the first synchronizer would hand it the second one's file system.
        m_rightUsed = right ? right : m_right.Get();
        return s;
    }
    // Needs a Make before it, which sets the right file system; a null one is refused with an
    // exception. The sink and the cancel flag may both be null.
    SyncResult Run(CFolderSynchronizer* s, Platform::IProgress* sink = nullptr, Platform::ICanceled* cancel = nullptr) {
        return s->SynchronizeFolders(sink, cancel, m_left.Get(), m_rightUsed);
    }
    // A new channel pair to the same right computer, as after a lost link.
    void Reconnect() {
        // Both ends are stopped and the old server is let go before the new pair is set up. The
        // right wrapper is then built anew, so hooks set on the old one are gone, and a
        // synchronizer made earlier still refers to the old wrapper. Tests therefore call Make
        // again after this.
        m_client->Stop();
        m_serverChannel->Stop();
        m_server = nullptr;
        ASSERT_TRUE(ConnectRemote());
        m_right = new CountingFs(m_remote.Get());
    }

    // Fresh pair folders holding one conflict: s/r.txt "left" (older) and "right".
    void TwoVersionsOfR() {
        // The left version is dated 10 hours back and the right one 20, and their lengths differ
        // too (4 and 5 bytes), so the pair differs in both time and size. Wiping first also
        // removes the numbered copies that an earlier pass of a loop may have left.
        fs::remove_all(Left("s"));
        fs::remove_all(Right("s"));
        WriteText(Left("s/r.txt"), "left", 10);
        WriteText(Right("s/r.txt"), "right", 20);
    }

    SmartPtr<CountingFs> m_left, m_right;
    // Borrowed, not owned: a test that passes its own right file system to Make has to keep its
    // smart pointer alive until the run is over.
    IFileSystem* m_rightUsed = nullptr;
};

// ---- The walk ------------------------------------------------------------------------

TEST_F(FolderSyncTest, IdenticalPairsTransferNothingAndSkipTheCopyPass) {
    WriteText(Left("s/a.txt"), "same");
    WriteText(Left("s/sub/b.txt"), "same too");
    // This copy does not carry the write times over, so the next line sets them from the left
    // files. Without that, both names would differ in time and would not count as identical.
    fs::copy(Left("s"), Right("s"), fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    for (const char* f : {"s/a.txt", "s/sub/b.txt"}) fs::last_write_time(Right(f), fs::last_write_time(Left(f)));
    SmartPtr<CFolderSynchronizer> s = Make();
    // The second pair lies inside the first one, so sub/b.txt is met by two walks; neither may
    // find anything to do.
    s->AddFolderPair(new CFolderPair(new CFolder(u"C:\\s\\sub", m_left.Get()), new CFolder(u"C:\\s\\sub", m_right.Get())));
    RecordingSink sink;
    EXPECT_EQ(Run(s, &sink), SyncResultCompleted);
    // The estimation announces itself with one text, and no range is ever set. The copy pass is
    // what sets a range, so its absence shows that the pass was left out and not merely run
    // without files.
    EXPECT_EQ(sink.texts, std::vector<std::u16string>{u"Determining files to synchronize..."});
    EXPECT_TRUE(sink.ranges.empty());
    EXPECT_EQ(s->SyncLog->CreateReport()->SendSuccesses + s->SyncLog->CreateReport()->ReceiveSuccesses, 0u);
    EXPECT_EQ(m_right->creates.load(), 0);
    EXPECT_EQ(s->Mode, 1);
}

// The same one-sided entries are built for each direction: a file only on the left, and on the
// right a folder with a nested one, an empty file and a .lnk file. Each pass starts from wiped
// folders, since what the earlier pass copied would no longer be one-sided.
TEST_F(FolderSyncTest, DirectionFlagsDecideWhichOneSidedEntriesAreCopied) {
    struct Case {
        int direction;
        bool toRight, toLeft;
    } cases[] = {{1, false, true}, {2, true, false}, {3, true, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.direction);
        fs::remove_all(Left("s"));
        fs::remove_all(Right("s"));
        // Three full MiB and 17 bytes more, so the copy also has to handle a last block that is
        // not full.
        fotest::WriteRandomFile(Left("s/only-left.bin"), 3 * 1048576 + 17, 1);
        fotest::WriteRandomFile(Right("s/rightdir/r1.bin"), 5000, 2);
        // An empty file has to arrive as well; it adds nothing to the bytes but counts as one of
        // the two received files below.
        fotest::WriteRandomFile(Right("s/rightdir/deep/r2.bin"), 0, 3);
        fotest::WriteRandomFile(Right("s/rightdir/file.lnk"), 700, 4);
        fs::last_write_time(Left("s/only-left.bin"), fs::file_time_type::clock::now() - std::chrono::hours(30));
        RecordingSink sink;
        SmartPtr<CFolderSynchronizer> s = Make(c.direction);
        EXPECT_EQ(Run(s, &sink), SyncResultCompleted);
        EXPECT_EQ(fs::exists(Right("s/only-left.bin")), c.toRight);
        EXPECT_EQ(fs::exists(Left("s/rightdir/r1.bin")), c.toLeft);
        EXPECT_EQ(fs::exists(Left("s/rightdir/deep/r2.bin")), c.toLeft);
        // The link file stays behind in all three directions, also where the rest of its folder is
        // received.
        EXPECT_FALSE(fs::exists(Left("s/rightdir/file.lnk")));
        if (c.toRight) {
            EXPECT_TRUE(fotest::SameBytes(Left("s/only-left.bin"), Right("s/only-left.bin")));
            EXPECT_EQ(Time100ns(Left("s/only-left.bin")), Time100ns(Right("s/only-left.bin")));
        }
        if (c.toLeft) {
            EXPECT_TRUE(fotest::SameBytes(Left("s/rightdir/r1.bin"), Right("s/rightdir/r1.bin")));
            EXPECT_EQ(Time100ns(Left("s/rightdir/r1.bin")), Time100ns(Right("s/rightdir/r1.bin")));
        }
        EXPECT_EQ(sink.ranges, std::vector<unsigned>{400});
        EXPECT_GT(sink.position, 0u);
        // In direction 1 the estimate is 5000 + 700 bytes and 5000 are copied. In direction 3 it
        // is 3,150,745 of 3,151,445 bytes, about 399.9 of 400 steps, so the position must be cut
        // down and not rounded for this to hold.
        if (c.toLeft) EXPECT_LT(sink.position, 400u);  // file.lnk was estimated, not copied
        const SmartPtr<CSyncReport> report = s->SyncLog->CreateReport();
        EXPECT_EQ(report->SendSuccesses, c.toRight ? 1u : 0u);
        EXPECT_EQ(report->SentBytes, c.toRight ? 3u * 1048576u + 17u : 0u);
        EXPECT_EQ(report->ReceiveSuccesses, c.toLeft ? 2u : 0u);
        EXPECT_FALSE((HasTemporaryName(m_temp.path()) || HasTemporaryName(m_dataHome.path())));
        // A second run finds both sides the same.
        SmartPtr<CFolderSynchronizer> again = Make(c.direction);
        // With a single direction, the entries that may not be copied are still one-sided here;
        // they must not count as transfers.
        EXPECT_EQ(Run(again), SyncResultCompleted);
        EXPECT_EQ(again->SyncLog->CreateReport()->SendSuccesses + again->SyncLog->CreateReport()->ReceiveSuccesses, 0u);
    }
}

// The two-call synchronizer on a tree where filtered files appear in two ways: a .lnk file inside
// a folder that only the right side has, and a Thumbs.db of different size on both sides. The
// first one enters the estimate although it is not copied later; the second is not even a
// conflict.
TEST_F(FolderSyncTest, EstimateCountsFilteredFilesInsideOneSidedFolders) {
    fotest::WriteRandomFile(Right("s/rightdir/r1.bin"), 5000, 2);
    fotest::WriteRandomFile(Right("s/rightdir/file.lnk"), 700, 4);
    fotest::WriteRandomFile(Right("s/Thumbs.db"), 50, 5);
    fotest::WriteRandomFile(Left("s/Thumbs.db"), 60, 6);
    SmartPtr<CAdvancedFolderSynchronizer> s = new CAdvancedFolderSynchronizer();
    s->AddFolderPair(new CFolderPair(new CFolder(u"C:\\s", m_left.Get()), new CFolder(u"C:\\s", m_right.Get())));
    SmartPtr<CDiskSpaceEstimator> estimator = new CDiskSpaceEstimator();
    fotest::FlagCancel cancel;
    uint64_t total = 0;
    ASSERT_EQ(s->PerformEstimation(total, estimator, &cancel, m_left.Get(), m_right.Get()), 1);
    // 5000 bytes of r1.bin and 700 of file.lnk. The 50 and 60 bytes of the two Thumbs.db files add
    // nothing.
    EXPECT_EQ(total, 5700u);  // file.lnk counted; Thumbs.db no conflict
    // The bytes are booked on the left drive, because that is where the files from the right side
    // will be written.
    EXPECT_EQ(estimator->GetRequiredSpace(m_left.Get(), u"c:"), 5700u);
    fotest::RecordingProgress ticks;
    SmartPtr<CSyncLog> log = new CSyncLog();
    // The estimation has to come first: without one, this call only answers
    // SyncResultNotEstimated.
    EXPECT_EQ(s->PerformSync(&ticks, &cancel, log), SyncResultCompleted);
    // Each side still has its own Thumbs.db, recognised by its size, so neither one replaced the
    // other.
    EXPECT_EQ(ReadText(Right("s/Thumbs.db")).size(), 50u);
    EXPECT_EQ(ReadText(Left("s/Thumbs.db")).size(), 60u);
    EXPECT_FALSE(fs::exists(Left("s/rightdir/file.lnk")));
    EXPECT_EQ(log->CreateReport()->ReceiveSuccesses, 1u);
    EXPECT_GT(ticks.ticked.load(), 0u);
    EXPECT_LT(ticks.ticked.load(), 5700u);  // the link was estimated but not copied
}

TEST_F(FolderSyncTest, CancelInsideALargeFileLeavesNoFileUnderEitherName) {
    fotest::WriteRandomFile(Left("s/big.bin"), 64ull << 20, 7);
    fotest::FlagCancel cancel;
    // The flag goes up right after the first write on the receiving side, when nearly all of the
    // 64 MiB are still to come. The cancel is thus met inside the copy and not between two files.
    m_right->afterWrite = [&] { cancel.flag = 1; };
    SmartPtr<CFolderSynchronizer> s = Make();
    EXPECT_EQ(Run(s, nullptr, &cancel), SyncResultCanceled);
    // Neither the final name nor a temporary one may remain, so the unfinished copy has to be
    // deleted by the run itself.
    EXPECT_EQ(Entries(Right("s")), std::set<std::string>{});
    ASSERT_EQ(s->SyncLog->SendFailures->get_Count(), 1);
    // The entry has no error text in brackets after either path, unlike an entry for a call that
    // failed: a cancel has no error code to show.
    EXPECT_EQ(s->SyncLog->SendFailures->get_Item(0), String(u"C:\\s\\big.bin\n  to C:\\s\\big.bin\n"));
}

TEST_F(FolderSyncTest, ShortVolumeEndsBeforeAnythingIsWritten) {
    fotest::WriteRandomFile(Left("s/a.bin"), 3 << 20, 8);
    SmartPtr<SmallVolumeFs> small = new SmallVolumeFs(m_remote.Get());
    SmartPtr<CFolderSynchronizer> s = Make(3, 2, small.Get());
    EXPECT_EQ(Run(s), SyncResultNotEnoughSpace);
    // Not one file was created on the small volume, so the space check comes after the estimation
    // and before the first copy.
    EXPECT_EQ(small->creates.load(), 0);
    EXPECT_NE(s->DiskSpaceMessage.View().find(u"There is not enough disk space"), std::u16string::npos);
    EXPECT_EQ(Entries(Right("s")), std::set<std::string>{});
}

TEST_F(FolderSyncTest, SourceErrorIsLoggedWithItsTextAndTheRunGoesOn) {
    WriteText(Left("s/locked.txt"), "l");
    WriteText(Left("s/other.txt"), "o");
    // The hook picks the paths whose opening fails, and failError is the code reported for them.
    // It sits on the left side only, so it is the source that cannot be opened.
    m_left->failError = 32;
    m_left->failCreate = [](const char16_t* p) { return std::u16string_view(p).find(u"locked") != std::u16string_view::npos; };
    SmartPtr<CFolderSynchronizer> s = Make();
    EXPECT_EQ(Run(s), SyncResultCompletedWithFailures);
    EXPECT_TRUE(fs::exists(Right("s/other.txt")));
    EXPECT_FALSE(fs::exists(Right("s/locked.txt")));
    ASSERT_EQ(s->SyncLog->SendFailures->get_Count(), 1);
    // The error text follows the path of the side that failed, here the source. A failed write
    // puts it after the destination path instead, as the copy tests with error 112 expect.
    EXPECT_EQ(s->SyncLog->SendFailures->get_Item(0),
              String::Format(u"C:\\s\\locked.txt (%s)\n  to C:\\s\\locked.txt\n", Platform::CUtil::GetErrorMessage(32)));
}

// Null arguments are refused with the name of the argument. With both file systems null the local
// one is named, so it is checked first. The values read afterwards also show that the refused
// calls changed nothing: the text keeps its default and the list of pairs is still empty.
TEST_F(FolderSyncTest, ArgumentChecks) {
    SmartPtr<CFolderSynchronizer> s = new CFolderSynchronizer();
    orvtest::ExpectThrows<Base::ArgumentNullException>([&] { s->SynchronizeFolders(nullptr, nullptr, nullptr, nullptr); },
                                                       u"Argument LocalFileSystem is NULL");
    orvtest::ExpectThrows<Base::ArgumentNullException>(
        [&] { s->SynchronizeFolders(nullptr, nullptr, m_left.Get(), nullptr); }, u"Argument RemoteFileSystem is NULL");
    orvtest::ExpectThrows<Base::ArgumentNullException>([&] { s->AddFolderPair(nullptr); },
                                                       u"Argument FolderPair is NULL");
    orvtest::ExpectThrows<Base::ArgumentNullException>([&] { s->set_SendingStr(String(nullptr)); },
                                                       u"Argument val is NULL");
    EXPECT_EQ(s->SendingStr, String(u"Sending: "));
    EXPECT_EQ(s->ReceivingStr, String(u"Receiving: "));
    EXPECT_EQ(s->CopyStr, String(u" - Copy "));
    EXPECT_EQ(s->FolderPairs->get_Count(), 0);
    EXPECT_EQ(s->DiskSpaceMessage, String(u""));
}

// The lookup compares names with their exact case, unlike the pairing of the two sides in a walk,
// which puts "Data" and "DATA" together. A folder that does not exist gives an empty result and no
// exception.
TEST_F(FolderSyncTest, GetItemIsExact) {
    WriteText(Left("s/Report - Copy 1.txt"), "x");
    SmartPtr<CFolderSynchronizer> s = Make();
    SmartPtr<CFolder> folder = new CFolder(u"C:\\s", m_left.Get());
    EXPECT_TRUE(s->GetItem(u"Report - Copy 1.txt", folder));
    EXPECT_FALSE(s->GetItem(u"report - copy 1.txt", folder));
    SmartPtr<CFolder> missing = new CFolder(u"C:\\missing", m_left.Get());
    EXPECT_FALSE(s->GetItem(u"x", missing));
}

// ---- Conflicts -----------------------------------------------------------------------

TEST_F(FolderSyncTest, KeepBothGivesBothVersionsOnBothSides) {
    WriteText(Left("s/Report.docx"), "left version", 10);
    WriteText(Right("s/Report.docx"), "right version!", 20);
    SmartPtr<CFolderSynchronizer> s = Make(3, 2);
    EXPECT_EQ(Run(s), SyncResultCompleted);
    for (const fs::path& side : {Left("s"), Right("s")}) {
        EXPECT_EQ(ReadText(side / "Report.docx"), "left version");
        EXPECT_EQ(ReadText(side / "Report - Copy 1.docx"), "right version!");
    }
    EXPECT_EQ(Entries(Left("s")), Entries(Right("s")));
    // The next conflict of that name takes Copy 2, also when Copy 1 is on one side only.
    WriteText(Right("s/Report.docx"), "newer right", 1);
    // Copy 1 now exists on the right only. A free number has to be free on both sides, so the next
    // conflict takes Copy 2 and the older copy on the right is not overwritten.
    fs::remove(Left("s/Report - Copy 1.docx"));
    SmartPtr<CFolderSynchronizer> again = Make(3, 2);
    again->Direction = SyncLeftToRight;
    EXPECT_EQ(Run(again), SyncResultCompleted);
    EXPECT_EQ(ReadText(Right("s/Report - Copy 2.docx")), "newer right");
    EXPECT_EQ(ReadText(Right("s/Report.docx")), "left version");
    // The right version was renamed on its own side and the left one sent over it, but nothing may
    // go left, so the left side never gets the second copy.
    EXPECT_FALSE(fs::exists(Left("s/Report - Copy 2.docx")));
}

// The mirror of the left-to-right case: only the left side may be written, so this time the left
// version is moved to the numbered name and the right one takes its place. The right side keeps
// its single file.
TEST_F(FolderSyncTest, KeepBothRightToLeftOnly) {
    WriteText(Left("s/n.txt"), "left", 10);
    WriteText(Right("s/n.txt"), "right", 20);
    SmartPtr<CFolderSynchronizer> s = Make(1, 2);
    EXPECT_EQ(Run(s), SyncResultCompleted);
    EXPECT_EQ(ReadText(Left("s/n.txt")), "right");
    EXPECT_EQ(ReadText(Left("s/n - Copy 1.txt")), "left");
    EXPECT_EQ(Entries(Right("s")), std::set<std::string>{"n.txt"});
}

// Each row gives a resolution, a direction, the ages of both files and what each side should hold
// afterwards. A winner that the direction does not let across changes nothing, and that is still a
// completed run and not a failure.
TEST_F(FolderSyncTest, WinnersUnderTheDirectionFlags) {
    struct Case {
        int resolution, direction;
        int leftHoursAgo, rightHoursAgo;
        const char* expectLeft;
        const char* expectRight;
    } cases[] = {
        {3, 1, 10, 20, "L", "RR"},   // left wins, but nothing may go right
        {4, 2, 10, 20, "L", "RR"},   // right wins, but nothing may go left
        {3, 3, 10, 20, "L", "L"},
        {4, 3, 10, 20, "RR", "RR"},
        {5, 3, 10, 20, "L", "L"},    // the left file is newer
        {5, 3, 20, 10, "RR", "RR"},  // the right file is newer
        {5, 1, 10, 20, "L", "RR"},   // newer left, but nothing may go right
        {0, 3, 10, 20, "L", "RR"},
    };
    // The folders are not wiped between the rows; WriteText replaces the content and the time of
    // both files instead, so nothing of an earlier row is left to influence the next.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.resolution) + "/" + std::to_string(c.direction));
        WriteText(Left("s/a.txt"), "L", c.leftHoursAgo);
        WriteText(Right("s/a.txt"), "RR", c.rightHoursAgo);
        SmartPtr<CFolderSynchronizer> s = Make(c.direction, c.resolution);
        EXPECT_EQ(Run(s), SyncResultCompleted);
        EXPECT_EQ(ReadText(Left("s/a.txt")), c.expectLeft);
        EXPECT_EQ(ReadText(Right("s/a.txt")), c.expectRight);
        EXPECT_FALSE((HasTemporaryName(m_temp.path()) || HasTemporaryName(m_dataHome.path())));
    }
}

// The two names differ in case and still form one conflict. The winner brings its own spelling
// along: the folder DATA is gone and a file named Data stands in its place.
TEST_F(FolderSyncTest, LeftFileWinsOverARightFolder) {
    WriteText(Left("s/Data"), "file");
    WriteText(Right("s/DATA/inner.txt"), "in folder");
    SmartPtr<CFolderSynchronizer> s = Make(3, 3);
    EXPECT_EQ(Run(s), SyncResultCompleted);
    EXPECT_TRUE(fs::is_regular_file(Right("s/Data")));
    EXPECT_EQ(ReadText(Right("s/Data")), "file");
    EXPECT_FALSE(fs::exists(Right("s/DATA")));
}

TEST_F(FolderSyncTest, RightFolderWinsOverALeftFile) {
    WriteText(Left("s/Data"), "file");
    WriteText(Right("s/Data/inner.txt"), "in folder");
    WriteText(Right("s/Data/sub/deep.txt"), "deep");
    SmartPtr<CFolderSynchronizer> s = Make(3, 4);
    EXPECT_EQ(Run(s), SyncResultCompleted);
    ExpectSameTrees(Left("s"), Right("s"));
    // One entry for each of the two files in the folder; the folders that were created get none.
    ASSERT_EQ(s->SyncLog->FilesReceived->get_Count(), 2);
    EXPECT_NE(Joined(s->SyncLog->FilesReceived).find(u"C:\\s\\Data\\inner.txt\n  from"), std::u16string::npos);
}

// The winner has to be copied completely before the loser is touched. All writes on the right side
// fail here, so a run that removed the loser first would leave the right side without either
// version.
TEST_F(FolderSyncTest, FailedWinnerCopyLeavesTheLoserUntouched) {
    WriteText(Left("s/a.txt"), "left, the winner", 1);
    WriteText(Right("s/a.txt"), "right, the loser", 20);
    m_right->failWrite = [] { return true; };
    SmartPtr<CFolderSynchronizer> s = Make(3, 3);
    EXPECT_EQ(Run(s), SyncResultCompletedWithFailures);
    EXPECT_EQ(ReadText(Right("s/a.txt")), "right, the loser");
    EXPECT_EQ(Entries(Right("s")), std::set<std::string>{"a.txt"});
}

// Besides keeping both, the answers are ones that decide nothing: leave it, ask again, and 7,
// which this test treats as no valid answer. All of these leave both files as they are, end in a
// completed run and are asked just once, so a resolver that answers "ask" cannot keep the run in a
// loop.
TEST_F(FolderSyncTest, ResolverAnswers) {
    struct Case {
        ConflictResolution answer;
        bool keptBoth;
    } cases[] = {{ConflictLeaveUnresolved, false}, {ConflictAskResolver, false}, {ConflictKeepBoth, true},
                 {static_cast<ConflictResolution>(7), false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.answer));
        TwoVersionsOfR();
        SmartPtr<FixedResolver> resolver = new FixedResolver(c.answer);
        SmartPtr<CFolderSynchronizer> s = Make(3, 1);
        s->Resolver = resolver;
        EXPECT_EQ(Run(s), SyncResultCompleted);
        EXPECT_EQ(resolver->asked, 1);
        EXPECT_EQ(fs::exists(Left("s/r - Copy 1.txt")), c.keptBoth);
        EXPECT_EQ(fs::exists(Right("s/r - Copy 1.txt")), c.keptBoth);
        EXPECT_EQ(ReadText(Right("s/r.txt")), c.keptBoth ? "left" : "right");
    }
}

TEST_F(FolderSyncTest, LoserEditedWhileTheResolverIsAskedIsKept) {
    // The person edits the losing file while the question is on the screen.
    class EditingResolver : public CConflictResolver {
    public:
        EditingResolver(fs::path loser, ConflictResolution answer) : m_loser(std::move(loser)), m_answer(answer) {}
        ConflictResolution Resolve(CFolderItem*, CFolderItem*, CFolder*, CFolder*) override {
            // Both the length and the time of the loser change, and this happens after the walk
            // has listed the file. The run must look at the loser again before replacing it, or
            // the edit would be lost.
            WriteText(m_loser, "edited meanwhile, longer", 0);
            return m_answer;
        }

    private:
        fs::path m_loser;
        ConflictResolution m_answer;
    };
    struct Case {
        ConflictResolution answer;
        bool leftLoses;
    } cases[] = {{ConflictLeftWins, false}, {ConflictRightWins, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.answer));
        TwoVersionsOfR();
        const fs::path loser = c.leftLoses ? Left("s/r.txt") : Right("s/r.txt");
        SmartPtr<CFolderSynchronizer> s = Make(3, 1);
        // The synchronizer's smart pointer is the only owner of this resolver.
        s->Resolver = new EditingResolver(loser, c.answer);
        // The conflict ends as a failure and not as a quiet skip, so the person learns that the
        // two versions still differ.
        EXPECT_EQ(Run(s), SyncResultCompletedWithFailures);
        EXPECT_EQ(ReadText(loser), "edited meanwhile, longer");
        EXPECT_EQ(ReadText(c.leftLoses ? Right("s/r.txt") : Left("s/r.txt")), c.leftLoses ? "right" : "left");
        EXPECT_FALSE((HasTemporaryName(m_temp.path()) || HasTemporaryName(m_dataHome.path())));
        // The entry belongs to the direction in which the winner would have gone: a losing left
        // file would have been replaced by a received one.
        const SmartPtr<Base::List<String>> failures =
            c.leftLoses ? s->SyncLog->ReceiveFailures : s->SyncLog->SendFailures;
        ASSERT_EQ(failures->get_Count(), 1);
        EXPECT_NE(failures->get_Item(0).View().find(Platform::CUtil::GetErrorMessage(32).View()), std::u16string::npos);
    }
}

// The person changes the losing folder while the question is on the
// screen (a file added, or one inside edited): both stay as they are, the
// conflict is a failure, and the next run decides.
TEST_F(FolderSyncTest, LosingFolderEditedWhileTheResolverIsAskedIsKept) {
    // Runs a given action while the question is open and then answers. Only the action differs
    // between the cases, adding a file or changing one.
    class EditingResolver : public CConflictResolver {
    public:
        EditingResolver(std::function<void()> edit, ConflictResolution answer)
            : m_edit(std::move(edit)), m_answer(answer) {}
        ConflictResolution Resolve(CFolderItem*, CFolderItem*, CFolder*, CFolder*) override {
            m_edit();
            return m_answer;
        }

    private:
        std::function<void()> m_edit;
        ConflictResolution m_answer;
    };
    struct Case {
        const char* name;
        bool leftLoses;
        bool addFile;
    } cases[] = {
        {"right folder loses, a file added", false, true},
        {"right folder loses, a file edited", false, false},
        {"left folder loses, a file added", true, true},
        {"left folder loses, a file edited", true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(Left("s"));
        fs::remove_all(Right("s"));
        const fs::path folder = c.leftLoses ? Left("s/Data") : Right("s/Data");
        const fs::path file = c.leftLoses ? Right("s/Data") : Left("s/Data");
        WriteText(file, "the winning file");
        WriteText(folder / "sub" / "kept.txt", "before the question");
        // The change lies inside a subfolder of the losing folder. A check that looked only at the
        // losing folder's direct entries could miss it; the comparison has to reach down to the
        // files below.
        const fs::path edited = folder / "sub" / (c.addFile ? "saved meanwhile.txt" : "kept.txt");
        SmartPtr<CFolderSynchronizer> s = Make(3, 1);
        // The action captures the path by reference and is called inside Run, while the path is
        // still in scope.
        s->Resolver = new EditingResolver([&] { WriteText(edited, "saved while asked", 0); },
                                          c.leftLoses ? ConflictRightWins : ConflictLeftWins);
        EXPECT_EQ(Run(s), SyncResultCompletedWithFailures);
        EXPECT_EQ(ReadText(edited), "saved while asked");
        EXPECT_TRUE(fs::is_directory(folder));
        // The winner stays as a file under its name, so the pair remains a conflict and the next
        // run meets it again.
        EXPECT_EQ(ReadText(file), "the winning file");
        EXPECT_FALSE(HasTemporaryName(m_temp.path()) || HasTemporaryName(m_dataHome.path()));
        // The losing folder was not moved away and brought back: the Trash was never even started.
        EXPECT_FALSE(fs::exists(m_dataHome.path() / "Trash" / "files"));
        const SmartPtr<Base::List<String>> failures = c.leftLoses ? s->SyncLog->ReceiveFailures : s->SyncLog->SendFailures;
        ASSERT_EQ(failures->get_Count(), 1);
        EXPECT_NE(failures->get_Item(0).View().find(Platform::CUtil::GetErrorMessage(32).View()), std::u16string::npos);
    }
}

// A file that replaces the loser of a conflict keeps the loser's mode, on
// this computer and the other one.
TEST_F(FolderSyncTest, AReplacedFileKeepsItsMode) {
    // Two modes are tried because a new file gets some default mode of its own. That default could
    // match one of them by chance, but not both.
    for (bool leftLoses : {false, true}) {
        for (mode_t mode : {0755u, 0644u}) {
            // The trace shows the mode as a decimal number: 0755 appears as 493 and 0644 as 420.
            SCOPED_TRACE(std::string(leftLoses ? "left" : "right") + " loses, mode " + std::to_string(mode));
            TwoVersionsOfR();
            fs::remove_all(m_dataHome.path() / "Trash");
            const fs::path loser = leftLoses ? Left("s/r.txt") : Right("s/r.txt");
            // The mode is set after the files were written, since TwoVersionsOfR deletes and
            // creates them in each pass.
            ASSERT_EQ(::chmod(loser.c_str(), mode), 0);
            SmartPtr<CFolderSynchronizer> s = Make(3, leftLoses ? 4 : 3);
            EXPECT_EQ(Run(s), SyncResultCompleted);
            EXPECT_EQ(ReadText(loser), leftLoses ? "right" : "left");
            struct stat st {};
            ASSERT_EQ(::stat(loser.c_str(), &st), 0);
            // The mask keeps the permission bits, including set-user-ID, set-group-ID and sticky,
            // and drops the file type that st_mode also holds.
            EXPECT_EQ(st.st_mode & 07777, mode);
            EXPECT_FALSE(HasTemporaryName(m_temp.path()) || HasTemporaryName(m_dataHome.path()));
        }
    }
}

TEST_F(FolderSyncTest, CopyNames) {
    SmartPtr<CFolderSynchronizer> s = Make();
    SmartPtr<CFolder> left = new CFolder(u"C:\\s", m_left.Get());
    SmartPtr<CFolder> right = new CFolder(u"C:\\s", m_right.Get());
    // The number goes in before the last dot, so archive.tar.gz keeps only ".gz" behind it, and
    // .bashrc counts as an extension with nothing before it. A name that already has a number
    // counts on from it: Copy 3 gives Copy 4. Copy 0 is not taken as a number and gets a second
    // suffix, and so does Copy 2147483647, since one more would not fit a signed 32-bit integer.
    struct Case {
        const char16_t *name, *expected;
    } cases[] = {
        {u"Report.docx", u"Report - Copy 1.docx"},
        {u"Report - Copy 3.docx", u"Report - Copy 4.docx"},
        {u"archive.tar.gz", u"archive.tar - Copy 1.gz"},
        {u"README", u"README - Copy 1"},
        {u"Notes - Copy 0.txt", u"Notes - Copy 0 - Copy 1.txt"},
        {u".bashrc", u" - Copy 1.bashrc"},
        {u"R - Copy 2147483646.txt", u"R - Copy 2147483647.txt"},
        {u"R - Copy 2147483647.txt", u"R - Copy 2147483647 - Copy 1.txt"},
        {u"taken.txt", u"taken - Copy 3.txt"},
    };
    // Copy 1 is taken on the left and Copy 2 on the right, so 3 is the first number that is free
    // on both sides.
    WriteText(Left("s/taken - Copy 1.txt"), "x");
    WriteText(Right("s/taken - Copy 2.txt"), "x");
    for (const Case& c : cases) EXPECT_EQ(s->GetCopyName(c.name, left, right), String(c.expected)) << orvtest::Utf8(String(c.name));
    orvtest::ExpectThrows<Base::ArgumentNullException>([&] { s->GetCopyName(nullptr, left, right); },
                                                       u"Argument ItemName is NULL");
}

// Files of 10 MiB and 2 MiB under one name count as 10 MiB and not as 12. The larger side covers
// the case that either of them has to be copied over the other. The pair is also one item in the
// count, not two.
TEST_F(FolderSyncTest, EstimationSizesAConflictByTheLargerSide) {
    fotest::WriteRandomFile(Left("s/c.bin"), 10 << 20, 1);
    fotest::WriteRandomFile(Right("s/c.bin"), 2 << 20, 2);
    SmartPtr<CAdvancedFolderSynchronizer> s = new CAdvancedFolderSynchronizer();
    s->AddFolderPair(new CFolderPair(new CFolder(u"C:\\s", m_left.Get()), new CFolder(u"C:\\s", m_right.Get())));
    fotest::FlagCancel cancel;
    uint64_t total = 0;
    ASSERT_EQ(s->PerformEstimation(total, new CDiskSpaceEstimator(), &cancel, m_left.Get(), m_right.Get()), 1);
    EXPECT_EQ(total, 10u << 20);
    EXPECT_EQ(s->Progress->Count, 1u);
}

// ---- Two-call synchronizer -----------------------------------------------------------

TEST_F(FolderSyncTest, AdvancedSynchronizerCalls) {
    SmartPtr<CAdvancedFolderSynchronizer> s = new CAdvancedFolderSynchronizer();
    s->AddFolderPair(new CFolderPair(new CFolder(u"C:\\s", m_left.Get()), new CFolder(u"C:\\s", m_right.Get())));
    fotest::FlagCancel cancel;
    fotest::RecordingProgress ticks;
    SmartPtr<CSyncLog> log = new CSyncLog();
    EXPECT_EQ(s->PerformSync(&ticks, &cancel, log), SyncResultNotEstimated);
    // The refused call did not take over the log it was given.
    EXPECT_NE(s->SyncLog.Get(), log.Get());
    uint64_t total = 77;
    orvtest::ExpectThrows<Base::ArgumentNullException>(
        [&] { s->PerformEstimation(total, new CDiskSpaceEstimator(), nullptr, m_left.Get(), m_right.Get()); },
        u"Argument canceledInterface is NULL");
    orvtest::ExpectThrows<Base::ArgumentNullException>([&] { s->PerformSync(&ticks, &cancel, nullptr); },
                                                       u"Argument syncLog is NULL");
    // Nothing to copy: still a walk and 9.
    ASSERT_EQ(s->PerformEstimation(total, new CDiskSpaceEstimator(), &cancel, m_left.Get(), m_right.Get()), 1);
    // The 77 from before is replaced by 0: the estimation sets the total and does not add to it.
    EXPECT_EQ(total, 0u);
    EXPECT_EQ(s->PerformSync(&ticks, &cancel, log), SyncResultCompleted);
    EXPECT_EQ(s->Mode, 0);

    // Ticks add up to the estimate; a failed copy is in the shared log and still 9.
    fotest::WriteRandomFile(Left("s/a.bin"), 3 << 20, 3);
    // 3 MiB and 1 MiB together give the 4 MiB expected as the estimate and as the sum of the
    // ticks. The tick counter was already used by the empty pass above, which added nothing to it.
    fotest::WriteRandomFile(Left("s/b.bin"), 1 << 20, 4);
    SmartPtr<CDiskSpaceEstimator> shared = new CDiskSpaceEstimator();
    ASSERT_EQ(s->PerformEstimation(total, shared, &cancel, m_left.Get(), m_right.Get()), 1);
    EXPECT_EQ(total, 4u << 20);
    EXPECT_EQ(s->PerformSync(&ticks, &cancel, log), SyncResultCompleted);
    EXPECT_EQ(ticks.ticked.load(), 4u << 20);
    fotest::WriteRandomFile(Left("s/c.bin"), 100, 5);
    ASSERT_EQ(s->PerformEstimation(total, shared, &cancel, m_left.Get(), m_right.Get()), 1);
    // a.bin and b.bin are the same on both sides by now, so this estimation adds only the 100
    // bytes of c.bin. The first 4 MiB are still booked, because the estimator is the caller's and
    // is not cleared between estimations; a caller who wants fresh numbers needs a new one.
    EXPECT_EQ(shared->GetRequiredSpace(m_right.Get(), u"c:"), (4u << 20) + 100u);  // bookings add up
    m_right->failWrite = [] { return true; };
    // A failed copy does not change the result here, unlike SynchronizeFolders, which would answer
    // SyncResultCompletedWithFailures. A caller of the two-call form has to look into the log.
    EXPECT_EQ(s->PerformSync(&ticks, &cancel, log), SyncResultCompleted);
    EXPECT_EQ(log->SendFailures->get_Count(), 1);
    // Cancelled during the estimation: 0, total untouched.
    cancel.flag = 1;
    total = 5;
    EXPECT_EQ(s->PerformEstimation(total, shared, &cancel, m_left.Get(), m_right.Get()), 0);
    EXPECT_EQ(total, 5u);
    // After a cancelled estimation, with the flag still up, the answer is "canceled" and not "not
    // estimated".
    EXPECT_EQ(s->PerformSync(&ticks, &cancel, log), SyncResultCanceled);
}

// ---- What a walk guarantees beyond the plain merge --------------------------------------

TEST_F(FolderSyncTest, LostLinkInsideALargeFileLeavesNoPartialFileAndARerunCompletes) {
    struct Case {
        const char* what;
        bool send;
    } cases[] = {{"send", true}, {"receive", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(Left("s"));
        fs::remove_all(Right("s"));
        const fs::path big = c.send ? Left("s/m/big.bin") : Right("s/m/big.bin");
        // The large file is far from finished at its third write, so the link breaks inside it.
        // The five small files beside it may have arrived already or not, depending on how the
        // copies overlap, which is why the checks below use the number found and not a fixed one.
        fotest::WriteRandomFile(big, 64ull << 20, 9);
        for (int i = 0; i < 5; ++i) fotest::WriteRandomFile(big.parent_path() / ("a" + std::to_string(i)), 1000 + i, i);
        // The folder exists on both sides, so the walk compares its files one by one and does not
        // copy it as a one-sided folder.
        fs::create_directories(c.send ? Right("s/m") : Left("s/m"));
        std::atomic<int> writes{0};  // counted by the parallel copies' threads
        // Taken anew in each pass, because Reconnect sets up another channel at the end of the
        // last one.
        Transports::CTcpChannel* client = m_client.Get();
        (c.send ? m_right : m_left)->afterWrite = [&] {
            // The counter is atomic, so just one of the copying threads sees the value 3 and stops
            // the channel, however the writes overlap.
            if (++writes == 3) client->Stop();
        };
        SmartPtr<CFolderSynchronizer> s = Make(3, 2);
        EXPECT_EQ(Run(s), SyncResultConnectionFailed);
        m_server->UnregisterCallbacks();  // the serving side drops what the link left open
        EXPECT_FALSE((HasTemporaryName(m_temp.path()) || HasTemporaryName(m_dataHome.path())));
        EXPECT_FALSE(fs::exists(c.send ? Right("s/m/big.bin") : Left("s/m/big.bin")));
        const size_t present = Entries(c.send ? Right("s/m") : Left("s/m")).size();
        // Six files were to be copied and the large one cannot be among those present.
        EXPECT_LT(present, 6u);

        m_left->afterWrite = nullptr;  // neither side keeps a hook on this pass's counter
        m_right->afterWrite = nullptr;
        Reconnect();
        SmartPtr<CFolderSynchronizer> rerun = Make(3, 2);
        EXPECT_EQ(Run(rerun), SyncResultCompleted);
        ExpectSameTrees(Left("s"), Right("s"));
        EXPECT_FALSE((HasTemporaryName(m_temp.path()) || HasTemporaryName(m_dataHome.path())));
        const SmartPtr<CSyncReport> report = rerun->SyncLog->CreateReport();
        const uint32_t copied = c.send ? report->SendSuccesses : report->ReceiveSuccesses;
        // If two of the small files had arrived, this expects 6 - 2 = 4 copies. Files that were
        // completed before the break keep their times and are not sent again, and the sum below
        // shows that nothing went the other way.
        EXPECT_EQ(copied, 6u - present);  // only what was missing
        EXPECT_EQ(report->SendSuccesses + report->ReceiveSuccesses, copied);
    }
}

// A large file is copied in sections at once; whatever happens to its
// source meanwhile, the copy ends as one made block after block would: the
// file as it is at the end, or one failure with the failing call's error.
TEST_F(FolderSyncTest, LargeFileCopiedInSectionsEndsAsABlockByBlockCopy) {
    // Just above the size from which a file is copied in sections, with an odd rest so that the
    // end does not fall on a round block boundary.
    const uint64_t size = CFolderSynchronizer::kSectionedCopySize + 12345;
    struct Case {
        const char* what;
        bool send;
        int copiesInFlight;
        int change;  // after the first write: 0 none, 1 the source grows, 2 it shrinks, 3 writes fail with 112
    } cases[] = {
        {"send", true, 32, 0},          {"receive", false, 32, 0},     {"send, alone", true, 1, 0},
        {"source grows", true, 32, 1},  {"source shrinks", false, 1, 2}, {"writes fail", true, 32, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(Left("s"));
        fs::remove_all(Right("s"));
        fs::create_directories(Left("s"));
        fs::create_directories(Right("s"));
        const fs::path source = c.send ? Left("s/big.bin") : Right("s/big.bin");
        const fs::path dest = c.send ? Right("s/big.bin") : Left("s/big.bin");
        fotest::WriteRandomFile(source, size, 31);
        fs::last_write_time(source, fs::file_time_type::clock::now() - std::chrono::hours(30));
        CountingFs* destFs = c.send ? m_right.Get() : m_left.Get();
        std::atomic<bool> changed{false};
        destFs->afterWrite = [&] {
            // Only the first write changes the source; the exchange lets a single thread through
            // when several sections write at once.
            if (changed.exchange(true)) return;
            // The time is read before the change and put back after it, so the source looks
            // untouched by its date. The copy can notice the new length only from the file's size
            // or from what it reads.
            const auto time = fs::last_write_time(source);
            if (c.change == 1) {
                std::ofstream(source, std::ios::binary | std::ios::app) << std::string(1048576 + 3, 'g');
            } else if (c.change == 2) {
                fs::resize_file(source, 5 * 1048576 + 7);
            }
            fs::last_write_time(source, time);
        };
        std::atomic<int> writes{0};
        if (c.change == 3) {
            destFs->failError = 112;
            // From the third write on, each one fails, so a repeated attempt fails as well and the
            // copy cannot recover.
            destFs->failWrite = [&writes] { return ++writes >= 3; };
        }
        SmartPtr<CFolderSynchronizer> s = Make();
        // With 32, sections can be in flight together; with 1, the copy has to end the same way
        // without any overlap.
        s->CopiesInFlight = c.copiesInFlight;
        // Takes all progress calls and keeps nothing. It is passed so that the run has a sink to
        // report to while sections finish beside each other.
        struct Ticks : Platform::IProgress {
            void SetRange(unsigned) override {}
            void SetPosition(unsigned) override {}
            void SetText(const char16_t*) override {}
            void SetSubText(const char16_t*) override {}
            void SetStatus(int) override {}
        } sink;
        const SyncResult result = Run(s, &sink);
        // The hooks refer to variables of this loop pass, while the file systems live on into the
        // next one.
        destFs->afterWrite = nullptr;
        destFs->failWrite = nullptr;
        EXPECT_FALSE((HasTemporaryName(m_temp.path()) || HasTemporaryName(m_dataHome.path())));
        const SmartPtr<Base::List<String>> done = c.send ? s->SyncLog->FilesSent : s->SyncLog->FilesReceived;
        const SmartPtr<Base::List<String>> failed = c.send ? s->SyncLog->SendFailures : s->SyncLog->ReceiveFailures;
        if (c.change == 3) {
            EXPECT_EQ(result, SyncResultCompletedWithFailures);
            EXPECT_FALSE(fs::exists(dest));
            EXPECT_EQ(done->get_Count(), 0);
            ASSERT_EQ(failed->get_Count(), 1);
            // The failure names the destination side, with the code of the write that failed. It
            // is one entry, although several sections may have met the error.
            EXPECT_EQ(orvtest::Utf8(failed->get_Item(0)),
                      orvtest::Utf8(String::Format(u"C:\\s\\big.bin\n  to C:\\s\\big.bin (%s)\n",
                                                   Platform::CUtil::GetErrorMessage(112))));
            continue;
        }
        EXPECT_EQ(result, SyncResultCompleted);
        EXPECT_TRUE(fotest::SameBytes(source, dest));
        // A source that grew arrives with its 1 MiB and 3 added bytes; one that shrank arrives
        // with 5 MiB and 7 bytes, with no rest of the older, longer content behind them.
        EXPECT_EQ(fs::file_size(dest), c.change == 1 ? size + 1048576 + 3 : c.change == 2 ? 5 * 1048576 + 7 : size);
        EXPECT_EQ(Time100ns(source), Time100ns(dest));
        ASSERT_EQ(done->get_Count(), 1);
        EXPECT_EQ(orvtest::Utf8(done->get_Item(0)),
                  std::string("C:\\s\\big.bin\n  ") + (c.send ? "to" : "from") + " C:\\s\\big.bin\n");
        EXPECT_EQ(failed->get_Count(), 0);
    }
}

// Two names on the left differ only in case and cannot both be paired with the one on the right.
// Neither is copied, although the left side would win the conflict, and the right file stays as it
// is. Each twin gets its own entry with the text of error 183.
TEST_F(FolderSyncTest, CaseTwinsTakeNoPartOnEitherSide) {
    WriteText(Left("s/Report.txt"), "upper", 10);
    WriteText(Left("s/report.txt"), "lower", 11);
    WriteText(Right("s/Report.txt"), "peer", 12);
    SmartPtr<CFolderSynchronizer> s = Make(3, 3);
    EXPECT_EQ(Run(s), SyncResultCompletedWithFailures);
    EXPECT_EQ(ReadText(Right("s/Report.txt")), "peer");
    EXPECT_EQ(Entries(Right("s")), std::set<std::string>{"Report.txt"});
    ASSERT_EQ(s->SyncLog->SendFailures->get_Count(), 2);
    const String text = Platform::CUtil::GetErrorMessage(183);
    EXPECT_NE(Joined(s->SyncLog->SendFailures).find(String::Format(u"C:\\s\\Report.txt (%s)", text).View()), std::u16string::npos);
    EXPECT_NE(Joined(s->SyncLog->SendFailures).find(String::Format(u"C:\\s\\report.txt (%s)", text).View()), std::u16string::npos);
}

TEST_F(FolderSyncTest, UnsafePeerNamesAreDroppedAndRecorded) {
    // Names that are not a plain single component: one with a backslash, one with a slash, the
    // folder itself and an empty one. Joined to a path, they could lead out of the pair folder or
    // back to it. The listing of the right side reports them although no such files exist.
    for (const char16_t* name : {u"..\\x", u"a/b", u".", u""})
        m_right->extraFiles.push_back(new CFileInfo(name, 10, {}, {}, {}, 0x20));
    m_right->extraFolders.push_back(new CFileInfo(u"..", 0, {}, {}, {}, 0x10));
    WriteText(Right("s/fine.txt"), "ok");
    SmartPtr<CFolderSynchronizer> s = Make(3, 2);
    EXPECT_EQ(Run(s), SyncResultCompletedWithFailures);
    EXPECT_TRUE(fs::exists(Left("s/fine.txt")));
    // The check covers the whole left tree with its drive folders and not just the pair folder, so
    // that something written one level too high would show.
    EXPECT_EQ(Entries(m_temp.path() / "left"), (std::set<std::string>{"c/", "d/", "c/s/", "c/s/fine.txt"}));
    // The four files and the folder ".." each give one failure, while fine.txt beside them is
    // received as usual.
    ASSERT_EQ(s->SyncLog->ReceiveFailures->get_Count(), 5);
    const String text = Platform::CUtil::GetErrorMessage(123);
    for (int i = 0; i < 5; ++i)
        EXPECT_NE(s->SyncLog->ReceiveFailures->get_Item(i).View().find(text.View()), std::u16string::npos);
}

// Blanks at the start or end belong to the name. If they were trimmed, the folder "Tax " would
// meet the file "Tax", and the folder " .." would turn into the parent folder.
TEST_F(FolderSyncTest, NamesWithBlanksAreCopiedUnderTheirOwnNames) {
    WriteText(Left("s/ Trip"), "trip data");
    WriteText(Left("s/Tax /return.txt"), "tax data");
    WriteText(Left("s/ ../inside.txt"), "dots");
    WriteText(Left("s/Tax"), "a file beside the folder");
    SmartPtr<CFolderSynchronizer> s = Make(3, 2);
    EXPECT_EQ(Run(s), SyncResultCompleted);
    ExpectSameTrees(Left("s"), Right("s"));
    EXPECT_EQ(ReadText(Right("s/ Trip")), "trip data");
    EXPECT_EQ(ReadText(Right("s/Tax /return.txt")), "tax data");
    EXPECT_EQ(s->SyncLog->SendFailures->get_Count(), 0);
}

// A peer that lies about C:\\s\\chain: as a source, every folder of it holds
// one more folder "d" (an endless chain); as a destination, every folder of
// it can be created.
class ChainFs : public CountingFs {
public:
    // The source form adds one folder "chain" to its listing, which is the entry to the endless
    // chain. The destination form lists nothing extra.
    ChainFs(SmartPtr<IFileSystem> inner, bool source) : CountingFs(inner), m_source(source) {
        if (source) extraFolders.push_back(new CFileInfo(u"chain", 0, {}, {}, {}, 0x10));
    }
    std::atomic<int> chainListings{0};
    // Compares the first ten characters, the length of C:\s\chain, so the folder itself and all
    // paths below it match.
    static bool InChain(const char16_t* p) { return std::u16string_view(p).substr(0, 10) == u"C:\\s\\chain"; }
    SmartPtr<FileList> GetFiles(const char16_t* p) override {
        if (!InChain(p)) return CountingFs::GetFiles(p);
        return new FileList();
    }
    SmartPtr<FileList> GetSubFolders(const char16_t* p) override {
        if (!InChain(p)) return CountingFs::GetSubFolders(p);
        // Only listings of subfolders are counted, and each level has one such folder. The count
        // is therefore the number of levels walked, summed over all walks.
        ++chainListings;
        SmartPtr<FileList> l = new FileList();
        l->Add(new CFileInfo(u"d", 0, {}, {}, {}, 0x10));
        return l;
    }
    // The destination claims success without creating anything, so neither a path limit nor a real
    // error stops the walk early. In the source form the call goes to the real file system.
    int CreateFolder(const char16_t* p) override { return !m_source && InChain(p) ? 1 : CountingFs::CreateFolder(p); }

private:
    bool m_source;
};

TEST_F(FolderSyncTest, EndlessChainOfPeerFoldersEndsAtTheDepthLimitWithAFailure) {
    SmartPtr<ChainFs> source = new ChainFs(m_leftLocal.Get(), true);
    SmartPtr<ChainFs> dest = new ChainFs(m_remote.Get(), false);
    m_left = source;
    SmartPtr<CFolderSynchronizer> s = Make(SyncLeftToRight, 2, dest.Get());
    EXPECT_EQ(Run(s), SyncResultCompletedWithFailures);
    ASSERT_EQ(s->SyncLog->SendFailures->get_Count(), 1);
    EXPECT_NE(s->SyncLog->SendFailures->get_Item(0).View().find(Platform::CUtil::GetErrorMessage(1921).View()),
              std::u16string::npos);
    // The estimate and the copy each walked the chain once, down to the limit.
    EXPECT_LE(source->chainListings.load(), 2 * 4096);
}

// The same chain received into this computer: folders are created down to
// the local path limit, where one failure is recorded and nothing deeper is
// tried.
TEST_F(FolderSyncTest, EndlessChainOfPeerFoldersStopsAtTheLocalPathLimit) {
    // Here only the peer is made up; the folders are really created on this computer, so the limit
    // on native path lengths is reached before the walk's own depth limit.
    SmartPtr<ChainFs> peer = new ChainFs(m_remote.Get(), true);
    SmartPtr<CFolderSynchronizer> s = Make(SyncRightToLeft, 2, peer.Get());
    EXPECT_EQ(Run(s), SyncResultCompletedWithFailures);
    ASSERT_EQ(s->SyncLog->ReceiveFailures->get_Count(), 1);
    EXPECT_NE(s->SyncLog->ReceiveFailures->get_Item(0).View().find(Platform::CUtil::GetErrorMessage(206).View()),
              std::u16string::npos);
    // The deepest folder made.
    const size_t deepest = fotest::DeepestChainPath(Left("s"), "chain", "d");
    EXPECT_LT(deepest, Os::Fs::kMaxNativePath);
    // A folder name adds two characters, "/d", and a path must stay shorter than the limit. The
    // deepest folder is therefore one or two characters below it: one level more would reach or
    // pass the limit, so the walk did not stop too early.
    EXPECT_GT(deepest + 3, Os::Fs::kMaxNativePath);  // "/d" more would not do
    // The tree goes while the test still runs, and its removal is checked as well.
    EXPECT_TRUE(Os::Fs::DeleteNativeFolderTree(Left("s/chain").string()));
}

TEST_F(FolderSyncTest, UnlistableSourceSubfolderIsACopyFailure) {
    class UnlistableFs : public CountingFs {
    public:
        using CountingFs::CountingFs;
        // Picks which of the two listings of the subfolder is refused: the one of its files or the
        // one of its folders. Both have to end in the same single failure.
        bool subFolders = false;
        SmartPtr<FileList> GetFiles(const char16_t* p) override {
            if (!subFolders && std::u16string_view(p) == u"C:\\s\\tree\\sub") return Refuse();
            return CountingFs::GetFiles(p);
        }
        SmartPtr<FileList> GetSubFolders(const char16_t* p) override {
            if (subFolders && std::u16string_view(p) == u"C:\\s\\tree\\sub") return Refuse();
            return CountingFs::GetSubFolders(p);
        }
        // A failed listing is a null result together with a last error. An empty list would mean
        // an empty folder and would hide the failure.
        SmartPtr<FileList> Refuse() {
            injectedError = 5;
            return nullptr;
        }
    };
    for (bool subFolders : {false, true}) {
        SCOPED_TRACE(subFolders ? "subfolders" : "files");
        fs::remove_all(Right("s"));
        fs::create_directories(Right("s"));
        WriteText(Left("s/tree/a.txt"), "a");
        WriteText(Left("s/tree/sub/hidden.txt"), "not listed");
        SmartPtr<UnlistableFs> left = new UnlistableFs(m_leftLocal.Get());
        left->subFolders = subFolders;
        m_left = left;
        SmartPtr<CFolderSynchronizer> s = Make(SyncLeftToRight, 2);
        EXPECT_EQ(Run(s), SyncResultCompletedWithFailures);
        // The rest of the tree is still copied; only the folder that cannot be listed is left out.
        EXPECT_EQ(ReadText(Right("s/tree/a.txt")), "a");
        ASSERT_EQ(s->SyncLog->SendFailures->get_Count(), 1);
        // The entry names the folder, with a closing backslash on both paths. The file inside it
        // has no entry of its own, since the run never learned of it.
        EXPECT_EQ(orvtest::Utf8(s->SyncLog->SendFailures->get_Item(0)),
                  orvtest::Utf8(String::Format(u"C:\\s\\tree\\sub\\ (%s)\n  to C:\\s\\tree\\sub\\\n",
                                               Platform::CUtil::GetErrorMessage(5))));
    }
}

// A file and a folder named like the sync's temporary copies, on either
// side, were not made by this run: on a side being written they go to the
// Trash whole, each with a line in the sync log; a side only read keeps them.
TEST_F(FolderSyncTest, EntriesNamedLikeTemporaryCopiesGoToTheTrashOnlyOnTheSideBeingWritten) {
    const std::string file = ".~hv0123456789abcdef.part", folder = ".~hvfedcba9876543210.part";
    const fs::path trash = m_dataHome.path() / "Trash" / "files";
    for (int direction : {1, 2, 3}) {  // right to left, left to right, both
        SCOPED_TRACE(direction);
        fs::remove_all(Left("s"));
        fs::remove_all(Right("s"));
        fs::remove_all(m_dataHome.path() / "Trash");
        for (const char* side : {"left", "right"}) {
            const fs::path root = std::string(side) == "left" ? Left("s") : Right("s");
            // Each content names its side, so the Trash can be checked by content whatever names
            // the entries got there.
            WriteText(root / file, std::string(side) + "'s own file");
            WriteText(root / folder / "inside.txt", std::string(side) + "'s own folder");
        }
        WriteText(Left("s/a.txt"), "a");
        SmartPtr<CFolderSynchronizer> s = Make(direction, 2);
        EXPECT_EQ(Run(s), SyncResultCompletedWithFailures);
        // What stays in place, and what the Trash holds, by content.
        std::multiset<std::string> trashed;
        // Without this check a Trash that was never started would end the test with an exception;
        // this way it shows as a failed comparison below.
        if (fs::exists(trash))
            for (const auto& e : fs::recursive_directory_iterator(trash))
                if (e.is_regular_file()) trashed.insert(ReadText(e.path()));
        std::multiset<std::string> expected;
        for (bool left : {true, false}) {
            // The flag for right to left means that the left side is written, and the other way
            // round. With direction 1 only the left entries move to the Trash and the right ones
            // stay.
            const bool written = (direction & (left ? SyncRightToLeft : SyncLeftToRight)) != 0;
            const fs::path root = left ? Left("s") : Right("s");
            const std::string side = left ? "left" : "right";
            EXPECT_EQ(fs::exists(root / file), !written) << side;
            EXPECT_EQ(fs::exists(root / folder / "inside.txt"), !written) << side;
            if (written) expected.insert({side + "'s own file", side + "'s own folder"});
            // One line for each entry moved aside, under the run that writes there.
            const SmartPtr<Base::List<String>> failures = left ? s->SyncLog->ReceiveFailures : s->SyncLog->SendFailures;
            // One entry for the file and one for the folder. The file inside the folder goes with
            // it and is not listed separately.
            ASSERT_EQ(failures->get_Count(), written ? 2 : 0) << side;
            const std::u16string text = Joined(failures);
            // Widening the names character by character is right here because they hold only
            // ASCII.
            for (const std::string& name : {file, folder})
                if (written)
                    EXPECT_NE(text.find(u"C:\\s\\" + std::u16string(name.begin(), name.end()) + u" ("),
                              std::u16string::npos)
                        << orvtest::Utf8(String(text));
        }
        // Both sides use the same Trash in this test, so the expected contents of both are
        // collected first. The multiset would also show an entry that was put there twice.
        EXPECT_EQ(trashed, expected);
        // With direction 1 the file does not go right, and reading a file that does not exist
        // gives the empty text expected here.
        EXPECT_EQ(ReadText(Right("s/a.txt")), (direction & SyncLeftToRight) ? "a" : "");
    }
}

TEST_F(FolderSyncTest, MissingFolderIsOneFailureAndNothingIsBooked) {
    fs::remove_all(Right("s"));
    fotest::WriteRandomFile(Left("s/a.bin"), 5000, 1);
    SmartPtr<CFolderSynchronizer> s = Make(3, 2);
    EXPECT_EQ(Run(s), SyncResultCompletedWithFailures);
    EXPECT_FALSE(fs::exists(Right("s")));
    // The pair fails as a whole with one entry for the folder. The file inside the left folder is
    // not tried, and the right folder is not created in passing.
    ASSERT_EQ(s->SyncLog->SendFailures->get_Count(), 1);
    // The right side's own code for a folder it cannot list.
    EXPECT_FALSE(m_right->GetFiles(u"C:\\s"));
    // The code is taken from the same call the run makes and not written down as a number. It has
    // to be read right after the listing, before another call can replace it.
    const Win32::DWORD code = m_right->GetLastError();
    EXPECT_NE(code, 0u);
    EXPECT_EQ(orvtest::Utf8(s->SyncLog->SendFailures->get_Item(0)),
              orvtest::Utf8(String::Format(u"C:\\s\\\n  to C:\\s\\ (%s)\n", Platform::CUtil::GetErrorMessage(code))));

    SmartPtr<CAdvancedFolderSynchronizer> a = new CAdvancedFolderSynchronizer();
    a->AddFolderPair(new CFolderPair(new CFolder(u"C:\\s", m_left.Get()), new CFolder(u"C:\\s", m_right.Get())));
    SmartPtr<CDiskSpaceEstimator> estimator = new CDiskSpaceEstimator();
    fotest::FlagCancel cancel;
    uint64_t total = 1;
    ASSERT_EQ(a->PerformEstimation(total, estimator, &cancel, m_left.Get(), m_right.Get()), 1);
    // The 1 from before is replaced by 0: the 5000 bytes of a.bin are neither in the estimate nor
    // booked on the drive, since nothing can be copied into a folder that cannot be listed.
    EXPECT_EQ(total, 0u);
    EXPECT_EQ(estimator->GetRequiredSpace(m_right.Get(), u"c:"), 0u);
}

// The two sides of a pair are listed side by side: a link that is gone
// when the walk asks the other computer ends the run as a lost connection,
// with nothing changed on this side, and a new link completes it.
TEST_F(FolderSyncTest, LinkGoneBeforeTheWalkIsALostConnectionAndARerunCompletes) {
    WriteText(Left("s/a.txt"), "a");
    WriteText(Left("s/d/b.txt"), "b");
    WriteText(Right("s/c.txt"), "c");
    const std::set<std::string> before = Entries(Left("s"));
    SmartPtr<CFolderSynchronizer> s = Make(3, 2);
    // The link is cut before the run starts, so the first question to the other computer already
    // fails while the local folder can still be listed.
    m_client->Stop();
    EXPECT_EQ(Run(s), SyncResultConnectionFailed);
    // The files that only the left side has must not be taken as a reason to act: an unanswered
    // listing is not an empty folder.
    EXPECT_EQ(Entries(Left("s")), before);
    EXPECT_FALSE(fs::exists(Right("s/a.txt")));

    Reconnect();
    SmartPtr<CFolderSynchronizer> rerun = Make(3, 2);
    EXPECT_EQ(Run(rerun), SyncResultCompleted);
    ExpectSameTrees(Left("s"), Right("s"));
}

// The estimation pass lists subfolder pairs ahead of its walk (here 12
// pairs; d3 is the sixth in walk order, with more listed behind it). A
// folder that cannot be listed among them is still one failure with its
// own error; a link lost or a cancel meanwhile ends the run as before, and
// a rerun completes.
TEST_F(FolderSyncTest, FailuresAmongSubfoldersListedAheadEndAsInAWalkOneAfterTheOther) {
    enum What { Unlistable, LinkLost, Cancel };
    // Asks `refuse` at each listing of subfolders; true answers null with
    // error 5.
    class RefusingFs : public CountingFs {
    public:
        using CountingFs::CountingFs;
        // Has to be set before the first listing, since an empty function throws when called.
        std::function<bool(const char16_t* path)> refuse;
        SmartPtr<FileList> GetSubFolders(const char16_t* p) override {
            if (refuse(p)) {
                injectedError = 5;
                return nullptr;
            }
            return CountingFs::GetSubFolders(p);
        }
    };
    struct Case {
        const char* what;
        What kind;
        SyncResult result;
    } cases[] = {
        {"a folder that cannot be listed", Unlistable, SyncResultCompletedWithFailures},
        {"the link lost", LinkLost, SyncResultConnectionFailed},
        {"cancel", Cancel, SyncResultCanceled},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(Left("s"));
        fs::remove_all(Right("s"));
        // The folders exist on both sides and only the left ones hold a file, so each pair is
        // listed on its own. By name, d10 and d11 come before d2, which makes d3 the sixth.
        for (int i = 0; i < 12; ++i) {
            const std::string d = "s/d" + std::to_string(i);
            fs::create_directories(Right(d));
            WriteText(Left(d + "/new.txt"), "new " + std::to_string(i));
        }
        const std::set<std::string> rightBefore = Entries(Right("s"));
        SmartPtr<RefusingFs> right = new RefusingFs(m_remote.Get());
        fotest::FlagCancel cancel;
        Transports::CTcpChannel* client = m_client.Get();
        // Only the listing of d3 reacts. For a lost link and for a cancel the call still goes on
        // to the real file system: with the link gone it fails there by itself, and with a cancel
        // it may well succeed, so the run has to notice the flag.
        right->refuse = [&](const char16_t* path) {
            if (std::u16string_view(path) != u"C:\\s\\d3") return false;
            if (c.kind == LinkLost) client->Stop();
            if (c.kind == Cancel) cancel.flag = 1;
            return c.kind == Unlistable;
        };
        SmartPtr<CFolderSynchronizer> s = Make(3, 2, right.Get());
        EXPECT_EQ(Run(s, nullptr, &cancel), c.result);
        EXPECT_FALSE((HasTemporaryName(Left("s")) || HasTemporaryName(Right("s"))));
        if (c.kind == Unlistable) {
            for (int i = 0; i < 12; ++i) {
                const std::string d = "s/d" + std::to_string(i);
                // The folders listed ahead of and behind d3 are all completed; one failure among
                // them must not take its neighbours along.
                EXPECT_EQ(fs::exists(Right(d + "/new.txt")), i != 3) << d;
            }
            // Both the estimation and the copy pass meet the folder, yet it may be recorded only
            // once.
            ASSERT_EQ(s->SyncLog->SendFailures->get_Count(), 1);
            EXPECT_EQ(orvtest::Utf8(s->SyncLog->SendFailures->get_Item(0)),
                      orvtest::Utf8(String::Format(u"C:\\s\\d3\\\n  to C:\\s\\d3\\ (%s)\n",
                                                   Platform::CUtil::GetErrorMessage(5))));
        } else {
            // Both end in the estimation pass: nothing was copied.
            EXPECT_EQ(Entries(Right("s")), rightBefore);
        }
        // Only this case lost its channel. The rerun uses the plain right wrapper in all three
        // cases, so d3 can be listed again.
        if (c.kind == LinkLost) Reconnect();
        SmartPtr<CFolderSynchronizer> rerun = Make(3, 2);
        EXPECT_EQ(Run(rerun), SyncResultCompleted);
        ExpectSameTrees(Left("s"), Right("s"));
    }
}

TEST_F(FolderSyncTest, RerunAfterAFullSyncTransfersNothingAlsoOnCoarseVolumes) {
    for (bool roundUp : {false, true}) {
        SCOPED_TRACE(roundUp ? "rounded up" : "truncated");
        fs::remove_all(Left("s"));
        fs::remove_all(Right("s"));
        for (int i = 0; i < 6; ++i) {
            WriteText(Left("s/l" + std::to_string(i) + ".txt"), "left " + std::to_string(i), 10 + i);
            WriteText(Right("s/sub/r" + std::to_string(i) + ".txt"), "right " + std::to_string(i), 30 + i);
        }
        fs::create_directories(Left("s/sub"));
        // Only the right side is coarse. Files sent there end up to 2 seconds away from their left
        // source, while files received from it are stored with their exact time.
        SmartPtr<CoarseTimeFs> coarse = new CoarseTimeFs(m_remote.Get(), roundUp);
        SmartPtr<CFolderSynchronizer> s = Make(3, 5, coarse.Get());
        EXPECT_EQ(Run(s), SyncResultCompleted);
        // Under the newer-wins rule a plain comparison would copy the left files again after
        // cutting and bring the right ones back after rounding up. The second run has to treat a
        // difference of this size as equal.
        SmartPtr<CFolderSynchronizer> again = Make(3, 5, coarse.Get());
        EXPECT_EQ(Run(again), SyncResultCompleted);
        const SmartPtr<CSyncReport> report = again->SyncLog->CreateReport();
        EXPECT_EQ(report->SendSuccesses + report->ReceiveSuccesses, 0u);
    }
}

TEST_F(FolderSyncTest, FolderLinkToItsParentIsNotWalked) {
    WriteText(Left("s/a.txt"), "a");
    // The left link leads to the parent of the pair folder and the right one to the pair folder
    // itself, so following either would meet the same files again without end.
    fs::create_directory_symlink("..", Left("s/loop"));
    fs::create_directory_symlink(".", Right("s/self"));
    SmartPtr<CFolderSynchronizer> s = Make(3, 2);
    EXPECT_EQ(Run(s), SyncResultCompleted);
    // The left link is not copied, and the right one stays as it was. It appears as "self/"
    // because Entries looks through a link to tell whether it is a folder.
    EXPECT_EQ(Entries(Right("s")), (std::set<std::string>{"a.txt", "self/"}));
}

// ---- Copies in flight ----------------------------------------------------------------

std::u16string Ascii16(const std::string& text) { return std::u16string(text.begin(), text.end()); }

// One list of everything a run shows, in the order it was shown: log
// entries, progress texts and ticks.
struct ShownSteps {
    // Guards the list, which the thread of the run fills while a hook on a copying thread may
    // search it. A waiting hook uses this lock together with the condition below; once a run has
    // returned, the tests read the list without it.
    std::mutex lock;
    std::condition_variable added;
    std::vector<std::u16string> steps;
    void Add(std::u16string step) {
        std::lock_guard<std::mutex> g(lock);
        steps.push_back(std::move(step));
        added.notify_all();
    }
};

class StepLog : public CSyncLog {
public:
    explicit StepLog(ShownSteps& shown) : m_shown(shown) {}
    // Writes the step in a form that holds all the arguments, for example "entry ok send", the
    // source path, "(0)", the destination path, "(0)" and the bytes. Two runs can then be compared
    // as plain text. The call goes on to the base class, which keeps the lists that the tests
    // read.
    void AddTransfer(int success, int sending, const char16_t* sourcePath, Win32::DWORD sourceError,
                     const char16_t* destPath, Win32::DWORD destError, uint64_t bytes) override {
        m_shown.Add(u"entry " + std::u16string(success ? u"ok " : u"failed ") + (sending ? u"send " : u"receive ") +
                    sourcePath + u" (" + Ascii16(std::to_string(sourceError)) + u") " + destPath + u" (" +
                    Ascii16(std::to_string(destError)) + u") " + Ascii16(std::to_string(bytes)));
        CSyncLog::AddTransfer(success, sending, sourcePath, sourceError, destPath, destError, bytes);
    }

private:
    // A reference, so the list has to outlive the log. RunWith may hand the log out to the test,
    // which is why tests declare the list before the log.
    ShownSteps& m_shown;
};

class StepProgress : public Platform::ISimpleProgress {
public:
    explicit StepProgress(ShownSteps& shown) : m_shown(shown) {}
    // Each tick is kept with its own amount instead of a sum, so a comparison also notices ticks
    // that were split or joined differently.
    void Tick(uint64_t amount) override { m_shown.Add(u"tick " + Ascii16(std::to_string(amount))); }
    void SetText(const char16_t* t) override { m_shown.Add(u"text " + std::u16string(t ? t : u"")); }

private:
    ShownSteps& m_shown;
};

class FolderSyncInFlightTest : public FolderSyncTest {
protected:
    // Estimation and copy pass of the pair C:\s with the given number of
    // copies in flight; what the run showed goes into `shown`.
    SyncResult RunWith(int copiesInFlight, ShownSteps& shown, Platform::ICanceled* cancel = nullptr,
                       SmartPtr<CSyncLog>* logOut = nullptr, int resolution = 2) {
        SmartPtr<CAdvancedFolderSynchronizer> s = new CAdvancedFolderSynchronizer();
        s->CopiesInFlight = copiesInFlight;
        s->Resolution = static_cast<ConflictResolution>(resolution);
        s->Resolver = m_resolver;
        s->AddFolderPair(new CFolderPair(new CFolder(u"C:\\s", m_left.Get()), new CFolder(u"C:\\s", m_right.Get())));
        // A flag that is never raised: PerformEstimation refuses a null cancel interface, so a run
        // without one still needs an object.
        fotest::FlagCancel never;
        Platform::ICanceled* c = cancel ? cancel : &never;
        uint64_t total = 0;
        // A cancel during the estimation returns before a log exists, so the caller's log pointer
        // is left as it was.
        if (!s->PerformEstimation(total, new CDiskSpaceEstimator(), c, m_left.Get(), m_right.Get()))
            return SyncResultCanceled;
        SmartPtr<CSyncLog> log = new StepLog(shown);
        StepProgress progress(shown);
        const SyncResult result = s->PerformSync(&progress, c, log);
        if (logOut) *logOut = log;
        return result;
    }
    // Small files only on the left in s/m, written so that the walk meets
    // them in name order.
    std::vector<std::string> SmallFiles(const fs::path& folder, int count) {
        std::vector<std::string> names;
        for (int i = 0; i < count; ++i) {
            char name[32];
            // The number has three digits with leading zeros, so that the order by name is the
            // order by number. Sizes and seeds differ from file to file: f002.bin has 1000 + 2 *
            // 37 = 1074 bytes, and a mix-up between files would show in the bytes.
            std::snprintf(name, sizeof name, "f%03d.bin", i);
            names.push_back(name);
            fotest::WriteRandomFile(folder / name, 1000 + 37 * i, 100 + i);
        }
        return names;
    }

    // Stays null unless a test sets it before RunWith, which passes it on to the synchronizer.
    SmartPtr<CConflictResolver> m_resolver;
};

// The source of two copies in flight: the close of b.bin (a call whose
// error nobody reads) is held inside the file system while the read of a.bin
// fails; it records whether that read's repeat came while the close was
// still inside.
class RepeatWitnessFs : public CountingFs {
public:
    using CountingFs::CountingFs;
    std::atomic<bool> closeInside{false}, repeatBesideClose{false};
    // Remembers the latest handle opened for each of the two files. The length is checked first
    // because the start of the last five characters would otherwise wrap around for a shorter
    // path.
    void* CreateFile_(const char16_t* p, Win32::DWORD a, Win32::DWORD s, Win32::DWORD c, Win32::DWORD f) override {
        void* h = CountingFs::CreateFile_(p, a, s, c, f);
        std::lock_guard<std::mutex> g(m_lock);
        const std::u16string_view path(p);
        if (path.size() >= 5 && path.substr(path.size() - 5) == u"a.bin") m_a = h;
        if (path.size() >= 5 && path.substr(path.size() - 5) == u"b.bin") m_b = h;
        return h;
    }
    int ReadFile_(void* h, void* b, Win32::DWORD n, Win32::DWORD* r) override {
        if (h == Handle(m_a)) {
            const int attempt = ++m_aReads;
            if (attempt == 1) {
                // Fails once b.bin's close is inside.
                std::unique_lock<std::mutex> l(m_lock);
                // The wait releases the lock, which the close of b.bin needs to report that it is
                // inside. Two minutes are only a guard against a hang; the failure below then
                // comes in any case.
                m_changed.wait_for(l, std::chrono::seconds(120), [&] { return closeInside.load(); });
                injectedError = 5;
                return 0;
            }
            if (attempt == 2) {
                // The second read is the repeat. What matters is whether the close is still inside
                // at this moment, so the flag is stored before the closing thread is woken and can
                // clear it.
                repeatBesideClose = closeInside.load();
                std::lock_guard<std::mutex> g(m_lock);
                m_repeated = true;
                m_changed.notify_all();
            }
        }
        return CountingFs::ReadFile_(h, b, n, r);
    }
    int CloseFile(void* h) override {
        if (h == Handle(m_b)) {
            std::unique_lock<std::mutex> l(m_lock);
            // Set while holding the lock, so that the reader cannot check the flag, miss the
            // change and then sleep through the notification.
            closeInside = true;
            m_changed.notify_all();
            // Held until the repeat came beside it, or long enough for a
            // repeat that waits for it to have started otherwise.
            m_changed.wait_for(l, std::chrono::seconds(2), [&] { return m_repeated; });
            // If the repeat is held back as it should be, nothing wakes this thread and the full 2
            // seconds pass. The flag is cleared before the real close below, and a repeat that
            // starts after this point counts as one that waited.
            closeInside = false;
        }
        return CountingFs::CloseFile(h);
    }

private:
    // Takes the handle by reference so that it is read under the lock. Passed by value, it would
    // be read at the call, before the lock is taken.
    void* Handle(void*& h) {
        std::lock_guard<std::mutex> g(m_lock);
        return h;
    }
    std::mutex m_lock;
    std::condition_variable m_changed;
    void* m_a = nullptr;
    void* m_b = nullptr;
    std::atomic<int> m_aReads{0};
    bool m_repeated = false;
};

// Two copies overlap: a.bin's first read fails while b.bin is being closed. The read is repeated
// once that close is over, and both files arrive whole. A repeat beside the close could see the
// error of the wrong call, since the close's own error is not looked at.
TEST_F(FolderSyncInFlightTest, ARepeatedCallNeverRunsBesideACallWhoseErrorNobodyReads) {
    fotest::WriteRandomFile(Left("s/a.bin"), 3000, 1);
    fotest::WriteRandomFile(Left("s/b.bin"), 2000, 2);
    SmartPtr<RepeatWitnessFs> source = new RepeatWitnessFs(m_leftLocal.Get());
    m_left = source;
    ShownSteps shown;
    EXPECT_EQ(RunWith(8, shown), SyncResultCompleted);
    EXPECT_FALSE(source->repeatBesideClose.load());
    EXPECT_TRUE(fotest::SameBytes(Left("s/a.bin"), Right("s/a.bin")));
    EXPECT_TRUE(fotest::SameBytes(Left("s/b.bin"), Right("s/b.bin")));
}

TEST_F(FolderSyncInFlightTest, ShowsWhatASequentialRunShowsInTheSameOrder) {
    // Builds the same trees for both runs, with sizes and contents fixed by the seeds. The folders
    // are wiped first, because after the first run nothing would be left to copy.
    auto build = [&] {
        fs::remove_all(Left("s"));
        fs::remove_all(Right("s"));
        fs::create_directories(Left("s"));
        fs::create_directories(Right("s"));
        for (int i = 0; i < 30; ++i) {
            const std::string n = std::to_string(100 + i);
            // The fourth file is empty, so a copy without any bytes also takes its place in the
            // order.
            fotest::WriteRandomFile(Left("s/both/l" + n), i == 3 ? 0 : 500 + 111 * i, i);
            fotest::WriteRandomFile(Right("s/both/r" + n), 700 + 13 * i, 50 + i);
        }
        // Around the size that decides where a file is copied.
        fotest::WriteRandomFile(Left("s/both/edge-a"), 1048576, 7);
        // One byte above 1 MiB, next to a file of just 1 MiB: the two fall on either side of the
        // limit and must still appear in walk order.
        fotest::WriteRandomFile(Left("s/both/edge-b"), 1048577, 8);
        fotest::WriteRandomFile(Left("s/both/large"), 3 * 1048576 + 5, 9);
        for (int i = 0; i < 20; ++i) {
            fotest::WriteRandomFile(Left("s/onlyleft/a" + std::to_string(i)), 2000 + i, 200 + i);
            fotest::WriteRandomFile(Left("s/onlyleft/deep/b" + std::to_string(i)), 300 + i, 300 + i);
            fotest::WriteRandomFile(Right("s/onlyright/c" + std::to_string(i)), 4096, 400 + i);
        }
        WriteText(Left("s/both/k.txt"), "left side", 10);
        WriteText(Right("s/both/k.txt"), "right side", 20);
    };
    // A source that cannot be opened and a refused rename among the copies.
    m_left->failError = 32;
    m_left->failCreate = [](const char16_t* p) { return std::u16string_view(p).find(u"l113") != std::u16string_view::npos; };
    m_left->failRename = [](const char16_t*, const char16_t* to) {
        return std::u16string_view(to).find(u"r107") != std::u16string_view::npos;
    };

    build();
    ShownSteps sequential;
    ASSERT_EQ(RunWith(1, sequential), SyncResultCompleted);
    const std::set<std::string> leftTree = Entries(Left("s")), rightTree = Entries(Right("s"));
    build();
    ShownSteps overlapped;
    SmartPtr<CSyncLog> log;
    ASSERT_EQ(RunWith(8, overlapped, nullptr, &log), SyncResultCompleted);

    // The whole list has to match step by step: texts, ticks and log entries. Copies may finish in
    // another order, but what they show has to wait for its turn.
    EXPECT_EQ(overlapped.steps, sequential.steps);
    EXPECT_EQ(Entries(Left("s")), leftTree);
    EXPECT_EQ(Entries(Right("s")), rightTree);
    EXPECT_FALSE((HasTemporaryName(m_temp.path()) || HasTemporaryName(m_dataHome.path())));
    EXPECT_TRUE(fotest::SameBytes(Left("s/both/edge-b"), Right("s/both/edge-b")));
    EXPECT_TRUE(fotest::SameBytes(Left("s/onlyleft/deep/b7"), Right("s/onlyleft/deep/b7")));
    EXPECT_EQ(Time100ns(Right("s/onlyright/c3")), Time100ns(Left("s/onlyright/c3")));
    // Each failure carries its own call's error, not one of a copy beside it.
    ASSERT_EQ(log->SendFailures->get_Count(), 1);
    EXPECT_EQ(log->SendFailures->get_Item(0),
              String::Format(u"C:\\s\\both\\l113 (%s)\n  to C:\\s\\both\\l113\n", Platform::CUtil::GetErrorMessage(32)));
    ASSERT_EQ(log->ReceiveFailures->get_Count(), 1);
    // The left path comes first in received entries too, so here the error text follows the
    // destination, where the rename was refused.
    EXPECT_EQ(log->ReceiveFailures->get_Item(0),
              String::Format(u"C:\\s\\both\\r107 (%s)\n  from C:\\s\\both\\r107\n", Platform::CUtil::GetErrorMessage(32)));
    // Of the 30 files l100 to l129 all but l113 are sent, which makes 29. The two edge files and
    // the large one add 3, the left-only folders 20 + 20, and k.txt one more: 73 in all.
    EXPECT_EQ(log->FilesSent->get_Count(), 29 + 3 + 40 + 1);  // with the left version of k.txt
}

// Holds the copies on the workers until it is opened; the run's thread
// passes.
class WorkerGate {
public:
    explicit WorkerGate(std::thread::id runThread) : m_run(runThread) {}
    void PassOrWait() {
        // The run's own thread must not wait here. It is the one that asks the resolver, which
        // opens the gate, so stopping it would hold up the run for good.
        if (std::this_thread::get_id() == m_run) return;
        std::unique_lock<std::mutex> l(m_lock);
        // The condition is checked before sleeping, so a copy that comes after the opening passes
        // at once. The gate is never closed again.
        m_changed.wait(l, [&] { return m_open; });
    }
    void Open() {
        std::lock_guard<std::mutex> l(m_lock);
        m_open = true;
        m_changed.notify_all();
    }

private:
    std::thread::id m_run;
    std::mutex m_lock;
    std::condition_variable m_changed;
    bool m_open = false;
};

// Notes the thread on which it is asked, lets the test look at the other side and only then opens
// the gate. In this order the look happens while the copies on the workers are still held. If a
// run waited for these copies before asking, the gate would stay shut and the test would not end.
class GateOpeningResolver : public CConflictResolver {
public:
    GateOpeningResolver(WorkerGate& gate, std::function<void()> whileAsked) : m_gate(gate), m_whileAsked(whileAsked) {}
    std::vector<std::thread::id> askedOn;
    ConflictResolution Resolve(CFolderItem*, CFolderItem*, CFolder*, CFolder*) override {
        askedOn.push_back(std::this_thread::get_id());
        m_whileAsked();
        m_gate.Open();
        return ConflictLeftWins;
    }

private:
    WorkerGate& m_gate;
    std::function<void()> m_whileAsked;
};

TEST_F(FolderSyncInFlightTest, ConflictIsAskedOnTheRunsThreadWhileCopiesAreInFlight) {
    // The five files come before z.txt by name, so their copies are already under way when the
    // walk reaches the conflict.
    const std::vector<std::string> names = SmallFiles(Left("s/m"), 5);
    fs::create_directories(Right("s/m"));
    WriteText(Left("s/m/z.txt"), "left wins", 1);
    WriteText(Right("s/m/z.txt"), "right loses", 30);
    WorkerGate gate(std::this_thread::get_id());
    // Stops each worker before its first write reaches the other side, so none of the five files
    // can be complete until the question has been put.
    m_right->beforeWrite = [&] { gate.PassOrWait(); };
    std::set<std::string> presentWhileAsked;
    SmartPtr<GateOpeningResolver> resolver =
        new GateOpeningResolver(gate, [&] { presentWhileAsked = Entries(Right("s/m")); });
    m_resolver = resolver;
    ShownSteps shown;
    SmartPtr<CSyncLog> log;
    EXPECT_EQ(RunWith(8, shown, nullptr, &log, ConflictAskResolver), SyncResultCompleted);

    ASSERT_EQ(resolver->askedOn.size(), 1u);
    EXPECT_EQ(resolver->askedOn[0], std::this_thread::get_id());
    // No copy before the conflict had finished when the question came.
    for (const std::string& n : names) EXPECT_EQ(presentWhileAsked.count(n), 0u) << n;
    EXPECT_EQ(ReadText(Right("s/m/z.txt")), "left wins");
    // The log as a walk that copies one file after the other writes it.
    ASSERT_EQ(log->FilesSent->get_Count(), 6);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(orvtest::Utf8(log->FilesSent->get_Item(i)),
                  "C:\\s\\m\\" + names[i] + "\n  to C:\\s\\m\\" + names[i] + "\n");
    EXPECT_EQ(log->FilesSent->get_Item(5), String(u"C:\\s\\m\\z.txt\n  to C:\\s\\m\\z.txt\n"));
    for (const std::string& n : names) EXPECT_TRUE(fotest::SameBytes(Left("s/m") / n, Right("s/m") / n)) << n;
    EXPECT_FALSE((HasTemporaryName(m_temp.path()) || HasTemporaryName(m_dataHome.path())));
}

TEST_F(FolderSyncInFlightTest, CancelStartsNoNewCopyAndWaitsForThoseInFlight) {
    // Small files only, and a large file among them (several writes each).
    for (bool withLarge : {false, true}) {
        SCOPED_TRACE(withLarge ? "with a large file" : "small files");
        fs::remove_all(Left("s"));
        fs::remove_all(Right("s"));
        std::vector<std::string> names = SmallFiles(Left("s/m"), 60);
        if (withLarge) {
            // By name this file falls between f004.bin and f005.bin, so the cancel at the tenth
            // write can meet it with small copies before and behind it.
            fotest::WriteRandomFile(Left("s/m/f004x.bin"), 5 * 1048576 + 3, 99);
            names.push_back("f004x.bin");
        }
        fs::create_directories(Right("s/m"));
        fotest::FlagCancel cancel;
        std::atomic<int> writes{0};
        m_right->afterWrite = [&] {
            if (++writes == 10) cancel.flag = 1;
        };
        SmartPtr<CFolderSynchronizer> s = Make(3, 2);
        EXPECT_EQ(Run(s, nullptr, &cancel), SyncResultCanceled);
        const SmartPtr<CSyncLog> log = s->SyncLog;
        // No written file is still open after the return, so the run waited for the copies in
        // flight and did not leave them to end behind its back.
        EXPECT_EQ(m_right->OpenWrittenHandles(), 0u);
        EXPECT_FALSE((HasTemporaryName(m_temp.path()) || HasTemporaryName(m_dataHome.path())));
        // Whatever is there is whole and logged, in walk order.
        const std::set<std::string> present = Entries(Right("s/m"));
        EXPECT_LT(present.size(), names.size());
        for (const std::string& n : present) EXPECT_TRUE(fotest::SameBytes(Left("s/m") / n, Right("s/m") / n)) << n;
        ASSERT_EQ(static_cast<size_t>(log->FilesSent->get_Count()), present.size());
        std::vector<std::string> logged;
        for (int i = 0; i < log->FilesSent->get_Count(); ++i) {
            const std::string entry = orvtest::Utf8(log->FilesSent->get_Item(i));
            // An entry starts with C:\s\m\, which is seven characters, and the name ends at the
            // first line break. For f003.bin the break is at 15, and 15 - 7 gives the eight
            // characters of the name.
            logged.push_back(entry.substr(7, entry.find('\n') - 7));
            EXPECT_EQ(present.count(logged.back()), 1u) << entry;
        }
        EXPECT_TRUE(std::is_sorted(logged.begin(), logged.end()));
        // A copy the cancel met inside is a failure entry, never a file.
        for (int i = 0; i < log->SendFailures->get_Count(); ++i) {
            const std::string entry = orvtest::Utf8(log->SendFailures->get_Item(i));
            EXPECT_EQ(present.count(entry.substr(7, entry.find('\n') - 7)), 0u) << entry;
        }
        // The hook refers to the counter and the flag of this pass, which end here, while the file
        // system is used again.
        m_right->afterWrite = nullptr;
    }
}

TEST_F(FolderSyncInFlightTest, LostLinkInsideABatchLeavesOnlyWholeFilesAndARerunCompletes) {
    for (bool send : {true, false}) {
        SCOPED_TRACE(send ? "send" : "receive");
        fs::remove_all(Left("s"));
        fs::remove_all(Right("s"));
        const std::vector<std::string> names = SmallFiles(send ? Left("s/m") : Right("s/m"), 60);
        fs::create_directories(send ? Right("s/m") : Left("s/m"));
        std::atomic<int> writes{0};
        Transports::CTcpChannel* client = m_client.Get();
        (send ? m_right : m_left)->afterWrite = [&] {
            // The twelfth write cuts the link, with most of the 60 files still to come. The count
            // runs over all copies together, so it does not say which files are complete; the
            // checks below take the set they find.
            if (++writes == 12) client->Stop();
        };
        // The temporary synchronizer lives until the whole statement is done. Make has also run
        // before the body of Run starts, so the right file system is set in time.
        EXPECT_EQ(Run(Make(3, 2)), SyncResultConnectionFailed);
        m_server->UnregisterCallbacks();  // the serving side drops what the link left open
        EXPECT_FALSE((HasTemporaryName(m_temp.path()) || HasTemporaryName(m_dataHome.path())));
        EXPECT_EQ(m_left->OpenWrittenHandles(), 0u);
        const fs::path from = send ? Left("s/m") : Right("s/m"), to = send ? Right("s/m") : Left("s/m");
        const std::set<std::string> present = Entries(to);
        EXPECT_LT(present.size(), names.size());
        // A file under its final name has to be whole. A copy that was cut off may leave nothing
        // there, not even a shorter file.
        for (const std::string& n : present) EXPECT_TRUE(fotest::SameBytes(from / n, to / n)) << n;

        m_left->afterWrite = nullptr;  // neither side keeps a hook on this pass's counter
        m_right->afterWrite = nullptr;
        Reconnect();
        SmartPtr<CFolderSynchronizer> rerun = Make(3, 2);
        EXPECT_EQ(Run(rerun), SyncResultCompleted);
        ExpectSameTrees(Left("s"), Right("s"));
        const SmartPtr<CSyncReport> report = rerun->SyncLog->CreateReport();
        // The rerun copies just what the first run did not finish: with 8 files present, 60 - 8 =
        // 52.
        EXPECT_EQ(send ? report->SendSuccesses : report->ReceiveSuccesses, names.size() - present.size());
        EXPECT_EQ(report->SendSuccesses + report->ReceiveSuccesses, names.size() - present.size());
    }
}

}  // namespace

namespace {

// The other computer's file system with writes the test can watch or fail
// by their size.
class SizedWritesFs : public CountingFs {
public:
    using CountingFs::CountingFs;
    // Called before each write with its byte count; returns true to fail it
    // (last error failError).
    std::function<bool(Win32::DWORD count)> onWrite;
    // A refused write does not reach the other computer: it reports zero bytes written and sets
    // the last error, as a failing call would. The hook runs on the thread that writes and may
    // block, which holds back that one copy.
    int WriteFile_(void* h, const void* b, Win32::DWORD n, Win32::DWORD* w) override {
        if (onWrite && onWrite(n)) {
            injectedError = failError.load();
            if (w) *w = 0;
            return 0;
        }
        return CountingFs::WriteFile_(h, b, n, w);
    }
};

// Waits until `done` holds, at most a minute (a guard against a hang, not a
// measure of time); whether it came to hold.
template <class Done>
bool AwaitCondition(std::mutex& lock, std::condition_variable& changed, Done&& done) {
    // The condition is checked under the given lock, so it may read what that lock guards, and the
    // caller must not hold the lock already. The result is false if the time ran out.
    std::unique_lock<std::mutex> l(lock);
    return changed.wait_for(l, std::chrono::seconds(60), done);
}

}  // namespace

TEST_F(FolderSyncInFlightTest, LargeFileGoesBesideTheSmallFilesAfterItAndShowsItsTicksMeanwhile) {
    struct Case {
        const char* name;
        bool failLarge;  // its third 1 MiB write and every repeat fail with 112
    } cases[] = {{"copied", false}, {"failed", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(Left("s"));
        fs::remove_all(Right("s"));
        // Three writes of a full MiB and a rest of 5 bytes. Its name puts it before the small
        // files, so the walk meets it first.
        fotest::WriteRandomFile(Left("s/m/a-large.bin"), 3 * 1048576 + 5, 77);
        const std::vector<std::string> names = SmallFiles(Left("s/m"), 20);
        fs::create_directories(Right("s/m"));
        SmartPtr<SizedWritesFs> right = new SizedWritesFs(m_remote.Get());
        right->failError = 112;
        m_right = right;

        ShownSteps shown;
        std::mutex lock;
        std::condition_variable changed;
        int largeWrites = 0, smallWrites = 0;
        bool smallDoneMeanwhile = false, tickShownMeanwhile = false;
        right->onWrite = [&](Win32::DWORD n) {
            // The size tells the files apart: the small ones have 1000 to 1703 bytes, so a write
            // of exactly 1 MiB can only belong to the large file.
            if (n != 1048576) {
                std::lock_guard<std::mutex> g(lock);
                ++smallWrites;
                changed.notify_all();
                return false;
            }
            int large = 0;
            {
                // The lock is held for the count alone. The wait below takes the same lock, and
                // holding it here would block this thread on itself.
                std::lock_guard<std::mutex> g(lock);
                large = ++largeWrites;
            }
            if (large == 2) {
                // The large file is held at its second write: the small
                // files after it are copied meanwhile, and its first tick is
                // already shown.
                smallDoneMeanwhile = AwaitCondition(lock, changed, [&] { return smallWrites >= 20; });
                // The second wait uses the lock of the shown steps. It proves that the first
                // block's tick was passed on while the file was still being copied, and not kept
                // back until its end.
                tickShownMeanwhile = AwaitCondition(shown.lock, shown.added, [&] {
                    for (const std::u16string& step : shown.steps)
                        if (step.rfind(u"tick ", 0) == 0) return true;
                    return false;
                });
            }
            // Failing from the third block on also covers the repeats, which count as further
            // large writes.
            return c.failLarge && large >= 3;
        };
        SmartPtr<CSyncLog> log;
        ASSERT_EQ(RunWith(8, shown, nullptr, &log), SyncResultCompleted);

        EXPECT_TRUE(smallDoneMeanwhile);
        EXPECT_TRUE(tickShownMeanwhile);
        EXPECT_FALSE((HasTemporaryName(m_temp.path()) || HasTemporaryName(m_dataHome.path())));
        for (const std::string& n : names) EXPECT_TRUE(fotest::SameBytes(Left("s/m") / n, Right("s/m") / n)) << n;
        // The log keeps the walk order: the large file first.
        const int sentSmall = log->FilesSent->get_Count() - (c.failLarge ? 0 : 1);
        ASSERT_EQ(sentSmall, 20);
        if (c.failLarge) {
            EXPECT_FALSE(fs::exists(Right("s/m/a-large.bin")));
            ASSERT_EQ(log->SendFailures->get_Count(), 1);
            EXPECT_EQ(orvtest::Utf8(log->SendFailures->get_Item(0)),
                      orvtest::Utf8(String::Format(u"C:\\s\\m\\a-large.bin\n  to C:\\s\\m\\a-large.bin (%s)\n",
                                                   Platform::CUtil::GetErrorMessage(112))));
        } else {
            EXPECT_TRUE(fotest::SameBytes(Left("s/m/a-large.bin"), Right("s/m/a-large.bin")));
            EXPECT_EQ(log->FilesSent->get_Item(0), String(u"C:\\s\\m\\a-large.bin\n  to C:\\s\\m\\a-large.bin\n"));
            EXPECT_EQ(log->SendFailures->get_Count(), 0);
        }
        for (int i = 0; i < 20; ++i)
            EXPECT_EQ(orvtest::Utf8(log->FilesSent->get_Item(i + (c.failLarge ? 0 : 1))),
                      "C:\\s\\m\\" + names[i] + "\n  to C:\\s\\m\\" + names[i] + "\n");
        // Every entry comes after the large file's (its ticks and entry lead).
        std::vector<std::u16string> entries;
        // Ticks and texts are left out here; only the order of the log entries counts. The small
        // files were finished first, yet the large file's entry leads, whether it was copied or
        // failed.
        for (const std::u16string& s : shown.steps)
            if (s.rfind(u"entry ", 0) == 0) entries.push_back(s);
        ASSERT_FALSE(entries.empty());
        EXPECT_NE(entries.front().find(u"a-large.bin"), std::u16string::npos);
    }
}
