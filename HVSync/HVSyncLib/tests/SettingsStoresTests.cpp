// The four settings stores over a private registry: defaults, the
// acceptance rules (signed and unsigned), types that are not taken, writing
// back, and stores whose files are damaged.
#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <string>
#include <vector>

#include "CoreTestSupport.h"
#include "HVSyncLib/CoreUiState.h"
#include "HVSyncLib/SettingsStores.h"
#include "OsLayer/Registry/RegistryStore.h"

namespace {

using namespace coretest;
using HVSyncLib::CApplicationSettings;
using HVSyncLib::CGeneralSettingsStore;
using HVSyncLib::CGroupPolicySettings;
using HVSyncLib::CRemoteConnectSettings;

constexpr const char16_t* kGeneral = CGeneralSettingsStore::KeyName;
constexpr const char16_t* kMachine = CApplicationSettings::KeyName;
constexpr const char16_t* kRemote = CRemoteConnectSettings::KeyName;
constexpr const char16_t* kPolicy = CGroupPolicySettings::KeyName;

struct Value {
    const char16_t* name;
    uint32_t type;
    std::vector<uint8_t> bytes;
};

Value Dword(const char16_t* name, uint32_t v) { return {name, Win32::REG_DWORD, DwordBytes(v)}; }

void Store(const char16_t* key, const std::vector<Value>& values) {
    for (const Value& v : values) ASSERT_TRUE(SetRawValue(key, v.name, v.type, v.bytes));
}

std::array<int32_t, 8> Fields(const CGeneralSettingsStore& s) {
    return {s.WarnDragDrop, s.WarnShowHiddenFiles, s.WarnShowSystemFiles, s.ShowIntroPage,
            s.ClipboardIntegration, s.Theme, s.UiSounds, s.SpatialAudio};
}

TEST(GeneralSettingsStore, LoadsWhatItAccepts) {
    struct Case {
        const char* what;
        bool makeKey;
        std::vector<Value> stored;
        int loaded;
        std::array<int32_t, 8> fields;
    };
    const std::vector<Case> cases = {
        {"no key: the defaults", false, {}, 0, {1, 1, 1, 1, 0, 0, 1, 1}},
        {"empty key", true, {}, 1, {1, 1, 1, 1, 0, 0, 1, 1}},
        {"any value for the plain ones",
         true,
         {Dword(u"WarnDragDrop", 0), Dword(u"WarnShowHiddenFiles", 7), Dword(u"WarnShowSystemFiles", 0xFFFFFFFF),
          Dword(u"ShowIntroPage", 0), Dword(u"ClipboardIntegration", 2)},
         1,
         {0, 7, -1, 0, 2, 0, 1, 1}},
        {"Theme 5 becomes 0, UiSounds 3 and SpatialAudio 9 become 1",
         true,
         {Dword(u"Theme", 5), Dword(u"UiSounds", 3), Dword(u"SpatialAudio", 9)},
         1,
         {1, 1, 1, 1, 0, 0, 1, 1}},
        {"values below 3 are taken", true, {Dword(u"Theme", 2), Dword(u"UiSounds", 0)}, 1, {1, 1, 1, 1, 0, 2, 0, 1}},
        {"the range test is signed: 0xFFFFFFFF stays -1",
         true,
         {Dword(u"Theme", 0xFFFFFFFF), Dword(u"UiSounds", 0x80000000)},
         1,
         {1, 1, 1, 1, 0, -1, INT32_MIN, 1}},
        {"other types are not taken",
         true,
         {{u"ShowIntroPage", Win32::REG_SZ, TextBytes(u"0")}, {u"Theme", Win32::REG_BINARY, {2, 0, 0, 0}},
          {u"UiSounds", Win32::REG_QWORD, {0, 0, 0, 0, 0, 0, 0, 0}}},
         1,
         {1, 1, 1, 1, 0, 0, 1, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PrivateComputer computer;
        if (c.makeKey) {
            ASSERT_TRUE(Platform::CRegistry::CreateKey(kGeneral, Win32::KEY_ALL_ACCESS));
        }
        Store(kGeneral, c.stored);
        Base::SmartPtr<CGeneralSettingsStore> s = new CGeneralSettingsStore();
        EXPECT_EQ(c.loaded, s->Load());
        EXPECT_EQ(c.fields, Fields(*s));
    }
}

TEST(GeneralSettingsStore, FirstSaveCreatesTheEightValuesAndMinusOneIsWrittenBack) {
    PrivateComputer computer;
    Base::SmartPtr<CGeneralSettingsStore> s = new CGeneralSettingsStore();
    EXPECT_EQ(0, s->Load());
    ASSERT_EQ(1, s->Save());
    const char16_t* names[] = {u"WarnDragDrop", u"WarnShowHiddenFiles", u"WarnShowSystemFiles", u"ShowIntroPage",
                               u"ClipboardIntegration", u"Theme", u"UiSounds", u"SpatialAudio"};
    const uint32_t defaults[] = {1, 1, 1, 1, 0, 0, 1, 1};
    Base::SmartPtr<Platform::CRegistryKey> key = Platform::CRegistry::OpenKey(kGeneral, Win32::KEY_READ);
    ASSERT_TRUE(key);
    auto valueNames = key->GetValueNames();
    ASSERT_TRUE(valueNames);
    ASSERT_EQ(8, valueNames->get_Count());
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(Base::String(names[i]), valueNames->get_Item(i));  // in table order
        uint32_t type = 0, v = 0;
        ASSERT_TRUE(ReadValue(kGeneral, names[i], type, v));
        EXPECT_EQ(Win32::REG_DWORD, type);
        EXPECT_EQ(defaults[i], v);
    }

    ASSERT_TRUE(SetDword(kGeneral, u"Theme", 0xFFFFFFFF));
    Base::SmartPtr<CGeneralSettingsStore> again = new CGeneralSettingsStore();
    ASSERT_EQ(1, again->Load());
    EXPECT_EQ(-1, again->Theme);
    again->ShowIntroPage = 0;
    ASSERT_EQ(1, again->Save());
    uint32_t type = 0, v = 0;
    ASSERT_TRUE(ReadValue(kGeneral, u"Theme", type, v));
    EXPECT_EQ(0xFFFFFFFFu, v);
    ASSERT_TRUE(ReadValue(kGeneral, u"ShowIntroPage", type, v));
    EXPECT_EQ(0u, v);
}

TEST(ApplicationSettings, LoadsWhatItAccepts) {
    struct Case {
        const char* what;
        std::vector<Value> stored;
        uint32_t mode, connections;
        int32_t eula;
        std::u16string certificate;
    };
    const std::vector<Case> cases = {
        {"no values: the defaults", {}, 0, 1, 0, u""},
        {"NetworkMode 1 without NetworkConnections: 4", {Dword(u"NetworkMode", 1)}, 1, 4, 0, u""},
        {"NetworkMode 1 with 20 connections: 4", {Dword(u"NetworkMode", 1), Dword(u"NetworkConnections", 20)}, 1,
         4, 0, u""},
        {"NetworkMode 1 with 2 connections", {Dword(u"NetworkMode", 1), Dword(u"NetworkConnections", 2)}, 1, 2, 0,
         u""},
        {"16 connections are taken, 0 too", {Dword(u"NetworkConnections", 16)}, 0, 16, 0, u""},
        {"the count test is unsigned", {Dword(u"NetworkConnections", 0xFFFFFFFF)}, 0, 1, 0, u""},
        {"NetworkMode 2: mode 0, one connection", {Dword(u"NetworkMode", 2), Dword(u"NetworkConnections", 20)}, 0,
         1, 0, u""},
        {"the mode test is unsigned", {Dword(u"NetworkMode", 0xFFFFFFFF)}, 0, 1, 0, u""},
        {"EulaAccepted 7 becomes 1", {Dword(u"EulaAccepted", 7)}, 0, 1, 1, u""},
        {"certificate name as REG_SZ", {{u"HalvernCertificateName", Win32::REG_SZ, TextBytes(u"hvcable")}}, 0, 1, 0,
         u"hvcable"},
        {"certificate name as REG_EXPAND_SZ, not expanded",
         {{u"HalvernCertificateName", Win32::REG_EXPAND_SZ, TextBytes(u"%HOME%x")}}, 0, 1, 0, u"%HOME%x"},
        {"certificate name as REG_MULTI_SZ: empty",
         {{u"HalvernCertificateName", Win32::REG_MULTI_SZ, TextBytes(std::u16string(u"a\0b\0", 4))}}, 0, 1, 0, u""},
        {"certificate name as REG_DWORD: empty", {Dword(u"HalvernCertificateName", 1)}, 0, 1, 0, u""},
        {"a number as text is not taken", {{u"NetworkMode", Win32::REG_SZ, TextBytes(u"1")}}, 0, 1, 0, u""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PrivateComputer computer;
        ASSERT_TRUE(Platform::CRegistry::CreateKey(kMachine, Win32::KEY_ALL_ACCESS));
        Store(kMachine, c.stored);
        Base::SmartPtr<CApplicationSettings> s = new CApplicationSettings();
        EXPECT_EQ(1, s->Load());
        EXPECT_EQ(c.mode, s->NetworkMode);
        EXPECT_EQ(c.connections, s->NetworkConnections);
        EXPECT_EQ(c.eula, s->EulaAccepted);
        EXPECT_EQ(0, s->Edition);
        EXPECT_FALSE(s->HalvernCertificateName.IsNull());
        EXPECT_EQ(c.certificate, std::u16string(s->HalvernCertificateName.View()));
    }
    // No key at all: TRUE and the defaults.
    PrivateComputer computer;
    Base::SmartPtr<CApplicationSettings> s = new CApplicationSettings();
    EXPECT_EQ(1, s->Load());
    EXPECT_EQ(1u, s->NetworkConnections);
}

TEST(RemoteConnectSettings, LoadsWhatItAccepts) {
    struct Case {
        const char* what;
        std::vector<Value> stored;
        int loaded;
        int32_t depth, scaling, save;
    };
    const std::vector<Case> cases = {
        {"no values", {}, 0, 24, 1, 1},
        {"all three", {Dword(u"ColorDepth", 16), Dword(u"ScalingMode", 2), Dword(u"SaveFilePaths", 0)}, 1, 16, 2, 0},
        {"ScalingMode 3 becomes 1", {Dword(u"ColorDepth", 8), Dword(u"ScalingMode", 3), Dword(u"SaveFilePaths", 1)},
         1, 8, 1, 1},
        {"the scaling test is signed", {Dword(u"ScalingMode", 0xFFFFFFFF)}, 0, 24, -1, 1},
        {"SaveFilePaths 5 becomes 1", {Dword(u"SaveFilePaths", 5)}, 0, 24, 1, 1},
        {"a value of another type counts as missing",
         {Dword(u"ColorDepth", 4), Dword(u"ScalingMode", 0), {u"SaveFilePaths", Win32::REG_SZ, TextBytes(u"0")}}, 0,
         4, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PrivateComputer computer;
        ASSERT_TRUE(Platform::CRegistry::CreateKey(kRemote, Win32::KEY_ALL_ACCESS));
        Store(kRemote, c.stored);
        Base::SmartPtr<CRemoteConnectSettings> s = new CRemoteConnectSettings();
        EXPECT_EQ(c.loaded, s->Load());
        EXPECT_EQ(c.depth, s->ColorDepth);
        EXPECT_EQ(c.scaling, s->ScalingMode);
        EXPECT_EQ(c.save, s->SaveFilePaths);
    }
}

TEST(GroupPolicySettings, OnlyNonZeroDwordsSwitch) {
    PrivateComputer computer;
    Base::SmartPtr<CGroupPolicySettings> s = new CGroupPolicySettings();
    EXPECT_EQ(1, s->Load());  // no key
    auto all = [&] {
        return std::array<int32_t, 6>{s->DisableApp,         s->DisableCableDetection, s->DisableRemoteConnect,
                                      s->DisableDragAndDrop, s->DisableSync,           s->DisableMigration};
    };
    EXPECT_EQ((std::array<int32_t, 6>{0, 0, 0, 0, 0, 0}), all());
    Store(kPolicy, {Dword(u"DisableApp", 1),
                    {u"DisableCableDetection", Win32::REG_SZ, TextBytes(u"1")},
                    Dword(u"DisableRemoteConnect", 0),
                    Dword(u"DisableDragAndDrop", 0xFFFFFFFF),
                    Dword(u"DisableSync", 2),
                    {u"DisableMigration", Win32::REG_BINARY, {1, 0, 0, 0}}});
    EXPECT_EQ(1, s->Load());
    EXPECT_EQ((std::array<int32_t, 6>{1, 0, 0, 1, 1, 0}), all());
    // A reload starts clean.
    ASSERT_TRUE(SetDword(kPolicy, u"DisableApp", 0));
    s->DisableMigration = 1;
    EXPECT_EQ(1, s->Load());
    EXPECT_EQ((std::array<int32_t, 6>{0, 0, 0, 1, 1, 0}), all());
}

std::string Garbage() {
    std::string bytes(8192, '\0');
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 131 + 7) ^ (i >> 3));
    return bytes;
}

TEST(BrokenStores, AGarbageUserStoreGivesTheDefaultsAndStaysAsItIs) {
    PrivateComputer computer;
    Os::ReleaseRegistryStores();
    const std::string garbage = Garbage();
    hvtest::WriteFile(computer.userStoreFile(), garbage);
    Base::SmartPtr<CGeneralSettingsStore> general = new CGeneralSettingsStore();
    EXPECT_EQ(0, general->Load());
    EXPECT_EQ((std::array<int32_t, 8>{1, 1, 1, 1, 0, 0, 1, 1}), Fields(*general));
    EXPECT_EQ(0, general->Save());
    Base::SmartPtr<CRemoteConnectSettings> remote = new CRemoteConnectSettings();
    EXPECT_EQ(0, remote->Load());
    EXPECT_EQ(1, remote->ScalingMode);

    {
        InstalledCore core(new HVSyncLib::CCoreUiState());
        EXPECT_EQ(1, core->Initialize(0));
        EXPECT_EQ(1, core->Shutdown());  // saving fails quietly
    }
    Os::ReleaseRegistryStores();
    EXPECT_EQ(garbage, hvtest::ReadFile(computer.userStoreFile()));
}

TEST(BrokenStores, AGarbageMachineStoreGivesTheMachineAndPolicyDefaults) {
    PrivateComputer computer;
    Os::ReleaseRegistryStores();
    const std::string garbage = Garbage();
    hvtest::WriteFile(computer.machineStoreFile(), garbage);
    Base::SmartPtr<CApplicationSettings> settings = new CApplicationSettings();
    EXPECT_EQ(1, settings->Load());
    EXPECT_EQ(0u, settings->NetworkMode);
    EXPECT_EQ(1u, settings->NetworkConnections);
    EXPECT_EQ(0, settings->EulaAccepted);
    Base::SmartPtr<CGroupPolicySettings> policy = new CGroupPolicySettings();
    EXPECT_EQ(1, policy->Load());
    EXPECT_EQ(0, policy->DisableApp);
    {
        InstalledCore core(new HVSyncLib::CCoreUiState());
        EXPECT_EQ(1, core->Initialize(0));
        EXPECT_EQ(1, core->LoadSettings());
    }
    Os::ReleaseRegistryStores();
    EXPECT_EQ(garbage, hvtest::ReadFile(computer.machineStoreFile()));
}

}  // namespace
