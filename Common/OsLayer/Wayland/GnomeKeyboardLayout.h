#pragma once
// The keyboard layout a GNOME compositor types with, so that the sharing
// side can press a character key by its key code as the same key of the
// same layout (see KeyboardLayout.h for the codes of a layout's keys).
//
// No interface of the compositor names its layout; its settings do, the ones
// GNOME builds the compositor's keymap from:
// - GNOME's shell types with the current input source of
//   org.gnome.desktop.input-sources: the first of `mru-sources` (the most
//   recently used first) that is still one of `sources`, else the first of
//   `sources`. An XKB source names a layout ("de") or a layout and its
//   variant ("de+nodeadkeys"), typed with the options of `xkb-options`; an
//   input method's source ("ibus") names none that can be known here.
// - With no source at all (mutter without GNOME's shell, or a user who never
//   chose one), the system's keyboard: X11Layout, X11Variant and X11Options
//   of org.freedesktop.locale1 on the system bus, which mutter takes as it
//   starts. Of a list of layouts there ("us,de") the first is active.
// The layout is compiled from those names with the XKB rules "evdev" as the
// compositor does (libxkbcommon, opened on first use as GIO is).
//
// GnomeKeyboardLayout reads the input sources at each Current (GSettings
// reads its database without a round trip), so that it follows the user's
// switch of input source; it reads the system's keyboard once (mutter reads
// it only as it starts), and compiles a layout again only when the names
// change. It is used by one thread at a time.
#include <string>
#include <utility>
#include <vector>

#include "OsLayer/Display/KeyboardLayout.h"

typedef struct _GSettings GSettings;

namespace Os {

// XKB names of a keymap; options separated by commas.
struct XkbNames {
    std::string layout, variant, options;
    bool operator==(const XkbNames&) const = default;
    // "de", "de(nodeadkeys)", with the options after a space, for logs.
    std::string Describe() const;
};

// GNOME's input sources: (type, id) pairs such as ("xkb", "de+nodeadkeys")
// or ("ibus", "anthy").
struct GnomeInputSources {
    std::vector<std::pair<std::string, std::string>> sources, mostRecentlyUsed;
    std::vector<std::string> xkbOptions;
};

// The names GNOME's compositor types with: its current input source, or,
// when there is none, the system's keyboard (null when that cannot be read).
// False, with `why`, when they name no XKB layout.
bool ChooseGnomeKeyboard(const GnomeInputSources& sources, const XkbNames* systemKeyboard, XkbNames& chosen,
                         std::string& why);

// The keys of the layout compiled from `names` (rules "evdev", model
// "pc105+inet"), in its first group: each key with its XKB name and the
// keysyms of its first two levels. False with `why` when it cannot be
// compiled.
bool CompileKeyboardKeys(const XkbNames& names, std::vector<KeyboardLayout::Key>& keys, std::string& why);

class GnomeKeyboardLayout {
public:
    GnomeKeyboardLayout() = default;
    ~GnomeKeyboardLayout();
    GnomeKeyboardLayout(const GnomeKeyboardLayout&) = delete;
    GnomeKeyboardLayout& operator=(const GnomeKeyboardLayout&) = delete;

    // The layout the compositor types with now; null when it cannot be known
    // (Describe says why).
    const KeyboardLayout* Current();
    // The layout's names, or why there is none: for the log. Counts up with
    // each change of what Current found (a new layout, or none).
    const std::string& Describe() const { return m_description; }
    unsigned Changes() const { return m_changes; }

private:
    bool ReadInputSources(GnomeInputSources& sources);
    const XkbNames* SystemKeyboard();
    void Settle(bool known, const std::string& description);

    GSettings* m_settings = nullptr;
    bool m_settingsOpened = false;
    XkbNames m_system;
    bool m_systemRead = false, m_systemKnown = false;
    // The names last compiled, and what came of them.
    XkbNames m_names;
    bool m_compiled = false, m_known = false;
    KeyboardLayout m_layout;
    std::string m_description;
    unsigned m_changes = 0;
};

}  // namespace Os
