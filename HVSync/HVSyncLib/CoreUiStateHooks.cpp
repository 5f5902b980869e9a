// What the core reaches outside the process: toasts through the notifier
// program, a restart of the application, the background service, the update
// settings and the paths of the sync and transfer logs.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

#include "AdvancedPlatform/SystemUtil.h"
#include "Base/Log.h"
#include "Base/StringTable.h"
#include "HVSyncLib/CoreUiState.h"
#include "HVSyncLib/OrvelleMetrics.h"
#include "Platform/BuildNote.h"
#include "Platform/Platform.h"
#include "Platform/Registry.h"
#include "Platform/ServiceControlManager.h"
#include "Platform/Util.h"

using Base::SmartPtr;
using Base::String;

namespace HVSyncLib {

namespace {

const Base::StringTableEntry kNotificationStrings[] = {
    {31008, u"Connected via Halvern\u2122 Share"},
    {31009, u"Connection Lost"},
    {31010, u"The connection between the other computer was interrupted"},
    {31011, u"Your computer is connected to another PC using Halvern\u2122 Share"},
    {31012, u"File Sharing Started"},
    {31013, u"A file session has started"},
    {31014, u"Files Visible to Other PC"},
    {31015, u"A file session is open on the other PC, this PC files are visible and available to transfer on the "
            u"other PC"},
    {31016, u"Migration Started"},
    {31017, u"A file session has started"},
    {31018, u"Migration Files Visible"},
    {31019, u"A file session is open on the other PC, this PC files are visible and available to transfer on the "
            u"other PC"},
    {31020, u"Sync Files Visible to Other PC"},
    {31021, u"A file session is open on the other PC, this PC files are visible and available to transfer on the "
            u"other PC"},
    {31022, u"Sync Started"},
    {31023, u"A file session has started"},
    {31024, u"Screen Sharing Started"},
    {31025, u"A screen sharing session has started"},
    {31026, u"Your Screen is Visible"},
    {31027, u"A screen sharing session is open on the other PC, this PCs screen is visible to the other PC"},
};
const Base::StringTableRegistration kNotificationStringsRegistration(kNotificationStrings,
                                                                      std::size(kNotificationStrings));

// The toast of each notification type: text, title, image code.
struct Notification {
    unsigned text;
    unsigned title;
    int image;
};
const Notification kNotifications[10] = {
    {31011, 31008, 1},  // 1 connected
    {31010, 31009, 0},  // 2 connection lost
    {31013, 31012, 0},  // 3 file sharing started
    {31015, 31014, 0},  // 4 files visible to the other PC
    {31017, 31016, 0},  // 5 migration started
    {31019, 31018, 0},  // 6 migration files visible
    {31023, 31022, 0},  // 7 sync started
    {31021, 31020, 0},  // 8 sync files visible
    {31025, 31024, 0},  // 9 screen sharing started
    {31027, 31026, 0},  // 10 screen visible
};

constexpr const char16_t* kServiceName = u"HVService";
constexpr const char16_t* kProductKey = u"HKLM\\Software\\Halvern Share";

std::mutex& RestartProgramLock() {
    static std::mutex* lock = new std::mutex();
    return *lock;
}
std::string& RestartProgram() {
    static std::string* program = new std::string();
    return *program;
}

// The running program's file (native).
std::string OwnProgram() {
    char buf[4096];
    ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return std::string();
    return std::string(buf, static_cast<size_t>(n));
}

// Makes every missing level of a native folder (mode 0700); errors are
// left for the caller's later use of the folder to show.
void MakeFolders(const std::string& folder) {
    for (size_t at = 1; at <= folder.size(); ++at) {
        if (at == folder.size() || folder[at] == '/') ::mkdir(folder.substr(0, at).c_str(), 0700);
    }
}

}  // namespace

// ---- Notifications -----------------------------------------------------------------------------

int CCoreUiState::ShowNotification(int type) {
    if (type < 1 || type > 10) return 0;
    const Notification& n = kNotifications[type - 1];
    return ShowToastFromResources(n.text, n.title, n.image);
}

int CCoreUiState::ShowToastFromResources(unsigned textId, unsigned titleId, int image) {
    String text = textId ? Platform::CUtil::LoadStr(textId) : String(u"");
    String title = titleId ? Platform::CUtil::LoadStr(titleId) : String(u"");
    return ShowToast(text, title, image);
}

int CCoreUiState::ShowToast(String text, String title, int image) {
    String notifier = GetNotifyHelperPath();
    if (notifier.IsNull() || notifier.get_Length() == 0) {
        Base::g_Log.Write(Base::CLog::LevelError, u"HVNotify.exe not found");
        return 0;
    }
    const char* imageName = image == 1 ? "hero.png" : image == 2 ? "herosm.png" : "";
    // One argument each: no text can add or split arguments, and no length
    // limit cuts a long toast.
    std::vector<std::string> argv = {notifier.ToUtf8String(), "-ToastNotify", text.ToUtf8String(),
                                     title.ToUtf8String(), imageName};
    // In the desktop's session, or in this process's own where logind knows
    // none (a nested or remote X session, a container); else the log says why.
    std::string why;
    std::unique_ptr<AdvancedPlatform::CProcessHandle> process =
        AdvancedPlatform::CSystemUtil::LaunchOnDesktop(argv, why);
    if (!process) Base::g_Log.Write(Base::CLog::LevelWarning, u"No toast shown: %s", String::FromUtf8(why.c_str()));
    return process ? 1 : 0;  // closed at once, not waited for
}

std::string CCoreUiState::FindNotifyHelper(const std::string& programFolder) {
    if (programFolder.empty()) return std::string();
    std::string folder = programFolder;
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    auto isFile = [](const std::string& path) {
        struct stat st {};
        return ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
    };
    const std::string beside = folder + (folder == "/" ? "" : "/") + "HVNotify";
    if (isFile(beside)) return beside;
    // A build tree: <build>/HVSync/HVSync/HVShare and <build>/HVSync/HVNotify/HVNotify.
    const size_t slash = folder.rfind('/');
    if (slash == std::string::npos || slash == 0) return std::string();
    const std::string parent = folder.substr(0, slash);
    if (folder.substr(slash + 1) != "HVSync" || parent.size() < 7 || parent.substr(parent.size() - 7) != "/HVSync")
        return std::string();
    const std::string built = parent + "/HVNotify/HVNotify";
    return isFile(built) ? built : std::string();
}

String CCoreUiState::GetNotifyHelperPath() {
    std::string folder = ProgramFolder();
    if (folder.empty()) return String(u"");
    const std::string found = FindNotifyHelper(folder);
    if (!found.empty()) return String::FromUtf8(found.c_str());
    std::string path = folder + (folder.back() == '/' ? "" : "/") + "HVNotify";
    Base::g_Log.Write(Base::CLog::LevelError, u"HVNotify.exe not found at %s", String::FromUtf8(path.c_str()));
    return String(u"");
}

// ---- Restart -----------------------------------------------------------------------------------

void CCoreUiState::SetRestartProgram(const std::string& nativePath) {
    std::lock_guard<std::mutex> guard(RestartProgramLock());
    RestartProgram() = nativePath;
}

int CCoreUiState::RestartElevated() {
    std::string program;
    {
        std::lock_guard<std::mutex> guard(RestartProgramLock());
        program = RestartProgram();
    }
    if (program.empty()) program = OwnProgram();
    if (program.empty()) return 0;
    int timedOut = 0;
    return Platform::CUtil::ExecuteProgram(String::FromUtf8(program.c_str()), u"/wait", 0, nullptr, 0, timedOut,
                                           nullptr, nullptr)
               ? 1
               : 0;
}

// ---- Background service ------------------------------------------------------------------------

int CCoreUiState::EnsureServiceRunning() {
    SmartPtr<Platform::CServiceControlManager> manager = new Platform::CServiceControlManager();
    if (!manager->IsOpen()) return 0;
    Win32::DWORD state = 0;
    if (!manager->QueryServiceState(kServiceName, state)) return 0;  // not installed, or unreadable
    if (state == Platform::SERVICE_RUNNING || state == Platform::SERVICE_START_PENDING) return 1;
    return manager->StartService(kServiceName, new Base::List<String>(), 0) ? 1 : 0;
}

int CCoreUiState::StopService() {
    SmartPtr<Platform::CServiceControlManager> manager = new Platform::CServiceControlManager();
    if (!manager->IsOpen()) return 0;
    return manager->StopService() ? 1 : 0;
}

// ---- Update settings ---------------------------------------------------------------------------

SmartPtr<Platform::CUpdaterInfo> CCoreUiState::CreateUpdaterInfo() {
    // The address and version the Updater, run as root for this user, checks
    // against its own (Platform::CUpdaterInfo::InfoAddress, the build number).
    String address = Platform::CUpdaterInfo::InfoAddress(GetUpdateBaseUrl(), kProductKey);
    String version = String::Format(u"%d", static_cast<int>(Platform::kBuildNumber));
    std::string program = OwnProgram();
    String programName = String::FromUtf8(program.substr(program.rfind('/') + 1).c_str());
    return new Platform::CUpdaterInfo(kProductKey, version.c_str(), address, programName, u"/postupdate");
}

// ---- Log files ---------------------------------------------------------------------------------

String CCoreUiState::GetLogFilePath(const char16_t* name) {
    SmartPtr<Platform::CPlatform> platform = Platform::CPlatform::GetInstance();
    if (!platform || !platform->get_CurrentUserProfile()) return String(nullptr);
    std::string data;
    const char* xdg = std::getenv("XDG_DATA_HOME");
    if (xdg && xdg[0] == '/') {
        data = xdg;
    } else if (const char* home = std::getenv("HOME"); home && home[0] == '/') {
        data = std::string(home) + "/.local/share";
    } else {
        return String(nullptr);
    }
    while (data.size() > 1 && data.back() == '/') data.pop_back();
    const std::string folder = data + "/HVNSHARE/Halvern Share";
    MakeFolders(folder);
    String file = (name && name[0]) ? String(std::u16string_view(name)) : String(u"Sync");
    return String::FromUtf8((folder + "/" + file.ToUtf8String() + ".log").c_str());
}

}  // namespace HVSyncLib
