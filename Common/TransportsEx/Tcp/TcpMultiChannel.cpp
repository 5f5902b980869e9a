/*
 * Spreads outgoing RPC calls over several TCP channels in turn and merges their status reports
 * into a single report each way. The constructor ties each member to a callback object and one
 * common dispatcher. Status changes then arrive through the callbacks' Invoke, are counted under
 * m_Lock and are passed on by ReportStatus after that lock is left. Operations on the whole bundle
 * go through Snapshot or First, so member code runs without m_Lock. Where both locks are needed,
 * m_ReportLock is taken first.
 */
#include "TransportsEx/Tcp/TcpMultiChannel.h"

#include "Base/Exception.h"

namespace Transports {

using Win32::DWORD;
using MemberList = Base::List<Base::SmartPtr<CTcpChannel>>;

// Runs on whatever thread the member reports from, so the two handlers it calls do their own
// locking. Passing `this` is enough because they only check it for null.
void CTcpMultiChannel::CTcpMultiChannelCallback::Invoke(ChannelStatus status, CCommunicationChannel* channel) {
    (void)channel;
    if (status == ChannelStatusPeerConnected) m_Owner->ChannelConnected(this);
    else if (status == ChannelStatusNoPeer) m_Owner->ChannelDisconnected(this);
}

CTcpMultiChannel::CTcpMultiChannel(Base::SmartPtr<CChannelStatusCallback> statusCallback,
                                   Base::SmartPtr<MemberList> channels)
    : CCommunicationChannel(statusCallback),
      m_NextIndex(0),
      m_ConnectedReported(0),
      m_ConnectedCount(0),
      m_DisconnectedReported(0),
      m_DisconnectedCount(0) {
    if (!channels) HV_THROW(new Base::ArgumentNullException(u"Argument channels is NULL"));
    // The whole list is checked before any member is changed: a null at index 2 throws while
    // members 0 and 1 still have their own callbacks and dispatchers.
    for (int i = 0; i < channels->get_Count(); ++i)
        if (!channels->get_Item(i)) HV_THROW(new Base::ArgumentNullException(u"Argument channel is NULL"));
    // The bundle keeps its own list, so later changes to the caller's list cannot alter the member
    // count that ChannelConnected compares with.
    m_Channels = new MemberList();
    m_Callbacks = new Base::List<Base::SmartPtr<CTcpMultiChannelCallback>>();
    m_Dispatcher = new CCallDispatcher();
    for (int i = 0; i < channels->get_Count(); ++i) {
        Base::SmartPtr<CTcpChannel> member = channels->get_Item(i);
        m_Channels->Add(member);
        Base::SmartPtr<CTcpMultiChannelCallback> callback = new CTcpMultiChannelCallback(this);
        m_Callbacks->Add(callback);
        member->set_StatusCallback(callback.Get());
        // With one dispatcher in all members, RegisterRPC and UnregisterRPC need to go through the
        // first member only.
        member->set_CallDispatcher(m_Dispatcher);
    }
}

CTcpMultiChannel::~CTcpMultiChannel() {
    // The members' callbacks point here: no member may run after this.
    Stop();
    Base::ScopeLock lock(&m_Lock);
    // From here on the helpers see a null list, which Snapshot, First and SendRPC treat like an
    // empty bundle.
    m_Channels = nullptr;
    m_Callbacks = nullptr;
}

// Gives a list that is never null. Its smart pointers keep the members alive while the caller
// walks through it without the lock.
Base::SmartPtr<MemberList> CTcpMultiChannel::Snapshot() {
    Base::SmartPtr<MemberList> copy = new MemberList();
    Base::ScopeLock lock(&m_Lock);
    if (m_Channels)
        for (int i = 0; i < m_Channels->get_Count(); ++i) copy->Add(m_Channels->get_Item(i));
    return copy;
}

Base::SmartPtr<CTcpChannel> CTcpMultiChannel::First() {
    Base::ScopeLock lock(&m_Lock);
    if (!m_Channels || m_Channels->get_Count() == 0) return nullptr;
    return m_Channels->get_Item(0);
}

// Calls f on each member in list order, outside m_Lock. A status report arriving meanwhile needs
// that lock in ChannelConnected or ChannelDisconnected, so holding it across f could block the two
// against each other.
template <class F>
void CTcpMultiChannel::ForEachMember(F f) {
    Base::SmartPtr<MemberList> members = Snapshot();
    for (int i = 0; i < members->get_Count(); ++i) f(members->get_Item(i));
}

Base::SmartPtr<MemberList> CTcpMultiChannel::GetMembers() { return Snapshot(); }

Base::SmartPtr<CCallDispatcher> CTcpMultiChannel::GetCallDispatcher() { return m_Dispatcher; }

int CTcpMultiChannel::Start() {
    int any = 0;
    // The call stands to the right of |=, so it runs for each member even after one gave 1; a
    // short-circuit || would leave the rest unstarted. Results 0, 1, 0 give 1.
    ForEachMember([&](const Base::SmartPtr<CTcpChannel>& m) { any |= m->Start() ? 1 : 0; });
    return any;
}

int CTcpMultiChannel::Stop() {
    int any = 0;
    ForEachMember([&](const Base::SmartPtr<CTcpChannel>& m) { any |= m->Stop() ? 1 : 0; });
    return any;
}

// Asks the members afresh and ignores the reported flags, so it can give connected again after the
// one loss report has gone out. The empty case needs its own test, since the loop alone would end
// in connected.
ChannelStatus CTcpMultiChannel::GetStatus() {
    Base::SmartPtr<MemberList> members = Snapshot();
    if (members->get_Count() == 0) return ChannelStatusNoPeer;
    for (int i = 0; i < members->get_Count(); ++i)
        if (members->get_Item(i)->GetStatus() != ChannelStatusPeerConnected) return ChannelStatusNoPeer;
    return ChannelStatusPeerConnected;
}

ChannelStatistics CTcpMultiChannel::GetStatistics() {
    ChannelStatistics sum;
    // Members are read one after another, so under traffic the sum is not a picture of a single
    // instant.
    ForEachMember([&](const Base::SmartPtr<CTcpChannel>& m) {
        const ChannelStatistics s = m->GetStatistics();
        sum.BytesSent += s.BytesSent;
        sum.BytesReceived += s.BytesReceived;
        sum.PacketsSent += s.PacketsSent;
        sum.PacketsReceived += s.PacketsReceived;
        sum.RpcBytesSent += s.RpcBytesSent;
        sum.RpcBytesReceived += s.RpcBytesReceived;
        sum.CompressionInputBytes += s.CompressionInputBytes;
        sum.CompressionOutputBytes += s.CompressionOutputBytes;
        sum.DecompressionOutputBytes += s.DecompressionOutputBytes;
        sum.DecompressionInputBytes += s.DecompressionInputBytes;
    });
    return sum;
}

// Picks the member under m_Lock but sends after leaving it, so a slow call does not hold up other
// senders. The turn is used up whatever the member's status, and a failed call is not tried on
// another member.
int CTcpMultiChannel::SendRPC(const char16_t* name, CCallbackParams& params, DWORD timeoutMs) {
    Base::SmartPtr<CTcpChannel> member;
    {
        Base::ScopeLock lock(&m_Lock);
        const int count = m_Channels ? m_Channels->get_Count() : 0;
        if (count > 0) {
            // The index may rest one past the end between calls and is wrapped before use: with 3
            // members it goes 0, 1, 2, then 3 is set back to 0 here.
            if (m_NextIndex >= count || m_NextIndex < 0) m_NextIndex = 0;
            member = m_Channels->get_Item(m_NextIndex);
            ++m_NextIndex;
        }
    }
    if (!member) {
        // No member to carry it; the contract's argument checks still hold.
        if (!name) HV_THROW(new Base::ArgumentNullException(u"Argument CallbackName is NULL"));
        return 0;
    }
    return member->SendRPC(name, params, timeoutMs);
}

void CTcpMultiChannel::RegisterRPC(const char16_t* name, Base::SmartPtr<CChannelCallback> callback) {
    Base::SmartPtr<CTcpChannel> first = First();
    if (first) first->RegisterRPC(name, callback);
}

int CTcpMultiChannel::UnregisterRPC(const char16_t* name) {
    Base::SmartPtr<CTcpChannel> first = First();
    return first ? first->UnregisterRPC(name) : 0;
}

Base::String CTcpMultiChannel::GetName() { return Base::String(u"TcpMultiChannel"); }

int CTcpMultiChannel::GetQueuedRpcCount() {
    int sum = 0;
    ForEachMember([&](const Base::SmartPtr<CTcpChannel>& m) { sum += m->GetQueuedRpcCount(); });
    return sum;
}

int CTcpMultiChannel::SendResponse(Base::SmartPtr<CRpcRequest> request) {
    (void)request;
    return 0;
}

// Generates one getter and setter pair per setting. The getter looks at the first member only, so
// a value changed directly on another member does not show. Type{} is the zero value returned
// without members.
#define HV_MULTI_SETTING(Type, Name)                                                       \
    Type CTcpMultiChannel::get_##Name() {                                                  \
        Base::SmartPtr<CTcpChannel> first = First();                                       \
        return first ? first->get_##Name() : Type{};                                       \
    }                                                                                      \
    void CTcpMultiChannel::set_##Name(Type value) {                                        \
        ForEachMember([&](const Base::SmartPtr<CTcpChannel>& m) { m->set_##Name(value); }); \
    }

HV_MULTI_SETTING(int, PingIntervalIdle)
HV_MULTI_SETTING(int, PingIntervalConnected)
HV_MULTI_SETTING(int, MaxRoundTripTime)
HV_MULTI_SETTING(int, PeerTimeout)
HV_MULTI_SETTING(int, Queue0ThreadCount)
HV_MULTI_SETTING(int, Queue1ThreadCount)
HV_MULTI_SETTING(int, CompressionEnabled)
HV_MULTI_SETTING(CompressionType, CompressionType)
HV_MULTI_SETTING(int, CompressionLevel)
HV_MULTI_SETTING(int, Option10)
HV_MULTI_SETTING(int, AutoReconnect)

#undef HV_MULTI_SETTING

void CTcpMultiChannel::ChannelConnected(Base::SmartPtr<CTcpMultiChannelCallback> callback) {
    if (!callback) HV_THROW(new Base::ArgumentNullException(u"Argument callback is NULL"));
    // Held until ReportStatus has returned. With m_Lock alone, a loss on another thread could slip
    // in after the flag is set and be reported before the connect. Keep the order m_ReportLock,
    // then m_Lock, in both handlers, or they can deadlock.
    Base::ScopeLock report(&m_ReportLock);
    bool notify = false;
    {
        Base::ScopeLock lock(&m_Lock);
        ++m_ConnectedCount;
        const int count = m_Channels ? m_Channels->get_Count() : 0;
        // The count only grows: with 3 members the third notification matches and later ones do
        // not. The flag is never cleared, so the report is made at most once.
        if (m_ConnectedCount == count && !m_ConnectedReported) {
            m_ConnectedReported = 1;
            notify = true;
        }
    }
    if (notify) ReportStatus(ChannelStatusPeerConnected);
}

void CTcpMultiChannel::ChannelDisconnected(Base::SmartPtr<CTcpMultiChannelCallback> callback) {
    if (!callback) HV_THROW(new Base::ArgumentNullException(u"Argument callback is NULL"));
    Base::ScopeLock report(&m_ReportLock);
    bool notify = false;
    {
        Base::ScopeLock lock(&m_Lock);
        ++m_DisconnectedCount;
        // A loss before the connected report is counted but stays silent: with 3 members, one
        // dropping after two connects reports nothing. Later losses find the second flag set.
        if (m_ConnectedReported && !m_DisconnectedReported) {
            m_DisconnectedReported = 1;
            notify = true;
        }
    }
    if (notify) ReportStatus(ChannelStatusNoPeer);
}

}  // namespace Transports
