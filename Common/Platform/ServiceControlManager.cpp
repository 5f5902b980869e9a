#include "Platform/ServiceControlManager.h"

#include <systemd/sd-bus.h>

#include <cerrno>
#include <cstdlib>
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
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    int r = sd_bus_call_method(m_Bus, kDestination, kManagerPath, kManager, "StartUnit", &error, &reply, "ss",
                               unit.c_str(), "replace");
    if (r < 0) {
        Os::SetLastError(CodeOf(r, &error));
        sd_bus_error_free(&error);
        return 0;
    }
    sd_bus_message_unref(reply);
    sd_bus_error_free(&error);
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
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    int r = sd_bus_call_method(m_Bus, kDestination, kManagerPath, kManager, "StopUnit", &error, &reply, "ss",
                               unit.c_str(), "replace");
    if (r < 0) {
        Os::SetLastError(CodeOf(r, &error));
        sd_bus_error_free(&error);
        return 0;
    }
    sd_bus_message_unref(reply);
    sd_bus_error_free(&error);
    if (!ReadState(path, SERVICE_STOP_PENDING, state)) return 0;
    state = WaitWhilePending(
        state, SERVICE_STOP_PENDING, [&](Win32::DWORD& s) { return ReadState(path, SERVICE_STOP_PENDING, s); },
        Os::SystemClock());
    return state == SERVICE_STOPPED ? 1 : 0;
}

}  // namespace Platform
