// Copies and moves that meet a fault: a destination that is the source
// itself, a listing or a link lost on the way, entries that are skipped, a
// close that fails, a rename across mount points, and a destination folder
// on a small file system of its own. Each must keep the user's data.
#include <sys/stat.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>

#include <gtest/gtest.h>

#include "Base/Exception.h"
#include "FileOperationTestSupport.h"
#include "OrvelleLib/FileOperations/FileOperations.h"
#include "OrvelleLib/FileOperations/ParallelFileCopy.h"
#include "OrvelleTestSupport.h"
#include "TmpfsMount.h"

using namespace OrvelleLib;
using Base::SmartPtr;
using Base::String;
using fotest::CountingFs;
using fotest::ScriptedHandler;
namespace fs = std::filesystem;

namespace {

std::string Bytes(const fs::path& p) { return hvtest::ReadFile(p); }

SmartPtr<CFileInfo> InfoOf(IFileSystem* fs, const char16_t* path) {
    SmartPtr<CFileInfo> info = fs->GetFileInfo(path);
    EXPECT_TRUE(info) << orvtest::Utf8(String(path));
    return info;
}

// A tree of a few files in nested folders; returns the number of files.
int MakeSmallTree(const fs::path& root) {
    hvtest::WriteFile(root / "a.txt", "alpha");
    hvtest::WriteFile(root / "sub/b.txt", "beta");
    hvtest::WriteFile(root / "sub/deeper/c.txt", "gamma");
    return 3;
}

}  // namespace

class FileOperationFaultTest : public fotest::TwoComputersTest {
protected:
    SmartPtr<CFolder> C(const char16_t* p) { return new CFolder(p, m_leftLocal); }
};

// ---- A destination that is the source ------------------------------------------------------

// A copy onto its own source under exactly its name fails when it holds the
// file to replace it (the source is open without shared writing); under a
// name in another case it is a new file beside it (a case twin is another
// file here). The source is never cut.
TEST_F(FileOperationFaultTest, CopyOntoItselfFailsWithSharingViolationAndKeepsTheFile) {
    struct Case {
        const char16_t* destName;
        bool parallel;
    } cases[] = {
        {u"same.txt", false},
        {u"SAME.TXT", false},
        {u"same.txt", true},
        {u"Same.Txt", true},
    };
    hvtest::WriteFile(Left("same.txt"), "the only copy of this text");
    for (const Case& c : cases) {
        SCOPED_TRACE(orvtest::Utf8(String(c.destName)) + (c.parallel ? " parallel" : " plain"));
        const bool sameName = String(c.destName) == String(u"same.txt");
        SmartPtr<CFileInfo> info = InfoOf(m_leftLocal, u"C:\\same.txt");
        if (c.parallel) {
            // A record above the threshold sends the copy through the sections.
            info = new CFileInfo(info->Name, CCopyFileParallelOperation::kParallelThreshold + 1, info->LastWriteTime,
                                 info->LastAccessTime, info->CreationTime, info->Attributes);
        }
        SmartPtr<ScriptedHandler> handler = new ScriptedHandler();
        handler->defaultQuestion = Answer::Yes;  // overwrite
        handler->defaultRetry = RetryAnswer::Continue;
        SmartPtr<CCopyFileOperation> op;
        if (c.parallel)
            op = new CCopyFileParallelOperation(C(u"C:\\"), info, C(u"C:\\"), c.destName);
        else
            op = new CCopyFileOperation(C(u"C:\\"), info, C(u"C:\\"), c.destName);
        const OpResult r = op->Execute(nullptr, nullptr, handler);
        EXPECT_EQ(Bytes(Left("same.txt")), "the only copy of this text");
        if (sameName) {
            EXPECT_EQ(r, OpResult::Skipped);
            ASSERT_EQ(handler->retryCodes.size(), 1u);
            EXPECT_EQ(handler->retryCodes[0], Win32::ERROR_SHARING_VIOLATION);
        } else {
            EXPECT_TRUE(handler->questions.empty());
            if (!c.parallel) {
                EXPECT_EQ(r, OpResult::Done);
                EXPECT_EQ(Bytes(Left(orvtest::Utf8(String(c.destName)))), "the only copy of this text");
            }
        }
        // No temporary file is left beside it.
        for (const auto& e : fs::directory_iterator(Left("")))
            EXPECT_EQ(e.path().filename().string().rfind(".~hv", 0), std::string::npos) << e.path();
    }
}

TEST_F(FileOperationFaultTest, MoveOntoItselfIsDoneWithoutAQuestion) {
    hvtest::WriteFile(Left("m.txt"), "moved nowhere");
    MakeSmallTree(Left("tree"));
    SmartPtr<ScriptedHandler> handler = new ScriptedHandler();
    handler->defaultQuestion = Answer::Yes;  // would overwrite (and delete) if asked

    SmartPtr<CMoveFileOperation> file =
        new CMoveFileOperation(C(u"C:\\"), InfoOf(m_leftLocal, u"C:\\m.txt"), C(u"C:\\"), u"m.txt");
    EXPECT_EQ(file->Execute(nullptr, nullptr, handler), OpResult::Done);
    EXPECT_EQ(Bytes(Left("m.txt")), "moved nowhere");

    SmartPtr<CMoveDirectoryOperation> folder = new CMoveDirectoryOperation(C(u"C:\\"), u"tree", C(u"C:\\"), u"tree");
    EXPECT_EQ(folder->Execute(nullptr, nullptr, handler), OpResult::Done);
    EXPECT_EQ(Bytes(Left("tree/sub/deeper/c.txt")), "gamma");

    // Another case of the same name: the file is renamed, never deleted.
    SmartPtr<CMoveFileOperation> recased =
        new CMoveFileOperation(C(u"C:\\"), InfoOf(m_leftLocal, u"C:\\m.txt"), C(u"C:\\"), u"M.TXT");
    EXPECT_EQ(recased->Execute(nullptr, nullptr, handler), OpResult::Done);
    EXPECT_EQ(Bytes(Left("M.TXT")), "moved nowhere");
    EXPECT_FALSE(fs::exists(Left("m.txt")));

    EXPECT_TRUE(handler->questions.empty());
    EXPECT_TRUE(handler->retries.empty());
}

TEST_F(FileOperationFaultTest, MoveOntoAnotherFileOfAnotherCaseStillAsks) {
    // Two files whose names differ only in case are two files: the
    // destination is replaced only after the question.
    hvtest::WriteFile(Left("x.txt"), "lower");
    hvtest::WriteFile(Left("X.TXT"), "upper");
    SmartPtr<ScriptedHandler> handler = new ScriptedHandler();
    handler->defaultQuestion = Answer::No;
    SmartPtr<CMoveFileOperation> op =
        new CMoveFileOperation(C(u"C:\\"), InfoOf(m_leftLocal, u"C:\\x.txt"), C(u"C:\\"), u"X.TXT");
    EXPECT_EQ(op->Execute(nullptr, nullptr, handler), OpResult::Skipped);
    EXPECT_EQ(handler->questions.size(), 1u);
    EXPECT_EQ(Bytes(Left("x.txt")), "lower");
    EXPECT_EQ(Bytes(Left("X.TXT")), "upper");
}

// ---- Folder moves that must keep their source ---------------------------------------------------

TEST_F(FileOperationFaultTest, FolderMoveWithALostSubfolderListingKeepsTheSource) {
    MakeSmallTree(Left("tree"));
    for (RetryAnswer answer : {RetryAnswer::Continue, RetryAnswer::Cancel}) {
        SmartPtr<CountingFs> src = new CountingFs(m_leftLocal.Get());
        src->nullSubFolders = [](const char16_t* p) { return String(p) == String(u"C:\\tree\\sub"); };
        SmartPtr<ScriptedHandler> handler = new ScriptedHandler();
        handler->retryAnswers = {RetryAnswer::TryAgain, answer};
        SmartPtr<CMoveDirectoryOperation> op =
            new CMoveDirectoryOperation(new CFolder(u"C:\\", src), u"tree", new CFolder(u"D:\\", src), u"tree");
        OpResult r = op->Execute(nullptr, nullptr, handler);
        EXPECT_EQ(r, answer == RetryAnswer::Continue ? OpResult::Skipped : OpResult::Canceled);
        ASSERT_EQ(handler->retries.size(), 2u);  // asked again after Try Again
        EXPECT_NE(handler->retries[0].find(u"Cannot access 'C:\\tree\\sub"), std::u16string::npos);
        EXPECT_EQ(Bytes(Left("tree/sub/deeper/c.txt")), "gamma");
        EXPECT_EQ(Bytes(Left("tree/a.txt")), "alpha");
        fs::remove_all(LeftD("tree"));
    }
}

TEST_F(FileOperationFaultTest, FolderMoveWithLinksKeepsTheSource) {
    hvtest::WriteFile(Left("outside/target.txt"), "target");
    for (bool folderLink : {false, true}) {
        SCOPED_TRACE(folderLink ? "link to a folder" : "link to a file");
        fs::remove_all(Left("tree"));
        fs::remove_all(LeftD("tree"));
        MakeSmallTree(Left("tree"));
        const fs::path link = folderLink ? Left("tree/sub/folder-link") : Left("tree/file-link");
        if (folderLink)
            fs::create_directory_symlink(Left("outside"), link);
        else
            fs::create_symlink(Left("outside/target.txt"), link);
        SmartPtr<CMoveDirectoryOperation> op = new CMoveDirectoryOperation(C(u"C:\\"), u"tree", C(u"D:\\"), u"tree");
        EXPECT_EQ(op->Execute(nullptr, nullptr, nullptr), OpResult::Skipped);
        // Everything else was copied; the source keeps its link and files.
        EXPECT_EQ(Bytes(LeftD("tree/sub/deeper/c.txt")), "gamma");
        EXPECT_TRUE(fs::is_symlink(link));
        EXPECT_EQ(Bytes(Left("tree/a.txt")), "alpha");
        EXPECT_EQ(Bytes(Left("outside/target.txt")), "target");
    }
}

TEST_F(FileOperationFaultTest, FolderRenameAcrossDevicesFallsBackToCopyAndDelete) {
    MakeSmallTree(Left("tree"));
    SmartPtr<CountingFs> fsys = new CountingFs(m_leftLocal.Get());
    fsys->failError = Win32::ERROR_NOT_SAME_DEVICE;
    fsys->failRename = [](const char16_t* from, const char16_t*) { return String(from) == String(u"C:\\tree"); };
    SmartPtr<ScriptedHandler> handler = new ScriptedHandler();
    handler->defaultRetry = RetryAnswer::TryAgain;  // the fault this guards against: retried for ever
    fs::create_directories(Left("elsewhere"));
    SmartPtr<CMoveDirectoryOperation> op = new CMoveDirectoryOperation(
        new CFolder(u"C:\\", fsys), u"tree", new CFolder(u"C:\\elsewhere", fsys), u"tree");
    EXPECT_EQ(op->Execute(nullptr, nullptr, handler), OpResult::Done);
    EXPECT_TRUE(handler->retries.empty());
    EXPECT_EQ(Bytes(Left("elsewhere/tree/sub/deeper/c.txt")), "gamma");
    EXPECT_FALSE(fs::exists(Left("tree")));
}

TEST_F(FileOperationFaultTest, FolderMoveOntoAnotherMountPointOfTheDrive) {
    hvtest::TmpfsMount mount(Left("mnt"), 8 << 20);
    if (!mount.Ok()) GTEST_SKIP() << "mounting a tmpfs needs CAP_SYS_ADMIN";
    MakeSmallTree(Left("tree"));
    SmartPtr<ScriptedHandler> handler = new ScriptedHandler();
    handler->defaultRetry = RetryAnswer::TryAgain;
    SmartPtr<CMoveDirectoryOperation> op = new CMoveDirectoryOperation(C(u"C:\\"), u"tree", C(u"C:\\mnt"), u"tree");
    EXPECT_EQ(op->Execute(nullptr, nullptr, handler), OpResult::Done);
    EXPECT_TRUE(handler->retries.empty());
    EXPECT_EQ(Bytes(Left("mnt/tree/sub/deeper/c.txt")), "gamma");
    EXPECT_FALSE(fs::exists(Left("tree")));
}

// ---- Copies that end badly ----------------------------------------------------------------------

TEST_F(FileOperationFaultTest, LinkLostInTheMiddleOfACopyLeavesNoPartialDestination) {
    fotest::WriteRandomFile(Left("big.bin"), 3 << 20, 11);
    SmartPtr<CountingFs> src = new CountingFs(m_leftLocal.Get());
    int reads = 0;
    src->beforeRead = [&] {
        if (++reads == 2) HV_THROW(new Base::IOException(u"CRemoteFileSystem::ReadFile RPC failed"));
    };
    SmartPtr<CMoveFileOperation> op = new CMoveFileOperation(
        new CFolder(u"C:\\", src), InfoOf(m_leftLocal, u"C:\\big.bin"), new CFolder(u"D:\\", m_leftLocal), u"big.bin");
    bool thrown = false;
    try {
        op->Execute(nullptr, nullptr, nullptr);
    } catch (Base::Exception* e) {
        thrown = true;
        delete e;
    }
    EXPECT_TRUE(thrown);
    EXPECT_FALSE(fs::exists(LeftD("big.bin")));
    EXPECT_EQ(fs::file_size(Left("big.bin")), 3u << 20);
}

TEST_F(FileOperationFaultTest, FailedCloseOfTheDestinationFailsTheCopyAndKeepsTheSource) {
    for (bool move : {false, true}) {
        SCOPED_TRACE(move ? "move" : "copy");
        fotest::WriteRandomFile(Left("c.bin"), 2 << 20, 12);
        SmartPtr<CFileInfo> info = InfoOf(m_leftLocal, u"C:\\c.bin");
        SmartPtr<CountingFs> dst = new CountingFs(m_leftLocal.Get());
        dst->failCloseOfWritten = true;
        dst->failError = 112;  // the data did not fit after all
        SmartPtr<ScriptedHandler> handler = new ScriptedHandler();
        handler->defaultRetry = RetryAnswer::Continue;
        SmartPtr<CFileOperation> op;
        if (move)
            op = new CMoveFileOperation(C(u"C:\\"), info, new CFolder(u"D:\\", dst), u"c.bin");
        else
            op = new CCopyFileParallelOperation(C(u"C:\\"), info, new CFolder(u"D:\\", dst), u"c.bin");
        EXPECT_EQ(op->Execute(nullptr, nullptr, handler), OpResult::Skipped);
        ASSERT_EQ(handler->retryCodes.size(), 1u);
        EXPECT_EQ(handler->retryCodes[0], 112u);
        EXPECT_EQ(fs::file_size(Left("c.bin")), 2u << 20);
        EXPECT_FALSE(fs::exists(LeftD("c.bin")));
    }
}

// ---- A section's error code is its own -----------------------------------------------------------

namespace {

// One file system for both ends of a parallel copy, whose reads or writes of
// one section fail with ERROR_DISK_FULL (112). The first failure keeps its
// call from returning until another section's read (which clears the shared
// last error) has ended, so a code fetched right after the failed call is
// that other read's, not the failure's.
class ClobberedErrorFs : public CountingFs {
public:
    ClobberedErrorFs(SmartPtr<IFileSystem> inner, bool failWrites, uint64_t failAt, uint64_t clobberAt)
        : CountingFs(inner), m_FailWrites(failWrites), m_FailAt(failAt), m_ClobberAt(clobberAt) {}

    void* CreateFile_(const char16_t* p, Win32::DWORD a, Win32::DWORD s, Win32::DWORD c, Win32::DWORD f) override {
        void* h = CountingFs::CreateFile_(p, a, s, c, f);
        std::lock_guard<std::mutex> lock(m_Lock);
        m_Handles[h] = {(a & Win32::GENERIC_WRITE) != 0, 0};
        return h;
    }
    int SetFilePointerEx_(void* h, Win32::LARGE_INTEGER d, Win32::LARGE_INTEGER* p, Win32::DWORD m) override {
        {
            std::lock_guard<std::mutex> lock(m_Lock);
            if (m == Win32::FILE_BEGIN && !m_Handles[h].start) m_Handles[h].start = static_cast<uint64_t>(d.QuadPart);
        }
        return CountingFs::SetFilePointerEx_(h, d, p, m);
    }
    int ReadFile_(void* h, void* b, Win32::DWORD n, Win32::DWORD* r) override {
        if (!m_FailWrites && Fails(h)) return Fail(r);
        if (IsClobberer(h)) {
            std::unique_lock<std::mutex> lock(m_Lock);
            m_Changed.wait(lock, [&] { return m_Failed; });
            lock.unlock();
            const int ok = CountingFs::ReadFile_(h, b, n, r);
            lock.lock();
            m_Clobbered = true;
            m_Changed.notify_all();
            return ok;
        }
        return CountingFs::ReadFile_(h, b, n, r);
    }
    int WriteFile_(void* h, const void* b, Win32::DWORD n, Win32::DWORD* w) override {
        if (m_FailWrites && Fails(h)) return Fail(w);
        return CountingFs::WriteFile_(h, b, n, w);
    }

    std::atomic<int> failedCalls{0};

private:
    struct Handle {
        bool writes = false;
        uint64_t start = 0;  // where the copy first placed it
    };
    bool Fails(void* h) {
        std::lock_guard<std::mutex> lock(m_Lock);
        const Handle& e = m_Handles[h];
        return e.writes == m_FailWrites && e.start == m_FailAt;
    }
    bool IsClobberer(void* h) {
        std::lock_guard<std::mutex> lock(m_Lock);
        const Handle& e = m_Handles[h];
        return !e.writes && e.start == m_ClobberAt && !m_Clobbered;
    }
    int Fail(Win32::DWORD* count) {
        if (count) *count = 0;
        injectedError = 112;
        ++failedCalls;
        std::unique_lock<std::mutex> lock(m_Lock);
        if (!m_Failed) {
            m_Failed = true;
            m_Changed.notify_all();
            m_Changed.wait(lock, [&] { return m_Clobbered; });
        }
        return 0;
    }

    const bool m_FailWrites;
    const uint64_t m_FailAt, m_ClobberAt;
    std::mutex m_Lock;
    std::condition_variable m_Changed;
    std::map<void*, Handle> m_Handles;
    bool m_Failed = false, m_Clobbered = false;
};

}  // namespace

TEST_F(FileOperationFaultTest, ParallelCopyReportsTheFailingSectionsOwnErrorCode) {
    // The record says the file is above the threshold; the file holds data
    // for sections 0 to 2 only (the sections after it end at once).
    uint64_t c = 0, length = 0;
    CCopyFileParallelOperation::GetSection(CCopyFileParallelOperation::kParallelThreshold + 1, 1, c, length);
    fs::create_directories(Left(""));
    { std::ofstream(Left("s.bin")); }
    fs::resize_file(Left("s.bin"), 3 * c);
    SmartPtr<CFileInfo> real = InfoOf(m_leftLocal, u"C:\\s.bin");
    SmartPtr<CFileInfo> info = new CFileInfo(real->Name, CCopyFileParallelOperation::kParallelThreshold + 1,
                                             real->LastWriteTime, real->LastAccessTime, real->CreationTime,
                                             real->Attributes);
    for (bool failWrites : {false, true}) {
        SCOPED_TRACE(failWrites ? "a write fails" : "a read fails");
        SmartPtr<ClobberedErrorFs> both = new ClobberedErrorFs(m_leftLocal.Get(), failWrites, 2 * c, c);
        SmartPtr<ScriptedHandler> handler = new ScriptedHandler();
        handler->defaultRetry = RetryAnswer::Continue;
        SmartPtr<CCopyFileParallelOperation> op = new CCopyFileParallelOperation(
            new CFolder(u"C:\\", both), info, new CFolder(u"D:\\", both), u"s.bin");
        EXPECT_EQ(op->Execute(nullptr, nullptr, handler), OpResult::Skipped);
        ASSERT_EQ(handler->retryCodes.size(), 1u);
        EXPECT_EQ(handler->retryCodes[0], 112u);
        // The failed call was made a second time (alone) for its code.
        EXPECT_EQ(both->failedCalls.load(), 2);
        EXPECT_FALSE(fs::exists(LeftD("s.bin")));
        EXPECT_EQ(fs::file_size(Left("s.bin")), 3 * c);
    }
}

// The other computer's disk fills up in the middle of a parallel copy over
// the link: its real writes fail (a short write, then ENOSPC) inside the
// "WriteFile" procedure, and the copy reports the disk-full code of those
// writes, leaves neither the file nor its temporary file there, and closes
// every handle it opened there.
TEST_F(FileOperationFaultTest, ParallelCopyOntoAFullDiskOfTheOtherComputerReportsDiskFull) {
    ASSERT_TRUE(ConnectRemote());
    fs::create_directories(Right("small"));
    hvtest::TmpfsMount mount(Right("small"), 40 << 20);
    if (!mount.Ok()) GTEST_SKIP() << "mounting a tmpfs needs CAP_SYS_ADMIN";
    fs::create_directories(Left(""));
    { std::ofstream(Left("full.bin")); }
    // Every section holds more than the 40 MiB disk.
    fs::resize_file(Left("full.bin"), 12 * (50ull << 20) + 12345);
    SmartPtr<ScriptedHandler> handler = new ScriptedHandler();
    handler->defaultRetry = RetryAnswer::Continue;
    SmartPtr<CCopyFileParallelOperation> op = new CCopyFileParallelOperation(
        C(u"C:\\"), InfoOf(m_leftLocal, u"C:\\full.bin"), new CFolder(u"C:\\small", m_remote));
    EXPECT_EQ(op->Execute(nullptr, nullptr, handler), OpResult::Skipped);
    ASSERT_EQ(handler->retryCodes.size(), 1u);
    EXPECT_EQ(handler->retryCodes[0], static_cast<Win32::DWORD>(Win32::ERROR_DISK_FULL));
    EXPECT_TRUE(fs::is_empty(Right("small")));
    EXPECT_EQ(m_state->get_OpenHandleCount(), 0u);
    EXPECT_EQ(fs::space(Right("small")).available, fs::space(Right("small")).capacity);
}

// ---- The space check ---------------------------------------------------------------------------------

TEST_F(FileOperationFaultTest, SpaceCheckMeasuresTheFileSystemOfTheDestinationFolder) {
    hvtest::TmpfsMount mount(Left("small"), 1 << 20);
    if (!mount.Ok()) GTEST_SKIP() << "mounting a tmpfs needs CAP_SYS_ADMIN";
    fotest::WriteRandomFile(Left("two.bin"), 2 << 20, 13);
    fs::create_directories(Left("small/in"));
    SmartPtr<ScriptedHandler> handler = new ScriptedHandler();
    SmartPtr<CFileOperationsProcessor> batch = new CFileOperationsProcessor();
    // Into a folder of the small file system that does not exist yet.
    batch->Add(new CCopyFileParallelOperation(C(u"C:\\"), InfoOf(m_leftLocal, u"C:\\two.bin"),
                                              C(u"C:\\small\\in\\new")));
    EXPECT_EQ(batch->Execute(nullptr, nullptr, handler), 0);
    ASSERT_EQ(handler->errors.size(), 1u);
    // Named by the folder the full file system is mounted on, not the drive.
    EXPECT_NE(handler->errors[0].find(u"Drive C:\\small ("), std::u16string::npos)
        << Base::String(std::u16string_view(handler->errors[0])).ToUtf8String();
    EXPECT_TRUE(handler->retries.empty());  // nothing was started

    // The drive's own file system has room: the same file copies there.
    SmartPtr<CFileOperationsProcessor> fits = new CFileOperationsProcessor();
    fs::create_directories(Left("big"));
    fits->Add(new CCopyFileParallelOperation(C(u"C:\\"), InfoOf(m_leftLocal, u"C:\\two.bin"), C(u"C:\\big")));
    EXPECT_EQ(fits->Execute(nullptr, nullptr, handler), 1);
}

TEST_F(FileOperationFaultTest, VolumeInformationOfADeeperPathIsItsFileSystems) {
    hvtest::TmpfsMount mount(Left("small"), 1 << 20);
    if (!mount.Ok()) GTEST_SKIP() << "mounting a tmpfs needs CAP_SYS_ADMIN";
    SmartPtr<CVolumeInformation> root = m_leftLocal->GetVolumeInformation_(u"C:\\");
    SmartPtr<CVolumeInformation> small = m_leftLocal->GetVolumeInformation_(u"C:\\small\\not\\there");
    ASSERT_TRUE(root);
    ASSERT_TRUE(small);
    EXPECT_EQ(small->TotalBytes, 1u << 20);
    EXPECT_NE(root->TotalBytes, small->TotalBytes);
    EXPECT_EQ(small->Name, root->Name);  // the drive's label
}
