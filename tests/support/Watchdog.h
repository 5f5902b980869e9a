#pragma once
// Watchdog: ends the process when the test that holds it has not finished
// within its time (120 s unless told), so a hanging test fails instead of
// stopping the run.
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

namespace hvtest {

class Watchdog {
public:
    explicit Watchdog(std::chrono::seconds limit = std::chrono::seconds(120))
        : m_thread([this, limit] {
              std::unique_lock<std::mutex> g(m_lock);
              if (!m_changed.wait_for(g, limit, [this] { return m_done; })) {
                  std::fprintf(stderr, "watchdog: the test did not finish within %lld s\n",
                               static_cast<long long>(limit.count()));
                  std::abort();
              }
          }) {}
    ~Watchdog() {
        {
            std::lock_guard<std::mutex> g(m_lock);
            m_done = true;
        }
        m_changed.notify_all();
        m_thread.join();
    }
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    bool m_done = false;
    std::thread m_thread;
};

}  // namespace hvtest
