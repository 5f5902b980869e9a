#pragma once
// A one-shot flag that threads can sleep on: the kernel's futex on a 32-bit
// word, with no mutex beside it. Set() makes every present and later Wait
// return; it costs a system call only while someone sleeps.
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>
#include <ctime>

namespace Os {

static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t), "the kernel waits on the word itself");

// The kernel's futex on a 32-bit word of this process: sleeps while `word`
// holds `expected` (until a wake, the timeout (null: none) or a signal).
inline long FutexWait(std::atomic<uint32_t>& word, uint32_t expected, const timespec* timeout = nullptr) {
    return ::syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), FUTEX_WAIT_PRIVATE, expected, timeout, nullptr, 0);
}
// Wakes up to `count` threads sleeping on `word`.
inline long FutexWake(std::atomic<uint32_t>& word, int count) {
    return ::syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), FUTEX_WAKE_PRIVATE, count, nullptr, nullptr, 0);
}

class FutexFlag {
public:
    bool IsSet() const { return m_State.load(std::memory_order_acquire) != 0; }

    void Set() {
        m_State.store(1, std::memory_order_seq_cst);
        if (m_Sleepers.load(std::memory_order_seq_cst) > 0) (void)FutexWake(m_State, INT_MAX);
    }

    // True once set; false when `timeoutMs` (negative: no limit) passed first.
    bool Wait(int64_t timeoutMs) {
        if (IsSet()) return true;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
        m_Sleepers.fetch_add(1, std::memory_order_seq_cst);
        bool set = false;
        for (;;) {
            if (m_State.load(std::memory_order_seq_cst) != 0) {
                set = true;
                break;
            }
            timespec rel{};
            timespec* limit = nullptr;
            if (timeoutMs >= 0) {
                const auto left = deadline - std::chrono::steady_clock::now();
                if (left <= std::chrono::nanoseconds(0)) break;
                const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
                rel.tv_sec = static_cast<time_t>(ns / 1000000000);
                rel.tv_nsec = static_cast<long>(ns % 1000000000);
                limit = &rel;
            }
            (void)FutexWait(m_State, 0, limit);  // woken, timed out, interrupted or already set
        }
        m_Sleepers.fetch_sub(1, std::memory_order_seq_cst);
        return set;
    }

private:
    std::atomic<uint32_t> m_State{0};
    std::atomic<uint32_t> m_Sleepers{0};
};

}  // namespace Os
