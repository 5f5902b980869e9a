#pragma once
// CUserProfileAgent: the migration agent that offers the user's own data
// folders (Documents, Pictures, Music, Videos, Downloads, Desktop,
// Favorites) and their computer-wide public counterparts. Every folder is
// named by a folder token ("%CSIDL_MYDOCUMENTS%") that each computer's file
// system expands for its own current user, so the old computer's Documents
// go to the new computer's Documents whatever the users are called.
//
// Tasks: the group "UserProfile " + the source's %USERNAME% with its folders
// "UserProfile DataFolder " + token, and the group "PublicData " + "Public
// Data" with the public folders; all start chosen (state 1). A folder is
// offered only when both computers expand its token to a folder path (more
// than a drive root), the source folder exists, and neither path lies in a
// system folder of its computer (a top-level folder with the system
// attribute, at or below %windir% or %PROGRAMFILES%, or the
// %PROFILESFOLDER% itself); a group without any offered folder is left out.
#include "Base/List.h"
#include "Base/SmartPtr.h"
#include "Base/String.h"
#include "OrvelleLib/Migration/FolderMigrationTask.h"
#include "OrvelleLib/Migration/MigrationAgent.h"

namespace OrvelleLib {

class IFileSystem;

class CUserProfileAgent : public virtual CMigrationAgent, public virtual Base::Object {
public:
    CUserProfileAgent();
    ~CUserProfileAgent() override;

    // Null when not initialised; otherwise the profile group and its folders
    // (when there are any), then the public group and its folders (when there
    // are any).
    Base::SmartPtr<Base::List<Base::SmartPtr<CMigrationTask>>> DetectTasks() override;

    // The profile group; null when the source's %USERNAME% is empty or not
    // defined there.
    Base::SmartPtr<CMigrationTask> GetUserProfileTask();
    // The profile group and its offered folders; null without a group or
    // without any offered folder.
    Base::SmartPtr<Base::List<Base::SmartPtr<CMigrationTask>>> GetUserProfileTasks();
    // The public group and its offered folders; empty (never null) when no
    // public folder is offered.
    Base::SmartPtr<Base::List<Base::SmartPtr<CMigrationTask>>> GetPublicDataTasks();
    // The folder task of a token: ArgumentNullException "Argument parentID is
    // NULL or empty", "Argument sourceDir is NULL or empty", "Argument destDir
    // is NULL or empty" in that order; null when string nameId has no text or
    // the folder is not offered (see the top).
    Base::SmartPtr<CFolderMigrationTask> GetFolderTask(Base::String parentID, int nameId, Base::String sourceDir,
                                                       Base::String destDir);

    // The names left out directly below both Documents folders, one list in
    // this order: "My Pictures", "My Music", "My Videos", "My Virtual Machines".
    static Base::SmartPtr<Base::List<Base::String>> DocumentsExclusions();
    // Whether an expanded folder of a computer may take part in a migration:
    // a drive path longer than 3 characters outside that computer's system
    // folders, and, when mustExist, an existing folder.
    static bool IsOfferableFolder(IFileSystem* fileSystem, const Base::String& path, bool mustExist);

private:
    Base::SmartPtr<Base::List<Base::SmartPtr<CMigrationTask>>> GroupTasks(Base::SmartPtr<CMigrationTask> group,
                                                                          bool publicFolders);
};

}  // namespace OrvelleLib
