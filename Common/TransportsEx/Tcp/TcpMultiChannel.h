#pragma once
// CTcpMultiChannel: several CTcpChannel connections between the same two
// computers presented as one channel. Calls go to the members in turn
// (0, 1, ..., n-1, 0, ...); procedures registered on the bundle serve calls
// arriving on any member, since all members share one call dispatcher; the
// bundle reports connected once, when every member has connected, and lost
// once, at the first loss after that, and nothing afterwards.
//
//   auto members = new Base::List<Base::SmartPtr<CTcpChannel>>();
//   for (int i = 0; i < 4; ++i) members->Add(new CTcpChannel(cb, host, basePort + i));
//   Base::SmartPtr<CTcpMultiChannel> bundle = new CTcpMultiChannel(status, members);
//   bundle->RegisterRPC(u"GetDrives", new CGetDrives());
//   bundle->Start();
//
// The members' own status callbacks are replaced by the bundle's. Name:
// "TcpMultiChannel". The bundle is not an authenticated channel, and its own
// SendResponse drops the request (0): a call is answered by the member it
// arrived on.
//
// Locks: the bundle lock guards the lists, the next index and the counters
// and is never held while a member operation runs (operations on all members
// work on a copy of the list taken under the lock). The bundle's status
// callback runs after the bundle lock was left, under a report lock that only
// status reports take, so the connected report always comes before the lost
// one; the callback must not wait for another status report of this bundle.
#include <cstdint>

#include "Base/List.h"
#include "Base/Lock.h"
#include "Base/SmartPtr.h"
#include "TransportsEx/Engine/CallDispatcher.h"
#include "TransportsEx/Engine/CommunicationChannel.h"
#include "TransportsEx/Tcp/TcpChannel.h"

namespace Transports {

class CTcpMultiChannel : public virtual CCommunicationChannel {
public:
    // The status callback installed on each member: passes its reports to
    // the bundle. Holds a plain pointer to the bundle (the bundle outlives
    // its members' use of it: its destructor stops them).
    class CTcpMultiChannelCallback : public CChannelStatusCallback {
    public:
        explicit CTcpMultiChannelCallback(CTcpMultiChannel* owner) : m_Owner(owner) {}
        // Status 1 calls ChannelConnected, 0 ChannelDisconnected, others
        // nothing; `channel` is not used.
        void Invoke(ChannelStatus status, CCommunicationChannel* channel) override;

    private:
        CTcpMultiChannel* m_Owner;
    };

    // Null statusCallback: ArgumentNullException "Argument StatusCallback is
    // NULL"; null channels: "Argument channels is NULL"; a null member in the
    // list: "Argument channel is NULL". Gives every member the shared
    // dispatcher and a callback of the bundle; the members are not started.
    CTcpMultiChannel(Base::SmartPtr<CChannelStatusCallback> statusCallback,
                     Base::SmartPtr<Base::List<Base::SmartPtr<CTcpChannel>>> channels);
    // Stops every member.
    ~CTcpMultiChannel() override;
    CTcpMultiChannel(const CTcpMultiChannel&) = delete;
    CTcpMultiChannel& operator=(const CTcpMultiChannel&) = delete;

    // Start / Stop on every member; 1 when any member gave 1.
    int Start() override;
    int Stop() override;
    // 1 when every member's status is 1 (0 for an empty bundle).
    ChannelStatus GetStatus() override;
    // The members' statistics summed counter by counter.
    ChannelStatistics GetStatistics() override;
    // The next member in turn carries the call; its result (0 for an empty
    // bundle). The argument checks of the channel contract apply.
    int SendRPC(const char16_t* name, CCallbackParams& params, Win32::DWORD timeoutMs) override;
    // Through the first member (the dispatcher is shared); nothing happens
    // in an empty bundle (Unregister gives 0 then).
    void RegisterRPC(const char16_t* name, Base::SmartPtr<CChannelCallback> callback) override;
    int UnregisterRPC(const char16_t* name) override;
    Base::String GetName() override;  // "TcpMultiChannel"
    int GetQueuedRpcCount() override;  // the sum over the members

    // Getters: the first member's value (0 without members); setters: every
    // member.
    int get_PingIntervalIdle() override;
    void set_PingIntervalIdle(int value) override;
    int get_PingIntervalConnected() override;
    void set_PingIntervalConnected(int value) override;
    int get_MaxRoundTripTime() override;
    void set_MaxRoundTripTime(int value) override;
    int get_PeerTimeout() override;
    void set_PeerTimeout(int value) override;
    int get_Queue0ThreadCount() override;
    void set_Queue0ThreadCount(int value) override;
    int get_Queue1ThreadCount() override;
    void set_Queue1ThreadCount(int value) override;
    int get_CompressionEnabled() override;
    void set_CompressionEnabled(int value) override;
    CompressionType get_CompressionType() override;
    void set_CompressionType(CompressionType value) override;
    int get_CompressionLevel() override;
    void set_CompressionLevel(int value) override;
    int get_Option10() override;
    void set_Option10(int value) override;
    int get_AutoReconnect() override;
    void set_AutoReconnect(int value) override;

    // Drops the request: 0.
    int SendResponse(Base::SmartPtr<CRpcRequest> request) override;

    // Called by the member callbacks (null: ArgumentNullException "Argument
    // callback is NULL"). The bundle counts notifications, not members.
    void ChannelConnected(Base::SmartPtr<CTcpMultiChannelCallback> callback);
    void ChannelDisconnected(Base::SmartPtr<CTcpMultiChannelCallback> callback);

    // The members, in order (a copy of the list).
    Base::SmartPtr<Base::List<Base::SmartPtr<CTcpChannel>>> GetMembers();
    // The dispatcher every member shares.
    Base::SmartPtr<CCallDispatcher> GetCallDispatcher();

private:
    Base::SmartPtr<Base::List<Base::SmartPtr<CTcpChannel>>> Snapshot();
    Base::SmartPtr<CTcpChannel> First();
    template <class F>
    void ForEachMember(F f);

    Base::Lock m_Lock;
    Base::Lock m_ReportLock;  // serialises status reports (see the top)
    Base::SmartPtr<Base::List<Base::SmartPtr<CTcpChannel>>> m_Channels;
    Base::SmartPtr<Base::List<Base::SmartPtr<CTcpMultiChannelCallback>>> m_Callbacks;
    Base::SmartPtr<CCallDispatcher> m_Dispatcher;
    int m_NextIndex;
    int m_ConnectedReported;
    int m_ConnectedCount;
    int m_DisconnectedReported;
    int m_DisconnectedCount;
};

}  // namespace Transports
