#pragma once
// The I/O reactor: overlapped operations on non-blocking descriptors.
//
// An IoOperation is the record of one asynchronous read, write, accept or
// connect (the stand-in for an OVERLAPPED block): it carries the completion
// event, the result code and the byte count. A device keeps one record per
// direction and reuses it; starting an operation clears its event.
//
// Starting an operation tries it at once. When it can complete at once it
// completes synchronously: the call returns IoStatus::Done and the event is
// already signalled, as for a Windows overlapped operation that completed
// immediately. When it must wait it is Pending: the reactor's own thread
// (epoll) finishes it later, stores the result and signals the event. A
// failure at once returns Failed, stores the Win32 code in the record and the
// last error, and leaves the event unsignalled.
//
// Cancellation is synchronous: when Cancel or CancelAll returns, the reactor
// will never touch the cancelled records or their buffers again. A cancelled
// record completes with ERROR_OPERATION_ABORTED and its event is signalled.
//
// Each descriptor may have one read-side operation (read or accept) and one
// write-side operation (write or connect) pending at a time. Pending
// operations on a descriptor must be cancelled (CancelAll or CloseFd) before
// it is closed. Works for TCP and AF_UNIX stream sockets alike, and for other
// pollable descriptors (pipes).
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <sys/socket.h>
#include <thread>
#include <unordered_map>

#include "OsLayer/Sync/Event.h"

namespace Os {

class Reactor;

// Values chosen to match the byte-stream device results (0 done, 2 pending,
// 3 failed).
enum class IoStatus : int32_t { Done = 0, Pending = 2, Failed = 3 };

enum class IoKind : int32_t { None = 0, Read = 1, Write = 2, Accept = 3, Connect = 4 };

class IoOperation {
public:
    // With its own auto-reset completion event.
    IoOperation();
    // With the caller's completion event (not owned; must outlive the record).
    explicit IoOperation(Event* completion);
    // Cancels an operation that is still pending and closes an accepted
    // socket nobody took.
    ~IoOperation();
    IoOperation(const IoOperation&) = delete;
    IoOperation& operator=(const IoOperation&) = delete;

    Event& CompletionEvent() const { return *m_event; }
    IoKind Kind() const { return m_kind; }
    int Fd() const { return m_fd; }
    bool IsPending() const;

    // The result of the last operation: ERROR_IO_INCOMPLETE while it is
    // pending, ERROR_SUCCESS when it succeeded, else its Win32 error
    // (ERROR_OPERATION_ABORTED after a cancel). `transferred`, when given,
    // receives the bytes moved (0 while pending).
    Win32::DWORD GetResult(uint32_t* transferred = nullptr) const;
    // Bytes moved by the last completed operation (0 while pending).
    uint32_t Transferred() const;

    // The socket a completed accept produced (non-blocking, close-on-exec);
    // the caller owns it afterwards. -1 when there is none. A socket nobody
    // took is closed when the record starts its next operation or goes away.
    int TakeAcceptedFd();

private:
    friend class Reactor;
    enum State : int { Idle = 0, Pending = 1, Complete = 2 };

    void CloseAccepted();

    std::unique_ptr<Event> m_ownedEvent;
    Event* m_event;
    std::atomic<int> m_state{Idle};
    std::atomic<Reactor*> m_reactor{nullptr};  // set while pending
    IoKind m_kind = IoKind::None;
    int m_fd = -1;
    uint8_t* m_buffer = nullptr;
    uint32_t m_length = 0;
    uint32_t m_done = 0;
    Win32::DWORD m_error = Win32::ERROR_SUCCESS;
    int m_acceptedFd = -1;
    bool m_plainWrite = false;  // descriptor is not a socket: write(2), not send(2)
};

class Reactor {
public:
    // Starts the reactor thread. When the system refuses (no epoll, no
    // thread), IsValid is false and every operation fails.
    Reactor();
    // Cancels every pending operation and stops the thread.
    ~Reactor();
    Reactor(const Reactor&) = delete;
    Reactor& operator=(const Reactor&) = delete;

    // The process-wide reactor, started on first use and never destroyed.
    static Reactor& Instance();

    bool IsValid() const { return m_valid; }

    // Reads up to `length` bytes. Completes with the bytes that arrived; a
    // completion with 0 bytes for a non-zero length means the peer closed
    // its end. A length of 0 completes at once.
    IoStatus Read(int fd, IoOperation& op, void* buffer, uint32_t length);
    // Writes all `length` bytes; completes when every byte was written (or
    // fails, with Transferred telling how many went out).
    IoStatus Write(int fd, IoOperation& op, const void* buffer, uint32_t length);
    // Accepts one connection on a listening socket (see TakeAcceptedFd).
    IoStatus Accept(int listenFd, IoOperation& op);
    // Connects a non-blocking socket; completion reports the socket's
    // SO_ERROR as a Win32 code (e.g. ERROR_CONNECTION_REFUSED). A socket that
    // is already connected completes at once with success. A Unix socket
    // whose listener's backlog is full fails with ERROR_PIPE_BUSY.
    IoStatus Connect(int fd, IoOperation& op, const sockaddr* address, socklen_t addressLength);

    // Cancels `op` if it is pending here. True when it was cancelled.
    bool Cancel(IoOperation& op);
    // Cancels every pending operation on `fd` and forgets the descriptor.
    // Returns how many were cancelled.
    size_t CancelAll(int fd);
    // CancelAll, then close(fd).
    void CloseFd(int fd);

    // Number of pending operations.
    size_t PendingCount() const;

private:
    struct Entry {
        IoOperation* readSide = nullptr;   // Read or Accept
        IoOperation* writeSide = nullptr;  // Write or Connect
        uint32_t registered = 0;           // events armed in epoll; 0 = not in epoll
    };

    IoStatus Begin(int fd, IoOperation& op, IoKind kind, uint8_t* buffer, uint32_t length,
                   const sockaddr* address, socklen_t addressLength);
    // Tries to make progress; true when the operation has finished (then
    // the result is stored, not yet published).
    bool Attempt(IoOperation& op);
    void Publish(IoOperation& op, bool signal);
    bool UpdateInterest(int fd, Entry& entry, Win32::DWORD* error);
    void CancelLocked(IoOperation& op);
    void Loop();

    bool m_valid = false;
    int m_epoll = -1;
    int m_wake = -1;
    bool m_stop = false;
    mutable std::mutex m_lock;
    std::unordered_map<int, Entry> m_entries;
    size_t m_pending = 0;
    std::thread m_thread;
};

// Switches O_NONBLOCK; false with the last error on failure.
bool SetNonBlocking(int fd, bool nonBlocking);

// The Win32 code for a socket errno value as overlapped I/O reports it:
// ECONNREFUSED 1225, ECONNRESET 64 (ERROR_NETNAME_DELETED), ECONNABORTED 1236,
// EPIPE 109, ETIMEDOUT 121 (ERROR_SEM_TIMEOUT), ENETUNREACH/ENETDOWN 1231,
// EHOSTUNREACH/EHOSTDOWN 1232, EADDRINUSE 1227, ENOTCONN 1229, ECANCELED 995;
// anything else goes through the general errno table (Win32FromErrno).
Win32::DWORD Win32FromSocketErrno(int err);

}  // namespace Os
