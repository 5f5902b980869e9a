/*
 * Copies files on worker threads while the thread that runs the sync applies their results in the
 * order the copies were started. Start() queues a copy in several lists, a worker runs it through
 * the host and records steps, and Retire() hands those steps back to the host, first copy first.
 * All the lists and counters are shared under m_Lock, which is released around calls to the host.
 * The first exception from a copy stops new ones and is rethrown on the run's thread. CallGate is
 * a separate shared and exclusive lock that favours exclusive callers.
 */
#include "OrvelleLib/Sync/CopyPipeline.h"

#include <utility>

#include "Base/Exception.h"

namespace OrvelleLib {

// ---- CallGate ------------------------------------------------------------------------

void CallGate::LockShared() {
    // New shared callers also hold back while an exclusive one is waiting, so a steady stream of
    // them cannot starve it. For the same reason a thread must not take the shared side twice:
    // with an exclusive caller waiting in between, both would wait forever.
    Os::UniqueMutexLock hold(m_Lock);
    while (m_Exclusive || m_Waiting != 0) m_Changed.wait(hold.Native());
    ++m_Shared;
}

void CallGate::UnlockShared() {
    Os::MutexLock hold(m_Lock);
    if (--m_Shared == 0) m_Changed.notify_all();
}

void CallGate::Lock() {
    Os::UniqueMutexLock hold(m_Lock);
    ++m_Waiting;
    while (m_Exclusive || m_Shared != 0) m_Changed.wait(hold.Native());
    --m_Waiting;
    m_Exclusive = true;
}

// Shared and exclusive callers wait on the same condition, so all are woken and each tests its own
// case again.
void CallGate::Unlock() {
    Os::MutexLock hold(m_Lock);
    m_Exclusive = false;
    m_Changed.notify_all();
}

// ---- CCopyPipeline -------------------------------------------------------------------

CCopyPipeline::CCopyPipeline(int limit, size_t bufferSize, ICopyPipelineHost& host)
    : m_Limit(limit), m_BufferSize(bufferSize), m_Host(host) {}

CCopyPipeline::~CCopyPipeline() { Stop(); }

void CCopyPipeline::Work() {
    std::unique_ptr<uint8_t[]> buffer(new uint8_t[m_BufferSize]);
    for (;;) {
        std::shared_ptr<FileCopy> copy;
        {
            Os::UniqueMutexLock hold(m_Lock);
            // The wait ends on a stop too, but the worker returns only when the queue is empty, so
            // copies already queued are still run after Stop().
            ++m_IdleWorkers;
            while (!m_Stopping && m_Waiting.empty()) m_WorkReady.wait(hold.Native());
            --m_IdleWorkers;
            if (m_Waiting.empty()) return;
            copy = m_Waiting.front();
            m_Waiting.pop_front();
        }
        std::exception_ptr failure;
        // An exception that left the thread would end the process, so it is stored with the copy
        // for the run's thread to rethrow.
        try {
            m_Host.RunCopy(*copy, buffer.get());
        } catch (...) {
            failure = std::current_exception();
        }
        Os::MutexLock hold(m_Lock);
        FileCopy::Shared& shared = Flight(*copy);
        shared.failure = failure;
        if (failure) m_LinkLost = true;
        shared.finished = true;
        // The order of m_Running has no meaning, so the last entry fills the gap.
        for (size_t i = 0; i < m_Running.size(); ++i)
            if (m_Running[i] == copy.get()) {
                m_Running[i] = m_Running.back();
                m_Running.pop_back();
                break;
            }
        --m_Unfinished;
        // The run's thread waits for the first copy in walk order, for room
        // (refilled once half the copies have ended, so it is not woken for
        // every copy), or for the end of all.
        if (failure || m_Unfinished <= RoomAt() || (!m_WalkOrder.empty() && m_WalkOrder.front() == copy))
            m_Changed.notify_all();
    }
}

void CCopyPipeline::AddStep(FileCopy& copy, const CopyStep& step) {
    Os::MutexLock hold(m_Lock);
    Flight(copy).steps.push_back(step);
    if (!m_WalkOrder.empty() && m_WalkOrder.front().get() == &copy) m_Changed.notify_all();
}

// The caller holds m_Lock. The copy stays at the front, since only its steps so far are taken; the
// swap leaves an empty list for the worker to fill.
bool CCopyPipeline::TakeFirstStepsLocked(std::shared_ptr<FileCopy>& first, std::vector<CopyStep>& steps) {
    if (m_WalkOrder.empty() || Flight(*m_WalkOrder.front()).steps.empty()) return false;
    first = m_WalkOrder.front();
    steps.clear();
    steps.swap(Flight(*first).steps);
    return true;
}

bool CCopyPipeline::TakeFinishedLocked(std::shared_ptr<FileCopy>& copy, std::vector<CopyStep>& steps,
                                       std::exception_ptr& failure) {
    if (m_WalkOrder.empty() || !Flight(*m_WalkOrder.front()).finished) return false;
    copy = m_WalkOrder.front();
    m_WalkOrder.pop_front();
    FileCopy::Shared& shared = Flight(*copy);
    steps.clear();
    steps.swap(shared.steps);
    failure = shared.failure;
    return true;
}

void CCopyPipeline::Retire(bool all) {
    for (;;) {
        std::shared_ptr<FileCopy> copy;
        std::vector<CopyStep> steps;
        std::exception_ptr failure;
        {
            Os::UniqueMutexLock hold(m_Lock);
            for (;;) {
                if (m_WalkOrder.empty()) return;
                // The finished test comes first, so that the last steps are taken together with
                // the copy's removal from the list.
                if (TakeFinishedLocked(copy, steps, failure)) break;
                // The first copy in walk order shows its steps as they come
                // (a large file's ticks while it is copied).
                if (TakeFirstStepsLocked(copy, steps)) {
                    // Workers need this lock to add steps or to finish, so it is not held while
                    // the host works. The loop then tests everything afresh.
                    hold.unlock();
                    m_Host.ApplySteps(*copy, steps);
                    hold.lock();
                    continue;
                }
                if (!all && !m_LinkLost) return;
                m_Changed.wait(hold.Native());
            }
        }
        if (!failure) {
            m_Host.ApplySteps(*copy, steps);
            continue;
        }
        // A lost link: no new copy; those in flight end, what they did is
        // applied, and the first failure ends the run.
        ApplyAllEnded(false);
        std::rethrow_exception(failure);
    }
}

void CCopyPipeline::ApplyAllEnded(bool quietly) {
    {
        Os::UniqueMutexLock hold(m_Lock);
        while (m_Unfinished != 0) m_Changed.wait(hold.Native());
    }
    // With nothing unfinished, every copy left has ended, so this loop stops only at an empty
    // list.
    for (;;) {
        std::shared_ptr<FileCopy> copy;
        std::vector<CopyStep> steps;
        std::exception_ptr failure;
        {
            Os::MutexLock hold(m_Lock);
            if (!TakeFinishedLocked(copy, steps, failure)) return;
        }
        if (failure) {
            Forget(failure);
        } else if (!quietly) {
            m_Host.ApplySteps(*copy, steps);
        } else {
            try {
                m_Host.ApplySteps(*copy, steps);
            } catch (Base::Exception* e) {
                delete e;
            }
        }
    }
}

void CCopyPipeline::Abandon() { ApplyAllEnded(true); }

bool CCopyPipeline::Start(std::shared_ptr<FileCopy> copy) {
    m_RunsThread.Assume();
    // Room for one more; a lost link starts nothing; two copies never share
    // a temporary name at once.
    const size_t keptAtMost = static_cast<size_t>(m_Limit) * 32;
    // Limits both the running copies and those kept for their turn: with a limit of 4, at most 128
    // may pile up behind a slow first copy. After a lost link, Retire() below throws the failure,
    // which leaves this loop.
    for (;;) {
        bool retireAll = false;
        {
            Os::UniqueMutexLock hold(m_Lock);
            if (!m_LinkLost) {
                bool clash = false;
                for (const FileCopy* other : m_Running)
                    if (other->destFs == copy->destFs && other->temporaryPath == copy->temporaryPath) clash = true;
                if (!clash && m_Unfinished < m_Limit && m_WalkOrder.size() < keptAtMost) break;
                // Full: wait until half of them have ended.
                if (!clash && m_Unfinished >= m_Limit) {
                    std::shared_ptr<FileCopy> first;
                    std::vector<CopyStep> steps;
                    while (!m_LinkLost && m_Unfinished > RoomAt()) {
                        if (TakeFirstStepsLocked(first, steps)) {
                            hold.unlock();
                            m_Host.ApplySteps(*first, steps);
                            hold.lock();
                        } else {
                            m_Changed.wait(hold.Native());
                        }
                    }
                }
                retireAll = clash;
            }
            retireAll = retireAll || m_WalkOrder.size() >= keptAtMost;
        }
        Retire(retireAll);
    }
    Retire(false);
    Os::MutexLock hold(m_Lock);
    // A thread is added only if the idle ones are already spoken for: 1 idle and 0 waiting adds
    // none, 1 idle and 1 waiting adds one.
    if (m_Workers.size() < static_cast<size_t>(m_Limit) && static_cast<size_t>(m_IdleWorkers) <= m_Waiting.size()) {
        WorkerCall worker;
        if (worker.Start([this] { Work(); }))
            m_Workers.push_back(std::move(worker));
        else if (m_Workers.empty())
            return false;  // no thread to be had: copied by the caller
    }
    copy->inFlight = true;
    m_WalkOrder.push_back(copy);
    m_Waiting.push_back(copy);
    // This raw pointer stays valid because m_WalkOrder owns the copy until it is finished, and
    // Work() removes the pointer under the same lock that sets that flag.
    m_Running.push_back(copy.get());
    ++m_Unfinished;
    if (m_IdleWorkers > 0) m_WorkReady.notify_one();
    return true;
}

void CCopyPipeline::Stop() {
    m_RunsThread.Assume();
    {
        Os::MutexLock hold(m_Lock);
        m_Stopping = true;
        m_WorkReady.notify_all();
    }
    // The lock must be free here, as the workers need it to see m_Stopping and leave.
    m_Workers.clear();  // each waits for its thread
}

}  // namespace OrvelleLib
