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
// The channel keeps the life cycle (Start, Stop), the connection's state
// machine with its pings and timers, and the call interface; one I/O thread
// per running channel drives the device through three parts of their own:
// the reader with the read role (ChannelReader.h), the writer with the
// write lock and the callers' own writes (ChannelWriter.h), the quick-call
// runner with the standby thread and the pass lock (QuickCallRunner.h),
// over the poller's epoll (ChannelPoller.h). How it all works, the states,
// the words used for it and which thread owns what: docs/engine.md.
//
// Lock order (a thread that holds one of these takes only locks further
// down the list): m_StartStopLock; the response agent's lock; the pass lock
// (QuickCallRunner.h); the write lock (ChannelWriter.h); m_StateLock; the
// call tracker's lock; m_DispatcherLock; the dispatcher's locks (its init
// lock, its lock, a queue's lock: CallDispatcher.h); the read role's lock
// (ChannelReader.h); the poller's lock (ChannelPoller.h); the send queue's
// locks (PacketQueue.h); the device's own (a TLS device's m_SslLock before
// its m_Lock). The status callback runs with none of them held but the pass
// lock. Roles: the I/O role (m_Runner.IoRole()) guards the
// fields of the I/O thread, the read role (m_Reader.Role()) those of
// whoever reads the device; both are checked by clang's thread-safety
// analysis and, in debug builds, on entry to the functions that need them.
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "Base/Lock.h"
#include "Base/SmartPtr.h"
#include "Base/String.h"
#include "OsLayer/Sync/Clock.h"
#include "OsLayer/Sync/Event.h"
#include "OsLayer/Sync/Thread.h"
#include "OsLayer/Sync/ThreadAnnotations.h"
#include "TransportsEx/Engine/BaseDevice.h"
#include "TransportsEx/Engine/CallDispatcher.h"
#include "TransportsEx/Engine/CallTracker.h"
#include "TransportsEx/Engine/ChannelPoller.h"
#include "TransportsEx/Engine/ChannelReader.h"
#include "TransportsEx/Engine/ChannelWriter.h"
#include "TransportsEx/Engine/CommunicationChannel.h"
#include "TransportsEx/Engine/Packet.h"
#include "TransportsEx/Engine/PacketCompressor.h"
#include "TransportsEx/Engine/PacketQueue.h"
#include "TransportsEx/Engine/QuickCallRunner.h"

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
    // the compressor's pool, the dispatcher or the I/O thread cannot be
    // started (what this call had started is stopped again then).
    int Start() override HV_EXCLUDES(m_StartStopLock);
    // 1 when a running channel was stopped; 0 when none was running.
    int Stop() override HV_EXCLUDES(m_StartStopLock);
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
    // in the send queue; their senders wait for room meanwhile (docs/engine.md).
    static constexpr uint64_t kMaxQueuedBulkBytes = 16 * 1024 * 1024;

    // The engine's state.
    ChannelState GetState() HV_EXCLUDES(m_StateLock);
    // Pings waiting in the send queue.
    int GetQueuedPingCount();
    // The parameter bytes of the calls and replies waiting in the send queue.
    uint64_t GetQueuedRpcBytes();
    // Makes the I/O thread take one more pass at once (it looks at its clock
    // and timers again). For tests that move an injected clock.
    void WakeIOThread();
    // The channel's compressor (tests give it a factory of their own).
    CPacketCompressor& GetCompressor() { return m_Compressor; }

protected:
    // The device, set by the subclass constructor; never replaced while the
    // channel runs. The I/O thread uses only this class's own members and
    // makes no virtual call on the channel, so it may run until ~CBaseChannel
    // stops it; a subclass with members of its own that the device uses
    // calls Stop in its own destructor.
    Base::SmartPtr<CBaseDevice> m_Device;

    // The state machine's one way to change state (I/O thread). Returns true
    // when the state is `newState` afterwards. While the channel is being
    // stopped only NotInitialized is taken.
    bool ChangeState(ChannelState newState) HV_EXCLUDES(m_StateLock);

private:
    class CResponseAgent;
    // What the reader, the writer and the runner ask of the channel. A member
    // of its own: its virtual table never changes while the channel lives,
    // whatever a subclass's destructor does to the channel's.
    class CEngineDelegate final : public CChannelReader::Delegate,
                                  public CChannelWriter::Delegate,
                                  public CQuickCallRunner::Delegate {
    public:
        explicit CEngineDelegate(CBaseChannel& channel) : m_Channel(channel) {}
        void OnFrame(Base::SmartPtr<CPacket> packet) override;
        bool IsConnected() override;
        bool IsStreamUp() override;
        bool CallerMayRead() override;
        bool IsRunning() override;
        bool MayRunHeldCall() override;

    private:
        CBaseChannel& m_Channel;
    };

    // SendResponse without a virtual call: what the dispatcher's agent uses,
    // also while a subclass's destructor has already run.
    int QueueResponse(Base::SmartPtr<CRpcRequest> request);
    // A sender of bulk data waits here while the send queue holds
    // kMaxQueuedBulkBytes or more (not on an I/O thread, nor for a small
    // frame); false when the channel stops or leaves PeerConnected first.
    bool WaitForSendRoom(const Base::SmartPtr<CPacket>& packet);
    // The compression rule for an outgoing call or reply.
    void OfferToCompressor(const Base::SmartPtr<CPacket>& packet, const char16_t* name, const char16_t* failureLine);
    void StopCompressorPool();
    Base::SmartPtr<CCallDispatcher> CurrentDispatcher() HV_EXCLUDES(m_DispatcherLock);
    bool IsStreamUp() { return GetState() != ChannelState::NotInitialized; }

    // ---- Frames (the holder of the read role) ----
    // A frame of the stream: a ping is answered, a pong may connect, calls
    // go to the dispatcher, replies to the tracker.
    void HandleFrame(Base::SmartPtr<CPacket> packet);
    void ProcessRpcCall(Base::SmartPtr<CPacket> packet) HV_REQUIRES(m_Reader.Role());
    void ProcessRpcResponse(Base::SmartPtr<CPacket> packet);
    // Serves the calls kept while the peer was not yet confirmed (now
    // connected), or discards them with their lines (the connection ended).
    void ServeEarlyCalls() HV_REQUIRES(m_Reader.Role());
    void DiscardEarlyCalls() HV_REQUIRES(m_Reader.Role());

    // ---- The I/O thread ----
    Win32::DWORD IOThread();
    // The body of both I/O threads: the passes while this thread holds them,
    // the standby's watch while not, and the last pass.
    void RunPasses(bool first) HV_NO_THREAD_SAFETY_ANALYSIS;
    void OnePass() HV_REQUIRES(m_Runner.IoRole());
    void PassNotInitialized() HV_REQUIRES(m_Runner.IoRole());
    void RunTimers() HV_REQUIRES(m_Runner.IoRole());
    // The device came up: its stream is watched and read, and written by
    // the writer (1); 0 when the device has no stream (it closed
    // meanwhile); -1 when it is up without a descriptor to wait on or the
    // system gives no duplicate or epoll for it.
    int BeginStream() HV_REQUIRES(m_Runner.IoRole());
    void EndStream() HV_REQUIRES(m_Runner.IoRole(), m_Reader.Role());
    // One pass: wait on the epoll (the send queue's event and the stream),
    // then read, write and run the timers.
    void PassReady(ChannelState state) HV_REQUIRES(m_Runner.IoRole());
    // Reads until the device has nothing more, then runs the held quick
    // calls (perhaps losing the passes to the standby meanwhile).
    void ReadReady() HV_REQUIRES(m_Runner.IoRole());
    // Writes the queue until it is empty or the device takes no more.
    void WriteReady() HV_REQUIRES(m_Runner.IoRole());
    void SetWriteInterest(bool wanted) HV_REQUIRES(m_Runner.IoRole());
    // What a reading caller left: its frames, then its failure, which ends
    // the connection (true then).
    bool HandleCallerWork() HV_REQUIRES(m_Runner.IoRole(), m_Reader.Role());
    // The device failed (or, with closeDevice, the stream is out of step and
    // the engine closes the device): the frame being written is dropped, the
    // reader starts afresh, NotInitialized. With reportRead the frame reader
    // first logs it as a failed read (the device closed meanwhile).
    void DeviceFailure(bool closeDevice, bool reportRead = false) HV_REQUIRES(m_Runner.IoRole())
        HV_EXCLUDES(m_Reader.Role());
    // DeviceFailure's work with the read role held, all but the change of
    // state (the caller makes it once the role is given back).
    void DeviceFailureHeld(bool closeDevice) HV_REQUIRES(m_Runner.IoRole(), m_Reader.Role());
    // The last pass: what a reading caller left is handled, the stream is
    // left as it is for a later Start.
    void FinishOnStop() HV_REQUIRES(m_Runner.IoRole());
    bool MayRunHeldCall() HV_REQUIRES(m_Runner.IoRole());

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

    // Serialises Start and Stop.
    Base::Lock m_StartStopLock HV_ACQUIRED_BEFORE(m_StateLock, m_DispatcherLock);
    Base::Lock m_StateLock HV_ACQUIRED_BEFORE(m_DispatcherLock);
    ChannelState m_State HV_GUARDED_BY(m_StateLock);

    Base::Lock m_DispatcherLock;
    Base::SmartPtr<CCallDispatcher> m_Dispatcher HV_GUARDED_BY(m_DispatcherLock);
    // The one Start initialized.
    Base::SmartPtr<CCallDispatcher> m_StartedDispatcher HV_GUARDED_BY(m_DispatcherLock);

    CCallTracker m_Tracker;
    CPacketCompressor m_Compressor;

    std::atomic<int> m_Running;
    std::atomic<int> m_DeviceStartAllowed;

    Os::IClock* m_Clock;
    // This object as its channel base, taken once: the I/O thread reports
    // status through it without looking at the object's virtual table, which
    // a subclass's destructor rewrites while the I/O thread may still run.
    CCommunicationChannel* m_AsChannel;
    // Handed to the dispatcher with every call, so a running procedure never
    // holds the channel itself; detached when the channel goes.
    Base::SmartPtr<CResponseAgent> m_Agent;

    CPacketQueue m_SendQueue;
    // Auto-reset; set with the queue's event by WakeIOThread. The I/O thread
    // waits on it alone while it has no device.
    Os::Event m_WakeEvent;
    std::unique_ptr<Os::Thread> m_IOThread HV_GUARDED_BY(m_StartStopLock);
    std::unique_ptr<Os::Thread> m_StandbyThread HV_GUARDED_BY(m_StartStopLock);

    // The parts (declared in the order they are made: each takes the ones
    // before it).
    CEngineDelegate m_Delegate{*this};
    CQuickCallRunner m_Runner{m_Delegate};
    CChannelPoller m_Poller;
    CChannelReader m_Reader{m_Delegate, m_Poller, m_Statistics, *m_SendQueue.GetEvent(), m_Runner.IoRole()};
    CChannelWriter m_Writer{m_Delegate, m_SendQueue, m_Statistics, m_Runner.IoRole()};

    // The I/O thread's own.
    Win32::DWORD m_LastPongTick HV_GUARDED_BY(m_Runner.IoRole()) = 0;
    Win32::DWORD m_LastPingTick HV_GUARDED_BY(m_Runner.IoRole()) = 0;
    // When the device came up or the last pong came, whichever is later: a
    // server whose peer stays silent this long drops the connection.
    Win32::DWORD m_LastHeardTick HV_GUARDED_BY(m_Runner.IoRole()) = 0;
    bool m_HeardTickSet HV_GUARDED_BY(m_Runner.IoRole()) = false;
    // The first ping after the device came up goes out at the next timer
    // pass, whenever the last ping of an earlier connection went.
    bool m_PingDue HV_GUARDED_BY(m_Runner.IoRole()) = false;
    bool m_Streaming HV_GUARDED_BY(m_Runner.IoRole()) = false;     // the device's stream is up (BeginStream)
    int m_DeviceFd HV_GUARDED_BY(m_Runner.IoRole()) = -1;          // the device's own descriptor then (compared, never used)
    bool m_WriteBlocked HV_GUARDED_BY(m_Runner.IoRole()) = false;  // waiting for the stream to be writable
    bool m_Readable HV_GUARDED_BY(m_Runner.IoRole()) = false;      // the stream reported readable (or this is the first pass)
    bool m_Hangup HV_GUARDED_BY(m_Runner.IoRole()) = false;        // the stream hung up or failed
    bool m_MoreWork HV_GUARDED_BY(m_Runner.IoRole()) = false;      // a bounded loop stopped early: look again without waiting
    // Whether the peer has sent a well-formed frame since the device came up
    // (set by whichever thread reads, read by the timers).
    std::atomic<bool> m_PeerSpoke{false};
    // A server drops a peer that has sent no frame within this many
    // MaxRoundTripTime since the device came up, and within 10 s at most
    // (a peer sends its first ping as soon as it is connected).
    static constexpr int64_t kHandshakeRoundTrips = 5;
    static constexpr int64_t kHandshakeDeadlineMs = 10000;

    // The read role's own.
    // Calls that came while the device was up but before this side's own
    // pong confirmed the peer. The peer counts itself connected on its own
    // pong and may call at once; its call goes out ahead of its pong to our
    // ping, so it is kept until that pong comes and served then, in order.
    // Discarded with their "not connected" lines when the connection ends
    // first.
    std::vector<Base::SmartPtr<CPacket>> m_EarlyCalls HV_GUARDED_BY(m_Reader.Role());
    // The I/O thread reads (and holds the quick calls it reads, QuickCallRunner.h).
    bool m_HoldCalls HV_GUARDED_BY(m_Reader.Role()) = false;
};

}  // namespace Transports
