#include "TransportsEx/Engine/PacketQueue.h"

#include "Base/Exception.h"

namespace Transports {

CPacketQueue::CPacketQueue() : m_Event(Os::EventReset::Auto, false) {}

CPacketQueue::~CPacketQueue() = default;

void CPacketQueue::QueuePacket(Base::SmartPtr<CPacket> packet) {
    if (!packet) HV_THROW(new Base::ArgumentNullException(u"Argument Packet is NULL"));
    const bool idleSignalling = m_IdleSignalling.load();
    {
        Base::ScopeLock lock(&m_Lock);
        Append(packet);
        UpdateCount();
        if (!idleSignalling) m_Event.Set();
    }
    if (idleSignalling && m_Idle.exchange(false)) m_Event.Set();
}

bool CPacketQueue::BeginIdle() {
    m_Idle.store(true);
    Base::ScopeLock lock(&m_Lock);
    return !m_RpcPackets.empty() || !m_Pongs.empty() || !m_Pings.empty();
}

void CPacketQueue::ReturnPackets(std::vector<Base::SmartPtr<CPacket>>& packets) {
    Base::ScopeLock lock(&m_Lock);
    for (auto it = packets.rbegin(); it != packets.rend(); ++it) {
        Base::SmartPtr<CPacket>& packet = *it;
        if (!packet) continue;
        switch (packet->m_Type) {
            case PacketType::Ping: m_Pings.push_front(packet); break;
            case PacketType::Pong:
                if (m_Pongs.empty()) m_Pongs.push_front(packet);
                break;
            case PacketType::RpcCall:
            case PacketType::RpcResponse: m_RpcPackets.push_front(packet); break;
            default: break;
        }
    }
    UpdateCount();
    packets.clear();
}

void CPacketQueue::UpdateCount() {
    m_Count.store(m_RpcPackets.size() + m_Pongs.size() + m_Pings.size(), std::memory_order_release);
}

void CPacketQueue::Append(const Base::SmartPtr<CPacket>& packet) {
    switch (packet->m_Type) {
        case PacketType::Ping: m_Pings.push_back(packet); break;
        case PacketType::Pong:
            // At most one pong waits: a newer ping's answer replaces the
            // older, so a peer that pings and never reads cannot make this
            // side hold memory.
            m_Pongs.clear();
            m_Pongs.push_back(packet);
            break;
        case PacketType::RpcCall:
        case PacketType::RpcResponse: m_RpcPackets.push_back(packet); break;
        default: break;  // not a frame type: dropped
    }
}

Base::SmartPtr<CPacket> CPacketQueue::DequeuePacket() {
    Base::ScopeLock lock(&m_Lock);
    for (auto* list : {&m_RpcPackets, &m_Pongs, &m_Pings}) {
        if (!list->empty()) {
            Base::SmartPtr<CPacket> packet = std::move(list->front());
            list->pop_front();
            UpdateCount();
            return packet;
        }
    }
    return nullptr;
}

int CPacketQueue::GetPingCount() {
    Base::ScopeLock lock(&m_Lock);
    return static_cast<int>(m_Pings.size());
}

int CPacketQueue::GetPongCount() {
    Base::ScopeLock lock(&m_Lock);
    return static_cast<int>(m_Pongs.size());
}

int CPacketQueue::GetRpcCount() {
    Base::ScopeLock lock(&m_Lock);
    return static_cast<int>(m_RpcPackets.size());
}

}  // namespace Transports
