#pragma once
// The monitor-level change records: one difference between two successive
// images of a monitor, applied in place to the viewer's monitor state.
//
// Bodies on the wire (the change set writes the u32 type in front):
//   move (1)            i32 source x, i32 source y, SerializedRect destination
//   XOR difference (2)  SerializedRect, the XOR image (CBitmapImage wire form)
//   solid fill (3)      SerializedRect, u32 colour
//   bitmap (4)          SerializedRect, the area's pixels (CBitmapImage wire form)
// A full-size bitmap record writes the bytes of a bitmap record whose image
// is its area alone, so it reads back as a CBitmapRectChange.
//
// Records come from the other computer: no Apply touches a pixel outside the
// monitor image. A rectangle that is not inside the image, a move whose
// source area is not, and an image of another depth or smaller than the
// rectangle are refused (0, nothing written). The readers refuse a record
// whose image is smaller than its rectangle.
//
// Records never change after construction and may be shared between threads.
#include <cstdint>

#include "Base/Object.h"
#include "Base/SmartPtr.h"
#include "Base/Stream.h"
#include "OsLayer/Win32Values.h"
#include "RemoteDisplay/Model/BitmapImage.h"
#include "RemoteDisplay/Model/DisplayRect.h"
#include "RemoteDisplay/Model/DisplayState.h"

namespace RemoteDisplay {

enum MonitorChangeType : uint32_t {
    MonitorChangeType_MoveRect = 1,
    MonitorChangeType_DiffRect = 2,
    MonitorChangeType_SolidRect = 3,
    MonitorChangeType_BitmapRect = 4,
};

class CMonitorStateChange : public virtual Base::Object {
public:
    // 1 when applied, 0 when not (a null monitor or image among the reasons).
    virtual int Apply(Base::SmartPtr<CMonitorState> monitor) = 0;
    // Writes the body (not the type).
    virtual int Serialize(Base::Stream* s) = 0;
    virtual MonitorChangeType GetType() = 0;
};

class CMoveRectChange : public virtual CMonitorStateChange {
public:
    // Null destRect: ArgumentNullException "Argument destRect is NULL".
    CMoveRectChange(Win32::POINT source, Base::SmartPtr<CDisplayRect> destRect);

    Win32::POINT get_Source() const { return m_source; }
    Base::SmartPtr<CDisplayRect> get_Destination() const { return m_dest; }

    // Copies the area of the destination's size at the source point into
    // the destination (through a temporary image, so overlapping areas move
    // correctly). The source area is computed in 64 bits.
    int Apply(Base::SmartPtr<CMonitorState> monitor) override;
    // 1, or 0 (nothing written) when the destination does not fit the wire form.
    int Serialize(Base::Stream* s) override;
    MonitorChangeType GetType() override { return MonitorChangeType_MoveRect; }
    static Base::SmartPtr<CMoveRectChange> Deserialize(Base::Stream* s);

private:
    Win32::POINT m_source;
    Base::SmartPtr<CDisplayRect> m_dest;
};

class CDiffRectChange : public virtual CMonitorStateChange {
public:
    // "Argument rect is NULL", "Argument rectPixelDiff is NULL".
    CDiffRectChange(Base::SmartPtr<CDisplayRect> rect, Base::SmartPtr<CBitmapImage> rectPixelDiff);

    Base::SmartPtr<CDisplayRect> get_Rect() const { return m_rect; }
    Base::SmartPtr<CBitmapImage> get_Image() const { return m_image; }

    // XORs the image into the rectangle in place.
    int Apply(Base::SmartPtr<CMonitorState> monitor) override;
    int Serialize(Base::Stream* s) override;
    MonitorChangeType GetType() override { return MonitorChangeType_DiffRect; }
    static Base::SmartPtr<CDiffRectChange> Deserialize(Base::Stream* s);
    // The same, the image's pixels taken off a budget (null past it).
    static Base::SmartPtr<CDiffRectChange> Deserialize(Base::Stream* s, uint64_t& pixelBudget);

private:
    Base::SmartPtr<CDisplayRect> m_rect;
    Base::SmartPtr<CBitmapImage> m_image;
};

class CSolidRectChange : public virtual CMonitorStateChange {
public:
    // "Argument rect is NULL".
    CSolidRectChange(Base::SmartPtr<CDisplayRect> rect, uint32_t color);

    Base::SmartPtr<CDisplayRect> get_Rect() const { return m_rect; }
    uint32_t get_Color() const { return m_color; }

    // Sets every pixel of the rectangle to the colour at the image's depth:
    // its low 32, 24, 16 or 8 bits, below 8 bits per pixel its low `depth`
    // bits (one byte per pixel in storage).
    int Apply(Base::SmartPtr<CMonitorState> monitor) override;
    int Serialize(Base::Stream* s) override;
    MonitorChangeType GetType() override { return MonitorChangeType_SolidRect; }
    static Base::SmartPtr<CSolidRectChange> Deserialize(Base::Stream* s);

private:
    Base::SmartPtr<CDisplayRect> m_rect;
    uint32_t m_color;
};

class CBitmapRectChange : public virtual CMonitorStateChange {
public:
    // "Argument rect is NULL", "Argument rectPixels is NULL".
    CBitmapRectChange(Base::SmartPtr<CDisplayRect> rect, Base::SmartPtr<CBitmapImage> rectPixels);

    Base::SmartPtr<CDisplayRect> get_Rect() const { return m_rect; }
    Base::SmartPtr<CBitmapImage> get_Image() const { return m_image; }

    // Pastes the image into the rectangle; 0 when the depths differ.
    int Apply(Base::SmartPtr<CMonitorState> monitor) override;
    int Serialize(Base::Stream* s) override;
    MonitorChangeType GetType() override { return MonitorChangeType_BitmapRect; }
    static Base::SmartPtr<CBitmapRectChange> Deserialize(Base::Stream* s);
    // The same, the image's pixels taken off a budget (null past it).
    static Base::SmartPtr<CBitmapRectChange> Deserialize(Base::Stream* s, uint64_t& pixelBudget);

protected:
    Base::SmartPtr<CDisplayRect> m_rect;
    Base::SmartPtr<CBitmapImage> m_image;
};

// A bitmap record over a whole frame: only the pixels inside the rectangle
// are written (the stream must be a Base::MemoryStream for depths of 8 and
// above), in the form of a bitmap record. Sharing side only.
class CBitmapRectChangeFullsize : public CBitmapRectChange {
public:
    CBitmapRectChangeFullsize(Base::SmartPtr<CDisplayRect> rect, Base::SmartPtr<CBitmapImage> frame);
    // Should one be applied: the frame's pixels inside the rectangle go to
    // the same place of the monitor image.
    int Apply(Base::SmartPtr<CMonitorState> monitor) override;
    // 0 (nothing written) when the rectangle is not inside the frame.
    int Serialize(Base::Stream* s) override;
};

}  // namespace RemoteDisplay
