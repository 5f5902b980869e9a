#pragma once
// The file-operation framework: the base of every user-visible file operation
// (copy, move, delete, sizing), the error-handler interface through which an
// operation asks its questions and reports its failures, and the batch runner.
//
//   Base::SmartPtr<CFileOperationsProcessor> batch = new CFileOperationsProcessor();
//   batch->Add(new CCopyFileParallelOperation(src, file, dst));
//   batch->Add(new CDeleteFileOperation(src, u"old.txt"));
//   int ok = batch->Execute(progress, task, handler);   // 1: all done or skipped
//
// Retry protocol. Run repeats ExecuteOnce while the handler answers a failure
// with Try Again; Continue skips the item (OpResult 3), Cancel ends it (2).
// An attempt that failed because the user declined a question stores the
// converted answer as the pending retry answer, so Run ends without asking.
//
// Answers. A question (AskQuestion) is answered with an Answer (1 Cancel,
// 2 No, 3 Yes); a failure (AskRetry) with a RetryAnswer (1 Continue, 2 Try
// Again, 3 Cancel). The two are distinct types; RetryAnswerFromQuestion is
// the one conversion (Cancel -> Cancel, No -> Continue).
//
// Threads: an operation runs on the thread that calls Execute and calls its
// handler there. Only the parallel copy of a large file and the small files
// of a folder copy (FolderCopyBatch.h) run work on the file-copy pool and
// wait for it; the files of a folder copy then call the handler from the
// pool's threads, one at a time.
#include <cstdint>

#include "Base/List.h"
#include "Base/Object.h"
#include "Base/SmartPtr.h"
#include "Base/String.h"
#include "OsLayer/Sync/Clock.h"
#include "OsLayer/Win32Values.h"
#include "Platform/Canceled.h"
#include "Platform/Progress.h"

namespace OrvelleLib {

class CDiskSpaceEstimator;
class CFolder;
class IFileSystem;

// The result of an operation.
enum class OpResult : int32_t {
    Done = 0,
    Failed = 1,    // failed, and the error has already been shown (or nothing to show)
    Canceled = 2,  // cancellation requested, or the user answered Cancel
    Skipped = 3,   // the user skipped an item (or a folder's item was skipped)
};

// The questions the operations ask.
enum class QuestionType : int32_t {
    FolderExists = 2,  // the destination folder exists: merge?
    FileExists = 3,    // the destination file exists: overwrite?
};

// The answer to AskQuestion.
enum class Answer : int32_t {
    Cancel = 1,
    No = 2,   // skip this item
    Yes = 3,  // overwrite, merge
};

// The answer to AskRetry (None: no answer known yet).
enum class RetryAnswer : int32_t {
    None = 0,
    Continue = 1,  // skip the failed item and go on
    TryAgain = 2,
    Cancel = 3,
};

// The retry answer a declined question stands for: Cancel -> Cancel, No ->
// Continue. Yes is no decline; it gives None.
constexpr RetryAnswer RetryAnswerFromQuestion(Answer a) {
    return a == Answer::Cancel ? RetryAnswer::Cancel : a == Answer::No ? RetryAnswer::Continue : RetryAnswer::None;
}

// Strings of the operations (registered on first use of the framework).
Base::String FileOperationString(uint16_t id);

class IErrorHandler : public virtual Base::Object {
public:
    // Shows an error.
    virtual void ShowError(const char16_t* text) = 0;
    virtual Answer AskQuestion(QuestionType type, const char16_t* text) = 0;
    // `text` already holds the system message; `error` is the Win32 code (0: none).
    virtual RetryAnswer AskRetry(const char16_t* text, Win32::DWORD error) = 0;
    // A drive lacks space (not called by the operations of this library).
    virtual RetryAnswer ShowDiskSpaceError(const char16_t* computer, const char16_t* drive, uint64_t bytesNeeded) = 0;
};

// Shows nothing and cancels at the first question or failure.
class CDefaultErrorHandler : public virtual IErrorHandler {
public:
    void ShowError(const char16_t* text) override;
    Answer AskQuestion(QuestionType type, const char16_t* text) override;             // Cancel
    RetryAnswer AskRetry(const char16_t* text, Win32::DWORD error) override;          // Cancel
    RetryAnswer ShowDiskSpaceError(const char16_t* computer, const char16_t* drive,
                                   uint64_t bytesNeeded) override;                    // Cancel
};

class CFileOperation : public virtual Base::Object {
public:
    CFileOperation();
    ~CFileOperation() override;
    CFileOperation(const CFileOperation&) = delete;
    CFileOperation& operator=(const CFileOperation&) = delete;

    // Books the space the operation needs; 0 when it cannot say (the base).
    virtual int EstimateSize(uint64_t& bytes, CDiskSpaceEstimator* estimator);
    // Runs the operation on this thread; every pointer may be null. A
    // cancellation already set returns Canceled at once and touches nothing.
    virtual OpResult Execute(Platform::ISimpleProgress* progress, Platform::ICanceled* cancel, IErrorHandler* handler);
    virtual Base::String get_ProgressText();
    virtual void set_ProgressText(Base::String text);
    virtual int get_ShowProgressText();
    virtual void set_ShowProgressText(int show);

protected:
    // The retry loop around ExecuteOnce.
    virtual OpResult Run();
    // One attempt; nonzero on success. The base succeeds.
    virtual int ExecuteOnce();
    // Called before each retry; empty.
    virtual void PrepareRetry();
    // Runs a nested operation with this operation's progress, cancellation
    // and handler. Null: ArgumentNullException "Argument FileOperation is NULL".
    virtual OpResult ExecuteSubOperation(CFileOperation* sub);
    virtual void ShowError(const char16_t* text);
    virtual Answer AskQuestion(QuestionType type, const char16_t* text);
    // AskRetryWithText of GetErrorText and the last error.
    virtual RetryAnswer AskRetry();
    virtual RetryAnswer AskRetryWithText(const char16_t* text, Win32::DWORD error);
    virtual Win32::DWORD get_LastError();
    // The error message, and the system text of the last error when there is one.
    virtual Base::String GetErrorText();
    virtual int IsCanceled();
    virtual void Tick(uint64_t amount);
    // Only when showing texts, with a progress set and a non-empty text.
    virtual void SetText(const char16_t* text);

    // "%s (on %s)" of the path and the computer of its file system.
    static Base::String LocationText(IFileSystem* fs, const Base::String& path);
    // The location of a name in a folder (CombinePath on its file system).
    static Base::String LocationText(CFolder* folder, const char16_t* name);
    // The folder's path joined with a name on the folder's file system, only
    // for a plain name (not empty, ".", "..", no separator or NUL); false for
    // any other name, with the last error set to ERROR_INVALID_NAME.
    bool JoinName(CFolder* folder, const char16_t* name, Base::String& path);

    // Records a failure of a file system: last error := its GetLastError.
    void SetLastErrorFrom(IFileSystem* fs);

    Base::String m_ErrorMessage;
    Win32::DWORD m_LastError = 0;
    RetryAnswer m_PendingRetryAnswer = RetryAnswer::None;
    Platform::ISimpleProgress* m_Progress = nullptr;
    Platform::ICanceled* m_Cancel = nullptr;
    IErrorHandler* m_ErrorHandler = nullptr;
    Base::String m_ProgressText;
    int m_ShowProgressText = 1;
};

// Runs a batch of operations in order after estimating and checking the
// space they need.
class CFileOperationsProcessor : public virtual Base::Object {
public:
    CFileOperationsProcessor();
    ~CFileOperationsProcessor() override;

    // Null: ArgumentNullException "Argument fileOperation is NULL"; else appends, 1.
    virtual int Add(Base::SmartPtr<CFileOperation> fileOperation);
    // 1 when every operation ended done or skipped; 0 when an estimate
    // failed, the space check failed (the handler's ShowError gets the
    // message), the batch was cancelled or an operation failed or was
    // cancelled (later ones do not run).
    virtual int Execute(Platform::IProgress* progress, Platform::ICanceled* cancel, IErrorHandler* handler);

    Base::SmartPtr<Base::List<Base::SmartPtr<CFileOperation>>> get_Operations() const { return m_Operations; }

private:
    Base::SmartPtr<Base::List<Base::SmartPtr<CFileOperation>>> m_Operations;
};

// Totals the files and folders of a selection. Reports "%d|%d|%s|%s" (files,
// folders, byte size text, byte count with digit grouping) through SetText
// at most every 250 ms, and always at the end.
class CGetSizeOperation : public virtual CFileOperation {
public:
    // Checks, in order, "Argument pFileSystem is NULL", "Argument Folders is
    // NULL", "Argument Files is NULL".
    CGetSizeOperation(IFileSystem* pFileSystem, Base::SmartPtr<Base::List<Base::String>> Folders,
                      Base::SmartPtr<Base::List<Base::String>> Files);
    ~CGetSizeOperation() override;

    // bytes := 1; nothing booked; 1.
    int EstimateSize(uint64_t& bytes, CDiskSpaceEstimator* estimator) override;

    int get_FileCount() const { return m_FileCount; }
    int get_FolderCount() const { return m_FolderCount; }
    uint64_t get_TotalBytes() const { return m_TotalBytes; }
    // The clock of the 250 ms rule (the system clock unless set; not owned).
    void set_Clock(Os::IClock* clock) { m_Clock = clock; }

protected:
    OpResult Run() override;
    // Null: ArgumentNullException "Argument Folder is NULL". 1 when the
    // whole tree was totalled.
    virtual int GetSize(Base::SmartPtr<CFolder> Folder);
    virtual void Report(bool final);

private:
    int m_FileCount = 0;
    int m_FolderCount = 0;
    uint64_t m_TotalBytes = 0;
    Win32::DWORD m_LastReport = 0;
    IFileSystem* m_FileSystem;
    Base::SmartPtr<Base::List<Base::String>> m_Folders;
    Base::SmartPtr<Base::List<Base::String>> m_Files;
    Os::IClock* m_Clock;
};

}  // namespace OrvelleLib
