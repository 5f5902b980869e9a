#pragma once
// Storage for byte arrays: blocks aligned to 512 bytes, and the process-wide
// copy function through which every bulk copy of byte arrays, memory streams
// and packets goes.
#include <atomic>
#include <cstdint>

namespace Base {

// The alignment of every block AlignedMalloc hands out.
constexpr uint64_t kByteArrayAlignment = 512;
// Blocks above this size (500 MiB) are logged before they are allocated.
constexpr uint64_t kLargeAllocationSize = 0x1F400000;

// `size` bytes aligned to 512 bytes, contents undefined; free with AlignedFree.
// A size above kLargeAllocationSize first writes the level-16 line
// "AlignedMalloc called with large size: %I64u bytes". On failure writes the
// level-16 line "AlignedMalloc failed for %I64u bytes, error: %d" with the C
// runtime's error number and returns null; nothing is thrown. A size that no
// allocator can satisfy (above PTRDIFF_MAX) fails with ENOMEM without asking
// the allocator.
void* AlignedMalloc(uint64_t size);
// Frees a block of AlignedMalloc; null is ignored.
void AlignedFree(void* block);

// A copy function: copies `count` bytes between non-overlapping ranges.
using MemoryCopyFunction = void (*)(void* destination, const void* source, uint64_t count);

// Null means a plain memory copy. The application sets it once at start-up,
// before the copying threads start, to its parallel memory copier. Every bulk
// copy reads it at the moment of the copy (see CopyMemory).
extern std::atomic<MemoryCopyFunction> MemoryCopyHook;

// Copies `count` bytes from `source` to `destination` (non-overlapping)
// through MemoryCopyHook when it is set, else with a plain memory copy. A
// count of 0 copies nothing and touches neither pointer.
void CopyMemory(void* destination, const void* source, uint64_t count);

}  // namespace Base
