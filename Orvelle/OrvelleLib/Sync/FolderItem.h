#pragma once
// The value types of a synchronisation walk:
// - CFolderItem: one entry of a folder listing (a file or a folder), or one
//   of the two markers that open and close a listing;
// - CFolderItemList: a sorted listing with its own one-pass cursor.
//
// Names compare without case by the fold the local file system uses for its
// lookups (Os::Fs::FoldForCompare, then the folded code units in order), so
// that two names are one entry here exactly when the file system would open
// one for the other ("Ärger.txt" and "ärger.txt"). A null name orders before
// any other and equals another null name.
#include <cstdint>

#include "Base/List.h"
#include "Base/Object.h"
#include "Base/SmartPtr.h"
#include "Base/String.h"
#include "OrvelleLib/FileSystems/FileInfo.h"
#include "OrvelleLib/FileSystems/Folder.h"

namespace OrvelleLib {

enum FolderItemType : int32_t {
    FolderItemFile = 0,
    FolderItemFolder = 1,
    FolderItemListStart = 2,
    FolderItemListEnd = 3,
};

// Negative, 0 or positive: the difference of the first folded code units
// that differ (the end of a name counting as 0); null before any other.
int CompareNamesNoCase(const Base::String& a, const Base::String& b);
// Whether name ends with suffix under that comparison (false for null).
bool EndsWithNoCase(const Base::String& name, const char16_t* suffix);
// Whether two last-write times count as the same: equal, or one a whole
// multiple of G (2 s, 1 s or 10 ms) and the two less than G apart, for the
// coarser times FAT, exFAT and one-second volumes store.
bool SameWriteTime(uint64_t a, uint64_t b);
uint64_t FileTimeValue(const Win32::FILETIME& t);

class CFolderItem : public virtual Base::Object {
public:
    // Kind 1. Null folder: ArgumentNullException "Argument folder is NULL".
    // attributes are the folder's attribute bits as its listing gave them
    // (FILE_ATTRIBUTE_REPARSE_POINT marks a link).
    explicit CFolderItem(Base::SmartPtr<CFolder> folder,
                         uint32_t attributes = Win32::FILE_ATTRIBUTE_DIRECTORY);
    // Kind 0. Null fileInfo: ArgumentNullException "Argument fileInfo is NULL".
    explicit CFolderItem(Base::SmartPtr<CFileInfo> fileInfo);
    ~CFolderItem() override;

    static Base::SmartPtr<CFolderItem> MakeListStart();
    static Base::SmartPtr<CFolderItem> MakeListEnd();

    // The file's name, the folder's name, or "__Invalid__" for a marker.
    Base::String get_Name();
    // This item is the left one: -1 only left so far, 1 only right so far,
    // 0 the same, 2 the same file with other contents, 3 a file and a
    // folder of one name (0 against null).
    int CompareForSync(CFolderItem* other);
    // The ordering of a sorted listing (markers first and last).
    int CompareTo(Base::Object* other) override;

    const int32_t kind;
    const Base::SmartPtr<CFolder> folder;
    const Base::SmartPtr<CFileInfo> fileInfo;
    // The attribute bits: the file's, the folder's as listed, 0 for markers.
    const uint32_t attributes;

private:
    explicit CFolderItem(int32_t markerKind);
};

class CFolderItemList : public Base::List<Base::SmartPtr<CFolderItem>> {
public:
    CFolderItemList();
    ~CFolderItemList() override;

    // The start marker, the elements in list order, the end marker: 1 each;
    // then 0 for ever (item unchanged). The cursor is never reset.
    int GetNextItem(Base::SmartPtr<CFolderItem>& item);

    int32_t cursor = -1;
};

}  // namespace OrvelleLib
