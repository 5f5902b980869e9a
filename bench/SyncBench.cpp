// sync_bench: folder synchronisation between two "computers" (two drive maps
// on one disk), the right one served over loopback TCP through the remote
// file system, beside rsync -a of the same data and raw loopback TCP.
//
//   sync_bench [MiB of the large file, default 1024] [number of small files, default 10000]
//
// Measures, in one run (direction both ways, one folder pair):
//   1. a first run over small 4 KiB files in 100 folders, half of them only
//      on the left and half only on the right, in files/s;
//   2. one large file only on the left, in MB/s;
//   3. a rerun with nothing to do, in seconds;
//   4. rsync -a of the same tree and file (first run and rerun);
//   5. raw loopback TCP: one thread writing 1 MiB blocks, one reading.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "OrvelleLib/FolderSynchronizer.h"
#include "OrvelleLib/LocalFileSystem.h"
#include "OrvelleLib/RemoteFileSystem.h"
#include "OrvelleLib/RemoteFileSystemServer.h"
#include "TransportsEx/TcpChannel.h"

namespace fs = std::filesystem;
using Base::SmartPtr;
using Clock = std::chrono::steady_clock;

namespace {

double Seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

int FreePort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    int port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
        port = ntohs(a.sin_port);
    ::close(fd);
    return port;
}

void WriteRandom(const fs::path& p, uint64_t size, uint32_t seed) {
    std::ofstream out(p, std::ios::binary);
    std::mt19937 gen(seed);
    std::vector<uint32_t> block(1 << 18);
    for (uint64_t left = size; left > 0;) {
        for (auto& w : block) w = gen();
        uint64_t n = std::min<uint64_t>(left, block.size() * 4);
        out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(n));
        left -= n;
    }
}

// rsync -a from/ to/ ; seconds, -1 when rsync cannot be started.
double RunRsync(const fs::path& from, const fs::path& to) {
    std::string a = from.string() + "/", b = to.string() + "/";
    char rsync[] = "rsync", flags[] = "-a";
    char* argv[] = {rsync, flags, a.data(), b.data(), nullptr};
    auto t0 = Clock::now();
    pid_t pid = 0;
    if (posix_spawnp(&pid, "rsync", nullptr, nullptr, argv, environ) != 0) return -1;
    int status = 0;
    ::waitpid(pid, &status, 0);
    ::sync();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
    return Seconds(t0, Clock::now());
}

double RawTcpMBps(uint64_t total) {
    const int port = FreePort();
    int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    int one = 1;
    ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listener, 1) != 0) return -1;
    int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (::connect(client, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return -1;
    int server = ::accept(listener, nullptr, nullptr);
    auto t0 = Clock::now();
    std::thread writer([&] {
        std::vector<char> block(1 << 20, 'x');
        for (uint64_t sent = 0; sent < total;) {
            ssize_t n = ::send(client, block.data(), block.size(), MSG_NOSIGNAL);
            if (n <= 0) break;
            sent += static_cast<uint64_t>(n);
        }
    });
    std::vector<char> buffer(1 << 20);
    for (uint64_t got = 0; got < total;) {
        ssize_t n = ::recv(server, buffer.data(), buffer.size(), 0);
        if (n <= 0) break;
        got += static_cast<uint64_t>(n);
    }
    double s = Seconds(t0, Clock::now());
    writer.join();
    ::close(client);
    ::close(server);
    ::close(listener);
    return total / 1e6 / s;
}

struct RunFigures {
    int result = 0;
    double seconds = 0;
    uint32_t sent = 0, received = 0;
};

RunFigures Synchronize(OrvelleLib::IFileSystem* left, OrvelleLib::IFileSystem* right) {
    SmartPtr<OrvelleLib::CFolderSynchronizer> s = new OrvelleLib::CFolderSynchronizer();
    s->Direction = OrvelleLib::SyncBothWays;
    s->AddFolderPair(new OrvelleLib::CFolderPair(new OrvelleLib::CFolder(u"C:\\s", left),
                                                 new OrvelleLib::CFolder(u"C:\\s", right)));
    RunFigures f;
    auto t0 = Clock::now();
    f.result = s->SynchronizeFolders(nullptr, nullptr, left, right);
    ::sync();
    f.seconds = Seconds(t0, Clock::now());
    SmartPtr<OrvelleLib::CSyncReport> report = s->SyncLog->CreateReport();
    f.sent = report->SendSuccesses;
    f.received = report->ReceiveSuccesses;
    return f;
}

}  // namespace

int main(int argc, char** argv) {
    const uint64_t largeMiB = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1024;
    const int smallFiles = argc > 2 ? std::atoi(argv[2]) : 10000;
    const uint64_t largeBytes = largeMiB << 20;

    char pattern[] = "/var/tmp/sync_bench.XXXXXX";
    if (!::mkdtemp(pattern)) return 1;
    const fs::path root = pattern;
    for (const char* d : {"left/s", "right/s", "all/s", "rsync-tree", "large", "rsync-large"})
        fs::create_directories(root / d);

    std::printf("preparing %d files of 4 KiB (half on each side) and a %llu MiB file...\n", smallFiles,
                static_cast<unsigned long long>(largeMiB));
    std::vector<char> small(4096, 's');
    for (int i = 0; i < smallFiles; ++i) {
        const std::string dir = "d" + std::to_string(i % 100);
        const std::string name = "f" + std::to_string(i);
        const fs::path side = root / (i % 2 == 0 ? "left/s" : "right/s") / dir;
        if (i < 200) {
            fs::create_directories(side);
            fs::create_directories(root / "all/s" / dir);
        }
        std::ofstream(side / name, std::ios::binary).write(small.data(), small.size());
        std::ofstream(root / "all/s" / dir / name, std::ios::binary).write(small.data(), small.size());
    }
    ::sync();

    auto leftMap = std::make_shared<const Os::Fs::DriveMap>(
        std::vector<Os::Fs::Drive>{{u'C', (root / "left").string(), Win32::DRIVE_FIXED}});
    auto rightMap = std::make_shared<const Os::Fs::DriveMap>(
        std::vector<Os::Fs::Drive>{{u'C', (root / "right").string(), Win32::DRIVE_FIXED}});
    SmartPtr<OrvelleLib::CLocalFileSystem> left = new OrvelleLib::CLocalFileSystem(leftMap);
    SmartPtr<OrvelleLib::CLocalFileSystem> right = new OrvelleLib::CLocalFileSystem(rightMap);

    const int port = FreePort();
    SmartPtr<Transports::CTcpChannel> serverChannel =
        new Transports::CTcpChannel(Transports::DefaultStatusCallback, port, u"127.0.0.1");
    SmartPtr<Transports::CTcpChannel> client =
        new Transports::CTcpChannel(Transports::DefaultStatusCallback, u"127.0.0.1", port);
    SmartPtr<OrvelleLib::CRemoteFileSystemServer::CServingState> state =
        new OrvelleLib::CRemoteFileSystemServer::CServingState(right);
    SmartPtr<OrvelleLib::CRemoteFileSystemServer> server =
        new OrvelleLib::CRemoteFileSystemServer(serverChannel.Get(), state);
    server->RegisterCallbacks();
    serverChannel->Start();
    client->Start();
    for (int i = 0; i < 10000 && !(client->GetStatus() == 1 && serverChannel->GetStatus() == 1); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    SmartPtr<OrvelleLib::CRemoteFileSystem> remote = new OrvelleLib::CRemoteFileSystem(client.Get());

    // Where the time of a remote file system goes: one small call, and one
    // 1 MiB write call, each a round trip over the channel.
    auto t0 = Clock::now();
    const int smallCalls = 2000;
    for (int i = 0; i < smallCalls; ++i) remote->GetFileAttributes_(u"C:\\s");
    const double smallCallMs = Seconds(t0, Clock::now()) * 1000.0 / smallCalls;
    void* probe = remote->CreateFile_(u"C:\\probe.bin", Win32::GENERIC_WRITE, 0, Win32::CREATE_ALWAYS, 0);
    std::vector<char> mib(1 << 20, 'p');
    const int writeCalls = 100;
    t0 = Clock::now();
    for (int i = 0; i < writeCalls && probe != Win32::INVALID_HANDLE_VALUE; ++i) {
        Win32::DWORD written = 0;
        remote->WriteFile_(probe, mib.data(), static_cast<Win32::DWORD>(mib.size()), &written);
    }
    const double writeCallMs = Seconds(t0, Clock::now()) * 1000.0 / writeCalls;
    if (probe != Win32::INVALID_HANDLE_VALUE) remote->CloseFile(probe);
    remote->DeleteFile_(u"C:\\probe.bin");

    const RunFigures tree = Synchronize(left, remote);
    const RunFigures rerun = Synchronize(left, remote);

    WriteRandom(root / "left/s/large.bin", largeBytes, 1);
    fs::copy_file(root / "left/s/large.bin", root / "large/large.bin");
    ::sync();
    const RunFigures large = Synchronize(left, remote);

    const double rsyncTree = RunRsync(root / "all", root / "rsync-tree");
    const double rsyncRerun = RunRsync(root / "all", root / "rsync-tree");
    const double rsyncLarge = RunRsync(root / "large", root / "rsync-large");
    const double raw = RawTcpMBps(largeBytes);

    server->UnregisterCallbacks();
    client->Stop();
    serverChannel->Stop();

    const double treeFps = smallFiles / tree.seconds, rsyncFps = smallFiles / rsyncTree;
    const double largeMBps = largeBytes / 1e6 / large.seconds, rsyncLargeMBps = largeBytes / 1e6 / rsyncLarge;
    std::printf("first run, %d files (sent %u, received %u, result %d): %.2f s, %.0f files/s\n", smallFiles, tree.sent,
                tree.received, tree.result, tree.seconds, treeFps);
    std::printf("rsync -a of the same tree:                              %.2f s, %.0f files/s\n", rsyncTree, rsyncFps);
    std::printf("no-change rerun (sent %u, received %u, result %d):      %.3f s\n", rerun.sent, rerun.received,
                rerun.result, rerun.seconds);
    std::printf("rsync -a rerun:                                         %.3f s\n", rsyncRerun);
    std::printf("large file, %llu MiB (sent %u, result %d):           %.1f MB/s\n",
                static_cast<unsigned long long>(largeMiB), large.sent, large.result, largeMBps);
    std::printf("rsync -a of the same file:                              %.1f MB/s\n", rsyncLargeMBps);
    std::printf("raw loopback TCP, 1 MiB blocks:                         %.1f MB/s\n", raw);
    std::printf("one small remote call: %.3f ms; one 1 MiB remote write: %.2f ms (%.1f MB/s)\n", smallCallMs,
                writeCallMs, 1.048576 / (writeCallMs / 1000.0));
    std::printf("ratios: files/s vs rsync %.2f (goal >= 1.0), rerun %.3f s (goal <= 1 s) vs rsync rerun %.2f, "
                "large MB/s vs rsync %.2f, vs raw TCP %.2f\n",
                treeFps / rsyncFps, rerun.seconds, rerun.seconds / rsyncRerun, largeMBps / rsyncLargeMBps,
                largeMBps / raw);
    fs::remove_all(root);
    return 0;
}
