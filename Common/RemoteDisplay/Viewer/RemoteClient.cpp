#include "RemoteDisplay/Viewer/RemoteClient.h"

#include <algorithm>
#include <exception>

#include "Base/Exception.h"
#include "Base/Log.h"
#include "OsLayer/Sync/Wait.h"
#include "RemoteDisplay/Model/FrameCounter.h"

namespace RemoteDisplay {

using Base::SmartPtr;

// ---- CPollingTask --------------------------------------------------------------------------

CPollingTask::CPollingTask(CRemoteClientBase* owner_) : owner(owner_) {}

CPollingTask::~CPollingTask() = default;

int CPollingTask::Cancel() {
    const int result = Platform::CAsyncTask::Cancel();
    if (owner) owner->WakeQuietTurns();
    return result;
}

int CPollingTask::Run() {
    while (!IsCanceled()) {
        SmartPtr<CWindowClient> client = owner->GetWindowClient();
        if (!client) {
            Os::WaitForSingle(GetCancelEvent(), RetryWaitMs);
            continue;
        }
        int fullRefresh = 0, changed = 0;
        int result = 0;
        try {
            result = client->UpdateDisplayState(fullRefresh, changed);
        } catch (Base::Exception* e) {
            // A malformed reply: the reader has logged it already.
            delete e;
            result = 0;
        } catch (const std::exception& e) {
            Base::g_Log.Write(Base::CLog::LevelException, u"CPollingTask - %hs", e.what());
            result = 0;
        }
        client = nullptr;
        if (!result) {
            if (callback) callback->OnDisplayUpdate();
            Os::WaitForSingle(GetCancelEvent(), RetryWaitMs);
        } else if (changed) {
            owner->NoteChange();
            if (callback) callback->OnDisplayUpdate();
        } else {
            owner->AwaitQuietTurn(*this);
        }
    }
    return 1;
}

// ---- CRemoteClientBase ---------------------------------------------------------------------

CRemoteClientBase::CRemoteClientBase(int pollingTaskCount) : pollingTasks(new PollingTaskList()) {
    const int count = pollingTaskCount < 1 ? 1 : pollingTaskCount;
    for (int i = 0; i < count; ++i) pollingTasks->Add(new CPollingTask(this));
}

CRemoteClientBase::~CRemoteClientBase() { StopPollingTasks(); }

void CRemoteClientBase::StopPollingTasks() {
    if (!pollingTasks) return;
    const int n = pollingTasks->get_Count();
    for (int i = 0; i < n; ++i) pollingTasks->get_Item(i)->Cancel();
    for (int i = 0; i < n; ++i) {
        int result = 0;
        pollingTasks->get_Item(i)->Wait(&result);
    }
}

bool CRemoteClientBase::IsQuiet() {
    std::lock_guard<std::mutex> guard(m_quietMutex);
    return std::chrono::steady_clock::now() - m_lastChange >= std::chrono::milliseconds(QuietAfterMs);
}

void CRemoteClientBase::NoteChange() {
    {
        std::lock_guard<std::mutex> guard(m_quietMutex);
        m_lastChange = std::chrono::steady_clock::now();
        m_nextTurn = m_lastChange;
        ++m_changes;
    }
    m_quietChanged.notify_all();
}

void CRemoteClientBase::AwaitQuietTurn(CPollingTask& task) {
    std::unique_lock<std::mutex> lock(m_quietMutex);
    const auto now = std::chrono::steady_clock::now();
    if (now - m_lastChange < std::chrono::milliseconds(QuietAfterMs)) return;
    const auto turn = std::max(now, m_nextTurn);
    m_nextTurn = turn + std::chrono::milliseconds(QuietTurnMs);
    const uint64_t changes = m_changes;
    m_quietChanged.wait_until(lock, turn, [&] { return m_changes != changes || task.IsCanceled(); });
}

void CRemoteClientBase::WakeQuietTurns() {
    std::lock_guard<std::mutex> guard(m_quietMutex);
    m_quietChanged.notify_all();
}

int CRemoteClientBase::StartPollingForChanges(SmartPtr<CDisplayUpdateCallback> callback) {
    if (!callback) HV_THROW(new Base::ArgumentNullException(u"Argument callback is NULL"));
    const int n = pollingTasks->get_Count();
    if (n == 0 || pollingTasks->get_Item(0)->IsRunning()) return 0;
    {
        // Polling starts at full pace.
        std::lock_guard<std::mutex> guard(m_quietMutex);
        m_lastChange = std::chrono::steady_clock::now();
    }
    for (int i = 0; i < n; ++i) {
        const SmartPtr<CPollingTask>& task = pollingTasks->get_Item(i);
        if (!task->IsRunning()) task->callback = callback;
    }
    int all = 1;
    for (int i = 0; i < n; ++i)
        if (!pollingTasks->get_Item(i)->Start(nullptr)) all = 0;
    return all;
}

int CRemoteClientBase::StopPollingForChanges() {
    const int n = pollingTasks->get_Count();
    if (n == 0) return 0;
    if (!pollingTasks->get_Item(0)->IsRunning()) return 1;
    for (int i = 0; i < n; ++i) pollingTasks->get_Item(i)->Cancel();
    int all = 1;
    for (int i = 0; i < n; ++i) {
        int result = 0;
        if (!pollingTasks->get_Item(i)->Wait(&result)) all = 0;
    }
    return all;
}

int CRemoteClientBase::IsPolling() {
    if (pollingTasks->get_Count() == 0) return 0;
    return pollingTasks->get_Item(0)->IsRunning();
}

CWindowClientCounters CRemoteClientBase::GetStatistics() {
    SmartPtr<CWindowClient> client = windowClient;
    if (!client) return CWindowClientCounters{};
    return client->GetCounters();
}

SmartPtr<CWindowClient> CRemoteClientBase::GetWindowClient() { return windowClient; }

SmartPtr<CAudioClient> CRemoteClientBase::GetAudioClient() { return audioClient; }

SmartPtr<CDisplayState> CRemoteClientBase::GetDisplayState() {
    if (!IsConnected()) return nullptr;
    SmartPtr<CWindowClient> client = windowClient;
    return client ? client->GetDisplayState() : nullptr;
}

SmartPtr<CDisplayState> CRemoteClientBase::RefreshAndGetDisplayState() {
    if (!IsConnected()) return nullptr;
    SmartPtr<CWindowClient> client = windowClient;
    if (!client) return nullptr;
    client->RefreshDisplayState();
    return client->GetDisplayState();
}

int CRemoteClientBase::SendInputEvent(SmartPtr<CInputEvent> inputEvent) {
    return windowClient->SendInputEvent(inputEvent);
}

int CRemoteClientBase::SendClipboardState(SmartPtr<CClipboardState> clipboardState) {
    return windowClient->SendClipboardState(clipboardState);
}

int CRemoteClientBase::Close() { return 1; }

// ---- CSimpleRemoteClient -------------------------------------------------------------------

CSimpleRemoteClient::CSimpleRemoteClient(int pollingTaskCount) : CRemoteClientBase(pollingTaskCount) {}

// The polling threads call through this object: they end before any part of
// it goes.
CSimpleRemoteClient::~CSimpleRemoteClient() { StopPollingTasks(); }

int CSimpleRemoteClient::Initialize(SmartPtr<Transports::CCommunicationChannel> channel_) {
    if (!channel_) HV_THROW(new Base::ArgumentNullException(u"Argument channel is NULL"));
    channel = channel_;
    const unsigned maxStored = CRemoteDisplayGlobalConfig::GetInstance()->MaxStoredChangeSets.load();
    windowClient = new CWindowClientParallel(channel_, maxStored, 24);
    audioClient = new CAudioClient(channel_, audioSystem);
    audioClient->CreateReceiveTask();
    return 1;
}

int CSimpleRemoteClient::IsConnected() {
    SmartPtr<Transports::CCommunicationChannel> c = channel;
    return (c && c->GetStatus() == 1) ? 1 : 0;
}

Base::String CSimpleRemoteClient::GetChannelName() {
    SmartPtr<Transports::CCommunicationChannel> c = channel;
    if (!c) return Base::String(u"Unknown Channel");
    return c->GetName();
}

Transports::ChannelStatistics CSimpleRemoteClient::GetChannelStatistics() {
    SmartPtr<Transports::CCommunicationChannel> c = channel;
    if (!c) return Transports::ChannelStatistics{};
    return c->GetStatistics();
}

int CSimpleRemoteClient::Close() {
    SmartPtr<Transports::CCommunicationChannel> c = channel;
    if (c) c->Stop();
    return StopPollingForChanges();
}

}  // namespace RemoteDisplay
