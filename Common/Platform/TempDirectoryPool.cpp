#include "Platform/TempDirectoryPool.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "OsLayer/Files/DriveMap.h"
#include "OsLayer/Files/Paths.h"
#include "OsLayer/LastError.h"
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

}  // namespace

CTempDirectoryPool::CTempDirectoryPool() : m_Counter(0), m_Folders(new Base::List<String>()) {}

CTempDirectoryPool::~CTempDirectoryPool() { RemoveAll(); }

String CTempDirectoryPool::CreateTempDirectory(const char16_t* prefix, int useWindowsTemp, int maxAttempts) {
    int32_t count;
    {
        ScopeLock lock(&m_Lock);
        count = ++m_Counter;
    }
    String name = String::Format(u"%s%d", (prefix && *prefix) ? prefix : u"tmp", count);
    String path = CUtil::CreateTempDirectory(name, useWindowsTemp, maxAttempts);
    if (!path.IsNull() && path.get_Length() > 0) AddDirectory(path);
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
