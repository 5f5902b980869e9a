#pragma once
// Change sets: everything that changed on the sharing computer's screen since
// the previous poll, applied in place to the viewer's display state.
//
// Wire form (little-endian, counts unsigned 32-bit):
//   u64 baseStateId, u64 sequence, u64 timestampNs,
//   u32 N, N x (u32 DisplayChangeType, body),
//   u32 M, M x monitor entry
// Monitor entry: u32 monitorId, u32 K, K x (u32 MonitorChangeType, body).
// An empty set is 32 bytes. Records carry no length, so a type the reader
// does not know refuses the whole set (null). A set whose record images hold
// more than CDisplayState::kMaxPixels pixels together is refused as well.
// Apply finds each entry's monitor by its id in one index of the state.
//
// No lock; the viewer applies a set while it holds the lock of its state.
#include <cstdint>

#include "Base/List.h"
#include "Base/Object.h"
#include "Base/SmartPtr.h"
#include "Base/Stream.h"
#include "RemoteDisplay/Model/DisplayState.h"
#include "RemoteDisplay/Model/DisplayStateChange.h"
#include "RemoteDisplay/Model/MonitorStateChange.h"

namespace RemoteDisplay {

using MonitorStateChangeList = Base::List<Base::SmartPtr<CMonitorStateChange>>;
using DisplayStateChangeList = Base::List<Base::SmartPtr<CDisplayStateChange>>;

class CMonitorStateChanges : public virtual Base::Object {
public:
    // Null list: ArgumentNullException "Argument changeList is NULL".
    CMonitorStateChanges(uint32_t monitorId, Base::SmartPtr<MonitorStateChangeList> changeList);

    uint32_t get_MonitorId() const { return m_monitorId; }
    Base::SmartPtr<MonitorStateChangeList> get_Changes() const { return m_changes; }

    // monitorId, K, then each record's type and body; 0 as soon as a record
    // cannot be written (what was written stays).
    int Serialize(Base::Stream* s);
    // Null when a record cannot be read or has a type outside the enumeration.
    static Base::SmartPtr<CMonitorStateChanges> Deserialize(Base::Stream* s);
    // The same, the records' images taken off a pixel budget (null past it).
    static Base::SmartPtr<CMonitorStateChanges> Deserialize(Base::Stream* s, uint64_t& pixelBudget);

private:
    uint32_t m_monitorId;
    Base::SmartPtr<MonitorStateChangeList> m_changes;
};

using MonitorStateChangesList = Base::List<Base::SmartPtr<CMonitorStateChanges>>;

class CDisplayStateChanges : public virtual Base::Object {
public:
    // An empty set: counters 0, both lists empty.
    CDisplayStateChanges();

    uint64_t get_BaseStateId() const { return m_baseStateId; }
    void set_BaseStateId(uint64_t v) { m_baseStateId = v; }
    uint64_t get_Sequence() const { return m_sequence; }
    void set_Sequence(uint64_t v) { m_sequence = v; }
    uint64_t get_TimestampNs() const { return m_timestampNs; }
    void set_TimestampNs(uint64_t v) { m_timestampNs = v; }
    Base::SmartPtr<DisplayStateChangeList> get_DisplayChanges() const { return m_displayChanges; }
    Base::SmartPtr<MonitorStateChangesList> get_MonitorChanges() const { return m_monitorChanges; }

    // 1 when no display record and no monitor record is held (monitor
    // entries without records do not count).
    int IsEmpty();
    // Clears the state's clipboard slot, applies the display records, then
    // each monitor entry's records to its monitor (entries for monitors the
    // state lacks are skipped; a monitor whose image is shared with a copy of
    // the state gets a private copy of the image first), then moves lastSequence and timestampNs to
    // this set's values. 0 at the first record that is not applied (what was
    // applied stays; the counters are not moved). Null state:
    // ArgumentNullException "Argument displayState is NULL".
    int Apply(Base::SmartPtr<CDisplayState> displayState);

    int Serialize(Base::Stream* s);
    // Null when any part cannot be read. Short read: IOException
    // "ReadPrimitive failed". Null s: ArgumentNullException "Argument s is NULL".
    static Base::SmartPtr<CDisplayStateChanges> Deserialize(Base::Stream* s);

private:
    uint64_t m_baseStateId = 0;
    uint64_t m_sequence = 0;
    uint64_t m_timestampNs = 0;
    Base::SmartPtr<DisplayStateChangeList> m_displayChanges;
    Base::SmartPtr<MonitorStateChangesList> m_monitorChanges;
};

}  // namespace RemoteDisplay
