#include "RemoteDisplay/Model/DisplayStateChanges.h"

#include <algorithm>
#include <limits>
#include <utility>
#include <vector>

#include "Base/Exception.h"
#include "Base/StreamUtil.h"

namespace RemoteDisplay {

using Base::SmartPtr;

namespace {

SmartPtr<CMonitorStateChange> ReadMonitorRecord(Base::Stream* s, uint32_t type, uint64_t& pixelBudget) {
    switch (type) {
        case MonitorChangeType_MoveRect:
            return CMoveRectChange::Deserialize(s);
        case MonitorChangeType_DiffRect:
            return CDiffRectChange::Deserialize(s, pixelBudget);
        case MonitorChangeType_SolidRect:
            return CSolidRectChange::Deserialize(s);
        case MonitorChangeType_BitmapRect:
            return CBitmapRectChange::Deserialize(s, pixelBudget);
        default:
            return nullptr;
    }
}

SmartPtr<CDisplayStateChange> ReadDisplayRecord(Base::Stream* s, uint32_t type) {
    switch (type) {
        case DisplayChangeType_Cursor:
            return CCursorChange::Deserialize(s);
        case DisplayChangeType_Clipboard:
            return CClipboardChange::Deserialize(s);
        default:
            return nullptr;
    }
}

}  // namespace

CMonitorStateChanges::CMonitorStateChanges(uint32_t monitorId, SmartPtr<MonitorStateChangeList> changeList)
    : m_monitorId(monitorId), m_changes(changeList) {
    if (!changeList) HV_THROW(new Base::ArgumentNullException(u"Argument changeList is NULL"));
}

int CMonitorStateChanges::Serialize(Base::Stream* s) {
    Base::WritePrimitive(s, m_monitorId);
    const uint32_t count = static_cast<uint32_t>(m_changes->get_Count());
    Base::WritePrimitive(s, count);
    for (uint32_t i = 0; i < count; ++i) {
        const SmartPtr<CMonitorStateChange>& c = m_changes->get_Item(static_cast<int>(i));
        if (!c) return 0;
        Base::WritePrimitive(s, static_cast<uint32_t>(c->GetType()));
        if (!c->Serialize(s)) return 0;
    }
    return 1;
}

SmartPtr<CMonitorStateChanges> CMonitorStateChanges::Deserialize(Base::Stream* s) {
    uint64_t unbounded = std::numeric_limits<uint64_t>::max();
    return Deserialize(s, unbounded);
}

SmartPtr<CMonitorStateChanges> CMonitorStateChanges::Deserialize(Base::Stream* s, uint64_t& pixelBudget) {
    uint32_t monitorId = 0, count = 0;
    Base::ReadPrimitive(s, monitorId);
    Base::ReadPrimitive(s, count);
    // The list grows one record at a time as records are really read: a
    // large count reserves nothing.
    SmartPtr<MonitorStateChangeList> changes = new MonitorStateChangeList();
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t type = 0;
        Base::ReadPrimitive(s, type);
        SmartPtr<CMonitorStateChange> c = ReadMonitorRecord(s, type, pixelBudget);
        if (!c) return nullptr;
        changes->Add(c);
    }
    return new CMonitorStateChanges(monitorId, changes);
}

CDisplayStateChanges::CDisplayStateChanges()
    : m_displayChanges(new DisplayStateChangeList()), m_monitorChanges(new MonitorStateChangesList()) {}

int CDisplayStateChanges::IsEmpty() {
    if (m_displayChanges->get_Count() > 0) return 0;
    const int n = m_monitorChanges->get_Count();
    for (int i = 0; i < n; ++i) {
        const SmartPtr<CMonitorStateChanges>& m = m_monitorChanges->get_Item(i);
        if (m && m->get_Changes()->get_Count() > 0) return 0;
    }
    return 1;
}

int CDisplayStateChanges::Apply(SmartPtr<CDisplayState> displayState) {
    if (!displayState) HV_THROW(new Base::ArgumentNullException(u"Argument displayState is NULL"));
    displayState->set_Clipboard(nullptr);
    const int n = m_displayChanges->get_Count();
    for (int i = 0; i < n; ++i) {
        const SmartPtr<CDisplayStateChange>& c = m_displayChanges->get_Item(i);
        if (!c || !c->Apply(displayState)) return 0;
    }
    const int m = m_monitorChanges->get_Count();
    // Each monitor id to its first place in the state, looked up once per
    // entry (a set may carry very many entries).
    std::vector<std::pair<uint32_t, int>> places;
    if (m > 0) {
        SmartPtr<MonitorStateList> monitors = displayState->get_MonitorStates();
        for (int i = 0; i < monitors->get_Count(); ++i)
            if (const SmartPtr<CMonitorState>& monitor = monitors->get_Item(i)) places.emplace_back(monitor->get_Id(), i);
        std::stable_sort(places.begin(), places.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
    }
    for (int i = 0; i < m; ++i) {
        const SmartPtr<CMonitorStateChanges>& entry = m_monitorChanges->get_Item(i);
        if (!entry) return 0;
        SmartPtr<MonitorStateChangeList> changes = entry->get_Changes();
        const int k = changes->get_Count();
        if (k == 0) continue;
        const auto place = std::lower_bound(places.begin(), places.end(), entry->get_MonitorId(),
                                            [](const auto& p, uint32_t id) { return p.first < id; });
        if (place == places.end() || place->first != entry->get_MonitorId()) continue;
        // An image that a copy of the state still shows is copied before
        // the first record patches it.
        SmartPtr<CMonitorState> monitor = displayState->GetWritableMonitorStateAt(place->second);
        if (!monitor) return 0;
        for (int j = 0; j < k; ++j) {
            const SmartPtr<CMonitorStateChange>& c = changes->get_Item(j);
            if (!c || !c->Apply(monitor)) return 0;
        }
    }
    displayState->set_LastSequence(m_sequence);
    displayState->set_TimestampNs(m_timestampNs);
    return 1;
}

int CDisplayStateChanges::Serialize(Base::Stream* s) {
    Base::WritePrimitive(s, m_baseStateId);
    Base::WritePrimitive(s, m_sequence);
    Base::WritePrimitive(s, m_timestampNs);
    const uint32_t n = static_cast<uint32_t>(m_displayChanges->get_Count());
    Base::WritePrimitive(s, n);
    for (uint32_t i = 0; i < n; ++i) {
        const SmartPtr<CDisplayStateChange>& c = m_displayChanges->get_Item(static_cast<int>(i));
        if (!c) return 0;
        Base::WritePrimitive(s, static_cast<uint32_t>(c->GetType()));
        if (!c->Serialize(s)) return 0;
    }
    const uint32_t m = static_cast<uint32_t>(m_monitorChanges->get_Count());
    Base::WritePrimitive(s, m);
    for (uint32_t i = 0; i < m; ++i) {
        const SmartPtr<CMonitorStateChanges>& entry = m_monitorChanges->get_Item(static_cast<int>(i));
        if (!entry || !entry->Serialize(s)) return 0;
    }
    return 1;
}

SmartPtr<CDisplayStateChanges> CDisplayStateChanges::Deserialize(Base::Stream* s) {
    SmartPtr<CDisplayStateChanges> set = new CDisplayStateChanges();
    Base::ReadPrimitive(s, set->m_baseStateId);
    Base::ReadPrimitive(s, set->m_sequence);
    Base::ReadPrimitive(s, set->m_timestampNs);
    uint32_t n = 0;
    Base::ReadPrimitive(s, n);
    for (uint32_t i = 0; i < n; ++i) {
        uint32_t type = 0;
        Base::ReadPrimitive(s, type);
        SmartPtr<CDisplayStateChange> c = ReadDisplayRecord(s, type);
        if (!c) return nullptr;
        set->m_displayChanges->Add(c);
    }
    uint32_t m = 0;
    Base::ReadPrimitive(s, m);
    uint64_t pixelBudget = CDisplayState::kMaxPixels;
    for (uint32_t i = 0; i < m; ++i) {
        SmartPtr<CMonitorStateChanges> entry = CMonitorStateChanges::Deserialize(s, pixelBudget);
        if (!entry) return nullptr;
        set->m_monitorChanges->Add(entry);
    }
    return set;
}

}  // namespace RemoteDisplay
