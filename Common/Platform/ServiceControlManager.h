#pragma once
// Platform::CServiceControlManager: starts and stops system services through
// systemd over D-Bus (libsystemd sd-bus, the system bus). A service name
// "X" is the unit "X.service" (a name that already has a unit suffix is used
// as it is); the background service is "HVService".
//
// Service states keep their Windows values. A unit's ActiveState maps to
// them: "active" and "reloading" are SERVICE_RUNNING, "activating"
// SERVICE_START_PENDING, "deactivating" SERVICE_STOP_PENDING, everything
// else SERVICE_STOPPED; while a job of the unit is still queued, the state
// it leaves counts as the pending state being waited for.
//
// Waiting polls the state every PollIntervalMs until it is no longer the
// pending state, for at most WaitLimitMs (systemd reports no wait hint or
// check point, so the limit is fixed).
//
// Start arguments cannot be handed to a systemd unit; they are logged at
// level 8 and not passed.
//
// Installing the background service: CreateService writes the unit file
// "HVService.service" (mode 0644) into the unit folder, /etc/systemd/system
// or the folder named by HALVERN_SHARE_UNIT_DIR, and SetRecoveryOptions its
// drop-in "HVService.service.d/recovery.conf" (restart 60 s after a failure,
// without limit). The unit (MakeServiceUnit):
//
//   # A service that detects if a PC to PC Halvern cable is connected
//   [Unit]
//   Description=Halvern Share Service
//
//   [Service]
//   Type=notify
//   ExecStart=<program> /runservice
//   KillMode=process
//   Environment=XDG_DATA_HOME=/var/lib/halvern-share
//
//   [Install]
//   WantedBy=multi-user.target
//
// The program path is put in double quotes only when it holds a blank; '%',
// '$', '' and '"' in it are escaped for systemd. KillMode=process: stopping
// the service never ends a program it started in a user's session; such a
// program is placed in a scope of the user's own service manager anyway
// (AdvancedPlatform::CSystemUtil), and this covers a user without one. No
// sandboxing: those programs would inherit it. Reload, EnableService and
// DisableService are the manager's Reload, EnableUnitFiles and
// DisableUnitFiles (runtime links when the unit folder is below /run).
//
// An object is used by one thread. Every failure is reported through the
// int result and the thread's last error; only a null or empty name throws.
#include <cstdint>
#include <functional>
#include <string>

#include "Base/List.h"
#include "Base/Object.h"
#include "Base/SmartPtr.h"
#include "Base/String.h"
#include "OsLayer/Sync/Clock.h"
#include "OsLayer/Win32Values.h"

struct sd_bus;
struct sd_bus_message;

namespace Platform {

// Service states (SERVICE_STATUS dwCurrentState).
constexpr Win32::DWORD SERVICE_STOPPED = 1;
constexpr Win32::DWORD SERVICE_START_PENDING = 2;
constexpr Win32::DWORD SERVICE_STOP_PENDING = 3;
constexpr Win32::DWORD SERVICE_RUNNING = 4;

class CServiceControlManager : public virtual Base::Object {
public:
    static constexpr const char16_t* BackgroundServiceName = u"HVService";
    static constexpr Win32::DWORD WaitLimitMs = 60000;
    static constexpr Win32::DWORD PollIntervalMs = 250;

    // Connects to the system bus; without one (no systemd, no D-Bus) the
    // object holds no connection and every operation returns FALSE.
    CServiceControlManager();
    ~CServiceControlManager() override;
    CServiceControlManager(const CServiceControlManager&) = delete;
    CServiceControlManager& operator=(const CServiceControlManager&) = delete;

    // Whether the connection to the service manager is open.
    int IsOpen() const { return m_Bus != nullptr; }

    // Starts the service. wait FALSE: TRUE once the start was accepted. wait
    // TRUE: TRUE only when the service reached SERVICE_RUNNING. A null or
    // empty name: ArgumentNullException "Argument serviceName is NULL or empty".
    int StartService(Base::String serviceName, Base::SmartPtr<Base::List<Base::String>> arguments, int wait);
    // Stops "HVService" and waits; TRUE only when it reached SERVICE_STOPPED.
    // A service that is not running gives FALSE (ERROR_SERVICE_NOT_ACTIVE).
    int StopService();
    // The service's state; FALSE when it cannot be read (an unknown service:
    // ERROR_SERVICE_DOES_NOT_EXIST).
    int QueryServiceState(Base::String serviceName, Win32::DWORD& state);

    // ---- Installation of the background service (see the top) -----------------------
    static constexpr const char* UnitFolderVariable = "HALVERN_SHARE_UNIT_DIR";
    static constexpr const char* DefaultUnitFolder = "/etc/systemd/system";
    // The unit folder in force.
    static std::string UnitFolder();
    // The unit file and the drop-in of the background service.
    static std::string ServiceUnitPath();
    static std::string RecoveryDropInPath();
    // The unit text for the program at `exePath` (native, absolute); false
    // when the path cannot stand in a unit (empty, relative, or holding a
    // control character, a backslash or a quote).
    static bool MakeServiceUnit(const std::string& exePath, std::string& text);
    // The drop-in's text.
    static std::string MakeRecoveryDropIn();

    // Writes the unit. FALSE when no manager is open, for an empty or refused
    // path (ERROR_INVALID_PARAMETER, nothing written), when the unit file
    // exists (ERROR_SERVICE_EXISTS) or cannot be written.
    int CreateService(Base::String exePath);
    // Writes the drop-in; FALSE when the unit file is missing
    // (ERROR_SERVICE_DOES_NOT_EXIST) or it cannot be written.
    int SetRecoveryOptions();
    // Removes the unit file and the drop-in; FALSE when the unit file is
    // missing (ERROR_SERVICE_DOES_NOT_EXIST) or cannot be removed.
    int DeleteService();
    // The manager reads the unit files again.
    int Reload();
    // Enables (WantedBy=) or disables the background service.
    int EnableService();
    int DisableService();

    // "X" -> "X.service"; UTF-8.
    static std::string UnitNameOf(const Base::String& serviceName);
    // The state of a unit (see the top); `pending` is the pending state
    // being waited for and `jobQueued` whether the unit has a job.
    static Win32::DWORD StateOf(const std::string& activeState, bool jobQueued, Win32::DWORD pending);
    // The wait loop: while `query` succeeds and gives `pending`, sleeps
    // PollIntervalMs on `clock` and asks again, for at most `limitMs`. The
    // state read last (`state` holds the first one on entry).
    static Win32::DWORD WaitWhilePending(Win32::DWORD state, Win32::DWORD pending,
                                         const std::function<bool(Win32::DWORD&)>& query, Os::IClock& clock,
                                         Win32::DWORD limitMs = WaitLimitMs);

private:
    // The unit's object path and whether it is loaded.
    bool UnitPath(const std::string& unit, std::string& path);
    bool ReadState(const std::string& path, Win32::DWORD pending, Win32::DWORD& state);
    // A manager call without a reply that matters.
    bool CallManager(const char* method, const std::function<int(sd_bus_message*)>& append);

    sd_bus* m_Bus;
};

}  // namespace Platform
