#include "RemoteDisplay/Model/ClipboardFileTransfer.h"

#include <string>
#include <vector>

#include "Base/Exception.h"
#include "Base/Lock.h"
#include "OrvelleLib/FileOperations/FileOperations.h"
#include "OrvelleLib/FileOperations/ParallelFileCopy.h"
#include "OsLayer/Files/Names.h"
#include "OsLayer/Files/Paths.h"
#include "Platform/Util.h"

namespace RemoteDisplay {

using Base::SmartPtr;
using Base::String;

namespace {
String CheckedPath(const String& path) {
    if (path.IsNull() || path.get_Length() == 0)
        HV_THROW(new Base::ArgumentNullException(u"Argument tempFolderPath is NULL or empty"));
    return path;
}
SmartPtr<ClipboardFileInfoList> CheckedList(SmartPtr<ClipboardFileInfoList> list) {
    if (!list) HV_THROW(new Base::ArgumentNullException(u"Argument fileInfoList is NULL"));
    return list;
}
// The last part of a Windows-form path, or the null String when it is not a
// plain name ("C:\x\.." must never name the temporary base).
String PlainLastName(const String& fullPath) {
    if (fullPath.IsNull()) return String(nullptr);
    const String name = Platform::CUtil::GetStringAfterLastWack(fullPath);
    return Os::Fs::IsSafePeerName(name.View()) ? name : String(nullptr);
}
}  // namespace

// ---- CSyncClipboardFileOperation -----------------------------------------------------------

CSyncClipboardFileOperation::CSyncClipboardFileOperation(String path, SmartPtr<ClipboardFileInfoList> list,
                                                         SmartPtr<IClipboard> clipboard, Os::HWND owner,
                                                         SmartPtr<Base::CCallback> doneCallback,
                                                         SmartPtr<OrvelleLib::IFileSystem> localFileSystem,
                                                         std::shared_ptr<const Os::Fs::DriveMap> drives)
    : tempFolderPath(CheckedPath(path)),
      fileInfoList(CheckedList(list)),
      m_Clipboard(clipboard),
      m_Owner(owner),
      m_Done(doneCallback),
      m_Local(localFileSystem),
      m_Drives(drives ? drives : Os::Fs::DriveMap::Current()) {}

CSyncClipboardFileOperation::~CSyncClipboardFileOperation() = default;

int CSyncClipboardFileOperation::EstimateSize(uint64_t& bytes, OrvelleLib::CDiskSpaceEstimator*) {
    bytes = 0;
    return 1;
}

OrvelleLib::OpResult CSyncClipboardFileOperation::Run() {
    if (!m_Local || !m_Local->FolderExists(tempFolderPath)) return OrvelleLib::OpResult::Failed;
    std::vector<std::string> natives;
    for (int i = 0; i < fileInfoList->get_Count(); ++i) {
        const SmartPtr<CClipboardFileInfo>& entry = fileInfoList->get_Item(i);
        if (!entry) continue;
        const String name = PlainLastName(entry->get_FullPath());
        if (name.IsNull()) continue;
        const String local = Platform::CFileSystem::CombinePath(tempFolderPath, name);
        const bool present = entry->get_IsDirectory() ? m_Local->FolderExists(local) != 0 : m_Local->FileExists(local) != 0;
        if (!present) continue;
        // Linux has no DROPFILES block: the clipboard takes native paths.
        Os::Fs::ResolvedPath resolved;
        if (Os::Fs::ResolveWindowsPath(*m_Drives, local.View(), resolved) != 0) continue;
        natives.push_back(resolved.native);
    }
    if (natives.empty()) return OrvelleLib::OpResult::Done;
    if (!m_Clipboard || !m_Clipboard->Open(m_Owner)) return OrvelleLib::OpResult::Failed;
    m_Clipboard->Empty();
    const int taken = m_Clipboard->SetDroppedFiles(natives);
    m_Clipboard->Close();
    if (m_Done) m_Done->Invoke();
    return taken ? OrvelleLib::OpResult::Done : OrvelleLib::OpResult::Failed;
}

// ---- CSyncClipboardFileTransfer ------------------------------------------------------------

CSyncClipboardFileTransfer::CSyncClipboardFileTransfer(SmartPtr<IClipboard> clipboard,
                                                       SmartPtr<OrvelleLib::CSyncEngine> engine,
                                                       SmartPtr<Platform::CTempDirectoryPool> pool)
    : m_Clipboard(clipboard), m_Engine(engine), m_Pool(pool ? pool : Platform::g_TempDirectoryPool) {}

CSyncClipboardFileTransfer::~CSyncClipboardFileTransfer() = default;

int CSyncClipboardFileTransfer::CopyFilesFromRemote(SmartPtr<ClipboardFileInfoList> files, Os::HWND owner,
                                                    SmartPtr<Base::CCallback> done,
                                                    SmartPtr<Platform::IProgress> progress) {
    OrvelleLib::CSyncEngine* engine = m_Engine.Get();
    if (!engine || !files || !m_Pool) return 0;
    // The viewer's window thread and the sharing side's dispatcher may both
    // get here: one transfer is prepared and started at a time.
    Base::ScopeLock lock(engine->get_Lock());
    SmartPtr<OrvelleLib::CRemoteSystem> remoteSystem = engine->RemoteSystem;
    SmartPtr<OrvelleLib::CLocalSystem> localSystem = engine->LocalSystem;
    if (!remoteSystem || !localSystem) return 0;
    // The previous copy stops before the pool deletes the folder it writes in.
    if (engine->ClipboardTask) engine->ClipboardTask->CancelAndWait();
    m_Pool->RemoveAll();
    const String folder = m_Pool->CreateTempDirectory(kFolderPrefix, 0, kFolderAttempts);
    if (folder.IsNull() || folder.get_Length() == 0) return 0;

    SmartPtr<OrvelleLib::IFileSystem> source = remoteSystem->get_FileSystem();
    SmartPtr<OrvelleLib::IFileSystem> local = localSystem->get_FileSystem();
    SmartPtr<OrvelleLib::CFolder> destination = new OrvelleLib::CFolder(folder, local.Get());
    SmartPtr<Base::List<SmartPtr<OrvelleLib::CFileOperation>>> operations =
        new Base::List<SmartPtr<OrvelleLib::CFileOperation>>();
    try {
        for (int i = 0; i < files->get_Count(); ++i) {
            const SmartPtr<CClipboardFileInfo>& entry = files->get_Item(i);
            if (!entry) continue;
            const String name = PlainLastName(entry->get_FullPath());
            if (name.IsNull()) continue;
            SmartPtr<OrvelleLib::CFolder> sourceFolder =
                new OrvelleLib::CFolder(source->GetParentPath(entry->get_FullPath()), source.Get());
            if (entry->get_IsDirectory()) {
                operations->Add(new OrvelleLib::CCopyDirectoryOperation(sourceFolder, name, destination));
            } else {
                SmartPtr<OrvelleLib::CFileInfo> info = source->GetFileInfo(entry->get_FullPath());
                if (!info) continue;
                operations->Add(new OrvelleLib::CCopyFileParallelOperation(sourceFolder, info, destination));
            }
        }
    } catch (Base::IOException* e) {
        delete e;
        return 0;
    }
    if (operations->get_Count() == 0) return 0;
    SmartPtr<OrvelleLib::CSyncEngine::CFileOperationTask> task = new OrvelleLib::CSyncEngine::CFileOperationTask(engine);
    task->Operations->AddRange(operations.Get());
    task->Operations->Add(new CSyncClipboardFileOperation(folder, files, m_Clipboard, owner, done, local,
                                                          localSystem->get_LocalFileSystem()->get_DriveMap()));
    engine->ClipboardTask = task;
    return task->Start(progress.Get()) ? 1 : 0;
}

}  // namespace RemoteDisplay
