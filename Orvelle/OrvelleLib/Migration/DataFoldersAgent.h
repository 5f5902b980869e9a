#pragma once
// CDataFoldersAgent: the migration agent that offers the source computer's
// drives and the top-level folders on them, and builds the task of a folder
// pair that the user adds on the selection page.
//
// Tasks, linked by id ("null": no parent):
//   "MyComputer"                 parent null          CMigrationTask
//   "Drive " + root ("Drive c:") parent "MyComputer"  CDriveMigrationTask
//   "Folder " + path             parent its drive     CFolderMigrationTask
//   "UserAddedFolder " + path    parent "Drive " + lower-case drive
// Detected tasks start unchosen (state 0), a user-added folder chosen.
//
// Names that come from the source computer (its drive roots and top-level
// folder names) are checked before use: a root that is not a drive name is
// skipped, and so is a folder name that is not a plain name (".", "..",
// separators) or that begins or ends with a blank (joining would trim it and
// name another folder).
#include "Base/List.h"
#include "Base/SmartPtr.h"
#include "Base/String.h"
#include "OrvelleLib/FileSystems/DriveList.h"
#include "OrvelleLib/Migration/DriveMigrationTask.h"
#include "OrvelleLib/FileOperations/FolderFilters.h"
#include "OrvelleLib/Migration/MigrationAgent.h"

namespace OrvelleLib {

class CDataFoldersAgent : public virtual CMigrationAgent, public virtual Base::Object {
public:
    CDataFoldersAgent();
    ~CDataFoldersAgent() override;

    // Null when not initialised or when the source has no usable drive root;
    // otherwise the root node, then each drive with its folders, all with
    // state 0.
    Base::SmartPtr<Base::List<Base::SmartPtr<CMigrationTask>>> DetectTasks() override;
    // The folder filter over the source file system and the drive list of
    // the destination; 1 when the destination has a drive.
    int OnInitialize() override;

    // "Drive " + drive; null or empty: ArgumentNullException "Argument drive
    // is NULL or empty".
    static Base::String GetDriveTaskID(Base::String drive);
    // "UserAddedFolder " + folder when userAdded, else "Folder " + folder;
    // null or empty: ArgumentNullException "Argument folder is NULL or empty".
    static Base::String GetFolderTaskID(Base::String folder, int userAdded);
    // The task of one source drive, with its destination drive; null for an
    // empty root or when the destination has no drive.
    Base::SmartPtr<CDriveMigrationTask> GetDriveMigrationTask(Base::String driveRoot);
    // The offered top-level folders of a source drive; never null.
    // ArgumentNullException "Argument driveRoot is NULL or empty", "Argument
    // parentID is NULL or empty" before any file-system call.
    Base::SmartPtr<Base::List<Base::SmartPtr<CMigrationTask>>> DetectRootFolderTasks(Base::String driveRoot,
                                                                                     Base::String parentID);
    // A folder task with one pair and no exclusions, named by the source path
    // without its drive prefix. ArgumentNullException "Argument id is NULL or
    // empty", "Argument sourceFolder is NULL or empty", "Argument destFolder
    // is NULL or empty", in that order.
    static Base::SmartPtr<CMigrationTask> GetFolderMigrationTask(Base::String id, Base::String parentId,
                                                                 Base::String sourceFolder, Base::String destFolder);
    // The task of a pair the user added; null unless both are drive paths.
    static Base::SmartPtr<CMigrationTask> GetUserAddedFolderMigrationTask(Base::String sourceFolder,
                                                                          Base::String destFolder);

    Base::SmartPtr<CMigrationFolderFilter> get_FolderFilter() const { return m_FolderFilter; }
    Base::SmartPtr<CDriveList> get_DriveList() const { return m_DriveList; }

private:
    Base::SmartPtr<CMigrationFolderFilter> m_FolderFilter;
    Base::SmartPtr<CDriveList> m_DriveList;
};

}  // namespace OrvelleLib
