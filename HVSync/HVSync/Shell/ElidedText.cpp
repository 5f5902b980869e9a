/*
 * Elides once, for the width the label has at the call; after a resize, pass FullTextOf's result
 * to SetElidedText again.
 */
#include "HVSync/Shell/ElidedText.h"

#include <QFontMetrics>
#include <QLabel>
#include <QVariant>

namespace HVShare {

void SetElidedText(QLabel* label, const QString& text) {
    if (!label) return;
    label->setTextFormat(Qt::PlainText);
    label->setProperty("hvFullText", text);
    const int width = label->width();
    label->setText(width > 0 ? label->fontMetrics().elidedText(text, Qt::ElideMiddle, width) : text);
}

QString FullTextOf(const QLabel* label) {
    if (!label) return QString();
    const QVariant full = label->property("hvFullText");
    // A stored empty text is still valid and is returned as such.
    return full.isValid() ? full.toString() : label->text();
}

}  // namespace HVShare
