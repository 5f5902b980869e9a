#include "Platform/TempDirectoryPool.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "OsLayer/Files/DriveMap.h"
#include "OsLayer/Files/Names.h"
#include "OsLayer/Files/Paths.h"
#include "OsLayer/LastError.h"
#include "Platform/Environment.h"
#include "Platform/FileSystem.h"
#include "Platform/Platform.h"

namespace Platform {

using Base::ScopeLock;
using Base::SmartPtr;
using Base::String;

Base::SmartPtr<CTempDirectoryPool> g_TempDirectoryPool = new CTempDirectoryPool();

namespace {

// The native form of a Windows-form path; empty when it has none.
std::string NativeOf(const char16_t* path) {
    if (!path) return std::string();
    Os::Fs::ResolvedPath resolved;
    if (Os::Fs::ResolveWindowsPath(*Os::Fs::DriveMap::Current(), path, resolved) != 0) return std::string();
    return resolved.native;
}

// Creates the missing folders of an absolute native path with mode 0700.
bool MakeNativeChain(const std::string& native) {
    if (native.empty() || native[0] != '/') return false;
    size_t at = 1;
    while (at <= native.size()) {
        size_t end = native.find('/', at);
        if (end == std::string::npos) end = native.size();
        if (end > at) {
            std::string prefix = native.substr(0, end);
            if (::mkdir(prefix.c_str(), 0700) != 0 && errno != EEXIST) {
                Os::SetLastErrorFromErrno(errno);
                return false;
            }
        }
        at = end + 1;
    }
    return true;
}

// Opens the base folder for creating entries in it: a real folder (no
// symlink in its last component) owned by the caller, closed to others.
// -1 with the last error set when it is not safe.
int OpenSafeBase(const std::string& native) {
    int fd = ::open(native.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        Os::SetLastErrorFromErrno(errno);
        return -1;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || st.st_uid != ::geteuid()) {
        ::close(fd);
        Os::SetLastError(Win32::ERROR_ACCESS_DENIED);
        return -1;
    }
    if ((st.st_mode & 077) != 0 && ::fchmod(fd, st.st_mode & 0700) != 0) {
        Os::SetLastErrorFromErrno(errno);
        ::close(fd);
        return -1;
    }
    return fd;
}

// True when a folder (not a symlink to one) stands at the native path.
bool IsRealFolder(const std::string& native) {
    struct stat st {};
    return ::lstat(native.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

CTempDirectoryPool::CTempDirectoryPool() : m_Counter(0), m_Folders(new Base::List<String>()) {}

CTempDirectoryPool::~CTempDirectoryPool() { RemoveAll(); }

String CTempDirectoryPool::GetBaseFolder(int useWindowsTemp) {
    const char16_t* variable = useWindowsTemp ? u"%windir%\\temp" : u"%TEMP%";
    String base(nullptr);
    SmartPtr<CPlatform> platform = CPlatform::GetInstance();
    if (platform) {
        SmartPtr<CUserProfile> user = platform->get_CurrentUserProfile();
        SmartPtr<CEnvironment> userEnvironment = user ? user->get_Environment() : nullptr;
        base = CEnvironment::ExpandWith(variable, userEnvironment.Get(), platform->get_Environment().Get());
    } else {
        SmartPtr<CEnvironment> process = new CEnvironment();
        process->LoadFromProcess();
        base = process->Expand(variable);
    }
    if (base.IsNull() || base.get_Length() == 0 || base.get_Chars(0) == u'%') return String(nullptr);
    return base;
}

String CTempDirectoryPool::CreateTempDirectory(const char16_t* prefix, int useWindowsTemp, int maxAttempts) {
    int32_t count;
    {
        ScopeLock lock(&m_Lock);
        count = ++m_Counter;
    }
    String name = String::Format(u"%s%d", (prefix && *prefix) ? prefix : u"tmp", count);

    String base = GetBaseFolder(useWindowsTemp);
    if (base.IsNull()) return String(nullptr);
    std::string nativeBase = NativeOf(base);
    if (nativeBase.empty()) return String(nullptr);
    if (!IsRealFolder(nativeBase) && !MakeNativeChain(nativeBase)) return String(nullptr);
    int baseFd = OpenSafeBase(nativeBase);
    if (baseFd < 0) return String(nullptr);

    String created(nullptr);
    std::string createdNative;
    for (int i = 0; i < maxAttempts; ++i) {
        String leaf = String::Format(u"%s%d", name, i);
        std::string nativeLeaf;
        if (Os::Fs::WindowsNameToNative(leaf.View(), nativeLeaf) != 0) {
            Os::SetLastError(Win32::ERROR_INVALID_NAME);
            break;
        }
        // mkdirat never follows and never succeeds on an existing name.
        if (::mkdirat(baseFd, nativeLeaf.c_str(), 0700) == 0) {
            created = CFileSystem::CombinePath(base, leaf);
            createdNative = nativeBase + (nativeBase == "/" ? "" : "/") + nativeLeaf;
            break;
        }
        if (errno != EEXIST) {
            Os::SetLastErrorFromErrno(errno);
            break;
        }
    }
    ::close(baseFd);
    if (created.IsNull()) return created;
    {
        ScopeLock lock(&m_Lock);
        m_Folders->Add(created);
        m_NativeFolders.push_back(createdNative);
    }
    return created;
}

int CTempDirectoryPool::AddDirectory(String path) {
    if (path.IsNull() || path.get_Length() == 0) return 0;
    std::string native = NativeOf(path);
    ScopeLock lock(&m_Lock);
    m_Folders->Add(path);
    m_NativeFolders.push_back(native);
    return 1;
}

int CTempDirectoryPool::RemoveAll() {
    ScopeLock lock(&m_Lock);
    int result = 1;
    for (int i = 0; i < m_Folders->get_Count(); ++i) {
        std::string native = m_NativeFolders[static_cast<size_t>(i)];
        if (native.empty()) native = NativeOf(m_Folders->get_Item(i));
        if (native.empty()) continue;  // names no folder of any drive
        if (IsRealFolder(native)) {
            CFileSystem::DeleteNativeDirectoryContents(native);
            if (::rmdir(native.c_str()) != 0) Os::SetLastErrorFromErrno(errno);
        }
        if (IsRealFolder(native)) result = 0;
    }
    m_Folders->Clear();
    m_NativeFolders.clear();
    return result;
}

SmartPtr<Base::List<String>> CTempDirectoryPool::GetDirectories() {
    ScopeLock lock(&m_Lock);
    SmartPtr<Base::List<String>> copy = new Base::List<String>();
    for (int i = 0; i < m_Folders->get_Count(); ++i) copy->Add(m_Folders->get_Item(i));
    return copy;
}

}  // namespace Platform
