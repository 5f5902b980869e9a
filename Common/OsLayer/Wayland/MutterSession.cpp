// The remote-desktop session through GNOME's own services on the session
// bus: a session of org.gnome.Mutter.RemoteDesktop, a screen-cast session of
// org.gnome.Mutter.ScreenCast linked to it (one monitor stream each, cursor
// as metadata), the monitors from org.gnome.Mutter.DisplayConfig.
#include <algorithm>
#include <chrono>
#include <condition_variable>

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

// A monitor of the display configuration with its connector.
struct LayoutMonitor {
    MonitorInfo info;
    std::string connector;
};

bool ReadLayout(SessionBus& bus, std::vector<LayoutMonitor>& out, std::string& why) {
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
    ~MutterSession() override { EndSession(kRemoteDesktop, m_remotePath, kRemoteDesktopSession, "Stop"); }

    const char* Kind() const override { return "GNOME"; }

    bool Open(std::shared_ptr<SessionBus> bus, std::string& why) {
        m_bus = std::move(bus);
        SessionBus& b = *m_bus;
        std::vector<LayoutMonitor> layout;
        if (!ReadLayout(b, layout, why)) return false;
        const std::string remoteOwner = b.NameOwner(kRemoteDesktop);
        const std::string castOwner = b.NameOwner(kScreenCast);
        const std::string configOwner = b.NameOwner(kDisplayConfig);
        if (remoteOwner.empty() || castOwner.empty()) {
            why = "GNOME's remote desktop and screen cast services are not on the session bus";
            return false;
        }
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
        const std::string sessionId =
            b.GetProperty(kRemoteDesktop, m_remotePath, kRemoteDesktopSession, "SessionId").String();
        // The clipboard exists before the signals that feed it are subscribed.
        MakeSelection({kRemoteDesktop, m_remotePath, kRemoteDesktopSession, "mime-types", nullptr});
        m_subscriptions.push_back(b.Subscribe(remoteOwner, kRemoteDesktopSession, "", m_remotePath,
                                              [this](const std::string&, const std::string& member, const Value& p) {
                                                  OnSessionSignal(member, p);
                                              }));
        Value cast = b.Call(kScreenCast, "/org/gnome/Mutter/ScreenCast", kScreenCast, "CreateSession",
                            NewTuple({NewDict({{"remote-desktop-session-id", NewString(sessionId)}})}), 10000, &error);
        const std::string castPath = cast.Child(0).String();
        if (castPath.empty()) {
            why = "the screen cast session cannot be made: " + error;
            return false;
        }
        for (const LayoutMonitor& lm : layout) {
            Value stream =
                b.Call(kScreenCast, castPath, kScreenCastSession, "RecordMonitor",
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
        return StartStreams(std::move(pipewire), kStreamWaitMs, why);
    }

    void MovePointer(size_t monitor, double x, double y) override {
        if (monitor >= m_monitors.size()) return;
        Send("NotifyPointerMotionAbsolute", NewTuple({NewString(m_monitors[monitor].streamPath), NewDouble(x), NewDouble(y)}));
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
    bool Flush() override { return m_bus->Flush(kRemoteDesktop, 10000); }

private:
    void Send(const char* method, GVariant* args) {
        m_bus->Send(kRemoteDesktop, m_remotePath, kRemoteDesktopSession, method, args);
    }

    void OnSessionSignal(const std::string& member, const Value& params) {
        if (member == "Closed") {
            m_closed = true;
            std::lock_guard<std::mutex> guard(m_mutex);
            m_nodeArrived.notify_all();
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

    std::string m_remotePath;
    std::mutex m_mutex;
    std::condition_variable m_nodeArrived;
    std::map<size_t, uint32_t> m_nodes;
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
