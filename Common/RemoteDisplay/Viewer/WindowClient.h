#pragma once
// The viewer's end of the window procedures: a copy of the other computer's
// screen (a CDisplayState) kept current by change sets, with a full state
// fetched whenever a set is missing or cannot be placed; the three request
// settings; a cache of the other computer's hardware details; and input and
// clipboard sent without waiting.
//
//   SmartPtr<CWindowClientParallel> client = new CWindowClientParallel(channel, 10, 24);
//   int fullRefresh = 0, changed = 0;
//   client->UpdateDisplayState(fullRefresh, changed);   // on each polling thread
//   SmartPtr<CDisplayState> shown = client->GetDisplayState();   // for drawing
//
// Requests ("GetDisplayState", "GetDisplayStateChanges") carry 12 bytes: u32
// colour depth, u32 monitor mask (0 the default monitor, 0xFFFFFFFF all, bit
// n the monitor with 1-based index n+1), u32 frame-rate limit (0 none); the
// replies an i32 present flag, then the record. "GetHardwareDetails" and
// "CloseApplication" send an empty body; "SendInputEvent" u32 event type and
// the event record; "SendClipboardState" the clipboard record. The requests
// wait up to 60000 ms; the sends are only queued.
//
// A change set fits a state when its baseStateId is the state's stateId and
// its sequence the state's lastSequence + 1. CWindowClient (one polling
// thread) applies a set that fits and fetches a full state for anything
// else. CWindowClientParallel (many polling threads, sets arriving in any
// order) throws away sets of another state and sets the state already holds
// (sequence not above its lastSequence), keeps sets that came early in a store of up to the maximum plus one
// and applies them when their turn comes; a full store, a missing set or a
// set that fails to apply fetches a full state (FallBackToFullState, one
// thread at a time). A set that fails to apply is never left half-applied as
// the picture: the state is replaced by a full one.
//
// A clipboard that arrives with a change set is handed out once, with the
// next copy GetDisplayState makes, even when later sets were applied before
// that copy was taken (each set clears the state's clipboard slot, and with
// many polling threads the next set follows at once), and also when the set
// itself is thrown away (it belongs to a replaced state, the state holds it
// already, the store is full or reset): the other computer offers each
// clipboard in one set only, and a full state carries none. Of two
// clipboards the one of the later set (base state id, then sequence) wins.
//
// Copies handed out by GetDisplayState share the image objects of the
// current state; a change set that touches a shared image patches a private
// copy of it instead (CDisplayState::GetWritableMonitorState), so a copy is
// never written after it was handed out.
//
// Locks: the client lock guards the settings, the current state and the
// hardware cache; the parallel client's store lock guards the store and is
// always taken before the client lock. The requests run without the client
// lock, except the hardware calls and a fallback from a full store.
#include <atomic>
#include <cstdint>

#include "Base/List.h"
#include "Base/Lock.h"
#include "Base/Object.h"
#include "Base/SmartPtr.h"
#include "OsLayer/Sync/Clock.h"
#include "Platform/Timer.h"
#include "RemoteDisplay/Model/ClipboardState.h"
#include "RemoteDisplay/Model/DisplayState.h"
#include "RemoteDisplay/Model/DisplayStateChanges.h"
#include "RemoteDisplay/Model/HardwareDetails.h"
#include "RemoteDisplay/Model/InputEvents.h"
#include "TransportsEx/Engine/CommunicationChannel.h"

namespace RemoteDisplay {

// The three counters of a window client, in the order they are reported.
struct CWindowClientCounters {
    uint64_t FramesDropped = 0;
    uint64_t StoredChanges = 0;
    uint64_t CachedChanges = 0;
};

using DisplayStateChangesList = Base::List<Base::SmartPtr<CDisplayStateChanges>>;

class CWindowClient : public virtual Base::Object {
public:
    static constexpr Win32::DWORD RequestTimeoutMs = 60000;

    // Null channel: ArgumentNullException "Argument Channel is NULL". Monitor
    // mask and frame-rate limit 0. `clock` (not owned, outlives the client;
    // null: the system clock) times the hardware cache.
    CWindowClient(Base::SmartPtr<Transports::CCommunicationChannel> channel, unsigned colourDepth,
                  Os::IClock* clock = nullptr);
    ~CWindowClient() override;

    // Settings, each under the client lock; used from the next request on.
    virtual void SetColorDepth(unsigned colourDepth);
    virtual void SetMonitorMask(unsigned monitorMask);
    virtual void SetFpsLimit(unsigned fpsLimit);

    // Fetches a full state now and makes it the current one (null included);
    // 1 when one arrived.
    virtual int RefreshDisplayState();
    // One polling step: a change set applied, or a full state fetched.
    // fullRefresh = 1 when a full state was fetched; changed = 1 when the
    // state changed (always after a full state). 0 only when a needed full
    // state did not arrive. A malformed reply throws the reader's
    // IOException ("ReadPrimitive failed").
    virtual int UpdateDisplayState(int& fullRefresh, int& changed);
    // A copy of the current state (records of its own, images shared and
    // never written afterwards), or null. Its clipboard slot holds the
    // clipboard that arrived since the previous copy, if any.
    virtual Base::SmartPtr<CDisplayState> GetDisplayState();

    // Under the client lock: when nothing is cached, maxAgeMs is 0 or the
    // cache is at least maxAgeMs old, restarts the age and fetches the details
    // into the cache (null included). 1.
    virtual int RefreshHardwareDetails(unsigned maxAgeMs);
    // Under the client lock: fetches first when nothing is cached (the age is
    // not restarted); the cached details, null when the peer gave none.
    virtual Base::SmartPtr<CHardwareDetails> GetCachedHardwareDetails();

    // Null event: ArgumentNullException "Argument inputEvent is NULL". 1 once
    // queued (whatever becomes of it), 0 when the event cannot be written.
    virtual int SendInputEvent(Base::SmartPtr<CInputEvent> inputEvent);
    // Null state: ArgumentNullException "Argument clipboardState is NULL". 1,
    // 0 when the state cannot be written.
    virtual int SendClipboardState(Base::SmartPtr<CClipboardState> clipboardState);
    // An empty "CloseApplication" call; 1.
    virtual int CloseApplication();
    // Read without a lock.
    virtual CWindowClientCounters GetCounters();

    unsigned GetColorDepth();
    unsigned GetMonitorMask();
    unsigned GetFpsLimit();

    // The three requests: null when the call fails (no peer, time-out, empty
    // reply) or the reply's present flag is 0. A reply shorter than the flag
    // or its record throws IOException "ReadPrimitive failed".
    Base::SmartPtr<CDisplayState> RequestDisplayState(unsigned colourDepth, unsigned monitorMask, unsigned fpsLimit);
    Base::SmartPtr<CDisplayStateChanges> RequestDisplayStateChanges(unsigned colourDepth, unsigned monitorMask,
                                                                    unsigned fpsLimit);
    Base::SmartPtr<CHardwareDetails> RequestHardwareDetails();

    // Whether `changes` is the next set for `state`.
    static bool Fits(CDisplayStateChanges* changes, CDisplayState* state);

protected:
    struct Settings {
        unsigned colourDepth;
        unsigned monitorMask;
        unsigned fpsLimit;
    };
    // Under the client lock: the settings and the current state.
    Settings TakeSettings(Base::SmartPtr<CDisplayState>* state);
    // Applies `changes` to the current state under the client lock (held by
    // the caller); Apply's result.
    int ApplyToCurrent(CDisplayStateChanges* changes, Base::SmartPtr<CDisplayState> state);
    // Takes the lock: keeps the clipboard a set carries for the next copy,
    // unless the clipboard of a later set was kept before.
    void KeepClipboardOf(CDisplayStateChanges* changes);
    // Takes the lock: makes a full state (null included) the current one.
    void TakeFullState(Base::SmartPtr<CDisplayState> state);

    unsigned m_colourDepth;
    unsigned m_monitorMask;
    unsigned m_fpsLimit;
    Base::Lock m_clientLock;
    Base::SmartPtr<CDisplayState> m_state;
    Base::SmartPtr<CClipboardState> m_pendingClipboard;
    // The set whose clipboard was kept last.
    bool m_haveClipboardKey = false;
    uint64_t m_clipboardBase = 0;
    uint64_t m_clipboardSequence = 0;
    Base::SmartPtr<CHardwareDetails> m_hardwareDetails;
    Base::SmartPtr<Platform::CSimpleTimer> m_hardwareAge;
    Base::SmartPtr<Transports::CCommunicationChannel> m_channel;
    std::atomic<uint64_t> m_framesDropped{0};
    std::atomic<uint64_t> m_storedChanges{0};
    std::atomic<uint64_t> m_cachedChanges{0};
};

class CWindowClientParallel : public virtual CWindowClient {
public:
    // Null channel: ArgumentNullException "Argument Channel is NULL". The
    // store holds up to maxStoredChangeSets + 1 sets.
    CWindowClientParallel(Base::SmartPtr<Transports::CCommunicationChannel> channel, unsigned maxStoredChangeSets,
                          unsigned colourDepth, Os::IClock* clock = nullptr);
    ~CWindowClientParallel() override;

    // Under the store lock: the store reset (its sets count as dropped),
    // then the plain client's refresh.
    int RefreshDisplayState() override;
    // Safe on many threads at once (see the top of this file).
    int UpdateDisplayState(int& fullRefresh, int& changed) override;

    // Applies stored sets to `newState` as long as one fits, removing each
    // from the store and appending it to `applied` (made on first use);
    // changed = 1 for each set that is not empty. 1 when at least one set was
    // applied. When none fits, CachedChanges = the number left. A set whose
    // Apply fails ends the pass with 0 and *failed = 1 (the set stays stored;
    // the caller then replaces the state). Null state: ArgumentNullException
    // "Argument newState is NULL". The caller holds the store lock.
    int ApplyStoredChanges(Base::SmartPtr<CDisplayState> newState, int& changed,
                           Base::SmartPtr<DisplayStateChangesList>& applied, int* failed = nullptr);
    // CachedChanges = the count before; when that is above the maximum:
    // FramesDropped + 1 and 0 (the set is thrown away); else StoredChanges +
    // 1, the set appended, 1. The caller holds the store lock.
    int StoreChanges(Base::SmartPtr<CDisplayStateChanges> changes);
    // FramesDropped + the number of stored sets; the store emptied.
    void ResetStoredChanges();
    // One thread fetches a full state; any other thread that needs one at the
    // same time waits for it and returns 1 with both flags 0. The fetching
    // thread (also one that holds the store lock already) sets both flags to
    // 1, fetches, resets the store and makes the result the current state
    // (null included); 1 when a state arrived.
    int FallBackToFullState(unsigned colourDepth, unsigned monitorMask, unsigned fpsLimit, int& fullRefresh,
                            int& changed);

    unsigned GetMaxStoredChangeSets() const { return m_maxStoredChangeSets; }
    // The number of stored sets, under the store lock.
    int GetStoredCount();

protected:
    // Called by FallBackToFullState on a thread that found the store lock
    // taken, just before it waits for it.
    virtual void OnWaitingForFallBack() {}

    Base::Lock m_storeLock;
    Base::SmartPtr<DisplayStateChangesList> m_store;
    unsigned m_maxStoredChangeSets;
};

}  // namespace RemoteDisplay
