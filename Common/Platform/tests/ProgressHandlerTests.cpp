// CProgressHandler, CProgressInfo and the progress message: records posted
// to real (in-memory) windows of the message registry, replayed on the
// window's thread into its own sink.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Base/SmartPtr.h"
#include "OsLayer/Sync/Messages.h"
#include "Platform/ProgressHandler.h"
#include "ProgressTestSupport.h"

namespace {

using Platform::CProgressHandler;
using Platform::CProgressInfo;
using progresstest::ExpectThrows;
using progresstest::RecordingSink;
using progresstest::TestWindow;
using Calls = std::vector<std::string>;

// Every test checks at its end that no record is left alive.
class ProgressHandlerTest : public ::testing::Test {
protected:
    void SetUp() override { m_Baseline = CProgressInfo::GetLiveCount(); }
    void TearDown() override { EXPECT_EQ(CProgressInfo::GetLiveCount(), m_Baseline) << "a record leaked"; }
    int32_t Live() const { return CProgressInfo::GetLiveCount() - m_Baseline; }

private:
    int32_t m_Baseline = 0;
};

TEST_F(ProgressHandlerTest, EachCallReachesTheWindowAsOneRecordInOrder) {
    TestWindow window;
    Base::SmartPtr<CProgressHandler> handler = new CProgressHandler();
    handler->AddWindow(window.Hwnd());
    EXPECT_EQ(window.Pump(), Calls{});  // nothing to catch up on

    handler->SetRange(200);
    handler->SetPosition(5);
    handler->SetText(u"Copying");
    handler->SetSubText(u"a.txt");
    handler->SetPosition(6);
    handler->SetStatus(1);
    EXPECT_EQ(Os::PendingMessageCount(window.Hwnd()), 6u);
    EXPECT_EQ(Live(), 6);
    EXPECT_EQ(window.Pump(), (Calls{"R200", "P5", "T:Copying", "U:a.txt", "P6", "S1"}));
    EXPECT_EQ(Live(), 0);
}

TEST_F(ProgressHandlerTest, NullTextsArriveAsNullNotEmpty) {
    TestWindow window;
    Base::SmartPtr<CProgressHandler> handler = new CProgressHandler();
    handler->AddWindow(window.Hwnd());
    handler->SetText(nullptr);
    handler->SetSubText(nullptr);
    handler->SetText(u"");
    EXPECT_EQ(window.Pump(), (Calls{"T:(null)", "U:(null)", "T:"}));
}

// A window added after the work began is brought up to date with range
// (unless 0), position (unless 0) and status (if set since the last
// SetRange), in that order, and never with a text.
struct CatchUpCase {
    const char* name;
    std::function<void(CProgressHandler&)> before;
    Calls expected;
};

class ProgressCatchUpTest : public ProgressHandlerTest, public ::testing::WithParamInterface<CatchUpCase> {};

TEST_P(ProgressCatchUpTest, LateWindowReceivesTheRememberedState) {
    Base::SmartPtr<CProgressHandler> handler = new CProgressHandler();
    GetParam().before(*handler);
    TestWindow window;
    handler->AddWindow(window.Hwnd());
    EXPECT_EQ(window.Pump(), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ProgressCatchUpTest,
    ::testing::Values(
        CatchUpCase{"NothingYet", [](CProgressHandler&) {}, {}},
        CatchUpCase{"RangePositionTextStatus",
                    [](CProgressHandler& h) {
                        h.SetRange(50);
                        h.SetPosition(20);
                        h.SetText(u"working");
                        h.SetSubText(u"detail");
                        h.SetStatus(7);
                    },
                    {"R50", "P20", "S7"}},
        CatchUpCase{"StatusBeforeRangeIsForgotten",
                    [](CProgressHandler& h) {
                        h.SetRange(10);
                        h.SetPosition(3);
                        h.SetStatus(1);
                        h.SetRange(40);
                    },
                    {"R40", "P3"}},
        CatchUpCase{"ZeroRangeAndPositionAreNotSent",
                    [](CProgressHandler& h) {
                        h.SetRange(0);
                        h.SetPosition(0);
                        h.SetStatus(0);
                    },
                    {"S0"}},
        CatchUpCase{"LastValuesOnly",
                    [](CProgressHandler& h) {
                        h.SetRange(5);
                        h.SetPosition(1);
                        h.SetPosition(4);
                        h.SetRange(9);
                    },
                    {"R9", "P4"}}),
    [](const ::testing::TestParamInfo<CatchUpCase>& info) { return std::string(info.param.name); });

TEST_F(ProgressHandlerTest, EveryWindowGetsItsOwnRecordAndGoneWindowsAreSkipped) {
    TestWindow first, second, gone;
    const Os::HWND goneHwnd = gone.Hwnd();
    Base::SmartPtr<CProgressHandler> handler = new CProgressHandler();
    handler->AddWindow(first.Hwnd());
    handler->AddWindow(goneHwnd);
    handler->AddWindow(second.Hwnd());
    gone.Close();

    handler->SetPosition(8);
    EXPECT_EQ(Live(), 2);  // nothing was made for the window that is gone
    EXPECT_EQ(first.Pump(), Calls{"P8"});
    EXPECT_EQ(second.Pump(), Calls{"P8"});
    EXPECT_EQ(handler->PostPosition(goneHwnd, 1), 0);
    EXPECT_EQ(handler->PostStatus(first.Hwnd(), 3), 1);
    EXPECT_EQ(first.Pump(), Calls{"S3"});
}

TEST_F(ProgressHandlerTest, RecordsOfAWindowThatGoesAwayBeforeDispatchAreFreed) {
    TestWindow window;
    Base::SmartPtr<CProgressHandler> handler = new CProgressHandler();
    handler->AddWindow(window.Hwnd());
    handler->SetRange(10);
    handler->SetText(u"never shown");
    EXPECT_EQ(Live(), 2);
    window.Close();  // undelivered records go with the window
    EXPECT_EQ(Live(), 0);
    handler->SetStatus(1);  // the window is gone: skipped
    EXPECT_EQ(Live(), 0);
    EXPECT_EQ(window.Sink.Log.Calls(), Calls{});
}

TEST_F(ProgressHandlerTest, RemoveWindowTakesOffOneEntry) {
    TestWindow window;
    Base::SmartPtr<CProgressHandler> handler = new CProgressHandler();
    handler->AddWindow(window.Hwnd());
    handler->AddWindow(window.Hwnd());
    handler->SetPosition(1);
    EXPECT_EQ(window.Pump(), (Calls{"P1", "P1"}));
    handler->RemoveWindow(window.Hwnd());
    EXPECT_EQ(handler->GetWindowCount(), 1);
    handler->SetPosition(2);
    EXPECT_EQ(window.Pump(), Calls{"P2"});
    handler->RemoveWindow(window.Hwnd());
    handler->RemoveWindow(window.Hwnd());  // nothing left to remove
    EXPECT_EQ(handler->GetWindowCount(), 0);
    handler->SetPosition(3);
    EXPECT_EQ(window.Pump(), Calls{});
}

TEST_F(ProgressHandlerTest, WindowMayRemoveItselfWhileARecordIsDelivered) {
    // An immediate window runs its handler inside the post, under the
    // handler's lock; the fan-out re-reads the count after every window.
    Base::SmartPtr<CProgressHandler> handler = new CProgressHandler();
    struct SelfRemoving : public RecordingSink {
        CProgressHandler* handler = nullptr;
        Os::HWND self = 0;
        void SetPosition(unsigned int pos) override {
            RecordingSink::SetPosition(pos);
            handler->RemoveWindow(self);
        }
    } sink;
    sink.handler = handler.Get();
    Os::HWND immediate =
        Os::RegisterWindow(std::make_shared<progresstest::ProgressWindow>(&sink), Os::DispatchMode::Immediate);
    sink.self = immediate;
    TestWindow second;
    handler->AddWindow(immediate);
    handler->AddWindow(second.Hwnd());
    handler->SetPosition(4);
    EXPECT_EQ(sink.Log.Calls(), Calls{"P4"});
    EXPECT_EQ(handler->GetWindowCount(), 1);
    second.Pump();
    handler->SetPosition(5);
    EXPECT_EQ(sink.Log.Calls(), Calls{"P4"});
    EXPECT_EQ(second.Pump(), Calls{"P5"});
    Os::UnregisterWindow(immediate);
}

TEST_F(ProgressHandlerTest, MessageCarriesTheRecordAddressAndNothingElse) {
    struct Capture : public Os::MessageTarget {
        Win32::WPARAM wParam = 0;
        Win32::LPARAM lParam = -1;
        Win32::UINT msg = 0;
        Win32::WPARAM recordAddress = 1;
        Win32::LRESULT HandleMessage(Os::Message& m) override {
            msg = m.msg;
            wParam = m.wParam;
            lParam = m.lParam;
            recordAddress = reinterpret_cast<Win32::WPARAM>(dynamic_cast<CProgressInfo*>(m.payload.get()));
            return 0;  // leaves the payload: the registry frees it
        }
    };
    auto capture = std::make_shared<Capture>();
    Os::HWND hwnd = Os::RegisterWindow(capture);
    Base::SmartPtr<CProgressHandler> handler = new CProgressHandler();
    ASSERT_EQ(handler->PostRange(hwnd, 77), 1);
    Os::DispatchMessages(hwnd);
    EXPECT_EQ(capture->msg, 1225u);
    EXPECT_EQ(capture->lParam, 0);
    EXPECT_NE(capture->wParam, 0u);
    EXPECT_EQ(capture->wParam, capture->recordAddress);
    EXPECT_EQ(Live(), 0);
    Os::UnregisterWindow(hwnd);
}

TEST_F(ProgressHandlerTest, TakeProgressInfoRefusesForeignMessages) {
    struct Other : public Os::MessagePayload {};
    Os::Message wrongNumber{1, 1226, 0, 0, nullptr};
    EXPECT_EQ(CProgressHandler::TakeProgressInfo(wrongNumber), nullptr);

    Os::Message foreignPayload{1, Platform::WM_PROGRESS_INFO, 0, 0, std::make_unique<Other>()};
    EXPECT_EQ(CProgressHandler::TakeProgressInfo(foreignPayload), nullptr);
    EXPECT_NE(foreignPayload.payload, nullptr);

    auto* info = new CProgressInfo();
    Os::Message wrongAddress{1, Platform::WM_PROGRESS_INFO, 12345, 0, Os::PayloadPtr(info)};
    EXPECT_EQ(CProgressHandler::TakeProgressInfo(wrongAddress), nullptr);
    EXPECT_NE(wrongAddress.payload, nullptr);  // still owned by the message

    RecordingSink sink;
    EXPECT_EQ(CProgressHandler::HandleProgressMessage(&sink, wrongAddress), 0);
    EXPECT_EQ(sink.Log.Calls(), Calls{});
}

// DispatchProgressMessage by record type.
struct DispatchCase {
    int32_t type;
    int expectedResult;
    Calls expectedCalls;
};

class DispatchProgressMessageTest : public ProgressHandlerTest,
                                    public ::testing::WithParamInterface<DispatchCase> {};

TEST_P(DispatchProgressMessageTest, CallsTheSinkAndDeletesKnownTypes) {
    RecordingSink sink;
    auto* info = new CProgressInfo();
    info->Type = GetParam().type;
    info->Value = 42;
    info->Text = Base::String(u"hello");
    info->Status = -3;
    EXPECT_EQ(Live(), 1);
    EXPECT_EQ(CProgressHandler::DispatchProgressMessage(&sink, info), GetParam().expectedResult);
    EXPECT_EQ(sink.Log.Calls(), GetParam().expectedCalls);
    if (GetParam().expectedResult == 0) {
        EXPECT_EQ(Live(), 1);  // the caller still owns it
        delete info;
    }
    EXPECT_EQ(Live(), 0);
}

INSTANTIATE_TEST_SUITE_P(Types, DispatchProgressMessageTest,
                         ::testing::Values(DispatchCase{0, 1, {}}, DispatchCase{1, 1, {"R42"}},
                                           DispatchCase{2, 1, {"P42"}}, DispatchCase{3, 1, {"T:hello"}},
                                           DispatchCase{4, 1, {"U:hello"}}, DispatchCase{5, 1, {"S-3"}},
                                           DispatchCase{6, 0, {}}, DispatchCase{-1, 0, {}}));

TEST_F(ProgressHandlerTest, DispatchRefusesNullArguments) {
    RecordingSink sink;
    ExpectThrows<Base::ArgumentNullException>(
        [&] { CProgressHandler::DispatchProgressMessage(&sink, nullptr); }, "Argument Info is NULL");
    auto* info = new CProgressInfo();
    ExpectThrows<Base::ArgumentNullException>(
        [&] { CProgressHandler::DispatchProgressMessage(nullptr, info); }, "Argument Progress is NULL");
    EXPECT_EQ(Live(), 1);  // not taken over
    delete info;
}

TEST_F(ProgressHandlerTest, RecordIsDeletedWhenTheSinkThrows) {
    struct Throwing : public RecordingSink {
        void SetRange(unsigned int) override {
            HV_THROW(new Base::InvalidOperationException(u"sink failed"));
        }
    } sink;
    auto* info = new CProgressInfo();
    info->Type = CProgressInfo::TypeRange;
    ExpectThrows<Base::InvalidOperationException>(
        [&] { CProgressHandler::DispatchProgressMessage(&sink, info); }, "sink failed");
    EXPECT_EQ(Live(), 0);
}

// A worker reports while the window's thread replays and a second window
// joins in the middle: each window sees an order the worker produced.
TEST_F(ProgressHandlerTest, WorkerThreadReportsWhileWindowsJoinAndDispatch) {
    constexpr unsigned kSteps = 400;
    Base::SmartPtr<CProgressHandler> handler = new CProgressHandler();
    TestWindow early, late;
    handler->AddWindow(early.Hwnd());

    std::atomic<bool> halfway{false};
    std::thread worker([&] {
        handler->SetRange(kSteps);
        for (unsigned i = 1; i <= kSteps; ++i) {
            handler->SetPosition(i);
            if (i == kSteps / 2) halfway = true;
            if (i % 50 == 0) handler->SetText(u"step");
        }
        handler->SetStatus(1);
    });
    std::thread joiner([&] {
        while (!halfway) std::this_thread::yield();
        handler->AddWindow(late.Hwnd());
    });

    Calls earlyCalls;
    auto pumpEarly = [&] {
        auto more = early.Pump();
        earlyCalls.insert(earlyCalls.end(), more.begin(), more.end());
    };
    while (earlyCalls.empty() || earlyCalls.back() != "S1") {
        pumpEarly();
        std::this_thread::yield();
    }
    worker.join();
    joiner.join();
    pumpEarly();

    // The early window saw everything, in order.
    ASSERT_EQ(earlyCalls.size(), 1u + kSteps + kSteps / 50 + 1u);
    EXPECT_EQ(earlyCalls.front(), "R" + std::to_string(kSteps));
    unsigned expectedPos = 1;
    for (size_t i = 1; i + 1 < earlyCalls.size(); ++i) {
        if (earlyCalls[i] == "T:step") continue;
        EXPECT_EQ(earlyCalls[i], "P" + std::to_string(expectedPos));
        ++expectedPos;
    }

    // The late window: its catch-up (range first), then positions that never
    // go back, then the status last.
    Calls lateCalls = late.Pump();
    ASSERT_GE(lateCalls.size(), 2u);
    EXPECT_EQ(lateCalls.front(), "R" + std::to_string(kSteps));
    EXPECT_EQ(lateCalls.back(), "S1");
    unsigned last = 0;
    for (size_t i = 1; i + 1 < lateCalls.size(); ++i) {
        if (lateCalls[i] == "T:step") continue;
        ASSERT_EQ(lateCalls[i][0], 'P') << lateCalls[i];
        unsigned pos = static_cast<unsigned>(std::stoul(lateCalls[i].substr(1)));
        EXPECT_GT(pos, last);
        last = pos;
    }
    EXPECT_EQ(last, kSteps);
}

}  // namespace
