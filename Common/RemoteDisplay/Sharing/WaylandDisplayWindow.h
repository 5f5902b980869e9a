#pragma once
// The display window of a Wayland desktop: desktop duplication through the
// compositor's remote-desktop session (Os::RemoteDesktopSession: GNOME's own
// services, or the desktop portal), one monitor stream per shared monitor.
//
// It is the duplication window with another source: a CWaylandDuplicator per
// monitor takes the blocks its stream found changed (the whole monitor for
// the first frame, and after a failure) into the reused frame image, in the
// asked depth. The cursor comes from the streams' metadata, input goes to
// the session (absolute positions on the monitor's stream, evdev buttons,
// wheel steps, keys), the clipboard through the session's selection
// calls (CSessionClipboard), the monitors' names from the compositor's
// display configuration.
//
// Keys: a letter or a digit goes by its keysym (the compositor finds it in
// whatever layout it has at the time). Another key that a layout gives a
// code (Os::KeyboardLayout: the other character keys and AltGr) goes by key
// code, as the key that has the code in the compositor's layout (on GNOME
// from its settings, Os::GnomeKeyboardLayout), as X11's sharing side does;
// where that layout is not known (the portal's compositor, an input method's
// source), a code that names one place in every layout (a place's own code,
// VK_OEM_102) goes to the key at that place. The rest go by keysym. A key is
// released as it was pressed.
//
// The session is opened by the first capture and opened anew when the
// compositor closed it or reported another monitor layout: the capture that
// finds this answers as lost, so the viewer fetches a full state, which
// shows the new layout. A session that cannot be opened (the portal's user
// refused, the desktop offers no remote desktop, a stream brought no
// picture) is tried again only after a pause that grows with each failure
// in a row (5 s, doubling up to a minute); the captures meanwhile answer
// with nothing. Monitors are numbered as on X: the primary first.
// A window made for a session that offers no way to share (backend None)
// answers every capture with nothing and logs why.
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "OsLayer/Wayland/DisplayBackend.h"
#include "OsLayer/Wayland/GnomeKeyboardLayout.h"
#include "OsLayer/Wayland/RemoteDesktopSession.h"
#include "RemoteDisplay/Sharing/DesktopDuplication.h"
#include "RemoteDisplay/Sharing/SessionClipboard.h"

namespace RemoteDisplay {

// The session a Wayland display window shares with its clipboard and input.
class CWaylandSessionHolder {
public:
    std::shared_ptr<Os::RemoteDesktopSession> Get() const {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_session;
    }
    void Set(std::shared_ptr<Os::RemoteDesktopSession> session) {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_session = std::move(session);
    }

private:
    mutable std::mutex m_mutex;
    std::shared_ptr<Os::RemoteDesktopSession> m_session;
};

class CWaylandDuplicator : public CDesktopDuplicator {
public:
    // Monitor number monitorId, the index-th monitor of the session, at
    // desktopRect (desktop coordinates).
    CWaylandDuplicator(int diffEnabled, std::shared_ptr<Os::RemoteDesktopSession> session, size_t index,
                       unsigned monitorId, const Win32::RECT& desktopRect);

    // 0 a new frame, 1 lost (the session closed or is of an old layout, the
    // stream broke or was renegotiated, a conversion failed), 2 nothing new
    // within timeoutMs.
    int AcquireNextFrame(Base::SmartPtr<CFrameInfo>& frameInfo, int wantChanges, unsigned colourDepth,
                         unsigned timeoutMs) override;

    size_t get_StreamIndex() const { return m_index; }

private:
    std::shared_ptr<Os::RemoteDesktopSession> m_session;
    size_t m_index;
    uint32_t m_layoutChanges;
    uint32_t m_sizeSerial;
};

class CWaylandDisplayWindow : public virtual CWin8DisplayWindow {
public:
    // choice: Gnome, Portal or None (see Os::ChooseDisplayBackend).
    CWaylandDisplayWindow(const DisplayWindowEnvironment& environment, Os::DisplayBackendChoice choice);
    ~CWaylandDisplayWindow() override;

    Base::SmartPtr<CHardwareDetails> GetHardwareDetails() override;
    Base::SmartPtr<CCursorState> GetCursorState() override;
    int SendInputEvent(Base::SmartPtr<CInputEvent> inputEvent) override;

    // The clipboard of the compositor's session; the window server gives it
    // to the window in place of the application's clipboard.
    Base::SmartPtr<IClipboard> get_SessionClipboard() const { return m_sessionClipboard; }
    Os::DisplayBackend get_Backend() const { return m_choice.backend; }
    // The session now (null before the first capture or after a failure).
    std::shared_ptr<Os::RemoteDesktopSession> get_Session() const { return m_holder->Get(); }

    // Where the restore token of the desktop portal is kept (the user's
    // registry store), so that a later session need not ask the user.
    static constexpr const char16_t* kPortalTokenKey = u"HKCU\\Software\\Halvern Share\\Remote Display";
    static constexpr const char16_t* kPortalTokenValue = u"PortalRestoreToken";

protected:
    Base::SmartPtr<DesktopDuplicatorList> MakeDuplicators() override;

private:
    // The session, opened (anew) when there is none, it closed, or the
    // layout changed since it was opened; null when it cannot be opened.
    std::shared_ptr<Os::RemoteDesktopSession> CurrentSession();
    std::shared_ptr<Os::RemoteDesktopSession> OpenSession();
    // Desktop rectangles of the session's monitors (primary at (0, 0)).
    std::vector<Win32::RECT> DesktopRects(const Os::RemoteDesktopSession& session) const;
    void InjectMouse(Os::RemoteDesktopSession& session, const CMouseInputEvent& mouse);
    void TypeText(Os::RemoteDesktopSession& session, const Base::String& text);
    void InjectKey(Os::RemoteDesktopSession& session, uint16_t virtualKey, bool down);
    // The evdev key code a key's code goes by (see the top); 0: by keysym.
    uint32_t KeycodeFor(uint16_t virtualKey);

    Os::DisplayBackendChoice m_choice;
    std::shared_ptr<CWaylandSessionHolder> m_holder;
    Base::SmartPtr<CSessionClipboard> m_sessionClipboard;
    std::mutex m_openMutex;
    uint64_t m_lastFailureLog = 0;
    bool m_loggedFailure = false;
    // After a failed open: the pause before the next attempt (0: none failed),
    // and the tick from which it may be made.
    uint64_t m_retryPauseMs = 0;
    uint64_t m_nextAttempt = 0;
    std::mutex m_inputMutex;
    int32_t m_wheelRest = 0;
    // Under m_inputMutex: the compositor's layout (GNOME), read anew for each
    // session; the keys held down (by their code) and how they were pressed.
    struct HeldKey {
        bool byKeycode = false;
        uint32_t code = 0;  // evdev key code, or keysym
    };
    std::unique_ptr<Os::GnomeKeyboardLayout> m_keyboard;
    const Os::RemoteDesktopSession* m_keysSession = nullptr;
    unsigned m_loggedKeyboard = 0;
    std::map<uint16_t, HeldKey> m_held;
};

}  // namespace RemoteDisplay
