#pragma once
// CSpinPolicy: whether a thread that is about to sleep until work comes
// should first watch for it a short while.
//
// A hand-off between two threads costs a wake-up of the sleeping one (a
// system call on one side, several microseconds of scheduling on the other);
// a thread that still watches takes the work without either. Each place
// that sleeps keeps one policy: after each wait it records how long it took
// for work to come (Record). While the last waits were short (at least
// two in a row within twice kSpinMicros, a wait that slept carrying its
// wake-up too), the next wait first watches for up to kSpinMicros
// (ShouldSpin); one slow wait turns the watching off again, so a quiet
// channel, a slow peer or a machine too busy to hand over quickly costs no
// processor time (there, watching threads would only take the processors
// that the threads they wait for need). Any thread may use a policy.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>

namespace Transports {

class CSpinPolicy {
public:
    // The longest a thread watches before it sleeps.
    static constexpr int64_t kSpinMicros = 100;
    // A wait counts as fast when work came within this.
    static constexpr int64_t kFastMicros = 2 * kSpinMicros;

    bool ShouldSpin() const {
        return m_Score.load(std::memory_order_relaxed) >= kScoreToSpin || s_AlwaysSpin.load(std::memory_order_relaxed);
    }
    // For tests: every wait spins first, however long recent waits took
    // (the paths that spinning takes are then taken on any machine).
    static void SetAlwaysSpin(bool on) { s_AlwaysSpin.store(on, std::memory_order_relaxed); }

    // A wait that began at `start` ended now (work came).
    void Record(std::chrono::steady_clock::time_point start) { Record(IsFast(start)); }
    static bool IsFast(std::chrono::steady_clock::time_point start) {
        return std::chrono::steady_clock::now() - start <= std::chrono::microseconds(kFastMicros);
    }
    void Record(bool fast) {
        int score = m_Score.load(std::memory_order_relaxed);
        const int next = fast ? std::min(score + 1, kScoreMax) : 0;
        if (next != score) m_Score.compare_exchange_strong(score, next, std::memory_order_relaxed);
    }

    // Watches `ready` for up to kSpinMicros; true as soon as it gives true.
    template <typename Ready>
    static bool SpinUntil(Ready&& ready) {
        const auto start = std::chrono::steady_clock::now();
        const auto limit = std::chrono::microseconds(kSpinMicros);
        for (;;) {
            if (ready()) return true;
            CpuRelax();
            if (std::chrono::steady_clock::now() - start >= limit) return ready();
        }
    }

    static inline void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#elif defined(__aarch64__)
        asm volatile("yield");
#endif
    }

private:
    // Fast waits in a row (up to kScoreMax); a slow one starts again at 0.
    static constexpr int kScoreMax = 4;
    static constexpr int kScoreToSpin = 2;
    std::atomic<int> m_Score{0};
    static inline std::atomic<bool> s_AlwaysSpin{false};
};

}  // namespace Transports
