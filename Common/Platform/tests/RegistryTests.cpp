// CRegistry: full key names, the static readers, and hive loading.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Base/tests/LogCapture.h"
#include "RegistryTestSupport.h"

namespace {

using Base::SmartPtr;
using Base::String;
using basetest::Throws;
using Platform::CMappedRegistryKey;
using Platform::CRegistry;
using Platform::CRegistryKey;
using Platform::CRegistryValue;
using Platform::HKEY;
using regtest2::RegistryStore;
using regtest2::S;
using regtest2::Texts;
using regtest2::W;

TEST(RegistryNames, ParseFullKeyNameTable) {
    struct Case {
        const char16_t* name;
        int accepted;
        HKEY root;
        const char16_t* rootName;
        const char16_t* subKey;  // what subKeyName holds afterwards
    };
    const HKEY untouchedRoot = Os::PredefinedRegistryKey(0x1234);
    const char16_t* untouched = u"(as passed)";
    const Case cases[] = {
        {u"hklm\\software", 1, Os::HKEY_LOCAL_MACHINE, u"HKLM", u"software"},
        {u"HKLM", 1, Os::HKEY_LOCAL_MACHINE, u"HKLM", untouched},
        {u"HKLM\\", 1, Os::HKEY_LOCAL_MACHINE, u"HKLM", u""},
        {u"HKLM\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\ProfileList", 1, Os::HKEY_LOCAL_MACHINE, u"HKLM",
         u"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\ProfileList"},
        {u"HkCu\\Software\\Halvern Share", 1, Os::HKEY_CURRENT_USER, u"HKCU", u"Software\\Halvern Share"},
        {u"hkcr\\.txt", 1, Os::HKEY_CLASSES_ROOT, u"HKCR", u".txt"},
        {u"HKU\\S-1-22-1-1000", 1, Os::HKEY_USERS, u"HKU", u"S-1-22-1-1000"},
        {u"hku", 1, Os::HKEY_USERS, u"HKU", untouched},
        {u"HKLM\\\\double", 1, Os::HKEY_LOCAL_MACHINE, u"HKLM", u"\\double"},
        {u"HKEY_LOCAL_MACHINE\\SOFTWARE", 0, untouchedRoot, untouched, untouched},
        {u"HKEY_CURRENT_USER", 0, untouchedRoot, untouched, untouched},
        {u"HKLMX", 0, untouchedRoot, untouched, untouched},
        {u"HKUS", 0, untouchedRoot, untouched, untouched},
        {u"HKU_x", 0, untouchedRoot, untouched, untouched},
        {u"HKLM/SOFTWARE", 0, untouchedRoot, untouched, untouched},
        {u"\\HKLM", 0, untouchedRoot, untouched, untouched},
        {u"HKL", 0, untouchedRoot, untouched, untouched},
        {u"HK", 0, untouchedRoot, untouched, untouched},
        {u"", 0, untouchedRoot, untouched, untouched},
    };
    for (const Case& c : cases) {
        HKEY root = untouchedRoot;
        String rootName(untouched);
        String subKey(untouched);
        EXPECT_EQ(CRegistry::ParseFullKeyName(c.name, root, rootName, subKey), c.accepted) << Os::Utf16ToUtf8(c.name);
        EXPECT_EQ(root, c.root) << Os::Utf16ToUtf8(c.name);
        EXPECT_EQ(rootName, S(c.rootName)) << Os::Utf16ToUtf8(c.name);
        EXPECT_EQ(subKey, S(c.subKey)) << Os::Utf16ToUtf8(c.name);
    }
}

class RegistryStatics : public RegistryStore {};

TEST_F(RegistryStatics, NamesThatDoNotParseGiveNothing) {
    ASSERT_TRUE(CRegistry::CreateKey(u"HKLM\\SOFTWARE\\Halvern Share", Win32::KEY_ALL_ACCESS));
    ASSERT_TRUE(CRegistry::CreateKey(u"HKLM\\SOFTWARE\\Halvern Share", Win32::KEY_ALL_ACCESS)->SetValue(u"v", 7u));
    basetest::LogCapture log;
    ASSERT_TRUE(log.Opened());
    const std::string before = log.Contents();
    for (const char16_t* name : {u"HKEY_LOCAL_MACHINE\\SOFTWARE\\Halvern Share", u"HKLMX\\SOFTWARE\\Halvern Share",
                                 u"HKUS", u"SOFTWARE\\Halvern Share"}) {
        EXPECT_FALSE(CRegistry::OpenKey(name)) << Os::Utf16ToUtf8(name);
        EXPECT_FALSE(CRegistry::OpenKey(name, Win32::KEY_READ)) << Os::Utf16ToUtf8(name);
        EXPECT_FALSE(CRegistry::CreateKey(name, Win32::KEY_ALL_ACCESS)) << Os::Utf16ToUtf8(name);
        EXPECT_TRUE(CRegistry::GetString(name, u"v").IsNull()) << Os::Utf16ToUtf8(name);
        uint32_t value = 99;
        EXPECT_FALSE(CRegistry::GetDWORD(name, u"v", value)) << Os::Utf16ToUtf8(name);
        EXPECT_EQ(value, 99u);
    }
    // Missing keys and values are ordinary outcomes: nothing is logged.
    EXPECT_FALSE(CRegistry::OpenKey(u"HKLM\\SOFTWARE\\Missing"));
    EXPECT_TRUE(CRegistry::GetString(u"HKLM\\SOFTWARE\\Halvern Share", u"Missing").IsNull());
    EXPECT_EQ(log.Contents(), before);
}

TEST_F(RegistryStatics, BareRootOpensTheRootKeyItself) {
    ASSERT_TRUE(CRegistry::CreateKey(u"HKLM\\SOFTWARE\\Halvern Share", Win32::KEY_ALL_ACCESS));
    for (const char16_t* name : {u"HKLM", u"hklm\\"}) {
        SmartPtr<CRegistryKey> root = CRegistry::OpenKey(name);
        ASSERT_TRUE(root) << Os::Utf16ToUtf8(name);
        EXPECT_EQ(root->get_Name(), S(u"HKLM"));
        EXPECT_EQ(root->get_Handle(), Os::HKEY_LOCAL_MACHINE);
        EXPECT_EQ(Texts(root->GetSubKeyNames()), std::vector<std::u16string>{u"SOFTWARE"});
        SmartPtr<CRegistryKey> created = CRegistry::CreateKey(name, Win32::KEY_ALL_ACCESS);
        ASSERT_TRUE(created);
        EXPECT_EQ(created->get_Handle(), Os::HKEY_LOCAL_MACHINE);
    }
    SmartPtr<CRegistryKey> users = CRegistry::OpenKey(u"HKU");
    ASSERT_TRUE(users);
    EXPECT_EQ(users->get_Name(), S(u"HKU"));
    EXPECT_EQ(Texts(users->GetSubKeyNames()), std::vector<std::u16string>{Os::RegistryCurrentUserSid()});
    // The current user's store is reachable both ways.
    ASSERT_TRUE(CRegistry::CreateKey(u"HKCU\\Software\\Halvern Share", Win32::KEY_ALL_ACCESS)->SetValue(u"v", 5u));
    uint32_t value = 0;
    EXPECT_TRUE(CRegistry::GetDWORD((u"HKU\\" + Os::RegistryCurrentUserSid() + u"\\Software\\Halvern Share").c_str(),
                                    u"v", value));
    EXPECT_EQ(value, 5u);
}

TEST_F(RegistryStatics, GetStringAndGetDwordReadOnlyTheirOwnTypes) {
    SmartPtr<CRegistryKey> key = CRegistry::CreateKey(u"HKLM\\SOFTWARE\\Halvern Share", Win32::KEY_ALL_ACCESS);
    ASSERT_TRUE(key);
    ASSERT_TRUE(key->SetValue(u"EulaAccepted", 1u));
    ASSERT_TRUE(key->SetValue(u"InstallPath", String(u"C:\\opt\\Halvern Share")));
    ASSERT_TRUE(key->SetValue(u"Empty", String(u"")));
    ASSERT_TRUE(key->SetValue(u"", String(u"the default")));
    const char16_t* k = u"HKLM\\SOFTWARE\\Halvern Share";

    // A DWORD read as text: the null String, without throwing...
    EXPECT_TRUE(CRegistry::GetString(k, u"EulaAccepted").IsNull());
    EXPECT_EQ(CRegistry::GetString(k, u"EulaAccepted", u"fallback"), S(u"fallback"));
    // ...while the value's own getter throws.
    SmartPtr<CRegistryValue> dword = key->GetValue(u"EulaAccepted");
    ASSERT_TRUE(dword);
    EXPECT_TRUE(Throws<Base::InvalidOperationException>([&] { dword->get_StringData(); },
                                                        u"Registry data type is not REG_SZ or REG_EXPAND_SZ"));

    EXPECT_EQ(CRegistry::GetString(k, u"installpath"), S(u"C:\\opt\\Halvern Share"));
    EXPECT_EQ(CRegistry::GetString(k, u"Empty", u"fallback"), S(u""));  // existing empty text stays
    EXPECT_EQ(CRegistry::GetString(k, u""), S(u"the default"));
    EXPECT_EQ(CRegistry::GetString(k, u"Missing", u"fallback"), S(u"fallback"));
    EXPECT_TRUE(CRegistry::GetString(k, u"Missing", nullptr).IsNull());
    EXPECT_EQ(CRegistry::GetString(u"HKLM\\SOFTWARE\\Missing", u"x", u"fallback"), S(u"fallback"));

    uint32_t value = 42;
    EXPECT_FALSE(CRegistry::GetDWORD(k, u"InstallPath", value));
    EXPECT_FALSE(CRegistry::GetDWORD(k, u"Missing", value));
    EXPECT_FALSE(CRegistry::GetDWORD(u"HKLM\\SOFTWARE\\Missing", u"EulaAccepted", value));
    EXPECT_EQ(value, 42u);
    EXPECT_TRUE(CRegistry::GetDWORD(k, u"EULAACCEPTED", value));
    EXPECT_EQ(value, 1u);
}

TEST_F(RegistryStatics, MachineGuidIsReadableAsText) {
    if (!Os::RegistryMachineGuid()) GTEST_SKIP() << "this machine has no machine id";
    String guid = CRegistry::GetString(u"HKLM\\SOFTWARE\\Microsoft\\Cryptography", u"MachineGuid");
    ASSERT_FALSE(guid.IsNull());
    EXPECT_EQ(std::u16string(guid.View()), *Os::RegistryMachineGuid());
    EXPECT_EQ(guid.get_Length(), 36);
}

TEST_F(RegistryStatics, NullArgumentsThrow) {
    using Base::ArgumentNullException;
    HKEY root = nullptr;
    String rootName, subKey;
    uint32_t value = 0;
    EXPECT_TRUE(Throws<ArgumentNullException>([&] { CRegistry::ParseFullKeyName(nullptr, root, rootName, subKey); },
                                              u"KeyName is NULL"));
    EXPECT_TRUE(Throws<ArgumentNullException>([] { CRegistry::OpenKey(nullptr); }, u"KeyName is NULL"));
    EXPECT_TRUE(Throws<ArgumentNullException>([] { CRegistry::OpenKey(nullptr, Win32::KEY_READ); }, u"KeyName is NULL"));
    EXPECT_TRUE(Throws<ArgumentNullException>([] { CRegistry::CreateKey(nullptr, Win32::KEY_ALL_ACCESS); },
                                              u"KeyName is NULL"));
    EXPECT_TRUE(Throws<ArgumentNullException>([] { CRegistry::GetString(nullptr, u"v"); }, u"KeyName is NULL"));
    EXPECT_TRUE(Throws<ArgumentNullException>([] { CRegistry::GetString(u"HKLM", nullptr); }, u"ValueName is NULL"));
    EXPECT_TRUE(Throws<ArgumentNullException>([] { CRegistry::GetString(nullptr, u"v", u"d"); }, u"KeyName is NULL"));
    EXPECT_TRUE(Throws<ArgumentNullException>([] { CRegistry::GetString(u"HKLM", nullptr, u"d"); }, u"ValueName is NULL"));
    EXPECT_TRUE(Throws<ArgumentNullException>([&] { CRegistry::GetDWORD(nullptr, u"v", value); }, u"KeyName is NULL"));
    EXPECT_TRUE(Throws<ArgumentNullException>([&] { CRegistry::GetDWORD(u"HKLM", nullptr, value); }, u"ValueName is NULL"));
    EXPECT_TRUE(Throws<ArgumentNullException>([] { CRegistry::LoadKey(nullptr, u"/x"); }, u"Argument KeyName is NULL"));
    EXPECT_TRUE(Throws<ArgumentNullException>([] { CRegistry::LoadKey(u"HKU\\S-1-22-1-5", nullptr); },
                                              u"Argument HiveFileName is NULL"));
    EXPECT_TRUE(Throws<ArgumentNullException>([] { CRegistry::UnloadKey(nullptr); }, u"KeyName is NULL"));
}

// ---- Hives ------------------------------------------------------------------------

class RegistryHives : public RegistryStore {};

TEST_F(RegistryHives, HiveStaysLoadedExactlyAsLongAsItsKeyLives) {
    const std::u16string file = W(MakeHiveFile("ann", 7).string());
    const char16_t* name = u"HKU\\S-1-22-1-4242";
    SmartPtr<CMappedRegistryKey> hive = CRegistry::LoadKey(name, file.c_str());
    ASSERT_TRUE(hive);
    EXPECT_EQ(hive->get_Name(), S(name));
    SmartPtr<CRegistryKey> test = hive->OpenSubKey(u"Software\\Test", Win32::KEY_ALL_ACCESS);
    ASSERT_TRUE(test);
    EXPECT_EQ(test->get_Name(), S(u"HKU\\S-1-22-1-4242\\Software\\Test"));
    uint32_t value = 0;
    EXPECT_TRUE(CRegistry::GetDWORD(u"hku\\s-1-22-1-4242\\Software\\Test", u"Marker", value));
    EXPECT_EQ(value, 7u);
    ASSERT_TRUE(test->SetValue(u"Written", 8u));

    // Loaded already: a second load under the name fails and changes nothing.
    EXPECT_FALSE(CRegistry::LoadKey(u"HKU\\S-1-22-1-4242", file.c_str()));
    EXPECT_TRUE(hive->GetValueNames());
    EXPECT_TRUE(CRegistry::OpenKey(name));

    hive = nullptr;  // unloads
    EXPECT_FALSE(CRegistry::OpenKey(name));
    EXPECT_FALSE(test->GetValue(u"Marker"));  // handles into the hive are dead
    EXPECT_FALSE(CRegistry::UnloadKey(name));

    // Loaded again, it shows what was written.
    hive = CRegistry::LoadKey(u"HKU\\S-1-22-1-4242", file.c_str());
    ASSERT_TRUE(hive);
    EXPECT_TRUE(CRegistry::GetDWORD(u"HKU\\S-1-22-1-4242\\Software\\Test", u"Written", value));
    EXPECT_EQ(value, 8u);
    EXPECT_TRUE(CRegistry::UnloadKey(u"HKU\\S-1-22-1-4242"));  // unloaded early: the key's own unload then fails
    EXPECT_FALSE(CRegistry::OpenKey(name));
}

TEST_F(RegistryHives, HiveUnderTheMachineRoot) {
    const std::u16string file = W(MakeHiveFile("offline", 3).string());
    {
        SmartPtr<CMappedRegistryKey> hive = CRegistry::LoadKey(u"HKLM\\Offline", file.c_str());
        ASSERT_TRUE(hive);
        EXPECT_EQ(Texts(CRegistry::OpenKey(u"HKLM")->GetSubKeyNames()),
                  (std::vector<std::u16string>{u"Offline", u"SOFTWARE"}));
        uint32_t value = 0;
        EXPECT_TRUE(CRegistry::GetDWORD(u"HKLM\\offline\\Software\\Test", u"Marker", value));
        EXPECT_EQ(value, 3u);
    }
    EXPECT_EQ(Texts(CRegistry::OpenKey(u"HKLM")->GetSubKeyNames()), std::vector<std::u16string>{u"SOFTWARE"});
}

TEST_F(RegistryHives, NamesAndFilesThatCannotHoldAHiveGiveNull) {
    const std::u16string file = W(MakeHiveFile("bob", 1).string());
    const std::u16string missing = W((Dir() / "none" / "user-registry.db").string());
    struct Case {
        const char16_t* name;
        const std::u16string* file;
    };
    const Case cases[] = {
        {u"HKCU\\Hive", &file},    {u"HKCR\\Hive", &file},       {u"HKU", &file},
        {u"HKU\\", &file},         {u"HKLM", &file},             {u"HKEY_USERS\\S-1-22-1-5", &file},
        {u"HKUS\\x", &file},       {u"HKU\\a\\b", &file},        {u"HKU\\S-1-22-1-5000", &missing},
        {u"HKLM\\SOFTWARE", &file},
    };
    for (const Case& c : cases) {
        EXPECT_FALSE(CRegistry::LoadKey(c.name, c.file->c_str())) << Os::Utf16ToUtf8(c.name);
        EXPECT_FALSE(CRegistry::UnloadKey(c.name)) << Os::Utf16ToUtf8(c.name);
    }
    // Nothing was left loaded.
    EXPECT_EQ(Texts(CRegistry::OpenKey(u"HKU")->GetSubKeyNames()), std::vector<std::u16string>{Os::RegistryCurrentUserSid()});
    EXPECT_EQ(Texts(CRegistry::OpenKey(u"HKLM")->GetSubKeyNames()), std::vector<std::u16string>{u"SOFTWARE"});
}

}  // namespace
