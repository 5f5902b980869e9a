/*
 * Draws a button as a text link from a pair of font styles, one at rest and one while pressed. The
 * pair checks its pointers and fonts when it is built. The button keeps only a raw pointer to the
 * pair, so the pair must live as long as the button can be painted.
 */
#include "UILib/Kit/HtmlButton.h"

#include <QPainter>
#include <QStyle>
#include <QStyleOptionFocusRect>

#include "Base/Exception.h"
#include "UILib/Kit/ApplicationBranding.h"
#include "UILib/Kit/Cursor.h"
#include "UILib/Kit/UiUtil.h"

namespace UILib {

using namespace Win32;

CHtmlButtonStyle::CHtmlButtonStyle(CFontStyle* normal, CFontStyle* pressing) : Normal(normal), Pressing(pressing) {
    if (!Normal) HV_THROW(new Base::ArgumentNullException(u"Argument Normal is NULL"));
    if (!Pressing) HV_THROW(new Base::ArgumentNullException(u"Argument Pressing is NULL"));
    // The font checks call through both pointers, so they must come after the null checks.
    if (!Normal->get_Font()) HV_THROW(new Base::ArgumentNullException(u"Argument Normal->Font is NULL"));
    if (!Pressing->get_Font()) HV_THROW(new Base::ArgumentNullException(u"Argument Pressing->Font is NULL"));
}

CHtmlButton::CHtmlButton(QWidget* parent) : COwnerDrawButton(parent) {
    setCursor(CCursor::get_Instance().get_Hand());
}

CHtmlButton::~CHtmlButton() = default;

BOOL CHtmlButton::SetButtonStyle(CHtmlButtonStyle* style) {
    if (!style) HV_THROW(new Base::ArgumentNullException(u"Argument pStyle is NULL"));
    m_style = style;
    update();
    return 1;
}

void CHtmlButton::PreSubclassWindow() {
    // Rewrites the text the button holds at this moment, so the text must be set before this call.
    setText(ToQString(CApplicationBranding::get_Instance()->ReplaceProductName(FromQString(text()))));
}

void CHtmlButton::Draw(QPainter& painter, const QRect& rect, UINT itemState) {
    if (!m_style) return;
    CFontStyle* style = (itemState & ODS_SELECTED) ? m_style->Pressing : m_style->Normal;
    if (!style) return;
    painter.save();
    painter.fillRect(rect, (style->Flags & CFontStyle::FlagFillBackground) ? ToQColor(style->BackColor)
                                                                           : palette().color(QPalette::Button));
    if (const QFont* font = style->get_Font()) painter.setFont(*font);
    painter.setPen(ToQColor(style->TextColor));
    UINT format = DT_WORDBREAK | DT_NOPREFIX;
    // Centre wins when both flags are set; with neither, the text is left-aligned, because DT_LEFT
    // is 0.
    if (style->Flags & CFontStyle::FlagCenter) format |= DT_CENTER;
    else if (style->Flags & CFontStyle::FlagRight) format |= DT_RIGHT;
    DrawText(painter, text(), rect, format);
    if (itemState & ODS_FOCUS) {
        QStyleOptionFocusRect option;
        option.initFrom(this);
        option.rect = rect;
        // The "this->" is needed, because the local variable "style" hides QWidget::style() here.
        this->style()->drawPrimitive(QStyle::PE_FrameFocusRect, &option, &painter, this);
    }
    painter.restore();
}

}  // namespace UILib
