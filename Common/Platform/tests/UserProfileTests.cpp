#include "Platform/UserProfile.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "EnvironmentTestSupport.h"
#include "Platform/Platform.h"
#include "RegistryTestSupport.h"
#include "TempDir.h"

using hvtest::Text;
using Platform::CUidRange;
using Platform::CUserAccount;
using Platform::CUserProfile;

namespace {

TEST(UserProfile, ConstructorsKeepTheirTextsAndRefuseNulls) {
    CUserProfile plain(u"S-1-22-1-1000", u"C:\\home\\ann");
    EXPECT_EQ("S-1-22-1-1000", Text(plain.get_Sid()));
    EXPECT_EQ("C:\\home\\ann", Text(plain.get_ProfilePath()));
    EXPECT_EQ("", Text(plain.get_UserName()));  // empty, not null
    EXPECT_EQ("", Text(plain.get_DomainName()));
    ASSERT_TRUE(plain.get_Environment());
    EXPECT_EQ(0, plain.get_Environment()->get_Count());

    CUserProfile named(u"S-1-22-1-1001", u"C:\\home\\bob", u"bob", u"HOST");
    EXPECT_EQ("bob", Text(named.get_UserName()));
    EXPECT_EQ("HOST", Text(named.get_DomainName()));
    EXPECT_NE(plain.get_Environment(), named.get_Environment());

    using E = Base::ArgumentNullException;
    EXPECT_EQ("sid is NULL", hvtest::ThrownMessage<E>([] { CUserProfile p(nullptr, u"x"); }));
    EXPECT_EQ("profilePath is NULL", hvtest::ThrownMessage<E>([] { CUserProfile p(u"s", nullptr); }));
    EXPECT_EQ("userName is NULL", hvtest::ThrownMessage<E>([] { CUserProfile p(u"s", u"p", nullptr, u"d"); }));
    EXPECT_EQ("domainName is NULL", hvtest::ThrownMessage<E>([] { CUserProfile p(u"s", u"p", u"u", nullptr); }));
}

TEST(UserProfile, EmptyProfilePathLoadsNoHive) {
    CUserProfile profile(u"S-1-22-1-1000", u"");
    EXPECT_FALSE(profile.LoadRegistryHive());
}

// Hives that cannot be loaded give null and leave no handle open.
class UserProfileHive : public regtest2::RegistryStore {};

TEST_F(UserProfileHive, UnloadableHivesGiveNull) {
    // The running user's hive is in use as HKEY_CURRENT_USER.
    CUserProfile running(Platform::CPlatformNT::GetCurrentUserSid(), u"C:\\home\\me");
    EXPECT_FALSE(running.LoadRegistryHive());
    // A SID of no local user has no store to load.
    CUserProfile ghost(u"S-1-22-1-3999999999", u"C:\\home\\ghost");
    EXPECT_FALSE(ghost.LoadRegistryHive());
    CUserProfile notUser(u"not a sid", u"C:\\home\\ghost");
    EXPECT_FALSE(notUser.LoadRegistryHive());
}

TEST(UserProfile, SidOfUid) {
    EXPECT_EQ("S-1-22-1-0", Text(Platform::UserSidForUid(0)));
    EXPECT_EQ("S-1-22-1-4294967295", Text(Platform::UserSidForUid(4294967295u)));
}

TEST(UserProfileSources, UidRangeFromLoginDefs) {
    struct Case {
        const char* text;
        uint32_t min;
        uint32_t max;
    };
    const Case cases[] = {
        {"", 1000, 60000},
        {"UID_MIN 500\nUID_MAX 29999\n", 500, 29999},
        {"# UID_MIN 5\n  UID_MIN\t\t2000  \r\nGID_MIN 7\n", 2000, 60000},
        {"UID_MIN 0x400\nUID_MAX 0100000\n", 1024, 32768},  // hexadecimal and octal
        {"UID_MIN -5\nUID_MAX 12abc\n", 1000, 60000},       // unreadable values keep their defaults
        {"UID_MAX 99999999999\n", 1000, 60000},              // beyond 32 bits
        {"UID_MIN 70000\n", 1000, 60000},                    // min above max: both defaults
        {"UID_MINIMUM 5\nXUID_MAX 6\n", 1000, 60000},
        {"UID_MIN 1000\nUID_MIN 1500\n", 1500, 60000},       // the last line wins
    };
    for (const Case& c : cases) {
        CUidRange r = Platform::ParseUidRange(c.text);
        EXPECT_EQ(c.min, r.min) << c.text;
        EXPECT_EQ(c.max, r.max) << c.text;
    }
    CUidRange missing = Platform::ReadUidRange("/nonexistent/login.defs");
    EXPECT_EQ(1000u, missing.min);
    EXPECT_EQ(60000u, missing.max);
}

TEST(UserProfileSources, PasswdLinesAndOrdinaryUsers) {
    hvtest::TempDir dir;
    std::filesystem::create_directories(dir / "home/ann");
    std::filesystem::create_directories(dir / "home/bob");
    hvtest::WriteFile(dir / "home/file", "not a folder");
    std::string home = dir.path().string() + "/home/";
    std::string text =
        "root:x:0:0:root:/root:/bin/bash\n"
        "daemon:x:1:1:daemon:/usr/sbin:/usr/sbin/nologin\n"
        "ann:x:1000:1000:Ann:" + home + "ann:/bin/bash\n"
        "nobody:x:65534:65534:nobody:/nonexistent:/usr/sbin/nologin\n"
        "+nis::::::\n"
        "broken:x:1001:1001\n"
        "toomany:x:1002:1002:a:/home/x:/bin/sh:extra\n"
        "baduid:x:10a3:1:a:" + home + "ann:/bin/sh\n"
        ":x:1004:1:noname:" + home + "ann:/bin/sh\n"
        "bob:x:60000:60000:Bob:" + home + "bob/:/bin/sh\r\n"
        "nohome:x:1005:1005:x::/bin/sh\n"
        "gone:x:1006:1006:x:" + home + "gone:/bin/sh\n"
        "file:x:1007:1007:x:" + home + "file:/bin/sh\n"
        "relative:x:1008:1008:x:home/ann:/bin/sh\n"
        "high:x:60001:60001:x:" + home + "bob:/bin/sh\n";
    std::vector<CUserAccount> all = Platform::ParsePasswd(text);
    std::vector<std::string> names;
    for (const CUserAccount& a : all) names.push_back(a.name);
    EXPECT_EQ((std::vector<std::string>{"root", "daemon", "ann", "nobody", "bob", "nohome", "gone", "file",
                                        "relative", "high"}),
              names);

    std::vector<CUserAccount> users = Platform::SelectOrdinaryUsers(all, CUidRange{});
    ASSERT_EQ(2u, users.size());
    EXPECT_EQ("ann", users[0].name);
    EXPECT_EQ(1000u, users[0].uid);
    EXPECT_EQ(home + "ann", users[0].home);
    EXPECT_EQ("bob", users[1].name);
    EXPECT_EQ(60000u, users[1].uid);

    // A wider range lets the system accounts in, as long as their home exists.
    std::vector<CUserAccount> wide = Platform::SelectOrdinaryUsers(all, CUidRange{0, 70000});
    names.clear();
    for (const CUserAccount& a : wide) names.push_back(a.name);
    EXPECT_EQ((std::vector<std::string>{"root", "daemon", "ann", "bob", "high"}), names);

    hvtest::WriteFile(dir / "passwd", text);
    std::optional<std::vector<CUserAccount>> read = Platform::ReadPasswd((dir / "passwd").string());
    ASSERT_TRUE(read);
    EXPECT_EQ(all.size(), read->size());
    EXPECT_FALSE(Platform::ReadPasswd((dir / "missing").string()));
    EXPECT_FALSE(Platform::ReadPasswd(dir.path().string()));  // a folder
}

TEST(UserProfileSources, SpecialFilesAreRefusedWithoutBlocking) {
    hvtest::TempDir dir;
    std::string fifo = (dir / "fifo").string();
    ASSERT_EQ(0, ::mkfifo(fifo.c_str(), 0600));
    // A FIFO with no writer would block a plain open and read for ever.
    EXPECT_FALSE(Platform::ReadSmallTextFile(fifo, 1024));
    EXPECT_FALSE(Platform::ReadPasswd(fifo));
    EXPECT_FALSE(Platform::ReadSmallTextFile("/dev/zero", 1024));

    hvtest::WriteFile(dir / "big", std::string(2048, 'x'));
    EXPECT_FALSE(Platform::ReadSmallTextFile((dir / "big").string(), 1024));
    std::optional<std::string> fits = Platform::ReadSmallTextFile((dir / "big").string(), 2048);
    ASSERT_TRUE(fits);
    EXPECT_EQ(2048u, fits->size());
}

TEST(UserProfileSources, UserDirsLines) {
    std::string text =
        "# This file is written by xdg-user-dirs-update\n"
        "XDG_DESKTOP_DIR=\"$HOME/Desktop\"\n"
        "XDG_DOWNLOAD_DIR=\"$HOME/\"\n"
        "XDG_TEMPLATES_DIR=\"$HOME\"\n"
        "  XDG_PUBLICSHARE_DIR = \"/srv/public/\"\n"
        "XDG_DOCUMENTS_DIR=\"$HOME/My \\\"Quoted\\\" Docs\"\n"
        "XDG_MUSIC_DIR=\"relative/Music\"\n"
        "XDG_PICTURES_DIR=\"$HOMEPictures\"\n"
        "XDG_VIDEOS_DIR=\"$HOME/Videos\r\n"
        "XDG_VIDEOS_DIR=unquoted\n"
        "OTHER_DIR=\"$HOME/x\"\n"
        "XDG_DIR=\"$HOME/y\"\n"
        "XDG_EXTRA_DIR=\"$HOME/first\"\n"
        "XDG_EXTRA_DIR=\"$HOME/second\"\n";
    std::map<std::string, std::string> dirs = Platform::ParseUserDirs(text, "/home/ann/");
    std::map<std::string, std::string> expected = {
        {"XDG_DESKTOP_DIR", "/home/ann/Desktop"},
        {"XDG_DOWNLOAD_DIR", "/home/ann"},
        {"XDG_TEMPLATES_DIR", "/home/ann"},
        {"XDG_PUBLICSHARE_DIR", "/srv/public"},
        {"XDG_DOCUMENTS_DIR", "/home/ann/My \"Quoted\" Docs"},
        {"XDG_EXTRA_DIR", "/home/ann/second"},
    };
    EXPECT_EQ(expected, dirs);

    // A home of "/" gives no doubled separator.
    std::map<std::string, std::string> rooted = Platform::ParseUserDirs("XDG_DESKTOP_DIR=\"$HOME/Desk\"\n", "/");
    EXPECT_EQ("/Desk", rooted["XDG_DESKTOP_DIR"]);

    EXPECT_FALSE(Platform::ReadUserDirs("/nonexistent/user-dirs.dirs", "/home/ann"));
}

TEST(UserProfileSources, UserDirsFileOfCurrentAndOtherUsers) {
    {
        hvtest::ScopedEnvVar config("XDG_CONFIG_HOME", "/cfg/ann/");
        EXPECT_EQ("/cfg/ann/user-dirs.dirs", Platform::UserDirsFileOf("/home/ann", true));
        EXPECT_EQ("/home/bob/.config/user-dirs.dirs", Platform::UserDirsFileOf("/home/bob/", false));
    }
    {
        hvtest::ScopedEnvVar config("XDG_CONFIG_HOME", "relative");
        EXPECT_EQ("/home/ann/.config/user-dirs.dirs", Platform::UserDirsFileOf("/home/ann", true));
    }
}

}  // namespace
