// The call tracker: replies find their calls by number and name, waiters
// time out or are released, and a cancellation never touches an array a
// caller already holds.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "Base/tests/ThrowCheck.h"
#include "EngineTestSupport.h"
#include "TransportsEx/Engine/CallTracker.h"

namespace {

using Base::SmartPtr;
using enginetest::ArrayOf;
using enginetest::BytesOf;
using transporttest::Bytes;
using Transports::CCallbackParams;
using Transports::CCallTracker;
using Transports::CTrackedRpcRequest;

SmartPtr<CCallbackParams> Params(const Bytes& input = {1, 2, 3}, const Bytes& output = {}) {
    return new CCallbackParams(ArrayOf(input), ArrayOf(output));
}

TEST(CallTrackerTest, ReplyWithTheCallsNumberAndNameCompletesIt) {
    CCallTracker tracker;
    SmartPtr<CCallbackParams> params = Params();
    SmartPtr<CTrackedRpcRequest> record = tracker.TrackCall(7, u"GetDrives", *params);
    ASSERT_TRUE(record);
    EXPECT_EQ(tracker.IsTracked(7), 1);
    EXPECT_EQ(tracker.CompleteCall(7, Base::String(u"GetDrives"), ArrayOf({9, 8})), 1);
    EXPECT_EQ(tracker.IsTracked(7), 0);
    EXPECT_EQ(tracker.WaitForCallToFinish(record, *params, 10000), 1);
    EXPECT_EQ(BytesOf(params->m_Output), (Bytes{9, 8}));
    EXPECT_EQ(record->get_Result(), 1u);
}

// Replies that must not complete a call: dropped, without touching the call.
TEST(CallTrackerTest, RepliesThatDoNotMatchAreDropped) {
    struct Case {
        const char* what;
        uint16_t number;
        const char16_t* name;
    };
    const Case cases[] = {
        {"another number", 8, u"GetDrives"},
        {"another name", 7, u"GetFiles"},
        {"the name in other case", 7, u"getdrives"},
        {"an empty name", 7, u""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CCallTracker tracker;
        SmartPtr<CCallbackParams> params = Params({}, {5});
        SmartPtr<Base::ByteArray> callersOutput = params->m_Output;
        SmartPtr<CTrackedRpcRequest> record = tracker.TrackCall(7, u"GetDrives", *params);
        ASSERT_TRUE(record);
        EXPECT_EQ(tracker.CompleteCall(c.number, Base::String(c.name), ArrayOf({1})), 0);
        EXPECT_EQ(tracker.IsTracked(7), 1);
        EXPECT_EQ(params->m_Output.Get(), callersOutput.Get());
        EXPECT_EQ(BytesOf(params->m_Output), (Bytes{5}));
        // The right reply still completes it.
        EXPECT_EQ(tracker.CompleteCall(7, Base::String(u"GetDrives"), ArrayOf({2})), 1);
        EXPECT_EQ(tracker.GetCount(), 0);
        EXPECT_EQ(tracker.WaitForCallToFinish(record, *params, 10000), 1);
        EXPECT_EQ(BytesOf(params->m_Output), (Bytes{2}));
    }
}

TEST(CallTrackerTest, NumberStillTrackedIsRefused) {
    CCallTracker tracker;
    SmartPtr<CCallbackParams> first = Params();
    SmartPtr<CCallbackParams> second = Params();
    SmartPtr<CTrackedRpcRequest> a = tracker.TrackCall(3, u"A", *first);
    ASSERT_TRUE(a);
    EXPECT_FALSE(tracker.TrackCall(3, u"B", *second));
    EXPECT_EQ(tracker.GetCount(), 1);
    EXPECT_EQ(tracker.CompleteCall(3, Base::String(u"A"), ArrayOf({1})), 1);
    EXPECT_EQ(tracker.WaitForCallToFinish(a, *first, 1000), 1);
    // Free again once completed.
    EXPECT_TRUE(tracker.TrackCall(3, u"B", *second));
}

TEST(CallTrackerTest, TimedOutCallGivesItsNumberBackAndALateReplyIsDropped) {
    CCallTracker tracker;
    SmartPtr<CCallbackParams> params = Params({1}, {4, 4});
    SmartPtr<Base::ByteArray> callersOutput = params->m_Output;
    SmartPtr<CTrackedRpcRequest> record = tracker.TrackCall(11, u"Slow", *params);
    ASSERT_TRUE(record);
    EXPECT_EQ(tracker.WaitForCallToFinish(record, *params, 10), 0);
    EXPECT_EQ(params->m_Output.Get(), callersOutput.Get());
    EXPECT_EQ(tracker.IsTracked(11), 0);  // the number is free again
    EXPECT_EQ(tracker.GetCount(), 0);
    // The late reply finds no call: dropped, nothing delivered.
    EXPECT_EQ(tracker.CompleteCall(11, Base::String(u"Slow"), ArrayOf({7})), 0);
    EXPECT_EQ(BytesOf(callersOutput), (Bytes{4, 4}));
    // A new call may take the number.
    SmartPtr<CCallbackParams> next = Params();
    EXPECT_TRUE(tracker.TrackCall(11, u"Next", *next));
}

TEST(CallTrackerTest, NextFreeNumberSkipsTrackedOnesAndRefusesAFullTable) {
    CCallTracker tracker;
    SmartPtr<CCallbackParams> params = Params();
    std::vector<SmartPtr<CTrackedRpcRequest>> held;
    for (uint32_t n = 0; n < 0x10000u; ++n) {
        if (n == 40000) continue;  // the one number left free
        held.push_back(tracker.TrackCall(static_cast<uint16_t>(n), u"Held", *params));
        ASSERT_TRUE(held.back());
    }
    uint32_t counter = 100;
    auto next = [&] { return static_cast<uint16_t>(++counter); };
    // One record, whatever number it ends up with.
    SmartPtr<CTrackedRpcRequest> record = new CTrackedRpcRequest(0, Base::String(u"Call"), params->m_Input,
                                                                 new Base::ByteArray(uint64_t{0}));
    EXPECT_EQ(tracker.TrackWithFreeNumber(record, next), 1);
    EXPECT_EQ(record->get_CallNumber(), 40000);
    EXPECT_EQ(tracker.CompleteCall(40000, Base::String(u"Call"), ArrayOf({3})), 1);
    EXPECT_EQ(BytesOf(record->get_Output()), (Bytes{3}));
    // Without a free number the record is refused after one round of numbers.
    const uint32_t before = counter;
    tracker.TrackCall(40000, u"Held", *params);
    SmartPtr<CTrackedRpcRequest> refused = new CTrackedRpcRequest(0, Base::String(u"Call"), params->m_Input,
                                                                  new Base::ByteArray(uint64_t{0}));
    EXPECT_EQ(tracker.TrackWithFreeNumber(refused, next), 0);
    EXPECT_EQ(counter - before, 0x10000u);
    EXPECT_EQ(tracker.GetCount(), 0x10000);
    EXPECT_EQ(tracker.FindFreeNumber(next, nullptr), 0);
    tracker.CancelAllCalls();
    uint16_t free = 0;
    EXPECT_EQ(tracker.FindFreeNumber(next, &free), 1);
    EXPECT_EQ(free, static_cast<uint16_t>(counter));
}

TEST(CallTrackerTest, CancelAllReleasesEveryWaiterWithAnEmptyOutput) {
    CCallTracker tracker;
    constexpr int kWaiters = 8;
    std::vector<SmartPtr<CCallbackParams>> params;
    std::vector<SmartPtr<CTrackedRpcRequest>> records;
    for (int i = 0; i < kWaiters; ++i) {
        params.push_back(Params({1}, {9, 9, 9}));
        records.push_back(tracker.TrackCall(static_cast<uint16_t>(100 + i), u"Wait", *params.back()));
        ASSERT_TRUE(records.back());
    }
    std::vector<int> results(kWaiters, -1);
    std::vector<std::thread> threads;
    for (int i = 0; i < kWaiters; ++i)
        threads.emplace_back([&, i] { results[i] = tracker.WaitForCallToFinish(records[i], *params[i], 60000); });
    tracker.CancelAllCalls();
    for (auto& t : threads) t.join();
    for (int i = 0; i < kWaiters; ++i) {
        EXPECT_EQ(results[i], 0);
        ASSERT_TRUE(params[i]->m_Output);
        EXPECT_EQ(params[i]->m_Output->get_Length(), 0u);
    }
    EXPECT_EQ(tracker.GetCount(), 0);
}

TEST(CallTrackerTest, CancelAllOnAnEmptyTableDoesNothing) {
    CCallTracker tracker;
    tracker.CancelAllCalls();
    EXPECT_EQ(tracker.GetCount(), 0);
}

TEST(CallTrackerTest, CancelAfterTimeoutLeavesTheCallersArrayAlone) {
    CCallTracker tracker;
    SmartPtr<CCallbackParams> params = Params({1}, {6, 6});
    SmartPtr<CTrackedRpcRequest> record = tracker.TrackCall(5, u"X", *params);
    EXPECT_EQ(tracker.WaitForCallToFinish(record, *params, 5), 0);
    SmartPtr<Base::ByteArray> held = params->m_Output;
    tracker.CancelAllCalls();
    EXPECT_EQ(BytesOf(held), (Bytes{6, 6}));
}

TEST(CallTrackerTest, ArgumentErrors) {
    CCallTracker tracker;
    SmartPtr<CCallbackParams> params = Params();
    EXPECT_TRUE(basetest::Throws<Base::ArgumentNullException>(
        [&] { tracker.WaitForCallToFinish(nullptr, *params, 0); }, u"Argument Request is NULL"));
    EXPECT_TRUE(basetest::Throws<Base::ArgumentNullException>([&] { tracker.TrackCall(1, nullptr, *params); },
                                                              u"Argument callbackName is NULL"));
    EXPECT_TRUE(basetest::Throws<Base::ArgumentNullException>(
        [&] { SmartPtr<CTrackedRpcRequest> r = new CTrackedRpcRequest(1, Base::String(u"n"), ArrayOf({}), nullptr); },
        u"Argument outputBuffer is NULL"));
    EXPECT_EQ(tracker.GetCount(), 0);
}

}  // namespace
