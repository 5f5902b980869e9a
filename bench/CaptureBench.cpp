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
//   dropped.
//
//   capture_bench [--seconds S] [--viewer]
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
#include <mutex>
#include <string>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <thread>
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
#include "RemoteDisplay/Sharing/WindowServer.h"
#include "TransportsEx/Engine/CallbackParams.h"
#include "TransportsEx/Tcp/TcpChannel.h"
#include "ChildProcess.h"
#include "XvfbServer.h"

// After the project's headers: the X headers define macros (None, Status).
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>

using namespace RemoteDisplay;
using Base::SmartPtr;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int W = 1920, H = 1080;
constexpr int RectW = 160, RectH = 108, Rects = 12;
constexpr int Marker = 32;  // the marker block at (0, 0)
constexpr uint32_t MaxFrames = 1u << 20;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Lockstep between the drawer and a reader: the reader shows the newest
// marker its picture holds, the drawer waits for the frame it drew last.
class Gate {
public:
    void Show(uint32_t marker) {
        std::lock_guard<std::mutex> guard(m_mutex);
        if (marker <= m_shown) return;
        m_shown = marker;
        m_cv.notify_one();
    }
    // False when closed. A frame no picture shows within a second (a reader
    // that lost its state) is drawn past, and counted.
    bool WaitFor(uint32_t marker) {
        std::unique_lock<std::mutex> lock(m_mutex);
        if (!m_cv.wait_for(lock, std::chrono::seconds(1), [&] { return m_closed || m_shown >= marker; })) ++m_stalls;
        return !m_closed;
    }
    void Close() {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_closed = true;
        m_cv.notify_one();
    }
    uint64_t Stalls() {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_stalls;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    uint32_t m_shown = 0;
    uint64_t m_stalls = 0;
    bool m_closed = false;
};

// The drawing thread: frame k's marker colour is k.
class Drawer {
public:
    explicit Drawer(const std::string& display) : m_times(MaxFrames) {
        m_dpy = XOpenDisplay(display.c_str());
        if (m_dpy) m_gc = XCreateGC(m_dpy, DefaultRootWindow(m_dpy), 0, nullptr);
    }
    ~Drawer() {
        Stop();
        if (m_dpy) {
            XFreeGC(m_dpy, m_gc);
            XCloseDisplay(m_dpy);
        }
    }
    bool ok() const { return m_dpy != nullptr; }

    // periodMs 0: flat out; with a gate, each frame once the one before
    // was shown (the gate must outlive Stop).
    void Start(double periodMs, Gate* gate = nullptr) {
        Stop();
        m_stop = false;
        m_gate = gate;
        m_thread = std::thread([this, periodMs] { Run(periodMs); });
    }
    void Stop() {
        m_stop = true;
        if (m_gate) m_gate->Close();
        if (m_thread.joinable()) m_thread.join();
        m_gate = nullptr;
    }
    // The frame number last drawn, and when its XSync returned.
    uint32_t Last() const { return m_last.load(); }
    // Time spent drawing and in XSync so far, over all frames.
    double DrawMs() const { return m_drawNs.load() / 1e6; }
    Clock::time_point SyncTime(uint32_t k) const {
        return Clock::time_point(Clock::duration(m_times[k % MaxFrames].load()));
    }

private:
    void Run(double periodMs) {
        const Clock::time_point start = Clock::now();
        Window root = DefaultRootWindow(m_dpy);
        for (uint64_t i = 1; !m_stop; ++i) {
            if (periodMs > 0) {
                std::this_thread::sleep_until(start + std::chrono::duration_cast<Clock::duration>(
                                                          std::chrono::duration<double, std::milli>(periodMs * i)));
            }
            if (m_gate && !m_gate->WaitFor(m_last.load())) break;
            const Clock::time_point drawing = Clock::now();
            const uint32_t k = m_next++;
            for (int r = 0; r < Rects; ++r) {
                const int x = static_cast<int>(Next() % (W - RectW - Marker)) + Marker;
                const int y = static_cast<int>(Next() % (H - RectH));
                XSetForeground(m_dpy, m_gc, Next() & 0xFFFFFF);
                XFillRectangle(m_dpy, root, m_gc, x, y, RectW, RectH);
            }
            XSetForeground(m_dpy, m_gc, k & 0xFFFFFF);
            XFillRectangle(m_dpy, root, m_gc, 0, 0, Marker, Marker);
            XSync(m_dpy, False);
            const Clock::time_point synced = Clock::now();
            m_drawNs += (synced - drawing).count();
            m_times[k % MaxFrames] = synced.time_since_epoch().count();
            m_last = k;
        }
    }
    uint32_t Next() {
        m_seed ^= m_seed << 13;
        m_seed ^= m_seed >> 17;
        m_seed ^= m_seed << 5;
        return m_seed;
    }

    Display* m_dpy = nullptr;
    GC m_gc = nullptr;
    std::thread m_thread;
    Gate* m_gate = nullptr;
    std::atomic<bool> m_stop{true};
    uint32_t m_seed = 2463534242u;
    // Frame numbers go on across runs, so every marker is new.
    uint32_t m_next = 1;
    std::atomic<uint32_t> m_last{0};
    std::atomic<int64_t> m_drawNs{0};
    std::vector<std::atomic<int64_t>> m_times;
};

// The marker a 24-bit image of the top-left corner area holds, or 0.
uint32_t MarkerOf(CBitmapImage* image, int left, int top) {
    const int x = Marker / 2 - left, y = Marker / 2 - top;
    if (!image || x < 0 || y < 0 || x >= static_cast<int>(image->get_Width()) ||
        y >= static_cast<int>(image->get_Height()) || image->get_BitsPerPixel() != 24)
        return 0;
    const uint8_t* p = image->get_Bits()->get_Data() + y * image->get_Stride() + x * 3;
    return p[0] | p[1] << 8 | p[2] << 16;
}

// Follows the replies of one window server: a full state read, then each
// change set applied to it (bitmap and XOR records alike); the marker its
// picture holds after each reply.
class ReplyFollower {
public:
    // The screen share the change sets with pixels carried: the sum of
    // their records' areas over the monitor's, per set.
    double MeanShare() const { return m_sets ? m_share / static_cast<double>(m_sets) : 0; }

    uint32_t Follow(Base::ByteArray* reply, bool fullState) {
        if (!reply || reply->get_Length() < 4 || !reply->get_Data()[0]) return 0;  // present 0
        SmartPtr<Base::MemoryStreamReadonly> s = new Base::MemoryStreamReadonly(reply);
        int32_t present = 0;
        try {
            Base::ReadPrimitive(s.Get(), present);
            if (fullState) {
                m_state = CDisplayState::Deserialize(s.Get());
            } else if (m_state) {
                SmartPtr<CDisplayStateChanges> set = CDisplayStateChanges::Deserialize(s.Get());
                if (set) Measure(set.Get());
                if (!set || !set->Apply(m_state)) m_state = nullptr;
            }
        } catch (Base::Exception* e) {
            delete e;
            m_state = nullptr;
        }
        if (!m_state || m_state->get_MonitorStates()->get_Count() == 0) return 0;
        return MarkerOf(m_state->get_MonitorStates()->get_Item(0)->get_Image().Get(), 0, 0);
    }

private:
    void Measure(CDisplayStateChanges* set) {
        double area = 0;
        for (int m = 0; m < set->get_MonitorChanges()->get_Count(); ++m) {
            SmartPtr<MonitorStateChangeList> records = set->get_MonitorChanges()->get_Item(m)->get_Changes();
            for (int r = 0; r < records->get_Count(); ++r) {
                SmartPtr<CDisplayRect> rect;
                if (auto* bitmap = dynamic_cast<CBitmapRectChange*>(records->get_Item(r).Get())) rect = bitmap->get_Rect();
                else if (auto* diff = dynamic_cast<CDiffRectChange*>(records->get_Item(r).Get())) rect = diff->get_Rect();
                if (rect) area += static_cast<double>(rect->Width()) * static_cast<double>(rect->Height());
            }
        }
        if (area == 0) return;  // a set of the cursor or nothing
        m_share += area / (static_cast<double>(W) * H);
        ++m_sets;
    }

    SmartPtr<CDisplayState> m_state;
    double m_share = 0;
    uint64_t m_sets = 0;
};

struct Figures {
    double fps = 0;          // frames (new markers) per second
    double callsPerSec = 0;  // calls (or grabs) per second
    double p50 = 0, p99 = 0;
    uint64_t frames = 0, skipped = 0;
    double drawn = 0;  // frames the drawer drew per second meanwhile
    double share = 0;  // mean screen share of a change set
    // Per frame (new marker): ms in Invoke calls whose reply carried pixels,
    // in the other calls, following the replies, drawing plus XSync.
    double pixelsMs = 0, otherMs = 0, followMs = 0, drawMs = 0;
};

double Percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const size_t rank = static_cast<size_t>(std::ceil(p * static_cast<double>(v.size())));  // nearest rank
    return v[std::min(v.size(), std::max<size_t>(rank, 1)) - 1];
}

// Markers seen and their latencies, for one measurement.
class Tally {
public:
    explicit Tally(const Drawer& drawer) : m_drawer(drawer), m_first(drawer.Last()) {}
    void Saw(uint32_t marker, Clock::time_point at) {
        std::lock_guard<std::mutex> guard(m_mutex);
        if (marker <= m_lastMarker || marker <= m_first) return;
        if (m_lastMarker > m_first) m_skipped += marker - m_lastMarker - 1;
        m_lastMarker = marker;
        // A picture can hold the marker before the drawer's XSync returned
        // and its time was noted (Last() is set after the time): latency 0.
        m_latencies.push_back(m_drawer.Last() < marker ? 0.0 : std::max(0.0, Ms(at - m_drawer.SyncTime(marker))));
    }
    Figures Result(double seconds, uint64_t calls) {
        std::lock_guard<std::mutex> guard(m_mutex);
        Figures f;
        f.frames = m_latencies.size();
        f.fps = f.frames / seconds;
        f.callsPerSec = calls / seconds;
        f.p50 = Percentile(m_latencies, 0.50);
        f.p99 = Percentile(m_latencies, 0.99);
        f.skipped = m_skipped;
        return f;
    }

private:
    const Drawer& m_drawer;
    std::mutex m_mutex;
    uint32_t m_first;
    uint32_t m_lastMarker = 0;
    uint64_t m_skipped = 0;
    std::vector<double> m_latencies;
};

// The change procedure of a window server, called in a loop for `seconds`
// (a reply without a set, as before the first state, fetches a full state as
// a viewer would); the replies are decoded on a second thread so the loop
// only calls. With a gate, the markers the replies showed are passed on.
Figures RunPipeline(CWindowServer* server, Drawer& drawer, double seconds, Gate* gate = nullptr) {
    CWindowServer::CDisplayCallback* procedure = server->get_DisplayStateChangesCallback().Get();
    CWindowServer::CDisplayCallback* full = server->get_DisplayStateCallback().Get();
    Tally tally(drawer);
    std::mutex mutex;
    std::condition_variable cv;
    struct Reply {
        SmartPtr<Base::ByteArray> bytes;
        bool fullState;
        Clock::time_point at;
    };
    std::deque<Reply> queue;
    bool done = false;
    ReplyFollower follower;
    Clock::duration following{}, pixels{}, other{};
    std::thread decoder([&] {
        for (;;) {
            std::unique_lock<std::mutex> lock(mutex);
            cv.wait(lock, [&] { return done || !queue.empty(); });
            if (queue.empty()) return;
            auto item = queue.front();
            queue.pop_front();
            lock.unlock();
            const Clock::time_point from = Clock::now();
            const uint32_t marker = follower.Follow(item.bytes.Get(), item.fullState);
            following += Clock::now() - from;
            tally.Saw(marker, item.at);
            if (gate) gate->Show(marker);
        }
    });
    SmartPtr<Base::MemoryStream> request = new Base::MemoryStream();
    for (uint32_t v : {24u, 0u, 0u}) Base::WritePrimitive(request.Get(), v);
    const SmartPtr<Base::ByteArray> body = request->ToArray();
    {
        // Each run starts from a full state, as a viewer does.
        Transports::CCallbackParams state(body, new Base::ByteArray(static_cast<uint64_t>(0)));
        full->Invoke(state);
        std::lock_guard<std::mutex> guard(mutex);
        queue.push_back({state.m_Output, true, Clock::now()});
    }
    uint64_t calls = 0;
    const uint32_t firstDrawn = drawer.Last();
    const double drawMs = drawer.DrawMs();
    const Clock::time_point start = Clock::now();
    const Clock::time_point end = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    Clock::time_point now = start;
    while (now < end) {
        Transports::CCallbackParams params(body, new Base::ByteArray(static_cast<uint64_t>(0)));
        const Clock::time_point from = Clock::now();
        procedure->Invoke(params);
        // A reply of a few kB at most carries no pixels (the cursor, nothing).
        (params.m_Output->get_Length() > 16384 ? pixels : other) += Clock::now() - from;
        SmartPtr<Base::ByteArray> fullState;
        if (params.m_Output->get_Length() < 4 || !params.m_Output->get_Data()[0]) {
            Transports::CCallbackParams state(body, new Base::ByteArray(static_cast<uint64_t>(0)));
            full->Invoke(state);
            fullState = state.m_Output;
        }
        now = Clock::now();
        ++calls;
        std::lock_guard<std::mutex> guard(mutex);
        // Every reply is followed (a missed XOR set would spoil the picture).
        if (fullState) queue.push_back({fullState, true, now});
        else queue.push_back({params.m_Output, false, now});
        cv.notify_one();
    }
    {
        std::lock_guard<std::mutex> guard(mutex);
        done = true;
        cv.notify_one();
    }
    decoder.join();
    Figures f = tally.Result(Ms(now - start) / 1000.0, calls);
    f.drawn = (drawer.Last() - firstDrawn) / (Ms(now - start) / 1000.0);
    f.share = follower.MeanShare();
    if (f.frames) {
        const double n = static_cast<double>(f.frames);
        f.pixelsMs = Ms(pixels) / n;
        f.otherMs = Ms(other) / n;
        f.followMs = Ms(following) / n;
        f.drawMs = (drawer.DrawMs() - drawMs) / n;
    }
    return f;
}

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

SmartPtr<CWindowServer> MakeServer(const std::string& display, const Platform::OSVersionFacts* facts,
                                   SmartPtr<Transports::CTcpChannel>& holder) {
    DisplayWindowEnvironment env;
    env.displayName = display;
    env.version = facts;
    SmartPtr<CWindowServer> server = new CWindowServer(env);
    // The procedure objects are made when the server takes a channel; this
    // one is never started.
    holder = new Transports::CTcpChannel(Transports::DefaultStatusCallback, 0, u"127.0.0.1");
    if (!server->CreateDisplayWindow() || !server->UseChannel(holder.Get())) return nullptr;
    server->Start(0);
    return server;
}

// ---- The whole path to a viewer ----------------------------------------------------------------

class ViewerUpdates : public CDisplayUpdateCallback {
public:
    ViewerUpdates(CRemoteClientBase* client, const Drawer& drawer) : m_client(client), m_drawer(drawer) {}
    int OnDisplayUpdate() override {
        SmartPtr<CDisplayState> state = m_client->GetDisplayState();
        if (!state || state->get_MonitorStates()->get_Count() == 0) return 1;
        const uint32_t marker = MarkerOf(state->get_MonitorStates()->get_Item(0)->get_Image().Get(), 0, 0);
        uint32_t seen = m_seen.load();
        while (marker > seen && !m_seen.compare_exchange_weak(seen, marker)) {
        }
        Tally* tally = m_tally.load();
        {
            std::lock_guard<std::mutex> guard(m_mutex);
            if (state->get_StateId() != m_stateId) {
                m_stateId = state->get_StateId();
                if (tally) ++m_fullStates;
            }
        }
        if (!tally) return 1;
        const Clock::time_point now = Clock::now();
        // A frame can reach the viewer before the drawing thread noted when
        // its XSync returned (that thread was not running meanwhile): its
        // time is waited for, and the frame counts as seen at once.
        for (int i = 0; i < 100000 && m_drawer.Last() < marker; ++i) std::this_thread::yield();
        tally->Saw(marker, std::max(now, m_drawer.SyncTime(marker)));
        {
            // The sharing side stamps each set with its capture time on the
            // same monotonic clock: the part of the latency after the capture.
            std::lock_guard<std::mutex> guard(m_mutex);
            if (marker > m_lastMarker) {
                m_lastMarker = marker;
                const Clock::time_point captured{std::chrono::nanoseconds(state->get_TimestampNs())};
                m_afterCapture.push_back(std::max(0.0, Ms(now - captured)));
            }
        }
        return 1;
    }
    void Use(Tally* tally) {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_tally = tally;
        if (!tally) return;
        m_afterCapture.clear();
        m_fullStates = 0;
    }
    // Full states the viewer's state came from since Use (each has a state id of its own).
    uint64_t FullStates() {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_fullStates;
    }
    // The newest marker the viewer's state showed.
    uint32_t Seen() const { return m_seen.load(); }
    // Capture to the viewer's state, p50 and p99, of the markers seen since Use.
    std::pair<double, double> AfterCapture() {
        std::lock_guard<std::mutex> guard(m_mutex);
        return {Percentile(m_afterCapture, 0.50), Percentile(m_afterCapture, 0.99)};
    }

private:
    CRemoteClientBase* m_client;
    const Drawer& m_drawer;
    std::atomic<Tally*> m_tally{nullptr};
    std::atomic<uint32_t> m_seen{0};
    std::mutex m_mutex;
    uint32_t m_lastMarker = 0;
    uint64_t m_stateId = 0;
    uint64_t m_fullStates = 0;
    std::vector<double> m_afterCapture;
};

void Print(const char* what, const Figures& f, bool latency) {
    std::printf("  %-34s %7.1f frames/s (%7.1f calls/s)", what, f.fps, f.callsPerSec);
    if (latency) std::printf("  latency p50 %6.2f ms  p99 %6.2f ms  skipped %llu", f.p50, f.p99,
                             static_cast<unsigned long long>(f.skipped));
    std::printf("\n");
}

// The drawer's rate and the share of the screen a set with pixels carried.
void PrintLoad(const Figures& f, bool share) {
    std::printf("  %-34s %7.1f frames/s drawn", "", f.drawn);
    if (share) std::printf(", a set carried %5.1f %% of the screen", 100 * f.share);
    std::printf("\n");
}

// Where a lockstep frame's time went (wall clock, ms per frame).
void PrintSteps(const Figures& f) {
    std::printf("  %-34s per frame %.3f ms: Invoke with pixels %.3f, other calls %.3f; drawing + XSync %.3f;"
                " following the reply (beside) %.3f\n",
                "", f.fps > 0 ? 1000 / f.fps : 0, f.pixelsMs, f.otherMs, f.drawMs, f.followMs);
}

}  // namespace

int main(int argc, char** argv) {
    double seconds = 4;
    bool viewer = false;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--seconds") && i + 1 < argc) seconds = std::atof(argv[++i]);
        else if (!std::strcmp(argv[i], "--viewer")) viewer = true;
        else {
            std::fprintf(stderr, "usage: capture_bench [--seconds S] [--viewer]\n");
            return 2;
        }
    }
    std::signal(SIGPIPE, SIG_IGN);
    hvtest::XvfbServer xvfb;
    hvtest::XvfbServer::Options options;
    options.width = W;
    options.height = H;
    options.depth = 24;
    if (!xvfb.Start(options)) {
        std::fprintf(stderr, "capture_bench: cannot start Xvfb: %s\n", xvfb.error().c_str());
        return 1;
    }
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

    if (viewer) {
#ifdef HV_DISPLAY_PEER_PATH
        e2etest::ChildProcess peer(
            {"env", "DISPLAY=" + xvfb.DisplayName(), HV_DISPLAY_PEER_PATH, "--address", "127.0.0.1", "--port", "0"});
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
        drawer.Start(period);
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
        client->StopPollingForChanges();
        const Figures alone60 = RunPipeline(dup, drawer, seconds);
        drawer.Stop();
        client->Close();
        peer.Signal(SIGTERM);
        peer.WaitForExit();
        std::printf(" viewer: display_peer, CSimpleRemoteClient(12) over loopback TCP, 60 Hz\n");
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
#else
        std::fprintf(stderr, "capture_bench: built without display_peer (tests off); --viewer unavailable\n");
        return 1;
#endif
    }
    return 0;
}
