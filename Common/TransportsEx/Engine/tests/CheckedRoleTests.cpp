// The role that one thread holds at a time: the holder is known to itself
// and to nobody else, and in debug builds a thread that acts as the holder
// without being it stops the program with the role's message.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "TransportsEx/Engine/CheckedRole.h"

namespace {

using Transports::CCheckedRole;

// Whether the calling thread holds the role, as another thread sees it.
bool HeldOnAnotherThread(const CCheckedRole& role) {
    std::atomic<bool> held{false};
    std::thread other([&] { held.store(role.HeldHere()); });
    other.join();
    return held.load();
}

#ifndef NDEBUG
TEST(CheckedRoleTest, OnlyTheHolderHoldsTheRoleAndItPassesFromThreadToThread) {
    CCheckedRole role;
    EXPECT_FALSE(role.HeldHere());
    role.Take();
    EXPECT_TRUE(role.HeldHere());
    role.AssertHeld();
    EXPECT_FALSE(HeldOnAnotherThread(role));
    role.Give();
    EXPECT_FALSE(role.HeldHere());
    // Another thread takes it next.
    std::thread other([&] {
        role.Take();
        role.AssertHeld();
        role.Give();
    });
    other.join();
    EXPECT_FALSE(role.HeldHere());
}

TEST(CheckedRoleDeathTest, ActingAsTheHolderWithoutBeingItStopsTheProgram) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Case {
        const char* name;
        void (*act)(CCheckedRole&);
        const char* message;
    };
    const Case cases[] = {
        {"asserting it on a thread that never took it",
         [](CCheckedRole& role) { role.AssertHeld(); }, "not the thread that holds the role"},
        {"asserting it on another thread than the holder",
         [](CCheckedRole& role) {
             role.Take();
             std::thread other([&] { role.AssertHeld(); });
             other.join();
         },
         "not the thread that holds the role"},
        {"giving it up without holding it",
         [](CCheckedRole& role) { role.Give(); }, "given up by a thread that does not hold it"},
        {"taking it while another thread holds it",
         [](CCheckedRole& role) {
             role.Take();
             std::thread other([&] { role.Take(); });
             other.join();
         },
         "held by another thread"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_DEATH(
            {
                CCheckedRole role;
                c.act(role);
            },
            c.message);
    }
}
#else
TEST(CheckedRoleTest, ReleaseBuildsRecordNoHolder) {
    CCheckedRole role;
    EXPECT_TRUE(role.HeldHere());
    EXPECT_TRUE(HeldOnAnotherThread(role));
}
#endif

}  // namespace
