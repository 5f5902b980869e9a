#include "OrvelleLib/Migration/DriveMigrationTask.h"

#include "Base/Exception.h"
#include "OrvelleLib/Migration/FolderMigrationTask.h"
#include "Platform/FileSystem.h"

namespace OrvelleLib {

CDriveMigrationTask::CDriveMigrationTask(Base::String id, Base::String parentId, Base::String name)
    : CMigrationTask(id, parentId, name, 0), m_SourceDrive(u""), m_DestDrive(u"") {}

CDriveMigrationTask::~CDriveMigrationTask() = default;

void CDriveMigrationTask::set_SourceDrive(Base::String val) {
    if (!Platform::CFileSystem::IsDriveName(val.c_str()))
        HV_THROW(new Base::InvalidArgumentException(u"val is not a valid drive string"));
    m_SourceDrive = val;
}

void CDriveMigrationTask::set_DestDrive(Base::String val) {
    if (!Platform::CFileSystem::IsDriveName(val.c_str()))
        HV_THROW(new Base::InvalidArgumentException(u"val is not a valid drive string"));
    m_DestDrive = val;
}

void CDriveMigrationTask::UpdateChildTasks(Base::SmartPtr<Base::List<Base::SmartPtr<CMigrationTask>>> tasks) {
    if (!tasks) HV_THROW(new Base::ArgumentNullException(u"Argument tasks is NULL"));
    if (m_DestDrive.IsNull() || m_DestDrive.get_Length() == 0) return;
    const Base::String id = get_ID();
    for (int i = 0; i < tasks->get_Count(); ++i) {
        Base::SmartPtr<CMigrationTask> task = tasks->get_Item(i);
        if (!task || Base::String::CompareNoCase(task->get_ParentID(), id) != 0) continue;
        CFolderMigrationTask* folderTask = dynamic_cast<CFolderMigrationTask*>(task.Get());
        if (!folderTask || !folderTask->FolderPairs || folderTask->FolderPairs->get_Count() != 1) continue;
        Base::SmartPtr<CMigrationFolderPair> pair = folderTask->FolderPairs->get_Item(0);
        if (!pair || !pair->DestFolder) continue;
        Base::SmartPtr<CMigrationFolder> dest = pair->DestFolder;
        if (!Platform::CFileSystem::IsDriveName(m_DestDrive.ToLower().c_str()) || dest->Folder.get_Length() <= 3)
            continue;
        Base::String moved = Base::String::Concat(2, m_DestDrive, dest->Folder.Substring(2));
        if (Platform::CFileSystem::IsDrivePath(moved.c_str())) dest->set_Folder(moved);
    }
}

}  // namespace OrvelleLib
