/*
 * Picks the screen layer by elimination and pairs it with a sentence for the log.
 * ChooseDisplayBackend first settles what its argument and two environment variables can decide,
 * leaving the default X11 in place. In a Wayland session it then checks PipeWire, the session bus,
 * GNOME's services and the portal in that order, and returns at the first check that decides.
 */
#include "OsLayer/Wayland/DisplayBackend.h"

#include <cstdlib>

#include "OsLayer/Display/DisplayConnection.h"
#include "OsLayer/Wayland/ScreenCastStream.h"
#include "OsLayer/Wayland/SessionBus.h"

namespace Os {

namespace {

std::string Env(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

// Tells whether the bus could start a service that has no owner yet. The reply wraps its list of
// names in a tuple, hence Child(0).
bool Activatable(SessionBus& bus, const std::string& name) {
    Value reply = bus.Call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                           "ListActivatableNames", nullptr, 5000);
    for (const std::string& n : reply.Child(0).Strings())
        if (n == name) return true;
    return false;
}

}  // namespace

const char* DisplayBackendName(DisplayBackend backend) {
    switch (backend) {
        case DisplayBackend::X11: return "X11";
        case DisplayBackend::Gnome: return "GNOME";
        case DisplayBackend::Portal: return "portal";
        default: return "none";
    }
}

DisplayBackendChoice ChooseDisplayBackend(const std::string& xDisplayName) {
    DisplayBackendChoice choice;
    if (!xDisplayName.empty()) {
        choice.reason = "the X display " + xDisplayName + " was given";
        return choice;
    }
    const std::string type = Env("XDG_SESSION_TYPE");
    const std::string wayland = Env("WAYLAND_DISPLAY");
    // A session type that is set outranks WAYLAND_DISPLAY: "x11" with "wayland-0" gives X11.
    const bool isWayland = type == "wayland" || (type.empty() && !wayland.empty());
    if (!isWayland) {
        choice.reason = type.empty() ? "no Wayland session (XDG_SESSION_TYPE and WAYLAND_DISPLAY are unset)"
                                     : "XDG_SESSION_TYPE is " + type;
        return choice;
    }
    const std::string session = type == "wayland" ? "XDG_SESSION_TYPE is wayland" : "WAYLAND_DISPLAY is " + wayland;
    // From here on X11 is no longer the fallback: a return before a service is found reports None.
    choice.backend = DisplayBackend::None;
    std::string why;
    if (!PipeWireAvailable(&why)) {
        choice.reason = session + ", but PipeWire cannot be loaded: " + why;
        return choice;
    }
    std::shared_ptr<SessionBus> bus = SessionBus::Open();
    if (!bus) {
        choice.reason = session + ", but " + GetLastDisplayErrorText();
        return choice;
    }
    // Both names need an owner; with ScreenCast alone the choice falls through to the portal.
    if (bus->NameHasOwner("org.gnome.Mutter.ScreenCast") && bus->NameHasOwner("org.gnome.Mutter.RemoteDesktop")) {
        choice.backend = DisplayBackend::Gnome;
        choice.reason = session + " and org.gnome.Mutter.ScreenCast is on the session bus";
        return choice;
    }
    // The startable names are asked for only when the portal is not already running.
    if (bus->NameHasOwner("org.freedesktop.portal.Desktop") || Activatable(*bus, "org.freedesktop.portal.Desktop")) {
        choice.backend = DisplayBackend::Portal;
        choice.reason = session + " and the desktop portal org.freedesktop.portal.Desktop is on the session bus";
        return choice;
    }
    choice.reason = session + ", but neither GNOME's org.gnome.Mutter.ScreenCast nor the desktop portal "
                              "org.freedesktop.portal.Desktop is on the session bus";
    return choice;
}

}  // namespace Os
