#pragma once
// Waiting on kernel-object stand-ins with Windows wait semantics.
//
// Every waitable object (events, threads, plain file descriptors such as
// sockets) exposes a pollable file descriptor, so any mix of them can be
// waited on together with one poll. Results keep their Windows values:
// WAIT_OBJECT_0 + index, WAIT_TIMEOUT (258), WAIT_FAILED with the last error
// set; INFINITE (0xFFFFFFFF) waits without limit.
#include <cstdint>

#include "OsLayer/Win32Values.h"

namespace Os {

// Poll event bits a Waitable asks for (the values of <poll.h>).
constexpr int16_t kPollIn = 0x001;
constexpr int16_t kPollOut = 0x004;

// Something a wait can be made on. Implementations are thread-safe.
class Waitable {
public:
    virtual ~Waitable() = default;

    // The descriptor that becomes ready (for WaitEvents) when the object may
    // be signalled; -1 when the object is not usable.
    virtual int WaitFd() const = 0;
    virtual int16_t WaitEvents() const { return kPollIn; }

    // Tests the state and, for objects that a wait consumes (auto-reset
    // events), consumes the signal atomically. True when signalled.
    virtual bool TryAcquire() = 0;
    // Tests the state without consuming anything.
    virtual bool IsSignalled() const = 0;
    // True when TryAcquire consumes the signal.
    virtual bool ConsumedByWait() const { return false; }
    // Gives back a signal taken by TryAcquire (used by wait-all when it has
    // to back out). Does nothing for objects a wait does not consume.
    virtual void UndoAcquire() {}
};

// A plain descriptor (socket, pipe, pidfd) as a waitable object. It is
// signalled while poll reports one of `events` (or an error or hang-up) on
// it; a wait never consumes anything. The descriptor is not owned.
class FdWaitable final : public Waitable {
public:
    explicit FdWaitable(int fd, int16_t events = kPollIn) : m_fd(fd), m_events(events) {}
    int WaitFd() const override { return m_fd; }
    int16_t WaitEvents() const override { return m_events; }
    bool TryAcquire() override { return IsSignalled(); }
    bool IsSignalled() const override;

private:
    int m_fd;
    int16_t m_events;
};

// Waits until `handle` is signalled. Returns WAIT_OBJECT_0, WAIT_TIMEOUT, or
// WAIT_FAILED with the last error set (ERROR_INVALID_HANDLE for a null or
// unusable object).
Win32::DWORD WaitForSingle(Waitable* handle, Win32::DWORD timeoutMs = Win32::INFINITE);

// Waits for several objects (1..MAXIMUM_WAIT_OBJECTS, else WAIT_FAILED with
// ERROR_INVALID_PARAMETER; a null or unusable entry gives WAIT_FAILED with
// ERROR_INVALID_HANDLE).
//
// Wait-any returns WAIT_OBJECT_0 + the lowest index signalled at the moment
// the wait looks, and consumes only that object (an auto-reset event).
//
// Wait-all returns WAIT_OBJECT_0 once every object was seen signalled in one
// pass and each consuming object (auto-reset event) was acquired by this
// wait. The acquisition is not one atomic kernel step: when another thread
// takes one of the auto-reset events in the middle of the pass, the signals
// already taken are given back and the wait goes on, so a competing waiter
// may briefly see an auto-reset event unsignalled that wait-all then leaves
// signalled. No signal is ever lost or duplicated.
Win32::DWORD WaitForMultiple(Waitable* const* handles, Win32::DWORD count, bool waitAll = false,
                             Win32::DWORD timeoutMs = Win32::INFINITE);

}  // namespace Os
