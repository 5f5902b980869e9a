// GCC 12 misreads the release of an object with a virtual base as an
// overflow when the address sanitizer is on (-Wstringop-overflow); the
// warning is wrong and only appears in that build.
#if defined(__GNUC__) && !defined(__clang__) && defined(__SANITIZE_ADDRESS__)
#pragma GCC diagnostic ignored "-Wstringop-overflow"
#endif

#include "TransportsEx/Engine/BaseChannel.h"

#include <algorithm>
#include <shared_mutex>

#include "Base/Exception.h"
#include "OsLayer/Sync/Wait.h"
#include "TransportsEx/Engine/EngineLog.h"
#include "Platform/WorkerParallelPool.h"

namespace Transports {

using Win32::DWORD;

namespace {

// The process-wide call counter; each call takes the incremented value, so
// the first call number of the process is 2.
std::atomic<uint32_t> s_CallCounter{1};

// Calls kept while the peer is not confirmed yet: a few, of at most 64 KiB
// each (larger bodies are dropped by the frame reader while not connected).
constexpr size_t kMaxEarlyCalls = 16;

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

// ---- What the parts ask of the channel ------------------------------------------------

void CBaseChannel::CEngineDelegate::OnFrame(Base::SmartPtr<CPacket> packet) { m_Channel.HandleFrame(packet); }

bool CBaseChannel::CEngineDelegate::IsConnected() { return m_Channel.GetState() == ChannelState::PeerConnected; }

bool CBaseChannel::CEngineDelegate::IsStreamUp() { return m_Channel.IsStreamUp(); }

bool CBaseChannel::CEngineDelegate::CallerMayRead() {
    return m_Channel.m_Running.load() && m_Channel.GetState() == ChannelState::PeerConnected;
}

bool CBaseChannel::CEngineDelegate::IsRunning() { return m_Channel.m_Running.load() != 0; }

bool CBaseChannel::CEngineDelegate::MayRunHeldCall() {
    m_Channel.m_Runner.IoRole().AssertHeld();
    return m_Channel.MayRunHeldCall();
}

// ---- Life cycle -----------------------------------------------------------------------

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
    if (!dispatcher->Initialize(m_Queue0ThreadCount.load(std::memory_order_relaxed),
                                m_Queue1ThreadCount.load(std::memory_order_relaxed))) {
        if (startedPool) StopCompressorPool();
        m_Running.store(0);
        return 0;
    }
    {
        Base::ScopeLock lock(&m_DispatcherLock);
        m_StartedDispatcher = dispatcher;
    }

    m_Runner.Reset();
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
    // Without a standby the I/O thread runs no call itself.
    auto standby = std::make_unique<Os::Thread>();
    if (standby->Start(
            [this]() -> DWORD {
                RunPasses(false);
                return 1;
            },
            "HvChannelIO")) {
        m_StandbyThread = std::move(standby);
        m_Runner.SetStandbyReady(true);
    }
    return 1;
}

int CBaseChannel::Stop() {
    // The flag is cleared under the start/stop lock: a Start running on
    // another thread either finished before (and its I/O thread is ended
    // here) or starts after this Stop, never with the flag cleared between
    // its own setting and this Stop's wait.
    Base::ScopeLock startStop(&m_StartStopLock);
    m_Running.store(0);
    {
        Base::ScopeLock state(&m_StateLock);
        m_State = ChannelState::NotInitialized;
    }
    WakeIOThread();
    m_Reader.KickReader();
    m_SendQueue.WakeRoomWaiters();
    m_Runner.WakeStandby();

    if (!m_IOThread) return 0;
    if (m_IOThread->IsCurrentThread() || (m_StandbyThread && m_StandbyThread->IsCurrentThread())) {
        // The I/O thread cannot wait for itself: it ends when it returns to
        // its loop; the rest of Stop needs another call from another thread.
        LogTransport(u"CBaseChannel::Stop - called on the IO thread; the IO thread ends, the channel is not stopped");
        return 0;
    }
    m_IOThread->Join(Win32::INFINITE);
    m_IOThread.reset();
    if (m_StandbyThread) m_StandbyThread->Join(Win32::INFINITE);
    m_StandbyThread.reset();
    m_Runner.SetStandbyReady(false);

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
        m_Reader.KickReader();
        m_SendQueue.WakeRoomWaiters();
    }
    if (oldStatus != newStatus) m_AsChannel->ReportStatusNow(newStatus);
    return true;
}

ChannelStatistics CBaseChannel::GetStatistics() {
    ChannelStatistics copy;
    uint64_t* from = &m_Statistics.BytesSent;
    uint64_t* to = &copy.BytesSent;
    for (int i = 0; i < 10; ++i) to[i] = std::atomic_ref<uint64_t>(from[i]).load(std::memory_order_relaxed);
    return copy;
}

int CBaseChannel::GetQueuedRpcCount() { return m_SendQueue.GetRpcCount(); }

int CBaseChannel::GetQueuedPingCount() { return m_SendQueue.GetPingCount(); }

uint64_t CBaseChannel::GetQueuedRpcBytes() { return m_SendQueue.GetRpcBytes(); }

void CBaseChannel::EndConnection() {
    LogTransport(u"CBaseChannel - the connection was ended: the link is gone");
    m_DeviceStartAllowed.store(0);
    // The device's close wakes the I/O thread, which ends the stream at once.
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
    if (!CPacketCompressor::ShouldOffer(m_CompressionEnabled.load(std::memory_order_relaxed), packet.Get(), name))
        return;
    const uint64_t length = packet->m_Parameters->get_Length();
    AddToStatistic(m_Statistics.CompressionInputBytes, length);
    if (!m_Compressor.Compress(packet, m_CompressionType.load(std::memory_order_relaxed),
                               m_CompressionLevel.load(std::memory_order_relaxed)))
        LogTransport(u"%s", failureLine);
    AddToStatistic(m_Statistics.CompressionOutputBytes, packet->m_Parameters->get_Length());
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
    AddToStatistic(m_Statistics.RpcBytesSent, params.m_Input->get_Length());
    OfferToCompressor(packet, name, u"CBaseChannel::SendRPC Compression Failed");

    if (timeoutMs == 0) {
        if (WaitForSendRoom(packet)) m_Writer.Send(packet);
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
    m_Writer.Send(packet);
    const DWORD left = m_Reader.ReadForReply(*record, timeoutMs);
    const int result = m_Tracker.WaitForCallToFinish(record, params, left);
    // The peer answered the whole frame, so its write has completed, even
    // when the I/O thread that wrote it has not counted it yet (this caller
    // may have read the reply itself meanwhile): the counters hold it before
    // the reply is handed back.
    if (result == 1) CChannelWriter::CountWritten(m_Statistics, packet.Get(), packet->GetFrameSize());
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
    AddToStatistic(m_Statistics.RpcBytesSent, output->get_Length());
    OfferToCompressor(packet, name.c_str(), u"CBaseChannel::SendResponse Compression Failed");
    if (m_Runner.RunsCallHere()) {
        // A quick call run by the I/O thread: its reply goes out with the
        // pass's next write.
        m_SendQueue.QueuePacket(packet);
        return 1;
    }
    if (!WaitForSendRoom(packet)) {
        LogTransport(u"CBaseChannel::SendResponse - not connected, discarding RPC call '%s', call# %d",
                     request->get_Name(), static_cast<int32_t>(request->get_CallNumber()));
        return 1;
    }
    m_Writer.Send(packet);
    return 1;
}

bool CBaseChannel::WaitForSendRoom(const Base::SmartPtr<CPacket>& packet) {
    // Small frames, and whatever the I/O threads send (they drain the
    // queue), never wait.
    if (!packet->m_Parameters || packet->m_Parameters->get_Length() <= CChannelWriter::kDirectWriteMaxBytes) return true;
    if (CQuickCallRunner::OwnsPasses() || m_Runner.RunsCallHere()) return true;
    return m_SendQueue.WaitForRoom([this] { return !m_Running.load() || GetState() != ChannelState::PeerConnected; });
}

// ---- Frames -------------------------------------------------------------------------

void CBaseChannel::HandleFrame(Base::SmartPtr<CPacket> packet) {
    m_Reader.Role().AssertHeld();
    if (!packet) return;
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
            // A reading caller leaves pongs to the I/O thread: the timers
            // and the state are its own.
            m_Runner.IoRole().AssertHeld();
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
        AddToStatistic(m_Statistics.DecompressionInputBytes, packet->m_Parameters->get_Length());
        if (!m_Compressor.Decompress(packet)) {
            LogTransport(u"CBaseChannel::ProcessRpcCall Decompression Failed");
            return;
        }
        AddToStatistic(m_Statistics.DecompressionOutputBytes, packet->m_Parameters->get_Length());
    }
    AddToStatistic(m_Statistics.RpcBytesReceived, packet->m_Parameters->get_Length());
    Base::SmartPtr<CRpcRequest> request = new CRpcRequest(packet->m_CallNumber, packet->m_Name, packet->m_Parameters);
    Base::SmartPtr<CCallDispatcher> dispatcher = CurrentDispatcher();
    if (!m_HoldCalls) {
        dispatcher->DispatchRequest(request, Base::SmartPtr<ICallResponseAgent>(m_Agent.Get()));
        return;
    }
    // Only the I/O thread's reads hold quick calls.
    m_Runner.IoRole().AssertHeld();
    Base::SmartPtr<CDispatchedRequest> here;
    dispatcher->DispatchRequest(request, Base::SmartPtr<ICallResponseAgent>(m_Agent.Get()), &here);
    if (here) m_Runner.Hold(here, dispatcher);
}

void CBaseChannel::ProcessRpcResponse(Base::SmartPtr<CPacket> packet) {
    if (!packet) HV_THROW(new Base::ArgumentNullException(u"Argument Packet is NULL"));
    if (GetState() != ChannelState::PeerConnected) {
        LogTransport(u"CBaseChannel::ProcessRpcResponse - not connected, discarding RPC call '%s', call# %d",
                     packet->m_Name, static_cast<int32_t>(packet->m_CallNumber));
        return;
    }
    if (packet->m_CompressionType != CompressionType::None) {
        AddToStatistic(m_Statistics.DecompressionInputBytes, packet->m_Parameters->get_Length());
        if (!m_Compressor.Decompress(packet)) {
            LogTransport(u"CBaseChannel::SendResponse Decompression Failed");
            return;
        }
        AddToStatistic(m_Statistics.DecompressionOutputBytes, packet->m_Parameters->get_Length());
    }
    AddToStatistic(m_Statistics.RpcBytesReceived, packet->m_Parameters->get_Length());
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
    for (const Base::SmartPtr<CPacket>& call : calls) LogDiscardedFrame(call);
}

}  // namespace Transports
