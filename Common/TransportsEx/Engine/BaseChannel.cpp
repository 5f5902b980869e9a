// GCC 12 misreads the release of an object with a virtual base as an
// overflow when the address sanitizer is on (-Wstringop-overflow); the
// warning is wrong and only appears in that build.
#if defined(__GNUC__) && !defined(__clang__) && defined(__SANITIZE_ADDRESS__)
#pragma GCC diagnostic ignored "-Wstringop-overflow"
#endif

#include "TransportsEx/Engine/BaseChannel.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <poll.h>
#include <shared_mutex>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <unistd.h>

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

constexpr DWORD kDeviceInitializeTimeout = 3000;
constexpr DWORD kWaitConnected = 3000;
constexpr DWORD kWaitDeviceReady = 200;
constexpr DWORD kRetryDeviceMs = 25;
constexpr DWORD kIdleNoStartMs = 100;
constexpr int kMaxQueuedPings = 5;
// Calls kept while the peer is not confirmed yet: a few, of at most 64 KiB
// each (larger bodies are dropped by the frame reader while not connected).
constexpr size_t kMaxEarlyCalls = 16;
// What one read of the device asks for: into the engine's buffer for headers
// and small frames, or straight into the parameter block being received.
constexpr uint32_t kReadBufferSize = 64 * 1024;
// A parameter block being received grows by itself only as its bytes arrive,
// never to what its header announces, so a peer cannot make this side hold
// memory it has not sent: room for kDirectFirstRoom bytes at first, then,
// whenever less than kDirectMinRoom is left, room for three times what
// arrived so far (at most four times the bytes received, plus 1 MiB).
constexpr uint64_t kDirectFirstRoom = 1024 * 1024;
constexpr uint64_t kDirectMinRoom = 64 * 1024;
// Parameter blocks from this size on are written from the packet's own
// array (no copy into the send buffer).
constexpr uint64_t kGatherThreshold = 64 * 1024;
// The most one device write is given.
constexpr uint32_t kWriteSlice = 256 * 1024;
// Reads and writes that complete at once are handled in a row, up to this
// many, before the thread looks at its other events again.
constexpr int kInlineOperations = 32;
// The readiness path: one gathered write takes at most this many frames
// (and no further frame once this many bytes are gathered).
constexpr size_t kBatchFrames = 16;
constexpr uint64_t kBatchBytes = 4 * 1024 * 1024;
constexpr uint32_t kBatchSlices = 48;
// The IO thread's nice level ("time-critical"), where the system permits it.
constexpr int kIoThreadNice = -20;
// Calls and replies with parameter blocks up to this size may be written by
// the thread that sends them (see SendPacket).
constexpr uint64_t kDirectWriteMaxBytes = 64 * 1024;

// Whether this thread holds its channel's m_PassLock (one of a channel's two
// IO threads; set and read by that thread only).
thread_local bool t_OwnsPasses = false;
// The channel whose held quick call this thread runs now (RunHeldCalls): its
// replies are queued, and go out together in the pass's next write.
thread_local const void* t_RunsCallsOf = nullptr;

int64_t SteadyMicros() {
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

timespec MicrosToTimespec(int64_t micros) {
    timespec t{};
    if (micros < 0) micros = 0;
    t.tv_sec = static_cast<time_t>(micros / 1000000);
    t.tv_nsec = static_cast<long>((micros % 1000000) * 1000);
    return t;
}

const char16_t* StateText(ChannelState state) {
    switch (state) {
        case ChannelState::NotInitialized: return u"CBaseChannel::ChangeState NotInitialized";
        case ChannelState::DeviceReady: return u"CBaseChannel::ChangeState DeviceReady";
        case ChannelState::PeerConnected: return u"CBaseChannel::ChangeState PeerConnected";
    }
    return u"CBaseChannel::ChangeState NotInitialized";
}

ChannelStatus StatusOf(ChannelState state) {
    return state == ChannelState::PeerConnected ? ChannelStatusPeerConnected : ChannelStatusNoPeer;
}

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
    explicit CResponseAgent(CBaseChannel* channel) : m_Channel(channel) {}

    // Replies of several workers are sent side by side.
    int SendResponse(Base::SmartPtr<CRpcRequest> request) override {
        std::shared_lock<std::shared_mutex> lock(m_Lock);
        if (!m_Channel) return 0;
        return m_Channel->QueueResponse(request);
    }
    // Waits for the replies being sent and forgets the channel.
    void Detach() {
        std::unique_lock<std::shared_mutex> lock(m_Lock);
        m_Channel = nullptr;
    }

private:
    std::shared_mutex m_Lock;
    CBaseChannel* m_Channel;
};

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
      m_DirectTaken(0),
      m_DirectRoomLeft(0),
      m_WritePieceCount(0),
      m_WritePieceIndex(0),
      m_WritePieceDone(0),
      m_WriteLength(0),
      m_WriteFrameSize(0),
      m_Trailer{static_cast<uint8_t>(kPacketTrailer & 0xFF), static_cast<uint8_t>(kPacketTrailer >> 8)},
      m_LastPongTick(0),
      m_LastPingTick(0),
      m_LastHeardTick(0),
      m_HeardTickSet(false),
      m_PeerSpoke(false),
      m_PingDue(false),
      m_Epoll(-1),
      m_WaitFd(-1),
      m_DeviceFd(-1),
      m_Readiness(false),
      m_WriteBlocked(false),
      m_Readable(false),
      m_MoreWork(false),
      m_OutDone(0),
      m_WakeEvent(Os::EventReset::Auto, false) {
    // The virtual base was built with the default callback; this one is the
    // owner's.
    set_StatusCallback(statusCallback);
    m_Dispatcher = dispatcher ? dispatcher : Base::SmartPtr<CCallDispatcher>(new CCallDispatcher());
    m_Agent = new CResponseAgent(this);
    m_AsChannel = this;
    m_SendQueue.set_RoomLimit(kMaxQueuedBulkBytes);
}

CBaseChannel::~CBaseChannel() {
    // A procedure still running on the dispatcher finds no channel for its
    // reply from here on.
    m_Agent->Detach();
    Stop();
}

void CBaseChannel::AddCounter(uint64_t& counter, uint64_t value) {
    std::atomic_ref<uint64_t>(counter).fetch_add(value, std::memory_order_relaxed);
}

void CBaseChannel::CountFrameWritten(CPacket* packet, uint64_t frameSize) {
    if (packet && packet->m_WriteCounted.exchange(true, std::memory_order_relaxed)) return;
    AddCounter(m_Statistics.BytesSent, frameSize);
    AddCounter(m_Statistics.PacketsSent, 1);
}

// ---- Start and Stop -----------------------------------------------------------------

int CBaseChannel::Start() {
    Base::ScopeLock startStop(&m_StartStopLock);
    if (m_IOThread) return 0;
    m_Running.store(1);
    // A peer lost in an earlier run keeps the device from starting again only
    // within that run: a channel started anew connects anew.
    m_DeviceStartAllowed.store(1);

    bool startedPool = false;
    if (m_CompressionEnabled.load(std::memory_order_relaxed) && !m_Compressor.m_PoolReady) {
        // A pool made by an earlier Start is started again, so the reference
        // that sending threads read is never replaced.
        if (!m_Compressor.m_Pool) m_Compressor.m_Pool = new Platform::CWorkerParallelPool();
        if (!m_Compressor.m_Pool->Start(m_Compressor.m_ProcessorCount)) {
            m_Running.store(0);
            return 0;
        }
        m_Compressor.m_PoolReady = 1;
        startedPool = true;
    }

    Base::SmartPtr<CCallDispatcher> dispatcher = CurrentDispatcher();
    if (!dispatcher->Initialize(m_Queue0ThreadCount.load(std::memory_order_relaxed), m_Queue1ThreadCount.load(std::memory_order_relaxed))) {
        if (startedPool) StopCompressorPool();
        m_Running.store(0);
        return 0;
    }
    {
        Base::ScopeLock lock(&m_DispatcherLock);
        m_StartedDispatcher = dispatcher;
    }

    m_PassesBegun = false;
    m_PassesOver = false;
    m_StandbyReady.store(false);
    auto thread = std::make_unique<Os::Thread>();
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
    // Without a standby the IO thread runs no call itself.
    auto standby = std::make_unique<Os::Thread>();
    if (standby->Start(
            [this]() -> DWORD {
                RunPasses(false);
                return 1;
            },
            "HvChannelIO")) {
        m_StandbyThread = std::move(standby);
        m_StandbyReady.store(true);
    }
    return 1;
}

int CBaseChannel::Stop() {
    // The flag is cleared under the start/stop lock: a Start running on
    // another thread either finished before (and its IO thread is ended
    // here) or starts after this Stop, never with the flag cleared between
    // its own setting and this Stop's wait.
    Base::ScopeLock startStop(&m_StartStopLock);
    m_Running.store(0);
    {
        Base::ScopeLock state(&m_StateLock);
        m_State = ChannelState::NotInitialized;
    }
    WakeIOThread();
    KickReader();
    m_SendQueue.WakeRoomWaiters();
    m_RunSeq.fetch_add(1);
    (void)Os::FutexWake(m_RunSeq, INT_MAX);

    if (!m_IOThread) return 0;
    if (m_IOThread->IsCurrentThread() || (m_StandbyThread && m_StandbyThread->IsCurrentThread())) {
        // The IO thread cannot wait for itself: it ends when it returns to
        // its loop; the rest of Stop needs another call from another thread.
        LogTransport(u"CBaseChannel::Stop - called on the IO thread; the IO thread ends, the channel is not stopped");
        return 0;
    }
    m_IOThread->Join(Win32::INFINITE);
    m_IOThread.reset();
    if (m_StandbyThread) m_StandbyThread->Join(Win32::INFINITE);
    m_StandbyThread.reset();
    m_StandbyReady.store(false);

    Base::SmartPtr<CCallDispatcher> started;
    {
        Base::ScopeLock lock(&m_DispatcherLock);
        started = m_StartedDispatcher;
        m_StartedDispatcher = nullptr;
    }
    if (started) started->Shutdown();
    StopCompressorPool();
    m_Tracker.CancelAllCalls();
    return 1;
}

void CBaseChannel::StopCompressorPool() {
    if (m_Compressor.m_Pool && m_Compressor.m_Pool->IsRunning()) m_Compressor.m_Pool->Stop();
    m_Compressor.m_PoolReady = 0;
}

// ---- State ----------------------------------------------------------------------------

ChannelState CBaseChannel::GetState() {
    Base::ScopeLock state(&m_StateLock);
    return m_State;
}

ChannelStatus CBaseChannel::GetStatus() { return StatusOf(GetState()); }

bool CBaseChannel::ChangeState(ChannelState newState) {
    ChannelStatus oldStatus;
    ChannelStatus newStatus;
    {
        Base::ScopeLock state(&m_StateLock);
        if (newState == m_State) return true;
        // Stop has set NotInitialized (or is about to): nothing else is taken.
        if (!m_Running.load() && newState != ChannelState::NotInitialized) return false;
        const ChannelState oldState = m_State;
        oldStatus = StatusOf(oldState);
        m_State = newState;
        newStatus = StatusOf(newState);
        if (oldState == ChannelState::PeerConnected) {
            if (!m_AutoReconnect.load(std::memory_order_relaxed)) m_DeviceStartAllowed.store(0);
            m_Tracker.CancelAllCalls();
        }
        LogTransport(u"%s", StateText(newState));
    }
    // A caller reading for its reply stops (its call was cancelled), and so
    // does a sender waiting for room in the queue.
    if (newState != ChannelState::PeerConnected) {
        KickReader();
        m_SendQueue.WakeRoomWaiters();
    }
    if (oldStatus != newStatus) m_AsChannel->ReportStatusNow(newStatus);
    return true;
}

ChannelStatistics CBaseChannel::GetStatistics() {
    ChannelStatistics copy;
    uint64_t* from = &m_Statistics.BytesSent;
    uint64_t* to = &copy.BytesSent;
    for (int i = 0; i < 10; ++i)
        to[i] = std::atomic_ref<uint64_t>(from[i]).load(std::memory_order_relaxed);
    return copy;
}

int CBaseChannel::GetQueuedRpcCount() { return m_SendQueue.GetRpcCount(); }

int CBaseChannel::GetQueuedPingCount() { return m_SendQueue.GetPingCount(); }

uint64_t CBaseChannel::GetQueuedRpcBytes() { return m_SendQueue.GetRpcBytes(); }

void CBaseChannel::EndConnection() {
    LogTransport(u"CBaseChannel - the connection was ended: the link is gone");
    m_DeviceStartAllowed.store(0);
    // The device's close wakes the IO thread, which ends the stream at once.
    if (m_Device) m_Device->Close();
    WakeIOThread();
}

void CBaseChannel::WakeIOThread() {
    m_SendQueue.GetEvent()->Set();
    m_WakeEvent.Set();
}

Base::SmartPtr<CCallDispatcher> CBaseChannel::CurrentDispatcher() {
    Base::ScopeLock lock(&m_DispatcherLock);
    return m_Dispatcher;
}

void CBaseChannel::set_CallDispatcher(Base::SmartPtr<CCallDispatcher> val) {
    if (!val) HV_THROW(new Base::ArgumentNullException(u"Argument val is NULL"));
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
    CurrentDispatcher()->RegisterProcedure(name, callback);
}

int CBaseChannel::UnregisterRPC(const char16_t* name) {
    if (!name || !*name) HV_THROW(new Base::ArgumentNullException(u"Argument CallbackName is NULL or empty"));
    return CurrentDispatcher()->UnregisterProcedure(name);
}

// ---- Calls and replies --------------------------------------------------------------

void CBaseChannel::OfferToCompressor(const Base::SmartPtr<CPacket>& packet, const char16_t* name,
                                     const char16_t* failureLine) {
    if (!CPacketCompressor::ShouldOffer(m_CompressionEnabled.load(std::memory_order_relaxed), packet.Get(), name)) return;
    const uint64_t length = packet->m_Parameters->get_Length();
    AddCounter(m_Statistics.CompressionInputBytes, length);
    if (!m_Compressor.Compress(packet, m_CompressionType.load(std::memory_order_relaxed), m_CompressionLevel.load(std::memory_order_relaxed))) LogTransport(u"%s", failureLine);
    AddCounter(m_Statistics.CompressionOutputBytes, packet->m_Parameters->get_Length());
}

void CBaseChannel::SendPacket(const Base::SmartPtr<CPacket>& packet) {
    if (!m_SendQueue.HasPackets() && packet->m_Parameters &&
        packet->m_Parameters->get_Length() <= kDirectWriteMaxBytes) {
        std::unique_lock<std::mutex> guard(m_WriteLock, std::try_to_lock);
        if (guard.owns_lock() && m_DirectWrite && m_Out.empty() && !m_SendQueue.HasPackets()) {
            WriteDirect(packet);
            return;
        }
    }
    m_SendQueue.QueuePacket(packet);
}

void CBaseChannel::WriteDirect(const Base::SmartPtr<CPacket>& packet) {
    OutFrame frame;
    if (!MakeFrame(packet, &frame)) return;  // dropped, as the IO thread would
    uint32_t written = 0;
    const DeviceResult r = m_Device->WriteNow(frame.pieces, frame.pieceCount, &written);
    if (r == DeviceResult::Done && written == frame.size) {
        CountFrameWritten(packet.Get(), frame.size);
        m_SpareHeads.push_back(std::move(frame.head));
        return;
    }
    // The rest is the IO thread's: the frame becomes the one being written
    // (a failed device closed itself, and the IO thread finds it closed and
    // drops the frame with the stream).
    m_OutDone = r == DeviceResult::Done ? written : 0;
    m_Out.push_back(std::move(frame));
    m_OutHeld.store(true, std::memory_order_release);
    m_SendQueue.GetEvent()->Set();
}

int CBaseChannel::SendRPC(const char16_t* name, CCallbackParams& params, DWORD timeoutMs) {
    if (!name) HV_THROW(new Base::ArgumentNullException(u"Argument CallbackName is NULL"));
    if (!params.m_Input) HV_THROW(new Base::ArgumentNullException(u"Argument InputBuffer is NULL"));
    if (params.m_Input->get_Length() > MAX_PAYLOAD_SIZE)
        HV_THROW(new Base::InvalidArgumentException(u"Input Buffer is too long (> MAX_PAYLOAD_SIZE)"));
    if (GetState() != ChannelState::PeerConnected) return 0;

    // A call number whose call still waits for its reply is skipped, so a
    // reply can never be taken for another call's. One record per call,
    // whatever number it ends up with (numbers are tried under the
    // tracker's lock; trying one allocates nothing).
    auto nextNumber = [] { return static_cast<uint16_t>(s_CallCounter.fetch_add(1) + 1); };
    Base::SmartPtr<CTrackedRpcRequest> record;
    uint16_t callNumber = 0;
    bool found = false;
    if (timeoutMs == 0) {
        found = m_Tracker.FindFreeNumber(nextNumber, &callNumber) != 0;
    } else {
        record = new CTrackedRpcRequest(0, Base::String(name), params.m_Input,
                                        new Base::ByteArray(static_cast<uint64_t>(0)));
        found = m_Tracker.TrackWithFreeNumber(record, nextNumber) != 0;
        if (found) callNumber = record->get_CallNumber();
    }
    if (!found) {
        LogTransport(u"CBaseChannel::SendRPC - every call number is waiting for a reply, call '%s' not sent", name);
        return 0;
    }

    Base::SmartPtr<CPacket> packet = new CPacket();
    packet->InitRpcCallPacket(callNumber, name, params.m_Input);
    AddCounter(m_Statistics.RpcBytesSent, params.m_Input->get_Length());
    OfferToCompressor(packet, name, u"CBaseChannel::SendRPC Compression Failed");

    if (timeoutMs == 0) {
        if (WaitForSendRoom(packet)) SendPacket(packet);
        return 0;
    }
    // Bulk data waits while the queue holds more than the wire drains in a
    // short while; the reply's time begins once the call is queued.
    const bool room = WaitForSendRoom(packet);
    {
        // The peer may have been lost since the first look: that released
        // the callers tracked then, not this one.
        Base::ScopeLock state(&m_StateLock);
        if (!room || m_State != ChannelState::PeerConnected) {
            m_Tracker.Untrack(callNumber, record.Get());
            return 0;
        }
    }
    SendPacket(packet);
    const DWORD left = ReadForReply(record.Get(), timeoutMs);
    const int result = m_Tracker.WaitForCallToFinish(record, params, left);
    // The peer answered the whole frame, so its write has completed, even
    // when the IO thread that wrote it has not counted it yet (this caller
    // may have read the reply itself meanwhile): the counters hold it before
    // the reply is handed back.
    if (result == 1) CountFrameWritten(packet.Get(), packet->GetFrameSize());
    return result;
}

int CBaseChannel::SendResponse(Base::SmartPtr<CRpcRequest> request) { return QueueResponse(request); }

int CBaseChannel::QueueResponse(Base::SmartPtr<CRpcRequest> request) {
    if (!request) HV_THROW(new Base::ArgumentNullException(u"Argument Request is NULL"));
    if (GetState() != ChannelState::PeerConnected) {
        LogTransport(u"CBaseChannel::SendResponse - not connected, discarding RPC call '%s', call# %d",
                     request->get_Name(), static_cast<int32_t>(request->get_CallNumber()));
        return 1;
    }
    Base::SmartPtr<Base::ByteArray> output = request->get_Output();
    if (!output) output = new Base::ByteArray(static_cast<uint64_t>(0));
    if (output->get_Length() > MAX_PAYLOAD_SIZE) {
        LogTransport(u"CBaseChannel::SendResponse - reply to '%s', call# %d, is too long (> MAX_PAYLOAD_SIZE); "
                     u"an empty reply is sent",
                     request->get_Name(), static_cast<int32_t>(request->get_CallNumber()));
        output = new Base::ByteArray(static_cast<uint64_t>(0));
    }
    const Base::String name = request->get_Name();
    Base::SmartPtr<CPacket> packet = new CPacket();
    packet->InitRpcResponsePacket(request->get_CallNumber(), name.c_str(), output);
    AddCounter(m_Statistics.RpcBytesSent, output->get_Length());
    OfferToCompressor(packet, name.c_str(), u"CBaseChannel::SendResponse Compression Failed");
    if (t_RunsCallsOf == this) {
        m_SendQueue.QueuePacket(packet);
        return 1;
    }
    if (!WaitForSendRoom(packet)) {
        LogTransport(u"CBaseChannel::SendResponse - not connected, discarding RPC call '%s', call# %d",
                     request->get_Name(), static_cast<int32_t>(request->get_CallNumber()));
        return 1;
    }
    SendPacket(packet);
    return 1;
}

bool CBaseChannel::WaitForSendRoom(const Base::SmartPtr<CPacket>& packet) {
    // Small frames, and whatever the IO threads send (they drain the queue),
    // never wait.
    if (!packet->m_Parameters || packet->m_Parameters->get_Length() <= kDirectWriteMaxBytes) return true;
    if (t_OwnsPasses || t_RunsCallsOf == this) return true;
    return m_SendQueue.WaitForRoom(
        [this] { return !m_Running.load() || GetState() != ChannelState::PeerConnected; });
}

void CBaseChannel::ProcessRpcCall(Base::SmartPtr<CPacket> packet) {
    if (!packet) HV_THROW(new Base::ArgumentNullException(u"Argument packet is NULL"));
    const ChannelState state = GetState();
    if (state != ChannelState::PeerConnected) {
        if (state == ChannelState::DeviceReady && m_EarlyCalls.size() < kMaxEarlyCalls && packet->m_Parameters &&
            packet->m_Parameters->get_Length() <= CFrameReader::kDiscardThreshold) {
            m_EarlyCalls.push_back(packet);
            return;
        }
        LogTransport(u"CBaseChannel::ProcessRpcCall - not connected, discarding RPC call '%s', call# %d",
                     packet->m_Name, static_cast<int32_t>(packet->m_CallNumber));
        return;
    }
    if (packet->m_CompressionType != CompressionType::None) {
        AddCounter(m_Statistics.DecompressionInputBytes, packet->m_Parameters->get_Length());
        if (!m_Compressor.Decompress(packet)) {
            LogTransport(u"CBaseChannel::ProcessRpcCall Decompression Failed");
            return;
        }
        AddCounter(m_Statistics.DecompressionOutputBytes, packet->m_Parameters->get_Length());
    }
    AddCounter(m_Statistics.RpcBytesReceived, packet->m_Parameters->get_Length());
    Base::SmartPtr<CRpcRequest> request = new CRpcRequest(packet->m_CallNumber, packet->m_Name, packet->m_Parameters);
    Base::SmartPtr<CCallDispatcher> dispatcher = CurrentDispatcher();
    if (!m_HoldCalls || m_CallerIsReading) {
        dispatcher->DispatchRequest(request, Base::SmartPtr<ICallResponseAgent>(m_Agent.Get()));
        return;
    }
    Base::SmartPtr<CDispatchedRequest> here;
    dispatcher->DispatchRequest(request, Base::SmartPtr<ICallResponseAgent>(m_Agent.Get()), &here);
    if (!here) return;
    // Beyond kMaxHeldCalls the oldest held call goes to the workers.
    if (m_HeldCalls.size() >= kMaxHeldCalls) {
        m_HeldCalls.front().dispatcher->QueueDispatched(m_HeldCalls.front().call);
        m_HeldCalls.erase(m_HeldCalls.begin());
    }
    m_HeldCalls.push_back({here, dispatcher});
}

void CBaseChannel::QueueHeldCalls() {
    std::vector<HeldCall> calls;
    calls.swap(m_HeldCalls);
    for (HeldCall& held : calls) held.dispatcher->QueueDispatched(held.call);
}

void CBaseChannel::RunHeldCalls() {
    size_t next = 0;
    while (next < m_HeldCalls.size()) {
        if (m_MoreWork || !m_Running.load() || !m_StandbyReady.load() ||
            GetState() != ChannelState::PeerConnected) {
            break;
        }
        HeldCall held = std::move(m_HeldCalls[next++]);
        // The passes are left to the standby while the call runs (it takes
        // them only when the call runs too long, and then gives the calls
        // still held to the workers).
        m_HeldCalls.erase(m_HeldCalls.begin(), m_HeldCalls.begin() + static_cast<ptrdiff_t>(next));
        next = 0;
        m_RunStartMicros.store(SteadyMicros());
        m_RunningCall.store(true);
        m_RunSeq.fetch_add(1);
        if (m_StandbyAsleep.load()) (void)Os::FutexWake(m_RunSeq, 1);
        t_OwnsPasses = false;
        m_PassLock.unlock();
        t_RunsCallsOf = this;
        CCallDispatcher::RunDispatched(held.call);
        t_RunsCallsOf = nullptr;
        held = HeldCall();
        m_RunningCall.store(false);
        if (!m_PassLock.try_lock()) return;  // the standby has the passes now
        if (m_PassesOver) {
            m_PassLock.unlock();
            return;
        }
        t_OwnsPasses = true;
    }
    QueueHeldCalls();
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
    m_Tracker.CompleteCall(packet->m_CallNumber, packet->m_Name, packet->m_Parameters);
}

void CBaseChannel::ServeEarlyCalls() {
    std::vector<Base::SmartPtr<CPacket>> calls;
    calls.swap(m_EarlyCalls);
    for (Base::SmartPtr<CPacket>& call : calls) ProcessRpcCall(call);
}

void CBaseChannel::DiscardEarlyCalls() {
    std::vector<Base::SmartPtr<CPacket>> calls;
    calls.swap(m_EarlyCalls);
    for (const Base::SmartPtr<CPacket>& call : calls) LogDiscarded(call);
}

// ---- IO thread ----------------------------------------------------------------------

DWORD CBaseChannel::IOThread() {
    // Time-critical as a nice level: a real-time policy would keep the
    // threads this one wakes off its processor until it sleeps again.
    (void)::setpriority(PRIO_PROCESS, static_cast<id_t>(Os::GetCurrentThreadId()), kIoThreadNice);
    LogTransport(u"CBaseChannel - IOThread starting...");
    m_LastPongTick = 0;
    m_LastPingTick = 0;
    if (!m_ReadOperation.m_Buffer && !m_ReadOperation.Prepare(kReadBufferSize))
        LogTransport(u"CBaseChannel - no memory for the receive buffer");
    // The epoll of the readiness path; without one every device takes the
    // overlapped path.
    m_Epoll = ::epoll_create1(EPOLL_CLOEXEC);
    if (m_Epoll >= 0) {
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.fd = m_SendQueue.GetEvent()->WaitFd();
        if (::epoll_ctl(m_Epoll, EPOLL_CTL_ADD, ev.data.fd, &ev) != 0) {
            ::close(m_Epoll);
            m_Epoll = -1;
        }
    }
    m_SendQueue.set_IdleSignalling(m_Epoll >= 0);
    RunPasses(true);
    LogTransport(u"CBaseChannel - IOThread ending.");
    return 1;
}

void CBaseChannel::RunPasses(bool first) {
    if (!first) (void)::setpriority(PRIO_PROCESS, static_cast<id_t>(Os::GetCurrentThreadId()), kIoThreadNice);
    if (first) {
        m_PassLock.lock();
        t_OwnsPasses = true;
        m_PassesBegun = true;
    }
    for (;;) {
        if (!t_OwnsPasses) {
            StandBy();
            if (!t_OwnsPasses) break;  // stopped
        }
        if (!m_Running.load()) break;
        Platform::CallGuarded(u"CBaseChannel::IOThread", [&] {
            const ChannelState state = GetState();
            if (state == ChannelState::NotInitialized) {
                PassNotInitialized();
                return;
            }
            if (m_Readiness) {
                PassReady(state);
                return;
            }
            // Only the events that can come: the write's while a write is
            // outstanding, the read's, and the queue's (which WakeIOThread
            // and Stop set too). Fewer events, fewer system calls per pass.
            Os::Waitable* handles[3];
            Win32::DWORD count = 0;
            const bool writing = m_WriteOperation.m_InProgress != 0;
            if (writing) handles[count++] = m_WriteOperation.GetEvent();
            handles[count++] = m_ReadOperation.GetEvent();
            handles[count++] = m_SendQueue.GetEvent();
            const DWORD r = Os::WaitForMultiple(
                handles, count, false, state == ChannelState::PeerConnected ? kWaitConnected : kWaitDeviceReady);
            if (!m_Running.load()) return;
            if (r < Win32::WAIT_OBJECT_0 + count) {
                Os::Waitable* which = handles[r - Win32::WAIT_OBJECT_0];
                if (which == m_WriteOperation.GetEvent()) OnWriteEvent();
                else if (which == m_ReadOperation.GetEvent()) OnReadEvent();
                else SendNextPacket();
            } else if (r != Win32::WAIT_TIMEOUT) {
                LogTransport(u"CBaseChannel - wait failed: %d", static_cast<int32_t>(r));
                Os::Sleep(10);
            }
            if (GetState() != ChannelState::NotInitialized) RunTimers();
        });
    }
    // The last pass, once: by the first of the two threads to get here
    // once the passes have begun (the other may still be running a call,
    // which touches none of the passes' state). Each thread returns only
    // once it is done.
    if (!t_OwnsPasses) m_PassLock.lock();
    t_OwnsPasses = false;
    if (m_PassesBegun && !m_PassesOver) {
        FinishOnStop();
        m_SendQueue.set_IdleSignalling(false);
        if (m_Epoll >= 0) ::close(m_Epoll);
        m_Epoll = -1;
        m_PassesOver = true;
    }
    m_PassLock.unlock();
}

void CBaseChannel::StandBy() {
    int64_t lastRun = SteadyMicros();
    for (;;) {
        if (!m_Running.load()) return;
        const uint32_t seq = m_RunSeq.load();
        const int64_t now = SteadyMicros();
        if (m_RunningCall.load()) {
            lastRun = now;
            const int64_t due = m_RunStartMicros.load() + kTakeOverMicros;
            if (now >= due) {
                // The call runs too long: this thread takes the passes over
                // (unless the call ended meanwhile and its thread took them
                // back, or the passes are over).
                if (m_RunSeq.load() == seq && m_RunningCall.load() && m_PassLock.try_lock()) {
                    if (m_PassesOver) {
                        m_PassLock.unlock();
                        return;
                    }
                    t_OwnsPasses = true;
                    // The calls held behind the one that runs go to the
                    // workers.
                    QueueHeldCalls();
                    return;
                }
                if (m_RunSeq.load() == seq && m_RunningCall.load()) {
                    // Its thread is taking the passes back right now.
                    std::this_thread::yield();
                }
                continue;
            }
            const timespec wait = MicrosToTimespec(due - now);
            (void)Os::FutexWait(m_RunSeq, seq, &wait);  // a new run watches afresh
            continue;
        }
        if (now - lastRun < kStandbyQuietMicros) {
            // Quick calls ran lately: look again in a while, so a call that
            // begins without a wake-up is seen in time.
            const timespec wait = MicrosToTimespec(kTakeOverMicros);
            (void)Os::FutexWait(m_RunSeq, seq, &wait);
            continue;
        }
        m_StandbyAsleep.store(true);
        if (!m_RunningCall.load() && m_Running.load()) (void)Os::FutexWait(m_RunSeq, seq, nullptr);
        m_StandbyAsleep.store(false);
        lastRun = SteadyMicros();
    }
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
    if (BeginReadiness()) {
        // The rest of a frame whose writing Stop cut short goes first.
        ReadReady();
        if (!t_OwnsPasses) return;
        if (GetState() != ChannelState::NotInitialized) WriteReady();
        if (GetState() != ChannelState::NotInitialized) RunTimers();
        if (GetState() != ChannelState::NotInitialized) WriteReady();
        return;
    }
    BeginReceive();
    // The rest of a frame whose writing Stop cut short goes first.
    SendNextPacket();
    if (GetState() != ChannelState::NotInitialized) RunTimers();
}

void CBaseChannel::RunTimers() {
    const DWORD now = m_Clock->GetTickCount();
    if (!m_HeardTickSet) {
        m_LastHeardTick = now;
        m_HeardTickSet = true;
    }
    const ChannelState state = GetState();
    const int64_t interval =
        state == ChannelState::PeerConnected ? m_PingIntervalConnected.load(std::memory_order_relaxed) : m_PingIntervalIdle.load(std::memory_order_relaxed);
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
        if (!m_PeerSpoke.load(std::memory_order_relaxed) && static_cast<int64_t>(silent) > handshakeDeadline && m_Device && m_Device->DropPeer()) {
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

// ---- Receiving ----------------------------------------------------------------------

int CBaseChannel::StartRead(bool takeAtOnce, uint32_t* count) {
    if (!m_ReadOperation.m_Buffer && !m_ReadOperation.Prepare(kReadBufferSize)) {
        LogTransport(u"CBaseChannel - no memory for the receive buffer");
        DeviceFailure(false);
        return -1;
    }
    uint32_t room = 0;
    uint8_t* target = ReadTarget(&room);
    m_ReadOperation.m_CompletedSynchronously = 0;
    m_ReadOperation.m_Transferred = 0;
    m_ReadPending = true;
    DWORD transferred = 0;
    const DeviceResult r = m_Device->Read(target, room, &transferred, m_ReadOperation.GetOverlapped());
    switch (r) {
        case DeviceResult::Done:
            if (takeAtOnce) {
                // Taken here. The signal the device gave for it is cleared by
                // the next read, which BeginReceive starts before the thread
                // waits again.
                m_ReadPending = false;
                *count = transferred;
                return 1;
            }
            m_ReadOperation.m_CompletedSynchronously = 1;
            m_ReadOperation.m_Transferred = transferred;
            return 0;
        case DeviceResult::Failed:
            m_ReadPending = false;
            m_Reader.ReportReadFailure();
            DeviceFailure(false);
            return -1;
        case DeviceResult::Pending:
        case DeviceResult::TimedOut:
            return 0;  // the event reports the completion
    }
    return 0;
}

uint8_t* CBaseChannel::ReadTarget(uint32_t* room) {
    m_Reader.set_DiscardLargeBodies(GetState() != ChannelState::PeerConnected ? 1 : 0);
    uint64_t wanted;
    if (m_DirectTaken > 0 && m_DirectRoomLeft >= kDirectMinRoom)
        wanted = m_DirectRoomLeft;  // what is left, without growing
    else
        wanted = std::max<uint64_t>(kDirectFirstRoom, 3 * m_DirectTaken);
    uint8_t* target = m_Reader.GetDirectBuffer(static_cast<uint32_t>(std::min<uint64_t>(wanted, 0x40000000)), room);
    m_ReadDirect = target != nullptr && *room > 0;
    m_DirectRoomLeft = m_ReadDirect ? *room : 0;
    if (!m_ReadDirect) {
        m_DirectTaken = 0;  // not inside a block any more
        target = m_ReadOperation.m_Buffer;
        *room = m_ReadOperation.m_Capacity;
    }
    return target;
}

void CBaseChannel::BeginReceive() {
    // Reads that complete at once are taken in this loop, a bounded number of
    // them, so a busy stream does not keep the thread from its other work;
    // the last one is left to the event.
    for (int i = 0; i < kInlineOperations; ++i) {
        if (GetState() == ChannelState::NotInitialized) return;
        uint32_t count = 0;
        if (StartRead(true, &count) != 1) return;
        if (!ConsumeReadBytes(count)) return;
    }
    if (GetState() == ChannelState::NotInitialized) return;
    uint32_t ignored = 0;
    StartRead(false, &ignored);
}

void CBaseChannel::OnReadEvent() {
    if (!m_ReadPending) return;  // a signal left from an operation already dealt with
    uint32_t count = 0;
    if (m_ReadOperation.m_CompletedSynchronously) {
        count = m_ReadOperation.m_Transferred;
    } else {
        DWORD transferred = 0;
        const DeviceResult r = m_Device->GetAsyncResult(m_ReadOperation.GetOverlapped(), &transferred);
        if (r == DeviceResult::Pending) return;
        if (r != DeviceResult::Done) {
            m_ReadPending = false;
            m_Reader.ReportReadFailure();
            DeviceFailure(false);
            return;
        }
        count = transferred;
    }
    m_ReadPending = false;
    if (!ConsumeReadBytes(count)) return;
    BeginReceive();
}

bool CBaseChannel::ConsumeReadBytes(uint32_t count) {
    if (m_ReadDirect) {
        m_ReadDirect = false;
        m_DirectTaken += count;
        m_DirectRoomLeft = count <= m_DirectRoomLeft ? m_DirectRoomLeft - count : 0;
        if (!m_Reader.CommitDirect(count)) {
            LogTransport(u"CBaseChannel - Error Receiving Payload.");
            ReadFailure(true);
            return false;
        }
        return true;
    }
    const uint8_t* data = m_ReadOperation.m_Buffer;
    uint32_t at = 0;
    while (at < count) {
        m_Reader.set_DiscardLargeBodies(GetState() != ChannelState::PeerConnected ? 1 : 0);
        uint32_t used = 0;
        const FrameReadResult r = m_Reader.Feed(data + at, count - at, &used);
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
                LogDiscarded(m_Reader.TakePacket());
                break;
            }
            case FrameReadResult::Refused:  // already logged
                ReadFailure(true);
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
    if (m_CallerIsReading) {
        // A caller that reads handles calls, replies and pings while this
        // side is connected; everything else (a pong: the timers and the
        // state are the IO thread's), and every frame after one of those, is
        // left to the IO thread in stream order, and the caller stops.
        const bool handled = !m_CallerMustStop && GetState() == ChannelState::PeerConnected &&
                             (packet->m_Type == PacketType::Ping || packet->m_Type == PacketType::RpcCall ||
                              packet->m_Type == PacketType::RpcResponse);
        if (!handled) {
            m_HandedFrames.push_back(packet);
            m_CallerMustStop = true;
            return;
        }
    }
    m_PeerSpoke.store(true, std::memory_order_relaxed);
    switch (packet->m_Type) {
        case PacketType::Ping: {
            Base::SmartPtr<CPacket> pong = new CPacket();
            pong->m_Type = PacketType::Pong;
            pong->m_Value = packet->m_Value;
            m_SendQueue.QueuePacket(pong);
            break;
        }
        case PacketType::Pong: {
            const DWORD now = m_Clock->GetTickCount();
            m_LastPongTick = now;
            m_LastHeardTick = now;
            if (GetState() == ChannelState::DeviceReady &&
                static_cast<int64_t>(Os::TickDistance(now, packet->m_Value)) <
                    static_cast<int64_t>(m_MaxRoundTripTime.load(std::memory_order_relaxed))) {
                LogTransport(u"CBaseChannel - Peer Connected");
                if (ChangeState(ChannelState::PeerConnected)) ServeEarlyCalls();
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
    // Frames whose writes complete at once are taken in this loop, a bounded
    // number of them; then the queue's event brings the thread back.
    for (int i = 0; i < kInlineOperations; ++i) {
        if (m_WriteOperation.m_InProgress || GetState() == ChannelState::NotInitialized) return;
        if (!m_WritePacket) {
            Base::SmartPtr<CPacket> packet = m_SendQueue.DequeuePacket();
            if (!packet) return;
            if (!PrepareFrame(packet)) continue;  // dropped; take the next one
        }
        // A new frame, or the rest of one whose writing Stop cut short.
        if (StartWritePiece() != 1) return;
    }
    if (m_SendQueue.GetRpcCount() + m_SendQueue.GetPongCount() + m_SendQueue.GetPingCount() > 0)
        m_SendQueue.GetEvent()->Set();
}

bool CBaseChannel::PrepareFrame(Base::SmartPtr<CPacket> packet) {
    bool gather = false;
    uint32_t bufferSize = 0;
    uint32_t size = 0;
    if (!FrameLayout(packet, &gather, &bufferSize, &size)) return false;
    // The send buffer only grows; a large parameter block is written from its
    // own array, so the buffer then holds only the fields before it.
    if (m_WriteOperation.m_Capacity < bufferSize && !m_WriteOperation.Prepare(bufferSize)) {
        LogTransport(u"CBaseChannel - no memory for a frame of %u bytes, dropped", size);
        return false;
    }
    m_WriteOperation.m_Size = size;
    m_WriteOperation.m_CompletedSynchronously = 0;
    m_WriteOperation.m_InProgress = 0;
    m_WriteOperation.m_Transferred = 0;
    m_WriteOperation.m_Done = 0;
    uint8_t* buffer = m_WriteOperation.m_Buffer;
    if (!WriteHead(packet, gather, buffer, bufferSize, size)) return false;
    if (gather) {
        m_WritePieces[0] = {buffer, bufferSize - kPacketTrailerSize};
        m_WritePieces[1] = {packet->m_Parameters->get_Data(), static_cast<uint32_t>(packet->m_Parameters->get_Length())};
        m_WritePieces[2] = {m_Trailer, kPacketTrailerSize};
        m_WritePieceCount = 3;
    } else {
        m_WritePieces[0] = {buffer, size};
        m_WritePieceCount = 1;
    }
    m_WritePacket = packet;
    m_WritePieceIndex = 0;
    m_WritePieceDone = 0;
    m_WriteFrameSize = size;
    return true;
}

bool CBaseChannel::FrameLayout(const Base::SmartPtr<CPacket>& packet, bool* gather, uint32_t* headBytes,
                               uint32_t* size) {
    if (!packet->IsSendable()) {
        LogTransport(u"CBaseChannel - frame of type %d too large to send, dropped", static_cast<int32_t>(packet->m_Type));
        return false;
    }
    *size = packet->GetFrameSize();
    const uint64_t params = packet->m_Parameters->get_Length();
    *gather = (packet->m_Type == PacketType::RpcCall || packet->m_Type == PacketType::RpcResponse) &&
              params >= kGatherThreshold;
    *headBytes = *gather ? *size - static_cast<uint32_t>(params) : *size;
    return true;
}

bool CBaseChannel::WriteHead(const Base::SmartPtr<CPacket>& packet, bool gather, uint8_t* buffer, uint32_t headBytes,
                             uint32_t size) {
    if (!gather) {
        if (packet->Serialize(buffer, size)) return true;
        LogTransport(u"CBaseChannel - frame could not be serialized, dropped");
        return false;
    }
    // The fields before the parameters, from the same packet without its
    // parameters, with Length and M set to the real ones.
    CPacket head;
    head.m_Type = packet->m_Type;
    head.m_CompressionType = packet->m_CompressionType;
    head.m_Flags = packet->m_Flags;
    head.m_CallNumber = packet->m_CallNumber;
    head.m_Name = packet->m_Name;
    const uint32_t headSize = head.GetFrameSize();  // fields + empty block + trailer
    if (headSize != headBytes || !head.Serialize(buffer, headSize)) {
        LogTransport(u"CBaseChannel - frame could not be serialized, dropped");
        return false;
    }
    PutU32(buffer + 8, size - kPacketHeaderSize);
    PutU32(buffer + headSize - kPacketTrailerSize - 4, static_cast<uint32_t>(packet->m_Parameters->get_Length()));
    return true;
}

int CBaseChannel::StartWritePiece() {
    const WritePiece& piece = m_WritePieces[m_WritePieceIndex];
    m_WriteOperation.m_CompletedSynchronously = 0;
    m_WriteOperation.m_Transferred = 0;
    m_WriteOperation.m_InProgress = 1;
    DWORD transferred = 0;
    // A large piece goes out in slices: a slice that the stream takes at once
    // is written by this thread, so the device's own thread is left only the
    // slices that must wait for room.
    m_WriteLength = std::min<uint32_t>(piece.size - m_WritePieceDone, kWriteSlice);
    const DeviceResult r =
        m_Device->Write(piece.data + m_WritePieceDone, m_WriteLength, &transferred, m_WriteOperation.GetOverlapped());
    switch (r) {
        case DeviceResult::Done:
            // Taken here. The thread waits on the write's event only while a
            // write is outstanding, and the next write clears the signal the
            // device gave for this one.
            WritePieceDone();
            return 1;
        case DeviceResult::Failed:
            m_WriteOperation.m_InProgress = 0;
            DeviceFailure(false);
            return -1;
        case DeviceResult::Pending:
        case DeviceResult::TimedOut:
            return 0;  // the event reports the completion
    }
    return 0;
}

void CBaseChannel::OnWriteEvent() {
    if (!m_WriteOperation.m_InProgress) return;  // a signal left from an operation already dealt with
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
            if (transferred < m_WriteLength) {
                m_WriteOperation.m_InProgress = 0;
                m_WritePieceDone += transferred;
                SendNextPacket();
                return;
            }
            WritePieceDone();
            SendNextPacket();
            return;
        }
        case DeviceResult::Done:
            WritePieceDone();
            SendNextPacket();
            return;
    }
}

void CBaseChannel::WritePieceDone() {
    m_WriteOperation.m_InProgress = 0;
    m_WritePieceDone += m_WriteLength;
    m_WriteLength = 0;
    if (m_WritePieceDone < m_WritePieces[m_WritePieceIndex].size) return;  // the next slice follows
    m_WritePieceDone = 0;
    ++m_WritePieceIndex;
    if (m_WritePieceIndex < m_WritePieceCount) return;  // the next piece follows
    CountFrameWritten(m_WritePacket.Get(), m_WriteFrameSize);
    m_WritePacket = nullptr;
    m_WritePieceCount = 0;
    m_WritePieceIndex = 0;
}

// ---- The readiness path -------------------------------------------------------------

bool CBaseChannel::BeginReadiness() {
    m_Readiness = false;
    if (m_Epoll < 0 || !m_Device) return false;
    const int deviceFd = m_Device->GetWaitDescriptor();
    if (deviceFd < 0) return false;
    // The epoll and the reading callers use a descriptor of the engine's
    // own: the device closes its socket on a failure (on whichever thread
    // reads) or when another thread closes it, and its number may be taken
    // again at once; this one stays the engine's until EndReadiness has
    // taken it out of the epoll.
    const int fd = m_Device->DuplicateWaitDescriptor();
    if (fd < 0) return false;
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = fd;
    if (::epoll_ctl(m_Epoll, EPOLL_CTL_ADD, fd, &ev) != 0) {
        ::close(fd);
        return false;
    }
    m_WaitFd = fd;
    m_DeviceFd = deviceFd;
    m_Readiness = true;
    m_Readable = true;  // bytes may be waiting from before
    m_MoreWork = false;
    m_Hangup = false;
    // A Close from another thread wakes the wait at once.
    m_Device->SetCloseWake(m_SendQueue.GetEvent());
    const bool beside = m_Device->WritesBesideReads();
    {
        std::lock_guard<std::mutex> role(m_ReadRoleLock);
        m_WriteBlocked = false;
        m_Interest = EPOLLIN;
        m_CallerReads = beside;
        m_CallerReadsHint.store(beside, std::memory_order_relaxed);
    }
    std::lock_guard<std::mutex> guard(m_WriteLock);
    m_DirectWrite = beside;
    return true;
}

void CBaseChannel::EndReadiness() {
    if (!m_Readiness) return;
    m_Readiness = false;
    // No caller reads from here on (the IO thread holds the role).
    TakeReadRole(true);
    {
        std::lock_guard<std::mutex> role(m_ReadRoleLock);
        m_CallerReads = false;
        m_CallerReadsHint.store(false, std::memory_order_relaxed);
        m_WriteBlocked = false;
        m_Interest = 0;
    }
    GiveReadRole();
    {
        std::lock_guard<std::mutex> guard(m_WriteLock);
        m_DirectWrite = false;
    }
    if (m_Device) m_Device->SetCloseWake(nullptr);
    // The engine's own descriptor: out of the epoll, then closed (whatever
    // the device has done with its own meanwhile).
    if (m_WaitFd >= 0) {
        if (m_Epoll >= 0) (void)::epoll_ctl(m_Epoll, EPOLL_CTL_DEL, m_WaitFd, nullptr);
        ::close(m_WaitFd);
    }
    m_WaitFd = -1;
    m_DeviceFd = -1;
    m_Readable = false;
    m_MoreWork = false;
    m_ReadDirect = false;
}

void CBaseChannel::SetWriteInterest(bool wanted) {
    if (wanted == m_WriteBlocked) return;
    std::lock_guard<std::mutex> role(m_ReadRoleLock);
    m_WriteBlocked = wanted;
    UpdateInterestLocked();
}

void CBaseChannel::UpdateInterestLocked() {
    if (m_WaitFd < 0 || m_Epoll < 0) return;
    const uint32_t events = (m_ReadOwner == ReadOwner::Caller ? 0u : static_cast<uint32_t>(EPOLLIN)) |
                            (m_WriteBlocked ? static_cast<uint32_t>(EPOLLOUT) : 0u);
    if (events == m_Interest) return;
    m_Interest = events;
    epoll_event ev{};
    ev.events = events;
    ev.data.fd = m_WaitFd;
    (void)::epoll_ctl(m_Epoll, EPOLL_CTL_MOD, m_WaitFd, &ev);
}

// ---- The read role ------------------------------------------------------------------

bool CBaseChannel::TakeReadRole(bool wait) {
    if (m_IoRoleDepth > 0) {
        ++m_IoRoleDepth;
        return true;
    }
    std::unique_lock<std::mutex> lock(m_ReadRoleLock);
    if (m_ReadOwner == ReadOwner::Caller) {
        if (!wait) return false;
        m_ReadRoleWanted.store(true);
        m_ReaderKick.Set();
        m_ReadRoleFree.wait(lock, [&] { return m_ReadOwner != ReadOwner::Caller; });
        m_ReadRoleWanted.store(false);
    }
    m_ReadOwner = ReadOwner::Io;
    m_IoRoleDepth = 1;
    return true;
}

void CBaseChannel::GiveReadRole() {
    if (m_IoRoleDepth <= 0 || --m_IoRoleDepth > 0) return;
    std::lock_guard<std::mutex> lock(m_ReadRoleLock);
    m_ReadOwner = ReadOwner::None;
}

void CBaseChannel::KickReader() {
    std::lock_guard<std::mutex> lock(m_ReadRoleLock);
    if (m_ReadOwner == ReadOwner::Caller) m_ReaderKick.Set();
}

void CBaseChannel::ReadFailure(bool closeDevice) {
    if (m_CallerIsReading) {
        if (closeDevice || m_CallerFailure == 0) m_CallerFailure = closeDevice ? 2 : 1;
        m_CallerMustStop = true;
        return;
    }
    DeviceFailure(closeDevice);
}

void CBaseChannel::TakeCallerWork() {
    if (m_HandedFrames.empty() && m_CallerFailure == 0) return;
    std::vector<Base::SmartPtr<CPacket>> frames;
    frames.swap(m_HandedFrames);
    const int failure = m_CallerFailure;
    m_CallerFailure = 0;
    for (Base::SmartPtr<CPacket>& frame : frames) {
        if (GetState() == ChannelState::NotInitialized) LogDiscarded(frame);
        else HandleFrame(frame);
    }
    if (failure != 0 && GetState() != ChannelState::NotInitialized) DeviceFailure(failure == 2);
}

DWORD CBaseChannel::ReadForReply(CTrackedRpcRequest* record, DWORD timeoutMs) {
    if (timeoutMs == 0 || !m_CallerReadsHint.load(std::memory_order_relaxed)) return timeoutMs;
    const auto start = std::chrono::steady_clock::now();
    {
        std::lock_guard<std::mutex> lock(m_ReadRoleLock);
        if (!m_CallerReads || m_ReadOwner != ReadOwner::None || m_ReadRoleWanted.load()) return timeoutMs;
        m_ReadOwner = ReadOwner::Caller;
        m_CallerIsReading = true;
        m_CallerMustStop = false;
        UpdateInterestLocked();
    }
    auto left = [&]() -> DWORD {
        if (timeoutMs == Win32::INFINITE) return Win32::INFINITE;
        const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
        return spent.count() >= static_cast<int64_t>(timeoutMs) ? 0 : timeoutMs - static_cast<DWORD>(spent.count());
    };
    bool readAtOnce = false;  // the device may hold more bytes at once
    for (;;) {
        if (record->IsSignalled() || m_CallerMustStop || !m_Running.load() || m_ReadRoleWanted.load() ||
            GetState() != ChannelState::PeerConnected)
            break;
        if (!readAtOnce) {
            const DWORD wait = left();
            if (wait == 0) break;
            pollfd fds[2] = {{m_WaitFd, POLLIN, 0}, {m_ReaderKick.WaitFd(), POLLIN, 0}};
            const int n = ::poll(fds, 2, wait == Win32::INFINITE ? -1 : static_cast<int>(wait));
            if (n < 0 && errno != EINTR) break;
            if (n > 0 && fds[1].revents) m_ReaderKick.Reset();
            if (n <= 0 || fds[0].revents == 0) continue;  // look at the conditions again
        }
        bool more = false;
        const int r = ReadStep(&more);
        if (r < 0) break;
        readAtOnce = r > 0 && more;
    }
    bool leftWork = false;
    {
        std::lock_guard<std::mutex> lock(m_ReadRoleLock);
        leftWork = !m_HandedFrames.empty() || m_CallerFailure != 0;
        m_CallerIsReading = false;
        m_CallerMustStop = false;
        m_ReadOwner = ReadOwner::None;
        UpdateInterestLocked();
        if (leftWork) m_CallerLeftWork.store(true);
    }
    m_ReadRoleFree.notify_all();
    if (leftWork) m_SendQueue.GetEvent()->Set();
    return left();
}

int CBaseChannel::ReadStep(bool* more) {
    *more = false;
    uint32_t room = 0;
    uint8_t* target = ReadTarget(&room);
    if (!target || room == 0) {
        LogTransport(u"CBaseChannel - no memory for the receive buffer");
        ReadFailure(false);
        return -1;
    }
    uint32_t got = 0;
    const DeviceResult r = m_Device->ReadNow(target, room, &got);
    if (r == DeviceResult::Pending) {
        m_ReadDirect = false;
        return 0;
    }
    if (r != DeviceResult::Done) {
        m_ReadDirect = false;
        m_Reader.ReportReadFailure();
        ReadFailure(false);
        return -1;
    }
    if (!ConsumeReadBytes(got)) return -1;
    *more = got >= room || m_Device->HoldsInput();
    return 1;
}

void CBaseChannel::PassReady(ChannelState state) {
    // A device closed meanwhile (by another thread, or by itself) is a
    // failure of the stream, as a read of it would report.
    if (m_Device->GetWaitDescriptor() != m_DeviceFd) {
        m_Reader.ReportReadFailure();
        DeviceFailure(false);
        return;
    }
    epoll_event events[4];
    int timeout = static_cast<int>(state == ChannelState::PeerConnected ? kWaitConnected : kWaitDeviceReady);
    // Announced before the last look at the queue: a packet queued after it
    // sets the queue's event.
    if (m_SendQueue.BeginIdle() && !m_WriteBlocked) timeout = 0;
    if (m_MoreWork) timeout = 0;
    const int n = ::epoll_wait(m_Epoll, events, 4, timeout);
    m_SendQueue.EndIdle();
    if (!m_Running.load()) return;
    if (n < 0 && errno != EINTR) {
        LogTransport(u"CBaseChannel - wait failed: %d", static_cast<int32_t>(errno));
        Os::Sleep(10);
    }
    const int queueFd = m_SendQueue.GetEvent()->WaitFd();
    for (int i = 0; i < n; ++i) {
        if (events[i].data.fd == queueFd) {
            m_SendQueue.GetEvent()->Reset();
            continue;
        }
        if (events[i].data.fd != m_WaitFd) continue;
        if (events[i].events & (EPOLLIN | EPOLLERR | EPOLLHUP)) m_Readable = true;
        if (events[i].events & (EPOLLERR | EPOLLHUP)) m_Hangup = true;
        if (events[i].events & (EPOLLOUT | EPOLLERR | EPOLLHUP)) SetWriteInterest(false);
    }
    const bool more = m_MoreWork;
    m_MoreWork = false;
    if (m_CallerLeftWork.exchange(false)) m_Readable = true;
    if (m_Readable || more) ReadReady();
    if (!t_OwnsPasses) return;  // a call ran too long here: the standby has the passes
    if (GetState() == ChannelState::NotInitialized) return;
    WriteReady();
    if (GetState() == ChannelState::NotInitialized) return;
    RunTimers();
    if (GetState() == ChannelState::NotInitialized) return;
    WriteReady();  // a ping the timers queued
}

void CBaseChannel::ReadReady() {
    m_Readable = false;
    // A caller reads now (and the device is not asked for reads meanwhile);
    // one whose device hung up is waited for, as it stops at once.
    const bool hangup = m_Hangup;
    m_Hangup = false;
    if (!TakeReadRole(hangup)) return;
    TakeCallerWork();
    // Reads follow each other until the device has nothing more (a read
    // that fills less than the room given, with nothing held in the device,
    // or Pending), a bounded number of them.
    m_HoldCalls = true;
    bool more = true;
    for (int i = 0; i < kInlineOperations && more; ++i) {
        if (GetState() == ChannelState::NotInitialized) break;
        if (ReadStep(&more) <= 0) more = false;
    }
    if (more) m_MoreWork = true;
    m_HoldCalls = false;
    GiveReadRole();
    // With the role given back: a procedure run here that calls this
    // channel reads for its own reply.
    if (!m_HeldCalls.empty()) RunHeldCalls();
}

void CBaseChannel::ReturnUnstartedFrames(bool keepFirst) {
    // The first frame is the one being written (even when none of it went
    // out yet: it has left the queue); the ones behind it were not begun.
    const size_t keep = keepFirst && !m_Out.empty() ? 1 : 0;
    if (m_Out.size() <= keep) return;
    std::vector<Base::SmartPtr<CPacket>> back;
    while (m_Out.size() > keep) {
        back.push_back(m_Out[keep].packet);
        m_SpareHeads.push_back(std::move(m_Out[keep].head));
        m_Out.erase(m_Out.begin() + static_cast<ptrdiff_t>(keep));
    }
    m_SendQueue.ReturnPackets(back);
}

void CBaseChannel::AdvanceOut(uint64_t written) {
    while (written > 0 && !m_Out.empty()) {
        OutFrame& frame = m_Out.front();
        const uint64_t left = frame.size - m_OutDone;
        if (written < left) {
            m_OutDone += written;
            return;
        }
        written -= left;
        CountFrameWritten(frame.packet.Get(), frame.size);
        m_SpareHeads.push_back(std::move(frame.head));
        m_Out.pop_front();
        m_OutDone = 0;
    }
}

bool CBaseChannel::MakeFrame(const Base::SmartPtr<CPacket>& packet, OutFrame* frame) {
    bool gather = false;
    uint32_t headBytes = 0;
    if (!FrameLayout(packet, &gather, &headBytes, &frame->size)) return false;
    if (!m_SpareHeads.empty()) {
        frame->head = std::move(m_SpareHeads.back());
        m_SpareHeads.pop_back();
    }
    try {
        frame->head.resize(headBytes);
    } catch (const std::bad_alloc&) {
        LogTransport(u"CBaseChannel - no memory for a frame of %u bytes, dropped", frame->size);
        return false;
    }
    if (!WriteHead(packet, gather, frame->head.data(), headBytes, frame->size)) return false;
    if (gather) {
        frame->pieces[0] = {frame->head.data(), headBytes - kPacketTrailerSize};
        frame->pieces[1] = {packet->m_Parameters->get_Data(), static_cast<uint32_t>(packet->m_Parameters->get_Length())};
        frame->pieces[2] = {m_Trailer, kPacketTrailerSize};
        frame->pieceCount = 3;
    } else {
        frame->pieces[0] = {frame->head.data(), frame->size};
        frame->pieceCount = 1;
    }
    frame->packet = packet;
    return true;
}

void CBaseChannel::WriteReady() {
    if (m_WriteBlocked) return;
    // Where other threads write their own frames, nothing to write here
    // means the lock need not be waited for: a thread that leaves part of
    // its frame to this one stores m_OutHeld and then sets the queue's event.
    if (m_DirectWrite && !m_SendQueue.HasPackets() && !m_OutHeld.load(std::memory_order_acquire)) return;
    bool failed = false;
    {
        std::lock_guard<std::mutex> guard(m_WriteLock);
        failed = !WriteReadyLocked();
        m_OutHeld.store(!m_Out.empty(), std::memory_order_release);
    }
    if (failed) DeviceFailure(false);
}

bool CBaseChannel::WriteReadyLocked() {
    for (int round = 0; round < kInlineOperations; ++round) {
        if (GetState() == ChannelState::NotInitialized) return true;
        // A ping or pong queued since the batch was gathered goes next:
        // the frames of the batch not begun go back behind it.
        if (m_Out.size() > 1 && m_SendQueue.HasKeepAlive()) ReturnUnstartedFrames(true);
        // Whole frames in queue order: the one being written, then more
        // from the queue while the batch has room.
        uint64_t gathered = 0;
        for (const OutFrame& frame : m_Out) gathered += frame.size;
        gathered -= m_OutDone;
        while (m_Out.size() < kBatchFrames && gathered < kBatchBytes) {
            Base::SmartPtr<CPacket> packet = m_SendQueue.DequeuePacket();
            if (!packet) break;
            OutFrame frame;
            if (!MakeFrame(packet, &frame)) continue;  // dropped
            gathered += frame.size;
            m_Out.push_back(std::move(frame));
        }
        // The slices, the first frame's from where its writing stands.
        CBaseDevice::Slice slices[kBatchSlices];
        uint32_t count = 0;
        uint64_t offered = 0;
        uint64_t skip = m_OutDone;
        for (const OutFrame& frame : m_Out) {
            if (count + frame.pieceCount > kBatchSlices) break;
            for (uint32_t p = 0; p < frame.pieceCount; ++p) {
                CBaseDevice::Slice piece = frame.pieces[p];
                if (skip >= piece.size) {
                    skip -= piece.size;
                    continue;
                }
                piece.data += skip;
                piece.size -= static_cast<uint32_t>(skip);
                skip = 0;
                slices[count++] = piece;
                offered += piece.size;
            }
        }
        if (count == 0) {
            // Nothing of this engine's left; bytes the device still owes go
            // out when it can write.
            if (m_Device->HoldsOutput()) {
                uint32_t ignored = 0;
                if (m_Device->WriteNow(nullptr, 0, &ignored) == DeviceResult::Failed) return false;
                if (m_Device->HoldsOutput()) SetWriteInterest(true);
            }
            return true;
        }
        uint32_t written = 0;
        const DeviceResult r = m_Device->WriteNow(slices, count, &written);
        if (r == DeviceResult::Failed) return false;
        if (r == DeviceResult::Done) AdvanceOut(written);
        if (r == DeviceResult::Pending || (written < offered && m_Device->HoldsOutput())) {
            // The device takes no more for now: the frame being written
            // stays, the ones not begun go back to the queue (where the
            // order rules see them again), and the epoll tells when to go on.
            ReturnUnstartedFrames(true);
            SetWriteInterest(true);
            return true;
        }
    }
    m_MoreWork = true;
    return true;
}

// ---- Failures and the end of the IO thread ------------------------------------------

void CBaseChannel::DeviceFailure(bool closeDevice) {
    // The reader's state is reset below: no caller reads meanwhile.
    TakeReadRole(true);
    if (m_Device) {
        m_Device->CancelPendingOperations();
        if (closeDevice) m_Device->Close();
    }
    m_ReadPending = false;
    m_ReadDirect = false;
    m_DirectTaken = 0;
    m_DirectRoomLeft = 0;
    m_WriteOperation.m_InProgress = 0;
    m_WritePacket = nullptr;
    m_WritePieceCount = 0;
    m_WritePieceIndex = 0;
    m_WritePieceDone = 0;
    m_ReadOperation.GetEvent()->Reset();
    m_WriteOperation.GetEvent()->Reset();
    if (m_Readiness) {
        EndReadiness();
        // The frame being written is lost with the stream; the frames after
        // it were never begun and stay queued.
        std::lock_guard<std::mutex> guard(m_WriteLock);
        if (!m_Out.empty()) {
            m_SpareHeads.push_back(std::move(m_Out.front().head));
            m_Out.pop_front();
        }
        ReturnUnstartedFrames(false);
        m_OutDone = 0;
        m_OutHeld.store(!m_Out.empty(), std::memory_order_release);
    }
    m_Reader.Reset();
    DiscardEarlyCalls();
    m_HandedFrames.clear();
    m_CallerFailure = 0;
    GiveReadRole();
    ChangeState(ChannelState::NotInitialized);
}

void CBaseChannel::FinishOnStop() {
    // No caller reads from here on; what one left is handled first.
    TakeReadRole(true);
    TakeCallerWork();
    GiveReadRole();
    DiscardEarlyCalls();
    if (!m_Device) return;
    // The readiness path leaves nothing pending in the device: the frame
    // being written stays (m_Out, m_OutDone) and the reader keeps its place.
    if (m_Readiness) {
        EndReadiness();
        std::lock_guard<std::mutex> guard(m_WriteLock);
        ReturnUnstartedFrames(true);
        m_OutHeld.store(!m_Out.empty(), std::memory_order_release);
    }
    Platform::CallGuarded(u"CBaseChannel::FinishOnStop", [&] {
        m_Device->CancelPendingOperations();
        // The write: what went out before the cancel is kept; a later Start
        // writes the rest of the frame first.
        if (m_WriteOperation.m_InProgress) {
            m_WriteOperation.m_InProgress = 0;
            uint32_t written = m_WriteLength;
            bool failed = false;
            DWORD transferred = 0;
            const DeviceResult r = m_Device->GetAsyncResult(m_WriteOperation.GetOverlapped(), &transferred);
            if (r == DeviceResult::TimedOut) written = std::min<uint32_t>(transferred, m_WriteLength);
            else if (r != DeviceResult::Done) failed = true;
            if (failed) {
                // The device failed: the frame is lost with the stream.
                m_WritePacket = nullptr;
                m_WritePieceCount = 0;
                m_WritePieceIndex = 0;
                m_WritePieceDone = 0;
                m_Reader.Reset();
                m_ReadPending = false;
            } else {
                // What went out before the cancel counts; a later Start
                // writes the rest of the frame first.
                m_WriteLength = written;
                WritePieceDone();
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
                if (r == DeviceResult::Done) {
                    count = transferred;
                    ok = true;
                } else if (r == DeviceResult::Failed) {
                    m_Reader.Reset();
                }
            }
            if (ok && count > 0) ConsumeReadBytes(count);
            m_ReadDirect = false;
        }
        m_ReadOperation.GetEvent()->Reset();
        m_WriteOperation.GetEvent()->Reset();
    });
    Base::ScopeLock state(&m_StateLock);
    m_State = ChannelState::NotInitialized;
}

}  // namespace Transports
