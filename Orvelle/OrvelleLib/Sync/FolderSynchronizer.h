#pragma once
// Folder synchronisation between two file systems, the left one and the
// right one (in a sync: this computer's and the other computer's).
//
// - CFolderSynchronizer: a run has two passes over all folder pairs: an
//   estimation pass that walks both sides, sizes what the copy pass would
//   transfer and books the space on each destination volume, and, when the
//   space suffices and there is something to do, a copy pass that walks both
//   sides again and copies. An entry on one side only is copied to the other
//   when the direction flags allow it; an entry on both sides that differs
//   is a conflict for HandleConflict. Nothing is deleted because it is
//   missing on the other side. Every file transfer is recorded in the run's
//   sync log.
// - CConflictResolver: asked how one conflict is resolved (resolution 1).
// - CAdvancedFolderSynchronizer: the two passes as two calls, so a larger job
//   estimates all its parts first, checks the space once and copies part by
//   part into one shared log.
//
// What a walk guarantees beyond the plain merge of two sorted listings:
// - A file is written under a temporary name (".~hv" + 16 hex digits of the
//   FNV-1a-64 hash of its name + ".part") in the destination folder, gets its
//   write time and only then is renamed to its real name, still open, and
//   closed (a failed close removes it again); the rename never replaces an
//   entry that exists. Failure, cancellation or a lost link deletes the
//   temporary file (over a lost link the serving side deletes the file left
//   open); left-over temporary entries found by a copy pass are deleted. So
//   no half file ever sits under a real name. A winner of a conflict is
//   closed under its temporary name and renamed once the loser is gone.
// - When one version wins a conflict (3, 4), the winner is copied first
//   under the temporary name, then the loser is deleted, then the copy is
//   renamed: a failed copy leaves the loser untouched.
// - Names that appear twice in one listing under the case fold (a
//   case-sensitive side with Report.txt and report.txt) take no part on
//   either side and are recorded as failures with error 183.
// - Names from a listing that are not safe to join into a path (empty, ".",
//   "..", holding a separator or NUL) are dropped and recorded with error
//   123.
// - A folder of a pair that cannot be listed makes that pair skipped in both
//   passes and is recorded once as a failure with that side's error.
// - Folders that are links are never walked, sized or copied.
//
// Listings: the two folders of a pair are listed side by side when they are
// on two file systems. The estimation pass also lists up to kPrefetchedPairs
// of the next matched subfolder pairs ahead while it walks the current one;
// a listing that failed beside other calls is listed again alone, so its
// error is its own (a file system keeps one last error for all threads).
// The copy pass lists each pair only when the walk comes to it.
//
// Copies in flight: the copy pass hands the files met by the walk to up to
// CopiesInFlight worker threads, so that their remote calls overlap, while
// everything a caller sees stays as in a walk that copies one file after
// the other:
// - log entries, progress texts and ticks of those copies reach the log and
//   the sink on the run's thread in walk order (a copy's steps are applied
//   once every copy the walk met before it is finished; the first copy in
//   walk order shows its steps as they come, so a large file's ticks move
//   the progress while the files after it are copied beside it), and an
//   entry the walk itself records waits for every copy before it;
// - conflicts are handled on the run's thread: the resolver may be asked
//   while copies are in flight; what its answer does starts once they are
//   all finished, and its copies are made on the run's thread;
// - at most CopiesInFlight * 32 finished copies wait for their turn (behind
//   a large one still in flight); the walk waits beyond that;
// - a cancel is seen by each copy as by a copy of its own; a lost link
//   starts no further copy, and the run ends once the copies in flight have
//   ended (their temporary files removed as always);
// - file systems keep one last-error value for every thread: with copies in
//   flight, a call that fails is repeated while no other call of the run is
//   under way, so the error each entry records is that call's own (a close
//   of a written file cannot be repeated: it reports what the file system
//   holds after it). Reads and writes are repeated at their offset.
// A read of fewer bytes than asked is the end of the file (IFileSystem
// reads to the count or the end), so a file that fits in one buffer is read
// with one call.
//
// A file of kSectionedCopySize bytes or more (by its listed size) is copied
// as 12 sections at once, each with its own pair of handles and an 8 MiB
// block (one such copy in the process at a time; another copies one block
// after the other), into the same temporary name, which is then finished
// like any other copy. Whatever the file holds beyond its listed size is
// copied after the sections; a file that turns out shorter (a section
// reads its end early, or the file ends before its listed size once the
// sections are done) is copied again from its start, one block after the
// other. A failed read or write of a
// section ends the copy with that call's error, as in a copy of one block
// after the other.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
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
    static constexpr uint64_t kSectionedCopySize = 64ull << 20;

protected:
    struct Listing;
    struct FileCopy;
    struct CopyStep;
    struct CallGate;
    struct CopyQueue;
    class CopyPassScope;

    bool IsCanceled() const { return Canceled && Canceled->IsCanceled(); }
    void SetProgressText(const char16_t* text);
    bool IsSend(CFolder* sourceFolder) const;
    // Lists a folder for a walk (see the top of the file).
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
    // The copy itself, on the run's thread or on a worker: 1 when the
    // temporary file is complete and closed; with `finish`, when it is
    // complete under its real name and recorded (it is renamed before it is
    // closed).
    int CopyToTemporary(FileCopy& copy, uint8_t* buffer, bool finish);
    // Renames a finished temporary copy to its real name (or deletes it when
    // `keep` is false) and records the transfer.
    int FinishFileCopy(FileCopy& copy, bool keep, Win32::DWORD failure);
    // A copy's progress text, tick and log entry: applied now, or kept for
    // its turn when the copy is in flight.
    void CopyText(FileCopy& copy);
    void CopyTick(FileCopy& copy, uint64_t bytes);
    void CopyRecord(FileCopy& copy, int success, Win32::DWORD sourceError, Win32::DWORD destError, uint64_t bytes);
    void ApplyCopySteps(FileCopy& copy);
    void ApplySteps(FileCopy& copy, const std::vector<CopyStep>& steps);
    // With the queue's lock held: shows the steps the first copy in walk
    // order has kept so far (the lock is let go meanwhile).
    void ShowFirstSteps(std::unique_lock<std::mutex>& held);
    // With copies in flight: applies those finished in walk order (waiting
    // for all with `all`); a lost link met by one of them is thrown once all
    // have ended.
    void RetireCopies(bool all);
    // Hands a small-file copy to the workers when the walk may go on without
    // its result; false when it must be copied on the run's thread.
    bool StartCopyInFlight(CFileInfo* file, CFolder* sourceFolder, CFolder* destFolder, int tickProgress);
    // A file-system call of a run: see the top of the file. `error` (may be
    // null) gets the file system's last error after a failure.
    template <class Call, class Repeat>
    auto RunCall(IFileSystem* fs, Win32::DWORD* error, Call&& call, Repeat&& repeat);
    template <class Call>
    auto RunCall(IFileSystem* fs, Win32::DWORD* error, Call&& call) {
        return RunCall(fs, error, call, call);
    }
    // RunCall through a given gate (the sections of one large copy share one).
    template <class Call, class Repeat>
    static auto GatedCall(CallGate& gate, IFileSystem* fs, Win32::DWORD* error, Call&& call, Repeat&& repeat);
    // A large file's data copied in sections at once into the open
    // temporary file (see CopyToTemporary); what the copy goes on with.
    enum class SectionOutcome { NotRun, Complete, Short, Failed };
    SectionOutcome CopySections(FileCopy& copy);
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
    // While a winner's tree is copied under its temporary name, the log
    // shows the real name instead.
    Base::String m_LogPathFrom, m_LogPathTo;
    // The copies in flight of the current copy pass; null outside one.
    std::unique_ptr<CopyQueue> m_Queue;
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
