// The file copier driven directly between two local drive maps: a copy
// under its temporary name, finished under its real one; each failure is
// the copy's log entry and leaves nothing under either name; a cancel and a
// lost reply (a call that throws, as over a link that fails) leave no
// handle open and no temporary file.
#include <filesystem>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Base/Exception.h"
#include "FileOperationTestSupport.h"
#include "OrvelleLib/FileSystems/FileSystemUtil.h"
#include "OrvelleLib/Sync/FileCopier.h"
#include "OrvelleTestSupport.h"
#include "Watchdog.h"

using namespace OrvelleLib;
using Base::SmartPtr;
using Base::String;
namespace fs = std::filesystem;

namespace {

// Counts every handle it opens and closes; `loseReply` names a call (and
// how many of its kind go through first) whose reply is lost: it throws as
// over a link that fails, the calls after it work again.
class ReplyLosingFs : public fotest::CountingFs {
public:
    using CountingFs::CountingFs;
    std::string loseReply;  // "open-read", "open-write", "read", "write", "time", "close-read", "rename"
    int passFirst = 0;      // calls of that kind that go through before

    void* CreateFile_(const char16_t* p, Win32::DWORD a, Win32::DWORD s, Win32::DWORD c, Win32::DWORD f) override {
        Lose(a & Win32::GENERIC_WRITE ? "open-write" : "open-read");
        void* h = CountingFs::CreateFile_(p, a, s, c, f);
        if (h != Win32::INVALID_HANDLE_VALUE) {
            std::lock_guard<std::mutex> g(m_lock);
            m_open.insert(h);
            if (!(a & Win32::GENERIC_WRITE)) m_read.insert(h);
        }
        return h;
    }
    int ReadFile_(void* h, void* b, Win32::DWORD n, Win32::DWORD* r) override {
        Lose("read");
        return CountingFs::ReadFile_(h, b, n, r);
    }
    int WriteFile_(void* h, const void* b, Win32::DWORD n, Win32::DWORD* w) override {
        Lose("write");
        return CountingFs::WriteFile_(h, b, n, w);
    }
    int SetFileTime_(void* h, const Win32::FILETIME* c, const Win32::FILETIME* a, const Win32::FILETIME* w) override {
        Lose("time");
        return CountingFs::SetFileTime_(h, c, a, w);
    }
    int CloseFile(void* h) override {
        bool read = false;
        {
            std::lock_guard<std::mutex> g(m_lock);
            m_open.erase(h);
            read = m_read.erase(h) > 0;
        }
        const int ok = CountingFs::CloseFile(h);
        Lose(read ? "close-read" : "close-write");  // closed, and the reply lost
        return ok;
    }
    int RenameFile(const char16_t* a, const char16_t* b) override {
        Lose("rename");
        return CountingFs::RenameFile(a, b);
    }
    size_t OpenHandles() {
        std::lock_guard<std::mutex> g(m_lock);
        return m_open.size();
    }

private:
    void Lose(const std::string& kind) {
        if (kind != loseReply) return;
        if (passFirst-- > 0) return;
        loseReply.clear();
        HV_THROW(new Base::IOException(Base::String(u"reply lost")));
    }
    std::mutex m_lock;
    std::set<void*> m_open, m_read;
};

// The run as the copier sees it: a cancel flag and the steps it shows.
class RecordingHost : public IFileCopyHost {
public:
    std::function<void()> onTick;
    bool canceled = false;
    std::vector<std::string> shown;

    bool IsCanceled() override { return canceled; }
    void ShowStep(const FileCopy& copy, const CopyStep& step) override {
        EXPECT_FALSE(copy.inFlight);
        switch (step.kind) {
            case CopyStep::Text:
                shown.push_back("text");
                break;
            case CopyStep::Tick:
                shown.push_back("tick " + std::to_string(step.bytes));
                if (onTick) onTick();
                break;
            case CopyStep::Entry:
                shown.push_back(std::string("entry ") + (step.success ? "ok " : "failed ") +
                                std::to_string(step.sourceError) + " " + std::to_string(step.destError) + " " +
                                std::to_string(step.bytes));
                break;
        }
    }
};

constexpr uint64_t kSize = 2 * 1048576 + 4321;  // three reads and writes

class FileCopierTest : public fotest::TwoComputersTest {
protected:
    void SetUp() override {
        m_source = new ReplyLosingFs(m_leftLocal.Get());
        m_dest = new ReplyLosingFs(m_rightLocal.Get());
        fotest::WriteRandomFile(Left("s/a.bin"), kSize, 5);
        fs::last_write_time(Left("s/a.bin"), fs::file_time_type::clock::now() - std::chrono::hours(30));
        fs::create_directories(Right("s"));
        m_buffer.resize(CFileCopier::kBufferSize);
    }
    // The copy of C:\s\<name> from the left drive to the right one.
    FileCopy Copy(const std::string& name = "a.bin") {
        FileCopy c;
        c.sourceFs = m_source.Get();
        c.destFs = m_dest.Get();
        c.tick = true;
        const String n(std::u16string(name.begin(), name.end()));
        c.sourcePath = String::Concat(2, u"C:\\s\\", n);
        c.destPath = c.sourcePath;
        c.temporaryPath = String::Concat(2, u"C:\\s\\", TemporaryCopyName(n));
        if (SmartPtr<CFileInfo> info = m_source->GetFileInfo(c.sourcePath)) {
            c.lastWrite = info->LastWriteTime;
            c.listedSize = info->Size;
        }
        return c;
    }
    int Run(FileCopy& copy, bool finish) {
        CFileCopier copier(m_host, nullptr);
        return copier.CopyToTemporary(copy, m_buffer.data(), finish);
    }
    std::set<std::string> RightEntries() {
        std::set<std::string> out;
        for (auto& e : fs::directory_iterator(Right("s"))) out.insert(e.path().filename().string());
        return out;
    }
    std::string Temporary() const { return orvtest::Utf8(TemporaryCopyName(String(u"a.bin"))); }
    std::string Ok(uint64_t bytes) const { return "entry ok 0 0 " + std::to_string(bytes); }
    std::vector<std::string> Ticks() const { return {"tick 1048576", "tick 1048576", "tick 4321"}; }

    hvtest::Watchdog m_watchdog;
    SmartPtr<ReplyLosingFs> m_source, m_dest;
    RecordingHost m_host;
    std::vector<uint8_t> m_buffer;
};

TEST_F(FileCopierTest, ACopyIsWrittenUnderItsTemporaryNameAndFinishedUnderItsOwn) {
    FileCopy copy = Copy();
    EXPECT_EQ(Run(copy, true), 1);
    EXPECT_TRUE(fotest::SameBytes(Left("s/a.bin"), Right("s/a.bin")));
    EXPECT_EQ(fotest::Time100ns(Right("s/a.bin")), fotest::Time100ns(Left("s/a.bin")));
    EXPECT_EQ(RightEntries(), (std::set<std::string>{"a.bin"}));
    std::vector<std::string> expected{"text"};
    for (const std::string& t : Ticks()) expected.push_back(t);
    expected.push_back(Ok(kSize));
    EXPECT_EQ(m_host.shown, expected);
    EXPECT_EQ(m_source->OpenHandles() + m_dest->OpenHandles(), 0u);
}

TEST_F(FileCopierTest, ACopyLeftUnderItsTemporaryNameIsKeptOrDroppedLater) {
    struct Case {
        const char* name;
        bool keep;
        std::set<std::string> left;  // what the destination folder holds at the end
        std::string entry;
    } cases[] = {
        {"kept", true, {"a.bin"}, "entry ok 0 0 " + std::to_string(kSize)},
        {"dropped", false, {}, "entry failed 0 32 0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_host.shown.clear();
        FileCopy copy = Copy();
        ASSERT_EQ(Run(copy, false), 1);
        // Complete and closed under the temporary name; nothing recorded yet.
        EXPECT_EQ(RightEntries(), (std::set<std::string>{Temporary()}));
        EXPECT_TRUE(fotest::SameBytes(Left("s/a.bin"), Right("s/" + Temporary())));
        EXPECT_EQ(m_dest->OpenHandles(), 0u);
        EXPECT_EQ(m_host.shown.back(), "tick 4321");
        CFileCopier copier(m_host, nullptr);
        EXPECT_EQ(copier.Finish(copy, c.keep, Win32::ERROR_SHARING_VIOLATION), c.keep ? 1 : 0);
        EXPECT_EQ(RightEntries(), c.left);
        EXPECT_EQ(m_host.shown.back(), c.entry);
        fs::remove_all(Right("s"));
        fs::create_directories(Right("s"));
    }
}

TEST_F(FileCopierTest, EachFailureIsTheCopysEntryAndLeavesNothingUnderEitherName) {
    struct Case {
        const char* name;
        std::function<void(FileCopy&)> arrange;
        std::string entry;
        bool ticks;  // the data was written before the failure
    } cases[] = {
        {"source missing", [](FileCopy& c) { c.sourcePath = String(u"C:\\s\\missing.bin"); }, "entry failed 2 0 0",
         false},
        {"temporary refused",
         [&](FileCopy&) {
             m_dest->failCreate = [](const char16_t* p) { return std::u16string_view(p).find(u".~hv") != std::u16string_view::npos; };
         },
         "entry failed 0 5 0", false},
        {"write failed",
         [&](FileCopy&) {
             m_dest->failError = Win32::ERROR_DISK_FULL;
             m_dest->failWrite = [n = 0]() mutable { return ++n == 2; };
         },
         "entry failed 0 112 0", false},
        {"rename refused",
         [&](FileCopy&) { m_dest->failRename = [](const char16_t*, const char16_t*) { return true; }; },
         "entry failed 0 5 0", true},
        {"close of the written file failed", [&](FileCopy&) { m_dest->failCloseOfWritten = true; },
         "entry failed 0 5 0", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(Right("s"));
        fs::create_directories(Right("s"));
        m_dest = new ReplyLosingFs(m_rightLocal.Get());
        m_host.shown.clear();
        FileCopy copy = Copy();
        c.arrange(copy);
        EXPECT_EQ(Run(copy, true), 0);
        EXPECT_TRUE(RightEntries().empty());
        EXPECT_EQ(m_source->OpenHandles() + m_dest->OpenHandles(), 0u);
        ASSERT_FALSE(m_host.shown.empty());
        EXPECT_EQ(m_host.shown.back(), c.entry);
        if (c.ticks) EXPECT_EQ(m_host.shown.size(), 5u);  // text, three ticks, the entry
    }
}

TEST_F(FileCopierTest, ACancelInsideTheFileRemovesTheTemporaryFile) {
    m_host.onTick = [&] { m_host.canceled = true; };
    FileCopy copy = Copy();
    EXPECT_EQ(Run(copy, true), 0);
    EXPECT_TRUE(RightEntries().empty());
    EXPECT_EQ(m_source->OpenHandles() + m_dest->OpenHandles(), 0u);
    EXPECT_EQ(m_host.shown, (std::vector<std::string>{"text", "tick 1048576", "entry failed 0 0 0"}));
}

TEST_F(FileCopierTest, ALostReplyAnywhereLeavesNoHandleOpenAndNoTemporaryFile) {
    struct Case {
        const char* call;
        bool onSource;
        int passFirst;
    } cases[] = {
        {"open-write", false, 0},  // the temporary file is not made
        {"read", true, 1},         // inside the data
        {"write", false, 1},
        {"time", false, 0},        // the data written
        {"close-read", true, 0},   // the source closed
        {"rename", false, 0},      // the temporary file complete
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.call);
        fs::remove_all(Right("s"));
        fs::create_directories(Right("s"));
        m_source = new ReplyLosingFs(m_leftLocal.Get());
        m_dest = new ReplyLosingFs(m_rightLocal.Get());
        m_host.shown.clear();
        ReplyLosingFs* losing = c.onSource ? m_source.Get() : m_dest.Get();
        losing->loseReply = c.call;
        losing->passFirst = c.passFirst;
        FileCopy copy = Copy();
        std::string thrown;
        try {
            Run(copy, true);
        } catch (Base::IOException* e) {
            thrown = orvtest::Utf8(e->get_Message());
            delete e;
        }
        EXPECT_EQ(thrown, "reply lost");
        EXPECT_TRUE(losing->loseReply.empty());  // the reply was lost where the case says
        EXPECT_TRUE(RightEntries().empty());
        EXPECT_EQ(m_source->OpenHandles() + m_dest->OpenHandles(), 0u);
        // A lost link is no entry of the copy: the run ends with it.
        for (const std::string& step : m_host.shown) EXPECT_EQ(step.rfind("entry", 0), std::string::npos) << step;
    }
}

}  // namespace
