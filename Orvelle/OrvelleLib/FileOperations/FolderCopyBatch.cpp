#include "OrvelleLib/FileOperations/FolderCopyBatch.h"

#include <climits>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <string>

#include "Base/Exception.h"
#include "OrvelleLib/FileOperations/ParallelFileCopy.h"
#include "OsLayer/Sync/Wait.h"
#include "Platform/WorkerParallelPool.h"

namespace OrvelleLib {

namespace {

class CBatch;

// What one file of the batch sees as its progress, cancellation and handler.
class CFileView : public virtual Platform::ISimpleProgress,
                  public virtual Platform::ICanceled,
                  public virtual IErrorHandler {
public:
    CFileView(CBatch* batch, int index) : m_Batch(batch), m_Index(index) {}

    // Kept until the file's turn to report (see CBatch::Release).
    void Tick(uint64_t amount) override { m_Events.push_back({false, std::u16string(), amount}); }
    void SetText(const char16_t* text) override { m_Events.push_back({true, std::u16string(text ? text : u""), 0}); }
    int IsCanceled() override;
    void ShowError(const char16_t* text) override;
    Answer AskQuestion(QuestionType type, const char16_t* text) override;
    RetryAnswer AskRetry(const char16_t* text, Win32::DWORD error) override;
    RetryAnswer ShowDiskSpaceError(const char16_t* computer, const char16_t* drive, uint64_t bytesNeeded) override;

    struct Event {
        bool text;
        std::u16string value;
        uint64_t amount;
    };
    // Written only by the file's own thread while it runs; read after it finished.
    std::vector<Event> m_Events;

private:
    CBatch* m_Batch;
    int m_Index;
};

class CBatch {
public:
    CBatch(const SmallFileBatchContext& context, const std::vector<Base::SmartPtr<CFileInfo>>& files)
        : m_Context(context), m_Files(files), m_Slots(files.size()) {}

    // The loop of one pool item: takes the next file while the batch goes on.
    void Work(Os::Event* stopEvent);
    OpResult Finish(size_t& handled);

    // Waits until every file before `index` has finished (and, when
    // `alone`, no other file of the batch is making calls), with `index`
    // counted as not making calls meanwhile; false when a file before it
    // stopped the batch. Every call is followed by EndTurn. From the first
    // call with `alone` until the file finishes, no new file starts.
    bool BeginTurn(int index, bool alone);
    void EndTurn();
    bool StoppedBefore(int index) const { return m_StopAt.load() < index; }
    const SmallFileBatchContext& Context() const { return m_Context; }
    std::mutex& HandlerLock() { return m_HandlerLock; }

private:
    struct Slot {
        bool finished = false;
        OpResult result = OpResult::Done;
        std::exception_ptr error;
        Base::SmartPtr<CFileView> view;
        bool pausing = false;  // from its first failed attempt until it finishes
    };

    OpResult RunFile(int index);
    // Under m_Lock: hands the texts and ticks of finished files, in list
    // order, to the progress; none of the files after the one that stopped.
    void ReleaseLocked();
    int Count() const { return static_cast<int>(m_Files.size()); }

    const SmallFileBatchContext& m_Context;
    const std::vector<Base::SmartPtr<CFileInfo>>& m_Files;
    std::mutex m_Lock;
    std::condition_variable m_Changed;
    std::vector<Slot> m_Slots;       // under m_Lock (a view's events: see CFileView)
    int m_Next = 0;                  // the next file to start
    int m_FirstUnfinished = 0;       // every file before it has finished
    int m_Calling = 0;               // files in flight that may be making calls
    int m_Pauses = 0;                // files that had a failed attempt and run on: no new file starts
    int m_Released = 0;              // files whose progress has been handed on
    bool m_Stopped = false;          // no new file starts
    std::atomic<int> m_StopAt{INT_MAX};  // the first file that ended neither done nor skipped
    std::mutex m_HandlerLock;
};

// The file copy of a batch: an attempt that failed is tried once more with
// the file alone, so that the error code it reports is not another file's.
class CBatchFileCopy : public virtual CCopyFileParallelOperation {
public:
    CBatchFileCopy(CBatch* batch, int index, Base::SmartPtr<CFolder> source, Base::SmartPtr<CFileInfo> file,
                   Base::SmartPtr<CFolder> dest, Base::String name)
        : CCopyFileOperation(source, file, dest, name),
          CCopyFileParallelOperation(source, file, dest, name),
          m_Batch(batch),
          m_Index(index) {}

protected:
    int ExecuteOnce() override {
        int ok = CCopyFileParallelOperation::ExecuteOnce();
        if (ok || m_PendingRetryAnswer != RetryAnswer::None || IsCanceled()) return ok;
        struct Turn {
            CBatch* batch;
            bool granted;
            ~Turn() { batch->EndTurn(); }
        } turn{m_Batch, m_Batch->BeginTurn(m_Index, true)};
        if (!turn.granted) return ok;  // cancelled by a file before it
        m_LastError = 0;
        return CCopyFileParallelOperation::ExecuteOnce();
    }

private:
    CBatch* m_Batch;
    int m_Index;
};

class CBatchWorkItem : public virtual Platform::CQueueWorkItem {
public:
    explicit CBatchWorkItem(CBatch* batch) : m_Batch(batch) {}
    int Execute(Os::Event* stopEvent) override {
        m_Batch->Work(stopEvent);
        return 1;
    }

private:
    CBatch* m_Batch;
};

void DropError(std::exception_ptr& e) {
    if (!e) return;
    try {
        std::rethrow_exception(e);
    } catch (Base::Exception* x) {
        delete x;
    } catch (...) {
    }
    e = nullptr;
}

// Holds a file's turn at the handler for one call.
class HandlerTurn {
public:
    HandlerTurn(CBatch* batch, int index) : m_Batch(batch), m_Granted(batch->BeginTurn(index, false)) {}
    ~HandlerTurn() { m_Batch->EndTurn(); }
    bool Granted() const { return m_Granted; }

private:
    CBatch* m_Batch;
    bool m_Granted;
};

int CFileView::IsCanceled() {
    Platform::ICanceled* cancel = m_Batch->Context().cancel;
    return (cancel && cancel->IsCanceled()) || m_Batch->StoppedBefore(m_Index) ? 1 : 0;
}

void CFileView::ShowError(const char16_t* text) {
    HandlerTurn turn(m_Batch, m_Index);
    if (!turn.Granted()) return;
    std::lock_guard<std::mutex> lock(m_Batch->HandlerLock());
    m_Batch->Context().handler->ShowError(text);
}

Answer CFileView::AskQuestion(QuestionType type, const char16_t* text) {
    HandlerTurn turn(m_Batch, m_Index);
    if (!turn.Granted()) return Answer::Cancel;
    std::lock_guard<std::mutex> lock(m_Batch->HandlerLock());
    return m_Batch->Context().handler->AskQuestion(type, text);
}

RetryAnswer CFileView::AskRetry(const char16_t* text, Win32::DWORD error) {
    HandlerTurn turn(m_Batch, m_Index);
    if (!turn.Granted()) return RetryAnswer::Cancel;
    std::lock_guard<std::mutex> lock(m_Batch->HandlerLock());
    return m_Batch->Context().handler->AskRetry(text, error);
}

RetryAnswer CFileView::ShowDiskSpaceError(const char16_t* computer, const char16_t* drive, uint64_t bytesNeeded) {
    HandlerTurn turn(m_Batch, m_Index);
    if (!turn.Granted()) return RetryAnswer::Cancel;
    std::lock_guard<std::mutex> lock(m_Batch->HandlerLock());
    return m_Batch->Context().handler->ShowDiskSpaceError(computer, drive, bytesNeeded);
}

bool CBatch::BeginTurn(int index, bool alone) {
    std::unique_lock<std::mutex> lock(m_Lock);
    --m_Calling;
    Slot& slot = m_Slots[static_cast<size_t>(index)];
    if (alone && !slot.pausing) {
        slot.pausing = true;
        ++m_Pauses;
    }
    m_Changed.notify_all();
    m_Changed.wait(lock, [&] {
        return m_StopAt.load() < index || (m_FirstUnfinished == index && (!alone || m_Calling == 0));
    });
    ++m_Calling;
    return m_StopAt.load() >= index;
}

void CBatch::EndTurn() {
    std::lock_guard<std::mutex> lock(m_Lock);
    m_Changed.notify_all();
}

OpResult CBatch::RunFile(int index) {
    const Base::SmartPtr<CFileInfo>& file = m_Files[static_cast<size_t>(index)];
    Base::SmartPtr<CFileView> view = new CFileView(this, index);
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        m_Slots[static_cast<size_t>(index)].view = view;
    }
    Base::SmartPtr<CBatchFileCopy> copy =
        new CBatchFileCopy(this, index, m_Context.sourceFolder, file, m_Context.destFolder,
                           file->Name.get_Length() ? file->Name : Base::String(u"."));
    copy->set_ShowProgressText(m_Context.showProgressText);
    copy->set_ProgressText(m_Context.progressText);
    copy->set_DestinationFolderIsNew(m_Context.destinationIsNew);
    copy->set_DestinationNames(m_Context.destinationNames);
    return copy->Execute(view.Get(), view.Get(), view.Get());
}

void CBatch::Work(Os::Event* stopEvent) {
    for (;;) {
        int index = 0;
        {
            std::unique_lock<std::mutex> lock(m_Lock);
            m_Changed.wait(lock, [&] { return m_Pauses == 0 || m_Stopped; });
            if (m_Stopped || m_Next >= Count()) return;
            if (stopEvent && stopEvent->IsSignalled()) return;  // the pool's (manual-reset) stop event
            index = m_Next++;
            ++m_Calling;
        }
        OpResult result = OpResult::Canceled;
        std::exception_ptr error;
        // As before every file of a folder copy: a cancellation starts no file.
        if (!(m_Context.cancel && m_Context.cancel->IsCanceled())) {
            try {
                result = RunFile(index);
            } catch (...) {
                error = std::current_exception();
            }
        }
        std::lock_guard<std::mutex> lock(m_Lock);
        --m_Calling;
        Slot& slot = m_Slots[static_cast<size_t>(index)];
        slot.finished = true;
        slot.result = result;
        slot.error = error;
        if (slot.pausing) {
            slot.pausing = false;
            --m_Pauses;
        }
        if (error || (result != OpResult::Done && result != OpResult::Skipped)) {
            m_Stopped = true;
            if (index < m_StopAt.load()) m_StopAt.store(index);
        }
        while (m_FirstUnfinished < Count() && m_Slots[static_cast<size_t>(m_FirstUnfinished)].finished)
            ++m_FirstUnfinished;
        ReleaseLocked();
        m_Changed.notify_all();
    }
}

void CBatch::ReleaseLocked() {
    while (m_Released < Count() && m_Slots[static_cast<size_t>(m_Released)].finished) {
        if (m_Released > m_StopAt.load()) {
            m_Released = Count();
            return;
        }
        Slot& slot = m_Slots[static_cast<size_t>(m_Released)];
        if (slot.view) {
            for (const CFileView::Event& e : slot.view->m_Events) {
                if (e.text)
                    m_Context.progress->SetText(e.value.c_str());
                else
                    m_Context.progress->Tick(e.amount);
            }
            slot.view->m_Events.clear();
        }
        ++m_Released;
    }
}

OpResult CBatch::Finish(size_t& handled) {
    std::lock_guard<std::mutex> lock(m_Lock);
    handled = static_cast<size_t>(m_Next);
    bool skipped = false;
    OpResult result = OpResult::Done;
    std::exception_ptr error;
    bool decided = false;
    for (int i = 0; i < m_Next; ++i) {
        Slot& slot = m_Slots[static_cast<size_t>(i)];
        if (decided) {
            DropError(slot.error);
            continue;
        }
        if (slot.error) {
            error = slot.error;
            slot.error = nullptr;
            decided = true;
        } else if (slot.result == OpResult::Skipped) {
            skipped = true;
        } else if (slot.result != OpResult::Done) {
            result = slot.result;
            decided = true;
        }
    }
    if (error) std::rethrow_exception(error);
    if (decided) return result;
    return skipped ? OpResult::Skipped : OpResult::Done;
}

}  // namespace

OpResult RunSmallFileBatch(const SmallFileBatchContext& context, const std::vector<Base::SmartPtr<CFileInfo>>& files,
                           size_t& handled) {
    handled = 0;
    Platform::CWorkerParallelPool* pool = Platform::g_FileCopyWorkerPool;
    if (files.empty() || !pool) return OpResult::Done;
    if (!pool->IsRunning() && !pool->Start(Platform::FileCopyWorkerPoolThreadCount)) return OpResult::Done;
    CBatch batch(context, files);
    Platform::WorkItemList items;
    const size_t workers = files.size() < static_cast<size_t>(kBatchFilesInFlight) ? files.size()
                                                                                   : static_cast<size_t>(kBatchFilesInFlight);
    for (size_t i = 0; i < workers; ++i) items.push_back(new CBatchWorkItem(&batch));
    // Whether the pool ran every item or not, Finish tells which files ran.
    pool->ExecuteAll(items);
    items.clear();
    return batch.Finish(handled);
}

}  // namespace OrvelleLib
