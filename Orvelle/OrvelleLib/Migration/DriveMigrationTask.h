#pragma once
// CDriveMigrationTask: the task node of one whole source drive. It copies
// nothing itself (its operations are the base ones): it records the source
// drive and the destination drive that the drive's top-level folder tasks
// (its children in the selection tree) go to, and moves their destinations
// onto another drive when the user picks one.
#include "Base/List.h"
#include "Base/SmartPtr.h"
#include "Base/String.h"
#include "OrvelleLib/Migration/MigrationTask.h"

namespace OrvelleLib {

class CDriveMigrationTask : public virtual CMigrationTask {
public:
    // Both drives empty (not null).
    CDriveMigrationTask(Base::String id, Base::String parentId, Base::String name);
    ~CDriveMigrationTask() override;

    Base::String get_SourceDrive() const { return m_SourceDrive; }
    Base::String get_DestDrive() const { return m_DestDrive; }
    // A drive name (a letter and ":") is stored as given; anything else:
    // InvalidArgumentException "val is not a valid drive string", the old
    // value kept.
    void set_SourceDrive(Base::String val);
    void set_DestDrive(Base::String val);

    // Moves the destinations of this drive's child folder tasks in `tasks`
    // (parent id equal to this task's id without regard to case; folder
    // tasks with exactly one pair whose destination is longer than 3
    // characters) onto the destination drive: only the drive letter
    // changes. Null list: ArgumentNullException "Argument tasks is NULL"; an
    // empty destination drive changes nothing.
    void UpdateChildTasks(Base::SmartPtr<Base::List<Base::SmartPtr<CMigrationTask>>> tasks);

private:
    Base::String m_SourceDrive;
    Base::String m_DestDrive;
};

}  // namespace OrvelleLib
