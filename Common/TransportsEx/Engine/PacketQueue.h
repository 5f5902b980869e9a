#pragma once
// CPacketQueue: the send queue of one channel.
//
// Three lists: calls and responses (in queuing order), pongs, pings. The
// engine's IO thread takes packets with DequeuePacket between whole frames,
// so pongs go out before pings, and both before the calls and responses
// queued ahead of them: the keep-alive never waits behind bulk data, only
// behind the frame being written. Within each list the oldest goes first.
// At most one pong waits: queuing a pong replaces one still waiting (the
// peer's newest ping is the one answered).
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
//
// Room: the queue counts the parameter bytes of the calls and responses it
// holds. A thread that sends bulk data waits with WaitForRoom until fewer
// than a limit are queued (the IO thread's taking them wakes it), or until
// its stop condition holds (WakeRoomWaiters makes it look again), so the
// queue holds no more than what the wire drains in a short while.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <vector>

#include "Base/Lock.h"
#include "Base/Object.h"
#include "Base/SmartPtr.h"
#include "OsLayer/Sync/Event.h"
#include "OsLayer/Sync/ThreadAnnotations.h"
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
    // The oldest packet of the first non-empty list in the order pongs,
    // pings, calls and responses; null when all are empty.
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
    // Whether a ping or a pong waits, without the lock.
    bool HasKeepAlive() const { return m_KeepAliveCount.load(std::memory_order_acquire) != 0; }
    // The parameter bytes of the calls and responses queued.
    uint64_t GetRpcBytes() const { return m_RpcBytes.load(); }
    // The room a waiting sender needs: fewer parameter bytes queued than
    // this (the default: no limit).
    void set_RoomLimit(uint64_t bytes) { m_RoomLimit.store(bytes); }
    uint64_t get_RoomLimit() const { return m_RoomLimit.load(); }
    // Waits until fewer than the room limit's parameter bytes of calls and
    // responses are queued (true), or until `stop` holds (false; it is
    // asked first, and again after every wake).
    bool WaitForRoom(const std::function<bool()>& stop);
    // Makes the threads in WaitForRoom look at their stop condition again.
    void WakeRoomWaiters();

    int GetPingCount();
    int GetPongCount();
    int GetRpcCount();

    // The queue's auto-reset event (owned by the queue), for the engine's wait.
    Os::Event* GetEvent() { return &m_Event; }

private:
    void Append(const Base::SmartPtr<CPacket>& packet) HV_REQUIRES(m_Lock);
    void UpdateCount() HV_REQUIRES(m_Lock);

    Base::Lock m_Lock;
    std::deque<Base::SmartPtr<CPacket>> m_Pings HV_GUARDED_BY(m_Lock);
    std::deque<Base::SmartPtr<CPacket>> m_Pongs HV_GUARDED_BY(m_Lock);
    std::deque<Base::SmartPtr<CPacket>> m_RpcPackets HV_GUARDED_BY(m_Lock);
    Os::Event m_Event;
    std::atomic<bool> m_IdleSignalling{false};
    std::atomic<bool> m_Idle{false};
    std::atomic<size_t> m_Count{0};  // packets in the three lists, written under m_Lock
    std::atomic<size_t> m_KeepAliveCount{0};  // pings and pongs, written under m_Lock
    std::atomic<uint64_t> m_RpcBytes{0};      // parameter bytes of m_RpcPackets, written under m_Lock
    std::atomic<uint64_t> m_RoomLimit{UINT64_MAX};
    // WaitForRoom's waiters (counted before they look at the bytes, so a
    // taker that made room after their look sees them and wakes them). The
    // lock guards no field: it orders a waiter's look with the wake-up.
    Os::Mutex m_RoomLock;
    std::condition_variable m_RoomChanged;
    std::atomic<int> m_RoomWaiters{0};
};

}  // namespace Transports
