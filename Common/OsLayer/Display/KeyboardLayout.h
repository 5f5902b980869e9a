#pragma once
// The keys of a keyboard layout that type characters, with the Windows
// virtual-key code each one goes by: the viewer sends a key's code, the
// sharing side presses the key that has that code in its own layout. With
// the same layout on both sides every key arrives as itself, whatever it
// types (ä, ß, é, ñ, §, dead keys); a key that a layout does not give a
// character of the US layout still gets a code.
//
// The character keys are named by their place (the XKB key names TLDE,
// AE01..AE13, AD01..AD12, AC01..AC12, AB01..AB11, BKSL and LSGT; without
// XKB names the places of the evdev key codes). Their codes, from what the
// active group of the layout types at its first two levels:
// 1. a key that types a letter a..z: that letter's code (VK_A..VK_Z), as the
//    letters of a Windows layout follow what they type (Z and Y swap on a
//    German keyboard);
// 2. a key of the digit row that types a digit at one of its two levels: the
//    digit's code (the French row types digits with Shift);
// 3. a key that types one of ` - = [ ] \ ; ' , . / without Shift: the code of
//    the US key of that character (VK_OEM_3, VK_OEM_MINUS, ...);
// 4. any other key: the code of the US key at its place, when no key took it
//    yet (VK_OEM_3 only through rule 3: the viewer sends that key as Escape);
// 5. what is left: the place's own code, one of the OEM range or of those
//    Windows leaves unassigned, which Windows gives no US key (VK_OEM_8 for
//    TLDE, 0xE1 for AE11, ...). It is the same in every layout, so that it
//    names the place: a layout that has no key with such a code presses the
//    key at that place for it (a German ^ or ß arrives on a US layout as the
//    US key there, ` or -, as the other keys of no US character do).
// Each code goes to one character key at most, so that mapping is one to
// one. AltGr is the key that types the third-level shift (ISO_Level3_Shift or
// Mode_switch) wherever it sits (the right Alt key, or Caps Lock, Menu, ...
// by a layout option): each such key is VK_RMENU, and the sharing side
// presses the right Alt key where it is one, else the first of
// ISO_Level3_Shift, else that of Mode_switch. XKB's own holders of those
// modifiers (LVL3, MDSW), keys of no keyboard, are none of them.
//
// KeyboardLayoutWatcher follows a display's layout: it reads it again when
// the server reports a new keyboard, a new mapping or another active group.
// Neither class has a lock: each is used by one thread at a time.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "OsLayer/Display/DisplayConnection.h"

namespace Os {

class KeyboardLayout {
public:
    // A key of the layout: its X key code, its place (an XKB key name such as
    // "AC10"), and the keysyms of its first two levels in the active group
    // (0 for none).
    struct Key {
        uint32_t keycode = 0;
        std::string place;
        uint32_t level0 = 0;
        uint32_t level1 = 0;
    };

    KeyboardLayout() = default;
    // The layout of these keys; keys of other places are left out.
    explicit KeyboardLayout(const std::vector<Key>& keys);

    // The active group of the display's keyboard; false (layout empty) when
    // it cannot be read.
    bool Load(DisplayConnection& connection);

    // The code of a key code; 0 for a key that is not a character key.
    uint16_t VirtualKeyOf(uint32_t keycode) const;
    // The key code of a code: the key of the layout that has it, else, for
    // a place's own code (rule 5), the key at that place; 0 when there is
    // neither.
    uint32_t KeycodeOf(uint16_t virtualKey) const;
    bool IsEmpty() const { return m_entries.empty(); }

    // The place of an evdev-based X key code ("AE01" for 10; also the right
    // Alt key and the other modifier keys, "CAPS" for 66), empty for another
    // key.
    static std::string PlaceOfEvdevKeycode(uint32_t keycode);
    // The evdev-based X key code of the place a code names in every layout:
    // a place's own code (rule 5), and VK_OEM_102, which only the key beside
    // the left Shift (LSGT) gets; 0 for any other code (one that the keys of
    // other places may have, or none).
    static uint32_t EvdevKeycodeOfPlaceCode(uint16_t virtualKey);

private:
    struct Entry {
        uint32_t keycode;
        uint16_t virtualKey;
    };
    std::vector<Entry> m_entries;
    // The keys at the places whose own code no key of the layout has.
    std::vector<Entry> m_atOwnCode;
};

class KeyboardLayoutWatcher {
public:
    KeyboardLayoutWatcher() = default;
    ~KeyboardLayoutWatcher();
    KeyboardLayoutWatcher(const KeyboardLayoutWatcher&) = delete;
    KeyboardLayoutWatcher& operator=(const KeyboardLayoutWatcher&) = delete;

    // Follows the keyboard of this connection (asks the server for its
    // keyboard events there; the connection's other users read no events).
    void Attach(std::shared_ptr<DisplayConnection> connection);
    void Detach();
    // Opens the display by name (empty: $DISPLAY) when it is not the one
    // followed yet, or when that connection was lost; false when it cannot
    // (a name that could not be opened is not tried again until another
    // name is asked for).
    bool Follow(const std::string& displayName);

    // The current layout, read again when the server has reported a change
    // since; null without a connection or when the layout cannot be read.
    const KeyboardLayout* Current();

private:
    std::shared_ptr<DisplayConnection> m_connection;
    std::string m_followed;
    bool m_followedByName = false;
    int m_xkbEvent = -1;
    bool m_dirty = true;
    bool m_loaded = false;
    KeyboardLayout m_layout;
};

}  // namespace Os
