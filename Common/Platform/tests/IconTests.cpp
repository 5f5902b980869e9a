#include "Platform/Icon.h"

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Base/Log.h"
#include "EnvironmentTestSupport.h"
#include "OsLayer/Files/DriveMap.h"
#include "TempDir.h"

using Base::SmartPtr;
using Base::String;
using hvtest::Text;
using Platform::CFileTypeIconCache;
using Platform::CIcon;

namespace {

std::string ExtractFailure(const char16_t* reference) {
    return hvtest::ThrownMessage<Base::ArgumentException>([&] { CIcon icon(reference); });
}

TEST(Icon, ThemeNamesAndWhatIsNoName) {
    struct Case {
        const char16_t* reference;
        const char* name;  // null: "Couldn't extract icon"
    };
    const Case cases[] = {
        {u"folder", "folder"},
        {u"folder-documents", "folder-documents"},
        {u"application-vnd.ms-excel", "application-vnd.ms-excel"},
        {u"application-xhtml+xml", "application-xhtml+xml"},
        {u"Icon_Name2", "Icon_Name2"},
        {u"folder,-4", "folder"},  // a Windows icon index is ignored
        {u"folder,", "folder"},
        {u"", nullptr},
        {u",3", nullptr},
        {u".hidden", nullptr},
        {u"two words", nullptr},
        {u"sub/dir", nullptr},
        {u"back\\slash", nullptr},
        {u"caf\u00e9", nullptr},
        {u"relative/file.png", nullptr},
    };
    for (const Case& c : cases) {
        if (c.name) {
            CIcon icon(c.reference);
            EXPECT_EQ(c.name, Text(icon.get_IconName()));
            EXPECT_EQ(0, icon.get_IsFile());
            EXPECT_TRUE(icon.get_FallbackIconName().IsNull());
        } else {
            EXPECT_EQ("Couldn't extract icon", ExtractFailure(c.reference)) << Text(String(c.reference));
        }
    }
    std::u16string longName(256, u'a');
    EXPECT_EQ("Couldn't extract icon", ExtractFailure(longName.c_str()));
    EXPECT_EQ(255, CIcon(longName.substr(0, 255).c_str()).get_IconName().get_Length());

    EXPECT_EQ("Argument FileNameAndIndex is NULL",
              hvtest::ThrownMessage<Base::ArgumentNullException>([] { CIcon icon(nullptr); }));
}

TEST(Icon, ImageFilesMustExist) {
    hvtest::TempDir dir;
    hvtest::WriteFile(dir / "c/share/app.png", "png bytes");
    std::filesystem::create_directories(dir / "c/folder.png");
    std::string native = (dir / "c/share/app.png").string();

    CIcon byPath(String(native.c_str()));
    EXPECT_EQ(native, Text(byPath.get_IconName()));
    EXPECT_EQ(1, byPath.get_IsFile());
    CIcon withIndex(String((native + ",2").c_str()));
    EXPECT_EQ(native, Text(withIndex.get_IconName()));

    EXPECT_EQ("Couldn't extract icon", ExtractFailure(String((dir / "missing.png").string().c_str())));
    EXPECT_EQ("Couldn't extract icon", ExtractFailure(String((dir / "c/folder.png").string().c_str())));

    // A Windows-form reference goes through the drive map.
    Os::Fs::ScopedDriveMapOverride drives(std::make_shared<Os::Fs::DriveMap>(
        std::vector<Os::Fs::Drive>{{u'C', (dir / "c").string(), Win32::DRIVE_FIXED}}));
    CIcon windows(u"C:\\share\\app.png,-3");
    EXPECT_EQ(native, Text(windows.get_IconName()));
    EXPECT_EQ(1, windows.get_IsFile());
    EXPECT_EQ("Couldn't extract icon", ExtractFailure(u"C:\\share\\missing.png"));
    EXPECT_EQ("Couldn't extract icon", ExtractFailure(u"Q:\\share\\app.png"));  // no such drive
}

TEST(Icon, AMissingIconIsNotLoggedButANullReferenceIs) {
    hvtest::TempDir dir;
    std::string logPath = (dir / "icons.log").string();
    ASSERT_EQ(1, Base::g_Log.Open(String(logPath.c_str()), 0));
    ExtractFailure(u"no such icon");
    std::string afterMissing = hvtest::ReadFile(logPath);
    hvtest::ThrownMessage<Base::ArgumentNullException>([] { CIcon icon(nullptr); });
    Base::g_Log.Close();
    std::string afterNull = hvtest::ReadFile(logPath);

    EXPECT_EQ(std::string::npos, afterMissing.find("Couldn't extract icon")) << afterMissing;
    EXPECT_NE(std::string::npos, afterNull.find("Argument FileNameAndIndex is NULL")) << afterNull;
}

TEST(Icon, FromFileFallsBackAndGetIconNameTakesNull) {
    SmartPtr<CIcon> fallback = new CIcon(u"folder");
    SmartPtr<CIcon> made = CIcon::FromFile(u"folder-music", fallback);
    ASSERT_TRUE(made);
    EXPECT_NE(fallback, made);
    EXPECT_EQ("folder-music", Text(CIcon::GetIconName(made)));

    EXPECT_EQ(fallback, CIcon::FromFile(u"/nonexistent/icon.png", fallback));
    EXPECT_EQ(fallback, CIcon::FromFile(nullptr, fallback));
    EXPECT_FALSE(CIcon::FromFile(u"bad name", nullptr));
    EXPECT_TRUE(CIcon::GetIconName(nullptr).IsNull());

    CIcon withFallback(u"text-plain", u"text-x-generic");
    EXPECT_EQ("text-x-generic", Text(withFallback.get_FallbackIconName()));
    CIcon badFallback(u"text-plain", u"not valid");
    EXPECT_TRUE(badFallback.get_FallbackIconName().IsNull());
}

// Counts the questions that reach the type lookup.
class CountingCache : public CFileTypeIconCache {
public:
    explicit CountingCache(std::vector<std::string> folders) : CFileTypeIconCache(std::move(folders)) {}
    SmartPtr<CIcon> LoadTypeIcon(const char16_t* extension) override {
        asked.push_back(Text(String(extension)));
        return CFileTypeIconCache::LoadTypeIcon(extension);
    }
    std::vector<std::string> asked;
};

class FileTypeIcons : public ::testing::Test {
protected:
    void SetUp() override {
        hvtest::WriteFile(dir / "user/mime/globs2",
                          "# user overrides\n"
                          "50:text/plain:*.txt\n"
                          "10:text/x-low:*.txt\n"
                          "60:image/png:*.png\n"
                          "50:text/x-c++src:*.C:cs\n"
                          "50:text/x-csrc:*.c\n"
                          "50:application/x-compressed-tar:*.tar.gz\n"
                          "50:text/x-makefile:Makefile\n"
                          "40:application/x-bad:*.[ch]\n"
                          "abc:text/x-badweight:*.bw\n"
                          "50:image/x-weird!:*.wrd\n");
        hvtest::WriteFile(dir / "user/mime/icons", "image/png:image-png-custom\n");
        hvtest::WriteFile(dir / "user/mime/generic-icons", "text/plain:text-x-generic\n");
        hvtest::WriteFile(dir / "system/mime/globs2",
                          "50:text/x-tie:*.txt\n"
                          "50:audio/ogg:*.ogg\n"
                          "80:text/x-csrc-later:*.c\n");
        hvtest::WriteFile(dir / "system/mime/icons", "image/png:image-png-system\n");
        hvtest::WriteFile(dir / "old/mime/globs", "text/x-old:*.old\n");
        folders = {(dir / "user/mime").string(), (dir / "missing/mime").string(), (dir / "system/mime").string(),
                   (dir / "old/mime").string()};
    }
    hvtest::TempDir dir;
    std::vector<std::string> folders;
};

TEST_F(FileTypeIcons, ExtensionsFindTheirTypeIcons) {
    CFileTypeIconCache cache(folders);
    struct Case {
        const char16_t* name;
        const char* icon;      // null: no icon
        const char* fallback;  // null: none
    };
    const Case cases[] = {
        {u"notes.txt", "text-plain", "text-x-generic"},  // weight 50 beats 10, the earlier folder wins the tie
        {u"photo.PNG", "image-png-custom", "image-x-generic"},
        {u"main.c", "text-x-csrc-later", "text-x-generic"},  // the higher weight wins across folders
        {u"song.ogg", "audio-ogg", "audio-x-generic"},
        {u"legacy.old", "text-x-old", "text-x-generic"},  // a folder with only the older globs file
        {u"archive.tar.gz", nullptr, nullptr},            // only the last dot counts
        {u"odd.wrd", nullptr, nullptr},                   // a type that makes no icon name
        {u"x.bw", nullptr, nullptr},
        {u"x.h", nullptr, nullptr},
        {u"Makefile", nullptr, nullptr},
    };
    for (const Case& c : cases) {
        SmartPtr<CIcon> icon = cache.GetIcon(c.name);
        if (!c.icon) {
            EXPECT_FALSE(icon) << Text(String(c.name));
            continue;
        }
        ASSERT_TRUE(icon) << Text(String(c.name));
        EXPECT_EQ(c.icon, Text(icon->get_IconName())) << Text(String(c.name));
        EXPECT_EQ(c.fallback ? c.fallback : "<null>", Text(icon->get_FallbackIconName())) << Text(String(c.name));
    }
}

TEST_F(FileTypeIcons, EachExtensionIsLookedUpOnce) {
    CountingCache cache(folders);
    SmartPtr<CIcon> first = cache.GetIcon(u"A.TXT");
    SmartPtr<CIcon> second = cache.GetIcon(u"b.txt");
    ASSERT_TRUE(first);
    EXPECT_EQ(first, second);  // the same cached object

    EXPECT_FALSE(cache.GetIcon(u"README"));
    EXPECT_FALSE(cache.GetIcon(u"LICENSE"));   // the empty extension, cached as null
    EXPECT_FALSE(cache.GetIcon(u"x.unknown"));
    EXPECT_FALSE(cache.GetIcon(u"y.UNKNOWN"));
    EXPECT_FALSE(cache.GetIcon(nullptr));
    EXPECT_FALSE(cache.GetIcon(u""));
    // The last dot of the whole name counts, even in a folder part.
    EXPECT_FALSE(cache.GetIcon(u"release.v2/README"));

    EXPECT_EQ((std::vector<std::string>{".txt", "", ".unknown", ".v2/readme"}), cache.asked);
    EXPECT_FALSE(cache.LoadTypeIcon(nullptr));
    EXPECT_FALSE(cache.LoadTypeIcon(u""));
}

TEST(FileTypeIconsDefaults, FoldersFollowTheXdgDataDirectories) {
    {
        hvtest::ScopedEnvVar dataHome("XDG_DATA_HOME", "/data/home");
        hvtest::ScopedEnvVar dataDirs("XDG_DATA_DIRS", "/a:relative::/b");
        EXPECT_EQ((std::vector<std::string>{"/data/home/mime", "/a/mime", "/b/mime"}),
                  CFileTypeIconCache::DefaultMimeFolders());
    }
    {
        hvtest::ScopedEnvVar dataHome("XDG_DATA_HOME", nullptr);
        hvtest::ScopedEnvVar home("HOME", "/home/ann");
        hvtest::ScopedEnvVar dataDirs("XDG_DATA_DIRS", nullptr);
        EXPECT_EQ((std::vector<std::string>{"/home/ann/.local/share/mime", "/usr/local/share/mime",
                                            "/usr/share/mime"}),
                  CFileTypeIconCache::DefaultMimeFolders());
    }
}

}  // namespace
