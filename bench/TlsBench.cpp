// tls_bench: 1 MiB call throughput over a loopback TLS channel pair beside
// the same over a plain TCP channel pair, in one process.
//
//   tls_bench [seconds per measurement, default 3] [rounds, default 3]
//
// Each round measures, one after the other: 1 MiB calls (the peer echoes the
// block) with one caller, then with 4 concurrent callers, first over
// CTcpChannel (client and server on 127.0.0.1), then over
// CSslClientChannel/CSslServerChannel. Throughput counts the parameter bytes
// of both directions. Compression is off. The server's certificate comes
// from a machine store in a temporary folder (made for the run).
//
// For the cipher itself compare with `openssl speed -evp aes-128-gcm` (one
// core): every byte is encrypted once and decrypted once per direction.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "FreePort.h"
#include "Base/ByteArray.h"
#include "Base/SmartPtr.h"
#include "TransportsEx/Tls/MachineCertificateStore.h"
#include "TransportsEx/Tls/SslChannel.h"
#include "TransportsEx/Tcp/TcpChannel.h"

namespace {

using Base::SmartPtr;
using Clock = std::chrono::steady_clock;

constexpr size_t kBlock = 1u << 20;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

class CEcho : public Transports::CChannelCallback {
public:
    void Invoke(Transports::CCallbackParams& params) override { params.m_Output = params.m_Input; }
};

bool WaitConnected(Transports::CCommunicationChannel* a, Transports::CCommunicationChannel* b) {
    const auto end = Clock::now() + std::chrono::seconds(30);
    while (Clock::now() < end) {
        if (a->IsConnected() == 1 && b->IsConnected() == 1) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

// MiB/s of parameter bytes (both directions) with `callers` threads calling
// for `seconds`.
double Measure(Transports::CCommunicationChannel* client, int callers, double seconds) {
    std::atomic<uint64_t> calls{0};
    std::atomic<bool> failed{false};
    const auto end = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    const auto start = Clock::now();
    std::vector<std::thread> threads;
    for (int t = 0; t < callers; ++t) {
        threads.emplace_back([&, t] {
            SmartPtr<Base::ByteArray> input = new Base::ByteArray(kBlock);
            std::memset(input->get_Data(), 0x40 + t, kBlock);
            while (Clock::now() < end && !failed.load()) {
                SmartPtr<Base::ByteArray> output;
                if (client->MakeRemoteCall(u"Echo", input, output, 60000) != 1 || !output ||
                    output->get_Length() != kBlock) {
                    failed.store(true);
                    break;
                }
                ++calls;
            }
        });
    }
    for (auto& t : threads) t.join();
    const double elapsed = Seconds(Clock::now() - start);
    if (failed.load()) return -1;
    return 2.0 * static_cast<double>(calls.load()) * kBlock / (1024.0 * 1024.0) / elapsed;
}

struct Result {
    double one = 0;
    double four = 0;
};

template <class Make>
Result RunPair(Make make, double seconds) {
    SmartPtr<Transports::CCommunicationChannel> server, client;
    make(&server, &client);
    server->set_CompressionEnabled(0);
    client->set_CompressionEnabled(0);
    server->RegisterRPC(u"Echo", new CEcho());
    server->Start();
    client->Start();
    Result r;
    if (!WaitConnected(server.Get(), client.Get())) {
        std::fprintf(stderr, "channels did not connect\n");
        r.one = r.four = -1;
    } else {
        Measure(client.Get(), 1, 0.3);  // warm-up
        r.one = Measure(client.Get(), 1, seconds);
        r.four = Measure(client.Get(), 4, seconds);
    }
    client->Stop();
    server->Stop();
    return r;
}

}  // namespace

int main(int argc, char** argv) {
    const double seconds = argc > 1 ? std::atof(argv[1]) : 3.0;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;

    char pattern[] = "/tmp/tls_bench.XXXXXX";
    const char* dir = ::mkdtemp(pattern);
    if (!dir) return 1;
    std::filesystem::permissions(dir, std::filesystem::perms(0755));
    const std::string folder = std::string(dir) + "/certs";
    ::setenv(Transports::CMachineCertificateStore::kFolderVariable, folder.c_str(), 1);
    std::string why;
    if (!Transports::CMachineCertificateStore(folder).EnsureCertificate(u"hvbench", &why)) {
        std::fprintf(stderr, "no certificate: %s\n", why.c_str());
        return 1;
    }

    std::printf("1 MiB echo calls over loopback, MiB/s of parameter bytes (both directions), %.1f s each\n",
                seconds);
    std::printf("%-6s %12s %12s %12s %12s %10s %10s\n", "round", "tcp 1", "tls 1", "tcp 4", "tls 4", "tls/tcp 1",
                "tls/tcp 4");
    for (int round = 1; round <= rounds; ++round) {
        const Result tcp = RunPair(
            [](SmartPtr<Transports::CCommunicationChannel>* s, SmartPtr<Transports::CCommunicationChannel>* c) {
                const int port = hvtest::FreePort();
                *s = new Transports::CTcpChannel(Transports::DefaultStatusCallback, port, u"127.0.0.1");
                *c = new Transports::CTcpChannel(Transports::DefaultStatusCallback, u"127.0.0.1", port);
            },
            seconds);
        const Result tls = RunPair(
            [](SmartPtr<Transports::CCommunicationChannel>* s, SmartPtr<Transports::CCommunicationChannel>* c) {
                const int port = hvtest::FreePort();
                *s = new Transports::CSslServerChannel(Transports::DefaultStatusCallback, port, u"127.0.0.1",
                                                       u"hvbench");
                *c = new Transports::CSslClientChannel(Transports::DefaultStatusCallback, u"127.0.0.1", port);
            },
            seconds);
        std::printf("%-6d %12.1f %12.1f %12.1f %12.1f %10.3f %10.3f\n", round, tcp.one, tls.one, tcp.four, tls.four,
                    tls.one / tcp.one, tls.four / tcp.four);
        std::fflush(stdout);
    }
    std::filesystem::remove_all(dir);
    return 0;
}
