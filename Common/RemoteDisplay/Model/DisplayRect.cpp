#include "RemoteDisplay/Model/DisplayRect.h"

#include "Base/Exception.h"

namespace RemoteDisplay {

namespace {
bool Fits16(int32_t v) { return v >= -32768 && v <= 32767; }
}  // namespace

bool CDisplayRect::FitsWireForm() const {
    return Fits16(m_left) && Fits16(m_top) && Fits16(m_right) && Fits16(m_bottom);
}

bool CDisplayRect::ToSerializedRect(SerializedRect& out) const {
    if (!FitsWireForm()) return false;
    out.left = static_cast<int16_t>(m_left);
    out.top = static_cast<int16_t>(m_top);
    out.right = static_cast<int16_t>(m_right);
    out.bottom = static_cast<int16_t>(m_bottom);
    return true;
}

int CDisplayRect::Serialize(Base::Stream* s) const {
    if (!s) HV_THROW(new Base::ArgumentNullException(u"Argument s is NULL"));
    SerializedRect r;
    if (!ToSerializedRect(r)) return 0;
    Base::WritePrimitive(s, r);
    return 1;
}

Base::SmartPtr<CDisplayRect> CDisplayRect::Deserialize(Base::Stream* s) {
    if (!s) HV_THROW(new Base::ArgumentNullException(u"Argument s is NULL"));
    SerializedRect r{};
    Base::ReadPrimitive(s, r);
    return new CDisplayRect(r.left, r.top, r.right, r.bottom);
}

int CDisplayRect::Equals(Base::Object* other) {
    auto* o = dynamic_cast<CDisplayRect*>(other);
    if (!o) return 0;
    return o->m_left == m_left && o->m_top == m_top && o->m_right == m_right && o->m_bottom == m_bottom;
}

}  // namespace RemoteDisplay
