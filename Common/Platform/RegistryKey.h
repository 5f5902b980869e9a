#pragma once
// Platform::CRegistryKey: an open registry key with its full name ("HKLM",
// "HKCU", "HKCR" or "HKU" for a root, otherwise the parent's name, "\" and
// the sub-key's name). Callers rely on the name: a user profile's SID is the
// text after its last backslash, and a mapped key unloads its hive by it.
//
// A null argument is a programming error and throws ArgumentNullException; a
// key or value that is missing, of another type or cannot be opened is an
// ordinary outcome, reported as a null pointer or FALSE without logging. A
// handle to a key deleted meanwhile (by any process) fails every operation.
//
// Not thread-safe: one thread at a time uses a key object. Keys returned by
// OpenSubKey, CreateSubKey and GetSubKeys are independent handles and may
// outlive their parent.
#include <cstdint>

#include "Base/List.h"
#include "Base/Object.h"
#include "Base/SmartPtr.h"
#include "Base/String.h"
#include "OsLayer/Registry/Registry.h"
#include "Platform/RegistryValue.h"

namespace Platform {

using HKEY = Os::HKEY;

class CRegistryKey : public virtual Base::Object {
public:
    // Takes over `handle`. Null handle: ArgumentNullException "hKey is NULL";
    // null name: "keyName is NULL".
    CRegistryKey(HKEY handle, const char16_t* keyName);
    // Closes the handle (a predefined root's close is ignored by the store).
    ~CRegistryKey() override;

    CRegistryKey(const CRegistryKey&) = delete;
    CRegistryKey& operator=(const CRegistryKey&) = delete;

    Base::String get_Name() const { return m_Name; }
    HKEY get_Handle() const { return m_Handle; }

    // The sub-key (several levels may be given, separated by "\") opened with
    // `access` (KEY_READ by default), named name + "\" + subKeyName; null on
    // any error. Null name: ArgumentNullException "SubKeyName is NULL".
    Base::SmartPtr<CRegistryKey> OpenSubKey(const char16_t* subKeyName, uint32_t access);
    Base::SmartPtr<CRegistryKey> OpenSubKey(const char16_t* subKeyName);
    // Opens the sub-key, creating it (and missing keys above it) when needed,
    // always with KEY_ALL_ACCESS whatever `access` says. Null on error.
    Base::SmartPtr<CRegistryKey> CreateSubKey(const char16_t* subKeyName, uint32_t access);
    // Deletes the sub-key with everything below it (CRegistry::DeleteKeyTree);
    // TRUE when the whole tree is gone. An empty name deletes nothing.
    int DeleteSubKey(const char16_t* subKeyName);

    // Names of the direct sub-keys in enumeration order (case-insensitive
    // order); collecting stops at the first error, which is not reported.
    Base::SmartPtr<Base::List<Base::String>> GetSubKeyNames();
    // Each of GetSubKeyNames opened for reading; keys that do not open are
    // left out.
    Base::SmartPtr<Base::List<Base::SmartPtr<CRegistryKey>>> GetSubKeys();
    // Names of the values in enumeration order (the order they were first
    // stored); the default value, when set, has the empty name.
    Base::SmartPtr<Base::List<Base::String>> GetValueNames();
    // GetValue of each of GetValueNames; values that read as missing are left
    // out.
    Base::SmartPtr<Base::List<Base::SmartPtr<CRegistryValue>>> GetValues();

    // The value with its type and bytes; null when it is missing, cannot be
    // read or has no data bytes. The empty name reads the default value.
    // Null name: ArgumentNullException "ValueName is NULL".
    Base::SmartPtr<CRegistryValue> GetValue(const char16_t* valueName);

    // Stores the value (its null name stands for the default value); TRUE on
    // success. Null value: ArgumentNullException "Value is NULL".
    int SetValue(CRegistryValue* value);
    // REG_SZ / REG_DWORD through the CRegistryValue constructors (which throw
    // "name is NULL" and "value is NULL").
    int SetValue(const char16_t* valueName, Base::String value);
    int SetValue(const char16_t* valueName, uint32_t value);

protected:
    HKEY m_Handle;
    Base::String m_Name;
};

}  // namespace Platform
