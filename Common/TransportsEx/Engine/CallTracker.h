#pragma once
// CCallTracker: the table of a channel's own outgoing calls that still wait
// for their reply, keyed by the 16-bit call number.
//
// Life of one call (CBaseChannel::SendRPC):
//   1. the caller's thread takes a call number and registers the call with
//      TrackCall before the call packet is queued, so a fast reply always
//      finds its record;
//   2. it blocks in WaitForCallToFinish;
//   3. the IO thread hands the reply to CompleteCall; the waiter wakes with
//      result 1 and the reply as its output;
//   4. when the engine leaves PeerConnected, or the channel stops,
//      CancelAllCalls wakes every waiter with result 0 and an empty output;
//   5. a waiter that times out takes its record out of the table and so
//      gives its call number back: a late reply with that number finds no
//      record and is dropped like any unknown reply (a peer that never
//      answers cannot use up the numbers).
//
// Rules that keep replies with their calls:
//   - TrackCall refuses a number that is still in the table (it returns
//     null); TrackWithFreeNumber stores one record under the first number
//     its source gives that is free;
//   - a reply completes a record only when it carries the record's name
//     (exact, case-sensitive); any other reply is dropped, without a log
//     line, like one for a number nobody tracks;
//   - every record has a reply array of its own (not the caller's), so a
//     cancellation never empties an array that a caller who timed out
//     already holds.
//
// Any number of callers track and wait at once, each on its own record's
// completion signal, never holding the table's lock while waiting. A record's
// fields are written under the lock before it is signalled (outside it). The
// signal is a futex word of the record itself (no kernel event per call, no
// mutex): a call costs no descriptor, and waking its caller is one futex
// operation (none when the caller read the reply itself, BaseChannel.h).
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

#include "Base/ByteArray.h"
#include "Base/Dictionary.h"
#include "Base/Lock.h"
#include "OsLayer/Sync/ThreadAnnotations.h"
#include "Base/Object.h"
#include "Base/SmartPtr.h"
#include "Base/String.h"
#include "OsLayer/Sync/Futex.h"
#include "OsLayer/Win32Values.h"
#include "TransportsEx/Engine/CallbackParams.h"
#include "TransportsEx/Engine/RpcRequest.h"

namespace Transports {

class CCallTracker;

// One outgoing call waiting for its reply.
class CTrackedRpcRequest : public virtual CRpcRequest {
public:
    // The CRpcRequest rules apply to the first three ("Argument callbackName
    // is NULL", "Argument inputBuffer is NULL"); null outputBuffer:
    // ArgumentNullException "Argument outputBuffer is NULL". Result 0, not
    // signalled.
    CTrackedRpcRequest(uint16_t callNumber, Base::String name, Base::SmartPtr<Base::ByteArray> inputBuffer,
                       Base::SmartPtr<Base::ByteArray> outputBuffer);
    ~CTrackedRpcRequest() override;

    // 1 once a reply was stored.
    uint32_t get_Result() const { return m_Result; }
    // Whether the record was completed or cancelled.
    bool IsSignalled();

private:
    friend class CCallTracker;

    void Signal();
    // True when signalled within timeoutMs (INFINITE waits without limit).
    bool Wait(Win32::DWORD timeoutMs);

    uint32_t m_Result;
    Os::FutexFlag m_Signalled;
};

class CCallTracker : public virtual Base::Object {
public:
    CCallTracker();
    ~CCallTracker() override;
    CCallTracker(const CCallTracker&) = delete;
    CCallTracker& operator=(const CCallTracker&) = delete;

    // Makes a record of (callNumber, name, params.m_Input) with a new empty
    // reply array and stores it under callNumber. Null when the number is
    // still in the table (nothing changes then). Null name:
    // ArgumentNullException "Argument callbackName is NULL".
    Base::SmartPtr<CTrackedRpcRequest> TrackCall(uint16_t callNumber, const char16_t* name, CCallbackParams& params);

    // Stores `record` under the first number `next` gives that is not in the
    // table (asking at most 65,536 numbers) and gives the
    // record that number; 1 when stored, 0 when every number is taken. Null
    // record: ArgumentNullException "Argument Request is NULL".
    int TrackWithFreeNumber(Base::SmartPtr<CTrackedRpcRequest> record, const std::function<uint16_t()>& next);
    // The first number `next` gives that is not in the table (at most
    // 65,536 asked), in *number when given; 1 when found.
    int FindFreeNumber(const std::function<uint16_t()>& next, uint16_t* number);

    // Waits up to timeoutMs for the record's completion. Signalled: params.m_Output
    // = the record's output, returns the record's result (1 reply, 0
    // cancelled). Timed out: returns 0, leaves params.m_Output as it was
    // and takes the record out of the table, so its number is free again
    // and a late reply is dropped. Null request:
    // ArgumentNullException "Argument Request is NULL".
    int WaitForCallToFinish(Base::SmartPtr<CTrackedRpcRequest> request, CCallbackParams& params,
                            Win32::DWORD timeoutMs);

    // The reply for callNumber: when a record with that number and `name` is
    // stored, takes it out, stores the reply (a null reply counts as an empty
    // one), result 1, signals it and returns 1. Otherwise drops the
    // reply and returns 0.
    int CompleteCall(uint16_t callNumber, const Base::String& name, Base::SmartPtr<Base::ByteArray> reply);

    // Removes the record stored under callNumber when it is `request`
    // (without signalling it); 1 when removed.
    int Untrack(uint16_t callNumber, CTrackedRpcRequest* request);

    // Every stored record: output emptied (length 0), result 0, signalled;
    // then the table is emptied.
    void CancelAllCalls();

    // 1 while a record is stored under callNumber.
    int IsTracked(uint16_t callNumber);
    // Records stored.
    int GetCount();

private:
    // The table in parts by call number, each with a lock of its own, so
    // callers and the thread that completes calls seldom meet on one lock.
    static constexpr uint16_t kParts = 16;
    struct Part {
        Os::Mutex lock;
        Base::Dictionary<uint16_t, Base::SmartPtr<CTrackedRpcRequest>> calls HV_GUARDED_BY(lock);
    };
    Part& PartOf(uint16_t callNumber) { return m_Parts[callNumber % kParts]; }

    Part m_Parts[kParts];
};

}  // namespace Transports
