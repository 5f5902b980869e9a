#pragma once
// Helpers of the remote file-system tests: the socket-pair engines and the
// bounded wait of PairChannel.h, and a fixture that serves a c: drive in a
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
#include "OrvelleLib/FileSystems/RemoteFileSystem.h"
#include "OrvelleLib/FileSystems/RemoteFileSystemServer.h"
#include "OrvelleTestSupport.h"
#include "PairChannel.h"
#include "TransportsEx/Engine/BaseChannel.h"
#include "TransportsEx/Engine/SocketPairDevice.h"

namespace rfstest {

using Base::SmartPtr;
using Bytes = std::vector<unsigned char>;

using hvtest::WaitUntil;

inline SmartPtr<Base::ByteArray> ArrayOf(const Bytes& bytes) { return new Base::ByteArray(bytes.data(), bytes.size()); }

inline Bytes BytesOf(Base::ByteArray* array) {
    if (!array || array->get_Length() == 0) return {};
    return Bytes(array->get_Data(), array->get_Data() + array->get_Length());
}

using hvtest::CPairChannel;
using hvtest::LinkedChannels;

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
