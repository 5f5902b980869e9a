#include "Platform/Timer.h"

namespace Platform {

CSimpleTimer::CSimpleTimer() : CSimpleTimer(Os::SystemClock()) {}

CSimpleTimer::CSimpleTimer(Os::IClock& clock, Mode mode)
    : m_Clock(&clock),
      m_Start(0),
      m_Frequency(mode == Mode::TickCount ? 0 : Os::QueryPerformanceFrequency()) {
    Restart();
}

CSimpleTimer::~CSimpleTimer() = default;

void CSimpleTimer::Restart() {
    if (m_Frequency != 0)
        m_Start = m_Clock->QueryPerformanceCounter();
    else
        m_Start = static_cast<int64_t>(m_Clock->GetTickCount());
}

double CSimpleTimer::GetElapsedMillisecondsExact() {
    if (m_Frequency == 0) {
        const Win32::DWORD now = m_Clock->GetTickCount();
        return static_cast<double>(Os::TickElapsed(static_cast<Win32::DWORD>(m_Start), now));
    }
    const int64_t counts = m_Clock->QueryPerformanceCounter() - m_Start;
    if (counts <= 0) return 0.0;  // the counter never runs backwards; be safe
    return static_cast<double>(counts) / static_cast<double>(m_Frequency) * 1000.0;
}

uint64_t CSimpleTimer::GetElapsedMilliseconds() {
    if (m_Frequency == 0)
        return Os::TickElapsed(static_cast<Win32::DWORD>(m_Start), m_Clock->GetTickCount());
    return static_cast<uint64_t>(GetElapsedMillisecondsExact());
}

CAveragedTimer::CAveragedTimer(unsigned int capacity) : CAveragedTimer(capacity, Os::SystemClock()) {}

CAveragedTimer::CAveragedTimer(unsigned int capacity, Os::IClock& clock)
    : m_Last(0.0),
      m_Next(0),
      m_Timer(clock),
      m_Samples(new double[capacity == 0 ? 1 : capacity]),
      m_Capacity(capacity) {
    for (uint32_t i = 0; i < m_Capacity; ++i) m_Samples[i] = -1.0;
}

CAveragedTimer::~CAveragedTimer() = default;

double CAveragedTimer::Lap() {
    const double now = m_Timer.GetElapsedMillisecondsExact();
    const double interval = now - m_Last;
    m_Last = now;
    if (m_Capacity == 0) return 0.0;  // no ring to record in

    if (m_Next >= m_Capacity) m_Next = 0;
    m_Samples[m_Next] = interval;
    ++m_Next;

    double sum = 0.0;
    uint32_t count = 0;
    for (uint32_t i = 0; i < m_Capacity; ++i) {
        if (m_Samples[i] >= 0.0) {
            sum += m_Samples[i];
            ++count;
        }
    }
    return count == 0 ? 0.0 : sum / count;
}

}  // namespace Platform
