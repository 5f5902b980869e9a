/*
 * Deals out the records of a job through one 64-bit word, m_Next, which each lane advances by
 * compare-and-swap in TakeRecords. Post fills the job's fields, publishes m_Next and then changes
 * m_Generation, which brings the helpers in; m_Done counts finished records until Finish sees them
 * all. Both kinds of sleeper announce themselves, look at the counter again and only then wait, so
 * no wake is lost.
 */
#include "TransportsEx/Tls/RecordWorkers.h"

#include <algorithm>
#include <climits>
#include <sched.h>
#include <thread>

#include "OsLayer/Sync/Futex.h"
#include "TransportsEx/Engine/CpuRelax.h"

namespace Transports {

namespace {

using Os::FutexWait;
using Os::FutexWake;

constexpr uint64_t kIndexMask = 0xFFFF;
// Rounds the posting thread looks at the counter before it sleeps on it:
// the helpers' last records usually end within a few microseconds of its
// own.
constexpr int kFinishSpins = 2000;

}  // namespace

uint32_t CRecordWorkers::DefaultHelpers() {
    // The processors this process may run on (a process bound to a few of
    // the machine's processors has only those), else the machine's.
    unsigned processors = 0;
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) == 0) processors = static_cast<unsigned>(CPU_COUNT(&set));
    // Also reached when the affinity call fails; a result of 0 here ends as no helpers.
    if (processors == 0) processors = std::thread::hardware_concurrency();
    if (processors < 2) return 0;
    return processors < 8 ? 1 : 2;
}

// Stopping at the first refused thread keeps the lanes unbroken from 1 to Helpers().
CRecordWorkers::CRecordWorkers(uint32_t helpers) {
    for (uint32_t lane = 1; lane <= helpers; ++lane) {
        auto thread = std::make_unique<Os::Thread>();
        if (!thread->Start(
                [this, lane]() -> Win32::DWORD {
                    HelperLoop(lane);
                    return 0;
                },
                "HvTlsRecords"))
            break;
        m_Threads.push_back(std::move(thread));
    }
}

CRecordWorkers::~CRecordWorkers() {
    // Set before the generation changes, so a helper that sees the new generation also sees the
    // stop.
    m_Stop.store(true, std::memory_order_seq_cst);
    m_Generation.fetch_add(1, std::memory_order_seq_cst);
    FutexWake(m_Generation, INT_MAX);
    for (auto& thread : m_Threads) thread->Join();
}

void CRecordWorkers::Post(Work work, void* context, uint32_t count) {
    const uint32_t generation = m_Posted + 1;
    m_Posted = generation;
    m_Work = work;
    m_Context = context;
    m_Count = std::min<uint32_t>(count, kMaxRecords);
    m_Done.store(0, std::memory_order_relaxed);
    // Generation 3 with 5 records gives 0x0000000300050000. The release makes the fields above
    // visible to whoever claims a record.
    m_Next.store(static_cast<uint64_t>(generation) << 32 | static_cast<uint64_t>(m_Count) << 16,
                 std::memory_order_release);
    if (m_Threads.empty()) return;
    m_Generation.store(generation, std::memory_order_seq_cst);
    if (m_SleepingHelpers.load(std::memory_order_seq_cst) > 0) FutexWake(m_Generation, INT_MAX);
}

uint32_t CRecordWorkers::TakeRecords(uint32_t generation, uint32_t lane, uint32_t limit) {
    uint32_t run = 0;
    uint64_t v = m_Next.load(std::memory_order_acquire);
    while (run < limit) {
        if (static_cast<uint32_t>(v >> 32) != generation) break;
        const uint32_t index = static_cast<uint32_t>(v & kIndexMask);
        const uint32_t count = static_cast<uint32_t>((v >> 16) & kIndexMask);
        if (index >= count) break;
        // A failed exchange reloads v, so generation and range are tested again before the next
        // try.
        if (!m_Next.compare_exchange_weak(v, v + 1, std::memory_order_acq_rel, std::memory_order_acquire)) continue;
        // The job's fields are read only after a claim: Finish waits for this record, so no new
        // Post can change them now.
        m_Work(m_Context, index, lane);
        ++run;
        // Finish waits for the count it knows (Stop may have lowered it).
        m_Done.fetch_add(1, std::memory_order_seq_cst);
        if (m_FinishSleeping.load(std::memory_order_seq_cst)) FutexWake(m_Done, 1);
        v = m_Next.load(std::memory_order_acquire);
    }
    return run;
}

bool CRecordWorkers::RunOne() { return TakeRecords(m_Posted, 0, 1) == 1; }

uint32_t CRecordWorkers::Stop() {
    uint64_t v = m_Next.load(std::memory_order_acquire);
    for (;;) {
        const uint64_t index = v & kIndexMask;
        // With 5 records and 2 begun, the low half goes from 0x00050002 to 0x00020002, so index
        // equals count and no claim succeeds.
        const uint64_t stopped = (v & ~(kIndexMask << 16)) | index << 16;  // count = records begun
        if (m_Next.compare_exchange_weak(v, stopped, std::memory_order_acq_rel, std::memory_order_acquire)) {
            m_Count = static_cast<uint32_t>(index);
            return m_Count;
        }
    }
}

void CRecordWorkers::Finish() {
    TakeRecords(m_Posted, 0);
    const uint32_t count = m_Count;
    for (int i = 0; i < kFinishSpins; ++i) {
        if (m_Done.load(std::memory_order_acquire) == count) return;
        CpuRelax();
    }
    for (;;) {
        m_FinishSleeping.store(1, std::memory_order_seq_cst);
        const uint32_t done = m_Done.load(std::memory_order_seq_cst);
        if (done == count) break;
        // Returns at once if m_Done has moved on from `done`; the loop then looks again.
        FutexWait(m_Done, done);
    }
    // Relaxed is enough: a helper that still reads 1 merely sends a needless wake.
    m_FinishSleeping.store(0, std::memory_order_relaxed);
}

void CRecordWorkers::HelperLoop(uint32_t lane) {
    // Post numbers its first job 1, so 0 means none seen yet.
    uint32_t seen = 0;
    for (;;) {
        uint32_t generation = m_Generation.load(std::memory_order_acquire);
        if (generation == seen) {
            m_SleepingHelpers.fetch_add(1, std::memory_order_seq_cst);
            // Pairs with Post, which stores the generation before reading m_SleepingHelpers: at
            // least one side sees the other.
            generation = m_Generation.load(std::memory_order_seq_cst);
            if (generation == seen) FutexWait(m_Generation, seen);
            m_SleepingHelpers.fetch_sub(1, std::memory_order_relaxed);
            continue;
        }
        if (m_Stop.load(std::memory_order_acquire)) return;
        seen = generation;
        TakeRecords(seen, lane);
    }
}

}  // namespace Transports
