// A call on a thread of its own: it runs beside its owner, what it throws
// comes back through Join once (or is dropped), and the owner's object
// never lets the call outlive it.
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "Base/Exception.h"
#include "OrvelleLib/Sync/WorkerCall.h"
#include "OrvelleTestSupport.h"
#include "Watchdog.h"

using namespace OrvelleLib;

namespace {

TEST(WorkerCallTest, RunsBesideItsOwnerOnAThreadOfItsOwn) {
    hvtest::Watchdog watchdog;
    // The call and its owner each wait for the other: only two threads end.
    std::mutex lock;
    std::condition_variable changed;
    bool callIn = false, ownerIn = false;
    std::thread::id callThread;
    WorkerCall call;
    ASSERT_TRUE(call.Start([&] {
        std::unique_lock<std::mutex> l(lock);
        callThread = std::this_thread::get_id();
        callIn = true;
        changed.notify_all();
        changed.wait(l, [&] { return ownerIn; });
    }));
    EXPECT_TRUE(call.Started());
    EXPECT_FALSE(call.Start([] {}));  // one call per object
    {
        std::unique_lock<std::mutex> l(lock);
        ownerIn = true;
        changed.notify_all();
        changed.wait(l, [&] { return callIn; });
    }
    call.Join();
    EXPECT_NE(callThread, std::this_thread::get_id());
}

TEST(WorkerCallTest, WhatTheCallThrowsComesBackThroughJoinOnce) {
    WorkerCall call;
    ASSERT_TRUE(call.Start([] { HV_THROW(new Base::IOException(Base::String(u"link lost"))); }));
    call.Wait();  // waiting keeps it
    std::string thrown;
    try {
        call.Join();
    } catch (Base::IOException* e) {
        thrown = orvtest::Utf8(e->get_Message());
        delete e;
    }
    EXPECT_EQ(thrown, "link lost");
    EXPECT_FALSE(call.Started());
    EXPECT_NO_THROW(call.Join());
}

TEST(WorkerCallTest, TheOwnersObjectWaitsForTheCallAndDropsWhatItThrew) {
    // Dropped failures are deleted (the leak check of the test run sees one
    // that is not); a call that is never joined still ends before its object.
    for (bool abandon : {true, false}) {
        SCOPED_TRACE(abandon ? "abandoned" : "destroyed");
        std::atomic<bool> ended{false};
        {
            WorkerCall call;
            ASSERT_TRUE(call.Start([&] {
                for (int i = 0; i < 1000; ++i) std::this_thread::yield();
                ended = true;
                HV_THROW(new Base::IOException(Base::String(u"nobody reads this")));
            }));
            if (abandon) {
                call.Abandon();
                EXPECT_TRUE(ended.load());
            }
        }
        EXPECT_TRUE(ended.load());
    }
}

TEST(WorkerCallTest, AnObjectWithoutACallHasNothingToWaitFor) {
    WorkerCall call;
    EXPECT_FALSE(call.Started());
    EXPECT_FALSE(call.Start(nullptr));
    call.Wait();
    EXPECT_NO_THROW(call.Join());
    call.Abandon();
    WorkerCall moved(std::move(call));
    EXPECT_FALSE(moved.Started());
}

}  // namespace
