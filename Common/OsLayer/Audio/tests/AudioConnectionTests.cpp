// Connecting to the sound server, describing the default device, and what
// happens when there is no server or it does not answer.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

#include "AudioTestSupport.h"
#include "OsLayer/Audio/AudioConnection.h"
#include "OsLayer/Audio/AudioFormat.h"

namespace {

using namespace audiotest;

class AudioConnectionTest : public PulseTest {};

TEST_F(AudioConnectionTest, DescribesTheDefaultSinkWithItsMixFormat) {
    EXPECT_TRUE(m_connection->IsConnected());
    EXPECT_EQ(m_connection->Server(), m_server.ServerString());
    Os::AudioDeviceDescription sink;
    std::string error;
    ASSERT_EQ(m_connection->DescribeDefaultSink(&sink, &error), Win32::S_OK) << error;
    EXPECT_EQ(sink.name, "hvtest_null");
    EXPECT_EQ(sink.description, "HvTestSink");
    EXPECT_EQ(sink.monitorSource, "hvtest_null.monitor");
    EXPECT_EQ(sink.sampleSpec, "s16le 2ch 48000Hz");
    EXPECT_TRUE(Os::SameWaveFormat(sink.format, Os::MakeMixFormat(2, 48000, 0x3)))
        << Os::DescribeWaveFormat(sink.format);
    EXPECT_EQ(sink.format.Format.wBitsPerSample, 32);
    EXPECT_EQ(Os::SampleTypeOf(sink.format), Os::AudioSampleType::Float);

    std::string sinkName, sourceName;
    ASSERT_EQ(m_connection->GetDefaultDeviceNames(&sinkName, &sourceName, &error), Win32::S_OK) << error;
    EXPECT_EQ(sinkName, "hvtest_null");
    EXPECT_EQ(sourceName, "hvtest_null.monitor");
}

TEST_F(AudioConnectionTest, FollowsTheDefaultSinkAndItsChannelLayout) {
    ASSERT_GE(m_server.LoadNullSink("hvtest_surround", "rate=44100 channels=6 format=float32le "
                                    "channel_map=front-left,front-right,rear-left,rear-right,front-center,lfe"),
              0)
        << m_server.Log();
    ASSERT_TRUE(m_server.SetDefaultSink("hvtest_surround"));
    Os::AudioDeviceDescription sink;
    std::string error;
    ASSERT_EQ(m_connection->DescribeDefaultSink(&sink, &error), Win32::S_OK) << error;
    EXPECT_EQ(sink.name, "hvtest_surround");
    EXPECT_EQ(sink.format.Format.nChannels, 6);
    EXPECT_EQ(sink.format.Format.nSamplesPerSec, 44100u);
    EXPECT_EQ(sink.format.dwChannelMask, 0x3Fu);
    EXPECT_EQ(sink.format.Format.nBlockAlign, 24);
}

TEST_F(AudioConnectionTest, FindsTheServerThroughTheEnvironment) {
    {
        ScopedEnv server("PULSE_SERVER", m_server.ServerString());
        std::shared_ptr<Os::AudioConnection> c;
        std::string error;
        Os::AudioConnectOptions options;
        options.timeout = 10s;
        ASSERT_EQ(Os::AudioConnection::Connect(options, &c, &error), Win32::S_OK) << error;
        EXPECT_NE(c->Server().find("PULSE_SERVER="), std::string::npos) << c->Server();
        Os::AudioDeviceDescription sink;
        EXPECT_EQ(c->DescribeDefaultSink(&sink), Win32::S_OK);
        EXPECT_EQ(sink.name, "hvtest_null");
    }
    {
        // Without PULSE_SERVER the native socket of the runtime folder is used.
        ScopedEnv noServer("PULSE_SERVER", "");
        unsetenv("PULSE_SERVER");
        ScopedEnv runtime("PULSE_RUNTIME_PATH", m_server.RuntimePath().string());
        std::shared_ptr<Os::AudioConnection> c;
        std::string error;
        Os::AudioConnectOptions options;
        options.timeout = 10s;
        ASSERT_EQ(Os::AudioConnection::Connect(options, &c, &error), Win32::S_OK) << error;
        std::string sinkName;
        EXPECT_EQ(c->GetDefaultDeviceNames(&sinkName, nullptr), Win32::S_OK);
        EXPECT_EQ(sinkName, "hvtest_null");
    }
}

TEST_F(AudioConnectionTest, ReportsTheServerGoingAway) {
    m_server.Stop();
    Os::AudioDeviceDescription sink;
    std::string error;
    // The loss is noticed by the next request at the latest, without a hang.
    Win32::HRESULT hr = m_connection->DescribeDefaultSink(&sink, &error);
    EXPECT_TRUE(Win32::FAILED(hr));
    EXPECT_FALSE(m_connection->IsConnected());
    EXPECT_EQ(m_connection->DescribeDefaultSink(&sink, &error), Win32::AUDCLNT_E_SERVICE_NOT_RUNNING);
    EXPECT_FALSE(error.empty());
    std::shared_ptr<Os::AudioConnection> again;
    EXPECT_EQ(Os::AudioConnection::Connect(ConnectOptions(), &again, &error), Win32::AUDCLNT_E_SERVICE_NOT_RUNNING);
    EXPECT_EQ(again, nullptr);
}

TEST(AudioConnectionNoServer, MissingSocketIsAClearErrorAtOnce) {
    hvtest::TempDir dir;
    ScopedEnv cookie("PULSE_COOKIE", (dir.path() / "cookie").string());
    struct Case {
        std::string server;
        Win32::HRESULT expected;
        std::string mentioned;
    } cases[] = {
        {"unix:" + (dir.path() / "no-such-socket").string(), Win32::AUDCLNT_E_SERVICE_NOT_RUNNING, "no-such-socket"},
        {"unix:" + (dir.path() / "missing-folder" / "native").string(), Win32::AUDCLNT_E_SERVICE_NOT_RUNNING,
         "missing-folder"},
    };
    for (const Case& c : cases) {
        Os::AudioConnectOptions options;
        options.server = c.server;
        // A time-out would mean the missing server was waited for.
        options.timeout = 60s;
        std::shared_ptr<Os::AudioConnection> connection;
        std::string error;
        EXPECT_EQ(Os::AudioConnection::Connect(options, &connection, &error), c.expected) << error;
        EXPECT_EQ(connection, nullptr);
        EXPECT_NE(error.find(c.mentioned), std::string::npos) << error;
        EXPECT_NE(error.find("Connection refused"), std::string::npos) << error;
    }
    {
        // The library's own lookup finds nothing either.
        ScopedEnv server("PULSE_SERVER", "unix:" + (dir.path() / "nothing-here").string());
        Os::AudioConnectOptions options;
        options.timeout = 60s;
        std::shared_ptr<Os::AudioConnection> connection;
        std::string error;
        EXPECT_EQ(Os::AudioConnection::Connect(options, &connection, &error), Win32::AUDCLNT_E_SERVICE_NOT_RUNNING);
        EXPECT_NE(error.find("PULSE_SERVER="), std::string::npos) << error;
    }
}

TEST(AudioConnectionNoServer, ASilentServerEndsInATimeOut) {
    hvtest::TempDir dir;
    ScopedEnv cookie("PULSE_COOKIE", (dir.path() / "cookie").string());
    // A socket that accepts connections and never answers.
    const std::string path = (dir.path() / "silent").string();
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    ASSERT_LT(path.size(), sizeof addr.sun_path);
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(listen(fd, 4), 0);

    Os::AudioConnectOptions options;
    options.server = "unix:" + path;
    options.timeout = 200ms;
    std::shared_ptr<Os::AudioConnection> connection;
    std::string error;
    EXPECT_EQ(Os::AudioConnection::Connect(options, &connection, &error),
              Win32::HRESULT_FROM_WIN32(Win32::ERROR_TIMEOUT));
    EXPECT_EQ(connection, nullptr);
    EXPECT_NE(error.find("silent"), std::string::npos) << error;
    EXPECT_NE(error.find("200 ms"), std::string::npos) << error;
    close(fd);
}

TEST(AudioConnectionNoServer, BadServerStringIsRefused) {
    Os::AudioConnectOptions options;
    options.server = "tcp:[broken";
    options.timeout = 60s;
    std::shared_ptr<Os::AudioConnection> connection;
    std::string error;
    Win32::HRESULT hr = Os::AudioConnection::Connect(options, &connection, &error);
    EXPECT_TRUE(Win32::FAILED(hr));
    EXPECT_NE(hr, Win32::HRESULT_FROM_WIN32(Win32::ERROR_TIMEOUT));
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(connection, nullptr);
}

}  // namespace
