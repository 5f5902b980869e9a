#include "Platform/ComInitializer.h"

#include <thread>
#include <vector>

#include <gtest/gtest.h>

using Platform::CComInitializer;

TEST(ComInitializer, EveryThreadAndNestedGuardCountsAsInitialised) {
    // No apartment exists here: each guard answers as a successful entry
    // would, on any thread and nested on one thread.
    auto check = [] {
        CComInitializer outer;
        EXPECT_EQ(1, outer.IsInitialized());
        EXPECT_EQ(Win32::S_OK, outer.GetResult());
        {
            CComInitializer inner;
            EXPECT_EQ(1, inner.IsInitialized());
        }
        EXPECT_EQ(1, outer.IsInitialized());
    };
    check();
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i) threads.emplace_back(check);
    for (auto& t : threads) t.join();
}
