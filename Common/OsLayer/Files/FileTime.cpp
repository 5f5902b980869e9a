/*
 * Converts between Unix times and FILETIME counts by shifting the epoch and scaling to 100 ns
 * steps, clamping out-of-range input on the way to FILETIME.
 */
#include "OsLayer/Files/FileTime.h"

namespace Os::Fs {

Win32::FILETIME FileTimeFromUnix(int64_t seconds, int64_t nanoseconds) {
    // Normalise the nanoseconds into [0, 10^9).
    if (nanoseconds < 0 || nanoseconds >= 1000000000LL) {
        seconds += nanoseconds / 1000000000LL;
        nanoseconds %= 1000000000LL;
        // The remainder keeps the sign of the input, so 5 s and -1 ns becomes 4 s and 999999999
        // ns.
        if (nanoseconds < 0) {
            nanoseconds += 1000000000LL;
            seconds -= 1;
        }
    }
    if (seconds < -kUnixEpochAsFileTimeSeconds) return U64ToFileTime(0);
    uint64_t s = static_cast<uint64_t>(seconds + kUnixEpochAsFileTimeSeconds);
    // The spare second leaves room to add the nanosecond part without overflow.
    constexpr uint64_t kMaxSeconds = UINT64_MAX / 10000000ULL - 1;
    if (s > kMaxSeconds) return U64ToFileTime(UINT64_MAX);
    return U64ToFileTime(s * 10000000ULL + static_cast<uint64_t>(nanoseconds) / 100ULL);
}

struct timespec TimespecFromFileTime(const Win32::FILETIME& ft) {
    uint64_t v = FileTimeToU64(ft);
    struct timespec ts {};
    ts.tv_sec = static_cast<time_t>(static_cast<int64_t>(v / 10000000ULL) - kUnixEpochAsFileTimeSeconds);
    ts.tv_nsec = static_cast<long>((v % 10000000ULL) * 100ULL);
    return ts;
}

}  // namespace Os::Fs
