// transport_bench: the channel engine against raw socket traffic, in one
// process over AF_UNIX socket pairs.
//
//   transport_bench [seconds per measurement, default 2] [all|empty|stream|tcp|calls|small] [rounds, default 3]
//
// With "empty" only the empty-call measurement runs, with "stream" only the
// engine's 4-caller measurement, with "calls" only the engine's empty calls
// (both for profiling).
//
// Measures, each beside the same traffic done with raw socket writes and
// reads on a socket pair of its own:
//   1. empty-call round trips per second: a call with an empty parameter
//      block and its empty reply (30-byte frames each way) against a raw
//      ping-pong of 30 bytes each way;
//   2. 1 MiB calls (the peer echoes the block) with 1 caller against raw
//      1 MiB request/echo round trips;
//   3. 1 MiB calls with 4 concurrent callers against the raw stream: one
//      thread writing 1 MiB blocks, the peer echoing them, another thread
//      reading them back, at most 4 blocks in flight.
//   4. the same over loopback TCP: CTcpChannel client and server with 1 MiB
//      calls, 1 caller against raw TCP request/echo round trips and 4
//      callers against the raw TCP stream (4 blocks in flight);
//   5. a CTcpMultiChannel bundle of 4 TCP connections on consecutive ports,
//      4 callers (the calls spread over the members), against 4 raw TCP
//      connections doing request/echo round trips side by side.
// With "tcp" only the TCP measurements (4 and 5) run. With "small" only
// small calls over one loopback TCP channel run (a 64-byte block echoed, as
// the remote file system's small calls are), from 1, 4, 12 and 32 callers
// (or only from the number of callers given after the rounds),
// each with the context switches and the processor time of the process per
// call (both ends count; they are the budget a busy machine does not change
// much).
// Throughput counts the parameter bytes of both directions.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <condition_variable>
#include <thread>
#include <vector>

#include "FreePort.h"
#include "Base/ByteArray.h"
#include "Base/SmartPtr.h"
#include "TransportsEx/Engine/BaseChannel.h"
#include "TransportsEx/Engine/SocketPairDevice.h"
#include "TransportsEx/Tcp/TcpChannel.h"
#include "TransportsEx/Tcp/TcpMultiChannel.h"

namespace {

using Base::SmartPtr;
using Clock = std::chrono::steady_clock;

constexpr size_t kBlock = 1u << 20;
// The 30 bytes of a call named "Empty" with no parameters.
constexpr size_t kEmptyFrame = 30;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

class CBenchChannel : public virtual Transports::CBaseChannel {
public:
    explicit CBenchChannel(SmartPtr<Transports::CBaseDevice> device)
        : CBaseChannel(Transports::DefaultStatusCallback, nullptr) {
        m_Device = device;
        set_CompressionEnabled(0);
    }
    Base::String GetName() override { return Base::String(u"Bench Channel"); }
};

class CEmpty : public Transports::CChannelCallback {
public:
    void Invoke(Transports::CCallbackParams&) override {}
};

class CEcho : public Transports::CChannelCallback {
public:
    void Invoke(Transports::CCallbackParams& params) override { params.m_Output = params.m_Input; }
};

// ---- raw traffic --------------------------------------------------------------------

bool WriteAll(int fd, const uint8_t* p, size_t n) {
    while (n > 0) {
        const ssize_t r = ::send(fd, p, n, MSG_NOSIGNAL);
        if (r <= 0) return false;
        p += r;
        n -= static_cast<size_t>(r);
    }
    return true;
}

bool ReadAll(int fd, uint8_t* p, size_t n) {
    while (n > 0) {
        const ssize_t r = ::recv(fd, p, n, 0);
        if (r <= 0) return false;
        p += r;
        n -= static_cast<size_t>(r);
    }
    return true;
}

// A connected pair: an AF_UNIX socket pair, or with `tcp` a loopback TCP
// connection (TCP_NODELAY on both ends, as the TCP devices set it).
bool MakeConnectedPair(bool tcp, int fds[2]) {
    if (!tcp) return ::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) == 0;
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    if (listener < 0) return false;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    bool ok = ::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(listener, 1) == 0 &&
              ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len) == 0;
    fds[0] = ok ? ::socket(AF_INET, SOCK_STREAM, 0) : -1;
    ok = ok && fds[0] >= 0 && ::connect(fds[0], reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    fds[1] = ok ? ::accept(listener, nullptr, nullptr) : -1;
    ::close(listener);
    if (!ok || fds[1] < 0) {
        if (fds[0] >= 0) ::close(fds[0]);
        return false;
    }
    int one = 1;
    ::setsockopt(fds[0], IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    ::setsockopt(fds[1], IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return true;
}

// Echoes `unit`-byte messages until the peer closes.
void RawEchoServer(int fd, size_t unit) {
    std::vector<uint8_t> buffer(unit);
    while (ReadAll(fd, buffer.data(), unit) && WriteAll(fd, buffer.data(), unit)) {}
}

// Request/echo round trips of `unit` bytes for `seconds`; round trips done.
uint64_t RawRoundTrips(size_t unit, double seconds, double* elapsed, bool tcp = false) {
    int fds[2];
    if (!MakeConnectedPair(tcp, fds)) return 0;
    std::thread server(RawEchoServer, fds[1], unit);
    std::vector<uint8_t> out(unit, 0x5A), in(unit);
    uint64_t count = 0;
    const auto start = Clock::now();
    const auto end = start + std::chrono::duration<double>(seconds);
    while (Clock::now() < end) {
        if (!WriteAll(fds[0], out.data(), unit) || !ReadAll(fds[0], in.data(), unit)) break;
        ++count;
    }
    *elapsed = Seconds(Clock::now() - start);
    ::shutdown(fds[0], SHUT_WR);
    server.join();
    ::close(fds[0]);
    ::close(fds[1]);
    return count;
}

// The raw stream: a writer and a reader thread, the peer echoing, at most
// `window` blocks in flight. Blocks echoed.
uint64_t RawStream(size_t window, double seconds, double* elapsed, bool tcp = false) {
    int fds[2];
    if (!MakeConnectedPair(tcp, fds)) return 0;
    std::thread server(RawEchoServer, fds[1], kBlock);
    std::mutex lock;
    std::condition_variable changed;
    size_t inFlight = 0;
    std::atomic<bool> stop{false};
    uint64_t written = 0;
    uint64_t read = 0;
    const auto start = Clock::now();
    std::thread writer([&] {
        std::vector<uint8_t> out(kBlock, 0xA5);
        for (;;) {
            {
                std::unique_lock<std::mutex> g(lock);
                changed.wait(g, [&] { return inFlight < window || stop.load(); });
                if (stop.load()) break;
                ++inFlight;
            }
            if (!WriteAll(fds[0], out.data(), kBlock)) break;
            ++written;
        }
    });
    std::vector<uint8_t> in(kBlock);
    const auto end = start + std::chrono::duration<double>(seconds);
    while (Clock::now() < end) {
        if (!ReadAll(fds[0], in.data(), kBlock)) break;
        ++read;
        std::lock_guard<std::mutex> g(lock);
        --inFlight;
        changed.notify_all();
    }
    *elapsed = Seconds(Clock::now() - start);
    {
        std::lock_guard<std::mutex> g(lock);
        stop.store(true);
        changed.notify_all();
    }
    writer.join();
    // Take what is still in flight, then close.
    while (read < written && ReadAll(fds[0], in.data(), kBlock)) ++read;
    ::shutdown(fds[0], SHUT_WR);
    server.join();
    ::close(fds[0]);
    ::close(fds[1]);
    return read;
}

// `connections` raw TCP connections doing `unit`-byte request/echo round
// trips side by side; round trips done in all.
uint64_t RawParallelRoundTrips(int connections, size_t unit, double seconds, double* elapsed) {
    std::atomic<uint64_t> total{0};
    std::vector<std::thread> threads;
    const auto start = Clock::now();
    for (int c = 0; c < connections; ++c)
        threads.emplace_back([&] {
            double t = 0;
            total += RawRoundTrips(unit, seconds, &t, true);
        });
    for (auto& t : threads) t.join();
    *elapsed = Seconds(Clock::now() - start);
    return total.load();
}

// ---- the engine ---------------------------------------------------------------------

struct Engines {
    Engines() {
        Transports::CSocketPairDevice::CreatePair(&deviceA, &deviceB);
        a = new CBenchChannel(deviceA.Get());
        b = new CBenchChannel(deviceB.Get());
        b->RegisterRPC(u"Empty", new CEmpty());
        b->RegisterRPC(u"Echo", new CEcho());
    }
    ~Engines() {
        a->Stop();
        b->Stop();
    }
    bool Connect() {
        if (!a->Start() || !b->Start()) return false;
        const auto deadline = Clock::now() + std::chrono::seconds(10);
        while (Clock::now() < deadline) {
            if (a->GetStatus() == 1 && b->GetStatus() == 1) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }
    SmartPtr<Transports::CSocketPairDevice> deviceA, deviceB;
    SmartPtr<CBenchChannel> a, b;
};

// Calls of `name` with a block of `size` bytes from `callers` threads for
// `seconds`; successful calls, or 0 when one failed.
uint64_t ChannelCalls(Transports::CCommunicationChannel* channel, const char16_t* name, size_t size, int callers,
                      double seconds, double* elapsed) {
    std::atomic<uint64_t> done{0};
    std::atomic<bool> failed{false};
    const auto start = Clock::now();
    const auto end = start + std::chrono::duration<double>(seconds);
    std::vector<std::thread> threads;
    for (int t = 0; t < callers; ++t) {
        threads.emplace_back([&] {
            SmartPtr<Base::ByteArray> input = new Base::ByteArray(static_cast<uint64_t>(size));
            if (size) std::memset(input->get_Data(), 0x3C, size);
            while (Clock::now() < end && !failed.load()) {
                Transports::CCallbackParams params(input, new Base::ByteArray(static_cast<uint64_t>(0)));
                if (channel->SendRPC(name, params, 30000) != 1 || params.m_Output->get_Length() != size) {
                    failed.store(true);
                    break;
                }
                ++done;
            }
        });
    }
    for (auto& t : threads) t.join();
    *elapsed = Seconds(Clock::now() - start);
    return failed.load() ? 0 : done.load();
}

uint64_t EngineCalls(Engines& engines, const char16_t* name, size_t size, int callers, double seconds,
                     double* elapsed) {
    return ChannelCalls(engines.a.Get(), name, size, callers, seconds, elapsed);
}

bool WaitConnected(Transports::CCommunicationChannel* a, Transports::CCommunicationChannel* b) {
    const auto deadline = Clock::now() + std::chrono::seconds(20);
    while (Clock::now() < deadline) {
        if (a->GetStatus() == 1 && b->GetStatus() == 1) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

// A client and a server CTcpChannel on loopback, or bundles of `members`
// connections on consecutive ports.
struct TcpEngines {
    explicit TcpEngines(int members) {
        const int base = hvtest::FreePortRun(members);
        if (base == 0) return;
        if (members == 1) {
            client = new Transports::CTcpChannel(Transports::DefaultStatusCallback, u"127.0.0.1", base);
            server = new Transports::CTcpChannel(Transports::DefaultStatusCallback, base, u"127.0.0.1");
        } else {
            SmartPtr<Base::List<SmartPtr<Transports::CTcpChannel>>> clients =
                new Base::List<SmartPtr<Transports::CTcpChannel>>();
            SmartPtr<Base::List<SmartPtr<Transports::CTcpChannel>>> servers =
                new Base::List<SmartPtr<Transports::CTcpChannel>>();
            for (int i = 0; i < members; ++i) {
                clients->Add(new Transports::CTcpChannel(Transports::DefaultStatusCallback, u"127.0.0.1", base + i));
                servers->Add(new Transports::CTcpChannel(Transports::DefaultStatusCallback, base + i, u"127.0.0.1"));
            }
            client = new Transports::CTcpMultiChannel(Transports::DefaultStatusCallback, clients);
            server = new Transports::CTcpMultiChannel(Transports::DefaultStatusCallback, servers);
        }
        client->set_CompressionEnabled(0);
        server->set_CompressionEnabled(0);
        server->RegisterRPC(u"Echo", new CEcho());
    }
    ~TcpEngines() {
        if (client) client->Stop();
        if (server) server->Stop();
    }
    bool Connect() {
        if (!client || !server) return false;
        server->Start();
        client->Start();
        return WaitConnected(client.Get(), server.Get());
    }
    SmartPtr<Transports::CCommunicationChannel> client, server;
};

// The process's context switches (voluntary, involuntary) and processor
// seconds so far.
struct Usage {
    double voluntary = 0, involuntary = 0, cpu = 0;
    static Usage Now() {
        rusage u{};
        ::getrusage(RUSAGE_SELF, &u);
        Usage r;
        r.voluntary = static_cast<double>(u.ru_nvcsw);
        r.involuntary = static_cast<double>(u.ru_nivcsw);
        r.cpu = u.ru_utime.tv_sec + u.ru_utime.tv_usec / 1e6 + u.ru_stime.tv_sec + u.ru_stime.tv_usec / 1e6;
        return r;
    }
};

int SmallCalls(double seconds, int rounds, int onlyCallers) {
    TcpEngines tcp(1);
    if (!tcp.Connect()) {
        std::fprintf(stderr, "the TCP channels did not connect\n");
        return 1;
    }
    constexpr size_t kSmall = 64;
    double ignored = 0;
    ChannelCalls(tcp.client.Get(), u"Echo", kSmall, 4, 0.3, &ignored);
    std::printf("small calls (64 bytes echoed) over loopback TCP, best of %d rounds\n", rounds);
    std::printf("%8s %12s %10s %16s %16s %14s\n", "callers", "calls/s", "us/call", "voluntary/call",
                "involuntary/call", "cpu us/call");
    for (int callers : {1, 4, 12, 32}) {
        if (onlyCallers > 0 && callers != onlyCallers) continue;
        double bestRate = 0;
        Usage bestFrom, bestTo;
        uint64_t bestCalls = 0;
        for (int r = 0; r < rounds; ++r) {
            double elapsed = 0;
            const Usage from = Usage::Now();
            const uint64_t n = ChannelCalls(tcp.client.Get(), u"Echo", kSmall, callers, seconds, &elapsed);
            const Usage to = Usage::Now();
            const double rate = elapsed > 0 ? n / elapsed : 0;
            if (rate > bestRate) bestRate = rate, bestFrom = from, bestTo = to, bestCalls = n;
        }
        const double calls = bestCalls ? static_cast<double>(bestCalls) : 1;
        std::printf("%8d %12.0f %10.1f %16.2f %16.2f %14.1f\n", callers, bestRate, bestRate > 0 ? 1e6 / bestRate : 0,
                    (bestTo.voluntary - bestFrom.voluntary) / calls, (bestTo.involuntary - bestFrom.involuntary) / calls,
                    1e6 * (bestTo.cpu - bestFrom.cpu) / calls);
        std::fflush(stdout);
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const double seconds = argc > 1 ? std::atof(argv[1]) : 2.0;
    const bool emptyOnly = argc > 2 && std::strcmp(argv[2], "empty") == 0;
    const bool streamOnly = argc > 2 && std::strcmp(argv[2], "stream") == 0;
    const bool tcpOnly = argc > 2 && std::strcmp(argv[2], "tcp") == 0;
    const bool callsOnly = argc > 2 && std::strcmp(argv[2], "calls") == 0;
    const bool smallOnly = argc > 2 && std::strcmp(argv[2], "small") == 0;
    const int rounds = std::max(1, argc > 3 ? std::atoi(argv[3]) : 3);
    if (seconds <= 0) {
        std::fprintf(stderr, "usage: transport_bench [seconds per measurement] [all|empty|stream|tcp|calls|small] [rounds]\n");
        return 2;
    }
    if (smallOnly) return SmallCalls(seconds, rounds, argc > 4 ? std::atoi(argv[4]) : 0);
    Engines engines;
    if (!engines.Connect()) {
        std::fprintf(stderr, "the two engines did not connect\n");
        return 1;
    }
    // Warm up both paths.
    double ignored = 0;
    if (!emptyOnly && !callsOnly) EngineCalls(engines, u"Echo", kBlock, 4, 0.3, &ignored);
    if (!callsOnly) RawRoundTrips(kEmptyFrame, 0.2, &ignored);
    if (callsOnly) {
        EngineCalls(engines, u"Empty", 0, 1, 0.2, &ignored);
        double te = 0;
        const uint64_t n = EngineCalls(engines, u"Empty", 0, 1, seconds, &te);
        std::printf("empty calls: %llu in %.3f s, %.1f us each\n", static_cast<unsigned long long>(n), te,
                    1e6 * te / static_cast<double>(n ? n : 1));
        return 0;
    }
    if (streamOnly) {
        double te = 0;
        const uint64_t n = EngineCalls(engines, u"Echo", kBlock, 4, seconds, &te);
        std::printf("1 MiB calls, 4 callers: %.0f MiB/s\n", 2.0 * n / te);
        return 0;
    }

    std::printf("transport_bench: %.1f s per measurement, best of %d rounds (engine and raw taken in turn), "
                "%u processors\n",
                seconds, rounds, std::thread::hardware_concurrency());
    std::printf("%-34s %14s %14s %8s\n", "measurement", "engine", "raw socket", "ratio");

    // Each figure is the best of `rounds` runs, the engine's and the raw
    // traffic's taken in turn, so a busy machine disturbs both alike.
    auto best = [&](auto engineRun, auto rawRun, double* engineBest, double* rawBest) {
        *engineBest = 0;
        *rawBest = 0;
        for (int r = 0; r < rounds; ++r) {
            *engineBest = std::max(*engineBest, engineRun());
            *rawBest = std::max(*rawBest, rawRun());
        }
    };
    auto tcpMeasurements = [&] {
        TcpEngines tcp(1);
        if (!tcp.Connect()) {
            std::fprintf(stderr, "the TCP channels did not connect\n");
            return false;
        }
        double ignoredTcp = 0;
        ChannelCalls(tcp.client.Get(), u"Echo", kBlock, 4, 0.3, &ignoredTcp);
        double e1 = 0, r1 = 0;
        best(
            [&] {
                double t = 0;
                return 2.0 * ChannelCalls(tcp.client.Get(), u"Echo", kBlock, 1, seconds, &t) / t;
            },
            [&] {
                double t = 0;
                return 2.0 * RawRoundTrips(kBlock, seconds, &t, true) / t;
            },
            &e1, &r1);
        std::printf("%-34s %9.0f MiB/s %9.0f MiB/s %7.0f%%\n", "TCP: 1 MiB calls, 1 caller", e1, r1, 100.0 * e1 / r1);
        double e4 = 0, r4 = 0;
        best(
            [&] {
                double t = 0;
                return 2.0 * ChannelCalls(tcp.client.Get(), u"Echo", kBlock, 4, seconds, &t) / t;
            },
            [&] {
                double t = 0;
                return 2.0 * RawStream(4, seconds, &t, true) / t;
            },
            &e4, &r4);
        std::printf("%-34s %9.0f MiB/s %9.0f MiB/s %7.0f%%\n", "TCP: 1 MiB calls, 4 callers/stream", e4, r4,
                    100.0 * e4 / r4);

        TcpEngines bundle(4);
        if (!bundle.Connect()) {
            std::fprintf(stderr, "the TCP bundles did not connect\n");
            return false;
        }
        ChannelCalls(bundle.client.Get(), u"Echo", kBlock, 4, 0.3, &ignoredTcp);
        double eb = 0, rb = 0;
        best(
            [&] {
                double t = 0;
                return 2.0 * ChannelCalls(bundle.client.Get(), u"Echo", kBlock, 4, seconds, &t) / t;
            },
            [&] {
                double t = 0;
                return 2.0 * RawParallelRoundTrips(4, kBlock, seconds, &t) / t;
            },
            &eb, &rb);
        std::printf("%-34s %9.0f MiB/s %9.0f MiB/s %7.0f%%\n", "TCP bundle of 4: 4 callers/4 conns", eb, rb,
                    100.0 * eb / rb);
        return true;
    };
    if (tcpOnly) return tcpMeasurements() ? 0 : 1;


    double emptyRate = 0, pingRate = 0;
    best(
        [&] {
            double t = 0;
            const uint64_t n = EngineCalls(engines, u"Empty", 0, 1, seconds, &t);
            return n / t;
        },
        [&] {
            double t = 0;
            const uint64_t n = RawRoundTrips(kEmptyFrame, seconds, &t);
            return n / t;
        },
        &emptyRate, &pingRate);
    std::printf("%-34s %12.0f/s %12.0f/s %7.2fx  (raw is faster by this factor; goal <= 2)\n",
                "empty call round trips", emptyRate, pingRate, pingRate / emptyRate);
    std::printf("%-34s %11.1f us %11.1f us\n", "  time per round trip", 1e6 / emptyRate, 1e6 / pingRate);
    if (emptyOnly) return 0;

    // MiB per second, both directions.
    double mib1 = 0, raw1 = 0;
    best(
        [&] {
            double t = 0;
            return 2.0 * EngineCalls(engines, u"Echo", kBlock, 1, seconds, &t) / t;
        },
        [&] {
            double t = 0;
            return 2.0 * RawRoundTrips(kBlock, seconds, &t) / t;
        },
        &mib1, &raw1);
    std::printf("%-34s %9.0f MiB/s %9.0f MiB/s %7.0f%%\n", "1 MiB calls, 1 caller", mib1, raw1, 100.0 * mib1 / raw1);

    double mib4 = 0, raw4 = 0;
    best(
        [&] {
            double t = 0;
            return 2.0 * EngineCalls(engines, u"Echo", kBlock, 4, seconds, &t) / t;
        },
        [&] {
            double t = 0;
            return 2.0 * RawStream(4, seconds, &t) / t;
        },
        &mib4, &raw4);
    std::printf("%-34s %9.0f MiB/s %9.0f MiB/s %7.0f%%  (goal >= 60%%)\n", "1 MiB calls, 4 callers / raw stream",
                mib4, raw4, 100.0 * mib4 / raw4);
    return tcpMeasurements() ? 0 : 1;
}
