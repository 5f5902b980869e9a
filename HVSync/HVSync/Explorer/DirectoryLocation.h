#pragma once
// CDirectoryLocation: the folder that receives the items of a copy or move in
// the explorer (the folder under the cursor of a drop, the selected folder of
// a Paste), on this computer's or the other computer's file system.
//
//   Base::SmartPtr<CDirectoryLocation> target = new CDirectoryLocation(u"C:\\Data", localFs);
#include "Base/Object.h"
#include "Base/String.h"
#include "OrvelleLib/FileSystems/FileSystem.h"

namespace HVShare {

class CDirectoryLocation : public virtual Base::Object {
public:
    // A null or empty name: ArgumentNullException "Argument dirName is NULL
    // or empty" (checked first); a null file system: "Argument fileSystem is
    // NULL".
    CDirectoryLocation(Base::String dirName, OrvelleLib::IFileSystem* fileSystem);
    ~CDirectoryLocation() override;

    // The folder's full path.
    Base::String dirName;
    // Not owned: the file system outlives every location on it.
    OrvelleLib::IFileSystem* fileSystem;
};

}  // namespace HVShare
