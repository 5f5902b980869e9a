// Work of a worker thread run on the user-interface thread, and the session
// flags this side announces to the other computer.
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "Base/Log.h"
#include "HVSyncLib/CoreUiState.h"
#include "HVSyncLib/ObsPluginServer.h"
#include "OsLayer/LastError.h"
#include "OsLayer/Sync/Event.h"
#include "OsLayer/Sync/Wait.h"

using Base::SmartPtr;

namespace HVSyncLib {

namespace {

// One piece of work, shared by every message that carries it: the first
// that is handled runs it, unless its sender gave up waiting.
struct UiWork {
    std::mutex lock;
    std::function<void()> work;
    bool done = false;
    bool abandoned = false;
};

struct UiWorkPayload : Os::MessagePayload {
    explicit UiWorkPayload(std::shared_ptr<UiWork> w) : work(std::move(w)) {}
    std::shared_ptr<UiWork> work;
};

// How long one send waits before the sender looks at its cancel event.
constexpr Win32::DWORD kSendSliceMs = 100;

}  // namespace

Win32::LRESULT CCoreUiState::HandleCoreMessage(Os::Message& message) {
    if (message.msg != WM_CORE_RUN) return 0;
    auto* payload = dynamic_cast<UiWorkPayload*>(message.payload.get());
    if (!payload || !payload->work) return 0;
    UiWork& w = *payload->work;
    std::lock_guard<std::mutex> guard(w.lock);
    if (!w.done && !w.abandoned) {
        try {
            w.work();
        } catch (Base::Exception* e) {
            Base::g_Log.Write(Base::CLog::LevelError, u"CCoreUiState::HandleCoreMessage() - %s", e->get_Message());
            delete e;
        } catch (const std::exception&) {
            Base::g_Log.Write(Base::CLog::LevelError, u"CCoreUiState::HandleCoreMessage() - the work failed");
        }
        w.done = true;
    }
    return 1;
}

bool CCoreUiState::RunOnUiThread(const std::function<void()>& work, Win32::DWORD timeoutMs, Os::Event* cancel) {
    const Os::HWND window = get_MainWindow();
    if (!window || !Os::IsWindow(window)) {
        // No user interface: nothing to race with.
        work();
        return true;
    }
    auto shared = std::make_shared<UiWork>();
    shared->work = work;
    const auto start = std::chrono::steady_clock::now();
    for (;;) {
        if (cancel && Os::WaitForSingle(cancel, 0) == Win32::WAIT_OBJECT_0) break;
        const auto spent =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
        Win32::DWORD slice = kSendSliceMs;
        if (timeoutMs != Win32::INFINITE) {
            if (spent >= static_cast<long long>(timeoutMs)) break;
            slice = std::min<Win32::DWORD>(slice, timeoutMs - static_cast<Win32::DWORD>(spent));
        }
        Win32::LRESULT handled = 0;
        const bool answered = Os::SendMessageTimeout(window, WM_CORE_RUN, 0, 0, std::make_unique<UiWorkPayload>(shared),
                                                     slice, &handled);
        {
            std::lock_guard<std::mutex> guard(shared->lock);
            if (shared->done) return true;
        }
        // Answered without running it: the window does not know the message.
        if (answered || Os::GetLastError() != Win32::ERROR_TIMEOUT) break;
    }
    std::lock_guard<std::mutex> guard(shared->lock);
    if (shared->done) return true;
    // Queued copies that are handled later do nothing.
    shared->abandoned = true;
    return false;
}

int CCoreUiState::IsObsViewerActive() {
    SmartPtr<CObsPluginServer> obs = get_ObsServer();
    return obs && obs->get_PollingStarted() ? 1 : 0;
}

unsigned CCoreUiState::SessionFlags(unsigned flags) {
    return IsObsViewerActive() ? flags | SessionFlagScreen : flags;
}

int CCoreUiState::IsSessionIdle() { return IsObsViewerActive() ? 0 : 1; }

int CCoreUiState::NotifyRemoteBusy(unsigned flags) { return TellRemoteBusy(flags, nullptr); }

int CCoreUiState::NotifyRemoteIdle() { return TellRemoteIdle(nullptr); }

int CCoreUiState::TellRemoteBusy(unsigned flags, Os::Event* cancel) {
    unsigned announced = flags;
    if (!RunOnUiThread([&] { announced = SessionFlags(flags); }, UiStateWaitMs, cancel)) return 0;
    return TransferInProgress(0, announced);
}

int CCoreUiState::TellRemoteIdle(Os::Event* cancel) {
    int idle = 1;
    unsigned announced = 0;
    if (!RunOnUiThread(
            [&] {
                idle = IsSessionIdle();
                announced = SessionFlags(0);
            },
            UiStateWaitMs, cancel))
        return 0;
    // Something of the other computer is still shown here (the OBS viewer):
    // it hears what, instead of idle.
    return idle ? TransferInProgress(1, 0) : TransferInProgress(0, announced);
}

}  // namespace HVSyncLib
