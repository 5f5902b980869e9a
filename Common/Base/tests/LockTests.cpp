#include <future>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "Base/Exception.h"
#include "Base/Lock.h"
#include "LogCapture.h"
#include "LogLine.h"

namespace {

using Base::Lock;
using Base::ScopeLock;
using Base::TryScopeLock;

// Whether another thread can take the lock right now (it releases it again).
bool OtherThreadCanTake(Lock& lock) {
    return std::async(std::launch::async, [&lock] {
               TryScopeLock attempt(&lock);
               return attempt.IsAcquired();
           }).get();
}

TEST(LockTest, ReentrantForTheOwningThread) {
    Lock lock;
    {
        ScopeLock outer(&lock);
        {
            ScopeLock inner(&lock);  // does not block
            TryScopeLock again(&lock);
            EXPECT_TRUE(again.IsAcquired());  // re-entry succeeds
            EXPECT_FALSE(OtherThreadCanTake(lock));
        }
        // One guard left: still held.
        EXPECT_FALSE(OtherThreadCanTake(lock));
    }
    EXPECT_TRUE(OtherThreadCanTake(lock));
}

TEST(LockTest, TryScopeLockOfAnotherThreadFailsAndKeepsTheOwnersHold) {
    Lock lock;
    std::promise<void> held, tried, done;
    std::thread owner([&] {
        ScopeLock guard(&lock);
        held.set_value();
        tried.get_future().wait();
        // The failed attempt of the other thread must not have left our hold.
        done.set_value();
    });
    held.get_future().wait();
    {
        TryScopeLock attempt(&lock);
        EXPECT_FALSE(attempt.IsAcquired());
    }  // its destruction must not release the owner's hold
    {
        TryScopeLock second(&lock);
        EXPECT_FALSE(second.IsAcquired());
    }
    tried.set_value();
    done.get_future().wait();
    owner.join();
    TryScopeLock after(&lock);
    EXPECT_TRUE(after.IsAcquired());
}

TEST(LockTest, ScopeLockExcludesOtherThreads) {
    Lock lock;
    long counter = 0;  // guarded by lock only
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 20000; ++i) {
                ScopeLock guard(&lock);
                long v = counter;
                counter = v + 1;
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(counter, 8L * 20000L);
}

TEST(LockTest, ThrownExceptionLeavesTheLock) {
    Lock lock;
    try {
        ScopeLock guard(&lock);
        HV_THROW(new Base::InvalidOperationException(u"failure inside the guarded scope"));
    } catch (Base::Exception* e) {
        delete e;
    }
    EXPECT_TRUE(OtherThreadCanTake(lock));
}

TEST(LockTest, NullLockThrowsAndLogsTheThrowLine) {
    basetest::LogCapture log;
    ASSERT_TRUE(log.Opened());

    struct Case {
        const char* name;
        void (*make)();
    };
    const Case cases[] = {
        {"ScopeLock", [] { ScopeLock guard(nullptr); }},
        {"TryScopeLock", [] { TryScopeLock guard(nullptr); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        bool caught = false;
        try {
            c.make();
        } catch (Base::ArgumentNullException* e) {
            caught = true;
            EXPECT_TRUE(e->get_Message() == u"Argument lock is NULL");
            EXPECT_EQ(e->get_HResult(), 0u);
            delete e;
        }
        EXPECT_TRUE(caught);
        std::string line = log.LineContaining(std::string("Base::") + c.name + "::" + c.name);
        std::optional<std::string> message = basetest::MessageOfLogLine(line);
        ASSERT_TRUE(message.has_value()) << line;
        // "Throwing Exception (<message>) at (<signature> (<file>:<line>)). "
        // Compilers render the parameter as "Base::Lock*" or "Base::Lock *".
        std::string head = std::string("Throwing Exception (Argument lock is NULL) at (Base::") + c.name +
                           "::" + c.name + "(Base::Lock*) (";
        std::string spaced = std::string("Throwing Exception (Argument lock is NULL) at (Base::") + c.name +
                             "::" + c.name + "(Base::Lock *) (";
        if (message->rfind(spaced, 0) == 0) head = spaced;
        EXPECT_EQ(message->rfind(head, 0), 0u) << *message;
        ASSERT_GE(message->size(), head.size() + 4);
        EXPECT_EQ(message->substr(message->size() - 4), ")). ") << *message;
        std::string place = message->substr(head.size(), message->size() - 4 - head.size());
        size_t colon = place.rfind(':');
        ASSERT_NE(colon, std::string::npos) << place;
        EXPECT_GE(colon, 8u);
        EXPECT_EQ(place.substr(colon - 8, 8), "Lock.cpp") << place;
        std::string number = place.substr(colon + 1);
        EXPECT_FALSE(number.empty());
        EXPECT_EQ(number.find_first_not_of("0123456789"), std::string::npos) << place;
    }
}

}  // namespace
