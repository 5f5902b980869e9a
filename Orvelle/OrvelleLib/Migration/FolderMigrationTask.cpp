#include "OrvelleLib/Migration/FolderMigrationTask.h"

#include "Base/Exception.h"
#include "OrvelleLib/FileOperations/FolderFilters.h"
#include "OrvelleLib/FileSystems/FileSystemUtil.h"
#include "OrvelleLib/FileSystems/Folder.h"
#include "OrvelleLib/Sync/FolderPair.h"
#include "OrvelleLib/Migration/MigrationLog.h"
#include "OrvelleLib/Migration/MigrationStrings.h"
#include "OrvelleLib/FileSystems/System.h"
#include "Platform/FileSystem.h"
#include "Platform/Util.h"

namespace OrvelleLib {

// ---- CMigrationFolder ---------------------------------------------------------------

CMigrationFolder::CMigrationFolder(Base::String folder) {
    if (folder.IsNull() || folder.get_Length() == 0)
        HV_THROW(new Base::ArgumentNullException(u"Argument folder is NULL or empty"));
    Folder = folder;
    ExcludedSubfolders = new Base::List<Base::String>();
}

CMigrationFolder::~CMigrationFolder() = default;

void CMigrationFolder::set_Folder(Base::String val) {
    if (val.IsNull()) HV_THROW(new Base::ArgumentNullException(u"Argument val is NULL"));
    Folder = val;
}

void CMigrationFolder::set_ExcludedSubfolders(Base::SmartPtr<Base::List<Base::String>> val) {
    if (!val) HV_THROW(new Base::ArgumentNullException(u"Argument val is NULL"));
    ExcludedSubfolders = val;
}

// ---- CMigrationFolderPair -----------------------------------------------------------

CMigrationFolderPair::CMigrationFolderPair(Base::SmartPtr<CMigrationFolder> sourceFolder,
                                           Base::SmartPtr<CMigrationFolder> destFolder) {
    if (!sourceFolder) HV_THROW(new Base::ArgumentNullException(u"Argument sourceFolder is NULL"));
    if (!destFolder) HV_THROW(new Base::ArgumentNullException(u"Argument destFolder is NULL"));
    SourceFolder = sourceFolder;
    DestFolder = destFolder;
}

CMigrationFolderPair::~CMigrationFolderPair() = default;

// ---- CFolderMigrationTask -----------------------------------------------------------

CFolderMigrationTask::CFolderMigrationTask(Base::String id, Base::String parentId, Base::String displayName,
                                           unsigned int n)
    : CMigrationTask(id, parentId, displayName, n) {
    FolderPairs = new Base::List<Base::SmartPtr<CMigrationFolderPair>>();
}

CFolderMigrationTask::~CFolderMigrationTask() = default;

namespace {
bool UsableFolder(const Base::SmartPtr<CMigrationFolder>& folder) {
    if (!folder) return false;
    // A drive root is never migrated as a folder, however it is spelt
    // ("C:\.", "C:/", "C:\home\..").
    const Base::String path = FolderText::Canonical(folder->Folder);
    return path.get_Length() >= 4 && Platform::CFileSystem::IsDrivePath(path.c_str()) &&
           !FolderText::IsDriveRoot(path);
}
}  // namespace

int CFolderMigrationTask::HasUsablePairs() const {
    if (!FolderPairs || FolderPairs->get_Count() == 0) return 0;
    for (int i = 0; i < FolderPairs->get_Count(); ++i) {
        const Base::SmartPtr<CMigrationFolderPair>& pair = FolderPairs->get_Item(i);
        if (!pair || !UsableFolder(pair->SourceFolder) || !UsableFolder(pair->DestFolder)) return 0;
    }
    return 1;
}

int CFolderMigrationTask::Prepare() {
    if (!HasUsablePairs()) return 0;
    Base::SmartPtr<IFileSystem> sourceFs = m_SourceSystem->get_FileSystem();
    Base::SmartPtr<IFileSystem> destFs = m_DestSystem->get_FileSystem();
    Base::SmartPtr<CAdvancedFolderSynchronizer> synchronizer = new CAdvancedFolderSynchronizer();
    for (int i = 0; i < FolderPairs->get_Count(); ++i) {
        Base::SmartPtr<CMigrationFolderPair> pair = FolderPairs->get_Item(i);
        Base::SmartPtr<CFolder> left = new CFolder(pair->SourceFolder->Folder, sourceFs.Get());
        left->ExcludedSubFolders = pair->SourceFolder->ExcludedSubfolders;
        Base::SmartPtr<CFolder> right = new CFolder(pair->DestFolder->Folder, destFs.Get());
        right->ExcludedSubFolders = pair->DestFolder->ExcludedSubfolders;
        synchronizer->AddFolderPair(new CFolderPair(left, right));
    }
    synchronizer->Resolution = static_cast<ConflictResolution>(m_ErrorHandler->get_ConflictResolution());
    synchronizer->Resolver = m_ErrorHandler->get_ConflictResolver();
    synchronizer->Direction = SyncLeftToRight;
    synchronizer->MissingRightIsEmpty = true;  // Run creates the destination folders
    synchronizer->set_SendingStr(MigrationString(30034));
    m_Synchronizer = synchronizer;
    return 1;
}

int CFolderMigrationTask::PerformEstimation(uint64_t& bytes, Base::SmartPtr<CDiskSpaceEstimator> estimator,
                                            Platform::ICanceled* canceled) {
    if (!canceled) HV_THROW(new Base::ArgumentNullException(u"Argument Canceled is NULL"));
    if (!m_Synchronizer)
        HV_THROW(new Base::InvalidOperationException(u"CFolderMigrationTask: estimation before initialisation"));
    Base::SmartPtr<IFileSystem> destFs = m_DestSystem->get_FileSystem();
    Base::SmartPtr<IFileSystem> sourceFs = m_SourceSystem->get_FileSystem();
    return m_Synchronizer->PerformEstimation(bytes, estimator, canceled, sourceFs.Get(), destFs.Get());
}

int CFolderMigrationTask::Run(Platform::ISimpleProgress* progress, Platform::ICanceled* canceled) {
    if (!progress) HV_THROW(new Base::ArgumentNullException(u"Argument Progress is NULL"));
    if (!canceled) HV_THROW(new Base::ArgumentNullException(u"Argument Canceled is NULL"));
    if (!m_Synchronizer)
        HV_THROW(new Base::InvalidOperationException(u"CFolderMigrationTask: run before initialisation"));
    Base::SmartPtr<IFileSystem> destFs = m_DestSystem->get_FileSystem();
    Base::SmartPtr<CMigrationLog> log = m_ErrorHandler->get_Log();
    for (int i = 0; i < FolderPairs->get_Count(); ++i) {
        // The destination is the folder of exactly its name: one that differs
        // only in case ("Data" for "data") is another folder, and a new one
        // is made beside it. Made, it must be there under its name (a
        // destination that ignores case has the other one's name taken).
        const Base::String dest = FolderPairs->get_Item(i)->DestFolder->Folder;
        if (CFileSystemUtil::FolderExistsUnderOwnName(destFs.Get(), dest)) continue;
        Win32::DWORD error = 0;
        if (destFs->CreateFolder(dest)) {
            if (CFileSystemUtil::FolderExistsUnderOwnName(destFs.Get(), dest)) continue;
            error = Win32::ERROR_ALREADY_EXISTS;
        } else {
            error = destFs->GetLastError();
        }
        const Base::String message = Platform::CUtil::GetErrorMessage(error);
        if (log)
            log->AddOtherFailure(
                Base::String::Format(u"Could not create directory '%s' on destination computer. (%s)", dest, message));
        return 0;
    }
    const SyncResult result = m_Synchronizer->PerformSync(progress, canceled, log.Get());
    // A cancel that came during the last pair still ends as a cancel.
    if (canceled->IsCanceled()) return 0;
    return result >= SyncResultCompleted ? 1 : 0;
}

}  // namespace OrvelleLib
