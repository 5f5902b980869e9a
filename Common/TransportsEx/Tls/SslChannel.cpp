/*
 * Builds TLS channels in which the base channel's m_Device and the typed m_SslDevice refer to the
 * same TLS device. The engine works through the first, while Stop needs the second to reach the
 * handshake controls. Both Stop methods depend on their order of calls: abort, base Stop, allow.
 */
#include "TransportsEx/Tls/SslChannel.h"

namespace Transports {

namespace {

constexpr int kRoundTripLimitMs = 10000;

}  // namespace

CSslClientChannel::CSslClientChannel(Base::SmartPtr<CChannelStatusCallback> statusCallback,
                                     Base::String destination, Win32::DWORD port)
    : CBaseChannel(statusCallback, nullptr) {
    set_MaxRoundTripTime(kRoundTripLimitMs);
    m_TcpDevice = new CTcpClientDevice(destination, port);
    m_SslDevice = new CSslClientDevice(m_TcpDevice, destination, port);
    m_Device = m_SslDevice;
    set_AutoReconnect(0);
}

// Stop uses m_SslDevice, so it has to run here: the members are already gone when the base
// destructor runs.
CSslClientChannel::~CSslClientChannel() { Stop(); }

int CSslClientChannel::Stop() {
    // The abort comes first because the base Stop could otherwise wait on a running handshake.
    m_SslDevice->AbortHandshake();
    const int result = CBaseChannel::Stop();
    m_SslDevice->AllowHandshake();
    return result;
}

CSslServerChannel::CSslServerChannel(Base::SmartPtr<CChannelStatusCallback> statusCallback, Win32::DWORD port,
                                     Base::String hostAddress, Base::String certificateName)
    : CBaseChannel(statusCallback, nullptr) {
    set_MaxRoundTripTime(kRoundTripLimitMs);
    m_TcpDevice = new CTcpServerDevice(hostAddress, port);
    m_SslDevice = new CSslServerDevice(m_TcpDevice, hostAddress, port, certificateName);
    m_Device = m_SslDevice;
    set_AutoReconnect(0);
}

CSslServerChannel::~CSslServerChannel() { Stop(); }

int CSslServerChannel::Stop() {
    m_SslDevice->AbortHandshake();
    const int result = CBaseChannel::Stop();
    m_SslDevice->AllowHandshake();
    return result;
}

}  // namespace Transports
