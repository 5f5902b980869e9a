#pragma once
// The sharing computer's monitors as the viewer offers them for selection.
//
// Wire form (little-endian; strings in the Base String form):
//   u32 monitor count, then per monitor:
//   u32 adapterIndex, String adapterName, u32 monitorIndex, String monitorName
// Names are never null: an empty name is written as 02 00 00 00 00 00.
//
// A monitor's monitorIndex is its id in every display state, and bit
// (monitorIndex - 1) of a monitor-selection mask selects it.
#include <cstdint>
#include <vector>

#include "Base/List.h"
#include "Base/Object.h"
#include "Base/SmartPtr.h"
#include "Base/Stream.h"
#include "Base/String.h"
#include "OsLayer/Display/Monitors.h"

namespace RemoteDisplay {

class CMonitorDetails : public virtual Base::Object {
public:
    // A null name is kept as the empty string.
    CMonitorDetails(int32_t adapterIndex, Base::String adapterName, int32_t monitorIndex, Base::String monitorName);

    uint32_t get_AdapterIndex() const { return m_adapterIndex; }
    const Base::String& get_AdapterName() const { return m_adapterName; }
    uint32_t get_MonitorIndex() const { return m_monitorIndex; }
    const Base::String& get_MonitorName() const { return m_monitorName; }
    // The bit of a monitor-selection mask that selects this monitor (0 for
    // an index outside 1..32).
    uint32_t SelectionMaskBit() const;

    // Writes the record; 1. Null s: ArgumentNullException "Argument s is NULL".
    virtual int Serialize(Base::Stream* s);
    // Short read: IOException "ReadPrimitive failed".
    static Base::SmartPtr<CMonitorDetails> Deserialize(Base::Stream* s);

private:
    uint32_t m_adapterIndex;
    Base::String m_adapterName;
    uint32_t m_monitorIndex;
    Base::String m_monitorName;
};

using MonitorDetailsList = Base::List<Base::SmartPtr<CMonitorDetails>>;

class CHardwareDetails : public virtual Base::Object {
public:
    CHardwareDetails();

    Base::SmartPtr<MonitorDetailsList> get_Monitors() const { return m_monitors; }

    // 0 as soon as a monitor cannot be written, else 1.
    virtual int Serialize(Base::Stream* s);
    // Null when a monitor reads as null. Short read: IOException "ReadPrimitive failed".
    static Base::SmartPtr<CHardwareDetails> Deserialize(Base::Stream* s);

    // The monitors of this system in the order of the display states: the
    // primary first, then the others (Os::EnumerateMonitors order), each on
    // adapter 1 with an empty adapter name, numbered from 1, named from its
    // EDID with white space trimmed.
    static Base::SmartPtr<CHardwareDetails> FromMonitors(const std::vector<Os::MonitorInfo>& monitors);

private:
    Base::SmartPtr<MonitorDetailsList> m_monitors;
};

}  // namespace RemoteDisplay
