#pragma once
// CCommunicationChannel: the abstract channel every service programs against.
// A channel is a connection to the other computer that is started once,
// reconnects by itself and offers named remote procedures in both directions.
//
//   channel->RegisterRPC(u"GetDrives", new CGetDrives());   // before Start
//   channel->Start();
//   Base::SmartPtr<Base::ByteArray> reply;
//   if (channel->MakeRemoteCall(u"GetDrives", request, reply, 10000)) ... // reply non-empty
//
// The framing engine that implements it over a byte-stream device is
// CBaseChannel (BaseChannel.h).
//
// SendRPC contract, kept by every implementation:
//   - null name: ArgumentNullException "Argument CallbackName is NULL";
//   - params.m_Input longer than MAX_PAYLOAD_SIZE (0x1F300000) bytes:
//     InvalidArgumentException "Input Buffer is too long (> MAX_PAYLOAD_SIZE)"
//     (exactly MAX_PAYLOAD_SIZE bytes are accepted);
//   - no peer connected: 0 at once; nothing is sent or kept for later;
//   - timeoutMs 0: the call is queued and 0 returned at once; no reply is
//     awaited (one that still comes is dropped);
//   - otherwise the caller blocks until the reply arrives (params.m_Output
//     becomes the reply, result 1) or timeoutMs elapse (result 0,
//     params.m_Output untouched). When the peer is lost or the channel stops
//     while the caller waits, the wait ends at once with 0 and an empty
//     params.m_Output (length 0);
//   - a name the peer never registered gets no reply: the caller times out.
//
// Status: a channel calls its status callback (ChannelCallback.h) exactly
// when GetStatus changes value, on the thread that changed the state and
// after its state lock was left. Stopping a channel does not report.
//
// Settings: eleven values, each a get/set pair in this order (defaults of the
// engine): PingIntervalIdle 500 ms, PingIntervalConnected 3000 ms,
// MaxRoundTripTime 2000 ms, PeerTimeout 120000 ms, Queue0ThreadCount 16,
// Queue1ThreadCount 1, CompressionEnabled 1, CompressionType 3 (8-bit),
// CompressionLevel 3, Option10 1 (stored only), AutoReconnect 1. The thread
// counts take effect at the next Start; the others at once.
//
// Every operation may be called from any thread. SendRPC and MakeRemoteCall
// block only their caller; any number of callers may wait at once.
//
// A channel derives from ICallResponseAgent, so composite channels (the
// multi-channel) can pass replies on to the channel they stand for.
#include <cstdint>

#include "Base/ByteArray.h"
#include "Base/Lock.h"
#include "Base/Object.h"
#include "Base/SmartPtr.h"
#include "Base/String.h"
#include "OsLayer/Win32Values.h"
#include "TransportsEx/Engine/CallbackParams.h"
#include "TransportsEx/Engine/ChannelCallback.h"
#include "TransportsEx/Engine/ChannelStatistics.h"
#include "TransportsEx/Engine/CompressionAlgorithm.h"

namespace Transports {

// The secret operations of channels that take part in secret-based peer
// discovery; IsAuthenticatedChannel answers 1 for a channel that is also one
// of these.
class IAuthenticatedChannel : public virtual Base::Object {
public:
    virtual int SetExpectedRemoteSecret(Base::String remoteSecret) = 0;
    virtual Base::String GetExpectedRemoteSecret() = 0;
    virtual int SetLocalSecret(Base::String localSecret) = 0;
    virtual Base::String GetLocalSecret() = 0;
    // Told by this computer's authentication client once the peer now
    // connected has proven both codes (the default does nothing).
    virtual void OnPeerProven() {}
};

class CCommunicationChannel : public virtual ICallResponseAgent {
public:
    // Null callback: ArgumentNullException "Argument StatusCallback is NULL".
    explicit CCommunicationChannel(Base::SmartPtr<CChannelStatusCallback> StatusCallback);
    ~CCommunicationChannel() override;

    // 1 when the channel was started by this call.
    virtual int Start() = 0;
    // 1 when a running channel was stopped. Waits for the channel's threads;
    // never call it from the status callback.
    virtual int Stop() = 0;
    virtual ChannelStatus GetStatus() = 0;
    virtual ChannelStatistics GetStatistics() = 0;
    // 1 exactly when GetStatus() is 1.
    virtual int IsConnected();
    // See the contract at the top.
    virtual int SendRPC(const char16_t* name, CCallbackParams& params, Win32::DWORD timeoutMs) = 0;
    // Registers (or replaces) the procedure served under `name`. Registrations
    // survive Stop, Start and peer loss.
    virtual void RegisterRPC(const char16_t* name, Base::SmartPtr<CChannelCallback> callback) = 0;
    // 1 when the name was registered.
    virtual int UnregisterRPC(const char16_t* name) = 0;
    // "Unknown Channel" unless a channel class names itself.
    virtual Base::String GetName();
    // 1 when this object is also an IAuthenticatedChannel.
    virtual int IsAuthenticatedChannel();
    // Calls and responses waiting in the send queue.
    virtual int GetQueuedRpcCount() = 0;

    virtual int get_PingIntervalIdle() = 0;
    virtual void set_PingIntervalIdle(int value) = 0;
    virtual int get_PingIntervalConnected() = 0;
    virtual void set_PingIntervalConnected(int value) = 0;
    virtual int get_MaxRoundTripTime() = 0;
    virtual void set_MaxRoundTripTime(int value) = 0;
    virtual int get_PeerTimeout() = 0;
    virtual void set_PeerTimeout(int value) = 0;
    virtual int get_Queue0ThreadCount() = 0;
    virtual void set_Queue0ThreadCount(int value) = 0;
    virtual int get_Queue1ThreadCount() = 0;
    virtual void set_Queue1ThreadCount(int value) = 0;
    virtual int get_CompressionEnabled() = 0;
    virtual void set_CompressionEnabled(int value) = 0;
    virtual CompressionType get_CompressionType() = 0;
    virtual void set_CompressionType(CompressionType value) = 0;
    virtual int get_CompressionLevel() = 0;
    virtual void set_CompressionLevel(int value) = 0;
    virtual int get_Option10() = 0;
    virtual void set_Option10(int value) = 0;
    virtual int get_AutoReconnect() = 0;
    virtual void set_AutoReconnect(int value) = 0;

    // One request and its reply:
    //   1. null FunctionName: ArgumentNullException "Argument FunctionName is
    //      NULL"; null InputBuffer: "Argument InputBuffer is NULL";
    //   2. SendRPC (virtual) with the input and a new empty output array;
    //   3. 1, with OutputBuffer = the reply, only when SendRPC gave non-zero
    //      and the reply holds at least one byte; else 0 and OutputBuffer is
    //      left untouched.
    int MakeRemoteCall(const char16_t* FunctionName, Base::SmartPtr<Base::ByteArray> InputBuffer,
                       Base::SmartPtr<Base::ByteArray>& OutputBuffer, Win32::DWORD timeoutMs);

    // Replaces the status callback (composite channels put their own in).
    // Null: ArgumentNullException "Argument StatusCallback is NULL".
    void set_StatusCallback(Base::SmartPtr<CChannelStatusCallback> StatusCallback);
    Base::SmartPtr<CChannelStatusCallback> get_StatusCallback();

protected:
    // For classes that derive virtually from a channel class: starts with
    // DefaultStatusCallback; the class that takes the owner's callback
    // installs it with set_StatusCallback in its own constructor.
    CCommunicationChannel();

    // Calls the status callback with `status` and this channel. Implementations
    // call it after leaving their state lock.
    void ReportStatus(ChannelStatus status);

public:
    // The same, for channel classes that report through a pointer to this
    // base taken earlier (the engine's IO thread).
    void ReportStatusNow(ChannelStatus status) { ReportStatus(status); }

protected:

private:
    Base::Lock m_StatusCallbackLock;  // guards the SmartPtr variable only
    Base::SmartPtr<CChannelStatusCallback> m_StatusCallback;
};

}  // namespace Transports
