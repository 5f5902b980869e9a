#pragma once
// Drawing of the kit's SVG pictures (SVG buttons and SVG images) with Qt SVG:
// the text is converted to UTF-8 (Base::String::ToUtf8) and parsed without
// its terminating zero; the painter is scaled by `scale` and then translated
// by `offset` (so the picture's origin is at offset x scale), and the
// document is drawn at the size it gives itself (defaultSize()). A text that
// is empty or does not parse draws nothing.
#include <QPointF>
#include <QSizeF>

#include "Base/String.h"

class QPainter;

namespace UILib {

// The size a picture is drawn at (its document's size times `scale`); an
// empty size for a text that is empty or does not parse.
QSizeF SvgPictureSize(const Base::String& svgText, qreal scale);
// True when a picture was drawn.
bool DrawSvgPicture(QPainter& painter, const Base::String& svgText, QPointF offset, qreal scale);

}  // namespace UILib
