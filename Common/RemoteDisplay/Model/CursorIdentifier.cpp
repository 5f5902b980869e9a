/*
 * Turns the X cursor image of a display into a cursor state that holds either a standard Windows
 * cursor number or a custom shape. A cursor is recognised first by its serial, then by its theme
 * name, and failing both its pixels are converted into a color and mask pair. Two caches keyed by
 * serial spare repeated work, and a use counter decides which custom shape gives way when that
 * cache is full. The custom cache and the use table must hold the same serials, so code that
 * changes one changes the other.
 */
#include "RemoteDisplay/Model/CursorIdentifier.h"

#include <vector>

#include "OsLayer/Display/ArgbImage.h"

namespace RemoteDisplay {

using Base::SmartPtr;

namespace {

// One row of the lookup table. Several names may share a number, but a name should occur once,
// because the search by name stops at the first match.
struct NamedCursor {
    std::string_view name;
    uint32_t number;
};

// The X cursor names (the classic font names and the freedesktop and CSS
// names of cursor themes) of the standard cursors.
constexpr NamedCursor kNamedCursors[] = {
    {"left_ptr", IDC_ARROW},          {"default", IDC_ARROW},
    {"arrow", IDC_ARROW},             {"top_left_arrow", IDC_ARROW},
    {"xterm", IDC_IBEAM},             {"text", IDC_IBEAM},
    {"ibeam", IDC_IBEAM},             {"watch", IDC_WAIT},
    {"wait", IDC_WAIT},               {"crosshair", IDC_CROSS},
    {"cross", IDC_CROSS},             {"tcross", IDC_CROSS},
    {"up_arrow", IDC_UPARROW},        {"sb_up_arrow", IDC_UPARROW},
    {"center_ptr", IDC_UPARROW},      {"icon", IDC_ICON},
    {"nwse-resize", IDC_SIZENWSE},    {"bd_double_arrow", IDC_SIZENWSE},
    {"size_fdiag", IDC_SIZENWSE},     {"top_left_corner", IDC_SIZENWSE},
    {"bottom_right_corner", IDC_SIZENWSE}, {"nw-resize", IDC_SIZENWSE},
    {"se-resize", IDC_SIZENWSE},      {"nesw-resize", IDC_SIZENESW},
    {"fd_double_arrow", IDC_SIZENESW}, {"size_bdiag", IDC_SIZENESW},
    {"top_right_corner", IDC_SIZENESW}, {"bottom_left_corner", IDC_SIZENESW},
    {"ne-resize", IDC_SIZENESW},      {"sw-resize", IDC_SIZENESW},
    {"ew-resize", IDC_SIZEWE},        {"sb_h_double_arrow", IDC_SIZEWE},
    {"size_hor", IDC_SIZEWE},         {"h_double_arrow", IDC_SIZEWE},
    {"col-resize", IDC_SIZEWE},       {"left_side", IDC_SIZEWE},
    {"right_side", IDC_SIZEWE},       {"e-resize", IDC_SIZEWE},
    {"w-resize", IDC_SIZEWE},         {"ns-resize", IDC_SIZENS},
    {"sb_v_double_arrow", IDC_SIZENS}, {"size_ver", IDC_SIZENS},
    {"v_double_arrow", IDC_SIZENS},   {"row-resize", IDC_SIZENS},
    {"top_side", IDC_SIZENS},         {"bottom_side", IDC_SIZENS},
    {"n-resize", IDC_SIZENS},         {"s-resize", IDC_SIZENS},
    {"fleur", IDC_SIZEALL},           {"size_all", IDC_SIZEALL},
    {"all-scroll", IDC_SIZEALL},      {"move", IDC_SIZEALL},
    {"not-allowed", IDC_NO},          {"crossed_circle", IDC_NO},
    {"forbidden", IDC_NO},            {"no-drop", IDC_NO},
    {"circle", IDC_NO},               {"hand2", IDC_HAND},
    {"hand1", IDC_HAND},              {"hand", IDC_HAND},
    {"pointer", IDC_HAND},            {"pointing_hand", IDC_HAND},
    {"left_ptr_watch", IDC_APPSTARTING}, {"progress", IDC_APPSTARTING},
    {"half-busy", IDC_APPSTARTING},   {"question_arrow", IDC_HELP},
    {"help", IDC_HELP},               {"whats_this", IDC_HELP},
    {"left_ptr_help", IDC_HELP},
};

}  // namespace

CCursorIdentifier::CCursorIdentifier()
    : m_standardCursors(new StandardCursorMap()), m_customCursors(new CustomCursorMap()) {}

// Registers nothing, but forgets what was learned about serials, so the next cursor is identified
// afresh. The use counter runs on, which is harmless because only the order of its values counts.
int CCursorIdentifier::RegisterSystemCursors() {
    m_standardCursors->Clear();
    m_customCursors->Clear();
    m_lastUse.clear();
    return 1;
}

// The match is exact and case-sensitive. 0 means no match, and IdentifyCursor relies on that, so
// no row may carry the number 0.
uint32_t CCursorIdentifier::StandardCursorForName(std::string_view name) {
    for (const auto& c : kNamedCursors)
        if (c.name == name) return c.number;
    return 0;
}

// The names come in table order, so a caller trying them in turn begins with "left_ptr" for
// IDC_ARROW. The views refer to string literals and stay valid after the call; an unknown number
// gives an empty list.
std::vector<std::string_view> CCursorIdentifier::NamesForStandardCursor(uint32_t number) {
    std::vector<std::string_view> names;
    for (const auto& c : kNamedCursors)
        if (c.number == number) names.push_back(c.name);
    return names;
}

SmartPtr<CCustomCursorState> CCursorIdentifier::GetCustomCursorState(const Os::CursorImage& cursor) {
    const uint64_t handle = cursor.serial;
    SmartPtr<CCustomCursorState> cached;
    // A hit is returned without looking at the pixels, so a serial must keep standing for the same
    // image until the caches are cleared.
    if (m_customCursors->TryGetValue(handle, cached)) {
        m_lastUse[handle] = ++m_useCounter;
        return cached;
    }
    const uint32_t w = cursor.width, h = cursor.height;
    // The bounds are checked before the pixel count is formed, so an empty or oversized image
    // costs no allocation.
    if (w == 0 || h == 0 || w > kMaxCursorWidth || h > kMaxCursorHeight) return nullptr;
    const size_t count = static_cast<size_t>(w) * h;
    // Too few pixels means no shape; surplus ones are ignored by the copy below.
    if (cursor.argb.size() < count) return nullptr;
    std::vector<uint32_t> pixels(cursor.argb.begin(), cursor.argb.begin() + static_cast<ptrdiff_t>(count));
    // X cursor pixels are premultiplied by alpha, so a half-transparent full red is stored with
    // red near 128 and returns to about 255 here. The work is done on a copy because the caller's
    // image is const.
    Os::UnpremultiplyArgb(pixels);
    std::vector<uint32_t> mask(count);
    // White marks fully transparent pixels, black the rest. Alpha 0 gives 0x00FFFFFF, while even
    // alpha 1 gives 0, leaving such pixels to the color image.
    for (size_t i = 0; i < count; ++i) mask[i] = (pixels[i] >> 24) == 0 ? 0x00FFFFFFu : 0u;
    SmartPtr<CBitmapImage> colorImage = new CBitmapImage();
    SmartPtr<CBitmapImage> maskImage = new CBitmapImage();
    if (!colorImage->CopyFromArgb(pixels, w, h) || !maskImage->CopyFromArgb(mask, w, h)) return nullptr;
    // The state carries the low 32 bits of the serial, while the caches use all 64: serial
    // 0x100000005 is cached whole but passed on as 5.
    SmartPtr<CCustomCursorState> shape = new CCustomCursorState(static_cast<uint32_t>(handle & 0xFFFFFFFFu),
                                                                cursor.xhot, cursor.yhot, maskImage, colorImage);
    // Room is made before the insertion, so the cache does not grow past kMaxCustomCursors. The
    // entry with the smallest counter value is the one unused for longest.
    if (m_customCursors->get_Count() >= kMaxCustomCursors && !m_lastUse.empty()) {
        auto oldest = m_lastUse.begin();
        for (auto it = m_lastUse.begin(); it != m_lastUse.end(); ++it)
            if (it->second < oldest->second) oldest = it;
        // The shape is removed first because its key is read through the iterator, which the erase
        // below invalidates.
        m_customCursors->Remove(oldest->first);
        m_lastUse.erase(oldest);
    }
    m_customCursors->set_Item(handle, shape);
    m_lastUse[handle] = ++m_useCounter;
    return shape;
}

// The result is not null: a cursor without a known name or usable pixels is shown as the arrow.
SmartPtr<CCursorState> CCursorIdentifier::IdentifyCursor(const Os::CursorImage& cursor) {
    const uint64_t handle = cursor.serial;
    uint64_t number = 0;
    if (m_standardCursors->TryGetValue(handle, number))
        return new CCursorState(cursor.x, cursor.y, CURSOR_SHOWING, static_cast<uint32_t>(number));
    if (const uint32_t named = StandardCursorForName(cursor.name)) {
        // The whole cache is dropped when full, without tracking use, since an entry can be
        // regained by a name lookup.
        if (m_standardCursors->get_Count() >= kMaxStandardSerials) m_standardCursors->Clear();
        m_standardCursors->set_Item(handle, named);
        return new CCursorState(cursor.x, cursor.y, CURSOR_SHOWING, named);
    }
    SmartPtr<CCustomCursorState> shape = GetCustomCursorState(cursor);
    if (shape) return new CCursorState(cursor.x, cursor.y, CURSOR_SHOWING, shape);
    // The fallback is not cached, so the same serial is tried again on the next call.
    return new CCursorState(cursor.x, cursor.y, CURSOR_SHOWING, static_cast<uint32_t>(IDC_ARROW));
}

// Null here means that the cursor image could not be fetched, not that the cursor is unknown.
SmartPtr<CCursorState> CCursorIdentifier::GetCurrentCursorState(Os::DisplayConnection& connection) {
    Os::CursorImage image;
    if (!Os::GetCursorImage(connection, image)) return nullptr;
    return IdentifyCursor(image);
}

}  // namespace RemoteDisplay
