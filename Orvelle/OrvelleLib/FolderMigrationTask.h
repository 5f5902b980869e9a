#pragma once
// The migration task that moves files: one or more folders of the source
// computer copied, one way, into folders of the destination computer,
// leaving out named subfolders directly below each folder.
//
// - CMigrationFolder: a full path on its computer with the names of direct
//   subfolders to leave out (compared without regard to case).
// - CMigrationFolderPair: a source folder and its destination folder.
// - CFolderMigrationTask: the task with its list of pairs (the agents and the
//   selection page add them directly; normally exactly one).
#include "Base/List.h"
#include "Base/Object.h"
#include "Base/SmartPtr.h"
#include "Base/String.h"
#include "OrvelleLib/MigrationTask.h"

namespace OrvelleLib {

class CMigrationFolder : public virtual Base::Object {
public:
    // Null or empty folder: ArgumentNullException "Argument folder is NULL or
    // empty". No exclusions.
    explicit CMigrationFolder(Base::String folder);
    ~CMigrationFolder() override;

    Base::String get_Folder() const { return Folder; }
    // Null: ArgumentNullException "Argument val is NULL" (an empty path is
    // accepted).
    void set_Folder(Base::String val);
    Base::SmartPtr<Base::List<Base::String>> get_ExcludedSubfolders() const { return ExcludedSubfolders; }
    // Keeps the caller's list object (shared, not copied). Null:
    // ArgumentNullException "Argument val is NULL".
    void set_ExcludedSubfolders(Base::SmartPtr<Base::List<Base::String>> val);

    Base::String Folder;
    Base::SmartPtr<Base::List<Base::String>> ExcludedSubfolders;
};

class CMigrationFolderPair : public virtual Base::Object {
public:
    // ArgumentNullException "Argument sourceFolder is NULL", then "Argument
    // destFolder is NULL".
    CMigrationFolderPair(Base::SmartPtr<CMigrationFolder> sourceFolder, Base::SmartPtr<CMigrationFolder> destFolder);
    ~CMigrationFolderPair() override;

    Base::SmartPtr<CMigrationFolder> SourceFolder;
    Base::SmartPtr<CMigrationFolder> DestFolder;
};

class CFolderMigrationTask : public virtual CMigrationTask {
public:
    // The arguments go to CMigrationTask unchanged; no pairs yet.
    CFolderMigrationTask(Base::String id, Base::String parentId, Base::String displayName, unsigned int);
    ~CFolderMigrationTask() override;

    // The pairs refused before anything is copied: none at all, or a source
    // or destination path that is not a drive path of at least 4 characters
    // (a bare drive root, an unexpanded folder token, a cleared destination).
    int Prepare() override;
    // Copying goes through the folder synchronizer, which this build does
    // not have yet: NotImplementedException.
    int PerformEstimation(uint64_t& bytes, Base::SmartPtr<CDiskSpaceEstimator> estimator,
                          Platform::ICanceled* canceled) override;
    int Run(Platform::ISimpleProgress* progress, Platform::ICanceled* canceled) override;

    // Whether every pair names folders the copy may use (see Prepare).
    int HasUsablePairs() const;

    Base::SmartPtr<Base::List<Base::SmartPtr<CMigrationFolderPair>>> FolderPairs;
};

}  // namespace OrvelleLib
