#include "TransportsEx/Engine/QuickCallRunner.h"

#include <chrono>
#include <climits>
#include <ctime>
#include <thread>

#include "OsLayer/Sync/Futex.h"

namespace Transports {

namespace {

// Whether this thread runs a channel's passes now (one of a channel's two
// I/O threads; set and read by that thread only).
thread_local bool t_OwnsPasses = false;
// The runner whose held call this thread runs now (RunHeld).
thread_local const void* t_RunsCallsOf = nullptr;

int64_t SteadyMicros() {
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

timespec MicrosToTimespec(int64_t micros) {
    timespec t{};
    if (micros < 0) micros = 0;
    t.tv_sec = static_cast<time_t>(micros / 1000000);
    t.tv_nsec = static_cast<long>((micros % 1000000) * 1000);
    return t;
}

}  // namespace

CQuickCallRunner::CQuickCallRunner(Delegate& delegate) : m_Delegate(delegate) {}

void CQuickCallRunner::Reset() {
    m_PassesBegun = false;
    m_PassesOver = false;
    m_StandbyReady.store(false);
}

void CQuickCallRunner::WakeStandby() {
    m_RunSeq.fetch_add(1);
    (void)Os::FutexWake(m_RunSeq, INT_MAX);
}

bool CQuickCallRunner::OwnsPasses() { return t_OwnsPasses; }

bool CQuickCallRunner::RunsCallHere() const { return t_RunsCallsOf == this; }

void CQuickCallRunner::BeginPasses() {
    m_PassLock.lock();
    m_IoRole.Take();
    t_OwnsPasses = true;
    m_PassesBegun = true;
}

bool CQuickCallRunner::StandBy() {
    int64_t lastRun = SteadyMicros();
    for (;;) {
        if (!m_Delegate.IsRunning()) return false;
        const uint32_t seq = m_RunSeq.load();
        const int64_t now = SteadyMicros();
        if (m_RunningCall.load()) {
            lastRun = now;
            const int64_t due = m_RunStartMicros.load() + kTakeOverMicros;
            if (now >= due) {
                // The call runs too long: this thread takes the passes over
                // (unless the call ended meanwhile and its thread took them
                // back, or the passes are over).
                if (m_RunSeq.load() == seq && m_RunningCall.load() && m_PassLock.try_lock()) {
                    if (m_PassesOver) {
                        m_PassLock.unlock();
                        return false;
                    }
                    m_IoRole.Take();
                    t_OwnsPasses = true;
                    // The calls held behind the one that runs go to the
                    // workers.
                    QueueHeld();
                    return true;
                }
                if (m_RunSeq.load() == seq && m_RunningCall.load()) {
                    // Its thread is taking the passes back right now.
                    std::this_thread::yield();
                }
                continue;
            }
            const timespec wait = MicrosToTimespec(due - now);
            (void)Os::FutexWait(m_RunSeq, seq, &wait);  // a new run watches afresh
            continue;
        }
        if (now - lastRun < kStandbyQuietMicros) {
            // Quick calls ran lately: look again in a while, so a call that
            // begins without a wake-up is seen in time.
            const timespec wait = MicrosToTimespec(kTakeOverMicros);
            (void)Os::FutexWait(m_RunSeq, seq, &wait);
            continue;
        }
        m_StandbyAsleep.store(true);
        if (!m_RunningCall.load() && m_Delegate.IsRunning()) (void)Os::FutexWait(m_RunSeq, seq, nullptr);
        m_StandbyAsleep.store(false);
        lastRun = SteadyMicros();
    }
}

// The passes change hands here in a way the analysis cannot follow (the
// lock is waited for only when this thread does not hold it already); the
// role's debug check stands in for it.
bool CQuickCallRunner::BeginLastPass() HV_NO_THREAD_SAFETY_ANALYSIS {
    if (!t_OwnsPasses) {
        m_PassLock.lock();
        m_IoRole.Take();
    }
    t_OwnsPasses = false;
    if (m_PassesBegun && !m_PassesOver) return true;
    m_IoRole.Give();
    m_PassLock.unlock();
    return false;
}

void CQuickCallRunner::EndPasses() {
    m_PassesOver = true;
    m_IoRole.Give();
    m_PassLock.unlock();
}

void CQuickCallRunner::Hold(Base::SmartPtr<CDispatchedRequest> call, Base::SmartPtr<CCallDispatcher> dispatcher) {
    m_IoRole.AssertHeld();
    // Beyond kMaxHeldCalls the oldest held call goes to the workers.
    if (m_Held.size() >= kMaxHeldCalls) {
        m_Held.front().dispatcher->QueueDispatched(m_Held.front().call);
        m_Held.erase(m_Held.begin());
    }
    m_Held.push_back({call, dispatcher});
}

void CQuickCallRunner::QueueHeld() {
    std::vector<HeldCall> calls;
    calls.swap(m_Held);
    for (HeldCall& held : calls) held.dispatcher->QueueDispatched(held.call);
}

// The passes leave this thread while a call runs and come back only when the
// standby has not taken them meanwhile: a hand-over the analysis cannot
// follow; the role's debug check stands in for it.
void CQuickCallRunner::RunHeld() HV_NO_THREAD_SAFETY_ANALYSIS {
    m_IoRole.AssertHeld();
    size_t next = 0;
    while (next < m_Held.size()) {
        if (!m_StandbyReady.load() || !m_Delegate.MayRunHeldCall()) break;
        HeldCall held = std::move(m_Held[next++]);
        // The passes are left to the standby while the call runs (it takes
        // them only when the call runs too long, and then gives the calls
        // still held to the workers).
        m_Held.erase(m_Held.begin(), m_Held.begin() + static_cast<ptrdiff_t>(next));
        next = 0;
        m_RunStartMicros.store(SteadyMicros());
        m_RunningCall.store(true);
        m_RunSeq.fetch_add(1);
        if (m_StandbyAsleep.load()) (void)Os::FutexWake(m_RunSeq, 1);
        t_OwnsPasses = false;
        m_IoRole.Give();
        m_PassLock.unlock();
        t_RunsCallsOf = this;
        CCallDispatcher::RunDispatched(held.call);
        t_RunsCallsOf = nullptr;
        held = HeldCall();
        m_RunningCall.store(false);
        if (!m_PassLock.try_lock()) return;  // the standby has the passes now
        if (m_PassesOver) {
            m_PassLock.unlock();
            return;
        }
        m_IoRole.Take();
        t_OwnsPasses = true;
    }
    QueueHeld();
}

}  // namespace Transports
