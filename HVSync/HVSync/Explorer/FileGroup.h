#pragma once
// CFileGroup: the items of one explorer action (dragged, cut, copied or
// deleted): full paths of the selected files and of the selected folders,
// all on one file system. Empty lists are allowed.
//
//   Base::SmartPtr<Base::List<Base::String>> files = new Base::List<Base::String>();
//   files->Add(u"C:\\Data\\a.txt");
//   Base::SmartPtr<CFileGroup> group = new CFileGroup(files, new Base::List<Base::String>(), localFs);
#include "Base/List.h"
#include "Base/Object.h"
#include "Base/SmartPtr.h"
#include "Base/String.h"
#include "OrvelleLib/FileSystems/FileSystem.h"

namespace HVShare {

class CFileGroup : public virtual Base::Object {
public:
    // Null arguments throw ArgumentNullException "Argument fileNames is
    // NULL", "Argument dirNames is NULL" or "Argument fileSystem is NULL",
    // checked in that order.
    CFileGroup(Base::SmartPtr<Base::List<Base::String>> fileNames, Base::SmartPtr<Base::List<Base::String>> dirNames,
               OrvelleLib::IFileSystem* fileSystem);
    ~CFileGroup() override;

    Base::SmartPtr<Base::List<Base::String>> fileNames;
    Base::SmartPtr<Base::List<Base::String>> dirNames;
    // Not owned: the file system outlives every group on it.
    OrvelleLib::IFileSystem* fileSystem;
};

}  // namespace HVShare
