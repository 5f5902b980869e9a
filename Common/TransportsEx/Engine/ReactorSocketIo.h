#pragma once
// The device side of a socket served by the reactor: Read, Write and
// GetAsyncResult of a byte-stream device over one descriptor, shared by the
// socket-pair, TCP and local-socket devices. Each device keeps its own lock
// and its own log lines and calls these with the lock held.
//
// `fail(format, code, op)` logs the line (`format` takes the code as "%d",
// or ignores it), closes the device, resets `op`'s event when `op` is not
// null, and returns DeviceResult::Failed.
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include "OsLayer/Sync/Reactor.h"
#include "OsLayer/Win32Values.h"
#include "TransportsEx/Engine/BaseDevice.h"

namespace Transports {

struct SocketDeviceLines {
    const char16_t* badWrite;  // "... bad write ... (%d)"
    const char16_t* badRead;   // "... bad read ... (%d)"
    const char16_t* readZero;  // "... read 0 bytes"
    const char16_t* badAsync;  // "... bad async result (%d)"
    // Whether GetAsyncResult of an operation still in progress answers
    // Pending (otherwise it is a failure: the caller asks only after the
    // operation's event came).
    bool incompleteIsPending;
};

// The read the device has running: a completion of 0 bytes for it is the
// peer's close.
struct SocketReadState {
    Os::IoOperation* op = nullptr;  // compared, never dereferenced
    uint32_t length = 0;
};

template <class Fail>
DeviceResult ReactorSocketWrite(Os::Reactor& reactor, int fd, const uint8_t* buffer, uint32_t length,
                                Win32::DWORD* transferred, Os::IoOperation* op, const SocketDeviceLines& lines, Fail&& fail) {
    if (transferred) *transferred = 0;
    if (fd < 0) return DeviceResult::Failed;
    if (!op || (!buffer && length > 0))
        return fail(lines.badWrite, static_cast<int32_t>(Win32::ERROR_INVALID_PARAMETER), nullptr);
    switch (reactor.Write(fd, *op, buffer, length)) {
        case Os::IoStatus::Done:
            if (transferred) *transferred = op->Transferred();
            return DeviceResult::Done;
        case Os::IoStatus::Pending:
            return DeviceResult::Pending;
        case Os::IoStatus::Failed:
            break;
    }
    const Win32::DWORD error = op->GetResult();
    if (error == Win32::ERROR_SEM_TIMEOUT) return DeviceResult::TimedOut;
    return fail(lines.badWrite, static_cast<int32_t>(error), op);
}

template <class Fail>
DeviceResult ReactorSocketRead(Os::Reactor& reactor, int fd, uint8_t* buffer, uint32_t length, Win32::DWORD* transferred,
                               Os::IoOperation* op, SocketReadState& read, const SocketDeviceLines& lines,
                               Fail&& fail) {
    if (transferred) *transferred = 0;
    if (fd < 0) return DeviceResult::Failed;
    if (!op || (!buffer && length > 0))
        return fail(lines.badRead, static_cast<int32_t>(Win32::ERROR_INVALID_PARAMETER), nullptr);
    read.op = op;
    read.length = length;
    switch (reactor.Read(fd, *op, buffer, length)) {
        case Os::IoStatus::Done: {
            const uint32_t n = op->Transferred();
            if (n == 0 && length > 0) return fail(lines.readZero, 0, op);
            if (transferred) *transferred = n;
            return DeviceResult::Done;  // the reactor has signalled the event
        }
        case Os::IoStatus::Pending:
            return DeviceResult::Pending;
        case Os::IoStatus::Failed:
            break;
    }
    const Win32::DWORD error = op->GetResult();
    if (error == Win32::ERROR_SEM_TIMEOUT) return DeviceResult::TimedOut;
    return fail(lines.badRead, static_cast<int32_t>(error), op);
}

template <class Fail>
DeviceResult ReactorSocketAsyncResult(int fd, Os::IoOperation* op, Win32::DWORD* transferred, const SocketReadState& read,
                                      const SocketDeviceLines& lines, Fail&& fail) {
    if (transferred) *transferred = 0;
    if (fd < 0) return DeviceResult::Failed;
    if (!op) return fail(lines.badAsync, static_cast<int32_t>(Win32::ERROR_INVALID_PARAMETER), nullptr);
    uint32_t n = 0;
    const Win32::DWORD error = op->GetResult(&n);
    switch (error) {
        case Win32::ERROR_SUCCESS:
            if (op->Kind() == Os::IoKind::Read && n == 0 && op == read.op && read.length > 0)
                return fail(lines.readZero, 0, op);
            if (transferred) *transferred = n;
            return DeviceResult::Done;
        case Win32::ERROR_OPERATION_ABORTED:  // cancelled; the device stays open
        case Win32::ERROR_SEM_TIMEOUT:
            if (transferred) *transferred = n;
            return DeviceResult::TimedOut;
        case Win32::ERROR_IO_INCOMPLETE:
            if (lines.incompleteIsPending) return DeviceResult::Pending;
            [[fallthrough]];
        default:
            return fail(lines.badAsync, static_cast<int32_t>(error), op);
    }
}

// The readiness path of BaseDevice.h over one non-blocking descriptor: a
// read straight from it, and one gathered write (sendmsg without SIGPIPE;
// writev for a descriptor that is not a socket).
template <class Fail>
DeviceResult SocketReadNow(int fd, uint8_t* buffer, uint32_t length, uint32_t* got, const SocketDeviceLines& lines,
                           Fail&& fail) {
    if (got) *got = 0;
    if (fd < 0) return DeviceResult::Failed;
    if (!buffer || length == 0)
        return fail(lines.badRead, static_cast<int32_t>(Win32::ERROR_INVALID_PARAMETER), nullptr);
    for (;;) {
        const ssize_t r = ::read(fd, buffer, length);
        if (r > 0) {
            if (got) *got = static_cast<uint32_t>(r);
            return DeviceResult::Done;
        }
        if (r == 0) return fail(lines.readZero, 0, nullptr);
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return DeviceResult::Pending;
        return fail(lines.badRead, static_cast<int32_t>(Os::Win32FromSocketErrno(errno)), nullptr);
    }
}

template <class Fail>
DeviceResult SocketWriteNow(int fd, const CBaseDevice::Slice* slices, uint32_t count, uint32_t* written,
                            const SocketDeviceLines& lines, Fail&& fail) {
    if (written) *written = 0;
    if (fd < 0) return DeviceResult::Failed;
    constexpr uint32_t kMaxSlices = 64;
    iovec iov[kMaxSlices];
    uint32_t n = 0;
    for (uint32_t i = 0; i < count && n < kMaxSlices; ++i) {
        if (slices[i].size == 0) continue;
        if (!slices[i].data) return fail(lines.badWrite, static_cast<int32_t>(Win32::ERROR_INVALID_PARAMETER), nullptr);
        iov[n].iov_base = const_cast<uint8_t*>(slices[i].data);
        iov[n].iov_len = slices[i].size;
        ++n;
    }
    if (n == 0) return DeviceResult::Done;
    msghdr message{};
    message.msg_iov = iov;
    message.msg_iovlen = n;
    bool socket = true;
    for (;;) {
        const ssize_t r = socket ? ::sendmsg(fd, &message, MSG_NOSIGNAL) : ::writev(fd, iov, static_cast<int>(n));
        if (r >= 0) {
            if (r == 0) return DeviceResult::Pending;
            if (written) *written = static_cast<uint32_t>(r);
            return DeviceResult::Done;
        }
        if (errno == EINTR) continue;
        if (errno == ENOTSOCK && socket) {
            socket = false;
            continue;
        }
        if (errno == EAGAIN || errno == EWOULDBLOCK) return DeviceResult::Pending;
        return fail(lines.badWrite, static_cast<int32_t>(Os::Win32FromSocketErrno(errno)), nullptr);
    }
}

// The event a socket device sets when it closes its descriptor
// (CBaseDevice::SetCloseWake).
class SocketCloseWake {
public:
    void Set(Os::Event* wake) { m_Wake.store(wake, std::memory_order_release); }
    void Notify() {
        if (Os::Event* wake = m_Wake.load(std::memory_order_acquire)) wake->Set();
    }

private:
    std::atomic<Os::Event*> m_Wake{nullptr};
};

}  // namespace Transports
