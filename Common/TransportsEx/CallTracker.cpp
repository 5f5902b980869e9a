#include "TransportsEx/CallTracker.h"

#include <algorithm>
#include <chrono>
#include <vector>

#include "Base/Exception.h"
#include "Base/KeyValuePair.h"

namespace Transports {

CTrackedRpcRequest::CTrackedRpcRequest(uint16_t callNumber, Base::String name,
                                       Base::SmartPtr<Base::ByteArray> inputBuffer,
                                       Base::SmartPtr<Base::ByteArray> outputBuffer)
    : CRpcRequest(callNumber, name, inputBuffer), m_Result(0), m_Signalled(false) {
    if (!outputBuffer) HV_THROW(new Base::ArgumentNullException(u"Argument outputBuffer is NULL"));
    m_Output = outputBuffer;
}

CTrackedRpcRequest::~CTrackedRpcRequest() = default;

bool CTrackedRpcRequest::IsSignalled() {
    std::lock_guard<std::mutex> guard(m_SignalLock);
    return m_Signalled;
}

void CTrackedRpcRequest::Signal() {
    {
        std::lock_guard<std::mutex> guard(m_SignalLock);
        m_Signalled = true;
        m_Done.store(true, std::memory_order_release);
    }
    m_SignalChanged.notify_all();
}

bool CTrackedRpcRequest::Wait(Win32::DWORD timeoutMs, bool spin) {
    if (spin && timeoutMs != 0 && CSpinPolicy::SpinUntil([&] { return m_Done.load(std::memory_order_acquire); }))
        return true;
    std::unique_lock<std::mutex> lock(m_SignalLock);
    if (timeoutMs == Win32::INFINITE) {
        m_SignalChanged.wait(lock, [&] { return m_Signalled; });
        return true;
    }
    return m_SignalChanged.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return m_Signalled; });
}

CCallTracker::CCallTracker() = default;

CCallTracker::~CCallTracker() = default;

Base::SmartPtr<CTrackedRpcRequest> CCallTracker::TrackCall(uint16_t callNumber, const char16_t* name,
                                                           CCallbackParams& params) {
    // Built outside the lock: the constructor checks its arguments.
    Base::SmartPtr<CTrackedRpcRequest> record = new CTrackedRpcRequest(
        callNumber, Base::String(name), params.m_Input, new Base::ByteArray(static_cast<uint64_t>(0)));
    Base::ScopeLock lock(&m_Lock);
    if (m_Calls.ContainsKey(callNumber)) return nullptr;
    m_Calls.set_Item(callNumber, record);
    return record;
}

int CCallTracker::TrackWithFreeNumber(Base::SmartPtr<CTrackedRpcRequest> record,
                                      const std::function<uint16_t()>& next) {
    if (!record) HV_THROW(new Base::ArgumentNullException(u"Argument Request is NULL"));
    Base::ScopeLock lock(&m_Lock);
    for (uint32_t attempt = 0; attempt < 0x10000u; ++attempt) {
        const uint16_t number = next();
        if (m_Calls.ContainsKey(number)) continue;
        record->m_CallNumber = number;
        m_Calls.set_Item(number, record);
        return 1;
    }
    return 0;
}

int CCallTracker::FindFreeNumber(const std::function<uint16_t()>& next, uint16_t* number) {
    Base::ScopeLock lock(&m_Lock);
    for (uint32_t attempt = 0; attempt < 0x10000u; ++attempt) {
        const uint16_t candidate = next();
        if (m_Calls.ContainsKey(candidate)) continue;
        if (number) *number = candidate;
        return 1;
    }
    return 0;
}

int CCallTracker::WaitForCallToFinish(Base::SmartPtr<CTrackedRpcRequest> request, CCallbackParams& params,
                                      Win32::DWORD timeoutMs) {
    if (!request) HV_THROW(new Base::ArgumentNullException(u"Argument Request is NULL"));
    const auto start = std::chrono::steady_clock::now();
    if (request->Wait(timeoutMs, m_Spin.ShouldSpin())) {
        Base::SmartPtr<Base::ByteArray> output;
        uint32_t result;
        {
            Base::ScopeLock lock(&m_Lock);
            output = request->get_Output();
            result = request->m_Result;
        }
        if (result == 1) {
            // Whether replies come fast enough for the next callers to spin
            // (a reply seen after sleeping also carries the wake-up, so up to
            // twice the spin counts).
            m_Spin.Record(start);
        }
        params.m_Output = output ? output : Base::SmartPtr<Base::ByteArray>(new Base::ByteArray(uint64_t{0}));
        return static_cast<int>(result);
    }
    // Timed out: the record leaves the table (when a reply or a
    // cancellation has not taken it out meanwhile), so its number is free
    // again; a late reply finds nothing and is dropped.
    Base::SmartPtr<Base::ByteArray> input;
    Base::SmartPtr<CTrackedRpcRequest> removed;
    {
        Base::ScopeLock lock(&m_Lock);
        Base::SmartPtr<CTrackedRpcRequest> stored;
        if (m_Calls.TryGetValue(request->m_CallNumber, stored) && stored.Get() == request.Get()) {
            m_Calls.Remove(request->m_CallNumber);
            removed = stored;
        }
        input = request->m_Input;
        request->m_Input = new Base::ByteArray(static_cast<uint64_t>(0));
    }
    return 0;
}

int CCallTracker::CompleteCall(uint16_t callNumber, const Base::String& name, Base::SmartPtr<Base::ByteArray> reply) {
    Base::ScopeLock lock(&m_Lock);
    Base::SmartPtr<CTrackedRpcRequest> record;
    if (!m_Calls.TryGetValue(callNumber, record) || !record) return 0;
    if (record->get_Name() != name) return 0;
    m_Calls.Remove(callNumber);
    record->m_Output = reply ? reply : Base::SmartPtr<Base::ByteArray>(new Base::ByteArray(uint64_t{0}));
    record->m_Result = 1;
    record->Signal();
    return 1;
}

int CCallTracker::Untrack(uint16_t callNumber, CTrackedRpcRequest* request) {
    Base::ScopeLock lock(&m_Lock);
    Base::SmartPtr<CTrackedRpcRequest> record;
    if (!m_Calls.TryGetValue(callNumber, record) || record.Get() != request) return 0;
    m_Calls.Remove(callNumber);
    return 1;
}

void CCallTracker::CancelAllCalls() {
    std::vector<Base::SmartPtr<CTrackedRpcRequest>> records;
    {
        Base::ScopeLock lock(&m_Lock);
        if (m_Calls.get_Count() == 0) return;
        Base::DictionaryEnumerator<uint16_t, Base::SmartPtr<CTrackedRpcRequest>> e(&m_Calls);
        while (e.MoveNext()) records.push_back(e.get_Current()->Value);
        for (const Base::SmartPtr<CTrackedRpcRequest>& record : records) {
            if (!record) continue;
            if (record->m_Output) record->m_Output->Resize(0);
            record->m_Result = 0;
            record->Signal();
        }
        m_Calls.Clear();
    }
    // The records are released here, outside the lock.
}

int CCallTracker::IsTracked(uint16_t callNumber) {
    Base::ScopeLock lock(&m_Lock);
    return m_Calls.ContainsKey(callNumber);
}

int CCallTracker::GetCount() {
    Base::ScopeLock lock(&m_Lock);
    return m_Calls.get_Count();
}

}  // namespace Transports
