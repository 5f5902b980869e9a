// The remote-desktop session through GNOME's own services on the session
// bus: a session of org.gnome.Mutter.RemoteDesktop for input and the
// clipboard, a session of org.gnome.Mutter.ScreenCast of its own for the
// pictures (one monitor stream each, cursor as metadata), the monitors from
// org.gnome.Mutter.DisplayConfig.
//
// The screen cast is not linked to the remote-desktop session (a screen cast
// made with its "remote-desktop-session-id"), although only a linked one's
// streams take absolute pointer positions: Debian 12's Mutter (43) cannot
// end while a linked screen cast is open. Its shutdown closes the screen
// casts first, and it leaves a linked one to the remote-desktop service,
// whose turn never comes: the loop spins for good, the compositor paints no
// more and answers nobody, and only SIGKILL ends it (a log-out hangs). The
// two sessions of their own end with the compositor at once.
//
// So the pointer moves by relative motion, from where it is to where it is
// asked to go. Mutter takes a relative motion to a point on some monitor as
// it is (a point beside every monitor is held on the monitor the pointer is
// on, which the positions asked for never are); in the physical layout mode
// it scales the motion by the scale of the monitor it passes over. Where the
// pointer is comes from the streams' cursor metadata (which reports it as
// the compositor moves it): when the session starts (a motion of nothing
// makes the compositor report it), and again once the pointer has rested
// for a second (the local user may have moved it meanwhile); in between the
// pointer is where this session moved it.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <thread>

#include <unistd.h>

#include <glib.h>

#include "OsLayer/Display/DisplayConnection.h"
#include "OsLayer/Wayland/RemoteDesktopSession.h"

namespace Os {

namespace {

constexpr const char* kRemoteDesktop = "org.gnome.Mutter.RemoteDesktop";
constexpr const char* kRemoteDesktopSession = "org.gnome.Mutter.RemoteDesktop.Session";
constexpr const char* kScreenCast = "org.gnome.Mutter.ScreenCast";
constexpr const char* kScreenCastSession = "org.gnome.Mutter.ScreenCast.Session";
constexpr const char* kScreenCastStream = "org.gnome.Mutter.ScreenCast.Stream";
constexpr const char* kDisplayConfig = "org.gnome.Mutter.DisplayConfig";
constexpr const char* kDisplayConfigPath = "/org/gnome/Mutter/DisplayConfig";
// Mutter's cursor mode that sends the cursor as stream metadata.
constexpr uint32_t kCursorAsMetadata = 2;
constexpr uint32_t kStreamWaitMs = 10000;
// The layout mode of the display configuration that counts physical pixels.
constexpr uint32_t kPhysicalLayout = 2;
// How long the start waits for the compositor to report the pointer; with
// no report then, a move asks again (waiting less) every few seconds.
constexpr int64_t kLearnPointerMs = 3000;
constexpr int64_t kRelearnPointerMs = 500;
constexpr int64_t kRelearnEveryMs = 5000;
// A pointer that rested this long is looked for in the streams' reports
// again; a report counts when it arrived this long after the last motion.
constexpr int64_t kPointerRestMs = 1000;
constexpr int64_t kReportSettleMs = 500;

// A monitor of the display configuration with its connector.
struct LayoutMonitor {
    MonitorInfo info;
    std::string connector;
    double scale = 1.0;
};

bool ReadLayout(SessionBus& bus, std::vector<LayoutMonitor>& out, std::string& why, uint32_t* mode = nullptr) {
    out.clear();
    std::string error;
    Value state = bus.Call(kDisplayConfig, kDisplayConfigPath, kDisplayConfig, "GetCurrentState", nullptr, 10000, &error);
    if (!state || !state.Is("(ua((ssss)a(siiddada{sv})a{sv})a(iiduba(ssss)a{sv})a{sv})")) {
        why = "the display configuration cannot be read: " + (state ? state.Print() : error);
        return false;
    }
    // Physical monitors: connector -> current mode size and name.
    struct Physical {
        int32_t width = 0, height = 0;
        std::string name;
    };
    std::map<std::string, Physical> physical;
    Value monitors = state.Child(1);
    for (size_t i = 0; i < monitors.Count(); ++i) {
        Value m = monitors.Child(i);
        const std::string connector = m.Child(0).Child(0).String();
        Physical p;
        Value modes = m.Child(1);
        for (size_t k = 0; k < modes.Count(); ++k) {
            Value mode = modes.Child(k);
            if (!mode.Child(6).Lookup("is-current").Bool()) continue;
            p.width = static_cast<int32_t>(mode.Child(1).Int());
            p.height = static_cast<int32_t>(mode.Child(2).Int());
        }
        p.name = m.Child(2).Lookup("display-name").String();
        physical[connector] = p;
    }
    const uint32_t layoutMode = static_cast<uint32_t>(state.Child(3).Lookup("layout-mode").Int(1));
    if (mode) *mode = layoutMode;
    Value logical = state.Child(2);
    for (size_t i = 0; i < logical.Count(); ++i) {
        Value l = logical.Child(i);
        Value monitorIds = l.Child(5);
        if (monitorIds.Count() == 0) continue;
        LayoutMonitor lm;
        lm.connector = monitorIds.Child(0).Child(0).String();
        const Physical& p = physical[lm.connector];
        const double scale = l.Child(2).Double(1.0);
        const uint32_t transform = static_cast<uint32_t>(l.Child(3).Int());
        int32_t w = p.width, h = p.height;
        if (transform % 2 == 1) std::swap(w, h);
        // In the logical layout mode a monitor's place counts logical pixels.
        if (layoutMode == 1 && scale > 0) {
            w = static_cast<int32_t>(w / scale + 0.5);
            h = static_cast<int32_t>(h / scale + 0.5);
        }
        const int32_t x = static_cast<int32_t>(l.Child(0).Int()), y = static_cast<int32_t>(l.Child(1).Int());
        lm.info.rect = Win32::RECT{x, y, x + w, y + h};
        lm.info.primary = l.Child(4).Bool();
        lm.info.handle = MonitorHandleOf(lm.connector);
        lm.info.rotation = kMonitorRotationIdentity;  // the streams are upright
        lm.info.outputNames = {lm.connector};
        lm.info.monitorName = p.name;
        lm.scale = scale > 0 ? scale : 1.0;
        out.push_back(std::move(lm));
    }
    // Primary first, the others in the compositor's order.
    std::stable_partition(out.begin(), out.end(), [](const LayoutMonitor& m) { return m.info.primary; });
    if (out.empty()) {
        why = "the display configuration lists no monitor";
        return false;
    }
    if (!out.front().info.primary) out.front().info.primary = true;
    return true;
}

class MutterSession final : public RemoteDesktopSession {
public:
    ~MutterSession() override {
        EndCalls();
        // Each session the compositor did not end (a compositor that went
        // answers at once through the bus: nobody has the name).
        if (!m_bus || m_bus->IsClosed()) return;
        if (!m_castPath.empty() && !m_castClosed.load())
            m_bus->Call(kScreenCast, m_castPath, kScreenCastSession, "Stop", nullptr, 5000);
        if (!m_remotePath.empty() && !m_remoteClosed.load())
            m_bus->Call(kRemoteDesktop, m_remotePath, kRemoteDesktopSession, "Stop", nullptr, 5000);
    }

    const char* Kind() const override { return "GNOME"; }

    bool Open(std::shared_ptr<SessionBus> bus, std::string& why) {
        m_bus = std::move(bus);
        SessionBus& b = *m_bus;
        std::vector<LayoutMonitor> layout;
        if (!ReadLayout(b, layout, why, &m_layoutMode)) return false;
        const std::string remoteOwner = b.NameOwner(kRemoteDesktop);
        const std::string castOwner = b.NameOwner(kScreenCast);
        const std::string configOwner = b.NameOwner(kDisplayConfig);
        if (remoteOwner.empty() || castOwner.empty()) {
            why = "GNOME's remote desktop and screen cast services are not on the session bus";
            return false;
        }
        // The compositor that ends takes its services off the bus.
        WatchOwners({kRemoteDesktop, kScreenCast}, "the compositor");
        // Any later change of the layout makes this session an old one.
        m_subscriptions.push_back(b.Subscribe(configOwner, kDisplayConfig, "MonitorsChanged", kDisplayConfigPath,
                                              [this](const std::string&, const std::string&, const Value&) {
                                                  ++m_layoutChanges;
                                              }));
        std::string error;
        Value created = b.Call(kRemoteDesktop, "/org/gnome/Mutter/RemoteDesktop", kRemoteDesktop, "CreateSession",
                               nullptr, 10000, &error);
        m_remotePath = created.Child(0).String();
        if (m_remotePath.empty()) {
            why = "the remote desktop session cannot be made: " + error;
            return false;
        }
        // The clipboard exists before the signals that feed it are subscribed.
        MakeSelection({kRemoteDesktop, m_remotePath, kRemoteDesktopSession, "mime-types", nullptr});
        m_subscriptions.push_back(b.Subscribe(remoteOwner, kRemoteDesktopSession, "", m_remotePath,
                                              [this](const std::string&, const std::string& member, const Value& p) {
                                                  OnSessionSignal(member, p);
                                              }));
        // A screen cast of its own (see above: not linked to the session).
        Value cast = b.Call(kScreenCast, "/org/gnome/Mutter/ScreenCast", kScreenCast, "CreateSession",
                            NewTuple({NewDict({})}), 10000, &error);
        m_castPath = cast.Child(0).String();
        if (m_castPath.empty()) {
            why = "the screen cast session cannot be made: " + error;
            return false;
        }
        m_subscriptions.push_back(b.Subscribe(castOwner, kScreenCastSession, "Closed", m_castPath,
                                              [this](const std::string&, const std::string&, const Value&) {
                                                  m_castClosed = true;
                                                  Ended("the compositor closed the screen cast");
                                              }));
        for (const LayoutMonitor& lm : layout) {
            Value stream =
                b.Call(kScreenCast, m_castPath, kScreenCastSession, "RecordMonitor",
                       NewTuple({NewString(lm.connector), NewDict({{"cursor-mode", NewUInt32(kCursorAsMetadata)}})}),
                       10000, &error);
            CastMonitor m;
            m.info = lm.info;
            m.streamPath = stream.Child(0).String();
            if (m.streamPath.empty()) {
                why = "monitor " + lm.connector + " cannot be recorded: " + error;
                return false;
            }
            const size_t index = m_monitors.size();
            m_monitors.push_back(std::move(m));
            m_places.push_back(Place{lm.info.rect, lm.scale});
            m_subscriptions.push_back(b.Subscribe(castOwner, kScreenCastStream, "PipeWireStreamAdded",
                                                  m_monitors.back().streamPath,
                                                  [this, index](const std::string&, const std::string&, const Value& p) {
                                                      std::lock_guard<std::mutex> guard(m_mutex);
                                                      m_nodes[index] = static_cast<uint32_t>(p.Child(0).Int());
                                                      m_nodeArrived.notify_all();
                                                  }));
        }
        // The clipboard is optional: a session without it still shares the
        // screen (its offers then fail).
        b.Call(kRemoteDesktop, m_remotePath, kRemoteDesktopSession, "EnableClipboard", NewTuple({NewDict({})}), 10000);
        if (!b.Call(kRemoteDesktop, m_remotePath, kRemoteDesktopSession, "Start", nullptr, 10000, &error)) {
            why = "the remote desktop session does not start: " + error;
            return false;
        }
        if (!b.Call(kScreenCast, m_castPath, kScreenCastSession, "Start", nullptr, 10000, &error)) {
            why = "the screen cast does not start: " + error;
            return false;
        }
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            if (!m_nodeArrived.wait_for(lock, std::chrono::milliseconds(kStreamWaitMs),
                                        [&] { return m_nodes.size() == m_monitors.size() || m_closed.load(); }) ||
                m_closed.load()) {
                why = "the compositor announced no PipeWire stream for every monitor";
                return false;
            }
            for (auto& [index, node] : m_nodes) m_monitors[index].nodeId = node;
        }
        std::shared_ptr<PipeWireConnection> pipewire = PipeWireConnection::Connect();
        if (!pipewire) {
            why = GetLastDisplayErrorText();
            return false;
        }
        if (!StartStreams(std::move(pipewire), kStreamWaitMs, why)) return false;
        std::lock_guard<std::mutex> guard(m_pointerMutex);
        LearnPointer(kLearnPointerMs);
        return true;
    }

    void MovePointer(size_t monitor, double x, double y) override {
        if (monitor >= m_monitors.size()) return;
        std::lock_guard<std::mutex> guard(m_pointerMutex);
        const int64_t now = ScreenCastStream::ClockMs();
        if (m_pointerGuessed) {
            // No report came when asked: asked again now and then.
            if (now - m_guessedAt >= kRelearnEveryMs) LearnPointer(kRelearnPointerMs);
        } else if (now - m_lastMotion >= kPointerRestMs) {
            // Rested: the compositor's report says where it is now.
            ReportedPointer(m_lastMotion + kReportSettleMs);
        }
        // The point on the layout (the monitor's stream may count more pixels).
        const Place& p = m_places[monitor];
        const double sx = StreamWidth(monitor) > 0 ? double(p.rect.right - p.rect.left) / StreamWidth(monitor) : 1.0;
        const double sy = StreamHeight(monitor) > 0 ? double(p.rect.bottom - p.rect.top) / StreamHeight(monitor) : 1.0;
        const double tx = p.rect.left + x * sx, ty = p.rect.top + y * sy;
        double dx = tx - m_pointerX, dy = ty - m_pointerY;
        Scale(dx, dy, tx, ty);
        Send("NotifyPointerMotionRelative", NewTuple({NewDouble(dx), NewDouble(dy)}));
        m_pointerX = tx;
        m_pointerY = ty;
        m_lastMotion = ScreenCastStream::ClockMs();
    }
    void Button(uint32_t evdevButton, bool down) override {
        Send("NotifyPointerButton", NewTuple({NewInt32(static_cast<int32_t>(evdevButton)), NewBool(down)}));
    }
    void Scroll(int32_t steps, bool horizontal) override {
        Send("NotifyPointerAxisDiscrete", NewTuple({NewUInt32(horizontal ? 1 : 0), NewInt32(steps)}));
    }
    void Key(uint32_t keysym, bool down) override {
        Send("NotifyKeyboardKeysym", NewTuple({NewUInt32(keysym), NewBool(down)}));
    }
    void KeyCode(uint32_t evdevKeycode, bool down) override {
        Send("NotifyKeyboardKeycode", NewTuple({NewUInt32(evdevKeycode), NewBool(down)}));
    }
    bool Flush() override { return m_bus->Flush(kRemoteDesktop, 10000); }

private:
    // A monitor's place in the layout (layout pixels) and its scale.
    struct Place {
        Win32::RECT rect;
        double scale;
    };

    void Send(const char* method, GVariant* args) {
        m_bus->Send(kRemoteDesktop, m_remotePath, kRemoteDesktopSession, method, args);
    }

    uint32_t StreamWidth(size_t i) { return m_streams.at(i)->Width(); }
    uint32_t StreamHeight(size_t i) { return m_streams.at(i)->Height(); }

    // The compositor ended the session (a wait for its streams ends too).
    void Ended(const std::string& why) {
        Close(why);
        std::lock_guard<std::mutex> guard(m_mutex);
        m_nodeArrived.notify_all();
    }

    // The pointer from the freshest report of a stream that arrived after
    // `since` (stream clock). True when there was one.
    bool ReportedPointer(int64_t since) {
        int64_t best = -1;
        for (size_t i = 0; i < m_streams.size(); ++i) {
            int32_t x = 0, y = 0;
            int64_t at = 0;
            if (!m_streams[i]->CursorPosition(x, y, at) || at < since || at <= best) continue;
            const Place& p = m_places[i];
            const uint32_t w = StreamWidth(i), h = StreamHeight(i);
            const double sx = w > 0 ? double(p.rect.right - p.rect.left) / w : 1.0;
            const double sy = h > 0 ? double(p.rect.bottom - p.rect.top) / h : 1.0;
            m_pointerX = p.rect.left + x * sx;
            m_pointerY = p.rect.top + y * sy;
            best = at;
        }
        return best >= 0;
    }

    // Learns where the pointer is: from a report of the streams that arrived
    // after the last motion had settled, else from the report a motion of
    // nothing makes the compositor send (waited for up to boundMs; no other
    // motion is sent meanwhile, so the report is where the pointer is). With
    // no report the place is a guess: where this session last moved it, at
    // first the primary monitor's corner.
    void LearnPointer(int64_t boundMs) {
        m_pointerGuessed = false;
        if (ReportedPointer(m_lastMotion ? m_lastMotion + kReportSettleMs : 0)) return;
        const int64_t asked = ScreenCastStream::ClockMs();
        Send("NotifyPointerMotionRelative", NewTuple({NewDouble(0), NewDouble(0)}));
        while (!ReportedPointer(asked)) {
            if (ScreenCastStream::ClockMs() - asked >= boundMs || IsClosed()) {
                if (m_lastMotion == 0 && !m_places.empty()) {
                    m_pointerX = m_places[0].rect.left;
                    m_pointerY = m_places[0].rect.top;
                }
                m_pointerGuessed = true;
                m_guessedAt = ScreenCastStream::ClockMs();
                return;
            }
            // The reports come on PipeWire's thread.
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }

    // The monitor that holds a layout point (-1: none).
    int PlaceAt(double x, double y) const {
        for (size_t i = 0; i < m_places.size(); ++i) {
            const Win32::RECT& r = m_places[i].rect;
            if (x >= r.left && x < r.right && y >= r.top && y < r.bottom) return static_cast<int>(i);
        }
        return -1;
    }

    // In the physical layout mode the compositor scales a motion by the
    // scale of the monitor it passes over: the motion (dx, dy) from the
    // pointer to (tx, ty) is divided accordingly. Across two monitors of
    // different scales, by the mean of their scales weighted by the share of
    // the way on each.
    void Scale(double& dx, double& dy, double tx, double ty) const {
        if (m_layoutMode != kPhysicalLayout) return;
        const int from = PlaceAt(m_pointerX, m_pointerY), to = PlaceAt(tx, ty);
        const double sa = from >= 0 ? m_places[from].scale : 1.0, sb = to >= 0 ? m_places[to].scale : sa;
        double k = sa;
        if (sb != sa && from >= 0) {
            // The share of the way inside the first monitor.
            const Win32::RECT& r = m_places[from].rect;
            double f = 1.0;
            auto exit = [&](double start, double delta, double low, double high) {
                if (delta > 0) f = std::min(f, (high - start) / delta);
                if (delta < 0) f = std::min(f, (low - start) / delta);
            };
            exit(m_pointerX, dx, r.left, r.right);
            exit(m_pointerY, dy, r.top, r.bottom);
            f = std::clamp(f, 0.0, 1.0);
            k = 1.0 / (f / sa + (1.0 - f) / sb);
        }
        if (k > 0) {
            dx /= k;
            dy /= k;
        }
    }

    void OnSessionSignal(const std::string& member, const Value& params) {
        if (member == "Closed") {
            m_remoteClosed = true;
            Ended("the compositor closed the remote desktop session");
            return;
        }
        if (!m_selection) return;
        if (member == "SelectionOwnerChanged") {
            Value options = params.Child(0);
            // Mutter sends the types as a tuple holding the list.
            Value types = options.Lookup("mime-types");
            if (types.Is("(as)")) types = types.Child(0);
            m_selection->OnOwnerChanged(types.Strings(),
                                        options.Lookup("session-is-owner").Bool());
        } else if (member == "SelectionTransfer") {
            m_selection->OnTransfer(params.Child(0).String(), static_cast<uint32_t>(params.Child(1).Int()));
        }
    }

    std::string m_remotePath, m_castPath;
    std::atomic<bool> m_remoteClosed{false}, m_castClosed{false};
    std::mutex m_mutex;
    std::condition_variable m_nodeArrived;
    std::map<size_t, uint32_t> m_nodes;
    // The pointer, in layout pixels.
    uint32_t m_layoutMode = 1;
    std::vector<Place> m_places;
    std::mutex m_pointerMutex;
    double m_pointerX = 0, m_pointerY = 0;
    int64_t m_lastMotion = 0;
    // No report came when last asked (at m_guessedAt): the place is a guess.
    bool m_pointerGuessed = false;
    int64_t m_guessedAt = 0;
};

}  // namespace

bool ReadMutterMonitors(SessionBus& bus, std::vector<MonitorInfo>& monitors, std::string& why) {
    std::vector<LayoutMonitor> layout;
    monitors.clear();
    if (!ReadLayout(bus, layout, why)) return false;
    for (auto& lm : layout) monitors.push_back(std::move(lm.info));
    return true;
}

std::unique_ptr<RemoteDesktopSession> OpenMutterSession(std::shared_ptr<SessionBus> bus, std::string& why) {
    if (!bus) {
        why = "no session bus";
        return nullptr;
    }
    auto session = std::make_unique<MutterSession>();
    if (!session->Open(std::move(bus), why)) return nullptr;
    return session;
}

}  // namespace Os
