/*
 * Turns Qt's button state and mouse events into owner-draw bits and a hover flag; paintEvent hands
 * the state of that moment to the derived class's Draw.
 */
#include "UILib/Kit/OwnerDrawButton.h"

#include <QPainter>

namespace UILib {

COwnerDrawButton::COwnerDrawButton(QWidget* parent) : QAbstractButton(parent) {
    setFocusPolicy(Qt::StrongFocus);
}

COwnerDrawButton::~COwnerDrawButton() = default;

UINT COwnerDrawButton::ItemState() const {
    UINT state = 0;
    // The bits combine: a pressed, enabled button with focus gives ODS_SELECTED | ODS_FOCUS.
    if (isDown()) state |= Win32::ODS_SELECTED;
    if (hasFocus()) state |= Win32::ODS_FOCUS;
    if (!isEnabled()) state |= Win32::ODS_DISABLED;
    return state;
}

void COwnerDrawButton::paintEvent(QPaintEvent* /*e*/) {
    QPainter painter(this);
    Draw(painter, rect(), ItemState());
}

void COwnerDrawButton::enterEvent(QEnterEvent* e) {
    if (TracksHover && !Hover) {
        Hover = 1;
        update();
    }
    QAbstractButton::enterEvent(e);
}

void COwnerDrawButton::leaveEvent(QEvent* e) {
    if (TracksHover && Hover) {
        Hover = 0;
        update();
    }
    QAbstractButton::leaveEvent(e);
}

}  // namespace UILib
