// filecopy_bench: the file operations between two "computers" (two drive
// maps rooted in one temporary folder) through the remote file system over
// loopback TCP, beside cp -r of the same data and raw loopback TCP.
//
//   filecopy_bench [MiB of the large file, default 1024] [number of small files, default 10000]
//
// Measures, in one run:
//   1. one large file (above the parallel threshold: 12 sections) copied
//      from this computer to the other one, in MB/s;
//   2. a tree of small 4 KiB files in 100 folders, in files/s;
//   3. cp -r of the same file and the same tree on the same disk;
//   4. raw loopback TCP: one thread writing 1 MiB blocks, one reading.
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

#include "OrvelleLib/FileOperations.h"
#include "OrvelleLib/LocalFileSystem.h"
#include "OrvelleLib/ParallelFileCopy.h"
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

double RunCp(const fs::path& from, const fs::path& to) {
    std::string a = from.string(), b = to.string();
    char cp[] = "cp", r[] = "-r";
    char* argv[] = {cp, r, a.data(), b.data(), nullptr};
    auto t0 = Clock::now();
    pid_t pid = 0;
    if (posix_spawnp(&pid, "cp", nullptr, nullptr, argv, environ) != 0) return -1;
    int status = 0;
    ::waitpid(pid, &status, 0);
    ::sync();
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

}  // namespace

int main(int argc, char** argv) {
    const uint64_t largeMiB = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1024;
    const int smallFiles = argc > 2 ? std::atoi(argv[2]) : 10000;
    const uint64_t largeBytes = largeMiB << 20;

    char pattern[] = "/var/tmp/filecopy_bench.XXXXXX";
    if (!::mkdtemp(pattern)) return 1;
    const fs::path root = pattern;
    for (const char* d : {"left/src", "right", "cp"}) fs::create_directories(root / d);

    std::printf("preparing %llu MiB file and %d files of 4 KiB...\n", static_cast<unsigned long long>(largeMiB), smallFiles);
    WriteRandom(root / "left/src/large.bin", largeBytes, 1);
    fs::create_directories(root / "left/src/tree");
    std::vector<char> small(4096, 's');
    for (int i = 0; i < smallFiles; ++i) {
        fs::path dir = root / "left/src/tree" / ("d" + std::to_string(i % 100));
        if (i < 100) fs::create_directories(dir);
        std::ofstream(dir / ("f" + std::to_string(i)), std::ios::binary).write(small.data(), small.size());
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

    SmartPtr<OrvelleLib::CFolder> src = new OrvelleLib::CFolder(u"C:\\src", left);
    SmartPtr<OrvelleLib::CFolder> dst = new OrvelleLib::CFolder(u"C:\\", remote);

    auto t0 = Clock::now();
    SmartPtr<OrvelleLib::CCopyFileParallelOperation> large =
        new OrvelleLib::CCopyFileParallelOperation(src, left->GetFileInfo(u"C:\\src\\large.bin"), dst);
    const int largeResult = static_cast<int>(large->Execute(nullptr, nullptr, nullptr));
    ::sync();
    const double largeSeconds = Seconds(t0, Clock::now());

    t0 = Clock::now();
    SmartPtr<OrvelleLib::CCopyDirectoryOperation> tree = new OrvelleLib::CCopyDirectoryOperation(src, u"tree", dst);
    const int treeResult = static_cast<int>(tree->Execute(nullptr, nullptr, nullptr));
    ::sync();
    const double treeSeconds = Seconds(t0, Clock::now());

    const double cpLarge = RunCp(root / "left/src/large.bin", root / "cp/large.bin");
    const double cpTree = RunCp(root / "left/src/tree", root / "cp/tree");
    const double raw = RawTcpMBps(largeBytes);

    server->UnregisterCallbacks();
    client->Stop();
    serverChannel->Stop();

    const double largeMBps = largeBytes / 1e6 / largeSeconds, cpLargeMBps = largeBytes / 1e6 / cpLarge;
    const double treeFps = smallFiles / treeSeconds, cpTreeFps = smallFiles / cpTree;
    std::printf("large file (%llu MiB, 12 sections) over the remote file system: %.1f MB/s (result %d)\n",
                static_cast<unsigned long long>(largeMiB), largeMBps, largeResult);
    std::printf("cp -r of the same file:                                        %.1f MB/s\n", cpLargeMBps);
    std::printf("raw loopback TCP, 1 MiB blocks:                                %.1f MB/s\n", raw);
    std::printf("tree (%d files of 4 KiB) over the remote file system:        %.0f files/s (result %d)\n", smallFiles,
                treeFps, treeResult);
    std::printf("cp -r of the same tree:                                        %.0f files/s\n", cpTreeFps);
    std::printf("ratios: large/cp %.2f, large/raw TCP %.2f, tree/cp %.3f\n", largeMBps / cpLargeMBps, largeMBps / raw,
                treeFps / cpTreeFps);
    fs::remove_all(root);
    return largeResult == 0 && treeResult == 0 ? 0 : 2;
}
