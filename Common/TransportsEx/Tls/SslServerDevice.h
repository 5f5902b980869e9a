#pragma once
// CSslServerDevice: the TLS server over a listening byte-stream device
// (normally a CTcpServerDevice). Initialize loads the certificate whose
// subject contains the certificate name from the machine certificate store
// (MachineCertificateStore.h) and starts the transport listening;
// CheckConnection, once the transport reports a connection, runs the server
// handshake on it under the handshake deadline (SslBaseDevice.h).
//
// Protocols: TLS 1.2 and TLS 1.3; anything older is refused. No client
// certificate is asked for. Renegotiation, session tickets and session
// resumption are off. In network mode (UseNetworkProfile) only TLS 1.3 is
// served, and the client must show a certificate, which is taken without
// being verified (who the peer is, is proven above TLS: by the pairing codes
// and the confirmation number, which both ends bind to both certificates).
//
// Log lines (level 256 unless said): "CSslServerDevice created.  Host
// Address: '%s', Port: %u, Cert: '%s'"; a missing certificate logs "Failed
// to load certificate" (level 16) and "CSslServerDevice::InitializeInternal
// - LoadClientCredentials() failed" at every initialisation; a failed
// handshake "CSslServerDevice::InitializeInternal - AcceptSecurityContext()
// failed", after which the device is closed (the listening transport too);
// the handshake logs "AcceptSecurityContext bytes read: %d (%d total)",
// "AcceptSecurityContext returned %s", "AcceptSecurityContext extra bytes
// available: %d (%d total)" (the client's first records arrived with its
// Finished; the first Read decrypts them) and "AcceptSecurityContext failed,
// returned %s".
#include <atomic>
#include <cstdint>
#include <string>

#include "Base/SmartPtr.h"
#include "Base/String.h"
#include "TransportsEx/Tls/SslBaseDevice.h"

namespace Transports {

class CSslServerDevice : public virtual CSslBaseDevice {
public:
    // Over `tcpServerDevice`, which listens on hostAddress:port. Null
    // device: ArgumentNullException "Argument tcpServerDevice is NULL".
    // `certificateFolder` empty: the machine store's folder.
    CSslServerDevice(Base::SmartPtr<CBaseDevice> tcpServerDevice, Base::String hostAddress, uint32_t port,
                     Base::String certificateName, std::string certificateFolder = std::string());

    // 0 without credentials; the established connection's transport state;
    // else the transport's CheckConnection and, on a new connection, the
    // handshake (AcceptConnection): 1 on success, else Close and 0.
    int CheckConnection() override;

    const Base::String& GetCertificateName() const { return m_CertificateName; }
    // Network mode (see above), from the next initialisation on.
    void UseNetworkProfile() { m_NetworkProfile.store(true); }

protected:
    int InitializeInternal() override;
    // The handshake on an accepted connection; 1 on success.
    virtual int AcceptConnection();

private:
    bool LoadClientCredentials();

    Base::String m_HostAddress;
    uint32_t m_Port;
    Base::String m_CertificateName;
    std::string m_CertificateFolder;
    std::atomic<bool> m_NetworkProfile{false};
};

}  // namespace Transports
