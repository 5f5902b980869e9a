#include "RemoteDisplay/Model/FrameCounter.h"

#include <mutex>

#include "OsLayer/Sync/Clock.h"

namespace RemoteDisplay {

using Base::SmartPtr;

CFrameCounter::CFrameCounter()
    : CFrameCounter([] { return static_cast<uint64_t>(Os::QueryPerformanceCounter()); },
                    static_cast<uint64_t>(Os::QueryPerformanceFrequency())) {}

CFrameCounter::CFrameCounter(std::function<uint64_t()> ticks, uint64_t frequency)
    : m_lock(new Base::Lock()), m_ticks(std::move(ticks)), m_frequency(frequency ? frequency : 1) {}

uint64_t CFrameCounter::GetStateId() {
    Base::ScopeLock lock(m_lock.Get());
    return m_stateId;
}

uint64_t CFrameCounter::NextStateId() {
    Base::ScopeLock lock(m_lock.Get());
    return ++m_stateId;
}

uint64_t CFrameCounter::GetSequence() {
    Base::ScopeLock lock(m_lock.Get());
    return m_sequence;
}

uint64_t CFrameCounter::NextSequence() {
    Base::ScopeLock lock(m_lock.Get());
    return ++m_sequence;
}

void CFrameCounter::ResetSequence() {
    Base::ScopeLock lock(m_lock.Get());
    m_sequence = 0;
}

uint64_t CFrameCounter::TicksToNs(uint64_t t, uint64_t f) {
    if (f == 0) f = 1;
    return (t % f) * 1000000000ull / f + (t / f) * 1000000000ull;
}

uint64_t CFrameCounter::GetTimestampNs() { return TicksToNs(m_ticks ? m_ticks() : 0, m_frequency); }

SmartPtr<CFrameCounter> CFrameCounter::GetGlobal() {
    // Made once, thread-safe; held until the process ends.
    static SmartPtr<CFrameCounter> counter = new CFrameCounter();
    return counter;
}

SmartPtr<CRemoteDisplayGlobalConfig> CRemoteDisplayGlobalConfig::GetInstance() {
    static std::mutex lock;
    static SmartPtr<CRemoteDisplayGlobalConfig> instance;
    std::lock_guard guard(lock);
    if (!instance) instance = new CRemoteDisplayGlobalConfig();
    return instance;
}

}  // namespace RemoteDisplay
