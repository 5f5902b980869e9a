#include "RemoteDisplay/Model/CursorState.h"

#include <cstring>

#include "Base/Exception.h"
#include "Base/StreamUtil.h"

namespace RemoteDisplay {

using Base::SmartPtr;

const uint32_t kStandardCursors[16] = {IDC_ARROW,    IDC_IBEAM,    IDC_WAIT,   IDC_CROSS,
                                       IDC_UPARROW,  IDC_SIZE,     IDC_ICON,   IDC_SIZENWSE,
                                       IDC_SIZENESW, IDC_SIZEWE,   IDC_SIZENS, IDC_SIZEALL,
                                       IDC_NO,       IDC_HAND,     IDC_APPSTARTING, IDC_HELP};

namespace {

// Reads one cursor image; null when the image reader refuses it or it is
// larger than a cursor may be. On a seekable stream the size is looked at
// before the pixels are read.
SmartPtr<CBitmapImage> ReadCursorImage(Base::Stream* s) {
    if (s->get_CanSeek()) {
        const int64_t start = s->get_Position();
        uint32_t header[2] = {0, 0};
        Base::ReadPrimitive(s, header[0]);
        Base::ReadPrimitive(s, header[1]);
        if (header[0] > kMaxCursorWidth || header[1] > kMaxCursorHeight) return nullptr;
        s->Seek(start, Base::SeekOrigin::Begin);
    }
    SmartPtr<CBitmapImage> img = new CBitmapImage();
    if (!img->Deserialize(s)) return nullptr;
    if (img->get_Width() > kMaxCursorWidth || img->get_Height() > kMaxCursorHeight) return nullptr;
    return img;
}

int WriteOptionalImage(Base::Stream* s, CBitmapImage* img) {
    const int32_t present = img ? 1 : 0;
    Base::WritePrimitive(s, present);
    if (img && !img->Serialize(s)) return 0;
    return 1;
}

// Pixel (x, y) of a consistent 32-bit image as 0xAARRGGBB (bytes B, G, R, A).
uint32_t Pixel(CBitmapImage* img, uint32_t x, uint32_t y) {
    uint32_t v;
    std::memcpy(&v, img->get_Bits()->get_Data() + y * img->get_Stride() + static_cast<uint64_t>(x) * 4, 4);
    return v;
}

bool Usable32(CBitmapImage* img) {
    return img && img->get_BitsPerPixel() == 32 && img->get_Width() > 0 && img->get_Height() > 0 &&
           img->get_Bits() &&
           img->get_Bits()->get_Length() == CBitmapImage::ImageSize(img->get_Width(), img->get_Height(), 32);
}

}  // namespace

int CCustomCursorState::Serialize(Base::Stream* s) {
    Base::WritePrimitive(s, m_id);
    Base::WritePrimitive(s, m_hotspotX);
    Base::WritePrimitive(s, m_hotspotY);
    if (!WriteOptionalImage(s, m_maskImage.Get())) return 0;
    return WriteOptionalImage(s, m_colorImage.Get());
}

SmartPtr<CCustomCursorState> CCustomCursorState::Deserialize(Base::Stream* s) {
    uint32_t id = 0, hx = 0, hy = 0;
    Base::ReadPrimitive(s, id);
    Base::ReadPrimitive(s, hx);
    Base::ReadPrimitive(s, hy);
    SmartPtr<CBitmapImage> images[2];
    for (auto& img : images) {
        int32_t present = 0;
        Base::ReadPrimitive(s, present);
        if (!present) continue;
        img = ReadCursorImage(s);
        if (!img) return nullptr;
    }
    return new CCustomCursorState(id, hx, hy, images[0], images[1]);
}

SmartPtr<CCustomCursorState> CCustomCursorState::Clone() {
    return new CCustomCursorState(m_id, m_hotspotX, m_hotspotY, m_maskImage ? m_maskImage->Clone() : nullptr,
                                  m_colorImage ? m_colorImage->Clone() : nullptr);
}

std::unique_ptr<CursorIcon> CCustomCursorState::CreateIcon() {
    CBitmapImage* mask = m_maskImage.Get();
    CBitmapImage* color = m_colorImage.Get();
    if (!mask && !color) return nullptr;
    if ((mask && !Usable32(mask)) || (color && !Usable32(color))) return nullptr;
    auto icon = std::make_unique<CursorIcon>();
    icon->hotspotX = m_hotspotX;
    icon->hotspotY = m_hotspotY;
    // A mask pixel is "set" (1) when its colour bytes are not black.
    auto maskBit = [](uint32_t v) { return (v & 0x00FFFFFFu) != 0; };
    if (color) {
        const uint32_t w = color->get_Width(), h = color->get_Height();
        if (mask && (mask->get_Width() != w || mask->get_Height() < h)) return nullptr;
        icon->width = w;
        icon->height = h;
        icon->argb.resize(static_cast<size_t>(w) * h);
        bool anyAlpha = false;
        for (uint32_t y = 0; y < h && !anyAlpha; ++y)
            for (uint32_t x = 0; x < w; ++x)
                if (Pixel(color, x, y) >> 24) {
                    anyAlpha = true;
                    break;
                }
        for (uint32_t y = 0; y < h; ++y) {
            for (uint32_t x = 0; x < w; ++x) {
                uint32_t v = Pixel(color, x, y);
                if (!anyAlpha) {
                    const bool transparent = mask && maskBit(Pixel(mask, x, y));
                    v = transparent ? 0 : (0xFF000000u | (v & 0x00FFFFFFu));
                }
                icon->argb[static_cast<size_t>(y) * w + x] = v;
            }
        }
        return icon;
    }
    const uint32_t w = mask->get_Width(), fullHeight = mask->get_Height();
    if (fullHeight % 2 != 0) return nullptr;
    const uint32_t h = fullHeight / 2;
    icon->width = w;
    icon->height = h;
    icon->argb.resize(static_cast<size_t>(w) * h);
    for (uint32_t y = 0; y < h; ++y) {
        for (uint32_t x = 0; x < w; ++x) {
            const bool andBit = maskBit(Pixel(mask, x, y));
            const bool xorBit = maskBit(Pixel(mask, x, y + h));
            uint32_t v;
            if (andBit && !xorBit)
                v = 0;
            else if (!andBit && xorBit)
                v = 0xFFFFFFFFu;
            else
                v = 0xFF000000u;
            icon->argb[static_cast<size_t>(y) * w + x] = v;
        }
    }
    return icon;
}

CCursorState::CCursorState(int32_t x, int32_t y, uint32_t flags, uint32_t cursorId)
    : m_x(x), m_y(y), m_flags(flags), m_cursorId(cursorId) {}

CCursorState::CCursorState(int32_t x, int32_t y, uint32_t flags, SmartPtr<CCustomCursorState> customCursorState)
    : m_x(x), m_y(y), m_flags(flags), m_cursorId(0), m_custom(customCursorState) {
    if (!customCursorState) HV_THROW(new Base::ArgumentNullException(u"Argument customCursorState is NULL"));
}

int CCursorState::IsSameShape(SmartPtr<CCursorState> other) {
    if (!other) return 0;
    if (m_custom && other->m_custom) return m_custom->get_Id() == other->m_custom->get_Id() ? 1 : 0;
    if (!m_custom && !other->m_custom) return m_cursorId == other->m_cursorId ? 1 : 0;
    return 0;
}

int CCursorState::Equals(Base::Object* other) {
    auto* o = dynamic_cast<CCursorState*>(other);
    if (!o) return 0;
    if (o == this) return 1;
    if (m_x != o->m_x || m_y != o->m_y || m_flags != o->m_flags) return 0;
    return IsSameShape(o);
}

SmartPtr<CCursorState> CCursorState::Clone() {
    if (m_custom) return new CCursorState(m_x, m_y, m_flags, m_custom->Clone());
    return new CCursorState(m_x, m_y, m_flags, m_cursorId);
}

int CCursorState::Serialize(Base::Stream* s) {
    Base::WritePrimitive(s, m_x);
    Base::WritePrimitive(s, m_y);
    Base::WritePrimitive(s, m_flags);
    Base::WritePrimitive(s, m_cursorId);
    const int32_t hasCustom = m_custom ? 1 : 0;
    Base::WritePrimitive(s, hasCustom);
    if (m_custom) return m_custom->Serialize(s);
    return 1;
}

SmartPtr<CCursorState> CCursorState::Deserialize(Base::Stream* s) {
    int32_t x = 0, y = 0, hasCustom = 0;
    uint32_t flags = 0, cursorId = 0;
    Base::ReadPrimitive(s, x);
    Base::ReadPrimitive(s, y);
    Base::ReadPrimitive(s, flags);
    Base::ReadPrimitive(s, cursorId);
    Base::ReadPrimitive(s, hasCustom);
    if (!hasCustom) return new CCursorState(x, y, flags, cursorId);
    SmartPtr<CCustomCursorState> custom = CCustomCursorState::Deserialize(s);
    if (!custom) return nullptr;
    return new CCursorState(x, y, flags, custom);
}

}  // namespace RemoteDisplay
