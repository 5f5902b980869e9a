// The link's confirmation number over real TLS channels on loopback, set up
// as network mode sets them up (TLS 1.3 only, both ends showing a
// certificate): both ends of one session show the same six digits once the
// commitment exchange ran; a relay in the middle that knows both pairing
// codes holds two sessions, whose numbers differ; and a commitment or a
// reveal out of order, repeated, missing or not matching ends the link.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <future>
#include <string>
#include <vector>

#include "EngineTestSupport.h"
#include "FreePort.h"
#include "SslTestSupport.h"
#include "TransportLog.h"
#include "TransportsEx/Auth/BasicAuthentication.h"
#include "TransportsEx/Auth/LinkConfirmation.h"
#include "TransportsEx/Engine/MultiChannel.h"
#include "TransportsEx/Tls/SslChannel.h"

using namespace Transports;
using Base::SmartPtr;
using enginetest::WaitUntil;

namespace {

// The two secrets a network channel holds.
class CSecrets : public virtual IAuthenticatedChannel {
public:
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

protected:
    void Hold(const char16_t* local, const char16_t* expected) {
        m_Local = local;
        m_Expected = expected;
    }

private:
    Base::String m_Local, m_Expected;
};

class CSecretServer : public CSslServerChannel, public CSecrets {
public:
    CSecretServer(int port, const char16_t* local, const char16_t* expected)
        : CBaseChannel(DefaultStatusCallback, nullptr),
          CSslServerChannel(DefaultStatusCallback, port, u"127.0.0.1", ssltest::TestStore::kSubject) {
        Hold(local, expected);
        set_CompressionEnabled(0);
        GetSslDevice()->UseNetworkProfile();
    }
    int IsAuthenticatedChannel() override { return 1; }
};

class CSecretClient : public CSslClientChannel, public CSecrets {
public:
    CSecretClient(int port, const char16_t* local, const char16_t* expected)
        : CBaseChannel(DefaultStatusCallback, nullptr), CSslClientChannel(DefaultStatusCallback, u"127.0.0.1", port) {
        Hold(local, expected);
        set_CompressionEnabled(0);
        GetSslDevice()->UseNetworkProfile(ssltest::TestStore::kSubject);
    }
    int IsAuthenticatedChannel() override { return 1; }
};

// One end of a session: its channel, the server that answers the peer's
// checks, the confirmation exchange, and its own record of issued
// challenges (one computer each).
struct End {
    End(CCommunicationChannel* c)
        : channel(c),
          issued(new CIssuedChallenges()),
          server(new CBasicAuthenticationServer()),
          confirmation(new CLinkConfirmation()) {
        server->set_IssuedChallenges(issued);
        server->SetVersion(64);
        server->UseChannel(channel);
        confirmation->UseChannel(channel);
    }
    // This end's check of the other: the proof of both codes.
    int Authenticate() {
        SmartPtr<CBasicAuthenticationClient> client = new CBasicAuthenticationClient();
        client->set_IssuedChallenges(issued);
        client->UseChannel(channel);
        return client->AuthenticateRemoteSide();
    }
    SmartPtr<CCommunicationChannel> channel;
    SmartPtr<CIssuedChallenges> issued;
    SmartPtr<CBasicAuthenticationServer> server;
    SmartPtr<CLinkConfirmation> confirmation;
};

// Both ends' part of the exchange at once (the server waits for the client).
std::pair<std::string, std::string> ConfirmBoth(End& server, End& client) {
    auto waiting = std::async(std::launch::async, [&] { return server.confirmation->Confirm(); });
    const Base::String clientNumber = client.confirmation->Confirm();
    const Base::String serverNumber = waiting.get();
    return {serverNumber.IsNull() ? std::string("(null)") : serverNumber.ToUtf8String(),
            clientNumber.IsNull() ? std::string("(null)") : clientNumber.ToUtf8String()};
}

bool IsSixDigits(const std::string& text) {
    return text.size() == 6 && text.find_first_not_of("0123456789") == std::string::npos;
}

bool BothConnected(CCommunicationChannel* a, CCommunicationChannel* b) {
    return WaitUntil([&] { return a->GetStatus() == 1 && b->GetStatus() == 1; }, 30000);
}

bool BothLost(CCommunicationChannel* a, CCommunicationChannel* b) {
    return WaitUntil([&] { return a->GetStatus() == 0 && b->GetStatus() == 0; }, 30000);
}

class LinkConfirmationTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_Store.Made()) << m_Store.Why();
        ::setenv(CMachineCertificateStore::kFolderVariable, m_Store.Folder().c_str(), 1);
    }
    void TearDown() override { ::unsetenv(CMachineCertificateStore::kFolderVariable); }

    ssltest::TestStore m_Store;
};

constexpr const char16_t* kCodeA = u"00123456";
constexpr const char16_t* kCodeB = u"00654321";

SmartPtr<Base::ByteArray> Message(uint8_t version, const std::vector<uint8_t>& body) {
    SmartPtr<Base::ByteArray> out = new Base::ByteArray(static_cast<uint64_t>(1 + body.size()));
    out->get_Data()[0] = version;
    if (!body.empty()) std::memcpy(out->get_Data() + 1, body.data(), body.size());
    return out;
}

}  // namespace

TEST_F(LinkConfirmationTest, BothEndsOfOneSessionShowTheSameNumberOnceTheExchangeRan) {
    const int port = hvtest::FreePort();
    ASSERT_NE(port, 0);
    SmartPtr<CSecretServer> a = new CSecretServer(port, kCodeA, kCodeB);
    // B reaches A through a multi-channel, as network mode does: the number
    // is the one of the member it chose.
    SmartPtr<CSecretClient> member = new CSecretClient(port, kCodeB, kCodeA);
    SmartPtr<Base::List<SmartPtr<CChannelInfo>>> list = new Base::List<SmartPtr<CChannelInfo>>();
    list->Add(new CChannelInfo(member.Get(), 0));
    SmartPtr<CMultiChannel> b = new CMultiChannel(DefaultStatusCallback, list);
    End endA(a.Get()), endB(b.Get());
    // No session yet: no number.
    EXPECT_TRUE(endA.confirmation->GetNumber().IsNull());
    EXPECT_TRUE(endB.confirmation->Confirm().IsNull());
    ASSERT_EQ(a->Start(), 1);
    ASSERT_EQ(b->Start(), 1);
    ASSERT_TRUE(BothConnected(a.Get(), b.Get()));
    EXPECT_EQ(a->GetSslDevice()->GetProtocolName().ToUtf8String(), "TLSv1.3");
    EXPECT_EQ(endA.Authenticate(), 1);
    EXPECT_EQ(endB.Authenticate(), 1);
    // The session is up, the codes are proven, the exchange has not run:
    // still no number.
    EXPECT_TRUE(endA.confirmation->GetNumber().IsNull());
    EXPECT_TRUE(endB.confirmation->GetNumber().IsNull());
    const auto numbers = ConfirmBoth(endA, endB);
    EXPECT_TRUE(IsSixDigits(numbers.first)) << numbers.first;
    EXPECT_EQ(numbers.first, numbers.second);
    EXPECT_EQ(numbers.first, endA.confirmation->GetNumber().ToUtf8String());
    EXPECT_EQ(numbers.second, endB.confirmation->GetNumber().ToUtf8String());
    // The link goes on: the users compare, then confirm.
    EXPECT_EQ(a->GetStatus(), 1);
    EXPECT_EQ(b->GetStatus(), 1);
    b->Stop();
    a->Stop();
}

// A relay in the middle: it learnt both codes (from the discovery
// datagrams), so it holds each side's code where that side expects it, and
// it runs the exchange correctly on both sessions.
TEST_F(LinkConfirmationTest, ARelayThatKnowsBothCodesPassesTheChecksButShowsTwoNumbers) {
    const int portA = hvtest::FreePort(), portRelay = hvtest::FreePort();
    ASSERT_TRUE(portA && portRelay && portA != portRelay);
    SmartPtr<CSecretServer> a = new CSecretServer(portA, kCodeA, kCodeB);
    SmartPtr<CSecretClient> relayToA = new CSecretClient(portA, kCodeB, kCodeA);
    SmartPtr<CSecretServer> relayToB = new CSecretServer(portRelay, kCodeA, kCodeB);
    SmartPtr<CSecretClient> b = new CSecretClient(portRelay, kCodeB, kCodeA);
    End endA(a.Get()), endRelayA(relayToA.Get()), endRelayB(relayToB.Get()), endB(b.Get());
    for (CCommunicationChannel* c : std::initializer_list<CCommunicationChannel*>{a.Get(), relayToA.Get(), relayToB.Get(), b.Get()}) ASSERT_EQ(c->Start(), 1);
    ASSERT_TRUE(BothConnected(a.Get(), relayToA.Get()));
    ASSERT_TRUE(BothConnected(relayToB.Get(), b.Get()));

    // The codes do not keep the relay out.
    EXPECT_EQ(endA.Authenticate(), 1);
    EXPECT_EQ(endB.Authenticate(), 1);
    EXPECT_EQ(endRelayA.Authenticate(), 1);
    EXPECT_EQ(endRelayB.Authenticate(), 1);

    // The numbers do: each session has its own, and A and B compare theirs.
    const auto sessionA = ConfirmBoth(endA, endRelayA);
    const auto sessionB = ConfirmBoth(endRelayB, endB);
    EXPECT_TRUE(IsSixDigits(sessionA.first)) << sessionA.first;
    EXPECT_TRUE(IsSixDigits(sessionB.second)) << sessionB.second;
    EXPECT_EQ(sessionA.first, sessionA.second);
    EXPECT_EQ(sessionB.first, sessionB.second);
    EXPECT_NE(sessionA.first, sessionB.second);
    for (CCommunicationChannel* c : std::initializer_list<CCommunicationChannel*>{b.Get(), relayToB.Get(), relayToA.Get(), a.Get()}) c->Stop();
}

// A hostile other computer (or a relay) speaks the exchange out of order or
// falsely: it sends the messages itself, as anyone with the session can,
// with any bytes, in any order. Each fault ends the link on both sides, with
// the reason logged where it was found, and no number is shown.
TEST_F(LinkConfirmationTest, ACommitmentOrRevealOutOfOrderRepeatedMissingOrFalseEndsTheLink) {
    enum class Act { CommitRight, CommitAgain, RevealRight, RevealOther, CommitShort, CommitVersion2 };
    struct Case {
        const char* name;
        std::vector<Act> acts;  // the client's messages in order
        bool serverWaits;       // the server's user interface waits for the number (Confirm)
        int answered;           // the messages the server answers (the ones before the fault)
        const char* line;       // the server's reason
    };
    const std::vector<Case> cases = {
        {"a reveal that does not match its commitment", {Act::CommitRight, Act::RevealOther}, true, 1,
         "CLinkConfirmation - the link is ended: the reveal does not match its commitment"},
        {"a reveal before the commitment", {Act::RevealRight}, false, 0,
         "CLinkConfirmation - the link is ended: a reveal before the commitment"},
        {"a repeated commitment", {Act::CommitRight, Act::CommitAgain}, false, 1,
         "CLinkConfirmation - the link is ended: a second commitment"},
        {"a repeated reveal", {Act::CommitRight, Act::RevealRight, Act::RevealRight}, false, 2,
         "CLinkConfirmation - the link is ended: a second reveal"},
        {"a missing reveal", {Act::CommitRight}, true, 1, "CLinkConfirmation - the link is ended: no reveal came in time"},
        {"a missing commitment", {}, true, 0, "CLinkConfirmation - the link is ended: no commitment came in time"},
        {"a commitment of another length", {Act::CommitShort}, false, 0,
         "CLinkConfirmation - the link is ended: a commitment not of the form of this exchange"},
        {"a commitment of another version", {Act::CommitVersion2}, false, 0,
         "CLinkConfirmation - the link is ended: a commitment not of the form of this exchange"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        transporttest::TransportLog log;
        const int port = hvtest::FreePort();
        ASSERT_NE(port, 0);
        SmartPtr<CSecretServer> server = new CSecretServer(port, kCodeA, kCodeB);
        SmartPtr<CSecretClient> client = new CSecretClient(port, kCodeB, kCodeA);
        End endServer(server.Get()), endClient(client.Get());
        ASSERT_EQ(server->Start(), 1);
        ASSERT_EQ(client->Start(), 1);
        ASSERT_TRUE(BothConnected(server.Get(), client.Get()));
        // The server's user interface waits for the number (a deadline
        // that only the cases without the client's message reach).
        std::future<Base::String> waiting;
        if (c.serverWaits)
            waiting = std::async(std::launch::async, [&] { return endServer.confirmation->Confirm(2000); });

        uint8_t key[32], clientRandom[32], commitment[32];
        ASSERT_TRUE(ExportChannelKeyingMaterial(client.Get(), kLinkCommitmentLabel, key, sizeof key));
        for (int i = 0; i < 32; ++i) clientRandom[i] = static_cast<uint8_t>(0x40 + i);
        ASSERT_TRUE(MakeLinkCommitment(key, clientRandom, commitment));
        const std::vector<uint8_t> commitmentBytes(commitment, commitment + 32);
        std::vector<uint8_t> other(clientRandom, clientRandom + 32);
        other[0] ^= 1;
        int answered = 0;
        for (Act act : c.acts) {
            SmartPtr<Base::ByteArray> reply;
            SmartPtr<Base::ByteArray> request;
            const char16_t* name = u"LinkConfirm_Commit";
            switch (act) {
            case Act::CommitRight:
            case Act::CommitAgain: request = Message(1, commitmentBytes); break;
            case Act::CommitShort: request = Message(1, std::vector<uint8_t>(commitment, commitment + 31)); break;
            case Act::CommitVersion2: request = Message(2, commitmentBytes); break;
            case Act::RevealRight:
                name = u"LinkConfirm_Reveal";
                request = Message(1, std::vector<uint8_t>(clientRandom, clientRandom + 32));
                break;
            case Act::RevealOther:
                name = u"LinkConfirm_Reveal";
                request = Message(1, other);
                break;
            }
            answered += client->MakeRemoteCall(name, request, reply, 10000);
        }
        // Every message before the faulty one was answered.
        EXPECT_EQ(answered, c.answered);
        if (c.serverWaits) {
            EXPECT_TRUE(waiting.get().IsNull());
        }
        EXPECT_TRUE(BothLost(server.Get(), client.Get()));
        EXPECT_EQ(log.Count(c.line), 1u);
        EXPECT_TRUE(endServer.confirmation->GetNumber().IsNull());
        client->Stop();
        server->Stop();
    }
}

// The TLS server is the one that answers; a commitment that comes to the
// client (a hostile server playing the client's part) ends the link there.
TEST_F(LinkConfirmationTest, ACommitmentSentToTheTlsClientEndsTheLink) {
    transporttest::TransportLog log;
    const int port = hvtest::FreePort();
    ASSERT_NE(port, 0);
    SmartPtr<CSecretServer> server = new CSecretServer(port, kCodeA, kCodeB);
    SmartPtr<CSecretClient> client = new CSecretClient(port, kCodeB, kCodeA);
    End endServer(server.Get()), endClient(client.Get());
    ASSERT_EQ(server->Start(), 1);
    ASSERT_EQ(client->Start(), 1);
    ASSERT_TRUE(BothConnected(server.Get(), client.Get()));
    SmartPtr<Base::ByteArray> reply;
    EXPECT_EQ(server->MakeRemoteCall(u"LinkConfirm_Commit", Message(1, std::vector<uint8_t>(32, 7)), reply, 10000), 0);
    EXPECT_TRUE(BothLost(server.Get(), client.Get()));
    EXPECT_EQ(log.Count("CLinkConfirmation - the link is ended: a commitment came to the TLS client"), 1u);
    EXPECT_TRUE(endClient.confirmation->Confirm().IsNull());
    client->Stop();
    server->Stop();
}
