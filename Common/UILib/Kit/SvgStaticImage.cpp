/*
 * Shows one SVG text in a label: paintEvent replaces QLabel's own painting and hands the text to
 * DrawSvgPicture at the current SvgScale.
 */
#include "UILib/Kit/SvgStaticImage.h"

#include <QPainter>

#include "UILib/Kit/ApplicationResources.h"
#include "UILib/Kit/DialogTemplate.h"
#include "UILib/Kit/SvgPicture.h"

namespace UILib {

CSvgStaticImage::CSvgStaticImage(Base::String svgText, QWidget* parent) : QLabel(parent), SvgText(std::move(svgText)) {
    setAutoFillBackground(false);
}

CSvgStaticImage::~CSvgStaticImage() = default;

void CSvgStaticImage::PreSubclassWindow() {
    // The type is a value within the SS_TYPEMASK bits, not a flag, so the old one is cleared
    // before SS_OWNERDRAW is set.
    SetControlStyle(this, (ControlStyle(this) & ~Win32::SS_TYPEMASK) | Win32::SS_OWNERDRAW);
    setText(QString());
}

void CSvgStaticImage::SetSvgText(Base::String svgText) {
    // Equal text returns early and costs no repaint.
    if (svgText == SvgText) return;
    SvgText = std::move(svgText);
    update();
}

void CSvgStaticImage::Draw(QPainter& painter, const QRect& rect) {
    painter.save();
    painter.translate(rect.topLeft());
    DrawSvgPicture(painter, SvgText, QPointF(0, 0), CApplicationResources::get_Instance()->SvgScale);
    painter.restore();
}

void CSvgStaticImage::paintEvent(QPaintEvent* /*e*/) {
    QPainter painter(this);
    Draw(painter, rect());
}

}  // namespace UILib
