#pragma once
// CSystemSettingsAdjuster: switches a chosen set of the desktop's visual
// settings off while the screen is shown on the other computer, and puts back
// exactly those it changed.
//
// So that a crash while adjusted does not leave the user's settings changed,
// every value is written to a journal before its setting is switched off:
// $XDG_STATE_HOME/halvern-share/adjusted-settings (~/.local/state when the
// variable is unset), mode 0600, one line per setting
// "<pid> <start time> <setting> <saved value>", replaced as a whole (written
// under a temporary name, synced, renamed). Restore removes the lines of the
// settings it put back, and only those: another adjuster of the process (the
// application core's beside a display window's) keeps its own. The lines of
// processes that have ended are put back and removed by RecoverAtStartup,
// which the application calls when it starts; the first Adjust of a process
// runs the same recovery when that call was not made.
//
// No lock: callers must not run Adjust and Restore of one adjuster at once.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Base/Object.h"
#include "OsLayer/Display/DesktopSettings.h"
#include "Platform/OSVersion.h"

namespace RemoteDisplay {

class CSystemSettingsAdjuster : public virtual Base::Object {
public:
    static constexpr uint32_t AdjustFullWindowDrag = 0x1;
    static constexpr uint32_t AdjustWallpaper = 0x2;
    static constexpr uint32_t AdjustUiEffects = 0x4;
    static constexpr uint32_t AdjustDwmComposition = 0x8;
    static constexpr uint32_t AdjustAnimation = 0x10;
    static constexpr uint32_t AdjustAll = 0xFFFF;

    // settings: null for Os::CreateDesktopSettings(); version: the running
    // system when null.
    explicit CSystemSettingsAdjuster(uint32_t flags, std::shared_ptr<Os::IDesktopSettings> settings = nullptr,
                                     const Platform::OSVersionFacts* version = nullptr);
    ~CSystemSettingsAdjuster() override;

    // Switches the flagged settings off unless already adjusted; always 1.
    int Adjust();
    // Puts back what Adjust changed; 0 when nothing is adjusted, else 1.
    int Restore();
    int IsAdjusted() const { return m_adjusted; }

    // The start-up call of the application: puts back every setting that an
    // adjuster of a process that has ended (crashed, killed) left switched
    // off, through the desktop's settings (Os::CreateDesktopSettings), and
    // removes those journal lines; lines of processes that still run stay.
    // Call it once when the application starts, before the screen is shared;
    // it needs no adjuster, and the first Adjust of the process then does not
    // recover again. The number of settings put back.
    static int RecoverAtStartup();
    // The recovery itself, through the given settings (RecoverJournal() with
    // Os::CreateDesktopSettings()); the number of lines restored.
    static int RecoverJournal(Os::IDesktopSettings& settings);
    static int RecoverJournal();
    // The journal's path ("" when neither XDG_STATE_HOME nor HOME is set).
    static std::string JournalPath();

private:
    struct Saved {
        int changed = 0;
        std::string value;
    };
    void SwitchOff(Os::DesktopSetting setting, Saved& saved);

    int m_adjusted = 0;
    uint32_t m_flags;
    std::shared_ptr<Os::IDesktopSettings> m_settings;
    Platform::COSVersion m_version;
    Saved m_saved[5];
};

}  // namespace RemoteDisplay
