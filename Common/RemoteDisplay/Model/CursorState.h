#pragma once
// The sharing computer's mouse pointer: CCursorState (position, flags and
// shape) and the custom shape CCustomCursorState (mask and colour images
// with a hotspot).
//
// Wire form of a cursor state (little-endian):
//   i32 x, i32 y, u32 flags, u32 cursorId, i32 hasCustom,
//   and when hasCustom is not 0: u32 id, u32 hotspotX, u32 hotspotY,
//   i32 hasMask, [mask image], i32 hasColor, [colour image]
// (images in the CBitmapImage wire form). A standard cursor is 20 bytes, a
// custom shape without images 36.
//
// Shapes that arrive from the peer are limited to kMaxCursorWidth x
// kMaxCursorHeight pixels (a monochrome mask holds two masks one above the
// other, hence the taller limit); a larger image refuses the whole state.
//
// States and shapes are never changed after construction.
#include <cstdint>
#include <memory>
#include <vector>

#include "Base/Object.h"
#include "Base/SmartPtr.h"
#include "Base/Stream.h"
#include "RemoteDisplay/Model/BitmapImage.h"

namespace RemoteDisplay {

// The numbers of the standard Windows cursors.
enum StandardCursor : uint32_t {
    IDC_ARROW = 32512,
    IDC_IBEAM = 32513,
    IDC_WAIT = 32514,
    IDC_CROSS = 32515,
    IDC_UPARROW = 32516,
    IDC_SIZE = 32640,
    IDC_ICON = 32641,
    IDC_SIZENWSE = 32642,
    IDC_SIZENESW = 32643,
    IDC_SIZEWE = 32644,
    IDC_SIZENS = 32645,
    IDC_SIZEALL = 32646,
    IDC_NO = 32648,
    IDC_HAND = 32649,
    IDC_APPSTARTING = 32650,
    IDC_HELP = 32651,
};

// The sixteen standard cursors in the order in which they are registered.
extern const uint32_t kStandardCursors[16];

// The cursor-information flag of a visible pointer.
constexpr uint32_t CURSOR_SHOWING = 0x1;

constexpr uint32_t kMaxCursorWidth = 256;
constexpr uint32_t kMaxCursorHeight = 512;

// A cursor shape ready for a pointer: width x height values 0xAARRGGBB,
// straight (not premultiplied) alpha, rows top-down, and the hotspot.
struct CursorIcon {
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t hotspotX = 0;
    uint32_t hotspotY = 0;
    std::vector<uint32_t> argb;
};

class CCustomCursorState : public virtual Base::Object {
public:
    CCustomCursorState(uint32_t id, uint32_t hotspotX, uint32_t hotspotY, Base::SmartPtr<CBitmapImage> maskImage,
                       Base::SmartPtr<CBitmapImage> colorImage)
        : m_id(id), m_hotspotX(hotspotX), m_hotspotY(hotspotY), m_maskImage(maskImage), m_colorImage(colorImage) {}

    uint32_t get_Id() const { return m_id; }
    uint32_t get_HotspotX() const { return m_hotspotX; }
    uint32_t get_HotspotY() const { return m_hotspotY; }
    Base::SmartPtr<CBitmapImage> get_MaskImage() const { return m_maskImage; }
    Base::SmartPtr<CBitmapImage> get_ColorImage() const { return m_colorImage; }

    // id, hotspot, then each image behind its presence flag. 0 as soon as an
    // image's Serialize returns 0 (what was written stays). Null s:
    // ArgumentNullException "Argument s is NULL".
    int Serialize(Base::Stream* s);
    // Reads id, hotspot and the present images; null when an image cannot be
    // read or exceeds the cursor size limit. Short read: IOException
    // "ReadPrimitive failed".
    static Base::SmartPtr<CCustomCursorState> Deserialize(Base::Stream* s);

    // Same id and hotspot, each present image copied.
    Base::SmartPtr<CCustomCursorState> Clone();

    // The shape as a 32-bit ARGB image. With a colour image: its pixels; when
    // their alpha bytes are all 0 (a cursor without alpha), a pixel is opaque
    // where the mask is black and transparent where it is white. Without a
    // colour image, a monochrome cursor: the mask's upper half is the AND
    // mask, its lower half the XOR mask (AND 1/XOR 0 transparent, AND 0/XOR 0
    // black, AND 0/XOR 1 white, AND 1/XOR 1, screen inversion, black). Null
    // when there is no image, an image is not 32 bits per pixel or is
    // inconsistent, the mask does not match the colour image's size, or a
    // monochrome mask has an odd height.
    std::unique_ptr<CursorIcon> CreateIcon();

private:
    uint32_t m_id;
    uint32_t m_hotspotX;
    uint32_t m_hotspotY;
    Base::SmartPtr<CBitmapImage> m_maskImage;
    Base::SmartPtr<CBitmapImage> m_colorImage;
};

class CCursorState : public virtual Base::Object {
public:
    // A standard cursor.
    CCursorState(int32_t x, int32_t y, uint32_t flags, uint32_t cursorId);
    // A custom shape; cursorId is 0. Null shape: ArgumentNullException
    // "Argument customCursorState is NULL".
    CCursorState(int32_t x, int32_t y, uint32_t flags, Base::SmartPtr<CCustomCursorState> customCursorState);

    int32_t get_X() const { return m_x; }
    int32_t get_Y() const { return m_y; }
    uint32_t get_Flags() const { return m_flags; }
    uint32_t get_CursorId() const { return m_cursorId; }
    Base::SmartPtr<CCustomCursorState> get_CustomCursorState() const { return m_custom; }

    // True only for a CCursorState with the same position, flags and shape.
    int Equals(Base::Object* other) override;
    // 1 when both are custom with equal id or both standard with equal
    // number; 0 otherwise and for null.
    int IsSameShape(Base::SmartPtr<CCursorState> other);

    Base::SmartPtr<CCursorState> Clone();

    // Null s: ArgumentNullException "Argument s is NULL".
    int Serialize(Base::Stream* s);
    // Null when a custom shape cannot be read; a custom state read back has
    // cursorId 0 whatever the wire held. Short read: IOException
    // "ReadPrimitive failed".
    static Base::SmartPtr<CCursorState> Deserialize(Base::Stream* s);

private:
    int32_t m_x;
    int32_t m_y;
    uint32_t m_flags;
    uint32_t m_cursorId;
    Base::SmartPtr<CCustomCursorState> m_custom;
};

}  // namespace RemoteDisplay
