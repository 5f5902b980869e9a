#pragma once
// Platform::CSystemService: the base of a system service, run by the service
// dispatcher (ServiceDispatcher.h): its main function runs ServiceMain on the
// dispatcher's thread and waits for the stop event; the handler, called on
// the program's main thread one control at a time, answers the controls.
//
//   Base::SmartPtr<CMyService> service = new CMyService();
//   CSystemService::RunService(service.Get());   // returns when the service has stopped
//
// Status reports go through SetStatus, which keeps the status record and its
// check points under the status lock.
#include <atomic>

#include "Base/Lock.h"
#include "Base/Object.h"
#include "Base/String.h"
#include "HVService/ServiceDispatcher.h"
#include "OsLayer/Sync/Event.h"

namespace Platform {

class CSystemService : public virtual Base::Object {
public:
    CSystemService();
    ~CSystemService() override;
    CSystemService(const CSystemService&) = delete;
    CSystemService& operator=(const CSystemService&) = delete;

    virtual Base::String GetServiceName() = 0;
    virtual BOOL OnStart(DWORD argc, char16_t** argv);
    virtual BOOL OnStop();
    virtual void OnShutdown();
    virtual void OnPowerEvent(DWORD eventType, void* eventData);
    virtual void OnSessionChange(DWORD reason, DWORD sessionId, WTSSESSION_NOTIFICATION* data);
    virtual HDEVNOTIFY RegisterDeviceNotifications(SERVICE_STATUS_HANDLE statusHandle);
    virtual void OnDeviceEvent(DWORD eventType, DEV_BROADCAST_HDR* data);

    // The dispatcher's entry points (see the header of ServiceDispatcher.h).
    static void ServiceMainEntry(DWORD argc, char16_t** argv);
    static DWORD HandlerExEntry(DWORD control, DWORD eventType, void* eventData, void* context);

    // Sets the process-wide service to `service` for the dispatcher call
    // with a one-entry table of its name, then clears it. FALSE when a
    // service is set already or the dispatcher fails.
    static BOOL RunService(CSystemService* service);

    // Stores the state (the exit code argument is not used: the record's
    // Win32 exit code is always 0) and reports it.
    BOOL SetStatus(DWORD state, DWORD exitCode = 0, DWORD waitHint = 0);

    // "WTS_CONSOLE_CONNECT" ... "WTS_SESSION_REMOTE_CONTROL" for 1..9, else "WTS %d".
    static Base::String GetSessionChangeName(DWORD reason);

    // The status record and the stop event (for the subclass and tests).
    SERVICE_STATUS GetStatusRecord();
    Os::Event& GetStopEvent() { return m_StopEvent; }
    static CSystemService* GetRunningService() { return s_Service.load(); }

    void ServiceMain(DWORD argc, char16_t** argv);
    DWORD HandlerEx(DWORD control, DWORD eventType, void* eventData);

protected:
    Base::Lock m_StatusLock;
    SERVICE_STATUS m_Status;
    DWORD m_ExtraControlsAccepted;
    SERVICE_STATUS_HANDLE m_StatusHandle;
    Os::Event m_StopEvent;
    HDEVNOTIFY m_DeviceNotify;

private:
    static std::atomic<CSystemService*> s_Service;
    static std::atomic<DWORD> s_CheckPoint;
};

}  // namespace Platform
