#pragma once
// CChannelReader: the receive side of the channel engine (BaseChannel.h):
// reads the device's stream without blocking, straight into the parameter
// block being received where there is one (else into a receive buffer of
// its own), feeds the frame reader (FrameReader.h) and hands every
// well-formed frame to its delegate, counting PacketsReceived and
// BytesReceived.
//
// The read role (leader/followers): one thread at a time reads the stream
// and owns the reader's state, the holder of the read role. The I/O thread
// takes it around its reads and around whatever resets that state. A caller
// that waits for its reply takes it when nobody holds it (ReadForReply), on
// a device whose reads may run on any thread: the I/O thread's epoll then
// stops asking for reads (CChannelPoller), and the caller waits on the
// stream itself (poll, beside an event that asks it to stop), reads, and
// hands the frames on as the I/O thread would: replies for any caller, the
// peer's calls, pings. So a reply wakes the thread that waits for it and
// nobody else. What only the I/O thread handles (a pong, every frame while
// this side is not connected) and a failure of the stream are left to it, in
// stream order, and the caller stops; it also stops once its reply came, its
// time ran out, the delegate says so (CallerMayRead), or the I/O thread asks
// for the role back (TakeRole, which waits for the caller to give it up).
//
// Failures of the stream (a read the device reports failed, a refused
// header, no memory for the receive buffer) are never handled by the
// reader: the reading thread stops and the failure waits for the I/O thread
// (TakeFailure right after its own reads, TakeCallerWork for what a caller
// left), which ends the connection.
//
// Threads and what guards what:
//   - the read role (m_Role) guards the reader's state: the frame reader,
//     the receive buffer, the direct-read bookkeeping, the stream, and what
//     a reading caller leaves for the I/O thread; it changes hands only
//     under m_Lock, which orders everything the last holder did before
//     anything the next one does;
//   - m_Lock guards who holds the role, whether callers may read, and the
//     read wish given to the poller (which follows the holder);
//   - the I/O thread's functions are marked so: they check in debug builds
//     that the I/O role (given at construction) is held.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <vector>

#include "Base/SmartPtr.h"
#include "OsLayer/Sync/Event.h"
#include "OsLayer/Sync/ThreadAnnotations.h"
#include "OsLayer/Win32Values.h"
#include "TransportsEx/Engine/BaseDevice.h"
#include "TransportsEx/Engine/CallTracker.h"
#include "TransportsEx/Engine/ChannelPoller.h"
#include "TransportsEx/Engine/ChannelStatistics.h"
#include "TransportsEx/Engine/CheckedRole.h"
#include "TransportsEx/Engine/FrameReader.h"
#include "TransportsEx/Engine/Packet.h"

namespace Transports {

// Logs the "not connected, discarding" line of a call or a reply.
void LogDiscardedFrame(const Base::SmartPtr<CPacket>& packet);

class CChannelReader {
public:
    // What the reader asks of its channel; called on the thread that holds
    // the read role.
    class Delegate {
    public:
        virtual ~Delegate() = default;
        // A well-formed frame of the stream, in stream order.
        virtual void OnFrame(Base::SmartPtr<CPacket> packet) = 0;
        // The peer counts as connected: large bodies are kept (else read and
        // dropped), and a reading caller handles calls, replies and pings.
        virtual bool IsConnected() = 0;
        // The stream is up (the I/O thread's reads stop when it is not).
        virtual bool IsStreamUp() = 0;
        // A reading caller may go on (the channel runs and is connected).
        virtual bool CallerMayRead() = 0;
    };

    // What one read of the device asks for at most into the receive buffer.
    static constexpr uint32_t kReadBufferSize = 64 * 1024;
    // A parameter block being received grows by itself only as its bytes
    // arrive, never to what its header announces, so a peer cannot make
    // this side hold memory it has not sent: room for kDirectFirstRoom bytes
    // at first, then, whenever less than kDirectMinRoom is left, room for
    // three times what arrived so far.
    static constexpr uint64_t kDirectFirstRoom = 1024 * 1024;
    static constexpr uint64_t kDirectMinRoom = 64 * 1024;

    // `io`: the I/O role; `wake`: the I/O thread's wake event (set when a
    // caller left work for it).
    CChannelReader(Delegate& delegate, CChannelPoller& poller, ChannelStatistics& statistics, Os::Event& wake,
                   const CCheckedRole& io);
    CChannelReader(const CChannelReader&) = delete;
    CChannelReader& operator=(const CChannelReader&) = delete;

    const CCheckedRole& Role() const HV_RETURN_CAPABILITY(m_Role) { return m_Role; }

    // ---- The I/O thread ----
    // The stream came up: `device` is read from now on, `waitFd` is what a
    // reading caller polls (the poller's own descriptor), and with
    // callerReads callers may read for their replies.
    void BeginStream(CBaseDevice* device, int waitFd, bool callerReads) HV_EXCLUDES(m_Lock, m_Role);
    // The stream ends: no caller reads from here on.
    void EndStream() HV_REQUIRES(m_Role) HV_EXCLUDES(m_Lock);
    // Takes the read role: a reading caller is asked to stop and waited for.
    void TakeRole() HV_ACQUIRE(m_Role) HV_EXCLUDES(m_Lock);
    // Takes the read role unless a caller reads (false then).
    bool TryTakeRole() HV_TRY_ACQUIRE(true, m_Role) HV_EXCLUDES(m_Lock);
    void GiveRole() HV_RELEASE(m_Role) HV_EXCLUDES(m_Lock);
    enum class ReadResult { Drained, More, Failed };
    // Reads while the device holds more, at most `maxReads` times, or until
    // the stream is down: Drained (nothing more for now), More (stopped at
    // the bound), Failed (TakeFailure).
    ReadResult ReadAvailable(int maxReads) HV_REQUIRES(m_Role);
    // The failure the last reads found: 0 none, 1 a read failed, 2 the
    // stream is out of step and the device must be closed; cleared.
    int TakeFailure() HV_REQUIRES(m_Role);
    // Whether a caller left work since the last look (cleared): the I/O
    // thread reads then, as if the stream had become readable.
    bool TakeCallerLeftWork() { return m_CallerLeftWork.exchange(false); }
    // What a caller left for the I/O thread: its frames go to the delegate
    // (logged and dropped once the stream is down); its failure is returned
    // as TakeFailure returns it. Cheap when there is none.
    int TakeCallerWork() HV_REQUIRES(m_Role);
    // The stream's read failed where no read was made (the device closed
    // meanwhile): the frame reader logs it as it logs a failed read, and
    // starts afresh.
    void ReportReadFailure() HV_REQUIRES(m_Role);
    // Starts afresh after a failure of the stream: the frame in progress,
    // the direct-read bookkeeping and what a caller left are dropped.
    void Reset() HV_REQUIRES(m_Role);

    // ---- Any thread ----
    // A caller that waits for `record` reads the device itself while nobody
    // else does (see the top), until the reply came or it must stop; the
    // milliseconds of timeoutMs left (INFINITE stays INFINITE).
    Win32::DWORD ReadForReply(CTrackedRpcRequest& record, Win32::DWORD timeoutMs) HV_EXCLUDES(m_Lock, m_Role);
    // Wakes the reading caller (the I/O thread wants the role, the channel
    // stops, calls were cancelled).
    void KickReader() HV_EXCLUDES(m_Lock);

private:
    enum class Owner : uint8_t { None, Io, Caller };

    bool BeginCallerRead() HV_TRY_ACQUIRE(true, m_Role) HV_EXCLUDES(m_Lock);
    void EndCallerRead() HV_RELEASE(m_Role) HV_EXCLUDES(m_Lock);
    void ApplyReadInterestLocked() HV_REQUIRES(m_Lock);
    // One read of the device into ReadTarget, its bytes taken: 1 bytes came
    // (*more: the device may hold more at once), 0 nothing there, -1 the
    // stream failed.
    int ReadStep(bool* more) HV_REQUIRES(m_Role);
    // Where the next read goes: straight into the parameter block being
    // received (m_Direct) or into the receive buffer.
    uint8_t* ReadTarget(uint32_t* room) HV_REQUIRES(m_Role);
    // Takes `count` bytes the last read delivered; false on a failure.
    bool ConsumeBytes(uint32_t count) HV_REQUIRES(m_Role);
    void HandleFrame(Base::SmartPtr<CPacket> packet) HV_REQUIRES(m_Role);
    void Fail(bool closeDevice) HV_REQUIRES(m_Role);

    Delegate& m_Delegate;
    CChannelPoller& m_Poller;
    ChannelStatistics& m_Statistics;
    Os::Event& m_Wake;
    const CCheckedRole& m_Io;

    CCheckedRole m_Role;
    CFrameReader m_Frames HV_GUARDED_BY(m_Role);
    std::unique_ptr<uint8_t[]> m_Buffer HV_GUARDED_BY(m_Role);  // kReadBufferSize bytes
    CBaseDevice* m_Device HV_GUARDED_BY(m_Role) = nullptr;
    int m_WaitFd HV_GUARDED_BY(m_Role) = -1;
    bool m_Direct HV_GUARDED_BY(m_Role) = false;              // the read goes straight into the block
    uint64_t m_DirectTaken HV_GUARDED_BY(m_Role) = 0;         // bytes read straight into the current block
    uint64_t m_DirectRoomLeft HV_GUARDED_BY(m_Role) = 0;      // room handed out that is still free
    // The holder is a caller; what it leaves for the I/O thread: frames
    // only that thread handles, and a failure (see TakeFailure).
    bool m_CallerIsReading HV_GUARDED_BY(m_Role) = false;
    bool m_MustStop HV_GUARDED_BY(m_Role) = false;
    int m_Failure HV_GUARDED_BY(m_Role) = 0;
    std::vector<Base::SmartPtr<CPacket>> m_Handed HV_GUARDED_BY(m_Role);

    Os::Mutex m_Lock;
    std::condition_variable m_RoleFree;  // a caller gave the role back
    Owner m_Owner HV_GUARDED_BY(m_Lock) = Owner::None;
    bool m_CallerReads HV_GUARDED_BY(m_Lock) = false;
    // m_CallerReads as a hint read without the lock; the I/O thread waits
    // for the role; a caller left work for it.
    std::atomic<bool> m_CallerReadsHint{false};
    std::atomic<bool> m_RoleWanted{false};
    std::atomic<bool> m_CallerLeftWork{false};
    Os::Event m_Kick{Os::EventReset::Auto};
};

}  // namespace Transports
