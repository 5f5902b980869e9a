#pragma once
// The drawing view's cursor shapes: CDirect2DCursorCache turns the other
// computer's cursor (a standard cursor by its IDC_ number, or a custom shape
// by its id) into a premultiplied 32-bit QImage with its hotspot, once per
// shape, and keeps it for later paints.
//
// The sixteen standard shapes are loaded up front from the Xcursor theme, by
// the X names that CCursorIdentifier maps to each number (the theme of
// XCURSOR_THEME, else "default", at XCURSOR_SIZE, else 24 pixels). Where the
// theme has no arrow, an arrow drawn in code stands in; other missing
// standard shapes draw nothing. Only the theme's files are read (no
// connection to an X server), so the shapes are the same on Wayland. Custom
// shapes are made from the shape's CreateIcon and kept by id: the first image
// of an id stays (the id is the key), a shape that cannot be made is not
// remembered (tried again at the next request), and at most
// kMaxCustomCursors shapes are kept, the least recently used going first.
//
// Used on the user-interface thread only; no lock.
#include <cstdint>
#include <string>
#include <unordered_map>

#include <QImage>

#include "Base/Dictionary.h"
#include "Base/Object.h"
#include "Base/SmartPtr.h"
#include "RemoteDisplay/Model/CursorState.h"

namespace RemoteDisplay {

class CDirect2DCursorData : public virtual Base::Object {
public:
    // A null image: ArgumentNullException "Argument bitmap is NULL".
    CDirect2DCursorData(QImage bitmap, unsigned long hotspotX, unsigned long hotspotY);

    const QImage& get_Bitmap() const { return m_bitmap; }
    unsigned long get_HotspotX() const { return m_hotspotX; }
    unsigned long get_HotspotY() const { return m_hotspotY; }

private:
    QImage m_bitmap;  // Format_ARGB32_Premultiplied
    unsigned long m_hotspotX;
    unsigned long m_hotspotY;
};

class CDirect2DCursorCache : public virtual Base::Object {
public:
    using CursorDictionary = Base::Dictionary<unsigned long, Base::SmartPtr<CDirect2DCursorData>>;

    static constexpr int kMaxCustomCursors = 256;

    // Both dictionaries empty. An empty theme: XCURSOR_THEME, else
    // "default"; a size of 0: XCURSOR_SIZE, else 24.
    explicit CDirect2DCursorCache(std::string theme = std::string(), int size = 0);

    // Empties both dictionaries and loads the standard shapes; returns 1.
    int Initialize();
    // The shape of a cursor state; null when it cannot be drawn (null
    // cursor, a standard number without a shape, a custom shape that cannot
    // be made).
    Base::SmartPtr<CDirect2DCursorData> GetCursorData(Base::SmartPtr<CCursorState> cursor);
    // A premultiplied image of an icon (straight ARGB values); null for an
    // empty or inconsistent icon.
    static Base::SmartPtr<CDirect2DCursorData> CreateCursorData(const CursorIcon& icon);
    // The arrow drawn in code, hotspot at its tip (0, 0).
    static Base::SmartPtr<CDirect2DCursorData> CreateDrawnArrow();

    Base::SmartPtr<CursorDictionary> get_StandardCursors() const { return m_standardCursors; }
    Base::SmartPtr<CursorDictionary> get_CustomCursors() const { return m_customCursors; }

private:
    // The theme image of the first of the X names of a standard number that
    // the theme has; null when it has none.
    Base::SmartPtr<CDirect2DCursorData> LoadThemeCursor(uint32_t cursorId);

    Base::SmartPtr<CursorDictionary> m_standardCursors;
    Base::SmartPtr<CursorDictionary> m_customCursors;
    std::unordered_map<unsigned long, uint64_t> m_lastUse;  // custom id -> use counter
    uint64_t m_useCounter = 0;
    std::string m_theme;
    int m_size;
};

}  // namespace RemoteDisplay
