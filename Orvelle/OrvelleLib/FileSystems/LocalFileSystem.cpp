#include "OrvelleLib/FileSystems/LocalFileSystem.h"

#include <algorithm>
#include <string_view>
#include <vector>

#include "Base/Exception.h"
#include "OrvelleLib/FileSystems/FileSystemUtil.h"
#include "OrvelleLib/FileSystems/TemporaryCopyRecord.h"
#include "OsLayer/Files/Files.h"
#include "OsLayer/Files/Trash.h"
#include "OsLayer/LastError.h"
#include "Platform/Platform.h"
#include "Platform/UserProfile.h"

namespace OrvelleLib {

using Win32::DWORD;

namespace {

// New files and folders are the user's alone, as a Windows profile's
// inherited rights make them (nothing on the wire carries a mode): a
// migrated private key must not land readable by everyone.
constexpr mode_t kPrivateFileMode = 0600;
constexpr mode_t kPrivateFolderMode = 0700;

// The recycle bin takes paths of at most this many characters.
constexpr size_t kMaxRecyclePath = 260;

// The process environment, for a process without a platform instance.
Base::SmartPtr<Platform::CEnvironment> ProcessEnvironment() {
    static Base::SmartPtr<Platform::CEnvironment> env = [] {
        Base::SmartPtr<Platform::CEnvironment> e = new Platform::CEnvironment();
        e->LoadFromProcess();
        return e;
    }();
    return env;
}

Base::String ToBaseString(const std::u16string& text) { return Base::String(std::u16string_view(text)); }

Base::SmartPtr<CFileInfo> MakeInfo(const char16_t* name, const Os::Fs::FindData& d) {
    return new CFileInfo(name, d.size, d.lastWriteTime, d.lastAccessTime, d.creationTime, d.attributes);
}

}  // namespace

CLocalFileSystem::CLocalFileSystem() : CLocalFileSystem(nullptr) {}

CLocalFileSystem::CLocalFileSystem(std::shared_ptr<const Os::Fs::DriveMap> drives) : m_Drives(std::move(drives)) {
    m_Tracker = new CCreatedFileTracker(this);
}

CLocalFileSystem::~CLocalFileSystem() = default;

Base::SmartPtr<CLocalFileSystem> CLocalFileSystem::GetProcessInstance() {
    static Base::SmartPtr<CLocalFileSystem> instance(new CLocalFileSystem());
    return instance;
}

std::shared_ptr<const Os::Fs::DriveMap> CLocalFileSystem::Drives() const {
    if (m_Drives) return m_Drives;
    std::shared_ptr<const Os::Fs::DriveMap> current = Os::Fs::DriveMap::Current();
    if (current) return current;
    static const std::shared_ptr<const Os::Fs::DriveMap> empty = std::make_shared<const Os::Fs::DriveMap>();
    return empty;
}

void CLocalFileSystem::SetErrorFromThread() { SetError(Os::GetLastError()); }

void CLocalFileSystem::SetEnvironments(Base::SmartPtr<Platform::CEnvironment> machine,
                                       Base::SmartPtr<Platform::CEnvironment> user) {
    Base::ScopeLock lock(&m_EnvLock);
    m_MachineEnv = machine;
    m_UserEnv = user;
    m_HasEnvironments = true;
}

// ---- Information, drives and volumes -------------------------------------------------

Base::SmartPtr<CFileSystemInfo> CLocalFileSystem::GetFileSystemInfo() { return CFileSystemInfo::MakeWindows(); }

Base::SmartPtr<Base::List<Base::String>> CLocalFileSystem::GetDriveRoots() {
    SetError(0);
    auto drives = Drives();
    Base::SmartPtr<Base::List<Base::String>> result = new Base::List<Base::String>();
    for (char16_t letter = u'a'; letter <= u'z'; ++letter) {
        const char16_t root[4] = {letter, u':', u'\\', 0};
        Win32::UINT type = Os::Fs::GetDriveType(*drives, root);
        if (type == Win32::DRIVE_REMOVABLE || type == Win32::DRIVE_FIXED) result->Add(CDriveInfo::MakeDriveName(letter));
    }
    return result;
}

Base::SmartPtr<Base::List<Base::SmartPtr<CDriveInfo>>> CLocalFileSystem::GetDrives() {
    SetError(0);
    auto drives = Drives();
    Base::SmartPtr<Base::List<Base::SmartPtr<CDriveInfo>>> result = new Base::List<Base::SmartPtr<CDriveInfo>>();
    for (char16_t letter = u'a'; letter <= u'z'; ++letter) {
        const char16_t root[4] = {letter, u':', u'\\', 0};
        Win32::UINT type = Os::Fs::GetDriveType(*drives, root);
        if (type >= Win32::DRIVE_REMOVABLE && type <= Win32::DRIVE_RAMDISK)
            result->Add(new CDriveInfo(CDriveInfo::MakeDriveName(letter), static_cast<int>(type)));
    }
    return result;
}

Base::SmartPtr<Platform::CVolumeInformation> CLocalFileSystem::GetVolumeInformation_(const char16_t* driveRoot) {
    SetError(0);
    if (!driveRoot) return nullptr;
    std::u16string path(driveRoot);
    if (path.empty() || path.back() != u'\\') path.push_back(u'\\');
    // The label is the drive's; a deeper path is measured on the file system
    // that holds its nearest existing folder (a drive may hold several).
    std::u16string root = path.size() >= 3 && path[1] == u':' ? path.substr(0, 3) : path;
    auto drives = Drives();
    Os::Fs::VolumeInfo info;
    uint64_t freeToCaller = 0, total = 0;
    if (!Os::Fs::GetVolumeInformation(*drives, root.c_str(), info)) {
        SetErrorFromThread();
        return nullptr;
    }
    std::u16string measured = path;
    for (;;) {
        if (Os::Fs::GetDiskFreeSpaceEx(*drives, measured.c_str(), &freeToCaller, &total, nullptr)) break;
        Win32::DWORD error = Os::GetLastError();
        while (measured.size() > root.size() && measured.back() == u'\\') measured.pop_back();
        size_t cut = measured.find_last_of(u'\\');
        if ((error != Win32::ERROR_PATH_NOT_FOUND && error != Win32::ERROR_FILE_NOT_FOUND) ||
            measured.size() <= root.size() || cut == std::u16string::npos) {
            SetError(error);
            return nullptr;
        }
        measured.resize(cut + 1 < root.size() ? root.size() : cut + 1);
    }
    return new Platform::CVolumeInformation(ToBaseString(info.label).c_str(), freeToCaller, total);
}

Base::String CLocalFileSystem::ExpandEnvironmentVariables(const char16_t* text) {
    SetError(0);
    if (!text) HV_THROW(new Base::ArgumentNullException(u"SourceStr is NULL"));
    Base::SmartPtr<Platform::CEnvironment> machine, user;
    {
        Base::ScopeLock lock(&m_EnvLock);
        if (m_HasEnvironments) {
            machine = m_MachineEnv;
            user = m_UserEnv;
        }
    }
    if (!machine && !user) {
        Base::SmartPtr<Platform::CPlatform> platform = Platform::CPlatform::GetInstance();
        if (platform) {
            machine = platform->get_Environment();
            Base::SmartPtr<Platform::CUserProfile> profile = platform->get_CurrentUserProfile();
            if (profile) user = profile->get_Environment();
        } else {
            machine = ProcessEnvironment();
        }
    }
    Base::String result(std::u16string_view{text});
    if (machine) result = machine->Expand(result);
    if (user) result = user->Expand(result);
    return result;
}

// ---- Files by handle ---------------------------------------------------------------------

namespace {

bool WantsWrite(DWORD access) {
    return (access & (Win32::GENERIC_WRITE | Win32::GENERIC_ALL | Win32::FILE_WRITE_DATA | Win32::FILE_APPEND_DATA)) != 0;
}

// A path without trailing separators: the form own entries are kept and
// compared in.
std::u16string_view Trimmed(std::u16string_view path) {
    while (path.size() > 3 && (path.back() == u'\\' || path.back() == u'/')) path.remove_suffix(1);
    return path;
}

std::u16string_view LastName(std::u16string_view path) {
    path = Trimmed(path);
    const size_t cut = path.find_last_of(u"\\/");
    return cut == std::u16string_view::npos ? path : path.substr(cut + 1);
}

}  // namespace


void* CLocalFileSystem::CreateFile_(const char16_t* path, DWORD desiredAccess, DWORD shareMode,
                                    DWORD creationDisposition, DWORD flagsAndAttributes) {
    SetError(0);
    auto drives = Drives();
    // A temporary copy is kept in the per-user record until it is finished,
    // so that one left by a killed program is known and removed later
    // (TemporaryCopyRecord.h): before the first one of this process, and
    // when its name is taken (by a left-over of the same copy, killed).
    const bool temporary = path && WantsWrite(desiredAccess) &&
                           (creationDisposition == Win32::CREATE_NEW || creationDisposition == Win32::CREATE_ALWAYS) &&
                           IsTemporaryCopyName(LastName(path));
    if (temporary && !CTemporaryCopyRecord::Started()) CTemporaryCopyRecord::RemoveLeftOvers();
    Win32::HANDLE h = Os::Fs::CreateFile(*drives, path, desiredAccess, shareMode, creationDisposition, flagsAndAttributes,
                                         kPrivateFileMode);
    if (h == Win32::INVALID_HANDLE_VALUE && temporary && creationDisposition == Win32::CREATE_NEW &&
        Os::GetLastError() == Win32::ERROR_FILE_EXISTS && CTemporaryCopyRecord::RemoveLeftOvers() > 0)
        h = Os::Fs::CreateFile(*drives, path, desiredAccess, shareMode, creationDisposition, flagsAndAttributes,
                               kPrivateFileMode);
    if (h == Win32::INVALID_HANDLE_VALUE) {
        SetErrorFromThread();
        return h;
    }
    const DWORD createError = Os::GetLastError();  // 183: an existing file was opened
    if (temporary) CTemporaryCopyRecord::Note(Os::Fs::NativeDescriptor(h));
    // Noted as its own before the tracker can hand it to a walk.
    NoteOpened(h, path, desiredAccess, creationDisposition, createError);
    if (m_TrackingEnabled.load() &&
        (creationDisposition == Win32::CREATE_ALWAYS || creationDisposition == Win32::CREATE_NEW))
        m_Tracker->AddFile(h, path);
    return h;
}


void CLocalFileSystem::NoteOpened(void* handle, const char16_t* path, DWORD desiredAccess, DWORD disposition,
                                  DWORD createError) {
    if (!path || !WantsWrite(desiredAccess)) return;
    Os::Fs::FileIdentity id;
    if (!Os::Fs::GetHandleIdentity(handle, id) || id.isFolder) return;
    // A new file, or one whose old contents this open threw away.
    const bool made = disposition == Win32::CREATE_NEW || disposition == Win32::TRUNCATE_EXISTING ||
                      disposition == Win32::CREATE_ALWAYS ||
                      (disposition == Win32::OPEN_ALWAYS && createError != Win32::ERROR_ALREADY_EXISTS);
    std::lock_guard<std::mutex> lock(m_OwnLock);
    m_WriteHandles[handle] = WriteHandle{std::u16string(Trimmed(path))};
    const IdentityKey key{id.device, id.inode};
    auto it = m_Own.find(key);
    if (it != m_Own.end() && it->second.identity.SameFile(id)) {
        // Another handle of an own file (a section of a parallel copy).
        it->second.handles.push_back(handle);
    } else if (made) {
        OwnEntry entry;
        entry.path = Trimmed(path);
        entry.handles.push_back(handle);
        entry.identity = id;
        m_Own[key] = std::move(entry);
    }
}

void CLocalFileSystem::NoteClosed(void* handle, bool) {
    std::lock_guard<std::mutex> lock(m_OwnLock);
    m_WriteHandles.erase(handle);
    for (auto it = m_Own.begin(); it != m_Own.end(); ++it) {
        std::vector<void*>& handles = it->second.handles;
        auto found = std::find(handles.begin(), handles.end(), handle);
        if (found == handles.end()) continue;
        handles.erase(found);
        // A closed file under a real name is the user's from now on.
        if (handles.empty() && !IsTemporaryCopyName(LastName(it->second.path))) {
            if (m_Walking) m_ClosedDuringWalk[it->first] = it->second;
            m_Own.erase(it);
        }
        return;
    }
}

CLocalFileSystem::OwnEntry* CLocalFileSystem::FindOwnLocked(const Os::Fs::FileIdentity& id, std::u16string_view path,
                                                            bool folder) {
    auto it = m_Own.find(IdentityKey{id.device, id.inode});
    if (it == m_Own.end() || it->second.folder != folder || !it->second.identity.SameFile(id) ||
        it->second.path != Trimmed(path))
        return nullptr;
    return &it->second;
}

bool CLocalFileSystem::IsOwn(const char16_t* path, bool folder, bool take) {
    if (!path) return false;
    Os::Fs::FileIdentity id;
    if (!Os::Fs::GetFileIdentity(*Drives(), path, id) || id.isFolder != folder) return false;
    std::lock_guard<std::mutex> lock(m_OwnLock);
    if (!FindOwnLocked(id, path, folder)) return false;
    if (take) {
        if (!folder) CTemporaryCopyRecord::Forget(id.device, id.inode);
        m_Own.erase(IdentityKey{id.device, id.inode});
    }
    return true;
}

void* CLocalFileSystem::HeldForWriting(const char16_t* path) {
    if (!path) return nullptr;
    const std::u16string_view wanted = Trimmed(path);
    std::lock_guard<std::mutex> lock(m_OwnLock);
    for (const auto& [handle, held] : m_WriteHandles)
        if (held.path == wanted) return handle;
    return nullptr;
}

int CLocalFileSystem::ReadFile_(void* handle, void* buffer, DWORD count, DWORD* bytesRead) {
    SetError(0);
    int ok = Os::Fs::ReadFile(handle, buffer, count, bytesRead);
    if (!ok) SetErrorFromThread();
    return ok;
}

int CLocalFileSystem::WriteFile_(void* handle, const void* buffer, DWORD count, DWORD* bytesWritten) {
    SetError(0);
    int ok = Os::Fs::WriteFile(handle, buffer, count, bytesWritten);
    if (!ok) SetErrorFromThread();
    return ok;
}

int CLocalFileSystem::SetFilePointerEx_(void* handle, Win32::LARGE_INTEGER distance, Win32::LARGE_INTEGER* newPosition,
                                        DWORD moveMethod) {
    SetError(0);
    int64_t position = 0;
    int ok = Os::Fs::SetFilePointerEx(handle, distance.QuadPart, &position, moveMethod);
    if (!ok) {
        SetErrorFromThread();
        return ok;
    }
    if (newPosition) newPosition->QuadPart = position;
    return ok;
}

int CLocalFileSystem::SetFileTime_(void* handle, const Win32::FILETIME* creation, const Win32::FILETIME* lastAccess,
                                   const Win32::FILETIME* lastWrite) {
    SetError(0);
    int ok = Os::Fs::SetFileTime(handle, creation, lastAccess, lastWrite);
    if (!ok) SetErrorFromThread();
    return ok;
}

int CLocalFileSystem::CloseFile(void* handle) {
    SetError(0);
    int ok = 0;
    DWORD error = 0;
    auto close = [&] {
        int r = Os::Fs::CloseHandle(handle);
        error = r ? 0 : Os::GetLastError();
        return r;
    };
    // A tracked handle leaves the table and closes under the tracker's lock.
    if (!m_Tracker->CloseTracked(handle, close, &ok)) ok = close();
    NoteClosed(handle, ok != 0);
    if (!ok) SetError(error);
    return ok;
}

// ---- Files and folders by path ------------------------------------------------------------

Base::SmartPtr<CFileInfo> CLocalFileSystem::GetFileInfo(const char16_t* path) {
    SetError(0);
    if (!path) HV_THROW(new Base::ArgumentNullException(u"Argument FileFullPath is NULL"));
    auto drives = Drives();
    Os::Fs::FindData data;
    if (!Os::Fs::GetFindData(*drives, path, data)) {
        SetErrorFromThread();
        return nullptr;
    }
    Base::String name = GetFileName(Base::String(std::u16string_view(path)));
    return MakeInfo(name.c_str(), data);
}

int CLocalFileSystem::DeleteToRecycleBin(const Os::Fs::DriveMap& drives, const char16_t* path) {
    if (!path) return 0;
    if (std::u16string_view(path).size() > kMaxRecyclePath) return 0;
    return Os::Fs::MoveToTrash(drives, path) ? 1 : 0;
}

int CLocalFileSystem::DeleteToRecycleBin(const char16_t* path) { return DeleteToRecycleBin(*Drives(), path); }

int CLocalFileSystem::DeleteFile_(const char16_t* path) {
    SetError(0);
    auto drives = Drives();
    // A file of this instance's own (an unfinished copy) is deleted for good:
    // the Trash would keep every interrupted transfer, and the next disk
    // check would count it. Anything else goes to the Trash first.
    if (path && !IsOwn(path, false, true) && DeleteToRecycleBin(*drives, path)) return 1;
    int ok = Os::Fs::DeleteFile(*drives, path);
    SetErrorFromThread();
    return ok;
}

int CLocalFileSystem::RemoveFile(const char16_t* path) {
    SetError(0);
    int ok = Os::Fs::DeleteFile(*Drives(), path);
    SetErrorFromThread();
    return ok;
}

int CLocalFileSystem::RenameFile(const char16_t* existingPath, const char16_t* newPath) {
    auto drives = Drives();
    // Mostly no handle of this instance holds the target: then the move
    // itself tells what it moved (the source's identity as it found it),
    // without the source looked up again before it and the target after it.
    void* held = HeldForWriting(newPath);
    if (!held) {
        Os::Fs::MoveOutcome moved;
        const int ok = Os::Fs::MoveFileEx(*drives, existingPath, newPath, Win32::MOVEFILE_COPY_ALLOWED, &moved);
        SetErrorFromThread();
        if (!ok || !moved.sourceKnown || !newPath) return ok;
        Os::Fs::FileIdentity id = moved.source;
        {
            std::lock_guard<std::mutex> lock(m_OwnLock);
            if (!FindOwnLocked(id, existingPath, id.isFolder)) return ok;
            if (moved.renamed) {
                UpdateOwnAfterRename(id, newPath);
                return ok;
            }
        }
        // A copy across devices is another file: as found under the new name.
        if (Os::Fs::GetFileIdentity(*drives, newPath, id)) {
            std::lock_guard<std::mutex> lock(m_OwnLock);
            UpdateOwnAfterRename(id, newPath);
        }
        return ok;
    }
    Os::Fs::FileIdentity id;
    // One look at what is there tells whether it is this instance's own file
    // or folder (IsOwn, without asking the disk again).
    bool ownFile = false, ownFolder = false;
    if (existingPath && Os::Fs::GetFileIdentity(*drives, existingPath, id)) {
        std::lock_guard<std::mutex> lock(m_OwnLock);
        if (FindOwnLocked(id, existingPath, id.isFolder)) (id.isFolder ? ownFolder : ownFile) = true;
    }
    if (!ownFile) held = nullptr;
    int ok = held ? Os::Fs::MoveFileOverHeld(*drives, existingPath, newPath, held)
                  : Os::Fs::MoveFile(*drives, existingPath, newPath);
    SetErrorFromThread();
    if (ok && (ownFile || ownFolder) && newPath && Os::Fs::GetFileIdentity(*drives, newPath, id)) {
        std::lock_guard<std::mutex> lock(m_OwnLock);
        UpdateOwnAfterRename(id, newPath);
    }
    return ok;
}

void CLocalFileSystem::UpdateOwnAfterRename(const Os::Fs::FileIdentity& id, const char16_t* newPath) {
    auto it = m_Own.find(IdentityKey{id.device, id.inode});
    if (it != m_Own.end() && it->second.identity.SameFile(id)) {
        // Away from its temporary name: no longer a copy in flight.
        if (!it->second.folder && it->second.path != Trimmed(newPath)) CTemporaryCopyRecord::Forget(id.device, id.inode);
        it->second.path = Trimmed(newPath);
        // Under its real name it is finished (a file still open stays
        // its own until it is closed).
        if (it->second.handles.empty() && !IsTemporaryCopyName(LastName(newPath))) m_Own.erase(it);
    }
}

DWORD CLocalFileSystem::GetFileAttributes_(const char16_t* path) {
    DWORD a = Os::Fs::GetFileAttributes(*Drives(), path);
    SetErrorFromThread();
    return a;
}

int CLocalFileSystem::SetFileAttributes_(const char16_t* path, DWORD attributes) {
    int ok = Os::Fs::SetFileAttributes(*Drives(), path, attributes);
    SetErrorFromThread();
    return ok;
}

int CLocalFileSystem::FolderExists(const char16_t* path) {
    DWORD a = Os::Fs::GetFileAttributes(*Drives(), path);
    SetErrorFromThread();
    return a != Win32::INVALID_FILE_ATTRIBUTES && (a & Win32::FILE_ATTRIBUTE_DIRECTORY) != 0 ? 1 : 0;
}

int CLocalFileSystem::CreateFolder(const char16_t* path) {
    auto drives = Drives();
    DWORD code = Os::Fs::CreateDirectories(*drives, path, kPrivateFolderMode);
    Os::Fs::FileIdentity id;
    if (code == 0 && IsTemporaryCopyName(LastName(path)) && Os::Fs::GetFileIdentity(*drives, path, id)) {
        std::lock_guard<std::mutex> lock(m_OwnLock);
        OwnEntry entry;
        entry.path = Trimmed(path);
        entry.folder = true;
        entry.identity = id;
        m_Own[IdentityKey{id.device, id.inode}] = std::move(entry);
    }
    SetError(code);
    return code == 0 ? 1 : 0;
}

int CLocalFileSystem::DeleteFolder(const char16_t* path) {
    SetError(0);
    auto drives = Drives();
    if (path && !IsOwn(path, true, true) && DeleteToRecycleBin(*drives, path)) return 1;
    // Never descends through a symlink: a linked folder loses only its link.
    Os::Fs::DeleteFolderContents(*drives, path);
    int ok = Os::Fs::RemoveDirectory(*drives, path);
    SetErrorFromThread();
    return ok;
}

Base::SmartPtr<Base::List<Base::SmartPtr<CFileInfo>>> CLocalFileSystem::ListEntries(const char16_t* folderPath, bool folders) {
    SetError(0);
    auto drives = Drives();
    DWORD a = Os::Fs::GetFileAttributes(*drives, folderPath);
    if (a == Win32::INVALID_FILE_ATTRIBUTES) {
        SetErrorFromThread();
        return nullptr;
    }
    if ((a & Win32::FILE_ATTRIBUTE_DIRECTORY) == 0) {
        // A file is not a folder to list (never reported as success).
        SetError(Win32::ERROR_DIRECTORY);
        return nullptr;
    }
    std::vector<Os::Fs::FindData> entries;
    if (!Os::Fs::ListFolder(*drives, folderPath, entries,
                            folders ? Os::Fs::ListOnly::Folders : Os::Fs::ListOnly::Files,
                            folders ? Os::Fs::SpecialEntries::LeftOut : Os::Fs::SpecialEntries::Listed)) {
        SetErrorFromThread();
        return nullptr;
    }
    Base::SmartPtr<Base::List<Base::SmartPtr<CFileInfo>>> result = new Base::List<Base::SmartPtr<CFileInfo>>();
    for (const Os::Fs::FindData& d : entries) {
        if (d.name == u"." || d.name == u"..") continue;
        result->Add(MakeInfo(d.name.c_str(), d));
    }
    return result;
}

Base::SmartPtr<Base::List<Base::SmartPtr<CFileInfo>>> CLocalFileSystem::GetFiles(const char16_t* folderPath) {
    return ListEntries(folderPath, false);
}

Base::SmartPtr<Base::List<Base::SmartPtr<CFileInfo>>> CLocalFileSystem::GetSubFolders(const char16_t* folderPath) {
    return ListEntries(folderPath, true);
}

DWORD CLocalFileSystem::GetLastError() { return m_LastError.load(std::memory_order_relaxed); }

// ---- Incomplete files ------------------------------------------------------------------

int CLocalFileSystem::DeleteIncompleteFiles() {
    std::lock_guard<std::mutex> serial(m_DeleteIncompleteMutex);
    int previous = m_TrackingEnabled.exchange(0);
    auto drives = Drives();
    {
        std::lock_guard<std::mutex> lock(m_OwnLock);
        m_Walking = true;
        m_ClosedDuringWalk.clear();
    }
    // Whether the entry at path is still the one this instance made (the
    // walk closes the files it hands over, which makes them the user's in
    // the books; those it closed count as made all the same).
    auto stillOwn = [&](std::u16string_view path, bool folder, bool closedCount) {
        Os::Fs::FileIdentity id;
        if (!Os::Fs::GetFileIdentity(*drives, std::u16string(path).c_str(), id) || id.isFolder != folder) return false;
        std::lock_guard<std::mutex> lock(m_OwnLock);
        if (FindOwnLocked(id, path, folder)) return true;
        if (!closedCount) return false;
        auto it = m_ClosedDuringWalk.find(IdentityKey{id.device, id.inode});
        return it != m_ClosedDuringWalk.end() && it->second.identity.SameFile(id) && it->second.path == Trimmed(path);
    };
    m_Tracker->DeleteIncompleteFiles([&](const Base::String& path) {
        if (stillOwn(path.View(), false, true)) RemoveFile(path);
    });
    // Temporary copies that were never renamed to their real names.
    std::vector<OwnEntry> temporary;
    {
        std::lock_guard<std::mutex> lock(m_OwnLock);
        for (const auto& [key, entry] : m_Own)
            if (IsTemporaryCopyName(LastName(entry.path))) temporary.push_back(entry);
    }
    for (const OwnEntry& entry : temporary) {
        if (!stillOwn(entry.path, entry.folder, false)) continue;
        if (entry.folder)
            Os::Fs::DeleteFolderTree(*drives, entry.path.c_str());
        else
            RemoveFile(entry.path.c_str());
    }
    {
        std::lock_guard<std::mutex> lock(m_OwnLock);
        for (const OwnEntry& entry : temporary) {
            auto it = m_Own.find(IdentityKey{entry.identity.device, entry.identity.inode});
            if (it != m_Own.end() && it->second.path == entry.path) {
                if (!entry.folder) CTemporaryCopyRecord::Forget(entry.identity.device, entry.identity.inode);
                m_Own.erase(it);
            }
        }
        m_Walking = false;
        m_ClosedDuringWalk.clear();
    }
    m_TrackingEnabled.store(previous);
    return 1;
}

}  // namespace OrvelleLib
