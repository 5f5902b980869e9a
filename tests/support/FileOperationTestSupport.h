#pragma once
// Helpers of the file-operation tests: a file system that forwards to
// another one and counts (and can fail or inject) calls, a scripted error
// handler, a recording progress, and two "computers" with drive maps rooted
// in temporary folders.
#include <atomic>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "OrvelleLib/FileOperations/FileOperation.h"
#include "OrvelleLib/FileSystems/FileSystem.h"
#include "OrvelleLib/FileSystems/LocalFileSystem.h"
#include "OsLayer/Files/DriveMap.h"
#include "FreePort.h"
#include "TempDir.h"
#include "TemporaryDataHome.h"
#include "OrvelleLib/FileSystems/RemoteFileSystem.h"
#include "OrvelleLib/FileSystems/RemoteFileSystemServer.h"
#include "TransportsEx/Tcp/TcpChannel.h"
#include <arpa/inet.h>
#include <fcntl.h>
#include <chrono>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace fotest {

using Base::SmartPtr;
using Base::String;
using OrvelleLib::CFileInfo;
using FileList = Base::List<SmartPtr<CFileInfo>>;

class CountingFs : public OrvelleLib::IFileSystem {
public:
    explicit CountingFs(SmartPtr<OrvelleLib::IFileSystem> inner) : m_Inner(inner) {}

    std::atomic<int> reads{0}, writes{0}, renames{0}, creates{0}, deletes{0};
    std::atomic<int> activeWrites{0}, maxActiveWrites{0};
    // What the successful writes wrote, counted before afterWrite runs.
    std::atomic<uint64_t> bytesWritten{0};
    // Optional hooks; a hook returning true means "fail this call" (last error failError).
    std::function<bool(const char16_t* path)> failCreate;
    std::function<bool()> failWrite;
    std::atomic<Win32::DWORD> failError{5};
    std::atomic<Win32::DWORD> injectedError{0};
    // Entries added to every GetFiles / GetSubFolders answer.
    std::vector<SmartPtr<CFileInfo>> extraFiles, extraFolders;
    // Called after every successful write (for cancelling mid-file).
    std::function<void()> afterWrite;
    // Called before every write.
    std::function<void()> beforeWrite;
    // Called before every read; may throw (a lost link).
    std::function<void()> beforeRead;
    // Folders whose GetSubFolders answers null (a lost reply).
    std::function<bool(const char16_t* path)> nullSubFolders;
    // Renames that fail with failError.
    std::function<bool(const char16_t* from, const char16_t* to)> failRename;
    // When set, closing a handle that was opened for writing closes it and
    // then reports failure with failError.
    std::atomic<bool> failCloseOfWritten{false};

    SmartPtr<OrvelleLib::CFileSystemInfo> GetFileSystemInfo() override { return m_Inner->GetFileSystemInfo(); }
    SmartPtr<Base::List<String>> GetDriveRoots() override { return m_Inner->GetDriveRoots(); }
    SmartPtr<Base::List<SmartPtr<OrvelleLib::CDriveInfo>>> GetDrives() override { return m_Inner->GetDrives(); }
    SmartPtr<Platform::CVolumeInformation> GetVolumeInformation_(const char16_t* r) override {
        return m_Inner->GetVolumeInformation_(r);
    }
    String ExpandEnvironmentVariables(const char16_t* t) override { return m_Inner->ExpandEnvironmentVariables(t); }
    void* CreateFile_(const char16_t* p, Win32::DWORD a, Win32::DWORD s, Win32::DWORD c, Win32::DWORD f) override {
        ++creates;
        if (failCreate && failCreate(p)) {
            injectedError = failError.load();
            return Win32::INVALID_HANDLE_VALUE;
        }
        injectedError = 0;
        void* h = m_Inner->CreateFile_(p, a, s, c, f);
        if (h != Win32::INVALID_HANDLE_VALUE && (a & Win32::GENERIC_WRITE)) {
            std::lock_guard<std::mutex> g(m_WrittenLock);
            m_Written.push_back(h);
        }
        return h;
    }
    int ReadFile_(void* h, void* b, Win32::DWORD n, Win32::DWORD* r) override {
        ++reads;
        if (beforeRead) beforeRead();
        injectedError = 0;
        return m_Inner->ReadFile_(h, b, n, r);
    }
    int WriteFile_(void* h, const void* b, Win32::DWORD n, Win32::DWORD* w) override {
        ++writes;
        if (beforeWrite) beforeWrite();
        if (failWrite && failWrite()) {
            injectedError = failError.load();
            return 0;
        }
        injectedError = 0;
        int now = ++activeWrites;
        int prev = maxActiveWrites.load();
        while (now > prev && !maxActiveWrites.compare_exchange_weak(prev, now)) {
        }
        int ok = m_Inner->WriteFile_(h, b, n, w);
        --activeWrites;
        if (ok) bytesWritten += w ? *w : n;
        if (ok && afterWrite) afterWrite();
        return ok;
    }
    int SetFilePointerEx_(void* h, Win32::LARGE_INTEGER d, Win32::LARGE_INTEGER* p, Win32::DWORD m) override {
        return m_Inner->SetFilePointerEx_(h, d, p, m);
    }
    int SetFileTime_(void* h, const Win32::FILETIME* c, const Win32::FILETIME* a, const Win32::FILETIME* w) override {
        return m_Inner->SetFileTime_(h, c, a, w);
    }
    int CloseFile(void* h) override {
        bool written = false;
        {
            std::lock_guard<std::mutex> g(m_WrittenLock);
            for (auto it = m_Written.begin(); it != m_Written.end(); ++it) {
                if (*it == h) {
                    m_Written.erase(it);
                    written = true;
                    break;
                }
            }
        }
        int ok = m_Inner->CloseFile(h);
        if (ok && written && failCloseOfWritten) {
            injectedError = failError.load();
            return 0;
        }
        injectedError = 0;
        return ok;
    }
    SmartPtr<CFileInfo> GetFileInfo(const char16_t* p) override { return m_Inner->GetFileInfo(p); }
    int DeleteFile_(const char16_t* p) override {
        ++deletes;
        injectedError = 0;
        return m_Inner->DeleteFile_(p);
    }
    int RenameFile(const char16_t* a, const char16_t* b) override {
        ++renames;
        if (failRename && failRename(a, b)) {
            injectedError = failError.load();
            return 0;
        }
        injectedError = 0;
        return m_Inner->RenameFile(a, b);
    }
    Win32::DWORD GetFileAttributes_(const char16_t* p) override {
        {
            std::lock_guard<std::mutex> g(m_WrittenLock);
            attributeQueries.push_back(p ? p : u"");
        }
        return m_Inner->GetFileAttributes_(p);
    }
    // The paths GetFileAttributes_ (and so FileExists) was asked for.
    std::vector<std::u16string> AttributeQueries() {
        std::lock_guard<std::mutex> g(m_WrittenLock);
        return attributeQueries;
    }
    int SetFileAttributes_(const char16_t* p, Win32::DWORD a) override { return m_Inner->SetFileAttributes_(p, a); }
    int FolderExists(const char16_t* p) override { return m_Inner->FolderExists(p); }
    int CreateFolder(const char16_t* p) override { return m_Inner->CreateFolder(p); }
    int DeleteFolder(const char16_t* p) override { return m_Inner->DeleteFolder(p); }
    SmartPtr<FileList> GetFiles(const char16_t* p) override {
        SmartPtr<FileList> l = m_Inner->GetFiles(p);
        if (l)
            for (auto& e : extraFiles) l->Add(e);
        return l;
    }
    SmartPtr<FileList> GetSubFolders(const char16_t* p) override {
        if (nullSubFolders && nullSubFolders(p)) {
            injectedError = 0;
            return nullptr;
        }
        SmartPtr<FileList> l = m_Inner->GetSubFolders(p);
        if (l)
            for (auto& e : extraFolders) l->Add(e);
        return l;
    }
    // Handles opened for writing and not closed yet.
    size_t OpenWrittenHandles() {
        std::lock_guard<std::mutex> g(m_WrittenLock);
        return m_Written.size();
    }
    Win32::DWORD GetLastError() override {
        Win32::DWORD e = injectedError.load();
        return e ? e : m_Inner->GetLastError();
    }

private:
    SmartPtr<OrvelleLib::IFileSystem> m_Inner;
    std::vector<std::u16string> attributeQueries;
    std::mutex m_WrittenLock;
    std::vector<void*> m_Written;
};

// Answers from scripts and records what it was asked.
class ScriptedHandler : public OrvelleLib::IErrorHandler {
public:
    std::deque<OrvelleLib::Answer> questionAnswers;
    std::deque<OrvelleLib::RetryAnswer> retryAnswers;
    OrvelleLib::Answer defaultQuestion = OrvelleLib::Answer::Cancel;
    OrvelleLib::RetryAnswer defaultRetry = OrvelleLib::RetryAnswer::Cancel;
    std::vector<std::u16string> errors, questions, retries;
    std::vector<OrvelleLib::QuestionType> questionTypes;
    std::vector<Win32::DWORD> retryCodes;

    void ShowError(const char16_t* t) override { errors.emplace_back(t ? t : u""); }
    OrvelleLib::Answer AskQuestion(OrvelleLib::QuestionType type, const char16_t* t) override {
        questions.emplace_back(t ? t : u"");
        questionTypes.push_back(type);
        if (questionAnswers.empty()) return defaultQuestion;
        auto a = questionAnswers.front();
        questionAnswers.pop_front();
        return a;
    }
    OrvelleLib::RetryAnswer AskRetry(const char16_t* t, Win32::DWORD e) override {
        retries.emplace_back(t ? t : u"");
        retryCodes.push_back(e);
        if (retryAnswers.empty()) return defaultRetry;
        auto a = retryAnswers.front();
        retryAnswers.pop_front();
        return a;
    }
    OrvelleLib::RetryAnswer ShowDiskSpaceError(const char16_t*, const char16_t*, uint64_t) override {
        return OrvelleLib::RetryAnswer::Cancel;
    }
};

class RecordingProgress : public Platform::ISimpleProgress {
public:
    std::atomic<uint64_t> ticked{0};
    std::atomic<int> concurrent{0}, maxConcurrent{0};
    std::mutex lock;
    std::vector<std::u16string> texts;
    void Tick(uint64_t amount) override {
        int now = ++concurrent;
        if (now > maxConcurrent) maxConcurrent = now;
        ticked += amount;
        --concurrent;
    }
    void SetText(const char16_t* t) override {
        std::lock_guard<std::mutex> g(lock);
        texts.emplace_back(t ? t : u"");
    }
};

class FlagCancel : public Platform::ICanceled {
public:
    std::atomic<int> flag{0};
    int IsCanceled() override { return flag.load(); }
};

// Writes a file of `size` bytes of pseudo-random data.
inline void WriteRandomFile(const std::filesystem::path& p, uint64_t size, uint32_t seed) {
    std::filesystem::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary);
    std::mt19937 gen(seed);
    std::vector<uint32_t> block(1 << 16);
    uint64_t left = size;
    while (left > 0) {
        for (auto& w : block) w = gen();
        uint64_t n = std::min<uint64_t>(left, block.size() * 4);
        out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(n));
        left -= n;
    }
}

// Write times agree to the 100 ns of a FILETIME.
inline int64_t Time100ns(const std::filesystem::path& p) {
    struct stat st {};
    ::stat(p.c_str(), &st);
    return static_cast<int64_t>(st.st_mtim.tv_sec) * 10000000 + st.st_mtim.tv_nsec / 100;
}

inline bool SameBytes(const std::filesystem::path& a, const std::filesystem::path& b) {
    std::ifstream fa(a, std::ios::binary), fb(b, std::ios::binary);
    if (!fa || !fb) return false;
    std::vector<char> ba(1 << 20), bb(1 << 20);
    for (;;) {
        fa.read(ba.data(), static_cast<std::streamsize>(ba.size()));
        fb.read(bb.data(), static_cast<std::streamsize>(bb.size()));
        if (fa.gcount() != fb.gcount()) return false;
        if (fa.gcount() == 0) return true;
        if (!std::equal(ba.begin(), ba.begin() + fa.gcount(), bb.begin())) return false;
    }
}

// The length of the path of the deepest folder of a chain below `top`
// (`first`, then `next` again and again), found a folder at a time: the
// whole path may be too long for one call. The length of `top` when there
// is no chain.
inline size_t DeepestChainPath(const std::filesystem::path& top, const char* first, const char* next) {
    size_t deepest = top.string().size();
    int at = ::open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (at < 0) return 0;
    for (const char* name = first;; name = next) {
        const int below = ::openat(at, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (below < 0) break;
        ::close(at);
        at = below;
        deepest += 1 + std::string(name).size();
    }
    ::close(at);
    return deepest;
}

// A peer time-out for tests whose link falls silent: long enough for a busy
// machine's pongs, far below the calls' own time-outs.
inline constexpr int kSilentPeerTimeoutMs = 5000;

// Two computers on one machine: each with a c: drive (and this one with a d:
// drive too) rooted in a temporary folder; their home Trash (XDG_DATA_HOME)
// is a temporary folder of its own, so that deletions leave nothing behind
// and the trees hold only what the copies left in them.
class TwoComputersTest : public ::testing::Test {
protected:
    TwoComputersTest() {
        for (const char* d : {"left/c", "left/d", "right/c"}) std::filesystem::create_directories(m_temp.path() / d);
        m_leftMap = std::make_shared<const Os::Fs::DriveMap>(std::vector<Os::Fs::Drive>{
            {u'C', (m_temp.path() / "left/c").string(), Win32::DRIVE_FIXED},
            {u'D', (m_temp.path() / "left/d").string(), Win32::DRIVE_FIXED}});
        m_rightMap = std::make_shared<const Os::Fs::DriveMap>(
            std::vector<Os::Fs::Drive>{{u'C', (m_temp.path() / "right/c").string(), Win32::DRIVE_FIXED}});
        m_leftLocal = new OrvelleLib::CLocalFileSystem(m_leftMap);
        m_rightLocal = new OrvelleLib::CLocalFileSystem(m_rightMap);
    }
    ~TwoComputersTest() override {
        if (m_server) m_server->UnregisterCallbacks();
        if (m_client) m_client->Stop();
        if (m_serverChannel) m_serverChannel->Stop();
    }

    // Serves the right computer's file system over loopback TCP; m_remote is
    // this computer's view of it.
    bool ConnectRemote() {
        int port = FreePort();
        if (!port) return false;
        m_serverChannel = new Transports::CTcpChannel(Transports::DefaultStatusCallback, port, u"127.0.0.1");
        m_client = new Transports::CTcpChannel(Transports::DefaultStatusCallback, u"127.0.0.1", port);
        m_state = new OrvelleLib::CRemoteFileSystemServer::CServingState(m_rightLocal);
        m_server = new OrvelleLib::CRemoteFileSystemServer(m_serverChannel.Get(), m_state);
        if (m_server->RegisterCallbacks() != 1) return false;
        if (!m_serverChannel->Start() || !m_client->Start()) return false;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!(m_client->GetStatus() == 1 && m_serverChannel->GetStatus() == 1)) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        m_remote = new OrvelleLib::CRemoteFileSystem(m_client.Get());
        return true;
    }
    static int FreePort() { return hvtest::FreePort(); }
    std::filesystem::path Left(const std::string& rel) const { return m_temp.path() / "left/c" / rel; }
    std::filesystem::path LeftD(const std::string& rel) const { return m_temp.path() / "left/d" / rel; }
    std::filesystem::path Right(const std::string& rel) const { return m_temp.path() / "right/c" / rel; }

    hvtest::TempDir m_temp;
    hvtest::TemporaryDataHome m_dataHome;
    std::shared_ptr<const Os::Fs::DriveMap> m_leftMap, m_rightMap;
    SmartPtr<OrvelleLib::CLocalFileSystem> m_leftLocal, m_rightLocal;
    SmartPtr<Transports::CTcpChannel> m_serverChannel, m_client;
    SmartPtr<OrvelleLib::CRemoteFileSystemServer::CServingState> m_state;
    SmartPtr<OrvelleLib::CRemoteFileSystemServer> m_server;
    SmartPtr<OrvelleLib::CRemoteFileSystem> m_remote;
};

}  // namespace fotest
