/*
 * Times file operations and the cp, rsync and raw socket runs they are compared with, and builds
 * the test data and loopback links they use. Everything is timed with Clock through Seconds. RunCp
 * and RunRsync only build an argument list for RunTimed, which starts the program, waits and
 * optionally syncs. TwoComputers holds a LoopbackFileServer that serves its right side; Connect
 * has to succeed before its remote object exists.
 */
#include "BenchSupport.h"

#include "FreePort.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <random>
#include <thread>

namespace Bench {

double Seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

void PrintGoalAtLeast(const char* what, double value, double goal, const char* unit) {
    // The comparison uses the unrounded value, so 59.996 against a goal of 60 prints as 60.00 and
    // still counts as missed. A value equal to the goal is met.
    std::printf("goal: %s %.2f%s (goal >= %.2f%s: %s)\n", what, value, unit, goal, unit,
                value >= goal ? "met" : "missed");
}

void PrintGoalAtMost(const char* what, double value, double goal, const char* unit) {
    std::printf("goal: %s %.3f%s (goal <= %.3f%s: %s)\n", what, value, unit, goal, unit,
                value <= goal ? "met" : "missed");
}

SwitchCount ContextSwitches() {
    rusage usage{};
    SwitchCount c;
    // On failure the counts stay zero.
    if (::getrusage(RUSAGE_SELF, &usage) != 0) return c;
    c.voluntary = static_cast<uint64_t>(usage.ru_nvcsw);
    c.involuntary = static_cast<uint64_t>(usage.ru_nivcsw);
    auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    c.cpuSeconds = seconds(usage.ru_utime) + seconds(usage.ru_stime);
    return c;
}

void PrintSwitchesPer(const char* what, const char* unit, SwitchCount from, SwitchCount to, double units) {
    // With no units there is nothing to divide by, so no line is printed.
    if (units <= 0) return;
    std::printf("context switches per %s (%s): %.2f voluntary, %.2f involuntary; processor time %.1f us\n", unit,
                what, static_cast<double>(to.voluntary - from.voluntary) / units,
                static_cast<double>(to.involuntary - from.involuntary) / units,
                (to.cpuSeconds - from.cpuSeconds) * 1e6 / units);
}

namespace {

sockaddr_in Loopback(int port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    return a;
}

}  // namespace

int FreePort() { return hvtest::FreePort(); }

void WriteRandom(const fs::path& p, uint64_t size, uint32_t seed) {
    // A bare file name has no parent, and create_directories would be handed an empty path.
    if (p.has_parent_path()) fs::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary);
    std::mt19937 gen(seed);
    std::vector<uint32_t> block(1 << 18);
    for (uint64_t left = size; left > 0;) {
        for (auto& w : block) w = gen();
        // The block is 1 MiB (262144 words of 4 bytes) and the last write is cut to what is left:
        // 1,500,000 bytes go out as 1,048,576 and then 451,424.
        uint64_t n = std::min<uint64_t>(left, block.size() * 4);
        out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(n));
        left -= n;
    }
}

void WriteFirstRunTree(const fs::path& left, const fs::path& right, int files) {
    for (const fs::path& side : {left, right}) {
        std::error_code ignored;
        fs::remove_all(side, ignored);
        fs::create_directories(side);
    }
    const std::vector<char> small(4096, 's');
    for (int i = 0; i < files; ++i) {
        // 100 is even, so i % 100 keeps the parity of i and each folder number belongs to one
        // side: file 137 is right/d37/f137, and d37 never appears below left.
        const fs::path dir = (i % 2 == 0 ? left : right) / ("d" + std::to_string(i % 100));
        if (i < 200) fs::create_directories(dir);
        std::ofstream(dir / ("f" + std::to_string(i)), std::ios::binary).write(small.data(), small.size());
    }
    ::sync();
}

uint64_t ReadAll(const fs::path& root) {
    uint64_t total = 0;
    std::vector<char> buffer(1 << 20);
    for (auto& e : fs::recursive_directory_iterator(root)) {
        if (!e.is_regular_file()) continue;
        std::ifstream in(e.path(), std::ios::binary);
        // The last read of a file usually comes up short and fails the stream, yet gcount still
        // holds its bytes. Testing gcount as well keeps that tail in the total; the next read
        // yields 0 and ends the loop.
        while (in.read(buffer.data(), static_cast<std::streamsize>(buffer.size())) || in.gcount() > 0)
            total += static_cast<uint64_t>(in.gcount());
    }
    return total;
}

double RunTimed(const std::vector<std::string>& args, bool syncAfter, double* syncSeconds) {
    std::vector<std::string> copies = args;
    std::vector<char*> argv;
    // The spawn call wants writable char pointers. They point into copies, which must stay
    // unchanged until the program has been started.
    for (auto& a : copies) argv.push_back(a.data());
    argv.push_back(nullptr);
    const auto t0 = Clock::now();
    pid_t pid = 0;
    // An empty argument list gives -1 without starting anything. On this path *syncSeconds is not
    // written.
    if (argv[0] == nullptr || posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
    int status = 0;
    ::waitpid(pid, &status, 0);
    const auto t1 = Clock::now();
    if (syncAfter) ::sync();
    // Without syncAfter this is close to zero, as only the two clock readings lie between.
    if (syncSeconds) *syncSeconds = Seconds(t1, Clock::now());
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
    return Seconds(t0, Clock::now());
}

double RunCp(const fs::path& from, const fs::path& to, double* syncSeconds) {
    // If the target folder already exists, cp puts the source folder inside it instead of copying
    // onto it, so the target should not exist beforehand.
    return RunTimed({"cp", "-r", from.string(), to.string()}, true, syncSeconds);
}

double RunRsync(const fs::path& from, const fs::path& to, bool syncAfter) {
    // The slash after the source makes rsync copy the folder's contents; without it the folder
    // itself would appear below the target.
    return RunTimed({"rsync", "-a", from.string() + "/", to.string() + "/"}, syncAfter);
}

double RawTcpMBps(uint64_t total) {
    sockaddr_in a = Loopback(FreePort());
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    int server = -1;
    // One thread can connect before it accepts, because the kernel completes the connection in the
    // listen queue. If any step fails, server stays -1 and so does the result.
    if (::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(listener, 1) == 0 &&
        ::connect(client, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0)
        server = ::accept(listener, nullptr, nullptr);
    double result = -1;
    if (server >= 0) {
        const auto t0 = Clock::now();
        // Sending needs its own thread: once the socket buffers are full, send blocks until the
        // other end reads.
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
        // Taken before the join, so the time ends with the last byte read. MB are decimal:
        // 2,000,000,000 bytes in 0.5 s give 4000.
        const double s = Seconds(t0, Clock::now());
        writer.join();
        result = total / 1e6 / s;
        ::close(server);
    }
    ::close(client);
    ::close(listener);
    return result;
}

std::shared_ptr<const Os::Fs::DriveMap> DriveC(const fs::path& folder) {
    return std::make_shared<const Os::Fs::DriveMap>(
        std::vector<Os::Fs::Drive>{{u'C', folder.string(), Win32::DRIVE_FIXED}});
}

LoopbackFileServer::LoopbackFileServer(Base::SmartPtr<OrvelleLib::CLocalFileSystem> fs) {
    const int port = FreePort();
    serverChannel_ = new Transports::CTcpChannel(Transports::DefaultStatusCallback, port, u"127.0.0.1");
    client = new Transports::CTcpChannel(Transports::DefaultStatusCallback, u"127.0.0.1", port);
    server_ = new OrvelleLib::CRemoteFileSystemServer(serverChannel_.Get(),
                                                      new OrvelleLib::CRemoteFileSystemServer::CServingState(fs));
    server_->RegisterCallbacks();
}

LoopbackFileServer::~LoopbackFileServer() { Stop(); }

bool LoopbackFileServer::Connect(const char* program, double timeoutSeconds) {
    serverChannel_->Start();
    client->Start();
    // The status is tested before the time, so a link that is already up passes whatever the
    // timeout.
    for (auto t0 = Clock::now(); !(client->GetStatus() == 1 && serverChannel_->GetStatus() == 1);) {
        if (Seconds(t0, Clock::now()) > timeoutSeconds) {
            std::fprintf(stderr, "%s: the loopback channel did not connect\n", program);
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

void LoopbackFileServer::Stop() {
    if (stopped_) return;
    // Set before the work, so the destructor does nothing after an explicit Stop. The callbacks
    // are unregistered while both channels still exist and before either is stopped.
    stopped_ = true;
    server_->UnregisterCallbacks();
    client->Stop();
    serverChannel_->Stop();
}

// Members are built in the order they are declared: left needs leftSystem, and link needs right.
// Destruction runs in reverse, so remote lets go of the client channel before link stops it.
TwoComputers::TwoComputers(const fs::path& leftC, const fs::path& rightC)
    : leftSystem(new OrvelleLib::CLocalSystem(DriveC(leftC))),
      left(leftSystem->get_LocalFileSystem()),
      right(new OrvelleLib::CLocalFileSystem(DriveC(rightC))),
      link(right) {}

bool TwoComputers::Connect(const char* program) {
    if (!link.Connect(program)) return false;
    remote = new OrvelleLib::CRemoteFileSystem(link.client.Get());
    return true;
}

}  // namespace Bench
