#pragma once
// Registry access for the whole system: Platform::CRegistry (static
// operations on full key names such as
// "HKLM\SOFTWARE\Microsoft\Windows NT\CurrentVersion\ProfileList"), with the
// key and value classes of RegistryKey.h, RegistryValue.h and
// MappedRegistryKey.h.
//
// The registry is this system's own store (OsLayer/Registry): one database
// per hive, names compared without case, values with the Windows types and
// byte forms. Roots: "HKLM" (the machine store), "HKCU" (the current user's
// store), "HKCR" (HKLM\SOFTWARE\Classes) and "HKU" (every user's store by
// SID, and loaded hives).
//
// A null argument throws ArgumentNullException; every registry error is an
// ordinary outcome: a null pointer, the null String or FALSE, never a log
// line. The typed getters of a value are the only other throws.
#include <cstdint>

#include "Base/SmartPtr.h"
#include "Base/String.h"
#include "OsLayer/Registry/Registry.h"
#include "OsLayer/Win32Values.h"
#include "Platform/MappedRegistryKey.h"
#include "Platform/RegistryKey.h"
#include "Platform/RegistryValue.h"

namespace Platform {

class CRegistry {
public:
    CRegistry() = delete;

    // Splits "HKLM", "HKCU", "HKCR" or "HKU" (any case), alone or followed by
    // "\" and a sub-key, into the root handle, the upper-case root name and
    // the text after the first backslash (possibly empty; left as passed for
    // a bare root). TRUE when the name has one of these forms; any other name
    // (the long forms such as HKEY_LOCAL_MACHINE included) gives FALSE and
    // leaves the outputs untouched. Null name: "KeyName is NULL".
    static int ParseFullKeyName(const char16_t* fullKeyName, HKEY& root, Base::String& rootName,
                                Base::String& subKeyName);

    // The key opened with `access`; a bare root (or a root and "\") gives the
    // root key object itself. Null when the name does not parse or the key
    // does not open. Null name: "KeyName is NULL".
    static Base::SmartPtr<CRegistryKey> OpenKey(const char16_t* fullKeyName, uint32_t access);
    // KEY_READ, then once more with KEY_READ | KEY_WOW64_64KEY.
    static Base::SmartPtr<CRegistryKey> OpenKey(const char16_t* fullKeyName);
    // As OpenKey, creating the key (and the keys above it) when missing.
    static Base::SmartPtr<CRegistryKey> CreateKey(const char16_t* fullKeyName, uint32_t access);

    // The text of a REG_SZ or REG_EXPAND_SZ value (no %-expansion); the null
    // String when the key or value is missing or of another type. The empty
    // value name reads the default value. Null arguments: "KeyName is NULL",
    // "ValueName is NULL".
    static Base::String GetString(const char16_t* fullKeyName, const char16_t* valueName);
    // As above; when that gives the null String, `defaultValue` (the null
    // String for NULL). An existing empty value stays empty.
    static Base::String GetString(const char16_t* fullKeyName, const char16_t* valueName,
                                  const char16_t* defaultValue);
    // TRUE with `value` set for an existing REG_DWORD value; FALSE otherwise,
    // `value` untouched. Null arguments as GetString.
    static int GetDWORD(const char16_t* fullKeyName, const char16_t* valueName, uint32_t& value);

    // Loads the hive file under a full name below HKLM or HKU (one non-empty
    // level) and returns a key over it that unloads the hive when it dies.
    // Null when the name is not accepted, the hive cannot be loaded (one is
    // already loaded under the name, the file is missing) or opened. Null
    // arguments: "Argument KeyName is NULL", "Argument HiveFileName is NULL".
    static Base::SmartPtr<CMappedRegistryKey> LoadKey(const char16_t* fullKeyName,
                                                      const char16_t* hiveFileName);
    // TRUE when the hive loaded under the name was unloaded. Null name:
    // "KeyName is NULL".
    static int UnloadKey(const char16_t* fullKeyName);

    // Deletes `subKeyName` below `parent` and everything under it, deepest
    // keys first. 0 when the whole tree was deleted, otherwise the Windows
    // error code that stopped it (ERROR_BADKEY for a null or empty name,
    // without deleting anything).
    static Win32::DWORD DeleteKeyTree(HKEY parent, const char16_t* subKeyName);
};

}  // namespace Platform
