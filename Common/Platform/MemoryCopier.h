#pragma once
// CMemoryCopier: the parallel memory copier behind Base::MemoryCopyHook.
//
// Copies of more than 1 MiB are cut into contiguous slices that the
// copier's own worker pool copies at the same time; smaller copies stay
// plain and never take the copier's lock or touch the pool. The start-up
// code installs it (see StartUp.h):
//
//   Base::MemoryCopyHook = &Platform::ParallelMemoryCopy;
//   Platform::g_MemoryCopier->Initialize();     // result ignored: Copy retries
//
// Slicing: slices = min(length >> 20, threadCount), at least 1, so every slice
// is 1 MiB or more; sliceSize = length / slices, and the last slice also takes
// the remainder. With threadCount 4, 10 MiB + 5 bytes give four slices of
// 2621441 bytes, the last one 2621442.
//
// Large copies are serialised by the lock, which is held for the whole
// parallel copy; the caller's thread waits and copies nothing itself. When
// the pool cannot be started, or stops during a copy, the range is copied
// plainly and a later large copy tries to start the pool again.
//
// The process-wide instance g_MemoryCopier is built by static initialisation
// after the program log and destroyed before it (StaticOrder.h); destroying
// it stops its pool. ParallelMemoryCopy falls back to a plain copy when the
// instance is gone.
#include <cstdint>
#include <vector>

#include "Base/Lock.h"
#include "Base/Object.h"
#include "Base/SmartPtr.h"
#include "Platform/QueueWorkItem.h"
#include "Platform/WorkerParallelPool.h"

namespace Platform {

class CMemoryCopier : public virtual Base::Object {
public:
    // Copies of at most this many bytes are always plain.
    static constexpr uint64_t kPlainCopyLimit = 1048576;  // 1 MiB

    // One slice of a parallel copy: `length` bytes at `offset` of both ranges.
    struct Slice {
        uint64_t offset;
        uint64_t length;
        bool operator==(const Slice&) const = default;
    };

    // Copies one slice with a plain memory copy; ignores its cancel event.
    class CCopyMemoryWorkItem : public CQueueWorkItem {
    public:
        CCopyMemoryWorkItem(void* destination, const void* source, uint64_t length);
        int Execute(Os::Event* cancelEvent) override;  // 1

    private:
        void* m_Destination;
        const void* m_Source;
        uint64_t m_Length;
    };

    // threadCount = (processors / 4) + 2.
    CMemoryCopier();
    // A copier whose pool has `threadCount` threads (at least 1).
    explicit CMemoryCopier(unsigned threadCount);
    // Stops the pool.
    ~CMemoryCopier() override;
    CMemoryCopier(const CMemoryCopier&) = delete;
    CMemoryCopier& operator=(const CMemoryCopier&) = delete;

    // Copies `length` bytes between non-overlapping ranges; returns when every
    // byte is copied.
    virtual void Copy(void* destination, const void* source, uint64_t length);

    // 1 when the pool runs (already, or started now); 0 when it cannot be
    // started (the copier then copies plainly and tries again next time).
    int Initialize();

    unsigned GetThreadCount() const { return m_ThreadCount; }
    int IsStarted();

    // The slices of a copy of `length` bytes with `threadCount` threads;
    // empty when the copy is plain (length up to 1 MiB).
    static std::vector<Slice> PlanSlices(uint64_t length, unsigned threadCount);
    // (processors / 4) + 2.
    static unsigned DefaultThreadCount();

protected:
    // Creates and starts the pool; null when it cannot be started. Tests
    // override it to make the start fail.
    virtual Base::SmartPtr<CWorkerParallelPool> StartPool(unsigned threadCount);
    // The work item that copies one slice. Tests override it to watch slices.
    virtual Base::SmartPtr<CQueueWorkItem> MakeSliceItem(void* destination, const void* source,
                                                         uint64_t length);

private:
    Base::Lock m_Lock;
    const uint32_t m_ThreadCount;
    int32_t m_Started;
    Base::SmartPtr<CWorkerParallelPool> m_Pool;
};

// The copy function to put into Base::MemoryCopyHook: Copy of g_MemoryCopier,
// or a plain copy when there is no instance.
void ParallelMemoryCopy(void* destination, const void* source, uint64_t length);

extern Base::SmartPtr<CMemoryCopier> g_MemoryCopier;

}  // namespace Platform
