#pragma once
// CBaseChannel: the channel engine, the one implementation of the channel
// interface (CommunicationChannel.h) over a byte-stream device
// (BaseDevice.h). Subclasses choose their device (m_Device, set in their
// constructor), their name and perhaps two settings:
//
//   class CTcpChannel : public virtual CBaseChannel {
//   public:
//       CTcpChannel(Base::SmartPtr<CChannelStatusCallback> cb, ...)
//           : CBaseChannel(cb, nullptr) { m_Device = new CTcpClientDevice(...); }
//       Base::String GetName() override { ... }
//   };
//
// One IO thread per running channel (time-critical priority, as the nice
// level -20 where the system permits it; never a real-time policy, which
// would keep the threads it wakes off its processor) brings the device up,
// reads and checks frames (FrameReader.h), answers pings, decides when the
// peer counts as connected or lost, writes the send queue, hands received
// calls to the call dispatcher (CallDispatcher.h) and received replies to
// the call tracker (CallTracker.h). Callers' threads queue calls and wait for
// their replies; dispatcher workers queue replies. The device is driven by
// the IO thread, with one exception: on a device whose writes may run beside
// the IO thread's reads (CBaseDevice::WritesBesideReads: socket pair, TCP), a
// caller or a worker whose call or reply has a parameter block of at most
// 64 KiB writes the frame itself, without blocking, when nothing else waits
// in the send queue or is being written (SendPacket, under the write lock
// that the IO thread holds while it writes); what the device does not take
// at once is left to the IO thread as the frame being written, and frames
// queued meanwhile follow it. So a call on an idle channel costs no hand-off
// to the IO thread on either side, and frames still go out whole and in
// order.
//
// Fewer hand-offs per call, on the readiness path:
//   - Callers read for their replies. On such a device a caller that waits
//     for its reply takes the read role when nobody holds it (the IO thread
//     holds it only while it reads): the IO thread's epoll stops watching
//     the descriptor for reads, and the caller waits on the descriptor
//     itself (poll, beside an event that asks it to stop), reads and takes
//     the frames as the IO thread would (replies for any caller, the peer's
//     calls for the dispatcher, pings), and gives the role back once its
//     reply came (or its time ran out, the channel stops or leaves
//     PeerConnected, or the IO thread asks for the role). A pong, every
//     frame while this side is not connected, and a failure of the stream
//     are left to the IO thread, in stream order, and the caller stops. So a
//     reply wakes the thread that waits for it and nobody else. The IO
//     thread takes the role back (asking the caller to stop and waiting for
//     it) before it resets the reader's state: a device failure, Stop.
//   - Quick calls run on the IO thread. A call of queue 0 whose procedure's
//     last runs were quick (CallDispatcher.h) is not handed to a worker:
//     the IO thread holds it (up to 16 calls, the oldest going to the
//     workers beyond that) and, once it has read everything the device
//     held, runs the held calls itself one after the other; their replies
//     are queued and go out together, in one gathered write, right after.
//     A second thread, the standby, stands in meanwhile: should a call run
//     longer than 2 ms, the standby takes the IO thread's passes over (its
//     reads, writes, timers and pings), gives the calls still held to the
//     workers, and the thread that runs the call becomes the standby once
//     the call is done. So a slow procedure never holds up the link's pings
//     and other calls for longer than that, and a quick call costs no
//     wake-up of a worker. While quick calls run, the standby looks every
//     2 ms; after 50 ms without one it sleeps until the next. A procedure
//     run this way may call the peer over the same channel (it reads for
//     its reply as any caller, or the standby reads it).
//
// How the IO thread drives the device:
//   - A device with a descriptor (BaseDevice.h, the readiness path; socket
//     pair, TCP, local socket, TLS over one of them): the IO thread owns the
//     stream. Its own epoll holds a duplicate of the descriptor that is the
//     engine's own (CBaseDevice::DuplicateWaitDescriptor: taken when the
//     device comes up, registered once, level-triggered, write readiness
//     asked only while a write is blocked; taken out of the epoll and closed
//     by the IO thread alone when the stream ends, so no number the device
//     has closed and the system may have handed out again is ever used) and
//     the send queue's event, which also carries
//     WakeIOThread, Stop and a Close of the device from another thread; the
//     queue sets that event only while the IO thread is about to wait
//     (PacketQueue.h), so queuing on a busy channel costs no system call.
//     The thread reads without blocking until a read comes back short (and
//     the device holds nothing more), straight into the parameter block
//     being received where there is one, and writes whole frames: several
//     queued frames, in queue order, in one gathered write (header, the
//     parameter block from the packet's own array, trailer), at most 16
//     frames or 4 MiB at a time. A blocked write keeps the frame it had
//     begun (it has left the queue) and gives the frames not begun back to
//     the queue. The timers run after every pass; the wait itself is the
//     epoll's time-out. No thread of the engine spins before it sleeps: on
//     a machine whose threads share processors, a thread that watches for
//     work keeps the very thread that brings it off its processor.
//   - A device without a descriptor: overlapped reads and writes
//     (Read/Write/GetAsyncResult) whose events the thread waits on, one
//     frame at a time, written in pieces of at most 256 KiB.
//
// States: NotInitialized (no usable device) -> DeviceReady (device up, peer
// not confirmed) -> PeerConnected (a pong came back within MaxRoundTripTime).
// GetStatus is 1 exactly in PeerConnected.
//   - NotInitialized: Initialize(3000) and CheckConnection on the device,
//     25 ms apart, until it reports a connection ("CBaseChannel - Device
//     Initialized."); with AutoReconnect 0, once the channel has left
//     PeerConnected, the device is never started again (the thread idles,
//     100 ms per pass, until Stop).
//   - The keep-alive goes ahead of bulk data: a pong, then a ping, leaves
//     the send queue before the calls and replies queued ahead of it
//     (PacketQueue.h), between whole frames: the frame being written is
//     finished first, and frames gathered for the same write but not begun
//     go back behind it. And the queue holds only what the wire drains in a
//     short while: a caller or worker whose call or reply carries more than
//     64 KiB waits before queuing it while kMaxQueuedBulkBytes or more wait
//     already (a caller's reply time begins once its call is queued), until
//     the IO thread has taken enough, the channel stops or the peer is lost
//     (then its call fails, or its reply is discarded with its "not
//     connected" line). The IO threads never wait. So however slow the wire,
//     a big copy neither starves the pings nor holds more than that in
//     memory.
//   - The first ping goes out as soon as the device is up (also when the
//     last ping of an earlier connection went out just before); pings follow every
//     PingIntervalIdle ms while DeviceReady and every PingIntervalConnected
//     ms while PeerConnected, never more than five waiting in the queue.
//   - No pong for more than PeerTimeout ms: "CBaseChannel - Lost Peer
//     (lastAck: %d)!" and back to DeviceReady; the next fresh pong connects
//     again.
//   - A server device serves one accepted connection at a time: when that
//     peer has sent no pong for more than PeerTimeout ms since the device
//     came up (or since its last pong) and the channel is not connected, the
//     engine logs "CBaseChannel - Silent peer dropped (lastAck: %d)", has the
//     device drop the connection (CBaseDevice::DropPeer) and goes back to
//     NotInitialized, where the device accepts the next waiting client. A
//     peer that has sent no well-formed frame at all since the device came
//     up is dropped that way after 5 x MaxRoundTripTime, at most 10 s ("CBaseChannel
//     - Peer sent no frame within the handshake deadline, dropped (%d ms)"),
//     so that a silent neighbour cannot hold the only slot. A client device
//     keeps its connection (DropPeer gives 0).
//   - Leaving PeerConnected releases every waiting caller (result 0, empty
//     output) and reports status 0.
//   - A device failure (a read or write the device reports failed, or a
//     frame header that is refused, after which the stream is out of step
//     and the engine closes the device) ends the connection: NotInitialized,
//     the frame reader starts afresh, the frame being written is dropped;
//     queued packets stay queued and go out once the device is up again.
//   - While this side is not connected, calls and replies that arrive are
//     discarded with their "not connected" lines; their bodies above 64 KiB
//     are read in pieces and dropped, never kept. One exception: the peer
//     counts itself connected on its own pong and may call at once, and its
//     call goes out ahead of its pong to our ping. So while the device is up
//     (DeviceReady), up to 16 calls of at most 64 KiB are kept and served in
//     order once our pong confirms the peer; when the connection ends (or the
//     channel stops) first, they are discarded with their lines.
//
// Time: tick counts come from the channel's clock (Os::IClock), so tests can
// move time by hand and wake the IO thread with WakeIOThread. The waits of the
// IO thread themselves are real: at most 3000 ms in PeerConnected and 200 ms
// in DeviceReady.
//
// Stop ends the IO thread (waking it at once), cancels the device's pending
// operations (the readiness path leaves none), keeps the position in both
// byte streams (the part of a frame already read, and the rest of a frame
// whose writing was cut short), keeps
// queued packets and registered procedures, leaves the device open, shuts the
// dispatcher down and releases every waiting caller. A later Start goes on
// from NotInitialized with the same device and the same streams. Stop waits
// for the IO thread: never call it from the status callback or anything
// else that runs on the IO thread.
//
// Call numbers come from one process-wide counter (the first call of the
// process takes 2); the frame carries the low 16 bits, and numbers whose
// calls are still waiting for a reply are skipped (a caller that timed out
// no longer waits: its number is free again and a late reply is dropped).
//
// Locks: m_StartStopLock serialises Start and Stop; m_StateLock guards the
// state; the status callback runs after m_StateLock was left. Lock order:
// m_StartStopLock, then m_StateLock, then the tracker's lock. m_WriteLock
// (the frames being written) is taken before the send queue's lock and the
// device's own; a thread that sends only tries it and queues when it is held.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "Base/Lock.h"
#include "Base/SmartPtr.h"
#include "Base/String.h"
#include "OsLayer/Sync/Clock.h"
#include "OsLayer/Sync/Event.h"
#include "OsLayer/Sync/Thread.h"
#include "TransportsEx/Engine/AsyncOperationData.h"
#include "TransportsEx/Engine/BaseDevice.h"
#include "TransportsEx/Engine/CallDispatcher.h"
#include "TransportsEx/Engine/CallTracker.h"
#include "TransportsEx/Engine/CommunicationChannel.h"
#include "TransportsEx/Engine/FrameReader.h"
#include "TransportsEx/Engine/Packet.h"
#include "TransportsEx/Engine/PacketCompressor.h"
#include "TransportsEx/Engine/PacketQueue.h"

namespace Transports {

enum class ChannelState : int32_t { NotInitialized = 0, DeviceReady = 1, PeerConnected = 2 };

class CBaseChannel : public virtual CCommunicationChannel, public virtual ICallResponseAgent {
public:
    // statusCallback: null throws ArgumentNullException "Argument
    // StatusCallback is NULL". dispatcher: shared when given, else the
    // channel makes its own. clock: where tick counts come from (not owned;
    // it must outlive the channel); null means the system clock.
    CBaseChannel(Base::SmartPtr<CChannelStatusCallback> statusCallback, Base::SmartPtr<CCallDispatcher> dispatcher,
                 Os::IClock* clock = nullptr);
    // Stops a running channel first.
    ~CBaseChannel() override;
    CBaseChannel(const CBaseChannel&) = delete;
    CBaseChannel& operator=(const CBaseChannel&) = delete;

    // 1 when this call started the channel; 0 when it runs already, or when
    // the compressor's pool, the dispatcher or the IO thread cannot be
    // started (what this call had started is stopped again then).
    int Start() override;
    // 1 when a running channel was stopped; 0 when none was running.
    int Stop() override;
    ChannelStatus GetStatus() override;
    ChannelStatistics GetStatistics() override;
    int SendRPC(const char16_t* name, CCallbackParams& params, Win32::DWORD timeoutMs) override;
    // Null or empty name: ArgumentNullException "Argument CallbackName is
    // NULL or empty"; null callback: "Argument Callback is NULL".
    void RegisterRPC(const char16_t* name, Base::SmartPtr<CChannelCallback> callback) override;
    int UnregisterRPC(const char16_t* name) override;
    int GetQueuedRpcCount() override;

    int get_PingIntervalIdle() override { return m_PingIntervalIdle.load(std::memory_order_relaxed); }
    void set_PingIntervalIdle(int value) override { m_PingIntervalIdle.store(value, std::memory_order_relaxed); }
    int get_PingIntervalConnected() override { return m_PingIntervalConnected.load(std::memory_order_relaxed); }
    void set_PingIntervalConnected(int value) override {
        m_PingIntervalConnected.store(value, std::memory_order_relaxed);
    }
    int get_MaxRoundTripTime() override { return m_MaxRoundTripTime.load(std::memory_order_relaxed); }
    void set_MaxRoundTripTime(int value) override { m_MaxRoundTripTime.store(value, std::memory_order_relaxed); }
    int get_PeerTimeout() override { return m_PeerTimeout.load(std::memory_order_relaxed); }
    void set_PeerTimeout(int value) override { m_PeerTimeout.store(value, std::memory_order_relaxed); }
    int get_Queue0ThreadCount() override { return m_Queue0ThreadCount.load(std::memory_order_relaxed); }
    void set_Queue0ThreadCount(int value) override { m_Queue0ThreadCount.store(value, std::memory_order_relaxed); }
    int get_Queue1ThreadCount() override { return m_Queue1ThreadCount.load(std::memory_order_relaxed); }
    void set_Queue1ThreadCount(int value) override { m_Queue1ThreadCount.store(value, std::memory_order_relaxed); }
    int get_CompressionEnabled() override { return m_CompressionEnabled.load(std::memory_order_relaxed); }
    void set_CompressionEnabled(int value) override { m_CompressionEnabled.store(value, std::memory_order_relaxed); }
    CompressionType get_CompressionType() override { return m_CompressionType.load(std::memory_order_relaxed); }
    void set_CompressionType(CompressionType value) override {
        m_CompressionType.store(value, std::memory_order_relaxed);
    }
    int get_CompressionLevel() override { return m_CompressionLevel.load(std::memory_order_relaxed); }
    void set_CompressionLevel(int value) override { m_CompressionLevel.store(value, std::memory_order_relaxed); }
    int get_Option10() override { return m_Option10.load(std::memory_order_relaxed); }
    void set_Option10(int value) override { m_Option10.store(value, std::memory_order_relaxed); }
    int get_AutoReconnect() override { return m_AutoReconnect.load(std::memory_order_relaxed); }
    void set_AutoReconnect(int value) override { m_AutoReconnect.store(value, std::memory_order_relaxed); }

    // Queues request's output as the reply to its call (1), or, without a
    // peer, logs "CBaseChannel::SendResponse - not connected, discarding RPC
    // call '%s', call# %d" and drops it (1 too). A reply longer than
    // MAX_PAYLOAD_SIZE cannot be framed: it is logged and an empty reply goes
    // out instead. Null request: ArgumentNullException "Argument Request is
    // NULL". Called on dispatcher worker threads.
    int SendResponse(Base::SmartPtr<CRpcRequest> request) override;

    // The owner knows the link is gone (the network interface that carried
    // it went away, or lost the address it used): the connection ends now
    // as a failure of the stream ends it (the device is closed, waiting
    // callers are released, a connected peer is reported lost with status
    // 0), and the device is not started again until the next Start. Logs
    // "CBaseChannel - the connection was ended: the link is gone". Any
    // thread, also while the channel is stopped.
    void EndConnection();

    // Replaces the dispatcher (takes effect at the next Start; the running
    // one is shut down by the next Stop). Null: ArgumentNullException
    // "Argument val is NULL".
    void set_CallDispatcher(Base::SmartPtr<CCallDispatcher> val);
    Base::SmartPtr<CCallDispatcher> get_CallDispatcher();

    // Calls and replies whose parameter block is larger than 64 KiB (bulk
    // data) are queued only while fewer than this many parameter bytes wait
    // in the send queue; their senders wait for room meanwhile (see the top).
    static constexpr uint64_t kMaxQueuedBulkBytes = 16 * 1024 * 1024;

    // The engine's state.
    ChannelState GetState();
    // Pings waiting in the send queue.
    int GetQueuedPingCount();
    // The parameter bytes of the calls and replies waiting in the send queue.
    uint64_t GetQueuedRpcBytes();
    // Makes the IO thread take one more pass at once (it looks at its clock
    // and timers again). For tests that move an injected clock.
    void WakeIOThread();
    // The channel's compressor (tests give it a factory of their own).
    CPacketCompressor& GetCompressor() { return m_Compressor; }

protected:
    // The device, set by the subclass constructor; never replaced while the
    // channel runs. The IO thread uses only this class's own members and makes
    // no virtual call on the channel, so it may run until ~CBaseChannel stops
    // it; a subclass with members of its own that the device uses calls Stop
    // in its own destructor.
    Base::SmartPtr<CBaseDevice> m_Device;

    // The state machine's one way to change state (IO thread). Returns true
    // when the state is `newState` afterwards. While the channel is being
    // stopped only NotInitialized is taken.
    bool ChangeState(ChannelState newState);

private:
    class CResponseAgent;
    struct WritePiece {
        const uint8_t* data = nullptr;
        uint32_t size = 0;
    };

    // SendResponse without a virtual call: what the dispatcher's agent uses,
    // also while a subclass's destructor has already run.
    int QueueResponse(Base::SmartPtr<CRpcRequest> request);
    // Serves the calls kept while the peer was not yet confirmed (now
    // connected), or discards them with their lines (the connection ended).
    void ServeEarlyCalls();
    void DiscardEarlyCalls();

    Win32::DWORD IOThread();
    // The body of both IO threads: the passes while this thread holds
    // m_PassLock, the standby's watch while not.
    void RunPasses(bool first);
    // The standby's watch: returns holding m_PassLock (the quick call that
    // runs has run too long), or when the channel stops.
    void StandBy();
    void PassNotInitialized();
    void RunTimers();
    void OnWriteEvent();
    void OnReadEvent();
    // Starts reading (and takes the reads that complete at once).
    void BeginReceive();
    // One device read: 1 completed at once and taken (takeAtOnce; `count`
    // bytes), 0 left to the event, -1 device failure.
    int StartRead(bool takeAtOnce, uint32_t* count);
    // Takes `count` bytes that the last read delivered; false when they led
    // to a device failure.
    bool ConsumeReadBytes(uint32_t count);
    void HandleFrame(Base::SmartPtr<CPacket> packet);
    void LogDiscarded(const Base::SmartPtr<CPacket>& packet);
    // Writes queued frames while writes complete at once.
    void SendNextPacket();
    // Lays the frame out as pieces to write; false when it is dropped.
    bool PrepareFrame(Base::SmartPtr<CPacket> packet);
    // Writes the current piece: 1 done at once, 0 left to the event, -1
    // device failure.
    int StartWritePiece();
    // The current piece of the frame being written is done.
    void WritePieceDone();
    // The device failed (or, with closeDevice, the stream is out of step and
    // the engine closes the device): drop the operations and the frame
    // being written, start the reader afresh, NotInitialized.
    void DeviceFailure(bool closeDevice);
    // At the end of the IO thread: cancel the device's operations and keep
    // what they had done.
    void FinishOnStop();

    // The readiness path (a device with a descriptor, BaseDevice.h).
    struct OutFrame {
        Base::SmartPtr<CPacket> packet;
        std::vector<uint8_t> head;  // the serialised frame, or with a gathered block the fields before it
        CBaseDevice::Slice pieces[3];
        uint32_t pieceCount = 0;
        uint32_t size = 0;
    };
    // Registers the device's descriptor with the IO thread's epoll; false
    // when the device has none (the overlapped path is taken then).
    bool BeginReadiness();
    void EndReadiness();
    // One pass: wait on the epoll (the send queue's event and the device),
    // then read, write and run the timers.
    void PassReady(ChannelState state);
    // Reads until the device has nothing more (a short read, or Pending).
    void ReadReady();
    // Writes queued frames, several in one gathered write, until the queue
    // is empty or the device takes no more.
    void WriteReady();
    // WriteReady's work under m_WriteLock; false on a device failure.
    bool WriteReadyLocked();
    // Lays the packet out as a frame to write (under m_WriteLock); false
    // when it is dropped (logged).
    bool MakeFrame(const Base::SmartPtr<CPacket>& packet, OutFrame* frame);
    // A call or a reply from the thread that sends it: written by that
    // thread at once when the device allows it and nothing else waits to be
    // written (or is being written), otherwise queued for the IO thread.
    void SendPacket(const Base::SmartPtr<CPacket>& packet);
    // Under m_WriteLock: writes the frame; what does not go out at once is
    // left to the IO thread as the frame being written.
    void WriteDirect(const Base::SmartPtr<CPacket>& packet);
    // Takes `written` bytes off the frames being written.
    void AdvanceOut(uint64_t written);
    // Frames taken from the queue whose writing has not begun go back to it
    // (with keepFirst all but the one being written).
    void ReturnUnstartedFrames(bool keepFirst);
    void SetWriteInterest(bool wanted);
    // The read role (see m_ReadOwner). TakeReadRole for the IO thread: with
    // wait, a reading caller is asked to stop and waited for; without, false
    // when a caller reads. Re-entrant on the IO thread (a nested take is a
    // no-op, and so is its give).
    bool TakeReadRole(bool wait);
    void GiveReadRole();
    void UpdateInterestLocked();
    void KickReader();
    // A caller that waits for `record` reads the device itself while nobody
    // else does (the readiness path, a device that allows it), until the
    // reply came or it must stop; the milliseconds of timeoutMs left.
    Win32::DWORD ReadForReply(CTrackedRpcRequest* record, Win32::DWORD timeoutMs);
    // One read of the device into ReadTarget, its bytes taken: 1 bytes came
    // (*more: the device may hold more at once), 0 nothing there, -1 the
    // stream failed (handled, or left to the IO thread by a caller).
    int ReadStep(bool* more);
    // The stream failed while reading: the IO thread handles it at once, a
    // reading caller leaves it to the IO thread.
    void ReadFailure(bool closeDevice);
    // What a caller left for the IO thread (with the role held).
    void TakeCallerWork();
    // Where the next device read goes: straight into the parameter block
    // being received (m_ReadDirect) or into the receive buffer.
    uint8_t* ReadTarget(uint32_t* room);
    // The frame's layout: `gather` when its parameter block is written from
    // the packet's own array; `headBytes` to serialise (with a gathered block
    // the fields before it, plus room for the trailer).
    static bool FrameLayout(const Base::SmartPtr<CPacket>& packet, bool* gather, uint32_t* headBytes, uint32_t* size);
    static bool WriteHead(const Base::SmartPtr<CPacket>& packet, bool gather, uint8_t* buffer, uint32_t headBytes,
                          uint32_t size);
    void ProcessRpcCall(Base::SmartPtr<CPacket> packet);
    // Runs the held quick calls, or queues them when more is to be read or
    // the peer is gone (IO thread); returns with the passes or without them
    // (the standby took them over during a call that ran too long).
    void RunHeldCalls();
    void QueueHeldCalls();
    void ProcessRpcResponse(Base::SmartPtr<CPacket> packet);
    // A sender of bulk data waits here while the send queue holds
    // kMaxQueuedBulkBytes or more (not on an IO thread, nor for a small
    // frame); false when the channel stops or leaves PeerConnected first.
    bool WaitForSendRoom(const Base::SmartPtr<CPacket>& packet);
    // The compression rule for an outgoing call or reply.
    void OfferToCompressor(const Base::SmartPtr<CPacket>& packet, const char16_t* name, const char16_t* failureLine);
    void StopCompressorPool();
    Base::SmartPtr<CCallDispatcher> CurrentDispatcher();
    static void AddCounter(uint64_t& counter, uint64_t value);
    // Adds a frame whose last byte went out to BytesSent and PacketsSent,
    // unless it was counted already: by the thread that wrote it, or by the
    // caller that got the reply to it first (any thread).
    void CountFrameWritten(CPacket* packet, uint64_t frameSize);

    // Settings, in the channel's order.
    std::atomic<int> m_PingIntervalIdle;
    std::atomic<int> m_PingIntervalConnected;
    std::atomic<int> m_MaxRoundTripTime;
    std::atomic<int> m_PeerTimeout;
    std::atomic<int> m_Queue0ThreadCount;
    std::atomic<int> m_Queue1ThreadCount;
    std::atomic<int> m_CompressionEnabled;
    std::atomic<CompressionType> m_CompressionType;
    std::atomic<int> m_CompressionLevel;
    std::atomic<int> m_Option10;
    std::atomic<int> m_AutoReconnect;

    // Every counter is read and written through std::atomic_ref.
    ChannelStatistics m_Statistics;

    Base::Lock m_StartStopLock;
    Base::Lock m_StateLock;
    ChannelState m_State;  // under m_StateLock

    Base::Lock m_DispatcherLock;  // guards the two references below
    Base::SmartPtr<CCallDispatcher> m_Dispatcher;
    Base::SmartPtr<CCallDispatcher> m_StartedDispatcher;  // the one Start initialized

    CCallTracker m_Tracker;
    CPacketCompressor m_Compressor;

    std::atomic<int> m_Running;
    std::atomic<int> m_DeviceStartAllowed;

    Os::IClock* m_Clock;
    // This object as its channel base, taken once: the IO thread reports
    // status through it without looking at the object's virtual table, which
    // a subclass's destructor rewrites while the IO thread may still run.
    CCommunicationChannel* m_AsChannel;
    // Handed to the dispatcher with every call, so a running procedure never
    // holds the channel itself; detached when the channel goes.
    Base::SmartPtr<CResponseAgent> m_Agent;

    // The IO thread's own (no lock).
    CAsyncOperationData m_WriteOperation;
    CAsyncOperationData m_ReadOperation;
    CFrameReader m_Reader;
    bool m_ReadPending;
    bool m_ReadDirect;                   // the pending read goes straight into the reader's block
    uint64_t m_DirectTaken;              // bytes read straight into the current block
    uint64_t m_DirectRoomLeft;           // room the reader handed out that is still free
    Base::SmartPtr<CPacket> m_WritePacket;  // the frame being written (keeps its parameters alive)
    WritePiece m_WritePieces[3];
    uint32_t m_WritePieceCount;
    uint32_t m_WritePieceIndex;
    uint32_t m_WritePieceDone;           // bytes of the current piece already written
    uint32_t m_WriteLength;              // bytes given to the outstanding device write
    uint32_t m_WriteFrameSize;
    uint8_t m_Trailer[2];
    Win32::DWORD m_LastPongTick;
    Win32::DWORD m_LastPingTick;
    // When the device came up or the last pong came, whichever is later: a
    // server whose peer stays silent this long drops the connection.
    Win32::DWORD m_LastHeardTick;
    bool m_HeardTickSet;
    // Whether the peer has sent a well-formed frame since the device came up
    // (set by whichever thread reads, read by the timers).
    std::atomic<bool> m_PeerSpoke;
    // A server drops a peer that has sent no frame within this many
    // MaxRoundTripTime since the device came up, and within 10 s at most
    // (a peer sends its first ping as soon as it is connected).
    static constexpr int64_t kHandshakeRoundTrips = 5;
    static constexpr int64_t kHandshakeDeadlineMs = 10000;
    // The first ping after the device came up goes out at the next timer
    // pass, whenever the last ping of an earlier connection went.
    bool m_PingDue;
    // Calls that came while the device was up but before this side's own
    // pong confirmed the peer (IO thread only). The peer counts itself
    // connected on its own pong and may call at once; its call goes out
    // ahead of its pong to our ping, so it is kept until that pong comes and
    // served then, in order. Discarded with their "not connected" lines when
    // the connection ends first.
    std::vector<Base::SmartPtr<CPacket>> m_EarlyCalls;

    // The readiness path's own (IO thread, no lock).
    int m_Epoll;          // the IO thread's epoll: the send queue's event and the device's descriptor
    // The engine's own duplicate of the device's descriptor (registered in
    // m_Epoll, polled by reading callers, closed by EndReadiness); -1 none.
    int m_WaitFd;
    int m_DeviceFd;       // the device's own descriptor then (compared, never used); -1 none
    bool m_Readiness;     // the device came up on the readiness path
    bool m_WriteBlocked;  // waiting for the descriptor to be writable (asked of the epoll)
    bool m_Readable;      // the epoll reported the descriptor readable (or this is the first pass)
    bool m_MoreWork;      // a bounded loop stopped early: look again without waiting
    // Frames being written: the first may be partly written (m_OutDone
    // bytes); after WriteReady returns at most that one is left. These
    // three and m_DirectWrite are guarded by m_WriteLock: the IO thread
    // holds it while it writes, and a thread writing its own frame holds it
    // (SendPacket).
    std::mutex m_WriteLock;
    std::deque<OutFrame> m_Out;
    uint64_t m_OutDone;
    std::vector<std::vector<uint8_t>> m_SpareHeads;
    // The device is up on the readiness path and lets other threads write
    // beside the IO thread's reads (CBaseDevice::WritesBesideReads). Set
    // only by the IO thread.
    bool m_DirectWrite = false;
    // m_Out holds a frame (stored under m_WriteLock): with nothing queued
    // either, the IO thread has nothing to write and does not wait for the
    // lock that a thread writing its own frame holds.
    std::atomic<bool> m_OutHeld{false};

    // The read role on the readiness path (see the top): who reads the
    // device and owns the reader's state (m_Reader, the receive buffer, the
    // direct-read fields, m_EarlyCalls). The IO thread takes it around its
    // reads and around whatever resets that state; a caller that waits for
    // its reply takes it only when nobody holds it. m_ReadRoleLock guards
    // the fields below and the epoll interest of m_WaitFd, which follows
    // the owner (no read interest while a caller reads) and m_WriteBlocked.
    enum class ReadOwner : uint8_t { None, Io, Caller };
    std::mutex m_ReadRoleLock;
    std::condition_variable m_ReadRoleFree;  // a caller gave the role back
    ReadOwner m_ReadOwner = ReadOwner::None;
    // Callers may read (the readiness path is up on a device whose reads
    // may run on any thread, CBaseDevice::WritesBesideReads); the atomic is
    // a hint read without the lock.
    bool m_CallerReads = false;
    std::atomic<bool> m_CallerReadsHint{false};
    uint32_t m_Interest = 0;  // the events asked of the epoll for m_WaitFd
    // The IO thread waits for the role: the reading caller gives it back.
    std::atomic<bool> m_ReadRoleWanted{false};
    // Set by the role's holder: the reading thread is a caller. The reader's
    // state it leaves for the IO thread: a failure of the stream (1 a read
    // failed, 2 the stream is out of step and the device must be closed)
    // and the frames it read that only the IO thread handles (a pong, and
    // anything while this side is not connected), in stream order.
    bool m_CallerIsReading = false;
    bool m_CallerMustStop = false;
    int m_CallerFailure = 0;
    std::vector<Base::SmartPtr<CPacket>> m_HandedFrames;
    // A caller left work for the IO thread's reading (a failure, frames).
    std::atomic<bool> m_CallerLeftWork{false};
    // Quick calls (CallDispatcher.h): while the IO thread reads (m_HoldCalls),
    // the quick calls that come are held here (at most kMaxHeldCalls, the
    // oldest going to the workers beyond that); once the device has nothing
    // more, the IO thread runs them itself, one after the other (IO thread
    // only).
    struct HeldCall {
        Base::SmartPtr<CDispatchedRequest> call;
        Base::SmartPtr<CCallDispatcher> dispatcher;
    };
    static constexpr size_t kMaxHeldCalls = 16;
    bool m_HoldCalls = false;
    std::vector<HeldCall> m_HeldCalls;
    // How often the IO thread holds the role now (IO thread only; nested
    // takes count).
    int m_IoRoleDepth = 0;
    // The IO thread saw the device hang up or fail while a caller reads.
    bool m_Hangup = false;
    // Wakes the reading caller (the IO thread wants the role, the channel
    // stops, calls were cancelled).
    Os::Event m_ReaderKick{Os::EventReset::Auto};

    CPacketQueue m_SendQueue;
    // Auto-reset; set with the queue's event by WakeIOThread. The IO thread
    // waits on it alone while it has no device.
    Os::Event m_WakeEvent;
    std::unique_ptr<Os::Thread> m_IOThread;  // under m_StartStopLock

    // The standby IO thread (see "Quick calls" at the top). The IO
    // thread's passes run under m_PassLock, held by the one thread that
    // runs them (the members above marked "IO thread" belong to it); the
    // IO thread leaves the lock while it runs a quick call and takes it
    // back afterwards, unless the standby took it because the call ran
    // longer than kTakeOverMicros: the two then swap their parts.
    std::unique_ptr<Os::Thread> m_StandbyThread;  // under m_StartStopLock
    std::mutex m_PassLock;
    bool m_PassesBegun = false;  // under m_PassLock: the IO thread began its passes
    bool m_PassesOver = false;   // under m_PassLock: the last pass ran (FinishOnStop)
    std::atomic<bool> m_StandbyReady{false};  // quick calls may run on the IO thread
    // A quick call runs: since when (steady clock, microseconds); m_RunSeq
    // counts the runs begun (and Stop), the standby sleeps on it.
    std::atomic<bool> m_RunningCall{false};
    std::atomic<int64_t> m_RunStartMicros{0};
    std::atomic<uint32_t> m_RunSeq{0};
    std::atomic<bool> m_StandbyAsleep{false};  // without a time-out (no quick calls lately)
    static constexpr int64_t kTakeOverMicros = 2000;
    static constexpr int64_t kStandbyQuietMicros = 50000;
};

}  // namespace Transports
