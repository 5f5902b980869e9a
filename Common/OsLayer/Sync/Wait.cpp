#include "OsLayer/Sync/Wait.h"

#include <cerrno>
#include <chrono>
#include <ctime>
#include <poll.h>

#include "OsLayer/LastError.h"

namespace Os {

using Win32::DWORD;

static_assert(kPollIn == POLLIN && kPollOut == POLLOUT);

bool FdWaitable::IsSignalled() const {
    if (m_fd < 0) return false;
    pollfd p{m_fd, m_events, 0};
    for (;;) {
        int r = ::poll(&p, 1, 0);
        if (r >= 0) return r > 0 && (p.revents & (m_events | POLLERR | POLLHUP)) != 0;
        if (errno != EINTR) return false;
    }
}

namespace {

DWORD Fail(DWORD code) {
    SetLastError(code);
    return Win32::WAIT_FAILED;
}

// All objects signalled and every consuming one acquired, or nothing taken.
bool TryAcquireAll(Waitable* const* handles, DWORD count) {
    for (DWORD i = 0; i < count; ++i)
        if (!handles[i]->IsSignalled()) return false;
    for (DWORD i = 0; i < count; ++i) {
        if (!handles[i]->ConsumedByWait()) continue;
        if (!handles[i]->TryAcquire()) {
            for (DWORD j = 0; j < i; ++j)
                if (handles[j]->ConsumedByWait()) handles[j]->UndoAcquire();
            return false;
        }
    }
    // A manual object may have been reset while the consuming ones were
    // taken; the pass then does not count.
    for (DWORD i = 0; i < count; ++i) {
        if (handles[i]->ConsumedByWait() || handles[i]->IsSignalled()) continue;
        for (DWORD j = 0; j < count; ++j)
            if (handles[j]->ConsumedByWait()) handles[j]->UndoAcquire();
        return false;
    }
    return true;
}

}  // namespace

DWORD WaitForSingle(Waitable* handle, DWORD timeoutMs) {
    Waitable* handles[1] = {handle};
    return WaitForMultiple(handles, 1, false, timeoutMs);
}

DWORD WaitForMultiple(Waitable* const* handles, DWORD count, bool waitAll, DWORD timeoutMs) {
    if (!handles || count == 0 || count > Win32::MAXIMUM_WAIT_OBJECTS)
        return Fail(Win32::ERROR_INVALID_PARAMETER);
    for (DWORD i = 0; i < count; ++i)
        if (!handles[i] || handles[i]->WaitFd() < 0) return Fail(Win32::ERROR_INVALID_HANDLE);
    if (waitAll) {
        for (DWORD i = 0; i < count; ++i)
            for (DWORD j = i + 1; j < count; ++j)
                if (handles[i] == handles[j]) return Fail(Win32::ERROR_INVALID_PARAMETER);
    }

    using Clock = std::chrono::steady_clock;
    const bool infinite = timeoutMs == Win32::INFINITE;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);

    pollfd fds[Win32::MAXIMUM_WAIT_OBJECTS];
    bool finalPass = false;
    for (;;) {
        if (!waitAll) {
            for (DWORD i = 0; i < count; ++i)
                if (handles[i]->TryAcquire()) return Win32::WAIT_OBJECT_0 + i;
        } else if (TryAcquireAll(handles, count)) {
            return Win32::WAIT_OBJECT_0;
        }
        if (finalPass) return Win32::WAIT_TIMEOUT;

        // Once the time is up, one more zero-length poll still reports a
        // descriptor that is not open, and a last look follows it.
        timespec ts{};
        timespec* tsp = nullptr;
        if (!infinite) {
            auto left = deadline - Clock::now();
            if (left <= Clock::duration::zero()) {
                finalPass = true;
            } else {
                auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
                ts.tv_sec = static_cast<time_t>(ns / 1000000000);
                ts.tv_nsec = static_cast<long>(ns % 1000000000);
            }
            tsp = &ts;
        }

        nfds_t n = 0;
        for (DWORD i = 0; i < count; ++i) {
            // Wait-all sleeps only on what is still missing.
            if (waitAll && handles[i]->IsSignalled()) continue;
            fds[n++] = pollfd{handles[i]->WaitFd(), handles[i]->WaitEvents(), 0};
        }
        if (n == 0) continue;  // everything looked signalled: try again

        int r = ::ppoll(fds, n, tsp, nullptr);
        if (r < 0) {
            if (errno == EINTR) {
                finalPass = false;
                continue;
            }
            return Fail(Win32FromErrno(errno));
        }
        for (nfds_t k = 0; k < n; ++k)
            if (fds[k].revents & POLLNVAL) return Fail(Win32::ERROR_INVALID_HANDLE);
        if (finalPass && r == 0) return Win32::WAIT_TIMEOUT;
    }
}

}  // namespace Os
