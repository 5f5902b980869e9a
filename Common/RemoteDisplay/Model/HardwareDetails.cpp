#include "RemoteDisplay/Model/HardwareDetails.h"

#include "Base/Exception.h"
#include "Base/StreamUtil.h"

namespace RemoteDisplay {

using Base::SmartPtr;
using Base::String;

CMonitorDetails::CMonitorDetails(int32_t adapterIndex, String adapterName, int32_t monitorIndex, String monitorName)
    : m_adapterIndex(static_cast<uint32_t>(adapterIndex)),
      m_adapterName(adapterName.IsNull() ? String() : adapterName),
      m_monitorIndex(static_cast<uint32_t>(monitorIndex)),
      m_monitorName(monitorName.IsNull() ? String() : monitorName) {}

uint32_t CMonitorDetails::SelectionMaskBit() const {
    if (m_monitorIndex < 1 || m_monitorIndex > 32) return 0;
    return 1u << (m_monitorIndex - 1);
}

int CMonitorDetails::Serialize(Base::Stream* s) {
    Base::WritePrimitive(s, m_adapterIndex);
    Base::WritePrimitive(s, m_adapterName);
    Base::WritePrimitive(s, m_monitorIndex);
    Base::WritePrimitive(s, m_monitorName);
    return 1;
}

SmartPtr<CMonitorDetails> CMonitorDetails::Deserialize(Base::Stream* s) {
    uint32_t adapterIndex = 0, monitorIndex = 0;
    String adapterName, monitorName;
    Base::ReadPrimitive(s, adapterIndex);
    Base::ReadPrimitive(s, adapterName);
    Base::ReadPrimitive(s, monitorIndex);
    Base::ReadPrimitive(s, monitorName);
    return new CMonitorDetails(static_cast<int32_t>(adapterIndex), adapterName, static_cast<int32_t>(monitorIndex),
                               monitorName);
}

CHardwareDetails::CHardwareDetails() : m_monitors(new MonitorDetailsList()) {}

int CHardwareDetails::Serialize(Base::Stream* s) {
    const uint32_t count = static_cast<uint32_t>(m_monitors->get_Count());
    Base::WritePrimitive(s, count);
    for (uint32_t i = 0; i < count; ++i) {
        const SmartPtr<CMonitorDetails>& m = m_monitors->get_Item(static_cast<int>(i));
        if (!m || !m->Serialize(s)) return 0;
    }
    return 1;
}

SmartPtr<CHardwareDetails> CHardwareDetails::Deserialize(Base::Stream* s) {
    uint32_t count = 0;
    Base::ReadPrimitive(s, count);
    SmartPtr<CHardwareDetails> details = new CHardwareDetails();
    // One monitor read at a time: a large count allocates nothing ahead.
    for (uint32_t i = 0; i < count; ++i) {
        SmartPtr<CMonitorDetails> m = CMonitorDetails::Deserialize(s);
        if (!m) return nullptr;
        details->m_monitors->Add(m);
    }
    return details;
}

SmartPtr<CHardwareDetails> CHardwareDetails::FromMonitors(const std::vector<Os::MonitorInfo>& monitors) {
    SmartPtr<CHardwareDetails> details = new CHardwareDetails();
    int32_t index = 0;
    for (const auto& m : monitors) {
        ++index;
        std::string name = m.monitorName;
        const char* ws = " \t\r\n\f\v";
        const size_t first = name.find_first_not_of(ws);
        name = first == std::string::npos ? std::string() : name.substr(first, name.find_last_not_of(ws) - first + 1);
        details->m_monitors->Add(new CMonitorDetails(1, String(), index, String(name.c_str())));
    }
    return details;
}

}  // namespace RemoteDisplay
