#include "OrvelleLib/FileOperations/FileOperations.h"

#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "Base/Exception.h"
#include "OrvelleLib/FileOperations/DiskSpaceEstimator.h"
#include "OrvelleLib/FileSystems/FileDataBlock.h"
#include "OrvelleLib/FileSystems/FileSystem.h"
#include "OrvelleLib/FileSystems/FileSystemUtil.h"
#include "OrvelleLib/FileOperations/FolderCopyBatch.h"
#include "OrvelleLib/FileOperations/ParallelFileCopy.h"
#include "OsLayer/Files/Names.h"
#include "OsLayer/Files/TreeWalk.h"

namespace OrvelleLib {

namespace {

constexpr Win32::DWORD kCopyBlock = 0x100000;

const char16_t kOverwriteText[] = u"The file '%s' already exists.\n\nDo you want to overwrite it?";
const char16_t kMergeText[] = u"The folder '%s' already exists.\n\nDo you want to merge with this folder?";
const char16_t kCannotAccess[] = u"Cannot access '%s'";
const char16_t kCannotCreateFolder[] = u"Cannot create folder %s";
const char16_t kErrorMoving[] = u"Error moving '%s' to '%s'";
const char16_t kErrorDeleting[] = u"Error deleting '%s'";
const char16_t kLeftOutCopy[] = u"These items in '%s' were left out of the copy:\n%s";
const char16_t kLeftOutMove[] =
    u"'%s' was not moved: these items in it could not be copied, so it stays where it is:\n%s";
const char16_t kLeftOutLink[] = u"%s: a link";
const char16_t kLeftOutSpecial[] = u"%s: not a regular file (a pipe, socket or device)";
const char16_t kLeftOutMore[] = u"... and %d more";
const char16_t kChangedDuringMove[] = u"These items in '%s' were not moved, because they changed during the move:\n%s";
constexpr size_t kLeftOutShown = 20;
// Temporary names tried before a copy gives up (each taken by an entry that
// is not the copy's own).
constexpr uint32_t kTemporaryNameTries = 8;

void Check(bool ok, const char16_t* message) {
    if (!ok) HV_THROW(new Base::ArgumentNullException(message));
}

bool HasText(const Base::String& s) { return !s.IsNull() && s.get_Length() > 0; }

char16_t LowerFirst(const Base::String& path) {
    if (path.IsNull() || path.get_Length() == 0) return 0;
    char16_t c = path.get_Chars(0);
    return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c;
}

// Closes a handle; a file system that throws (a lost link) is not allowed to
// hide the error that is already on its way.
void CloseQuietly(IFileSystem* fs, void*& handle) {
    if (handle == Win32::INVALID_HANDLE_VALUE) return;
    void* h = handle;
    handle = Win32::INVALID_HANDLE_VALUE;
    try {
        fs->CloseFile(h);
    } catch (Base::Exception* e) {
        delete e;
    }
}

// Closes the handles still open when an exception leaves a copy attempt.
struct HandleGuard {
    IFileSystem* fs;
    void*& handle;
    ~HandleGuard() { CloseQuietly(fs, handle); }
};

// True when no two entries of the list have names that are the same without
// case (as a path look-up compares them).
bool NamesDifferWithoutCase(const std::vector<Base::SmartPtr<CFileInfo>>& files) {
    std::unordered_set<std::u16string> seen;
    for (const Base::SmartPtr<CFileInfo>& file : files)
        if (!seen.insert(Os::Fs::FoldForCompare(file->Name.View())).second) return false;
    return true;
}

bool SameTime(const Win32::FILETIME& a, const Win32::FILETIME& b) {
    return a.dwLowDateTime == b.dwLowDateTime && a.dwHighDateTime == b.dwHighDateTime;
}

// True when two paths of one file system name the same file or folder: the
// same text, or texts that differ only in case (the look-up then finds one
// entry for both) naming entries with the same record.
bool IsSameEntry(IFileSystem* fs, const Base::String& a, const Base::String& b) {
    if (Base::String::CompareNoCase(a, b) != 0) return false;
    if (a == b) return true;
    Base::SmartPtr<CFileInfo> x = fs->GetFileInfo(a);
    Base::SmartPtr<CFileInfo> y = fs->GetFileInfo(b);
    return x && y && x->Size == y->Size && x->Attributes == y->Attributes &&
           SameTime(x->LastWriteTime, y->LastWriteTime) && SameTime(x->CreationTime, y->CreationTime);
}

// Whether a file as it is now is still the one a copy read: the same size,
// last-write time and creation time (the birth time where the file system
// keeps one), and still a plain file.
bool IsStillTheEntryThatArrived(const CFileInfo& arrived, const CFileInfo& now) {
    constexpr uint32_t kKind =
        Win32::FILE_ATTRIBUTE_DIRECTORY | Win32::FILE_ATTRIBUTE_REPARSE_POINT | Win32::FILE_ATTRIBUTE_DEVICE;
    return arrived.Size == now.Size && SameTime(arrived.LastWriteTime, now.LastWriteTime) &&
           SameTime(arrived.CreationTime, now.CreationTime) && ((arrived.Attributes ^ now.Attributes) & kKind) == 0;
}

}  // namespace

bool IsSameVolume(CFolder* a, CFolder* b) {
    if (!a || !b) return false;
    return a->FileSystem == b->FileSystem && LowerFirst(a->DirFullPath) == LowerFirst(b->DirFullPath);
}

// ---- CCopyFileOperation -------------------------------------------------------------

CCopyFileOperation::CCopyFileOperation(Base::SmartPtr<CFolder> SourceFolder, Base::SmartPtr<CFileInfo> SourceFile,
                                       Base::SmartPtr<CFolder> DestFolder)
    : m_SourceFolder(SourceFolder), m_SourceFile(SourceFile), m_DestFolder(DestFolder) {
    Check(SourceFolder, u"Argument SourceFolder is NULL");
    Check(SourceFile, u"Argument SourceFile is NULL");
    Check(DestFolder, u"Argument DestFolder is NULL");
    m_DestFileName = SourceFile->Name;
    m_ProgressText = FileOperationString(30017);
}

CCopyFileOperation::CCopyFileOperation(Base::SmartPtr<CFolder> SourceFolder, Base::SmartPtr<CFileInfo> SourceFile,
                                       Base::SmartPtr<CFolder> DestFolder, Base::String DestFileName)
    : m_SourceFolder(SourceFolder), m_SourceFile(SourceFile), m_DestFolder(DestFolder), m_DestFileName(DestFileName) {
    Check(SourceFolder, u"Argument SourceFolder is NULL");
    Check(SourceFile, u"Argument SourceFile is NULL");
    Check(DestFolder, u"Argument DestFolder is NULL");
    Check(HasText(DestFileName), u"Argument DestFileName is NULL or empty");
    m_ProgressText = FileOperationString(30017);
}

CCopyFileOperation::~CCopyFileOperation() = default;

int CCopyFileOperation::EstimateSize(uint64_t& bytes, CDiskSpaceEstimator* estimator) {
    bytes = m_SourceFile->Size;
    if (estimator) estimator->AddRequiredSpace(bytes, m_DestFolder);
    return 1;
}

bool CCopyFileOperation::BuildPaths(Base::String& source, Base::String& destination) {
    return JoinName(m_SourceFolder, m_SourceFile->Name, source) && JoinName(m_DestFolder, m_DestFileName, destination);
}

bool FileExistsUnderExactName(CFolder* folder, const Base::String& name) {
    IFileSystem* fs = folder->FileSystem;
    if (!fs->FileExists(fs->CombinePath(folder->DirFullPath, name))) return false;
    // The look-up also finds a case twin ("A.txt" for "a.txt"): only the
    // folder's listing tells the names apart. A folder that cannot be listed
    // counts the file as there (the user is asked).
    Base::SmartPtr<Base::List<Base::SmartPtr<CFileInfo>>> files = fs->GetFiles(folder->DirFullPath);
    if (!files) return true;
    for (int i = 0; i < files->get_Count(); ++i)
        if (files->get_Item(i) && files->get_Item(i)->Name == name) return true;
    return false;
}

bool CCopyFileOperation::ConfirmOverwrite(const Base::String&, bool& overwrite) {
    overwrite = false;
    if (m_DestinationFolderIsNew) return true;
    const bool exists = m_DestinationNames ? m_DestinationNames->count(std::u16string(m_DestFileName.View())) != 0
                                           : FileExistsUnderExactName(m_DestFolder, m_DestFileName);
    if (!exists) return true;
    Answer a = AskQuestion(QuestionType::FileExists,
                           Base::String::Format(kOverwriteText, LocationText(m_DestFolder, m_DestFileName)));
    if (a == Answer::Yes) {
        overwrite = true;
        return true;
    }
    m_PendingRetryAnswer = a == Answer::Cancel ? RetryAnswerFromQuestion(Answer::Cancel)
                                               : RetryAnswerFromQuestion(Answer::No);
    return false;
}

void* CCopyFileOperation::BeginDestination(const Base::String& destination, bool overwrite, Win32::DWORD shareMode) {
    AbandonDestination();
    IFileSystem* fs = m_DestFolder->FileSystem;
    if (overwrite) {
        // Held until the copy is complete: opening it checks that it may be
        // replaced (not read-only, not the source itself) and cuts nothing.
        m_HeldDestination = fs->CreateFile_(destination, Win32::GENERIC_WRITE,
                                            Win32::FILE_SHARE_READ | Win32::FILE_SHARE_WRITE | Win32::FILE_SHARE_DELETE,
                                            Win32::OPEN_EXISTING, 0);
        if (m_HeldDestination == Win32::INVALID_HANDLE_VALUE) {
            SetLastErrorFrom(fs);
            // Gone since the question: there is nothing left to replace.
            if (m_LastError != Win32::ERROR_FILE_NOT_FOUND) return Win32::INVALID_HANDLE_VALUE;
            m_LastError = 0;
        }
    }
    for (uint32_t attempt = 0; attempt < kTemporaryNameTries; ++attempt) {
        Base::String path;
        if (!JoinName(m_DestFolder, TemporaryCopyName(m_DestFileName, attempt), path)) break;
        void* h = fs->CreateFile_(path, Win32::GENERIC_WRITE, shareMode, Win32::CREATE_NEW,
                                  Win32::FILE_FLAG_SEQUENTIAL_SCAN);
        if (h != Win32::INVALID_HANDLE_VALUE) {
            m_TemporaryPath = path;
            return h;
        }
        SetLastErrorFrom(fs);
        // Taken by an entry that is not this copy's: the next name.
        if (m_LastError != Win32::ERROR_FILE_EXISTS && m_LastError != Win32::ERROR_ALREADY_EXISTS) break;
    }
    CloseQuietly(fs, m_HeldDestination);
    return Win32::INVALID_HANDLE_VALUE;
}

int CCopyFileOperation::FinishDestination(const Base::String& destination) {
    IFileSystem* fs = m_DestFolder->FileSystem;
    int ok = fs->RenameFile(m_TemporaryPath, destination);
    if (!ok) {
        SetLastErrorFrom(fs);
        if (m_HeldDestination != Win32::INVALID_HANDLE_VALUE && m_LastError == Win32::ERROR_ALREADY_EXISTS) {
            // A file server that cannot replace the held file (an older one),
            // or another file in its place by now: the user chose to
            // overwrite, so the file there goes first (into its recycle bin).
            ok = fs->DeleteFile_(destination) && fs->RenameFile(m_TemporaryPath, destination);
            if (!ok) SetLastErrorFrom(fs);
        }
    }
    if (ok) m_TemporaryPath = Base::String(nullptr);
    CloseQuietly(fs, m_HeldDestination);
    if (!ok) AbandonDestination();
    return ok;
}

void CCopyFileOperation::AbandonDestination() {
    IFileSystem* fs = m_DestFolder->FileSystem;
    if (!m_TemporaryPath.IsNull()) {
        const Base::String path = m_TemporaryPath;
        m_TemporaryPath = Base::String(nullptr);
        try {
            fs->DeleteFile_(path);
        } catch (Base::Exception* e) {
            // The destination's computer is out of reach: its file server
            // removes the unfinished copy it made.
            delete e;
        }
    }
    CloseQuietly(fs, m_HeldDestination);
}

OpResult CCopyFileOperation::Run() {
    OpResult result;
    try {
        result = CFileOperation::Run();
    } catch (...) {
        // A lost link (or any other exception) leaves no partial copy.
        AbandonDestination();
        throw;
    }
    AbandonDestination();
    return result;
}

int CCopyFileOperation::ExecuteOnce() {
    AbandonDestination();
    Base::String sourcePath, destPath;
    if (!BuildPaths(sourcePath, destPath)) return 0;
    bool overwrite = false;
    if (!ConfirmOverwrite(destPath, overwrite)) return 0;
    IFileSystem* srcFs = m_SourceFolder->FileSystem;
    IFileSystem* dstFs = m_DestFolder->FileSystem;

    void* source = srcFs->CreateFile_(sourcePath, Win32::GENERIC_READ, Win32::FILE_SHARE_READ, Win32::OPEN_EXISTING,
                                      Win32::FILE_FLAG_SEQUENTIAL_SCAN);
    if (source == Win32::INVALID_HANDLE_VALUE) {
        SetLastErrorFrom(srcFs);
        return 0;
    }
    HandleGuard sourceGuard{srcFs, source};
    void* dest = BeginDestination(destPath, overwrite, Win32::FILE_SHARE_READ | Win32::FILE_SHARE_DELETE);
    if (dest == Win32::INVALID_HANDLE_VALUE) return 0;
    HandleGuard destGuard{dstFs, dest};
    SetText(Base::String::Format(m_ProgressText, sourcePath));

    std::unique_ptr<CFileDataBlock> block(new CFileDataBlock(srcFs, dstFs, kCopyBlock));
    int result = 0;
    for (;;) {
        if (IsCanceled()) break;
        if (!block->Ready()) {
            m_LastError = Win32::ERROR_NOT_ENOUGH_MEMORY;
            break;
        }
        Win32::DWORD read = 0;
        if (!block->Read(source, kCopyBlock, &read)) {
            SetLastErrorFrom(srcFs);
            break;
        }
        // A block that arrives after the copy was cancelled is not written.
        if (IsCanceled()) break;
        if (read == 0) {
            Win32::FILETIME lastWrite = m_SourceFile->LastWriteTime;
            if (dstFs->SetFileTime_(dest, nullptr, nullptr, &lastWrite))
                result = 1;
            else
                SetLastErrorFrom(dstFs);
            break;
        }
        Win32::DWORD written = 0;
        if (!block->Write(dest, read, &written)) {
            SetLastErrorFrom(dstFs);
            break;
        }
        if (written < read) break;
        Tick(written);
    }
    block.reset();
    void* s = source;
    source = Win32::INVALID_HANDLE_VALUE;
    srcFs->CloseFile(s);
    void* d = dest;
    dest = Win32::INVALID_HANDLE_VALUE;
    if (!dstFs->CloseFile(d) && result) {
        // The data may not have reached the disk: the copy is not done.
        SetLastErrorFrom(dstFs);
        result = 0;
    }
    if (result) return FinishDestination(destPath);
    AbandonDestination();
    return 0;
}

Base::String CCopyFileOperation::GetErrorText() {
    m_ErrorMessage = Base::String::Format(u"Error copying '%s'\n to '%s'", LocationText(m_SourceFolder, m_SourceFile->Name),
                                          LocationText(m_DestFolder, m_DestFileName));
    return CFileOperation::GetErrorText();
}

// ---- CCopyDirectoryOperation -----------------------------------------------------------

CCopyDirectoryOperation::CCopyDirectoryOperation(Base::SmartPtr<CFolder> SourceBaseFolder, Base::String SubFolder,
                                                 Base::SmartPtr<CFolder> DestBaseFolder)
    : m_SourceBaseFolder(SourceBaseFolder), m_SourceSubFolder(SubFolder), m_DestBaseFolder(DestBaseFolder),
      m_DestSubFolder(SubFolder) {
    Check(SourceBaseFolder, u"Argument SourceBaseFolder is NULL");
    Check(HasText(SubFolder), u"Argument SubFolder is NULL or empty");
    Check(DestBaseFolder, u"Argument DestBaseFolder is NULL");
    m_ProgressText = FileOperationString(30017);
}

CCopyDirectoryOperation::CCopyDirectoryOperation(Base::SmartPtr<CFolder> SourceBaseFolder,
                                                 Base::String SourceSubFolder, Base::SmartPtr<CFolder> DestBaseFolder,
                                                 Base::String DestSubFolder)
    : m_SourceBaseFolder(SourceBaseFolder), m_SourceSubFolder(SourceSubFolder), m_DestBaseFolder(DestBaseFolder),
      m_DestSubFolder(DestSubFolder) {
    Check(SourceBaseFolder, u"Argument SourceBaseFolder is NULL");
    Check(HasText(SourceSubFolder), u"Argument SourceSubFolder is NULL or empty");
    Check(DestBaseFolder, u"Argument DestBaseFolder is NULL");
    Check(HasText(DestSubFolder), u"Argument DestSubFolder is NULL or empty");
    m_ProgressText = FileOperationString(30017);
}

CCopyDirectoryOperation::~CCopyDirectoryOperation() = default;

namespace {
bool IsRealDirectory(IFileSystem* fs, const Base::String& path) {
    Win32::DWORD a = fs->GetFileAttributes_(path);
    return a != Win32::INVALID_FILE_ATTRIBUTES && (a & Win32::FILE_ATTRIBUTE_DIRECTORY) &&
           !(a & Win32::FILE_ATTRIBUTE_REPARSE_POINT);
}
}  // namespace

int CCopyDirectoryOperation::GetDirSize(Base::SmartPtr<CFolder> Folder, uint64_t& size) {
    if (!Folder) HV_THROW(new Base::ArgumentNullException(u"Argument Folder is NULL"));
    size = 0;
    IFileSystem* fs = Folder->FileSystem;
    if (!IsRealDirectory(fs, Folder->DirFullPath)) return 1;
    // Walked with a stack of its own, at most kMaxTreeDepth folders deep (a
    // peer may report an endless chain); a deeper folder fails the walk.
    struct Pending {
        Base::String path;
        int depth;
    };
    std::vector<Pending> pending{{Folder->DirFullPath, 1}};
    while (!pending.empty()) {
        const Pending at = pending.back();
        pending.pop_back();
        Base::SmartPtr<Base::List<Base::SmartPtr<CFileInfo>>> files = fs->GetFiles(at.path);
        if (!files) return 0;
        for (int i = 0; i < files->get_Count(); ++i) {
            const Base::SmartPtr<CFileInfo>& f = files->get_Item(i);
            if (f && !(f->Attributes & Win32::FILE_ATTRIBUTE_REPARSE_POINT)) size = SaturatingAdd(size, f->Size);
        }
        Base::SmartPtr<Base::List<Base::SmartPtr<CFileInfo>>> subFolders = fs->GetSubFolders(at.path);
        if (!subFolders) return 0;
        for (int i = 0; i < subFolders->get_Count(); ++i) {
            const Base::SmartPtr<CFileInfo>& f = subFolders->get_Item(i);
            // A name that is not plain is not followed (the copy refuses it too).
            if (!f || !Os::Fs::IsSafePeerName(f->Name)) continue;
            if (f->Attributes & Win32::FILE_ATTRIBUTE_REPARSE_POINT) continue;
            if (at.depth + 1 >= Os::Fs::kMaxTreeDepth) return 0;
            pending.push_back({fs->CombinePath(at.path, f->Name), at.depth + 1});
        }
    }
    return 1;
}

int CCopyDirectoryOperation::EstimateSize(uint64_t& bytes, CDiskSpaceEstimator* estimator) {
    bytes = 0;
    Base::String path;
    if (Os::Fs::IsSafePeerName(m_SourceSubFolder))
        GetDirSize(new CFolder(m_SourceBaseFolder->FileSystem->CombinePath(m_SourceBaseFolder->DirFullPath,
                                                                           m_SourceSubFolder),
                               m_SourceBaseFolder->FileSystem),
                   bytes);
    if (estimator) estimator->AddRequiredSpace(bytes, m_DestBaseFolder);
    return 1;
}

OpResult CCopyDirectoryOperation::Run() {
    m_LeftOut.clear();
    m_Arrived.clear();
    const OpResult r = CopyDir(m_SourceBaseFolder, m_SourceSubFolder, m_DestBaseFolder, m_DestSubFolder);
    if (m_ReportLeftOut && !m_LeftOut.empty() && (r == OpResult::Done || r == OpResult::Skipped))
        ShowError(Base::String::Format(kLeftOutCopy, LocationText(m_SourceBaseFolder, m_SourceSubFolder),
                                       LeftOutList(m_LeftOut)));
    return r;
}

Base::String CCopyDirectoryOperation::LeftOutList(const std::vector<Base::String>& leftOut) {
    std::u16string text;
    for (size_t i = 0; i < leftOut.size() && i < kLeftOutShown; ++i) {
        if (i) text += u"\n";
        text += leftOut[i].View();
    }
    if (leftOut.size() > kLeftOutShown) {
        text += u"\n";
        text += Base::String::Format(kLeftOutMore, static_cast<int>(leftOut.size() - kLeftOutShown)).View();
    }
    return Base::String(std::u16string_view(text));
}

void CCopyDirectoryOperation::LeaveOut(CFolder* folder, const Base::String& name, bool special) {
    m_LeftOut.push_back(Base::String::Format(special ? kLeftOutSpecial : kLeftOutLink, LocationText(folder, name)));
}

struct CCopyDirectoryOperation::Level {
    Base::SmartPtr<CFolder> source, dest;
    Base::SmartPtr<Base::List<Base::SmartPtr<CFileInfo>>> subFolders;
    int next = 0;
};

OpResult CCopyDirectoryOperation::CopyDir(Base::SmartPtr<CFolder> SourceBaseFolder, Base::String SourceSubFolder,
                                          Base::SmartPtr<CFolder> DestBaseFolder, Base::String DestSubFolder) {
    Check(SourceBaseFolder, u"Argument SourceBaseFolder is NULL");
    Check(HasText(SourceSubFolder), u"Argument SourceSubFolder is NULL or empty");
    Check(DestBaseFolder, u"Argument DestBaseFolder is NULL");
    Check(HasText(DestSubFolder), u"Argument DestSubFolder is NULL or empty");
    bool skipped = false;
    std::vector<Level> levels(1);
    OpResult r = EnterFolder(SourceBaseFolder, SourceSubFolder, DestBaseFolder, DestSubFolder, levels.back(), skipped);
    if (r != OpResult::Done) return r;
    while (!levels.empty()) {
        if (levels.back().next >= levels.back().subFolders->get_Count()) {
            levels.pop_back();
            continue;
        }
        if (IsCanceled()) return OpResult::Canceled;
        const Base::SmartPtr<CFolder> source = levels.back().source, dest = levels.back().dest;
        const Base::SmartPtr<CFileInfo> sub = levels.back().subFolders->get_Item(levels.back().next++);
        if (!sub || (sub->Attributes & Win32::FILE_ATTRIBUTE_REPARSE_POINT)) {
            // A link to a folder is not followed.
            if (sub) LeaveOut(source, sub->Name, false);
            skipped = true;
            continue;
        }
        const Base::String name = sub->Name.get_Length() ? sub->Name : Base::String(u".");
        Level level;
        r = EnterFolder(source, name, dest, name, level, skipped);
        if (r == OpResult::Skipped) {
            skipped = true;
            continue;
        }
        if (r != OpResult::Done) return r;
        levels.push_back(std::move(level));
    }
    return skipped ? OpResult::Skipped : OpResult::Done;
}

OpResult CCopyDirectoryOperation::EnterFolder(Base::SmartPtr<CFolder> sourceBase, const Base::String& sourceName,
                                              Base::SmartPtr<CFolder> destBase, const Base::String& destName,
                                              Level& level, bool& skipped) {
    if (IsCanceled()) return OpResult::Canceled;
    IFileSystem* srcFs = sourceBase->FileSystem;
    IFileSystem* dstFs = destBase->FileSystem;

    Base::String destPath, sourcePath;
    // A name that is not plain fails like a folder that cannot be created.
    while (!JoinName(destBase, destName, destPath) || !JoinName(sourceBase, sourceName, sourcePath)) {
        m_ErrorMessage = Base::String::Format(kCannotCreateFolder, LocationText(destBase, destName));
        RetryAnswer a = AskRetry();
        if (a == RetryAnswer::TryAgain) continue;
        return a == RetryAnswer::Continue ? OpResult::Skipped : OpResult::Canceled;
    }
    Base::SmartPtr<CFolder> destFolder = new CFolder(destPath, dstFs);
    Base::SmartPtr<CFolder> sourceFolder = new CFolder(sourcePath, srcFs);

    if (!IsRealDirectory(srcFs, sourcePath)) {
        ShowError(Base::String::Format(kCannotAccess, LocationText(srcFs, sourcePath)));
        return OpResult::Failed;
    }
    // Most destinations are new: the folder is made with one call, and only
    // when that fails is it asked whether the folder is there to merge into
    // (a folder that is there is never made anew, so nothing is lost). The
    // error shown is that of a second attempt, made right before it is read.
    // A folder whose path would pass the destination's path limit is not
    // made: its failure is the one the user is asked about, and nothing
    // below it is tried.
    bool createdHere = dstFs->CreateFolder(destPath) != 0;
    if (!createdHere) {
        if (dstFs->FolderExists(destPath)) {
            Answer a = AskQuestion(QuestionType::FolderExists,
                                   Base::String::Format(kMergeText, LocationText(destBase, destName)));
            if (a == Answer::Cancel) return OpResult::Canceled;
            if (a != Answer::Yes) return OpResult::Skipped;
        } else {
            while (!dstFs->CreateFolder(destPath)) {
                SetLastErrorFrom(dstFs);
                m_ErrorMessage = Base::String::Format(kCannotCreateFolder, LocationText(destBase, destName));
                RetryAnswer a = AskRetry();
                if (a == RetryAnswer::TryAgain) continue;
                return a == RetryAnswer::Continue ? OpResult::Skipped : OpResult::Canceled;
            }
            createdHere = true;
        }
    }

    Base::SmartPtr<Base::List<Base::SmartPtr<CFileInfo>>> files = srcFs->GetFiles(sourcePath);
    if (!files) {
        ShowError(Base::String::Format(kCannotAccess, LocationText(srcFs, sourcePath)));
        return OpResult::Failed;
    }
    OpResult r = CopyFiles(sourceFolder, destFolder, files, createdHere, skipped);
    if (r != OpResult::Done) return r;

    // A listing that fails (a lost reply reads as null) is a failure of this
    // folder, never an empty folder.
    Base::SmartPtr<Base::List<Base::SmartPtr<CFileInfo>>> subFolders;
    while (!(subFolders = srcFs->GetSubFolders(sourcePath))) {
        if (IsCanceled()) return OpResult::Canceled;
        SetLastErrorFrom(srcFs);
        m_ErrorMessage = Base::String::Format(kCannotAccess, LocationText(srcFs, sourcePath));
        RetryAnswer a = AskRetry();
        if (a == RetryAnswer::TryAgain) continue;
        return a == RetryAnswer::Continue ? OpResult::Skipped : OpResult::Canceled;
    }
    level.source = sourceFolder;
    level.dest = destFolder;
    level.subFolders = subFolders;
    level.next = 0;
    if (m_RecordArrived) {
        ArrivedFolder arrived;
        arrived.parentPath = sourceBase->DirFullPath;
        arrived.name = sourceName;
        arrived.path = sourcePath;
        arrived.files = files;
        for (int i = 0; i < subFolders->get_Count(); ++i)
            if (const Base::SmartPtr<CFileInfo>& sub = subFolders->get_Item(i))
                arrived.subFolders.insert(std::u16string(sub->Name.View()));
        m_Arrived.push_back(std::move(arrived));
    }
    return OpResult::Done;
}

OpResult CCopyDirectoryOperation::CopyFiles(Base::SmartPtr<CFolder> sourceFolder, Base::SmartPtr<CFolder> destFolder,
                                            const Base::SmartPtr<Base::List<Base::SmartPtr<CFileInfo>>>& files,
                                            bool createdHere, bool& skipped) {
    // Links and special files are not copied; the folder is then not
    // copied whole, and the entry is reported.
    std::vector<Base::SmartPtr<CFileInfo>> wanted;
    for (int i = 0; i < files->get_Count(); ++i) {
        const Base::SmartPtr<CFileInfo>& file = files->get_Item(i);
        if (!file) {
            skipped = true;
        } else if (file->Attributes & (Win32::FILE_ATTRIBUTE_REPARSE_POINT | Win32::FILE_ATTRIBUTE_DEVICE)) {
            LeaveOut(sourceFolder, file->Name, !(file->Attributes & Win32::FILE_ATTRIBUTE_REPARSE_POINT));
            skipped = true;
        } else {
            wanted.push_back(file);
        }
    }
    // Into a folder created just now no copy can overwrite anything (each
    // creates exactly its own name). Into one that was there, the exact
    // names its listing gives decide which files exist (one listing for
    // the folder instead of a look-up per file). Case twins are copied one
    // after another, never side by side, so that on a destination that
    // ignores case the second fails as existing instead of racing the first.
    const bool namesDistinct = NamesDifferWithoutCase(wanted);
    std::shared_ptr<std::unordered_set<std::u16string>> destNames;
    if (!createdHere && !wanted.empty()) {
        if (Base::SmartPtr<Base::List<Base::SmartPtr<CFileInfo>>> there =
                destFolder->FileSystem->GetFiles(destFolder->DirFullPath)) {
            destNames = std::make_shared<std::unordered_set<std::u16string>>();
            for (int i = 0; i < there->get_Count(); ++i)
                if (there->get_Item(i)) destNames->insert(std::u16string(there->get_Item(i)->Name.View()));
        }
    }
    // Consecutive small files are copied several at a time (FolderCopyBatch.h);
    // the others one after another, in list order.
    std::vector<Base::SmartPtr<CFileInfo>> small;
    auto copyOne = [&](const Base::SmartPtr<CFileInfo>& file) {
        Base::SmartPtr<CCopyFileParallelOperation> copy = new CCopyFileParallelOperation(
            sourceFolder, file, destFolder, file->Name.get_Length() ? file->Name : Base::String(u"."));
        copy->set_ShowProgressText(get_ShowProgressText());
        copy->set_ProgressText(get_ProgressText());
        copy->set_DestinationFolderIsNew(createdHere);
        copy->set_DestinationNames(destNames);
        return ExecuteSubOperation(copy);
    };
    // Copies the small files gathered so far; Done or Skipped to go on.
    auto copySmall = [&]() -> OpResult {
        size_t handled = 0;
        OpResult r = OpResult::Done;
        if (small.size() > 1 && namesDistinct) {
            SmallFileBatchContext context;
            context.sourceFolder = sourceFolder;
            context.destFolder = destFolder;
            context.progressText = get_ProgressText();
            context.showProgressText = get_ShowProgressText();
            context.progress = m_Progress;
            context.cancel = m_Cancel;
            context.handler = m_ErrorHandler;
            context.destinationIsNew = createdHere;
            context.destinationNames = destNames;
            r = RunSmallFileBatch(context, small, handled);
        }
        for (size_t i = handled; i < small.size() && (r == OpResult::Done || r == OpResult::Skipped); ++i) {
            if (IsCanceled()) {
                r = OpResult::Canceled;
                break;
            }
            OpResult one = copyOne(small[i]);
            if (one == OpResult::Skipped)
                r = OpResult::Skipped;
            else if (one != OpResult::Done)
                r = one;
        }
        small.clear();
        return r;
    };
    for (const Base::SmartPtr<CFileInfo>& file : wanted) {
        if (file->Size < kBatchFileSizeLimit) {
            small.push_back(file);
            continue;
        }
        OpResult r = copySmall();
        if (r == OpResult::Skipped)
            skipped = true;
        else if (r != OpResult::Done)
            return r;
        if (IsCanceled()) return OpResult::Canceled;
        r = copyOne(file);
        if (r == OpResult::Skipped)
            skipped = true;
        else if (r != OpResult::Done)
            return r;
    }
    OpResult r = copySmall();
    if (r == OpResult::Skipped)
        skipped = true;
    else if (r != OpResult::Done)
        return r;
    return OpResult::Done;
}

// ---- CMoveFileOperation ---------------------------------------------------------------------

CMoveFileOperation::CMoveFileOperation(Base::SmartPtr<CFolder> SourceFolder, Base::SmartPtr<CFileInfo> SourceFile,
                                       Base::SmartPtr<CFolder> DestFolder, Base::String DestFileName)
    : m_SourceFolder(SourceFolder), m_SourceFile(SourceFile), m_DestFolder(DestFolder), m_DestFileName(DestFileName) {
    Check(SourceFolder, u"Argument SourceFolder is NULL");
    Check(SourceFile, u"Argument SourceFile is NULL");
    Check(DestFolder, u"Argument DestFolder is NULL");
    Check(HasText(DestFileName), u"Argument DestFileName is NULL or empty");
    m_ProgressText = FileOperationString(30018);
}

CMoveFileOperation::~CMoveFileOperation() = default;

int CMoveFileOperation::EstimateSize(uint64_t& bytes, CDiskSpaceEstimator* estimator) {
    if (IsSameVolume(m_SourceFolder, m_DestFolder)) {
        bytes = 1;
        return 1;
    }
    bytes = m_SourceFile->Size + 1;
    if (estimator) estimator->AddRequiredSpace(m_SourceFile->Size, m_DestFolder);
    return 1;
}

OpResult CMoveFileOperation::Run() {
    Base::String sourcePath, destPath;
    const bool namesOk = JoinName(m_SourceFolder, m_SourceFile->Name, sourcePath) &&
                         JoinName(m_DestFolder, m_DestFileName, destPath);
    if (namesOk) SetText(Base::String::Format(m_ProgressText, sourcePath));
    if (!IsSameVolume(m_SourceFolder, m_DestFolder)) {
        Base::SmartPtr<CCopyFileParallelOperation> copy =
            new CCopyFileParallelOperation(m_SourceFolder, m_SourceFile, m_DestFolder, m_DestFileName);
        copy->set_ShowProgressText(0);
        OpResult r = ExecuteSubOperation(copy);
        if (r != OpResult::Done) return r;
        // The source goes only while it is still the file that was copied:
        // a version saved during the copy stays, and the user is told.
        Base::SmartPtr<CFileInfo> now = namesOk ? m_SourceFolder->FileSystem->GetFileInfo(sourcePath) : nullptr;
        if (namesOk && !now) {
            // Gone already (moved or deleted meanwhile): nothing to delete.
            Tick(1);
            return OpResult::Done;
        }
        if (now && !IsStillTheEntryThatArrived(*m_SourceFile, *now)) {
            ShowError(Base::String::Format(kChangedDuringMove, LocationText(m_SourceFolder->FileSystem, m_SourceFolder->DirFullPath),
                                           LocationText(m_SourceFolder, m_SourceFile->Name)));
            Tick(1);
            return OpResult::Skipped;
        }
        Base::SmartPtr<CDeleteFileOperation> del =
            new CDeleteFileOperation(m_SourceFolder, m_SourceFile->Name.get_Length() ? m_SourceFile->Name : Base::String(u"."));
        del->set_ShowProgressText(0);
        return ExecuteSubOperation(del);
    }
    IFileSystem* srcFs = m_SourceFolder->FileSystem;
    // Onto itself: nothing to ask and nothing to delete. A name that differs
    // only in case is renamed.
    const bool ontoItself = namesOk && IsSameEntry(srcFs, sourcePath, destPath);
    if (ontoItself && sourcePath == destPath) {
        Tick(1);
        return OpResult::Done;
    }
    if (namesOk && !ontoItself && FileExistsUnderExactName(m_DestFolder, m_DestFileName)) {
        Answer a = AskQuestion(QuestionType::FileExists,
                               Base::String::Format(kOverwriteText, LocationText(m_DestFolder, m_DestFileName)));
        if (a == Answer::Cancel) return OpResult::Canceled;
        if (a != Answer::Yes) return OpResult::Skipped;
        Base::SmartPtr<CDeleteFileOperation> del = new CDeleteFileOperation(m_DestFolder, m_DestFileName);
        del->set_ShowProgressText(0);
        OpResult r = ExecuteSubOperation(del);
        if (r != OpResult::Done) return r;
    }
    for (;;) {
        if (namesOk && srcFs->RenameFile(sourcePath, destPath)) {
            Tick(1);
            return OpResult::Done;
        }
        if (namesOk)
            SetLastErrorFrom(srcFs);
        else
            m_LastError = Win32::ERROR_INVALID_NAME;
        m_ErrorMessage = Base::String::Format(kErrorMoving, LocationText(m_SourceFolder, m_SourceFile->Name),
                                              LocationText(m_DestFolder, m_DestFileName));
        RetryAnswer a = AskRetry();
        if (a == RetryAnswer::TryAgain) continue;
        return a == RetryAnswer::Continue ? OpResult::Skipped : OpResult::Canceled;
    }
}

// ---- CMoveDirectoryOperation ---------------------------------------------------------------------

CMoveDirectoryOperation::CMoveDirectoryOperation(Base::SmartPtr<CFolder> SourceBaseFolder,
                                                 Base::String SourceSubFolder, Base::SmartPtr<CFolder> DestBaseFolder,
                                                 Base::String DestSubFolder)
    : m_SourceBaseFolder(SourceBaseFolder), m_SourceSubFolder(SourceSubFolder), m_DestBaseFolder(DestBaseFolder),
      m_DestSubFolder(DestSubFolder) {
    Check(SourceBaseFolder, u"Argument SourceBaseFolder is NULL");
    Check(HasText(SourceSubFolder), u"Argument SourceSubFolder is NULL or empty");
    Check(DestBaseFolder, u"Argument DestBaseFolder is NULL");
    Check(HasText(DestSubFolder), u"Argument DestSubFolder is NULL or empty");
    m_ProgressText = FileOperationString(30018);
}

CMoveDirectoryOperation::~CMoveDirectoryOperation() = default;

int CMoveDirectoryOperation::EstimateSize(uint64_t& bytes, CDiskSpaceEstimator* estimator) {
    if (IsSameVolume(m_SourceBaseFolder, m_DestBaseFolder)) {
        bytes = 1;
        return 1;
    }
    Base::SmartPtr<CCopyDirectoryOperation> copy =
        new CCopyDirectoryOperation(m_SourceBaseFolder, m_SourceSubFolder, m_DestBaseFolder, m_DestSubFolder);
    Base::SmartPtr<CDeleteDirectoryOperation> del = new CDeleteDirectoryOperation(m_SourceBaseFolder, m_SourceSubFolder);
    uint64_t copyBytes = 0, deleteBytes = 0;
    if (!copy->EstimateSize(copyBytes, estimator) || !del->EstimateSize(deleteBytes, estimator)) return 0;
    bytes = copyBytes + deleteBytes;
    return 1;
}

OpResult CMoveDirectoryOperation::CopyThenDelete() {
    // The copy refuses names that are not plain itself.
    Base::SmartPtr<CCopyDirectoryOperation> copy =
        new CCopyDirectoryOperation(m_SourceBaseFolder, m_SourceSubFolder, m_DestBaseFolder, m_DestSubFolder);
    copy->set_ProgressText(get_ProgressText());
    copy->set_ReportLeftOut(false);
    copy->set_RecordArrived(true);
    OpResult r = ExecuteSubOperation(copy);
    // What the copy left out keeps the source (the copy ends skipped), and
    // the user is told why it is still there.
    if (!copy->get_LeftOut().empty() && (r == OpResult::Done || r == OpResult::Skipped))
        ShowError(Base::String::Format(kLeftOutMove, LocationText(m_SourceBaseFolder, m_SourceSubFolder),
                                       CCopyDirectoryOperation::LeftOutList(copy->get_LeftOut())));
    if (r != OpResult::Done) return r;
    // Only what arrived goes; what changed or appeared meanwhile stays, and
    // the user is told which.
    std::vector<Base::String> kept;
    r = DeleteArrived(copy->get_Arrived(), kept);
    if (!kept.empty() && (r == OpResult::Done || r == OpResult::Skipped)) {
        ShowError(Base::String::Format(kChangedDuringMove, LocationText(m_SourceBaseFolder, m_SourceSubFolder),
                                       CCopyDirectoryOperation::LeftOutList(kept)));
        r = OpResult::Skipped;
    }
    if (r == OpResult::Done || r == OpResult::Skipped) Tick(1);
    return r;
}

OpResult CMoveDirectoryOperation::DeleteOne(const Base::String& folderPath, const Base::String& name, bool folder) {
    IFileSystem* fs = m_SourceBaseFolder->FileSystem;
    // Only names the copy could join (it refuses any other) are deleted.
    if (!Os::Fs::IsSafePeerName(name)) return OpResult::Skipped;
    const Base::String path = fs->CombinePath(folderPath, name);
    for (;;) {
        if (folder ? fs->DeleteFolder(path) : fs->DeleteFile_(path)) return OpResult::Done;
        SetLastErrorFrom(fs);
        m_ErrorMessage = Base::String::Format(kErrorDeleting, LocationText(fs, path));
        RetryAnswer a = AskRetry();
        if (a == RetryAnswer::TryAgain) continue;
        return a == RetryAnswer::Continue ? OpResult::Skipped : OpResult::Canceled;
    }
}

OpResult CMoveDirectoryOperation::DeleteArrived(const std::vector<CCopyDirectoryOperation::ArrivedFolder>& arrived,
                                                std::vector<Base::String>& kept) {
    IFileSystem* fs = m_SourceBaseFolder->FileSystem;
    OpResult result = OpResult::Done;
    auto keep = [&](const Base::String& folderPath, const Base::String& name) {
        kept.push_back(LocationText(fs, fs->CombinePath(folderPath, name)));
    };
    // Each folder comes before the folders inside it: from the back, every
    // folder's subfolders are dealt with before it.
    for (auto at = arrived.rbegin(); at != arrived.rend(); ++at) {
        if (IsCanceled()) return OpResult::Canceled;
        bool stays = false;
        Base::SmartPtr<Base::List<Base::SmartPtr<CFileInfo>>> files = fs->GetFiles(at->path);
        if (!files) {
            // Gone, or no longer listed: nothing of it is deleted.
            if (fs->GetFileAttributes_(at->path) != Win32::INVALID_FILE_ATTRIBUTES) keep(at->parentPath, at->name);
            continue;
        }
        std::unordered_map<std::u16string, const CFileInfo*> read;
        for (int i = 0; i < at->files->get_Count(); ++i)
            if (const Base::SmartPtr<CFileInfo>& f = at->files->get_Item(i)) read[std::u16string(f->Name.View())] = f.Get();
        for (int i = 0; i < files->get_Count(); ++i) {
            const Base::SmartPtr<CFileInfo>& now = files->get_Item(i);
            if (!now) continue;
            auto found = read.find(std::u16string(now->Name.View()));
            if (found == read.end() || !IsStillTheEntryThatArrived(*found->second, *now)) {
                keep(at->path, now->Name);
                stays = true;
                continue;
            }
            OpResult r = DeleteOne(at->path, now->Name, false);
            if (r == OpResult::Canceled) return r;
            if (r == OpResult::Skipped) {
                result = OpResult::Skipped;
                stays = true;
            }
        }
        // A subfolder still there kept something (said above), or is new.
        Base::SmartPtr<Base::List<Base::SmartPtr<CFileInfo>>> subFolders = fs->GetSubFolders(at->path);
        if (!subFolders) {
            stays = true;
        } else {
            for (int i = 0; i < subFolders->get_Count(); ++i) {
                const Base::SmartPtr<CFileInfo>& sub = subFolders->get_Item(i);
                if (!sub) continue;
                stays = true;
                if (!at->subFolders.count(std::u16string(sub->Name.View()))) keep(at->path, sub->Name);
            }
        }
        if (stays) continue;
        // Empty once more right before it goes: a file that arrived in it
        // this moment stays, with the folder.
        Base::SmartPtr<Base::List<Base::SmartPtr<CFileInfo>>> last = fs->GetFiles(at->path);
        if (!last || last->get_Count() != 0) {
            if (last)
                for (int i = 0; i < last->get_Count(); ++i)
                    if (last->get_Item(i)) keep(at->path, last->get_Item(i)->Name);
            continue;
        }
        OpResult r = DeleteOne(at->parentPath, at->name, true);
        if (r == OpResult::Canceled) return r;
        if (r == OpResult::Skipped) result = OpResult::Skipped;
    }
    return result;
}

OpResult CMoveDirectoryOperation::Run() {
    Base::String sourcePath, destPath;
    const bool namesOk = JoinName(m_SourceBaseFolder, m_SourceSubFolder, sourcePath) &&
                         JoinName(m_DestBaseFolder, m_DestSubFolder, destPath);
    const bool sameVolume = IsSameVolume(m_SourceBaseFolder, m_DestBaseFolder);
    IFileSystem* srcFs = m_SourceBaseFolder->FileSystem;
    // Onto itself: nothing to merge and nothing to delete; a name that
    // differs only in case is renamed.
    const bool ontoItself = namesOk && sameVolume && IsSameEntry(srcFs, sourcePath, destPath);
    if (ontoItself && sourcePath == destPath) {
        Tick(1);
        return OpResult::Done;
    }
    if (!ontoItself && (!namesOk || m_DestBaseFolder->FileSystem->FolderExists(destPath) || !sameVolume))
        return CopyThenDelete();
    SetText(Base::String::Format(m_ProgressText, sourcePath));
    for (;;) {
        if (srcFs->RenameFile(sourcePath, destPath)) {
            Tick(1);
            return OpResult::Done;
        }
        SetLastErrorFrom(srcFs);
        // Two mount points under one drive: a folder cannot be renamed
        // across them, so it moves as a copy and a delete.
        if (m_LastError == Win32::ERROR_NOT_SAME_DEVICE && !ontoItself) return CopyThenDelete();
        m_ErrorMessage = Base::String::Format(kErrorMoving, LocationText(m_SourceBaseFolder, m_SourceSubFolder),
                                              LocationText(m_DestBaseFolder, m_DestSubFolder));
        RetryAnswer a = AskRetry();
        if (a == RetryAnswer::TryAgain) continue;
        return a == RetryAnswer::Continue ? OpResult::Skipped : OpResult::Canceled;
    }
}

// ---- Deletes ---------------------------------------------------------------------------------------

CDeleteEntryOperation::CDeleteEntryOperation(Base::SmartPtr<CFolder> Folder, Base::String Name, bool folder)
    : m_Folder(Folder), m_Name(Name), m_IsFolder(folder) {
    m_ProgressText = FileOperationString(30019);
}

CDeleteEntryOperation::~CDeleteEntryOperation() = default;

int CDeleteEntryOperation::EstimateSize(uint64_t& bytes, CDiskSpaceEstimator*) {
    bytes = 1;
    return 1;
}

int CDeleteEntryOperation::ExecuteOnce() {
    Base::String path;
    if (!JoinName(m_Folder, m_Name, path)) return 0;
    Tick(1);
    SetText(Base::String::Format(m_ProgressText, path));
    IFileSystem* fs = m_Folder->FileSystem;
    int ok = m_IsFolder ? fs->DeleteFolder(path) : fs->DeleteFile_(path);
    if (!ok) SetLastErrorFrom(fs);
    return ok;
}

Base::String CDeleteEntryOperation::GetErrorText() {
    m_ErrorMessage = Base::String::Format(kErrorDeleting, LocationText(m_Folder, m_Name));
    return CFileOperation::GetErrorText();
}

CDeleteFileOperation::CDeleteFileOperation(Base::SmartPtr<CFolder> Folder, Base::String FileName)
    : CDeleteEntryOperation(Folder, FileName, false) {
    Check(Folder, u"Argument Folder is NULL");
    Check(HasText(FileName), u"Argument FileName is NULL or empty");
}

CDeleteFileOperation::~CDeleteFileOperation() = default;

CDeleteDirectoryOperation::CDeleteDirectoryOperation(Base::SmartPtr<CFolder> Folder, Base::String SubFolder)
    : CDeleteEntryOperation(Folder, SubFolder, true) {
    Check(Folder, u"Argument Folder is NULL");
    Check(HasText(SubFolder), u"Argument SubFolder is NULL or empty");
}

CDeleteDirectoryOperation::~CDeleteDirectoryOperation() = default;

}  // namespace OrvelleLib
