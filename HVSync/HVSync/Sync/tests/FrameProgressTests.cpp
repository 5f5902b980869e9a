// The run pages' frame progress: what a task's thread reports between two
// replays reaches the page's sink as its end state, in order, on the page's
// thread; a sink that runs an event loop gets later calls only after it
// returns; a detached one gets nothing more.
#include <QCoreApplication>
#include <QEventLoop>
#include <QObject>
#include <QThread>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Base/SmartPtr.h"
#include "Base/String.h"
#include "HVSync/Sync/FrameProgress.h"

namespace {

using HVShare::CFrameProgress;

// Writes each call down as a line, with the thread it came on.
class RecordingSink : public Platform::IProgress {
public:
    void SetRange(unsigned int max) override { Add("range " + std::to_string(max)); }
    void SetPosition(unsigned int pos) override { Add("position " + std::to_string(pos)); }
    void SetText(const char16_t* text) override { Add("text " + Show(text)); }
    void SetSubText(const char16_t* text) override { Add("subtext " + Show(text)); }
    void SetStatus(int result) override {
        Add("status " + std::to_string(result));
        const std::function<void()> once = std::move(onStatus);  // for the first status only
        onStatus = nullptr;
        if (once) once();
    }

    std::vector<std::string> calls;
    bool offThread = false;  // a call came on another thread than the owner's
    std::function<void()> onStatus;  // run inside the next SetStatus

private:
    static std::string Show(const char16_t* text) {
        return text ? "\"" + Base::String(text).ToUtf8String() + "\"" : std::string("null");
    }
    void Add(std::string line) {
        if (QThread::currentThread() != QCoreApplication::instance()->thread()) offThread = true;
        calls.push_back(std::move(line));
    }
};

// Handles the owner's events until `done` (a gate: the replay's own posted
// event or frame timer lets it through).
bool PumpUntil(const std::function<bool()>& done) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
    }
    return true;
}

// Runs `report` on a thread of its own and waits for it: every call is noted
// before the owner's thread replays any of them.
void ReportOnAnotherThread(CFrameProgress* progress, const std::function<void(CFrameProgress*)>& report) {
    std::thread worker([&] { report(progress); });
    worker.join();
}

std::vector<std::string> Lines(std::initializer_list<const char*> lines) { return {lines.begin(), lines.end()}; }

TEST(FrameProgress, CallsBetweenTwoReplaysReachTheSinkAsTheirEndStateInOrder) {
    QObject owner;
    Base::SmartPtr<RecordingSink> sink = new RecordingSink();
    Base::SmartPtr<CFrameProgress> progress = new CFrameProgress(&owner, sink.Get());
    ReportOnAnotherThread(progress.Get(), [](CFrameProgress* p) {
        p->SetRange(400);
        p->SetText(u"a");
        for (unsigned i = 1; i <= 200; ++i) p->SetPosition(i);
        p->SetText(u"b");
        p->SetSubText(u"s1");
        p->SetRange(100);  // the position before a range is kept (the bar resets against it)
        p->SetPosition(50);
        p->SetPosition(60);
        p->SetText(u"c");  // texts do not end at a range
        p->SetStatus(1);   // ... but at a status: what follows comes after it
        p->SetText(nullptr);
        p->SetPosition(7);
        p->SetSubText(u"s2");
        p->SetSubText(u"s3");
    });
    ASSERT_TRUE(PumpUntil([&] { return sink->calls.size() >= 10; }));
    EXPECT_EQ(sink->calls, Lines({"range 400", "text \"c\"", "position 200", "subtext \"s1\"", "range 100",
                                  "position 60", "status 1", "text null", "position 7", "subtext \"s3\""}));
    EXPECT_FALSE(sink->offThread);
    progress->Detach();
}

TEST(FrameProgress, LaterCallsFollowInTheNextReplays) {
    QObject owner;
    Base::SmartPtr<RecordingSink> sink = new RecordingSink();
    Base::SmartPtr<CFrameProgress> progress = new CFrameProgress(&owner, sink.Get());
    // Each batch is reported after the one before it has been replayed.
    for (unsigned batch = 1; batch <= 3; ++batch) {
        ReportOnAnotherThread(progress.Get(), [batch](CFrameProgress* p) {
            p->SetPosition(batch * 10);
            p->SetPosition(batch * 10 + 1);
            p->SetText(Base::String::Format(u"file %d", static_cast<int>(batch)).c_str());
        });
        ASSERT_TRUE(PumpUntil([&] { return sink->calls.size() >= batch * 2; })) << "batch " << batch;
    }
    EXPECT_EQ(sink->calls, Lines({"position 11", "text \"file 1\"", "position 21", "text \"file 2\"", "position 31",
                                  "text \"file 3\""}));
    EXPECT_FALSE(sink->offThread);
    progress->Detach();
}

TEST(FrameProgress, ASinkRunningAnEventLoopGetsLaterCallsOnlyAfterItReturns) {
    QObject owner;
    Base::SmartPtr<RecordingSink> sink = new RecordingSink();
    Base::SmartPtr<CFrameProgress> progress = new CFrameProgress(&owner, sink.Get());
    std::thread worker;
    size_t seenInLoop = 0;
    sink->onStatus = [&] {
        // As a message box does: an event loop of its own, while the task
        // goes on reporting. Nothing is replayed into the sink meanwhile.
        std::atomic<bool> reported{false};
        worker = std::thread([&] {
            progress->SetText(u"after the status");
            progress->SetStatus(2);
            reported = true;
        });
        while (!reported) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        worker.join();
        for (int i = 0; i < 5; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents);
        seenInLoop = sink->calls.size();
        sink->calls.push_back("(the sink's loop ends)");
    };
    ReportOnAnotherThread(progress.Get(), [](CFrameProgress* p) {
        p->SetText(u"before");
        p->SetStatus(1);
    });
    ASSERT_TRUE(PumpUntil([&] { return sink->calls.size() >= 5; }));
    EXPECT_EQ(seenInLoop, 2u);
    EXPECT_EQ(sink->calls, Lines({"text \"before\"", "status 1", "(the sink's loop ends)", "text \"after the status\"",
                                  "status 2"}));
    progress->Detach();
}

TEST(FrameProgress, ADetachedProgressReachesNeitherTheSinkNorTheOwner) {
    Base::SmartPtr<RecordingSink> sink = new RecordingSink();
    Base::SmartPtr<CFrameProgress> progress;
    {
        auto owner = std::make_unique<QObject>();
        progress = new CFrameProgress(owner.get(), sink.Get());
        // One replay done, so that the frame timer exists too.
        ReportOnAnotherThread(progress.Get(), [](CFrameProgress* p) { p->SetPosition(1); });
        ASSERT_TRUE(PumpUntil([&] { return sink->calls.size() == 1; }));
        ReportOnAnotherThread(progress.Get(), [](CFrameProgress* p) { p->SetPosition(2); });
        progress->Detach();
    }
    // The owner is gone; the task's thread may still report.
    ReportOnAnotherThread(progress.Get(), [](CFrameProgress* p) {
        p->SetText(u"late");
        p->SetStatus(1);
    });
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents);
    progress->Replay();
    EXPECT_EQ(sink->calls, Lines({"position 1"}));
}

}  // namespace
