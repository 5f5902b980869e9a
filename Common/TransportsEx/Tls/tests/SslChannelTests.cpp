// TLS channels on loopback TCP: real server and client channels with a
// certificate from a machine store in a temporary folder.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cstdlib>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "EngineTestSupport.h"
#include "SslTestSupport.h"
#include "TransportLog.h"
#include "TransportsEx/Tls/SslChannel.h"

using Base::SmartPtr;
using enginetest::WaitUntil;
using Transports::CSslClientChannel;
using Transports::CSslServerChannel;
using namespace ssltest;

namespace {

int FreeLoopbackPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof(a);
    int port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n) == 0)
        port = ntohs(a.sin_port);
    ::close(fd);
    return port;
}

// A plain TCP connection to a loopback port that never sends anything.
int ConnectSilently(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Points the machine store at the test store for one test.
class StoreEnvironment {
public:
    explicit StoreEnvironment(const std::string& folder) {
        const char* saved = std::getenv(Transports::CMachineCertificateStore::kFolderVariable);
        m_Had = saved != nullptr;
        if (saved) m_Saved = saved;
        ::setenv(Transports::CMachineCertificateStore::kFolderVariable, folder.c_str(), 1);
    }
    ~StoreEnvironment() {
        if (m_Had) ::setenv(Transports::CMachineCertificateStore::kFolderVariable, m_Saved.c_str(), 1);
        else ::unsetenv(Transports::CMachineCertificateStore::kFolderVariable);
    }

private:
    bool m_Had = false;
    std::string m_Saved;
};

class SslChannelTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_Store.Made()) << m_Store.Why();
        m_Port = FreeLoopbackPort();
        ASSERT_NE(m_Port, 0);
    }

    TestStore m_Store;
    StoreEnvironment m_Environment{m_Store.Folder()};
    int m_Port = 0;
};

}  // namespace

TEST(SslChannelSettings, NamesRoundTripLimitAndAutoReconnect) {
    SmartPtr<enginetest::CStatusRecorder> status = new enginetest::CStatusRecorder();
    SmartPtr<CSslClientChannel> client = new CSslClientChannel(status.Get(), u"127.0.0.1", 1);
    SmartPtr<CSslServerChannel> server = new CSslServerChannel(status.Get(), 1, u"", u"hvnshare");
    Transports::CCommunicationChannel* channels[] = {client.Get(), server.Get()};
    EXPECT_EQ(client->GetName().ToUtf8String(), "SSL Client");
    EXPECT_EQ(server->GetName().ToUtf8String(), "SSL Server");
    for (auto* c : channels) {
        EXPECT_EQ(c->get_MaxRoundTripTime(), 10000);
        EXPECT_EQ(c->get_AutoReconnect(), 0);
        // The engine's defaults.
        EXPECT_EQ(c->get_PingIntervalIdle(), 500);
        EXPECT_EQ(c->get_PingIntervalConnected(), 3000);
        EXPECT_EQ(c->get_PeerTimeout(), 120000);
        EXPECT_EQ(c->get_Queue0ThreadCount(), 16);
        EXPECT_EQ(c->get_Queue1ThreadCount(), 1);
        EXPECT_EQ(c->get_CompressionEnabled(), 1);
        EXPECT_EQ(c->get_CompressionLevel(), 3);
        EXPECT_EQ(c->get_Option10(), 1);
        EXPECT_EQ(c->IsAuthenticatedChannel(), 0);
    }
    EXPECT_EQ(server->GetSslDevice()->GetCertificateName().ToUtf8String(), "hvnshare");
    EXPECT_EQ(client->GetSslDevice()->GetDestination().ToUtf8String(), "127.0.0.1");
}

TEST_F(SslChannelTest, ServerAndClientConnectOnLoopbackAndCarryA10MiBCall) {
    SmartPtr<enginetest::CStatusRecorder> serverStatus = new enginetest::CStatusRecorder();
    SmartPtr<enginetest::CStatusRecorder> clientStatus = new enginetest::CStatusRecorder();
    SmartPtr<CSslServerChannel> server = new CSslServerChannel(serverStatus.Get(), m_Port, u"127.0.0.1", u"hvtest");
    SmartPtr<CSslClientChannel> client = new CSslClientChannel(clientStatus.Get(), u"127.0.0.1", m_Port);
    SmartPtr<enginetest::CEcho> echo = new enginetest::CEcho();
    server->RegisterRPC(u"Echo", echo.Get());
    ASSERT_EQ(server->Start(), 1);
    ASSERT_EQ(client->Start(), 1);
    ASSERT_TRUE(WaitUntil([&] { return client->IsConnected() == 1 && server->IsConnected() == 1; }, 30000));
    // The status report follows the state change: wait for it, then count.
    ASSERT_TRUE(WaitUntil([&] { return clientStatus->CountOf(1) >= 1 && serverStatus->CountOf(1) >= 1; }, 30000));
    EXPECT_EQ(clientStatus->CountOf(1), 1u);
    EXPECT_EQ(serverStatus->CountOf(1), 1u);

    const auto input = Pattern(10u << 20, 11);
    SmartPtr<Base::ByteArray> output;
    ASSERT_EQ(client->MakeRemoteCall(u"Echo", new Base::ByteArray(input.data(), input.size()), output, 60000), 1);
    ASSERT_TRUE(output);
    ASSERT_EQ(output->get_Length(), input.size());
    EXPECT_EQ(std::memcmp(output->get_Data(), input.data(), input.size()), 0);
    EXPECT_EQ(echo->m_Calls.load(), 1);
    EXPECT_FALSE(server->GetSslDevice()->GetProtocolName().ToUtf8String().empty());

    EXPECT_EQ(client->Stop(), 1);
    EXPECT_EQ(server->Stop(), 1);
}

TEST_F(SslChannelTest, MissingCertificateIsLoggedAtEveryAttemptAndNothingListens) {
    transporttest::TransportLog log;
    SmartPtr<enginetest::CStatusRecorder> status = new enginetest::CStatusRecorder();
    SmartPtr<CSslServerChannel> server = new CSslServerChannel(status.Get(), m_Port, u"127.0.0.1", u"absent-subject");
    ASSERT_EQ(server->Start(), 1);
    ASSERT_TRUE(WaitUntil([&] {
        return log.Count("CSslServerDevice::InitializeInternal - LoadClientCredentials() failed") >= 3;
    }));
    EXPECT_EQ(server->GetTcpDevice()->GetListenSocket(), -1);
    server->Stop();
    const size_t failures = log.Count("CSslServerDevice::InitializeInternal - LoadClientCredentials() failed");
    EXPECT_EQ(log.Count("Failed to load certificate"), failures);
    EXPECT_EQ(ConnectSilently(m_Port), -1);  // nothing listens
}

TEST_F(SslChannelTest, SilentTcpPeerIsAbandonedAtTheDeadline) {
    transporttest::TransportLog log;
    SmartPtr<enginetest::CStatusRecorder> status = new enginetest::CStatusRecorder();
    SmartPtr<CSslServerChannel> server = new CSslServerChannel(status.Get(), m_Port, u"127.0.0.1", u"hvtest");
    server->GetSslDevice()->set_HandshakeTimeout(300);
    server->GetSslDevice()->set_HandshakePause(0);
    ASSERT_EQ(server->Start(), 1);
    ASSERT_TRUE(WaitUntil([&] { return server->GetTcpDevice()->GetListenSocket() >= 0; }));
    const int silent = ConnectSilently(m_Port);
    ASSERT_GE(silent, 0);
    ASSERT_TRUE(WaitUntil([&] { return log.Count("SslDevice - handshake deadline passed") >= 1; }));
    // The failed handshake is logged after the deadline line, once the
    // transport's operation is cancelled.
    EXPECT_TRUE(WaitUntil([&] {
        return log.Count("CSslServerDevice::InitializeInternal - AcceptSecurityContext() failed") >= 1;
    }));
    // Abandoned: the server closed the connection.
    char byte;
    EXPECT_EQ(::recv(silent, &byte, 1, 0), 0);
    ::close(silent);
    EXPECT_EQ(server->Stop(), 1);
}

TEST_F(SslChannelTest, StopEndsAHandshakeWaitingForASilentPeer) {
    transporttest::TransportLog log;
    SmartPtr<enginetest::CStatusRecorder> status = new enginetest::CStatusRecorder();
    SmartPtr<CSslServerChannel> server = new CSslServerChannel(status.Get(), m_Port, u"127.0.0.1", u"hvtest");
    server->GetSslDevice()->set_HandshakeTimeout(600000);  // only the stop can end it
    ASSERT_EQ(server->Start(), 1);
    ASSERT_TRUE(WaitUntil([&] { return server->GetTcpDevice()->GetListenSocket() >= 0; }));
    const int silent = ConnectSilently(m_Port);
    ASSERT_GE(silent, 0);
    // The handshake has the connection.
    ASSERT_TRUE(WaitUntil([&] { return server->GetTcpDevice()->GetPeerAddress().sin_family == AF_INET; }));
    EXPECT_EQ(server->Stop(), 1);
    EXPECT_EQ(log.Count("SslDevice - handshake stopped"), 1u);
    ::close(silent);
}

TEST_F(SslChannelTest, ClientWithNoServerKeepsTryingUntilStopped) {
    transporttest::TransportLog log;
    SmartPtr<enginetest::CStatusRecorder> status = new enginetest::CStatusRecorder();
    SmartPtr<CSslClientChannel> client = new CSslClientChannel(status.Get(), u"127.0.0.1", m_Port);
    client->GetSslDevice()->set_HandshakeTimeout(200);
    ASSERT_EQ(client->Start(), 1);
    ASSERT_TRUE(WaitUntil([&] {
        return log.Count("CSslClientDevice::InitializeInternal - m_TcpBaseDevice->Initialize() failed") >= 2;
    }));
    EXPECT_EQ(client->IsConnected(), 0);
    EXPECT_EQ(client->Stop(), 1);
}
