#pragma once
// The monitors of an X screen (XRandR CRTCs, with output names and the
// monitor's own name from its EDID), the root window's size, and the EDID
// name parser. The stand-in for monitor enumeration and for the friendly
// names of the display configuration.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "OsLayer/Display/DisplayConnection.h"
#include "OsLayer/Win32Values.h"

namespace Os {

// Rotation numbers of the display model: 1 identity, 2 rotated 90 degrees,
// 3 rotated 180, 4 rotated 270.
constexpr uint32_t kMonitorRotationIdentity = 1;
constexpr uint32_t kMonitorRotation90 = 2;
constexpr uint32_t kMonitorRotation180 = 3;
constexpr uint32_t kMonitorRotation270 = 4;

struct MonitorInfo {
    // Root window coordinates, right and bottom exclusive.
    Win32::RECT rect{};
    bool primary = false;
    // The XRandR CRTC (0 when the list was made from the root window alone).
    unsigned long crtc = 0;
    uint32_t rotation = kMonitorRotationIdentity;
    // The outputs shown on this CRTC ("HDMI-1", "eDP-1", ...), in XRandR order.
    std::vector<std::string> outputNames;
    // The display product name from the first output's EDID that has one;
    // empty when none does.
    std::string monitorName;
};

// The monitors, primary first, then the others in CRTC order. Only CRTCs
// that show a mode on at least one output count. When no output is marked
// primary, the first monitor is taken as primary. Without XRandR, or when it
// reports no active CRTC, the list is one monitor covering the root window.
// False (last error) when the connection is lost or the server fails.
bool EnumerateMonitors(DisplayConnection& connection, std::vector<MonitorInfo>& monitors);

// The root window's size in pixels, read from the server.
bool GetRootSize(DisplayConnection& connection, uint32_t& width, uint32_t& height);

// The display product name (descriptor 0xFC) of an EDID block: up to 13
// characters ended by a line feed, trailing spaces removed; characters outside
// printable ASCII become '?'. Empty when the block is shorter than 128 bytes,
// lacks the EDID header, or holds no name.
std::string ParseEdidMonitorName(std::span<const uint8_t> edid);

}  // namespace Os
