#pragma once
// The recycle bin: the freedesktop.org Trash of the volume that holds a file.
//
// A file on the volume of the home Trash ($XDG_DATA_HOME/Trash, by default
// ~/.local/share/Trash) goes there; a file on another volume goes to that
// volume's $topdir/.Trash/$uid (when $topdir/.Trash is a sticky folder and
// not a symlink) or else $topdir/.Trash-$uid. Each trashed entry is a file or
// folder in files/ with the same name in info/ plus ".trashinfo":
//   [Trash Info]
//   Path=<the original path, URL-escaped; relative to $topdir outside home>
//   DeletionDate=YYYY-MM-DDThh:mm:ss   (local time)
// Names are made unique ("report.txt", "report.2.txt", ...). A symlink is
// moved as a link. Nothing is copied: a Trash that cannot take the file by a
// rename fails, and the caller deletes for good.
#include <string>

#include "OsLayer/Files/DriveMap.h"
#include "OsLayer/Win32Values.h"

namespace Os::Fs {

struct TrashResult {
    std::string trashFolder;   // the Trash folder used (holding files/ and info/)
    std::string trashedName;   // the name in files/ (and, with ".trashinfo", in info/)
};

// The home Trash folder: $XDG_DATA_HOME/Trash when XDG_DATA_HOME is an
// absolute path, else $HOME/.local/share/Trash.
std::string HomeTrashFolder();

// Moves a native path (file, folder or symlink) to its Trash. False with the
// last error set when it cannot (2/3 missing, 5 no usable Trash, ...).
bool MoveNativeToTrash(const std::string& nativePath, TrashResult* result = nullptr);
// The same for a Windows-form path; a drive root is refused (5).
Win32::BOOL MoveToTrash(const DriveMap& drives, const char16_t* path, TrashResult* result = nullptr);

}  // namespace Os::Fs
