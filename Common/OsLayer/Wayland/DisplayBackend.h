#pragma once
// Which screen layer serves the desktop session this program runs in: chosen
// once when the sharing side starts, from the session's own description.
//
//   - An X display named by the caller: X11.
//   - A Wayland session (XDG_SESSION_TYPE "wayland", or no session type and
//     WAYLAND_DISPLAY set): GNOME's screen-cast and remote-desktop services
//     when they are on the session bus (org.gnome.Mutter.ScreenCast and
//     org.gnome.Mutter.RemoteDesktop have owners), else the desktop portal
//     (org.freedesktop.portal.Desktop running or startable); neither, or no
//     PipeWire, or no session bus: none, with the reason.
//   - Otherwise X11 ($DISPLAY), also when DISPLAY is unset (the X layer then
//     reports the display it cannot open, as it always has).
#include <string>

namespace Os {

enum class DisplayBackend : int {
    X11 = 0,
    Gnome = 1,   // Mutter's own services
    Portal = 2,  // the desktop portal
    None = 3,    // a Wayland session that offers no way to share its screen
};

struct DisplayBackendChoice {
    DisplayBackend backend = DisplayBackend::X11;
    // Why: "XDG_SESSION_TYPE is wayland and org.gnome.Mutter.ScreenCast is
    // on the session bus", ... (for the log).
    std::string reason;
};

// The choice for this process's environment. `xDisplayName`: an X display
// the caller was given (non-empty forces X11).
DisplayBackendChoice ChooseDisplayBackend(const std::string& xDisplayName = {});

// "X11", "GNOME", "portal", "none".
const char* DisplayBackendName(DisplayBackend backend);

}  // namespace Os
