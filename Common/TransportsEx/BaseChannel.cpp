// GCC 12 misreads the release of an object with a virtual base as an
// overflow when the address sanitizer is on (-Wstringop-overflow); the
// warning is wrong and only appears in that build.
#if defined(__GNUC__) && !defined(__clang__) && defined(__SANITIZE_ADDRESS__)
#pragma GCC diagnostic ignored "-Wstringop-overflow"
#endif

#include "TransportsEx/BaseChannel.h"

#include <algorithm>
#include <cstring>

#include "Base/Exception.h"
#include "Base/Log.h"
#include "OsLayer/Sync/Wait.h"
#include "Platform/ThreadGuard.h"
#include "Platform/WorkerParallelPool.h"

namespace Transports {

using Win32::DWORD;

namespace {

// The process-wide call counter; each call takes the incremented value, so
// the first call number of the process is 2.
std::atomic<uint32_t> s_CallCounter{1};

// Passed to the device's Initialize in PassNotInitialized, which runs on the IO thread between two
// looks at m_Running.
constexpr DWORD kDeviceInitializeTimeout = 3000;
// These two are the longest waits of one pass of the IO thread, so they bound how late RunTimers
// runs when no event comes. With kWaitDeviceReady at 200 and an idle ping interval of 500, a quiet
// channel looks after 200, 400 and 600 ms and pings at the third look.
constexpr DWORD kWaitConnected = 3000;
constexpr DWORD kWaitDeviceReady = 200;
constexpr DWORD kRetryDeviceMs = 25;
// Wait per pass while there is nothing to start; the wait is on m_WakeEvent, so Stop and
// WakeIOThread cut it short.
constexpr DWORD kIdleNoStartMs = 100;
// RunTimers adds no ping while this many are still queued, so a device that stops taking writes
// does not fill the send queue with pings.
constexpr int kMaxQueuedPings = 5;
// What one read of the device asks for: into the engine's buffer for headers
// and small frames, or straight into the parameter block being received.
constexpr uint32_t kReadBufferSize = 256 * 1024;
constexpr uint32_t kDirectReadChunk = 256 * 1024;
// Parameter blocks from this size on are written from the packet's own
// array (no copy into the send buffer).
constexpr uint64_t kGatherThreshold = 64 * 1024;
// A block this long (plus the 4-byte count) or longer is offered to the
// compressor: 856 bytes and more.
constexpr uint64_t kCompressionMinimum = 860;

// The return after the switch covers a value outside the enumeration, so the result is never null.
const char16_t* StateText(ChannelState state) {
    switch (state) {
        case ChannelState::NotInitialized: return u"CBaseChannel::ChangeState NotInitialized";
        case ChannelState::DeviceReady: return u"CBaseChannel::ChangeState DeviceReady";
        case ChannelState::PeerConnected: return u"CBaseChannel::ChangeState PeerConnected";
    }
    return u"CBaseChannel::ChangeState NotInitialized";
}

// NotInitialized and DeviceReady both give NoPeer. ChangeState compares these values, so moving
// between those two states sends no status report.
ChannelStatus StatusOf(ChannelState state) {
    return state == ChannelState::PeerConnected ? ChannelStatusPeerConnected : ChannelStatusNoPeer;
}

// Writes the low byte first whatever the byte order of the machine: 0x00010002 becomes 02 00 01
// 00. The caller must have 4 bytes of room at p.
void PutU32(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
}

template <class... A>
void LogTransport(const char16_t* format, const A&... args) {
    Base::g_Log.Write(Base::CLog::LevelTransport, format, args...);
}

}  // namespace

// The response agent the dispatcher holds for each call: it forwards to the
// channel while the channel exists.
class CBaseChannel::CResponseAgent : public virtual ICallResponseAgent {
public:
    // The pointer does not own the channel. It stays valid because the channel's destructor calls
    // Detach before anything else.
    explicit CResponseAgent(CBaseChannel* channel) : m_Channel(channel) {}

    // The lock is held for the whole of the channel's SendResponse, which is what makes Detach
    // wait for a reply in progress. Gives 0 once the channel is gone.
    int SendResponse(Base::SmartPtr<CRpcRequest> request) override {
        Base::ScopeLock lock(&m_Lock);
        if (!m_Channel) return 0;
        return m_Channel->SendResponse(request);
    }
    // Waits for a reply being sent and forgets the channel.
    void Detach() {
        Base::ScopeLock lock(&m_Lock);
        m_Channel = nullptr;
    }

private:
    // Guards m_Channel and also the time during which the channel is in use through it.
    Base::Lock m_Lock;
    CBaseChannel* m_Channel;
};

// Only sets up fields; no thread, pool or dispatcher runs until Start. A null clock means the
// system clock and a null dispatcher a new CCallDispatcher. The trailer bytes are stored low byte
// first because WritePacket sends them as a piece of their own.
CBaseChannel::CBaseChannel(Base::SmartPtr<CChannelStatusCallback> statusCallback,
                           Base::SmartPtr<CCallDispatcher> dispatcher, Os::IClock* clock)
    : m_PingIntervalIdle(500),
      m_PingIntervalConnected(3000),
      m_MaxRoundTripTime(2000),
      m_PeerTimeout(120000),
      m_Queue0ThreadCount(16),
      m_Queue1ThreadCount(1),
      m_CompressionEnabled(1),
      m_CompressionType(static_cast<CompressionType>(3)),
      m_CompressionLevel(3),
      m_Option10(1),
      m_AutoReconnect(1),
      m_State(ChannelState::NotInitialized),
      m_Running(0),
      m_DeviceStartAllowed(1),
      m_Clock(clock ? clock : &Os::SystemClock()),
      m_ReadPending(false),
      m_ReadDirect(false),
      m_WritePieceCount(0),
      m_WritePieceIndex(0),
      m_WritePieceDone(0),
      m_WriteFrameSize(0),
      m_Trailer{static_cast<uint8_t>(kPacketTrailer & 0xFF), static_cast<uint8_t>(kPacketTrailer >> 8)},
      m_LastPongTick(0),
      m_LastPingTick(0),
      m_WakeEvent(Os::EventReset::Auto, false) {
    // The virtual base was built with the default callback; this one is the
    // owner's.
    set_StatusCallback(statusCallback);
    m_Dispatcher = dispatcher ? dispatcher : Base::SmartPtr<CCallDispatcher>(new CCallDispatcher());
    // The agent is an object apart from the channel, so a request that outlives the channel still
    // holds something it can call.
    m_Agent = new CResponseAgent(this);
}

// Detach must come before Stop: it waits for a reply being sent, and after it no procedure can
// reach a channel whose members are going away.
CBaseChannel::~CBaseChannel() {
    // A procedure still running on the dispatcher finds no channel for its
    // reply from here on.
    m_Agent->Detach();
    Stop();
}

// The counters are plain integers that the IO thread and calling threads both change, so
// concurrent access has to go through atomic_ref, here and in GetStatistics. Relaxed order is
// enough, since no other data is published by a counter.
void CBaseChannel::AddCounter(uint64_t& counter, uint64_t value) {
    std::atomic_ref<uint64_t>(counter).fetch_add(value, std::memory_order_relaxed);
}

// ---- Start and Stop -----------------------------------------------------------------

int CBaseChannel::Start() {
    // Held to the end so that two Starts, or a Start and the joining part of Stop, cannot overlap.
    Base::ScopeLock startStop(&m_StartStopLock);
    // The thread object also remains after a Stop made on the IO thread itself, so Start gives 0
    // until another thread has called Stop and joined it.
    if (m_IOThread) return 0;
    // Set before the thread exists, because the loop of IOThread ends at once when it reads 0.
    // Each failure below sets it back.
    m_Running.store(1);

    bool startedPool = false;
    if (get_CompressionEnabled() && !m_Compressor.m_PoolReady) {
        // A pool made by an earlier Start is started again, so the reference
        // that sending threads read is never replaced.
        if (!m_Compressor.m_Pool) m_Compressor.m_Pool = new Platform::CWorkerParallelPool();
        if (!m_Compressor.m_Pool->Start(m_Compressor.m_ProcessorCount)) {
            m_Running.store(0);
            return 0;
        }
        m_Compressor.m_PoolReady = 1;
        // Remembers that this call started the pool, so a later failure stops only what this call
        // began.
        startedPool = true;
    }

    // One reference is taken and used throughout, so Initialize, Shutdown and m_StartedDispatcher
    // concern the same object even if set_CallDispatcher runs meanwhile.
    Base::SmartPtr<CCallDispatcher> dispatcher = CurrentDispatcher();
    if (!dispatcher->Initialize(get_Queue0ThreadCount(), get_Queue1ThreadCount())) {
        if (startedPool) StopCompressorPool();
        m_Running.store(0);
        return 0;
    }
    {
        Base::ScopeLock lock(&m_DispatcherLock);
        // Stop shuts down this dispatcher and not the current one, which may have been exchanged
        // since Start.
        m_StartedDispatcher = dispatcher;
    }

    auto thread = std::make_unique<Os::Thread>();
    // On failure the steps above are undone in reverse order: dispatcher, its reference, the pool,
    // then the running flag.
    if (!thread->Start([this]() -> DWORD { return IOThread(); }, "HvChannelIO")) {
        dispatcher->Shutdown();
        {
            Base::ScopeLock lock(&m_DispatcherLock);
            m_StartedDispatcher = nullptr;
        }
        if (startedPool) StopCompressorPool();
        m_Running.store(0);
        return 0;
    }
    m_IOThread = std::move(thread);
    return 1;
}

// Ends the IO thread, then what it feeds. Gives 1 only when this call did the whole stop; 0 means
// that no thread was there or that the call came from the IO thread.
int CBaseChannel::Stop() {
    m_Running.store(0);
    {
        Base::ScopeLock state(&m_StateLock);
        // Assigned directly and not through ChangeState, so no status report comes from here. From
        // now on SendRPC and SendResponse see an unconnected channel.
        m_State = ChannelState::NotInitialized;
    }
    // The IO thread may be in a wait of up to kWaitConnected; this makes it look at m_Running now.
    m_WakeEvent.Set();

    Base::ScopeLock startStop(&m_StartStopLock);
    if (!m_IOThread) return 0;
    if (m_IOThread->IsCurrentThread()) {
        // The IO thread cannot wait for itself: it ends when it returns to
        // its loop; the rest of Stop needs another call from another thread.
        LogTransport(u"CBaseChannel::Stop - called on the IO thread; the IO thread ends, the channel is not stopped");
        return 0;
    }
    // The join comes before the dispatcher's Shutdown because the IO thread is what hands requests
    // to the dispatcher; after it, no more come from there.
    m_IOThread->Join(Win32::INFINITE);
    m_IOThread.reset();

    Base::SmartPtr<CCallDispatcher> started;
    {
        Base::ScopeLock lock(&m_DispatcherLock);
        started = m_StartedDispatcher;
        m_StartedDispatcher = nullptr;
    }
    if (started) started->Shutdown();
    StopCompressorPool();
    // Releases callers whose calls are still tracked; with the IO thread gone, no reply could
    // complete them.
    m_Tracker.CancelAllCalls();
    return 1;
}

// The pool object is kept and only stopped; clearing m_PoolReady makes the next Start start it
// again. Does no harm when there is no pool.
void CBaseChannel::StopCompressorPool() {
    if (m_Compressor.m_Pool && m_Compressor.m_Pool->IsRunning()) m_Compressor.m_Pool->Stop();
    m_Compressor.m_PoolReady = 0;
}

// ---- State ----------------------------------------------------------------------------

ChannelState CBaseChannel::GetState() {
    // The result is a snapshot that may be out of date as soon as the lock is released. Code that
    // must act on the state without a gap holds m_StateLock itself, as SendRPC does before it
    // queues a tracked call.
    Base::ScopeLock state(&m_StateLock);
    return m_State;
}

ChannelStatus CBaseChannel::GetStatus() { return StatusOf(GetState()); }

// Gives true when the channel is in newState afterwards, whether or not it had to move, and false
// when a stop forbids the move. PassNotInitialized ends its pass on false.
bool CBaseChannel::ChangeState(ChannelState newState) {
    ChannelStatus oldStatus;
    ChannelStatus newStatus;
    {
        Base::ScopeLock state(&m_StateLock);
        // Repeating the current state cancels no calls and reports nothing, so DeviceFailure may
        // ask for NotInitialized at any time.
        if (newState == m_State) return true;
        // Stop has set NotInitialized (or is about to): nothing else is taken.
        if (!m_Running.load() && newState != ChannelState::NotInitialized) return false;
        const ChannelState oldState = m_State;
        oldStatus = StatusOf(oldState);
        m_State = newState;
        newStatus = StatusOf(newState);
        if (oldState == ChannelState::PeerConnected) {
            // Without automatic reconnection the loss of a peer closes this gate, and
            // PassNotInitialized then leaves the device alone.
            if (!get_AutoReconnect()) m_DeviceStartAllowed.store(0);
            // Done under m_StateLock on purpose. SendRPC takes the same lock for its second look,
            // so a tracked call is either released here or finds the state already changed; none
            // is left waiting in between.
            m_Tracker.CancelAllCalls();
        }
        LogTransport(u"%s", StateText(newState));
    }
    // The callback runs without m_StateLock, so a slow one does not block threads asking for the
    // state. Going from DeviceReady to PeerConnected reports; going from NotInitialized to
    // DeviceReady does not, as both mean NoPeer.
    if (oldStatus != newStatus) ReportStatus(newStatus);
    return true;
}

ChannelStatistics CBaseChannel::GetStatistics() {
    ChannelStatistics copy;
    // Walks the counters as ten 64-bit values in a row starting at BytesSent. BytesSent must stay
    // the first of them, and a counter added to the structure needs a higher loop bound.
    uint64_t* from = &m_Statistics.BytesSent;
    uint64_t* to = &copy.BytesSent;
    for (int i = 0; i < 10; ++i)
        to[i] = std::atomic_ref<uint64_t>(from[i]).load(std::memory_order_relaxed);
    // Each value is read whole, but the ten are not from one moment: a frame may be in PacketsSent
    // and not yet in BytesSent, or the other way round.
    return copy;
}

int CBaseChannel::GetQueuedRpcCount() { return m_SendQueue.GetRpcCount(); }

int CBaseChannel::GetQueuedPingCount() { return m_SendQueue.GetPingCount(); }

// The event resets itself when a wait takes it. A signal given while the IO thread is busy is kept
// for its next wait, and several signals before that count as one.
void CBaseChannel::WakeIOThread() { m_WakeEvent.Set(); }

// Hands out a counted reference, so the caller can go on using the dispatcher after another thread
// has exchanged it.
Base::SmartPtr<CCallDispatcher> CBaseChannel::CurrentDispatcher() {
    Base::ScopeLock lock(&m_DispatcherLock);
    return m_Dispatcher;
}

void CBaseChannel::set_CallDispatcher(Base::SmartPtr<CCallDispatcher> val) {
    if (!val) HV_THROW(new Base::ArgumentNullException(u"Argument val is NULL"));
    // Declared outside the locked block so that the last release of the old dispatcher, if it is
    // the last, happens after m_DispatcherLock is free.
    Base::SmartPtr<CCallDispatcher> old;
    {
        Base::ScopeLock lock(&m_DispatcherLock);
        old = m_Dispatcher;
        m_Dispatcher = val;
    }
}

Base::SmartPtr<CCallDispatcher> CBaseChannel::get_CallDispatcher() { return CurrentDispatcher(); }

// ---- Procedures ---------------------------------------------------------------------

void CBaseChannel::RegisterRPC(const char16_t* name, Base::SmartPtr<CChannelCallback> callback) {
    if (!name || !*name) HV_THROW(new Base::ArgumentNullException(u"Argument CallbackName is NULL or empty"));
    if (!callback) HV_THROW(new Base::ArgumentNullException(u"Argument Callback is NULL"));
    // The name is kept by the dispatcher and not by the channel, so a dispatcher set later does
    // not receive it from here.
    CurrentDispatcher()->RegisterProcedure(name, callback);
}

int CBaseChannel::UnregisterRPC(const char16_t* name) {
    if (!name || !*name) HV_THROW(new Base::ArgumentNullException(u"Argument CallbackName is NULL or empty"));
    return CurrentDispatcher()->UnregisterProcedure(name);
}

// ---- Calls and replies --------------------------------------------------------------

void CBaseChannel::OfferToCompressor(const Base::SmartPtr<CPacket>& packet, const char16_t* name,
                                     const char16_t* failureLine) {
    // Only calls and replies that are long enough are offered. When compression fails the packet
    // still goes on to the send queue, so a failure costs a log line and not the call.
    if (!get_CompressionEnabled()) return;
    if (packet->m_Type != PacketType::RpcCall && packet->m_Type != PacketType::RpcResponse) return;
    const uint64_t length = packet->m_Parameters->get_Length();
    // 855 bytes give 859 and are left alone; 856 give 860 and are offered.
    if (length + 4 < kCompressionMinimum) return;
    // Matches anywhere in the name, so a longer name that contains the word is also sent
    // uncompressed.
    if (Base::String(name).IndexOf(u"VersionCheck") >= 0) return;  // case-sensitive
    AddCounter(m_Statistics.CompressionInputBytes, length);
    if (!m_Compressor.Compress(packet, get_CompressionType(), get_CompressionLevel())) LogTransport(u"%s", failureLine);
    // Read from the packet after the attempt, so it adds whatever length the parameter block then
    // has, also after a failure.
    AddCounter(m_Statistics.CompressionOutputBytes, packet->m_Parameters->get_Length());
}

// With timeoutMs 0 the call is queued and forgotten, and the result is 0 although it was sent.
// With a timeout the calling thread waits and gets the tracker's result. The IO thread delivers
// replies, so a timed call made on that thread would wait while nobody could complete it.
int CBaseChannel::SendRPC(const char16_t* name, CCallbackParams& params, DWORD timeoutMs) {
    if (!name) HV_THROW(new Base::ArgumentNullException(u"Argument CallbackName is NULL"));
    if (!params.m_Input) HV_THROW(new Base::ArgumentNullException(u"Argument InputBuffer is NULL"));
    // Exactly MAX_PAYLOAD_SIZE is still accepted.
    if (params.m_Input->get_Length() > MAX_PAYLOAD_SIZE)
        HV_THROW(new Base::InvalidArgumentException(u"Input Buffer is too long (> MAX_PAYLOAD_SIZE)"));
    if (GetState() != ChannelState::PeerConnected) return 0;

    // A call number whose call still waits for its reply is skipped, so a
    // late reply can never be taken for another call's.
    Base::SmartPtr<CTrackedRpcRequest> record;
    uint16_t callNumber = 0;
    bool found = false;
    // 65,536 attempts are as many as there are 16-bit numbers. The bound ends the search when all
    // of them are taken.
    for (uint32_t attempt = 0; attempt < 0x10000u && !found; ++attempt) {
        // The counter has 32 bits and the call number keeps the low 16: a counter that moves from
        // 0x1FFFF to 0x20000 gives call number 0. The addition is atomic, so two threads do not
        // draw the same counter value.
        callNumber = static_cast<uint16_t>(s_CallCounter.fetch_add(1) + 1);
        if (timeoutMs == 0) {
            found = !m_Tracker.IsTracked(callNumber);
        } else {
            // The call is tracked before its packet is queued, so even the quickest reply finds
            // its record. A null record is taken to mean that the number is in use.
            record = m_Tracker.TrackCall(callNumber, name, params);
            found = record != nullptr;
        }
    }
    if (!found) {
        LogTransport(u"CBaseChannel::SendRPC - every call number is waiting for a reply, call '%s' not sent", name);
        return 0;
    }

    Base::SmartPtr<CPacket> packet = new CPacket();
    packet->InitRpcCallPacket(callNumber, name, params.m_Input);
    // Counted before the compressor sees the packet, so this is the caller's own length and not
    // what goes over the device.
    AddCounter(m_Statistics.RpcBytesSent, params.m_Input->get_Length());
    OfferToCompressor(packet, name, u"CBaseChannel::SendRPC Compression Failed");

    if (timeoutMs == 0) {
        m_SendQueue.QueuePacket(packet);
        return 0;
    }
    {
        // The peer may have been lost since the first look: that released
        // the callers tracked then, not this one.
        Base::ScopeLock state(&m_StateLock);
        if (m_State != ChannelState::PeerConnected) {
            // The record is passed along with the number, so that the removal names this call and
            // not just its number.
            m_Tracker.Untrack(callNumber, record.Get());
            return 0;
        }
    }
    // Only the check needs the state lock; queueing is done after it is released.
    m_SendQueue.QueuePacket(packet);
    return m_Tracker.WaitForCallToFinish(record, params, timeoutMs);
}

// Reached through CResponseAgent with its lock held. The result 1 means that the request has been
// dealt with, which includes a reply discarded because no peer is connected.
int CBaseChannel::SendResponse(Base::SmartPtr<CRpcRequest> request) {
    if (!request) HV_THROW(new Base::ArgumentNullException(u"Argument Request is NULL"));
    if (GetState() != ChannelState::PeerConnected) {
        LogTransport(u"CBaseChannel::SendResponse - not connected, discarding RPC call '%s', call# %d",
                     request->get_Name(), static_cast<int32_t>(request->get_CallNumber()));
        return 1;
    }
    Base::SmartPtr<Base::ByteArray> output = request->get_Output();
    // A procedure that set no output still gets a reply sent, with an empty block, so the caller
    // at the other end is not left to run into its timeout.
    if (!output) output = new Base::ByteArray(static_cast<uint64_t>(0));
    if (output->get_Length() > MAX_PAYLOAD_SIZE) {
        LogTransport(u"CBaseChannel::SendResponse - reply to '%s', call# %d, is too long (> MAX_PAYLOAD_SIZE); "
                     u"an empty reply is sent",
                     request->get_Name(), static_cast<int32_t>(request->get_CallNumber()));
        output = new Base::ByteArray(static_cast<uint64_t>(0));
    }
    // Keeps the text alive while c_str() is used for the packet and for the compressor.
    const Base::String name = request->get_Name();
    Base::SmartPtr<CPacket> packet = new CPacket();
    packet->InitRpcResponsePacket(request->get_CallNumber(), name.c_str(), output);
    AddCounter(m_Statistics.RpcBytesSent, output->get_Length());
    OfferToCompressor(packet, name.c_str(), u"CBaseChannel::SendResponse Compression Failed");
    m_SendQueue.QueuePacket(packet);
    return 1;
}

// Runs on the IO thread for each call frame. It only unpacks and hands over, so that the thread
// returns soon to its reads, writes and pings.
void CBaseChannel::ProcessRpcCall(Base::SmartPtr<CPacket> packet) {
    if (!packet) HV_THROW(new Base::ArgumentNullException(u"Argument packet is NULL"));
    if (GetState() != ChannelState::PeerConnected) {
        LogTransport(u"CBaseChannel::ProcessRpcCall - not connected, discarding RPC call '%s', call# %d",
                     packet->m_Name, static_cast<int32_t>(packet->m_CallNumber));
        return;
    }
    if (packet->m_CompressionType != CompressionType::None) {
        AddCounter(m_Statistics.DecompressionInputBytes, packet->m_Parameters->get_Length());
        // Replaces the parameter block within the packet, which is why the length is read again
        // afterwards. If it fails the call is dropped here and no reply is made.
        if (!m_Compressor.Decompress(packet)) {
            LogTransport(u"CBaseChannel::ProcessRpcCall Decompression Failed");
            return;
        }
        AddCounter(m_Statistics.DecompressionOutputBytes, packet->m_Parameters->get_Length());
    }
    // Taken after decompression, so it matches RpcBytesSent at the sender, which is counted before
    // compression.
    AddCounter(m_Statistics.RpcBytesReceived, packet->m_Parameters->get_Length());
    Base::SmartPtr<CRpcRequest> request = new CRpcRequest(packet->m_CallNumber, packet->m_Name, packet->m_Parameters);
    // The request gets the agent and not the channel itself, so a procedure that finishes after
    // the channel is destroyed gets 0 from SendResponse and does not touch a dead object.
    CurrentDispatcher()->DispatchRequest(request, Base::SmartPtr<ICallResponseAgent>(m_Agent.Get()));
}

void CBaseChannel::ProcessRpcResponse(Base::SmartPtr<CPacket> packet) {
    if (!packet) HV_THROW(new Base::ArgumentNullException(u"Argument Packet is NULL"));
    if (GetState() != ChannelState::PeerConnected) {
        LogTransport(u"CBaseChannel::ProcessRpcResponse - not connected, discarding RPC call '%s', call# %d",
                     packet->m_Name, static_cast<int32_t>(packet->m_CallNumber));
        return;
    }
    if (packet->m_CompressionType != CompressionType::None) {
        AddCounter(m_Statistics.DecompressionInputBytes, packet->m_Parameters->get_Length());
        if (!m_Compressor.Decompress(packet)) {
            LogTransport(u"CBaseChannel::SendResponse Decompression Failed");
            return;
        }
        AddCounter(m_Statistics.DecompressionOutputBytes, packet->m_Parameters->get_Length());
    }
    AddCounter(m_Statistics.RpcBytesReceived, packet->m_Parameters->get_Length());
    // Hands the reply to the tracker, where the caller in SendRPC is waiting. The name goes along
    // with the number.
    m_Tracker.CompleteCall(packet->m_CallNumber, packet->m_Name, packet->m_Parameters);
}

// ---- IO thread ----------------------------------------------------------------------

DWORD CBaseChannel::IOThread() {
    // This one thread does the reads, the writes and the timing of pings for the channel, so a
    // delay here shows up as a longer round trip.
    Os::SetCurrentThreadPriority(Win32::THREAD_PRIORITY_TIME_CRITICAL);
    LogTransport(u"CBaseChannel - IOThread starting...");
    m_LastPongTick = 0;
    m_LastPingTick = 0;
    // A failure here does not end the thread; BeginReceive tries to get the buffer again.
    if (!m_ReadOperation.m_Buffer && !m_ReadOperation.Prepare(kReadBufferSize))
        LogTransport(u"CBaseChannel - no memory for the receive buffer");

    while (m_Running.load()) {
        // Each pass is guarded by itself, and a return inside the lambda ends only that pass; the
        // loop ends through m_Running alone.
        Platform::CallGuarded(u"CBaseChannel::IOThread", [&] {
            const ChannelState state = GetState();
            if (state == ChannelState::NotInitialized) {
                PassNotInitialized();
                return;
            }
            // The cases of the switch below are positions in this array, so the two must be
            // changed together.
            Os::Waitable* handles[4] = {m_WriteOperation.GetEvent(), m_ReadOperation.GetEvent(),
                                        m_SendQueue.GetEvent(), &m_WakeEvent};
            const DWORD r = Os::WaitForMultiple(
                handles, 4, false, state == ChannelState::PeerConnected ? kWaitConnected : kWaitDeviceReady);
            // After a stop nothing more is started on the device. An operation still open is
            // settled by FinishOnStop, which goes by the operation fields and not by the event
            // just taken.
            if (!m_Running.load()) return;
            switch (r) {
                case Win32::WAIT_OBJECT_0: OnWriteEvent(); break;
                case Win32::WAIT_OBJECT_0 + 1: OnReadEvent(); break;
                case Win32::WAIT_OBJECT_0 + 2:
                    // When a write is under way this signal can be dropped: WritePieceDone calls
                    // SendNextPacket after the last piece and finds the queued packet then.
                    if (!m_WriteOperation.m_InProgress) SendNextPacket();
                    break;
                case Win32::WAIT_OBJECT_0 + 3:
                case Win32::WAIT_TIMEOUT: break;
                default:
                    LogTransport(u"CBaseChannel - wait failed: %d", static_cast<int32_t>(r));
                    // Keeps a wait that fails every time from using up the processor at this
                    // thread's high priority.
                    Os::Sleep(10);
                    break;
            }
            // The handler may have run into a device failure; there is then no device to ping
            // through until PassNotInitialized has succeeded.
            if (GetState() != ChannelState::NotInitialized) RunTimers();
        });
    }
    FinishOnStop();
    LogTransport(u"CBaseChannel - IOThread ending.");
    return 1;
}

// One attempt to get from NotInitialized to DeviceReady. Each way out that cannot go on waits
// briefly on m_WakeEvent first, so the loop neither spins nor delays a stop.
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
    // The result is not looked at; CheckConnection on the next line decides whether the device can
    // be used.
    m_Device->Initialize(kDeviceInitializeTimeout);
    if (m_Device->CheckConnection() != 1) {
        Os::WaitForSingle(&m_WakeEvent, kRetryDeviceMs);
        return;
    }
    LogTransport(u"CBaseChannel - Device Initialized.");
    if (!ChangeState(ChannelState::DeviceReady)) return;  // being stopped
    // The rest of a frame whose writing Stop cut short goes first.
    if (m_WritePacket && m_WritePieceIndex < m_WritePieceCount) StartWritePiece();
    // Each step above and below may fail and put the channel back to NotInitialized through
    // DeviceFailure, so the state is looked at again before the device is used further.
    if (GetState() == ChannelState::NotInitialized) return;
    BeginReceive();
    if (GetState() == ChannelState::NotInitialized) return;
    // Packets may have been queued while the device was away, so the queue is tried once without
    // waiting for its event.
    if (!m_WriteOperation.m_InProgress) SendNextPacket();
    if (GetState() != ChannelState::NotInitialized) RunTimers();
}

// Pings go out without a peer too: the pong that answers one is what moves the channel to
// PeerConnected.
void CBaseChannel::RunTimers() {
    const DWORD now = m_Clock->GetTickCount();
    const ChannelState state = GetState();
    // Widened to 64 bits so that the unsigned tick distance and the setting compare by value.
    const int64_t interval =
        state == ChannelState::PeerConnected ? get_PingIntervalConnected() : get_PingIntervalIdle();
    if (static_cast<int64_t>(Os::TickDistance(now, m_LastPingTick)) > interval &&
        m_SendQueue.GetPingCount() < kMaxQueuedPings) {
        Base::SmartPtr<CPacket> ping = new CPacket();
        ping->m_Type = PacketType::Ping;
        // The peer sends this value back in its pong, so the round trip is measured on this
        // computer's clock alone and the two clocks need not agree.
        ping->m_Value = m_Clock->GetTickCount();
        m_SendQueue.QueuePacket(ping);
        m_LastPingTick = now;
    }
    if (state == ChannelState::PeerConnected) {
        const DWORD sincePong = Os::TickDistance(now, m_LastPongTick);
        // With the default of 120,000 ms, a last pong exactly 120,000 ms old still counts as
        // connected; 120,001 ms loses the peer.
        if (static_cast<int64_t>(sincePong) > static_cast<int64_t>(get_PeerTimeout())) {
            LogTransport(u"CBaseChannel - Lost Peer (lastAck: %d)!", static_cast<int32_t>(sincePong));
            // Goes back one step only: the device stays in use, reads continue, and pings return
            // to the idle interval, so a timely pong can connect the peer again.
            ChangeState(ChannelState::DeviceReady);
        }
    }
}

// ---- Receiving ----------------------------------------------------------------------

void CBaseChannel::BeginReceive() {
    // Starts one read; OnReadEvent and PassNotInitialized call it only when no other read is open,
    // as there is a single read operation.
    if (!m_ReadOperation.m_Buffer && !m_ReadOperation.Prepare(kReadBufferSize)) {
        LogTransport(u"CBaseChannel - no memory for the receive buffer");
        DeviceFailure(false);
        return;
    }
    // Without a peer, calls and replies would be discarded anyway, so the reader is told not to
    // keep large bodies.
    m_Reader.set_DiscardLargeBodies(GetState() != ChannelState::PeerConnected ? 1 : 0);
    uint32_t room = 0;
    // While a parameter block is being received the reader may offer room inside that block, which
    // saves copying from the engine's buffer.
    uint8_t* target = m_Reader.GetDirectBuffer(kDirectReadChunk, &room);
    // ConsumeReadBytes needs this later to know where the bytes went: already in the packet, or in
    // the engine's buffer and still to be parsed.
    m_ReadDirect = target != nullptr && room > 0;
    if (!m_ReadDirect) {
        target = m_ReadOperation.m_Buffer;
        room = m_ReadOperation.m_Capacity;
    }
    m_ReadOperation.m_CompletedSynchronously = 0;
    m_ReadOperation.m_Transferred = 0;
    // Set before the read begins, because OnReadEvent ignores a signal when no read is marked as
    // open.
    m_ReadPending = true;
    DWORD transferred = 0;
    const DeviceResult r = m_Device->Read(target, room, &transferred, m_ReadOperation.GetOverlapped());
    if (r == DeviceResult::Done) {
        // The bytes are not handled here but when the event is taken, so a device that always
        // finishes at once does not make BeginReceive and ConsumeReadBytes call each other ever
        // deeper.
        m_ReadOperation.m_CompletedSynchronously = 1;
        m_ReadOperation.m_Transferred = transferred;
    } else if (r == DeviceResult::Failed) {
        m_ReadPending = false;
        // Must come before DeviceFailure, which resets the reader.
        m_Reader.ReportReadFailure();
        DeviceFailure(false);
    }
    // Pending or timed out: the event reports the completion.
}

void CBaseChannel::OnReadEvent() {
    if (!m_ReadPending) return;  // a signal left from an operation already dealt with
    uint32_t count = 0;
    if (m_ReadOperation.m_CompletedSynchronously) {
        count = m_ReadOperation.m_Transferred;
    } else {
        DWORD transferred = 0;
        const DeviceResult r = m_Device->GetAsyncResult(m_ReadOperation.GetOverlapped(), &transferred);
        // m_ReadPending stays set, so the next signal looks at the same read again.
        if (r == DeviceResult::Pending) return;
        // A timeout is a failure here, unlike in OnWriteEvent, where a partly finished write is
        // carried on.
        if (r != DeviceResult::Done) {
            m_ReadPending = false;
            m_Reader.ReportReadFailure();
            DeviceFailure(false);
            return;
        }
        count = transferred;
    }
    // Cleared before the bytes are used, since BeginReceive below marks the next read.
    m_ReadPending = false;
    // False means that DeviceFailure has already run and the device must not be read again in this
    // pass.
    if (!ConsumeReadBytes(count)) return;
    if (GetState() != ChannelState::NotInitialized) BeginReceive();
}

// Takes the bytes of one finished read. A read may hold several frames, or part of one; the reader
// keeps an unfinished frame until the next read. Gives false only after a DeviceFailure.
bool CBaseChannel::ConsumeReadBytes(uint32_t count) {
    if (m_ReadDirect) {
        m_ReadDirect = false;
        if (!m_Reader.CommitDirect(count)) {
            LogTransport(u"CBaseChannel - Error Receiving Payload.");
            // The stream can no longer be followed, so the device is closed as well and not just
            // cancelled.
            DeviceFailure(true);
            return false;
        }
        return true;
    }
    const uint8_t* data = m_ReadOperation.m_Buffer;
    uint32_t at = 0;
    while (at < count) {
        // Set again for each frame because a frame can change the state: a pong early in the
        // buffer may connect the peer, and a call behind it in the same buffer must then be kept.
        m_Reader.set_DiscardLargeBodies(GetState() != ChannelState::PeerConnected ? 1 : 0);
        uint32_t used = 0;
        const FrameReadResult r = m_Reader.Feed(data + at, count - at, &used);
        // The reader stops after one result, so the rest of the buffer is fed from here in the
        // next turn.
        at += used;
        switch (r) {
            case FrameReadResult::NeedMore:
            case FrameReadResult::Malformed:  // already logged; the stream goes on
                break;
            case FrameReadResult::Frame: {
                AddCounter(m_Statistics.PacketsReceived, 1);
                AddCounter(m_Statistics.BytesReceived, m_Reader.GetLastFrameSize());
                HandleFrame(m_Reader.TakePacket());
                break;
            }
            case FrameReadResult::Discarded: {
                AddCounter(m_Statistics.PacketsReceived, 1);
                AddCounter(m_Statistics.BytesReceived, m_Reader.GetLastFrameSize());
                // The discarded frame is still counted as received and taken from the reader.
                LogDiscarded(m_Reader.TakePacket());
                break;
            }
            case FrameReadResult::Refused:  // already logged
                DeviceFailure(true);
                return false;
        }
        if (used == 0 && r == FrameReadResult::NeedMore) break;  // cannot happen; never spin
    }
    return true;
}

void CBaseChannel::LogDiscarded(const Base::SmartPtr<CPacket>& packet) {
    if (!packet) return;
    if (packet->m_Type == PacketType::RpcCall) {
        LogTransport(u"CBaseChannel::ProcessRpcCall - not connected, discarding RPC call '%s', call# %d",
                     packet->m_Name, static_cast<int32_t>(packet->m_CallNumber));
    } else {
        LogTransport(u"CBaseChannel::ProcessRpcResponse - not connected, discarding RPC call '%s', call# %d",
                     packet->m_Name, static_cast<int32_t>(packet->m_CallNumber));
    }
}

void CBaseChannel::HandleFrame(Base::SmartPtr<CPacket> packet) {
    if (!packet) return;
    switch (packet->m_Type) {
        case PacketType::Ping: {
            // The value goes back unchanged, as it is a tick of the sender's clock and means
            // nothing here.
            Base::SmartPtr<CPacket> pong = new CPacket();
            pong->m_Type = PacketType::Pong;
            pong->m_Value = packet->m_Value;
            m_SendQueue.QueuePacket(pong);
            break;
        }
        case PacketType::Pong: {
            const DWORD now = m_Clock->GetTickCount();
            // Taken from any pong, however late, so slow answers still hold an existing
            // connection. It also has to be set before ChangeState: RunTimers would otherwise
            // measure from an old tick and could drop the new peer at once.
            m_LastPongTick = now;
            // Only a quick answer makes the connection. With the default of 2000 ms, a ping of
            // tick 10,000 connects when its pong comes at 11,999 but not at 12,000.
            if (GetState() == ChannelState::DeviceReady &&
                static_cast<int64_t>(Os::TickDistance(now, packet->m_Value)) <
                    static_cast<int64_t>(get_MaxRoundTripTime())) {
                LogTransport(u"CBaseChannel - Peer Connected");
                ChangeState(ChannelState::PeerConnected);
            }
            break;
        }
        case PacketType::RpcCall: ProcessRpcCall(packet); break;
        case PacketType::RpcResponse: ProcessRpcResponse(packet); break;
        default: break;
    }
}

// ---- Sending ------------------------------------------------------------------------

void CBaseChannel::SendNextPacket() {
    // A frame the device accepts leaves m_InProgress set, even when the write finished at once, so
    // the loop normally starts one frame and ends. A device failure ends it through the state.
    while (!m_WriteOperation.m_InProgress && GetState() != ChannelState::NotInitialized) {
        Base::SmartPtr<CPacket> packet = m_SendQueue.DequeuePacket();
        if (!packet) return;
        WritePacket(packet);
        // A frame that cannot go out is dropped; take the next one then.
    }
}

// Lays out one frame and starts its first piece. Returning without starting drops the frame, and
// SendNextPacket then takes the next one.
void CBaseChannel::WritePacket(Base::SmartPtr<CPacket> packet) {
    if (!packet->IsSendable()) {
        LogTransport(u"CBaseChannel - frame of type %d too large to send, dropped", static_cast<int32_t>(packet->m_Type));
        return;
    }
    const uint32_t size = packet->GetFrameSize();
    const uint64_t params = packet->m_Parameters->get_Length();
    // From 65,536 bytes on, the frame goes out as three pieces: fields, parameters, trailer.
    // Smaller frames are copied whole into the send buffer.
    const bool gather = (packet->m_Type == PacketType::RpcCall || packet->m_Type == PacketType::RpcResponse) &&
                        params >= kGatherThreshold;
    // The send buffer only grows; a large parameter block is written from its
    // own array, so the buffer then holds only the fields before it.
    const uint32_t bufferSize = gather ? size - static_cast<uint32_t>(params) : size;
    if (m_WriteOperation.m_Capacity < bufferSize && !m_WriteOperation.Prepare(bufferSize)) {
        LogTransport(u"CBaseChannel - no memory for a frame of %u bytes, dropped", size);
        return;
    }
    m_WriteOperation.m_Size = size;
    m_WriteOperation.m_CompletedSynchronously = 0;
    m_WriteOperation.m_InProgress = 0;
    m_WriteOperation.m_Transferred = 0;
    m_WriteOperation.m_Done = 0;
    uint8_t* buffer = m_WriteOperation.m_Buffer;
    if (gather) {
        // The fields before the parameters, from the same packet without its
        // parameters, with Length and M set to the real ones.
        CPacket head;
        // Fields that Serialize writes before the parameters must be copied here too, or large
        // frames would differ from small ones.
        head.m_Type = packet->m_Type;
        head.m_CompressionType = packet->m_CompressionType;
        head.m_Flags = packet->m_Flags;
        head.m_CallNumber = packet->m_CallNumber;
        head.m_Name = packet->m_Name;
        const uint32_t headSize = head.GetFrameSize();  // fields + empty block + trailer
        // An empty block must make the head exactly as long as the frame without its parameters;
        // if not, the offsets used below would be wrong.
        if (headSize != bufferSize || !head.Serialize(buffer, headSize)) {
            LogTransport(u"CBaseChannel - frame could not be serialized, dropped");
            return;
        }
        // Serialize wrote the length for an empty block. The real one, at offset 8, is the whole
        // frame without its header.
        PutU32(buffer + 8, size - kPacketHeaderSize);
        // The parameter count is the last 4 bytes before the head's trailer, and was written as 0.
        PutU32(buffer + headSize - kPacketTrailerSize - 4, static_cast<uint32_t>(params));
        // The head's own trailer is left out of this piece, because the trailer has to follow the
        // parameters; the third piece supplies it.
        m_WritePieces[0] = {buffer, headSize - kPacketTrailerSize};
        m_WritePieces[1] = {packet->m_Parameters->get_Data(), static_cast<uint32_t>(params)};
        m_WritePieces[2] = {m_Trailer, kPacketTrailerSize};
        m_WritePieceCount = 3;
    } else {
        if (!packet->Serialize(buffer, size)) {
            LogTransport(u"CBaseChannel - frame could not be serialized, dropped");
            return;
        }
        m_WritePieces[0] = {buffer, size};
        m_WritePieceCount = 1;
    }
    // Holds the packet until the last piece is out, since the second piece points into its
    // parameter array.
    m_WritePacket = packet;
    m_WritePieceIndex = 0;
    m_WritePieceDone = 0;
    m_WriteFrameSize = size;
    StartWritePiece();
}

// Writes what is left of the current piece. For a piece of 1000 bytes with 400 done, it writes 600
// from offset 400.
void CBaseChannel::StartWritePiece() {
    const WritePiece& piece = m_WritePieces[m_WritePieceIndex];
    m_WriteOperation.m_CompletedSynchronously = 0;
    m_WriteOperation.m_Transferred = 0;
    // Set before the call, so that a completion signal is not taken for one left over from an
    // earlier write.
    m_WriteOperation.m_InProgress = 1;
    DWORD transferred = 0;
    const DeviceResult r = m_Device->Write(piece.data + m_WritePieceDone, piece.size - m_WritePieceDone,
                                           &transferred, m_WriteOperation.GetOverlapped());
    switch (r) {
        case DeviceResult::Done:
            // Completion is still taken from the event.
            m_WriteOperation.m_CompletedSynchronously = 1;
            m_WriteOperation.m_Transferred = transferred;
            break;
        case DeviceResult::Failed:
            // The failure is handled at once, and DeviceFailure drops the frame.
            m_WriteOperation.m_InProgress = 0;
            DeviceFailure(false);
            break;
        case DeviceResult::Pending:
        // The write stays marked as open and OnWriteEvent finds out later how it ended.
        case DeviceResult::TimedOut:
            break;
    }
}

void CBaseChannel::OnWriteEvent() {
    if (!m_WriteOperation.m_InProgress) return;  // a signal left from an operation already dealt with
    if (m_WriteOperation.m_CompletedSynchronously) {
        // A write that finished at once is taken as having written all that was asked for.
        WritePieceDone(m_WritePieces[m_WritePieceIndex].size - m_WritePieceDone);
        return;
    }
    DWORD transferred = 0;
    const DeviceResult r = m_Device->GetAsyncResult(m_WriteOperation.GetOverlapped(), &transferred);
    switch (r) {
        case DeviceResult::Failed:
            m_WriteOperation.m_InProgress = 0;
            LogTransport(u"CBaseChannel - Send Error.");
            DeviceFailure(false);
            return;
        case DeviceResult::Pending:
            return;  // still running; its event comes later
        case DeviceResult::TimedOut: {
            // Did not complete: what went out is kept, the rest follows.
            const uint32_t left = m_WritePieces[m_WritePieceIndex].size - m_WritePieceDone;
            // With 600 bytes left and 200 written, m_WritePieceDone grows by 200 and the next
            // write asks for the remaining 400.
            if (transferred < left) {
                m_WritePieceDone += transferred;
                StartWritePiece();
                return;
            }
            // The timeout came, but the piece was complete all the same.
            WritePieceDone(left);
            return;
        }
        case DeviceResult::Done:
            WritePieceDone(m_WritePieces[m_WritePieceIndex].size - m_WritePieceDone);
            return;
    }
}

void CBaseChannel::WritePieceDone(uint32_t transferred) {
    (void)transferred;
    // Must be cleared first, because SendNextPacket does nothing while a write is marked as open.
    m_WriteOperation.m_InProgress = 0;
    m_WritePieceDone = 0;
    ++m_WritePieceIndex;
    if (m_WritePieceIndex < m_WritePieceCount) {
        StartWritePiece();
        return;
    }
    // Counted only after the last piece, so a frame that was cut off is not in the statistics.
    AddCounter(m_Statistics.BytesSent, m_WriteFrameSize);
    AddCounter(m_Statistics.PacketsSent, 1);
    // Lets go of the packet and its parameter array; the device has finished with them.
    m_WritePacket = nullptr;
    m_WritePieceCount = 0;
    m_WritePieceIndex = 0;
    SendNextPacket();
}

// ---- Failures and the end of the IO thread ------------------------------------------

void CBaseChannel::DeviceFailure(bool closeDevice) {
    if (m_Device) {
        // Comes before m_WritePacket is released, because an open write may still be reading from
        // the packet's array.
        m_Device->CancelPendingOperations();
        if (closeDevice) m_Device->Close();
    }
    m_ReadPending = false;
    m_ReadDirect = false;
    m_WriteOperation.m_InProgress = 0;
    m_WritePacket = nullptr;
    m_WritePieceCount = 0;
    m_WritePieceIndex = 0;
    m_WritePieceDone = 0;
    // Takes away signals of the cancelled operations, which would otherwise wake the loop after
    // the restart.
    m_ReadOperation.GetEvent()->Reset();
    m_WriteOperation.GetEvent()->Reset();
    // A frame received in part is given up, as its remaining bytes cannot be expected from a
    // restarted device.
    m_Reader.Reset();
    // Last, because it may run the status callback, which then finds the fields above already
    // settled.
    ChangeState(ChannelState::NotInitialized);
}

void CBaseChannel::FinishOnStop() {
    if (!m_Device) return;
    Platform::CallGuarded(u"CBaseChannel::FinishOnStop", [&] {
        m_Device->CancelPendingOperations();
        // The write: what went out before the cancel is kept; a later Start
        // writes the rest of the frame first.
        if (m_WriteOperation.m_InProgress) {
            m_WriteOperation.m_InProgress = 0;
            const uint32_t left = m_WritePieces[m_WritePieceIndex].size - m_WritePieceDone;
            // Stands as it is for a write that finished at once or is reported as done; only a
            // timeout gives a smaller count.
            uint32_t written = left;
            bool failed = false;
            if (!m_WriteOperation.m_CompletedSynchronously) {
                DWORD transferred = 0;
                const DeviceResult r = m_Device->GetAsyncResult(m_WriteOperation.GetOverlapped(), &transferred);
                if (r == DeviceResult::TimedOut) written = std::min<uint32_t>(transferred, left);
                else if (r != DeviceResult::Done) failed = true;
            }
            if (failed) {
                // The device failed: the frame is lost with the stream.
                m_WritePacket = nullptr;
                // With no pieces left, a later Start does not try to resume this frame.
                m_WritePieceCount = 0;
                m_WritePieceIndex = 0;
                m_WritePieceDone = 0;
                m_Reader.Reset();
                m_ReadPending = false;
            } else if (written < left) {
                // The packet and the piece index stay, so PassNotInitialized resumes at this byte
                // and the peer receives the frame without a gap.
                m_WritePieceDone += written;
            } else {
                // The piece is complete. If it was the last one the frame is counted as sent;
                // otherwise a later Start goes on with the next piece.
                m_WritePieceDone = 0;
                ++m_WritePieceIndex;
                if (m_WritePieceIndex >= m_WritePieceCount) {
                    AddCounter(m_Statistics.BytesSent, m_WriteFrameSize);
                    AddCounter(m_Statistics.PacketsSent, 1);
                    m_WritePacket = nullptr;
                    m_WritePieceCount = 0;
                    m_WritePieceIndex = 0;
                }
            }
        }
        // The read: bytes that arrived before the cancel are taken, so the
        // reader keeps its place in the stream.
        if (m_ReadPending) {
            m_ReadPending = false;
            uint32_t count = 0;
            bool ok = false;
            if (m_ReadOperation.m_CompletedSynchronously) {
                count = m_ReadOperation.m_Transferred;
                ok = true;
            } else {
                DWORD transferred = 0;
                const DeviceResult r = m_Device->GetAsyncResult(m_ReadOperation.GetOverlapped(), &transferred);
                // Any result other than Done or Failed takes no bytes and leaves the reader where
                // it was.
                if (r == DeviceResult::Done) {
                    count = transferred;
                    ok = true;
                } else if (r == DeviceResult::Failed) {
                    m_Reader.Reset();
                }
            }
            // m_Running is 0 by now, so ChangeState refuses PeerConnected even if these bytes hold
            // a pong, and calls among them are discarded.
            if (ok && count > 0) ConsumeReadBytes(count);
            // Also needed when no bytes came, since ConsumeReadBytes clears the flag only when it
            // is called.
            m_ReadDirect = false;
        }
        // A later Start uses the same events, and an old signal would wake its loop for an
        // operation already settled here.
        m_ReadOperation.GetEvent()->Reset();
        m_WriteOperation.GetEvent()->Reset();
    });
    // Whatever the last passes did to the state, the thread leaves it at NotInitialized, so the
    // next Start begins in PassNotInitialized.
    Base::ScopeLock state(&m_StateLock);
    m_State = ChannelState::NotInitialized;
}

}  // namespace Transports
