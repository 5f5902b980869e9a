// channel_peer from outside: it starts, prints "listening N", serves the
// remote file system to one CRemoteFileSystem at a time over loopback TCP
// (later clients on the same port; what a killed client left open is closed),
// and exits when its standard input closes or it gets SIGTERM.
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "Base/Exception.h"
#include "ChildProcess.h"
#include "OrvelleLib/FileSystems/RemoteFileSystem.h"
#include "TempDir.h"
#include "TemporaryDataHome.h"
#include "TransportsEx/Engine/ChannelCallback.h"
#include "TransportsEx/Tcp/TcpChannel.h"

namespace {

using Base::SmartPtr;

using e2etest::WaitUntil;

// The peers delete through the freedesktop.org Trash: theirs (inherited from
// this process) is a temporary folder, gone when the tests end.
class TemporaryTrash : public ::testing::Environment {
public:
    void SetUp() override { m_home = std::make_unique<hvtest::TemporaryDataHome>(); }
    void TearDown() override { m_home.reset(); }

private:
    std::unique_ptr<hvtest::TemporaryDataHome> m_home;
};
[[maybe_unused]] ::testing::Environment* const g_TemporaryTrash =
    ::testing::AddGlobalTestEnvironment(new TemporaryTrash());

// One channel_peer child with its standard input and output on pipes.
class PeerProcess : public e2etest::ChildProcess {
public:
    explicit PeerProcess(const std::vector<std::string>& args) : ChildProcess(WithProgram(args)) {}

private:
    static std::vector<std::string> WithProgram(const std::vector<std::string>& args) {
        std::vector<std::string> all{HV_CHANNEL_PEER_PATH};
        all.insert(all.end(), args.begin(), args.end());
        return all;
    }
};

int PortOf(const std::string& line) {
    const std::string prefix = "listening ";
    if (line.rfind(prefix, 0) != 0) return 0;
    return std::atoi(line.c_str() + prefix.size());
}

std::string ReadWhole(const std::filesystem::path& p) {
    std::ifstream f(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

TEST(ChannelPeer, ServesOneClientAndEndsWhenItsInputCloses) {
    hvtest::TempDir root;
    PeerProcess peer({"--address", "127.0.0.1", "--port", "0", "--root", root.path().string()});
    ASSERT_TRUE(peer.Started());
    const std::string line = peer.ReadLine();
    const int port = PortOf(line);
    ASSERT_GT(port, 0) << "first line: " << line;

    SmartPtr<Transports::CTcpChannel> channel =
        new Transports::CTcpChannel(Transports::DefaultStatusCallback, Base::String(u"127.0.0.1"), port);
    ASSERT_TRUE(channel->Start());
    ASSERT_TRUE(WaitUntil([&] { return channel->IsConnected() != 0; }));
    SmartPtr<OrvelleLib::CRemoteFileSystem> remote = new OrvelleLib::CRemoteFileSystem(channel.Get());

    // 10 MiB in 1 MiB blocks arrive byte-identical under the root.
    std::string data(10 * 1024 * 1024, '\0');
    uint32_t x = 99;
    for (char& c : data) {
        x = x * 1664525u + 1013904223u;
        c = static_cast<char>(x >> 24);
    }
    ASSERT_EQ(remote->CreateFolder(u"C:\\in"), 1);
    void* h = remote->CreateFile_(u"C:\\in\\big.bin", Win32::GENERIC_WRITE | Win32::GENERIC_READ, 0,
                                  Win32::CREATE_ALWAYS, 0);
    ASSERT_NE(h, Win32::INVALID_HANDLE_VALUE);
    for (size_t off = 0; off < data.size(); off += 1024 * 1024) {
        Win32::DWORD written = 0;
        ASSERT_EQ(remote->WriteFile_(h, data.data() + off, 1024 * 1024, &written), 1);
        ASSERT_EQ(written, 1024u * 1024u);
    }
    // 1 MiB asked for at 100 bytes before the end: the last 100 bytes.
    Win32::LARGE_INTEGER distance{};
    distance.QuadPart = -100;
    ASSERT_EQ(remote->SetFilePointerEx_(h, distance, nullptr, 2), 1);
    std::vector<char> buffer(1024 * 1024);
    Win32::DWORD read = 0;
    ASSERT_EQ(remote->ReadFile_(h, buffer.data(), buffer.size(), &read), 1);
    ASSERT_EQ(read, 100u);
    EXPECT_EQ(std::string(buffer.data(), 100), data.substr(data.size() - 100));
    ASSERT_EQ(remote->CloseFile(h), 1);
    EXPECT_TRUE(ReadWhole(root.path() / "in" / "big.bin") == data);

    // A handle the server never gave out.
    EXPECT_EQ(remote->CloseFile(reinterpret_cast<void*>(0x1234)), 0);
    EXPECT_EQ(remote->GetLastError(), Win32::ERROR_INVALID_HANDLE);
    SmartPtr<Base::List<SmartPtr<OrvelleLib::CFileInfo>>> files = remote->GetFiles(u"C:\\in");
    ASSERT_TRUE(files);
    ASSERT_EQ(files->get_Count(), 1);
    EXPECT_EQ(files->get_Item(0)->Size, data.size());

    peer.CloseInput();
    EXPECT_EQ(peer.WaitForExit(), 0);
    channel->Stop();
}

// The next line that is not `skip` ("" at the end or after the time-out).
std::string NextLineOtherThan(PeerProcess& p, const std::string& skip) {
    for (;;) {
        std::string line = p.ReadLine();
        if (line != skip) return line;
    }
}

// The descriptors of process `pid` open on files under `folder`.
std::vector<std::string> DescriptorsUnder(pid_t pid, const std::filesystem::path& folder) {
    std::vector<std::string> found;
    std::error_code ec;
    const std::string prefix = std::filesystem::canonical(folder, ec).string() + "/";
    for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
        std::error_code linkError;
        std::string target = std::filesystem::read_symlink(entry.path(), linkError).string();
        if (!linkError && target.rfind(prefix, 0) == 0) found.push_back(target);
    }
    return found;
}

TEST(ChannelPeer, PortZeroServesTheNextClientOnThePrintedPort) {
    hvtest::TempDir root;
    PeerProcess peer({"--address", "127.0.0.1", "--port", "0", "--root", root.path().string()});
    ASSERT_TRUE(peer.Started());
    const int port = PortOf(peer.ReadLine());
    ASSERT_GT(port, 0);

    for (int client = 0; client < 2; ++client) {
        SCOPED_TRACE(client);
        {
            SmartPtr<Transports::CTcpChannel> channel =
                new Transports::CTcpChannel(Transports::DefaultStatusCallback, Base::String(u"127.0.0.1"), port);
            ASSERT_TRUE(channel->Start());
            ASSERT_TRUE(WaitUntil([&] { return channel->IsConnected() != 0; }));
            EXPECT_EQ(peer.ReadLine(), "peer connected");
            SmartPtr<OrvelleLib::CRemoteFileSystem> remote = new OrvelleLib::CRemoteFileSystem(channel.Get());
            const std::u16string folder = client == 0 ? u"C:\\first" : u"C:\\second";
            EXPECT_EQ(remote->CreateFolder(folder.c_str()), 1);
            channel->Stop();
        }  // the client's connection closes with its channel
        // The server has seen the client go before the next one comes.
        EXPECT_EQ(peer.ReadLine(), "peer lost");
    }
    EXPECT_TRUE(std::filesystem::is_directory(root.path() / "first"));
    EXPECT_TRUE(std::filesystem::is_directory(root.path() / "second"));
    peer.CloseInput();
    EXPECT_EQ(peer.WaitForExit(), 0);
}

TEST(ChannelPeer, AKilledWritersHandlesAreClosedAndItsPartialFileDeleted) {
    hvtest::TempDir root;
    PeerProcess server({"--address", "127.0.0.1", "--port", "0", "--root", root.path().string()});
    ASSERT_TRUE(server.Started());
    const int port = PortOf(server.ReadLine());
    ASSERT_GT(port, 0);

    // A file closed before the writers come stays.
    hvtest::WriteFile(root.path() / "kept.bin", "kept");
    for (int round = 0; round < 8; ++round) {
        SCOPED_TRACE(round);
        const std::string name = "part" + std::to_string(round) + ".bin";
        PeerProcess writer({"--address", "127.0.0.1", "--port", std::to_string(port), "--write", "C:\\" + name});
        ASSERT_TRUE(writer.Started());
        ASSERT_EQ(server.ReadLine(), "peer connected");
        ASSERT_EQ(writer.ReadLine(), "connected");
        ASSERT_TRUE(writer.WriteLine("go"));
        ASSERT_EQ(writer.ReadLine(), "writing");
        ASSERT_TRUE(std::filesystem::exists(root.path() / name));
        ASSERT_EQ(DescriptorsUnder(server.Pid(), root.path()).size(), 1u);

        writer.Signal(SIGKILL);
        EXPECT_EQ(writer.WaitForExit(), -1);
        ASSERT_EQ(NextLineOtherThan(server, "peer connected"), "peer lost");
        EXPECT_FALSE(std::filesystem::exists(root.path() / name));
        EXPECT_TRUE(DescriptorsUnder(server.Pid(), root.path()).empty());
    }
    EXPECT_EQ(ReadWhole(root.path() / "kept.bin"), "kept");
    server.CloseInput();
    EXPECT_EQ(server.WaitForExit(), 0);
}

// A client calls the moment its own end is connected. Each end connects on
// the pong to its own ping, so the call can reach the server while the
// server's end still waits for its pong; the server keeps it and serves it
// once that pong came. Each new client gets the server's first ping at once,
// however soon after the last client's it comes.
TEST(ChannelPeer, EachClientsFirstCallIsAnswered) {
    hvtest::TempDir root;
    PeerProcess peer({"--address", "127.0.0.1", "--port", "0", "--root", root.path().string()});
    ASSERT_TRUE(peer.Started());
    const int port = PortOf(peer.ReadLine());
    ASSERT_GT(port, 0);
    for (int client = 0; client < 8; ++client) {
        SCOPED_TRACE(client);
        SmartPtr<Transports::CTcpChannel> channel =
            new Transports::CTcpChannel(Transports::DefaultStatusCallback, Base::String(u"127.0.0.1"), port);
        ASSERT_TRUE(channel->Start());
        ASSERT_TRUE(WaitUntil([&] { return channel->IsConnected() != 0; }));
        SmartPtr<OrvelleLib::CRemoteFileSystem> remote = new OrvelleLib::CRemoteFileSystem(channel.Get());
        const std::u16string folder = u"C:\\c" + std::u16string(1, static_cast<char16_t>(u'0' + client));
        int made = 0;
        try {
            made = remote->CreateFolder(folder.c_str());
        } catch (Base::IOException* e) {  // no reply within the call time-out
            delete e;
        }
        EXPECT_EQ(made, 1);
        // Released, the client's end closes its connection.
        remote = nullptr;
        channel->Stop();
        channel = nullptr;
        EXPECT_EQ(NextLineOtherThan(peer, "peer connected"), "peer lost");
    }
    peer.CloseInput();
    EXPECT_EQ(peer.WaitForExit(), 0);
}

TEST(ChannelPeer, ASecondClientIsServedBesideAConnectionThatNeverSpeaks) {
    hvtest::TempDir root;
    PeerProcess peer({"--address", "127.0.0.1", "--port", "0", "--root", root.path().string()});
    ASSERT_TRUE(peer.Started());
    const int port = PortOf(peer.ReadLine());
    ASSERT_GT(port, 0);
    // A neighbour connects first and sends nothing, ever.
    const int silent = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(silent, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(silent, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);

    SmartPtr<Transports::CTcpChannel> channel =
        new Transports::CTcpChannel(Transports::DefaultStatusCallback, Base::String(u"127.0.0.1"), port);
    ASSERT_TRUE(channel->Start());
    // Served within the handshake deadline (10 s), far below the peer
    // time-out of 120 s that the silent connection held the slot for.
    EXPECT_TRUE(WaitUntil([&] { return channel->IsConnected() != 0; }, 15000));
    SmartPtr<OrvelleLib::CRemoteFileSystem> remote = new OrvelleLib::CRemoteFileSystem(channel.Get());
    int made = 0;
    try {
        made = remote->CreateFolder(u"C:\\served");
    } catch (Base::IOException* e) {
        delete e;
    }
    EXPECT_EQ(made, 1);
    // The silent connection was closed by the server (after the pings it
    // was sent meanwhile).
    char buffer[4096];
    ssize_t got = 0;
    while ((got = ::recv(silent, buffer, sizeof buffer, 0)) > 0) {
    }
    EXPECT_EQ(got, 0);
    ::close(silent);
    remote = nullptr;
    channel->Stop();
    peer.CloseInput();
    EXPECT_EQ(peer.WaitForExit(), 0);
}

TEST(ChannelPeer, EndsOnSigterm) {
    hvtest::TempDir root;
    PeerProcess peer({"--address", "127.0.0.1", "--port", "0", "--root", root.path().string()});
    ASSERT_TRUE(peer.Started());
    ASSERT_GT(PortOf(peer.ReadLine()), 0);
    peer.Signal(SIGTERM);
    EXPECT_EQ(peer.WaitForExit(), 0);
}

TEST(ChannelPeer, RefusesBadArguments) {
    hvtest::TempDir root;
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"--address", "127.0.0.1", "--port", "0"},
        {"--address", "localhost", "--port", "0", "--root", root.path().string()},
        {"--address", "127.0.0.1", "--port", "70000", "--root", root.path().string()},
        {"--address", "127.0.0.1", "--port", "x1", "--root", root.path().string()},
        {"--address", "127.0.0.1", "--port", "0", "--root", (root.path() / "missing").string()},
        {"--address", "127.0.0.1", "--port", "0", "--root", root.path().string(), "--extra", "1"},
        {"--address"},
        {"--address", "127.0.0.1", "--port", "0", "--write", "C:\\a.bin"},
        {"--address", "127.0.0.1", "--port", "1", "--write", "C:\\a.bin", "--root", root.path().string()},
    };
    for (const auto& args : cases) {
        std::string joined;
        for (const auto& a : args) joined += a + " ";
        SCOPED_TRACE(joined);
        PeerProcess peer(args);
        ASSERT_TRUE(peer.Started());
        EXPECT_EQ(peer.ReadLine(), "");
        EXPECT_EQ(peer.WaitForExit(), 2);
    }
}

}  // namespace
