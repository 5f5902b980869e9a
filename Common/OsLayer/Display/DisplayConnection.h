#pragma once
// A connection to an X display, and the scoped trap through which every X
// request of this layer reports its protocol errors.
//
// X reports protocol errors through one process-wide handler whose default
// ends the process. This layer installs its own handler once (and puts it
// back in place at the start of every trap, should other code have replaced
// it): errors on a connection of this layer go to the innermost trap that is
// open on that connection, or are counted as stray; errors on other
// connections go to the handler that was installed before. A lost server
// connection marks the connection broken instead of ending the process.
//
// Failures of this layer store a Windows error code as the thread's last
// error (Os::GetLastError) and a text for logs (GetLastDisplayErrorText).
//
// The public headers never include Xlib: its macros (None, Bool, Status...)
// would leak into every caller. `_XDisplay` is Xlib's own tag of `Display`.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "OsLayer/Win32Values.h"

struct _XDisplay;

namespace Os {

// The text of the last failure of this layer on the calling thread.
const std::string& GetLastDisplayErrorText();
// Stores code as the last error and text as the display error text; returns false.
bool SetDisplayError(Win32::DWORD code, std::string text);

class XErrorTrap;

class DisplayConnection {
public:
    // Opens a display by name; an empty name means $DISPLAY. Null when the
    // display cannot be opened (last error ERROR_NOT_READY, or
    // ERROR_INVALID_PARAMETER when no name is given and DISPLAY is unset).
    static std::shared_ptr<DisplayConnection> Open(const std::string& name = {});

    ~DisplayConnection();
    DisplayConnection(const DisplayConnection&) = delete;
    DisplayConnection& operator=(const DisplayConnection&) = delete;

    // The Xlib display. Use it only while holding Lock() (an XErrorTrap holds it).
    _XDisplay* Native() const { return m_display; }
    // The name as opened (the resolved $DISPLAY when opened without a name).
    const std::string& Name() const { return m_name; }
    // Whether the display is on this machine (no host part, or "unix"), the
    // condition for shared memory.
    bool IsLocal() const { return m_local; }
    // Set once the connection to the server was lost; every later call of
    // this layer on it fails with ERROR_NOT_READY.
    bool IsBroken() const;

    int ScreenNumber() const { return m_screen; }
    unsigned long RootWindowId() const { return m_root; }

    // Protocol errors that arrived when no trap was open.
    uint32_t StrayErrorCount() const;

    // What a wait for events came to.
    enum class EventWait { Ready, TimedOut, Lost };
    // Waits until `ready` answers true, or until the deadline has passed
    // (TimedOut never before it). `ready` is asked on the connection's lock
    // right after a look at the connection, which reads what the server has
    // sent: once at the start, then only when something may have arrived.
    // Of the threads waiting on one connection one at a time reads its
    // socket; the others sleep until it has read something (or another user
    // of the connection has queued events), until their own deadline, or
    // until it hands the reading over as its own deadline passes. Lost when
    // the connection is or becomes broken.
    EventWait WaitForEvents(std::chrono::steady_clock::time_point deadline, const std::function<bool()>& ready);
    // How many times the waits on this connection have looked at it, in all;
    // for diagnostics and tests.
    uint64_t EventLookCount() const;

    // Serialises the users of this connection (re-entrant).
    std::unique_lock<std::recursive_mutex> Lock() { return std::unique_lock(m_mutex); }

    // Whether a display name names this machine: ":0", ":0.1", "unix:0",
    // "/tmp/.X11-unix/X0", "" (no host part). "host:0", "localhost:0"
    // (TCP) and "host/unix:0" are not local.
    static bool IsLocalDisplayName(const std::string& name);

    struct State;  // shared with the process-wide handlers

private:
    DisplayConnection() = default;
    friend class XErrorTrap;

    _XDisplay* m_display = nullptr;
    std::string m_name;
    bool m_local = false;
    int m_screen = 0;
    unsigned long m_root = 0;
    std::recursive_mutex m_mutex;
    std::unique_ptr<State> m_state;
};

// Opens a trap on a connection: holds the connection's lock, and collects the
// protocol errors of the requests issued while it is open. Traps nest; an
// error goes to the innermost one.
class XErrorTrap {
public:
    explicit XErrorTrap(DisplayConnection& connection);
    ~XErrorTrap();
    XErrorTrap(const XErrorTrap&) = delete;
    XErrorTrap& operator=(const XErrorTrap&) = delete;

    // Waits until the server has handled every request so far and answers
    // whether none of the trap's requests failed. False too when the
    // connection is broken.
    bool Sync();
    // What has arrived so far, without a round trip.
    bool HasError() const;
    // The first error's X error code (0 when none), request and minor codes.
    int ErrorCode() const;
    int RequestCode() const;
    int MinorCode() const;
    // "BadMatch (invalid parameter attributes) in request 73.0", or empty.
    std::string Describe() const;

    struct Slot;

private:
    DisplayConnection& m_connection;
    std::unique_lock<std::recursive_mutex> m_lock;
    std::unique_ptr<Slot> m_slot;
    int m_queued = 0;  // events in the queue when the trap opened
};

}  // namespace Os
