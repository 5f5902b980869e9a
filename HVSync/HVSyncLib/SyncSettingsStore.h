#pragma once
// CSyncSettingsStore: the folder-sync settings of each other computer, kept
// under "HKCU\Software\Halvern Share\Sync Settings\<other computer's name>":
//
//   SyncDir, ConflictRes        REG_DWORD   the engine's direction and conflict resolution
//   DefaultFolders\<name>       REG_DWORD   1/0: a built-in pair switched on or off
//   AddedFolders\1, \2, ...     keys        DisplayName, Local, Remote (REG_SZ), Enabled (REG_DWORD)
//
// The data moves between the registry and the process-wide core's sync
// engine: Load merges the stored state into the engine's defaults, Save
// replaces the whole subkey of the connected computer.
//
//   if (!HVSyncLib::CSyncSettingsStore::Load()) { /* first sync: engine defaults */ }
//   ...
//   HVSyncLib::CSyncSettingsStore::Save();
//
// The other computer's name becomes a key name only when it is plain
// (IsPlainComputerName); any other answer counts as no name at all, so a
// peer can never steer the store to a key outside its own subkey.
//
// All static, user-interface thread only. The name lookup and the remote
// folder checks are remote calls through the exceptionless file system: they
// block until the other computer answers or the call times out, and never
// throw.
#include "Base/Object.h"
#include "Base/SmartPtr.h"
#include "Base/String.h"
#include "OrvelleLib/FileSystems/FileSystem.h"
#include "OrvelleLib/Sync/SyncItem.h"
#include "Platform/RegistryKey.h"

namespace HVSyncLib {

class CSyncSettingsStore : public virtual Base::Object {
public:
    static constexpr const char16_t* KeyName = u"HKCU\\Software\\Halvern Share\\Sync Settings";

    ~CSyncSettingsStore() override;

    // The other computer's "%COMPUTERNAME%", or the null String when none
    // could be obtained or it is not a plain name.
    static Base::String GetRemoteComputerName();
    // Not empty, at most 255 characters, no "\", "/" or control character,
    // and not "." or "..".
    static bool IsPlainComputerName(const Base::String& name);

    static Win32::BOOL Load();
    static Win32::BOOL Save();

    // The steps of Load. A null key: ArgumentNullException "Argument
    // SettingsKey is NULL" / "Argument FolderKey is NULL".
    static Win32::BOOL LoadSyncOptions(Base::SmartPtr<Platform::CRegistryKey> settingsKey);
    static Win32::BOOL LoadDefaultFolders(Base::SmartPtr<Platform::CRegistryKey> settingsKey);
    static Win32::BOOL LoadAddedFolders(Base::SmartPtr<Platform::CRegistryKey> settingsKey);
    static Win32::BOOL LoadAddedFolder(Base::SmartPtr<Platform::CRegistryKey> folderKey);

    // The steps of Save. Null arguments: "Argument SettingsKey is NULL",
    // "Argument Key is NULL", "Argument Item is NULL".
    static Win32::BOOL SaveDefaultFolders(Base::SmartPtr<Platform::CRegistryKey> settingsKey);
    static Win32::BOOL SaveAddedFolders(Base::SmartPtr<Platform::CRegistryKey> settingsKey);
    static Win32::BOOL SaveAddedFolder(Base::SmartPtr<Platform::CRegistryKey> key,
                                       Base::SmartPtr<OrvelleLib::CSyncItem> item, int index);

    // The local folder on this computer, then the remote one on the other
    // computer; both must pass.
    static Win32::BOOL ValidateAddedFolders(const char16_t* localPath, const char16_t* remotePath);
    // Null file system: ArgumentNullException "Argument pFS is NULL".
    static Win32::BOOL ValidateAddedFolder(OrvelleLib::IFileSystem* fileSystem, const char16_t* path);

private:
    CSyncSettingsStore() = default;
};

}  // namespace HVSyncLib
