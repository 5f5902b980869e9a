#include "Base/BufferPool.h"

#include <cstring>

#include "Base/AlignedMalloc.h"

namespace Base {

namespace {

uint64_t CapacityOfClass(int index) { return (BufferPool::kSmallestBlock << index) + BufferPool::kClassSlack; }

// The link kept in the first bytes of a kept block.
void* NextOf(void* block) {
    void* next = nullptr;
    std::memcpy(&next, block, sizeof next);
    return next;
}

void SetNext(void* block, void* next) { std::memcpy(block, &next, sizeof next); }

}  // namespace

BufferPool::BufferPool(uint64_t limit) : m_Limit(limit) {}

BufferPool::~BufferPool() { Clear(); }

BufferPool& BufferPool::Process() {
    static BufferPool* const pool = new BufferPool();
    return *pool;
}

int BufferPool::ClassOf(uint64_t n) {
    if (n < kSmallestBlock || n > kLargestCapacity) return -1;
    for (int i = 0; i < kClassCount; ++i)
        if (n <= CapacityOfClass(i)) return i;
    return -1;
}

uint64_t BufferPool::ClassCapacity(uint64_t n) {
    const int index = ClassOf(n);
    return index < 0 ? 0 : CapacityOfClass(index);
}

void* BufferPool::Take(uint64_t n, uint64_t* capacity) {
    if (capacity) *capacity = 0;
    const int index = ClassOf(n);
    if (index < 0) return nullptr;
    std::lock_guard<std::mutex> guard(m_Lock);
    void* block = m_Heads[index];
    if (!block) {
        ++m_Counters.missed;
        return nullptr;
    }
    m_Heads[index] = NextOf(block);
    --m_Counts[index];
    m_KeptBytes -= CapacityOfClass(index);
    ++m_Counters.taken;
    if (capacity) *capacity = CapacityOfClass(index);
    return block;
}

void* BufferPool::Obtain(uint64_t n, uint64_t* capacity) {
    if (void* block = Take(n, capacity)) return block;
    const uint64_t size = ClassCapacity(n);
    if (size == 0) return nullptr;
    void* block = AlignedMalloc(size);
    if (!block) return nullptr;
    if (capacity) *capacity = size;
    std::lock_guard<std::mutex> guard(m_Lock);
    ++m_Counters.made;
    return block;
}

void BufferPool::Give(void* block, uint64_t capacity) {
    if (!block) return;
    const int index = ClassOf(capacity);
    if (index >= 0 && CapacityOfClass(index) == capacity) {
        std::lock_guard<std::mutex> guard(m_Lock);
        if (m_KeptBytes + capacity <= m_Limit) {
            SetNext(block, m_Heads[index]);
            m_Heads[index] = block;
            ++m_Counts[index];
            m_KeptBytes += capacity;
            ++m_Counters.kept;
            return;
        }
        ++m_Counters.dropped;
    } else {
        std::lock_guard<std::mutex> guard(m_Lock);
        ++m_Counters.dropped;
    }
    AlignedFree(block);
}

void* BufferPool::UnlinkOver(uint64_t limit) {
    void* chain = nullptr;
    for (int index = kClassCount - 1; index >= 0 && m_KeptBytes > limit; --index) {
        while (m_Heads[index] && m_KeptBytes > limit) {
            void* block = m_Heads[index];
            m_Heads[index] = NextOf(block);
            --m_Counts[index];
            m_KeptBytes -= CapacityOfClass(index);
            SetNext(block, chain);
            chain = block;
        }
    }
    return chain;
}

void BufferPool::FreeChain(void* chain) {
    while (chain) {
        void* next = NextOf(chain);
        AlignedFree(chain);
        chain = next;
    }
}

void BufferPool::SetLimit(uint64_t bytes) {
    void* chain;
    {
        std::lock_guard<std::mutex> guard(m_Lock);
        m_Limit = bytes;
        chain = UnlinkOver(bytes);
    }
    FreeChain(chain);
}

uint64_t BufferPool::GetLimit() const {
    std::lock_guard<std::mutex> guard(m_Lock);
    return m_Limit;
}

uint64_t BufferPool::GetKeptBytes() const {
    std::lock_guard<std::mutex> guard(m_Lock);
    return m_KeptBytes;
}

size_t BufferPool::GetKeptBlocks(uint64_t capacity) const {
    std::lock_guard<std::mutex> guard(m_Lock);
    if (capacity == 0) {
        size_t total = 0;
        for (size_t count : m_Counts) total += count;
        return total;
    }
    const int index = ClassOf(capacity);
    return index >= 0 && CapacityOfClass(index) == capacity ? m_Counts[index] : 0;
}

BufferPool::Counters BufferPool::GetCounters() const {
    std::lock_guard<std::mutex> guard(m_Lock);
    return m_Counters;
}

void BufferPool::Clear() {
    void* chain;
    {
        std::lock_guard<std::mutex> guard(m_Lock);
        chain = UnlinkOver(0);
    }
    FreeChain(chain);
}

}  // namespace Base
