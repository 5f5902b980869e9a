/*
 * Starts the platform object against a small machine built in a temporary folder and checks what
 * it then reports: use count, environment variables, user profiles, icons, version and
 * administrator state. The fixture writes the account and user-dirs files, overrides the drive map
 * and the process variables, and hands the file paths over through SetSources; Initialize then
 * builds the one shared instance from them. Because sources, instance and use count belong to the
 * whole process, sources must be set before the first Initialize, and TearDown releases what a
 * test leaves. The later tests skip the shared instance and call single steps on a CPlatformNT of
 * their own after Init.
 */
#include "Platform/Platform.h"

#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "EnvironmentTestSupport.h"
#include "OsLayer/Files/DriveMap.h"
#include "TempDir.h"

using Base::List;
using Base::SmartPtr;
using Base::String;
using hvtest::Text;
using Platform::CPlatform;
using Platform::CPlatformNT;
using Platform::CPlatformSources;
using Platform::CUserProfile;

namespace {

// Keeps the list's order and turns a null list into one marker entry, so a missing list cannot
// pass for an empty one in a comparison.
std::vector<std::string> Texts(const SmartPtr<List<String>>& list) {
    std::vector<std::string> out;
    if (!list) return {"<no list>"};
    for (int i = 0; i < list->get_Count(); ++i) out.push_back(Text(list->get_Item(i)));
    return out;
}

// A machine in a temporary folder: c: and e: fixed, d: removable; users ann
// (1000, the running user, with user dirs under $XDG_CONFIG_HOME), bob (1001,
// with ~/.config/user-dirs.dirs) and carol (1002, without), plus system
// accounts that must never become profiles.
class PlatformStartUp : public ::testing::Test {
protected:
    // Everything is in place before any test calls Initialize: folders and files first, then the
    // drive map and variables that point at them, and the sources last.
    void SetUp() override {
        c = dir.path() / "c";
        // svc and nobody get real folders, so only their user ids can keep them out of the
        // profiles. home/missing is not created, which leaves nohome as the account with a fitting
        // id but no home. alt/ann waits for the test that moves $HOME.
        for (const char* home : {"home/ann", "home/bob", "home/carol", "home/svc", "home/nobody", "alt/ann"})
            std::filesystem::create_directories(c / home);
        std::filesystem::create_directories(dir / "d");
        std::filesystem::create_directories(dir / "e");
        std::string homes = c.string() + "/home/";
        // carol's home ends in a slash here, while her expected profile path is C:\home\carol, so
        // the slash has to be dropped on the way.
        hvtest::WriteFile(dir / "passwd",
                          "root:x:0:0:root:/root:/bin/bash\n"
                          "daemon:x:1:1:daemon:/usr/sbin:/usr/sbin/nologin\n"
                          "svc:x:999:999:service:" + homes + "svc:/usr/sbin/nologin\n"
                          "ann:x:1000:1000:Ann:" + homes + "ann:/bin/bash\n"
                          "bob:x:1001:1001:Bob:" + homes + "bob:/bin/bash\n"
                          "nohome:x:1003:1003::" + homes + "missing:/bin/bash\n"
                          "carol:x:1002:1002:Carol:" + homes + "carol/:/bin/bash\n"
                          "nobody:x:65534:65534:nobody:" + homes + "nobody:/usr/sbin/nologin\n");
        // These limits decide who is an ordinary user: 0, 1 and 999 lie below 1000 and 65534 lies
        // above 60000, while 1000 itself is included.
        hvtest::WriteFile(dir / "login.defs", "UID_MIN 1000\nUID_MAX 60000\n");
        // Covers the different outcomes for an entry: folders below home with names unlike the
        // defaults, one set to the home folder itself, and one outside every drive. There is no
        // videos entry, which is a case of its own.
        hvtest::WriteFile(c / "home/ann/.config-custom/user-dirs.dirs",
                          "XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n"
                          "XDG_DOCUMENTS_DIR=\"$HOME/Docs\"\n"
                          "XDG_DOWNLOAD_DIR=\"$HOME/\"\n"
                          "XDG_PICTURES_DIR=\"/srv/outside/Pictures\"\n"
                          "XDG_MUSIC_DIR=\"$HOME/Music\"\n"
                          "XDG_TEMPLATES_DIR=\"$HOME/Vorlagen\"\n");
        // Not read: ann's user dirs come from $XDG_CONFIG_HOME.
        hvtest::WriteFile(c / "home/ann/.config/user-dirs.dirs", "XDG_DESKTOP_DIR=\"$HOME/Wrong\"\n");
        hvtest::WriteFile(c / "home/bob/.config/user-dirs.dirs", "XDG_DOCUMENTS_DIR=\"$HOME/Papers\"\n");

        // c: is the folder inside the temporary one, so a home in it becomes C:\home\ann. d: is
        // removable, to show that it stays out of FIXEDDRIVE. The override lasts as long as this
        // object does.
        drives = std::make_unique<Os::Fs::ScopedDriveMapOverride>(std::make_shared<Os::Fs::DriveMap>(
            std::vector<Os::Fs::Drive>{{u'C', c.string(), Win32::DRIVE_FIXED},
                                       {u'D', (dir / "d").string(), Win32::DRIVE_REMOVABLE},
                                       {u'E', (dir / "e").string(), Win32::DRIVE_FIXED}}));
        // $HOME agrees with ann's passwd entry here, so only the test that changes it sees a
        // difference. With no cache folder named, TEMP falls under .cache in the home.
        home = std::make_unique<hvtest::ScopedEnvVar>("HOME", (c / "home/ann").string().c_str());
        config = std::make_unique<hvtest::ScopedEnvVar>("XDG_CONFIG_HOME",
                                                        (c / "home/ann/.config-custom").string().c_str());
        cache = std::make_unique<hvtest::ScopedEnvVar>("XDG_CACHE_HOME", nullptr);

        sources.passwdFile = (dir / "passwd").string();
        sources.loginDefsFile = (dir / "login.defs").string();
        // Makes ann the running user whoever runs the tests. It does not affect the calls that ask
        // the system for the effective user, such as GetCurrentUserSid.
        sources.currentUid = 1000;
        sources.hostName = "testbox";
        CPlatform::SetSources(sources);
    }

    // Tests leave their start-ups open, eight of them in the concurrent one, so the count is
    // drained to zero before the sources are reset. Otherwise the next test would be handed this
    // test's instance. The fixture's overrides are still in force at this point, as members are
    // destroyed after TearDown.
    void TearDown() override {
        while (CPlatform::GetUseCount() > 0) CPlatform::Uninitialize();
        CPlatform::SetSources(CPlatformSources());
    }

    // Index 0 is ann, 1 is bob and 2 is carol. Needs an instance from a successful start-up, since
    // nothing is checked for null here.
    SmartPtr<CUserProfile> Profile(const SmartPtr<CPlatform>& platform, int index) {
        return platform->get_UserProfiles()->get_Item(index);
    }

    // Declared first and so destroyed last: the folder outlives the drive map and the variables
    // that refer to it.
    hvtest::TempDir dir;
    std::filesystem::path c;
    // The working baseline. Tests that need other input copy it, change one field and call
    // SetSources again.
    CPlatformSources sources;
    std::unique_ptr<Os::Fs::ScopedDriveMapOverride> drives;
    std::unique_ptr<hvtest::ScopedEnvVar> home, config, cache;
};

// Follows the count through 1, 2, 1, 0: the instance goes away with the last release, not the
// first.
TEST_F(PlatformStartUp, IsCounted) {
    EXPECT_FALSE(CPlatform::GetInstance());
    ASSERT_EQ(1, CPlatform::Initialize());
    SmartPtr<CPlatform> first = CPlatform::GetInstance();
    ASSERT_TRUE(first);

    // A second start-up neither rebuilds nor reads the sources again.
    CPlatformSources broken = sources;
    // Reading this path would make the start-up fail, as the next test shows, so the success below
    // proves that the sources were left alone.
    broken.passwdFile = (dir / "missing").string();
    CPlatform::SetSources(broken);
    ASSERT_EQ(1, CPlatform::Initialize());
    EXPECT_EQ(2, CPlatform::GetUseCount());
    EXPECT_EQ(first, CPlatform::GetInstance());

    EXPECT_EQ(1, CPlatform::Uninitialize());
    EXPECT_EQ(first, CPlatform::GetInstance());
    EXPECT_EQ(1, CPlatform::Uninitialize());
    EXPECT_FALSE(CPlatform::GetInstance());
    EXPECT_EQ(0, CPlatform::GetUseCount());
    EXPECT_EQ(1, CPlatform::Uninitialize());  // one too many changes nothing
    EXPECT_EQ(0, CPlatform::GetUseCount());

    // The reference taken earlier keeps the whole instance usable.
    ASSERT_TRUE(first->get_Environment());
    // The name is in lower case here and in capitals in the table of machine variables; both find
    // the same entry.
    EXPECT_EQ("C:\\usr", Text(first->get_Environment()->GetVariable(u"windir")));
    EXPECT_EQ(3, first->get_UserProfiles()->get_Count());
}

// A failed Initialize must not count as a use, or a later release would be matched against a
// start-up that never happened.
TEST_F(PlatformStartUp, AFailedStartUpLeavesNothingBehind) {
    CPlatformSources broken = sources;
    broken.passwdFile = (dir / "missing").string();
    CPlatform::SetSources(broken);
    EXPECT_EQ(0, CPlatform::Initialize());
    EXPECT_FALSE(CPlatform::GetInstance());
    EXPECT_EQ(0, CPlatform::GetUseCount());
    // Releasing with nothing started still reports success, and the count stays at 0 without going
    // negative.
    EXPECT_EQ(1, CPlatform::Uninitialize());
    EXPECT_EQ(0, CPlatform::GetUseCount());

    // The failure is not remembered: with good sources the next call builds the instance and the
    // count begins at 1.
    CPlatform::SetSources(sources);
    ASSERT_EQ(1, CPlatform::Initialize());
    EXPECT_TRUE(CPlatform::GetInstance());
    EXPECT_EQ(1, CPlatform::GetUseCount());
}

// Two ways to miss the supported releases: XP x64 is a known release whose bit is not in the
// Supported mask, and a failed query has no bit at all. Both must fail as cleanly as a missing
// passwd file, with no instance and no use counted.
TEST_F(PlatformStartUp, RefusesUnsupportedReleases) {
    Platform::OSVersionFacts xp64;
    xp64.valid = 1;
    xp64.majorVersion = 5;
    xp64.minorVersion = 2;
    xp64.buildNumber = 3790;
    xp64.platformId = 2;              // NT
    xp64.productType = 1;             // workstation
    xp64.processorArchitecture = 9;   // AMD64
    Platform::OSVersionFacts failedQuery;  // not valid

    for (const Platform::OSVersionFacts& facts : {xp64, failedQuery}) {
        CPlatformSources s = sources;
        s.osVersion = facts;
        CPlatform::SetSources(s);
        EXPECT_EQ(0, CPlatform::Initialize());
        EXPECT_FALSE(CPlatform::GetInstance());
        EXPECT_EQ(0, CPlatform::GetUseCount());
    }
}

// Each of the eight calls must succeed and be counted, though only one of them may build the
// instance.
TEST_F(PlatformStartUp, ConcurrentStartUpsBuildOneInstance) {
    constexpr int kThreads = 8;
    std::vector<std::thread> threads;
    // Sized before the threads start, and each thread writes only to its own index, so the slots
    // need no lock. The shared success counter has to be atomic.
    std::vector<SmartPtr<CPlatform>> seen(kThreads);
    std::atomic<int> succeeded{0};
    for (int i = 0; i < kThreads; ++i)
        threads.emplace_back([&, i] {
            if (CPlatform::Initialize()) ++succeeded;
            seen[i] = CPlatform::GetInstance();
        });
    // Joining first makes the threads' writes visible here and leaves the checks to one thread.
    for (auto& t : threads) t.join();
    EXPECT_EQ(kThreads, succeeded.load());
    EXPECT_EQ(kThreads, CPlatform::GetUseCount());
    for (const auto& p : seen) EXPECT_EQ(seen[0], p);
}

TEST_F(PlatformStartUp, MachineVariablesAreWindowsFormFolders) {
    // Set before the start-up, with a reference in its value: it has to come back unexpanded,
    // which shows that process variables are taken over literally.
    hvtest::ScopedEnvVar fromProcess("HV_PLATFORM_TEST", "%WINDIR% kept");
    ASSERT_EQ(1, CPlatform::Initialize());
    SmartPtr<Platform::CEnvironment> env = CPlatform::GetInstance()->get_Environment();
    struct Row {
        const char16_t* name;
        const char* value;
    };
    const Row rows[] = {
        // /usr, /opt and /home lie outside this c: and keep their usual form.
        {u"WINDIR", "C:\\usr"},
        {u"SystemRoot", "C:\\usr"},
        {u"SYSTEMDRIVE", "C:"},
        {u"PROGRAMFILES", "C:\\opt"},
        {u"PROGRAMFILES64", "C:\\opt"},
        {u"PROFILESFOLDER", "C:\\home"},
        {u"COMPUTERNAME", "TESTBOX"},
        {u"HV_PLATFORM_TEST", "%WINDIR% kept"},
        // No Linux counterpart.
        {u"COMMONPROGRAMFILES", "<null>"},
        {u"SYSTEM32", "<null>"},
        {u"PROGRAMDATA", "<null>"},
        {u"ALLUSERSPROFILE", "<null>"},
        {u"PUBLIC", "<null>"},
        {u"CSIDL_COMMON_DOCUMENTS", "<null>"},
        {u"ALLUSERSAPPDATA", "<null>"},
    };
    // Text shows a null string as <null>, so a variable without a counterpart is told apart from
    // one that is empty.
    for (const Row& r : rows) EXPECT_EQ(r.value, Text(env->GetVariable(r.name))) << Text(String(r.name));
}

TEST_F(PlatformStartUp, MachineFoldersGoThroughTheDriveMap) {
    // Replaces the fixture's map with one where c: is the root of the disk. As a local it ends
    // before TearDown, so the two overrides are undone in reverse order.
    Os::Fs::ScopedDriveMapOverride rootDrive(
        std::make_shared<Os::Fs::DriveMap>(std::vector<Os::Fs::Drive>{{u'C', "/", Win32::DRIVE_FIXED}}));
    ASSERT_EQ(1, CPlatform::Initialize());
    SmartPtr<CPlatform> platform = CPlatform::GetInstance();
    EXPECT_EQ("C:\\usr", Text(platform->get_Environment()->GetVariable(u"windir")));
    EXPECT_EQ("C:\\home", Text(platform->get_Environment()->GetVariable(u"profilesfolder")));
    // The profiles are where the disk has them.
    std::string expected = "C:" + (c / "home/ann").string();
    // Builds the Windows form by hand: with c: at the root, /tmp/x/c/home/ann becomes
    // C:\tmp\x\c\home\ann. The machine folders read the same under both maps, but the profile path
    // changes with the map.
    for (char& ch : expected)
        if (ch == '/') ch = '\\';
    ASSERT_TRUE(platform->get_CurrentUserProfile());
    EXPECT_EQ(expected, Text(platform->get_CurrentUserProfile()->get_ProfilePath()));
}

// Six of the eight accounts in passwd sit on an edge of the rules or fit them, and three remain.
// The SID is a fixed prefix followed by the user id, and the domain is the host name in capitals.
TEST_F(PlatformStartUp, ProfilesAreTheOrdinaryUsers) {
    ASSERT_EQ(1, CPlatform::Initialize());
    SmartPtr<CPlatform> platform = CPlatform::GetInstance();
    SmartPtr<List<SmartPtr<CUserProfile>>> profiles = platform->get_UserProfiles();
    ASSERT_EQ(3, profiles->get_Count());  // no root, daemon, svc, nobody, nor the user without a home
    const char* sids[] = {"S-1-22-1-1000", "S-1-22-1-1001", "S-1-22-1-1002"};
    const char* names[] = {"ann", "bob", "carol"};
    for (int i = 0; i < 3; ++i) {
        SmartPtr<CUserProfile> p = Profile(platform, i);
        EXPECT_EQ(sids[i], Text(p->get_Sid()));
        EXPECT_EQ(names[i], Text(p->get_UserName()));
        EXPECT_EQ("TESTBOX", Text(p->get_DomainName()));
        EXPECT_EQ(std::string("C:\\home\\") + names[i], Text(p->get_ProfilePath()));
    }
    // Compares the pointers: the current profile is the very object in the list, not a second one
    // with equal values.
    EXPECT_EQ(Profile(platform, 0), platform->get_CurrentUserProfile());
}

// An existing user-dirs file is the whole answer: bob's names only his documents, so his desktop
// is null and not a default. HOMEDRIVE and HOMEPATH joined give USERPROFILE, here C: and
// \home\ann.
TEST_F(PlatformStartUp, UserFoldersComeFromTheUserDirs) {
    ASSERT_EQ(1, CPlatform::Initialize());
    SmartPtr<CPlatform> platform = CPlatform::GetInstance();
    struct Row {
        int profile;
        const char16_t* name;
        const char* value;
    };
    const Row rows[] = {
        {0, u"USERPROFILE", "C:\\home\\ann"},
        {0, u"HOMEDRIVE", "C:"},
        {0, u"HOMEPATH", "\\home\\ann"},
        {0, u"USERNAME", "ann"},
        {0, u"USERDOMAIN", "TESTBOX"},
        {0, u"CSIDL_DESKTOP", "C:\\home\\ann\\Schreibtisch"},
        {0, u"CSIDL_PERSONAL", "C:\\home\\ann\\Docs"},
        {0, u"CSIDL_MYDOCUMENTS", "C:\\home\\ann\\Docs"},
        {0, u"CSIDL_MYMUSIC", "C:\\home\\ann\\Music"},
        {0, u"CSIDL_TEMPLATES", "C:\\home\\ann\\Vorlagen"},
        {0, u"CSIDL_DOWNLOADS", "<null>"},   // set to the home folder
        {0, u"CSIDL_MYPICTURES", "<null>"},  // outside every drive
        {0, u"CSIDL_MYVIDEO", "<null>"},     // not in the file
        {0, u"TEMP", "C:\\home\\ann\\.cache\\halvern-share\\Temp"},
        {0, u"TMP", "C:\\home\\ann\\.cache\\halvern-share\\Temp"},
        {0, u"CSIDL_FAVORITES", "<null>"},
        {0, u"APPDATA", "<null>"},
        {1, u"CSIDL_PERSONAL", "C:\\home\\bob\\Papers"},
        {1, u"CSIDL_MYDOCUMENTS", "C:\\home\\bob\\Papers"},
        {1, u"CSIDL_DESKTOP", "<null>"},
        {1, u"USERNAME", "bob"},
    };
    for (const Row& r : rows)
        EXPECT_EQ(r.value, Text(Profile(platform, r.profile)->get_Environment()->GetVariable(r.name)))
            << r.profile << " " << Text(String(r.name));
}

// Defaults apply only when the file is absent, which separates carol from bob. PERSONAL and
// MYDOCUMENTS name the same folder.
TEST_F(PlatformStartUp, AUserWithoutUserDirsGetsTheDefaults) {
    ASSERT_EQ(1, CPlatform::Initialize());
    SmartPtr<Platform::CEnvironment> env = Profile(CPlatform::GetInstance(), 2)->get_Environment();
    struct Row {
        const char16_t* name;
        const char* value;
    };
    const Row rows[] = {
        {u"CSIDL_DESKTOP", "C:\\home\\carol\\Desktop"},
        {u"CSIDL_PERSONAL", "C:\\home\\carol\\Documents"},
        {u"CSIDL_MYDOCUMENTS", "C:\\home\\carol\\Documents"},
        {u"CSIDL_MYPICTURES", "C:\\home\\carol\\Pictures"},
        {u"CSIDL_MYMUSIC", "C:\\home\\carol\\Music"},
        {u"CSIDL_MYVIDEO", "C:\\home\\carol\\Videos"},
        {u"CSIDL_DOWNLOADS", "C:\\home\\carol\\Downloads"},
        {u"CSIDL_TEMPLATES", "C:\\home\\carol\\Templates"},
        {u"TEMP", "C:\\home\\carol\\.cache\\halvern-share\\Temp"},
    };
    for (const Row& r : rows) EXPECT_EQ(r.value, Text(env->GetVariable(r.name))) << Text(String(r.name));
}

TEST_F(PlatformStartUp, TheRunningUsersHomeAndCacheFollowTheEnvironment) {
    hvtest::ScopedEnvVar otherHome("HOME", (c / "alt/ann").string().c_str());
    hvtest::ScopedEnvVar otherCache("XDG_CACHE_HOME", (c / "alt/cache").string().c_str());
    ASSERT_EQ(1, CPlatform::Initialize());
    SmartPtr<CPlatform> platform = CPlatform::GetInstance();
    EXPECT_EQ("C:\\alt\\ann", Text(Profile(platform, 0)->get_ProfilePath()));
    EXPECT_EQ("C:\\alt\\ann\\Docs", Text(Profile(platform, 0)->get_Environment()->GetVariable(u"CSIDL_PERSONAL")));
    EXPECT_EQ("C:\\alt\\cache\\halvern-share\\Temp",
              Text(Profile(platform, 0)->get_Environment()->GetVariable(u"TEMP")));
    // Other users keep their passwd home and their own cache.
    EXPECT_EQ("C:\\home\\bob", Text(Profile(platform, 1)->get_ProfilePath()));
    EXPECT_EQ("C:\\home\\bob\\.cache\\halvern-share\\Temp",
              Text(Profile(platform, 1)->get_Environment()->GetVariable(u"TEMP")));
}

// An id with no passwd line leaves the current profile null without failing the start-up, so
// callers have to check it.
TEST_F(PlatformStartUp, WithoutAProfileForTheRunningUserTheStartUpStillSucceeds) {
    CPlatformSources s = sources;
    s.currentUid = 4242;
    CPlatform::SetSources(s);
    ASSERT_EQ(1, CPlatform::Initialize());
    SmartPtr<CPlatform> platform = CPlatform::GetInstance();
    EXPECT_FALSE(platform->get_CurrentUserProfile());
    EXPECT_EQ(3, platform->get_UserProfiles()->get_Count());
    // $HOME belongs to the running user only.
    EXPECT_EQ("C:\\home\\ann\\Wrong", Text(Profile(platform, 0)->get_Environment()->GetVariable(u"CSIDL_DESKTOP")));
}

TEST_F(PlatformStartUp, MultiValuedVariablesListEveryUser) {
    ASSERT_EQ(1, CPlatform::Initialize());
    SmartPtr<Platform::CEnvironment> env = CPlatform::GetInstance()->get_Environment();
    EXPECT_EQ((std::vector<std::string>{"c:", "e:"}), Texts(env->GetMultiVariable(u"FIXEDDRIVE")));
    EXPECT_EQ((std::vector<std::string>{"C:\\home\\ann\\.cache\\halvern-share\\Temp",
                                        "C:\\home\\bob\\.cache\\halvern-share\\Temp",
                                        "C:\\home\\carol\\.cache\\halvern-share\\Temp", "C:\\usr\\temp"}),
              Texts(env->GetMultiVariable(u"TEMP")));
    EXPECT_EQ((std::vector<std::string>{"C:\\home\\ann\\Docs", "C:\\home\\bob\\Papers",
                                        "C:\\home\\carol\\Documents"}),
              Texts(env->GetMultiVariable(u"CSIDL_PERSONAL")));
    EXPECT_EQ((std::vector<std::string>{"C:\\home\\ann\\Schreibtisch", "C:\\home\\carol\\Desktop"}),
              Texts(env->GetMultiVariable(u"CSIDL_DESKTOP")));
    // A variable nobody has gives an empty list, not a null one; Texts would have returned its
    // marker entry for null.
    EXPECT_EQ(std::vector<std::string>{}, Texts(env->GetMultiVariable(u"CSIDL_FAVORITES")));
    EXPECT_EQ(std::vector<std::string>{}, Texts(env->GetMultiVariable(u"APPDATA")));
    // The single value is not touched.
    EXPECT_TRUE(env->GetVariable(u"FIXEDDRIVE").IsNull());
}

TEST_F(PlatformStartUp, StandardIconsAreThemeNamesEvenWithoutATheme) {
    // Both theme locations point at folders that are not there, so the names cannot depend on the
    // icons installed on the test machine.
    hvtest::ScopedEnvVar noThemes("XDG_DATA_DIRS", (dir / "no-share").string().c_str());
    hvtest::ScopedEnvVar noUserThemes("XDG_DATA_HOME", (dir / "no-data").string().c_str());
    ASSERT_EQ(1, CPlatform::Initialize());
    SmartPtr<Platform::CIconCache> icons = CPlatform::GetInstance()->get_IconCache();
    ASSERT_TRUE(icons);
    EXPECT_EQ(37, icons->get_Count());
    struct Row {
        int number;
        const char* name;
    };
    const Row rows[] = {{1, "folder"},          {2, "text-x-generic"},   {6, "computer"},
                        {17, "drive-harddisk"}, {18, "folder-remote"},   {19, "drive-optical"},
                        {20, "drive-removable-media"}, {22, "folder-documents"}, {23, "folder-pictures"},
                        {24, "folder-music"},   {25, "folder-videos"},   {26, "user-bookmarks"},
                        {28, "user-desktop"},   {30, "folder-download"}, {37, "preferences-system"}};
    // A sample of the entries. Together with the count of 37, the misses at 0 and 38 check the two
    // ends of the numbering.
    for (const Row& r : rows) {
        SmartPtr<Platform::CIcon> icon;
        ASSERT_TRUE(icons->TryGetValue(r.number, icon)) << r.number;
        EXPECT_EQ(r.name, Text(Platform::CIcon::GetIconName(icon))) << r.number;
    }
    SmartPtr<Platform::CIcon> none;
    EXPECT_FALSE(icons->TryGetValue(0, none));
    EXPECT_FALSE(icons->TryGetValue(38, none));
}

// The shared instance is reached through the base type, and the cast shows that it is a
// CPlatformNT. The stored administrator flag must equal a fresh query, and a definite 1 is
// expected only when the tests run as root.
TEST_F(PlatformStartUp, VersionAndAdministrator) {
    ASSERT_EQ(1, CPlatform::Initialize());
    SmartPtr<CPlatform> platform = CPlatform::GetInstance();
    ASSERT_TRUE(platform->get_OSVersion());
    EXPECT_EQ(Platform::OSVersionBit::LaterClient, platform->get_OSVersion()->GetVersionBit());
    SmartPtr<CPlatformNT> nt = platform.DynamicCast<CPlatformNT>();
    ASSERT_TRUE(nt);
    EXPECT_EQ(CPlatformNT::IsAdministratorProcess(), nt->get_IsAdministrator());
    if (::geteuid() == 0) {
        EXPECT_EQ(1, nt->get_IsAdministrator());
    }
}

// ---- Pieces of the start-up on an instance of the test's own -------------------------

TEST_F(PlatformStartUp, AccountsAndSids) {
    // Uses the real effective user, not the 1000 from the sources, because the function is static
    // and has no instance to take them from.
    EXPECT_EQ("S-1-22-1-" + std::to_string(::geteuid()), Text(CPlatformNT::GetCurrentUserSid()));
    struct Case {
        const char16_t* sid;
        int user;
    };
    // Only the exact texts of three service accounts, the empty string and null are refused. The
    // comparison is case-sensitive, so s-1-5-18 counts as a user.
    const Case cases[] = {{u"S-1-22-1-1000", 1}, {u"S-1-5-18", 0}, {u"S-1-5-19", 0}, {u"S-1-5-20", 0},
                          {u"s-1-5-18", 1},      {u"", 0},         {nullptr, 0}};
    for (const Case& c : cases) EXPECT_EQ(c.user, CPlatformNT::IsUserSid(c.sid)) << Text(String(c.sid));
}

// The account is handed in directly, so it needs no passwd line: erin is not in the file and still
// gets a profile. dave's home exists, but no drive covers it, and the result is null and not an
// exception.
TEST_F(PlatformStartUp, AHomeOutsideTheDrivesGivesNoProfile) {
    SmartPtr<CPlatformNT> platform = new CPlatformNT(sources);
    ASSERT_EQ(1, platform->Init());
    Platform::CUserAccount outside{"dave", 1010, dir.path().string()};  // above c:
    EXPECT_FALSE(platform->GetUserProfile(outside, false));
    Platform::CUserAccount inside{"erin", 1011, (c / "home/carol").string()};
    SmartPtr<CUserProfile> profile = platform->GetUserProfile(inside, false);
    ASSERT_TRUE(profile);
    EXPECT_EQ("S-1-22-1-1011", Text(profile->get_Sid()));
    // An instance of one's own is not the process's instance.
    EXPECT_FALSE(CPlatform::GetInstance());
}

// Each failing step names the argument in its message. Where two pointers are null, the first one
// required is reported: UserProfile in one call and FileNameAndIndex in the other.
TEST_F(PlatformStartUp, NullArgumentsOfTheSteps) {
    SmartPtr<CPlatformNT> platform = new CPlatformNT(sources);
    ASSERT_EQ(1, platform->Init());
    Platform::CEnvironment env;
    using E = Base::ArgumentNullException;
    EXPECT_EQ("Argument defaults is NULL", hvtest::ThrownMessage<E>([&] {
                  platform->AddShellFoldersToEnvironment(nullptr, 1, 0, &env, nullptr, "/home/x");
              }));
    int count = 0;
    // count is filled in by the call and has to travel with the rows, as the pointer alone does
    // not say where they end.
    const Platform::CShellFolderDefaults* rows = CPlatformNT::UserShellFolders(count);
    EXPECT_EQ(8, count);
    EXPECT_EQ("Argument Environment is NULL", hvtest::ThrownMessage<E>([&] {
                  platform->AddShellFoldersToEnvironment(rows, count, 0, nullptr, nullptr, "/home/x");
              }));
    EXPECT_EQ("Argument UserProfile is NULL", hvtest::ThrownMessage<E>([&] {
                  platform->InitUserEnvironment(nullptr, nullptr, "/home/x", false);
              }));
    EXPECT_EQ("Argument FileNameAndIndex is NULL",
              hvtest::ThrownMessage<E>([&] { platform->SetSystemIcon(50, nullptr, nullptr); }));
}

TEST_F(PlatformStartUp, EarlierReleasesTakeTheSecondDefaultColumn) {
    SmartPtr<CPlatformNT> platform = new CPlatformNT(sources);
    ASSERT_EQ(1, platform->Init());
    CUserProfile profile(u"S-1-22-1-1002", u"C:\\home\\carol", u"carol", u"TESTBOX");
    // Set by hand because this profile is built directly and not by GetUserProfile; the folders
    // added below all come out beneath this path.
    profile.get_Environment()->SetLiteralVariable(u"USERPROFILE", u"C:\\home\\carol");
    int count = 0;
    const Platform::CShellFolderDefaults* rows = CPlatformNT::UserShellFolders(count);
    // The 1 selects the second column of defaults: pictures become My Documents\My Pictures, where
    // the start-up gives carol plain Pictures. Downloads move below My Documents as well.
    platform->AddShellFoldersToEnvironment(rows, count, 1, profile.get_Environment(), nullptr,
                                           (c / "home/carol").string());
    SmartPtr<Platform::CEnvironment> env = profile.get_Environment();
    EXPECT_EQ("C:\\home\\carol\\My Documents", Text(env->GetVariable(u"CSIDL_PERSONAL")));
    EXPECT_EQ("C:\\home\\carol\\My Documents\\My Pictures", Text(env->GetVariable(u"CSIDL_MYPICTURES")));
    EXPECT_EQ("C:\\home\\carol\\My Documents\\Downloads", Text(env->GetVariable(u"CSIDL_DOWNLOADS")));
}

// Goes through three outcomes of setting an icon: the fallback is stored, nothing is stored, or an
// existing entry is replaced.
TEST_F(PlatformStartUp, SetSystemIconUsesTheFallbackOrLeavesTheCache) {
    SmartPtr<CPlatformNT> platform = new CPlatformNT(sources);
    ASSERT_EQ(1, platform->Init());
    SmartPtr<Platform::CIconCache> icons = platform->get_IconCache();
    SmartPtr<Platform::CIcon> folder;
    ASSERT_TRUE(icons->TryGetValue(1, folder));

    // The picture does not exist, so number 50 receives the fallback itself, the same object that
    // entry 1 holds.
    platform->SetSystemIcon(50, u"/nonexistent/picture.png", folder);
    SmartPtr<Platform::CIcon> stored;
    ASSERT_TRUE(icons->TryGetValue(50, stored));
    EXPECT_EQ(folder, stored);

    // Neither a usable name nor a fallback: the number stays absent, so a lookup misses and never
    // returns a null icon as found.
    platform->SetSystemIcon(51, u"not a name", nullptr);
    EXPECT_FALSE(icons->TryGetValue(51, stored));

    // References are expanded with the machine environment first.
    platform->get_Environment()->SetLiteralVariable(u"ICONNAME", u"folder-music");
    // Entry 2 was text-x-generic after Init. The reference has to be resolved before the name is
    // judged, or the literal %ICONNAME% would be looked at instead of folder-music.
    platform->SetSystemIcon(2, u"%ICONNAME%", nullptr);  // replaces the earlier entry
    ASSERT_TRUE(icons->TryGetValue(2, stored));
    EXPECT_EQ("folder-music", Text(stored->get_IconName()));
}

}  // namespace
