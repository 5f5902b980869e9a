#pragma once
// CSslClientChannel and CSslServerChannel: the channel engine (BaseChannel.h)
// over the TLS devices (SslClientDevice.h, SslServerDevice.h), each over a
// new TCP device (TcpDevice.h).
//
//   Base::SmartPtr<CSslServerChannel> s = new CSslServerChannel(status, 6548, u"", u"hvnshare");
//   Base::SmartPtr<CSslClientChannel> c = new CSslClientChannel(status, u"169.254.10.2", 6548);
//   s->Start(); c->Start();
//
// Both set MaxRoundTripTime to 10000 ms and AutoReconnect to 0 (a TLS
// channel that lost its peer after having been connected does not start its
// device again); every other setting keeps the engine's default. Names:
// "SSL Client", "SSL Server". The server takes its certificate from the
// machine certificate store by subject text (MachineCertificateStore.h).
//
// Stop ends a handshake that is running on the IO thread at once (the
// device's AbortHandshake), so stopping is never held up by a silent peer;
// the handshake is allowed again when Stop returns.
//
// ExportKeyingMaterial gives the established session's exported keying
// material (KeyingMaterial.h), false before the handshake is done;
// DescribeSession its parties. EndSession closes the TCP device under an
// established session (a server's listening socket too: with AutoReconnect
// 0 the channel does not come up again), which the IO thread then sees as
// the device's failure; it does nothing before the handshake is done.
#include "Base/SmartPtr.h"
#include "Base/String.h"
#include "OsLayer/Win32Values.h"
#include "TransportsEx/Engine/BaseChannel.h"
#include "TransportsEx/Engine/KeyingMaterial.h"
#include "TransportsEx/Tls/SslClientDevice.h"
#include "TransportsEx/Tls/SslServerDevice.h"
#include "TransportsEx/Tcp/TcpDevice.h"

namespace Transports {

class CSslClientChannel : public virtual CBaseChannel, public IKeyingMaterialSource {
public:
    CSslClientChannel(Base::SmartPtr<CChannelStatusCallback> statusCallback, Base::String destination,
                      Win32::DWORD port);
    ~CSslClientChannel() override;  // Stop

    Base::String GetName() override { return Base::String(u"SSL Client"); }
    int Stop() override;

    Base::SmartPtr<CSslClientDevice> GetSslDevice() const { return m_SslDevice; }
    bool ExportKeyingMaterial(const char* label, uint8_t* out, size_t length) override {
        return m_SslDevice->ExportKeyingMaterial(label, out, length);
    }
    bool DescribeSession(SessionParties& out) override { return m_SslDevice->DescribeSession(out); }
    void EndSession() override {
        if (m_SslDevice->GetStreamSizes().cbMaximumMessage != 0) m_TcpDevice->Close();
    }
    Base::SmartPtr<CTcpClientDevice> GetTcpDevice() const { return m_TcpDevice; }

private:
    Base::SmartPtr<CTcpClientDevice> m_TcpDevice;
    Base::SmartPtr<CSslClientDevice> m_SslDevice;
};

class CSslServerChannel : public virtual CBaseChannel, public IKeyingMaterialSource {
public:
    CSslServerChannel(Base::SmartPtr<CChannelStatusCallback> statusCallback, Win32::DWORD port,
                      Base::String hostAddress, Base::String certificateName);
    ~CSslServerChannel() override;  // Stop

    Base::String GetName() override { return Base::String(u"SSL Server"); }
    int Stop() override;

    Base::SmartPtr<CSslServerDevice> GetSslDevice() const { return m_SslDevice; }
    bool ExportKeyingMaterial(const char* label, uint8_t* out, size_t length) override {
        return m_SslDevice->ExportKeyingMaterial(label, out, length);
    }
    bool DescribeSession(SessionParties& out) override { return m_SslDevice->DescribeSession(out); }
    void EndSession() override {
        if (m_SslDevice->GetStreamSizes().cbMaximumMessage != 0) m_TcpDevice->Close();
    }
    Base::SmartPtr<CTcpServerDevice> GetTcpDevice() const { return m_TcpDevice; }

private:
    Base::SmartPtr<CTcpServerDevice> m_TcpDevice;
    Base::SmartPtr<CSslServerDevice> m_SslDevice;
};

}  // namespace Transports
