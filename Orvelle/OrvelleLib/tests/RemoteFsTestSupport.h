#pragma once
// Helpers of the remote file-system tests: two channel engines over the ends
// of one socket pair (the one that serves records what is registered on it),
// a bounded wait for a condition, and a fixture that serves a c: drive in a
// temporary folder to a CRemoteFileSystem over such a link.
#include <chrono>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "Base/ByteArray.h"
#include "OrvelleLib/RemoteFileSystem.h"
#include "OrvelleLib/RemoteFileSystemServer.h"
#include "OrvelleTestSupport.h"
#include "TransportsEx/BaseChannel.h"
#include "TransportsEx/SocketPairDevice.h"

namespace rfstest {

using Base::SmartPtr;
using Bytes = std::vector<unsigned char>;

// Polls `condition` every millisecond until it holds or timeoutMs passed.
inline bool WaitUntil(const std::function<bool()>& condition, int timeoutMs = 10000) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return condition();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

inline SmartPtr<Base::ByteArray> ArrayOf(const Bytes& bytes) { return new Base::ByteArray(bytes.data(), bytes.size()); }

inline Bytes BytesOf(Base::ByteArray* array) {
    if (!array || array->get_Length() == 0) return {};
    return Bytes(array->get_Data(), array->get_Data() + array->get_Length());
}

// A channel engine over a socket-pair device that records the names
// registered on it.
class CPairChannel : public virtual Transports::CBaseChannel {
public:
    explicit CPairChannel(SmartPtr<Transports::CBaseDevice> device)
        : CBaseChannel(Transports::DefaultStatusCallback, nullptr) {
        m_Device = device;
    }
    Base::String GetName() override { return Base::String(u"Pair Channel"); }
    void RegisterRPC(const char16_t* name, SmartPtr<Transports::CChannelCallback> callback) override {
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

    SmartPtr<Transports::CSocketPairDevice> deviceA, deviceB;
    SmartPtr<CPairChannel> client, server;
};

// A c: drive in a temporary folder served over a socket-pair link; m_remote
// is the other computer's view of it.
class RemoteDriveTest : public orvtest::LocalDriveTest {
protected:
    void SetUp() override {
        m_state = new OrvelleLib::CRemoteFileSystemServer::CServingState(m_fs);
        m_server = new OrvelleLib::CRemoteFileSystemServer(m_link.server.Get(), m_state);
        ASSERT_EQ(m_server->RegisterCallbacks(), 1);
        ASSERT_TRUE(m_link.StartAndConnect());
        m_remote = new OrvelleLib::CRemoteFileSystem(m_link.client.Get());
    }
    void TearDown() override {
        if (m_server) m_server->UnregisterCallbacks();
    }

    void WriteNative(const std::string& rel, const std::string& content) {
        std::ofstream f(Native(rel), std::ios::binary);
        f << content;
    }
    std::string ReadNative(const std::string& rel) {
        std::ifstream f(Native(rel), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    }

    LinkedChannels m_link;
    SmartPtr<OrvelleLib::CRemoteFileSystemServer::CServingState> m_state;
    SmartPtr<OrvelleLib::CRemoteFileSystemServer> m_server;
    SmartPtr<OrvelleLib::CRemoteFileSystem> m_remote;
};

}  // namespace rfstest
