// Peer authentication between two channel engines over a socket pair, each
// side holding pairing codes: the responding check, the version check, both
// challenge rounds, malformed replies from a scripted peer, and the refusals
// that keep a peer without a code out (a reflected challenge, a second
// signature with the same selector).
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "AdvancedPlatform/Cryptography.h"
#include "Base/MemoryStream.h"
#include "Base/StreamUtil.h"
#include "EngineTestSupport.h"
#include "TransportLog.h"
#include "TransportsEx/Auth/BasicAuthentication.h"

using namespace Transports;
using Base::SmartPtr;
using enginetest::ArrayOf;
using enginetest::BytesOf;
using enginetest::WaitUntil;
using transporttest::TransportLog;
using Bytes = std::vector<uint8_t>;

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

// A channel engine over a socket-pair end that holds pairing codes.
class CAuthPairChannel : public virtual CBaseChannel, public virtual IAuthenticatedChannel {
public:
    CAuthPairChannel(SmartPtr<CBaseDevice> device, const char16_t* local, const char16_t* expected)
        : CBaseChannel(DefaultStatusCallback, nullptr, nullptr), m_Local(local), m_Expected(expected) {
        m_Device = device;
        set_CompressionEnabled(0);
    }
    int SetExpectedRemoteSecret(Base::String s) override {
        m_Expected = s;
        return 1;
    }
    Base::String GetExpectedRemoteSecret() override { return m_Expected; }
    int SetLocalSecret(Base::String s) override {
        m_Local = s;
        return 1;
    }
    Base::String GetLocalSecret() override { return m_Local; }
    Base::String m_Local, m_Expected;
};

// A procedure whose answer the test writes.
class CScripted : public CChannelCallback {
public:
    explicit CScripted(std::function<void(CCallbackParams&)> f) : m_F(std::move(f)) {}
    void Invoke(CCallbackParams& params) override { m_F(params); }
    std::function<void(CCallbackParams&)> m_F;
};

SmartPtr<Base::ByteArray> Reply(const std::function<void(Base::MemoryStream*)>& write) {
    SmartPtr<Base::MemoryStream> s = new Base::MemoryStream();
    write(s.Get());
    return s->ToArray();
}

// Two computers: engines A and B over one socket pair, each with its own
// server (version 64) and its own record of issued challenges, as two
// processes would have.
struct Link {
    Link(const char16_t* localA, const char16_t* expectedA, const char16_t* localB, const char16_t* expectedB) {
        SmartPtr<CSocketPairDevice> da, db;
        CSocketPairDevice::CreatePair(&da, &db);
        a = new CAuthPairChannel(da.Get(), localA, expectedA);
        b = new CAuthPairChannel(db.Get(), localB, expectedB);
        issuedA = new CIssuedChallenges();
        issuedB = new CIssuedChallenges();
        serverA = new CBasicAuthenticationServer();
        serverB = new CBasicAuthenticationServer();
        serverA->set_IssuedChallenges(issuedA);
        serverB->set_IssuedChallenges(issuedB);
        serverA->SetVersion(64);
        serverB->SetVersion(64);
        clientA = new CBasicAuthenticationClient(&clock);
        clientB = new CBasicAuthenticationClient(&clock);
        clientA->set_IssuedChallenges(issuedA);
        clientB->set_IssuedChallenges(issuedB);
    }
    ~Link() {
        a->Stop();
        b->Stop();
    }
    bool Connect() {
        return a->Start() && b->Start() && WaitUntil([&] { return a->GetStatus() == 1 && b->GetStatus() == 1; });
    }
    Os::ManualClock clock;
    SmartPtr<CAuthPairChannel> a, b;
    SmartPtr<CIssuedChallenges> issuedA, issuedB;
    SmartPtr<CBasicAuthenticationServer> serverA, serverB;
    SmartPtr<CBasicAuthenticationClient> clientA, clientB;
};

}  // namespace

TEST(BasicAuthenticationTest, BothSidesAuthenticateWhenEachTypedTheOthersCode) {
    TransportLog log;
    Link link(u"00123456", u"00654321", u"00654321", u"00123456");
    ASSERT_EQ(link.serverA->UseChannel(link.a.Get()), 1);
    ASSERT_EQ(link.serverB->UseChannel(link.b.Get()), 1);
    ASSERT_TRUE(link.Connect());
    ASSERT_EQ(link.clientA->UseChannel(link.a.Get()), 1);
    ASSERT_EQ(link.clientB->UseChannel(link.b.Get()), 1);
    // Every echo is answered; none may count as bad for coming late.
    link.clientA->set_EchoTimeout(30000);
    link.clientB->set_EchoTimeout(30000);

    EXPECT_EQ(link.clientA->CheckRemoteSideResponding(nullptr), 1);
    EXPECT_EQ(link.clientA->get_EchoCounter(), 775u);  // 771 .. 775
    EXPECT_EQ(link.clientA->IsVersionCompatible(64), 1);
    EXPECT_EQ(link.clientA->AuthenticateRemoteSide(), 1);
    EXPECT_EQ(link.clientB->CheckRemoteSideResponding(nullptr), 1);
    EXPECT_EQ(link.clientB->IsVersionCompatible(64), 1);
    EXPECT_EQ(link.clientB->AuthenticateRemoteSide(), 1);

    EXPECT_EQ(log.Count("CBasicAuthenticationClient::CheckRemoteSideResponding() - Remote side responded 1/5 times "
                        "correctly"),
              2u);
    EXPECT_EQ(log.Count("CBasicAuthenticationClient::CheckRemoteSideResponding() - Remote side responded 5 times "
                        "correctly"),
              2u);
    EXPECT_EQ(log.Count("CBasicAuthenticationClient::IsVersionCompatible() - Version 64 compat check succeeded"), 2u);
    EXPECT_EQ(log.Count("CBasicAuthenticationClient::IsVersionCompatible() - Version 64 IS compatible"), 2u);
    // Each side proved the other holds the code typed here, then that the
    // other was given this side's code.
    EXPECT_EQ(log.Count("CBasicAuthenticationClient::AuthenticateRemoteSide() succeeded with local secret"), 2u);
    EXPECT_EQ(log.Count("CBasicAuthenticationClient::AuthenticateRemoteSide() succeeded with remote secret"), 2u);
    // No challenge stays recorded once its round is over.
    EXPECT_FALSE(link.issuedA->Contains(nullptr, 0));
}

// One typed code is not enough (it can be recovered from the discovery
// datagrams): A's user typed B's code (00654321); A's own code is 00123456.
// Two codes whose hashes agree in their first 32 bits.
constexpr const char16_t* kCodeOfB = u"00016447";
constexpr const char16_t* kTwinOfB = u"00023959";

TEST(BasicAuthenticationTest, APeerThatDoesNotProveBothCodesIsRefused) {
    struct Case {
        const char* name;
        const char16_t *localA, *expectedA, *localB, *expectedB;
        const char* why;  // the reason in A's log
    } cases[] = {
        {"nothing typed on B", u"00123456", u"00654321", u"00654321", u"",
         "the other computer does not hold the code typed here"},
        {"nothing typed on A", u"00123456", u"", u"00654321", u"00123456",
         "no code has been typed here for the other computer"},
        // B knows A's code (recovered from A's datagrams) but is not the
        // computer whose code A's user typed.
        {"knows A's code only", u"00123456", u"00654321", u"00111111", u"00123456",
         "the other computer does not hold the code typed here"},
        // B holds the code typed on A (recovered from the real B's
        // datagrams) but not A's.
        {"knows the typed code only", u"00123456", u"00654321", u"00654321", u"00999999",
         "the other computer was not given this computer's code"},
        // A's user typed a twin of B's code: the discovery datagram carries
        // too few bits of a code's hash to tell the two apart, the
        // signature over the code itself does.
        {"a twin of B's code typed on A", u"00123456", kTwinOfB, kCodeOfB, u"00123456",
         "the other computer does not hold the code typed here"},
    };
    // The twins share the part of their hash the datagram carries.
    SmartPtr<AdvancedPlatform::CSHA256HashAlgorithm> sha = new AdvancedPlatform::CSHA256HashAlgorithm();
    ASSERT_TRUE(sha->Initialize());
    SmartPtr<Base::ByteArray> twin = sha->ComputeHash(Base::String(kTwinOfB)), real = sha->ComputeHash(Base::String(kCodeOfB));
    ASSERT_TRUE(twin && real);
    EXPECT_EQ(0, std::memcmp(twin->get_Data(), real->get_Data(), 4));
    EXPECT_NE(0, std::memcmp(twin->get_Data(), real->get_Data(), 32));
    for (const Case& c : cases) {
        TransportLog log;
        Link link(c.localA, c.expectedA, c.localB, c.expectedB);
        link.serverB->UseChannel(link.b.Get());
        ASSERT_TRUE(link.Connect()) << c.name;
        link.clientA->UseChannel(link.a.Get());
        EXPECT_EQ(link.clientA->AuthenticateRemoteSide(), 0) << c.name;
        EXPECT_EQ(log.Count(std::string("CBasicAuthenticationClient refused the other computer: ") + c.why), 1u)
            << c.name;
        EXPECT_EQ(log.CountContaining("succeeded with remote secret"), 0u) << c.name;
        // The log never holds a code.
        for (const char* code : {"00123456", "00654321", "00111111", "00999999", "00016447", "00023959"})
            EXPECT_EQ(log.CountContaining(code), 0u) << c.name << " " << code;
    }
    // A server whose user typed nothing signs nothing, whatever it is asked.
    TransportLog log;
    Link link(u"00123456", u"00654321", u"00654321", u"");
    link.serverB->UseChannel(link.b.Get());
    ASSERT_TRUE(link.Connect());
    link.clientA->UseChannel(link.a.Get());
    EXPECT_EQ(link.clientA->AuthenticateWithSecret(0, u"00654321"), 0);
    EXPECT_EQ(link.clientA->AuthenticateWithSecret(1, u"00123456"), 0);
    EXPECT_EQ(log.Count("CBasicAuthenticationServer - refused to sign: no code has been typed here for the other "
                        "computer"),
              2u);
}

TEST(BasicAuthenticationTest, WrongCodesAndMissingCodesFail) {
    struct Case {
        const char16_t *localA, *expectedA, *localB, *expectedB;
        const char* line;  // expected among A's lines
    } cases[] = {
        {u"00123456", u"00999999", u"00654321", u"00888888",
         "CBasicAuthenticationClient::AuthenticateRemoteSide() failed - signed buffer doesn't match"},
        // B has no secrets at all: its server answers flag 0.
        {u"00123456", u"00654321", u"", u"", "CBasicAuthenticationClient::AuthenticateRemoteSide() failed 9"},
        // B's code is right but it expects another code from A.
        {u"00123456", u"00654321", u"00654321", u"00888888",
         "CBasicAuthenticationClient::AuthenticateRemoteSide() failed - signed buffer doesn't match"},
    };
    for (const Case& c : cases) {
        TransportLog log;
        Link link(c.localA, c.expectedA, c.localB, c.expectedB);
        link.serverB->UseChannel(link.b.Get());
        ASSERT_TRUE(link.Connect());
        link.clientA->UseChannel(link.a.Get());
        EXPECT_EQ(link.clientA->AuthenticateRemoteSide(), 0);
        EXPECT_GE(log.Count(c.line), 1u);
        EXPECT_EQ(log.Count("CBasicAuthenticationClient::AuthenticateRemoteSide() failed"), 1u);
    }
    // Both secrets empty on the asking side: nothing is sent.
    TransportLog log;
    Link link(u"", u"", u"00654321", u"00123456");
    link.serverB->UseChannel(link.b.Get());
    ASSERT_TRUE(link.Connect());
    link.clientA->UseChannel(link.a.Get());
    const uint64_t before = link.a->GetStatistics().RpcBytesSent;
    EXPECT_EQ(link.clientA->AuthenticateRemoteSide(), 0);
    EXPECT_EQ(link.a->GetStatistics().RpcBytesSent, before);
}

TEST(BasicAuthenticationTest, ReflectedChallengeIsRefused) {
    // The rogue B knows no code. Its signing procedure sends A's challenge
    // back to A's own server with the other selector and returns the answer.
    for (bool sameProcessRecord : {true, false}) {
        TransportLog log;
        Link link(u"00123456", u"00654321", u"", u"");
        link.serverA->UseChannel(link.a.Get());
        if (!sameProcessRecord) link.serverA->set_IssuedChallenges(new CIssuedChallenges());
        CAuthPairChannel* rogue = link.b.Get();
        link.b->RegisterRPC(u"BasicAuth_AuthenticateSecret", new CScripted([rogue](CCallbackParams& p) {
                                SmartPtr<Base::MemoryStreamReadonly> in = new Base::MemoryStreamReadonly(p.m_Input);
                                uint32_t selector = 0;
                                Base::ReadPrimitive(in.Get(), selector);
                                SmartPtr<Base::ByteArray> challenge = new Base::ByteArray(static_cast<uint64_t>(0));
                                challenge->Deserialize(in.Get());
                                SmartPtr<Base::ByteArray> request = Reply([&](Base::MemoryStream* s) {
                                    const uint32_t other = selector == 0 ? 1 : 0;
                                    Base::WritePrimitive(s, other);
                                    challenge->Serialize(s);
                                });
                                SmartPtr<Base::ByteArray> answer;
                                if (rogue->MakeRemoteCall(u"BasicAuth_AuthenticateSecret", request, answer, 5000))
                                    p.m_Output = answer;
                            }));
        ASSERT_TRUE(link.Connect());
        link.clientA->UseChannel(link.a.Get());
        if (sameProcessRecord) {
            EXPECT_EQ(link.clientA->AuthenticateRemoteSide(), 0);
            // The first round fails, so the second is not tried.
            EXPECT_EQ(log.Count("CBasicAuthenticationServer - refused to sign a challenge issued by this side"), 1u);
        } else {
            // Without the record the reflection works: the mend is needed.
            EXPECT_EQ(link.clientA->AuthenticateRemoteSide(), 1);
        }
    }
}

TEST(BasicAuthenticationTest, ServerSignsOncePerSelectorForEachChannel) {
    TransportLog log;
    Link link(u"00123456", u"00654321", u"00654321", u"00123456");
    link.serverB->UseChannel(link.b.Get());
    ASSERT_TRUE(link.Connect());
    link.clientA->UseChannel(link.a.Get());
    EXPECT_EQ(link.clientA->AuthenticateWithSecret(0, u"00654321"), 1);
    EXPECT_EQ(link.clientA->AuthenticateWithSecret(0, u"00654321"), 0);
    EXPECT_EQ(log.Count("CBasicAuthenticationServer - refused to sign a second time with selector 0"), 1u);
    EXPECT_EQ(link.clientA->AuthenticateWithSecret(1, u"00123456"), 1);
    EXPECT_EQ(link.clientA->AuthenticateWithSecret(1, u"00123456"), 0);
    // Serving the channel again starts a new count.
    link.serverB->UseChannel(link.b.Get());
    EXPECT_EQ(link.clientA->AuthenticateWithSecret(0, u"00654321"), 1);
}

TEST(BasicAuthenticationTest, VersionChecks) {
    struct Case {
        bool setVersion;
        uint32_t expected;
        int result;
        std::vector<std::string> lines;
    } cases[] = {
        {true, 64, 1,
         {"CBasicAuthenticationClient::IsVersionCompatible() - Version 64 compat check succeeded",
          "CBasicAuthenticationClient::IsVersionCompatible() - Version 64 IS compatible"}},
        {false, 64, 0,
         {"CBasicAuthenticationClient::IsVersionCompatible() - Version 77777 received IS NOT compatible",
          "CBasicAuthenticationClient::IsVersionCompatible() - Version 64 IS NOT compatible"}},
    };
    for (const Case& c : cases) {
        TransportLog log;
        Link link(u"00123456", u"", u"00654321", u"");
        if (!c.setVersion) link.serverB = new CBasicAuthenticationServer();
        link.serverB->UseChannel(link.b.Get());
        ASSERT_TRUE(link.Connect());
        link.clientA->UseChannel(link.a.Get());
        EXPECT_EQ(link.clientA->IsVersionCompatible(c.expected), c.result);
        for (auto& line : c.lines) EXPECT_EQ(log.Count(line), 1u) << line;
    }
    // A reply too short for the version, and no procedure at all.
    TransportLog log;
    Link link(u"00123456", u"", u"00654321", u"");
    link.b->RegisterRPC(u"BasicAuth_GetVersion",
                        new CScripted([](CCallbackParams& p) { p.m_Output->CopyFrom("\x40\x00", 2); }));
    ASSERT_TRUE(link.Connect());
    link.clientA->UseChannel(link.a.Get());
    EXPECT_EQ(link.clientA->IsVersionCompatible(64), 0);
    EXPECT_EQ(log.Count("CBasicAuthenticationClient::IsVersionCompatible() caught exception ReadPrimitive failed"), 1u);
    link.b->UnregisterRPC(u"BasicAuth_GetVersion");
    EXPECT_EQ(link.clientA->IsVersionCompatible(64), 0);
    EXPECT_EQ(log.Count("CBasicAuthenticationClient::IsVersionCompatible() - RPC call failed"), 1u);
    EXPECT_EQ(log.Count("CBasicAuthenticationClient::IsVersionCompatible() - Version 64 IS NOT compatible"), 2u);
}

TEST(BasicAuthenticationTest, ServingAnotherChannelGivesUpTheFirst) {
    TransportLog log;
    Link first(u"00123456", u"00654321", u"00654321", u"00123456");
    Link second(u"00123456", u"00777777", u"00777777", u"00123456");
    ASSERT_TRUE(first.Connect());
    ASSERT_TRUE(second.Connect());
    first.clientA->UseChannel(first.a.Get());
    second.clientA->UseChannel(second.a.Get());

    SmartPtr<CBasicAuthenticationServer> server = new CBasicAuthenticationServer();
    server->SetVersion(64);
    ASSERT_EQ(server->UseChannel(first.b.Get()), 1);
    EXPECT_EQ(first.clientA->IsVersionCompatible(64), 1);
    ASSERT_EQ(server->UseChannel(second.b.Get()), 1);

    // The first channel is served no more: no version, and no signature with
    // the second channel's code.
    EXPECT_EQ(first.clientA->IsVersionCompatible(64), 0);
    EXPECT_EQ(log.Count("CBasicAuthenticationClient::IsVersionCompatible() - RPC call failed"), 1u);
    EXPECT_EQ(first.clientA->AuthenticateWithSecret(0, u"00777777"), 0);
    // The second is.
    EXPECT_EQ(second.clientA->IsVersionCompatible(64), 1);
    EXPECT_EQ(second.clientA->AuthenticateWithSecret(0, u"00777777"), 1);

    // Once the server is gone, a call on the first channel reaches nothing of it.
    server = nullptr;
    EXPECT_EQ(first.clientA->SendEcho(), 0);
}

TEST(BasicAuthenticationTest, RespondingCheckCountsEchoesInARow) {
    struct Case {
        const char* name;
        std::function<bool(int)> good;  // whether echo number n (0-based) is answered right
        int result;
        int attempts;
    } cases[] = {
        {"five good", [](int) { return true; }, 1, 5},
        {"four good, one bad, five good", [](int n) { return n != 4; }, 1, 10},
        {"never right", [](int) { return false; }, 0, 200},
        {"fifth success is the 200th attempt", [](int n) { return n >= 195; }, 0, 200},
        {"short replies", [](int) { return false; }, 0, 200},
    };
    for (const Case& c : cases) {
        Link link(u"00123456", u"", u"00654321", u"");
        std::atomic<int> calls{0};
        const bool shortReplies = std::string(c.name) == "short replies";
        auto good = c.good;
        link.b->RegisterRPC(u"BasicAuth_Echo", new CScripted([&calls, good, shortReplies](CCallbackParams& p) {
                                const int n = calls++;
                                if (good(n)) p.m_Output->CopyFrom(p.m_Input->get_Data(), p.m_Input->get_Length());
                                else if (shortReplies) p.m_Output->CopyFrom(p.m_Input->get_Data(), 7);
                                else p.m_Output->CopyFrom("\x01\x02\x03\x04\x05\x06\x07\x08", 8);
                            }));
        ASSERT_TRUE(link.Connect());
        link.clientA->UseChannel(link.a.Get());
        link.clientA->set_EchoTimeout(30000);  // every echo is answered: counted by its bytes only
        EXPECT_EQ(link.clientA->CheckRemoteSideResponding(nullptr), c.result) << c.name;
        EXPECT_EQ(calls.load(), c.attempts) << c.name;
    }
    // With a signalled cancel event the first failure ends the check.
    Link link(u"00123456", u"", u"00654321", u"");
    ASSERT_TRUE(link.Connect());  // no echo procedure: every echo times out
    link.clientA->UseChannel(link.a.Get());
    Os::Event cancel(Os::EventReset::Manual, true);
    EXPECT_EQ(link.clientA->CheckRemoteSideResponding(&cancel), 0);
    EXPECT_EQ(link.clientA->get_EchoCounter(), 771u);
    // The server's echo of an empty request is an empty reply: a failed call.
    link.serverB->UseChannel(link.b.Get());
    SmartPtr<Base::ByteArray> reply;
    EXPECT_EQ(link.a->MakeRemoteCall(u"BasicAuth_Echo", new Base::ByteArray(static_cast<uint64_t>(0)), reply, 5000), 0);
    EXPECT_EQ(link.a->MakeRemoteCall(u"BasicAuth_Echo", ArrayOf({5, 6, 7}), reply, 5000), 1);
    EXPECT_EQ(BytesOf(reply), (Bytes{5, 6, 7}));
}

TEST(BasicAuthenticationTest, MalformedSigningRepliesFailWithTheirLines) {
    auto signature = [](int n) { return std::vector<uint8_t>(static_cast<size_t>(n), 0xAB); };
    struct Case {
        const char* name;
        std::function<SmartPtr<Base::ByteArray>()> reply;
        const char* line;
    } cases[] = {
        {"flag 0", [] { return Reply([](Base::MemoryStream* s) { Base::WritePrimitive(s, int32_t(0)); }); },
         "CBasicAuthenticationClient::AuthenticateRemoteSide() failed 9"},
        {"31-byte signature",
         [&] {
             return Reply([&](Base::MemoryStream* s) {
                 Base::WritePrimitive(s, int32_t(1));
                 auto bytes = signature(31);
                 SmartPtr<Base::ByteArray> a = new Base::ByteArray(bytes.data(), bytes.size());
                 a->Serialize(s);
             });
         },
         "CBasicAuthenticationClient::AuthenticateRemoteSide() failed 8"},
        {"length beyond the reply",
         [] {
             return Reply([](Base::MemoryStream* s) {
                 Base::WritePrimitive(s, int32_t(1));
                 Base::WritePrimitive(s, uint32_t(0x7FFFFFFF));
                 Base::WritePrimitive(s, uint64_t(0));
             });
         },
         "CBasicAuthenticationClient::AuthenticateRemoteSide() failed 7"},
        {"flag only", [] { return Reply([](Base::MemoryStream* s) { Base::WritePrimitive(s, int32_t(1)); }); },
         "CBasicAuthenticationClient::AuthenticateRemoteSide() caught exception ReadPrimitive failed"},
        {"wrong 32 bytes",
         [&] {
             return Reply([&](Base::MemoryStream* s) {
                 Base::WritePrimitive(s, int32_t(1));
                 auto bytes = signature(32);
                 SmartPtr<Base::ByteArray> a = new Base::ByteArray(bytes.data(), bytes.size());
                 a->Serialize(s);
             });
         },
         "CBasicAuthenticationClient::AuthenticateRemoteSide() failed - signed buffer doesn't match"},
    };
    for (const Case& c : cases) {
        TransportLog log;
        Link link(u"00123456", u"00654321", u"", u"");
        auto make = c.reply;
        link.b->RegisterRPC(u"BasicAuth_AuthenticateSecret",
                            new CScripted([make](CCallbackParams& p) { p.m_Output = make(); }));
        ASSERT_TRUE(link.Connect());
        link.clientA->UseChannel(link.a.Get());
        EXPECT_EQ(link.clientA->AuthenticateWithSecret(0, u"00654321"), 0) << c.name;
        EXPECT_EQ(log.Count(c.line), 1u) << c.name;
    }
    // Selector 2 at a real server: flag 0.
    TransportLog log;
    Link link(u"00123456", u"00654321", u"00654321", u"00123456");
    link.serverB->UseChannel(link.b.Get());
    ASSERT_TRUE(link.Connect());
    link.clientA->UseChannel(link.a.Get());
    EXPECT_EQ(link.clientA->AuthenticateWithSecret(2, u"00654321"), 0);
    EXPECT_EQ(log.Count("CBasicAuthenticationClient::AuthenticateRemoteSide() failed 9"), 1u);
    EXPECT_EQ(link.clientA->AuthenticateWithSecret(0, u""), 0);
    EXPECT_EQ(log.Count("CBasicAuthenticationClient::AuthenticateRemoteSide() failed 3"), 1u);
}

TEST(BasicAuthenticationTest, SignatureIsTheHmacOfTheChallengeUnderTheSelectedCode) {
    Link link(u"00123456", u"00654321", u"", u"");
    link.serverA->UseChannel(link.a.Get());
    Bytes challenge(64);
    for (size_t i = 0; i < challenge.size(); ++i) challenge[i] = static_cast<uint8_t>(i * 7);
    SmartPtr<Base::ByteArray> challengeArray = new Base::ByteArray(challenge.data(), challenge.size());
    for (uint32_t selector : {0u, 1u}) {
        SmartPtr<Base::ByteArray> reply = link.serverA->Sign(Reply([&](Base::MemoryStream* s) {
            Base::WritePrimitive(s, selector);
            challengeArray->Serialize(s);
        }));
        SmartPtr<AdvancedPlatform::CSHA256HmacAlgorithm> mac =
            new AdvancedPlatform::CSHA256HmacAlgorithm(Base::String(selector == 0 ? u"00123456" : u"00654321"));
        ASSERT_TRUE(mac->Initialize());
        Bytes expected = {1, 0, 0, 0, 32, 0, 0, 0};
        Bytes tag = BytesOf(mac->ComputeHash(challengeArray));
        expected.insert(expected.end(), tag.begin(), tag.end());
        EXPECT_EQ(BytesOf(reply), expected) << selector;
    }
    // A challenge whose length runs past the request: empty reply.
    EXPECT_EQ(link.serverA->Sign(Reply([](Base::MemoryStream* s) {
                                 Base::WritePrimitive(s, uint32_t(0));
                                 Base::WritePrimitive(s, uint32_t(1000));
                             }))->get_Length(),
              0u);
}

TEST(BasicAuthenticationTest, ChannelArgumentsAndPlainChannels) {
    SmartPtr<CBasicAuthenticationServer> server = new CBasicAuthenticationServer();
    SmartPtr<CBasicAuthenticationClient> client = new CBasicAuthenticationClient();
    EXPECT_EQ(ThrownMessage([&] { server->UseChannel(nullptr); }), "Argument channel is NULL");
    EXPECT_EQ(ThrownMessage([&] { client->UseChannel(nullptr); }), "Argument channel is NULL");
    EXPECT_EQ(ThrownMessage([] { CBasicAuthenticationServer::CEchoCallback c(nullptr); }), "Argument Server is NULL");
    EXPECT_EQ(server->get_Version(), 77777u);
    // A plain (not authenticated) channel: nothing kept, nothing registered.
    enginetest::EnginePair pair;
    EXPECT_EQ(server->UseChannel(pair.b.Get()), 0);
    EXPECT_EQ(pair.b->UnregisterRPC(u"BasicAuth_Echo"), 0);
    // A client without a channel.
    TransportLog log;
    EXPECT_EQ(client->SendEcho(), 0);
    EXPECT_EQ(client->IsVersionCompatible(64), 0);
    EXPECT_EQ(client->AuthenticateRemoteSide(), 0);
    EXPECT_EQ(client->AuthenticateWithSecret(0, u"00123456"), 0);
    EXPECT_EQ(log.Count("CBasicAuthenticationClient::AuthenticateRemoteSide() failed 1"), 1u);
    EXPECT_EQ(client->Initialize(), 1);
}

TEST(BasicAuthenticationTest, ConstantTimeComparison) {
    const uint8_t a[4] = {1, 2, 3, 4}, b[4] = {1, 2, 3, 5};
    EXPECT_TRUE(ConstantTimeEquals(a, a, 4));
    EXPECT_FALSE(ConstantTimeEquals(a, b, 4));
    EXPECT_TRUE(ConstantTimeEquals(a, b, 3));
}
