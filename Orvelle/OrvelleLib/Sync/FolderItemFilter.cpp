#include "OrvelleLib/Sync/FolderItemFilter.h"

namespace OrvelleLib {

CFolderItemFilter::~CFolderItemFilter() = default;

bool IsSyncTemporaryName(const Base::String& name) {
    const std::u16string_view v = name.View();
    constexpr std::u16string_view prefix = u".~hv", suffix = u".part";
    if (name.IsNull() || v.size() != prefix.size() + 16 + suffix.size()) return false;
    if (v.substr(0, prefix.size()) != prefix || v.substr(prefix.size() + 16) != suffix) return false;
    for (char16_t c : v.substr(prefix.size(), 16))
        if (!((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f'))) return false;
    return true;
}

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
    if (item->kind != FolderItemFile) return 1;
    const Base::String name = item->get_Name();
    if (EndsWithNoCase(name, u".lnk") || EndsWithNoCase(name, u".rdp")) return 0;
    if (CompareNamesNoCase(name, Base::String(u"Thumbs.db")) == 0 ||
        CompareNamesNoCase(name, Base::String(u"Desktop.ini")) == 0)
        return 0;
    return IsSyncTemporaryName(name) ? 0 : 1;
}
