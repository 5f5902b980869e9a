#include "HVSyncLib/StressTester.h"

#include <cstdlib>

#include "Base/ByteArray.h"
#include "Base/Exception.h"
#include "HVSyncLib/CoreUiState.h"
#include "OsLayer/Sync/Event.h"
#include "OsLayer/Sync/Wait.h"
#include "TransportsEx/Engine/CallbackParams.h"

using Base::SmartPtr;

namespace HVSyncLib {

namespace {

bool Signalled(Os::Event* event, Win32::DWORD waitMs) {
    return event && Os::WaitForSingle(event, waitMs) == Win32::WAIT_OBJECT_0;
}

}  // namespace

// ---- CStressTestWorkItem -----------------------------------------------------------------------

CStressTester::CStressTestWorkItem::CStressTestWorkItem(CStressTester* stressTester, Win32::DWORD payloadBytes)
    : m_Tester(stressTester), m_PayloadBytes(payloadBytes) {
    if (!stressTester) HV_THROW(new Base::ArgumentNullException(u"Argument stressTester is NULL"));
}

int CStressTester::CStressTestWorkItem::Execute(Os::Event* cancelEvent) {
    SmartPtr<Transports::CCommunicationChannel> channel = CCoreUiState::GetCallChannel();
    if (!channel) {
        // No link to load: nothing to do until stopped.
        if (cancelEvent) Os::WaitForSingle(cancelEvent, Win32::INFINITE);
        return 1;
    }
    SmartPtr<Base::ByteArray> payload = new Base::ByteArray(static_cast<uint64_t>(m_PayloadBytes));
    uint8_t* bytes = payload->get_Data();
    for (Win32::DWORD i = 0; i < m_PayloadBytes; ++i) bytes[i] = static_cast<uint8_t>(std::rand() & 0xFF);
    while (!Signalled(cancelEvent, 0)) {
        SmartPtr<Transports::CCallbackParams> params =
            new Transports::CCallbackParams(payload, new Base::ByteArray(static_cast<uint64_t>(0)));
        int ok = 0;
        try {
            ok = channel->SendRPC(ProcedureName, *params, CallTimeoutMs);
        } catch (Base::Exception* e) {
            delete e;
        }
        if (!ok && Signalled(cancelEvent, RetryPauseMs)) break;
    }
    return 1;
}

// ---- CStressTester -----------------------------------------------------------------------------

CStressTester::CStressTester() : m_Pool(new Platform::CWorkerThreadPool(4)) {}

CStressTester::~CStressTester() { Stop(); }

SmartPtr<Platform::CWorkerThreadPool> CStressTester::get_Pool() {
    std::lock_guard<std::mutex> guard(m_Lock);
    return m_Pool;
}

int CStressTester::Start(Win32::DWORD threadCount, Win32::DWORD payloadBytes) {
    std::lock_guard<std::mutex> guard(m_Lock);
    if (m_Pool && m_Pool->IsStarted()) return 1;
    SmartPtr<Platform::CWorkerThreadPool> pool;
    try {
        pool = new Platform::CWorkerThreadPool(static_cast<int>(threadCount > 0x7FFFFFFF ? 0 : threadCount));
    } catch (Base::Exception* e) {
        delete e;  // a count below 1
        return 0;
    }
    m_Pool = pool;
    if (!pool->Start()) return 0;
    for (Win32::DWORD i = 0; i < threadCount; ++i) pool->QueueWorkItem(new CStressTestWorkItem(this, payloadBytes));
    return 1;
}

void CStressTester::Stop() {
    SmartPtr<Platform::CWorkerThreadPool> pool = get_Pool();
    if (pool) pool->Stop();
}

// ---- CStressTesterBurstTask --------------------------------------------------------------------

int CStressTesterBurstTask::Run() {
    if (Signalled(GetCancelEvent(), WaitMs) || IsCanceled()) return 1;
    SmartPtr<CStressTester> tester = new CStressTester();
    tester->Start(BurstThreads, BurstPayloadBytes);
    Signalled(GetCancelEvent(), WaitMs);
    tester->Stop();
    return 1;
}

}  // namespace HVSyncLib
