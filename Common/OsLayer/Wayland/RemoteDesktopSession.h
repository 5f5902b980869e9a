#pragma once
// A remote-desktop session of a Wayland compositor: the stand-in for desktop
// duplication, SendInput and the clipboard on a Wayland desktop.
//
// Two kinds exist. On GNOME, Mutter's own services on the session bus
// (a session of org.gnome.Mutter.RemoteDesktop for input and the clipboard,
// one of org.gnome.Mutter.ScreenCast for the pictures; the monitors from
// org.gnome.Mutter.DisplayConfig): they ask nobody. Elsewhere the desktop
// portal (org.freedesktop.portal.RemoteDesktop and ScreenCast, and Clipboard
// where the portal has it), which asks the local user once; the token it
// hands back lets a later session start without asking again.
//
// A session records every monitor as a PipeWire stream of its own, with the
// cursor as stream metadata; input goes to the compositor as pointer
// positions on a monitor's stream (the portal's absolute ones; on GNOME
// relative motion, see MutterSession.cpp), buttons, wheel steps, and keys
// by keysym or by key code; the clipboard through the session's selection calls.
//
// A session ends when the compositor closes it, the compositor's service
// leaves the bus (it ended), the bus goes, or a stream breaks (its source
// went, or it answers no request for its picture: a compositor that hangs).
//
// Coordinates: a monitor's rectangle is its place in the compositor's
// layout, with the width and height of its stream's pictures (pixels).
//
// Input and clipboard calls may come from any thread; the monitors' streams
// are read as ScreenCastStream says.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "OsLayer/Display/Monitors.h"
#include "OsLayer/Wayland/ScreenCastStream.h"
#include "OsLayer/Wayland/SessionBus.h"

namespace Os {

// evdev codes of the pointer buttons the compositors take.
constexpr uint32_t kButtonLeft = 0x110;
constexpr uint32_t kButtonRight = 0x111;
constexpr uint32_t kButtonMiddle = 0x112;
constexpr uint32_t kButtonSide = 0x113;   // back
constexpr uint32_t kButtonExtra = 0x114;  // forward

// The clipboard of a session. Contents travel as MIME types with their bytes.
class SessionSelection {
public:
    // The calls a compositor's interface offers for it.
    struct Calls {
        // Makes the session the owner, offering these types.
        std::function<bool(const std::vector<std::string>& mimeTypes)> setSelection;
        // The file descriptor to write the content of a transfer into (-1: none).
        std::function<int(uint32_t serial)> write;
        std::function<void(uint32_t serial, bool success)> writeDone;
        // The file descriptor to read the current content in a type from (-1: none).
        std::function<int(const std::string& mimeType)> read;
    };

    explicit SessionSelection(Calls calls);
    ~SessionSelection();
    SessionSelection(const SessionSelection&) = delete;
    SessionSelection& operator=(const SessionSelection&) = delete;

    // Counts the times another program took the clipboard (each a new content).
    uint32_t ForeignChanges() const;
    // The types the clipboard offers now; empty when this session owns it,
    // or nobody does.
    std::vector<std::string> MimeTypes() const;
    bool OwnedBySession() const;
    // The content in a type, at most `limit` bytes. False when it is larger,
    // cannot be read, or has not come within timeoutMs.
    bool Read(const std::string& mimeType, std::string& data, size_t limit, uint32_t timeoutMs = 5000);
    // Takes the clipboard with these contents (type -> bytes); they are
    // handed to each program that pastes, until another program takes it.
    bool Offer(std::map<std::string, std::string> contents);

    // What the compositor reports (called by the session's signal handlers).
    void OnOwnerChanged(const std::vector<std::string>& mimeTypes, bool sessionIsOwner);
    void OnTransfer(const std::string& mimeType, uint32_t serial);

private:
    void RunTransfers();

    Calls m_calls;
    mutable std::mutex m_mutex;
    uint32_t m_foreignChanges = 0;
    std::vector<std::string> m_mimeTypes;
    bool m_ownedBySession = false;
    std::map<std::string, std::string> m_offered;
    // Transfers are written on a thread of their own, in the order asked.
    std::condition_variable m_wake;
    std::deque<std::pair<std::string, uint32_t>> m_transfers;
    bool m_stop = false;
    std::thread m_writer;
};

// A monitor as the session records it.
struct CastMonitor {
    MonitorInfo info;
    uint32_t nodeId = 0;
    std::string streamPath;  // Mutter's stream object (empty for the portal)
};

class RemoteDesktopSession {
public:
    virtual ~RemoteDesktopSession();

    // "GNOME" or "portal", for logs.
    virtual const char* Kind() const = 0;
    // The monitors, primary first, then in the compositor's order.
    const std::vector<CastMonitor>& Monitors() const { return m_monitors; }
    ScreenCastStream& Stream(size_t index) { return *m_streams.at(index); }
    // Whether the session ended: the compositor closed it or left the bus,
    // the bus went, or a stream broke. WhyClosed says how (for logs; empty
    // while open).
    bool IsClosed() const;
    std::string WhyClosed() const;
    // Counts the compositor's reports of a changed monitor layout since
    // the session started: the session shows the old layout from then on.
    uint32_t LayoutChanges() const { return m_layoutChanges.load(); }

    // Input. Positions are stream pixels of the monitor.
    virtual void MovePointer(size_t monitor, double x, double y) = 0;
    virtual void Button(uint32_t evdevButton, bool down) = 0;
    // Wheel steps: positive turns towards the user (down), or to the right.
    virtual void Scroll(int32_t steps, bool horizontal) = 0;
    // A key by its keysym: the compositor presses a key of its current
    // layout that gives it (with Shift or AltGr where it needs them).
    virtual void Key(uint32_t keysym, bool down) = 0;
    // A key by its evdev key code (the X key code - 8): what it types is what
    // that key types in the compositor's layout.
    virtual void KeyCode(uint32_t evdevKeycode, bool down) = 0;
    // Waits until the compositor has taken every input sent so far.
    virtual bool Flush() = 0;

    // The clipboard; null when the compositor offers none to the session.
    SessionSelection* Selection() { return m_selection.get(); }

protected:
    RemoteDesktopSession() = default;
    // Connects a stream per monitor and waits (up to timeoutMs) for each
    // one's first picture, then gives each monitor its stream's size.
    bool StartStreams(std::shared_ptr<PipeWireConnection> connection, uint32_t timeoutMs, std::string& why);
    // Ends the signal handlers and the clipboard's transfers (which call into
    // the derived session): the first step of a derived destructor.
    void EndCalls();
    // A derived destructor: EndCalls, then `method` on the compositor's
    // session object `path` unless the session is closed already.
    void EndSession(const char* destination, const std::string& path, const char* interface, const char* method);
    // Marks the session ended (the first reason given is kept).
    void Close(const std::string& why);
    // Ends the session when one of these names (the compositor's services)
    // loses the owner it has now.
    void WatchOwners(const std::vector<std::string>& names, const char* who);

    // Where a compositor's selection calls are: SetSelection({typesKey: as}),
    // SelectionWrite(u) -> h, SelectionWriteDone(u, b), SelectionRead(s) -> h,
    // each led by the arguments `lead` makes (none, or the portal's session).
    struct SelectionInterface {
        std::string destination, path, interface, typesKey;
        std::function<std::vector<GVariant*>()> lead;
    };
    // Makes m_selection over those calls.
    void MakeSelection(SelectionInterface where);
    // The first of the descriptors a call handed back (the others closed), or -1.
    static int TakeFirst(std::vector<int>& fds);

    std::shared_ptr<SessionBus> m_bus;
    std::vector<CastMonitor> m_monitors;
    std::vector<std::unique_ptr<ScreenCastStream>> m_streams;
    std::shared_ptr<PipeWireConnection> m_pipewire;
    std::unique_ptr<SessionSelection> m_selection;
    std::atomic<bool> m_closed{false};
    mutable std::mutex m_closeMutex;
    std::string m_whyClosed;
    std::atomic<uint32_t> m_layoutChanges{0};
    std::vector<unsigned> m_subscriptions;
};

// The monitor handle of a connector name (never 0): equal names, equal handles.
uint64_t MonitorHandleOf(const std::string& connector);

// Opens a session through Mutter's services on the bus. Null with `why` set
// when they are missing or refuse.
std::unique_ptr<RemoteDesktopSession> OpenMutterSession(std::shared_ptr<SessionBus> bus, std::string& why);

// The monitors of Mutter's display configuration (rectangles in its layout,
// logical sizes), primary first. False with `why` set when it cannot be read.
bool ReadMutterMonitors(SessionBus& bus, std::vector<MonitorInfo>& monitors, std::string& why);

// Opens a session through the desktop portal. `restoreToken` (empty: none)
// is offered so that the portal need not ask again; on return it holds the
// token for the next session (empty when the portal gave none). The portal
// may show the local user a dialog: the wait for the answer is at most
// answerTimeoutMs. Null with `why` set when the portal is missing, the user
// refused, or the answer did not come.
std::unique_ptr<RemoteDesktopSession> OpenPortalSession(std::shared_ptr<SessionBus> bus, std::string& restoreToken,
                                                        uint32_t answerTimeoutMs, std::string& why);

}  // namespace Os
