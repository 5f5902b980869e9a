#pragma once
// A private PulseAudio daemon for one test: its own runtime, home and state
// folders, a null sink as the default playback device, the native protocol on
// an explicit socket (anonymous access; the folder is private) and the command
// line protocol on a second socket through which the test changes devices.
// Nothing is spawned on demand and nothing outside the folder is touched.
//
// Running as root works: the daemon is started as root in user mode (it only
// warns), and if that fails it is started again as the unprivileged user
// "nobody" (uid 65534), which a root client may still reach.
#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "TempDir.h"

namespace hvtest {

// True when a private daemon can be started here (tried once per process);
// otherwise `why` says what is missing, for GTEST_SKIP.
bool PulseAvailable(std::string* why = nullptr);

class PulseServer {
public:
    struct Options {
        std::string sinkName = "hvtest_null";
        std::string sinkDescription = "HvTestSink";
        unsigned rate = 48000;
        unsigned channels = 2;
        std::string sampleFormat = "s16le";
        std::string sinkArguments;  // more module arguments, e.g. "channel_map=..."
        std::chrono::milliseconds startTimeout{15000};
        bool unprivileged = false;  // as root: run the daemon as uid/gid 65534 at once
        // Its threads at real-time priority where it may take it, as a
        // desktop's daemon runs (through rtkit): for tests of what a person
        // hears while the machine is busy.
        bool realtime = false;
    };

    PulseServer();
    explicit PulseServer(Options options);
    ~PulseServer();  // Stop
    PulseServer(const PulseServer&) = delete;
    PulseServer& operator=(const PulseServer&) = delete;

    // Starts the daemon and waits (bounded) until it reports that it is ready.
    // The daemon is killed if the thread that started it ends (PR_SET_PDEATHSIG),
    // so start it from the test's own thread.
    bool Start(std::string* error = nullptr);
    // Ends the daemon (SIGTERM, then SIGKILL after a bounded wait).
    void Stop();
    bool Running() const;
    pid_t Pid() const { return m_pid; }
    bool RunsUnprivileged() const { return m_ranUnprivileged; }

    // "unix:<socket>", for AudioConnectOptions::server.
    std::string ServerString() const { return "unix:" + SocketPath().string(); }
    // The native socket, inside RuntimePath() (so PULSE_RUNTIME_PATH finds it).
    std::filesystem::path SocketPath() const { return RuntimePath() / "native"; }
    std::filesystem::path RuntimePath() const { return m_dir.path() / "runtime"; }
    // What the daemon has written so far.
    std::string Log() const;

    // One line for the daemon's command interface; `reply` gets its answer
    // (empty for most successful commands). False when the daemon could not be
    // reached or did not answer in time.
    bool Command(const std::string& line, std::string* reply = nullptr, std::string* error = nullptr);
    // Loads a null sink; answers its module index, or -1.
    int LoadNullSink(const std::string& name, const std::string& extraArguments = {});
    bool UnloadModule(int index);
    bool SetDefaultSink(const std::string& name);
    bool SetDefaultSource(const std::string& name);

private:
    bool Launch(bool unprivileged, std::string* error);
    void ReadLog(int fd, int stopFd);
    void Reap();

    Options m_options;
    TempDir m_dir;
    pid_t m_pid = -1;
    int m_pidfd = -1;
    bool m_ranUnprivileged = false;
    int m_stopPipe[2] = {-1, -1};
    std::thread m_reader;
    mutable std::mutex m_mutex;
    std::condition_variable m_cv;
    std::string m_log;
    bool m_ready = false;
    bool m_ended = false;
};

}  // namespace hvtest
