#pragma once
// The monitors of an X screen (XRandR 1.5 monitors, else the CRTCs, with
// output names and the monitor's own name from its EDID), the root window's size, and the EDID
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

// The handle of the one monitor of a list made from the root window alone.
constexpr uint64_t kRootWindowMonitorHandle = 1;

struct MonitorInfo {
    // Root window coordinates, right and bottom exclusive.
    Win32::RECT rect{};
    bool primary = false;
    // Names the monitor while the layout stays: the XRandR 1.5 monitor's
    // name atom, else the CRTC id, else kRootWindowMonitorHandle. Never 0.
    uint64_t handle = 0;
    // The XRandR CRTC (0 when the list was made from the root window alone,
    // or for a 1.5 monitor without an output on a CRTC).
    unsigned long crtc = 0;
    uint32_t rotation = kMonitorRotationIdentity;
    // The outputs shown on this monitor, in XRandR order: their ids and
    // names ("HDMI-1", "eDP-1", ...).
    std::vector<unsigned long> outputs;
    std::vector<std::string> outputNames;
    // The display product name from the EDID of the first output whose EDID
    // can be read; empty when none can, or it holds no name.
    std::string monitorName;
};

// The monitors, primary first, then the others in XRandR order. Where the
// server has XRandR 1.5 and reports active monitors, those are the list;
// otherwise the CRTCs that show a mode on at least one output. When no
// monitor is marked primary, the first one is taken as primary. Without
// XRandR, or when it reports nothing, the list is one monitor covering the
// root window. False (last error) when the connection is lost or the server
// fails.
bool EnumerateMonitors(DisplayConnection& connection, std::vector<MonitorInfo>& monitors);

// The XRandR version of the server; false (last error ERROR_NOT_SUPPORTED)
// without the extension, ERROR_NOT_READY when the connection is lost.
bool GetRandrVersion(DisplayConnection& connection, int& major, int& minor);

// The EDID property of an output. False when the output has none (or it is
// not a byte property), or the output does not exist.
bool ReadOutputEdid(DisplayConnection& connection, unsigned long output, std::vector<uint8_t>& edid);

// The name of the first XRandR provider (the graphics device); empty when
// the server lists none or has no XRandR 1.4.
std::string GetFirstProviderName(DisplayConnection& connection);

// The root window's size in pixels, read from the server.
bool GetRootSize(DisplayConnection& connection, uint32_t& width, uint32_t& height);

// The display product name (descriptor 0xFC) of an EDID block: up to 13
// characters ended by a line feed, trailing spaces removed; characters outside
// printable ASCII become '?'. Empty when the block is shorter than 128 bytes,
// lacks the EDID header, or holds no name.
std::string ParseEdidMonitorName(std::span<const uint8_t> edid);

}  // namespace Os
