// The TCP transport: the address helpers, the adapter list (inside a network
// namespace made by the test), the client and server devices on loopback,
// and CTcpChannel between two processes.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <arpa/inet.h>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <thread>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "Base/Exception.h"
#include "EngineTestSupport.h"
#include "NetNamespace.h"
#include "TcpTestSupport.h"
#include "TransportLog.h"
#include "TransportsEx/Tcp/TcpChannel.h"
#include "TransportsEx/Tcp/TcpDevice.h"
#include "TransportsEx/Tcp/TcpUtil.h"

extern char** environ;

using namespace Transports;
using Base::SmartPtr;
using Base::String;
using enginetest::ArrayOf;
using enginetest::BytesOf;
using enginetest::CStatusRecorder;
using enginetest::WaitUntil;
using tcptest::Bytes;
using Win32::DWORD;

namespace {

std::string Utf8(const String& s) { return s.IsNull() ? std::string("(null)") : s.ToUtf8String(); }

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

// Brings a client device up the way the channel engine does: Initialize
// and CheckConnection until it reports a connection.
bool ConnectClient(CTcpClientDevice* client, int timeoutMs = 10000) {
    return tcptest::PollUntil([&] { return client->Initialize(3000), client->CheckConnection() == 1; }, timeoutMs);
}

// A server device with a connected client device on loopback.
struct DevicePair {
    explicit DevicePair(int port_ = tcptest::FreePort()) : port(port_) {
        server = new CTcpServerDevice(u"127.0.0.1", static_cast<unsigned>(port));
        client = new CTcpClientDevice(u"127.0.0.1", static_cast<unsigned>(port));
    }
    bool Connect() {
        if (server->Initialize(3000) != 1) return false;
        if (!ConnectClient(client)) return false;
        return tcptest::PollUntil([&] { return server->CheckConnection() == 1; });
    }
    int port;
    SmartPtr<CTcpServerDevice> server;
    SmartPtr<CTcpClientDevice> client;
};

}  // namespace

// ---- address helpers ---------------------------------------------------------------

TEST(TcpUtilTest, LookupHost) {
    EXPECT_EQ(ThrownMessage([] {
                  sockaddr_in out;
                  CTcpUtil::LookupHost(String(u""), 80, out);
              }),
              "Argument Host is NULL or empty");
    EXPECT_EQ(ThrownMessage([] {
                  sockaddr_in out;
                  CTcpUtil::LookupHost(String(nullptr), 80, out);
              }),
              "Argument Host is NULL or empty");

    sockaddr_in out{};
    ASSERT_EQ(CTcpUtil::LookupHost(u"127.0.0.1", 6547, out), 1);
    EXPECT_EQ(out.sin_family, AF_INET);
    EXPECT_EQ(out.sin_addr.s_addr, htonl(INADDR_LOOPBACK));
    EXPECT_EQ(out.sin_port, htons(6547));

    // An address that is IPv6 only has no IPv4 result.
    sockaddr_in untouched{};
    EXPECT_EQ(CTcpUtil::LookupHost(u"::1", 6547, untouched), 0);
    EXPECT_EQ(untouched.sin_family, 0);
}

TEST(TcpUtilTest, StringToAddressTable) {
    struct Case {
        String text;
        const char* address;  // null: all zero expected
        int port;
    };
    const std::string longText(300, '1');
    const std::string text255 = "1.2.3.4" + std::string(248, ' ');  // 255 characters, does not parse
    const Case cases[] = {
        {u"192.168.1.5:8080", "192.168.1.5", 8080},
        {u"169.254.10.2", "169.254.10.2", 0},
        {u"169.254.10.2:0", "169.254.10.2", 0},
        {u"127.0.0.1:65535", "127.0.0.1", 65535},
        {String(longText.c_str()), nullptr, 0},
        {String(text255.c_str()), nullptr, 0},
        {String(nullptr), nullptr, 0},
        {u"", nullptr, 0},
        {u"1.2.3", nullptr, 0},
        {u"1.2.3.256", nullptr, 0},
        {u"1.2.3.4:", nullptr, 0},
        {u"1.2.3.4:65536", nullptr, 0},
        {u"1.2.3.4:80x", nullptr, 0},
        {u"host.example", nullptr, 0},
        {u"::1", nullptr, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Utf8(c.text).substr(0, 40));
        const sockaddr_in a = CTcpUtil::StringToAddress(c.text);
        if (!c.address) {
            const sockaddr_in zero{};
            EXPECT_EQ(std::memcmp(&a, &zero, sizeof a), 0);
            continue;
        }
        EXPECT_EQ(a.sin_family, AF_INET);
        EXPECT_EQ(a.sin_addr.s_addr, inet_addr(c.address));
        EXPECT_EQ(a.sin_port, htons(static_cast<uint16_t>(c.port)));
    }
}

TEST(TcpUtilTest, AddressToStringDropsThePortAndRefusesOtherFamilies) {
    sockaddr_in a = CTcpUtil::StringToAddress(u"169.254.7.9:8080");
    ASSERT_EQ(a.sin_port, htons(8080));
    EXPECT_EQ(Utf8(CTcpUtil::AddressToString(a)), "169.254.7.9");
    EXPECT_EQ(a.sin_port, htons(8080));  // the caller's copy is left alone

    sockaddr_in zero{};
    EXPECT_TRUE(CTcpUtil::AddressToString(zero).IsNull());
}

TEST(TcpUtilTest, AddressInfoMaskAndBroadcast) {
    struct Case {
        const char* address;
        uint32_t prefix;
        const char* mask;
        const char* broadcast;
    };
    const Case cases[] = {
        {"169.254.10.1", 16, "255.255.0.0", "169.254.255.255"},
        {"169.254.10.1", 32, "255.255.255.255", "169.254.10.1"},  // a host route
        {"169.254.10.1", 24, "255.255.255.0", "169.254.10.255"},
        {"169.254.10.1", 0, "0.0.0.0", "255.255.255.255"},
        {"169.254.10.1", 40, "255.255.255.255", "169.254.10.1"},  // a length over 32
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.address) + "/" + std::to_string(c.prefix));
        SmartPtr<CTcpAddressInfo> info = CTcpUtil::MakeAddressInfo(inet_addr(c.address), c.prefix);
        EXPECT_EQ(Utf8(info->ipAddress), c.address);
        EXPECT_EQ(Utf8(info->networkMask), c.mask);
        EXPECT_EQ(Utf8(info->broadcastAddress), c.broadcast);
    }
}

TEST(TcpUtilTest, RecordsRefuseNullTextsInOrder) {
    EXPECT_EQ(ThrownMessage([] { CTcpAddressInfo(String(nullptr), String(nullptr), String(nullptr)); }),
              "Argument ipAddress is NULL");
    EXPECT_EQ(ThrownMessage([] { CTcpAddressInfo(u"", String(nullptr), String(nullptr)); }),
              "Argument networkMask is NULL");
    EXPECT_EQ(ThrownMessage([] { CTcpAddressInfo(u"", u"", String(nullptr)); }),
              "Argument broadcastAddress is NULL");
    EXPECT_EQ(ThrownMessage([] { CTcpAdapterInfo(String(nullptr), String(nullptr), String(nullptr)); }),
              "Argument adapterName is NULL");
    EXPECT_EQ(ThrownMessage([] { CTcpAdapterInfo(u"a", String(nullptr), String(nullptr)); }),
              "Argument friendlyName is NULL");
    EXPECT_EQ(ThrownMessage([] { CTcpAdapterInfo(u"a", u"b", String(nullptr)); }),
              "Argument description is NULL");
    CTcpAdapterInfo ok(u"", u"", u"");
    ASSERT_TRUE(ok.addresses);
    EXPECT_EQ(ok.addresses->get_Count(), 0);
}

TEST(TcpUtilTest, GetAdaptersInANamespaceListsUpAdaptersWithoutIpv4AndNeverLoopbackOrDown) {
    HV_REQUIRE_NET_NAMESPACES();
    hvtest::NetNamespace ns("tcpad");
    ASSERT_TRUE(ns.ok()) << ns.error();
    std::string out;
    // hva0/hva1: up, hva0 without any address, hva1 with one and an alias;
    // hvb0/hvb1: left down.
    ASSERT_TRUE(ns.AddVethPair("hva0", "hva1", &out)) << out;
    ASSERT_TRUE(ns.AddVethPair("hvb0", "hvb1", &out)) << out;
    ASSERT_EQ(ns.Ip({"link", "set", "dev", "hva1", "alias", "Test Link"}, &out), 0) << out;
    ASSERT_TRUE(ns.AddAddress("hva1", "169.254.20.1/16", &out)) << out;
    ASSERT_TRUE(ns.SetUp("hva0", true, &out)) << out;
    ASSERT_TRUE(ns.SetUp("hva1", true, &out)) << out;
    ASSERT_TRUE(ns.WaitRunning("hva0"));
    ASSERT_TRUE(ns.WaitRunning("hva1"));

    SmartPtr<Base::List<SmartPtr<CTcpAdapterInfo>>> adapters;
    ASSERT_TRUE(ns.Run([&] { adapters = CTcpUtil::GetAdapters(); }));
    ASSERT_TRUE(adapters);
    std::vector<std::string> names;
    for (int i = 0; i < adapters->get_Count(); ++i) names.push_back(Utf8(adapters->get_Item(i)->adapterName));
    // Interface-index order; the kernel numbers the two ends of a veth pair
    // as it likes.
    std::vector<std::string> sorted = names;
    std::sort(sorted.begin(), sorted.end());
    ASSERT_EQ(sorted, (std::vector<std::string>{"hva0", "hva1"}));
    const int bareAt = names[0] == "hva0" ? 0 : 1;

    SmartPtr<CTcpAdapterInfo> bare = adapters->get_Item(bareAt);
    EXPECT_EQ(Utf8(bare->friendlyName), "hva0");
    EXPECT_EQ(Utf8(bare->description), "veth");  // no alias: the driver's name
    EXPECT_EQ(bare->addresses->get_Count(), 0);

    SmartPtr<CTcpAdapterInfo> named = adapters->get_Item(1 - bareAt);
    EXPECT_EQ(Utf8(named->description), "Test Link");
    ASSERT_EQ(named->addresses->get_Count(), 1);
    EXPECT_EQ(Utf8(named->addresses->get_Item(0)->ipAddress), "169.254.20.1");
    EXPECT_EQ(Utf8(named->addresses->get_Item(0)->networkMask), "255.255.0.0");
    EXPECT_EQ(Utf8(named->addresses->get_Item(0)->broadcastAddress), "169.254.255.255");
}

// ---- devices -----------------------------------------------------------------------

TEST(TcpDeviceTest, ConstructionLogsAndTypes) {
    transporttest::TransportLog log;
    ASSERT_TRUE(log.Opened());
    SmartPtr<CTcpClientDevice> client = new CTcpClientDevice(u"169.254.10.2", 6547);
    SmartPtr<CTcpServerDevice> server = new CTcpServerDevice(u"", 6548);
    EXPECT_EQ(log.Count("CTcpClientDevice created.  Destination: '169.254.10.2', Port: 6547"), 1u);
    EXPECT_EQ(log.Count("CTcpServerDevice created.  Host Address: '', Port: 6548"), 1u);
    EXPECT_EQ(client->GetDeviceType(), 1);
    EXPECT_EQ(server->GetDeviceType(), 2);
    EXPECT_EQ(client->get_BlockingConnect(), 0);
    EXPECT_EQ(client->CheckConnection(), 0);  // no socket yet
    EXPECT_EQ(server->CheckConnection(), 0);  // not listening
    EXPECT_EQ(client->GetSocket(), -1);

    // Without a socket every operation fails without a log line.
    CAsyncOperationData op;
    uint8_t b[4] = {};
    DWORD n = 7;
    EXPECT_EQ(client->Read(b, 4, &n, op.GetOverlapped()), DeviceResult::Failed);
    EXPECT_EQ(client->Write(b, 4, &n, op.GetOverlapped()), DeviceResult::Failed);
    EXPECT_EQ(client->GetAsyncResult(op.GetOverlapped(), &n), DeviceResult::Failed);
    EXPECT_EQ(n, 0u);
    int sent = 5;
    EXPECT_EQ(client->Send("x", 1, &sent), 3);
    EXPECT_EQ(sent, 0);
    EXPECT_EQ(client->Receive(reinterpret_cast<char*>(b), 4, &sent), 3);
}

TEST(TcpDeviceTest, ClientDoesNotStartWithoutADestinationThatResolves) {
    for (String destination : {String(nullptr), String(u"")}) {
        SmartPtr<CTcpClientDevice> client = new CTcpClientDevice(destination, 6547);
        EXPECT_EQ(client->Initialize(3000), 0);
        EXPECT_EQ(client->GetSocket(), -1);
    }
}

TEST(TcpDeviceTest, RefusedConnectMakesANewSocketAndConnectsOnceTheServerListens) {
    const int port = tcptest::FreePort();
    ASSERT_NE(port, 0);
    SmartPtr<CTcpClientDevice> client = new CTcpClientDevice(u"127.0.0.1", static_cast<unsigned>(port));
    // Nobody listens: every attempt fails, each time on a fresh socket, and
    // the device never reports a connection.
    for (int attempt = 0; attempt < 3; ++attempt) {
        EXPECT_EQ(client->Initialize(3000), 1);
        EXPECT_TRUE(tcptest::PollUntil([&] {
            client->CheckConnection();
            return client->GetSocket() == -1;
        })) << "the failed socket is dropped";
        EXPECT_EQ(client->CheckConnection(), 0);
    }
    SmartPtr<CTcpServerDevice> server = new CTcpServerDevice(u"127.0.0.1", static_cast<unsigned>(port));
    ASSERT_EQ(server->Initialize(3000), 1);
    EXPECT_TRUE(ConnectClient(client));
    EXPECT_TRUE(tcptest::PollUntil([&] { return server->CheckConnection() == 1; }));
}

TEST(TcpDeviceTest, BlockingConnect) {
    const int port = tcptest::FreePort();
    SmartPtr<CTcpServerDevice> server = new CTcpServerDevice(u"127.0.0.1", static_cast<unsigned>(port));
    ASSERT_EQ(server->Initialize(3000), 1);
    SmartPtr<CTcpClientDevice> client = new CTcpClientDevice(u"127.0.0.1", static_cast<unsigned>(port));
    client->set_BlockingConnect(1);
    EXPECT_EQ(client->Initialize(3000), 1);
    EXPECT_EQ(client->CheckConnection(), 1);  // connected when Initialize returned
    // Still non-blocking for the overlapped operations.
    EXPECT_NE(::fcntl(client->GetSocket(), F_GETFL) & O_NONBLOCK, 0);
}

TEST(TcpDeviceTest, ReadAndWriteBothWaysAndSendReceive) {
    DevicePair pair;
    ASSERT_TRUE(pair.Connect());
    CAsyncOperationData wop, rop;
    DWORD n = 0;
    const Bytes message = transporttest::Pattern(100000, 3);
    ASSERT_EQ(tcptest::WriteOnce(pair.client, message, &n, wop), DeviceResult::Done);
    EXPECT_EQ(n, message.size());
    Bytes got;
    uint8_t buf[65536];
    while (got.size() < message.size()) {
        ASSERT_EQ(tcptest::ReadOnce(pair.server, buf, sizeof buf, &n, rop), DeviceResult::Done);
        got.insert(got.end(), buf, buf + n);
    }
    EXPECT_EQ(got, message);

    int sent = 0, received = 0;
    EXPECT_EQ(pair.server->Send("hello", 5, &sent), 0);
    EXPECT_EQ(sent, 5);
    char in[16] = {};
    int total = 0;
    while (total < 5) {
        ASSERT_EQ(pair.client->Receive(in + total, 16 - total, &received), 0);
        ASSERT_GT(received, 0);
        total += received;
    }
    EXPECT_EQ(std::string(in, 5), "hello");

    // Nothing arrives: the blocking time-out ends the wait.
    pair.client->set_BlockingTimeout(20);
    EXPECT_EQ(pair.client->Receive(in, 16, &received), 1);
    EXPECT_EQ(received, 0);
    EXPECT_EQ(pair.client->CheckConnection(), 1);
}

// Reads and writes of one connection run at once, as the IO thread's read
// beside a caller writing its own frame, on both ends: each way's bytes
// arrive whole and in order.
TEST(TcpDeviceTest, ReadNowAndWriteNowRunSideBySideBothWays) {
    DevicePair pair;
    ASSERT_TRUE(pair.Connect());
    // Moves `data` out through `device` (or, with `into`, reads that many
    // bytes from it); false once an operation fails.
    auto pump = [](CTcpBaseDevice* device, const Bytes* data, Bytes* into, size_t total) {
        size_t done = 0;
        uint8_t buf[32768];
        while (done < total) {
            uint32_t n = 0;
            DeviceResult r;
            if (data) {
                CBaseDevice::Slice slice{data->data() + done, static_cast<uint32_t>(std::min<size_t>(total - done, 65536))};
                r = device->WriteNow(&slice, 1, &n);
            } else {
                r = device->ReadNow(buf, static_cast<uint32_t>(std::min(sizeof buf, total - done)), &n);
                if (r == DeviceResult::Done) into->insert(into->end(), buf, buf + n);
            }
            if (r == DeviceResult::Failed) return false;
            if (r == DeviceResult::Done) {
                done += n;
                continue;
            }
            const int fd = device->GetWaitDescriptor();
            if (fd < 0) return false;
            pollfd p{fd, static_cast<short>(data ? POLLOUT : POLLIN), 0};
            (void)::poll(&p, 1, 10);
        }
        return true;
    };
    const size_t kBytes = 8 << 20;  // well beyond what the sockets hold
    const Bytes toServer = transporttest::Pattern(kBytes, 5), toClient = transporttest::Pattern(kBytes, 6);
    Bytes atServer, atClient;
    bool ok[4] = {};
    {
        std::thread clientWrites([&] { ok[0] = pump(pair.client.Get(), &toServer, nullptr, kBytes); });
        std::thread clientReads([&] { ok[1] = pump(pair.client.Get(), nullptr, &atClient, kBytes); });
        std::thread serverWrites([&] { ok[2] = pump(pair.server.Get(), &toClient, nullptr, kBytes); });
        ok[3] = pump(pair.server.Get(), nullptr, &atServer, kBytes);
        clientWrites.join();
        clientReads.join();
        serverWrites.join();
    }
    for (bool b : ok) EXPECT_TRUE(b);
    EXPECT_TRUE(atServer == toServer);
    EXPECT_TRUE(atClient == toClient);

    EXPECT_EQ(pair.client->GetWaitDescriptor(), pair.client->GetSocket());
}

// The end of a connection while a read and a write of it run at once: a
// close here from a third thread, or the peer's close (which the read or
// the write that meets it reports, closing the device, and the other one
// finds closed). Every later read and write fails.
TEST(TcpDeviceTest, ReadNowAndWriteNowEndAtACloseFromEitherSide) {
    for (bool peerCloses : {false, true}) {
        SCOPED_TRACE(peerCloses ? "the peer closes" : "closed here");
        transporttest::TransportLog log;
        DevicePair pair;
        ASSERT_TRUE(pair.Connect());
        const Bytes data = transporttest::Pattern(1 << 20, 7);
        std::atomic<bool> writing{false};
        bool wrote = true, read = true;
        // The server neither reads nor writes: the client's write fills the
        // sockets and waits, its read waits.
        auto pendingUntilFailed = [&](bool write) {
            uint8_t byte = 0;
            for (;;) {
                uint32_t n = 0;
                CBaseDevice::Slice slice{data.data(), static_cast<uint32_t>(data.size())};
                const DeviceResult r = write ? pair.client->WriteNow(&slice, 1, &n) : pair.client->ReadNow(&byte, 1, &n);
                if (r == DeviceResult::Failed) return false;
                if (r == DeviceResult::Pending) writing = writing || write;
                const int fd = pair.client->GetWaitDescriptor();
                if (fd < 0) return false;
                pollfd p{fd, static_cast<short>(write ? POLLOUT : POLLIN), 0};
                (void)::poll(&p, 1, 10);
            }
        };
        std::thread writer([&] { wrote = pendingUntilFailed(true); });
        std::thread reader([&] { read = pendingUntilFailed(false); });
        ASSERT_TRUE(tcptest::PollUntil([&] { return writing.load(); }));
        if (peerCloses)
            pair.server->Close();
        else
            pair.client->Close();
        writer.join();
        reader.join();
        EXPECT_FALSE(wrote);
        EXPECT_FALSE(read);
        EXPECT_EQ(pair.client->GetWaitDescriptor(), -1);
        uint8_t byte = 0;
        uint32_t n = 0;
        CBaseDevice::Slice slice{&byte, 1};
        EXPECT_EQ(pair.client->WriteNow(&slice, 1, &n), DeviceResult::Failed);
        EXPECT_EQ(pair.client->ReadNow(&byte, 1, &n), DeviceResult::Failed);
        // The failure that closed the device is logged once; a close here logs none.
        size_t failures = 0;
        for (const std::string& m : log.TransportMessages())
            if (m.rfind("TcpDevice - ", 0) == 0 && m.find("Close") == std::string::npos) ++failures;
        EXPECT_EQ(failures, peerCloses ? 1u : 0u) << testing::PrintToString(log.TransportMessages());
    }
}

TEST(TcpDeviceTest, ZeroByteReadLogsAndClosesTheDevice) {
    // The peer closes while the read is pending, or before it starts.
    for (bool pendingFirst : {true, false}) {
        SCOPED_TRACE(pendingFirst);
        transporttest::TransportLog log;
        const int port = tcptest::FreePort();
        SmartPtr<CTcpServerDevice> server = new CTcpServerDevice(u"127.0.0.1", static_cast<unsigned>(port));
        ASSERT_EQ(server->Initialize(3000), 1);
        const int raw = tcptest::ConnectRaw(port);
        ASSERT_GE(raw, 0);
        ASSERT_TRUE(tcptest::PollUntil([&] { return server->CheckConnection() == 1; }));

        CAsyncOperationData op;
        uint8_t buf[8];
        DWORD n = 0;
        DeviceResult r;
        if (pendingFirst) {
            ASSERT_EQ(server->Read(buf, sizeof buf, &n, op.GetOverlapped()), DeviceResult::Pending);
            ::close(raw);
            ASSERT_EQ(Os::WaitForSingle(op.GetEvent(), 10000), Win32::WAIT_OBJECT_0);
            r = server->GetAsyncResult(op.GetOverlapped(), &n);
        } else {
            ::close(raw);
            ASSERT_TRUE(tcptest::PollUntil([&] {
                pollfd p{server->GetSocket(), POLLIN, 0};
                return ::poll(&p, 1, 0) == 1;
            }));
            r = server->Read(buf, sizeof buf, &n, op.GetOverlapped());
        }
        EXPECT_EQ(r, DeviceResult::Failed);
        EXPECT_EQ(log.Count("TcpDevice - read 0 bytes"), 1u);
        EXPECT_EQ(server->GetSocket(), -1);
        EXPECT_EQ(server->IsInitialized(), 0);  // the server's Close: not listening either
        EXPECT_EQ(server->GetListenSocket(), -1);
        // Later operations fail quietly.
        EXPECT_EQ(server->Read(buf, sizeof buf, &n, op.GetOverlapped()), DeviceResult::Failed);
        EXPECT_EQ(log.Count("TcpDevice - read 0 bytes"), 1u);
    }
}

TEST(TcpDeviceTest, ServerKeepsAWritableConnectionAndDoesNotAcceptAnother) {
    DevicePair pair;
    ASSERT_TRUE(pair.Connect());
    const int first = pair.server->GetSocket();
    const int waiting = tcptest::ConnectRaw(pair.port);
    ASSERT_GE(waiting, 0);
    EXPECT_EQ(pair.server->CheckConnection(), 1);
    EXPECT_EQ(pair.server->GetSocket(), first);
    const sockaddr_in peer = pair.server->GetPeerAddress();
    EXPECT_EQ(peer.sin_addr.s_addr, htonl(INADDR_LOOPBACK));

    // Once that connection is gone the waiting one is accepted.
    pair.client->Close();
    CAsyncOperationData op;
    uint8_t buf[4];
    DWORD n = 0;
    EXPECT_EQ(tcptest::ReadOnce(pair.server, buf, sizeof buf, &n, op), DeviceResult::Failed);
    ASSERT_EQ(pair.server->Initialize(3000), 1);  // listens afresh; the old backlog is gone
    const int again = tcptest::ConnectRaw(pair.port);
    ASSERT_GE(again, 0);
    EXPECT_TRUE(tcptest::PollUntil([&] { return pair.server->CheckConnection() == 1; }));
    ASSERT_EQ(::send(again, "ok", 2, MSG_NOSIGNAL), 2);
    EXPECT_EQ(tcptest::ReadOnce(pair.server, buf, sizeof buf, &n, op), DeviceResult::Done);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), n), "ok");
    ::close(waiting);
    ::close(again);
}

TEST(TcpDeviceTest, ServerWithAnAddressThatDoesNotParseNeverListens) {
    SmartPtr<CTcpServerDevice> server = new CTcpServerDevice(u"not an address", static_cast<unsigned>(tcptest::FreePort()));
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(server->Initialize(3000), 0);
        EXPECT_EQ(server->IsInitialized(), 0);
        EXPECT_EQ(server->GetListenSocket(), -1);
    }
}

TEST(TcpDeviceTest, RestartedServerListensAgainAtOnce) {
    DevicePair pair;
    ASSERT_TRUE(pair.Connect());
    // The server side closes first, so its end of the connection lingers in
    // TIME_WAIT on the port.
    pair.server->Close();
    CAsyncOperationData op;
    uint8_t buf[4];
    DWORD n = 0;
    EXPECT_EQ(tcptest::ReadOnce(pair.client, buf, sizeof buf, &n, op), DeviceResult::Failed);
    SmartPtr<CTcpServerDevice> again = new CTcpServerDevice(u"127.0.0.1", static_cast<unsigned>(pair.port));
    EXPECT_EQ(again->Initialize(3000), 1);
    EXPECT_EQ(pair.server->Initialize(3000), 0) << "the port is taken by the new listener";
}

TEST(TcpDeviceTest, AllowedPeerRefusesOtherAddresses) {
    const int port = tcptest::FreePort();
    SmartPtr<CTcpServerDevice> server = new CTcpServerDevice(u"", static_cast<unsigned>(port));
    server->set_AllowedPeer(inet_addr("169.254.99.99"));
    ASSERT_EQ(server->Initialize(3000), 1);
    const int raw = tcptest::ConnectRaw(port);
    ASSERT_GE(raw, 0);
    // The connection is accepted and closed: the raw client sees its end.
    ASSERT_TRUE(tcptest::PollUntil([&] {
        server->CheckConnection();
        pollfd p{raw, POLLIN, 0};
        return ::poll(&p, 1, 0) == 1;
    }));
    char c;
    EXPECT_LE(::recv(raw, &c, 1, 0), 0);
    EXPECT_EQ(server->GetSocket(), -1);
    ::close(raw);
}

// Several allowed addresses: a connection from any of them is served, one
// from another is refused; zeros are left out of the list.
TEST(TcpDeviceTest, AllowedPeersServeEachOfThem) {
    const int port = tcptest::FreePort();
    SmartPtr<CTcpServerDevice> server = new CTcpServerDevice(u"", static_cast<unsigned>(port));
    ASSERT_EQ(server->Initialize(3000), 1);
    for (const bool served : {false, true}) {
        SCOPED_TRACE(served ? "loopback in the list" : "loopback not in the list");
        if (served)
            server->set_AllowedPeers({inet_addr("169.254.99.99"), 0u, inet_addr("127.0.0.1")});
        else
            server->set_AllowedPeers({inet_addr("169.254.99.99"), inet_addr("169.254.99.98")});
        EXPECT_EQ(server->get_AllowedPeers().size(), 2u);
        EXPECT_EQ(server->get_AllowedPeer(), inet_addr("169.254.99.99"));
        const int raw = tcptest::ConnectRaw(port);
        ASSERT_GE(raw, 0);
        if (served) {
            ASSERT_TRUE(tcptest::PollUntil([&] { return server->CheckConnection() == 1; }));
            EXPECT_GE(server->GetSocket(), 0);
            EXPECT_EQ(server->GetPeerAddress().sin_addr.s_addr, inet_addr("127.0.0.1"));
        } else {
            ASSERT_TRUE(tcptest::PollUntil([&] {
                server->CheckConnection();
                pollfd p{raw, POLLIN, 0};
                return ::poll(&p, 1, 0) == 1;
            }));
            char c;
            EXPECT_LE(::recv(raw, &c, 1, 0), 0);
            EXPECT_EQ(server->GetSocket(), -1);
        }
        ::close(raw);
    }
    server->set_AllowedPeers({});
    EXPECT_EQ(server->get_AllowedPeer(), 0u);
}

TEST(TcpDeviceTest, StopAndStartReusesAnOpenConnection) {
    DevicePair pair;
    ASSERT_TRUE(pair.Connect());
    const int clientSocket = pair.client->GetSocket();
    const int serverSocket = pair.server->GetSocket();
    EXPECT_EQ(pair.client->Initialize(3000), 1);
    EXPECT_EQ(pair.client->CheckConnection(), 1);
    EXPECT_EQ(pair.server->Initialize(3000), 1);
    EXPECT_EQ(pair.server->CheckConnection(), 1);
    EXPECT_EQ(pair.client->GetSocket(), clientSocket);
    EXPECT_EQ(pair.server->GetSocket(), serverSocket);
}

// ---- CTcpChannel -------------------------------------------------------------------

TEST(TcpChannelTest, NamesAndSettings) {
    SmartPtr<CStatusRecorder> status = new CStatusRecorder();
    SmartPtr<CTcpChannel> client = new CTcpChannel(status.Get(), u"10.0.0.2", 6547);
    SmartPtr<CTcpChannel> server = new CTcpChannel(status.Get(), 6547, u"");
    EXPECT_EQ(Utf8(client->GetName()), "Tcp Client (10.0.0.2:6547)");
    EXPECT_EQ(Utf8(server->GetName()), "Tcp Server (6547)");
    EXPECT_EQ(client->get_MaxRoundTripTime(), 10000);
    EXPECT_EQ(server->get_MaxRoundTripTime(), 10000);
    EXPECT_EQ(client->get_AutoReconnect(), 0);
    EXPECT_EQ(server->get_AutoReconnect(), 1);
    EXPECT_EQ(client->IsAuthenticatedChannel(), 0);
    EXPECT_EQ(client->GetStatus(), 0);
    EXPECT_EQ(client->IsConnected(), 0);
    EXPECT_EQ(client->GetTcpDevice()->GetDeviceType(), 1);
    EXPECT_EQ(server->GetTcpDevice()->GetDeviceType(), 2);
}

namespace {

class CHello : public CChannelCallback {
public:
    void Invoke(CCallbackParams& params) override {
        std::string reply = "world:";
        if (params.m_Input && params.m_Input->get_Length() > 0)
            reply.append(reinterpret_cast<const char*>(params.m_Input->get_Data()), params.m_Input->get_Length());
        params.m_Output = new Base::ByteArray(reinterpret_cast<const uint8_t*>(reply.data()), reply.size());
    }
};

// A server channel over a device the caller made (to see its first
// Initialize).
class CServerOverDevice : public virtual CTcpChannel {
public:
    CServerOverDevice(SmartPtr<CChannelStatusCallback> cb, SmartPtr<CTcpServerDevice> device)
        : CBaseChannel(cb, nullptr), CTcpChannel(cb, device.Get()) {}
};

// Writes "status=%d" lines to the report pipe (a call is served only once
// the server side, too, counts its peer as connected).
class CReportStatus : public CChannelStatusCallback {
public:
    explicit CReportStatus(int fd) : m_Fd(fd) {}
    void Invoke(ChannelStatus status, CCommunicationChannel*) override {
        const std::string line = "status=" + std::to_string(static_cast<int>(status)) + "\n";
        (void)!::write(m_Fd, line.data(), line.size());
    }

private:
    int m_Fd;
};

constexpr const char* kChildPortVar = "HV_TCP_CHILD_PORT";
constexpr const char* kChildFdVar = "HV_TCP_CHILD_FD";
constexpr int kChildFd = 100;

// Starts this test program as the server process on `port`; its report
// pipe's read end goes to *reportFd.
pid_t StartServerProcess(int port, int* reportFd) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return -1;
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) env.push_back(*e);
    env.push_back(std::string(kChildPortVar) + "=" + std::to_string(port));
    env.push_back(std::string(kChildFdVar) + "=" + std::to_string(kChildFd));
    std::vector<char*> envp;
    for (auto& s : env) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::string exe = "/proc/self/exe";
    std::string filter = "--gtest_filter=TcpChildProcess.DISABLED_Server";
    std::string disabled = "--gtest_also_run_disabled_tests";
    char* argv[] = {exe.data(), filter.data(), disabled.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], kChildFd);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    if (posix_spawn(&pid, "/proc/self/exe", &actions, nullptr, argv, envp.data()) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    if (pid < 0) {
        ::close(fds[0]);
        return -1;
    }
    *reportFd = fds[0];
    return pid;
}

// The next line the server process reports ("" when none came in time).
std::string ReadReport(int fd, int timeoutMs = 60000) {
    std::string line;
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, timeoutMs) != 1) return "";
        char c;
        if (::read(fd, &c, 1) != 1) return line;
        if (c == '\n') return line;
        line.push_back(c);
    }
}

void EndProcess(pid_t pid) {
    if (pid <= 0) return;
    ::kill(pid, SIGKILL);
    int st = 0;
    ::waitpid(pid, &st, 0);
}

}  // namespace

// The server process of the two-process test: runs only when started by it.
TEST(TcpChildProcess, DISABLED_Server) {
    const char* portText = std::getenv(kChildPortVar);
    const char* fdText = std::getenv(kChildFdVar);
    if (!portText || !fdText) GTEST_SKIP() << "started only by the two-process test";
    const int port = std::atoi(portText);
    const int report = std::atoi(fdText);
    SmartPtr<CTcpServerDevice> device = new CTcpServerDevice(u"127.0.0.1", static_cast<unsigned>(port));
    const int listening = device->Initialize(3000);
    SmartPtr<CReportStatus> status = new CReportStatus(report);
    SmartPtr<CServerOverDevice> server = new CServerOverDevice(status.Get(), device);
    server->set_CompressionEnabled(0);
    server->RegisterRPC(u"Hello", new CHello());
    const int started = server->Start();
    const std::string line = "listen=" + std::to_string(listening) + " start=" + std::to_string(started) + "\n";
    ASSERT_EQ(::write(report, line.data(), line.size()), static_cast<ssize_t>(line.size()));
    // Serve until the test ends this process (or, should it die, give up
    // after a while).
    pollfd p{report, POLLERR, 0};
    ::poll(&p, 1, 120000);
    server->Stop();
}

TEST(TcpChannelTest, TwoProcessesConnectCallAndSurviveAServerRestart) {
    const int port = tcptest::FreePort();
    ASSERT_NE(port, 0);
    int report = -1;
    pid_t child = StartServerProcess(port, &report);
    ASSERT_GT(child, 0);
    EXPECT_EQ(ReadReport(report), "listen=1 start=1");

    SmartPtr<CStatusRecorder> status = new CStatusRecorder();
    SmartPtr<CTcpChannel> client = new CTcpChannel(status.Get(), u"127.0.0.1", port);
    client->set_CompressionEnabled(0);
    ASSERT_EQ(client->Start(), 1);
    EXPECT_TRUE(WaitUntil([&] { return client->GetStatus() == 1; }, 30000));
    EXPECT_EQ(ReadReport(report), "status=1");
    SmartPtr<Base::ByteArray> reply;
    ASSERT_EQ(client->MakeRemoteCall(u"Hello", ArrayOf({'a', 'b', 'c'}), reply, 20000), 1);
    EXPECT_EQ(BytesOf(reply), Bytes({'w', 'o', 'r', 'l', 'd', ':', 'a', 'b', 'c'}));

    // The server dies: the client reports the loss.
    EndProcess(child);
    ::close(report);
    EXPECT_TRUE(WaitUntil([&] { return status->CountOf(0) == 1; }, 30000));
    EXPECT_EQ(client->GetStatus(), 0);
    EXPECT_EQ(status->Statuses(), (std::vector<int>{1, 0}));

    // A new server process binds the same port at once, with its old
    // connection still in TIME_WAIT, and a new client reaches it.
    child = StartServerProcess(port, &report);
    ASSERT_GT(child, 0);
    EXPECT_EQ(ReadReport(report), "listen=1 start=1");
    SmartPtr<CStatusRecorder> status2 = new CStatusRecorder();
    SmartPtr<CTcpChannel> client2 = new CTcpChannel(status2.Get(), u"127.0.0.1", port);
    client2->set_CompressionEnabled(0);
    ASSERT_EQ(client2->Start(), 1);
    EXPECT_TRUE(WaitUntil([&] { return client2->GetStatus() == 1; }, 30000));
    EXPECT_EQ(ReadReport(report), "status=1");
    reply = nullptr;
    EXPECT_EQ(client2->MakeRemoteCall(u"Hello", ArrayOf({'x'}), reply, 20000), 1);
    EXPECT_EQ(BytesOf(reply), Bytes({'w', 'o', 'r', 'l', 'd', ':', 'x'}));
    client2->Stop();
    client->Stop();
    EndProcess(child);
    ::close(report);
}

TEST(TcpChannelTest, ClientAndServerInOneProcessReconnectAfterTheClientIsReplaced) {
    const int port = tcptest::FreePort();
    SmartPtr<CStatusRecorder> serverStatus = new CStatusRecorder();
    SmartPtr<CTcpChannel> server = new CTcpChannel(serverStatus.Get(), port, u"127.0.0.1");
    server->set_CompressionEnabled(0);
    server->RegisterRPC(u"Hello", new CHello());
    ASSERT_EQ(server->Start(), 1);
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        SmartPtr<CStatusRecorder> status = new CStatusRecorder();
        SmartPtr<CTcpChannel> client = new CTcpChannel(status.Get(), u"127.0.0.1", port);
        client->set_CompressionEnabled(0);
        ASSERT_EQ(client->Start(), 1);
        ASSERT_TRUE(WaitUntil([&] { return client->GetStatus() == 1 && server->GetStatus() == 1; }, 30000));
        SmartPtr<Base::ByteArray> reply;
        EXPECT_EQ(client->MakeRemoteCall(u"Hello", ArrayOf({'1'}), reply, 20000), 1);
        client->Stop();
        client = nullptr;  // the connection closes: the server listens again
        EXPECT_TRUE(WaitUntil([&] { return serverStatus->CountOf(0) == static_cast<size_t>(round + 1); }, 30000));
    }
    server->Stop();
}

namespace {

// A TCP server channel on a manual clock the test moves.
class CClockedServer : public virtual CBaseChannel {
public:
    CClockedServer(SmartPtr<CChannelStatusCallback> status, int port, Os::IClock* clock)
        : CBaseChannel(status, nullptr, clock) {
        m_Device = new CTcpServerDevice(u"127.0.0.1", static_cast<unsigned>(port));
    }
    Base::String GetName() override { return Base::String(u"Clocked Server"); }
    // The local port of the client the server serves now (0 for none).
    // Whether the server device listens (its IO thread has started it).
    bool Listening() { return dynamic_cast<CTcpServerDevice*>(m_Device.Get())->IsInitialized() == 1; }
    int ServedPort() {
        return ntohs(dynamic_cast<CTcpServerDevice*>(m_Device.Get())->GetPeerAddress().sin_port);
    }
};

int LocalPort(int fd) {
    sockaddr_in a{};
    socklen_t len = sizeof a;
    if (fd < 0 || ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) return -1;
    return ntohs(a.sin_port);
}

// Moves the server's clock past its peer time-out, one IO-thread timer pass
// at a time, until `done` holds; false when it did not within `rounds`.
bool AdvanceUntil(CClockedServer& server, enginetest::CCountingClock& clock, int rounds,
                  const std::function<bool()>& done) {
    for (int i = 0; i < rounds; ++i) {
        if (done()) return true;
        const uint64_t reads = clock.Reads();
        clock.AdvanceMs(static_cast<Win32::ULONGLONG>(server.get_PeerTimeout()) + 1);
        server.WakeIOThread();
        if (!WaitUntil([&] { return clock.Reads() > reads || done(); }, 30000)) return false;
    }
    return done();
}

// Reads what the server sent until it closed the connection; false when it
// did not close it.
bool ClosedByServer(int fd) {
    char buffer[4096];
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 30000) != 1) return false;
        const ssize_t r = ::recv(fd, buffer, sizeof buffer, 0);
        if (r == 0) return true;
        if (r < 0) return errno == ECONNRESET;
    }
}

size_t CountPrefix(const transporttest::TransportLog& log, const std::string& prefix) {
    size_t n = 0;
    for (const std::string& m : log.Messages()) n += m.rfind(prefix, 0) == 0 ? 1 : 0;
    return n;
}

}  // namespace

// Silent peers dropped: at the peer time-out, or at the handshake deadline
// when the clock passed both before the IO thread looked (the test's clock
// jumps by a time-out at a time, and the IO thread reads it for other
// things too).
size_t CountDropped(const transporttest::TransportLog& log) {
    return CountPrefix(log, "CBaseChannel - Silent peer dropped (lastAck: ") +
           CountPrefix(log, "CBaseChannel - Peer sent no frame within the handshake deadline, dropped (");
}

TEST(TcpChannelTest, SilentClientsAreDroppedAtThePeerTimeoutAndTheNextClientIsServed) {
    for (const int silentClients : {1, 200}) {
        SCOPED_TRACE(silentClients);
        transporttest::TransportLog log;
        const int port = tcptest::FreePort();
        enginetest::CCountingClock clock;
        SmartPtr<CStatusRecorder> serverStatus = new CStatusRecorder();
        SmartPtr<CClockedServer> server = new CClockedServer(serverStatus.Get(), port, &clock);
        server->set_CompressionEnabled(0);
        server->set_PeerTimeout(5000);
        server->RegisterRPC(u"Hello", new CHello());
        ASSERT_EQ(server->Start(), 1);
        ASSERT_TRUE(WaitUntil([&] { return server->Listening(); }));
        // Clients that connect and then never read or answer a ping.
        std::vector<int> silent;
        for (int i = 0; i < silentClients; ++i) {
            silent.push_back(tcptest::ConnectRaw(port));
            ASSERT_GE(silent.back(), 0);
        }
        ASSERT_TRUE(WaitUntil([&] { return server->ServedPort() == LocalPort(silent[0]); }));
        // A real client waits behind them.
        SmartPtr<CStatusRecorder> status = new CStatusRecorder();
        SmartPtr<CTcpChannel> client = new CTcpChannel(status.Get(), u"127.0.0.1", port);
        client->set_CompressionEnabled(0);
        ASSERT_EQ(client->Start(), 1);
        ASSERT_TRUE(WaitUntil([&] { return LocalPort(client->GetTcpDevice()->GetSocket()) > 0; }));
        const int clientPort = LocalPort(client->GetTcpDevice()->GetSocket());
        // Each silent client is dropped in turn once the time-out passed;
        // then the real client is served (the clock stands still from here,
        // so its pongs come back in time).
        ASSERT_TRUE(AdvanceUntil(*server, clock, 4 * silentClients + 20,
                                 [&] { return server->ServedPort() == clientPort; }));
        ASSERT_TRUE(WaitUntil([&] { return client->GetStatus() == 1 && server->GetStatus() == 1; }, 30000));
        EXPECT_EQ(CountDropped(log), static_cast<size_t>(silentClients));
        SmartPtr<Base::ByteArray> reply;
        ASSERT_EQ(client->MakeRemoteCall(u"Hello", ArrayOf({'1'}), reply, 20000), 1);
        EXPECT_EQ(BytesOf(reply), (Bytes{'w', 'o', 'r', 'l', 'd', ':', '1'}));
        for (int fd : silent) {
            EXPECT_TRUE(ClosedByServer(fd));
            ::close(fd);
        }

        // A served client that falls silent (a stopped channel keeps its
        // connection open) is lost and dropped at the time-out; started
        // again, it connects anew.
        client->Stop();
        ASSERT_TRUE(AdvanceUntil(*server, clock, 20, [&] {
            return CountDropped(log) == static_cast<size_t>(silentClients) + 1;
        }));
        EXPECT_EQ(CountPrefix(log, "CBaseChannel - Lost Peer (lastAck: "), 1u);
        EXPECT_EQ(serverStatus->Statuses(), (std::vector<int>{1, 0}));
        ASSERT_EQ(client->Start(), 1);
        ASSERT_TRUE(WaitUntil([&] { return client->GetStatus() == 1 && server->GetStatus() == 1; }, 30000));
        ASSERT_EQ(client->MakeRemoteCall(u"Hello", ArrayOf({'2'}), reply, 20000), 1);
        client->Stop();
        server->Stop();
    }
}
