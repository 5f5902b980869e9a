// The remote-desktop session through the desktop portal: a session of
// org.freedesktop.portal.RemoteDesktop that also selects the monitors of
// org.freedesktop.portal.ScreenCast (one stream each, cursor as metadata
// where the portal offers it) and, where the portal has it, the clipboard of
// org.freedesktop.portal.Clipboard. The portal asks the local user once; the
// restore token it hands back lets the next session start without asking.
//
// Every portal request answers through a Request object's Response signal;
// the signal is subscribed on the path the request will have before the
// request is made, so no answer is missed.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>

#include <glib.h>

#include "OsLayer/Display/DisplayConnection.h"
#include "OsLayer/Wayland/RemoteDesktopSession.h"

namespace Os {

namespace {

constexpr const char* kPortal = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kRemoteDesktop = "org.freedesktop.portal.RemoteDesktop";
constexpr const char* kScreenCast = "org.freedesktop.portal.ScreenCast";
constexpr const char* kClipboard = "org.freedesktop.portal.Clipboard";
constexpr const char* kSession = "org.freedesktop.portal.Session";
constexpr const char* kRequest = "org.freedesktop.portal.Request";
constexpr uint32_t kKeyboard = 1, kPointer = 2;
constexpr uint32_t kMonitorSource = 1;
constexpr uint32_t kCursorEmbedded = 2, kCursorMetadata = 4;
constexpr uint32_t kPersistUntilRevoked = 2;
constexpr uint32_t kStreamWaitMs = 10000;

std::atomic<uint32_t> g_tokens{0};

std::string NewToken() { return "hv" + std::to_string(::getpid()) + "_" + std::to_string(++g_tokens); }

// The sender part of a request path: ":1.42" gives "1_42".
std::string SenderPart(const std::string& unique) {
    std::string s = unique.empty() || unique[0] != ':' ? unique : unique.substr(1);
    for (char& c : s)
        if (c == '.') c = '_';
    return s;
}

class PortalSession final : public RemoteDesktopSession {
public:
    ~PortalSession() override { EndSession(kPortal, m_sessionPath, kSession, "Close"); }

    const char* Kind() const override { return "portal"; }

    bool Open(std::shared_ptr<SessionBus> bus, std::string& token, uint32_t answerTimeoutMs, std::string& why) {
        m_bus = std::move(bus);
        SessionBus& b = *m_bus;
        m_owner = b.NameOwner(kPortal);
        // A portal that is startable but not running starts with the first call.
        const uint32_t version = static_cast<uint32_t>(b.GetProperty(kPortal, kPortalPath, kRemoteDesktop, "version").Int());
        if (m_owner.empty()) m_owner = b.NameOwner(kPortal);
        if (version == 0 || m_owner.empty()) {
            why = "the desktop portal offers no remote desktop";
            return false;
        }
        const uint32_t cursorModes =
            static_cast<uint32_t>(b.GetProperty(kPortal, kPortalPath, kScreenCast, "AvailableCursorModes").Int());
        Value results;
        const std::string sessionToken = NewToken();
        if (!Request(kRemoteDesktop, "CreateSession", {}, {{"session_handle_token", NewString(sessionToken)}},
                     10000, results, why))
            return false;
        m_sessionPath = results.Lookup("session_handle").String();
        if (m_sessionPath.empty()) {
            why = "the portal made no session";
            return false;
        }
        m_subscriptions.push_back(b.Subscribe(m_owner, kSession, "Closed", m_sessionPath,
                                              [this](const std::string&, const std::string&, const Value&) {
                                                  Close("the portal closed the session");
                                              }));
        // A portal that ends (its desktop ends with it) takes its name off the bus.
        WatchOwners({kPortal}, "the desktop portal");
        std::vector<std::pair<std::string, GVariant*>> devices = {{"types", NewUInt32(kKeyboard | kPointer)}};
        // Restoring a session needs the second version of the interface.
        if (version >= 2) {
            devices.emplace_back("persist_mode", NewUInt32(kPersistUntilRevoked));
            if (!token.empty()) devices.emplace_back("restore_token", NewString(token));
        }
        if (!Request(kRemoteDesktop, "SelectDevices", {NewObjectPath(m_sessionPath)}, devices, 10000, results, why))
            return false;
        const uint32_t cursorMode = (cursorModes & kCursorMetadata) ? kCursorMetadata : kCursorEmbedded;
        if (!Request(kScreenCast, "SelectSources", {NewObjectPath(m_sessionPath)},
                     {{"types", NewUInt32(kMonitorSource)}, {"multiple", NewBool(true)},
                      {"cursor_mode", NewUInt32(cursorMode)}},
                     10000, results, why))
            return false;
        // The clipboard is optional: older portals have no such interface.
        const bool clipboard = static_cast<bool>(
            b.Call(kPortal, kPortalPath, kClipboard, "RequestClipboard",
                   NewTuple({NewObjectPath(m_sessionPath), NewDict({})}), 10000));
        if (clipboard) {
            // The clipboard exists before the signals that feed it are subscribed.
            MakeSelection({kPortal, kPortalPath, kClipboard, "mime_types",
                           [this] { return std::vector<GVariant*>{NewObjectPath(m_sessionPath)}; }});
        }
        if (clipboard) {
            m_subscriptions.push_back(b.Subscribe(m_owner, kClipboard, "", kPortalPath,
                                                  [this](const std::string&, const std::string& member, const Value& p) {
                                                      OnClipboardSignal(member, p);
                                                  }));
        }
        // Here the portal may ask the user.
        if (!Request(kRemoteDesktop, "Start", {NewObjectPath(m_sessionPath), NewString("")}, {}, answerTimeoutMs,
                     results, why))
            return false;
        token = results.Lookup("restore_token").String();
        Value streams = results.Lookup("streams");
        // Whether each monitor's place was given (KDE's portal names none).
        std::vector<bool> placed;
        for (size_t i = 0; i < streams.Count(); ++i) {
            Value s = streams.Child(i);
            CastMonitor m;
            m.nodeId = static_cast<uint32_t>(s.Child(0).Int());
            Value props = s.Child(1);
            Value position = props.Lookup("position"), size = props.Lookup("size");
            const int32_t x = static_cast<int32_t>(position.Child(0).Int()), y = static_cast<int32_t>(position.Child(1).Int());
            const int32_t w = static_cast<int32_t>(size.Child(0).Int()), h = static_cast<int32_t>(size.Child(1).Int());
            m.info.rect = Win32::RECT{x, y, x + w, y + h};
            m.info.rotation = kMonitorRotationIdentity;
            m_monitors.push_back(std::move(m));
            placed.push_back(position.Is("(ii)"));
        }
        if (m_monitors.empty()) {
            why = "the portal shares no monitor";
            return false;
        }
        std::vector<int> fds;
        std::string error;
        b.CallWithFds(kPortal, kPortalPath, kScreenCast, "OpenPipeWireRemote",
                      NewTuple({NewObjectPath(m_sessionPath), NewDict({})}), fds, 10000, &error);
        const int fd = TakeFirst(fds);
        if (fd < 0) {
            why = "the portal opened no PipeWire connection: " + error;
            return false;
        }
        std::shared_ptr<PipeWireConnection> pipewire = PipeWireConnection::Connect(fd);
        if (!pipewire) {
            why = GetLastDisplayErrorText();
            return false;
        }
        if (!StartStreams(std::move(pipewire), kStreamWaitMs, why)) return false;
        LayOut(placed);
        return true;
    }

    void MovePointer(size_t monitor, double x, double y) override {
        if (monitor >= m_monitors.size()) return;
        Send(kRemoteDesktop, "NotifyPointerMotionAbsolute",
             {NewUInt32(m_monitors[monitor].nodeId), NewDouble(x), NewDouble(y)});
    }
    void Button(uint32_t evdevButton, bool down) override {
        Send(kRemoteDesktop, "NotifyPointerButton", {NewInt32(static_cast<int32_t>(evdevButton)), NewUInt32(down ? 1 : 0)});
    }
    void Scroll(int32_t steps, bool horizontal) override {
        Send(kRemoteDesktop, "NotifyPointerAxisDiscrete", {NewUInt32(horizontal ? 1 : 0), NewInt32(steps)});
    }
    void Key(uint32_t keysym, bool down) override {
        Send(kRemoteDesktop, "NotifyKeyboardKeysym", {NewInt32(static_cast<int32_t>(keysym)), NewUInt32(down ? 1 : 0)});
    }
    void KeyCode(uint32_t evdevKeycode, bool down) override {
        Send(kRemoteDesktop, "NotifyKeyboardKeycode",
             {NewInt32(static_cast<int32_t>(evdevKeycode)), NewUInt32(down ? 1 : 0)});
    }
    bool Flush() override { return m_bus->Flush(kPortal, 10000); }

private:
    // Monitors whose place the portal did not name lie side by side in its
    // order, on the right of those it placed, tops at 0 (their sizes are
    // their streams'). The monitor at the layout's origin is the primary one,
    // else the first; it comes first, with its stream.
    void LayOut(const std::vector<bool>& placed) {
        int32_t x = 0;
        for (size_t i = 0; i < m_monitors.size(); ++i)
            if (placed[i]) x = std::max(x, m_monitors[i].info.rect.right);
        for (size_t i = 0; i < m_monitors.size(); ++i) {
            if (placed[i]) continue;
            Win32::RECT& r = m_monitors[i].info.rect;
            const int32_t w = r.right - r.left, h = r.bottom - r.top;
            r = Win32::RECT{x, 0, x + w, h};
            x += w;
        }
        for (CastMonitor& m : m_monitors)
            m.info.handle =
                MonitorHandleOf("portal " + std::to_string(m.info.rect.left) + "," + std::to_string(m.info.rect.top));
        size_t primary = 0;
        for (size_t i = 0; i < m_monitors.size(); ++i)
            if (m_monitors[i].info.rect.left == 0 && m_monitors[i].info.rect.top == 0) {
                primary = i;
                break;
            }
        std::swap(m_monitors[0], m_monitors[primary]);
        std::swap(m_streams[0], m_streams[primary]);
        m_monitors[0].info.primary = true;
    }

    // A call with the session and empty options first, then `args`.
    void Send(const char* interface, const char* method, std::vector<GVariant*> args) {
        args.insert(args.begin(), NewDict({}));
        args.insert(args.begin(), NewObjectPath(m_sessionPath));
        m_bus->Send(kPortal, kPortalPath, interface, method, NewTuple(args));
    }

    // A portal request: `args` then the options (with a handle token); waits
    // up to timeoutMs for its Response. False with `why` when the call fails,
    // the user refuses, or no answer comes.
    bool Request(const char* interface, const char* method, std::vector<GVariant*> args,
                 std::vector<std::pair<std::string, GVariant*>> options, uint32_t timeoutMs, Value& results,
                 std::string& why) {
        const std::string token = NewToken();
        const std::string path =
            std::string(kPortalPath) + "/request/" + SenderPart(m_bus->UniqueName()) + "/" + token;
        struct Answer {
            std::mutex mutex;
            std::condition_variable arrived;
            bool done = false;
            uint32_t code = 2;
            Value results;
        };
        auto answer = std::make_shared<Answer>();
        auto handler = [answer](const std::string&, const std::string&, const Value& p) {
            std::lock_guard<std::mutex> guard(answer->mutex);
            answer->done = true;
            answer->code = static_cast<uint32_t>(p.Child(0).Int(2));
            answer->results = p.Child(1);
            answer->arrived.notify_all();
        };
        const unsigned id = m_bus->Subscribe(m_owner, kRequest, "Response", path, handler);
        options.emplace_back("handle_token", NewString(token));
        args.push_back(NewDict(options));
        std::string error;
        Value reply = m_bus->Call(kPortal, kPortalPath, interface, method, NewTuple(args), 10000, &error);
        unsigned other = 0;
        const std::string handle = reply.Child(0).String();
        // An older portal may put the request elsewhere.
        if (reply && handle != path) other = m_bus->Subscribe(m_owner, kRequest, "Response", handle, handler);
        bool ok = false;
        if (!reply) {
            why = std::string(method) + " failed: " + error;
        } else {
            std::unique_lock<std::mutex> lock(answer->mutex);
            if (!answer->arrived.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                          [&] { return answer->done || m_closed.load(); })) {
                why = std::string("the portal did not answer ") + method;
            } else if (!answer->done) {
                why = "the portal closed the session";
            } else if (answer->code != 0) {
                why = std::string(method) + (answer->code == 1 ? " was refused by the user" : " failed in the portal");
            } else {
                results = answer->results;
                ok = true;
            }
        }
        m_bus->Unsubscribe(id);
        m_bus->Unsubscribe(other);
        if (!ok && reply && !answer->done)
            m_bus->Call(kPortal, handle, kRequest, "Close", nullptr, 5000);
        return ok;
    }

    void OnClipboardSignal(const std::string& member, const Value& params) {
        if (!m_selection || params.Child(0).String() != m_sessionPath) return;
        if (member == "SelectionOwnerChanged") {
            Value options = params.Child(1);
            m_selection->OnOwnerChanged(options.Lookup("mime_types").Strings(),
                                        options.Lookup("session_is_owner").Bool());
        } else if (member == "SelectionTransfer") {
            m_selection->OnTransfer(params.Child(1).String(), static_cast<uint32_t>(params.Child(2).Int()));
        }
    }

    std::string m_owner;
    std::string m_sessionPath;
};

}  // namespace

std::unique_ptr<RemoteDesktopSession> OpenPortalSession(std::shared_ptr<SessionBus> bus, std::string& restoreToken,
                                                        uint32_t answerTimeoutMs, std::string& why) {
    if (!bus) {
        why = "no session bus";
        return nullptr;
    }
    auto session = std::make_unique<PortalSession>();
    std::string token = restoreToken;
    if (!session->Open(std::move(bus), token, answerTimeoutMs, why)) return nullptr;
    restoreToken = token;
    return session;
}

}  // namespace Os
