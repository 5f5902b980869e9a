#pragma once
// CFileSystem: the static file and folder helpers over Windows-form paths
// ("C:\home\ann\Documents"): joining path parts, creating a folder chain,
// testing and measuring files and folders, emptying a folder tree and
// recognising drive paths. CVolumeInformation: the label and sizes of a
// volume as the file-system interface reports them.
//
// Paths are translated through the drive map in force
// (Os::Fs::DriveMap::Current(), OsLayer/Files/Paths.h); the functions that
// take a DriveMap do the same against a map of the caller's.
//
// The shell bookkeeping files desktop.ini, index.dat and info2 are never
// counted, deleted or otherwise touched by the folder walks, so a folder that
// holds one cannot be removed.
//
// The walks (GetFolderSize, DeleteDirectoryContents) open every folder with
// openat(O_NOFOLLOW) below the one they were given and remove entries with
// unlinkat: a symlink is never followed (one that leads to a folder is
// removed as a link and its target left alone), and mount points inside the
// tree are not entered. Failures leave the thread's last error (Os::GetLastError)
// as the failing call set it.
#include <cstdint>
#include <string>

#include "Base/Object.h"
#include "Base/SmartPtr.h"
#include "Base/String.h"
#include "OsLayer/Files/DriveMap.h"

namespace Platform {

class CVolumeInformation : public virtual Base::Object {
public:
    // Free space comes before the total in the arguments, while the fields
    // hold the total first. Null name: ArgumentNullException "Argument name is NULL".
    CVolumeInformation(const char16_t* name, uint64_t freeBytes, uint64_t totalBytes);
    ~CVolumeInformation() override;

    Base::String Name;     // the volume's label as the system reports it
    uint64_t TotalBytes;   // the size of the volume
    uint64_t FreeBytes;    // the bytes free to the calling user
};

class CFileSystem {
public:
    // left without trailing backslashes, one backslash, right without
    // leading backslashes; a null part counts as empty. Blanks are kept:
    // names are joined exactly ("C:\" + "x" = "C:\x"; "C:\docs" + " a.txt" =
    // "C:\docs\ a.txt"; "" + "x" = "\x"; "a" + "" = "a\"). Never null.
    static Base::String CombinePath(const char16_t* left, const char16_t* right);
    // The same with `separator` (its characters are trimmed) in place of the
    // backslash; for the other computer's paths. A null or empty separator
    // joins with nothing in between and trims nothing.
    static Base::String CombinePath(const char16_t* separator, const char16_t* left, const char16_t* right);

    // TRUE_ when every folder of the drive-letter path exists afterwards. Null,
    // UNC ("\\server\share\x"), relative ("a\b") and other forms that do not
    // begin with a letter, ":" and "\" give FALSE_ without touching anything.
    // Each prefix ending before a backslash from index 3 on must be an existing
    // folder or be created; the first that is neither gives FALSE_ (folders
    // created so far stay).
    static int CreateDirectories(const char16_t* path);
    static int CreateDirectories(const Os::Fs::DriveMap& drives, const char16_t* path);

    // TRUE_ when "\\?\" + path exists and is not a folder (a symlink to a file
    // counts as a file, one to a folder as a folder).
    static int FileExists(const char16_t* path);
    // The size of the entry a search of `path` finds; -1 when nothing is
    // found or it is a folder.
    static int64_t GetFileSize(const char16_t* path);
    // FALSE_ for null and for a path whose lower-cased text ends with
    // "\desktop.ini", "\index.dat" or "\info2"; TRUE_ otherwise.
    static int IsOrdinaryFile(const char16_t* path);

    // Counts the files below `path` and their bytes (bookkeeping files left
    // out, symlinks to folders and mount points not entered, a symlink to a
    // file counted with 0 bytes). Both outputs are set to 0 first; FALSE_
    // when path is not an existing folder (a symlink to one is not); TRUE_
    // otherwise, also when a folder cannot be listed (it then adds nothing).
    // A tree deeper than Os::Fs::kMaxTreeDepth folders gives FALSE_ with
    // ERROR_CANT_RESOLVE_FILENAME (1921) and 0 for both.
    static int GetFolderSize(const char16_t* path, uint64_t& fileCount, uint64_t& totalBytes);
    static int GetFolderSize(const Os::Fs::DriveMap& drives, const char16_t* path, uint64_t& fileCount,
                             uint64_t& totalBytes);

    // Deletes everything below `path` (which stays) except the bookkeeping
    // files and the folders that hold them. FALSE_ when path is not an
    // existing folder (nothing is deleted then), when it cannot be listed, or
    // when any entry below it could not be deleted; an entry that was already
    // gone counts as deleted. Goes on after a failure, so that as much as
    // possible is deleted. Read-only files are deleted; a folder the caller
    // owns whose permissions forbid the deletion is opened up first. Below
    // Os::Fs::kMaxTreeDepth folders nothing is entered (FALSE_, 1921).
    static int DeleteDirectoryContents(const char16_t* path);
    static int DeleteDirectoryContents(const Os::Fs::DriveMap& drives, const char16_t* path);
    // The same on a native folder (the application's own folders).
    static int DeleteNativeDirectoryContents(const std::string& nativePath);

    // TRUE_ for a text of 3 to 259 characters: a letter, ":" and "\".
    static int IsDrivePath(const char16_t* path);
    // TRUE_ for a text of exactly two characters: a letter and ":".
    static int IsDriveName(const char16_t* text);
    // The first two characters when IsDrivePath holds, else the null String.
    static Base::String GetDriveName(const char16_t* path);
};

}  // namespace Platform
