/*
 * Turns the device's byte stream into packets, with one thread at a time holding the read role:
 * the I/O thread, or a caller waiting for its own reply. Both go through ReadStep, which picks a
 * target buffer, reads once and passes the bytes to ConsumeBytes; finished packets reach the
 * delegate through HandleFrame. A reading caller leaves packets it may not handle in m_Handed and
 * failures in m_Failure, and EndCallerRead wakes the I/O thread to collect them with
 * TakeCallerWork. The owner changes under m_Lock, while buffer and frame state rely on holding the
 * role.
 */
#include "TransportsEx/Engine/ChannelReader.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <new>
#include <poll.h>

#include "TransportsEx/Engine/EngineLog.h"

namespace Transports {

using Win32::DWORD;

void LogDiscardedFrame(const Base::SmartPtr<CPacket>& packet) {
    if (!packet) return;
    if (packet->m_Type == PacketType::RpcCall) {
        LogTransport(u"CBaseChannel::ProcessRpcCall - not connected, discarding RPC call '%s', call# %d",
                     packet->m_Name, static_cast<int32_t>(packet->m_CallNumber));
    } else {
        LogTransport(u"CBaseChannel::ProcessRpcResponse - not connected, discarding RPC call '%s', call# %d",
                     packet->m_Name, static_cast<int32_t>(packet->m_CallNumber));
    }
}

CChannelReader::CChannelReader(Delegate& delegate, CChannelPoller& poller, ChannelStatistics& statistics,
                               Os::Event& wake, const CCheckedRole& io)
    : m_Delegate(delegate), m_Poller(poller), m_Statistics(statistics), m_Wake(wake), m_Io(io) {}

// ---- The I/O thread -------------------------------------------------------------------

void CChannelReader::BeginStream(CBaseDevice* device, int waitFd, bool callerReads) {
    m_Io.AssertHeld();
    // Taking the role first means no caller is still polling the old descriptor or reading the old
    // device while both are replaced.
    TakeRole();
    if (!m_Buffer) {
        m_Buffer.reset(new (std::nothrow) uint8_t[kReadBufferSize]);
        if (!m_Buffer) LogTransport(u"CBaseChannel - no memory for the receive buffer");
    }
    m_Device = device;
    m_WaitFd = waitFd;
    m_Direct = false;
    {
        Os::MutexLock hold(m_Lock);
        m_CallerReads = callerReads;
        m_CallerReadsHint.store(callerReads, std::memory_order_relaxed);
    }
    GiveRole();
}

void CChannelReader::EndStream() {
    m_Io.AssertHeld();
    {
        Os::MutexLock hold(m_Lock);
        m_CallerReads = false;
        m_CallerReadsHint.store(false, std::memory_order_relaxed);
    }
    m_WaitFd = -1;
    m_Direct = false;
}

void CChannelReader::TakeRole() {
    m_Io.AssertHeld();
    Os::UniqueMutexLock hold(m_Lock);
    if (m_Owner == Owner::Caller) {
        // The flag stops the reading caller at its next check and keeps new ones out; the kick
        // ends a poll that could otherwise sleep for the caller's whole timeout. The flag is
        // cleared once the role is free, under the same lock that sets the new owner, so no caller
        // slips in between.
        m_RoleWanted.store(true);
        m_Kick.Set();
        while (m_Owner == Owner::Caller) m_RoleFree.wait(hold.Native());
        m_RoleWanted.store(false);
    }
    m_Owner = Owner::Io;
    m_Role.Take();
}

bool CChannelReader::TryTakeRole() {
    m_Io.AssertHeld();
    Os::MutexLock hold(m_Lock);
    if (m_Owner == Owner::Caller) return false;
    m_Owner = Owner::Io;
    m_Role.Take();
    return true;
}

void CChannelReader::GiveRole() {
    Os::MutexLock hold(m_Lock);
    m_Role.Give();
    m_Owner = Owner::None;
}

CChannelReader::ReadResult CChannelReader::ReadAvailable(int maxReads) {
    m_Io.AssertHeld();
    // Reads follow each other until the device has nothing more (a read that
    // fills less than the room given, with nothing held in the device, or
    // Pending), a bounded number of them.
    bool more = true;
    for (int i = 0; i < maxReads && more; ++i) {
        if (!m_Delegate.IsStreamUp()) break;
        if (ReadStep(&more) <= 0) more = false;
    }
    // A failure is tested first because ReadStep's -1 also clears more, which would otherwise look
    // like Drained.
    if (m_Failure != 0) return ReadResult::Failed;
    return more ? ReadResult::More : ReadResult::Drained;
}

int CChannelReader::TakeFailure() {
    const int failure = m_Failure;
    m_Failure = 0;
    m_MustStop = false;
    return failure;
}

int CChannelReader::TakeCallerWork() {
    m_Io.AssertHeld();
    if (m_Handed.empty() && m_Failure == 0) return 0;
    std::vector<Base::SmartPtr<CPacket>> frames;
    // The swap empties m_Handed before delivery starts. The failure is returned after the packets
    // are passed on, since they were read before it: 0 none, 1 a failed read, 2 a failure that
    // asks for the device to be closed.
    frames.swap(m_Handed);
    const int failure = TakeFailure();
    for (Base::SmartPtr<CPacket>& frame : frames) {
        if (!m_Delegate.IsStreamUp()) LogDiscardedFrame(frame);
        else m_Delegate.OnFrame(frame);
    }
    return failure;
}

void CChannelReader::ReportReadFailure() {
    m_Io.AssertHeld();
    m_Frames.ReportReadFailure();
}

void CChannelReader::Reset() {
    m_Io.AssertHeld();
    m_Frames.Reset();
    m_Direct = false;
    m_DirectTaken = 0;
    m_DirectRoomLeft = 0;
    m_Handed.clear();
    m_Failure = 0;
    m_MustStop = false;
}

// ---- Reading --------------------------------------------------------------------------

uint8_t* CChannelReader::ReadTarget(uint32_t* room) {
    m_Frames.set_DiscardLargeBodies(m_Delegate.IsConnected() ? 0 : 1);
    uint64_t wanted;
    // Inside a large block the room asked for grows with what has arrived: with 100,000 bytes
    // taken and less than kDirectMinRoom left, the request is 300,000 or kDirectFirstRoom,
    // whichever is larger. Enough remaining room is used up first. One request is capped at
    // 0x40000000 bytes (1 GiB).
    if (m_DirectTaken > 0 && m_DirectRoomLeft >= kDirectMinRoom)
        wanted = m_DirectRoomLeft;  // what is left, without growing
    else
        wanted = std::max<uint64_t>(kDirectFirstRoom, 3 * m_DirectTaken);
    uint8_t* target = m_Frames.GetDirectBuffer(static_cast<uint32_t>(std::min<uint64_t>(wanted, 0x40000000)), room);
    m_Direct = target != nullptr && *room > 0;
    m_DirectRoomLeft = m_Direct ? *room : 0;
    if (!m_Direct) {
        m_DirectTaken = 0;  // not inside a block any more
        target = m_Buffer.get();
        *room = target ? kReadBufferSize : 0;
    }
    return target;
}

int CChannelReader::ReadStep(bool* more) {
    *more = false;
    uint32_t room = 0;
    uint8_t* target = ReadTarget(&room);
    if (!target || room == 0) {
        LogTransport(u"CBaseChannel - no memory for the receive buffer");
        Fail(false);
        return -1;
    }
    uint32_t got = 0;
    const DeviceResult r = m_Device->ReadNow(target, room, &got);
    if (r == DeviceResult::Pending) {
        m_Direct = false;
        return 0;
    }
    if (r != DeviceResult::Done) {
        m_Direct = false;
        m_Frames.ReportReadFailure();
        Fail(false);
        return -1;
    }
    // After the bytes are consumed, a read that filled its room counts as a sign of more: 4096 of
    // 4096 sets *more, 1000 of 4096 does not unless the device itself still holds input.
    if (!ConsumeBytes(got)) return -1;
    *more = got >= room || m_Device->HoldsInput();
    return 1;
}

bool CChannelReader::ConsumeBytes(uint32_t count) {
    // Direct bytes already lie in the frame reader's own buffer, so they are committed rather than
    // fed. The room left is clamped at 0 because the unsigned subtraction would wrap.
    if (m_Direct) {
        m_Direct = false;
        m_DirectTaken += count;
        m_DirectRoomLeft = count <= m_DirectRoomLeft ? m_DirectRoomLeft - count : 0;
        if (!m_Frames.CommitDirect(count)) {
            LogTransport(u"CBaseChannel - Error Receiving Payload.");
            Fail(true);
            return false;
        }
        return true;
    }
    const uint8_t* data = m_Buffer.get();
    uint32_t at = 0;
    while (at < count) {
        // Asked again before each Feed, because the connection state can change while earlier
        // frames from the same read are handled.
        m_Frames.set_DiscardLargeBodies(m_Delegate.IsConnected() ? 0 : 1);
        uint32_t used = 0;
        const FrameReadResult r = m_Frames.Feed(data + at, count - at, &used);
        at += used;
        switch (r) {
            case FrameReadResult::NeedMore:
            case FrameReadResult::Malformed:  // already logged; the stream goes on
                break;
            case FrameReadResult::Frame:
                AddToStatistic(m_Statistics.PacketsReceived, 1);
                AddToStatistic(m_Statistics.BytesReceived, m_Frames.GetLastFrameSize());
                HandleFrame(m_Frames.TakePacket());
                break;
            case FrameReadResult::Discarded:
                AddToStatistic(m_Statistics.PacketsReceived, 1);
                AddToStatistic(m_Statistics.BytesReceived, m_Frames.GetLastFrameSize());
                LogDiscardedFrame(m_Frames.TakePacket());
                break;
            case FrameReadResult::Refused:  // already logged
                Fail(true);
                return false;
        }
        if (used == 0 && r == FrameReadResult::NeedMore) break;  // cannot happen; never spin
    }
    return true;
}

void CChannelReader::HandleFrame(Base::SmartPtr<CPacket> packet) {
    if (!packet) return;
    if (m_CallerIsReading) {
        // A caller that reads handles calls, replies and pings while this
        // side is connected; everything else (a pong: the timers and the
        // state are the I/O thread's), and every frame after one of those,
        // is left to the I/O thread in stream order, and the caller stops.
        const bool handled = !m_MustStop && m_Delegate.IsConnected() &&
                             (packet->m_Type == PacketType::Ping || packet->m_Type == PacketType::RpcCall ||
                              packet->m_Type == PacketType::RpcResponse);
        // If one read brings a reply, a pong and a call, the reply is delivered here, the pong is
        // queued and sets m_MustStop, and the call is then queued behind it, which keeps stream
        // order.
        if (!handled) {
            m_Handed.push_back(packet);
            m_MustStop = true;
            return;
        }
    }
    m_Delegate.OnFrame(packet);
}

void CChannelReader::Fail(bool closeDevice) {
    // A 2 replaces an earlier 1, but a 1 does not replace a 2, so a request to close the device is
    // not lost.
    if (closeDevice || m_Failure == 0) m_Failure = closeDevice ? 2 : 1;
    m_MustStop = true;
}

// ---- Callers --------------------------------------------------------------------------

bool CChannelReader::BeginCallerRead() {
    Os::MutexLock hold(m_Lock);
    // Refuses instead of waiting. Checking m_RoleWanted gives a waiting I/O thread precedence over
    // new callers.
    if (!m_CallerReads || m_Owner != Owner::None || m_RoleWanted.load()) return false;
    m_Owner = Owner::Caller;
    m_Role.Take();
    m_CallerIsReading = true;
    m_MustStop = false;
    // Without this the level-triggered epoll would keep waking the I/O thread for bytes this
    // caller is about to read.
    ApplyReadInterestLocked();
    return true;
}

void CChannelReader::EndCallerRead() {
    bool leftWork = false;
    {
        Os::MutexLock hold(m_Lock);
        // Sampled while the role is still held; once the owner is None, another thread may take
        // the role and change both fields.
        leftWork = !m_Handed.empty() || m_Failure != 0;
        m_CallerIsReading = false;
        m_MustStop = false;
        m_Role.Give();
        m_Owner = Owner::None;
        ApplyReadInterestLocked();
        if (leftWork) m_CallerLeftWork.store(true);
    }
    m_RoleFree.notify_all();
    // The bytes of leftover packets have already left the device, so the epoll would not report
    // them; the wake event makes the I/O thread look.
    if (leftWork) m_Wake.Set();
}

void CChannelReader::ApplyReadInterestLocked() { m_Poller.SetReadInterest(m_Owner != Owner::Caller); }

// Lets a waiting caller read the stream itself and returns the timeout still left: 5000 ms with
// 1200 spent gives 3800, and INFINITE stays INFINITE. If the role is refused, the timeout comes
// back unchanged.
DWORD CChannelReader::ReadForReply(CTrackedRpcRequest& record, DWORD timeoutMs) {
    // A stale hint does no harm, as BeginCallerRead checks m_CallerReads again under the lock.
    if (timeoutMs == 0 || !m_CallerReadsHint.load(std::memory_order_relaxed)) return timeoutMs;
    const auto start = std::chrono::steady_clock::now();
    auto left = [&]() -> DWORD {
        if (timeoutMs == Win32::INFINITE) return Win32::INFINITE;
        const auto spent =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
        return spent.count() >= static_cast<int64_t>(timeoutMs) ? 0 : timeoutMs - static_cast<DWORD>(spent.count());
    };
    if (!BeginCallerRead()) return timeoutMs;
    bool readAtOnce = false;  // the device may hold more bytes at once
    for (;;) {
        // Checked before each poll or read, so a reply that this thread's own ReadStep completed
        // ends the loop at once.
        if (record.IsSignalled() || m_MustStop || m_RoleWanted.load() || !m_Delegate.CallerMayRead()) break;
        // Input held inside the device does not show on the descriptor, so polling now could sleep
        // although bytes are at hand.
        if (!readAtOnce) {
            const DWORD wait = left();
            if (wait == 0) break;
            pollfd fds[2] = {{m_WaitFd, POLLIN, 0}, {m_Kick.WaitFd(), POLLIN, 0}};
            const int n = ::poll(fds, 2, wait == Win32::INFINITE ? -1 : static_cast<int>(wait));
            if (n < 0 && errno != EINTR) break;
            // TakeRole sets m_RoleWanted before the kick, so resetting here and then checking the
            // conditions again cannot miss its request.
            if (n > 0 && fds[1].revents) m_Kick.Reset();
            if (n <= 0 || fds[0].revents == 0) continue;  // look at the conditions again
        }
        bool more = false;
        const int r = ReadStep(&more);
        if (r < 0) break;
        readAtOnce = r > 0 && more;
    }
    EndCallerRead();
    return left();
}

void CChannelReader::KickReader() {
    Os::MutexLock hold(m_Lock);
    // With no caller reading, a kick would stay set and needlessly end the next caller's first
    // poll.
    if (m_Owner == Owner::Caller) m_Kick.Set();
}

}  // namespace Transports
