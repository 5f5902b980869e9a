#pragma once
// The migration task that moves files: one or more folders of the source
// computer copied, one way, into folders of the destination computer,
// leaving out named subfolders directly below each folder.
//
// - CMigrationFolder: a full path on its computer with the names of direct
//   subfolders to leave out (compared without regard to case).
// - CMigrationFolderPair: a source folder and its destination folder.
// - CFolderMigrationTask: the task with its list of pairs (the agents and the
//   selection page add them directly; normally exactly one). Each
//   initialisation gives it a new folder synchronizer over those pairs, so
//   a task initialised again (the user came back after a failed disk-space
//   check) estimates and copies its folders once; the copy goes one way,
//   from the source computer (left) to the destination computer (right),
//   into the engine's transfer log.
#include "Base/List.h"
#include "Base/Object.h"
#include "Base/SmartPtr.h"
#include "Base/String.h"
#include "OrvelleLib/Sync/FolderSynchronizer.h"
#include "OrvelleLib/Migration/MigrationTask.h"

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

    // 0 for no pairs or for a source or destination path that is not a
    // drive path of at least 4 characters (a bare drive root, an unexpanded
    // folder token, a cleared destination). Otherwise a new synchronizer with
    // one pair per folder pair (each side's folder on its computer's file
    // system, with the folder's excluded names), the engine's conflict
    // policy and resolver, direction 2 and the text "Copying: "; 1.
    int Prepare() override;
    // Null canceled: ArgumentNullException "Argument Canceled is NULL". The
    // synchronizer's estimation (source as left, destination as right): 1
    // with bytes set and booked into the estimator, 0 when cancelled.
    int PerformEstimation(uint64_t& bytes, Base::SmartPtr<CDiskSpaceEstimator> estimator,
                          Platform::ICanceled* canceled) override;
    // Null progress: ArgumentNullException "Argument Progress is NULL"; null
    // canceled: "Argument Canceled is NULL". Creates missing destination
    // folders (a refusal is one "Other Failures" entry of the log and 0,
    // nothing copied), then copies into the log: 1 when the synchronizer
    // completed (9 or more), 0 when it was cancelled or never estimated.
    // File-system exceptions (a lost link) pass through.
    int Run(Platform::ISimpleProgress* progress, Platform::ICanceled* canceled) override;

    // Whether every pair names folders the copy may use (see Prepare).
    int HasUsablePairs() const;

    Base::SmartPtr<Base::List<Base::SmartPtr<CMigrationFolderPair>>> FolderPairs;
    // The synchronizer of the last initialisation; null before the first.
    Base::SmartPtr<CAdvancedFolderSynchronizer> get_Synchronizer() const { return m_Synchronizer; }

private:
    Base::SmartPtr<CAdvancedFolderSynchronizer> m_Synchronizer;
};

}  // namespace OrvelleLib
