// CSecureBroadcastTcpChannel: the secret hash (known answers), the 32-byte
// datagram, the pairing proof, the refused priorities and the secret
// operations; and two hosts in network namespaces that find each other with
// pairing codes through multi-channels, connect over TLS on 6550 and
// authenticate, with a wrong code, a rogue that reflects challenges and a
// datagram with an all-ones priority kept out; and a replayer of the
// datagrams that holds TLS connections silently does not keep the two apart.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "Base/Exception.h"
#include "Base/MemoryStream.h"
#include "Base/StreamUtil.h"
#include "EngineTestSupport.h"
#include "NetNamespace.h"
#include "SilentReplayer.h"
#include "SslTestSupport.h"
#include "TcpTestSupport.h"
#include "TransportLog.h"
#include "TransportsEx/Auth/BasicAuthentication.h"
#include "TransportsEx/Engine/MultiChannel.h"
#include "TransportsEx/Discovery/SecureBroadcastTcpChannel.h"
#include "TransportsEx/Tls/SslChannel.h"

using namespace Transports;
using Base::SmartPtr;
using enginetest::ArrayOf;
using enginetest::BytesOf;
using enginetest::CEcho;
using enginetest::CStatusRecorder;
using enginetest::WaitUntil;
using transporttest::TransportLog;

namespace {

template <class F>
std::string ThrownMessage(F f) {
    try {
        f();
    } catch (Base::Exception* e) {
        std::string m = e->get_Message().ToUtf8String();
        delete e;
        return m;
    }
    return "(no exception)";
}

// Opens the protected hooks for the tests.
class CProbe : public CSecureBroadcastTcpChannel {
public:
    CProbe(const char16_t* local = u"00123456", const char16_t* address = u"169.254.77.1")
        : CSecureBroadcastTcpChannel(DefaultStatusCallback, u"169.254.77.255", address, u"255.255.255.0", local,
                                     u"hvnshare") {}
    using CSecureBroadcastTcpChannel::AcceptPeer;
    using CSecureBroadcastTcpChannel::BeginBroadcastRun;
    using CSecureBroadcastTcpChannel::BuildDatagram;
    using CSecureBroadcastTcpChannel::CheckDatagram;
};

SecureBroadcastMessage Message(uint64_t priority, const char16_t* local, const char16_t* expected) {
    SecureBroadcastMessage m{};
    std::memcpy(m.Magic, "erahsnvh", 8);
    m.Priority = priority;
    m.LocalSecretHash = CSecureBroadcastTcpChannel::ComputeSecretHash(priority, local);
    m.ExpectedRemoteSecretHash = expected ? CSecureBroadcastTcpChannel::ComputeSecretHash(priority, expected) : 0;
    return m;
}

}  // namespace

TEST(SecureBroadcastTcpChannelTest, SecretHashKnownAnswers) {
    // Computed independently with Python's hashlib:
    //   h1 = sha256((secret + "\0").encode("utf-16-le")).digest()
    //   x  = priority | (int.from_bytes(h1[:4], "little") & 0xFFFFFFFF)
    //   int.from_bytes(sha256(x.to_bytes(8, "little")).digest()[:8], "little")
    struct Case {
        uint64_t priority;
        const char16_t* secret;
        uint64_t hash;
    } cases[] = {
        {0x0000000100000000ull, u"00123456", 0x7C41B567FA5E7ED4ull},
        {0xABCDEF0100000000ull, u"00654321", 0xA63048D5225DD68Dull},
        {0, u"123456", 0x1696567CD26DC6F8ull},
        {0x12345678FFFFFF00ull, u"00123456", 0x422262DC85C09506ull},
        {0x0000000100000000ull, u"12345", 0},  // fewer than 6 characters
        {0x0000000100000000ull, u"", 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CSecureBroadcastTcpChannel::ComputeSecretHash(c.priority, c.secret), c.hash)
            << std::hex << c.priority;
    EXPECT_EQ(CSecureBroadcastTcpChannel::ComputeSecretHash(1, Base::String(static_cast<const char16_t*>(nullptr))),
              0u);
}

TEST(SecureBroadcastTcpChannelTest, DatagramCarriesPriorityAndBothHashes) {
    SmartPtr<CProbe> c = new CProbe();
    c->set_Priority64(0x0000000100000000ull);
    ASSERT_TRUE(c->BeginBroadcastRun());
    std::vector<uint8_t> d = c->BuildDatagram();
    ASSERT_EQ(d.size(), 32u);
    EXPECT_EQ(std::string(d.begin(), d.begin() + 8), "erahsnvh");
    const std::vector<uint8_t> priority = {0, 0, 0, 0, 1, 0, 0, 0};
    EXPECT_EQ(std::vector<uint8_t>(d.begin() + 8, d.begin() + 16), priority);
    const std::vector<uint8_t> hash = {0xD4, 0x7E, 0x5E, 0xFA, 0x67, 0xB5, 0x41, 0x7C};
    EXPECT_EQ(std::vector<uint8_t>(d.begin() + 16, d.begin() + 24), hash);
    EXPECT_EQ(std::vector<uint8_t>(d.begin() + 24, d.end()), std::vector<uint8_t>(8, 0));  // no code typed
    // An empty expected code is accepted and keeps the hash 0; a code sets it.
    EXPECT_EQ(c->SetExpectedRemoteSecret(u""), 1);
    EXPECT_EQ(c->get_ExpectedRemoteSecretHash(), 0u);
    EXPECT_EQ(c->SetExpectedRemoteSecret(u"00123456"), 1);
    EXPECT_EQ(c->get_ExpectedRemoteSecretHash(), 0x7C41B567FA5E7ED4ull);
    // A 5-character local code: nothing is broadcast.
    c->SetLocalSecret(u"12345");
    EXPECT_FALSE(c->BeginBroadcastRun());
    // Own priority keeps the 32 mask bits zero.
    SmartPtr<CProbe> fresh = new CProbe();
    EXPECT_EQ(fresh->get_Priority64() & 0xFFFFFFFFull, 0u);
    EXPECT_NE(fresh->get_Priority64(), 0u);
    EXPECT_EQ(fresh->IsAuthenticatedChannel(), 1);
    EXPECT_EQ(fresh->GetName().ToUtf8String(), "Broadcast Tcp Channel");
}

TEST(SecureBroadcastTcpChannelTest, DatagramChecks) {
    SmartPtr<CProbe> c = new CProbe();
    c->set_Priority64(0x5000000000000000ull);
    auto bytes = [](const SecureBroadcastMessage& m) { return CSecureBroadcastTcpChannel::MakeSecureDatagram(m); };
    const SecureBroadcastMessage good = Message(0x6000000000000000ull, u"00654321", nullptr);
    std::vector<uint8_t> ok = bytes(good);
    std::vector<uint8_t> shortOne(ok.begin(), ok.end() - 1), longOne = ok, otherMagic = ok;
    longOne.push_back(0);
    otherMagic[0] = 'E';
    SecureBroadcastMessage own = good, allOnes = good, sevenZeros = good, eightZeros = good;
    own.Priority = c->get_Priority64();
    allOnes.Priority = ~0ull;
    sevenZeros.Priority = 0x6000000000000000ull | 0xFFFFFF80ull;  // 7 zero bits
    eightZeros.Priority = 0x6000000000000000ull | 0xFFFFFF00ull;  // 8 zero bits
    struct Case {
        const char* name;
        std::vector<uint8_t> datagram;
        bool accepted;
        bool client;
    } cases[] = {
        {"peer datagram", ok, true, true},
        {"31 bytes", shortOne, false, false},
        {"33 bytes", longOne, false, false},
        {"other magic", otherMagic, false, false},
        {"own priority", bytes(own), false, false},
        {"all-ones priority", bytes(allOnes), false, false},
        {"seven zero mask bits", bytes(sevenZeros), false, false},
        {"eight zero mask bits", bytes(eightZeros), true, true},
        {"lower peer priority", bytes(Message(0x4000000000000000ull, u"00654321", nullptr)), true, false},
    };
    for (auto& k : cases) {
        bool client = false;
        EXPECT_EQ(c->CheckDatagram(k.datagram.data(), k.datagram.size(), client), k.accepted) << k.name;
        if (k.accepted) {
            EXPECT_EQ(client, k.client) << k.name;
        }
    }
}

TEST(SecureBroadcastTcpChannelTest, PairingProofAndSubnet) {
    // This side: code 00123456. The peer's code is 00654321. A datagram
    // proves a pairing only when each user typed the other computer's code.
    constexpr uint64_t kPeer = 0x7000000000000000ull;
    struct Case {
        const char* name;
        const char16_t* typedHere;  // expected remote secret (null: none)
        SecureBroadcastMessage msg;
        const char* peer;
        int proves;
        const char* why;  // the reason logged for a refusal in the subnet
    } cases[] = {
        {"both typed", u"00654321", Message(kPeer, u"00654321", u"00123456"), "169.254.77.2", 1, nullptr},
        {"typed here only", u"00654321", Message(kPeer, u"00654321", nullptr), "169.254.77.2", 0,
         "it has not been given this computer's code"},
        {"our code typed there only", nullptr, Message(kPeer, u"00654321", u"00123456"), "169.254.77.2", 0,
         "no code has been typed here for the other computer"},
        // A sender that recovered this computer's code from its datagrams,
        // but is not the computer whose code was typed here.
        {"knows our code, another code", u"00654321", Message(kPeer, u"00111111", u"00123456"), "169.254.77.2", 0,
         "its code is not the one typed here"},
        {"wrong code here", u"00999999", Message(kPeer, u"00654321", u"00123456"), "169.254.77.2", 0,
         "its code is not the one typed here"},
        {"wrong code there", u"00654321", Message(kPeer, u"00654321", u"00999999"), "169.254.77.2", 0,
         "it has not been given this computer's code"},
        {"nothing typed", nullptr, Message(kPeer, u"00654321", nullptr), "169.254.77.2", 0,
         "no code has been typed here for the other computer"},
        {"5-character code", u"54321", Message(kPeer, u"54321", u"00123456"), "169.254.77.2", 0,
         "its code is not the one typed here"},
        {"outside the subnet", u"00654321", Message(kPeer, u"00654321", u"00123456"), "169.254.78.2", 0, nullptr},
    };
    for (auto& k : cases) {
        TransportLog log;
        SmartPtr<CProbe> c = new CProbe();
        if (k.typedHere) c->SetExpectedRemoteSecret(k.typedHere);
        std::vector<uint8_t> d = CSecureBroadcastTcpChannel::MakeSecureDatagram(k.msg);
        const bool inSubnet = std::string(k.peer) == "169.254.77.2";
        if (inSubnet) {
            EXPECT_EQ(c->ValidateSecrets(&k.msg), k.proves) << k.name;
        }
        // Five datagrams of the same sender: the reason is logged once.
        for (int i = 0; i < 5; ++i)
            EXPECT_EQ(c->AcceptPeer(d.data(), d.size(), Base::String(k.peer)), k.proves == 1) << k.name;
        if (k.why) {
            EXPECT_EQ(log.Count(std::string("CSecureBroadcastTcpChannel refused the computer at 169.254.77.2: ") +
                                k.why),
                      1u)
                << k.name;
        }
        for (const char* code : {"00123456", "00654321", "00111111", "00999999"})
            EXPECT_EQ(log.CountContaining(code), 0u) << k.name;
    }
    SmartPtr<CProbe> c = new CProbe();
    EXPECT_EQ(ThrownMessage([&] { c->ValidateSecrets(nullptr); }), "Argument msg is NULL");
}

TEST(SecureBroadcastTcpChannelTest, SecretOperations) {
    SmartPtr<CProbe> c = new CProbe();
    EXPECT_TRUE(c->GetExpectedRemoteSecret().IsNull());
    EXPECT_EQ(c->GetLocalSecret().ToUtf8String(), "00123456");
    EXPECT_EQ(ThrownMessage([&] { c->SetExpectedRemoteSecret(Base::String(static_cast<const char16_t*>(nullptr))); }),
              "Argument remoteSecret is NULL");
    EXPECT_EQ(ThrownMessage([&] { c->SetLocalSecret(Base::String(static_cast<const char16_t*>(nullptr))); }),
              "Argument localSecret is NULL or empty");
    EXPECT_EQ(ThrownMessage([&] { c->SetLocalSecret(u""); }), "Argument localSecret is NULL or empty");
    EXPECT_EQ(c->SetLocalSecret(u"00777777"), 1);
    EXPECT_EQ(c->GetLocalSecret().ToUtf8String(), "00777777");
    Base::String host;
    EXPECT_EQ(c->AllowConnection(u"169.254.77.2", host), 1);
    EXPECT_EQ(host.ToUtf8String(), "169.254.77.1");
}

// ---- Two hosts ---------------------------------------------------------------

// Network mode speaks TLS 1.3 only, and both computers show a certificate.
// A computer on the same LAN runs its own TLS stack with any version and
// certificate: offering TLS 1.2 (also with a certificate), or TLS 1.3
// without a certificate, it is refused by the network channel's server; a
// TLS 1.2 server is refused by the network channel's client. The cable's TLS
// (the plain broadcast channel's) keeps TLS 1.2 (SslDeviceTests).
TEST(SecureBroadcastTcpChannelTest, NetworkModeSpeaksOnlyTls13WithACertificateOnBothEnds) {
    ssltest::TestStore store;
    ASSERT_TRUE(store.Made()) << store.Why();
    ::setenv(CMachineCertificateStore::kFolderVariable, store.Folder().c_str(), 1);
    const struct {
        const char* name;
        int version;
        bool certificate;
        bool served;
    } serverCases[] = {
        {"a TLS 1.2 client", TLS1_2_VERSION, true, false},
        {"a TLS 1.3 client without a certificate", TLS1_3_VERSION, false, false},
        {"a TLS 1.3 client with a certificate", TLS1_3_VERSION, true, true},
    };
    for (const auto& c : serverCases) {
        SCOPED_TRACE(c.name);
        const int port = hvtest::FreePort();
        ASSERT_NE(port, 0);
        SmartPtr<CSecureBroadcastTcpChannel> channel = new CSecureBroadcastTcpChannel(
            DefaultStatusCallback, u"127.255.255.255", u"127.0.0.1", u"255.0.0.0", u"00123456", ssltest::TestStore::kSubject);
        channel->set_ServerPort(static_cast<uint32_t>(port));
        ASSERT_EQ(channel->StartServer(u"127.0.0.1"), 1);
        int fd = -1;
        ASSERT_TRUE(WaitUntil([&] { return (fd = tcptest::ConnectRaw(port)) >= 0; }, 30000));
        ssltest::RawTlsPeer peer(fd, false, store.Folder(), c.version, c.version, c.certificate);
        const bool handshake = peer.Handshake(15000);
        // A served client gets the channel's first frame (its ping); a
        // refused one gets the end of the connection.
        std::vector<uint8_t> plain;
        if (handshake) peer.ReadPlain(1, plain, 15000);
        EXPECT_EQ(!plain.empty(), c.served);
        if (!c.served) {
            EXPECT_NE(channel->GetInnerChannel()->GetStatus(), ChannelStatusPeerConnected);
        }
        ::close(fd);
        channel->Stop();
    }
    for (const int version : {TLS1_2_VERSION, TLS1_3_VERSION}) {
        SCOPED_TRACE(version == TLS1_2_VERSION ? "a TLS 1.2 server" : "a TLS 1.3 server");
        const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ASSERT_GE(listener, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof a;
        ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        ASSERT_EQ(::listen(listener, 4), 0);
        ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &length), 0);
        SmartPtr<CSecureBroadcastTcpChannel> channel = new CSecureBroadcastTcpChannel(
            DefaultStatusCallback, u"127.255.255.255", u"127.0.0.1", u"255.0.0.0", u"00123456", ssltest::TestStore::kSubject);
        channel->set_ServerPort(ntohs(a.sin_port));
        ASSERT_EQ(channel->ConnectToHost(u"127.0.0.1"), 1);
        const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        ASSERT_GE(fd, 0);
        ssltest::RawTlsPeer peer(fd, true, store.Folder(), version, version);
        EXPECT_EQ(peer.Handshake(15000), version == TLS1_3_VERSION);
        ::close(fd);
        ::close(listener);
        channel->Stop();
    }
    ::unsetenv(CMachineCertificateStore::kFolderVariable);
}

namespace {

constexpr const char* kAddressA = "169.254.77.1";
constexpr const char* kAddressB = "169.254.77.2";

struct Side {
    SmartPtr<CSecureBroadcastTcpChannel> member;
    SmartPtr<CMultiChannel> multi;
    SmartPtr<CStatusRecorder> owner;
    SmartPtr<CIssuedChallenges> issued;
    SmartPtr<CBasicAuthenticationServer> server;
};

void MakeSide(Side& s, const char* address, const char16_t* code, const char16_t* certificate) {
    s.owner = new CStatusRecorder();
    s.member = new CSecureBroadcastTcpChannel(DefaultStatusCallback, u"169.254.77.255", Base::String(address),
                                              u"255.255.255.0", code, certificate);
    SmartPtr<Base::List<SmartPtr<CChannelInfo>>> list = new Base::List<SmartPtr<CChannelInfo>>();
    list->Add(new CChannelInfo(s.member.Get(), 0));
    s.multi = new CMultiChannel(s.owner.Get(), list);
    s.issued = new CIssuedChallenges();
    s.server = new CBasicAuthenticationServer();
    s.server->set_IssuedChallenges(s.issued);
    s.server->SetVersion(64);
}

// The rogue's signing procedure: sends the challenge back to the asking side
// with the other selector and returns that side's own answer.
class CScriptedReflector : public CChannelCallback {
public:
    explicit CScriptedReflector(CCommunicationChannel* channel) : m_Channel(channel) {}
    void Invoke(CCallbackParams& p) override {
        SmartPtr<Base::MemoryStreamReadonly> in = new Base::MemoryStreamReadonly(p.m_Input);
        uint32_t selector = 0;
        Base::ReadPrimitive(in.Get(), selector);
        SmartPtr<Base::ByteArray> challenge = new Base::ByteArray(static_cast<uint64_t>(0));
        challenge->Deserialize(in.Get());
        SmartPtr<Base::MemoryStream> out = new Base::MemoryStream();
        const uint32_t other = selector == 0 ? 1 : 0;
        Base::WritePrimitive(out.Get(), other);
        challenge->Serialize(out.Get());
        SmartPtr<Base::ByteArray> answer;
        if (m_Channel->MakeRemoteCall(u"BasicAuth_AuthenticateSecret", out->ToArray(), answer, 5000))
            p.m_Output = answer;
    }
    CCommunicationChannel* m_Channel;
};

bool SendDatagram(const SecureBroadcastMessage& msg) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &one, sizeof one);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(6550);
    ::inet_pton(AF_INET, "169.254.77.255", &to.sin_addr);
    std::vector<uint8_t> d = CSecureBroadcastTcpChannel::MakeSecureDatagram(msg);
    const bool ok = ::sendto(fd, d.data(), d.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to) == 32;
    ::close(fd);
    return ok;
}

class SecureDiscoveryNamespaceTest : public ::testing::Test {
protected:
    void SetUp() override {
        HV_REQUIRE_NET_NAMESPACES();
        ASSERT_TRUE(m_Store.Made()) << m_Store.Why();
        ::setenv(CMachineCertificateStore::kFolderVariable, m_Store.Folder().c_str(), 1);
        hvtest::CableLinkOptions options;
        options.nameA = "hvsec0";
        options.nameB = "hvsec1";
        options.alias = "";
        options.addressA = std::string(kAddressA) + "/24";
        options.addressB = std::string(kAddressB) + "/24";
        m_Link = std::make_unique<hvtest::CableNamespaces>(options);
        ASSERT_TRUE(m_Link->ok()) << m_Link->error();
    }
    void TearDown() override { ::unsetenv(CMachineCertificateStore::kFolderVariable); }

    ssltest::TestStore m_Store;
    std::unique_ptr<hvtest::CableNamespaces> m_Link;
};

}  // namespace

TEST_F(SecureDiscoveryNamespaceTest, PairingCodeConnectsOverTlsAndBothSidesAuthenticate) {
    Side a, b;
    const char16_t* cert = ssltest::TestStore::kSubject;
    ASSERT_TRUE(m_Link->a().Run([&] { MakeSide(a, kAddressA, u"00123456", cert); }));
    ASSERT_TRUE(m_Link->b().Run([&] { MakeSide(b, kAddressB, u"00654321", cert); }));
    ASSERT_EQ(a.server->UseChannel(a.multi.Get()), 1);
    ASSERT_EQ(b.server->UseChannel(b.multi.Get()), 1);
    a.multi->RegisterRPC(u"Named", new CEcho());
    b.multi->RegisterRPC(u"Named", new CEcho());

    // A wrong code typed on A: no connection.
    a.multi->SetExpectedRemoteSecret(u"00999999");
    ASSERT_TRUE(m_Link->a().Run([&] { EXPECT_EQ(a.multi->Start(), 1); }));
    ASSERT_TRUE(m_Link->b().Run([&] { EXPECT_EQ(b.multi->Start(), 1); }));
    EXPECT_FALSE(WaitUntil([&] { return a.owner->CountOf(1) > 0 || b.owner->CountOf(1) > 0; }, 10000));
    EXPECT_FALSE(a.member->GetInnerChannel());
    EXPECT_FALSE(b.member->GetInnerChannel());

    // The right code on A, nothing on B: still no connection.
    EXPECT_EQ(a.multi->SetExpectedRemoteSecret(u"00654321"), 1);
    EXPECT_FALSE(WaitUntil([&] { return a.owner->CountOf(1) > 0 || b.owner->CountOf(1) > 0; }, 5000));
    // B's user types A's code.
    EXPECT_EQ(b.multi->SetExpectedRemoteSecret(u"00123456"), 1);
    ASSERT_TRUE(WaitUntil([&] { return a.owner->CountOf(1) == 1 && b.owner->CountOf(1) == 1; }, 30000));
    SmartPtr<CCommunicationChannel> innerA = a.member->GetInnerChannel(), innerB = b.member->GetInnerChannel();
    ASSERT_TRUE(innerA && innerB);
    const std::string names = innerA->GetName().ToUtf8String() + "/" + innerB->GetName().ToUtf8String();
    EXPECT_TRUE(names == "SSL Client/SSL Server" || names == "SSL Server/SSL Client") << names;
    EXPECT_EQ(a.member->GetDiscoveredPeer().ToUtf8String(), kAddressB);
    EXPECT_EQ(b.member->GetDiscoveredPeer().ToUtf8String(), kAddressA);

    for (Side* s : {&a, &b}) {
        SmartPtr<CBasicAuthenticationClient> client = new CBasicAuthenticationClient();
        client->set_IssuedChallenges(s->issued);
        client->UseChannel(s->multi.Get());
        EXPECT_EQ(client->CheckRemoteSideResponding(nullptr), 1);
        EXPECT_EQ(client->IsVersionCompatible(64), 1);
        EXPECT_EQ(client->AuthenticateRemoteSide(), 1);
        SmartPtr<Base::ByteArray> reply;
        EXPECT_EQ(s->multi->MakeRemoteCall(u"Named", ArrayOf({4, 2}), reply, 10000), 1);
        EXPECT_EQ(BytesOf(reply), (enginetest::Bytes{4, 2}));
    }
    a.multi->Stop();
    b.multi->Stop();
}

TEST_F(SecureDiscoveryNamespaceTest, RogueWithoutCodeAndAllOnesPriorityAreRefused) {
    TransportLog log;
    Side a;
    ASSERT_TRUE(m_Link->a().Run([&] { MakeSide(a, kAddressA, u"00123456", ssltest::TestStore::kSubject); }));
    a.member->set_Priority64(0xF000000000000000ull);
    a.server->UseChannel(a.multi.Get());
    a.multi->SetExpectedRemoteSecret(u"00654321");
    ASSERT_TRUE(m_Link->a().Run([&] { EXPECT_EQ(a.multi->Start(), 1); }));

    // A datagram made with the right code but an all-ones priority is refused.
    ASSERT_TRUE(m_Link->b().Run([&] {
        for (int i = 0; i < 5; ++i) EXPECT_TRUE(SendDatagram(Message(~0ull, u"00654321", nullptr)));
    }));
    EXPECT_FALSE(WaitUntil([&] { return bool(a.member->GetInnerChannel()); }, 2000));

    // The rogue replays what B's datagram would carry (it knows no code) and
    // connects; then it reflects A's challenges back to A.
    SmartPtr<CSslClientChannel> rogue;
    ASSERT_TRUE(m_Link->b().Run([&] {
        EXPECT_TRUE(SendDatagram(Message(0x0000000100000000ull, u"00654321", u"00123456")));
    }));
    ASSERT_TRUE(WaitUntil([&] { return bool(a.member->GetInnerChannel()); }, 10000));
    CSslClientChannel* rogueRaw = nullptr;
    ASSERT_TRUE(m_Link->b().Run([&] {
        rogue = new CSslClientChannel(DefaultStatusCallback, Base::String(kAddressA), 6550);
        rogue->GetSslDevice()->UseNetworkProfile(ssltest::TestStore::kSubject);  // a certificate of its own
        rogue->set_CompressionEnabled(0);
        rogueRaw = rogue.Get();
        rogue->RegisterRPC(u"BasicAuth_AuthenticateSecret", new CScriptedReflector(rogueRaw));
        rogue->Start();
    }));
    ASSERT_TRUE(WaitUntil([&] { return a.owner->CountOf(1) == 1 && rogue->GetStatus() == 1; }, 30000));
    SmartPtr<CBasicAuthenticationClient> client = new CBasicAuthenticationClient();
    client->set_IssuedChallenges(a.issued);
    client->UseChannel(a.multi.Get());
    EXPECT_EQ(client->AuthenticateRemoteSide(), 0);
    EXPECT_EQ(log.Count("CBasicAuthenticationServer - refused to sign a challenge issued by this side"), 1u);
    rogue->Stop();
    a.multi->Stop();
}

// A channel on the adapter's second address of the subnet (its datagrams
// would leave from the first one unless it sends from its own): the peer
// connects to it, or admits its client, at that address, in either role.
TEST_F(SecureDiscoveryNamespaceTest, AChannelOnASecondAddressOfTheSubnetConnectsInEitherRole) {
    constexpr const char* kSecondAddressA = "169.254.77.3";
    std::string out;
    ASSERT_TRUE(m_Link->a().AddAddress("hvsec0", std::string(kSecondAddressA) + "/24", &out)) << out;
    const char16_t* cert = ssltest::TestStore::kSubject;
    for (const bool bIsClient : {true, false}) {
        SCOPED_TRACE(bIsClient ? "B connects" : "B serves");
        Side a, b;
        ASSERT_TRUE(m_Link->a().Run([&] { MakeSide(a, kSecondAddressA, u"00123456", cert); }));
        ASSERT_TRUE(m_Link->b().Run([&] { MakeSide(b, kAddressB, u"00654321", cert); }));
        // The lower priority connects.
        a.member->set_Priority64(bIsClient ? 0x8000000000000000ull : 0x4000000000000000ull);
        b.member->set_Priority64(bIsClient ? 0x4000000000000000ull : 0x8000000000000000ull);
        a.multi->RegisterRPC(u"Named", new CEcho());
        a.multi->SetExpectedRemoteSecret(u"00654321");
        b.multi->SetExpectedRemoteSecret(u"00123456");
        ASSERT_TRUE(m_Link->a().Run([&] { EXPECT_EQ(a.multi->Start(), 1); }));
        ASSERT_TRUE(m_Link->b().Run([&] { EXPECT_EQ(b.multi->Start(), 1); }));
        ASSERT_TRUE(WaitUntil([&] { return a.owner->CountOf(1) == 1 && b.owner->CountOf(1) == 1; }, 60000));
        EXPECT_EQ(b.member->GetDiscoveredPeer().ToUtf8String(), kSecondAddressA);
        EXPECT_EQ(a.member->GetDiscoveredPeer().ToUtf8String(), kAddressB);
        SmartPtr<Base::ByteArray> reply;
        EXPECT_EQ(b.multi->MakeRemoteCall(u"Named", ArrayOf({4, 2}), reply, 10000), 1);
        EXPECT_EQ(BytesOf(reply), (enginetest::Bytes{4, 2}));
        a.multi->Stop();
        b.multi->Stop();
    }
}

// A computer on the same LAN re-sends, from an address of its own beside B,
// every datagram it hears, and accepts and opens TLS connections on 6550 and
// holds each without a word. B's datagram is the same from either address,
// so A may take the replayer's copy (as a client, it connects to the
// replayer; as a server, it serves the replayer's address); B may do the
// same with A's. In either role the two still connect, prove their codes to
// each other and talk.
TEST_F(SecureDiscoveryNamespaceTest, AReplayerBesideThePeerDoesNotKeepTheTwoApartInEitherRole) {
    constexpr const char* kReplayer = "169.254.77.3";
    std::string out;
    ASSERT_TRUE(m_Link->b().AddAddress("hvsec1", std::string(kReplayer) + "/24", &out)) << out;
    const char16_t* cert = ssltest::TestStore::kSubject;
    for (const bool bIsClient : {true, false}) {
        SCOPED_TRACE(bIsClient ? "A serves" : "A connects");
        TransportLog log;
        Side a, b;
        ASSERT_TRUE(m_Link->a().Run([&] { MakeSide(a, kAddressA, u"00123456", cert); }));
        ASSERT_TRUE(m_Link->b().Run([&] { MakeSide(b, kAddressB, u"00654321", cert); }));
        a.member->set_Priority64(bIsClient ? 0x8000000000000000ull : 0x4000000000000000ull);
        b.member->set_Priority64(bIsClient ? 0x4000000000000000ull : 0x8000000000000000ull);
        a.server->UseChannel(a.multi.Get());
        b.server->UseChannel(b.multi.Get());
        a.multi->RegisterRPC(u"Named", new CEcho());
        b.multi->RegisterRPC(u"Named", new CEcho());
        // B's user has typed A's code; A's user nothing yet.
        b.multi->SetExpectedRemoteSecret(u"00123456");
        ASSERT_TRUE(m_Link->a().Run([&] { EXPECT_EQ(a.multi->Start(), 1); }));
        ASSERT_TRUE(m_Link->b().Run([&] { EXPECT_EQ(b.multi->Start(), 1); }));
        hvtest::SilentReplayer replayer(kReplayer, "169.254.77.255", 6550, m_Store.Folder());
        bool started = false;
        ASSERT_TRUE(m_Link->b().Run([&] { started = replayer.Start({kAddressA, kAddressB}); }));
        ASSERT_TRUE(started);
        // It floods B's datagram (which shows A's code typed on B) ...
        ASSERT_TRUE(WaitUntil([&] { return replayer.ReplayedFrom(kAddressB) >= 50; }, 30000));
        // ... when A's user types B's code.
        EXPECT_EQ(a.multi->SetExpectedRemoteSecret(u"00654321"), 1);
        ASSERT_TRUE(WaitUntil([&] { return a.owner->CountOf(1) == 1 && b.owner->CountOf(1) == 1; }, 120000));
        for (Side* s : {&a, &b}) {
            SmartPtr<CBasicAuthenticationClient> client = new CBasicAuthenticationClient();
            client->set_IssuedChallenges(s->issued);
            client->UseChannel(s->multi.Get());
            EXPECT_EQ(client->AuthenticateRemoteSide(), 1);
            SmartPtr<Base::ByteArray> reply;
            EXPECT_EQ(s->multi->MakeRemoteCall(u"Named", ArrayOf({4, 2}), reply, 10000), 1);
            EXPECT_EQ(BytesOf(reply), (enginetest::Bytes{4, 2}));
        }
        EXPECT_EQ(a.member->GetDiscoveredPeer().ToUtf8String(), kAddressB);
        EXPECT_EQ(b.member->GetDiscoveredPeer().ToUtf8String(), kAddressA);
        // A datagram came from both addresses (the line names the second
        // one heard), so the replayer had its chance.
        EXPECT_LE(1u, log.CountContaining("CSecureBroadcastTcpChannel heard the same datagram from "));
        replayer.Stop();
        a.multi->Stop();
        b.multi->Stop();
    }
}
