// GCC 12 with the sanitizers reports a false -Wstringop-overflow inside
// SmartPtr's release of lists (the count lives in the virtual Object base,
// whose offset the check cannot see). Nothing overflows; ASan runs agree.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wstringop-overflow"
#endif

#include "Platform/RegistryKey.h"

#include <string_view>
#include <vector>

#include "Base/Exception.h"
#include "Platform/Registry.h"

namespace Platform {

namespace {

// Room for the longest name and its NUL. (A buffer of exactly the longest
// length would fail on a name of that length and end the enumeration there,
// hiding every later name.)
constexpr Win32::DWORD kKeyNameBufferChars = Os::kRegistryMaxKeyNameLength + 1;
constexpr Win32::DWORD kValueNameBufferChars = Os::kRegistryMaxValueNameLength + 1;

// A key object over a fresh handle; the handle is closed when the object
// cannot be made.
Base::SmartPtr<CRegistryKey> AdoptHandle(HKEY handle, const Base::String& name) {
    try {
        return Base::SmartPtr<CRegistryKey>(new CRegistryKey(handle, name));
    } catch (...) {
        Os::RegCloseKey(handle);
        throw;
    }
}

}  // namespace

CRegistryKey::CRegistryKey(HKEY handle, const char16_t* keyName) : m_Handle(nullptr), m_Name(nullptr) {
    if (!handle) HV_THROW(new Base::ArgumentNullException(u"hKey is NULL"));
    if (!keyName) HV_THROW(new Base::ArgumentNullException(u"keyName is NULL"));
    m_Handle = handle;
    m_Name = Base::String(std::u16string_view(keyName));
}

CRegistryKey::~CRegistryKey() {
    if (m_Handle) Os::RegCloseKey(m_Handle);
    m_Handle = nullptr;
}

Base::SmartPtr<CRegistryKey> CRegistryKey::OpenSubKey(const char16_t* subKeyName, uint32_t access) {
    if (!subKeyName) HV_THROW(new Base::ArgumentNullException(u"SubKeyName is NULL"));
    HKEY handle = nullptr;
    if (Os::RegOpenKeyExW(m_Handle, subKeyName, 0, access, &handle) != 0 || !handle) return nullptr;
    return AdoptHandle(handle, Base::String::Concat(3, m_Name, u"\\", subKeyName));
}

Base::SmartPtr<CRegistryKey> CRegistryKey::OpenSubKey(const char16_t* subKeyName) {
    return OpenSubKey(subKeyName, Win32::KEY_READ);
}

Base::SmartPtr<CRegistryKey> CRegistryKey::CreateSubKey(const char16_t* subKeyName, uint32_t access) {
    (void)access;  // every key is created and opened with full access
    if (!subKeyName) HV_THROW(new Base::ArgumentNullException(u"SubKeyName is NULL"));
    HKEY handle = nullptr;
    Win32::DWORD disposition = 0;
    if (Os::RegCreateKeyExW(m_Handle, subKeyName, 0, nullptr, Win32::REG_OPTION_NON_VOLATILE,
                            Win32::KEY_ALL_ACCESS, nullptr, &handle, &disposition) != 0 ||
        !handle)
        return nullptr;
    return AdoptHandle(handle, Base::String::Concat(3, m_Name, u"\\", subKeyName));
}

int CRegistryKey::DeleteSubKey(const char16_t* subKeyName) {
    if (!subKeyName) HV_THROW(new Base::ArgumentNullException(u"SubKeyName is NULL"));
    return CRegistry::DeleteKeyTree(m_Handle, subKeyName) == 0 ? 1 : 0;
}

Base::SmartPtr<Base::List<Base::String>> CRegistryKey::GetSubKeyNames() {
    Base::SmartPtr<Base::List<Base::String>> names = new Base::List<Base::String>();
    char16_t buffer[kKeyNameBufferChars];
    for (Win32::DWORD index = 0;; ++index) {
        Win32::DWORD chars = kKeyNameBufferChars;
        if (Os::RegEnumKeyExW(m_Handle, index, buffer, &chars, nullptr, nullptr, nullptr, nullptr) != 0) break;
        if (chars >= kKeyNameBufferChars) break;  // never reported by the store; guards the view below
        names->Add(Base::String(std::u16string_view(buffer, chars)));
    }
    return names;
}

Base::SmartPtr<Base::List<Base::SmartPtr<CRegistryKey>>> CRegistryKey::GetSubKeys() {
    Base::SmartPtr<Base::List<Base::String>> names = GetSubKeyNames();
    Base::SmartPtr<Base::List<Base::SmartPtr<CRegistryKey>>> keys = new Base::List<Base::SmartPtr<CRegistryKey>>();
    for (int i = 0; i < names->get_Count(); ++i) {
        Base::SmartPtr<CRegistryKey> key = OpenSubKey(names->get_Item(i), Win32::KEY_READ);
        if (key) keys->Add(key);
    }
    return keys;
}

Base::SmartPtr<Base::List<Base::String>> CRegistryKey::GetValueNames() {
    Base::SmartPtr<Base::List<Base::String>> names = new Base::List<Base::String>();
    std::vector<char16_t> buffer(kValueNameBufferChars);
    for (Win32::DWORD index = 0;; ++index) {
        Win32::DWORD chars = kValueNameBufferChars;
        if (Os::RegEnumValueW(m_Handle, index, buffer.data(), &chars, nullptr, nullptr, nullptr, nullptr) != 0)
            break;
        if (chars >= kValueNameBufferChars) break;
        names->Add(Base::String(std::u16string_view(buffer.data(), chars)));
    }
    return names;
}

Base::SmartPtr<Base::List<Base::SmartPtr<CRegistryValue>>> CRegistryKey::GetValues() {
    Base::SmartPtr<Base::List<Base::String>> names = GetValueNames();
    Base::SmartPtr<Base::List<Base::SmartPtr<CRegistryValue>>> values =
        new Base::List<Base::SmartPtr<CRegistryValue>>();
    for (int i = 0; i < names->get_Count(); ++i) {
        Base::SmartPtr<CRegistryValue> value = GetValue(names->get_Item(i));
        if (value) values->Add(value);
    }
    return values;
}

Base::SmartPtr<CRegistryValue> CRegistryKey::GetValue(const char16_t* valueName) {
    if (!valueName) HV_THROW(new Base::ArgumentNullException(u"ValueName is NULL"));
    Win32::DWORD type = 0;
    Win32::DWORD size = 0;
    // A value without data bytes is reported like a missing one.
    if (Os::RegQueryValueExW(m_Handle, valueName, nullptr, &type, nullptr, &size) != 0 || size == 0)
        return nullptr;
    uint8_t* buffer = CRegistryValue::AllocateBuffer(size);
    Win32::DWORD got = size;
    // The value may have changed since the first query: a larger one fails
    // here (ERROR_MORE_DATA), a smaller one is taken at its new size.
    if (Os::RegQueryValueExW(m_Handle, valueName, nullptr, &type, buffer, &got) != 0 || got == 0 || got > size) {
        delete[] buffer;
        return nullptr;
    }
    buffer[got] = 0;  // the terminating zeros follow the data actually read
    buffer[got + static_cast<size_t>(1)] = 0;
    try {
        return Base::SmartPtr<CRegistryValue>(new CRegistryValue(valueName, type, buffer, got, 1));
    } catch (...) {
        delete[] buffer;
        throw;
    }
}

int CRegistryKey::SetValue(CRegistryValue* value) {
    if (!value) HV_THROW(new Base::ArgumentNullException(u"Value is NULL"));
    const Base::String name = value->get_Name();
    return Os::RegSetValueExW(m_Handle, name.c_str(), 0, value->get_Type(), value->get_Data(), value->get_Size()) == 0
               ? 1
               : 0;
}

int CRegistryKey::SetValue(const char16_t* valueName, Base::String value) {
    Base::SmartPtr<CRegistryValue> v = new CRegistryValue(valueName, value);
    return SetValue(v.Get());
}

int CRegistryKey::SetValue(const char16_t* valueName, uint32_t value) {
    Base::SmartPtr<CRegistryValue> v = new CRegistryValue(valueName, value);
    return SetValue(v.Get());
}

}  // namespace Platform
