#include "OrvelleLib/FolderMigrationTask.h"

#include "Base/Exception.h"
#include "Platform/FileSystem.h"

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
    const Base::String& path = folder->Folder;
    return path.get_Length() >= 4 && Platform::CFileSystem::IsDrivePath(path.c_str());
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
    HV_THROW(new Base::NotImplementedException(u"CFolderMigrationTask: folder copying needs the folder synchronizer"));
}

int CFolderMigrationTask::PerformEstimation(uint64_t& bytes, Base::SmartPtr<CDiskSpaceEstimator>,
                                            Platform::ICanceled*) {
    bytes = 0;
    HV_THROW(new Base::NotImplementedException(u"CFolderMigrationTask: folder copying needs the folder synchronizer"));
}

int CFolderMigrationTask::Run(Platform::ISimpleProgress*, Platform::ICanceled*) {
    HV_THROW(new Base::NotImplementedException(u"CFolderMigrationTask: folder copying needs the folder synchronizer"));
}

}  // namespace OrvelleLib
