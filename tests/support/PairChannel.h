#pragma once
// Two channel engines over the ends of one socket pair, for tests that run
// both computers' sides of a link in one process: each engine records the
// names registered on it. Also a bounded wait for a condition.
//
//   hvtest::LinkedChannels link;
//   link.server->RegisterRPC(u"Echo", new CEcho());
//   ASSERT_TRUE(link.StartAndConnect());
//   link.client->MakeRemoteCall(u"Echo", request, reply, 10000);
#include <chrono>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "Base/SmartPtr.h"
#include "Base/String.h"
#include "TransportsEx/Engine/BaseChannel.h"
#include "TransportsEx/Engine/SocketPairDevice.h"

namespace hvtest {

// Polls `condition` every millisecond until it holds or timeoutMs passed.
inline bool WaitUntil(const std::function<bool()>& condition, int timeoutMs = 10000) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return condition();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// A channel engine over a socket-pair device that records the names
// registered on it.
class CPairChannel : public virtual Transports::CBaseChannel {
public:
    explicit CPairChannel(Base::SmartPtr<Transports::CBaseDevice> device)
        : CBaseChannel(Transports::DefaultStatusCallback, nullptr) {
        m_Device = device;
    }
    Base::String GetName() override { return Base::String(u"Pair Channel"); }
    void RegisterRPC(const char16_t* name, Base::SmartPtr<Transports::CChannelCallback> callback) override {
        {
            std::lock_guard<std::mutex> lock(m_NamesLock);
            m_Registered.insert(name);
            m_RegisterOrder.push_back(name);
        }
        CBaseChannel::RegisterRPC(name, callback);
    }
    int UnregisterRPC(const char16_t* name) override {
        {
            std::lock_guard<std::mutex> lock(m_NamesLock);
            m_Registered.erase(name);
            ++m_UnregisterCalls;
        }
        return CBaseChannel::UnregisterRPC(name);
    }
    std::set<std::u16string> Registered() {
        std::lock_guard<std::mutex> lock(m_NamesLock);
        return m_Registered;
    }
    std::vector<std::u16string> RegisterOrder() {
        std::lock_guard<std::mutex> lock(m_NamesLock);
        return m_RegisterOrder;
    }
    int UnregisterCalls() {
        std::lock_guard<std::mutex> lock(m_NamesLock);
        return m_UnregisterCalls;
    }

private:
    std::mutex m_NamesLock;
    std::set<std::u16string> m_Registered;
    std::vector<std::u16string> m_RegisterOrder;
    int m_UnregisterCalls = 0;
};

// Two engines linked by one socket pair.
struct LinkedChannels {
    LinkedChannels() {
        Transports::CSocketPairDevice::CreatePair(&deviceA, &deviceB);
        client = new CPairChannel(deviceA.Get());
        server = new CPairChannel(deviceB.Get());
    }
    ~LinkedChannels() {
        client->Stop();
        server->Stop();
    }
    bool StartAndConnect() {
        if (!client->Start() || !server->Start()) return false;
        return WaitUntil([&] { return client->GetStatus() == 1 && server->GetStatus() == 1; });
    }

    Base::SmartPtr<Transports::CSocketPairDevice> deviceA, deviceB;
    Base::SmartPtr<CPairChannel> client, server;
};

}  // namespace hvtest
