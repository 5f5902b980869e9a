#include "Platform/TempDirectoryPool.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <mutex>
#include <thread>

#include "OsLayer/Files/DriveMap.h"
#include "OsLayer/Files/Paths.h"
#include "OsLayer/LastError.h"
#include "OsLayer/Text/Utf.h"
#include "Platform/Environment.h"
#include "Platform/FileSystem.h"
#include "Platform/StaticOrder.h"
#include "Platform/Util.h"

namespace Platform {

using Base::ScopeLock;
using Base::SmartPtr;
using Base::String;

Base::SmartPtr<CTempDirectoryPool> g_TempDirectoryPool HV_STATIC_ORDER(HV_STATIC_ORDER_TEMP_DIRECTORY_POOL) =
    new CTempDirectoryPool();

namespace {

// The native form of a Windows-form path; empty when it has none.
std::string NativeOf(const char16_t* path) {
    if (!path) return std::string();
    Os::Fs::ResolvedPath resolved;
    if (Os::Fs::ResolveWindowsPath(*Os::Fs::DriveMap::Current(), path, resolved) != 0) return std::string();
    return resolved.native;
}

// True when a folder (not a symlink to one) stands at the native path.
bool IsRealFolder(const std::string& native) {
    struct stat st {};
    return ::lstat(native.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The pool whose folders a termination signal removes; its destructor
// clears it under the mutex, so that a late signal finds none.
std::mutex g_TerminationMutex;
CTempDirectoryPool* g_TerminationPool = nullptr;
int g_TerminationPipe[2] = {-1, -1};
constexpr int kTerminationSignals[] = {SIGTERM, SIGINT, SIGHUP};

void OnTerminationSignal(int signo) {
    const int saved = errno;
    const unsigned char b = static_cast<unsigned char>(signo);
    (void)!::write(g_TerminationPipe[1], &b, 1);
    errno = saved;
}

// Waits for a signal's byte; removes the pool's folders, then ends the
// process by the same signal with its default action.
void TerminationThread() {
    for (;;) {
        unsigned char b = 0;
        const ssize_t n = ::read(g_TerminationPipe[0], &b, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n != 1) return;
        {
            std::lock_guard<std::mutex> guard(g_TerminationMutex);
            if (g_TerminationPool) g_TerminationPool->RemoveAll();
        }
        ::signal(b, SIG_DFL);
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, b);
        ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
        ::raise(b);
    }
}

// "<prefix><digits>"
bool IsNumberedName(const std::string& name, const std::string& prefix) {
    if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0) return false;
    for (size_t i = prefix.size(); i < name.size(); ++i)
        if (name[i] < '0' || name[i] > '9') return false;
    return true;
}

}  // namespace

CTempDirectoryPool::CTempDirectoryPool() : m_Counter(0), m_Folders(new Base::List<String>()) {}

CTempDirectoryPool::~CTempDirectoryPool() {
    {
        std::lock_guard<std::mutex> guard(g_TerminationMutex);
        if (g_TerminationPool == this) g_TerminationPool = nullptr;
    }
    RemoveAll();
}

String CTempDirectoryPool::CreateTempDirectory(const char16_t* prefix, int useWindowsTemp, int maxAttempts) {
    std::shared_ptr<const Os::Fs::DriveMap> drives = Os::Fs::DriveMap::Current();
    if (!drives) return String(nullptr);
    return CreateTempDirectory(prefix, useWindowsTemp, maxAttempts, *drives);
}

String CTempDirectoryPool::CreateTempDirectory(const char16_t* prefix, int /*useWindowsTemp*/, int maxAttempts,
                                               const Os::Fs::DriveMap& drives) {
    // Made and registered under the lock: RemoveLeftovers never takes a
    // folder of this pool for a leftover.
    ScopeLock lock(&m_Lock);
    const int32_t count = ++m_Counter;
    String name = String::Format(u"%s%d", (prefix && *prefix) ? prefix : u"tmp", count);
    const std::string native = CUtil::CreateNativeTempDirectory(name, maxAttempts);
    if (native.empty()) return String(nullptr);
    String path = WindowsFormOfNativePath(drives, native);
    if (path.IsNull() || path.get_Length() == 0) {
        ::rmdir(native.c_str());
        Os::SetLastError(Win32::ERROR_PATH_NOT_FOUND);
        return String(nullptr);
    }
    // Registered with the native path it was made under: the map in force
    // need not know the drive it was named through.
    m_Folders->Add(path);
    m_NativeFolders.push_back(native);
    return path;
}

int CTempDirectoryPool::AddDirectory(String path) {
    if (path.IsNull() || path.get_Length() == 0) return 0;
    std::string native = NativeOf(path);
    ScopeLock lock(&m_Lock);
    m_Folders->Add(path);
    m_NativeFolders.push_back(native);
    return 1;
}

int CTempDirectoryPool::RemoveAll() { return RemoveAllExcept(String(nullptr)); }

int CTempDirectoryPool::RemoveAllExcept(const String& keep) {
    ScopeLock lock(&m_Lock);
    int result = 1;
    SmartPtr<Base::List<String>> kept = new Base::List<String>();
    std::vector<std::string> keptNative;
    for (int i = 0; i < m_Folders->get_Count(); ++i) {
        if (!keep.IsNull() && m_Folders->get_Item(i) == keep) {
            kept->Add(m_Folders->get_Item(i));
            keptNative.push_back(m_NativeFolders[static_cast<size_t>(i)]);
            continue;
        }
        std::string native = m_NativeFolders[static_cast<size_t>(i)];
        if (native.empty()) native = NativeOf(m_Folders->get_Item(i));
        if (native.empty()) continue;  // names no folder of any drive
        if (IsRealFolder(native)) {
            CFileSystem::DeleteNativeDirectoryContents(native);
            if (::rmdir(native.c_str()) != 0) Os::SetLastErrorFromErrno(errno);
        }
        if (IsRealFolder(native)) result = 0;
    }
    m_Folders = kept;
    m_NativeFolders = std::move(keptNative);
    return result;
}

int CTempDirectoryPool::RemoveDirectory(const String& folder, bool forget) {
    if (folder.IsNull()) return 1;
    ScopeLock lock(&m_Lock);
    int result = 1;
    for (int i = m_Folders->get_Count() - 1; i >= 0; --i) {
        if (!(m_Folders->get_Item(i) == folder)) continue;
        std::string native = m_NativeFolders[static_cast<size_t>(i)];
        if (native.empty()) native = NativeOf(folder);
        if (!native.empty() && IsRealFolder(native)) {
            CFileSystem::DeleteNativeDirectoryContents(native);
            if (::rmdir(native.c_str()) != 0) Os::SetLastErrorFromErrno(errno);
            if (IsRealFolder(native)) result = 0;
        }
        if (!forget) continue;
        m_Folders->RemoveAt(i);
        m_NativeFolders.erase(m_NativeFolders.begin() + i);
    }
    return result;
}

SmartPtr<Base::List<String>> CTempDirectoryPool::GetDirectories() {
    ScopeLock lock(&m_Lock);
    SmartPtr<Base::List<String>> copy = new Base::List<String>();
    for (int i = 0; i < m_Folders->get_Count(); ++i) copy->Add(m_Folders->get_Item(i));
    return copy;
}

int CTempDirectoryPool::RemoveLeftovers(const char16_t* prefix) {
    if (!prefix || !*prefix) return 0;
    const std::string stem = Os::Utf16ToUtf8(std::u16string_view(prefix));
    const std::string base = CUtil::GetTempBaseNative();
    if (base.empty() || stem.find('/') != std::string::npos) return 0;
    // Listed under the lock, so that every folder this pool made is
    // registered by then; each one found exists already, so no new folder
    // can take its name while it is being removed.
    std::vector<std::string> leftovers;
    {
        ScopeLock lock(&m_Lock);
        DIR* dir = ::opendir(base.c_str());
        if (!dir) return 0;
        while (dirent* entry = ::readdir(dir)) {
            const std::string name = entry->d_name;
            if (!IsNumberedName(name, stem)) continue;
            const std::string native = base + "/" + name;
            bool registered = false;
            for (const std::string& own : m_NativeFolders) registered = registered || own == native;
            if (!registered && IsRealFolder(native)) leftovers.push_back(native);
        }
        ::closedir(dir);
    }
    int removed = 0;
    for (const std::string& native : leftovers) {
        CFileSystem::DeleteNativeDirectoryContents(native);
        if (::rmdir(native.c_str()) == 0) ++removed;
    }
    return removed;
}

void CTempDirectoryPool::RemoveAllOnTerminationSignals() {
    static std::once_flag once;
    std::call_once(once, [] {
        if (::pipe2(g_TerminationPipe, O_CLOEXEC) != 0) return;
        std::thread(TerminationThread).detach();
        for (int signo : kTerminationSignals) {
            struct sigaction current {};
            if (::sigaction(signo, nullptr, &current) != 0 || current.sa_handler == SIG_IGN) continue;
            struct sigaction action {};
            action.sa_handler = OnTerminationSignal;
            sigemptyset(&action.sa_mask);
            action.sa_flags = SA_RESTART;
            ::sigaction(signo, &action, nullptr);
        }
    });
    std::lock_guard<std::mutex> guard(g_TerminationMutex);
    g_TerminationPool = this;
}

}  // namespace Platform
