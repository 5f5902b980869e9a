// The sync folder validator: which folders may be one side of a sync pair.
#include <gtest/gtest.h>

#include "OrvelleLib/Sync/SyncFolderValidator.h"
#include "OrvelleTestSupport.h"

using namespace OrvelleLib;
using Base::SmartPtr;
using Base::String;

namespace {
// A file system whose folder variables are those of a Windows computer; its
// expansion can be made to fail as a faulty peer's does.
class ValidatorFs : public orvtest::FakeFileSystem {
public:
    ValidatorFs() {
        variables = {{u"windir", u"C:\\Windows"},
                     {u"programfiles", u"C:\\Program Files"},
                     {u"programfiles64", u"C:\\Program Files"},
                     {u"profilesfolder", u"C:\\Users"},
                     {u"SystemDrive", u"C:"}};
    }
    bool nullExpansion = false;
    String ExpandEnvironmentVariables(const char16_t* text) override {
        if (nullExpansion) return String(nullptr);
        return FakeFileSystem::ExpandEnvironmentVariables(text);
    }
};
}  // namespace

TEST(SyncFolderValidator, TableOfPaths) {
    SmartPtr<ValidatorFs> fs = new ValidatorFs();
    for (const char16_t* p : {u"C:\\", u"D:\\", u"C:\\Windows\\Temp", u"C:\\Program Files\\App",
                              u"C:\\Program Files\\App\\Data", u"C:\\Users\\Bob", u"C:\\Users\\Bob\\",
                              u"C:\\Users\\Bob\\Documents", u"D:\\Data", u"C:\\.", u"C:/.", u"C:/",
                              u"C:\\Users\\Bob\\.", u"C:/Users/Bob", u"C:\\Users\\..\\Windows",
                              u"C:\\Users\\Bob\\Documents\\..", u"D:\\Data\\..\\Data\\."})
        fs->attributes[p] = 0x10;
    CSyncFolderValidator v;
    struct Case {
        const char16_t* path;
        int valid;
    } cases[] = {
        {u"C:\\", 0},
        {u"D:\\", 1},
        {u"C:\\Windows\\Temp", 0},
        {u"C:\\Program Files\\App", 0},
        {u"C:\\Program Files\\App\\Data", 1},
        {u"C:\\Users\\Bob", 0},
        {u"C:\\Users\\Bob\\", 0},
        {u"C:\\Users\\Bob\\Documents", 1},
        {u"D:\\Data", 1},
        {u"D:\\Missing", 0},
        // Checked as the folders they name, whatever their spelling.
        {u"C:\\.", 0},
        {u"C:/.", 0},
        {u"C:/", 0},
        {u"C:\\Users\\Bob\\.", 0},
        {u"C:/Users/Bob", 0},
        {u"C:\\Users\\..\\Windows", 0},
        {u"C:\\Users\\Bob\\Documents\\..", 0},
        {u"D:\\Data\\..\\Data\\.", 1},
        {u"", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(orvtest::Utf8(String(c.path)));
        EXPECT_EQ(v.IsValid(fs, c.path), c.valid);
    }
    EXPECT_EQ(v.IsValid(fs, nullptr), 0);
    // A null expansion from the peer refuses instead of throwing.
    fs->nullExpansion = true;
    EXPECT_EQ(v.IsValid(fs, u"D:\\Data"), 0);
    // An empty expansion matches every path.
    fs->nullExpansion = false;
    fs->variables[u"windir"] = u"";
    EXPECT_EQ(v.IsValid(fs, u"D:\\Data"), 0);
    orvtest::ExpectThrows<Base::ArgumentNullException>([&] { v.IsValid(nullptr, u"D:\\"); }, u"Argument pFS is NULL");
}

TEST(SyncFolderValidator, CountSegments) {
    struct Case {
        const char16_t* name;
        int segments;
    } cases[] = {{u"", 0},         {u"C:", 1},          {u"C:\\", 1},          {u"C:\\Users\\Bob", 3},
                 {u"C:\\Users\\Bob\\\\", 3}, {u"C:\\Users\\Bob\\Documents", 4}, {u"a\\\\b", 3}};
    for (const Case& c : cases) EXPECT_EQ(CSyncFolderValidator::CountSegments(c.name), c.segments);
    orvtest::ExpectThrows<Base::ArgumentNullException>([] { CSyncFolderValidator::CountSegments(nullptr); },
                                                       u"Argument DirName is NULL");
}
