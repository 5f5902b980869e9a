#pragma once
// The desktop's visual settings that screen sharing switches off while the
// screen is shown elsewhere: the stand-in for SystemParametersInfo and the
// desktop composition switch.
//
// Five settings; a backend that has no key for one reads it as failed, and
// nothing is changed for it. The GSettings backend (GIO) serves the GNOME
// schemas where they are installed: the wallpaper is
// org.gnome.desktop.background picture-options (off: 'none'), the user
// interface effects org.gnome.desktop.interface enable-animations (off:
// false); the other three have no key. Without a backend nothing changes.
//
// Values travel as text: the GSettings value printed in GVariant text form
// ("'zoom'", "true").
#include <memory>
#include <string>

namespace Os {

enum class DesktopSetting : int {
    FullWindowDrag = 0,
    Wallpaper = 1,
    UiEffects = 2,
    Animation = 3,
    Composition = 4,
};

class IDesktopSettings {
public:
    virtual ~IDesktopSettings() = default;
    // The current value; false when the setting is not available or cannot be read.
    virtual bool Read(DesktopSetting setting, std::string& value) = 0;
    // Sets a value read before or OffValue; false when it cannot be set.
    virtual bool Write(DesktopSetting setting, const std::string& value) = 0;
    // The value that switches the setting off.
    virtual std::string OffValue(DesktopSetting setting) = 0;
};

// GSettings where the GNOME desktop schemas are installed, else a backend
// with no setting at all. Never null.
std::shared_ptr<IDesktopSettings> CreateDesktopSettings();

// Whether the GNOME desktop schemas (org.gnome.desktop.background and
// org.gnome.desktop.interface) are installed.
bool HasGnomeDesktopSchemas();

}  // namespace Os
