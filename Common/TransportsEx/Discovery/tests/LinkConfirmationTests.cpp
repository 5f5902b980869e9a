// The link's confirmation number over real TLS channels on loopback: both
// ends of one session show the same six digits, and a relay in the middle
// that knows both pairing codes (so it passes the authentication on each
// side) holds two sessions, whose numbers differ.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "EngineTestSupport.h"
#include "FreePort.h"
#include "SslTestSupport.h"
#include "TransportsEx/Auth/BasicAuthentication.h"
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
    }
    int IsAuthenticatedChannel() override { return 1; }
};

class CSecretClient : public CSslClientChannel, public CSecrets {
public:
    CSecretClient(int port, const char16_t* local, const char16_t* expected)
        : CBaseChannel(DefaultStatusCallback, nullptr), CSslClientChannel(DefaultStatusCallback, u"127.0.0.1", port) {
        Hold(local, expected);
        set_CompressionEnabled(0);
    }
    int IsAuthenticatedChannel() override { return 1; }
};

// One end of a session: its channel, the server that answers the peer's
// checks, and its own record of issued challenges (one computer each).
struct End {
    End(CCommunicationChannel* c) : channel(c), issued(new CIssuedChallenges()), server(new CBasicAuthenticationServer()) {
        server->set_IssuedChallenges(issued);
        server->SetVersion(64);
        server->UseChannel(channel);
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
};

bool IsSixDigits(const Base::String& code) {
    const std::string text = code.IsNull() ? std::string() : code.ToUtf8String();
    return text.size() == 6 && text.find_first_not_of("0123456789") == std::string::npos;
}

bool BothConnected(CCommunicationChannel* a, CCommunicationChannel* b) {
    return WaitUntil([&] { return a->GetStatus() == 1 && b->GetStatus() == 1; }, 30000);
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

}  // namespace

TEST_F(LinkConfirmationTest, BothEndsOfOneSessionShowTheSameNumber) {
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
    EXPECT_TRUE(MakeLinkConfirmationCode(a.Get()).IsNull());
    EXPECT_TRUE(MakeLinkConfirmationCode(b.Get()).IsNull());
    EXPECT_TRUE(MakeLinkConfirmationCode(nullptr).IsNull());
    ASSERT_EQ(a->Start(), 1);
    ASSERT_EQ(b->Start(), 1);
    ASSERT_TRUE(BothConnected(a.Get(), b.Get()));
    EXPECT_EQ(endA.Authenticate(), 1);
    EXPECT_EQ(endB.Authenticate(), 1);
    const Base::String numberA = MakeLinkConfirmationCode(a.Get()), numberB = MakeLinkConfirmationCode(b.Get());
    EXPECT_TRUE(IsSixDigits(numberA)) << numberA.ToUtf8String();
    EXPECT_EQ(numberA.ToUtf8String(), numberB.ToUtf8String());
    b->Stop();
    a->Stop();
}

TEST_F(LinkConfirmationTest, ARelayThatKnowsBothCodesPassesTheChecksButShowsTwoNumbers) {
    const int portA = hvtest::FreePort(), portRelay = hvtest::FreePort();
    ASSERT_TRUE(portA && portRelay && portA != portRelay);
    // A serves; the relay connects to A as if it were B, and serves B as if
    // it were A. It learnt both codes (from the discovery datagrams), so it
    // holds each side's code where that side expects it.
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
    const std::string numberA = MakeLinkConfirmationCode(a.Get()).ToUtf8String();
    const std::string numberB = MakeLinkConfirmationCode(b.Get()).ToUtf8String();
    EXPECT_TRUE(IsSixDigits(Base::String::FromUtf8(numberA.c_str()))) << numberA;
    EXPECT_TRUE(IsSixDigits(Base::String::FromUtf8(numberB.c_str()))) << numberB;
    EXPECT_EQ(numberA, MakeLinkConfirmationCode(relayToA.Get()).ToUtf8String());
    EXPECT_EQ(numberB, MakeLinkConfirmationCode(relayToB.Get()).ToUtf8String());
    EXPECT_NE(numberA, numberB);
    for (CCommunicationChannel* c : std::initializer_list<CCommunicationChannel*>{b.Get(), relayToB.Get(), relayToA.Get(), a.Get()}) c->Stop();
}
