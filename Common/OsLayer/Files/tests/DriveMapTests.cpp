/*
 * Checks where a DriveMap gets its drives and how it looks them up. One group feeds FromSetting
 * good and bad texts and then watches Current() choose between a scoped override, the
 * HALVERN_SHARE_DRIVES variable and the system's own drives. The other group feeds FromMountInfo
 * hand-written mountinfo lines with a sysfs tree built in a temporary folder, so the outcome does
 * not depend on the mounts of the machine. Expected maps are compared entry by entry, in order, by
 * ExpectDrives.
 */
#include "OsLayer/Files/DriveMap.h"

#include <cstdlib>
#include <filesystem>

#include <gtest/gtest.h>

#include "TempDir.h"

using namespace Win32;
using Os::Fs::DriveMap;

namespace {

struct Expected {
    char16_t letter;
    std::string root;
    UINT type;
};

void ExpectDrives(const DriveMap& map, const std::vector<Expected>& want) {
    // The size check is fatal and comes first, as the loop indexes both lists by the length of the
    // wanted one. It ends only this helper; the calling test goes on.
    ASSERT_EQ(map.Drives().size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(map.Drives()[i].letter, want[i].letter) << i;
        EXPECT_EQ(map.Drives()[i].root, want[i].root) << i;
        EXPECT_EQ(map.Drives()[i].type, want[i].type) << i;
    }
}

}  // namespace

TEST(DriveMapSetting, Parses) {
    // The number after the colon is the drive type: 5 gives DRIVE_CDROM, 2 gives DRIVE_REMOVABLE
    // and none gives DRIVE_FIXED. The letter is raised to upper case, a trailing or doubled slash
    // is dropped, and the last semicolon adds no empty drive.
    auto map = DriveMap::FromSetting("C=/tmp/x/c;d:5=/tmp/x/d/;E:2=/tmp//x/e;");
    ASSERT_TRUE(map);
    ExpectDrives(*map, {{u'C', "/tmp/x/c", DRIVE_FIXED}, {u'D', "/tmp/x/d", DRIVE_CDROM}, {u'E', "/tmp/x/e", DRIVE_REMOVABLE}});
    // Pointers are compared, so both cases of the letter must lead to the same entry and not just
    // to equal ones.
    EXPECT_EQ(map->Find(u'd'), map->Find(u'D'));
    EXPECT_EQ(map->Find(u'F'), nullptr);
}

TEST(DriveMapSetting, RefusesBadText) {
    // One bad entry refuses the whole text: in "C=/a;c=/b" each part is fine alone, but both name
    // drive C once case is ignored.
    const char* bad[] = {"C", "=/x", "1=/x", "C=relative", "C=", "C:9=/x", "C:=/x", "C=/a;c=/b", "CC=/x"};
    for (const char* text : bad) {
        std::string why;
        EXPECT_EQ(DriveMap::FromSetting(text, &why), nullptr) << text;
        EXPECT_FALSE(why.empty()) << text;
    }
}

TEST(DriveMapSetting, OverrideThenSettingThenSystem) {
    const char* saved = std::getenv("HALVERN_SHARE_DRIVES");
    // The text is copied because the setenv calls below may invalidate the pointer getenv gave.
    std::string savedText = saved ? saved : "";

    ::setenv("HALVERN_SHARE_DRIVES", "C=/tmp/hv-setting-c", 1);
    auto fromSetting = DriveMap::Current();
    ASSERT_EQ(fromSetting->Drives().size(), 1u);
    EXPECT_EQ(fromSetting->Drives()[0].root, "/tmp/hv-setting-c");
    {
        Os::Fs::ScopedDriveMapOverride scoped(std::make_shared<const DriveMap>(
            std::vector<Os::Fs::Drive>{{u'C', "/tmp/hv-override", DRIVE_FIXED}}));
        EXPECT_EQ(DriveMap::Current()->Drives()[0].root, "/tmp/hv-override");
    }
    // The override ended with its block, so the setting counts again.
    EXPECT_EQ(DriveMap::Current()->Drives()[0].root, "/tmp/hv-setting-c");

    // A setting that cannot be read gives no drives at all, never the whole disk.
    ::setenv("HALVERN_SHARE_DRIVES", "nonsense", 1);
    EXPECT_TRUE(DriveMap::Current()->Drives().empty());

    ::unsetenv("HALVERN_SHARE_DRIVES");
    auto system = DriveMap::Current();
    // Only the first drive is checked, since the others depend on what the machine has mounted.
    ASSERT_FALSE(system->Drives().empty());
    EXPECT_EQ(system->Drives()[0].letter, u'C');
    EXPECT_EQ(system->Drives()[0].root, "/");

    // If the variable was not set at the start there is nothing to put back: unsetenv has already
    // left it that way.
    if (saved) ::setenv("HALVERN_SHARE_DRIVES", savedText.c_str(), 1);
}

TEST(DriveMapDiscovery, BlockDeviceMountsBecomeDrives) {
    hvtest::TempDir sys;
    namespace fs = std::filesystem;
    // A fake sysfs: sdb is removable (partition sdb1), sda fixed (sda2), sr0 optical.
    auto makeDisk = [&](const std::string& disk, const std::string& removable) {
        fs::create_directories(sys / ("devices/" + disk));
        hvtest::WriteFile(sys / ("devices/" + disk + "/removable"), removable + "\n");
    };
    makeDisk("sda", "0");
    makeDisk("sdb", "1");
    // sr0 carries the removable flag too, yet DRIVE_CDROM is expected of it below, so the flag
    // alone does not settle the type.
    makeDisk("sr0", "1");
    // The partition folders hold no "removable" file of their own; the flag has to be found in the
    // folder of the disk above them.
    fs::create_directories(sys / "devices/sda/sda2");
    hvtest::WriteFile(sys / "devices/sda/sda2/partition", "2\n");
    fs::create_directories(sys / "devices/sdb/sdb1");
    hvtest::WriteFile(sys / "devices/sdb/sdb1/partition", "1\n");
    fs::create_directories(sys / "dev/block");
    // The link names are the major:minor numbers in the third field of a mountinfo line, which is
    // how a mount finds its device here. No link is made for 8:1, and the root is still expected
    // as a fixed drive C.
    fs::create_symlink("../../devices/sda/sda2", sys / "dev/block/8:2");
    fs::create_symlink("../../devices/sdb/sdb1", sys / "dev/block/8:17");
    fs::create_symlink("../../devices/sr0", sys / "dev/block/11:0");

    const std::string mountinfo =
        "21 27 0:20 / /proc rw,relatime - proc proc rw\n"
        "27 1 8:1 / / rw,relatime - ext4 /dev/sda1 rw\n"
        "30 27 0:27 / /mnt/ram rw,relatime - tmpfs tmpfs rw\n"                       // pseudo: left out
        "31 27 8:17 / /media/alice/USB\\040STICK rw,nosuid shared:5 - vfat /dev/sdb1 rw\n"
        "32 27 11:0 / /media/alice/DVD ro,nosuid - iso9660 /dev/sr0 ro\n"
        "33 27 8:2 / /mnt/data rw - ext4 /dev/sda2 rw\n"
        "34 27 0:40 / /mnt/share rw - nfs4 server:/export rw\n"
        "35 27 8:2 / /srv/elsewhere rw - ext4 /dev/sda2 rw\n"                        // not under the drive folders
        "36 27 0:41 / /run/media/bob/net rw - cifs //host/share rw\n"
        "37 27 0:42 / /media/alice/DVD rw - tmpfs tmpfs rw\n"                        // mounted over DVD: hides it
        "garbage line\n";
    auto map = DriveMap::FromMountInfo(mountinfo, sys.path().string());
    // Letters run on without gaps: the hidden DVD uses none up. The octal escape \040 in the mount
    // point has become a space.
    ExpectDrives(*map, {{u'C', "/", DRIVE_FIXED},
                        {u'D', "/media/alice/USB STICK", DRIVE_REMOVABLE},
                        {u'E', "/mnt/data", DRIVE_FIXED},
                        {u'F', "/mnt/share", DRIVE_REMOTE},
                        {u'G', "/run/media/bob/net", DRIVE_REMOTE}});

    // Without the tmpfs on top, the optical drive is there.
    std::string withDvd = mountinfo.substr(0, mountinfo.find("37 27"));
    // The text was cut where the tmpfs line begins, which drops the garbage line after it as well.
    auto map2 = DriveMap::FromMountInfo(withDvd, sys.path().string());
    const Os::Fs::Drive* dvd = nullptr;
    // The drive is sought by its root, so the check does not rest on the letter it gets.
    for (const auto& d : map2->Drives())
        if (d.root == "/media/alice/DVD") dvd = &d;
    ASSERT_NE(dvd, nullptr);
    EXPECT_EQ(dvd->type, DRIVE_CDROM);
}

TEST(DriveMapDiscovery, MountInfoFields) {
    auto mounts = Os::Fs::ParseMountInfo(
        "36 35 98:0 /mnt1 /mnt/with\\040space\\134x ro,noatime master:1 - ext3 /dev/root rw,errors=continue\n");
    ASSERT_EQ(mounts.size(), 1u);
    EXPECT_EQ(mounts[0].majorMinor, "98:0");
    EXPECT_EQ(mounts[0].mountPoint, "/mnt/with space\\x");
    // The optional "master:1" field stands before the lone dash, so the type and source have to be
    // counted from the dash and not from the start of the line.
    EXPECT_EQ(mounts[0].fsType, "ext3");
    EXPECT_EQ(mounts[0].source, "/dev/root");
    // The mount's own options say "ro" while those at the end of the line say "rw"; the mount's
    // own decide.
    EXPECT_TRUE(mounts[0].readOnly);
    Os::Fs::MountEntry m;
    EXPECT_TRUE(Os::Fs::FindMountOf(mounts, "/mnt/with space\\x/file", m));
    // This path is the beginning of the mount point's text but does not lie below it, and the list
    // has no root mount to fall back on.
    EXPECT_FALSE(Os::Fs::FindMountOf(mounts, "/mnt/with space", m));
}

TEST(DriveMapDiscovery, DeepestRootHoldsAPath) {
    DriveMap map({{u'c', "/", DRIVE_FIXED}, {u'D', "/media/x/", DRIVE_REMOVABLE}, {u'@', "/bad", DRIVE_FIXED}});
    ASSERT_EQ(map.Drives().size(), 2u);   // '@' is not a drive letter
    EXPECT_EQ(map.DriveOfNativePath("/media/x/file")->letter, u'D');
    // "/media/xy" starts with the characters of "/media/x" but is not below it, so whole
    // components must be compared; the path falls to the drive at "/".
    EXPECT_EQ(map.DriveOfNativePath("/media/xy")->letter, u'C');
    EXPECT_EQ(map.DriveOfNativePath("/media/x")->letter, u'D');
}
