/*
 * Turns two kinds of event, a user logon and the arrival of a network interface, into a start of
 * the desktop application. Both handlers first drop the handles of ended programs, then test for a
 * cable adapter and run the launch item directly, so the launch is over before the handler
 * returns. LaunchApplication applies the policy, finds and opens the program, switches offload on
 * and hands the open file to LaunchApplicationForConsoleUser. Handles of started programs gather
 * in m_Launched until a later event finds them ended.
 */
#include "HVService/HalvernSyncService.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "Base/Log.h"
#include "OsLayer/LastError.h"
#include "OsLayer/Net/Adapters.h"
#include "Platform/OSVersion.h"
#include "Platform/Registry.h"
#include "Platform/Updater.h"
#include "Platform/Util.h"

using Base::SmartPtr;
using Base::String;
using Win32::DWORD;

namespace {

constexpr const char16_t* kPolicyKey = u"HKLM\\Software\\Policies\\Halvern Share";

void Log(uint32_t level, const char16_t* text) { Base::g_Log.Write(level, text); }
void Log(uint32_t level, const char16_t* format, const String& value) { Base::g_Log.Write(level, format, value); }

// stat follows symlinks, so a link to a regular file counts here, while a folder or a missing path
// does not. This only picks a candidate; OpenTrustedProgram decides whether it may start.
bool IsRegularFile(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

String Wide(const std::string& text) { return String::FromUtf8(text.c_str()); }

}  // namespace

// ---- CAppLaunchWorkItem -------------------------------------------------------------------

int CHalvernSyncService::CAppLaunchWorkItem::Execute(Os::Event*) { return m_Owner->LaunchApplication() ? 1 : 0; }

// ---- CHalvernSyncService ------------------------------------------------------------------

CHalvernSyncService::CHalvernSyncService() : m_LaunchItem(new CAppLaunchWorkItem(this)) {
    // Under the Win32 service rules a service gets session changes only if it declares that it
    // accepts them; without this flag logons would go unnoticed.
    m_ExtraControlsAccepted = Platform::SERVICE_ACCEPT_SESSIONCHANGE;
}

// The item points back here with a raw pointer, so it must not be executed once this object is
// gone.
CHalvernSyncService::~CHalvernSyncService() { m_LaunchItem = nullptr; }

String CHalvernSyncService::GetServiceName() { return String(u"HVService"); }

Win32::BOOL CHalvernSyncService::OnStart(DWORD, char16_t**) {
    if (Platform::COSVersion().IsOneOf(Platform::OSVersionMask::Windows8AndLater)) {
        SmartPtr<CHalvernSettingsAdjuster> adjuster = new CHalvernSettingsAdjuster();
        // The result is dropped: the service starts even when offload could not be switched on.
        adjuster->Adjust();
    }
    return Win32::TRUE_;
}

Win32::BOOL CHalvernSyncService::OnStop() { return Win32::TRUE_; }

void CHalvernSyncService::OnSessionChange(DWORD reason, DWORD sessionId, Platform::WTSSESSION_NOTIFICATION*) {
    ForgetEndedPrograms();
    Base::g_Log.Write(Base::CLog::LevelInformation, u"Session Change: %s %d", GetSessionChangeName(reason),
                      static_cast<int>(sessionId));
    // Other session changes are logged and end here, having served only to clear ended programs.
    if (reason != Platform::WTS_SESSION_LOGON) return;
    SmartPtr<CHalvernP2PDetector> detector = new CHalvernP2PDetector();
    if (detector->Detect()) {
        Log(Base::CLog::LevelInformation, u"Detected Halvern P2P device on login, launching...");
        m_LaunchItem->Execute(&m_StopEvent);
    }
}

Platform::HDEVNOTIFY CHalvernSyncService::RegisterDeviceNotifications(Platform::SERVICE_STATUS_HANDLE statusHandle) {
    Platform::DEV_BROADCAST_DEVICEINTERFACE_W filter{};
    filter.dbcc_size = 32;
    filter.dbcc_devicetype = Platform::DBT_DEVTYP_DEVICEINTERFACE;
    filter.dbcc_classguid = Platform::GUID_DEVINTERFACE_NET;
    Platform::HDEVNOTIFY handle =
        Platform::RegisterDeviceNotificationW(statusHandle, &filter, Platform::DEVICE_NOTIFY_SERVICE_HANDLE);
    // A failed registration is logged and the null handle still goes back to the caller.
    if (!handle)
        Base::g_Log.Write(Base::CLog::LevelError, u"RegisterDeviceNotification failed: %d",
                          static_cast<int>(Os::GetLastError()));
    return handle;
}

void CHalvernSyncService::OnDeviceEvent(DWORD eventType, Platform::DEV_BROADCAST_HDR* data) {
    ForgetEndedPrograms();
    // The order matters: `data` is tested before it is read, and the type before the cast below,
    // which is valid only for the device interface form of the message.
    if (eventType != Platform::DBT_DEVICEARRIVAL || !data ||
        data->dbch_devicetype != Platform::DBT_DEVTYP_DEVICEINTERFACE)
        return;
    auto* device = reinterpret_cast<Platform::DEV_BROADCAST_DEVICEINTERFACE_W*>(data);
    // A message without a name gives an empty string, so that the log and the lookup never get a
    // null pointer.
    String name(device->dbcc_name ? device->dbcc_name : u"");
    Log(Base::CLog::LevelInformation, u"Device Arrival: %s", name);
    // The interface as it is now (driver, alias, wireless): the cable is what
    // the adapter is, never what it is called. One that is gone again is none.
    Os::AdapterInfo adapter;
    if (Os::GetAdapterByName(name.ToUtf8String(), adapter) && Os::IsCableAdapter(adapter))
        m_LaunchItem->Execute(&m_StopEvent);
}

// Runs only from the two event handlers, so a program that ends keeps its handle until the next
// session or device event. With running, ended, running in the list, the two running ones stay in
// their order.
void CHalvernSyncService::ForgetEndedPrograms() {
    // Destroying the handle of an ended program collects it.
    m_Launched.erase(std::remove_if(m_Launched.begin(), m_Launched.end(),
                                    [](const std::unique_ptr<AdvancedPlatform::CProcessHandle>& h) {
                                        return h->IsSignalled();
                                    }),
                     m_Launched.end());
}

namespace {
CHalvernSyncService::CTestSeams& Seams() {
    // Made on first use and never deleted, so it stays valid even while other static objects are
    // destroyed at exit.
    static CHalvernSyncService::CTestSeams* seams = new CHalvernSyncService::CTestSeams();
    return *seams;
}
}  // namespace

void CHalvernSyncService::SetTestSeams(CTestSeams seams) { Seams() = std::move(seams); }

std::string CHalvernSyncService::GetProgramFolder() {
    if (!Seams().programFolder.empty()) return Seams().programFolder;
    return Platform::CUtil::ToNativePath(Platform::CUtil::GetModuleDirectory());
}

// The return value says that the policy is set, not that it forbids anything: a DWORD of 0 gives
// true with `value` 0. On false `value` is left untouched, so callers set it beforehand and test
// both.
bool CHalvernSyncService::IsCableDetectionDisabled(int& value) {
    SmartPtr<Platform::CRegistryKey> key = Platform::CRegistry::OpenKey(kPolicyKey);
    if (!key) return false;
    SmartPtr<Platform::CRegistryValue> v = key->GetValue(u"DisableCableDetection");
    if (!v || v->get_Type() != Win32::REG_DWORD) return false;
    value = static_cast<int>(v->get_DwordData());
    return true;
}

bool CHalvernSyncService::LaunchApplication() {
    int disabled = 0;
    // A missing key, a missing value or one of another type allows the launch. So does a stored 0;
    // a stored 1 stops it here.
    if (IsCableDetectionDisabled(disabled) && disabled != 0) {
        Log(Base::CLog::LevelInformation,
            u"CHalvernSyncService - cannot launch application since it is disabled from group policy");
        return false;
    }
    Log(Base::CLog::LevelInformation, u"CHalvernSyncService Launching Application");

    std::string folder = GetProgramFolder();
    std::string path = folder + "/app/HalvernShare";
    if (!IsRegularFile(path)) {
        Log(Base::CLog::LevelWarning, u"CHalvernSyncService failed to find app at '%s'", Wide(path));
        // `path` is overwritten so that the check, the log and the command line below all use the
        // file that was found. For the folder "/opt/x" the search tries "/opt/x/app/HalvernShare",
        // then "/opt/x/HVShare".
        path = folder + "/HVShare";
        if (!IsRegularFile(path)) {
            Log(Base::CLog::LevelError, u"CHalvernSyncService failed to find app at '%s'", Wide(path));
            return false;
        }
    }
    DWORD why = 0;
    // The file that passed the check stays open and is the one that starts.
    int program = Platform::CUpdater::OpenTrustedProgram(path, ::geteuid(), why);
    // A refusal is final: when the first candidate exists but is refused, the second is not tried.
    if (program < 0) {
        Base::g_Log.Write(Base::CLog::LevelError,
                          u"CHalvernSyncService will not launch '%s': it or its folder is not root's alone (err: %d)",
                          Wide(path), static_cast<int>(why));
        return false;
    }
    // The file is already open here, so a test can replace what lies at the path and see which one
    // starts.
    if (Seams().afterCheck) Seams().afterCheck(path);
    SmartPtr<CHalvernSettingsAdjuster> adjuster = new CHalvernSettingsAdjuster();
    // Done again because an interface that arrived after OnStart has not been switched yet. A
    // failure does not hold up the launch.
    adjuster->EnableLargeSendOffload();

    // The quotes keep a path with spaces in one piece when the line is split into arguments again.
    String commandLine = String::Format(u"\"%s\" %s", Wide(path), u"/cabledetect");
    // `program` must stay open through this call. It is closed before the result is looked at, so
    // success and failure both release it.
    std::unique_ptr<AdvancedPlatform::CProcessHandle> process =
        LaunchApplicationForConsoleUser(commandLine.c_str(), program);
    ::close(program);
    if (!process) {
        Log(Base::CLog::LevelInformation, u"CHalvernSyncService failed to launch application");
        return false;
    }
    // Several handles can be held at once, since a new event starts the program again while an
    // earlier one runs.
    m_Launched.push_back(std::move(process));
    Log(Base::CLog::LevelInformation, u"CHalvernSyncService Finished Launching Application");
    return true;
}

std::unique_ptr<AdvancedPlatform::CProcessHandle> CHalvernSyncService::LaunchApplicationForConsoleUser(
    const char16_t* commandLine, int programFd) {
    if (!commandLine) return nullptr;
    // The length counts the quotes and the switch too. These and the space take 15 characters, so
    // with the limit of 260 a path of 244 passes (259) and one of 245 is refused.
    if (std::char_traits<char16_t>::length(commandLine) >= AdvancedPlatform::CSystemUtil::MaxCommandLine) return nullptr;
    AdvancedPlatform::CDesktopSession session;
    if (!AdvancedPlatform::CSystemUtil::FindConsoleSession(session)) return nullptr;
    std::vector<std::string> argv;
    if (!AdvancedPlatform::CSystemUtil::CommandLineToArgv(commandLine, argv)) return nullptr;
    return AdvancedPlatform::CSystemUtil::LaunchInSession(session, argv, String(commandLine).ToUtf8String(),
                                                         u"Launching process as user: %s", programFd);
}

// ---- CHalvernP2PDetector --------------------------------------------------------------------

bool CHalvernP2PDetector::Detect() { return IsDevicePresent(u"USB4"); }

// The argument is unnamed and has no effect; the "USB4" passed by Detect does not narrow the
// search.
bool CHalvernP2PDetector::IsDevicePresent(String) {
    std::vector<Os::AdapterInfo> adapters;
    Os::AdapterQuery query;
    // Interfaces that are not running count too, so a cable whose link is still down at logon is
    // found.
    query.includeNotRunning = true;
    // A failed enumeration looks the same to the caller as no cable.
    if (!Os::GetAdapters(adapters, query)) return false;
    for (const Os::AdapterInfo& a : adapters) {
        if (Os::IsCableAdapter(a)) {
            Log(Base::CLog::LevelInformation, u"CHalvernP2PDetector found device: %s", Wide(a.name));
            return true;
        }
    }
    return false;
}

// Either text may stand anywhere in the id, in any case: "X\PROT_USB4NET" matches. The log shows
// the id as it was passed, not in lower case.
bool CHalvernP2PDetector::IsP2PDeviceId(String id) {
    String lower = id.ToLower();
    if (lower.IndexOf(u"prot_usb4net", 0) >= 0 || lower.IndexOf(u"p2p", 0) >= 0) {
        Log(Base::CLog::LevelInformation, u"CHalvernP2PDetector found device: %s", id);
        return true;
    }
    return false;
}

// ---- CHalvernSettingsAdjuster ---------------------------------------------------------------

bool CHalvernSettingsAdjuster::Adjust() { return EnableLargeSendOffload(); }

bool CHalvernSettingsAdjuster::EnableLargeSendOffload() {
    std::vector<Os::AdapterInfo> adapters;
    Os::AdapterQuery query;
    query.includeNotRunning = true;
    if (!Os::GetAdapters(adapters, query)) return false;
    // Stays true when there is no cable interface at all. One failure makes it false but does not
    // end the loop: if the first of two fails, the second is still switched on.
    bool ok = true;
    for (const Os::AdapterInfo& a : adapters) {
        if (!Os::IsCableAdapter(a)) continue;
        bool on = false;
        // An interface is skipped only when the query succeeded and said on; if the query fails,
        // switching is tried anyway.
        if (Os::GetSegmentationOffload(a.name, on) && on) continue;
        if (Os::SetSegmentationOffload(a.name, true)) {
            Log(Base::CLog::LevelInformation, u"Large send offload switched on for %s", Wide(a.name));
        } else {
            Base::g_Log.Write(Base::CLog::LevelWarning, u"Large send offload could not be switched on for %s (err: %d)",
                              Wide(a.name), static_cast<int>(Os::GetLastError()));
            ok = false;
        }
    }
    return ok;
}
