/*
 * Carries one computer's sync settings between its registry subkey and the running sync engine, in
 * either direction. Both directions begin with a remote call for the other computer's name, since
 * that name picks the subkey, and give up with 0 before touching the store when there is none. The
 * steps keep no state of their own: each fetches the engine again through the core, and the walks
 * over folder pairs share one helper that splits built-in pairs from added ones. A stored added
 * pair becomes an engine item only after both of its folders have passed validation.
 */
#include "HVSyncLib/SyncSettingsStore.h"

#include <map>

#include "Base/Exception.h"
#include "HVSyncLib/CoreUiState.h"
#include "OrvelleLib/FileSystems/ExceptionlessFileSystem.h"
#include "OrvelleLib/Sync/SyncFolderValidator.h"
#include "OsLayer/Win32Values.h"
#include "Platform/Platform.h"
#include "Platform/Registry.h"
#include "Platform/RegistryValue.h"

using Base::SmartPtr;
using Base::String;

namespace HVSyncLib {

namespace {

// A missing core and a core without an engine both come back as null, so callers need a single
// check.
SmartPtr<OrvelleLib::CSyncEngine> Engine() {
    SmartPtr<CCoreUiState> core = CCoreUiState::GetInstance();
    return core ? core->GetSyncEngine() : nullptr;
}

// The lock is needed only while LocalSystem is read. The returned SmartPtr is used after it has
// been released.
SmartPtr<OrvelleLib::IFileSystem> LocalFileSystem(OrvelleLib::CSyncEngine* engine) {
    Base::ScopeLock lock(engine->get_Lock());
    return engine->LocalSystem ? engine->LocalSystem->get_FileSystem() : nullptr;
}

// The other computer's file system behind the exception-free wrapper.
SmartPtr<OrvelleLib::IFileSystem> RemoteFileSystem(OrvelleLib::CSyncEngine* engine) {
    SmartPtr<OrvelleLib::IFileSystem> inner;
    {
        // The inner scope ends the lock before the wrapper is built. The remote calls made through
        // the wrapper then run unlocked, so a slow peer does not hold up other users of the
        // engine's lock.
        Base::ScopeLock lock(engine->get_Lock());
        if (engine->RemoteSystem) inner = engine->RemoteSystem->get_FileSystem();
    }
    if (!inner) return nullptr;
    return SmartPtr<OrvelleLib::IFileSystem>(new OrvelleLib::CExceptionlessFileSystem(inner.Get()));
}

// A missing value and a value of another type both give false and leave `value` as it was.
bool ReadDword(Platform::CRegistryKey* key, const char16_t* name, uint32_t& value) {
    SmartPtr<Platform::CRegistryValue> v = key->GetValue(name);
    if (!v || v->get_Type() != Win32::REG_DWORD) return false;
    value = v->get_DwordData();
    return true;
}

// Only a null String fails here; an empty text is accepted. An empty Local or Remote is turned
// down later by ValidateAddedFolder, while an empty DisplayName is let through.
bool ReadText(Platform::CRegistryKey* key, const char16_t* name, String& value) {
    SmartPtr<Platform::CRegistryValue> v = key->GetValue(name);
    if (!v || (v->get_Type() != Win32::REG_SZ && v->get_Type() != Win32::REG_EXPAND_SZ)) return false;
    value = v->get_StringData();
    return !value.IsNull();
}

// The null String and the zero-length String are distinct values; both count as no text here.
bool Empty(const String& s) { return s.IsNull() || s.get_Length() == 0; }

// Calls `visit` for each of the engine's items that is (`userAdded`) or is
// not a folder pair the user added, until it answers false. False when there
// is no engine or no item list, or `visit` stopped.
template <class Visit>
bool VisitSyncItems(bool userAdded, Visit visit) {
    SmartPtr<OrvelleLib::CSyncEngine> engine = Engine();
    // The items are the init task's until it has handed them over.
    if (!engine || !engine->Initialized.load(std::memory_order_acquire) || !engine->SyncItems) return false;
    SmartPtr<Base::List<SmartPtr<OrvelleLib::CSyncItem>>> items = engine->get_SyncItems();
    if (!items) return false;
    for (int i = 0; i < items->get_Count(); ++i) {
        SmartPtr<OrvelleLib::CSyncItem> item = items->get_Item(i);
        // The flag is an integer, so it is reduced to a bool before the comparison; any nonzero
        // value means user-added.
        if (!item || (item->get_IsUserAdded() != 0) != userAdded) continue;
        if (!visit(item)) return false;
    }
    // Reached also when no item matched, so an engine without added pairs still saves its (empty)
    // AddedFolders key successfully.
    return true;
}

}  // namespace

CSyncSettingsStore::~CSyncSettingsStore() = default;

bool CSyncSettingsStore::IsPlainComputerName(const String& name) {
    // 255 characters is the longest name a registry key can have.
    if (Empty(name) || name.get_Length() > 255) return false;
    if (name == u"." || name == u"..") return false;
    for (int i = 0; i < name.get_Length(); ++i) {
        const char16_t c = name.get_Chars(i);
        // A backslash separates keys in a registry path, so "PC\X" would name a key X below PC; it
        // is refused at index 2.
        if (c == u'\\' || c == u'/' || c < 0x20 || c == 0x7F) return false;
    }
    return true;
}

String CSyncSettingsStore::GetRemoteComputerName() {
    SmartPtr<OrvelleLib::CSyncEngine> engine = Engine();
    if (!engine) return String(nullptr);
    SmartPtr<OrvelleLib::IFileSystem> fs = RemoteFileSystem(engine.Get());
    if (!fs) return String(nullptr);
    String name = fs->ExpandEnvironmentVariables(u"%COMPUTERNAME%");
    // An environment variable that is not set stays in the text unexpanded. The "%COMPUTERNAME%"
    // left over would pass IsPlainComputerName, which does not look for "%", so it is caught here.
    if (Empty(name) || name.Contains(u'%')) return String(nullptr);
    if (!IsPlainComputerName(name)) return String(nullptr);
    return name;
}

// ---- Save --------------------------------------------------------------------------------------

Win32::BOOL CSyncSettingsStore::Save() {
    // The name is fetched before the registry is opened, so an unreachable peer leaves the stored
    // settings as they were.
    const String name = GetRemoteComputerName();
    if (Empty(name)) return 0;
    SmartPtr<OrvelleLib::CSyncEngine> engine = Engine();
    if (!engine) return 0;
    SmartPtr<Platform::CRegistryKey> root = Platform::CRegistry::CreateKey(KeyName, Win32::KEY_ALL_ACCESS);
    if (!root) return 0;
    // Without this, entries saved earlier would survive: with three added pairs stored and one
    // left now, only key "1" would be rewritten and "2" and "3" would come back on the next Load.
    // The result is not checked because a first save has nothing to delete.
    root->DeleteSubKey(name);
    SmartPtr<Platform::CRegistryKey> key = root->CreateSubKey(name, Win32::KEY_ALL_ACCESS);
    if (!key) return 0;
    if (!key->SetValue(u"SyncDir", static_cast<uint32_t>(engine->SyncDir))) return 0;
    if (!key->SetValue(u"ConflictRes", static_cast<uint32_t>(engine->ConflictRes))) return 0;
    if (!SaveDefaultFolders(key)) return 0;
    if (!SaveAddedFolders(key)) return 0;
    return 1;
}

Win32::BOOL CSyncSettingsStore::SaveDefaultFolders(SmartPtr<Platform::CRegistryKey> settingsKey) {
    if (!settingsKey) HV_THROW(new Base::ArgumentNullException(u"Argument SettingsKey is NULL"));
    SmartPtr<Platform::CRegistryKey> key = settingsKey->CreateSubKey(u"DefaultFolders", Win32::KEY_ALL_ACCESS);
    if (!key) return 0;
    return VisitSyncItems(false, [&](const SmartPtr<OrvelleLib::CSyncItem>& item) {
        const String itemName = item->get_Name();
        // The item's name is the value name, which is how LoadDefaultFolders finds it again. A
        // null name or a failed write ends the walk, and the whole Save returns 0.
        return !itemName.IsNull() && key->SetValue(itemName, static_cast<uint32_t>(item->get_Enabled() ? 1 : 0));
    }) ? 1 : 0;
}

Win32::BOOL CSyncSettingsStore::SaveAddedFolders(SmartPtr<Platform::CRegistryKey> settingsKey) {
    if (!settingsKey) HV_THROW(new Base::ArgumentNullException(u"Argument SettingsKey is NULL"));
    SmartPtr<Platform::CRegistryKey> key = settingsKey->CreateSubKey(u"AddedFolders", Win32::KEY_ALL_ACCESS);
    if (!key) return 0;
    // Counts only the pairs visited, not the positions in the engine's list. If items 2 and 5 of
    // five are user-added, their keys are "1" and "2".
    int index = 1;
    return VisitSyncItems(true, [&](const SmartPtr<OrvelleLib::CSyncItem>& item) {
        return SaveAddedFolder(key, item, index++) != 0;
    }) ? 1 : 0;
}

Win32::BOOL CSyncSettingsStore::SaveAddedFolder(SmartPtr<Platform::CRegistryKey> key,
                                                SmartPtr<OrvelleLib::CSyncItem> item, int index) {
    if (!key) HV_THROW(new Base::ArgumentNullException(u"Argument Key is NULL"));
    if (!item) HV_THROW(new Base::ArgumentNullException(u"Argument Item is NULL"));
    SmartPtr<Platform::CRegistryKey> folder = key->CreateSubKey(String::Format(u"%d", index), Win32::KEY_ALL_ACCESS);
    if (!folder) return 0;
    const String displayName = item->get_Name(), local = item->get_LocalDir(), remote = item->get_RemoteDir();
    // The four values written from here on are the ones LoadAddedFolder insists on; a key lacking
    // one of them would not load.
    if (displayName.IsNull() || !folder->SetValue(u"DisplayName", displayName)) return 0;
    if (local.IsNull() || !folder->SetValue(u"Local", local)) return 0;
    if (remote.IsNull() || !folder->SetValue(u"Remote", remote)) return 0;
    if (!folder->SetValue(u"Enabled", static_cast<uint32_t>(item->get_Enabled() ? 1 : 0))) return 0;
    return 1;
}

// ---- Load --------------------------------------------------------------------------------------

Win32::BOOL CSyncSettingsStore::Load() {
    const String name = GetRemoteComputerName();
    if (Empty(name)) return 0;
    SmartPtr<Platform::CRegistryKey> root = Platform::CRegistry::OpenKey(KeyName, Win32::KEY_READ);
    if (!root) return 0;
    SmartPtr<Platform::CRegistryKey> key = root->OpenSubKey(name, Win32::KEY_READ);
    if (!key) return 0;
    // Done first, so that bad options end Load before any folder pair has been changed or added.
    if (!LoadSyncOptions(key)) return 0;
    // Both calls are made before their results are combined. Joined directly with &&, a missing
    // DefaultFolders key would keep the added folders from loading.
    const Win32::BOOL defaults = LoadDefaultFolders(key);
    const Win32::BOOL added = LoadAddedFolders(key);
    return defaults && added ? 1 : 0;
}

Win32::BOOL CSyncSettingsStore::LoadSyncOptions(SmartPtr<Platform::CRegistryKey> settingsKey) {
    if (!settingsKey) HV_THROW(new Base::ArgumentNullException(u"Argument SettingsKey is NULL"));
    uint32_t direction = 0, resolution = 0;
    if (!ReadDword(settingsKey.Get(), u"SyncDir", direction)) return 0;
    if (!ReadDword(settingsKey.Get(), u"ConflictRes", resolution)) return 0;
    // One of the two low direction bits must be set, so 0 and 4 are refused; resolutions 0 to 5
    // pass. Both values are read and checked before either is assigned, so a bad entry cannot
    // change just one of them in the engine.
    if ((direction & 3u) == 0 || resolution >= 6u) return 0;
    SmartPtr<OrvelleLib::CSyncEngine> engine = Engine();
    if (!engine) return 0;
    engine->SyncDir = static_cast<OrvelleLib::SyncDirection>(direction);
    engine->ConflictRes = static_cast<OrvelleLib::ConflictResolution>(resolution);
    return 1;
}

Win32::BOOL CSyncSettingsStore::LoadDefaultFolders(SmartPtr<Platform::CRegistryKey> settingsKey) {
    if (!settingsKey) HV_THROW(new Base::ArgumentNullException(u"Argument SettingsKey is NULL"));
    SmartPtr<Platform::CRegistryKey> key = settingsKey->OpenSubKey(u"DefaultFolders", Win32::KEY_READ);
    if (!key) return 0;
    SmartPtr<Base::List<SmartPtr<Platform::CRegistryValue>>> values = key->GetValues();
    if (!values) return 0;
    // Names are compared exactly, including case: a stored "music" does not switch an item called
    // "Music".
    std::map<std::u16string, int> flags;
    for (int i = 0; i < values->get_Count(); ++i) {
        SmartPtr<Platform::CRegistryValue> v = values->get_Item(i);
        if (!v || v->get_Type() != Win32::REG_DWORD) continue;
        const String valueName = v->get_Name();
        if (Empty(valueName)) continue;
        flags[std::u16string(valueName.View())] = v->get_DwordData() != 0 ? 1 : 0;
    }
    // The visitor answers true for every item, so the walk reaches the end of the list. Items
    // without a stored flag keep their present state, and stored names without an item are
    // ignored.
    return VisitSyncItems(false, [&](const SmartPtr<OrvelleLib::CSyncItem>& item) {
        const String itemName = item->get_Name();
        if (itemName.IsNull()) return true;
        auto it = flags.find(std::u16string(itemName.View()));
        if (it != flags.end()) item->set_Enabled(it->second);
        return true;
    }) ? 1 : 0;
}

Win32::BOOL CSyncSettingsStore::LoadAddedFolders(SmartPtr<Platform::CRegistryKey> settingsKey) {
    if (!settingsKey) HV_THROW(new Base::ArgumentNullException(u"Argument SettingsKey is NULL"));
    SmartPtr<Platform::CRegistryKey> key = settingsKey->OpenSubKey(u"AddedFolders", Win32::KEY_READ);
    if (!key) return 0;
    SmartPtr<Base::List<SmartPtr<Platform::CRegistryKey>>> folders = key->GetSubKeys();
    if (!folders) return 0;
    for (int i = 0; i < folders->get_Count(); ++i) {
        // The result is dropped on purpose of the loop's rule: a pair that no longer validates is
        // left out, while the others still load and Load can still succeed.
        if (SmartPtr<Platform::CRegistryKey> folder = folders->get_Item(i)) LoadAddedFolder(folder);
    }
    return 1;
}

Win32::BOOL CSyncSettingsStore::LoadAddedFolder(SmartPtr<Platform::CRegistryKey> folderKey) {
    if (!folderKey) HV_THROW(new Base::ArgumentNullException(u"Argument FolderKey is NULL"));
    String displayName, local, remote;
    uint32_t enabled = 0;
    if (!ReadText(folderKey.Get(), u"DisplayName", displayName)) return 0;
    if (!ReadText(folderKey.Get(), u"Local", local)) return 0;
    if (!ReadText(folderKey.Get(), u"Remote", remote)) return 0;
    if (!ReadDword(folderKey.Get(), u"Enabled", enabled)) return 0;
    // Comes after all four reads because it asks the other computer; an incomplete key is turned
    // down without a remote call.
    if (!ValidateAddedFolders(local, remote)) return 0;
    SmartPtr<OrvelleLib::CSyncEngine> engine = Engine();
    if (!engine) return 0;
    SmartPtr<OrvelleLib::CSyncItem> item = new OrvelleLib::CSyncItem(displayName, local, remote, 0);
    // The icon is optional. Without a platform, a cache or a cached icon the pair is added all the
    // same.
    if (SmartPtr<Platform::CPlatform> platform = Platform::CPlatform::GetInstance()) {
        SmartPtr<Platform::CIcon> icon;
        if (SmartPtr<Platform::CIconCache> icons = platform->get_IconCache(); icons && icons->TryGetValue(1, icon) && icon)
            item->set_Icon(icon);
    }
    // Set before AddSyncItem, so the engine receives the item in its final state.
    item->set_Enabled(enabled != 0 ? 1 : 0);
    engine->AddSyncItem(item);
    return 1;
}

// ---- Validation --------------------------------------------------------------------------------

Win32::BOOL CSyncSettingsStore::ValidateAddedFolders(const char16_t* localPath, const char16_t* remotePath) {
    SmartPtr<OrvelleLib::CSyncEngine> engine = Engine();
    if (!engine) return 0;
    SmartPtr<OrvelleLib::IFileSystem> local = LocalFileSystem(engine.Get());
    // The local folder goes first: if it fails, the other computer is not asked about the remote
    // one.
    if (!local || !ValidateAddedFolder(local.Get(), localPath)) return 0;
    SmartPtr<OrvelleLib::IFileSystem> remote = RemoteFileSystem(engine.Get());
    return remote && ValidateAddedFolder(remote.Get(), remotePath) ? 1 : 0;
}

Win32::BOOL CSyncSettingsStore::ValidateAddedFolder(OrvelleLib::IFileSystem* fileSystem, const char16_t* path) {
    if (!fileSystem) HV_THROW(new Base::ArgumentNullException(u"Argument pFS is NULL"));
    // A null pointer and an empty path both fail here, before a validator is made.
    if (!path || !path[0]) return 0;
    SmartPtr<OrvelleLib::CSyncFolderValidator> validator = new OrvelleLib::CSyncFolderValidator();
    return validator->IsValid(fileSystem, path) ? 1 : 0;
}

}  // namespace HVSyncLib
