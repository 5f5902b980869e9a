#pragma once
// Manual-reset and auto-reset events over eventfd.
//
// The event's descriptor is readable exactly while the event is signalled,
// so events can be waited on together with sockets (see Wait.h). An
// auto-reset event is consumed by the one wait that returns it; repeated Set
// calls on a signalled event leave one signal, as on Windows.
#include <atomic>

#include "OsLayer/Sync/Wait.h"

namespace Os {

enum class EventReset : int32_t { Manual = 0, Auto = 1 };

class Event final : public Waitable {
public:
    // When the descriptor cannot be created the event is not valid: IsValid
    // is false, the last error is set, Set and Reset fail and waits on it
    // give WAIT_FAILED.
    explicit Event(EventReset reset, bool initiallySet = false);
    ~Event() override;
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;

    bool IsValid() const { return m_fd >= 0; }
    EventReset ResetKind() const { return m_reset; }
    bool IsManualReset() const { return m_reset == EventReset::Manual; }

    // Signal / clear. False (with the last error) only for an invalid event.
    bool Set();
    bool Reset();

    int WaitFd() const override { return m_fd; }
    bool TryAcquire() override;
    bool IsSignalled() const override;
    bool ConsumedByWait() const override { return m_reset == EventReset::Auto; }
    void UndoAcquire() override;

private:
    // Orders memory between Set and a wait that sees the signal (the kernel
    // does so too; this makes it visible to the C++ memory model, and under
    // ThreadSanitizer to the tool, which does not see a poll as an acquire).
    void Acquired() const;

    // Never signalled since it was made (no Set, not initially set): the
    // descriptor cannot be readable, so a look at it costs no system call
    // (a stop or cancel event is looked at often and seldom set).
    bool NeverSet() const { return m_sequence.load(std::memory_order_acquire) == 0; }

    int m_fd = -1;
    EventReset m_reset;
    // Sets so far (1 more when initially set).
    mutable std::atomic<uint64_t> m_sequence;
};

}  // namespace Os
