/*
 * Both ways to give an item its file information, the constructor and the setter, refuse null
 * before storing it, so readers of get_FileInfo can use the result unchecked.
 */
#include "HVSync/FileViews/FileSystemItem.h"

#include "Base/Exception.h"

namespace HVShare {

CFileSystemItem::CFileSystemItem(Base::SmartPtr<OrvelleLib::CFileInfo> fileInfo, FileItemType itemType)
    : m_ItemType(itemType) {
    if (!fileInfo) HV_THROW(new Base::ArgumentNullException(u"Argument fileInfo is NULL"));
    m_FileInfo = fileInfo;
}

CFileSystemItem::~CFileSystemItem() = default;

void CFileSystemItem::set_FileInfo(Base::SmartPtr<OrvelleLib::CFileInfo> val) {
    if (!val) HV_THROW(new Base::ArgumentNullException(u"Argument val is NULL"));
    m_FileInfo = val;
}

}  // namespace HVShare
