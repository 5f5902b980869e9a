#pragma once
// CCommunicationChannelSettings: the values of the eleven channel settings
// that a caller has set, each with its own is-set flag, to be applied later
// to a channel that does not exist yet. Wrapper channels (the broadcast
// channels, the multi-channel) hold one record: each of their setters writes
// the record first and then the inner channel when there is one, and every
// new inner channel gets Apply, so a value set at any time reaches every
// inner channel, and values never set keep the inner channel's defaults.
//
// Entries in channel order: PingIntervalIdle, PingIntervalConnected,
// MaxRoundTripTime, PeerTimeout, Queue0ThreadCount, Queue1ThreadCount,
// CompressionEnabled, CompressionType (8-bit), CompressionLevel, Option10,
// AutoReconnect. A new record has every flag and value 0. A getter returns
// the stored value whether or not it was set (0 when never written); a
// setter stores the value, then raises the flag (flags are never cleared).
// Nothing is validated.
//
// No lock: a setter publishes its value before its flag (release/acquire),
// so an Apply on another thread that sees a flag raised also sees its value.
#include <atomic>
#include <cstdint>

#include "Base/Object.h"
#include "Base/SmartPtr.h"
#include "TransportsEx/Engine/CommunicationChannel.h"
#include "TransportsEx/Engine/CompressionAlgorithm.h"

namespace Transports {

class CCommunicationChannelSettings : public virtual Base::Object {
public:
    CCommunicationChannelSettings();
    ~CCommunicationChannelSettings() override;

    virtual int get_PingIntervalIdle();
    virtual void set_PingIntervalIdle(int value);
    virtual int get_PingIntervalConnected();
    virtual void set_PingIntervalConnected(int value);
    virtual int get_MaxRoundTripTime();
    virtual void set_MaxRoundTripTime(int value);
    virtual int get_PeerTimeout();
    virtual void set_PeerTimeout(int value);
    virtual int get_Queue0ThreadCount();
    virtual void set_Queue0ThreadCount(int value);
    virtual int get_Queue1ThreadCount();
    virtual void set_Queue1ThreadCount(int value);
    virtual int get_CompressionEnabled();
    virtual void set_CompressionEnabled(int value);
    virtual CompressionType get_CompressionType();
    virtual void set_CompressionType(CompressionType value);
    virtual int get_CompressionLevel();
    virtual void set_CompressionLevel(int value);
    virtual int get_Option10();
    virtual void set_Option10(int value);
    virtual int get_AutoReconnect();
    virtual void set_AutoReconnect(int value);

    // For every setting whose flag is raised, in the order above, calls the
    // channel's setter with the value read through this record's getter;
    // settings never written are not touched. Null channel:
    // ArgumentNullException "Argument channel is NULL".
    void Apply(Base::SmartPtr<CCommunicationChannel> channel);

private:
    template <class T>
    struct Entry {
        std::atomic<int32_t> isSet{0};
        std::atomic<T> value{T{}};
        T Get() const { return value.load(std::memory_order_relaxed); }
        void Set(T v) {
            value.store(v, std::memory_order_relaxed);
            isSet.store(1, std::memory_order_release);
        }
        bool IsSet() const { return isSet.load(std::memory_order_acquire) != 0; }
    };

    Entry<int32_t> m_PingIntervalIdle;
    Entry<int32_t> m_PingIntervalConnected;
    Entry<int32_t> m_MaxRoundTripTime;
    Entry<int32_t> m_PeerTimeout;
    Entry<int32_t> m_Queue0ThreadCount;
    Entry<int32_t> m_Queue1ThreadCount;
    Entry<int32_t> m_CompressionEnabled;
    Entry<CompressionType> m_CompressionType;
    Entry<int32_t> m_CompressionLevel;
    Entry<int32_t> m_Option10;
    Entry<int32_t> m_AutoReconnect;
};

}  // namespace Transports
