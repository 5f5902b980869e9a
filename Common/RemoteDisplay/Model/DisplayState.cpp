#include "RemoteDisplay/Model/DisplayState.h"

#include <algorithm>
#include <limits>

#include "Base/Exception.h"
#include "Base/StreamUtil.h"
#include "RemoteDisplay/Model/ClipboardState.h"

namespace RemoteDisplay {

using Base::SmartPtr;

CMonitorState::CMonitorState(uint32_t id, MONITOR_ROTATION rotation, Win32::RECT rect,
                             SmartPtr<CBitmapImage> bitmapImage)
    : m_id(id), m_rotation(rotation), m_rect(rect), m_image(bitmapImage) {
    if (!bitmapImage) HV_THROW(new Base::ArgumentNullException(u"Argument bitmapImage is NULL"));
}

SmartPtr<CMonitorState> CMonitorState::Clone() {
    SmartPtr<CBitmapImage> img = m_image->Clone();
    if (!img) return nullptr;
    return new CMonitorState(m_id, m_rotation, m_rect, img);
}

SmartPtr<CMonitorState> CMonitorState::CloneSharingImage() {
    SmartPtr<CMonitorState> copy = new CMonitorState(m_id, m_rotation, m_rect, m_image);
    m_imageShared.store(true, std::memory_order_release);
    copy->m_imageShared.store(true, std::memory_order_release);
    return copy;
}

int CMonitorState::Serialize(Base::Stream* s) {
    Base::WritePrimitive(s, m_id);
    Base::WritePrimitive(s, static_cast<uint32_t>(m_rotation));
    Base::WritePrimitive(s, m_rect);
    if (!m_image) return 0;
    return m_image->Serialize(s) ? 1 : 0;
}

SmartPtr<CMonitorState> CMonitorState::Deserialize(Base::Stream* s) {
    uint64_t unbounded = std::numeric_limits<uint64_t>::max();
    return Deserialize(s, unbounded);
}

SmartPtr<CMonitorState> CMonitorState::Deserialize(Base::Stream* s, uint64_t& pixelBudget) {
    uint32_t id = 0, rotation = 0;
    Win32::RECT rect{};
    Base::ReadPrimitive(s, id);
    Base::ReadPrimitive(s, rotation);
    Base::ReadPrimitive(s, rect);
    SmartPtr<CBitmapImage> img = new CBitmapImage();
    if (!img->Deserialize(s, pixelBudget)) return nullptr;
    return new CMonitorState(id, static_cast<MONITOR_ROTATION>(rotation), rect, img);
}

CDisplayState::CDisplayState(SmartPtr<MonitorStateList> monitorStates, SmartPtr<CCursorState> cursorState)
    : m_monitors(monitorStates), m_cursor(cursorState) {
    if (!monitorStates) HV_THROW(new Base::ArgumentNullException(u"Argument monitorStates is NULL"));
    if (!cursorState) HV_THROW(new Base::ArgumentNullException(u"Argument cursorState is NULL"));
}

CDisplayState::~CDisplayState() = default;

void CDisplayState::set_CursorState(SmartPtr<CCursorState> val) {
    if (!val) HV_THROW(new Base::ArgumentNullException(u"Argument val is NULL"));
    m_cursor = val;
}

SmartPtr<CClipboardState> CDisplayState::get_Clipboard() const { return m_clipboard; }

void CDisplayState::set_Clipboard(SmartPtr<CClipboardState> clipboard) { m_clipboard = clipboard; }

SmartPtr<CMonitorState> CDisplayState::GetMonitorState(uint32_t monitorId) {
    const int n = m_monitors->get_Count();
    for (int i = 0; i < n; ++i) {
        const SmartPtr<CMonitorState>& m = m_monitors->get_Item(i);
        if (m && m->get_Id() == monitorId) return m;
    }
    return nullptr;
}

SmartPtr<CBitmapImage> CDisplayState::GetFirstMonitorImage() {
    if (m_monitors->get_Count() == 0) return nullptr;
    const SmartPtr<CMonitorState>& m = m_monitors->get_Item(0);
    return m ? m->get_Image() : nullptr;
}

Win32::RECT CDisplayState::GetBoundingRect() {
    Win32::RECT r{0, 0, 0, 0};
    if (!m_monitors) return r;
    const int n = m_monitors->get_Count();
    if (n == 1 && m_monitors->get_Item(0)) return m_monitors->get_Item(0)->get_Rect();
    r.left = r.top = std::numeric_limits<int32_t>::max();
    r.right = r.bottom = std::numeric_limits<int32_t>::min();
    for (int i = 0; i < n; ++i) {
        const SmartPtr<CMonitorState>& m = m_monitors->get_Item(i);
        if (!m) continue;
        const Win32::RECT mr = m->get_Rect();
        if (mr.left < r.left) r.left = mr.left;
        if (mr.top < r.top) r.top = mr.top;
        if (mr.right > r.right) r.right = mr.right;
        if (mr.bottom > r.bottom) r.bottom = mr.bottom;
    }
    return r;
}

int CDisplayState::Serialize(Base::Stream* s) {
    if (!s) HV_THROW(new Base::ArgumentNullException(u"Argument s is NULL"));
    if (!m_monitors || !m_cursor) return 0;
    Base::WritePrimitive(s, m_stateId);
    Base::WritePrimitive(s, m_lastSequence);
    Base::WritePrimitive(s, m_timestampNs);
    const int32_t count = m_monitors->get_Count();
    Base::WritePrimitive(s, count);
    for (int i = 0; i < count; ++i) {
        const SmartPtr<CMonitorState>& m = m_monitors->get_Item(i);
        if (!m || !m->get_Image()) return 0;
        if (!m->Serialize(s)) return 0;
    }
    return m_cursor->Serialize(s) ? 1 : 0;
}

SmartPtr<CDisplayState> CDisplayState::Deserialize(Base::Stream* s) { return Deserialize(s, kMaxPixels); }

SmartPtr<CDisplayState> CDisplayState::Deserialize(Base::Stream* s, uint64_t maxPixels) {
    uint64_t stateId = 0, lastSequence = 0, timestampNs = 0;
    int32_t count = 0;
    Base::ReadPrimitive(s, stateId);
    Base::ReadPrimitive(s, lastSequence);
    Base::ReadPrimitive(s, timestampNs);
    Base::ReadPrimitive(s, count);
    if (count > kMaxMonitors) return nullptr;
    SmartPtr<MonitorStateList> monitors = new MonitorStateList();
    uint64_t pixelBudget = maxPixels;
    std::vector<uint32_t> ids;
    for (int32_t i = 0; i < count; ++i) {
        SmartPtr<CMonitorState> m = CMonitorState::Deserialize(s, pixelBudget);
        if (!m) return nullptr;
        if (std::find(ids.begin(), ids.end(), m->get_Id()) != ids.end()) return nullptr;
        ids.push_back(m->get_Id());
        monitors->Add(m);
    }
    SmartPtr<CCursorState> cursor = CCursorState::Deserialize(s);
    if (!cursor) return nullptr;
    SmartPtr<CDisplayState> state = new CDisplayState(monitors, cursor);
    state->m_stateId = stateId;
    state->m_lastSequence = lastSequence;
    state->m_timestampNs = timestampNs;
    return state;
}

SmartPtr<CDisplayState> CDisplayState::CopyWith(SmartPtr<MonitorStateList> monitors) {
    SmartPtr<CDisplayState> state = new CDisplayState(monitors, m_cursor->Clone());
    state->m_clipboard = m_clipboard;
    state->m_stateId = m_stateId;
    state->m_lastSequence = m_lastSequence;
    state->m_timestampNs = m_timestampNs;
    return state;
}

SmartPtr<CDisplayState> CDisplayState::Clone() {
    SmartPtr<MonitorStateList> monitors = new MonitorStateList();
    const int n = m_monitors->get_Count();
    for (int i = 0; i < n; ++i) {
        const SmartPtr<CMonitorState>& m = m_monitors->get_Item(i);
        SmartPtr<CMonitorState> copy = m ? m->Clone() : nullptr;
        if (!copy) return nullptr;
        monitors->Add(copy);
    }
    return CopyWith(monitors);
}

SmartPtr<CDisplayState> CDisplayState::CloneSharingImages() {
    SmartPtr<MonitorStateList> monitors = new MonitorStateList();
    const int n = m_monitors->get_Count();
    for (int i = 0; i < n; ++i) {
        const SmartPtr<CMonitorState>& m = m_monitors->get_Item(i);
        monitors->Add(m ? m->CloneSharingImage() : nullptr);
    }
    return CopyWith(monitors);
}

SmartPtr<CMonitorState> CDisplayState::GetWritableMonitorState(uint32_t monitorId) {
    const int n = m_monitors->get_Count();
    for (int i = 0; i < n; ++i) {
        const SmartPtr<CMonitorState>& m = m_monitors->get_Item(i);
        if (m && m->get_Id() == monitorId) return GetWritableMonitorStateAt(i);
    }
    return nullptr;
}

SmartPtr<CMonitorState> CDisplayState::GetWritableMonitorStateAt(int index) {
    if (index < 0 || index >= m_monitors->get_Count()) return nullptr;
    const SmartPtr<CMonitorState> m = m_monitors->get_Item(index);
    if (!m) return nullptr;
    if (!m->IsImageShared()) return m;
    SmartPtr<CMonitorState> own = m->Clone();
    if (!own) return nullptr;
    m_monitors->set_Item(index, own);
    return own;
}

std::vector<Win32::RECT> SharedMonitorRects(const std::vector<Os::MonitorInfo>& monitors) {
    std::vector<Win32::RECT> out;
    if (monitors.empty()) return out;
    const Os::MonitorInfo* primary = &monitors.front();
    for (const auto& m : monitors)
        if (m.primary) {
            primary = &m;
            break;
        }
    const int64_t dx = primary->rect.left, dy = primary->rect.top;
    auto clamp = [](int64_t v) {
        if (v < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
        if (v > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
        return static_cast<int32_t>(v);
    };
    for (const auto& m : monitors) {
        Win32::RECT r;
        r.left = clamp(static_cast<int64_t>(m.rect.left) - dx);
        r.top = clamp(static_cast<int64_t>(m.rect.top) - dy);
        r.right = clamp(static_cast<int64_t>(m.rect.right) - dx);
        r.bottom = clamp(static_cast<int64_t>(m.rect.bottom) - dy);
        out.push_back(r);
    }
    return out;
}

}  // namespace RemoteDisplay
