/*
 * Turns input events into bytes and back. WriteInputEvent lets the event put its fields into a
 * scratch stream and sends type and fields on only once that has worked; ReadInputEvent picks an
 * empty event by the type and lets it fill itself from the same stream. An event refuses its data
 * by returning 0, which becomes 0 or null for the caller, while a short read travels up as an
 * exception and is turned into null in ReadInputEvent.
 */
#include "RemoteDisplay/Model/InputEvents.h"

#include "Base/Exception.h"
#include "Base/MemoryStream.h"
#include "Base/StreamUtil.h"

namespace RemoteDisplay {

using Base::SmartPtr;

int CMouseInputEvent::Serialize(Base::Stream* s) {
    Base::WritePrimitive(s, static_cast<uint32_t>(m_type));
    Base::WritePrimitive(s, m_x);
    Base::WritePrimitive(s, m_y);
    Base::WritePrimitive(s, m_mouseData);
    return 1;
}

int CMouseInputEvent::Deserialize(Base::Stream* s) {
    uint32_t type = 0, data = 0;
    int32_t x = 0, y = 0;
    Base::ReadPrimitive(s, type);
    Base::ReadPrimitive(s, x);
    Base::ReadPrimitive(s, y);
    Base::ReadPrimitive(s, data);
    m_type = static_cast<MouseEventType>(type);
    m_x = x;
    m_y = y;
    m_mouseData = data;
    // Flags may be combined: 0x3 (move and left down) leaves nothing outside the mask 0x99F and
    // gives 1, while 0x8001 leaves 0x8000 and gives 0.
    return (type != 0 && (type & ~kKnownMouseFlags) == 0) ? 1 : 0;
}

int CKeyboardInputEvent::Serialize(Base::Stream* s) {
    Base::WritePrimitive(s, static_cast<uint32_t>(m_type));
    Base::WritePrimitive(s, m_virtualKey);
    return 1;
}

int CKeyboardInputEvent::Deserialize(Base::Stream* s) {
    uint32_t type = 0;
    uint16_t key = 0;
    Base::ReadPrimitive(s, type);
    Base::ReadPrimitive(s, key);
    m_type = static_cast<KeyboardEventType>(type);
    m_virtualKey = key;
    return (type == KeyboardEventType_KeyDown || type == KeyboardEventType_KeyUp) ? 1 : 0;
}

int CKeyboardTextEvent::Serialize(Base::Stream* s) {
    if (!s) HV_THROW(new Base::ArgumentNullException(u"Argument s is NULL"));
    if (m_text.get_Length() > kMaxTextEventLength) return 0;
    Base::WritePrimitive(s, m_text);
    return 1;
}

int CKeyboardTextEvent::Deserialize(Base::Stream* s) {
    Base::String text;
    Base::ReadPrimitive(s, text);
    m_text = text;
    return m_text.get_Length() <= kMaxTextEventLength ? 1 : 0;
}

int WriteInputEvent(Base::Stream* s, CInputEvent* inputEvent) {
    if (!s) HV_THROW(new Base::ArgumentNullException(u"Argument s is NULL"));
    if (!inputEvent) HV_THROW(new Base::ArgumentNullException(u"Argument inputEvent is NULL"));
    // The type must not reach s ahead of a refusal: a text of 4000 characters gives 0 here with s
    // untouched.
    SmartPtr<Base::MemoryStream> body = new Base::MemoryStream();
    if (!inputEvent->Serialize(body.Get())) return 0;
    Base::WritePrimitive(s, static_cast<uint32_t>(inputEvent->GetType()));
    if (body->get_Length() > 0) Base::WriteRawBytes(s, body->GetBuffer(), static_cast<uint64_t>(body->get_Length()));
    return 1;
}

SmartPtr<CInputEvent> ReadInputEvent(Base::Stream* s) {
    if (!s) HV_THROW(new Base::ArgumentNullException(u"Argument s is NULL"));
    try {
        uint32_t type = 0;
        Base::ReadPrimitive(s, type);
        SmartPtr<CInputEvent> e;
        switch (type) {
            case InputEventType_Mouse:
                e = new CMouseInputEvent();
                break;
            case InputEventType_Keyboard:
                e = new CKeyboardInputEvent();
                break;
            case InputEventType_KeyboardText:
                e = new CKeyboardTextEvent();
                break;
            default:
                // Only the four type bytes are consumed; the fields of an unknown type have no
                // known length to skip.
                return nullptr;
        }
        if (!e->Deserialize(s)) return nullptr;
        return e;
    } catch (Base::IOException* ex) {
        // Exceptions are thrown as pointers, so the handler owns this one. Anything that is not an
        // IOException passes through to the caller.
        delete ex;
        return nullptr;
    }
}

}  // namespace RemoteDisplay
