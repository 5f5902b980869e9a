#pragma once
// Timers for rates, frame timing and fading messages.
//
// CSimpleTimer measures the milliseconds since its start (or last Restart)
// with the high-resolution performance counter, or in tick-count mode with
// the 32-bit millisecond tick, whose 49.7-day wrap it survives (a start of
// 4294967040 and a later tick of 256 read as 512 ms). CAveragedTimer keeps a
// ring of the most recent intervals between its Lap calls and returns their
// mean (frames per second = 1000 / Lap()).
//
//   Platform::CSimpleTimer timer;                       // real clock
//   ... ; uint64_t ms = timer.GetElapsedMilliseconds();
//
//   Os::ManualClock clock(4294967040);                  // in tests
//   Platform::CSimpleTimer ticks(clock, Platform::CSimpleTimer::Mode::TickCount);
//
// The clock is not owned and must outlive the timer. A timer belongs to one
// thread.
#include <cstdint>
#include <memory>

#include "Base/Object.h"
#include "OsLayer/Sync/Clock.h"

namespace Platform {

class CSimpleTimer : public virtual Base::Object {
public:
    enum class Mode : int32_t {
        PerformanceCounter = 0,  // the counter of the clock, nanoseconds
        TickCount = 1,           // the 32-bit millisecond tick of the clock
    };

    // The system clock's performance counter; started now.
    CSimpleTimer();
    // `clock` in the given mode; started now.
    explicit CSimpleTimer(Os::IClock& clock, Mode mode = Mode::PerformanceCounter);
    ~CSimpleTimer() override;

    // Starts counting again from now (the mode never changes).
    void Restart();
    // Whole milliseconds since the start, truncated toward zero.
    uint64_t GetElapsedMilliseconds();
    // The same without truncation.
    double GetElapsedMillisecondsExact();

    Mode GetMode() const { return m_Frequency == 0 ? Mode::TickCount : Mode::PerformanceCounter; }

private:
    Os::IClock* m_Clock;
    int64_t m_Start;      // counter value, or the 32-bit tick in tick-count mode
    int64_t m_Frequency;  // counts per second; 0 selects tick-count mode
};

class CAveragedTimer : public virtual Base::Object {
public:
    // A ring of `capacity` intervals over the system clock; started now.
    explicit CAveragedTimer(unsigned int capacity);
    // The same over `clock` (performance-counter mode).
    CAveragedTimer(unsigned int capacity, Os::IClock& clock);
    ~CAveragedTimer() override;

    // Records the interval since the previous Lap (the first: since
    // construction) in the ring, replacing the oldest once the ring is full,
    // and returns the mean of the recorded intervals in milliseconds (0 when
    // there are none). A timer of capacity 0 records nothing and returns 0.
    double Lap();

    unsigned int GetCapacity() const { return m_Capacity; }

private:
    double m_Last;
    uint32_t m_Next;
    CSimpleTimer m_Timer;
    std::unique_ptr<double[]> m_Samples;  // -1.0 marks an entry not yet filled
    uint32_t m_Capacity;
};

}  // namespace Platform
