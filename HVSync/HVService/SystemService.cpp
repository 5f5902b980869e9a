#include "HVService/SystemService.h"

#include <string>

namespace Platform {

std::atomic<CSystemService*> CSystemService::s_Service{nullptr};
std::atomic<DWORD> CSystemService::s_CheckPoint{1};

CSystemService::CSystemService()
    : m_Status{},
      m_ExtraControlsAccepted(0),
      m_StatusHandle(nullptr),
      m_StopEvent(Os::EventReset::Manual),
      m_DeviceNotify(nullptr) {}

CSystemService::~CSystemService() {
    if (m_DeviceNotify) UnregisterDeviceNotification(m_DeviceNotify);
}

BOOL CSystemService::OnStart(DWORD, char16_t**) { return Win32::TRUE_; }
BOOL CSystemService::OnStop() { return Win32::TRUE_; }
void CSystemService::OnShutdown() {}
void CSystemService::OnPowerEvent(DWORD, void*) {}
void CSystemService::OnSessionChange(DWORD, DWORD, WTSSESSION_NOTIFICATION*) {}
HDEVNOTIFY CSystemService::RegisterDeviceNotifications(SERVICE_STATUS_HANDLE) { return nullptr; }
void CSystemService::OnDeviceEvent(DWORD, DEV_BROADCAST_HDR*) {}

void CSystemService::ServiceMainEntry(DWORD argc, char16_t** argv) {
    CSystemService* service = s_Service.load();
    if (service) service->ServiceMain(argc, argv);
}

DWORD CSystemService::HandlerExEntry(DWORD control, DWORD eventType, void* eventData, void* context) {
    if (!context) return Win32::ERROR_INVALID_PARAMETER;
    return static_cast<CSystemService*>(context)->HandlerEx(control, eventType, eventData);
}

BOOL CSystemService::RunService(CSystemService* service) {
    if (!service) return Win32::FALSE_;
    CSystemService* none = nullptr;
    if (!s_Service.compare_exchange_strong(none, service)) return Win32::FALSE_;
    // The name in a buffer of 260 characters, cut at 259.
    std::u16string name(service->GetServiceName().View());
    if (name.size() > 259) name.resize(259);
    SERVICE_TABLE_ENTRYW table[] = {{name.c_str(), &CSystemService::ServiceMainEntry}, {nullptr, nullptr}};
    BOOL result = StartServiceCtrlDispatcherW(table);
    s_Service.store(nullptr);
    return result;
}

void CSystemService::ServiceMain(DWORD argc, char16_t** argv) {
    Base::String name = GetServiceName();
    m_StatusHandle = RegisterServiceCtrlHandlerExW(name.c_str(), &CSystemService::HandlerExEntry, this);
    if (!m_StatusHandle) return;
    {
        Base::ScopeLock lock(&m_StatusLock);
        m_Status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
        m_Status.dwServiceSpecificExitCode = 0;
    }
    m_StopEvent.Reset();
    if (m_StopEvent.IsValid()) {
        SetStatus(SERVICE_START_PENDING, 0, 25000);
        if (OnStart(argc, argv)) {
            m_DeviceNotify = RegisterDeviceNotifications(m_StatusHandle);
            SetStatus(SERVICE_RUNNING);
            Os::WaitForSingle(&m_StopEvent, Win32::INFINITE);
            SetStatus(SERVICE_STOP_PENDING);
            OnStop();
        }
    }
    SetStatus(SERVICE_STOPPED);
}

DWORD CSystemService::HandlerEx(DWORD control, DWORD eventType, void* eventData) {
    switch (control) {
        case SERVICE_CONTROL_SHUTDOWN:
        case SERVICE_CONTROL_PRESHUTDOWN:
            OnShutdown();
            [[fallthrough]];
        case SERVICE_CONTROL_STOP:
            if (m_DeviceNotify) {
                UnregisterDeviceNotification(m_DeviceNotify);
                m_DeviceNotify = nullptr;
            }
            SetStatus(SERVICE_STOP_PENDING);
            m_StopEvent.Set();
            return 0;
        case SERVICE_CONTROL_DEVICEEVENT:
            OnDeviceEvent(eventType, static_cast<DEV_BROADCAST_HDR*>(eventData));
            return 0;
        case SERVICE_CONTROL_POWEREVENT:
            OnPowerEvent(eventType, eventData);
            return 0;
        case SERVICE_CONTROL_SESSIONCHANGE: {
            if (!eventData) return Win32::ERROR_INVALID_PARAMETER;
            auto* n = static_cast<WTSSESSION_NOTIFICATION*>(eventData);
            OnSessionChange(eventType, n->dwSessionId, n);
            return 0;
        }
        default:
            return 0;
    }
}

BOOL CSystemService::SetStatus(DWORD state, DWORD, DWORD waitHint) {
    Base::ScopeLock lock(&m_StatusLock);
    m_Status.dwCurrentState = state;
    m_Status.dwWin32ExitCode = 0;
    m_Status.dwWaitHint = waitHint;
    if (state == SERVICE_START_PENDING) {
        m_Status.dwControlsAccepted = 0;
        m_Status.dwCheckPoint = s_CheckPoint.fetch_add(1);
    } else {
        m_Status.dwControlsAccepted = m_ExtraControlsAccepted | SERVICE_ACCEPT_STOP;
        m_Status.dwCheckPoint =
            (state == SERVICE_RUNNING || state == SERVICE_STOPPED) ? 0 : s_CheckPoint.fetch_add(1);
    }
    return SetServiceStatus(m_StatusHandle, &m_Status);
}

SERVICE_STATUS CSystemService::GetStatusRecord() {
    Base::ScopeLock lock(&m_StatusLock);
    return m_Status;
}

Base::String CSystemService::GetSessionChangeName(DWORD reason) {
    static const char16_t* const names[] = {u"WTS_CONSOLE_CONNECT",   u"WTS_CONSOLE_DISCONNECT",
                                            u"WTS_REMOTE_CONNECT",    u"WTS_REMOTE_DISCONNECT",
                                            u"WTS_SESSION_LOGON",     u"WTS_SESSION_LOGOFF",
                                            u"WTS_SESSION_LOCK",      u"WTS_SESSION_UNLOCK",
                                            u"WTS_SESSION_REMOTE_CONTROL"};
    if (reason >= 1 && reason <= 9) return Base::String(names[reason - 1]);
    return Base::String::Format(u"WTS %d", static_cast<int>(reason));
}

}  // namespace Platform
