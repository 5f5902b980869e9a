/*
 * Makes pairs of folders the same by merging their sorted listings entry by entry. Sync runs twice
 * over the same pairs with Mode as the switch: 1 only counts, 0 copies and resolves. Matched
 * subfolders recurse through SyncSubfolders, one-sided entries go to CopyItem, and differing ones
 * to HandleConflict. During the copy pass files may be in flight in a pipeline, and their results
 * have to be retired before anything that depends on them or on the order of the log. The
 * estimation pass instead fetches listings ahead. Progress, SyncLog and m_Depth are shared by
 * these steps.
 */
#include "OrvelleLib/Sync/FolderSynchronizer.h"

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "Base/Exception.h"
#include "Base/Log.h"
#include "OrvelleLib/FileSystems/FileSystemUtil.h"
#include "OrvelleLib/FileOperations/FileOperation.h"
#include "OrvelleLib/Sync/WorkerCall.h"
#include "OsLayer/Files/Names.h"
#include "OsLayer/Files/TreeWalk.h"
#include "Platform/ProgressTicker.h"
#include "Platform/Util.h"

namespace OrvelleLib {

using Base::SmartPtr;
using Base::String;
using FileList = Base::List<SmartPtr<CFileInfo>>;

namespace {

template <class T>
T* Checked(T* value, const char16_t* message) {
    if (!value) HV_THROW(new Base::ArgumentNullException(message));
    return value;
}

String WithBackslash(const String& path) { return String::Concat(2, path, u"\\"); }

bool IsExcluded(const SmartPtr<Base::List<String>>& excluded, const String& name) {
    if (!excluded) return false;
    for (int i = 0; i < excluded->get_Count(); ++i) {
        const String& e = excluded->get_Item(i);
        if (!e.IsNull() && Os::Fs::EqualsNoCase(e.View(), name.View())) return true;
    }
    return false;
}

// Presents a caller's simple progress (not owned) to CProgressStageAdapter.
class CSimpleProgressForwarder : public Platform::ISimpleProgress {
public:
    explicit CSimpleProgressForwarder(Platform::ISimpleProgress* target) : m_Target(target) {}
    void Tick(uint64_t amount) override { m_Target->Tick(amount); }
    void SetText(const char16_t* text) override { m_Target->SetText(text); }

private:
    Platform::ISimpleProgress* m_Target;
};

}  // namespace

// One folder listed for a walk.
struct CFolderSynchronizer::Listing {
    // Stays false when either list could not be had; items is then null and must not be used, and
    // error holds what the fetch reported.
    bool ok = false;
    Win32::DWORD error = 0;
    SmartPtr<CFolderItemList> items;
    std::vector<String> twins;              // names, each entry once
    std::vector<String> unsafe;             // names not safe to join
    std::vector<String> temporaryFiles;     // left-over temporary names
    std::vector<String> temporaryFolders;
};

// What the copies of a run ask of it and show: the run's cancel, its copier,
// and its progress and log for their steps.
class CFolderSynchronizer::CopyHost final : public ICopyPipelineHost, public IFileCopyHost {
public:
    explicit CopyHost(CFolderSynchronizer& owner) : m_Owner(owner) {}
    bool IsCanceled() override { return m_Owner.IsCanceled(); }
    void ShowStep(const FileCopy& copy, const CopyStep& step) override { m_Owner.ShowCopyStep(copy, step, false); }
    void RunCopy(FileCopy& copy, uint8_t* buffer) override { m_Owner.Copier().CopyToTemporary(copy, buffer, true); }
    void ApplySteps(const FileCopy& copy, const std::vector<CopyStep>& steps) override {
        for (const CopyStep& step : steps) m_Owner.ShowCopyStep(copy, step, true);
    }

private:
    CFolderSynchronizer& m_Owner;
};

// One copy pass: the pipeline while it lasts. On the way out every copy in
// flight has ended and been applied (a failure of theirs is thrown only on
// the normal way out).
class CFolderSynchronizer::CopyPassScope {
public:
    // With CopiesInFlight at 1 or less no pipeline is made, and StartCopyInFlight then turns down
    // each file, which is copied on the run's thread. The pipeline works with the copy host it is
    // given here, so the host has to outlive the pass.
    explicit CopyPassScope(CFolderSynchronizer* owner) : m_Owner(owner) {
        if (owner->CopiesInFlight > 1)
            owner->m_Pipeline =
                std::make_unique<CCopyPipeline>(owner->CopiesInFlight, CFileCopier::kBufferSize, *owner->m_CopyHost);
        owner->m_MayDefer = true;
    }
    ~CopyPassScope() {
        m_Owner->m_MayDefer = false;
        if (!m_Owner->m_Pipeline) return;
        // Another failure ends the pass: wait for the copies, apply what they
        // did, drop what they threw.
        if (!m_Finished) m_Owner->m_Pipeline->Abandon();
        m_Owner->m_Pipeline->Stop();
        m_Owner->m_Pipeline.reset();
    }
    // The normal end: every copy applied; a lost link of one is thrown.
    void Finish() {
        // Retiring may throw for a lost link; m_Finished then stays false and the destructor
        // abandons the remaining copies.
        m_Owner->RetireCopies(true);
        m_Finished = true;
    }

private:
    CFolderSynchronizer* m_Owner;
    bool m_Finished = false;
};

// Without a pipeline there is nothing in flight, so callers need not test for one. With `all` set
// this is the barrier that the rest of the class relies on before it uses a result, lists the next
// pair or writes to the log.
void CFolderSynchronizer::RetireCopies(bool all) {
    if (m_Pipeline) m_Pipeline->Retire(all);
}

// False means that nothing was started and the caller has to copy the file itself. The FileCopy is
// shared because it has to live on with the pipeline after this call returns.
bool CFolderSynchronizer::StartCopyInFlight(CFileInfo* file, CFolder* sourceFolder, CFolder* destFolder,
                                            int tickProgress) {
    if (!m_Pipeline || !m_MayDefer) return false;
    std::shared_ptr<FileCopy> copy = std::make_shared<FileCopy>();
    PrepareFileCopy(file, sourceFolder, destFolder, tickProgress, *copy);
    return m_Pipeline->Start(std::move(copy));
}

// Built anew for each use, so that it picks up the pipeline of the moment: null outside a copy
// pass, which makes the copier work without a gate.
CFileCopier CFolderSynchronizer::Copier() { return CFileCopier(*m_CopyHost, m_Pipeline.get()); }

CConflictResolver::~CConflictResolver() = default;

CFolderSynchronizer::CFolderSynchronizer()
    : FolderPairs(new Base::List<SmartPtr<CFolderPair>>()),
      ItemFilter(new CDefaultFolderItemFilter()),
      SendingStr(FileOperationString(30001)),
      ReceivingStr(FileOperationString(30004)),
      CopyStr(FileOperationString(30005)),
      SyncLog(new CSyncLog()),
      DiskSpaceMessage(u""),
      m_CopyHost(std::make_unique<CopyHost>(*this)) {}

CFolderSynchronizer::~CFolderSynchronizer() = default;

void CFolderSynchronizer::set_SendingStr(String val) {
    if (val.IsNull()) HV_THROW(new Base::ArgumentNullException(u"Argument val is NULL"));
    SendingStr = val;
}

void CFolderSynchronizer::AddFolderPair(SmartPtr<CFolderPair> pair) {
    if (!pair) HV_THROW(new Base::ArgumentNullException(u"Argument FolderPair is NULL"));
    FolderPairs->Add(pair);
}

// Each run starts with a fresh log, estimator and progress. SyncLog and DiskSpaceMessage stay
// after the return for the caller to read, while the other members set here are cleared by Release
// on each way out, exceptions included, so that the caller's cancel and file systems are not kept
// past the call.
SyncResult CFolderSynchronizer::SynchronizeFolders(Platform::IProgress* progress, Platform::ICanceled* canceled,
                                                   IFileSystem* localFileSystem, IFileSystem* remoteFileSystem) {
    Checked(localFileSystem, u"Argument LocalFileSystem is NULL");
    Checked(remoteFileSystem, u"Argument RemoteFileSystem is NULL");
    DiskSpaceMessage = String(u"");
    SyncLog = new CSyncLog();
    DiskSpaceEstimator = new CDiskSpaceEstimator();
    Progress = new CSyncProgress(progress);
    Canceled = canceled;
    LeftFileSystem = localFileSystem;
    RightFileSystem = remoteFileSystem;
    struct Release {
        CFolderSynchronizer* s;
        ~Release() {
            s->DiskSpaceEstimator = nullptr;
            s->Progress = nullptr;
            s->Canceled = nullptr;
            s->LeftFileSystem = nullptr;
            s->RightFileSystem = nullptr;
        }
    } release{this};
    return SynchronizePairs();
}

void CFolderSynchronizer::SetProgressText(const char16_t* text) {
    if (Progress && Progress->Progress) Progress->Progress->SetText(text);
}

// The first pass (Mode 1) only adds up, the second (Mode 0) copies. Between them lies the disk
// space check, so a run that does not fit ends before a byte is copied. A cancel is looked for
// between pairs here and between entries in Sync.
SyncResult CFolderSynchronizer::SynchronizePairs() {
    SyncResult result = SyncResultCompleted;
    try {
        SetProgressText(FileOperationString(30002));
        Mode = 1;
        bool canceled = false;
        for (int i = 0; i < FolderPairs->get_Count() && !canceled; ++i) {
            if (IsCanceled()) {
                canceled = true;
                break;
            }
            Sync(FolderPairs->get_Item(i)->leftFolder, FolderPairs->get_Item(i)->rightFolder);
        }
        if (canceled) {
            result = SyncResultCanceled;
        } else if (DiskSpaceEstimator && !DiskSpaceEstimator->CheckDiskSpace(DiskSpaceMessage)) {
            result = SyncResultNotEnoughSpace;
        } else {
            // Count is 0 when the first pass found nothing to copy, resolve or record, and the
            // second pass is then left out. Failures found while estimating are added as estimates
            // of 0 bytes, so they count here though they add nothing to Total.
            if (Progress && Progress->Count != 0) {
                SetProgressText(FileOperationString(30003));
                if (Progress->Progress) Progress->Progress->SetRange(400);
                Progress->LastReported = 0;
                // Entries of 0 bytes alone give a Count but a Total of 0; 1 keeps the total that
                // progress is measured against above zero.
                if (Progress->Total == 0) Progress->Total = 1;
                Mode = 0;
                CopyPassScope pass(this);
                for (int i = 0; i < FolderPairs->get_Count(); ++i) {
                    if (IsCanceled()) {
                        canceled = true;
                        break;
                    }
                    Sync(FolderPairs->get_Item(i)->leftFolder, FolderPairs->get_Item(i)->rightFolder);
                    // Pairs may share folders: one pair's copies end before the next is listed.
                    RetireCopies(true);
                }
                pass.Finish();
            }
            result = canceled ? SyncResultCanceled
                              : (SyncLog->HasFailures() ? SyncResultCompletedWithFailures : SyncResultCompleted);
        }
    } catch (Base::IOException* e) {
        // Exceptions are thrown as pointers here, so the handler owns this one. The pass scope has
        // already ended its copies by the time control gets here.
        delete e;
        result = SyncResultConnectionFailed;
    }
    // Asked once more at the end: a cancel seen inside the last pair makes Sync return early
    // without setting `canceled`, and a cancel also takes precedence over a lost link or a lack of
    // space.
    if (IsCanceled()) result = SyncResultCanceled;
    return result;
}

// Puts the results of the copies in flight into the log first, so that entries stand in the order
// of the walk. Code that is itself applying a copy's steps has to use RecordNow instead, or
// retiring would start again from within.
void CFolderSynchronizer::Record(int success, int sending, const String& sourcePath, Win32::DWORD sourceError,
                                 const String& destPath, Win32::DWORD destError, uint64_t bytes) {
    RetireCopies(true);
    RecordNow(success, sending, sourcePath, sourceError, destPath, destError, bytes);
}

// While a folder is copied under a temporary name, paths that begin with m_LogPathFrom are logged
// with m_LogPathTo in its place: with D:\tmp mapped to D:\Photos, D:\tmp\a.jpg is logged as
// D:\Photos\a.jpg. A path shorter than the prefix gives a shorter substr and does not match.
void CFolderSynchronizer::RecordNow(int success, int sending, const String& sourcePath, Win32::DWORD sourceError,
                                    const String& destPath, Win32::DWORD destError, uint64_t bytes) {
    String dest = destPath;
    if (!m_LogPathFrom.IsNull() && m_LogPathFrom.get_Length() > 0 &&
        dest.View().substr(0, static_cast<size_t>(m_LogPathFrom.get_Length())) == m_LogPathFrom.View())
        dest = String::Concat(2, m_LogPathTo, dest.Substring(m_LogPathFrom.get_Length()));
    String source = sourcePath;
    if (!m_LogPathFrom.IsNull() && m_LogPathFrom.get_Length() > 0 &&
        source.View().substr(0, static_cast<size_t>(m_LogPathFrom.get_Length())) == m_LogPathFrom.View())
        source = String::Concat(2, m_LogPathTo, source.Substring(m_LogPathFrom.get_Length()));
    SyncLog->AddTransfer(success, sending, source, sourceError, dest, destError, bytes);
}

// A copy counts as sending when its source lies on the left file system; with no left file system
// set, it counts as sending too.
bool CFolderSynchronizer::IsSend(CFolder* sourceFolder) const {
    return !LeftFileSystem || sourceFolder->FileSystem == LeftFileSystem;
}

struct CFolderSynchronizer::Fetched {
    Win32::DWORD error = 0;
    SmartPtr<FileList> files, subfolders;  // both null unless both came
};

// Gives both lists or neither: when the files cannot be listed the subfolders are not asked for,
// and `error` is what RunCall filled in. The result is a value of its own, which lets ListPair and
// StartPrefetch run this on a worker.
CFolderSynchronizer::Fetched CFolderSynchronizer::FetchFolder(CFolder* folder) {
    IFileSystem* fs = folder->FileSystem;
    Fetched f;
    SmartPtr<FileList> files = RunCall(fs, &f.error, [&] { return fs->GetFiles(folder->DirFullPath); });
    if (!files) return f;
    SmartPtr<FileList> subfolders = RunCall(fs, &f.error, [&] { return fs->GetSubFolders(folder->DirFullPath); });
    if (!subfolders) return f;
    f.files = files;
    f.subfolders = subfolders;
    return f;
}

void CFolderSynchronizer::ListFolder(CFolder* folder, Listing& out) {
    Fetched fetched = FetchFolder(folder);
    MakeListing(folder, fetched, out);
}

// Only the fetch of the right side goes to the worker; MakeListing, and with it the item filter,
// stays on the calling thread. When no worker starts, or both sides share a file system, the sides
// are listed one after the other.
void CFolderSynchronizer::ListPair(CFolder* leftFolder, Listing& left, CFolder* rightFolder, Listing& right) {
    // The two sides are asked side by side when they are two file systems
    // (each keeps its own last error).
    Fetched rightFetched;
    WorkerCall other;  // waits for the other side before rightFetched goes
    if (leftFolder->FileSystem != rightFolder->FileSystem)
        other.Start([this, rightFolder, &rightFetched] { rightFetched = FetchFolder(rightFolder); });
    if (!other.Started()) {
        ListFolder(leftFolder, left);
        ListFolder(rightFolder, right);
        return;
    }
    // What this side throws leaves after the other side has ended (what
    // that one threw is dropped).
    Fetched leftFetched = FetchFolder(leftFolder);
    other.Join();
    MakeListing(leftFolder, leftFetched, left);
    MakeListing(rightFolder, rightFetched, right);
}

// left and right are plain pointers that serve as the key of the entry and do not keep the folders
// alive. `call` is declared last and so destroyed first, while `fetched` is still there for its
// thread to write.
struct CFolderSynchronizer::Prefetch {
    CFolder* left;
    CFolder* right;
    std::pair<Fetched, Fetched> fetched;
    WorkerCall call;  // fills `fetched`; waits for its thread before it goes
};

namespace {
// Matched subfolder pairs whose listings the estimation pass asks for ahead.
constexpr size_t kPrefetchedPairs = 4;
}  // namespace

// One worker fetches both sides, left then right. It is given the plain pointer, because a shared
// one held by its own call would keep the entry alive in a circle. When no worker starts, nothing
// is stored and the pair is listed as it is reached.
void CFolderSynchronizer::StartPrefetch(CFolder* leftFolder, CFolder* rightFolder) {
    auto p = std::make_shared<Prefetch>();
    p->left = leftFolder;
    p->right = rightFolder;
    Prefetch* at = p.get();
    const bool started = p->call.Start([this, at] {
        Fetched left = FetchFolder(at->left);
        at->fetched = std::make_pair(std::move(left), FetchFolder(at->right));
    });
    if (started) m_Prefetches.push_back(std::move(p));
}

// Matches by folder object, not by path, so only the very pointers given to StartPrefetch find
// their entry. False means that the pair was not fetched ahead and the caller has to list it.
bool CFolderSynchronizer::TakePrefetched(CFolder* leftFolder, Listing& left, CFolder* rightFolder, Listing& right) {
    for (auto it = m_Prefetches.begin(); it != m_Prefetches.end(); ++it) {
        if ((*it)->left != leftFolder || (*it)->right != rightFolder) continue;
        std::shared_ptr<Prefetch> p = *it;
        // Out of the list before the join, which frees a slot for Refill and leaves no entry
        // behind should the join throw.
        m_Prefetches.erase(it);
        p->call.Join();
        MakeListing(leftFolder, p->fetched.first, left);
        MakeListing(rightFolder, p->fetched.second, right);
        return true;
    }
    return false;
}

// Waits without taking: the entries stay in the list for the pairs that will ask for them.
void CFolderSynchronizer::WaitForPrefetches() {
    for (const std::shared_ptr<Prefetch>& p : m_Prefetches) p->call.Wait();
}

// Drops the entries of the first `count` pairs alone, as the list is shared with the levels above,
// whose entries are still wanted.
void CFolderSynchronizer::DropPrefetches(const std::vector<std::pair<CFolder*, CFolder*>>& pairs, size_t count) {
    const auto end = pairs.begin() + static_cast<std::ptrdiff_t>(count);
    for (auto it = m_Prefetches.begin(); it != m_Prefetches.end();) {
        if (std::find(pairs.begin(), end, std::make_pair((*it)->left, (*it)->right)) == end) {
            ++it;
            continue;
        }
        (*it)->call.Abandon();
        it = m_Prefetches.erase(it);
    }
}

// Sorts what was fetched into items that take part and names that do not. The order of the tests
// matters: a name is checked before it is joined to a path, temporary names are put aside before
// the item filter could hide them, and exclusions are applied before a folder item is built. When
// either list is missing, ok stays false and only the error is set.
void CFolderSynchronizer::MakeListing(CFolder* folder, Fetched& fetched, Listing& out) {
    IFileSystem* fs = folder->FileSystem;
    out.error = fetched.error;
    SmartPtr<FileList> files = fetched.files, subfolders = fetched.subfolders;
    if (!files || !subfolders) return;
    out.ok = true;
    SmartPtr<CFolderItemList> all = new CFolderItemList();
    for (int i = 0; i < files->get_Count(); ++i) {
        const SmartPtr<CFileInfo>& file = files->get_Item(i);
        if (!file) continue;
        if (!Os::Fs::IsSafePeerName(file->Name.View())) {
            out.unsafe.push_back(file->Name);
            continue;
        }
        if (IsSyncTemporaryName(file->Name)) {
            out.temporaryFiles.push_back(file->Name);
            continue;
        }
        SmartPtr<CFolderItem> item = new CFolderItem(file);
        if (ItemFilter->IncludeItem(item)) all->Add(item);
    }
    for (int i = 0; i < subfolders->get_Count(); ++i) {
        const SmartPtr<CFileInfo>& entry = subfolders->get_Item(i);
        if (!entry) continue;
        if (!Os::Fs::IsSafePeerName(entry->Name.View())) {
            out.unsafe.push_back(entry->Name);
            continue;
        }
        if (IsExcluded(folder->ExcludedSubFolders, entry->Name)) continue;
        // A link with a temporary name is not put up for clearing; it goes on to the item filter
        // like other links.
        if (IsSyncTemporaryName(entry->Name) && !(entry->Attributes & Win32::FILE_ATTRIBUTE_REPARSE_POINT)) {
            out.temporaryFolders.push_back(entry->Name);
            continue;
        }
        SmartPtr<CFolder> sub = new CFolder(fs->CombinePath(folder->DirFullPath, entry->Name), fs);
        sub->ExcludedSubFolders = folder->ExclusionsBelow(entry->Name);
        SmartPtr<CFolderItem> item = new CFolderItem(sub, entry->Attributes | Win32::FILE_ATTRIBUTE_DIRECTORY);
        if (ItemFilter->IncludeItem(item)) all->Add(item);
    }
    all->Sort();
    // Case twins: equal under the fold, so adjacent after the sort.
    out.items = new CFolderItemList();
    const int n = all->get_Count();
    // Takes runs [i, j) of equal names. "A.txt", "a.txt", "b.txt" gives a run of two, both put in
    // twins and neither in items, then a run of one that is kept. A file and a folder of one name
    // form such a run as well.
    for (int i = 0; i < n;) {
        int j = i + 1;
        while (j < n && CompareNamesNoCase(all->get_Item(i)->get_Name(), all->get_Item(j)->get_Name()) == 0) ++j;
        if (j - i == 1) {
            out.items->Add(all->get_Item(i));
        } else {
            for (int k = i; k < j; ++k) out.twins.push_back(all->get_Item(k)->get_Name());
        }
        i = j;
    }
}

// Null when the folder could not be listed, which is not the same as an empty list. Twins,
// temporary names and filtered entries are missing from the result.
SmartPtr<CFolderItemList> CFolderSynchronizer::GetItems(CFolder* folder) {
    Checked(folder, u"Argument folder is NULL");
    Listing listing;
    ListFolder(folder, listing);
    return listing.ok ? listing.items : nullptr;
}

// Lists the folder afresh, so it sees renames made during the run. The name is compared with ==
// and not by the case fold, and null stands both for no such item and for a folder that could not
// be listed.
SmartPtr<CFolderItem> CFolderSynchronizer::GetItem(const char16_t* itemName, CFolder* folder) {
    Checked(itemName, u"Argument ItemName is NULL");
    Checked(folder, u"Argument Folder is NULL");
    SmartPtr<CFolderItemList> items = GetItems(folder);
    if (!items) return nullptr;
    const String name(std::u16string_view{itemName});
    for (int i = 0; i < items->get_Count(); ++i)
        if (items->get_Item(i)->get_Name() == name) return items->get_Item(i);
    return nullptr;
}

// Visits a folder before its subfolders, with a stack of its own instead of recursion, so a deep
// tree costs heap and not call stack. Depth starts at m_Depth + 1, which makes the limit count
// from the top of the pair. A list that could not be had reaches `visit` as null, and the walk
// goes on with the folders still pending.
void CFolderSynchronizer::WalkTree(CFolder* folder, const std::function<void(CFolder*, Listed*, Listed*)>& visit) {
    // A peer may report an endless chain of subfolders: what lies deeper
    // than the limit is not walked (the copy pass records it as a failure).
    struct Pending {
        SmartPtr<CFolder> folder;
        int depth;
    };
    std::vector<Pending> pending{{folder, m_Depth + 1}};
    while (!pending.empty()) {
        const Pending at = pending.back();
        pending.pop_back();
        if (at.depth >= Os::Fs::kMaxTreeDepth) continue;
        IFileSystem* fs = at.folder->FileSystem;
        SmartPtr<FileList> files = fs->GetFiles(at.folder->DirFullPath);
        SmartPtr<FileList> subfolders = fs->GetSubFolders(at.folder->DirFullPath);
        visit(at.folder.Get(), files.Get(), subfolders.Get());
        // Subfolders as CFolder::GetSubFolders gives them, but never a link (a
        // link to a parent would be walked for ever) nor a name that is not
        // safe to join.
        if (!subfolders) continue;
        // Pushed in reverse so that they are popped in listing order: of A, B, C the stack gives A
        // first, with all below it, then B.
        for (int i = subfolders->get_Count() - 1; i >= 0; --i) {
            const SmartPtr<CFileInfo>& entry = subfolders->get_Item(i);
            if (!entry || (entry->Attributes & Win32::FILE_ATTRIBUTE_REPARSE_POINT)) continue;
            if (!Os::Fs::IsSafePeerName(entry->Name.View())) continue;
            if (IsExcluded(at.folder->ExcludedSubFolders, entry->Name)) continue;
            SmartPtr<CFolder> sub = new CFolder(fs->CombinePath(at.folder->DirFullPath, entry->Name), fs);
            sub->ExcludedSubFolders = at.folder->ExclusionsBelow(entry->Name);
            pending.push_back({sub, at.depth + 1});
        }
    }
}

// Adds up the listed files of the tree without asking the item filter, so the sum may be more than
// a copy moves. Sizes come from a peer, hence the saturating sum instead of one that could wrap; a
// folder whose files cannot be listed adds nothing.
uint64_t CFolderSynchronizer::GetItemSize(CFolder* folder) {
    Checked(folder, u"Argument Folder is NULL");
    uint64_t total = 0;
    WalkTree(folder, [&](CFolder*, FileList* files, FileList*) {
        if (!files) return;
        for (int i = 0; i < files->get_Count(); ++i)
            if (files->get_Item(i)) total = CSyncProgress::SaturatingAdd(total, files->get_Item(i)->Size);
    });
    return total;
}

// Takes a snapshot of a tree for LoserChanged: path, size and write time for a file, the path
// alone for a subfolder, in walk order. False when some folder could not be listed, in which case
// the snapshot must not be used as proof that nothing changed.
bool CFolderSynchronizer::ReadTreeContent(CFolder* folder, TreeContent& out) {
    out.clear();
    bool complete = true;
    WalkTree(folder, [&](CFolder* at, FileList* files, FileList* subfolders) {
        if (!files || !subfolders) complete = false;
        IFileSystem* fs = at->FileSystem;
        if (files)
            for (int i = 0; i < files->get_Count(); ++i)
                if (const SmartPtr<CFileInfo>& f = files->get_Item(i))
                    out.push_back({fs->CombinePath(at->DirFullPath, f->Name), f->Size, FileTimeValue(f->LastWriteTime),
                                   false});
        if (subfolders)
            for (int i = 0; i < subfolders->get_Count(); ++i)
                if (const SmartPtr<CFileInfo>& f = subfolders->get_Item(i))
                    out.push_back({fs->CombinePath(at->DirFullPath, f->Name), 0, 0, true});
    });
    return complete;
}

uint64_t CFolderSynchronizer::GetItemSize(CFolderItem* item) {
    Checked(item, u"Argument Item is NULL");
    if (item->kind == FolderItemFile) return item->fileInfo->Size;
    if (item->kind == FolderItemFolder) return GetItemSize(item->folder.Get());
    return 0;
}

// Called in the copy pass alone; the estimation pass adds an estimate of 0 bytes for such entries,
// so that there is a copy pass to record them.
void CFolderSynchronizer::RecordLeftOut(const Listing& listing, CFolder* folder, CFolder* otherFolder,
                                        bool leftSide) {
    IFileSystem* fs = folder->FileSystem;
    IFileSystem* otherFs = otherFolder->FileSystem;
    // Entries named like temporary copies are cleared away only on a side
    // this run writes to: the other side is read only, whatever its names
    // look like. This run made none of them (its own are gone before the
    // next listing), so the file system puts each in the Trash, and the log
    // says so: it may be the user's own.
    const bool written = (Direction & (leftSide ? SyncRightToLeft : SyncLeftToRight)) != 0;
    if (written) {
        auto clear = [&](const String& name, bool isFolder) {
            const String path = fs->CombinePath(folder->DirFullPath, name);
            Base::g_Log.Write(Base::CLog::LevelWarning,
                              isFolder ? u"Folder sync: removing the left-over temporary folder '%s'"
                                       : u"Folder sync: removing the left-over temporary file '%s'",
                              path);
            Quietly([&] {
                RunCall(fs, nullptr, [&] { return isFolder ? fs->DeleteFolder(path) : fs->DeleteFile_(path); });
            });
            const String there = String::Concat(3, otherFolder->DirFullPath, u"\\", name);
            // Booked as a transfer towards this side: for the left side that is a receive (0),
            // with the cleared path as the destination and its counterpart on the other side as
            // the source.
            Record(0, leftSide ? 0 : 1, there, 0, path, Win32::ERROR_ALREADY_EXISTS, 0);
        };
        for (const String& name : listing.temporaryFiles) clear(name, false);
        for (const String& name : listing.temporaryFolders) clear(name, true);
    }
    // Paths of left-out names are texts for the log only; nothing is opened.
    auto record = [&](const String& name, Win32::DWORD error) {
        const String here = String::Concat(3, folder->DirFullPath, u"\\", name);
        const String there = String::Concat(3, otherFolder->DirFullPath, u"\\", name);
        (void)otherFs;
        if (leftSide)
            Record(0, 1, here, error, there, 0, 0);
        else
            Record(0, 0, here, error, there, 0, 0);
    };
    for (const String& name : listing.unsafe) record(name, Win32::ERROR_INVALID_NAME);
    for (const String& name : listing.twins) record(name, Win32::ERROR_ALREADY_EXISTS);
}

// Handles one matched pair of folders in either pass: list both sides, deal with a side that
// cannot be listed, set aside the names that take no part, then merge. Both passes go through the
// same steps, so that the estimate fits what the copy pass does.
void CFolderSynchronizer::Sync(CFolder* leftFolder, CFolder* rightFolder) {
    Checked(leftFolder, u"Argument LeftFolder is NULL");
    Checked(rightFolder, u"Argument RightFolder is NULL");
    Listing left, right;
    // Listings are fetched ahead in the estimation pass alone; the copy pass changes folders as it
    // goes, so it lists a pair when it is reached.
    const bool prefetched = Mode == 1 && TakePrefetched(leftFolder, left, rightFolder, right);
    if (!prefetched) ListPair(leftFolder, left, rightFolder, right);
    if ((!left.ok || !right.ok) && (prefetched || !m_Prefetches.empty())) {
        // Other listings ran beside this one and may have changed the
        // error it read: asked again with nothing else under way.
        WaitForPrefetches();
        left = Listing();
        right = Listing();
        ListPair(leftFolder, left, rightFolder, right);
    }
    // A missing right folder counts as empty in the estimation, so that all of the left side is
    // added up. FolderExists is asked as well, so the error code alone does not decide.
    if (Mode == 1 && MissingRightIsEmpty && left.ok && !right.ok &&
        (right.error == Win32::ERROR_FILE_NOT_FOUND || right.error == Win32::ERROR_PATH_NOT_FOUND) &&
        !rightFolder->FileSystem->FolderExists(rightFolder->DirFullPath)) {
        right.ok = true;
        right.items = new CFolderItemList();
    } else if (Mode == 1 && MissingRightIsEmpty && m_Depth == 0 && left.ok && right.ok &&
               !CFileSystemUtil::FolderExistsUnderOwnName(rightFolder->FileSystem, rightFolder->DirFullPath)) {
        // The listing was of a folder whose name differs only in case: the
        // pair's own folder is still to be made, empty.
        right = Listing();
        right.ok = true;
        right.items = new CFolderItemList();
    }
    if (!left.ok || !right.ok) {
        // The pair is skipped in both passes: the other side is neither
        // counted nor booked. The copy pass records it once.
        if (Mode == 1) {
            if (Progress) Progress->AddEstimate(0);
        } else if (!right.ok) {
            // A right side that cannot be listed is booked as a failed send, together with the
            // left error if that side failed too. With only the left at fault it is a failed
            // receive, with the left folder as the destination.
            Record(0, 1, WithBackslash(leftFolder->DirFullPath), left.ok ? 0 : left.error,
                   WithBackslash(rightFolder->DirFullPath), right.error, 0);
        } else {
            Record(0, 0, WithBackslash(rightFolder->DirFullPath), 0, WithBackslash(leftFolder->DirFullPath),
                   left.error, 0);
        }
        return;
    }
    // Temporary names count only on a side this run writes to, matching what RecordLeftOut will
    // clear.
    size_t leftOut = left.unsafe.size() + left.twins.size() + right.unsafe.size() + right.twins.size();
    if (Direction & SyncRightToLeft) leftOut += left.temporaryFiles.size() + left.temporaryFolders.size();
    if (Direction & SyncLeftToRight) leftOut += right.temporaryFiles.size() + right.temporaryFolders.size();
    if (Mode == 1) {
        if (leftOut && Progress) Progress->AddEstimate(0);  // so that the copy pass records them
    } else {
        RecordLeftOut(left, leftFolder, rightFolder, true);
        RecordLeftOut(right, rightFolder, leftFolder, false);
    }
    // A case twin on one side takes no part on the other either.
    auto dropTwinsOf = [](const Listing& twins, Listing& other) {
        if (twins.twins.empty()) return;
        SmartPtr<CFolderItemList> kept = new CFolderItemList();
        for (int i = 0; i < other.items->get_Count(); ++i) {
            const SmartPtr<CFolderItem>& item = other.items->get_Item(i);
            bool twin = false;
            for (const String& name : twins.twins)
                if (CompareNamesNoCase(name, item->get_Name()) == 0) twin = true;
            if (!twin) kept->Add(item);
        }
        other.items = kept;
    };
    dropTwinsOf(left, right);
    dropTwinsOf(right, left);

    // The estimation pass asks for the listings of the matched subfolder
    // pairs ahead, a few at a time, in walk order; what this pair asked for
    // and did not take is dropped when it is done.
    struct Ahead {
        CFolderSynchronizer* s;
        std::vector<std::pair<CFolder*, CFolder*>> pairs;
        size_t next = 0;  // pairs before it were asked for
        // The limit of 4 is shared by all levels. With six matched pairs at the top, the first
        // call asks for pairs 0 to 3; once pair 0 takes its listing one slot is free, which pair
        // 0's own subfolders may use before pair 4 gets its turn.
        void Refill() {
            for (; next < pairs.size() && s->m_Prefetches.size() < kPrefetchedPairs; ++next)
                s->StartPrefetch(pairs[next].first, pairs[next].second);
        }
        // The pairs hold plain folder pointers, and `ahead` is declared after the listings that
        // own the folders, so the fetches are dropped before the folders go.
        ~Ahead() {
            if (next > 0) s->DropPrefetches(pairs, next);
        }
    } ahead{this, {}};
    // Matches the two lists by name with indexes of its own, since the lists' cursors can be run
    // only once and the merge below needs them. Right under the depth limit nothing is fetched
    // ahead, and subfolders are listed as they are reached.
    if (Mode == 1 && m_Depth + 2 < Os::Fs::kMaxTreeDepth) {
        const int nl = left.items->get_Count(), nr = right.items->get_Count();
        for (int i = 0, j = 0; i < nl && j < nr;) {
            CFolderItem* l = left.items->get_Item(i).Get();
            CFolderItem* r = right.items->get_Item(j).Get();
            const int order = CompareNamesNoCase(l->get_Name(), r->get_Name());
            if (order < 0) {
                ++i;
            } else if (order > 0) {
                ++j;
            } else {
                if (l->kind == FolderItemFolder && r->kind == FolderItemFolder)
                    ahead.pairs.emplace_back(l->folder.Get(), r->folder.Get());
                ++i;
                ++j;
            }
        }
        ahead.Refill();
    }

    SmartPtr<CFolderItem> leftItem, rightItem;
    int leftMore = left.items->GetNextItem(leftItem);
    int rightMore = right.items->GetNextItem(rightItem);
    // A merge of two sorted lists. With a, c on the left and b, c on the right: the start markers
    // match, a goes right (-1), b goes left (1), the two c are compared, and the end markers
    // match. An end marker orders after any name, so what remains on one side drains as one-sided
    // entries.
    while (leftMore == 1 || rightMore == 1) {
        if (IsCanceled()) return;
        const int c = leftItem->CompareForSync(rightItem);
        bool advanceLeft = true, advanceRight = true;
        if (c == 0) {
            if (leftItem->kind == FolderItemFolder) {
                // Before going down, so that the siblings' listings are under way while this
                // subfolder is worked through.
                ahead.Refill();
                SyncSubfolders(leftItem->folder, rightItem->folder);
            }
        } else if (c == -1) {
            if (Direction & SyncLeftToRight) CopyItem(leftItem, leftFolder, rightFolder, 1);
            advanceRight = false;
        } else if (c == 1) {
            if (Direction & SyncRightToLeft) CopyItem(rightItem, rightFolder, leftFolder, 1);
            advanceLeft = false;
        } else {
            HandleConflict(leftItem, rightItem, leftFolder, rightFolder, Resolution);
        }
        if (advanceLeft && leftMore == 1) leftMore = left.items->GetNextItem(leftItem);
        if (advanceRight && rightMore == 1) rightMore = right.items->GetNextItem(rightItem);
    }
}

void CFolderSynchronizer::SyncSubfolders(CFolder* leftFolder, CFolder* rightFolder) {
    if (m_Depth + 1 >= Os::Fs::kMaxTreeDepth) {
        // Deeper than any walk goes: one failure, recorded by the copy pass.
        if (Mode == 1) {
            if (Progress) Progress->AddEstimate(0);
        } else {
            Record(0, 1, WithBackslash(leftFolder->DirFullPath), Win32::ERROR_CANT_RESOLVE_FILENAME,
                   WithBackslash(rightFolder->DirFullPath), 0, 0);
        }
        return;
    }
    // Undone by the destructor, so that an exception from deeper down does not leave the depth
    // raised for a later run.
    struct Deeper {
        int& depth;
        explicit Deeper(int& d) : depth(d) { ++depth; }
        ~Deeper() { --depth; }
    } deeper(m_Depth);
    Sync(leftFolder, rightFolder);
}

// In the estimation pass a folder is sized by walking its whole tree, and both the progress and
// the disk space estimate take that size; nothing is copied.
int CFolderSynchronizer::CopyItem(CFolderItem* item, CFolder* sourceFolder, CFolder* destFolder, int tickProgress) {
    Checked(item, u"Argument Item is NULL");
    Checked(sourceFolder, u"Argument SourceFolder is NULL");
    Checked(destFolder, u"Argument DestFolder is NULL");
    if (Mode == 1) {
        const uint64_t size = GetItemSize(item);
        if (Progress) Progress->AddEstimate(size);
        if (DiskSpaceEstimator) DiskSpaceEstimator->AddRequiredSpace(size, destFolder);
        return 1;
    }
    if (item->kind == FolderItemFile) return CopyFileW(item->fileInfo, sourceFolder, destFolder, tickProgress);
    if (item->kind == FolderItemFolder) return CopyDir(item->folder, sourceFolder, destFolder, tickProgress);
    return 1;
}

String CFolderSynchronizer::TemporaryName(const String& name) { return TemporaryCopyName(name); }

// 1 may mean just started: how a copy in flight ended shows in the log when it is retired. A
// caller that needs the outcome has to clear m_MayDefer first, as HandleConflict does.
int CFolderSynchronizer::CopyFileW(CFileInfo* file, CFolder* sourceFolder, CFolder* destFolder, int tickProgress) {
    Checked(file, u"Argument File is NULL");
    Checked(sourceFolder, u"Argument SourceFolder is NULL");
    Checked(destFolder, u"Argument DestFolder is NULL");
    if (StartCopyInFlight(file, sourceFolder, destFolder, tickProgress)) return 1;
    // Copied here: after every copy in flight.
    RetireCopies(true);
    FileCopy copy;
    return CopyFileToTemporary(file, sourceFolder, destFolder, tickProgress, copy, true);
}

// Puts what the copy needs into the FileCopy, so that a worker need not go back to the listing.
// The temporary name lies in the destination folder itself, so that finishing is a rename within
// one folder.
void CFolderSynchronizer::PrepareFileCopy(CFileInfo* file, CFolder* sourceFolder, CFolder* destFolder,
                                          int tickProgress, FileCopy& copy) {
    IFileSystem* srcFs = sourceFolder->FileSystem;
    IFileSystem* dstFs = destFolder->FileSystem;
    copy.sourceFs = srcFs;
    copy.destFs = dstFs;
    copy.sending = IsSend(sourceFolder) ? 1 : 0;
    copy.tick = tickProgress != 0;
    copy.sourcePath = srcFs->CombinePath(sourceFolder->DirFullPath, file->Name);
    copy.destPath = dstFs->CombinePath(destFolder->DirFullPath, file->Name);
    copy.temporaryPath = dstFs->CombinePath(destFolder->DirFullPath, TemporaryName(file->Name));
    copy.lastWrite = file->LastWriteTime;
    copy.listedSize = file->Size;
}

// With `finish` false the complete copy stays under its temporary name, and the caller must call
// Copier().Finish with the same FileCopy to rename or delete it.
int CFolderSynchronizer::CopyFileToTemporary(CFileInfo* file, CFolder* sourceFolder, CFolder* destFolder,
                                             int tickProgress, FileCopy& copy, bool finish) {
    PrepareFileCopy(file, sourceFolder, destFolder, tickProgress, copy);
    std::unique_ptr<uint8_t[]> buffer(new uint8_t[CFileCopier::kBufferSize]);
    return Copier().CopyToTemporary(copy, buffer.get(), finish);
}

void CFolderSynchronizer::ShowCopyStep(const FileCopy& copy, const CopyStep& step, bool kept) {
    switch (step.kind) {
        case CopyStep::Text:
            if (LeftFileSystem)
                SetProgressText(copy.sending ? String::Concat(2, SendingStr, copy.sourcePath)
                                             : String::Concat(2, ReceivingStr, copy.destPath));
            break;
        case CopyStep::Tick:
            if (Progress) Progress->Tick(step.bytes);
            break;
        case CopyStep::Entry:
            // A kept step is applied while copies are being retired, so it goes to the log
            // directly; Record would retire again from inside.
            if (kept)
                RecordNow(step.success, copy.sending, copy.sourcePath, step.sourceError, copy.destPath,
                          step.destError, step.bytes);
            else
                Record(step.success, copy.sending, copy.sourcePath, step.sourceError, copy.destPath, step.destError,
                       step.bytes);
            break;
    }
}

int CFolderSynchronizer::CopyDir(CFolder* folder, CFolder* sourceBaseFolder, CFolder* destBaseFolder,
                                 int tickProgress) {
    Checked(folder, u"Argument Folder is NULL");
    Checked(sourceBaseFolder, u"Argument SourceBaseFolder is NULL");
    Checked(destBaseFolder, u"Argument DestBaseFolder is NULL");
    return CopyDirAs(folder, sourceBaseFolder, destBaseFolder, tickProgress, folder->Name);
}

// Returns 1 when the walk reached its end, even if single files or subfolders failed and were
// recorded; 0 when the top folder could not be entered or the run was cancelled. ReplaceWithWinner
// therefore also compares failure counts. destName lets the top folder be made under another name,
// while those below keep theirs.
int CFolderSynchronizer::CopyDirAs(CFolder* folder, CFolder* sourceBaseFolder, CFolder* destBaseFolder,
                                   int tickProgress, const String& destName) {
    // One folder of the tree being copied: its new copy and the subfolders
    // still to copy. The tree is walked with this stack of its own, depth
    // first in listing order, at most kMaxTreeDepth folders deep.
    struct Level {
        SmartPtr<CFolder> folder, created;
        SmartPtr<FileList> subfolders;
        int next = 0;
    };
    std::vector<Level> levels;
    // Creates the copy of one folder, copies its files and lists its
    // subfolders: 1 when it is on the stack, 0 when it was recorded as a
    // failure, -1 when the run was cancelled.
    auto enter = [&](CFolder* source, CFolder* sourceBase, CFolder* destBase, const String& name) -> int {
        if (IsCanceled()) return -1;
        IFileSystem* srcFs = source->FileSystem;
        IFileSystem* dstFs = destBase->FileSystem;
        const String destPath = dstFs->CombinePath(destBase->DirFullPath, name);
        const String sourcePath =
            WithBackslash(sourceBase->FileSystem->CombinePath(sourceBase->DirFullPath, source->Name));
        // levels.size() is how deep the walk stands below m_Depth, so the top folder counts as
        // m_Depth + 1, as it does in WalkTree.
        if (m_Depth + static_cast<int>(levels.size()) + 1 >= Os::Fs::kMaxTreeDepth) {
            Record(0, IsSend(sourceBase) ? 1 : 0, sourcePath, Win32::ERROR_CANT_RESOLVE_FILENAME,
                   WithBackslash(destPath), 0, 0);
            return 0;
        }
        Win32::DWORD error = 0;
        if (!RunCall(dstFs, &error, [&] { return dstFs->CreateFolder(destPath); })) {
            Record(0, IsSend(sourceBase) ? 1 : 0, sourcePath, 0, WithBackslash(destPath), error, 0);
            return 0;
        }
        SmartPtr<CFolder> created = new CFolder(destPath, dstFs);
        const int sending = IsSend(source) ? 1 : 0;
        // A source folder that cannot be listed is a failure of its own, as
        // an unlistable pair folder is (the empty copy stays).
        auto unlisted = [&] {
            Record(0, sending, WithBackslash(source->DirFullPath), error, WithBackslash(destPath), 0, 0);
        };
        SmartPtr<FileList> files = RunCall(srcFs, &error, [&] { return srcFs->GetFiles(source->DirFullPath); });
        if (!files) {
            unlisted();
            return 0;
        }
        for (int i = 0; i < files->get_Count(); ++i) {
            if (IsCanceled()) return -1;
            const SmartPtr<CFileInfo>& file = files->get_Item(i);
            if (!file) continue;
            if (!Os::Fs::IsSafePeerName(file->Name.View())) {
                LeaveOutOfCopy(source, destPath, file->Name);
                continue;
            }
            CFolderItem item(file);
            if (ItemFilter->IncludeItem(&item)) CopyFileW(file, source, created, tickProgress);
        }
        SmartPtr<FileList> subfolders =
            RunCall(srcFs, &error, [&] { return srcFs->GetSubFolders(source->DirFullPath); });
        if (!subfolders) {
            unlisted();
            return 0;
        }
        levels.push_back(Level{source, created, subfolders, 0});
        return 1;
    };
    if (enter(folder, sourceBaseFolder, destBaseFolder, destName) != 1) return 0;
    while (!levels.empty()) {
        Level& top = levels.back();
        if (top.next >= top.subfolders->get_Count()) {
            levels.pop_back();
            continue;
        }
        if (IsCanceled()) return 0;
        // Copied out of the stack, as are the two folders below, because `enter` may push a level
        // and move the others, which would leave `top` dangling. `next` moves on first, so that an
        // entry that is skipped or fails is not met again.
        const SmartPtr<CFileInfo> entry = top.subfolders->get_Item(top.next++);
        if (!entry) continue;
        const SmartPtr<CFolder> parent = top.folder, created = top.created;
        if (!Os::Fs::IsSafePeerName(entry->Name.View())) {
            LeaveOutOfCopy(parent, created->DirFullPath, entry->Name);
            continue;
        }
        if (IsExcluded(parent->ExcludedSubFolders, entry->Name)) continue;
        IFileSystem* srcFs = parent->FileSystem;
        SmartPtr<CFolder> sub = new CFolder(srcFs->CombinePath(parent->DirFullPath, entry->Name), srcFs);
        sub->ExcludedSubFolders = parent->ExclusionsBelow(entry->Name);
        CFolderItem item(sub, entry->Attributes | Win32::FILE_ATTRIBUTE_DIRECTORY);
        if (!ItemFilter->IncludeItem(&item)) continue;
        // 0 is a failure already recorded, and the siblings go on; a cancel (-1) ends the walk.
        if (enter(sub, parent, created, sub->Name) < 0) return 0;
    }
    return 1;
}

void CFolderSynchronizer::LeaveOutOfCopy(CFolder* folder, const String& destPath, const String& name) {
    Record(0, IsSend(folder) ? 1 : 0, String::Concat(3, folder->DirFullPath, u"\\", name), Win32::ERROR_INVALID_NAME,
           String::Concat(3, destPath, u"\\", name), 0, 0);
}

int CFolderSynchronizer::DeleteItem(CFolderItem* item, CFolder* folder) {
    Checked(item, u"Argument Item is NULL");
    Checked(folder, u"Argument Folder is NULL");
    if (item->kind == FolderItemFile)
        return folder->FileSystem->DeleteFile_(folder->FileSystem->CombinePath(folder->DirFullPath, item->fileInfo->Name));
    if (item->kind == FolderItemFolder) return folder->FileSystem->DeleteFolder(item->folder->DirFullPath);
    return 0;
}

// Answers true when it cannot tell: a file that is gone, a tree that cannot be read in full or one
// with no earlier snapshot counts as changed, and the loser is then kept. Write times are compared
// exactly and not through SameWriteTime, as both readings come from the same file system.
bool CFolderSynchronizer::LoserChanged(CFolderItem* loser, CFolder* loserFolder, const TreeContent* before) {
    if (loser->kind == FolderItemFolder) {
        TreeContent now;
        return !before || !ReadTreeContent(loser->folder, now) || now != *before;
    }
    if (loser->kind != FolderItemFile) return false;
    IFileSystem* fs = loserFolder->FileSystem;
    const SmartPtr<CFileInfo> now = fs->GetFileInfo(fs->CombinePath(loserFolder->DirFullPath, loser->fileInfo->Name));
    return !now || now->Size != loser->fileInfo->Size ||
           FileTimeValue(now->LastWriteTime) != FileTimeValue(loser->fileInfo->LastWriteTime);
}

// Keeps the loser until the winner is complete: copy the winner under a temporary name, check that
// the loser is still as it was, delete it, rename the copy. Nothing may be in flight here, because
// each step uses the outcome of the one before; HandleConflict sees to that by clearing m_MayDefer
// and retiring the copies.
int CFolderSynchronizer::ReplaceWithWinner(CFolderItem* winner, CFolder* winnerFolder, CFolderItem* loser,
                                           CFolder* loserFolder) {
    IFileSystem* fs = loserFolder->FileSystem;
    // A losing folder is checked against its content before the question
    // or, when none was asked, before the winner's copy.
    TreeContent loserContent;
    const TreeContent* before = nullptr;
    if (loser->kind == FolderItemFolder) {
        // A snapshot taken as the question was asked goes before a fresh one, which would already
        // contain what was changed while the question stood.
        for (const auto& [item, content] : m_AskedContent)
            if (item == loser) before = &content;
        if (!before && ReadTreeContent(loser->folder, loserContent)) before = &loserContent;
    }
    if (winner->kind == FolderItemFile) {
        FileCopy copy;
        if (!CopyFileToTemporary(winner->fileInfo, winnerFolder, loserFolder, 0, copy, false)) return 0;
        // A losing file is held open while it is replaced: the file system
        // gives the winner its mode (without the hold, or from a peer that
        // knows no such thing, the winner stays private to the user).
        void* held = Win32::INVALID_HANDLE_VALUE;
        if (loser->kind == FolderItemFile) {
            const String loserPath = fs->CombinePath(loserFolder->DirFullPath, loser->fileInfo->Name);
            // FILE_SHARE_DELETE is what allows the file to be deleted while this handle is open. A
            // failed open does not stop the replacement: the handle is then invalid and Release
            // does nothing.
            held = RunCall(fs, nullptr, [&] {
                return fs->CreateFile_(loserPath, Win32::GENERIC_WRITE,
                                       Win32::FILE_SHARE_READ | Win32::FILE_SHARE_WRITE | Win32::FILE_SHARE_DELETE,
                                       Win32::OPEN_EXISTING, 0);
            });
        }
        struct Release {
            CFolderSynchronizer* self;
            IFileSystem* fs;
            void* handle;
            // Runs after Finish has returned, so the hold lasts over the delete and the rename.
            ~Release() {
                if (handle == Win32::INVALID_HANDLE_VALUE) return;
                Quietly([&] { self->RunCall(fs, nullptr, [&] { return fs->CloseFile(handle); }); });
            }
        } release{this, fs, held};
        if (LoserChanged(loser, loserFolder, before)) {
            // Edited since the comparison: both files stay, the next run decides.
            Copier().Finish(copy, false, Win32::ERROR_SHARING_VIOLATION);
            return 0;
        }
        if (!DeleteItem(loser, loserFolder)) {
            Copier().Finish(copy, false, fs->GetLastError());
            return 0;
        }
        return Copier().Finish(copy, true, 0);
    }
    if (winner->kind != FolderItemFolder) return 0;
    const String realPath = fs->CombinePath(loserFolder->DirFullPath, winner->folder->Name);
    const String temporaryPath = fs->CombinePath(loserFolder->DirFullPath, TemporaryName(winner->folder->Name));
    // CopyDirAs may return 1 with failures inside the tree, so the failures in the log are counted
    // before and after; 4 before and 5 after means an incomplete copy.
    const int failuresBefore = SyncLog->SendFailures->get_Count() + SyncLog->ReceiveFailures->get_Count();
    // Log entries made during the copy then name the real path instead of the temporary one, which
    // does not last beyond this method.
    m_LogPathFrom = temporaryPath;
    m_LogPathTo = realPath;
    int copied = 0;
    try {
        copied = CopyDirAs(winner->folder, winnerFolder, loserFolder, 0, TemporaryName(winner->folder->Name));
    } catch (...) {
        // Cleared on this way out too, or later entries would be rewritten as well.
        m_LogPathFrom = m_LogPathTo = String();
        throw;
    }
    m_LogPathFrom = m_LogPathTo = String();
    const int failuresAfter = SyncLog->SendFailures->get_Count() + SyncLog->ReceiveFailures->get_Count();
    if (!copied || failuresAfter != failuresBefore || IsCanceled()) {
        // An incomplete tree never replaces the loser.
        if (fs->FolderExists(temporaryPath)) fs->DeleteFolder(temporaryPath);
        return 0;
    }
    if (LoserChanged(loser, loserFolder, before)) {
        fs->DeleteFolder(temporaryPath);
        Record(0, IsSend(winnerFolder) ? 1 : 0,
               WithBackslash(winnerFolder->FileSystem->CombinePath(winnerFolder->DirFullPath, winner->folder->Name)), 0,
               fs->CombinePath(loserFolder->DirFullPath, loser->get_Name()), Win32::ERROR_SHARING_VIOLATION, 0);
        return 0;
    }
    if (!DeleteItem(loser, loserFolder) || !fs->RenameFile(temporaryPath, realPath)) {
        fs->DeleteFolder(temporaryPath);
        return 0;
    }
    return 1;
}

// Works by calling itself: asking the resolver and comparing times both lead to a second call with
// a definite resolution. In the estimation pass it counts the larger of the two sizes, 500 for 300
// against 500, as the winner is not known yet.
int CFolderSynchronizer::HandleConflict(CFolderItem* leftItem, CFolderItem* rightItem, CFolder* leftFolder,
                                        CFolder* rightFolder, ConflictResolution resolution) {
    Checked(leftItem, u"Argument LeftItem is NULL");
    Checked(rightItem, u"Argument RightItem is NULL");
    Checked(leftFolder, u"Argument LeftFolder is NULL");
    Checked(rightFolder, u"Argument RightFolder is NULL");
    if (Mode == 1) {
        const uint64_t leftSize = GetItemSize(leftItem), rightSize = GetItemSize(rightItem);
        if (Progress) Progress->EstimateConflict(leftItem->get_Name(), leftSize > rightSize ? leftSize : rightSize);
        return 1;
    }
    // What a resolution does needs the result of each step: nothing of it
    // is left in flight, and it starts once the copies in flight have ended
    // (the resolver may be asked before).
    struct MayDefer {
        bool& flag;
        const bool was;
        ~MayDefer() { flag = was; }
    } mayDefer{m_MayDefer, m_MayDefer};
    m_MayDefer = false;
    const bool ask = resolution == ConflictAskResolver && Resolver;
    // When the resolver is to be asked, copies still running may go on during the question;
    // otherwise all of them have to end first.
    RetireCopies(!ask);
    if (Progress) Progress->TickConflict(leftItem->get_Name());
    switch (resolution) {
        case ConflictAskResolver: {
            if (!Resolver) return 1;
            ConflictResolution answer = ConflictLeaveUnresolved;
            // What the folders hold as the question is asked: a losing
            // folder the person changes meanwhile is not replaced.
            struct Asked {
                std::vector<std::pair<const CFolderItem*, TreeContent>>& list;
                const size_t size;
                // Cuts the list back to its earlier length once the inner HandleConflict has used
                // the snapshots.
                ~Asked() { list.resize(size); }
            } asked{m_AskedContent, m_AskedContent.size()};
            for (CFolderItem* item : {leftItem, rightItem}) {
                TreeContent content;
                if (item->kind == FolderItemFolder && ReadTreeContent(item->folder, content))
                    m_AskedContent.emplace_back(item, std::move(content));
            }
            if (m_Pipeline) {
                // A repeat of a failed call in flight waits for the answer,
                // so that the resolver's own calls cannot change its error.
                CallGate::Shared hold(m_Pipeline->Gate());
                answer = Resolver->Resolve(leftItem, rightItem, leftFolder, rightFolder);
            } else {
                answer = Resolver->Resolve(leftItem, rightItem, leftFolder, rightFolder);
            }
            RetireCopies(true);
            // An answer that asks again is not followed, as it would call the resolver over and
            // over.
            if (answer != ConflictAskResolver) HandleConflict(leftItem, rightItem, leftFolder, rightFolder, answer);
            return 1;
        }
        // With both directions on, the left item keeps the name and the right one takes the copy
        // name: for a.txt, both sides end with the left a.txt and with the right one under the
        // copy name. With one direction only the receiving side changes: its own item is renamed
        // and the other side's is copied in.
        case ConflictKeepBoth: {
            const String name = leftItem->get_Name();
            const String copyName = GetCopyName(name, leftFolder, rightFolder);
            if (copyName.IsNull()) return 0;
            IFileSystem* lfs = leftFolder->FileSystem;
            IFileSystem* rfs = rightFolder->FileSystem;
            const String rightOld = rfs->CombinePath(rightFolder->DirFullPath, name);
            const String rightNew = rfs->CombinePath(rightFolder->DirFullPath, copyName);
            const String leftOld = lfs->CombinePath(leftFolder->DirFullPath, name);
            const String leftNew = lfs->CombinePath(leftFolder->DirFullPath, copyName);
            const bool toRight = (Direction & SyncLeftToRight) != 0, toLeft = (Direction & SyncRightToLeft) != 0;
            if (toRight && toLeft) {
                // The rename comes first, because the name has to be free before the left item is
                // copied to it.
                if (!rfs->RenameFile(rightOld, rightNew)) return 0;
                if (!CopyItem(leftItem, leftFolder, rightFolder, 0)) return 0;
                // Listed anew, since rightItem still carries the old name and a copy takes its
                // names from the item.
                SmartPtr<CFolderItem> moved = GetItem(copyName, rightFolder);
                if (!moved) return 0;
                return CopyItem(moved, rightFolder, leftFolder, 0) ? 1 : 0;
            }
            if (toRight) {
                if (!rfs->RenameFile(rightOld, rightNew)) return 0;
                return CopyItem(leftItem, leftFolder, rightFolder, 0) ? 1 : 0;
            }
            if (toLeft) {
                if (!lfs->RenameFile(leftOld, leftNew)) return 0;
                return CopyItem(rightItem, rightFolder, leftFolder, 0) ? 1 : 0;
            }
            return 1;
        }
        case ConflictLeftWins:
            if (!(Direction & SyncLeftToRight)) return 1;
            return ReplaceWithWinner(leftItem, leftFolder, rightItem, rightFolder);
        case ConflictRightWins:
            if (!(Direction & SyncRightToLeft)) return 1;
            return ReplaceWithWinner(rightItem, rightFolder, leftItem, leftFolder);
        case ConflictNewerWins: {
            // Write times are compared for two files only, so a conflict with a folder in it stays
            // as it is.
            if (leftItem->kind != FolderItemFile || rightItem->kind != FolderItemFile) return 0;
            const uint64_t l = FileTimeValue(leftItem->fileInfo->LastWriteTime);
            const uint64_t r = FileTimeValue(rightItem->fileInfo->LastWriteTime);
            // Times that count as the same leave no newer file, so neither side is replaced.
            if (SameWriteTime(l, r)) return 1;
            HandleConflict(leftItem, rightItem, leftFolder, rightFolder, l < r ? ConflictRightWins : ConflictLeftWins);
            return 1;
        }
        default:
            return 1;
    }
}

// Finds a name free on both sides by counting up. If CopyStr were " copy ", then "plan.txt" would
// start at "plan copy 1.txt", and "plan copy 2.txt" at "plan copy 3.txt" instead of gaining a
// second mark. After 501 taken candidates it gives null, which ConflictKeepBoth answers with 0.
String CFolderSynchronizer::GetCopyName(const char16_t* itemName, CFolder* leftFolder, CFolder* rightFolder) {
    Checked(itemName, u"Argument ItemName is NULL");
    Checked(leftFolder, u"Argument LeftFolder is NULL");
    Checked(rightFolder, u"Argument RightFolder is NULL");
    const String name(std::u16string_view{itemName});
    String base = name, extension(u"");
    const int dot = name.LastIndexOf(u".");
    if (dot >= 0) {
        extension = name.Substring(dot);
        base = name.Substring(0, dot);
    }
    int64_t number = 1;
    const int mark = CopyStr.get_Length() > 0 ? base.LastIndexOf(CopyStr) : -1;
    if (mark >= 0) {
        int n = 0;
        const String after = base.Substring(mark + CopyStr.get_Length());
        if (Platform::CUtil::TryParseInt(after, n) && n >= 1) {
            // Widened before adding, so that 2147483647 goes on to 2147483648 without overflow.
            number = static_cast<int64_t>(n) + 1;
            base = base.Substring(0, mark);
        }
    }
    IFileSystem* lfs = leftFolder->FileSystem;
    IFileSystem* rfs = rightFolder->FileSystem;
    for (int i = 0; i < 501; ++i) {
        const String candidate = String::Format(u"%s%s%I64d%s", base, CopyStr, number, extension);
        ++number;
        // No attributes on either side is taken as a free name; both have to be free, as the copy
        // may be written to both.
        if (lfs->GetFileAttributes_(lfs->CombinePath(leftFolder->DirFullPath, candidate)) ==
                Win32::INVALID_FILE_ATTRIBUTES &&
            rfs->GetFileAttributes_(rfs->CombinePath(rightFolder->DirFullPath, candidate)) ==
                Win32::INVALID_FILE_ATTRIBUTES)
            return candidate;
    }
    return String(nullptr);
}

// ---- CAdvancedFolderSynchronizer -------------------------------------------------------

CAdvancedFolderSynchronizer::CAdvancedFolderSynchronizer() = default;
CAdvancedFolderSynchronizer::~CAdvancedFolderSynchronizer() = default;

// The first of two calls: it counts and leaves Progress and the file systems set for PerformSync,
// which refuses to run without a Progress. The disk space figures go to the caller's estimator and
// are not checked here. 0 means that a cancel was seen between pairs, and totalBytes is then not
// written.
int CAdvancedFolderSynchronizer::PerformEstimation(uint64_t& totalBytes,
                                                   SmartPtr<CDiskSpaceEstimator> diskSpaceEstimator,
                                                   Platform::ICanceled* canceledInterface,
                                                   IFileSystem* localFileSystem, IFileSystem* remoteFileSystem) {
    Checked(diskSpaceEstimator.Get(), u"Argument diskSpaceEstimator is NULL");
    Checked(canceledInterface, u"Argument canceledInterface is NULL");
    Checked(localFileSystem, u"Argument localFileSystem is NULL");
    Checked(remoteFileSystem, u"Argument remoteFileSystem is NULL");
    DiskSpaceMessage = String(u"");
    SyncLog = new CSyncLog();
    DiskSpaceEstimator = diskSpaceEstimator;
    Progress = new CSyncProgress(nullptr);
    Canceled = canceledInterface;
    LeftFileSystem = localFileSystem;
    RightFileSystem = remoteFileSystem;
    Mode = 1;
    for (int i = 0; i < FolderPairs->get_Count(); ++i) {
        if (IsCanceled()) return 0;
        Sync(FolderPairs->get_Item(i)->leftFolder, FolderPairs->get_Item(i)->rightFolder);
    }
    totalBytes = Progress->Total;
    return 1;
}

// Goes over the pairs again with the total of PerformEstimation. Failures of single files are
// found in the caller's syncLog and do not change the result, and a lost link leaves as an
// exception, where SynchronizePairs would turn it into a result.
SyncResult CAdvancedFolderSynchronizer::PerformSync(Platform::ISimpleProgress* progress,
                                                    Platform::ICanceled* canceledInterface,
                                                    SmartPtr<CSyncLog> syncLog) {
    Checked(progress, u"Argument progress is NULL");
    Checked(canceledInterface, u"Argument canceledInterface is NULL");
    Checked(syncLog.Get(), u"Argument syncLog is NULL");
    if (!Progress) return SyncResultNotEstimated;
    SyncLog = syncLog;
    SmartPtr<Platform::ISimpleProgress> forwarder = new CSimpleProgressForwarder(progress);
    SmartPtr<Platform::CProgressStageAdapter> adapter = new Platform::CProgressStageAdapter(forwarder, Progress->Total);
    Progress->Progress = adapter.Get();
    // The adapter is local while Progress lives on, so the pointer is taken back on each way out.
    // `detach` is declared before `pass` and so runs after it, which lets the copies that end with
    // the pass still show their progress.
    struct Detach {
        CSyncProgress* p;
        ~Detach() { p->Progress = nullptr; }
    } detach{Progress.Get()};
    Canceled = canceledInterface;
    Mode = 0;
    adapter->SetRange(400);
    Progress->LastReported = 0;
    if (Progress->Total == 0) Progress->Total = 1;
    CopyPassScope pass(this);
    for (int i = 0; i < FolderPairs->get_Count(); ++i) {
        // Returning without Finish makes the pass scope wait for the copies, apply what they did
        // and drop what they threw.
        if (IsCanceled()) return SyncResultCanceled;
        Sync(FolderPairs->get_Item(i)->leftFolder, FolderPairs->get_Item(i)->rightFolder);
        RetireCopies(true);
    }
    pass.Finish();
    adapter->SetStatus(1);
    return SyncResultCompleted;
}

}  // namespace OrvelleLib
