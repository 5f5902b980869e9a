#pragma once
// The callback types a service implements against a channel:
//
//   CChannelCallback        one remote procedure, registered under its name
//                           with RegisterRPC (CommunicationChannel.h) and run
//                           by the call dispatcher (CallDispatcher.h);
//   CChannelStatusCallback  told when a channel's status changes (0 no peer,
//                           1 peer connected);
//   ICallResponseAgent      the way back for a reply: the receiving channel
//                           queues the reply under the call's number and name.
//
// A procedure:
//
//   class CGetDrives : public Transports::CChannelCallback {
//   public:
//       void Invoke(Transports::CCallbackParams& params) override {
//           // read params.m_Input, write at least one byte to params.m_Output
//       }
//   };
//   channel->RegisterRPC(u"GetDrives", new CGetDrives());
//
// A procedure that succeeds writes at least one byte: MakeRemoteCall reads an
// empty reply as failure. One that throws a Base::Exception sends an empty
// reply. Fire-and-forget procedures return 0 from SendsReply and are called
// with timeout 0.
#include <atomic>
#include <cstdint>

#include "Base/Callback.h"
#include "Base/Object.h"
#include "Base/SmartPtr.h"
#include "TransportsEx/Engine/CallbackParams.h"
#include "TransportsEx/Engine/RpcRequest.h"

namespace Transports {

class CCommunicationChannel;

// 0: no peer (every engine state but PeerConnected); 1: peer connected.
enum ChannelStatus : int32_t { ChannelStatusNoPeer = 0, ChannelStatusPeerConnected = 1 };

// Invoke(status, channel) runs on the channel's thread that changed the state
// (for the channel engine, its IO thread), after the channel's state lock was
// left, so it may call channel operations - but never Stop, which waits for
// that very thread, and it must not drop the last reference to the channel.
// It must not block for long. The base Invoke does nothing.
using CChannelStatusCallback = Base::CTypedCallback2<ChannelStatus, CCommunicationChannel*>;

// The process-wide plain status callback (its Invoke does nothing), for
// channels whose owner needs no status reports. Built before main runs and
// released at exit.
extern Base::SmartPtr<CChannelStatusCallback> DefaultStatusCallback;

class CChannelCallback : public virtual Base::Object {
public:
    // Runs the procedure: reads params.m_Input, produces params.m_Output.
    virtual void Invoke(CCallbackParams& params) = 0;
    // 1 (default) when a response is sent after Invoke; 0 for one-way
    // procedures.
    virtual int SendsReply() { return 1; }
    // The dispatcher queue that runs Invoke: 0 (default) the wide queue, 1 the
    // second queue, 2 the one-thread queue (calls one after another in
    // arrival order). Any other value means queue 0.
    virtual int GetQueueIndex() { return 0; }

private:
    friend class CCallDispatcher;
    // The dispatcher's record of the procedure's recent runs: how many in a
    // row were quick (CallDispatcher.h).
    std::atomic<uint32_t> m_QuickRuns{0};
};

class ICallResponseAgent : public virtual Base::Object {
public:
    // Sends request's output back to the caller under the request's call
    // number and name. 1 when the reply was handled (queued, or discarded
    // because there is no peer), 0 when there is nowhere to send it.
    virtual int SendResponse(Base::SmartPtr<CRpcRequest> request) = 0;
};

}  // namespace Transports
