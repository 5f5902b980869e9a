#pragma once
// CBaseRemoteView: the widget in which the other computer's screen is shown
// and operated, a QAbstractScrollArea. It holds everything but the drawing
// (CRemoteViewD2D draws): creation and the start of polling, the path from the
// polling threads to the widget (message 1425), the refresh of the displayed
// state, scaling, scrolling and the mapping between view and remote
// coordinates, mouse and keyboard forwarding, the local cursor, both
// clipboard directions, the notification text and timer 70.
//
//   SmartPtr<CRemoteClientBase> client = ...;       // initialised
//   auto* view = new CRemoteViewD2D(client, frame);
//   view->clipboard = applicationClipboard;          // optional
//   if (!view->Create()) ...                         // polling starts
//   ...
//   client->Close();                                 // before the view goes
//
// Coordinates: the Part's "device pixels" are the viewport's logical pixels
// times its device pixel ratio (dpiScale); Qt's logical pixels are the
// device-independent ones the drawing uses. Scroll positions are in device
// pixels. The scroll bars are always shown and disabled when nothing
// scrolls; a line is 8 pixels.
//
// Message 1425: Create gives the view its message window (UILib::
// CMessageWindow), whose queue runs on the user-interface thread. The update
// callback holds the window id and a share of the pending counter, so a
// callback that outlives the view posts to a removed window, which does
// nothing.
//
// Everything runs on the user-interface thread except
// CRemoteViewUpdateCallback::OnDisplayUpdate (polling threads).
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

#include <QAbstractScrollArea>
#include <QBasicTimer>
#include <QCursor>

#include "Base/Object.h"
#include "Base/SmartPtr.h"
#include "Base/String.h"
#include "OsLayer/Sync/Clock.h"
#include "OsLayer/Sync/Messages.h"
#include "Platform/Progress.h"
#include "Platform/Timer.h"
#include "RemoteDisplay/Model/Clipboard.h"
#include "RemoteDisplay/Model/ClipboardState.h"
#include "RemoteDisplay/Model/CursorState.h"
#include "RemoteDisplay/Model/DisplayState.h"
#include "RemoteDisplay/Model/InputEvents.h"
#include "RemoteDisplay/Viewer/RemoteClient.h"
#include "UILib/Kit/MessageWindow.h"

class QKeyEvent;

namespace RemoteDisplay {

// WM_USER + 401: the remote state changed. WM_USER + 402: repaint.
constexpr Win32::UINT WM_DISPLAY_UPDATED = 1425;
constexpr Win32::UINT WM_VIEW_INVALIDATE = 1426;
// The overlay refresh timer.
constexpr int kOverlayTimerId = 70;
constexpr int kOverlayTimerMs = 1000;
constexpr uint64_t kNotificationMs = 6000;

// Virtual-key codes the view looks at.
namespace VK {
constexpr uint16_t LBUTTON = 0x01, RBUTTON = 0x02, MBUTTON = 0x04, XBUTTON1 = 0x05, XBUTTON2 = 0x06;
constexpr uint16_t TAB = 0x09, SHIFT = 0x10, CONTROL = 0x11, MENU = 0x12, ESCAPE = 0x1B, RMENU = 0xA5;
constexpr uint16_t SNAPSHOT = 0x2C, LWIN = 0x5B, RWIN = 0x5C, SLEEP = 0x5F, F4 = 0x73, F10 = 0x79, OEM_3 = 0xC0;
}  // namespace VK

struct CViewScrollBars {
    QAbstractScrollArea* window = nullptr;
    int32_t pageCx = 0, pageCy = 0;
    int32_t displayCx = 0, displayCy = 0;
    int32_t scrollX = 0, scrollY = 0;
    float dipScaleX = 1.0f, dipScaleY = 1.0f;

    void Reset() {
        window = nullptr;
        dipScaleX = dipScaleY = 1.0f;
    }
};

// Margins around the scaled image and its size, in device pixels.
class CBorderSize : public virtual Base::Object {
public:
    CBorderSize(int32_t l, int32_t r, int32_t t, int32_t b, int32_t w, int32_t h)
        : left(l), right(r), top(t), bottom(b), width(w), height(h) {}
    const int32_t left, right, top, bottom, width, height;
};

// The same in device-independent pixels.
class CBorderSizeDIP : public virtual Base::Object {
public:
    CBorderSizeDIP(float l, float r, float t, float b, float w, float h)
        : left(l), right(r), top(t), bottom(b), width(w), height(h) {}
    const float left, right, top, bottom, width, height;
};

class CRemoteViewUpdateCallback : public virtual CDisplayUpdateCallback {
public:
    // A window id of 0: ArgumentNullException "Argument hRemoteViewWnd is
    // NULL"; a null counter: "Argument pending is NULL".
    CRemoteViewUpdateCallback(Os::HWND window, std::shared_ptr<std::atomic<int32_t>> pending);

    // Posts 1425 to the window unless one is pending already; nothing when
    // the window is gone. Always 1.
    int OnDisplayUpdate() override;

    Os::HWND get_Window() const { return m_window; }

private:
    Os::HWND m_window;
    std::shared_ptr<std::atomic<int32_t>> m_pending;
};

class CBaseRemoteView : public QAbstractScrollArea {
public:
    enum ScaleModes : int { ActualSize = 0, FitToWindow = 1, ShrinkOversized = 2, Zoom = 3 };

    // Null client: ArgumentNullException "Argument remoteClient is NULL".
    // `clock` (not owned, outliving the view; null: the system clock) times
    // input, mouse moves, notifications and frames.
    explicit CBaseRemoteView(Base::SmartPtr<CRemoteClientBase> client, QWidget* parent = nullptr,
                             Os::IClock* clock = nullptr);
    ~CBaseRemoteView() override;

    // The window's creation: registers the message window, starts polling
    // with the update callback (its result ignored), reads the scale, shows
    // the arrow and follows the application's clipboard. 1, or 0 when the
    // message window cannot be registered (the view is then unusable).
    virtual int Create();

    void RefreshFromRemoteState();
    virtual void ShowNotification(Base::String text);
    virtual int IsNotificationVisible();
    virtual int IsProgressVisible();
    // The notification's text (shown while IsNotificationVisible).
    Base::String GetNotificationText() const { return notificationText; }
    // A command of the frame's menu, offered here first: TRUE when the view
    // handled it. The view has no commands of its own.
    virtual int OnCommand(Win32::UINT id) {
        (void)id;
        return 0;
    }

    Base::SmartPtr<CBorderSize> GetBorderSize();
    Base::SmartPtr<CBorderSizeDIP> GetBorderSizeDIP();
    // `view` in device pixels of the viewport.
    int MapToRemote(QPoint view, int* x, int* y);
    int MapFromRemote(QPoint remote, int* x, int* y, double* scaleX, double* scaleY);
    int SendMouseEvent(MouseEventType type, QPoint point, uint32_t data, int mapPoint);
    int SendKeyEvent(KeyboardEventType type, uint16_t virtualKey);

    // The local clipboard changed (connected to QClipboard::dataChanged).
    void OnClipboardChanged();
    // A tick of a view timer (70 refreshes the overlays).
    void OnTimer(int id);
    bool IsOverlayTimerActive() const { return m_overlayTimer.isActive(); }
    // Starts timer 70 (the frame does when it turns the statistics on).
    void StartOverlayTimer();

    // The message window's id (0 before Create).
    Os::HWND GetWindowId() const { return m_messages ? m_messages->GetWindowId() : 0; }
    // The device size of the viewport.
    QSize ClientSize() const;
    Base::SmartPtr<CDisplayState> GetState() const { return state; }
    Base::SmartPtr<CRemoteClientBase> GetClient() const { return client; }
    // The update callback polling reports to (null before Create).
    Base::SmartPtr<CDisplayUpdateCallback> GetUpdateCallback() const { return updateCallback; }
    // The remote cursor is drawn by the view (the local mouse does not drive it).
    int IsDrawingRemoteCursor() const { return drawRemoteCursor; }
    int IsStandardArrowShown() const { return standardArrowShown; }
    // The pending-update counter the callback shares.
    int32_t PendingUpdates() const { return pendingUpdates->load(); }
    const CViewScrollBars& ScrollBars() const { return scroll; }
    Base::SmartPtr<Platform::CProgressReceiver> ClipboardProgress() const { return clipboardProgress; }

    // The virtual-key code of a key event. A key that types characters (and
    // AltGr) goes by its place on the keyboard: the code its native key code
    // has in the active layout of this side's display ($DISPLAY), so that the
    // keys of every layout (ä, ß, é, ñ, §, dead keys) are sent and the other
    // side presses the same key of its layout (Os::KeyboardLayout). Other
    // keys, and every key without a native key code or a readable layout: from
    // the X keysym of its native virtual key, else from the Qt key; 0 when
    // neither names a key.
    static uint16_t VirtualKeyOf(const QKeyEvent& event);
    // The Qt shape of a standard cursor number (the arrow for others).
    static Qt::CursorShape CursorShapeFor(uint32_t cursorId);

    // The frame's settings (read at every use).
    int ShowDiagnostics = 0;
    int Paused = 0;
    int InputDisabled = 0;
    int clipboardIntegration = 1;
    int ScaleMode = FitToWindow;
    float ZoomFactor = 1.0f;
    // Called at the end of every RefreshFromRemoteState, with the new state
    // in GetState (the frame sizes its window to the other screen once that
    // is known).
    std::function<void()> StateRefreshed;
    // The application's clipboard; null: no clipboard in either direction.
    Base::SmartPtr<IClipboard> clipboard;

    // The overlay texts (the frame sets its own; these are the defaults).
    Base::String pausedText{u"Session Paused"};
    Base::String unavailableText{u"Desktop Unavailable"};
    Base::String driverUpdateText{
        u"You need to update your Corvane graphics driver to the latest version, as the current driver cannot "
        u"show remote monitors above 1920x1080"};
    const Base::String clipboardProgressText{u"Buffering clipboard files: "};

protected:
    // Seams for the local desktop. The local cursor's position in device
    // pixels of the viewport (false when it cannot be read), whether the
    // widget under it is this view, and whether a window of this application
    // has the focus.
    virtual bool GetLocalCursorPos(QPoint& devicePoint);
    virtual bool IsCursorOverView();
    virtual bool HasApplicationFocus();
    // Whether a key is held down now (Shift, Control, Alt from the modifiers
    // of the last input event).
    virtual bool IsKeyDown(uint16_t virtualKey);
    // Sets the local cursor over the viewport.
    virtual void SetLocalCursor(const QCursor& cursor);

    // Repaint the whole viewport (the Part's invalidate).
    void Invalidate();
    void UpdateScrollSizes();
    void UpdateCursor(Base::SmartPtr<CCursorState> previous, Base::SmartPtr<CCursorState> current);
    int ApplyCursorShape(Base::SmartPtr<CCursorState> cursor);
    void ShowArrowOutsideRemote();
    void ShowStandardArrow();
    void OnMouseMove(QPoint devicePoint);
    // Runs the queued messages of the view's window (1425, 1426).
    virtual Win32::LRESULT HandleWindowMessage(Os::Message& message);

    // Qt events.
    bool event(QEvent* e) override;
    bool viewportEvent(QEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    void scrollContentsBy(int dx, int dy) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void mouseDoubleClickEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void wheelEvent(QWheelEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void keyReleaseEvent(QKeyEvent* e) override;
    void focusOutEvent(QFocusEvent* e) override;
    void timerEvent(QTimerEvent* e) override;
    bool focusNextPrevChild(bool next) override;

    QPoint ToDevice(const QPointF& logical) const;

    Base::SmartPtr<CRemoteClientBase> client;
    CViewScrollBars scroll;
    Base::SmartPtr<CDisplayState> state;
    Base::SmartPtr<CRemoteViewUpdateCallback> updateCallback;
    std::shared_ptr<std::atomic<int32_t>> pendingUpdates;
    float dpiScaleX = 1.0f, dpiScaleY = 1.0f;
    double lastStatisticsTime = 0;
    Base::String statisticsText;
    uint64_t lastBytesSent = 0;
    uint64_t lastBytesReceived = 0;
    Os::IClock* m_clock;
    // The frame clock: frameTimer records the intervals, frameClock reads
    // the time on the same clock since the same start.
    Platform::CAveragedTimer frameTimer;
    Platform::CSimpleTimer frameClock;
    Platform::CSimpleTimer inputStopwatch;
    Platform::CSimpleTimer mouseMoveStopwatch;
    int notificationVisible = 0;
    Platform::CSimpleTimer notificationStopwatch;
    Base::String notificationText;
    Base::SmartPtr<Platform::CProgressReceiver> clipboardProgress;
    int drawRemoteCursor = 0;
    int remoteCursorDrawn = 0;
    int trackingMouseLeave = 0;
    int standardArrowShown = 1;

private:
    std::unique_ptr<UILib::CMessageWindow> m_messages;
    QBasicTimer m_overlayTimer;
    Qt::KeyboardModifiers m_modifiers;
    // The clipboard record applied last: each is applied once.
    Base::SmartPtr<CClipboardState> m_appliedClipboard;
    bool m_updatingBars = false;
};

}  // namespace RemoteDisplay
