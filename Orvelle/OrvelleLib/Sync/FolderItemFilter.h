#pragma once
// Which listed entries take part in a synchronisation.
//
// CDefaultFolderItemFilter leaves out shortcut and shell-metadata files
// (names ending ".lnk" or ".rdp", "Thumbs.db", "Desktop.ini", without case),
// folders that are links (FILE_ATTRIBUTE_REPARSE_POINT: no walk, size or
// copy follows one, so a link to a parent cannot loop), and the temporary
// names a copy writes under before it renames (".~hv" + 16 lower-case hex
// digits + ".part"), files and folders alike.
#include "Base/Object.h"
#include "Base/String.h"
#include "OrvelleLib/Sync/FolderItem.h"

namespace OrvelleLib {

class CFolderItemFilter : public virtual Base::Object {
public:
    ~CFolderItemFilter() override;
    // Non-zero when the item takes part, 0 when it is left out.
    virtual int IncludeItem(CFolderItem* item) = 0;
};

// Whether name is a temporary copy name: ".~hv" + 16 of 0-9a-f + ".part".
bool IsSyncTemporaryName(const Base::String& name);

}  // namespace OrvelleLib

class CDefaultFolderItemFilter : public OrvelleLib::CFolderItemFilter {
public:
    CDefaultFolderItemFilter();
    ~CDefaultFolderItemFilter() override;
    int IncludeItem(OrvelleLib::CFolderItem* item) override;
};
