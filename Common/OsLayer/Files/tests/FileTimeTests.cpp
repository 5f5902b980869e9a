/*
 * Checks the conversions between Unix times and FILETIME, which counts 100 ns steps from
 * 1601-01-01, first against known values, then there and back, and last the two values that mean a
 * time is to be left alone.
 */
#include "OsLayer/Files/FileTime.h"

#include <gtest/gtest.h>

using namespace Os::Fs;

TEST(FileTimes, KnownValues) {
    struct Case {
        int64_t sec;
        int64_t nsec;
        uint64_t filetime;
    };
    // For 1700000000 s the steps are 17000000000000000; adding the 1970 offset 116444736000000000
    // and the 1234567 steps in 123456700 ns gives 133444736001234567.
    const Case cases[] = {
        {0, 0, 116444736000000000ULL},                    // 1970-01-01
        {0, 100, 116444736000000001ULL},
        {0, 199, 116444736000000001ULL},                  // below 100 ns is dropped
        {1700000000, 123456700, 133444736001234567ULL},
        {-11644473600LL, 0, 0},                           // 1601-01-01
        {-11644473601LL, 0, 0},                           // before 1601 clamps to 0
        {-1, 999999900, 116444735999999999ULL},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FileTimeToU64(FileTimeFromUnix(c.sec, c.nsec)), c.filetime) << c.sec << " " << c.nsec;
    }
}

TEST(FileTimes, RoundTripKeeps100Nanoseconds) {
    const uint64_t values[] = {0, 1, 9999999, 10000000, 116444736000000000ULL, 116444736000000001ULL,
                               133444736001234567ULL, 0x7FFFFFFFFFFFFFFFULL / 1000 * 999};
    for (uint64_t v : values) {
        Win32::FILETIME ft = U64ToFileTime(v);
        // Values before 1970 give negative seconds, but the nanoseconds must stay from 0 to
        // 999999999: the value 1 is -11644473600 s and 100 ns.
        struct timespec ts = TimespecFromFileTime(ft);
        EXPECT_GE(ts.tv_nsec, 0);
        EXPECT_LT(ts.tv_nsec, 1000000000);
        EXPECT_EQ(FileTimeToU64(FileTimeFromTimespec(ts)), v);
    }
    Win32::FILETIME parts = U64ToFileTime(0x0123456789ABCDEFULL);
    EXPECT_EQ(parts.dwLowDateTime, 0x89ABCDEFu);
    EXPECT_EQ(parts.dwHighDateTime, 0x01234567u);
}

TEST(FileTimes, UnchangedMarkers) {
    EXPECT_TRUE(IsFileTimeUnchanged(Win32::FILETIME{0, 0}));
    EXPECT_TRUE(IsFileTimeUnchanged(Win32::FILETIME{0xFFFFFFFFu, 0xFFFFFFFFu}));
    EXPECT_FALSE(IsFileTimeUnchanged(Win32::FILETIME{1, 0}));
    EXPECT_FALSE(IsFileTimeUnchanged(Win32::FILETIME{0, 1}));
}
