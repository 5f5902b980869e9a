#include "OsLayer/LazyLibrary.h"

#include <cmath>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {

Os::LazyLibrary g_Math("libm.so.6");
Os::LazyLibrary g_Missing("libhv-no-such-library.so.9");

using Hypot = double (*)(double, double);

// The library is opened by the first lookup, from whichever thread comes
// first, and its functions work.
TEST(LazyLibrary, OpensOnFirstUseFromAnyThread) {
    std::vector<std::thread> threads;
    std::vector<double> results(4);
    for (size_t i = 0; i < results.size(); ++i)
        threads.emplace_back([&results, i] {
            auto f = reinterpret_cast<Hypot>(g_Math.Symbol("hypot"));
            results[i] = f(3.0, 4.0 * static_cast<double>(i + 1));
        });
    for (auto& t : threads) t.join();
    EXPECT_TRUE(g_Math.IsLoaded());
    EXPECT_DOUBLE_EQ(results[0], 5.0);
    EXPECT_DOUBLE_EQ(results[3], std::hypot(3.0, 16.0));
}

// What the loader would have refused at start ends the program the same way.
TEST(LazyLibraryDeathTest, MissingLibraryOrFunctionEndsLikeTheLoader) {
    EXPECT_FALSE(g_Missing.IsLoaded());
    EXPECT_EXIT(g_Missing.Symbol("anything"), ::testing::ExitedWithCode(127),
                "error while loading shared libraries: .*libhv-no-such-library.so.9");
    EXPECT_EXIT(g_Math.Symbol("hv_no_such_function"), ::testing::ExitedWithCode(127),
                "error while loading shared libraries: .*hv_no_such_function");
}

}  // namespace
