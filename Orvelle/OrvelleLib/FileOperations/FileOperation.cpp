/*
 * Supplies the shared machinery of file operations: their texts, the retry loop, the batch runner
 * and a size counter. CFileOperationsProcessor asks the operations for their sizes, has the
 * estimator check the combined need, and only then runs them in turn. Execute lends an operation
 * its progress, cancellation and handler for the length of that call and passes control to Run,
 * which repeats ExecuteOnce until it succeeds or an answer ends it. CGetSizeOperation replaces Run
 * with a walk that asks nothing. The lent pointers are null outside Execute, so the helpers that
 * use them test them first.
 */
#include "OrvelleLib/FileOperations/FileOperation.h"

#include <iterator>
#include <mutex>
#include <vector>

#include "Base/Exception.h"
#include "Base/StringTable.h"
#include "OrvelleLib/FileOperations/DiskSpaceEstimator.h"
#include "OrvelleLib/FileSystems/FileSystem.h"
#include "OrvelleLib/FileSystems/Folder.h"
#include "OsLayer/Files/Names.h"
#include "Platform/ProgressTicker.h"
#include "Platform/Util.h"

namespace OrvelleLib {

namespace {

// Format arguments must follow the order of the placeholders: 30012 gets the drive and then the
// size, 30020 the computer and then its lines. A translation has to keep that order.
const Base::StringTableEntry kStrings[] = {
    {30001, u"Sending: "},
    {30002, u"Determining files to synchronize..."},
    {30003, u"Synchronizing Files..."},
    {30004, u"Receiving: "},
    {30005, u" - Copy "},
    {30006, u"Creating Log File..."},
    {30007, u"Documents"},
    {30008, u"Pictures"},
    {30009, u"Videos"},
    {30010, u"Favorites"},
    {30011, u"Music"},
    {30012, u"Drive %s (%s needed)"},
    {30013, u"There is not enough disk space available:\n%s\nFree up the space on the drives above, and try the "
            u"operation again."},
    {30014, u"This computer"},
    {30015, u"The connected computer"},
    {30016, u"Desktop"},
    {30017, u"Copying: %s"},
    {30018, u"Moving: %s"},
    {30019, u"Deleting: %s"},
    {30020, u"\n%s:\n%s"},
};

void RegisterMissingStrings() {
    // A table registered earlier (a translation) keeps its texts.
    for (const Base::StringTableEntry& e : kStrings)
        if (!Base::StringTable::Lookup(e.id)) Base::StringTable::Register(&e, 1);
}

}  // namespace

Base::String FileOperationString(uint16_t id) {
    static std::once_flag once;
    std::call_once(once, RegisterMissingStrings);
    return Base::String(Base::MakeStringId(id));
}

// ---- CDefaultErrorHandler ----------------------------------------------------------

void CDefaultErrorHandler::ShowError(const char16_t*) {}
Answer CDefaultErrorHandler::AskQuestion(QuestionType, const char16_t*) { return Answer::Cancel; }
// In Run this answer ends the operation as Canceled after the first failed attempt.
RetryAnswer CDefaultErrorHandler::AskRetry(const char16_t*, Win32::DWORD) { return RetryAnswer::Cancel; }
RetryAnswer CDefaultErrorHandler::ShowDiskSpaceError(const char16_t*, const char16_t*, uint64_t) {
    return RetryAnswer::Cancel;
}

// ---- CFileOperation ------------------------------------------------------------------

CFileOperation::CFileOperation() = default;
CFileOperation::~CFileOperation() = default;

// The 0 makes CFileOperationsProcessor::Execute give up the whole batch before anything runs, so
// an operation meant for a batch has to override this.
int CFileOperation::EstimateSize(uint64_t&, CDiskSpaceEstimator*) { return 0; }

OpResult CFileOperation::Execute(Platform::ISimpleProgress* progress, Platform::ICanceled* cancel,
                                 IErrorHandler* handler) {
    m_Cancel = cancel;
    if (cancel && cancel->IsCanceled()) {
        m_Cancel = nullptr;
        return OpResult::Canceled;
    }
    Base::SmartPtr<Platform::ISimpleProgress> emptyProgress;
    Base::SmartPtr<IErrorHandler> defaultHandler;
    if (!progress) {
        emptyProgress = new Platform::CEmptyProgress();
        progress = emptyProgress;
    }
    if (!handler) {
        defaultHandler = new CDefaultErrorHandler();
        handler = defaultHandler;
    }
    m_Progress = progress;
    m_ErrorHandler = handler;
    // Resets the members however Run ends, by return or by exception. Declared after the smart
    // pointers that own the substitutes for null arguments, it is destroyed before them, so the
    // members are cleared before a substitute can be released.
    struct Clear {
        CFileOperation* op;
        ~Clear() {
            op->m_Progress = nullptr;
            op->m_Cancel = nullptr;
            op->m_ErrorHandler = nullptr;
        }
    } clear{this};
    return Run();
}

Base::String CFileOperation::get_ProgressText() { return m_ProgressText; }
void CFileOperation::set_ProgressText(Base::String text) { m_ProgressText = text; }
int CFileOperation::get_ShowProgressText() { return m_ShowProgressText; }
void CFileOperation::set_ShowProgressText(int show) { m_ShowProgressText = show; }

// With the answers Try Again and then Continue, ExecuteOnce runs twice, PrepareRetry once, and the
// result is Skipped. Starting from None keeps an answer left by an earlier run from deciding this
// one.
OpResult CFileOperation::Run() {
    m_PendingRetryAnswer = RetryAnswer::None;
    if (ExecuteOnce()) return OpResult::Done;
    for (;;) {
        // Tested before asking, so a cancellation that made the attempt fail does not bring up a
        // question.
        if (IsCanceled()) return OpResult::Canceled;
        RetryAnswer a = m_PendingRetryAnswer;
        if (a == RetryAnswer::None) {
            a = AskRetry();
            m_PendingRetryAnswer = a;
        }
        if (a == RetryAnswer::Continue) return OpResult::Skipped;
        if (a != RetryAnswer::TryAgain) return OpResult::Canceled;
        PrepareRetry();
        // Without this reset the old TryAgain would count as the answer to the next failure, and
        // the loop would repeat without asking.
        m_PendingRetryAnswer = RetryAnswer::None;
        if (ExecuteOnce()) return OpResult::Done;
    }
}

int CFileOperation::ExecuteOnce() { return 1; }
void CFileOperation::PrepareRetry() {}

// The nested operation runs its own retry loop, and its result is handed back as it is. Called
// outside Execute, this would pass null pointers, and the nested Execute would fall back to its
// silent defaults.
OpResult CFileOperation::ExecuteSubOperation(CFileOperation* sub) {
    if (!sub) HV_THROW(new Base::ArgumentNullException(u"Argument FileOperation is NULL"));
    return sub->Execute(m_Progress, m_Cancel, m_ErrorHandler);
}

void CFileOperation::ShowError(const char16_t* text) {
    if (m_ErrorHandler) m_ErrorHandler->ShowError(text);
}

Answer CFileOperation::AskQuestion(QuestionType type, const char16_t* text) {
    return m_ErrorHandler ? m_ErrorHandler->AskQuestion(type, text) : Answer::Cancel;
}

RetryAnswer CFileOperation::AskRetry() {
    Base::String text = GetErrorText();
    return AskRetryWithText(text, get_LastError());
}

RetryAnswer CFileOperation::AskRetryWithText(const char16_t* text, Win32::DWORD error) {
    return m_ErrorHandler ? m_ErrorHandler->AskRetry(text, error) : RetryAnswer::Cancel;
}

Win32::DWORD CFileOperation::get_LastError() { return m_LastError; }

Base::String CFileOperation::GetErrorText() {
    // The message goes in as an argument, not as the format, so a percent sign in a file name is
    // not taken for a placeholder.
    if (m_LastError == 0) return Base::String::Format(u"%s", m_ErrorMessage);
    return Base::String::Format(u"%s\n\n%s", m_ErrorMessage, Platform::CUtil::GetErrorMessage(m_LastError));
}

int CFileOperation::IsCanceled() { return m_Cancel ? (m_Cancel->IsCanceled() ? 1 : 0) : 0; }

void CFileOperation::Tick(uint64_t amount) {
    if (m_Progress) m_Progress->Tick(amount);
}

void CFileOperation::SetText(const char16_t* text) {
    if (m_ShowProgressText && m_Progress && text && text[0] != 0) m_Progress->SetText(text);
}

Base::String CFileOperation::LocationText(IFileSystem* fs, const Base::String& path) {
    return Base::String::Format(u"%s (on %s)", path, fs->GetComputerName());
}

Base::String CFileOperation::LocationText(CFolder* folder, const char16_t* name) {
    return LocationText(folder->FileSystem, folder->FileSystem->CombinePath(folder->DirFullPath, name));
}

// A name such as .. could let the joined path leave the folder, so it is refused before
// CombinePath sees it. On false, path keeps its old value.
bool CFileOperation::JoinName(CFolder* folder, const char16_t* name, Base::String& path) {
    if (!Os::Fs::IsSafePeerName(name)) {
        m_LastError = Win32::ERROR_INVALID_NAME;
        return false;
    }
    path = folder->FileSystem->CombinePath(folder->DirFullPath, name);
    return true;
}

void CFileOperation::SetLastErrorFrom(IFileSystem* fs) { m_LastError = fs->GetLastError(); }

// ---- CFileOperationsProcessor -------------------------------------------------------------

CFileOperationsProcessor::CFileOperationsProcessor() : m_Operations(new Base::List<Base::SmartPtr<CFileOperation>>()) {}
CFileOperationsProcessor::~CFileOperationsProcessor() = default;

int CFileOperationsProcessor::Add(Base::SmartPtr<CFileOperation> fileOperation) {
    if (!fileOperation) HV_THROW(new Base::ArgumentNullException(u"Argument fileOperation is NULL"));
    m_Operations->Add(fileOperation);
    return 1;
}

// Two passes: the first only adds up, the second runs. Sharing one estimator catches needs that
// are too big together: two copies of 6 GB to a volume with 10 GB free each fit alone, but the
// check finds 2 GB missing and neither starts.
int CFileOperationsProcessor::Execute(Platform::IProgress* progress, Platform::ICanceled* cancel,
                                      IErrorHandler* handler) {
    Base::SmartPtr<Platform::CProgressTicker> ticker = new Platform::CProgressTicker(progress);
    Base::SmartPtr<CDiskSpaceEstimator> estimator = new CDiskSpaceEstimator();
    const int count = m_Operations->get_Count();
    for (int i = 0; i < count; ++i) {
        uint64_t bytes = 0;
        if (!m_Operations->get_Item(i)->EstimateSize(bytes, estimator)) return 0;
        // The estimate is handed over as the size of the stage. The name built from the index is
        // the key by which the second loop finds the stage again.
        ticker->AddStage(Base::String::Format(u"stage %d", i), bytes);
    }
    Base::String message;
    if (!estimator->CheckDiskSpace(message)) {
        if (handler) handler->ShowError(message);
        return 0;
    }
    ticker->Begin();
    int all = 1;
    for (int j = 0; j < count; ++j) {
        if (cancel && cancel->IsCanceled()) {
            all = 0;
            break;
        }
        Base::String name = Base::String::Format(u"stage %d", j);
        OpResult r = m_Operations->get_Item(j)->Execute(ticker->GetStage(name), cancel, handler);
        if (r == OpResult::Done || r == OpResult::Skipped) {
            ticker->CompleteStage(name);
            continue;
        }
        all = 0;
        break;
    }
    ticker->Complete();
    return all;
}

// ---- CGetSizeOperation -------------------------------------------------------------------------

CGetSizeOperation::CGetSizeOperation(IFileSystem* pFileSystem, Base::SmartPtr<Base::List<Base::String>> Folders,
                                     Base::SmartPtr<Base::List<Base::String>> Files)
    : m_FileSystem(pFileSystem), m_Folders(Folders), m_Files(Files), m_Clock(&Os::SystemClock()) {
    // The file system and the clock are held as plain pointers, so both must stay alive as long as
    // this operation is used.
    if (!pFileSystem) HV_THROW(new Base::ArgumentNullException(u"Argument pFileSystem is NULL"));
    if (!Folders) HV_THROW(new Base::ArgumentNullException(u"Argument Folders is NULL"));
    if (!Files) HV_THROW(new Base::ArgumentNullException(u"Argument Files is NULL"));
}

CGetSizeOperation::~CGetSizeOperation() = default;

int CGetSizeOperation::EstimateSize(uint64_t& bytes, CDiskSpaceEstimator*) {
    bytes = 1;
    return 1;
}

// Selected files and folders that are missing are passed over without spoiling the result. A
// folder that cannot be read fully gives Failed, yet the folders after it are still tried.
OpResult CGetSizeOperation::Run() {
    for (int i = 0; i < m_Files->get_Count(); ++i) {
        if (IsCanceled()) return OpResult::Canceled;
        Base::SmartPtr<CFileInfo> info = m_FileSystem->GetFileInfo(m_Files->get_Item(i));
        if (info) {
            ++m_FileCount;
            m_TotalBytes += info->Size;
        }
    }
    OpResult result = OpResult::Done;
    for (int i = 0; i < m_Folders->get_Count(); ++i) {
        const Base::String& path = m_Folders->get_Item(i);
        if (!m_FileSystem->FolderExists(path)) continue;
        if (!GetSize(new CFolder(path, m_FileSystem))) result = OpResult::Failed;
    }
    Report(true);
    return result;
}

int CGetSizeOperation::GetSize(Base::SmartPtr<CFolder> Folder) {
    if (!Folder) HV_THROW(new Base::ArgumentNullException(u"Argument Folder is NULL"));
    // Walked with a stack of its own: a peer may list a chain of folders as
    // deep as it likes.
    std::vector<Base::SmartPtr<CFolder>> pending{Folder};
    // Remembers only that something was left out. A failure skips what could not be read and the
    // walk goes on, so the totals are partial when 0 comes back.
    int result = 1;
    bool first = true;
    while (!pending.empty()) {
        if (IsCanceled()) return 0;
        Base::SmartPtr<CFolder> folder = pending.back();
        pending.pop_back();
        const bool top = first;
        first = false;
        Win32::DWORD attributes = m_FileSystem->GetFileAttributes_(folder->DirFullPath);
        // INVALID_FILE_ATTRIBUTES has every bit set, the directory bit included, so the directory
        // test alone would let it through.
        if (attributes == Win32::INVALID_FILE_ATTRIBUTES || !(attributes & Win32::FILE_ATTRIBUTE_DIRECTORY)) {
            result = 0;
            continue;
        }
        // A reparse point, such as a junction, is neither counted nor entered: it may lead back up
        // the tree or to folders counted elsewhere. Leaving it out is not a failure.
        if (attributes & Win32::FILE_ATTRIBUTE_REPARSE_POINT) {
            if (top) return 1;
            continue;
        }
        ++m_FolderCount;
        Report(false);
        Base::SmartPtr<Base::List<Base::SmartPtr<CFileInfo>>> files = m_FileSystem->GetFiles(folder->DirFullPath);
        if (!files) {
            result = 0;
            continue;
        }
        for (int i = 0; i < files->get_Count(); ++i) {
            const Base::SmartPtr<CFileInfo>& f = files->get_Item(i);
            if (!f || (f->Attributes & Win32::FILE_ATTRIBUTE_REPARSE_POINT)) continue;
            m_TotalBytes += f->Size;
            ++m_FileCount;
            Report(false);
        }
        Base::SmartPtr<Base::List<Base::SmartPtr<CFolder>>> subFolders = folder->GetSubFolders();
        if (!subFolders) {
            result = 0;
            continue;
        }
        // In listing order: the last pushed is walked first.
        for (int i = subFolders->get_Count() - 1; i >= 0; --i) pending.push_back(subFolders->get_Item(i));
    }
    return result;
}

void CGetSizeOperation::Report(bool final) {
    Win32::DWORD now = m_Clock->GetTickCount();
    // With the last report at 1000 ms, a call at 1250 is dropped and one at 1251 goes out. The
    // final report ignores the limit, so the end totals are sent even right after another report.
    if (!final && Os::TickElapsed(m_LastReport, now) <= 250) return;
    SetText(Base::String::Format(u"%d|%d|%s|%s", m_FileCount, m_FolderCount,
                                 Platform::CUtil::FormatByteSize(m_TotalBytes),
                                 Platform::CUtil::FormatNumber(static_cast<int64_t>(m_TotalBytes))));
    m_LastReport = now;
}

}  // namespace OrvelleLib
