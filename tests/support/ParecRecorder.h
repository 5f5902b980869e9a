#pragma once
// parec, PulseAudio's own recorder, recording a source of a test's daemon as
// a person would (`parec -d <sink>.monitor`, its default buffering), its raw
// output read back as it comes: one channel of 32-bit float samples at a rate
// of the test's choosing. parec is killed when the thread that started it
// ends, so start it from the test's own thread.
//
//   hvtest::ParecRecorder parec;
//   ASSERT_TRUE(parec.Start(server.ServerString(), "hvtest_null.monitor", 48000, &error)) << error;
//   parec.WaitFor([](const std::vector<float>& s) { return s.size() >= 48000; }, 30s);
//   parec.Stop();
#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "TempDir.h"

namespace hvtest {

class ParecRecorder {
public:
    ParecRecorder() = default;
    ~ParecRecorder();  // Stop
    ParecRecorder(const ParecRecorder&) = delete;
    ParecRecorder& operator=(const ParecRecorder&) = delete;

    // Starts `parec --server=<server> --device=<source>` with the process's
    // environment (PULSE_COOKIE included). False when it cannot be started.
    bool Start(const std::string& server, const std::string& source, unsigned rate, std::string* error = nullptr);
    // Ends parec (SIGTERM, SIGKILL after a bounded wait) and keeps what it
    // wrote before.
    void Stop();

    // What has arrived so far.
    std::vector<float> Samples() const;
    // Waits until `done` holds for what has arrived (tested after each
    // arrival), parec ends, or `timeout` passes; whether `done` held.
    bool WaitFor(const std::function<bool(const std::vector<float>&)>& done, std::chrono::milliseconds timeout) const;
    // What parec wrote to its standard error.
    std::string Log() const;

private:
    void Read(int fd);

    TempDir m_dir;
    pid_t m_pid = -1;
    std::thread m_reader;
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_cv;
    std::vector<float> m_samples;
    std::vector<uint8_t> m_partial;  // bytes of an incomplete sample
    bool m_ended = false;
};

}  // namespace hvtest
