#pragma once
// The service-control side of a system service, as the service program
// expects it of the Windows service control manager, over systemd:
//
// - StartServiceCtrlDispatcherW runs the service: it starts the service's
//   main function on a thread of its own and, on the calling (main) thread,
//   delivers the controls to the registered handler one at a time, until the
//   main function returns. Controls come from SIGTERM and SIGINT (a stop:
//   systemd stops a unit with SIGTERM), read through a signalfd, and from the
//   watchers below, which post them to a queue. A control is held until the
//   service's last status accepts it (a stop waits for SERVICE_ACCEPT_STOP,
//   a session change for SERVICE_ACCEPT_SESSIONCHANGE); device events and
//   interrogations are always delivered. The program also runs this way in
//   the foreground: there is no separate dispatcher to connect to.
// - SetServiceStatus keeps the status record and tells systemd (sd_notify,
//   Type=notify): START_PENDING "EXTEND_TIMEOUT_USEC=" with the wait hint in
//   microseconds, RUNNING "READY=1", STOP_PENDING "STOPPING=1". Without
//   NOTIFY_SOCKET nothing is sent.
// - Session changes: once a RUNNING status accepts SESSIONCHANGE, a watcher
//   thread follows systemd-logind's signals on the system bus: SessionNew is
//   WTS_SESSION_LOGON (5), SessionRemoved WTS_SESSION_LOGOFF (6), a session's
//   Lock WTS_SESSION_LOCK (7) and Unlock WTS_SESSION_UNLOCK (8). The session
//   id is the logind session name when that is a decimal number, else
//   0xFFFFFFFF. It is subscribed before "READY=1" is sent, so a signal sent
//   after that is seen. It stops with the STOPPED status.
// - Device notifications for network interfaces (GUID_DEVINTERFACE_NET) are
//   rtnetlink link events (Os::LinkEventThread) in the network namespace of
//   the registering thread: an interface added, or renamed, is a
//   DBT_DEVICEARRIVAL, one removed a DBT_DEVICEREMOVECOMPLETE, both with a
//   DEV_BROADCAST_DEVICEINTERFACE_W naming the interface and its driver.
//
// These stand-ins serve one service per process.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "OsLayer/Win32Values.h"
#include "Platform/ServiceControlManager.h"  // the SERVICE_ states

namespace Platform {

using Win32::BOOL;
using Win32::DWORD;

struct ServiceStatusTarget;
using SERVICE_STATUS_HANDLE = ServiceStatusTarget*;
struct DeviceNotification;
using HDEVNOTIFY = DeviceNotification*;

struct SERVICE_STATUS {
    DWORD dwServiceType;
    DWORD dwCurrentState;
    DWORD dwControlsAccepted;
    DWORD dwWin32ExitCode;
    DWORD dwServiceSpecificExitCode;
    DWORD dwCheckPoint;
    DWORD dwWaitHint;
};

constexpr DWORD SERVICE_WIN32_OWN_PROCESS = 0x10;
constexpr DWORD SERVICE_INTERACTIVE_PROCESS = 0x100;

constexpr DWORD SERVICE_ACCEPT_STOP = 0x1;
constexpr DWORD SERVICE_ACCEPT_SHUTDOWN = 0x4;
constexpr DWORD SERVICE_ACCEPT_SESSIONCHANGE = 0x80;
constexpr DWORD SERVICE_ACCEPT_PRESHUTDOWN = 0x100;

constexpr DWORD SERVICE_CONTROL_STOP = 1;
constexpr DWORD SERVICE_CONTROL_PAUSE = 2;
constexpr DWORD SERVICE_CONTROL_CONTINUE = 3;
constexpr DWORD SERVICE_CONTROL_INTERROGATE = 4;
constexpr DWORD SERVICE_CONTROL_SHUTDOWN = 5;
constexpr DWORD SERVICE_CONTROL_DEVICEEVENT = 11;
constexpr DWORD SERVICE_CONTROL_POWEREVENT = 13;
constexpr DWORD SERVICE_CONTROL_SESSIONCHANGE = 14;
constexpr DWORD SERVICE_CONTROL_PRESHUTDOWN = 15;

constexpr DWORD DBT_DEVICEARRIVAL = 0x8000;
constexpr DWORD DBT_DEVICEREMOVECOMPLETE = 0x8004;
constexpr DWORD DBT_DEVTYP_DEVICEINTERFACE = 5;
constexpr DWORD DEVICE_NOTIFY_SERVICE_HANDLE = 1;

constexpr DWORD WTS_CONSOLE_CONNECT = 1;
constexpr DWORD WTS_CONSOLE_DISCONNECT = 2;
constexpr DWORD WTS_REMOTE_CONNECT = 3;
constexpr DWORD WTS_REMOTE_DISCONNECT = 4;
constexpr DWORD WTS_SESSION_LOGON = 5;
constexpr DWORD WTS_SESSION_LOGOFF = 6;
constexpr DWORD WTS_SESSION_LOCK = 7;
constexpr DWORD WTS_SESSION_UNLOCK = 8;
constexpr DWORD WTS_SESSION_REMOTE_CONTROL = 9;

// {CAC88484-7515-4C03-82E6-71A87ABAC361}
constexpr Win32::GUID GUID_DEVINTERFACE_NET = {0xCAC88484, 0x7515, 0x4C03,
                                               {0x82, 0xE6, 0x71, 0xA8, 0x7A, 0xBA, 0xC3, 0x61}};

struct WTSSESSION_NOTIFICATION {
    DWORD cbSize;
    DWORD dwSessionId;
};

struct DEV_BROADCAST_HDR {
    DWORD dbch_size;
    DWORD dbch_devicetype;
    DWORD dbch_reserved;
};

// The interface's name and driver are pointers here (UTF-16, never null;
// the driver "" when unknown), valid while the handler runs.
struct DEV_BROADCAST_DEVICEINTERFACE_W {
    DWORD dbcc_size;
    DWORD dbcc_devicetype;
    DWORD dbcc_reserved;
    Win32::GUID dbcc_classguid;
    const char16_t* dbcc_name;
    const char16_t* dbcc_driver;
};

using LPSERVICE_MAIN_FUNCTIONW = void (*)(DWORD argc, char16_t** argv);
using LPHANDLER_FUNCTION_EX = DWORD (*)(DWORD control, DWORD eventType, void* eventData, void* context);

struct SERVICE_TABLE_ENTRYW {
    const char16_t* lpServiceName;
    LPSERVICE_MAIN_FUNCTIONW lpServiceProc;
};

// Runs the first entry's service (see the top) and returns TRUE once its
// main function has returned; FALSE (nothing run) for a null or empty table
// or when a dispatcher already runs in this process.
BOOL StartServiceCtrlDispatcherW(const SERVICE_TABLE_ENTRYW* table);

// Registers the control handler; the handle that status reports use. Null
// for a null handler or name.
SERVICE_STATUS_HANDLE RegisterServiceCtrlHandlerExW(const char16_t* serviceName, LPHANDLER_FUNCTION_EX handler,
                                                    void* context);

// Stores the status and tells systemd (see the top). FALSE for a null handle
// or status.
BOOL SetServiceStatus(SERVICE_STATUS_HANDLE status, const SERVICE_STATUS* serviceStatus);

// Registers for network-interface arrivals and removals (a
// DEV_BROADCAST_DEVICEINTERFACE_W filter with GUID_DEVINTERFACE_NET). Null,
// with the last error, when the filter is of another kind or the link
// watcher cannot be opened.
HDEVNOTIFY RegisterDeviceNotificationW(SERVICE_STATUS_HANDLE recipient, const void* filter, DWORD flags);
// Stops those notifications; no event of it is queued afterwards.
BOOL UnregisterDeviceNotification(HDEVNOTIFY notification);

// Queues a control for the handler from any thread; `data` (may be empty) is
// what the handler's event data points at.
void PostServiceControl(DWORD control, DWORD eventType, std::shared_ptr<std::vector<uint8_t>> data);
// The same for a device event of an interface.
void PostDeviceEvent(DWORD eventType, const std::string& interfaceName, const std::string& driver);
// The same for a session change.
void PostSessionChange(DWORD reason, DWORD sessionId);

// The session id of a logind session name: the number when the name is a
// decimal number that fits, else 0xFFFFFFFF.
DWORD SessionIdFromName(const std::string& name);

// Every status stored since the process started, oldest first (for tests
// and diagnostics).
std::vector<SERVICE_STATUS> GetServiceStatusHistory();

}  // namespace Platform
