#pragma once
// A test fixture with a private PulseAudio daemon (PulseServer.h) for the
// audio tests: skipped where no daemon can start; the client library keeps
// its cookie in the test's own folder rather than in $HOME.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <utility>

#include "OsLayer/Audio/AudioConnection.h"
#include "PulseServer.h"
#include "ScopedEnv.h"
#include "TempDir.h"

namespace hvtest {

class PulseTest : public ::testing::Test {
protected:
    explicit PulseTest(PulseServer::Options options = {}) : m_server(std::move(options)) {}

    void SetUp() override {
        std::string why;
        if (!PulseAvailable(&why)) GTEST_SKIP() << "no PulseAudio daemon can start here: " << why;
        m_cookie.emplace("PULSE_COOKIE", (m_clientDir.path() / "cookie").string());
        std::string error;
        ASSERT_TRUE(m_server.Start(&error)) << error;
    }
    // False once SetUp skipped or failed: the derived SetUp stops there.
    bool Ready() const { return !IsSkipped() && !HasFatalFailure(); }

    // How a client reaches the daemon.
    Os::AudioConnectOptions ConnectOptions() const {
        Os::AudioConnectOptions options;
        options.server = m_server.ServerString();
        options.timeout = std::chrono::seconds(10);
        return options;
    }

    TempDir m_clientDir;
    std::optional<ScopedEnv> m_cookie;
    PulseServer m_server;
};

}  // namespace hvtest
