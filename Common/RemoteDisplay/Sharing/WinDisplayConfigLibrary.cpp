#include "RemoteDisplay/Sharing/WinDisplayConfigLibrary.h"

#include <vector>

#include "OsLayer/Display/Monitors.h"

namespace RemoteDisplay {

CWinDisplayConfigLibrary::CWinDisplayConfigLibrary(const std::string& displayName) {
    m_connection = Os::DisplayConnection::Open(displayName);
    int major = 0, minor = 0;
    if (m_connection && Os::GetRandrVersion(*m_connection, major, minor) && (major > 1 || minor >= 2))
        m_available = 1;
}

CWinDisplayConfigLibrary::~CWinDisplayConfigLibrary() = default;

Base::String CWinDisplayConfigLibrary::GetMonitorName(uint64_t monitorHandle) {
    if (!m_available || !m_connection) return Base::String(nullptr);
    std::vector<Os::MonitorInfo> monitors;
    if (!Os::EnumerateMonitors(*m_connection, monitors)) return Base::String(nullptr);
    for (const Os::MonitorInfo& m : monitors) {
        if (m.handle != monitorHandle) continue;
        if (m.outputs.empty()) return Base::String(nullptr);
        std::vector<uint8_t> edid;
        for (unsigned long output : m.outputs)
            if (Os::ReadOutputEdid(*m_connection, output, edid))
                return Base::String::FromUtf8(Os::ParseEdidMonitorName(edid).c_str());
        return Base::String();
    }
    return Base::String(nullptr);
}

}  // namespace RemoteDisplay
