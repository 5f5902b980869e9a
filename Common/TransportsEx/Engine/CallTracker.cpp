#include "TransportsEx/Engine/CallTracker.h"

#include <algorithm>
#include <chrono>
#include <vector>

#include "Base/Exception.h"
#include "Base/KeyValuePair.h"

namespace Transports {

CTrackedRpcRequest::CTrackedRpcRequest(uint16_t callNumber, Base::String name,
                                       Base::SmartPtr<Base::ByteArray> inputBuffer,
                                       Base::SmartPtr<Base::ByteArray> outputBuffer)
    : CRpcRequest(callNumber, name, inputBuffer), m_Result(0) {
    if (!outputBuffer) HV_THROW(new Base::ArgumentNullException(u"Argument outputBuffer is NULL"));
    m_Output = outputBuffer;
}

CTrackedRpcRequest::~CTrackedRpcRequest() = default;

bool CTrackedRpcRequest::IsSignalled() { return m_Signalled.IsSet(); }

void CTrackedRpcRequest::Signal() { m_Signalled.Set(); }

bool CTrackedRpcRequest::Wait(Win32::DWORD timeoutMs) {
    return m_Signalled.Wait(timeoutMs == Win32::INFINITE ? -1 : static_cast<int64_t>(timeoutMs));
}

CCallTracker::CCallTracker() = default;

CCallTracker::~CCallTracker() = default;

Base::SmartPtr<CTrackedRpcRequest> CCallTracker::TrackCall(uint16_t callNumber, const char16_t* name,
                                                           CCallbackParams& params) {
    // Built outside the lock: the constructor checks its arguments.
    Base::SmartPtr<CTrackedRpcRequest> record = new CTrackedRpcRequest(
        callNumber, Base::String(name), params.m_Input, new Base::ByteArray(static_cast<uint64_t>(0)));
    Part& part = PartOf(callNumber);
    Os::MutexLock hold(part.lock);
    if (part.calls.ContainsKey(callNumber)) return nullptr;
    part.calls.set_Item(callNumber, record);
    return record;
}

int CCallTracker::TrackWithFreeNumber(Base::SmartPtr<CTrackedRpcRequest> record,
                                      const std::function<uint16_t()>& next) {
    if (!record) HV_THROW(new Base::ArgumentNullException(u"Argument Request is NULL"));
    for (uint32_t attempt = 0; attempt < 0x10000u; ++attempt) {
        const uint16_t number = next();
        Part& part = PartOf(number);
        Os::MutexLock hold(part.lock);
        if (part.calls.ContainsKey(number)) continue;
        record->m_CallNumber = number;
        part.calls.set_Item(number, record);
        return 1;
    }
    return 0;
}

int CCallTracker::FindFreeNumber(const std::function<uint16_t()>& next, uint16_t* number) {
    for (uint32_t attempt = 0; attempt < 0x10000u; ++attempt) {
        const uint16_t candidate = next();
        Part& part = PartOf(candidate);
        Os::MutexLock hold(part.lock);
        if (part.calls.ContainsKey(candidate)) continue;
        if (number) *number = candidate;
        return 1;
    }
    return 0;
}

int CCallTracker::WaitForCallToFinish(Base::SmartPtr<CTrackedRpcRequest> request, CCallbackParams& params,
                                      Win32::DWORD timeoutMs) {
    if (!request) HV_THROW(new Base::ArgumentNullException(u"Argument Request is NULL"));
    if (request->Wait(timeoutMs)) {
        // A signalled record has left the table and is not written again:
        // its fields are read without a lock.
        Base::SmartPtr<Base::ByteArray> output = request->get_Output();
        const uint32_t result = request->m_Result;
        params.m_Output = output ? output : Base::SmartPtr<Base::ByteArray>(new Base::ByteArray(uint64_t{0}));
        return static_cast<int>(result);
    }
    // Timed out: the record leaves the table (when a reply or a
    // cancellation has not taken it out meanwhile), so its number is free
    // again; a late reply finds nothing and is dropped.
    Base::SmartPtr<Base::ByteArray> input;
    Base::SmartPtr<CTrackedRpcRequest> removed;
    {
        Part& part = PartOf(request->m_CallNumber);
        Os::MutexLock hold(part.lock);
        Base::SmartPtr<CTrackedRpcRequest> stored;
        if (part.calls.TryGetValue(request->m_CallNumber, stored) && stored.Get() == request.Get()) {
            part.calls.Remove(request->m_CallNumber);
            removed = stored;
        }
        input = request->m_Input;
        request->m_Input = new Base::ByteArray(static_cast<uint64_t>(0));
    }
    return 0;
}

int CCallTracker::CompleteCall(uint16_t callNumber, const Base::String& name, Base::SmartPtr<Base::ByteArray> reply) {
    Base::SmartPtr<CTrackedRpcRequest> record;
    {
        Part& part = PartOf(callNumber);
        Os::MutexLock hold(part.lock);
        if (!part.calls.TryGetValue(callNumber, record) || !record) return 0;
        if (record->get_Name() != name) return 0;
        part.calls.Remove(callNumber);
        record->m_Output = reply ? reply : Base::SmartPtr<Base::ByteArray>(new Base::ByteArray(uint64_t{0}));
        record->m_Result = 1;
    }
    // Woken outside the lock: the caller reads its reply at once.
    record->Signal();
    return 1;
}

int CCallTracker::Untrack(uint16_t callNumber, CTrackedRpcRequest* request) {
    Part& part = PartOf(callNumber);
    Os::MutexLock hold(part.lock);
    Base::SmartPtr<CTrackedRpcRequest> record;
    if (!part.calls.TryGetValue(callNumber, record) || record.Get() != request) return 0;
    part.calls.Remove(callNumber);
    return 1;
}

void CCallTracker::CancelAllCalls() {
    std::vector<Base::SmartPtr<CTrackedRpcRequest>> records;
    for (Part& part : m_Parts) {
        Os::MutexLock hold(part.lock);
        if (part.calls.get_Count() == 0) continue;
        const size_t first = records.size();
        Base::DictionaryEnumerator<uint16_t, Base::SmartPtr<CTrackedRpcRequest>> e(&part.calls);
        while (e.MoveNext()) records.push_back(e.get_Current()->Value);
        for (size_t i = first; i < records.size(); ++i) {
            const Base::SmartPtr<CTrackedRpcRequest>& record = records[i];
            if (!record) continue;
            if (record->m_Output) record->m_Output->Resize(0);
            record->m_Result = 0;
            record->Signal();
        }
        part.calls.Clear();
    }
    // The records are released here, outside the locks.
}

int CCallTracker::IsTracked(uint16_t callNumber) {
    Part& part = PartOf(callNumber);
    Os::MutexLock hold(part.lock);
    return part.calls.ContainsKey(callNumber);
}

int CCallTracker::GetCount() {
    int count = 0;
    for (Part& part : m_Parts) {
        Os::MutexLock hold(part.lock);
        count += part.calls.get_Count();
    }
    return count;
}

}  // namespace Transports
