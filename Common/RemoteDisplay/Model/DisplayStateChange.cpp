#include "RemoteDisplay/Model/DisplayStateChange.h"

#include "Base/Exception.h"

namespace RemoteDisplay {

using Base::SmartPtr;

int CCursorChange::Apply(SmartPtr<CDisplayState> state) {
    if (!state) return 0;
    state->set_CursorState(m_cursor);
    return 1;
}

int CCursorChange::Serialize(Base::Stream* s) {
    if (!s) HV_THROW(new Base::ArgumentNullException(u"Argument s is NULL"));
    if (!m_cursor) return 0;
    return m_cursor->Serialize(s) ? 1 : 0;
}

SmartPtr<CCursorChange> CCursorChange::Deserialize(Base::Stream* s) {
    SmartPtr<CCursorState> cursor = CCursorState::Deserialize(s);
    if (!cursor) return nullptr;
    return new CCursorChange(cursor);
}

CClipboardChange::CClipboardChange(SmartPtr<CClipboardState> clipboardState) : m_clipboard(clipboardState) {
    if (!clipboardState) HV_THROW(new Base::ArgumentNullException(u"Argument clipboardState is NULL"));
}

int CClipboardChange::Apply(SmartPtr<CDisplayState> state) {
    if (!state) return 0;
    state->set_Clipboard(m_clipboard);
    return 1;
}

int CClipboardChange::Serialize(Base::Stream* s) {
    if (!s) HV_THROW(new Base::ArgumentNullException(u"Argument s is NULL"));
    return m_clipboard->Serialize(s) ? 1 : 0;
}

SmartPtr<CClipboardChange> CClipboardChange::Deserialize(Base::Stream* s) {
    SmartPtr<CClipboardState> clipboard = CClipboardState::Deserialize(s);
    if (!clipboard) return nullptr;
    return new CClipboardChange(clipboard);
}

}  // namespace RemoteDisplay
