/*
 * Captures the monitors of a Wayland desktop and feeds a viewer's input back through one
 * compositor session. A capture calls MakeDuplicators, which gets the session from CurrentSession
 * (opening it if needed) and gives a duplicator to each selected monitor; AcquireNextFrame then
 * turns that monitor's stream into frames. The holder passes the same session to cursor, input and
 * clipboard, which use it but do not open one, so they have no effect until a capture has
 * succeeded. Opening is serialised by m_openMutex, and input state by m_inputMutex.
 */
#include "RemoteDisplay/Sharing/WaylandDisplayWindow.h"

#include <algorithm>
#include <limits>

#include "Base/Exception.h"
#include "Base/Log.h"
#include "OsLayer/Display/InputInjector.h"
#include "OsLayer/Display/KeyboardLayout.h"
#include "Platform/Registry.h"
#include "RemoteDisplay/Model/DisplayState.h"
#include "RemoteDisplay/Model/FrameCounter.h"

namespace RemoteDisplay {

using Base::SmartPtr;
using Base::String;

namespace {

// The portal may ask the local user: the answer is waited for this long.
constexpr uint32_t kPortalAnswerMs = 120000;
// A failure to open a session is logged again after this long.
constexpr uint64_t kFailureLogIntervalMs = 60000;
// A session that could not be opened is tried again after a pause that
// doubles with each failure in a row, from the first to the longest.
constexpr uint64_t kFirstRetryPauseMs = 5000;
constexpr uint64_t kLongestRetryPauseMs = 60000;
constexpr int32_t kWheelNotch = 120;

// The text goes in as an argument, not as the format, so a percent sign in a compositor's error
// message stays plain text.
void LogInfo(const std::string& text) {
    Base::g_Log.Write(Base::CLog::LevelInformation, u"Wayland desktop: %S", text.c_str());
}

// Horizontal plus vertical steps from the point to the nearest pixel of r; 0 inside. Right and
// bottom are exclusive: with left 0 and right 1920, x = 1919 gives 0 and x = 1920 gives 1.
int64_t Distance(const Win32::RECT& r, int64_t x, int64_t y) {
    const int64_t dx = x < r.left ? r.left - x : (x >= r.right ? x - (r.right - 1) : 0);
    const int64_t dy = y < r.top ? r.top - y : (y >= r.bottom ? y - (r.bottom - 1) : 0);
    return dx + dy;
}

}  // namespace

// ---- CWaylandDuplicator -----------------------------------------------------------------------

CWaylandDuplicator::CWaylandDuplicator(int diffEnabled, std::shared_ptr<Os::RemoteDesktopSession> session,
                                       size_t index, unsigned monitorId, const Win32::RECT& desktopRect)
    : CDesktopDuplicator(diffEnabled),
      m_session(std::move(session)),
      m_index(index),
      m_layoutChanges(m_session->LayoutChanges()),
      m_sizeSerial(m_session->Stream(index).SizeSerial()) {
    // The layout count and size serial taken in the initialisers are the baseline of this
    // duplicator: once the session or stream shows other values, AcquireNextFrame answers as lost,
    // because index and rectangle may no longer fit.
    m_monitorId = monitorId;
    m_monitor = m_session->Monitors()[index].info;
    m_desktopRect = desktopRect;
    // There is no earlier image to patch, so the first frame must cover the whole monitor.
    m_wholeFrameDue = 1;
}

// Checks that session and stream still match the baseline, waits for a picture, converts the
// changed areas and packs them into a frame. The stream can be renegotiated while this runs, so
// the size is checked before, during and after the copy.
int CWaylandDuplicator::AcquireNextFrame(SmartPtr<CFrameInfo>& frameInfo, int wantChanges, unsigned colourDepth,
                                         unsigned timeoutMs) {
    frameInfo = nullptr;
    auto lost = [this] { return FrameLost(); };
    if (!CBitmapImage::IsSupportedDepth(colourDepth)) return lost();
    if (m_session->IsClosed() || m_session->LayoutChanges() != m_layoutChanges) return lost();
    Os::ScreenCastStream& stream = m_session->Stream(m_index);
    // A stream renegotiated to another size shows another layout.
    if (stream.SizeSerial() != m_sizeSerial) return lost();
    const uint32_t w = stream.Width(), h = stream.Height();
    // Changed areas can only be drawn into an image of the same size and depth; anything else
    // forces a whole frame.
    const bool whole = m_wholeFrameDue || !m_image || m_image->get_Width() != w || m_image->get_Height() != h ||
                       m_image->get_BitsPerPixel() != colourDepth;
    // A whole frame is taken without waiting, since an unchanging screen might bring no new
    // picture. Otherwise a timeout means nothing new, unless the stream broke.
    if (!whole && !stream.WaitForPicture(timeoutMs)) return stream.IsBroken() ? lost() : 2;
    SmartPtr<CBitmapImage> image;
    const bool taken = stream.Take(m_metadata, whole, [&](const uint8_t* pixels, size_t stride, uint32_t pw, uint32_t ph) {
        // The picture handed over may be newer than the w and h read above. Refusing another size
        // makes the frame lost instead of mixing two sizes in one image.
        if (pw != w || ph != h) return false;
        KeepMetadataRoom(m_metadata.size());
        image = ConvertAreas(pixels, stride, pw, ph, colourDepth, whole);
        return image != nullptr;
    });
    if (!taken || !image || stream.SizeSerial() != m_sizeSerial) return lost();
    // Returns before m_wholeFrameDue is cleared, so a whole frame that is due stays due for the
    // next call.
    if (m_metadata.empty()) return 2;
    m_wholeFrameDue = 0;
    SmartPtr<CFrameInfo> info = FinishFrame(image, wantChanges);
    if (!info) return lost();
    frameInfo = info;
    return 0;
}

// ---- CWaylandDisplayWindow --------------------------------------------------------------------

CWaylandDisplayWindow::CWaylandDisplayWindow(const DisplayWindowEnvironment& environment,
                                             Os::DisplayBackendChoice choice)
    : CCommonDisplayWindow(environment),
      CWin8DisplayWindow(environment),
      m_choice(std::move(choice)),
      m_holder(std::make_shared<CWaylandSessionHolder>()) {
    // The clipboard can be handed out and outlive the window, so it holds the holder weakly and
    // gets null once that is gone. It asks for the session at each use and so follows a reopened
    // one.
    std::weak_ptr<CWaylandSessionHolder> holder = m_holder;
    m_sessionClipboard = new CSessionClipboard([holder] {
        std::shared_ptr<CWaylandSessionHolder> h = holder.lock();
        return h ? h->Get() : nullptr;
    });
    LogInfo(std::string("sharing through ") + Os::DisplayBackendName(m_choice.backend) + ": " + m_choice.reason);
}

// Gives up the window's reference only; a duplicator that still holds the session keeps it alive
// until it is released.
CWaylandDisplayWindow::~CWaylandDisplayWindow() {
    Base::ScopeLock guard(&m_windowLock);
    m_holder->Set(nullptr);
}

// Opens a session for the chosen backend, or records the failure and returns null. The retry and
// log fields have no lock of their own: CurrentSession calls this with m_openMutex held.
std::shared_ptr<Os::RemoteDesktopSession> CWaylandDisplayWindow::OpenSession() {
    std::string why;
    std::unique_ptr<Os::RemoteDesktopSession> session;
    if (m_choice.backend == Os::DisplayBackend::None) {
        why = m_choice.reason;
    } else if (std::shared_ptr<Os::SessionBus> bus = Os::SessionBus::Open()) {
        if (m_choice.backend == Os::DisplayBackend::Gnome) {
            session = Os::OpenMutterSession(bus, why);
        } else {
            // A missing registry value becomes an empty token. What the token holds after a
            // successful open is stored for the next one.
            const String stored = Platform::CRegistry::GetString(kPortalTokenKey, kPortalTokenValue);
            std::string token = stored.IsNull() ? std::string() : stored.ToUtf8String();
            session = Os::OpenPortalSession(bus, token, kPortalAnswerMs, why);
            // A portal that hands out no token (the first version of its
            // interface) leaves the one a newer portal gave in place.
            if (session && !token.empty()) {
                SmartPtr<Platform::CRegistryKey> key = Platform::CRegistry::CreateKey(kPortalTokenKey, Win32::KEY_WRITE);
                // Failing to store the token does not fail the session.
                if (key) key->SetValue(kPortalTokenValue, String::FromUtf8(token.c_str()));
            }
        }
    } else {
        why = Os::GetLastDisplayErrorText();
    }
    if (!session) {
        const uint64_t now = Clock().GetTickCount64();
        // The pauses run 5, 10, 20, 40 and then 60 s, as 80 is cut to the longest.
        m_retryPauseMs = m_retryPauseMs ? std::min(m_retryPauseMs * 2, kLongestRetryPauseMs) : kFirstRetryPauseMs;
        m_nextAttempt = now + m_retryPauseMs;
        // The first failure after a success is logged at once, later ones at most once a minute.
        // With steady captures, attempts fall at 0, 5, 15, 35 and 75 s, and those at 0 and 75 are
        // logged.
        if (!m_loggedFailure || now - m_lastFailureLog >= kFailureLogIntervalMs) {
            LogInfo("the screen cannot be shared: " + why + " (tried again in " + std::to_string(m_retryPauseMs / 1000) +
                    " s)");
            m_loggedFailure = true;
            m_lastFailureLog = now;
        }
        return nullptr;
    }
    // Success resets both, so the next failure is logged at once and starts again with the
    // shortest pause.
    m_loggedFailure = false;
    m_retryPauseMs = 0;
    LogInfo(std::string("a session of ") + session->Kind() + " shows " + std::to_string(session->Monitors().size()) +
            " monitor(s)");
    return std::shared_ptr<Os::RemoteDesktopSession>(std::move(session));
}

// The mutex is held during the whole opening, including the wait for the portal's user, so two
// captures cannot open two sessions. Cursor and input read m_holder directly and do not wait here.
std::shared_ptr<Os::RemoteDesktopSession> CWaylandDisplayWindow::CurrentSession() {
    std::lock_guard<std::mutex> guard(m_openMutex);
    std::shared_ptr<Os::RemoteDesktopSession> session = m_holder->Get();
    // The count belongs to the session, so any value but 0 means the layout changed since it was
    // opened.
    if (session && !session->IsClosed() && session->LayoutChanges() == 0) return session;
    if (session && session->IsClosed())
        LogInfo(std::string("the session of ") + session->Kind() + " ended: " + session->WhyClosed());
    // The old session ends before the new one starts.
    m_holder->Set(nullptr);
    // This local reference has to go too, or it would keep the old session alive while the new one
    // is opened.
    session.reset();
    // After a failure, not before the pause is over: every capture of a
    // viewer that keeps asking would otherwise ask the compositor (and the
    // portal's user) again.
    if (m_retryPauseMs && Clock().GetTickCount64() < m_nextAttempt) return nullptr;
    session = OpenSession();
    m_holder->Set(session);
    return session;
}

// Callers use one index for these rectangles, the session's monitors and its streams, so the order
// must stay the same.
std::vector<Win32::RECT> CWaylandDisplayWindow::DesktopRects(const Os::RemoteDesktopSession& session) const {
    std::vector<Os::MonitorInfo> monitors;
    for (const Os::CastMonitor& m : session.Monitors()) monitors.push_back(m.info);
    return SharedMonitorRects(monitors);
}

SmartPtr<DesktopDuplicatorList> CWaylandDisplayWindow::MakeDuplicators() {
    std::shared_ptr<Os::RemoteDesktopSession> session = CurrentSession();
    if (!session || session->Monitors().empty()) return nullptr;
    const std::vector<Win32::RECT> rects = DesktopRects(*session);
    const int diffEnabled = static_cast<int>(CRemoteDisplayGlobalConfig::GetInstance()->DiffEnabled.load());
    const unsigned mask = get_MonitorMask();
    SmartPtr<DesktopDuplicatorList> list = new DesktopDuplicatorList();
    // Masks 0 and 1 both mean the first monitor alone.
    if (mask < 2) {
        list->Add(new CWaylandDuplicator(diffEnabled, session, 0, 1, rects[0]));
        return list;
    }
    for (size_t i = 0; i < session->Monitors().size(); ++i) {
        const unsigned n = static_cast<unsigned>(i) + 1;
        // The walk ends at the 32nd monitor: bit 31 selects nothing.
        if (n == 32) break;
        // Bit n - 1 selects monitor n: mask 6 gives monitors 2 and 3. Bits beyond the last monitor
        // select nothing, so the list can be empty.
        if (mask & (1u << (n - 1))) list->Add(new CWaylandDuplicator(diffEnabled, session, i, n, rects[i]));
    }
    return list;
}

// On GNOME the names are read from the compositor even before a session exists; with the portal
// the list stays empty until a capture has opened one.
SmartPtr<CHardwareDetails> CWaylandDisplayWindow::GetHardwareDetails() {
    SmartPtr<CHardwareDetails> details = new CHardwareDetails();
    std::vector<Os::MonitorInfo> monitors;
    std::string why;
    if (m_choice.backend == Os::DisplayBackend::Gnome) {
        if (std::shared_ptr<Os::SessionBus> bus = Os::SessionBus::Open()) Os::ReadMutterMonitors(*bus, monitors, why);
    } else if (std::shared_ptr<Os::RemoteDesktopSession> session = m_holder->Get()) {
        // The portal names no monitor: its streams are the monitors.
        for (const Os::CastMonitor& m : session->Monitors()) monitors.push_back(m.info);
    }
    int32_t n = 0;
    for (const Os::MonitorInfo& m : monitors)
        details->get_Monitors()->Add(new CMonitorDetails(1, String(u""), ++n, String::FromUtf8(m.monitorName.c_str())));
    return details;
}

SmartPtr<CCursorState> CWaylandDisplayWindow::GetCursorState() {
    std::shared_ptr<Os::RemoteDesktopSession> session = m_holder->Get();
    if (!session) return nullptr;
    const std::vector<Win32::RECT> rects = DesktopRects(*session);
    // The stream whose cursor lies on its monitor names the cursor; else the
    // first stream that reported one.
    int chosen = -1;
    Os::CursorImage image;
    bool visible = false;
    for (size_t i = 0; i < session->Monitors().size(); ++i) {
        Os::CursorImage c;
        bool v = false;
        if (!session->Stream(i).GetCursor(c, v)) continue;
        const Win32::RECT& m = session->Monitors()[i].info.rect;
        // The cursor's position is relative to its stream's monitor, so it is compared with width
        // and height, not with desktop edges.
        const bool on = c.x >= 0 && c.y >= 0 && c.x < m.right - m.left && c.y < m.bottom - m.top;
        if (chosen < 0 || on) {
            chosen = static_cast<int>(i);
            image = std::move(c);
            visible = v;
            if (on) break;
        }
    }
    if (chosen < 0) return nullptr;
    // Back to desktop coordinates: x = 100 on a monitor whose left edge is 1920 becomes 2020.
    const int32_t x = image.x + rects[static_cast<size_t>(chosen)].left;
    const int32_t y = image.y + rects[static_cast<size_t>(chosen)].top;
    if (!visible || image.argb.empty()) return new CCursorState(x, y, 0, 32512);
    // Each stream counts its shapes: the serials of two streams must not meet.
    image.serial = image.serial * 8 + static_cast<uint32_t>(chosen % 8);
    SmartPtr<CCursorState> state = CursorIdentifier().IdentifyCursor(image);
    if (!state) return nullptr;
    // The identified state supplies only the shape and flags; the position is always the one
    // computed above.
    if (state->get_CustomCursorState()) return new CCursorState(x, y, state->get_Flags(), state->get_CustomCursorState());
    return new CCursorState(x, y, state->get_Flags(), state->get_CursorId());
}

// One event can carry several flags. The move is handled first, so that a click in the same event
// lands at the new position.
void CWaylandDisplayWindow::InjectMouse(Os::RemoteDesktopSession& session, const CMouseInputEvent& mouse) {
    const uint32_t flags = mouse.get_MouseEventType();
    if (flags & MOUSEEVENTF_MOVE) {
        // Desktop coordinates: the monitor that holds the point, else the nearest one.
        const std::vector<Win32::RECT> rects = DesktopRects(session);
        const int64_t x = mouse.get_X(), y = mouse.get_Y();
        size_t best = 0;
        int64_t bestDistance = std::numeric_limits<int64_t>::max();
        for (size_t i = 0; i < rects.size(); ++i) {
            const int64_t d = Distance(rects[i], x, y);
            if (d < bestDistance) {
                best = i;
                bestDistance = d;
            }
        }
        if (!rects.empty()) {
            const Win32::RECT& r = rects[best];
            // A point outside every monitor is pulled to the nearest edge: x = 4000 on a monitor
            // from 1920 to 3840 becomes 3839, sent as 1919.
            const int64_t cx = std::clamp<int64_t>(x, r.left, r.right - 1) - r.left;
            const int64_t cy = std::clamp<int64_t>(y, r.top, r.bottom - 1) - r.top;
            session.MovePointer(best, static_cast<double>(cx), static_cast<double>(cy));
        }
    }
    if (flags & MOUSEEVENTF_LEFTDOWN) session.Button(Os::kButtonLeft, true);
    if (flags & MOUSEEVENTF_LEFTUP) session.Button(Os::kButtonLeft, false);
    if (flags & MOUSEEVENTF_RIGHTDOWN) session.Button(Os::kButtonRight, true);
    if (flags & MOUSEEVENTF_RIGHTUP) session.Button(Os::kButtonRight, false);
    const uint32_t xButton = mouse.get_MouseData();
    const bool knownX = xButton == 1 || xButton == 2;
    // Every value but 2 maps to the side button here, so knownX must guard both uses.
    const uint32_t xb = xButton == 2 ? Os::kButtonExtra : Os::kButtonSide;
    if ((flags & MOUSEEVENTF_XDOWN) && knownX) session.Button(xb, true);
    if ((flags & MOUSEEVENTF_XUP) && knownX) session.Button(xb, false);
    if (flags & MOUSEEVENTF_WHEEL) {
        // Whole notches turn the wheel; the rest waits for the next turn the same way.
        const int32_t delta = static_cast<int32_t>(mouse.get_MouseData());
        // Three turns of 50 give rests 50 and 100, then one notch with rest 30. A turn of -50
        // after that drops the 30 and starts at -50.
        if ((delta > 0) != (m_wheelRest > 0)) m_wheelRest = 0;
        const int64_t total = int64_t{m_wheelRest} + delta;
        const int64_t notches = total / kWheelNotch;
        m_wheelRest = static_cast<int32_t>(total - notches * kWheelNotch);
        // Away from the user is a step up: negative for the compositor.
        if (notches) session.Scroll(static_cast<int32_t>(-notches), false);
    }
}

void CWaylandDisplayWindow::TypeText(Os::RemoteDesktopSession& session, const String& text) {
    const int n = text.get_Length();
    const char16_t* p = text.c_str();
    for (int i = 0; i < n; ++i) {
        char32_t c = p[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < n && p[i + 1] >= 0xDC00 && p[i + 1] <= 0xDFFF) {
            // Joins a surrogate pair: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
            c = 0x10000 + ((c - 0xD800) << 10) + (char32_t(p[i + 1]) - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            continue;  // a lone surrogate is dropped
        }
        const uint32_t keysym = Os::KeysymFromCodePoint(c);
        if (!keysym) continue;
        session.Key(keysym, true);
        session.Key(keysym, false);
    }
}

uint32_t CWaylandDisplayWindow::KeycodeFor(uint16_t virtualKey) {
    // X key codes are evdev's + 8.
    constexpr uint32_t kEvdevOffset = 8;
    const bool letterOrDigit = (virtualKey >= '0' && virtualKey <= '9') || (virtualKey >= 'A' && virtualKey <= 'Z');
    if (letterOrDigit) return 0;
    const Os::KeyboardLayout* layout = nullptr;
    if (m_choice.backend == Os::DisplayBackend::Gnome) {
        if (!m_keyboard) m_keyboard = std::make_unique<Os::GnomeKeyboardLayout>();
        layout = m_keyboard->Current();
        // Logs a layout once per change, not at each key.
        if (m_keyboard->Changes() != m_loggedKeyboard) {
            m_loggedKeyboard = m_keyboard->Changes();
            LogInfo(layout ? "keys go to the compositor's keyboard layout " + m_keyboard->Describe()
                           : "the compositor's keyboard layout is not known (" + m_keyboard->Describe() +
                                 "): keys go by their character, or to the place their code names");
        }
    }
    const uint32_t x = layout ? layout->KeycodeOf(virtualKey) : Os::KeyboardLayout::EvdevKeycodeOfPlaceCode(virtualKey);
    // Code 38 becomes 30. Codes up to 8, including 0 for not found, give 0 rather than wrapping,
    // and the key then goes by keysym.
    return x > kEvdevOffset ? x - kEvdevOffset : 0;
}

// The caller holds m_inputMutex, which guards the layout and the held keys.
void CWaylandDisplayWindow::InjectKey(Os::RemoteDesktopSession& session, uint16_t virtualKey, bool down) {
    if (&session != m_keysSession) {
        // A new session: its compositor's layout is read anew, and the keys
        // held in the old one are gone with it.
        m_keysSession = &session;
        m_keyboard.reset();
        m_held.clear();
    }
    HeldKey key;
    auto held = m_held.find(virtualKey);
    if (held != m_held.end()) {
        // Repeated and released as it was pressed, whatever the layout is now.
        key = held->second;
        if (!down) m_held.erase(held);
    } else if (const uint32_t keycode = KeycodeFor(virtualKey)) {
        key = {true, keycode};
    } else {
        key = {false, Os::KeysymFromVirtualKey(virtualKey)};
    }
    // Neither a key code nor a keysym is known: the key is dropped and not recorded as held.
    if (!key.code) return;
    if (down) m_held[virtualKey] = key;
    if (key.byKeycode) session.KeyCode(key.code, down);
    else session.Key(key.code, down);
}

// Returns 0 only for an event it does not handle; 1 does not mean that the input arrived. The
// local reference keeps the session alive while input is sent, even if a capture replaces it.
int CWaylandDisplayWindow::SendInputEvent(SmartPtr<CInputEvent> inputEvent) {
    if (!inputEvent) HV_THROW(new Base::ArgumentNullException(u"Argument inputEvent is NULL"));
    const InputEventType type = inputEvent->GetType();
    auto* mouse = type == InputEventType_Mouse ? dynamic_cast<CMouseInputEvent*>(inputEvent.Get()) : nullptr;
    auto* key = type == InputEventType_Keyboard ? dynamic_cast<CKeyboardInputEvent*>(inputEvent.Get()) : nullptr;
    auto* text = type == InputEventType_KeyboardText ? dynamic_cast<CKeyboardTextEvent*>(inputEvent.Get()) : nullptr;
    if (!mouse && !key && !text) return 0;
    // Input goes to the session the captures opened; before that, and while
    // there is none, it is lost, as SendInput's refused input is.
    std::shared_ptr<Os::RemoteDesktopSession> session = m_holder->Get();
    if (!session || session->IsClosed()) return 1;
    std::lock_guard<std::mutex> guard(m_inputMutex);
    if (mouse) {
        InjectMouse(*session, *mouse);
    } else if (key) {
        // Any keyboard event type other than key-up counts as a press.
        InjectKey(*session, key->get_VirtualKey(), key->get_KeyboardEventType() != KeyboardEventType_KeyUp);
    } else if (!text->get_Text().IsNull()) {
        TypeText(*session, text->get_Text());
    }
    return 1;
}

}  // namespace RemoteDisplay
