#include "OsLayer/Sync/Clock.h"

#include <cerrno>
#include <ctime>
#include <sched.h>
#include <unistd.h>

namespace Os {

namespace {

Win32::ULONGLONG MonotonicNs() {
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<Win32::ULONGLONG>(ts.tv_sec) * 1000000000ull +
           static_cast<Win32::ULONGLONG>(ts.tv_nsec);
}

constexpr Win32::ULONGLONG kFileTimeUnixEpoch = 116444736000000000ull;  // 1970 in 100 ns units

class RealClock final : public IClock {
public:
    Win32::DWORD GetTickCount() override { return Os::GetTickCount(); }
    Win32::ULONGLONG GetTickCount64() override { return Os::GetTickCount64(); }
    Win32::LONGLONG QueryPerformanceCounter() override { return Os::QueryPerformanceCounter(); }
    Win32::ULONGLONG Now() override { return Os::GetSystemTimeAsFileTime(); }
    void Sleep(Win32::DWORD ms) override { Os::Sleep(ms); }
};

}  // namespace

Win32::DWORD GetTickCount() { return static_cast<Win32::DWORD>(GetTickCount64()); }

Win32::ULONGLONG GetTickCount64() { return MonotonicNs() / 1000000ull; }

Win32::LONGLONG QueryPerformanceCounter() { return static_cast<Win32::LONGLONG>(MonotonicNs()); }

Win32::ULONGLONG GetSystemTimeAsFileTime() {
    timespec ts{};
    ::clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<Win32::ULONGLONG>(ts.tv_sec) * 10000000ull +
           static_cast<Win32::ULONGLONG>(ts.tv_nsec) / 100u + kFileTimeUnixEpoch;
}

void Sleep(Win32::DWORD ms) {
    if (ms == 0) {
        ::sched_yield();
        return;
    }
    if (ms == Win32::INFINITE) {
        for (;;) ::pause();
    }
    timespec ts{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
    while (::nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

IClock& SystemClock() {
    static RealClock clock;
    return clock;
}

ManualClock::ManualClock(Win32::ULONGLONG tickMs, Win32::ULONGLONG nowFileTime)
    : m_ns(tickMs * 1000000ull), m_startNs(tickMs * 1000000ull), m_startFileTime(nowFileTime) {}

Win32::DWORD ManualClock::GetTickCount() { return static_cast<Win32::DWORD>(GetTickCount64()); }
Win32::ULONGLONG ManualClock::GetTickCount64() { return m_ns.load() / 1000000ull; }
Win32::LONGLONG ManualClock::QueryPerformanceCounter() {
    return static_cast<Win32::LONGLONG>(m_ns.load());
}
Win32::ULONGLONG ManualClock::Now() {
    const auto moved = static_cast<int64_t>(m_ns.load() - m_startNs);  // may be negative
    return m_startFileTime + static_cast<Win32::ULONGLONG>(moved / 100);
}

void ManualClock::Sleep(Win32::DWORD ms) {
    if (ms == Win32::INFINITE) return;
    m_slept.fetch_add(ms);
    AdvanceMs(ms);
}

void ManualClock::AdvanceMs(Win32::ULONGLONG ms) { m_ns.fetch_add(ms * 1000000ull); }
void ManualClock::AdvanceNs(Win32::ULONGLONG ns) { m_ns.fetch_add(ns); }
void ManualClock::SetTickCount64(Win32::ULONGLONG ms) { m_ns.store(ms * 1000000ull); }

}  // namespace Os
