/*
 * Keeps a channel's outgoing packets in three lists and decides whom to wake when they change.
 * Queuing, taking and returning packets all happen under m_Lock, which also covers the updates of
 * the atomic counters that other threads read without it. There are two separate wake-ups: m_Event
 * for the thread that takes packets, m_RoomChanged for senders held in WaitForRoom. DequeuePacket
 * links the two sides and releases m_Lock before it takes m_RoomLock.
 */
#include "TransportsEx/Engine/PacketQueue.h"

#include "Base/Exception.h"

namespace Transports {

CPacketQueue::CPacketQueue() : m_Event(Os::EventReset::Auto, false) {}

CPacketQueue::~CPacketQueue() = default;

void CPacketQueue::QueuePacket(Base::SmartPtr<CPacket> packet) {
    if (!packet) HV_THROW(new Base::ArgumentNullException(u"Argument Packet is NULL"));
    // Read once so both tests below agree; if the setting went from on to off between two reads,
    // neither would set the event.
    const bool idleSignalling = m_IdleSignalling.load();
    {
        Base::ScopeLock lock(&m_Lock);
        Append(packet);
        UpdateCount();
        if (!idleSignalling) m_Event.Set();
    }
    // The packet is in its list before m_Idle is read, while BeginIdle sets m_Idle before it looks
    // at the lists, so one side sees the other. The exchange lets one of several queuing threads
    // set the event per announcement.
    if (idleSignalling && m_Idle.exchange(false)) m_Event.Set();
}

bool CPacketQueue::BeginIdle() {
    m_Idle.store(true);
    Base::ScopeLock lock(&m_Lock);
    return !m_RpcPackets.empty() || !m_Pongs.empty() || !m_Pings.empty();
}

namespace {

// Evaluated when a packet enters m_RpcPackets and again when it leaves, so its parameter block
// must not change while queued, or m_RpcBytes drifts.
uint64_t ParameterBytes(const Base::SmartPtr<CPacket>& packet) {
    return packet->m_Parameters ? packet->m_Parameters->get_Length() : 0;
}

}  // namespace

// Sets no event; the caller learns of the returned packets through HasPackets or BeginIdle.
void CPacketQueue::ReturnPackets(std::vector<Base::SmartPtr<CPacket>>& packets) {
    Base::ScopeLock lock(&m_Lock);
    // Backwards, because each goes to the front: A and B returned before a waiting C give A, B, C.
    for (auto it = packets.rbegin(); it != packets.rend(); ++it) {
        Base::SmartPtr<CPacket>& packet = *it;
        if (!packet) continue;
        switch (packet->m_Type) {
            case PacketType::Ping: m_Pings.push_front(packet); break;
            case PacketType::Pong:
                if (m_Pongs.empty()) m_Pongs.push_front(packet);
                break;
            case PacketType::RpcCall:
            case PacketType::RpcResponse:
                m_RpcPackets.push_front(packet);
                m_RpcBytes.store(m_RpcBytes.load(std::memory_order_relaxed) + ParameterBytes(packet));
                break;
            default: break;
        }
    }
    UpdateCount();
    packets.clear();
}

void CPacketQueue::UpdateCount() {
    m_Count.store(m_RpcPackets.size() + m_Pongs.size() + m_Pings.size(), std::memory_order_release);
    m_KeepAliveCount.store(m_Pongs.size() + m_Pings.size(), std::memory_order_release);
}

// Room is not reserved: with a limit of 1000 and 999 bytes queued, several senders may pass and
// exceed it.
bool CPacketQueue::WaitForRoom(const std::function<bool()>& stop) {
    if (stop()) return false;
    if (GetRpcBytes() < m_RoomLimit.load()) return true;
    Os::UniqueMutexLock room(m_RoomLock);
    m_RoomWaiters.fetch_add(1);
    bool roomFound = false;
    for (;;) {
        // stop runs with m_RoomLock held here, so it must not call WakeRoomWaiters.
        if (stop()) break;
        if (GetRpcBytes() < m_RoomLimit.load()) {
            roomFound = true;
            break;
        }
        m_RoomChanged.wait(room.Native());
    }
    m_RoomWaiters.fetch_sub(1);
    return roomFound;
}

void CPacketQueue::WakeRoomWaiters() {
    // Without the lock, the notification could fall between a waiter's look and its wait and be
    // lost.
    Os::MutexLock room(m_RoomLock);
    m_RoomChanged.notify_all();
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
        case PacketType::RpcResponse:
            m_RpcPackets.push_back(packet);
            m_RpcBytes.store(m_RpcBytes.load(std::memory_order_relaxed) + ParameterBytes(packet));
            break;
        default: break;  // not a frame type: dropped
    }
}

Base::SmartPtr<CPacket> CPacketQueue::DequeuePacket() {
    Base::SmartPtr<CPacket> packet;
    bool roomMade = false;
    {
        Base::ScopeLock lock(&m_Lock);
        for (auto* list : {&m_Pongs, &m_Pings, &m_RpcPackets}) {
            if (list->empty()) continue;
            packet = std::move(list->front());
            list->pop_front();
            if (list == &m_RpcPackets) {
                const uint64_t after = m_RpcBytes.load(std::memory_order_relaxed) - ParameterBytes(packet);
                m_RpcBytes.store(after);
                // A sender that waits for room may queue now.
                roomMade = after < m_RoomLimit.load() && m_RoomWaiters.load() != 0;
            }
            UpdateCount();
            break;
        }
    }
    if (roomMade) WakeRoomWaiters();
    return packet;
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
