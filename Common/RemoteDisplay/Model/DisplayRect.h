#pragma once
// CDisplayRect: a rectangle of the remote display model with inclusive right
// and bottom edges: it covers (right - left + 1) x (bottom - top + 1) pixels.
// Windows RECT values (exclusive edges) are never stored in one.
//
// Wire form: SerializedRect, four signed 16-bit little-endian values (left,
// top, right, bottom). The reader sign-extends them back to 32 bits.
#include <cstdint>

#include "Base/Object.h"
#include "Base/SmartPtr.h"
#include "Base/Stream.h"
#include "Base/StreamUtil.h"

namespace RemoteDisplay {

#pragma pack(push, 1)
struct SerializedRect {
    int16_t left;
    int16_t top;
    int16_t right;
    int16_t bottom;
};
#pragma pack(pop)
static_assert(sizeof(SerializedRect) == 8);

class CDisplayRect : public virtual Base::Object {
public:
    CDisplayRect(int32_t left, int32_t top, int32_t right, int32_t bottom)
        : m_left(left), m_top(top), m_right(right), m_bottom(bottom) {}

    int32_t get_Left() const { return m_left; }
    int32_t get_Top() const { return m_top; }
    int32_t get_Right() const { return m_right; }
    int32_t get_Bottom() const { return m_bottom; }
    // right - left + 1 and bottom - top + 1, in 64 bits (never overflows).
    int64_t Width() const { return static_cast<int64_t>(m_right) - m_left + 1; }
    int64_t Height() const { return static_cast<int64_t>(m_bottom) - m_top + 1; }

    // Whether every coordinate fits the wire form (-32768..32767).
    bool FitsWireForm() const;
    // The wire record; false (record untouched) when a coordinate does not fit.
    bool ToSerializedRect(SerializedRect& out) const;
    // One 8-byte write of the wire form; 1, or 0 with nothing written when a
    // coordinate lies outside -32768..32767 (it would read back as another
    // value). Null s: ArgumentNullException "Argument s is NULL".
    int Serialize(Base::Stream* s) const;

    // Reads one SerializedRect. Null s: ArgumentNullException "Argument s is
    // NULL"; fewer than 8 bytes: IOException "ReadPrimitive failed".
    static Base::SmartPtr<CDisplayRect> Deserialize(Base::Stream* s);

    int Equals(Base::Object* other) override;

private:
    int32_t m_left;
    int32_t m_top;
    int32_t m_right;
    int32_t m_bottom;
};

}  // namespace RemoteDisplay

template <>
struct Base::WireRecord<RemoteDisplay::SerializedRect> : std::true_type {};
