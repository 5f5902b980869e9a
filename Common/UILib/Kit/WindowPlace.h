#pragma once
// Where a top-level window of the application opens: a window with a default
// size opens inside the work area (the screen less the desktop's panels) of
// the screen its owner is on; a window that remembers where it was left
// opens there again, within the screen it was left on, and at its default
// place when that place lies on no screen any more.
//
// Places are client rectangles in global logical pixels (QWidget::geometry);
// what the window manager draws around a window (its frame, title bar
// included) counts as part of the window when it is fitted into a work area.
//
//   const QMargins frame = UILib::WindowFrameMargins(window, owner);
//   QScreen* screen = UILib::ScreenOfOwner(owner);
//   QRect place = UILib::RememberedWindowPlace(saved, frame);
//   if (place.isNull()) place = UILib::DefaultWindowPlace(QSize(1100, 720), screen, frame);
#include <QMargins>
#include <QRect>
#include <QSize>

class QScreen;
class QWidget;

namespace UILib {

// The screen of `owner`'s window while that is shown; else the screen under
// the pointer; else the primary screen (null only without any screen).
QScreen* ScreenOfOwner(const QWidget* owner);

// What the window manager adds around `window`: its own frame once it is
// shown and the frame is known; else the frame of `owner`'s window, else
// that of any other shown top-level window (the same window manager draws
// them alike); none where no window has a frame (no window manager).
QMargins WindowFrameMargins(const QWidget* window, const QWidget* owner);

// The client rectangle of a window of client size `client.size()` and
// `frame` moved (and, where it is larger, shrunk) so that the whole window,
// frame included, lies inside `area`; as near to `client`'s place as that
// allows.
QRect FitInside(const QRect& client, const QMargins& frame, const QRect& area);

// The default place: `preferred` client size, shrunk to what the work area
// of `screen` holds with the frame, centred in that work area (a null
// rectangle without a screen).
QRect DefaultWindowPlace(QSize preferred, const QScreen* screen, const QMargins& frame);

// The place of a window that was left at `client`: on the screen whose work
// area holds the most of it (frame included), fitted inside that work area;
// a null rectangle when `client` is empty or no screen holds any of it.
QRect RememberedWindowPlace(const QRect& client, const QMargins& frame);

// The screen whose work area holds the most of `client` with `frame`; null
// when none holds any of it.
QScreen* ScreenHolding(const QRect& client, const QMargins& frame);

}  // namespace UILib
