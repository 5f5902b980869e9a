#pragma once
// COwnerDrawButton: the base of the kit's buttons, a QAbstractButton that
// paints itself with one Draw(painter, rectangle, state) that paintEvent
// calls and tests call on an image. The state holds the owner-draw bits
// ODS_SELECTED (pressed), ODS_FOCUS and ODS_DISABLED.
//
// Buttons that track the mouse (flat and SVG buttons) set `TracksHover`: the
// mouse entering sets `Hover` and repaints once, leaving clears it and
// repaints once; moves in between repaint nothing.
#include <QAbstractButton>

#include "OsLayer/Win32Values.h"
#include "UILib/Kit/Dialog.h"

namespace UILib {

class COwnerDrawButton : public QAbstractButton, public CSubclassedControl {
public:
    explicit COwnerDrawButton(QWidget* parent = nullptr);
    ~COwnerDrawButton() override;

    virtual void Draw(QPainter& painter, const QRect& rect, UINT itemState) = 0;
    // The owner-draw state of the button now.
    UINT ItemState() const;

    Win32::BOOL Hover = 0;

protected:
    void paintEvent(QPaintEvent* e) override;
    void enterEvent(QEnterEvent* e) override;
    void leaveEvent(QEvent* e) override;

    bool TracksHover = false;
};

}  // namespace UILib
