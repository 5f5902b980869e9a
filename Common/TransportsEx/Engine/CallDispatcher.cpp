// GCC 12 misreads the release of a list (an object with a virtual base) as an
// overflow when the address sanitizer is on (-Wstringop-overflow); the
// warning is wrong and only appears in that build.
#if defined(__GNUC__) && !defined(__clang__) && defined(__SANITIZE_ADDRESS__)
#pragma GCC diagnostic ignored "-Wstringop-overflow"
#endif

#include "TransportsEx/Engine/CallDispatcher.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <exception>

#include "Base/Exception.h"
#include "Base/Log.h"
#include "Platform/ComInitializer.h"
#include "Platform/ThreadGuard.h"

namespace Transports {

using Win32::DWORD;

// What one run of the queues (first Initialize to last Shutdown) shares with
// its worker threads.
struct CCallDispatcher::CWorkQueue::Run {
    std::atomic<int> running{1};
};

CDispatchedRequest::CDispatchedRequest(Base::SmartPtr<CRpcRequest> request, Base::SmartPtr<CChannelCallback> callback,
                                       Base::SmartPtr<ICallResponseAgent> agent) {
    if (!request) HV_THROW(new Base::ArgumentNullException(u"Argument request is NULL"));
    if (!callback) HV_THROW(new Base::ArgumentNullException(u"Argument callback is NULL"));
    if (!agent) HV_THROW(new Base::ArgumentNullException(u"Argument agent is NULL"));
    m_Request = request;
    m_Callback = callback;
    m_Agent = agent;
}

CDispatchedRequest::~CDispatchedRequest() = default;

CCallDispatcher::CWorkQueue::CWorkQueue(CCallDispatcher* pCallDispatcher)
    : m_Owner(pCallDispatcher) {
    if (!pCallDispatcher) HV_THROW(new Base::ArgumentNullException(u"Argument pCallDispatcher is NULL"));
}

CCallDispatcher::CWorkQueue::~CWorkQueue() = default;

CCallDispatcher::CCallDispatcher()
    : m_QueueCount(0), m_Initialized(0), m_ExtraInitializeCount(0) {}

CCallDispatcher::~CCallDispatcher() {
    {
        Base::ScopeLock lock(&m_InitLock);
        m_ExtraInitializeCount = 0;
    }
    Shutdown();
}

namespace {

using QueueInfoList = Base::List<Base::SmartPtr<CWorkerQueueInfo>>;

Base::SmartPtr<QueueInfoList> NewQueueInfoList() { return new QueueInfoList(); }

}  // namespace

int CCallDispatcher::Initialize(int queue0Threads, int queue1Threads) {
    Base::SmartPtr<QueueInfoList> list = NewQueueInfoList();
    list->Add(new CWorkerQueueInfo(queue0Threads > 0 ? queue0Threads : 1));
    list->Add(new CWorkerQueueInfo(queue1Threads > 0 ? queue1Threads : 1));
    list->Add(new CWorkerQueueInfo(1));
    return Initialize(list);
}

int CCallDispatcher::Initialize(Base::SmartPtr<Base::List<Base::SmartPtr<CWorkerQueueInfo>>> queueDescriptions) {
    if (!queueDescriptions) HV_THROW(new Base::ArgumentNullException(u"Argument queueDescriptions is NULL"));
    Base::ScopeLock initLock(&m_InitLock);
    if (m_Initialized) {
        ++m_ExtraInitializeCount;
        return 1;
    }
    std::shared_ptr<CWorkQueue::Run> run = std::make_shared<CWorkQueue::Run>();

    std::vector<Base::SmartPtr<CWorkQueue>> queues;
    bool ok = true;
    for (int i = 0; i < queueDescriptions->get_Count() && ok; ++i) {
        const Base::SmartPtr<CWorkerQueueInfo>& info = queueDescriptions->get_Item(i);
        int threads = info ? info->m_ThreadCount : 1;
        if (threads < 1) threads = 1;
        Base::SmartPtr<CWorkQueue> queue = new CWorkQueue(this);
        queue->m_Run = run;
        queues.push_back(queue);
        for (int t = 0; t < threads; ++t) {
            auto thread = std::make_unique<Os::Thread>();
            // The body holds the queue: a worker never depends on the
            // dispatcher object being alive.
            Base::SmartPtr<CWorkQueue> held = queue;
            if (!thread->Start([held]() -> DWORD { return static_cast<DWORD>(WorkerThread(held.Get())); },
                               "HvDispatch")) {
                ok = false;
                break;
            }
            queue->m_Threads.push_back(std::move(thread));
        }
    }
    if (!ok) {
        StopQueues(queues, run);
        return 0;
    }
    {
        Base::ScopeLock lock(&m_Lock);
        m_Queues = queues;
        m_QueueCount = static_cast<int>(queues.size());
    }
    m_Run = run;
    m_Initialized = 1;
    return 1;
}

void CCallDispatcher::StopQueues(std::vector<Base::SmartPtr<CWorkQueue>>& queues,
                                 const std::shared_ptr<CWorkQueue::Run>& run) {
    run->running.store(0);
    for (const Base::SmartPtr<CWorkQueue>& queue : queues) {
        // Taking the lock orders the flag before a waiting worker's next look.
        { Os::MutexLock guard(queue->m_RequestLock); }
        queue->m_RequestsChanged.notify_all();
    }
    for (const Base::SmartPtr<CWorkQueue>& queue : queues) {
        // A worker that drops the last reference to this dispatcher runs this
        // on its own thread: Join then refuses to wait for itself and lets
        // the thread end on its own.
        for (std::unique_ptr<Os::Thread>& thread : queue->m_Threads) thread->Join(Win32::INFINITE);
        queue->m_Threads.clear();
    }
}

void CCallDispatcher::Shutdown() {
    std::vector<Base::SmartPtr<CWorkQueue>> queues;
    std::shared_ptr<CWorkQueue::Run> run;
    std::deque<Base::SmartPtr<CDispatchedRequest>> dropped;
    {
        Base::ScopeLock initLock(&m_InitLock);
        if (!m_Initialized) return;
        if (m_ExtraInitializeCount > 0) {
            --m_ExtraInitializeCount;
            return;
        }
        {
            Base::ScopeLock lock(&m_Lock);
            queues.swap(m_Queues);
            m_QueueCount = 0;
        }
        for (const Base::SmartPtr<CWorkQueue>& queue : queues) {
            Os::MutexLock guard(queue->m_RequestLock);
            for (Base::SmartPtr<CDispatchedRequest>& r : queue->m_Requests) dropped.push_back(std::move(r));
            queue->m_Requests.clear();
        }
        run = std::move(m_Run);
        m_Initialized = 0;
    }
    // The workers are waited for outside the locks, so a procedure that is
    // still running may use the dispatcher (or its channel) meanwhile.
    StopQueues(queues, run);
    // The dropped calls (and through them perhaps their channels) are
    // released here, after every lock of the dispatcher was left.
}

int CCallDispatcher::RegisterProcedure(const char16_t* CallbackName, Base::SmartPtr<CChannelCallback> Callback) {
    if (!CallbackName) HV_THROW(new Base::ArgumentNullException(u"Argument CallbackName is NULL"));
    if (!Callback) HV_THROW(new Base::ArgumentNullException(u"Argument Callback is NULL"));
    Base::SmartPtr<CChannelCallback> old;
    Base::String name(CallbackName);
    {
        Base::ScopeLock lock(&m_Lock);
        m_Procedures.TryGetValue(name, old);
        m_Procedures.set_Item(name, Callback);
    }
    return 1;
}

int CCallDispatcher::UnregisterProcedure(const char16_t* CallbackName) {
    if (!CallbackName) HV_THROW(new Base::ArgumentNullException(u"Argument CallbackName is NULL"));
    Base::SmartPtr<CChannelCallback> old;
    Base::String name(CallbackName);
    Base::ScopeLock lock(&m_Lock);
    if (!m_Procedures.TryGetValue(name, old)) return 0;
    m_Procedures.Remove(name);
    return 1;
}

int CCallDispatcher::DispatchRequest(Base::SmartPtr<CRpcRequest> Request, Base::SmartPtr<ICallResponseAgent> agent) {
    return DispatchRequest(Request, agent, nullptr);
}

int CCallDispatcher::DispatchRequest(Base::SmartPtr<CRpcRequest> Request, Base::SmartPtr<ICallResponseAgent> agent,
                                     Base::SmartPtr<CDispatchedRequest>* runHere) {
    if (!Request) HV_THROW(new Base::ArgumentNullException(u"Argument Request is NULL"));
    if (runHere) *runHere = nullptr;
    Base::SmartPtr<CChannelCallback> callback;
    {
        Base::ScopeLock lock(&m_Lock);
        if (m_QueueCount == 0) return 0;
        if (!m_Procedures.TryGetValue(Request->get_Name(), callback) || !callback) {
            Base::g_Log.Write(Base::CLog::LevelTransport, u"Unregistered Callback called: '%s'", Request->get_Name());
            return 0;
        }
    }
    // The procedure's own code runs outside the lock.
    const int index = callback->GetQueueIndex();
    Base::SmartPtr<CDispatchedRequest> item = new CDispatchedRequest(Request, callback, agent);
    Base::SmartPtr<CWorkQueue> queue;
    {
        Base::ScopeLock lock(&m_Lock);
        if (m_QueueCount == 0) return 0;  // shut down meanwhile
        const int q = (index >= 0 && index < m_QueueCount) ? index : 0;
        queue = m_Queues[q];
        // Queued while the dispatcher's lock is held, so Shutdown (which
        // takes the queues away under it first) finds the call and drops it.
        CWorkQueue* target = queue.Get();
        Os::MutexLock guard(target->m_RequestLock);
        // A quick call of queue 0 is given back to the thread that read it.
        if (runHere && q == 0 && IsQuick(callback.Get())) {
            *runHere = item;
            return 1;
        }
        if (!EnqueueLocked(target, item)) return 1;
    }
    queue->m_RequestsChanged.notify_one();
    return 1;
}

int CCallDispatcher::QueueDispatched(Base::SmartPtr<CDispatchedRequest> item) {
    if (!item) HV_THROW(new Base::ArgumentNullException(u"Argument item is NULL"));
    Base::SmartPtr<CWorkQueue> queue;
    {
        Base::ScopeLock lock(&m_Lock);
        if (m_QueueCount == 0) return 0;
        queue = m_Queues[0];
        CWorkQueue* target = queue.Get();
        Os::MutexLock guard(target->m_RequestLock);
        if (!EnqueueLocked(target, item)) return 1;
    }
    queue->m_RequestsChanged.notify_one();
    return 1;
}

bool CCallDispatcher::EnqueueLocked(CWorkQueue* queue, const Base::SmartPtr<CDispatchedRequest>& item) {
    queue->m_Requests.push_back(item);
    return queue->TakeWake();
}

bool CCallDispatcher::IsQuick(CChannelCallback* callback) {
    if (!callback) return false;
    return s_AlwaysQuick.load(std::memory_order_relaxed) ||
           callback->m_QuickRuns.load(std::memory_order_relaxed) >= kQuickRunsToRunHere;
}

void CCallDispatcher::NoteRun(CChannelCallback* callback, std::chrono::steady_clock::duration took) {
    const bool quick = took <= std::chrono::microseconds(kQuickMicros);
    const uint32_t runs = callback->m_QuickRuns.load(std::memory_order_relaxed);
    const uint32_t next = quick ? std::min<uint32_t>(runs + 1, kQuickRunsToRunHere) : 0;
    if (next != runs) callback->m_QuickRuns.store(next, std::memory_order_relaxed);
}

bool CCallDispatcher::CWorkQueue::TakeWake() {
    if (m_Waking > 0 || m_IdleWorkers <= 0) return false;
    ++m_Waking;
    return true;
}

int CCallDispatcher::WorkerThread(CWorkQueue* pWorkQueue) {
    if (!pWorkQueue) HV_THROW(new Base::ArgumentNullException(u"Argument pWorkQueue is NULL"));
    // The multithreaded apartment, as every worker of the dispatcher enters
    // it; there is no process security to set up on this system.
    Platform::CComInitializer com;
    std::shared_ptr<CWorkQueue::Run> run = pWorkQueue->m_Run;
    for (;;) {
        {
            Os::UniqueMutexLock lock(pWorkQueue->m_RequestLock);
            if (run->running.load() && pWorkQueue->m_Requests.empty()) {
                ++pWorkQueue->m_IdleWorkers;
                while (run->running.load() && pWorkQueue->m_Requests.empty()) {
                    pWorkQueue->m_RequestsChanged.wait(lock.Native());
                    if (pWorkQueue->m_Waking > 0) --pWorkQueue->m_Waking;
                }
                --pWorkQueue->m_IdleWorkers;
            }
            if (!run->running.load()) break;
        }
        ExecuteQueuedRequest(pWorkQueue);
    }
    return 1;
}

void CCallDispatcher::ExecuteQueuedRequest(CWorkQueue* pWorkQueue) {
    if (!pWorkQueue) HV_THROW(new Base::ArgumentNullException(u"Argument pWorkQueue is NULL"));
    Base::SmartPtr<CDispatchedRequest> item;
    bool wakeNext = false;
    {
        Os::MutexLock lock(pWorkQueue->m_RequestLock);
        if (!pWorkQueue->m_Requests.empty()) {
            item = std::move(pWorkQueue->m_Requests.front());
            pWorkQueue->m_Requests.pop_front();
        }
        // Calls left behind this one get the next worker going.
        wakeNext = !pWorkQueue->m_Requests.empty() && pWorkQueue->TakeWake();
    }
    if (wakeNext) pWorkQueue->m_RequestsChanged.notify_one();
    if (!item) return;
    RunDispatched(item);
    // `item` (and with it perhaps the last reference to the channel, and so
    // to this dispatcher) is released here; only the queue, which the
    // worker's body holds, is used afterwards.
}

void CCallDispatcher::RunDispatched(const Base::SmartPtr<CDispatchedRequest>& item) {
    if (!item) HV_THROW(new Base::ArgumentNullException(u"Argument item is NULL"));
    CRpcRequest* request = item->m_Request.Get();
    Base::SmartPtr<Base::ByteArray> output = request->get_Output();
    if (!output) output = new Base::ByteArray(static_cast<uint64_t>(0));
    int reply = 1;
    bool failed = false;
    const auto started = std::chrono::steady_clock::now();
    try {
        CCallbackParams params(request->get_Input(), output);
        item->m_Callback->Invoke(params);
        NoteRun(item->m_Callback.Get(), std::chrono::steady_clock::now() - started);
        request->set_Output(params.m_Output ? params.m_Output
                                            : Base::SmartPtr<Base::ByteArray>(new Base::ByteArray(uint64_t{0})));
        reply = item->m_Callback->SendsReply();
    } catch (Base::Exception* e) {
        delete e;  // its throw was logged where it was raised
        failed = true;
    } catch (const std::exception& e) {
        Platform::LogCaughtException(u"CCallDispatcher::ExecuteQueuedRequest", e);
        failed = true;
    } catch (...) {
        Platform::LogCaughtUnknownException(u"CCallDispatcher::ExecuteQueuedRequest");
        failed = true;
    }
    if (failed) {
        NoteRun(item->m_Callback.Get(), std::chrono::steady_clock::duration::max());
        // An empty reply, which the caller reads as failure. A new array: the
        // procedure may have left its output in any state (or made it a view
        // that cannot be emptied).
        request->set_Output(new Base::ByteArray(static_cast<uint64_t>(0)));
        reply = 1;
    }
    if (reply == 1) {
        Platform::CallGuarded(u"CCallDispatcher::ExecuteQueuedRequest",
                              [&] { item->m_Agent->SendResponse(item->m_Request); });
    }
}

int CCallDispatcher::IsInitialized() {
    Base::ScopeLock initLock(&m_InitLock);
    return m_Initialized;
}

int CCallDispatcher::GetQueueCount() {
    Base::ScopeLock lock(&m_Lock);
    return m_QueueCount;
}

int CCallDispatcher::GetWaitingCount(int index) {
    Base::ScopeLock lock(&m_Lock);
    if (index < 0 || index >= m_QueueCount) return 0;
    Os::MutexLock guard(m_Queues[index]->m_RequestLock);
    return static_cast<int>(m_Queues[index]->m_Requests.size());
}

int CCallDispatcher::GetThreadCount(int index) {
    Base::ScopeLock initLock(&m_InitLock);
    Base::ScopeLock lock(&m_Lock);
    if (index < 0 || index >= m_QueueCount) return 0;
    return static_cast<int>(m_Queues[index]->m_Threads.size());
}

}  // namespace Transports
