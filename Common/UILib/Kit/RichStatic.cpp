/*
 * Binding changes the control once, in PreSubclassWindow; from then on painting bypasses QLabel's
 * own and takes its whole look from TextStyle. Clicks depend on the style bit set at binding,
 * which the mouse handler tests on each release.
 */
#include "UILib/Kit/RichStatic.h"

#include <QMouseEvent>
#include <QPainter>

#include "UILib/Kit/ApplicationBranding.h"
#include "UILib/Kit/DialogTemplate.h"
#include "UILib/Kit/UiUtil.h"

namespace UILib {

using namespace Win32;

CRichStatic::CRichStatic(QWidget* parent) : QLabel(parent) {
    // QLabel guesses by default whether a text is rich text; this makes it treat tags as ordinary
    // characters.
    setTextFormat(Qt::PlainText);
}

CRichStatic::~CRichStatic() = default;

void CRichStatic::PreSubclassWindow() {
    SetControlStyle(this, ControlStyle(this) | SS_NOTIFY);
    setText(ToQString(CApplicationBranding::get_Instance()->ReplaceProductName(FromQString(text()))));
}

void CRichStatic::Draw(QPainter& painter, const QRect& rect) {
    if (!TextStyle) return;
    const QFont* font = TextStyle->get_Font();
    if (!font) return;
    painter.save();
    painter.fillRect(rect, (TextStyle->Flags & CFontStyle::FlagFillBackground) ? ToQColor(TextStyle->BackColor)
                                                                               : palette().color(QPalette::Button));
    painter.setFont(*font);
    painter.setPen(ToQColor(TextStyle->TextColor));
    UINT format = DT_WORDBREAK | DT_NOPREFIX;
    // Centring wins when both alignment flags are set.
    if (TextStyle->Flags & CFontStyle::FlagCenter) format |= DT_CENTER;
    else if (TextStyle->Flags & CFontStyle::FlagRight) format |= DT_RIGHT;
    DrawText(painter, text(), rect, format);
    painter.restore();
}

void CRichStatic::paintEvent(QPaintEvent* /*e*/) {
    QPainter painter(this);
    Draw(painter, rect());
}

void CRichStatic::mouseReleaseEvent(QMouseEvent* e) {
    QLabel::mouseReleaseEvent(e);
    // Qt sends the release to the widget that took the press, so a pointer dragged off the control
    // before the release gives no click.
    if (e->button() == Qt::LeftButton && (ControlStyle(this) & SS_NOTIFY) && rect().contains(e->position().toPoint()))
        emit clicked();
}

}  // namespace UILib
