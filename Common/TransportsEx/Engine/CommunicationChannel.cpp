#include "TransportsEx/Engine/CommunicationChannel.h"

#include "Base/Exception.h"
#include "Base/Lock.h"

namespace Transports {

CCommunicationChannel::CCommunicationChannel(Base::SmartPtr<CChannelStatusCallback> StatusCallback) {
    if (!StatusCallback) HV_THROW(new Base::ArgumentNullException(u"Argument StatusCallback is NULL"));
    m_StatusCallback = StatusCallback;
}

CCommunicationChannel::CCommunicationChannel() : m_StatusCallback(DefaultStatusCallback) {
    if (!m_StatusCallback) m_StatusCallback = new CChannelStatusCallback();
}

CCommunicationChannel::~CCommunicationChannel() = default;

int CCommunicationChannel::IsConnected() { return GetStatus() == ChannelStatusPeerConnected ? 1 : 0; }

Base::String CCommunicationChannel::GetName() { return Base::String(u"Unknown Channel"); }

int CCommunicationChannel::IsAuthenticatedChannel() {
    return dynamic_cast<IAuthenticatedChannel*>(this) != nullptr ? 1 : 0;
}

int CCommunicationChannel::MakeRemoteCall(const char16_t* FunctionName, Base::SmartPtr<Base::ByteArray> InputBuffer,
                                          Base::SmartPtr<Base::ByteArray>& OutputBuffer, Win32::DWORD timeoutMs) {
    if (!FunctionName) HV_THROW(new Base::ArgumentNullException(u"Argument FunctionName is NULL"));
    if (!InputBuffer) HV_THROW(new Base::ArgumentNullException(u"Argument InputBuffer is NULL"));
    CCallbackParams params(InputBuffer, new Base::ByteArray(static_cast<uint64_t>(0)));
    const int r = SendRPC(FunctionName, params, timeoutMs);
    if (r != 0 && params.m_Output && params.m_Output->get_Length() > 0) {
        OutputBuffer = params.m_Output;
        return 1;
    }
    return 0;
}

void CCommunicationChannel::set_StatusCallback(Base::SmartPtr<CChannelStatusCallback> StatusCallback) {
    if (!StatusCallback) HV_THROW(new Base::ArgumentNullException(u"Argument StatusCallback is NULL"));
    Base::SmartPtr<CChannelStatusCallback> old;
    {
        Base::ScopeLock lock(&m_StatusCallbackLock);
        old = m_StatusCallback;
        m_StatusCallback = StatusCallback;
    }
    // `old` is released here, outside the lock.
}

Base::SmartPtr<CChannelStatusCallback> CCommunicationChannel::get_StatusCallback() {
    Base::ScopeLock lock(&m_StatusCallbackLock);
    return m_StatusCallback;
}

void CCommunicationChannel::ReportStatus(ChannelStatus status) {
    Base::SmartPtr<CChannelStatusCallback> callback = get_StatusCallback();
    if (callback) callback->Invoke(status, this);
}

}  // namespace Transports
