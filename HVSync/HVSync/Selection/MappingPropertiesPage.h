#pragma once
// CMappingPropertiesPage: what the drive and folder mapping pages of the
// migration's properties dialog share: the fields the caller sets besides the
// mapping itself, and the name text of the mapping's source (control 1063).
#include "Base/String.h"
#include "OrvelleLib/FileSystems/FileSystem.h"
#include "UILib/Kit/SmartTabCtrl.h"

namespace HVShare {

class CMappingPropertiesPage : public UILib::CPage {
public:
    using CPage::CPage;

    // Set by the caller: whether the destination may be changed, and the two
    // computers' file systems (not owned).
    int Editable = 0;
    OrvelleLib::IFileSystem* SourceFileSystem = nullptr;
    OrvelleLib::IFileSystem* DestFileSystem = nullptr;

    // The source's name as the page shows it.
    Base::String NameText = Base::String(u"");
};

}  // namespace HVShare
