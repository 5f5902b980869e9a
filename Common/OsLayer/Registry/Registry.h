#pragma once
// The registry functions of Windows over this system's own store (one SQLite
// database per hive, see RegistryStore.h). They take and return what the
// Windows functions do: handles, UTF-16 names, raw value bytes and Win32
// error codes as results (they do not touch the thread's last error).
//
// Roots: HKEY_LOCAL_MACHINE is the machine store, HKEY_CURRENT_USER the
// current user's store, HKEY_CLASSES_ROOT the key SOFTWARE\Classes of the
// machine store, and HKEY_USERS holds the current user's store under the
// user's SID ("S-1-22-1-<uid>") plus every hive loaded with RegLoadKeyW.
//
// Behaviour worth knowing:
// - Names compare without case (RegistryData.h); a key keeps the case it was
//   created with. Sub-keys enumerate in case-insensitive order, values in the
//   order they were first stored (overwriting a value keeps its place).
// - A handle to a key that has since been deleted, by this or any other
//   process, or whose hive was unloaded, fails with ERROR_KEY_DELETED.
// - A key is opened with the rights asked for; asking for a write right on a
//   store this process cannot write gives ERROR_ACCESS_DENIED, as do writes
//   through a handle opened without the right.
// - A damaged database gives ERROR_BADDB; nothing is repaired or replaced.
// - All functions are thread-safe; one handle may be used by several threads.
#include <cstdint>

#include "OsLayer/Win32Values.h"

namespace Os {

struct RegistryKeyHandle;
using HKEY = RegistryKeyHandle*;
using REGSAM = Win32::DWORD;

inline HKEY PredefinedRegistryKey(uintptr_t value) { return reinterpret_cast<HKEY>(value); }
inline const HKEY HKEY_CLASSES_ROOT = PredefinedRegistryKey(0x80000000u);
inline const HKEY HKEY_CURRENT_USER = PredefinedRegistryKey(0x80000001u);
inline const HKEY HKEY_LOCAL_MACHINE = PredefinedRegistryKey(0x80000002u);
inline const HKEY HKEY_USERS = PredefinedRegistryKey(0x80000003u);

// Limits, in UTF-16 code units without the NUL, and the largest value stored.
constexpr Win32::DWORD kRegistryMaxKeyNameLength = 255;
constexpr Win32::DWORD kRegistryMaxValueNameLength = 16383;
constexpr Win32::DWORD kRegistryMaxKeyDepth = 512;
constexpr Win32::DWORD kRegistryMaxValueSize = 64u * 1024u * 1024u;

// Opens `subKey` (several levels separated by "\"; null or empty opens the
// key itself again) below `key`. ERROR_FILE_NOT_FOUND when it is missing.
Win32::LONG RegOpenKeyExW(HKEY key, const char16_t* subKey, Win32::DWORD options, REGSAM desired,
                          HKEY* result);

// Opens or creates `subKey` and every missing key above it. `disposition`
// (optional) receives REG_CREATED_NEW_KEY or REG_OPENED_EXISTING_KEY. The
// class and the security attributes are ignored; REG_OPTION_VOLATILE is not
// supported (ERROR_NOT_SUPPORTED).
Win32::LONG RegCreateKeyExW(HKEY key, const char16_t* subKey, Win32::DWORD reserved,
                            const char16_t* className, Win32::DWORD options, REGSAM desired,
                            const void* securityAttributes, HKEY* result,
                            Win32::DWORD* disposition);

// Closes a handle (predefined roots are ignored). ERROR_INVALID_HANDLE for a
// handle that is not open.
Win32::LONG RegCloseKey(HKEY key);

// Deletes `subKey` with its values; ERROR_ACCESS_DENIED when it still has
// sub-keys. A null or empty name gives ERROR_BADKEY and deletes nothing.
Win32::LONG RegDeleteKeyW(HKEY key, const char16_t* subKey);

// Deletes `subKey` and everything below it in one transaction; with a null
// `subKey`, the values and sub-keys of `key` itself (the key stays).
Win32::LONG RegDeleteTreeW(HKEY key, const char16_t* subKey);

// Sub-key `index` in case-insensitive order. `nameChars`: in, the buffer size
// in characters with room for the NUL; out, the name's length without it.
// ERROR_MORE_DATA when the buffer is too small, ERROR_NO_MORE_ITEMS past the
// end. `className`, `classChars` and `lastWriteTime` are optional.
Win32::LONG RegEnumKeyExW(HKEY key, Win32::DWORD index, char16_t* name, Win32::DWORD* nameChars,
                          Win32::DWORD* reserved, char16_t* className, Win32::DWORD* classChars,
                          Win32::FILETIME* lastWriteTime);

// Value `index` in storing order; the default value has the empty name.
// `type`, `data` and `dataSize` are optional; a `data` buffer smaller than
// the value gives ERROR_MORE_DATA with the needed size in `dataSize`.
Win32::LONG RegEnumValueW(HKEY key, Win32::DWORD index, char16_t* name, Win32::DWORD* nameChars,
                          Win32::DWORD* reserved, Win32::DWORD* type, uint8_t* data,
                          Win32::DWORD* dataSize);

// Reads a value (null or empty name: the default value). Without `data` only
// the type and size are returned. A buffer that is too small gives
// ERROR_MORE_DATA and the needed size.
Win32::LONG RegQueryValueExW(HKEY key, const char16_t* valueName, Win32::DWORD* reserved,
                             Win32::DWORD* type, uint8_t* data, Win32::DWORD* dataSize);

// Stores a value exactly as given (any type, any size up to
// kRegistryMaxValueSize, zero bytes included).
Win32::LONG RegSetValueExW(HKEY key, const char16_t* valueName, Win32::DWORD reserved,
                           Win32::DWORD type, const uint8_t* data, Win32::DWORD size);

Win32::LONG RegDeleteValueW(HKEY key, const char16_t* valueName);

// Counts and maximum lengths of the direct sub-keys and values: name lengths
// in characters without the NUL, data in bytes. Every output is optional;
// classes and security descriptors are reported as empty.
Win32::LONG RegQueryInfoKeyW(HKEY key, char16_t* className, Win32::DWORD* classChars,
                             Win32::DWORD* reserved, Win32::DWORD* subKeys,
                             Win32::DWORD* maxSubKeyLength, Win32::DWORD* maxClassLength,
                             Win32::DWORD* values, Win32::DWORD* maxValueNameLength,
                             Win32::DWORD* maxValueLength, Win32::DWORD* securityDescriptorSize,
                             Win32::FILETIME* lastWriteTime);

// Loads a hive under HKEY_USERS or HKEY_LOCAL_MACHINE as the key `subKey`
// (one level). `file` is the native path (UTF-16, beginning with "/") of a
// store file. With a user SID as `subKey` ("S-1-22-1-<uid>"), a null, empty
// or Windows-form `file` (such as a profile's "C:\home\ann\NTUSER.DAT")
// loads that user's own store (see RegistryUserStoreFileForSid). A hive already loaded under that name, and the current user's own
// SID (its store is in use as HKEY_CURRENT_USER), give ERROR_SHARING_VIOLATION;
// a missing file ERROR_FILE_NOT_FOUND (no file is created).
Win32::LONG RegLoadKeyW(HKEY key, const char16_t* subKey, const char16_t* file);

// Unloads a hive loaded with RegLoadKeyW. Handles still open into it then
// fail with ERROR_KEY_DELETED.
Win32::LONG RegUnLoadKeyW(HKEY key, const char16_t* subKey);

}  // namespace Os
