#pragma once
// The drive map: which Linux folder each drive letter stands for.
//
// By default c: is "/" and d:, e:, ... are the mount points of block-device
// (and network) file systems under /media, /run/media and /mnt, sorted by
// mount point, typed removable (2), optical (5), network (4) or fixed (3).
// Pseudo file systems (proc, tmpfs, overlay, ...) never appear.
//
// The setting HALVERN_SHARE_DRIVES replaces the discovered map, for example
//   HALVERN_SHARE_DRIVES="C=/tmp/x/c;D:5=/tmp/x/d;E:2=/tmp/x/e"
// (letter, optional ":" and drive type, "=", absolute folder; entries separated
// by ";"; the type defaults to fixed). A setting that cannot be read gives an
// empty map (no drive at all) rather than the whole disk. A programmatic
// override (SetOverride, ScopedDriveMapOverride) comes before both, and a
// DriveMap object can also be handed to the file operations directly, so two
// "computers" in one process each get their own C:.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "OsLayer/Win32Values.h"

namespace Os::Fs {

struct Drive {
    char16_t letter = u'C';                   // upper case, 'A'..'Z'
    std::string root;                         // absolute native folder, no trailing "/" (except "/")
    Win32::UINT type = Win32::DRIVE_FIXED;    // DRIVE_REMOVABLE, DRIVE_FIXED, DRIVE_REMOTE, DRIVE_CDROM, DRIVE_RAMDISK
};

class DriveMap {
public:
    DriveMap() = default;
    // Letters are made upper case, roots are normalised; the list is kept in
    // letter order. A later entry for the same letter replaces an earlier one.
    explicit DriveMap(std::vector<Drive> drives);

    const std::vector<Drive>& Drives() const { return m_drives; }
    // The drive of a letter (either case), or null.
    const Drive* Find(char16_t letter) const;
    // The drive whose root holds the native absolute path (the deepest root
    // wins), or null.
    const Drive* DriveOfNativePath(std::string_view nativePath) const;

    // Parses the setting text described above; null (with a reason in
    // *error) when it cannot be read.
    static std::shared_ptr<const DriveMap> FromSetting(std::string_view text, std::string* error = nullptr);
    // Builds the default map from the text of /proc/self/mountinfo and a
    // sysfs tree (normally "/sys"; tests pass a folder of their own).
    static std::shared_ptr<const DriveMap> FromMountInfo(std::string_view mountinfo,
                                                         const std::string& sysRoot = "/sys");

    // The map in force: the override, else the setting, else the discovered map.
    static std::shared_ptr<const DriveMap> Current();
    // The discovered map; read again whenever the mount table changes.
    static std::shared_ptr<const DriveMap> System();
    // Sets (or with null, clears) the process-wide override.
    static void SetOverride(std::shared_ptr<const DriveMap> map);

private:
    std::vector<Drive> m_drives;
};

// Sets the override for its lifetime and puts the earlier one back after.
class ScopedDriveMapOverride {
public:
    explicit ScopedDriveMapOverride(std::shared_ptr<const DriveMap> map);
    ~ScopedDriveMapOverride();
    ScopedDriveMapOverride(const ScopedDriveMapOverride&) = delete;
    ScopedDriveMapOverride& operator=(const ScopedDriveMapOverride&) = delete;

private:
    std::shared_ptr<const DriveMap> m_previous;
};

// One line of /proc/self/mountinfo, as much as the file layer uses.
struct MountEntry {
    std::string majorMinor;   // "8:17"
    std::string mountPoint;   // unescaped
    std::string fsType;       // "ext4"
    std::string source;       // "/dev/sdb1"
    bool readOnly = false;
};
std::vector<MountEntry> ParseMountInfo(std::string_view text);
// The text of /proc/self/mountinfo (empty when it cannot be read).
std::string ReadMountInfo();
// The mount that holds the native path (the deepest mount point that is a
// prefix of it); false when none does.
bool FindMountOf(const std::vector<MountEntry>& mounts, std::string_view nativePath, MountEntry& out);

}  // namespace Os::Fs
