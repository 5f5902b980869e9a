#pragma once
// The link stress tester: a steady stream of large "TEST_Receive" calls to
// the other computer, so that the link's throughput can be watched (the
// diagnostics dialog shows the channel's byte counters), and one short burst
// right after a connection has been set up.
//
//   Base::SmartPtr<CStressTester> tester = new CStressTester();
//   tester->Start(2, 1024000);     // two threads, one call of 1024000 bytes each in flight
//   ...
//   tester->Stop();                // waits until both calls in progress have ended
//
// Every work item sends on the call channel of the process-wide core's sync
// engine. A work item that finds no channel (no link yet) waits for its
// cancel event; after a call that failed it waits 50 ms on that event before
// the next one, so that a lost link does not spin its threads until they
// are stopped.
#include <cstdint>
#include <mutex>

#include "Base/Object.h"
#include "Base/SmartPtr.h"
#include "OsLayer/Win32Values.h"
#include "Platform/AsyncTask.h"
#include "Platform/QueueWorkItem.h"
#include "Platform/WorkerThreadPool.h"

namespace HVSyncLib {

class CStressTester : public virtual Base::Object {
public:
    static constexpr const char16_t* ProcedureName = u"TEST_Receive";
    static constexpr Win32::DWORD CallTimeoutMs = 15000;
    static constexpr Win32::DWORD RetryPauseMs = 50;

    // Sends payloads of a fixed size in a loop until cancelled.
    class CStressTestWorkItem : public Platform::CQueueWorkItem {
    public:
        // Null tester: ArgumentNullException "Argument stressTester is NULL".
        CStressTestWorkItem(CStressTester* stressTester, Win32::DWORD payloadBytes);
        // Returns 1 once the cancel event is signalled.
        int Execute(Os::Event* cancelEvent) override;

    private:
        CStressTester* m_Tester;  // not owned
        Win32::DWORD m_PayloadBytes;
    };

    // An idle pool of up to 4 threads.
    CStressTester();
    // Stops the pool (waiting for the calls in progress).
    ~CStressTester() override;

    // 1 when a run is going already (nothing changes) or when threadCount
    // work items of payloadBytes each were started on a new pool of
    // threadCount threads; 0 when that pool cannot be made (a count below 1)
    // or started.
    int Start(Win32::DWORD threadCount, Win32::DWORD payloadBytes);
    // Cancels every work item and waits until each has returned.
    void Stop();
    Base::SmartPtr<Platform::CWorkerThreadPool> get_Pool();

private:
    std::mutex m_Lock;  // guards the pool pointer
    Base::SmartPtr<Platform::CWorkerThreadPool> m_Pool;
};

// One burst on a thread of its own: after 3 s (unless cancelled first), two
// threads of 1024000-byte calls for about 3 s.
class CStressTesterBurstTask : public Platform::CAsyncTask {
public:
    static constexpr Win32::DWORD WaitMs = 3000;
    static constexpr Win32::DWORD BurstThreads = 2;
    static constexpr Win32::DWORD BurstPayloadBytes = 1024000;

protected:
    int Run() override;
};

}  // namespace HVSyncLib
