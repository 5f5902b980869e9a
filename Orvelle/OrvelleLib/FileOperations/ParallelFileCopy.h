#pragma once
// CCopyFileParallelOperation: the file copy every caller makes. A file of at
// most 268435456 bytes (by its recorded size) is copied by the plain 1 MiB
// copy; a larger one is cut into 12 sections copied at the same time on the
// process-wide file-copy pool (Platform::g_FileCopyWorkerPool, 12 threads),
// each section with its own pair of handles and a 1 MiB block aligned to
// 512 bytes (the plain copy's), read and written one after the other with
// the cancel checked before each: a cancel waits for at most the one block
// each section has under way, also when each of its calls goes to the other
// computer over a slow link.
//
// Section layout for a size S: C = S / 12; sections 0..10 start at i x C and
// are C bytes long; section 11 starts at 11 x C and is S - 11 x C bytes long.
//
// After the sections the copy checks that every section wrote its whole
// length and that the source still has its recorded size: a source that
// shrank fails the copy with ERROR_HANDLE_EOF (38), one that grew with
// ERROR_INVALID_DATA (13), instead of leaving a silently truncated copy.
// The ticks of the 12 sections reach the progress one at a time.
//
// A file system keeps one last error for all its callers, so the code a
// section reads after its failed call may belong to another section's call
// made meanwhile. A section whose read or write fails therefore makes that
// call once more (from the same position) while no other section of the copy
// is making a call, and takes the code right after it; the code travels with
// the section's result. A call that succeeds the second time lets the section
// go on.
//
// The data of a section go through a CFileDataBlock (FileDataBlock.h):
// towards the other computer they are read straight into the "WriteFile"
// requests, from it written straight from the "ReadFile" replies.
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

#include "OrvelleLib/FileOperations/FileOperations.h"
#include "Platform/QueueWorkItem.h"

namespace OrvelleLib {

class CCopyFileParallelOperation : public virtual CCopyFileOperation {
public:
    // Files above this size are copied in sections.
    static constexpr uint64_t kParallelThreshold = 268435456;
    static constexpr int kSectionCount = 12;
    static constexpr uint32_t kSectionBufferSize = 1048576;

    // Checks as CCopyFileOperation.
    CCopyFileParallelOperation(Base::SmartPtr<CFolder> SourceFolder, Base::SmartPtr<CFileInfo> SourceFile,
                               Base::SmartPtr<CFolder> DestFolder);
    CCopyFileParallelOperation(Base::SmartPtr<CFolder> SourceFolder, Base::SmartPtr<CFileInfo> SourceFile,
                               Base::SmartPtr<CFolder> DestFolder, Base::String DestFileName);
    ~CCopyFileParallelOperation() override;

    // The start and length of section i (0..11) of a file of `size` bytes.
    static void GetSection(uint64_t size, int index, uint64_t& offset, uint64_t& length);

    // One section: reads and writes its range forward in 1 MiB blocks (a
    // block whose read ends after a cancellation is not written).
    class CCopyFileSectionWorkItem : public virtual Platform::CQueueWorkItem {
    public:
        // Checks "Argument fileOperation is NULL", "Argument srcFileSystem is
        // NULL", "Argument destFileSystem is NULL".
        CCopyFileSectionWorkItem(CCopyFileParallelOperation* fileOperation, void* srcHandle, void* destHandle,
                                 IFileSystem* srcFileSystem, IFileSystem* destFileSystem, uint64_t offset,
                                 uint64_t length);
        ~CCopyFileSectionWorkItem() override;

        // 1 when the section was copied (or the source ended inside it; see
        // get_BytesCopied); 0 on a failure, a stop or a cancellation.
        int Execute(Os::Event* stopEvent) override;

        int get_Result() const { return m_Result; }
        Win32::DWORD get_LastError() const { return m_LastError; }
        uint64_t get_BytesCopied() const { return m_BytesCopied; }
        uint64_t get_Offset() const { return m_Offset; }
        uint64_t get_Length() const { return m_Length; }

    private:
        int Copy(Os::Event* stopEvent);
        // Makes one read or write call (`call`) on `fs` for `handle`; on a
        // failure, once more alone as described above, storing the code.
        bool Call(IFileSystem* fs, void* handle, const std::function<int()>& call);

        CCopyFileParallelOperation* m_Operation;
        void* m_SrcHandle;
        void* m_DestHandle;
        IFileSystem* m_SrcFileSystem;
        IFileSystem* m_DestFileSystem;
        uint64_t m_Offset;
        uint64_t m_Length;
        int m_Result = 0;
        Win32::DWORD m_LastError = 0;
        uint64_t m_BytesCopied = 0;
    };

protected:
    int ExecuteOnce() override;

private:
    // Forwards a section's tick under the operation's tick lock.
    void SectionTick(uint64_t amount);
    int SectionCanceled() { return IsCanceled(); }

    // The sections' calls: many at once ("shared"), or one alone. A section
    // waiting to call alone lets no new call start.
    class CCallGate {
    public:
        void EnterShared();
        void LeaveShared();
        void EnterAlone();
        void LeaveAlone();

    private:
        std::mutex m_Lock;
        std::condition_variable m_Changed;
        int m_Shared = 0;
        int m_Waiting = 0;
        bool m_Alone = false;
    };

    std::mutex m_TickLock;
    CCallGate m_Gate;
};

}  // namespace OrvelleLib
