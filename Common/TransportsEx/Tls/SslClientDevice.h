#pragma once
// CSslClientDevice: the TLS client over a connected byte-stream device
// (normally a CTcpClientDevice). Initialize connects the transport, waits
// until it reports the connection and runs the client handshake, all under
// the handshake deadline (SslBaseDevice.h); the channel engine's IO thread
// blocks in it.
//
// Credentials: no certificate of its own; the server's certificate is not
// examined (which peer is acceptable is decided above the TLS layer, by the
// secret-based discovery and the peer authentication). Protocols: the
// system's defaults (TLS 1.2 and 1.3 here). In network mode
// (UseNetworkProfile) only TLS 1.3, and the device shows the machine's
// certificate (its subject containing the name given; a missing one fails
// every initialisation with "Failed to load certificate", level 16, and the
// LoadClientCredentials step line). The destination text, cut to
// 1023 characters, is the server name sent in the handshake when it is a
// host name (an address literal is not sent).
//
// Log lines (level 256): "CSslClientDevice created.  Destination: '%s',
// Port: %u"; a failing step logs "CSslClientDevice::InitializeInternal -
// <step>() failed" with the steps LoadClientCredentials,
// m_TcpBaseDevice->Initialize, InitSecurityContext and LoadStreamSizes; the
// handshake logs "InitializeSecurityContext (first call) returned %s",
// "InitSecurityContext bytes read: %d (%d total)", "InitializeSecurityContext
// returned %s" and "InitializeSecurityContext failed, returned %s".
#include <cstdint>
#include <string>

#include "Base/SmartPtr.h"
#include "Base/String.h"
#include "TransportsEx/Tls/SslBaseDevice.h"

namespace Transports {

class CSslClientDevice : public virtual CSslBaseDevice {
public:
    // Over `tcpClientDevice`, which connects to destination:port. Null
    // device: ArgumentNullException "Argument tcpClientDevice is NULL".
    CSslClientDevice(Base::SmartPtr<CBaseDevice> tcpClientDevice, Base::String destination, uint32_t port);

    const Base::String& GetDestination() const { return m_Destination; }
    uint32_t GetPort() const { return m_Port; }
    // The server name the handshake uses (the destination cut to 1023
    // characters).
    Base::String GetTargetName() const;
    // Network mode (see above), from the next initialisation on;
    // `certificateFolder` empty: the machine store's folder.
    void UseNetworkProfile(Base::String certificateName, std::string certificateFolder = std::string());

protected:
    int InitializeInternal() override;

private:
    bool LoadClientCredentials();
    bool ConnectTransport();

    Base::String m_Destination;
    uint32_t m_Port;
    // Network mode; under m_SslLock.
    bool m_NetworkProfile = false;
    Base::String m_CertificateName;
    std::string m_CertificateFolder;
};

}  // namespace Transports
