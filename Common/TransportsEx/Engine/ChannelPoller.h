#pragma once
// CChannelPoller: the I/O thread's wait (libuv's uv__io_poll in small): one
// epoll that holds the I/O thread's wake event (the send queue's event,
// which also carries WakeIOThread, Stop and a Close of the device from
// another thread) and, while a device's stream is up, a descriptor of the
// engine's own for that stream, level-triggered.
//
// The stream's descriptor is a duplicate the engine made
// (CBaseDevice::DuplicateWaitDescriptor): the poller owns it from Watch on,
// takes it out of the epoll and closes it in Unwatch, so no number that the
// device closed (and the system may have handed out again) is ever named.
//
// What the epoll asks of that descriptor follows two wishes, each set by
// whoever owns it: reads, except while a caller reads the device itself (the
// read role, ChannelReader.h); writes, only while a write is blocked (the
// I/O thread, ChannelWriter.h).
//
// Threads: Open, Close, Watch, Unwatch and Wait belong to the I/O thread;
// the two wishes may be set from any thread. m_Lock guards the descriptors
// and the wishes; nothing is held while Wait waits.
#include <cstdint>

#include "OsLayer/Sync/ThreadAnnotations.h"

namespace Transports {

class CChannelPoller {
public:
    CChannelPoller() = default;
    ~CChannelPoller();  // closes what it still holds
    CChannelPoller(const CChannelPoller&) = delete;
    CChannelPoller& operator=(const CChannelPoller&) = delete;

    // The epoll, with `wakeFd` watched for reads; false (errno set) when the
    // system gives none. A poller that is open stays so.
    bool Open(int wakeFd) HV_EXCLUDES(m_Lock);
    // Closes the epoll (and the stream's descriptor, when one is watched).
    void Close() HV_EXCLUDES(m_Lock);
    bool IsOpen() HV_EXCLUDES(m_Lock);

    // Takes `fd` (the engine's own duplicate of the stream's descriptor) and
    // watches it for reads; false, with `fd` closed, when the epoll refuses
    // it (errno set) or is not open.
    bool Watch(int fd) HV_EXCLUDES(m_Lock);
    // The stream's descriptor out of the epoll and closed; -1 from then on.
    void Unwatch() HV_EXCLUDES(m_Lock);
    // The stream's descriptor (-1 none), for a reading caller's own poll.
    int WatchedFd() HV_EXCLUDES(m_Lock);

    // The wishes for the stream's descriptor (see the top).
    void SetReadInterest(bool wanted) HV_EXCLUDES(m_Lock);
    void SetWriteInterest(bool wanted) HV_EXCLUDES(m_Lock);
    // The events asked of the epoll for the stream's descriptor now.
    uint32_t Interest() HV_EXCLUDES(m_Lock);

    struct Events {
        bool wake = false;      // the wake event is set (it stays set: its owner resets it)
        bool readable = false;  // the stream has bytes, hung up or failed
        bool hangup = false;    // the stream hung up or failed
        bool writable = false;  // the stream takes bytes again, hung up or failed
    };
    // Waits up to timeoutMs (-1 without limit) for the wake event or the
    // stream's events; the count of descriptors that reported (0: the time
    // ran out), -1 when the wait failed (errno set; EINTR included).
    int Wait(int timeoutMs, Events* events) HV_EXCLUDES(m_Lock);

private:
    void ApplyInterestLocked() HV_REQUIRES(m_Lock);

    Os::Mutex m_Lock;
    int m_Epoll HV_GUARDED_BY(m_Lock) = -1;
    int m_WakeFd HV_GUARDED_BY(m_Lock) = -1;
    int m_Fd HV_GUARDED_BY(m_Lock) = -1;
    bool m_ReadWanted HV_GUARDED_BY(m_Lock) = true;
    bool m_WriteWanted HV_GUARDED_BY(m_Lock) = false;
    uint32_t m_Interest HV_GUARDED_BY(m_Lock) = 0;  // what the epoll holds for m_Fd
};

}  // namespace Transports
