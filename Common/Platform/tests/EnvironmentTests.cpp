/*
 * Checks how CEnvironment stores variables and replaces %name% references, and how native Linux
 * paths are given a Windows form. A table runs source strings through Expand on a fixed set of
 * variables; the later tests cover name lookup, the moment at which a value is expanded, loading
 * from a name=value block, list values and lookup across two environments. Values are read back
 * through hvtest::Text, which shows a null String as "<null>", so a missing variable and an empty
 * one give different texts.
 */
#include "Platform/Environment.h"

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "EnvironmentTestSupport.h"
#include "OsLayer/Files/DriveMap.h"

using Base::List;
using Base::SmartPtr;
using Base::String;
using hvtest::Text;
using Platform::CEnvironment;

namespace {

struct ExpandCase {
    const char16_t* source;
    const char* expected;
};

// GoogleTest builds a new fixture for every row of the table, so a row cannot see changes made by
// another one.
class EnvironmentExpand : public ::testing::TestWithParam<ExpandCase> {
protected:
    void SetUp() override {
        env = new CEnvironment();
        env->SetVariable(u"B", u"x");
        env->SetVariable(u"WINDIR", u"C:\\usr");
        // Values that themselves hold percent signs: stored as they are.
        env->SetLiteralVariable(u"Q", u"%B%");
        // A variable with an empty value still exists: "<%EMPTY%>" becomes "<>", while an unknown
        // name would leave its text and both signs in place.
        env->SetLiteralVariable(u"EMPTY", u"");
    }
    SmartPtr<CEnvironment> env;
};

TEST_P(EnvironmentExpand, FollowsTheScanRules) {
    const ExpandCase& c = GetParam();
    EXPECT_EQ(c.expected, Text(env->Expand(c.source))) << Text(String(c.source));
}

// In "%%B%" the name between the first two signs is empty and unknown, so the first sign is copied
// and the second one opens %B%, which gives "%x". In "%B%%" the closing sign of a known name is
// used up, so the last sign stands alone and the result is "x%".
INSTANTIATE_TEST_SUITE_P(
    Table, EnvironmentExpand,
    ::testing::Values(ExpandCase{u"no variables here", "no variables here"},
                      ExpandCase{u"", ""},
                      ExpandCase{u"%WINDIR%\\Fonts", "C:\\usr\\Fonts"},
                      ExpandCase{u"%windir%\\temp", "C:\\usr\\temp"},
                      // The closing sign of the unknown A opens the next name.
                      ExpandCase{u"%A%B%", "%Ax"},
                      ExpandCase{u"100%", "100%"},
                      ExpandCase{u"%", "%"},
                      ExpandCase{u"%%", "%%"},
                      ExpandCase{u"%%B%", "%x"},
                      ExpandCase{u"%B%%", "x%"},
                      ExpandCase{u"a%B", "a%B"},
                      ExpandCase{u"%unknown%\\x", "%unknown%\\x"},
                      ExpandCase{u"%b%%B%", "xx"},
                      // Values are appended as they are, never scanned again.
                      ExpandCase{u"[%Q%]", "[%B%]"},
                      ExpandCase{u"<%EMPTY%>", "<>"}));

TEST(Environment, NamesIgnoreCaseAndNullRemoves) {
    CEnvironment env;
    env.SetVariable(u"Path_Like", u"value");
    EXPECT_EQ("value", Text(env.GetVariable(u"path_like")));
    EXPECT_EQ("value", Text(env.GetVariable(u"PATH_LIKE")));
    env.SetVariable(u"PATH_LIKE", u"other");  // replaces, whatever the case
    EXPECT_EQ("other", Text(env.GetVariable(u"Path_Like")));
    // Still one entry: setting PATH_LIKE replaced the value stored under Path_Like instead of
    // adding a second spelling.
    EXPECT_EQ(1, env.get_Count());

    // A null value removes the variable, in contrast to an empty string, which is stored. Removal
    // ignores case as lookup does.
    env.SetVariable(u"path_like", nullptr);
    EXPECT_TRUE(env.GetVariable(u"PATH_LIKE").IsNull());
    EXPECT_EQ(0, env.get_Count());
    env.SetVariable(u"never_there", nullptr);  // removing a missing name is no error
    EXPECT_TRUE(env.GetVariable(u"missing").IsNull());
}

TEST(Environment, SetVariableStoresTheExpandedValueAndOrderMatters) {
    CEnvironment env;
    env.SetVariable(u"SystemDrive", u"C:");
    // The reference is replaced at this moment, so SystemDrive has to be set first. What is stored
    // is "C:\home", with no link back to SystemDrive.
    env.SetVariable(u"PROFILESFOLDER", u"%SystemDrive%\\home");
    EXPECT_EQ("C:\\home", Text(env.GetVariable(u"profilesfolder")));
    // A later change of SystemDrive does not reach the stored folder.
    env.SetVariable(u"SystemDrive", u"D:");
    EXPECT_EQ("C:\\home", Text(env.GetVariable(u"PROFILESFOLDER")));
    // A variable set before the one it names keeps the name.
    env.SetVariable(u"EARLY", u"%LATE%\\x");
    env.SetVariable(u"LATE", u"y");
    EXPECT_EQ("%LATE%\\x", Text(env.GetVariable(u"EARLY")));
    // The literal form never expands.
    env.SetLiteralVariable(u"RAW", u"%SystemDrive%");
    EXPECT_EQ("%SystemDrive%", Text(env.GetVariable(u"raw")));
}

TEST(Environment, ProcessBlockIsCopiedWithoutExpansion) {
    // The block has the layout of the process environment: name=value strings ended by a null
    // pointer. The bytes after "UTF=" are UTF-8 and must come back unchanged after the trip
    // through String.
    const char* block[] = {"HOME=/home/ann",   "GREETING=%HOME% says hi", "=C:=C:\\hidden",
                           "NOEQUALS",        "EMPTYVALUE=",             "TWO=a=b",
                           "Dup=first",       "DUP=second",              "UTF=\xc3\xa9t\xc3\xa9",
                           nullptr};
    CEnvironment env;
    EXPECT_EQ(1, env.LoadFromBlock(block));
    EXPECT_EQ("/home/ann", Text(env.GetVariable(u"home")));
    EXPECT_EQ("%HOME% says hi", Text(env.GetVariable(u"GREETING")));
    EXPECT_EQ("", Text(env.GetVariable(u"EMPTYVALUE")));
    // Only the first equals sign separates name and value; later ones belong to the value.
    EXPECT_EQ("a=b", Text(env.GetVariable(u"two")));
    // Dup and DUP are one name, and the later entry of the block wins.
    EXPECT_EQ("second", Text(env.GetVariable(u"dup")));
    EXPECT_EQ("\xc3\xa9t\xc3\xa9", Text(env.GetVariable(u"utf")));
    EXPECT_TRUE(env.GetVariable(u"NOEQUALS").IsNull());
    EXPECT_TRUE(env.GetVariable(u"").IsNull());  // the hidden "=C:" entry
    // Nine strings go in. "=C:" and NOEQUALS are left out and the two spellings of Dup share one
    // entry, which leaves 6.
    EXPECT_EQ(6, env.get_Count());

    CEnvironment fromProcess;
    // Must be set before LoadFromProcess reads the environment; its destructor restores the
    // earlier value when the test ends.
    hvtest::ScopedEnvVar var("HV_ENV_TEST_VALUE", "50%done%");
    EXPECT_EQ(1, fromProcess.LoadFromProcess());
    EXPECT_EQ("50%done%", Text(fromProcess.GetVariable(u"hv_env_test_value")));
}

// Single values and list values are held apart under the same name: setting or removing one leaves
// the other as it was.
TEST(Environment, MultiVariablesAreCopiesAndIndependent) {
    CEnvironment env;
    env.SetVariable(u"TEMP", u"single");
    SmartPtr<List<String>> list = new List<String>();
    list->Add(u"C:\\a");
    list->Add(u"%TEMP%");  // stored unchanged
    env.SetMultiVariable(u"Temp", list);
    list->Add(u"added later");  // the caller's list is not kept

    SmartPtr<List<String>> stored = env.GetMultiVariable(u"TEMP");
    ASSERT_TRUE(stored);
    ASSERT_EQ(2, stored->get_Count());
    EXPECT_EQ("C:\\a", Text(stored->get_Item(0)));
    EXPECT_EQ("%TEMP%", Text(stored->get_Item(1)));
    // The getter hands out a copy as well, so adding to it leaves the stored list at two items.
    stored->Add(u"changed copy");
    EXPECT_EQ(2, env.GetMultiVariable(u"temp")->get_Count());
    // Expansion sees only the single value.
    EXPECT_EQ("single", Text(env.Expand(u"%TEMP%")));

    env.SetMultiVariable(u"TEMP", nullptr);
    EXPECT_FALSE(env.GetMultiVariable(u"TEMP"));
    EXPECT_EQ("single", Text(env.GetVariable(u"TEMP")));
}

// The exceptions are thrown as pointers; ThrownMessage catches the given type, copies the message
// and deletes the object. An exception of another type passes through it and fails the test.
TEST(Environment, NullArgumentsThrowWithTheirMessages) {
    CEnvironment env;
    using E = Base::ArgumentNullException;
    EXPECT_EQ("Name is NULL", hvtest::ThrownMessage<E>([&] { env.GetVariable(nullptr); }));
    EXPECT_EQ("Name is NULL", hvtest::ThrownMessage<E>([&] { env.SetVariable(nullptr, u"x"); }));
    EXPECT_EQ("Name is NULL", hvtest::ThrownMessage<E>([&] { env.SetLiteralVariable(nullptr, u"x"); }));
    // The name is checked even when the value is null too, which with a valid name would mean
    // removal.
    EXPECT_EQ("Name is NULL", hvtest::ThrownMessage<E>([&] { env.SetMultiVariable(nullptr, nullptr); }));
    EXPECT_EQ("Name is NULL", hvtest::ThrownMessage<E>([&] { env.GetMultiVariable(nullptr); }));
    EXPECT_EQ("SourceStr is NULL", hvtest::ThrownMessage<E>([&] { env.Expand(nullptr); }));
    EXPECT_EQ("SourceStr is NULL",
              hvtest::ThrownMessage<E>([&] { CEnvironment::ExpandWith(nullptr, &env, nullptr); }));
}

TEST(Environment, ExpandWithLooksInBothTablesInOnePass) {
    CEnvironment user;
    CEnvironment machine;
    user.SetLiteralVariable(u"USERPROFILE", u"C:\\home\\a%windir%");  // a folder whose name holds "%"
    user.SetVariable(u"SHARED", u"from user");
    machine.SetVariable(u"WINDIR", u"C:\\usr");
    machine.SetVariable(u"SHARED", u"from machine");

    EXPECT_EQ("C:\\home\\a%windir%\\Documents",
              Text(CEnvironment::ExpandWith(u"%USERPROFILE%\\Documents", &user, &machine)));
    EXPECT_EQ("from user|C:\\usr", Text(CEnvironment::ExpandWith(u"%shared%|%windir%", &user, &machine)));
    // A null table is skipped; with both null every name is unknown and the text comes back as it
    // was.
    EXPECT_EQ("from machine", Text(CEnvironment::ExpandWith(u"%SHARED%", nullptr, &machine)));
    EXPECT_EQ("%SHARED%", Text(CEnvironment::ExpandWith(u"%SHARED%", nullptr, nullptr)));
}

TEST(Environment, WindowsFormsThroughTheDriveMap) {
    Os::Fs::DriveMap defaults(std::vector<Os::Fs::Drive>{{u'C', "/", Win32::DRIVE_FIXED}});
    // Here C: and D: cover only folders below /srv/box, so a path such as /usr lies on no drive.
    // In the map above, C: is the root and covers every absolute path.
    Os::Fs::DriveMap own(std::vector<Os::Fs::Drive>{{u'C', "/srv/box/c", Win32::DRIVE_FIXED},
                                                    {u'D', "/srv/box/d", Win32::DRIVE_REMOVABLE}});
    struct Row {
        const Os::Fs::DriveMap* map;
        const char* native;
        const char* windows;   // WindowsFormOfNativePath
        const char* machine;   // MachineFolderWindowsForm
    };
    const Row rows[] = {
        {&defaults, "/usr", "C:\\usr", "C:\\usr"},
        {&defaults, "/home/ann/", "C:\\home\\ann", "C:\\home\\ann"},
        {&own, "/srv/box/c/home/ann", "C:\\home\\ann", "C:\\home\\ann"},
        {&own, "/srv/box/d/Photos", "D:\\Photos", "D:\\Photos"},
        // Outside every drive: no Windows form, but machine folders keep the
        // default map's form.
        {&own, "/usr", "<null>", "C:\\usr"},
        {&own, "/opt/", "<null>", "C:\\opt"},
        {&own, "relative/path", "<null>", "<null>"},
    };
    // Both functions get the same map and path. They differ only for absolute paths outside its
    // drives: /opt/ gives null from the first and "C:\opt" from the second. A relative path gives
    // null from both.
    for (const Row& r : rows) {
        EXPECT_EQ(r.windows, Text(Platform::WindowsFormOfNativePath(*r.map, r.native))) << r.native;
        EXPECT_EQ(r.machine, Text(Platform::MachineFolderWindowsForm(*r.map, r.native))) << r.native;
    }
}

}  // namespace
