#pragma once
// Folder validators: whether a folder the user chose may be used as a sync
// folder.
//
//   CSyncFolderValidator v;
//   if (!v.IsValid(fs, path)) refuse();
//
// The sync validator refuses a folder that does not exist, the system
// drive's root, anything under the Windows folder, and the program-files and
// profiles folders down to three segments (C:\Users\Bob is refused,
// C:\Users\Bob\Documents accepted). When an expansion comes back empty (the
// other computer cannot be reached) or null, every folder is refused.
#include "Base/Object.h"

namespace OrvelleLib {

class IFileSystem;

class CFolderValidator : public virtual Base::Object {
public:
    virtual int IsValid(IFileSystem* pFS, const char16_t* path) = 0;
};

class CSyncFolderValidator : public virtual CFolderValidator {
public:
    // Null pFS: ArgumentNullException "Argument pFS is NULL".
    int IsValid(IFileSystem* pFS, const char16_t* path) override;

    // The number of "\"-separated parts after trailing separators are
    // removed (empty parts kept); 0 for an empty name. Null:
    // ArgumentNullException "Argument DirName is NULL".
    static int CountSegments(const char16_t* DirName);
};

}  // namespace OrvelleLib
