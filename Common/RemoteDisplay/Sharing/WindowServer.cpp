#include "RemoteDisplay/Sharing/WindowServer.h"

#include <algorithm>

#include "Base/Exception.h"
#include "Base/MemoryStream.h"
#include "Base/StreamUtil.h"
#include "OsLayer/Display/DamageTracker.h"
#include "OsLayer/Wayland/DisplayBackend.h"
#include "RemoteDisplay/Sharing/DesktopDuplication.h"
#include "RemoteDisplay/Model/FrameCounter.h"
#include "RemoteDisplay/Sharing/GDIDisplayWindow.h"
#include "RemoteDisplay/Sharing/WaylandDisplayWindow.h"
#include "RemoteDisplay/Model/InputEvents.h"

namespace RemoteDisplay {

using Base::SmartPtr;
using Transports::CCallbackParams;

namespace {

const char16_t* const kNames[6] = {u"GetHardwareDetails", u"GetDisplayState",   u"GetDisplayStateChanges",
                                   u"SendInputEvent",     u"SendClipboardState", u"CloseApplication"};

SmartPtr<Base::MemoryStreamReadonly> Request(CCallbackParams& params) {
    return new Base::MemoryStreamReadonly(params.m_Input);
}

}  // namespace

CWindowServer::CBaseWindowServerCallback::CBaseWindowServerCallback(SmartPtr<CServerLink> link) : m_link(link) {
    if (!link) HV_THROW(new Base::ArgumentNullException(u"Argument Server is NULL"));
}

void CWindowServer::CGetHardwareDetailsCallback::Invoke(CCallbackParams& params) {
    SmartPtr<CWindowServer> server = Server();
    SmartPtr<CBaseDisplayWindow> window = server ? server->GetDisplayWindow() : nullptr;
    SmartPtr<CHardwareDetails> details = window ? window->GetHardwareDetails() : nullptr;
    SmartPtr<Base::MemoryStream> reply = new Base::MemoryStream();
    Base::WritePrimitive(reply.Get(), static_cast<int32_t>(details ? 1 : 0));
    if (details && !details->Serialize(reply.Get()))
        HV_THROW(new Base::IOException(u"Failed to serialize hardware details"));
    params.m_Output = reply->ToArray();
}

uint64_t CWindowServer::CDisplayCallback::get_LargestReply() {
    Base::ScopeLock guard(&m_sizeLock);
    return m_largestReply;
}

uint64_t CWindowServer::CDisplayCallback::get_NextReplySize() {
    Base::ScopeLock guard(&m_sizeLock);
    return m_largestReply ? m_largestReply : 0x100000;
}

void CWindowServer::CDisplayCallback::Invoke(CCallbackParams& params) {
    SmartPtr<Base::MemoryStreamReadonly> request = Request(params);
    uint32_t depth = 0, mask = 0, fps = 0;
    Base::ReadPrimitive(request.Get(), depth);
    Base::ReadPrimitive(request.Get(), mask);
    Base::ReadPrimitive(request.Get(), fps);
    SmartPtr<CWindowServer> server = Server();
    SmartPtr<CBaseDisplayWindow> window = server ? server->GetDisplayWindow() : nullptr;
    // The stream's room is a block of the pool: a frame written into a kept
    // block costs no fresh pages (the block goes back once the reply was
    // sent), and every call makes a stream of that room.
    SmartPtr<Base::MemoryStream> reply = new Base::MemoryStream(1);
    if (!reply->get_Buffer()->ResizePooled(get_NextReplySize())) reply = new Base::MemoryStream(get_NextReplySize());
    if (!window) {
        Base::WritePrimitive(reply.Get(), static_cast<int32_t>(0));
    } else {
        // The record is written before the next capture may rewrite its images.
        Base::ScopeLock windowGuard(window->GetWindowLock());
        Capture(window.Get(), depth, mask, fps, reply.Get());
    }
    params.m_Output = reply->ToArray();
    Base::ScopeLock guard(&m_sizeLock);
    m_largestReply = std::max<uint64_t>(m_largestReply, params.m_Output->get_Length());
}

bool CWindowServer::CGetDisplayStateCallback::Capture(CBaseDisplayWindow* window, unsigned depth, unsigned mask,
                                                      unsigned fps, Base::Stream* reply) {
    SmartPtr<CDisplayState> state = window->GetDisplayState(depth, mask, fps);
    Base::WritePrimitive(reply, static_cast<int32_t>(state ? 1 : 0));
    if (state && !state->Serialize(reply)) HV_THROW(new Base::IOException(u"Failed to serialize display state"));
    return state != nullptr;
}

bool CWindowServer::CGetDisplayStateChangesCallback::Capture(CBaseDisplayWindow* window, unsigned depth,
                                                             unsigned mask, unsigned fps, Base::Stream* reply) {
    SmartPtr<CDisplayStateChanges> changes = window->GetDisplayStateChanges(depth, mask, fps);
    Base::WritePrimitive(reply, static_cast<int32_t>(changes ? 1 : 0));
    if (changes && !changes->Serialize(reply))
        HV_THROW(new Base::IOException(u"Failed to serialize display state changes"));
    return changes != nullptr;
}

int CWindowServer::CSendInputEventCallback::GetQueueIndex() {
    return static_cast<int>(CRemoteDisplayGlobalConfig::GetInstance()->InputQueueIndex.load());
}

void CWindowServer::CSendInputEventCallback::Invoke(CCallbackParams& params) {
    SmartPtr<Base::MemoryStreamReadonly> request = Request(params);
    uint32_t type = 0;
    Base::ReadPrimitive(request.Get(), type);
    SmartPtr<CInputEvent> event;
    switch (type) {
        case InputEventType_Mouse: event = new CMouseInputEvent(); break;
        case InputEventType_Keyboard: event = new CKeyboardInputEvent(); break;
        case InputEventType_KeyboardText: event = new CKeyboardTextEvent(); break;
        default: return;
    }
    if (!event->Deserialize(request.Get())) return;
    SmartPtr<CWindowServer> server = Server();
    SmartPtr<CBaseDisplayWindow> window = server ? server->GetDisplayWindow() : nullptr;
    if (window) window->SendInputEvent(event);
}

int CWindowServer::CSendClipboardStateCallback::GetQueueIndex() {
    return static_cast<int>(CRemoteDisplayGlobalConfig::GetInstance()->InputQueueIndex.load());
}

void CWindowServer::CSendClipboardStateCallback::Invoke(CCallbackParams& params) {
    SmartPtr<Base::MemoryStreamReadonly> request = Request(params);
    SmartPtr<CClipboardState> state = CClipboardState::Deserialize(request.Get());
    SmartPtr<CWindowServer> server = Server();
    SmartPtr<CBaseDisplayWindow> window = server ? server->GetDisplayWindow() : nullptr;
    if (state && window) window->SendClipboardState(state);
}

void CWindowServer::CCloseApplicationCallback::Invoke(CCallbackParams&) {
    SmartPtr<CWindowServer> server = Server();
    if (!server) return;
    SmartPtr<Base::CCallback> callback;
    {
        Base::ScopeLock guard(&server->m_lock);
        callback = server->m_closeCallback;
    }
    if (callback) callback->Invoke();
}

CWindowServer::CWindowServer(const DisplayWindowEnvironment& environment)
    : m_environment(environment), m_link(new CServerLink(this)) {
    if (environment.version) {
        m_versionFacts = *environment.version;
        m_haveFacts = true;
    }
    m_environment.version = nullptr;
}

CWindowServer::~CWindowServer() {
    m_link->Cut();
    ReleaseChannel();
}

int CWindowServer::CreateDisplayWindow() {
    // A Wayland session is shared through its compositor; every other one
    // through its X display, as always.
    const Os::DisplayBackendChoice choice = Os::ChooseDisplayBackend(m_environment.displayName);
    if (choice.backend != Os::DisplayBackend::X11) {
        SmartPtr<CBaseDisplayWindow> wayland = new CWaylandDisplayWindow(m_environment, choice);
        Base::ScopeLock guard(&m_lock);
        m_displayWindow = wayland;
        return 1;
    }
    const Platform::COSVersion version = m_haveFacts ? Platform::COSVersion(m_versionFacts) : Platform::COSVersion();
    bool duplication = version.get_IsValid() && version.IsOneOf(Platform::OSVersionMask::Windows8AndLater);
    if (duplication) {
        // Duplication needs the change tracking of the display.
        Os::DamageTracker probe;
        duplication = probe.Initialize(m_environment.displayName);
    }
    SmartPtr<CBaseDisplayWindow> window;
    if (duplication)
        window = new CWin8DisplayWindow(m_environment);
    else
        window = new CGDIDisplayWindow(m_environment);
    Base::ScopeLock guard(&m_lock);
    m_displayWindow = window;
    return 1;
}

int CWindowServer::UseChannel(SmartPtr<Transports::CCommunicationChannel> channel) {
    if (!channel) HV_THROW(new Base::ArgumentNullException(u"Argument Channel is NULL"));
    m_channel = channel;
    m_getHardwareDetails = new CGetHardwareDetailsCallback(m_link);
    m_getDisplayState = new CGetDisplayStateCallback(m_link);
    m_getDisplayStateChanges = new CGetDisplayStateChangesCallback(m_link);
    m_sendInputEvent = new CSendInputEventCallback(m_link);
    m_sendClipboardState = new CSendClipboardStateCallback(m_link);
    m_closeApplication = new CCloseApplicationCallback(m_link);
    for (int i = 0; i < 6; ++i) channel->RegisterRPC(kNames[i], GetCallback(i));
    return 1;
}

SmartPtr<Transports::CChannelCallback> CWindowServer::GetCallback(int index) const {
    switch (index) {
        case 0: return m_getHardwareDetails.Get();
        case 1: return m_getDisplayState.Get();
        case 2: return m_getDisplayStateChanges.Get();
        case 3: return m_sendInputEvent.Get();
        case 4: return m_sendClipboardState.Get();
        case 5: return m_closeApplication.Get();
        default: return nullptr;
    }
}

int CWindowServer::SetSyncEngine(SmartPtr<IClipboardFileTransfer> transfer) {
    auto* common = dynamic_cast<CCommonDisplayWindow*>(GetDisplayWindow().Get());
    if (!common) return 0;
    common->SetClipboardFileTransfer(transfer);
    return 1;
}

int CWindowServer::SetClipboardProgress(SmartPtr<Platform::IProgress> progress) {
    auto* common = dynamic_cast<CCommonDisplayWindow*>(GetDisplayWindow().Get());
    if (!common) return 0;
    common->SetClipboardProgress(progress);
    return 1;
}

int CWindowServer::SetClipboard(SmartPtr<IClipboard> clipboard) {
    SmartPtr<CBaseDisplayWindow> window = GetDisplayWindow();
    auto* common = dynamic_cast<CCommonDisplayWindow*>(window.Get());
    if (!common) return 0;
    // On Wayland the application's own clipboard does not see the desktop's:
    // the compositor's session does.
    if (auto* wayland = dynamic_cast<CWaylandDisplayWindow*>(window.Get()); wayland && clipboard)
        clipboard = wayland->get_SessionClipboard();
    common->SetClipboard(clipboard);
    return 1;
}

void CWindowServer::ReleaseChannel() {
    if (!m_channel) return;
    for (const char16_t* name : kNames) m_channel->UnregisterRPC(name);
    m_channel = nullptr;
}

int CWindowServer::Start(unsigned options) {
    SmartPtr<CBaseDisplayWindow> w = GetDisplayWindow();
    return w ? w->Start(options) : 0;
}
unsigned CWindowServer::GetOptions() {
    SmartPtr<CBaseDisplayWindow> w = GetDisplayWindow();
    return w ? w->GetOptions() : 0;
}
unsigned CWindowServer::SetOptions(unsigned bits) {
    SmartPtr<CBaseDisplayWindow> w = GetDisplayWindow();
    return w ? w->SetOptions(bits) : 0;
}
unsigned CWindowServer::ClearOptions(unsigned bits) {
    SmartPtr<CBaseDisplayWindow> w = GetDisplayWindow();
    return w ? w->ClearOptions(bits) : 0;
}

void CWindowServer::SetCloseApplicationCallback(SmartPtr<Base::CCallback> callback) {
    Base::ScopeLock guard(&m_lock);
    m_closeCallback = callback;
}

int CWindowServer::Shutdown() {
    m_link->Cut();
    return 1;
}

SmartPtr<CBaseDisplayWindow> CWindowServer::GetDisplayWindow() {
    Base::ScopeLock guard(&m_lock);
    return m_displayWindow;
}

}  // namespace RemoteDisplay
