#pragma once
// CFolder: a folder path on a given file system.
#include "Base/List.h"
#include "Base/Object.h"
#include "Base/SmartPtr.h"
#include "Base/String.h"

namespace OrvelleLib {

class IFileSystem;

class CFolder : public virtual Base::Object {
public:
    // Checks the path first (ArgumentNullException "Argument DirFullPath is
    // NULL"), then the file system ("Argument FileSystem is NULL"). Name is
    // the GetFileName of the path on the file system.
    CFolder(const char16_t* DirFullPath, IFileSystem* FileSystem);
    ~CFolder() override;

    // The subfolders as folder objects on the same file system, in listing
    // order, without those whose names equal an element of
    // ExcludedSubFolders (compared without case), each with the exclusions
    // below it; null when the file system cannot list the folder. Nothing is
    // cached.
    Base::SmartPtr<Base::List<Base::SmartPtr<CFolder>>> GetSubFolders();
    // The first character of DirFullPath in lower case; 0 for an empty path.
    char16_t GetDriveLetter() const;

    // Not owned: the file system must outlive the folder.
    IFileSystem* const FileSystem;
    const Base::String DirFullPath;
    const Base::String Name;
    // Null after construction; an owner that wants subfolders hidden sets it.
    // An element is a subfolder's name or a path below this folder
    // ("Media\Pictures"), which hides that folder further down.
    Base::SmartPtr<Base::List<Base::String>> ExcludedSubFolders;

    // The exclusions that hold inside the subfolder `name`: the paths of
    // ExcludedSubFolders that begin with that name, without it (compared
    // without case); null when there are none.
    Base::SmartPtr<Base::List<Base::String>> ExclusionsBelow(const Base::String& name) const;
};

}  // namespace OrvelleLib
