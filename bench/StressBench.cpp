// stress_bench: the link stress tester between two application cores
// (core_peer processes in two network namespaces joined by a veth pair named
// like the cable), beside raw TCP over the same veth.
//
//   stress_bench [seconds per measurement, default 10] [rounds, default 1]
//
// Needs root (namespaces) and core_peer (built with the tests). Each round
// measures, for 2 and 4 threads of 1,024,000-byte writes or calls:
//   raw      one TCP connection from A to B over the veth (as the cable
//            channel has), T writer threads taking turns, B reading and
//            dropping;
//   cable    the cable channel, CStressTester(T) on A: "TEST_Receive" calls;
//   raw x4   4 raw connections, T writers spread over them (the bundle's
//            comparison);
//   bundle   the cable channel with NetworkMode 1 and NetworkConnections 4
//            (a bundle of 4 TCP connections), CStressTester(T);
//   tls      network mode on a LAN veth pair (pairing codes, TLS),
//            CStressTester(T).
// Channel rates are A's sent bytes per second from the channel statistics,
// read at the start and the end of the measurement; raw rates are the bytes
// B received. The three pairs of cores run side by side (the plain cable and
// the bundle each on a veth pair of their own, network mode on a LAN pair);
// the measurements a ratio compares are taken one right after the other:
// cable / raw (goal 60 %), tls / cable (goal 70 %), bundle / raw x4 (goal
// 50 %). The load average is printed with every round.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ChildProcess.h"
#include "CorePeerProcess.h"
#include "NetNamespace.h"
#include "TempDir.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr size_t kWrite = 1024000;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// A core_peer with its folders, read line by line.
class Peer {
public:
    Peer(const hvtest::NetNamespace& ns, const fs::path& folder, const std::vector<std::string>& options)
        : m_Process(std::make_unique<e2etest::ChildProcess>(
              e2etest::CorePeerCommand(HV_CORE_PEER_PATH, folder, ns.name(), options))) {}
    ~Peer() {
        m_Process->CloseInput();
        m_Process->WaitForExit(120000);
    }
    // Waits for a line that starts with `prefix`; "" after the limit.
    std::string WaitFor(const std::string& prefix, int timeoutMs = 120000) {
        const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
        while (Clock::now() < deadline) {
            std::string l = m_Process->ReadLine(1000);
            if (l.rfind(prefix, 0) == 0) return l;
        }
        return std::string();
    }
    std::string Command(const std::string& c) {
        m_Process->WriteLine(c);
        return WaitFor(c.substr(0, c.find(' ')));
    }
    uint64_t Sent() {
        std::istringstream in(Command("stats"));
        std::string word;
        uint64_t sent = 0;
        in >> word >> sent;
        return sent;
    }

private:
    std::unique_ptr<e2etest::ChildProcess> m_Process;
};

// Bytes per second of a stress run of `threads` threads on A over `seconds`.
double StressRate(Peer& a, int threads, double seconds) {
    if (a.Command("stress-start " + std::to_string(threads) + " " + std::to_string(kWrite)) != "stress-start 1")
        return 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(500));  // the calls are under way
    const uint64_t first = a.Sent();
    const auto start = Clock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    const uint64_t last = a.Sent();
    const double elapsed = Seconds(Clock::now() - start);
    a.Command("stress-stop");
    return static_cast<double>(last - first) / elapsed;
}

// Bytes per second B received over `connections` raw TCP connections from A,
// written by `writers` threads (spread over the connections; the writes on
// one connection take turns, each 1,024,000-byte write whole).
double RawRate(hvtest::NetNamespace& a, hvtest::NetNamespace& b, const std::string& addressB, int connections,
               int writers, double seconds) {
    int listener = -1;
    b.Run([&] {
        listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int one = 1;
        ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in s{};
        s.sin_family = AF_INET;
        s.sin_port = htons(7001);
        ::bind(listener, reinterpret_cast<sockaddr*>(&s), sizeof s);
        ::listen(listener, 16);
    });
    std::atomic<bool> stop{false};
    std::atomic<uint64_t> received{0};
    std::vector<std::thread> readers, writerThreads;
    std::atomic<bool> measuring{false};
    for (int i = 0; i < connections; ++i) {
        readers.emplace_back([&] {
            const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            std::vector<char> buf(1 << 20);
            for (;;) {
                const ssize_t n = ::read(fd, buf.data(), buf.size());
                if (n <= 0) break;
                if (measuring.load()) received += static_cast<uint64_t>(n);
            }
            ::close(fd);
        });
    }
    // The connections, made from A's namespace.
    std::vector<int> sockets(static_cast<size_t>(connections), -1);
    a.Run([&] {
        for (int& fd : sockets) {
            fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in d{};
            d.sin_family = AF_INET;
            d.sin_port = htons(7001);
            ::inet_pton(AF_INET, addressB.c_str(), &d.sin_addr);
            if (::connect(fd, reinterpret_cast<sockaddr*>(&d), sizeof d) != 0) {
                ::close(fd);
                fd = -1;
            }
        }
    });
    std::vector<std::mutex> turns(static_cast<size_t>(connections));
    for (int i = 0; i < writers; ++i) {
        writerThreads.emplace_back([&, i] {
            const size_t c = static_cast<size_t>(i % connections);
            const int fd = sockets[c];
            if (fd < 0) return;
            std::vector<char> block(kWrite, 'x');
            while (!stop.load()) {
                std::lock_guard<std::mutex> turn(turns[c]);
                size_t at = 0;
                while (at < block.size()) {
                    const ssize_t n = ::write(fd, block.data() + at, block.size() - at);
                    if (n <= 0) return;
                    at += static_cast<size_t>(n);
                }
            }
        });
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    measuring.store(true);
    const auto start = Clock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    measuring.store(false);
    const double elapsed = Seconds(Clock::now() - start);
    const uint64_t bytes = received.load();
    stop.store(true);
    for (std::thread& t : writerThreads) t.join();
    for (int fd : sockets)
        if (fd >= 0) ::close(fd);
    ::shutdown(listener, SHUT_RDWR);
    for (std::thread& t : readers) t.join();
    ::close(listener);
    return static_cast<double>(bytes) / elapsed;
}

// Two core_peers linked and ready, A measuring.
class PeerPair {
public:
    PeerPair(hvtest::NetNamespace& a, hvtest::NetNamespace& b, const fs::path& folder,
             const std::vector<std::string>& optionsA, const std::vector<std::string>& optionsB,
             const std::string& connected)
        : m_A(a, folder / "a", optionsA), m_B(b, folder / "b", optionsB) {
        m_Ok = !m_A.WaitFor(connected).empty() && !m_B.WaitFor(connected).empty();
        if (!m_Ok) std::fprintf(stderr, "stress_bench: the cores did not connect (%s)\n", folder.c_str());
    }
    double Rate(int threads, double seconds) { return m_Ok ? StressRate(m_A, threads, seconds) : 0; }

private:
    Peer m_A, m_B;
    bool m_Ok = false;
};

// A core_peer's options for network mode with its own pairing code and the peer's.
std::vector<std::string> TlsOptions(const std::string& own, const std::string& peer) {
    return {"--setup-machine", "1", "--network", own, "--expect", peer, "--confirm", "yes"};
}

std::string Mbps(double bytesPerSecond) {
    char text[64];
    std::snprintf(text, sizeof text, "%8.1f MB/s", bytesPerSecond / 1e6);
    return text;
}

}  // namespace

int main(int argc, char** argv) {
    const double seconds = argc > 1 ? std::atof(argv[1]) : 10.0;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 1;
    std::string why;
    if (!hvtest::CanMakeNetNamespaces(&why)) {
        std::fprintf(stderr, "stress_bench: network namespaces cannot be made here: %s\n", why.c_str());
        return 1;
    }
    hvtest::CableNamespaces cable;
    hvtest::CableLinkOptions bundleOptions;
    bundleOptions.addressA = "169.254.40.1/16";
    bundleOptions.addressB = "169.254.40.2/16";
    hvtest::CableNamespaces cable4(bundleOptions);
    hvtest::CableNamespaces lan(e2etest::LanLinkOptions("169.254.30.1/16", "169.254.30.2/16"));
    if (!cable.ok() || !cable4.ok() || !lan.ok()) {
        std::fprintf(stderr, "stress_bench: %s %s %s\n", cable.error().c_str(), cable4.error().c_str(),
                     lan.error().c_str());
        return 1;
    }
    const std::string cableB = cable.options().addressB.substr(0, cable.options().addressB.find('/'));
    const std::string cable4B = bundleOptions.addressB.substr(0, bundleOptions.addressB.find('/'));
    std::printf("stress_bench: %.0f s per measurement, %d round(s), %u processors, 1,024,000-byte writes and calls\n",
                seconds, rounds, std::thread::hardware_concurrency());
    if (const char* only = std::getenv("HV_STRESS_PROFILE")) {
        // One cable measurement of `seconds` with the given threads, to profile the peers.
        // HV_STRESS_PROFILE=tls: the same over network mode (TLS).
        hvtest::TempDir temp;
        const bool overTls = std::string(only) == "tls";
        PeerPair pair(overTls ? lan.a() : cable.a(), overTls ? lan.b() : cable.b(), temp / "cable",
                      overTls ? TlsOptions("00270415", "00683390") : std::vector<std::string>{},
                      overTls ? TlsOptions("00683390", "00270415") : std::vector<std::string>{},
                      overTls ? "1325 0 1" : "1325 0 0");
        const char* threadsText = std::getenv("HV_STRESS_THREADS");
        const std::vector<int> threadCounts =
            threadsText ? std::vector<int>{std::atoi(threadsText)} : std::vector<int>{1, 2, 4, 8};
        for (int threads : threadCounts)
            std::printf("%s %d threads %s (%s)\n", overTls ? "tls" : "cable", threads, Mbps(pair.Rate(threads, seconds)).c_str(), only);
        return 0;
    }
    // The three links side by side, each pair in namespaces of its own; the
    // measurements that are compared are taken one right after the other.
    hvtest::TempDir temp;
    const std::vector<std::string> bundle = {"--machine-dword", "NetworkMode=1", "--machine-dword",
                                             "NetworkConnections=4"};
    PeerPair plain(cable.a(), cable.b(), temp / "cable", {}, {}, "1325 0 0");
    PeerPair bundled(cable4.a(), cable4.b(), temp / "bundle", bundle, bundle, "1325 0 0");
    PeerPair tls(lan.a(), lan.b(), temp / "tls", TlsOptions("00270415", "00683390"),
                 TlsOptions("00683390", "00270415"), "1325 0 1");
    for (int round = 1; round <= rounds; ++round) {
        double load[3] = {0, 0, 0};
        if (FILE* f = std::fopen("/proc/loadavg", "r")) {
            if (std::fscanf(f, "%lf %lf %lf", &load[0], &load[1], &load[2]) != 3) load[0] = 0;
            std::fclose(f);
        }
        std::printf("round %d (load %.1f %.1f %.1f)\n", round, load[0], load[1], load[2]);
        for (int threads : {2, 4}) {
            const double raw1 = RawRate(cable.a(), cable.b(), cableB, 1, threads, seconds);
            const double cableRate = plain.Rate(threads, seconds);
            const double tlsRate = tls.Rate(threads, seconds);
            const double raw4 = RawRate(cable4.a(), cable4.b(), cable4B, 4, threads, seconds);
            const double bundleRate = bundled.Rate(threads, seconds);
            std::printf("  %d threads: raw %s  cable %s (%5.1f %% of raw)  tls %s (%5.1f %% of cable)  raw x4 %s  "
                        "bundle of 4 %s (%5.1f %% of 4 raw)\n",
                        threads, Mbps(raw1).c_str(), Mbps(cableRate).c_str(), 100.0 * cableRate / raw1,
                        Mbps(tlsRate).c_str(), 100.0 * tlsRate / cableRate, Mbps(raw4).c_str(),
                        Mbps(bundleRate).c_str(), 100.0 * bundleRate / raw4);
            std::fflush(stdout);
        }
    }
    return 0;
}
