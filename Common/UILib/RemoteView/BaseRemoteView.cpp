#include "UILib/RemoteView/BaseRemoteView.h"

#include <algorithm>
#include <cmath>

#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPixmap>
#include <QScrollBar>
#include <QTimerEvent>
#include <QWheelEvent>

#include "Base/Exception.h"
#include "OsLayer/Display/InputInjector.h"
#include "OsLayer/Display/KeyboardLayout.h"
#include "RemoteDisplay/Model/FrameCounter.h"
#include "UILib/Kit/VirtualKeys.h"

namespace RemoteDisplay {

using Base::SmartPtr;

namespace {

constexpr int kLineStep = 8;

}  // namespace

// ---------------------------------------------------------------------------
// The update callback

CRemoteViewUpdateCallback::CRemoteViewUpdateCallback(Os::HWND window, std::shared_ptr<std::atomic<int32_t>> pending)
    : m_window(window), m_pending(std::move(pending)) {
    if (window == 0) HV_THROW(new Base::ArgumentNullException(u"Argument hRemoteViewWnd is NULL"));
    if (!m_pending) HV_THROW(new Base::ArgumentNullException(u"Argument pending is NULL"));
}

int CRemoteViewUpdateCallback::OnDisplayUpdate() {
    if (!Os::IsWindow(m_window)) return 1;
    // Not one atomic step: two threads may both post; the handler decrements
    // for every message, so the count stays right.
    if (m_pending->load() <= 0) {
        m_pending->fetch_add(1);
        if (!Os::PostMessage(m_window, WM_DISPLAY_UPDATED, 0, 0)) m_pending->fetch_sub(1);
    }
    return 1;
}

// ---------------------------------------------------------------------------

CBaseRemoteView::CBaseRemoteView(SmartPtr<CRemoteClientBase> remoteClient, QWidget* parent, Os::IClock* clock)
    : QAbstractScrollArea(parent),
      client(remoteClient),
      pendingUpdates(std::make_shared<std::atomic<int32_t>>(0)),
      m_clock(clock ? clock : &Os::SystemClock()),
      frameTimer(10, *m_clock),
      frameClock(*m_clock),
      inputStopwatch(*m_clock),
      mouseMoveStopwatch(*m_clock),
      notificationStopwatch(*m_clock),
      clipboardProgress(new Platform::CProgressReceiver()) {
    if (!remoteClient) HV_THROW(new Base::ArgumentNullException(u"Argument remoteClient is NULL"));
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    horizontalScrollBar()->setSingleStep(kLineStep);
    verticalScrollBar()->setSingleStep(kLineStep);
    horizontalScrollBar()->setRange(0, 0);
    verticalScrollBar()->setRange(0, 0);
    horizontalScrollBar()->setEnabled(false);
    verticalScrollBar()->setEnabled(false);
    viewport()->setMouseTracking(true);
    viewport()->setAutoFillBackground(false);
    viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_InputMethodEnabled, false);
}

CBaseRemoteView::~CBaseRemoteView() {
    m_messages.reset();  // no message reaches the view from here on
    // A copy of clipboard files for this window ends with it: nothing lands
    // on the clipboard after the window has gone.
    if (client && client->syncEngine) client->syncEngine->Cancel();
}

int CBaseRemoteView::Create() {
    if (!m_messages) {
        auto messages = std::make_unique<UILib::CMessageWindow>(this);
        if (messages->GetWindowId() == 0) return 0;
        for (Win32::UINT message : {WM_DISPLAY_UPDATED, WM_VIEW_INVALIDATE})
            messages->SetHandler(message, [this](Os::Message& m) { return HandleWindowMessage(m); });
        m_messages = std::move(messages);
    }
    updateCallback = new CRemoteViewUpdateCallback(GetWindowId(), pendingUpdates);
    client->StartPollingForChanges(updateCallback);  // polling may run already
    scroll.window = this;
    const qreal ratio = viewport()->devicePixelRatioF();
    dpiScaleX = dpiScaleY = ratio > 0 ? static_cast<float>(ratio) : 1.0f;
    scroll.dipScaleX = dpiScaleX;
    scroll.dipScaleY = dpiScaleY;
    standardArrowShown = 1;
    SetLocalCursor(QCursor(Qt::ArrowCursor));
    if (QGuiApplication* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        if (QClipboard* cb = QGuiApplication::clipboard())
            QObject::connect(cb, &QClipboard::dataChanged, this, [this]() { OnClipboardChanged(); });
        (void)app;
    }
    return 1;
}

Win32::LRESULT CBaseRemoteView::HandleWindowMessage(Os::Message& message) {
    if (message.msg == WM_DISPLAY_UPDATED) {
        pendingUpdates->fetch_sub(1);
        RefreshFromRemoteState();
        return 0;
    }
    if (message.msg == WM_VIEW_INVALIDATE) {
        Invalidate();
        return 0;
    }
    return 0;
}

void CBaseRemoteView::Invalidate() { viewport()->update(); }

QSize CBaseRemoteView::ClientSize() const {
    const QSize s = viewport()->size();
    return QSize(static_cast<int>(std::lround(s.width() * dpiScaleX)),
                 static_cast<int>(std::lround(s.height() * dpiScaleY)));
}

QPoint CBaseRemoteView::ToDevice(const QPointF& logical) const {
    return QPoint(static_cast<int>(std::floor(logical.x() * dpiScaleX)),
                  static_cast<int>(std::floor(logical.y() * dpiScaleY)));
}

// ---------------------------------------------------------------------------
// Refresh

void CBaseRemoteView::RefreshFromRemoteState() {
    SmartPtr<CDisplayState> previous = state;
    state = client->GetDisplayState();
    UpdateScrollSizes();
    UpdateCursor(previous ? previous->get_CursorState() : nullptr, state ? state->get_CursorState() : nullptr);
    SmartPtr<CClipboardState> received = state ? state->get_Clipboard() : nullptr;
    // The slot keeps the clipboard of the last change set applied, so the
    // same record comes back with every later state: it is applied once.
    if (clipboardIntegration && received && received.Get() != m_appliedClipboard.Get()) {
        m_appliedClipboard = received;
        SmartPtr<Platform::IProgress> sink;
        if (received->get_Type() == ClipboardDataType_Files) {
            clipboardProgress->Reset();
            m_overlayTimer.start(kOverlayTimerMs, this);
            Invalidate();
            sink = clipboardProgress.Get();
        }
        received->SetSystemClipboard(clipboard.Get(), GetWindowId(), client->syncEngine, nullptr, sink);
    }
    Invalidate();
    if (StateRefreshed) StateRefreshed();
}

// ---------------------------------------------------------------------------
// Scaling and scrolling

SmartPtr<CBorderSize> CBaseRemoteView::GetBorderSize() {
    if (!state) return new CBorderSize(0, 0, 0, 0, 0, 0);
    const QSize client = ClientSize();
    const int cw = client.width(), ch = client.height();
    SmartPtr<MonitorStateList> monitors = state->get_MonitorStates();
    if (!monitors || monitors->get_Count() == 0) return new CBorderSize(0, 0, 0, 0, 0, 0);
    const Win32::RECT bounds = state->GetBoundingRect();
    const int64_t rw64 = int64_t{bounds.right} - bounds.left, rh64 = int64_t{bounds.bottom} - bounds.top;
    if (cw <= 0 || ch <= 0 || rw64 <= 0 || rh64 <= 0 || rw64 > INT32_MAX || rh64 > INT32_MAX)
        return new CBorderSize(0, 0, 0, 0, 0, 0);
    const int rw = static_cast<int>(rw64), rh = static_cast<int>(rh64);
    const double aspect = static_cast<double>(rh) / rw;
    int w = rw, h = rh;
    switch (ScaleMode) {
        case ActualSize:
            break;
        case FitToWindow:
            w = std::min(cw, rw);
            h = std::min(ch, rh);
            if (w < cw && h < ch) {
                w = std::min<int64_t>(cw, static_cast<int64_t>(ch / aspect));
                h = std::min<int64_t>(ch, static_cast<int64_t>(cw * aspect));
            }
            break;
        case ShrinkOversized:
            w = std::min(cw, rw);
            h = std::min(ch, rh);
            break;
        case Zoom: {
            const float fw = static_cast<float>(rw) * ZoomFactor, fh = static_cast<float>(rh) * ZoomFactor;
            if (!(fw >= 0 && fh >= 0 && fw < 2147483520.0f && fh < 2147483520.0f))
                return new CBorderSize(0, 0, 0, 0, 0, 0);
            w = static_cast<int>(fw);
            h = static_cast<int>(fh);
            break;
        }
        default:
            return new CBorderSize(0, 0, 0, 0, 0, 0);
    }
    if (ScaleMode != ActualSize && (w != rw || h != rh)) {
        if (h <= w * aspect)
            w = static_cast<int>(h / aspect);
        else
            h = static_cast<int>(w * aspect);
    }
    int left = 0, right = 0, top = 0, bottom = 0;
    if (w < cw) {
        left = (cw - w) / 2;
        right = left + (cw - w - 2 * left);
    }
    if (h < ch) {
        top = (ch - h) / 2;
        bottom = top + (ch - h - 2 * top);
    }
    return new CBorderSize(left, right, top, bottom, w, h);
}

SmartPtr<CBorderSizeDIP> CBaseRemoteView::GetBorderSizeDIP() {
    SmartPtr<CBorderSize> b = GetBorderSize();
    if (!b) return nullptr;
    return new CBorderSizeDIP(b->left / dpiScaleX, b->right / dpiScaleX, b->top / dpiScaleY, b->bottom / dpiScaleY,
                              b->width / dpiScaleX, b->height / dpiScaleY);
}

void CBaseRemoteView::UpdateScrollSizes() {
    const QSize client = ClientSize();
    SmartPtr<CBorderSize> border = state ? GetBorderSize() : nullptr;
    if ((ScaleMode == ActualSize || ScaleMode == Zoom) && state && border) {
        scroll.displayCx = std::max(client.width(), border->width);
        scroll.displayCy = std::max(client.height(), border->height);
    } else {
        scroll.displayCx = scroll.displayCy = 0;
    }
    if (!scroll.window) return;
    struct Axis {
        int32_t c, d;
        int32_t* page;
        int32_t* pos;
        QScrollBar* bar;
    };
    Axis axes[2] = {{client.width(), scroll.displayCx, &scroll.pageCx, &scroll.scrollX, horizontalScrollBar()},
                    {client.height(), scroll.displayCy, &scroll.pageCy, &scroll.scrollY, verticalScrollBar()}};
    m_updatingBars = true;
    for (Axis& a : axes) {
        int32_t pos = *a.pos;
        if (a.c < a.d) {
            if (*a.page > 0 && pos > 0) pos = static_cast<int32_t>(static_cast<int64_t>(pos) * a.c / *a.page);
            *a.page = a.c;
            pos = std::min(pos, a.d - a.c - 1);
            pos = std::max(pos, 0);
            // Qt's range ends at the last position a handler may reach
            // (display - page), the Windows bar's maximum - page + 1.
            a.bar->setRange(0, a.d - a.c);
            a.bar->setPageStep(a.c);
            a.bar->setEnabled(true);
        } else {
            *a.page = 0;
            pos = 0;
            a.bar->setRange(0, 0);
            a.bar->setPageStep(std::max(a.c, 1));
            a.bar->setEnabled(false);
        }
        *a.pos = pos;
        a.bar->setValue(pos);
    }
    m_updatingBars = false;
    Invalidate();
}

void CBaseRemoteView::scrollContentsBy(int, int) {
    if (m_updatingBars) return;
    // A scroll bar moved (line 8, page, thumb); Qt keeps it in [0, display - page].
    scroll.scrollX = horizontalScrollBar()->value();
    scroll.scrollY = verticalScrollBar()->value();
    Invalidate();
}

void CBaseRemoteView::resizeEvent(QResizeEvent* e) {
    QAbstractScrollArea::resizeEvent(e);
    UpdateScrollSizes();
    Invalidate();
}

// ---------------------------------------------------------------------------
// Coordinates

int CBaseRemoteView::MapToRemote(QPoint view, int* px, int* py) {
    if (!px || !py) return 0;
    SmartPtr<CBorderSize> border = GetBorderSize();
    int64_t x = int64_t{view.x()} + scroll.scrollX - border->left;
    int64_t y = int64_t{view.y()} + scroll.scrollY - border->top;
    if (x < 0 || y < 0) return 0;
    if (!state) {
        *px = static_cast<int>(x);
        *py = static_cast<int>(y);
        return 1;
    }
    const Win32::RECT bounds = state->GetBoundingRect();
    const int64_t rw = int64_t{bounds.right} - bounds.left, rh = int64_t{bounds.bottom} - bounds.top;
    if (border->width == 0 || border->height == 0 || rw <= 0 || rh <= 0) return 0;
    x = static_cast<int64_t>(static_cast<double>(rw) / border->width * x);
    y = static_cast<int64_t>(static_cast<double>(rh) / border->height * y);
    if (x < rw && y < rh) {
        *px = static_cast<int>(x + bounds.left);
        *py = static_cast<int>(y + bounds.top);
        return 1;
    }
    return 0;
}

int CBaseRemoteView::MapFromRemote(QPoint remote, int* px, int* py, double* scaleX, double* scaleY) {
    double sx = 1.0, sy = 1.0;
    SmartPtr<CBorderSize> border = GetBorderSize();
    int64_t x = remote.x(), y = remote.y();
    if (state) {
        const Win32::RECT bounds = state->GetBoundingRect();
        x -= bounds.left;
        y -= bounds.top;
        const int64_t rw = int64_t{bounds.right} - bounds.left, rh = int64_t{bounds.bottom} - bounds.top;
        if (rw <= 0 || rh <= 0) return 0;
        sx = static_cast<double>(border->width) / rw;
        sy = static_cast<double>(border->height) / rh;
        x = static_cast<int64_t>(x * sx);
        y = static_cast<int64_t>(y * sy);
    }
    x = border->left + x - scroll.scrollX;
    y = border->top + y - scroll.scrollY;
    if (scaleX) *scaleX = sx;
    if (scaleY) *scaleY = sy;
    if (px) *px = static_cast<int>(std::clamp<int64_t>(x, INT32_MIN, INT32_MAX));
    if (py) *py = static_cast<int>(std::clamp<int64_t>(y, INT32_MIN, INT32_MAX));
    const QSize client = ClientSize();
    return (x >= 0 && x < client.width() && y >= 0 && y < client.height()) ? 1 : 0;
}

// ---------------------------------------------------------------------------
// Mouse

int CBaseRemoteView::SendMouseEvent(MouseEventType type, QPoint point, uint32_t data, int mapPoint) {
    if (Paused || InputDisabled) return 0;
    inputStopwatch.Restart();
    int x = 0, y = 0;
    if (mapPoint && !MapToRemote(point, &x, &y)) return 0;
    return client->SendInputEvent(new CMouseInputEvent(type, x, y, data));
}

void CBaseRemoteView::mousePressEvent(QMouseEvent* e) {
    m_modifiers = e->modifiers();
    const QPoint p = ToDevice(e->position());
    switch (e->button()) {
        case Qt::LeftButton: SendMouseEvent(MOUSEEVENTF_LEFTDOWN, p, 0, 1); break;
        case Qt::RightButton: SendMouseEvent(MOUSEEVENTF_RIGHTDOWN, p, 0, 1); break;
        case Qt::XButton1: SendMouseEvent(MOUSEEVENTF_XDOWN, p, 1, 1); break;
        case Qt::XButton2: SendMouseEvent(MOUSEEVENTF_XDOWN, p, 2, 1); break;
        default: break;
    }
    e->accept();
}

void CBaseRemoteView::mouseDoubleClickEvent(QMouseEvent* e) {
    // No double clicks here: the other computer forms them from two presses.
    mousePressEvent(e);
}

void CBaseRemoteView::mouseReleaseEvent(QMouseEvent* e) {
    m_modifiers = e->modifiers();
    const QPoint p = ToDevice(e->position());
    switch (e->button()) {
        case Qt::LeftButton:
            SendMouseEvent(MOUSEEVENTF_LEFTUP, p, 0, 1);
            setFocus(Qt::MouseFocusReason);
            break;
        case Qt::RightButton: SendMouseEvent(MOUSEEVENTF_RIGHTUP, p, 0, 1); break;
        case Qt::XButton1: SendMouseEvent(MOUSEEVENTF_XUP, p, 1, 1); break;
        case Qt::XButton2: SendMouseEvent(MOUSEEVENTF_XUP, p, 2, 1); break;
        default: break;
    }
    e->accept();
}

void CBaseRemoteView::wheelEvent(QWheelEvent* e) {
    const int delta = e->angleDelta().y();
    if (delta != 0)
        SendMouseEvent(MOUSEEVENTF_WHEEL, QPoint(0, 0), static_cast<uint32_t>(static_cast<int32_t>(delta)), 0);
    e->accept();
}

void CBaseRemoteView::mouseMoveEvent(QMouseEvent* e) {
    m_modifiers = e->modifiers();
    OnMouseMove(ToDevice(e->position()));
    e->accept();
}

void CBaseRemoteView::OnMouseMove(QPoint p) {
    if (trackingMouseLeave == 0) {
        trackingMouseLeave = 1;
        ShowStandardArrow();
    }
    int x = 0, y = 0;
    if (MapToRemote(p, &x, &y)) {
        if (drawRemoteCursor) Invalidate();
        drawRemoteCursor = 0;
    } else {
        ShowArrowOutsideRemote();
    }
    const uint64_t elapsed = mouseMoveStopwatch.GetElapsedMilliseconds();
    const uint32_t interval = CRemoteDisplayGlobalConfig::GetInstance()->MouseMoveIntervalMs.load();
    if (elapsed > interval) {
        mouseMoveStopwatch.Restart();
        SendMouseEvent(MOUSEEVENTF_MOVE, p, 0, 1);
    }
}

void CBaseRemoteView::ShowStandardArrow() {
    standardArrowShown = 1;
    SetLocalCursor(QCursor(Qt::ArrowCursor));
}

void CBaseRemoteView::ShowArrowOutsideRemote() {
    if (drawRemoteCursor != 1) Invalidate();
    drawRemoteCursor = 1;
    ShowStandardArrow();
    if (remoteCursorDrawn == 0) Invalidate();
}

bool CBaseRemoteView::viewportEvent(QEvent* e) {
    if (e->type() == QEvent::Leave) {
        trackingMouseLeave = 0;
        ShowArrowOutsideRemote();
    }
    return QAbstractScrollArea::viewportEvent(e);
}

// ---------------------------------------------------------------------------
// Keyboard

bool CBaseRemoteView::IsKeyDown(uint16_t vk) {
    switch (vk) {
        case VK::SHIFT: return (m_modifiers & Qt::ShiftModifier) != 0;
        case VK::CONTROL: return (m_modifiers & Qt::ControlModifier) != 0;
        case VK::MENU: return (m_modifiers & Qt::AltModifier) != 0;
        default: return false;
    }
}

int CBaseRemoteView::SendKeyEvent(KeyboardEventType type, uint16_t vk) {
    if (Paused || InputDisabled) return 0;
    switch (vk) {
        case VK::LBUTTON: case VK::RBUTTON: case VK::MBUTTON: case VK::XBUTTON1: case VK::XBUTTON2:
        case VK::SNAPSHOT: case VK::LWIN: case VK::RWIN: case VK::SLEEP:
            return 0;
        default:
            break;
    }
    if (vk == VK::TAB && IsKeyDown(VK::MENU)) return 0;
    if (vk == VK::ESCAPE && (IsKeyDown(VK::MENU) || IsKeyDown(VK::CONTROL))) return 0;
    if (vk == VK::OEM_3) {
        if (IsKeyDown(VK::CONTROL)) SendKeyEvent(KeyboardEventType_KeyUp, VK::CONTROL);
        return client->SendInputEvent(new CKeyboardInputEvent(type, VK::ESCAPE));
    }
    return client->SendInputEvent(new CKeyboardInputEvent(type, vk));
}

void CBaseRemoteView::keyPressEvent(QKeyEvent* e) {
    m_modifiers = e->modifiers();
    const uint16_t vk = VirtualKeyOf(*e);
    if (vk != 0) SendKeyEvent(KeyboardEventType_KeyDown, vk);
    e->accept();  // no default handling: Alt, F10 and Tab stay here
}

void CBaseRemoteView::keyReleaseEvent(QKeyEvent* e) {
    m_modifiers = e->modifiers();
    const uint16_t vk = VirtualKeyOf(*e);
    if (vk != 0) SendKeyEvent(KeyboardEventType_KeyUp, vk);
    e->accept();
}

void CBaseRemoteView::focusOutEvent(QFocusEvent* e) {
    QAbstractScrollArea::focusOutEvent(e);
    SendKeyEvent(KeyboardEventType_KeyUp, VK::CONTROL);
    SendKeyEvent(KeyboardEventType_KeyUp, VK::MENU);
    // AltGr goes by its own code (Os::KeyboardLayout), not as Control and Alt.
    SendKeyEvent(KeyboardEventType_KeyUp, VK::RMENU);
}

bool CBaseRemoteView::focusNextPrevChild(bool) { return false; }

bool CBaseRemoteView::event(QEvent* e) {
    // Every key goes to the other computer: no shortcut or menu key (Alt,
    // F10, Alt+letter) of this side takes it first.
    if (e->type() == QEvent::ShortcutOverride) {
        e->accept();
        return true;
    }
    return QAbstractScrollArea::event(e);
}

namespace {

// The keyboard layout of this side's display, followed as it changes (the
// user interface thread's own).
Os::KeyboardLayoutWatcher& LocalKeyboardLayout() {
    static Os::KeyboardLayoutWatcher watcher;
    return watcher;
}

}  // namespace

uint16_t CBaseRemoteView::VirtualKeyOf(const QKeyEvent& e) {
    if (const uint32_t keycode = e.nativeScanCode()) {
        Os::KeyboardLayoutWatcher& layout = LocalKeyboardLayout();
        if (layout.Follow(std::string())) {
            if (const Os::KeyboardLayout* current = layout.Current())
                if (const uint16_t vk = current->VirtualKeyOf(keycode)) return vk;
        }
    }
    const uint32_t keysym = e.nativeVirtualKey();
    if (keysym != 0) {
        const uint16_t vk = Os::VirtualKeyFromKeysym(keysym);
        if (vk != 0) return vk;
    }
    return UILib::VirtualKeyFromQtKey(e.key(), e.modifiers());
}

// ---------------------------------------------------------------------------
// Cursor

bool CBaseRemoteView::GetLocalCursorPos(QPoint& devicePoint) {
    devicePoint = ToDevice(viewport()->mapFromGlobal(QCursor::pos()));
    return true;
}

bool CBaseRemoteView::IsCursorOverView() {
    QWidget* under = QApplication::widgetAt(QCursor::pos());
    return under == viewport() || under == this;
}

bool CBaseRemoteView::HasApplicationFocus() { return QApplication::activeWindow() != nullptr; }

void CBaseRemoteView::SetLocalCursor(const QCursor& cursor) { viewport()->setCursor(cursor); }

Qt::CursorShape CBaseRemoteView::CursorShapeFor(uint32_t id) {
    switch (id) {
        case IDC_ARROW: return Qt::ArrowCursor;
        case IDC_IBEAM: return Qt::IBeamCursor;
        case IDC_WAIT: return Qt::WaitCursor;
        case IDC_CROSS: return Qt::CrossCursor;
        case IDC_UPARROW: return Qt::UpArrowCursor;
        case IDC_SIZE: return Qt::SizeAllCursor;
        case IDC_ICON: return Qt::ArrowCursor;
        case IDC_SIZENWSE: return Qt::SizeFDiagCursor;
        case IDC_SIZENESW: return Qt::SizeBDiagCursor;
        case IDC_SIZEWE: return Qt::SizeHorCursor;
        case IDC_SIZENS: return Qt::SizeVerCursor;
        case IDC_SIZEALL: return Qt::SizeAllCursor;
        case IDC_NO: return Qt::ForbiddenCursor;
        case IDC_HAND: return Qt::PointingHandCursor;
        case IDC_APPSTARTING: return Qt::BusyCursor;
        case IDC_HELP: return Qt::WhatsThisCursor;
        default: return Qt::ArrowCursor;
    }
}

int CBaseRemoteView::ApplyCursorShape(SmartPtr<CCursorState> cursor) {
    if (!cursor) return 0;
    if (SmartPtr<CCustomCursorState> custom = cursor->get_CustomCursorState()) {
        std::unique_ptr<CursorIcon> icon = custom->CreateIcon();
        if (icon && icon->width > 0 && icon->height > 0 &&
            icon->argb.size() >= static_cast<size_t>(icon->width) * icon->height) {
            QImage image(reinterpret_cast<const uchar*>(icon->argb.data()), static_cast<int>(icon->width),
                         static_cast<int>(icon->height), static_cast<qsizetype>(icon->width) * 4,
                         QImage::Format_ARGB32);
            SetLocalCursor(QCursor(QPixmap::fromImage(image.copy()), static_cast<int>(icon->hotspotX),
                                   static_cast<int>(icon->hotspotY)));
            standardArrowShown = 0;
            return 1;
        }
        ShowStandardArrow();
        return 0;
    }
    standardArrowShown = cursor->get_CursorId() == IDC_ARROW ? 1 : 0;
    SetLocalCursor(QCursor(CursorShapeFor(cursor->get_CursorId())));
    return 1;
}

void CBaseRemoteView::UpdateCursor(SmartPtr<CCursorState> previous, SmartPtr<CCursorState> current) {
    if (!HasApplicationFocus()) return;
    const uint64_t idle = inputStopwatch.GetElapsedMilliseconds();
    int atMouse = 0;
    QPoint local;
    if (GetLocalCursorPos(local)) {
        if (!IsCursorOverView()) {
            if (drawRemoteCursor != 1) Invalidate();
            drawRemoteCursor = 1;
            return;
        }
        int x = 0, y = 0;
        if (!MapToRemote(local, &x, &y)) {
            if (drawRemoteCursor != 1) Invalidate();
            drawRemoteCursor = 1;
            ShowStandardArrow();
            return;
        }
        atMouse = current && current->get_X() == x && current->get_Y() == y;
    }
    if (idle < 1001 || atMouse) {
        if (drawRemoteCursor) Invalidate();
        drawRemoteCursor = 0;
        if (!current) {
            ShowStandardArrow();
            return;
        }
        SmartPtr<CCustomCursorState> custom = current->get_CustomCursorState();
        const uint32_t shapeId = custom ? custom->get_Id() : current->get_CursorId();
        if (!previous || (standardArrowShown && shapeId != IDC_ARROW) || !previous->IsSameShape(current))
            ApplyCursorShape(current);
        return;
    }
    if (drawRemoteCursor != 1) Invalidate();
    drawRemoteCursor = 1;
}

// ---------------------------------------------------------------------------
// Clipboard, notification, timer

void CBaseRemoteView::OnClipboardChanged() {
    if (!clipboardIntegration || !clipboard) return;
    // What this view put there itself is not echoed back.
    if (GetWindowId() != 0 && clipboard->GetOwner() == GetWindowId()) return;
    SmartPtr<CClipboardState> local = CClipboardState::FromSystemClipboard(clipboard.Get());
    if (local && local->GetSerializedSize() <= kMaxSerializedSize) client->SendClipboardState(local);
}

void CBaseRemoteView::ShowNotification(Base::String text) {
    notificationText = text;
    notificationVisible = 1;
    notificationStopwatch.Restart();
    m_overlayTimer.start(kOverlayTimerMs, this);
    Invalidate();
}

int CBaseRemoteView::IsNotificationVisible() {
    if (!notificationVisible) return 0;
    if (notificationStopwatch.GetElapsedMilliseconds() > kNotificationMs) {
        notificationVisible = 0;
        return 0;
    }
    return 1;
}

int CBaseRemoteView::IsProgressVisible() {
    return clipboardProgress->GetRange() != 0 && !clipboardProgress->IsCompleted() ? 1 : 0;
}

void CBaseRemoteView::timerEvent(QTimerEvent* e) {
    if (e->timerId() == m_overlayTimer.timerId()) {
        OnTimer(kOverlayTimerId);
        return;
    }
    QAbstractScrollArea::timerEvent(e);
}

void CBaseRemoteView::StartOverlayTimer() { m_overlayTimer.start(kOverlayTimerMs, this); }

void CBaseRemoteView::OnTimer(int id) {
    if (id != kOverlayTimerId) return;
    const int notification = IsNotificationVisible();
    const int progress = IsProgressVisible();
    if (!notification && !ShowDiagnostics && !progress) {
        m_overlayTimer.stop();
        Invalidate();
        return;
    }
    if (notificationVisible || progress) {
        Invalidate();
        return;
    }
    if (frameClock.GetElapsedMillisecondsExact() - lastStatisticsTime > 900) Invalidate();
}

}  // namespace RemoteDisplay
