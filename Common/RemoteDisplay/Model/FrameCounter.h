#pragma once
// The frame counter of the sharing side: full-state ids, change-set sequence
// numbers and the capture clock in nanoseconds; and the process-wide tuning
// values of screen sharing (CRemoteDisplayGlobalConfig).
#include <atomic>
#include <cstdint>
#include <functional>

#include "Base/Lock.h"
#include "Base/Object.h"
#include "Base/SmartPtr.h"

namespace RemoteDisplay {

class CFrameCounter : public virtual Base::Object {
public:
    // A counter over the performance counter (CLOCK_MONOTONIC, 1e9 ticks a second).
    CFrameCounter();
    // A counter over another tick source (tests); `frequency` ticks a second
    // (0 is taken as 1).
    CFrameCounter(std::function<uint64_t()> ticks, uint64_t frequency);

    uint64_t GetStateId();
    // Adds 1 and returns the new id.
    uint64_t NextStateId();
    uint64_t GetSequence();
    // Adds 1 and returns the new number.
    uint64_t NextSequence();
    void ResetSequence();
    // The tick source's reading in nanoseconds; takes no lock.
    uint64_t GetTimestampNs();

    // (t mod f) x 1e9 / f + (t / f) x 1e9 in unsigned 64-bit arithmetic.
    static uint64_t TicksToNs(uint64_t ticks, uint64_t frequency);

    // The process's one counter, made on first use.
    static Base::SmartPtr<CFrameCounter> GetGlobal();

private:
    Base::SmartPtr<Base::Lock> m_lock;
    uint64_t m_stateId = 0;
    uint64_t m_sequence = 0;
    std::function<uint64_t()> m_ticks;
    uint64_t m_frequency;
};

// Seven tuning values. The application core writes them once while it
// initialises, before any reader starts; readers use them from any thread
// without a lock (each value is an atomic, so a read never tears).
class CRemoteDisplayGlobalConfig : public virtual Base::Object {
public:
    std::atomic<uint32_t> MouseMoveIntervalMs{25};
    std::atomic<uint32_t> FrameWaitTimeoutMs{1};
    std::atomic<uint32_t> PollingThreadCount{3};
    std::atomic<uint32_t> MaxStoredChangeSets{10};
    std::atomic<uint32_t> InputQueueIndex{0};
    std::atomic<uint32_t> AudioQueueIndex{0};
    std::atomic<uint32_t> DiffEnabled{1};

    // The one instance, made with the defaults on the first call.
    static Base::SmartPtr<CRemoteDisplayGlobalConfig> GetInstance();

    // Whether a mouse move `elapsedMs` after the last sent one is sent: only
    // when more than MouseMoveIntervalMs have passed.
    bool ShouldSendMouseMove(uint32_t elapsedMs) const { return elapsedMs > MouseMoveIntervalMs.load(); }
};

}  // namespace RemoteDisplay
