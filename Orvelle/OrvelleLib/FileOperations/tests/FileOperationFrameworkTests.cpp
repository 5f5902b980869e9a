// The retry loop, the answer conversion, the batch processor, the sizing
// operation, the disk-space estimator and the folder filters.
#include <deque>
#include <vector>

#include <gtest/gtest.h>

#include "FileOperationTestSupport.h"
#include "OrvelleLib/FileOperations/DiskSpaceEstimator.h"
#include "OrvelleLib/FileSystems/Folder.h"
#include "OrvelleLib/FileOperations/FolderFilters.h"
#include "OrvelleTestSupport.h"
#include "Platform/Util.h"

using namespace OrvelleLib;
using fotest::ScriptedHandler;
using Base::SmartPtr;
using Base::String;

namespace {

// An operation whose attempts succeed or fail from a script.
class ScriptedOperation : public CFileOperation {
public:
    // The attempts deque holds 1 for an attempt that succeeds and 0 for one that fails, and is
    // used up from the front. It is taken by value, so a test table's own script stays whole.
    explicit ScriptedOperation(std::deque<int> attempts, uint64_t estimate = 10, int estimateOk = 1)
        : m_Attempts(std::move(attempts)), m_Estimate(estimate), m_EstimateOk(estimateOk) {}
    int calls = 0;
    int EstimateSize(uint64_t& bytes, CDiskSpaceEstimator*) override {
        // The estimate is filled in even when the call then reports failure through m_EstimateOk,
        // so a caller has to look at the return value and not at bytes.
        bytes = m_Estimate;
        return m_EstimateOk;
    }

protected:
    int ExecuteOnce() override {
        ++calls;
        // Text and code are set before the outcome is known, since a failed attempt is reported
        // with whatever these two members hold when it returns. The retry tests look for exactly
        // this text and code 5.
        m_ErrorMessage = u"Error doing it";
        m_LastError = 5;
        // An exhausted script counts as a failure. A loop that tries more often than its table
        // foresees therefore gets 0 and shows up in the call count instead of reading an empty
        // deque.
        int r = m_Attempts.empty() ? 0 : m_Attempts.front();
        if (!m_Attempts.empty()) m_Attempts.pop_front();
        // A successful attempt ticks the whole estimate in one step. A failed one ticks nothing,
        // so retries can't push the progress past the estimate.
        if (r) Tick(m_Estimate);
        return r;
    }

private:
    std::deque<int> m_Attempts;
    uint64_t m_Estimate;
    int m_EstimateOk;
};

// An operation that returns a fixed result from Run.
class FixedOperation : public CFileOperation {
public:
    // Run itself is replaced here, not ExecuteOnce, so the given result, Failed included, reaches
    // the batch without a scripted attempt or a question to a handler.
    explicit FixedOperation(OpResult r) : m_Result(r) {}
    int runs = 0;
    int EstimateSize(uint64_t& bytes, CDiskSpaceEstimator*) override {
        // Every operation of this kind claims one byte, so the three in a batch weigh the same.
        bytes = 1;
        return 1;
    }

protected:
    OpResult Run() override {
        ++runs;
        return m_Result;
    }

private:
    OpResult m_Result;
};

}  // namespace

TEST(AnswerConversion, DeclinedQuestionsBecomeRetryAnswersWithTheirNumbers) {
    // The mapping goes by meaning, not by number. Yes is itself 3, the number that a Cancel
    // converts to, so a plain cast from one enum to the other would turn a Yes into that answer.
    static_assert(static_cast<int>(RetryAnswerFromQuestion(Answer::Cancel)) == 3);
    static_assert(static_cast<int>(RetryAnswerFromQuestion(Answer::No)) == 1);
    EXPECT_EQ(RetryAnswerFromQuestion(Answer::Yes), RetryAnswer::None);
    EXPECT_EQ(static_cast<int>(Answer::Yes), 3);
    EXPECT_EQ(static_cast<int>(RetryAnswer::TryAgain), 2);
}

TEST(RetryLoop, TableOfScriptedAnswers) {
    // Each row pairs the script of the operation with the script of the handler. With {0, 1} and
    // one TryAgain, the first attempt fails, one question is asked, and the second attempt
    // succeeds: two attempts, one question. A row ending in Continue or Cancel has as many
    // questions as attempts.
    struct Case {
        const char* name;
        std::deque<int> attempts;
        std::deque<RetryAnswer> answers;
        OpResult expected;
        int attemptsMade;
        int questionsAsked;
    } cases[] = {
        {"success at once", {1}, {}, OpResult::Done, 1, 0},
        {"fail, Try Again, success", {0, 1}, {RetryAnswer::TryAgain}, OpResult::Done, 2, 1},
        {"fail twice, then success", {0, 0, 1}, {RetryAnswer::TryAgain, RetryAnswer::TryAgain}, OpResult::Done, 3, 2},
        {"fail, Continue", {0}, {RetryAnswer::Continue}, OpResult::Skipped, 1, 1},
        {"fail, Cancel", {0}, {RetryAnswer::Cancel}, OpResult::Canceled, 1, 1},
        {"fail, Try Again, fail, Continue", {0, 0}, {RetryAnswer::TryAgain, RetryAnswer::Continue},
         OpResult::Skipped, 2, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SmartPtr<ScriptedOperation> op = new ScriptedOperation(c.attempts);
        SmartPtr<ScriptedHandler> handler = new ScriptedHandler();
        handler->retryAnswers = c.answers;
        EXPECT_EQ(op->Execute(nullptr, nullptr, handler), c.expected);
        EXPECT_EQ(op->calls, c.attemptsMade);
        // This must stop the test on a mismatch, because the rest of the case relies on the number
        // of recorded questions.
        ASSERT_EQ(static_cast<int>(handler->retries.size()), c.questionsAsked);
        for (size_t i = 0; i < handler->retries.size(); ++i) {
            // The question is the operation's own text, a blank line and the system's text for
            // code 5. Where the platform has no text for that code, the operation's text stands
            // alone, without the line breaks.
            EXPECT_EQ(handler->retries[i], Platform::CUtil::GetErrorMessage(5).get_Length()
                                               ? std::u16string(u"Error doing it\n\n") +
                                                     std::u16string(Platform::CUtil::GetErrorMessage(5).View())
                                               : std::u16string(u"Error doing it"));
            EXPECT_EQ(handler->retryCodes[i], 5u);
        }
    }
}

TEST(RetryLoop, WithoutHandlerTheFirstFailureCancels) {
    // The second attempt would succeed, so a count of one call proves that a failure without
    // anybody to ask is not retried silently.
    SmartPtr<ScriptedOperation> op = new ScriptedOperation({0, 1});
    EXPECT_EQ(op->Execute(nullptr, nullptr, nullptr), OpResult::Canceled);
    EXPECT_EQ(op->calls, 1);
}

TEST(RetryLoop, CancellationSetBeforehandRunsNothing) {
    SmartPtr<ScriptedOperation> op = new ScriptedOperation({1});
    SmartPtr<fotest::FlagCancel> cancel = new fotest::FlagCancel();
    // The flag is up before Execute starts, and the script would succeed. Canceled with zero calls
    // therefore means that cancellation is looked at before the first attempt, not just between
    // attempts.
    cancel->flag = 1;
    EXPECT_EQ(op->Execute(nullptr, cancel, nullptr), OpResult::Canceled);
    EXPECT_EQ(op->calls, 0);
}

TEST(RetryLoop, NullSubOperationThrows) {
    // The null is passed on from inside a running operation, so the exception also has to travel
    // out through the parent's Execute and not be turned into a result.
    class Parent : public CFileOperation {
    public:
        OpResult Run() override { return ExecuteSubOperation(nullptr); }
    };
    SmartPtr<Parent> p = new Parent();
    orvtest::ExpectThrows<Base::ArgumentNullException>([&] { p->Execute(nullptr, nullptr, nullptr); },
                                                       u"Argument FileOperation is NULL");
}

TEST(Processor, BatchesStopAtFailureAndCancellationButNotAtSkip) {
    // expected is the batch's own return value, 1 or 0, not an OpResult. A skipped operation
    // leaves it at 1 and lets the third one run; a failed or cancelled one makes it 0 and the
    // third stays at zero runs.
    struct Case {
        const char* name;
        OpResult second;
        int expected;
        int thirdRuns;
    } cases[] = {
        {"second done", OpResult::Done, 1, 1},
        {"second skipped", OpResult::Skipped, 1, 1},
        {"second failed", OpResult::Failed, 0, 0},
        {"second cancelled", OpResult::Canceled, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SmartPtr<CFileOperationsProcessor> batch = new CFileOperationsProcessor();
        SmartPtr<FixedOperation> a = new FixedOperation(OpResult::Done), b = new FixedOperation(c.second),
                                 d = new FixedOperation(OpResult::Done);
        batch->Add(a.Get());
        batch->Add(b.Get());
        batch->Add(d.Get());
        SmartPtr<Platform::CProgressReceiver> progress = new Platform::CProgressReceiver();
        EXPECT_EQ(batch->Execute(progress, nullptr, nullptr), c.expected);
        EXPECT_EQ(a->runs, 1);
        EXPECT_EQ(b->runs, 1);
        EXPECT_EQ(d->runs, c.thirdRuns);
        // The position is 1000 in the stopped batches too, so it tells that the batch has ended
        // and not how much of it was carried out.
        EXPECT_EQ(progress->GetPosition(), 1000u);
    }
}

TEST(Processor, EmptyBatchFailedEstimateAndNullOperation) {
    SmartPtr<CFileOperationsProcessor> empty = new CFileOperationsProcessor();
    // With nothing to do, a batch reports success and accepts null for progress, cancellation and
    // handler.
    EXPECT_EQ(empty->Execute(nullptr, nullptr, nullptr), 1);

    SmartPtr<CFileOperationsProcessor> batch = new CFileOperationsProcessor();
    SmartPtr<ScriptedOperation> good = new ScriptedOperation({1});
    // The estimate of this one fails while its script would succeed. It stands second on purpose:
    // the good operation before it must not have run either, which shows that all estimates are
    // taken before the first operation starts.
    SmartPtr<ScriptedOperation> bad = new ScriptedOperation({1}, 5, 0);
    batch->Add(good.Get());
    batch->Add(bad.Get());
    EXPECT_EQ(batch->Execute(nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(good->calls, 0);  // nothing ran

    // The null is refused on Add, so it can't surface later in the middle of a running batch.
    orvtest::ExpectThrows<Base::ArgumentNullException>([&] { batch->Add(nullptr); },
                                                       u"Argument fileOperation is NULL");
}

TEST(Processor, StageWeightsFollowTheEstimates) {
    SmartPtr<CFileOperationsProcessor> batch = new CFileOperationsProcessor();
    // Of 1000 estimated bytes the first operation ticks its 300, then the second fails and ticks
    // none of its 700. The end position of 1000 therefore can't come from the ticks alone.
    SmartPtr<ScriptedOperation> a = new ScriptedOperation({1}, 300), b = new ScriptedOperation({0}, 700);
    batch->Add(a.Get());
    batch->Add(b.Get());
    SmartPtr<Platform::CProgressReceiver> progress = new Platform::CProgressReceiver();
    SmartPtr<ScriptedHandler> handler = new ScriptedHandler();
    // One answer is enough because the first operation succeeds and asks nothing. Cancel ends the
    // second one, and with it the batch, with 0.
    handler->retryAnswers = {RetryAnswer::Cancel};
    EXPECT_EQ(batch->Execute(progress, nullptr, handler), 0);
    EXPECT_EQ(handler->retries.size(), 1u);
    EXPECT_EQ(progress->GetPosition(), 1000u);  // Complete at the end
}

// ---- Sizing -------------------------------------------------------------------------------------

class GetSizeTest : public orvtest::LocalDriveTest {};

TEST_F(GetSizeTest, TotalsReportsAtMostEvery250MsAndAlwaysAtTheEnd) {
    std::filesystem::create_directories(Native("sel/sub"));
    // The three files make up the expected total: 1000 + 2000 + 24 = 3024 bytes.
    fotest::WriteRandomFile(Native("sel/a.bin"), 1000, 1);
    fotest::WriteRandomFile(Native("sel/sub/b.bin"), 2000, 2);
    fotest::WriteRandomFile(Native("single.bin"), 24, 3);
    // The link leads to a folder that is counted anyway. Following it would count b.bin twice and
    // give 4 files and 5024 bytes.
    std::filesystem::create_symlink(Native("sel/sub"), Native("sel/link"));
    SmartPtr<Base::List<String>> folders = new Base::List<String>(), files = new Base::List<String>();
    folders->Add(u"C:\\sel");
    // The missing folder, like the missing file below, adds nothing to the counts and does not
    // keep the operation from ending with Done, although there is no handler to ask.
    folders->Add(u"C:\\missing");
    files->Add(u"C:\\single.bin");
    files->Add(u"C:\\nothere.bin");
    SmartPtr<CGetSizeOperation> op = new CGetSizeOperation(m_fs, folders, files);
    // Time stands still unless the test moves the clock, which makes the number of progress
    // reports exact instead of dependent on the speed of the machine.
    Os::ManualClock clock(1000);
    op->set_Clock(&clock);
    SmartPtr<fotest::RecordingProgress> progress = new fotest::RecordingProgress();
    EXPECT_EQ(op->Execute(progress, nullptr, nullptr), OpResult::Done);
    EXPECT_EQ(op->get_FileCount(), 3);
    // The two are sel itself and sel\sub, so a selected folder counts along with those below it.
    EXPECT_EQ(op->get_FolderCount(), 2);  // the symlinked folder counts nothing
    EXPECT_EQ(op->get_TotalBytes(), 3024u);
    // The clock never moved: the first report, then only the final one.
    ASSERT_EQ(progress->texts.size(), 2u);
    // The text is files, folders, formatted size and plain byte count, parted by bars. Size and
    // number go through the same formatting functions as the operation's output is expected to, so
    // the test fixes the layout and not the number format.
    std::u16string final = u"3|2|" + std::u16string(Platform::CUtil::FormatByteSize(3024).View()) + u"|" +
                           std::u16string(Platform::CUtil::FormatNumber(3024).View());
    EXPECT_EQ(progress->texts.back(), final);

    orvtest::ExpectThrows<Base::ArgumentNullException>(
        [&] { SmartPtr<CGetSizeOperation> x = new CGetSizeOperation(nullptr, folders, files); },
        u"Argument pFileSystem is NULL");
    orvtest::ExpectThrows<Base::ArgumentNullException>(
        [&] { SmartPtr<CGetSizeOperation> x = new CGetSizeOperation(m_fs, nullptr, files); },
        u"Argument Folders is NULL");
    orvtest::ExpectThrows<Base::ArgumentNullException>(
        [&] { SmartPtr<CGetSizeOperation> x = new CGetSizeOperation(m_fs, folders, nullptr); },
        u"Argument Files is NULL");
}

// ---- Disk-space estimator ------------------------------------------------------------------------

namespace {
// Free space is looked up by the exact text of the path, and case counts: "c:" and "C:" are
// different keys. The tests spell their keys the way the estimator asks for them.
class VolumeFs : public orvtest::FakeFileSystem {
public:
    VolumeFs(const char16_t* name, std::map<std::u16string, uint64_t> free) : m_Name(name), m_Free(std::move(free)) {}
    SmartPtr<Platform::CVolumeInformation> GetVolumeInformation_(const char16_t* root) override {
        auto it = m_Free.find(root);
        // A path without an entry has no volume information at all, which is different from a
        // volume with no free space.
        if (it == m_Free.end()) return nullptr;
        return new Platform::CVolumeInformation(u"vol", it->second, it->second * 2);
    }
    String GetComputerName() override { return m_Name; }

private:
    String m_Name;
    std::map<std::u16string, uint64_t> m_Free;
};
}  // namespace

TEST(DiskSpaceEstimator, MessageForTwoComputersWithAShortage) {
    SmartPtr<VolumeFs> alpha = new VolumeFs(u"ALPHA", {{u"c:", 1000}, {u"d:", 10}});
    SmartPtr<VolumeFs> beta = new VolumeFs(u"BETA", {{u"c:", 500}});
    SmartPtr<CDiskSpaceEstimator> e = new CDiskSpaceEstimator();
    // The first two folders write the same drive in different case and must share one sum. The
    // drive C: of the other file system object is a separate volume, as it belongs to another
    // computer.
    SmartPtr<CFolder> a1 = new CFolder(u"C:\\data", alpha), a2 = new CFolder(u"c:\\other", alpha),
                      a3 = new CFolder(u"D:\\x", alpha), net = new CFolder(u"\\\\server\\share", alpha),
                      b1 = new CFolder(u"C:\\in", beta);
    e->AddRequiredSpace(600, a1);
    e->AddRequiredSpace(401, a2);  // one volume c: of alpha: 1001 > 1000
    e->AddRequiredSpace(10, a3);   // exactly the free space: passes
    e->AddRequiredSpace(5000, net);
    e->AddRequiredSpace(0, b1);
    // 2548 booked against 500 free leaves 2048 missing, the figure in the message.
    e->AddRequiredSpace(2548, b1);
    // Space booked without a folder belongs to no volume and must neither crash nor show up in the
    // message.
    e->AddRequiredSpace(7, nullptr);
    EXPECT_EQ(e->GetRequiredSpace(alpha, u"c:"), 1001u);
    EXPECT_EQ(e->GetRequiredSpace(beta, u"c:"), 2548u);
    String message = u"untouched";
    EXPECT_FALSE(e->CheckDiskSpace(message));
    // ALPHA lacks 1001 - 1000 = 1 byte on C:. Its D: is filled exactly and gets no line, and
    // neither does the network share, for which there is no volume information. The message prints
    // the drive in upper case although the sum is asked for as "c:".
    const std::u16string expected =
        u"There is not enough disk space available:\n"
        u"\nALPHA:\n    Drive C: (" + std::u16string(Platform::CUtil::FormatByteSize(1).View()) + u" needed)\r\n"
        u"\nBETA:\n    Drive C: (" + std::u16string(Platform::CUtil::FormatByteSize(2048).View()) + u" needed)\r\n"
        u"\nFree up the space on the drives above, and try the operation again.";
    EXPECT_EQ(std::u16string(message.View()), expected);
    // The expected message uses FormatByteSize itself, so this line ties the result to one fixed
    // spelling.
    EXPECT_EQ(Platform::CUtil::FormatByteSize(2048), String(u"2.00 KB"));
}

TEST(DiskSpaceEstimator, AFullVolumeMountedInsideADriveIsNamedByItsFolder) {
    // C: is the drive root's volume; C:\mnt\data and what lies in it are
    // another, nearly full one.
    SmartPtr<VolumeFs> alpha = new VolumeFs(u"ALPHA", {{u"c:", 100000},
                                                       {u"C:\\mnt", 100000},
                                                       {u"C:\\mnt\\data", 10},
                                                       {u"C:\\mnt\\data\\in", 10},
                                                       {u"C:\\mnt\\data\\in\\deep", 10},
                                                       {u"C:\\full", 5}});
    SmartPtr<CDiskSpaceEstimator> e = new CDiskSpaceEstimator();
    SmartPtr<CFolder> inner = new CFolder(u"C:\\mnt\\data\\in\\deep", alpha), full = new CFolder(u"C:\\full", alpha);
    // 30 bytes against 10 free leave 20 missing. The booking is for a folder two levels below the
    // mount point, yet the message has to name C:\mnt\data, the highest folder that reports the
    // small volume.
    e->AddRequiredSpace(30, inner);
    // 6 bytes against 5 free leave 1 missing.
    e->AddRequiredSpace(6, full);  // a volume of its own right below the drive
    String message;
    EXPECT_FALSE(e->CheckDiskSpace(message));
    const std::u16string text(message.View());
    EXPECT_NE(text.find(u"    Drive C:\\mnt\\data (" + std::u16string(Platform::CUtil::FormatByteSize(20).View()) + u" needed)"),
              std::u16string::npos)
        << String(text).ToUtf8String();
    EXPECT_NE(text.find(u"    Drive C:\\full (" + std::u16string(Platform::CUtil::FormatByteSize(1).View()) + u" needed)"),
              std::u16string::npos)
        << String(text).ToUtf8String();
    // The drive's own volume has 100000 bytes free, so a line for C: would mean that the bookings
    // had been charged to the wrong volume.
    EXPECT_EQ(text.find(u"Drive C: ("), std::u16string::npos);
}

TEST(DiskSpaceEstimator, SumsOfHugeSizesStopAtTheLargestValue) {
    // A peer's sizes that would wrap round to a little must still fail the check.
    struct Case {
        // Plain 64-bit addition would give 1, 1 and 0 for the three rows: UINT64_MAX + 2,
        // UINT64_MAX - 1 + 3, and twice 2^63. Each of these would fit into the 1000 free bytes and
        // pass the check, so the sums have to stay at UINT64_MAX at whichever level they are added
        // up.
        std::vector<std::pair<const char16_t*, uint64_t>> bookings;
    } cases[] = {
        {{{u"C:\\a", UINT64_MAX}, {u"C:\\a", 2}}},                         // one folder
        {{{u"C:\\a", UINT64_MAX - 1}, {u"C:\\b", 3}}},                     // one volume, two folders
        {{{u"C:\\a", UINT64_MAX / 2 + 1}, {u"c:\\b", UINT64_MAX / 2 + 1}}},  // the volume's group
    };
    for (const Case& c : cases) {
        SmartPtr<VolumeFs> alpha = new VolumeFs(u"ALPHA", {{u"C:\\a", 1000}, {u"C:\\b", 1000}, {u"c:\\b", 1000}});
        SmartPtr<CDiskSpaceEstimator> e = new CDiskSpaceEstimator();
        for (const auto& b : c.bookings) {
            SmartPtr<CFolder> folder = new CFolder(b.first, alpha);
            e->AddRequiredSpace(b.second, folder);
        }
        EXPECT_EQ(e->GetRequiredSpace(alpha, u"c:"), UINT64_MAX);
        String message;
        EXPECT_FALSE(e->CheckDiskSpace(message));
    }
}

TEST(DiskSpaceEstimator, EnoughSpaceLeavesTheMessage) {
    SmartPtr<VolumeFs> alpha = new VolumeFs(u"ALPHA", {{u"c:", 1000}});
    SmartPtr<CDiskSpaceEstimator> e = new CDiskSpaceEstimator();
    String message = u"before";
    EXPECT_TRUE(e->CheckDiskSpace(message));  // nothing booked
    SmartPtr<CFolder> f = new CFolder(u"C:\\a", alpha), unknown = new CFolder(u"Q:\\a", alpha);
    // Exactly the free 1000 bytes are booked; the check fails from one byte more.
    e->AddRequiredSpace(1000, f);
    e->AddRequiredSpace(1u << 30, unknown);  // no volume information: counts as enough
    EXPECT_TRUE(e->CheckDiskSpace(message));
    // On success the caller's text is left alone, so an empty message can't be used as the sign of
    // success; the return value is.
    EXPECT_EQ(message, String(u"before"));
}

// ---- Filters -----------------------------------------------------------------------------------

namespace {
class FilterFs : public orvtest::FakeFileSystem {
public:
    FilterFs() {
        variables = {{u"windir", u"C:\\Windows"},
                     {u"programfiles", u"C:\\Program Files"},
                     {u"programfiles64", u"C:\\Program Files"},
                     {u"profilesfolder", u"C:\\Users"},
                     {u"SystemDrive", u"C:"}};
    }
    // Makes each expansion return a null String, to try the filters without any known system
    // folders.
    bool nullExpansion = false;
    String ExpandEnvironmentVariables(const char16_t* text) override {
        if (nullExpansion) return String(nullptr);
        return FakeFileSystem::ExpandEnvironmentVariables(text);
    }
    // Maps a path, matched exactly, to the names of its subfolders. A path without an entry yields
    // an empty list, not null.
    std::map<std::u16string, std::vector<std::u16string>> children;
    SmartPtr<Base::List<SmartPtr<CFileInfo>>> GetSubFolders(const char16_t* path) override {
        SmartPtr<Base::List<SmartPtr<CFileInfo>>> l = new Base::List<SmartPtr<CFileInfo>>();
        auto it = children.find(path);
        if (it != children.end())
            for (auto& n : it->second) l->Add(new CFileInfo(n.c_str(), 0, {}, {}, {}, 0x10));
        return l;
    }
};
SmartPtr<CFileInfo> Info(uint32_t attributes) { return new CFileInfo(u"x", 0, {}, {}, {}, attributes); }
}  // namespace

TEST(FolderFilters, TableOfPaths) {
    SmartPtr<FilterFs> fs = new FilterFs();
    // The two folders differ in the case of the child's name: "sandbox" makes the migration filter
    // refuse D:\Tools, while "Sandbox" leaves D:\Photos included. That rule is case-sensitive.
    fs->children[u"D:\\Tools"] = {u"sandbox"};
    fs->children[u"D:\\Photos"] = {u"Sandbox", u"2024"};
    SmartPtr<CDefaultFolderFilter> def = new CDefaultFolderFilter(fs);
    SmartPtr<CExpandedFolderFilter> exp = new CExpandedFolderFilter(fs);
    SmartPtr<CAdvancedFolderFilter> adv = new CAdvancedFolderFilter(fs);
    SmartPtr<CMigrationFolderFilter> mig = new CMigrationFolderFilter(fs);
    const uint32_t dir = 0x10, hidden = 0x12, invalid = 0xFFFFFFFFu;
    // The last four numbers are the answers of the four filters, 1 for included. Case matters in
    // some rules and not in others: "D:\Windows Backup" is refused by the default filter but
    // "D:\windows backup" is not, whereas "c:\windows" is recognised as the system folder in lower
    // case. The default filter refuses C:\Users but not C:\Users\Bob; the migration filter refuses
    // both.
    struct Case {
        const char16_t* path;
        uint32_t attributes;
        int def, exp, adv, mig;
    } cases[] = {
        {u"C:", dir, 1, 1, 1, 1},
        {u"C:", hidden, 1, 1, 1, 0},
        {u"C:\\", dir, 1, 1, 1, 1},
        {u"C:\\Windows\\System32", dir, 0, 0, 1, 0},
        {u"c:\\windows", dir, 0, 0, 1, 0},
        {u"D:\\Windows Backup", dir, 0, 1, 1, 1},
        {u"D:\\windows backup", dir, 1, 1, 1, 1},
        {u"C:\\Users", dir, 0, 1, 1, 0},
        {u"C:\\Users\\Bob", dir, 1, 1, 1, 0},
        {u"C:\\Program Files\\App", dir, 0, 1, 1, 0},
        {u"D:\\NVIDIA\\Drivers", dir, 1, 1, 1, 0},
        {u"E:\\Program Files Old", dir, 0, 1, 1, 0},
        {u"D:\\Photos", dir, 1, 1, 1, 1},
        {u"D:\\Tools", dir, 1, 1, 1, 0},
        {u"D:\\PERFLOGS", dir, 1, 1, 1, 0},
        {u"D:\\Hidden", hidden, 0, 0, 1, 0},
        {u"D:\\Broken", invalid, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(orvtest::Utf8(String(c.path)));
        EXPECT_EQ(def->IsFolderIncluded(c.path, Info(c.attributes)), c.def);
        EXPECT_EQ(exp->IsFolderIncluded(c.path, Info(c.attributes)), c.exp);
        EXPECT_EQ(adv->IsFolderIncluded(c.path, Info(c.attributes)), c.adv);
        EXPECT_EQ(mig->IsFolderIncluded(c.path, Info(c.attributes)), c.mig);
    }
    // Missing records and the advanced switches.
    EXPECT_EQ(def->IsFolderIncluded(u"D:\\x", nullptr), 0);
    // An empty path is refused even though the record describes a normal folder.
    EXPECT_EQ(mig->IsFolderIncluded(u"", Info(dir)), 0);
    // Both switches start out on, as the table's advanced column shows with 1 for the hidden
    // folder and for C:\Windows. They change the filter in place, so this has to come after the
    // loop.
    adv->HiddenAndSystemAllowed = 0;
    adv->ProtectedFoldersAllowed = 0;
    EXPECT_EQ(adv->IsFolderIncluded(u"D:\\Hidden", Info(hidden)), 0);
    EXPECT_EQ(adv->IsFolderIncluded(u"C:\\Windows", Info(dir)), 0);
    EXPECT_EQ(adv->IsFileIncluded(u"D:\\h.txt", Info(0x22)), 0);
    EXPECT_EQ(adv->IsFileIncluded(u"D:\\f.txt", Info(0x20)), 1);
    // The attributes 0x22 include the hidden bit. The default filter hides such folders but lets
    // such files through, unlike the advanced filter with its switch off.
    EXPECT_EQ(def->IsFileIncluded(u"D:\\h.txt", Info(0x22)), 1);
    orvtest::ExpectThrows<Base::ArgumentNullException>(
        [] { SmartPtr<CDefaultFolderFilter> f = new CDefaultFolderFilter(nullptr); },
        u"Argument pFileSystem is NULL");
}

TEST(FolderFilters, UnusableExpansionsSwitchTheirRulesOff) {
    SmartPtr<FilterFs> fs = new FilterFs();
    // Set before the filter is built, so the null expansions apply whether it asks for them on
    // construction or on use.
    fs->nullExpansion = true;
    SmartPtr<CDefaultFolderFilter> def = new CDefaultFolderFilter(fs);
    // The same path is refused in the table above, where the profiles folder is known. A rule
    // without a usable folder must match nothing, not everything.
    EXPECT_EQ(def->IsFolderIncluded(u"C:\\Users", Info(0x10)), 1);
    EXPECT_EQ(def->IsFolderIncluded(u"C:\\Windows", Info(0x10)), 0);  // the name rule still holds
}
