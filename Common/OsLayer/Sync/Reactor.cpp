/*
 * Runs reads, writes, accepts and connects asynchronously on top of epoll, reporting each through
 * an IoOperation record and its event. Begin tries the operation at once on the calling thread;
 * only if it would block is the record put in the descriptor's entry, one slot for reading and one
 * for writing, and epoll asked to watch. The Loop thread then retries it on readiness and
 * publishes the outcome. One mutex covers the entries, the pending count and the start, completion
 * and cancelling of operations, while an operation's state is atomic so that its owner can poll it
 * without the lock.
 */
#include "OsLayer/Sync/Reactor.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include "OsLayer/LastError.h"

namespace Os {

using Win32::DWORD;

// ---- helpers --------------------------------------------------------------------

bool SetNonBlocking(int fd, bool nonBlocking) {
    int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0) {
        SetLastErrorFromErrno(errno);
        return false;
    }
    // The other status flags are kept as they are, and the second call is skipped when nothing
    // would change.
    int wanted = nonBlocking ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
    if (wanted != flags && ::fcntl(fd, F_SETFL, wanted) < 0) {
        SetLastErrorFromErrno(errno);
        return false;
    }
    return true;
}

// Covers errors whose meaning is specific to connections; other values go through the general
// mapping.
DWORD Win32FromSocketErrno(int err) {
    switch (err) {
        case ECONNREFUSED: return Win32::ERROR_CONNECTION_REFUSED;
        case ECONNRESET: return Win32::ERROR_NETNAME_DELETED;
        case ECONNABORTED: return Win32::ERROR_CONNECTION_ABORTED;
        case EPIPE: return Win32::ERROR_BROKEN_PIPE;
        case ETIMEDOUT: return Win32::ERROR_SEM_TIMEOUT;
        case ENETUNREACH:
        case ENETDOWN: return Win32::ERROR_NETWORK_UNREACHABLE;
        case EHOSTUNREACH:
        case EHOSTDOWN: return Win32::ERROR_HOST_UNREACHABLE;
        case EADDRINUSE: return Win32::ERROR_ADDRESS_ALREADY_ASSOCIATED;
        case ENOTCONN: return Win32::ERROR_CONNECTION_INVALID;
        case ECANCELED: return Win32::ERROR_OPERATION_ABORTED;
        default: return Win32FromErrno(err);
    }
}

// ---- IoOperation ------------------------------------------------------------------

IoOperation::IoOperation()
    : m_ownedEvent(std::make_unique<Event>(EventReset::Auto)), m_event(m_ownedEvent.get()) {}

IoOperation::IoOperation(Event* completion) : m_event(completion) {
    // A null event is replaced by an own auto-reset one, so m_event is never null after
    // construction.
    if (!m_event) {
        m_ownedEvent = std::make_unique<Event>(EventReset::Auto);
        m_event = m_ownedEvent.get();
    }
}

IoOperation::~IoOperation() {
    // The reactor holds a plain pointer to a pending record, so the record must be withdrawn
    // before its memory goes away. The pointer loaded here is null unless an operation is pending.
    if (Reactor* reactor = m_reactor.load(std::memory_order_acquire)) reactor->Cancel(*this);
    // An accepted connection that nobody took is closed with the record.
    CloseAccepted();
}

bool IoOperation::IsPending() const { return m_state.load(std::memory_order_acquire) == Pending; }

DWORD IoOperation::GetResult(uint32_t* transferred) const {
    // Read before the other fields: the acquire pairs with the release in Publish, so the count
    // and error seen below are final.
    int state = m_state.load(std::memory_order_acquire);
    if (state == Pending) {
        if (transferred) *transferred = 0;
        return Win32::ERROR_IO_INCOMPLETE;
    }
    if (transferred) *transferred = m_done;
    return m_error;
}

uint32_t IoOperation::Transferred() const {
    return m_state.load(std::memory_order_acquire) == Pending ? 0 : m_done;
}

// Passes ownership to the caller, who must close the descriptor. A second call gives -1, as does a
// call while the operation is pending.
int IoOperation::TakeAcceptedFd() {
    if (IsPending()) return -1;
    int fd = m_acceptedFd;
    m_acceptedFd = -1;
    return fd;
}

void IoOperation::CloseAccepted() {
    if (m_acceptedFd >= 0) ::close(m_acceptedFd);
    m_acceptedFd = -1;
}

// ---- Reactor --------------------------------------------------------------------------

Reactor::Reactor() {
    m_epoll = ::epoll_create1(EPOLL_CLOEXEC);
    // Serves to get the thread out of its endless epoll_wait when the reactor stops.
    m_wake = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (m_epoll < 0 || m_wake < 0) {
        SetLastErrorFromErrno(errno);
        // m_valid is not set on this path, so Begin will refuse every operation.
        return;
    }
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = m_wake;
    if (::epoll_ctl(m_epoll, EPOLL_CTL_ADD, m_wake, &ev) != 0) {
        SetLastErrorFromErrno(errno);
        return;
    }
    try {
        m_thread = std::thread([this] { Loop(); });
    } catch (...) {
        SetLastError(Win32::ERROR_NOT_ENOUGH_MEMORY);
        return;
    }
    m_valid = true;
}

Reactor::~Reactor() {
    {
        // Pending operations end with ERROR_OPERATION_ABORTED and their events are set, so no
        // waiter is left hanging.
        std::lock_guard<std::mutex> guard(m_lock);
        // Set before the wake-up is written, so the loop finds it when it wakes.
        m_stop = true;
        for (auto& [fd, entry] : m_entries) {
            if (entry.readSide) CancelLocked(*entry.readSide);
            if (entry.writeSide) CancelLocked(*entry.writeSide);
        }
        m_entries.clear();
    }
    if (m_wake >= 0) {
        const uint64_t one = 1;
        [[maybe_unused]] ssize_t r = ::write(m_wake, &one, sizeof one);
    }
    // The thread uses both descriptors, so they are closed only after it has ended.
    if (m_thread.joinable()) m_thread.join();
    if (m_wake >= 0) ::close(m_wake);
    if (m_epoll >= 0) ::close(m_epoll);
}

Reactor& Reactor::Instance() {
    static Reactor* reactor = new Reactor;  // never destroyed: used until the process ends
    return *reactor;
}

IoStatus Reactor::Read(int fd, IoOperation& op, void* buffer, uint32_t length) {
    return Begin(fd, op, IoKind::Read, static_cast<uint8_t*>(buffer), length, nullptr, 0);
}

IoStatus Reactor::Write(int fd, IoOperation& op, const void* buffer, uint32_t length) {
    // The reactor only reads from a write buffer.
    return Begin(fd, op, IoKind::Write, static_cast<uint8_t*>(const_cast<void*>(buffer)), length,
                 nullptr, 0);
}

IoStatus Reactor::Accept(int listenFd, IoOperation& op) {
    return Begin(listenFd, op, IoKind::Accept, nullptr, 0, nullptr, 0);
}

IoStatus Reactor::Connect(int fd, IoOperation& op, const sockaddr* address, socklen_t addressLength) {
    return Begin(fd, op, IoKind::Connect, nullptr, 0, address, addressLength);
}

// Returns Done or Failed when the outcome is known at once, Pending otherwise. Only the buffer's
// address is stored, so a pending operation needs the buffer to stay alive until it completes or
// is cancelled.
IoStatus Reactor::Begin(int fd, IoOperation& op, IoKind kind, uint8_t* buffer, uint32_t length,
                        const sockaddr* address, socklen_t addressLength) {
    auto refuse = [](DWORD code) {
        SetLastError(code);
        return IoStatus::Failed;
    };
    if (!m_valid) return refuse(Win32::ERROR_INVALID_HANDLE);
    if (fd < 0) return refuse(Win32::ERROR_INVALID_HANDLE);
    if ((kind == IoKind::Read || kind == IoKind::Write) && length > 0 && !buffer)
        return refuse(Win32::ERROR_INVALID_PARAMETER);
    if (kind == IoKind::Connect && (!address || addressLength == 0))
        return refuse(Win32::ERROR_INVALID_PARAMETER);
    if (!op.m_event->IsValid()) return refuse(Win32::ERROR_INVALID_HANDLE);

    // Held until the record is fully set up, so the loop cannot complete an operation that is only
    // half registered.
    std::lock_guard<std::mutex> guard(m_lock);
    if (op.m_state.load(std::memory_order_relaxed) == IoOperation::Pending)
        return refuse(Win32::ERROR_BUSY);  // the record is in use
    Entry& entry = m_entries[fd];
    // Accept shares the read slot and Connect the write slot, so a descriptor can have one read
    // and one write pending together, but not two reads.
    const bool readSide = kind == IoKind::Read || kind == IoKind::Accept;
    IoOperation*& slot = readSide ? entry.readSide : entry.writeSide;
    if (slot) return refuse(Win32::ERROR_BUSY);  // that direction is busy on this fd

    // The record may be reused: a connection left from an earlier accept is closed and the old
    // signal cleared before the new start.
    op.CloseAccepted();
    op.m_event->Reset();
    op.m_kind = kind;
    op.m_fd = fd;
    op.m_buffer = buffer;
    op.m_length = length;
    op.m_done = 0;
    op.m_error = Win32::ERROR_SUCCESS;
    op.m_plainWrite = false;

    bool finished = false;
    if (kind == IoKind::Connect) {
        int r;
        do {
            r = ::connect(fd, address, addressLength);
        } while (r != 0 && errno == EINTR);
        // A connect repeated after an interruption may report that the attempt is already under
        // way or done; both count as progress, not as failure.
        if (r == 0 || errno == EISCONN) {
            finished = true;
        } else if (errno == EINPROGRESS || errno == EALREADY) {
            finished = false;
        } else {
            // EAGAIN comes from a Unix-domain socket whose listener has a full backlog.
            op.m_error = errno == EAGAIN ? Win32::ERROR_PIPE_BUSY : Win32FromSocketErrno(errno);
            finished = true;
        }
    } else {
        // Data that is already there, or room to write, completes the operation without any epoll
        // call.
        finished = Attempt(op);
    }

    if (finished) {
        const bool ok = op.m_error == Win32::ERROR_SUCCESS;
        // The lookup above may have created this entry just now; it is dropped unless the other
        // direction is using it.
        if (!entry.readSide && !entry.writeSide && entry.registered == 0) m_entries.erase(fd);
        // An immediate success sets the event as a later one would, but an immediate failure does
        // not: the caller learns of it from the return value.
        Publish(op, ok);
        if (ok) return IoStatus::Done;
        SetLastError(op.m_error);
        return IoStatus::Failed;
    }

    slot = &op;
    DWORD error = Win32::ERROR_SUCCESS;
    // Readiness that arose since the attempt is not lost, because epoll is used level-triggered
    // and reports it at the next wait.
    if (!UpdateInterest(fd, entry, &error)) {
        slot = nullptr;
        if (!entry.readSide && !entry.writeSide && entry.registered == 0) m_entries.erase(fd);
        op.m_error = error;
        Publish(op, false);
        SetLastError(error);
        return IoStatus::Failed;
    }
    op.m_reactor.store(this, std::memory_order_release);
    op.m_state.store(IoOperation::Pending, std::memory_order_release);
    ++m_pending;
    return IoStatus::Pending;
}

// True when the operation is over, with any failure in m_error; false when it would block and must
// be tried again. The descriptor has to be non-blocking, since a call that sleeps here keeps
// m_lock and stalls every other operation.
bool Reactor::Attempt(IoOperation& op) {
    for (;;) {
        switch (op.m_kind) {
            case IoKind::Read: {
                // An empty read succeeds with 0 bytes without touching the descriptor.
                if (op.m_length == 0) return true;
                ssize_t r = ::read(op.m_fd, op.m_buffer, op.m_length);
                if (r >= 0) {
                    // A count of 0 here is the end of the stream and is reported as success.
                    op.m_done = static_cast<uint32_t>(r);
                    return true;
                }
                if (errno == EINTR) continue;
                if (errno == EAGAIN || errno == EWOULDBLOCK) return false;
                op.m_error = Win32FromSocketErrno(errno);
                return true;
            }
            case IoKind::Write: {
                // A write is complete only when all bytes are out, and m_done keeps the progress
                // between attempts. If 600 of 1000 bytes are taken before EAGAIN, the next attempt
                // starts at offset 600 with 400 left.
                while (op.m_done < op.m_length) {
                    const uint8_t* from = op.m_buffer + op.m_done;
                    const size_t left = op.m_length - op.m_done;
                    // MSG_NOSIGNAL turns a closed peer into EPIPE instead of a signal that could
                    // end the process.
                    ssize_t r = op.m_plainWrite ? ::write(op.m_fd, from, left)
                                                : ::send(op.m_fd, from, left, MSG_NOSIGNAL);
                    if (r >= 0) {
                        op.m_done += static_cast<uint32_t>(r);
                        continue;
                    }
                    if (errno == EINTR) continue;
                    if (errno == ENOTSOCK && !op.m_plainWrite) {
                        // Not a socket, for example a pipe: send cannot be used, and the choice is
                        // remembered for the rest of this operation.
                        op.m_plainWrite = true;
                        continue;
                    }
                    if (errno == EAGAIN || errno == EWOULDBLOCK) return false;
                    op.m_error = Win32FromSocketErrno(errno);
                    return true;
                }
                return true;
            }
            case IoKind::Accept: {
                // The new socket is non-blocking from the start, ready for use with this reactor.
                int s = ::accept4(op.m_fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
                if (s >= 0) {
                    op.m_acceptedFd = s;
                    return true;
                }
                // A connection that went away before it was taken: wait for the next.
                if (errno == EINTR || errno == ECONNABORTED || errno == EPROTO) continue;
                if (errno == EAGAIN || errno == EWOULDBLOCK) return false;
                op.m_error = Win32FromSocketErrno(errno);
                return true;
            }
            case IoKind::Connect: {
                // Reached only from the loop, as Begin calls connect itself. The socket's pending
                // error is the outcome of the connection attempt, 0 meaning connected.
                int soError = 0;
                socklen_t len = sizeof soError;
                if (::getsockopt(op.m_fd, SOL_SOCKET, SO_ERROR, &soError, &len) != 0) {
                    op.m_error = Win32FromSocketErrno(errno);
                    return true;
                }
                if (soError == EINPROGRESS || soError == EALREADY) return false;
                op.m_error = soError == 0 ? Win32::ERROR_SUCCESS : Win32FromSocketErrno(soError);
                return true;
            }
            case IoKind::None: return true;
        }
    }
}

// Called with m_lock held, after the result fields are final: the release store makes them visible
// to whoever sees Complete. The event comes last, so a woken waiter finds the finished state.
void Reactor::Publish(IoOperation& op, bool signal) {
    op.m_reactor.store(nullptr, std::memory_order_relaxed);
    op.m_state.store(IoOperation::Complete, std::memory_order_release);
    if (signal) op.m_event->Set();
}

// Brings epoll in line with the occupied slots of the entry; m_lock must be held.
bool Reactor::UpdateInterest(int fd, Entry& entry, DWORD* error) {
    uint32_t wanted = 0;
    // EPOLLRDHUP also wakes a reader when the peer shuts down its sending side.
    if (entry.readSide) wanted |= EPOLLIN | EPOLLRDHUP;
    if (entry.writeSide) wanted |= EPOLLOUT;
    if (wanted == entry.registered) return true;
    epoll_event ev{};
    ev.events = wanted;
    ev.data.fd = fd;
    // The descriptor is removed rather than left with an empty mask, because epoll reports errors
    // and hang-ups regardless of the mask and the loop would keep waking for them.
    if (wanted == 0) {
        ::epoll_ctl(m_epoll, EPOLL_CTL_DEL, fd, &ev);  // a closed fd is already gone
        entry.registered = 0;
        return true;
    }
    int r;
    if (entry.registered) {
        r = ::epoll_ctl(m_epoll, EPOLL_CTL_MOD, fd, &ev);
        // The descriptor may have been closed and its number reused, in which case epoll no longer
        // knows it although the entry says so. The other branch handles the opposite mismatch.
        if (r != 0 && errno == ENOENT) r = ::epoll_ctl(m_epoll, EPOLL_CTL_ADD, fd, &ev);
    } else {
        r = ::epoll_ctl(m_epoll, EPOLL_CTL_ADD, fd, &ev);
        if (r != 0 && errno == EEXIST) r = ::epoll_ctl(m_epoll, EPOLL_CTL_MOD, fd, &ev);
    }
    if (r != 0) {
        // EPERM: a descriptor epoll cannot watch (a regular file).
        *error = errno == EPERM ? Win32::ERROR_INVALID_HANDLE : Win32FromSocketErrno(errno);
        return false;
    }
    entry.registered = wanted;
    return true;
}

// Needs m_lock and a pending operation, or the count would go wrong. Taking the record out of its
// entry is the caller's part.
void Reactor::CancelLocked(IoOperation& op) {
    op.m_error = Win32::ERROR_OPERATION_ABORTED;
    --m_pending;
    Publish(op, true);
}

bool Reactor::Cancel(IoOperation& op) {
    std::lock_guard<std::mutex> guard(m_lock);
    // Checked under the lock: if the loop has completed the operation first, its result stands and
    // the answer is false.
    if (op.m_reactor.load(std::memory_order_relaxed) != this ||
        op.m_state.load(std::memory_order_relaxed) != IoOperation::Pending)
        return false;
    auto it = m_entries.find(op.m_fd);
    if (it != m_entries.end()) {
        Entry& entry = it->second;
        if (entry.readSide == &op) entry.readSide = nullptr;
        if (entry.writeSide == &op) entry.writeSide = nullptr;
        DWORD ignored = 0;
        // The other direction may still be waiting, so only this one's interest is withdrawn.
        UpdateInterest(it->first, entry, &ignored);
        if (!entry.readSide && !entry.writeSide) m_entries.erase(it);
    }
    CancelLocked(op);
    return true;
}

size_t Reactor::CancelAll(int fd) {
    std::lock_guard<std::mutex> guard(m_lock);
    auto it = m_entries.find(fd);
    if (it == m_entries.end()) return 0;
    // Copied because the entry is erased before its operations are published.
    Entry entry = it->second;
    m_entries.erase(it);
    if (entry.registered) {
        epoll_event ev{};
        ::epoll_ctl(m_epoll, EPOLL_CTL_DEL, fd, &ev);
    }
    size_t count = 0;
    if (entry.readSide) {
        CancelLocked(*entry.readSide);
        ++count;
    }
    if (entry.writeSide) {
        CancelLocked(*entry.writeSide);
        ++count;
    }
    return count;
}

void Reactor::CloseFd(int fd) {
    if (fd < 0) return;
    // Cancelled before closing, so that a new descriptor given the same number does not meet the
    // old entry.
    CancelAll(fd);
    ::close(fd);
}

size_t Reactor::PendingCount() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_pending;
}

void Reactor::Loop() {
    constexpr int kMaxEvents = 64;
    // Limits one round only; further ready descriptors are returned by the next wait.
    epoll_event events[kMaxEvents];
    for (;;) {
        int n = ::epoll_wait(m_epoll, events, kMaxEvents, -1);
        if (n < 0) {
            if (errno == EINTR) continue;
            return;  // the epoll descriptor is unusable
        }
        // Not held during the wait, so other threads can start and cancel operations while this
        // one sleeps.
        std::lock_guard<std::mutex> guard(m_lock);
        if (m_stop) return;
        for (int i = 0; i < n; ++i) {
            const int fd = events[i].data.fd;
            if (fd == m_wake) continue;
            auto it = m_entries.find(fd);
            // The operations were cancelled between the wait and the lock, so the report is stale.
            if (it == m_entries.end()) continue;
            Entry& entry = it->second;
            const uint32_t ev = events[i].events;
            // An error or hang-up concerns both directions: each waiting operation is tried so
            // that it collects its own result.
            const bool failed = (ev & (EPOLLERR | EPOLLHUP)) != 0;
            IoOperation* finishedRead = nullptr;
            IoOperation* finishedWrite = nullptr;
            // If the attempt would still block, the record keeps its slot and waits for the next
            // report.
            if (entry.readSide && (failed || (ev & (EPOLLIN | EPOLLRDHUP))) &&
                Attempt(*entry.readSide)) {
                finishedRead = entry.readSide;
                entry.readSide = nullptr;
            }
            if (entry.writeSide && (failed || (ev & EPOLLOUT)) && Attempt(*entry.writeSide)) {
                finishedWrite = entry.writeSide;
                entry.writeSide = nullptr;
            }
            // Done with the descriptor before anyone hears of the completion:
            // the owner may close it as soon as the event is signalled.
            DWORD ignored = 0;
            UpdateInterest(fd, entry, &ignored);
            if (!entry.readSide && !entry.writeSide && entry.registered == 0) m_entries.erase(it);
            // Both pointers were saved above because the entry may be gone by now.
            for (IoOperation* op : {finishedRead, finishedWrite}) {
                if (!op) continue;
                --m_pending;
                Publish(*op, true);
            }
        }
    }
}

}  // namespace Os
