#pragma once
// Starting a helper program of a test (a bus, a daemon, a mock) with its
// output in a log file.
#include <sys/types.h>

#include <string>
#include <vector>

namespace hvtest {

struct SpawnOptions {
    // Becomes the child's descriptor 3 (when >= 0).
    int extraFd = -1;
    // The child leads a process group of its own, so that ending the group
    // ends what it started too.
    bool ownGroup = false;
    // The child is killed when the thread that started it ends (the test
    // process killed by a watchdog or a timeout included), so that nothing
    // of a test outlives it.
    bool dieWithParent = false;
};

// Starts argv (its first word looked up on PATH) with exactly `env`, no
// blocked signals, standard input from /dev/null, and standard output and
// errors appended to `logFile` (made with mode 0600). The pid, or -1.
pid_t SpawnLogged(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                  const std::string& logFile, SpawnOptions options = {});

}  // namespace hvtest
