#include "TransportsEx/Engine/CommunicationChannelSettings.h"

#include "Base/Exception.h"

namespace Transports {

CCommunicationChannelSettings::CCommunicationChannelSettings() = default;
CCommunicationChannelSettings::~CCommunicationChannelSettings() = default;

int CCommunicationChannelSettings::get_PingIntervalIdle() { return m_PingIntervalIdle.Get(); }
void CCommunicationChannelSettings::set_PingIntervalIdle(int value) { m_PingIntervalIdle.Set(value); }
int CCommunicationChannelSettings::get_PingIntervalConnected() { return m_PingIntervalConnected.Get(); }
void CCommunicationChannelSettings::set_PingIntervalConnected(int value) { m_PingIntervalConnected.Set(value); }
int CCommunicationChannelSettings::get_MaxRoundTripTime() { return m_MaxRoundTripTime.Get(); }
void CCommunicationChannelSettings::set_MaxRoundTripTime(int value) { m_MaxRoundTripTime.Set(value); }
int CCommunicationChannelSettings::get_PeerTimeout() { return m_PeerTimeout.Get(); }
void CCommunicationChannelSettings::set_PeerTimeout(int value) { m_PeerTimeout.Set(value); }
int CCommunicationChannelSettings::get_Queue0ThreadCount() { return m_Queue0ThreadCount.Get(); }
void CCommunicationChannelSettings::set_Queue0ThreadCount(int value) { m_Queue0ThreadCount.Set(value); }
int CCommunicationChannelSettings::get_Queue1ThreadCount() { return m_Queue1ThreadCount.Get(); }
void CCommunicationChannelSettings::set_Queue1ThreadCount(int value) { m_Queue1ThreadCount.Set(value); }
int CCommunicationChannelSettings::get_CompressionEnabled() { return m_CompressionEnabled.Get(); }
void CCommunicationChannelSettings::set_CompressionEnabled(int value) { m_CompressionEnabled.Set(value); }
CompressionType CCommunicationChannelSettings::get_CompressionType() { return m_CompressionType.Get(); }
void CCommunicationChannelSettings::set_CompressionType(CompressionType value) { m_CompressionType.Set(value); }
int CCommunicationChannelSettings::get_CompressionLevel() { return m_CompressionLevel.Get(); }
void CCommunicationChannelSettings::set_CompressionLevel(int value) { m_CompressionLevel.Set(value); }
int CCommunicationChannelSettings::get_Option10() { return m_Option10.Get(); }
void CCommunicationChannelSettings::set_Option10(int value) { m_Option10.Set(value); }
int CCommunicationChannelSettings::get_AutoReconnect() { return m_AutoReconnect.Get(); }
void CCommunicationChannelSettings::set_AutoReconnect(int value) { m_AutoReconnect.Set(value); }

void CCommunicationChannelSettings::Apply(Base::SmartPtr<CCommunicationChannel> channel) {
    if (!channel) HV_THROW(new Base::ArgumentNullException(u"Argument channel is NULL"));
    if (m_PingIntervalIdle.IsSet()) channel->set_PingIntervalIdle(get_PingIntervalIdle());
    if (m_PingIntervalConnected.IsSet()) channel->set_PingIntervalConnected(get_PingIntervalConnected());
    if (m_MaxRoundTripTime.IsSet()) channel->set_MaxRoundTripTime(get_MaxRoundTripTime());
    if (m_PeerTimeout.IsSet()) channel->set_PeerTimeout(get_PeerTimeout());
    if (m_Queue0ThreadCount.IsSet()) channel->set_Queue0ThreadCount(get_Queue0ThreadCount());
    if (m_Queue1ThreadCount.IsSet()) channel->set_Queue1ThreadCount(get_Queue1ThreadCount());
    if (m_CompressionEnabled.IsSet()) channel->set_CompressionEnabled(get_CompressionEnabled());
    if (m_CompressionType.IsSet()) channel->set_CompressionType(get_CompressionType());
    if (m_CompressionLevel.IsSet()) channel->set_CompressionLevel(get_CompressionLevel());
    if (m_Option10.IsSet()) channel->set_Option10(get_Option10());
    if (m_AutoReconnect.IsSet()) channel->set_AutoReconnect(get_AutoReconnect());
}

}  // namespace Transports
