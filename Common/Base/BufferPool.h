#pragma once
// BufferPool: large blocks kept for reuse, so that a block of a size seen
// before costs no fresh pages. A never-touched page costs a page fault (tens
// of microseconds each) on its first write; a kept block was written through
// by its last user, so refilling it costs only the copy.
//
// Blocks come in size classes: class i holds blocks of exactly
// ClassCapacity = (64 KiB << i) + 4 KiB, for i = 0 .. kClassCount - 1, so the
// largest class holds 8 MiB + 4 KiB. The extra 4 KiB lets a block of a power
// of two plus a small header (a file chunk after its handle, a read reply
// after its result) share the class of the power of two. A request for n
// bytes belongs to the smallest class whose capacity is at least n; requests
// below 64 KiB or above the largest capacity are not pooled.
//
// The pool keeps at most GetLimit bytes of blocks that nobody uses (blocks in
// use do not count); a block given back beyond the limit is freed. Blocks are
// handed out last in, first out, so the block reused is the one most recently
// written.
//
//   uint64_t capacity = 0;
//   void* block = BufferPool::Process().Obtain(8 << 20, &capacity);
//   ...                                   // write and read up to capacity bytes
//   BufferPool::Process().Give(block, capacity);
//
// Byte arrays use the process-wide pool through ByteArray::ResizePooled,
// ReserveFromPool and FromPool (ByteArray.h): an array whose storage came
// from the pool gives it back when the array is freed or its storage is
// replaced.
//
// Every member is thread-safe. Take, Obtain and Give hold one lock for a few
// pointer moves; allocation and freeing happen outside it.
#include <cstddef>
#include <cstdint>
#include <mutex>

namespace Base {

class BufferPool {
public:
    static constexpr int kClassCount = 8;
    static constexpr uint64_t kSmallestBlock = 64 * 1024;
    static constexpr uint64_t kClassSlack = 4096;
    // The capacity of the largest class (8 MiB + 4 KiB).
    static constexpr uint64_t kLargestCapacity = (kSmallestBlock << (kClassCount - 1)) + kClassSlack;
    // The bytes of unused blocks the process-wide pool keeps at most: room
    // for both ends of a 12-section file copy in one process (the 12 blocks
    // of the largest class its own copy holds, the 12 of the other
    // computer's copy it serves, and each channel's receive block). With
    // room for one end only, each such copy after the first took about ten
    // blocks of fresh pages again.
    static constexpr uint64_t kDefaultLimit = 256ull * 1024 * 1024;

    struct Counters {
        uint64_t taken = 0;    // requests served by a kept block
        uint64_t missed = 0;   // requests for a pooled size that found none kept
        uint64_t made = 0;     // new blocks allocated by Obtain
        uint64_t kept = 0;     // blocks given back and kept
        uint64_t dropped = 0;  // blocks given back and freed (over the limit, or not of a class)
    };

    explicit BufferPool(uint64_t limit = kDefaultLimit);
    // Frees every kept block.
    ~BufferPool();
    BufferPool(const BufferPool&) = delete;
    BufferPool& operator=(const BufferPool&) = delete;

    // The process-wide pool (never destroyed, so arrays freed during exit can
    // still give their blocks back).
    static BufferPool& Process();

    // The capacity of the class for n bytes; 0 when n is not pooled (below
    // kSmallestBlock or above kLargestCapacity).
    static uint64_t ClassCapacity(uint64_t n);

    // A kept block of n's class, its capacity in *capacity; null (and 0) when
    // none is kept or n is not pooled. Never allocates.
    void* Take(uint64_t n, uint64_t* capacity);
    // Take, or else a new block of n's class capacity (AlignedMalloc, contents
    // undefined). Null (and 0) when n is not pooled or the allocation failed.
    void* Obtain(uint64_t n, uint64_t* capacity);
    // Gives a block back. Kept when `capacity` is a class capacity and the
    // kept bytes stay within the limit; else freed. Null is ignored.
    void Give(void* block, uint64_t capacity);

    // Sets the limit; kept blocks beyond it are freed (largest classes first).
    void SetLimit(uint64_t bytes);
    uint64_t GetLimit() const;
    // The bytes and blocks kept now (blocks of one class capacity, or all
    // classes for 0).
    uint64_t GetKeptBytes() const;
    size_t GetKeptBlocks(uint64_t capacity = 0) const;
    Counters GetCounters() const;
    // Frees every kept block; the limit and counters stay.
    void Clear();

private:
    // The class index for n; -1 when not pooled.
    static int ClassOf(uint64_t n);
    // Unlinks kept blocks until the kept bytes fit `limit`; returns the chain
    // of unlinked blocks (to be freed outside the lock). Called locked.
    void* UnlinkOver(uint64_t limit);
    static void FreeChain(void* chain);

    mutable std::mutex m_Lock;
    // Per class, the most recently kept block; each kept block holds the
    // pointer to the next one in its first bytes.
    void* m_Heads[kClassCount] = {};
    size_t m_Counts[kClassCount] = {};
    uint64_t m_KeptBytes = 0;
    uint64_t m_Limit;
    Counters m_Counters;
};

}  // namespace Base
