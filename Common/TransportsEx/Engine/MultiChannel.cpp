#include "TransportsEx/Engine/MultiChannel.h"

#include "Base/Exception.h"
#include "OsLayer/Sync/Wait.h"

namespace Transports {

using Win32::DWORD;
using CandidateList = Base::List<Base::SmartPtr<CChannelInfo>>;
using ChannelList = Base::List<Base::SmartPtr<CCommunicationChannel>>;

// ---- CChannelInfo -----------------------------------------------------------------

CChannelInfo::CChannelInfo(Base::SmartPtr<CCommunicationChannel> channel, DWORD connectionDelay)
    : m_ConnectionDelay(connectionDelay) {
    if (!channel) HV_THROW(new Base::ArgumentNullException(u"Argument channel is NULL"));
    m_Channel = channel;
}

// ---- Callback and work item -----------------------------------------------------

void CMultiChannel::CMultiChannelCallback::Invoke(ChannelStatus status, CCommunicationChannel* channel) {
    (void)channel;
    std::lock_guard<std::recursive_mutex> guard(m_Lock);
    CMultiChannel* multi = m_MultiChannel;
    if (!multi) return;  // the multi-channel is gone
    Base::SmartPtr<CMultiChannelCallback> self = this;
    const DWORD delay = multi->GetConnectionDelay(self);
    if (delay > 0) {
        multi->m_ConnectionQueue->QueueWorkItem(new CConnectionWorkItem(multi, self, status, delay));
        return;
    }
    if (status == ChannelStatusPeerConnected) multi->ChannelConnected(self);
    else if (status == ChannelStatusNoPeer) multi->ChannelDisconnected(self);
}

void CMultiChannel::CMultiChannelCallback::Detach() {
    std::lock_guard<std::recursive_mutex> guard(m_Lock);
    m_MultiChannel = nullptr;
}

CMultiChannel::CConnectionWorkItem::CConnectionWorkItem(CMultiChannel* multiChannel,
                                                        Base::SmartPtr<CMultiChannelCallback> callback,
                                                        ChannelStatus status, DWORD delay)
    : m_MultiChannel(multiChannel), m_Status(status), m_Delay(delay) {
    if (!multiChannel) HV_THROW(new Base::ArgumentNullException(u"Argument multiChannel is NULL"));
    if (!callback) HV_THROW(new Base::ArgumentNullException(u"Argument callback is NULL"));
    m_Callback = callback;
}

int CMultiChannel::CConnectionWorkItem::Execute(Os::Event* cancelEvent) {
    if (m_Delay > 0 && cancelEvent) Os::WaitForSingle(cancelEvent, m_Delay);
    if (m_Status == ChannelStatusPeerConnected) m_MultiChannel->ChannelConnected(m_Callback);
    else if (m_Status == ChannelStatusNoPeer) m_MultiChannel->ChannelDisconnected(m_Callback);
    return 1;
}

// ---- Construction -------------------------------------------------------------------

CMultiChannel::CMultiChannel(Base::SmartPtr<CChannelStatusCallback> statusCallback,
                             Base::SmartPtr<CandidateList> channels)
    : CCommunicationChannel(statusCallback) {
    if (!channels) HV_THROW(new Base::ArgumentNullException(u"Argument channels is NULL"));
    for (int i = 0; i < channels->get_Count(); ++i)
        if (!channels->get_Item(i)) HV_THROW(new Base::ArgumentNullException(u"Argument channel is NULL"));
    m_Candidates = new CandidateList();
    m_Candidates->AddRange(channels.Get());
    m_Callbacks = new Base::List<Base::SmartPtr<CMultiChannelCallback>>();
    for (int i = 0; i < m_Candidates->get_Count(); ++i) {
        Base::SmartPtr<CMultiChannelCallback> callback = new CMultiChannelCallback(this);
        m_Callbacks->Add(callback);
        m_Candidates->get_Item(i)->m_Channel->set_StatusCallback(callback.Get());
    }
    m_ConnectionQueue = new Platform::CQueueTask();
}

CMultiChannel::~CMultiChannel() {
    Stop();
    Base::SmartPtr<Base::List<Base::SmartPtr<CMultiChannelCallback>>> callbacks;
    {
        Base::ScopeLock lock(&m_Lock);
        callbacks = m_Callbacks;
    }
    if (callbacks)
        for (int i = 0; i < callbacks->get_Count(); ++i) callbacks->get_Item(i)->Detach();
    Base::ScopeLock lock(&m_Lock);
    m_Candidates = nullptr;
    m_ActiveChannel = nullptr;
}

// ---- Helpers ------------------------------------------------------------------------

Base::SmartPtr<CCommunicationChannel> CMultiChannel::GetActiveChannel() {
    Base::ScopeLock lock(&m_Lock);
    return m_ActiveChannel;
}

Base::SmartPtr<CandidateList> CMultiChannel::GetCandidates() {
    Base::SmartPtr<CandidateList> copy = new CandidateList();
    Base::ScopeLock lock(&m_Lock);
    if (m_Candidates) copy->AddRange(m_Candidates.Get());
    return copy;
}

Base::SmartPtr<ChannelList> CMultiChannel::CandidateChannels() {
    Base::SmartPtr<ChannelList> copy = new ChannelList();
    Base::ScopeLock lock(&m_Lock);
    if (m_Candidates)
        for (int i = 0; i < m_Candidates->get_Count(); ++i) copy->Add(m_Candidates->get_Item(i)->m_Channel);
    return copy;
}

bool CMultiChannel::IsActiveCallback(const Base::SmartPtr<CMultiChannelCallback>& callback) {
    Base::SmartPtr<CCommunicationChannel> active = GetActiveChannel();
    if (!active) return false;
    Base::SmartPtr<CChannelStatusCallback> current = active->get_StatusCallback();
    return current.Get() == static_cast<CChannelStatusCallback*>(callback.Get());
}

void CMultiChannel::StopConnectionQueue() {
    Base::SmartPtr<Platform::CQueueTask> queue = m_ConnectionQueue;
    if (!queue) return;
    if (queue->IsRunning()) {
        queue->Cancel();
        int result = 0;
        queue->Wait(&result);
    }
    queue->Reset();
}

// ---- Choice -------------------------------------------------------------------------

DWORD CMultiChannel::GetConnectionDelay(Base::SmartPtr<CMultiChannelCallback> callback) {
    if (!callback) HV_THROW(new Base::ArgumentNullException(u"Argument callback is NULL"));
    Base::ScopeLock lock(&m_Lock);
    if (m_ActiveChannel || !m_Callbacks || !m_Candidates) return 0;
    const int index = m_Callbacks->IndexOf(callback);
    if (index < 0 || index >= m_Candidates->get_Count()) return 0;
    return m_Candidates->get_Item(index)->m_ConnectionDelay;
}

void CMultiChannel::ChannelConnected(Base::SmartPtr<CMultiChannelCallback> callback) {
    if (!callback) HV_THROW(new Base::ArgumentNullException(u"Argument callback is NULL"));
    Base::SmartPtr<ChannelList> losers = new ChannelList();
    {
        Base::ScopeLock lock(&m_Lock);
        if (m_ActiveChannel) {
            // Chosen already: only the active channel's own report counts.
            if (m_Candidates && m_Candidates->get_Count() > 0) return;
        } else if (m_Callbacks && m_Candidates) {
            const int index = m_Callbacks->IndexOf(callback);
            if (index >= 0 && index < m_Candidates->get_Count()) {
                Base::SmartPtr<CCommunicationChannel> winner = m_Candidates->get_Item(index)->m_Channel;
                m_ActiveChannel = winner;
                m_Settings->Apply(winner);
                m_Candidates->RemoveAt(index);
                for (int i = 0; i < m_Candidates->get_Count(); ++i) losers->Add(m_Candidates->get_Item(i)->m_Channel);
                m_Candidates->Clear();
            }
        }
    }
    // The losers are stopped outside the lock: a loser's own thread may be
    // waiting for the lock to report its status, and Stop waits for it.
    for (int i = 0; i < losers->get_Count(); ++i) losers->get_Item(i)->Stop();
    losers = nullptr;
    if (IsActiveCallback(callback)) ReportStatus(ChannelStatusPeerConnected);
}

void CMultiChannel::ChannelDisconnected(Base::SmartPtr<CMultiChannelCallback> callback) {
    if (!callback) HV_THROW(new Base::ArgumentNullException(u"Argument callback is NULL"));
    if (IsActiveCallback(callback)) ReportStatus(ChannelStatusNoPeer);
}

// ---- Start and Stop -------------------------------------------------------------------

int CMultiChannel::Start() {
    {
        std::lock_guard<std::mutex> guard(m_QueueLock);
        StopConnectionQueue();
        m_ConnectionQueue->Start(nullptr);
    }
    int any = 0;
    Base::SmartPtr<ChannelList> candidates = CandidateChannels();
    for (int i = 0; i < candidates->get_Count(); ++i) {
        Base::SmartPtr<CCommunicationChannel> candidate = candidates->get_Item(i);
        any |= candidate->Start() ? 1 : 0;
        // A choice made while this loop ran left this candidate behind: a
        // loser must not go on running.
        bool lost = false;
        {
            Base::ScopeLock lock(&m_Lock);
            lost = m_ActiveChannel && m_ActiveChannel.Get() != candidate.Get();
        }
        if (lost) candidate->Stop();
    }
    return any;
}

int CMultiChannel::Stop() {
    {
        std::lock_guard<std::mutex> guard(m_QueueLock);
        StopConnectionQueue();
    }
    int any = 0;
    Base::SmartPtr<ChannelList> candidates = CandidateChannels();
    for (int i = 0; i < candidates->get_Count(); ++i) any |= candidates->get_Item(i)->Stop() ? 1 : 0;
    Base::SmartPtr<CCommunicationChannel> active = GetActiveChannel();
    if (active) any |= active->Stop() ? 1 : 0;
    return any;
}

// ---- Forwarded operations -------------------------------------------------------------

ChannelStatus CMultiChannel::GetStatus() {
    Base::SmartPtr<CCommunicationChannel> active = GetActiveChannel();
    return active ? active->GetStatus() : ChannelStatusNoPeer;
}

ChannelStatistics CMultiChannel::GetStatistics() {
    Base::SmartPtr<CCommunicationChannel> active = GetActiveChannel();
    return active ? active->GetStatistics() : ChannelStatistics();
}

int CMultiChannel::SendRPC(const char16_t* name, CCallbackParams& params, DWORD timeoutMs) {
    Base::SmartPtr<CCommunicationChannel> active = GetActiveChannel();
    if (!active) {
        if (!name) HV_THROW(new Base::ArgumentNullException(u"Argument CallbackName is NULL"));
        return 0;
    }
    return active->SendRPC(name, params, timeoutMs);
}

void CMultiChannel::RegisterRPC(const char16_t* name, Base::SmartPtr<CChannelCallback> callback) {
    if (!name || name[0] == 0)
        HV_THROW(new Base::ArgumentNullException(u"Argument CallbackName is NULL or empty"));
    if (!callback) HV_THROW(new Base::ArgumentNullException(u"Argument Callback is NULL"));
    // Decided and done under the lock, so that a registration made while the
    // choice is being made reaches the winner either way.
    Base::SmartPtr<CCommunicationChannel> active;
    {
        Base::ScopeLock lock(&m_Lock);
        active = m_ActiveChannel;
        if (!active)
            for (int i = 0; i < m_Candidates->get_Count(); ++i)
                m_Candidates->get_Item(i)->m_Channel->RegisterRPC(name, callback);
    }
    if (active) active->RegisterRPC(name, callback);
}

int CMultiChannel::UnregisterRPC(const char16_t* name) {
    if (!name || name[0] == 0)
        HV_THROW(new Base::ArgumentNullException(u"Argument CallbackName is NULL or empty"));
    Base::SmartPtr<CCommunicationChannel> active;
    int any = 0;
    {
        Base::ScopeLock lock(&m_Lock);
        active = m_ActiveChannel;
        if (!active)
            for (int i = 0; i < m_Candidates->get_Count(); ++i)
                any |= m_Candidates->get_Item(i)->m_Channel->UnregisterRPC(name) ? 1 : 0;
    }
    return active ? active->UnregisterRPC(name) : any;
}

Base::String CMultiChannel::GetName() {
    Base::SmartPtr<CCommunicationChannel> active = GetActiveChannel();
    return active ? active->GetName() : Base::String(u"Multi Channel");
}

int CMultiChannel::IsAuthenticatedChannel() {
    Base::ScopeLock lock(&m_Lock);
    if (m_ActiveChannel) return m_ActiveChannel->IsAuthenticatedChannel();
    for (int i = 0; i < m_Candidates->get_Count(); ++i)
        if (m_Candidates->get_Item(i)->m_Channel->IsAuthenticatedChannel()) return 1;
    return 0;
}

// ---- CInnerChannelRelay ---------------------------------------------------------------

CInnerChannelRelay::CInnerChannelRelay() : m_Settings(new CCommunicationChannelSettings()) {}

CInnerChannelRelay::~CInnerChannelRelay() = default;

int CInnerChannelRelay::GetQueuedRpcCount() {
    Base::SmartPtr<CCommunicationChannel> relayed = RelayedChannel();
    return relayed ? relayed->GetQueuedRpcCount() : 0;
}

int CInnerChannelRelay::SendResponse(Base::SmartPtr<CRpcRequest> request) {
    Base::SmartPtr<CCommunicationChannel> relayed = RelayedChannel();
    return relayed ? relayed->SendResponse(request) : 0;
}

bool CInnerChannelRelay::ExportKeyingMaterial(const char* label, uint8_t* out, size_t length) {
    Base::SmartPtr<CCommunicationChannel> relayed = RelayedChannel();
    return ExportChannelKeyingMaterial(relayed.Get(), label, out, length);
}

bool CInnerChannelRelay::DescribeSession(SessionParties& out) {
    Base::SmartPtr<CCommunicationChannel> relayed = RelayedChannel();
    return DescribeChannelSession(relayed.Get(), out);
}

void CInnerChannelRelay::EndSession() {
    Base::SmartPtr<CCommunicationChannel> relayed = RelayedChannel();
    EndChannelSession(relayed.Get());
}

#define HV_RELAYED_SETTING(Type, Name)                                           \
    Type CInnerChannelRelay::get_##Name() {                                      \
        Base::SmartPtr<CCommunicationChannel> relayed = RelayedChannel();        \
        return relayed ? relayed->get_##Name() : m_Settings->get_##Name();       \
    }                                                                            \
    void CInnerChannelRelay::set_##Name(Type value) {                            \
        m_Settings->set_##Name(value);                                           \
        Base::SmartPtr<CCommunicationChannel> relayed = RelayedChannel();        \
        if (relayed) relayed->set_##Name(value);                                 \
    }

HV_RELAYED_SETTING(int, PingIntervalIdle)
HV_RELAYED_SETTING(int, PingIntervalConnected)
HV_RELAYED_SETTING(int, MaxRoundTripTime)
HV_RELAYED_SETTING(int, PeerTimeout)
HV_RELAYED_SETTING(int, Queue0ThreadCount)
HV_RELAYED_SETTING(int, Queue1ThreadCount)
HV_RELAYED_SETTING(int, CompressionEnabled)
HV_RELAYED_SETTING(CompressionType, CompressionType)
HV_RELAYED_SETTING(int, CompressionLevel)
HV_RELAYED_SETTING(int, Option10)
HV_RELAYED_SETTING(int, AutoReconnect)

#undef HV_RELAYED_SETTING

// ---- Secrets ---------------------------------------------------------------------------

int CMultiChannel::SetSecret(int (IAuthenticatedChannel::*set)(Base::String), const Base::String& secret) {
    Base::SmartPtr<CCommunicationChannel> active = GetActiveChannel();
    if (active) {
        IAuthenticatedChannel* auth = dynamic_cast<IAuthenticatedChannel*>(active.Get());
        return auth ? (auth->*set)(secret) : 0;
    }
    Base::ScopeLock lock(&m_Lock);
    int result = 1;
    for (int i = 0; i < m_Candidates->get_Count(); ++i) {
        IAuthenticatedChannel* auth = dynamic_cast<IAuthenticatedChannel*>(m_Candidates->get_Item(i)->m_Channel.Get());
        if (auth) result &= (auth->*set)(secret) ? 1 : 0;
    }
    return result;
}

Base::String CMultiChannel::GetSecret(Base::String (IAuthenticatedChannel::*get)()) {
    Base::SmartPtr<CCommunicationChannel> active = GetActiveChannel();
    if (active) {
        IAuthenticatedChannel* auth = dynamic_cast<IAuthenticatedChannel*>(active.Get());
        return auth ? (auth->*get)() : Base::String();
    }
    Base::ScopeLock lock(&m_Lock);
    for (int i = 0; i < m_Candidates->get_Count(); ++i) {
        IAuthenticatedChannel* auth = dynamic_cast<IAuthenticatedChannel*>(m_Candidates->get_Item(i)->m_Channel.Get());
        if (auth) return (auth->*get)();
    }
    return Base::String();
}

int CMultiChannel::SetExpectedRemoteSecret(Base::String remoteSecret) {
    return SetSecret(&IAuthenticatedChannel::SetExpectedRemoteSecret, remoteSecret);
}

int CMultiChannel::SetLocalSecret(Base::String localSecret) {
    return SetSecret(&IAuthenticatedChannel::SetLocalSecret, localSecret);
}

Base::String CMultiChannel::GetExpectedRemoteSecret() { return GetSecret(&IAuthenticatedChannel::GetExpectedRemoteSecret); }

Base::String CMultiChannel::GetLocalSecret() { return GetSecret(&IAuthenticatedChannel::GetLocalSecret); }

void CMultiChannel::OnPeerProven() {
    Base::SmartPtr<CCommunicationChannel> active = GetActiveChannel();
    if (auto* auth = dynamic_cast<IAuthenticatedChannel*>(active.Get())) auth->OnPeerProven();
}

}  // namespace Transports
