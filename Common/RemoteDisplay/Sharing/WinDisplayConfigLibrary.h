#pragma once
// CWinDisplayConfigLibrary: the friendly names of the monitors, read from the
// EDID of each monitor's outputs through XRandR.
//
// The object holds its own display connection for its lifetime; callers make
// one per hardware-details request and ask it once per monitor. It has no
// lock, writes no log line and never throws for a display failure.
#include <cstdint>
#include <memory>
#include <string>

#include "Base/Object.h"
#include "Base/String.h"
#include "OsLayer/Display/DisplayConnection.h"

namespace RemoteDisplay {

class CWinDisplayConfigLibrary : public virtual Base::Object {
public:
    // Opens the display (empty: $DISPLAY). Never fails; a display that
    // cannot be opened leaves the object unavailable.
    explicit CWinDisplayConfigLibrary(const std::string& displayName = {});
    ~CWinDisplayConfigLibrary() override;

    // 1 with the connection open and XRandR 1.2 or later on the server.
    int IsAvailable() const { return m_available; }

    // The name of the monitor with this handle (Os::MonitorInfo::handle): a
    // null string when not available, when no current monitor has the handle,
    // or when the monitor has no output; else the EDID product name of its
    // first output whose EDID reads, and the empty string when none reads or
    // the EDID holds no name.
    Base::String GetMonitorName(uint64_t monitorHandle);

private:
    std::shared_ptr<Os::DisplayConnection> m_connection;
    int m_available = 0;
};

}  // namespace RemoteDisplay
