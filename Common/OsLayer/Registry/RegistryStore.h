#pragma once
// Where the registry hives live, and the values the store supplies itself.
//
// One SQLite database per hive:
// - HKEY_CURRENT_USER: "user-registry.db" in the user store folder,
//   $XDG_CONFIG_HOME/halvern-share (default ~/.config/halvern-share), or the
//   folder named by HALVERN_SHARE_USER_STORE.
// - HKEY_LOCAL_MACHINE (and HKEY_CLASSES_ROOT below it): "machine-registry.db"
//   in the machine store folder, /var/lib/halvern-share, or the folder named by
//   HALVERN_SHARE_MACHINE_STORE. The default folder is made only by a process
//   running as root: owned by root, writable by the administrators' group
//   (sudo, wheel or admin, the first that exists; set-group-id so that the
//   database files keep that group). Processes that cannot write it read the
//   machine settings and get ERROR_ACCESS_DENIED for writes.
// - HKEY_USERS\S-1-22-1-<uid>: "user-registry.db" in that user's
//   ~/.config/halvern-share (the current user's: the HKEY_CURRENT_USER store).
// A programmatic override (tests) takes precedence over the environment.
// Databases run in WAL mode with a busy timeout, so the service, the
// application and the updater can share the machine store.
//
// Fixed values: values the store supplies without storing them, readable
// (and listed) as if stored but never written or deleted. The store itself
// supplies HKLM\SOFTWARE\Microsoft\Cryptography "MachineGuid" (REG_SZ) and
// the key HKLM\SOFTWARE\Classes (HKEY_CLASSES_ROOT).
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "OsLayer/Registry/Registry.h"
#include "OsLayer/Registry/RegistryData.h"

namespace Os {

inline constexpr const char* kUserStoreEnvironmentVariable = "HALVERN_SHARE_USER_STORE";
inline constexpr const char* kMachineStoreEnvironmentVariable = "HALVERN_SHARE_MACHINE_STORE";
inline constexpr const char* kUserStoreFileName = "user-registry.db";
inline constexpr const char* kMachineStoreFileName = "machine-registry.db";
inline constexpr const char* kDefaultMachineStoreFolder = "/var/lib/halvern-share";
// How long a database operation waits for another process's write to end.
inline constexpr int kRegistryBusyTimeoutMs = 15000;

struct RegistryStoreLocations {
    std::filesystem::path userFolder;     // empty: not overridden
    std::filesystem::path machineFolder;  // empty: not overridden
};

// Replaces (or, with nullopt, removes) the programmatic override and drops
// the cached databases, so the next use opens the new locations.
void SetRegistryStoreOverride(std::optional<RegistryStoreLocations> locations);

// The folders in force now: override, then environment, then default.
std::filesystem::path RegistryUserStoreFolder();
std::filesystem::path RegistryMachineStoreFolder();
std::filesystem::path RegistryUserStoreFile();
std::filesystem::path RegistryMachineStoreFile();

// Closes the databases kept open for the roots (open handles keep theirs).
void ReleaseRegistryStores();

// ---- Users ------------------------------------------------------------------------
std::u16string RegistrySidForUid(uint32_t uid);  // "S-1-22-1-<uid>"
std::optional<uint32_t> RegistryUidFromSid(std::u16string_view sid);
std::u16string RegistryCurrentUserSid();
// The store file a SID's hive is loaded from: the current user's is the
// HKEY_CURRENT_USER store, another user's is in that user's home folder.
// Null for a SID that is not a known local user's.
std::optional<std::filesystem::path> RegistryUserStoreFileForSid(std::u16string_view sid);

// ---- Machine folder ----------------------------------------------------------------
// The administrators' group: sudo, wheel or admin, the first that exists.
std::optional<gid_t> RegistryAdministratorsGroup();
// Makes a machine store folder: run as root, owner root, the administrators'
// group, mode 02775 (0755 when there is no such group). As another user, mode
// 0755 owned by that user. An existing folder is left as it is.
Win32::DWORD PrepareMachineStoreFolder(const std::filesystem::path& folder);

// ---- Machine identifier ------------------------------------------------------------
// The lower-case GUID text ("xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx") derived
// for this application from the machine id (never the raw machine id); the
// same on every call and in every process. Null when the machine has no id.
std::optional<std::u16string> RegistryMachineGuid();

// ---- Fixed values ------------------------------------------------------------------
// Supplies a value under `root` (HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER or
// HKEY_CLASSES_ROOT) and `keyPath`; the key and its parents then exist for
// readers. A later call for the same name replaces the value. An empty
// `valueName` is the key's default value. ERROR_INVALID_PARAMETER for another
// root or a bad path.
Win32::DWORD RegistryAddFixedValue(HKEY root, std::u16string_view keyPath,
                                   std::u16string_view valueName, Win32::DWORD type,
                                   RegistryBytes data);
// Supplies a key without values.
Win32::DWORD RegistryAddFixedKey(HKEY root, std::u16string_view keyPath);
// Drops every fixed value added by callers (the store's own stay).
void RegistryClearFixedValues();

// Number of registry handles open in this process (diagnostics and tests).
size_t RegistryOpenHandleCount();

}  // namespace Os
