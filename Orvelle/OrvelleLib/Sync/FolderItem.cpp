/*
 * Orders and matches the entries of two folder listings, so that a walk can step through both side
 * by side. Names are folded first and then compared by code unit; CompareTo sorts a listing by
 * that order, and CompareForSync adds kind, size and write time to tell a missing entry from a
 * changed one. The start and end markers order outside all names, which lets a merge drain one
 * list after the other has run out. GetNextItem hands a sorted list out once, markers included.
 */
#include "OrvelleLib/Sync/FolderItem.h"

#include <string>

#include "Base/Exception.h"
#include "OsLayer/Files/Names.h"

namespace OrvelleLib {

namespace {
Base::SmartPtr<CFolder> CheckedFolder(Base::SmartPtr<CFolder> folder) {
    if (!folder) HV_THROW(new Base::ArgumentNullException(u"Argument folder is NULL"));
    return folder;
}
Base::SmartPtr<CFileInfo> CheckedFileInfo(Base::SmartPtr<CFileInfo> fileInfo) {
    if (!fileInfo) HV_THROW(new Base::ArgumentNullException(u"Argument fileInfo is NULL"));
    return fileInfo;
}

// FILETIME units of the coarse times some volumes store: 2 s (FAT), 1 s,
// 10 ms (exFAT).
constexpr uint64_t kGranularities[] = {20000000ull, 10000000ull, 100000ull};
}  // namespace

int CompareNamesNoCase(const Base::String& a, const Base::String& b) {
    if (a.IsNull() || b.IsNull()) return a.IsNull() ? (b.IsNull() ? 0 : -1) : 1;
    const std::u16string fa = Os::Fs::FoldForCompare(a.View());
    const std::u16string fb = Os::Fs::FoldForCompare(b.View());
    const size_t n = std::min(fa.size(), fb.size());
    for (size_t i = 0; i < n; ++i)
        if (fa[i] != fb[i]) return static_cast<int>(fa[i]) - static_cast<int>(fb[i]);
    if (fa.size() == fb.size()) return 0;
    // The longer name comes after its own prefix: "ab" against "abc" gives minus the folded code
    // unit of "c", and the other way round the same value positive.
    return fa.size() < fb.size() ? -static_cast<int>(fb[n]) : static_cast<int>(fa[n]);
}

bool EndsWithNoCase(const Base::String& name, const char16_t* suffix) {
    if (name.IsNull() || !suffix) return false;
    const std::u16string_view s(suffix);
    // Checked before the subtraction below, which would wrap round for a name shorter than the
    // suffix.
    if (static_cast<size_t>(name.get_Length()) < s.size()) return false;
    const std::u16string_view tail = name.View().substr(name.View().size() - s.size());
    return Os::Fs::FoldForCompare(tail) == Os::Fs::FoldForCompare(s);
}

uint64_t FileTimeValue(const Win32::FILETIME& t) {
    return (static_cast<uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
}

// The distance must stay under the same unit g that one of the times is a multiple of. Times
// 15000000 units (1.5 s) apart match when one is a multiple of 20000000; at exactly 20000000 apart
// they no longer do.
bool SameWriteTime(uint64_t a, uint64_t b) {
    if (a == b) return true;
    const uint64_t distance = a > b ? a - b : b - a;
    for (uint64_t g : kGranularities)
        if ((a % g == 0 || b % g == 0) && distance < g) return true;
    return false;
}

CFolderItem::CFolderItem(Base::SmartPtr<CFolder> folder_, uint32_t attributes_)
    : kind(FolderItemFolder), folder(CheckedFolder(folder_)), attributes(attributes_) {}

// attributes is initialised after fileInfo, in the order of declaration, so a null argument has
// thrown before it is read through.
CFolderItem::CFolderItem(Base::SmartPtr<CFileInfo> fileInfo_)
    : kind(FolderItemFile), fileInfo(CheckedFileInfo(fileInfo_)), attributes(fileInfo->Attributes) {}

CFolderItem::CFolderItem(int32_t markerKind) : kind(markerKind), attributes(0) {}

CFolderItem::~CFolderItem() = default;

Base::SmartPtr<CFolderItem> CFolderItem::MakeListStart() { return new CFolderItem(FolderItemListStart); }
Base::SmartPtr<CFolderItem> CFolderItem::MakeListEnd() { return new CFolderItem(FolderItemListEnd); }

Base::String CFolderItem::get_Name() {
    if (kind == FolderItemFile) return fileInfo->Name;
    if (kind == FolderItemFolder) return folder->Name;
    return Base::String(u"__Invalid__");
}

int CFolderItem::CompareForSync(CFolderItem* other) {
    if (!other) return 0;
    if (kind == FolderItemListStart) return other->kind == FolderItemListStart ? 0 : -1;
    if (other->kind == FolderItemListStart) return 1;
    if (kind == FolderItemListEnd) return other->kind == FolderItemListEnd ? 0 : 1;
    if (other->kind == FolderItemListEnd) return -1;
    const int order = CompareNamesNoCase(get_Name(), other->get_Name());
    if (order < 0) return -1;
    if (order > 0) return 1;
    if (kind != other->kind) return 3;
    if (kind == FolderItemFolder) return 0;
    // Write times play no part for a ".url" file, so two of equal size count as the same however
    // far apart they were written.
    if (EndsWithNoCase(get_Name(), u".url")) return fileInfo->Size == other->fileInfo->Size ? 0 : 2;
    if (fileInfo->Size == other->fileInfo->Size &&
        SameWriteTime(FileTimeValue(fileInfo->LastWriteTime), FileTimeValue(other->fileInfo->LastWriteTime)))
        return 0;
    return 2;
}

int CFolderItem::CompareTo(Base::Object* otherObject) {
    CFolderItem* other = dynamic_cast<CFolderItem*>(otherObject);
    if (!other) return 0;
    if (kind == FolderItemListStart) return other->kind == FolderItemListStart ? 0 : -1;
    if (other->kind == FolderItemListStart) return 1;
    if (kind == FolderItemListEnd) return other->kind == FolderItemListEnd ? 0 : 1;
    if (other->kind == FolderItemListEnd) return -1;
    return CompareNamesNoCase(get_Name(), other->get_Name());
}

CFolderItemList::CFolderItemList() = default;
CFolderItemList::~CFolderItemList() = default;

// The cursor runs from -1 to count + 1, so a list of two entries answers 1 four times and then 0.
int CFolderItemList::GetNextItem(Base::SmartPtr<CFolderItem>& item) {
    if (cursor < 0) {
        item = CFolderItem::MakeListStart();
        cursor = 0;
        return 1;
    }
    const int count = get_Count();
    if (cursor < count) {
        item = get_Item(cursor);
        ++cursor;
        return 1;
    }
    if (cursor == count) {
        item = CFolderItem::MakeListEnd();
        ++cursor;
        return 1;
    }
    return 0;
}

}  // namespace OrvelleLib
