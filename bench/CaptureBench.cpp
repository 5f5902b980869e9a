// capture_bench: how fast the sharing side turns drawing into change-set
// replies, and (with --viewer) how fast the pictures reach a viewer.
//
// A private Xvfb of 1920 x 1080 x 24. A drawing thread on its own connection
// changes a tenth of the screen per frame: 12 rectangles of 160 x 108 with
// new colours at pseudo-random places, and a 32 x 32 marker block in the top
// left corner whose colour is the frame number. It draws at 60 Hz, flat out
// unpaced, or flat out in lockstep (frame k + 1 as soon as the reader has
// returned a picture holding marker k, so each read carries one frame's
// tenth), and notes the time its XSync of each frame returned.
//
// Measured, each in the same run:
// - the pipeline: the "GetDisplayStateChanges" procedure object's Invoke
//   (24 bits, mask 0, no limit), reply bytes included, on the duplication
//   window and on the polling window. Frames per second count replies that
//   hold a new marker (the replies are applied to a copy of the picture on a
//   second thread, as a viewer would); latency runs from the XSync of frame k
//   to the end of the first reply after which the picture holds marker k
//   (frames no reply ever showed are counted as skipped).
//   Beside them: how many frames the drawer drew per second and what share
//   of the screen the change sets carried on average (flat out unpaced the
//   drawer outruns any reader, so a set holds the areas of many frames; in
//   lockstep a set holds one frame's).
// - the baseline: XShmGetImage of the whole screen plus a memcpy of it, as
//   often as it goes while the drawer runs flat out, unpaced and in lockstep
//   with the grabs.
// - with --viewer (needs display_peer): display_peer on the Xvfb, a
//   CSimpleRemoteClient(12) over loopback TCP polling and applying the sets;
//   frames per second that reach the viewer's state and the latency from the
//   XSync to the viewer's state holding the marker, at 60 Hz, beside the
//   pipeline alone. Measured once the viewer follows the drawer, without and
//   then with the viewer's frame-rate limit 60; with each: frames received
//   per second (the "calls/s" column), MB/s received, the latency from the
//   capture (each set carries its capture time on the same clock) to the
//   viewer's state, the full states the viewer fetched and the sets it
//   dropped. Then with the screen standing still (the viewer polling on,
//   with the limit 60 and without): the processor share of a core the
//   sharing process (display_peer) and the viewer's side (this process)
//   take, the X server's beside them, and the replies per second (goal: at
//   most 3 % of a core each side).
//
// - with --wayland, after those: the same frames drawn by a client window
//   of the tests' own on a private headless GNOME compositor of 1920 x 1080,
//   captured through the compositor's screen cast over PipeWire (the Wayland
//   display window): the pipeline at 60 Hz and in lockstep, the latency
//   from the client's commit of a frame; then the compositor's own limit: a
//   screen cast of the session read by a trivial consumer (one pixel per
//   buffer on PipeWire's thread, TrivialCastReader) at 60 Hz, with several
//   buffer counts and frame-rate caps offered, and once at 30 Hz: frames/s,
//   latency from the commit to the buffer, from the buffer's time stamp to its
//   arrival, and how far apart the time stamps lie; with --viewer also
//   display_peer on that session and the viewer's figures as above.
//
//   capture_bench [--seconds S] [--viewer] [--wayland]
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <thread>
#include <time.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include "Base/Exception.h"
#include "Base/MemoryStream.h"
#include "Base/StreamUtil.h"
#include "RemoteDisplay/Sharing/DesktopDuplication.h"
#include "RemoteDisplay/Model/DisplayStateChanges.h"
#include "RemoteDisplay/Model/FrameCounter.h"
#include "RemoteDisplay/Sharing/GDIDisplayWindow.h"
#include "RemoteDisplay/Viewer/RemoteClient.h"
#include "OsLayer/Wayland/RemoteDesktopSession.h"
#include "RemoteDisplay/Sharing/WaylandDisplayWindow.h"
#include "RemoteDisplay/Sharing/WindowServer.h"
#include "TransportsEx/Engine/CallbackParams.h"
#include "TransportsEx/Tcp/TcpChannel.h"
#include "ChildProcess.h"
#ifdef HV_TRIVIAL_CAST_READER
#include "TrivialCastReader.h"
#endif
#include "WaylandSession.h"
#include "WaylandTestWindow.h"
#include "XvfbServer.h"

// After the project's headers: the X headers define macros (None, Status).
#include "CaptureBenchSupport.h"
#include <X11/extensions/XShm.h>

using namespace capturebench;

namespace {

// XShmGetImage of the whole screen plus a memcpy, for `seconds`; with a
// gate, the marker each copy holds is passed on.
Figures RunBaseline(const std::string& display, const Drawer& drawer, double seconds, Gate* gate = nullptr) {
    Figures f;
    const uint32_t firstDrawn = drawer.Last();
    Display* dpy = XOpenDisplay(display.c_str());
    if (!dpy) return f;
    const int screen = DefaultScreen(dpy);
    XShmSegmentInfo info{};
    XImage* image = XShmCreateImage(dpy, DefaultVisual(dpy, screen), static_cast<unsigned>(DefaultDepth(dpy, screen)),
                                    ZPixmap, nullptr, &info, W, H);
    info.shmid = shmget(IPC_PRIVATE, static_cast<size_t>(image->bytes_per_line) * H, IPC_CREAT | 0600);
    info.shmaddr = image->data = static_cast<char*>(shmat(info.shmid, nullptr, 0));
    info.readOnly = False;
    XShmAttach(dpy, &info);
    XSync(dpy, False);
    shmctl(info.shmid, IPC_RMID, nullptr);
    std::vector<uint8_t> copy(static_cast<size_t>(image->bytes_per_line) * H);
    uint64_t grabs = 0;
    const Clock::time_point start = Clock::now();
    Clock::time_point now = start;
    while (Ms(now - start) < seconds * 1000) {
        if (!XShmGetImage(dpy, DefaultRootWindow(dpy), image, 0, 0, AllPlanes)) break;
        std::memcpy(copy.data(), image->data, copy.size());
        ++grabs;
        if (gate && image->bits_per_pixel == 32) {
            const uint8_t* p = copy.data() + static_cast<size_t>(Marker / 2) * image->bytes_per_line + Marker / 2 * 4;
            gate->Show(static_cast<uint32_t>(p[0] | p[1] << 8 | p[2] << 16));
        }
        now = Clock::now();
    }
    XShmDetach(dpy, &info);
    XDestroyImage(image);
    shmdt(info.shmaddr);
    XCloseDisplay(dpy);
    const double secs = Ms(now - start) / 1000.0;
    f.fps = f.callsPerSec = grabs / secs;
    f.frames = grabs;
    f.drawn = (drawer.Last() - firstDrawn) / secs;
    return f;
}

// The processor time a process has taken so far (all its threads), in ms;
// 0 when it cannot be read.
double ProcessCpuMs(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t close = text.rfind(')');
    if (close == std::string::npos) return 0;
    // After the name: state (field 3) ... utime (14), stime (15).
    std::istringstream fields(text.substr(close + 2));
    std::string f;
    double ticks = 0;
    for (int i = 3; i <= 15 && fields >> f; ++i)
        if (i >= 14) ticks += std::atof(f.c_str());
    return ticks * 1000.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// This process's processor time so far, in ms.
double OwnCpuMs() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1000.0 + static_cast<double>(t.tv_nsec) / 1e6;
}

// With the viewer: display_peer (started under `envPrefix`, "env VAR=..."
// words) on the screen the drawer draws on, a CSimpleRemoteClient(12) over
// loopback TCP polling and applying its sets, at 60 Hz; then with the screen
// standing still, the processor share of the sharing process (display_peer),
// of the viewer's side (this process: nothing else of it runs meanwhile)
// and of the screen's server (`screenPid`, when not 0); then the pipeline
// of the server `pipeline` gives alone in the same run (with `peerFirst`
// once display_peer has ended: a screen cast it holds open costs the
// compositor as much as one that is read). 0, or 1 with the reason on
// standard error.
int RunViewer(std::vector<std::string> envPrefix, FrameSource& drawer, const std::function<CWindowServer*()>& pipeline,
              double seconds, const char* title, pid_t screenPid, bool peerFirst = false) {
#ifdef HV_DISPLAY_PEER_PATH
    for (const char* word : {HV_DISPLAY_PEER_PATH, "--address", "127.0.0.1", "--port", "0"}) envPrefix.push_back(word);
    e2etest::ChildProcess peer(envPrefix);
    const std::string line = peer.ReadLine(30000);
    const int port = line.rfind("listening ", 0) == 0 ? std::atoi(line.c_str() + 10) : 0;
    if (port == 0) {
        std::fprintf(stderr, "capture_bench: display_peer does not listen\n");
        return 1;
    }
    SmartPtr<Transports::CTcpChannel> channel =
        new Transports::CTcpChannel(Transports::DefaultStatusCallback, u"127.0.0.1", port);
    SmartPtr<CSimpleRemoteClient> client = new CSimpleRemoteClient(12);
    if (!client->Initialize(channel.Get()) || !channel->Start()) return 1;
    const Clock::time_point bound = Clock::now() + std::chrono::seconds(30);
    while (!client->IsConnected() && Clock::now() < bound) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    SmartPtr<ViewerUpdates> updates = new ViewerUpdates(client.Get(), drawer);
    if (!client->IsConnected() || !client->StartPollingForChanges(updates.Get())) {
        std::fprintf(stderr, "capture_bench: the viewer does not connect\n");
        return 1;
    }
    drawer.Start(1000.0 / 60);
    // One measurement at the viewer: first until the viewer follows the
    // drawer (within two frames; the first full state and the sets that
    // piled up meanwhile, or the change of setting), then `seconds`.
    struct ViewerRun {
        Figures figures;
        double followMs = 0, receivedMBs = 0;
        std::pair<double, double> afterCapture;
        uint64_t fullStates = 0;
        CWindowClientCounters counters;
    };
    auto measure = [&]() {
        ViewerRun run;
        const Clock::time_point from = Clock::now();
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        while (updates->Seen() + 2 < drawer.Last() && Clock::now() < from + std::chrono::seconds(15))
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        run.followMs = Ms(Clock::now() - from);
        Tally tally(drawer);
        const Transports::ChannelStatistics before = client->GetChannelStatistics();
        const CWindowClientCounters k0 = client->GetStatistics();
        updates->Use(&tally);
        const Clock::time_point start = Clock::now();
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
        updates->Use(nullptr);
        const double secs = Ms(Clock::now() - start) / 1000.0;
        const Transports::ChannelStatistics after = client->GetChannelStatistics();
        const CWindowClientCounters k1 = client->GetStatistics();
        run.figures = tally.Result(secs, 0);
        // Every frame the viewer receives is a reply (or a pong, a few a second).
        run.figures.callsPerSec = static_cast<double>(after.PacketsReceived - before.PacketsReceived) / secs;
        run.receivedMBs = static_cast<double>(after.BytesReceived - before.BytesReceived) / secs / 1e6;
        run.afterCapture = updates->AfterCapture();
        run.fullStates = updates->FullStates();
        run.counters.FramesDropped = k1.FramesDropped - k0.FramesDropped;
        run.counters.StoredChanges = k1.StoredChanges - k0.StoredChanges;
        run.counters.CachedChanges = k1.CachedChanges;
        return run;
    };
    const ViewerRun unlimited = measure();
    // The same with the viewer's frame-rate limit (the application's
    // "FpsLimit" setting) at the drawing rate: the sharing side paces
    // each change request.
    client->GetWindowClient()->SetFpsLimit(60);
    const ViewerRun limited = measure();
    // A still screen: nothing is drawn once the viewer shows the last frame.
    drawer.Stop();
    struct StillRun {
        double sharing = 0, viewing = 0, screen = 0, callsPerSec = 0;
    };
    auto still = [&]() {
        StillRun run;
        const Clock::time_point bound = Clock::now() + std::chrono::seconds(15);
        while (updates->Seen() < drawer.Last() && Clock::now() < bound)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        const double peer0 = ProcessCpuMs(peer.Pid()), own0 = OwnCpuMs();
        const double screen0 = screenPid > 0 ? ProcessCpuMs(screenPid) : 0;
        const Transports::ChannelStatistics before = client->GetChannelStatistics();
        const Clock::time_point start = Clock::now();
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
        const double wall = Ms(Clock::now() - start);
        const Transports::ChannelStatistics after = client->GetChannelStatistics();
        run.sharing = 100 * (ProcessCpuMs(peer.Pid()) - peer0) / wall;
        run.viewing = 100 * (OwnCpuMs() - own0) / wall;
        run.screen = screenPid > 0 ? 100 * (ProcessCpuMs(screenPid) - screen0) / wall : 0;
        run.callsPerSec = static_cast<double>(after.PacketsReceived - before.PacketsReceived) / (wall / 1000);
        return run;
    };
    const StillRun stillLimited = still();
    client->GetWindowClient()->SetFpsLimit(0);
    const StillRun stillUnlimited = still();
    drawer.Start(1000.0 / 60);
    client->StopPollingForChanges();
    auto endPeer = [&] {
        client->Close();
        peer.Signal(SIGTERM);
        peer.WaitForExit();
    };
    if (peerFirst) endPeer();
    CWindowServer* alone = pipeline();
    const Figures alone60 = alone ? RunPipeline(alone, drawer, seconds) : Figures{};
    drawer.Stop();
    if (!peerFirst) endPeer();
    std::printf(" viewer: %s, CSimpleRemoteClient(12) over loopback TCP, 60 Hz\n", title);
    auto report = [](const char* what, const ViewerRun& run) {
        Print(what, run.figures, true);
        std::printf("  %-34s %7.1f MB/s received   capture to viewer's state p50 %6.2f ms  p99 %6.2f ms\n", "",
                    run.receivedMBs, run.afterCapture.first, run.afterCapture.second);
        std::printf("  %-34s full states %llu, sets dropped %llu, stored %llu (following after %.0f ms)\n", "",
                    static_cast<unsigned long long>(run.fullStates),
                    static_cast<unsigned long long>(run.counters.FramesDropped),
                    static_cast<unsigned long long>(run.counters.StoredChanges), run.followMs);
    };
    report("at the viewer's state", unlimited);
    report("the same, frame-rate limit 60", limited);
    Print("pipeline alone (same run)", alone60, true);
    std::printf("  (goal: 60 frames/s, p99 <= 33 ms at the viewer's state)\n");
    // The processor share of a core while nothing changes, with the viewer's
    // 12 polling threads at it.
    constexpr double kStillGoal = 3.0;
    auto reportStill = [&](const char* what, const StillRun& run) {
        std::printf("  %-34s sharing process %5.1f %%, viewer %5.1f %% of a core", what, run.sharing, run.viewing);
        if (screenPid > 0) std::printf(" (screen's server %5.1f %%)", run.screen);
        std::printf("; %7.1f replies/s\n", run.callsPerSec);
    };
    std::printf(" still screen, the viewer polling\n");
    reportStill("no frame-rate limit", stillUnlimited);
    reportStill("frame-rate limit 60", stillLimited);
    const double worst = std::max({stillUnlimited.sharing, stillUnlimited.viewing, stillLimited.sharing,
                                   stillLimited.viewing});
    std::printf("  (goal: each side <= %.0f %% of a core with a still screen: %.1f %%, %s)\n", kStillGoal, worst,
                worst <= kStillGoal ? "met" : "missed");
    return 0;
#else
    (void)envPrefix, (void)drawer, (void)pipeline, (void)seconds, (void)title, (void)screenPid, (void)peerFirst;
    std::fprintf(stderr, "capture_bench: built without display_peer (tests off); --viewer unavailable\n");
    return 1;
#endif
}

// ---- Wayland ----------------------------------------------------------------------------------

// The frames of the test's own client window on a Wayland compositor: frame
// k is the window's marker frame k (12 rectangles and the marker block), its
// time the client's commit of it to the compositor, as the window reports
// (frames it did not report within five seconds are lost).
class WaylandDrawer : public FrameSource {
public:
    explicit WaylandDrawer(hvtest::WaylandTestWindow& window) : m_window(window) {}
    ~WaylandDrawer() override { Stop(); }

protected:
    bool Draw(uint32_t k, Clock::time_point& onItsWay) override {
        m_window.Marker(k);
        // One frame at a time: the window reports each commit with its
        // CLOCK_MONOTONIC time (steady_clock's).
        std::string line;
        unsigned reported = 0;
        long long ns = 0;
        if (!m_window.WaitFor("frame ", line, std::chrono::seconds(5)) ||
            std::sscanf(line.c_str(), "frame %u %lld", &reported, &ns) != 2 || reported != (k & 0xFFFFFF))
            return false;
        onItsWay = Clock::time_point(std::chrono::duration_cast<Clock::duration>(std::chrono::nanoseconds(ns)));
        return true;
    }

private:
    hvtest::WaylandTestWindow& m_window;
};

// The compositor's own figures over a measurement: the frames it painted per
// second (its CLUTTER_SHOW_FPS report, about once a second) and the CPU
// time its process took per second (all its threads, the software
// renderer's included).
class CompositorMeter {
public:
    explicit CompositorMeter(const hvtest::WaylandSession& session) : m_session(session) {}
    void Start() {
        m_logFrom = m_session.CompositorLog().size();
        m_cpuFrom = CpuMs();
        m_from = Clock::now();
    }
    // frames/s (0 when it reported none) and CPU ms/s since Start.
    std::pair<double, double> Stop() const {
        const double secs = Ms(Clock::now() - m_from) / 1000.0;
        const double cpu = (CpuMs() - m_cpuFrom) / secs;
        const std::string log = m_session.CompositorLog();
        double frames = 0, over = 0;
        for (size_t at = log.find("frame timings over", m_logFrom); at != std::string::npos;
             at = log.find("frame timings over", at + 1)) {
            double s = 0, fps = 0;
            if (std::sscanf(log.c_str() + at, "frame timings over %lfs: %lf FPS", &s, &fps) == 2 && s > 0) {
                frames += fps * s;
                over += s;
            }
        }
        return {over > 0 ? frames / over : 0, cpu};
    }

private:
    double CpuMs() const { return ProcessCpuMs(m_session.CompositorPid()); }

    const hvtest::WaylandSession& m_session;
    size_t m_logFrom = 0;
    double m_cpuFrom = 0;
    Clock::time_point m_from;
};

void PrintCompositor(const char* what, std::pair<double, double> figures) {
    std::printf("  %-34s compositor %5.1f frames/s painted, CPU %6.0f ms/s\n", what, figures.first, figures.second);
}

#ifdef HV_TRIVIAL_CAST_READER
// The compositor's own limit: a screen cast of a session of its own read by
// the trivial consumer (one pixel per buffer, on PipeWire's thread), the
// drawer at 60 Hz (and once at 30 Hz); for each of the consumer's offers,
// the frames/s and the latency from the client's commit to the buffer's
// arrival, from the buffer's time stamp (the compositor's, when on the same
// clock) to its arrival, and the time stamps' intervals. False when no
// session opens.
bool RunCastFloor(FrameSource& drawer, CompositorMeter& meter, double seconds) {
    std::string why;
    std::shared_ptr<Os::SessionBus> bus = Os::SessionBus::Open();
    std::unique_ptr<Os::RemoteDesktopSession> session = bus ? Os::OpenMutterSession(bus, why) : nullptr;
    if (!session) {
        std::fprintf(stderr, "capture_bench: no screen cast for the trivial consumer: %s\n", why.c_str());
        return false;
    }
    // The session's own stream goes: the trivial consumer is the cast's only one.
    session->Stream(0).Stop();
    struct Offer {
        const char* name;
        TrivialCastReader::Options options;
        double hz;
    };
    const Offer offers[] = {
        {"8 buffers (as the sharing side)", {8, 0}, 60},
        {"16 buffers", {16, 0}, 60},
        {"2 buffers", {2, 0}, 60},
        {"max frame rate 60 asked for", {8, 60}, 60},
        {"max frame rate 240 asked for", {8, 240}, 60},
        {"drawn at 30 Hz", {8, 0}, 30},
    };
    std::printf(" trivial consumer (one pixel per buffer on PipeWire's thread, nothing else), 60 Hz unless said;"
                " latency from the client's commit to the buffer\n");
    for (const Offer& offer : offers) {
        std::atomic<Tally*> tally{nullptr};
        std::mutex mutex;
        std::vector<double> stampToArrival, intervals;
        uint32_t lastMarker = 0;
        int64_t lastPts = 0;
        TrivialCastReader reader(Marker / 2, Marker / 2, [&](uint32_t marker, int64_t ptsNs) {
            const Clock::time_point now = Clock::now();
            Tally* t = tally.load();
            if (!t) return;
            t->Saw(marker, now);
            std::lock_guard<std::mutex> guard(mutex);
            if (marker <= lastMarker) return;
            lastMarker = marker;
            if (ptsNs <= 0) return;
            stampToArrival.push_back(Ms(now.time_since_epoch() - std::chrono::nanoseconds(ptsNs)));
            if (lastPts > 0) intervals.push_back(static_cast<double>(ptsNs - lastPts) / 1e6);
            lastPts = ptsNs;
        });
        if (!reader.Start(session->Monitors()[0].nodeId, offer.options)) {
            std::fprintf(stderr, "capture_bench: the trivial consumer does not start: %s\n", reader.error().c_str());
            return false;
        }
        drawer.Start(1000.0 / offer.hz);
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        Tally measured(drawer);
        tally = &measured;
        meter.Start();
        const Clock::time_point start = Clock::now();
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
        tally = nullptr;
        const Figures f = measured.Result(Ms(Clock::now() - start) / 1000.0, 0);
        const std::pair<double, double> compositor = meter.Stop();
        drawer.Stop();
        std::printf("  %-34s %7.1f frames/s  latency p50 %6.2f ms  p99 %6.2f ms  skipped %llu  (%u buffers)\n",
                    offer.name, f.fps, f.p50, f.p99, static_cast<unsigned long long>(f.skipped), reader.Buffers());
        std::lock_guard<std::mutex> guard(mutex);
        // A time stamp on another clock shows as hours or less than nothing.
        const double p50 = Percentile(stampToArrival, 0.50), p99 = Percentile(stampToArrival, 0.99);
        if (!stampToArrival.empty() && p50 >= 0 && p99 < 10000)
            std::printf("  %-34s buffer's time stamp to its arrival p50 %6.2f ms  p99 %6.2f ms\n", "", p50, p99);
        if (!intervals.empty()) {
            const double frame = 1000 / offer.hz;
            const double shortest = *std::min_element(intervals.begin(), intervals.end());
            const auto over = std::count_if(intervals.begin(), intervals.end(), [&](double i) { return i > 1.5 * frame; });
            std::printf("  %-34s time stamps apart: shortest %5.2f ms, p50 %5.2f ms, %4.1f %% over 1.5 frames\n", "",
                        shortest, Percentile(intervals, 0.50),
                        100.0 * static_cast<double>(over) / static_cast<double>(intervals.size()));
        }
        PrintCompositor("", compositor);
    }
    return true;
}
#else
bool RunCastFloor(FrameSource&, CompositorMeter&, double) {
    std::printf(" trivial consumer: built without libpipewire-0.3's pkg-config file\n");
    return true;
}
#endif

// The same pipeline on a private headless GNOME compositor of 1920 x 1080:
// the sharing side takes the compositor's screen cast over PipeWire (the
// Wayland display window), the frames are the client window's. 0, or 1 with
// the reason on standard error.
int RunWayland(double seconds, bool viewer) {
    std::string why;
    if (!hvtest::WaylandAvailable(&why)) {
        std::fprintf(stderr, "capture_bench: no headless Wayland compositor here: %s\n", why.c_str());
        return 1;
    }
    hvtest::WaylandSession::Options options;
    options.monitors = {std::to_string(W) + "x" + std::to_string(H)};
    options.compositorEnvironment = {"CLUTTER_SHOW_FPS=1"};
    hvtest::WaylandSession session(options);
    if (!session.Start()) {
        std::fprintf(stderr, "capture_bench: the compositor does not start: %s\n", session.error().c_str());
        return 1;
    }
    session.ExportEnvironment();
    hvtest::WaylandTestWindow window(session);
    if (!window.Start() || !window.Fill(0)) {
        std::fprintf(stderr, "capture_bench: the client window does not show: %s\n", window.error().c_str());
        return 1;
    }
    WaylandDrawer drawer(window);
    const double period = 1000.0 / 60;
    CompositorMeter meter(session);
    // The raw baseline: the client window alone, nothing cast.
    std::pair<double, double> raw60, rawFlat;
    double drawn60 = 0, drawnFlat = 0;
    for (double p : {period, 0.0}) {
        const uint32_t first = drawer.Last();
        drawer.Start(p);
        meter.Start();
        const Clock::time_point from = Clock::now();
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
        (p > 0 ? raw60 : rawFlat) = meter.Stop();
        (p > 0 ? drawn60 : drawnFlat) = (drawer.Last() - first) / (Ms(Clock::now() - from) / 1000.0);
        drawer.Stop();
    }
    SmartPtr<Transports::CTcpChannel> holder;
    SmartPtr<CWindowServer> server = MakeServer("", nullptr, holder);
    if (!server || !dynamic_cast<CWaylandDisplayWindow*>(server->GetDisplayWindow().Get())) {
        std::fprintf(stderr, "capture_bench: the Wayland display window cannot be made\n");
        return 1;
    }
    // Warm up: the session opens with the first capture.
    drawer.Start(period);
    RunPipeline(server.Get(), drawer, 1.0);
    drawer.Stop();

    drawer.Start(period);
    meter.Start();
    const Figures at60 = RunPipeline(server.Get(), drawer, seconds);
    const std::pair<double, double> cast60 = meter.Stop();
    drawer.Stop();
    Gate gate;
    drawer.Start(0, &gate);
    meter.Start();
    const Figures step = RunPipeline(server.Get(), drawer, seconds, &gate);
    const std::pair<double, double> castStep = meter.Stop();
    drawer.Stop();
    std::printf("capture_bench: Wayland, headless GNOME compositor %d x %d, its screen cast over PipeWire;"
                " the client window draws the same frames, %.1f s each\n",
                W, H, seconds);
    std::printf(" raw baseline: the client window alone, nothing cast\n");
    std::printf("  %-34s %7.1f frames/s drawn (committed)\n", "60 Hz", drawn60);
    PrintCompositor("", raw60);
    std::printf("  %-34s %7.1f frames/s drawn (committed)\n", "flat out", drawnFlat);
    PrintCompositor("", rawFlat);
    std::printf(" Wayland display window (GetDisplayStateChanges Invoke, reply bytes included; latency from"
                " the client's commit)\n");
    Print("60 Hz", at60, true);
    PrintLoad(at60, true);
    PrintCompositor("", cast60);
    Print("flat out, lockstep", step, true);
    PrintLoad(step, true);
    PrintSteps(step);
    PrintCompositor("", castStep);
    if (gate.Stalls() || drawer.Lost())
        std::printf(" lockstep: %llu frames drawn past after a second unseen; %llu frames the window did not report\n",
                    static_cast<unsigned long long>(gate.Stalls()), static_cast<unsigned long long>(drawer.Lost()));
    std::printf("  (goal: 60 frames/s at 60 Hz, p99 <= 16.7 ms)\n");
    // The benchmark's own session ends first: only the trivial consumer's
    // screen cast runs next, then only display_peer's while the viewer is
    // measured, as on a shared computer; the pipeline alone afterwards opens
    // one again.
    server = nullptr;
    if (!RunCastFloor(drawer, meter, seconds)) return 1;
    if (!viewer) return 0;
    std::vector<std::string> env = {"env", "-u", "DISPLAY"};
    for (const std::string& e : session.Environment()) env.push_back(e);
    return RunViewer(
        env, drawer,
        [&]() -> CWindowServer* {
            server = MakeServer("", nullptr, holder);
            return server.Get();
        },
        seconds, "display_peer on the Wayland session", session.CompositorPid(), true);
}

}  // namespace

int main(int argc, char** argv) {
    double seconds = 4;
    bool viewer = false, wayland = false;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--seconds") && i + 1 < argc) seconds = std::atof(argv[++i]);
        else if (!std::strcmp(argv[i], "--viewer")) viewer = true;
        else if (!std::strcmp(argv[i], "--wayland")) wayland = true;
        else {
            std::fprintf(stderr, "usage: capture_bench [--seconds S] [--viewer] [--wayland]\n");
            return 2;
        }
    }
    std::signal(SIGPIPE, SIG_IGN);
    hvtest::XvfbServer xvfb;
    if (!StartScreen(xvfb, "capture_bench")) return 1;
    auto config = CRemoteDisplayGlobalConfig::GetInstance();
    config->DiffEnabled = 0;
    config->FrameWaitTimeoutMs = 1;

    Drawer drawer(xvfb.DisplayName());
    if (!drawer.ok()) return 1;
    Platform::OSVersionFacts older;
    older.valid = 1;
    older.majorVersion = 6;
    older.minorVersion = 1;
    older.buildNumber = 7601;
    older.platformId = 2;
    older.productType = 1;
    SmartPtr<Transports::CTcpChannel> h1, h2;
    SmartPtr<CWindowServer> duplication = MakeServer(xvfb.DisplayName(), nullptr, h1);
    SmartPtr<CWindowServer> polling = MakeServer(xvfb.DisplayName(), &older, h2);
    if (!duplication || !polling || !dynamic_cast<CWin8DisplayWindow*>(duplication->GetDisplayWindow().Get()) ||
        !dynamic_cast<CGDIDisplayWindow*>(polling->GetDisplayWindow().Get())) {
        std::fprintf(stderr, "capture_bench: the display windows cannot be made\n");
        return 1;
    }
    CWindowServer* dup = duplication.Get();
    CWindowServer* poll = polling.Get();
    const double period = 1000.0 / 60;
    // Warm up: the first reply of each is a whole frame.
    drawer.Start(period);
    RunPipeline(dup, drawer, 0.5);
    RunPipeline(poll, drawer, 0.5);
    drawer.Stop();

    std::printf("capture_bench: Xvfb 1920 x 1080 x 24, 12 rectangles of 160 x 108 (10 %%) per frame, %.1f s each\n",
                seconds);
    drawer.Start(period);
    const Figures dup60 = RunPipeline(dup, drawer, seconds);
    const Figures poll60 = RunPipeline(poll, drawer, seconds);
    drawer.Stop();
    // Flat out: pipeline and baseline in alternating halves, so both see the same load.
    drawer.Start(0);
    Figures dupFlat, baseFlat, pollFlat;
    for (int round = 0; round < 4; ++round) {
        const Figures d = RunPipeline(dup, drawer, seconds / 4);
        const Figures b = RunBaseline(xvfb.DisplayName(), drawer, seconds / 4);
        dupFlat.fps += d.fps / 4;
        dupFlat.callsPerSec += d.callsPerSec / 4;
        dupFlat.drawn += d.drawn / 4;
        dupFlat.share += d.share / 4;
        baseFlat.fps += b.fps / 4;
        baseFlat.drawn += b.drawn / 4;
    }
    baseFlat.callsPerSec = baseFlat.fps;
    pollFlat = RunPipeline(poll, drawer, seconds);
    drawer.Stop();
    // Lockstep: each reader's read carries one frame. Pipeline and baseline
    // again in alternating quarters.
    Figures dupStep, baseStep, pollStep;
    uint64_t stalls = 0;
    for (int round = 0; round < 4; ++round) {
        Gate g1, g2;
        drawer.Start(0, &g1);
        const Figures d = RunPipeline(dup, drawer, seconds / 4, &g1);
        drawer.Stop();
        drawer.Start(0, &g2);
        const Figures b = RunBaseline(xvfb.DisplayName(), drawer, seconds / 4, &g2);
        drawer.Stop();
        stalls += g1.Stalls() + g2.Stalls();
        dupStep.fps += d.fps / 4;
        dupStep.callsPerSec += d.callsPerSec / 4;
        dupStep.p50 += d.p50 / 4;
        dupStep.p99 = std::max(dupStep.p99, d.p99);
        dupStep.drawn += d.drawn / 4;
        dupStep.share += d.share / 4;
        dupStep.pixelsMs += d.pixelsMs / 4;
        dupStep.otherMs += d.otherMs / 4;
        dupStep.followMs += d.followMs / 4;
        dupStep.drawMs += d.drawMs / 4;
        baseStep.fps += b.fps / 4;
        baseStep.drawn += b.drawn / 4;
    }
    baseStep.callsPerSec = baseStep.fps;
    {
        Gate g;
        drawer.Start(0, &g);
        pollStep = RunPipeline(poll, drawer, seconds, &g);
        drawer.Stop();
        stalls += g.Stalls();
    }

    std::printf(" duplication window (GetDisplayStateChanges Invoke, reply bytes included)\n");
    Print("60 Hz", dup60, true);
    PrintLoad(dup60, true);
    Print("flat out, unpaced drawer", dupFlat, false);
    PrintLoad(dupFlat, true);
    Print("flat out, lockstep", dupStep, true);
    PrintLoad(dupStep, true);
    PrintSteps(dupStep);
    std::printf(" polling window\n");
    Print("60 Hz", poll60, true);
    Print("flat out, unpaced drawer", pollFlat, false);
    PrintLoad(pollFlat, true);
    Print("flat out, lockstep", pollStep, true);
    PrintLoad(pollStep, true);
    PrintSteps(pollStep);
    std::printf(" baseline (XShmGetImage of the screen + memcpy)\n");
    Print("flat out, unpaced drawer", baseFlat, false);
    PrintLoad(baseFlat, false);
    Print("flat out, lockstep", baseStep, false);
    PrintLoad(baseStep, false);
    if (stalls) std::printf(" lockstep: %llu frames drawn past after a second unseen\n", static_cast<unsigned long long>(stalls));
    std::printf(" ratio pipeline / baseline, flat out unpaced drawer %.2f\n", dupFlat.fps / baseFlat.fps);
    std::printf(" ratio pipeline / baseline, flat out lockstep %.2f (polling window %.2f)"
                "   (goal: >= 60 frames/s, p99 <= 16.7 ms, ratio >= 1.0)\n",
                dupStep.fps / baseStep.fps, pollStep.fps / baseStep.fps);

    if (viewer && RunViewer({"env", "DISPLAY=" + xvfb.DisplayName()}, drawer, [dup] { return dup; }, seconds,
                            "display_peer", xvfb.Pid()) != 0)
        return 1;
    if (wayland) {
        // After the X figures, in the same run: the X servers stay, unused.
        drawer.Stop();
        if (RunWayland(seconds, viewer) != 0) return 1;
    }
    return 0;
}
