#pragma once
// Windows-form paths (C:\home\alice\Documents) and their Linux counterparts.
//
// Accepted forms: "x:", "x:\...", "\\?\x:\..."; "/" counts as a separator
// too. "." and ".." are resolved lexically and never go above the drive root
// ("C:\..\.." is "C:\"). Empty components are dropped. Trailing dots and
// blanks are kept (Linux names may end with them). Refused:
// - ERROR_PATH_NOT_FOUND (3): null or empty text, relative paths ("a\b",
//   "\a", the drive-relative "C:a"), UNC paths ("\\server\share",
//   "\\?\UNC\..."), and drive letters that the drive map does not hold;
// - ERROR_INVALID_NAME (123): wildcards (* ?), ":" after the drive letter,
//   the characters " < > | and control characters in a name, device paths
//   ("\\.\...", "\\?\" not followed by a drive), and names that no Linux name
//   maps to (see Names.h).
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <sys/stat.h>

#include "OsLayer/Files/DriveMap.h"
#include "OsLayer/Win32Values.h"

namespace Os::Fs {

struct WindowsPath {
    char16_t drive = 0;                        // upper case
    std::vector<std::u16string> components;    // after "." and ".." are resolved
    bool trailingSeparator = false;            // the text ended with a separator (and names a component)

    bool IsRoot() const { return components.empty(); }
    // "C:\a\b" (the drive root is "C:\").
    std::u16string ToString() const;
};

// Lexical parsing only (no drive map, no disk). Returns 0 or the error code.
Win32::DWORD ParseWindowsPath(const char16_t* path, WindowsPath& out);
Win32::DWORD ParseWindowsPath(std::u16string_view path, WindowsPath& out);

// A path translated to Linux.
struct ResolvedPath {
    WindowsPath windows;
    Drive drive;
    std::string native;          // the whole native path
    std::string nativeParent;    // the native folder that holds the last component (the root itself for a root)
    std::string nativeName;      // the last native component (empty for a root)
    // The lstat of `native` (without a trailing separator) made while it was
    // resolved, for callers that would ask again: 0 with `nativeStat`
    // filled, or the errno; -1 when none was made (a root).
    int nativeStatError = -1;
    struct stat nativeStat {};
    // The birth time of `native` from the same look, when the file system
    // keeps one (nativeStatError 0 and nativeHasBirth).
    bool nativeHasBirth = false;
    int64_t nativeBirthSeconds = 0;
    uint32_t nativeBirthNanoseconds = 0;
    // The stat of `nativeParent` made while it was resolved, when one was
    // (0, a folder and no symlink), else -1.
    int nativeParentStatError = -1;
    struct stat nativeParentStat {};
    const struct stat* ParentStat() const { return nativeParentStatError == 0 ? &nativeParentStat : nullptr; }
    bool IsRoot() const { return windows.IsRoot(); }
    // True when the last component is directly in the drive root.
    bool InDriveRoot() const { return windows.components.size() == 1; }
};

// A statx answer (STATX_BASIC_STATS) as the struct stat that stat gives.
struct stat StatOfStatx(const struct statx& sx);

// Translates a Windows-form path to Linux with the name mapping of Names.h.
// Each component is looked up on disk: the exact name first, then a unique
// match without regard to case; when neither exists the exact name is used
// (so new files get the name as given). Returns 0 or the error code (the
// refusals listed above, and ERROR_ACCESS_DENIED (5) for a path on a pseudo
// file system such as procfs or sysfs, see PseudoFileSystems.h); the disk
// itself is never reported as an error here.
Win32::DWORD ResolveWindowsPath(const DriveMap& drives, const char16_t* path, ResolvedPath& out);
Win32::DWORD ResolveWindowsPath(const DriveMap& drives, std::u16string_view path, ResolvedPath& out);

// The Windows form of an absolute native path under one of the drives
// ("/home/alice" is "C:\home\alice" with c: at "/"). The deepest drive root
// wins. ERROR_PATH_NOT_FOUND when the path is not absolute or lies under no
// drive.
Win32::DWORD NativeToWindowsPath(const DriveMap& drives, std::string_view native, std::u16string& out);

// The case-insensitive lookup of one name in a native folder: the native name
// of the unique entry whose Windows name equals `name` without case; false
// when none or more than one does. That no entry matches is remembered for a
// few names together with the folder's change stamp (device, inode, change
// and modification times), so that looking the same new name up again (it
// is tested, then created) reads only the folder's stamp, not all its
// entries. It is remembered only when every later change of the folder is
// sure to show in the stamp (fine-grained change times, or a last change in
// an earlier clock tick), so the answer stays that of a fresh scan.
//
// Where the kernel gives the folder fine-grained change times, the last
// full listing of a few folders is kept with the folder's stamp and answers
// instead of a scan while the stamp is unchanged; a change by anyone else
// gives another stamp and the next look-up scans again. This process's own
// changes made through OwnChangeInFolder keep the listing true across them.
bool FindNameNoCase(const std::string& nativeFolder, std::u16string_view name, std::string& nativeName);

// One change of a native folder's entries by this process (a file created
// in it, a name renamed into or within it), made between construction and
// destruction: when the folder's listing is kept (see FindNameNoCase), the
// listing follows the names given, so filling a folder scans it once. Such
// changes of one folder may be made by several threads at once; the
// folder's stamp is read before the first of them and after the last, and a
// change by anyone else while any of them is under way cannot be told from
// them, as it could not from a scan made just before.
class OwnChangeInFolder {
public:
    // `folderStat`, when not null: the folder's stat made just before by the
    // look-up that led to the change (ResolvedPath::ParentStat), which then
    // need not be read again as the change begins.
    explicit OwnChangeInFolder(const std::string& nativeFolder, const struct stat* folderStat = nullptr);
    ~OwnChangeInFolder();
    OwnChangeInFolder(const OwnChangeInFolder&) = delete;
    OwnChangeInFolder& operator=(const OwnChangeInFolder&) = delete;
    // Once the change has succeeded: the native names it added and removed.
    void Added(const std::string& nativeName);
    void Removed(const std::string& nativeName);

private:
    std::string m_Folder;
    bool m_Kept = false;  // the folder's listing is kept and follows this change
    std::vector<std::string> m_Added, m_Removed;
};

}  // namespace Os::Fs
