// CPacketQueue order and event, CRpcRequest and CAsyncOperationData.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "Base/Exception.h"
#include "OsLayer/Sync/Wait.h"
#include "TransportsEx/Engine/AsyncOperationData.h"
#include "TransportsEx/Engine/PacketQueue.h"
#include "TransportsEx/Engine/RpcRequest.h"

using namespace Transports;

namespace {

Base::SmartPtr<CPacket> Make(PacketType type, uint32_t tag) {
    Base::SmartPtr<CPacket> p = new CPacket();
    p->m_Type = type;
    p->m_Value = tag;
    p->m_CallNumber = static_cast<uint16_t>(tag);
    return p;
}

bool Signalled(Os::Event* e) { return Os::WaitForSingle(e, 0) == Win32::WAIT_OBJECT_0; }

std::string ThrowMessage(const std::function<void()>& f) {
    try {
        f();
    } catch (Base::ArgumentNullException* e) {
        std::string m = e->get_Message().ToUtf8String();
        delete e;
        return m;
    }
    return "<no throw>";
}

}  // namespace

TEST(PacketQueueTest, PongsGoBeforePingsBeforeCallsAndResponses) {
    // The keep-alive never waits behind the calls and replies queued
    // before it: however much bulk data waits, the peer's ping is answered
    // and this side's ping leaves with the next frame written.
    CPacketQueue q;
    q.QueuePacket(Make(PacketType::Ping, 1));
    q.QueuePacket(Make(PacketType::Pong, 2));
    q.QueuePacket(Make(PacketType::RpcCall, 3));
    q.QueuePacket(Make(PacketType::Ping, 4));
    q.QueuePacket(Make(PacketType::RpcResponse, 5));
    q.QueuePacket(Make(PacketType::Pong, 6));
    q.QueuePacket(Make(PacketType::RpcCall, 7));
    EXPECT_EQ(q.GetPingCount(), 2);
    EXPECT_EQ(q.GetPongCount(), 1);  // the newer pong replaced the older
    EXPECT_EQ(q.GetRpcCount(), 3);

    std::vector<uint32_t> order;
    while (Base::SmartPtr<CPacket> p = q.DequeuePacket()) order.push_back(p->m_Value);
    EXPECT_EQ(order, (std::vector<uint32_t>{6, 1, 4, 3, 5, 7}));
    EXPECT_EQ(q.GetPingCount(), 0);
    EXPECT_EQ(q.GetRpcCount(), 0);
    EXPECT_EQ(q.DequeuePacket().Get(), nullptr);
}

TEST(PacketQueueTest, AtMostOnePongWaitsAndItAnswersTheNewestPing) {
    CPacketQueue q;
    for (uint32_t value = 1; value <= 100000; ++value) q.QueuePacket(Make(PacketType::Pong, value));
    EXPECT_EQ(q.GetPongCount(), 1);
    Base::SmartPtr<CPacket> pong = q.DequeuePacket();
    ASSERT_TRUE(pong);
    EXPECT_EQ(pong->m_Value, 100000u);
    EXPECT_EQ(q.DequeuePacket().Get(), nullptr);
    // Once taken, the next ping's pong waits again.
    q.QueuePacket(Make(PacketType::Pong, 7));
    EXPECT_EQ(q.GetPongCount(), 1);
}

TEST(PacketQueueTest, APingOrPongQueuedWhileCallsWaitGoesBeforeThem) {
    for (PacketType keepAlive : {PacketType::Pong, PacketType::Ping}) {
        SCOPED_TRACE(static_cast<int>(keepAlive));
        CPacketQueue q;
        q.QueuePacket(Make(PacketType::RpcCall, 1));
        q.QueuePacket(Make(PacketType::RpcResponse, 2));
        q.QueuePacket(Make(keepAlive, 3));
        EXPECT_EQ(q.DequeuePacket()->m_Type, keepAlive);
        EXPECT_EQ(q.DequeuePacket()->m_Type, PacketType::RpcCall);
        EXPECT_EQ(q.DequeuePacket()->m_Type, PacketType::RpcResponse);
        // Frames taken and given back keep their place behind a newer ping.
        q.QueuePacket(Make(PacketType::RpcCall, 4));
        std::vector<Base::SmartPtr<CPacket>> back{q.DequeuePacket()};
        q.QueuePacket(Make(keepAlive, 5));
        q.ReturnPackets(back);
        EXPECT_EQ(q.DequeuePacket()->m_Value, 5u);
        EXPECT_EQ(q.DequeuePacket()->m_Value, 4u);
    }
}

TEST(PacketQueueTest, ASenderWaitingForRoomGoesOnOnceTheTakerMadeRoomOrWhenToldToStop) {
    auto call = [](size_t bytes) {
        Base::SmartPtr<CPacket> p = Make(PacketType::RpcCall, 1);
        p->m_Parameters = new Base::ByteArray(static_cast<uint64_t>(bytes));
        return p;
    };
    CPacketQueue q;
    q.set_RoomLimit(2000);
    EXPECT_TRUE(q.WaitForRoom([] { return false; }));  // nothing queued
    for (int i = 0; i < 3; ++i) q.QueuePacket(call(1000));
    q.QueuePacket(Make(PacketType::Ping, 2));  // no parameter bytes of a call
    EXPECT_EQ(q.GetRpcBytes(), 3000u);
    // The waiter finds room only below the limit: after the taker has taken
    // two calls (the ping it takes first makes none).
    std::atomic<uint64_t> bytesWhenRoom{UINT64_MAX};
    std::thread waiter([&] {
        if (q.WaitForRoom([] { return false; })) bytesWhenRoom.store(q.GetRpcBytes());
    });
    EXPECT_EQ(q.DequeuePacket()->m_Type, PacketType::Ping);
    EXPECT_EQ(q.DequeuePacket()->m_Type, PacketType::RpcCall);
    EXPECT_EQ(q.DequeuePacket()->m_Type, PacketType::RpcCall);
    waiter.join();
    EXPECT_EQ(bytesWhenRoom.load(), 1000u);
    // Calls given back count again.
    std::vector<Base::SmartPtr<CPacket>> back{call(1500)};
    q.ReturnPackets(back);
    EXPECT_EQ(q.GetRpcBytes(), 2500u);
    // A waiter told to stop goes without room.
    std::atomic<bool> stop{false};
    std::atomic<int> result{-1};
    std::thread stopped([&] { result.store(q.WaitForRoom([&] { return stop.load(); }) ? 1 : 0); });
    stop.store(true);
    q.WakeRoomWaiters();
    stopped.join();
    EXPECT_EQ(result.load(), 0);
    EXPECT_EQ(q.GetRpcBytes(), 2500u);
}

TEST(PacketQueueTest, EveryQueuingSetsTheEventEvenForAnUnknownType) {
    CPacketQueue q;
    EXPECT_FALSE(Signalled(q.GetEvent()));
    q.QueuePacket(Make(PacketType::None, 1));
    EXPECT_TRUE(Signalled(q.GetEvent()));   // auto-reset: the wait consumed it
    EXPECT_FALSE(Signalled(q.GetEvent()));
    EXPECT_EQ(q.DequeuePacket().Get(), nullptr);  // nothing was added
    q.QueuePacket(Make(static_cast<PacketType>(9), 1));
    EXPECT_TRUE(Signalled(q.GetEvent()));
    EXPECT_EQ(q.DequeuePacket().Get(), nullptr);
    q.QueuePacket(Make(PacketType::Ping, 1));
    q.QueuePacket(Make(PacketType::Ping, 2));
    EXPECT_TRUE(Signalled(q.GetEvent()));  // two sets leave one signal
    EXPECT_FALSE(Signalled(q.GetEvent()));
}

TEST(PacketQueueTest, NullPacketThrows) {
    CPacketQueue q;
    EXPECT_EQ(ThrowMessage([&] { q.QueuePacket(nullptr); }), "Argument Packet is NULL");
}

TEST(PacketQueueTest, ManyThreadsQueueWhileOneTakes) {
    CPacketQueue q;
    constexpr int kThreads = 8;
    constexpr int kEach = 2000;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&q, t] {
            for (int i = 0; i < kEach; ++i) q.QueuePacket(Make(PacketType::RpcCall, static_cast<uint32_t>(t * kEach + i)));
        });
    }
    std::vector<int> lastOfThread(kThreads, -1);
    int taken = 0;
    while (taken < kThreads * kEach) {
        Base::SmartPtr<CPacket> p = q.DequeuePacket();
        if (!p) {
            Os::WaitForSingle(q.GetEvent(), 1000);
            continue;
        }
        const int t = static_cast<int>(p->m_Value) / kEach;
        const int i = static_cast<int>(p->m_Value) % kEach;
        EXPECT_GT(i, lastOfThread[t]);  // each thread's packets keep their order
        lastOfThread[t] = i;
        ++taken;
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(q.GetRpcCount(), 0);
}

TEST(RpcRequestTest, HoldsItsFieldsAndAnEmptyOutput) {
    Base::SmartPtr<Base::ByteArray> in = new Base::ByteArray(static_cast<uint64_t>(3));
    Base::SmartPtr<CRpcRequest> r = new CRpcRequest(17, Base::String(u"Echo"), in);
    EXPECT_EQ(r->get_CallNumber(), 17);
    EXPECT_EQ(r->get_Name(), Base::String(u"Echo"));
    EXPECT_EQ(r->get_Input().Get(), in.Get());
    ASSERT_NE(r->get_Output().Get(), nullptr);
    EXPECT_EQ(r->get_Output()->get_Length(), 0u);
    Base::SmartPtr<Base::ByteArray> out = new Base::ByteArray(static_cast<uint64_t>(5));
    r->set_Output(out);
    EXPECT_EQ(r->get_Output().Get(), out.Get());

    Base::SmartPtr<CRpcRequest> empty = new CRpcRequest(1, Base::String(u""), in);
    EXPECT_EQ(empty->get_Name().get_Length(), 0);
}

TEST(RpcRequestTest, ArgumentErrors) {
    Base::SmartPtr<Base::ByteArray> in = new Base::ByteArray(static_cast<uint64_t>(0));
    EXPECT_EQ(ThrowMessage([&] { Base::SmartPtr<CRpcRequest> r = new CRpcRequest(1, Base::String(nullptr), in); }),
              "Argument callbackName is NULL");
    EXPECT_EQ(ThrowMessage([&] { Base::SmartPtr<CRpcRequest> r = new CRpcRequest(1, Base::String(u"x"), nullptr); }),
              "Argument inputBuffer is NULL");
}

TEST(AsyncOperationDataTest, PrepareGrowsOnlyAndClearsTheCounters) {
    Base::SmartPtr<CAsyncOperationData> d = new CAsyncOperationData();
    EXPECT_EQ(d->m_Buffer, nullptr);
    EXPECT_EQ(d->m_Capacity, 0u);
    EXPECT_EQ(d->GetOverlapped()->Kind(), Os::IoKind::None);
    EXPECT_EQ(&d->GetOverlapped()->CompletionEvent(), d->GetEvent());
    EXPECT_FALSE(Signalled(d->GetEvent()));

    ASSERT_EQ(d->Prepare(100), 1);
    ASSERT_NE(d->m_Buffer, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(d->m_Buffer) % 512, 0u);  // from the aligned allocator
    EXPECT_EQ(d->m_Capacity, 100u);
    EXPECT_EQ(d->m_Size, 100u);
    uint8_t* first = d->m_Buffer;
    d->m_Done = 7;
    d->m_Transferred = 3;
    d->m_InProgress = 1;
    d->m_CompletedSynchronously = 1;
    ASSERT_EQ(d->Prepare(12), 1);  // smaller: the buffer stays
    EXPECT_EQ(d->m_Buffer, first);
    EXPECT_EQ(d->m_Capacity, 100u);
    EXPECT_EQ(d->m_Size, 12u);
    EXPECT_EQ(d->m_Done, 0u);
    EXPECT_EQ(d->m_Transferred, 0u);
    EXPECT_EQ(d->m_InProgress, 0u);
    EXPECT_EQ(d->m_CompletedSynchronously, 0u);
    ASSERT_EQ(d->Prepare(5000), 1);
    EXPECT_EQ(d->m_Capacity, 5000u);
    EXPECT_EQ(d->m_Size, 5000u);
}

