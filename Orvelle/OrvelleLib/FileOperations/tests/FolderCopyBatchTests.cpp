// Folder copies with several small files in flight, from this computer to
// the other one over loopback TCP: the questions, failures, cancellation,
// results and progress must be those of the copy of one file after another.
#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "FileOperationTestSupport.h"
#include "OrvelleLib/FileOperations/FileOperations.h"
#include "OrvelleLib/FileOperations/FolderCopyBatch.h"
#include "OrvelleLib/FileSystems/FileSystemUtil.h"
#include "OrvelleTestSupport.h"

using namespace OrvelleLib;
using Base::SmartPtr;
using Base::String;
using fotest::CountingFs;
using fotest::ScriptedHandler;
using fotest::Time100ns;
namespace fs = std::filesystem;

namespace {

constexpr auto kGuard = std::chrono::seconds(120);  // a hang becomes a failure, never a time check

std::u16string NameOf(const char16_t* path) {
    std::u16string p(path);
    return p.substr(p.find_last_of(u'\\') + 1);
}

// The name a copy is for: a copy writes under the temporary name of its
// file's name.
std::u16string CopiedName(const char16_t* path, const std::vector<SmartPtr<CFileInfo>>& files) {
    const std::u16string name = NameOf(path);
    for (const auto& f : files)
        if (TemporaryCopyName(f->Name).View() == name) return std::u16string(f->Name.View());
    return name;
}

// The destination: remembers, in order, the names whose destination was
// created (the names of the files whose temporary copies were created), and
// can run a hook at each creation.
class TracingFs : public CountingFs {
public:
    TracingFs(SmartPtr<IFileSystem> inner, const std::vector<SmartPtr<CFileInfo>>& files)
        : CountingFs(inner), m_Files(files) {}
    std::function<void(const std::u16string& name)> onCreate;

    void* CreateFile_(const char16_t* p, Win32::DWORD a, Win32::DWORD s, Win32::DWORD c, Win32::DWORD f) override {
        if ((a & Win32::GENERIC_WRITE) && c != Win32::OPEN_EXISTING) {
            const std::u16string name = CopiedName(p, m_Files);
            {
                std::lock_guard<std::mutex> g(m_Lock);
                m_Created.push_back(name);
            }
            m_Changed.notify_all();
            if (onCreate) onCreate(name);
        }
        return CountingFs::CreateFile_(p, a, s, c, f);
    }
    std::vector<std::u16string> Created() {
        std::lock_guard<std::mutex> g(m_Lock);
        return m_Created;
    }
    // Waits until `pred` holds for the created names; false after the guard.
    bool WaitFor(const std::function<bool(const std::vector<std::u16string>&)>& pred) {
        std::unique_lock<std::mutex> g(m_Lock);
        return m_Changed.wait_for(g, kGuard, [&] { return pred(m_Created); });
    }

private:
    const std::vector<SmartPtr<CFileInfo>> m_Files;
    std::mutex m_Lock;
    std::condition_variable m_Changed;
    std::vector<std::u16string> m_Created;
};

// Counts handler calls that overlap.
class OverlapHandler : public ScriptedHandler {
public:
    std::atomic<int> inside{0}, maxInside{0};
    std::function<void()> duringQuestion, duringRetry;

    OrvelleLib::Answer AskQuestion(OrvelleLib::QuestionType type, const char16_t* t) override {
        Enter enter(this);
        if (duringQuestion) duringQuestion();
        return ScriptedHandler::AskQuestion(type, t);
    }
    OrvelleLib::RetryAnswer AskRetry(const char16_t* t, Win32::DWORD e) override {
        Enter enter(this);
        if (duringRetry) duringRetry();
        return ScriptedHandler::AskRetry(t, e);
    }

private:
    struct Enter {
        OverlapHandler* h;
        explicit Enter(OverlapHandler* handler) : h(handler) {
            int now = ++h->inside;
            int prev = h->maxInside.load();
            while (now > prev && !h->maxInside.compare_exchange_weak(prev, now)) {
            }
        }
        ~Enter() { --h->inside; }
    };
};

}  // namespace

class FolderCopyBatchTest : public fotest::TwoComputersTest {
protected:
    void SetUp() override { ASSERT_TRUE(ConnectRemote()); }

    // `count` small files (0 to 60 KiB, some empty) in C:\b, and, when asked,
    // two files of 1 MiB and more among them; returns the listing order.
    std::vector<SmartPtr<CFileInfo>> MakeFolder(int count, bool withLarger = false) {
        fs::create_directories(Left("b"));
        for (int i = 0; i < count; ++i) {
            const uint64_t size = i % 7 == 0 ? 0 : static_cast<uint64_t>(i) * 997 % 61440 + 1;
            fotest::WriteRandomFile(Left("b/f" + std::to_string(i) + ".bin"), size, static_cast<uint32_t>(i + 1));
        }
        if (withLarger) {
            fotest::WriteRandomFile(Left("b/large1.bin"), kBatchFileSizeLimit, 901);
            fotest::WriteRandomFile(Left("b/large2.bin"), kBatchFileSizeLimit + 4099, 902);
        }
        SmartPtr<fotest::FileList> list = m_leftLocal->GetFiles(u"C:\\b");
        std::vector<SmartPtr<CFileInfo>> files;
        for (int i = 0; i < list->get_Count(); ++i) files.push_back(list->get_Item(i));
        return files;
    }
    SmartPtr<CCopyDirectoryOperation> CopyOf(IFileSystem* dst) {
        return new CCopyDirectoryOperation(new CFolder(u"C:\\", m_leftLocal), u"b", new CFolder(u"C:\\", dst));
    }
    static std::u16string Name(const SmartPtr<CFileInfo>& f) { return std::u16string(f->Name.View()); }
    static std::u16string CopyingText(const SmartPtr<CFileInfo>& f) { return u"Copying: C:\\b\\" + Name(f); }
    std::string Rel(const SmartPtr<CFileInfo>& f) { return "b/" + orvtest::Utf8(f->Name); }
    // No destination file is partial: each one that exists equals its source.
    void ExpectNoPartialFiles(const std::vector<SmartPtr<CFileInfo>>& files) {
        for (const auto& f : files)
            if (fs::exists(Right(Rel(f)))) EXPECT_TRUE(fotest::SameBytes(Left(Rel(f)), Right(Rel(f)))) << Rel(f);
    }
    static int IndexOf(const std::vector<SmartPtr<CFileInfo>>& files, const std::u16string& name) {
        for (size_t i = 0; i < files.size(); ++i)
            if (Name(files[i]) == name) return static_cast<int>(i);
        return -1;
    }
};

TEST_F(FolderCopyBatchTest, CopiesEveryFileWithTheProgressOfTheSequentialCopy) {
    const std::vector<SmartPtr<CFileInfo>> files = MakeFolder(60, true);
    SmartPtr<fotest::RecordingProgress> progress = new fotest::RecordingProgress();
    SmartPtr<CCopyDirectoryOperation> op = CopyOf(m_remote);
    uint64_t estimate = 0;
    ASSERT_EQ(op->EstimateSize(estimate, nullptr), 1);
    EXPECT_EQ(op->Execute(progress, nullptr, nullptr), OpResult::Done);
    // The texts of the sequential copy: one per file (empty ones too), in list order.
    std::vector<std::u16string> expected;
    for (const auto& f : files) expected.push_back(CopyingText(f));
    EXPECT_EQ(progress->texts, expected);
    EXPECT_EQ(progress->ticked.load(), estimate);
    EXPECT_EQ(progress->maxConcurrent.load(), 1);
    for (const auto& f : files) {
        EXPECT_TRUE(fotest::SameBytes(Left(Rel(f)), Right(Rel(f)))) << Rel(f);
        EXPECT_EQ(Time100ns(Left(Rel(f))), Time100ns(Right(Rel(f)))) << Rel(f);
    }
    EXPECT_EQ(m_state->get_OpenHandleCount(), 0u);
}

// No file is looked up one by one: into a folder the copy created nothing
// is asked, and an existing folder is listed once for the exact names of
// its files. Case twins are two files on a destination that keeps case.
TEST_F(FolderCopyBatchTest, FilesAreNotLookedUpOneByOne) {
    struct Case {
        const char* name;
        bool folderExists;
        bool namesMeetWithoutCase;  // x.txt and X.TXT among the files
    } cases[] = {
        {"new folder", false, false},
        {"new folder, two names the same without case", false, true},
        {"existing folder", true, false},
        {"existing folder, two names the same without case", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(Left("b"));
        fs::remove_all(Right("b"));
        std::vector<SmartPtr<CFileInfo>> files = MakeFolder(12);
        if (c.namesMeetWithoutCase) {
            hvtest::WriteFile(Left("b/x.txt"), "lower");
            hvtest::WriteFile(Left("b/X.TXT"), "upper");
        }
        if (c.folderExists) fs::create_directories(Right("b"));
        SmartPtr<fotest::CountingFs> dst = new fotest::CountingFs(m_remote.Get());
        SmartPtr<fotest::ScriptedHandler> handler = new fotest::ScriptedHandler();
        if (c.folderExists) handler->questionAnswers = {Answer::Yes};  // merge
        handler->defaultQuestion = Answer::No;                          // keep a file that exists
        const OpResult result = CopyOf(dst)->Execute(nullptr, nullptr, handler);
        std::set<std::u16string> lookedUp;
        for (const std::u16string& p : dst->AttributeQueries())
            if (p.rfind(u"C:\\b\\", 0) == 0) lookedUp.insert(p.substr(5));
        for (const auto& f : files) EXPECT_TRUE(fotest::SameBytes(Left(Rel(f)), Right(Rel(f)))) << Rel(f);
        EXPECT_EQ(result, OpResult::Done);
        EXPECT_EQ(handler->questions.size(), c.folderExists ? 1u : 0u);
        EXPECT_TRUE(lookedUp.empty());
        if (c.namesMeetWithoutCase) {
            EXPECT_EQ(hvtest::ReadFile(Right("b/x.txt")), "lower");
            EXPECT_EQ(hvtest::ReadFile(Right("b/X.TXT")), "upper");
        }
    }
}

TEST_F(FolderCopyBatchTest, QuestionOfOneFileWhileOthersRunAndInListOrder) {
    const std::vector<SmartPtr<CFileInfo>> files = MakeFolder(40);
    // Three destinations exist; the copy merges into the existing folder.
    const int asked[] = {5, 6, 20};
    fs::create_directories(Right("b"));
    for (int i : asked) std::ofstream(Right(Rel(files[static_cast<size_t>(i)])), std::ios::binary) << "old";
    SmartPtr<TracingFs> dst = new TracingFs(m_remote.Get(), files);
    SmartPtr<OverlapHandler> handler = new OverlapHandler();
    handler->questionAnswers = {Answer::Yes, Answer::Yes, Answer::Yes, Answer::No};
    bool overlapped = false;
    int questionNo = 0;
    handler->duringQuestion = [&] {
        if (++questionNo != 2) return;  // the first file question (the first is the merge question)
        // While this file waits for its answer, files after it go on: one
        // more of them is started (the ones in flight finish and free their
        // places).
        const size_t before = dst->Created().size();
        overlapped = dst->WaitFor([&](const std::vector<std::u16string>& created) {
            for (size_t i = before; i < created.size(); ++i)
                if (IndexOf(files, created[i]) > asked[0]) return true;
            return false;
        });
    };
    EXPECT_EQ(CopyOf(dst)->Execute(nullptr, nullptr, handler), OpResult::Skipped);
    EXPECT_TRUE(overlapped);
    EXPECT_EQ(handler->maxInside.load(), 1);
    ASSERT_EQ(handler->questions.size(), 4u);
    const std::u16string computer(m_remote->GetComputerName().View());
    for (int q = 0; q < 3; ++q)
        EXPECT_EQ(handler->questions[static_cast<size_t>(q) + 1],
                  u"The file 'C:\\b\\" + Name(files[static_cast<size_t>(asked[q])]) + u" (on " + computer +
                      u")' already exists.\n\nDo you want to overwrite it?");
    for (size_t i = 0; i < files.size(); ++i) {
        if (static_cast<int>(i) == asked[2]) {
            std::ifstream kept(Right(Rel(files[i])));
            std::string text;
            kept >> text;
            EXPECT_EQ(text, "old");
        } else {
            EXPECT_TRUE(fotest::SameBytes(Left(Rel(files[i])), Right(Rel(files[i])))) << Rel(files[i]);
        }
    }
}

TEST_F(FolderCopyBatchTest, FailureMidBatchStartsNoNewFileAndEndsAsSequential) {
    struct Case {
        const char* name;
        RetryAnswer answer;
        OpResult expected;
    } cases[] = {
        {"Cancel", RetryAnswer::Cancel, OpResult::Canceled},
        {"Continue", RetryAnswer::Continue, OpResult::Skipped},
    };
    const std::vector<SmartPtr<CFileInfo>> files = MakeFolder(50);
    const int failing = 12;
    const std::u16string failingName = Name(files[failing]);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(Right("b"));
        SmartPtr<TracingFs> dst = new TracingFs(m_remote.Get(), files);
        dst->failCreate = [&](const char16_t* p) { return CopiedName(p, files) == failingName; };
        dst->failError = Win32::ERROR_ACCESS_DENIED;
        SmartPtr<OverlapHandler> handler = new OverlapHandler();
        handler->retryAnswers = {c.answer};
        size_t createdWhenAsked = 0;
        handler->duringRetry = [&] { createdWhenAsked = dst->Created().size(); };
        SmartPtr<fotest::RecordingProgress> progress = new fotest::RecordingProgress();
        EXPECT_EQ(CopyOf(dst)->Execute(progress, nullptr, handler), c.expected);
        // One question, with the failing file's own code although other
        // files were making calls on the same file systems.
        ASSERT_EQ(handler->retries.size(), 1u);
        EXPECT_EQ(handler->retryCodes[0], 5u);
        EXPECT_NE(handler->retries[0].find(failingName), std::u16string::npos);
        EXPECT_FALSE(fs::exists(Right(Rel(files[failing]))));
        ExpectNoPartialFiles(files);
        std::vector<std::u16string> texts;
        uint64_t bytes = 0;
        for (size_t i = 0; i < files.size(); ++i) {
            if (static_cast<int>(i) == failing) continue;
            if (c.answer == RetryAnswer::Cancel && static_cast<int>(i) > failing) break;
            texts.push_back(CopyingText(files[i]));
            bytes += files[i]->Size;
            EXPECT_TRUE(fotest::SameBytes(Left(Rel(files[i])), Right(Rel(files[i])))) << Rel(files[i]);
        }
        EXPECT_EQ(progress->texts, texts);
        EXPECT_EQ(progress->ticked.load(), bytes);
        // From the failure on no file started: when the question came, the
        // files in flight had finished (or wait for their own turn), and after
        // Cancel no destination was created.
        if (c.answer == RetryAnswer::Cancel)
            EXPECT_EQ(dst->Created().size(), createdWhenAsked);
        else
            EXPECT_GT(dst->Created().size(), createdWhenAsked);
        EXPECT_EQ(m_state->get_OpenHandleCount(), 0u);
    }
}

TEST_F(FolderCopyBatchTest, CancelMidBatchLeavesNoPartialFileAndCountsACopiedPrefix) {
    const std::vector<SmartPtr<CFileInfo>> files = MakeFolder(50);
    const int at = 20;
    SmartPtr<TracingFs> dst = new TracingFs(m_remote.Get(), files);
    SmartPtr<fotest::FlagCancel> cancel = new fotest::FlagCancel();
    dst->onCreate = [&](const std::u16string& name) {
        if (name == Name(files[at])) cancel->flag = 1;
    };
    SmartPtr<fotest::RecordingProgress> progress = new fotest::RecordingProgress();
    EXPECT_EQ(CopyOf(dst)->Execute(progress, cancel, nullptr), OpResult::Canceled);
    ExpectNoPartialFiles(files);
    EXPECT_FALSE(fs::exists(Right(Rel(files[at]))));
    // What the progress counted is a prefix of the listing: whole files, and
    // last, perhaps, the file that saw the cancellation first.
    const size_t counted = progress->texts.size();
    ASSERT_GE(counted, 1u);
    ASSERT_LE(counted, static_cast<size_t>(at) + 1);
    uint64_t whole = 0;
    for (size_t i = 0; i < counted; ++i) {
        EXPECT_EQ(progress->texts[i], CopyingText(files[i]));
        if (i + 1 < counted) {
            whole += files[i]->Size;
            EXPECT_TRUE(fotest::SameBytes(Left(Rel(files[i])), Right(Rel(files[i])))) << Rel(files[i]);
        }
    }
    EXPECT_GE(progress->ticked.load(), whole);
    EXPECT_LE(progress->ticked.load(), whole + files[counted - 1]->Size);
    for (const std::u16string& name : dst->Created())
        EXPECT_LT(IndexOf(files, name), at + kBatchFilesInFlight) << orvtest::Utf8(String(name));
    EXPECT_EQ(m_state->get_OpenHandleCount(), 0u);
}
