#pragma once
// The display-level change records: a new cursor (type 1) and a clipboard
// content (type 2). Bodies on the wire: the cursor state or the clipboard
// state in its own wire form; the change set writes the u32 type in front.
#include <cstdint>

#include "Base/Object.h"
#include "Base/SmartPtr.h"
#include "Base/Stream.h"
#include "RemoteDisplay/Model/ClipboardState.h"
#include "RemoteDisplay/Model/CursorState.h"
#include "RemoteDisplay/Model/DisplayState.h"

namespace RemoteDisplay {

enum DisplayChangeType : uint32_t {
    DisplayChangeType_Cursor = 1,
    DisplayChangeType_Clipboard = 2,
};

class CDisplayStateChange : public virtual Base::Object {
public:
    // 1 when applied, 0 when not.
    virtual int Apply(Base::SmartPtr<CDisplayState> state) = 0;
    // Writes the body (not the type).
    virtual int Serialize(Base::Stream* s) = 0;
    virtual DisplayChangeType GetType() = 0;
};

class CCursorChange : public virtual CDisplayStateChange {
public:
    explicit CCursorChange(Base::SmartPtr<CCursorState> cursor) : m_cursor(cursor) {}

    Base::SmartPtr<CCursorState> get_Cursor() const { return m_cursor; }

    // Gives the state this record's cursor object; 0 for a null state. A
    // null cursor: ArgumentNullException "Argument val is NULL".
    int Apply(Base::SmartPtr<CDisplayState> state) override;
    // The cursor's own result; 0 for a null cursor.
    int Serialize(Base::Stream* s) override;
    DisplayChangeType GetType() override { return DisplayChangeType_Cursor; }
    // Null when the cursor state cannot be read.
    static Base::SmartPtr<CCursorChange> Deserialize(Base::Stream* s);

private:
    Base::SmartPtr<CCursorState> m_cursor;
};

class CClipboardChange : public virtual CDisplayStateChange {
public:
    // Null: ArgumentNullException "Argument clipboardState is NULL".
    explicit CClipboardChange(Base::SmartPtr<CClipboardState> clipboardState);

    Base::SmartPtr<CClipboardState> get_Clipboard() const { return m_clipboard; }

    // Puts the clipboard into the state's slot (replacing what was there);
    // 0 for a null state.
    int Apply(Base::SmartPtr<CDisplayState> state) override;
    // The clipboard state's own result.
    int Serialize(Base::Stream* s) override;
    DisplayChangeType GetType() override { return DisplayChangeType_Clipboard; }
    // Null when the clipboard state cannot be read.
    static Base::SmartPtr<CClipboardChange> Deserialize(Base::Stream* s);

private:
    Base::SmartPtr<CClipboardState> m_clipboard;
};

}  // namespace RemoteDisplay
