// The application's own remote calls: the nine procedures the core serves
// to the other computer, their registration with the engines and the screen
// server on a connected channel, and the client calls.
//
// Wire form (Base stream primitives, little-endian): "UI_VersionCheck" ->
// u32 64; "UI_IsSessionLocked" -> i32; "UI_RemoteCancel" -> empty;
// "UI_TransferInProgress" (i32 idle, u32 flags) -> i32 1;
// "UI_AdjustSystemSettings" (i32 adjust) -> i32; "UI_GetConnectionID" ->
// the 16 GUID bytes; "TEST_Receive" (any) -> empty; "TEST_Echo" (any) -> the
// same bytes; then "UI_ClipboardSharing" (i32 the caller's clipboard
// sharing) -> i32 this computer's, which an older peer does not serve (the
// caller then hears nothing and says nothing). A request too short for its values gets an empty reply (the
// reader throws, the dispatcher answers empty), which the client counts as
// a failure.
#include "AdvancedPlatform/SystemUtil.h"
#include "Base/Exception.h"
#include "Base/Log.h"
#include "Base/MemoryStream.h"
#include "Base/StreamUtil.h"
#include "HVSyncLib/CoreUiState.h"
#include "HVSyncLib/RemoteCallWire.h"
#include "HVSyncLib/StressTester.h"
#include "Platform/Util.h"
#include "RemoteDisplay/Model/ClipboardFileTransfer.h"

using Base::SmartPtr;
using Base::String;

namespace HVSyncLib {

namespace {

using RemoteCallWire::Decode;
using RemoteCallWire::EmptyArray;
using RemoteCallWire::Encode;

// The title of the toasts about clipboard sharing.
constexpr const char16_t* kClipboardToastTitle = u"Clipboard Sharing";

// The process-wide core, or the one that registered the handler.
SmartPtr<CCoreUiState> ServingCore(CCoreUiState* registering) {
    SmartPtr<CCoreUiState> core = CCoreUiState::GetInstance();
    return core ? core : SmartPtr<CCoreUiState>(registering);
}

// A call that waits, with a reply of one value.
template <class T>
bool CallFor(const char16_t* name, SmartPtr<Base::ByteArray> input, Win32::DWORD timeoutMs, T& value) {
    SmartPtr<Base::ByteArray> reply;
    if (!CCoreUiState::MakeRemoteCall(name, input, reply, 1, timeoutMs)) return false;
    return Decode(reply, value);
}

}  // namespace

// ---- Handlers ----------------------------------------------------------------------------------

void CCoreUiState::CVersionCheckCallback::Invoke(Transports::CCallbackParams& params) {
    params.m_Output = Encode(ProtocolVersion);
}

void CCoreUiState::CSessionLockedCallback::Invoke(Transports::CCallbackParams& params) {
    int locked = 0;
    const int known = AdvancedPlatform::CSystemUtil::IsConsoleSessionLocked(locked);
    params.m_Output = Encode(static_cast<int32_t>(known && locked ? 1 : 0));
}

CCoreUiState::CRemoteCancelCallback::CRemoteCancelCallback(CCoreUiState* core) : m_Core(core) {}

void CCoreUiState::CRemoteCancelCallback::Invoke(Transports::CCallbackParams& params) {
    params.m_Output = EmptyArray();
    if (m_Core) m_Core->OnRemoteCancel();
}

CCoreUiState::CTransferInProgressCallback::CTransferInProgressCallback(CCoreUiState* core) : m_Core(core) {}

void CCoreUiState::CTransferInProgressCallback::Invoke(Transports::CCallbackParams& params) {
    SmartPtr<Base::MemoryStreamReadonly> in = new Base::MemoryStreamReadonly(params.m_Input);
    int32_t idle = 0;
    uint32_t flags = 0;
    Base::ReadPrimitive(in.Get(), idle);  // too short: the dispatcher answers empty, nothing changed
    Base::ReadPrimitive(in.Get(), flags);
    SmartPtr<CCoreUiState> core = ServingCore(m_Core);
    if (core) {
        const uint32_t old = core->m_RemoteFlags.load();
        const uint32_t now = idle != 0 ? 0 : flags;
        // The other computer shows this screen from now on (a new session
        // for clipboard sharing), or no longer: a copy of its clipboard
        // files still under way ends.
        if ((now & 2u) && !(old & 2u)) core->m_ClipboardOffSaid.store(false);
        if (!(now & 2u) && (old & 2u))
            if (SmartPtr<RemoteDisplay::IClipboardFileTransfer> transfer = core->get_ScreenClipboardTransfer())
                transfer->Cancel();
        if (idle != 0) {
            core->m_RemoteFlags.store(0);
            if (core->m_RemoteBusy.exchange(0) == 1 && m_Core) m_Core->OnRemoteTransferStateChanged(1, old, 0);
        } else {
            core->m_RemoteFlags.store(flags);
            core->m_RemoteBusy.store(1);
            if (m_Core) m_Core->OnRemoteTransferStateChanged(0, old, flags);
        }
    }
    params.m_Output = Encode(static_cast<int32_t>(1));
}

CCoreUiState::CClipboardSharingCallback::CClipboardSharingCallback(CCoreUiState* core) : m_Core(core) {}

void CCoreUiState::CClipboardSharingCallback::Invoke(Transports::CCallbackParams& params) {
    SmartPtr<Base::MemoryStreamReadonly> in = new Base::MemoryStreamReadonly(params.m_Input);
    int32_t theirs = 0;
    Base::ReadPrimitive(in.Get(), theirs);  // too short: the dispatcher answers empty
    SmartPtr<CCoreUiState> core = ServingCore(m_Core);
    if (!core) return;
    params.m_Output = Encode(static_cast<int32_t>(core->m_OwnClipboardSharing.load() ? 1 : 0));
    core->ClipboardSharingOfPeer(theirs);
}

void CCoreUiState::CAdjustSystemSettingsCallback::Invoke(Transports::CCallbackParams& params) {
    SmartPtr<Base::MemoryStreamReadonly> in = new Base::MemoryStreamReadonly(params.m_Input);
    int32_t adjust = 0;
    Base::ReadPrimitive(in.Get(), adjust);
    SmartPtr<CCoreUiState> core = CCoreUiState::GetInstance();
    int32_t result = 0;
    if (core) result = core->AdjustForRemoteControl(adjust != 0);
    params.m_Output = Encode(result);
}

void CCoreUiState::CGetConnectionIDCallback::Invoke(Transports::CCallbackParams& params) {
    SmartPtr<CCoreUiState> core = CCoreUiState::GetInstance();
    Win32::GUID id{};
    if (core) id = core->get_ConnectionID();  // read whole under the link lock
    params.m_Output = Encode(id);
}

void CCoreUiState::CTestReceiveCallback::Invoke(Transports::CCallbackParams& params) { params.m_Output = EmptyArray(); }

void CCoreUiState::CEchoCallback::Invoke(Transports::CCallbackParams& params) {
    const uint64_t n = params.m_Input ? params.m_Input->get_Length() : 0;
    if (!params.m_Output) params.m_Output = EmptyArray();
    if (n == 0) {
        params.m_Output->Resize(0);
        return;
    }
    params.m_Output->CopyFrom(params.m_Input->get_Data(), n);
}

int CCoreUiState::AdjustForRemoteControl(bool adjust) {
    std::lock_guard<std::mutex> guard(m_AdjustLock);  // one Adjust or Restore at a time
    SmartPtr<RemoteDisplay::CSystemSettingsAdjuster> adjuster = get_SettingsAdjuster();
    SmartPtr<Transports::CCommunicationChannel> channel = GetCallChannel();
    const Os::HWND window = get_MainWindow();
    int result = 0;
    if (adjust) {
        if (window && Os::IsWindow(window)) Os::PostMessage(window, Win32::WM_SYSCOMMAND, Win32::SC_MINIMIZE, 0);
        if (channel && channel->GetStatus() == Transports::ChannelStatusPeerConnected)
            m_SavedCompression.store(channel->get_CompressionEnabled());
        result = adjuster ? adjuster->Adjust() : 0;
    } else {
        result = adjuster ? adjuster->Restore() : 0;
        if (channel && channel->GetStatus() == Transports::ChannelStatusPeerConnected)
            channel->set_CompressionEnabled(m_SavedCompression.load());
        if (window && Os::IsWindow(window)) Os::PostMessage(window, Win32::WM_SYSCOMMAND, Win32::SC_RESTORE, 0);
    }
    return result;
}

// ---- Registration ------------------------------------------------------------------------------

int CCoreUiState::RegisterServices(SmartPtr<Transports::CCommunicationChannel> channel) {
    if (!channel) HV_THROW(new Base::ArgumentNullException(u"Argument channel is NULL"));
    if (!m_Initialized.load()) return 0;
    Base::ScopeLock lock(&m_LinkLock);
    SmartPtr<OrvelleLib::CSyncEngine> engine = GetSyncEngine();
    if (engine) {
        int started = 0;
        engine->InitTask->Wait(&started);
        engine->UseTransport(channel, 1);
    }
    if (SmartPtr<OrvelleLib::CMigrationEngine> migration = get_MigrationEngine()) {
        SmartPtr<OrvelleLib::CLocalSystem> local;
        SmartPtr<OrvelleLib::CRemoteSystem> remote;
        SmartPtr<OrvelleLib::CRemoteSystemServer> server;
        if (engine) {
            Base::ScopeLock engineLock(engine->get_Lock());
            local = engine->LocalSystem;
            remote = engine->RemoteSystem;
            server = engine->RemoteSystemServer;
        }
        if (local && remote && server) migration->UseTransport(channel, local, remote, server);
        else migration->UseTransport(channel, nullptr, nullptr, nullptr);
    }
    if (SmartPtr<RemoteDisplay::CSimpleRemoteServer> screen = get_RemoteServer()) {
        SmartPtr<RemoteDisplay::IClipboard> clipboard = get_Clipboard();
        SmartPtr<RemoteDisplay::IClipboardFileTransfer> transfer = MakeClipboardFileTransfer(clipboard, engine);
        set_ScreenClipboardTransfer(transfer);
        SmartPtr<CGeneralSettingsStore> general = get_GeneralSettings();
        const bool sharing = general && general->ClipboardIntegration != 0;
        set_OwnClipboardSharing(sharing);
        if (screen->Initialize(channel, transfer, clipboard)) {
            if (SmartPtr<RemoteDisplay::CWindowServer> windows = screen->get_WindowServer())
                windows->SetClipboardProgress(m_ScreenClipboardProgress.Get());
            screen->Start(sharing ? 0x2u : 0u);
        }
    }
    auto serve = [&](const char16_t* name, Transports::CChannelCallback* standard) {
        channel->RegisterRPC(name, ServiceCallback(name, standard));
    };
    serve(u"UI_VersionCheck", new CVersionCheckCallback());
    serve(u"UI_IsSessionLocked", new CSessionLockedCallback());
    serve(u"UI_RemoteCancel", new CRemoteCancelCallback(this));
    serve(u"UI_TransferInProgress", new CTransferInProgressCallback(this));
    serve(u"UI_AdjustSystemSettings", new CAdjustSystemSettingsCallback());
    serve(u"UI_GetConnectionID", new CGetConnectionIDCallback());
    serve(u"TEST_Receive", new CTestReceiveCallback());
    serve(u"TEST_Echo", new CEchoCallback());
    serve(u"UI_ClipboardSharing", new CClipboardSharingCallback(this));
    return 1;
}

SmartPtr<Transports::CChannelCallback> CCoreUiState::ServiceCallback(const char16_t*,
                                                                   SmartPtr<Transports::CChannelCallback> standard) {
    return standard;
}

// ---- Client calls ------------------------------------------------------------------------------

int CCoreUiState::MakeRemoteCall(const char16_t* functionName, SmartPtr<Base::ByteArray> input,
                                 SmartPtr<Base::ByteArray>& output, int wait, Win32::DWORD timeout) {
    if (!functionName) HV_THROW(new Base::ArgumentNullException(u"Argument FunctionName is NULL"));
    if (!input) HV_THROW(new Base::ArgumentNullException(u"Argument InputBuffer is NULL"));
    SmartPtr<Transports::CCommunicationChannel> channel = GetCallChannel();
    if (!channel || channel->GetStatus() != Transports::ChannelStatusPeerConnected) return 0;
    SmartPtr<Transports::CCallbackParams> params = new Transports::CCallbackParams(input, EmptyArray());
    if (!wait) {
        // Handed to the channel without waiting: the channel answers 0 for
        // such a call, which here means it was queued.
        channel->SendRPC(functionName, *params, 0);
        return 1;
    }
    int sent = 0;
    const auto send = [&] { sent = channel->SendRPC(functionName, *params, timeout); };
    if (SmartPtr<CCoreUiState> core = GetInstance()) {
        core->RunWaitedCall(send);
    } else {
        send();
    }
    if (!sent) return 0;
    if (!params->m_Output || params->m_Output->get_Length() == 0) return 0;
    output = params->m_Output;
    return 1;
}

void CCoreUiState::RunWaitedCall(const std::function<void()>& call) { call(); }

bool CCoreUiState::TestEcho() {
    const uint32_t value = static_cast<uint32_t>(m_EchoCounter.fetch_add(1) + 1);
    uint32_t answer = 0;
    return CallFor(u"TEST_Echo", Encode(value), 100, answer) && answer == value;
}

bool CCoreUiState::VersionCheck() {
    uint32_t version = 0;
    return CallFor(u"UI_VersionCheck", EmptyArray(), RemoteCallWaitMs, version) && version == ProtocolVersion;
}

int CCoreUiState::IsRemoteSessionLocked() {
    int32_t locked = 0;
    return CallFor(u"UI_IsSessionLocked", EmptyArray(), RemoteCallWaitMs, locked) ? locked : 0;
}

bool CCoreUiState::GetRemoteConnectionID() {
    Win32::GUID remote{};
    // The call is made without the link lock: the other computer's handler
    // of the same call needs its own core's lock while both ask at once.
    if (!CallFor(u"UI_GetConnectionID", EmptyArray(), RemoteCallWaitMs, remote)) return false;
    Win32::GUID id;
    {
        Base::ScopeLock lock(&m_LinkLock);
        if (remote.Data1 > m_ConnectionID.Data1) m_ConnectionID = remote;
        id = m_ConnectionID;
    }
    if (SmartPtr<AdvancedPlatform::CMetricsReporter> reporter = get_MetricsReporter())
        reporter->set_ConnectionID(Platform::CUtil::GuidToString(id));
    return true;
}

void CCoreUiState::RemoteCancel() {
    SmartPtr<Base::ByteArray> reply;
    try {
        MakeRemoteCall(u"UI_RemoteCancel", EmptyArray(), reply, 0, 0);
    } catch (Base::Exception* e) {
        delete e;
    }
}

int CCoreUiState::TransferInProgress(int idle, unsigned flags) {
    int32_t result = 0;
    return CallFor(u"UI_TransferInProgress", Encode(static_cast<int32_t>(idle), static_cast<uint32_t>(flags)),
                   RemoteCallWaitMs, result)
               ? result
               : 0;
}

int CCoreUiState::AdjustRemoteSystemSettings(int adjust) {
    int32_t result = 0;
    return CallFor(u"UI_AdjustSystemSettings", Encode(static_cast<int32_t>(adjust)), RemoteCallWaitMs, result) ? result
                                                                                                              : 0;
}

// ---- Clipboard sharing of both computers -----------------------------------------------------

void CCoreUiState::set_OwnClipboardSharing(bool on) { m_OwnClipboardSharing.store(on ? 1 : 0); }

void CCoreUiState::ClipboardSharingOfPeer(int32_t theirs) {
    m_PeerClipboardSharing.store(theirs ? 1 : 0);
    if (!m_OwnClipboardSharing.load() || theirs) return;
    if (!m_ClipboardOffSaid.exchange(true)) OnPeerClipboardSharingOff();
}

int CCoreUiState::ExchangeClipboardSharing(bool newSession) {
    return ExchangeClipboardSharingAs(newSession, m_OwnClipboardSharing.load() != 0);
}

int CCoreUiState::ExchangeClipboardSharingAs(bool newSession, bool own) {
    if (newSession) m_ClipboardOffSaid.store(false);
    int32_t theirs = 0;
    if (!CallFor(u"UI_ClipboardSharing", Encode(static_cast<int32_t>(own ? 1 : 0)), 10000, theirs))
        return 0;
    ClipboardSharingOfPeer(theirs);
    return 1;
}

void CCoreUiState::ExchangeClipboardSharingLater(bool newSession) {
    std::lock_guard<std::mutex> guard(m_ExchangesLock);
    const uint64_t ticket = m_ExchangesAsked++;
    const bool own = m_OwnClipboardSharing.load() != 0;
    m_Exchanges.emplace_back([this, newSession, own, ticket] {
        {
            std::unique_lock<std::mutex> turn(m_ExchangeTurnLock);
            m_ExchangeTurnChanged.wait(turn, [&] { return m_ExchangeTurn == ticket; });
        }
        ExchangeClipboardSharingAs(newSession, own);
        {
            std::lock_guard<std::mutex> turn(m_ExchangeTurnLock);
            ++m_ExchangeTurn;
        }
        m_ExchangeTurnChanged.notify_all();
    });
}

void CCoreUiState::OnPeerClipboardSharingOff() {
    ShowToast(String(u"Clipboard Sharing is turned off on the other computer.  Both computers must turn on this "
                     u"feature to use it."),
              String(kClipboardToastTitle), 0);
}

void CCoreUiState::OnClipboardCopyError(String text) { ShowToast(text, String(kClipboardToastTitle), 0); }

SmartPtr<RemoteDisplay::IClipboardFileTransfer> CCoreUiState::MakeClipboardFileTransfer(
    SmartPtr<RemoteDisplay::IClipboard> clipboard, SmartPtr<OrvelleLib::CSyncEngine> engine) {
    if (!clipboard || !engine) return nullptr;
    // The core is looked up when there is something to say: the copy may
    // end after the core that started it was replaced.
    return new RemoteDisplay::CSyncClipboardFileTransfer(clipboard, engine, nullptr, [](const String& text) {
        if (SmartPtr<CCoreUiState> core = GetInstance()) core->OnClipboardCopyError(text);
    });
}

SmartPtr<RemoteDisplay::IClipboardFileTransfer> CCoreUiState::get_ScreenClipboardTransfer() {
    return Get(m_ScreenClipboardTransfer);
}

void CCoreUiState::set_ScreenClipboardTransfer(SmartPtr<RemoteDisplay::IClipboardFileTransfer> transfer) {
    Put(m_ScreenClipboardTransfer, transfer);
}

}  // namespace HVSyncLib
