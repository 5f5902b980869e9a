// The copy pipeline driven directly: what its copies show reaches the run's
// thread in walk order, the call gate repeats a failed call alone, a lost
// link in one copy ends the pass, and a pass cut short or cancelled waits for
// every copy in flight. The copies are scripted; the steps are ordered by
// latches, never by time.
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "Base/Exception.h"
#include "OrvelleLib/Sync/CopyPipeline.h"
#include "OrvelleTestSupport.h"
#include "Watchdog.h"

using namespace OrvelleLib;
using Base::String;

namespace {

// A flag threads wait for.
class Latch {
public:
    void Open() {
        std::lock_guard<std::mutex> g(m_lock);
        m_open = true;
        m_changed.notify_all();
    }
    void Wait() {
        std::unique_lock<std::mutex> l(m_lock);
        m_changed.wait(l, [&] { return m_open; });
    }
    bool IsOpen() {
        std::lock_guard<std::mutex> g(m_lock);
        return m_open;
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    bool m_open = false;
};

// Waits until `count` threads have arrived.
class Meeting {
public:
    explicit Meeting(int count) : m_left(count) {}
    void Arrive() {
        std::unique_lock<std::mutex> l(m_lock);
        if (--m_left <= 0) m_changed.notify_all();
        m_changed.wait(l, [&] { return m_left <= 0; });
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    int m_left;
};

std::string Utf8(const String& s) { return orvtest::Utf8(s); }

// Runs each copy with the script of its name; records what the run's thread
// was shown.
class ScriptedHost : public ICopyPipelineHost {
public:
    std::map<std::string, std::function<void(FileCopy&)>> scripts;
    std::function<void(FileCopy&)> otherwise;
    CCopyPipeline* pipeline = nullptr;

    void RunCopy(FileCopy& copy, uint8_t* buffer) override {
        EXPECT_NE(buffer, nullptr);
        ++ran;
        auto it = scripts.find(Utf8(copy.sourcePath));
        if (it != scripts.end())
            it->second(copy);
        else if (otherwise)
            otherwise(copy);
    }
    void ApplySteps(const FileCopy& copy, const std::vector<CopyStep>& steps) override {
        std::lock_guard<std::mutex> g(m_lock);
        for (const CopyStep& step : steps) {
            const char* kind = step.kind == CopyStep::Text   ? "text"
                               : step.kind == CopyStep::Tick ? "tick"
                               : step.success                ? "entry"
                                                             : "failed";
            shown.push_back(Utf8(copy.sourcePath) + " " + kind + " " + std::to_string(step.bytes));
            threads.push_back(std::this_thread::get_id());
        }
        m_changed.notify_all();
    }
    // Waits until the run's thread has been shown `what`.
    void AwaitShown(const std::string& what) {
        std::unique_lock<std::mutex> l(m_lock);
        m_changed.wait(l, [&] { return std::find(shown.begin(), shown.end(), what) != shown.end(); });
    }
    std::vector<std::string> Shown() {
        std::lock_guard<std::mutex> g(m_lock);
        return shown;
    }
    std::vector<std::thread::id> Threads() {
        std::lock_guard<std::mutex> g(m_lock);
        return threads;
    }

    // Steps a copy keeps.
    void Text(FileCopy& copy) { pipeline->AddStep(copy, {CopyStep::Text, 0, 0, 0, 0}); }
    void Tick(FileCopy& copy, uint64_t bytes) { pipeline->AddStep(copy, {CopyStep::Tick, bytes, 0, 0, 0}); }
    void Entry(FileCopy& copy, uint64_t bytes) { pipeline->AddStep(copy, {CopyStep::Entry, bytes, 1, 0, 0}); }
    void Failure(FileCopy& copy) { pipeline->AddStep(copy, {CopyStep::Entry, 0, 0, 0, 0}); }

    std::atomic<int> ran{0};

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<std::string> shown;
    std::vector<std::thread::id> threads;
};

class CopyPipelineTest : public ::testing::Test {
protected:
    std::unique_ptr<CCopyPipeline> Make(int limit) {
        auto p = std::make_unique<CCopyPipeline>(limit, 4096, m_host);
        m_host.pipeline = p.get();
        return p;
    }
    // A copy named `name` (its temporary name too, unless given).
    std::shared_ptr<FileCopy> Copy(const std::string& name, const std::string& temporary = {}) {
        auto c = std::make_shared<FileCopy>();
        c->destFs = &m_fs;
        c->sourcePath = String(std::u16string(name.begin(), name.end()));
        const std::string t = temporary.empty() ? name : temporary;
        c->temporaryPath = String(std::u16string(t.begin(), t.end()));
        return c;
    }

    hvtest::Watchdog m_watchdog;
    orvtest::FakeFileSystem m_fs;
    ScriptedHost m_host;
};

TEST_F(CopyPipelineTest, StepsReachTheRunsThreadInWalkOrderWhateverOrderTheCopiesEndIn) {
    // Each copy ends only after the one the walk met after it: they end in
    // the reverse of walk order.
    constexpr int n = 6;
    std::vector<Latch> ended(n);
    std::mutex orderLock;
    std::vector<int> endOrder;
    for (int k = 0; k < n; ++k)
        m_host.scripts["c" + std::to_string(k)] = [&, k](FileCopy& copy) {
            m_host.Text(copy);
            if (k + 1 < n) ended[k + 1].Wait();
            m_host.Entry(copy, static_cast<uint64_t>(k));
            {
                std::lock_guard<std::mutex> g(orderLock);
                endOrder.push_back(k);
            }
            ended[k].Open();
        };
    auto pipeline = Make(8);
    for (int k = 0; k < n; ++k) ASSERT_TRUE(pipeline->Start(Copy("c" + std::to_string(k))));
    pipeline->Retire(true);
    pipeline->Stop();

    EXPECT_EQ(endOrder, (std::vector<int>{5, 4, 3, 2, 1, 0}));
    std::vector<std::string> expected;
    for (int k = 0; k < n; ++k) {
        expected.push_back("c" + std::to_string(k) + " text 0");
        expected.push_back("c" + std::to_string(k) + " entry " + std::to_string(k));
    }
    EXPECT_EQ(m_host.Shown(), expected);
    for (std::thread::id id : m_host.Threads()) EXPECT_EQ(id, std::this_thread::get_id());
}

TEST_F(CopyPipelineTest, TheFirstCopyInWalkOrderShowsItsStepsWhileItRuns) {
    // The first copy goes on only once its tick has been shown; the one
    // after it finishes at once but is shown only after the first.
    m_host.scripts["large"] = [&](FileCopy& copy) {
        m_host.Tick(copy, 100);
        m_host.AwaitShown("large tick 100");
        m_host.Entry(copy, 100);
    };
    m_host.scripts["small"] = [&](FileCopy& copy) { m_host.Entry(copy, 1); };
    auto pipeline = Make(4);
    ASSERT_TRUE(pipeline->Start(Copy("large")));
    ASSERT_TRUE(pipeline->Start(Copy("small")));
    pipeline->Retire(true);
    pipeline->Stop();
    EXPECT_EQ(m_host.Shown(), (std::vector<std::string>{"large tick 100", "large entry 100", "small entry 1"}));
}

TEST_F(CopyPipelineTest, NoMoreThanTheLimitRunAtOnceAndNeverTwoWithOneTemporaryName) {
    // Many short copies over four temporary names, started as fast as the
    // pipeline takes them.
    constexpr int n = 120, limit = 3;
    std::mutex lock;
    int running = 0, mostRunning = 0;
    std::map<std::string, int> byName;
    int mostByName = 0;
    m_host.otherwise = [&](FileCopy& copy) {
        const std::string name = Utf8(copy.temporaryPath);
        {
            std::lock_guard<std::mutex> g(lock);
            mostRunning = std::max(mostRunning, ++running);
            mostByName = std::max(mostByName, ++byName[name]);
        }
        std::this_thread::yield();
        m_host.Entry(copy, 0);
        std::lock_guard<std::mutex> g(lock);
        --running;
        --byName[name];
    };
    auto pipeline = Make(limit);
    std::vector<std::string> expected;
    for (int k = 0; k < n; ++k) {
        const std::string name = "c" + std::to_string(k);
        ASSERT_TRUE(pipeline->Start(Copy(name, "t" + std::to_string(k % 4))));
        expected.push_back(name + " entry 0");
    }
    pipeline->Retire(true);
    pipeline->Stop();
    EXPECT_LE(mostRunning, limit);
    EXPECT_EQ(mostByName, 1);
    EXPECT_EQ(m_host.Shown(), expected);
    EXPECT_EQ(m_host.ran.load(), n);
}

TEST_F(CopyPipelineTest, ALostLinkInOneCopyIsThrownOnceTheCopiesBesideItHaveEndedAndApplied) {
    // Four copies in flight at once; the second and the fourth lose the link.
    // The others end after the first failure, and what they did is shown.
    Meeting allInside(4);
    Latch firstFailed;
    auto survives = [&](FileCopy& copy) {
        m_host.Text(copy);
        allInside.Arrive();
        firstFailed.Wait();
        m_host.Entry(copy, 7);
    };
    m_host.scripts["c0"] = survives;
    m_host.scripts["c2"] = survives;
    m_host.scripts["c1"] = [&](FileCopy&) {
        allInside.Arrive();
        firstFailed.Open();
        HV_THROW(new Base::IOException(u"link lost in c1"));
    };
    m_host.scripts["c3"] = [&](FileCopy&) {
        allInside.Arrive();
        firstFailed.Wait();
        HV_THROW(new Base::IOException(u"link lost in c3"));
    };
    auto pipeline = Make(4);
    for (int k = 0; k < 4; ++k) ASSERT_TRUE(pipeline->Start(Copy("c" + std::to_string(k))));
    std::string thrown;
    try {
        pipeline->Retire(true);
    } catch (Base::IOException* e) {
        thrown = Utf8(e->get_Message());
        delete e;
    }
    pipeline->Stop();
    EXPECT_EQ(thrown, "link lost in c1");
    // The others show all they did, in walk order (a lost copy shows what it
    // kept only while it is the first in walk order: these kept nothing).
    EXPECT_EQ(m_host.Shown(), (std::vector<std::string>{"c0 text 0", "c0 entry 7", "c2 text 0", "c2 entry 7"}));
}

TEST_F(CopyPipelineTest, ALostLinkStartsNoFurtherCopy) {
    // One copy at a time: the next Start waits for room, meets the failure
    // and throws it instead of starting its copy.
    m_host.scripts["c0"] = [&](FileCopy&) { HV_THROW(new Base::IOException(u"link lost in c0")); };
    auto pipeline = Make(1);
    ASSERT_TRUE(pipeline->Start(Copy("c0")));
    std::string thrown;
    try {
        pipeline->Start(Copy("c1"));
    } catch (Base::IOException* e) {
        thrown = Utf8(e->get_Message());
        delete e;
    }
    pipeline->Stop();
    EXPECT_EQ(thrown, "link lost in c0");
    EXPECT_EQ(m_host.ran.load(), 1);
    EXPECT_TRUE(m_host.Shown().empty());
}

TEST_F(CopyPipelineTest, ACancelSeenByTheCopiesInFlightEndsThePassWithWhatEachDid) {
    // The walk stops starting copies once the cancel is raised (by the third
    // copy, from inside); the copies in flight see it as their own and
    // record a failure; the pass's end shows everything in walk order.
    Latch cancelRaised;
    Meeting threeInside(3);
    m_host.scripts["c0"] = [&](FileCopy& copy) { m_host.Entry(copy, 10); };
    auto seesTheCancel = [&](FileCopy& copy) {
        threeInside.Arrive();
        cancelRaised.Wait();
        m_host.Failure(copy);
    };
    m_host.scripts["c1"] = seesTheCancel;
    m_host.scripts["c3"] = seesTheCancel;
    m_host.scripts["c2"] = [&](FileCopy& copy) {
        threeInside.Arrive();
        cancelRaised.Open();
        m_host.Failure(copy);
    };
    auto pipeline = Make(8);
    int started = 0;
    for (int k = 0; k < 10 && !cancelRaised.IsOpen(); ++k) {
        if (k == 1) pipeline->Retire(true);  // c0 is done before the others start
        ASSERT_TRUE(pipeline->Start(Copy("c" + std::to_string(k))));
        ++started;
        if (k == 3) cancelRaised.Wait();  // the walk sees the cancel before its next copy
    }
    pipeline->Retire(true);
    pipeline->Stop();
    EXPECT_EQ(started, 4);
    EXPECT_EQ(m_host.Shown(),
              (std::vector<std::string>{"c0 entry 10", "c1 failed 0", "c2 failed 0", "c3 failed 0"}));
}

TEST_F(CopyPipelineTest, APassCutShortWaitsForEveryCopyAndDropsWhatTheyThrew) {
    // Another failure ends the pass while four copies are in flight: the end
    // waits for all, shows what each did and drops a lost link of one.
    Latch passEnds;
    std::atomic<int> ended{0};
    auto waits = [&](FileCopy& copy) {
        m_host.Text(copy);
        passEnds.Wait();
        m_host.Entry(copy, 0);
        ++ended;
    };
    for (const char* name : {"c0", "c1", "c3"}) m_host.scripts[name] = waits;
    m_host.scripts["c2"] = [&](FileCopy& copy) {
        m_host.Text(copy);
        passEnds.Wait();
        ++ended;
        HV_THROW(new Base::IOException(u"link lost in c2"));
    };
    auto pipeline = Make(4);
    for (int k = 0; k < 4; ++k) ASSERT_TRUE(pipeline->Start(Copy("c" + std::to_string(k))));
    passEnds.Open();
    pipeline->Abandon();
    EXPECT_EQ(ended.load(), 4);
    pipeline->Stop();
    EXPECT_EQ(m_host.Shown(), (std::vector<std::string>{"c0 text 0", "c0 entry 0", "c1 text 0", "c1 entry 0",
                                                        "c3 text 0", "c3 entry 0"}));
}

// ---- The call gate -------------------------------------------------------------------

// A file system with one last error for all threads, as the remote one has:
// each call sets it to its own result (0 when it succeeds).
class SharedLastErrorFs : public orvtest::FakeFileSystem {
public:
    // A call that fails with `error` (0: succeeds); counts who is inside.
    int Call(Win32::DWORD error, bool repeat) {
        const int now = ++inside;
        if (repeat && now != 1) repeatBesideAnother = true;
        if (!repeat) {
            int most = mostInside.load();
            while (now > most && !mostInside.compare_exchange_weak(most, now)) {
            }
        }
        m_last = error;
        std::this_thread::yield();
        --inside;
        return error == 0 ? 1 : 0;
    }
    Win32::DWORD GetLastError() override { return m_last.load(); }

    std::atomic<int> inside{0}, mostInside{0};
    std::atomic<bool> repeatBesideAnother{false};

private:
    std::atomic<Win32::DWORD> m_last{0};
};

TEST(CallGateTest, CallsRunSideBySide) {
    hvtest::Watchdog watchdog;
    // Four calls that can only end once all four are inside at once.
    CallGate gate;
    SharedLastErrorFs fs;
    Meeting allInside(4);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            Win32::DWORD error = 0;
            EXPECT_EQ(GatedCall(gate, &fs, &error, [&] {
                          allInside.Arrive();
                          return 1;
                      }, NoRepeat{}),
                      1);
        });
    for (std::thread& t : threads) t.join();
}

TEST(CallGateTest, AFailedCallIsRepeatedAloneAndReadsItsOwnError) {
    hvtest::Watchdog watchdog;
    // Eight threads make calls side by side; every fifth call of a thread
    // fails with an error of that thread's own. Without the gate the others'
    // calls would change the last error between a failure and its reading.
    CallGate gate;
    SharedLastErrorFs fs;
    constexpr int threadsCount = 8, calls = 400;
    std::atomic<int> wrongErrors{0}, failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < threadsCount; ++t)
        threads.emplace_back([&, t] {
            const Win32::DWORD own = 1000 + static_cast<Win32::DWORD>(t);
            for (int i = 0; i < calls; ++i) {
                const Win32::DWORD fails = i % 5 == 4 ? own : 0;
                Win32::DWORD error = 0;
                const int r = GatedCall(gate, &fs, &error, [&] { return fs.Call(fails, false); },
                                        [&] { return fs.Call(fails, true); });
                if (fails) {
                    ++failures;
                    if (r != 0 || error != own) ++wrongErrors;
                } else if (r != 1 || error != 0) {
                    ++wrongErrors;
                }
            }
        });
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(failures.load(), threadsCount * calls / 5);
    EXPECT_EQ(wrongErrors.load(), 0);
    EXPECT_FALSE(fs.repeatBesideAnother.load());
    EXPECT_GE(fs.mostInside.load(), 1);
}

TEST(CallGateTest, RunCallWithoutAGateReadsTheErrorOfAFailureOnly) {
    SharedLastErrorFs fs;
    struct Case {
        Win32::DWORD fails;
        int result;
        Win32::DWORD error;  // what `error` holds after the call (it starts at 77)
    } cases[] = {{0, 1, 77}, {31, 0, 31}};
    for (const Case& c : cases) {
        Win32::DWORD error = 77;
        EXPECT_EQ(RunCall(nullptr, &fs, &error, [&] { return fs.Call(c.fails, false); }), c.result);
        EXPECT_EQ(error, c.error);
    }
}

}  // namespace
