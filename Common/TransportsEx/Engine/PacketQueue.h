#pragma once
// CPacketQueue: the send queue of one channel.
//
// Three lists: calls and responses (in queuing order), pongs, pings. The
// engine's IO thread takes one packet per device write with DequeuePacket,
// so calls and responses go out before pongs, and pongs before pings; within
// each list the oldest goes first. At most one pong waits: queuing a pong
// replaces one still waiting (the peer's newest ping is the one answered).
//
// Any thread may queue (callers of SendRPC, dispatcher workers sending
// responses, the IO thread queuing pings and pongs); every list access holds
// the queue's lock, and the queue's auto-reset event is set after each
// QueuePacket while the lock is still held, so the IO thread can wait on it
// beside its device operations.
//
// With idle signalling on (set_IdleSignalling, the engine's IO thread on the
// readiness path), QueuePacket sets the event only while the IO thread has
// announced that it is about to wait (BeginIdle) and has not ended that
// (EndIdle): a busy IO thread looks at the queue by itself, so queuing costs
// no system call then. BeginIdle and QueuePacket order each other (the
// announcement or the packet is seen), so no packet waits unseen.
//
// The IO thread may give packets it took with DequeuePacket but did not
// begin to write back with ReturnPackets: they go to the front of their
// lists in their order (a pong only when no newer one waits).
#include <atomic>
#include <deque>
#include <vector>

#include "Base/Lock.h"
#include "Base/Object.h"
#include "Base/SmartPtr.h"
#include "OsLayer/Sync/Event.h"
#include "TransportsEx/Engine/Packet.h"

namespace Transports {

class CPacketQueue : public virtual Base::Object {
public:
    CPacketQueue();
    ~CPacketQueue() override;
    CPacketQueue(const CPacketQueue&) = delete;
    CPacketQueue& operator=(const CPacketQueue&) = delete;

    // Appends by type (ping, pong, call or response); a packet of any other
    // type is dropped. Sets the event in every case. Null packet:
    // ArgumentNullException "Argument Packet is NULL".
    void QueuePacket(Base::SmartPtr<CPacket> packet);
    // The oldest packet of the first non-empty list in the order calls and
    // responses, pongs, pings; null when all are empty.
    Base::SmartPtr<CPacket> DequeuePacket();

    // See the top. BeginIdle returns true when a packet is queued (the
    // caller should not wait then).
    void set_IdleSignalling(bool on) { m_IdleSignalling.store(on); }
    bool BeginIdle();
    void EndIdle() { m_Idle.store(false); }
    void ReturnPackets(std::vector<Base::SmartPtr<CPacket>>& packets);
    // Whether a packet waits, without the lock (for a thread that watches
    // the queue before it waits: packets queued meanwhile set no event).
    bool HasPackets() const { return m_Count.load(std::memory_order_acquire) != 0; }

    int GetPingCount();
    int GetPongCount();
    int GetRpcCount();

    // The queue's auto-reset event (owned by the queue), for the engine's wait.
    Os::Event* GetEvent() { return &m_Event; }

private:
    void Append(const Base::SmartPtr<CPacket>& packet);  // under m_Lock
    void UpdateCount();                                  // under m_Lock

    Base::Lock m_Lock;
    std::deque<Base::SmartPtr<CPacket>> m_Pings;
    std::deque<Base::SmartPtr<CPacket>> m_Pongs;
    std::deque<Base::SmartPtr<CPacket>> m_RpcPackets;
    Os::Event m_Event;
    std::atomic<bool> m_IdleSignalling{false};
    std::atomic<bool> m_Idle{false};
    std::atomic<size_t> m_Count{0};  // packets in the three lists, written under m_Lock
};

}  // namespace Transports
