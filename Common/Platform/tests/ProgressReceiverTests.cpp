// CProgressReceiver: the latest values for a reader that polls.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "Base/SmartPtr.h"
#include "Platform/Progress.h"

namespace {

using Platform::CProgressReceiver;

TEST(ProgressReceiverTest, NewReceiverIsIdleWithEmptyText) {
    Base::SmartPtr<CProgressReceiver> receiver = new CProgressReceiver();
    EXPECT_EQ(receiver->IsCompleted(), 1);
    EXPECT_FALSE(receiver->GetText().IsNull());
    EXPECT_EQ(receiver->GetText(), u"");
    EXPECT_EQ(receiver->GetRange(), 0u);
    EXPECT_EQ(receiver->GetPosition(), 0u);
    EXPECT_EQ(receiver->GetStatus(), 0);
}

TEST(ProgressReceiverTest, ResetStartsARunThatSetStatusEnds) {
    Base::SmartPtr<CProgressReceiver> receiver = new CProgressReceiver();
    receiver->SetRange(100);
    receiver->SetPosition(30);
    receiver->SetText(u"Buffering");
    receiver->SetStatus(5);

    receiver->Reset();
    EXPECT_EQ(receiver->IsCompleted(), 0);
    EXPECT_EQ(receiver->GetRange(), 0u);
    EXPECT_EQ(receiver->GetPosition(), 0u);
    EXPECT_EQ(receiver->GetStatus(), 0);
    EXPECT_FALSE(receiver->GetText().IsNull());
    EXPECT_EQ(receiver->GetText(), u"");

    receiver->SetRange(10);
    receiver->SetPosition(4);
    receiver->SetText(u"file.bin");
    receiver->SetSubText(u"ignored");
    EXPECT_EQ(receiver->IsCompleted(), 0);
    EXPECT_EQ(receiver->GetText(), u"file.bin");
    EXPECT_EQ(receiver->GetRange(), 10u);
    EXPECT_EQ(receiver->GetPosition(), 4u);

    receiver->SetStatus(-2);
    EXPECT_EQ(receiver->IsCompleted(), 1);
    EXPECT_EQ(receiver->GetStatus(), -2);
}

TEST(ProgressReceiverTest, NullTextIsKeptAsNull) {
    Base::SmartPtr<CProgressReceiver> receiver = new CProgressReceiver();
    receiver->SetText(nullptr);
    EXPECT_TRUE(receiver->GetText().IsNull());
    receiver->SetText(u"x");
    EXPECT_EQ(receiver->GetText(), u"x");
}

TEST(ProgressReceiverTest, ReaderOnAnotherThreadSeesConsistentValues) {
    Base::SmartPtr<CProgressReceiver> receiver = new CProgressReceiver();
    receiver->Reset();
    constexpr unsigned kSteps = 2000;
    std::thread writer([&] {
        receiver->SetRange(kSteps);
        for (unsigned i = 1; i <= kSteps; ++i) {
            receiver->SetPosition(i);
            if (i % 100 == 0) receiver->SetText(i % 200 == 0 ? u"even" : u"odd");
        }
        receiver->SetStatus(1);
    });
    unsigned last = 0;
    while (!receiver->IsCompleted()) {
        unsigned pos = receiver->GetPosition();
        EXPECT_GE(pos, last);  // positions only move forward
        last = pos;
        Base::String text = receiver->GetText();
        EXPECT_TRUE(text == u"" || text == u"even" || text == u"odd");
    }
    writer.join();
    EXPECT_EQ(receiver->GetPosition(), kSteps);
    EXPECT_EQ(receiver->GetText(), u"even");
    EXPECT_EQ(receiver->GetStatus(), 1);
}

}  // namespace
