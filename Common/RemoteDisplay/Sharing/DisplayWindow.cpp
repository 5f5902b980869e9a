/*
 * Keeps what a display window shares: it follows the input desktop, reads the cursor, moves
 * clipboard content both ways and injects mouse and keyboard input. Three locks split the state:
 * m_cursorMutex guards the cursor connection and cached corner, m_inputMutex the injector, and
 * m_clipboardLock the clipboard objects and the last seen sequence number. That number ties both
 * clipboard directions together, because whatever this side writes is recorded as seen and is not
 * reported back as a change. Mouse moves and cursor reads both go through PrimaryCorner, which
 * supplies the offset between desktop and root coordinates. Start records the clipboard's present
 * sequence, so only later changes are reported.
 */
#include "RemoteDisplay/Sharing/DisplayWindow.h"

#include <algorithm>
#include <vector>

#include "Base/Exception.h"
#include "OsLayer/Display/Monitors.h"
#include "Platform/Progress.h"
#include "RemoteDisplay/Model/DisplayStateChange.h"

namespace RemoteDisplay {

using Base::SmartPtr;
using Base::String;

namespace {

constexpr uint32_t kThrottleMs = 500;
constexpr uint32_t kClipboardIntervalMs = 500;
// Held in 64 bits because it is compared with GetTickCount64 values, while the two intervals above
// go with the 32-bit GetTickCount.
constexpr uint64_t kCornerIntervalMs = 500;
constexpr uint32_t kIdcArrow = 32512;
constexpr uint32_t kCursorShowing = 1;

}  // namespace

// Thread desktop and input desktop report the same name, so with this class SwitchToInputDesktop
// finds them equal and returns 0 before it calls any hook.
bool CX11InputDesktop::GetThreadDesktopName(String& name) {
    name = String(u"Default");
    return true;
}

bool CX11InputDesktop::GetInputDesktopName(String& name) {
    name = String(u"Default");
    return true;
}

bool CX11InputDesktop::SetThreadDesktop(const String& name) { return name == String(u"Default"); }

// The lock is shared by reference count, since a transfer can still hold this callback after the
// window is gone and Invoke must be able to lock.
CCommonDisplayWindow::CClipboardUpdatedCallback::CClipboardUpdatedCallback(CCommonDisplayWindow* window,
                                                                           SmartPtr<Base::Lock> lock)
    : m_window(window), m_lock(lock) {}

void CCommonDisplayWindow::CClipboardUpdatedCallback::Invoke() {
    Base::ScopeLock guard(m_lock.Get());
    // TakeClipboardSequence takes the same lock again on this thread, so the lock has to be
    // re-entrant. Holding it across the call keeps the window from being destroyed between the
    // test and the use.
    if (m_window) m_window->TakeClipboardSequence();
}

void CCommonDisplayWindow::CClipboardUpdatedCallback::Detach() {
    Base::ScopeLock guard(m_lock.Get());
    m_window = nullptr;
}

// The clock is borrowed through a plain pointer and must outlive the window; the input desktop is
// shared.
CCommonDisplayWindow::CCommonDisplayWindow(const DisplayWindowEnvironment& environment)
    : m_clipboardLock(new Base::Lock()),
      m_cursorIdentifier(new CCursorIdentifier()),
      m_adjuster(std::make_unique<CSystemSettingsAdjuster>(CSystemSettingsAdjuster::AdjustAll, environment.settings,
                                                           environment.version)),
      m_displayName(environment.displayName),
      m_clock(environment.clock ? environment.clock : &Os::SystemClock()),
      m_inputDesktop(environment.inputDesktop ? environment.inputDesktop : std::make_shared<CX11InputDesktop>()) {
    m_clipboardCallback = new CClipboardUpdatedCallback(this, m_clipboardLock);
}

CCommonDisplayWindow::~CCommonDisplayWindow() {
    {
        // A copy that finishes later must not reach this window.
        Base::ScopeLock guard(m_clipboardLock.Get());
        m_clipboardCallback->Detach();
    }
    // Settings are adjusted on arrival at Default, so a thread standing on another desktop moves
    // there before restoring. With CX11InputDesktop the name is already Default and only the
    // Restore after this block runs.
    if (m_adjuster->IsAdjusted()) {
        String name;
        if (m_inputDesktop->GetThreadDesktopName(name) && !(name == String(u"Default")) &&
            m_inputDesktop->SetThreadDesktop(String(u"Default")))
            m_adjuster->Restore();
    }
    m_adjuster->Restore();
    // Waits for an injection in progress on another thread before the injector is released.
    std::lock_guard<std::mutex> input(m_inputMutex);
    m_injector.Release();
}

int CCommonDisplayWindow::Start(unsigned options) {
    Base::ScopeLock guard(&m_windowLock);
    m_options = options;
    m_cursorIdentifier->RegisterSystemCursors();
    TakeClipboardSequence();
    return 1;
}

void CCommonDisplayWindow::SetClipboardFileTransfer(SmartPtr<IClipboardFileTransfer> transfer) {
    Base::ScopeLock guard(m_clipboardLock.Get());
    m_transfer = transfer;
}

void CCommonDisplayWindow::SetClipboardProgress(SmartPtr<Platform::IProgress> progress) {
    Base::ScopeLock guard(m_clipboardLock.Get());
    m_clipboardProgress = progress;
}

void CCommonDisplayWindow::SetClipboard(SmartPtr<IClipboard> clipboard) {
    Base::ScopeLock guard(m_clipboardLock.Get());
    m_clipboard = clipboard;
    // Content already present when the clipboard is set counts as seen and is not offered; only a
    // later sequence number is.
    m_clipboardSequence = clipboard ? clipboard->GetSequenceNumber() : 0;
}

void CCommonDisplayWindow::TakeClipboardSequence() {
    Base::ScopeLock guard(m_clipboardLock.Get());
    if (m_clipboard) m_clipboardSequence = m_clipboard->GetSequenceNumber();
}

SmartPtr<CCursorState> CCommonDisplayWindow::DefaultCursor() {
    return new CCursorState(0, 0, kCursorShowing, kIdcArrow);
}

// Returns 1 only when the thread really moved to another desktop. Equal names, unknown names, a
// failed move and a throttled call all give 0, which callers use to decide whether a retry is
// worthwhile.
int CCommonDisplayWindow::SwitchToInputDesktop(int throttled) {
    const uint32_t now = m_clock->GetTickCount();
    if (throttled && Os::TickElapsed(m_lastDesktopCheck.load(), now) < kThrottleMs) return 0;
    // Stamped before the names are read, so failed and unthrottled checks also delay the next
    // throttled one.
    m_lastDesktopCheck = now;
    String current, input;
    if (!m_inputDesktop->GetThreadDesktopName(current)) return 0;
    if (!m_inputDesktop->GetInputDesktopName(input)) return 0;
    if (current.IsNull() || current.get_Length() == 0 || input.IsNull() || input.get_Length() == 0 ||
        current == input)
        return 0;
    // Runs while the thread is still on the old desktop. If the move then fails, OnDesktopChanged
    // does not follow, so an override cannot count on the two being paired.
    OnDesktopChanging();
    if (!m_inputDesktop->SetThreadDesktop(input)) return 0;
    if (input == String(u"Default")) m_adjuster->Adjust();
    OnDesktopChanged();
    m_cursorIdentifier->RegisterSystemCursors();
    return 1;
}

// The caller holds m_cursorMutex. A newly opened connection drops the cached corner, so
// PrimaryCorner reads the layout again through it.
bool CCommonDisplayWindow::EnsureCursorConnection() {
    if (m_cursorConnection && !m_cursorConnection->IsBroken()) return true;
    m_cursorConnection = Os::DisplayConnection::Open(m_displayName);
    m_haveCorner = false;
    return m_cursorConnection != nullptr;
}

bool CCommonDisplayWindow::PrimaryCorner(int32_t& x, int32_t& y, uint32_t& rootWidth, uint32_t& rootHeight) {
    std::lock_guard<std::mutex> guard(m_cursorMutex);
    if (!EnsureCursorConnection()) return false;
    const uint64_t now = m_clock->GetTickCount64();
    // A corner read at tick 10000 is reused up to 10499 and read again from 10500 on.
    if (!m_haveCorner || now - m_cornerChecked >= kCornerIntervalMs) {
        std::vector<Os::MonitorInfo> monitors;
        uint32_t w = 0, h = 0;
        // A failure leaves the cached values and their time stamp alone, so the next call tries
        // again at once instead of waiting out the interval.
        if (!Os::EnumerateMonitors(*m_cursorConnection, monitors) || monitors.empty() ||
            !Os::GetRootSize(*m_cursorConnection, w, h))
            return false;
        // The first monitor stands in when none is flagged as primary.
        const Os::MonitorInfo* primary = &monitors.front();
        for (const auto& m : monitors)
            if (m.primary) {
                primary = &m;
                break;
            }
        m_cornerX = primary->rect.left;
        m_cornerY = primary->rect.top;
        m_rootWidth = w;
        m_rootHeight = h;
        m_cornerChecked = now;
        m_haveCorner = true;
    }
    x = m_cornerX;
    y = m_cornerY;
    rootWidth = m_rootWidth;
    rootHeight = m_rootHeight;
    return true;
}

SmartPtr<CCursorState> CCommonDisplayWindow::GetCursorState() {
    int32_t cx = 0, cy = 0;
    uint32_t w = 0, h = 0;
    if (!PrimaryCorner(cx, cy, w, h)) return nullptr;
    SmartPtr<CCursorState> root;
    {
        // PrimaryCorner has released this mutex by now. It is a std::mutex and cannot be locked
        // twice by one thread, so the two steps lock separately and the connection is checked
        // again.
        std::lock_guard<std::mutex> guard(m_cursorMutex);
        if (!EnsureCursorConnection()) return nullptr;
        root = m_cursorIdentifier->GetCurrentCursorState(*m_cursorConnection);
    }
    if (!root) return nullptr;
    // Root to desktop coordinates: a cursor at root (2000, 300) with the primary's corner at
    // (1920, 0) becomes (80, 300). Left of or above the primary the result is negative.
    const int32_t x = root->get_X() - cx, y = root->get_Y() - cy;
    if (root->get_CustomCursorState()) return new CCursorState(x, y, root->get_Flags(), root->get_CustomCursorState());
    return new CCursorState(x, y, root->get_Flags(), root->get_CursorId());
}

// Adds at most one clipboard record and returns 1 whether or not it added one; a null argument
// throws.
int CCommonDisplayWindow::GetClipboardChanges(SmartPtr<CDisplayStateChanges> displayStateChanges) {
    if (!displayStateChanges)
        HV_THROW(new Base::ArgumentNullException(u"Argument displayStateChanges is NULL"));
    if (!(GetOptions() & ClipboardExchange)) return 1;
    const uint32_t now = m_clock->GetTickCount();
    if (Os::TickElapsed(m_lastClipboardCheck.load(), now) <= kClipboardIntervalMs) return 1;
    Base::ScopeLock guard(m_clipboardLock.Get());
    m_lastClipboardCheck = now;
    if (!m_clipboard) return 1;
    if (m_clipboard->GetSequenceNumber() == m_clipboardSequence) return 1;
    // A clipboard that another program is writing (it holds it open) is
    // looked at again at the next check: taken as seen, the change would
    // never be offered. The number read while open is the content's.
    if (!m_clipboard->Open(0)) return 1;
    const uint32_t sequence = m_clipboard->GetSequenceNumber();
    SmartPtr<CClipboardState> state = CClipboardState::FromOpenClipboard(m_clipboard.Get());
    m_clipboard->Close();
    // Stored even when no state could be read or it exceeds kMaxClipboardBytes (52,428,800 bytes,
    // 50 MiB), so such content is passed over once and not read again at each check.
    m_clipboardSequence = sequence;
    if (state && state->GetSerializedSize() <= kMaxClipboardBytes)
        displayStateChanges->get_DisplayChanges()->Add(new CClipboardChange(state));
    return 1;
}

namespace {

// Takes the file transfer that SetSystemClipboard asks for, so that the
// transfer starts after the clipboard lock is left: its done callback takes
// that lock on the transfer's thread.
class CDeferredFileTransfer : public virtual IClipboardFileTransfer {
public:
    int CopyFilesFromRemote(SmartPtr<ClipboardFileInfoList> files_, Os::HWND owner_, SmartPtr<Base::CCallback> done_,
                            SmartPtr<Platform::IProgress> progress_) override {
        files = files_;
        owner = owner_;
        done = done_;
        progress = progress_;
        return 1;
    }
    SmartPtr<ClipboardFileInfoList> files;
    Os::HWND owner = 0;
    SmartPtr<Base::CCallback> done;
    SmartPtr<Platform::IProgress> progress;
};

}  // namespace

// Puts the received state on the local clipboard under the lock, then starts a file copy, if one
// was asked for, after leaving it.
int CCommonDisplayWindow::SendClipboardState(SmartPtr<CClipboardState> clipboardState) {
    if (!clipboardState) HV_THROW(new Base::ArgumentNullException(u"Argument clipboardState is NULL"));
    if (!(GetOptions() & ClipboardExchange)) return 1;
    SmartPtr<IClipboardFileTransfer> transfer;
    SmartPtr<CDeferredFileTransfer> deferred;
    {
        Base::ScopeLock guard(m_clipboardLock.Get());
        if (!m_clipboard) return 1;
        transfer = m_transfer;
        if (transfer) deferred = new CDeferredFileTransfer();
        clipboardState->SetSystemClipboard(m_clipboard.Get(), 0, deferred.Get(), m_clipboardCallback.Get(),
                                           m_clipboardProgress);
        // Read after the write and under the same lock, so GetClipboardChanges does not send the
        // received content back.
        m_clipboardSequence = m_clipboard->GetSequenceNumber();
    }
    // Clipboard files: the copy is started without the lock, and starting it
    // never waits (the transfer's own task waits for the previous copy).
    // A sink that keeps the latest values starts over with each copy.
    if (deferred && deferred->files) {
        if (auto* receiver = dynamic_cast<Platform::CProgressReceiver*>(deferred->progress.Get())) receiver->Reset();
        transfer->CopyFilesFromRemote(deferred->files, deferred->owner, deferred->done, deferred->progress);
    }
    return 1;
}

// Returns 0 for an event type it does not handle or an object that does not match its type. Input
// that cannot be delivered, for want of a display connection or corner, still gives 1.
int CCommonDisplayWindow::SendInputEvent(SmartPtr<CInputEvent> inputEvent) {
    if (!inputEvent) HV_THROW(new Base::ArgumentNullException(u"Argument inputEvent is NULL"));
    const InputEventType type = inputEvent->GetType();
    if (type == InputEventType_KeyboardText) {
        auto* text = dynamic_cast<CKeyboardTextEvent*>(inputEvent.Get());
        return text ? SendKeyboardText(text) : 0;
    }
    if (type != InputEventType_Mouse && type != InputEventType_Keyboard) return 0;
    auto* mouse = type == InputEventType_Mouse ? dynamic_cast<CMouseInputEvent*>(inputEvent.Get()) : nullptr;
    auto* key = type == InputEventType_Keyboard ? dynamic_cast<CKeyboardInputEvent*>(inputEvent.Get()) : nullptr;
    if (!mouse && !key) return 0;

    int32_t cx = 0, cy = 0;
    uint32_t w = 0, h = 0;
    // Called before m_inputMutex is taken, so the cursor and input locks are not nested. Events
    // without a move need no corner and skip this.
    if (mouse && (mouse->get_MouseEventType() & MOUSEEVENTF_MOVE) && !PrimaryCorner(cx, cy, w, h)) return 1;

    std::lock_guard<std::mutex> guard(m_inputMutex);
    if (!m_injector.IsInitialized() || !m_injector.Connection() || m_injector.Connection()->IsBroken()) {
        if (!m_injector.Initialize(m_displayName)) return 1;  // refused input is lost, as SendInput's
    }
    if (key) {
        // Every keyboard event type other than KeyUp is sent as a press.
        m_injector.VirtualKey(key->get_VirtualKey(), key->get_KeyboardEventType() != KeyboardEventType_KeyUp);
        m_injector.Flush();
        return 1;
    }
    const uint32_t flags = mouse->get_MouseEventType();
    if (flags & MOUSEEVENTF_MOVE) {
        // With the corner at 1920, desktop x -100 becomes root 1820. The sum is made in 64 bits so
        // that extreme positions cannot overflow before the clamp to 0..w-1.
        const int64_t x = std::clamp<int64_t>(int64_t{mouse->get_X()} + cx, 0, w ? int64_t{w} - 1 : 0);
        const int64_t y = std::clamp<int64_t>(int64_t{mouse->get_Y()} + cy, 0, h ? int64_t{h} - 1 : 0);
        m_injector.MoveMouse(static_cast<int32_t>(x), static_cast<int32_t>(y));
    }
    // Buttons come after the move, so an event carrying both clicks at the new position.
    if (flags & MOUSEEVENTF_LEFTDOWN) m_injector.Button(Os::MouseButton::Left, true);
    if (flags & MOUSEEVENTF_LEFTUP) m_injector.Button(Os::MouseButton::Left, false);
    if (flags & MOUSEEVENTF_RIGHTDOWN) m_injector.Button(Os::MouseButton::Right, true);
    if (flags & MOUSEEVENTF_RIGHTUP) m_injector.Button(Os::MouseButton::Right, false);
    // The same field holds the X button number or the wheel amount, depending on the flags. X
    // button events with a number other than 1 or 2 are ignored.
    const uint32_t xButton = mouse->get_MouseData();
    const bool knownX = xButton == 1 || xButton == 2;
    const Os::MouseButton xb = xButton == 2 ? Os::MouseButton::X2 : Os::MouseButton::X1;
    if ((flags & MOUSEEVENTF_XDOWN) && knownX) m_injector.Button(xb, true);
    if ((flags & MOUSEEVENTF_XUP) && knownX) m_injector.Button(xb, false);
    // The cast brings back the sign: 0xFFFFFF88 is a turn of -120.
    if (flags & MOUSEEVENTF_WHEEL) m_injector.Wheel(static_cast<int32_t>(mouse->get_MouseData()));
    m_injector.Flush();
    return 1;
}

int CCommonDisplayWindow::SendKeyboardText(SmartPtr<CKeyboardTextEvent> textEvent) {
    if (!textEvent) return 0;
    const String& text = textEvent->get_Text();
    if (text.IsNull() || text.get_Length() == 0) return 1;
    // Converted to whole code points before the input lock is taken, so other input does not wait
    // for it.
    std::u32string units;
    const int n = text.get_Length();
    const char16_t* p = text.c_str();
    for (int i = 0; i < n; ++i) {
        const char16_t u = p[i];
        if (u < 0xD800 || u > 0xDFFF) {
            units.push_back(u);
        } else if (u <= 0xDBFF && i + 1 < n && p[i + 1] >= 0xDC00 && p[i + 1] <= 0xDFFF) {
            // Joins a surrogate pair: 0xD83D 0xDE00 gives 0x10000 + (0x3D << 10) + 0x200 =
            // 0x1F600. The extra increment skips the low half.
            units.push_back(0x10000 + ((char32_t(u) - 0xD800) << 10) + (char32_t(p[i + 1]) - 0xDC00));
            ++i;
        }
        // Any other surrogate is dropped; the unit after it is typed.
    }
    if (units.empty()) return 1;
    std::lock_guard<std::mutex> guard(m_inputMutex);
    if (!m_injector.IsInitialized() || !m_injector.Connection() || m_injector.Connection()->IsBroken()) {
        if (!m_injector.Initialize(m_displayName)) return 1;
    }
    m_injector.TypeText(units);
    m_injector.Flush();
    return 1;
}

}  // namespace RemoteDisplay
