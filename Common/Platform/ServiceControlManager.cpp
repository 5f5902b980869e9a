#include "Platform/ServiceControlManager.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "Base/Exception.h"
#include "Base/Log.h"
#include "OsLayer/LastError.h"

namespace Platform {

using Base::String;

namespace {

constexpr const char* kDestination = "org.freedesktop.systemd1";
constexpr const char* kManagerPath = "/org/freedesktop/systemd1";
constexpr const char* kManager = "org.freedesktop.systemd1.Manager";
constexpr const char* kUnit = "org.freedesktop.systemd1.Unit";

// The Windows code of a failed bus call.
Win32::DWORD CodeOf(int r, const sd_bus_error* error) {
    if (error && sd_bus_error_is_set(error)) {
        if (sd_bus_error_has_name(error, "org.freedesktop.systemd1.NoSuchUnit") ||
            sd_bus_error_has_name(error, "org.freedesktop.systemd1.LoadFailed"))
            return Win32::ERROR_SERVICE_DOES_NOT_EXIST;
        if (sd_bus_error_has_name(error, SD_BUS_ERROR_ACCESS_DENIED) ||
            sd_bus_error_has_name(error, "org.freedesktop.DBus.Error.InteractiveAuthorizationRequired"))
            return Win32::ERROR_ACCESS_DENIED;
    }
    return Os::Win32FromErrno(r < 0 ? -r : EIO);
}

// The manager's StartUnit or StopUnit of `unit` in mode "replace" (its job's
// path is not needed); false with the last error set when the call failed.
bool CallUnitJob(sd_bus* bus, const char* method, const std::string& unit) {
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    int r = sd_bus_call_method(bus, kDestination, kManagerPath, kManager, method, &error, &reply, "ss",
                               unit.c_str(), "replace");
    if (r < 0) {
        Os::SetLastError(CodeOf(r, &error));
        sd_bus_error_free(&error);
        return false;
    }
    sd_bus_message_unref(reply);
    sd_bus_error_free(&error);
    return true;
}

}  // namespace

CServiceControlManager::CServiceControlManager() : m_Bus(nullptr) {
    sd_bus* bus = nullptr;
    int r = sd_bus_open_system(&bus);
    if (r < 0) {
        Os::SetLastErrorFromErrno(-r);
        return;
    }
    // A bus whose socket is missing fails at the first call only: try one.
    sd_bus_error error = SD_BUS_ERROR_NULL;
    char* id = nullptr;
    r = sd_bus_get_property_string(bus, kDestination, kManagerPath, kManager, "Version", &error, &id);
    std::free(id);
    if (r < 0) {
        Os::SetLastError(CodeOf(r, &error));
        sd_bus_error_free(&error);
        sd_bus_flush_close_unref(bus);
        return;
    }
    sd_bus_error_free(&error);
    m_Bus = bus;
}

CServiceControlManager::~CServiceControlManager() {
    if (m_Bus) sd_bus_flush_close_unref(m_Bus);
}

std::string CServiceControlManager::UnitNameOf(const String& serviceName) {
    std::string name = serviceName.ToUtf8String();
    static const char* const suffixes[] = {".service", ".target", ".socket", ".timer"};
    for (const char* s : suffixes) {
        std::string suffix(s);
        if (name.size() > suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
            return name;
    }
    return name + ".service";
}

Win32::DWORD CServiceControlManager::StateOf(const std::string& activeState, bool jobQueued, Win32::DWORD pending) {
    Win32::DWORD state;
    if (activeState == "active" || activeState == "reloading") state = SERVICE_RUNNING;
    else if (activeState == "activating") state = SERVICE_START_PENDING;
    else if (activeState == "deactivating") state = SERVICE_STOP_PENDING;
    else state = SERVICE_STOPPED;
    // A queued job has not begun yet: the state it will leave is pending.
    if (jobQueued) {
        if (pending == SERVICE_START_PENDING && state == SERVICE_STOPPED) return SERVICE_START_PENDING;
        if (pending == SERVICE_STOP_PENDING && state == SERVICE_RUNNING) return SERVICE_STOP_PENDING;
    }
    return state;
}

Win32::DWORD CServiceControlManager::WaitWhilePending(Win32::DWORD state, Win32::DWORD pending,
                                                      const std::function<bool(Win32::DWORD&)>& query,
                                                      Os::IClock& clock, Win32::DWORD limitMs) {
    const Win32::ULONGLONG start = clock.GetTickCount64();
    while (state == pending) {
        if (clock.GetTickCount64() - start >= limitMs) break;
        clock.Sleep(PollIntervalMs);
        Win32::DWORD next = 0;
        if (!query(next)) break;
        state = next;
    }
    return state;
}

bool CServiceControlManager::UnitPath(const std::string& unit, std::string& path) {
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    int r = sd_bus_call_method(m_Bus, kDestination, kManagerPath, kManager, "LoadUnit", &error, &reply, "s",
                               unit.c_str());
    if (r < 0) {
        Os::SetLastError(CodeOf(r, &error));
        sd_bus_error_free(&error);
        return false;
    }
    const char* p = nullptr;
    r = sd_bus_message_read(reply, "o", &p);
    if (r < 0 || !p) {
        sd_bus_message_unref(reply);
        Os::SetLastErrorFromErrno(r < 0 ? -r : EIO);
        return false;
    }
    path = p;
    sd_bus_message_unref(reply);
    // A unit that systemd does not know is loaded as "not-found".
    char* load = nullptr;
    r = sd_bus_get_property_string(m_Bus, kDestination, path.c_str(), kUnit, "LoadState", &error, &load);
    std::string loadState = (r >= 0 && load) ? load : "";
    std::free(load);
    sd_bus_error_free(&error);
    if (r < 0 || loadState == "not-found" || loadState == "masked") {
        Os::SetLastError(Win32::ERROR_SERVICE_DOES_NOT_EXIST);
        return false;
    }
    return true;
}

bool CServiceControlManager::ReadState(const std::string& path, Win32::DWORD pending, Win32::DWORD& state) {
    sd_bus_error error = SD_BUS_ERROR_NULL;
    char* active = nullptr;
    int r = sd_bus_get_property_string(m_Bus, kDestination, path.c_str(), kUnit, "ActiveState", &error, &active);
    if (r < 0) {
        Os::SetLastError(CodeOf(r, &error));
        sd_bus_error_free(&error);
        return false;
    }
    std::string activeState = active ? active : "";
    std::free(active);
    sd_bus_message* reply = nullptr;
    uint32_t jobId = 0;
    r = sd_bus_get_property(m_Bus, kDestination, path.c_str(), kUnit, "Job", &error, &reply, "(uo)");
    if (r >= 0) {
        const char* jobPath = nullptr;
        if (sd_bus_message_read(reply, "(uo)", &jobId, &jobPath) < 0) jobId = 0;
        sd_bus_message_unref(reply);
    }
    sd_bus_error_free(&error);
    state = StateOf(activeState, jobId != 0, pending);
    return true;
}

int CServiceControlManager::QueryServiceState(String serviceName, Win32::DWORD& state) {
    if (serviceName.IsNull() || serviceName.get_Length() == 0)
        HV_THROW(new Base::ArgumentNullException(u"Argument serviceName is NULL or empty"));
    if (!m_Bus) return 0;
    std::string path;
    if (!UnitPath(UnitNameOf(serviceName), path)) return 0;
    return ReadState(path, 0, state) ? 1 : 0;
}

int CServiceControlManager::StartService(String serviceName, Base::SmartPtr<Base::List<String>> arguments,
                                         int wait) {
    if (serviceName.IsNull() || serviceName.get_Length() == 0)
        HV_THROW(new Base::ArgumentNullException(u"Argument serviceName is NULL or empty"));
    if (!m_Bus) return 0;
    std::string unit = UnitNameOf(serviceName);
    std::string path;
    if (!UnitPath(unit, path)) return 0;
    if (arguments && arguments->get_Count() > 0) {
        Base::g_Log.Write(Base::CLog::LevelWarning, u"Service %s: %d start arguments not passed", serviceName,
                          arguments->get_Count());
    }
    if (!CallUnitJob(m_Bus, "StartUnit", unit)) return 0;
    if (!wait) return 1;
    Win32::DWORD state = 0;
    if (!ReadState(path, SERVICE_START_PENDING, state)) return 0;
    state = WaitWhilePending(
        state, SERVICE_START_PENDING, [&](Win32::DWORD& s) { return ReadState(path, SERVICE_START_PENDING, s); },
        Os::SystemClock());
    return state == SERVICE_RUNNING ? 1 : 0;
}

int CServiceControlManager::StopService() {
    if (!m_Bus) return 0;
    std::string unit = UnitNameOf(String(BackgroundServiceName));
    std::string path;
    if (!UnitPath(unit, path)) return 0;
    // systemd accepts a stop of a stopped unit; a service that is not
    // running is refused here, as the service manager's stop control is.
    Win32::DWORD state = 0;
    if (!ReadState(path, 0, state)) return 0;
    if (state == SERVICE_STOPPED) {
        Os::SetLastError(Win32::ERROR_SERVICE_NOT_ACTIVE);
        return 0;
    }
    if (!CallUnitJob(m_Bus, "StopUnit", unit)) return 0;
    if (!ReadState(path, SERVICE_STOP_PENDING, state)) return 0;
    state = WaitWhilePending(
        state, SERVICE_STOP_PENDING, [&](Win32::DWORD& s) { return ReadState(path, SERVICE_STOP_PENDING, s); },
        Os::SystemClock());
    return state == SERVICE_STOPPED ? 1 : 0;
}

// ---- Installation ----------------------------------------------------------------------

namespace {

constexpr const char* kUnitFile = "HVService.service";

// Writes `text` to a new file at `path` (mode 0644); with `exclusive` an
// existing file is an error (EEXIST), else it is replaced through a
// temporary file. The errno of the failure, 0 on success.
int WriteFile(const std::string& path, const std::string& text, bool exclusive) {
    std::string target = exclusive ? path : path + ".tmp";
    int flags = O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | (exclusive ? O_EXCL : O_TRUNC);
    int fd = ::open(target.c_str(), flags, 0644);
    if (fd < 0) return errno;
    int err = 0;
    if (::fchmod(fd, 0644) != 0) err = errno;
    for (size_t at = 0; !err && at < text.size();) {
        ssize_t n = ::write(fd, text.data() + at, text.size() - at);
        if (n < 0) {
            if (errno == EINTR) continue;
            err = errno;
        } else {
            at += static_cast<size_t>(n);
        }
    }
    if (!err && ::fsync(fd) != 0) err = errno;
    if (::close(fd) != 0 && !err) err = errno;
    if (!err && !exclusive && ::rename(target.c_str(), path.c_str()) != 0) err = errno;
    if (err) ::unlink(target.c_str());
    return err;
}

bool FileExists(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

}  // namespace

std::string CServiceControlManager::UnitFolder() {
    const char* folder = std::getenv(UnitFolderVariable);
    if (folder && folder[0] == '/') return folder;
    return DefaultUnitFolder;
}

std::string CServiceControlManager::ServiceUnitPath() { return UnitFolder() + "/" + kUnitFile; }

std::string CServiceControlManager::RecoveryDropInPath() {
    return UnitFolder() + "/" + kUnitFile + ".d/recovery.conf";
}

bool CServiceControlManager::MakeServiceUnit(const std::string& exePath, std::string& text) {
    if (exePath.empty() || exePath[0] != '/') return false;
    // systemd runs no program whose path holds a control character, a
    // backslash or a quote; '%' starts a specifier and is doubled; '$' is
    // taken literally in the program path (variables are expanded only in
    // the arguments), so it stays as it is.
    std::string escaped;
    for (unsigned char c : exePath) {
        if (c < 0x20 || c == 0x7F || c == '\\' || c == '"' || c == '\'') return false;
        if (c == '%') escaped += "%%";
        else escaped += static_cast<char>(c);
    }
    if (exePath.find(' ') != std::string::npos) escaped = "\"" + escaped + "\"";
    text = "# A service that detects if a PC to PC Halvern cable is connected\n"
           "[Unit]\n"
           "Description=Halvern Share Service\n"
           "\n"
           "[Service]\n"
           "Type=notify\n"
           "ExecStart=" + escaped + " /runservice\n"
           "KillMode=process\n"
           "Environment=XDG_DATA_HOME=/var/lib/halvern-share\n"
           "\n"
           "[Install]\n"
           "WantedBy=multi-user.target\n";
    return true;
}

std::string CServiceControlManager::MakeRecoveryDropIn() {
    return "[Unit]\n"
           "StartLimitIntervalSec=0\n"
           "\n"
           "[Service]\n"
           "Restart=on-failure\n"
           "RestartSec=60\n";
}

int CServiceControlManager::CreateService(String exePath) {
    if (!m_Bus) return 0;
    if (exePath.IsNull() || exePath.get_Length() == 0) {
        Os::SetLastError(Win32::ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::string text;
    if (!MakeServiceUnit(exePath.ToUtf8String(), text)) {
        Base::g_Log.Write(Base::CLog::LevelError, u"Refusing to install a service for the path '%s'", exePath);
        Os::SetLastError(Win32::ERROR_INVALID_PARAMETER);
        return 0;
    }
    int err = WriteFile(ServiceUnitPath(), text, true);
    if (err == EEXIST) {
        Os::SetLastError(Win32::ERROR_SERVICE_EXISTS);
        return 0;
    }
    if (err) {
        Os::SetLastErrorFromErrnoAtPath(err, ServiceUnitPath().c_str());
        return 0;
    }
    return 1;
}

int CServiceControlManager::SetRecoveryOptions() {
    if (!FileExists(ServiceUnitPath())) {
        Os::SetLastError(Win32::ERROR_SERVICE_DOES_NOT_EXIST);
        return 0;
    }
    std::string folder = UnitFolder() + "/" + kUnitFile + ".d";
    if (::mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST) {
        Os::SetLastErrorFromErrno(errno);
        return 0;
    }
    int err = WriteFile(RecoveryDropInPath(), MakeRecoveryDropIn(), false);
    if (err) {
        Os::SetLastErrorFromErrno(err);
        return 0;
    }
    return 1;
}

int CServiceControlManager::DeleteService() {
    std::string unit = ServiceUnitPath();
    if (::unlink(unit.c_str()) != 0) {
        if (errno == ENOENT) Os::SetLastError(Win32::ERROR_SERVICE_DOES_NOT_EXIST);
        else Os::SetLastErrorFromErrno(errno);
        return 0;
    }
    ::unlink(RecoveryDropInPath().c_str());
    ::rmdir((unit + ".d").c_str());  // only when nothing else is in it
    return 1;
}

bool CServiceControlManager::CallManager(const char* method, const std::function<int(sd_bus_message*)>& append) {
    if (!m_Bus) return false;
    sd_bus_message* m = nullptr;
    int r = sd_bus_message_new_method_call(m_Bus, &m, kDestination, kManagerPath, kManager, method);
    if (r >= 0 && append) r = append(m);
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    if (r >= 0) r = sd_bus_call(m_Bus, m, 0, &error, &reply);
    sd_bus_message_unref(m);
    sd_bus_message_unref(reply);
    if (r < 0) {
        Os::SetLastError(CodeOf(r, &error));
        sd_bus_error_free(&error);
        return false;
    }
    sd_bus_error_free(&error);
    return true;
}

int CServiceControlManager::Reload() { return CallManager("Reload", nullptr) ? 1 : 0; }

namespace {
// Runtime links (below /run) for a unit folder below /run.
int RuntimeLinks() { return CServiceControlManager::UnitFolder().rfind("/run/", 0) == 0 ? 1 : 0; }
}  // namespace

int CServiceControlManager::EnableService() {
    return CallManager("EnableUnitFiles", [](sd_bus_message* m) {
               return sd_bus_message_append(m, "asbb", 1, kUnitFile, RuntimeLinks(), 1);
           })
               ? 1
               : 0;
}

int CServiceControlManager::DisableService() {
    return CallManager("DisableUnitFiles",
                       [](sd_bus_message* m) { return sd_bus_message_append(m, "asb", 1, kUnitFile, RuntimeLinks()); })
               ? 1
               : 0;
}

}  // namespace Platform
