#include "Base/AlignedMalloc.h"

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "Base/Log.h"

namespace Base {

std::atomic<MemoryCopyFunction> MemoryCopyHook{nullptr};

void* AlignedMalloc(uint64_t size) {
    if (size > kLargeAllocationSize)
        g_Log.Write(CLog::LevelError, u"AlignedMalloc called with large size: %I64u bytes", size);
    void* block = nullptr;
    int error = ENOMEM;
    if (size <= static_cast<uint64_t>(PTRDIFF_MAX))
        error = posix_memalign(&block, static_cast<size_t>(kByteArrayAlignment),
                               static_cast<size_t>(size));
    if (error != 0 || block == nullptr) {
        if (error == 0) error = ENOMEM;
        g_Log.Write(CLog::LevelError, u"AlignedMalloc failed for %I64u bytes, error: %d", size, error);
        return nullptr;
    }
    return block;
}

void AlignedFree(void* block) { std::free(block); }

void CopyMemory(void* destination, const void* source, uint64_t count) {
    if (count == 0) return;
    MemoryCopyFunction hook = MemoryCopyHook.load();
    if (hook) {
        hook(destination, source, count);
    } else {
        std::memcpy(destination, source, static_cast<size_t>(count));
    }
}

}  // namespace Base
