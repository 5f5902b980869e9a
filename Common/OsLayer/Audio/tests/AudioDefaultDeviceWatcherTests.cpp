// Default-device change notifications.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <vector>

#include "AudioTestSupport.h"
#include "OsLayer/Audio/AudioDefaultDeviceWatcher.h"

namespace {

using namespace audiotest;

class WatcherTest : public PulseTest {};

TEST_F(WatcherTest, StartsOnceAndStopsWhenNotStarted) {
    Os::AudioDefaultDeviceWatcher watcher(m_connection);
    EXPECT_EQ(watcher.Stop(), Win32::S_OK);
    EXPECT_FALSE(watcher.IsStarted());
    std::string error;
    ASSERT_EQ(watcher.Start({}, &error), Win32::S_OK) << error;
    EXPECT_EQ(watcher.Start(), Win32::S_FALSE);
    EXPECT_TRUE(watcher.IsStarted());
    EXPECT_EQ(watcher.CurrentDefault(Win32::eRender), "hvtest_null");
    EXPECT_EQ(watcher.CurrentDefault(Win32::eCapture), "hvtest_null.monitor");
    EXPECT_FALSE(watcher.TakeChange(Win32::eRender));
    EXPECT_FALSE(watcher.TakeChange(Win32::eAll));
    EXPECT_EQ(watcher.Stop(), Win32::S_OK);
    EXPECT_FALSE(watcher.IsStarted());
}

TEST_F(WatcherTest, ReportsANewDefaultSinkOnce) {
    std::mutex mutex;
    std::vector<std::pair<Win32::EDataFlow, std::string>> calls;
    Os::AudioDefaultDeviceWatcher watcher(m_connection);
    ASSERT_EQ(watcher.Start([&](Win32::EDataFlow flow, const std::string& device) {
        std::lock_guard<std::mutex> guard(mutex);
        calls.emplace_back(flow, device);
    }),
              Win32::S_OK);
    ASSERT_GE(m_server.LoadNullSink("hvtest_second"), 0);
    ASSERT_TRUE(m_server.SetDefaultSink("hvtest_second"));

    std::string device;
    ASSERT_TRUE(watcher.WaitForChange(Win32::eRender, kWait, &device));
    EXPECT_EQ(device, "hvtest_second");
    EXPECT_EQ(watcher.CurrentDefault(Win32::eRender), "hvtest_second");
    EXPECT_FALSE(watcher.TakeChange(Win32::eRender));  // reported once
    {
        std::lock_guard<std::mutex> guard(mutex);
        ASSERT_FALSE(calls.empty());
        EXPECT_EQ(calls.front().first, Win32::eRender);
        EXPECT_EQ(calls.front().second, "hvtest_second");
    }

    // Back to the first sink: a second change.
    ASSERT_TRUE(m_server.SetDefaultSink("hvtest_null"));
    ASSERT_TRUE(watcher.WaitForChange(Win32::eRender, kWait, &device));
    EXPECT_EQ(device, "hvtest_null");
}

TEST_F(WatcherTest, KeepsRenderAndCaptureApart) {
    Os::AudioDefaultDeviceWatcher watcher(m_connection);
    ASSERT_EQ(watcher.Start(), Win32::S_OK);
    // A new sink that does not become the default changes nothing for render.
    ASSERT_GE(m_server.LoadNullSink("hvtest_second"), 0);
    ASSERT_TRUE(m_server.SetDefaultSource("hvtest_second.monitor"));
    std::string device;
    ASSERT_TRUE(watcher.WaitForChange(Win32::eCapture, kWait, &device));
    EXPECT_EQ(device, "hvtest_second.monitor");
    // Events arrive in order: had the sink's arrival counted, it would show by now.
    EXPECT_FALSE(watcher.TakeChange(Win32::eRender));
    EXPECT_EQ(watcher.CurrentDefault(Win32::eRender), "hvtest_null");
}

TEST_F(WatcherTest, ForgetsChangesWhenStoppedAndReportsNothingAfterwards) {
    Os::AudioDefaultDeviceWatcher watcher(m_connection);
    // Counts render changes (the default source may follow the sink to its monitor).
    std::atomic<int> calls{0};
    ASSERT_EQ(watcher.Start([&](Win32::EDataFlow flow, const std::string&) {
        if (flow == Win32::eRender) ++calls;
    }),
              Win32::S_OK);
    ASSERT_GE(m_server.LoadNullSink("hvtest_second"), 0);
    ASSERT_TRUE(m_server.SetDefaultSink("hvtest_second"));
    // Wait on a second watcher so that the first one's change is surely noted.
    Os::AudioDefaultDeviceWatcher witness(m_connection);
    ASSERT_EQ(witness.Start(), Win32::S_OK);
    ASSERT_TRUE(m_server.SetDefaultSink("hvtest_null"));
    ASSERT_TRUE(witness.WaitForChange(Win32::eRender, kWait));
    EXPECT_EQ(calls.load(), 2);

    EXPECT_EQ(watcher.Stop(), Win32::S_OK);
    EXPECT_FALSE(watcher.TakeChange(Win32::eRender));
    ASSERT_TRUE(m_server.SetDefaultSink("hvtest_second"));
    ASSERT_TRUE(witness.WaitForChange(Win32::eRender, kWait));
    EXPECT_EQ(calls.load(), 2);
    EXPECT_FALSE(watcher.TakeChange(Win32::eRender));
    EXPECT_FALSE(watcher.WaitForChange(Win32::eRender, 0ms));
}

TEST_F(WatcherTest, CallsFromTheNotificationThreadAreRefusedNotDeadlocked) {
    Os::AudioDefaultDeviceWatcher watcher(m_connection);
    std::atomic<Win32::HRESULT> fromCallback{Win32::S_OK};
    auto connection = m_connection;
    ASSERT_EQ(watcher.Start([&](Win32::EDataFlow, const std::string&) {
        Os::AudioDeviceDescription sink;
        fromCallback = connection->DescribeDefaultSink(&sink);
    }),
              Win32::S_OK);
    ASSERT_GE(m_server.LoadNullSink("hvtest_second"), 0);
    ASSERT_TRUE(m_server.SetDefaultSink("hvtest_second"));
    ASSERT_TRUE(watcher.WaitForChange(Win32::eRender, kWait));
    EXPECT_EQ(fromCallback.load(), Win32::E_UNEXPECTED);
}

TEST(PulseServerHelper, RunsTheDaemonUnprivilegedWhenRoot) {
    std::string why;
    if (!hvtest::PulseAvailable(&why)) GTEST_SKIP() << why;
    if (geteuid() != 0) GTEST_SKIP() << "only root can hand the daemon to another user";
    hvtest::TempDir dir;
    ScopedEnv cookie("PULSE_COOKIE", (dir.path() / "cookie").string());
    hvtest::PulseServer::Options options;
    options.unprivileged = true;
    hvtest::PulseServer server(options);
    std::string error;
    ASSERT_TRUE(server.Start(&error)) << error;
    EXPECT_TRUE(server.RunsUnprivileged());
    Os::AudioConnectOptions connect;
    connect.server = server.ServerString();
    connect.timeout = 10s;
    std::shared_ptr<Os::AudioConnection> connection;
    ASSERT_EQ(Os::AudioConnection::Connect(connect, &connection, &error), Win32::S_OK) << error;
    Os::AudioDeviceDescription sink;
    EXPECT_EQ(connection->DescribeDefaultSink(&sink), Win32::S_OK);
    EXPECT_EQ(sink.name, "hvtest_null");
    connection.reset();
    server.Stop();
    EXPECT_FALSE(server.Running());
}

}  // namespace
