#include "OsLayer/Sync/Event.h"

#include <cerrno>
#include <cstdint>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include "OsLayer/LastError.h"

#if defined(__SANITIZE_THREAD__)
#define HV_EVENT_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define HV_EVENT_TSAN 1
#endif
#endif
#ifdef HV_EVENT_TSAN
#include <sanitizer/tsan_interface.h>
#include <sys/syscall.h>
#endif

namespace Os {

namespace {

// Signals the descriptor. Under ThreadSanitizer the release is announced
// before the write, and the write goes past the tool's descriptor
// bookkeeping: a waiter that sees the signal then acquires it (Acquired)
// after the release in every run, and the descriptor accesses of this call
// are all ordered before that waiter closing the event.
ssize_t WriteSignal(const void* event, int fd, const uint64_t& one) {
#ifdef HV_EVENT_TSAN
    __tsan_release(const_cast<void*>(event));
    return ::syscall(SYS_write, fd, &one, sizeof one);
#else
    (void)event;
    return ::write(fd, &one, sizeof one);
#endif
}

bool PollReadable(int fd) {
    pollfd p{fd, POLLIN, 0};
    for (;;) {
        int r = ::poll(&p, 1, 0);
        if (r >= 0) return r > 0 && (p.revents & POLLIN) != 0;
        if (errno != EINTR) return false;
    }
}

// Drains the counter; true when it was non-zero (the signal was taken).
bool Drain(int fd) {
    uint64_t value = 0;
    for (;;) {
        ssize_t r = ::read(fd, &value, sizeof value);
        if (r == static_cast<ssize_t>(sizeof value)) return true;
        if (r < 0 && errno == EINTR) continue;
        return false;  // EAGAIN: not signalled
    }
}

}  // namespace

Event::Event(EventReset reset, bool initiallySet) : m_reset(reset), m_sequence(initiallySet ? 1 : 0) {
    m_fd = ::eventfd(initiallySet ? 1 : 0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (m_fd < 0) SetLastErrorFromErrno(errno);
}

Event::~Event() {
    if (m_fd >= 0) ::close(m_fd);
}

bool Event::Set() {
    if (m_fd < 0) {
        SetLastError(Win32::ERROR_INVALID_HANDLE);
        return false;
    }
    const uint64_t one = 1;
    m_sequence.fetch_add(1, std::memory_order_release);
    for (;;) {
        ssize_t r = WriteSignal(this, m_fd, one);
        if (r == static_cast<ssize_t>(sizeof one)) return true;
        if (r < 0 && errno == EINTR) continue;
        // EAGAIN means the counter is at its limit: the event is signalled.
        if (r < 0 && errno == EAGAIN) return true;
        SetLastErrorFromErrno(errno);
        return false;
    }
}

bool Event::Reset() {
    if (m_fd < 0) {
        SetLastError(Win32::ERROR_INVALID_HANDLE);
        return false;
    }
    Drain(m_fd);
    return true;
}

void Event::Acquired() const {
    (void)m_sequence.load(std::memory_order_acquire);
#ifdef HV_EVENT_TSAN
    __tsan_acquire(const_cast<Event*>(this));
#endif
}

bool Event::TryAcquire() {
    if (m_fd < 0 || NeverSet()) return false;
    bool taken = m_reset == EventReset::Auto ? Drain(m_fd) : PollReadable(m_fd);
    if (taken) Acquired();
    return taken;
}

bool Event::IsSignalled() const {
    bool set = m_fd >= 0 && !NeverSet() && PollReadable(m_fd);
    if (set) Acquired();
    return set;
}

void Event::UndoAcquire() {
    if (m_reset == EventReset::Auto) Set();
}

}  // namespace Os
