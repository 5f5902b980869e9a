/*
 * Brings up the client end of a TLS connection over a TCP device that the caller supplies.
 * InitializeInternal runs the steps in a fixed order: build an OpenSSL context, wait for TCP to
 * connect, create the connection, set the server name, shake hands and load the stream sizes. A
 * failed step ends the attempt with 0. The profile settings and the context are shared state, read
 * and replaced under m_SslLock.
 */
#include "TransportsEx/Tls/SslClientDevice.h"

#include <algorithm>
#include <arpa/inet.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <string>

#include "Base/Exception.h"
#include "Base/Log.h"
#include "OsLayer/Sync/Wait.h"
#include "TransportsEx/Tls/MachineCertificateStore.h"

namespace Transports {

namespace {

constexpr int kTargetNameLimit = 1023;
constexpr Win32::DWORD kConnectPollMs = 25;

// Called from the constructor's initializer list, so a null device throws before the base class is
// given it.
Base::SmartPtr<CBaseDevice> Checked(Base::SmartPtr<CBaseDevice> device) {
    if (!device) HV_THROW(new Base::ArgumentNullException(u"Argument tcpClientDevice is NULL"));
    return device;
}

void LogStep(const char16_t* line) { Base::g_Log.Write(Base::CLog::LevelTransport, line); }

// The 16 bytes hold the larger of the two results, an IPv6 address; the parsed bytes themselves
// are not used.
bool IsAddressLiteral(const std::string& text) {
    unsigned char buffer[16];
    return inet_pton(AF_INET, text.c_str(), buffer) == 1 || inet_pton(AF_INET6, text.c_str(), buffer) == 1;
}

}  // namespace

CSslClientDevice::CSslClientDevice(Base::SmartPtr<CBaseDevice> tcpClientDevice, Base::String destination,
                                   uint32_t port)
    : CSslBaseDevice(Checked(tcpClientDevice)), m_Destination(destination), m_Port(port) {
    Base::g_Log.Write(Base::CLog::LevelTransport, u"CSslClientDevice created.  Destination: '%s', Port: %u",
                      m_Destination, m_Port);
}

// The settings are read when credentials are loaded, so a change takes effect at the next
// InitializeInternal, not on a session already running.
void CSslClientDevice::UseNetworkProfile(Base::String certificateName, std::string certificateFolder) {
    Os::MutexLock guard(m_SslLock);
    m_NetworkProfile = true;
    m_CertificateName = certificateName;
    m_CertificateFolder = std::move(certificateFolder);
}

// A null destination stays null, and a name of 1500 characters is cut to its first 1023.
Base::String CSslClientDevice::GetTargetName() const {
    if (m_Destination.IsNull()) return Base::String();
    if (m_Destination.get_Length() <= kTargetNameLimit) return m_Destination;
    return Base::String(m_Destination.c_str(), 0, kTargetNameLimit);
}

bool CSslClientDevice::LoadClientCredentials() {
    Base::String certificateName;
    std::string certificateFolder;
    bool network = false;
    {
        // The settings are copied so that the certificate lookup below runs without holding the
        // lock.
        Os::MutexLock guard(m_SslLock);
        network = m_NetworkProfile;
        certificateName = m_CertificateName;
        certificateFolder = m_CertificateFolder;
    }
    CertificateKeyPair pair;
    if (network && !CMachineCertificateStore(certificateFolder).Find(certificateName, &pair)) {
        Base::g_Log.Write(Base::CLog::LevelError, u"Failed to load certificate");
        return false;
    }
    SSL_CTX* context = SSL_CTX_new(TLS_client_method());
    if (!context) {
        ERR_clear_error();
        return false;
    }
    // The server's certificate is not examined here; the peer is proven
    // above the TLS layer.
    SSL_CTX_set_verify(context, SSL_VERIFY_NONE, nullptr);
    SSL_CTX_set_options(context, SSL_OP_NO_RENEGOTIATION | SSL_OP_NO_COMPRESSION);
    SSL_CTX_set_session_cache_mode(context, SSL_SESS_CACHE_OFF);
    // Only the network profile demands TLS 1.3 and presents a client certificate. The key check
    // comes last because it compares the certificate and key set just before it.
    if (network &&
        (SSL_CTX_set_min_proto_version(context, TLS1_3_VERSION) != 1 ||
         SSL_CTX_use_certificate(context, pair.certificate) != 1 || SSL_CTX_use_PrivateKey(context, pair.key) != 1 ||
         SSL_CTX_check_private_key(context) != 1)) {
        // OpenSSL's error queue belongs to the thread, and entries left in it could distort the
        // result of a later TLS call.
        ERR_clear_error();
        SSL_CTX_free(context);
        Base::g_Log.Write(Base::CLog::LevelError, u"Failed to load certificate");
        return false;
    }
    {
        Os::MutexLock guard(m_SslLock);
        // This drops only the device's own reference: an SSL object made from the old context
        // keeps that context alive until it is freed itself.
        if (m_Credentials) SSL_CTX_free(m_Credentials);
        m_Credentials = context;
    }
    return true;
}

bool CSslClientDevice::ConnectTransport() {
    // The transport starts connecting; the connection counts once the
    // transport reports it, within the handshake deadline. An abort ends the
    // wait at once.
    const int64_t deadline = MakeDeadline();
    m_TcpBaseDevice->Initialize(3000);
    while (m_TcpBaseDevice->CheckConnection() != 1) {
        const Win32::DWORD left = Remaining(deadline);
        if (left == 0) return false;
        // The pause is cut to the time remaining: with 10 ms left it waits 10 ms, not 25. An abort
        // during the pause gives the same false as a timeout.
        if (!PauseUnlessAborted(std::min(left, kConnectPollMs))) return false;
        m_TcpBaseDevice->Initialize(3000);
    }
    return true;
}

int CSslClientDevice::InitializeInternal() {
    // Cleared first, so that a failure at any later step leaves the device marked as not
    // initialized.
    m_Initialized.store(0);
    if (!LoadClientCredentials()) {
        LogStep(u"CSslClientDevice::InitializeInternal - LoadClientCredentials() failed");
        return 0;
    }
    if (!ConnectTransport()) {
        LogStep(u"CSslClientDevice::InitializeInternal - m_TcpBaseDevice->Initialize() failed");
        return 0;
    }
    SSL_CTX* context = nullptr;
    {
        Os::MutexLock guard(m_SslLock);
        context = m_Credentials;
    }
    bool ok = CreateConnection(context, false);
    if (ok) {
        const std::string target = GetTargetName().IsNull() ? std::string() : GetTargetName().ToUtf8String();
        if (!target.empty() && target.size() <= 255 && !IsAddressLiteral(target)) {
            Os::MutexLock guard(m_SslLock);
            SSL_set_tlsext_host_name(m_Context, target.c_str());
        }
        ok = RunHandshake(false);
    }
    if (!ok) {
        LogStep(u"CSslClientDevice::InitializeInternal - InitSecurityContext() failed");
        return 0;
    }
    if (!LoadStreamSizes()) {
        LogStep(u"CSslClientDevice::InitializeInternal - LoadStreamSizes() failed");
        return 0;
    }
    // Set only once the stream sizes are loaded.
    m_Initialized.store(1);
    return 1;
}

}  // namespace Transports
