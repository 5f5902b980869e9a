/*
 * Converts SVG text to UTF-8 bytes and parses them with QSvgRenderer, either to measure a picture
 * or to paint it. Both public functions go through DocumentOf and parse anew on each call; nothing
 * is cached between them.
 */
#include "UILib/Kit/SvgPicture.h"

#include <QByteArray>
#include <QPainter>
#include <QSvgRenderer>

#include "Base/ByteArray.h"

namespace UILib {

namespace {

QByteArray DocumentOf(const Base::String& svgText) {
    // Each way of having no document ends in an empty array, so callers need one test. The length
    // check also keeps the subtraction below from going negative.
    if (svgText.IsNull() || svgText.get_Length() == 0) return QByteArray();
    Base::SmartPtr<Base::ByteArray> bytes = Base::String::ToUtf8(svgText);
    if (!bytes || bytes->get_Length() < 1) return QByteArray();
    // The converted text ends with a zero byte, which is not part of the
    // document (a trailing NUL is not well-formed XML).
    return QByteArray(reinterpret_cast<const char*>(bytes->get_Data()), static_cast<qsizetype>(bytes->get_Length() - 1));
}

}  // namespace

QSizeF SvgPictureSize(const Base::String& svgText, qreal scale) {
    const QByteArray document = DocumentOf(svgText);
    if (document.isEmpty()) return QSizeF();
    QSvgRenderer renderer(document);
    if (!renderer.isValid()) return QSizeF();
    return QSizeF(renderer.defaultSize()) * scale;
}

bool DrawSvgPicture(QPainter& painter, const Base::String& svgText, QPointF offset, qreal scale) {
    const QByteArray document = DocumentOf(svgText);
    if (document.isEmpty()) return false;
    QSvgRenderer renderer(document);
    if (!renderer.isValid()) return false;
    // A parsed document may still have no size; returning before save() keeps the painter's state
    // stack balanced.
    const QSize size = renderer.defaultSize();
    if (size.isEmpty()) return false;
    painter.save();
    painter.scale(scale, scale);
    painter.translate(offset);
    renderer.render(&painter, QRectF(QPointF(0, 0), QSizeF(size)));
    painter.restore();
    return true;
}

}  // namespace UILib
