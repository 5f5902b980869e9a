/*
 * Decides which listed entries a synchronisation leaves out, by kind, link attribute and name.
 * Folders are judged by the link bit and the temporary name only, so a folder called "Thumbs.db"
 * still takes part.
 */
#include "OrvelleLib/Sync/FolderItemFilter.h"

#include "OrvelleLib/FileSystems/FileSystemUtil.h"

namespace OrvelleLib {

CFolderItemFilter::~CFolderItemFilter() = default;

bool IsSyncTemporaryName(const Base::String& name) { return !name.IsNull() && IsTemporaryCopyName(name.View()); }

}  // namespace OrvelleLib

CDefaultFolderItemFilter::CDefaultFolderItemFilter() = default;
CDefaultFolderItemFilter::~CDefaultFolderItemFilter() = default;

int CDefaultFolderItemFilter::IncludeItem(OrvelleLib::CFolderItem* item) {
    using namespace OrvelleLib;
    if (!item) return 0;
    if (item->kind == FolderItemFolder) {
        if (item->attributes & Win32::FILE_ATTRIBUTE_REPARSE_POINT) return 0;
        return IsSyncTemporaryName(item->get_Name()) ? 0 : 1;
    }
    // The two list markers take part; what follows can then count on a file.
    if (item->kind != FolderItemFile) return 1;
    const Base::String name = item->get_Name();
    if (EndsWithNoCase(name, u".lnk") || EndsWithNoCase(name, u".rdp")) return 0;
    if (CompareNamesNoCase(name, Base::String(u"Thumbs.db")) == 0 ||
        CompareNamesNoCase(name, Base::String(u"Desktop.ini")) == 0)
        return 0;
    return IsSyncTemporaryName(name) ? 0 : 1;
}
