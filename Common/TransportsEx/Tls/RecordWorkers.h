#pragma once
// CRecordWorkers: a few helper threads that share the records of one job
// with the thread that posted it (a TLS device's IO thread sealing or
// opening a batch of records).
//
// A job is `count` independent pieces of work (index 0..count-1), run by
// `work(context, index, lane)`: lane 0 is the posting thread, lanes
// 1..Helpers() the helpers, so a lane can own per-thread state (a keyed
// cipher context). Post publishes the job and wakes the helpers (one wake
// per job, never one per record); the posting thread may do something else
// meanwhile (send what is ready, run records itself with RunOne, stop the
// job with Stop) and then calls Finish, which takes the records no one has
// begun and returns once every record begun is done, with everything the
// helpers wrote visible. Records are begun in index order, one at a time
// from a shared counter, so a helper that is slow to wake only takes fewer
// of them. One job at a time; Post, RunOne, Stop and Finish come from one
// thread.
//
// The helpers are started by the constructor and stopped (and joined) by
// the destructor; they inherit the scheduling of the thread that makes the
// object. Between jobs they sleep; the system is asked to wake a thread
// only when it sleeps.
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "OsLayer/Sync/Thread.h"

namespace Transports {

class CRecordWorkers {
public:
    using Work = void (*)(void* context, uint32_t index, uint32_t lane);
    // The most records one job may have.
    static constexpr uint32_t kMaxRecords = 0xFFFF;

    // Starts up to `helpers` threads (fewer when the system refuses some).
    explicit CRecordWorkers(uint32_t helpers);
    ~CRecordWorkers();
    CRecordWorkers(const CRecordWorkers&) = delete;
    CRecordWorkers& operator=(const CRecordWorkers&) = delete;

    uint32_t Helpers() const { return static_cast<uint32_t>(m_Threads.size()); }
    // 1..kMaxRecords records.
    void Post(Work work, void* context, uint32_t count);
    // Runs the next record no one has begun on lane 0; false when there is
    // none.
    bool RunOne();
    // No record is begun after this; the count of those begun (0..count),
    // which are the first ones.
    uint32_t Stop();
    void Finish();

    // The helpers a device uses here, by the processors this process may
    // run on: none on one, one on 2 to 7, two on 8 or more. (With two on
    // fewer processors the helpers of both directions and the IO threads
    // outnumber the processors: on 3 of them, 2 threads of 1,024,000-byte
    // calls went at 47-52 % of the cable channel with two helpers a device
    // against 62 % with one; without a helper at 2/3 of one.)
    static uint32_t DefaultHelpers();

private:
    void HelperLoop(uint32_t lane);
    // Runs records of the job of `generation` until none is left to begin
    // (at most `limit` of them); the count run.
    uint32_t TakeRecords(uint32_t generation, uint32_t lane, uint32_t limit = kMaxRecords);

    // generation << 32 | count << 16 | next index: a record is claimed by
    // one compare-and-swap, which also tells a late helper that the job it
    // woke for is over.
    std::atomic<uint64_t> m_Next{0};
    // Helpers sleep on m_Generation, the posting thread on m_Done (futex
    // words); a wake is sent only to a thread that announced its sleep.
    std::atomic<uint32_t> m_Generation{0};
    std::atomic<uint32_t> m_Done{0};
    std::atomic<uint32_t> m_SleepingHelpers{0};
    std::atomic<uint32_t> m_FinishSleeping{0};
    std::atomic<bool> m_Stop{false};
    // Written by Post before the job is published, read by whoever claimed
    // one of its records.
    Work m_Work = nullptr;
    void* m_Context = nullptr;
    uint32_t m_Count = 0;
    uint32_t m_Posted = 0;  // the generation of the job posted last
    std::vector<std::unique_ptr<Os::Thread>> m_Threads;
};

}  // namespace Transports
