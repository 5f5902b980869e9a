#pragma once
// Tick counts, the performance counter, Sleep, and an injectable clock.
//
// Tick counts are milliseconds of CLOCK_MONOTONIC; the 32-bit one wraps every
// 49.7 days, so elapsed times between two 32-bit ticks are taken with
// TickElapsed (unsigned difference) or TickDistance (absolute signed
// difference). The performance counter counts nanoseconds (frequency 1e9).
#include <atomic>
#include <cstdint>

#include "OsLayer/Win32Values.h"

namespace Os {

Win32::DWORD GetTickCount();
Win32::ULONGLONG GetTickCount64();
// CLOCK_MONOTONIC in nanoseconds.
Win32::LONGLONG QueryPerformanceCounter();
constexpr Win32::LONGLONG QueryPerformanceFrequency() { return 1000000000; }
// The current UTC time as a FILETIME count (100 ns units since 1601-01-01).
Win32::ULONGLONG GetSystemTimeAsFileTime();
// Sleeps the calling thread. 0 yields the processor; INFINITE never returns.
void Sleep(Win32::DWORD ms);

// Milliseconds from `start` to `now` across the 32-bit wrap
// (TickElapsed(4294967040, 256) == 512).
constexpr Win32::DWORD TickElapsed(Win32::DWORD start, Win32::DWORD now) { return now - start; }
// The absolute value of the signed 32-bit difference of two ticks: the
// distance of two tick values no more than 24.8 days apart, in either order.
constexpr Win32::DWORD TickDistance(Win32::DWORD a, Win32::DWORD b) {
    const Win32::DWORD d = a - b;
    return (d & 0x80000000u) ? (0u - d) : d;
}

// The clock a time-dependent class reads. Production code uses
// SystemClock(); tests hand in a ManualClock and move time themselves.
class IClock {
public:
    virtual ~IClock() = default;
    virtual Win32::DWORD GetTickCount() = 0;
    virtual Win32::ULONGLONG GetTickCount64() = 0;
    virtual Win32::LONGLONG QueryPerformanceCounter() = 0;  // nanoseconds
    virtual Win32::ULONGLONG Now() = 0;                     // FILETIME units, UTC
    virtual void Sleep(Win32::DWORD ms) = 0;
};

// The real clock: the free functions above.
IClock& SystemClock();

// A clock that moves only when told to. Sleep advances it instead of
// blocking, so a loop that sleeps between polls runs at full speed in tests.
// Thread-safe.
class ManualClock final : public IClock {
public:
    // Starts at `tickMs` (its low 32 bits are the 32-bit tick) and at the
    // wall time `nowFileTime`.
    explicit ManualClock(Win32::ULONGLONG tickMs = 0,
                         Win32::ULONGLONG nowFileTime = 133000000000000000ull);

    Win32::DWORD GetTickCount() override;
    Win32::ULONGLONG GetTickCount64() override;
    Win32::LONGLONG QueryPerformanceCounter() override;
    Win32::ULONGLONG Now() override;
    void Sleep(Win32::DWORD ms) override;  // advances by ms (INFINITE: by 0)

    void AdvanceMs(Win32::ULONGLONG ms);
    void AdvanceNs(Win32::ULONGLONG ns);
    // Sets the 64-bit tick (and the counter with it); wall time moves by the
    // same amount.
    void SetTickCount64(Win32::ULONGLONG ms);
    // Total milliseconds passed to Sleep so far.
    Win32::ULONGLONG SleptMs() const { return m_slept.load(); }

private:
    std::atomic<Win32::ULONGLONG> m_ns;  // monotonic nanoseconds
    const Win32::ULONGLONG m_startNs;
    const Win32::ULONGLONG m_startFileTime;
    std::atomic<Win32::ULONGLONG> m_slept{0};
};

}  // namespace Os
