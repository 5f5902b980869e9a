// Keys, values, enumeration, deletion and handles of the registry store.
#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "RegistryTestSupport.h"

namespace {

using namespace regtest;
using Os::HKEY_CLASSES_ROOT;
using Os::HKEY_CURRENT_USER;
using Os::HKEY_LOCAL_MACHINE;
using Os::HKEY_USERS;

// Adds nothing to StoreTest but the suite name. The tests count on starting from an empty store:
// one expects "txtfile" to be the sole class, although another test creates ".txt".
class RegistryKeys : public StoreTest {};

TEST_F(RegistryKeys, KeyNamesCompareWithoutCaseAndKeepTheirCase) {
    Key created;
    DWORD disposition = 0;
    // The disposition tells a new key from an existing one, which is how the second call below
    // proves that a different spelling reached the same key.
    ASSERT_EQ(Create(HKEY_CURRENT_USER, u"Software\\Halvern Share\\General Settings", created, &disposition), 0);
    EXPECT_EQ(disposition, Win32::REG_CREATED_NEW_KEY);

    Key again;
    ASSERT_EQ(Create(HKEY_CURRENT_USER, u"SOFTWARE\\halvern share\\GENERAL SETTINGS", again, &disposition), 0);
    EXPECT_EQ(disposition, Win32::REG_OPENED_EXISTING_KEY);

    Key opened;
    ASSERT_EQ(Open(HKEY_CURRENT_USER, u"software\\HALVERN SHARE\\general settings", opened), 0);
    // Written through the handle that created the key and read through one opened with another
    // spelling, so both must refer to the same stored key.
    ASSERT_EQ(SetDword(created.get(), u"ShowIntroPage", 0), 0);
    EXPECT_EQ(QueryDword(opened.get(), u"showintropage"), 0u);

    Key product;
    ASSERT_EQ(Open(HKEY_CURRENT_USER, u"Software\\Halvern Share", product), 0);
    // Enumeration gives back the spelling used at creation, not that of the later calls.
    EXPECT_EQ(SubKeys(product.get()), std::vector<std::u16string>{u"General Settings"});
}

TEST_F(RegistryKeys, ValueNamesCompareWithoutCaseAndOverwritingKeepsNameAndPlace) {
    Key key;
    ASSERT_EQ(Create(HKEY_CURRENT_USER, u"Software\\Halvern Share", key), 0);
    ASSERT_EQ(SetDword(key.get(), u"WarnDragDrop", 1), 0);
    ASSERT_EQ(SetDword(key.get(), u"Theme", 2), 0);
    // This replaces the data of the first value. The stored name stays "WarnDragDrop" and the
    // value stays ahead of "Theme", as the listing below shows.
    ASSERT_EQ(SetDword(key.get(), u"WARNDRAGDROP", 0), 0);
    EXPECT_EQ(QueryDword(key.get(), u"warndragdrop"), 0u);
    EXPECT_EQ(ValueNames(key.get()), (std::vector<std::u16string>{u"WarnDragDrop", u"Theme"}));
    EXPECT_EQ(Os::RegDeleteValueW(key.get(), u"wArNdRaGdRoP"), 0);
    EXPECT_EQ(ValueNames(key.get()), std::vector<std::u16string>{u"Theme"});
}

TEST_F(RegistryKeys, SubKeysEnumerateInCaseInsensitiveOrder) {
    Key parent;
    ASSERT_EQ(Create(HKEY_CURRENT_USER, u"Software\\Halvern Share\\Sync Settings\\PC\\AddedFolders", parent), 0);
    // The names are created out of order on purpose. Eleven creations leave ten keys, because the
    // last one opens the "Ä" made two steps earlier.
    for (const char16_t* name : {u"b", u"A", u"10", u"2", u"1", u"c", u"12", u"11", u"\u00c4", u"z", u"\u00e4"}) {
        Key child;
        ASSERT_EQ(Create(parent.get(), name, child), 0);
    }
    // Receives the code that stopped the enumeration, so that a listing cut short by an error is
    // not taken for a complete one.
    LONG end = 0;
    // "ä" is the same key as "Ä".
    EXPECT_EQ(SubKeys(parent.get(), &end),
              (std::vector<std::u16string>{u"1", u"10", u"11", u"12", u"2", u"A", u"b", u"c", u"z", u"\u00c4"}));
    EXPECT_EQ(end, static_cast<LONG>(Win32::ERROR_NO_MORE_ITEMS));
}

TEST_F(RegistryKeys, ValuesEnumerateInStoringOrder) {
    Key key;
    ASSERT_EQ(Create(HKEY_CURRENT_USER, u"Software\\Order", key), 0);
    // The empty name is the key's default value. It gets no special place in the listing and comes
    // last here because it was stored last.
    for (const char16_t* name : {u"zeta", u"alpha", u"mu", u""})
        ASSERT_EQ(SetString(key.get(), name, u"x"), 0);
    EXPECT_EQ(ValueNames(key.get()), (std::vector<std::u16string>{u"zeta", u"alpha", u"mu", u""}));
    // Changing the data leaves the value where it was, whereas deleting it and storing it again
    // below moves it to the end.
    ASSERT_EQ(SetString(key.get(), u"alpha", u"changed"), 0);
    EXPECT_EQ(ValueNames(key.get()), (std::vector<std::u16string>{u"zeta", u"alpha", u"mu", u""}));
    ASSERT_EQ(Os::RegDeleteValueW(key.get(), u"alpha"), 0);
    ASSERT_EQ(SetString(key.get(), u"alpha", u"again"), 0);
    LONG end = 0;
    EXPECT_EQ(ValueNames(key.get(), &end), (std::vector<std::u16string>{u"zeta", u"mu", u"", u"alpha"}));
    EXPECT_EQ(end, static_cast<LONG>(Win32::ERROR_NO_MORE_ITEMS));
}

TEST_F(RegistryKeys, EveryTypeKeepsItsExactBytes) {
    struct Case {
        const char16_t* name;
        DWORD type;
        Os::RegistryBytes bytes;
    };
    // The store must not repair or interpret data: a REG_SZ without its NUL stays four bytes long,
    // REG_NONE may carry bytes, and a type number that is not predefined comes back unchanged.
    const Case cases[] = {
        {u"sz", Win32::REG_SZ, {0x61, 0, 0x62, 0, 0, 0}},
        {u"sz without NUL", Win32::REG_SZ, {0x61, 0, 0x62, 0}},
        {u"expand", Win32::REG_EXPAND_SZ, Os::RegistryStringBytes(u"%windir%\\temp")},
        {u"multi", Win32::REG_MULTI_SZ, {0x61, 0, 0, 0, 0x62, 0, 0x63, 0, 0, 0, 0, 0}},
        {u"dword", Win32::REG_DWORD, {0x78, 0x56, 0x34, 0x12}},
        {u"qword", Win32::REG_QWORD, {8, 7, 6, 5, 4, 3, 2, 1}},
        {u"binary", Win32::REG_BINARY, {0, 0xFF, 0, 0x80, 0x7F, 0}},
        {u"LastUpdateCheck", Win32::REG_BINARY, Os::RegistryQwordBytes(0x01DA0000DEADBEEFull)},
        {u"empty binary", Win32::REG_BINARY, {}},
        {u"none", Win32::REG_NONE, {}},
        {u"none with bytes", Win32::REG_NONE, {1, 2, 3}},
        {u"other type", 0x12345678u, {9, 9}},
    };
    Key key;
    ASSERT_EQ(Create(HKEY_LOCAL_MACHINE, u"Software\\Halvern Share", key), 0);
    for (const auto& c : cases) ASSERT_EQ(SetBytes(key.get(), c.name, c.type, c.bytes), 0);

    // Read back through a new handle, by name and by enumeration.
    Key reader;
    ASSERT_EQ(Open(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Halvern Share", reader), 0);
    // The index runs alongside the cases, which works because values are listed in the order they
    // were stored. A change to that order would break this loop too.
    DWORD index = 0;
    for (const auto& c : cases) {
        Value v;
        ASSERT_EQ(Query(reader.get(), c.name, v), 0);
        EXPECT_EQ(v.type, c.type);
        EXPECT_EQ(v.data, c.bytes);

        char16_t name[64];
        // Both sizes are in-out: they go in as the buffer's capacity and come back as the length
        // used. The name length is in characters without the NUL, the data size in bytes.
        DWORD chars = 64, type = 0, size = 64;
        uint8_t data[64] = {};
        ASSERT_EQ(Os::RegEnumValueW(reader.get(), index++, name, &chars, nullptr, &type, data, &size), 0);
        EXPECT_EQ(std::u16string(name, chars), c.name);
        EXPECT_EQ(type, c.type);
        EXPECT_EQ(Os::RegistryBytes(data, data + size), c.bytes);
    }
}

TEST_F(RegistryKeys, ZeroLengthValueIsStoredAndReadBack) {
    Key key;
    ASSERT_EQ(Create(HKEY_CURRENT_USER, u"Software\\Empty", key), 0);
    // A null data pointer is accepted because the size is zero; with a size above zero it is
    // refused, as BadPathsAndHandlesAreRefused checks.
    ASSERT_EQ(Os::RegSetValueExW(key.get(), u"Nothing", 0, Win32::REG_BINARY, nullptr, 0), 0);
    // The size starts at 99 so that the zero expected below can only come from the call.
    DWORD type = 0, size = 99;
    ASSERT_EQ(Os::RegQueryValueExW(key.get(), u"Nothing", nullptr, &type, nullptr, &size), 0);
    EXPECT_EQ(type, Win32::REG_BINARY);
    EXPECT_EQ(size, 0u);
    uint8_t buffer[4] = {0xAA, 0xAA, 0xAA, 0xAA};
    size = sizeof(buffer);
    ASSERT_EQ(Os::RegQueryValueExW(key.get(), u"Nothing", nullptr, &type, buffer, &size), 0);
    EXPECT_EQ(size, 0u);
    // Nothing is copied for an empty value, so the caller's buffer keeps its old contents.
    EXPECT_EQ(buffer[0], 0xAA);
    EXPECT_EQ(ValueNames(key.get()), std::vector<std::u16string>{u"Nothing"});
}

TEST_F(RegistryKeys, BuffersThatAreTooSmallReportTheNeededSize) {
    Key key;
    ASSERT_EQ(Create(HKEY_CURRENT_USER, u"Software\\Sizes", key), 0);
    // Six characters and the NUL at two bytes each make the 14 bytes expected below.
    ASSERT_EQ(SetString(key.get(), u"Name", u"abcdef"), 0);  // 14 bytes
    Key child;
    ASSERT_EQ(Create(key.get(), u"ChildName", child), 0);

    DWORD type = 0, size = 4;
    uint8_t small[4];
    // A failed read still reports the full size, so a caller can allocate 14 bytes and try again.
    EXPECT_EQ(Os::RegQueryValueExW(key.get(), u"Name", nullptr, &type, small, &size),
              static_cast<LONG>(Win32::ERROR_MORE_DATA));
    EXPECT_EQ(size, 14u);
    // A data buffer without a size is refused, since the call could not tell how much fits.
    EXPECT_EQ(Os::RegQueryValueExW(key.get(), u"Name", nullptr, &type, small, nullptr),
              static_cast<LONG>(Win32::ERROR_INVALID_PARAMETER));

    // "Name" has four characters and needs a fifth place for the NUL, so a buffer of exactly four
    // is still too small.
    char16_t name[4];
    DWORD chars = 4;
    EXPECT_EQ(Os::RegEnumValueW(key.get(), 0, name, &chars, nullptr, nullptr, nullptr, nullptr),
              static_cast<LONG>(Win32::ERROR_MORE_DATA));
    chars = 4;
    EXPECT_EQ(Os::RegEnumKeyExW(key.get(), 0, name, &chars, nullptr, nullptr, nullptr, nullptr),
              static_cast<LONG>(Win32::ERROR_MORE_DATA));
    // Ten places are the smallest buffer that takes "ChildName". The count goes in with the NUL
    // included and comes back without it.
    char16_t exact[10];
    chars = 10;  // nine characters and the NUL
    EXPECT_EQ(Os::RegEnumKeyExW(key.get(), 0, exact, &chars, nullptr, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(chars, 9u);
    EXPECT_EQ(std::u16string(exact), u"ChildName");

    // Here the name fits and the data does not: eight places hold "Name", but four bytes cannot
    // hold 14. The needed data size is reported in this case as well.
    char16_t valueName[8];
    chars = 8;
    size = 4;
    EXPECT_EQ(Os::RegEnumValueW(key.get(), 0, valueName, &chars, nullptr, &type, small, &size),
              static_cast<LONG>(Win32::ERROR_MORE_DATA));
    EXPECT_EQ(size, 14u);
    // Set again because the call before may have changed it.
    chars = 8;
    // The key has one value, so index 1 is already past the end. That is a different result from a
    // buffer that is too small.
    EXPECT_EQ(Os::RegEnumValueW(key.get(), 1, valueName, &chars, nullptr, nullptr, nullptr, nullptr),
              static_cast<LONG>(Win32::ERROR_NO_MORE_ITEMS));
}

TEST_F(RegistryKeys, MissingKeysAndValuesAreFileNotFound) {
    Key key;
    EXPECT_EQ(Open(HKEY_CURRENT_USER, u"Software\\Nowhere", key), static_cast<LONG>(Win32::ERROR_FILE_NOT_FOUND));
    // A failed open must leave the wrapper empty, so that no later call uses a stale handle.
    EXPECT_FALSE(key);
    ASSERT_EQ(Create(HKEY_CURRENT_USER, u"Software\\Here", key), 0);
    Value v;
    EXPECT_EQ(Query(key.get(), u"missing", v), static_cast<LONG>(Win32::ERROR_FILE_NOT_FOUND));
    // A null name asks for the default value, which does not exist until something stores it.
    EXPECT_EQ(Query(key.get(), nullptr, v), static_cast<LONG>(Win32::ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(Os::RegDeleteValueW(key.get(), u"missing"), static_cast<LONG>(Win32::ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(Os::RegDeleteKeyW(key.get(), u"missing"), static_cast<LONG>(Win32::ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(Os::RegDeleteTreeW(key.get(), u"missing"), static_cast<LONG>(Win32::ERROR_FILE_NOT_FOUND));
}

TEST_F(RegistryKeys, DefaultValueHasTheEmptyName) {
    Key key;
    ASSERT_EQ(Create(HKEY_CLASSES_ROOT, u".txt", key), 0);
    // Null and the empty string name the same value: it is stored with null here, read with both,
    // and listed under the empty name.
    ASSERT_EQ(SetString(key.get(), nullptr, u"txtfile"), 0);
    EXPECT_EQ(QueryString(key.get(), u""), u"txtfile");
    EXPECT_EQ(QueryString(key.get(), nullptr), u"txtfile");
    EXPECT_EQ(ValueNames(key.get()), std::vector<std::u16string>{u""});
}

TEST_F(RegistryKeys, ClassesRootIsTheMachineClassesKey) {
    Key cls;
    ASSERT_EQ(Create(HKEY_CLASSES_ROOT, u"txtfile\\DefaultIcon", cls), 0);
    ASSERT_EQ(SetString(cls.get(), u"", u"text-x-generic"), 0);
    Key viaMachine;
    // The key is written through one root and read through the other, which shows that both lead
    // to the same stored key and not to copies.
    ASSERT_EQ(Open(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Classes\\txtfile\\DefaultIcon", viaMachine), 0);
    EXPECT_EQ(QueryString(viaMachine.get(), u""), u"text-x-generic");
    EXPECT_EQ(SubKeys(HKEY_CLASSES_ROOT), std::vector<std::u16string>{u"txtfile"});
}

TEST_F(RegistryKeys, UsersHoldsTheCurrentUserUnderItsSid) {
    std::u16string sid = Os::RegistryCurrentUserSid();
    Key mine;
    // The path below HKEY_USERS starts with the SID. The rest is looked up in that user's hive,
    // which for the current user is the one behind HKEY_CURRENT_USER.
    ASSERT_EQ(Create(HKEY_USERS, (sid + u"\\Software\\Halvern Share").c_str(), mine), 0);
    ASSERT_EQ(SetDword(mine.get(), u"ClipboardIntegration", 1), 0);
    Key viaCurrent;
    ASSERT_EQ(Open(HKEY_CURRENT_USER, u"Software\\Halvern Share", viaCurrent), 0);
    EXPECT_EQ(QueryDword(viaCurrent.get(), u"ClipboardIntegration"), 1u);
    EXPECT_EQ(SubKeys(HKEY_USERS), std::vector<std::u16string>{sid});

    Key refused;
    // HKEY_USERS only holds hives. Callers cannot add a key that is not a hive, remove a hive or
    // store values directly on the root.
    EXPECT_EQ(Create(HKEY_USERS, u"NotAHive", refused), static_cast<LONG>(Win32::ERROR_ACCESS_DENIED));
    EXPECT_EQ(Os::RegDeleteKeyW(HKEY_USERS, sid.c_str()), static_cast<LONG>(Win32::ERROR_ACCESS_DENIED));
    EXPECT_EQ(SetDword(HKEY_USERS, u"x", 1), static_cast<LONG>(Win32::ERROR_ACCESS_DENIED));
}

// The two ways a tree goes: the store's own transaction, and the walk that
// callers write with RegEnumKeyExW index 0 and RegDeleteKeyW.
LONG DeleteByWalk(Os::HKEY parent, const char16_t* name) {
    // An empty name would open the parent itself, and the walk would then delete all of the
    // parent's children. ThreeLevelTreeIsDeleted expects this same code from RegDeleteTreeW.
    if (!name || !*name) return static_cast<LONG>(Win32::ERROR_BADKEY);
    Key key;
    // Asks for just the rights the walk uses: enumeration here, and deletion of children through
    // this handle.
    LONG rc = Open(parent, name, key, Win32::DELETE | Win32::KEY_ENUMERATE_SUB_KEYS);
    if (rc != 0) return rc;
    while (true) {
        char16_t child[256];
        // Reset on each round because the call overwrites it with the length of the name. 256
        // places hold the longest key name, 255 characters, and its NUL.
        DWORD chars = 256;
        // The index stays at 0 because each round deletes the first child and the next one moves
        // up. A rising index would skip every second child.
        rc = Os::RegEnumKeyExW(key.get(), 0, child, &chars, nullptr, nullptr, nullptr, nullptr);
        // No children are left, so the key can now go. RegDeleteKeyW refuses a key that still has
        // sub-keys, which is why the walk works from the bottom up.
        if (rc == static_cast<LONG>(Win32::ERROR_NO_MORE_ITEMS)) return Os::RegDeleteKeyW(parent, name);
        if (rc != 0) return rc;
        rc = DeleteByWalk(key.get(), child);
        // Stopping here matters: a child that cannot be deleted would stay at index 0 and the loop
        // would never end.
        if (rc != 0) return rc;
    }
}

TEST_F(RegistryKeys, ThreeLevelTreeIsDeleted) {
    struct Deleter {
        const char* what;
        std::function<LONG(Os::HKEY, const char16_t*)> remove;
    };
    // Both ways of deleting must give the same results, including the error for an empty name.
    const Deleter deleters[] = {{"RegDeleteTreeW", Os::RegDeleteTreeW}, {"walk", DeleteByWalk}};
    for (const auto& d : deleters) {
        SCOPED_TRACE(d.what);
        Key settings;
        ASSERT_EQ(Create(HKEY_CURRENT_USER, u"Software\\Halvern Share\\Sync Settings", settings), 0);
        // Intermediate keys such as "PC" and "AddedFolders" are created on the way. Below "Sync
        // Settings" the tree has up to three levels, and "Other" is a sibling that must survive.
        for (const char16_t* path : {u"PC\\DefaultFolders", u"PC\\AddedFolders\\1", u"PC\\AddedFolders\\2", u"Other"}) {
            Key k;
            ASSERT_EQ(Create(settings.get(), path, k), 0);
            ASSERT_EQ(SetString(k.get(), u"DisplayName", path), 0);
        }
        ASSERT_EQ(SetDword(settings.get(), u"Kept", 1), 0);

        // The plain delete does not take a key that has sub-keys, so the tree is still whole when
        // the deleter under test runs.
        EXPECT_EQ(Os::RegDeleteKeyW(settings.get(), u"PC"), static_cast<LONG>(Win32::ERROR_ACCESS_DENIED));
        EXPECT_EQ(d.remove(settings.get(), u"pc"), 0);
        EXPECT_EQ(SubKeys(settings.get()), std::vector<std::u16string>{u"Other"});
        EXPECT_EQ(QueryDword(settings.get(), u"Kept"), 1u);
        Key gone;
        EXPECT_EQ(Open(settings.get(), u"PC\\AddedFolders\\1", gone), static_cast<LONG>(Win32::ERROR_FILE_NOT_FOUND));
        // An empty name must not be taken to mean the key itself, or "Other" would vanish; the
        // next check makes sure that it is still there.
        EXPECT_EQ(d.remove(settings.get(), u""), static_cast<LONG>(Win32::ERROR_BADKEY));
        EXPECT_EQ(SubKeys(settings.get()), std::vector<std::u16string>{u"Other"});
        // Clears everything under "Software", so the second deleter starts from the same state as
        // the first.
        settings.Reset();
        ASSERT_EQ(Os::RegDeleteTreeW(HKEY_CURRENT_USER, u"Software"), 0);
    }
}

TEST_F(RegistryKeys, TreeDeleteOfTheKeyItselfKeepsTheKey) {
    Key key;
    ASSERT_EQ(Create(HKEY_CURRENT_USER, u"Software\\Halvern Share\\UI Settings", key), 0);
    Key child;
    ASSERT_EQ(Create(key.get(), u"Window\\Layout", child), 0);
    ASSERT_EQ(SetDword(key.get(), u"Width", 640), 0);
    // A null sub-key means the contents of the handle's own key: values and sub-keys go, but the
    // key and the handle stay usable.
    ASSERT_EQ(Os::RegDeleteTreeW(key.get(), nullptr), 0);
    EXPECT_TRUE(SubKeys(key.get()).empty());
    EXPECT_TRUE(ValueNames(key.get()).empty());
    EXPECT_EQ(SetDword(key.get(), u"Width", 800), 0);  // the key itself is still there
    // The handle to "Layout" was open while its key was removed. It reports the deletion and does
    // not create the key again.
    EXPECT_EQ(SetDword(child.get(), u"x", 1), static_cast<LONG>(Win32::ERROR_KEY_DELETED));
}

TEST_F(RegistryKeys, HandleToDeletedKeyFailsWithKeyDeleted) {
    struct Operation {
        const char* what;
        std::function<LONG(Os::HKEY)> run;
    };
    // Each entry makes a single call on the handle it is given and returns that call's code, so
    // the loop below can hold all of them to the same result.
    const Operation operations[] = {
        {"query value", [](Os::HKEY h) { DWORD size = 0; return Os::RegQueryValueExW(h, u"v", nullptr, nullptr, nullptr, &size); }},
        {"set value", [](Os::HKEY h) { return SetDword(h, u"v", 2); }},
        {"delete value", [](Os::HKEY h) { return Os::RegDeleteValueW(h, u"v"); }},
        {"enumerate keys", [](Os::HKEY h) { char16_t n[256]; DWORD c = 256; return Os::RegEnumKeyExW(h, 0, n, &c, nullptr, nullptr, nullptr, nullptr); }},
        {"enumerate values", [](Os::HKEY h) { char16_t n[256]; DWORD c = 256; return Os::RegEnumValueW(h, 0, n, &c, nullptr, nullptr, nullptr, nullptr); }},
        {"query info", [](Os::HKEY h) { DWORD n = 0; return Os::RegQueryInfoKeyW(h, nullptr, nullptr, nullptr, &n, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr); }},
        {"open sub-key", [](Os::HKEY h) { Key k; return Open(h, u"child", k); }},
        {"reopen itself", [](Os::HKEY h) { Key k; return Open(h, u"", k); }},
        {"create sub-key", [](Os::HKEY h) { Key k; return Create(h, u"new child", k); }},
        {"delete sub-key", [](Os::HKEY h) { return Os::RegDeleteKeyW(h, u"child"); }},
        {"delete own tree", [](Os::HKEY h) { return Os::RegDeleteTreeW(h, nullptr); }},
    };
    // Every operation gets a fresh tree, because the handles are used up by the deletion in each
    // pass.
    for (const auto& op : operations) {
        SCOPED_TRACE(op.what);
        Key doomed;
        ASSERT_EQ(Create(HKEY_CURRENT_USER, u"Software\\Doomed", doomed), 0);
        Key child;
        ASSERT_EQ(Create(doomed.get(), u"child", child), 0);
        ASSERT_EQ(SetDword(doomed.get(), u"v", 1), 0);
        ASSERT_EQ(Os::RegDeleteTreeW(HKEY_CURRENT_USER, u"Software\\Doomed"), 0);
        // A key of the same name made again is another key.
        Key reborn;
        // Both paths exist again from here on. A store that resolved handles by path would let the
        // stale ones reach the new keys and the operations would succeed.
        ASSERT_EQ(Create(HKEY_CURRENT_USER, u"Software\\Doomed\\child", reborn), 0);
        ASSERT_EQ(SetDword(reborn.get(), u"v", 1), 0);
        EXPECT_EQ(op.run(doomed.get()), static_cast<LONG>(Win32::ERROR_KEY_DELETED));
        EXPECT_EQ(op.run(child.get()), static_cast<LONG>(Win32::ERROR_KEY_DELETED));
        // Shows that no operation reached the new key: "set value" through the old child handle
        // would have left 2 here, and "delete value" would have removed it.
        EXPECT_EQ(QueryDword(reborn.get(), u"v"), 1u);
        // The raw handle is taken out of its wrapper so that the result of closing it can be
        // checked.
        EXPECT_EQ(Os::RegCloseKey(doomed.release()), 0);  // closing still works
        ASSERT_EQ(Os::RegDeleteTreeW(HKEY_CURRENT_USER, u"Software\\Doomed"), 0);
    }
}

TEST_F(RegistryKeys, HandlesKeepTheRightsTheyWereOpenedWith) {
    Key writer;
    ASSERT_EQ(Create(HKEY_CURRENT_USER, u"Software\\Rights", writer), 0);
    Key reader;
    ASSERT_EQ(Open(HKEY_CURRENT_USER, u"Software\\Rights", reader, Win32::KEY_READ), 0);
    const LONG denied = static_cast<LONG>(Win32::ERROR_ACCESS_DENIED);
    // Rights belong to the handle and not to the key: the writer above may change the same key
    // that this handle may only read.
    EXPECT_EQ(SetDword(reader.get(), u"v", 1), denied);
    EXPECT_EQ(Os::RegDeleteValueW(reader.get(), u"v"), denied);
    Key sub;
    EXPECT_EQ(Create(reader.get(), u"new", sub), denied);
    // Emptying the handle's own key needs more than read access too, even though the key is
    // already empty.
    EXPECT_EQ(Os::RegDeleteTreeW(reader.get(), nullptr), denied);

    Key queryOnly;
    ASSERT_EQ(Open(HKEY_CURRENT_USER, u"Software\\Rights", queryOnly, Win32::KEY_QUERY_VALUE), 0);
    char16_t n[256];
    DWORD c = 256;
    // KEY_READ covers both querying and enumerating. With one of the two alone, the other is
    // refused.
    EXPECT_EQ(Os::RegEnumKeyExW(queryOnly.get(), 0, n, &c, nullptr, nullptr, nullptr, nullptr), denied);
    Key enumOnly;
    ASSERT_EQ(Open(HKEY_CURRENT_USER, u"Software\\Rights", enumOnly, Win32::KEY_ENUMERATE_SUB_KEYS), 0);
    DWORD size = 0;
    // "v" does not exist yet, because the attempt to set it was refused. The answer is still
    // access denied and not file not found, so rights are checked before the value is looked up.
    EXPECT_EQ(Os::RegQueryValueExW(enumOnly.get(), u"v", nullptr, nullptr, nullptr, &size), denied);

    // The 64-bit view flag changes nothing; generic rights map to key rights.
    Key wow;
    ASSERT_EQ(Open(HKEY_CURRENT_USER, u"Software\\Rights", wow, Win32::KEY_READ | Win32::KEY_WOW64_64KEY), 0);
    EXPECT_EQ(SetDword(writer.get(), u"v", 3), 0);
    EXPECT_EQ(QueryDword(wow.get(), u"v"), 3u);
    Key generic;
    // GENERIC_WRITE has to include the right to set values, as the next call shows.
    ASSERT_EQ(Open(HKEY_CURRENT_USER, u"Software\\Rights", generic, Win32::GENERIC_WRITE), 0);
    EXPECT_EQ(SetDword(generic.get(), u"w", 4), 0);
}

TEST_F(RegistryKeys, BadPathsAndHandlesAreRefused) {
    struct Case {
        std::u16string path;
        LONG expected;
    };
    // A leading or doubled backslash makes an empty name inside the path and is refused, while a
    // single trailing one is dropped. A key name may have 255 characters but not 256.
    const Case cases[] = {
        {u"\\Software", static_cast<LONG>(Win32::ERROR_BAD_PATHNAME)},
        {u"Software\\\\Halvern", static_cast<LONG>(Win32::ERROR_BAD_PATHNAME)},
        {u"Software\\" + std::u16string(256, u'k'), static_cast<LONG>(Win32::ERROR_INVALID_PARAMETER)},
        {u"Software\\" + std::u16string(255, u'k'), 0},
        {u"Software\\Trailing\\", 0},
    };
    for (const auto& c : cases) {
        Key key;
        EXPECT_EQ(Create(HKEY_CURRENT_USER, c.path.c_str(), key), c.expected);
    }
    std::u16string deep;
    // Each of the 513 names is valid by itself, so what is refused is the path as a whole.
    for (int i = 0; i < 513; ++i) deep += u"d\\";
    Key key;
    EXPECT_EQ(Create(HKEY_CURRENT_USER, deep.c_str(), key), static_cast<LONG>(Win32::ERROR_INVALID_PARAMETER));
    // Finds the key created with a trailing backslash, which shows that the backslash did not
    // become part of the name.
    EXPECT_EQ(Open(HKEY_CURRENT_USER, u"Software\\Trailing", key), 0);

    const LONG invalid = static_cast<LONG>(Win32::ERROR_INVALID_HANDLE);
    // Has the form of a predefined root but matches none of the known ones.
    Os::HKEY bogus = Os::PredefinedRegistryKey(0x12345);
    Key out;
    EXPECT_EQ(Open(bogus, u"x", out), invalid);
    EXPECT_EQ(Open(nullptr, u"x", out), invalid);
    EXPECT_EQ(SetDword(bogus, u"x", 1), invalid);
    EXPECT_EQ(Os::RegCloseKey(bogus), invalid);
    // A bare handle without the wrapper, so that it can be closed twice. The second close must
    // report an error, unlike closing a predefined root.
    Os::HKEY raw = nullptr;
    // "Software" exists here because the accepted paths in the loop above created it.
    ASSERT_EQ(Os::RegOpenKeyExW(HKEY_CURRENT_USER, u"Software", 0, Win32::KEY_READ, &raw), 0);
    EXPECT_EQ(Os::RegCloseKey(raw), 0);
    EXPECT_EQ(Os::RegCloseKey(raw), invalid);
    EXPECT_EQ(Os::RegCloseKey(HKEY_LOCAL_MACHINE), 0);  // predefined roots ignore closing
    EXPECT_EQ(Os::RegOpenKeyExW(HKEY_CURRENT_USER, u"Software", 0, Win32::KEY_READ, nullptr),
              static_cast<LONG>(Win32::ERROR_INVALID_PARAMETER));
    Key volatileKey;
    // Volatile keys are refused outright. Otherwise a caller that expects the key to disappear
    // would find it stored permanently.
    EXPECT_EQ(Os::RegCreateKeyExW(HKEY_CURRENT_USER, u"Software\\Volatile", 0, nullptr, Win32::REG_OPTION_VOLATILE,
                                  Win32::KEY_ALL_ACCESS, nullptr, volatileKey.out(), nullptr),
              static_cast<LONG>(Win32::ERROR_NOT_SUPPORTED));
    Key writer;
    ASSERT_EQ(Create(HKEY_CURRENT_USER, u"Software", writer), 0);
    // The size promises four bytes but there is no data to read, which gives an error and not an
    // empty value.
    EXPECT_EQ(Os::RegSetValueExW(writer.get(), u"x", 0, Win32::REG_BINARY, nullptr, 4),
              static_cast<LONG>(Win32::ERROR_NOACCESS));
    // Value names have a much higher limit than key names: 16383 characters are accepted, one more
    // is not.
    EXPECT_EQ(SetString(writer.get(), std::u16string(16384, u'v').c_str(), u"x"),
              static_cast<LONG>(Win32::ERROR_INVALID_PARAMETER));
    EXPECT_EQ(SetString(writer.get(), std::u16string(16383, u'v').c_str(), u"x"), 0);
}

TEST_F(RegistryKeys, QueryInfoCountsSubKeysAndValues) {
    Key key;
    ASSERT_EQ(Create(HKEY_CURRENT_USER, u"Software\\Info", key), 0);
    for (const char16_t* name : {u"a", u"longest-name", u"mid"}) {
        Key child;
        ASSERT_EQ(Create(key.get(), name, child), 0);
    }
    ASSERT_EQ(SetDword(key.get(), u"v", 1), 0);
    // Ten characters and the NUL at two bytes each make 22 bytes, the largest data in this key;
    // the DWORD has four.
    ASSERT_EQ(SetString(key.get(), u"value-name-17char", u"0123456789"), 0);  // 22 bytes

    // The class and security sizes start above zero, so the zeros expected below must have been
    // written by the call.
    DWORD subKeys = 0, maxSub = 0, values = 0, maxName = 0, maxData = 0, classChars = 5, maxClass = 9, sd = 9;
    char16_t cls[5] = u"xxxx";
    Win32::FILETIME written{};
    ASSERT_EQ(Os::RegQueryInfoKeyW(key.get(), cls, &classChars, nullptr, &subKeys, &maxSub, &maxClass, &values,
                                   &maxName, &maxData, &sd, &written),
              0);
    EXPECT_EQ(subKeys, 3u);
    // Name lengths are counted in characters without the NUL, so "longest-name" gives 12. The
    // largest data size further down is in bytes.
    EXPECT_EQ(maxSub, 12u);
    EXPECT_EQ(values, 2u);
    EXPECT_EQ(maxName, 17u);
    EXPECT_EQ(maxData, 22u);
    EXPECT_EQ(classChars, 0u);
    // The class buffer was filled with "x", so a NUL in front shows that an empty class name was
    // written.
    EXPECT_EQ(cls[0], u'\0');
    EXPECT_EQ(maxClass, 0u);
    EXPECT_EQ(sd, 0u);
    // A time after 2020-01-01 (FILETIME 0x01D5C03669C14000).
    uint64_t ft = (static_cast<uint64_t>(written.dwHighDateTime) << 32) | written.dwLowDateTime;
    EXPECT_GT(ft, 0x01D5C03669C14000ull);
}

TEST_F(RegistryKeys, ThreadsWritingThroughTheirOwnHandlesLoseNothing) {
    constexpr int kThreads = 4, kValues = 50;
    std::vector<std::thread> threads;
    // Each thread writes only its own slot, so no lock is needed. The results are checked after
    // the threads have been joined.
    std::vector<LONG> failures(kThreads, 0);
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, &failures] {
            Key key;
            // All threads may try to create the same key at once. Each must succeed, whether it
            // makes the key or finds it already there.
            if (Create(HKEY_CURRENT_USER, u"Software\\Threads", key) != 0) {
                failures[t] = -1;
                return;
            }
            for (int i = 0; i < kValues; ++i) {
                // The name is built from the thread number and two letters: thread 2 at i = 27
                // gives "t2-Bb". The letters come from i % 26 and i / 26, so no two names are
                // equal even when case is ignored.
                std::u16string name = u"t" + std::u16string(1, static_cast<char16_t>(u'0' + t)) + u"-" +
                                      std::u16string(1, static_cast<char16_t>(u'A' + i % 26)) +
                                      std::u16string(1, static_cast<char16_t>(u'a' + i / 26));
                LONG rc = SetDword(key.get(), name.c_str(), static_cast<uint32_t>(i));
                // The loop goes on after a failure and keeps the last error code, which the main
                // thread reports.
                if (rc != 0) failures[t] = rc;
            }
        });
    }
    for (auto& th : threads) th.join();
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(failures[t], 0);
    Key key;
    ASSERT_EQ(Open(HKEY_CURRENT_USER, u"Software\\Threads", key), 0);
    // Four threads with 50 values each must leave 200. A smaller number means that a write
    // reported success and was still lost.
    EXPECT_EQ(ValueNames(key.get()).size(), static_cast<size_t>(kThreads * kValues));
}

}  // namespace
