#pragma once
// CFileSystemItem: the file information behind one row of the explorer's
// file list, its kind (file or folder) and the Type text of the row (kept
// for sorting by type). Rows point at their item; the list's Items keep it
// alive.
#include <cstdint>

#include "Base/Object.h"
#include "Base/SmartPtr.h"
#include "Base/String.h"
#include "OrvelleLib/FileSystems/FileInfo.h"

namespace HVShare {

class CFileSystemItem : public virtual Base::Object {
public:
    enum FileItemType : int32_t { File = 0, Folder = 1 };

    // Null fileInfo: ArgumentNullException "Argument fileInfo is NULL".
    // TypeName starts empty.
    CFileSystemItem(Base::SmartPtr<OrvelleLib::CFileInfo> fileInfo, FileItemType itemType);
    ~CFileSystemItem() override;

    // Never null.
    Base::SmartPtr<OrvelleLib::CFileInfo> get_FileInfo() const { return m_FileInfo; }
    // Replaces the information (after a rename); null: ArgumentNullException
    // "Argument val is NULL".
    void set_FileInfo(Base::SmartPtr<OrvelleLib::CFileInfo> val);
    FileItemType get_ItemType() const { return m_ItemType; }
    bool IsFolder() const { return m_ItemType == Folder; }

    // The text of the Type column.
    Base::String TypeName;

private:
    Base::SmartPtr<OrvelleLib::CFileInfo> m_FileInfo;
    FileItemType m_ItemType;
};

}  // namespace HVShare
