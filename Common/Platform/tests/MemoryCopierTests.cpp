// CMemoryCopier: the slicing rule, copies through its real worker pool, the
// plain fall-backs, and serialised concurrent copies.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "Base/SmartPtr.h"
#include "OsLayer/Sync/Wait.h"
#include "Platform/MemoryCopier.h"

namespace {

using Platform::CMemoryCopier;
using Slice = CMemoryCopier::Slice;

constexpr uint64_t MiB = 1048576;

std::vector<unsigned char> Pattern(uint64_t length, unsigned seed) {
    std::vector<unsigned char> bytes(static_cast<size_t>(length));
    uint32_t x = seed * 2654435761u + 1;
    for (auto& b : bytes) {
        x = x * 1103515245u + 12345u;
        b = static_cast<unsigned char>(x >> 16);
    }
    return bytes;
}

// A copier that records the slices it hands to its pool and the threads
// that copy them; optionally its pool cannot be started, or its items do
// something else first.
class WatchedCopier : public CMemoryCopier {
public:
    struct Seen {
        uint64_t offset;
        uint64_t length;
        std::thread::id thread;
    };

    explicit WatchedCopier(unsigned threads) : CMemoryCopier(threads) {}

    void SetBase(const void* destination) { m_Base = static_cast<const unsigned char*>(destination); }
    std::vector<Seen> TakeSeen() {
        std::lock_guard<std::mutex> guard(m_Lock);
        std::vector<Seen> seen;
        seen.swap(m_Seen);
        std::sort(seen.begin(), seen.end(), [](const Seen& a, const Seen& b) { return a.offset < b.offset; });
        return seen;
    }
    std::vector<Slice> TakeSlices() {
        std::vector<Slice> slices;
        for (const Seen& s : TakeSeen()) slices.push_back(Slice{s.offset, s.length});
        return slices;
    }

    bool failStart = false;
    std::atomic<int> startCalls{0};
    Base::SmartPtr<Platform::CWorkerParallelPool> lastPool;
    // Runs before a slice is copied, on the copying thread; false skips
    // the copy of that slice.
    std::function<bool(Os::Event* cancelEvent)> beforeSlice;

protected:
    Base::SmartPtr<Platform::CWorkerParallelPool> StartPool(unsigned threadCount) override {
        ++startCalls;
        if (failStart) return nullptr;
        lastPool = CMemoryCopier::StartPool(threadCount);
        return lastPool;
    }

    Base::SmartPtr<Platform::CQueueWorkItem> MakeSliceItem(void* destination, const void* source,
                                                           uint64_t length) override {
        return Base::SmartPtr<Platform::CQueueWorkItem>(new Item(this, destination, source, length));
    }

private:
    class Item : public Platform::CQueueWorkItem {
    public:
        Item(WatchedCopier* owner, void* d, const void* s, uint64_t n)
            : m_Owner(owner), m_Inner(new CCopyMemoryWorkItem(d, s, n)), m_Destination(d), m_Length(n) {}
        int Execute(Os::Event* cancelEvent) override {
            {
                std::lock_guard<std::mutex> guard(m_Owner->m_Lock);
                m_Owner->m_Seen.push_back(
                    Seen{static_cast<uint64_t>(static_cast<const unsigned char*>(m_Destination) - m_Owner->m_Base),
                         m_Length, std::this_thread::get_id()});
            }
            if (m_Owner->beforeSlice && !m_Owner->beforeSlice(cancelEvent)) return 1;
            return m_Inner->Execute(cancelEvent);
        }

    private:
        WatchedCopier* m_Owner;
        Base::SmartPtr<CCopyMemoryWorkItem> m_Inner;
        void* m_Destination;
        uint64_t m_Length;
    };

    std::mutex m_Lock;
    std::vector<Seen> m_Seen;
    const unsigned char* m_Base = nullptr;
};

// ---- The slicing rule -----------------------------------------------------------

struct PlanCase {
    const char* name;
    uint64_t length;
    unsigned threads;
    std::vector<Slice> expected;
};

class MemoryCopierPlanTest : public ::testing::TestWithParam<PlanCase> {};

TEST_P(MemoryCopierPlanTest, SlicesFollowTheRule) {
    EXPECT_EQ(CMemoryCopier::PlanSlices(GetParam().length, GetParam().threads), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MemoryCopierPlanTest,
    ::testing::Values(
        PlanCase{"Empty", 0, 4, {}}, PlanCase{"ExactlyOneMiBIsPlain", MiB, 4, {}},
        PlanCase{"OneMiBAndOneByteIsOneSlice", MiB + 1, 4, {{0, MiB + 1}}},
        PlanCase{"TenMiBAndFiveWithFourThreads",
                 10 * MiB + 5,
                 4,
                 {{0, 2621441}, {2621441, 2621441}, {2 * 2621441, 2621441}, {3 * 2621441, 2621442}}},
        PlanCase{"FiveMiBWithTwoThreads", 5 * MiB, 2, {{0, 5 * MiB / 2}, {5 * MiB / 2, 5 * MiB / 2}}},
        PlanCase{"NeverMoreSlicesThanWholeMiBs", 3 * MiB + 7, 12, {{0, MiB + 2}, {MiB + 2, MiB + 2}, {2 * MiB + 4, MiB + 3}}},
        PlanCase{"AtLeastOneSliceWithZeroThreads", 4 * MiB, 0, {{0, 4 * MiB}}}),
    [](const ::testing::TestParamInfo<PlanCase>& info) { return std::string(info.param.name); });

TEST(MemoryCopierTest, DefaultThreadCountIsAQuarterOfTheProcessorsPlusTwo) {
    EXPECT_EQ(CMemoryCopier::DefaultThreadCount(), Platform::GetProcessorCount() / 4 + 2);
    Base::SmartPtr<CMemoryCopier> copier = new CMemoryCopier();
    EXPECT_EQ(copier->GetThreadCount(), CMemoryCopier::DefaultThreadCount());
}

// ---- Copies through the pool ----------------------------------------------------

TEST(MemoryCopierTest, CopyOfExactlyOneMiBIsPlainAndLeavesThePoolAlone) {
    Base::SmartPtr<WatchedCopier> copier = new WatchedCopier(4);
    auto source = Pattern(MiB, 1);
    std::vector<unsigned char> destination(MiB);
    copier->SetBase(destination.data());
    copier->Copy(destination.data(), source.data(), MiB);
    EXPECT_EQ(destination, source);
    EXPECT_EQ(copier->IsStarted(), 0);
    EXPECT_EQ(copier->startCalls.load(), 0);
    EXPECT_TRUE(copier->TakeSeen().empty());
}

TEST(MemoryCopierTest, OneMiBAndOneByteIsOneSliceCopiedByAPoolThread) {
    Base::SmartPtr<WatchedCopier> copier = new WatchedCopier(4);
    auto source = Pattern(MiB + 1, 2);
    std::vector<unsigned char> destination(MiB + 1);
    copier->SetBase(destination.data());
    copier->Copy(destination.data(), source.data(), MiB + 1);
    EXPECT_EQ(destination, source);
    EXPECT_EQ(copier->IsStarted(), 1);
    auto seen = copier->TakeSeen();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].offset, 0u);
    EXPECT_EQ(seen[0].length, MiB + 1);
    EXPECT_NE(seen[0].thread, std::this_thread::get_id());  // the caller copies nothing itself
}

TEST(MemoryCopierTest, TenMiBAndFiveWithFourThreadsEqualsMemcpy) {
    constexpr uint64_t kLength = 10 * MiB + 5;
    Base::SmartPtr<WatchedCopier> copier = new WatchedCopier(4);
    auto source = Pattern(kLength, 3);
    std::vector<unsigned char> destination(kLength, 0xEE);
    std::vector<unsigned char> expected(kLength);
    std::memcpy(expected.data(), source.data(), kLength);
    copier->SetBase(destination.data());

    copier->Copy(destination.data(), source.data(), kLength);
    EXPECT_TRUE(destination == expected);
    EXPECT_EQ(copier->TakeSlices(),
              (std::vector<Slice>{{0, 2621441}, {2621441, 2621441}, {5242882, 2621441}, {7864323, 2621442}}));

    // The pool stays up for the next copy.
    std::fill(destination.begin(), destination.end(), 0);
    copier->Copy(destination.data(), source.data(), kLength);
    EXPECT_TRUE(destination == expected);
    EXPECT_EQ(copier->startCalls.load(), 1);
}

TEST(MemoryCopierTest, CopyIntoTheMiddleOfABufferTouchesOnlyThatRange) {
    constexpr uint64_t kLength = 3 * MiB + 11;
    Base::SmartPtr<CMemoryCopier> copier = new CMemoryCopier(3);
    auto source = Pattern(kLength, 4);
    std::vector<unsigned char> destination(kLength + 64, 0x5A);
    copier->Copy(destination.data() + 32, source.data(), kLength);
    EXPECT_EQ(std::memcmp(destination.data() + 32, source.data(), kLength), 0);
    for (size_t i = 0; i < 32; ++i) {
        EXPECT_EQ(destination[i], 0x5A);
        EXPECT_EQ(destination[32 + kLength + i], 0x5A);
    }
}

TEST(MemoryCopierTest, PoolThatCannotStartGivesPlainCopiesAndIsRetried) {
    Base::SmartPtr<WatchedCopier> copier = new WatchedCopier(4);
    copier->failStart = true;
    EXPECT_EQ(copier->Initialize(), 0);
    EXPECT_EQ(copier->IsStarted(), 0);
    for (unsigned round = 0; round < 2; ++round) {
        auto source = Pattern(2 * MiB + 3, 10 + round);
        std::vector<unsigned char> destination(source.size());
        copier->Copy(destination.data(), source.data(), source.size());
        EXPECT_TRUE(destination == source);
    }
    EXPECT_EQ(copier->startCalls.load(), 3);  // Initialize, then once per large copy
    EXPECT_TRUE(copier->TakeSeen().empty());

    copier->failStart = false;  // the next large copy starts the pool
    auto source = Pattern(2 * MiB, 20);
    std::vector<unsigned char> destination(source.size());
    copier->SetBase(destination.data());
    copier->Copy(destination.data(), source.data(), source.size());
    EXPECT_TRUE(destination == source);
    EXPECT_EQ(copier->IsStarted(), 1);
    EXPECT_EQ(copier->TakeSeen().size(), 2u);
    EXPECT_EQ(copier->Initialize(), 1);
    EXPECT_EQ(copier->startCalls.load(), 4);
}

TEST(MemoryCopierTest, PoolStoppedDuringACopyFallsBackToAPlainCopyAndRestartsLater) {
    Base::SmartPtr<WatchedCopier> copier = new WatchedCopier(2);
    ASSERT_EQ(copier->Initialize(), 1);
    Base::SmartPtr<Platform::CWorkerParallelPool> pool = copier->lastPool;
    ASSERT_NE(pool, nullptr);

    // Each slice waits until the pool is being stopped and then skips its
    // copy: only the fall-back can fill the destination.
    Os::Event sliceRunning(Os::EventReset::Manual, false);
    copier->beforeSlice = [&](Os::Event* cancelEvent) {
        sliceRunning.Set();
        EXPECT_EQ(Os::WaitForSingle(cancelEvent, 20000), Win32::WAIT_OBJECT_0);
        return false;
    };
    auto source = Pattern(2 * MiB + 1, 30);
    std::vector<unsigned char> destination(source.size(), 0);
    copier->SetBase(destination.data());
    std::thread copying([&] { copier->Copy(destination.data(), source.data(), source.size()); });
    ASSERT_EQ(Os::WaitForSingle(&sliceRunning, 20000), Win32::WAIT_OBJECT_0);
    EXPECT_EQ(pool->Stop(), 1);
    copying.join();
    EXPECT_TRUE(destination == source);
    EXPECT_EQ(copier->IsStarted(), 0);

    copier->beforeSlice = nullptr;
    std::fill(destination.begin(), destination.end(), 0);
    copier->Copy(destination.data(), source.data(), source.size());
    EXPECT_TRUE(destination == source);
    EXPECT_EQ(copier->IsStarted(), 1);
    EXPECT_EQ(copier->startCalls.load(), 2);
}

TEST(MemoryCopierTest, ConcurrentLargeCopiesRunOneAfterAnother) {
    constexpr unsigned kThreads = 4;
    constexpr uint64_t kLength = 4 * MiB + 9;

    // Which copy (by destination buffer) each running slice belongs to.
    std::mutex activeLock;
    std::multiset<const void*> active;
    std::atomic<int> mixed{0};
    std::vector<std::vector<unsigned char>> sources, destinations;
    for (unsigned t = 0; t < kThreads; ++t) {
        sources.push_back(Pattern(kLength, 40 + t));
        destinations.emplace_back(kLength, 0);
    }
    // Track through the destination range each item writes to.
    class Item : public Platform::CQueueWorkItem {
    public:
        Item(void* d, const void* s, uint64_t n, const void* buffer, std::mutex* lock,
             std::multiset<const void*>* active, std::atomic<int>* mixed)
            : m_D(d), m_S(s), m_N(n), m_Buffer(buffer), m_ActiveLock(lock), m_Active(active), m_Mixed(mixed) {}
        int Execute(Os::Event*) override {
            {
                std::lock_guard<std::mutex> guard(*m_ActiveLock);
                for (const void* other : *m_Active)
                    if (other != m_Buffer) ++*m_Mixed;
                m_Active->insert(m_Buffer);
            }
            std::memcpy(m_D, m_S, m_N);
            std::this_thread::yield();
            std::lock_guard<std::mutex> guard(*m_ActiveLock);
            m_Active->erase(m_Active->find(m_Buffer));
            return 1;
        }

    private:
        void* m_D;
        const void* m_S;
        uint64_t m_N;
        const void* m_Buffer;
        std::mutex* m_ActiveLock;
        std::multiset<const void*>* m_Active;
        std::atomic<int>* m_Mixed;
    };
    class ConcurrentCopier : public CMemoryCopier {
    public:
        ConcurrentCopier(std::vector<std::vector<unsigned char>>* destinations, std::mutex* lock,
                         std::multiset<const void*>* active, std::atomic<int>* mixed)
            : CMemoryCopier(4), m_Destinations(destinations), m_Lock(lock), m_Active(active), m_Mixed(mixed) {}

    protected:
        Base::SmartPtr<Platform::CQueueWorkItem> MakeSliceItem(void* d, const void* s, uint64_t n) override {
            const void* buffer = nullptr;
            for (auto& dest : *m_Destinations)
                if (d >= static_cast<void*>(dest.data()) && d < static_cast<void*>(dest.data() + dest.size()))
                    buffer = dest.data();
            return Base::SmartPtr<Platform::CQueueWorkItem>(new Item(d, s, n, buffer, m_Lock, m_Active, m_Mixed));
        }

    private:
        std::vector<std::vector<unsigned char>>* m_Destinations;
        std::mutex* m_Lock;
        std::multiset<const void*>* m_Active;
        std::atomic<int>* m_Mixed;
    };
    Base::SmartPtr<ConcurrentCopier> concurrent = new ConcurrentCopier(&destinations, &activeLock, &active, &mixed);

    std::vector<std::thread> threads;
    for (unsigned t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int round = 0; round < 3; ++round)
                concurrent->Copy(destinations[t].data(), sources[t].data(), kLength);
        });
    for (auto& thread : threads) thread.join();
    for (unsigned t = 0; t < kThreads; ++t) EXPECT_TRUE(destinations[t] == sources[t]) << "copy " << t;
    EXPECT_EQ(mixed.load(), 0) << "slices of two copies ran at the same time";
}

TEST(MemoryCopierTest, ParallelMemoryCopyUsesTheProcessWideCopier) {
    ASSERT_NE(Platform::g_MemoryCopier, nullptr);
    auto source = Pattern(3 * MiB, 50);
    std::vector<unsigned char> destination(source.size());
    Platform::ParallelMemoryCopy(destination.data(), source.data(), source.size());
    EXPECT_TRUE(destination == source);
    EXPECT_EQ(Platform::g_MemoryCopier->IsStarted(), 1);
    // Zero bytes touch neither pointer.
    Platform::ParallelMemoryCopy(nullptr, nullptr, 0);
}

}  // namespace
