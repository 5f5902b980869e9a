// CTcpMultiChannel: a real bundle of four TCP connections on consecutive
// loopback ports (calls in turn, one connected report, a lost report when a
// member's connection breaks), and the notification counting rules driven
// through the member callbacks.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Base/Exception.h"
#include "EngineTestSupport.h"
#include "TcpTestSupport.h"
#include "TransportsEx/Tcp/TcpMultiChannel.h"

using namespace Transports;
using Base::SmartPtr;
using enginetest::ArrayOf;
using enginetest::BytesOf;
using enginetest::CEcho;
using enginetest::CStatusRecorder;
using enginetest::WaitUntil;
using tcptest::Bytes;
using MemberList = Base::List<SmartPtr<CTcpChannel>>;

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

// Client members that are never started (for the counting rules).
SmartPtr<MemberList> IdleMembers(int count) {
    SmartPtr<MemberList> list = new MemberList();
    for (int i = 0; i < count; ++i)
        list->Add(new CTcpChannel(Transports::DefaultStatusCallback, u"127.0.0.1", 9 + i));
    return list;
}

void Notify(const SmartPtr<CTcpChannel>& member, int status) {
    member->get_StatusCallback()->Invoke(static_cast<ChannelStatus>(status), member.Get());
}

}  // namespace

TEST(TcpMultiChannelTest, FourMembersOnConsecutivePortsTakeCallsInTurnAndReportOnce) {
    const int base = tcptest::FreePortRun(4);
    ASSERT_NE(base, 0);
    SmartPtr<MemberList> servers = new MemberList();
    SmartPtr<MemberList> clients = new MemberList();
    for (int i = 0; i < 4; ++i) {
        servers->Add(new CTcpChannel(Transports::DefaultStatusCallback, base + i, u"127.0.0.1"));
        clients->Add(new CTcpChannel(Transports::DefaultStatusCallback, u"127.0.0.1", base + i));
    }
    SmartPtr<CStatusRecorder> serverStatus = new CStatusRecorder();
    SmartPtr<CStatusRecorder> clientStatus = new CStatusRecorder();
    SmartPtr<CTcpMultiChannel> serverBundle = new CTcpMultiChannel(serverStatus.Get(), servers);
    SmartPtr<CTcpMultiChannel> clientBundle = new CTcpMultiChannel(clientStatus.Get(), clients);
    serverBundle->set_CompressionEnabled(0);
    clientBundle->set_CompressionEnabled(0);
    SmartPtr<CEcho> echo = new CEcho();
    serverBundle->RegisterRPC(u"Echo", echo.Get());

    EXPECT_EQ(serverBundle->Start(), 1);
    EXPECT_EQ(clientBundle->Start(), 1);
    ASSERT_TRUE(WaitUntil([&] { return clientBundle->GetStatus() == 1 && serverBundle->GetStatus() == 1; }, 30000));
    ASSERT_TRUE(WaitUntil([&] { return clientStatus->CountOf(1) == 1 && serverStatus->CountOf(1) == 1; }));
    EXPECT_EQ(clientStatus->Statuses(), std::vector<int>{1});
    EXPECT_EQ(clientStatus->Channels()[0], static_cast<CCommunicationChannel*>(clientBundle.Get()));

    // Eight calls: the member that sent each one is the one whose call
    // bytes grew.
    std::vector<int> carriers;
    for (int call = 0; call < 8; ++call) {
        std::vector<uint64_t> before;
        for (int i = 0; i < 4; ++i) before.push_back(clients->get_Item(i)->GetStatistics().RpcBytesSent);
        SmartPtr<Base::ByteArray> reply;
        const Bytes payload = transporttest::Pattern(1000 + static_cast<size_t>(call), static_cast<uint32_t>(call));
        ASSERT_EQ(clientBundle->MakeRemoteCall(u"Echo", ArrayOf(payload), reply, 20000), 1);
        EXPECT_EQ(BytesOf(reply), payload);
        for (int i = 0; i < 4; ++i)
            if (clients->get_Item(i)->GetStatistics().RpcBytesSent != before[static_cast<size_t>(i)])
                carriers.push_back(i);
    }
    EXPECT_EQ(carriers, (std::vector<int>{0, 1, 2, 3, 0, 1, 2, 3}));
    EXPECT_EQ(echo->m_Calls.load(), 8);

    // Statistics are the members' sums.
    const ChannelStatistics sum = clientBundle->GetStatistics();
    uint64_t rpcSent = 0, bytesSent = 0;
    for (int i = 0; i < 4; ++i) {
        rpcSent += clients->get_Item(i)->GetStatistics().RpcBytesSent;
        bytesSent += clients->get_Item(i)->GetStatistics().BytesSent;
    }
    EXPECT_EQ(sum.RpcBytesSent, rpcSent);
    EXPECT_LE(sum.BytesSent, bytesSent);  // pings may go out between the two reads
    EXPECT_GT(sum.RpcBytesSent, 8000u);
    EXPECT_EQ(clientBundle->GetQueuedRpcCount(), 0);

    // One member's connection breaks: the bundle is no longer connected and
    // reports the loss once.
    servers->get_Item(2)->GetTcpDevice()->Close();
    EXPECT_TRUE(WaitUntil([&] { return clientStatus->CountOf(0) == 1; }, 30000));
    EXPECT_EQ(clientBundle->GetStatus(), 0);
    EXPECT_EQ(clientBundle->IsConnected(), 0);
    // A member that is not connected fails its own calls; the bundle does
    // not try another one.
    clientBundle->Stop();
    serverBundle->Stop();
    EXPECT_EQ(clientStatus->Statuses(), (std::vector<int>{1, 0}));
}

TEST(TcpMultiChannelTest, NotificationCounting) {
    struct Step {
        int member;
        int status;
    };
    struct Case {
        const char* name;
        int members;
        std::vector<Step> steps;
        std::vector<int> reports;
    };
    const Case cases[] = {
        {"all four connect, then a fifth notification", 4, {{0, 1}, {1, 1}, {2, 1}, {3, 1}, {1, 1}}, {1}},
        {"three of four", 4, {{0, 1}, {1, 1}, {2, 1}}, {}},
        {"a loss before the report reports nothing; the reconnection counts", 2, {{0, 1}, {0, 0}, {0, 1}}, {1}},
        {"lost once after connected, later changes ignored", 2,
         {{0, 1}, {1, 1}, {1, 0}, {1, 1}, {0, 0}, {1, 0}, {0, 1}, {1, 1}}, {1, 0}},
        {"other status values are ignored", 2, {{0, 7}, {1, -1}, {0, 1}}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SmartPtr<CStatusRecorder> status = new CStatusRecorder();
        SmartPtr<MemberList> members = IdleMembers(c.members);
        SmartPtr<CTcpMultiChannel> bundle = new CTcpMultiChannel(status.Get(), members);
        for (const Step& s : c.steps) Notify(members->get_Item(s.member), s.status);
        EXPECT_EQ(status->Statuses(), c.reports);
        EXPECT_EQ(bundle->GetStatus(), 0);  // no member is really connected
    }
}

TEST(TcpMultiChannelTest, MembersShareOneDispatcherAndTakeTheBundlesCallbacks) {
    SmartPtr<MemberList> members = IdleMembers(3);
    std::vector<SmartPtr<CChannelStatusCallback>> before;
    for (int i = 0; i < 3; ++i) before.push_back(members->get_Item(i)->get_StatusCallback());
    SmartPtr<CTcpMultiChannel> bundle = new CTcpMultiChannel(new CStatusRecorder(), members);
    ASSERT_TRUE(bundle->GetCallDispatcher());
    for (int i = 0; i < 3; ++i) {
        SmartPtr<CTcpChannel> m = members->get_Item(i);
        EXPECT_EQ(m->get_CallDispatcher().Get(), bundle->GetCallDispatcher().Get());
        EXPECT_NE(m->get_StatusCallback().Get(), before[static_cast<size_t>(i)].Get());
        EXPECT_NE(dynamic_cast<CTcpMultiChannel::CTcpMultiChannelCallback*>(m->get_StatusCallback().Get()), nullptr);
        for (int j = 0; j < i; ++j)
            EXPECT_NE(m->get_StatusCallback().Get(), members->get_Item(j)->get_StatusCallback().Get());
    }
    // The bundle keeps its own copy of the list.
    members->Add(new CTcpChannel(Transports::DefaultStatusCallback, u"127.0.0.1", 1));
    EXPECT_EQ(bundle->GetMembers()->get_Count(), 3);
}

TEST(TcpMultiChannelTest, SettingsNameAndRegistration) {
    SmartPtr<MemberList> members = IdleMembers(3);
    SmartPtr<CTcpMultiChannel> bundle = new CTcpMultiChannel(new CStatusRecorder(), members);
    EXPECT_EQ(bundle->GetName().ToUtf8String(), "TcpMultiChannel");
    EXPECT_EQ(bundle->IsAuthenticatedChannel(), 0);
    EXPECT_EQ(bundle->SendResponse(nullptr), 0);

    members->get_Item(1)->set_PeerTimeout(5);  // only the first member is read
    bundle->set_PingIntervalIdle(123);
    bundle->set_PeerTimeout(4567);
    bundle->set_CompressionType(static_cast<CompressionType>(9));
    bundle->set_AutoReconnect(1);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(members->get_Item(i)->get_PingIntervalIdle(), 123);
        EXPECT_EQ(members->get_Item(i)->get_PeerTimeout(), 4567);
        EXPECT_EQ(static_cast<int>(members->get_Item(i)->get_CompressionType()), 9);
        EXPECT_EQ(members->get_Item(i)->get_AutoReconnect(), 1);
    }
    members->get_Item(0)->set_MaxRoundTripTime(777);
    members->get_Item(1)->set_MaxRoundTripTime(888);
    EXPECT_EQ(bundle->get_MaxRoundTripTime(), 777);
    EXPECT_EQ(bundle->get_PeerTimeout(), 4567);

    // Registration goes through the first member into the shared table.
    bundle->RegisterRPC(u"Echo", new CEcho());
    EXPECT_EQ(bundle->UnregisterRPC(u"Echo"), 1);
    EXPECT_EQ(bundle->UnregisterRPC(u"Echo"), 0);
    EXPECT_EQ(ThrownMessage([&] { bundle->RegisterRPC(u"", new CEcho()); }), "Argument CallbackName is NULL or empty");
    // Not connected: a call is refused by its member at once.
    Transports::CCallbackParams params(ArrayOf({1}), ArrayOf({}));
    EXPECT_EQ(bundle->SendRPC(u"Echo", params, 1000), 0);
}

TEST(TcpMultiChannelTest, ArgumentsAndTheEmptyBundle) {
    EXPECT_EQ(ThrownMessage([] { CTcpMultiChannel(new CStatusRecorder(), nullptr); }), "Argument channels is NULL");
    EXPECT_EQ(ThrownMessage([] { CTcpMultiChannel(nullptr, IdleMembers(1)); }), "Argument StatusCallback is NULL");
    EXPECT_EQ(ThrownMessage([] {
                  SmartPtr<MemberList> list = IdleMembers(1);
                  list->Add(nullptr);
                  CTcpMultiChannel(new CStatusRecorder(), list);
              }),
              "Argument channel is NULL");
    SmartPtr<CTcpMultiChannel> bundle = new CTcpMultiChannel(new CStatusRecorder(), IdleMembers(2));
    EXPECT_EQ(ThrownMessage([&] { bundle->ChannelConnected(nullptr); }), "Argument callback is NULL");
    EXPECT_EQ(ThrownMessage([&] { bundle->ChannelDisconnected(nullptr); }), "Argument callback is NULL");

    SmartPtr<CTcpMultiChannel> empty = new CTcpMultiChannel(new CStatusRecorder(), new MemberList());
    EXPECT_EQ(empty->GetStatus(), 0);
    EXPECT_EQ(empty->Start(), 0);
    EXPECT_EQ(empty->Stop(), 0);
    EXPECT_EQ(empty->get_PeerTimeout(), 0);
    EXPECT_EQ(empty->GetQueuedRpcCount(), 0);
    empty->RegisterRPC(u"Echo", new CEcho());  // nothing happens
    EXPECT_EQ(empty->UnregisterRPC(u"Echo"), 0);
    Transports::CCallbackParams params(ArrayOf({1}), ArrayOf({}));
    EXPECT_EQ(empty->SendRPC(u"Echo", params, 1000), 0);
}
