#pragma once
// Changed areas of a window (normally the root window) through the X DAMAGE
// extension: the stand-in for the dirty rectangles of desktop duplication.
//
// The server gathers every area drawn since the last TakeChanges; taking the
// changes hands them out and starts gathering anew. A tracker is used by one
// thread at a time; it may share its connection with a capture.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "OsLayer/Display/DisplayConnection.h"
#include "OsLayer/Win32Values.h"

namespace Os {

class DamageTracker {
public:
    DamageTracker() = default;
    ~DamageTracker();
    DamageTracker(const DamageTracker&) = delete;
    DamageTracker& operator=(const DamageTracker&) = delete;

    // Starts gathering on the window (0: the root window). Fails with
    // ERROR_NOT_SUPPORTED without the DAMAGE and XFIXES extensions,
    // ERROR_INVALID_HANDLE for a window that does not exist.
    bool Initialize(const std::string& displayName = {}, unsigned long window = 0);
    bool Initialize(std::shared_ptr<DisplayConnection> connection, unsigned long window = 0);
    // Always true.
    bool Release();
    bool IsInitialized() const { return m_connection != nullptr; }

    // The areas drawn since the last call (window coordinates, right and
    // bottom exclusive, clipped to the window, not overlapping); empty when
    // nothing changed. The server's list is handed on as it is, except that
    // more than maxRects areas are given as their one bounding rectangle.
    bool TakeChanges(std::vector<Win32::RECT>& rects, size_t maxRects = 256);
    // The same; `alongside` is called with the server-side region that holds
    // the areas once they are taken and before they are read, on the
    // connection's lock, so that requests it queues about them (a copy of
    // their pixels) share the one round trip that reads them.
    bool TakeChanges(std::vector<Win32::RECT>& rects, size_t maxRects,
                     const std::function<void(unsigned long region)>& alongside);

    // Waits until the server reports that something was drawn since the
    // last TakeChanges, or until timeoutMs have passed (0: only looks). False
    // on time-out, never before timeoutMs, and with the last error set when
    // the connection is lost. The wait sleeps meanwhile: trackers waited on
    // at once on one connection share its reading (DisplayConnection::
    // WaitForEvents).
    bool WaitForChanges(uint32_t timeoutMs);

    const std::shared_ptr<DisplayConnection>& Connection() const { return m_connection; }

private:
    // Takes this tracker's notices off the connection's queue; true when one
    // was there.
    bool DrainNotices();

    std::shared_ptr<DisplayConnection> m_connection;
    unsigned long m_window = 0;
    unsigned long m_damage = 0;
    unsigned long m_region = 0;
    int m_eventBase = 0;
    bool m_noticed = false;
};

}  // namespace Os
