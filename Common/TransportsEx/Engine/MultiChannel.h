#pragma once
// CMultiChannel: a channel that owns several candidate channels to the same
// peer (for example one discovery channel per network adapter), starts them
// all and adopts the first candidate that reports connected as its active
// channel. From then on it stands for that one channel.
//
//   auto candidates = new Base::List<Base::SmartPtr<CChannelInfo>>();
//   candidates->Add(new CChannelInfo(first, 0));
//   candidates->Add(new CChannelInfo(second, 0));
//   Base::SmartPtr<CMultiChannel> multi = new CMultiChannel(status, candidates);
//   multi->RegisterRPC(u"GetDrives", new CGetDrives());   // reaches every candidate
//   multi->SetExpectedRemoteSecret(code);                 // every authenticated candidate
//   multi->Start();
//
// Choice. Status reports of the candidates arrive through one
// CMultiChannelCallback per candidate (it replaces the candidate's own status
// callback). A candidate with a connection delay has its reports held back on
// the one-thread connection queue for that many milliseconds while no channel
// is chosen (delays of reports queued one behind another add up); other
// reports are acted on at once on the reporting thread. The first connected
// report that enters the lock while the multi-channel is racing chooses its
// candidate: the remembered settings are applied to it, the other candidates
// (the losers) are dropped from the list and stopped - outside the lock,
// since a loser's thread may be waiting for the lock to report its own
// status - before the report returns, and the owner's status callback hears
// 1 with the multi-channel as the channel. Afterwards the owner hears only
// the active channel's own reports (1 and 0); reports of any other candidate
// are ignored. A chosen multi-channel never races again.
//
// Forwarding. With an active channel every channel operation goes to it (the
// reference is taken under the lock, the call made outside it). Before the
// choice: Start/Stop act on every candidate; GetStatus 0, GetStatistics
// zeros, SendRPC 0 (nothing sent), GetQueuedRpcCount 0, SendResponse 0,
// GetName "Multi Channel"; IsAuthenticatedChannel 1 when any candidate is
// authenticated; registrations are made on every candidate (the winner thus
// has them; later registrations reach only the winner); a setting is only
// remembered (a getter reads the remembered value, 0 when never written).
// Setters always remember the value, then write the active channel.
//
// Secrets (IAuthenticatedChannel): before the choice, the setters reach every
// authenticated candidate and give the AND of their results (1 when there is
// none); the getters read the first authenticated candidate (empty when
// none). With an active channel, everything goes to it when it is
// authenticated (setters 0 and getters empty otherwise).
//
// Stop cancels the connection queue (a held-back report waiting out its delay
// is released and still delivered), drops the reports still queued, and stops
// every candidate and the active channel; the result is the OR of their
// results. Start restarts the queue and starts every candidate (OR of the
// results); a candidate that became a loser while Start was running is
// stopped again at once. The destructor runs Stop and detaches the candidate
// callbacks, so a candidate that outlives the multi-channel reports nowhere.
#include <cstdint>
#include <mutex>

#include "Base/List.h"
#include "Base/Lock.h"
#include "Base/SmartPtr.h"
#include "Base/String.h"
#include "OsLayer/Win32Values.h"
#include "Platform/QueueTask.h"
#include "Platform/QueueWorkItem.h"
#include "TransportsEx/Engine/CommunicationChannel.h"
#include "TransportsEx/Engine/CommunicationChannelSettings.h"
#include "TransportsEx/Engine/KeyingMaterial.h"

namespace Transports {

// One candidate: its channel and the delay (ms) by which its status reports
// are held back while no channel is chosen (0: acted on at once).
class CChannelInfo : public virtual Base::Object {
public:
    // Null channel: ArgumentNullException "Argument channel is NULL".
    CChannelInfo(Base::SmartPtr<CCommunicationChannel> channel, Win32::DWORD connectionDelay);

    Base::SmartPtr<CCommunicationChannel> m_Channel;
    Win32::DWORD m_ConnectionDelay;
};

// What a channel that stands for another one it holds now (the one chosen,
// or made, later; replaced at times) does the same way whatever that other
// channel is: the multi-channel's active candidate, the broadcast channel's
// inner channel. A setting reads that channel's value while there is one,
// else the value remembered here (0 when never written); a setting written
// is remembered, then handed to that channel when there is one. The queue
// count, SendResponse, the keying material and the session's parties are
// that channel's (0, 0, false and false without one); EndSession ends that
// channel's session.
class CInnerChannelRelay : public virtual CCommunicationChannel, public IKeyingMaterialSource {
public:
    int GetQueuedRpcCount() override;
    int SendResponse(Base::SmartPtr<CRpcRequest> request) override;
    bool ExportKeyingMaterial(const char* label, uint8_t* out, size_t length) override;
    bool DescribeSession(SessionParties& out) override;
    void EndSession() override;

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

protected:
    CInnerChannelRelay();
    ~CInnerChannelRelay() override;
    // The channel stood for now; null while there is none.
    virtual Base::SmartPtr<CCommunicationChannel> RelayedChannel() = 0;

    // The settings written so far (applied to a channel when it comes).
    Base::SmartPtr<CCommunicationChannelSettings> m_Settings;
};

class CMultiChannel : public virtual CCommunicationChannel,
                      public virtual IAuthenticatedChannel,
                      public CInnerChannelRelay {
public:
    // The status callback installed on each candidate. Holds a plain pointer
    // to its multi-channel, cleared when the multi-channel goes away.
    class CMultiChannelCallback : public CChannelStatusCallback {
    public:
        explicit CMultiChannelCallback(CMultiChannel* multiChannel) : m_MultiChannel(multiChannel) {}
        // Routes the report (the channel argument is ignored): held back on
        // the connection queue when the candidate's delay is above 0, else
        // status 1 -> ChannelConnected, 0 -> ChannelDisconnected.
        void Invoke(ChannelStatus status, CCommunicationChannel* channel) override;
        // Called by the multi-channel's destructor; waits for a report that
        // is being routed.
        void Detach();

    private:
        std::recursive_mutex m_Lock;  // held while a report is routed
        CMultiChannel* m_MultiChannel;
    };

    // A held-back status report, run on the connection queue.
    class CConnectionWorkItem : public Platform::CQueueWorkItem {
    public:
        // Null multiChannel: ArgumentNullException "Argument multiChannel is
        // NULL"; null callback: "Argument callback is NULL".
        CConnectionWorkItem(CMultiChannel* multiChannel, Base::SmartPtr<CMultiChannelCallback> callback,
                            ChannelStatus status, Win32::DWORD delay);
        // Waits up to m_Delay ms on the cancel event (time or cancellation
        // alike), then delivers the report. 1.
        int Execute(Os::Event* cancelEvent) override;

        CMultiChannel* m_MultiChannel;  // not owned
        Base::SmartPtr<CMultiChannelCallback> m_Callback;
        ChannelStatus m_Status;
        Win32::DWORD m_Delay;
    };

    // Null statusCallback: ArgumentNullException "Argument StatusCallback is
    // NULL"; null channels: "Argument channels is NULL"; a null element:
    // "Argument channel is NULL". The list is copied; each candidate's status
    // callback is replaced. An empty list is accepted (it never connects).
    CMultiChannel(Base::SmartPtr<CChannelStatusCallback> statusCallback,
                  Base::SmartPtr<Base::List<Base::SmartPtr<CChannelInfo>>> channels);
    ~CMultiChannel() override;  // Stop, then detaches the callbacks
    CMultiChannel(const CMultiChannel&) = delete;
    CMultiChannel& operator=(const CMultiChannel&) = delete;

    // ---- Channel operations ------------------------------------------------
    int Start() override;
    int Stop() override;
    ChannelStatus GetStatus() override;
    ChannelStatistics GetStatistics() override;
    int SendRPC(const char16_t* name, CCallbackParams& params, Win32::DWORD timeoutMs) override;
    // Null or empty name: ArgumentNullException "Argument CallbackName is NULL
    // or empty"; null callback: "Argument Callback is NULL".
    void RegisterRPC(const char16_t* name, Base::SmartPtr<CChannelCallback> callback) override;
    // The same name check. With an active channel its result; before the
    // choice 1 when any candidate had the name.
    int UnregisterRPC(const char16_t* name) override;
    Base::String GetName() override;
    int IsAuthenticatedChannel() override;
    // The settings, the queue count, SendResponse and the keying material:
    // CInnerChannelRelay's, with the active channel.

    // ---- IAuthenticatedChannel ----------------------------------------------
    int SetExpectedRemoteSecret(Base::String remoteSecret) override;
    Base::String GetExpectedRemoteSecret() override;
    int SetLocalSecret(Base::String localSecret) override;
    Base::String GetLocalSecret() override;
    // To the active channel (nothing while racing).
    void OnPeerProven() override;

    // ---- Inspection -----------------------------------------------------------
    // The chosen channel (null while racing).
    Base::SmartPtr<CCommunicationChannel> GetActiveChannel();
    // The candidates still racing (a copy; empty once chosen).
    Base::SmartPtr<Base::List<Base::SmartPtr<CChannelInfo>>> GetCandidates();
    // The queue on which held-back reports wait (tests wait for it to drain).
    Base::SmartPtr<Platform::CQueueTask> GetConnectionQueue() { return m_ConnectionQueue; }

    // ---- Used by the callbacks and work items (null callback:
    // ArgumentNullException "Argument callback is NULL") ----------------------
    // 0 once chosen; else the delay of the callback's candidate (0 when the
    // callback is not found).
    Win32::DWORD GetConnectionDelay(Base::SmartPtr<CMultiChannelCallback> callback);
    void ChannelConnected(Base::SmartPtr<CMultiChannelCallback> callback);
    void ChannelDisconnected(Base::SmartPtr<CMultiChannelCallback> callback);

private:
    Base::SmartPtr<Base::List<Base::SmartPtr<CCommunicationChannel>>> CandidateChannels();
    void StopConnectionQueue();
    bool IsActiveCallback(const Base::SmartPtr<CMultiChannelCallback>& callback);
    Base::SmartPtr<CCommunicationChannel> RelayedChannel() override { return GetActiveChannel(); }
    // A secret's setter or getter, as the secrets section above says.
    int SetSecret(int (IAuthenticatedChannel::*set)(Base::String), const Base::String& secret);
    Base::String GetSecret(Base::String (IAuthenticatedChannel::*get)());

    Base::SmartPtr<Base::List<Base::SmartPtr<CChannelInfo>>> m_Candidates;
    Base::SmartPtr<Base::List<Base::SmartPtr<CMultiChannelCallback>>> m_Callbacks;
    Base::SmartPtr<CCommunicationChannel> m_ActiveChannel;
    Base::Lock m_Lock;
    Base::SmartPtr<Platform::CQueueTask> m_ConnectionQueue;
    std::mutex m_QueueLock;  // serialises Start and Stop of the connection queue
};

}  // namespace Transports
