// What a copy or move between the two computers must never do to the user's
// files: destroy an old file it was about to overwrite, mix up case twins,
// drop links and special files without a word (or delete them with a moved
// source), fill the receiving Trash with an unfinished copy, lose a file's
// mode, or run out of stack on a tree as deep as a peer likes.
#include <algorithm>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Base/Exception.h"
#include "FileOperationTestSupport.h"
#include "OrvelleLib/FileOperations/FileOperations.h"
#include "OrvelleLib/FileOperations/ParallelFileCopy.h"
#include "OrvelleTestSupport.h"
#include "OsLayer/Files/Files.h"

using namespace OrvelleLib;
using Base::SmartPtr;
using Base::String;
using fotest::CountingFs;
using fotest::ScriptedHandler;
namespace fs = std::filesystem;

namespace {

// Tells when the serving side has seen its peer go (after it released what
// the peer left behind).
class PeerGoneGate : public Transports::CChannelStatusCallback {
public:
    void Invoke(Transports::ChannelStatus status, Transports::CCommunicationChannel*) override {
        if (status != Transports::ChannelStatusNoPeer) return;
        std::lock_guard<std::mutex> g(m_Lock);
        m_Gone = true;
        m_Changed.notify_all();
    }
    bool Wait() {
        std::unique_lock<std::mutex> g(m_Lock);
        return m_Changed.wait_for(g, std::chrono::seconds(120), [&] { return m_Gone; });
    }

private:
    std::mutex m_Lock;
    std::condition_variable m_Changed;
    bool m_Gone = false;
};

class TransferSafetyTest : public fotest::TwoComputersTest {
protected:
    void SetUp() override {
        // As ConnectRemote, with the gate as the serving channel's own callback.
        const int port = FreePort();
        ASSERT_NE(port, 0);
        m_gate = new PeerGoneGate();
        m_serverChannel = new Transports::CTcpChannel(m_gate.Get(), port, u"127.0.0.1");
        m_client = new Transports::CTcpChannel(Transports::DefaultStatusCallback, u"127.0.0.1", port);
        m_state = new CRemoteFileSystemServer::CServingState(m_rightLocal);
        m_server = new CRemoteFileSystemServer(m_serverChannel.Get(), m_state);
        ASSERT_EQ(m_server->RegisterCallbacks(), 1);
        ASSERT_TRUE(m_serverChannel->Start());
        ASSERT_TRUE(m_client->Start());
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!(m_client->GetStatus() == 1 && m_serverChannel->GetStatus() == 1)) {
            ASSERT_LT(std::chrono::steady_clock::now(), deadline);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        m_remote = new CRemoteFileSystem(m_client.Get());
    }

    // The names in a folder of either computer that are temporary copies.
    static std::vector<std::string> Temporaries(const fs::path& folder) {
        std::vector<std::string> names;
        for (const auto& e : fs::recursive_directory_iterator(folder))
            if (e.path().filename().string().rfind(".~hv", 0) == 0) names.push_back(e.path().string());
        return names;
    }
    // What both computers' Trash holds (they share the test's data home).
    std::vector<std::string> Trashed() const {
        std::vector<std::string> names;
        const fs::path files = m_dataHome.path() / "Trash" / "files";
        if (fs::exists(files))
            for (const auto& e : fs::directory_iterator(files)) names.push_back(e.path().filename().string());
        return names;
    }
    static mode_t ModeOf(const fs::path& p) {
        struct stat st {};
        EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
        return st.st_mode & 07777;
    }
    static SmartPtr<CFileInfo> InfoOf(IFileSystem* fs, const char16_t* path) {
        SmartPtr<CFileInfo> info = fs->GetFileInfo(path);
        EXPECT_TRUE(info) << orvtest::Utf8(String(path));
        return info;
    }

    SmartPtr<PeerGoneGate> m_gate;
};

// ---- Overwrites ------------------------------------------------------------------------------------

// After "Yes" to the overwrite question, a copy that is cancelled, fails and
// is skipped, or loses the link leaves the old file as it was, no partial
// file under any name and nothing in the Trash; in the plain and the
// parallel copy, into this computer or the other one.
TEST_F(TransferSafetyTest, AnOverwriteThatDoesNotFinishKeepsTheOldFile) {
    enum class End { Cancel, FailedWriteSkipped, LostLink };
    struct Case {
        const char* name;
        bool parallel;
        bool toOtherComputer;
        End end;
    } cases[] = {
        {"plain, here, cancelled", false, false, End::Cancel},
        {"plain, here, failed write skipped", false, false, End::FailedWriteSkipped},
        {"plain, here, link lost", false, false, End::LostLink},
        {"parallel, here, cancelled", true, false, End::Cancel},
        {"parallel, here, failed write skipped", true, false, End::FailedWriteSkipped},
        {"plain, there, cancelled", false, true, End::Cancel},
        {"plain, there, failed write skipped", false, true, End::FailedWriteSkipped},
        {"parallel, there, cancelled", true, true, End::Cancel},
        {"parallel, there, failed write skipped", true, true, End::FailedWriteSkipped},
        // Last: it ends the link.
        {"plain, there, link lost", false, true, End::LostLink},
    };
    const uint64_t parallelSize = CCopyFileParallelOperation::kParallelThreshold + 4096;
    fotest::WriteRandomFile(Left("plain.bin"), 3 << 20, 21);
    hvtest::WriteFile(Left("big.bin"), "");
    fs::resize_file(Left("big.bin"), parallelSize);  // sparse
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path old = c.toOtherComputer ? Right("old.bin") : LeftD("old.bin");
        hvtest::WriteFile(old, "the old file, still wanted");
        ::chmod(old.c_str(), 0640);
        SmartPtr<IFileSystem> target;
        if (c.toOtherComputer)
            target = m_remote.Get();
        else
            target = m_leftLocal.Get();
        SmartPtr<CountingFs> dst = new CountingFs(target);
        SmartPtr<fotest::FlagCancel> cancel = new fotest::FlagCancel();
        bool lost = false;
        switch (c.end) {
            case End::Cancel:
                dst->afterWrite = [&] { cancel->flag = 1; };
                break;
            case End::FailedWriteSkipped:
                dst->failWrite = [] { return true; };
                dst->failError = Win32::ERROR_DISK_FULL;
                break;
            case End::LostLink:
                dst->afterWrite = [&] {
                    if (lost) return;
                    lost = true;
                    if (c.toOtherComputer) {
                        // The other computer is gone: its calls throw, and
                        // it sees its end of the link close.
                        m_client->Stop();
                        m_client->GetTcpDevice()->Close();
                    } else {
                        HV_THROW(new Base::IOException(u"lost"));
                    }
                };
                break;
        }
        SmartPtr<CFileInfo> info = InfoOf(m_leftLocal, c.parallel ? u"C:\\big.bin" : u"C:\\plain.bin");
        SmartPtr<ScriptedHandler> handler = new ScriptedHandler();
        handler->defaultQuestion = Answer::Yes;
        handler->defaultRetry = RetryAnswer::Continue;
        SmartPtr<CCopyFileParallelOperation> op = new CCopyFileParallelOperation(
            new CFolder(u"C:\\", m_leftLocal), info, new CFolder(c.toOtherComputer ? u"C:\\" : u"D:\\", dst), u"old.bin");
        OpResult result = OpResult::Done;
        bool thrown = false;
        try {
            result = op->Execute(nullptr, cancel, handler);
        } catch (Base::Exception* e) {
            thrown = true;
            delete e;
        }
        ASSERT_EQ(handler->questions.size(), 1u);
        if (c.end == End::LostLink) {
            EXPECT_TRUE(thrown);
            if (c.toOtherComputer) {
                ASSERT_TRUE(m_gate->Wait());
            }
        } else {
            EXPECT_FALSE(thrown);
            EXPECT_EQ(result, c.end == End::Cancel ? OpResult::Canceled : OpResult::Skipped);
        }
        EXPECT_EQ(hvtest::ReadFile(old), "the old file, still wanted");
        EXPECT_EQ(ModeOf(old), 0640u);
        EXPECT_TRUE(Temporaries(old.parent_path()).empty());
        EXPECT_TRUE(Trashed().empty());
    }
}

// A large copy to the other computer that is cancelled leaves nothing there,
// and nothing in its Trash either.
TEST_F(TransferSafetyTest, ACancelledCopyLeavesNothingInTheReceivingTrash) {
    hvtest::WriteFile(Left("big.bin"), "");
    fs::resize_file(Left("big.bin"), CCopyFileParallelOperation::kParallelThreshold + 4096);  // sparse
    for (bool parallel : {true, false}) {
        SCOPED_TRACE(parallel ? "parallel" : "plain");
        SmartPtr<CountingFs> dst = new CountingFs(m_remote.Get());
        SmartPtr<fotest::FlagCancel> cancel = new fotest::FlagCancel();
        dst->afterWrite = [&] { cancel->flag = 1; };
        SmartPtr<CFileInfo> info = InfoOf(m_leftLocal, u"C:\\big.bin");
        if (!parallel) {
            fotest::WriteRandomFile(Left("plain.bin"), 5 << 20, 22);
            info = InfoOf(m_leftLocal, u"C:\\plain.bin");
        }
        SmartPtr<CCopyFileParallelOperation> op =
            new CCopyFileParallelOperation(new CFolder(u"C:\\", m_leftLocal), info, new CFolder(u"C:\\", dst));
        EXPECT_EQ(op->Execute(nullptr, cancel, nullptr), OpResult::Canceled);
        EXPECT_FALSE(fs::exists(Right("big.bin")));
        EXPECT_FALSE(fs::exists(Right("plain.bin")));
        EXPECT_TRUE(Temporaries(Right("")).empty());
        EXPECT_TRUE(Trashed().empty());
    }
}

// An overwrite that finishes replaces the file's data and keeps its mode;
// a new file is the user's alone.
TEST_F(TransferSafetyTest, AnOverwrittenFileKeepsItsMode) {
    hvtest::WriteFile(Left("run.sh"), "#!/bin/sh\necho new\n");
    hvtest::WriteFile(Right("run.sh"), "#!/bin/sh\necho old\n");
    ::chmod(Right("run.sh").c_str(), 0755);
    hvtest::WriteFile(Left("page.html"), "<p>new</p>");
    for (const char16_t* name : {u"run.sh", u"page.html"}) {
        SmartPtr<ScriptedHandler> handler = new ScriptedHandler();
        handler->defaultQuestion = Answer::Yes;
        SmartPtr<CCopyFileParallelOperation> op = new CCopyFileParallelOperation(
            new CFolder(u"C:\\", m_leftLocal), InfoOf(m_leftLocal, (u"C:\\" + std::u16string(name)).c_str()),
            new CFolder(u"C:\\", m_remote));
        EXPECT_EQ(op->Execute(nullptr, nullptr, handler), OpResult::Done);
    }
    EXPECT_EQ(hvtest::ReadFile(Right("run.sh")), "#!/bin/sh\necho new\n");
    EXPECT_EQ(ModeOf(Right("run.sh")), 0755u);
    EXPECT_EQ(ModeOf(Right("page.html")), 0600u);
    EXPECT_TRUE(Temporaries(Right("")).empty());
    EXPECT_TRUE(Trashed().empty());
}

// ---- Case twins ------------------------------------------------------------------------------------

// A.txt, a.TXT and a.txt are three files: copied to the other computer each
// arrives under its own name with its own data, only the file that really
// exists there is asked about (a remembered Yes overwrites nothing else), and
// a move then deletes the source.
TEST_F(TransferSafetyTest, CaseTwinsArriveUnderTheirOwnNames) {
    for (bool move : {false, true}) {
        SCOPED_TRACE(move ? "move" : "copy");
        fs::remove_all(Left("t"));
        fs::remove_all(Right("t"));
        fs::create_directories(Left("t"));
        hvtest::WriteFile(Left("t/A.txt"), "upper A");
        hvtest::WriteFile(Left("t/a.TXT"), "upper extension");
        hvtest::WriteFile(Left("t/a.txt"), "all lower");
        fs::create_directories(Right("t"));
        hvtest::WriteFile(Right("t/a.txt"), "old lower");
        SmartPtr<ScriptedHandler> handler = new ScriptedHandler();
        handler->defaultQuestion = Answer::Yes;  // merge, overwrite: as if remembered
        SmartPtr<CFileOperation> op;
        if (move)
            op = new CMoveDirectoryOperation(new CFolder(u"C:\\", m_leftLocal), u"t", new CFolder(u"C:\\", m_remote), u"t");
        else
            op = new CCopyDirectoryOperation(new CFolder(u"C:\\", m_leftLocal), u"t", new CFolder(u"C:\\", m_remote));
        EXPECT_EQ(op->Execute(nullptr, nullptr, handler), OpResult::Done);
        // The merge question and one overwrite question, for a.txt.
        ASSERT_EQ(handler->questionTypes.size(), 2u);
        EXPECT_EQ(handler->questionTypes[1], QuestionType::FileExists);
        EXPECT_NE(handler->questions[1].find(u"C:\\t\\a.txt "), std::u16string::npos);
        EXPECT_EQ(hvtest::ReadFile(Right("t/A.txt")), "upper A");
        EXPECT_EQ(hvtest::ReadFile(Right("t/a.TXT")), "upper extension");
        EXPECT_EQ(hvtest::ReadFile(Right("t/a.txt")), "all lower");
        EXPECT_EQ(fs::exists(Left("t")), !move);
        // The old a.txt was overwritten in place, not put in the Trash; a
        // move's source goes there entry by entry as it arrived (its files,
        // then the folder they left empty).
        std::vector<std::string> trashed = Trashed();
        std::sort(trashed.begin(), trashed.end());
        const std::vector<std::string> expected =
            move ? std::vector<std::string>{"A.txt", "a.TXT", "a.txt", "t"} : std::vector<std::string>{};
        EXPECT_EQ(trashed, expected);
    }
}

// ---- Links and special files ------------------------------------------------------------------------

void MakeSocket(const fs::path& p) {
    const int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(s, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    ASSERT_LT(p.string().size(), sizeof address.sun_path);
    std::strcpy(address.sun_path, p.c_str());
    ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::close(s);
}

// Links, FIFOs and sockets are left out of a folder copy with a word for
// each; a move then keeps its whole source and says why.
TEST_F(TransferSafetyTest, LeftOutEntriesAreReportedAndAMoveKeepsItsSource) {
    struct Case {
        const char* name;
        bool move;
        bool onlyAFifo;
    } cases[] = {
        {"copy", false, false},
        {"move", true, false},
        {"move of a folder whose only special entry is a FIFO", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(Left("s"));
        fs::remove_all(Right("s"));
        fs::create_directories(Left("s/sub"));
        hvtest::WriteFile(Left("s/ok.txt"), "copied");
        ASSERT_EQ(::mkfifo(Left("s/sub/pipe").c_str(), 0600), 0);
        std::vector<std::u16string> leftOut{u"C:\\s\\sub\\pipe"};
        if (!c.onlyAFifo) {
            fs::create_symlink("ok.txt", Left("s/link"));
            fs::create_directory_symlink("sub", Left("s/dirlink"));
            MakeSocket(Left("s/sock"));
            leftOut.insert(leftOut.end(), {u"C:\\s\\link", u"C:\\s\\dirlink", u"C:\\s\\sock"});
        }
        SmartPtr<ScriptedHandler> handler = new ScriptedHandler();
        SmartPtr<CFileOperation> op;
        if (c.move)
            op = new CMoveDirectoryOperation(new CFolder(u"C:\\", m_leftLocal), u"s", new CFolder(u"C:\\", m_remote), u"s");
        else
            op = new CCopyDirectoryOperation(new CFolder(u"C:\\", m_leftLocal), u"s", new CFolder(u"C:\\", m_remote));
        EXPECT_EQ(op->Execute(nullptr, nullptr, handler), OpResult::Skipped);
        EXPECT_EQ(hvtest::ReadFile(Right("s/ok.txt")), "copied");
        // One report naming every entry left out; a move says it stayed.
        ASSERT_EQ(handler->errors.size(), 1u);
        const std::u16string& report = handler->errors[0];
        for (const std::u16string& path : leftOut)
            EXPECT_NE(report.find(path + u" (on "), std::u16string::npos) << orvtest::Utf8(String(path));
        EXPECT_EQ(report.find(u"was not moved") != std::u16string::npos, c.move);
        // Nothing of the source is gone.
        EXPECT_TRUE(fs::exists(Left("s/ok.txt")));
        EXPECT_TRUE(fs::is_fifo(Left("s/sub/pipe")));
        EXPECT_FALSE(fs::exists(Right("s/sub/pipe")));
    }
}

// ---- Deep trees -------------------------------------------------------------------------------------

// A peer that lists a chain of folders without end under C:\deep.
class EndlessChainFs : public CountingFs {
public:
    using CountingFs::CountingFs;
    static bool InChain(const char16_t* p) { return p && std::u16string_view(p).rfind(u"C:\\deep", 0) == 0; }
    Win32::DWORD GetFileAttributes_(const char16_t* p) override {
        return InChain(p) ? Win32::FILE_ATTRIBUTE_DIRECTORY : CountingFs::GetFileAttributes_(p);
    }
    int FolderExists(const char16_t* p) override { return InChain(p) ? 1 : CountingFs::FolderExists(p); }
    SmartPtr<fotest::FileList> GetFiles(const char16_t* p) override {
        return InChain(p) ? SmartPtr<fotest::FileList>(new fotest::FileList()) : CountingFs::GetFiles(p);
    }
    SmartPtr<fotest::FileList> GetSubFolders(const char16_t* p) override {
        if (!InChain(p)) return CountingFs::GetSubFolders(p);
        SmartPtr<fotest::FileList> list = new fotest::FileList();
        Win32::FILETIME t{};
        list->Add(new CFileInfo(u"a", 0, t, t, t, Win32::FILE_ATTRIBUTE_DIRECTORY));
        return list;
    }
};

// Runs `body` on a thread with a stack of 1 MiB.
void OnSmallStack(const std::function<void()>& body) {
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, 1 << 20);
    pthread_t thread;
    auto run = [](void* arg) -> void* {
        (*static_cast<const std::function<void()>*>(arg))();
        return nullptr;
    };
    ASSERT_EQ(pthread_create(&thread, &attr, run, const_cast<std::function<void()>*>(&body)), 0);
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attr);
}

// A folder the other computer lists as endlessly deep is copied without
// running out of stack, up to this computer's path limit, where one failure
// is asked about; nothing deeper is tried.
TEST_F(TransferSafetyTest, AnEndlesslyDeepFolderStopsAtThePathLimit) {
    SmartPtr<EndlessChainFs> peer = new EndlessChainFs(m_leftLocal.Get());
    SmartPtr<ScriptedHandler> handler = new ScriptedHandler();
    handler->defaultRetry = RetryAnswer::Continue;
    fs::create_directories(Right("in"));
    OpResult result = OpResult::Failed;
    OnSmallStack([&] {
        SmartPtr<CCopyDirectoryOperation> op =
            new CCopyDirectoryOperation(new CFolder(u"C:\\", peer), u"deep", new CFolder(u"C:\\in", m_rightLocal));
        result = op->Execute(nullptr, nullptr, handler);
    });
    EXPECT_EQ(result, OpResult::Skipped);
    ASSERT_EQ(handler->retryCodes.size(), 1u);
    EXPECT_EQ(handler->retryCodes[0], Win32::ERROR_FILENAME_EXCED_RANGE);
    // The deepest folder made.
    const size_t deepest = fotest::DeepestChainPath(Right("in"), "deep", "a");
    EXPECT_LT(deepest, Os::Fs::kMaxNativePath);
    EXPECT_GT(deepest + 3, Os::Fs::kMaxNativePath);  // "/a" more would not do
    EXPECT_TRUE(Os::Fs::DeleteNativeFolderTree(Right("in/deep").string()));
}

}  // namespace
