// The block pool: size classes, reuse, the kept-bytes limit, sizes never
// pooled, many threads at once, and byte arrays whose storage comes from the
// process-wide pool and goes back to it.
#include <atomic>
#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "Base/BufferPool.h"
#include "Base/ByteArray.h"
#include "Base/Exception.h"
#include "Base/SmartPtr.h"
#include "BytesTestSupport.h"

namespace {

using Base::BufferPool;
using Base::ByteArray;
using Base::SmartPtr;
using bytestest::ThrowsA;

constexpr uint64_t KiB = 1024;
constexpr uint64_t MiB = 1024 * KiB;
constexpr uint64_t kClass0 = 64 * KiB + 4 * KiB;
constexpr uint64_t kClass1MiB = 1 * MiB + 4 * KiB;
constexpr uint64_t kClass8MiB = 8 * MiB + 4 * KiB;

// Empties the process-wide pool and restores its limit when done, so each
// test sees a known pool.
struct ProcessPoolScope {
    ProcessPoolScope() : limit(BufferPool::Process().GetLimit()) { BufferPool::Process().Clear(); }
    ~ProcessPoolScope() {
        BufferPool::Process().SetLimit(limit);
        BufferPool::Process().Clear();
    }
    uint64_t limit;
};

TEST(BufferPoolTest, SizesBelongToTheSmallestClassThatHoldsThem) {
    struct Case {
        uint64_t n;
        uint64_t capacity;
    };
    const Case cases[] = {
        {0, 0},
        {64 * KiB - 1, 0},  // below the smallest class: not pooled
        {64 * KiB, kClass0},
        {kClass0, kClass0},  // a power of two with a small header shares its class
        {kClass0 + 1, 128 * KiB + 4 * KiB},
        {1 * MiB, kClass1MiB},
        {1 * MiB + 8, kClass1MiB},
        {1 * MiB + 4 * KiB + 1, 2 * MiB + 4 * KiB},
        {8 * MiB, kClass8MiB},
        {8 * MiB + 8, kClass8MiB},
        {kClass8MiB, kClass8MiB},
        {kClass8MiB + 1, 0},  // above the largest class: never pooled
        {400000000, 0},
        {~0ull, 0},
    };
    for (const Case& c : cases) EXPECT_EQ(BufferPool::ClassCapacity(c.n), c.capacity) << c.n;
    EXPECT_EQ(BufferPool::kLargestCapacity, kClass8MiB);
}

TEST(BufferPoolTest, AGivenBlockIsTakenAgainForItsClassOnly) {
    BufferPool pool(64 * MiB);
    uint64_t capacity = 0;
    EXPECT_EQ(pool.Take(1 * MiB, &capacity), nullptr);  // nothing kept: Take never allocates
    EXPECT_EQ(capacity, 0u);
    EXPECT_EQ(pool.GetCounters().made, 0u);

    void* block = pool.Obtain(1 * MiB, &capacity);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(capacity, kClass1MiB);
    std::memset(block, 0xA5, capacity);  // the whole capacity is usable
    EXPECT_EQ(pool.GetCounters().made, 1u);
    pool.Give(block, capacity);
    EXPECT_EQ(pool.GetKeptBlocks(kClass1MiB), 1u);
    EXPECT_EQ(pool.GetKeptBytes(), kClass1MiB);

    uint64_t other = 0;
    EXPECT_EQ(pool.Take(2 * MiB, &other), nullptr);  // another class
    EXPECT_EQ(pool.Take(512 * KiB, &other), nullptr);
    EXPECT_EQ(pool.Obtain(1 * MiB + 100, &other), block);  // same class: the kept block
    EXPECT_EQ(other, kClass1MiB);
    EXPECT_EQ(pool.GetKeptBytes(), 0u);
    const BufferPool::Counters counters = pool.GetCounters();
    EXPECT_EQ(counters.made, 1u);
    EXPECT_EQ(counters.taken, 1u);
    EXPECT_EQ(counters.kept, 1u);
    EXPECT_GE(counters.missed, 3u);
    pool.Give(block, other);

    // The block most recently given back is handed out first.
    void* a = pool.Obtain(64 * KiB, &capacity);
    void* b = pool.Obtain(64 * KiB, &capacity);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    pool.Give(a, capacity);
    pool.Give(b, capacity);
    EXPECT_EQ(pool.Take(64 * KiB, &capacity), b);
    EXPECT_EQ(pool.Take(64 * KiB, &capacity), a);
    pool.Give(a, capacity);
    pool.Give(b, capacity);
}

TEST(BufferPoolTest, KeepsNoMoreThanItsLimit) {
    BufferPool pool(3 * kClass0);
    std::vector<void*> blocks;
    uint64_t capacity = 0;
    for (int i = 0; i < 5; ++i) blocks.push_back(pool.Obtain(64 * KiB, &capacity));
    for (void* b : blocks) {
        ASSERT_NE(b, nullptr);
        pool.Give(b, capacity);
    }
    EXPECT_EQ(pool.GetKeptBlocks(kClass0), 3u);
    EXPECT_EQ(pool.GetKeptBytes(), 3 * kClass0);
    EXPECT_EQ(pool.GetCounters().dropped, 2u);

    // A block larger than what is left under the limit is freed, not kept.
    void* big = pool.Obtain(1 * MiB, &capacity);
    ASSERT_NE(big, nullptr);
    pool.Give(big, capacity);
    EXPECT_EQ(pool.GetKeptBlocks(kClass1MiB), 0u);
    EXPECT_EQ(pool.GetKeptBytes(), 3 * kClass0);

    // Lowering the limit frees what is over it; raising it keeps more.
    pool.SetLimit(kClass0 + 10);
    EXPECT_EQ(pool.GetKeptBlocks(), 1u);
    EXPECT_EQ(pool.GetKeptBytes(), kClass0);
    pool.SetLimit(2 * kClass1MiB);
    big = pool.Obtain(1 * MiB, &capacity);
    pool.Give(big, capacity);
    EXPECT_EQ(pool.GetKeptBlocks(kClass1MiB), 1u);
    // Over the limit again: the largest classes go first.
    pool.SetLimit(kClass1MiB);
    EXPECT_EQ(pool.GetKeptBlocks(kClass1MiB), 0u);
    EXPECT_EQ(pool.GetKeptBlocks(kClass0), 1u);
    pool.Clear();
    EXPECT_EQ(pool.GetKeptBlocks(), 0u);
    EXPECT_EQ(pool.GetKeptBytes(), 0u);

    // A limit of 0 keeps nothing.
    pool.SetLimit(0);
    void* block = pool.Obtain(64 * KiB, &capacity);
    pool.Give(block, capacity);
    EXPECT_EQ(pool.GetKeptBlocks(), 0u);
}

TEST(BufferPoolTest, TheDefaultLimitKeepsTheBlocksOfBothEndsOfASectionedCopy) {
    // A process can be both ends of a 12-section copy at once: the 12
    // requests (or replies) of its own copy, the 12 blocks of the copy it
    // serves, and the block each of its two channels is receiving. All of
    // them are kept, so the next such copy takes no new block.
    BufferPool pool;
    constexpr size_t kBlocks = 2 * 12 + 2;
    std::vector<void*> blocks;
    uint64_t capacity = 0;
    for (size_t i = 0; i < kBlocks; ++i) {
        blocks.push_back(pool.Obtain(8 * MiB + 8, &capacity));
        ASSERT_NE(blocks.back(), nullptr);
        ASSERT_EQ(capacity, kClass8MiB);
    }
    for (void* b : blocks) pool.Give(b, capacity);
    EXPECT_EQ(pool.GetKeptBlocks(kClass8MiB), kBlocks);
    EXPECT_EQ(pool.GetCounters().dropped, 0u);

    for (void*& b : blocks) {
        b = pool.Obtain(8 * MiB, &capacity);
        ASSERT_NE(b, nullptr);
    }
    EXPECT_EQ(pool.GetCounters().made, kBlocks);  // the second copy's blocks were all kept ones
    EXPECT_EQ(pool.GetCounters().taken, kBlocks);
    for (void* b : blocks) pool.Give(b, capacity);
}

TEST(BufferPoolTest, SizesOutsideTheClassesAreNeverPooled) {
    BufferPool pool(64 * MiB);
    uint64_t capacity = 1;
    EXPECT_EQ(pool.Obtain(kClass8MiB + 1, &capacity), nullptr);
    EXPECT_EQ(capacity, 0u);
    EXPECT_EQ(pool.Obtain(1000, &capacity), nullptr);
    EXPECT_EQ(pool.Obtain(0, &capacity), nullptr);
    EXPECT_EQ(pool.GetCounters().made, 0u);

    // A block whose capacity is no class capacity is freed when given back.
    void* odd = Base::AlignedMalloc(1 * MiB);
    ASSERT_NE(odd, nullptr);
    pool.Give(odd, 1 * MiB);
    void* oversize = Base::AlignedMalloc(kClass8MiB + 512);
    ASSERT_NE(oversize, nullptr);
    pool.Give(oversize, kClass8MiB + 512);
    pool.Give(nullptr, kClass0);
    EXPECT_EQ(pool.GetKeptBlocks(), 0u);
    EXPECT_EQ(pool.GetCounters().dropped, 2u);
}

TEST(BufferPoolTest, ManyThreadsNeverShareABlock) {
    // Each thread fills the block it holds with its own mark and checks the
    // mark is still whole before giving the block back: a block handed to
    // two threads at once would show the other thread's mark.
    BufferPool pool(6 * kClass0 + 2 * (128 * KiB + 4 * KiB));
    constexpr int kThreads = 4;
    constexpr int kRounds = 300;
    std::atomic<int> faults{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            const unsigned char mark = static_cast<unsigned char>(0x10 + t);
            for (int i = 0; i < kRounds; ++i) {
                const uint64_t wanted = (i % 3 == 0) ? 100 * KiB : 64 * KiB;
                uint64_t capacity = 0;
                auto* block = static_cast<unsigned char*>(pool.Obtain(wanted, &capacity));
                if (!block || capacity < wanted) {
                    ++faults;
                    continue;
                }
                std::memset(block, mark, capacity);
                std::this_thread::yield();
                for (uint64_t at = 0; at < capacity; at += 4096)
                    if (block[at] != mark || block[capacity - 1] != mark) {
                        ++faults;
                        break;
                    }
                pool.Give(block, capacity);
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(faults.load(), 0);
    EXPECT_LE(pool.GetKeptBytes(), pool.GetLimit());
    EXPECT_EQ(pool.GetKeptBytes(),
              pool.GetKeptBlocks(kClass0) * kClass0 + pool.GetKeptBlocks(128 * KiB + 4 * KiB) * (128 * KiB + 4 * KiB));
    const BufferPool::Counters c = pool.GetCounters();
    EXPECT_EQ(c.taken + c.made, static_cast<uint64_t>(kThreads) * kRounds);
    EXPECT_EQ(c.kept + c.dropped, static_cast<uint64_t>(kThreads) * kRounds);
    EXPECT_GT(c.taken, 0u);
}

// ---- Byte arrays with pooled storage ----------------------------------------------------

TEST(PooledByteArrayTest, AFreedArrayGivesItsBlockBackForTheNextArray) {
    ProcessPoolScope scope;
    BufferPool& pool = BufferPool::Process();
    SmartPtr<ByteArray> first = ByteArray::FromPool(8 * MiB + 8);
    ASSERT_NE(first->get_Data(), nullptr);
    EXPECT_TRUE(first->IsPooled());
    EXPECT_EQ(first->get_Length(), 8 * MiB + 8);
    EXPECT_EQ(first->get_Capacity(), kClass8MiB);
    unsigned char* storage = first->get_Data();
    std::memset(storage, 1, first->get_Length());
    EXPECT_EQ(pool.GetKeptBlocks(kClass8MiB), 0u);
    first = nullptr;  // the last reference: the block goes back
    EXPECT_EQ(pool.GetKeptBlocks(kClass8MiB), 1u);

    SmartPtr<ByteArray> second = ByteArray::FromPool(8 * MiB);
    EXPECT_EQ(second->get_Data(), storage);
    EXPECT_EQ(second->get_Length(), 8 * MiB);
    EXPECT_EQ(pool.GetKeptBlocks(kClass8MiB), 0u);

    // Freed on another thread: still given back.
    std::thread([moved = std::move(second)]() mutable { moved = nullptr; }).join();
    EXPECT_EQ(pool.GetKeptBlocks(kClass8MiB), 1u);
}

TEST(PooledByteArrayTest, SmallAndOversizeArraysAllocateExactly) {
    ProcessPoolScope scope;
    BufferPool& pool = BufferPool::Process();
    for (uint64_t size : {uint64_t{0}, uint64_t{100}, 64 * KiB - 1, kClass8MiB + 1, 16 * MiB}) {
        SmartPtr<ByteArray> a = ByteArray::FromPool(size);
        EXPECT_FALSE(a->IsPooled()) << size;
        EXPECT_EQ(a->get_Length(), size);
        EXPECT_EQ(a->get_Capacity(), size);
        if (size) {
            ASSERT_NE(a->get_Data(), nullptr);
            a->get_Data()[size - 1] = 7;
        }
    }
    EXPECT_EQ(pool.GetKeptBlocks(), 0u);  // none of them came back to the pool
}

TEST(PooledByteArrayTest, ResizePooledKeepsTheContentsAndGivesReplacedStorageBack) {
    ProcessPoolScope scope;
    BufferPool& pool = BufferPool::Process();
    SmartPtr<ByteArray> a = new ByteArray(static_cast<uint64_t>(0));
    ASSERT_EQ(a->ResizePooled(1000), 1);  // small: exactly as Resize
    EXPECT_FALSE(a->IsPooled());
    EXPECT_EQ(a->get_Capacity(), 1000u);
    for (int i = 0; i < 1000; ++i) a->get_Data()[i] = static_cast<unsigned char>(i * 7);

    ASSERT_EQ(a->ResizePooled(100 * KiB), 1);
    EXPECT_TRUE(a->IsPooled());
    EXPECT_EQ(a->get_Capacity(), 128 * KiB + 4 * KiB);
    unsigned char* grown = a->get_Data();
    ASSERT_EQ(a->ResizePooled(128 * KiB), 1);  // within the class: no new storage
    EXPECT_EQ(a->get_Data(), grown);
    ASSERT_EQ(a->ResizePooled(1 * MiB), 1);
    EXPECT_EQ(pool.GetKeptBlocks(128 * KiB + 4 * KiB), 1u);  // the replaced block went back
    for (int i = 0; i < 1000; ++i) ASSERT_EQ(a->get_Data()[i], static_cast<unsigned char>(i * 7)) << i;

    // Shrinking keeps the storage; a plain Resize beyond it replaces the
    // pooled block by exact storage and gives the block back.
    ASSERT_EQ(a->Resize(10), 1);
    EXPECT_TRUE(a->IsPooled());
    ASSERT_EQ(a->Resize(3 * MiB), 1);
    EXPECT_FALSE(a->IsPooled());
    EXPECT_EQ(a->get_Capacity(), 3 * MiB);
    EXPECT_EQ(pool.GetKeptBlocks(kClass1MiB), 1u);
    EXPECT_EQ(a->get_Data()[9], static_cast<unsigned char>(9 * 7));

    // ByteArrayEx keeps BytesUsed within the Length.
    SmartPtr<Base::ByteArrayEx> ex = new Base::ByteArrayEx(100);
    ex->set_BytesUsed(100);
    ASSERT_EQ(ex->ResizePooled(64 * KiB), 1);
    EXPECT_EQ(ex->get_BytesUsed(), 100u);
    ASSERT_EQ(ex->ResizePooled(50), 1);
    EXPECT_EQ(ex->get_BytesUsed(), 50u);

    // A view's storage is never replaced.
    SmartPtr<ByteArray> owner = new ByteArray(static_cast<uint64_t>(16));
    SmartPtr<Base::ByteArrayRef> view = new Base::ByteArrayRef(owner, owner->get_Data(), 16);
    EXPECT_TRUE(ThrowsA<Base::InvalidOperationException>([&] { view->ResizePooled(64 * KiB); }));
    EXPECT_TRUE(ThrowsA<Base::InvalidOperationException>([&] { view->ReserveFromPool(64 * KiB); }));
}

TEST(PooledByteArrayTest, ReserveFromPoolTakesOnlyAKeptBlock) {
    ProcessPoolScope scope;
    BufferPool& pool = BufferPool::Process();
    const uint64_t madeBefore = pool.GetCounters().made;
    SmartPtr<ByteArray> a = new ByteArray(static_cast<uint64_t>(0));
    EXPECT_EQ(a->ReserveFromPool(8 * MiB), 0);  // nothing kept: nothing allocated
    EXPECT_EQ(a->get_Capacity(), 0u);
    EXPECT_EQ(a->get_Data(), nullptr);
    EXPECT_EQ(a->ReserveFromPool(400000000), 0);  // never pooled
    EXPECT_EQ(a->get_Capacity(), 0u);
    EXPECT_EQ(pool.GetCounters().made, madeBefore);

    SmartPtr<ByteArray> kept = ByteArray::FromPool(8 * MiB);
    unsigned char* block = kept->get_Data();
    kept = nullptr;
    SmartPtr<ByteArray> b = new ByteArray(static_cast<uint64_t>(3));
    std::memcpy(b->get_Data(), "abc", 3);
    ASSERT_EQ(b->ReserveFromPool(8 * MiB), 1);
    EXPECT_EQ(b->get_Data(), block);
    EXPECT_EQ(b->get_Length(), 3u);  // the Length stays; the contents are kept
    EXPECT_EQ(std::memcmp(b->get_Data(), "abc", 3), 0);
    EXPECT_EQ(b->get_Capacity(), kClass8MiB);
    EXPECT_EQ(b->ReserveFromPool(kClass8MiB), 1);  // already room
}

}  // namespace
