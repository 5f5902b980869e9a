#pragma once
// CUserFileOperation: one copy, move or delete that the user starts in the
// explorer (drag and drop, Cut/Copy and Paste, Delete): the group of items,
// the target folder and the kind of action, and the builders that turn an
// accepted action into the file operations the sync engine's file-operation
// task runs.
//
//   Base::SmartPtr<CUserFileOperation> op = new CUserFileOperation();
//   op->group = draggedGroup;
//   op->location = new CDirectoryLocation(targetPath, targetFs);
//   if (op->Validate()) { ... send it to the frame; op->kind is 2 (copy) or 3 (move) ... }
//
//   Base::SmartPtr<Base::List<Base::SmartPtr<OrvelleLib::CFileOperation>>> operations;
//   op->BuildCopyOperations(operations);   // null: refused, nothing is queued
//
// User-interface thread; the builders ask the file systems (the other
// computer's over the link) whether the items still exist.
#include "Base/List.h"
#include "Base/Object.h"
#include "Base/SmartPtr.h"
#include "HVSync/Explorer/DirectoryLocation.h"
#include "HVSync/Explorer/FileGroup.h"
#include "OrvelleLib/FileOperations/FileOperation.h"

namespace HVShare {

class CUserFileOperation : public virtual Base::Object {
public:
    using OperationList = Base::List<Base::SmartPtr<OrvelleLib::CFileOperation>>;

    enum : int {
        KindNone = 0,
        KindInvalid = 1,  // the items are already in the target folder
        KindCopy = 2,
        KindMove = 3,
        KindDelete = 4,
    };

    // No group, no location, kind 0.
    CUserFileOperation();
    ~CUserFileOperation() override;

    // Decides whether the action may go to the frame and sets the kind.
    // Paths are compared without case; "the same file system" means the
    // group's and the location's file system are the same object.
    // 1. kind := 0; no group or no location: non-zero (kind 0).
    // 2. No folders and no files: 0.
    // 3. Each folder D: null, empty or shorter than 3 characters: 0. On the
    //    same file system: D's parent is the target: kind 1, 0; D is the
    //    target: 0; the target begins with D (plain text prefix, no
    //    separator added: C:\A refuses C:\A\B and C:\AB): 0.
    // 4. Each file on the same file system whose parent is the target:
    //    kind 1, 0.
    // 5. kind := 2 (copy).
    // 6. On the same file system, when every folder and file path (folders
    //    first) starts with the same letter, without case, as the target
    //    path: kind := 3 (move). Non-zero.
    // So a drop onto the other computer is always a copy, within one drive
    // letter of one computer a move, between drives of one computer a copy.
    // A null file path counts as an empty one.
    int Validate();

    // Each sets `operations` to a new list (the group's files first, then
    // its folders, in list order), or to null when the kind is not the
    // builder's (2, 3, 4), the group (or, for copy and move, the location)
    // is missing, or any item fails its check (nothing is queued then, not
    // even the items that still exist):
    // - copy/move of a file: its parent folder exists and GetFileInfo gives
    //   its information; a parallel file copy, or a move under its own name.
    // - copy/move of a folder: its parent and the folder itself exist and
    //   its name is not empty; a folder copy, or a move under its own name.
    // - delete of a file: its name and parent are not empty and the parent
    //   exists (a file that is gone meanwhile is still queued: the delete's
    //   own failure handling applies); of a folder: name and parent not
    //   empty and the folder exists.
    void BuildCopyOperations(Base::SmartPtr<OperationList>& operations);
    void BuildMoveOperations(Base::SmartPtr<OperationList>& operations);
    void BuildDeleteOperations(Base::SmartPtr<OperationList>& operations);

    Base::SmartPtr<CFileGroup> group;
    Base::SmartPtr<CDirectoryLocation> location;  // null for a delete
    int kind;

private:
    // Copy and move: the files, then the folders; `move` picks the classes.
    Base::SmartPtr<OperationList> BuildTransfer(bool move);
};

}  // namespace HVShare
