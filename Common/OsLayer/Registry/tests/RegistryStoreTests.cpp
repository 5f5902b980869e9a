// Store locations, users, the machine GUID, fixed values, hive loading and
// damaged databases.
#include <gtest/gtest.h>
#include <pwd.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <fstream>

#include "OsLayer/Text/Utf.h"
#include "RegistryTestSupport.h"

namespace {

using namespace regtest;
using Os::HKEY_CLASSES_ROOT;
using Os::HKEY_CURRENT_USER;
using Os::HKEY_LOCAL_MACHINE;
using Os::HKEY_USERS;

// Sets environment variables for one test and puts the old values back.
class EnvironmentGuard {
public:
    // Values are copied into strings because a later setenv may invalidate the pointer from
    // getenv. An unset variable is kept apart from an empty one. Only the names given here are
    // restored, so a test must list every variable that it changes.
    EnvironmentGuard(std::initializer_list<const char*> names) {
        for (const char* n : names) {
            const char* v = std::getenv(n);
            m_saved.emplace_back(n, v ? std::optional<std::string>(v) : std::nullopt);
        }
    }
    // The last argument of setenv makes it overwrite what the test left behind. Variables that
    // were unset before are removed again and not set to an empty text, which code could treat
    // differently.
    ~EnvironmentGuard() {
        for (const auto& [n, v] : m_saved) {
            if (v) ::setenv(n.c_str(), v->c_str(), 1);
            else ::unsetenv(n.c_str());
        }
    }
    // Null removes the variable, so a table row can say "not set" with nullptr.
    static void Set(const char* name, const char* value) {
        if (value) ::setenv(name, value, 1);
        else ::unsetenv(name);
    }

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> m_saved;
};

TEST(RegistryStoreLocations, OverrideThenEnvironmentThenDefaults) {
    EnvironmentGuard guard{"HALVERN_SHARE_USER_STORE", "HALVERN_SHARE_MACHINE_STORE", "XDG_CONFIG_HOME", "HOME"};
    // A null variable is unset for that row. An override of nullopt means none at all, while an
    // empty path inside an override means that only this folder is not overridden.
    struct Case {
        const char* what;
        const char* home;
        const char* xdg;
        const char* userEnv;
        const char* machineEnv;
        std::optional<Os::RegistryStoreLocations> override;
        const char* user;
        const char* machine;
    };
    // The rows go from weakest to strongest source: the home folder, XDG_CONFIG_HOME, the two
    // store variables, the override. XDG_CONFIG_HOME moves only the user store and counts only
    // when absolute, so "cfg" leaves /home/ann/.config in use. In the last row the user folder
    // comes from the override, "/ou", while the empty machine path falls back to the variable,
    // "/m".
    const Case cases[] = {
        {"defaults", "/home/ann", nullptr, nullptr, nullptr, std::nullopt,
         "/home/ann/.config/halvern-share", "/var/lib/halvern-share"},
        {"XDG config folder", "/home/ann", "/cfg", nullptr, nullptr, std::nullopt, "/cfg/halvern-share",
         "/var/lib/halvern-share"},
        {"relative XDG is ignored", "/home/ann", "cfg", nullptr, nullptr, std::nullopt,
         "/home/ann/.config/halvern-share", "/var/lib/halvern-share"},
        {"environment", "/home/ann", "/cfg", "/u", "/m", std::nullopt, "/u", "/m"},
        {"override wins", "/home/ann", "/cfg", "/u", "/m", Os::RegistryStoreLocations{"/ou", "/om"}, "/ou", "/om"},
        {"partial override", "/home/ann", nullptr, "/u", "/m", Os::RegistryStoreLocations{"/ou", ""}, "/ou", "/m"},
    };
    // Each row sets or clears all four variables and the override, so no row depends on the one
    // before it.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EnvironmentGuard::Set("HOME", c.home);
        EnvironmentGuard::Set("XDG_CONFIG_HOME", c.xdg);
        EnvironmentGuard::Set("HALVERN_SHARE_USER_STORE", c.userEnv);
        EnvironmentGuard::Set("HALVERN_SHARE_MACHINE_STORE", c.machineEnv);
        Os::SetRegistryStoreOverride(c.override);
        EXPECT_EQ(Os::RegistryUserStoreFolder(), std::filesystem::path(c.user));
        EXPECT_EQ(Os::RegistryMachineStoreFolder(), std::filesystem::path(c.machine));
        EXPECT_EQ(Os::RegistryUserStoreFile(), std::filesystem::path(c.user) / "user-registry.db");
        EXPECT_EQ(Os::RegistryMachineStoreFile(), std::filesystem::path(c.machine) / "machine-registry.db");
    }
    // The override belongs to the whole process and is not covered by the guard, so it has to be
    // cleared by hand for the tests that follow.
    Os::SetRegistryStoreOverride(std::nullopt);
}

TEST(RegistryStoreLocations, EnvironmentFoldersReceiveTheDatabases) {
    EnvironmentGuard guard{"HALVERN_SHARE_USER_STORE", "HALVERN_SHARE_MACHINE_STORE"};
    hvtest::TempDir dir;
    // An override would win over the variables set next.
    Os::SetRegistryStoreOverride(std::nullopt);
    EnvironmentGuard::Set("HALVERN_SHARE_USER_STORE", (dir / "u").c_str());
    EnvironmentGuard::Set("HALVERN_SHARE_MACHINE_STORE", (dir / "m").c_str());
    {
        // The handles live only in this block, so they are closed before the files are checked.
        Key user, machine;
        ASSERT_EQ(Create(HKEY_CURRENT_USER, u"Software\\Halvern Share", user), 0);
        ASSERT_EQ(Create(HKEY_LOCAL_MACHINE, u"Software\\Halvern Share", machine), 0);
        ASSERT_EQ(SetDword(user.get(), u"Where", 1), 0);
        ASSERT_EQ(SetDword(machine.get(), u"Where", 2), 0);
    }
    struct stat st;
    ASSERT_EQ(::stat((dir / "u" / "user-registry.db").c_str(), &st), 0);
    // The user store is for its owner alone, file 0600 and folder 0700. The machine database below
    // is 0664, so that everyone can read it.
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    ASSERT_EQ(::stat((dir / "u").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    ASSERT_EQ(::stat((dir / "m" / "machine-registry.db").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0664u);

    // Moving the environment moves the store: the old values are not seen.
    EnvironmentGuard::Set("HALVERN_SHARE_USER_STORE", (dir / "u2").c_str());
    Key fresh;
    // The location is looked up again for this call and not remembered from the first use: the key
    // exists under "u", but "u2" has no such key. Switching back finds the value 1 again.
    EXPECT_EQ(Open(HKEY_CURRENT_USER, u"Software\\Halvern Share", fresh), static_cast<LONG>(Win32::ERROR_FILE_NOT_FOUND));
    EnvironmentGuard::Set("HALVERN_SHARE_USER_STORE", (dir / "u").c_str());
    ASSERT_EQ(Open(HKEY_CURRENT_USER, u"Software\\Halvern Share", fresh), 0);
    EXPECT_EQ(QueryDword(fresh.get(), u"Where"), 1u);
    // The handle and then the connections are closed while the temporary folder still exists; it
    // is removed when dir goes out of scope.
    fresh.Reset();
    Os::ReleaseRegistryStores();
}

TEST(RegistryUsers, SidsNameLocalUsers) {
    EXPECT_EQ(Os::RegistrySidForUid(1000), u"S-1-22-1-1000");
    EXPECT_EQ(Os::RegistrySidForUid(0), u"S-1-22-1-0");
    struct Case {
        std::u16string sid;
        std::optional<uint32_t> uid;
    };
    // The last part must be a plain decimal user id. The highest one accepted is 4294967294, since
    // 4294967295 is the value -1 that POSIX calls reserve for "no id". "01" is refused, so each
    // user has one spelling, and 99999999999 does not fit in 32 bits. Other prefixes such as S-1-5
    // give nothing, but the case of the leading letter does not matter.
    const Case cases[] = {
        {u"S-1-22-1-1000", 1000u},   {u"s-1-22-1-0", 0u},        {u"S-1-22-1-4294967294", 4294967294u},
        {u"S-1-22-1-4294967295", {}}, {u"S-1-22-1-", {}},         {u"S-1-22-1-01", {}},
        {u"S-1-22-1-12a", {}},        {u"S-1-5-18", {}},          {u"S-1-22-2-1000", {}},
        {u"S-1-22-1-99999999999", {}}, {u"S-1-22-1--1", {}},      {u"", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(Os::RegistryUidFromSid(c.sid), c.uid) << Os::Utf16ToUtf8(c.sid);
    EXPECT_EQ(Os::RegistryCurrentUserSid(), Os::RegistrySidForUid(::geteuid()));
}

TEST(RegistryUsers, StoreFileOfASid) {
    hvtest::TempDir dir;
    Os::SetRegistryStoreOverride(Os::RegistryStoreLocations{dir / "me", dir / "machine"});
    // The current user's SID follows the override, not the home folder.
    EXPECT_EQ(Os::RegistryUserStoreFileForSid(Os::RegistryCurrentUserSid()), dir / "me" / "user-registry.db");
    // No path is returned for a SID of another form, nor for a well-formed one whose user id has
    // no account.
    EXPECT_FALSE(Os::RegistryUserStoreFileForSid(u"S-1-5-18").has_value());
    EXPECT_FALSE(Os::RegistryUserStoreFileForSid(u"S-1-22-1-3999999999").has_value());
    // Another local user's store is in that user's home folder.
    for (uid_t uid : {65534u, 1u, 2u}) {
        // The process's own user would be answered from the override set above and not from the
        // home folder.
        if (uid == ::geteuid()) continue;
        struct passwd* pw = ::getpwuid(uid);
        // An account that is missing or has no home folder cannot be checked, so the next
        // candidate is tried.
        if (!pw || !pw->pw_dir || !*pw->pw_dir) continue;
        // Another user's store is expected below .config in that user's home. The folders that
        // this process has overridden play no part.
        EXPECT_EQ(Os::RegistryUserStoreFileForSid(Os::RegistrySidForUid(uid)),
                  std::filesystem::path(pw->pw_dir) / ".config" / "halvern-share" / "user-registry.db");
        // One usable account is enough. If none of the three is usable, the loop ends without a
        // check.
        break;
    }
    Os::SetRegistryStoreOverride(std::nullopt);
}

class RegistryMachine : public StoreTest {};

// "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx" in lower-case hexadecimal digits.
bool IsLowerCaseGuidText(const std::string& text) {
    if (text.size() != 36) return false;
    for (size_t i = 0; i < text.size(); ++i) {
        // Groups of 8, 4, 4, 4 and 12 digits put the dashes at 8, 8 + 1 + 4 = 13, 18 and 23. With
        // the 32 digits that makes the 36 characters required above.
        bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        char c = text[i];
        // A position for a dash takes nothing else, and a dash anywhere else fails as a digit.
        if (dash ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

// Reading by word drops the line end. A missing file, an empty one or a word of another length
// than 32 gives nullopt, and the test that needs the id is skipped.
std::optional<std::string> RawMachineId() {
    std::ifstream in("/etc/machine-id");
    std::string id;
    if (!(in >> id) || id.size() != 32) return std::nullopt;
    return id;
}

TEST_F(RegistryMachine, MachineGuidIsAStableAppSpecificGuid) {
    std::optional<std::string> raw = RawMachineId();
    if (!raw) GTEST_SKIP() << "this machine has no /etc/machine-id";
    Key key;
    ASSERT_EQ(Open(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Microsoft\\Cryptography", key,
                   Win32::KEY_READ | Win32::KEY_WOW64_64KEY),
              0);
    Value v;
    ASSERT_EQ(Query(key.get(), u"MachineGuid", v), 0);
    EXPECT_EQ(v.type, Win32::REG_SZ);
    // The data is UTF-16 with two bytes for each unit, so 36 + 1 units make 74 bytes.
    ASSERT_EQ(v.data.size(), 74u);  // 36 characters and the NUL
    std::string text = Os::Utf16ToUtf8(Os::RegistryStringFromBytes(v.data.data(), v.data.size()));
    EXPECT_TRUE(IsLowerCaseGuidText(text)) << text;
    // These two lines test the checker itself, so that one which accepts anything would be
    // noticed. The first text is 40 characters long and fails on size; the second has the right
    // shape but an upper-case A.
    EXPECT_FALSE(IsLowerCaseGuidText("0123456789ab-cdef-0123-4567-89abcdef0123"));
    EXPECT_FALSE(IsLowerCaseGuidText("0123456A-89ab-cdef-0123-456789abcdef"));
    EXPECT_EQ(Os::Utf8ToUtf16(text), Os::RegistryMachineGuid());

    std::string hex = text;
    // The dashes must go before the comparison. The raw id has 32 digits and no dashes, so with
    // them in place the two texts would differ even if the digits were the same.
    std::erase(hex, '-');
    EXPECT_NE(hex, *raw) << "the raw machine id must not be shown";

    // Stable: the same from a new handle, from another store, and listed as a value.
    Os::SetRegistryStoreOverride(Os::RegistryStoreLocations{m_dir / "u2", m_dir / "m2"});
    Key again;
    ASSERT_EQ(Open(HKEY_LOCAL_MACHINE, u"software\\microsoft\\cryptography", again), 0);
    EXPECT_EQ(QueryString(again.get(), u"machineguid"), Os::Utf8ToUtf16(text));
    EXPECT_EQ(ValueNames(again.get()), std::vector<std::u16string>{u"MachineGuid"});
}

TEST_F(RegistryMachine, MachineGuidCannotBeChangedButItsKeyTakesOtherValues) {
    Key key;
    ASSERT_EQ(Create(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Microsoft\\Cryptography", key), 0);
    const LONG denied = static_cast<LONG>(Win32::ERROR_ACCESS_DENIED);
    EXPECT_EQ(SetString(key.get(), u"MachineGuid", u"00000000-0000-0000-0000-000000000000"), denied);
    // The name is matched without regard to case here too, so another spelling does not get past
    // the refusal.
    EXPECT_EQ(Os::RegDeleteValueW(key.get(), u"MACHINEGUID"), denied);
    // A key above the GUID cannot be deleted either, since that would take the fixed value with
    // it.
    EXPECT_EQ(Os::RegDeleteTreeW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Microsoft"), denied);
    EXPECT_EQ(Os::RegDeleteKeyW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Microsoft\\Cryptography"), denied);
    ASSERT_EQ(SetDword(key.get(), u"Other", 5), 0);
    EXPECT_EQ(QueryDword(key.get(), u"Other"), 5u);
    // Without a machine id there is no MachineGuid to list, so these two checks apply only where
    // one exists.
    if (Os::RegistryMachineGuid()) {
        EXPECT_EQ(ValueNames(key.get()), (std::vector<std::u16string>{u"MachineGuid", u"Other"}));
        EXPECT_EQ(QueryString(key.get(), u"MachineGuid"), Os::RegistryMachineGuid());
    }
    Key software;
    ASSERT_EQ(Create(HKEY_LOCAL_MACHINE, u"Software\\Halvern Share", software), 0);
    // Closes the handle to the product key so that the same variable can hold its parent next.
    software.Reset();
    ASSERT_EQ(Open(HKEY_LOCAL_MACHINE, u"SOFTWARE", software), 0);
    // Fixed and stored subkeys come back as one sorted list: Classes and Microsoft are fixed, and
    // Halvern Share was stored just above.
    EXPECT_EQ(SubKeys(software.get()), (std::vector<std::u16string>{u"Classes", u"Halvern Share", u"Microsoft"}));
}

TEST_F(RegistryMachine, FixedValuesReadLikeStoredOnes) {
    // Fixed values are held beside the store and not written to it, so these calls return an error
    // code but leave the database alone.
    ASSERT_EQ(Os::RegistryAddFixedValue(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion",
                                        u"SystemRoot", Win32::REG_SZ, Os::RegistryStringBytes(u"C:\\usr")),
              0);
    ASSERT_EQ(Os::RegistryAddFixedKey(HKEY_LOCAL_MACHINE,
                                      u"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\ProfileList\\S-1-22-1-1000"),
              0);
    // The empty value name stands for the default value of the key.
    ASSERT_EQ(Os::RegistryAddFixedValue(HKEY_CLASSES_ROOT, u".txt", u"", Win32::REG_SZ, Os::RegistryStringBytes(u"txtfile")), 0);
    // HKEY_USERS takes no fixed values, and a path may not begin with a backslash. Both are
    // refused as bad parameters.
    EXPECT_EQ(Os::RegistryAddFixedValue(HKEY_USERS, u"x", u"v", Win32::REG_SZ, {}),
              Win32::ERROR_INVALID_PARAMETER);
    EXPECT_EQ(Os::RegistryAddFixedValue(HKEY_LOCAL_MACHINE, u"\\bad", u"v", Win32::REG_SZ, {}),
              Win32::ERROR_INVALID_PARAMETER);

    Key version;
    ASSERT_EQ(Open(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion", version), 0);
    EXPECT_EQ(QueryString(version.get(), u"systemroot"), u"C:\\usr");
    Key list;
    // ProfileList was not added by name. It exists because a fixed key was added below it.
    ASSERT_EQ(Open(version.get(), u"ProfileList", list), 0);
    EXPECT_EQ(SubKeys(list.get()), std::vector<std::u16string>{u"S-1-22-1-1000"});
    Key txt;
    ASSERT_EQ(Open(HKEY_CLASSES_ROOT, u".TXT", txt), 0);
    EXPECT_EQ(QueryString(txt.get(), u""), u"txtfile");

    // Stored values live beside fixed ones; the fixed key becomes stored.
    Key writable;
    ASSERT_EQ(Create(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\ProfileList", writable), 0);
    ASSERT_EQ(SetString(writable.get(), u"ProfilesDirectory", u"C:\\home"), 0);
    // The list handle was opened while the key was only fixed, yet it sees the value stored
    // through another handle.
    EXPECT_EQ(QueryString(list.get(), u"ProfilesDirectory"), u"C:\\home");
    DWORD subKeys = 0, values = 0;
    ASSERT_EQ(Os::RegQueryInfoKeyW(version.get(), nullptr, nullptr, nullptr, &subKeys, nullptr, nullptr, &values,
                                   nullptr, nullptr, nullptr, nullptr),
              0);
    // ProfileList is now both fixed and stored but is counted once. SystemRoot is the one value.
    EXPECT_EQ(subKeys, 1u);
    EXPECT_EQ(values, 1u);

    // Removes only what was fixed. The handles opened before stay usable: SystemRoot is reported
    // as missing, not the whole key as deleted, and the SID key that was never stored is gone.
    Os::RegistryClearFixedValues();
    Value v;
    EXPECT_EQ(Query(version.get(), u"SystemRoot", v), static_cast<LONG>(Win32::ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(QueryString(list.get(), u"ProfilesDirectory"), u"C:\\home");  // stored, so still there
    Key profile;
    EXPECT_EQ(Open(list.get(), u"S-1-22-1-1000", profile), static_cast<LONG>(Win32::ERROR_FILE_NOT_FOUND));
}

TEST_F(RegistryMachine, FreshStoreHasTheFixedKeysOnly) {
    Key root;
    // An empty subkey name opens the root itself.
    ASSERT_EQ(Open(HKEY_LOCAL_MACHINE, u"", root), 0);
    EXPECT_EQ(SubKeys(root.get()), std::vector<std::u16string>{u"SOFTWARE"});
    // The Classes key listed below exists in a fresh store, but it is empty, so the classes root
    // shows nothing.
    EXPECT_EQ(SubKeys(HKEY_CLASSES_ROOT), std::vector<std::u16string>{});
    Key software;
    ASSERT_EQ(Open(HKEY_LOCAL_MACHINE, u"Software", software), 0);
    EXPECT_EQ(SubKeys(software.get()), (std::vector<std::u16string>{u"Classes", u"Microsoft"}));
    Key policy;
    // A missing path is reported as missing. Keys are not made up for policies that nobody has
    // set.
    EXPECT_EQ(Open(HKEY_LOCAL_MACHINE, u"Software\\Policies\\Halvern Share", policy),
              static_cast<LONG>(Win32::ERROR_FILE_NOT_FOUND));
}

// ---- Loading hives ---------------------------------------------------------------

class RegistryHives : public StoreTest {
protected:
    // Makes a store file with one value, as another user's store would be.
    std::filesystem::path MakeStoreFile(const std::string& folder, uint32_t value) {
        // Pointing the current user's store at another folder makes the ordinary calls below build
        // a complete store file there. The second override switches back, so the file is then just
        // a path to load.
        Os::SetRegistryStoreOverride(Os::RegistryStoreLocations{m_dir / folder, MachineFolder()});
        {
            Key key;
            // EXPECT is used because the ASSERT macros return without a value and so do not
            // compile in a function that returns a path.
            EXPECT_EQ(Create(HKEY_CURRENT_USER, u"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders", key), 0);
            EXPECT_EQ(SetDword(key.get(), u"Marker", value), 0);
        }
        Os::SetRegistryStoreOverride(Os::RegistryStoreLocations{UserFolder(), MachineFolder()});
        return m_dir / folder / "user-registry.db";
    }
};

TEST_F(RegistryHives, LoadedHiveIsReadAndWrittenUntilUnloaded) {
    std::filesystem::path file = MakeStoreFile("ann", 7);
    const std::u16string sid = u"S-1-22-1-4242";
    ASSERT_EQ(Os::RegLoadKeyW(HKEY_USERS, sid.c_str(), Os::Utf8ToUtf16(file.string()).c_str()), 0);
    std::vector<std::u16string> users{Os::RegistryCurrentUserSid(), sid};
    // The place of the current user's SID depends on who runs the test, so the expected list is
    // sorted with the registry's own name comparison and not written out in a fixed order.
    std::sort(users.begin(), users.end(), [](const auto& a, const auto& b) { return Os::CompareRegistryNames(a, b) < 0; });
    EXPECT_EQ(SubKeys(HKEY_USERS), users);

    Key hive;
    ASSERT_EQ(Open(HKEY_USERS, sid.c_str(), hive, Win32::KEY_ALL_ACCESS), 0);
    Key folders;
    ASSERT_EQ(Open(hive.get(), u"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders", folders,
                   Win32::KEY_ALL_ACCESS),
              0);
    EXPECT_EQ(QueryDword(folders.get(), u"Marker"), 7u);
    ASSERT_EQ(SetDword(folders.get(), u"Written", 8), 0);

    const LONG busy = static_cast<LONG>(Win32::ERROR_SHARING_VIOLATION);
    // A hive that is in use is refused twice over: the same name cannot be loaded again, and the
    // same file cannot be loaded under a second name.
    EXPECT_EQ(Os::RegLoadKeyW(HKEY_USERS, sid.c_str(), Os::Utf8ToUtf16(file.string()).c_str()), busy);
    EXPECT_EQ(Os::RegLoadKeyW(HKEY_USERS, u"S-1-22-1-4343", Os::Utf8ToUtf16(file.string()).c_str()), busy);
    // The top key of a loaded hive cannot be deleted like an ordinary key; it goes away by
    // unloading.
    EXPECT_EQ(Os::RegDeleteKeyW(HKEY_USERS, sid.c_str()), static_cast<LONG>(Win32::ERROR_ACCESS_DENIED));

    // Unloading succeeds although two handles into the hive are still open. Those handles then
    // fail: a write reports a deleted key, and the list of subkeys comes back empty.
    ASSERT_EQ(Os::RegUnLoadKeyW(HKEY_USERS, sid.c_str()), 0);
    EXPECT_EQ(SetDword(folders.get(), u"After", 1), static_cast<LONG>(Win32::ERROR_KEY_DELETED));
    EXPECT_EQ(SubKeys(hive.get()), std::vector<std::u16string>{});
    Key gone;
    EXPECT_EQ(Open(HKEY_USERS, sid.c_str(), gone), static_cast<LONG>(Win32::ERROR_FILE_NOT_FOUND));
    // A second unload finds nothing under that name, which is a different answer from the refusal
    // given for a built-in key.
    EXPECT_EQ(Os::RegUnLoadKeyW(HKEY_USERS, sid.c_str()), static_cast<LONG>(Win32::ERROR_FILE_NOT_FOUND));

    // Loading again shows what was written.
    ASSERT_EQ(Os::RegLoadKeyW(HKEY_USERS, sid.c_str(), Os::Utf8ToUtf16(file.string()).c_str()), 0);
    Key reloaded;
    ASSERT_EQ(Open(HKEY_USERS, (sid + u"\\Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders").c_str(), reloaded), 0);
    EXPECT_EQ(QueryDword(reloaded.get(), u"Written"), 8u);
    // The hive is unloaded again at the end, so it does not stay behind for later tests.
    reloaded.Reset();
    EXPECT_EQ(Os::RegUnLoadKeyW(HKEY_USERS, sid.c_str()), 0);
}

TEST_F(RegistryHives, LoadingIsRefusedWhereWindowsRefusesIt) {
    std::filesystem::path file = MakeStoreFile("bob", 1);
    std::u16string path = Os::Utf8ToUtf16(file.string());
    // Each row is one RegLoadKeyW call and the error that it must return.
    struct Case {
        const char* what;
        Os::HKEY root;
        std::u16string name;
        std::u16string file;
        LONG expected;
    };
    // Hives go only under HKEY_USERS and HKEY_LOCAL_MACHINE, with a name of one level. For a
    // Windows-form path the SID decides: the own SID gives a sharing violation because that store
    // is in use, while a SID without an account, or a name that is no SID, gives "file not found".
    // A relative path is not looked up in the current folder or in the store folder.
    const Case cases[] = {
        {"under HKCU", HKEY_CURRENT_USER, u"Hive", path, static_cast<LONG>(Win32::ERROR_INVALID_PARAMETER)},
        {"under HKCR", HKEY_CLASSES_ROOT, u"Hive", path, static_cast<LONG>(Win32::ERROR_INVALID_PARAMETER)},
        {"empty name", HKEY_USERS, u"", path, static_cast<LONG>(Win32::ERROR_INVALID_PARAMETER)},
        {"two levels", HKEY_USERS, u"a\\b", path, static_cast<LONG>(Win32::ERROR_INVALID_PARAMETER)},
        {"missing file", HKEY_USERS, u"S-1-22-1-5000", Os::Utf8ToUtf16((m_dir / "none.db").string()),
         static_cast<LONG>(Win32::ERROR_FILE_NOT_FOUND)},
        {"own SID", HKEY_USERS, Os::RegistryCurrentUserSid(), path, static_cast<LONG>(Win32::ERROR_SHARING_VIOLATION)},
        {"own store file", HKEY_USERS, u"S-1-22-1-5001",
         Os::Utf8ToUtf16(Os::RegistryUserStoreFile().string()), static_cast<LONG>(Win32::ERROR_SHARING_VIOLATION)},
        {"existing machine key", HKEY_LOCAL_MACHINE, u"software", path, static_cast<LONG>(Win32::ERROR_ALREADY_EXISTS)},
        {"unknown SID without file", HKEY_USERS, u"S-1-22-1-3999999999", u"", static_cast<LONG>(Win32::ERROR_FILE_NOT_FOUND)},
        {"unknown SID, Windows-form file", HKEY_USERS, u"S-1-22-1-3999999999", u"C:\\home\\x\\NTUSER.DAT",
         static_cast<LONG>(Win32::ERROR_FILE_NOT_FOUND)},
        {"not a SID, Windows-form file", HKEY_USERS, u"Hive", u"C:\\home\\x\\NTUSER.DAT",
         static_cast<LONG>(Win32::ERROR_FILE_NOT_FOUND)},
        {"own SID, Windows-form file", HKEY_USERS, Os::RegistryCurrentUserSid(), u"C:\\home\\me\\NTUSER.DAT",
         static_cast<LONG>(Win32::ERROR_SHARING_VIOLATION)},
        {"relative file", HKEY_LOCAL_MACHINE, u"Relative", u"user-registry.db", static_cast<LONG>(Win32::ERROR_FILE_NOT_FOUND)},
    };
    {
        Key own;  // make the own store file exist
        // Without this call the "own store file" row would meet a missing file and get another
        // error than the one for a file in use.
        ASSERT_EQ(Create(HKEY_CURRENT_USER, u"Software", own), 0);
    }
    for (const auto& c : cases) {
        EXPECT_EQ(Os::RegLoadKeyW(c.root, c.name.c_str(), c.file.c_str()), c.expected) << c.what;
    }
    // The user's own store and SOFTWARE are present but were not loaded as hives, so unloading
    // them is refused with "access denied".
    EXPECT_EQ(Os::RegUnLoadKeyW(HKEY_USERS, Os::RegistryCurrentUserSid().c_str()),
              static_cast<LONG>(Win32::ERROR_ACCESS_DENIED));
    EXPECT_EQ(Os::RegUnLoadKeyW(HKEY_LOCAL_MACHINE, u"SOFTWARE"), static_cast<LONG>(Win32::ERROR_ACCESS_DENIED));
    // None of the refused loads may leave a name behind: only the current user is listed.
    EXPECT_EQ(SubKeys(HKEY_USERS), std::vector<std::u16string>{Os::RegistryCurrentUserSid()});
}

TEST_F(RegistryHives, HiveLoadedUnderTheMachineRootIsListedThere) {
    std::filesystem::path file = MakeStoreFile("offline", 3);
    ASSERT_EQ(Os::RegLoadKeyW(HKEY_LOCAL_MACHINE, u"Offline", Os::Utf8ToUtf16(file.string()).c_str()), 0);
    Key root;
    // A null subkey name opens the root, just as an empty one does.
    ASSERT_EQ(Open(HKEY_LOCAL_MACHINE, nullptr, root), 0);
    EXPECT_EQ(SubKeys(root.get()), (std::vector<std::u16string>{u"Offline", u"SOFTWARE"}));
    Key inside;
    // Creating inside the hive works, and its name is matched without regard to case.
    ASSERT_EQ(Create(HKEY_LOCAL_MACHINE, u"offline\\Software\\New", inside), 0);
    Key marker;
    ASSERT_EQ(Open(HKEY_LOCAL_MACHINE, u"Offline\\Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders", marker), 0);
    EXPECT_EQ(QueryDword(marker.get(), u"Marker"), 3u);
    EXPECT_EQ(Os::RegDeleteTreeW(HKEY_LOCAL_MACHINE, u"Offline"), static_cast<LONG>(Win32::ERROR_ACCESS_DENIED));
    EXPECT_EQ(Os::RegUnLoadKeyW(HKEY_LOCAL_MACHINE, u"OFFLINE"), 0);
    // The root handle from before the unload shows the change at once. The handle into the hive
    // has lost its key, so the value reads as nothing.
    EXPECT_EQ(SubKeys(root.get()), std::vector<std::u16string>{u"SOFTWARE"});
    EXPECT_EQ(QueryDword(marker.get(), u"Marker"), std::nullopt);
}

// ---- Damaged databases -------------------------------------------------------------

void MakeForeignDatabase(const std::filesystem::path& file, const char* sql) {
    // The folder may have been removed before, and SQLite creates a missing file but not a missing
    // folder.
    std::filesystem::create_directories(file.parent_path());
    sqlite3* db = nullptr;
    // Opens the file if it exists and creates it otherwise. The same function can therefore build
    // a foreign database from nothing or change a full store that is already there.
    ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
}

// The members are public because the damage functions in the table below reach them through a
// reference to this class, which protected access would not allow from a derived test.
class RegistryDamage : public StoreTest {
public:
    std::filesystem::path UserFile() const { return UserFolder() / "user-registry.db"; }

    // A real store with enough keys and values to fill many pages, closed.
    void MakeFullStore() {
        {
            Key key;
            ASSERT_EQ(Create(HKEY_CURRENT_USER, u"Software\\Halvern Share\\Paths", key), 0);
            // 200 values of 300 bytes are 60,000 bytes of data alone, far more than the 8192 bytes
            // that the overwritten pages case asks for.
            Os::RegistryBytes blob(300, 0x5A);
            for (int i = 0; i < 200; ++i) {
                std::u16string name = u"value" + Os::Utf8ToUtf16(std::to_string(i));
                ASSERT_EQ(SetBytes(key.get(), name.c_str(), Win32::REG_BINARY, blob), 0);
                Key child;
                ASSERT_EQ(Create(key.get(), name.c_str(), child), 0);
            }
        }
        // The key is closed by now, and releasing the stores closes the connections. Only then may
        // the log files go, since a log in use can hold changes that are not yet in the database.
        Os::ReleaseRegistryStores();
        std::error_code ec;
        // A log left behind could put good pages back over the damage made later. The error code
        // form is used because the files are usually gone already, and that is no failure.
        std::filesystem::remove(UserFolder() / "user-registry.db-wal", ec);
        std::filesystem::remove(UserFolder() / "user-registry.db-shm", ec);
    }
};

TEST_F(RegistryDamage, DamagedDatabaseReportsBadDbAndIsLeftAlone) {
    const LONG bad = static_cast<LONG>(Win32::ERROR_BADDB);
    // The damage function prepares the file; every row must then lead to the same error.
    struct Case {
        const char* what;
        std::function<void(RegistryDamage&)> damage;
    };
    const Case cases[] = {
        {"not a database", [](RegistryDamage& t) {
             std::string junk;
             // 200 times 29 characters make 5800 bytes, so the file is neither empty nor does it
             // begin with the SQLite header.
             for (int i = 0; i < 200; ++i) junk += "this is not a database file. ";
             hvtest::WriteFile(t.UserFile(), junk);
         }},
        {"another program's database", [](RegistryDamage& t) {
             // This is a valid SQLite file, so it must be refused for not being a registry store
             // and not for being unreadable.
             MakeForeignDatabase(t.UserFile(), "CREATE TABLE settings(name TEXT, value TEXT);");
         }},
        {"newer format", [](RegistryDamage& t) {
             t.MakeFullStore();
             // The tables and data stay whole and only the version number changes, so the refusal
             // has to come from that number.
             MakeForeignDatabase(t.UserFile(), "PRAGMA user_version = 2;");
         }},
        {"tables dropped", [](RegistryDamage& t) {
             t.MakeFullStore();
             // Here the version number stays right, so looking at it alone would not reveal that a
             // table is missing.
             MakeForeignDatabase(t.UserFile(), "DROP TABLE keys;");
         }},
        {"overwritten pages", [](RegistryDamage& t) {
             t.MakeFullStore();
             std::string bytes = hvtest::ReadFile(t.UserFile());
             ASSERT_GT(bytes.size(), 8192u);
             // The first 4096 bytes, with the SQLite header, stay as they were. The file still
             // looks like a database at first, and the damage shows only when later content is
             // read. The size check above makes sure that there is something to overwrite.
             for (size_t i = 4096; i < bytes.size(); ++i) bytes[i] = static_cast<char>(0xFF);
             hvtest::WriteFile(t.UserFile(), bytes);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all(UserFolder());
        c.damage(*this);
        // Makes the calls below open the damaged file afresh and not work on with an earlier
        // connection.
        Os::ReleaseRegistryStores();
        // Taken after the damage and compared at the end, byte for byte, so any repair, upgrade or
        // new table would be noticed.
        std::string before = hvtest::ReadFile(UserFile());

        // Every path through the store reports the damage; none crashes.
        Key key;
        EXPECT_EQ(Open(HKEY_CURRENT_USER, u"Software\\Halvern Share\\Paths", key), bad);
        EXPECT_EQ(Create(HKEY_CURRENT_USER, u"Software\\Halvern Share\\Paths", key), bad);
        EXPECT_EQ(SetDword(HKEY_CURRENT_USER, u"x", 1), bad);
        // This helper returns only a list, so the failure shows as an empty one.
        EXPECT_EQ(SubKeys(HKEY_CURRENT_USER), std::vector<std::u16string>{});
        // The current user's SID under HKEY_USERS leads to the same store and must report the same
        // damage.
        EXPECT_EQ(Open(HKEY_USERS, Os::RegistryCurrentUserSid().c_str(), key), bad);
        Os::ReleaseRegistryStores();
        EXPECT_EQ(hvtest::ReadFile(UserFile()), before) << "the damaged file was changed";
    }
}

TEST_F(RegistryDamage, EmptyFileBecomesAStore) {
    // SQLite takes a file of zero bytes as a new, empty database. It is therefore set up as a
    // store, unlike a file with foreign content.
    hvtest::WriteFile(UserFile(), "");
    Key key;
    ASSERT_EQ(Create(HKEY_CURRENT_USER, u"Software", key), 0);
    ASSERT_EQ(SetDword(key.get(), u"v", 1), 0);
    EXPECT_EQ(QueryDword(key.get(), u"v"), 1u);
}

TEST_F(RegistryDamage, FolderInTheWayOfTheFileIsAnError) {
    // Creates a folder that bears the name of the database file, so the file cannot be opened or
    // created.
    std::filesystem::create_directories(UserFile());
    Key key;
    EXPECT_EQ(Create(HKEY_CURRENT_USER, u"Software", key), static_cast<LONG>(Win32::ERROR_BADDB));
}

}  // namespace

namespace {

// A new store is built under a temporary name and linked in whole: what is
// left beside it is the store and its own log files, the store is private,
// in write-ahead mode, and keeps what is written to it.
TEST_F(RegistryDamage, NewStoreIsWholeAndLeavesNoTemporaryFile) {
    // The folder goes as well, so the store is built from nothing, its folder included.
    std::filesystem::remove_all(UserFolder());
    Key key;
    ASSERT_EQ(Create(HKEY_CURRENT_USER, u"Software\\Halvern Share", key), 0);
    ASSERT_EQ(SetDword(key.get(), u"v", 7), 0);
    Os::ReleaseRegistryStores();

    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(UserFolder()))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    const std::string file = UserFile().filename().string();
    // The log files are allowed but not required, since whether they remain depends on how the
    // last connection was closed.
    for (const std::string& name : names)
        EXPECT_TRUE(name == file || name == file + "-wal" || name == file + "-shm") << name;
    struct stat st {};
    ASSERT_EQ(::stat(UserFile().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // While a file is linked under two names its link count is 2; removing the temporary name
    // brings it back to 1.
    EXPECT_EQ(st.st_nlink, 1u) << "the temporary name is gone";

    sqlite3* db = nullptr;
    // Write-ahead mode is recorded in the database file, so a separate connection can ask for it.
    // Opened read-only, this connection cannot set the mode itself.
    ASSERT_EQ(sqlite3_open_v2(UserFile().c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    sqlite3_stmt* st2 = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "PRAGMA journal_mode", -1, &st2, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_step(st2), SQLITE_ROW);
    // The text belongs to the statement and must be compared before sqlite3_finalize frees it.
    EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(st2, 0)), "wal");
    sqlite3_finalize(st2);
    sqlite3_close(db);

    // The connections were released above, so this reads the value back from the store files.
    ASSERT_EQ(Open(HKEY_CURRENT_USER, u"Software\\Halvern Share", key), 0);
    EXPECT_EQ(QueryDword(key.get(), u"v"), 7u);
}

}  // namespace
