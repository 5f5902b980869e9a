#include "RemoteDisplay/Model/ClipboardFileTransfer.h"

#include <mutex>
#include <string>
#include <vector>

#include "Base/Exception.h"
#include "Base/Lock.h"
#include "Base/Log.h"
#include "OrvelleLib/FileOperations/FileOperations.h"
#include "OrvelleLib/FileOperations/ParallelFileCopy.h"
#include "OrvelleLib/FileSystems/LocalFileSystem.h"
#include "OsLayer/Files/DriveMap.h"
#include "OsLayer/Files/Names.h"
#include "OsLayer/Files/Paths.h"
#include "OsLayer/LastError.h"
#include "Platform/FileSystem.h"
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
// When no drive of this computer holds the private temporary base (a drive
// map that leaves the user's cache folder out), the copies are written
// through a file system of their own whose one drive is that base: the
// link's file server and the explorer never see it. Its letter is one this
// computer's map leaves free, so that a message naming it is not taken for
// one of the user's drives.
std::shared_ptr<const Os::Fs::DriveMap> DrivesOfTheBase(const Os::Fs::DriveMap* inForce, const std::string& base) {
    char16_t letter = u'Z';
    for (char16_t c = u'Z'; c >= u'A'; --c)
        if (!inForce || !inForce->Find(c)) {
            letter = c;
            break;
        }
    return std::make_shared<const Os::Fs::DriveMap>(
        std::vector<Os::Fs::Drive>{{letter, base, Win32::DRIVE_FIXED}});
}

// What the user reads when no temporary folder can be made for the copies.
String NoFolderText(const std::string& base, Win32::DWORD error) {
    if (base.empty())
        return String(u"The files copied on the other computer cannot be received: the folder for temporary files "
                      u"(halvern-share/Temp in your cache folder) cannot be made, or it is not yours alone.");
    String reason = Platform::CUtil::GetErrorMessage(error);
    if (reason.IsNull() || reason.get_Length() == 0) reason = String::Format(u"error %d", static_cast<int32_t>(error));
    return String::Format(u"The files copied on the other computer cannot be received: no temporary folder can be "
                          u"made in '%s' (%s)",
                          String(base.c_str()), reason);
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

bool CSyncClipboardFileOperation::get_Offered() {
    std::lock_guard<std::mutex> guard(m_OfferLock);
    return m_Offered;
}

bool CSyncClipboardFileOperation::Withdraw() {
    std::lock_guard<std::mutex> guard(m_OfferLock);
    m_Withdrawn = true;
    return !m_Offered;
}

OrvelleLib::OpResult CSyncClipboardFileOperation::Run() {
    // A withdrawal waits for this step: the copies are offered before it,
    // or never.
    std::unique_lock<std::mutex> offering(m_OfferLock);
    if (m_Withdrawn || IsCanceled()) return OrvelleLib::OpResult::Canceled;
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
    if (taken) m_Offered = true;
    offering.unlock();
    if (m_Done) m_Done->Invoke();
    return taken ? OrvelleLib::OpResult::Done : OrvelleLib::OpResult::Failed;
}

// ---- CClipboardErrorHandler ---------------------------------------------------------------

namespace {

// The error handler of a transfer's copies: no one is there to answer a
// question (Cancel, as without a handler); what the copies say (the entries a
// folder copy left out, a destination without the space) goes to the log and
// to the transfer's report, unless the transfer was cancelled.
class CClipboardErrorHandler : public OrvelleLib::CDefaultErrorHandler {
public:
    CClipboardErrorHandler(Platform::ICanceled* canceled, ClipboardTransferReport report)
        : m_Canceled(canceled), m_Report(std::move(report)) {}

    void ShowError(const char16_t* text) override {
        if (!text || (m_Canceled && m_Canceled->IsCanceled())) return;
        const String said(text);
        Base::g_Log.Write(Base::CLog::LevelWarning, u"Clipboard: %s", said);
        if (m_Report) m_Report(said);
    }

private:
    Platform::ICanceled* const m_Canceled;  // the task that owns this handler
    const ClipboardTransferReport m_Report;
};

}  // namespace

// ---- CClipboardTransferTask ---------------------------------------------------------------

// One transfer on the engine's clipboard task: everything that waits (the end
// of the previous transfer, the clean-up of its folder, the listing of the
// files over the link) happens here, on the task's own thread, and then the
// copies and the clipboard step run as a batch.
class CClipboardTransferTask : public OrvelleLib::CSyncEngine::CFileOperationTask {
public:
    CClipboardTransferTask(OrvelleLib::CSyncEngine* engine, SmartPtr<Platform::CAsyncTask> previous,
                           SmartPtr<ClipboardFileInfoList> files, SmartPtr<OrvelleLib::CRemoteSystem> remoteSystem,
                           SmartPtr<OrvelleLib::CLocalSystem> localSystem, SmartPtr<Platform::CTempDirectoryPool> pool,
                           SmartPtr<IClipboard> clipboard, Os::HWND owner, SmartPtr<Base::CCallback> done,
                           const ClipboardTransferReport& report, const CSyncClipboardFileTransfer* starter)
        : CFileOperationTask(engine),
          Starter(starter),
          m_Previous(previous),
          m_Files(files),
          m_Remote(remoteSystem),
          m_Local(localSystem),
          m_Pool(pool),
          m_Clipboard(clipboard),
          m_Owner(owner),
          m_Done(done) {
        ErrorHandler = new CClipboardErrorHandler(this, report);
    }

    // The transfer that started this task (compared, never followed).
    const CSyncClipboardFileTransfer* const Starter;

    // Cancels the copy and takes its folder away at once, unless its copies
    // are on the clipboard already (they stay): a block that arrives later
    // lands nowhere, and nothing of it is offered. The task's end removes
    // whatever of the folder is made again meanwhile.
    void Abandon() {
        Cancel();
        std::lock_guard<std::mutex> guard(m_FolderLock);
        m_Abandoned = true;
        if (m_Folder.IsNull()) return;
        if (m_Step && !m_Step->Withdraw()) return;
        m_Pool->RemoveDirectory(m_Folder, false);
    }

protected:
    int Run() override {
        // The previous copy stops before the pool deletes the folder it
        // writes in. It is not kept: a chain of transfers holds one at most.
        SmartPtr<Platform::CAsyncTask> previous = m_Previous;
        m_Previous = nullptr;
        if (previous) previous->CancelAndWait();
        previous = nullptr;
        if (IsCanceled()) return 0;
        // The copies go into the private temporary base, through this
        // computer's drives when one holds it, else through a drive of
        // their own.
        SmartPtr<OrvelleLib::IFileSystem> local = m_Local->get_FileSystem();
        std::shared_ptr<const Os::Fs::DriveMap> drives = m_Local->get_LocalFileSystem()->get_DriveMap();
        const std::string base = Platform::CUtil::GetTempBaseNative();
        if (base.empty()) {
            ErrorHandler->ShowError(NoFolderText(base, Os::GetLastError()));
            return 0;
        }
        if (!drives || !drives->DriveOfNativePath(base)) {
            drives = DrivesOfTheBase(drives.get(), base);
            local = new OrvelleLib::CLocalFileSystem(drives);
        }
        const String folder = m_Pool->CreateTempDirectory(CSyncClipboardFileTransfer::kFolderPrefix, 0,
                                                          CSyncClipboardFileTransfer::kFolderAttempts, *drives);
        if (folder.IsNull() || folder.get_Length() == 0) {
            ErrorHandler->ShowError(NoFolderText(base, Os::GetLastError()));
            return 0;
        }
        {
            std::lock_guard<std::mutex> guard(m_FolderLock);
            if (m_Abandoned) {
                m_Pool->RemoveDirectory(folder, true);
                return 0;
            }
            m_Folder = folder;
        }
        // The copies offered before stay while a paste may still read them:
        // until this copy is offered in their place. A copy that ends
        // otherwise leaves the clipboard as it was and takes its own folder
        // away.
        struct Settle {
            CClipboardTransferTask* task;
            const String& folder;
            ~Settle() {
                if (task->m_Step && task->m_Step->get_Offered()) task->m_Pool->RemoveAllExcept(folder);
                else task->m_Pool->RemoveDirectory(folder, true);
            }
        } settle{this, folder};

        SmartPtr<OrvelleLib::IFileSystem> source = m_Remote->get_FileSystem();
        SmartPtr<OrvelleLib::CFolder> destination = new OrvelleLib::CFolder(folder, local.Get());
        SmartPtr<Base::List<SmartPtr<OrvelleLib::CFileOperation>>> operations =
            new Base::List<SmartPtr<OrvelleLib::CFileOperation>>();
        try {
            for (int i = 0; i < m_Files->get_Count(); ++i) {
                if (IsCanceled()) return 0;
                const SmartPtr<CClipboardFileInfo>& entry = m_Files->get_Item(i);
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
            ErrorHandler->ShowError(
                u"The files copied on the other computer cannot be received: the other computer does not answer.");
            return 0;
        }
        // Nothing left to copy: the clipboard stays as it is.
        if (operations->get_Count() == 0) return 0;
        Operations->AddRange(operations.Get());
        SmartPtr<CSyncClipboardFileOperation> step =
            new CSyncClipboardFileOperation(folder, m_Files, m_Clipboard, m_Owner, m_Done, local, drives);
        {
            std::lock_guard<std::mutex> guard(m_FolderLock);
            m_Step = step;
        }
        Operations->Add(step.Get());
        return CFileOperationTask::Run();
    }

private:
    SmartPtr<Platform::CAsyncTask> m_Previous;
    SmartPtr<ClipboardFileInfoList> m_Files;
    SmartPtr<OrvelleLib::CRemoteSystem> m_Remote;
    SmartPtr<OrvelleLib::CLocalSystem> m_Local;
    SmartPtr<Platform::CTempDirectoryPool> m_Pool;
    SmartPtr<IClipboard> m_Clipboard;
    Os::HWND m_Owner;
    SmartPtr<Base::CCallback> m_Done;
    // The folder of the copies and the batch's last step, once made, and
    // whether the transfer was abandoned: set on the task's thread, read by
    // Abandon on any other.
    std::mutex m_FolderLock;
    String m_Folder{nullptr};
    SmartPtr<CSyncClipboardFileOperation> m_Step;
    bool m_Abandoned = false;
};

// ---- CSyncClipboardFileTransfer ------------------------------------------------------------

CSyncClipboardFileTransfer::CSyncClipboardFileTransfer(SmartPtr<IClipboard> clipboard,
                                                       SmartPtr<OrvelleLib::CSyncEngine> engine,
                                                       SmartPtr<Platform::CTempDirectoryPool> pool,
                                                       ClipboardTransferReport report)
    : m_Clipboard(clipboard),
      m_Engine(engine),
      m_Pool(pool ? pool : Platform::g_TempDirectoryPool),
      m_Report(std::move(report)) {}

CSyncClipboardFileTransfer::~CSyncClipboardFileTransfer() = default;

int CSyncClipboardFileTransfer::CopyFilesFromRemote(SmartPtr<ClipboardFileInfoList> files, Os::HWND owner,
                                                    SmartPtr<Base::CCallback> done,
                                                    SmartPtr<Platform::IProgress> progress) {
    OrvelleLib::CSyncEngine* engine = m_Engine.Get();
    if (!engine || !files || !m_Pool) return 0;
    // Every name is joined exactly as listed; one that cannot be joined as
    // it stands is left out, and the log says which.
    bool anyName = false;
    for (int i = 0; i < files->get_Count(); ++i) {
        const SmartPtr<CClipboardFileInfo>& entry = files->get_Item(i);
        if (!entry) continue;
        if (!PlainLastName(entry->get_FullPath()).IsNull()) {
            anyName = true;
            continue;
        }
        Base::g_Log.Write(Base::CLog::LevelWarning, u"Clipboard: '%s' is left out: its name cannot be joined into a path",
                          entry->get_FullPath().IsNull() ? String(u"") : entry->get_FullPath());
    }
    if (!anyName) return 0;
    // The viewer's window thread and the sharing side's input thread may
    // both get here: the slot is replaced by one caller at a time, and the
    // new task takes over the one it replaces. Nothing here waits.
    Base::ScopeLock lock(engine->get_Lock());
    SmartPtr<OrvelleLib::CRemoteSystem> remoteSystem = engine->RemoteSystem;
    SmartPtr<OrvelleLib::CLocalSystem> localSystem = engine->LocalSystem;
    if (!remoteSystem || !localSystem) return 0;
    SmartPtr<OrvelleLib::CSyncEngine::CFileOperationTask> previous = engine->ClipboardTask;
    SmartPtr<CClipboardTransferTask> task = new CClipboardTransferTask(
        engine, previous.Get(), files, remoteSystem, localSystem, m_Pool, m_Clipboard, owner, done, m_Report, this);
    if (!task->Start(progress.Get())) return 0;
    // The copy of the previous clipboard is abandoned at once; the new task
    // waits for its end.
    if (previous) previous->Cancel();
    engine->ClipboardTask = task.Get();
    return 1;
}

void CSyncClipboardFileTransfer::Cancel() {
    OrvelleLib::CSyncEngine* engine = m_Engine.Get();
    if (!engine) return;
    SmartPtr<CClipboardTransferTask> task;
    {
        Base::ScopeLock lock(engine->get_Lock());
        auto* running = dynamic_cast<CClipboardTransferTask*>(engine->ClipboardTask.Get());
        if (running && running->Starter == this) task = running;
    }
    // Its files go without the engine's lock held.
    if (task) task->Abandon();
}

}  // namespace RemoteDisplay
