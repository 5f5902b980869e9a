#pragma once
// What the screen benchmarks share: the drawer on a private X server (a
// tenth of a 1920 x 1080 screen per frame, the frame number in a marker
// block), the lockstep gate, the tally of markers seen and their latencies,
// the window server's change procedure driven in a loop (the capture
// pipeline), a viewer's update callback that tallies the markers its state
// shows, and the printing of the figures.
//
// Include it after the project's headers: it ends with the X headers, whose
// macros (None, Status) clash with them.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "Base/Exception.h"
#include "Base/MemoryStream.h"
#include "Base/StreamUtil.h"
#include "Platform/OSVersion.h"
#include "RemoteDisplay/Model/DisplayStateChanges.h"
#include "RemoteDisplay/Model/FrameCounter.h"
#include "RemoteDisplay/Sharing/DesktopDuplication.h"
#include "RemoteDisplay/Sharing/GDIDisplayWindow.h"
#include "RemoteDisplay/Sharing/WindowServer.h"
#include "RemoteDisplay/Viewer/RemoteClient.h"
#include "TransportsEx/Engine/CallbackParams.h"
#include "TransportsEx/Tcp/TcpChannel.h"
#include "XvfbServer.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace capturebench {

using namespace RemoteDisplay;
using Base::SmartPtr;
using Clock = std::chrono::steady_clock;

inline constexpr int W = 1920, H = 1080;
inline constexpr int RectW = 160, RectH = 108, Rects = 12;
inline constexpr int Marker = 32;  // the marker block at (0, 0)
inline constexpr uint32_t MaxFrames = 1u << 20;

inline double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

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

// What draws the frames on a thread of its own: frame k's marker colour is
// k, and the time it was on its way to the screen is noted (the X drawer's
// XSync, a Wayland client's commit). Frame numbers go on across runs, so
// every marker is new.
class FrameSource {
public:
    virtual ~FrameSource() = default;  // a derived destructor calls Stop first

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
    // The frame number last drawn, and when it was on its way.
    uint32_t Last() const { return m_last.load(); }
    Clock::time_point SyncTime(uint32_t k) const {
        return Clock::time_point(Clock::duration(m_times[k % MaxFrames].load()));
    }
    // Time spent drawing (to the time noted) so far, over all frames.
    double DrawMs() const { return m_drawNs.load() / 1e6; }
    // Frames that could not be drawn.
    uint64_t Lost() const { return m_lost.load(); }

protected:
    FrameSource() : m_times(MaxFrames) {}
    // Draws frame k; false when it could not. `onItsWay`: when it was.
    virtual bool Draw(uint32_t k, Clock::time_point& onItsWay) = 0;

private:
    void Run(double periodMs) {
        const Clock::time_point start = Clock::now();
        for (uint64_t i = 1; !m_stop; ++i) {
            if (periodMs > 0) {
                std::this_thread::sleep_until(start + std::chrono::duration_cast<Clock::duration>(
                                                          std::chrono::duration<double, std::milli>(periodMs * i)));
            }
            if (m_gate && !m_gate->WaitFor(m_last.load())) break;
            const Clock::time_point drawing = Clock::now();
            const uint32_t k = m_next++;
            Clock::time_point onItsWay;
            if (!Draw(k, onItsWay)) {
                ++m_lost;
                continue;
            }
            m_drawNs += (Clock::now() - drawing).count();
            m_times[k % MaxFrames] = onItsWay.time_since_epoch().count();
            m_last = k;
        }
    }

    std::thread m_thread;
    Gate* m_gate = nullptr;
    std::atomic<bool> m_stop{true};
    uint32_t m_next = 1;
    std::atomic<uint32_t> m_last{0};
    std::atomic<int64_t> m_drawNs{0};
    std::atomic<uint64_t> m_lost{0};
    std::vector<std::atomic<int64_t>> m_times;
};

// The frames on the X server: 12 rectangles of new colours at pseudo-random
// places and the marker block, then XSync.
class Drawer : public FrameSource {
public:
    explicit Drawer(const std::string& display) {
        m_dpy = XOpenDisplay(display.c_str());
        if (m_dpy) m_gc = XCreateGC(m_dpy, DefaultRootWindow(m_dpy), 0, nullptr);
    }
    ~Drawer() override {
        Stop();
        if (m_dpy) {
            XFreeGC(m_dpy, m_gc);
            XCloseDisplay(m_dpy);
        }
    }
    bool ok() const { return m_dpy != nullptr; }

protected:
    bool Draw(uint32_t k, Clock::time_point& onItsWay) override {
        Window root = DefaultRootWindow(m_dpy);
        for (int r = 0; r < Rects; ++r) {
            const int x = static_cast<int>(Next() % (W - RectW - Marker)) + Marker;
            const int y = static_cast<int>(Next() % (H - RectH));
            XSetForeground(m_dpy, m_gc, Next() & 0xFFFFFF);
            XFillRectangle(m_dpy, root, m_gc, x, y, RectW, RectH);
        }
        XSetForeground(m_dpy, m_gc, k & 0xFFFFFF);
        XFillRectangle(m_dpy, root, m_gc, 0, 0, Marker, Marker);
        XSync(m_dpy, False);
        onItsWay = Clock::now();
        return true;
    }

private:
    uint32_t Next() {
        m_seed ^= m_seed << 13;
        m_seed ^= m_seed >> 17;
        m_seed ^= m_seed << 5;
        return m_seed;
    }

    Display* m_dpy = nullptr;
    GC m_gc = nullptr;
    uint32_t m_seed = 2463534242u;
};

// The marker a 24-bit image of the top-left corner area holds, or 0.
inline uint32_t MarkerOf(CBitmapImage* image, int left, int top) {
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

inline double Percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const size_t rank = static_cast<size_t>(std::ceil(p * static_cast<double>(v.size())));  // nearest rank
    return v[std::min(v.size(), std::max<size_t>(rank, 1)) - 1];
}

// Markers seen and their latencies, for one measurement.
class Tally {
public:
    explicit Tally(const FrameSource& drawer) : m_drawer(drawer), m_first(drawer.Last()) {}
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
    const FrameSource& m_drawer;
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
Figures RunPipeline(CWindowServer* server, FrameSource& drawer, double seconds, Gate* gate = nullptr);

// Starts the benchmarks' screen, 1920 x 1080 x 24; false (with the reason on
// standard error, after `program`) when it cannot.
bool StartScreen(hvtest::XvfbServer& xvfb, const char* program);

// A window server on the display (duplication window, or the polling one
// for `facts` of an older system), started; null when it cannot be made.
SmartPtr<CWindowServer> MakeServer(const std::string& display, const Platform::OSVersionFacts* facts,
                                   SmartPtr<Transports::CTcpChannel>& holder);

// ---- The whole path to a viewer ----------------------------------------------------------------

class ViewerUpdates : public CDisplayUpdateCallback {
public:
    ViewerUpdates(CRemoteClientBase* client, const FrameSource& drawer) : m_client(client), m_drawer(drawer) {}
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
    const FrameSource& m_drawer;
    std::atomic<Tally*> m_tally{nullptr};
    std::atomic<uint32_t> m_seen{0};
    std::mutex m_mutex;
    uint32_t m_lastMarker = 0;
    uint64_t m_stateId = 0;
    uint64_t m_fullStates = 0;
    std::vector<double> m_afterCapture;
};

inline void Print(const char* what, const Figures& f, bool latency) {
    std::printf("  %-34s %7.1f frames/s (%7.1f calls/s)", what, f.fps, f.callsPerSec);
    if (latency) std::printf("  latency p50 %6.2f ms  p99 %6.2f ms  skipped %llu", f.p50, f.p99,
                             static_cast<unsigned long long>(f.skipped));
    std::printf("\n");
}

// The drawer's rate and the share of the screen a set with pixels carried.
inline void PrintLoad(const Figures& f, bool share) {
    std::printf("  %-34s %7.1f frames/s drawn", "", f.drawn);
    if (share) std::printf(", a set carried %5.1f %% of the screen", 100 * f.share);
    std::printf("\n");
}

// Where a lockstep frame's time went (wall clock, ms per frame).
inline void PrintSteps(const Figures& f) {
    std::printf("  %-34s per frame %.3f ms: Invoke with pixels %.3f, other calls %.3f; drawing + XSync %.3f;"
                " following the reply (beside) %.3f\n",
                "", f.fps > 0 ? 1000 / f.fps : 0, f.pixelsMs, f.otherMs, f.drawMs, f.followMs);
}

}  // namespace capturebench
