// The channel engine's I/O passes (BaseChannel.h, docs/engine.md): the
// connection state machine on the I/O thread, its waits, reads, writes and
// timers, and the handling of a failed stream and of the end of the thread.
#include "TransportsEx/Engine/BaseChannel.h"

#include <algorithm>
#include <cerrno>
#include <sys/resource.h>

#include "OsLayer/Sync/Wait.h"
#include "Platform/ThreadGuard.h"
#include "TransportsEx/Engine/EngineLog.h"

namespace Transports {

using Win32::DWORD;

namespace {

constexpr DWORD kDeviceInitializeTimeout = 3000;
constexpr DWORD kWaitConnected = 3000;
constexpr DWORD kWaitDeviceReady = 200;
constexpr DWORD kRetryDeviceMs = 25;
constexpr DWORD kIdleNoStartMs = 100;
constexpr int kMaxQueuedPings = 5;
// Reads that complete at once follow each other up to this many times
// before the I/O thread looks at its other work.
constexpr int kInlineReads = 32;
// The I/O thread's nice level ("time-critical"), where the system permits it.
constexpr int kIoThreadNice = -20;

}  // namespace

// ---- The I/O thread -----------------------------------------------------------------

DWORD CBaseChannel::IOThread() {
    // Time-critical as a nice level: a real-time policy would keep the
    // threads this one wakes off its processor until it sleeps again.
    (void)::setpriority(PRIO_PROCESS, static_cast<id_t>(Os::GetCurrentThreadId()), kIoThreadNice);
    LogTransport(u"CBaseChannel - IOThread starting...");
    // The epoll; without one now, each start of the device asks again.
    m_SendQueue.set_IdleSignalling(m_Poller.Open(m_SendQueue.GetEvent()->WaitFd()));
    RunPasses(true);
    LogTransport(u"CBaseChannel - IOThread ending.");
    return 1;
}

void CBaseChannel::RunPasses(bool first) {
    if (first) {
        m_Runner.BeginPasses();
        m_LastPongTick = 0;
        m_LastPingTick = 0;
    } else {
        (void)::setpriority(PRIO_PROCESS, static_cast<id_t>(Os::GetCurrentThreadId()), kIoThreadNice);
    }
    for (;;) {
        // A call that ran too long here left the passes to the standby:
        // this thread stands by now.
        if (!CQuickCallRunner::OwnsPasses() && !m_Runner.StandBy()) break;  // stopped
        if (!m_Running.load()) break;
        Platform::CallGuarded(u"CBaseChannel::IOThread", [&] {
            m_Runner.IoRole().AssertHeld();
            OnePass();
        });
    }
    // The last pass, once: by the first of the two threads to get here
    // once the passes have begun (the other may still be running a call,
    // which touches none of the passes' state). Each thread returns only
    // once it is done.
    if (!m_Runner.BeginLastPass()) return;
    FinishOnStop();
    m_SendQueue.set_IdleSignalling(false);
    m_Poller.Close();
    m_Runner.EndPasses();
}

void CBaseChannel::OnePass() {
    const ChannelState state = GetState();
    if (state == ChannelState::NotInitialized) {
        PassNotInitialized();
        return;
    }
    if (!m_Streaming) {
        // Up without a stream cannot last: a device that comes up without
        // one is taken down at once.
        DeviceFailure(false);
        return;
    }
    PassReady(state);
}

void CBaseChannel::PassNotInitialized() {
    m_LastPongTick = 0;
    if (!m_DeviceStartAllowed.load()) {
        Os::WaitForSingle(&m_WakeEvent, kIdleNoStartMs);
        return;
    }
    if (!m_Device) {
        Os::WaitForSingle(&m_WakeEvent, kIdleNoStartMs);
        return;
    }
    m_Device->Initialize(kDeviceInitializeTimeout);
    if (m_Device->CheckConnection() != 1) {
        Os::WaitForSingle(&m_WakeEvent, kRetryDeviceMs);
        return;
    }
    LogTransport(u"CBaseChannel - Device Initialized.");
    m_HeardTickSet = false;  // the first timer pass takes its time
    m_PeerSpoke.store(false, std::memory_order_relaxed);
    m_PingDue = true;
    if (!ChangeState(ChannelState::DeviceReady)) return;  // being stopped
    const int stream = BeginStream();
    if (stream <= 0) {
        // No stream to read: as a failed read of it ends the connection
        // (the device closed meanwhile), or, when the device has no
        // descriptor or the system gave no duplicate or epoll for it, with
        // the device closed; the next try
        // comes after a pause.
        DeviceFailure(stream < 0, stream == 0);
        if (stream < 0) Os::WaitForSingle(&m_WakeEvent, kRetryDeviceMs);
        return;
    }
    // The rest of a frame whose writing Stop cut short goes first.
    ReadReady();
    if (!CQuickCallRunner::OwnsPasses()) return;
    if (IsStreamUp()) WriteReady();
    if (IsStreamUp()) RunTimers();
    if (IsStreamUp()) WriteReady();
}

void CBaseChannel::RunTimers() {
    const DWORD now = m_Clock->GetTickCount();
    if (!m_HeardTickSet) {
        m_LastHeardTick = now;
        m_HeardTickSet = true;
    }
    const ChannelState state = GetState();
    const int64_t interval = state == ChannelState::PeerConnected
                                 ? m_PingIntervalConnected.load(std::memory_order_relaxed)
                                 : m_PingIntervalIdle.load(std::memory_order_relaxed);
    if ((m_PingDue || static_cast<int64_t>(Os::TickDistance(now, m_LastPingTick)) > interval) &&
        m_SendQueue.GetPingCount() < kMaxQueuedPings) {
        m_PingDue = false;
        Base::SmartPtr<CPacket> ping = new CPacket();
        ping->m_Type = PacketType::Ping;
        ping->m_Value = m_Clock->GetTickCount();
        m_SendQueue.QueuePacket(ping);
        m_LastPingTick = now;
    }
    if (state == ChannelState::PeerConnected) {
        const DWORD sincePong = Os::TickDistance(now, m_LastPongTick);
        if (static_cast<int64_t>(sincePong) > static_cast<int64_t>(m_PeerTimeout.load(std::memory_order_relaxed))) {
            LogTransport(u"CBaseChannel - Lost Peer (lastAck: %d)!", static_cast<int32_t>(sincePong));
            ChangeState(ChannelState::DeviceReady);
        }
    }
    if (GetState() == ChannelState::DeviceReady) {
        // A server's peer that answers nothing must not keep the one
        // connection it serves from the next client. One that has sent no
        // well-formed frame at all gets only the handshake deadline.
        const DWORD silent = Os::TickDistance(now, m_LastHeardTick);
        const int64_t handshakeDeadline = std::min<int64_t>(
            kHandshakeDeadlineMs,
            kHandshakeRoundTrips * static_cast<int64_t>(m_MaxRoundTripTime.load(std::memory_order_relaxed)));
        if (!m_PeerSpoke.load(std::memory_order_relaxed) && static_cast<int64_t>(silent) > handshakeDeadline &&
            m_Device && m_Device->DropPeer()) {
            LogTransport(u"CBaseChannel - Peer sent no frame within the handshake deadline, dropped (%d ms)",
                         static_cast<int32_t>(silent));
            DeviceFailure(false);
            return;
        }
        if (static_cast<int64_t>(silent) > static_cast<int64_t>(m_PeerTimeout.load(std::memory_order_relaxed)) &&
            m_Device && m_Device->DropPeer()) {
            LogTransport(u"CBaseChannel - Silent peer dropped (lastAck: %d)", static_cast<int32_t>(silent));
            DeviceFailure(false);
        }
    }
}

int CBaseChannel::BeginStream() {
    m_Streaming = false;
    if (!m_Device) return 0;
    if (!m_Poller.IsOpen()) {
        if (!m_Poller.Open(m_SendQueue.GetEvent()->WaitFd())) {
            LogTransport(u"CBaseChannel - wait failed: %d", static_cast<int32_t>(errno));
            return -1;
        }
        m_SendQueue.set_IdleSignalling(true);
    }
    const int deviceFd = m_Device->GetWaitDescriptor();
    if (deviceFd < 0) {
        if (m_Device->CheckConnection() != 1) return 0;  // closed meanwhile
        // Up without a descriptor to wait on: the engine has no way to
        // drive it, so it is closed and tried again after a pause.
        LogTransport(u"CBaseChannel - device is up without a descriptor to wait on, closed");
        return -1;
    }
    // The epoll and the reading callers use a descriptor of the engine's
    // own: the device closes its socket on a failure (on whichever thread
    // reads) or when another thread closes it, and its number may be taken
    // again at once; this one stays the engine's until EndStream has taken
    // it out of the epoll.
    const int fd = m_Device->DuplicateWaitDescriptor();
    if (fd < 0) {
        const int error = errno;
        if (m_Device->GetWaitDescriptor() < 0) return 0;  // closed meanwhile
        LogTransport(u"CBaseChannel - wait failed: %d", static_cast<int32_t>(error));
        return -1;
    }
    if (!m_Poller.Watch(fd)) {
        LogTransport(u"CBaseChannel - wait failed: %d", static_cast<int32_t>(errno));
        return -1;
    }
    m_DeviceFd = deviceFd;
    m_Streaming = true;
    m_Readable = true;  // bytes may be waiting from before
    m_MoreWork = false;
    m_Hangup = false;
    m_WriteBlocked = false;
    // A Close from another thread wakes the wait at once.
    m_Device->SetCloseWake(m_SendQueue.GetEvent());
    const bool beside = m_Device->WritesBesideReads();
    m_Reader.BeginStream(m_Device.Get(), fd, beside);
    m_Writer.BeginStream(m_Device.Get(), beside);
    return 1;
}

void CBaseChannel::EndStream() {
    if (!m_Streaming) return;
    m_Streaming = false;
    // No caller reads from here on (the I/O thread holds the role), and
    // nobody but the I/O thread writes.
    m_Reader.EndStream();
    m_WriteBlocked = false;
    m_Writer.EndStream();
    if (m_Device) m_Device->SetCloseWake(nullptr);
    // The engine's own descriptor: out of the epoll, then closed (whatever
    // the device has done with its own meanwhile).
    m_Poller.Unwatch();
    m_DeviceFd = -1;
    m_Readable = false;
    m_MoreWork = false;
}

void CBaseChannel::SetWriteInterest(bool wanted) {
    if (wanted == m_WriteBlocked) return;
    m_WriteBlocked = wanted;
    m_Poller.SetWriteInterest(wanted);
}

void CBaseChannel::PassReady(ChannelState state) {
    // A device closed meanwhile (by another thread, or by itself) is a
    // failure of the stream, as a read of it would report.
    if (m_Device->GetWaitDescriptor() != m_DeviceFd) {
        DeviceFailure(false, true);
        return;
    }
    int timeout = static_cast<int>(state == ChannelState::PeerConnected ? kWaitConnected : kWaitDeviceReady);
    // Announced before the last look at the queue: a packet queued after it
    // sets the queue's event.
    if (m_SendQueue.BeginIdle() && !m_WriteBlocked) timeout = 0;
    if (m_MoreWork) timeout = 0;
    CChannelPoller::Events events;
    const int n = m_Poller.Wait(timeout, &events);
    const int error = errno;
    m_SendQueue.EndIdle();
    if (!m_Running.load()) return;
    if (n < 0 && error != EINTR) {
        LogTransport(u"CBaseChannel - wait failed: %d", static_cast<int32_t>(error));
        Os::Sleep(10);
    }
    if (events.wake) m_SendQueue.GetEvent()->Reset();
    if (events.readable) m_Readable = true;
    if (events.hangup) m_Hangup = true;
    if (events.writable) SetWriteInterest(false);
    const bool more = m_MoreWork;
    m_MoreWork = false;
    if (m_Reader.TakeCallerLeftWork()) m_Readable = true;
    if (m_Readable || more) ReadReady();
    if (!CQuickCallRunner::OwnsPasses()) return;  // a call ran too long here: the standby has the passes
    if (!IsStreamUp()) return;
    WriteReady();
    if (!IsStreamUp()) return;
    RunTimers();
    if (!IsStreamUp()) return;
    WriteReady();  // a ping the timers queued
}

void CBaseChannel::ReadReady() {
    m_Readable = false;
    // A caller reads now (and the device is not asked for reads meanwhile);
    // one whose device hung up is waited for, as it stops at once.
    const bool hangup = m_Hangup;
    m_Hangup = false;
    if (hangup) m_Reader.TakeRole();
    else if (!m_Reader.TryTakeRole()) return;
    if (HandleCallerWork()) {
        m_Reader.GiveRole();
        ChangeState(ChannelState::NotInitialized);
        return;
    }
    m_HoldCalls = true;
    const CChannelReader::ReadResult read = m_Reader.ReadAvailable(kInlineReads);
    m_HoldCalls = false;
    if (read == CChannelReader::ReadResult::More) m_MoreWork = true;
    const int failure = read == CChannelReader::ReadResult::Failed ? m_Reader.TakeFailure() : 0;
    if (failure != 0) DeviceFailureHeld(failure == 2);
    m_Reader.GiveRole();
    if (failure != 0) ChangeState(ChannelState::NotInitialized);
    // With the role given back: a procedure run here that calls this
    // channel reads for its own reply.
    if (m_Runner.HoldsCalls()) m_Runner.RunHeld();
}

void CBaseChannel::WriteReady() {
    if (m_WriteBlocked) return;
    switch (m_Writer.WriteReady()) {
        case CChannelWriter::WriteResult::Idle: break;
        case CChannelWriter::WriteResult::Blocked: SetWriteInterest(true); break;
        case CChannelWriter::WriteResult::Again: m_MoreWork = true; break;
        case CChannelWriter::WriteResult::Failed: DeviceFailure(false); break;
    }
}

bool CBaseChannel::MayRunHeldCall() {
    return !m_MoreWork && m_Running.load() && GetState() == ChannelState::PeerConnected;
}

// ---- Failures and the end of the I/O thread -----------------------------------------

bool CBaseChannel::HandleCallerWork() {
    const int failure = m_Reader.TakeCallerWork();
    if (failure == 0 || !IsStreamUp()) return false;
    DeviceFailureHeld(failure == 2);
    return true;
}

void CBaseChannel::DeviceFailure(bool closeDevice, bool reportRead) {
    // The reader's state is reset below: no caller reads meanwhile.
    m_Reader.TakeRole();
    if (reportRead) m_Reader.ReportReadFailure();
    DeviceFailureHeld(closeDevice);
    m_Reader.GiveRole();
    ChangeState(ChannelState::NotInitialized);
}

void CBaseChannel::DeviceFailureHeld(bool closeDevice) {
    if (m_Device) {
        m_Device->CancelPendingOperations();
        if (closeDevice) m_Device->Close();
    }
    if (m_Streaming) {
        EndStream();
        m_Writer.DropStream();
    }
    m_Reader.Reset();
    DiscardEarlyCalls();
}

void CBaseChannel::FinishOnStop() {
    // No caller reads from here on; what one left is handled first.
    m_Reader.TakeRole();
    const bool failed = HandleCallerWork();
    DiscardEarlyCalls();
    // The stream stays where it is for a later Start: the frame being
    // written stays (its rest goes first) and the reader keeps its place.
    if (m_Device && m_Streaming) {
        EndStream();
        m_Writer.KeepForRestart();
    }
    m_Reader.GiveRole();
    if (failed) ChangeState(ChannelState::NotInitialized);
    if (!m_Device) return;
    Platform::CallGuarded(u"CBaseChannel::FinishOnStop", [&] { m_Device->CancelPendingOperations(); });
    Base::ScopeLock state(&m_StateLock);
    m_State = ChannelState::NotInitialized;
}

}  // namespace Transports
