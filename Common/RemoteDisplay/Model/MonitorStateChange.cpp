/*
 * Applies, writes and reads the four kinds of monitor change record. Each Apply gets the monitor's
 * image through ImageOf, gives 0 without one, and otherwise changes the pixels in place. Records
 * must therefore be applied in the order in which they were made, since a move or an XOR builds on
 * the pixels already there. The bodies put the rectangle ahead of the image or colour, and the
 * move its source point ahead of the destination; the readers take them in that same order.
 */
#include "RemoteDisplay/Model/MonitorStateChange.h"

#include <cstring>
#include <limits>

#include "Base/Exception.h"
#include "Base/StreamUtil.h"

namespace RemoteDisplay {

using Base::SmartPtr;

namespace {

// The pointer is borrowed: use it only while the monitor reference is held.
CBitmapImage* ImageOf(const SmartPtr<CMonitorState>& monitor) {
    return monitor ? monitor->get_Image().Get() : nullptr;
}

// Reads a rectangle and an image that must cover it; null when either
// cannot be read or the image is smaller than the rectangle.
bool ReadRectAndImage(Base::Stream* s, SmartPtr<CDisplayRect>& rect, SmartPtr<CBitmapImage>& image,
                      uint64_t& pixelBudget) {
    rect = CDisplayRect::Deserialize(s);
    if (!rect) return false;
    image = new CBitmapImage();
    if (!image->Deserialize(s, pixelBudget)) return false;
    // A larger image is accepted: a rectangle of 10 by 4 passes with an image of 12 by 4 and fails
    // with one of 12 by 3.
    return image->get_Width() >= rect->Width() && image->get_Height() >= rect->Height();
}

}  // namespace

// ---- move ----------------------------------------------------------------

CMoveRectChange::CMoveRectChange(Win32::POINT source, SmartPtr<CDisplayRect> destRect)
    : m_source(source), m_dest(destRect) {
    // Tested once here, so that the other methods can use m_dest without a null test.
    if (!destRect) HV_THROW(new Base::ArgumentNullException(u"Argument destRect is NULL"));
}

int CMoveRectChange::Apply(SmartPtr<CMonitorState> monitor) {
    CBitmapImage* img = ImageOf(monitor);
    if (!img) return 0;
    if (!img->IsRectContained(m_dest.Get())) return 0;
    // In 64 bits: a source point near the ends of the 32-bit range must not
    // wrap around into the image.
    const int64_t left = m_source.x;
    const int64_t top = m_source.y;
    // Edges are inclusive, so the last column is left plus the difference of the edges, without
    // adding 1: destination columns 10 to 19 with source x 5 give columns 5 to 14, which need an
    // image at least 15 wide.
    const int64_t right = left + (static_cast<int64_t>(m_dest->get_Right()) - m_dest->get_Left());
    const int64_t bottom = top + (static_cast<int64_t>(m_dest->get_Bottom()) - m_dest->get_Top());
    if (left < 0 || top < 0 || right >= img->get_Width() || bottom >= img->get_Height()) return 0;
    SmartPtr<CDisplayRect> src =
        new CDisplayRect(static_cast<int32_t>(left), static_cast<int32_t>(top), static_cast<int32_t>(right),
                         static_cast<int32_t>(bottom));
    SmartPtr<CBitmapImage> copy = img->CopyRect(src);
    if (!copy) return 0;
    return img->PasteRect(m_dest, copy);
}

int CMoveRectChange::Serialize(Base::Stream* s) {
    if (!s) HV_THROW(new Base::ArgumentNullException(u"Argument s is NULL"));
    // Tested ahead of the point, because a refusal by m_dest->Serialize would come after the
    // source's 8 bytes were already in s.
    if (!m_dest->FitsWireForm()) return 0;
    Base::WritePrimitive(s, m_source);
    return m_dest->Serialize(s);
}

SmartPtr<CMoveRectChange> CMoveRectChange::Deserialize(Base::Stream* s) {
    Win32::POINT source{};
    Base::ReadPrimitive(s, source);
    SmartPtr<CDisplayRect> dest = CDisplayRect::Deserialize(s);
    if (!dest) return nullptr;
    return new CMoveRectChange(source, dest);
}

// ---- XOR difference ------------------------------------------------------

CDiffRectChange::CDiffRectChange(SmartPtr<CDisplayRect> rect, SmartPtr<CBitmapImage> rectPixelDiff)
    : m_rect(rect), m_image(rectPixelDiff) {
    if (!rect) HV_THROW(new Base::ArgumentNullException(u"Argument rect is NULL"));
    if (!rectPixelDiff) HV_THROW(new Base::ArgumentNullException(u"Argument rectPixelDiff is NULL"));
}

int CDiffRectChange::Apply(SmartPtr<CMonitorState> monitor) {
    CBitmapImage* img = ImageOf(monitor);
    if (!img) return 0;
    // XOR needs the exact pixels the difference was made from: old 0x0F with difference 0x33 gives
    // 0x3C, and applying the record a second time would bring 0x0F back.
    return img->XORRect(m_image, m_rect) ? 1 : 0;
}

int CDiffRectChange::Serialize(Base::Stream* s) {
    if (!s) HV_THROW(new Base::ArgumentNullException(u"Argument s is NULL"));
    if (!m_rect->Serialize(s)) return 0;
    // A 0 from the image comes after the rectangle has gone out, so a caller cannot take 0 to mean
    // that s is unchanged.
    return m_image->Serialize(s) ? 1 : 0;
}

SmartPtr<CDiffRectChange> CDiffRectChange::Deserialize(Base::Stream* s) {
    // The budget is passed by reference and counted down, so a variable is needed even where there
    // is no limit.
    uint64_t unbounded = std::numeric_limits<uint64_t>::max();
    return Deserialize(s, unbounded);
}

SmartPtr<CDiffRectChange> CDiffRectChange::Deserialize(Base::Stream* s, uint64_t& pixelBudget) {
    SmartPtr<CDisplayRect> rect;
    SmartPtr<CBitmapImage> image;
    if (!ReadRectAndImage(s, rect, image, pixelBudget)) return nullptr;
    return new CDiffRectChange(rect, image);
}

// ---- solid fill ----------------------------------------------------------

CSolidRectChange::CSolidRectChange(SmartPtr<CDisplayRect> rect, uint32_t color) : m_rect(rect), m_color(color) {
    if (!rect) HV_THROW(new Base::ArgumentNullException(u"Argument rect is NULL"));
}

int CSolidRectChange::Apply(SmartPtr<CMonitorState> monitor) {
    CBitmapImage* img = ImageOf(monitor);
    if (!img) return 0;
    if (!img->IsRectContained(m_rect.Get())) return 0;
    const uint32_t depth = img->get_BitsPerPixel();
    SmartPtr<Base::ByteArray> bits = img->get_Bits();
    // The loop below writes through a raw pointer. It relies on the buffer having exactly the size
    // that width, height and depth call for, and on the rectangle test above.
    if (!CBitmapImage::IsSupportedDepth(depth) || !bits ||
        bits->get_Length() != CBitmapImage::ImageSize(img->get_Width(), img->get_Height(), depth))
        return 0;
    // Bytes per pixel, despite the short name; depth holds the bits.
    const uint64_t bpp = CBitmapImage::BytesPerPixel(depth);
    uint8_t pixel[4];
    uint32_t value = m_color;
    // Unused high bits are kept 0: at depth 4 the mask is 15, so colour 0x1F7 is stored as 0x07.
    // Likewise at depth 15, where 0xFFFF becomes 0x7FFF.
    if (depth < 8) value &= (1u << depth) - 1u;
    if (depth == 15) value &= 0x7FFFu;
    std::memcpy(pixel, &value, 4);  // little-endian: the low bytes first
    const uint64_t stride = img->get_Stride();
    const uint64_t width = static_cast<uint64_t>(m_rect->Width());
    // With a stride of 100, 4 bytes per pixel, left 3 and top 2, the first pixel lies at byte 2 x
    // 100 + 3 x 4 = 212.
    uint8_t* first = bits->get_Data() + static_cast<uint64_t>(m_rect->get_Top()) * stride +
                     static_cast<uint64_t>(m_rect->get_Left()) * bpp;
    for (int64_t y = 0; y < m_rect->Height(); ++y) {
        uint8_t* row = first + static_cast<uint64_t>(y) * stride;
        // Only the low bpp bytes are copied: at depth 24, colour 0x00112233 is stored as 33 22 11
        // and its top byte is dropped.
        for (uint64_t x = 0; x < width; ++x) std::memcpy(row + x * bpp, pixel, bpp);
    }
    return 1;
}

int CSolidRectChange::Serialize(Base::Stream* s) {
    if (!s) HV_THROW(new Base::ArgumentNullException(u"Argument s is NULL"));
    if (!m_rect->Serialize(s)) return 0;
    Base::WritePrimitive(s, m_color);
    return 1;
}

SmartPtr<CSolidRectChange> CSolidRectChange::Deserialize(Base::Stream* s) {
    SmartPtr<CDisplayRect> rect = CDisplayRect::Deserialize(s);
    if (!rect) return nullptr;
    uint32_t color = 0;
    // Every colour value is accepted, as the record does not know the monitor's depth; Apply cuts
    // it to fit.
    Base::ReadPrimitive(s, color);
    return new CSolidRectChange(rect, color);
}

// ---- bitmap --------------------------------------------------------------

CBitmapRectChange::CBitmapRectChange(SmartPtr<CDisplayRect> rect, SmartPtr<CBitmapImage> rectPixels)
    : m_rect(rect), m_image(rectPixels) {
    if (!rect) HV_THROW(new Base::ArgumentNullException(u"Argument rect is NULL"));
    if (!rectPixels) HV_THROW(new Base::ArgumentNullException(u"Argument rectPixels is NULL"));
}

int CBitmapRectChange::Apply(SmartPtr<CMonitorState> monitor) {
    CBitmapImage* img = ImageOf(monitor);
    if (!img) return 0;
    // The move needs no such test, because its copy comes from the same image.
    if (img->get_BitsPerPixel() != m_image->get_BitsPerPixel()) return 0;
    return img->PasteRect(m_rect, m_image) ? 1 : 0;
}

int CBitmapRectChange::Serialize(Base::Stream* s) {
    if (!s) HV_THROW(new Base::ArgumentNullException(u"Argument s is NULL"));
    if (!m_rect->Serialize(s)) return 0;
    return m_image->Serialize(s) ? 1 : 0;
}

SmartPtr<CBitmapRectChange> CBitmapRectChange::Deserialize(Base::Stream* s) {
    uint64_t unbounded = std::numeric_limits<uint64_t>::max();
    return Deserialize(s, unbounded);
}

SmartPtr<CBitmapRectChange> CBitmapRectChange::Deserialize(Base::Stream* s, uint64_t& pixelBudget) {
    SmartPtr<CDisplayRect> rect;
    SmartPtr<CBitmapImage> image;
    if (!ReadRectAndImage(s, rect, image, pixelBudget)) return nullptr;
    return new CBitmapRectChange(rect, image);
}

// The base constructor makes the null tests, so a null frame is reported as "Argument rectPixels
// is NULL".
CBitmapRectChangeFullsize::CBitmapRectChangeFullsize(SmartPtr<CDisplayRect> rect, SmartPtr<CBitmapImage> frame)
    : CBitmapRectChange(rect, frame) {}

int CBitmapRectChangeFullsize::Apply(SmartPtr<CMonitorState> monitor) {
    CBitmapImage* img = ImageOf(monitor);
    if (!img) return 0;
    if (img->get_BitsPerPixel() != m_image->get_BitsPerPixel()) return 0;
    // m_image is the whole frame here, while the base class pastes an image holding the area
    // alone, so the area is cut out first.
    SmartPtr<CBitmapImage> area = m_image->CopyRect(m_rect);
    if (!area) return 0;
    return img->PasteRect(m_rect, area) ? 1 : 0;
}

int CBitmapRectChangeFullsize::Serialize(Base::Stream* s) {
    if (!s) HV_THROW(new Base::ArgumentNullException(u"Argument s is NULL"));
    // Refused before anything is written: the rectangle must lie in the frame.
    if (!m_rect->FitsWireForm() || !m_image->IsRectContained(m_rect.Get())) return 0;
    if (!m_rect->Serialize(s)) return 0;
    return m_image->SerializeRectAsBitmap(s, m_rect) ? 1 : 0;
}

}  // namespace RemoteDisplay
