#pragma once
// Clipboard files from the other computer: a files state only names the
// files and folders (full paths over there). The receiving computer copies
// them over the link into a fresh local temporary folder on the sync
// engine's clipboard task and only then offers the local copies on its
// clipboard as dropped files.
//
// - CSyncClipboardFileTransfer: the IClipboardFileTransfer that
//   CClipboardState::SetSystemClipboard calls for a files state.
// - CSyncClipboardFileOperation: the last step of the copy batch; it puts the
//   copies on the clipboard (native paths) and invokes the done callback, on
//   the task's thread.
//
// One transfer at a time per engine: CopyFilesFromRemote only starts a new
// clipboard task in the engine's slot (under the engine's lock) and cancels
// the one it replaces; it never waits, so the caller (the sharing side's
// input thread, the viewer's window thread) returns at once, and it may be
// called while the caller holds a lock that the done callback takes. On its
// own thread the new task waits for the replaced one to end, makes a new
// folder, asks the other computer for each file's information and then runs
// the copies and the clipboard step. Entries whose last path part is not a
// plain name are skipped.
//
// The folder is made in the user's private temporary base through this
// computer's drive map; when no drive holds the base (a map that leaves the
// cache folder out), the copies are written through a file system of their
// own whose one drive is the base, which neither the link's file server nor
// the explorer sees. The clipboard keeps what it held until the copies are
// offered: then the pool's other folders (the copies offered before, which
// a paste may still read until then) go. A transfer that ends otherwise
// (failed, cancelled, nothing to copy) leaves the clipboard and those
// folders as they were and takes its own folder away.
//
// What a copy has to tell the user (the entries a folder copy leaves out:
// symbolic links, FIFOs, sockets and devices, in the words the explorer
// shows them; a destination without the space; a copy that cannot start:
// no temporary folder, no answer from the other computer) goes to the log
// as "Clipboard: <text>" and to the transfer's report, on the task's thread;
// a transfer that was cancelled tells nothing more. Questions are answered
// Cancel, as no one is there to answer them.
#include <functional>
#include <mutex>

#include "Base/Callback.h"
#include "Base/SmartPtr.h"
#include "Base/String.h"
#include "OrvelleLib/FileOperations/FileOperation.h"
#include "OrvelleLib/Sync/SyncEngine.h"
#include "Platform/TempDirectoryPool.h"
#include "RemoteDisplay/Model/Clipboard.h"
#include "RemoteDisplay/Model/ClipboardState.h"

namespace RemoteDisplay {

class CSyncClipboardFileOperation : public virtual OrvelleLib::CFileOperation {
public:
    // Empty or null path: ArgumentNullException "Argument tempFolderPath is
    // NULL or empty"; null list: "Argument fileInfoList is NULL".
    CSyncClipboardFileOperation(Base::String tempFolderPath, Base::SmartPtr<ClipboardFileInfoList> fileInfoList,
                                Base::SmartPtr<IClipboard> clipboard, Os::HWND owner,
                                Base::SmartPtr<Base::CCallback> doneCallback,
                                Base::SmartPtr<OrvelleLib::IFileSystem> localFileSystem,
                                std::shared_ptr<const Os::Fs::DriveMap> drives);
    ~CSyncClipboardFileOperation() override;

    // 0 bytes, 1: reserves nothing.
    int EstimateSize(uint64_t& bytes, OrvelleLib::CDiskSpaceEstimator* estimator) override;

    const Base::String tempFolderPath;
    const Base::SmartPtr<ClipboardFileInfoList> fileInfoList;

    // True once the clipboard took the copies.
    bool get_Offered();
    // From now on the copies are never offered (the step ends Canceled): true
    // unless the clipboard already took them, which then stay. Waits for a
    // step under way to have offered them or not.
    bool Withdraw();

protected:
    // Done when the clipboard took the copies or none arrived; Canceled once
    // withdrawn or cancelled; Failed otherwise. Once, without retries.
    OrvelleLib::OpResult Run() override;

private:
    Base::SmartPtr<IClipboard> m_Clipboard;
    Os::HWND m_Owner;
    Base::SmartPtr<Base::CCallback> m_Done;
    Base::SmartPtr<OrvelleLib::IFileSystem> m_Local;
    std::shared_ptr<const Os::Fs::DriveMap> m_Drives;
    std::mutex m_OfferLock;  // guards the two flags; held while the step offers
    bool m_Offered = false;
    bool m_Withdrawn = false;
};

// Hands a copy's error text to the application, which shows it to the user.
using ClipboardTransferReport = std::function<void(const Base::String& text)>;

class CSyncClipboardFileTransfer : public virtual IClipboardFileTransfer {
public:
    // pool: null for Platform::g_TempDirectoryPool; report: null for the log
    // line alone.
    CSyncClipboardFileTransfer(Base::SmartPtr<IClipboard> clipboard, Base::SmartPtr<OrvelleLib::CSyncEngine> engine,
                               Base::SmartPtr<Platform::CTempDirectoryPool> pool = nullptr,
                               ClipboardTransferReport report = nullptr);
    ~CSyncClipboardFileTransfer() override;

    // 1 when the transfer's task was started; 0 without an engine or its
    // systems, or when no entry names a plain file or folder. A transfer that
    // finds no temporary folder or nothing left to copy ends with 0 and
    // leaves the clipboard as it was.
    int CopyFilesFromRemote(Base::SmartPtr<ClipboardFileInfoList> files, Os::HWND owner,
                            Base::SmartPtr<Base::CCallback> done = nullptr,
                            Base::SmartPtr<Platform::IProgress> progress = nullptr) override;

    // Cancels the transfer this object started when it is still the
    // engine's: its copies stop, nothing of it reaches the clipboard, and
    // its folder is gone when this returns (unless its copies were offered
    // already: those stay). Does not wait for the copy's end, only for a
    // clipboard step under way. A transfer started through another object
    // goes on.
    void Cancel() override;

    static constexpr const char16_t* kFolderPrefix = u"HVSC";
    static constexpr int kFolderAttempts = 10000;

private:
    Base::SmartPtr<IClipboard> m_Clipboard;
    Base::SmartPtr<OrvelleLib::CSyncEngine> m_Engine;
    Base::SmartPtr<Platform::CTempDirectoryPool> m_Pool;
    ClipboardTransferReport m_Report;
};

}  // namespace RemoteDisplay
