// Copy, move and delete between two computers: this computer's drive map and
// the other computer's, reached through the remote file system over loopback
// TCP; and the parallel copy of large files.
#include <sys/stat.h>

#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <set>
#include <fstream>

#include <gtest/gtest.h>

#include "FileOperationTestSupport.h"
#include "OrvelleLib/FileOperations/FileOperations.h"
#include "OrvelleLib/FileOperations/ParallelFileCopy.h"
#include "OrvelleTestSupport.h"
#include "Platform/Util.h"

using namespace OrvelleLib;
using Base::SmartPtr;
using Base::String;
using fotest::CountingFs;
using fotest::ScriptedHandler;
using fotest::Time100ns;
namespace fs = std::filesystem;

namespace {

// A tree of 200 files (some empty) in nested folders with distinct write times.
int MakeTree(const fs::path& root) {
    int files = 0;
    for (int d = 0; d < 10; ++d) {
        fs::path dir = root / ("dir" + std::to_string(d));
        // Folders 1, 4 and 7 get their files two levels further down, so that parents without
        // files of their own are covered too.
        if (d % 3 == 1) dir /= "nested/deeper";
        fs::create_directories(dir);
        for (int f = 0; f < 20; ++f) {
            fs::path p = dir / ("file" + std::to_string(f) + ".bin");
            // Files 0, 5, 10 and 15 of each folder are empty, 40 of the 200. The others range from
            // 137 bytes up to 9 * 1000 + 19 * 137 = 11603. The seed d * 100 + f differs for each
            // file, so swapped contents would be noticed.
            fotest::WriteRandomFile(p, f % 5 == 0 ? 0 : static_cast<uint64_t>(d * 1000 + f * 137), d * 100 + f);
            // The age is d + 1 days plus f hours, and f stays below 24, so no two files share a
            // time. All lie at least a day back, which exposes a copy that keeps its own creation
            // time instead of taking over the source's.
            fs::last_write_time(p, fs::file_time_type::clock::now() - std::chrono::hours(24 * (d + 1) + f));
            ++files;
        }
    }
    // Holds no file and is not part of the returned count; it is there to see whether a folder is
    // created without anything to put into it.
    fs::create_directories(root / "emptydir");
    return files;
}

// Every file of `a` exists in `b` with the same bytes and write time.
void ExpectSameTree(const fs::path& a, const fs::path& b, int expectedFiles) {
    int files = 0;
    // The walk goes over `a` alone: what is in `b` besides is not looked at.
    for (auto& e : fs::recursive_directory_iterator(a)) {
        fs::path rel = fs::relative(e.path(), a);
        // A failed ASSERT leaves just this helper, and the calling test goes on.
        ASSERT_TRUE(fs::exists(b / rel)) << rel;
        if (e.is_regular_file()) {
            ++files;
            EXPECT_TRUE(fotest::SameBytes(e.path(), b / rel)) << rel;
            struct stat sa{}, sb{};
            ::stat(e.path().c_str(), &sa);
            ::stat((b / rel).c_str(), &sb);
            EXPECT_EQ(sa.st_mtim.tv_sec, sb.st_mtim.tv_sec) << rel;
            // Times are compared in steps of 100 ns, the resolution of Windows file times. The
            // finer digits of the native time can't survive the trip and must not count as a
            // difference.
            EXPECT_EQ(sa.st_mtim.tv_nsec / 100, sb.st_mtim.tv_nsec / 100) << rel;
        }
    }
    // Without the count, an empty or half-built tree in `a` would pass, as there would be little
    // or nothing to compare.
    EXPECT_EQ(files, expectedFiles);
}

SmartPtr<CFileInfo> InfoOf(IFileSystem* fs, const char16_t* path) {
    SmartPtr<CFileInfo> info = fs->GetFileInfo(path);
    // An EXPECT, because ASSERT can't be used in a function that returns a value. After a failure
    // the caller receives the null record.
    EXPECT_TRUE(info) << orvtest::Utf8(String(path));
    return info;
}

}  // namespace

class FileOperationsTest : public fotest::TwoComputersTest {
protected:
    // A failed connection is fatal here, so the test bodies can rely on m_remote and don't check
    // it again.
    void SetUp() override { ASSERT_TRUE(ConnectRemote()); }
    // Left folders work directly on this computer's drives, remote ones through the connection.
    // Tests that count or fail calls build their CFolder by hand around a CountingFs instead.
    SmartPtr<CFolder> LeftFolder(const char16_t* p) { return new CFolder(p, m_leftLocal); }
    SmartPtr<CFolder> RemoteFolder(const char16_t* p) { return new CFolder(p, m_remote); }
};

TEST_F(FileOperationsTest, TreeCopiedBothWaysIsIdenticalWithWriteTimes) {
    const int files = MakeTree(Left("tree"));
    // This computer to the other one.
    SmartPtr<fotest::RecordingProgress> progress = new fotest::RecordingProgress();
    SmartPtr<CCopyDirectoryOperation> out = new CCopyDirectoryOperation(LeftFolder(u"C:\\"), u"tree", RemoteFolder(u"C:\\"));
    uint64_t estimate = 0;
    // The estimate is taken before the copy because the ticks are later held against it: progress
    // has to add up to exactly the announced amount, with empty files and folders in the tree.
    ASSERT_EQ(out->EstimateSize(estimate, nullptr), 1);
    EXPECT_EQ(out->Execute(progress, nullptr, nullptr), OpResult::Done);
    ExpectSameTree(Left("tree"), Right("tree"), files);
    EXPECT_EQ(progress->ticked.load(), estimate);
    EXPECT_TRUE(fs::is_directory(Right("tree/emptydir")));
    // And back under another name.
    SmartPtr<CCopyDirectoryOperation> back =
        new CCopyDirectoryOperation(RemoteFolder(u"C:\\"), u"tree", LeftFolder(u"C:\\"), u"back");
    EXPECT_EQ(back->Execute(nullptr, nullptr, nullptr), OpResult::Done);
    ExpectSameTree(Right("tree"), Left("back"), files);
    // Counts the handles still open on the serving side. Any file or listing left open by either
    // copy would keep it above zero.
    EXPECT_EQ(m_state->get_OpenHandleCount(), 0u);
}

TEST_F(FileOperationsTest, MergeQuestionForTheTopFolderAndEachExistingSubfolder) {
    fotest::WriteRandomFile(Left("m/sub/a.bin"), 10, 1);
    fotest::WriteRandomFile(Left("m/b.bin"), 10, 2);
    // Creates m and m\sub on the other computer, both without files. That makes two questions, the
    // first for the top folder, and none about a file.
    fs::create_directories(Right("m/sub"));
    SmartPtr<ScriptedHandler> handler = new ScriptedHandler();
    handler->questionAnswers = {Answer::Yes, Answer::Yes};
    SmartPtr<CCopyDirectoryOperation> op = new CCopyDirectoryOperation(LeftFolder(u"C:\\"), u"m", RemoteFolder(u"C:\\"));
    EXPECT_EQ(op->Execute(nullptr, nullptr, handler), OpResult::Done);
    ASSERT_EQ(handler->questions.size(), 2u);
    EXPECT_EQ(handler->questionTypes[0], QuestionType::FolderExists);
    const std::u16string computer(m_remote->GetComputerName().View());
    // The question names the destination, recognisable by the other computer's name, not the
    // source.
    EXPECT_EQ(handler->questions[0], u"The folder 'C:\\m (on " + computer +
                                         u")' already exists.\n\nDo you want to merge with this folder?");
    EXPECT_TRUE(fotest::SameBytes(Left("m/sub/a.bin"), Right("m/sub/a.bin")));
}

TEST_F(FileOperationsTest, AFileWhereTheFolderGoesIsNeitherMergedNorReplaced) {
    // The destination name is taken by a file: no merge question, a retry
    // question with the create's own error, and the file left as it was.
    struct Case {
        const char* name;
        RetryAnswer answer;
        OpResult expected;
    } cases[] = {
        {"Continue", RetryAnswer::Continue, OpResult::Skipped},
        {"Cancel", RetryAnswer::Cancel, OpResult::Canceled},
    };
    fotest::WriteRandomFile(Left("m/a.bin"), 10, 1);
    // A plain file now bears the name of the folder to be created. Both cases run against this
    // same file, so the first one already has to leave it alone.
    fotest::WriteRandomFile(Right("m"), 100, 2);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SmartPtr<ScriptedHandler> handler = new ScriptedHandler();
        handler->retryAnswers = {c.answer};
        SmartPtr<CCopyDirectoryOperation> op = new CCopyDirectoryOperation(LeftFolder(u"C:\\"), u"m", RemoteFolder(u"C:\\"));
        EXPECT_EQ(op->Execute(nullptr, nullptr, handler), c.expected);
        EXPECT_TRUE(handler->questions.empty());
        ASSERT_EQ(handler->retries.size(), 1u);
        const std::u16string computer(m_remote->GetComputerName().View());
        // Just the first line is compared; what follows the line break is the system's text for
        // the error.
        EXPECT_EQ(handler->retries[0].substr(0, handler->retries[0].find(u"\n")),
                  u"Cannot create folder C:\\m (on " + computer + u")");
        EXPECT_EQ(handler->retryCodes[0], static_cast<Win32::DWORD>(Win32::ERROR_ALREADY_EXISTS));
        EXPECT_TRUE(fs::is_regular_file(Right("m")));
        EXPECT_EQ(fs::file_size(Right("m")), 100u);
    }
}

TEST_F(FileOperationsTest, OverwriteQuestionTable) {
    struct Case {
        const char* name;
        Answer answer;
        OpResult expected;
        bool overwritten;
    } cases[] = {
        {"Yes", Answer::Yes, OpResult::Done, true},
        {"No", Answer::No, OpResult::Skipped, false},
        {"Cancel", Answer::Cancel, OpResult::Canceled, false},
    };
    fotest::WriteRandomFile(Left("o.bin"), 5000, 7);
    // The destination is written anew for each case, since the Yes case replaces it. Its three
    // bytes differ from the 5000 of the source, so SameBytes tells whether the overwrite took
    // place.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        { std::ofstream(Right("o.bin"), std::ios::binary) << "old"; }
        SmartPtr<ScriptedHandler> handler = new ScriptedHandler();
        handler->questionAnswers = {c.answer};
        SmartPtr<CCopyFileParallelOperation> op =
            new CCopyFileParallelOperation(LeftFolder(u"C:\\"), InfoOf(m_leftLocal, u"C:\\o.bin"), RemoteFolder(u"C:\\"));
        EXPECT_EQ(op->Execute(nullptr, nullptr, handler), c.expected);
        EXPECT_EQ(handler->questions.size(), 1u);
        EXPECT_TRUE(handler->retries.empty());  // a declined overwrite asks no retry
        EXPECT_EQ(fotest::SameBytes(Left("o.bin"), Right("o.bin")), c.overwritten);
        // The file must also be there after No and Cancel: declining may not cost the user the old
        // file.
        EXPECT_EQ(fs::exists(Right("o.bin")), true);
    }
}

TEST_F(FileOperationsTest, DeclinedOverwriteInsideAFolderCopySkipsThatFile) {
    fotest::WriteRandomFile(Left("s/a.bin"), 100, 1);
    fotest::WriteRandomFile(Left("s/b.bin"), 100, 2);
    fs::create_directories(Right("s"));
    { std::ofstream(Right("s/a.bin")) << "keep"; }
    SmartPtr<ScriptedHandler> handler = new ScriptedHandler();
    // The first answer goes to the merge question for s, the second to the overwrite question for
    // a.bin. b.bin doesn't exist at the destination and asks nothing, so the answers fit in
    // whichever order the files are listed.
    handler->questionAnswers = {Answer::Yes, Answer::No};
    SmartPtr<CCopyDirectoryOperation> op = new CCopyDirectoryOperation(LeftFolder(u"C:\\"), u"s", RemoteFolder(u"C:\\"));
    // One skipped file makes the whole folder copy Skipped, not Done, but the remaining files are
    // still copied.
    EXPECT_EQ(op->Execute(nullptr, nullptr, handler), OpResult::Skipped);
    EXPECT_TRUE(fotest::SameBytes(Left("s/b.bin"), Right("s/b.bin")));
    std::ifstream kept(Right("s/a.bin"));
    std::string text;
    kept >> text;
    EXPECT_EQ(text, "keep");
}

TEST_F(FileOperationsTest, DestinationThatCannotBeCreatedAsksOneRetryWithTheSystemText) {
    fotest::WriteRandomFile(Left("f.bin"), 100, 1);
    SmartPtr<CountingFs> dst = new CountingFs(m_remote.Get());
    // Each create on the destination fails, so the error arises before a single byte is written.
    // The wrapper sits on the destination side and reading the source works as usual.
    dst->failCreate = [](const char16_t*) { return true; };
    dst->failError = Win32::ERROR_ACCESS_DENIED;
    SmartPtr<ScriptedHandler> handler = new ScriptedHandler();
    handler->retryAnswers = {RetryAnswer::Continue};
    SmartPtr<CCopyFileParallelOperation> op = new CCopyFileParallelOperation(
        LeftFolder(u"C:\\"), InfoOf(m_leftLocal, u"C:\\f.bin"), new CFolder(u"C:\\", dst));
    EXPECT_EQ(op->Execute(nullptr, nullptr, handler), OpResult::Skipped);
    ASSERT_EQ(handler->retries.size(), 1u);
    const std::u16string left(m_leftLocal->GetComputerName().View()), right(m_remote->GetComputerName().View());
    // The text names source and destination with their computers, then a blank line and the
    // system's words for the error, here code 5.
    EXPECT_EQ(handler->retries[0], u"Error copying 'C:\\f.bin (on " + left + u")'\n to 'C:\\f.bin (on " + right +
                                       u")'\n\nAccess is denied.");
    EXPECT_EQ(handler->retryCodes[0], 5u);
    EXPECT_FALSE(fs::exists(Right("f.bin")));
}

TEST_F(FileOperationsTest, FailureThenTryAgainSucceeds) {
    fotest::WriteRandomFile(Left("t.bin"), 3 << 20, 4);
    SmartPtr<CountingFs> dst = new CountingFs(m_remote.Get());
    // The counter lives outside the operation and goes on counting over both attempts. The second
    // write fails, and the second attempt starts with the third, so the failure happens exactly
    // once.
    std::atomic<int> n{0};
    dst->failWrite = [&] { return ++n == 2; };  // the second block of the first attempt
    dst->failError = Win32::ERROR_DISK_FULL;
    SmartPtr<ScriptedHandler> handler = new ScriptedHandler();
    handler->retryAnswers = {RetryAnswer::TryAgain};
    SmartPtr<CCopyFileParallelOperation> op = new CCopyFileParallelOperation(
        LeftFolder(u"C:\\"), InfoOf(m_leftLocal, u"C:\\t.bin"), new CFolder(u"C:\\", dst));
    EXPECT_EQ(op->Execute(nullptr, nullptr, handler), OpResult::Done);
    EXPECT_EQ(handler->retries.size(), 1u);
    // 112 is the number of ERROR_DISK_FULL, set above: the code of the failed write must reach the
    // handler and not be replaced by that of the clean-up after it.
    EXPECT_EQ(handler->retryCodes[0], 112u);
    EXPECT_TRUE(handler->questions.empty());  // our own partial file is replaced without asking
    EXPECT_TRUE(fotest::SameBytes(Left("t.bin"), Right("t.bin")));
}

TEST_F(FileOperationsTest, GivingUpAfterAPartialWriteDeletesTheDestination) {
    fotest::WriteRandomFile(Left("g.bin"), 3 << 20, 5);
    for (RetryAnswer answer : {RetryAnswer::Continue, RetryAnswer::Cancel}) {
        SmartPtr<CountingFs> dst = new CountingFs(m_remote.Get());
        // A new counter for each answer, so that both rounds fail at their second write, when one
        // block is already on the other side.
        std::atomic<int> n{0};
        dst->failWrite = [&] { return ++n == 2; };
        SmartPtr<ScriptedHandler> handler = new ScriptedHandler();
        handler->retryAnswers = {answer};
        SmartPtr<CCopyFileParallelOperation> op = new CCopyFileParallelOperation(
            LeftFolder(u"C:\\"), InfoOf(m_leftLocal, u"C:\\g.bin"), new CFolder(u"C:\\", dst));
        EXPECT_EQ(op->Execute(nullptr, nullptr, handler),
                  answer == RetryAnswer::Continue ? OpResult::Skipped : OpResult::Canceled);
        // Whichever way the user gives up, no truncated file may stay behind that could be taken
        // for a complete copy.
        EXPECT_FALSE(fs::exists(Right("g.bin")));
    }
}

TEST_F(FileOperationsTest, CancellingMidFileLeavesNoDestination) {
    fotest::WriteRandomFile(Left("c.bin"), 5 << 20, 6);
    SmartPtr<CountingFs> dst = new CountingFs(m_remote.Get());
    SmartPtr<fotest::FlagCancel> cancel = new fotest::FlagCancel();
    // The flag goes up as soon as the first block is written, with most of the 5 MiB still to
    // come. A single counted write shows that cancellation is looked at between blocks.
    dst->afterWrite = [&] { cancel->flag = 1; };
    SmartPtr<CCopyFileParallelOperation> op = new CCopyFileParallelOperation(
        LeftFolder(u"C:\\"), InfoOf(m_leftLocal, u"C:\\c.bin"), new CFolder(u"C:\\", dst));
    EXPECT_EQ(op->Execute(nullptr, cancel, nullptr), OpResult::Canceled);
    EXPECT_EQ(dst->writes.load(), 1);
    EXPECT_FALSE(fs::exists(Right("c.bin")));
    // The cancelled copy must close its remote handle as well, besides removing the partial file.
    EXPECT_EQ(m_state->get_OpenHandleCount(), 0u);
}

// A copy that succeeds into a place with nothing in the way deletes nothing
// on the other computer: each delete there is a call over the link (and a
// look-up of the Trash), and one with no path at all changes that file
// system's last error under the feet of the other files in flight.
TEST_F(FileOperationsTest, ACopyThatSucceedsDeletesNothing) {
    fotest::WriteRandomFile(Left("s/one.bin"), 4096, 11);
    fotest::WriteRandomFile(Left("s/two.bin"), 0, 12);
    for (int i = 0; i < 30; ++i) fotest::WriteRandomFile(Left("tree/f" + std::to_string(i)), 100 + i, 20 + i);
    struct Case {
        const char* what;
        // A factory and not a finished operation, because the destination folder, with its own
        // counting file system, is created inside the loop.
        std::function<SmartPtr<CFileOperation>(SmartPtr<CFolder> dest)> make;
        int files;
    };
    const Case cases[] = {
        {"plain copy",
         [&](SmartPtr<CFolder> d) -> SmartPtr<CFileOperation> {
             return new CCopyFileOperation(LeftFolder(u"C:\\s"), InfoOf(m_leftLocal, u"C:\\s\\one.bin"), d);
         },
         1},
        {"parallel copy of a small file",
         [&](SmartPtr<CFolder> d) -> SmartPtr<CFileOperation> {
             // This file is empty: the case also covers a copy without any data to write.
             return new CCopyFileParallelOperation(LeftFolder(u"C:\\s"), InfoOf(m_leftLocal, u"C:\\s\\two.bin"), d);
         },
         1},
        {"folder copy of small files",
         [&](SmartPtr<CFolder> d) -> SmartPtr<CFileOperation> {
             return new CCopyDirectoryOperation(LeftFolder(u"C:\\"), u"tree", d);
         },
         30},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets a new, empty folder, out0 to out2, so nothing is in the way and a delete
        // could not be explained by an old file.
        const std::string dir = "out" + std::to_string(n++);
        fs::create_directories(Right(dir));
        SmartPtr<CountingFs> dst = new CountingFs(m_remote.Get());
        // Widening the name character by character works because it consists of ASCII letters and
        // digits.
        const String where((u"C:\\" + std::u16string(dir.begin(), dir.end())).c_str());
        EXPECT_EQ(c.make(new CFolder(where, dst))->Execute(nullptr, nullptr, nullptr), OpResult::Done);
        EXPECT_EQ(dst->deletes.load(), 0);
        // At least one rename per file: the data goes into a temporary file first, which takes the
        // final name when complete. That is why a successful copy has nothing to delete.
        EXPECT_GE(dst->renames.load(), c.files);
    }
    EXPECT_TRUE(fotest::SameBytes(Left("s/one.bin"), Right("out0/one.bin")));
    EXPECT_EQ(fs::file_size(Right("out1/two.bin")), 0u);
    EXPECT_TRUE(fotest::SameBytes(Left("tree/f29"), Right("out2/tree/f29")));
    EXPECT_EQ(m_state->get_OpenHandleCount(), 0u);
}

TEST_F(FileOperationsTest, EmptyFileGetsTheSourceWriteTime) {
    // Left("") is the root of the drive. It has to exist before the next step, as an ofstream
    // creates files but no folders.
    fs::create_directories(Left(""));
    { std::ofstream(Left("empty.txt")); }
    // The time has to be set before InfoOf reads the record below, as the copy receives the
    // source's data in that record. 1000 hours back can't be mistaken for the time of the copy.
    fs::last_write_time(Left("empty.txt"), fs::file_time_type::clock::now() - std::chrono::hours(1000));
    SmartPtr<CCopyFileParallelOperation> copy = new CCopyFileParallelOperation(
        LeftFolder(u"C:\\"), InfoOf(m_leftLocal, u"C:\\empty.txt"), RemoteFolder(u"C:\\"), u"copy.txt");
    EXPECT_EQ(copy->Execute(nullptr, nullptr, nullptr), OpResult::Done);
    EXPECT_EQ(fs::file_size(Right("copy.txt")), 0u);
    EXPECT_EQ(Time100ns(Right("copy.txt")), Time100ns(Left("empty.txt")));
}

TEST_F(FileOperationsTest, SameVolumeMoveIsOneRenameAndNoRead) {
    fotest::WriteRandomFile(Left("a/m.bin"), 2 << 20, 8);
    fs::create_directories(Left("b"));
    SmartPtr<CountingFs> local = new CountingFs(m_leftLocal.Get());
    // Both folders lie on C: of the same file system object, the condition for moving by a rename.
    SmartPtr<CFolder> from = new CFolder(u"C:\\a", local), to = new CFolder(u"C:\\b", local);
    SmartPtr<CMoveFileOperation> op = new CMoveFileOperation(from, InfoOf(local, u"C:\\a\\m.bin"), to, u"m.bin");
    uint64_t bytes = 0;
    EXPECT_EQ(op->EstimateSize(bytes, nullptr), 1);
    // A rename moves no data, so the estimate is 1 and not the 2 MiB of the file. The ticks below
    // have to match it, or the batch's progress would be off.
    EXPECT_EQ(bytes, 1u);
    SmartPtr<fotest::RecordingProgress> progress = new fotest::RecordingProgress();
    EXPECT_EQ(op->Execute(progress, nullptr, nullptr), OpResult::Done);
    EXPECT_EQ(local->renames.load(), 1);
    EXPECT_EQ(local->reads.load(), 0);
    EXPECT_EQ(progress->ticked.load(), 1u);
    EXPECT_TRUE(fs::exists(Left("b/m.bin")));
    EXPECT_FALSE(fs::exists(Left("a/m.bin")));
}

TEST_F(FileOperationsTest, MovesToAnotherDriveOrComputerCopyThenDeleteTheSource) {
    fotest::WriteRandomFile(Left("mv.bin"), 1 << 20, 9);
    // Moving removes the source, so a second copy is kept outside both computers' drives to
    // compare the results with.
    fs::path keep = m_temp.path() / "keep.bin";
    fs::copy_file(Left("mv.bin"), keep);
    SmartPtr<CountingFs> local = new CountingFs(m_leftLocal.Get());
    // C: and D: are different volumes even on one computer, so the data has to be copied although
    // the file system object is the same.
    SmartPtr<CMoveFileOperation> toD =
        new CMoveFileOperation(new CFolder(u"C:\\", local), InfoOf(local, u"C:\\mv.bin"), new CFolder(u"D:\\", local), u"mv.bin");
    EXPECT_EQ(toD->Execute(nullptr, nullptr, nullptr), OpResult::Done);
    // No rename of the source: only the copy's own, of its complete
    // temporary file into place.
    EXPECT_EQ(local->renames.load(), 1);
    EXPECT_TRUE(fotest::SameBytes(keep, LeftD("mv.bin")));
    EXPECT_FALSE(fs::exists(Left("mv.bin")));
    // To the other computer; a failed copy keeps the source.
    SmartPtr<CountingFs> dst = new CountingFs(m_remote.Get());
    dst->failCreate = [](const char16_t*) { return true; };
    SmartPtr<CMoveFileOperation> fails = new CMoveFileOperation(new CFolder(u"D:\\", m_leftLocal),
                                                                InfoOf(m_leftLocal, u"D:\\mv.bin"), new CFolder(u"C:\\", dst), u"mv.bin");
    // Without a handler the failed copy ends in Canceled. The delete of the source may follow a
    // completed copy only, and the next move needs the file still in place.
    EXPECT_EQ(fails->Execute(nullptr, nullptr, nullptr), OpResult::Canceled);
    EXPECT_TRUE(fs::exists(LeftD("mv.bin")));
    SmartPtr<CMoveFileOperation> works = new CMoveFileOperation(new CFolder(u"D:\\", m_leftLocal),
                                                                InfoOf(m_leftLocal, u"D:\\mv.bin"), RemoteFolder(u"C:\\"), u"mv.bin");
    EXPECT_EQ(works->Execute(nullptr, nullptr, nullptr), OpResult::Done);
    EXPECT_TRUE(fotest::SameBytes(keep, Right("mv.bin")));
    EXPECT_FALSE(fs::exists(LeftD("mv.bin")));
}

TEST_F(FileOperationsTest, FolderMovesRenameOrMergeThenDelete) {
    fotest::WriteRandomFile(Left("fm/x.bin"), 100, 1);
    SmartPtr<CountingFs> local = new CountingFs(m_leftLocal.Get());
    SmartPtr<CMoveDirectoryOperation> rename =
        new CMoveDirectoryOperation(new CFolder(u"C:\\", local), u"fm", new CFolder(u"C:\\", local), u"fm2");
    EXPECT_EQ(rename->Execute(nullptr, nullptr, nullptr), OpResult::Done);
    // One rename moves the folder with all its contents; nothing is done file by file.
    EXPECT_EQ(local->renames.load(), 1);
    EXPECT_TRUE(fs::exists(Left("fm2/x.bin")));
    // Onto an existing folder of the same drive: merge by copying, then delete.
    fs::create_directories(Left("target/fm2"));
    SmartPtr<ScriptedHandler> handler = new ScriptedHandler();
    handler->questionAnswers = {Answer::Yes};
    SmartPtr<CMoveDirectoryOperation> merge =
        new CMoveDirectoryOperation(new CFolder(u"C:\\", local), u"fm2", new CFolder(u"C:\\target", local), u"fm2");
    EXPECT_EQ(merge->Execute(nullptr, nullptr, handler), OpResult::Done);
    EXPECT_EQ(handler->questions.size(), 1u);
    EXPECT_TRUE(fs::exists(Left("target/fm2/x.bin")));
    EXPECT_FALSE(fs::exists(Left("fm2")));
    // To the other computer.
    SmartPtr<CMoveDirectoryOperation> away =
        new CMoveDirectoryOperation(new CFolder(u"C:\\", m_leftLocal), u"target", RemoteFolder(u"C:\\"), u"target");
    // No handler is needed, as the other computer has no folder called target and so there is
    // nothing to ask.
    EXPECT_EQ(away->Execute(nullptr, nullptr, nullptr), OpResult::Done);
    EXPECT_TRUE(fs::exists(Right("target/fm2/x.bin")));
    EXPECT_FALSE(fs::exists(Left("target")));
}

TEST_F(FileOperationsTest, DeletesAndTheirErrorText) {
    fotest::WriteRandomFile(Right("d/x.bin"), 10, 1);
    SmartPtr<CDeleteFileOperation> file = new CDeleteFileOperation(RemoteFolder(u"C:\\d"), u"x.bin");
    EXPECT_EQ(file->Execute(nullptr, nullptr, nullptr), OpResult::Done);
    EXPECT_FALSE(fs::exists(Right("d/x.bin")));
    // The file in d was deleted just before, so this removes an empty folder.
    SmartPtr<CDeleteDirectoryOperation> dir = new CDeleteDirectoryOperation(RemoteFolder(u"C:\\"), u"d");
    EXPECT_EQ(dir->Execute(nullptr, nullptr, nullptr), OpResult::Done);
    EXPECT_FALSE(fs::exists(Right("d")));
    SmartPtr<ScriptedHandler> handler = new ScriptedHandler();
    handler->retryAnswers = {RetryAnswer::Continue};
    SmartPtr<CDeleteFileOperation> missing = new CDeleteFileOperation(RemoteFolder(u"C:\\"), u"nothere.bin");
    EXPECT_EQ(missing->Execute(nullptr, nullptr, handler), OpResult::Skipped);
    ASSERT_EQ(handler->retries.size(), 1u);
    const std::u16string right(m_remote->GetComputerName().View());
    EXPECT_EQ(handler->retries[0].substr(0, handler->retries[0].find(u"\n")),
              u"Error deleting 'C:\\nothere.bin (on " + right + u")'");
    // 2 is the system's code for a file that was not found. Deleting something that isn't there
    // counts as an error and is put to the user, not passed over as done.
    EXPECT_EQ(handler->retryCodes[0], 2u);
}

TEST_F(FileOperationsTest, HostileListingNamesWriteNothingOutsideTheTarget) {
    fotest::WriteRandomFile(Left("h/ok.bin"), 10, 1);
    SmartPtr<CountingFs> src = new CountingFs(m_leftLocal.Get());
    // These records are added to what the source lists, the way a faulty or ill-meaning computer
    // could send them. Joined to C:\in\h, the first would lead to C:\x and the folder below to
    // C:\in\evil.
    src->extraFiles.push_back(new CFileInfo(u"..\\..\\x", 10, {}, {}, {}, 0x20));
    src->extraFiles.push_back(new CFileInfo(u"..", 10, {}, {}, {}, 0x20));
    src->extraFolders.push_back(new CFileInfo(u"..\\evil", 0, {}, {}, {}, 0x10));
    SmartPtr<ScriptedHandler> handler = new ScriptedHandler();
    // A default answer and not a list, as the test does not fix how many questions are asked, just
    // that there are three at least.
    handler->defaultRetry = RetryAnswer::Continue;
    SmartPtr<CCopyDirectoryOperation> op =
        new CCopyDirectoryOperation(new CFolder(u"C:\\", src), u"h", RemoteFolder(u"C:\\in"), u"h");
    fs::create_directories(Right("in"));
    EXPECT_EQ(op->Execute(nullptr, nullptr, handler), OpResult::Skipped);
    ASSERT_GE(handler->retryCodes.size(), 3u);
    // Each bad name is refused for the name itself. Another code would mean that the operation had
    // already tried to open or create something with it.
    for (Win32::DWORD code : handler->retryCodes) EXPECT_EQ(code, Win32::ERROR_INVALID_NAME);
    EXPECT_TRUE(fs::exists(Right("in/h/ok.bin")));
    EXPECT_FALSE(fs::exists(Right("x")));
    EXPECT_FALSE(fs::exists(Right("evil")));
    EXPECT_FALSE(fs::exists(Right("in/evil")));
    int entries = 0;
    // The whole tree of the other computer is counted, so a file that ended up in some other place
    // than those checked above is found as well.
    for (auto& e : fs::recursive_directory_iterator(m_temp.path() / "right")) (void)e, ++entries;
    EXPECT_EQ(entries, 4);  // c, c/in, c/in/h and c/in/h/ok.bin
}

TEST_F(FileOperationsTest, FolderCopyOfAMissingSourceShowsCannotAccess) {
    SmartPtr<ScriptedHandler> handler = new ScriptedHandler();
    SmartPtr<CCopyDirectoryOperation> op = new CCopyDirectoryOperation(LeftFolder(u"C:\\"), u"none", RemoteFolder(u"C:\\"));
    // A missing source is Failed with an error message, not a retry question: the handler's errors
    // list is filled and no answer is scripted.
    EXPECT_EQ(op->Execute(nullptr, nullptr, handler), OpResult::Failed);
    ASSERT_EQ(handler->errors.size(), 1u);
    EXPECT_EQ(handler->errors[0], u"Cannot access 'C:\\none (on " +
                                      std::u16string(m_leftLocal->GetComputerName().View()) + u")'");
}

// ---- Parallel copy ---------------------------------------------------------------------------------

TEST(ParallelSections, Layout) {
    // The first eleven sections have size / 12 bytes, rounded down, and the twelfth takes the
    // rest. For 268435457 that is 22369621 each, together 246065831, which leaves 22369626.
    // 314572800 divides evenly.
    struct Case {
        uint64_t size;
        uint64_t first, last;
    } cases[] = {
        {268435457, 22369621, 22369626},
        {314572800, 26214400, 26214400},
        {268435468, 22369622, 22369626},
    };
    for (const Case& c : cases) {
        uint64_t total = 0, offset = 0, length = 0;
        for (int i = 0; i < 12; ++i) {
            CCopyFileParallelOperation::GetSection(c.size, i, offset, length);
            // total is the end of the sections so far. Each must begin right there, which rules
            // out gaps as well as overlaps between sections written at the same time.
            EXPECT_EQ(offset, total);
            EXPECT_EQ(length, i == 11 ? c.last : c.first);
            total += length;
        }
        EXPECT_EQ(total, c.size);
    }
}

TEST_F(FileOperationsTest, ThresholdFileUsesThePlainCopy) {
    // Sparse files: a file of exactly 256 MiB is one stream of 1 MiB writes.
    fs::create_directories(Left(""));
    { std::ofstream(Left("t256.bin")); }
    fs::resize_file(Left("t256.bin"), 268435456);
    // The counter wraps the destination alone, so the numbers below are free of the reading side.
    SmartPtr<CountingFs> dst = new CountingFs(m_leftLocal.Get());
    SmartPtr<CCopyFileParallelOperation> op = new CCopyFileParallelOperation(
        LeftFolder(u"C:\\"), InfoOf(m_leftLocal, u"C:\\t256.bin"), new CFolder(u"D:\\", dst));
    EXPECT_EQ(op->Execute(nullptr, nullptr, nullptr), OpResult::Done);
    // One create means one stream; the copy in sections opens the destination twelve times, as the
    // test of the large file shows.
    EXPECT_EQ(dst->creates.load(), 1);
    EXPECT_EQ(dst->writes.load(), 256);
    EXPECT_EQ(fs::file_size(LeftD("t256.bin")), 268435456u);
}

TEST_F(FileOperationsTest, LargeFileGoesInTwelveConcurrentSectionsOverTcp) {
    // 300 MiB, which makes twelve equal sections of 26214400 bytes.
    const uint64_t size = 300ull << 20;
    fotest::WriteRandomFile(Left("big.bin"), size, 42);
    fs::last_write_time(Left("big.bin"), fs::file_time_type::clock::now() - std::chrono::hours(5));
    SmartPtr<CountingFs> dst = new CountingFs(m_remote.Get());
    // The first write waits for a second one to begin: with sections that
    // did not run at the same time it would wait in vain.
    std::mutex meetLock;
    std::condition_variable meet;
    int arrived = 0;
    bool together = false;
    dst->beforeWrite = [&] {
        // The hook runs on the threads of the sections, so counter and flag are guarded by the
        // mutex. The wait gives it up meanwhile, or the second section could not get in.
        std::unique_lock<std::mutex> guard(meetLock);
        // Just the first two writes take part; later ones count up and pass straight through.
        if (++arrived == 2) {
            together = true;
            meet.notify_all();
        } else if (arrived == 1) {
            // The flag is rechecked on each wake-up, so a spurious one doesn't end the wait. After
            // 20 seconds the write goes on regardless, and the test fails on `together` instead of
            // hanging.
            meet.wait_for(guard, std::chrono::seconds(20), [&] { return together; });
        }
    };
    SmartPtr<fotest::RecordingProgress> progress = new fotest::RecordingProgress();
    SmartPtr<CCopyFileParallelOperation> op = new CCopyFileParallelOperation(
        LeftFolder(u"C:\\"), InfoOf(m_leftLocal, u"C:\\big.bin"), new CFolder(u"C:\\", dst));
    EXPECT_EQ(op->Execute(progress, nullptr, nullptr), OpResult::Done);
    // One handle for each section, so that no two share a file position.
    EXPECT_EQ(dst->creates.load(), 12);
    EXPECT_TRUE(together) << "no two sections wrote at the same time";
    EXPECT_EQ(progress->maxConcurrent.load(), 1);  // ticks reach the progress one at a time
    EXPECT_EQ(progress->ticked.load(), size);
    EXPECT_TRUE(fotest::SameBytes(Left("big.bin"), Right("big.bin")));
    EXPECT_EQ(Time100ns(Right("big.bin")), Time100ns(Left("big.bin")));
    EXPECT_EQ(m_state->get_OpenHandleCount(), 0u);
}

// The other computer's file system, whose first write on each handle waits
// until the first writes of all 12 sections have arrived: the 12 writes of a
// parallel copy are in flight at once end to end, through the link and the
// server (no lock or one-thread queue serialises them on either side).
class MeetingLocalFs : public CLocalFileSystem {
public:
    using CLocalFileSystem::CLocalFileSystem;
    std::mutex lock;
    std::condition_variable changed;
    // The handles that have written at least once. Each section has a handle of its own, so the
    // size of the set is the number of sections that have arrived.
    std::set<void*> arrived;
    bool allMet = false;

    int WriteFile_(void* h, const void* b, Win32::DWORD n, Win32::DWORD* w) override {
        {
            std::unique_lock<std::mutex> g(lock);
            // insert reports true for the first write on a handle only. Later writes of the same
            // section don't wait, even if the meeting has failed.
            if (arrived.insert(h).second) {
                if (arrived.size() == static_cast<size_t>(CCopyFileParallelOperation::kSectionCount)) allMet = true;
                changed.notify_all();
                // A guard against a hang, never a time check.
                changed.wait_for(g, std::chrono::seconds(120), [&] { return allMet; });
            }
        }
        // The real write is done after the lock is released; holding it would put the writes in a
        // row, the very thing the test wants to rule out.
        return CLocalFileSystem::WriteFile_(h, b, n, w);
    }
};

class FileOperationsMeetingTest : public FileOperationsTest {
protected:
    void SetUp() override {
        m_meeting = new MeetingLocalFs(m_rightMap);
        // The replacement has to be in place before ConnectRemote sets up the other computer's
        // side, or the connection would serve the ordinary file system and no write would get to
        // the meeting.
        m_rightLocal = m_meeting.Get();
        ASSERT_TRUE(ConnectRemote());
    }
    SmartPtr<MeetingLocalFs> m_meeting;
};

TEST_F(FileOperationsMeetingTest, TwelveSectionWritesAreInFlightAtOnceOnTheOtherComputer) {
    fs::create_directories(Left(""));
    { std::ofstream(Left("sparse.bin")); }
    fs::resize_file(Left("sparse.bin"), 300ull << 20);
    SmartPtr<CCopyFileParallelOperation> op =
        new CCopyFileParallelOperation(LeftFolder(u"C:\\"), InfoOf(m_leftLocal, u"C:\\sparse.bin"), RemoteFolder(u"C:\\"));
    EXPECT_EQ(op->Execute(nullptr, nullptr, nullptr), OpResult::Done);
    // On failure the number of handles tells how far the meeting got, for instance 1 if the writes
    // come one after the other.
    EXPECT_TRUE(m_meeting->allMet) << m_meeting->arrived.size() << " section writes met";
    EXPECT_EQ(fs::file_size(Right("sparse.bin")), 300ull << 20);
    EXPECT_EQ(m_state->get_OpenHandleCount(), 0u);
}

TEST_F(FileOperationsTest, LargeFileCopiedBothWaysOverTheLinkIsIdentical) {
    // A sparse file with distinct bytes at both ends of every section, so
    // that a block placed at another offset, or a reply or request reused
    // before its call was done, shows.
    const uint64_t size = CCopyFileParallelOperation::kParallelThreshold + 5 * 4096 + 3;
    fs::create_directories(Left(""));
    { std::ofstream(Left("both.bin")); }
    fs::resize_file(Left("both.bin"), size);
    {
        // The stream lives in a block of its own, so it is closed and its data written out before
        // the copy reads the file.
        std::fstream f(Left("both.bin"), std::ios::in | std::ios::out | std::ios::binary);
        std::string patch(70000, '\0');
        for (int i = 0; i < CCopyFileParallelOperation::kSectionCount; ++i) {
            uint64_t offset = 0, length = 0;
            CCopyFileParallelOperation::GetSection(size, i, offset, length);
            // The patch goes to the first and the last 70000 bytes of the section, where a wrong
            // offset or length would show first. The rest of the file stays zero.
            for (uint64_t at : {offset, offset + length - patch.size()}) {
                // The bytes depend on the place in the file, the position in the patch and the
                // section, so a block that lands elsewhere is unlikely to look right. The cast
                // keeps the low eight bits.
                for (size_t k = 0; k < patch.size(); ++k) patch[k] = static_cast<char>((at >> 12) * 31 + k * 7 + i);
                f.seekp(static_cast<std::streamoff>(at));
                f.write(patch.data(), static_cast<std::streamsize>(patch.size()));
            }
        }
    }
    SmartPtr<CCopyFileParallelOperation> out =
        new CCopyFileParallelOperation(LeftFolder(u"C:\\"), InfoOf(m_leftLocal, u"C:\\both.bin"), RemoteFolder(u"C:\\"));
    EXPECT_EQ(out->Execute(nullptr, nullptr, nullptr), OpResult::Done);
    EXPECT_TRUE(fotest::SameBytes(Left("both.bin"), Right("both.bin")));
    SmartPtr<CCopyFileParallelOperation> back = new CCopyFileParallelOperation(
        RemoteFolder(u"C:\\"), InfoOf(m_remote, u"C:\\both.bin"), LeftFolder(u"C:\\"), u"back.bin");
    EXPECT_EQ(back->Execute(nullptr, nullptr, nullptr), OpResult::Done);
    EXPECT_TRUE(fotest::SameBytes(Left("both.bin"), Left("back.bin")));
    EXPECT_EQ(m_state->get_OpenHandleCount(), 0u);
}

TEST_F(FileOperationsTest, ParallelCopyRefusesASourceOfAnotherSize) {
    fs::create_directories(Left(""));
    { std::ofstream(Left("s.bin")); }
    fs::resize_file(Left("s.bin"), 300ull << 20);
    SmartPtr<CFileInfo> real = InfoOf(m_leftLocal, u"C:\\s.bin");
    struct Case {
        const char* name;
        // The size in the record, 100 bytes off the real one. Both values stay near 300 MiB, so
        // the copy in sections is used. Too large a size runs into the end of the file; too small
        // a one leaves data over, and that must not be cut off silently.
        uint64_t recorded;
        Win32::DWORD code;
    } cases[] = {{"shrank", real->Size + 100, Win32::ERROR_HANDLE_EOF}, {"grew", real->Size - 100, Win32::ERROR_INVALID_DATA}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // All fields but the size come from the real file, so nothing else can cause the refusal.
        SmartPtr<CFileInfo> record =
            new CFileInfo(u"s.bin", c.recorded, real->LastWriteTime, real->LastAccessTime, real->CreationTime, real->Attributes);
        SmartPtr<ScriptedHandler> handler = new ScriptedHandler();
        handler->retryAnswers = {RetryAnswer::Continue};
        SmartPtr<CCopyFileParallelOperation> op =
            new CCopyFileParallelOperation(LeftFolder(u"C:\\"), record, new CFolder(u"D:\\", m_leftLocal));
        EXPECT_EQ(op->Execute(nullptr, nullptr, handler), OpResult::Skipped);
        ASSERT_EQ(handler->retryCodes.size(), 1u);
        EXPECT_EQ(handler->retryCodes[0], c.code);
        EXPECT_FALSE(fs::exists(LeftD("s.bin")));
    }
}

TEST_F(FileOperationsTest, CancellingAParallelCopyLeavesNoDestination) {
    fs::create_directories(Left(""));
    { std::ofstream(Left("pc.bin")); }
    fs::resize_file(Left("pc.bin"), 300ull << 20);
    SmartPtr<CountingFs> dst = new CountingFs(m_leftLocal.Get());
    SmartPtr<fotest::FlagCancel> cancel = new fotest::FlagCancel();
    // Several sections may run this hook at the same time; they all store the same 1, so the order
    // makes no difference.
    dst->afterWrite = [&] { cancel->flag = 1; };
    SmartPtr<CCopyFileParallelOperation> op = new CCopyFileParallelOperation(
        LeftFolder(u"C:\\"), InfoOf(m_leftLocal, u"C:\\pc.bin"), new CFolder(u"D:\\", dst));
    EXPECT_EQ(op->Execute(nullptr, cancel, nullptr), OpResult::Canceled);
    // An upper bound, not an exact count: up to twelve writes can be under way when the flag goes
    // up, while a section that sees it early writes nothing.
    EXPECT_LE(dst->writes.load(), 12);  // each section stops at its next chunk
    EXPECT_FALSE(fs::exists(LeftD("pc.bin")));
}
