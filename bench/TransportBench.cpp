// transport_bench: the channel engine against raw socket traffic, in one
// process over AF_UNIX socket pairs.
//
//   transport_bench [seconds per measurement, default 2] [all|empty|stream] [rounds, default 3]
//
// With "empty" only the empty-call measurement runs, with "stream" only the
// engine's 4-caller measurement (for profiling).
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
// Throughput counts the parameter bytes of both directions.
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

#include "Base/ByteArray.h"
#include "Base/SmartPtr.h"
#include "TransportsEx/BaseChannel.h"
#include "TransportsEx/SocketPairDevice.h"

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

// Echoes `unit`-byte messages until the peer closes.
void RawEchoServer(int fd, size_t unit) {
    std::vector<uint8_t> buffer(unit);
    while (ReadAll(fd, buffer.data(), unit) && WriteAll(fd, buffer.data(), unit)) {}
}

// Request/echo round trips of `unit` bytes for `seconds`; round trips done.
uint64_t RawRoundTrips(size_t unit, double seconds, double* elapsed) {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) return 0;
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
uint64_t RawStream(size_t window, double seconds, double* elapsed) {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) return 0;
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
uint64_t EngineCalls(Engines& engines, const char16_t* name, size_t size, int callers, double seconds,
                     double* elapsed) {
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
                if (engines.a->SendRPC(name, params, 30000) != 1 || params.m_Output->get_Length() != size) {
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

}  // namespace

int main(int argc, char** argv) {
    const double seconds = argc > 1 ? std::atof(argv[1]) : 2.0;
    const bool emptyOnly = argc > 2 && std::strcmp(argv[2], "empty") == 0;
    const bool streamOnly = argc > 2 && std::strcmp(argv[2], "stream") == 0;
    const int rounds = std::max(1, argc > 3 ? std::atoi(argv[3]) : 3);
    if (seconds <= 0) {
        std::fprintf(stderr, "usage: transport_bench [seconds per measurement] [all|empty|stream] [rounds]\n");
        return 2;
    }
    Engines engines;
    if (!engines.Connect()) {
        std::fprintf(stderr, "the two engines did not connect\n");
        return 1;
    }
    // Warm up both paths.
    double ignored = 0;
    if (!emptyOnly) EngineCalls(engines, u"Echo", kBlock, 4, 0.3, &ignored);
    RawRoundTrips(kEmptyFrame, 0.2, &ignored);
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
    return 0;
}
