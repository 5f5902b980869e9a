#pragma once
// CBaseDevice: the contract of every byte-stream device (one end of a
// reliable byte stream: a TCP socket, a TLS connection over one, a local
// socket). The channel engine drives a device by its readiness alone (the
// readiness path, below: a descriptor to wait on, ReadNow and WriteNow) and
// never blocks on it; a device that comes up without a descriptor is closed
// by the engine. The overlapped reads and writes serve the TLS handshakes
// over a transport and code that reads a device directly (DeviceUtil.h).
//
// The overlapped record is an Os::IoOperation (OsLayer/Sync/Reactor.h), the
// stand-in for a Windows OVERLAPPED block; its completion event is the
// caller's (CAsyncOperationData or Base::OverlappedOperationData), an
// auto-reset event. The caller owns the record and keeps the buffer alive
// until the operation completed or was cancelled.
//
// Results of Read, Write and GetAsyncResult (DeviceResult):
//   0 Done      the operation completed; the transferred count is valid and
//               the operation's event is signalled as well (also when it
//               completed at once);
//   1 TimedOut  the operation did not complete; its event is not signalled
//               for it;
//   2 Pending   the operation runs; its event is signalled when it completes;
//   3 Failed    the device has already closed itself (Close); every later
//               Read, Write and GetAsyncResult returns 3 until Initialize and
//               CheckConnection bring it up again.
//
// Every device keeps these rules (the engine relies on each):
//   - Write transfers the whole buffer; a completed write is the whole frame.
//   - Read may deliver fewer bytes than asked. A read that completes with 0
//     bytes for a non-zero length means the peer closed its end: result 3.
//   - On any failure the device logs its own reason at level 256, calls its
//     own Close and returns 3. It never throws from Read, Write or
//     GetAsyncResult.
//   - One read and one write may be outstanding at the same time, each with
//     its own record.
//   - The engine never calls Close; a device closes itself on failure and
//     when it is destroyed. (A refused frame header is the one exception:
//     the stream is out of step, and the engine closes the device.)
//
// Cancellation (needed by a channel's Stop, and by blocking reads that are
// cancelled): CancelPendingOperations and CancelOperation are synchronous.
// When they return, the device will not touch the cancelled records or their
// buffers again, and the device stays open. As on Windows, a cancelled
// operation completes: its event is signalled, and GetAsyncResult for it
// returns 1 (did not complete) with the bytes it had moved before the cancel:
// 0 for a read (a read takes bytes from the stream only when it completes),
// possibly some for a write that had started (the caller then still owes the
// peer the rest of that frame). An operation that had completed before the
// cancel keeps its result: GetAsyncResult returns 0 with its count, so the
// caller can still use the bytes. The next operation started on a record
// clears its event.
#include <cstdint>
#include <fcntl.h>

#include "Base/Object.h"
#include "OsLayer/Sync/Reactor.h"
#include "OsLayer/Win32Values.h"

namespace Transports {

enum class DeviceResult : int32_t { Done = 0, TimedOut = 1, Pending = 2, Failed = 3 };

class CBaseDevice : public virtual Base::Object {
public:
    // Prepares the connection (creates the socket, starts connecting or
    // listening); may take up to timeoutMs. The engine ignores the result and
    // asks CheckConnection next.
    virtual int Initialize(Win32::DWORD timeoutMs) = 0;
    // 1 when the byte stream is usable, else 0. Called until it reports 1.
    virtual int CheckConnection() = 0;
    // Drops the connection and releases its handles, cancelling pending
    // operations first; safe to call on a closed device.
    virtual void Close() = 0;
    // Starts writing all `length` bytes.
    virtual DeviceResult Write(const uint8_t* buffer, uint32_t length, Win32::DWORD* transferred,
                               Os::IoOperation* overlapped) = 0;
    // Starts reading up to `length` bytes.
    virtual DeviceResult Read(uint8_t* buffer, uint32_t length, Win32::DWORD* transferred,
                              Os::IoOperation* overlapped) = 0;
    // The result of the operation started with `overlapped`, after its event
    // was signalled.
    virtual DeviceResult GetAsyncResult(Os::IoOperation* overlapped, Win32::DWORD* transferred) = 0;

    // Cancels every pending read and write of this device (see the top).
    virtual void CancelPendingOperations() = 0;
    // Cancels the one operation of `overlapped` when it is pending here; true
    // when it was cancelled, false when it was not pending (it may have
    // completed: GetAsyncResult tells).
    virtual bool CancelOperation(Os::IoOperation* overlapped) = 0;

    // A server device that serves one accepted connection at a time drops
    // that connection (its pending operations are cancelled and the socket
    // closed) and stays ready to accept the next one; 1 then. Every other
    // device keeps its connection and gives 0 (the default). The engine
    // drops a peer that has stayed silent for the peer time-out this way.
    virtual int DropPeer() { return 0; }

    // The readiness path: the engine waits on the descriptor (with an epoll
    // of its own), reads with ReadNow and writes with WriteNow, neither of
    // which blocks. One piece of a gathered write:
    struct Slice {
        const uint8_t* data;
        uint32_t size;
    };
    virtual int GetWaitDescriptor() { return -1; }
    // A descriptor of the caller's own for the stream that GetWaitDescriptor
    // names (a close-on-exec duplicate), or -1 without one. The engine
    // watches that one and closes it itself once it has taken it out of its
    // epoll, so it never names a number that the device's own Close (on a
    // failure, or from another thread) has given back to the system, where
    // another descriptor may have taken it. A device whose Close may run on
    // another thread overrides this and duplicates under the lock its Close
    // holds; this default suits a device closed only by the thread that
    // drives it.
    virtual int DuplicateWaitDescriptor() {
        const int fd = GetWaitDescriptor();
        return fd < 0 ? -1 : ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    }
    virtual DeviceResult ReadNow(uint8_t* buffer, uint32_t length, uint32_t* got) {
        (void)buffer;
        (void)length;
        if (got) *got = 0;
        return DeviceResult::Failed;
    }
    virtual DeviceResult WriteNow(const Slice* slices, uint32_t count, uint32_t* written) {
        (void)slices;
        (void)count;
        if (written) *written = 0;
        return DeviceResult::Failed;
    }
    virtual bool HoldsInput() { return false; }
    virtual bool HoldsOutput() { return false; }
    virtual void SetCloseWake(Os::Event* wake) { (void)wake; }
    // True when WriteNow may run on another thread while the engine's IO
    // thread reads (each WriteNow one system call under the device's own
    // lock, keeping no state of the stream between calls). The engine then
    // lets a caller or a dispatcher worker write its small frame itself
    // when nothing else waits to be written (BaseChannel.h).
    virtual bool WritesBesideReads() { return false; }
};

}  // namespace Transports
