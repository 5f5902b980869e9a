#pragma once
// CHalvernSyncService: the service that HVService runs. When a network
// interface of the cable arrives (one that is the cable adapter,
// Os::IsCableAdapter: its driver or its root-set alias, never its name; an
// interface renamed counts as arriving under its new name), or a user logs
// on while one is present, it
// starts the desktop application in the active session of seat0, as that
// session's user, with "/cabledetect", unless the administrator's policy
// "DisableCableDetection" forbids it. Every qualifying event starts it
// again; the application's single-instance check ends a second copy.
//
// The application is started only when the program file and every folder
// from "/" to it belong to root and no one else can write them, with no
// symlink on the way (Platform::CUpdater::OpenTrustedProgram): the service
// runs as root and starts programs in other users' sessions, so a program
// any user could replace is never started. The file that passed the check
// is kept open and is what starts (fexecve), so a file or folder swapped in
// after the check changes nothing. It starts only in a session of class
// "user" (never on the login screen), and in a transient scope of the
// user's own service manager, so that it belongs to the user's session and
// not to the service's control group (AdvancedPlatform::CSystemUtil).
//
// At start, and before each launch, TCP segmentation offload (large send
// offload) is switched on for every cable interface (Linux keeps no
// per-adapter setting that would make it stay on).
//
// Everything runs on the program's main thread, one control at a time.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "AdvancedPlatform/SystemUtil.h"
#include "Base/Object.h"
#include "Base/SmartPtr.h"
#include "Base/String.h"
#include "HVService/SystemService.h"
#include "Platform/QueueWorkItem.h"

class CHalvernSyncService : public Platform::CSystemService {
public:
    // Calls the owner's LaunchApplication; never queued on a worker.
    class CAppLaunchWorkItem : public Platform::CQueueWorkItem {
    public:
        explicit CAppLaunchWorkItem(CHalvernSyncService* owner) : m_Owner(owner) {}
        int Execute(Os::Event* cancelEvent) override;

    private:
        CHalvernSyncService* m_Owner;  // the owner holds the item
    };

    CHalvernSyncService();
    ~CHalvernSyncService() override;

    Base::String GetServiceName() override;
    Win32::BOOL OnStart(Win32::DWORD argc, char16_t** argv) override;
    Win32::BOOL OnStop() override;
    void OnSessionChange(Win32::DWORD reason, Win32::DWORD sessionId,
                         Platform::WTSSESSION_NOTIFICATION* data) override;
    Platform::HDEVNOTIFY RegisterDeviceNotifications(Platform::SERVICE_STATUS_HANDLE statusHandle) override;
    void OnDeviceEvent(Win32::DWORD eventType, Platform::DEV_BROADCAST_HDR* data) override;

    // The policy test, the search for the application and the launch; true
    // when a process was started.
    bool LaunchApplication();
    // True when "DisableCableDetection" of the policy key is a REG_DWORD,
    // stored in `value`.
    static bool IsCableDetectionDisabled(int& value);
    // Starts the command line in the console session as its user; null when
    // there is no such session, the line is 260 characters or longer, or the
    // start fails. With `programFd`, that open file is what starts.
    static std::unique_ptr<AdvancedPlatform::CProcessHandle> LaunchApplicationForConsoleUser(
        const char16_t* commandLine, int programFd = -1);
    // The program folder of the service (native).
    static std::string GetProgramFolder();

    // Tests: the folder the application is looked for in (empty: the
    // service's own) and a call between the program's check and its start.
    struct CTestSeams {
        std::string programFolder;
        std::function<void(const std::string& checkedPath)> afterCheck;
    };
    static void SetTestSeams(CTestSeams seams);

private:
    // Drops the handles of launched programs that have ended.
    void ForgetEndedPrograms();

    Base::SmartPtr<CAppLaunchWorkItem> m_LaunchItem;
    std::vector<std::unique_ptr<AdvancedPlatform::CProcessHandle>> m_Launched;
};

// Whether a cable's adapter is present (made for one logon event).
class CHalvernP2PDetector : public virtual Base::Object {
public:
    virtual bool Detect();
    // Every network interface, whatever its state (the enumerator names no
    // bus here): one that is the cable adapter (Os::IsCableAdapter, the rule
    // of arrivals too; never by its name) logs "CHalvernP2PDetector found
    // device: %s" with its name.
    bool IsDevicePresent(Base::String enumerator);
    // The text rule of a device instance id: the lower-case id holds
    // "prot_usb4net" or "p2p"; logs "CHalvernP2PDetector found device: %s".
    // Linux interface names are never judged by it (a LAN card in PCI domain
    // 2 is "enP2p33s0").
    bool IsP2PDeviceId(Base::String id);
};

// Adapter settings the cable needs (made once at start).
class CHalvernSettingsAdjuster : public virtual Base::Object {
public:
    virtual bool Adjust();
    // TCP segmentation offload on for every cable interface; false when one
    // could not be switched on.
    bool EnableLargeSendOffload();
};
