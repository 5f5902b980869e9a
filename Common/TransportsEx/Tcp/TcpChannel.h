#pragma once
// CTcpChannel: the channel engine (BaseChannel.h) over a TCP device
// (TcpDevice.h), as a client to host:port or as a server on a port.
//
//   Base::SmartPtr<CTcpChannel> c = new CTcpChannel(status, u"169.254.10.2", 6547);  // client
//   Base::SmartPtr<CTcpChannel> s = new CTcpChannel(status, 6547, u"");             // server, any address
//   c->Start(); s->Start();
//
// Both forms set MaxRoundTripTime to 10000 ms. The client sets AutoReconnect
// to 0 (once its peer was lost it does not connect again), the server to 1
// (it listens again after a failure). Names: "Tcp Client (%s:%d)" with the
// destination and port, "Tcp Server (%d)" with the port.
#include "Base/SmartPtr.h"
#include "Base/String.h"
#include "TransportsEx/Engine/BaseChannel.h"
#include "TransportsEx/Tcp/TcpDevice.h"

namespace Transports {

class CTcpChannel : public virtual CBaseChannel {
public:
    // The client channel to destination:port, not started.
    CTcpChannel(Base::SmartPtr<CChannelStatusCallback> statusCallback, Base::String destination, int port);
    // The server channel on port, bound to hostAddress (every local address
    // when null or empty), not started. The argument order differs from the
    // client form.
    CTcpChannel(Base::SmartPtr<CChannelStatusCallback> statusCallback, int port, Base::String hostAddress);
    ~CTcpChannel() override;

    // "Tcp Client (%s:%d)", "Tcp Server (%d)", or "Unknown Channel" for a
    // device of another kind.
    Base::String GetName() override;

    // The channel's device (a CTcpClientDevice or a CTcpServerDevice).
    Base::SmartPtr<CTcpBaseDevice> GetTcpDevice();

protected:
    // For channels over a TCP device made by the caller (a client or server
    // device of a derived kind); the settings are those of the client form
    // for a device of type 1 and of the server form otherwise.
    CTcpChannel(Base::SmartPtr<CChannelStatusCallback> statusCallback, Base::SmartPtr<CTcpBaseDevice> device);

private:
    void ApplyDefaults(int autoReconnect);
};

}  // namespace Transports
