#pragma once
// CStartUp: the process-wide settings every program applies early in its
// start-up, right after it has opened the program log and before it starts
// any other thread:
//
//   Base::g_Log.Open(path, Base::CLog::AppendModeFor(path));
//   Platform::CStartUp::ApplyProcessSettings();
//
// They are: flush the program log after every line; route the bulk copies of
// byte arrays, memory streams and packets through the parallel memory copier
// and start its pool (a pool that cannot start is retried by the next large
// copy); and take the user's UTF-8 locale for all categories of the C
// runtime, or C.UTF-8 when the user's locale cannot be set or is not UTF-8.
#include <string>

namespace Platform {

class CStartUp {
public:
    // The three steps below, in this order.
    static void ApplyProcessSettings();

    // Sets the flush bit (Base::CLog::FlagFlush) in the program log's flags.
    static void EnableLogFlush();
    // Base::MemoryCopyHook = ParallelMemoryCopy, then Initialize of
    // g_MemoryCopier (its result ignored).
    static void InstallMemoryCopier();
    // setlocale (LC_ALL, ""), falling back to "C.UTF-8" when that fails or
    // the locale's character set is not UTF-8. Returns the name of the locale
    // in force afterwards. Not thread-safe: call it before other threads run.
    static std::string SetUserLocale();
};

}  // namespace Platform
