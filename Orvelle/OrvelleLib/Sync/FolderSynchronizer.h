#pragma once
// Folder synchronisation between two file systems, the left one and the
// right one (in a sync: this computer's and the other computer's).
//
// - CFolderSynchronizer: a run of two passes over all folder pairs, an
//   estimation pass that sizes and books what the copy pass would transfer,
//   then the copy pass. One-sided entries are copied as the direction flags
//   allow, entries that differ on both sides are conflicts, nothing is
//   deleted because it is missing on the other side; every transfer is in
//   the run's sync log.
// - CConflictResolver: asked how one conflict is resolved (resolution 1).
// - CAdvancedFolderSynchronizer: the two passes as two calls.
//
// The copy pass hands its file copies to a CCopyPipeline (CopyPipeline.h);
// each file is copied by a CFileCopier (FileCopier.h). What a walk
// guarantees, and how copies in flight keep to it: docs/sync.md.
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "Base/List.h"
#include "Base/Object.h"
#include "Base/SmartPtr.h"
#include "Base/String.h"
#include "OrvelleLib/FileOperations/DiskSpaceEstimator.h"
#include "OrvelleLib/FileSystems/FileInfo.h"
#include "OrvelleLib/FileSystems/FileSystem.h"
#include "OrvelleLib/FileSystems/Folder.h"
#include "OrvelleLib/Sync/CopyPipeline.h"
#include "OrvelleLib/Sync/FileCopier.h"
#include "OrvelleLib/Sync/FolderItem.h"
#include "OrvelleLib/Sync/FolderItemFilter.h"
#include "OrvelleLib/Sync/FolderPair.h"
#include "OrvelleLib/Sync/SyncLog.h"
#include "OrvelleLib/Sync/SyncProgress.h"
#include "Platform/Canceled.h"
#include "Platform/Progress.h"

namespace OrvelleLib {

// Bit set: 2 copies left to right, 1 right to left.
enum SyncDirection : int32_t {
    SyncRightToLeft = 1,
    SyncLeftToRight = 2,
    SyncBothWays = 3,
};

enum SyncResult : int32_t {
    SyncResultNotEnoughSpace = 4,
    SyncResultNotEstimated = 5,
    SyncResultCanceled = 7,
    SyncResultConnectionFailed = 8,
    SyncResultCompleted = 9,
    SyncResultCompletedWithFailures = 10,
};

enum ConflictResolution : int32_t {
    ConflictLeaveUnresolved = 0,
    ConflictAskResolver = 1,
    ConflictKeepBoth = 2,
    ConflictLeftWins = 3,
    ConflictRightWins = 4,
    ConflictNewerWins = 5,
};

class CConflictResolver : public virtual Base::Object {
public:
    ~CConflictResolver() override;
    // Called on the synchronizer's thread in the copy pass; may block. 0 or 1
    // leaves the conflict alone; 2 to 5 are carried out as if configured.
    virtual ConflictResolution Resolve(CFolderItem* leftItem, CFolderItem* rightItem, CFolder* leftFolder,
                                       CFolder* rightFolder) = 0;
};

class CFolderSynchronizer : public virtual Base::Object {
public:
    CFolderSynchronizer();
    ~CFolderSynchronizer() override;

    // Null: ArgumentNullException "Argument val is NULL".
    void set_SendingStr(Base::String val);
    // Null: ArgumentNullException "Argument FolderPair is NULL".
    void AddFolderPair(Base::SmartPtr<CFolderPair> pair);
    // One run over every pair: 4, 7, 8, 9 or 10 (SyncResult). The local file
    // system is the left one. Null file systems: ArgumentNullException
    // "Argument LocalFileSystem is NULL", "Argument RemoteFileSystem is NULL".
    SyncResult SynchronizeFolders(Platform::IProgress* progress, Platform::ICanceled* canceled,
                                  IFileSystem* localFileSystem, IFileSystem* remoteFileSystem);

    // ---- The steps of a run ------------------------------------------------------
    SyncResult SynchronizePairs();
    void Sync(CFolder* leftFolder, CFolder* rightFolder);
    // Sync of a pair of subfolders one level deeper (a failure past kMaxTreeDepth).
    void SyncSubfolders(CFolder* leftFolder, CFolder* rightFolder);
    // The filtered, sorted listing (case twins and unsafe names left out);
    // null when the folder cannot be listed.
    Base::SmartPtr<CFolderItemList> GetItems(CFolder* folder);
    // The item of exactly that name (case-sensitive), or null.
    Base::SmartPtr<CFolderItem> GetItem(const char16_t* itemName, CFolder* folder);
    uint64_t GetItemSize(CFolder* folder);
    uint64_t GetItemSize(CFolderItem* item);
    int CopyItem(CFolderItem* item, CFolder* sourceFolder, CFolder* destFolder, int tickProgress);
    int CopyFileW(CFileInfo* file, CFolder* sourceFolder, CFolder* destFolder, int tickProgress);
    int CopyDir(CFolder* folder, CFolder* sourceBaseFolder, CFolder* destBaseFolder, int tickProgress);
    int DeleteItem(CFolderItem* item, CFolder* folder);

    // ---- Conflicts -------------------------------------------------------------------
    // 1 when handled or left alone, 0 when a step failed.
    int HandleConflict(CFolderItem* leftItem, CFolderItem* rightItem, CFolder* leftFolder, CFolder* rightFolder,
                       ConflictResolution resolution);
    // A name free in both folders ("x - Copy N.ext"), or the null String
    // after 501 taken candidates.
    Base::String GetCopyName(const char16_t* itemName, CFolder* leftFolder, CFolder* rightFolder);

    // The temporary name a copy of `name` is written under.
    static Base::String TemporaryName(const Base::String& name);

    // ---- Fields ----------------------------------------------------------------------
    int32_t Mode = 1;  // 1 estimation pass, 0 copy pass
    Base::SmartPtr<Base::List<Base::SmartPtr<CFolderPair>>> FolderPairs;
    SyncDirection Direction = SyncBothWays;
    ConflictResolution Resolution = ConflictKeepBoth;
    Base::SmartPtr<CConflictResolver> Resolver;
    Base::SmartPtr<CFolderItemFilter> ItemFilter;
    Base::SmartPtr<CSyncProgress> Progress;
    Base::SmartPtr<CDiskSpaceEstimator> DiskSpaceEstimator;
    Platform::ICanceled* Canceled = nullptr;
    Base::String SendingStr;
    Base::String ReceivingStr;
    Base::String CopyStr;
    IFileSystem* LeftFileSystem = nullptr;
    IFileSystem* RightFileSystem = nullptr;
    Base::SmartPtr<CSyncLog> SyncLog;
    Base::String DiskSpaceMessage;
    // Estimation pass only: a right-hand folder that does not exist yet counts
    // as empty, so what the copy pass will put there is booked (a migration
    // creates its destination folders only when it runs). So does a pair's
    // right-hand folder found only under a name that differs in case: that
    // is another folder (CFileSystemUtil::FolderExistsUnderOwnName).
    bool MissingRightIsEmpty = false;
    // How many file copies the copy pass keeps in flight at once (each
    // worker holds one copy buffer); 1 or less copies every file on the
    // run's thread.
    int32_t CopiesInFlight = 32;
    // Files of at least this many bytes are copied in sections.
    static constexpr uint64_t kSectionedCopySize = CFileCopier::kSectionedCopySize;

protected:
    struct Listing;
    class CopyPassScope;
    class CopyHost;

    bool IsCanceled() const { return Canceled && Canceled->IsCanceled(); }
    void SetProgressText(const char16_t* text);
    bool IsSend(CFolder* sourceFolder) const;
    // Lists a folder for a walk (docs/sync.md, "Listings").
    void ListFolder(CFolder* folder, Listing& out);
    // The two steps of ListFolder: asking the folder's file system for its
    // files and subfolders (nothing else; any thread), and making the
    // listing of what it gave (the run's thread).
    struct Fetched;
    Fetched FetchFolder(CFolder* folder);
    void MakeListing(CFolder* folder, Fetched& fetched, Listing& out);
    // ListFolder for both folders of a pair; the two file systems are asked
    // side by side when they are not the same one.
    void ListPair(CFolder* leftFolder, Listing& left, CFolder* rightFolder, Listing& right);
    // The estimation pass asks for the listings of the next few matched
    // subfolder pairs while it walks the current ones (see Sync).
    struct Prefetch;
    void StartPrefetch(CFolder* leftFolder, CFolder* rightFolder);
    // The listings of a pair asked for ahead; false when there are none.
    bool TakePrefetched(CFolder* leftFolder, Listing& left, CFolder* rightFolder, Listing& right);
    // Waits for every listing asked for ahead (they stay to be taken).
    void WaitForPrefetches();
    // Drops those of the first count of these pairs that were not taken.
    void DropPrefetches(const std::vector<std::pair<CFolder*, CFolder*>>& pairs, size_t count);
    // Records the entries a listing left out (copy pass only).
    void RecordLeftOut(const Listing& listing, CFolder* folder, CFolder* otherFolder, bool leftSide);
    // Copies a file to the temporary name; with `finish`, renames it to the
    // real name and records the transfer.
    int CopyFileToTemporary(CFileInfo* file, CFolder* sourceFolder, CFolder* destFolder, int tickProgress,
                            FileCopy& copy, bool finish);
    // Fills in the paths of a copy of `file`.
    void PrepareFileCopy(CFileInfo* file, CFolder* sourceFolder, CFolder* destFolder, int tickProgress,
                         FileCopy& copy);
    // The file copier of the run's thread or of the pipeline's workers.
    CFileCopier Copier();
    // A step of a copy shown now on the run's thread: `kept` by the pipeline
    // for the copy's turn (its log entry is then written at once), or of a
    // copy made here (its entry after those of every copy in flight).
    void ShowCopyStep(const FileCopy& copy, const CopyStep& step, bool kept);
    // With copies in flight: applies those finished in walk order (waiting
    // for all with `all`); a lost link met by one of them is thrown once all
    // have ended.
    void RetireCopies(bool all);
    // Hands a small-file copy to the workers when the walk may go on without
    // its result; false when it must be copied on the run's thread.
    bool StartCopyInFlight(CFileInfo* file, CFolder* sourceFolder, CFolder* destFolder, int tickProgress);
    // A file-system call of a run (CopyPipeline.h): through the pipeline's
    // gate while copies are in flight. `error` (may be null) gets the file
    // system's last error after a failure.
    template <class... Calls>
    auto RunCall(IFileSystem* fs, Win32::DWORD* error, Calls&&... calls) {
        return OrvelleLib::RunCall(m_Pipeline ? &m_Pipeline->Gate() : nullptr, fs, error, calls...);
    }
    // The entry itself (Record waits for the copies in flight first).
    void RecordNow(int success, int sending, const Base::String& sourcePath, Win32::DWORD sourceError,
                   const Base::String& destPath, Win32::DWORD destError, uint64_t bytes);
    int CopyDirAs(CFolder* folder, CFolder* sourceBaseFolder, CFolder* destBaseFolder, int tickProgress,
                  const Base::String& destName);
    // Records a name of `folder` that cannot be joined (the copy leaves it out).
    void LeaveOutOfCopy(CFolder* folder, const Base::String& destPath, const Base::String& name);
    // What a folder's tree holds: every file's path, size and write time
    // and every subfolder's path, in walk order.
    struct TreeEntry {
        Base::String path;
        uint64_t size = 0, lastWrite = 0;
        bool folder = false;
        bool operator==(const TreeEntry&) const = default;
    };
    using TreeContent = std::vector<TreeEntry>;
    // Walks a folder's tree with a stack of its own, at most kMaxTreeDepth
    // folders deep, never through a link, a name unsafe to join or an
    // excluded subfolder; `visit` gets each folder with its listings (either
    // may be null when it could not be listed).
    using Listed = Base::List<Base::SmartPtr<CFileInfo>>;
    void WalkTree(CFolder* folder, const std::function<void(CFolder*, Listed*, Listed*)>& visit);
    // The content of a folder's tree; false when a part could not be listed.
    bool ReadTreeContent(CFolder* folder, TreeContent& out);
    // Whether a loser differs from what was seen of it before the question:
    // a file's size or write time (it was edited meanwhile, or is gone), a
    // folder's content against `before` (a file added, removed or edited).
    bool LoserChanged(CFolderItem* loser, CFolder* loserFolder, const TreeContent* before);
    // Resolutions 3 and 4: the winner replaces the loser.
    int ReplaceWithWinner(CFolderItem* winner, CFolder* winnerFolder, CFolderItem* loser, CFolder* loserFolder);
    // A log entry of the walk: after those of every copy in flight.
    void Record(int success, int sending, const Base::String& sourcePath, Win32::DWORD sourceError,
                const Base::String& destPath, Win32::DWORD destError, uint64_t bytes);

private:
    // Everything here belongs to the run's thread. The pipeline's workers and
    // the listing threads read only what is set before they start and stays
    // unchanged while they run: Canceled, m_Pipeline and m_CopyHost.
    //
    // While a winner's tree is copied under its temporary name, the log
    // shows the real name instead.
    Base::String m_LogPathFrom, m_LogPathTo;
    // What the copies of a run ask of it and show.
    std::unique_ptr<CopyHost> m_CopyHost;
    // The copies in flight of the current copy pass; null outside one.
    std::unique_ptr<CCopyPipeline> m_Pipeline;
    // Whether the walk may leave a copy in flight (not while a conflict is
    // carried out, whose steps need each copy's result).
    bool m_MayDefer = false;
    // How many folders deep the walk of the pairs is (at most kMaxTreeDepth).
    int m_Depth = 0;
    // The content of the folders of the conflict being asked about, as it
    // was before the question (a losing folder is checked against it).
    std::vector<std::pair<const CFolderItem*, TreeContent>> m_AskedContent;
    // Listings asked for ahead and not yet taken (estimation pass only).
    std::vector<std::shared_ptr<Prefetch>> m_Prefetches;
};

class CAdvancedFolderSynchronizer : public virtual CFolderSynchronizer {
public:
    CAdvancedFolderSynchronizer();
    ~CAdvancedFolderSynchronizer() override;

    // 1 with totalBytes set, 0 when cancelled (totalBytes untouched). Books
    // one-sided entries in the given estimator without checking it. Null
    // arguments: ArgumentNullException "Argument diskSpaceEstimator is NULL",
    // "Argument canceledInterface is NULL", "Argument localFileSystem is
    // NULL", "Argument remoteFileSystem is NULL".
    int PerformEstimation(uint64_t& totalBytes, Base::SmartPtr<CDiskSpaceEstimator> diskSpaceEstimator,
                          Platform::ICanceled* canceledInterface, IFileSystem* localFileSystem,
                          IFileSystem* remoteFileSystem);
    // 5 without an estimation, 7 when cancelled, else 9 (failures are in the
    // log). Null arguments: "Argument progress is NULL", "Argument
    // canceledInterface is NULL", "Argument syncLog is NULL". Nothing is
    // caught.
    SyncResult PerformSync(Platform::ISimpleProgress* progress, Platform::ICanceled* canceledInterface,
                           Base::SmartPtr<CSyncLog> syncLog);
};

}  // namespace OrvelleLib
