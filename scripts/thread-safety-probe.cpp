// Breaks two rules of the thread-safety analysis on purpose: scripts/test.sh
// compiles it with the flags of its thread-safety step and fails unless clang
// refuses both, so that step cannot pass because the analysis is off (an
// old clang, a flag lost, the annotation macros expanding to nothing).
#include "OsLayer/Sync/ThreadAnnotations.h"

struct ThreadSafetyProbe {
    Os::Mutex first HV_ACQUIRED_BEFORE(second);
    Os::Mutex second;
    int counter HV_GUARDED_BY(first) = 0;

    // A guarded field written without its lock.
    void Unguarded() { ++counter; }
    // The two locks taken against their order.
    void AgainstTheOrder() {
        Os::MutexLock later(second);
        Os::MutexLock earlier(first);
        ++counter;
    }
};
