#include "HVService/ServiceDispatcher.h"

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <systemd/sd-bus.h>
#include <systemd/sd-daemon.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

#include "Base/Log.h"
#include "Base/String.h"
#include "OsLayer/LastError.h"
#include "OsLayer/Net/Adapters.h"
#include "OsLayer/Net/LinkWatcher.h"
#include "OsLayer/Text/Utf.h"

namespace Platform {

// ---- State -----------------------------------------------------------------------------------

struct ServiceStatusTarget {
    std::u16string name;
    LPHANDLER_FUNCTION_EX handler = nullptr;
    void* context = nullptr;
};

struct DeviceNotification {
    Os::LinkEventThread thread;
};

namespace {

struct Control {
    DWORD control;
    DWORD eventType;
    std::shared_ptr<std::vector<uint8_t>> data;
};

// Follows logind's session signals on the system bus (see the top of the header).
class SessionWatcher {
public:
    ~SessionWatcher() { Stop(); }
    bool Start();
    void Stop();
    bool IsRunning() const { return m_Thread.joinable(); }

private:
    void Run();
    static int OnSignal(sd_bus_message* m, void* userdata, sd_bus_error* error);

    sd_bus* m_Bus = nullptr;
    int m_Wake = -1;
    std::thread m_Thread;
};

struct DispatcherState {
    std::mutex lock;
    ServiceStatusTarget target;
    bool registered = false;
    bool running = false;  // a dispatcher loop runs
    SERVICE_STATUS status{};
    bool haveStatus = false;
    std::vector<SERVICE_STATUS> history;
    std::deque<Control> queue;
    int wake = -1;  // eventfd: queue or status changed
    SessionWatcher sessions;
};

DispatcherState& State() {
    static DispatcherState* state = [] {
        DispatcherState* s = new DispatcherState();  // lives to process exit
        s->wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        return s;
    }();
    return *state;
}

void Wake(DispatcherState& s) {
    uint64_t one = 1;
    (void)!::write(s.wake, &one, sizeof one);
}

// Whether the status accepts the control now.
bool Accepts(const SERVICE_STATUS& status, bool haveStatus, DWORD control) {
    switch (control) {
        case SERVICE_CONTROL_STOP:
            return haveStatus && (status.dwControlsAccepted & SERVICE_ACCEPT_STOP);
        case SERVICE_CONTROL_SESSIONCHANGE:
            return haveStatus && (status.dwControlsAccepted & SERVICE_ACCEPT_SESSIONCHANGE);
        case SERVICE_CONTROL_SHUTDOWN:
            return haveStatus && (status.dwControlsAccepted & SERVICE_ACCEPT_SHUTDOWN);
        case SERVICE_CONTROL_PRESHUTDOWN:
            return haveStatus && (status.dwControlsAccepted & SERVICE_ACCEPT_PRESHUTDOWN);
        default:
            return true;
    }
}

void Notify(const SERVICE_STATUS& status) {
    std::string text;
    switch (status.dwCurrentState) {
        case SERVICE_START_PENDING:
            if (status.dwWaitHint > 0)
                text = "EXTEND_TIMEOUT_USEC=" + std::to_string(static_cast<uint64_t>(status.dwWaitHint) * 1000);
            break;
        case SERVICE_RUNNING:
            text = "READY=1";
            break;
        case SERVICE_STOP_PENDING:
            text = "STOPPING=1";
            break;
        default:
            break;
    }
    if (!text.empty()) sd_notify(0, text.c_str());
}

// ---- Session watcher --------------------------------------------------------------------------

constexpr const char* kLogin = "org.freedesktop.login1";
constexpr const char* kSessionPrefix = "/org/freedesktop/login1/session";

int SessionWatcher::OnSignal(sd_bus_message* m, void*, sd_bus_error*) {
    const char* member = sd_bus_message_get_member(m);
    if (!member) return 0;
    std::string name;
    DWORD reason = 0;
    if (std::strcmp(member, "SessionNew") == 0 || std::strcmp(member, "SessionRemoved") == 0) {
        const char* id = nullptr;
        const char* path = nullptr;
        if (sd_bus_message_read(m, "so", &id, &path) < 0 || !id) return 0;
        name = id;
        reason = member[7] == 'N' ? WTS_SESSION_LOGON : WTS_SESSION_LOGOFF;
    } else if (std::strcmp(member, "Lock") == 0 || std::strcmp(member, "Unlock") == 0) {
        const char* path = sd_bus_message_get_path(m);
        char* decoded = nullptr;
        if (!path || sd_bus_path_decode(path, kSessionPrefix, &decoded) <= 0 || !decoded) return 0;
        name = decoded;
        std::free(decoded);
        reason = member[0] == 'L' ? WTS_SESSION_LOCK : WTS_SESSION_UNLOCK;
    } else {
        return 0;
    }
    PostSessionChange(reason, SessionIdFromName(name));
    return 0;
}

bool SessionWatcher::Start() {
    if (IsRunning()) return true;
    sd_bus* bus = nullptr;
    int r = sd_bus_open_system(&bus);
    if (r < 0) {
        Os::SetLastErrorFromErrno(-r);
        return false;
    }
    static const char* const matches[] = {
        "type='signal',sender='org.freedesktop.login1',interface='org.freedesktop.login1.Manager',"
        "member='SessionNew',path='/org/freedesktop/login1'",
        "type='signal',sender='org.freedesktop.login1',interface='org.freedesktop.login1.Manager',"
        "member='SessionRemoved',path='/org/freedesktop/login1'",
        "type='signal',sender='org.freedesktop.login1',interface='org.freedesktop.login1.Session',member='Lock',"
        "path_namespace='/org/freedesktop/login1/session'",
        "type='signal',sender='org.freedesktop.login1',interface='org.freedesktop.login1.Session',member='Unlock',"
        "path_namespace='/org/freedesktop/login1/session'",
    };
    for (const char* match : matches) {
        // Synchronous: once this returns the bus delivers the signals.
        r = sd_bus_add_match(bus, nullptr, match, &SessionWatcher::OnSignal, nullptr);
        if (r < 0) {
            Os::SetLastErrorFromErrno(-r);
            sd_bus_flush_close_unref(bus);
            return false;
        }
    }
    (void)kLogin;
    m_Bus = bus;
    m_Wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    m_Thread = std::thread([this] { Run(); });
    return true;
}

void SessionWatcher::Run() {
    for (;;) {
        int r;
        do {
            r = sd_bus_process(m_Bus, nullptr);
        } while (r > 0);
        if (r < 0) break;  // the bus went away
        pollfd fds[2] = {{sd_bus_get_fd(m_Bus), static_cast<short>(sd_bus_get_events(m_Bus)), 0},
                         {m_Wake, POLLIN, 0}};
        uint64_t usec = 0;
        int timeout = -1;
        if (sd_bus_get_timeout(m_Bus, &usec) > 0 && usec != UINT64_MAX) timeout = 1000;
        if (::poll(fds, 2, timeout) < 0 && errno != EINTR) break;
        if (fds[1].revents) break;
    }
}

void SessionWatcher::Stop() {
    if (!IsRunning()) return;
    uint64_t one = 1;
    (void)!::write(m_Wake, &one, sizeof one);
    m_Thread.join();
    ::close(m_Wake);
    m_Wake = -1;
    sd_bus_flush_close_unref(m_Bus);
    m_Bus = nullptr;
}

std::vector<uint8_t> Utf16Bytes(const std::u16string& text) {
    std::vector<uint8_t> bytes((text.size() + 1) * sizeof(char16_t));
    std::memcpy(bytes.data(), text.c_str(), bytes.size());
    return bytes;
}

}  // namespace

// ---- Public --------------------------------------------------------------------------------

DWORD SessionIdFromName(const std::string& name) {
    if (name.empty() || name.size() > 10) return 0xFFFFFFFF;
    uint64_t value = 0;
    for (char c : name) {
        if (c < '0' || c > '9') return 0xFFFFFFFF;
        value = value * 10 + static_cast<uint64_t>(c - '0');
    }
    if (value >= 0xFFFFFFFFull) return 0xFFFFFFFF;
    return static_cast<DWORD>(value);
}

SERVICE_STATUS_HANDLE RegisterServiceCtrlHandlerExW(const char16_t* serviceName, LPHANDLER_FUNCTION_EX handler,
                                                    void* context) {
    if (!serviceName || !handler) {
        Os::SetLastError(Win32::ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    DispatcherState& s = State();
    {
        std::lock_guard<std::mutex> g(s.lock);
        s.target.name = serviceName;
        s.target.handler = handler;
        s.target.context = context;
        s.registered = true;
    }
    Wake(s);
    return &s.target;
}

BOOL SetServiceStatus(SERVICE_STATUS_HANDLE handle, const SERVICE_STATUS* status) {
    if (!handle || !status) {
        Os::SetLastError(Win32::ERROR_INVALID_HANDLE);
        return Win32::FALSE_;
    }
    DispatcherState& s = State();
    bool startSessions = false, stopSessions = false;
    {
        std::lock_guard<std::mutex> g(s.lock);
        s.status = *status;
        s.haveStatus = true;
        s.history.push_back(*status);
        startSessions = status->dwCurrentState == SERVICE_RUNNING &&
                        (status->dwControlsAccepted & SERVICE_ACCEPT_SESSIONCHANGE) && !s.sessions.IsRunning();
        stopSessions = status->dwCurrentState == SERVICE_STOPPED && s.sessions.IsRunning();
    }
    if (startSessions) {
        // Subscribed before systemd hears of the start.
        if (s.sessions.Start()) {
            Base::g_Log.Write(Base::CLog::LevelInformation, u"Watching logind sessions");
        } else {
            Base::g_Log.Write(Base::CLog::LevelWarning, u"Session changes are not available (err: %d)",
                              static_cast<int>(Os::GetLastError()));
        }
    }
    if (stopSessions) s.sessions.Stop();
    Notify(*status);
    Wake(s);  // held controls may be accepted now
    return Win32::TRUE_;
}

void PostServiceControl(DWORD control, DWORD eventType, std::shared_ptr<std::vector<uint8_t>> data) {
    DispatcherState& s = State();
    {
        std::lock_guard<std::mutex> g(s.lock);
        s.queue.push_back(Control{control, eventType, std::move(data)});
    }
    Wake(s);
}

void PostDeviceEvent(DWORD eventType, const std::string& interfaceName, const std::string& driver) {
    std::vector<uint8_t> name = Utf16Bytes(Os::Utf8ToUtf16(interfaceName));
    std::vector<uint8_t> drv = Utf16Bytes(Os::Utf8ToUtf16(driver));
    size_t head = sizeof(DEV_BROADCAST_DEVICEINTERFACE_W);
    auto data = std::make_shared<std::vector<uint8_t>>(head + name.size() + drv.size());
    std::memcpy(data->data() + head, name.data(), name.size());
    std::memcpy(data->data() + head + name.size(), drv.data(), drv.size());
    DEV_BROADCAST_DEVICEINTERFACE_W record{};
    record.dbcc_size = static_cast<DWORD>(data->size());
    record.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
    record.dbcc_classguid = GUID_DEVINTERFACE_NET;
    record.dbcc_name = reinterpret_cast<const char16_t*>(data->data() + head);
    record.dbcc_driver = reinterpret_cast<const char16_t*>(data->data() + head + name.size());
    std::memcpy(data->data(), &record, sizeof record);
    PostServiceControl(SERVICE_CONTROL_DEVICEEVENT, eventType, std::move(data));
}

void PostSessionChange(DWORD reason, DWORD sessionId) {
    auto data = std::make_shared<std::vector<uint8_t>>(sizeof(WTSSESSION_NOTIFICATION));
    WTSSESSION_NOTIFICATION n{sizeof(WTSSESSION_NOTIFICATION), sessionId};
    std::memcpy(data->data(), &n, sizeof n);
    PostServiceControl(SERVICE_CONTROL_SESSIONCHANGE, reason, std::move(data));
}

std::vector<SERVICE_STATUS> GetServiceStatusHistory() {
    DispatcherState& s = State();
    std::lock_guard<std::mutex> g(s.lock);
    return s.history;
}

HDEVNOTIFY RegisterDeviceNotificationW(SERVICE_STATUS_HANDLE recipient, const void* filter, DWORD flags) {
    const auto* f = static_cast<const DEV_BROADCAST_DEVICEINTERFACE_W*>(filter);
    if (!recipient || !f || !(flags & DEVICE_NOTIFY_SERVICE_HANDLE) ||
        f->dbcc_devicetype != DBT_DEVTYP_DEVICEINTERFACE ||
        std::memcmp(&f->dbcc_classguid, &GUID_DEVINTERFACE_NET, sizeof(Win32::GUID)) != 0) {
        Os::SetLastError(Win32::ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto notification = std::make_unique<DeviceNotification>();
    bool ok = notification->thread.Start([](const Os::LinkEvent& e) {
        switch (e.kind) {
            case Os::LinkEventKind::Added:
                PostDeviceEvent(DBT_DEVICEARRIVAL, e.name, e.driver);
                break;
            case Os::LinkEventKind::Renamed:
                PostDeviceEvent(DBT_DEVICEARRIVAL, e.name, Os::GetDriverName(e.index, e.name));
                break;
            case Os::LinkEventKind::Removed:
                PostDeviceEvent(DBT_DEVICEREMOVECOMPLETE, e.name, std::string());
                break;
            default:
                break;
        }
    });
    if (!ok) return nullptr;
    return notification.release();
}

BOOL UnregisterDeviceNotification(HDEVNOTIFY notification) {
    if (!notification) {
        Os::SetLastError(Win32::ERROR_INVALID_HANDLE);
        return Win32::FALSE_;
    }
    notification->thread.Stop();
    delete notification;
    return Win32::TRUE_;
}

BOOL StartServiceCtrlDispatcherW(const SERVICE_TABLE_ENTRYW* table) {
    if (!table || !table->lpServiceName || !table->lpServiceProc) {
        Os::SetLastError(Win32::ERROR_INVALID_PARAMETER);
        return Win32::FALSE_;
    }
    DispatcherState& s = State();
    {
        std::lock_guard<std::mutex> g(s.lock);
        if (s.running) {
            Os::SetLastError(Win32::ERROR_SERVICE_ALREADY_RUNNING);
            return Win32::FALSE_;
        }
        s.running = true;
    }
    // A stop arrives as SIGTERM (or SIGINT in the foreground). The program
    // blocks them before it starts any thread; blocking them here covers the
    // threads this function starts.
    sigset_t stops;
    sigemptyset(&stops);
    sigaddset(&stops, SIGTERM);
    sigaddset(&stops, SIGINT);
    sigset_t previous;
    pthread_sigmask(SIG_BLOCK, &stops, &previous);
    int sigFd = ::signalfd(-1, &stops, SFD_CLOEXEC | SFD_NONBLOCK);
    int mainDone = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);

    std::u16string name = table->lpServiceName;
    LPSERVICE_MAIN_FUNCTIONW proc = table->lpServiceProc;
    std::thread mainThread([name, proc, mainDone] {
        std::u16string argument = name;
        char16_t* argv[] = {argument.data(), nullptr};
        proc(1, argv);
        uint64_t one = 1;
        (void)!::write(mainDone, &one, sizeof one);
    });

    for (;;) {
        pollfd fds[3] = {{sigFd, POLLIN, 0}, {s.wake, POLLIN, 0}, {mainDone, POLLIN, 0}};
        if (::poll(fds, 3, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (fds[0].revents & POLLIN) {
            signalfd_siginfo info;
            while (::read(sigFd, &info, sizeof info) == static_cast<ssize_t>(sizeof info))
                PostServiceControl(SERVICE_CONTROL_STOP, 0, nullptr);
        }
        if (fds[1].revents & POLLIN) {
            uint64_t n;
            (void)!::read(s.wake, &n, sizeof n);
        }
        // Deliver what the status accepts, one control at a time, in order;
        // held ones keep their place.
        for (;;) {
            Control next;
            LPHANDLER_FUNCTION_EX handler = nullptr;
            void* context = nullptr;
            {
                std::lock_guard<std::mutex> g(s.lock);
                if (!s.registered) break;
                auto it = s.queue.begin();
                while (it != s.queue.end() && !Accepts(s.status, s.haveStatus, it->control)) ++it;
                if (it == s.queue.end()) break;
                next = std::move(*it);
                s.queue.erase(it);
                handler = s.target.handler;
                context = s.target.context;
            }
            handler(next.control, next.eventType, next.data && !next.data->empty() ? next.data->data() : nullptr,
                    context);
        }
        if (fds[2].revents & POLLIN) break;
    }
    mainThread.join();
    {
        std::lock_guard<std::mutex> g(s.lock);
        s.running = false;
        s.queue.clear();
    }
    s.sessions.Stop();
    ::close(mainDone);
    if (sigFd >= 0) ::close(sigFd);
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return Win32::TRUE_;
}

}  // namespace Platform
