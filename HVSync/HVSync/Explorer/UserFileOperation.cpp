/*
 * Turns a group of paths and a target folder into the list of file operations that carry out a
 * copy, move or delete. Validate judges a copy or move and sets kind; a delete has its kind set by
 * the caller. The public builders compare kind with their own value and give null on a mismatch,
 * so kind must be settled before they run. Copy and move share BuildTransfer, while delete has
 * loops of its own because it needs no location. The builders fill a local list and hand it over
 * after the last item has passed, so a caller gets a whole batch or null.
 */
#include "HVSync/Explorer/UserFileOperation.h"

#include "Base/TextConversion.h"
#include "OrvelleLib/FileOperations/FileOperations.h"
#include "OrvelleLib/FileOperations/ParallelFileCopy.h"
#include "OrvelleLib/FileSystems/Folder.h"

namespace HVShare {

using Base::SmartPtr;
using Base::String;
using OrvelleLib::CFolder;
using OrvelleLib::IFileSystem;

namespace {

// Null counts as empty (a path the panes never make; it must not throw).
String OrEmpty(const String& path) { return path.IsNull() ? String() : path; }

bool SamePath(const String& a, const String& b) { return String::CompareNoCase(a, b) == 0; }

// An empty path yields 0, which matches no drive letter, so one empty file path in a group keeps
// the action a copy when the target path is not empty.
char16_t FirstLower(const String& path) {
    return path.get_Length() > 0 ? Base::ToLowerChar(path.get_Chars(0)) : char16_t(0);
}

}  // namespace

CUserFileOperation::CUserFileOperation() : kind(KindNone) {}

CUserFileOperation::~CUserFileOperation() = default;

int CUserFileOperation::Validate() {
    kind = KindNone;
    if (!group || !location) return 1;
    Base::List<String>* dirs = group->dirNames.Get();
    Base::List<String>* files = group->fileNames.Get();
    const int dirCount = dirs ? dirs->get_Count() : 0;
    const int fileCount = files ? files->get_Count() : 0;
    if (dirCount == 0 && fileCount == 0) return 0;

    IFileSystem* srcFs = group->fileSystem;
    const bool sameFs = srcFs == location->fileSystem;
    const String target = location->dirName;
    const String targetLower = target.ToLower();

    for (int i = 0; i < dirCount; ++i) {
        const String dir = dirs->get_Item(i);
        // "C:\" has three characters and passes, "C:" is refused with kind 0.
        if (dir.IsNull() || dir.get_Length() < 3) return 0;
        // The same text on another file system names another folder, so the comparisons below
        // would mean nothing. This continues rather than breaks because the length check above
        // must still see the remaining folders.
        if (!sameFs) continue;
        // Tested before the two refusals below, so that items already in place give kind 1 while a
        // folder dropped on or into itself leaves kind 0.
        if (SamePath(srcFs->GetParentPath(dir), target)) {
            kind = KindInvalid;
            return 0;
        }
        if (SamePath(dir, target)) return 0;
        if (targetLower.StartsWith(dir.ToLower().c_str(), 0)) return 0;
    }
    for (int i = 0; i < fileCount; ++i) {
        if (!sameFs) break;
        if (SamePath(srcFs->GetParentPath(OrEmpty(files->get_Item(i))), target)) {
            kind = KindInvalid;
            return 0;
        }
    }

    kind = KindCopy;
    if (!sameFs) return 1;
    bool haveFirst = false;
    char16_t first = 0;
    // Keeps the first path's letter and holds the later ones against it: C:\a, C:\b, D:\c gives
    // true, true, false, and that false returns with kind still 2.
    auto sameLetter = [&](const String& path) {
        const char16_t letter = FirstLower(OrEmpty(path));
        if (!haveFirst) {
            haveFirst = true;
            first = letter;
            return true;
        }
        return letter == first;
    };
    for (int i = 0; i < dirCount; ++i)
        if (!sameLetter(dirs->get_Item(i))) return 1;
    for (int i = 0; i < fileCount; ++i)
        if (!sameLetter(files->get_Item(i))) return 1;
    if (first == FirstLower(target)) kind = KindMove;
    return 1;
}

SmartPtr<CUserFileOperation::OperationList> CUserFileOperation::BuildTransfer(bool move) {
    if (!group || !location || !group->fileNames || !group->dirNames) return nullptr;
    IFileSystem* srcFs = group->fileSystem;
    IFileSystem* dstFs = location->fileSystem;
    const String target = location->dirName;
    SmartPtr<OperationList> operations = new OperationList();

    for (int i = 0; i < group->fileNames->get_Count(); ++i) {
        const String file = OrEmpty(group->fileNames->get_Item(i));
        const String parent = srcFs->GetParentPath(file);
        // One item that fails drops the whole local list, including operations already added for
        // earlier items.
        if (parent.get_Length() == 0 || !srcFs->FolderExists(parent)) return nullptr;
        SmartPtr<OrvelleLib::CFileInfo> info = srcFs->GetFileInfo(file);
        if (!info) return nullptr;
        SmartPtr<CFolder> from = new CFolder(parent, srcFs);
        SmartPtr<CFolder> to = new CFolder(target, dstFs);
        if (move) operations->Add(new OrvelleLib::CMoveFileOperation(from, info, to, info->Name));
        else operations->Add(new OrvelleLib::CCopyFileParallelOperation(from, info, to));
    }
    for (int i = 0; i < group->dirNames->get_Count(); ++i) {
        const String dir = OrEmpty(group->dirNames->get_Item(i));
        const String parent = srcFs->GetParentPath(dir);
        const String name = srcFs->GetFileName(dir);
        if (parent.get_Length() == 0 || name.get_Length() == 0) return nullptr;
        if (!srcFs->FolderExists(parent) || !srcFs->FolderExists(dir)) return nullptr;
        SmartPtr<CFolder> from = new CFolder(parent, srcFs);
        SmartPtr<CFolder> to = new CFolder(target, dstFs);
        if (move) operations->Add(new OrvelleLib::CMoveDirectoryOperation(from, name, to, name));
        else operations->Add(new OrvelleLib::CCopyDirectoryOperation(from, name, to));
    }
    return operations;
}

void CUserFileOperation::BuildCopyOperations(SmartPtr<OperationList>& operations) {
    operations = kind == KindCopy ? BuildTransfer(false) : nullptr;
}

void CUserFileOperation::BuildMoveOperations(SmartPtr<OperationList>& operations) {
    operations = kind == KindMove ? BuildTransfer(true) : nullptr;
}

void CUserFileOperation::BuildDeleteOperations(SmartPtr<OperationList>& operations) {
    // Cleared first, so the early returns below leave null with the caller and not a list from a
    // previous call.
    operations = nullptr;
    if (kind != KindDelete || !group || !group->fileNames || !group->dirNames) return;
    IFileSystem* fs = group->fileSystem;
    SmartPtr<OperationList> list = new OperationList();
    for (int i = 0; i < group->fileNames->get_Count(); ++i) {
        const String file = OrEmpty(group->fileNames->get_Item(i));
        const String name = fs->GetFileName(file);
        const String parent = fs->GetParentPath(file);
        if (name.get_Length() == 0 || parent.get_Length() == 0 || !fs->FolderExists(parent)) return;
        list->Add(new OrvelleLib::CDeleteFileOperation(new CFolder(parent, fs), name));
    }
    for (int i = 0; i < group->dirNames->get_Count(); ++i) {
        const String dir = OrEmpty(group->dirNames->get_Item(i));
        const String name = fs->GetFileName(dir);
        const String parent = fs->GetParentPath(dir);
        // Asks for the folder itself, where the file loop asks for the parent only.
        if (name.get_Length() == 0 || parent.get_Length() == 0 || !fs->FolderExists(dir)) return;
        list->Add(new OrvelleLib::CDeleteDirectoryOperation(new CFolder(parent, fs), name));
    }
    operations = list;
}

}  // namespace HVShare
