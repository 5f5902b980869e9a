#include "OrvelleLib/Migration/DataFoldersAgent.h"

#include "Base/Exception.h"
#include "Base/Log.h"
#include "OrvelleLib/FileSystems/FileSystem.h"
#include "OrvelleLib/Migration/FolderMigrationTask.h"
#include "OrvelleLib/Migration/MigrationStrings.h"
#include "OrvelleLib/Migration/UserProfileAgent.h"
#include "OrvelleLib/FileSystems/System.h"
#include "OrvelleLib/FileSystems/VolumeInformation.h"
#include "OsLayer/Files/Names.h"
#include "Platform/FileSystem.h"

namespace OrvelleLib {

namespace {

using TaskList = Base::List<Base::SmartPtr<CMigrationTask>>;

bool NullOrEmpty(const Base::String& s) { return s.IsNull() || s.get_Length() == 0; }


}  // namespace

CDataFoldersAgent::CDataFoldersAgent() = default;

CDataFoldersAgent::~CDataFoldersAgent() {
    m_DriveList = nullptr;
    m_FolderFilter = nullptr;
}

int CDataFoldersAgent::OnInitialize() {
    m_FolderFilter = new CMigrationFolderFilter(m_SourceSystem->get_FileSystem().Get());
    m_DriveList = new CDriveList();
    return m_DriveList->Initialize(m_DestSystem->get_FileSystem().Get());
}

Base::String CDataFoldersAgent::GetDriveTaskID(Base::String drive) {
    if (NullOrEmpty(drive)) HV_THROW(new Base::ArgumentNullException(u"Argument drive is NULL or empty"));
    return Base::String::Concat(2, u"Drive ", drive);
}

Base::String CDataFoldersAgent::GetFolderTaskID(Base::String folder, int userAdded) {
    if (NullOrEmpty(folder)) HV_THROW(new Base::ArgumentNullException(u"Argument folder is NULL or empty"));
    return Base::String::Concat(2, userAdded ? u"UserAddedFolder " : u"Folder ", folder);
}

Base::SmartPtr<TaskList> CDataFoldersAgent::DetectTasks() {
    if (!m_Initialized) return nullptr;
    Base::SmartPtr<TaskList> result = new TaskList();
    Base::SmartPtr<CMigrationTask> root = new CMigrationTask(u"MyComputer", Base::String(nullptr), MigrationString(30022), 0);
    root->set_Icon(CMigrationTask::SystemIcon(6));
    result->Add(root);
    Base::SmartPtr<Base::List<Base::String>> roots = m_SourceSystem->get_FileSystem()->GetDriveRoots();
    if (!roots || roots->get_Count() == 0) return nullptr;
    for (int i = 0; i < roots->get_Count(); ++i) {
        Base::String driveRoot = roots->get_Item(i);
        // The other computer's answer: only a drive name may become a task.
        if (!Platform::CFileSystem::IsDriveName(driveRoot.c_str())) continue;
        Base::SmartPtr<CDriveMigrationTask> drive = GetDriveMigrationTask(driveRoot);
        if (!drive) continue;
        result->Add(drive);
        Base::SmartPtr<TaskList> folders = DetectRootFolderTasks(driveRoot, drive->get_ID());
        for (int j = 0; j < folders->get_Count(); ++j) result->Add(folders->get_Item(j));
    }
    for (int i = 0; i < result->get_Count(); ++i) result->get_Item(i)->set_State(0);
    return result;
}

Base::SmartPtr<CDriveMigrationTask> CDataFoldersAgent::GetDriveMigrationTask(Base::String driveRoot) {
    if (NullOrEmpty(driveRoot)) return nullptr;
    Base::SmartPtr<CVolumeInformation> volume = m_SourceSystem->get_FileSystem()->GetVolumeInformation_(driveRoot);
    Base::String label = MigrationString(30021);
    if (volume && !NullOrEmpty(volume->Name)) label = volume->Name;
    Base::String name = Base::String::Format(u"%s (%s)", label, driveRoot.ToUpper());
    Base::SmartPtr<CDriveMigrationTask> task = new CDriveMigrationTask(GetDriveTaskID(driveRoot), u"MyComputer", name);
    task->HasProperties = 1;
    task->CanChangeDestination = 1;
    task->set_Icon(CMigrationTask::SystemIcon(17));
    task->set_SourceDrive(driveRoot);
    Base::String dest = m_DriveList ? m_DriveList->GetDestinationDrive(driveRoot) : Base::String(u"");
    if (NullOrEmpty(dest)) return nullptr;
    task->set_DestDrive(dest);
    return task;
}

Base::SmartPtr<TaskList> CDataFoldersAgent::DetectRootFolderTasks(Base::String driveRoot, Base::String parentID) {
    if (NullOrEmpty(driveRoot)) HV_THROW(new Base::ArgumentNullException(u"Argument driveRoot is NULL or empty"));
    if (NullOrEmpty(parentID)) HV_THROW(new Base::ArgumentNullException(u"Argument parentID is NULL or empty"));
    Base::SmartPtr<TaskList> result = new TaskList();
    Base::SmartPtr<Base::List<Base::SmartPtr<CFileInfo>>> subFolders =
        m_SourceSystem->get_FileSystem()->GetSubFolders(driveRoot);
    if (!subFolders) return result;
    for (int i = 0; i < subFolders->get_Count(); ++i) {
        Base::SmartPtr<CFileInfo> info = subFolders->get_Item(i);
        if (!info) continue;
        // A top-level folder of the other computer is joined exactly as
        // listed (blanks at its ends are part of its name); a name that
        // cannot be joined as it stands is not offered, and the log says so.
        if (info->Name.IsNull() || !Os::Fs::IsSafePeerName(info->Name.View())) {
            Base::g_Log.Write(Base::CLog::LevelWarning,
                              u"Migration: the folder name '%s' on %s cannot be joined into a path; it is not offered",
                              info->Name.IsNull() ? Base::String(u"") : info->Name, driveRoot);
            continue;
        }
        Base::String sourcePath = Platform::CFileSystem::CombinePath(driveRoot, info->Name);
        if (!m_FolderFilter || !m_FolderFilter->IsFolderIncluded(sourcePath, info)) continue;
        Base::String id = GetFolderTaskID(sourcePath, 0);
        Base::String destDrive = m_DriveList ? m_DriveList->GetDestinationDrive(driveRoot) : Base::String(u"");
        if (NullOrEmpty(destDrive)) continue;
        Base::String destPath = Platform::CFileSystem::CombinePath(destDrive, info->Name);
        // Never into the destination's system or profiles folders (e:\etc
        // onto c:\etc, e:\home onto c:\home), as for the profile's folders.
        if (!CUserProfileAgent::IsOfferableFolder(m_DestSystem->get_FileSystem().Get(), destPath, false)) {
            Base::g_Log.Write(Base::CLog::LevelWarning,
                              u"Migration: '%s' is not offered: its destination '%s' is a system or profiles folder",
                              sourcePath, destPath);
            continue;
        }
        Base::SmartPtr<CMigrationTask> task = GetFolderMigrationTask(id, parentID, sourcePath, destPath);
        if (task) result->Add(task);
    }
    return result;
}

Base::SmartPtr<CMigrationTask> CDataFoldersAgent::GetFolderMigrationTask(Base::String id, Base::String parentId,
                                                                         Base::String sourceFolder,
                                                                         Base::String destFolder) {
    if (NullOrEmpty(id)) HV_THROW(new Base::ArgumentNullException(u"Argument id is NULL or empty"));
    if (NullOrEmpty(sourceFolder))
        HV_THROW(new Base::ArgumentNullException(u"Argument sourceFolder is NULL or empty"));
    if (NullOrEmpty(destFolder)) HV_THROW(new Base::ArgumentNullException(u"Argument destFolder is NULL or empty"));
    Base::String name = sourceFolder;
    if (sourceFolder.get_Length() > 3 && sourceFolder.get_Chars(1) == u':') name = sourceFolder.Substring(3);
    Base::SmartPtr<CFolderMigrationTask> task = new CFolderMigrationTask(id, parentId, name, 0);
    task->HasProperties = 1;
    task->CanChangeDestination = 1;
    task->set_Icon(CMigrationTask::SystemIcon(1));
    task->FolderPairs->Add(new CMigrationFolderPair(new CMigrationFolder(sourceFolder), new CMigrationFolder(destFolder)));
    return task.Get();
}

Base::SmartPtr<CMigrationTask> CDataFoldersAgent::GetUserAddedFolderMigrationTask(Base::String sourceFolder,
                                                                                  Base::String destFolder) {
    if (NullOrEmpty(sourceFolder))
        HV_THROW(new Base::ArgumentNullException(u"Argument sourceFolder is NULL or empty"));
    if (NullOrEmpty(destFolder)) HV_THROW(new Base::ArgumentNullException(u"Argument destFolder is NULL or empty"));
    if (!Platform::CFileSystem::IsDrivePath(sourceFolder.c_str()) || !Platform::CFileSystem::IsDrivePath(destFolder.c_str()))
        return nullptr;
    Base::String drive = Platform::CFileSystem::GetDriveName(sourceFolder.c_str());
    if (NullOrEmpty(drive)) return nullptr;
    drive = drive.ToLower();
    return GetFolderMigrationTask(GetFolderTaskID(sourceFolder, 1), GetDriveTaskID(drive), sourceFolder, destFolder);
}

}  // namespace OrvelleLib
