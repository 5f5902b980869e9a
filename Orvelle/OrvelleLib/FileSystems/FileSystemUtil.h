#pragma once
// CFileSystemUtil: small helpers on top of a file system.
#include <cstdint>
#include <string_view>

#include "Base/String.h"

namespace OrvelleLib {

class IFileSystem;

class CFileSystemUtil {
public:
    // A free name for a new folder inside DirFullPath (the bare name):
    // "New Folder", then "New Folder (1)", "New Folder (2)", ... up to
    // "New Folder (9999)". A name is taken when anything (a folder or a file)
    // of that name exists there. The null String when the parent is not an
    // existing folder or no name is free. All questions go to the given file
    // system (for the other computer each is one remote call); its
    // exceptions pass through.
    // Null FileSystem: ArgumentNullException "Argument FileSystem is NULL";
    // then a null or empty DirFullPath: "Argument DirFullPath is NULL or empty".
    static Base::String GetNewFolderName(IFileSystem* FileSystem, const char16_t* DirFullPath);

    // 1 when a folder is there under exactly the last name of DirFullPath.
    // A look-up of a path whose exact name is missing finds a folder whose
    // name differs only in case ("Data" for "data"), so that a name a user
    // typed reaches the folder meant; a copy that makes "data" beside "Data"
    // must not take the one for the other. The folders above the last name
    // are found as every look-up finds them. Asks FolderExists and, when
    // that finds a folder, the subfolders of its parent (for the other
    // computer two remote calls that every build answers); a parent that
    // cannot be listed counts the folder as there, as FolderExists says. A
    // drive root, or a path that is not a Windows-form path, is as
    // FolderExists says. Null FileSystem: ArgumentNullException "Argument
    // FileSystem is NULL"; a null DirFullPath is no folder (0).
    static int FolderExistsUnderOwnName(IFileSystem* FileSystem, const char16_t* DirFullPath);
};

// Whether name is the name a copy is written under before it is renamed to
// its own: ".~hv" + 16 of 0-9a-f + ".part". A file system deletes such a
// file for good only when it made it itself (LocalFileSystem.h); a user's
// file of such a name goes to the Trash like any other.
bool IsTemporaryCopyName(std::u16string_view name);
// The temporary name a copy of `name` is written under: ".~hv", the 16 hex
// digits of the FNV-1a-64 hash of the name's UTF-16 code units (low byte
// first) and, for a later choice (attempt > 0, when the first is taken), of
// the attempt number's four bytes after them, and ".part".
Base::String TemporaryCopyName(const Base::String& name, uint32_t attempt = 0);

}  // namespace OrvelleLib
