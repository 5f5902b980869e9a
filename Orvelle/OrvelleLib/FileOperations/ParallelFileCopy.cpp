/*
 * Copies a large file by having pool threads write different ranges of one temporary file.
 * ExecuteOnce opens a pair of handles per section, hands the work items to the pool, then collects
 * their results, sets the file time, closes the handles and finishes or abandons the destination.
 * Each item loops over its range on a pool thread and sends its reads and writes through Call,
 * which uses the operation's gate to repeat a failed call alone. The items hold plain pointers and
 * handles, so the operation, the file systems and the handles must outlast their run.
 */
#include "OrvelleLib/FileOperations/ParallelFileCopy.h"

#include <vector>

#include "Base/Exception.h"
#include "OrvelleLib/FileSystems/FileDataBlock.h"
#include "OrvelleLib/FileSystems/FileSystem.h"
#include "OsLayer/Sync/Wait.h"
#include "Platform/WorkerParallelPool.h"

namespace OrvelleLib {

namespace {

// INVALID_HANDLE_VALUE means not opened yet or already closed, so cleanup can run after a failure
// at any point of the setup.
struct SectionHandles {
    void* source = Win32::INVALID_HANDLE_VALUE;
    void* dest = Win32::INVALID_HANDLE_VALUE;
};

// The handle is marked closed before CloseFile runs, so a close that throws is not tried again.
// The exception is swallowed because this runs inside a destructor, where a second exception
// during unwinding would end the process.
void CloseOne(IFileSystem* fs, void*& handle) {
    if (handle == Win32::INVALID_HANDLE_VALUE) return;
    void* h = handle;
    handle = Win32::INVALID_HANDLE_VALUE;
    try {
        fs->CloseFile(h);
    } catch (Base::Exception* e) {
        delete e;
    }
}

// The zero timeout makes this a poll that does not block; a null event counts as not stopped.
bool Stopped(Os::Event* stopEvent) {
    return stopEvent && Os::WaitForSingle(stopEvent, 0) == Win32::WAIT_OBJECT_0;
}

}  // namespace

CCopyFileParallelOperation::CCopyFileParallelOperation(Base::SmartPtr<CFolder> SourceFolder,
                                                       Base::SmartPtr<CFileInfo> SourceFile,
                                                       Base::SmartPtr<CFolder> DestFolder)
    : CCopyFileOperation(SourceFolder, SourceFile, DestFolder) {}

CCopyFileParallelOperation::CCopyFileParallelOperation(Base::SmartPtr<CFolder> SourceFolder,
                                                       Base::SmartPtr<CFileInfo> SourceFile,
                                                       Base::SmartPtr<CFolder> DestFolder, Base::String DestFileName)
    : CCopyFileOperation(SourceFolder, SourceFile, DestFolder, DestFileName) {}

CCopyFileParallelOperation::~CCopyFileParallelOperation() = default;

void CCopyFileParallelOperation::GetSection(uint64_t size, int index, uint64_t& offset, uint64_t& length) {
    // The division rounds down and the last section takes the rest, at most 11 bytes more than the
    // others. For 268435457 bytes, c is 22369621 and section 11 starts at 246065831 with 22369626
    // bytes.
    const uint64_t c = size / kSectionCount;
    offset = c * static_cast<uint64_t>(index);
    length = index == kSectionCount - 1 ? size - c * (kSectionCount - 1) : c;
}

void CCopyFileParallelOperation::SectionTick(uint64_t amount) {
    // Sections tick from several pool threads, and the lock is held for the whole of Tick, so a
    // slow Tick delays the other sections' next blocks.
    std::lock_guard<std::mutex> lock(m_TickLock);
    Tick(amount);
}

int CCopyFileParallelOperation::ExecuteOnce() {
    const uint64_t size = m_SourceFile->Size;
    if (size <= kParallelThreshold) return CCopyFileOperation::ExecuteOnce();

    AbandonDestination();
    Base::String sourcePath, destPath;
    if (!BuildPaths(sourcePath, destPath)) return 0;
    bool overwrite = false;
    if (!ConfirmOverwrite(destPath, overwrite)) return 0;
    SetText(Base::String::Format(m_ProgressText, sourcePath));
    IFileSystem* srcFs = m_SourceFolder->FileSystem;
    IFileSystem* dstFs = m_DestFolder->FileSystem;

    // Declared before the two guards on purpose: locals are destroyed in reverse order, so abandon
    // runs first, then closeAll, and the vector both rely on goes last.
    std::vector<SectionHandles> handles(kSectionCount);
    struct CloseAll {
        std::vector<SectionHandles>& handles;
        IFileSystem* srcFs;
        IFileSystem* dstFs;
        ~CloseAll() {
            for (SectionHandles& h : handles) {
                CloseOne(srcFs, h.source);
                CloseOne(dstFs, h.dest);
            }
        }
    } closeAll{handles, srcFs, dstFs};
    // An attempt that stops early leaves no temporary file behind (deleted
    // before the handles close: the file system made it itself).
    struct Abandon {
        CCopyFileParallelOperation* op;
        bool settled = false;
        ~Abandon() {
            if (!settled) op->AbandonDestination();
        }
    } abandon{this};

    Platform::WorkItemList items;
    // The same items as in the pool's list, kept under their own type so that the results can be
    // read after the run.
    std::vector<Base::SmartPtr<CCopyFileSectionWorkItem>> sections;
    // All sections are opened before any is queued, so a failure in this loop can return with no
    // worker using the handles.
    for (int i = 0; i < kSectionCount; ++i) {
        uint64_t offset = 0, length = 0;
        GetSection(size, i, offset, length);
        SectionHandles& h = handles[i];
        Win32::LARGE_INTEGER start{};
        start.QuadPart = static_cast<int64_t>(offset);
        h.source = srcFs->CreateFile_(sourcePath, Win32::GENERIC_READ, Win32::FILE_SHARE_READ, Win32::OPEN_EXISTING,
                                      Win32::FILE_FLAG_SEQUENTIAL_SCAN);
        if (h.source == Win32::INVALID_HANDLE_VALUE) {
            SetLastErrorFrom(srcFs);
            return 0;
        }
        if (offset != 0 && !srcFs->SetFilePointerEx_(h.source, start, nullptr, Win32::FILE_BEGIN)) {
            SetLastErrorFrom(srcFs);
            return 0;
        }
        // The first section makes the temporary file; the others open it.
        const Win32::DWORD share = Win32::FILE_SHARE_READ | Win32::FILE_SHARE_WRITE | Win32::FILE_SHARE_DELETE;
        // Section 0 must come first, because the later sections open m_TemporaryPath. The
        // destination is open for writing through 12 handles at once, which is why the share mode
        // includes writing.
        if (i == 0) {
            h.dest = BeginDestination(destPath, overwrite, share);
            if (h.dest == Win32::INVALID_HANDLE_VALUE) return 0;
        } else {
            h.dest = dstFs->CreateFile_(m_TemporaryPath, Win32::GENERIC_WRITE, share, Win32::OPEN_EXISTING,
                                        Win32::FILE_FLAG_SEQUENTIAL_SCAN);
            if (h.dest == Win32::INVALID_HANDLE_VALUE) {
                SetLastErrorFrom(dstFs);
                return 0;
            }
        }
        if (offset != 0 && !dstFs->SetFilePointerEx_(h.dest, start, nullptr, Win32::FILE_BEGIN)) {
            SetLastErrorFrom(dstFs);
            return 0;
        }
        Base::SmartPtr<CCopyFileSectionWorkItem> item =
            new CCopyFileSectionWorkItem(this, h.source, h.dest, srcFs, dstFs, offset, length);
        sections.push_back(item);
        items.push_back(item);
    }

    Platform::CWorkerParallelPool* pool = Platform::g_FileCopyWorkerPool;
    if (!pool) return 0;
    if (!pool->IsRunning() && !pool->Start(Platform::FileCopyWorkerPoolThreadCount)) return 0;
    // The results are read and the handles closed right after this call, so it must not return 1
    // while a section is still running.
    if (!pool->ExecuteAll(items)) return 0;

    int result = 1;
    uint64_t copied = 0;
    bool shortSection = false;
    for (const Base::SmartPtr<CCopyFileSectionWorkItem>& item : sections) {
        if (!item->get_Result()) {
            m_LastError = item->get_LastError();
            result = 0;
        }
        if (item->get_LastError() != 0) {
            m_LastError = item->get_LastError();
            result = 0;
        }
        copied += item->get_BytesCopied();
        // A result of 1 does not prove a full section, since a section whose source ends early
        // also returns 1; the byte counts reveal it.
        if (item->get_BytesCopied() != item->get_Length()) shortSection = true;
    }
    if (result && !IsCanceled()) {
        // The source must still be the file its record describes.
        Win32::LARGE_INTEGER zero{};
        Win32::LARGE_INTEGER end{};
        if (shortSection || copied != size) {
            m_LastError = Win32::ERROR_HANDLE_EOF;
            // Seeking by zero from the end yields the current size. The sections read no further
            // than the recorded size, so this is what notices a source that grew. Moving the
            // pointer is harmless now that reading is over.
            result = 0;
        } else if (!srcFs->SetFilePointerEx_(handles[kSectionCount - 1].source, zero, &end, Win32::FILE_END)) {
            SetLastErrorFrom(srcFs);
            result = 0;
        } else if (static_cast<uint64_t>(end.QuadPart) != size) {
            m_LastError = static_cast<uint64_t>(end.QuadPart) < size ? Win32::ERROR_HANDLE_EOF : Win32::ERROR_INVALID_DATA;
            result = 0;
        }
    }
    if (result) {
        // Set after the last section has written, because a later write would change the time
        // again.
        Win32::FILETIME lastWrite = m_SourceFile->LastWriteTime;
        if (!dstFs->SetFileTime_(handles[0].dest, nullptr, nullptr, &lastWrite)) {
            SetLastErrorFrom(dstFs);
            result = 0;
        }
    }
    // Closed here and not left to closeAll, because a failed close of the destination must fail
    // the copy and CloseOne ignores it. Each handle is cleared first so that closeAll cannot close
    // it twice.
    for (SectionHandles& h : handles) {
        void* s = h.source;
        h.source = Win32::INVALID_HANDLE_VALUE;
        if (s != Win32::INVALID_HANDLE_VALUE) srcFs->CloseFile(s);
        void* d = h.dest;
        h.dest = Win32::INVALID_HANDLE_VALUE;
        // CloseFile stands before the test of result, so the handle is closed even after a
        // failure, while an earlier error code is kept.
        if (d != Win32::INVALID_HANDLE_VALUE && !dstFs->CloseFile(d) && result) {
            // A section's data may not have reached the disk.
            SetLastErrorFrom(dstFs);
            result = 0;
        }
    }
    // Set only after the loop, so an exception from a close still abandons the temporary file.
    abandon.settled = true;
    if (result) return FinishDestination(destPath);
    AbandonDestination();
    return 0;
}

// ---- CCallGate ----------------------------------------------------------------------------------

void CCopyFileParallelOperation::CCallGate::EnterShared() {
    std::unique_lock<std::mutex> lock(m_Lock);
    // Waiting for m_Waiting to reach zero gives way to callers that want to be alone; otherwise a
    // steady flow of shared calls could keep m_Shared above zero and starve them.
    m_Changed.wait(lock, [&] { return !m_Alone && m_Waiting == 0; });
    ++m_Shared;
}

void CCopyFileParallelOperation::CCallGate::LeaveShared() {
    std::lock_guard<std::mutex> lock(m_Lock);
    // Only EnterAlone waits for the shared count, and it needs zero, so earlier departures wake
    // nobody.
    if (--m_Shared == 0) m_Changed.notify_all();
}

void CCopyFileParallelOperation::CCallGate::EnterAlone() {
    std::unique_lock<std::mutex> lock(m_Lock);
    ++m_Waiting;
    // Several sections may wait here; they go one after another, and shared calls resume once none
    // is left.
    m_Changed.wait(lock, [&] { return !m_Alone && m_Shared == 0; });
    --m_Waiting;
    m_Alone = true;
}

void CCopyFileParallelOperation::CCallGate::LeaveAlone() {
    std::lock_guard<std::mutex> lock(m_Lock);
    m_Alone = false;
    // Both kinds of waiter sleep on this condition. Waking just one could pick a shared caller
    // that must still wait, and the wakeup would be lost.
    m_Changed.notify_all();
}

// ---- CCopyFileSectionWorkItem -----------------------------------------------------------------

CCopyFileParallelOperation::CCopyFileSectionWorkItem::CCopyFileSectionWorkItem(
    CCopyFileParallelOperation* fileOperation, void* srcHandle, void* destHandle, IFileSystem* srcFileSystem,
    IFileSystem* destFileSystem, uint64_t offset, uint64_t length)
    : m_Operation(fileOperation), m_SrcHandle(srcHandle), m_DestHandle(destHandle), m_SrcFileSystem(srcFileSystem),
      m_DestFileSystem(destFileSystem), m_Offset(offset), m_Length(length) {
    if (!fileOperation) HV_THROW(new Base::ArgumentNullException(u"Argument fileOperation is NULL"));
    if (!srcFileSystem) HV_THROW(new Base::ArgumentNullException(u"Argument srcFileSystem is NULL"));
    if (!destFileSystem) HV_THROW(new Base::ArgumentNullException(u"Argument destFileSystem is NULL"));
}

CCopyFileParallelOperation::CCopyFileSectionWorkItem::~CCopyFileSectionWorkItem() = default;

int CCopyFileParallelOperation::CCopyFileSectionWorkItem::Execute(Os::Event* stopEvent) {
    // m_Result keeps its initial 0 here, so an item stopped before it starts counts as not copied.
    if (Stopped(stopEvent) || m_Operation->SectionCanceled()) return 0;
    int result = 0;
    try {
        result = Copy(stopEvent);
    } catch (Base::Exception* e) {
        // A file system that throws (a lost link): the section failed.
        delete e;
        result = 0;
    }
    m_Result = result;
    return result;
}

bool CCopyFileParallelOperation::CCopyFileSectionWorkItem::Call(IFileSystem* fs, void* handle,
                                                                const std::function<int()>& call) {
    CCallGate& gate = m_Operation->m_Gate;
    {
        // The inner block must release the shared entry before EnterAlone, which would otherwise
        // wait for this section's own entry to leave. The guard also releases it when the call
        // throws.
        gate.EnterShared();
        struct Leave {
            CCallGate& g;
            ~Leave() { g.LeaveShared(); }
        } leave{gate};
        if (call()) return true;
    }
    gate.EnterAlone();
    struct Leave {
        CCallGate& g;
        ~Leave() { g.LeaveAlone(); }
    } leave{gate};
    // From where this section stands: a failed call may have moved the file
    // pointer.
    Win32::LARGE_INTEGER at{};
    // One position serves both files, because a section writes at the offset it reads from and
    // m_BytesCopied grows only after a write. With an offset of 22369621 and two full blocks done,
    // the call is repeated at 24466773.
    at.QuadPart = static_cast<int64_t>(m_Offset + m_BytesCopied);
    if (fs->SetFilePointerEx_(handle, at, nullptr, Win32::FILE_BEGIN) && call()) return true;
    // Read while the gate is still held alone, before another section's call can replace the code.
    // It may also come from the failed seek.
    m_LastError = fs->GetLastError();
    return false;
}

int CCopyFileParallelOperation::CCopyFileSectionWorkItem::Copy(Os::Event* stopEvent) {
    CFileDataBlock block(m_SrcFileSystem, m_DestFileSystem, kSectionBufferSize);
    uint64_t remaining = m_Length;
    for (;;) {
        // Tested before the remaining count, so a cancel that arrives after the last block still
        // makes the section return 0.
        if (Stopped(stopEvent) || m_Operation->SectionCanceled()) return 0;
        if (remaining == 0) return 1;
        if (!block.Ready()) {
            m_LastError = Win32::ERROR_NOT_ENOUGH_MEMORY;
            return 0;
        }
        // The limit keeps a section out of its neighbour's range. A section of 22369621 bytes
        // takes 21 full blocks and a last one of 349525 bytes, if no read comes back short.
        const Win32::DWORD want =
            static_cast<Win32::DWORD>(remaining < kSectionBufferSize ? remaining : kSectionBufferSize);
        Win32::DWORD read = 0;
        if (!Call(m_SrcFileSystem, m_SrcHandle, [&] { return block.Read(m_SrcHandle, want, &read); })) return 0;
        // A block that arrives after the copy was cancelled is not written.
        if (Stopped(stopEvent) || m_Operation->SectionCanceled()) return 0;
        // The source ended inside the section. This is no failure here; ExecuteOnce sees the
        // missing bytes and reports the end of file.
        if (read == 0) return 1;
        Win32::DWORD written = 0;
        if (!Call(m_DestFileSystem, m_DestHandle, [&] { return block.Write(m_DestHandle, read, &written); }))
            return 0;
        if (written < read) return 0;
        remaining -= written;
        // Advanced only after the write has succeeded, since Call computes the position for a
        // repeated call from it.
        m_BytesCopied += written;
        m_Operation->SectionTick(written);
    }
}

}  // namespace OrvelleLib
