// The plain discovery channel on loopback: the datagram, the channel before a
// role is taken, registrations and settings carried to the inner channel, the
// listening task's datagram checks, and two channels that find each other
// (single connection and a bundle of four).
#include <gtest/gtest.h>

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <thread>
#include <cstring>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include "Base/Exception.h"
#include "EngineTestSupport.h"
#include "TcpTestSupport.h"
#include "TransportLog.h"
#include "TransportsEx/Discovery/BroadcastTcpChannel.h"
#include "TransportsEx/Tcp/TcpChannel.h"
#include "TransportsEx/Tcp/TcpMultiChannel.h"

using namespace Transports;
using Base::SmartPtr;
using Base::String;
using enginetest::ArrayOf;
using enginetest::BytesOf;
using enginetest::CEcho;
using enginetest::CStatusRecorder;
using enginetest::WaitUntil;
using tcptest::Bytes;

namespace {

// A null String becomes "(null)", so an expectation can tell it from an empty one and a failure
// message shows it.
std::string Utf8(const String& s) { return s.IsNull() ? std::string("(null)") : s.ToUtf8String(); }

// Base exceptions are thrown by pointer, so the catcher owns them. The message is copied into a
// std::string before the delete. An exception of another type is not caught here and fails the
// test in gtest's own handler.
template <class F>
std::string ThrownMessage(F f) {
    try {
        f();
    } catch (Base::Exception* e) {
        std::string m = Utf8(e->get_Message());
        delete e;
        return m;
    }
    return "(no exception)";
}

// A free loopback UDP port (0 when none was found).
int FreeUdpPort() {
    // The port in the address stays 0, which makes the kernel pick a free one at bind, and
    // getsockname reads it back. The socket is closed so that the channel can bind the number, so
    // the port is free on return but not reserved. A failed call at any step gives 0, which
    // callers check.
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return 0;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    int port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
        port = ntohs(a.sin_port);
    ::close(fd);
    return port;
}

// Sends one datagram to 127.0.0.1:port.
void SendTo(int port, const Bytes& payload) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    // ASSERT returns from this helper alone, which is also why the helper is void: the calling
    // test goes on with the failure recorded.
    ASSERT_GE(fd, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(static_cast<uint16_t>(port));
    // Success means that the kernel took the whole datagram, not that a channel received it.
    // Nothing reports a datagram sent while no socket is bound, so the tests send again until they
    // see an effect.
    EXPECT_EQ(::sendto(fd, payload.data(), payload.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to),
              static_cast<ssize_t>(payload.size()));
    ::close(fd);
}

// Builds the wire bytes by shifting, without MakeDatagram, so the parser is tested against an
// independent form. Magic 0x00135467 with priority 77 gives 67 54 13 00 4D 00 00 00.
Bytes Datagram(uint32_t magic, uint32_t priority, size_t size = 8) {
    Bytes b;
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(magic >> (8 * i)));
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(priority >> (8 * i)));
    // A size of 7 cuts off the priority's top byte and a size of 9 appends one 0xAB. The magic
    // stays intact in both, so the length is the one thing wrong.
    b.resize(size, 0xAB);
    return b;
}

// Replies with a fixed text.
class CFixedReply : public CChannelCallback {
public:
    explicit CFixedReply(std::string text) : m_Text(std::move(text)) {}
    // The request's bytes are ignored, so the reply's text alone tells which registration answered
    // the call.
    void Invoke(CCallbackParams& params) override { params.m_Output->CopyFrom(m_Text.data(), m_Text.size()); }

private:
    std::string m_Text;
};

// A broadcast channel on loopback: listens on 127.0.0.1:listenPort, sends its
// datagrams to 127.0.0.1:sendPort, records what the hooks see and admits
// peers only when told to.
class CLoopbackBroadcastChannel : public virtual CBroadcastTcpChannel {
public:
    // CBroadcastTcpChannel is a virtual base, so the initializer below counts only when this class
    // is the one being created. A class derived from it must initialize CBroadcastTcpChannel
    // itself, and the broadcast address given there is the one in force.
    CLoopbackBroadcastChannel(SmartPtr<CChannelStatusCallback> status, int listenPort, int sendPort, int serverPort,
                              bool admit)
        : CBroadcastTcpChannel(status, u"127.0.0.1", u""), m_Admit(admit) {
        // Separate send and listen ports let two channels share one address: one listens on a and
        // sends to b, the other the reverse. With equal ports a channel hears its own datagrams.
        set_BroadcastPort(static_cast<uint32_t>(sendPort));
        set_ListenPort(static_cast<uint32_t>(listenPort));
        set_ServerPort(static_cast<uint32_t>(serverPort));
    }
    // The hooks below use m_Lock and the vectors from the discovery tasks, so discovery has to end
    // here, while those members still exist, and not in the base destructor.
    ~CLoopbackBroadcastChannel() override { StopDiscovery(); }

    // The peer is noted even when it is then refused. The base is called for the host address it
    // fills in, and its result is replaced by m_Admit. With m_Admit false no role is taken, so a
    // test can watch the listening task for as long as it needs.
    int AllowConnection(String peerAddress, String& hostAddress) override {
        {
            std::lock_guard<std::mutex> guard(m_Lock);
            m_Peers.push_back(Utf8(peerAddress));
        }
        CBroadcastTcpChannel::AllowConnection(peerAddress, hostAddress);
        return m_Admit ? 1 : 0;
    }
    String GetListenAddress() override { return String(u"127.0.0.1"); }

    std::vector<std::string> Peers() {
        // The list is returned as a copy made under the lock, because the listening task may
        // append while the test reads.
        std::lock_guard<std::mutex> guard(m_Lock);
        return m_Peers;
    }
    // The datagrams that CheckDatagram accepted, in order.
    std::vector<Bytes> Accepted() {
        std::lock_guard<std::mutex> guard(m_Lock);
        return m_Accepted;
    }

    // Atomic because the hooks count in the discovery tasks while the test thread reads. These
    // count calls of the hooks, whatever the base then answers.
    std::atomic<int> m_Received{0};
    std::atomic<int> m_Sockets{0};
    std::atomic<int> m_Built{0};

protected:
    bool CheckDatagram(const uint8_t* data, size_t size, bool& becomeClient) override {
        // Counted before the base decides, so refused datagrams count as well. A test that sees
        // the count rise can't yet assume that this datagram's verdict is in m_Accepted.
        ++m_Received;
        const bool accepted = CBroadcastTcpChannel::CheckDatagram(data, size, becomeClient);
        if (accepted) {
            std::lock_guard<std::mutex> guard(m_Lock);
            // The bytes are copied because the buffer belongs to the caller.
            m_Accepted.emplace_back(data, data + size);
        }
        return accepted;
    }
    bool ConfigureListeningSocket(int fd) override {
        // Counted before anything is received on the socket, so datagrams of the first socket see
        // 1, those of the second 2.
        ++m_Sockets;
        return CBroadcastTcpChannel::ConfigureListeningSocket(fd);
    }
    std::vector<uint8_t> BuildDatagram() override {
        ++m_Built;
        return CBroadcastTcpChannel::BuildDatagram();
    }

private:
    bool m_Admit;
    std::mutex m_Lock;
    std::vector<std::string> m_Peers;
    std::vector<Bytes> m_Accepted;
};

// ---- the datagram ---------------------------------------------------------------

TEST(BroadcastDatagramTest, WireFormIsMagicThenPriorityLittleEndian) {
    // The expected bytes are written out by hand: a change of byte order on both the writing and
    // the reading side would pass a round trip, but not this.
    EXPECT_EQ(CBroadcastTcpChannel::MakeDatagram(0xA1B2C3D4u),
              (std::vector<uint8_t>{0x67, 0x54, 0x13, 0x00, 0xD4, 0xC3, 0xB2, 0xA1}));
}

TEST(BroadcastDatagramTest, OnlyEightBytesWithTheMagicAreAccepted) {
    struct Case {
        const char* what;
        Bytes bytes;
        bool accepted;
    };
    // The length cases keep the right magic and the magic cases keep the right length, so each of
    // those refusals has a single cause. 0x67541300 goes out as 00 13 54 67, which is what a
    // big-endian writer of the magic would send.
    const Case cases[] = {
        {"exact", Datagram(0x00135467, 77), true},
        {"seven bytes", Datagram(0x00135467, 77, 7), false},
        {"nine bytes", Datagram(0x00135467, 77, 9), false},
        {"other magic", Datagram(0x00135468, 77), false},
        {"magic bytes reversed", Datagram(0x67541300, 77), false},
        {"empty", Bytes{}, false},
    };
    for (const Case& c : cases) {
        uint32_t priority = 0;
        EXPECT_EQ(CBroadcastTcpChannel::ParseDatagram(c.bytes.data(), c.bytes.size(), priority), c.accepted)
            << c.what;
        if (c.accepted) {
            EXPECT_EQ(priority, 77u) << c.what;
        }
    }
    // A null pointer with the right length must be refused without being read, and a refusal
    // leaves the caller's priority as it was: 5 is still there afterwards.
    uint32_t priority = 5;
    EXPECT_FALSE(CBroadcastTcpChannel::ParseDatagram(nullptr, 8, priority));
    EXPECT_EQ(priority, 5u);
}

// ---- before a role is taken ---------------------------------------------------

TEST(BroadcastTcpChannelTest, ConstructionLogsAndFixesDefaults) {
    // The log is opened before the channel is made, because the line looked for below is written
    // during construction.
    transporttest::TransportLog log;
    ASSERT_TRUE(log.Opened());
    SmartPtr<CStatusRecorder> status = new CStatusRecorder();
    SmartPtr<CBroadcastTcpChannel> channel = new CBroadcastTcpChannel(status.Get(), u"169.254.255.255", u"");
    EXPECT_EQ(channel->get_ServerPort(), 6547u);
    EXPECT_EQ(channel->get_BroadcastPort(), 6548u);
    EXPECT_EQ(channel->get_ListenPort(), 6548u);
    EXPECT_EQ(channel->get_ConnectionCount(), 1u);
    EXPECT_EQ(Utf8(channel->GetName()), "Broadcast Tcp Channel");
    EXPECT_EQ(channel->IsAuthenticatedChannel(), 0);
    // The test doesn't choose the priority, so the expected line is put together from the value
    // the channel reports.
    const std::string line = "CBroadcastTcpChannel created.  Priority: " + std::to_string(channel->get_Priority()) +
                             ", Server Port: 6547, Broadcast Port: 6548, Broadcast Address: 169.254.255.255";
    EXPECT_EQ(log.Count(line), 1u);
    EXPECT_EQ(ThrownMessage([] { CBroadcastTcpChannel c(nullptr, u"169.254.255.255", u""); }),
              "Argument StatusCallback is NULL");
}

TEST(BroadcastTcpChannelTest, WithoutAnInnerChannelCallsGiveNothingAndSettingsAreRecorded) {
    SmartPtr<CBroadcastTcpChannel> channel = new CBroadcastTcpChannel(new CStatusRecorder(), u"169.254.255.255", u"");
    EXPECT_EQ(channel->GetStatus(), ChannelStatusNoPeer);
    EXPECT_EQ(channel->IsConnected(), 0);
    // The output starts empty, so its length of 0 after the call shows that the failed call wrote
    // nothing into it.
    CCallbackParams params(ArrayOf({1, 2, 3}), new Base::ByteArray(static_cast<uint64_t>(0)));
    EXPECT_EQ(channel->SendRPC(u"Echo", params, 1000), 0);
    EXPECT_EQ(params.m_Output->get_Length(), 0);
    const ChannelStatistics stats = channel->GetStatistics();
    const ChannelStatistics zero{};
    // Comparing whole records also covers fields that are added to the statistics later.
    EXPECT_EQ(std::memcmp(&stats, &zero, sizeof stats), 0);
    EXPECT_EQ(channel->GetQueuedRpcCount(), 0);
    EXPECT_EQ(channel->SendResponse(nullptr), 0);
    // Stop gives 0 while there is no inner channel to stop; once a role has been taken it gives 1.
    EXPECT_EQ(channel->Stop(), 0);
    EXPECT_FALSE(channel->GetInnerChannel());

    // Unset settings read the record's 0; set ones read back.
    EXPECT_EQ(channel->get_PeerTimeout(), 0);
    channel->set_PeerTimeout(45000);
    channel->set_CompressionType(static_cast<CompressionType>(2));
    channel->set_AutoReconnect(0);
    EXPECT_EQ(channel->get_PeerTimeout(), 45000);
    EXPECT_EQ(static_cast<int>(channel->get_CompressionType()), 2);
    EXPECT_EQ(channel->get_AutoReconnect(), 0);
    // Each setting is recorded on its own: after the others were set, this one still reads as
    // unset.
    EXPECT_EQ(channel->get_PingIntervalIdle(), 0);
}

TEST(BroadcastTcpChannelTest, RegistrationArgumentsAreChecked) {
    SmartPtr<CBroadcastTcpChannel> channel = new CBroadcastTcpChannel(new CStatusRecorder(), u"169.254.255.255", u"");
    SmartPtr<CChannelCallback> echo = new CEcho();
    EXPECT_EQ(ThrownMessage([&] { channel->RegisterRPC(nullptr, echo); }), "Argument CallbackName is NULL or empty");
    EXPECT_EQ(ThrownMessage([&] { channel->RegisterRPC(u"", echo); }), "Argument CallbackName is NULL or empty");
    EXPECT_EQ(ThrownMessage([&] { channel->RegisterRPC(u"Echo", nullptr); }), "Argument Callback is NULL");
    EXPECT_EQ(ThrownMessage([&] { channel->UnregisterRPC(nullptr); }), "Argument CallbackName is NULL or empty");
    EXPECT_EQ(ThrownMessage([&] { channel->UnregisterRPC(u""); }), "Argument CallbackName is NULL or empty");
    // 0 means that the name was not registered, 1 that a registration was removed. The repeated
    // call at the end shows that the first one really took it away.
    EXPECT_EQ(channel->UnregisterRPC(u"Unknown"), 0);
    channel->RegisterRPC(u"Echo", echo);
    EXPECT_EQ(channel->UnregisterRPC(u"Echo"), 1);
    EXPECT_EQ(channel->UnregisterRPC(u"Echo"), 0);
}

// ---- roles taken by hand: what reaches the inner channel -----------------------------

TEST(BroadcastTcpChannelTest, RegistrationsAndSettingsMadeBeforeTheRoleReachTheInnerChannel) {
    const int port = tcptest::FreePort();
    ASSERT_NE(port, 0);
    SmartPtr<CStatusRecorder> serverStatus = new CStatusRecorder();
    SmartPtr<CStatusRecorder> clientStatus = new CStatusRecorder();
    // Neither channel is started, so no datagrams are involved: the test gives the roles itself
    // through StartServer and ConnectToHost, and both sides must agree on the server port.
    SmartPtr<CBroadcastTcpChannel> server = new CBroadcastTcpChannel(serverStatus.Get(), u"127.0.0.1", u"");
    SmartPtr<CBroadcastTcpChannel> client = new CBroadcastTcpChannel(clientStatus.Get(), u"127.0.0.1", u"");
    server->set_ServerPort(static_cast<uint32_t>(port));
    client->set_ServerPort(static_cast<uint32_t>(port));

    // The second registration of a name wins; an unregistered one is gone.
    server->RegisterRPC(u"Name", new CFixedReply("first"));
    server->RegisterRPC(u"Name", new CFixedReply("second"));
    server->RegisterRPC(u"Dropped", new CFixedReply("dropped"));
    EXPECT_EQ(server->UnregisterRPC(u"Dropped"), 1);
    // Explicit settings win over the inner channel's defaults, compression
    // included (it is switched off before the record is applied).
    server->set_PeerTimeout(45000);
    server->set_CompressionEnabled(1);

    // 1 says that the role was taken, not that a peer is connected. The connection is waited for
    // further down, after the settings have been read from the inner channels.
    EXPECT_EQ(server->StartServer(u"127.0.0.1"), 1);
    EXPECT_EQ(client->ConnectToHost(u"127.0.0.1"), 1);
    SmartPtr<CCommunicationChannel> serverInner = server->GetInnerChannel();
    SmartPtr<CCommunicationChannel> clientInner = client->GetInnerChannel();
    ASSERT_TRUE(serverInner);
    ASSERT_TRUE(clientInner);
    EXPECT_EQ(Utf8(serverInner->GetName()), "Tcp Server (" + std::to_string(port) + ")");
    EXPECT_EQ(Utf8(clientInner->GetName()), "Tcp Client (127.0.0.1:" + std::to_string(port) + ")");
    EXPECT_EQ(serverInner->get_PeerTimeout(), 45000);
    EXPECT_EQ(serverInner->get_CompressionEnabled(), 1);
    EXPECT_EQ(clientInner->get_CompressionEnabled(), 0);     // switched off, never set by the owner
    EXPECT_EQ(clientInner->get_MaxRoundTripTime(), 10000);  // the TCP channel's own value
    EXPECT_EQ(server->get_PeerTimeout(), 45000);

    ASSERT_TRUE(WaitUntil([&] { return server->IsConnected() && client->IsConnected(); }, 15000));
    // The owner's callback hears from the inner channel itself.
    ASSERT_TRUE(WaitUntil([&] { return serverStatus->CountOf(1) >= 1 && clientStatus->CountOf(1) >= 1; }));
    // The status callback is given the inner channel, so an owner can't recognise its own channel
    // by comparing pointers.
    EXPECT_EQ(serverStatus->Channels().front(), serverInner.Get());

    SmartPtr<Base::ByteArray> reply;
    ASSERT_EQ(client->MakeRemoteCall(u"Name", ArrayOf({1}), reply, 10000), 1);
    EXPECT_EQ(BytesOf(reply), (Bytes{'s', 'e', 'c', 'o', 'n', 'd'}));
    // This call is expected to fail, so it gets 300 ms and not the 10 seconds allowed to calls
    // that must succeed.
    EXPECT_EQ(client->MakeRemoteCall(u"Dropped", ArrayOf({1}), reply, 300), 0);

    // After the role, registrations go to the inner channel.
    server->RegisterRPC(u"Later", new CFixedReply("later"));
    ASSERT_EQ(client->MakeRemoteCall(u"Later", ArrayOf({1}), reply, 10000), 1);
    EXPECT_EQ(BytesOf(reply), (Bytes{'l', 'a', 't', 'e', 'r'}));
    // A setting changed now reaches the inner channel as well.
    client->set_PingIntervalConnected(1234);
    EXPECT_EQ(clientInner->get_PingIntervalConnected(), 1234);

    EXPECT_EQ(client->Stop(), 1);
    EXPECT_EQ(server->Stop(), 1);
    EXPECT_TRUE(client->GetInnerChannel());  // stopped, kept
}

TEST(BroadcastTcpChannelTest, CertificateNameChoosesTlsForOneConnectionOnly) {
    SmartPtr<CBroadcastTcpChannel> single = new CBroadcastTcpChannel(new CStatusRecorder(), u"127.0.0.1", u"hvtest");
    single->set_ServerPort(static_cast<uint32_t>(tcptest::FreePort()));
    // Nothing listens on the port. The name shows which kind of inner channel was made, so the
    // test needs no connection and ignores the result.
    single->ConnectToHost(u"127.0.0.1");
    EXPECT_EQ(Utf8(single->GetInnerChannel()->GetName()), "SSL Client");
    // A second role on the same object replaces the inner channel: the client made above gives way
    // to a server.
    single->StartServer(u"127.0.0.1");
    EXPECT_EQ(Utf8(single->GetInnerChannel()->GetName()), "SSL Server");
    single->Stop();

    SmartPtr<CBroadcastTcpChannel> bundle = new CBroadcastTcpChannel(new CStatusRecorder(), u"127.0.0.1", u"hvtest");
    // Two connections use two consecutive ports, so a run of two free ones is needed. With a count
    // of 2 the bundle is chosen although a certificate name is set.
    bundle->set_ServerPort(static_cast<uint32_t>(tcptest::FreePortRun(2)));
    bundle->set_ConnectionCount(2);
    bundle->ConnectToHost(u"127.0.0.1");
    EXPECT_EQ(Utf8(bundle->GetInnerChannel()->GetName()), "TcpMultiChannel");
    bundle->Stop();
}

TEST(BroadcastTcpChannelTest, ServerServesOnlyTheDiscoveredPeer) {
    const int port = tcptest::FreePort();
    const int udp = FreeUdpPort();
    ASSERT_NE(port, 0);
    ASSERT_NE(udp, 0);
    // A datagram from 127.0.0.1 with a lower priority makes this side the
    // server for 127.0.0.1 only.
    SmartPtr<CLoopbackBroadcastChannel> server =
        new CLoopbackBroadcastChannel(new CStatusRecorder(), udp, FreeUdpPort(), port, true);
    server->set_Priority(1000);
    server->Start();
    ASSERT_TRUE(WaitUntil([&] {
        // Sent again on each pass of the wait, because a datagram that arrives before the
        // listening socket is bound, or while it is being renewed, is lost. Priority 10 is below
        // this side's 1000, so the sender is to be the client and this side serves.
        SendTo(udp, Datagram(0x00135467, 10));
        return static_cast<bool>(server->GetInnerChannel());
    }));
    EXPECT_EQ(Utf8(server->GetDiscoveredPeer()), "127.0.0.1");
    // These raw pointers are borrowed: the SmartPtr that GetInnerChannel returns is gone after the
    // statement. They rely on the channel keeping its inner channel, so no new role may be taken
    // while they are in use.
    auto* tcp = dynamic_cast<CTcpChannel*>(server->GetInnerChannel().Get());
    ASSERT_NE(tcp, nullptr);
    auto* device = dynamic_cast<CTcpServerDevice*>(tcp->GetTcpDevice().Get());
    ASSERT_NE(device, nullptr);
    // inet_pton writes network byte order, the order in which the device's allowed peer is
    // compared here.
    uint32_t loopback = 0;
    ASSERT_EQ(inet_pton(AF_INET, "127.0.0.1", &loopback), 1);
    EXPECT_EQ(device->get_AllowedPeer(), loopback);

    // A connection from another loopback address is closed at once.
    const int other = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(other, 0);
    sockaddr_in from{};
    from.sin_family = AF_INET;
    ASSERT_EQ(inet_pton(AF_INET, "127.0.0.9", &from.sin_addr), 1);
    ASSERT_EQ(::bind(other, reinterpret_cast<sockaddr*>(&from), sizeof from), 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port));
    to.sin_addr.s_addr = loopback;
    // Before the device listens, a connect would be refused by the kernel and would say nothing
    // about the peer check.
    ASSERT_TRUE(WaitUntil([&] { return device->IsInitialized() == 1; }));
    // The kernel completes the handshake before the server looks at the peer's address, so connect
    // succeeds even for a refused peer. The refusal shows afterwards, as the end of the
    // connection.
    ASSERT_EQ(::connect(other, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
    pollfd p{other, POLLIN, 0};
    // A close or a reset wakes poll just as data would, so recv has to tell them apart. The 10
    // second limit keeps the test from hanging in recv if the server holds the connection open.
    ASSERT_EQ(::poll(&p, 1, 10000), 1);
    char byte = 0;
    EXPECT_LE(::recv(other, &byte, 1, 0), 0);  // closed (0) or reset (-1)
    ::close(other);
    server->Stop();
}

// ---- the listening task ----------------------------------------------------------

TEST(BroadcastListeningTest, OwnShortLongForeignAndSamePriorityDatagramsAreIgnored) {
    const int udp = FreeUdpPort();
    ASSERT_NE(udp, 0);
    // Sends to its own listening port: it hears its own datagrams.
    SmartPtr<CLoopbackBroadcastChannel> channel =
        new CLoopbackBroadcastChannel(new CStatusRecorder(), udp, udp, tcptest::FreePort(), false);
    // The channel's own datagrams carry 500 and are dropped as equal to its own priority; the
    // acceptable one below carries 600.
    channel->set_Priority(500);
    channel->Start();
    // The count rises before the verdict, so the second receive is waited for: by then the
    // listening task has finished with the first datagram.
    ASSERT_TRUE(WaitUntil([&] { return channel->m_Received >= 2; }));  // its own, at least twice
    EXPECT_TRUE(channel->Peers().empty());
    // The socket is renewed every fifth receive, which drops what was
    // queued on the old one: send rounds until the acceptable one got through.
    const Bytes acceptable = Datagram(0x00135467, 600);
    ASSERT_TRUE(WaitUntil([&] {
        SendTo(udp, Datagram(0x00135467, 600, 7));
        SendTo(udp, Datagram(0x00135467, 600, 9));
        SendTo(udp, Datagram(0x00135468, 600));
        SendTo(udp, Datagram(0x00135467, 500));  // a peer with the same priority
        SendTo(udp, acceptable);
        // Gives the listening task time to work through the round before the peers are read, and
        // keeps the rounds from flooding the socket.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return !channel->Peers().empty();
    }));
    // The rounds may have run several times, so every accepted datagram is compared: one bad
    // datagram let through in any round fails here.
    for (const Bytes& accepted : channel->Accepted()) EXPECT_EQ(accepted, acceptable);
    for (const std::string& peer : channel->Peers()) EXPECT_EQ(peer, "127.0.0.1");
    EXPECT_FALSE(channel->GetInnerChannel());  // refused by AllowConnection: no role
    channel->Stop();
}

TEST(BroadcastListeningTest, PeersWithTheSamePriorityNeverTakeARole) {
    const int a = FreeUdpPort();
    const int b = FreeUdpPort();
    ASSERT_NE(a, 0);
    ASSERT_NE(b, 0);
    const int port = tcptest::FreePort();
    SmartPtr<CLoopbackBroadcastChannel> first = new CLoopbackBroadcastChannel(new CStatusRecorder(), a, b, port, true);
    SmartPtr<CLoopbackBroadcastChannel> second = new CLoopbackBroadcastChannel(new CStatusRecorder(), b, a, port, true);
    first->set_Priority(42);
    second->set_Priority(42);
    first->Start();
    second->Start();
    // One listening socket serves at most five receives, so six datagrams on each side mean that
    // the equal priorities were also ignored after a renewal.
    ASSERT_TRUE(WaitUntil([&] { return first->m_Received >= 6 && second->m_Received >= 6; }));
    EXPECT_TRUE(first->Peers().empty());
    EXPECT_TRUE(second->Peers().empty());
    EXPECT_FALSE(first->GetInnerChannel());
    EXPECT_FALSE(second->GetInnerChannel());
    first->Stop();
    second->Stop();
}

TEST(BroadcastListeningTest, ListeningSocketIsRenewedAfterEveryFifthReceive) {
    // Every receive attempt here is a datagram of the test's: the channel's
    // own broadcasts go to another port, and its receive time-out is made
    // longer than the test, so no attempt ends empty. Each datagram is noted
    // with the socket that received it (the sockets made so far).
    class CNoTimeoutChannel : public CLoopbackBroadcastChannel {
    public:
        // As the most derived class, this one constructs the virtual base. The initializer for it
        // inside CLoopbackBroadcastChannel is skipped, but that constructor's body still sets the
        // ports afterwards.
        CNoTimeoutChannel(int listen, int send)
            : CBroadcastTcpChannel(new CStatusRecorder(), u"127.0.0.1", u""),
              CLoopbackBroadcastChannel(new CStatusRecorder(), listen, send, tcptest::FreePort(), false) {}
        std::vector<int> Generations() {
            std::lock_guard<std::mutex> guard(m_GenerationLock);
            return m_Generations;
        }

    protected:
        bool ConfigureListeningSocket(int fd) override {
            // The time-out belongs to a socket, not to the channel, so it has to be set again on
            // each renewed one; this hook runs for each of them.
            timeval hour{3600, 0};
            ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &hour, sizeof hour);
            return CLoopbackBroadcastChannel::ConfigureListeningSocket(fd);
        }
        bool CheckDatagram(const uint8_t* data, size_t size, bool& becomeClient) override {
            {
                // Noted before the base class raises m_Received, so a test that has seen 11
                // receives finds at least 11 entries here.
                std::lock_guard<std::mutex> guard(m_GenerationLock);
                m_Generations.push_back(m_Sockets.load());
            }
            return CLoopbackBroadcastChannel::CheckDatagram(data, size, becomeClient);
        }

    private:
        // These members are destroyed before the base destructor ends discovery, and CheckDatagram
        // uses them from the listening task. The test therefore has to stop the channel before
        // releasing it.
        std::mutex m_GenerationLock;
        std::vector<int> m_Generations;
    };
    const int udp = FreeUdpPort();
    ASSERT_NE(udp, 0);
    SmartPtr<CNoTimeoutChannel> channel = new CNoTimeoutChannel(udp, FreeUdpPort());
    channel->Start();
    // A datagram sent while the socket is being renewed is lost (never
    // received, so never an attempt): the next one follows.
    const Bytes datagram = {'h', 'v'};
    // Sends one datagram at a time and waits until it is counted, or for a second if it was lost.
    // Eleven receives are two full sockets of five and the first on a third.
    while (channel->m_Received < 11) {
        const int before = channel->m_Received;
        SendTo(udp, datagram);
        WaitUntil([&] { return channel->m_Received > before; }, 1000);
    }
    const std::vector<int> generations = channel->Generations();
    // The first two sockets received exactly five datagrams each, then made
    // way for the next.
    ASSERT_GE(generations.size(), 11u);
    // Entries 0 to 4 come from the first socket, 5 to 9 from the second, and entry 10 is the first
    // of the third.
    EXPECT_EQ(std::count(generations.begin(), generations.end(), 1), 5);
    EXPECT_EQ(std::count(generations.begin(), generations.end(), 2), 5);
    EXPECT_EQ(generations[10], 3);
    // The socket waits without a time-out: datagrams wake it until Stop ends it.
    std::atomic<bool> stopped{false};
    // Stop waits for the listening task, which could sit in its receive for up to an hour. The
    // thread uses the test's locals by reference, so it is joined before they go out of scope.
    std::thread waker([&] {
        while (!stopped) {
            SendTo(udp, datagram);
            std::this_thread::yield();
        }
    });
    channel->Stop();
    stopped = true;
    waker.join();
}

TEST(BroadcastListeningTest, BroadcastAddressThatIsNotIpv4SendsNothing) {
    const int udp = FreeUdpPort();
    ASSERT_NE(udp, 0);
    class CBadAddressChannel : public CLoopbackBroadcastChannel {
    public:
        // The channel listens on the port it sends to, so a datagram that did go out would come
        // back and be counted. That gives the zero for m_Received below its meaning.
        CBadAddressChannel(int listen)
            : CBroadcastTcpChannel(new CStatusRecorder(), u"not an address", u""),
              CLoopbackBroadcastChannel(new CStatusRecorder(), listen, listen, 0, false) {}
        ChannelStatus GetStatus() override {
            ++m_StatusReads;
            return CBroadcastTcpChannel::GetStatus();
        }
        std::atomic<int> m_StatusReads{0};
    };
    SmartPtr<CBadAddressChannel> channel = new CBadAddressChannel(udp);
    ASSERT_EQ(Utf8(channel->get_BroadcastAddress()), "not an address");
    channel->Start();
    // Both tasks go round (each pass reads the status); nothing is built or heard.
    ASSERT_TRUE(WaitUntil([&] { return channel->m_StatusReads >= 8; }));
    channel->Stop();
    // Read after Stop, when the tasks no longer change the counters.
    EXPECT_EQ(channel->m_Built, 0);
    EXPECT_EQ(channel->m_Received, 0);
}

// ---- two channels find each other -------------------------------------------------

struct Pair {
    SmartPtr<CStatusRecorder> lowStatus = new CStatusRecorder();
    SmartPtr<CStatusRecorder> highStatus = new CStatusRecorder();
    SmartPtr<CLoopbackBroadcastChannel> low;
    SmartPtr<CLoopbackBroadcastChannel> high;
};

// Gives the two sides crossed UDP ports and one common server port, which the server listens on
// and the client connects to. Priorities 100 and 200 fix the roles: low becomes the client, high
// the server. Nothing is started here, so a test can still add registrations.
void MakePair(Pair& pair, int serverPort, uint32_t connections) {
    const int a = FreeUdpPort();
    const int b = FreeUdpPort();
    ASSERT_NE(a, 0);
    ASSERT_NE(b, 0);
    ASSERT_NE(a, b);
    pair.low = new CLoopbackBroadcastChannel(pair.lowStatus.Get(), a, b, serverPort, true);
    pair.high = new CLoopbackBroadcastChannel(pair.highStatus.Get(), b, a, serverPort, true);
    pair.low->set_Priority(100);
    pair.high->set_Priority(200);
    pair.low->set_ConnectionCount(connections);
    pair.high->set_ConnectionCount(connections);
    // Both sides register the procedure because calls are made in both directions, whichever side
    // is the server.
    pair.low->RegisterRPC(u"Echo", new CEcho());
    pair.high->RegisterRPC(u"Echo", new CEcho());
}

TEST(BroadcastDiscoveryTest, LowerPriorityConnectsAsClientAndCallsAnswerBothWays) {
    const int port = tcptest::FreePort();
    ASSERT_NE(port, 0);
    Pair pair;
    MakePair(pair, port, 1);
    pair.low->Start();
    pair.high->Start();
    ASSERT_TRUE(WaitUntil([&] { return pair.low->IsConnected() && pair.high->IsConnected(); }, 15000));
    EXPECT_EQ(Utf8(pair.low->GetInnerChannel()->GetName()), "Tcp Client (127.0.0.1:" + std::to_string(port) + ")");
    EXPECT_EQ(Utf8(pair.high->GetInnerChannel()->GetName()), "Tcp Server (" + std::to_string(port) + ")");
    SmartPtr<Base::ByteArray> reply;
    ASSERT_EQ(pair.low->MakeRemoteCall(u"Echo", ArrayOf({1, 2}), reply, 10000), 1);
    EXPECT_EQ(BytesOf(reply), (Bytes{1, 2}));
    ASSERT_EQ(pair.high->MakeRemoteCall(u"Echo", ArrayOf({3}), reply, 10000), 1);
    EXPECT_EQ(BytesOf(reply), (Bytes{3}));
    pair.low->Stop();
    pair.high->Stop();
}

TEST(BroadcastDiscoveryTest, ConnectionCountFourMakesFourConnectionsOnConsecutivePorts) {
    // The bundle takes consecutive ports from the server port on, so all four have to be free, not
    // just the first.
    const int port = tcptest::FreePortRun(4);
    ASSERT_NE(port, 0);
    Pair pair;
    MakePair(pair, port, 4);
    pair.low->Start();
    pair.high->Start();
    ASSERT_TRUE(WaitUntil([&] { return pair.low->IsConnected() && pair.high->IsConnected(); }, 15000));
    for (CLoopbackBroadcastChannel* side : {pair.low.Get(), pair.high.Get()}) {
        auto* bundle = dynamic_cast<CTcpMultiChannel*>(side->GetInnerChannel().Get());
        ASSERT_NE(bundle, nullptr);
        auto members = bundle->GetMembers();
        ASSERT_EQ(members->get_Count(), 4);
        for (int i = 0; i < 4; ++i) {
            SmartPtr<CTcpChannel> member = members->get_Item(i);
            EXPECT_EQ(member->GetStatus(), ChannelStatusPeerConnected) << i;
            const std::string expected = side == pair.low.Get()
                                             ? "Tcp Client (127.0.0.1:" + std::to_string(port + i) + ")"
                                             : "Tcp Server (" + std::to_string(port + i) + ")";
            EXPECT_EQ(Utf8(member->GetName()), expected);
        }
    }
    SmartPtr<Base::ByteArray> reply;
    for (int i = 0; i < 4; ++i) {  // every member in turn carries one
        ASSERT_EQ(pair.low->MakeRemoteCall(u"Echo", ArrayOf({static_cast<uint8_t>(i)}), reply, 10000), 1);
        EXPECT_EQ(BytesOf(reply), (Bytes{static_cast<uint8_t>(i)}));
    }
    pair.low->Stop();
    pair.high->Stop();
}

}  // namespace

namespace {

TEST(BroadcastDiscoveryTest, StartAfterStopTakesANewRoleWithTheSameProcedures) {
    const int port = tcptest::FreePort();
    ASSERT_NE(port, 0);
    Pair pair;
    MakePair(pair, port, 1);
    pair.high->RegisterRPC(u"Gone", new CFixedReply("gone"));
    pair.low->Start();
    pair.high->Start();
    ASSERT_TRUE(WaitUntil([&] { return pair.low->IsConnected() && pair.high->IsConnected(); }, 15000));
    // Holding the first inner channels keeps them alive after they are replaced. A new channel
    // then can't be allocated at the same address, so comparing pointers later really shows a
    // replacement.
    SmartPtr<CCommunicationChannel> firstClient = pair.low->GetInnerChannel();
    SmartPtr<CCommunicationChannel> firstServer = pair.high->GetInnerChannel();
    SmartPtr<Base::ByteArray> reply;
    ASSERT_EQ(pair.low->MakeRemoteCall(u"Gone", ArrayOf({1}), reply, 10000), 1);
    // Unregistered after the role: gone from this inner channel and from
    // every later one.
    EXPECT_EQ(pair.high->UnregisterRPC(u"Gone"), 1);
    pair.high->RegisterRPC(u"Later", new CFixedReply("later"));

    pair.low->Stop();
    pair.high->Stop();
    EXPECT_FALSE(pair.low->IsConnected());
    EXPECT_EQ(pair.low->GetInnerChannel().Get(), firstClient.Get());  // stopped, kept

    pair.low->Start();
    pair.high->Start();
    // The stopped inner channel stays in place until discovery takes a new role, so the wait asks
    // for a different channel on both sides as well as for the connection.
    ASSERT_TRUE(WaitUntil(
        [&] {
            return pair.low->GetInnerChannel().Get() != firstClient.Get() &&
                   pair.high->GetInnerChannel().Get() != firstServer.Get() && pair.low->IsConnected() &&
                   pair.high->IsConnected();
        },
        15000));
    // The replacing inner channels serve what was registered, before the
    // first role and after it.
    ASSERT_EQ(pair.low->MakeRemoteCall(u"Echo", ArrayOf({9}), reply, 10000), 1);
    EXPECT_EQ(BytesOf(reply), (Bytes{9}));
    ASSERT_EQ(pair.high->MakeRemoteCall(u"Echo", ArrayOf({8}), reply, 10000), 1);
    EXPECT_EQ(BytesOf(reply), (Bytes{8}));
    // This name was registered while the first inner channel was in use, so the answer shows that
    // the channel's own record is updated then too, not just the inner channel.
    ASSERT_EQ(pair.low->MakeRemoteCall(u"Later", ArrayOf({1}), reply, 10000), 1);
    EXPECT_EQ(BytesOf(reply), (Bytes{'l', 'a', 't', 'e', 'r'}));
    EXPECT_EQ(pair.low->MakeRemoteCall(u"Gone", ArrayOf({1}), reply, 300), 0);
    pair.low->Stop();
    pair.high->Stop();
}

}  // namespace
