#pragma once
// Shared pieces of the registry tests: a fixture that points the registry
// store at fresh temporary folders, and small helpers.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "Base/List.h"
#include "Base/String.h"
#include "Base/tests/StringPrint.h"
#include "Base/tests/ThrowCheck.h"
#include "OsLayer/Registry/RegistryStore.h"
#include "OsLayer/Text/Utf.h"
#include "Platform/Registry.h"
#include "TempDir.h"

namespace regtest2 {

using basetest::S;

// The texts of a list, for comparisons.
inline std::vector<std::u16string> Texts(const Base::SmartPtr<Base::List<Base::String>>& list) {
    std::vector<std::u16string> out;
    if (!list) return out;
    for (int i = 0; i < list->get_Count(); ++i) out.emplace_back(list->get_Item(i).View());
    return out;
}

inline std::u16string W(const std::string& s) { return Os::Utf8ToUtf16(s); }

// A fresh user and machine store for each test. Every test also checks that
// the registry objects it dropped closed their handles.
class RegistryStore : public ::testing::Test {
protected:
    void SetUp() override {
        m_HandlesBefore = Os::RegistryOpenHandleCount();
        m_Dir.emplace();
        Os::SetRegistryStoreOverride(Os::RegistryStoreLocations{UserFolder(), MachineFolder()});
    }
    void TearDown() override {
        Os::SetRegistryStoreOverride(std::nullopt);
        EXPECT_EQ(Os::RegistryOpenHandleCount(), m_HandlesBefore) << "a registry handle was left open";
    }
    std::filesystem::path Dir() const { return m_Dir->path(); }
    std::filesystem::path UserFolder() const { return Dir() / "user"; }
    std::filesystem::path MachineFolder() const { return Dir() / "machine"; }

    // A store file holding HKCU\Software\Test "Marker" = value, made as
    // another user's store would be; the current stores are kept.
    std::filesystem::path MakeHiveFile(const std::string& folder, uint32_t value) {
        Os::SetRegistryStoreOverride(Os::RegistryStoreLocations{Dir() / folder, MachineFolder()});
        {
            Base::SmartPtr<Platform::CRegistryKey> key =
                Platform::CRegistry::CreateKey(u"HKCU\\Software\\Test", Win32::KEY_ALL_ACCESS);
            EXPECT_TRUE(key);
            if (key) {
                EXPECT_TRUE(key->SetValue(u"Marker", value));
            }
        }
        Os::ReleaseRegistryStores();
        Os::SetRegistryStoreOverride(Os::RegistryStoreLocations{UserFolder(), MachineFolder()});
        return Dir() / folder / Os::kUserStoreFileName;
    }

    std::optional<hvtest::TempDir> m_Dir;
    size_t m_HandlesBefore = 0;
};

}  // namespace regtest2
