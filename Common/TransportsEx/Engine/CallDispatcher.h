#pragma once
// CCallDispatcher: the procedures a channel serves (name -> CChannelCallback)
// and the worker threads that run every received call, so that a channel's
// IO thread never runs service code.
//
// Three work queues with threads of their own: queue 0 for ordinary
// procedures (Queue0ThreadCount threads, 16 by default), queue 1
// (Queue1ThreadCount, 1 by default) and queue 2 (always one thread: its calls
// run strictly one after another in arrival order). A procedure picks its
// queue with GetQueueIndex; an index outside the queues means queue 0.
//
//   Base::SmartPtr<CCallDispatcher> d = new CCallDispatcher();
//   d->RegisterProcedure(u"GetDrives", new CGetDrives());
//   d->Initialize(16, 1);            // the channel's Start does this
//   d->DispatchRequest(request, agent);  // on the IO thread, for each call
//   d->Shutdown();                   // the channel's Stop
//
// Initialize and Shutdown are counted: several channels may share one
// dispatcher (the multi-connection channel), and the threads stop only at the
// Shutdown that matches the first Initialize. The procedure table survives
// Shutdown.
//
// Running one call: the worker builds CCallbackParams from the request's input
// and output and calls Invoke; the request's output becomes params.m_Output
// (the procedure may have replaced the array). When SendsReply gives 1 the
// reply goes back through the agent (the receiving channel). A procedure
// that throws (a Base::Exception, or any other exception) sends an empty
// reply, which the caller reads as failure; the worker goes on. One whose
// SendsReply gives 0 sends nothing. A call to a name that is not registered
// is logged ("Unregistered Callback called: '%s'") and answered with nothing:
// the caller runs into its timeout.
//
// Locks: the dispatcher's lock guards the procedure table and the list of
// queues; each queue's request list has a lock of its own, with a condition
// on which that queue's idle workers wait (a new call wakes one of them,
// unless a wake-up is already on its way: a worker that takes a call and
// leaves others in the list wakes the next, so each waiting call gets a
// worker while one is idle, and the thread that queues calls sends at most
// one wake-up at a time). Idle workers sleep at once (no worker watches the
// list before it sleeps). No lock is held while a procedure, GetQueueIndex,
// SendsReply or SendResponse runs. Initialize and Shutdown are serialised by a lock of
// their own. Shutdown waits for the workers (each finishes the call it is
// running); calls still waiting are dropped without a reply.
//
// Quick calls: every run of a procedure is timed (Invoke alone). A
// procedure whose last kQuickRunsToRunHere runs each took at most
// kQuickMicros is quick; one slower run (or a throw) makes it slow again.
// The channel's IO thread asks with DispatchRequest(..., runHere) whether it
// should run a call itself: a call of queue 0 whose procedure is quick is
// given back; the thread then runs it with RunDispatched (as a worker would,
// on its own thread) or queues it after all with QueueDispatched. Queues 1 and 2 never give a call back: their order and
// their threads stay as they are.
//
// Lifetime: a worker thread keeps its queue alive by itself, so the last
// reference to a dispatcher (or to the channel that owns it) may be dropped
// on one of its own worker threads: Shutdown then waits for all the other
// workers, and the calling worker ends as soon as it returns to its loop.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <memory>
#include <vector>

#include "Base/Dictionary.h"
#include "Base/List.h"
#include "Base/Lock.h"
#include "OsLayer/Sync/ThreadAnnotations.h"
#include "Base/Object.h"
#include "Base/SmartPtr.h"
#include "Base/String.h"
#include "OsLayer/Sync/Thread.h"
#include "TransportsEx/Engine/ChannelCallback.h"
#include "TransportsEx/Engine/RpcRequest.h"

namespace Transports {

// Threads wanted for one queue.
class CWorkerQueueInfo : public virtual Base::Object {
public:
    explicit CWorkerQueueInfo(int threadCount) : m_ThreadCount(threadCount) {}
    int m_ThreadCount;
};

// One call waiting in a queue.
class CDispatchedRequest : public virtual Base::Object {
public:
    // Null arguments: ArgumentNullException "Argument request is NULL",
    // "Argument callback is NULL", "Argument agent is NULL".
    CDispatchedRequest(Base::SmartPtr<CRpcRequest> request, Base::SmartPtr<CChannelCallback> callback,
                       Base::SmartPtr<ICallResponseAgent> agent);
    ~CDispatchedRequest() override;

    Base::SmartPtr<CRpcRequest> m_Request;
    Base::SmartPtr<CChannelCallback> m_Callback;
    Base::SmartPtr<ICallResponseAgent> m_Agent;
};

class CCallDispatcher : public virtual Base::Object {
public:
    class CWorkQueue;

    CCallDispatcher();
    // Shuts a running dispatcher down (all counted Initialize calls at once).
    ~CCallDispatcher() override;
    CCallDispatcher(const CCallDispatcher&) = delete;
    CCallDispatcher& operator=(const CCallDispatcher&) = delete;

    // Three queues of queue0Threads (1 when 0 or less), queue1Threads (1 when
    // 0 or less) and 1 thread.
    int Initialize(int queue0Threads, int queue1Threads);
    // One queue per description, in order: queue i serves GetQueueIndex i.
    // Already initialized: counts the call and returns 1 (the running
    // threads are shared). Otherwise starts the threads (at least one per
    // queue; a null description counts as one thread) and returns 1; 0 when
    // an event or a thread cannot be created (the threads already started
    // are stopped again and the dispatcher stays uninitialized). Null list:
    // ArgumentNullException "Argument queueDescriptions is NULL".
    int Initialize(Base::SmartPtr<Base::List<Base::SmartPtr<CWorkerQueueInfo>>> queueDescriptions);
    // Matches one Initialize; the last one stops every worker (see the top).
    // Nothing when not initialized.
    void Shutdown();

    // Stores (or replaces) the procedure under the exact, case-sensitive
    // name; 1. Null name: ArgumentNullException "Argument CallbackName is
    // NULL"; null callback: "Argument Callback is NULL".
    int RegisterProcedure(const char16_t* CallbackName, Base::SmartPtr<CChannelCallback> Callback);
    // 1 when the name was registered (and is now removed), else 0. Null
    // name: "Argument CallbackName is NULL".
    int UnregisterProcedure(const char16_t* CallbackName);

    // Queues the call on its procedure's queue: 1 when queued; 0 when the
    // dispatcher is not initialized (no log line) or the name is not
    // registered (logged). Null request: ArgumentNullException "Argument
    // Request is NULL". Called on a channel's IO thread.
    int DispatchRequest(Base::SmartPtr<CRpcRequest> Request, Base::SmartPtr<ICallResponseAgent> agent);
    // The same; with runHere, a call that the thread which read it had
    // better run itself (see "Quick calls" at the top) is not queued but
    // given back in *runHere (1 then too): the thread runs it with
    // RunDispatched, or queues it after all with QueueDispatched.
    int DispatchRequest(Base::SmartPtr<CRpcRequest> Request, Base::SmartPtr<ICallResponseAgent> agent,
                        Base::SmartPtr<CDispatchedRequest>* runHere);
    // Queues a call DispatchRequest gave back (on queue 0, as its worker
    // would have been given it); 0 when the dispatcher was shut down
    // meanwhile (the call is dropped without a reply).
    int QueueDispatched(Base::SmartPtr<CDispatchedRequest> item);
    // Runs a call on this thread as a worker does, and records how long its
    // procedure took.
    static void RunDispatched(const Base::SmartPtr<CDispatchedRequest>& item);
    // Whether the procedure's last runs were quick enough for the thread that
    // reads its calls to run the next one itself.
    static bool IsQuick(CChannelCallback* callback);
    // A run of a procedure that took no longer than this counts as quick;
    // this many quick runs in a row make it quick (one slower run makes it
    // slow again). Creating or renaming a file often takes more than 100 us on a busy
    // disk: at 300 us those calls of a copy stay on the thread that read
    // them instead of costing a worker's wake-up each; the standby still
    // takes over from a call that runs longer than 2 ms.
    static constexpr int64_t kQuickMicros = 300;
    static constexpr uint32_t kQuickRunsToRunHere = 4;
    // For tests: every procedure of queue 0 counts as quick, however long
    // its runs took (the paths of quick calls are then taken on any
    // machine).
    static void SetAlwaysQuick(bool on) { s_AlwaysQuick.store(on, std::memory_order_relaxed); }

    // The worker side. A null queue: ArgumentNullException "Argument
    // pWorkQueue is NULL".
    static int WorkerThread(CWorkQueue* pWorkQueue);
    static void ExecuteQueuedRequest(CWorkQueue* pWorkQueue);

    // For diagnostics and tests: 1 while initialized; the number of queues;
    // calls waiting (not yet taken by a worker) in queue `index` (0 for an
    // index outside the queues); the worker threads of queue `index`.
    int IsInitialized();
    int GetQueueCount();
    int GetWaitingCount(int index);
    int GetThreadCount(int index);

    // One queue with its worker threads.
    class CWorkQueue : public virtual Base::Object {
    public:
        // Null dispatcher: ArgumentNullException "Argument pCallDispatcher is
        // NULL".
        explicit CWorkQueue(CCallDispatcher* pCallDispatcher);
        ~CWorkQueue() override;

    private:
        friend class CCallDispatcher;
        struct Run;

        CCallDispatcher* m_Owner;    // not owned
        std::shared_ptr<Run> m_Run;  // running flag of this run
        Os::Mutex m_RequestLock;
        std::condition_variable m_RequestsChanged;  // a call was queued, or the run ends
        std::deque<Base::SmartPtr<CDispatchedRequest>> m_Requests HV_GUARDED_BY(m_RequestLock);  // oldest first
        // Workers waiting for a call.
        int m_IdleWorkers HV_GUARDED_BY(m_RequestLock) = 0;
        // Wake-ups sent and not yet taken by a worker.
        // While one is on its way no call sends another: the woken worker
        // wakes the next one when calls are left after it took its own, so
        // the thread that queues calls wakes at most one worker at a time.
        int m_Waking HV_GUARDED_BY(m_RequestLock) = 0;
        // Whether a worker must be woken for the calls in the list (counted
        // as on its way when so).
        bool TakeWake() HV_REQUIRES(m_RequestLock);
        std::vector<std::unique_ptr<Os::Thread>> m_Threads;
    };

private:
    // Under m_Lock and the queue's lock: queues the call and wakes a worker
    // as needed (see Locks at the top); whether the queue's condition must
    // be notified after the locks are left.
    static bool EnqueueLocked(CWorkQueue* queue, const Base::SmartPtr<CDispatchedRequest>& item)
        HV_REQUIRES(queue->m_RequestLock);
    static void NoteRun(CChannelCallback* callback, std::chrono::steady_clock::duration took);
    void StopQueues(std::vector<Base::SmartPtr<CWorkQueue>>& queues, const std::shared_ptr<CWorkQueue::Run>& run);

    // The init lock serialises Initialize and Shutdown, and is taken before
    // the dispatcher's lock; a queue's lock is taken after both.
    Base::Lock m_InitLock HV_ACQUIRED_BEFORE(m_Lock);
    Base::Lock m_Lock;
    std::vector<Base::SmartPtr<CWorkQueue>> m_Queues HV_GUARDED_BY(m_Lock);
    int m_QueueCount HV_GUARDED_BY(m_Lock);
    int m_Initialized HV_GUARDED_BY(m_InitLock);
    int m_ExtraInitializeCount HV_GUARDED_BY(m_InitLock);
    Base::Dictionary<Base::String, Base::SmartPtr<CChannelCallback>> m_Procedures HV_GUARDED_BY(m_Lock);
    static inline std::atomic<bool> s_AlwaysQuick{false};
    std::shared_ptr<CWorkQueue::Run> m_Run HV_GUARDED_BY(m_InitLock);
};

}  // namespace Transports
