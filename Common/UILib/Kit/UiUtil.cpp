/*
 * Converts text, colours and rectangles between the Win32-style types and Qt's, and measures and
 * paints text by DrawText format flags. TextFlags is the one translation of those flags into Qt's:
 * CalcTextRect and DrawText both build on it, so a change there moves measured and painted text
 * together. DrawText either measures through MeasureFrom (DT_CALCRECT) or paints what LaidOutText
 * returns. No state is kept between calls.
 */
#include "UILib/Kit/UiUtil.h"

#include <QDateTime>
#include <QTextDocument>
#include <QLocale>

#include <cstdlib>

#include <QFontMetrics>
#include <QPainter>

namespace UILib {

int MulDiv(int a, int b, int c) {
    if (c == 0) return -1;
    // The product is taken in 64 bits because two ints can overflow 32. Signs are stripped first
    // so that adding half the divisor rounds halves away from zero: for (-7, 1, 2), (7 + 1) / 2 =
    // 4, returned as -4.
    const int64_t product = static_cast<int64_t>(a) * b;
    const bool negative = (product < 0) != (c < 0);
    const int64_t num = product < 0 ? -product : product;
    const int64_t den = c < 0 ? -static_cast<int64_t>(c) : c;
    const int64_t q = (num + den / 2) / den;
    return static_cast<int>(negative ? -q : q);
}

QString ToQString(const Base::String& text) {
    if (text.IsNull()) return QString();
    const std::u16string_view view = text.View();
    // The length is passed along, so the text need not end in a null character and may contain
    // some.
    return QString::fromUtf16(view.data(), static_cast<qsizetype>(view.size()));
}

QString ToQString(const char16_t* text) {
    if (!text) return QString();
    return QString::fromUtf16(text);
}

Base::String FromQString(const QString& text) {
    if (text.isNull()) return Base::String(nullptr);
    return Base::String(std::u16string_view(reinterpret_cast<const char16_t*>(text.utf16()),
                                            static_cast<size_t>(text.size())));
}

QColor ToQColor(COLORREF color) {
    return QColor(Win32::GetRValue(color), Win32::GetGValue(color), Win32::GetBValue(color));
}

COLORREF FromQColor(const QColor& color) {
    return Win32::RGB(static_cast<uint8_t>(color.red()), static_cast<uint8_t>(color.green()),
                      static_cast<uint8_t>(color.blue()));
}

QRect ToQRect(const Win32::RECT& rect) {
    // right and bottom of a RECT lie just outside it: {10, 10, 30, 20} becomes 20 by 10 pixels,
    // with QRect::right() 29.
    return QRect(QPoint(rect.left, rect.top), QSize(rect.right - rect.left, rect.bottom - rect.top));
}

Win32::RECT FromQRect(const QRect& rect) {
    // QRect::right() is left + width - 1, so the exclusive edges are computed from the size; using
    // right() and bottom() would lose a pixel on each round trip.
    return Win32::RECT{rect.left(), rect.top(), rect.left() + rect.width(), rect.top() + rect.height()};
}

int TextFlags(UINT format) {
    int flags = 0;
    // DT_LEFT and DT_TOP are 0 and cannot be tested, so they are what remains in the else
    // branches. DT_CENTER wins when DT_RIGHT is set too.
    if (format & Win32::DT_CENTER) flags |= Qt::AlignHCenter;
    else if (format & Win32::DT_RIGHT) flags |= Qt::AlignRight;
    else flags |= Qt::AlignLeft;
    if (format & Win32::DT_SINGLELINE) {
        flags |= Qt::TextSingleLine;
        if (format & Win32::DT_VCENTER) flags |= Qt::AlignVCenter;
        else if (format & Win32::DT_BOTTOM) flags |= Qt::AlignBottom;
        else flags |= Qt::AlignTop;
    } else {
        flags |= Qt::AlignTop;
        // DT_WORDBREAK has no effect together with DT_SINGLELINE. MeasureFrom makes the same
        // choice for its width, so the two conditions must stay in step.
        if (format & Win32::DT_WORDBREAK) flags |= Qt::TextWordWrap;
    }
    if (!(format & Win32::DT_NOPREFIX)) flags |= Qt::TextShowMnemonic;
    if (format & Win32::DT_EXPANDTABS) flags |= Qt::TextExpandTabs;
    // DrawText's left and right are where the text goes on the screen, also
    // when it reads right to left.
    if (format & Win32::DT_RTLREADING) flags |= Qt::AlignAbsolute;
    return flags;
}

namespace {

// The text as it is laid out: one line elided at the rectangle's width with
// DT_END_ELLIPSIS and DT_SINGLELINE.
QString LaidOutText(const QFontMetrics& metrics, const QString& text, const QRect& rect, UINT format) {
    if ((format & Win32::DT_END_ELLIPSIS) && (format & Win32::DT_SINGLELINE) && !(format & Win32::DT_CALCRECT))
        return metrics.elidedText(text, Qt::ElideRight, rect.width(), TextFlags(format));
    return text;
}

QRect MeasureFrom(const QFontMetrics& metrics, const QString& text, const QRect& rect, UINT format) {
    // DrawText with DT_CALCRECT keeps the top-left corner and gives the
    // extent of the text; without DT_WORDBREAK the width is not limited.
    const int flags = (TextFlags(format) & ~(Qt::AlignHCenter | Qt::AlignRight | Qt::AlignVCenter | Qt::AlignBottom)) |
                      Qt::AlignLeft | Qt::AlignTop;
    // 1 << 20 stands for "no limit": only wrapped text is measured against the real width, and the
    // height is never limited.
    const int width = (format & Win32::DT_WORDBREAK) && !(format & Win32::DT_SINGLELINE) ? rect.width() : 1 << 20;
    QRect bounds = metrics.boundingRect(QRect(rect.left(), rect.top(), width, 1 << 20), flags, text);
    // Empty text still takes the height of one line, with width 0.
    if (text.isEmpty()) bounds.setSize(QSize(0, metrics.height()));
    return QRect(rect.topLeft(), bounds.size());
}

}  // namespace

QRect CalcTextRect(const QFont& font, const QString& text, const QRect& rect, UINT format) {
    return MeasureFrom(QFontMetrics(font), text, rect, format);
}

QRect DrawText(QPainter& painter, const QString& text, const QRect& rect, UINT format) {
    const QFontMetrics metrics(painter.font());
    if (format & Win32::DT_CALCRECT) return MeasureFrom(metrics, text, rect, format);
    const QString shown = LaidOutText(metrics, text, rect, format);
    // The clip and the layout direction set below must not leak into the caller's later painting.
    painter.save();
    if (format & Win32::DT_RTLREADING) painter.setLayoutDirection(Qt::RightToLeft);
    // IntersectClip narrows a clip the caller already set; replacing it could paint outside the
    // caller's area.
    if (!(format & Win32::DT_NOCLIP)) painter.setClipRect(rect, Qt::IntersectClip);
    QRect used;
    painter.drawText(rect, TextFlags(format), shown, &used);
    painter.restore();
    return used;
}

QString FormatLocalDateTime(int64_t unixSeconds) {
    const QDateTime local = QDateTime::fromSecsSinceEpoch(unixSeconds, Qt::LocalTime);
    return QLocale::system().toString(local, QLocale::ShortFormat);
}

QString PlainToolTip(const QString& text) {
    if (!Qt::mightBeRichText(text)) return text;
    // The text is escaped before the paragraph goes around it, so only the wrapper acts as markup.
    // The pre style keeps line breaks and runs of spaces, which rich text would otherwise
    // collapse.
    return QStringLiteral("<p style='white-space:pre'>") + text.toHtmlEscaped() + QStringLiteral("</p>");
}

}  // namespace UILib
