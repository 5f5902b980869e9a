#include "Platform/Registry.h"

#include <cstddef>
#include <string_view>

#include "Base/Exception.h"

namespace Platform {

namespace {

char16_t AsciiUpper(char16_t c) { return (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - 32) : c; }

// Whether `text` begins with `prefix` (upper case, `length` units), ignoring
// case, and the prefix is followed by the end of the text or a backslash.
bool HasRootPrefix(const char16_t* text, const char16_t* prefix, size_t length) {
    for (size_t i = 0; i < length; ++i) {
        if (text[i] == 0 || AsciiUpper(text[i]) != prefix[i]) return false;
    }
    return text[length] == 0 || text[length] == u'\\';
}

struct Root {
    const char16_t* name;
    size_t length;
    HKEY handle;
};

// Roots that accept a loaded hive.
bool AcceptsHives(HKEY root) { return root == Os::HKEY_LOCAL_MACHINE || root == Os::HKEY_USERS; }

Base::String TextOf(const char16_t* text) {
    return text ? Base::String(std::u16string_view(text)) : Base::String(nullptr);
}

// The root and sub-key of a name that may hold a hive: null root when the
// name does not parse, names another root or has an empty sub-key part.
HKEY HiveRoot(const char16_t* fullKeyName, Base::String& subKeyName) {
    HKEY root = nullptr;
    Base::String rootName;
    Base::String subKey;
    if (!CRegistry::ParseFullKeyName(fullKeyName, root, rootName, subKey)) return nullptr;
    if (!AcceptsHives(root) || subKey.get_Length() == 0) return nullptr;
    subKeyName = subKey;
    return root;
}

}  // namespace

int CRegistry::ParseFullKeyName(const char16_t* fullKeyName, HKEY& root, Base::String& rootName,
                                Base::String& subKeyName) {
    if (!fullKeyName) HV_THROW(new Base::ArgumentNullException(u"KeyName is NULL"));
    const Root roots[] = {
        {u"HKLM", 4, Os::HKEY_LOCAL_MACHINE},
        {u"HKCU", 4, Os::HKEY_CURRENT_USER},
        {u"HKCR", 4, Os::HKEY_CLASSES_ROOT},
        {u"HKU", 3, Os::HKEY_USERS},
    };
    for (const Root& r : roots) {
        if (!HasRootPrefix(fullKeyName, r.name, r.length)) continue;
        root = r.handle;
        rootName = Base::String(std::u16string_view(r.name, r.length));
        if (fullKeyName[r.length] == u'\\') subKeyName = Base::String(std::u16string_view(fullKeyName + r.length + 1));
        return 1;
    }
    return 0;
}

Base::SmartPtr<CRegistryKey> CRegistry::OpenKey(const char16_t* fullKeyName, uint32_t access) {
    if (!fullKeyName) HV_THROW(new Base::ArgumentNullException(u"KeyName is NULL"));
    HKEY root = nullptr;
    Base::String rootName;
    Base::String subKey;
    if (!ParseFullKeyName(fullKeyName, root, rootName, subKey)) return nullptr;
    Base::SmartPtr<CRegistryKey> rootKey = new CRegistryKey(root, rootName);
    if (subKey.get_Length() == 0) return rootKey;
    return rootKey->OpenSubKey(subKey, access);
}

Base::SmartPtr<CRegistryKey> CRegistry::OpenKey(const char16_t* fullKeyName) {
    Base::SmartPtr<CRegistryKey> key = OpenKey(fullKeyName, Win32::KEY_READ);
    if (!key) key = OpenKey(fullKeyName, Win32::KEY_READ | Win32::KEY_WOW64_64KEY);
    return key;
}

Base::SmartPtr<CRegistryKey> CRegistry::CreateKey(const char16_t* fullKeyName, uint32_t access) {
    if (!fullKeyName) HV_THROW(new Base::ArgumentNullException(u"KeyName is NULL"));
    HKEY root = nullptr;
    Base::String rootName;
    Base::String subKey;
    if (!ParseFullKeyName(fullKeyName, root, rootName, subKey)) return nullptr;
    Base::SmartPtr<CRegistryKey> rootKey = new CRegistryKey(root, rootName);
    if (subKey.get_Length() == 0) return rootKey;
    return rootKey->CreateSubKey(subKey, access);
}

Base::String CRegistry::GetString(const char16_t* fullKeyName, const char16_t* valueName) {
    if (!fullKeyName) HV_THROW(new Base::ArgumentNullException(u"KeyName is NULL"));
    if (!valueName) HV_THROW(new Base::ArgumentNullException(u"ValueName is NULL"));
    Base::SmartPtr<CRegistryKey> key = OpenKey(fullKeyName, Win32::KEY_READ);
    if (!key) return Base::String(nullptr);
    Base::SmartPtr<CRegistryValue> value = key->GetValue(valueName);
    if (!value || (value->get_Type() != Win32::REG_SZ && value->get_Type() != Win32::REG_EXPAND_SZ))
        return Base::String(nullptr);
    return value->get_StringData();
}

Base::String CRegistry::GetString(const char16_t* fullKeyName, const char16_t* valueName,
                                  const char16_t* defaultValue) {
    Base::String text = GetString(fullKeyName, valueName);
    if (text.IsNull()) return TextOf(defaultValue);
    return text;
}

int CRegistry::GetDWORD(const char16_t* fullKeyName, const char16_t* valueName, uint32_t& value) {
    if (!fullKeyName) HV_THROW(new Base::ArgumentNullException(u"KeyName is NULL"));
    if (!valueName) HV_THROW(new Base::ArgumentNullException(u"ValueName is NULL"));
    Base::SmartPtr<CRegistryKey> key = OpenKey(fullKeyName, Win32::KEY_READ);
    if (!key) return 0;
    Base::SmartPtr<CRegistryValue> v = key->GetValue(valueName);
    if (!v || v->get_Type() != Win32::REG_DWORD) return 0;
    value = v->get_DwordData();
    return 1;
}

Base::SmartPtr<CMappedRegistryKey> CRegistry::LoadKey(const char16_t* fullKeyName, const char16_t* hiveFileName) {
    if (!fullKeyName) HV_THROW(new Base::ArgumentNullException(u"Argument KeyName is NULL"));
    if (!hiveFileName) HV_THROW(new Base::ArgumentNullException(u"Argument HiveFileName is NULL"));
    Base::String subKey;
    HKEY root = HiveRoot(fullKeyName, subKey);
    if (!root) return nullptr;
    if (Os::RegLoadKeyW(root, subKey, hiveFileName) != 0) return nullptr;
    HKEY handle = nullptr;
    if (Os::RegOpenKeyExW(root, subKey, 0, Win32::KEY_ALL_ACCESS, &handle) != 0 || !handle) {
        // Nobody could ever unload a hive left behind here.
        Os::RegUnLoadKeyW(root, subKey);
        return nullptr;
    }
    try {
        return Base::SmartPtr<CMappedRegistryKey>(new CMappedRegistryKey(handle, fullKeyName));
    } catch (...) {
        Os::RegCloseKey(handle);
        Os::RegUnLoadKeyW(root, subKey);
        throw;
    }
}

int CRegistry::UnloadKey(const char16_t* fullKeyName) {
    if (!fullKeyName) HV_THROW(new Base::ArgumentNullException(u"KeyName is NULL"));
    Base::String subKey;
    HKEY root = HiveRoot(fullKeyName, subKey);
    if (!root) return 0;
    return Os::RegUnLoadKeyW(root, subKey) == 0 ? 1 : 0;
}

Win32::DWORD CRegistry::DeleteKeyTree(HKEY parent, const char16_t* subKeyName) {
    if (!subKeyName || !*subKeyName) return Win32::ERROR_BADKEY;
    HKEY key = nullptr;
    Win32::LONG rc = Os::RegOpenKeyExW(parent, subKeyName, 0, Win32::DELETE | Win32::KEY_ENUMERATE_SUB_KEYS, &key);
    if (rc != 0) return static_cast<Win32::DWORD>(rc);
    Win32::DWORD result = 0;
    for (;;) {
        // Index 0 each time: every successful pass removed the first child.
        char16_t child[Os::kRegistryMaxKeyNameLength + 1];
        Win32::DWORD chars = Os::kRegistryMaxKeyNameLength + 1;
        rc = Os::RegEnumKeyExW(key, 0, child, &chars, nullptr, nullptr, nullptr, nullptr);
        if (static_cast<Win32::DWORD>(rc) == Win32::ERROR_NO_MORE_ITEMS) {
            result = static_cast<Win32::DWORD>(Os::RegDeleteKeyW(parent, subKeyName));
            break;
        }
        if (rc != 0) {
            result = static_cast<Win32::DWORD>(rc);
            break;
        }
        result = DeleteKeyTree(key, child);
        if (result != 0) break;
    }
    Os::RegCloseKey(key);
    return result;
}

}  // namespace Platform
