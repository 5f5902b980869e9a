#pragma once
// The viewer's mouse, keyboard and text events as they travel to the sharing
// computer in the request of "SendInputEvent": u32 InputEventType, then the
// event's fields (little-endian):
//   mouse (1)     u32 mouseEventType, i32 x, i32 y, u32 mouseData   16 bytes
//   keyboard (2)  u32 keyboardEventType, u16 virtualKey               6 bytes
//   text (3)      the text as a Base String                           4 + 2 x length + 2
// The receiver ignores other types. Input from the peer is checked: a mouse
// event must name only the known mouse flags, a keyboard event press or
// release, and a text holds at most kMaxTextEventLength characters.
#include <cstdint>

#include "Base/Object.h"
#include "Base/SmartPtr.h"
#include "Base/Stream.h"
#include "Base/String.h"

namespace RemoteDisplay {

enum InputEventType : uint32_t {
    InputEventType_Mouse = 1,
    InputEventType_Keyboard = 2,
    InputEventType_KeyboardText = 3,
};

// The Windows mouse-input flags the viewer sends.
enum MouseEventType : uint32_t {
    MOUSEEVENTF_MOVE = 0x1,
    MOUSEEVENTF_LEFTDOWN = 0x2,
    MOUSEEVENTF_LEFTUP = 0x4,
    MOUSEEVENTF_RIGHTDOWN = 0x8,
    MOUSEEVENTF_RIGHTUP = 0x10,
    MOUSEEVENTF_XDOWN = 0x80,
    MOUSEEVENTF_XUP = 0x100,
    MOUSEEVENTF_WHEEL = 0x800,
};
// Added by the sharing side when it injects a mouse event; never sent.
constexpr uint32_t MOUSEEVENTF_ABSOLUTE = 0x8000;
// Every flag a mouse event may carry.
constexpr uint32_t kKnownMouseFlags = MOUSEEVENTF_MOVE | MOUSEEVENTF_LEFTDOWN | MOUSEEVENTF_LEFTUP |
                                      MOUSEEVENTF_RIGHTDOWN | MOUSEEVENTF_RIGHTUP | MOUSEEVENTF_XDOWN |
                                      MOUSEEVENTF_XUP | MOUSEEVENTF_WHEEL;

enum KeyboardEventType : uint32_t {
    KeyboardEventType_KeyDown = 1,
    KeyboardEventType_KeyUp = 2,
};

// The longest text a text event carries.
constexpr int kMaxTextEventLength = 3999;

class CInputEvent : public virtual Base::Object {
public:
    // 0 for the interface itself.
    virtual InputEventType GetType() { return static_cast<InputEventType>(0); }
    // Writes the fields (not the type). Null s: ArgumentNullException
    // "Argument s is NULL".
    virtual int Serialize(Base::Stream* s) = 0;
    // Reads the fields into this object; 0 when they are not acceptable.
    // Short read: IOException "ReadPrimitive failed".
    virtual int Deserialize(Base::Stream* s) = 0;
};

class CMouseInputEvent : public virtual CInputEvent {
public:
    CMouseInputEvent() = default;
    CMouseInputEvent(MouseEventType mouseEventType, int32_t x, int32_t y, uint32_t mouseData)
        : m_type(mouseEventType), m_x(x), m_y(y), m_mouseData(mouseData) {}

    MouseEventType get_MouseEventType() const { return m_type; }
    int32_t get_X() const { return m_x; }
    int32_t get_Y() const { return m_y; }
    uint32_t get_MouseData() const { return m_mouseData; }

    InputEventType GetType() override { return InputEventType_Mouse; }
    int Serialize(Base::Stream* s) override;
    // 0 (fields read, event to be dropped) when the flags are 0 or hold a
    // bit outside kKnownMouseFlags.
    int Deserialize(Base::Stream* s) override;

private:
    MouseEventType m_type = static_cast<MouseEventType>(0);
    int32_t m_x = 0;
    int32_t m_y = 0;
    uint32_t m_mouseData = 0;
};

class CKeyboardInputEvent : public virtual CInputEvent {
public:
    CKeyboardInputEvent() = default;
    CKeyboardInputEvent(KeyboardEventType keyboardEventType, uint16_t virtualKey)
        : m_type(keyboardEventType), m_virtualKey(virtualKey) {}

    KeyboardEventType get_KeyboardEventType() const { return m_type; }
    uint16_t get_VirtualKey() const { return m_virtualKey; }

    InputEventType GetType() override { return InputEventType_Keyboard; }
    int Serialize(Base::Stream* s) override;
    // 0 when the event type is neither press (1) nor release (2).
    int Deserialize(Base::Stream* s) override;

private:
    KeyboardEventType m_type = static_cast<KeyboardEventType>(0);
    uint16_t m_virtualKey = 0;
};

class CKeyboardTextEvent : public virtual CInputEvent {
public:
    CKeyboardTextEvent() = default;
    explicit CKeyboardTextEvent(Base::String text) : m_text(text) {}

    const Base::String& get_Text() const { return m_text; }

    InputEventType GetType() override { return InputEventType_KeyboardText; }
    // 0 (nothing written) for a text longer than kMaxTextEventLength.
    int Serialize(Base::Stream* s) override;
    // 0 for a text longer than kMaxTextEventLength.
    int Deserialize(Base::Stream* s) override;

private:
    Base::String m_text;
};

// The sender's form: the u32 type, then the fields. 1, or 0 with nothing
// written when the event cannot be written. Null s or event:
// ArgumentNullException "Argument s is NULL" / "Argument inputEvent is NULL".
int WriteInputEvent(Base::Stream* s, CInputEvent* inputEvent);

// The receiver's form: reads the type and the event. Null for an unknown
// type, for fields that are refused and for a request that ends early (the
// short read is not passed on). Null s: ArgumentNullException "Argument s is NULL".
Base::SmartPtr<CInputEvent> ReadInputEvent(Base::Stream* s);

}  // namespace RemoteDisplay
