/*
 * Paints a rounded button face and, for CFlatButton, one line of text over it. Draw picks the fill
 * colour from the item state and hands it to DrawButtonFace as a callback. That callback runs
 * between the white background and the border, so the border stays on top of whatever the callback
 * paints.
 */
#include "UILib/Kit/FlatButton.h"

#include <QPainter>
#include <QPainterPath>

#include "Base/Exception.h"
#include "UILib/Kit/UiUtil.h"

namespace UILib {

using namespace Win32;

void DrawButtonFace(QPainter& painter, const QRect& rect, int cornerRadius, bool focused, COLORREF borderColor,
                    COLORREF focusColor, const std::function<void(const QPainterPath& inside)>& fill) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.fillRect(rect, Qt::white);
    QPen pen;
    // A line is centred on its path, so the path moves in by half the pen width: 0.5 for the
    // border, 1.0 for the focus frame. With the focus, a rect 80 wide gives a path 78 wide.
    qreal inset = 0.5;
    if (focused) {
        pen = QPen(ToQColor(focusColor), 2.0);
        inset = 1.0;  // the pen lies inside the button
    } else {
        pen = QPen(ToQColor(borderColor), 1.0);
        // A cosmetic pen ignores the painter's scale, while the focus pen grows with the device
        // pixel ratio.
        pen.setCosmetic(true);
    }
    pen.setJoinStyle(Qt::MiterJoin);
    const QRectF frame = QRectF(rect).adjusted(inset, inset, -inset, -inset);
    const qreal radius = cornerRadius / 2.0;
    QPainterPath path;
    path.addRoundedRect(frame, radius, radius);
    fill(path);
    // Set only after fill has run, since the callback leaves its own pen and brush on the painter.
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(path);
    painter.restore();
}

CFlatButton::CFlatButton(QWidget* parent) : COwnerDrawButton(parent) {
    TracksHover = true;
    setAttribute(Qt::WA_OpaquePaintEvent);
}

CFlatButton::~CFlatButton() = default;

BOOL CFlatButton::SetButtonStyle(Base::SmartPtr<CFlatButtonStyle> style) {
    if (!style) HV_THROW(new Base::ArgumentNullException(u"Argument style is NULL"));
    FlatButtonStyle = std::move(style);
    update();
    return 1;
}

void CFlatButton::Draw(QPainter& painter, const QRect& rect, UINT itemState) {
    if (!FlatButtonStyle) return;
    const CFlatButtonStyle& style = *FlatButtonStyle;
    const bool disabled = (itemState & ODS_DISABLED) != 0;
    // Pressed is tested before hover, so a button held down keeps the pressed face under the
    // mouse.
    const COLORREF face = (itemState & ODS_SELECTED) ? style.PressedFaceColor
                          : Hover && !disabled       ? style.HotFaceColor
                                                     : style.FaceColor;
    DrawButtonFace(painter, rect, style.CornerRadius, (itemState & ODS_FOCUS) != 0, style.BorderColor,
                   style.PressedFaceColor, [&](const QPainterPath& inside) {
                       painter.setPen(Qt::NoPen);
                       painter.setBrush(ToQColor(face));
                       painter.drawPath(inside);
                   });
    if (!text().isEmpty()) {
        painter.save();
        // A button that cannot be pressed says so: its text in the
        // palette's disabled button text.
        painter.setPen(disabled ? palette().color(QPalette::Disabled, QPalette::ButtonText) : ToQColor(style.TextColor));
        painter.setFont(font());
        DrawText(painter, text(), rect, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
        painter.restore();
    }
}

}  // namespace UILib
