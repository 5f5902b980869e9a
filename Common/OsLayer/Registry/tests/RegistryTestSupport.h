#pragma once
// Small helpers shared by the registry store tests.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "OsLayer/Registry/Registry.h"
#include "OsLayer/Registry/RegistryStore.h"
#include "TempDir.h"

namespace regtest {

using Win32::DWORD;
using Win32::LONG;

// Owns one registry handle.
class Key {
public:
    Key() = default;
    explicit Key(Os::HKEY h) : m_h(h) {}
    ~Key() { Reset(); }
    Key(Key&& other) noexcept : m_h(std::exchange(other.m_h, nullptr)) {}
    Key& operator=(Key&& other) noexcept {
        if (this != &other) {
            Reset();
            m_h = std::exchange(other.m_h, nullptr);
        }
        return *this;
    }
    Key(const Key&) = delete;
    Key& operator=(const Key&) = delete;

    Os::HKEY get() const { return m_h; }
    Os::HKEY release() { return std::exchange(m_h, nullptr); }
    Os::HKEY* out() {
        Reset();
        return &m_h;
    }
    explicit operator bool() const { return m_h != nullptr; }
    void Reset() {
        if (m_h) Os::RegCloseKey(m_h);
        m_h = nullptr;
    }

private:
    Os::HKEY m_h = nullptr;
};

inline LONG Create(Os::HKEY root, const char16_t* path, Key& key, DWORD* disposition = nullptr,
                   DWORD access = Win32::KEY_ALL_ACCESS) {
    return Os::RegCreateKeyExW(root, path, 0, nullptr, Win32::REG_OPTION_NON_VOLATILE, access,
                               nullptr, key.out(), disposition);
}

inline LONG Open(Os::HKEY root, const char16_t* path, Key& key, DWORD access = Win32::KEY_READ) {
    return Os::RegOpenKeyExW(root, path, 0, access, key.out());
}

inline LONG SetBytes(Os::HKEY key, const char16_t* name, DWORD type, const Os::RegistryBytes& bytes) {
    return Os::RegSetValueExW(key, name, 0, type, bytes.data(), static_cast<DWORD>(bytes.size()));
}

inline LONG SetString(Os::HKEY key, const char16_t* name, const std::u16string& text) {
    return SetBytes(key, name, Win32::REG_SZ, Os::RegistryStringBytes(text));
}

inline LONG SetDword(Os::HKEY key, const char16_t* name, uint32_t value) {
    return SetBytes(key, name, Win32::REG_DWORD, Os::RegistryDwordBytes(value));
}

struct Value {
    DWORD type = 0;
    Os::RegistryBytes data;
};

// Reads a value in two steps, as callers do: size first, then the bytes.
inline LONG Query(Os::HKEY key, const char16_t* name, Value& out) {
    DWORD type = 0, size = 0;
    LONG rc = Os::RegQueryValueExW(key, name, nullptr, &type, nullptr, &size);
    if (rc != 0) return rc;
    out.type = type;
    out.data.assign(size, 0);
    DWORD size2 = size;
    rc = Os::RegQueryValueExW(key, name, nullptr, &type, size ? out.data.data() : nullptr, &size2);
    if (rc != 0) return rc;
    out.data.resize(size2);
    return 0;
}

inline std::optional<std::u16string> QueryString(Os::HKEY key, const char16_t* name) {
    Value v;
    if (Query(key, name, v) != 0 || (v.type != Win32::REG_SZ && v.type != Win32::REG_EXPAND_SZ))
        return std::nullopt;
    return Os::RegistryStringFromBytes(v.data.data(), v.data.size());
}

inline std::optional<uint32_t> QueryDword(Os::HKEY key, const char16_t* name) {
    Value v;
    if (Query(key, name, v) != 0 || v.type != Win32::REG_DWORD) return std::nullopt;
    return Os::RegistryDwordFromBytes(v.data.data(), v.data.size());
}

// Sub-key names with a 256-character buffer, until the first failure; the
// failure code (normally ERROR_NO_MORE_ITEMS) goes to `end`.
inline std::vector<std::u16string> SubKeys(Os::HKEY key, LONG* end = nullptr) {
    std::vector<std::u16string> names;
    for (DWORD i = 0;; ++i) {
        char16_t buffer[256];
        DWORD chars = 256;
        LONG rc = Os::RegEnumKeyExW(key, i, buffer, &chars, nullptr, nullptr, nullptr, nullptr);
        if (rc != 0) {
            if (end) *end = rc;
            return names;
        }
        names.emplace_back(buffer, chars);
    }
}

inline std::vector<std::u16string> ValueNames(Os::HKEY key, LONG* end = nullptr) {
    std::vector<std::u16string> names;
    std::vector<char16_t> buffer(16384);
    for (DWORD i = 0;; ++i) {
        DWORD chars = static_cast<DWORD>(buffer.size());
        LONG rc = Os::RegEnumValueW(key, i, buffer.data(), &chars, nullptr, nullptr, nullptr, nullptr);
        if (rc != 0) {
            if (end) *end = rc;
            return names;
        }
        names.emplace_back(buffer.data(), chars);
    }
}

// Points the store at a fresh temporary folder for one test.
class StoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_handlesBefore = Os::RegistryOpenHandleCount();
        Os::SetRegistryStoreOverride(Os::RegistryStoreLocations{UserFolder(), MachineFolder()});
    }
    void TearDown() override {
        Os::RegistryClearFixedValues();
        Os::SetRegistryStoreOverride(std::nullopt);
        EXPECT_EQ(Os::RegistryOpenHandleCount(), m_handlesBefore) << "a test leaked handles";
    }
    std::filesystem::path UserFolder() const { return m_dir / "user"; }
    std::filesystem::path MachineFolder() const { return m_dir / "machine"; }

    hvtest::TempDir m_dir;

private:
    size_t m_handlesBefore = 0;
};

}  // namespace regtest
