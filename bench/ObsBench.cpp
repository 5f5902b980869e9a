// obs_bench: how well the OBS plug-in pipe server keeps up with the other
// computer's screen.
//
// A core_peer on a private Xvfb of 1920 x 1080 x 24 with the drawer of the
// screen benchmarks at 60 Hz (a tenth of the screen per frame, the frame
// number in a marker block); this program's core linked to it over loopback
// TCP, with the pipe server and a reader on its socket that asks for monitor
// 0 in 24 bits without a limit and reads every message whole. Measured in one
// run, one after the other on the same drawer:
// - at the reader: marker frames per second, and the latency from the
//   drawer's XSync of frame k to the end of reading the first frame that
//   holds marker k; the pipe stage per frame (conversion into the message
//   and its write, as the server counts them);
// - at a viewer's own state (CSimpleRemoteClient(12) on the same link, as the
//   server's viewer polls): marker frames per second and latency;
// - at the capture pipeline alone (the window server's change procedure in
//   this process on the same Xvfb);
// - beside them: one raw 8,294,400-byte message over a Unix stream socket
//   (written whole, read whole).
// Goals: reader fps >= 0.95 x the pipeline's and >= 0.95 x the viewer's;
// pipe stage <= 2 x the raw message; reader p99 <= viewer p99 + 16.7 ms.
//
//   obs_bench [--seconds S]
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>

#include "AdvancedPlatform/WindowsFirewall.h"
#include "ChildProcess.h"
#include "CorePeerProcess.h"
#include "HVSyncLib/CoreUiState.h"
#include "HVSyncLib/ObsPluginServer.h"
#include "HVSyncLib/OrvelleMetrics.h"
#include "OsLayer/Registry/RegistryStore.h"
#include "TempDir.h"
#include "XvfbServer.h"

// Last: it ends with the X headers.
#include "CaptureBenchSupport.h"

using namespace capturebench;
namespace fs = std::filesystem;

namespace {

constexpr size_t kFrameBytes = static_cast<size_t>(W) * H * 4;  // 8,294,400

// This process as one computer: private home, XDG and registry folders.
class PrivateFolders {
public:
    PrivateFolders() {
        for (const char* d : {"home/.config", "home/.cache", "home/.local/share", "home/.local/state", "runtime",
                              "registry/user", "registry/machine"})
            fs::create_directories(m_Dir / d);
        fs::permissions(m_Dir / "runtime", fs::perms::owner_all);
        const std::string home = (m_Dir / "home").string();
        ::setenv("HOME", home.c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (home + "/.config").c_str(), 1);
        ::setenv("XDG_CACHE_HOME", (home + "/.cache").c_str(), 1);
        ::setenv("XDG_DATA_HOME", (home + "/.local/share").c_str(), 1);
        ::setenv("XDG_STATE_HOME", (home + "/.local/state").c_str(), 1);
        ::setenv("XDG_RUNTIME_DIR", (m_Dir / "runtime").c_str(), 1);
        ::setenv("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + (m_Dir / "no-bus").string()).c_str(), 1);
        Os::SetRegistryStoreOverride(Os::RegistryStoreLocations{m_Dir / "registry/user", m_Dir / "registry/machine"});
        AdvancedPlatform::CWindowsFirewall::SetDefaultBackend(new AdvancedPlatform::CRecordingFirewallBackend());
        HVSyncLib::SetMetricsBaseUrl(u"");
        HVSyncLib::SetUpdateBaseUrl(u"");
    }
    ~PrivateFolders() {
        AdvancedPlatform::CWindowsFirewall::SetDefaultBackend(nullptr);
        Os::SetRegistryStoreOverride(std::nullopt);
    }
    fs::path path() const { return m_Dir.path(); }
    fs::path Socket() const { return m_Dir / "runtime/halvern-share/HalvernShareObsServer.sock"; }

private:
    hvtest::TempDir m_Dir;
};

bool ReadExact(int fd, uint8_t* into, size_t n) {
    while (n > 0) {
        const ssize_t got = ::recv(fd, into, n, 0);
        if (got <= 0) return false;
        into += got;
        n -= static_cast<size_t>(got);
    }
    return true;
}

// The plug-in: reads every message whole; each kind-1 frame's marker goes to
// the tally in use.
class Reader {
public:
    Reader(const fs::path& socket, const Drawer& drawer) : m_Drawer(drawer) {
        const auto bound = Clock::now() + std::chrono::seconds(30);
        while (Clock::now() < bound) {
            m_Fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            std::strncpy(address.sun_path, socket.c_str(), sizeof(address.sun_path) - 1);
            if (::connect(m_Fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0) break;
            ::close(m_Fd);
            m_Fd = -1;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (m_Fd < 0) return;
        const HVSyncLib::ObsClientRequest request{0, 24, 0, 0};
        if (::send(m_Fd, &request, sizeof(request), MSG_NOSIGNAL) != sizeof(request)) return;
        m_Thread = std::thread([this] { Run(); });
    }
    ~Reader() { Stop(); }
    bool ok() const { return m_Thread.joinable(); }
    void Stop() {
        if (m_Fd >= 0) ::shutdown(m_Fd, SHUT_RDWR);
        if (m_Thread.joinable()) m_Thread.join();
        if (m_Fd >= 0) ::close(m_Fd);
        m_Fd = -1;
    }
    void Use(Tally* tally) { m_Tally = tally; }
    uint32_t Seen() const { return m_Seen.load(); }

private:
    void Run() {
        std::vector<uint8_t> payload;
        HVSyncLib::CHalvernShareFrameHeader header{};
        for (;;) {
            if (!ReadExact(m_Fd, reinterpret_cast<uint8_t*>(&header), sizeof(header))) return;
            payload.resize(header.Common.PayloadBytes);
            if (!payload.empty() && !ReadExact(m_Fd, payload.data(), payload.size())) return;
            if (header.Common.Kind != 1 || header.Video.Width != W || payload.size() != kFrameBytes) continue;
            const Clock::time_point now = Clock::now();
            const uint8_t* p = payload.data() + (static_cast<size_t>(Marker / 2) * W + Marker / 2) * 4;
            const uint32_t marker = p[0] | p[1] << 8 | p[2] << 16;
            if (marker > m_Seen.load()) m_Seen = marker;
            if (Tally* tally = m_Tally.load()) {
                for (int i = 0; i < 100000 && m_Drawer.Last() < marker; ++i) std::this_thread::yield();
                tally->Saw(marker, std::max(now, m_Drawer.SyncTime(marker)));
            }
        }
    }

    const Drawer& m_Drawer;
    int m_Fd = -1;
    std::thread m_Thread;
    std::atomic<Tally*> m_Tally{nullptr};
    std::atomic<uint32_t> m_Seen{0};
};

// Waits until `seen` follows the drawer (within two frames, at most 15 s),
// then tallies for `seconds`.
template <class Source>
Figures Measure(Source& source, const Drawer& drawer, double seconds) {
    const Clock::time_point from = Clock::now();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    while (source.Seen() + 2 < drawer.Last() && Clock::now() < from + std::chrono::seconds(15))
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    Tally tally(drawer);
    source.Use(&tally);
    const Clock::time_point start = Clock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    source.Use(nullptr);
    return tally.Result(Ms(Clock::now() - start) / 1000.0, 0);
}

// ViewerUpdates as a Measure source.
struct ViewerSource {
    ViewerUpdates* updates;
    uint32_t Seen() const { return updates->Seen(); }
    void Use(Tally* tally) { updates->Use(tally); }
};

// One message of kFrameBytes over a Unix stream socket pair, written whole
// and read whole: the mean time per message (ms).
double RawMessageMs(int messages) {
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return 0;
    std::vector<uint8_t> out(kFrameBytes, 0x5A), in(kFrameBytes);
    std::thread reader([&] {
        for (int i = 0; i < messages; ++i)
            if (!ReadExact(pair[1], in.data(), in.size())) return;
    });
    const Clock::time_point start = Clock::now();
    for (int i = 0; i < messages; ++i) {
        size_t sent = 0;
        while (sent < out.size()) {
            const ssize_t n = ::send(pair[0], out.data() + sent, out.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) break;
            sent += static_cast<size_t>(n);
        }
    }
    reader.join();
    const double ms = Ms(Clock::now() - start) / messages;
    ::close(pair[0]);
    ::close(pair[1]);
    return ms;
}

std::string TakeLine(e2etest::ChildProcess& peer, const std::string& prefix, int timeoutMs = 60000) {
    const auto bound = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (Clock::now() < bound) {
        const std::string line = peer.ReadLine(timeoutMs);
        if (line.rfind(prefix, 0) == 0) return line;
    }
    return std::string();
}

}  // namespace

int main(int argc, char** argv) {
    double seconds = 4;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--seconds") && i + 1 < argc) seconds = std::atof(argv[++i]);
        else {
            std::fprintf(stderr, "usage: obs_bench [--seconds S]\n");
            return 2;
        }
    }
    std::signal(SIGPIPE, SIG_IGN);
    hvtest::XvfbServer xvfb;
    if (!StartScreen(xvfb, "obs_bench")) return 1;
    PrivateFolders folders;
    std::vector<std::string> argvPeer = {"env", "DISPLAY=" + xvfb.DisplayName()};
    const std::vector<std::string> peerCommand =
        e2etest::CorePeerCommand(HV_CORE_PEER_PATH, folders.path() / "peer", std::string(), {"--listen", "127.0.0.1:0"});
    argvPeer.insert(argvPeer.end(), peerCommand.begin(), peerCommand.end());
    e2etest::ChildProcess peer(argvPeer);
    const std::string listening = TakeLine(peer, "listening ");
    const int port = listening.empty() ? 0 : std::atoi(listening.c_str() + 10);
    if (port <= 0) {
        std::fprintf(stderr, "obs_bench: core_peer does not listen\n");
        return 1;
    }

    SmartPtr<HVSyncLib::CCoreUiState> core = new HVSyncLib::CCoreUiState();
    HVSyncLib::CCoreUiState::SetInstance(core);
    core->LoadSettings();
    if (!core->Initialize(0)) {
        std::fprintf(stderr, "obs_bench: the core does not start\n");
        return 1;
    }
    SmartPtr<Transports::CTcpChannel> link = new Transports::CTcpChannel(core->get_StatusCallback(), u"127.0.0.1", port);
    link->Start();
    const Clock::time_point bound = Clock::now() + std::chrono::seconds(30);
    while (!link->IsConnected() && Clock::now() < bound) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (!link->IsConnected() || !core->RegisterServices(link.Get()) || TakeLine(peer, "1325 0 0").empty()) {
        std::fprintf(stderr, "obs_bench: the link to core_peer does not come up\n");
        return 1;
    }
    auto config = CRemoteDisplayGlobalConfig::GetInstance();
    config->DiffEnabled = 0;

    Drawer drawer(xvfb.DisplayName());
    if (!drawer.ok()) return 1;
    const double period = 1000.0 / 60;
    drawer.Start(period);

    // The reader on the pipe server.
    SmartPtr<HVSyncLib::CObsPluginServer> server = new HVSyncLib::CObsPluginServer();
    core->set_ObsServer(server);
    server->get_Task()->Start(nullptr);
    Figures atReader;
    double stageMs = 0;
    {
        Reader reader(folders.Socket(), drawer);
        if (!reader.ok()) {
            std::fprintf(stderr, "obs_bench: the reader cannot reach the pipe\n");
            return 1;
        }
        const uint64_t frames0 = server->get_Task()->get_FramesSent();
        const uint64_t ns0 = server->get_Task()->get_FrameSendNs();
        atReader = Measure(reader, drawer, seconds);
        const uint64_t frames = server->get_Task()->get_FramesSent() - frames0;
        const uint64_t ns = server->get_Task()->get_FrameSendNs() - ns0;
        stageMs = frames ? static_cast<double>(ns) / 1e6 / static_cast<double>(frames) : 0;
    }
    // The reader's close drops the client; the server's viewer stops.
    while (server->get_PollingStarted() && Clock::now() < bound + std::chrono::seconds(60))
        std::this_thread::sleep_for(std::chrono::milliseconds(5));

    // A viewer's own state on the same link.
    Figures atViewer;
    {
        SmartPtr<CSimpleRemoteClient> client = new CSimpleRemoteClient(12);
        if (!client->Initialize(HVSyncLib::CCoreUiState::GetCallChannel())) return 1;
        SmartPtr<ViewerUpdates> updates = new ViewerUpdates(client.Get(), drawer);
        if (!client->StartPollingForChanges(updates.Get())) return 1;
        ViewerSource source{updates.Get()};
        atViewer = Measure(source, drawer, seconds);
        client->StopPollingForChanges();
    }

    // The capture pipeline alone, in this process.
    SmartPtr<Transports::CTcpChannel> holder;
    SmartPtr<CWindowServer> capture = MakeServer(xvfb.DisplayName(), nullptr, holder);
    if (!capture) {
        std::fprintf(stderr, "obs_bench: the window server cannot be made\n");
        return 1;
    }
    RunPipeline(capture.Get(), drawer, 0.5);  // the first reply is a whole frame
    const Figures pipeline = RunPipeline(capture.Get(), drawer, seconds);
    drawer.Stop();
    const double rawMs = RawMessageMs(50);

    core->Shutdown();
    HVSyncLib::CCoreUiState::SetInstance(nullptr);
    peer.CloseInput();
    peer.WaitForExit(60000);

    std::printf("obs_bench: Xvfb 1920 x 1080 x 24, drawer at 60 Hz (10 %% per frame), %.1f s each\n", seconds);
    Print("reader on the pipe", atReader, true);
    Print("viewer's own state", atViewer, true);
    Print("capture pipeline alone", pipeline, true);
    std::printf("  pipe stage per frame %.3f ms (conversion and write)   raw %zu-byte Unix-socket message %.3f ms\n",
                stageMs, kFrameBytes, rawMs);
    const bool fpsPipeline = atReader.fps >= 0.95 * pipeline.fps;
    const bool fpsViewer = atReader.fps >= 0.95 * atViewer.fps;
    const bool stage = stageMs <= 2 * rawMs;
    const bool latency = atReader.p99 <= atViewer.p99 + 16.7;
    std::printf(" goals: reader fps >= 0.95 x pipeline (%.2f) %s; >= 0.95 x viewer (%.2f) %s;"
                " pipe stage <= 2 x raw (%.2f) %s; p99 <= viewer p99 + 16.7 ms (%.2f <= %.2f) %s\n",
                pipeline.fps > 0 ? atReader.fps / pipeline.fps : 0, fpsPipeline ? "met" : "MISSED",
                atViewer.fps > 0 ? atReader.fps / atViewer.fps : 0, fpsViewer ? "met" : "MISSED",
                rawMs > 0 ? stageMs / rawMs : 0, stage ? "met" : "MISSED", atReader.p99, atViewer.p99 + 16.7,
                latency ? "met" : "MISSED");
    return fpsPipeline && fpsViewer && stage && latency ? 0 : 3;
}
