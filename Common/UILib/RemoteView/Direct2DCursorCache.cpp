/*
 * Turns cursor states into drawable images and keeps them in two tables, one filled by Initialize
 * from the Xcursor theme, the other filled on demand by GetCursorData. Both tables hold
 * CDirect2DCursorData objects whose pixels are premultiplied and whose hotspot lies inside the
 * bitmap. Initialize has to run before a standard cursor can be found; a custom shape is found or
 * built without it. m_lastUse holds a use number for each kept custom shape and decides which one
 * makes room when that table is full.
 */
#include "UILib/RemoteView/Direct2DCursorCache.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>


#include <X11/Xcursor/Xcursor.h>

#include "Base/Exception.h"
#include "RemoteDisplay/Model/CursorIdentifier.h"

namespace RemoteDisplay {

using Base::SmartPtr;

CDirect2DCursorData::CDirect2DCursorData(QImage bitmap, unsigned long hotspotX, unsigned long hotspotY)
    : m_bitmap(std::move(bitmap)), m_hotspotX(hotspotX), m_hotspotY(hotspotY) {
    // The check reads the member because the parameter has already been moved from.
    if (m_bitmap.isNull()) HV_THROW(new Base::ArgumentNullException(u"Argument bitmap is NULL"));
}

CDirect2DCursorCache::CDirect2DCursorCache(std::string theme, int size)
    : m_standardCursors(new CursorDictionary()), m_customCursors(new CursorDictionary()), m_theme(std::move(theme)),
      m_size(size) {
    if (m_theme.empty()) {
        const char* env = std::getenv("XCURSOR_THEME");
        m_theme = env && *env ? env : "default";
    }
    // atoi gives 0 for text that is no number, so an unusable XCURSOR_SIZE ends at 24 just like a
    // missing one: "48" gives 48, while "abc" and "1000" both give 24. A positive size passed by
    // the caller skips this limit.
    if (m_size <= 0) {
        const char* env = std::getenv("XCURSOR_SIZE");
        m_size = env ? std::atoi(env) : 0;
        if (m_size <= 0 || m_size > 512) m_size = 24;
    }
}

int CDirect2DCursorCache::Initialize() {
    m_standardCursors->Clear();
    m_customCursors->Clear();
    // The use numbers go together with the custom shapes; one left behind could later be picked as
    // the oldest although its shape is no longer kept.
    m_lastUse.clear();
    for (uint32_t id : kStandardCursors) {
        SmartPtr<CDirect2DCursorData> data = LoadThemeCursor(id);
        if (!data && id == IDC_ARROW) data = CreateDrawnArrow();
        if (data) m_standardCursors->set_Item(id, data);
    }
    return 1;
}

SmartPtr<CDirect2DCursorData> CDirect2DCursorCache::LoadThemeCursor(uint32_t cursorId) {
    for (std::string_view name : CCursorIdentifier::NamesForStandardCursor(cursorId)) {
        const std::string n(name);
        XcursorImage* image = XcursorLibraryLoadImage(n.c_str(), m_theme.c_str(), m_size);
        if (!image) continue;
        SmartPtr<CDirect2DCursorData> data;
        if (image->width > 0 && image->height > 0 && image->width <= kMaxCursorWidth &&
            image->height <= kMaxCursorWidth) {
            // Xcursor pixels are premultiplied ARGB, the layout of the format.
            QImage bitmap(static_cast<int>(image->width), static_cast<int>(image->height),
                          QImage::Format_ARGB32_Premultiplied);
            if (!bitmap.isNull()) {
                for (int y = 0; y < bitmap.height(); ++y)
                    std::memcpy(bitmap.scanLine(y), image->pixels + static_cast<size_t>(y) * image->width,
                                image->width * 4u);
                // The hotspot is held to the last column and row. The subtraction cannot wrap
                // because a zero width or height was refused above.
                const unsigned long hx = std::min<unsigned long>(image->xhot, image->width - 1);
                const unsigned long hy = std::min<unsigned long>(image->yhot, image->height - 1);
                data = new CDirect2DCursorData(std::move(bitmap), hx, hy);
            }
        }
        // Reached for a refused image too, after which the next name is tried. The QImage has its
        // own copy of the pixels by now.
        XcursorImageDestroy(image);
        if (data) return data;
    }
    return nullptr;
}

SmartPtr<CDirect2DCursorData> CDirect2DCursorCache::CreateCursorData(const CursorIcon& icon) {
    if (icon.width == 0 || icon.height == 0 || icon.width > kMaxCursorWidth || icon.height > kMaxCursorHeight)
        return nullptr;
    // The product is formed in size_t. A 32 by 32 icon needs 1024 values; surplus values are
    // ignored.
    if (icon.argb.size() < static_cast<size_t>(icon.width) * icon.height) return nullptr;
    QImage straight(static_cast<int>(icon.width), static_cast<int>(icon.height), QImage::Format_ARGB32);
    if (straight.isNull()) return nullptr;
    for (uint32_t y = 0; y < icon.height; ++y)
        std::memcpy(straight.scanLine(static_cast<int>(y)), icon.argb.data() + static_cast<size_t>(y) * icon.width,
                    icon.width * 4u);
    // Scales each colour by its alpha: 0x80FF0000, half-transparent red, becomes 0x80800000.
    QImage premultiplied = straight.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    if (premultiplied.isNull()) return nullptr;
    return new CDirect2DCursorData(std::move(premultiplied), std::min(icon.hotspotX, icon.width - 1),
                                   std::min(icon.hotspotY, icon.height - 1));
}

SmartPtr<CDirect2DCursorData> CDirect2DCursorCache::CreateDrawnArrow() {
    // The classic arrow: a white body in a black outline, tip at (0, 0).
    static const char* const kRows[] = {
        "B           ", "BB          ", "BWB         ", "BWWB        ", "BWWWB       ",
        "BWWWWB      ", "BWWWWWB     ", "BWWWWWWB    ", "BWWWWWWWB   ", "BWWWWWWWWB  ",
        "BWWWWWWWWWB ", "BWWWWWWBBBBB", "BWWWBWWB    ", "BWWB BWWB   ", "BWB  BWWB   ",
        "BB    BWWB  ", "B     BWWB  ", "       BWWB ", "        BB  ",
    };
    QImage bitmap(12, 19, QImage::Format_ARGB32_Premultiplied);
    bitmap.fill(Qt::transparent);
    for (int y = 0; y < 19; ++y)
        for (int x = 0; x < 12; ++x) {
            // Opaque black and white have the same value in straight and premultiplied form, so
            // they are written unconverted.
            if (kRows[y][x] == 'B') bitmap.setPixel(x, y, 0xFF000000u);
            if (kRows[y][x] == 'W') bitmap.setPixel(x, y, 0xFFFFFFFFu);
        }
    return new CDirect2DCursorData(std::move(bitmap), 0, 0);
}

SmartPtr<CDirect2DCursorData> CDirect2DCursorCache::GetCursorData(SmartPtr<CCursorState> cursor) {
    if (!cursor) return nullptr;
    SmartPtr<CCustomCursorState> custom = cursor->get_CustomCursorState();
    if (custom) {
        const unsigned long id = custom->get_Id();
        SmartPtr<CDirect2DCursorData> data;
        if (m_customCursors->TryGetValue(id, data)) {
            // A hit renews the use number, which keeps a shape in regular use from becoming the
            // oldest.
            m_lastUse[id] = ++m_useCounter;
            return data;
        }
        std::unique_ptr<CursorIcon> icon = custom->CreateIcon();
        if (!icon) return nullptr;
        data = CreateCursorData(*icon);
        if (!data) return nullptr;  // not remembered: tried again next time
        // Room is made only once the new shape exists, so a failed one costs no kept shape. With
        // 256 kept, the entry with the lowest use number goes, and the insertion below brings the
        // count back to 256.
        if (m_customCursors->get_Count() >= kMaxCustomCursors) {
            auto oldest = m_lastUse.begin();
            for (auto it = m_lastUse.begin(); it != m_lastUse.end(); ++it)
                if (it->second < oldest->second) oldest = it;
            if (oldest != m_lastUse.end()) {
                m_customCursors->Remove(oldest->first);
                m_lastUse.erase(oldest);
            }
        }
        m_customCursors->set_Item(id, data);
        m_lastUse[id] = ++m_useCounter;
        return data;
    }
    SmartPtr<CDirect2DCursorData> data;
    // Standard shapes carry no use number and are not displaced by custom ones.
    if (m_standardCursors->TryGetValue(cursor->get_CursorId(), data)) return data;
    return nullptr;
}

}  // namespace RemoteDisplay
