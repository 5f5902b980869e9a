// CProgressTicker, CProgressStage and CProgressStageAdapter.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "Base/SmartPtr.h"
#include "Platform/ProgressTicker.h"
#include "ProgressTestSupport.h"

namespace {

using Platform::CProgressStage;
using Platform::CProgressStageAdapter;
using Platform::CProgressTicker;
using progresstest::ExpectThrows;
using progresstest::RecordingSimple;
using progresstest::RecordingSink;
using Calls = std::vector<std::string>;

TEST(ProgressTickerTest, WeightsOneAndThreeGive750Then1000) {
    RecordingSink target;
    CProgressTicker ticker(&target);
    ticker.AddStage(u"stage 0", 1);
    ticker.AddStage(u"stage 1", 3);
    ticker.Begin();
    EXPECT_EQ(target.Log.Take(), (Calls{"R1000", "P0"}));
    ticker.TickStage(u"stage 1", 3);
    EXPECT_EQ(target.Log.Take(), Calls{"P750"});
    ticker.CompleteStage(u"stage 0");
    EXPECT_EQ(target.Log.Take(), Calls{"P1000"});
    ticker.Complete();
    EXPECT_EQ(target.Log.Take(), Calls{"P1000"});
}

TEST(ProgressTickerTest, TicksStopAtTheWeightAndPercentMayLowerTheStage) {
    RecordingSink target;
    CProgressTicker ticker(&target);
    ticker.AddStage(u"copy", 10);
    ticker.AddStage(u"other", 10);
    ticker.Begin();
    target.Log.Take();
    ticker.TickStage(u"copy", 4);
    ticker.TickStage(u"copy", 100);  // only 6 were left
    EXPECT_EQ(ticker.GetTotalDone(), 10u);
    ticker.TickStagePercent(u"copy", 0.5);
    EXPECT_EQ(ticker.GetTotalDone(), 5u);
    ticker.TickStagePercent(u"copy", 0.0);
    EXPECT_EQ(target.Log.Take(), (Calls{"P200", "P500", "P250", "P0"}));
}

TEST(ProgressTickerTest, FractionsOutsideZeroToOneDoNothingAtAll) {
    RecordingSink target;
    CProgressTicker ticker(&target);
    ticker.AddStage(u"a", 8);
    ticker.Begin();
    ticker.TickStage(u"a", 2);
    target.Log.Take();
    for (double fraction : {1.5, -0.1, std::nan(""), std::numeric_limits<double>::infinity()}) {
        ticker.TickStagePercent(u"a", fraction);
        EXPECT_EQ(target.Log.Take(), Calls{}) << fraction;
        EXPECT_EQ(ticker.GetTotalDone(), 2u) << fraction;
    }
}

TEST(ProgressTickerTest, TickBeforeBeginThrowsAndAddAfterBeginIsIgnored) {
    RecordingSink target;
    CProgressTicker ticker(&target);
    ticker.AddStage(u"a", 1);
    ExpectThrows<Base::InvalidOperationException>([&] { ticker.TickStage(u"a", 1); },
                                                  "Need to call Begin() first");
    ExpectThrows<Base::InvalidOperationException>([&] { ticker.TickStagePercent(u"a", 0.5); },
                                                  "Need to call Begin() first");
    ExpectThrows<Base::InvalidOperationException>([&] { ticker.CompleteStage(u"a"); },
                                                  "Need to call Begin() first");
    ticker.Begin();
    ticker.AddStage(u"late", 1000);
    EXPECT_EQ(ticker.GetStage(u"late"), nullptr);
    EXPECT_EQ(ticker.GetTotalWeight(), 1u);
    ticker.TickStage(u"late", 5);  // no such stage: only the report
    EXPECT_EQ(target.Log.Take(), (Calls{"R1000", "P0", "P0"}));
}

TEST(ProgressTickerTest, WithoutStagesThePositionStaysZero) {
    RecordingSink target;
    CProgressTicker ticker(&target);
    ticker.Begin();
    ticker.TickStage(u"anything", 50);
    ticker.TickStagePercent(u"anything", 1.0);
    EXPECT_EQ(target.Log.Take(), (Calls{"R1000", "P0", "P0", "P0"}));
}

struct NullCase {
    const char* name;
    std::function<void(CProgressTicker&)> call;
    std::string message;
};

class ProgressTickerNullTest : public ::testing::TestWithParam<NullCase> {};

TEST_P(ProgressTickerNullTest, NullNamesAreRefused) {
    CProgressTicker ticker(nullptr);
    ticker.Begin();
    ExpectThrows<Base::ArgumentNullException>([&] { GetParam().call(ticker); }, GetParam().message);
}

INSTANTIATE_TEST_SUITE_P(
    Calls, ProgressTickerNullTest,
    ::testing::Values(
        NullCase{"AddStage", [](CProgressTicker& t) { t.AddStage(nullptr, 1); }, "Argument Name is NULL"},
        NullCase{"TickStage", [](CProgressTicker& t) { t.TickStage(nullptr, 1); }, "Argument Name is NULL"},
        NullCase{"TickStagePercent", [](CProgressTicker& t) { t.TickStagePercent(nullptr, 0.5); },
                 "Argument Name is NULL"},
        NullCase{"CompleteStage", [](CProgressTicker& t) { t.CompleteStage(nullptr); }, "Argument Name is NULL"},
        NullCase{"StageName", [](CProgressTicker& t) { CProgressStage stage(&t, nullptr, 1); },
                 "Argument name is NULL"},
        NullCase{"StageTicker", [](CProgressTicker&) { CProgressStage stage(nullptr, u"x", 1); },
                 "Argument Ticker is NULL"},
        NullCase{"AdapterTarget", [](CProgressTicker&) { CProgressStageAdapter adapter(nullptr, 10); },
                 "Argument simpleProgress is NULL"}),
    [](const ::testing::TestParamInfo<NullCase>& info) { return std::string(info.param.name); });

TEST(ProgressTickerTest, NullNamesInLookupsCountAsNoneOrEmpty) {
    CProgressTicker ticker(nullptr);
    EXPECT_EQ(ticker.GetStage(nullptr), nullptr);
    EXPECT_EQ(ticker.GetStageProgress(nullptr), nullptr);
    ticker.AddStage(u"", 4);
    EXPECT_EQ(ticker.GetStage(nullptr), nullptr);
    EXPECT_NE(ticker.GetStageProgress(nullptr), nullptr);  // the empty name's stage
    ticker.Begin();
    ticker.TickStage(u"", 4);
    EXPECT_EQ(ticker.GetTotalDone(), 4u);
    ticker.ResetStage(nullptr);
    EXPECT_EQ(ticker.GetTotalDone(), 0u);
}

TEST(ProgressTickerTest, StagesTickTheirOwnNameAndForwardTexts) {
    RecordingSink target;
    CProgressTicker ticker(&target);
    ticker.AddStage(u"scan", 2);
    ticker.AddStage(u"copy", 8);
    ticker.Begin();
    target.Log.Take();

    Platform::ISimpleProgress* copy = ticker.GetStage(u"copy");
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(ticker.GetStage(u"missing"), nullptr);
    copy->Tick(4);
    copy->SetText(u"a.txt");
    ticker.SetSubText(u"sub");
    ticker.SetText(nullptr);
    auto* scan = dynamic_cast<CProgressStage*>(ticker.GetStage(u"scan"));
    ASSERT_NE(scan, nullptr);
    scan->TickPercent(0.5);
    EXPECT_EQ(scan->GetDone(), 1u);
    EXPECT_EQ(target.Log.Take(), (Calls{"P400", "T:a.txt", "U:sub", "T:(null)", "P500"}));
}

TEST(ProgressTickerTest, ResetStageRecomputesTheTotals) {
    RecordingSink target;
    CProgressTicker ticker(&target);
    ticker.AddStage(u"a", 6);
    ticker.AddStage(u"b", 4);
    ticker.Begin();
    ticker.TickStage(u"a", 6);
    ticker.TickStage(u"b", 2);
    target.Log.Take();
    ticker.ResetStage(u"a");
    EXPECT_EQ(ticker.GetTotalDone(), 2u);
    ticker.ResetStage(u"missing");  // changes nothing, still reports
    EXPECT_EQ(target.Log.Take(), (Calls{"P200", "P200"}));
}

TEST(ProgressTickerTest, ResetStageBeforeBeginDoesNotCountTheWeightsTwice) {
    RecordingSink target;
    CProgressTicker ticker(&target);
    ticker.AddStage(u"a", 1);
    ticker.AddStage(u"b", 1);
    ticker.ResetStage(u"a");  // allowed before Begin; sums the weights
    ticker.Begin();
    EXPECT_EQ(ticker.GetTotalWeight(), 2u);
    ticker.CompleteStage(u"a");
    ticker.CompleteStage(u"b");
    EXPECT_EQ(target.Log.Take(), (Calls{"P0", "R1000", "P0", "P500", "P1000"}));
}

TEST(ProgressTickerTest, AddStageReplacesAStageOfTheSameName) {
    RecordingSink target;
    CProgressTicker ticker(&target);
    ticker.AddStage(u"a", 100);
    Platform::ISimpleProgress* first = ticker.GetStage(u"a");
    ticker.AddStage(u"a", 4);
    ASSERT_NE(ticker.GetStage(u"a"), first);
    ticker.Begin();
    EXPECT_EQ(ticker.GetTotalWeight(), 4u);
    first->Tick(1);  // still valid; ticks the stage of its name
    EXPECT_EQ(ticker.GetTotalDone(), 1u);
}

TEST(ProgressTickerTest, NullTargetIsSkipped) {
    CProgressTicker ticker(nullptr);
    ticker.AddStage(u"a", 10);
    ticker.Begin();
    ticker.TickStage(u"a", 3);
    ticker.SetText(u"x");
    ticker.SetSubText(u"y");
    ticker.Complete();
    EXPECT_EQ(ticker.GetTotalDone(), 3u);
}

TEST(ProgressTickerTest, HugeWeightsStayWithinTheirStage) {
    RecordingSink target;
    CProgressTicker ticker(&target);
    const uint64_t huge = std::numeric_limits<uint64_t>::max();
    ticker.AddStage(u"big", huge);
    ticker.Begin();
    target.Log.Take();
    ticker.TickStagePercent(u"big", 1.0);
    EXPECT_EQ(ticker.GetTotalDone(), huge);
    ticker.TickStagePercent(u"big", 0.9999999999999999);
    EXPECT_LT(ticker.GetTotalDone(), huge);
    ticker.TickStage(u"big", huge);
    EXPECT_EQ(ticker.GetTotalDone(), huge);
    EXPECT_EQ(target.Log.Take(), (Calls{"P1000", "P999", "P1000"}));
}

// ---- The adapter ---------------------------------------------------------------------

TEST(ProgressStageAdapterTest, PositionsBecomeTicksThatNeverGoBack) {
    Base::SmartPtr<RecordingSimple> simple = new RecordingSimple();
    CProgressStageAdapter adapter(simple, 1000);
    adapter.SetRange(10);
    for (unsigned pos : {3u, 3u, 2u, 10u}) adapter.SetPosition(pos);
    EXPECT_EQ(simple->Log.Take(), (Calls{"K300", "K700"}));
    adapter.SetPosition(50);  // clamped to the range
    adapter.SetRange(20);     // the units passed on stay
    adapter.SetPosition(15);
    EXPECT_EQ(simple->Log.Take(), Calls{});
    EXPECT_EQ(adapter.GetReported(), 1000u);
}

TEST(ProgressStageAdapterTest, ZeroRangePassesNothingOn) {
    Base::SmartPtr<RecordingSimple> simple = new RecordingSimple();
    CProgressStageAdapter adapter(simple, 100);
    adapter.SetRange(0);
    adapter.SetPosition(0);
    adapter.SetPosition(7);
    EXPECT_EQ(simple->Log.Take(), Calls{});
    adapter.SetRange(4);
    adapter.SetPosition(1);
    EXPECT_EQ(simple->Log.Take(), Calls{"K25"});
}

TEST(ProgressStageAdapterTest, TextIsForwardedAndTheRestIgnored) {
    Base::SmartPtr<RecordingSimple> simple = new RecordingSimple();
    CProgressStageAdapter adapter(simple, 100);
    adapter.SetText(u"file");
    adapter.SetText(nullptr);
    adapter.SetSubText(u"no");
    adapter.SetStatus(1);
    EXPECT_EQ(simple->Log.Take(), (Calls{"T:file", "T:(null)"}));
}

TEST(ProgressStageAdapterTest, StageProgressDrivesItsStage) {
    RecordingSink target;
    CProgressTicker ticker(&target);
    ticker.AddStage(u"init", 1);
    ticker.AddStage(u"migrate", 3);
    EXPECT_EQ(ticker.GetStageProgress(u"missing"), nullptr);
    Base::SmartPtr<Platform::IProgress> migrate = ticker.GetStageProgress(u"migrate");
    ASSERT_NE(migrate, nullptr);
    ticker.Begin();
    target.Log.Take();
    migrate->SetRange(6);
    migrate->SetPosition(2);  // 1 of 3 units
    migrate->SetPosition(6);
    migrate->SetText(u"task");
    EXPECT_EQ(target.Log.Take(), (Calls{"P250", "P750", "T:task"}));
}

TEST(ProgressStageAdapterTest, AdapterThatOutlivesItsTickerDoesNothing) {
    RecordingSink target;
    Base::SmartPtr<Platform::IProgress> adapter;
    {
        CProgressTicker ticker(&target);
        ticker.AddStage(u"a", 10);
        adapter = ticker.GetStageProgress(u"a");
        ticker.Begin();
    }
    target.Log.Take();
    adapter->SetRange(2);
    adapter->SetPosition(1);
    adapter->SetText(u"late");
    EXPECT_EQ(target.Log.Take(), Calls{});
}

}  // namespace
