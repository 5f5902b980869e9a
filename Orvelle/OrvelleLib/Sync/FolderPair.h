#pragma once
// CFolderPair: the two folders one synchronisation run makes the same (the
// left one is this computer's in a sync).
#include "Base/Object.h"
#include "Base/SmartPtr.h"
#include "OrvelleLib/FileSystems/Folder.h"

namespace OrvelleLib {

class CFolderPair : public virtual Base::Object {
public:
    // Null folders: ArgumentNullException "Argument leftFolder is NULL",
    // then "Argument rightFolder is NULL".
    CFolderPair(Base::SmartPtr<CFolder> leftFolder, Base::SmartPtr<CFolder> rightFolder);
    ~CFolderPair() override;

    const Base::SmartPtr<CFolder> leftFolder;
    const Base::SmartPtr<CFolder> rightFolder;
};

}  // namespace OrvelleLib
