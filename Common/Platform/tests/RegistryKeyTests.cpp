// CRegistryKey over the real store in temporary folders: names, values,
// enumeration, tree deletion and handles to deleted keys.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "RegistryTestSupport.h"

namespace {

using Base::SmartPtr;
using Base::String;
using basetest::Throws;
using Platform::CRegistry;
using Platform::CRegistryKey;
using Platform::CRegistryValue;
using regtest2::RegistryStore;
using regtest2::S;
using regtest2::Texts;

class RegistryKeyTest : public RegistryStore {
protected:
    SmartPtr<CRegistryKey> Product() {
        SmartPtr<CRegistryKey> key = CRegistry::CreateKey(u"HKCU\\Software\\Halvern Share", Win32::KEY_ALL_ACCESS);
        EXPECT_TRUE(key);
        return key;
    }
};

TEST_F(RegistryKeyTest, ChildKeysCarryTheParentsFullName) {
    SmartPtr<CRegistryKey> software = CRegistry::CreateKey(u"hklm\\SOFTWARE", Win32::KEY_ALL_ACCESS);
    ASSERT_TRUE(software);
    EXPECT_EQ(software->get_Name(), S(u"HKLM\\SOFTWARE"));
    SmartPtr<CRegistryKey> created = software->CreateSubKey(u"Halvern Share\\Settings", Win32::KEY_ALL_ACCESS);
    ASSERT_TRUE(created);
    EXPECT_EQ(created->get_Name(), S(u"HKLM\\SOFTWARE\\Halvern Share\\Settings"));
    SmartPtr<CRegistryKey> opened = software->OpenSubKey(u"halvern share");
    ASSERT_TRUE(opened);
    EXPECT_EQ(opened->get_Name(), S(u"HKLM\\SOFTWARE\\halvern share"));  // the name as asked for
    SmartPtr<Base::List<SmartPtr<CRegistryKey>>> children = opened->GetSubKeys();
    ASSERT_EQ(children->get_Count(), 1);
    EXPECT_EQ(children->get_Item(0)->get_Name(), S(u"HKLM\\SOFTWARE\\halvern share\\Settings"));

    // Children are independent handles and outlive their parent.
    software = nullptr;
    opened = nullptr;
    EXPECT_FALSE(children->get_Item(0)->SetValue(u"x", 1u));  // opened for reading only
    EXPECT_TRUE(created->SetValue(u"x", 1u));
    EXPECT_FALSE(created->OpenSubKey(u"Missing"));
}

TEST_F(RegistryKeyTest, KeyAndValueNamesIgnoreCase) {
    SmartPtr<CRegistryKey> key = Product();
    ASSERT_TRUE(key->SetValue(u"WindowPlacement", String(u"first")));
    ASSERT_TRUE(key->SetValue(u"WINDOWPLACEMENT", String(u"second")));
    EXPECT_EQ(Texts(key->GetValueNames()), std::vector<std::u16string>{u"WindowPlacement"});
    SmartPtr<CRegistryValue> v = key->GetValue(u"windowplacement");
    ASSERT_TRUE(v);
    EXPECT_EQ(v->get_StringData(), S(u"second"));
    EXPECT_EQ(CRegistry::GetString(u"hkcu\\SOFTWARE\\HALVERN SHARE", u"windowPlacement"), S(u"second"));

    ASSERT_TRUE(key->CreateSubKey(u"Peers", Win32::KEY_ALL_ACCESS));
    SmartPtr<CRegistryKey> again = key->CreateSubKey(u"PEERS", Win32::KEY_ALL_ACCESS);  // opens the same key
    ASSERT_TRUE(again);
    EXPECT_EQ(Texts(key->GetSubKeyNames()), std::vector<std::u16string>{u"Peers"});
}

TEST_F(RegistryKeyTest, SubKeysEnumerateWithoutCaseAndValuesInStoringOrder) {
    SmartPtr<CRegistryKey> key = Product();
    for (const char16_t* name : {u"b", u"A", u"10", u"c", u"B2", u"2", u"1"})
        ASSERT_TRUE(key->CreateSubKey(name, Win32::KEY_ALL_ACCESS)) << Os::Utf16ToUtf8(name);
    EXPECT_EQ(Texts(key->GetSubKeyNames()),
              (std::vector<std::u16string>{u"1", u"10", u"2", u"A", u"b", u"B2", u"c"}));

    ASSERT_TRUE(key->SetValue(u"zeta", 1u));
    ASSERT_TRUE(key->SetValue(u"Alpha", String(u"a")));
    ASSERT_TRUE(key->SetValue(u"", String(u"default")));
    ASSERT_TRUE(key->SetValue(u"ZETA", 2u));  // overwriting keeps the place
    EXPECT_EQ(Texts(key->GetValueNames()), (std::vector<std::u16string>{u"zeta", u"Alpha", u""}));
    SmartPtr<Base::List<SmartPtr<CRegistryValue>>> values = key->GetValues();
    ASSERT_EQ(values->get_Count(), 3);
    EXPECT_EQ(values->get_Item(0)->get_DwordData(), 2u);
    EXPECT_EQ(values->get_Item(1)->get_StringData(), S(u"a"));
    EXPECT_EQ(values->get_Item(2)->get_Name(), S(u""));
    EXPECT_EQ(values->get_Item(2)->get_StringData(), S(u"default"));
}

TEST_F(RegistryKeyTest, LongestNamesAreEnumeratedAndTheListGoesOnAfterThem) {
    SmartPtr<CRegistryKey> key = Product();
    const std::u16string longKey(Os::kRegistryMaxKeyNameLength, u'k');
    const std::u16string longValue(Os::kRegistryMaxValueNameLength, u'v');
    ASSERT_TRUE(key->CreateSubKey(u"a", Win32::KEY_ALL_ACCESS));
    ASSERT_TRUE(key->CreateSubKey(longKey.c_str(), Win32::KEY_ALL_ACCESS));
    ASSERT_TRUE(key->CreateSubKey(u"z", Win32::KEY_ALL_ACCESS));
    EXPECT_EQ(Texts(key->GetSubKeyNames()), (std::vector<std::u16string>{u"a", longKey, u"z"}));
    ASSERT_TRUE(key->SetValue(longValue.c_str(), 1u));
    ASSERT_TRUE(key->SetValue(u"after", 2u));
    EXPECT_EQ(Texts(key->GetValueNames()), (std::vector<std::u16string>{longValue, u"after"}));
    EXPECT_EQ(key->GetValues()->get_Count(), 2);
}

TEST_F(RegistryKeyTest, ValueWithoutDataBytesCountsAsMissing) {
    SmartPtr<CRegistryKey> key = Product();
    SmartPtr<CRegistryValue> empty = new CRegistryValue(u"Empty", Win32::REG_BINARY, nullptr, 0u, 1);
    ASSERT_TRUE(key->SetValue(empty.Get()));
    SmartPtr<CRegistryValue> emptyText = new CRegistryValue(u"EmptyText", Win32::REG_SZ, nullptr, 0u, 1);
    ASSERT_TRUE(key->SetValue(emptyText.Get()));
    ASSERT_TRUE(key->SetValue(u"Real", 3u));

    EXPECT_EQ(Texts(key->GetValueNames()), (std::vector<std::u16string>{u"Empty", u"EmptyText", u"Real"}));
    EXPECT_FALSE(key->GetValue(u"Empty"));
    EXPECT_FALSE(key->GetValue(u"EmptyText"));
    EXPECT_FALSE(key->GetValue(u"Missing"));
    SmartPtr<Base::List<SmartPtr<CRegistryValue>>> values = key->GetValues();
    ASSERT_EQ(values->get_Count(), 1);
    EXPECT_EQ(values->get_Item(0)->get_Name(), S(u"Real"));
    EXPECT_TRUE(CRegistry::GetString(u"HKCU\\Software\\Halvern Share", u"EmptyText").IsNull());
    EXPECT_EQ(CRegistry::GetString(u"HKCU\\Software\\Halvern Share", u"EmptyText", u"fallback"), S(u"fallback"));
}

TEST_F(RegistryKeyTest, ValuesKeepTheirTypeAndBytes) {
    SmartPtr<CRegistryKey> key = Product();
    const uint8_t stamp[8] = {0x10, 0x20, 0x30, 0x40, 0x50, 0x60, 0x70, 0x80};
    SmartPtr<CRegistryValue> binary = new CRegistryValue(u"LastUpdateCheck", Win32::REG_BINARY, stamp, 8u);
    ASSERT_TRUE(key->SetValue(binary.Get()));
    const uint8_t noNul[4] = {0x68, 0, 0x69, 0};  // "hi" without its NUL
    SmartPtr<CRegistryValue> raw = new CRegistryValue(u"Raw", Win32::REG_SZ, noNul, 4u);
    ASSERT_TRUE(key->SetValue(raw.Get()));
    SmartPtr<CRegistryValue> expand = new CRegistryValue(u"Path", Win32::REG_EXPAND_SZ,
                                                         reinterpret_cast<const uint8_t*>(u"%USERPROFILE%"), 28u);
    ASSERT_TRUE(key->SetValue(expand.Get()));
    const uint8_t shortDword[2] = {0x34, 0x12};
    SmartPtr<CRegistryValue> shortValue = new CRegistryValue(u"Short", Win32::REG_DWORD, shortDword, 2u);
    ASSERT_TRUE(key->SetValue(shortValue.Get()));

    SmartPtr<CRegistryValue> v = key->GetValue(u"LastUpdateCheck");
    ASSERT_TRUE(v);
    EXPECT_EQ(v->get_Type(), Win32::REG_BINARY);
    ASSERT_EQ(v->get_Size(), 8u);
    EXPECT_EQ(std::vector<uint8_t>(v->get_Data(), v->get_Data() + 8), std::vector<uint8_t>(stamp, stamp + 8));
    EXPECT_EQ(v->get_Data()[8], 0);
    EXPECT_EQ(v->get_Data()[9], 0);

    v = key->GetValue(u"Raw");
    ASSERT_TRUE(v);
    EXPECT_EQ(v->get_Size(), 4u);
    EXPECT_EQ(v->get_StringData(), S(u"hi"));
    EXPECT_EQ(CRegistry::GetString(u"HKCU\\Software\\Halvern Share", u"Path"), S(u"%USERPROFILE%"));
    uint32_t dword = 0;
    EXPECT_TRUE(CRegistry::GetDWORD(u"HKCU\\Software\\Halvern Share", u"Short", dword));
    EXPECT_EQ(dword, 0x1234u);
}

TEST_F(RegistryKeyTest, DeleteSubKeyRemovesAThreeLevelTree) {
    SmartPtr<CRegistryKey> key = Product();
    for (const char16_t* path : {u"Tree\\B1\\C1", u"Tree\\B1\\C2", u"Tree\\B2", u"Keep"}) {
        SmartPtr<CRegistryKey> k = key->CreateSubKey(path, Win32::KEY_ALL_ACCESS);
        ASSERT_TRUE(k);
        ASSERT_TRUE(k->SetValue(u"v", 1u));
    }
    SmartPtr<CRegistryKey> deepest = key->OpenSubKey(u"Tree\\B1\\C1");
    ASSERT_TRUE(deepest);
    ASSERT_TRUE(deepest->GetValue(u"v"));

    EXPECT_TRUE(key->DeleteSubKey(u"tree"));
    EXPECT_FALSE(key->OpenSubKey(u"Tree"));
    EXPECT_FALSE(CRegistry::OpenKey(u"HKCU\\Software\\Halvern Share\\Tree\\B1\\C1"));
    EXPECT_EQ(Texts(key->GetSubKeyNames()), std::vector<std::u16string>{u"Keep"});
    // A handle into the deleted tree fails from now on.
    EXPECT_FALSE(deepest->GetValue(u"v"));
    EXPECT_FALSE(deepest->SetValue(u"v", 2u));
    EXPECT_EQ(deepest->GetSubKeyNames()->get_Count(), 0);
    EXPECT_FALSE(deepest->CreateSubKey(u"New", Win32::KEY_ALL_ACCESS));

    // Nothing to delete: FALSE, and an empty name never deletes the key itself.
    EXPECT_FALSE(key->DeleteSubKey(u"Tree"));
    EXPECT_FALSE(key->DeleteSubKey(u""));
    EXPECT_EQ(CRegistry::DeleteKeyTree(key->get_Handle(), u""), Win32::ERROR_BADKEY);
    EXPECT_EQ(CRegistry::DeleteKeyTree(key->get_Handle(), nullptr), Win32::ERROR_BADKEY);
    EXPECT_EQ(CRegistry::DeleteKeyTree(key->get_Handle(), u"Tree"), Win32::ERROR_FILE_NOT_FOUND);
    EXPECT_TRUE(key->GetValue(u"v") == nullptr);
    EXPECT_EQ(Texts(key->GetSubKeyNames()), std::vector<std::u16string>{u"Keep"});
}

TEST_F(RegistryKeyTest, TreeWithLongestNamesIsDeleted) {
    SmartPtr<CRegistryKey> key = Product();
    const std::u16string longName(Os::kRegistryMaxKeyNameLength, u'n');
    ASSERT_TRUE(key->CreateSubKey((u"Tree\\" + longName + u"\\" + longName).c_str(), Win32::KEY_ALL_ACCESS));
    EXPECT_EQ(CRegistry::DeleteKeyTree(key->get_Handle(), u"Tree"), 0u);
    EXPECT_FALSE(key->OpenSubKey(u"Tree"));
}

TEST_F(RegistryKeyTest, KeyDeletedThroughAnotherHandleFailsItsOperations) {
    SmartPtr<CRegistryKey> doomed = CRegistry::CreateKey(u"HKLM\\SOFTWARE\\Doomed", Win32::KEY_ALL_ACCESS);
    ASSERT_TRUE(doomed);
    ASSERT_TRUE(doomed->SetValue(u"v", String(u"x")));
    SmartPtr<CRegistryKey> software = CRegistry::OpenKey(u"HKLM\\SOFTWARE", Win32::KEY_ALL_ACCESS);
    ASSERT_TRUE(software);
    ASSERT_TRUE(software->DeleteSubKey(u"Doomed"));
    EXPECT_FALSE(doomed->GetValue(u"v"));
    EXPECT_FALSE(doomed->SetValue(u"v", String(u"y")));
    EXPECT_EQ(doomed->GetValueNames()->get_Count(), 0);
    EXPECT_EQ(doomed->GetValues()->get_Count(), 0);
    EXPECT_FALSE(doomed->OpenSubKey(u""));
    // Creating it again makes a new key; the old handle stays dead.
    ASSERT_TRUE(CRegistry::CreateKey(u"HKLM\\SOFTWARE\\Doomed", Win32::KEY_ALL_ACCESS));
    EXPECT_FALSE(doomed->SetValue(u"v", String(u"z")));
}

TEST_F(RegistryKeyTest, KeyOpenedForReadingCannotWrite) {
    ASSERT_TRUE(Product());
    SmartPtr<CRegistryKey> reader = CRegistry::OpenKey(u"HKCU\\Software\\Halvern Share");
    ASSERT_TRUE(reader);
    EXPECT_FALSE(reader->SetValue(u"v", 1u));
    EXPECT_FALSE(reader->GetValue(u"v"));
}

TEST_F(RegistryKeyTest, NullArgumentsThrow) {
    SmartPtr<CRegistryKey> key = Product();
    using Base::ArgumentNullException;
    EXPECT_TRUE(Throws<ArgumentNullException>([] { new CRegistryKey(nullptr, u"HKLM"); }, u"hKey is NULL"));
    EXPECT_TRUE(Throws<ArgumentNullException>([] { new CRegistryKey(Os::HKEY_LOCAL_MACHINE, nullptr); },
                                              u"keyName is NULL"));
    EXPECT_TRUE(Throws<ArgumentNullException>([&] { key->OpenSubKey(nullptr); }, u"SubKeyName is NULL"));
    EXPECT_TRUE(Throws<ArgumentNullException>([&] { key->OpenSubKey(nullptr, Win32::KEY_READ); },
                                              u"SubKeyName is NULL"));
    EXPECT_TRUE(Throws<ArgumentNullException>([&] { key->CreateSubKey(nullptr, Win32::KEY_ALL_ACCESS); },
                                              u"SubKeyName is NULL"));
    EXPECT_TRUE(Throws<ArgumentNullException>([&] { key->DeleteSubKey(nullptr); }, u"SubKeyName is NULL"));
    EXPECT_TRUE(Throws<ArgumentNullException>([&] { key->GetValue(nullptr); }, u"ValueName is NULL"));
    EXPECT_TRUE(Throws<ArgumentNullException>([&] { key->SetValue(nullptr); }, u"Value is NULL"));
    EXPECT_TRUE(Throws<ArgumentNullException>([&] { key->SetValue(nullptr, String(u"x")); }, u"name is NULL"));
    EXPECT_TRUE(Throws<ArgumentNullException>([&] { key->SetValue(nullptr, 1u); }, u"name is NULL"));
    EXPECT_TRUE(Throws<ArgumentNullException>([&] { key->SetValue(u"n", String(nullptr)); }, u"value is NULL"));
    EXPECT_EQ(key->GetValueNames()->get_Count(), 0);
}

TEST_F(RegistryKeyTest, DefaultValueThroughANullNamedValue) {
    SmartPtr<CRegistryKey> key = Product();
    const uint8_t text[] = {0x64, 0, 0, 0};  // "d"
    SmartPtr<CRegistryValue> unnamed = new CRegistryValue(nullptr, Win32::REG_SZ, text, 4u);
    ASSERT_TRUE(key->SetValue(unnamed.Get()));
    EXPECT_EQ(CRegistry::GetString(u"HKCU\\Software\\Halvern Share", u""), S(u"d"));
    EXPECT_EQ(Texts(key->GetValueNames()), std::vector<std::u16string>{u""});
}

}  // namespace
