// Folder migration tasks copying between two computers: one drive map each,
// the destination (or the source) served over loopback TCP, a scripted
// engine side (conflict policy, resolver, one transfer log).
#include <algorithm>
#include <chrono>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Base/Exception.h"
#include "FileOperationTestSupport.h"
#include "MigrationTestSupport.h"
#include "OrvelleLib/FileOperations/DiskSpaceEstimator.h"
#include "OrvelleLib/Migration/FolderMigrationTask.h"
#include "OrvelleLib/Sync/FolderSynchronizer.h"
#include "OrvelleLib/Migration/MigrationLog.h"
#include "OrvelleLib/Migration/UserProfileAgent.h"
#include "OrvelleTestSupport.h"

namespace {

namespace fs = std::filesystem;

// A last-write time in the 100 ns units that file times keep.
int64_t Ticks(const fs::path& p) {
    // The count is relative to the file clock's epoch, which may lie after the file's time, so it
    // can be negative.
    const int64_t ns =
        std::chrono::duration_cast<std::chrono::nanoseconds>(fs::last_write_time(p).time_since_epoch()).count();
    // Rounds down on both sides of zero, where plain division would round towards zero: 150 ns
    // gives 1, and -150 ns gives -((150 + 99) / 100) = -2.
    return ns >= 0 ? ns / 100 : -((-ns + 99) / 100);
}
using Base::SmartPtr;
using Base::String;
using OrvelleLib::CFolderMigrationTask;
using OrvelleLib::CMigrationFolder;
using OrvelleLib::CMigrationFolderPair;
using migtest::FsSystem;

// The engine as a task sees it, with fields a test sets directly. Tasks borrow a plain pointer to
// it, so it has to outlive them; the fixture holds it as a member for that reason.
class ScriptedEngine : public OrvelleLib::IMigrationErrorHandler {
public:
    // The merge test shows the two values used here: under 3 a differing destination file is
    // replaced, under 0 it is kept.
    int policy = 0;
    // Null unless a test installs one.
    SmartPtr<OrvelleLib::CConflictResolver> resolver;
    SmartPtr<OrvelleLib::CMigrationLog> log = new OrvelleLib::CMigrationLog();
    int get_ConflictResolution() override { return policy; }
    SmartPtr<OrvelleLib::CConflictResolver> get_ConflictResolver() override { return resolver; }
    SmartPtr<OrvelleLib::CMigrationLog> get_Log() override { return log; }
};

// Fails CreateFolder with a Windows error.
class RefusingFs : public fotest::CountingFs {
public:
    using CountingFs::CountingFs;
    // Never reaches the base class, so no folder is made. Error 5 is the one whose text, "Access
    // is denied.", the test expects in the log.
    int CreateFolder(const char16_t*) override {
        injectedError = 5;
        return 0;
    }
};

// A destination that takes a folder whose name differs only in case for the
// one asked for, as a file system that ignores case may: making "data" where
// "Data" is reports success.
class CaseIgnoringFs : public fotest::CountingFs {
public:
    using CountingFs::CountingFs;
    int CreateFolder(const char16_t* p) override {
        // Success is reported although nothing was made, so a caller that trusts the return value
        // alone would go on to copy into the other folder.
        if (CountingFs::FolderExists(p)) return 1;
        return CountingFs::CreateFolder(p);
    }
};

// Calls `hook` once the bytes written (or read) pass `limit`.
class ThresholdFs : public fotest::CountingFs {
public:
    using CountingFs::CountingFs;
    // 1 MiB (1,048,576 bytes). A test file has to be clearly larger for the hook to fire in the
    // middle of it.
    uint64_t limit = 1 << 20;
    // Running totals over all handles, not per file.
    std::atomic<uint64_t> written{0}, read{0};
    std::function<void()> onWrite, onRead;
    int WriteFile_(void* h, const void* b, Win32::DWORD n, Win32::DWORD* w) override {
        int ok = CountingFs::WriteFile_(h, b, n, w);
        // The write has already gone through when the hook runs. The exchange empties onWrite
        // before the call, so the hook runs once although every later write is past the limit too;
        // the total goes on counting.
        if (ok && (written += n) >= limit && onWrite) std::exchange(onWrite, nullptr)();
        return ok;
    }
    int ReadFile_(void* h, void* b, Win32::DWORD n, Win32::DWORD* r) override {
        int ok = CountingFs::ReadFile_(h, b, n, r);
        // Counts the bytes really read, *r, which at the end of a file can be fewer than the n
        // asked for. Without r there is no count to add.
        if (ok && r && (read += *r) >= limit && onRead) std::exchange(onRead, nullptr)();
        return ok;
    }
};

// Builds the kind of task CUserProfileAgent makes for Documents, with a single folder pair. The id
// and name stay the same whatever paths are given; tests on other folders pass false to copy
// without exclusions.
SmartPtr<CFolderMigrationTask> DocumentsTask(const char16_t* source, const char16_t* dest, bool exclusions = true) {
    SmartPtr<CFolderMigrationTask> task = new CFolderMigrationTask(
        u"UserProfile DataFolder %CSIDL_MYDOCUMENTS%", u"UserProfile alice", u"Documents", 0);
    SmartPtr<CMigrationFolder> s = new CMigrationFolder(source), d = new CMigrationFolder(dest);
    if (exclusions) {
        SmartPtr<Base::List<String>> names = OrvelleLib::CUserProfileAgent::DocumentsExclusions();
        s->set_ExcludedSubfolders(names);
        d->set_ExcludedSubfolders(names);
    }
    task->FolderPairs->Add(new CMigrationFolderPair(s, d));
    return task;
}

// The relative paths of the files below a folder, sorted.
std::vector<std::string> FilesBelow(const fs::path& root) {
    std::vector<std::string> out;
    // A missing folder and an empty one both give an empty list. Where the difference matters, a
    // test also asks whether the folder exists.
    if (!fs::exists(root)) return out;
    // Folders themselves are not listed, so empty ones leave no trace here.
    for (auto& e : fs::recursive_directory_iterator(root))
        if (e.is_regular_file()) out.push_back(fs::relative(e.path(), root).generic_string());
    // The iterator promises no order, and the callers compare whole lists.
    std::sort(out.begin(), out.end());
    return out;
}

// Two computers with a drive map each, plus the engine and the cancel flag the tasks are given.
// GoogleTest makes a new fixture for each test, so the log and the flag start fresh in each.
class FolderMigrationRun : public fotest::TwoComputersTest {
protected:
    // About 30 files: nested folders, empty files, "My Music" directly below
    // (left out) and one deeper down (copied). Returns the bytes that count.
    uint64_t MakeDocuments(const fs::path& docs) {
        uint64_t bytes = 0;
        uint32_t seed = 1;
        for (int i = 0; i < 24; ++i) {
            // Files 0, 6, 12 and 18 are empty. The others vary with the seed: file 1 has seed 2
            // and 15838 bytes, file 9 has seed 10 and 79190 - 70000 = 9190 bytes.
            const uint64_t size = (i % 6 == 0) ? 0 : (seed * 7919u) % 70000u;
            // Files 0 to 7 lie at the top, 8 to 15 in Work and 16 to 23 two levels further down.
            const std::string rel = (i < 8 ? "" : i < 16 ? "Work/" : "Work/Deep/Deeper/") + std::string("f") +
                                    std::to_string(i) + ".dat";
            fotest::WriteRandomFile(docs / rel, size, seed++);
            bytes += size;
        }
        // The 25th file that is copied. The exclusion names a folder directly below Documents, so
        // a "My Music" inside Work is ordinary data.
        fotest::WriteRandomFile(docs / "Work/My Music/kept.mp3", 3000, 99);
        bytes += 3000;
        // Not added to the sum, nor is the file in Album: an estimate that counts the excluded
        // folder comes out 10000 bytes too high.
        fotest::WriteRandomFile(docs / "My Music/left-out.mp3", 5000, 98);
        fotest::WriteRandomFile(docs / "My Music/Album/also.mp3", 5000, 97);
        fs::create_directories(docs / "Empty Folder");
        return bytes;
    }

    void ExpectSameTree(const fs::path& from, const fs::path& to) {
        std::vector<std::string> expected;
        // rfind with position 0 tests for a prefix, so "My Music/Album/also.mp3" is dropped and
        // "Work/My Music/kept.mp3" stays.
        for (const std::string& f : FilesBelow(from))
            if (f.rfind("My Music/", 0) != 0) expected.push_back(f);
        // Comparing the whole lists also catches a file on the destination that should not be
        // there.
        EXPECT_EQ(FilesBelow(to), expected);
        for (const std::string& f : expected) {
            EXPECT_TRUE(fotest::SameBytes(from / f, to / f)) << f;
            // Compared in 100 ns units because a copied time keeps nothing finer.
            EXPECT_EQ(Ticks(from / f), Ticks(to / f)) << f;
        }
        // The file lists cannot show an excluded folder that was created but left empty, so its
        // absence is checked separately.
        EXPECT_FALSE(fs::exists(to / "My Music"));
        EXPECT_TRUE(fs::exists(to / "Work/My Music/kept.mp3"));
    }

    ScriptedEngine m_engine;
    fotest::FlagCancel m_cancel;
};

TEST_F(FolderMigrationRun, CopiesDocumentsOneWayInBothLinkDirections) {
    ASSERT_TRUE(ConnectRemote());
    // The first round writes to the served computer and the second reads from it. The rounds share
    // no folder: alice's files and bob's copy change sides.
    for (bool sourceRemote : {false, true}) {
        SCOPED_TRACE(sourceRemote ? "source served" : "destination served");
        // The served computer is "right"; alice's files are on the source side.
        const fs::path from = sourceRemote ? Right("home/alice/Documents") : Left("home/alice/Documents");
        const fs::path to = sourceRemote ? Left("home/bob/Documents") : Right("home/bob/Documents");
        const uint64_t bytes = MakeDocuments(from);
        fs::create_directories(to);  // bob's Documents, still empty
        SmartPtr<FsSystem> local = new FsSystem(m_leftLocal.Get()), remote = new FsSystem(m_remote.Get());
        SmartPtr<FsSystem> source = sourceRemote ? remote : local, dest = sourceRemote ? local : remote;
        // A log keeps adding up, so each round needs its own for the count of 25 to hold.
        m_engine.log = new OrvelleLib::CMigrationLog();

        SmartPtr<CFolderMigrationTask> task = DocumentsTask(u"C:\\home\\alice\\Documents", u"C:\\home\\bob\\Documents");
        ASSERT_EQ(task->Initialize(source.Get(), dest.Get(), &m_engine), 1);
        uint64_t estimated = 0;
        SmartPtr<OrvelleLib::CDiskSpaceEstimator> estimator = new OrvelleLib::CDiskSpaceEstimator();
        ASSERT_EQ(task->PerformEstimation(estimated, estimator, &m_cancel), 1);
        // The two files under the excluded "My Music" must be missing from the estimate already,
        // not only from the copy.
        EXPECT_EQ(estimated, bytes);
        fotest::RecordingProgress progress;
        ASSERT_EQ(task->Run(&progress, &m_cancel), 1);
        // The progress has to end exactly at the estimate, or a bar scaled to it would stop short
        // or overrun.
        EXPECT_EQ(progress.ticked.load(), estimated);
        ASSERT_FALSE(progress.texts.empty());
        // The texts name the source path, also when the source is the served computer.
        for (const std::u16string& t : progress.texts)
            EXPECT_EQ(t.rfind(u"Copying: C:\\home\\alice\\Documents\\", 0), 0u) << String(t.c_str()).ToUtf8String();
        ExpectSameTree(from, to);
        // The 24 numbered files and kept.mp3; empty files count as copied too.
        EXPECT_EQ(m_engine.log->FilesSent->get_Count(), 25);
        EXPECT_EQ(m_engine.log->HasFailures(), 0);
    }
}

TEST_F(FolderMigrationRun, ASecondInitialisationEstimatesTheSameBytes) {
    ASSERT_TRUE(ConnectRemote());
    const uint64_t bytes = MakeDocuments(Left("home/alice/Documents"));
    fs::create_directories(Right("home/bob/Documents"));
    SmartPtr<FsSystem> source = new FsSystem(m_leftLocal.Get()), dest = new FsSystem(m_remote.Get());
    SmartPtr<CFolderMigrationTask> task = DocumentsTask(u"C:\\home\\alice\\Documents", u"C:\\home\\bob\\Documents");
    // Initialises and estimates the same task twice. Anything left over from the first round and
    // added again would double the second estimate.
    for (int round = 0; round < 2; ++round) {
        ASSERT_EQ(task->Initialize(source.Get(), dest.Get(), &m_engine), 1);
        uint64_t estimated = 0;
        SmartPtr<OrvelleLib::CDiskSpaceEstimator> estimator = new OrvelleLib::CDiskSpaceEstimator();
        ASSERT_EQ(task->PerformEstimation(estimated, estimator, &m_cancel), 1);
        EXPECT_EQ(estimated, bytes) << "round " << round;
    }
    fotest::RecordingProgress progress;
    ASSERT_EQ(task->Run(&progress, &m_cancel), 1);
    // Bytes and files are counted once, not once per initialisation: 25 files, not 50.
    EXPECT_EQ(progress.ticked.load(), bytes);
    EXPECT_EQ(m_engine.log->FilesSent->get_Count(), 25);
}

TEST_F(FolderMigrationRun, AMissingDestinationFolderIsEstimatedInFull) {
    // A new computer without the folder yet: the run creates it, so the
    // estimate (and the disk-space booking) must already count every byte.
    ASSERT_TRUE(ConnectRemote());
    const uint64_t bytes = MakeDocuments(Left("home/alice/Documents"));
    // Guards the premise: with the folder already there, the test would pass without proving
    // anything about a missing one.
    ASSERT_FALSE(fs::exists(Right("home/bob/Documents")));
    SmartPtr<FsSystem> source = new FsSystem(m_leftLocal.Get()), dest = new FsSystem(m_remote.Get());
    SmartPtr<CFolderMigrationTask> task = DocumentsTask(u"C:\\home\\alice\\Documents", u"C:\\home\\bob\\Documents");
    ASSERT_EQ(task->Initialize(source.Get(), dest.Get(), &m_engine), 1);
    uint64_t estimated = 0;
    ASSERT_EQ(task->PerformEstimation(estimated, new OrvelleLib::CDiskSpaceEstimator(), &m_cancel), 1);
    EXPECT_EQ(estimated, bytes);
    fotest::RecordingProgress progress;
    ASSERT_EQ(task->Run(&progress, &m_cancel), 1);
    EXPECT_EQ(progress.ticked.load(), estimated);
    // Also shows that the run created the destination folder and the folders leading to it.
    ExpectSameTree(Left("home/alice/Documents"), Right("home/bob/Documents"));
}

// A profile folder deeper inside Documents (Documents\Media\Pictures, a task
// of its own) is neither counted nor copied with Documents, whether the
// folders above it are new on the destination or there already; a folder
// of that name elsewhere is copied.
TEST_F(FolderMigrationRun, AProfileFolderNestedInDocumentsIsLeftOut) {
    ASSERT_TRUE(ConnectRemote());
    for (bool mediaThere : {false, true}) {
        SCOPED_TRACE(mediaThere ? "Media on the destination already" : "Media new on the destination");
        // Both rounds use the same paths, so the first round's copy has to go or the second would
        // find its files in place.
        fs::remove_all(Left("home"));
        fs::remove_all(Right("home"));
        const fs::path from = Left("home/alice/Documents"), to = Right("home/bob/Documents");
        // Of the four files, notes.txt (1000) and kept.jpg (2000) count, which makes the 3000
        // expected below. The 120000 bytes under Media/Pictures do not.
        fotest::WriteRandomFile(from / "Media/notes.txt", 1000, 1);
        fotest::WriteRandomFile(from / "Media/Pictures/photo.jpg", 70000, 2);
        fotest::WriteRandomFile(from / "Media/Pictures/Trip/more.jpg", 50000, 3);
        fotest::WriteRandomFile(from / "Other/Pictures/kept.jpg", 2000, 4);
        // Either Media exists already or only Documents does, so the exclusion is tried both
        // inside a new folder and inside one that is merged.
        fs::create_directories(mediaThere ? to / "Media" : to);
        SmartPtr<CFolderMigrationTask> task =
            DocumentsTask(u"C:\\home\\alice\\Documents", u"C:\\home\\bob\\Documents");
        // Added by hand in the form GroupTasks derives: the path below Documents, not just the
        // folder's name. Other/Pictures therefore does not match.
        task->FolderPairs->get_Item(0)->SourceFolder->ExcludedSubfolders->Add(u"Media\\Pictures");
        SmartPtr<FsSystem> source = new FsSystem(m_leftLocal.Get()), dest = new FsSystem(m_remote.Get());
        m_engine.log = new OrvelleLib::CMigrationLog();
        ASSERT_EQ(task->Initialize(source.Get(), dest.Get(), &m_engine), 1);
        uint64_t estimated = 0;
        ASSERT_EQ(task->PerformEstimation(estimated, new OrvelleLib::CDiskSpaceEstimator(), &m_cancel), 1);
        EXPECT_EQ(estimated, 3000u);
        fotest::RecordingProgress progress;
        ASSERT_EQ(task->Run(&progress, &m_cancel), 1);
        EXPECT_EQ(progress.ticked.load(), estimated);
        EXPECT_EQ(FilesBelow(to), (std::vector<std::string>{"Media/notes.txt", "Other/Pictures/kept.jpg"}));
        // Not even an empty folder may be left, which the list of files would not show.
        EXPECT_FALSE(fs::exists(to / "Media/Pictures"));
        EXPECT_EQ(m_engine.log->HasFailures(), 0);
    }
}

TEST_F(FolderMigrationRun, AnExistingDestinationMergesUnderThePolicy) {
    // One policy and whether differs.txt is expected to be replaced under it.
    struct Case {
        int policy;
        bool replaced;
    };
    for (const Case c : {Case{3, true}, Case{0, false}}) {
        SCOPED_TRACE(c.policy);
        // Each policy works in a folder of its own, "case3" and "case0", so the rounds need no
        // clean-up between them.
        const std::string dir = "case" + std::to_string(c.policy);
        fotest::WriteRandomFile(Left(dir + "/same.txt"), 100, 1);
        fotest::WriteRandomFile(Left(dir + "/differs.txt"), 200, 2);
        fotest::WriteRandomFile(Left(dir + "/new.txt"), 300, 3);
        fs::create_directories(Right(dir));
        fs::copy_file(Left(dir + "/same.txt"), Right(dir + "/same.txt"));
        // copy_file does not carry the time over, so it is set by hand to make same.txt alike in
        // time as well as in content.
        fs::last_write_time(Right(dir + "/same.txt"), fs::last_write_time(Left(dir + "/same.txt")));
        // 250 bytes against the source's 200, so the size alone tells which version is there after
        // the run.
        fotest::WriteRandomFile(Right(dir + "/differs.txt"), 250, 4);
        fotest::WriteRandomFile(Right(dir + "/theirs.txt"), 50, 5);
        m_engine.policy = c.policy;
        // Both file systems are local, so this test needs no connection.
        SmartPtr<FsSystem> source = new FsSystem(m_leftLocal.Get()), dest = new FsSystem(m_rightLocal.Get());
        const String path = String::Concat(2, u"C:\\", String(dir.c_str()));
        SmartPtr<CFolderMigrationTask> task = DocumentsTask(path, path, false);
        ASSERT_EQ(task->Initialize(source.Get(), dest.Get(), &m_engine), 1);
        uint64_t estimated = 0;
        // The value is not checked here; the call is made because a run follows an estimation.
        ASSERT_EQ(task->PerformEstimation(estimated, new OrvelleLib::CDiskSpaceEstimator(), &m_cancel), 1);
        fotest::RecordingProgress progress;
        ASSERT_EQ(task->Run(&progress, &m_cancel), 1);
        EXPECT_TRUE(fotest::SameBytes(Left(dir + "/new.txt"), Right(dir + "/new.txt")));
        // The run merges: a file that exists only on the destination stays.
        EXPECT_TRUE(fs::exists(Right(dir + "/theirs.txt")));
        EXPECT_EQ(fotest::SameBytes(Left(dir + "/differs.txt"), Right(dir + "/differs.txt")), c.replaced);
        EXPECT_EQ(fs::file_size(Right(dir + "/differs.txt")), c.replaced ? 200u : 250u);
    }
}

// A destination whose name differs only in case from a folder there already
// ("data" beside an earlier copy's "Data") is a folder of its own, on this
// computer and on the other one: everything is counted, the folder is made
// beside the other one and gets every file; the other one stays as it was.
TEST_F(FolderMigrationRun, ADestinationBesideItsCaseTwinIsAFolderOfItsOwn) {
    ASSERT_TRUE(ConnectRemote());
    for (bool served : {false, true}) {
        SCOPED_TRACE(served ? "destination served" : "destination on this computer");
        // Both spellings are removed on the right, since the second round starts from the same
        // state as the first.
        for (const fs::path& p : {Left("data"), Right("Data"), Right("data")}) fs::remove_all(p);
        fotest::WriteRandomFile(Left("data/report.txt"), 3400, 41);
        fotest::WriteRandomFile(Left("data/notes.txt"), 560, 42);
        // The earlier copy holds the same report.txt, of the same time.
        fs::create_directories(Right("Data"));
        fs::copy_file(Left("data/report.txt"), Right("Data/report.txt"));
        // With equal bytes and an equal time, a task that mistook Data for its destination could
        // take report.txt as already copied. It would then estimate 560 bytes instead of 3960.
        fs::last_write_time(Right("Data/report.txt"), fs::last_write_time(Left("data/report.txt")));
        SmartPtr<FsSystem> source = new FsSystem(m_leftLocal.Get());
        SmartPtr<FsSystem> dest = served ? new FsSystem(m_remote.Get()) : new FsSystem(m_rightLocal.Get());
        m_engine.log = new OrvelleLib::CMigrationLog();
        SmartPtr<CFolderMigrationTask> task = DocumentsTask(u"C:\\data", u"C:\\data", false);
        ASSERT_EQ(task->Initialize(source.Get(), dest.Get(), &m_engine), 1);
        uint64_t estimated = 0;
        ASSERT_EQ(task->PerformEstimation(estimated, new OrvelleLib::CDiskSpaceEstimator(), &m_cancel), 1);
        EXPECT_EQ(estimated, 3400u + 560u);
        fotest::RecordingProgress progress;
        ASSERT_EQ(task->Run(&progress, &m_cancel), 1);
        EXPECT_EQ(progress.ticked.load(), estimated);
        // Both files arrive, report.txt included, although the twin holds an identical one.
        EXPECT_EQ(FilesBelow(Right("data")), (std::vector<std::string>{"notes.txt", "report.txt"}));
        for (const char* f : {"data/report.txt", "data/notes.txt"}) EXPECT_TRUE(fotest::SameBytes(Left(f), Right(f))) << f;
        // notes.txt would turn up here if the copy had gone into the twin.
        EXPECT_EQ(FilesBelow(Right("Data")), std::vector<std::string>{"report.txt"});
        EXPECT_EQ(m_engine.log->FilesSent->get_Count(), 2);
        EXPECT_EQ(m_engine.log->HasFailures(), 0);
    }
}

// Where the folder made is still not there under its own name, nothing is
// copied into the other folder: the run fails with a line in the log.
TEST_F(FolderMigrationRun, ADestinationThatIgnoresCaseCopiesNothingIntoTheTwin) {
    fotest::WriteRandomFile(Left("data/report.txt"), 3400, 43);
    fotest::WriteRandomFile(Left("data/notes.txt"), 560, 44);
    // Other content and another size, 100 against 3400 bytes, so overwriting it would show.
    fotest::WriteRandomFile(Right("Data/report.txt"), 100, 45);
    SmartPtr<CaseIgnoringFs> ignoring = new CaseIgnoringFs(m_rightLocal.Get());
    SmartPtr<FsSystem> source = new FsSystem(m_leftLocal.Get()), dest = new FsSystem(ignoring.Get());
    SmartPtr<CFolderMigrationTask> task = DocumentsTask(u"C:\\data", u"C:\\data", false);
    ASSERT_EQ(task->Initialize(source.Get(), dest.Get(), &m_engine), 1);
    uint64_t estimated = 0;
    // The estimation still succeeds; the trouble comes to light only when the run makes the
    // folder.
    ASSERT_EQ(task->PerformEstimation(estimated, new OrvelleLib::CDiskSpaceEstimator(), &m_cancel), 1);
    fotest::RecordingProgress progress;
    EXPECT_EQ(task->Run(&progress, &m_cancel), 0);
    EXPECT_EQ(FilesBelow(Right("Data")), std::vector<std::string>{"report.txt"});
    EXPECT_EQ(fs::file_size(Right("Data/report.txt")), 100u);
    // The success CreateFolder reported was not enough: no folder of exactly this name exists, and
    // the run has to find that out.
    EXPECT_FALSE(fs::exists(Right("data")));
    // A folder that cannot be made is no file copy, so it is logged under the other failures, one
    // line for the whole task.
    ASSERT_EQ(m_engine.log->OtherFailures->get_Count(), 1);
    EXPECT_EQ(m_engine.log->OtherFailures->get_Item(0),
              String(u"Could not create directory 'C:\\data' on destination computer. (Cannot create a file when that "
                     u"file already exists.)"));
    EXPECT_EQ(m_engine.log->HasFailures(), 1);
}

TEST_F(FolderMigrationRun, ARefusedDestinationFolderCopiesNothing) {
    MakeDocuments(Left("home/alice/Documents"));
    SmartPtr<RefusingFs> refusing = new RefusingFs(m_rightLocal.Get());
    SmartPtr<FsSystem> source = new FsSystem(m_leftLocal.Get()), dest = new FsSystem(refusing.Get());
    SmartPtr<CFolderMigrationTask> task = DocumentsTask(u"C:\\home\\alice\\Documents", u"C:\\home\\bob\\Documents");
    ASSERT_EQ(task->Initialize(source.Get(), dest.Get(), &m_engine), 1);
    uint64_t estimated = 0;
    ASSERT_EQ(task->PerformEstimation(estimated, new OrvelleLib::CDiskSpaceEstimator(), &m_cancel), 1);
    fotest::RecordingProgress progress;
    EXPECT_EQ(task->Run(&progress, &m_cancel), 0);
    // The override never calls the base CreateFolder, so a count here would come from some other
    // call that went on after the refusal.
    EXPECT_EQ(refusing->creates.load(), 0);
    EXPECT_FALSE(fs::exists(Right("home/bob/Documents")));
    ASSERT_EQ(m_engine.log->OtherFailures->get_Count(), 1);
    // The line names the destination path as the task was given it, followed by the system's text
    // for the error.
    EXPECT_EQ(m_engine.log->OtherFailures->get_Item(0),
              String(u"Could not create directory 'C:\\home\\bob\\Documents' on destination computer. (Access is "
                     u"denied.)"));
    EXPECT_EQ(m_engine.log->HasFailures(), 1);

    // The argument checks come first.
    orvtest::ExpectThrows<Base::ArgumentNullException>([&] { task->Run(nullptr, &m_cancel); },
                                                       u"Argument Progress is NULL");
    orvtest::ExpectThrows<Base::ArgumentNullException>([&] { task->Run(&progress, nullptr); },
                                                       u"Argument Canceled is NULL");
    // The estimation checks its cancel argument as Run does, and also throws rather than returning
    // 0.
    orvtest::ExpectThrows<Base::ArgumentNullException>(
        [&] { task->PerformEstimation(estimated, new OrvelleLib::CDiskSpaceEstimator(), nullptr); },
        u"Argument Canceled is NULL");
}

TEST_F(FolderMigrationRun, CancelledMidFileLeavesNoPartialFile) {
    // 5 MiB, five times the limit of ThresholdFs, so the cancellation falls well inside this one
    // file.
    fotest::WriteRandomFile(Left("Big/big.bin"), 5u << 20, 7);
    fs::create_directories(Right("Big"));
    SmartPtr<ThresholdFs> dest = new ThresholdFs(m_rightLocal.Get());
    // Set from within a write, so the task sees the cancellation between two blocks of the file
    // and not before it starts.
    dest->onWrite = [&] { m_cancel.flag = 1; };
    SmartPtr<FsSystem> source = new FsSystem(m_leftLocal.Get()), destSystem = new FsSystem(dest.Get());
    SmartPtr<CFolderMigrationTask> task = DocumentsTask(u"C:\\Big", u"C:\\Big", false);
    ASSERT_EQ(task->Initialize(source.Get(), destSystem.Get(), &m_engine), 1);
    uint64_t estimated = 0;
    ASSERT_EQ(task->PerformEstimation(estimated, new OrvelleLib::CDiskSpaceEstimator(), &m_cancel), 1);
    EXPECT_EQ(estimated, 5u << 20);
    fotest::RecordingProgress progress;
    // Cancelling is an ordinary end that returns 0; it does not throw.
    EXPECT_EQ(task->Run(&progress, &m_cancel), 0);
    // Proves that the limit was reached; otherwise an empty folder could simply mean that the copy
    // never began.
    EXPECT_GE(dest->written.load(), 1u << 20);
    // The list covers every name below the folder, so a leftover temporary file would fail the
    // test as well.
    EXPECT_EQ(FilesBelow(Right("Big")), std::vector<std::string>{});
}

TEST_F(FolderMigrationRun, ALostLinkMidCopyThrowsAndLeavesNoFileUnderItsName) {
    ASSERT_TRUE(ConnectRemote());
    fotest::WriteRandomFile(Left("Big/big.bin"), 5u << 20, 8);
    // The local source carries the hook this time, because the writes go to the other computer;
    // its reads show how far the copy has come.
    SmartPtr<ThresholdFs> source = new ThresholdFs(m_leftLocal.Get());
    // The other computer falls silent mid-copy. This side notices once no
    // pong has come for its peer time-out, set short here: leaving the
    // connected state releases the waiting calls, so the copy does not sit
    // out its calls' time-outs.
    m_client->set_PeerTimeout(fotest::kSilentPeerTimeoutMs);
    // Stops the serving side after 1 MiB has been read, while most of the file is still to be
    // sent.
    source->onRead = [&] { m_serverChannel->Stop(); };
    SmartPtr<FsSystem> sourceSystem = new FsSystem(source.Get()), dest = new FsSystem(m_remote.Get());
    SmartPtr<CFolderMigrationTask> task = DocumentsTask(u"C:\\Big", u"C:\\Big", false);
    ASSERT_EQ(task->Initialize(sourceSystem.Get(), dest.Get(), &m_engine), 1);
    uint64_t estimated = 0;
    ASSERT_EQ(task->PerformEstimation(estimated, new OrvelleLib::CDiskSpaceEstimator(), &m_cancel), 1);
    fotest::RecordingProgress progress;
    bool threw = false;
    try {
        task->Run(&progress, &m_cancel);
    } catch (Base::IOException* e) {
        // A lost link is reported by an exception, unlike a cancellation or a refused folder,
        // which make Run return 0.
        threw = true;
        // The exception is thrown as a pointer, so whoever catches it has to delete it.
        delete e;
    }
    EXPECT_TRUE(threw);
    // Only the final name is checked: a file cut short must not pass for the finished one.
    EXPECT_FALSE(fs::exists(Right("Big/big.bin")));
}

}  // namespace
