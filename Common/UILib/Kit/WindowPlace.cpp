#include "UILib/Kit/WindowPlace.h"

#include <algorithm>
#include <cstdint>

#include <QApplication>
#include <QCursor>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

namespace UILib {

namespace {

// A shown window's frame (what frameGeometry adds to geometry); none for a
// window that is not shown or has no frame.
QMargins ShownFrame(const QWidget* window) {
    if (!window || !window->isWindow() || !window->isVisible()) return QMargins();
    const QRect outer = window->frameGeometry(), inner = window->geometry();
    const QMargins frame(inner.left() - outer.left(), inner.top() - outer.top(), outer.right() - inner.right(),
                         outer.bottom() - inner.bottom());
    // A window whose frame the window manager has not told of yet has none;
    // a frame larger than a quarter of the window is no frame.
    if (frame.left() < 0 || frame.top() < 0 || frame.right() < 0 || frame.bottom() < 0) return QMargins();
    if (frame.left() + frame.right() > outer.width() / 4 || frame.top() + frame.bottom() > outer.height() / 4)
        return QMargins();
    return frame;
}

bool HasFrame(const QMargins& m) { return !m.isNull(); }

int64_t Area(const QRect& r) { return r.isEmpty() ? 0 : int64_t{r.width()} * r.height(); }

}  // namespace

QScreen* ScreenOfOwner(const QWidget* owner) {
    const QWidget* window = owner ? owner->window() : nullptr;
    if (window && window->isVisible() && window->screen()) return window->screen();
    if (QScreen* under = QGuiApplication::screenAt(QCursor::pos())) return under;
    return QGuiApplication::primaryScreen();
}

QMargins WindowFrameMargins(const QWidget* window, const QWidget* owner) {
    const QMargins own = ShownFrame(window);
    if (HasFrame(own)) return own;
    const QMargins owners = ShownFrame(owner ? owner->window() : nullptr);
    if (HasFrame(owners)) return owners;
    for (const QWidget* other : QApplication::topLevelWidgets()) {
        if (other == window || other->windowType() == Qt::Popup || other->windowType() == Qt::ToolTip) continue;
        const QMargins frame = ShownFrame(other);
        if (HasFrame(frame)) return frame;
    }
    return QMargins();
}

QRect FitInside(const QRect& client, const QMargins& frame, const QRect& area) {
    if (area.isEmpty()) return client;
    const int extraW = frame.left() + frame.right(), extraH = frame.top() + frame.bottom();
    const int w = std::max(1, std::min(client.width(), area.width() - extraW));
    const int h = std::max(1, std::min(client.height(), area.height() - extraH));
    // The frame's top-left corner, moved inside: the right and bottom edges
    // first, then the left and top ones (a title bar always within reach).
    int x = client.x() - frame.left(), y = client.y() - frame.top();
    x = std::min(x, area.x() + area.width() - (w + extraW));
    y = std::min(y, area.y() + area.height() - (h + extraH));
    x = std::max(x, area.x());
    y = std::max(y, area.y());
    return QRect(x + frame.left(), y + frame.top(), w, h);
}

QRect DefaultWindowPlace(QSize preferred, const QScreen* screen, const QMargins& frame) {
    if (!screen) return QRect();
    const QRect area = screen->availableGeometry();
    const int extraW = frame.left() + frame.right(), extraH = frame.top() + frame.bottom();
    const int w = std::max(1, std::min(preferred.width(), area.width() - extraW));
    const int h = std::max(1, std::min(preferred.height(), area.height() - extraH));
    const int x = area.x() + (area.width() - (w + extraW)) / 2;
    const int y = area.y() + (area.height() - (h + extraH)) / 2;
    return FitInside(QRect(x + frame.left(), y + frame.top(), w, h), frame, area);
}

QScreen* ScreenHolding(const QRect& client, const QMargins& frame) {
    if (client.isEmpty()) return nullptr;
    const QRect outer = client.marginsAdded(frame);
    QScreen* best = nullptr;
    int64_t most = 0;
    for (QScreen* screen : QGuiApplication::screens()) {
        const int64_t held = Area(outer.intersected(screen->availableGeometry()));
        if (held > most) {
            most = held;
            best = screen;
        }
    }
    return best;
}

QRect RememberedWindowPlace(const QRect& client, const QMargins& frame) {
    const QScreen* screen = ScreenHolding(client, frame);
    if (!screen) return QRect();
    return FitInside(client, frame, screen->availableGeometry());
}

}  // namespace UILib
