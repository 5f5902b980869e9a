/*
 * Builds tables that map drive letters to native folders, from mount table text or from a setting
 * string, and decides which table is in force. Mount lines are parsed, filtered by folder, typed
 * through sysfs and lettered in path order; setting entries are checked one by one and rejected as
 * a whole on the first error. Both routes end in the DriveMap constructor, which normalises and
 * sorts. One mutex guards the cached maps, the override and the kept mount table descriptor. Maps
 * are handed out as shared pointers to const, so a caller's map stays valid after a newer one
 * takes its place.
 */
#include "OsLayer/Files/DriveMap.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace Os::Fs {

namespace {

// Lexically normalised absolute path: no "//", no ".", ".." resolved, no
// trailing "/" except for "/" itself. Empty when the path is not absolute.
std::string NormaliseAbsolute(std::string_view path) {
    if (path.empty() || path[0] != '/') return {};
    std::vector<std::string_view> parts;
    size_t i = 0;
    while (i < path.size()) {
        while (i < path.size() && path[i] == '/') ++i;
        size_t j = i;
        while (j < path.size() && path[j] != '/') ++j;
        std::string_view part = path.substr(i, j - i);
        if (part.empty() || part == ".") {
        } else if (part == "..") {
            // A ".." at the root is dropped, so "/../a" gives "/a". The work is purely on text:
            // "/link/../a" becomes "/a" wherever the link leads.
            if (!parts.empty()) parts.pop_back();
        } else {
            parts.push_back(part);
        }
        i = j;
    }
    std::string out;
    for (auto p : parts) {
        out.push_back('/');
        out.append(p);
    }
    return out.empty() ? std::string("/") : out;
}

// Prefix test on whole components: "/mnt" holds "/mnt" and "/mnt/a" but not "/mntx", because the
// character after the prefix must be "/". The root needs its own case since it already ends in
// that slash.
bool IsUnder(std::string_view path, std::string_view root) {
    if (root == "/") return !path.empty() && path[0] == '/';
    if (path.size() < root.size() || path.compare(0, root.size(), root) != 0) return false;
    return path.size() == root.size() || path[root.size()] == '/';
}

// Mountinfo writes blanks and backslashes in names as three octal digits: "\040" gives (0 << 6) |
// (4 << 3) | 0 = 32, a space. An incomplete escape is copied as it stands.
std::string Unescape(std::string_view s) {
    auto oct = [](char c) { return c >= '0' && c <= '7'; };
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\\' && i + 3 < s.size() &&
            oct(s[i + 1]) && oct(s[i + 2]) && oct(s[i + 3])) {
            out.push_back(static_cast<char>(((s[i + 1] - '0') << 6) | ((s[i + 2] - '0') << 3) | (s[i + 3] - '0')));
            i += 3;
            continue;
        }
        out.push_back(s[i]);
    }
    return out;
}

std::vector<std::string_view> SplitSpaces(std::string_view line) {
    std::vector<std::string_view> out;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && line[i] == ' ') ++i;
        size_t j = i;
        while (j < line.size() && line[j] != ' ') ++j;
        if (j > i) out.push_back(line.substr(i, j - i));
        i = j;
    }
    return out;
}

// True means the file could be opened; out then holds what was read up to the end or a read error.
// When the open fails, out keeps its former content.
bool ReadSmallFile(const std::string& path, std::string& out) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    out.clear();
    char buf[4096];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        out.append(buf, static_cast<size_t>(n));
    }
    ::close(fd);
    return true;
}

bool IsNetworkFsType(std::string_view t) {
    static const char* const kTypes[] = {"nfs", "nfs4", "cifs", "smb3", "smbfs", "ncpfs", "afs", "ceph",
                                         "glusterfs", "fuse.sshfs", "fuse.glusterfs", "fuse.rclone",
                                         "davfs", "fuse.davfs2", "fuse.s3fs"};
    for (auto k : kTypes)
        if (t == k) return true;
    return false;
}

bool IsUnderDriveFolders(std::string_view mp) {
    return IsUnder(mp, "/media") || IsUnder(mp, "/run/media") || IsUnder(mp, "/mnt");
}

// The drive type of a block-device mount, from sysfs; 0 when the mount is
// not on a block device.
Win32::UINT BlockDriveType(const MountEntry& m, const std::string& sysRoot) {
    std::string dev = m.majorMinor;
    std::string sysPath = sysRoot + "/dev/block/" + dev;
    struct stat st {};
    if (::stat(sysPath.c_str(), &st) != 0) {
        // btrfs and some others report an anonymous device number: use the
        // source device when it is a block device.
        if (m.source.empty() || m.source[0] != '/' || ::stat(m.source.c_str(), &st) != 0 || !S_ISBLK(st.st_mode))
            return 0;
        // From here on the source device's own number replaces the one mountinfo gave.
        dev = std::to_string(major(st.st_rdev)) + ":" + std::to_string(minor(st.st_rdev));
        sysPath = sysRoot + "/dev/block/" + dev;
        // A real block device that sysfs does not list still gets a letter, as a fixed drive.
        if (::stat(sysPath.c_str(), &st) != 0) return Win32::DRIVE_FIXED;
    }
    // The sysfs entry is a symlink into the device tree, and only the resolved path has the disk
    // as the parent folder of its partition.
    char* real = ::realpath(sysPath.c_str(), nullptr);
    std::string disk = real ? real : sysPath;
    std::free(real);
    std::string probe;
    // Only partitions have a "partition" file. The "removable" flag belongs to the whole disk, so
    // for a path ending in "sdb/sdb1" the look-up moves up to "sdb".
    if (::access((disk + "/partition").c_str(), F_OK) == 0) {
        auto slash = disk.find_last_of('/');
        if (slash != std::string::npos && slash > 0) disk = disk.substr(0, slash);
    }
    std::string name = disk.substr(disk.find_last_of('/') + 1);
    // Tested before the removable flag, because optical drives report themselves as removable too
    // and would otherwise get that type.
    if (name.rfind("sr", 0) == 0 || m.fsType == "iso9660" || m.fsType == "udf") return Win32::DRIVE_CDROM;
    if (ReadSmallFile(disk + "/removable", probe) && !probe.empty() && probe[0] == '1') return Win32::DRIVE_REMOVABLE;
    return Win32::DRIVE_FIXED;
}

std::mutex g_mutex;
std::shared_ptr<const DriveMap> g_override;
// The text g_settingMap was made from; Current parses again only when the environment holds a
// different one.
std::string g_settingText;
bool g_settingParsed = false;
std::shared_ptr<const DriveMap> g_settingMap;
std::shared_ptr<const DriveMap> g_systemMap;
// Stays open between calls, since the kernel tracks mount changes per open file: a fresh
// descriptor could not tell what changed since the last read.
int g_mountInfoFd = -1;

}  // namespace

DriveMap::DriveMap(std::vector<Drive> drives) {
    for (auto& d : drives) {
        if (d.letter >= u'a' && d.letter <= u'z') d.letter = static_cast<char16_t>(d.letter - 32);
        // Entries with no usable letter, or with a relative root below, are left out silently;
        // FromSetting reports such errors before it gets here.
        if (d.letter < u'A' || d.letter > u'Z') continue;
        std::string root = NormaliseAbsolute(d.root);
        if (root.empty()) continue;
        d.root = root;
        auto it = std::find_if(m_drives.begin(), m_drives.end(), [&](const Drive& x) { return x.letter == d.letter; });
        if (it != m_drives.end())
            *it = d;
        else
            m_drives.push_back(d);
    }
    std::sort(m_drives.begin(), m_drives.end(), [](const Drive& a, const Drive& b) { return a.letter < b.letter; });
}

const Drive* DriveMap::Find(char16_t letter) const {
    if (letter >= u'a' && letter <= u'z') letter = static_cast<char16_t>(letter - 32);
    for (const auto& d : m_drives)
        if (d.letter == letter) return &d;
    return nullptr;
}

// With C at "/" and D at "/mnt/usb", the path "/mnt/usb/x" lies under both and D wins by its
// longer root. Of two drives with the same root the lower letter wins. The path is compared as
// given, so it should already be normalised.
const Drive* DriveMap::DriveOfNativePath(std::string_view nativePath) const {
    const Drive* best = nullptr;
    for (const auto& d : m_drives) {
        if (!IsUnder(nativePath, d.root)) continue;
        if (!best || d.root.size() > best->root.size()) best = &d;
    }
    return best;
}

std::shared_ptr<const DriveMap> DriveMap::FromSetting(std::string_view text, std::string* error) {
    auto fail = [&](std::string why) -> std::shared_ptr<const DriveMap> {
        if (error) *error = std::move(why);
        return nullptr;
    };
    std::vector<Drive> drives;
    size_t i = 0;
    while (i <= text.size()) {
        size_t j = text.find(';', i);
        if (j == std::string_view::npos) j = text.size();
        std::string_view entry = text.substr(i, j - i);
        i = j + 1;
        if (entry.empty()) continue;
        // The first "=" splits the entry, so the folder itself may contain "=" but never ";".
        size_t eq = entry.find('=');
        if (eq == std::string_view::npos) return fail("entry without '=': " + std::string(entry));
        std::string_view key = entry.substr(0, eq);
        std::string_view path = entry.substr(eq + 1);
        if (key.empty()) return fail("entry without a drive letter");
        char letter = key[0];
        if (!((letter >= 'A' && letter <= 'Z') || (letter >= 'a' && letter <= 'z')))
            return fail("not a drive letter: " + std::string(key));
        Drive d;
        d.letter = static_cast<char16_t>(letter >= 'a' ? letter - 32 : letter);
        if (key.size() > 1) {
            // The key is either a letter alone or exactly letter, colon and one digit from 2 to 6.
            // "D:5" gives '5' - '0' = 5, the optical type.
            if (key[1] != ':' || key.size() != 3 || key[2] < '2' || key[2] > '6')
                return fail("bad drive type in: " + std::string(key));
            d.type = static_cast<Win32::UINT>(key[2] - '0');
        }
        d.root = NormaliseAbsolute(path);
        if (d.root.empty()) return fail("drive root is not an absolute path: " + std::string(path));
        // Letters are already upper case here, so "c=/a;C=/b" is refused. The constructor alone
        // would quietly let the second entry win.
        for (const auto& other : drives)
            if (other.letter == d.letter) return fail("drive letter given twice: " + std::string(1, letter));
        drives.push_back(d);
    }
    return std::make_shared<const DriveMap>(std::move(drives));
}

std::vector<MountEntry> ParseMountInfo(std::string_view text) {
    std::vector<MountEntry> out;
    size_t i = 0;
    while (i < text.size()) {
        size_t j = text.find('\n', i);
        if (j == std::string_view::npos) j = text.size();
        auto fields = SplitSpaces(text.substr(i, j - i));
        i = j + 1;
        // id parent major:minor root mountpoint options [optional...] - fstype source superoptions
        if (fields.size() < 7) continue;
        // Zero or more optional fields start at index 6 and end at a lone "-". In "36 35 8:17 /
        // /mnt/a rw - ext4 /dev/sdb1 rw" the dash is field 6, the type field 7 and the source
        // field 8; each optional field shifts these by one.
        size_t dash = 6;
        while (dash < fields.size() && fields[dash] != "-") ++dash;
        if (dash + 1 >= fields.size()) continue;
        MountEntry m;
        m.majorMinor = std::string(fields[2]);
        // Unescaped only after the split, so a space inside a mount point does not break the line
        // into wrong fields.
        m.mountPoint = Unescape(fields[4]);
        std::string_view opts = fields[5];
        m.readOnly = opts == "ro" || opts.rfind("ro,", 0) == 0;
        m.fsType = dash + 1 < fields.size() ? Unescape(fields[dash + 1]) : std::string();
        m.source = dash + 2 < fields.size() ? Unescape(fields[dash + 2]) : std::string();
        out.push_back(std::move(m));
    }
    return out;
}

std::string ReadMountInfo() {
    std::string text;
    ReadSmallFile("/proc/self/mountinfo", text);
    return text;
}

bool FindMountOf(const std::vector<MountEntry>& mounts, std::string_view nativePath, MountEntry& out) {
    const MountEntry* best = nullptr;
    for (const auto& m : mounts) {
        if (!IsUnder(nativePath, m.mountPoint)) continue;
        // Later entries are mounted on top of earlier ones with the same point.
        if (!best || m.mountPoint.size() >= best->mountPoint.size()) best = &m;
    }
    if (!best) return false;
    out = *best;
    return true;
}

std::shared_ptr<const DriveMap> DriveMap::FromMountInfo(std::string_view mountinfo, const std::string& sysRoot) {
    auto mounts = ParseMountInfo(mountinfo);
    // The last mount on a mount point hides the earlier ones.
    std::vector<std::pair<std::string, Win32::UINT>> found;
    for (const auto& m : mounts) {
        if (!IsUnderDriveFolders(m.mountPoint)) continue;
        Win32::UINT type = 0;
        if (IsNetworkFsType(m.fsType))
            type = Win32::DRIVE_REMOTE;
        else
            type = BlockDriveType(m, sysRoot);
        auto it = std::find_if(found.begin(), found.end(), [&](const auto& f) { return f.first == m.mountPoint; });
        // A mount without a drive type, such as a tmpfs laid over "/mnt/usb", hides the disk
        // mounted there before, so the earlier entry has to go as well.
        if (type == 0) {
            if (it != found.end()) found.erase(it);
            continue;
        }
        if (it != found.end())
            it->second = type;
        else
            found.emplace_back(m.mountPoint, type);
    }
    // Sorting makes the letters depend on the set of mount points and not on the order of
    // mounting. A new mount that sorts earlier still moves the later ones up a letter.
    std::sort(found.begin(), found.end());
    std::vector<Drive> drives;
    drives.push_back(Drive{u'C', "/", Win32::DRIVE_FIXED});
    char16_t letter = u'D';
    for (const auto& f : found) {
        // D to Z gives 23 letters; mounts beyond that get no drive.
        if (letter > u'Z') break;
        drives.push_back(Drive{letter, f.first, f.second});
        ++letter;
    }
    return std::make_shared<const DriveMap>(std::move(drives));
}

std::shared_ptr<const DriveMap> DriveMap::System() {
    std::lock_guard<std::mutex> lock(g_mutex);
    bool reread = !g_systemMap;
    // While the file cannot be opened, each call tries again and rebuilds from empty text, which
    // yields C: alone.
    if (g_mountInfoFd < 0) {
        g_mountInfoFd = ::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
        reread = true;
    }
    if (g_mountInfoFd >= 0) {
        // The kernel flags the file with POLLPRI | POLLERR when the mount table
        // changes; reading it again from the start clears the flag.
        struct pollfd p {g_mountInfoFd, POLLPRI, 0};
        // The zero timeout makes this a check without waiting. POLLERR is reported even though it
        // was not requested.
        if (::poll(&p, 1, 0) > 0 && (p.revents & (POLLPRI | POLLERR))) reread = true;
    }
    if (reread) {
        std::string text;
        if (g_mountInfoFd >= 0) {
            ::lseek(g_mountInfoFd, 0, SEEK_SET);
            char buf[8192];
            for (;;) {
                ssize_t n = ::read(g_mountInfoFd, buf, sizeof buf);
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) break;
                text.append(buf, static_cast<size_t>(n));
            }
        }
        g_systemMap = FromMountInfo(text, "/sys");
    }
    return g_systemMap;
}

std::shared_ptr<const DriveMap> DriveMap::Current() {
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        if (g_override) return g_override;
        const char* setting = std::getenv("HALVERN_SHARE_DRIVES");
        if (setting && *setting) {
            if (!g_settingParsed || g_settingText != setting) {
                g_settingText = setting;
                g_settingParsed = true;
                g_settingMap = FromSetting(g_settingText);
                // A failed parse is cached as an empty map, so the same bad text is not parsed
                // again on each call.
                if (!g_settingMap) g_settingMap = std::make_shared<const DriveMap>();
            }
            return g_settingMap;
        }
    }
    // The lock's scope has to end before this call: System takes the same mutex, which is not
    // recursive, and would deadlock.
    return System();
}

void DriveMap::SetOverride(std::shared_ptr<const DriveMap> map) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_override = std::move(map);
}

ScopedDriveMapOverride::ScopedDriveMapOverride(std::shared_ptr<const DriveMap> map) {
    std::lock_guard<std::mutex> lock(g_mutex);
    m_previous = g_override;
    g_override = std::move(map);
}

// Puts back what was in force at construction, overwriting any SetOverride made meanwhile. Nested
// overrides therefore have to end in reverse order.
ScopedDriveMapOverride::~ScopedDriveMapOverride() {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_override = std::move(m_previous);
}

}  // namespace Os::Fs
