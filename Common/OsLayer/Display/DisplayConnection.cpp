#include "OsLayer/Display/DisplayConnection.h"

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <ctime>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <unordered_map>
#include <vector>

#include <X11/Xlib.h>

#include "OsLayer/LastError.h"

namespace Os {

struct XErrorTrap::Slot {
    unsigned long startSerial = 0;
    int error = 0;
    int request = 0;
    int minor = 0;
};

struct DisplayConnection::State {
    Display* display = nullptr;
    std::atomic<bool> broken{false};
    // Guarded by g_mutex.
    std::vector<XErrorTrap::Slot*> traps;
    uint32_t stray = 0;

    // The waits for events. Never held across an Xlib call, nor while
    // taking the connection's lock.
    std::mutex waitMutex;
    std::condition_variable waitChanged;
    // Guarded by waitMutex: whether a waiter reads the socket now; how
    // often events may have arrived (a read, or events queued by another
    // user of the connection).
    bool reading = false;
    uint64_t arrivals = 0;
    // Threads inside WaitForEvents.
    std::atomic<int> waiters{0};
    std::atomic<uint64_t> looks{0};
    // Wakes the reading waiter when another user of the connection queued
    // events, which its socket then no longer shows.
    int wakeFd = -1;

    // Events may have arrived: the waiters look again.
    void Arrived() {
        {
            std::lock_guard<std::mutex> guard(waitMutex);
            ++arrivals;
        }
        waitChanged.notify_all();
    }
};

namespace {

thread_local std::string t_lastText;

// Guards the registry and every State's trap stack; never held across an
// Xlib call.
std::mutex g_mutex;
std::unordered_map<Display*, DisplayConnection::State*> g_states;
XErrorHandler g_previousError = nullptr;
XIOErrorHandler g_previousIOError = nullptr;
thread_local int t_inHandler = 0;

int HandleXError(Display* display, XErrorEvent* event) {
    XErrorHandler chain = nullptr;
    {
        std::lock_guard guard(g_mutex);
        auto it = g_states.find(display);
        if (it != g_states.end()) {
            DisplayConnection::State* state = it->second;
            XErrorTrap::Slot* slot = state->traps.empty() ? nullptr : state->traps.back();
            if (slot && event->serial >= slot->startSerial) {
                if (slot->error == 0) {
                    slot->error = event->error_code;
                    slot->request = event->request_code;
                    slot->minor = event->minor_code;
                }
            } else {
                ++state->stray;
            }
            return 0;
        }
        chain = g_previousError;
    }
    // Not one of ours: what was installed before decides. Guard against a
    // foreign handler that chains back to this one.
    if (chain && chain != HandleXError && t_inHandler == 0) {
        ++t_inHandler;
        int rc = chain(display, event);
        --t_inHandler;
        return rc;
    }
    return 0;
}

int HandleXIOError(Display* display) {
    XIOErrorHandler chain = nullptr;
    {
        std::lock_guard guard(g_mutex);
        auto it = g_states.find(display);
        if (it != g_states.end()) {
            it->second->broken = true;
            return 0;
        }
        chain = g_previousIOError;
    }
    if (chain && chain != HandleXIOError) return chain(display);
    return 0;
}

// Called after the I/O error handler; returning keeps the process alive and
// leaves the display marked as failed, so that Xlib answers every later
// request at once.
void HandleXIOErrorExit(Display*, void* user) {
    static_cast<DisplayConnection::State*>(user)->broken = true;
}

// A round trip, unless the server has answered every request issued so far
// (after a request with a reply): then every error has arrived already.
void SyncIfPending(Display* dpy) {
    if (NextRequest(dpy) - 1 != LastKnownRequestProcessed(dpy)) XSync(dpy, False);
}

void EnsureHandlers() {
    static std::once_flag once;
    std::call_once(once, [] {
        XInitThreads();
        XIOErrorHandler previousIO = XSetIOErrorHandler(HandleXIOError);
        std::lock_guard guard(g_mutex);
        if (previousIO != HandleXIOError) g_previousIOError = previousIO;
    });
    XErrorHandler previous = XSetErrorHandler(HandleXError);
    if (previous != HandleXError) {
        std::lock_guard guard(g_mutex);
        g_previousError = previous;
    }
}

}  // namespace

const std::string& GetLastDisplayErrorText() { return t_lastText; }

bool SetDisplayError(Win32::DWORD code, std::string text) {
    SetLastError(code);
    t_lastText = std::move(text);
    return false;
}

bool DisplayConnection::IsLocalDisplayName(const std::string& name) {
    if (name.empty() || name[0] == '/') return true;  // a socket path
    auto colon = name.rfind(':');
    if (colon == std::string::npos) return false;
    std::string host = name.substr(0, colon);
    // "host::0" is DECnet; never local.
    if (!host.empty() && host.back() == ':') return false;
    if (host.empty() || host == "unix") return true;
    return false;
}

std::shared_ptr<DisplayConnection> DisplayConnection::Open(const std::string& name) {
    std::string resolved = name;
    if (resolved.empty()) {
        const char* env = std::getenv("DISPLAY");
        if (!env || !*env) {
            SetDisplayError(Win32::ERROR_INVALID_PARAMETER,
                            "no display name was given and DISPLAY is not set");
            return nullptr;
        }
        resolved = env;
    }
    EnsureHandlers();
    Display* display = XOpenDisplay(resolved.c_str());
    if (!display) {
        SetDisplayError(Win32::ERROR_NOT_READY, "cannot open X display \"" + resolved + "\"");
        return nullptr;
    }
    std::shared_ptr<DisplayConnection> connection(new DisplayConnection());
    connection->m_display = display;
    connection->m_name = resolved;
    connection->m_local = IsLocalDisplayName(resolved);
    connection->m_screen = DefaultScreen(display);
    connection->m_root = RootWindow(display, connection->m_screen);
    connection->m_state = std::make_unique<State>();
    connection->m_state->display = display;
    connection->m_state->wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    {
        std::lock_guard guard(g_mutex);
        g_states[display] = connection->m_state.get();
    }
    XSetIOErrorExitHandler(display, HandleXIOErrorExit, connection->m_state.get());
    return connection;
}

DisplayConnection::~DisplayConnection() {
    if (!m_display) return;
    {
        std::lock_guard lock(m_mutex);
        // Still registered while closing: errors that arrive now are counted,
        // never passed to a handler that would end the process.
        XCloseDisplay(m_display);
    }
    std::lock_guard guard(g_mutex);
    g_states.erase(m_display);
    m_display = nullptr;
    if (m_state->wakeFd >= 0) ::close(m_state->wakeFd);
}

bool DisplayConnection::IsBroken() const { return m_state->broken.load(); }

uint32_t DisplayConnection::StrayErrorCount() const {
    std::lock_guard guard(g_mutex);
    return m_state->stray;
}

XErrorTrap::XErrorTrap(DisplayConnection& connection)
    : m_connection(connection), m_lock(connection.Lock()), m_slot(std::make_unique<Slot>()) {
    EnsureHandlers();
    m_slot->startSerial = NextRequest(connection.m_display);
    m_queued = QLength(connection.m_display);
    std::lock_guard guard(g_mutex);
    connection.m_state->traps.push_back(m_slot.get());
}

XErrorTrap::~XErrorTrap() {
    // Collect the errors of this trap's requests before it closes, so that
    // they are never taken for stray ones.
    if (!m_connection.IsBroken()) {
        Display* dpy = m_connection.m_display;
        SyncIfPending(dpy);
        // Every client gets keyboard mapping notices, selected or not; take
        // them off the queue (which would otherwise grow on connections that
        // never read events) and keep Xlib's keysym table current.
        XEvent event;
        while (XCheckTypedEvent(dpy, MappingNotify, &event)) XRefreshKeyboardMapping(&event.xmapping);
        // Events this trap's requests read off the socket are in the queue
        // now, where a waiter's reading of the socket cannot see them.
        DisplayConnection::State& state = *m_connection.m_state;
        if (state.waiters.load() > 0) {
            XEventsQueued(dpy, QueuedAfterReading);
            if (QLength(dpy) > m_queued) {
                state.Arrived();
                if (state.wakeFd >= 0) {
                    const uint64_t one = 1;
                    [[maybe_unused]] const ssize_t w = ::write(state.wakeFd, &one, sizeof one);
                }
            }
        }
    }
    std::lock_guard guard(g_mutex);
    auto& traps = m_connection.m_state->traps;
    for (auto it = traps.begin(); it != traps.end(); ++it) {
        if (*it == m_slot.get()) {
            traps.erase(it);
            break;
        }
    }
}

bool XErrorTrap::Sync() {
    if (m_connection.IsBroken()) return false;
    SyncIfPending(m_connection.m_display);
    return !m_connection.IsBroken() && !HasError();
}

uint64_t DisplayConnection::EventLookCount() const { return m_state->looks.load(); }

DisplayConnection::EventWait DisplayConnection::WaitForEvents(std::chrono::steady_clock::time_point deadline,
                                                              const std::function<bool()>& ready) {
    State& state = *m_state;
    ++state.waiters;
    struct Leave {
        State& state;
        ~Leave() { --state.waiters; }
    } leave{state};
    bool look = true;
    for (;;) {
        uint64_t seen = 0;
        {
            std::lock_guard<std::mutex> guard(state.waitMutex);
            seen = state.arrivals;
        }
        if (look) {
            std::lock_guard lock(m_mutex);
            if (IsBroken()) return EventWait::Lost;
            // Reads what the server has sent without blocking.
            XEventsQueued(m_display, QueuedAfterReading);
            ++state.looks;
            if (IsBroken()) {
                state.Arrived();  // the others learn it too
                return EventWait::Lost;
            }
            if (ready()) return EventWait::Ready;
        }
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) return EventWait::TimedOut;

        std::unique_lock<std::mutex> guard(state.waitMutex);
        if (state.arrivals != seen) {
            look = true;
            continue;
        }
        if (state.reading) {
            // Another waiter reads: sleep until it has read something, hands
            // the reading over, or the deadline.
            state.waitChanged.wait_until(
                guard, deadline, [&] { return state.arrivals != seen || !state.reading; });
            look = state.arrivals != seen;
            continue;
        }
        state.reading = true;
        guard.unlock();
        // Outside every lock: the socket, and the call for another user's events.
        const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline - now).count();
        const timespec timeout{static_cast<time_t>(left / 1000000000), static_cast<long>(left % 1000000000)};
        pollfd fds[2] = {{ConnectionNumber(m_display), POLLIN, 0}, {state.wakeFd, POLLIN, 0}};
        const int n = ::ppoll(fds, state.wakeFd >= 0 ? 2 : 1, &timeout, nullptr);
        if (fds[1].revents & POLLIN) {
            uint64_t count = 0;
            [[maybe_unused]] const ssize_t r = ::read(state.wakeFd, &count, sizeof count);
        }
        // Something arrived (or the socket failed: the look finds out). A
        // time-out or a signal (n <= 0) brings no look: the wait goes on
        // until the deadline.
        const bool arrived = n > 0 && (fds[0].revents != 0 || (fds[1].revents & POLLIN));
        {
            std::lock_guard<std::mutex> again(state.waitMutex);
            state.reading = false;
            if (arrived) ++state.arrivals;
        }
        // The others look too (something arrived), or one of them reads now.
        state.waitChanged.notify_all();
        look = arrived;
    }
}

bool XErrorTrap::HasError() const { return ErrorCode() != 0; }

int XErrorTrap::ErrorCode() const {
    std::lock_guard guard(g_mutex);
    return m_slot->error;
}

int XErrorTrap::RequestCode() const {
    std::lock_guard guard(g_mutex);
    return m_slot->request;
}

int XErrorTrap::MinorCode() const {
    std::lock_guard guard(g_mutex);
    return m_slot->minor;
}

std::string XErrorTrap::Describe() const {
    int code = ErrorCode();
    if (code == 0) return {};
    char text[128] = {};
    XGetErrorText(m_connection.m_display, code, text, sizeof text);
    return std::string(text) + " in request " + std::to_string(RequestCode()) + "." +
           std::to_string(MinorCode());
}

}  // namespace Os
