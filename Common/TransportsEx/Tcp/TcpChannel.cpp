/*
 * Builds a channel around a TCP client or server device and hands the rest of the work to
 * CBaseChannel. The base starts with a null device, so each constructor body stores one in
 * m_Device before ApplyDefaults sets the round-trip limit and the reconnect mode. GetTcpDevice and
 * GetName later find the device's kind by dynamic_cast.
 */
#include "TransportsEx/Tcp/TcpChannel.h"

#include "Base/Exception.h"

namespace Transports {

namespace {
constexpr int kTcpMaxRoundTripTimeMs = 10000;
}

CTcpChannel::CTcpChannel(Base::SmartPtr<CChannelStatusCallback> statusCallback, Base::String destination, int port)
    : CBaseChannel(statusCallback, nullptr) {
    m_Device = new CTcpClientDevice(destination, static_cast<unsigned>(port));
    ApplyDefaults(0);
}

CTcpChannel::CTcpChannel(Base::SmartPtr<CChannelStatusCallback> statusCallback, int port, Base::String hostAddress)
    : CBaseChannel(statusCallback, nullptr) {
    m_Device = new CTcpServerDevice(hostAddress, static_cast<unsigned>(port));
    ApplyDefaults(1);
}

CTcpChannel::CTcpChannel(Base::SmartPtr<CChannelStatusCallback> statusCallback, Base::SmartPtr<CTcpBaseDevice> device)
    : CBaseChannel(statusCallback, nullptr) {
    // The check has to come before GetDeviceType below, which would otherwise be called through a
    // null pointer.
    if (!device) HV_THROW(new Base::ArgumentNullException(u"Argument device is NULL"));
    m_Device = device.Get();
    ApplyDefaults(device->GetDeviceType() == 1 ? 0 : 1);
}

CTcpChannel::~CTcpChannel() = default;

void CTcpChannel::ApplyDefaults(int autoReconnect) {
    set_MaxRoundTripTime(kTcpMaxRoundTripTimeMs);
    set_AutoReconnect(autoReconnect);
}

Base::SmartPtr<CTcpBaseDevice> CTcpChannel::GetTcpDevice() {
    return Base::SmartPtr<CTcpBaseDevice>(dynamic_cast<CTcpBaseDevice*>(m_Device.Get()));
}

Base::String CTcpChannel::GetName() {
    CBaseDevice* device = m_Device.Get();
    // The cast also matches classes derived from CTcpClientDevice, so a caller's own client device
    // is named the same way.
    if (auto* client = dynamic_cast<CTcpClientDevice*>(device))
        return Base::String::Format(u"Tcp Client (%s:%d)", client->get_Destination(),
                                    static_cast<int32_t>(client->get_Port()));
    if (auto* server = dynamic_cast<CTcpServerDevice*>(device))
        return Base::String::Format(u"Tcp Server (%d)", static_cast<int32_t>(server->get_Port()));
    return CCommunicationChannel::GetName();
}

}  // namespace Transports
