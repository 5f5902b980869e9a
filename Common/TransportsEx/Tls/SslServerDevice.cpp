/*
 * Runs the server side of TLS over an underlying transport device, in two stages. Initialisation
 * builds an OpenSSL context from the machine certificate, keeps it in m_Credentials and then
 * initialises the transport; a later CheckConnection runs the handshake with that context once the
 * transport reports a connection. m_Initialized links the stages: until it is set, CheckConnection
 * returns 0 without asking the transport. m_SslLock guards the context pointer shared between
 * them.
 */
#include "TransportsEx/Tls/SslServerDevice.h"

#include <openssl/err.h>
#include <openssl/ssl.h>

#include "Base/Exception.h"
#include "Base/Log.h"
#include "TransportsEx/Tls/MachineCertificateStore.h"

namespace Transports {

namespace {

Base::SmartPtr<CBaseDevice> Checked(Base::SmartPtr<CBaseDevice> device) {
    if (!device) HV_THROW(new Base::ArgumentNullException(u"Argument tcpServerDevice is NULL"));
    return device;
}

void LogStep(const char16_t* line) { Base::g_Log.Write(Base::CLog::LevelTransport, line); }

// Any client certificate is taken: it is not a proof of who the client is
// (the pairing codes and the confirmation number are), only a part of the
// session that both ends bind the confirmation number to.
int AcceptAnyCertificate(int, X509_STORE_CTX*) { return 1; }

}  // namespace

// CSslBaseDevice is a virtual base, so this initialiser for it, with its null check, runs only
// when CSslServerDevice is the most derived class. A class derived from this one must initialise
// CSslBaseDevice itself.
CSslServerDevice::CSslServerDevice(Base::SmartPtr<CBaseDevice> tcpServerDevice, Base::String hostAddress,
                                   uint32_t port, Base::String certificateName, std::string certificateFolder)
    : CSslBaseDevice(Checked(tcpServerDevice)),
      m_HostAddress(hostAddress),
      m_Port(port),
      m_CertificateName(certificateName),
      m_CertificateFolder(std::move(certificateFolder)) {
    Base::g_Log.Write(Base::CLog::LevelTransport, u"CSslServerDevice created.  Host Address: '%s', Port: %u, Cert: '%s'",
                      m_HostAddress, m_Port, m_CertificateName);
}

bool CSslServerDevice::LoadClientCredentials() {
    CMachineCertificateStore store(m_CertificateFolder);
    CertificateKeyPair pair;
    if (!store.Find(m_CertificateName, &pair)) {
        Base::g_Log.Write(Base::CLog::LevelError, u"Failed to load certificate");
        return false;
    }
    SSL_CTX* context = SSL_CTX_new(TLS_server_method());
    bool ok = context != nullptr;
    // Read once, so that the protocol floor and the client certificate rule below agree even if
    // UseNetworkProfile is called meanwhile.
    const bool network = m_NetworkProfile.load();
    if (ok) {
        // TLS 1.2 and 1.3 only (network mode: 1.3 only), no client
        // certificate (network mode: one is required, and taken as it is),
        // no renegotiation, no tickets or resumption (every connection is a
        // full handshake).
        ok = SSL_CTX_set_min_proto_version(context, network ? TLS1_3_VERSION : TLS1_2_VERSION) == 1 &&
             SSL_CTX_set_max_proto_version(context, TLS1_3_VERSION) == 1 &&
             SSL_CTX_use_certificate(context, pair.certificate) == 1 &&
             SSL_CTX_use_PrivateKey(context, pair.key) == 1 && SSL_CTX_check_private_key(context) == 1;
        if (network) SSL_CTX_set_verify(context, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, AcceptAnyCertificate);
        else SSL_CTX_set_verify(context, SSL_VERIFY_NONE, nullptr);
        SSL_CTX_set_options(context, SSL_OP_NO_RENEGOTIATION | SSL_OP_NO_TICKET | SSL_OP_NO_COMPRESSION |
                                         SSL_OP_CIPHER_SERVER_PREFERENCE);
        SSL_CTX_set_session_cache_mode(context, SSL_SESS_CACHE_OFF);
        SSL_CTX_set_num_tickets(context, 0);
    }
    // OpenSSL's error queue belongs to the thread; entries left here could be taken for the result
    // of a later TLS call on it.
    ERR_clear_error();
    if (!ok) {
        if (context) SSL_CTX_free(context);
        Base::g_Log.Write(Base::CLog::LevelError, u"Failed to load certificate");
        return false;
    }
    Os::MutexLock guard(m_SslLock);
    // SSL_CTX is reference counted: this drops the device's own reference, and a connection
    // already created from the old context keeps it alive.
    if (m_Credentials) SSL_CTX_free(m_Credentials);
    m_Credentials = context;
    return true;
}

// The flag is set before the transport is tried. If the transport fails, a retry with the flag
// still set skips the certificate and only initialises the transport again.
int CSslServerDevice::InitializeInternal() {
    if (!m_Initialized.load()) {
        if (!LoadClientCredentials()) {
            LogStep(u"CSslServerDevice::InitializeInternal - LoadClientCredentials() failed");
            return 0;
        }
        m_Initialized.store(1);
    }
    return m_TcpBaseDevice->Initialize(3000) == 1 ? 1 : 0;
}

int CSslServerDevice::CheckConnection() {
    if (!m_Initialized.load()) return 0;
    // Must come before the handshake branch, or each poll of a live connection would start another
    // handshake on it.
    if (m_Established.load()) return m_TcpBaseDevice->CheckConnection();
    if (m_TcpBaseDevice->CheckConnection() != 1) return 0;
    if (AcceptConnection() == 1) return 1;
    Close();
    return 0;
}

int CSslServerDevice::AcceptConnection() {
    SSL_CTX* context = nullptr;
    {
        Os::MutexLock guard(m_SslLock);
        context = m_Credentials;
    }
    // The order matters: no connection object without a context, no handshake without a
    // connection. Stream sizes are loaded only after the handshake has succeeded.
    if (!context || !CreateConnection(context, true) || !RunHandshake(true)) {
        LogStep(u"CSslServerDevice::InitializeInternal - AcceptSecurityContext() failed");
        return 0;
    }
    if (!LoadStreamSizes()) {
        LogStep(u"CSslServerDevice::InitializeInternal - LoadStreamSizes() failed");
        return 0;
    }
    return 1;
}

}  // namespace Transports
