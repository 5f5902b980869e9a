#pragma once
// Helpers of the explorer control tests: the platform started for the run of
// one test (its standard icons), a file system that forwards to another
// one, counts every listing call per path and can replace listings (a faulty
// peer's answers), a gate a listing can be held at, and a probe of whether
// the user-interface thread answers meanwhile.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include <QCoreApplication>
#include <QEvent>
#include <QObject>

#include <gtest/gtest.h>

#include "OrvelleLib/FileSystems/FileSystem.h"
#include "Platform/Platform.h"

namespace explorertest {

using Base::SmartPtr;
using Base::String;
using OrvelleLib::CFileInfo;
using FileList = Base::List<SmartPtr<CFileInfo>>;

// The platform's start-up for one test.
class PlatformScope {
public:
    PlatformScope() { started = Platform::CPlatform::Initialize() == 1; }
    ~PlatformScope() {
        if (started) Platform::CPlatform::Uninitialize();
    }
    bool started = false;
};

// A gate that a listing's thread waits at (Pass) until the test opens it.
class Gate {
public:
    // On the listing's thread: counts the arrival, waits until open.
    void Pass() {
        std::unique_lock<std::mutex> g(m_Lock);
        ++m_Arrived;
        m_Changed.notify_all();
        m_Changed.wait(g, [this] { return m_Open; });
    }
    void Open() {
        std::lock_guard<std::mutex> g(m_Lock);
        m_Open = true;
        m_Changed.notify_all();
    }
    // Until `count` passes have come (at most `limit`, a guard against a
    // hang, never a speed check); whether they came.
    bool WaitArrived(int count = 1, std::chrono::seconds limit = std::chrono::seconds(120)) {
        std::unique_lock<std::mutex> g(m_Lock);
        return m_Changed.wait_for(g, limit, [this, count] { return m_Arrived >= count; });
    }
    int Arrived() {
        std::lock_guard<std::mutex> g(m_Lock);
        return m_Arrived;
    }

private:
    std::mutex m_Lock;
    std::condition_variable m_Changed;
    int m_Arrived = 0;
    bool m_Open = false;
};

// Whether the user-interface thread answers while a listing is held at a
// gate: another thread waits for the listing to arrive at the gate, posts an
// event to this object and waits for its answer, then opens the gate. A
// thread that never gets to its event loop meanwhile (a listing run on it)
// leaves the event unanswered; past `limit` (a guard that only a blocked
// thread reaches, never a speed check) the probe opens the gate anyway.
class AnswerProbe : public QObject {
public:
    explicit AnswerProbe(Gate& gate, std::chrono::seconds limit = std::chrono::seconds(20))
        : m_Thread([this, &gate, limit] {
              const bool arrived = gate.WaitArrived(1, limit);
              if (arrived) {
                  QCoreApplication::postEvent(this, new QEvent(kProbe));
                  std::unique_lock<std::mutex> g(m_Lock);
                  m_Answered = m_Changed.wait_for(g, limit, [this] { return m_Got; });
              }
              gate.Open();
              std::lock_guard<std::mutex> g(m_Lock);
              m_Finished = true;
              m_Changed.notify_all();
          }) {}
    ~AnswerProbe() override {
        m_Thread.join();
        QCoreApplication::removePostedEvents(this, kProbe);
    }
    // Runs this thread's events until the probe has opened the gate; whether
    // the posted event was answered while the gate was closed.
    bool Answered() {
        for (;;) {
            {
                std::lock_guard<std::mutex> g(m_Lock);
                if (m_Finished) return m_Answered;
            }
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        }
    }
    bool event(QEvent* e) override {
        if (e->type() != kProbe) return QObject::event(e);
        std::lock_guard<std::mutex> g(m_Lock);
        m_Got = true;
        m_Changed.notify_all();
        return true;
    }

private:
    static constexpr QEvent::Type kProbe = static_cast<QEvent::Type>(QEvent::User + 91);
    std::mutex m_Lock;
    std::condition_variable m_Changed;
    bool m_Got = false, m_Answered = false, m_Finished = false;
    std::thread m_Thread;
};

// ShowFolder of a file list to its end: the callback's answer (nullopt when
// it never came).
template <class List>
std::optional<bool> ShowNow(List& list, const char16_t* path) {
    std::optional<bool> shown;
    list.ShowFolder(path, [&shown](int result) { shown = result != 0; });
    list.WaitForListings();
    return shown;
}

inline SmartPtr<CFileInfo> Info(const char16_t* name, uint64_t size, uint64_t writeTime, uint32_t attributes) {
    Win32::FILETIME t{static_cast<Win32::DWORD>(writeTime & 0xFFFFFFFFu), static_cast<Win32::DWORD>(writeTime >> 32)};
    return new CFileInfo(name, size, t, t, t, attributes);
}

class RecordingFs : public OrvelleLib::IFileSystem {
public:
    explicit RecordingFs(SmartPtr<OrvelleLib::IFileSystem> inner) : m_Inner(inner) {}

    // Replacements of the listings (null function: the inner answer).
    std::function<SmartPtr<FileList>(const char16_t*)> files, subFolders;
    std::function<SmartPtr<CFileInfo>(const char16_t*)> fileInfo;

    // Calls by operation name ("GetFiles") and by operation and path.
    int Calls(const std::string& op) {
        std::lock_guard<std::mutex> g(m_Lock);
        return m_Calls[op];
    }
    int Calls(const std::string& op, const std::u16string& path) {
        std::lock_guard<std::mutex> g(m_Lock);
        return m_PathCalls[op + "|" + String(std::u16string_view(path)).ToUtf8String()];
    }
    int TotalCalls() {
        std::lock_guard<std::mutex> g(m_Lock);
        int n = 0;
        for (auto& [op, count] : m_Calls) n += count;
        return n;
    }
    std::map<std::string, int> PathCalls(const std::string& op) {
        std::lock_guard<std::mutex> g(m_Lock);
        std::map<std::string, int> out;
        for (auto& [key, count] : m_PathCalls)
            if (key.rfind(op + "|", 0) == 0) out[key.substr(op.size() + 1)] = count;
        return out;
    }
    void Reset() {
        std::lock_guard<std::mutex> g(m_Lock);
        m_Calls.clear();
        m_PathCalls.clear();
    }

    SmartPtr<OrvelleLib::CFileSystemInfo> GetFileSystemInfo() override { return m_Inner->GetFileSystemInfo(); }
    SmartPtr<Base::List<String>> GetDriveRoots() override { return Note("GetDriveRoots", nullptr), m_Inner->GetDriveRoots(); }
    SmartPtr<Base::List<SmartPtr<OrvelleLib::CDriveInfo>>> GetDrives() override {
        Note("GetDrives", nullptr);
        return m_Inner->GetDrives();
    }
    SmartPtr<Platform::CVolumeInformation> GetVolumeInformation_(const char16_t* r) override {
        Note("GetVolumeInformation", r);
        return m_Inner->GetVolumeInformation_(r);
    }
    String ExpandEnvironmentVariables(const char16_t* t) override {
        Note("ExpandEnvironmentVariables", t);
        return m_Inner->ExpandEnvironmentVariables(t);
    }
    void* CreateFile_(const char16_t* p, Win32::DWORD a, Win32::DWORD s, Win32::DWORD c, Win32::DWORD f) override {
        Note("CreateFile", p);
        return m_Inner->CreateFile_(p, a, s, c, f);
    }
    int ReadFile_(void* h, void* b, Win32::DWORD n, Win32::DWORD* r) override { return m_Inner->ReadFile_(h, b, n, r); }
    int WriteFile_(void* h, const void* b, Win32::DWORD n, Win32::DWORD* w) override {
        return m_Inner->WriteFile_(h, b, n, w);
    }
    int SetFilePointerEx_(void* h, Win32::LARGE_INTEGER d, Win32::LARGE_INTEGER* p, Win32::DWORD m) override {
        return m_Inner->SetFilePointerEx_(h, d, p, m);
    }
    int SetFileTime_(void* h, const Win32::FILETIME* c, const Win32::FILETIME* a, const Win32::FILETIME* w) override {
        return m_Inner->SetFileTime_(h, c, a, w);
    }
    int CloseFile(void* h) override { return m_Inner->CloseFile(h); }
    SmartPtr<CFileInfo> GetFileInfo(const char16_t* p) override {
        Note("GetFileInfo", p);
        return fileInfo ? fileInfo(p) : m_Inner->GetFileInfo(p);
    }
    int DeleteFile_(const char16_t* p) override { return Note("DeleteFile", p), m_Inner->DeleteFile_(p); }
    int RenameFile(const char16_t* a, const char16_t* b) override {
        Note("RenameFile", a);
        return m_Inner->RenameFile(a, b);
    }
    Win32::DWORD GetFileAttributes_(const char16_t* p) override {
        Note("GetFileAttributes", p);
        return m_Inner->GetFileAttributes_(p);
    }
    int SetFileAttributes_(const char16_t* p, Win32::DWORD a) override { return m_Inner->SetFileAttributes_(p, a); }
    int FolderExists(const char16_t* p) override { return Note("FolderExists", p), m_Inner->FolderExists(p); }
    int CreateFolder(const char16_t* p) override { return Note("CreateFolder", p), m_Inner->CreateFolder(p); }
    int DeleteFolder(const char16_t* p) override { return Note("DeleteFolder", p), m_Inner->DeleteFolder(p); }
    SmartPtr<FileList> GetFiles(const char16_t* p) override {
        Note("GetFiles", p);
        return files ? files(p) : m_Inner->GetFiles(p);
    }
    SmartPtr<FileList> GetSubFolders(const char16_t* p) override {
        Note("GetSubFolders", p);
        return subFolders ? subFolders(p) : m_Inner->GetSubFolders(p);
    }
    Win32::DWORD GetLastError() override { return m_Inner->GetLastError(); }

private:
    void Note(const char* op, const char16_t* path) {
        std::lock_guard<std::mutex> g(m_Lock);
        ++m_Calls[op];
        m_PathCalls[std::string(op) + "|" + (path ? String(path).ToUtf8String() : std::string())]++;
    }

    SmartPtr<OrvelleLib::IFileSystem> m_Inner;
    std::mutex m_Lock;
    std::map<std::string, int> m_Calls;
    std::map<std::string, int> m_PathCalls;
};

}  // namespace explorertest
