#pragma once
// FILETIME (100-nanosecond intervals since 1601-01-01 UTC) and Unix times.
// FILETIME = (seconds + 11644473600) * 10^7 + nanoseconds / 100.
#include <cstdint>
#include <ctime>

#include "OsLayer/Win32Values.h"

namespace Os::Fs {

constexpr int64_t kUnixEpochAsFileTimeSeconds = 11644473600LL;

constexpr uint64_t FileTimeToU64(const Win32::FILETIME& ft) {
    return (static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
}
constexpr Win32::FILETIME U64ToFileTime(uint64_t v) {
    return Win32::FILETIME{static_cast<Win32::DWORD>(v & 0xFFFFFFFFu), static_cast<Win32::DWORD>(v >> 32)};
}

// Times before 1601 give 0; times past the FILETIME range give the largest value.
Win32::FILETIME FileTimeFromUnix(int64_t seconds, int64_t nanoseconds);
inline Win32::FILETIME FileTimeFromTimespec(const struct timespec& ts) {
    return FileTimeFromUnix(ts.tv_sec, ts.tv_nsec);
}
// The exact inverse for every FILETIME value (100 ns steps are kept).
struct timespec TimespecFromFileTime(const Win32::FILETIME& ft);

// The value "this time stays unchanged" for SetFileTime: both halves 0, or both
// halves all ones (as Windows treats them).
constexpr bool IsFileTimeUnchanged(const Win32::FILETIME& ft) {
    return (ft.dwLowDateTime == 0 && ft.dwHighDateTime == 0) ||
           (ft.dwLowDateTime == 0xFFFFFFFFu && ft.dwHighDateTime == 0xFFFFFFFFu);
}

}  // namespace Os::Fs
