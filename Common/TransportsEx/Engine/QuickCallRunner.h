#pragma once
// CQuickCallRunner: quick calls run on the channel's I/O thread, with a
// standby thread that takes the I/O thread's work over should one run long.
//
// The I/O role: a channel's passes (its reads, writes, timers and pings, in
// BaseChannel.h) are run by one thread at a time, the holder of the pass
// lock and of the I/O role that goes with it; the fields of the engine that
// belong to "the I/O thread" are guarded by that role. Two threads take
// turns at it: the I/O thread, which begins the passes, and the standby.
//
// Quick calls: a call of queue 0 whose procedure's last runs were quick
// (CallDispatcher.h) is not handed to a worker while the I/O thread reads:
// it is held here (Hold: up to kMaxHeldCalls, the oldest going to the
// workers beyond that) and, once the device has nothing more, the I/O
// thread runs the held calls itself, one after the other (RunHeld); their
// replies are queued (RunsCallHere) and go out together, in the pass's next
// gathered write. While a call runs, its thread gives the passes up; the
// standby watches: should the call run longer than kTakeOverMicros, the
// standby takes the passes over, gives the calls still held to the workers,
// and the thread that ran the call becomes the standby once it is done (it
// finds the pass lock taken). So a slow procedure never holds up the link's
// pings and other calls for longer than that, and a quick call costs no
// wake-up of a worker. While quick calls run the standby looks every
// kTakeOverMicros; after kStandbyQuietMicros without one it sleeps until
// the next. Without a standby no call is run here.
//
// Threads and what guards what: m_PassLock guards whether the passes began
// and ended; the I/O role guards the held calls; the rest is atomic (the
// standby's watch). Start and Stop (the channel's start/stop lock) call
// Reset, SetStandbyReady and WakeStandby.
#include <atomic>
#include <cstdint>
#include <vector>

#include "Base/SmartPtr.h"
#include "OsLayer/Sync/ThreadAnnotations.h"
#include "TransportsEx/Engine/CallDispatcher.h"
#include "TransportsEx/Engine/CheckedRole.h"

namespace Transports {

class CQuickCallRunner {
public:
    // What the runner asks of its channel.
    class Delegate {
    public:
        virtual ~Delegate() = default;
        // The channel runs (the standby watches while it does).
        virtual bool IsRunning() = 0;
        // The I/O thread may run the next held call now (nothing more to
        // read, the channel runs, the peer is connected); else the calls
        // still held go to the workers.
        virtual bool MayRunHeldCall() = 0;
    };

    static constexpr size_t kMaxHeldCalls = 16;
    static constexpr int64_t kTakeOverMicros = 2000;
    static constexpr int64_t kStandbyQuietMicros = 50000;

    explicit CQuickCallRunner(Delegate& delegate);
    CQuickCallRunner(const CQuickCallRunner&) = delete;
    CQuickCallRunner& operator=(const CQuickCallRunner&) = delete;

    CCheckedRole& IoRole() HV_RETURN_CAPABILITY(m_IoRole) { return m_IoRole; }

    // ---- Start and Stop ----
    // Before the I/O thread starts: the passes have not begun, no standby.
    // No thread runs the passes then (Stop has joined both), and starting
    // them orders these writes before anything they do: the pass lock is not
    // taken, so Start (under the channel's start/stop lock) takes no lock
    // that a pass holds while it reports status.
    void Reset() HV_NO_THREAD_SAFETY_ANALYSIS;
    // Whether a standby stands by (no call is run here without one).
    void SetStandbyReady(bool ready) { m_StandbyReady.store(ready); }
    // The standby looks at IsRunning again (the channel stops).
    void WakeStandby();

    // ---- The two I/O threads ----
    // The I/O thread's first pass begins.
    void BeginPasses() HV_ACQUIRE(m_PassLock, m_IoRole);
    // The standby's watch: true once it has taken the passes over (a call
    // ran too long: the calls held behind it went to the workers), false
    // when the channel stops first.
    bool StandBy() HV_TRY_ACQUIRE(true, m_PassLock, m_IoRole);
    // Whether the calling thread runs a channel's passes now.
    static bool OwnsPasses();
    // The end of a thread's passes (the channel stops): true, with the
    // passes held, to the one thread that is to run the last pass (it calls
    // EndPasses afterwards); false to the other, which then holds nothing.
    // The other may still be running a call, which touches nothing of the
    // passes.
    bool BeginLastPass();
    void EndPasses() HV_RELEASE(m_PassLock, m_IoRole);

    // ---- Held calls (the I/O role) ----
    void Hold(Base::SmartPtr<CDispatchedRequest> call, Base::SmartPtr<CCallDispatcher> dispatcher)
        HV_REQUIRES(m_IoRole);
    bool HoldsCalls() HV_REQUIRES(m_IoRole) { return !m_Held.empty(); }
    // Runs the held calls, or gives them to the workers once MayRunHeldCall
    // says no; returns with the passes, or without them when the standby
    // took them over meanwhile (OwnsPasses tells).
    void RunHeld() HV_REQUIRES(m_IoRole);
    // Gives the held calls to the workers.
    void QueueHeld() HV_REQUIRES(m_IoRole);
    // Whether the calling thread runs one of this runner's held calls now:
    // its replies are queued, not written.
    bool RunsCallHere() const;

private:
    struct HeldCall {
        Base::SmartPtr<CDispatchedRequest> call;
        Base::SmartPtr<CCallDispatcher> dispatcher;
    };

    Delegate& m_Delegate;
    Os::Mutex m_PassLock;
    CCheckedRole m_IoRole;
    bool m_PassesBegun HV_GUARDED_BY(m_PassLock) = false;  // the I/O thread began its passes
    bool m_PassesOver HV_GUARDED_BY(m_PassLock) = false;   // the last pass ran
    std::vector<HeldCall> m_Held HV_GUARDED_BY(m_IoRole);
    std::atomic<bool> m_StandbyReady{false};
    // A held call runs: since when (steady clock, microseconds); m_RunSeq
    // counts the runs begun (and WakeStandby), the standby sleeps on it.
    std::atomic<bool> m_RunningCall{false};
    std::atomic<int64_t> m_RunStartMicros{0};
    std::atomic<uint32_t> m_RunSeq{0};
    std::atomic<bool> m_StandbyAsleep{false};  // without a time-out (no quick calls lately)
};

}  // namespace Transports
