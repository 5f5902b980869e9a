#pragma once
// CCursorIdentifier: turns the sharing computer's current cursor into a
// cursor state: one of the sixteen standard cursors, or a custom shape built
// once per cursor and cached.
//
// On X11 the cursor comes from XFixes. Its serial (equal serials, equal
// shapes) plays the part of the cursor handle and keys both dictionaries; a
// cursor made from a named theme cursor is recognised by its X name
// ("left_ptr" is IDC_ARROW, "xterm" IDC_IBEAM, "watch" IDC_WAIT, ...), and
// its serial is then remembered as that standard cursor. Any other cursor
// becomes a custom shape: its pixels with straight alpha as the colour image
// and a mask that is white where the cursor is transparent.
//
// Both dictionaries are bounded, as every new serial (an animated cursor
// makes one per frame) adds an entry: at most kMaxCustomCursors shapes are
// kept, the least recently used going first (one that comes back is built
// again), and at most kMaxStandardSerials serials of standard cursors (they
// are forgotten together and learnt again from their names).
//
// No lock: the owner serialises all calls.
#include <cstdint>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "Base/Dictionary.h"
#include "Base/Object.h"
#include "Base/SmartPtr.h"
#include "OsLayer/Display/Cursor.h"
#include "OsLayer/Display/DisplayConnection.h"
#include "RemoteDisplay/Model/CursorState.h"

namespace RemoteDisplay {

class CCursorIdentifier : public virtual Base::Object {
public:
    using StandardCursorMap = Base::Dictionary<uint64_t, uint64_t>;
    using CustomCursorMap = Base::Dictionary<uint64_t, Base::SmartPtr<CCustomCursorState>>;

    static constexpr int kMaxCustomCursors = 64;
    static constexpr int kMaxStandardSerials = 1024;

    // Both dictionaries empty.
    CCursorIdentifier();

    // Cursor handle (here the XFixes serial) to standard cursor number.
    Base::SmartPtr<StandardCursorMap> get_StandardCursors() const { return m_standardCursors; }
    Base::SmartPtr<CustomCursorMap> get_CustomCursors() const { return m_customCursors; }

    // Empties both dictionaries (called when sharing starts and after a
    // switch of desktop); the standard cursors are learnt again from their
    // names as they appear. Returns 1.
    int RegisterSystemCursors();

    // The standard cursor number of an X cursor name; 0 for another name.
    static uint32_t StandardCursorForName(std::string_view name);
    // The X cursor names of a standard cursor number, the usual theme name
    // first; empty for another number.
    static std::vector<std::string_view> NamesForStandardCursor(uint32_t number);

    // The cached shape for the cursor's serial, or a new one built from its
    // pixels and cached. Null (nothing cached) for a cursor without pixels,
    // with fewer values than its size needs, or larger than kMaxCursorWidth
    // x kMaxCursorHeight.
    Base::SmartPtr<CCustomCursorState> GetCustomCursorState(const Os::CursorImage& cursor);

    // The cursor state of a cursor image: position, CURSOR_SHOWING, and the
    // standard number known for its serial or name, else its custom shape,
    // else the arrow.
    Base::SmartPtr<CCursorState> IdentifyCursor(const Os::CursorImage& cursor);

    // The same for the display's current cursor; null when it cannot be read
    // (Os::GetLastError tells why).
    Base::SmartPtr<CCursorState> GetCurrentCursorState(Os::DisplayConnection& connection);

private:
    Base::SmartPtr<StandardCursorMap> m_standardCursors;
    Base::SmartPtr<CustomCursorMap> m_customCursors;
    std::unordered_map<uint64_t, uint64_t> m_lastUse;  // custom serial -> use counter
    uint64_t m_useCounter = 0;
};

}  // namespace RemoteDisplay
